#pragma once
// What the registry's own files share (tdbtreenodes.cpp, the placement in
// tdbtreeplacement.cpp): its storage, its two hash tables and the memory
// hints of its hot loops. Not for the view or the components.
#include "dbtree/tdbtreenodes.h"
#include "platform/core/openaddressing.h"
#include "platform/core/prefetch.h"
#include "platform/core/recordpool.h"
#include "platform/widgets/ttreeview.h"

#include <cstdint>

namespace qmv {

namespace dbtree_p {

// Kind class of a key for the hash: 1 numbers, 2 strings, -1 anything else
// (dates and bytes are searched, not hashed).
inline int KeyClass(const Variant &v)
{
    if (v.IsNumeric())
        return 1;
    if (v.IsString())
        return 2;
    return -1;
}

struct KeyTraits
{
    static quint32 Tag(const Variant &v) { return quint32(v.Hash(0x9e3779b9u)); }
    static quint32 TagOf(const TDBTreeNode *e) { return Tag(e->KeyFieldValue()); }
    static bool Matches(const TDBTreeNode *e, const Variant &v) { return e->FKeyFieldValue.Equals(v); }
    static bool SameKey(const TDBTreeNode *a, const TDBTreeNode *b)
    {
        qint64 x = 0, y = 0;
        if (a->FKeyFieldValue.Ordinal(x) && b->FKeyFieldValue.Ordinal(y))
            return x == y;
        return VarValuesEqual(a->KeyFieldValue(), b->KeyFieldValue());
    }
    static quint32 NumberOf(const TDBTreeNode *e) { return e->FNumber; }
};

} // namespace dbtree_p

// Entries live in a pool of blocks, so that a million entries cost a million
// constructions and no more, and so that Owns() can tell an entry of this
// registry from any other pointer without dereferencing it.
struct TDBTreeNodes::Blocks : TRecordPool<TDBTreeNode, true>
{};

// Distinct key -> entry, open addressing (openaddressing.h) over cells of
// eight bytes: 32 bits of the key's hash and the entry's number, which names
// its room in the pool (a table of a few hundred blocks the processor keeps
// at hand), so that a probe compares hashes in the table and touches an entry
// only when they agree, at half the room cells with a pointer would take.
struct TDBTreeNodes::KeyHash
{
    using Traits = dbtree_p::KeyTraits;
    explicit KeyHash(const Blocks *Pool) : FPool(Pool) {}

    // Asks the processor for the cell where key's probe starts.
    void Prefetch(const Variant &key) const { QMV_PREFETCH(&FCells[FCells.Home(Traits::Tag(key))]); }
    // The first entry a probe for key would compare (their hashes agree),
    // without touching it: for asking the processor for it ahead of the lookup.
    TDBTreeNode *Candidate(const Variant &key) const
    {
        const quint32 tag = Traits::Tag(key);
        for (size_t i = FCells.Home(tag);; i = FCells.Next(i)) {
            const Cell &c = FCells[i];
            if (c.IsFree())
                return nullptr;
            if (c.tag == tag)
                return EntryOf(c);
        }
    }
    TDBTreeNode *Find(const Variant &key) const
    {
        const quint32 tag = Traits::Tag(key);
        for (size_t i = FCells.Home(tag);; i = FCells.Next(i)) {
            const Cell &c = FCells[i];
            if (c.IsFree())
                return nullptr;
            if (c.tag == tag) {
                TDBTreeNode *e = EntryOf(c);
                if (Traits::Matches(e, key))
                    return e;
            }
        }
    }
    // Inserts e unless an entry with the same key is present; answers whether
    // it did. One probe sequence for both.
    bool InsertUnique(TDBTreeNode *e)
    {
        FCells.MakeRoom();
        const quint32 tag = Traits::TagOf(e);
        size_t i = FCells.Home(tag);
        for (; !FCells[i].IsFree(); i = FCells.Next(i))
            if (FCells[i].tag == tag && Traits::SameKey(EntryOf(FCells[i]), e))
                return false;
        FCells.Fill(i, Cell{tag, Traits::NumberOf(e)});
        return true;
    }
    void Remove(const TDBTreeNode *e)
    {
        const quint32 number = Traits::NumberOf(e);
        size_t i = FCells.Home(Traits::TagOf(e));
        while (!FCells[i].IsFree() && FCells[i].number != number)
            i = FCells.Next(i);
        if (!FCells[i].IsFree())
            FCells.Erase(i);
    }
    // Keeps the room of a small table: a reload of the top level fills it to
    // about the same count again, and a path load just past a doubling
    // would otherwise pay for re-placing every cell each time.
    void Clear() { FCells.Empty(size_t(1) << 16); }
    // Room for n entries without growing.
    void Reserve(size_t n) { FCells.Reserve(n); }

private:
    struct Cell
    {
        quint32 tag;
        quint32 number; // the entry's FNumber; 0: free
        bool IsFree() const { return number == 0; }
        void MakeFree() { number = 0; }
    };
    TDBTreeNode *EntryOf(const Cell &c) const { return FPool->RoomAt(c.number - 1); }
    const Blocks *FPool; // not owned: the registry's
    TOpenTable<Cell> FCells;
};

static_assert(sizeof(TDBTreeNode) == 64, "an entry is one cache line (a million of them are loaded)");

inline void TDBTreeNode::PrefetchState() const
{
    QMV_PREFETCH(this);
}

} // namespace qmv
