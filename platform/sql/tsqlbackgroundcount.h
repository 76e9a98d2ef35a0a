#pragma once
// TSQLBackgroundCount: the record count of a table read on demand, made in a
// worker thread on a session of its own, so that the thread of the table
// stays free (a COUNT(*) of a large server table takes seconds).
//
//   auto *count = new TSQLBackgroundCount(&table, this);
//   connect(count, &TSQLBackgroundCount::Counted, this, [...](qint64 n) { ... });
//
// The worker opens a second session of the table's connection
// (TSQLConnection::SessionParams: the same settings and password; the
// password is wiped as soon as the session is open), runs the count and
// closes the session. The answer comes back by a queued signal to the thread
// that made this object, and becomes the table's RecordCount there
// (TSQLTable::AcceptRecordCount) unless the table inserted or deleted a
// record, or was refreshed or closed, meanwhile: then Outdated says so.
//
//   state        Running  what may still come
//   counting     true     Started, then one of Counted, Outdated, Failed,
//                         Unavailable
//   finished     false    nothing
//   cancelled    false    nothing (the worker may still run: see Cancel)
//
// SQLite: the session opens the file read-only. It reads one statement long,
// which in rollback-journal mode makes a writer's commit wait for it (within
// the writer's busy timeout: SQLite counts millions of records a second); in
// WAL mode nothing waits.
//
// Limits: the table must stay until Cancel or the destructor. A count on a
// connection inside a transaction is refused (the second session would not
// see its writes), and so is an SQLite database in memory (a second session
// gets a database of its own): CanCount says so beforehand.
#include <QObject>
#include <QString>

#include <memory>

namespace qmv {

class TSQLTable;
struct TSQLCountJob; // what the worker shares (the .cpp)

class TSQLBackgroundCount : public QObject
{
    Q_OBJECT

public:
    // Whether Table's count can be made this way: open on demand, its count
    // not known, its connection connected, outside a transaction, on a
    // database a second session shares.
    static bool CanCount(const TSQLTable &Table);
    // Starts at once. Statement, when given, is counted instead of Table's
    // CountStatement (a scalar query whose first column is the count).
    // Raises EDatabaseError when !CanCount(Table).
    explicit TSQLBackgroundCount(TSQLTable *Table, const QString &Statement = QString(), QObject *Parent = nullptr);
    // Cancels a count still running.
    ~TSQLBackgroundCount() override;

    // Stops the count: no signal follows. The statement is cancelled where
    // the driver allows (SQLite: interrupted; PostgreSQL: pg_cancel_backend
    // through the table's connection); otherwise the worker finishes on its
    // own and its answer is dropped. Never waits for the worker; a worker
    // still running when the application object goes is waited for then.
    void Cancel();
    bool Running() const { return FRunning; }

    // Worker threads not finished yet, cancelled ones included (for tests).
    static int LiveWorkers();

Q_SIGNALS:
    // The second session is open and the count runs.
    void Started();
    // The count arrived and is the table's RecordCount now.
    void Counted(qint64 Records);
    // The count arrived after a change of the table: not taken.
    void Outdated();
    // The count statement failed (the database's message, naming the table).
    void Failed(const QString &Message);
    // The second session could not be opened (a server refusing more
    // connections): the count may still be made on the table's own.
    void Unavailable(const QString &Message);

private:
    TSQLTable *FTable;  // not owned
    quint64 FToken = 0; // the table's RecordCountToken at the start
    bool FRunning = false;
    std::shared_ptr<TSQLCountJob> FJob;
};

} // namespace qmv
