// The data-aware tree keeping its selection and its dataset's current record
// in step (both ways, with smart loading of a record's ancestors), mirroring
// edits and inserts made through the dataset, and its drawing hooks (the
// frame of the selected item without focus, custom draw, copy text). Over an
// in-memory dataset and, when built, SQLite.
#include "dbtree/dbtr_bde.h"
#include "dbtree/tdbtreenodes.h"
#include "dbtree/tdbtreeview.h"
#include "dbtreefixture.h"
#include "platform/db/tdatalink.h"
#include "platform/db/tdatasource.h"
#include "platform/db/tmemdataset.h"
#include "platform/sql/tsqlconnection.h"
#include "platform/sql/tsqltable.h"

#include "fixtures.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

using namespace qmv;
using namespace qmv::test;

namespace {

const TDBTreeViewOptions kFull{trCanDBNavigate, trCheckHasChildren};
const TDBTreeViewOptions kSmart{trCanDBNavigate, trSmartRecordLoad, trCheckHasChildren};

// Exposes the hooks the base view calls.
class TProbeView : public TDBTreeView
{
public:
    using TDBTreeView::GetListItemText;
    using TDBTreeView::IsCustomDraw;
};

// The rows of a listing in "memory" or "sqlite", read in parent order for smart
// loading, with a view bound over them.
struct Scene
{
    std::unique_ptr<TMemDataSet> mem;
    std::unique_ptr<TSQLConnection> db;
    std::unique_ptr<TSQLTable> table;
    TDataSet *ds = nullptr;
    TDataSource source;
    TProbeView view;
    QStringList changes; // OnChange, as item texts ("-" for none)

    Scene(const QString &rows, TDBTreeViewOptions options, const QString &kind = "memory",
          const QString &dir = QString())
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
            db->SetDatabaseName(dir + QStringLiteral("/sync%1.sqlite").arg(++counter));
            db->Open();
            db->ExecSQL("CREATE TABLE nodes (ID INTEGER PRIMARY KEY, PARENT INTEGER, NAME VARCHAR(40), CODE INTEGER)");
            db->ExecSQL("CREATE INDEX nodes_parent ON nodes (PARENT)");
            for (const TTreeRow &r : ParseTreeListing(rows))
                db->ExecSQL("INSERT INTO nodes (ID, PARENT, NAME, CODE) VALUES (:id, :parent, :name, :code)",
                            {{"id", r.Id},
                             {"parent", r.ParentId},
                             {"name", Variant(r.Name)},
                             {"code", Variant(r.Id.AsInteger() * 10)}});
            table = std::make_unique<TSQLTable>();
            table->SetConnection(db.get());
            table->SetTableName("nodes");
            if (byParent)
                table->SetIndexFieldNames("PARENT");
            table->Open();
            ds = table.get();
        }
        ds->First();
        source.SetDataSet(ds);
        view.resize(300, 400);
        view.OnChange = [this](TObject *, TTreeNode *n) { changes << (n ? n->Text() : QString("-")); };
        BindView(view, source, options);
    }
    TTreeNode *Item(int key) { return view.DBTreeNodes()->GetTreeNode(Variant(key)); }
    Variant Current() { return ds->FieldByName("ID")->AsVariant(); }
    QString SelectedText() { return view.Selected() ? view.Selected()->Text() : QString(); }
    // Guards clear, controls enabled, registry and items agree.
    QString Sound() { return view.CheckInvariants(); }
    // The rows the inner view shows, top to bottom (found row by row through
    // its counts), against the items the tree shows (every ancestor
    // expanded): empty when they agree.
    QString ViewRowsDisagree()
    {
        TTreeItemView *qv = view.View();
        QStringList shown, expected;
        for (QModelIndex i = qv->model()->index(0, 0); i.isValid(); i = qv->indexBelow(i))
            shown << i.data().toString();
        for (TTreeNode *n = view.Items()->GetFirstNode(); n; n = n->GetNextVisible())
            expected << n->Text();
        return shown == expected ? QString() : shown.join(',') + " / " + expected.join(',');
    }
};

QStringList Kinds()
{
    QStringList kinds{"memory"};
    kinds << "sqlite";
    return kinds;
}

// Counts the pixels of the rectangle's one-pixel border that have the colour.
int BorderPixels(const QImage &img, const QRect &r, QRgb colour, int *total)
{
    int hits = 0, all = 0;
    auto at = [&](int x, int y) {
        ++all;
        if (img.rect().contains(x, y) && (img.pixel(x, y) & 0xffffff) == (colour & 0xffffff))
            ++hits;
    };
    for (int x = r.left(); x <= r.right(); ++x) {
        at(x, r.top());
        at(x, r.bottom());
    }
    for (int y = r.top() + 1; y < r.bottom(); ++y) {
        at(r.left(), y);
        at(r.right(), y);
    }
    *total = all;
    return hits;
}

} // namespace

class TestDBTreeSync : public QObject
{
    Q_OBJECT
    QTemporaryDir FDir;

private slots:
    void gotoKeyFieldValue_data();
    void gotoKeyFieldValue();
    void gotoWalkEndsOnLongChainsAndCycles();
    void gotoErrorsReachTheCaller();
    void selectionAndDataSet_data();
    void selectionAndDataSet();
    void selectingPostsThePendingEdit();
    void failedMove_leftSelectionElsewhere_data();
    void failedMove_leftSelectionElsewhere();
    void smartRecordAddedElsewhere_notShownAndNotSelected_data();
    void smartRecordAddedElsewhere_notShownAndNotSelected();
    void smartUnshowableCurrentRecord_leavesOldSelection();
    void recordEdit_data();
    void recordEdit();
    void editWithoutNavigate_changesOnlyTheEditedItem();
    void smartParentEdit_postsNothingEarly();
    void recordInsert_data();
    void recordInsert();
    void customDrawAndCopyText();
    void frameOfTheSelectedItem_data();
    void frameOfTheSelectedItem();
};

// ---------------------------------------------------------------------------
// GotoKeyFieldValue

void TestDBTreeSync::gotoKeyFieldValue_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("smart");
    QTest::addColumn<QString>("rows");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("tree");     // after the call, every item shown
    QTest::addColumn<QString>("selected"); // text of the selected item, "" none
    QTest::addColumn<int>("cursor");       // key of the current record after the call
    const QString threeLevels = "A\n B\n  C\n D\nE ^2\nF";
    for (const QString &kind : Kinds()) {
        auto row = [&](const char *name) { return &QTest::newRow(qPrintable(kind + "_" + name)); };
        // Selecting moves the dataset, in full loading too.
        *row("full_loadedRecordIsSelected") << kind << false << threeLevels << 3 << "A(B(C,E),D),F"
                                            << "C" << 3;
        *row("full_keyWithoutRecord_changesNothing") << kind << false << threeLevels << 99 << "A(B(C,E),D),F"
                                                     << "" << 1;
        // Only the top level is loaded: the middle and the bottom record come
        // with their siblings, the path is expanded, the cursor ends on C.
        *row("smart_threeLevelPath") << kind << true << threeLevels << 3 << "A(B(C,E),D),F"
                                     << "C" << 3;
        *row("smart_topLevelRecord") << kind << true << threeLevels << 6 << "A,F"
                                     << "F" << 6;
        *row("smart_keyWithoutRecord_changesNothing") << kind << true << threeLevels << 99 << "A,F"
                                                      << "" << 1;
        // 2 and 3 name each other: the walk ends on meeting 2 again; 2 is
        // the topmost reachable record and comes with its child.
        *row("smart_twoRecordsNamingEachOther") << kind << true << "A\nB ^3\n C" << 2 << "A,B(C)"
                                                << "B" << 2;
        // 3 -> 2 -> 4 -> 3: the walk ends on meeting 3 again, which then
        // stands at the top; B comes under D and is not moved above C.
        *row("smart_cycleAboveTheRecord") << kind << true << "A\nB ^4\n C\n  D\n  E" << 5 << "A,C(D(B),E)"
                                          << "E" << 5;
        // A record that is its own parent is loaded at the top level with its children.
        *row("smart_selfParentAncestor") << kind << true << "A\nB ^2\n C" << 3 << "A,B(C)"
                                         << "C" << 3;
        *row("smart_missingAncestor") << kind << true << "A\nB ^7\n C" << 3 << "A,B(C)"
                                      << "C" << 3;
    }
}

void TestDBTreeSync::gotoKeyFieldValue()
{
    QFETCH(QString, kind);
    QFETCH(bool, smart);
    QFETCH(QString, rows);
    QFETCH(int, key);
    Scene s(rows, smart ? kSmart : kFull, kind, FDir.path());
    s.ds->First();
    s.view.SetSelected(nullptr);
    s.view.GotoKeyFieldValue(Variant(key));
    QTEST(DumpTree(&s.view), "tree");
    QTEST(s.SelectedText(), "selected");
    QTEST(s.Current().AsInteger(), "cursor");
    if (TTreeNode *sel = s.view.Selected())
        QVERIFY(sel->IsVisible());
    QCOMPARE(s.ViewRowsDisagree(), QString());
    QCOMPARE(s.Sound(), QString());
    // A Null key changes nothing.
    const QString before = DumpTree(&s.view);
    s.view.GotoKeyFieldValue(Variant());
    QCOMPARE(DumpTree(&s.view), before);
}

void TestDBTreeSync::gotoWalkEndsOnLongChainsAndCycles()
{
    // A ring of 100,000 records none of which is loaded: the walk follows
    // every link once and ends on meeting the first key again. Then a chain
    // of 100,000 whose top alone is loaded: the walk climbs it and the path
    // is loaded and expanded down to its bottom, and the view shows it: no
    // part of the view recurses or walks up the chain once per level.
    const int ring = 100000, chain = 100000;
    std::vector<TTreeRow> rows;
    rows.reserve(ring + chain);
    for (int i = 1; i <= chain; ++i)
        rows.push_back({Variant(i), i == 1 ? Variant() : Variant(i - 1), QString()});
    for (int i = 0; i < ring; ++i)
        rows.push_back({Variant(chain + 1 + i), Variant(chain + 1 + (i + 1) % ring), QString()});
    TMemDataSet ds;
    FillMemDataSet(ds, rows);
    ds.SetIndexFieldNames("PARENT");
    TDataSource source;
    source.SetDataSet(&ds);
    TDBTreeView view;
    BindView(view, source, kSmart);
    QCOMPARE(view.Items()->Count(), 1);

    view.GotoKeyFieldValue(Variant(chain + 1));
    TTreeNode *member = view.DBTreeNodes()->GetTreeNode(Variant(chain + 1));
    QVERIFY(member);
    QCOMPARE(view.Selected(), member);
    QCOMPARE(ds.FieldByName("ID")->AsInteger(), chain + 1);
    // Every member came into the tree, each under the one that names it.
    QCOMPARE(view.DBTreeNodes()->Count(), 1 + ring);
    QVERIFY(!view.IsBusy());
    QVERIFY(!ds.ControlsDisabled());

    view.GotoKeyFieldValue(Variant(chain));
    TTreeNode *bottom = view.DBTreeNodes()->GetTreeNode(Variant(chain));
    QVERIFY(bottom);
    QCOMPARE(view.Selected(), bottom);
    QVERIFY(bottom->IsVisible());
    int depth = 0;
    for (TTreeNode *p = bottom; p; p = p->Parent())
        ++depth;
    QCOMPARE(depth, chain);
    QCOMPARE(ds.FieldByName("ID")->AsInteger(), chain);
    QCOMPARE(view.CheckInvariants(), QString());
}

// An error of the loading path reaches the caller; the guards, the controls
// and the cursor are given back, for every place the error can strike.
void TestDBTreeSync::gotoErrorsReachTheCaller()
{
    const char *listing = R"(
A
  B
    C
      D
E
)";
    int failures = 0;
    for (int k = 1; k < 200; ++k) {
        auto ds = MakeEvilTreeDataSet(listing);
        ds->SetIndexFieldNames("PARENT_ID");
        TDataSource source;
        source.SetDataSet(ds.get());
        TDBTreeView view;
        WatchModel(&view);
        view.SetOptions(kSmart);
        view.SetKeyFieldName("ID");
        view.SetParentFieldName("PARENT_ID");
        view.SetListFieldName("NAME");
        view.SetDataSource(&source);
        QVERIFY(ds->Locate("ID", Variant(5)));
        ds->FailLocateAt = ds->Locates + k;
        bool raised = false;
        try {
            view.GotoKeyFieldValue(Variant(4));
        } catch (const EDatabaseError &) {
            raised = true;
        }
        ds->Disarm();
        if (!raised) {
            QCOMPARE(view.Selected()->Text(), QString("D"));
            break;
        }
        ++failures;
        QVERIFY2(!view.IsBusy(), qPrintable(QString("k=%1").arg(k)));
        QVERIFY2(!ds->ControlsDisabled(), qPrintable(QString("k=%1").arg(k)));
        QCOMPARE(view.CheckInvariants(), QString());
        // Once the fault is gone the same call gets there.
        view.GotoKeyFieldValue(Variant(4));
        QCOMPARE(view.Selected()->Text(), QString("D"));
        QCOMPARE(ds->FieldByName("ID")->AsInteger(), 4);
    }
    QVERIFY(failures > 0);
}

// ---------------------------------------------------------------------------
// Change and Scroll

void TestDBTreeSync::selectionAndDataSet_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("navigate");
    QTest::addColumn<bool>("smart");
    for (const QString &kind : Kinds()) {
        QTest::newRow(qPrintable(kind + "_navigate")) << kind << true << false;
        QTest::newRow(qPrintable(kind + "_noNavigate")) << kind << false << false;
        QTest::newRow(qPrintable(kind + "_smartNavigate")) << kind << true << true;
    }
}

// Selecting an item always moves the dataset; the dataset moving selects its
// record's item only with trCanDBNavigate.
void TestDBTreeSync::selectionAndDataSet()
{
    QFETCH(QString, kind);
    QFETCH(bool, navigate);
    QFETCH(bool, smart);
    TDBTreeViewOptions options = smart ? kSmart : kFull;
    if (!navigate)
        options -= trCanDBNavigate;
    Scene s("A\n B\n C\n  D\nE", options, kind, FDir.path());
    s.view.FullExpand();
    s.changes.clear();

    s.Item(4)->SetSelected(true);
    QCOMPARE(s.Current(), Variant(4));
    QCOMPARE(s.changes.join(','), QString("D"));
    QVERIFY(!s.view.IsBusy());

    // Selecting the item of the current record again searches nothing.
    s.changes.clear();
    s.view.SetSelected(nullptr);
    s.Item(4)->SetSelected(true);
    QCOMPARE(s.Current(), Variant(4));

    QVERIFY(s.ds->Locate("ID", Variant(2)));
    QCOMPARE(s.SelectedText(), navigate ? QString("B") : QString("D"));
    s.ds->Last();
    QCOMPARE(s.SelectedText(), navigate ? s.view.DBTreeNodes()->GetTreeNode(s.Current())->Text() : QString("D"));

    // While a record is inserted, a selection does not move the dataset.
    s.ds->Insert();
    s.Item(1)->SetSelected(true);
    QCOMPARE(s.ds->State(), dsInsert);
    s.ds->Cancel();
    QCOMPARE(s.Sound(), QString());
}

// Moving to the chosen record posts the edit: the values the post writes
// reach the edited record's item (the temporary selection), not the chosen
// one, and OnChange is raised for the temporary selection too.
void TestDBTreeSync::selectingPostsThePendingEdit()
{
    for (const QString &kind : Kinds()) {
        Scene s("A\n B\n C", kFull, kind, FDir.path());
        s.view.FullExpand();
        s.Item(2)->SetSelected(true);
        // A field control whose typed text is written when the record posts.
        TFieldDataLink edit;
        edit.SetDataSource(&s.source);
        edit.SetFieldName("NAME");
        edit.OnUpdateData = [&](TObject *) { edit.Field()->SetAsString("Birch"); };
        s.ds->Edit();
        edit.SetModified();
        s.changes.clear();

        s.Item(3)->SetSelected(true);
        QCOMPARE(s.ds->State(), dsBrowse);
        QCOMPARE(s.Current(), Variant(3));
        QVERIFY(s.ds->Locate("ID", Variant(2)));
        QCOMPARE(s.ds->FieldByName("NAME")->AsString(), QString("Birch"));
        QVERIFY(s.ds->Locate("ID", Variant(3)));
        QCOMPARE(DumpTree(&s.view), QString("A(Birch,C)"));
        QCOMPARE(s.SelectedText(), QString("C"));
        QVERIFY2(s.changes.first() == "Birch" || s.changes.first() == "B", qPrintable(s.changes.join(',')));
        QCOMPARE(s.changes.last(), QString("C"));
        QCOMPARE(s.Sound(), QString());
    }
}

void TestDBTreeSync::smartRecordAddedElsewhere_notShownAndNotSelected_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("how");
    for (const QString &kind : Kinds()) {
        // Another control appends under DisableControls and leaves the
        // cursor on the new record.
        QTest::newRow(qPrintable(kind + "_batch")) << kind << "batch";
        // Another client inserts; a Refresh reads it, then a control moves
        // the cursor to it.
        if (kind != "memory")
            QTest::newRow(qPrintable(kind + "_client")) << kind << "client";
    }
}

// Smart loading: a record added elsewhere under an item whose children are
// loaded shows under it at once, and when it becomes current it is
// selected: the selection never stays on the item of another record.
void TestDBTreeSync::smartRecordAddedElsewhere_notShownAndNotSelected()
{
    QFETCH(QString, kind);
    QFETCH(QString, how);
    Scene s("A\n B\nC\n D", kSmart, kind, FDir.path());
    s.Item(1)->Expand(false);
    s.Item(2)->SetSelected(true);
    QCOMPARE(s.Current(), Variant(2));
    QCOMPARE(DumpTree(&s.view), QString("A(B),C"));
    if (how == "batch") {
        s.ds->DisableControls();
        auto enable = qScopeGuard([&] { s.ds->EnableControls(); });
        s.ds->Append();
        s.ds->FieldByName("ID")->SetAsInteger(7);
        s.ds->FieldByName("PARENT")->SetAsInteger(1);
        s.ds->FieldByName("NAME")->SetAsString("G");
        s.ds->Post();
    } else {
        s.db->ExecSQL("INSERT INTO nodes (ID, PARENT, NAME, CODE) VALUES (7, 1, 'G', 70)");
        s.ds->Refresh();
        QCOMPARE(DumpTree(&s.view), QString("A(B,G),C"));
        QVERIFY(s.ds->Locate("ID", Variant(7)));
    }
    QCOMPARE(s.Current(), Variant(7));
    QCOMPARE(DumpTree(&s.view), QString("A(B,G),C"));
    QCOMPARE(s.view.Selected(), s.Item(7));
    QCOMPARE(s.ViewRowsDisagree(), QString());
    QCOMPARE(s.Sound(), QString());
    // C's children were never loaded: a record added under it is not shown
    // until C is expanded (or the record becomes current), and C's expansion
    // shows it with its siblings.
    s.ds->DisableControls();
    s.ds->AppendRecord({Variant(8), Variant(3), Variant("H"), Variant(80)});
    QVERIFY(s.ds->Locate("ID", Variant(3)));
    s.ds->EnableControls();
    QCOMPARE(DumpTree(&s.view), QString("A(B,G),C"));
    QCOMPARE(s.view.Selected(), s.Item(3));
    s.Item(3)->Expand(false);
    QCOMPARE(DumpTree(&s.view), QString("A(B,G),C(D,H)"));
    QCOMPARE(s.Sound(), QString());
}

// Smart loading over a dataset not ordered by the parent field: a child run
// ends early, so the path load cannot bring every record in. When the
// cursor stands on such a record, nothing is selected rather than an item
// that stands for another record.
void TestDBTreeSync::smartUnshowableCurrentRecord_leavesOldSelection()
{
    TMemDataSet ds;
    FillMemDataSet(ds, ParseTreeListing("A\nC\nB ^1\nX ^2\nD ^1"));
    TDataSource source;
    source.SetDataSet(&ds);
    TDBTreeView view;
    view.resize(300, 400);
    BindView(view, source, kSmart);
    QCOMPARE(DumpTree(&view), QString("A,C"));
    view.DBTreeNodes()->GetTreeNode(Variant(1))->SetSelected(true);
    QCOMPARE(ds.FieldByName("ID")->AsVariant(), Variant(1));
    QVERIFY(ds.Locate("ID", Variant(5)));
    QVERIFY(!view.DBTreeNodes()->GetTreeNode(Variant(5)));
    QCOMPARE(view.Selected(), nullptr);
    QCOMPARE(ds.FieldByName("ID")->AsVariant(), Variant(5));
    // A record that can be shown is selected again.
    QVERIFY(ds.Locate("ID", Variant(3)));
    QCOMPARE(view.Selected(), view.DBTreeNodes()->GetTreeNode(Variant(3)));
    QCOMPARE(view.CheckInvariants(), QString());
}

void TestDBTreeSync::failedMove_leftSelectionElsewhere_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("validationOfThePendingPost") << "post";
    QTest::newRow("locateRaises") << "locate";
}

// Regression: when moving the dataset to the chosen item failed, the error
// was dropped and the selection stayed on the chosen item while the dataset
// stayed on the other record. The error now reaches the application's
// handler and the selection returns to the record the dataset is on.
void TestDBTreeSync::failedMove_leftSelectionElsewhere()
{
    QFETCH(QString, fault);
    auto ds = MakeEvilTreeDataSet("A\n B\n C\n");
    TDataSource source;
    source.SetDataSet(ds.get());
    TDBTreeView view;
    WatchModel(&view);
    view.SetOptions(kFull);
    view.SetKeyFieldName("ID");
    view.SetParentFieldName("PARENT_ID");
    view.SetListFieldName("NAME");
    view.SetDataSource(&source);
    view.FullExpand();
    QStringList changes, reported;
    const TExceptionHandler previous = ExceptionHandler();
    SetExceptionHandler([&](const std::exception &e) { reported << QString::fromUtf8(e.what()); });
    auto restore = qScopeGuard([&] { SetExceptionHandler(previous); });
    view.OnChange = [&](TObject *, TTreeNode *n) { changes << (n ? n->Text() : QString("-")); };
    TTreeNode *b = view.DBTreeNodes()->GetTreeNode(Variant(2));
    TTreeNode *c = view.DBTreeNodes()->GetTreeNode(Variant(3));
    b->SetSelected(true);
    QCOMPARE(ds->FieldByName("ID")->AsInteger(), 2);
    if (fault == "post") {
        ds->BeforePost = [](TDataSet *) { throw EDatabaseError("NAME must not be empty"); };
        ds->Edit();
        ds->FieldByName("NAME")->SetAsString(QString("Birch"));
    } else {
        ds->FailLocateAt = ds->Locates + 1;
    }
    changes.clear();
    c->SetSelected(true);
    QCOMPARE(reported.size(), 1);
    QCOMPARE(view.Selected(), b);
    QCOMPARE(ds->FieldByName("ID")->AsInteger(), 2);
    QCOMPARE(ds->State(), fault == "post" ? dsEdit : dsBrowse);
    QCOMPARE(changes.last(), fault == "post" ? QString("Birch") : QString("B"));
    QVERIFY(!view.IsBusy());
    QVERIFY(!ds->ControlsDisabled());
    ds->Disarm();
    ds->BeforePost = nullptr;
    QCOMPARE(view.CheckInvariants(), QString());
    // Once the fault is gone the same selection gets there (posting the edit).
    c->SetSelected(true);
    QCOMPARE(reported.size(), 1);
    QCOMPARE(ds->State(), dsBrowse);
    QCOMPARE(ds->FieldByName("ID")->AsInteger(), 3);
    QCOMPARE(view.Selected(), c);
    QCOMPARE(DumpTree(&view), fault == "post" ? QString("A(Birch,C)") : QString("A(B,C)"));
}

// ---------------------------------------------------------------------------
// Edits and inserts made through the dataset

void TestDBTreeSync::recordEdit_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value"); // "-" Null
    QTest::addColumn<QString>("tree");  // before the post
    QTest::addColumn<int>("imageIndex");
    QTest::addColumn<QString>("posted"); // after the post
    // B (2) is edited.
    for (const QString &kind : Kinds()) {
        auto row = [&](const char *name) { return &QTest::newRow(qPrintable(kind + "_" + name)); };
        *row("listFieldRenames") << kind << "NAME"
                                 << "Birch"
                                 << "A(Birch,C(D)),E" << -2 << "A(Birch,C(D)),E";
        *row("parentFieldMovesAtOnce") << kind << "PARENT"
                                       << "3"
                                       << "A(C(D,B)),E" << -2 << "A(C(D,B)),E";
        *row("parentWithoutItemMovesToTop") << kind << "PARENT"
                                            << "99"
                                            << "A(C(D)),E,B" << -2 << "A(C(D)),E,B";
        *row("parentClearedMovesNothing") << kind << "PARENT"
                                          << "-"
                                          << "A(B,C(D)),E" << -2 << "A(C(D)),E,B";
    }
    // The image index comes from CODE (20 for B); an SQLite INTEGER column
    // is 64-bit, which the view does not take as an index field.
    QTest::newRow("memory_imageIndexField") << "memory"
                                            << "CODE"
                                            << "7"
                                            << "A(B,C(D)),E" << 7 << "A(B,C(D)),E";
    QTest::newRow("memory_imageIndexNull") << "memory"
                                           << "CODE"
                                           << "-"
                                           << "A(B,C(D)),E" << -1 << "A(B,C(D)),E";
}

void TestDBTreeSync::recordEdit()
{
    QFETCH(QString, kind);
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(int, imageIndex);
    Scene s("A\n B\n C\n  D\nE", kFull, kind, FDir.path());
    s.view.SetImageIndexFieldName("CODE");
    s.view.FullExpand();
    s.Item(2)->SetSelected(true);
    s.ds->Edit();
    TField *f = s.ds->FieldByName(field);
    if (value == "-")
        f->Clear();
    else
        f->SetAsString(value);
    QTEST(DumpTree(&s.view), "tree");
    if (imageIndex != -2)
        QCOMPARE(s.Item(2)->ImageIndex(), imageIndex);
    s.ds->Post();
    s.view.FullExpand();
    QTEST(DumpTree(&s.view), "posted");
    QCOMPARE(s.Sound(), QString());
}

// Regression: without trCanDBNavigate the selected item need not be the
// record being edited; its edit must not rename or move the selected one.
void TestDBTreeSync::editWithoutNavigate_changesOnlyTheEditedItem()
{
    Scene s("A\n B\n C", kFull - trCanDBNavigate);
    s.view.FullExpand();
    s.Item(3)->SetSelected(true);
    QVERIFY(s.ds->Locate("ID", Variant(2)));
    QCOMPARE(s.SelectedText(), QString("C"));
    s.ds->Edit();
    s.ds->FieldByName("NAME")->SetAsString("Birch");
    s.ds->FieldByName("PARENT")->SetAsInteger(3);
    QCOMPARE(DumpTree(&s.view), QString("A(C(Birch))"));
    s.ds->Cancel();
    // The reload after the cancel gives B its parent back (as its last child).
    QCOMPARE(DumpTree(&s.view), QString("A(C,B)"));
}

// Regression: in smart loading, moving the edited record's item under a
// parent whose children were never read expanded that parent, and reading
// its children posted the edit half typed.
void TestDBTreeSync::smartParentEdit_postsNothingEarly()
{
    for (const QString &kind : Kinds()) {
        Scene s("A\n B\nC\n D", kSmart, kind, FDir.path());
        s.Item(1)->Expand(false);
        s.Item(2)->SetSelected(true);
        s.ds->Edit();
        s.ds->FieldByName("PARENT")->SetAsInteger(3);
        QCOMPARE(s.ds->State(), dsEdit);
        QCOMPARE(s.Item(2)->Parent(), s.Item(3));
        QVERIFY(!s.Item(3)->Expanded());
        s.ds->FieldByName("NAME")->SetAsString("Birch");
        QCOMPARE(s.ds->State(), dsEdit);
        s.ds->Post();
        // The posted record is shown: its new parent's children are read now.
        QCOMPARE(s.view.Selected(), s.Item(2));
        QVERIFY(s.Item(2)->IsVisible());
        QCOMPARE(DumpTree(&s.view), QString("A,C(Birch,D)"));
        QCOMPARE(s.Sound(), QString());
    }
}

void TestDBTreeSync::recordInsert_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("smart");
    for (const QString &kind : Kinds()) {
        QTest::newRow(qPrintable(kind + "_full")) << kind << false;
        QTest::newRow(qPrintable(kind + "_smart")) << kind << true;
    }
}

// A record inserted through another control shows as soon as its key has a
// value, under its parent's item once the parent field names it; nothing is
// posted before the control posts (the has-children probe would search).
void TestDBTreeSync::recordInsert()
{
    QFETCH(QString, kind);
    QFETCH(bool, smart);
    Scene s("A\n B\nC", smart ? kSmart : kFull, kind, FDir.path());
    s.view.FullExpand();
    int added = 0;
    s.view.OnAddNewItem = [&](TObject *Sender, TDBTreeNode *&) {
        QCOMPARE(Sender, static_cast<TObject *>(nullptr));
        ++added;
    };
    s.ds->Append();
    s.ds->FieldByName("NAME")->SetAsString("G");
    QCOMPARE(s.view.Items()->Count(), 3); // no key yet, no item
    s.ds->FieldByName("ID")->SetAsInteger(7);
    QCOMPARE(s.ds->State(), dsInsert);
    QVERIFY(s.Item(7));
    QCOMPARE(s.Item(7)->Parent(), nullptr);
    QCOMPARE(s.view.Selected(), s.Item(7));
    QCOMPARE(added, 1); // the item's creation; the insert itself raises it only with a parent value
    s.ds->FieldByName("PARENT")->SetAsInteger(3);
    QCOMPARE(s.ds->State(), dsInsert);
    QCOMPARE(DumpTree(&s.view), QString("A(B),C(G)"));
    // In smart loading C's children were never read, and showing G would read
    // them: G waits, hidden under C, until the record is posted.
    QCOMPARE(s.view.Selected(), smart ? nullptr : s.Item(7));
    QCOMPARE(s.Item(3)->Expanded(), !smart);
    QCOMPARE(s.ViewRowsDisagree(), QString());
    QVERIFY(added >= 2);
    s.ds->Post();
    QCOMPARE(s.view.Selected(), s.Item(7));
    QVERIFY(s.Item(7)->IsVisible());
    QCOMPARE(DumpTree(&s.view), QString("A(B),C(G)"));
    QCOMPARE(s.ViewRowsDisagree(), QString());
    QCOMPARE(s.ds->RecordCount(), 4);
    QCOMPARE(s.Sound(), QString());

    // A cancelled insert leaves no item behind.
    s.ds->Append();
    s.ds->FieldByName("ID")->SetAsInteger(8);
    s.ds->FieldByName("NAME")->SetAsString("H");
    QVERIFY(s.Item(8));
    s.ds->Cancel();
    QVERIFY(!s.Item(8));
    QCOMPARE(s.ds->RecordCount(), 4);
    QCOMPARE(s.Sound(), QString());
}

// ---------------------------------------------------------------------------
// Drawing hooks

void TestDBTreeSync::customDrawAndCopyText()
{
    Scene s("A\n B\nC", kFull);
    QVERIFY(!s.view.IsCustomDraw());
    TDBTreeNode *b = s.view.DBTreeNodes()->GetDBTreeNode(Variant(2));
    b->SetIsCustomDraw(true);
    QVERIFY(s.view.IsCustomDraw());
    b->SetIsCustomDraw(false);
    QVERIFY(!s.view.IsCustomDraw());
    s.view.OnCustomDraw = [](TObject *, TTreeNode *, TFont *, TColor &, TColor &) {};
    QVERIFY(s.view.IsCustomDraw());
    s.view.OnCustomDraw = nullptr;

    QCOMPARE(s.view.GetListItemText(s.Item(2)), QString("B"));
    s.view.SetDisplayFieldName("NAME;CODE");
    QCOMPARE(s.Item(2)->Text(), QString("B - 20"));
    QCOMPARE(s.view.GetListItemText(s.Item(2)), QString("B"));
    // A copy inside the view carries the list field's text into its record,
    // and shows the record's composed text.
    TTreeNode *copy = s.view.MoveTreeNodeStructure(s.Item(2), s.Item(3), true);
    QVERIFY(copy);
    QVERIFY(DBTrDataSetLocate(s.ds, "ID", Variant(4), {}));
    QCOMPARE(s.ds->FieldByName("NAME")->AsString(), QString("B"));
    QCOMPARE(copy->Text(), QString("B - "));
    // An item the registry does not know has no list text.
    TTreeNode *foreign = s.view.Items()->Add(nullptr, "X");
    QCOMPARE(s.view.GetListItemText(foreign), QString());
}

void TestDBTreeSync::frameOfTheSelectedItem_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<bool>("framed");
    QTest::newRow("unfocused") << "unfocused" << true;
    QTest::newRow("focused") << "focused" << false;
    QTest::newRow("editing") << "editing" << false;
    // Collapsing the parent moves the selection to it: the frame follows.
    QTest::newRow("collapsedParentTakesTheFrame") << "collapsed" << true;
}

// The view without focus frames the selected item's text in the font colour
// on every repaint; with focus, or while the label is edited, it does not.
void TestDBTreeSync::frameOfTheSelectedItem()
{
    QFETCH(QString, situation);
    QFETCH(bool, framed);
    Scene s("Alpha\n Beta\nGamma", kFull);
    const QRgb red = qRgb(255, 0, 0);
    s.view.Font()->SetColor(TColor(0x0000ff)); // red in the platform's BGR order
    QWidget other;
    other.setFocusPolicy(Qt::StrongFocus);
    s.view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&s.view));
    // Another window holds the focus unless the view is to have it.
    other.show();
    QVERIFY(QTest::qWaitForWindowExposed(&other));
    QApplication::setActiveWindow(&other);
    other.setFocus();
    QTRY_VERIFY(!s.view.Focused());
    s.view.FullExpand();
    TTreeNode *beta = s.Item(2);
    beta->SetSelected(true);
    if (situation == "focused") {
        QApplication::setActiveWindow(&s.view);
        s.view.SetFocus();
        QTRY_VERIFY(s.view.Focused());
    } else if (situation == "editing") {
        beta->EditText();
        QVERIFY(s.view.IsEditing());
        // The editor takes the focus from the view.
        QApplication::setActiveWindow(&s.view);
        QTRY_VERIFY(!s.view.Focused());
    } else if (situation == "collapsed") {
        s.Item(1)->Collapse(false);
    }
    if (situation != "focused")
        QVERIFY(!s.view.Focused());
    if (situation == "collapsed")
        QCOMPARE(s.view.Selected(), s.Item(1));
    TRect r{};
    HTREEITEM h = s.view.Selected()->ItemId();
    std::memcpy(static_cast<void *>(&r), &h, sizeof h);
    QVERIFY(s.view.Perform(TVM_GETITEMRECT, 1, LPARAM(&r)));
    const QImage img = s.view.View()->viewport()->grab().toImage();
    int total = 0;
    const int hits = BorderPixels(img, ToQRect(r), red, &total);
    if (framed)
        QVERIFY2(hits == total, qPrintable(QString("%1 of %2 border pixels red").arg(hits).arg(total)));
    else
        QVERIFY2(hits < total / 2, qPrintable(QString("%1 of %2 border pixels red").arg(hits).arg(total)));
    if (situation == "editing")
        beta->EndEdit(true);
}

QTEST_MAIN(TestDBTreeSync)
#include "tst_dbtreesync.moc"
