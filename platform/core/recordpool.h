#pragma once
// Storage for many records of one type: blocks of raw room that grow from
// FirstBlock records to MaxBlock (a small store stays small, a large one
// makes few allocations), and a free list through the first word of each
// returned record, so that a million records cost a million constructions
// and no more. The pool only holds room: its user constructs a record in what
// Take answers and destroys it before Give.
//
// With TrackTaken, the pool also keeps one bit per record (taken or free) and
// its blocks in address order, so that IsTaken tells a live record of this
// pool from any other pointer without dereferencing it; and every room has a
// number (IdOf: the block's in the order the blocks were made, times
// MaxBlock, plus the room's place in its block) that names it until Release,
// so that a user can refer to a record by 32 bits and find it (TakenAt)
// without a table of its own.
//
// Users: the item store of the tree view (its items) and the registry of the
// data-aware tree (its entries, which items point back to through Data).
//
// Under the address sanitizer, room not handed out is poisoned, so a record
// used after Give is reported as a heap block used after free would be.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define QMV_POOL_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define QMV_POOL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define QMV_POOL_POISON(p, n) ((void)(p), (void)(n))
#define QMV_POOL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace qmv {

template <typename T, bool TrackTaken = false>
class TRecordPool
{
public:
    static constexpr size_t FirstBlock = 32, MaxBlock = 4096;

    TRecordPool() = default;
    TRecordPool(const TRecordPool &) = delete;
    TRecordPool &operator=(const TRecordPool &) = delete;
    ~TRecordPool() { Release(); }

    // Room for one record.
    void *Take()
    {
        void *place = FFree;
        if (place) {
            QMV_POOL_UNPOISON(place, sizeof(T));
            std::memcpy(&FFree, place, sizeof(void *));
        } else {
            if (FUsed == FLastSize)
                AddBlock();
            place = FLastBlock + FUsed++;
            QMV_POOL_UNPOISON(place, sizeof(T));
        }
        if constexpr (TrackTaken)
            Mark(place, true);
        return place;
    }
    // The room of a record already destroyed, for the next Take.
    void Give(T *Record) noexcept
    {
        void *place = Record;
        if constexpr (TrackTaken)
            Mark(place, false);
        std::memcpy(place, &FFree, sizeof(void *));
        FFree = place;
        QMV_POOL_POISON(place, sizeof(T));
    }
    // True when P is a record of this pool now taken (no dereference).
    bool IsTaken(const void *P) const requires TrackTaken
    {
        const Block *b = BlockOf(P);
        return b && b->taken[size_t(static_cast<const T *>(P) - b->cells)];
    }
    // The number of the room P, a record of this pool.
    size_t IdOf(const void *P) const requires TrackTaken
    {
        const Block *b = BlockOf(P);
        return b->order * MaxBlock + size_t(static_cast<const T *>(P) - b->cells);
    }
    // The room Id names (an Id IdOf gave), taken or not: no check.
    T *RoomAt(size_t Id) const requires TrackTaken { return FBlocks[FInOrder[Id / MaxBlock]].cells + Id % MaxBlock; }
    // The taken record of room Id; null when Id names no room or a free one.
    T *TakenAt(size_t Id) const requires TrackTaken
    {
        const size_t k = Id / MaxBlock, at = Id % MaxBlock;
        if (k >= FInOrder.size())
            return nullptr;
        const Block &b = FBlocks[FInOrder[k]];
        return at < b.size && b.taken[at] ? b.cells + at : nullptr;
    }
    // Frees every block; no record may still be alive.
    void Release() noexcept
    {
        for (Block &b : FBlocks) {
            QMV_POOL_UNPOISON(b.cells, sizeof(T) * b.size);
            ::operator delete(static_cast<void *>(b.cells), std::align_val_t(alignof(T)));
        }
        FBlocks.clear();
        FBlocks.shrink_to_fit();
        FInOrder.clear();
        FInOrder.shrink_to_fit();
        FLastBlock = nullptr;
        FUsed = FLastSize = 0;
        FHint = 0;
        FFree = nullptr;
    }

private:
    static_assert(sizeof(T) >= sizeof(void *), "a free record holds the link to the next");
    struct Block
    {
        T *cells; // raw room of size records
        size_t size;
        size_t order;            // made as the pool's order-th block
        std::vector<bool> taken; // with TrackTaken only
    };

    void AddBlock()
    {
        const size_t size = FBlocks.empty() ? FirstBlock : std::min(FLastSize * 2, MaxBlock);
        // Every table grows first, so that a failure leaves the pool as it was.
        FBlocks.reserve(FBlocks.size() + 1);
        if constexpr (TrackTaken)
            FInOrder.reserve(FInOrder.size() + 1);
        Block b{nullptr, size, FInOrder.size(), {}};
        if constexpr (TrackTaken)
            b.taken.assign(size, false);
        T *cells = static_cast<T *>(::operator new(sizeof(T) * size, std::align_val_t(alignof(T))));
        QMV_POOL_POISON(cells, sizeof(T) * size);
        b.cells = cells;
        // Address order, for BlockOf; a new block is mostly the highest.
        auto at = std::upper_bound(FBlocks.begin(), FBlocks.end(), cells,
                                   [](const T *p, const Block &x) { return std::less<>()(p, x.cells); });
        const size_t where = size_t(at - FBlocks.begin());
        FBlocks.insert(at, std::move(b)); // room reserved: no raise
        if constexpr (TrackTaken) {
            for (size_t &k : FInOrder)
                if (k >= where)
                    ++k;
            FInOrder.push_back(where);
        }
        FLastBlock = cells;
        FLastSize = size;
        FUsed = 0;
    }

    const Block *BlockOf(const void *P) const
    {
        // Records made one after the other come from the same block: it is
        // tried before the search.
        if (FHint < FBlocks.size() && Holds(FBlocks[FHint], P))
            return &FBlocks[FHint];
        auto at = std::upper_bound(FBlocks.begin(), FBlocks.end(), P, [](const void *q, const Block &x) {
            return std::less<>()(q, static_cast<const void *>(x.cells));
        });
        if (at == FBlocks.begin())
            return nullptr;
        --at;
        if (!Holds(*at, P))
            return nullptr;
        FHint = size_t(at - FBlocks.begin());
        return &*at;
    }

    static bool Holds(const Block &b, const void *P)
    {
        const char *base = reinterpret_cast<const char *>(b.cells);
        const char *c = static_cast<const char *>(P);
        return std::greater_equal<>()(c, base) && std::less<>()(c, base + sizeof(T) * b.size)
               && size_t(c - base) % sizeof(T) == 0;
    }

    void Mark(const void *P, bool Taken)
    {
        Block *b = const_cast<Block *>(BlockOf(P));
        b->taken[size_t(static_cast<const T *>(P) - b->cells)] = Taken;
    }

    std::vector<Block> FBlocks;   // in address order
    std::vector<size_t> FInOrder; // with TrackTaken: FBlocks index of the k-th block made
    T *FLastBlock = nullptr;      // the block Take fills
    size_t FUsed = 0;             // records handed out of it
    size_t FLastSize = 0;         // its size
    mutable size_t FHint = 0;     // the block BlockOf found last (a hint only)
    void *FFree = nullptr;        // given-back records, linked through their first word
};

} // namespace qmv
