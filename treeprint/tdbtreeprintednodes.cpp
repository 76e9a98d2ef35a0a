#include "treeprint/tdbtreeprintednodes_p.h"

#include "platform/core/prefetch.h"
#include "platform/db/tdataset.h"
#include "treeprint/tdbtreeprintdataset.h"

#include <algorithm>
#include <climits>
#include <numeric>

namespace qmv {

namespace treeprint {

TKeyPosition BisectKeyList(int n, int a, int count)
{
    // Value against the key at index i: below a the key is less, in
    // [a, a + count) equal, above greater.
    const auto equalAt = [&](int i) { return i >= a && i < a + count; };
    const auto valueAtLeast = [&](int i) { return i < a + count; };
    if (n == 0 || (a == 0 && count == 0))
        return {false, -1}; // empty, or the first key is greater
    if (a == n)
        return {false, n}; // greater than the last key
    int lo = 0, hi = n - 1, probe = -1;
    do {
        if (hi - lo == 1) {
            if (lo == probe)
                lo = hi;
            if (hi == probe)
                hi = lo;
        }
        probe = lo + (hi - lo) / 2;
        if (equalAt(probe))
            break;
        if (valueAtLeast(probe))
            lo = probe;
        else
            hi = probe;
    } while (lo != hi);
    if (equalAt(probe))
        return {true, probe};
    if (probe < n - 1 && valueAtLeast(probe))
        return {false, probe + 1};
    return {false, probe};
}

} // namespace treeprint

using namespace treeprint;

namespace {

bool isIntegerKind(const Variant &v)
{
    return v.Type() == varSmallint || v.Type() == varInteger || v.Type() == varInt64;
}

// A total order for sorting the keys of one reading pass. Keys come from one
// field and so are of one kind (or Null); should two still not compare, they
// are ordered by kind so that the sort stays well defined.
bool keyLess(const Variant &a, const Variant &b)
{
    try {
        return VarCompare(a, b) < 0;
    } catch (...) {
        return a.Type() < b.Type();
    }
}

constexpr int kProgressStep = 16384;

// How many records ahead a pass in reading order asks for the lines it will
// jump to: the records' keys and parents lie far apart in the arrays indexed
// by them, and waits asked for ahead overlap.
constexpr int kAhead = 16;

// Empties a container and gives its memory back: `v = {}` would assign an
// empty initializer list and keep the capacity.
template <typename C>
void Release(C &Container)
{
    C().swap(Container);
}

} // namespace

// --- the key columns ---------------------------------------------------------------

void TPrintKeyColumn::Reserve(size_t Count)
{
    if (FIntegral) {
        FInts.reserve(Count);
        FKinds.reserve(Count);
    } else {
        FVariants.reserve(Count);
    }
}

void TPrintKeyColumn::Append(const Variant &Value)
{
    if (FIntegral) {
        if (Value.IsNull() || isIntegerKind(Value)) {
            FInts.push_back(Value.IsNull() ? 0 : Value.RawInt());
            FKinds.push_back(Value.Type());
            return;
        }
        decltype(FVariants) all;
        all.reserve(std::max(FKinds.capacity(), FKinds.size() + 1));
        for (size_t i = 0; i < FKinds.size(); ++i)
            all.push_back(At(i));
        Release(FInts);
        Release(FKinds);
        FVariants = std::move(all);
        FIntegral = false;
    }
    FVariants.push_back(Value);
}

void TPrintKeyColumn::Clear()
{
    FIntegral = true;
    Release(FInts);
    Release(FKinds);
    Release(FVariants);
}

TDBTreePrintedNodes::TDBTreePrintedNodes(TDBTreePrintDataSet *PrintDataSet, TDataSet *SourceDataSet)
    : FPrintDataSet(PrintDataSet), FSourceDataSet(SourceDataSet)
{}

TDBTreePrintedNodes::~TDBTreePrintedNodes()
{
    Clear();
}

void TDBTreePrintedNodes::ReleaseKeys()
{
    FKeys.Clear();
    FParents.Clear();
    Release(FDistinctKeys);
    Release(FIntKeys);
    Release(FDenseRank);
    FFenwick = {};
    Release(FGroups);
    Release(FBelow);
    Release(FListOrder);
    Release(FKeyRank);
    Release(FParentRank);
}

void TDBTreePrintedNodes::Clear()
{
    ReleaseKeys();
    FReadKeys.Clear();
    Release(FRootList);
    Release(FParent);
    Release(FSlots);
    Release(FTree);
    Release(FSpare[0]);
    Release(FSpare[1]);
    FNullKeys = FDuplicates = FNumberedDone = false;
    FListed = FLiveCount = FNumberedCount = 0;
}

std::optional<TDBTreePrintedNode> TDBTreePrintedNodes::ReadSlot(int Position) const
{
    if (Position < 0 || Position >= int(FParent.size()))
        return std::nullopt;
    TDBTreePrintedNode n;
    n.FReadPosition = Position;
    n.FParent = FParent[size_t(Position)];
    if (Numbered()) {
        if (FSlots.empty() || FSlots[size_t(Position)].Number == 0)
            return std::nullopt; // discarded
        const TPrintedSlot &slot = FSlots[size_t(Position)];
        n.FNumber = slot.Number;
        n.FLevel = slot.Level;
        n.FHasChildren = slot.HasChildren;
    }
    return n;
}

std::vector<TDBTreePrintedNode> TDBTreePrintedNodes::RootList() const
{
    std::vector<TDBTreePrintedNode> out;
    for (int r : FRootList)
        if (const std::optional<TDBTreePrintedNode> n = ReadSlot(r))
            out.push_back(*n);
    return out;
}

// --- the key list ------------------------------------------------------------------

int TDBTreePrintedNodes::CountBelow(int Rank) const
{
    if (!FBelow.empty())
        return FBelow[size_t(Rank)];
    return FFenwick.PrefixSum(size_t(Rank));
}

void TDBTreePrintedNodes::CountAdd(int Rank)
{
    ++FGroups[size_t(Rank)].Count;
    if (!FFenwick.Empty())
        FFenwick.Add(size_t(Rank), 1);
}

int TDBTreePrintedNodes::RankAtIndex(int Index) const
{
    if (!FBelow.empty()) // the last rank whose nodes start at or before Index
        return int(std::upper_bound(FBelow.begin(), FBelow.end(), Index) - FBelow.begin()) - 1;
    // the largest rank whose CountBelow is <= Index
    int rest = 0;
    return int(FFenwick.Seek(Index, rest));
}

int TDBTreePrintedNodes::DistinctCount() const
{
    return FKeys.Integral() ? (FNullKeys ? 1 : 0) + int(FIntKeys.size()) : int(FDistinctKeys.size());
}

// Integral keys answer as 64-bit integers: numbers compare across integer
// kinds, so the kind a key was read with does not change any comparison.
Variant TDBTreePrintedNodes::DistinctKey(int Rank) const
{
    if (!FKeys.Integral())
        return FDistinctKeys[size_t(Rank)];
    if (FNullKeys && Rank == 0)
        return Variant();
    return Variant(FIntKeys[size_t(Rank - (FNullKeys ? 1 : 0))]);
}

int TDBTreePrintedNodes::IntRankOf(qint64 Value) const
{
    if (!FDenseRank.empty()) {
        // unsigned: a value below the minimum wraps to a large offset
        const quint64 offset = quint64(Value) - quint64(FDenseMin);
        return offset < FDenseRank.size() ? FDenseRank[size_t(offset)] : -1;
    }
    const auto it = std::lower_bound(FIntKeys.begin(), FIntKeys.end(), Value);
    return it != FIntKeys.end() && *it == Value ? (FNullKeys ? 1 : 0) + int(it - FIntKeys.begin()) : -1;
}

int TDBTreePrintedNodes::RankOf(const Variant &Value) const
{
    if (Value.IsNull() || DistinctCount() == 0)
        return -1;
    if (FKeys.Integral() && isIntegerKind(Value))
        return IntRankOf(Value.RawInt());
    // The generic path: a value of another kind (a string "5" against
    // integer keys) compares through the platform's conversion; one that
    // cannot be compared matches nothing.
    int lo = FNullKeys ? 1 : 0, hi = DistinctCount();
    try {
        while (lo < hi) {
            const int mid = lo + (hi - lo) / 2;
            const int c = VarCompare(DistinctKey(mid), Value);
            if (c == 0)
                return mid;
            if (c < 0)
                lo = mid + 1;
            else
                hi = mid;
        }
    } catch (...) {
        return -1;
    }
    return -1;
}

TKeyPosition TDBTreePrintedNodes::Search(const Variant &Value, int listed) const
{
    if (listed == 0 || Value.IsNull())
        return {false, -1};
    const int rank = RankOf(Value);
    if (rank >= 0)
        return BisectKeyList(listed, CountBelow(rank), CountOf(rank));
    // Not among the keys: where it would stand. Only the found mark matters
    // to the callers (parent lookups); the index is the insertion point.
    int below = 0;
    try {
        int lo = FNullKeys ? 1 : 0, hi = DistinctCount();
        while (lo < hi) {
            const int mid = lo + (hi - lo) / 2;
            if (VarCompare(DistinctKey(mid), Value) < 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        below = CountBelow(lo);
    } catch (...) {
        return {false, listed > 0 ? 0 : -1};
    }
    return BisectKeyList(listed, below, 0);
}

TKeyPosition TDBTreePrintedNodes::FindKeyPosition(const Variant &Value) const
{
    return Search(Value, FListed);
}

int TDBTreePrintedNodes::IndexOfKey(const Variant &Value) const
{
    const TKeyPosition p = FindKeyPosition(Value);
    return p.Found ? p.Index : -1;
}

int TDBTreePrintedNodes::GroupNode(int Rank, int Offset) const
{
    if (Offset < 0 || Offset >= CountOf(Rank))
        return -1;
    if (FListOrder.empty()) // every key held by one node at most
        return FGroups[size_t(Rank)].Head;
    return FListOrder[size_t(CountBelow(Rank) + Offset)];
}

int TDBTreePrintedNodes::KeyListNode(int Index) const
{
    if (Index < 0 || Index >= FListed)
        return -1;
    const int rank = RankAtIndex(Index);
    return GroupNode(rank, Index - CountBelow(rank));
}

Variant TDBTreePrintedNodes::GetLastKey() const
{
    const int n = KeyListNode(FListed - 1);
    return n >= 0 ? FKeys.At(size_t(n)) : Variant();
}

// The node the bisection meets for a parent of this rank once every node is
// listed. A key held by one node is always found at that node; only equal
// keys need the replayed search.
int TDBTreePrintedNodes::ParentInList(int Rank) const
{
    if (Rank < 0)
        return -1;
    const int count = CountOf(Rank);
    if (count <= 1)
        return count == 1 ? FGroups[size_t(Rank)].Head : -1;
    const int below = CountBelow(Rank);
    const TKeyPosition p = BisectKeyList(FListed, below, count);
    return p.Found ? GroupNode(Rank, p.Index - below) : -1;
}

// --- building -----------------------------------------------------------------------

void TDBTreePrintedNodes::AddRecords(const std::vector<std::pair<Variant, Variant>> &Records)
{
    Clear();
    FKeys.Reserve(Records.size());
    FParents.Reserve(Records.size());
    for (const auto &[key, parent] : Records) {
        FKeys.Append(key);
        FParents.Append(parent);
    }
    Construct();
}

// The distinct keys in ascending order (Null first), each node's key rank and
// the rank its parent value matches, and whether a non-null key is held twice.
// Integer keys are sorted as integers, and when they fill their range densely
// (as generated keys do) a rank is found by indexing instead of searching.
void TDBTreePrintedNodes::RankKeys()
{
    const int n = int(FKeys.Size());
    FKeyRank.reserve(size_t(n) + 1); // the numbering's child ranges take it over
    FKeyRank.resize(size_t(n));
    if (FKeys.Integral()) {
        qint64 low = 0, high = 0;
        int keyCount = 0; // non-null keys
        for (int i = 0; i < n; ++i) {
            if (FKeys.IsNull(size_t(i))) {
                FNullKeys = true;
                continue;
            }
            const qint64 key = FKeys.Int(size_t(i));
            low = keyCount == 0 ? key : std::min(low, key);
            high = keyCount == 0 ? key : std::max(high, key);
            ++keyCount;
        }
        const int base = FNullKeys ? 1 : 0;
        const quint64 range = quint64(high) - quint64(low);
        FIntKeys.reserve(size_t(keyCount));
        if (keyCount > 0 && range < quint64(keyCount) * 4 + 1024) {
            // Keys that fill their range (as generated keys do): the ranks by
            // one pass over the range, without a sort.
            constexpr int kPresent = -2;
            FDenseMin = low;
            FDenseRank.assign(size_t(range) + 1, -1);
            const auto denseAt = [&](int i) { return size_t(FKeys.Int(size_t(i)) - low); }; // not Null
            for (int i = 0; i < n; ++i)
                if (!FKeys.IsNull(size_t(i))) {
                    if (i + kAhead < n && !FKeys.IsNull(size_t(i + kAhead)))
                        QMV_PREFETCH(&FDenseRank[denseAt(i + kAhead)]);
                    int &mark = FDenseRank[denseAt(i)];
                    FDuplicates = FDuplicates || mark == kPresent;
                    mark = kPresent;
                }
            for (size_t v = 0; v < FDenseRank.size(); ++v)
                if (FDenseRank[v] == kPresent) {
                    FDenseRank[v] = base + int(FIntKeys.size());
                    FIntKeys.push_back(low + qint64(v));
                }
            for (int i = 0; i < n; ++i) {
                if (i + kAhead < n && !FKeys.IsNull(size_t(i + kAhead)))
                    QMV_PREFETCH(&FDenseRank[denseAt(i + kAhead)]);
                FKeyRank[size_t(i)] = FKeys.IsNull(size_t(i)) ? 0 : FDenseRank[denseAt(i)];
            }
        } else {
            TLargeVector<std::pair<qint64, int>> keyed; // (key, reading position) of the non-null keys
            keyed.reserve(size_t(keyCount));
            for (int i = 0; i < n; ++i) {
                if (FKeys.IsNull(size_t(i)))
                    FKeyRank[size_t(i)] = 0;
                else
                    keyed.emplace_back(FKeys.Int(size_t(i)), i);
            }
            std::sort(keyed.begin(), keyed.end());
            for (const auto &[key, i] : keyed) {
                if (FIntKeys.empty() || FIntKeys.back() != key)
                    FIntKeys.push_back(key);
                else
                    FDuplicates = true;
                FKeyRank[size_t(i)] = base + int(FIntKeys.size()) - 1;
            }
        }
    } else {
        TLargeVector<int> order(static_cast<size_t>(n));
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(),
                         [&](int x, int y) { return keyLess(FKeys.At(size_t(x)), FKeys.At(size_t(y))); });
        for (int i : order) {
            const Variant key = FKeys.At(size_t(i));
            const bool same =
                !FDistinctKeys.empty()
                && (VarValuesEqual(FDistinctKeys.back(), key) || (FDistinctKeys.back().IsNull() && key.IsNull()));
            if (!same)
                FDistinctKeys.push_back(key);
            else if (!key.IsNull())
                FDuplicates = true;
            FKeyRank[size_t(i)] = int(FDistinctKeys.size()) - 1;
        }
        FNullKeys = !FDistinctKeys.empty() && FDistinctKeys.front().IsNull();
    }
    FParentRank.resize(size_t(n));
    if (FKeys.Integral() && FParents.Integral()) {
        // integers against integers: no Variant per record
        const bool none = DistinctCount() == 0;
        const bool dense = !FDenseRank.empty();
        for (int i = 0; i < n; ++i) {
            if (dense && i + kAhead < n && !FParents.IsNull(size_t(i + kAhead))) {
                const quint64 offset = quint64(FParents.Int(size_t(i + kAhead))) - quint64(FDenseMin);
                if (offset < FDenseRank.size())
                    QMV_PREFETCH(&FDenseRank[size_t(offset)]);
            }
            FParentRank[size_t(i)] = none || FParents.IsNull(size_t(i)) ? -1 : IntRankOf(FParents.Int(size_t(i)));
        }
    } else {
        for (int i = 0; i < n; ++i)
            FParentRank[size_t(i)] = RankOf(FParents.At(size_t(i)));
    }
}

// Builds the key list node by node in reading order, with the attachments a
// node gets when it is made: its parent, if a node of the parent key is in
// the list already (the node itself does not count).
void TDBTreePrintedNodes::Construct()
{
    const int n = int(FKeys.Size());
    FParent.assign(size_t(n), -1);
    FTree.resize(size_t(n));
    std::iota(FTree.begin(), FTree.end(), 0);
    RankKeys();
    const int m = DistinctCount();
    FGroups.assign(size_t(m), TKeyGroup());
    // The positions within the list only matter where equal keys meet.
    if (FDuplicates)
        FFenwick.Assign(size_t(m));

    // Where equal keys meet, a node's place among them and the node a
    // parent lookup meets depend on the list as it stands at that moment.
    // Both are noted here and settled once the pass is over (SettleEqualKeys):
    // inserting into an array of equal keys costs as many moves as the keys
    // already there, which for many records of one key is quadratic.
    TLargeVector<int> offsets;            // by reading position, once a key is met twice
    std::vector<TEqualKeyLookup> lookups; // parent lookups among equal keys, in reading order
    for (int i = 0; i < n; ++i) {
        if (i + kAhead < n) {
            QMV_PREFETCH(&FGroups[size_t(FKeyRank[size_t(i + kAhead)])]);
            if (const int pr = FParentRank[size_t(i + kAhead)]; pr >= 0)
                QMV_PREFETCH(&FGroups[size_t(pr)]);
        }
        // Insert at the position the search gives: a key equal to one in the
        // list goes before the equal node found; a null key to the front.
        const int rank = FKeyRank[size_t(i)];
        TKeyGroup &own = FGroups[size_t(rank)];
        if (own.Count > 0) {
            if (offsets.empty())
                offsets.assign(size_t(n), 0);
            if (!FKeys.IsNull(size_t(i))) {
                const int below = CountBelow(rank);
                const TKeyPosition p = BisectKeyList(FListed, below, own.Count);
                offsets[size_t(i)] = p.Found ? p.Index - below : 0;
            }
        } else {
            own.Head = i;
        }
        CountAdd(rank);
        ++FListed;
        ++FLiveCount;
        // The parent, looked up with the new node already in the list: a key
        // held by one listed node is always found at it.
        int parent = -1;
        if (const int pr = FParentRank[size_t(i)]; pr >= 0) {
            const TKeyGroup &group = FGroups[size_t(pr)];
            if (group.Count == 1) {
                parent = group.Head;
            } else if (group.Count > 1) {
                const int below = CountBelow(pr);
                const TKeyPosition p = BisectKeyList(FListed, below, group.Count);
                if (p.Found)
                    lookups.push_back({i, pr, group.Count, p.Index - below});
            }
        }
        if (parent >= 0 && parent != i) {
            FParent[size_t(i)] = parent;
            // the parent link itself: a find follows it to the top node
            // only when a late parent needs the tree, and compresses the way
            FTree[size_t(i)] = parent;
        } else {
            FRootList.push_back(i); // for now, where a lookup among equal keys is pending
        }
        if (OnProgress && (i + 1) % kProgressStep == 0)
            OnProgress(i + 1, n);
    }
    // The list is complete: counts below each rank, for every later search.
    FBelow.assign(size_t(m) + 1, 0);
    for (int r = 0; r < m; ++r)
        FBelow[size_t(r) + 1] = FBelow[size_t(r)] + FGroups[size_t(r)].Count;
    FFenwick = {};
    if (!offsets.empty())
        SettleEqualKeys(offsets, lookups);
}

// The nodes of each key held more than once in their list order, and the
// pending parent lookups among them. A node that joined k equal nodes went
// to offset o among them, and the later ones were inserted around it; so,
// going back from the last node of a key to its first, each takes the o-th
// place still free (the last one's offset is its final place; removing it
// leaves the others as they stood before it came). A lookup made when t
// nodes of the key were listed met, at offset q, the q-th in final order of
// the first t of them: the later ones never changed the order of those.
// Each step is a running-sum search, O(n log n) in all.
void TDBTreePrintedNodes::SettleEqualKeys(const TLargeVector<int> &Offsets, std::vector<TEqualKeyLookup> &Lookups)
{
    const int n = int(FKeyRank.size());
    const int m = DistinctCount();
    // Each key's nodes in reading order, in its span of the key list.
    FListOrder.resize(size_t(n));
    {
        TLargeVector<int> next(FBelow.begin(), FBelow.end() - 1);
        for (int i = 0; i < n; ++i)
            FListOrder[size_t(next[size_t(FKeyRank[size_t(i)])]++)] = i;
    }
    std::stable_sort(Lookups.begin(), Lookups.end(),
                     [](const TEqualKeyLookup &x, const TEqualKeyLookup &y) { return x.Rank < y.Rank; });
    auto lookup = Lookups.begin();
    std::vector<int> inList, placeOf; // by final place: the node; by arrival: the final place
    TFenwickTree free, seen;
    bool attached = false;
    for (int r = 0; r < m; ++r) {
        const int count = FGroups[size_t(r)].Count;
        if (count < 2)
            continue;
        int *const span = &FListOrder[size_t(FBelow[size_t(r)])]; // in reading order: by arrival
        inList.assign(size_t(count), -1);
        placeOf.assign(size_t(count), -1);
        free.Build(size_t(count), [](size_t) { return 1; });
        for (int k = count - 1; k >= 0; --k) {
            int rest = 0;
            const int place = int(free.Seek(Offsets[size_t(span[k])], rest));
            free.Add(size_t(place), -1);
            inList[size_t(place)] = span[k];
            placeOf[size_t(k)] = place;
        }
        seen.Assign(size_t(count));
        int arrived = 0;
        for (; lookup != Lookups.end() && lookup->Rank == r; ++lookup) {
            for (; arrived < lookup->Listed; ++arrived)
                seen.Add(size_t(placeOf[size_t(arrived)]), 1);
            int rest = 0;
            const int parent = inList[seen.Seek(lookup->Offset, rest)];
            if (parent != lookup->Node) {
                FParent[size_t(lookup->Node)] = parent;
                FTree[size_t(lookup->Node)] = parent;
                attached = true;
            }
        }
        std::copy(inList.begin(), inList.end(), span);
    }
    if (attached) // the nodes that found a parent leave the top nodes
        FRootList.erase(
            std::remove_if(FRootList.begin(), FRootList.end(), [this](int r) { return FParent[size_t(r)] >= 0; }),
            FRootList.end());
}

int TDBTreePrintedNodes::FindTree(int Position)
{
    int r = Position;
    while (FTree[size_t(r)] != r)
        r = FTree[size_t(r)];
    for (int p = Position; FTree[size_t(p)] != r;) { // path compression
        const int next = FTree[size_t(p)];
        FTree[size_t(p)] = r;
        p = next;
    }
    return r;
}

void TDBTreePrintedNodes::BuildStructure()
{
    // 1. Late parents: records whose parent was read after them.
    TLargeVector<int> roots;
    roots.reserve(FRootList.size());
    for (size_t k = 0; k < FRootList.size(); ++k) {
        const int root = FRootList[k];
        if (k + kAhead < FRootList.size())
            if (const int pr = FParentRank[size_t(FRootList[k + kAhead])]; pr >= 0)
                QMV_PREFETCH(&FGroups[size_t(pr)]);
        const int parent = ParentInList(FParentRank[size_t(root)]);
        if (parent >= 0 && parent != root) {
            const int parentTree = FindTree(parent);
            // a tree's representative is its top node, so the parent's tree
            // has this root at its top exactly when the parent hangs under it
            if (parentTree != root) {
                FParent[size_t(root)] = parent;
                FTree[size_t(root)] = parentTree; // the root's tree joins the parent's
                continue;
            }
            // the parent hangs under this root: attaching would close a cycle
        }
        roots.push_back(root);
    }
    FRootList = std::move(roots);

    // 2. Root restriction: only the record with the root key and its
    // descendants, the record itself at the top.
    if (!RootKey.IsNull()) {
        if (const int r = KeyListNode(IndexOfKey(RootKey)); r >= 0)
            FRootList = {r};
    }

    // 3.-5. Levels within LevelCount, reading order, numbers: one walk.
    Number(FRootList);
}

// Depth-first pre-order from the top nodes, children in reading order. The
// children of every node are laid out in one array by a counting pass over
// the parent links, filled from the last record to the first, so each node's
// children come out sorted by reading position without a sort. A node at the
// last printed level keeps no children; a node the walk does not reach is
// discarded. The two arrays take over the key ranks' and the tree links'
// memory, which nothing needs any more.
void TDBTreePrintedNodes::Number(const TLargeVector<int> &Tops)
{
    const int n = int(FParent.size());
    // children of p: child[first[p] .. first[p + 1])
    TLargeVector<int> first = std::move(FKeyRank);
    first.assign(size_t(n) + 1, 0);
    for (int i = 0; i < n; ++i) {
        if (i + kAhead < n && FParent[size_t(i + kAhead)] >= 0)
            QMV_PREFETCH(&first[size_t(FParent[size_t(i + kAhead)])]);
        if (const int p = FParent[size_t(i)]; p >= 0)
            ++first[size_t(p)];
    }
    for (int p = 1; p <= n; ++p) // first[p]: where the children of p end
        first[size_t(p)] += first[size_t(p) - 1];
    TLargeVector<int> child = std::move(FTree);
    child.resize(size_t(n > 0 ? first[size_t(n) - 1] : 0));
    for (int i = n - 1; i >= 0; --i) { // each range filled from its end: first[p] ends at its start
        if (i >= kAhead && FParent[size_t(i - kAhead)] >= 0)
            QMV_PREFETCH(&first[size_t(FParent[size_t(i - kAhead)])]);
        if (const int p = FParent[size_t(i)]; p >= 0)
            child[size_t(--first[size_t(p)])] = i;
    }
    FSlots.assign(size_t(n), TPrintedSlot());
    FNumberedDone = true;
    const int last = LevelCount > 0 ? LevelCount - 1 : INT_MAX;
    int counter = 1;
    // (reading position, level): a node is met once, when it is numbered
    TLargeVector<std::pair<int, int>> stack;
    for (int top : Tops) {
        stack.emplace_back(top, 0);
        while (!stack.empty()) {
            const auto [position, level] = stack.back();
            stack.pop_back();
            TPrintedSlot &slot = FSlots[size_t(position)];
            slot.Number = counter++;
            slot.Level = level;
            const int begin = first[size_t(position)], end = first[size_t(position) + 1];
            if (level >= last || begin == end)
                continue;
            slot.HasChildren = 1;
            for (int c = end - 1; c >= begin; --c) {
                const int next = child[size_t(c)];
                // the children are met soon, most of them at once: their
                // lines are asked for together
                QMV_PREFETCH(&FSlots[size_t(next)]);
                QMV_PREFETCH(&first[size_t(next)]);
                stack.emplace_back(next, level + 1);
            }
        }
    }
    FNumberedCount = FLiveCount = counter - 1;
}

std::vector<TDBTreePrintedNode> TDBTreePrintedNodes::PrintedOrder() const
{
    std::vector<TDBTreePrintedNode> out(static_cast<size_t>(FNumberedCount));
    for (int i = 0; i < int(FSlots.size()); ++i)
        if (FSlots[size_t(i)].Number > 0)
            out[size_t(FSlots[size_t(i)].Number - 1)] = *ReadSlot(i);
    return out;
}

// --- the fill -----------------------------------------------------------------------

void TDBTreePrintedNodes::Fill()
{
    Clear();
    if (!FPrintDataSet || !FSourceDataSet)
        return;
    TField *keyField = FSourceDataSet->FindField(FPrintDataSet->KeyField());
    TField *parentField = FSourceDataSet->FindField(FPrintDataSet->ParentField());
    if (!keyField || !parentField)
        return;

    Variant &rootKey = FPrintDataSet->FRootKey;
    if (!rootKey.IsNull()) {
        switch (keyField->DataType()) {
        case ftSmallint: rootKey = VarAsType(rootKey, varSmallint); break;
        case ftInteger:
        case ftWord:
        case ftAutoInc: rootKey = VarAsType(rootKey, varInteger); break;
        case ftFloat:
        case ftCurrency: rootKey = VarAsType(rootKey, varDouble); break;
        default: rootKey = VarAsType(rootKey, varString); break;
        }
    }
    RootKey = rootKey;
    LevelCount = FPrintDataSet->LevelCount();

    // Restored in reverse order on every way out: the source back on its
    // record with its controls, then the print dataset's controls.
    TDataSetBracket printControls(FPrintDataSet, TDataSetBracket::ControlsOnly);
    TDataSetBracket sourceRecord(FSourceDataSet);
    FTookSource = false;
    // Whether the source's records may have changed since the reading pass
    // began: then its records are not taken over as they stand, and the
    // write pass compares each record's key with the one read.
    FReadStamp = FSourceDataSet->ContentStamp();
    try {
        ReadSource(keyField, parentField);
        Construct();
        BuildStructure();
        const TLargeVector<TPrintedSlot> printed = TakePrintedSlots();
        WritePass(printed, keyField);
        sourceRecord.Restore();
        if (FTookSource)
            FSourceDataSet->Close(); // its records are the print dataset's now
        printControls.Restore();
    } catch (...) {
        // an edit the error interrupted is not left pending on the print dataset
        if (FPrintDataSet->State() == dsEdit || FPrintDataSet->State() == dsInsert)
            Guarded([this] { FPrintDataSet->Cancel(); });
        // and no part of a print is left to be taken for the whole
        Guarded([this] { FPrintDataSet->ClearRows(); });
        if (FTookSource) {
            sourceRecord.Restore();
            Guarded([this] { FSourceDataSet->Close(); });
        }
        throw;
    }
}

void TDBTreePrintedNodes::ReadSource(TField *KeyField, TField *ParentField)
{
    const qint64 total = FSourceDataSet->RecordCount();
    FKeys.Reserve(size_t(std::max<qint64>(total, 0)));
    FParents.Reserve(size_t(std::max<qint64>(total, 0)));
    for (FSourceDataSet->First(); !FSourceDataSet->Eof(); FSourceDataSet->Next()) {
        FKeys.Append(KeyField->AsVariant());
        FParents.Append(ParentField->AsVariant());
        if (OnProgress && FKeys.Size() % kProgressStep == 0)
            OnProgress(qint64(FKeys.Size()), total);
    }
}

namespace {

// The rows may go straight to the engine table when nothing could tell the
// difference from the Append/Post, GotoRecord/Edit/Post sequence: no handler
// of the print dataset that the sequence would run, no calculated or lookup
// fields to recompute, and every written field a plain, bound, writable data
// field without OnValidate or OnChange. The data links hear nothing either
// way while the fill keeps the controls disabled.
bool canWriteDirectly(const TDBTreePrintDataSet *print, const std::vector<TField *> &written)
{
    if (print->BeforeInsert || print->AfterInsert || print->OnNewRecord || print->BeforeEdit || print->AfterEdit
        || print->BeforePost || print->AfterPost || print->BeforeScroll || print->AfterScroll || print->OnCalcFields
        || print->BeforeCancel || print->AfterCancel || !print->CanModify() || print->State() != dsBrowse)
        return false;
    for (const TField *f : print->FieldList())
        if (f->FieldKind() != fkData)
            return false;
    for (const TField *f : written)
        if (f->FieldNo() <= 0 || f->FieldNo() > print->FieldDefs().Count() || f->ReadOnly() || f->OnValidate
            || f->OnChange)
            return false;
    return true;
}

} // namespace

bool TDBTreePrintedNodes::TakeSourceRows(const TLargeVector<TPrintedSlot> &Slots,
                                         const std::vector<std::pair<TField *, TField *>> &Copies, TField *LevelField,
                                         TField *RecNoField, TField *HasChildrenField)
{
    TDBTreePrintDataSet *print = FPrintDataSet;
    auto *source = dynamic_cast<TCustomCachedDataSet *>(FSourceDataSet);
    if (!print->TakeSourceRecords() || !source || !source->CanGiveUpRecords() || source->ContentStamp() != FReadStamp
        || source->CachedRecordCount() != qint64(Slots.size()) || source->RecordCount() != qint64(Slots.size()))
        return false;
    // Each copied column as the source stores it: what the field conversion
    // of the copy would make of a value it already made of it when read.
    const auto column = [](const TField *f) { return size_t(f->FieldNo() - 1); };
    std::vector<int> from(size_t(print->FieldDefs().Count()), -1);
    for (const auto &[target, field] : Copies) {
        if (!field)
            continue; // no such source field: Null
        if (field->FieldKind() != fkData || field->FieldNo() <= 0 || field->FieldNo() > source->FieldDefs().Count()
            || field->DataType() != target->DataType() || field->Size() != target->Size()
            || field->DataType() == ftWord)
            return false;
        from[column(target)] = field->FieldNo() - 1;
    }
    // The printed rows in reading order, and where each one goes.
    TLargeVector<qint32> positions = std::move(FSpare[0]); // room for every record read
    positions.clear();
    positions.reserve(size_t(FNumberedCount));
    TLargeVector<qint32> order = std::move(FSpare[1]); // by printed number - 1, the row's number here
    order.assign(size_t(FNumberedCount), -1);
    int lastWritten = 0;
    for (size_t r = 0; r < Slots.size(); ++r)
        if (const TPrintedSlot &slot = Slots[r]; slot.Number > 0) {
            order[size_t(slot.Number - 1)] = qint32(positions.size());
            positions.push_back(qint32(r));
            print->FDeepestLevel = std::max(print->FDeepestLevel, int(slot.Level));
            lastWritten = slot.Number;
        }
    const int levelColumn = LevelField ? int(column(LevelField)) : -1;
    const int recNoColumn = RecNoField ? int(column(RecNoField)) : -1;
    const int hasChildrenColumn = HasChildrenField ? int(column(HasChildrenField)) : -1;
    const auto value = [&](int c, qint32 row) {
        const TPrintedSlot &slot = Slots[size_t(positions[size_t(row)])];
        if (c == levelColumn)
            return LevelField->ConvertValue(Variant(int(slot.Level)));
        if (c == recNoColumn)
            return RecNoField->ConvertValue(Variant(slot.Number));
        if (c == hasChildrenColumn)
            return HasChildrenField->ConvertValue(Variant(bool(slot.HasChildren)));
        return Variant();
    };
    FReadKeys.Clear(); // the records are the ones read: nothing to compare
    FTookSource = true;
    print->TakeRows(*source, positions, from, value);
    Release(positions);
    print->SetRowOrder(order);
    if (FNumberedCount > 0)
        print->GotoRecord(lastWritten);
    return true;
}

TLargeVector<TPrintedSlot> TDBTreePrintedNodes::TakePrintedSlots()
{
    TLargeVector<TPrintedSlot> printed = std::move(FSlots);
    const int numbered = FNumberedCount;
    TLargeVector<int> spare[2] = {std::move(FParent), std::move(FParentRank)};
    TPrintKeyColumn keys = std::move(FKeys);
    Clear();
    FReadKeys = std::move(keys);
    FNumberedCount = numbered;
    FSpare[0] = std::move(spare[0]);
    FSpare[1] = std::move(spare[1]);
    return printed;
}

bool TDBTreePrintedNodes::SameKey(size_t Position, const Variant &Key) const
{
    if (FReadKeys.IsNull(Position) || Key.IsNull())
        return FReadKeys.IsNull(Position) && Key.IsNull();
    if (FReadKeys.Integral() && isIntegerKind(Key))
        return FReadKeys.Int(Position) == Key.RawInt();
    return FReadKeys.At(Position) == Key;
}

QString TDBTreePrintedNodes::KeyText(const Variant &Key)
{
    if (Key.IsNull())
        return QStringLiteral("Null");
    try {
        return QStringLiteral("'%1'").arg(VarToStr(Key));
    } catch (...) {
        return QStringLiteral("(a value of another kind)");
    }
}

void TDBTreePrintedNodes::SourceChanged(const QString &What) const
{
    const QString name =
        FSourceDataSet->Name().isEmpty() ? QStringLiteral("The source dataset") : FSourceDataSet->Name();
    throw EDatabaseError(
        QStringLiteral("%1 changed while it was being flattened for print (%2); nothing was printed").arg(name, What));
}

void TDBTreePrintedNodes::WritePass(const TLargeVector<TPrintedSlot> &Slots, TField *KeyField)
{
    TDBTreePrintDataSet *print = FPrintDataSet;
    FSourceDataSet->First();
    // The print fields that take a source value: all but the three extra
    // ones, which are always the last three.
    const int count = print->FieldCount();
    const int copied = std::max(0, count - 3);
    std::vector<std::pair<TField *, TField *>> copies; // (print field, source field or none)
    copies.reserve(size_t(copied));
    for (int i = 0; i < copied; ++i) {
        TField *f = print->Fields(i);
        copies.emplace_back(f, FSourceDataSet->FindField(f->FieldName()));
    }
    TField *levelField = print->FindField(QString::fromLatin1(kPrintLevelField));
    TField *recNoField = print->FindField(QString::fromLatin1(kPrintRecNoField));
    TField *hasChildrenField = print->FindField(QString::fromLatin1(kPrintHasChildrenField));

    std::vector<TField *> written;
    for (const auto &c : copies)
        written.push_back(c.first);
    for (TField *f : {levelField, recNoField, hasChildrenField})
        if (f)
            written.push_back(f);
    const bool direct = canWriteDirectly(print, written);
    // Into an empty table the rows go in reading order, as the source yields
    // them, and are put in printed order at the end: every array of the
    // table is then written front to back instead of at random rows.
    const bool sequential = direct && print->CachedRecordCount() == 0;
    const bool took = sequential && TakeSourceRows(Slots, copies, levelField, recNoField, hasChildrenField);
    Release(FSpare[0]); // only the taking over had a use for them
    Release(FSpare[1]);
    if (took)
        return;
    TLargeVector<qint32> appendedAt; // sequential: by printed number - 1, the row's append number; -1 none yet
    qint32 appended = 0;

    if (sequential) {
        print->ReserveRows(FNumberedCount);
        appendedAt.assign(size_t(FNumberedCount), -1);
    } else if (direct) {
        print->AppendBlankRows(FNumberedCount);
    } else {
        for (int i = 0; i < FNumberedCount; ++i) {
            print->Append();
            print->Post();
        }
    }

    std::vector<Variant> row; // direct path: the values by column, reused for every record
    if (direct)
        row.resize(size_t(print->FieldDefs().Count()));
    const auto column = [](const TField *f) { return size_t(f->FieldNo() - 1); };
    int lastWritten = 0;
    const int readCount = int(Slots.size());
    int r = 1;
    for (; !FSourceDataSet->Eof(); ++r) {
        // Another client's insert or delete between the passes would put the
        // values of one record on the row of another: each record must be
        // the one read at its place.
        if (r > readCount)
            SourceChanged(QStringLiteral("it has more records than the %1 read").arg(readCount));
        const Variant key = KeyField->AsVariant();
        if (!SameKey(size_t(r - 1), key))
            SourceChanged(QStringLiteral("record %1 has the key %2, read as %3")
                              .arg(r)
                              .arg(KeyText(key), KeyText(FReadKeys.At(size_t(r - 1)))));
        if (const TPrintedSlot *node = &Slots[size_t(r - 1)]; node->Number > 0) {
            if (node->Level > print->FDeepestLevel)
                print->FDeepestLevel = node->Level;
            if (direct) {
                // the same values the field writes would store: converted by the field
                for (const auto &[target, source] : copies)
                    row[column(target)] = !source              ? Variant()
                                          : source == KeyField ? target->ConvertValue(key) // read once
                                                               : target->ConvertValue(source->AsVariant());
                if (levelField)
                    row[column(levelField)] = levelField->ConvertValue(Variant(node->Level));
                if (recNoField)
                    row[column(recNoField)] = recNoField->ConvertValue(Variant(node->Number));
                if (hasChildrenField)
                    row[column(hasChildrenField)] = hasChildrenField->ConvertValue(Variant(bool(node->HasChildren)));
                if (sequential) {
                    print->AppendRow(row);
                    appendedAt[size_t(node->Number - 1)] = appended++;
                } else {
                    print->WriteRow(node->Number, row);
                }
                lastWritten = node->Number;
            } else {
                print->GotoRecord(node->Number);
                print->Edit();
                for (const auto &[target, source] : copies)
                    target->Assign(source);
                if (levelField)
                    levelField->SetAsInteger(node->Level);
                if (recNoField)
                    recNoField->SetAsInteger(node->Number);
                if (hasChildrenField)
                    hasChildrenField->SetAsBoolean(bool(node->HasChildren));
                print->Post();
            }
        }
        FSourceDataSet->Next();
        if (OnProgress && r % kProgressStep == 0)
            OnProgress(r, readCount);
    }
    if (r - 1 < readCount)
        SourceChanged(QStringLiteral("it has %1 records, %2 when read").arg(r - 1).arg(readCount));
    FReadKeys.Clear();
    if (sequential)
        print->SetRowOrder(appendedAt); // every printed record was met once
    // The dataset ends where the record-by-record path leaves it: on the last
    // row written, else on the last blank row appended.
    if (direct && FNumberedCount > 0)
        print->GotoRecord(lastWritten > 0 ? lastWritten : FNumberedCount);
}

} // namespace qmv
