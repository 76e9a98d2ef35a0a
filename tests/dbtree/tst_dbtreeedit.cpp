// The data-aware tree writing to its dataset: items inserted, moved and
// renamed (by code, by a drop, in the label editor) become records, parent
// values and list-field texts, and a write that fails leaves the table and the
// tree as they were. Over an in-memory dataset, SQLite and PostgreSQL, in
// full and smart loading.
#include "dbtree/tdbtreenodes.h"
#include "dbtree/tdbtreeview.h"
#include "dbtreefixture.h"
#include "platform/db/tdatasource.h"
#include "platform/db/tmemdataset.h"
#include "platform/sql/tsqlconnection.h"
#include "platform/sql/tsqltable.h"
#include "platform/widgets/tdragmanager.h"
#include "platform/widgets/tinplaceedit.h"
#include "platform/widgets/windowing.h"

#include "fixtures.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <map>

using namespace qmv;
using namespace qmv::test;

namespace {

const TDBTreeViewOptions kFull{trCanDBNavigate, trCheckHasChildren};
const TDBTreeViewOptions kSmart{trCanDBNavigate, trSmartRecordLoad, trCheckHasChildren};

// Exposes the base view's guard flags, so that a test can stand inside the
// view's own copying or moving.
class TProbeView : public TDBTreeView
{
public:
    void SetCopying(bool Value) { FCopying = Value; }
    void SetMoving(bool Value) { FMoving = Value; }
};

// The rows of a listing ("memory", "sqlite" or "postgres"; keys ID, parent
// PARENT, list field NAME, CODE = ID * 10) with a view bound over them, read
// in parent order for smart loading.
struct Scene
{
    std::unique_ptr<TMemDataSet> mem;
    std::unique_ptr<TSQLConnection> db;
    std::unique_ptr<TSQLTable> table;
    QString tableName;
    TDataSet *ds = nullptr;
    TDataSource source;
    TProbeView view;

    Scene(const QString &kind, const QString &rows, TDBTreeViewOptions options, const QString &dir,
          const QString &rootValue = QString())
    {
        const bool byParent = options.Contains(trSmartRecordLoad);
        if (kind == "memory") {
            mem = std::make_unique<TMemDataSet>();
            FillMemDataSet(*mem, ParseTreeListing(rows));
            if (byParent)
                mem->SetIndexFieldNames("PARENT");
            ds = mem.get();
        } else {
            static int counter = 0;
            db = std::make_unique<TSQLConnection>();
            if (kind == "sqlite") {
                db->SetDatabaseName(dir + "/tst_dbtreeedit.sqlite");
            } else {
                db->SetDriverName("QPSQL");
                db->SetHostName(qEnvironmentVariable("QMV_PG_HOST"));
                db->SetPort(qEnvironmentVariableIntValue("QMV_PG_PORT"));
                db->SetUserName(qEnvironmentVariable("QMV_PG_USER"));
                db->SetDatabaseName(qEnvironmentVariable("QMV_PG_DATABASE"));
            }
            db->Open();
            tableName = QStringLiteral("dbtreeedit%1_%2").arg(QCoreApplication::applicationPid()).arg(++counter);
            db->ExecSQL(QStringLiteral(
                            "CREATE TABLE %1 (ID INTEGER PRIMARY KEY, PARENT INTEGER, NAME VARCHAR(40), CODE INTEGER)")
                            .arg(tableName));
            for (const TTreeRow &r : ParseTreeListing(rows))
                db->ExecSQL(
                    QStringLiteral("INSERT INTO %1 (ID, PARENT, NAME, CODE) VALUES (:id, :parent, :name, :code)")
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
        ds->First();
        source.SetDataSet(ds);
        view.resize(300, 400);
        view.SetRootValue(rootValue);
        BindView(view, source, options);
    }
    ~Scene()
    {
        if (table) {
            table->Close();
            Guarded([&] { db->ExecSQL(QStringLiteral("DROP TABLE %1").arg(tableName)); });
        }
    }
    TTreeNode *Item(int key) { return view.DBTreeNodes()->GetTreeNode(Variant(key)); }
    int Current() { return ds->FieldByName("ID")->AsInteger(); }
    // The table as "id,parent,name" rows in key order, so that every backend
    // and index order reads alike.
    QString Table()
    {
        std::map<int, QString> rows;
        TDataSetBracket keep(ds);
        for (ds->First(); !ds->Eof(); ds->Next())
            rows[ds->FieldByName("ID")->AsInteger()] =
                QStringLiteral("%1,%2,%3")
                    .arg(ds->FieldByName("ID")->AsString(), ds->FieldByName("PARENT")->AsString(),
                         ds->FieldByName("NAME")->AsString());
        keep.Restore();
        QStringList out;
        for (const auto &[id, row] : rows)
            out << row;
        return out.join(';');
    }
    QString Tree() { return DumpTree(&view); }
    // Guards clear, controls enabled, registry and items agree, the dataset
    // browsing.
    QString Sound()
    {
        if (ds->State() != dsBrowse)
            return QStringLiteral("the dataset is left in state %1").arg(int(ds->State()));
        return view.CheckInvariants();
    }
};

// What a running program does after the call: the posted write arrives.
void Settle()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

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

QStringList Kinds()
{
    return {"memory", "sqlite", "postgres"};
}

// One row per backend and loading, named kind_loading_name.
template <typename Fill>
void BackendRows(const char *name, Fill fill)
{
    for (const QString &kind : Kinds())
        for (const bool smart : {false, true})
            fill(QTest::newRow(qPrintable(kind + (smart ? "_smart_" : "_full_") + name)) << kind << smart);
}

} // namespace

class TestDBTreeEdit : public QObject
{
    Q_OBJECT
    QTemporaryDir FDir;

private slots:
    void init();
    void cleanup();
    void insertItem_data();
    void insertItem();
    void newKeyHandlerAndDatasetKey_data();
    void newKeyHandlerAndDatasetKey();
    void smartNewKey_tookKeyOfUnloadedRecord_data();
    void smartNewKey_tookKeyOfUnloadedRecord();
    void filteredNewKey_tookKeyOfHiddenRecord();
    void textKeyWithoutHandler_raisesAndCreatesNothing();
    void insertionsOfTheViewsOwnWork_createNoRecords_data();
    void insertionsOfTheViewsOwnWork_createNoRecords();
    void moveWritesOnlyTheMovedRecord_data();
    void moveWritesOnlyTheMovedRecord();
    void dragInsideTheView_writesTheParent();
    void failedWrite_leavesTableAndTree_data();
    void failedWrite_leavesTableAndTree();
    void failedMove_retriedOnEveryMessage_data();
    void failedMove_retriedOnEveryMessage();
    void textFromCode_data();
    void textFromCode();
    void textWriteThrough_datasetFollowsSelection_data();
    void textWriteThrough_datasetFollowsSelection();
    void labelEdit_data();
    void labelEdit();
    void labelEditCharacters_data();
    void labelEditCharacters();
    void labelEditRefusedText_itemShowsTheRecord();
    void labelEditOfMemo_keepsLongText();
    void itemTextChangedWithoutWrite_listTextStaysTheRecords_data();
    void itemTextChangedWithoutWrite_listTextStaysTheRecords();

private:
    TExceptionHandler FOldHandler;
    QStringList FReported; // errors that reached the application's handler
};

void TestDBTreeEdit::init()
{
    FReported.clear();
    FOldHandler = ExceptionHandler();
    SetExceptionHandler([this](const std::exception &e) { FReported << QString::fromUtf8(e.what()); });
}

void TestDBTreeEdit::cleanup()
{
    Settle();
    SetExceptionHandler(FOldHandler);
}

// ---------------------------------------------------------------------------
// Inserting

void TestDBTreeEdit::insertItem_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("smart");
    QTest::addColumn<QString>("rows");
    QTest::addColumn<QString>("rootValue");
    QTest::addColumn<int>("parentKey"); // the item to add under; 0: the top level
    QTest::addColumn<QString>("added"); // the new record
    // A child under record 3 with 41 the largest key.
    const QString rows = "A\n B\n C\nD #41";
    BackendRows("childUnderRecord3", [&](QTestData &row) { row << rows << "" << 3 << "42,3,Birch"; });
    BackendRows("emptyTable_keyZero", [&](QTestData &row) {
        row << ""
            << "" << 0 << "0,0,Birch";
    });
    // Without a RootValue a top-level record is its own parent.
    BackendRows("topLevel_ownParent", [&](QTestData &row) { row << rows << "" << 0 << "42,42,Birch"; });
    BackendRows("topLevel_rootValueZero", [&](QTestData &row) {
        row << "A ^0\n B\n C\nD #41 ^0"
            << "0" << 0 << "42,0,Birch";
    });
}

// An item added by code becomes a record once the posted message arrives;
// the new item is selected and the dataset stands on its record.
void TestDBTreeEdit::insertItem()
{
    QFETCH(QString, kind);
    QFETCH(bool, smart);
    QFETCH(QString, rows);
    QFETCH(QString, rootValue);
    QFETCH(int, parentKey);
    QFETCH(QString, added);
    SKIP_UNLESS_BACKEND(kind);
    Scene s(kind, rows, smart ? kSmart : kFull, FDir.path(), rootValue);
    ExpandAll(s.view);
    const QString before = s.Table();
    const int count = s.ds->RecordCount();
    TTreeNode *parent = parentKey ? s.Item(parentKey) : nullptr;
    QVERIFY(!parentKey || parent);
    TTreeNode *birch = s.view.Items()->AddChild(parent, "Birch");
    QVERIFY(s.view.HasPendingChanges());
    QCOMPARE(s.ds->RecordCount(), count); // nothing inside the insert message
    Settle();
    QVERIFY(!s.view.HasPendingChanges());
    const int key = added.section(',', 0, 0).toInt();
    QCOMPARE(s.Item(key), birch);
    QCOMPARE(birch->Text(), QString("Birch"));
    QVERIFY(birch->Selected());
    QCOMPARE(s.Current(), key);
    QCOMPARE(s.view.DBTreeNodes()->GetDBTreeNode(Variant(key))->ParentValue().AsInteger(),
             added.section(',', 1, 1).toInt());
    QCOMPARE(s.Sound(), QString());
    // Reading the table reloads the view: it still shows the new record.
    QStringList expected = before.isEmpty() ? QStringList() : before.split(';');
    expected << added;
    std::sort(expected.begin(), expected.end(), [](const QString &a, const QString &b) {
        return a.section(',', 0, 0).toInt() < b.section(',', 0, 0).toInt();
    });
    QCOMPARE(s.Table(), expected.join(';'));
    QCOMPARE(s.Item(key), birch);
}

void TestDBTreeEdit::newKeyHandlerAndDatasetKey_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("smart");
    QTest::addColumn<bool>("datasetFillsKey");
    BackendRows("handlerKey", [](QTestData &row) { row << false; });
    BackendRows("datasetKeyWins", [](QTestData &row) { row << true; });
}

// OnCreateNewKeyValue gets the largest key and gives the new one; a key the
// dataset gives the record while appending wins over both.
void TestDBTreeEdit::newKeyHandlerAndDatasetKey()
{
    QFETCH(QString, kind);
    QFETCH(bool, smart);
    QFETCH(bool, datasetFillsKey);
    SKIP_UNLESS_BACKEND(kind);
    Scene s(kind, "A\n B\n C\nD #41", smart ? kSmart : kFull, FDir.path());
    ExpandAll(s.view);
    QStringList offered;
    s.view.OnCreateNewKeyValue = [&](TObject *Sender, Variant &Key) {
        QVERIFY(!Sender);
        offered << VarToStr(Key);
        Key = Variant(100);
    };
    if (datasetFillsKey)
        s.ds->OnNewRecord = [](TDataSet *DataSet) { DataSet->FieldByName("ID")->SetAsInteger(500); };
    TDBTreeNode *added = nullptr;
    s.view.OnAddNewItem = [&](TObject *, TDBTreeNode *&Entry) { added = Entry; };
    TTreeNode *birch = s.view.Items()->AddChild(s.Item(3), "Birch");
    Settle();
    QCOMPARE(offered, QStringList{"41"});
    const int key = datasetFillsKey ? 500 : 100;
    QCOMPARE(s.Table(), QStringLiteral("1,,A;2,1,B;3,1,C;41,,D;%1,3,Birch").arg(key));
    QCOMPARE(s.Item(key), birch);
    QVERIFY(added);
    QCOMPARE(added->KeyFieldValue().AsInteger(), key);
    QCOMPARE(s.Sound(), QString());
}

void TestDBTreeEdit::smartNewKey_tookKeyOfUnloadedRecord_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("rows");
    QTest::addColumn<int>("parentKey");
    QTest::addColumn<QString>("added");
    QTest::addColumn<QString>("tree");
    for (const QString &kind : Kinds()) {
        // A was never expanded: its child 7 is not in the registry (largest
        // 3), and the insertion itself loads it.
        QTest::newRow(qPrintable(kind + "_underNeverExpandedParent")) << kind << "A\n B #7\nC #3" << 1 << "8,1,New"
                                                                      << "A(New,B),C";
        // A record no load will meet (its parent 5 is not there) holds 99.
        QTest::newRow(qPrintable(kind + "_datasetMaxBeyondRegistry")) << kind << "A\nB\nX #99 ^5" << 0 << "100,100,New"
                                                                      << "A,B,New";
    }
}

// In smart loading the registry does not hold every record: the new key is
// one no record has.
void TestDBTreeEdit::smartNewKey_tookKeyOfUnloadedRecord()
{
    QFETCH(QString, kind);
    QFETCH(QString, rows);
    QFETCH(int, parentKey);
    QFETCH(QString, added);
    QFETCH(QString, tree);
    SKIP_UNLESS_BACKEND(kind);
    Scene s(kind, rows, kSmart, FDir.path());
    const QString before = s.Table();
    s.view.Items()->AddChild(parentKey ? s.Item(parentKey) : nullptr, "New");
    Settle();
    QCOMPARE(s.Table(), before + ";" + added);
    if (parentKey)
        s.Item(parentKey)->Expand(false);
    QCOMPARE(s.Tree(), tree);
    QCOMPARE(s.Sound(), QString());
}

// A filter hides records from a full load too; the new key passes them.
void TestDBTreeEdit::filteredNewKey_tookKeyOfHiddenRecord()
{
    Scene s("memory", "A\nB\nX #50", kFull, FDir.path());
    s.ds->SetFilter("ID < 10");
    s.ds->SetFiltered(true);
    QCOMPARE(s.Tree(), QString("A,B"));
    s.view.Items()->AddChild(nullptr, "New");
    Settle();
    s.ds->SetFiltered(false);
    QCOMPARE(s.Table(), QString("1,,A;2,,B;50,,X;51,51,New"));
}

// A text key cannot be counted on: without a handler the insertion raises,
// names the key, and leaves table and tree as they were.
void TestDBTreeEdit::textKeyWithoutHandler_raisesAndCreatesNothing()
{
    TMemDataSet ds;
    ds.FieldDefs().Add("ID", ftString, 10);
    ds.FieldDefs().Add("PARENT", ftString, 10);
    ds.FieldDefs().Add("NAME", ftString, 40);
    ds.CreateDataSet();
    ds.AppendRecord({Variant("ab"), Variant(), Variant("A")});
    ds.AppendRecord({Variant("cd"), Variant("ab"), Variant("B")});
    TDataSource source;
    source.SetDataSet(&ds);
    TDBTreeView view;
    BindView(view, source, kFull);
    const QString before = DumpDataSet(&ds);
    view.Items()->AddChild(view.DBTreeNodes()->GetTreeNode(Variant("ab")), "New");
    try {
        view.Perform(WM_NULL);
        QFAIL("no error raised");
    } catch (const EDBTreeViewError &e) {
        QVERIFY2(QString::fromUtf8(e.what()).contains("cd"), e.what());
    }
    QCOMPARE(DumpDataSet(&ds), before);
    QCOMPARE(DumpTree(&view), QString("A(B)"));
    QCOMPARE(ds.State(), dsBrowse);
    QCOMPARE(view.CheckInvariants(), QString());
    // Written once: the posted message finds nothing to do.
    Settle();
    QVERIFY(FReported.isEmpty());

    // With a handler the key is the handler's.
    view.OnCreateNewKeyValue = [](TObject *, Variant &Key) { Key = Variant("zz"); };
    view.Items()->AddChild(view.DBTreeNodes()->GetTreeNode(Variant("ab")), "New");
    Settle();
    QCOMPARE(DumpDataSet(&ds), before + ";zz,ab,New");
}

void TestDBTreeEdit::insertionsOfTheViewsOwnWork_createNoRecords_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("smart");
    QTest::addColumn<QString>("work");
    for (const char *work : {"loading", "copying", "moving"})
        BackendRows(work, [&](QTestData &row) { row << QString(work); });
}

// Items the view adds in its own work (a load, a copy, a move) are not new
// records.
void TestDBTreeEdit::insertionsOfTheViewsOwnWork_createNoRecords()
{
    QFETCH(QString, kind);
    QFETCH(bool, smart);
    QFETCH(QString, work);
    SKIP_UNLESS_BACKEND(kind);
    Scene s(kind, "A\n B\n  C\nD", smart ? kSmart : kFull, FDir.path());
    const QString before = s.Table();
    if (work == "loading") {
        s.view.RefreshItems();
        ExpandAll(s.view);
        Settle();
        QCOMPARE(s.Tree(), QString("A(B(C)),D"));
    } else {
        work == "copying" ? s.view.SetCopying(true) : s.view.SetMoving(true);
        s.view.Items()->AddChild(s.Item(4), "X");
        s.view.SetCopying(false);
        s.view.SetMoving(false);
        Settle();
    }
    QCOMPARE(s.Table(), before);
    QVERIFY(!s.view.HasPendingChanges());
}

// ---------------------------------------------------------------------------
// Moving

void TestDBTreeEdit::moveWritesOnlyTheMovedRecord_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("smart");
    QTest::addColumn<QString>("how");     // "moveTo" or "drop" (the drag's own move)
    QTest::addColumn<int>("target");      // 0: the top level
    QTest::addColumn<QString>("root");    // RootValue
    QTest::addColumn<QString>("parentB"); // B's parent field afterwards
    for (const char *how : {"moveTo", "drop"}) {
        BackendRows((QByteArray(how) + "_underD").constData(), [&](QTestData &row) {
            row << QString(how) << 4 << ""
                << "4";
        });
        BackendRows((QByteArray(how) + "_topLevel_ownParent").constData(), [&](QTestData &row) {
            row << QString(how) << 0 << ""
                << "2";
        });
    }
    BackendRows("moveTo_topLevel_rootValue", [&](QTestData &row) {
        row << "moveTo" << 0 << "0"
            << "0";
    });
}

// Moving B (with its child C) rewrites B's parent field and nothing else.
void TestDBTreeEdit::moveWritesOnlyTheMovedRecord()
{
    QFETCH(QString, kind);
    QFETCH(bool, smart);
    QFETCH(QString, how);
    QFETCH(int, target);
    QFETCH(QString, root);
    QFETCH(QString, parentB);
    SKIP_UNLESS_BACKEND(kind);
    const QString rows = root.isEmpty() ? "A\n B\n  C\nD" : "A ^0\n B\n  C\nD ^0";
    Scene s(kind, rows, smart ? kSmart : kFull, FDir.path(), root);
    ExpandAll(s.view);
    const QString top = root.isEmpty() ? "" : "0";
    TTreeNode *b = s.Item(2);
    TTreeNode *d = target ? s.Item(target) : nullptr;
    if (how == "moveTo")
        b->MoveTo(d, d ? naAddChild : naAdd);
    else
        QCOMPARE(s.view.MoveTreeNodeStructure(b, d, false), b);
    Settle();
    QCOMPARE(s.Tree(), target ? QString("A,D(B(C))") : QString("A,D,B(C)"));
    QCOMPARE(s.view.DBTreeNodes()->GetDBTreeNode(Variant(2))->ParentValue().AsInteger(), parentB.toInt());
    QCOMPARE(s.Sound(), QString());
    QCOMPARE(s.Table(), QStringLiteral("1,%1,A;2,%2,B;3,2,C;4,%1,D").arg(top, parentB));
}

// A drag with the mouse inside the view writes the dragged record's parent.
void TestDBTreeEdit::dragInsideTheView_writesTheParent()
{
    Scene s("memory", "A\n B\nD", kFull, FDir.path());
    s.view.SetDragMode(dmAutomatic);
    s.view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&s.view));
    QApplication::setActiveWindow(&s.view);
    s.view.SetFocus();
    s.view.FullExpand();
    auto centre = [&](TTreeNode *n) {
        const TRect r = n->DisplayRect(true);
        return QPoint((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2);
    };
    QWidget *client = s.view.ClientWidget();
    const QPoint from = centre(s.Item(2));
    QTest::mouseMove(client, from);
    QTest::mousePress(client, Qt::LeftButton, {}, from);
    QTest::mouseEvent(QTest::MouseMove, client, Qt::NoButton, {},
                      from + QPoint(QApplication::startDragDistance() + 2, 0));
    QVERIFY(s.view.Dragging());
    const QPoint to = centre(s.Item(3));
    QTest::mouseEvent(QTest::MouseMove, client, Qt::NoButton, {}, to);
    QTest::mouseRelease(client, Qt::LeftButton, {}, to);
    Settle();
    QCOMPARE(s.Tree(), QString("A,D(B)"));
    QCOMPARE(s.Table(), QString("1,,A;2,3,B;3,,D"));
    QCOMPARE(s.Sound(), QString());
    TDragManager::CancelDrag();
}

// ---------------------------------------------------------------------------
// Failures

void TestDBTreeEdit::failedWrite_leavesTableAndTree_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("smart");
    QTest::addColumn<QString>("operation"); // insert, move, rename
    QTest::addColumn<QString>("fault");     // the dataset event that raises
    const std::pair<const char *, const char *> cases[] = {
        {"insert", "BeforeInsert"}, {"insert", "BeforePost"}, {"move", "BeforeEdit"},
        {"move", "BeforePost"},     {"rename", "BeforeEdit"}, {"rename", "BeforePost"},
    };
    for (const auto &[operation, fault] : cases)
        BackendRows((QByteArray(operation) + "_" + fault).constData(),
                    [&](QTestData &row) { row << QString(operation) << QString(fault); });
}

// A write that fails reaches the caller once; afterwards the table is as it
// was, the tree shows it (the new item gone, the moved subtree back under its
// parent, the renamed item with the record's text), every guard is clear and
// the dataset is browsing. Nothing is tried again.
void TestDBTreeEdit::failedWrite_leavesTableAndTree()
{
    QFETCH(QString, kind);
    QFETCH(bool, smart);
    QFETCH(QString, operation);
    QFETCH(QString, fault);
    SKIP_UNLESS_BACKEND(kind);
    Scene s(kind, "A\n B\n  C\nD", smart ? kSmart : kFull, FDir.path());
    ExpandAll(s.view);
    s.Item(4)->SetSelected(true);
    const QString table = s.Table();
    const QString tree = s.Tree();
    auto refuse = [](TDataSet *) { throw EDatabaseError("refused by the test"); };
    (fault == "BeforeInsert" ? s.ds->BeforeInsert
     : fault == "BeforeEdit" ? s.ds->BeforeEdit
                             : s.ds->BeforePost) = refuse;
    if (operation == "insert") {
        s.view.Items()->AddChild(s.Item(2), "New");
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, s.view.Perform(WM_NULL));
    } else if (operation == "move") {
        // MoveTo's own last messages come after the subtree has moved: the
        // write runs there, and its error reaches the code that moved.
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, s.Item(2)->MoveTo(s.Item(4), naAddChild));
    } else {
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, s.Item(3)->SetText("Renamed"));
        QCOMPARE(s.Item(3)->Text(), QString("C"));
    }
    s.view.Perform(WM_NULL); // not tried again
    Settle();
    QVERIFY(FReported.isEmpty());
    // The tree as the failure left it (reading the table reloads it).
    QCOMPARE(s.Tree(), tree);
    QCOMPARE(s.Sound(), QString());
    QVERIFY(s.Item(4)->Selected());
    QCOMPARE(s.Current(), 4);
    QCOMPARE(s.Table(), table);
    // The next write of the same kind goes through.
    s.ds->BeforeInsert = s.ds->BeforeEdit = s.ds->BeforePost = nullptr;
    s.Item(3)->SetText("Renamed");
    QCOMPARE(s.Table(), QString(table).replace("3,2,C", "3,2,Renamed"));
}

void TestDBTreeEdit::failedMove_retriedOnEveryMessage_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("smart");
    BackendRows("postRefused", [](QTestData &) {});
}

// The regression: a move whose post is refused was kept pending, so every
// later message of the view wrote it again and raised again.
void TestDBTreeEdit::failedMove_retriedOnEveryMessage()
{
    QFETCH(QString, kind);
    QFETCH(bool, smart);
    SKIP_UNLESS_BACKEND(kind);
    Scene s(kind, "A\n B\nD", smart ? kSmart : kFull, FDir.path());
    ExpandAll(s.view);
    int posts = 0;
    s.ds->BeforePost = [&](TDataSet *) {
        ++posts;
        throw EDatabaseError("refused by the test");
    };
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, s.Item(2)->MoveTo(s.Item(3), naAddChild));
    for (int i = 0; i < 3; ++i)
        s.view.Perform(WM_NULL);
    s.Item(1)->SetSelected(true);
    Settle();
    QCOMPARE(posts, 1);
    QVERIFY(!s.view.HasPendingChanges());
    QCOMPARE(s.Tree(), QString("A(B),D"));
}

// ---------------------------------------------------------------------------
// Item text

void TestDBTreeEdit::textFromCode_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("smart");
    QTest::addColumn<QString>("displayField");
    QTest::addColumn<QString>("table");
    BackendRows("listFieldOnly_written", [](QTestData &row) {
        row << ""
            << "1,,A;2,1,Renamed;3,,D";
    });
    BackendRows("displayFields_notWritten", [](QTestData &row) {
        row << "NAME;CODE"
            << "1,,A;2,1,B;3,,D";
    });
}

// Code that sets an item's text writes it into the record's list field when
// the item text is the list field alone.
void TestDBTreeEdit::textFromCode()
{
    QFETCH(QString, kind);
    QFETCH(bool, smart);
    QFETCH(QString, displayField);
    QFETCH(QString, table);
    SKIP_UNLESS_BACKEND(kind);
    Scene s(kind, "A\n B\nD", smart ? kSmart : kFull, FDir.path());
    s.view.SetDisplayFieldName(displayField);
    ExpandAll(s.view);
    s.Item(2)->SetText("Renamed");
    Settle();
    QCOMPARE(s.Item(2)->Text(), QString("Renamed"));
    QCOMPARE(s.Sound(), QString());
    QCOMPARE(s.Table(), table);
}

void TestDBTreeEdit::textWriteThrough_datasetFollowsSelection_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("smart");
    QTest::addColumn<int>("selected"); // 0: none
    BackendRows("selectionElsewhere", [](QTestData &row) { row << 1; });
    BackendRows("noSelection", [](QTestData &row) { row << 0; });
}

// The regression: after the write the selection returned to the item that
// was selected, and the dataset stayed on the renamed record.
void TestDBTreeEdit::textWriteThrough_datasetFollowsSelection()
{
    QFETCH(QString, kind);
    QFETCH(bool, smart);
    QFETCH(int, selected);
    SKIP_UNLESS_BACKEND(kind);
    TDBTreeViewOptions options = smart ? kSmart : kFull;
    if (!selected)
        options.Exclude(trCanDBNavigate); // else the view selects the current record's item
    Scene s(kind, "A\n B\nD", options, FDir.path());
    ExpandAll(s.view);
    if (selected) {
        s.Item(selected)->SetSelected(true);
    } else {
        s.view.SetSelected(nullptr);
        s.ds->Locate("ID", Variant(1));
    }
    QCOMPARE(s.Current(), 1);
    s.Item(2)->SetText("Renamed");
    QCOMPARE(s.Table(), QString("1,,A;2,1,Renamed;3,,D"));
    QCOMPARE(s.view.Selected(), selected ? s.Item(selected) : nullptr);
    QCOMPARE(s.Current(), 1);
    QCOMPARE(s.Sound(), QString());
}

// ---------------------------------------------------------------------------
// Label edit

void TestDBTreeEdit::labelEdit_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("smart");
    QTest::addColumn<bool>("cancel");
    BackendRows("accepted", [](QTestData &row) { row << false; });
    BackendRows("cancelled", [](QTestData &row) { row << true; });
}

// With display fields the user edits the raw list-field text; the accepted
// text goes into the field (posted when the dataset moves on), a cancelled
// edit changes nothing and the item shows its composed text again.
void TestDBTreeEdit::labelEdit()
{
    QFETCH(QString, kind);
    QFETCH(bool, smart);
    QFETCH(bool, cancel);
    SKIP_UNLESS_BACKEND(kind);
    Scene s(kind, "A\n B\nD", smart ? kSmart : kFull, FDir.path());
    s.view.SetDisplayFieldName("NAME;CODE");
    s.view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&s.view));
    ExpandAll(s.view);
    TTreeNode *b = s.Item(2);
    QCOMPARE(b->Text(), QString("B - 20"));
    QVERIFY(b->EditText());
    auto *editor = qobject_cast<TInplaceEdit *>(reinterpret_cast<QWidget *>(s.view.Perform(TVM_GETEDITCONTROL)));
    QVERIFY(editor);
    QCOMPARE(editor->text(), QString("B"));
    QCOMPARE(b->Text(), QString("B"));
    QCOMPARE(s.Current(), 2);
    QCOMPARE(s.ds->State(), dsEdit);
    QCOMPARE(editor->Perform(EM_GETLIMITTEXT), LRESULT(40));
    editor->selectAll();
    QTest::keyClicks(editor, "Birch");
    QCOMPARE(editor->text(), QString("Birch"));
    b->EndEdit(cancel);
    QVERIFY(!s.view.IsEditing());
    QCOMPARE(s.ds->FieldByName("NAME")->AsString(), cancel ? QString("B") : QString("Birch"));
    QCOMPARE(b->Text(), cancel ? QString("B - 20") : QString("Birch - 20"));
    s.Item(1)->SetSelected(true); // the dataset moves on and posts
    QCOMPARE(s.Table(), cancel ? QString("1,,A;2,1,B;3,,D") : QString("1,,A;2,1,Birch;3,,D"));
    QCOMPARE(s.Sound(), QString());
    QVERIFY(FReported.isEmpty());
}

// A memo's display width is a column width, not a length: the editor of a
// memo list field took 10 characters and cut a longer name when accepted.
void TestDBTreeEdit::labelEditOfMemo_keepsLongText()
{
    TMemDataSet ds;
    ds.FieldDefs().Add("ID", ftInteger);
    ds.FieldDefs().Add("PARENT", ftInteger);
    ds.FieldDefs().Add("NAME", ftMemo);
    ds.CreateDataSet();
    ds.AppendRecord({1, Variant(), Variant("Office")});
    TDataSource source;
    source.SetDataSet(&ds);
    TDBTreeView view;
    BindView(view, source, kFull);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    TTreeNode *item = view.DBTreeNodes()->GetTreeNode(Variant(1));
    QVERIFY(item->EditText());
    auto *editor = qobject_cast<TInplaceEdit *>(reinterpret_cast<QWidget *>(view.Perform(TVM_GETEDITCONTROL)));
    QVERIFY(editor);
    const QString name = QStringLiteral("Office Quality (renamed once more)");
    editor->selectAll();
    QTest::keyClicks(editor, name);
    QCOMPARE(editor->text(), name);
    item->EndEdit(false);
    ds.CheckBrowseMode();
    QCOMPARE(ds.FieldByName("NAME")->AsString(), name);
    QCOMPARE(item->Text(), name);
}

void TestDBTreeEdit::labelEditCharacters_data()
{
    QTest::addColumn<QString>("listField");
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("beeps");
    // CODE is an integer: a letter is refused with a beep, digits and
    // backspace go through.
    QTest::newRow("numericField_letterBeeps") << "CODE" << false << "x"
                                              << "20" << 1;
    QTest::newRow("numericField_digitsAndBackspace") << "CODE" << false << "5\b7"
                                                     << "207" << 0;
    QTest::newRow("textField_anything") << "NAME" << false << "x1"
                                        << "Bx1" << 0;
    QTest::newRow("readOnlyDataset_nothingSilently") << "NAME" << true << "x\b"
                                                     << "B" << 0;
}

// The editor's characters pass the list field's own check.
void TestDBTreeEdit::labelEditCharacters()
{
    QFETCH(QString, listField);
    QFETCH(bool, readOnly);
    QFETCH(QString, typed);
    QFETCH(QString, text);
    QFETCH(int, beeps);
    int heard = 0;
    const TMessageBeepFunc old = SetMessageBeepFunc([&](unsigned) { ++heard; });
    const auto restore = qScopeGuard([&] { SetMessageBeepFunc(old); });
    Scene s("memory", "A\n B\nD", kFull, FDir.path());
    s.view.SetListFieldName(listField);
    s.mem->SetReadOnly(readOnly);
    s.view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&s.view));
    s.view.FullExpand();
    TTreeNode *b = s.Item(2);
    QVERIFY(b->EditText());
    auto *editor = qobject_cast<TInplaceEdit *>(reinterpret_cast<QWidget *>(s.view.Perform(TVM_GETEDITCONTROL)));
    QVERIFY(editor);
    editor->end(false);
    for (QChar c : typed) {
        if (c == QLatin1Char('\b'))
            QTest::keyClick(editor, Qt::Key_Backspace);
        else
            QTest::keyClick(editor, c.toLatin1());
    }
    QCOMPARE(editor->text(), text);
    QCOMPARE(heard, beeps);
    QCOMPARE(s.ds->State(), readOnly ? dsBrowse : dsEdit);
    b->EndEdit(true);
    QCOMPARE(s.ds->FieldByName(listField)->AsString(), listField == "CODE" ? QString("20") : QString("B"));
    QCOMPARE(s.view.CheckInvariants(), QString());
}

// Text that passed no character check (pasted) and that the field refuses:
// the error goes to the application's handler once, the item shows the
// record's text, and the edit the label edit began goes back to browsing.
void TestDBTreeEdit::labelEditRefusedText_itemShowsTheRecord()
{
    Scene s("memory", "A\n B\nD", kFull, FDir.path());
    s.view.SetListFieldName("CODE");
    s.view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&s.view));
    s.view.FullExpand();
    TTreeNode *b = s.Item(2);
    QVERIFY(b->EditText());
    auto *editor = qobject_cast<TInplaceEdit *>(reinterpret_cast<QWidget *>(s.view.Perform(TVM_GETEDITCONTROL)));
    QVERIFY(editor);
    editor->setText("12ab");
    b->EndEdit(false);
    QCOMPARE(FReported.size(), 1);
    QCOMPARE(b->Text(), QString("20"));
    QCOMPARE(s.ds->State(), dsBrowse);
    QCOMPARE(s.view.CheckInvariants(), QString());
    QVERIFY(!s.view.IsEditing());
    QCOMPARE(s.ds->FieldByName("CODE")->AsInteger(), 20);
}

void TestDBTreeEdit::itemTextChangedWithoutWrite_listTextStaysTheRecords_data()
{
    QTest::addColumn<bool>("smart");
    QTest::newRow("fullLoad") << false;
    QTest::newRow("smartLoad") << true;
}

// An entry whose item shows its list text reads it from the item; a text the
// item gets without a write (here while a label editor is open, when the
// view writes nothing) must not become the entry's ListText, which is the
// record's text at the last refresh. So must an item going away.
void TestDBTreeEdit::itemTextChangedWithoutWrite_listTextStaysTheRecords()
{
    QFETCH(bool, smart);
    Scene s("memory", "A\n B\n C\nD", smart ? kSmart : kFull, FDir.path());
    s.view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&s.view));
    s.view.FullExpand();
    TDBTreeNode *b = s.view.DBTreeNodes()->GetDBTreeNode(Variant(2));
    TDBTreeNode *c = s.view.DBTreeNodes()->GetDBTreeNode(Variant(3));
    QVERIFY(b && c && b->TreeNode() && c->TreeNode());
    QCOMPARE(b->ListText(), QString("B"));
    QVERIFY(s.Item(4)->EditText());
    b->TreeNode()->SetText("renamed");
    s.Item(4)->EndEdit(true);
    QCOMPARE(b->TreeNode()->Text(), QString("renamed"));
    QCOMPARE(b->ListText(), QString("B"));
    QCOMPARE(s.Table(), QString("1,,A;2,1,B;3,1,C;4,,D"));
    // The entry outlives its item: it keeps the text.
    TTreeNode *item = c->TreeNode();
    s.view.DBTreeNodes()->ItemDestroyed(item);
    QCOMPARE(c->TreeNode(), nullptr);
    QCOMPARE(c->ListText(), QString("C"));
    c->SetTreeNode(item);
    QCOMPARE(s.view.CheckInvariants(), QString());
}

QTEST_MAIN(TestDBTreeEdit)
#include "tst_dbtreeedit.moc"
