#pragma once
// TDBTreeNodes: the key-ordered registry of the records a TDBTreeView has
// loaded, one TDBTreeNode entry per record, tying the record's key and parent
// value to the tree item that shows it.
//
// Order and positions. Entries stand in ascending key order (VarValuesGreater);
// an entry created for a key that is already present stands before the older
// one. Index() is an entry's position and GetDBNodeFromIndex its inverse.
// FindNearest is the binary search that defines where a key belongs.
//
// How the registry stays fast at a million entries (keys arrive in random
// order when the dataset is read in parent order):
//
//   FList      placed entries, in key order; FIndex == position once settled
//   FPending   entries created since the last settle, in arrival order
//   FDead      slots of FList whose entry was removed (nullptr), count only
//   key hash   distinct key -> entry, for equality lookups in O(1)
//   numbers    entry number -> entry (the number of its room in the pool);
//              an item's node carries its entry's number, the way back from
//              an item in O(1)
//
//   state      meaning of FIndex                 settled by
//   settled    position in FList                 -
//   pending    -2 - its slot in FPending         Settle(): sort FPending, merge
//   stale      a position before removals        Settle(): compact, renumber
//   (-1: in neither list, while it is being re-keyed or removed)
//
// Every operation that needs positions (Index, GetDBNodeFromIndex,
// FindNearest, GetMaxKeyFieldValue, the sweep, list-order walks) settles
// first: one sort of the new entries and one linear merge, so a load of n
// records in any key order costs O(n log n) in all. Equality lookups use the
// key hash only while it gives the same answer as the binary search: all keys
// of one comparable kind (numbers, or strings) and no equal keys present.
// Otherwise the registry keeps FList sorted eagerly and searches it.
//
// Ownership: the registry owns its entries (allocated in blocks it owns); the
// view owns the tree items. An entry's item is not owned.
#include "dbtree/dbtreetypes.h"
#include "platform/core/events.h"
#include "platform/core/largepages.h"
#include "platform/core/textarena.h"
#include "platform/db/tdataset.h"
#include "platform/db/variant.h"

#include <QHash>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace qmv {

class TDBTreeView;
class TDBTreeNodes;
class TTreeNode;

namespace dbtree_p {
struct KeyTraits;
}

// A Variant in eight bytes: the key and the parent value every entry keeps.
// Null is zero; a value of an integer-backed kind (the integers, boolean,
// currency, date, time, date-time) whose raw payload fits 59 bits stands in
// place with its kind; any other value (strings, doubles, BCD, bytes,
// integers near the 64-bit limits) in a Variant of its own on the heap.
//
//   raw payload, signed (bits 63..5) | kind (bits 4..1) | 1     in place
//   address of the heap Variant (8-aligned, bit 0 clear)        otherwise
//   0                                                           Null
//
// Get gives back the value as it was set, kind included.
class TPackedValue
{
public:
    TPackedValue() noexcept = default;
    TPackedValue(const TPackedValue &) = delete;
    TPackedValue &operator=(const TPackedValue &) = delete;
    ~TPackedValue() { Free(); }

    Variant Get() const
    {
        if (FBits & 1)
            return Variant::FromRawInt(TVarType((FBits >> 1) & 15), qint64(FBits) >> 5);
        return FBits ? *Heap() : Variant();
    }
    // Unchanged when it raises (std::bad_alloc only).
    void Set(const Variant &Value);
    bool IsNull() const noexcept { return FBits == 0; }
    bool IsInPlace() const noexcept { return FBits & 1; }
    // VarValuesEqual(Get(), Value), without making a Variant where both are
    // integers (the comparison a load makes for every record).
    bool Equals(const Variant &Value) const
    {
        qint64 raw = 0;
        if (Ordinal(raw) && IsOrdinalKind(Value.Type()))
            return raw == Value.RawInt();
        if (FBits == 0)
            return Value.IsNull();
        return VarValuesEqual(Get(), Value);
    }
    // True, with the raw payload, for an integer or a boolean in place: what
    // VarCompare compares for those kinds.
    bool Ordinal(qint64 &Raw) const noexcept
    {
        if (!(FBits & 1) || !IsOrdinalKind(TVarType((FBits >> 1) & 15)))
            return false;
        Raw = qint64(FBits) >> 5;
        return true;
    }

private:
    static constexpr bool IsOrdinalKind(TVarType t) noexcept
    {
        return (t >= varSmallint && t <= varInt64) || t == varBoolean;
    }
    const Variant *Heap() const noexcept { return reinterpret_cast<const Variant *>(quintptr(FBits)); }
    void Free() noexcept
    {
        if (FBits && !(FBits & 1))
            delete Heap();
        FBits = 0;
    }
    quint64 FBits = 0;
};

// An entry is one cache line: a lookup that finds it, and the placement
// that reads it, wait for memory once.
class alignas(64) TDBTreeNode : public TObject
{
public:
    // Creates the entry and inserts it into AOwner at the position of its key.
    static TDBTreeNode *Create(TDBTreeNodes *AOwner, const Variant &AKeyValue);

    TDBTreeNodes *Owner() const { return FOwner; }
    // A copy of the key (the entry keeps it packed, see TPackedValue).
    Variant KeyFieldValue() const { return FKeyFieldValue.Get(); }
    // Re-keys the entry; it moves to where the new key belongs.
    void SetKeyFieldValue(const Variant &Value);
    TTreeNode *TreeNode() const { return FTreeNode; } // not owned
    void SetTreeNode(TTreeNode *Value);
    bool ChildLoaded() const { return FChildLoaded; }
    // true loads the children (LoadChildren(false)), false unloads them.
    void SetChildLoaded(bool Value);
    // Reads the run of records whose parent value is this key (the dataset must
    // be ordered by the parent field). Recurse loads the whole subtree,
    // iteratively and without re-entering an entry being loaded.
    void LoadChildren(bool Recurse);
    // Removes everything below the item from the tree and the registry; deletes
    // no record; keeps the expand button.
    void DestroyChildren();
    bool IsCustomDraw() const { return FIsCustomDraw; }
    void SetIsCustomDraw(bool Value);
    int Index() const; // position in the registry
    bool Refreshed() const { return FRefreshed; }
    bool RecordDeleted() const { return FRecordDeleted; }
    void SetRecordDeleted(bool Value) { FRecordDeleted = Value; }
    // The list field's text at the last refresh. Where the item shows that
    // text and nothing else, the entry keeps no copy of it and reads the
    // item's (the registry takes a copy before the item's text changes or
    // the item goes). A text of its own (one that differs from the item's,
    // or an entry without an item) stands in a table of the registry's, by
    // entry number, so that the usual entry pays nothing for it.
    QString ListText() const;
    void SetListText(const QString &Value);

    // The record's parent value as last read; Null until set.
    Variant ParentValue() const { return FParentValue.Get(); }
    void SetParentValue(const Variant &Value);

    // Drawing attributes, applied while IsCustomDraw is set. An entry starts
    // with clWindow and the view's font as it was when the entry was made.
    TColor BkColor() const { return FLook->BkColor; }
    void SetBkColor(TColor Value);
    TColor FontColor() const { return FLook->FontColor; }
    void SetFontColor(TColor Value);
    TFontStyles FontStyle() const { return FLook->FontStyle; }
    void SetFontStyle(TFontStyles Value);
    QString FontName() const { return FLook->FontName; }
    void SetFontName(const QString &Value);

    // The drawing attributes together. Entries that keep the attributes
    // they started with share one look (the registry's), an entry whose
    // attributes were set has its own: a look costs an entry 8 bytes.
    struct TLook
    {
        TColor BkColor = clWindow;
        TColor FontColor = clWindowText;
        TFontStyles FontStyle;
        QString FontName;
    };

private:
    friend class TDBTreeNodes;
    friend struct dbtree_p::KeyTraits;
    TDBTreeNode() = default;
    ~TDBTreeNode() override;
    TLook &OwnLook(); // the entry's own look, copied from the shared one first

    // Asks the processor for the members a lookup and a placement read (the
    // entry's one line).
    void PrefetchState() const;

    TDBTreeNodes *FOwner = nullptr; // not owned; nullptr while the slot is free
    TPackedValue FKeyFieldValue;
    TPackedValue FParentValue;
    TTreeNode *FTreeNode = nullptr; // not owned
    const TLook *FLook = nullptr;   // the registry's shared look, or the entry's own (FOwnLook)
    mutable int FIndex = -1;        // see the state table above
    // Scratch of EndDeferredPlacement, -1 outside it: this entry's first
    // deferred record (below the number of records deferred), or for an
    // entry not deferred the id of the list of its deferred children (from
    // that number up).
    int FDeferredId = -1;
    quint32 FNumber = 0; // see TDBTreeNodes::FBlocks
    // Marks, one bit each (room for more in the same bytes).
    bool FChildLoaded : 1 = false;
    bool FRefreshed : 1 = false;
    bool FRecordDeleted : 1 = false;
    bool FIsCustomDraw : 1 = false;
    bool FLoading : 1 = false;         // LoadChildren(true) is inside this entry's subtree
    bool FDoomed : 1 = false;          // chosen for removal by the running sweep
    bool FStray : 1 = false;           // listed in the owner's FStrays
    bool FListTextIsItems : 1 = false; // ListText is the item's text; no text of its own
    bool FOwnListText : 1 = false;     // the entry's own text stands in the owner's FListTexts
    bool FOwnLook : 1 = false;         // FLook is the entry's own, freed with it
};

class TDBTreeNodes : public TObject
{
public:
    explicit TDBTreeNodes(TDBTreeView *ATreeView);
    ~TDBTreeNodes() override;
    TDBTreeNodes(const TDBTreeNodes &) = delete;
    TDBTreeNodes &operator=(const TDBTreeNodes &) = delete;

    TDBTreeView *TreeView() const { return FDBTreeView; }
    int Count() const { return FCount; }
    TDBTreeNode *GetDBNodeFromIndex(int Index) const;
    // Binary search: true and the key's position when found; else false and the
    // position where it belongs (-1 below the first key, Count above the last).
    bool FindNearest(const Variant &Value, int &Index) const;
    TDBTreeNode *GetDBTreeNode(const Variant &Value) const;
    TTreeNode *GetTreeNode(const Variant &Value) const;
    // The entry of an item. With trUseNodeData the item's Data is taken, but
    // only when it is an entry of this registry.
    TDBTreeNode *GetDBTreeNodeByTreeNode(TTreeNode *Node) const;
    int IndexOf(TTreeNode *Node) const;
    Variant GetKeyFieldValue(TTreeNode *Node) const;
    Variant GetParentValue(TTreeNode *Node) const;
    Variant GetMaxKeyFieldValue() const;
    // True when Entry is a live entry of this registry (no dereference).
    bool Owns(const void *Entry) const;

    void RefreshRecord();
    void BeginRefreshRecord();
    void EndRefreshRecord();
    void RefreshParents();
    void NodeChangeParent(TTreeNode *Node, const Variant &NewParent);
    void Delete(TDBTreeNode *Node);
    void Clear();

    int CustomDrawCount() const { return FCustomDrawCount; }
    // Internal consistency of the registry and of its tie to the view's items:
    // empty when sound, else a description of the first fault found.
    QString CheckInvariants() const;

    // The view tells the registry that an item is going away, so that no entry
    // keeps a reference to a destroyed item.
    void ItemDestroyed(TTreeNode *Node);
    // The view tells the registry that an item's text is about to change: an
    // entry that reads its ListText from the item takes a copy first.
    void ItemTextChanging(TTreeNode *Node);

    // Placement bracket of a read of the whole dataset. Inside it, a new
    // record whose parent has no item yet gets its entry at once and its item
    // only at EndDeferredPlacement, directly under its parent, so that no item
    // stands at the top level only to be moved later (a move out of a long top
    // level costs in proportion to its length). The tree that results is the
    // one the read-then-hang order gives: under each parent, the children read
    // after it in read order, then those read before it in key order; records
    // whose parent is missing stay at the top level in read order; a cycle in
    // the parent links is broken at the member read first.
    // Expected: the number of records the read will meet, when known (room
    // is made for them up front).
    void BeginDeferredPlacement(qint64 Expected = 0);
    void EndDeferredPlacement();
    // After an error: forget what was deferred (those entries stay without an
    // item until the next reload gives them one).
    void AbandonDeferredPlacement();

private:
    friend class TDBTreeNode;
    friend class TDBTreeView; // removes entries of deleted and discarded items without reading records
    struct Blocks;
    struct KeyHash;

    TDBTreeNode *Allocate();
    void Release(TDBTreeNode *Entry);
    void Insert(TDBTreeNode *Entry);
    void InsertSorted(TDBTreeNode *Entry);
    void Unlink(TDBTreeNode *Entry);
    void Settle() const;
    static int PendingIndex(size_t Slot) { return -2 - int(Slot); } // FIndex of a pending entry
    bool HashAnswers(const Variant &Value) const;
    void DisableHash();
    bool FindNearestSettled(const Variant &Value, int &Index) const;
    void SetItemOf(TDBTreeNode *Entry, TTreeNode *Old, TTreeNode *New);
    // Entry's ListText: the item's text when they agree and the entry is the
    // one that holds the item (no copy), else its own.
    void ShareListText(TDBTreeNode *Entry, const QString &Text);
    // The caller knows that Entry's item shows the list text just read (a
    // copy given its text): the entry reads it there, with no comparison.
    // False (nothing changed) when the item is not the entry's: the text is
    // then the caller's to set.
    bool ShareItemText(TDBTreeNode *Entry);
    void KeepListText(TDBTreeNode *Entry);
    // Asks the processor for the cell of the key hash where a probe for Key
    // (an entry about to be made with it) starts.
    void PrefetchKey(const Variant &Key) const;
    // Texts of the entries that keep one of their own (FOwnListText), by
    // entry number; never an empty text.
    QHash<quint32, QString> FListTexts;
    void RemoveEntries(const std::vector<TDBTreeNode *> &Entries);
    void MoveAside(TTreeNode *Item);
    // Strays: in smart loading, top-level items whose parent value names a
    // record that had no item when they were placed (neither Null, nor the
    // root value, nor their own key). A children load brings parents in; it
    // then hangs the strays whose parent it brought (HangStrays), so that the
    // tree is the one a new view holding the same records shows. Kept off a
    // scan of the whole top level, which an expansion must not pay for.
    void NoteIfWaiting(TDBTreeNode *Entry);
    void HangStrays();
    // Moves Child's item under Parent's item unless it stands there already
    // or Parent lies in Child's subtree.
    void HangUnder(TDBTreeNode *Child, TDBTreeNode *Parent);

    TDBTreeView *FDBTreeView; // not owned; the owner
    mutable std::vector<TDBTreeNode *> FList;
    // From the large-page allocator: the room a whole read reserves is
    // mapped apart from the heap, and goes back once the read has settled.
    mutable TLargeVector<TDBTreeNode *> FPending;
    mutable int FDead = 0;
    int FCount = 0;
    bool FChangingParent = false;
    int FCustomDrawCount = 0;
    bool FSweeping = false;
    std::vector<TDBTreeNode *> FGraveyard; // removed during a sweep, freed at its end
    std::vector<TDBTreeNode *> FStrays;    // see NoteIfWaiting; entries not owned
    std::unique_ptr<Blocks> FBlocks;
    std::unique_ptr<KeyHash> FKeys;
    // Entry numbers: an entry's number is its room's in FBlocks plus one (0
    // is no entry), and an item's node carries the number of the entry that
    // holds it (TCustomTreeView::NodeTag), the way back from an item in O(1)
    // without a table of its own.
    // The entry that holds Node as its item (the first that took it), or none.
    TDBTreeNode *EntryOfItem(const TTreeNode *Node) const;
    // The shared looks: the current one (the view's font when the last entry
    // was made) last; earlier ones stay while entries may name them.
    std::vector<std::unique_ptr<TDBTreeNode::TLook>> FLooks;
    const TDBTreeNode::TLook *SharedLook();
    struct TDeferred
    {
        TDBTreeNode *entry;
        TBookmark bookmark;    // the record, to make it current again
        qint64 seq;            // read position in the pass
        TTextArena::Span text; // display text, read in the pass (in FDeferredTexts)
        int imageIndex;        // -2: no image-index field bound
        int stateIndex;        // -2: no state-index field bound
        bool listIsText;       // the entry's ListText is the display text
    };
    // The display texts of the pass, compact and freed as a whole when it ends.
    TTextArena FDeferredTexts;
    bool FDeferring = false;
    bool FReloading = false;        // the read began with entries in the registry
    std::optional<qint64> FLastKey; // integer key of the record read before, in the pass
    qint64 FReadSeq = 0;
    std::vector<TDeferred> FDeferred;
    std::vector<std::pair<qint64, TTreeNode *>> FTopCreated; // top-level items made in the pass, read order
    // A step of the placement when something besides the registry reacts to
    // a new item (an OnAddNewItem handler, smart loading): D's record is
    // made current and refreshed, as the read would have done.
    void PlaceDeferred(TDataSet *DataSet, const TDeferred &D);
    // Moves the items placed at the top level for want of a parent (LeftTops,
    // read order) to where the read met them among the top-level items the
    // pass made (Tops, read order).
    void HangLeftTops(const std::vector<std::pair<qint64, TTreeNode *>> &LeftTops,
                      const std::vector<std::pair<qint64, TTreeNode *>> &Tops);
    // The entries that have an item, in key order.
    static std::vector<TDBTreeNode *> WithItemsInKeyOrder(const std::vector<TDBTreeNode *> &Entries);
    void AdjustBufferCount();
    // Hash mode: the kind class of the keys (0 none yet, 1 numbers, 2 strings);
    // -1 when the hash is off (mixed kinds, other kinds, or equal keys present).
    int FKeyClass = 0;
};

} // namespace qmv
