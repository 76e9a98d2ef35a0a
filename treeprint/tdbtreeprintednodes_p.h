#pragma once
// The node set of one fill of a TDBTreePrintDataSet: private to the print
// unit (and its tests).
//
// What a fill computes, for records read in the order r = 0, 1, 2, ...:
//
//   reading order   key  parent        printed (depth-first, siblings in reading order)
//   r=0  C          3    1             1  A   level 0
//   r=1  A          1    null    ==>   2  C   level 1    row k of the print table
//   r=2  D          4    3             3  D   level 2    holds the record numbered k
//   r=3  B          2    null          4  B   level 0
//
// The key list. Conceptually FKeyList holds every live node, ascending by key,
// and a parent is looked up in it by bisection. Equal keys stand next to each
// other, and which of them a search meets first depends only on the number of
// nodes n, the index a of the first equal key and the number of equal keys.
// So the list is kept as
//   FDistinctKeys  the distinct keys of the whole reading pass, ascending
//                  (known once the pass is over: the list is built after it,
//                  node by node in reading order, exactly as if each node had
//                  been inserted when its record was read);
//   FGroups        per distinct key, how many of its nodes are in the list
//                  so far and the first of them; FFenwick the running sums
//                  of the counts (kept only when some key occurs twice), so
//                  a (the rank) costs O(log n) instead of an O(n) array
//                  insertion;
//   FListOrder     the whole list by index, made once the pass is over and
//                  only when some key (Null included) occurs twice.
// The bisection is then replayed on indices alone (BisectKeyList), which
// answers the same index the plain array search would. Where a node joins
// equal keys, the pass notes only its offset among them, and a parent
// lookup among equal keys only the offset it meets; both are settled after
// the pass (SettleEqualKeys), so that many records of one key cost
// O(n log n) rather than an array insertion each.
//
// Cycles. A chain of parent values that closes on itself (A under B, B under
// A) is broken where it would close: the record whose late attachment would
// close the loop stays a top node, so every record of a cycle prints, under
// the one of them that was left at the top. Trees are tracked with a
// union-find of their top nodes, so the test walks no path twice.
//
// Once the parents are settled, the children of every node are laid out in
// one array in reading order (so no list needs sorting), and a single
// iterative depth-first walk from the printed top nodes (the root record
// alone when RootValue names one) sets levels, numbers and the has-children
// marks within LevelCount; a node the walk does not reach is discarded. No
// recursion follows the data, and the whole fill is O(n log n).
//
// Memory. The fill holds the source and the print table at once, so the node
// set keeps to a few integers per record, each kind in an array of its own
// by reading position (a pass touches only the arrays it needs), and gives
// back what it can before the print table grows: keys and parent values are
// integers while they are of integer kinds (a Variant each only otherwise,
// see TPrintKeyColumn), the distinct keys are not copied again, and the write
// pass keeps of each record only its printed number, level and has-children
// mark (TPrintedSlot) and the key read, to check that the record it meets
// is the one read there (dropped before the source's records are taken
// over unchanged); the rest is freed before the first row is written. The
// big arrays come from the large-page allocator, whose blocks go back to the
// system when freed instead of staying with the heap for the print table to
// grow beside; an array that is done with is handed on to the next step that
// needs one of its size rather than freed, as at a million records fresh
// pages cost the kernel more to clear than the step costs to fill them.
//
// Speed. The records' parents lie anywhere in the reading order, so the
// passes over a million of them jump through arrays far larger than the
// processor's caches. The passes in reading order ask for the lines they will
// jump to a few records ahead (and the walk for those of the children it is
// about to visit), so that the waits for memory overlap.
#include "platform/core/fenwick.h"
#include "platform/core/largepages.h"
#include "platform/db/variant.h"

#include <QList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qmv {

class TDataSet;
class TField;
class TDBTreePrintDataSet;

namespace treeprint {

struct TKeyPosition
{
    bool Found = false;
    int Index = -1;
    bool operator==(const TKeyPosition &) const = default;
};

// The key list's bisection search replayed on indices: n keys, of which the
// ones at [a, a + count) equal the value searched for, those below are less
// and those above greater. Found: the index the halving meets first among
// the equal keys; else the index of the first greater key (-1 when the first
// key is greater, n when the value is above the last).
TKeyPosition BisectKeyList(int n, int a, int count);

} // namespace treeprint

class TDBTreePrintedNodes;

// The key (or the parent) values of one reading pass, by reading position.
// While every value is Null or of an integer kind each costs its integer and
// its kind; the first value of another kind turns the column into one
// Variant per value, the values read so far included.
class TPrintKeyColumn
{
public:
    void Reserve(size_t Count);
    void Append(const Variant &Value);
    size_t Size() const { return FIntegral ? FKinds.size() : FVariants.size(); }
    bool Integral() const { return FIntegral; } // every value Null or of an integer kind
    bool IsNull(size_t Position) const
    {
        return FIntegral ? FKinds[Position] == varNull : FVariants[Position].IsNull();
    }
    qint64 Int(size_t Position) const { return FInts[Position]; } // Integral, not Null
    Variant At(size_t Position) const
    {
        return FIntegral
                   ? (FKinds[Position] == varNull ? Variant() : Variant::FromRawInt(FKinds[Position], FInts[Position]))
                   : FVariants[Position];
    }
    void Clear();

private:
    bool FIntegral = true;
    TLargeVector<qint64> FInts;                                   // while FIntegral; 0 for a Null
    TLargeVector<TVarType> FKinds;                                // while FIntegral; varNull for a Null
    std::vector<Variant, TLargePageAllocator<Variant>> FVariants; // once not FIntegral
};

// What the write pass needs of a record read: Number 0 when it is not printed.
struct TPrintedSlot
{
    qint32 Number = 0;           // 1-based printed position
    qint32 Level : 31 = 0;       // 0 for a top node
    quint32 HasChildren : 1 = 0; // has printed children
};

// One record read, as the node set answers it (ReadSlot, PrintedOrder): the
// set itself keeps its records in parallel arrays by reading position, a few
// integers each, so that a pass over one of them reads nothing else.
struct TDBTreePrintedNode
{
    int FReadPosition = 0; // 0-based slot in the reading order
    int FNumber = 0;       // the 1-based printed position; 0 before the numbering
    int FLevel = 0;        // 0 for a top node
    int FParent = -1;      // reading position of the node this one hangs under; -1: a top node
    bool FHasChildren = false; // has printed children (set by the numbering)

    bool HasChildren() const { return FHasChildren; }
};

class TDBTreePrintedNodes
{
public:
    TDBTreePrintedNodes(TDBTreePrintDataSet *PrintDataSet, TDataSet *SourceDataSet);
    ~TDBTreePrintedNodes();
    TDBTreePrintedNodes(const TDBTreePrintedNodes &) = delete;
    TDBTreePrintedNodes &operator=(const TDBTreePrintedNodes &) = delete;

    void Fill();
    void Clear();

    // --- the steps, public for the tests --------------------------------------
    // Settings used by BuildStructure (Fill takes them from the print dataset).
    Variant RootKey;
    int LevelCount = 0;
    // Reading pass without a dataset: one node per (key, parent) pair, in order.
    void AddRecords(const std::vector<std::pair<Variant, Variant>> &Records);
    void BuildStructure();

    int Count() const { return FLiveCount; } // nodes of the key list
    int NumberedCount() const { return FNumberedCount; }
    std::optional<TDBTreePrintedNode> ReadSlot(int Position) const; // none when discarded
    Variant KeyOf(const TDBTreePrintedNode &Node) const { return FKeys.At(size_t(Node.FReadPosition)); }
    Variant ParentOf(const TDBTreePrintedNode &Node) const { return FParents.At(size_t(Node.FReadPosition)); }
    // The top nodes, in reading order (after BuildStructure: the printed ones).
    std::vector<TDBTreePrintedNode> RootList() const;
    // Search of the complete key list (after the reading pass).
    treeprint::TKeyPosition FindKeyPosition(const Variant &Value) const;
    int IndexOfKey(const Variant &Value) const;
    Variant GetLastKey() const;
    int KeyListNode(int Index) const; // reading position of the node at an index of the key list, -1 none
    // The nodes in printed order (after BuildStructure).
    std::vector<TDBTreePrintedNode> PrintedOrder() const;
    // Progress of the passes: (done, total); total is -1 while unknown.
    std::function<void(qint64 Done, qint64 Total)> OnProgress;

private:
    void ReadSource(TField *KeyField, TField *ParentField);
    void WritePass(const TLargeVector<TPrintedSlot> &Slots, TField *KeyField);
    // Whether the record at a reading position still holds the key read there.
    bool SameKey(size_t Position, const Variant &Key) const;
    static QString KeyText(const Variant &Key); // for messages
    [[noreturn]] void SourceChanged(const QString &What) const; // raises EDatabaseError
    // The write pass taking the rows over from the source (TakeSourceRecords);
    // false, having changed nothing, where it does not apply.
    bool TakeSourceRows(const TLargeVector<TPrintedSlot> &Slots,
                        const std::vector<std::pair<TField *, TField *>> &Copies, TField *LevelField,
                        TField *RecNoField, TField *HasChildrenField);
    // What the write pass needs, by reading position; frees everything else
    // but two arrays the write pass reuses (FSpare).
    TLargeVector<TPrintedSlot> TakePrintedSlots();
    void Construct();   // the key list and the first attachments
    void RankKeys();    // the distinct keys, the key and parent ranks
    void ReleaseKeys(); // what only the structure needed
    int DistinctCount() const;
    Variant DistinctKey(int Rank) const;
    int RankOf(const Variant &Value) const; // distinct-key index equal to Value, -1 none
    int IntRankOf(qint64 Value) const;      // the same for an integer, while the keys are integral
    // Search of the key list as it stands with `listed` nodes in it.
    treeprint::TKeyPosition Search(const Variant &Value, int listed) const;
    // The node a parent of the given rank resolves to in the complete list.
    int ParentInList(int Rank) const;
    int GroupNode(int Rank, int Offset) const; // reading position, -1 none
    // A parent lookup among equal keys, made when Listed nodes of the key
    // were in the list: Node hangs under the one at Offset among them.
    struct TEqualKeyLookup
    {
        int Node, Rank, Listed, Offset;
    };
    void SettleEqualKeys(const TLargeVector<int> &Offsets, std::vector<TEqualKeyLookup> &Lookups);
    int CountBelow(int Rank) const; // nodes in the list with a smaller key
    int CountOf(int Rank) const { return FGroups[size_t(Rank)].Count; }
    void CountAdd(int Rank);
    int RankAtIndex(int Index) const; // the distinct key holding key-list index
    int FindTree(int Position);
    void Number(const TLargeVector<int> &Tops);
    bool Numbered() const { return !FSlots.empty() || FNumberedDone; }

    TDBTreePrintDataSet *FPrintDataSet;         // not owned: the target and the holder of the settings
    TDataSet *FSourceDataSet;                   // not owned
    // By reading position, while the structure is built. FKeyRank is made
    // with room for one more, so that the numbering reuses it for its child
    // ranges (fresh pages cost more than the work on them at a million
    // records).
    TLargeVector<int> FKeyRank;    // index into the distinct keys
    TLargeVector<int> FParentRank; // the distinct key equal to the parent value; -1: none
    TLargeVector<int> FParent;     // the node a node hangs under; -1: a top node
    TLargeVector<TPrintedSlot> FSlots; // after the numbering; Number 0: discarded
    bool FNumberedDone = false;        // numbered, every node discarded
    // The parent links and ranks, kept by TakePrintedSlots for the taking
    // over of the source's rows, which needs two arrays of their size.
    TLargeVector<int> FSpare[2];
    TPrintKeyColumn FKeys;                      // by reading position
    TPrintKeyColumn FParents;                   // by reading position
    // The keys read, kept by TakePrintedSlots for the write pass to compare
    // each record with; dropped when the records are taken over unchanged.
    TPrintKeyColumn FReadKeys;
    quint64 FReadStamp = 0; // the source's ContentStamp when the reading pass began
    TLargeVector<int> FRootList;                // reading positions of the top nodes, in reading order
    // Union-find links by reading position, while the parents are settled: a
    // tree's representative is its top node. They start as the parent links
    // (a top node links to itself), so building them reads nothing at random;
    // the finds of the late parents compress them. Apart from the nodes, so
    // that the finds of a large set stay within a small array.
    TLargeVector<int> FTree;
    // The distinct keys, ascending (rank 0 is Null when FNullKeys): as
    // integers in FIntKeys when the keys are integral, else in FDistinctKeys.
    std::vector<Variant> FDistinctKeys;
    TLargeVector<qint64> FIntKeys;                         // the non-null distinct keys when FKeys is integral
    qint64 FDenseMin = 0;                                  // FDenseRank[v - FDenseMin]: rank of integer key v, -1 none;
    TLargeVector<int> FDenseRank;                          // kept when the keys fill their range densely
    bool FNullKeys = false;                                // rank 0 is the Null key
    bool FDuplicates = false;                              // a non-null key held by two or more nodes
    TFenwickTree FFenwick; // counts per distinct key, as running sums (duplicates only)
    // Per distinct key: the nodes listed so far and the first of them in list
    // order (-1 none), side by side, as a lookup needs both.
    struct TKeyGroup
    {
        int Head = -1;
        int Count = 0;
    };
    TLargeVector<TKeyGroup> FGroups;
    TLargeVector<int> FBelow; // once the list is complete: nodes below each rank (m + 1)
    TLargeVector<int> FListOrder; // the key list by index, once a key is held twice; else empty
    int FListed = 0;                                       // nodes in the key list so far
    int FLiveCount = 0;
    int FNumberedCount = 0;
    bool FTookSource = false; // the source gave its records up: the fill closes it
};

} // namespace qmv
