// The data-aware tree over an on-demand table against the same tree over a
// cached copy: opening, expanding, collapsing, going to a deep record,
// following the selection, inserting, moving, renaming, copying and deleting
// give the same tree, the same records and the same current record; smart
// loading reads only the rows it shows, and full loading streams.
#include "dbtree/tdbtreenodes.h"
#include "dbtree/tdbtreeview.h"
#include "dbtree_l/tdblookuptreeview.h"
#include "ondemandfixture.h"
#include "privatepg.h"
#include "platform/db/tdatasource.h"
#include "platform/db/tmemdataset.h"
#include "platform/widgets/tform.h"
#include "treebuild.h"

#include <QApplication>
#include <QSqlQuery>
#include <map>
#include <numeric>

using namespace qmv;
using namespace qmv::test;

namespace {

const TDBTreeViewOptions kSmart{trCanDBNavigate, trSmartRecordLoad, trCheckHasChildren, trDBCanDelete};
const TDBTreeViewOptions kFull{trCanDBNavigate, trCheckHasChildren, trDBCanDelete};

constexpr int kDepth = 14; // a chain 1 <- 2 <- ... <- 14 below the first root

// ID, PARENT (indexed), NAME, CODE: three roots; the chain under root 1;
// then Count rows more under random earlier ones. Names are unique ("n<id>").
// Scattered: the keys of those later rows are shuffled, so that a parent's
// key says nothing of where its children stand in the parent order.
void CreateTree(TSQLConnection *c, const QString &table, int count, bool scattered = false)
{
    const QString q = c->QuoteName(table, true);
    c->ExecSQL(
        QStringLiteral("CREATE TABLE %1 (ID INTEGER PRIMARY KEY, PARENT INTEGER, NAME VARCHAR(40), CODE INTEGER)")
            .arg(q));
    c->ExecSQL(QStringLiteral("CREATE INDEX %1 ON %2 (PARENT)").arg(c->QuoteName(table + QStringLiteral("_p"), false), q));
    std::mt19937 rng(5);
    std::vector<int> keyOf(size_t(count) + 1);
    std::iota(keyOf.begin(), keyOf.end(), 0);
    if (scattered && count > kDepth + 3)
        std::shuffle(keyOf.begin() + kDepth + 3, keyOf.end(), std::mt19937(11));
    c->StartTransaction();
    for (int row = 1; row <= count; ++row) {
        const int id = keyOf[size_t(row)];
        Variant parent;
        if (row <= kDepth)
            parent = row == 1 ? Variant() : Variant(row - 1);
        else if (row > kDepth + 2)
            parent = Variant(keyOf[size_t(1 + rng() % unsigned(row - 1))]);
        c->ExecSQL(QStringLiteral("INSERT INTO %1 (ID, PARENT, NAME, CODE) VALUES (:i, :p, :n, :c)").arg(q),
                   {{QStringLiteral("i"), Variant(id)},
                    {QStringLiteral("p"), parent},
                    {QStringLiteral("n"), Variant(QStringLiteral("n%1").arg(id))},
                    {QStringLiteral("c"), Variant(id * 10)}});
    }
    c->Commit();
}

// One side: a connection, the table, a view bound to it.
struct TSide
{
    std::unique_ptr<TSQLConnection> Connection;
    TSQLTable Table;
    TDataSource Source;
    TDBTreeView View;

    TSide(std::unique_ptr<TSQLConnection> c, const QString &table, bool onDemand, TDBTreeViewOptions options,
          qint64 cacheLimit)
        : Connection(std::move(c))
    {
        Table.SetConnection(Connection.get());
        Table.SetTableName(table);
        // the view reads children in parent order; the key breaks ties alike
        Table.SetIndexFieldNames(onDemand ? QStringLiteral("PARENT") : QStringLiteral("PARENT;ID"));
        Table.SetOnDemand(onDemand);
        Table.SetCacheLimitBytes(cacheLimit);
        Table.Open();
        Source.SetDataSet(&Table);
        View.resize(300, 400);
        View.SetOptions(options);
        View.SetKeyFieldName(QStringLiteral("ID"));
        View.SetParentFieldName(QStringLiteral("PARENT"));
        View.SetListFieldName(QStringLiteral("NAME"));
        View.SetDataSource(&Source);
    }
    ~TSide() { Table.Close(); }

    TTreeNode *Item(int key) { return View.DBTreeNodes()->GetTreeNode(Variant(key)); }
    // The rows by a query of their own, in key order.
    QString Rows()
    {
        QSqlQuery q(Connection->Database());
        q.exec(QStringLiteral("SELECT ID, PARENT, NAME FROM %1 ORDER BY ID").arg(Connection->QuoteName(Table.TableName(), true)));
        QStringList out;
        while (q.next())
            out << QStringLiteral("%1,%2,%3").arg(q.value(0).toString(), q.value(1).toString(), q.value(2).toString());
        return out.join(QLatin1Char(';'));
    }
    // The tree, the items that offer to expand, the current record, and what
    // a check of the view finds.
    QString State()
    {
        const QString current = Table.IsEmpty() ? QStringLiteral("-") : Table.FieldByName(QStringLiteral("ID"))->AsString();
        TTreeNode *sel = View.Selected();
        QStringList buttons;
        for (TTreeNode *n = View.Items()->GetFirstNode(); n; n = n->GetNext())
            if (n->HasChildren())
                buttons << n->Text();
        return QStringLiteral("%1\nbuttons %2\ncurrent %3 selected %4 %5")
            .arg(DumpTree(&View), buttons.join(QLatin1Char(',')), current, sel ? sel->Text() : QStringLiteral("-"),
                 View.CheckInvariants());
    }
};

void Settle()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// Runs a step on the cached side (0) and the on-demand side (1): empty when
// both then hold the same tree, rows and cursor (or raised the same error),
// else both states side by side.
QString Disagreement(TSide *const (&Sides)[2], const char *Name, const std::function<void(TSide &, int)> &Run)
{
    QString state[2];
    for (int i = 0; i < 2; ++i) {
        try {
            Run(*Sides[i], i);
            state[i] = Sides[i]->State() + QLatin1Char('\n') + Sides[i]->Rows();
        } catch (const std::exception &e) {
            state[i] = QStringLiteral("raised %1").arg(QString::fromUtf8(e.what()));
        }
    }
    if (state[0] == state[1])
        return {};
    return QStringLiteral("after %1:\ncached    %2\non demand %3").arg(QLatin1String(Name), state[0], state[1]);
}

} // namespace

class TstSqlOnDemandTree : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir FDir;
    int FCounter = 0;
    QList<std::pair<QString, QString>> FCreated;

    std::unique_ptr<TSQLConnection> connect(const QString &kind, int side)
    {
        return ConnectBackend(kind, FDir.filePath(QStringLiteral("tree%1.sqlite").arg(side)));
    }

    // The same rows twice: side 0 cached, side 1 on demand.
    std::pair<std::unique_ptr<TSide>, std::unique_ptr<TSide>> makeSides(const QString &kind, int count,
                                                                        TDBTreeViewOptions options,
                                                                        qint64 cacheLimit = 4000,
                                                                        bool scattered = false)
    {
        const QString t = QStringLiteral("todt%1_%2").arg(QCoreApplication::applicationPid()).arg(++FCounter);
        std::unique_ptr<TSide> sides[2];
        for (int side = 0; side < 2; ++side) {
            auto c = connect(kind, side);
            const QString name = t + (side ? QStringLiteral("_d") : QStringLiteral("_c"));
            FCreated.append({kind, name});
            CreateTree(c.get(), name, count, scattered);
            sides[side] = std::make_unique<TSide>(std::move(c), name, side == 1, options, cacheLimit);
        }
        return {std::move(sides[0]), std::move(sides[1])};
    }

    static void addBackends() { AddBackendRows(); }

private slots:
    void initTestCase() { QVERIFY(FDir.isValid()); }

    void cleanupTestCase()
    {
        DropCreatedTables(FCreated, [this](const QString &kind, int side) { return connect(kind, side); });
    }

    // Every step on both views; after each the trees, the records and the
    // current records agree.
    void smartLoading_matchesCached_data() { addBackends(); }
    void smartLoading_matchesCached()
    {
        QFETCH(QString, kind);
        if (kind == QLatin1String("postgres"))
            QMV_REQUIRE_PG();
        auto [cached, onDemand] = makeSides(kind, 120, kSmart);
        TSide *sides[2] = {cached.get(), onDemand.get()};
        struct TStep
        {
            const char *name;
            std::function<void(TSide &)> run;
        };
        const QList<TStep> steps = {
            {"open", [](TSide &) {}},
            {"expand 1", [](TSide &s) { s.Item(1)->Expand(false); }},
            {"expand 2", [](TSide &s) { s.Item(2)->Expand(false); }},
            {"collapse 1", [](TSide &s) { s.Item(1)->Collapse(false); }},
            {"goto deep", [](TSide &s) { s.View.GotoKeyFieldValue(Variant(kDepth)); }},
            {"select 5", [](TSide &s) { s.View.SetSelected(s.Item(5)); }},
            {"goto other", [](TSide &s) { s.View.GotoKeyFieldValue(Variant(97)); }},
            {"insert under 3",
             [](TSide &s) {
                 s.View.Items()->AddChild(s.Item(3), QStringLiteral("New"));
                 Settle();
             }},
            {"move 7 under 15",
             [](TSide &s) {
                 s.View.GotoKeyFieldValue(Variant(15));
                 s.Item(7)->MoveTo(s.Item(15), naAddChild);
                 Settle();
             }},
            {"rename 4",
             [](TSide &s) {
                 s.Item(4)->SetText(QStringLiteral("Renamed"));
                 Settle();
             }},
            {"copy 5 under 16",
             [](TSide &s) {
                 s.View.GotoKeyFieldValue(Variant(16));
                 s.View.MoveTreeNodeStructure(s.Item(5), s.Item(16), true);
                 Settle();
             }},
            {"delete 6",
             [](TSide &s) {
                 s.Item(6)->Delete();
                 Settle();
             }},
            {"refresh",
             [](TSide &s) {
                 s.Table.Refresh();
                 Settle();
             }},
        };
        for (const TStep &step : steps) {
            const QString differs = Disagreement(sides, step.name, [&step](TSide &s, int) { step.run(s); });
            QVERIFY2(differs.isEmpty(), qPrintable(differs));
            onDemand->Table.CheckOnDemandCache();
        }
    }

    // Opening, expanding a node and going twelve levels down read the rows
    // shown and a few around them, not the table.
    void smartLoading_readsOnlyWhatItShows_data() { addBackends(); }
    void smartLoading_readsOnlyWhatItShows()
    {
        QFETCH(QString, kind);
        if (kind == QLatin1String("postgres"))
            QMV_REQUIRE_PG();
        auto [cached, onDemand] = makeSides(kind, 3000, kSmart, qint64(1) << 20);
        TSQLTable &t = onDemand->Table;
        QCOMPARE(DumpTree(&onDemand->View), DumpTree(&cached->View));
        const qint64 opened = t.OnDemandStats().RowsFetched;
        onDemand->Item(1)->Expand(false);
        cached->Item(1)->Expand(false);
        onDemand->View.GotoKeyFieldValue(Variant(kDepth));
        cached->View.GotoKeyFieldValue(Variant(kDepth));
        QCOMPARE(DumpTree(&onDemand->View), DumpTree(&cached->View));
        const qint64 shown = onDemand->View.Items()->Count();
        const qint64 read = t.OnDemandStats().RowsFetched;
        // each run reads a little past its group: a few hundred at most
        QVERIFY2(opened < 300 && read < 40 * shown && read < 1000,
                 qPrintable(QStringLiteral("opened %1, read %2 for %3 items").arg(opened).arg(read).arg(shown)));
        QVERIFY(t.Warnings().isEmpty()); // PARENT has an index
    }

    // A view that has loaded many runs and paths, refreshed after another
    // client inserted, moved, renamed and deleted rows, and after a post of
    // its own: both views show the same items, texts and order. The refresh
    // reads the loaded runs and records a chunk at a time (the whole group
    // and the row after it); with a tiny cache (runs of three rows, read
    // ahead and dropped again) it still gives the same tree.
    void refresh_manyLoaded_matchesCached_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<qint64>("cacheLimit");
        QTest::addColumn<bool>("probe");
        for (const char *kind : {"sqlite", "postgres"}) {
            QTest::addRow("%s roomy cache", kind) << QString::fromLatin1(kind) << (qint64(1) << 22) << false;
            QTest::addRow("%s roomy cache, has-children probe", kind)
                << QString::fromLatin1(kind) << (qint64(1) << 22) << true;
            QTest::addRow("%s tiny cache, has-children probe", kind)
                << QString::fromLatin1(kind) << qint64(4000) << true;
        }
    }
    void refresh_manyLoaded_matchesCached()
    {
        QFETCH(QString, kind);
        QFETCH(qint64, cacheLimit);
        QFETCH(bool, probe);
        if (kind == QLatin1String("postgres"))
            QMV_REQUIRE_PG();
        TDBTreeViewOptions options = kSmart;
        if (!probe)
            options.Exclude(trCheckHasChildren);
        auto [cached, onDemand] = makeSides(kind, 600, options, cacheLimit, true);
        TSide *sides[2] = {cached.get(), onDemand.get()};
        for (TSide *s : sides) {
            // six levels expanded, then paths to records deeper down
            std::vector<TTreeNode *> level;
            for (TTreeNode *n = s->View.Items()->GetFirstNode(); n; n = n->GetNextSibling())
                level.push_back(n);
            for (int depth = 0; depth < 6; ++depth) {
                std::vector<TTreeNode *> next;
                for (TTreeNode *n : level) {
                    n->Expand(false);
                    for (TTreeNode *c = n->GetFirstChild(); c; c = c->GetNextSibling())
                        next.push_back(c);
                }
                level.swap(next);
            }
            for (int key : {kDepth, 333, 477, 599, 120})
                s->View.GotoKeyFieldValue(Variant(key));
        }
        QCOMPARE(onDemand->State(), cached->State());
        QVERIFY2(onDemand->View.Items()->Count() > 300, qPrintable(QString::number(onDemand->View.Items()->Count())));

        struct TStep
        {
            const char *name;
            std::function<void(TSide &, int)> run;
        };
        const QList<TStep> steps = {
            {"refresh of what it read", [](TSide &s, int) { s.Table.Refresh(); }},
            {"refresh after another client's writes",
             [this, kind](TSide &s, int side) {
                 auto other = connect(kind, side);
                 const QString q = other->QuoteName(s.Table.TableName(), true);
                 const auto exec = [&](const QString &sql) { other->ExecSQL(sql.arg(q)); };
                 exec(QStringLiteral("INSERT INTO %1 (ID, PARENT, NAME, CODE) VALUES (1001, 1, 'new under 1', 0)"));
                 exec(QStringLiteral("INSERT INTO %1 (ID, PARENT, NAME, CODE) VALUES (1002, 598, 'new deep', 0)"));
                 exec(QStringLiteral("INSERT INTO %1 (ID, PARENT, NAME, CODE) VALUES (1003, NULL, 'new top', 0)"));
                 exec(QStringLiteral("UPDATE %1 SET PARENT = 2 WHERE ID = 5"));
                 exec(QStringLiteral("UPDATE %1 SET PARENT = 590 WHERE ID = 7"));
                 exec(QStringLiteral("UPDATE %1 SET PARENT = NULL WHERE ID = 30"));
                 exec(QStringLiteral("UPDATE %1 SET NAME = 'renamed elsewhere' WHERE ID = 16"));
                 exec(QStringLiteral("DELETE FROM %1 WHERE ID IN (65, 333, 40)"));
                 s.Table.Refresh();
             }},
            {"post of its own",
             [](TSide &s, int) {
                 s.Table.Locate(QStringLiteral("ID"), Variant(477));
                 s.Table.Edit();
                 s.Table.FieldByName(QStringLiteral("NAME"))->SetAsString(QStringLiteral("posted"));
                 s.Table.FieldByName(QStringLiteral("PARENT"))->SetAsInteger(3);
                 s.Table.Post();
             }},
        };
        for (const TStep &step : steps) {
            const QString differs = Disagreement(sides, step.name, [&step](TSide &s, int side) {
                step.run(s, side);
                Settle();
            });
            QVERIFY2(differs.isEmpty(), qPrintable(differs));
            onDemand->Table.CheckOnDemandCache();
        }
    }

    // A lookup over an on-demand list shows each stored key as its path
    // (every ancestor found by key) as it does over a cached list, and
    // leaves the list's cursor where it was.
    void lookup_pathTextsMatchCached_data() { addBackends(); }
    void lookup_pathTextsMatchCached()
    {
        QFETCH(QString, kind);
        if (kind == QLatin1String("postgres"))
            QMV_REQUIRE_PG();
        auto [cached, onDemand] = makeSides(kind, 200, kSmart);
        TMemDataSet items;
        items.FieldDefs().Add(QStringLiteral("ID"), ftInteger);
        items.FieldDefs().Add(QStringLiteral("NODE"), ftInteger);
        items.CreateDataSet();
        const QList<int> keys = {kDepth, 97, 1, 150, 9999};
        for (int i = 0; i < keys.size(); ++i)
            items.AppendRecord({Variant(i + 1), Variant(keys.at(i))});
        TDataSource itemSource;
        itemSource.SetDataSet(&items);
        QStringList texts[2];
        int side = 0;
        for (TSide *s : {cached.get(), onDemand.get()}) {
            TForm form(nullptr);
            auto *lookup = new TDBLookUpTreeView(&form, &form);
            lookup->SetKeyField(QStringLiteral("ID"));
            lookup->SetListField(QStringLiteral("NAME"));
            lookup->SetParentField(QStringLiteral("PARENT"));
            lookup->SetTextStyle(tvtsFull);
            TDataSource list;
            list.SetDataSet(&s->Table);
            lookup->SetListSource(&list);
            lookup->SetDataSource(&itemSource);
            lookup->SetDataField(QStringLiteral("NODE"));
            s->Table.Locate(QStringLiteral("ID"), Variant(33));
            for (items.First(); !items.Eof(); items.Next())
                texts[side] << lookup->Text();
            texts[side] << s->Table.FieldByName(QStringLiteral("ID"))->AsString();
            ++side;
        }
        QCOMPARE(texts[1], texts[0]);
        QVERIFY2(texts[0].first().count(QLatin1Char('.')) == kDepth - 1, qPrintable(texts[0].first()));
    }

    // The server stops under a smart-loading view: the items shown stay, an
    // expansion that needs rows raises, and once the server is back a
    // Refresh of the table brings the view back with every child of the
    // node it failed on, able to expand and go deep again. (A server of the
    // test's own.)
    void serverRestart_viewKeepsWhatItShows()
    {
        QMV_REQUIRE_PG();
        TPrivatePgServer server;
        if (!server.Start())
            QSKIP(qPrintable(QStringLiteral("cannot run a private PostgreSQL server: ") + server.Error()));
        auto c = std::make_unique<TSQLConnection>();
        c->SetDriverName(QStringLiteral("QPSQL"));
        c->SetHostName(server.Host());
        c->SetPort(server.Port());
        c->SetUserName(server.User());
        c->SetDatabaseName(QStringLiteral("postgres"));
        c->Open();
        CreateTree(c.get(), QStringLiteral("tree"), 120);
        TSide s(std::move(c), QStringLiteral("tree"), true, kSmart, 4000);
        s.Item(1)->Expand(false);
        QVERIFY2(server.Stop(), qPrintable(server.Error()));
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, s.Item(2)->Expand(false));
        // every item shown stays (the rows of 2's children the cache held
        // may have joined them before the read that failed)
        const QString after = DumpTree(&s.View);
        for (const QString &name : {QStringLiteral("n1("), QStringLiteral("n2"), QStringLiteral("n65"), QStringLiteral("n16")})
            QVERIFY2(after.contains(name), qPrintable(after));
        QCOMPARE(s.View.CheckInvariants(), QString());

        QVERIFY2(server.StartAgain(), qPrintable(server.Error()));
        s.Table.Refresh();
        Settle();
        s.Item(2)->Expand(false);
        int children = 0;
        for (TTreeNode *n = s.Item(2)->GetFirstChild(); n; n = n->GetNextSibling())
            ++children;
        QCOMPARE(children, s.Connection->ExecSQL(QStringLiteral("UPDATE tree SET CODE = CODE WHERE PARENT = 2")));
        s.View.GotoKeyFieldValue(Variant(kDepth));
        QCOMPARE(s.View.Selected()->Text(), QStringLiteral("n%1").arg(kDepth));
        QCOMPARE(s.View.CheckInvariants(), QString());
    }

    // Full loading walks every record once; the cache stays within its bound
    // while the tree gets every item.
    void fullLoading_streams_data() { addBackends(); }
    void fullLoading_streams()
    {
        QFETCH(QString, kind);
        if (kind == QLatin1String("postgres"))
            QMV_REQUIRE_PG();
        constexpr qint64 limit = 16 * 1024;
        auto [cached, onDemand] = makeSides(kind, 2000, kFull, limit);
        QCOMPARE(onDemand->View.Items()->Count(), 2000);
        QCOMPARE(DumpTree(&onDemand->View), DumpTree(&cached->View));
        const TSQLTable::TOnDemandStats s = onDemand->Table.OnDemandStats();
        QVERIFY2(s.CachedBytes <= limit, qPrintable(QString::number(s.CachedBytes)));
        QVERIFY2(s.RowsFetched < 3 * 2000, qPrintable(QString::number(s.RowsFetched)));
        onDemand->Table.CheckOnDemandCache();
    }
};

QTEST_MAIN(TstSqlOnDemandTree)
#include "tst_sql_ondemand_tree.moc"
