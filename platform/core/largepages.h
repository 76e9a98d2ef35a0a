#pragma once
// An allocator for the big arrays of a record store (a column of a million
// values, the order of the records, the search indexes). A lookup in such an
// array lands on a page of its own nearly every time; with 4 KB pages each one
// also misses the processor's address cache, and under a hypervisor that
// miss walks two page tables. Blocks of 2 MB and more are therefore aligned
// to 2 MB and offered to the kernel for huge pages (Linux, where transparent
// huge pages are "madvise" or "always"); smaller ones come from malloc as
// usual. Nothing changes where the kernel declines.
//
// On Linux the big blocks are mapped from the kernel directly and unmapped
// when freed. Through malloc, a freed block of many megabytes raises glibc's
// mapping threshold to its size, so the next dataset's arrays come from the
// heap and stay with the process after it is closed: a second print of a
// large tree then held the first one's memory too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace qmv {

namespace largepages_p {

inline constexpr std::size_t kHugePage = std::size_t(2) << 20;

inline std::size_t Rounded(std::size_t bytes)
{
    return (bytes + kHugePage - 1) & ~(kHugePage - 1);
}

inline void *Allocate(std::size_t bytes)
{
    if (bytes >= kHugePage) {
        if (bytes > std::size_t(-1) - 2 * kHugePage)
            throw std::bad_alloc();
        const std::size_t rounded = Rounded(bytes);
#if defined(__linux__)
        // One huge page more than asked for, so that an aligned start lies
        // inside; the slack before and after it goes back at once.
        void *mapped = ::mmap(nullptr, rounded + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            throw std::bad_alloc();
        char *const base = static_cast<char *>(mapped);
        char *const start = reinterpret_cast<char *>((reinterpret_cast<std::uintptr_t>(base) + kHugePage - 1)
                                                     & ~std::uintptr_t(kHugePage - 1));
        if (start > base)
            ::munmap(base, std::size_t(start - base));
        if (const std::size_t after = std::size_t((base + rounded + kHugePage) - (start + rounded)))
            ::munmap(start + rounded, after);
#if defined(MADV_HUGEPAGE)
        ::madvise(start, rounded, MADV_HUGEPAGE); // a refusal leaves ordinary pages
#endif
        return start;
#else
        if (void *p = std::aligned_alloc(kHugePage, rounded))
            return p;
        throw std::bad_alloc();
#endif
    }
    if (void *p = std::malloc(bytes ? bytes : 1))
        return p;
    throw std::bad_alloc();
}

// Frees what Allocate gave for the same number of bytes.
inline void Free(void *p, std::size_t bytes) noexcept
{
    if (!p)
        return;
#if defined(__linux__)
    if (bytes >= kHugePage) {
        ::munmap(p, Rounded(bytes));
        return;
    }
#endif
    (void)bytes;
    std::free(p);
}

} // namespace largepages_p

template <typename T>
struct TLargePageAllocator
{
    using value_type = T;
    TLargePageAllocator() noexcept = default;
    template <typename U>
    TLargePageAllocator(const TLargePageAllocator<U> &) noexcept
    {}
    T *allocate(std::size_t n)
    {
        if (n > std::size_t(-1) / sizeof(T))
            throw std::bad_array_new_length();
        return static_cast<T *>(largepages_p::Allocate(n * sizeof(T)));
    }
    void deallocate(T *p, std::size_t n) noexcept { largepages_p::Free(p, n * sizeof(T)); }
    template <typename U>
    bool operator==(const TLargePageAllocator<U> &) const noexcept
    {
        return true;
    }
};

template <typename T>
using TLargeVector = std::vector<T, TLargePageAllocator<T>>;

} // namespace qmv
