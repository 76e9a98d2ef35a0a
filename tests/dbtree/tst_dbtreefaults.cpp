// Every user action of the data-aware view that writes records (a copy, a
// move, a delete, an insert, a rename; within one view and between two
// views), refused at each of its writes in turn: by the dataset itself (a
// memory dataset whose write hooks raise) and by the database (an SQLite
// trigger that aborts the k-th statement). A clean run first counts the
// action's writes and checks what it does; then, for every k up to that
// count, the same action on a fresh fixture meets a refusal at write k.
//
// A refused action must leave no trace: the table as it was before (every
// row, read by a query of its own on SQL), the dataset's cache equal to the
// table, every dataset in browse state, the view's guards clear and the
// controls enabled, the tree what a new view over the same table shows, and
// the error reported once (the next message does not raise it again). An
// action that reports no error must have done all of its work, exactly as
// the clean run did.
//
// The figures of the whole sweep are printed at the end.
#include "dbtree/tdbtreenodes.h"
#include "dbtree/tdbtreeview.h"
#include "dbtreefixture.h"
#include "dbtreetables.h"
#include "platform/db/tdatasource.h"
#include "platform/db/tmemdataset.h"
#include "platform/sql/tsqlconnection.h"
#include "platform/sql/tsqltable.h"

#include <QAbstractItemModelTester>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <functional>
#include <map>
#include <set>

using namespace qmv;
using namespace qmv::test;

namespace {

const TDBTreeViewOptions kFull{trCanDBNavigate, trCheckHasChildren, trSmartRecordCopy};
const TDBTreeViewOptions kSmart = kFull + trSmartRecordLoad;
constexpr int kRoot = 0; // parent value of the top level

// The table the actions work on; ids by line. Src's subtree (22 records,
// four levels) is what is copied, moved and deleted.
const char *const kSourceListing = R"(
Src
  S1
    S11
      S111
    S12
      S121
    S13
      S131
  S2
    S21
      S211
    S22
      S221
    S23
      S231
  S3
    S31
      S311
    S32
      S321
    S33
      S331
Dst
  D1
    D11
  D2
Other
  O1
  O2
)";
constexpr int kSrc = 1, kS1 = 2, kS2 = 9, kDst = 23;

// The table of the second view, for transfers between views.
const char *const kTargetListing = R"(
Tgt
  T1
    T11
  T2
Rest
)";
constexpr int kTgt = 1;

// ---------------------------------------------------------------------------
// Faults

// Counts the writes of every dataset that shares it; the write numbered
// FailAt (1-based; 0: none) is refused.
struct TWriteCounter
{
    int Writes = 0;
    int FailAt = 0;
};

// A memory dataset that refuses a write before it reaches the store, as a
// database refusing the statement would.
class TFaultMemDataSet : public TMemDataSet
{
public:
    TWriteCounter *Counter = nullptr; // not owned

protected:
    void DoInsertRecord(TRecordValues &Values) override
    {
        Count("insert");
        TMemDataSet::DoInsertRecord(Values);
    }
    void DoModifyRecord(const TRecordValues &OldValues, TRecordValues &NewValues) override
    {
        Count("update");
        TMemDataSet::DoModifyRecord(OldValues, NewValues);
    }
    void DoDeleteRecord(const TRecordValues &Values) override
    {
        Count("delete");
        TMemDataSet::DoDeleteRecord(Values);
    }

private:
    void Count(const char *What)
    {
        if (Counter && ++Counter->Writes == Counter->FailAt)
            throw EDatabaseError(
                QStringLiteral("injected fault: %1, write %2").arg(QLatin1String(What)).arg(Counter->Writes));
    }
};

// The errors that went to the application's handler instead of a caller.
QStringList *gHandled = nullptr;
// The model tester's complaints.
QStringList *gModelFaults = nullptr;
QtMessageHandler gPreviousHandler = nullptr;

void CollectModelFaults(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (gModelFaults && type == QtWarningMsg && message.contains(QLatin1String("FAIL!"))) {
        gModelFaults->append(message);
        return;
    }
    if (gPreviousHandler)
        gPreviousHandler(type, context, message);
}

// ---------------------------------------------------------------------------
// Tables as rows

// The rows as a forest of "name[code]", children sorted, keys left out (new
// records get keys the clean run cannot know in advance). A record under a
// missing parent or under itself stands at the top.
QString Shape(const TRows &rows)
{
    std::map<QString, std::vector<const TRecord *>> children;
    std::set<QString> ids;
    for (const TRecord &r : rows)
        ids.insert(r.Id);
    std::vector<const TRecord *> top;
    for (const TRecord &r : rows) {
        if (r.Parent == r.Id || !ids.count(r.Parent))
            top.push_back(&r);
        else
            children[r.Parent].push_back(&r);
    }
    std::set<QString> met;
    std::function<QString(const TRecord *)> shape = [&](const TRecord *r) {
        QString s = r->Name + '[' + r->Code + ']';
        if (!met.insert(r->Id).second)
            return s + QStringLiteral("<cycle>");
        QStringList below;
        for (const TRecord *c : children[r->Id])
            below << shape(c);
        below.sort();
        return below.isEmpty() ? s : s + '(' + below.join(',') + ')';
    };
    QStringList out;
    for (const TRecord *r : top)
        out << shape(r);
    out.sort();
    // Records on a cycle of their own are reached from no top record.
    if (met.size() < rows.size())
        out << QStringLiteral("<%1 records unreachable>").arg(rows.size() - met.size());
    return out.join(',');
}

TRows ListingRows(const char *listing)
{
    TRows rows;
    for (const TTreeRow &r : ParseTreeListing(QString::fromLatin1(listing))) {
        const int id = r.Id.AsInteger();
        rows.push_back({QString::number(id), QString::number(r.ParentId.IsNull() ? kRoot : r.ParentId.AsInteger()),
                        r.Name, QString::number(id * 10)});
    }
    return rows;
}

// What the clean run of an action must leave: the records as a map the
// expectations edit, new records under negative ids.
class TShadow
{
public:
    explicit TShadow(const TRows &rows)
    {
        for (const TRecord &r : rows)
            FRows[r.Id.toInt()] = r;
    }
    TRows Rows() const
    {
        TRows out;
        for (const auto &[id, r] : FRows)
            out.push_back(r);
        return out;
    }
    // The subtree of Root, root first, in pre-order.
    std::vector<int> Subtree(int Root) const
    {
        std::vector<int> out{Root};
        for (size_t i = 0; i < out.size(); ++i)
            for (const auto &[id, r] : FRows)
                if (id != out[i] && r.Parent.toInt() == out[i] && r.Parent != r.Id)
                    out.push_back(id);
        return out;
    }
    void Move(int Id, int NewParent) { FRows[Id].Parent = QString::number(NewParent); }
    void Rename(int Id, const QString &Name) { FRows[Id].Name = Name; }
    void Remove(int Root)
    {
        for (int id : Subtree(Root))
            FRows.erase(id);
    }
    void Add(int Parent, const QString &Name, const QString &Code)
    {
        const int id = --FNextId;
        FRows[id] = {QString::number(id), QString::number(Parent), Name, Code};
    }
    // A copy of Source's subtree under Parent in this shadow, with names and
    // codes (the views copy the other fields).
    void AddCopy(const TShadow &Source, int Root, int Parent)
    {
        std::map<int, int> copyOf;
        for (int id : Source.Subtree(Root)) {
            const TRecord &r = Source.FRows.at(id);
            const int newId = --FNextId;
            const int parent = id == Root ? Parent : copyOf.at(r.Parent.toInt());
            copyOf[id] = newId;
            FRows[newId] = {QString::number(newId), QString::number(parent), r.Name, r.Code};
        }
    }

private:
    std::map<int, TRecord> FRows;
    int FNextId = 0;
};

// ---------------------------------------------------------------------------
// The fixture: one or two tables, each with its dataset and view

class TWorld
{
public:
    struct TSide
    {
        QString Table;
        std::unique_ptr<TFaultMemDataSet> Mem;
        std::unique_ptr<TSQLTable> Sql;
        TDataSet *DataSet = nullptr;
        TDataSource Source;
        TDBTreeView View;
        TTreeNode *Item(int key) const { return View.DBTreeNodes()->GetTreeNode(Variant(key)); }
    };

    TWorld(const QString &backend, bool smart, bool twoViews, const QString &file) : FSmart(smart)
    {
        if (backend == "sqlite") {
            FDb = std::make_unique<TSQLConnection>();
            FDb->SetDatabaseName(file);
            FDb->Open();
            FDb->ExecSQL("PRAGMA synchronous = OFF");
            // One counter for every table: a transfer between views counts
            // the writes of both.
            FDb->ExecSQL("CREATE TABLE fault (writes INTEGER NOT NULL, fail_at INTEGER NOT NULL)");
            FDb->ExecSQL("INSERT INTO fault VALUES (0, 0)");
        }
        FA = MakeSide(QStringLiteral("nodes"), kSourceListing);
        if (twoViews)
            FB = MakeSide(QStringLiteral("others"), kTargetListing);
    }

    TSide &A() { return *FA; }
    TSide &B() { return *FB; }
    bool TwoViews() const { return FB != nullptr; }
    bool Smart() const { return FSmart; }
    TSQLConnection *Db() const { return FDb.get(); }
    std::vector<TSide *> Sides()
    {
        std::vector<TSide *> out{FA.get()};
        if (FB)
            out.push_back(FB.get());
        return out;
    }

    // From now on the k-th write is refused (0: none); counting restarts.
    void Arm(int k)
    {
        if (FDb)
            FDb->ExecSQL("UPDATE fault SET writes = 0, fail_at = :k", {{"k", Variant(k)}});
        FCounter = {0, k};
    }
    // Refuses nothing more; the count goes on.
    void Disarm()
    {
        if (FDb)
            FDb->ExecSQL("UPDATE fault SET fail_at = 0");
        FCounter.FailAt = 0;
    }
    // The writes since Arm. On SQL a write undone by a rollback is not counted.
    int Writes()
    {
        if (!FDb)
            return FCounter.Writes;
        QSqlQuery q(FDb->Database());
        if (!q.exec("SELECT writes FROM fault") || !q.next())
            return -1;
        return q.value(0).toInt();
    }

    // The table's rows, by a query of their own on SQL; from the dataset
    // (cursor kept) in memory, where the dataset is the table.
    TRows TableRows(TSide &side)
    {
        if (!FDb)
            return DataSetRows(side.DataSet);
        return QueryRows(FDb->Database(), side.Table);
    }

private:
    std::unique_ptr<TSide> MakeSide(const QString &table, const char *listing)
    {
        auto side = std::make_unique<TSide>();
        side->Table = table;
        const TRows rows = ListingRows(listing);
        if (!FDb) {
            side->Mem = std::make_unique<TFaultMemDataSet>();
            std::vector<TTreeRow> treeRows;
            for (const TRecord &r : rows)
                treeRows.push_back({Variant(r.Id.toInt()), Variant(r.Parent.toInt()), r.Name});
            FillMemDataSet(*side->Mem, treeRows);
            if (FSmart)
                side->Mem->SetIndexFieldNames("PARENT");
            side->Mem->Counter = &FCounter;
            side->DataSet = side->Mem.get();
        } else {
            FDb->ExecSQL(QStringLiteral("CREATE TABLE %1 (ID INTEGER PRIMARY KEY, PARENT INTEGER, NAME VARCHAR(40), "
                                        "CODE INTEGER)")
                             .arg(table));
            FDb->StartTransaction();
            for (const TRecord &r : rows)
                FDb->ExecSQL(
                    QStringLiteral("INSERT INTO %1 (ID, PARENT, NAME, CODE) VALUES (:id, :parent, :name, :code)")
                        .arg(table),
                    {{"id", Variant(r.Id.toInt())},
                     {"parent", Variant(r.Parent.toInt())},
                     {"name", Variant(r.Name)},
                     {"code", Variant(r.Code.toInt())}});
            FDb->Commit();
            // The database refuses the armed write itself: the statement
            // fails as a constraint would make it fail.
            for (const char *event : {"INSERT", "UPDATE", "DELETE"})
                FDb->ExecSQL(QStringLiteral("CREATE TRIGGER %1_fault_%2 BEFORE %2 ON %1 BEGIN "
                                            "UPDATE fault SET writes = writes + 1; "
                                            "SELECT RAISE(ABORT, 'injected fault') FROM fault WHERE writes = fail_at; "
                                            "END")
                                 .arg(table, QLatin1String(event)));
            side->Sql = std::make_unique<TSQLTable>();
            side->Sql->SetConnection(FDb.get());
            side->Sql->SetTableName(table);
            if (FSmart)
                side->Sql->SetIndexFieldNames("PARENT");
            side->Sql->Open();
            side->DataSet = side->Sql.get();
        }
        side->Source.SetDataSet(side->DataSet);
        side->View.resize(300, 500);
        // Model faults as warnings, collected per run.
        new QAbstractItemModelTester(side->View.Model(), QAbstractItemModelTester::FailureReportingMode::Warning,
                                     &side->View);
        side->View.SetRootValue(QString::number(kRoot));
        BindView(side->View, side->Source, FSmart ? kSmart : kFull);
        return side;
    }

    bool FSmart;
    TWriteCounter FCounter;
    std::unique_ptr<TSQLConnection> FDb; // before the sides: closed after them
    std::unique_ptr<TSide> FA, FB;
};

// Expands every item below (and including) node until none with a button is
// left collapsed: in smart loading this reads the whole subtree.
void ExpandSubtree(TTreeNode *node)
{
    for (bool again = true; again;) {
        again = false;
        for (TTreeNode *n = node; n && (n == node || n->HasAsParent(node)); n = n->GetNext())
            if (n->HasChildren() && !n->Expanded()) {
                n->Expand(false);
                again = true;
                break;
            }
    }
}

// "The next message": what makes the view write a pending insertion or move.
void NextMessage(TWorld &w)
{
    for (TWorld::TSide *side : w.Sides())
        side->View.Perform(WM_NULL);
}

// ---------------------------------------------------------------------------
// The actions

struct TAction
{
    QString Name;
    bool TwoViews = false;
    bool SmartOnly = false;                // the same as another action in full loading
    std::function<void(TWorld &)> Prepare; // before the table is read (may be empty)
    std::function<void(TWorld &)> Run;
    // The clean run's effect on the shadows of the tables.
    std::function<void(TShadow &a, TShadow &b)> Expect;
};

TTreeNode *Need(TTreeNode *n, const char *what)
{
    if (!n)
        throw EInvalidOperation(QStringLiteral("fixture: no item for %1").arg(QLatin1String(what)));
    return n;
}

// Src's subtree dropped onto Tgt of the second view.
void TransferSrc(TWorld &w, bool copy)
{
    w.B().View.MoveTreeNodeStructure(Need(w.A().Item(kSrc), "Src"), Need(w.B().Item(kTgt), "Tgt"), copy);
    NextMessage(w);
}

const std::vector<TAction> &Actions()
{
    static const std::vector<TAction> actions{
        {"copyWithinView", false, false, nullptr,
         [](TWorld &w) {
             w.A().View.MoveTreeNodeStructure(Need(w.A().Item(kSrc), "Src"), Need(w.A().Item(kDst), "Dst"), true);
             NextMessage(w);
         },
         [](TShadow &a, TShadow &) { a.AddCopy(TShadow(a), kSrc, kDst); }},
        {"moveWithinView", false, false,
         [](TWorld &w) {
             if (w.Smart())
                 Need(w.A().Item(kSrc), "Src")->Expand(false);
         },
         [](TWorld &w) {
             w.A().View.MoveTreeNodeStructure(Need(w.A().Item(kS2), "S2"), Need(w.A().Item(kDst), "Dst"), false);
             NextMessage(w);
         },
         [](TShadow &a, TShadow &) { a.Move(kS2, kDst); }},
        {"deleteSubtree", false, false, nullptr,
         [](TWorld &w) {
             Need(w.A().Item(kSrc), "Src")->Delete();
             NextMessage(w);
         },
         [](TShadow &a, TShadow &) { a.Remove(kSrc); }},
        {"insertChild", false, false, nullptr,
         [](TWorld &w) {
             w.A().View.Items()->AddChild(Need(w.A().Item(kDst), "Dst"), "New");
             NextMessage(w);
         },
         [](TShadow &a, TShadow &) { a.Add(kDst, "New", QString()); }},
        {"renameItem", false, false,
         [](TWorld &w) {
             if (w.Smart())
                 Need(w.A().Item(kSrc), "Src")->Expand(false);
         },
         [](TWorld &w) {
             Need(w.A().Item(kS1), "S1")->SetText("Renamed");
             NextMessage(w);
         },
         [](TShadow &a, TShadow &) { a.Rename(kS1, "Renamed"); }},
        // Between views the source subtree is expanded first: what travels is
        // what the user sees.
        {"copyBetweenViews", true, false, [](TWorld &w) { ExpandSubtree(Need(w.A().Item(kSrc), "Src")); },
         [](TWorld &w) { TransferSrc(w, true); }, [](TShadow &a, TShadow &b) { b.AddCopy(a, kSrc, kTgt); }},
        {"moveBetweenViews", true, false, [](TWorld &w) { ExpandSubtree(Need(w.A().Item(kSrc), "Src")); },
         [](TWorld &w) { TransferSrc(w, false); },
         [](TShadow &a, TShadow &b) {
             b.AddCopy(a, kSrc, kTgt);
             a.Remove(kSrc);
         }},
        // In smart loading a subtree never expanded is moved away whole: its
        // records leave the source table, so all of them must arrive.
        {"moveBetweenViewsUnexpanded", true, true, nullptr, [](TWorld &w) { TransferSrc(w, false); },
         [](TShadow &a, TShadow &b) {
             b.AddCopy(a, kSrc, kTgt);
             a.Remove(kSrc);
         }},
    };
    return actions;
}

const TAction *FindAction(const QString &name)
{
    for (const TAction &a : Actions())
        if (a.Name == name)
            return &a;
    return nullptr;
}

// ---------------------------------------------------------------------------
// One run of an action and what it left

struct TOutcome
{
    QString Error;          // what reached the caller or the handler; empty when nothing did
    bool ToHandler = false; // only the application's handler heard of it
    int Writes = 0;         // counted while the action ran
    std::vector<TRows> Tables;
    QStringList Faults; // every check that failed
};

// Runs the action on w with write k refused (0: none) and checks what every
// action must leave, whatever happened: datasets in browse state, the
// view's guards and controls restored, no open transaction, the error told
// once, the cache equal to the table and the tree equal to a new view's.
TOutcome RunAction(const TAction &action, TWorld &w, int k)
{
    TOutcome out;
    QStringList handled, modelFaults;
    gHandled = &handled;
    gModelFaults = &modelFaults;
    const auto unhook = qScopeGuard([] {
        gHandled = nullptr;
        gModelFaults = nullptr;
    });
    w.Arm(k);
    try {
        action.Run(w);
    } catch (const std::exception &e) {
        out.Error = QString::fromUtf8(e.what());
    }
    if (out.Error.isEmpty() && !handled.isEmpty()) {
        out.Error = handled.join("; ");
        out.ToHandler = true;
    }
    handled.clear();
    out.Writes = w.Writes();
    w.Disarm();
    try {
        NextMessage(w);
    } catch (const std::exception &e) {
        out.Faults << QStringLiteral("the next message raised: %1").arg(e.what());
    }
    if (!handled.isEmpty())
        out.Faults << QStringLiteral("the next message reported: %1").arg(handled.join("; "));
    if (!modelFaults.isEmpty())
        out.Faults << QStringLiteral("model: %1").arg(modelFaults.join("; "));
    if (TSQLConnection *db = w.Db(); db && db->InTransaction())
        out.Faults << QStringLiteral("a transaction is still open");

    struct TShot
    {
        QString Tree;
        std::set<QString> Shown;
    };
    std::vector<TShot> shots;
    const std::vector<TWorld::TSide *> sides = w.Sides();
    for (TWorld::TSide *side : sides) {
        const QString who = side->Table;
        if (side->DataSet->State() != dsBrowse) {
            out.Faults
                << QStringLiteral("%1: the dataset is left in %2").arg(who, DataSetStateName(side->DataSet->State()));
            side->DataSet->Cancel(); // to read what the table holds
        }
        if (const QString fault = side->View.CheckInvariants(); !fault.isEmpty())
            out.Faults << QStringLiteral("%1: %2").arg(who, fault);
        if (!side->View.isEnabled())
            out.Faults << QStringLiteral("%1: the view is disabled").arg(who);
        // Taken before any row is read: reading moves the cursor, and what the
        // view makes of that is not what the action left.
        shots.push_back({TreeShape(side->View), ShownParents(side->View)});
    }
    for (size_t i = 0; i < sides.size(); ++i) {
        TWorld::TSide *side = sides[i];
        TRows table = w.TableRows(*side);
        SortById(table);
        if (w.Db())
            if (const QString diff = RowDiff(table, DataSetRows(side->DataSet)); !diff.isEmpty())
                out.Faults
                    << QStringLiteral("%1: the dataset's records differ from the table: %2").arg(side->Table, diff);
        const QString expected = FreshTree(table, w.Smart() ? kSmart : kFull, QString::number(kRoot), shots[i].Shown);
        if (expected != shots[i].Tree)
            out.Faults << QStringLiteral("%1: tree\n      shown    %2\n      new view %3")
                              .arg(side->Table, shots[i].Tree, expected);
        out.Tables.push_back(std::move(table));
    }
    return out;
}

struct TFigures
{
    int Operations = 0;
    int FaultPoints = 0;
    int Held = 0;
    int ToHandlerOnly = 0;
    int CleanRunsFailed = 0; // rows not swept: the action itself did not do its work
};
TFigures gFigures;

} // namespace

class TestDBTreeFaults : public QObject
{
    Q_OBJECT
    QTemporaryDir FDir;
    TExceptionHandler FPreviousExceptionHandler;
    int FFiles = 0;

    QString NextFile() { return FDir.filePath(QStringLiteral("faults%1.sqlite").arg(++FFiles)); }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void refusedWrite_leavesTableAndTree_data();
    void refusedWrite_leavesTableAndTree();
};

void TestDBTreeFaults::initTestCase()
{
    QVERIFY(FDir.isValid());
    gPreviousHandler = qInstallMessageHandler(CollectModelFaults);
    FPreviousExceptionHandler = ExceptionHandler();
    SetExceptionHandler([](const std::exception &e) {
        if (gHandled)
            gHandled->append(QString::fromUtf8(e.what()));
        else
            qWarning("unexpected error outside a run: %s", e.what());
    });
}

void TestDBTreeFaults::cleanupTestCase()
{
    SetExceptionHandler(FPreviousExceptionHandler);
    qInstallMessageHandler(gPreviousHandler);
    qInfo("fault sweep: %d operations swept, %d fault points, %d held, %d failed; %d reported only through the "
          "application's handler; %d operations not swept (their clean run failed)",
          gFigures.Operations, gFigures.FaultPoints, gFigures.Held, gFigures.FaultPoints - gFigures.Held,
          gFigures.ToHandlerOnly, gFigures.CleanRunsFailed);
}

void TestDBTreeFaults::refusedWrite_leavesTableAndTree_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("backend");
    QTest::addColumn<bool>("smart");
    for (const TAction &a : Actions())
        for (const char *backend : {"memory", "sqlite"})
            for (bool smart : {false, true})
                if (smart || !a.SmartOnly)
                    QTest::newRow(qPrintable(
                        QStringLiteral("%1_%2_%3").arg(a.Name, QLatin1String(backend), smart ? "smart" : "full")))
                        << a.Name << QString::fromLatin1(backend) << smart;
}

void TestDBTreeFaults::refusedWrite_leavesTableAndTree()
{
    QFETCH(QString, action);
    QFETCH(QString, backend);
    QFETCH(bool, smart);
    const TAction *a = FindAction(action);
    QVERIFY(a);

    // The clean run: what the action writes and how often.
    std::vector<TRows> before, clean;
    int writes = 0;
    {
        TWorld w(backend, smart, a->TwoViews, NextFile());
        if (a->Prepare)
            a->Prepare(w);
        for (TWorld::TSide *side : w.Sides()) {
            TRows rows = w.TableRows(*side);
            SortById(rows);
            before.push_back(std::move(rows));
        }
        const TOutcome outcome = RunAction(*a, w, 0);
        writes = outcome.Writes;
        QStringList faults = outcome.Faults;
        if (!outcome.Error.isEmpty())
            faults.prepend("the clean run raised: " + outcome.Error);
        TShadow sa(before[0]), sb(a->TwoViews ? before[1] : TRows());
        a->Expect(sa, sb);
        const std::vector<TShadow *> shadows{&sa, &sb};
        for (size_t i = 0; i < outcome.Tables.size(); ++i)
            if (const QString want = Shape(shadows[i]->Rows()), got = Shape(outcome.Tables[i]); want != got)
                faults << QStringLiteral("table %1 after the clean run\n      holds    %2\n      expected %3")
                              .arg(w.Sides()[i]->Table, got, want);
        if (writes <= 0)
            faults << QStringLiteral("the clean run wrote nothing (%1 writes counted)").arg(writes);
        if (!faults.isEmpty()) {
            ++gFigures.CleanRunsFailed;
            QFAIL(qPrintable(
                QStringLiteral("%1, clean run:\n    %2").arg(QTest::currentDataTag(), faults.join("\n    "))));
        }
        clean = outcome.Tables;
    }

    // Every write refused in turn, each time on a new fixture.
    QStringList failures;
    int held = 0, toHandler = 0;
    for (int k = 1; k <= writes; ++k) {
        TWorld w(backend, smart, a->TwoViews, NextFile());
        if (a->Prepare)
            a->Prepare(w);
        TOutcome outcome = RunAction(*a, w, k);
        if (outcome.Error.isEmpty()) {
            // Nothing reported: then all of the work must be done.
            for (size_t i = 0; i < outcome.Tables.size(); ++i)
                if (const QString diff = RowDiff(clean[i], outcome.Tables[i]); !diff.isEmpty())
                    outcome.Faults << QStringLiteral("no error was reported, yet %1 differs from the clean run: %2")
                                          .arg(w.Sides()[i]->Table, diff);
        } else {
            if (!outcome.Error.contains(QLatin1String("injected fault")))
                outcome.Faults << "another error was reported: " + outcome.Error;
            if (outcome.ToHandler)
                ++toHandler;
            for (size_t i = 0; i < outcome.Tables.size(); ++i)
                if (const QString diff = RowDiff(before[i], outcome.Tables[i]); !diff.isEmpty())
                    outcome.Faults << QStringLiteral("%1 is not as before: %2").arg(w.Sides()[i]->Table, diff);
        }
        if (outcome.Faults.isEmpty())
            ++held;
        else
            failures << QStringLiteral("k=%1 of %2 (%3): %4")
                            .arg(k)
                            .arg(writes)
                            .arg(outcome.Error.isEmpty()
                                     ? QStringLiteral("no error")
                                     : (outcome.ToHandler ? "to the handler: " : "raised: ") + outcome.Error.left(80),
                                 outcome.Faults.join("\n      "));
    }
    qInfo("%s: %d fault points, %d held", QTest::currentDataTag(), writes, held);
    ++gFigures.Operations;
    gFigures.FaultPoints += writes;
    gFigures.Held += held;
    gFigures.ToHandlerOnly += toHandler;
    if (!failures.isEmpty()) {
        // QtTest cuts long messages: every failing point goes to the error
        // stream whole, the first ones into the failure.
        fprintf(stderr, "%s: %lld of %d fault points failed:\n  %s\n", QTest::currentDataTag(),
                qlonglong(failures.size()), writes, qPrintable(failures.join("\n  ")));
        QFAIL(qPrintable(QStringLiteral("%1 of %2 fault points failed; first: %3")
                             .arg(failures.size())
                             .arg(writes)
                             .arg(failures.first())));
    }
}

QTEST_MAIN(TestDBTreeFaults)
#include "tst_dbtreefaults.moc"
