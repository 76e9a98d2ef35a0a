#include "apps/qmvtree/treesource.h"

#include "platform/core/exceptions.h"
#include "platform/sql/tsqlconnection.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlRecord>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace qmv {

bool IsServerSource(const QString &Source)
{
    return Source.startsWith(QLatin1String("postgresql://")) || Source.startsWith(QLatin1String("postgres://"))
           || Source.contains(QLatin1Char('='));
}

QString SourceDisplayName(const QString &Source)
{
    return Source;
}

QString SourceWriteProblem(const QString &Source)
{
    if (IsServerSource(Source))
        return {};
    const QFileInfo fi(Source);
    const QByteArray path = QFile::encodeName(fi.absoluteFilePath());
    if (::access(path.constData(), W_OK) != 0)
        return QStringLiteral("%1 cannot be written (%2)").arg(Source, QString::fromLocal8Bit(std::strerror(errno)));
    // SQLite writes its journal beside the file: without that a write fails.
    const QByteArray folder = QFile::encodeName(fi.absolutePath());
    if (::access(folder.constData(), W_OK | X_OK) != 0)
        return QStringLiteral("the folder of %1 cannot be written (%2), and SQLite keeps its journal there")
            .arg(Source, QString::fromLocal8Bit(std::strerror(errno)));
    return {};
}

void OpenSource(TSQLConnection &Connection, const QString &Source, bool ReadOnly)
{
    if (IsServerSource(Source))
        throw EDatabaseError(QStringLiteral("%1: PostgreSQL sources are not supported yet").arg(SourceDisplayName(Source)));
    try {
        Connection.SetDatabaseName(Source);
        // Not the driver's five seconds: a user waits for a locked file with
        // the window frozen, and is better told.
        QString options = QStringLiteral("QSQLITE_BUSY_TIMEOUT=2000");
        if (ReadOnly)
            options += QStringLiteral(";QSQLITE_OPEN_READONLY");
        Connection.SetConnectOptions(options);
        Connection.Open();
    } catch (const EDatabaseError &e) {
        if (e.Message().startsWith(Source))
            throw;
        throw EDatabaseError(QStringLiteral("%1: %2").arg(Source, e.Message()));
    }
}

QString TreeTableProblem(TSQLConnection &Connection, const TTreeTable &Table)
{
    QSqlDatabase &db = Connection.Database();
    if (!db.tables().contains(Table.Table))
        return QStringLiteral("has no table '%1' (qmvtree sample writes one)").arg(Table.Table);
    const QSqlRecord columns = db.record(Table.Table);
    const std::pair<const char *, const QString *> fields[] = {
        {"KeyField", &Table.KeyField}, {"ListField", &Table.ListField}, {"ParentField", &Table.ParentField}};
    for (const auto &[property, column] : fields)
        if (!columns.contains(*column))
            return QStringLiteral("table '%1' has no column '%2', the tree's %3")
                .arg(Table.Table, *column, QLatin1String(property));
    for (const QString &column : Table.DisplayFields)
        if (!columns.contains(column))
            return QStringLiteral("table '%1' has no column '%2', named by --display").arg(Table.Table, column);
    return {};
}

} // namespace qmv
