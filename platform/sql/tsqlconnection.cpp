#include "platform/sql/tsqlconnection.h"

#include "platform/sql/tsqldataset.h"

#include <QAtomicInt>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QSqlRecord>

namespace qmv {

namespace {
QAtomicInt connectionCounter;
}

TSQLConnection::TSQLConnection(TComponent *AOwner) : TComponent(AOwner)
{
    FConnectionName = QStringLiteral("qmv_sql_%1").arg(connectionCounter.fetchAndAddRelaxed(1) + 1);
}

TSQLConnection::~TSQLConnection()
{
    Destroying();
    Guarded([this] { SetConnected(false); });
    for (TCustomSQLDataSet *ds : QList<TCustomSQLDataSet *>(FDataSets))
        ds->SetConnection(nullptr);
}

void TSQLConnection::CheckDisconnected(const char *what) const
{
    if (Connected())
        throw EDatabaseError(QStringLiteral("Cannot change %1 of connection '%2' while it is connected")
                                 .arg(QLatin1String(what), Name()));
}

void TSQLConnection::SetDriverName(const QString &v)
{
    CheckDisconnected("DriverName");
    FDriverName = v;
}
void TSQLConnection::SetDatabaseName(const QString &v)
{
    CheckDisconnected("DatabaseName");
    FDatabaseName = v;
}
void TSQLConnection::SetHostName(const QString &v)
{
    CheckDisconnected("HostName");
    FHostName = v;
}
void TSQLConnection::SetPort(int v)
{
    CheckDisconnected("Port");
    FPort = v;
}
void TSQLConnection::SetUserName(const QString &v)
{
    CheckDisconnected("UserName");
    FUserName = v;
}
void TSQLConnection::SetConnectOptions(const QString &v)
{
    CheckDisconnected("ConnectOptions");
    FConnectOptions = v;
}
void TSQLConnection::SetPassword(const QString &v)
{
    FPassword = v;
}

QString TSQLConnection::ResolvePassword()
{
    if (!FPassword.isEmpty())
        return FPassword;
    if (OnGetPassword) {
        const QString p = OnGetPassword(this);
        if (!p.isEmpty())
            return p;
    }
    if (!FPasswordVariable.isEmpty())
        return qEnvironmentVariable(FPasswordVariable.toLocal8Bit().constData());
    return QString();
}

void TSQLConnection::SetConnected(bool v)
{
    if (v == Connected())
        return;
    if (!v) {
        for (TCustomSQLDataSet *ds : QList<TCustomSQLDataSet *>(FDataSets))
            Guarded([ds] { ds->Close(); });
        if (FInTransaction)
            FDatabase.rollback();
        FInTransaction = false;
        FDatabase.close();
        FDatabase = QSqlDatabase();
        QSqlDatabase::removeDatabase(FConnectionName);
        return;
    }
    if (!QSqlDatabase::isDriverAvailable(FDriverName))
        throw EDBEngineError(
            QStringLiteral("Connection '%1': SQL driver '%2' is not available").arg(Name(), FDriverName));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(FDriverName, FConnectionName);
        db.setDatabaseName(FDatabaseName);
        db.setHostName(FHostName);
        if (FPort >= 0)
            db.setPort(FPort);
        db.setUserName(FUserName);
        db.setConnectOptions(FConnectOptions);
        if (!db.open(FUserName, ResolvePassword())) {
            // the driver's message names host and user at most, never the password
            const QSqlError err = db.lastError();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(FConnectionName);
            throw EDBEngineError(QStringLiteral("Cannot connect to database '%1': %2").arg(FDatabaseName, err.text()));
        }
        FDatabase = db;
    }
    // the password is not kept on the Qt connection once it is open
    FDatabase.setPassword(QString());
    if (IsSQLite()) {
        QSqlQuery q(FDatabase);
        if (!q.exec(QStringLiteral("PRAGMA foreign_keys=ON"))) {
            const QSqlError err = q.lastError();
            SetConnected(false);
            RaiseError(QStringLiteral("Cannot switch on foreign keys"), err);
        }
    }
}

void TSQLConnection::CheckConnected() const
{
    if (!Connected())
        throw EDatabaseError(QStringLiteral("Connection '%1' is not connected").arg(Name()));
}

QSqlDatabase &TSQLConnection::Database()
{
    CheckConnected();
    return FDatabase;
}

void TSQLConnection::RaiseError(const QString &What, const QSqlError &Error) const
{
    QString text = Error.databaseText();
    if (text.isEmpty())
        text = Error.text();
    throw EDBEngineError(QStringLiteral("%1: %2").arg(What, text.trimmed()));
}

void TSQLConnection::StartTransaction()
{
    CheckConnected();
    if (FInTransaction)
        throw EDatabaseError(QStringLiteral("Connection '%1' is already in a transaction").arg(Name()));
    if (!FDatabase.transaction())
        RaiseError(QStringLiteral("Cannot start a transaction"), FDatabase.lastError());
    FInTransaction = true;
}

void TSQLConnection::Commit()
{
    CheckConnected();
    if (!FInTransaction)
        throw EDatabaseError(QStringLiteral("Connection '%1' is not in a transaction").arg(Name()));
    if (!FDatabase.commit())
        RaiseError(QStringLiteral("Cannot commit"), FDatabase.lastError()); // still in the transaction
    FInTransaction = false;
}

void TSQLConnection::Rollback()
{
    CheckConnected();
    if (!FInTransaction)
        throw EDatabaseError(QStringLiteral("Connection '%1' is not in a transaction").arg(Name()));
    FInTransaction = false;
    if (!FDatabase.rollback())
        RaiseError(QStringLiteral("Cannot roll back"), FDatabase.lastError());
}

int TSQLConnection::ExecSQL(const QString &Sql, const QList<std::pair<QString, Variant>> &Params)
{
    CheckConnected();
    QSqlQuery q(FDatabase);
    // PostgreSQL cannot PREPARE every statement (DDL): without parameters the
    // statement runs directly
    bool ok;
    if (Params.isEmpty()) {
        ok = q.exec(Sql);
    } else {
        if (!q.prepare(Sql))
            RaiseError(QStringLiteral("Cannot prepare statement"), q.lastError());
        for (const auto &p : Params)
            q.bindValue(p.first.startsWith(QLatin1Char(':')) ? p.first : QLatin1Char(':') + p.first,
                        p.second.IsNull() ? QVariant(QMetaType::fromType<QString>()) : ToQVariant(p.second));
        ok = q.exec();
    }
    if (!ok)
        RaiseError(QStringLiteral("Statement failed"), q.lastError());
    const int n = q.numRowsAffected();
    q.finish();
    return n;
}

QStringList TSQLConnection::TableNames() const
{
    CheckConnected();
    return FDatabase.tables(QSql::TableType(QSql::Tables | QSql::Views));
}

QString TSQLConnection::ListedTableName(const QString &Name) const
{
    const QStringList names = TableNames();
    if (names.contains(Name))
        return Name;
    QString found;
    int hits = 0;
    for (const QString &n : names) {
        if (n.compare(Name, Qt::CaseInsensitive) == 0) {
            found = n;
            ++hits;
        }
    }
    if (hits == 1)
        return found;
    throw EDatabaseError(QStringLiteral("Table '%1' not found in database '%2'").arg(Name, FDatabaseName));
}

// Qt's escapeIdentifier leaves a name that starts or ends with '"' as it is
// (taking it for quoted already) and reads '.' as a schema separator. A listed
// name holding a quote is therefore quoted here the standard way (doubling the
// quote); so is a column or SQLite table name holding a dot. Everything else
// goes through the driver, which also splits PostgreSQL's "schema.table".
QString TSQLConnection::QuoteName(const QString &Name, bool Table) const
{
    const bool splitDots = Table && IsPostgreSQL();
    if (Name.contains(QLatin1Char('"')) || (Name.contains(QLatin1Char('.')) && !splitDots) || !Connected()) {
        QString q = Name;
        q.replace(QLatin1Char('"'), QLatin1String("\"\""));
        return QLatin1Char('"') + q + QLatin1Char('"');
    }
    return FDatabase.driver()->escapeIdentifier(Name, Table ? QSqlDriver::TableName : QSqlDriver::FieldName);
}

void TSQLConnection::AddDataSet(TCustomSQLDataSet *ds)
{
    if (!FDataSets.contains(ds))
        FDataSets.append(ds);
}

void TSQLConnection::RemoveDataSet(TCustomSQLDataSet *ds)
{
    FDataSets.removeAll(ds);
}

void TSQLConnection::Notification(TComponent *AComponent, TOperation Operation)
{
    TComponent::Notification(AComponent, Operation);
    if (Operation == opRemove)
        FDataSets.removeIf([AComponent](TCustomSQLDataSet *ds) { return static_cast<TComponent *>(ds) == AComponent; });
}

} // namespace qmv
