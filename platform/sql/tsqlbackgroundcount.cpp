#include "platform/sql/tsqlbackgroundcount.h"

#include "platform/core/exceptions.h"
#include "platform/sql/tsqlconnection.h"
#include "platform/sql/tsqltable.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

#include <sqlite3.h>

#include <atomic>
#include <functional>

namespace qmv {

namespace {

QAtomicInt sessionCounter;

// The worker threads not finished yet. A cancelled worker is let go (nothing
// waits for it), so the application object waits for the rest of them when
// it goes: a thread must not outlive the Qt SQL registry it uses.
struct TWorkers
{
    QMutex Lock;
    QSet<QThread *> Threads;
    bool WaitsAtExit = false;
};

TWorkers &Workers()
{
    static TWorkers workers;
    return workers;
}

void WaitForWorkers()
{
    QSet<QThread *> threads;
    {
        QMutexLocker lock(&Workers().Lock);
        threads.swap(Workers().Threads);
    }
    for (QThread *t : threads) {
        t->wait();
        delete t;
    }
}

} // namespace

// What the worker and the object that started it share. The worker reads
// Params, Statement and TableName only; the rest is as marked.
struct TSQLCountJob
{
    enum class TAnswer { Started, Counted, Failed, Unavailable };
    TSQLSessionParams Params; // wiped once the session is open
    QString Statement;
    QString TableName;
    bool SQLite = false;
    std::atomic<bool> Cancelled{false};
    // Called in the starting thread, on a queued call, while the object lives.
    std::function<void(TAnswer, qint64, const QString &)> Answer;

    QMutex Lock;                 // guards what follows
    QObject *Receiver = nullptr; // where answers go; none once cancelled
    sqlite3 *Handle = nullptr;   // the session's, while its statement runs
    qint64 BackendPid = 0;       // the server process of the session, likewise
};

namespace {

using TAnswer = TSQLCountJob::TAnswer;

void Deliver(const std::shared_ptr<TSQLCountJob> &Job, TAnswer Kind, qint64 Value = 0,
             const QString &Message = QString())
{
    QMutexLocker lock(&Job->Lock);
    if (!Job->Receiver)
        return;
    // Held under the lock: Cancel, in the receiver's thread, cannot take the
    // receiver away in the middle of this call.
    QMetaObject::invokeMethod(
        Job->Receiver,
        [Job, Kind, Value, Message] {
            if (!Job->Cancelled)
                Job->Answer(Kind, Value, Message);
        },
        Qt::QueuedConnection);
}

void RunJob(const std::shared_ptr<TSQLCountJob> &Job)
{
    const QString name = QStringLiteral("qmv_count_%1").arg(sessionCounter.fetchAndAddRelaxed(1) + 1);
    {
        // Read-only: the count session neither writes nor makes a file.
        QSqlDatabase db =
            Job->Params.OpenSession(name, Job->SQLite ? QStringLiteral("QSQLITE_OPEN_READONLY") : QString());
        if (!db.isOpen()) {
            Deliver(Job, TAnswer::Unavailable, 0,
                    QStringLiteral("%1: cannot open a second session to count the records: %2")
                        .arg(Job->TableName, db.lastError().text()));
        } else {
            bool ok = false;
            qint64 count = -1;
            QString error;
            {
                QSqlQuery q(db);
                q.setForwardOnly(true);
                qint64 pid = 0;
                if (!Job->SQLite && q.exec(QStringLiteral("SELECT pg_backend_pid()")) && q.next())
                    pid = q.value(0).toLongLong();
                q.finish();
                {
                    QMutexLocker lock(&Job->Lock);
                    if (Job->SQLite) {
                        const QVariant h = db.driver()->handle();
                        if (h.isValid() && qstrcmp(h.typeName(), "sqlite3*") == 0)
                            Job->Handle = *static_cast<sqlite3 *const *>(h.constData());
                    }
                    Job->BackendPid = pid;
                }
                if (!Job->Cancelled) {
                    Deliver(Job, TAnswer::Started);
                    ok = q.exec(Job->Statement) && q.next();
                    if (ok)
                        count = q.value(0).toLongLong(&ok);
                    if (!ok) {
                        error = q.lastError().databaseText().trimmed();
                        if (error.isEmpty())
                            error = q.lastError().text().trimmed();
                        if (error.isEmpty())
                            error = QStringLiteral("the statement gave no count");
                    }
                }
                {
                    // Before the session ends: a cancel must not reach a
                    // handle that is gone, or a server process id reused.
                    QMutexLocker lock(&Job->Lock);
                    Job->Handle = nullptr;
                    Job->BackendPid = 0;
                }
            }
            db.close();
            if (ok)
                Deliver(Job, TAnswer::Counted, count);
            else if (!Job->Cancelled)
                Deliver(Job, TAnswer::Failed, 0,
                        QStringLiteral("%1: cannot count the records: %2").arg(Job->TableName, error));
        }
    }
    QSqlDatabase::removeDatabase(name);
}

} // namespace

bool TSQLBackgroundCount::CanCount(const TSQLTable &Table)
{
    TSQLConnection *c = Table.Connection();
    return Table.Active() && Table.OnDemand() && !Table.RecordCountKnown() && c && c->Connected() && !c->InTransaction()
           && !c->InChangeGroup() && c->SessionParams().Shareable();
}

TSQLBackgroundCount::TSQLBackgroundCount(TSQLTable *Table, const QString &Statement, QObject *Parent)
    : QObject(Parent), FTable(Table)
{
    if (!Table || !CanCount(*Table))
        throw EDatabaseError(QStringLiteral("%1: the records cannot be counted on a second session")
                                 .arg(Table ? Table->TableName() : QStringLiteral("no table")));
    TSQLConnection *c = Table->Connection();
    FJob = std::make_shared<TSQLCountJob>();
    FJob->Params = c->SessionParams();
    FJob->Statement = Statement.isEmpty() ? Table->CountStatement() : Statement;
    FJob->TableName = Table->TableName();
    FJob->SQLite = c->IsSQLite();
    FJob->Receiver = this;
    using TAnswer = TSQLCountJob::TAnswer;
    FJob->Answer = [this](TAnswer Kind, qint64 Value, const QString &Message) {
        switch (Kind) {
        case TAnswer::Started: emit Started(); return;
        case TAnswer::Counted:
            FRunning = false;
            if (FTable->AcceptRecordCount(FToken, Value))
                emit Counted(Value);
            else
                emit Outdated();
            return;
        case TAnswer::Failed:
            FRunning = false;
            emit Failed(Message);
            return;
        case TAnswer::Unavailable:
            FRunning = false;
            emit Unavailable(Message);
            return;
        }
    };
    FToken = Table->RecordCountToken();
    std::shared_ptr<TSQLCountJob> job = FJob;
    QThread *thread = QThread::create([job] { RunJob(job); });
    thread->setObjectName(QStringLiteral("qmv record count"));
    QObject::connect(thread, &QThread::finished, thread, [thread] {
        {
            QMutexLocker lock(&Workers().Lock);
            if (!Workers().Threads.remove(thread))
                return; // WaitForWorkers has it
        }
        thread->wait();
        thread->deleteLater();
    });
    {
        QMutexLocker lock(&Workers().Lock);
        Workers().Threads.insert(thread);
        if (!Workers().WaitsAtExit) {
            Workers().WaitsAtExit = true;
            qAddPostRoutine(WaitForWorkers);
        }
    }
    FRunning = true;
    thread->start();
}

TSQLBackgroundCount::~TSQLBackgroundCount()
{
    Cancel();
}

void TSQLBackgroundCount::Cancel()
{
    if (!FJob)
        return;
    const bool running = std::exchange(FRunning, false);
    FJob->Cancelled = true;
    QMutexLocker lock(&FJob->Lock);
    FJob->Receiver = nullptr;
    if (!running)
        return;
    if (FJob->Handle)
        sqlite3_interrupt(FJob->Handle);
    if (FJob->BackendPid > 0) {
        // The cancel goes through the table's own session; held under the
        // lock, so that the worker's session (and its process id) lasts.
        TSQLConnection *c = FTable->Connection();
        try {
            if (c && c->Connected())
                c->ExecSQL(QStringLiteral("SELECT pg_cancel_backend(:pid)"),
                           {{QStringLiteral("pid"), Variant(FJob->BackendPid)}});
        } catch (const std::exception &) {
            // the worker finishes on its own; its answer is dropped
        }
    }
}

int TSQLBackgroundCount::LiveWorkers()
{
    QMutexLocker lock(&Workers().Lock);
    return int(Workers().Threads.size());
}

} // namespace qmv
