// TSQLBackgroundCount: the count of an on-demand table made on a session of
// its own in a worker thread, on SQLite and on PostgreSQL. Slow counts are
// statements made slow on purpose (pg_sleep; a long recursive query on
// SQLite), so that the tests see the count running.
#include "ondemandfixture.h"
#include "privatepg.h"
#include "platform/sql/tsqlbackgroundcount.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTimer>

using namespace qmv;
using namespace qmv::test;

namespace {

// One on-demand table over generated rows, on a connection of its own.
struct TCountFixture
{
    std::unique_ptr<TSQLConnection> Connection;
    TSQLTable Table;
    QString Quoted;

    TCountFixture(std::unique_ptr<TSQLConnection> c, const QString &table) : Connection(std::move(c))
    {
        Quoted = Connection->QuoteName(table, true);
        Table.SetConnection(Connection.get());
        Table.SetTableName(table);
        Table.SetIndexFieldNames(QStringLiteral("parent_id"));
        Table.SetOnDemand(true);
        Table.Open();
    }

    // The table's count, made to take about Seconds (SQLite: a recursive
    // query of that many million steps, roughly), reading the table first
    // so that the statement holds the database's read lock all along.
    QString SlowCount(double Seconds) const
    {
        if (Connection->IsPostgreSQL())
            return QStringLiteral("SELECT (SELECT COUNT(*) FROM %1) FROM pg_sleep(%2)").arg(Quoted).arg(Seconds);
        return QStringLiteral("SELECT (SELECT COUNT(*) FROM %1) + (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL "
                              "SELECT x + 1 FROM c WHERE x < %2) SELECT COUNT(*) FROM c) - %2")
            .arg(Quoted)
            .arg(qint64(Seconds * 4000000));
    }
};

} // namespace

class TstSqlBackgroundCount : public QObject
{
    Q_OBJECT

    QTemporaryDir FDir;
    int FCounter = 0;
    QList<std::pair<QString, QString>> FCreated; // kind, table

    std::unique_ptr<TSQLConnection> connect(const QString &kind)
    {
        return ConnectBackend(kind, FDir.filePath(QStringLiteral("count.sqlite")));
    }

    std::unique_ptr<TCountFixture> makeTable(const QString &kind, int rows)
    {
        auto c = connect(kind);
        const QString t = QStringLiteral("tbc%1_%2").arg(QCoreApplication::applicationPid()).arg(++FCounter);
        FCreated.append({kind, t});
        CreateNodes(c.get(), t, MakeNodeRows(rows, 5));
        return std::make_unique<TCountFixture>(std::move(c), t);
    }

    // Waits for the last worker thread to end (a cancelled one included).
    static bool workersEnd(int Ms)
    {
        QElapsedTimer clock;
        clock.start();
        while (TSQLBackgroundCount::LiveWorkers() > 0 && clock.elapsed() < Ms)
            QTest::qWait(10);
        return TSQLBackgroundCount::LiveWorkers() == 0;
    }

private slots:
    void initTestCase() { QVERIFY(FDir.isValid()); }

    void cleanupTestCase()
    {
        QVERIFY(workersEnd(10000));
        for (const char *kind : {"sqlite", "postgres"}) {
            if (QLatin1String(kind) == QLatin1String("postgres") && !PgConfigured())
                continue;
            auto c = connect(QString::fromLatin1(kind));
            for (const auto &[k, t] : FCreated)
                if (k == QLatin1String(kind))
                    c->ExecSQL(QStringLiteral("DROP TABLE IF EXISTS %1").arg(c->QuoteName(t, true)));
        }
    }

    // The answer becomes the table's count: RecordCount then reads nothing.
    void counted_becomesRecordCount_data() { AddBackendRows(); }
    void counted_becomesRecordCount()
    {
        QFETCH(QString, kind);
        REQUIRE_BACKEND(kind);
        auto f = makeTable(kind, 60);
        QVERIFY(TSQLBackgroundCount::CanCount(f->Table));
        TSQLBackgroundCount count(&f->Table);
        QSignalSpy counted(&count, &TSQLBackgroundCount::Counted);
        QSignalSpy failed(&count, &TSQLBackgroundCount::Failed);
        QVERIFY(count.Running());
        QVERIFY(counted.wait(10000));
        QCOMPARE(counted.at(0).at(0).toLongLong(), qint64(60));
        QVERIFY(!count.Running());
        QCOMPARE(failed.count(), 0);
        QVERIFY(f->Table.RecordCountKnown());
        const qint64 queries = f->Table.OnDemandStats().Queries;
        QCOMPARE(f->Table.RecordCount(), 60);
        QCOMPARE(f->Table.OnDemandStats().Queries, queries);
        // and it follows the table's own writes from there
        f->Table.First();
        f->Table.Delete();
        QCOMPARE(f->Table.RecordCount(), 59);
        QVERIFY(workersEnd(5000));
    }

    // A count that arrives after an insert through the table (or a
    // Refresh) is not taken: it may not have seen the change.
    void changeMeanwhile_countOutdated_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("change");
        for (const char *kind : {"sqlite", "postgres"})
            for (const char *change : {"insert", "refresh"})
                QTest::addRow("%s_%s", kind, change) << QString::fromLatin1(kind) << QString::fromLatin1(change);
    }
    void changeMeanwhile_countOutdated()
    {
        QFETCH(QString, kind);
        QFETCH(QString, change);
        REQUIRE_BACKEND(kind);
        auto f = makeTable(kind, 30);
        TSQLBackgroundCount count(&f->Table);
        QSignalSpy counted(&count, &TSQLBackgroundCount::Counted);
        QSignalSpy outdated(&count, &TSQLBackgroundCount::Outdated);
        // the answer comes by the event loop, which has not turned yet
        if (change == QLatin1String("insert")) {
            f->Table.Append();
            f->Table.FieldByName(QStringLiteral("name"))->SetAsString(QStringLiteral("late"));
            f->Table.Post();
        } else {
            f->Table.Refresh();
        }
        QVERIFY(outdated.wait(10000));
        QCOMPARE(counted.count(), 0);
        QVERIFY(!f->Table.RecordCountKnown());
        QCOMPARE(f->Table.RecordCount(), change == QLatin1String("insert") ? 31 : 30);
    }

    // While a slow count runs, the thread that started it goes on: its
    // event loop turns, a timer fires again and again.
    void slowCount_eventLoopTurns_data() { AddBackendRows(); }
    void slowCount_eventLoopTurns()
    {
        QFETCH(QString, kind);
        REQUIRE_BACKEND(kind);
        auto f = makeTable(kind, 20);
        TSQLBackgroundCount count(&f->Table, f->SlowCount(0.5));
        QSignalSpy started(&count, &TSQLBackgroundCount::Started);
        QSignalSpy counted(&count, &TSQLBackgroundCount::Counted);
        int ticks = 0, ticksWhileCounting = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] {
            ++ticks;
            if (!started.isEmpty() && counted.isEmpty())
                ++ticksWhileCounting;
        });
        timer.start(10);
        QVERIFY(counted.wait(20000));
        QCOMPARE(counted.at(0).at(0).toLongLong(), qint64(20));
        QVERIFY2(ticksWhileCounting >= 5,
                 qPrintable(QStringLiteral("%1 of %2 ticks").arg(ticksWhileCounting).arg(ticks)));
    }

    // A count cancelled (or destroyed) while it runs sends nothing more, and
    // its statement is stopped in the database: a count meant to take a
    // minute ends at once.
    void cancelledWhileRunning_endsAndSendsNothing_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("destroy");
        for (const char *kind : {"sqlite", "postgres"})
            for (bool destroy : {false, true})
                QTest::addRow("%s_%s", kind, destroy ? "destroyed" : "cancelled")
                    << QString::fromLatin1(kind) << destroy;
    }
    void cancelledWhileRunning_endsAndSendsNothing()
    {
        QFETCH(QString, kind);
        QFETCH(bool, destroy);
        REQUIRE_BACKEND(kind);
        QVERIFY(workersEnd(10000));
        auto f = makeTable(kind, 20);
        auto count = std::make_unique<TSQLBackgroundCount>(&f->Table, f->SlowCount(60));
        QSignalSpy started(count.get(), &TSQLBackgroundCount::Started);
        QSignalSpy counted(count.get(), &TSQLBackgroundCount::Counted);
        QSignalSpy failed(count.get(), &TSQLBackgroundCount::Failed);
        QVERIFY(started.wait(10000));
        QTest::qWait(50); // into the statement
        QElapsedTimer clock;
        clock.start();
        if (destroy)
            count.reset();
        else
            count->Cancel();
        QVERIFY(clock.elapsed() < 2000); // Cancel does not wait for the worker
        QVERIFY2(workersEnd(10000), "the cancelled statement still runs");
        QTest::qWait(50);
        QCOMPARE(counted.count(), 0);
        QCOMPARE(failed.count(), 0);
        QVERIFY(!f->Table.RecordCountKnown());
        QCOMPARE(f->Table.RecordCount(), 20); // the table's own session is fine
    }

    // A count the database refuses is reported once, naming the table; the
    // table's count stays unknown.
    void failedCount_reportedOnce_data() { AddBackendRows(); }
    void failedCount_reportedOnce()
    {
        QFETCH(QString, kind);
        REQUIRE_BACKEND(kind);
        auto f = makeTable(kind, 10);
        TSQLBackgroundCount count(&f->Table, QStringLiteral("SELECT COUNT(*) FROM no_such_table_here"));
        QSignalSpy failed(&count, &TSQLBackgroundCount::Failed);
        QSignalSpy counted(&count, &TSQLBackgroundCount::Counted);
        QVERIFY(failed.wait(10000));
        QVERIFY(workersEnd(5000));
        QTest::qWait(20);
        QCOMPARE(failed.count(), 1);
        QCOMPARE(counted.count(), 0);
        const QString message = failed.at(0).at(0).toString();
        QVERIFY2(message.contains(f->Table.TableName()) && message.contains("no_such_table_here"), qPrintable(message));
        QVERIFY(!f->Table.RecordCountKnown());
    }

    // Where a second session would not see the same records, CanCount says
    // no and the constructor raises: an SQLite database in memory, a
    // connection inside a transaction; and the cached mode knows its count.
    void secondSessionNotSharing_refused()
    {
        auto memory = std::make_unique<TSQLConnection>();
        memory->SetDatabaseName(QStringLiteral(":memory:"));
        memory->Open();
        CreateNodes(memory.get(), QStringLiteral("nodes"), MakeNodeRows(5, 1));
        TCountFixture inMemory(std::move(memory), QStringLiteral("nodes"));
        QVERIFY(!TSQLBackgroundCount::CanCount(inMemory.Table));
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, TSQLBackgroundCount(&inMemory.Table));

        auto f = makeTable(QStringLiteral("sqlite"), 5);
        QVERIFY(TSQLBackgroundCount::CanCount(f->Table));
        f->Connection->StartTransaction();
        QVERIFY(!TSQLBackgroundCount::CanCount(f->Table));
        f->Connection->Rollback();
        QVERIFY(TSQLBackgroundCount::CanCount(f->Table));
        f->Table.RecordCount();
        QVERIFY(!TSQLBackgroundCount::CanCount(f->Table)); // known already
        f->Table.Close();
        f->Table.SetOnDemand(false);
        f->Table.Open();
        QVERIFY(!TSQLBackgroundCount::CanCount(f->Table));
    }

    // SQLite: an edit of the table's own session while the count reads the
    // file succeeds (it waits for the count's read lock in rollback-journal
    // mode, not at all in WAL mode), and the count still arrives.
    void sqliteEditWhileCounting_succeeds_data()
    {
        QTest::addColumn<QString>("journal");
        QTest::newRow("rollbackJournal") << QStringLiteral("delete");
        QTest::newRow("wal") << QStringLiteral("wal");
    }
    void sqliteEditWhileCounting_succeeds()
    {
        QFETCH(QString, journal);
        const QString file = FDir.filePath(QStringLiteral("edit_%1.sqlite").arg(journal));
        auto c = ConnectBackend(QStringLiteral("sqlite"), file);
        c->ExecSQL(QStringLiteral("PRAGMA journal_mode=%1").arg(journal));
        CreateNodes(c.get(), QStringLiteral("nodes"), MakeNodeRows(50, 2));
        TCountFixture f(std::move(c), QStringLiteral("nodes"));
        TSQLBackgroundCount count(&f.Table, f.SlowCount(0.6));
        QSignalSpy started(&count, &TSQLBackgroundCount::Started);
        QSignalSpy counted(&count, &TSQLBackgroundCount::Counted);
        QSignalSpy failed(&count, &TSQLBackgroundCount::Failed);
        QVERIFY(started.wait(10000));
        QTest::qWait(50); // the count holds its read lock now
        QVERIFY(count.Running());
        QVERIFY(f.Table.Locate(QStringLiteral("id"), Variant(7), {}));
        f.Table.Edit();
        f.Table.FieldByName(QStringLiteral("name"))->SetAsString(QStringLiteral("edited meanwhile"));
        try {
            f.Table.Post();
        } catch (const std::exception &e) {
            QFAIL(
                qPrintable(QStringLiteral("the edit failed while the count ran: %1").arg(QString::fromUtf8(e.what()))));
        }
        QVERIFY(counted.wait(20000) || !counted.isEmpty());
        QCOMPARE(counted.at(0).at(0).toLongLong(), qint64(50));
        QCOMPARE(failed.count(), 0);
        QVERIFY(workersEnd(5000));
        auto other = ConnectBackend(QStringLiteral("sqlite"), file);
        QSqlQuery q(other->Database());
        QVERIFY(q.exec(QStringLiteral("SELECT name FROM nodes WHERE id = 7")) && q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("edited meanwhile"));
    }

    // The second session has the password the table's connection connected
    // with, though the host forgot it once connected (as qmvtree does), on a
    // server that asks every session for one; nothing of it shows in the
    // settings the session is given.
    void passwordForgottenByHost_secondSessionConnects()
    {
        QMV_REQUIRE_PG(); // the test server's binaries and user
        qunsetenv("PGPASSWORD"); // the password must come from the connection alone
        qputenv("PGPASSFILE", QFile::encodeName(FDir.filePath(QStringLiteral("no-pgpass"))));
        const QString password = QStringLiteral("secret-of-the-host-%1").arg(QCoreApplication::applicationPid());
        TPrivatePgServer server;
        QVERIFY2(server.Start(password), qPrintable(server.Error()));
        const auto connection = [&server](const QString &Password) {
            auto c = std::make_unique<TSQLConnection>();
            c->SetDriverName(QStringLiteral("QPSQL"));
            c->SetHostName(server.Host());
            c->SetPort(server.Port());
            c->SetUserName(server.User());
            c->SetDatabaseName(QStringLiteral("postgres"));
            c->SetPasswordVariable(QString());
            c->SetPassword(Password);
            return c;
        };
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, connection(QString())->Open()); // the server does ask
        auto c = connection(password);
        c->Open();
        c->SetPassword(QString());
        CreateNodes(c.get(), QStringLiteral("nodes"), MakeNodeRows(12, 3));
        {
            TSQLSessionParams params = c->SessionParams();
            QVERIFY(params.Shareable());
            for (const QString &shown : {params.DriverName, params.DatabaseName, params.HostName, params.UserName,
                                         params.ConnectOptions})
                QVERIFY(!shown.contains(QLatin1String("secret")));
        }
        TCountFixture f(std::move(c), QStringLiteral("nodes"));
        TSQLBackgroundCount count(&f.Table);
        QSignalSpy counted(&count, &TSQLBackgroundCount::Counted);
        QSignalSpy unavailable(&count, &TSQLBackgroundCount::Unavailable);
        QTRY_VERIFY_WITH_TIMEOUT(!count.Running(), 20000);
        QVERIFY2(unavailable.isEmpty(), qPrintable(unavailable.value(0).value(0).toString()));
        QCOMPARE(counted.count(), 1);
        QCOMPARE(counted.at(0).at(0).toLongLong(), qint64(12));
        QVERIFY(workersEnd(5000));
        // closed, the connection gives nothing more
        f.Table.Close();
        f.Connection->Close();
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, f.Connection->SessionParams());
    }
};

QTEST_GUILESS_MAIN(TstSqlBackgroundCount)
#include "tst_sql_backgroundcount.moc"
