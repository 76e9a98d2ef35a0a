#pragma once
// Statements and queries on an SQLite file through a connection of the
// test's own, beside whatever connection the program under test holds.
#include <QDebug>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

namespace qmv::test {

class TFileConnection
{
public:
    explicit TFileConnection(const QString &File) : FName(QStringLiteral("check-%1").arg(++FCounter))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", FName);
        db.setDatabaseName(File);
        db.open();
    }
    ~TFileConnection()
    {
        {
            QSqlDatabase db = QSqlDatabase::database(FName, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(FName);
    }
    TFileConnection(const TFileConnection &) = delete;
    TFileConnection &operator=(const TFileConnection &) = delete;

    QSqlDatabase Db() const { return QSqlDatabase::database(FName, false); }
    bool Exec(const QString &Sql)
    {
        QSqlQuery q(Db());
        if (!q.exec(Sql))
            qWarning() << Sql << q.lastError().text();
        return q.isActive();
    }
    // The first column of the first row, "NULL" for a Null, "(no row)" for none.
    QString Value(const QString &Sql)
    {
        QSqlQuery q(Db());
        if (!q.exec(Sql) || !q.next())
            return QStringLiteral("(no row)");
        return q.value(0).isNull() ? QStringLiteral("NULL") : q.value(0).toString();
    }

private:
    QString FName;
    static inline int FCounter = 0;
};

} // namespace qmv::test
