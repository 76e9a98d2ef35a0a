#pragma once
// QMV_PREFETCH(address): asks the processor for the cache line that holds
// address, so that a read made a few steps later finds it there. A walk over a
// million records in an order far from the one they were made in waits for
// memory at nearly every step; asking ahead lets those waits overlap. Only a
// hint: nothing is read, a bad or null address is harmless, and compilers
// without the builtin get nothing. For implementation files only: a public
// header does not carry it.
#if defined(__GNUC__) || defined(__clang__)
#define QMV_PREFETCH(address) __builtin_prefetch(address)
#else
#define QMV_PREFETCH(address) ((void)(address))
#endif
