// Seeded random sequences of changes made elsewhere (inserts, deletes, parent
// and text edits, filters, refreshes, batches under DisableControls, other
// clients' writes on SQLite) and of work on the view (selections, expansions,
// collapses, gotos), in full and smart loading. After every step the view
// must show what a new view over the same records shows, sibling order
// aside: in full loading every record; in smart loading the records the view
// holds, each under its parent when that is held, with the top level and the
// children of every expanded entry complete. The selection and the current
// record agree. A model tester watches the Qt model throughout.
//
// A failure prints the seed and the steps that led to it; the generator is
// deterministic, so the same row replays them.
#include "dbtree/tdbtreenodes.h"
#include "dbtree/tdbtreeview.h"
#include "dbtreefixture.h"
#include "platform/db/tdatasource.h"
#include "platform/db/tmemdataset.h"
#include "platform/sql/tsqlconnection.h"
#include "platform/sql/tsqltable.h"

#include <QAbstractItemModelTester>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <map>
#include <set>

using namespace qmv;
using namespace qmv::test;

namespace {

// The constructor may add trCheckHasChildren and trUseNodeData to either set, while the comparison
// views in Check use these sets as they stand. So neither extra may change which items are shown
// or where.
const TDBTreeViewOptions kFull{trCanDBNavigate};
const TDBTreeViewOptions kSmart{trCanDBNavigate, trSmartRecordLoad};
constexpr int kRoot = 0;          // parent value of the top level in smart loading
// Ids run from 1 to 20 and then from 100 upwards, one per insert, which leaves the values from 900
// free for the first 800 inserts of a run. Raising the number of steps has to respect that.
constexpr int kMissingBase = 900; // parent values from here on name no record, ever

// The warnings of the model tester, collected so that a failure can be told
// together with the steps that led to it.
QStringList *gModelFaults = nullptr;
QtMessageHandler gPreviousHandler = nullptr;

void CollectModelFaults(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // A collected warning is still passed on below, so it also appears in the test's output at the
    // moment it is raised.
    if (gModelFaults && type == QtWarningMsg && message.contains(QLatin1String("FAIL!")))
        gModelFaults->append(message);
    if (gPreviousHandler)
        gPreviousHandler(type, context, message);
}

struct TShadowRecord
{
    int parent;
    QString name;
};

// Children in item order do not count: each level is sorted.
QString CanonicalItem(TTreeNode *n)
{
    // Works bottom-up: a leaf is its text, a parent its text with the sorted strings of its
    // children in brackets. An item a with children c and b, where b has a child d, gives
    // "a(b(d),c)" in whichever order the siblings stand.
    QStringList children;
    for (TTreeNode *c = n->GetFirstChild(); c; c = c->GetNextSibling())
        children << CanonicalItem(c);
    children.sort();
    return children.isEmpty() ? n->Text() : n->Text() + '(' + children.join(',') + ')';
}

QString Canonical(TDBTreeView &view)
{
    QStringList top;
    for (TTreeNode *n = view.Items()->GetFirstNode(); n; n = n->GetNextSibling())
        top << CanonicalItem(n);
    top.sort();
    return top.join(',');
}

class TWorld
{
public:
    // The generator is drawn from here first (the records, then the options) and by the steps
    // afterwards. A draw added, removed or moved anywhere shifts all later ones, and a known seed
    // then stands for another sequence.
    TWorld(const QString &kind, bool smart, quint32 seed, const QString &dir) : FKind(kind), FSmart(smart), FRng(seed)
    {
        // About twenty records: a forest with a record under a missing parent
        // and one that is its own parent.
        for (int id = 1; id <= 20; ++id) {
            int parent = kRoot;
            // From id 2 on, 70 in 100 go under an earlier record, 10 under a missing one, 5 under
            // themselves and 15 to the top level. Id 1 has no earlier record, so for it a roll
            // below 80 means a missing parent (901).
            const int roll = int(FRng.bounded(100));
            // bounded(id - 1) gives 0 to id - 2, so the parent lies in 1 to id - 1: for id 5, one
            // of 1 to 4. Parents with lower ids cannot form a cycle, and the test on id keeps
            // bounded from being called with 0.
            if (id > 1 && roll < 70)
                parent = 1 + int(FRng.bounded(quint32(id - 1)));
            else if (roll < 80)
                parent = kMissingBase + id;
            else if (roll < 85)
                parent = id;
            FShadow[id] = {parent, QStringLiteral("r%1").arg(id)};
        }
        FNextId = 100;
        std::vector<TTreeRow> rows;
        for (const auto &[id, r] : FShadow)
            rows.push_back({Variant(id), Variant(r.parent), r.name});
        if (kind == "memory") {
            FMem = std::make_unique<TMemDataSet>();
            FillMemDataSet(*FMem, rows);
            // Smart loading is run over a dataset indexed on PARENT, in both backends here and
            // again in the comparison view of Check.
            if (smart)
                FMem->SetIndexFieldNames("PARENT");
            FDs = FMem.get();
        } else {
            // Shared by all rows of the test run: they use one directory, and CREATE TABLE below
            // would fail on a file that already holds the table.
            static int counter = 0;
            FDb = std::make_unique<TSQLConnection>();
            FDb->SetDatabaseName(dir + QStringLiteral("/random%1.sqlite").arg(++counter));
            FDb->Open();
            // A scratch file: no need to wait for the disk at every write.
            FDb->ExecSQL("PRAGMA synchronous = OFF");
            FDb->ExecSQL("CREATE TABLE nodes (ID INTEGER PRIMARY KEY, PARENT INTEGER, NAME VARCHAR(40), CODE INTEGER)");
            for (const TTreeRow &r : rows)
                FDb->ExecSQL("INSERT INTO nodes (ID, PARENT, NAME, CODE) VALUES (:id, :parent, :name, :code)",
                             {{"id", r.Id},
                              {"parent", r.ParentId},
                              {"name", Variant(r.Name)},
                              {"code", Variant(r.Id.AsInteger() * 10)}});
            FTable = std::make_unique<TSQLTable>();
            FTable->SetConnection(FDb.get());
            FTable->SetTableName("nodes");
            if (smart)
                FTable->SetIndexFieldNames("PARENT");
            FTable->Open();
            FDs = FTable.get();
        }
        FDs->First();
        FSource.SetDataSet(FDs);
        FView.resize(300, 400);
        // Faults as warnings, collected with the step that caused them; the
        // view owns the tester, so BindView does not add a second one.
        new QAbstractItemModelTester(FView.Model(), QAbstractItemModelTester::FailureReportingMode::Warning, &FView);
        TDBTreeViewOptions options = smart ? kSmart : kFull;
        // Both draws are made in both loading modes, so the mode does not shift the steps that
        // follow. The log's first entry records the resulting option bits.
        if (FRng.bounded(2))
            options += trCheckHasChildren;
        if (FRng.bounded(2))
            options += trUseNodeData;
        // Set before binding, so that the first load already knows the top level. Full loading
        // gets no root value, and neither does its comparison view; there a parent of 0 is simply
        // one that names no record.
        if (smart)
            FView.SetRootValue(QString::number(kRoot));
        BindView(FView, FSource, options);
        Log(QStringLiteral("bind %1 %2 options %3").arg(kind, smart ? "smart" : "full").arg(options.Bits()));
    }

    bool Valid() const { return FDs != nullptr; }
    const QStringList &Steps() const { return FLog; }

    // One random step; what it did goes to the log.
    void Step()
    {
        // The bounds are cumulative, so an action's share is the distance to the bound before it:
        // EditParent has 26 - 14 = 12 in 100, Goto the remaining 12. Rolls below 56 change or
        // reload the data, the others work on the cursor and the view. To reweigh one action, all
        // bounds after it must move too.
        const int roll = int(FRng.bounded(100));
        if (roll < 8)
            Insert();
        else if (roll < 14)
            Remove();
        else if (roll < 26)
            EditParent();
        else if (roll < 32)
            EditName();
        else if (roll < 36)
            ChangeFilter();
        else if (roll < 40)
            Refresh();
        else if (roll < 52)
            Batch();
        else if (roll < 56)
            OtherClient();
        else if (roll < 62)
            MoveCursor();
        else if (roll < 72)
            SelectItem();
        else if (roll < 82)
            ExpandItem();
        else if (roll < 88)
            CollapseItem();
        else
            Goto();
    }

    // Empty when the view is what it should be, else what differs.
    QString Check()
    {
        // The checks go from the view's own consistency to the set of records held, then to their
        // places, then to the selection. The first difference ends the check, and later ones rely
        // on what earlier ones established.
        if (QString fault = FView.CheckInvariants(); !fault.isEmpty())
            return "invariants: " + fault;
        TDBTreeNodes *nodes = FView.DBTreeNodes();
        // A copy of what the dataset should show now, taken from the shadow and not from the
        // dataset, so a record lost by either side is noticed.
        std::map<int, TShadowRecord> visible = Visible();
        std::set<int> held;
        for (int i = 0; i < nodes->Count(); ++i) {
            TDBTreeNode *e = nodes->GetDBNodeFromIndex(i);
            const int key = e->KeyFieldValue().AsInteger();
            // Once this loop is through, each held key is known to be in visible. The lookups by
            // visible[id] further down depend on it: operator[] would otherwise add an empty
            // record.
            if (!visible.count(key))
                return QStringLiteral("the view holds %1, which the dataset does not show").arg(key);
            if (!e->TreeNode())
                return QStringLiteral("entry %1 has no item").arg(key);
            held.insert(key);
        }
        // Together with the loop above this makes the held set and the visible set equal in full
        // loading.
        if (!FSmart) {
            for (const auto &[id, r] : visible)
                if (!held.count(id))
                    return QStringLiteral("record %1 is not shown").arg(id);
        } else {
            // Records under a missing parent or under themselves are not demanded in smart
            // loading: the view may hold them or not. If it holds one, its place is still checked
            // below.
            for (const auto &[id, r] : visible)
                if (r.parent == kRoot && !held.count(id))
                    return QStringLiteral("top-level record %1 is not shown").arg(id);
            for (int i = 0; i < nodes->Count(); ++i) {
                TDBTreeNode *e = nodes->GetDBNodeFromIndex(i);
                // Goes by ChildLoaded and not by whether the item is open, so a collapsed entry
                // must still have all its children while the flag is set.
                if (!e->ChildLoaded())
                    continue;
                const int key = e->KeyFieldValue().AsInteger();
                for (const auto &[id, r] : visible)
                    if (r.parent == key && !held.count(id))
                        return QStringLiteral("record %1 is not shown under its expanded parent %2").arg(id).arg(key);
            }
        }
        // The records held, shown by a new view that reads all of them.
        {
            // Only the held records go in, so a record whose parent is not held counts as one with
            // a missing parent, and the full view decides where it belongs. If 12 is under 5 and
            // only 12 is held, the expected tree is built without 5.
            std::vector<TTreeRow> rows;
            for (int id : held)
                rows.push_back({Variant(id), Variant(visible[id].parent), visible[id].name});
            // Declared in the order dataset, source, view, and so destroyed in the reverse order:
            // the view goes first, while what it is bound to still exists. The smart comparison
            // below keeps the same order.
            TMemDataSet fresh;
            FillMemDataSet(fresh, rows);
            TDataSource source;
            source.SetDataSet(&fresh);
            TDBTreeView view;
            BindView(view, source, kFull);
            const QString expected = Canonical(view), shown = Canonical(FView);
            if (expected != shown)
                return QStringLiteral("tree\n  shown    %1\n  expected %2").arg(shown, expected);
        }
        // The comparison above cannot tell that a record is absent from the view, as it starts
        // from the held ones. This one starts from all visible records and looks for what is
        // absent.
        if (FSmart) {
            // A new view over all records, with the same entries expanded:
            // everything it shows, the view shows in the same place.
            std::vector<TTreeRow> rows;
            for (const auto &[id, r] : visible)
                rows.push_back({Variant(id), Variant(r.parent), r.name});
            TMemDataSet fresh;
            FillMemDataSet(fresh, rows);
            fresh.SetIndexFieldNames("PARENT");
            TDataSource source;
            source.SetDataSet(&fresh);
            TDBTreeView view;
            view.SetRootValue(QString::number(kRoot));
            BindView(view, source, kSmart);
            // Repeats the loaded state of the tested view from the top down. An entry deeper in
            // the tree can only be matched once its parent's children have been loaded, hence the
            // repeated passes until one finds nothing to do.
            for (bool again = true; again;) {
                again = false;
                TDBTreeNodes *freshNodes = view.DBTreeNodes();
                for (int i = 0; i < freshNodes->Count(); ++i) {
                    TDBTreeNode *e = freshNodes->GetDBNodeFromIndex(i);
                    // An entry unknown to the tested view is passed over here; the loop after this
                    // one reports it.
                    TDBTreeNode *mine = nodes->GetDBTreeNode(e->KeyFieldValue());
                    if (mine && mine->ChildLoaded() && !e->ChildLoaded()) {
                        e->SetChildLoaded(true);
                        again = true;
                        // Loading children can change the list being walked, so the index is given
                        // up and the scan starts again at 0.
                        break;
                    }
                }
            }
            TDBTreeNodes *freshNodes = view.DBTreeNodes();
            // Runs in one direction only: what the new view shows must be in the tested view,
            // under the same parent. Further records held by the tested view, such as the target
            // of a goto, are allowed.
            for (int i = 0; i < freshNodes->Count(); ++i) {
                TDBTreeNode *e = freshNodes->GetDBNodeFromIndex(i);
                TTreeNode *mine = nodes->GetTreeNode(e->KeyFieldValue());
                const int key = e->KeyFieldValue().AsInteger();
                if (!mine)
                    return QStringLiteral("a new view with the same expansions shows %1").arg(key);
                TTreeNode *parent = e->TreeNode()->Parent();
                // An empty Variant stands for the top level, so a record at the top in one view
                // and under a parent in the other counts as different.
                const Variant expected = parent ? freshNodes->GetKeyFieldValue(parent) : Variant();
                const Variant shown = mine->Parent() ? nodes->GetKeyFieldValue(mine->Parent()) : Variant();
                if (!VarValuesEqual(expected, shown))
                    return QStringLiteral("%1 stands under %2, a new view shows it under %3")
                        .arg(key)
                        .arg(VarToStr(shown), VarToStr(expected));
            }
        }
        // The selection stands for the current record: its item when it has
        // one, else nothing.
        if (FDs->State() == dsBrowse && !FDs->IsEmpty()) {
            const Variant current = FDs->FieldByName("ID")->AsVariant();
            // Null when the view does not hold the current record, which can happen in smart
            // loading. Then nothing may be selected, and the comparison below covers both cases.
            TTreeNode *item = nodes->GetTreeNode(current);
            TTreeNode *selected = FView.Selected();
            if (selected != item)
                return QStringLiteral("current record %1 but %2 selected")
                    .arg(VarToStr(current), selected ? selected->Text() : QString("nothing"));
        }
        return QString();
    }

private:
    void Log(const QString &s) { FLog << s; }

    std::map<int, TShadowRecord> Visible() const
    {
        // FHidden names records that are in FShadow, and new records are never in it: the filter
        // excludes single ids and ids are not reused.
        std::map<int, TShadowRecord> v;
        for (const auto &[id, r] : FShadow)
            if (!FHidden.count(id))
                v[id] = r;
        return v;
    }

    int RandomVisible()
    {
        // The map is ordered by id, so the same draw picks the same record on a replay. With no
        // visible record the result is -1, and no number is drawn.
        const std::map<int, TShadowRecord> v = Visible();
        if (v.empty())
            return -1;
        auto it = v.begin();
        std::advance(it, FRng.bounded(quint32(v.size())));
        return it->first;
    }

    // A parent for id that makes no cycle of two or more records: the root,
    // a missing record, id itself, or a record that does not descend from id.
    int RandomParentFor(int id)
    {
        // Of 100 rolls, 15 give the top level, 10 a missing parent from 900 to 949, 10 the record
        // itself and 65 a record of the table. That record may be filtered out at the time, which
        // makes it a missing parent for the view.
        const int roll = int(FRng.bounded(100));
        if (roll < 15)
            return kRoot;
        if (roll < 25)
            return kMissingBase + int(FRng.bounded(50));
        if (roll < 35)
            return id;
        auto it = FShadow.begin();
        std::advance(it, FRng.bounded(quint32(FShadow.size())));
        const int candidate = it->first;
        std::set<int> met;
        // Climbs from the candidate towards the top. With 7 under 5 and 5 under 3, choosing 7 as
        // the parent of 3 reaches 3 and gives the root instead. A record that is its own parent
        // would keep the climb going for ever; met ends it at the second visit.
        for (int p = candidate; FShadow.count(p) && met.insert(p).second; p = FShadow[p].parent)
            if (p == id)
                return kRoot;
        return candidate;
    }

    // Moves the dataset's cursor. Edit and Delete work on the current record, so the callers seek
    // first and give up when the record is not found.
    bool Seek(int id) { return FDs->Locate("ID", Variant(id)); }

    void InsertNow(const QString &where)
    {
        const int id = FNextId++;
        const int parent = RandomParentFor(id);
        const QString name = QStringLiteral("r%1").arg(id);
        // Logged before the dataset is touched, so that a step that raises is the last one in the
        // report. The other changes keep this order too.
        Log(QStringLiteral("%1insert %2 under %3").arg(where).arg(id).arg(parent));
        FDs->Append();
        FDs->FieldByName("ID")->SetAsInteger(id);
        FDs->FieldByName("PARENT")->SetAsInteger(parent);
        FDs->FieldByName("NAME")->SetAsString(name);
        FDs->FieldByName("CODE")->SetAsInteger(id * 10);
        FDs->Post();
        // The shadow follows each write by hand. A write added to these steps without its
        // counterpart here would show up as a difference in the next Check.
        FShadow[id] = {parent, name};
    }

    void RemoveNow(const QString &where)
    {
        const int id = RandomVisible();
        // Deletes stop at six records, here and in OtherClient, so the table is never empty and
        // drawing an index from FShadow always has a range. Seek stands last because it moves the
        // cursor, which a skipped delete should leave alone.
        if (id < 0 || FShadow.size() <= 6 || !Seek(id))
            return;
        Log(QStringLiteral("%1delete %2").arg(where).arg(id));
        FDs->Delete();
        FShadow.erase(id);
    }

    void EditParentNow(const QString &where)
    {
        const int id = RandomVisible();
        if (id < 0 || !Seek(id))
            return;
        const int parent = RandomParentFor(id);
        Log(QStringLiteral("%1parent of %2 := %3").arg(where).arg(id).arg(parent));
        FDs->Edit();
        FDs->FieldByName("PARENT")->SetAsInteger(parent);
        FDs->Post();
        FShadow[id].parent = parent;
    }

    void EditNameNow(const QString &where)
    {
        const int id = RandomVisible();
        if (id < 0 || !Seek(id))
            return;
        // The running number makes each new name differ from the old one, so the edit always
        // changes the text: r7 may become r7_3 and later r7_8.
        const QString name = QStringLiteral("r%1_%2").arg(id).arg(++FRenames);
        Log(QStringLiteral("%1name of %2 := %3").arg(where).arg(id).arg(name));
        FDs->Edit();
        FDs->FieldByName("NAME")->SetAsString(name);
        FDs->Post();
        FShadow[id].name = name;
    }

    void Insert() { InsertNow(QString()); }
    void Remove() { RemoveNow(QString()); }
    void EditParent() { EditParentNow(QString()); }
    void EditName() { EditNameNow(QString()); }

    void ChangeFilter()
    {
        // The new filter replaces the old one whole, so the hidden set starts empty as well. One
        // call in three then only switches the filter off.
        FHidden.clear();
        if (FRng.bounded(3) == 0) {
            Log("filter off");
            FDs->SetFiltered(false);
            return;
        }
        QStringList terms;
        // One or two records are excluded. If the same one is drawn twice the filter names it
        // twice, which changes nothing, and the set holds it once.
        const int count = 1 + int(FRng.bounded(2));
        for (int i = 0; i < count; ++i) {
            auto it = FShadow.begin();
            std::advance(it, FRng.bounded(quint32(FShadow.size())));
            terms << QStringLiteral("ID <> %1").arg(it->first);
            FHidden.insert(it->first);
        }
        const QString filter = terms.join(" AND ");
        Log("filter " + filter);
        FDs->SetFilter(filter);
        FDs->SetFiltered(true);
    }

    void Refresh()
    {
        Log("refresh");
        FDs->Refresh();
    }

    // Another control's work, seen by the view only when it ends.
    void Batch()
    {
        Log("batch {");
        // The shadow is kept up to date during the batch, but Check runs only after the step. The
        // view therefore has to cope with up to four changes at once, such as a record inserted
        // and deleted again.
        FDs->DisableControls();
        const int count = 1 + int(FRng.bounded(4));
        for (int i = 0; i < count; ++i) {
            switch (FRng.bounded(4)) {
            case 0: InsertNow("  "); break;
            case 1: RemoveNow("  "); break;
            case 2: EditParentNow("  "); break;
            default: EditNameNow("  "); break;
            }
        }
        // Half of the batches try to leave the cursor on another record than the last change did,
        // so the selection has to catch up with a move made while controls were disabled.
        if (FRng.bounded(2)) {
            const int id = RandomVisible();
            if (id >= 0 && Seek(id))
                Log(QStringLiteral("  cursor to %1").arg(id));
        }
        // Must match the DisableControls above before the step ends, as Check compares the view
        // right after it. The closing brace is logged afterwards, so an error raised here leaves
        // the batch open in the log.
        FDs->EnableControls();
        Log("}");
    }

    // Another client writes to the database; this one sees it at Refresh.
    void OtherClient()
    {
        // A memory dataset has no second client, so the step becomes a refresh and draws no
        // number. From here on the same seed takes different paths on the two backends.
        if (!FDb) {
            Refresh();
            return;
        }
        // Drawn from all records, hidden ones included: another client is not bound by this
        // dataset's filter.
        auto it = FShadow.begin();
        std::advance(it, FRng.bounded(quint32(FShadow.size())));
        const int id = it->first;
        switch (FRng.bounded(3)) {
        case 0: {
            const int parent = RandomParentFor(id);
            Log(QStringLiteral("other client: parent of %1 := %2, refresh").arg(id).arg(parent));
            // Goes past the dataset, straight to the table, so the view hears of it only through
            // the refresh at the end.
            FDb->ExecSQL("UPDATE nodes SET PARENT = :p WHERE ID = :id", {{"p", Variant(parent)}, {"id", Variant(id)}});
            FShadow[id].parent = parent;
            break;
        }
        case 1: {
            const int newId = FNextId++;
            const int parent = RandomParentFor(newId);
            Log(QStringLiteral("other client: insert %1 under %2, refresh").arg(newId).arg(parent));
            FDb->ExecSQL("INSERT INTO nodes (ID, PARENT, NAME, CODE) VALUES (:id, :p, :n, :c)",
                         {{"id", Variant(newId)},
                          {"p", Variant(parent)},
                          {"n", Variant(QStringLiteral("r%1").arg(newId))},
                          {"c", Variant(newId * 10)}});
            FShadow[newId] = {parent, QStringLiteral("r%1").arg(newId)};
            break;
        }
        default:
            // With six records or fewer nothing is deleted or logged, but the refresh below still
            // runs.
            if (FShadow.size() <= 6)
                break;
            Log(QStringLiteral("other client: delete %1, refresh").arg(id));
            FDb->ExecSQL("DELETE FROM nodes WHERE ID = :id", {{"id", Variant(id)}});
            FShadow.erase(id);
            // The deleted record may be one the filter excludes. Its term stays in the filter text
            // and matches nothing, as the id is not given out again.
            FHidden.erase(id);
            break;
        }
        FDs->Refresh();
    }

    void MoveCursor()
    {
        const int id = RandomVisible();
        if (id < 0)
            return;
        Log(QStringLiteral("cursor to %1").arg(id));
        Seek(id);
    }

    TTreeNode *RandomItem(const std::function<bool(TTreeNode *)> &fits)
    {
        // Candidates stand in the view's item order, so this order decides which one a draw picks.
        // A change to the sibling order can send a known seed down another path even though Check
        // ignores that order.
        std::vector<TTreeNode *> candidates;
        for (int i = 0; i < FView.Items()->Count(); ++i)
            if (fits(FView.Items()->Item(i)))
                candidates.push_back(FView.Items()->Item(i));
        if (candidates.empty())
            return nullptr;
        return candidates[FRng.bounded(quint32(candidates.size()))];
    }

    QString KeyOf(TTreeNode *n) { return VarToStr(FView.DBTreeNodes()->GetKeyFieldValue(n)); }

    void SelectItem()
    {
        // Selecting an item has to make its record the current one; the last part of Check
        // compares the two.
        if (TTreeNode *n = RandomItem([](TTreeNode *) { return true; })) {
            Log("select " + KeyOf(n));
            n->MakeVisible();
            n->SetSelected(true);
        }
    }

    void ExpandItem()
    {
        // Only closed items with children qualify, so the step is skipped, unlogged, when there
        // are none. In smart loading this is the step that makes entries load their children.
        if (TTreeNode *n = RandomItem([](TTreeNode *x) { return x->HasChildren() && !x->Expanded(); })) {
            Log("expand " + KeyOf(n));
            n->Expand(false);
        }
    }

    void CollapseItem()
    {
        if (TTreeNode *n = RandomItem([](TTreeNode *x) { return x->Expanded(); })) {
            Log("collapse " + KeyOf(n));
            n->Collapse(false);
        }
    }

    void Goto()
    {
        int id = RandomVisible();
        // One goto in eight asks for 977. That lies outside the missing parents in use (901 to 920
        // and 900 to 949), so no record refers to it either.
        if (FRng.bounded(8) == 0)
            id = kMissingBase + 77; // no such record
        if (id < 0)
            return;
        Log(QStringLiteral("goto %1").arg(id));
        FView.GotoKeyFieldValue(Variant(id));
    }

    QString FKind;
    bool FSmart;
    QRandomGenerator FRng;
    // Kept apart from the dataset on purpose: it is the reference that Check measures the view
    // against, and the steps change it together with the table.
    std::map<int, TShadowRecord> FShadow; // what the table holds
    std::set<int> FHidden;                // filtered out
    int FNextId = 100;
    int FRenames = 0;
    QStringList FLog;
    // Members are destroyed from the last to the first: the view, the source, the table, then its
    // connection. Moving one of these declarations changes that order.
    std::unique_ptr<TMemDataSet> FMem;
    std::unique_ptr<TSQLConnection> FDb;
    std::unique_ptr<TSQLTable> FTable;
    // Not owned: points to FMem or to FTable, whichever the constructor created.
    TDataSet *FDs = nullptr;
    TDataSource FSource;
    TDBTreeView FView;
};

} // namespace

class TestDBTreeRandom : public QObject
{
    Q_OBJECT
    QTemporaryDir FDir;

private slots:
    // Installed once for all rows. Collecting starts only when a row sets gModelFaults; until then
    // messages just pass through.
    void initTestCase() { gPreviousHandler = qInstallMessageHandler(CollectModelFaults); }
    void cleanupTestCase() { qInstallMessageHandler(gPreviousHandler); }
    void changesElsewhere_data();
    void changesElsewhere();
};

void TestDBTreeRandom::changesElsewhere_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("smart");
    QTest::addColumn<quint32>("seed");
    QStringList kinds{"memory"};
    kinds << "sqlite";
    // QMV_RANDOM_SEEDS=n runs seeds 1..n (and QMV_RANDOM_STEPS the steps
    // of each) for a longer search than ctest's.
    bool given = false;
    const int asked = qEnvironmentVariableIntValue("QMV_RANDOM_SEEDS", &given);
    // A value that is unset, not a number, zero or negative falls back to six seeds, which makes 2
    // backends x 2 modes x 6 = 24 rows.
    const quint32 seeds = given && asked > 0 ? quint32(asked) : 6u;
    for (const QString &kind : kinds)
        for (bool smart : {false, true})
            for (quint32 seed = 1; seed <= seeds; ++seed)
                QTest::newRow(qPrintable(QStringLiteral("%1_%2_seed%3").arg(kind, smart ? "smart" : "full").arg(seed)))
                    << kind << smart << seed;
}

void TestDBTreeRandom::changesElsewhere()
{
    QFETCH(QString, kind);
    QFETCH(bool, smart);
    QFETCH(quint32, seed);
    bool given = false;
    const int asked = qEnvironmentVariableIntValue("QMV_RANDOM_STEPS", &given);
    // A given 0 is taken as it is: the view is then bound and checked once, with no step made.
    const int steps = given ? asked : 300;
    QStringList modelFaults;
    // Set before the world is built, so that warnings during binding are collected too. The list
    // is declared first and outlives both the world and the guard, so warnings from the view's
    // destruction still have somewhere to go.
    gModelFaults = &modelFaults;
    auto unhook = qScopeGuard([] { gModelFaults = nullptr; });
    TWorld world(kind, smart, seed, FDir.path());
    QVERIFY(world.Valid());
    // QtTest cuts long messages: the steps go to the error stream whole.
    auto report = [&](const QString &fault) {
        fprintf(stderr, "seed %u: %s\nsteps:\n  %s\n", seed, qPrintable(fault), qPrintable(world.Steps().join("\n  ")));
        // The figure counts log entries, not turns of the loop: the bind and the lines of a batch
        // add to it, and steps that found nothing to do are absent.
        return QStringLiteral("seed %1 after %2 steps: %3").arg(seed).arg(world.Steps().size()).arg(fault);
    };
    // Checks the freshly bound view first, so that a fault of the first load is not blamed on a
    // step.
    QString fault = world.Check();
    if (!fault.isEmpty())
        QFAIL(qPrintable(report(fault)));
    for (int step = 0; step < steps; ++step) {
        // Caught here so that the steps are printed with the error; an exception leaving the test
        // function would lose them.
        try {
            world.Step();
        } catch (const std::exception &e) {
            QFAIL(qPrintable(report(QStringLiteral("step raised: %1").arg(e.what()))));
        }
        // Model warnings come first, and Check is not run when there are any. The list needs no
        // clearing, as the first fault ends the row.
        fault = modelFaults.isEmpty() ? world.Check() : "model: " + modelFaults.join("; ");
        if (!fault.isEmpty())
            QFAIL(qPrintable(report(fault)));
    }
}

QTEST_MAIN(TestDBTreeRandom)
#include "tst_dbtreerandom.moc"
