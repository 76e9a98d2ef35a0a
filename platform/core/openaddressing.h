#pragma once
// The storage of an open-addressing hash table: linear probing over cells that
// carry their key's 64-bit tag, so that a probe compares tags in the table and
// touches what a cell refers to only when the tags agree. Fibonacci hashing
// (the tag's high bits after one multiplication) picks a tag's home; the table
// is at most half full and doubles; a removal shifts the cells after it back,
// so that no probe meets a hole before its key and no tombstones build up.
//
// TEntryTable below is the common use: a set of pointers to records, keyed by
// a property of the record.
//
// Cell: a trivially copyable struct with a `quint64 tag`, whose value-initialised
// form is free, and members `bool IsFree() const` and `void MakeFree()`. The
// users run their own probe loops (what matches a key is theirs to say) over
// Home, Next and the cells.
#include "platform/core/largepages.h"
#include "platform/core/prefetch.h"

#include <QtGlobal>
#include <bit>

namespace qmv {

template <typename Cell>
class TOpenTable
{
public:
    TOpenTable() { Clear(); }

    size_t Count() const { return FCount; }
    size_t Size() const { return FCells.size(); }
    size_t Home(quint64 tag) const { return size_t((tag * 0x9E3779B97F4A7C15ull) >> FShift); }
    size_t Next(size_t i) const { return (i + 1) & (FCells.size() - 1); }
    Cell &operator[](size_t i) { return FCells[i]; }
    const Cell &operator[](size_t i) const { return FCells[i]; }
    const TLargeVector<Cell> &Cells() const { return FCells; }

    // Room for one more cell, growing first when the table would pass half full.
    void MakeRoom()
    {
        if ((FCount + 1) * 2 > FCells.size())
            Grow();
    }
    // Room for n cells without growing.
    void Reserve(size_t n)
    {
        while ((n + 1) * 2 > FCells.size())
            Grow();
    }
    // Fills cell i, a free one that ends a probe (room made before).
    void Fill(size_t i, const Cell &c)
    {
        FCells[i] = c;
        ++FCount;
    }
    // Puts c in the first free cell of its tag's probe; answers that cell.
    size_t Insert(const Cell &c)
    {
        MakeRoom();
        const size_t i = FreeCellOf(c.tag);
        Fill(i, c);
        return i;
    }
    void Erase(size_t i)
    {
        FCells[i].MakeFree();
        --FCount;
        for (size_t j = i;;) {
            j = Next(j);
            const Cell m = FCells[j];
            if (m.IsFree())
                break;
            const size_t home = Home(m.tag);
            // m may move to i when i lies cyclically in [home, j)
            const bool movable = (i <= j) ? (home <= i || home > j) : (home <= i && home > j);
            if (movable) {
                FCells[i] = m;
                FCells[j].MakeFree();
                i = j;
            }
        }
    }
    void Clear()
    {
        FCells.assign(16, Cell{});
        FShift = 64 - 4;
        FCount = 0;
    }

private:
    size_t FreeCellOf(quint64 tag) const
    {
        size_t i = Home(tag);
        while (!FCells[i].IsFree())
            i = Next(i);
        return i;
    }
    void Grow()
    {
        TLargeVector<Cell> old;
        old.swap(FCells);
        FCells.assign(old.size() * 2, Cell{});
        FShift = 64 - std::countr_zero(FCells.size());
        for (const Cell &c : old)
            if (!c.IsFree())
                FCells[FreeCellOf(c.tag)] = c;
    }

    TLargeVector<Cell> FCells;
    int FShift = 64 - 4;
    size_t FCount = 0;
};

// Open addressing over record pointers, keyed by a property of the record.
// Each cell keeps the key's 64-bit tag beside the record, so that a probe
// compares tags in the table and touches a record only when the tags agree:
// at a million records, a lookup is one cache miss in the table instead of
// one per probed record. 16 bytes per cell, at most half full.
//
// Traits: static quint64 Tag(const K &key) for each key type K looked up,
// TagOf(const Entry *), Matches(const Entry *, const K &) and
// SameKey(const Entry *, const Entry *).
template <typename Entry, typename Traits>
class TEntryTable
{
public:
    // Asks the processor for the cell where key's probe starts.
    template <typename K>
    void Prefetch(const K &key) const
    {
        QMV_PREFETCH(&FCells[FCells.Home(Traits::Tag(key))]);
    }
    // Asks for the cell where the probe for a record with this tag starts
    // (an insert made a few steps later then finds it in the cache).
    void PrefetchTag(quint64 tag) const { QMV_PREFETCH(&FCells[FCells.Home(tag)]); }

    // The first record a probe for key would compare (its tags agree), without
    // touching it: for asking the processor for that record ahead of the lookup.
    template <typename K>
    Entry *Candidate(const K &key) const
    {
        const quint64 tag = Traits::Tag(key);
        for (size_t i = FCells.Home(tag);; i = FCells.Next(i)) {
            const Cell &c = FCells[i];
            if (!c.entry || c.tag == tag)
                return c.entry;
        }
    }

    template <typename K>
    Entry *Find(const K &key) const
    {
        const quint64 tag = Traits::Tag(key);
        for (size_t i = FCells.Home(tag);; i = FCells.Next(i)) {
            const Cell &c = FCells[i];
            if (!c.entry)
                return nullptr;
            if (c.tag == tag && Traits::Matches(c.entry, key))
                return c.entry;
        }
    }

    void Insert(Entry *e) { FCells.Insert(Cell{Traits::TagOf(e), e}); }

    // Inserts e unless a record with the same key is present; answers whether
    // it did. One probe sequence for both.
    bool InsertUnique(Entry *e)
    {
        FCells.MakeRoom();
        const quint64 tag = Traits::TagOf(e);
        size_t i = FCells.Home(tag);
        for (; FCells[i].entry; i = FCells.Next(i))
            if (FCells[i].tag == tag && Traits::SameKey(FCells[i].entry, e))
                return false;
        FCells.Fill(i, Cell{tag, e});
        return true;
    }

    void Remove(Entry *e)
    {
        size_t i = FCells.Home(Traits::TagOf(e));
        while (FCells[i].entry && FCells[i].entry != e)
            i = FCells.Next(i);
        if (FCells[i].entry)
            FCells.Erase(i);
    }

    void Clear() { FCells.Clear(); }
    // Room for n records without growing.
    void Reserve(size_t n) { FCells.Reserve(n); }

private:
    struct Cell
    {
        quint64 tag;
        Entry *entry; // nullptr: free
        bool IsFree() const { return !entry; }
        void MakeFree() { entry = nullptr; }
    };
    TOpenTable<Cell> FCells;
};

} // namespace qmv
