#pragma once
// An allocator for the big arrays of a record store (a column of a million
// values, the order of the records, the search indexes). A lookup in such an
// array lands on a page of its own nearly every time; with 4 KB pages each one
// also misses the processor's address cache, and under a hypervisor that
// miss walks two page tables. Blocks of 2 MB and more are therefore aligned
// to 2 MB and offered to the kernel for huge pages (Linux, where transparent
// huge pages are "madvise" or "always"); smaller ones come from malloc as
// usual. Nothing changes where the kernel declines.
#include <cstddef>
#include <cstdlib>
#include <new>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace qmv {

namespace largepages_p {

inline constexpr std::size_t kHugePage = std::size_t(2) << 20;

inline void *Allocate(std::size_t bytes)
{
    if (bytes >= kHugePage) {
        const std::size_t rounded = (bytes + kHugePage - 1) & ~(kHugePage - 1);
        if (void *p = std::aligned_alloc(kHugePage, rounded)) {
#if defined(MADV_HUGEPAGE)
            ::madvise(p, rounded, MADV_HUGEPAGE); // a refusal leaves ordinary pages
#endif
            return p;
        }
        throw std::bad_alloc();
    }
    if (void *p = std::malloc(bytes ? bytes : 1))
        return p;
    throw std::bad_alloc();
}

} // namespace largepages_p

template <typename T>
struct TLargePageAllocator
{
    using value_type = T;
    TLargePageAllocator() noexcept = default;
    template <typename U>
    TLargePageAllocator(const TLargePageAllocator<U> &) noexcept
    {
    }
    T *allocate(std::size_t n)
    {
        if (n > std::size_t(-1) / sizeof(T))
            throw std::bad_array_new_length();
        return static_cast<T *>(largepages_p::Allocate(n * sizeof(T)));
    }
    void deallocate(T *p, std::size_t) noexcept { std::free(p); }
    template <typename U>
    bool operator==(const TLargePageAllocator<U> &) const noexcept
    {
        return true;
    }
};

template <typename T>
using TLargeVector = std::vector<T, TLargePageAllocator<T>>;

} // namespace qmv
