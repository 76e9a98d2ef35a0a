#pragma once
// The storage of an open-addressing hash table: linear probing over cells that
// carry a tag of their key (its hash), so that a probe compares tags in the table and
// touches what a cell refers to only when the tags agree. Fibonacci hashing
// (the tag's high bits after one multiplication) picks a tag's home; the table
// is at most half full and doubles; a removal shifts the cells after it back,
// so that no probe meets a hole before its key and no tombstones build up.
//
// Users: the tree registry's key hash (cells of a 32-bit tag and an entry
// number) and the cached dataset's index of located values.
//
// Cell: a trivially copyable struct with an unsigned `tag` (at most 64 bits,
// its bits well mixed: the home is taken from the product), whose value-initialised
// form is free, and members `bool IsFree() const` and `void MakeFree()`. The
// users run their own probe loops (what matches a key is theirs to say) over
// Home, Next and the cells.
#include "platform/core/largepages.h"
#include "platform/core/prefetch.h"

#include <QtGlobal>
#include <algorithm>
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
    // Frees every cell and keeps the room when it is at most MaxKept cells
    // (a table emptied to be filled again to about its size, as a reload
    // does, then grows no more); a larger table goes back to the start.
    void Empty(size_t MaxKept)
    {
        if (FCells.size() > MaxKept) {
            Clear();
            return;
        }
        std::fill(FCells.begin(), FCells.end(), Cell{});
        FCount = 0;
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

} // namespace qmv
