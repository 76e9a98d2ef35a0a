/*
 * Keeps one named Qt database connection for a set of datasets: it opens, closes and reopens the
 * session, runs statements and transactions on it, and hands out its settings for a second
 * session. Datasets that start change groups at the same time share one unit of database work: a
 * transaction begun for them, or a savepoint when a transaction is open already. That unit is
 * committed when the last member commits, and undone for all of them as soon as one rolls back.
 * FInTransaction, FGroupOwnsTransaction, FGroupSavepoint and the two group lists carry this state,
 * so they must change together.
 */
#include "platform/sql/tsqlconnection.h"

#include "platform/sql/tsqldataset.h"

#include <QAtomicInt>
#include <QScopeGuard>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QSqlRecord>

#include <exception>
#include <utility>

namespace qmv {

namespace {
// Both counters span the process, as Qt's registry of connection names does. They only have to
// give distinct numbers, so a relaxed increment is enough.
QAtomicInt connectionCounter;
QAtomicInt savepointCounter;

// A Qt connection named ConnectionName with every setting but the password.
QSqlDatabase AddDatabase(const QString &Driver, const QString &ConnectionName, const QString &Database,
                         const QString &Host, int Port, const QString &User, const QString &Options)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(Driver, ConnectionName);
    db.setDatabaseName(Database);
    db.setHostName(Host);
    // A negative port is not passed on, which leaves the choice to the driver's default.
    if (Port >= 0)
        db.setPort(Port);
    db.setUserName(User);
    db.setConnectOptions(Options);
    return db;
}
} // namespace

TSQLConnection::TSQLConnection(TComponent *AOwner) : TComponent(AOwner)
{
    // fetchAndAddRelaxed returns the old value, so the first connection is qmv_sql_1.
    FConnectionName = QStringLiteral("qmv_sql_%1").arg(connectionCounter.fetchAndAddRelaxed(1) + 1);
}

TSQLConnection::~TSQLConnection()
{
    // The session is closed while the datasets are still attached, so that they can close through
    // it; only then are they detached.
    Destroying();
    Guarded([this] { SetConnected(false); });
    // The loop walks a copy, because a dataset that detaches can shrink FDataSets through
    // RemoveDataSet.
    for (TCustomSQLDataSet *ds : QList<TCustomSQLDataSet *>(FDataSets))
        ds->SetConnection(nullptr);
}

// The settings are read when the session opens and again by SessionParams. Changing one in between
// would make SessionParams describe a database other than the one that is open.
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
    // Allowed while connected: the open session has its own copy in FSessionPassword, and the new
    // value counts from the next connect or reconnect.
    FPassword = v;
}

// The first source that gives a non-empty password wins: the property, then the OnGetPassword
// handler, then the environment variable. An empty answer of the handler falls through to the
// variable, and with no source left the result is empty.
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

// Opening raises EDBEngineError and leaves no registered Qt connection behind when the driver is
// missing or refuses. Closing first ends the datasets' work, then resets the transaction and group
// state, so that the next session starts with none.
void TSQLConnection::SetConnected(bool v)
{
    if (v == Connected())
        return;
    if (!v) {
        // a dataset that closes rolls its change group back
        for (TCustomSQLDataSet *ds : QList<TCustomSQLDataSet *>(FDataSets))
            Guarded([ds] { ds->Close(); });
        // What is still open here was not ended by the closing datasets, for example a transaction
        // begun with StartTransaction.
        if (FInTransaction)
            FDatabase.rollback();
        FInTransaction = false;
        FGroupMembers.clear();
        FGroupWaiting.clear();
        FGroupOwnsTransaction = false;
        FGroupSavepoint.clear();
        FDatabase.close();
        // Qt wants no QSqlDatabase object to refer to a connection when it is removed, so the
        // member is emptied before removeDatabase. The failure path below does the same with its
        // local copy.
        FDatabase = QSqlDatabase();
        QSqlDatabase::removeDatabase(FConnectionName);
        KeepSessionPassword(QString());
        return;
    }
    if (!QSqlDatabase::isDriverAvailable(FDriverName))
        throw EDBEngineError(
            QStringLiteral("Connection '%1': SQL driver '%2' is not available").arg(Name(), FDriverName));
    {
        QSqlDatabase db =
            AddDatabase(FDriverName, FConnectionName, FDatabaseName, FHostName, FPort, FUserName, FConnectOptions);
        QString password = ResolvePassword();
        // The guard also runs when the open fails and throws. fill() detaches a shared buffer
        // first, so FPassword keeps its value when it was the source.
        const auto wipe = qScopeGuard([&password] { password.fill(QChar(0)); });
        if (!db.open(FUserName, password)) {
            // the driver's message names host and user at most, never the password
            const QSqlError err = db.lastError();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(FConnectionName);
            throw EDBEngineError(QStringLiteral("Cannot connect to database '%1': %2").arg(FDatabaseName, err.text()));
        }
        FDatabase = db;
        // Each new session gets a new number, which sets statements prepared on an earlier one
        // apart from it.
        ++FSession;
        KeepSessionPassword(password);
    }
    // the password is not kept on the Qt connection once it is open
    FDatabase.setPassword(QString());
    // SQLite keeps foreign key enforcement per connection, so every new session has to switch it
    // on again; Reconnect does so too.
    if (IsSQLite()) {
        QSqlQuery q(FDatabase);
        if (!q.exec(QStringLiteral("PRAGMA foreign_keys=ON"))) {
            // The error is copied before the disconnect ends the session that the query belongs
            // to.
            const QSqlError err = q.lastError();
            SetConnected(false);
            RaiseError(QStringLiteral("Cannot switch on foreign keys"), err);
        }
    }
}

// Replaces the session but keeps the Qt connection registered under its name, and tells the
// datasets SessionEnding instead of closing them. An open transaction or change group is refused,
// since its uncommitted work would be lost with the old session.
void TSQLConnection::Reconnect()
{
    CheckConnected();
    if (FInTransaction || InChangeGroup())
        throw EDatabaseError(QStringLiteral("Cannot reconnect connection '%1' while a transaction is open: roll it "
                                            "back first")
                                 .arg(Name()));
    ++FSession; // the datasets' statements belong to the old session, whatever happens now
    for (TCustomSQLDataSet *ds : QList<TCustomSQLDataSet *>(FDataSets))
        ds->SessionEnding();
    FDatabase.close();
    QString password = ResolvePassword();
    const auto wipe = qScopeGuard([&password] { password.fill(QChar(0)); });
    if (!FDatabase.open(FUserName, password)) {
        // The Qt connection stays registered here, unlike after a failed first connect.
        const QSqlError err = FDatabase.lastError();
        FDatabase.setPassword(QString());
        throw EDBEngineError(QStringLiteral("Cannot connect to database '%1': %2").arg(FDatabaseName, err.text()));
    }
    FDatabase.setPassword(QString());
    KeepSessionPassword(password);
    if (IsSQLite()) {
        QSqlQuery q(FDatabase);
        if (!q.exec(QStringLiteral("PRAGMA foreign_keys=ON")))
            RaiseError(QStringLiteral("Cannot switch on foreign keys"), q.lastError());
    }
}

void TSQLConnection::KeepSessionPassword(const QString &Password)
{
    // The old password is overwritten before the assignment lets go of its buffer. Disconnecting
    // passes an empty string, which leaves none stored.
    FSessionPassword.fill(QChar(0));
    FSessionPassword = Password; // a copy of its own: the caller wipes its buffer
    FSessionPassword.detach();
}

// Uses the password that opened the current session instead of calling ResolvePassword, so the
// handler is not asked again and a later SetPassword has no effect on the copy. The detach gives
// the result a buffer of its own to wipe.
TSQLSessionParams TSQLConnection::SessionParams() const
{
    CheckConnected();
    TSQLSessionParams p;
    p.DriverName = FDriverName;
    p.DatabaseName = FDatabaseName;
    p.HostName = FHostName;
    p.Port = FPort;
    p.UserName = FUserName;
    p.ConnectOptions = FConnectOptions;
    p.FPassword = FSessionPassword;
    p.FPassword.detach();
    return p;
}

// ------------------------------------------------------------ TSQLSessionParams

TSQLSessionParams::TSQLSessionParams(TSQLSessionParams &&Other) noexcept
    : DriverName(std::move(Other.DriverName)), DatabaseName(std::move(Other.DatabaseName)),
      HostName(std::move(Other.HostName)), Port(Other.Port), UserName(std::move(Other.UserName)),
      ConnectOptions(std::move(Other.ConnectOptions)), FPassword(std::move(Other.FPassword))
{
}

// The password held so far is wiped before it is replaced. Without the self-assignment test, that
// wipe would destroy the value to be kept.
TSQLSessionParams &TSQLSessionParams::operator=(TSQLSessionParams &&Other) noexcept
{
    if (this != &Other) {
        Wipe();
        DriverName = std::move(Other.DriverName);
        DatabaseName = std::move(Other.DatabaseName);
        HostName = std::move(Other.HostName);
        Port = Other.Port;
        UserName = std::move(Other.UserName);
        ConnectOptions = std::move(Other.ConnectOptions);
        FPassword = std::move(Other.FPassword);
    }
    return *this;
}

TSQLSessionParams::~TSQLSessionParams()
{
    Wipe();
}

void TSQLSessionParams::Wipe()
{
    // fill() detaches a shared buffer first: only this copy is overwritten,
    // which is why every holder wipes its own
    FPassword.fill(QChar(0));
    FPassword.clear();
}

// Tells whether a second session would see the same database. Drivers other than QSQLITE pass at
// once. For SQLite, "data.db" passes, while ":memory:", "file:x?mode=memory" and an empty name do
// not, because each session would get a private database.
bool TSQLSessionParams::Shareable() const
{
    if (DriverName.compare(QLatin1String("QSQLITE"), Qt::CaseInsensitive) != 0)
        return true;
    const QString name = DatabaseName.trimmed();
    return !name.isEmpty() && name != QLatin1String(":memory:") && !name.contains(QLatin1String("mode=memory"))
           && !name.startsWith(QLatin1String("file::memory:"));
}

// Good for one call, since the password is wiped on return whether or not the open worked. It does
// not raise: the caller checks isOpen() and lastError() on the result, and later removes
// ConnectionName from Qt's registry. Qt ties a connection to the thread that creates it, so this
// must run in the thread that will use the session.
QSqlDatabase TSQLSessionParams::OpenSession(const QString &ConnectionName, const QString &ExtraOptions)
{
    const auto wipe = qScopeGuard([this] { Wipe(); });
    QStringList options;
    if (!ConnectOptions.isEmpty())
        options << ConnectOptions;
    if (!ExtraOptions.isEmpty())
        options << ExtraOptions;
    QSqlDatabase db = AddDatabase(DriverName, ConnectionName, DatabaseName, HostName, Port, UserName,
                                  options.join(QLatin1Char(';')));
    db.open(UserName, FPassword);
    db.setPassword(QString());
    return db;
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

// Does not return. The database's own message is preferred to Qt's combined text, and a fixed
// explanation stands in when both are blank.
void TSQLConnection::RaiseError(const QString &What, const QSqlError &Error) const
{
    QString text = Error.databaseText();
    if (text.isEmpty())
        text = Error.text();
    // a driver that lost its session refuses some calls without a word
    if (text.trimmed().isEmpty())
        text = FDatabase.isValid() && !FDatabase.isOpen()
                   ? QStringLiteral("the connection to database '%1' was lost; refresh or reconnect").arg(FDatabaseName)
                   : QStringLiteral("the database gave no reason");
    throw EDBEngineError(QStringLiteral("%1: %2").arg(What, text.trimmed()));
}

void TSQLConnection::StartTransaction()
{
    CheckConnected();
    if (FInTransaction)
        throw EDatabaseError(QStringLiteral("Connection '%1' is already in a transaction").arg(Name()));
    if (!FDatabase.transaction())
        RaiseError(QStringLiteral("Cannot start a transaction"), FDatabase.lastError());
    // Set only after the database agreed, so a failed start leaves the connection outside a
    // transaction.
    FInTransaction = true;
}

void TSQLConnection::Commit()
{
    CheckConnected();
    // Checked first, because a transaction that belongs to a change group has to end through
    // CommitGroup, which also informs the datasets.
    if (InChangeGroup())
        throw EDatabaseError(
            QStringLiteral("Cannot commit connection '%1': a change group of a dataset is still open").arg(Name()));
    if (!FInTransaction)
        throw EDatabaseError(QStringLiteral("Connection '%1' is not in a transaction").arg(Name()));
    if (!FDatabase.commit())
        RaiseError(QStringLiteral("Cannot commit"), FDatabase.lastError()); // still in the transaction
    FInTransaction = false;
}

// Undoes the change groups first and then the transaction around them. If the groups began the
// transaction themselves, undoing them has ended it already; if they only held a savepoint, the
// outer transaction is still open and is rolled back below.
void TSQLConnection::Rollback()
{
    CheckConnected();
    if (InChangeGroup()) {
        // the groups first, so that their datasets get their records back
        const bool owned = FGroupOwnsTransaction;
        for (TCustomSQLDataSet *ds : QList<TCustomSQLDataSet *>(FGroupWaiting))
            ds->GroupEnded(true);
        // Emptied so that the RollbackGroup that follows does not inform these datasets a second
        // time.
        FGroupWaiting.clear();
        while (!FGroupMembers.isEmpty()) {
            TCustomSQLDataSet *ds = FGroupMembers.first();
            // A listed dataset that is no longer in a group is dropped here; otherwise the loop
            // would keep meeting it and not end.
            if (!ds->InChangeGroup()) {
                FGroupMembers.removeFirst();
                continue;
            }
            ds->RollbackChangeGroup(); // the rest of the groups go with it
        }
        if (owned)
            return; // the groups' transaction was the one open
    }
    if (!FInTransaction)
        throw EDatabaseError(QStringLiteral("Connection '%1' is not in a transaction").arg(Name()));
    // Cleared before the attempt, so the connection counts as outside a transaction even when the
    // rollback reports an error.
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
        // Names are accepted with or without the colon: "pid" and ":pid" both bind to :pid. A null
        // is bound as a null of string type.
        for (const auto &p : Params)
            q.bindValue(p.first.startsWith(QLatin1Char(':')) ? p.first : QLatin1Char(':') + p.first,
                        p.second.IsNull() ? QVariant(QMetaType::fromType<QString>()) : ToQVariant(p.second));
        ok = q.exec();
    }
    if (!ok)
        RaiseError(QStringLiteral("Statement failed"), q.lastError());
    // Read before finish(), which makes the query inactive. Qt gives -1 when the number cannot be
    // determined.
    const int n = q.numRowsAffected();
    q.finish();
    return n;
}

QStringList TSQLConnection::TableNames() const
{
    CheckConnected();
    return FDatabase.tables(QSql::TableType(QSql::Tables | QSql::Views));
}

// An exact match wins. Otherwise a match that ignores case counts only when it is the single one:
// with "Orders" and "ORDERS" listed, "orders" raises an error instead of picking one.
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
    // On PostgreSQL the table public.items becomes "public"."items", while a column a.b stays one
    // name, "a.b". A column a"b becomes "a""b".
    const bool splitDots = Table && IsPostgreSQL();
    if (Name.contains(QLatin1Char('"')) || (Name.contains(QLatin1Char('.')) && !splitDots) || !Connected()) {
        QString q = Name;
        q.replace(QLatin1Char('"'), QLatin1String("\"\""));
        return QLatin1Char('"') + q + QLatin1Char('"');
    }
    return FDatabase.driver()->escapeIdentifier(Name, Table ? QSqlDriver::TableName : QSqlDriver::FieldName);
}

// The first dataset opens the transaction or savepoint; those that follow while it is open just
// join the list. Calling it again for a member changes nothing.
void TSQLConnection::BeginGroup(TCustomSQLDataSet *ds)
{
    CheckConnected();
    if (FGroupMembers.contains(ds))
        return;
    if (!InChangeGroup()) {
        if (!FInTransaction) {
            StartTransaction();
            FGroupOwnsTransaction = true;
        } else {
            const QString name =
                QuoteName(QStringLiteral("qmv_group_%1").arg(savepointCounter.fetchAndAddRelaxed(1) + 1), false);
            QSqlQuery q(FDatabase);
            if (!q.exec(QStringLiteral("SAVEPOINT ") + name))
                RaiseError(QStringLiteral("Cannot start a savepoint"), q.lastError());
            FGroupSavepoint = name;
            FGroupOwnsTransaction = false;
        }
    }
    // Reached only when the start succeeded, so a failure above leaves the dataset out of the
    // list.
    FGroupMembers.append(ds);
}

// Returns true when this call ended the database work, and false when other members are still open
// and the outcome is undecided. With A and B in a group, A's commit moves A to FGroupWaiting and
// returns false; B's commit then finishes the transaction, tells A through GroupEnded(false) and
// returns true. If finishing fails, A gets GroupEnded(true) and B gets the exception.
bool TSQLConnection::CommitGroup(TCustomSQLDataSet *ds)
{
    const qsizetype at = FGroupMembers.indexOf(ds);
    if (at < 0)
        throw EDatabaseError(
            QStringLiteral("Connection '%1': the change group to commit was rolled back already").arg(Name()));
    FGroupMembers.removeAt(at);
    if (!FGroupMembers.isEmpty()) {
        FGroupWaiting.append(ds);
        return false;
    }
    const QList<TCustomSQLDataSet *> waiting = std::exchange(FGroupWaiting, {});
    try {
        FinishGroupTransaction(true);
    } catch (...) {
        for (TCustomSQLDataSet *w : waiting)
            w->GroupEnded(true);
        throw;
    }
    for (TCustomSQLDataSet *w : waiting)
        w->GroupEnded(false);
    return true;
}

void TSQLConnection::RollbackGroup(TCustomSQLDataSet *ds)
{
    if (!FGroupMembers.contains(ds))
        return; // rolled back with another group of this connection already
    // Both lists are emptied before anything else runs, so a nested call for one of the other
    // members finds nothing and returns at the check above.
    QList<TCustomSQLDataSet *> others = std::exchange(FGroupMembers, {});
    others.removeAll(ds);
    const QList<TCustomSQLDataSet *> waiting = std::exchange(FGroupWaiting, {});
    std::exception_ptr error;
    try {
        FinishGroupTransaction(false);
    } catch (...) {
        // Held back until every other dataset has been told, then rethrown to the caller.
        error = std::current_exception();
    }
    // the database is back where the groups began: so is every cache
    for (TCustomSQLDataSet *w : waiting)
        w->GroupEnded(true);
    for (TCustomSQLDataSet *o : others)
        Guarded([o] {
            if (o->InChangeGroup())
                o->RollbackChangeGroup();
        });
    if (error)
        std::rethrow_exception(error);
}

void TSQLConnection::ForgetGroup(TCustomSQLDataSet *ds)
{
    FGroupWaiting.removeAll(ds);
    FGroupMembers.removeAll(ds);
}

// Ends the shared work of the groups, either by finishing their own transaction or by releasing or
// undoing their savepoint. The group state is reset before any statement runs, so an exception
// leaves none of it behind.
void TSQLConnection::FinishGroupTransaction(bool commit)
{
    const bool owned = FGroupOwnsTransaction;
    const QString savepoint = std::exchange(FGroupSavepoint, QString());
    FGroupOwnsTransaction = false;
    if (!Connected())
        return;
    if (owned) {
        if (!commit) {
            FInTransaction = false;
            if (!FDatabase.rollback())
                RaiseError(QStringLiteral("Cannot roll back"), FDatabase.lastError());
            return;
        }
        if (!FDatabase.commit()) {
            // SQLite keeps the transaction open after a refused COMMIT,
            // PostgreSQL has ended it: either way nothing of it stays
            const QSqlError err = FDatabase.lastError();
            FDatabase.rollback();
            FInTransaction = false;
            RaiseError(QStringLiteral("Cannot commit"), err);
        }
        FInTransaction = false;
        return;
    }
    if (savepoint.isEmpty())
        return;
    QSqlQuery q(FDatabase);
    // A rollback skips the RELEASE through the short circuit. A commit whose RELEASE fails goes on
    // to undo the savepoint and then raises the first error.
    if (commit && q.exec(QStringLiteral("RELEASE SAVEPOINT ") + savepoint))
        return;
    const QSqlError releaseError = q.lastError();
    const bool undone = q.exec(QStringLiteral("ROLLBACK TO SAVEPOINT ") + savepoint);
    const QSqlError rollbackError = q.lastError();
    // ROLLBACK TO undoes the changes but leaves the savepoint itself in place, so it is released
    // as well.
    q.exec(QStringLiteral("RELEASE SAVEPOINT ") + savepoint);
    if (commit)
        RaiseError(QStringLiteral("Cannot release a savepoint"), releaseError);
    if (!undone)
        RaiseError(QStringLiteral("Cannot roll back to a savepoint"), rollbackError);
}

void TSQLConnection::AddDataSet(TCustomSQLDataSet *ds)
{
    if (!FDataSets.contains(ds))
        FDataSets.append(ds);
}

void TSQLConnection::RemoveDataSet(TCustomSQLDataSet *ds)
{
    // The dataset leaves the group lists too, so that no later GroupEnded goes to it.
    FDataSets.removeAll(ds);
    ForgetGroup(ds);
}

void TSQLConnection::Notification(TComponent *AComponent, TOperation Operation)
{
    TComponent::Notification(AComponent, Operation);
    if (Operation == opRemove) {
        // Only addresses are compared, so the test does not depend on what type AComponent still
        // has while it is being removed.
        const auto gone = [AComponent](TCustomSQLDataSet *ds) { return static_cast<TComponent *>(ds) == AComponent; };
        FDataSets.removeIf(gone);
        FGroupMembers.removeIf(gone);
        FGroupWaiting.removeIf(gone);
    }
}

} // namespace qmv
