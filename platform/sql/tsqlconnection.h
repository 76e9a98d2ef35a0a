#pragma once
// TSQLConnection: one database connection over a Qt SQL driver.
//
//   TSQLConnection db;
//   db.SetDatabaseName("/path/tree.sqlite");   // QSQLITE is the default driver
//   db.SetConnected(true);
//
//   TSQLConnection pg;
//   pg.SetDriverName("QPSQL");
//   pg.SetHostName("db.example"); pg.SetPort(5432);
//   pg.SetUserName("clerk"); pg.SetDatabaseName("stock");
//   pg.Open();   // password: SetPassword, OnGetPassword, or $QMV_PG_PASSWORD
//
// Every connection registers its own Qt connection name, so any number can be
// open at once (also several on one database: each is a separate session).
//
// Password. It is held in memory only: there is no getter and no property, so
// nothing streams it into a form file, and it never appears in a message.
// Where it comes from, first match wins: SetPassword; OnGetPassword; the
// environment variable named by PasswordVariable (QMV_PG_PASSWORD unless set).
// The password a connection opened with is kept, in memory, while it is
// connected (the driver keeps it too), for SessionParams alone, and wiped
// when it closes: a host may forget its own copy once Open returns.
//
// Second sessions. A QSqlDatabase serves only the thread that opened it; work
// for another thread (a long count, TSQLBackgroundCount) opens a session of
// its own there from SessionParams, with this connection's settings.
//
// SQLite connections run with foreign keys switched on.
//
// Transactions: StartTransaction / Commit / Rollback. They do not nest (a
// second StartTransaction raises). The datasets wrap each write in a savepoint
// inside an open transaction, so a refused write leaves the transaction usable.
// Closing the connection closes the datasets attached to it and rolls back an
// open transaction.
//
// Change groups. A dataset's change group (TDataSet::BeginChangeGroup, or a
// TChangeGroup scope) is also a database transaction. The datasets of this
// connection whose groups are open share one:
//
//   first group begins   no transaction open: one starts, owned by the groups
//                        the host's transaction open: SAVEPOINT "qmv_group_N"
//                        (a name of its own), so that a rollback returns only
//                        to where the groups began and the host's earlier
//                        writes stay
//   more groups begin    they join (a count of the groups open)
//   a group commits      while others are open it waits: its dataset keeps its
//                        journal until the last group commits
//   the last commits     COMMIT (or RELEASE of the savepoint). When the
//                        database refuses it (a deferred constraint), it rolls
//                        back, every dataset of the groups gets its records
//                        back as they were, and the commit raises: nothing is
//                        reported saved that is not
//   a group rolls back   ROLLBACK (or ROLLBACK TO the savepoint) at once, and
//                        every dataset of the groups, waiting or open, restores
//                        its records; the other open groups end with it. A
//                        rollback the database refuses still restores the
//                        records, and raises after
//
// While groups are open, Commit raises (half an operation would be saved) and
// Rollback rolls the groups back first. Closing the connection closes the
// datasets, which rolls their groups back. Groups on different connections
// are separate transactions: a TChangeGroup over two connections commits one
// after the other, and a failure of the second cannot take back the first.
#include "platform/core/tcomponent.h"
#include "platform/db/variant.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <QStringList>
#include <functional>

namespace qmv {

class TCustomSQLDataSet;
class TSQLConnection;

// What a second session of a connection needs (TSQLConnection::
// SessionParams): its settings and the password, which only OpenSession
// reads; the copy is wiped then, and when the object goes. Copying it is not
// allowed, so that the password has one holder.
class TSQLSessionParams
{
public:
    TSQLSessionParams() = default;
    TSQLSessionParams(TSQLSessionParams &&Other) noexcept;
    TSQLSessionParams &operator=(TSQLSessionParams &&Other) noexcept;
    TSQLSessionParams(const TSQLSessionParams &) = delete;
    TSQLSessionParams &operator=(const TSQLSessionParams &) = delete;
    ~TSQLSessionParams();

    QString DriverName;
    QString DatabaseName;
    QString HostName;
    int Port = -1;
    QString UserName;
    QString ConnectOptions;
    // Whether a second session reaches the same data: not for an SQLite
    // database in memory (another session gets a database of its own).
    bool Shareable() const;
    // Opens a Qt connection named ConnectionName in the calling thread with
    // these settings (ExtraOptions added to ConnectOptions), and wipes the
    // password, whether it opened or not. Check isOpen() and lastError() (whose
    // text names no password); the caller closes it and removes the name.
    QSqlDatabase OpenSession(const QString &ConnectionName, const QString &ExtraOptions = QString());

private:
    friend class TSQLConnection;
    void Wipe();
    QString FPassword;
};

using TSQLPasswordEvent = std::function<QString(TSQLConnection *Sender)>;

class TSQLConnection : public TComponent
{
public:
    explicit TSQLConnection(TComponent *AOwner = nullptr);
    ~TSQLConnection() override;

    // --- settings (changing one while connected raises EDatabaseError)
    QString DriverName() const { return FDriverName; }
    void SetDriverName(const QString &v);
    QString DatabaseName() const { return FDatabaseName; }
    void SetDatabaseName(const QString &v);
    QString HostName() const { return FHostName; }
    void SetHostName(const QString &v);
    int Port() const { return FPort; } // -1: the driver's default
    void SetPort(int v);
    QString UserName() const { return FUserName; }
    void SetUserName(const QString &v);
    // Extra driver options ("connect_timeout=5"), as QSqlDatabase takes them.
    QString ConnectOptions() const { return FConnectOptions; }
    void SetConnectOptions(const QString &v);
    void SetPassword(const QString &v);
    QString PasswordVariable() const { return FPasswordVariable; }
    void SetPasswordVariable(const QString &v) { FPasswordVariable = v; }
    TSQLPasswordEvent OnGetPassword;

    // --- connection
    // Open since SetConnected(true), until SetConnected(false). A session
    // the database lost (a server that went away; the driver then calls
    // itself closed) stays connected: the datasets stay open, their
    // statements fail with the database's message, and Reconnect or Close
    // end it.
    bool Connected() const { return FDatabase.isValid(); }
    // Raises EDBEngineError with the driver's message when the connection fails.
    void SetConnected(bool v);
    void Open() { SetConnected(true); }
    void Close() { SetConnected(false); }
    // The Qt connection name; unique per TSQLConnection object.
    QString ConnectionName() const { return FConnectionName; }
    // Opens a new session after the database went away (a server that was
    // restarted): the datasets stay open, and what they prepared on the old
    // session is made again (Session() counts the sessions). Raises
    // EDatabaseError while a transaction or a change group is open (its work
    // went with the old session, and the host must roll it back first), and
    // EDBEngineError when the database cannot be reached.
    void Reconnect();
    quint64 Session() const { return FSession; }
    // The settings of this connection and the password it connected with,
    // for a session of its own in another thread (see the header). Raises
    // EDatabaseError when not connected.
    TSQLSessionParams SessionParams() const;
    bool IsSQLite() const { return FDriverName.compare(QLatin1String("QSQLITE"), Qt::CaseInsensitive) == 0; }
    bool IsPostgreSQL() const { return FDriverName.compare(QLatin1String("QPSQL"), Qt::CaseInsensitive) == 0; }

    // --- transactions
    void StartTransaction();
    void Commit();
    void Rollback();
    bool InTransaction() const { return FInTransaction; }
    // Change groups of the datasets open on this connection (see above).
    bool InChangeGroup() const { return !FGroupMembers.isEmpty() || !FGroupWaiting.isEmpty(); }

    // --- statements outside any dataset; values are always bound.
    // Answers the number of rows affected (-1 when the driver cannot tell).
    int ExecSQL(const QString &Sql, const QList<std::pair<QString, Variant>> &Params = {});

    // Table names as the driver lists them (tables and views).
    QStringList TableNames() const;
    // The driver's spelling of a table name: exact match first, then a
    // case-insensitive one that is unique. Raises EDatabaseError naming it.
    QString ListedTableName(const QString &Name) const;
    // The identifier quoted for this driver (see QuoteIdentifier in the .cpp).
    QString QuoteName(const QString &Name, bool Table) const;

    // For the datasets: the open database; raises EDatabaseError when not connected.
    QSqlDatabase &Database();
    void CheckConnected() const;
    // An error of the database, with its own message.
    [[noreturn]] void RaiseError(const QString &What, const QSqlError &Error) const;

protected:
    void Notification(TComponent *AComponent, TOperation Operation) override;

private:
    friend class TCustomSQLDataSet;
    void CheckDisconnected(const char *what) const;
    QString ResolvePassword();
    void KeepSessionPassword(const QString &Password);
    void AddDataSet(TCustomSQLDataSet *ds);
    void RemoveDataSet(TCustomSQLDataSet *ds);
    // The database side of the datasets' change groups (see the header).
    void BeginGroup(TCustomSQLDataSet *ds);
    // True: the transaction committed; false: ds waits for the other groups.
    // Raises when the database refuses the commit (everything rolled back).
    bool CommitGroup(TCustomSQLDataSet *ds);
    // Restores the other datasets of the groups; ds restores its own records.
    void RollbackGroup(TCustomSQLDataSet *ds);
    void ForgetGroup(TCustomSQLDataSet *ds); // ds closes
    void FinishGroupTransaction(bool commit);

    QString FDriverName = QStringLiteral("QSQLITE");
    QString FDatabaseName;
    QString FHostName;
    int FPort = -1;
    QString FUserName;
    QString FConnectOptions;
    QString FPassword; // in memory only; see the header comment
    QString FSessionPassword; // what the open session connected with; wiped at Close
    QString FPasswordVariable = QStringLiteral("QMV_PG_PASSWORD");
    QString FConnectionName;
    QSqlDatabase FDatabase; // invalid while disconnected
    bool FInTransaction = false;
    quint64 FSession = 0; // new at every connect and Reconnect
    QList<TCustomSQLDataSet *> FDataSets; // not owned
    QList<TCustomSQLDataSet *> FGroupMembers; // not owned: datasets whose change group is open
    QList<TCustomSQLDataSet *> FGroupWaiting; // not owned: committed, waiting for the last member
    bool FGroupOwnsTransaction = false;       // the groups started the transaction
    QString FGroupSavepoint;                  // quoted; the groups' savepoint in the host's transaction
};

} // namespace qmv
