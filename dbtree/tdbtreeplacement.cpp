// The placement of a read of the whole dataset (the bracket
// BeginDeferredPlacement .. EndDeferredPlacement of TDBTreeNodes): records
// whose parent had no item when they were read get their items at the end,
// in one walk that puts every item directly under its parent.
//
// The walk decides the order of the placements from compact arrays, and
// the same walk serves both ways of making the items:
//
//   nothing but the registry reacts to a new item (no OnAddNewItem handler,
//   no smart loading): the walk only records the order; the items are then
//   made in that order, with what later steps read asked for ahead;
//
//   otherwise each step refreshes its record, so that a handler sees it
//   current; what a step leaves (an item or none) decides whether the
//   records under it follow it or wait for the read-order pass.
#include "dbtree/tdbtreenodes.h"

#include "dbtree/tdbtreenodes_p.h"
#include "dbtree/tdbtreeview.h"
#include "platform/db/tdataset.h"
#include "platform/db/tfield.h"

#include <QScopedValueRollback>
#include <algorithm>
#include <limits>

namespace qmv {

namespace {

// The lists the walk follows. Every deferred record i (read order) is in at
// most one list, that of its parent, in read order: next[i] links it.
// A list has an id: the first record of a deferred parent entry, or n + k
// for the k-th parent entry that was not deferred. headOf[id] is its first
// record, -1 when empty or taken.
struct TPlacementLists
{
    int n = 0;
    std::vector<int> next;     // by record
    std::vector<int> headOf;   // by list id
    std::vector<int> firstOf;  // by record: the first record of its entry (its list id as a parent)
    std::vector<int> rankOf;   // by record: its entry's key position
    std::vector<int> keyOrder; // ids of the lists of parents that have an item, in key order
};

// The order of the placements: parents with an item in key order, each
// followed by the subtrees that hang from it; then, in read order, what has
// no parent in the tree (a missing parent or a cycle), each a top-level item
// followed by its subtree. Under a parent, the children read after it come
// first in read order, then those read before it in key order.
// Step: Pending(i) (record i still wants an item), Place(i, AtTop) and
// Holds(id) (the parent of list id has its item: its children may follow).
template <typename Step>
void WalkPlacement(TPlacementLists &L, Step &S)
{
    std::vector<int> work, after, before;
    auto placeRun = [&](int id) {
        const int parentAt = id < L.n ? id : L.n;
        const int first = L.headOf[size_t(id)];
        L.headOf[size_t(id)] = -1;
        after.clear();
        before.clear();
        for (int i = first; i >= 0; i = L.next[size_t(i)])
            (i > parentAt ? after : before).push_back(i);
        if (before.size() > 1)
            std::sort(before.begin(), before.end(),
                      [&](int a, int b) { return L.rankOf[size_t(a)] < L.rankOf[size_t(b)]; });
        for (const std::vector<int> *run : {&after, &before})
            for (int i : *run) {
                if (S.Pending(i))
                    S.Place(i, false);
                const int own = L.firstOf[size_t(i)];
                if (L.headOf[size_t(own)] >= 0)
                    work.push_back(own);
            }
    };
    auto drain = [&] {
        while (!work.empty()) {
            const int id = work.back();
            work.pop_back();
            if (L.headOf[size_t(id)] >= 0 && S.Holds(id))
                placeRun(id);
        }
    };
    for (int id : L.keyOrder)
        if (L.headOf[size_t(id)] >= 0 && S.Holds(id)) {
            placeRun(id);
            drain();
        }
    for (int i = 0; i < L.n; ++i) {
        if (!S.Pending(i))
            continue;
        S.Place(i, true);
        const int own = L.firstOf[size_t(i)];
        if (L.headOf[size_t(own)] >= 0) {
            work.push_back(own);
            drain();
        }
    }
}

} // namespace

void TDBTreeNodes::BeginDeferredPlacement(qint64 Expected)
{
    // Room for the whole read at once: growing a table of a million slots
    // re-places every entry it holds. A reload meets mostly the records the
    // registry holds already: room for the larger of the two, not their sum
    // (which would grow both hash tables at every reload for nothing).
    if (Expected > 0 && Expected < std::numeric_limits<int>::max()) {
        const size_t total = std::max(size_t(FCount), size_t(Expected));
        if (FKeyClass >= 0) {
            FKeys->Reserve(total);
            FPending.reserve(total);
        }
        FDeferred.clear();
        FDeferred.reserve(size_t(Expected)); // untouched room costs address space only
    }
    FDeferred.clear();
    FDeferredTexts.Clear();
    FTopCreated.clear();
    FReadSeq = 0;
    FReloading = FCount > 0;
    FLastKey.reset();
    FDeferring = true;
}

void TDBTreeNodes::AbandonDeferredPlacement()
{
    FDeferring = false;
    for (const TDeferred &d : FDeferred)
        if (d.listIsText && d.entry->FOwner == this && !d.entry->FTreeNode)
            d.entry->SetListText(FDeferredTexts.StringOf(d.text));
    FDeferred.clear();
    FDeferredTexts.Clear();
    FTopCreated.clear();
}

void TDBTreeNodes::PlaceDeferred(TDataSet *DataSet, const TDeferred &D)
{
    // The handler may read the record: make it current and refresh it.
    DataSet->GotoBookmark(D.bookmark);
    RefreshRecord();
}

void TDBTreeNodes::EndDeferredPlacement()
{
    FDeferring = false;
    std::vector<TDeferred> deferred;
    deferred.swap(FDeferred);
    TTextArena texts; // the pass's texts, freed with this call (a handler may begin another pass)
    std::swap(texts, FDeferredTexts);
    std::vector<std::pair<qint64, TTreeNode *>> tops;
    tops.swap(FTopCreated);
    if (deferred.empty())
        return;
    TDBTreeView *view = FDBTreeView;
    TDataSet *ds = view->FKeyFieldObj->DataSet();
    Settle();
    const bool refreshing = view->OnAddNewItem || view->Options().Contains(trSmartRecordLoad);

    TPlacementLists L;
    const int n = int(deferred.size());
    L.n = n;
    L.next.assign(size_t(n), -1);
    L.headOf.assign(size_t(n), -1);
    L.firstOf.resize(size_t(n));
    L.rankOf.resize(size_t(n));
    std::vector<TDBTreeNode *> parentOf(size_t(n), nullptr); // the parent value's entry when the placement began
    std::vector<TDBTreeNode *> outer;                        // parent entries not deferred: list n + k is outer[k]'s
    // Per entry, at its first record: what it was when the placement began,
    // and (making the items later) whether the walk has placed it.
    enum : std::uint8_t { kGone = 1, kHadItem = 2, kPlaced = 4, kAtTop = 8 };
    std::vector<std::uint8_t> flags(size_t(n), 0);
    struct Scratch
    {
        std::vector<TDeferred> &d;
        std::vector<TDBTreeNode *> &p;
        ~Scratch()
        {
            for (TDeferred &x : d)
                x.entry->FDeferredId = -1;
            for (TDBTreeNode *e : p)
                e->FDeferredId = -1;
        }
    } scratch{deferred, outer};

    // Each entry learns its first record; what the walk compares goes to
    // compact arrays. The records stand in read order, so that their
    // positions compare as their reads do.
    for (int i = 0; i < n; ++i) {
        TDBTreeNode *e = deferred[size_t(i)].entry;
        Q_ASSERT(i == 0 || deferred[size_t(i - 1)].seq < deferred[size_t(i)].seq);
        if (e->FDeferredId < 0) {
            e->FDeferredId = i;
            if (e->FOwner != this)
                flags[size_t(i)] = kGone;
            else if (e->FTreeNode)
                flags[size_t(i)] = kHadItem;
        }
        L.firstOf[size_t(i)] = e->FDeferredId;
        L.rankOf[size_t(i)] = e->FIndex;
    }

    // The lists of children, built backwards so that each is in read order.
    // The parent's slot is asked for two steps before its entry, and the
    // entry (found by the tag alone) one step before the lookup that
    // compares keys.
    constexpr int kSlotAhead = 16, kEntryAhead = 8;
    const bool hashed = FKeyClass > 0;
    for (int i = n - 1; i >= 0; --i) {
        if (hashed && i >= kSlotAhead) {
            const Variant v = deferred[size_t(i - kSlotAhead)].entry->ParentValue();
            if (HashAnswers(v))
                FKeys->Prefetch(v);
        }
        if (hashed && i >= kEntryAhead) {
            const Variant v = deferred[size_t(i - kEntryAhead)].entry->ParentValue();
            if (HashAnswers(v))
                if (const TDBTreeNode *c = FKeys->Candidate(v))
                    c->PrefetchState();
        }
        TDBTreeNode *e = deferred[size_t(i)].entry;
        TDBTreeNode *p = GetDBTreeNode(e->ParentValue());
        parentOf[size_t(i)] = p;
        if (!p || p == e)
            continue;
        int id = p->FDeferredId; // its first record, or the list of a parent not deferred
        if (id < 0) {
            id = n + int(outer.size());
            p->FDeferredId = id;
            outer.push_back(p);
            L.headOf.push_back(-1);
        }
        L.next[size_t(i)] = L.headOf[size_t(id)];
        L.headOf[size_t(id)] = i;
    }

    // The parents that have an item already, in key order: those not
    // deferred, and deferred ones that got their item from a later record.
    {
        std::vector<TDBTreeNode *> withItems = outer;
        for (int id = 0; id < n; ++id)
            if (L.headOf[size_t(id)] >= 0 && (flags[size_t(id)] & kHadItem))
                withItems.push_back(deferred[size_t(id)].entry);
        for (TDBTreeNode *p : WithItemsInKeyOrder(withItems))
            L.keyOrder.push_back(p->FDeferredId);
    }

    std::vector<std::pair<qint64, TTreeNode *>> leftTops; // items put at the top level for want of a parent
    if (refreshing) {
        // Each step refreshes its record; what it leaves is read afresh.
        auto entryOf = [&](int id) { return id < n ? deferred[size_t(id)].entry : outer[size_t(id - n)]; };
        struct
        {
            TDBTreeNodes *o;
            const std::vector<TDeferred> &d;
            TDataSet *ds;
            std::vector<std::pair<qint64, TTreeNode *>> &leftTops;
            decltype(entryOf) &entryAt;
            bool Pending(int i) const { return d[size_t(i)].entry->FOwner == o && !d[size_t(i)].entry->FTreeNode; }
            bool Holds(int id) const
            {
                const TDBTreeNode *e = entryAt(id);
                return e->FOwner == o && e->FTreeNode;
            }
            void Place(int i, bool AtTop)
            {
                const TDeferred &x = d[size_t(i)];
                o->PlaceDeferred(ds, x);
                if (AtTop && x.entry->FOwner == o && x.entry->FTreeNode && !x.entry->FTreeNode->Parent())
                    leftTops.emplace_back(x.seq, x.entry->FTreeNode);
            }
        } step{this, deferred, ds, leftTops, entryOf};
        WalkPlacement(L, step);
        HangLeftTops(leftTops, tops);
        return;
    }

    // The walk records the order; nothing changes the registry meanwhile,
    // so what the placement began with still holds.
    std::vector<int> order;
    order.reserve(size_t(n));
    struct
    {
        const TPlacementLists &L;
        std::vector<std::uint8_t> &flags;
        std::vector<int> &order;
        bool Pending(int i) const { return !(flags[size_t(L.firstOf[size_t(i)])] & (kGone | kHadItem | kPlaced)); }
        bool Holds(int id) const
        {
            return id >= L.n || (!(flags[size_t(id)] & kGone) && (flags[size_t(id)] & (kHadItem | kPlaced)));
        }
        void Place(int i, bool AtTop)
        {
            flags[size_t(L.firstOf[size_t(i)])] |= kPlaced;
            if (AtTop)
                flags[size_t(i)] |= kAtTop;
            order.push_back(i);
        }
    } step{L, flags, order};
    WalkPlacement(L, step);

    // The items, in that order. What a step reads is asked for in stages
    // ahead of it, each stage reading what the one before brought in: the
    // deferred record, then the entry, its text and its parent entry, then
    // the parent's tree node, then the parent's item record.
    const QScopedValueRollback refreshingRecord(view->FRefreshingRecord, true);
    TTreeNodes *items = view->Items();
    const bool nodeData = view->Options().Contains(trUseNodeData);
    constexpr size_t kRecordAhead = 24, kStateAhead = 16, kNodeAhead = 8, kItemAhead = 4;
    const size_t m = order.size();
    for (size_t k = 0; k < m; ++k) {
        if (k + kRecordAhead < m) {
            const size_t j = size_t(order[k + kRecordAhead]);
            QMV_PREFETCH(&deferred[j]);
            QMV_PREFETCH(&parentOf[j]);
        }
        if (k + kStateAhead < m) {
            const size_t j = size_t(order[k + kStateAhead]);
            const TDeferred &later = deferred[j];
            later.entry->PrefetchState();
            QMV_PREFETCH(texts.TextOf(later.text).data);
            if (const TDBTreeNode *p = parentOf[j])
                QMV_PREFETCH(&p->FTreeNode);
        }
        if (k + kNodeAhead < m) {
            if (const TDBTreeNode *p = parentOf[size_t(order[k + kNodeAhead])])
                if (const TTreeNode *pn = p->FTreeNode)
                    QMV_PREFETCH(pn);
        }
        if (k + kItemAhead < m) {
            if (const TDBTreeNode *p = parentOf[size_t(order[k + kItemAhead])])
                if (const TTreeNode *pn = p->FTreeNode)
                    QMV_PREFETCH(pn->ItemId());
        }
        const size_t i = size_t(order[k]);
        const TDeferred &d = deferred[i];
        TDBTreeNode *entry = d.entry;
        TTreeNode *parentItem = parentOf[i] ? parentOf[i]->FTreeNode : nullptr;
        const QString text = texts.StringOf(d.text);
        TTreeNode *item = parentItem ? items->AddChild(parentItem, text) : items->Add(nullptr, text);
        entry->FTreeNode = item;
        // A new item is this entry's alone: where it shows the list text,
        // the entry reads it from there.
        if (d.listIsText) {
            entry->SetListText(QString());
            entry->FListTextIsItems = true;
        }
        TDBTreeView::SetNodeTag(item, entry->FNumber); // a new item: no other entry holds it
        if (d.imageIndex != -2)
            item->SetImageIndex(d.imageIndex);
        if (d.stateIndex != -2)
            item->SetStateIndex(d.stateIndex);
        if (nodeData)
            item->SetData(entry);
        if ((flags[i] & kAtTop) && !item->Parent())
            leftTops.emplace_back(d.seq, item);
    }
    HangLeftTops(leftTops, tops);
}

void TDBTreeNodes::HangLeftTops(const std::vector<std::pair<qint64, TTreeNode *>> &leftTops,
                                const std::vector<std::pair<qint64, TTreeNode *>> &tops)
{
    if (leftTops.empty() || tops.empty())
        return;
    const QScopedValueRollback moving(FDBTreeView->FMoving, true);
    for (const auto &[seq, item] : leftTops) {
        auto follower = std::upper_bound(tops.begin(), tops.end(), seq,
                                         [](qint64 s, const std::pair<qint64, TTreeNode *> &t) { return s < t.first; });
        if (follower == tops.end())
            break; // this one and the rest already stand after every earlier item
        if (follower->second->Parent() == nullptr)
            item->MoveTo(follower->second, naInsert);
    }
}

} // namespace qmv
