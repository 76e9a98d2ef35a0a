// The data-aware tree: its key registry, binding and loading, and expansion in
// smart loading, over an in-memory dataset and (when built) SQLite and
// PostgreSQL.
#include "dbtree/dbtr_bde.h"
#include "dbtree/tdbtreenodes.h"
#include "dbtree/tdbtreeview.h"
#include "dbtreefixture.h"
#include "platform/db/tdatasource.h"
#include "platform/db/tmemdataset.h"
#include "platform/sql/tsqlconnection.h"
#include "platform/sql/tsqltable.h"
#include "platform/widgets/messagedlg.h"

#include "fixtures.h"
#include "tests/db/keypairs.h"

#include <QAbstractItemModelTester>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <map>

using namespace qmv;
using namespace qmv::test;

namespace {

const TDBTreeViewOptions kFull{trCanDBNavigate, trCheckHasChildren};
const TDBTreeViewOptions kSmart{trCanDBNavigate, trSmartRecordLoad, trCheckHasChildren};

// A view over a memory dataset built from rows, bound and loaded.
struct Scene
{
    TMemDataSet ds;
    TDataSource source;
    TDBTreeView view;
    explicit Scene(const QString &rows, TDBTreeViewOptions options = kFull)
    {
        FillMemDataSet(ds, ParseTreeListing(rows));
        // Smart loading reads the children of a parent as one run.
        if (options.Contains(trSmartRecordLoad))
            ds.SetIndexFieldNames("PARENT");
        source.SetDataSet(&ds);
        view.resize(300, 400);
        BindView(view, source, options);
    }
    TTreeNode *Item(int key) { return view.DBTreeNodes()->GetTreeNode(Variant(key)); }
};

QString Keys(const TDBTreeNodes &nodes)
{
    QStringList keys;
    for (int i = 0; i < nodes.Count(); ++i)
        keys << VarToStr(nodes.GetDBNodeFromIndex(i)->KeyFieldValue());
    return keys.join(' ');
}

// The rows of a listing in one of the backends: "memory", "sqlite" or
// "postgres", read in parent order when byParent.
struct Backend
{
    std::unique_ptr<TMemDataSet> mem;
    std::unique_ptr<TSQLConnection> db;
    std::unique_ptr<TSQLTable> table;
    QString tableName;
    TDataSet *ds = nullptr;

    // uniqueKey false: the SQL tables have no primary key, so that records
    // may share a key.
    Backend(const QString &kind, const QString &rows, bool byParent, const QString &dir, bool uniqueKey = true)
    {
        if (kind == "memory") {
            mem = std::make_unique<TMemDataSet>();
            FillMemDataSet(*mem, ParseTreeListing(rows));
            if (byParent)
                mem->SetIndexFieldNames("PARENT");
            ds = mem.get();
            return;
        }
        static int counter = 0;
        db = std::make_unique<TSQLConnection>();
        if (kind == "sqlite") {
            db->SetDatabaseName(dir + "/tst_dbtree.sqlite");
        } else {
            db->SetDriverName("QPSQL");
            db->SetHostName(qEnvironmentVariable("QMV_PG_HOST"));
            db->SetPort(qEnvironmentVariableIntValue("QMV_PG_PORT"));
            db->SetUserName(qEnvironmentVariable("QMV_PG_USER"));
            db->SetDatabaseName(qEnvironmentVariable("QMV_PG_DATABASE"));
        }
        db->Open();
        tableName = QStringLiteral("dbtree%1_%2").arg(QCoreApplication::applicationPid()).arg(++counter);
        db->ExecSQL(QStringLiteral("CREATE TABLE %1 (ID INTEGER%2, PARENT INTEGER, NAME VARCHAR(40), CODE INTEGER)")
                        .arg(tableName, uniqueKey ? QStringLiteral(" PRIMARY KEY") : QString()));
        for (const TTreeRow &r : ParseTreeListing(rows))
            db->ExecSQL(QStringLiteral("INSERT INTO %1 (ID, PARENT, NAME, CODE) VALUES (:id, :parent, :name, :code)")
                            .arg(tableName),
                        {{"id", r.Id},
                         {"parent", r.ParentId.IsNull() ? Variant() : Variant(r.ParentId.AsInteger())},
                         {"name", Variant(r.Name)},
                         {"code", Variant(r.Id.AsInteger() * 10)}});
        table = std::make_unique<TSQLTable>();
        table->SetConnection(db.get());
        table->SetTableName(tableName);
        if (byParent)
            table->SetIndexFieldNames("PARENT");
        table->Open();
        ds = table.get();
    }
    ~Backend()
    {
        if (table) {
            table->Close();
            Guarded([&] { db->ExecSQL(QStringLiteral("DROP TABLE %1").arg(tableName)); });
        }
    }
};

QStringList BackendKinds()
{
    QStringList kinds{"memory"};
    kinds << "sqlite"
          << "postgres";
    return kinds;
}

// One row per backend, named kind_name.
QTestData &BackendRow(const QString &kind, const char *name)
{
    return QTest::newRow(qPrintable(kind + "_" + name)) << kind;
}

// Expands every item that shows a button until none is left unexpanded.
void ExpandAll(TDBTreeView &view)
{
    for (bool again = true; again;) {
        again = false;
        for (int i = 0; i < view.Items()->Count(); ++i) {
            TTreeNode *n = view.Items()->Item(i);
            if (n->HasChildren() && !n->Expanded()) {
                n->Expand(false);
                again = true;
            }
        }
    }
}

} // namespace

class TestDBTree : public QObject
{
    Q_OBJECT

private slots:
    void comparisons_data();
    void comparisons();
    void registryLookup_followsKeyComparisons_data();
    void registryLookup_followsKeyComparisons();
    void findNearest_data();
    void findNearest();
    void registryRandomOrder();
    void registryEqualKeysAndRekeying();
    void packedValue_keepsValueAndKind_data();
    void packedValue_keepsValueAndKind();
    void registryKeysAroundPackingLimit_stayOrdered();
    void listText_notInheritedByReusedEntry();
    void itemLookupWithoutAndWithNodeData();
    void defaults();
    void fullLoad_data();
    void fullLoad();
    void displayText();
    void bindingErrors();
    void unboundWithoutListField_showedNothingSilently_data();
    void unboundWithoutListField_showedNothingSilently();
    void rootValueConversion();
    void smartLoadExpandCollapse();
    void smartExpandingHandler_wasNeverAsked_data();
    void smartExpandingHandler_wasNeverAsked();
    void fullLoadRefusedExpansion();
    void rootValue_couldNotBeCleared_data();
    void rootValue_couldNotBeCleared();
    void smartLoadQuestionYes_leftTreeEmpty_data();
    void smartLoadQuestionYes_leftTreeEmpty();
    void reloadAfterChangesElsewhere_data();
    void reloadAfterChangesElsewhere();
    void secondViewLoad_readEveryRecordAgainInFirst();
    void reloadAlone_ownParentStaysUnderOldParent_data();
    void reloadAlone_ownParentStaysUnderOldParent();
    void smartLoad_topLevelChildNotHungUnderParentLoadedLater_data();
    void smartLoad_topLevelChildNotHungUnderParentLoadedLater();
    void longChainAndCycles();
    void fullLoadPlainPlacementAsWithHandler_data();
    void fullLoadPlainPlacementAsWithHandler();
    void refusedSave_droppedSilently_data();
    void refusedSave_droppedSilently();
    void duplicateKeys_itemAndRecordDisagreed_data();
    void duplicateKeys_itemAndRecordDisagreed();
    void duplicateKeys_integerBesideText();
    void backends_data();
    void backends();
    void errorsLeaveTheViewSound_data();
    void errorsLeaveTheViewSound();

private:
    QTemporaryDir FDir;
};

void TestDBTree::comparisons_data()
{
    QTest::addColumn<Variant>("a");
    QTest::addColumn<Variant>("b");
    QTest::addColumn<bool>("equal");
    QTest::addColumn<bool>("greaterOrEqual");
    QTest::addColumn<bool>("greater");
    QTest::newRow("nullEqualsNull") << Variant() << Variant() << true << true << false;
    QTest::newRow("nullBelowNumber") << Variant() << Variant(1) << false << false << false;
    QTest::newRow("numberAboveNull") << Variant(1) << Variant() << false << true << true;
    QTest::newRow("integerAgainstDouble") << Variant(2) << Variant(2.0) << true << true << false;
    QTest::newRow("numericText") << Variant("7") << Variant(5) << false << true << true;
    QTest::newRow("incomparableText") << Variant("oak") << Variant(5) << false << false << false;
    QTest::newRow("textsCaseSensitive") << Variant("a") << Variant("A") << false << true << true;
}

void TestDBTree::comparisons()
{
    QFETCH(Variant, a);
    QFETCH(Variant, b);
    QFETCH(bool, equal);
    QFETCH(bool, greaterOrEqual);
    QFETCH(bool, greater);
    QCOMPARE(VarValuesEqual(a, b), equal);
    QCOMPARE(VarValuesGreaterOrEqual(a, b), greaterOrEqual);
    QCOMPARE(VarValuesGreater(a, b), greater);
}

void TestDBTree::registryLookup_followsKeyComparisons_data()
{
    keypairs::AddKeyPairColumns();
    keypairs::AddKeyPairRows();
}

// The registry finds a key exactly when the key comparison calls it equal,
// both by its hash (one distinct key) and by its binary search (equal keys
// turn the hash off), each way round. The printed tree runs the same table.
void TestDBTree::registryLookup_followsKeyComparisons()
{
    QFETCH(Variant, a);
    QFETCH(Variant, b);
    QFETCH(int, order);
    if (a.IsNull() || b.IsNull()) {
        TDBTreeNodes nodes(nullptr);
        TDBTreeNode::Create(&nodes, a.IsNull() ? b : a);
        QVERIFY(!nodes.GetDBTreeNode(Variant())); // no record hangs under Null
        return;
    }
    for (const bool searched : {false, true})
        for (const bool swapped : {false, true}) {
            const Variant &held = swapped ? b : a;
            const Variant &sought = swapped ? a : b;
            TDBTreeNodes nodes(nullptr);
            TDBTreeNode *entry = TDBTreeNode::Create(&nodes, held);
            if (searched)
                TDBTreeNode::Create(&nodes, held);
            TDBTreeNode *found = nodes.GetDBTreeNode(sought);
            QVERIFY2((found != nullptr) == (order == 0),
                     qPrintable(QStringLiteral("searched %1 swapped %2").arg(searched).arg(swapped)));
            if (!searched && found)
                QCOMPARE(found, entry);
        }
}

void TestDBTree::findNearest_data()
{
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<Variant>("probe");
    QTest::addColumn<bool>("found");
    QTest::addColumn<int>("index");
    QTest::newRow("emptyRegistry") << QList<int>{} << Variant(3) << false << -1;
    QTest::newRow("nullNeverFound") << QList<int>{1, 2} << Variant() << false << -1;
    QTest::newRow("belowFirst") << QList<int>{10, 20, 30} << Variant(5) << false << -1;
    QTest::newRow("aboveLast") << QList<int>{10, 20, 30} << Variant(35) << false << 3;
    QTest::newRow("betweenTwo") << QList<int>{10, 20} << Variant(15) << false << 1;
    QTest::newRow("firstOfTwo") << QList<int>{10, 20} << Variant(10) << true << 0;
    QTest::newRow("secondOfTwo") << QList<int>{10, 20} << Variant(20) << true << 1;
    QTest::newRow("gapInMany") << QList<int>{1, 3, 5, 7, 9, 11, 13} << Variant(8) << false << 4;
    // Every comparison fails: the search ends at the front and finds nothing.
    QTest::newRow("incomparableProbe") << QList<int>{1, 3, 5} << Variant("x") << false << 0;
}

void TestDBTree::findNearest()
{
    QFETCH(QList<int>, keys);
    QFETCH(Variant, probe);
    TDBTreeView view;
    TDBTreeNodes &nodes = *view.DBTreeNodes();
    // Arrival order reversed, so that placing them is real work.
    for (auto it = keys.rbegin(); it != keys.rend(); ++it)
        TDBTreeNode::Create(&nodes, Variant(*it));
    int index = 99;
    QTEST(nodes.FindNearest(probe, index), "found");
    QTEST(index, "index");
    QCOMPARE(nodes.CheckInvariants(), QString());
}

// Keys arriving in random order: the registry's order, positions, searches and
// removals match a plain sorted reference at every step.
void TestDBTree::registryRandomOrder()
{
    TDBTreeView view;
    WatchModel(&view);
    TDBTreeNodes &nodes = *view.DBTreeNodes();
    QRandomGenerator rng(7);
    std::map<int, TDBTreeNode *> reference;
    for (int step = 0; step < 3000; ++step) {
        const int key = int(rng.bounded(5000));
        const int what = int(rng.bounded(10));
        if (what < 6 && !reference.count(key)) {
            reference[key] = TDBTreeNode::Create(&nodes, Variant(key));
        } else if (what < 8 && !reference.empty()) {
            auto it = reference.lower_bound(key);
            if (it == reference.end())
                it = reference.begin();
            nodes.Delete(it->second);
            reference.erase(it);
        } else {
            int index = -2;
            const bool found = nodes.FindNearest(Variant(key), index);
            auto lb = reference.lower_bound(key);
            const int expected = int(std::distance(reference.begin(), lb));
            QCOMPARE(found, lb != reference.end() && lb->first == key);
            if (reference.empty())
                QCOMPARE(index, -1);
            else if (!found && key < reference.begin()->first)
                QCOMPARE(index, -1);
            else
                QCOMPARE(index, expected);
            QCOMPARE(nodes.GetDBTreeNode(Variant(key)), found ? lb->second : nullptr);
        }
        if (step % 250 == 0)
            QCOMPARE(nodes.CheckInvariants(), QString());
    }
    QCOMPARE(nodes.Count(), int(reference.size()));
    int i = 0;
    for (auto &[key, entry] : reference) {
        QCOMPARE(entry->Index(), i);
        QCOMPARE(nodes.GetDBNodeFromIndex(i), entry);
        ++i;
    }
    QCOMPARE(nodes.GetDBNodeFromIndex(-1), nullptr);
    QCOMPARE(nodes.GetDBNodeFromIndex(i), nullptr);
    QCOMPARE(nodes.GetMaxKeyFieldValue(), reference.empty() ? Variant() : Variant(reference.rbegin()->first));
}

// The packed form of keys and parent values: what is set is read back with
// its kind, in place or on the heap, through every change from one form to
// the other, and the entry it keys is found by it.
void TestDBTree::packedValue_keepsValueAndKind_data()
{
    QTest::addColumn<Variant>("value");
    QTest::addColumn<bool>("inPlace");
    QTest::addColumn<Variant>("other"); // a key of the same kind class
    const qint64 limit = qint64(1) << 58;
    QTest::newRow("integer") << Variant(42) << true << Variant(qint64(1) << 60);
    QTest::newRow("negativeInteger") << Variant(-7) << true << Variant(qint64(1) << 60);
    QTest::newRow("integerMax") << Variant(std::numeric_limits<int>::max()) << true << Variant(qint64(1) << 60);
    QTest::newRow("integerMin") << Variant(std::numeric_limits<int>::min()) << true << Variant(qint64(1) << 60);
    QTest::newRow("smallint") << Variant(qint16(-300)) << true << Variant(qint64(1) << 60);
    QTest::newRow("int64LastInPlace") << Variant(qint64(limit - 1)) << true << Variant(qint64(1) << 60);
    QTest::newRow("int64FirstOnHeap") << Variant(qint64(limit)) << false << Variant(qint64(1) << 60);
    QTest::newRow("int64LowestInPlace") << Variant(qint64(-limit)) << true << Variant(qint64(1) << 60);
    QTest::newRow("int64BelowLowest") << Variant(qint64(-limit - 1)) << false << Variant(qint64(1) << 60);
    QTest::newRow("int64Max") << Variant(std::numeric_limits<qint64>::max()) << false << Variant(qint64(1));
    QTest::newRow("int64Min") << Variant(std::numeric_limits<qint64>::min()) << false << Variant(qint64(1) << 60);
    QTest::newRow("boolean") << Variant(true) << true << Variant(qint64(1) << 60);
    QTest::newRow("currency") << Variant::Currency(12.5) << true << Variant(qint64(1) << 60);
    QTest::newRow("date") << Variant(QDate(2024, 2, 29)) << true << Variant(QDate(2000, 1, 1));
    QTest::newRow("dateTime") << Variant(QDateTime(QDate(1969, 7, 20), QTime(20, 17), Qt::UTC)) << true
                              << Variant(QDateTime(QDate(2000, 1, 1), QTime(0, 0), Qt::UTC));
    QTest::newRow("double") << Variant(2.5) << false << Variant(qint64(1) << 60);
    QTest::newRow("bcd") << Variant::BCD(12345, 2) << false << Variant(qint64(1) << 60);
    QTest::newRow("string") << Variant(QStringLiteral("oak")) << false << Variant(QStringLiteral("moved"));
    QTest::newRow("emptyString") << Variant(QString()) << false << Variant(QStringLiteral("moved"));
    QTest::newRow("bytes") << Variant(QByteArray("\x00\x01", 2)) << false << Variant(QByteArray("moved"));
}

void TestDBTree::packedValue_keepsValueAndKind()
{
    QFETCH(Variant, value);
    QFETCH(bool, inPlace);
    QFETCH(Variant, other);
    const auto same = [](const Variant &a, const Variant &b) {
        return a.Type() == b.Type() && VarValuesEqual(a, b) && a.AsString() == b.AsString();
    };
    TPackedValue p;
    QVERIFY(p.IsNull());
    QVERIFY(p.Get().IsNull());
    // From Null, from a value in place and from one on the heap, and back.
    for (const Variant &before : {Variant(), Variant(3), Variant(QStringLiteral("elm"))}) {
        p.Set(before);
        p.Set(value);
        QVERIFY2(same(p.Get(), value), qPrintable(VarToStr(before)));
        QCOMPARE(p.IsInPlace(), inPlace);
        QVERIFY(p.Equals(value));
        QVERIFY(!p.Equals(Variant()));
        p.Set(before);
        QVERIFY(same(p.Get(), before));
    }
    p.Set(Variant());
    QVERIFY(p.IsNull());

    // As a key and as a parent value of an entry, then re-keyed away and back.
    TDBTreeView view;
    TDBTreeNodes &nodes = *view.DBTreeNodes();
    TDBTreeNode *neighbour = TDBTreeNode::Create(&nodes, other);
    TDBTreeNode *e = TDBTreeNode::Create(&nodes, value);
    e->SetParentValue(value);
    QVERIFY(same(e->KeyFieldValue(), value));
    QVERIFY(same(e->ParentValue(), value));
    QCOMPARE(nodes.GetDBTreeNode(value), e);
    nodes.Delete(neighbour);
    e->SetKeyFieldValue(other);
    QVERIFY(!nodes.GetDBTreeNode(value));
    QCOMPARE(nodes.GetDBTreeNode(other), e);
    e->SetKeyFieldValue(value);
    QCOMPARE(nodes.GetDBTreeNode(value), e);
    QVERIFY(same(e->KeyFieldValue(), value));
    e->SetParentValue(Variant());
    QVERIFY(e->ParentValue().IsNull());
    QCOMPARE(nodes.CheckInvariants(), QString());
}

// Integer keys on both sides of the packing limit (some in place, some on the
// heap) keep their numeric order, found by the hash and by the search.
void TestDBTree::registryKeysAroundPackingLimit_stayOrdered()
{
    const qint64 limit = qint64(1) << 58;
    const std::vector<qint64> keys{limit + 2,
                                   -limit - 1,
                                   limit - 1,
                                   0,
                                   limit,
                                   -limit,
                                   limit + 1,
                                   limit - 2,
                                   std::numeric_limits<qint64>::max(),
                                   std::numeric_limits<qint64>::min()};
    std::vector<qint64> sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    QStringList expected;
    for (qint64 k : sorted)
        expected << QString::number(k);
    for (const bool equalKeys : {false, true}) {
        TDBTreeNodes nodes(nullptr);
        for (qint64 k : keys)
            TDBTreeNode::Create(&nodes, Variant(k));
        if (equalKeys) // the hash goes off: every lookup is the binary search
            TDBTreeNode::Create(&nodes, Variant(qint64(limit)));
        QStringList got;
        for (int i = 0; i < nodes.Count(); ++i)
            got << VarToStr(nodes.GetDBNodeFromIndex(i)->KeyFieldValue());
        got.removeDuplicates();
        QCOMPARE(got, expected);
        for (qint64 k : keys) {
            TDBTreeNode *e = nodes.GetDBTreeNode(Variant(k));
            QVERIFY2(e && e->KeyFieldValue().AsInt64() == k, qPrintable(QString::number(k)));
        }
        QVERIFY(!nodes.GetDBTreeNode(Variant(qint64(limit + 3))));
        QCOMPARE(nodes.CheckInvariants(), QString());
    }
}

// An entry's own list text stands apart from it, by its number; a new entry
// that takes the room of a removed one starts without that text.
void TestDBTree::listText_notInheritedByReusedEntry()
{
    TDBTreeView view;
    TDBTreeNodes &nodes = *view.DBTreeNodes();
    TDBTreeNode *a = TDBTreeNode::Create(&nodes, Variant(1));
    TDBTreeNode *b = TDBTreeNode::Create(&nodes, Variant(2));
    a->SetListText(QStringLiteral("alder"));
    b->SetListText(QStringLiteral("birch"));
    QCOMPARE(a->ListText(), QStringLiteral("alder"));
    b->SetListText(QString());
    QCOMPARE(b->ListText(), QString());
    b->SetListText(QStringLiteral("beech"));
    nodes.Delete(a);
    TDBTreeNode *c = TDBTreeNode::Create(&nodes, Variant(3));
    QCOMPARE(c->ListText(), QString());
    QCOMPARE(b->ListText(), QStringLiteral("beech"));
    nodes.Clear();
    TDBTreeNode *d = TDBTreeNode::Create(&nodes, Variant(2));
    QCOMPARE(d->ListText(), QString());
}

void TestDBTree::registryEqualKeysAndRekeying()
{
    TDBTreeView view;
    WatchModel(&view);
    TDBTreeNodes &nodes = *view.DBTreeNodes();
    TDBTreeNode *a = TDBTreeNode::Create(&nodes, Variant(1));
    TDBTreeNode *b = TDBTreeNode::Create(&nodes, Variant(5));
    TDBTreeNode *c = TDBTreeNode::Create(&nodes, Variant(9));
    QCOMPARE(Keys(nodes), QString("1 5 9"));
    // A second entry for a present key stands before the older one.
    TDBTreeNode *b2 = TDBTreeNode::Create(&nodes, Variant(5));
    QCOMPARE(Keys(nodes), QString("1 5 5 9"));
    QCOMPARE(b2->Index(), 1);
    QCOMPARE(b->Index(), 2);
    QCOMPARE(nodes.CheckInvariants(), QString());
    nodes.Delete(b2);
    // Front to the end and back again.
    a->SetKeyFieldValue(Variant(12));
    QCOMPARE(Keys(nodes), QString("5 9 12"));
    QCOMPARE(a->Index(), 2);
    a->SetKeyFieldValue(Variant(0));
    QCOMPARE(Keys(nodes), QString("0 5 9"));
    QCOMPARE(a->Index(), 0);
    QCOMPARE(c->Index(), 2);
    QCOMPARE(nodes.CheckInvariants(), QString());
    QCOMPARE(nodes.GetMaxKeyFieldValue(), Variant(9));
    nodes.Clear();
    QCOMPARE(nodes.Count(), 0);
    QCOMPARE(nodes.GetMaxKeyFieldValue(), Variant());
}

// The way back from an item: by the item index, or by Data with trUseNodeData
// only when Data is an entry of this registry.
void TestDBTree::itemLookupWithoutAndWithNodeData()
{
    Scene s("A\n B\n C");
    TDBTreeNodes &nodes = *s.view.DBTreeNodes();
    TTreeNode *b = s.Item(2);
    QVERIFY(b);
    QCOMPARE(nodes.GetDBTreeNodeByTreeNode(b), nodes.GetDBTreeNode(Variant(2)));
    QCOMPARE(nodes.IndexOf(b), 1);
    QCOMPARE(nodes.IndexOf(nullptr), -1);
    QCOMPARE(nodes.GetKeyFieldValue(b), Variant(2));
    QCOMPARE(nodes.GetParentValue(b), Variant(1));

    Scene other("X #7", kFull + trUseNodeData);
    TTreeNode *x = other.Item(7);
    QCOMPARE(x->Data(), static_cast<void *>(other.view.DBTreeNodes()->GetDBTreeNode(Variant(7))));
    s.view.SetOptions(kFull + trUseNodeData);
    QCOMPARE(nodes.GetDBTreeNodeByTreeNode(s.Item(3)), nodes.GetDBTreeNode(Variant(3)));
    // An item of another view: its Data is an entry of that view, not of this one.
    QCOMPARE(nodes.GetDBTreeNodeByTreeNode(x), nullptr);
    int foreign = 42;
    TTreeNode *plain = s.view.Items()->Add(nullptr, "plain");
    plain->SetData(&foreign);
    QCOMPARE(nodes.GetDBTreeNodeByTreeNode(plain), nullptr);
}

void TestDBTree::defaults()
{
    TDBTreeView view;
    WatchModel(&view);
    QCOMPARE(view.Options(), (TDBTreeViewOptions{trDBCanDelete, trDBConfirmDelete, trCanDBNavigate, trSmartRecordCopy,
                                                 trCheckHasChildren}));
    QCOMPARE(view.SeparatedSt(), QString(" - "));
    QCOMPARE(view.GetRootValue(), QString());
    QVERIFY(view.RootValueVariant().IsNull());
    QCOMPARE(view.TCustomAutoTreeView::Options(), (TAutoTreeViewOptions{trCanDelete, trConfirmDelete}));
    view.SetOptions({trDBCanDelete});
    QCOMPARE(view.TCustomAutoTreeView::Options(), (TAutoTreeViewOptions{trCanDelete}));
    // The empty text is "no root".
    view.SetRootValue(QString());
    QVERIFY(view.RootValueVariant().IsNull());
    QCOMPARE(view.GetRootValue(), QString());
}

void TestDBTree::fullLoad_data()
{
    QTest::addColumn<QString>("rows");
    QTest::addColumn<QString>("tree");
    QTest::newRow("parentsFirst") << "A\n B\n C\n  D"
                                  << "A(B,C(D))";
    QTest::newRow("childBeforeParent") << "D #4 ^3\nB #2 ^1\nC #3 ^1\nA #1"
                                       << "A(B,C(D))";
    QTest::newRow("ownParentStaysTop") << "A ^1\n B"
                                       << "A(B)";
    QTest::newRow("missingParentTop") << "A\nB ^99"
                                      << "A,B";
    QTest::newRow("missingParentKeepsReadPlace") << "B #2 ^99\nA #1\nE #5 ^98\nC #3"
                                                 << "B,A,E,C";
    // Children read after their parent first, in read order; then those read
    // before it, in key order.
    QTest::newRow("childrenOnBothSides") << "G #7 ^1\nC #3 ^1\nA #1\n B #2\n D #4"
                                         << "A(B,D,C,G)";
    QTest::newRow("chainReadBottomUp") << "D #4 ^3\nC #3 ^2\nB #2 ^1\nA #1"
                                       << "A(B(C(D)))";
    QTest::newRow("underMissingParent") << "C #3 ^2\nB #2 ^99\nA #1"
                                        << "B(C),A";
    QTest::newRow("nullKeyNotShown") << "A #1\n X #-\n B #2"
                                     << "A(B)";
    QTest::newRow("twoCycle") << "A ^2\n B"
                              << "A(B)";
    QTest::newRow("threeCycle") << "A ^3\n B\n  C"
                                << "A(B(C))";
    QTest::newRow("cycleReadBackwards") << "C #3 ^2\nB #2 ^1\nA #1 ^3"
                                        << "C(A(B))";
}

void TestDBTree::fullLoad()
{
    QFETCH(QString, rows);
    Scene s(rows);
    QTEST(DumpTree(&s.view), "tree");
    QCOMPARE(s.view.CheckInvariants(), QString());
    // Every record with a key is shown exactly once.
    int withKey = 0;
    for (const TTreeRow &r : ParseTreeListing(rows))
        withKey += r.Id.IsNull() ? 0 : 1;
    QCOMPARE(s.view.Items()->Count(), withKey);
    QCOMPARE(s.view.DBTreeNodes()->Count(), withKey);
    QCOMPARE(s.view.DataLink()->BufferCount(), 100);
}

void TestDBTree::displayText()
{
    Scene s("Oak #7");
    QStringList senders;
    s.view.SetDisplayFieldName("CODE;NAME");
    QCOMPARE(DumpTree(&s.view), QString("70 - Oak"));
    s.view.SetSeparatedSt("/");
    QCOMPARE(DumpTree(&s.view), QString("70/Oak"));
    s.view.OnSetDisplayItemText = [&](TObject *Sender, QString &Text) {
        senders << (Sender == &s.view ? "view" : "other");
        Text += '!';
    };
    s.view.SetDisplayFieldName(QString());
    QCOMPARE(DumpTree(&s.view), QString("Oak!"));
    QVERIFY(!senders.isEmpty() && senders.count("view") == senders.size());
    // An index field of text type is ignored without a word.
    s.view.SetImageIndexFieldName("NAME");
    QCOMPARE(s.view.GetImageIndexField(), nullptr);
    s.view.SetImageIndexFieldName("CODE");
    QCOMPARE(s.Item(7)->ImageIndex(), 70);
}

void TestDBTree::bindingErrors()
{
    Scene s("A\n B");
    QCOMPARE(DumpTree(&s.view), QString("A(B)"));
    try {
        s.view.SetParentFieldName("NO_SUCH_FIELD");
        QFAIL("binding a missing field did not raise");
    } catch (const Exception &e) {
        QVERIFY2(e.Message().contains("NO_SUCH_FIELD"), qPrintable(e.Message()));
    }
    QCOMPARE(s.view.Items()->Count(), 0);
    QCOMPARE(s.view.DBTreeNodes()->Count(), 0);
    QCOMPARE(s.view.CheckInvariants(), QString());
    s.view.SetParentFieldName("PARENT");
    QCOMPARE(DumpTree(&s.view), QString("A(B)"));
}

void TestDBTree::unboundWithoutListField_showedNothingSilently_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("missing");
    for (const QString &kind : BackendKinds())
        for (const char *missing : {"KeyField", "ParentField", "ListField"})
            BackendRow(kind, missing) << QString(missing);
}

// Regression: a view with key, parent and display fields but no list field
// showed no item and gave no sign why. It stays unbound (properties arrive
// one at a time), and says so: IsBound and the name of the missing property.
void TestDBTree::unboundWithoutListField_showedNothingSilently()
{
    QFETCH(QString, kind);
    QFETCH(QString, missing);
    SKIP_UNLESS_BACKEND(kind);
    Backend b(kind, "A\n B", false, FDir.path());
    TDataSource source;
    source.SetDataSet(b.ds);
    TDBTreeView view;
    WatchModel(&view);
    QCOMPARE(view.MissingBindingProperty(), QString("KeyField"));
    view.SetDisplayFieldName("NAME;CODE");
    const std::pair<const char *, const char *> properties[] = {
        {"KeyField", "ID"}, {"ParentField", "PARENT"}, {"ListField", "NAME"}};
    for (const auto &[property, field] : properties)
        if (missing != property)
            view.setProperty(property, QString(field));
    view.SetDataSource(&source);
    QCOMPARE(view.Items()->Count(), 0);
    QVERIFY(!view.IsBound());
    QCOMPARE(view.MissingBindingProperty(), missing);
    for (const auto &[property, field] : properties)
        if (missing == property)
            view.setProperty(property, QString(field));
    QVERIFY(view.IsBound());
    QCOMPARE(view.MissingBindingProperty(), QString());
    QCOMPARE(DumpTree(&view), QString("A - 10(B - 20)"));
    QCOMPARE(view.CheckInvariants(), QString());
}

void TestDBTree::rootValueConversion()
{
    {
        TMemDataSet ds;
        FillMemDataSet(ds, ParseTreeListing("A ^5\n B\nC"));
        ds.SetIndexFieldNames("PARENT");
        TDataSource source;
        TDBTreeView view;
        view.SetRootValue("5");
        QCOMPARE(view.RootValueVariant().Type(), varString);
        BindView(view, source, kSmart);
        source.SetDataSet(&ds); // the link becomes active: binding converts the value
        QCOMPARE(view.GetRootValue(), QString("5"));
        QCOMPARE(view.RootValueVariant().Type(), varInteger);
        QCOMPARE(DumpTree(&view), QString("A"));
        // Text that does not convert to the kind the value has now.
        QVERIFY_THROWS_EXCEPTION(EVariantError, view.SetRootValue("oak"));
        QCOMPARE(view.RootValueVariant(), Variant(5));
    }
    {
        TMemDataSet ds;
        FillMemDataSet(ds, ParseTreeListing("A"));
        TDataSource source;
        TDBTreeView view;
        view.SetRootValue("oak");
        BindView(view, source, kSmart);
        QVERIFY_THROWS_EXCEPTION(EVariantError, source.SetDataSet(&ds));
        QCOMPARE(view.Items()->Count(), 0);
        QCOMPARE(view.CheckInvariants(), QString());
    }
}

void TestDBTree::smartLoadExpandCollapse()
{
    Scene s("A\n B\n C\n  D\nE", kSmart);
    QCOMPARE(DumpTree(&s.view), QString("A,E"));
    TTreeNode *a = s.Item(1);
    QVERIFY(a->HasChildren());
    QVERIFY(!s.Item(5)->HasChildren()); // trCheckHasChildren: no button without children
    a->Expand(false);
    QCOMPARE(DumpTree(&s.view), QString("A(B,C),E"));
    QVERIFY(s.view.DBTreeNodes()->GetDBTreeNode(Variant(1))->ChildLoaded());
    QVERIFY(s.Item(3)->HasChildren());
    QVERIFY(!s.Item(2)->HasChildren());
    s.Item(3)->Expand(false);
    QCOMPARE(DumpTree(&s.view), QString("A(B,C(D)),E"));
    QCOMPARE(s.view.CheckInvariants(), QString());
    a->Collapse(false);
    QCOMPARE(DumpTree(&s.view), QString("A,E"));
    QVERIFY(a->HasChildren());
    QCOMPARE(s.view.DBTreeNodes()->Count(), 2);
    QCOMPARE(s.ds.RecordCount(), 5); // no record deleted
    // A record inserted meanwhile shows, selected, under its parent's item at
    // once; making it visible expands the parent, which reads the siblings
    // without making the new one twice.
    s.ds.AppendRecord({Variant(6), Variant(1), Variant("F"), Variant(60)});
    QCOMPARE(DumpTree(&s.view), QString("A(F,B,C),E"));
    QCOMPARE(s.view.Selected(), s.Item(6));
    a->Expand(false);
    QCOMPARE(DumpTree(&s.view), QString("A(F,B,C),E"));
    QCOMPARE(s.view.CheckInvariants(), QString());
}

void TestDBTree::smartExpandingHandler_wasNeverAsked_data()
{
    QTest::addColumn<QString>("kind");
    for (const QString &kind : BackendKinds())
        BackendRow(kind, "smart");
}

// Regression: in smart loading the view took its own notifying flag for a
// handler's answer, so OnExpanding was never asked and a refused expansion
// loaded the children all the same. It is asked once per expansion; a
// refusal leaves the item collapsed with nothing read.
void TestDBTree::smartExpandingHandler_wasNeverAsked()
{
    QFETCH(QString, kind);
    SKIP_UNLESS_BACKEND(kind);
    Backend b(kind, "A\n B\n  C", true, FDir.path());
    TDataSource source;
    source.SetDataSet(b.ds);
    TDBTreeView view;
    BindView(view, source, kSmart);
    QCOMPARE(DumpTree(&view), QString("A"));
    TTreeNode *a = view.DBTreeNodes()->GetTreeNode(Variant(1));
    int expandingCalls = 0;
    bool allow = false;
    view.OnExpanding = [&](TObject *Sender, TTreeNode *Node, bool &AllowExpansion) {
        QCOMPARE(Sender, static_cast<TObject *>(&view));
        QCOMPARE(Node, a);
        ++expandingCalls;
        AllowExpansion = allow;
    };
    a->Expand(false);
    QCOMPARE(expandingCalls, 1);
    QVERIFY(!a->Expanded());
    QVERIFY(a->HasChildren()); // the button stays: the user may try again
    QCOMPARE(view.DBTreeNodes()->Count(), 1);
    QVERIFY(!view.DBTreeNodes()->GetDBTreeNode(Variant(1))->ChildLoaded());
    QCOMPARE(view.CheckInvariants(), QString());

    allow = true;
    a->Expand(false);
    QCOMPARE(expandingCalls, 2);
    QVERIFY(a->Expanded());
    QCOMPARE(DumpTree(&view), QString("A(B)"));

    // A refused collapse keeps the item open with its children.
    view.OnCollapsing = [&](TObject *, TTreeNode *, bool &AllowCollapse) { AllowCollapse = false; };
    a->Collapse(false);
    QVERIFY(a->Expanded());
    QCOMPARE(DumpTree(&view), QString("A(B)"));
    QCOMPARE(view.CheckInvariants(), QString());
}

void TestDBTree::fullLoadRefusedExpansion()
{
    Scene full("A\n B");
    full.view.OnExpanding = [&](TObject *, TTreeNode *, bool &AllowExpansion) { AllowExpansion = false; };
    full.Item(1)->Expand(false);
    QVERIFY(!full.Item(1)->Expanded());
}

void TestDBTree::rootValue_couldNotBeCleared_data()
{
    QTest::addColumn<QString>("kind");
    for (const QString &kind : BackendKinds())
        BackendRow(kind, "smart");
}

// Regression: once RootValue held a number, the empty text raised a
// conversion error, and on a fresh view it raised at binding. The empty text
// means no root (Null): the top level is then the records without a parent.
void TestDBTree::rootValue_couldNotBeCleared()
{
    QFETCH(QString, kind);
    SKIP_UNLESS_BACKEND(kind);
    Backend b(kind, "A ^0\n B\nC\n D", true, FDir.path());
    TDataSource source;
    source.SetDataSet(b.ds);
    {
        TDBTreeView view;
        view.SetRootValue("0");
        BindView(view, source, kSmart);
        QCOMPARE(DumpTree(&view), QString("A"));
        QVERIFY(!view.RootValueVariant().IsNull());
        view.SetRootValue(QString());
        QVERIFY(view.RootValueVariant().IsNull());
        QCOMPARE(view.GetRootValue(), QString());
        QCOMPARE(DumpTree(&view), QString("C"));
        // A number again after the clearing: converted at the rebuild.
        view.SetRootValue("0");
        QCOMPARE(view.GetRootValue(), QString("0"));
        QCOMPARE(DumpTree(&view), QString("A"));
        QCOMPARE(view.CheckInvariants(), QString());
    }
    {
        TDBTreeView view;
        view.SetRootValue(QString());
        BindView(view, source, kSmart);
        QVERIFY(view.RootValueVariant().IsNull());
        QCOMPARE(DumpTree(&view), QString("C"));
    }
}

void TestDBTree::smartLoadQuestionYes_leftTreeEmpty_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("onReload"); // asked at a reload after a full load, not at binding
    for (const QString &kind : BackendKinds()) {
        BackendRow(kind, "yes") << int(mrYes) << false;
        BackendRow(kind, "yesOnReload") << int(mrYes) << true;
        BackendRow(kind, "no") << int(mrNo) << false;
    }
}

// Regression: at design time, answering Yes to the loading question of a
// large table left the tree empty and Options unchanged. Yes switches smart
// loading on and shows the top level; No loads every record.
void TestDBTree::smartLoadQuestionYes_leftTreeEmpty()
{
    QFETCH(QString, kind);
    QFETCH(int, answer);
    QFETCH(bool, onReload);
    SKIP_UNLESS_BACKEND(kind);
    const int records = 1000, top = 10;
    QStringList words;
    for (int i = 1; i <= records; ++i)
        words << (i <= top ? QStringLiteral("N%1").arg(i) : QStringLiteral("N%1 ^%2").arg(i).arg((i - 1) % top + 1));
    Backend b(kind, words.join('\n'), true, FDir.path());
    TDataSource source;
    source.SetDataSet(b.ds);
    QStringList asked;
    const TMessageDlgFunc previous = SetMessageDlgFunc([&](const QString &Msg, TMsgDlgType, TMsgDlgButtons, int) {
        asked << Msg;
        return TModalResult(answer);
    });
    auto restore = qScopeGuard([&] { SetMessageDlgFunc(previous); });
    TDBTreeView view;
    view.SetDesigning(!onReload);
    BindView(view, source, kFull);
    if (onReload) {
        QCOMPARE(view.Items()->Count(), records);
        view.SetDesigning(true);
        view.RefreshItems();
    }
    QCOMPARE(asked.size(), 1);
    QVERIFY2(asked.first().contains("trSmartRecordLoad"), qPrintable(asked.first()));
    if (answer == mrYes) {
        QCOMPARE(view.Options(), kFull + trSmartRecordLoad);
        QCOMPARE(view.Items()->Count(), top);
        QCOMPARE(view.DBTreeNodes()->Count(), top);
        // Smart loading from now on: no further question, children on expansion.
        view.DBTreeNodes()->GetTreeNode(Variant(1))->Expand(false);
        QCOMPARE(view.Items()->Count(), top + (records - top) / top);
        QCOMPARE(asked.size(), 1);
    } else {
        QCOMPARE(view.Options(), kFull);
        QCOMPARE(view.Items()->Count(), records);
    }
    QCOMPARE(view.CheckInvariants(), QString());
}

void TestDBTree::reloadAfterChangesElsewhere_data()
{
    QTest::addColumn<bool>("smart");
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("tree");
    QTest::newRow("fullParentDeleted") << false << "delete 3"
                                       << "A(B),D";
    QTest::newRow("fullReparented") << false << "parent 4 2"
                                    << "A(B(D),C)";
    QTest::newRow("fullParentGoneElsewhere") << false << "parent 4 99"
                                             << "A(B,C),D";
    QTest::newRow("fullRenamed") << false << "name 2 Birch"
                                 << "A(Birch,C(D))";
    QTest::newRow("smartParentDeleted") << true << "delete 3"
                                        << "A(B),D";
    QTest::newRow("smartRenamed") << true << "name 2 Birch"
                                  << "A(Birch,C(D))";
}

// A post or delete made through the dataset (as another control would) reloads
// the tree with mark and sweep.
void TestDBTree::reloadAfterChangesElsewhere()
{
    QFETCH(bool, smart);
    QFETCH(QString, change);
    Scene s("A\n B\n C\n  D", smart ? kSmart : kFull);
    if (smart) {
        s.Item(1)->Expand(false);
        s.Item(3)->Expand(false);
    }
    QCOMPARE(DumpTree(&s.view), QString("A(B,C(D))"));
    const QStringList w = change.split(' ');
    QVERIFY(s.ds.Locate("ID", Variant(w[1].toInt())));
    if (w[0] == "delete") {
        s.ds.Delete();
    } else {
        s.ds.Edit();
        if (w[0] == "parent")
            s.ds.FieldByName("PARENT")->SetAsInteger(w[2].toInt());
        else
            s.ds.FieldByName("NAME")->SetAsString(w[2]);
        s.ds.Post();
    }
    QTEST(DumpTree(&s.view), "tree");
    QCOMPARE(s.view.CheckInvariants(), QString());
}

// A view that loads walks the dataset and goes back to its record: the other
// views over the dataset have nothing new to show and must not read every
// record again (a window with two trees over a large table loaded the first
// one twice). A real change still reaches both.
void TestDBTree::secondViewLoad_readEveryRecordAgainInFirst()
{
    Scene s("A\n B\n C\n  D\nE");
    QVERIFY(s.ds.Locate("ID", Variant(3)));
    int firstReads = 0;
    s.view.OnLoadProgress = [&](TObject *, qint64 done, qint64) { firstReads += done == 0; };
    TDBTreeView second;
    second.resize(300, 400);
    int secondReads = 0;
    second.OnLoadProgress = [&](TObject *, qint64 done, qint64) { secondReads += done == 0; };
    BindView(second, s.source, kFull);
    QCOMPARE(DumpTree(&second), QString("A(B,C(D)),E"));
    QCOMPARE(secondReads, 1);
    QCOMPARE(firstReads, 0);
    QCOMPARE(s.ds.FieldByName("ID")->AsInteger(), 3);
    QVERIFY(s.view.Selected() && second.Selected());
    QCOMPARE(s.view.Selected()->Text(), QString("C"));
    QCOMPARE(second.Selected()->Text(), QString("C"));

    s.ds.Edit();
    s.ds.FieldByName("NAME")->SetAsString("Cedar");
    s.ds.Post();
    QCOMPARE(DumpTree(&s.view), QString("A(B,Cedar(D)),E"));
    QCOMPARE(DumpTree(&second), QString("A(B,Cedar(D)),E"));
    QCOMPARE(firstReads, 1);
    QCOMPARE(secondReads, 2);
    QCOMPARE(s.view.CheckInvariants(), QString());
    QCOMPARE(second.CheckInvariants(), QString());
    second.SetDataSource(nullptr);
}

namespace {

// Writes a new parent value into a record as another control does under
// DisableControls ("batch"), or as another client does before a Refresh
// ("client"): either way the view learns of it by a reload alone.
void ChangeParentElsewhere(Backend &b, const QString &how, int key, int parent)
{
    if (how == "batch") {
        b.ds->DisableControls();
        auto enable = qScopeGuard([&] { b.ds->EnableControls(); });
        QVERIFY(b.ds->Locate("ID", Variant(key)));
        b.ds->Edit();
        b.ds->FieldByName("PARENT")->SetAsInteger(parent);
        b.ds->Post();
        return;
    }
    b.db->ExecSQL(QStringLiteral("UPDATE %1 SET PARENT = :p WHERE ID = :id").arg(b.tableName),
                  {{"p", Variant(parent)}, {"id", Variant(key)}});
    b.ds->Refresh();
}

// What a new view over the same records shows.
QString FreshDump(TDataSet *ds, TDBTreeViewOptions options, const QString &root = QString())
{
    TDataSource source;
    source.SetDataSet(ds);
    TDBTreeView view;
    if (!root.isEmpty())
        view.SetRootValue(root);
    BindView(view, source, options);
    return DumpTree(&view);
}

} // namespace

void TestDBTree::reloadAlone_ownParentStaysUnderOldParent_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("rows");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("parent");
    QTest::addColumn<QString>("tree");
    for (const QString &kind : BackendKinds()) {
        QStringList hows{"batch"};
        if (kind != "memory")
            hows << "client";
        for (const QString &how : hows) {
            const QString prefix = kind + "_" + how + "_";
            // 27 names no record: 40 stands at the top level with 45 under it.
            QTest::newRow(qPrintable(prefix + "ownParent"))
                << kind << how << "r40 #40 ^27\n r45 #45" << 45 << 45 << "r40,r45";
            // B under its own child C: the cycle is broken at B, which goes
            // to the top level with C, as a new view reading A, B, C shows it.
            QTest::newRow(qPrintable(prefix + "cycleWithOwnChild"))
                << kind << how << "A\n B\n  C" << 2 << 3 << "A,B(C)";
        }
    }
}

// A record edited to be its own parent, seen by a reload alone, stands at
// the top level, after that reload and every later one, as a new view shows it.
void TestDBTree::reloadAlone_ownParentStaysUnderOldParent()
{
    QFETCH(QString, kind);
    QFETCH(QString, how);
    QFETCH(QString, rows);
    QFETCH(int, key);
    QFETCH(int, parent);
    QFETCH(QString, tree);
    SKIP_UNLESS_BACKEND(kind);
    Backend b(kind, rows, false, FDir.path());
    TDataSource source;
    source.SetDataSet(b.ds);
    TDBTreeView view;
    view.resize(300, 400);
    BindView(view, source, kFull);
    ChangeParentElsewhere(b, how, key, parent);
    QCOMPARE(DumpTree(&view), tree);
    QCOMPARE(view.CheckInvariants(), QString());
    for (int i = 0; i < 2; ++i) {
        b.ds->Refresh();
        QCOMPARE(DumpTree(&view), tree);
    }
    QCOMPARE(FreshDump(b.ds, kFull), tree);
}

void TestDBTree::smartLoad_topLevelChildNotHungUnderParentLoadedLater_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("load");
    QTest::addColumn<QString>("tree"); // after the load, every item shown
    for (const QString &kind : BackendKinds()) {
        // Expanding A loads P, the parent of X: X moves under P.
        QTest::newRow(qPrintable(kind + "_expansion")) << kind << "expand"
                                                       << "A(P(X))";
        // A path load to P reads A's children.
        QTest::newRow(qPrintable(kind + "_pathLoad")) << kind << "goto"
                                                      << "A(P(X))";
        // The load of A's whole subtree that deletion makes.
        QTest::newRow(qPrintable(kind + "_subtreeLoad")) << kind << "subtree"
                                                         << "A(P(X))";
    }
}

// X stands at the top level while its parent P is not loaded (9 names no
// record, and the path load brought X in). Once P comes into the tree by a
// load of children, X goes under it: the tree is the one a new view holding
// these records shows. Expanding P then shows X, not an empty P.
void TestDBTree::smartLoad_topLevelChildNotHungUnderParentLoadedLater()
{
    QFETCH(QString, kind);
    QFETCH(QString, load);
    SKIP_UNLESS_BACKEND(kind);
    Backend b(kind, "A ^0\n P\nX ^9", true, FDir.path());
    TDataSource source;
    source.SetDataSet(b.ds);
    TDBTreeView view;
    view.resize(300, 400);
    view.SetRootValue("0");
    BindView(view, source, kSmart);
    view.GotoKeyFieldValue(Variant(3));
    QCOMPARE(DumpTree(&view), QString("A,X"));
    QVERIFY(b.ds->Locate("ID", Variant(3)));
    b.ds->Edit();
    b.ds->FieldByName("PARENT")->SetAsInteger(2);
    b.ds->Post();
    QCOMPARE(DumpTree(&view), QString("A,X")); // P is not loaded yet
    TDBTreeNodes *nodes = view.DBTreeNodes();
    if (load == "expand")
        nodes->GetTreeNode(Variant(1))->Expand(false);
    else if (load == "goto")
        view.GotoKeyFieldValue(Variant(2));
    else
        nodes->GetDBTreeNode(Variant(1))->LoadChildren(true);
    QTEST(DumpTree(&view), "tree");
    QCOMPARE(view.CheckInvariants(), QString());
    TTreeNode *p = nodes->GetTreeNode(Variant(2));
    QVERIFY(p && p->HasChildren());
    p->Expand(false);
    QVERIFY(p->Expanded());
    QCOMPARE(DumpTree(&view), QString("A(P(X))"));
    QCOMPARE(nodes->GetTreeNode(Variant(3))->Parent(), p);
    QCOMPARE(view.CheckInvariants(), QString());
}

void TestDBTree::longChainAndCycles()
{
    const int n = 100000;
    for (bool smart : {false, true}) {
        TMemDataSet ds;
        std::vector<TTreeRow> rows;
        rows.reserve(n);
        // Keys descending along the chain: every record is read before its parent.
        for (int i = 0; i < n; ++i)
            rows.push_back({Variant(n - i), i == 0 ? Variant() : Variant(n - i + 1), QString()});
        FillMemDataSet(ds, rows);
        if (smart)
            ds.SetIndexFieldNames("PARENT");
        TDataSource source;
        source.SetDataSet(&ds);
        TDBTreeView view;
        BindView(view, source, smart ? kSmart : kFull);
        if (smart) {
            QCOMPARE(view.Items()->Count(), 1);
            view.DBTreeNodes()->GetDBTreeNode(Variant(n))->LoadChildren(true);
        }
        QCOMPARE(view.Items()->Count(), n);
        int depth = 0;
        for (TTreeNode *p = view.DBTreeNodes()->GetTreeNode(Variant(1)); p; p = p->Parent())
            ++depth;
        QCOMPARE(depth, n);
        QVERIFY(!view.IsBusy());
    }
}

// A full read with no OnAddNewItem handler makes the deferred items in one
// bulk pass, in the order the placement walk records; with a handler, the
// walk refreshes each record as it goes and follows what each step left.
// Both must build the same tree, whatever the shape: parents read after
// children, missing parents, cycles and own-parent records, shuffled.
void TestDBTree::fullLoadPlainPlacementAsWithHandler_data()
{
    QTest::addColumn<int>("records");
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("missingPercent"); // parent names no record
    QTest::addColumn<int>("anyPercent");     // parent is any record: cycles and own parents
    QTest::newRow("forestShuffled") << 400 << 7u << 0 << 0;
    QTest::newRow("missingParents") << 400 << 11u << 10 << 0;
    QTest::newRow("cyclesAndOwnParents") << 400 << 13u << 3 << 20;
}

void TestDBTree::fullLoadPlainPlacementAsWithHandler()
{
    QFETCH(int, records);
    QFETCH(quint32, seed);
    QFETCH(int, missingPercent);
    QFETCH(int, anyPercent);
    QRandomGenerator rng(seed);
    // Creation order 0..records-1; keys a permutation, so that key order says
    // nothing about the tree; the read order shuffled again.
    std::vector<int> keys(static_cast<size_t>(records));
    for (int i = 0; i < records; ++i)
        keys[size_t(i)] = i + 1;
    std::shuffle(keys.begin(), keys.end(), rng);
    std::vector<TTreeRow> rows;
    for (int i = 0; i < records; ++i) {
        Variant parent;
        const int roll = int(rng.bounded(100));
        if (roll < missingPercent)
            parent = Variant(records + 1000 + i);
        else if (roll < missingPercent + anyPercent)
            parent = Variant(keys[rng.bounded(quint32(records))]);
        else if (i > 0 && roll < 97)
            parent = Variant(keys[rng.bounded(quint32(i))]);
        rows.push_back({Variant(keys[size_t(i)]), parent, QString::number(keys[size_t(i)])});
    }
    std::shuffle(rows.begin(), rows.end(), rng);

    auto load = [&](bool handler, QString &tree, QString &invariants) {
        TMemDataSet ds;
        FillMemDataSet(ds, rows);
        TDataSource source;
        source.SetDataSet(&ds);
        TDBTreeView view;
        int calls = 0;
        if (handler)
            view.OnAddNewItem = [&](TObject *, TDBTreeNode *&) { ++calls; };
        BindView(view, source, kFull);
        tree = DumpTree(&view);
        invariants = view.CheckInvariants();
        if (handler)
            QVERIFY(calls > 0);
        QCOMPARE(view.Items()->Count(), view.DBTreeNodes()->Count());
    };
    QString plain, general, plainInvariants, generalInvariants;
    load(false, plain, plainInvariants);
    load(true, general, generalInvariants);
    QCOMPARE(plainInvariants, QString());
    QCOMPARE(generalInvariants, QString());
    QCOMPARE(plain, general);
}

void TestDBTree::refusedSave_droppedSilently_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("click"); // the user's click, or a selection made in code
    for (const QString &kind : BackendKinds()) {
        BackendRow(kind, "code") << false;
        BackendRow(kind, "click") << true;
    }
}

// Regression: while record 2 was edited and its post refused, selecting
// another item raised nothing and the selection moved while the dataset
// stayed on record 2 in edit state. The error reaches the application's
// handler and the selection returns to the edited record's item, also in
// the inner Qt view.
void TestDBTree::refusedSave_droppedSilently()
{
    QFETCH(QString, kind);
    QFETCH(bool, click);
    SKIP_UNLESS_BACKEND(kind);
    Backend b(kind, "A\n B\n C", false, FDir.path());
    TDataSource source;
    source.SetDataSet(b.ds);
    TDBTreeView view;
    QAbstractItemModelTester tester(view.Model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    view.resize(300, 400);
    BindView(view, source, kFull);
    view.FullExpand();
    if (click) {
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
    }
    QStringList reported;
    const TExceptionHandler previous = ExceptionHandler();
    SetExceptionHandler([&](const std::exception &e) { reported << QString::fromUtf8(e.what()); });
    auto restore = qScopeGuard([&] { SetExceptionHandler(previous); });
    TTreeNode *itemB = view.DBTreeNodes()->GetTreeNode(Variant(2));
    TTreeNode *itemC = view.DBTreeNodes()->GetTreeNode(Variant(3));
    auto select = [&](TTreeNode *item) {
        if (!click) {
            item->SetSelected(true);
            return;
        }
        const QRect r = ToQRect(item->DisplayRect(true));
        QTest::mouseClick(view.View()->viewport(), Qt::LeftButton, {}, r.center());
    };
    select(itemB);
    QCOMPARE(b.ds->FieldByName("ID")->AsVariant(), Variant(2));
    bool refuse = true;
    b.ds->BeforePost = [&](TDataSet *) {
        if (refuse)
            throw EDatabaseError("NAME must not be Birch");
    };
    b.ds->Edit();
    b.ds->FieldByName("NAME")->SetAsString("Birch");

    select(itemC);
    QCOMPARE(reported, QStringList{"NAME must not be Birch"});
    QCOMPARE(b.ds->State(), dsEdit);
    QCOMPARE(b.ds->FieldByName("ID")->AsVariant(), Variant(2));
    QCOMPARE(view.Selected(), itemB);
    QCOMPARE(view.View()->currentIndex().data().toString(), QString("Birch"));
    QCOMPARE(view.CheckInvariants(), QString());

    refuse = false;
    select(itemC);
    QCOMPARE(reported.size(), 1);
    QCOMPARE(b.ds->State(), dsBrowse);
    QCOMPARE(b.ds->FieldByName("ID")->AsVariant(), Variant(3));
    QCOMPARE(view.Selected(), itemC);
    QCOMPARE(DumpTree(&view), QString("A(Birch,C)"));
    QCOMPARE(view.CheckInvariants(), QString());
}

void TestDBTree::duplicateKeys_itemAndRecordDisagreed_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("smart");
    for (const QString &kind : BackendKinds()) {
        BackendRow(kind, "full") << false;
        BackendRow(kind, "smart") << true;
    }
}

// Regression: over ids 1,1,2,2,3 the view showed 3 items for 5 records, an
// item showed one record's text while selecting it put the cursor on the
// other record, and a Delete or Post then acted on a record the user was not
// looking at. Each item stands for the record a search by its key finds;
// the other records of a key get no item, are reported, and while the
// dataset stands on one of them no item is selected.
void TestDBTree::duplicateKeys_itemAndRecordDisagreed()
{
    QFETCH(QString, kind);
    QFETCH(bool, smart);
    SKIP_UNLESS_BACKEND(kind);
    Backend b(kind, "A #1\nA2 #1\n B #2\n B2 #2\n  C #3", smart, FDir.path(), false);
    TDataSource source;
    source.SetDataSet(b.ds);
    TDBTreeView view;
    QAbstractItemModelTester tester(view.Model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    BindView(view, source, smart ? kSmart : kFull);
    if (smart)
        ExpandAll(view);
    TDBTreeNodes &nodes = *view.DBTreeNodes();
    QCOMPARE(b.ds->RecordCount(), 5);
    QCOMPARE(view.Items()->Count(), 3);
    QCOMPARE(nodes.Count(), 3);
    QCOMPARE(nodes.GetTreeNode(Variant(3))->Parent(), nodes.GetTreeNode(Variant(2)));
    QCOMPARE(nodes.GetTreeNode(Variant(2))->Parent(), nodes.GetTreeNode(Variant(1)));
    QCOMPARE(view.CheckInvariants(), QString());

    // Selecting an item puts the cursor on the record it shows.
    TField *name = b.ds->FieldByName("NAME");
    for (int key : {3, 1, 2, 1}) {
        TTreeNode *item = nodes.GetTreeNode(Variant(key));
        item->SetSelected(true);
        QCOMPARE(b.ds->FieldByName("ID")->AsVariant(), Variant(key));
        QCOMPARE(name->AsString(), item->Text());
    }
    // The dataset on each record in turn: the selection names that record or
    // nothing, never the other record of the key.
    int unselected = 0;
    for (b.ds->First(); !b.ds->Eof(); b.ds->Next()) {
        if (TTreeNode *sel = view.Selected())
            QCOMPARE(sel->Text(), name->AsString());
        else
            ++unselected;
    }
    QCOMPARE(unselected, 2);
    // And from a hidden record, selecting its key's item moves to that item's record.
    for (b.ds->First(); !b.ds->Eof() && view.Selected(); b.ds->Next()) {
    }
    const Variant hiddenKey = b.ds->FieldByName("ID")->AsVariant();
    TTreeNode *item = nodes.GetTreeNode(hiddenKey);
    item->SetSelected(true);
    QCOMPARE(name->AsString(), item->Text());
    QCOMPARE(view.Selected(), item);
    QCOMPARE(view.DuplicateKeys(), (QList<Variant>{Variant(1), Variant(2)}));
    QCOMPARE(view.DuplicateKeyCount(), 2);

    // A record inserted elsewhere with C's key neither renames nor moves C,
    // nor leaves C selected for it.
    b.ds->Append();
    b.ds->FieldByName("ID")->SetAsInteger(3);
    name->SetAsString("X");
    b.ds->FieldByName("PARENT")->SetAsInteger(1);
    QCOMPARE(nodes.GetTreeNode(Variant(3))->Text(), QString("C"));
    QCOMPARE(nodes.GetTreeNode(Variant(3))->Parent(), nodes.GetTreeNode(Variant(2)));
    QCOMPARE(view.Selected(), nullptr);
    QCOMPARE(view.DuplicateKeyCount(), 3);
    b.ds->Cancel();

    // A reload keeps the report and the items; the texts stay those of the
    // records found by key.
    view.RefreshItems();
    QCOMPARE(view.Items()->Count(), 3);
    QCOMPARE(view.DuplicateKeyCount(), smart ? 3 : 2); // smart loading keeps what it met until a rebuild
    for (int key : {1, 2, 3}) {
        TTreeNode *it = nodes.GetTreeNode(Variant(key));
        QVERIFY(b.ds->Locate("ID", Variant(key)));
        QCOMPARE(it->Text(), name->AsString());
    }
    QCOMPARE(view.CheckInvariants(), QString());
}

// The same over an SQLite key column without a type, where the integer 1
// and the text '1' are two records with keys that compare equal.
void TestDBTree::duplicateKeys_integerBesideText()
{
    QTemporaryDir dir;
    TSQLConnection db;
    db.SetDatabaseName(dir.path() + "/mixed.sqlite");
    db.Open();
    db.ExecSQL("CREATE TABLE nodes (ID, PARENT INTEGER, NAME VARCHAR(40))");
    db.ExecSQL("INSERT INTO nodes VALUES (1, NULL, 'A'), ('1', NULL, 'A-text'), (2, 1, 'B')");
    TSQLTable table;
    table.SetConnection(&db);
    table.SetTableName("nodes");
    table.Open();
    TDataSource source;
    source.SetDataSet(&table);
    TDBTreeView view;
    BindView(view, source, kFull);
    QCOMPARE(table.RecordCount(), 3);
    QCOMPARE(view.Items()->Count(), 2);
    QCOMPARE(view.DuplicateKeyCount(), 1);
    for (TTreeNode *n = view.Items()->GetFirstNode(); n; n = n->GetNext()) {
        n->SetSelected(true);
        QCOMPARE(table.FieldByName("NAME")->AsString(), n->Text());
    }
    QCOMPARE(view.CheckInvariants(), QString());
}

void TestDBTree::backends_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("smart");
    QTest::addColumn<QString>("rows");
    QTest::addColumn<QString>("tree");    // after loading (and expanding everything in smart loading)
    QTest::addColumn<QString>("changed"); // after B renamed Birch and C deleted through the dataset
    const QString rows = "A\n B\n C\n  D\nE\n F";
    const QString tree = "A(B,C(D)),E(F)";
    const QString changed = "A(Birch),E(F),D";
    QStringList kinds{"memory"};
    kinds << "sqlite"
          << "postgres";
    for (const QString &kind : kinds) {
        if (kind != "postgres") {
            QTest::newRow(qPrintable(kind + "_full")) << kind << false << rows << tree << changed;
            QTest::newRow(qPrintable(kind + "_fullChildrenFirst"))
                << kind << false << "D #4 ^3\nB #2 ^1\nF #6 ^5\nC #3 ^1\nA #1\nE #5" << tree << changed;
        }
        QTest::newRow(qPrintable(kind + "_smart")) << kind << true << rows << tree << changed;
    }
}

// The same loading, expansion and reload on each backend.
void TestDBTree::backends()
{
    QFETCH(QString, kind);
    QFETCH(bool, smart);
    QFETCH(QString, rows);
    SKIP_UNLESS_BACKEND(kind);
    Backend b(kind, rows, smart, FDir.path());
    TDataSource source;
    source.SetDataSet(b.ds);
    TDBTreeView view;
    BindView(view, source, smart ? kSmart : kFull);
    if (smart) {
        QCOMPARE(DumpTree(&view), QString("A,E"));
        ExpandAll(view);
    }
    QTEST(DumpTree(&view), "tree");
    QCOMPARE(view.CheckInvariants(), QString());

    QVERIFY(b.ds->Locate("ID", Variant(2)));
    b.ds->Edit();
    b.ds->FieldByName("NAME")->SetAsString("Birch");
    b.ds->Post();
    QVERIFY(b.ds->Locate("ID", Variant(3)));
    b.ds->Delete();
    QTEST(DumpTree(&view), "changed");
    QCOMPARE(view.CheckInvariants(), QString());

    if (smart) {
        // Collapsing drops the entries below and deletes no record.
        TTreeNode *e = view.DBTreeNodes()->GetTreeNode(Variant(5));
        QVERIFY(e);
        const int before = view.DBTreeNodes()->Count();
        e->Collapse(false);
        QCOMPARE(view.DBTreeNodes()->Count(), before - 1);
        QVERIFY(e->HasChildren());
        QCOMPARE(b.ds->RecordCount(), 5);
        e->Expand(false);
        QCOMPARE(DumpTree(&view), QString("A(Birch),E(F),D"));
        QCOMPARE(view.CheckInvariants(), QString());
    }
}

void TestDBTree::errorsLeaveTheViewSound_data()
{
    QTest::addColumn<bool>("smart");
    QTest::addColumn<QString>("trap");
    // Full loading searches nothing: its traps are the moves and the reads.
    QTest::newRow("full_next") << false << "next";
    QTest::newRow("full_read") << false << "read";
    QTest::newRow("smart_next") << true << "next";
    QTest::newRow("smart_locate") << true << "locate";
    QTest::newRow("smart_read") << true << "read";
}

// A dataset that raises on the k-th Next, Locate or field read, for every k
// over a load (and, in smart loading, the expansion of everything): the error
// reaches the caller, and the view is left with its guards clear, the
// controls enabled, the cursor back where it was and a registry that matches
// its items. Once the trap is gone a reload shows the whole tree.
void TestDBTree::errorsLeaveTheViewSound()
{
    QFETCH(bool, smart);
    QFETCH(QString, trap);
    const char *listing = R"(
A
  B
  C
    D
  F
E
  G
)";
    const QString whole = "A(B,C(D),F),E(G)";
    int failures = 0;
    for (int k = 1; k < 2000; ++k) {
        auto ds = MakeEvilTreeDataSet(listing);
        if (smart)
            ds->SetIndexFieldNames("PARENT_ID");
        ds->First();
        ds->Next(); // the cursor stands on B, so that a return to it shows
        const Variant current = ds->FieldByName("ID")->AsVariant();
        TDataSource source;
        source.SetDataSet(ds.get());
        TDBTreeView view;
        WatchModel(&view);
        view.SetOptions(smart ? kSmart : kFull);
        view.SetKeyFieldName("ID");
        view.SetParentFieldName("PARENT_ID");
        view.SetListFieldName("NAME");
        int &counter = trap == "next" ? ds->Nexts : trap == "locate" ? ds->Locates : ds->Reads;
        int &failAt = trap == "next" ? ds->FailNextAt : trap == "locate" ? ds->FailLocateAt : ds->FailReadAt;
        failAt = counter + k;
        bool raised = false;
        try {
            view.SetDataSource(&source);
            if (smart)
                ExpandAll(view);
        } catch (const EDatabaseError &) {
            raised = true;
        }
        if (!raised && counter < failAt)
            break; // the whole work ran without reaching the trap
        ds->Disarm();
        ++failures;
        QVERIFY2(!view.IsBusy(), qPrintable(QString("k=%1").arg(k)));
        QVERIFY2(!ds->ControlsDisabled(), qPrintable(QString("k=%1").arg(k)));
        QCOMPARE(view.CheckInvariants(), QString());
        if (raised)
            QCOMPARE(ds->FieldByName("ID")->AsVariant(), current);
        view.DataLinkActiveChanged();
        if (smart)
            ExpandAll(view);
        QCOMPARE(DumpTree(&view), whole);
        QCOMPARE(view.CheckInvariants(), QString());
    }
    QVERIFY(failures > 0);
}

QTEST_MAIN(TestDBTree)
#include "tst_dbtree.moc"
