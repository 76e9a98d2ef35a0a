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
    static quint64 Tag(const Variant &v) { return quint64(v.Hash(0x9e3779b9u)); }
    static quint64 TagOf(const TDBTreeNode *e) { return Tag(e->KeyFieldValue()); }
    static bool Matches(const TDBTreeNode *e, const Variant &v) { return e->FKeyFieldValue.Equals(v); }
    static bool SameKey(const TDBTreeNode *a, const TDBTreeNode *b)
    {
        qint64 x = 0, y = 0;
        if (a->FKeyFieldValue.Ordinal(x) && b->FKeyFieldValue.Ordinal(y))
            return x == y;
        return VarValuesEqual(a->KeyFieldValue(), b->KeyFieldValue());
    }
};

} // namespace dbtree_p

// Entries live in a pool of blocks, so that a million entries cost a million
// constructions and no more, and so that Owns() can tell an entry of this
// registry from any other pointer without dereferencing it.
struct TDBTreeNodes::Blocks : TRecordPool<TDBTreeNode, true>
{};
struct TDBTreeNodes::KeyHash : TEntryTable<TDBTreeNode, dbtree_p::KeyTraits>
{};

// The owner, key and item on one line, the placement's scratch on the next.
inline void TDBTreeNode::PrefetchState() const
{
    QMV_PREFETCH(&FOwner);
    QMV_PREFETCH(&FFirstDeferredChild);
}

} // namespace qmv
