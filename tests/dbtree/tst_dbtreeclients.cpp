// Two clients of one PostgreSQL table, each in its own session with its own
// dataset and view: one moves a subtree while the other renames a node in
// it. Neither update may be lost; where both change the same value of one
// row, the later write is refused with the conflict error and changes
// nothing, in the table or in its client; after a refresh each client shows
// what the other did.
//
// Runs only against the server the test script starts (QMV_PG_*).
#include "dbtree/tdbtreenodes.h"
#include "dbtree/tdbtreeview.h"
#include "dbtreefixture.h"
#include "dbtreetables.h"
#include "platform/db/tdatasource.h"
#include "platform/sql/tsqlconnection.h"
#include "platform/sql/tsqltable.h"

#include <QAbstractItemModelTester>
#include <QtTest>
#include <memory>

using namespace qmv;
using namespace qmv::test;

namespace {

const TDBTreeViewOptions kFull{trCanDBNavigate, trCheckHasChildren};
const TDBTreeViewOptions kSmart = kFull + trSmartRecordLoad;
constexpr int kRoot = 0;

// Ids by line; the top level has parent 0.
const char *const kListing = R"(
Src
  Sub
    Leaf
  Side
Dst
Other
)";
constexpr int kSrc = 1, kSub = 2, kLeaf = 3, kDst = 5, kOther = 6;

void ConfigurePg(TSQLConnection &db)
{
    db.SetDriverName("QPSQL");
    db.SetHostName(qEnvironmentVariable("QMV_PG_HOST"));
    db.SetPort(qEnvironmentVariableIntValue("QMV_PG_PORT"));
    db.SetUserName(qEnvironmentVariable("QMV_PG_USER"));
    db.SetDatabaseName(qEnvironmentVariable("QMV_PG_DATABASE"));
}

// One user: a session of its own, the table read into its own cache, a view.
struct TClient
{
    TSQLConnection Db; // declared first: closed after the table
    TSQLTable Table;
    TDataSource Source;
    TDBTreeView View;

    TClient(const QString &table, TDBTreeViewOptions options, TUpdateMode mode)
    {
        ConfigurePg(Db);
        Db.Open();
        Table.SetConnection(&Db);
        Table.SetTableName(table);
        Table.SetUpdateMode(mode);
        if (options.Contains(trSmartRecordLoad))
            Table.SetIndexFieldNames("PARENT");
        Table.Open();
        Source.SetDataSet(&Table);
        View.resize(300, 400);
        View.SetRootValue(QString::number(kRoot));
        BindView(View, Source, options);
    }
    TTreeNode *Item(int key) const { return View.DBTreeNodes()->GetTreeNode(Variant(key)); }
    // The key of the item's parent item; Null at the top or without an item.
    Variant ParentKeyOf(int key) const
    {
        TTreeNode *n = Item(key);
        return n && n->Parent() ? View.DBTreeNodes()->GetKeyFieldValue(n->Parent()) : Variant();
    }
    // The client shows the whole subtree the edits work in: in smart loading
    // expanding reads the children.
    void ShowSubtree() const
    {
        if (TTreeNode *n = Item(kSrc))
            n->Expand(false);
        if (TTreeNode *n = Item(kSub))
            n->Expand(false);
    }
};

enum class TEdit { MoveSubToDst, MoveSubToOther, RenameSub, RenameLeaf };

// Runs one client's change as a user makes it: a drop, or a new item text,
// then the next message that writes it.
void Apply(TClient &c, TEdit edit)
{
    switch (edit) {
    case TEdit::MoveSubToDst: c.View.MoveTreeNodeStructure(c.Item(kSub), c.Item(kDst), false); break;
    case TEdit::MoveSubToOther: c.View.MoveTreeNodeStructure(c.Item(kSub), c.Item(kOther), false); break;
    case TEdit::RenameSub: c.Item(kSub)->SetText("Renamed"); break;
    case TEdit::RenameLeaf: c.Item(kLeaf)->SetText("Renamed"); break;
    }
    c.View.Perform(WM_NULL);
}

int Target(TEdit edit)
{
    return edit == TEdit::RenameLeaf ? kLeaf : kSub;
}

} // namespace

Q_DECLARE_METATYPE(TEdit)

class TestDBTreeClients : public QObject
{
    Q_OBJECT
    std::unique_ptr<TSQLConnection> FAdmin; // makes, reads and drops the tables
    QString FTable;
    int FTables = 0;

    TRows Rows() { return QueryRows(FAdmin->Database(), FTable); }
    // The value of one column of one row, as the database holds it.
    QString Stored(int id, const char *column)
    {
        for (const TRecord &r : Rows())
            if (r.Id == QString::number(id))
                return QLatin1String(column) == QLatin1String("PARENT") ? r.Parent : r.Name;
        return QStringLiteral("<no row %1>").arg(id);
    }

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void concurrentEdits_data();
    void concurrentEdits();
};

void TestDBTreeClients::initTestCase()
{
    QMV_REQUIRE_PG();
    FAdmin = std::make_unique<TSQLConnection>();
    ConfigurePg(*FAdmin);
    FAdmin->Open();
}

void TestDBTreeClients::init()
{
    FTable = QStringLiteral("clients%1_%2").arg(QCoreApplication::applicationPid()).arg(++FTables);
    FAdmin->ExecSQL(
        QStringLiteral("CREATE TABLE %1 (ID INTEGER PRIMARY KEY, PARENT INTEGER, NAME VARCHAR(40), CODE INTEGER)")
            .arg(FTable));
    for (const TTreeRow &r : ParseTreeListing(QString::fromLatin1(kListing)))
        FAdmin->ExecSQL(
            QStringLiteral("INSERT INTO %1 (ID, PARENT, NAME, CODE) VALUES (:id, :parent, :name, :code)").arg(FTable),
            {{"id", r.Id},
             {"parent", Variant(r.ParentId.IsNull() ? kRoot : r.ParentId.AsInteger())},
             {"name", Variant(r.Name)},
             {"code", Variant(r.Id.AsInteger() * 10)}});
}

void TestDBTreeClients::cleanup()
{
    if (FAdmin && !FTable.isEmpty())
        Guarded([&] { FAdmin->ExecSQL(QStringLiteral("DROP TABLE %1").arg(FTable)); });
    FTable.clear();
}

void TestDBTreeClients::concurrentEdits_data()
{
    QTest::addColumn<bool>("smart");
    QTest::addColumn<int>("updateMode");
    QTest::addColumn<TEdit>("first");  // client A, written first
    QTest::addColumn<TEdit>("second"); // client B, from what it read before A wrote
    QTest::addColumn<bool>("conflict");
    for (bool smart : {false, true}) {
        const QString mode = smart ? QStringLiteral("_smart") : QStringLiteral("_full");
        // Different rows: both stay.
        QTest::newRow(qPrintable("moveSubtree_renameInside" + mode))
            << smart << int(upWhereChanged) << TEdit::MoveSubToDst << TEdit::RenameLeaf << false;
        QTest::newRow(qPrintable("renameInside_moveSubtree" + mode))
            << smart << int(upWhereChanged) << TEdit::RenameLeaf << TEdit::MoveSubToDst << false;
        // One row, different columns: each write touches only its own column.
        QTest::newRow(qPrintable("moveSubtree_renameMovedNode" + mode))
            << smart << int(upWhereChanged) << TEdit::MoveSubToDst << TEdit::RenameSub << false;
        // One row, and the second writer's values as read no longer hold.
        QTest::newRow(qPrintable("moveSubtree_renameMovedNode_whereAll" + mode))
            << smart << int(upWhereAll) << TEdit::MoveSubToDst << TEdit::RenameSub << true;
        QTest::newRow(qPrintable("renameNode_moveIt_whereAll" + mode))
            << smart << int(upWhereAll) << TEdit::RenameSub << TEdit::MoveSubToDst << true;
        // Both move the same node: the same value of one row.
        QTest::newRow(qPrintable("bothMoveSubtree" + mode))
            << smart << int(upWhereChanged) << TEdit::MoveSubToDst << TEdit::MoveSubToOther << true;
    }
}

void TestDBTreeClients::concurrentEdits()
{
    QFETCH(bool, smart);
    QFETCH(int, updateMode);
    QFETCH(TEdit, first);
    QFETCH(TEdit, second);
    QFETCH(bool, conflict);
    const TDBTreeViewOptions options = smart ? kSmart : kFull;
    TClient a(FTable, options, TUpdateMode(updateMode));
    TClient b(FTable, options, TUpdateMode(updateMode));
    a.ShowSubtree();
    b.ShowSubtree();
    QVERIFY(a.Item(Target(first)));
    QVERIFY(b.Item(Target(second)));

    const auto expected = [](TEdit edit) {
        switch (edit) {
        case TEdit::MoveSubToDst: return std::pair{kSub, QString::number(kDst)};
        case TEdit::MoveSubToOther: return std::pair{kSub, QString::number(kOther)};
        case TEdit::RenameSub: return std::pair{kSub, QStringLiteral("Renamed")};
        case TEdit::RenameLeaf: return std::pair{kLeaf, QStringLiteral("Renamed")};
        }
        return std::pair{0, QString()};
    };
    const auto column = [](TEdit edit) {
        return edit == TEdit::RenameSub || edit == TEdit::RenameLeaf ? "NAME" : "PARENT";
    };

    Apply(a, first);
    const TRows afterFirst = Rows();
    QCOMPARE(Stored(expected(first).first, column(first)), expected(first).second);

    QString refused;
    bool changed = false; // the refusal was the conflict error
    try {
        Apply(b, second);
    } catch (const ESQLRecordChanged &e) {
        refused = QString::fromUtf8(e.what());
        changed = true;
    } catch (const std::exception &e) {
        refused = QString::fromUtf8(e.what());
    }
    if (conflict) {
        QVERIFY2(changed, qPrintable("the later write was not refused as changed by another user: "
                                     + (refused.isEmpty() ? QStringLiteral("it succeeded") : refused)));
        QVERIFY2(refused.contains(FTable, Qt::CaseInsensitive), qPrintable(refused));
        // The refused write changed nothing, in the table or in its client.
        QCOMPARE(RowDiff(afterFirst, Rows()), QString());
        QCOMPARE(b.Table.State(), dsBrowse);
        QCOMPARE(b.View.CheckInvariants(), QString());
        QCOMPARE(TreeDiff(b.View, DataSetRows(&b.Table)), QString());
    } else {
        QVERIFY2(refused.isEmpty(), qPrintable("the second write was refused: " + refused));
        // No update lost: both changes stand.
        QCOMPARE(Stored(expected(first).first, column(first)), expected(first).second);
        QCOMPARE(Stored(expected(second).first, column(second)), expected(second).second);
    }

    // After a refresh each client shows the table, and so the other's change.
    a.Table.Refresh();
    b.Table.Refresh();
    const TRows table = Rows();
    for (TClient *c : {&a, &b}) {
        QCOMPARE(c->Table.State(), dsBrowse);
        QCOMPARE(c->View.CheckInvariants(), QString());
        QCOMPARE(RowDiff(table, DataSetRows(&c->Table)), QString());
        QCOMPARE(TreeDiff(c->View, table), QString());
    }
    // In words, for the moved node and the renamed one: B sees A's change.
    const auto [key, value] = expected(first);
    if (column(first) == QLatin1String("NAME")) {
        QVERIFY(b.Item(key));
        QCOMPARE(b.Item(key)->Text(), value);
    } else if (!smart) { // in smart loading the moved item may stand under a parent never expanded
        QCOMPARE(ValueText(b.ParentKeyOf(key)), value);
    }
    if (!conflict) {
        const auto [key2, value2] = expected(second);
        if (column(second) == QLatin1String("NAME")) {
            QVERIFY(a.Item(key2));
            QCOMPARE(a.Item(key2)->Text(), value2);
        } else if (!smart) {
            QCOMPARE(ValueText(a.ParentKeyOf(key2)), value2);
        }
    }
}

QTEST_MAIN(TestDBTreeClients)
#include "tst_dbtreeclients.moc"
