// The data-aware tree writing structure changes to its dataset: copies
// becoming records (keys, parents, copied field values), subtrees deleted
// with their records, transfers between two views (data-aware and plain),
// the entries' drawing attributes, and what a failure part way leaves.
// Over an in-memory dataset, SQLite and (when configured) PostgreSQL.
#include "autotree/autotreeresources.h"
#include "dbtree/dbtr_bde.h"
#include "dbtree/tdbtreenodes.h"
#include "dbtree/tdbtreeview.h"
#include "dbtreefixture.h"
#include "platform/core/resources.h"
#include "platform/db/tdatasource.h"
#include "platform/db/tmemdataset.h"
#include "platform/sql/tsqlconnection.h"
#include "platform/sql/tsqltable.h"
#include "platform/widgets/messagedlg.h"

#include "fixtures.h"

#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <map>

using namespace qmv;
using namespace qmv::test;

namespace {

const TDBTreeViewOptions kFull{trCanDBNavigate, trCheckHasChildren};
const TDBTreeViewOptions kSmart{trCanDBNavigate, trSmartRecordLoad, trCheckHasChildren};

// A memory dataset that refuses, as a database constraint would, to store a
// record named RefuseInsert or to delete one named RefuseDelete.
class TRefusingMemDataSet : public TMemDataSet
{
public:
    QString RefuseInsert, RefuseDelete;

protected:
    void InternalPost() override
    {
        if (State() == dsInsert && !RefuseInsert.isEmpty() && FieldByName("NAME")->AsString() == RefuseInsert)
            throw EDatabaseError(QStringLiteral("refused to insert %1").arg(RefuseInsert));
        TMemDataSet::InternalPost();
    }
    void InternalDelete() override
    {
        if (!RefuseDelete.isEmpty() && FieldByName("NAME")->AsString() == RefuseDelete)
            throw EDatabaseError(QStringLiteral("refused to delete %1").arg(RefuseDelete));
        TMemDataSet::InternalDelete();
    }
};

// The rows of a listing in "memory", "sqlite" or "postgres", with the
// columns ID, PARENT, NAME, NOTE (memo), AMOUNT (float), DATA (blob); a
// listing's further values fill NOTE and AMOUNT. Read in parent order when
// byParent. Each backend has a table (and an SQLite file) of its own.
struct Backend
{
    std::unique_ptr<TRefusingMemDataSet> mem;
    std::unique_ptr<TSQLConnection> db;
    std::unique_ptr<TSQLTable> table;
    QString kind, tableName;
    TDataSet *ds = nullptr;

    Backend(const QString &Kind, const QString &rows, bool byParent, const QString &dir) : kind(Kind)
    {
        const std::vector<TTreeRow> parsed = ParseTreeListing(rows);
        auto note = [](const TTreeRow &r) {
            return r.Values.size() > 0 && !r.Values[0].isEmpty() ? Variant(r.Values[0]) : Variant();
        };
        auto amount = [](const TTreeRow &r) {
            return r.Values.size() > 1 && !r.Values[1].isEmpty() ? Variant(r.Values[1].toDouble()) : Variant();
        };
        static int counter = 0;
        ++counter;
        if (kind == "memory") {
            mem = std::make_unique<TRefusingMemDataSet>();
            mem->FieldDefs().Add("ID", ftInteger);
            mem->FieldDefs().Add("PARENT", ftInteger);
            mem->FieldDefs().Add("NAME", ftString, 40);
            mem->FieldDefs().Add("NOTE", ftMemo);
            mem->FieldDefs().Add("AMOUNT", ftFloat);
            mem->FieldDefs().Add("DATA", ftBlob);
            if (byParent)
                mem->SetIndexFieldNames("PARENT");
            mem->CreateDataSet();
            for (const TTreeRow &r : parsed)
                mem->AppendRecord({r.Id, r.ParentId, Variant(r.Name), note(r), amount(r), Variant()});
            mem->First();
            ds = mem.get();
            return;
        }
        db = std::make_unique<TSQLConnection>();
        const bool pg = kind == "postgres";
        if (!pg) {
            db->SetDatabaseName(dir + QStringLiteral("/transfer%1.sqlite").arg(counter));
        } else {
            db->SetDriverName("QPSQL");
            db->SetHostName(qEnvironmentVariable("QMV_PG_HOST"));
            db->SetPort(qEnvironmentVariableIntValue("QMV_PG_PORT"));
            db->SetUserName(qEnvironmentVariable("QMV_PG_USER"));
            db->SetDatabaseName(qEnvironmentVariable("QMV_PG_DATABASE"));
        }
        db->Open();
        tableName = QStringLiteral("transfer%1_%2").arg(QCoreApplication::applicationPid()).arg(counter);
        db->ExecSQL(QStringLiteral("CREATE TABLE %1 (ID INTEGER PRIMARY KEY, PARENT INTEGER, NAME VARCHAR(40), "
                                   "NOTE TEXT, AMOUNT %2, DATA %3)")
                        .arg(tableName, pg ? "DOUBLE PRECISION" : "REAL", pg ? "BYTEA" : "BLOB"));
        for (const TTreeRow &r : parsed)
            db->ExecSQL(QStringLiteral("INSERT INTO %1 (ID, PARENT, NAME, NOTE, AMOUNT) "
                                       "VALUES (:id, :parent, :name, :note, :amount)")
                            .arg(tableName),
                        {{"id", r.Id},
                         {"parent", r.ParentId.IsNull() ? Variant() : Variant(r.ParentId.AsInteger())},
                         {"name", Variant(r.Name)},
                         {"note", note(r)},
                         {"amount", amount(r)}});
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
            if (kind == "postgres")
                Guarded([&] { db->ExecSQL(QStringLiteral("DROP FUNCTION IF EXISTS %1_refuse()").arg(tableName)); });
        }
    }

    // The database refuses to insert a record named Insert, or to delete one
    // named Delete (empty: no refusal).
    void Refuse(const QString &Insert, const QString &Delete)
    {
        if (mem) {
            mem->RefuseInsert = Insert;
            mem->RefuseDelete = Delete;
            return;
        }
        if (kind == "sqlite") {
            if (!Insert.isEmpty())
                db->ExecSQL(QStringLiteral("CREATE TRIGGER %1_ins BEFORE INSERT ON %1 WHEN NEW.NAME = '%2' "
                                           "BEGIN SELECT RAISE(ABORT, 'refused'); END")
                                .arg(tableName, Insert));
            if (!Delete.isEmpty())
                db->ExecSQL(QStringLiteral("CREATE TRIGGER %1_del BEFORE DELETE ON %1 WHEN OLD.NAME = '%2' "
                                           "BEGIN SELECT RAISE(ABORT, 'refused'); END")
                                .arg(tableName, Delete));
            return;
        }
        // Asked again (to lift a refusal) the trigger is made anew.
        db->ExecSQL(QStringLiteral("DROP TRIGGER IF EXISTS %1_refusal ON %1").arg(tableName));
        db->ExecSQL(QStringLiteral("CREATE OR REPLACE FUNCTION %1_refuse() RETURNS trigger AS $$ BEGIN "
                                   "IF TG_OP = 'INSERT' AND NEW.NAME = '%2' THEN RAISE EXCEPTION 'refused'; END IF; "
                                   "IF TG_OP = 'DELETE' AND OLD.NAME = '%3' THEN RAISE EXCEPTION 'refused'; END IF; "
                                   "IF TG_OP = 'DELETE' THEN RETURN OLD; END IF; RETURN NEW; END $$ "
                                   "LANGUAGE plpgsql")
                        .arg(tableName, Insert, Delete));
        db->ExecSQL(QStringLiteral("CREATE TRIGGER %1_refusal BEFORE INSERT OR DELETE ON %1 FOR EACH ROW "
                                   "EXECUTE FUNCTION %1_refuse()")
                        .arg(tableName));
    }
};

// Exposes the hooks the base view calls.
class TProbeView : public TDBTreeView
{
public:
    using TDBTreeView::DeleteNodeStructure;
    using TDBTreeView::DoCustomDraw;
    using TDBTreeView::GetNodeStructure;
};

// A data-aware view over a backend.
struct Side
{
    Backend b;
    TDataSource source;
    TProbeView view;
    Side(const QString &kind, const QString &rows, TDBTreeViewOptions options, const QString &dir)
        : b(kind, rows, options.Contains(trSmartRecordLoad), dir)
    {
        source.SetDataSet(b.ds);
        view.resize(300, 400);
        BindView(view, source, options);
    }
    TDataSet *ds() { return b.ds; }
    TTreeNode *Item(int key) { return view.DBTreeNodes()->GetTreeNode(Variant(key)); }
    QString Tree() { return DumpTree(&view); }
};

// The table as "id:parent:name" in key order, Null as "-".
QString Rows(TDataSet *ds)
{
    std::map<qint64, QString> rows;
    TDataSetBracket keep(ds);
    for (ds->First(); !ds->Eof(); ds->Next()) {
        const Variant parent = ds->FieldByName("PARENT")->AsVariant();
        rows[ds->FieldByName("ID")->AsLargeInt()] =
            QStringLiteral("%1:%2:%3")
                .arg(ds->FieldByName("ID")->AsString(), parent.IsNull() ? QStringLiteral("-") : VarToStr(parent),
                     ds->FieldByName("NAME")->AsString());
    }
    keep.Restore();
    QStringList out;
    for (const auto &[id, row] : rows)
        out << row;
    return out.join(' ');
}

// A field of the record with the key, as text ("null" when Null).
QString FieldOf(TDataSet *ds, int key, const QString &field)
{
    TDataSetBracket keep(ds);
    if (!DBTrDataSetLocate(ds, "ID", Variant(key), {}))
        return QStringLiteral("no record");
    TField *f = ds->FieldByName(field);
    const QString text = f->IsNull() ? QStringLiteral("null") : f->AsString();
    keep.Restore();
    return text;
}

QByteArray AllBytes()
{
    QByteArray bytes;
    for (int i = 0; i < 256; ++i)
        bytes.append(char(i));
    return bytes + bytes; // twice, so that every byte also follows itself
}

void ExpandAll(TCustomTreeView &view)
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

// What a view built afresh over the table shows, every item expanded.
QString FreshTree(TDataSource &source, TDBTreeViewOptions options)
{
    TDBTreeView fresh;
    BindView(fresh, source, options);
    ExpandAll(fresh);
    return DumpTree(&fresh);
}

QStringList BackendKinds()
{
    return {"memory", "sqlite", "postgres"};
}

// Answers every question with Answer and notes it.
struct TDialogAnswer
{
    QStringList Questions;
    TMessageDlgFunc Previous;
    explicit TDialogAnswer(int Answer)
    {
        Previous = SetMessageDlgFunc([this, Answer](const QString &Msg, TMsgDlgType, TMsgDlgButtons, int) {
            Questions << Msg;
            return Answer;
        });
    }
    ~TDialogAnswer() { SetMessageDlgFunc(Previous); }
};

// Three levels below A, largest key 40.
const char *const kSubtree = R"(
Root #1
  A #10
    B #11
      C #12
    D #13
Target #40
)";

} // namespace

class TestDBTreeTransfer : public QObject
{
    Q_OBJECT

private slots:
    void copyInsideView_newKeysInPreOrder_data();
    void copyInsideView_newKeysInPreOrder();
    void copyInSmartLoading_keyAboveNeverLoadedRecords_data();
    void copyInSmartLoading_keyAboveNeverLoadedRecords();
    void createNewKeyValue_askedOncePerRecord();
    void keyNotIncrementable_raisesAndCreatesNothing();
    void copyIntoView_fromPlainView_data();
    void copyIntoView_fromPlainView();
    void copyWithDisplayField_storesListText();
    void copiedEntries_keepRecordTextWhenItemChanges_data();
    void copiedEntries_keepRecordTextWhenItemChanges();
    void smartRecordCopy_betweenViews_data();
    void smartRecordCopy_betweenViews();
    void smartRecordCopy_sourceChangedMidway_readsRecordByKey_data();
    void smartRecordCopy_sourceChangedMidway_readsRecordByKey();
    void moveOutOfView_data();
    void moveOutOfView();
    void deleteKey_confirmation_data();
    void deleteKey_confirmation();
    void smartDelete_leftNeverLoadedRecordsAsTopLevelItems_data();
    void smartDelete_leftNeverLoadedRecordsAsTopLevelItems();
    void smartDelete_ofCopy_takesRecordsTheTreeDoesNotShow_data();
    void smartDelete_ofCopy_takesRecordsTheTreeDoesNotShow();
    void deleteWhileBusy_marksButDeletesNothing();
    void customDraw_data();
    void customDraw();
    void drawingAttributes_setOnOneEntryOnly();
    void failedCopy_leavesTableAndTree_data();
    void failedCopy_leavesTableAndTree();
    void failedDelete_leavesTableAndTree_data();
    void failedDelete_leavesTableAndTree();
    void failedMoveBetweenViews_leavesBothAsTheyWere_data();
    void failedMoveBetweenViews_leavesBothAsTheyWere();

private:
    QTemporaryDir FDir;
};

// Rows per backend and loading, named kind_loading.
static void BackendLoadingRows()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("smart");
    for (const QString &kind : BackendKinds())
        for (bool smart : {false, true})
            QTest::newRow(qPrintable(kind + (smart ? "_smart" : "_full"))) << kind << smart;
}

void TestDBTreeTransfer::copyInsideView_newKeysInPreOrder_data()
{
    BackendLoadingRows();
}

// In smart loading A was never expanded: its whole subtree is copied all the
// same.
void TestDBTreeTransfer::copyInsideView_newKeysInPreOrder()
{
    QFETCH(QString, kind);
    QFETCH(bool, smart);
    SKIP_UNLESS_BACKEND(kind);
    Side s(kind, kSubtree, smart ? kSmart : kFull, FDir.path());
    if (smart) {
        s.Item(1)->Expand(false);
        QVERIFY(s.Item(10) && !s.Item(11));
    }
    TTreeNode *copy = s.view.MoveTreeNodeStructure(s.Item(10), s.Item(40), true);
    QVERIFY(copy);
    QCOMPARE(s.view.DBTreeNodes()->GetKeyFieldValue(copy), Variant(41));
    QCOMPARE(Rows(s.ds()), QString("1:-:Root 10:1:A 11:10:B 12:11:C 13:10:D 40:-:Target "
                                   "41:40:A 42:41:B 43:42:C 44:41:D"));
    QCOMPARE(s.Tree(), QString("Root(A(B(C),D)),Target(A(B(C),D))"));
    QCOMPARE(s.view.CheckInvariants(), QString());
    QCOMPARE(s.ds()->State(), dsBrowse);
    // The dataset stands on the record the copies went under.
    QCOMPARE(s.ds()->FieldByName("ID")->AsInteger(), 40);
    QCOMPARE(FreshTree(s.source, smart ? kSmart : kFull), s.Tree());
}

void TestDBTreeTransfer::copyInSmartLoading_keyAboveNeverLoadedRecords_data()
{
    QTest::addColumn<QString>("kind");
    for (const QString &kind : BackendKinds())
        QTest::newRow(qPrintable(kind)) << kind;
}

// Record 99 was never loaded: the registry's largest key is 3, and a copy
// keyed 4 would have been safe only by luck; it must be 100.
void TestDBTreeTransfer::copyInSmartLoading_keyAboveNeverLoadedRecords()
{
    QFETCH(QString, kind);
    SKIP_UNLESS_BACKEND(kind);
    Side s(kind, "Root #1\n  Hidden #99\nA #2\nTarget #3", kSmart, FDir.path());
    QVERIFY(!s.Item(99));
    QVERIFY(s.view.MoveTreeNodeStructure(s.Item(2), s.Item(3), true));
    QCOMPARE(Rows(s.ds()), QString("1:-:Root 2:-:A 3:-:Target 99:1:Hidden 100:3:A"));
    QCOMPARE(s.view.CheckInvariants(), QString());
}

void TestDBTreeTransfer::createNewKeyValue_askedOncePerRecord()
{
    Side s("memory", kSubtree, kFull, FDir.path());
    QStringList asked;
    s.view.OnCreateNewKeyValue = [&](TObject *Sender, Variant &Key) {
        asked << QStringLiteral("%1%2").arg(Sender ? "sender " : "", VarToStr(Key));
        Key = Variant(Key.AsInteger() + 10);
    };
    QVERIFY(s.view.MoveTreeNodeStructure(s.Item(10), s.Item(40), true));
    QCOMPARE(asked, QStringList({"40", "50", "60", "70"}));
    QCOMPARE(Rows(s.ds()), QString("1:-:Root 10:1:A 11:10:B 12:11:C 13:10:D 40:-:Target "
                                   "50:40:A 60:50:B 70:60:C 80:50:D"));
}

// A text key that is not a number has no next key: giving the copy the
// same key as the source would make two records of one key.
void TestDBTreeTransfer::keyNotIncrementable_raisesAndCreatesNothing()
{
    TMemDataSet ds;
    ds.FieldDefs().Add("ID", ftString, 10);
    ds.FieldDefs().Add("PARENT", ftString, 10);
    ds.FieldDefs().Add("NAME", ftString, 40);
    ds.CreateDataSet();
    for (const TTreeRow &r : ParseTreeListing("A #a\n  B #b\nT #t", TKeyKind::Text))
        ds.AppendRecord({r.Id, r.ParentId, Variant(r.Name)});
    TDataSource source;
    source.SetDataSet(&ds);
    TDBTreeView view;
    BindView(view, source, kFull);
    const QString before = DumpDataSet(&ds);
    TTreeNode *a = find(view.Items(), "A");
    TTreeNode *t = find(view.Items(), "T");
    QVERIFY_THROWS_EXCEPTION(EDBTreeViewError, view.MoveTreeNodeStructure(a, t, true));
    QCOMPARE(DumpDataSet(&ds), before);
    QCOMPARE(DumpTree(&view), QString("A(B),T"));
    QCOMPARE(view.CheckInvariants(), QString());
    QCOMPARE(ds.State(), dsBrowse);
}

void TestDBTreeTransfer::copyIntoView_fromPlainView_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("smart");
    QTest::addColumn<bool>("isCopy");
    QTest::addColumn<QString>("rows");
    for (const QString &kind : BackendKinds()) {
        // Without a RootValue a top-level record is its own parent; in smart
        // loading the top level is the records whose parent is Null.
        QTest::newRow(qPrintable(kind + "_full_copy")) << kind << false << true << "0:0:X 1:0:Y 2:1:Z 3:0:W";
        QTest::newRow(qPrintable(kind + "_full_move")) << kind << false << false << "0:0:X 1:0:Y 2:1:Z 3:0:W";
        QTest::newRow(qPrintable(kind + "_smart_copy")) << kind << true << true << "0:-:X 1:0:Y 2:1:Z 3:0:W";
    }
}

// Into an empty view: the first key is 0; the records hold key, parent and
// the node texts, nothing else.
void TestDBTreeTransfer::copyIntoView_fromPlainView()
{
    QFETCH(QString, kind);
    QFETCH(bool, smart);
    QFETCH(bool, isCopy);
    QFETCH(QString, rows);
    SKIP_UNLESS_BACKEND(kind);
    Side s(kind, "", (smart ? kSmart : kFull) + trSmartRecordCopy, FDir.path());
    TAutoTreeView plain;
    BuildTree(plain.Items(), "X\n Y\n  Z\n W");
    QVERIFY(s.view.MoveTreeNodeStructure(plain.Items()->GetFirstNode(), nullptr, isCopy));
    QCOMPARE(Rows(s.ds()), rows);
    QCOMPARE(s.Tree(), QString("X(Y(Z),W)"));
    QCOMPARE(DumpTree(&plain), isCopy ? QString("X(Y(Z),W)") : QString());
    for (int key = 0; key < 4; ++key) {
        QCOMPARE(FieldOf(s.ds(), key, "NOTE"), QString("null"));
        QCOMPARE(FieldOf(s.ds(), key, "DATA"), QString("null"));
    }
    QCOMPARE(s.view.CheckInvariants(), QString());
}

// With DisplayField the items show composed texts; a copy's record gets the
// list field's own text, and from a plain view the node's text.
void TestDBTreeTransfer::copyWithDisplayField_storesListText()
{
    Side s("memory", "A #1 | apple\nT #2", kFull, FDir.path());
    s.view.SetDisplayFieldName("NAME;NOTE");
    QCOMPARE(s.Item(1)->Text(), QString("A - apple"));
    TTreeNode *copy = s.view.MoveTreeNodeStructure(s.Item(1), s.Item(2), true);
    QVERIFY(copy);
    QCOMPARE(FieldOf(s.ds(), 3, "NAME"), QString("A"));
    QCOMPARE(copy->Text(), QString("A - "));

    TAutoTreeView plain;
    BuildTree(plain.Items(), "P");
    QVERIFY(s.view.MoveTreeNodeStructure(plain.Items()->GetFirstNode(), s.Item(2), true));
    QCOMPARE(FieldOf(s.ds(), 4, "NAME"), QString("P"));
    QCOMPARE(s.view.CheckInvariants(), QString());
}

void TestDBTreeTransfer::copiedEntries_keepRecordTextWhenItemChanges_data()
{
    QTest::addColumn<bool>("smart");
    QTest::addColumn<bool>("nodeData");
    QTest::newRow("full") << false << false;
    QTest::newRow("smart") << true << false;
    QTest::newRow("full_nodeData") << false << true;
    QTest::newRow("smart_nodeData") << true << true;
}

// A copy's entry reads its list text from its item where the two agree; an
// item text given without a write (a label editor is open elsewhere), and
// the item going away, leave the entry with its record's text.
void TestDBTreeTransfer::copiedEntries_keepRecordTextWhenItemChanges()
{
    QFETCH(bool, smart);
    QFETCH(bool, nodeData);
    TDBTreeViewOptions options = (smart ? kSmart : kFull) + trSmartRecordCopy;
    if (nodeData)
        options = options + trUseNodeData;
    Side s("memory", "A #1\n B #2\nT #3", options, FDir.path());
    s.view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&s.view));
    s.view.FullExpand();
    QVERIFY(s.view.MoveTreeNodeStructure(s.Item(1), s.Item(3), true));
    QCOMPARE(Rows(s.ds()), QString("1:-:A 2:1:B 3:-:T 4:3:A 5:4:B"));
    TDBTreeNode *a = s.view.DBTreeNodes()->GetDBTreeNode(Variant(4));
    TDBTreeNode *b = s.view.DBTreeNodes()->GetDBTreeNode(Variant(5));
    QVERIFY(a && b && a->TreeNode() && b->TreeNode());
    QCOMPARE(a->ListText(), QString("A"));
    QCOMPARE(b->ListText(), QString("B"));
    QVERIFY(s.Item(3)->EditText());
    a->TreeNode()->SetText("renamed");
    s.Item(3)->EndEdit(true);
    QCOMPARE(a->TreeNode()->Text(), QString("renamed"));
    QCOMPARE(a->ListText(), QString("A"));
    QCOMPARE(FieldOf(s.ds(), 4, "NAME"), QString("A"));
    TTreeNode *item = b->TreeNode();
    s.view.DBTreeNodes()->ItemDestroyed(item);
    QCOMPARE(b->ListText(), QString("B"));
    b->SetTreeNode(item);
    QCOMPARE(s.view.CheckInvariants(), QString());
}

void TestDBTreeTransfer::smartRecordCopy_betweenViews_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("smartCopy");
    for (const QString &kind : BackendKinds()) {
        QTest::newRow(qPrintable(kind + "_smartRecordCopy")) << kind << true;
        QTest::newRow(qPrintable(kind + "_keyParentAndTextOnly")) << kind << false;
    }
}

// The target's new records take the source's other fields (memo, number,
// blob byte for byte); a null there leaves what the append gave; key and
// parent are the target's own. The source dataset returns to its record.
void TestDBTreeTransfer::smartRecordCopy_betweenViews()
{
    QFETCH(QString, kind);
    QFETCH(bool, smartCopy);
    SKIP_UNLESS_BACKEND(kind);
    Side from(kind, "P #3\n  A #7 | - | 2.5\n    B #8\nZ #5", kFull, FDir.path());
    Side to(kind, "T #1", smartCopy ? kFull + trSmartRecordCopy : kFull, FDir.path());
    {
        QVERIFY(DBTrDataSetLocate(from.ds(), "ID", Variant(7), {}));
        from.ds()->Edit();
        from.ds()->FieldByName("NOTE")->SetAsString("first line\nsecond line");
        from.ds()->FieldByName("DATA")->SetAsBytes(AllBytes());
        from.ds()->Post();
    }
    to.ds()->OnNewRecord = [](TDataSet *ds) {
        ds->FieldByName("NOTE")->SetAsString("default");
        ds->FieldByName("AMOUNT")->SetAsFloat(-1.5);
    };
    QVERIFY(DBTrDataSetLocate(from.ds(), "ID", Variant(5), {}));
    const QString sourceRows = Rows(from.ds());

    QVERIFY(to.view.MoveTreeNodeStructure(from.Item(7), to.Item(1), true));

    QCOMPARE(Rows(to.ds()), QString("1:-:T 2:1:A 3:2:B"));
    QCOMPARE(to.Tree(), QString("T(A(B))"));
    QCOMPARE(FieldOf(to.ds(), 2, "NOTE"), smartCopy ? QString("first line\nsecond line") : QString("default"));
    QCOMPARE(FieldOf(to.ds(), 2, "AMOUNT"), smartCopy ? QString("2.5") : QString("-1.5"));
    {
        QVERIFY(DBTrDataSetLocate(to.ds(), "ID", Variant(2), {}));
        const QByteArray data = to.ds()->FieldByName("DATA")->AsBytes();
        QCOMPARE(data, smartCopy ? AllBytes() : QByteArray());
    }
    QCOMPARE(FieldOf(to.ds(), 3, "NOTE"), QString("default"));
    QCOMPARE(FieldOf(to.ds(), 3, "AMOUNT"), QString("-1.5"));
    QCOMPARE(Rows(from.ds()), sourceRows);
    QCOMPARE(from.ds()->FieldByName("ID")->AsInteger(), 5);
    QCOMPARE(from.Tree(), QString("P(A(B)),Z"));
    QCOMPARE(to.view.CheckInvariants(), QString());
    QCOMPARE(from.view.CheckInvariants(), QString());
}

void TestDBTreeTransfer::smartRecordCopy_sourceChangedMidway_readsRecordByKey_data()
{
    QTest::addColumn<QString>("kind");
    for (const QString &kind : BackendKinds())
        QTest::newRow(qPrintable(kind)) << kind;
}

// The source records are found before the first write. A handler that
// changes the source dataset while the copy runs (here: the record with
// B's key becomes another one) makes those finds stale: the copy of B
// reads what the key names when it is written, as a search would.
void TestDBTreeTransfer::smartRecordCopy_sourceChangedMidway_readsRecordByKey()
{
    QFETCH(QString, kind);
    SKIP_UNLESS_BACKEND(kind);
    Side from(kind, "P #3\n  A #7 | - | 2.5\n    B #8 | - | 3.5\nZ #5 | - | 9.5", kFull, FDir.path());
    Side to(kind, "T #1", kFull + trSmartRecordCopy, FDir.path());
    int added = 0;
    to.view.OnAddNewItem = [&](TObject *, TDBTreeNode *&) {
        if (++added != 1)
            return;
        // B's key goes to a new record, Z's amount: B keeps its own as 80.
        TDataSet *ds = from.ds();
        QVERIFY(DBTrDataSetLocate(ds, "ID", Variant(8), {}));
        ds->Edit();
        ds->FieldByName("ID")->SetAsInteger(80);
        ds->Post();
        ds->Append();
        ds->FieldByName("ID")->SetAsInteger(8);
        ds->FieldByName("NAME")->SetAsString("B2");
        ds->FieldByName("AMOUNT")->SetAsFloat(9.5);
        ds->Post();
    };

    QVERIFY(to.view.MoveTreeNodeStructure(from.Item(7), to.Item(1), true));

    QCOMPARE(added, 2);
    QCOMPARE(FieldOf(to.ds(), 2, "AMOUNT"), QString("2.5"));
    QCOMPARE(FieldOf(to.ds(), 3, "AMOUNT"), QString("9.5"));
    QCOMPARE(FieldOf(to.ds(), 3, "NAME"), QString("B2"));
    QCOMPARE(to.view.CheckInvariants(), QString());
}

void TestDBTreeTransfer::moveOutOfView_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("smart");
    QTest::addColumn<bool>("plainTarget");
    QTest::addColumn<bool>("isCopy");
    for (const QString &kind : BackendKinds())
        for (bool smart : {false, true})
            for (bool plain : {false, true})
                for (bool copy : {false, true})
                    QTest::newRow(qPrintable(QStringLiteral("%1_%2_%3_%4")
                                                 .arg(kind, smart ? "smart" : "full", plain ? "toPlain" : "toDBTree",
                                                      copy ? "copy" : "move")))
                        << kind << smart << plain << copy;
}

// A move out of a data-aware view deletes the moved records there; a copy
// keeps them. In smart loading B and C were never loaded: all of the
// subtree travels, and a move leaves none of it behind.
void TestDBTreeTransfer::moveOutOfView()
{
    QFETCH(QString, kind);
    QFETCH(bool, smart);
    QFETCH(bool, plainTarget);
    QFETCH(bool, isCopy);
    SKIP_UNLESS_BACKEND(kind);
    const TDBTreeViewOptions options = smart ? kSmart : kFull;
    Side from(kind, "P #3\n  A #7\n    B #8\n      C #9\nZ #5", options, FDir.path());
    if (smart) {
        from.Item(3)->Expand(false);
        QVERIFY(from.Item(7) && !from.Item(8));
    }
    const QString sourceRows = Rows(from.ds());
    std::unique_ptr<Side> to;
    TAutoTreeView plain;
    TCustomAutoTreeView *target = &plain;
    if (plainTarget) {
        BuildTree(plain.Items(), "T");
    } else {
        to = std::make_unique<Side>(kind, "T #1", options, FDir.path());
        target = &to->view;
    }
    QVERIFY(target->MoveTreeNodeStructure(from.Item(7), target->Items()->GetFirstNode(), isCopy));

    QCOMPARE(DumpTree(target), QString("T(A(B(C)))"));
    if (to)
        QCOMPARE(Rows(to->ds()), QString("1:-:T 2:1:A 3:2:B 4:3:C"));
    QCOMPARE(Rows(from.ds()), isCopy ? sourceRows : QString("3:-:P 5:-:Z"));
    QCOMPARE(from.Tree(), isCopy ? QString("P(A(B(C))),Z") : QString("P,Z"));
    QCOMPARE(FreshTree(from.source, options), from.Tree());
    QCOMPARE(from.view.CheckInvariants(), QString());
    if (to)
        QCOMPARE(to->view.CheckInvariants(), QString());
}

void TestDBTreeTransfer::deleteKey_confirmation_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("smart");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("rows");
    QTest::addColumn<QString>("tree");
    for (const QString &kind : BackendKinds())
        for (bool smart : {false, true}) {
            const QString name = kind + (smart ? "_smart" : "_full");
            QTest::newRow(qPrintable(name + "_ok")) << kind << smart << mrOk << "4:-:D"
                                                    << "D";
            QTest::newRow(qPrintable(name + "_cancel")) << kind << smart << mrCancel << "1:-:A 2:1:B 3:1:C 4:-:D"
                                                        << "A(B,C),D";
        }
}

void TestDBTreeTransfer::deleteKey_confirmation()
{
    QFETCH(QString, kind);
    QFETCH(bool, smart);
    QFETCH(int, answer);
    QFETCH(QString, rows);
    QFETCH(QString, tree);
    SKIP_UNLESS_BACKEND(kind);
    Side s(kind, "A #1\n  B #2\n  C #3\nD #4", (smart ? kSmart : kFull) + trDBCanDelete + trDBConfirmDelete,
           FDir.path());
    ExpandAll(s.view);
    s.view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&s.view));
    s.view.SetSelected(s.Item(1));
    TDialogAnswer dialog(answer);
    QTest::keyClick(s.view.View(), Qt::Key_Delete);
    QCOMPARE(dialog.Questions, QStringList{LoadStr(autotree::SDeleteItemQuestion) + " \"A\""});
    QCOMPARE(Rows(s.ds()), rows);
    QCOMPARE(s.Tree(), tree);
    QCOMPARE(s.view.DBTreeNodes()->Count(), answer == mrOk ? 1 : 4);
    QCOMPARE(s.view.CheckInvariants(), QString());
}

void TestDBTreeTransfer::smartDelete_leftNeverLoadedRecordsAsTopLevelItems_data()
{
    QTest::addColumn<QString>("kind");
    for (const QString &kind : BackendKinds())
        QTest::newRow(qPrintable(kind)) << kind;
}

// The user confirmed the deletion of A's subtree; B, C and E were never
// loaded and must go with it rather than show up at the top level.
void TestDBTreeTransfer::smartDelete_leftNeverLoadedRecordsAsTopLevelItems()
{
    QFETCH(QString, kind);
    SKIP_UNLESS_BACKEND(kind);
    Side s(kind, "A #1\n  B #2\n    C #3\n  E #5\nD #4", kSmart + trDBCanDelete, FDir.path());
    QVERIFY(!s.Item(2));
    s.Item(1)->Delete();
    QCOMPARE(Rows(s.ds()), QString("4:-:D"));
    QCOMPARE(s.Tree(), QString("D"));
    QCOMPARE(s.view.DBTreeNodes()->Count(), 1);
    QCOMPARE(FreshTree(s.source, kSmart), QString("D"));
    QCOMPARE(s.view.CheckInvariants(), QString());
}

void TestDBTreeTransfer::smartDelete_ofCopy_takesRecordsTheTreeDoesNotShow_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("change");
    for (const QString &kind : BackendKinds())
        for (const char *change : {"addedWithControlsOff", "addedWithControlsOn", "childrenUnloaded",
                                   "parentValueNamedNewKey", "addedByHandlerDuringCopy"})
            QTest::newRow(qPrintable(kind + "_" + change)) << kind << QString(change);
}

// A copy and its source are read whole, and a deletion of the copy need
// not read it again, until something may have added to it what the tree
// does not show: a record added (with the controls off, the view hears of
// it only later), children unloaded, a record whose parent value named a
// key the copy was then given, a record a handler added while the copy was
// written. Then the deletion still takes every record below the copy.
void TestDBTreeTransfer::smartDelete_ofCopy_takesRecordsTheTreeDoesNotShow()
{
    QFETCH(QString, kind);
    QFETCH(QString, change);
    SKIP_UNLESS_BACKEND(kind);
    Side s(kind, kSubtree, kSmart + trDBCanDelete, FDir.path());
    TDataSet *ds = s.ds();
    QString stays = "1:-:Root 10:1:A 11:10:B 12:11:C 13:10:D 40:-:Target";
    if (change == "parentValueNamedNewKey") {
        ds->AppendRecord({30, 41, "O"}); // 41 is the key the copy of A gets
        stays = "1:-:Root 10:1:A 11:10:B 12:11:C 13:10:D 40:-:Target";
    }
    s.Item(1)->Expand(false);
    bool handlerArmed = change == "addedByHandlerDuringCopy";
    ds->AfterPost = [&](TDataSet *) {
        if (!handlerArmed || ds->FieldByName("ID")->AsInteger() != 42)
            return;
        handlerArmed = false;
        const TBookmark posted = ds->GetBookmark(); // the view reads the posted record's key after the post
        ds->AppendRecord({50, 42, "H"});
        ds->GotoBookmark(posted);
    };
    TTreeNode *copy = s.view.MoveTreeNodeStructure(s.Item(10), s.Item(40), true);
    QVERIFY(copy);
    QVERIFY(!handlerArmed);
    ds->AfterPost = nullptr;
    QCOMPARE(s.view.DBTreeNodes()->GetKeyFieldValue(copy), Variant(41));
    bool controlsOff = false;
    if (change == "addedWithControlsOff") {
        ds->DisableControls();
        controlsOff = true;
        ds->AppendRecord({50, 43, "E"});
    } else if (change == "addedWithControlsOn") {
        ds->AppendRecord({50, 43, "E"});
    } else if (change == "childrenUnloaded") {
        TTreeNode *b = s.Item(42);
        b->Expand(false);
        b->Collapse(false);
        QVERIFY(!s.Item(43));
    }
    s.Item(41)->Delete();
    if (controlsOff)
        ds->EnableControls();
    QCOMPARE(Rows(ds), stays);
    QCOMPARE(s.Tree(), QString("Root(A(B(C),D)),Target"));
    QCOMPARE(s.view.CheckInvariants(), QString());
    // The source is still loaded whole: deleting it takes all of it too.
    if (change == "addedWithControlsOff" || change == "addedWithControlsOn")
        ds->AppendRecord({60, 12, "F"});
    s.Item(10)->Delete();
    QCOMPARE(Rows(ds), QString("1:-:Root 40:-:Target"));
    QCOMPARE(s.Tree(), QString("Root,Target"));
    QCOMPARE(s.view.CheckInvariants(), QString());
}

// While the view works on its own tree (here: a reload, during which the
// display-text event runs) a structure handed to DeleteNodeStructure is only
// marked.
void TestDBTreeTransfer::deleteWhileBusy_marksButDeletesNothing()
{
    Side s("memory", "A #1\n  B #2\nC #3", kFull, FDir.path());
    TNodeStructure nodes;
    s.view.GetNodeStructure(s.Item(1), nodes);
    QCOMPARE(nodes.size(), 2);
    bool armed = true;
    QString marks; // right after the call: the reload goes on to refresh the entries
    s.view.OnSetDisplayItemText = [&](TObject *, QString &) {
        if (!armed || !s.view.IsBusy())
            return;
        armed = false;
        s.view.DeleteNodeStructure(nodes);
        for (int key : {1, 2, 3})
            marks += s.view.DBTreeNodes()->GetDBTreeNode(Variant(key))->RecordDeleted() ? "x" : "-";
    };
    s.view.RefreshItems();
    QVERIFY(!armed);
    QCOMPARE(marks, QString("xx-"));
    QCOMPARE(Rows(s.ds()), QString("1:-:A 2:1:B 3:-:C"));
    QCOMPARE(s.Tree(), QString("A(B),C"));
}

void TestDBTreeTransfer::customDraw_data()
{
    QTest::addColumn<bool>("entryDraws");
    QTest::addColumn<bool>("handler");
    QTest::addColumn<bool>("noNode");
    QTest::addColumn<QString>("expected"); // style name colour background
    QTest::newRow("entryAttributesApplied") << true << false << false << "bold Courier red yellow";
    QTest::newRow("plainEntryKeepsDefaults") << false << false << false << "plain Sans navy window";
    QTest::newRow("noNodeKeepsDefaults") << true << false << true << "plain Sans navy window";
    QTest::newRow("handlerAloneDecides") << true << true << false << "plain Sans green window";
}

// Entries share the look they start with; setting an attribute gives one
// entry a look of its own and leaves the others as they were. An entry
// keeps the view's font as it was when the entry was made.
void TestDBTreeTransfer::drawingAttributes_setOnOneEntryOnly()
{
    Side s("memory", "A #1\nB #2\nC #3", kFull, FDir.path());
    TDBTreeNodes *nodes = s.view.DBTreeNodes();
    TDBTreeNode *a = nodes->GetDBTreeNode(Variant(1));
    TDBTreeNode *b = nodes->GetDBTreeNode(Variant(2));
    const QString viewFont = s.view.Font()->Name();
    auto look = [](const TDBTreeNode *e) {
        return QStringLiteral("%1 %2 %3 %4")
            .arg(e->FontName())
            .arg(int(e->FontColor()))
            .arg(int(e->BkColor()))
            .arg(e->FontStyle().Contains(fsBold) ? "bold" : "plain");
    };
    const QString initial = look(a);
    QCOMPARE(look(b), initial);
    QCOMPARE(a->FontName(), viewFont);
    QCOMPARE(a->BkColor(), clWindow);
    b->SetBkColor(clYellow);
    b->SetFontStyle({fsBold});
    QCOMPARE(look(a), initial);
    QCOMPARE(b->BkColor(), clYellow);
    QVERIFY(b->FontStyle().Contains(fsBold));
    QCOMPARE(b->FontName(), viewFont);
    // The view's font changes: entries made from now on start with it.
    s.view.Font()->SetName("Courier");
    TDBTreeNode *made = TDBTreeNode::Create(nodes, Variant(10));
    QCOMPARE(made->FontName(), QString("Courier"));
    QCOMPARE(a->FontName(), viewFont);
    QCOMPARE(b->BkColor(), clYellow);
    nodes->Delete(made);
    QCOMPARE(s.view.CheckInvariants(), QString());
}

void TestDBTreeTransfer::customDraw()
{
    QFETCH(bool, entryDraws);
    QFETCH(bool, handler);
    QFETCH(bool, noNode);
    QFETCH(QString, expected);
    Side s("memory", "A #1\nB #2", kFull, FDir.path());
    TDBTreeNode *entry = s.view.DBTreeNodes()->GetDBTreeNode(Variant(2));
    entry->SetFontStyle({fsBold});
    entry->SetFontName("Courier");
    entry->SetFontColor(clRed);
    entry->SetBkColor(clYellow);
    entry->SetIsCustomDraw(entryDraws);
    if (handler)
        s.view.OnCustomDraw = [](TObject *, TTreeNode *, TFont *, TColor &AColor, TColor &) { AColor = clGreen; };
    TFont font;
    font.SetName("Sans");
    TColor color = clNavy, bk = clWindow;
    s.view.DoCustomDraw(noNode ? nullptr : s.Item(2), &font, color, bk);
    auto name = [](TColor c) {
        return c == clRed      ? QString("red")
               : c == clNavy   ? QString("navy")
               : c == clGreen  ? QString("green")
               : c == clYellow ? QString("yellow")
               : c == clWindow ? QString("window")
                               : QString::number(int(c));
    };
    QCOMPARE(QStringLiteral("%1 %2 %3 %4")
                 .arg(font.Style().Contains(fsBold) ? "bold" : "plain", font.Name(), name(color), name(bk)),
             expected);
}

void TestDBTreeTransfer::failedCopy_leavesTableAndTree_data()
{
    BackendLoadingRows();
}

// The third copy (C) is refused: A and B were posted already and must go.
void TestDBTreeTransfer::failedCopy_leavesTableAndTree()
{
    QFETCH(QString, kind);
    QFETCH(bool, smart);
    SKIP_UNLESS_BACKEND(kind);
    Side s(kind, kSubtree, smart ? kSmart : kFull, FDir.path());
    ExpandAll(s.view);
    const QString rows = Rows(s.ds());
    const QString tree = s.Tree();
    s.b.Refuse("C", "");
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, s.view.MoveTreeNodeStructure(s.Item(10), s.Item(40), true));
    QCOMPARE(s.ds()->State(), dsBrowse);
    QCOMPARE(Rows(s.ds()), rows);
    QCOMPARE(s.Tree(), tree);
    QCOMPARE(s.view.DBTreeNodes()->Count(), 6);
    QCOMPARE(s.view.CheckInvariants(), QString());
}

void TestDBTreeTransfer::failedDelete_leavesTableAndTree_data()
{
    BackendLoadingRows();
}

// Deepest first: D and C are deleted, then B is refused.
void TestDBTreeTransfer::failedDelete_leavesTableAndTree()
{
    QFETCH(QString, kind);
    QFETCH(bool, smart);
    SKIP_UNLESS_BACKEND(kind);
    Side s(kind, kSubtree, (smart ? kSmart : kFull) + trDBCanDelete, FDir.path());
    ExpandAll(s.view);
    const QString rows = Rows(s.ds());
    const QString tree = s.Tree();
    s.b.Refuse("", "B");
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, s.Item(10)->Delete());
    QCOMPARE(s.ds()->State(), dsBrowse);
    QCOMPARE(Rows(s.ds()), rows);
    QCOMPARE(s.Tree(), tree);
    for (int key : {10, 11, 12, 13})
        QVERIFY(!s.view.DBTreeNodes()->GetDBTreeNode(Variant(key))->RecordDeleted());
    QCOMPARE(s.view.CheckInvariants(), QString());
    // Once the refusal is lifted, the same deletion goes through.
    s.b.Refuse("", "");
    if (kind != "memory")
        return; // the refusal of the SQL backends stays in the database
    s.Item(10)->Delete();
    QCOMPARE(Rows(s.ds()), QString("1:-:Root 40:-:Target"));
}

void TestDBTreeTransfer::failedMoveBetweenViews_leavesBothAsTheyWere_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("plainTarget");
    QTest::addColumn<QString>("refuseInsert"); // in the target
    QTest::addColumn<QString>("refuseDelete"); // in the source
    for (const QString &kind : BackendKinds()) {
        QTest::newRow(qPrintable(kind + "_sourceRefusesDelete")) << kind << false << ""
                                                                 << "B";
        QTest::newRow(qPrintable(kind + "_targetRefusesInsert")) << kind << false << "C"
                                                                 << "";
        QTest::newRow(qPrintable(kind + "_plainTarget_sourceRefusesDelete")) << kind << true << ""
                                                                             << "B";
    }
}

// A move between views is one operation: when the source cannot delete
// its records, the target's new records go as well, and the other way round.
void TestDBTreeTransfer::failedMoveBetweenViews_leavesBothAsTheyWere()
{
    QFETCH(QString, kind);
    QFETCH(bool, plainTarget);
    QFETCH(QString, refuseInsert);
    QFETCH(QString, refuseDelete);
    SKIP_UNLESS_BACKEND(kind);
    Side from(kind, "P #3\n  A #7\n    B #8\n      C #9\nZ #5", kFull, FDir.path());
    std::unique_ptr<Side> to;
    TAutoTreeView plain;
    TCustomAutoTreeView *target = &plain;
    if (plainTarget) {
        BuildTree(plain.Items(), "T");
    } else {
        to = std::make_unique<Side>(kind, "T #1", kFull, FDir.path());
        target = &to->view;
        to->b.Refuse(refuseInsert, "");
    }
    from.b.Refuse("", refuseDelete);
    const QString sourceRows = Rows(from.ds());

    QVERIFY_THROWS_EXCEPTION(EDatabaseError,
                             target->MoveTreeNodeStructure(from.Item(7), target->Items()->GetFirstNode(), false));

    QCOMPARE(DumpTree(target), QString("T"));
    QCOMPARE(from.Tree(), QString("P(A(B(C))),Z"));
    QCOMPARE(Rows(from.ds()), sourceRows);
    QCOMPARE(from.ds()->State(), dsBrowse);
    QCOMPARE(from.view.CheckInvariants(), QString());
    if (to) {
        QCOMPARE(Rows(to->ds()), QString("1:-:T"));
        QCOMPARE(to->ds()->State(), dsBrowse);
        QCOMPARE(to->view.CheckInvariants(), QString());
    }
}

QTEST_MAIN(TestDBTreeTransfer)
#include "tst_dbtreetransfer.moc"
