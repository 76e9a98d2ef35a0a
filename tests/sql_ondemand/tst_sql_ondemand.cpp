// TSQLTable on demand against the cached mode as the oracle: two copies of
// one table, one opened each way, get the same operations and must answer
// the same records in the same order, on SQLite and on PostgreSQL. The
// on-demand copy runs with a cache of a few rows, so that runs are dropped
// and read again all the time.
#include "ondemandfixture.h"
#include "privatepg.h"

#include <QSqlQuery>

#include <map>

using namespace qmv;
using namespace qmv::test;

namespace {

constexpr qint64 kTinyCache = 3000; // a handful of rows, runs of two

// The cached table and the on-demand table over two copies of the same rows,
// each on a connection of its own: a change group is a transaction of its
// connection, shared by the groups open there, and the two must not share one.
struct TPair
{
    std::unique_ptr<TSQLConnection> CachedConnection, OnDemandConnection;
    TSQLTable Cached, OnDemand;

    TPair(std::unique_ptr<TSQLConnection> a, std::unique_ptr<TSQLConnection> b, const QString &table,
          const QString &order, qint64 cacheLimit = kTinyCache)
        : CachedConnection(std::move(a)), OnDemandConnection(std::move(b))
    {
        Cached.SetConnection(CachedConnection.get());
        OnDemand.SetConnection(OnDemandConnection.get());
        Cached.SetTableName(table + QStringLiteral("_c"));
        OnDemand.SetTableName(table + QStringLiteral("_d"));
        // the on-demand order always breaks ties by the key; the oracle is told so
        const QString key = QStringLiteral("id");
        Cached.SetIndexFieldNames(order.isEmpty() ? key : order + QStringLiteral(";") + key);
        OnDemand.SetIndexFieldNames(order);
        OnDemand.SetOnDemand(true);
        OnDemand.SetCacheLimitBytes(cacheLimit);
        Cached.Open();
        OnDemand.Open();
    }
};

} // namespace

class TstSqlOnDemand : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir FDir;
    int FCounter = 0;
    QList<std::pair<QString, QString>> FCreated; // kind, table: dropped at the end
    std::map<QString, std::unique_ptr<TPair>> FLocatePairs;

    // SQLite: one file per side (a group's write transaction locks its file)
    std::unique_ptr<TSQLConnection> connect(const QString &kind, int side = 0)
    {
        return ConnectBackend(kind, FDir.filePath(QStringLiteral("ondemand%1.sqlite").arg(side)));
    }

    QString tableName(const QString &kind, const QString &stem)
    {
        const QString t =
            QStringLiteral("tod%1_%2_%3").arg(QCoreApplication::applicationPid()).arg(++FCounter).arg(stem);
        FCreated.append({kind, t + QStringLiteral("_c")});
        FCreated.append({kind, t + QStringLiteral("_d")});
        return t;
    }

    // Two copies of Count generated rows (name_c and name_d); the pair opened over them.
    std::unique_ptr<TPair> makePair(const QString &kind, const QString &order, int count, unsigned seed,
                                    qint64 cacheLimit = kTinyCache)
    {
        auto a = connect(kind, 0);
        auto b = connect(kind, 1);
        const std::vector<TNodeRow> rows = MakeNodeRows(count, seed);
        const QString t = tableName(kind, QStringLiteral("nodes"));
        CreateNodes(a.get(), t + QStringLiteral("_c"), rows);
        CreateNodes(b.get(), t + QStringLiteral("_d"), rows);
        return std::make_unique<TPair>(std::move(a), std::move(b), t, order, cacheLimit);
    }

    static void addBackends() { AddBackendRows(); }

private slots:
    void initTestCase() { QVERIFY(FDir.isValid()); }

    void cleanupTestCase()
    {
        FLocatePairs.clear();
        DropCreatedTables(FCreated, [this](const QString &kind, int side) { return connect(kind, side); });
    }

    // Open reads nothing; both walks give the oracle's records in its order,
    // for orders with Nulls and ties in their first and later fields.
    void walk_matchesCached_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("order");
        for (const char *kind : {"sqlite", "postgres"})
            for (const char *order : {"", "parent_id", "name", "code;name", "parent_id;code"})
                QTest::newRow(qPrintable(QStringLiteral("%1 by '%2'").arg(kind, order)))
                    << QString::fromLatin1(kind) << QString::fromLatin1(order);
    }
    void walk_matchesCached()
    {
        QFETCH(QString, kind);
        QFETCH(QString, order);
        REQUIRE_BACKEND(kind);
        auto p = makePair(kind, order, 150, 7);
        QCOMPARE(p->OnDemand.RecordCount(), p->Cached.RecordCount());
        const QString expected = WalkBothWays(p->Cached);
        QVERIFY(!expected.contains(QLatin1String("forward")));
        QCOMPARE(WalkBothWays(p->OnDemand), expected);
        p->OnDemand.CheckOnDemandCache();
        // a tiny cache holds a few rows, never the table
        QVERIFY2(p->OnDemand.OnDemandStats().CachedRows < 20,
                 qPrintable(QString::number(p->OnDemand.OnDemandStats().CachedRows)));
        // another order on the open tables: the cursor keeps its record
        p->Cached.Locate(QStringLiteral("id"), Variant(77));
        p->OnDemand.Locate(QStringLiteral("id"), Variant(77));
        p->Cached.SetIndexFieldNames(QStringLiteral("code;id"));
        p->OnDemand.SetIndexFieldNames(QStringLiteral("code"));
        QCOMPARE(CursorText(p->OnDemand), CursorText(p->Cached));
        p->Cached.Next();
        p->OnDemand.Next();
        QCOMPARE(CursorText(p->OnDemand), CursorText(p->Cached));
        QCOMPARE(WalkBothWays(p->OnDemand), WalkBothWays(p->Cached));
    }

    // Locate of each kind, with and without options, and what follows it.
    void locate_matchesCached_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("fields");
        QTest::addColumn<QList<Variant>>("values");
        QTest::addColumn<int>("options"); // bit 0: case-insensitive, bit 1: partial
        struct TCase
        {
            const char *name;
            const char *fields;
            QList<Variant> values;
            int options;
        };
        const QList<TCase> cases = {
            {"key", "id", {Variant(37)}, 0},
            {"keyMissing", "id", {Variant(5000)}, 0},
            {"keyNull", "id", {Variant()}, 0},
            {"parent", "parent_id", {Variant(3)}, 0},
            {"parentNull", "parent_id", {Variant()}, 0},
            {"parentLeaf", "parent_id", {Variant(149)}, 0},
            {"parentMissing", "parent_id", {Variant(-4)}, 0},
            {"otherField", "code", {Variant(4)}, 0},
            {"otherFieldNull", "name", {Variant()}, 0},
            {"text", "name", {Variant("Beta")}, 0},
            {"textCaseInsensitive", "name", {Variant("BETA")}, 1},
            {"textPartial", "name", {Variant("Alph")}, 2},
            {"textPartialCaseInsensitive", "name", {Variant("alphab")}, 3},
            {"textPartialNoMatch", "name", {Variant("zz")}, 2},
            {"optionsOnNumbers", "code", {Variant(2)}, 3},
            {"twoFields", "parent_id;code", {Variant(1), Variant(3)}, 0},
            {"twoFieldsPartial", "parent_id;name", {Variant(2), Variant("gam")}, 3},
            {"keyAmongOthers", "code;id", {Variant(3), Variant(40)}, 0},
        };
        for (const char *kind : {"sqlite", "postgres"})
            for (const TCase &c : cases)
                QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(kind, c.name)))
                    << QString::fromLatin1(kind) << QString::fromLatin1(c.fields) << c.values << c.options;
    }
    void locate_matchesCached()
    {
        QFETCH(QString, kind);
        QFETCH(QString, fields);
        QFETCH(QList<Variant>, values);
        QFETCH(int, options);
        REQUIRE_BACKEND(kind);
        TLocateOptions opts;
        if (options & 1)
            opts.Include(loCaseInsensitive);
        if (options & 2)
            opts.Include(loPartialKey);
        // the rows only read: one pair per backend serves every row
        std::unique_ptr<TPair> &p = FLocatePairs[kind];
        if (!p)
            p = makePair(kind, QStringLiteral("parent_id"), 150, 11);
        p->Cached.First();
        p->OnDemand.First();
        QStringList answers[2];
        int i = 0;
        for (TSQLTable *t : {&p->Cached, &p->OnDemand}) {
            QStringList &out = answers[i++];
            t->MoveBy(5); // a miss leaves the cursor here
            out.append(QString::number(t->Locate(fields, values, opts)));
            out.append(CursorText(*t));
            for (int k = 0; k < 3; ++k) {
                t->Next();
                out.append(CursorText(*t));
            }
            t->Prior();
            t->Prior();
            out.append(CursorText(*t));
            if (options == 0 && values.size() == 1) {
                TBookmark found;
                out.append(QString::number(t->LocateBookmark(fields, values.first(), found)));
                out.append(t->Lookup(fields, values.first(), QStringLiteral("name")).AsString());
                if (found) {
                    t->GotoBookmark(found);
                    out.append(CursorText(*t));
                }
            }
        }
        QCOMPARE(answers[1].join(QLatin1Char('\n')), answers[0].join(QLatin1Char('\n')));
        p->OnDemand.CheckOnDemandCache();
    }

    // A host can read why a table is slow: an order or a search on a field
    // without an index, each said once; indexed ones say nothing.
    void warnings_nameUnindexedFields_data() { addBackends(); }
    void warnings_nameUnindexedFields()
    {
        QFETCH(QString, kind);
        REQUIRE_BACKEND(kind);
        auto byParent = makePair(kind, QStringLiteral("parent_id"), 20, 3);
        TSQLTable &t = byParent->OnDemand;
        QCOMPARE(t.Warnings(), QStringList());
        t.Locate(QStringLiteral("id"), Variant(4));
        t.Locate(QStringLiteral("parent_id"), Variant(2));
        QCOMPARE(t.Warnings(), QStringList());
        t.Locate(QStringLiteral("code"), Variant(2));
        t.Locate(QStringLiteral("code"), Variant(3));
        QCOMPARE(t.Warnings().size(), 1);
        QVERIFY2(t.Warnings().first().contains(QLatin1String("'code'"))
                     && t.Warnings().first().contains(QLatin1String("whole table")),
                 qPrintable(t.Warnings().first()));
        t.Locate(QStringLiteral("name"), Variant("al"), {loPartialKey});
        QCOMPARE(t.Warnings().size(), 2);
        QVERIFY(t.Warnings().last().contains(QLatin1String("'name'")));

        auto byName = makePair(kind, QStringLiteral("name"), 20, 3);
        QCOMPARE(byName->OnDemand.Warnings().size(), 1);
        QVERIFY2(byName->OnDemand.Warnings().first().contains(QLatin1String("IndexFieldNames")),
                 qPrintable(byName->OnDemand.Warnings().first()));
        byName->OnDemand.Close();
        byName->OnDemand.Open();
        QCOMPARE(byName->OnDemand.Warnings().size(), 1); // cleared at Open, said again
    }

    // The count an on-demand table has not made yet is not claimed known:
    // RecordCountKnown says when RecordCount would read the table, and the
    // estimate is the database's statistics (none on SQLite, none for a
    // table never analysed), never a count made here.
    void recordCount_knownOnlyOnceCounted_data() { addBackends(); }
    void recordCount_knownOnlyOnceCounted()
    {
        QFETCH(QString, kind);
        REQUIRE_BACKEND(kind);
        auto pair = makePair(kind, QStringLiteral("parent_id"), 40, 3);
        TSQLTable &t = pair->OnDemand;
        QVERIFY(pair->Cached.RecordCountKnown());
        QVERIFY(!t.RecordCountKnown());
        const qint64 queries = t.OnDemandStats().Queries;
        const qint64 estimate = t.EstimatedRecordCount();
        QCOMPARE(t.OnDemandStats().Queries, queries); // the estimate reads no rows
        QCOMPARE(estimate, qint64(-1)); // a file has none; a new server table is not analysed yet
        QCOMPARE(t.RecordCount(), 40);
        QVERIFY(t.RecordCountKnown());
        t.Refresh();
        QVERIFY(!t.RecordCountKnown()); // other clients may have written meanwhile
        if (kind == QLatin1String("postgres")) {
            pair->OnDemandConnection->ExecSQL(
                QStringLiteral("ANALYZE %1").arg(pair->OnDemandConnection->QuoteName(t.TableName(), true)));
            QCOMPARE(t.EstimatedRecordCount(), qint64(40));
            QVERIFY(!t.RecordCountKnown());
        }
    }

    // A filter is refused with a reason, at Open and on an open table; the
    // table stays usable.
    void filter_raises_data() { addBackends(); }
    void filter_raises()
    {
        QFETCH(QString, kind);
        REQUIRE_BACKEND(kind);
        auto p = makePair(kind, QStringLiteral("parent_id"), 20, 3);
        TSQLTable &t = p->OnDemand;
        t.SetFilter(QStringLiteral("code = 2"));
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, t.SetFiltered(true));
        QVERIFY(!t.Filtered());
        QCOMPARE(t.RecordCount(), 20);
        t.Close();
        t.SetFiltered(true);
        try {
            t.Open();
            QFAIL("opened with a filter");
        } catch (const EDatabaseError &e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(QLatin1String("on-demand")), e.what());
        }
        QVERIFY(!t.Active());
        t.SetFiltered(false);
        t.Open();
        QCOMPARE(t.RecordCount(), 20);
    }

    // Another client inserts, moves and deletes rows: after a Refresh the
    // on-demand table shows what a table opened now shows, in its order; an
    // edit of a row the other client deleted raises the conflict error and
    // writes nothing.
    void otherClient_refreshShowsItsChanges_data() { addBackends(); }
    void otherClient_refreshShowsItsChanges()
    {
        QFETCH(QString, kind);
        REQUIRE_BACKEND(kind);
        auto p = makePair(kind, QStringLiteral("parent_id"), 80, 5);
        TSQLTable &t = p->OnDemand;
        auto other = connect(kind, 1);
        const QString q = other->QuoteName(t.TableName(), true);
        // the rows about to change are in the cache: around 30, and 31 current
        QVERIFY(t.Locate(QStringLiteral("id"), Variant(30)));
        t.Next();
        QVERIFY(t.Locate(QStringLiteral("id"), Variant(31)));
        const QString before = CursorText(t);
        other->ExecSQL(QStringLiteral("INSERT INTO %1 (id, parent_id, name) VALUES (500, 3, 'other')").arg(q));
        other->ExecSQL(QStringLiteral("UPDATE %1 SET parent_id = 1 WHERE id = 30").arg(q));
        other->ExecSQL(QStringLiteral("DELETE FROM %1 WHERE id = 31").arg(q));
        other->ExecSQL(QStringLiteral("DELETE FROM %1 WHERE id = 45").arg(q));

        // the record shown stays readable until a refresh; an edit of the
        // deleted row is refused and changes nothing
        QCOMPARE(CursorText(t), before);
        const qint64 count = other->ExecSQL(QStringLiteral("UPDATE %1 SET code = code WHERE 1 = 1").arg(q));
        t.Edit();
        t.FieldByName(QStringLiteral("name"))->SetAsString(QStringLiteral("mine"));
        QVERIFY_THROWS_EXCEPTION(ESQLRecordChanged, t.Post());
        QCOMPARE(t.State(), dsEdit);
        t.Cancel();
        QCOMPARE(other->ExecSQL(QStringLiteral("UPDATE %1 SET code = code WHERE name = 'mine'").arg(q)), 0);
        QCOMPARE(other->ExecSQL(QStringLiteral("UPDATE %1 SET code = code WHERE 1 = 1").arg(q)), count);

        // refresh: on the record after the deleted one, everything as a new table reads it
        t.Refresh();
        TSQLTable fresh;
        fresh.SetConnection(other.get());
        fresh.SetTableName(t.TableName());
        fresh.SetIndexFieldNames(QStringLiteral("parent_id;id"));
        fresh.Open();
        QVERIFY(fresh.Locate(QStringLiteral("id"), Variant(31)) == false);
        QCOMPARE(t.RecNo(), 0 + [&] {
            int n = 0;
            for (fresh.First(); !fresh.Eof(); fresh.Next()) {
                ++n;
                if (fresh.FieldByName(QStringLiteral("id"))->AsInteger() == t.FieldByName(QStringLiteral("id"))->AsInteger())
                    return n;
            }
            return -1;
        }());
        QCOMPARE(WalkBothWays(t), WalkBothWays(fresh));
        QVERIFY(t.Locate(QStringLiteral("id"), Variant(500)));
        QCOMPARE(t.FieldByName(QStringLiteral("parent_id"))->AsInteger(), 3);
        QCOMPARE(t.RecordCount(), fresh.RecordCount());
        t.CheckOnDemandCache();
    }

    // The current record, moved by another client, is read again at its
    // new place (a search of its new parent's children) while it stays
    // current: the two copies are one record. An edit shows wherever it is
    // read; deleting it deletes it once and moves on; the cache stays
    // consistent.
    void currentRecordReadAtItsNewPlace_isOneRecord_data() { addBackends(); }
    void currentRecordReadAtItsNewPlace_isOneRecord()
    {
        QFETCH(QString, kind);
        REQUIRE_BACKEND(kind);
        auto p = makePair(kind, QStringLiteral("parent_id"), 40, 6);
        TSQLTable &t = p->OnDemand;
        auto other = connect(kind, 1);
        const QString q = other->QuoteName(t.TableName(), true);
        QVERIFY(t.Locate(QStringLiteral("id"), Variant(20)));
        other->ExecSQL(QStringLiteral("UPDATE %1 SET parent_id = 39 WHERE id = 20").arg(q));
        TBookmark found;
        QVERIFY(t.LocateBookmark(QStringLiteral("parent_id"), Variant(39), found));
        QCOMPARE(t.FieldByName(QStringLiteral("id"))->AsInteger(), 20);
        t.CheckOnDemandCache();
        // an edit of it is what the record shows then, wherever it is read
        t.Edit();
        t.FieldByName(QStringLiteral("name"))->SetAsString(QStringLiteral("edited"));
        t.Post();
        t.CheckOnDemandCache();
        QCOMPARE(t.Lookup(QStringLiteral("id"), Variant(20), QStringLiteral("name")).AsString(), QStringLiteral("edited"));
        t.Next();
        QVERIFY(t.Locate(QStringLiteral("id"), Variant(20)));
        QCOMPARE(t.FieldByName(QStringLiteral("name"))->AsString(), QStringLiteral("edited"));
        t.Delete();
        t.CheckOnDemandCache();
        QVERIFY(!t.Locate(QStringLiteral("id"), Variant(20)));
        QCOMPARE(other->ExecSQL(QStringLiteral("UPDATE %1 SET code = code WHERE 1 = 1").arg(q)), 39);
        t.Refresh();
        QCOMPARE(t.RecordCount(), 39);
    }

    // A change group whose commit the database refuses (a deferred foreign
    // key): the group's rows are gone from the database, and the table shows
    // what it showed before the group, standing where the group began.
    void refusedCommit_showsTheRowsAsBefore_data() { addBackends(); }
    void refusedCommit_showsTheRowsAsBefore()
    {
        QFETCH(QString, kind);
        REQUIRE_BACKEND(kind);
        auto c = connect(kind, 0);
        const QString name = tableName(kind, QStringLiteral("deferred")) + QStringLiteral("_c");
        const QString q = c->QuoteName(name, true);
        c->ExecSQL(QStringLiteral("CREATE TABLE %1 (id INTEGER PRIMARY KEY, parent_id INTEGER REFERENCES %1(id) "
                                  "DEFERRABLE INITIALLY DEFERRED, name VARCHAR(20))")
                       .arg(q));
        for (int i = 1; i <= 30; ++i)
            c->ExecSQL(QStringLiteral("INSERT INTO %1 (id, parent_id, name) VALUES (:i, :p, :n)").arg(q),
                       {{QStringLiteral("i"), Variant(i)},
                        {QStringLiteral("p"), i == 1 ? Variant() : Variant(1 + i / 3)},
                        {QStringLiteral("n"), Variant(QStringLiteral("n%1").arg(i))}});
        TSQLTable t;
        t.SetConnection(c.get());
        t.SetTableName(name);
        t.SetIndexFieldNames(QStringLiteral("parent_id"));
        t.SetOnDemand(true);
        t.SetCacheLimitBytes(kTinyCache);
        t.Open();
        const QString before = WalkBothWays(t);
        QVERIFY(t.Locate(QStringLiteral("id"), Variant(12)));
        t.BeginChangeGroup();
        t.Edit();
        t.FieldByName(QStringLiteral("name"))->SetAsString(QStringLiteral("changed"));
        t.Post();
        t.Append();
        t.FieldByName(QStringLiteral("id"))->SetAsInteger(100);
        t.FieldByName(QStringLiteral("parent_id"))->SetAsInteger(9999); // no such parent: refused at commit
        t.Post();
        QVERIFY(t.Locate(QStringLiteral("id"), Variant(100)));
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, t.CommitChangeGroup());
        QVERIFY(!t.InChangeGroup());
        QCOMPARE(t.FieldByName(QStringLiteral("id"))->AsInteger(), 12);
        QCOMPARE(t.FieldByName(QStringLiteral("name"))->AsString(), QStringLiteral("n12"));
        QVERIFY(!t.Locate(QStringLiteral("id"), Variant(100)));
        QCOMPARE(WalkBothWays(t), before);
        QCOMPARE(t.RecordCount(), 30);
        t.CheckOnDemandCache();
    }

    // Two tables of one connection share its transaction: the on-demand
    // table's group committed and waits for the other's; the other rolls
    // back, and the database keeps nothing of either. The on-demand table
    // then shows its rows as they were.
    void sharedTransactionRolledBack_elsewhere_showsTheRowsAsBefore_data() { addBackends(); }
    void sharedTransactionRolledBack_elsewhere_showsTheRowsAsBefore()
    {
        QFETCH(QString, kind);
        REQUIRE_BACKEND(kind);
        // a cache that holds every row: only a store that notices the rollback reads them again
        auto p = makePair(kind, QStringLiteral("parent_id"), 30, 8, qint64(1) << 20);
        TSQLTable other;
        other.SetConnection(p->OnDemandConnection.get());
        other.SetTableName(p->OnDemand.TableName());
        other.Open();
        TSQLTable &t = p->OnDemand;
        const QString before = WalkBothWays(t);
        other.BeginChangeGroup();
        t.BeginChangeGroup();
        t.Append();
        t.FieldByName(QStringLiteral("name"))->SetAsString(QStringLiteral("waiting"));
        t.Post();
        t.CommitChangeGroup(); // waits for the other group
        QVERIFY(t.Locate(QStringLiteral("name"), Variant("waiting")));
        other.RollbackChangeGroup();
        QVERIFY(!t.Locate(QStringLiteral("name"), Variant("waiting")));
        QCOMPARE(WalkBothWays(t), before);
        QCOMPARE(t.RecordCount(), 30);
        t.CheckOnDemandCache();
    }

    // The server stops while the table is open: what needs it raises a clear
    // error and writes nothing, the record shown stays readable, and once the
    // server is back a Refresh reconnects and everything works again, with
    // nothing written twice. (A server of the test's own: the shared one
    // serves the other test programs meanwhile.)
    void serverRestart_errorsThenRefreshRecovers()
    {
        QMV_REQUIRE_PG();
        TPrivatePgServer server;
        if (!server.Start())
            QSKIP(qPrintable(QStringLiteral("cannot run a private PostgreSQL server: ") + server.Error()));
        TSQLConnection c;
        c.SetDriverName(QStringLiteral("QPSQL"));
        c.SetHostName(server.Host());
        c.SetPort(server.Port());
        c.SetUserName(server.User());
        c.SetDatabaseName(QStringLiteral("postgres"));
        c.Open();
        CreateNodes(&c, QStringLiteral("nodes"), MakeNodeRows(60, 9));
        TSQLTable t;
        t.SetConnection(&c);
        t.SetTableName(QStringLiteral("nodes"));
        t.SetIndexFieldNames(QStringLiteral("parent_id"));
        t.SetOnDemand(true);
        t.SetCacheLimitBytes(kTinyCache);
        t.Open();
        const QString expected = WalkBothWays(t);
        QVERIFY(t.Locate(QStringLiteral("id"), Variant(20)));
        const QString shown = CursorText(t);

        QVERIFY2(server.Stop(), qPrintable(server.Error()));
        auto raisesClearly = [&](const char *what, const std::function<void()> &op) {
            try {
                op();
            } catch (const EDatabaseError &e) {
                const QString m = QString::fromUtf8(e.what());
                QVERIFY2(m.contains(QLatin1String("nodes")) || m.contains(QLatin1String("connect")),
                         qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(what), m)));
                return;
            }
            QFAIL(qPrintable(QStringLiteral("%1 did not raise").arg(QLatin1String(what))));
        };
        raisesClearly("Last", [&] { t.Last(); });
        QCOMPARE(CursorText(t), shown); // the record shown stays
        raisesClearly("Locate", [&] { t.Locate(QStringLiteral("id"), Variant(55)); });
        t.Edit();
        t.FieldByName(QStringLiteral("name"))->SetAsString(QStringLiteral("during"));
        raisesClearly("Post of an edit", [&] { t.Post(); });
        QCOMPARE(t.State(), dsEdit);
        t.Cancel();
        t.Append();
        t.FieldByName(QStringLiteral("name"))->SetAsString(QStringLiteral("during"));
        raisesClearly("Post of an insert", [&] { t.Post(); });
        t.Cancel();
        raisesClearly("Delete", [&] { t.Delete(); });
        raisesClearly("Refresh", [&] { t.Refresh(); });
        QCOMPARE(CursorText(t), shown);

        QVERIFY2(server.StartAgain(), qPrintable(server.Error()));
        t.Refresh();
        QCOMPARE(CursorText(t), shown);
        QCOMPARE(WalkBothWays(t), expected); // nothing of the outage got written
        QVERIFY(t.Locate(QStringLiteral("id"), Variant(20)));
        t.Edit();
        t.FieldByName(QStringLiteral("name"))->SetAsString(QStringLiteral("after"));
        t.Post();
        t.Append();
        t.FieldByName(QStringLiteral("name"))->SetAsString(QStringLiteral("after"));
        t.Post();
        QCOMPARE(c.ExecSQL(QStringLiteral("UPDATE nodes SET code = code WHERE name = 'after'")), 2);
        QCOMPARE(c.ExecSQL(QStringLiteral("UPDATE nodes SET code = code WHERE name = 'during'")), 0);
        QCOMPARE(t.RecordCount(), 61);
        t.Close();
    }

    // A text column whose collation orders otherwise than character codes
    // ("a" before "B"): the rows still come in the cache's order (and the
    // oracle's), and a warning says why the index is not used.
    void textOfAnotherCollation_readsInCodeOrder()
    {
        QMV_REQUIRE_PG();
        auto probe = connect(QStringLiteral("postgres"));
        {
            QSqlQuery q(probe->Database());
            if (!q.exec(QStringLiteral("SELECT 1 FROM pg_collation WHERE collname = 'und-x-icu'")) || !q.next())
                QSKIP("the server has no ICU collation");
        }
        auto p = makePair(QStringLiteral("postgres"), QString(), 120, 4);
        for (TSQLTable *t : {&p->Cached, &p->OnDemand}) {
            t->Close();
            t->Connection()->ExecSQL(QStringLiteral("ALTER TABLE %1 ALTER COLUMN name TYPE VARCHAR(40) COLLATE \"und-x-icu\"")
                                         .arg(t->Connection()->QuoteName(t->TableName(), true)));
            t->Connection()->ExecSQL(QStringLiteral("CREATE INDEX ON %1 (name)").arg(t->Connection()->QuoteName(t->TableName(), true)));
        }
        p->Cached.SetIndexFieldNames(QStringLiteral("name;id"));
        p->OnDemand.SetIndexFieldNames(QStringLiteral("name"));
        p->Cached.Open();
        p->OnDemand.Open();
        QCOMPARE(WalkBothWays(p->OnDemand), WalkBothWays(p->Cached));
        QVERIFY(p->OnDemand.Locate(QStringLiteral("name"), Variant("beta")));
        QVERIFY(p->Cached.Locate(QStringLiteral("name"), Variant("beta")));
        p->OnDemand.Next();
        p->Cached.Next();
        QCOMPARE(CursorText(p->OnDemand), CursorText(p->Cached));
        QCOMPARE(p->OnDemand.Warnings().size(), 1);
        QVERIFY2(p->OnDemand.Warnings().first().contains(QLatin1String("und-x-icu")),
                 qPrintable(p->OnDemand.Warnings().first()));
    }

    // The tree asks of every item it shows whether it has children, and the
    // searches of the items after one are answered together. Each answer
    // is the oracle's: over every group, before and after this client adds
    // a child to a leaf and deletes a parent's only child (answers learnt
    // before the change), and after another client does the same and both
    // tables are refreshed.
    void childSearchesOfShownRows_matchCached_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<qint64>("cacheLimit");
        for (const char *kind : {"sqlite", "postgres"}) {
            QTest::newRow(qPrintable(QStringLiteral("%1 tiny cache").arg(kind))) << QString::fromLatin1(kind)
                                                                                << kTinyCache;
            QTest::newRow(qPrintable(QStringLiteral("%1 large cache").arg(kind)))
                << QString::fromLatin1(kind) << (qint64(1) << 20);
        }
    }
    void childSearchesOfShownRows_matchCached()
    {
        QFETCH(QString, kind);
        QFETCH(qint64, cacheLimit);
        REQUIRE_BACKEND(kind);
        const std::vector<TNodeRow> rows = MakeNodeRows(300, 11);
        auto p = makePair(kind, QStringLiteral("parent_id"), 300, 11, cacheLimit);

        // groups by parent, in id order; parents of one child, leaves; none the first of its group
        std::map<int, std::vector<int>> children;
        std::map<int, int> groupOf; // id -> parent (0: a root)
        for (const TNodeRow &r : rows) {
            const int parent = r.Parent.IsNull() ? 0 : r.Parent.AsInteger();
            children[parent].push_back(r.Id);
            groupOf[r.Id] = parent;
        }
        auto notFirst = [&](int id) { return children[groupOf[id]].front() != id; };
        QList<int> leaves, onlyChildParents;
        for (const TNodeRow &r : rows) {
            if (!notFirst(r.Id))
                continue;
            auto c = children.find(r.Id);
            if (c == children.end())
                leaves.append(r.Id);
            else if (c->second.size() == 1 && children.count(c->second.front()) == 0)
                onlyChildParents.append(r.Id);
        }
        QVERIFY(leaves.size() >= 2 && onlyChildParents.size() >= 2);

        // every group walked as the tree walks it, then each of its rows asked for its children
        auto probeAll = [](TSQLTable &t) {
            QStringList out;
            QList<Variant> groups{Variant()};
            for (int g = 0; g < groups.size(); ++g) {
                QList<int> ids;
                if (t.Locate(QStringLiteral("parent_id"), groups.at(g)))
                    for (; !t.Eof() && VarValuesEqual(t.FieldByName(QStringLiteral("parent_id"))->AsVariant(),
                                                      groups.at(g));
                         t.Next())
                        ids.append(t.FieldByName(QStringLiteral("id"))->AsInteger());
                for (int id : std::as_const(ids)) {
                    const bool found = t.Locate(QStringLiteral("parent_id"), Variant(id));
                    out.append(QStringLiteral("%1:%2").arg(id).arg(found ? RecordText(t) : QStringLiteral("none")));
                    if (found)
                        groups.append(Variant(id));
                }
            }
            return out.join(QLatin1Char(';'));
        };
        auto ask = [](TSQLTable &t, int parent) {
            return t.Locate(QStringLiteral("parent_id"), Variant(parent)) ? RecordText(t) : QStringLiteral("none");
        };
        QCOMPARE(probeAll(p->OnDemand), probeAll(p->Cached));
        p->OnDemand.CheckOnDemandCache();

        // this client: a child for a leaf, the only child of another parent deleted
        const int leaf = leaves.first(), parent = onlyChildParents.first();
        for (TSQLTable *t : {&p->Cached, &p->OnDemand}) {
            t->Append();
            t->FieldByName(QStringLiteral("id"))->SetAsInteger(1000);
            t->FieldByName(QStringLiteral("parent_id"))->SetAsInteger(leaf);
            t->FieldByName(QStringLiteral("name"))->SetAsString(QStringLiteral("new"));
            t->Post();
            QVERIFY(t->Locate(QStringLiteral("id"), Variant(children[parent].front())));
            t->Delete();
        }
        QCOMPARE(ask(p->OnDemand, leaf), ask(p->Cached, leaf));
        QCOMPARE(ask(p->OnDemand, parent), QStringLiteral("none"));
        QCOMPARE(ask(p->Cached, parent), QStringLiteral("none"));
        QCOMPARE(probeAll(p->OnDemand), probeAll(p->Cached));
        p->OnDemand.CheckOnDemandCache();

        // another client does the same to both copies; both tables refreshed
        const int leaf2 = leaves.at(1), parent2 = onlyChildParents.at(1);
        for (int side = 0; side < 2; ++side) {
            auto other = connect(kind, side);
            const QString q =
                other->QuoteName((side == 0 ? p->Cached : p->OnDemand).TableName(), true);
            other->ExecSQL(QStringLiteral("INSERT INTO %1 (id, parent_id, name) VALUES (1001, %2, 'other')")
                               .arg(q)
                               .arg(leaf2));
            other->ExecSQL(QStringLiteral("DELETE FROM %1 WHERE id = %2").arg(q).arg(children[parent2].front()));
        }
        p->Cached.Refresh();
        p->OnDemand.Refresh();
        QCOMPARE(ask(p->OnDemand, leaf2), ask(p->Cached, leaf2));
        QVERIFY(ask(p->OnDemand, leaf2) != QStringLiteral("none"));
        QCOMPARE(ask(p->OnDemand, parent2), QStringLiteral("none"));
        QCOMPARE(probeAll(p->OnDemand), probeAll(p->Cached));
        p->OnDemand.CheckOnDemandCache();
    }

    // Keys that are not a small integer (text, negative numbers) are kept
    // in a list of bookmarks: they find their records, compare in order,
    // survive an edit that moves the record, and answer lookups as the
    // cached mode's do.
    void otherKeys_bookmarksAndSearches_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("keyType");
        for (const char *kind : {"sqlite", "postgres"})
            for (const char *type : {"text", "negative"})
                QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(kind, type)))
                    << QString::fromLatin1(kind) << QString::fromLatin1(type);
    }
    void otherKeys_bookmarksAndSearches()
    {
        QFETCH(QString, kind);
        QFETCH(QString, keyType);
        REQUIRE_BACKEND(kind);
        const bool text = keyType == QLatin1String("text");
        auto a = connect(kind, 0), b = connect(kind, 1);
        const QString name = tableName(kind, QStringLiteral("keys"));
        // text keys with the characters an array literal quotes
        auto key = [text](int i) {
            return text ? Variant(QStringLiteral("k\"\\%1").arg(i, 3, 10, QLatin1Char('0'))) : Variant(-i);
        };
        for (TSQLConnection *c : {a.get(), b.get()}) {
            const QString t = c->QuoteName(name + (c == a.get() ? QStringLiteral("_c") : QStringLiteral("_d")), true);
            c->ExecSQL(QStringLiteral("CREATE TABLE %1 (k %2 PRIMARY KEY, parent %2, name VARCHAR(20))")
                           .arg(t, text ? QStringLiteral("VARCHAR(10)") : QStringLiteral("INTEGER")));
            for (int i = 1; i <= 40; ++i)
                c->ExecSQL(QStringLiteral("INSERT INTO %1 (k, parent, name) VALUES (:k, :p, :n)").arg(t),
                           {{QStringLiteral("k"), key(i)},
                            {QStringLiteral("p"), i <= 3 ? Variant() : key(1 + (i * 7) % (i - 1))},
                            {QStringLiteral("n"), Variant(QStringLiteral("n%1").arg(i % 9))}});
        }
        TSQLTable cached, onDemand;
        cached.SetConnection(a.get());
        onDemand.SetConnection(b.get());
        cached.SetTableName(name + QStringLiteral("_c"));
        onDemand.SetTableName(name + QStringLiteral("_d"));
        cached.SetIndexFieldNames(QStringLiteral("parent;k"));
        onDemand.SetIndexFieldNames(QStringLiteral("parent"));
        onDemand.SetOnDemand(true);
        onDemand.SetCacheLimitBytes(kTinyCache);
        cached.Open();
        onDemand.Open();
        QStringList out[2];
        int side = 0;
        for (TSQLTable *t : {&cached, &onDemand}) {
            QStringList &o = out[side++];
            o << WalkBothWays(*t);
            // each record asked for its first child, as the tree asks of the items it shows
            for (t->First(); !t->Eof(); t->Next()) {
                const TBookmark here = t->GetBookmark();
                o << (t->Locate(QStringLiteral("parent"), t->FieldByName(QStringLiteral("k"))->AsVariant())
                          ? CursorText(*t)
                          : QStringLiteral("none"));
                t->GotoBookmark(here);
            }
            QVERIFY(t->Locate(QStringLiteral("k"), key(17)));
            const TBookmark b17 = t->GetBookmark();
            QVERIFY(t->Locate(QStringLiteral("k"), key(5)));
            const TBookmark b5 = t->GetBookmark();
            t->Last();
            const int c = t->CompareBookmarks(b17, b5);
            o << QString::number(c < 0 ? -1 : c > 0 ? 1 : 0);
            t->GotoBookmark(b17);
            o << CursorText(*t);
            // the record moves in the order; its bookmark follows it
            t->Edit();
            t->FieldByName(QStringLiteral("parent"))->SetAsVariant(key(2));
            t->Post();
            t->First();
            QVERIFY(t->BookmarkValid(b17));
            t->GotoBookmark(b17);
            o << CursorText(*t);
            t->Next();
            o << CursorText(*t);
            o << t->Lookup(QStringLiteral("parent"), key(2), QStringLiteral("k")).AsString();
            QVERIFY(t->Locate(QStringLiteral("parent"), key(2)));
            o << CursorText(*t) << WalkBothWays(*t);
            t->Delete();
            o << QString::number(t->BookmarkValid(b5)) << CursorText(*t);
        }
        QCOMPARE(out[1].join(QLatin1Char('\n')), out[0].join(QLatin1Char('\n')));
        onDemand.CheckOnDemandCache();
    }

    // A long random run of every dataset operation on both tables; after each
    // one the cursors must agree. Moves, searches, bookmarks, record numbers,
    // writes, cancels, refreshes and change groups, with a cache of a few rows.
    void randomOperations_matchCached_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("order");
        QTest::addColumn<unsigned>("seed");
        QTest::addColumn<qint64>("cacheLimit");
        // a tiny cache reads again all the time; a large one keeps every row
        // and what it knows of their order across the writes
        for (const char *kind : {"sqlite", "postgres"})
            for (const char *order : {"parent_id", "name;code", ""})
                for (unsigned seed : {1u, 2u})
                    for (const qint64 limit : {kTinyCache, qint64(1) << 20})
                        QTest::newRow(qPrintable(QStringLiteral("%1 by '%2' #%3 %4")
                                                     .arg(kind, order)
                                                     .arg(seed)
                                                     .arg(limit == kTinyCache ? "tiny" : "large")))
                            << QString::fromLatin1(kind) << QString::fromLatin1(order) << seed << limit;
    }
    void randomOperations_matchCached()
    {
        QFETCH(QString, kind);
        QFETCH(QString, order);
        QFETCH(unsigned, seed);
        QFETCH(qint64, cacheLimit);
        REQUIRE_BACKEND(kind);
        auto p = makePair(kind, order, 60, seed, cacheLimit);
        std::mt19937 rng(seed * 7919u);
        auto pick = [&rng](int n) { return int(rng() % unsigned(n)); };
        TBookmark saved[2][2];
        bool group = false;
        QStringList log;
        for (int step = 0; step < 400; ++step) {
            const int op = pick(30);
            const int a = pick(90) - 10, b = pick(100);
            QString what;
            QString result[2];
            for (int side = 0; side < 2; ++side) {
                TSQLTable &t = side == 0 ? p->Cached : p->OnDemand;
                QString &r = result[side];
                auto randomValues = [&] {
                    t.FieldByName(QStringLiteral("parent_id"))->SetAsVariant(a <= 0 ? Variant() : Variant(a % 61));
                    t.FieldByName(QStringLiteral("name"))
                        ->SetAsVariant(b % 9 == 0 ? Variant() : Variant(NodeNames().at(b % NodeNames().size())));
                    t.FieldByName(QStringLiteral("code"))->SetAsVariant(b % 4 == 0 ? Variant() : Variant(b % 6));
                };
                try {
                    switch (op) {
                    case 0: what = QStringLiteral("First"); t.First(); break;
                    case 1: what = QStringLiteral("Last"); t.Last(); break;
                    case 2:
                    case 3: what = QStringLiteral("Next"); t.Next(); break;
                    case 4: what = QStringLiteral("Prior"); t.Prior(); break;
                    case 5:
                        what = QStringLiteral("MoveBy %1").arg(a % 9);
                        r = QString::number(t.MoveBy(a % 9));
                        break;
                    case 6:
                        what = QStringLiteral("Locate id %1").arg(a);
                        r = QString::number(t.Locate(QStringLiteral("id"), Variant(a)));
                        break;
                    case 7:
                    case 8: {
                        const Variant v = a <= 0 ? Variant() : Variant(a % 61);
                        what = QStringLiteral("Locate parent_id %1").arg(v.AsString());
                        r = QString::number(t.Locate(QStringLiteral("parent_id"), v));
                        break;
                    }
                    case 9: {
                        const QString name = NodeNames().at(b % NodeNames().size()).left(1 + a % 4);
                        const TLocateOptions o = b % 3 == 0   ? TLocateOptions{loPartialKey}
                                                 : b % 3 == 1 ? TLocateOptions{loCaseInsensitive, loPartialKey}
                                                              : TLocateOptions{};
                        what = QStringLiteral("Locate name %1 options %2").arg(name).arg(b % 3);
                        r = QString::number(t.Locate(QStringLiteral("name"), Variant(name), o));
                        break;
                    }
                    case 10:
                        what = QStringLiteral("Save bookmark %1").arg(b % 2);
                        saved[side][b % 2] = t.GetBookmark();
                        break;
                    case 11:
                        // the cached mode's bookmarks end at a Refresh; on demand they hold the key
                        what = QStringLiteral("Goto bookmark %1").arg(b % 2);
                        if (p->Cached.BookmarkValid(saved[0][b % 2])) {
                            r = QString::number(t.BookmarkValid(saved[side][b % 2]));
                            t.GotoBookmark(saved[side][b % 2]);
                        }
                        break;
                    case 12:
                        what = QStringLiteral("Compare bookmarks");
                        if (p->Cached.BookmarkValid(saved[0][0]) && p->Cached.BookmarkValid(saved[0][1])) {
                            const int c = t.CompareBookmarks(saved[side][0], saved[side][1]);
                            r = QString::number(c < 0 ? -1 : c > 0 ? 1 : 0);
                        }
                        break;
                    case 13:
                        what = QStringLiteral("RecNo, RecordCount");
                        r = QStringLiteral("%1/%2").arg(t.RecNo()).arg(t.RecordCount());
                        break;
                    case 14:
                        what = QStringLiteral("SetRecNo %1").arg(a);
                        t.SetRecNo(a);
                        break;
                    case 15:
                    case 16:
                        what = QStringLiteral("Append %1 %2").arg(a).arg(b);
                        t.Append();
                        randomValues();
                        t.Post();
                        break;
                    case 17:
                    case 18:
                        what = QStringLiteral("Edit %1 %2").arg(a).arg(b);
                        t.Edit();
                        if (b % 2)
                            t.FieldByName(QStringLiteral("name"))->SetAsString(QStringLiteral("e%1").arg(b));
                        else
                            randomValues();
                        t.Post();
                        break;
                    case 19:
                        what = QStringLiteral("Edit, Cancel");
                        t.Edit();
                        randomValues();
                        t.Cancel();
                        break;
                    case 20:
                        what = QStringLiteral("Insert, Cancel");
                        t.Insert();
                        randomValues();
                        t.Cancel();
                        break;
                    case 21:
                    case 22:
                        what = QStringLiteral("Delete");
                        if (!t.IsEmpty())
                            t.Delete();
                        break;
                    case 23: what = QStringLiteral("Refresh"); t.Refresh(); break;
                    case 24:
                        what = QStringLiteral("MaxValue");
                        r = t.MaxValue(t.FieldByName(QStringLiteral("id"))).AsString() + QLatin1Char('/')
                            + t.MaxValue(t.FieldByName(QStringLiteral("code"))).AsString();
                        break;
                    case 25:
                        what = QStringLiteral("Lookup parent_id %1").arg(a);
                        r = t.Lookup(QStringLiteral("parent_id"), Variant(a), QStringLiteral("id")).AsString();
                        break;
                    case 26:
                    case 27:
                        what = group ? QStringLiteral("(group open)") : QStringLiteral("BeginChangeGroup");
                        if (!group)
                            t.BeginChangeGroup();
                        break;
                    case 28:
                        what = group ? QStringLiteral("CommitChangeGroup") : QStringLiteral("(no group)");
                        if (group)
                            t.CommitChangeGroup();
                        break;
                    case 29:
                        what = group ? QStringLiteral("RollbackChangeGroup") : QStringLiteral("(no group)");
                        if (group)
                            t.RollbackChangeGroup();
                        break;
                    }
                } catch (const std::exception &e) {
                    r += QStringLiteral(" raised");
                    if (t.State() == dsEdit || t.State() == dsInsert)
                        t.Cancel();
                }
                r += QLatin1Char(' ') + CursorText(t);
            }
            if (op == 26 || op == 27)
                group = true;
            if (op == 28 || op == 29)
                group = false;
            log.append(QStringLiteral("%1: %2 -> %3").arg(step).arg(what, result[0]));
            if (result[0] != result[1])
                QFAIL(qPrintable(QStringLiteral("after %1\ncached:    %2\non demand: %3\nsteps:\n%4")
                                     .arg(what, result[0], result[1], log.mid(std::max<qsizetype>(0, log.size() - 12)).join(QLatin1Char('\n')))));
            p->OnDemand.CheckOnDemandCache();
        }
        if (group) {
            p->Cached.CommitChangeGroup();
            p->OnDemand.CommitChangeGroup();
        }
        QCOMPARE(WalkBothWays(p->OnDemand), WalkBothWays(p->Cached));
    }
};

QTEST_GUILESS_MAIN(TstSqlOnDemand)
#include "tst_sql_ondemand.moc"
