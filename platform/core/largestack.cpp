/*
 * Runs a function on a separate, very large stack so that deep recursion does not exhaust the
 * thread's own. On Linux each thread reserves one such stack at first use and keeps it until it
 * ends; RunOnLargeStack switches to it, entry calls the function, and control returns through
 * uc_link. Elsewhere the function is simply called in place.
 */
#include "platform/core/largestack.h"

#include <cstddef>
#include <cstdint>
#include <exception>

#if defined(__linux__)
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>
#define QMV_HAVE_LARGE_STACK 1
#endif

#if defined(__SANITIZE_ADDRESS__)
#define QMV_ASAN_FIBERS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QMV_ASAN_FIBERS 1
#endif
#endif
#ifdef QMV_ASAN_FIBERS
#include <sanitizer/common_interface_defs.h>
#endif

namespace qmv {

#ifdef QMV_HAVE_LARGE_STACK
namespace {

// 1 GiB of address space; physical pages are taken only as the stack touches them.
constexpr size_t kStackBytes = size_t(1) << 30;

struct TLargeStack
{
    void *Base = nullptr; // lowest address; its first page is a guard
    size_t Guard = 0;
    bool InUse = false;
    // Set once a reservation fails, so that this thread does not try again.
    bool Failed = false;
    ~TLargeStack()
    {
        if (Base)
            munmap(Base, kStackBytes);
    }
};

thread_local TLargeStack tStack;

// Lives on the caller's stack, which stays suspended but intact during the switch.
struct TCall
{
    const std::function<void()> *Fn = nullptr;
    std::exception_ptr Error;
    ucontext_t Caller;
#ifdef QMV_ASAN_FIBERS
    void *FakeStack = nullptr;
    const void *CallerBottom = nullptr;
    size_t CallerSize = 0;
#endif
};

// makecontext passes int arguments, so the pointer comes in two halves: 0x7f1234567890 arrives as
// Low 0x34567890 and High 0x7f12.
void entry(unsigned Low, unsigned High)
{
    auto *call = reinterpret_cast<TCall *>((uintptr_t(High) << 32) | uintptr_t(Low));
#ifdef QMV_ASAN_FIBERS
    __sanitizer_finish_switch_fiber(nullptr, &call->CallerBottom, &call->CallerSize);
#endif
    // An exception cannot unwind from this stack into the caller's, so it is stored and rethrown
    // after the switch back.
    try {
        (*call->Fn)();
    } catch (...) {
        call->Error = std::current_exception();
    }
#ifdef QMV_ASAN_FIBERS
    // This stack is left for good until the next call starts it afresh.
    __sanitizer_start_switch_fiber(nullptr, call->CallerBottom, call->CallerSize);
#endif
    // Returning resumes the caller through uc_link.
}

bool reserve()
{
    if (tStack.Base)
        return true;
    if (tStack.Failed)
        return false;
    void *p = mmap(nullptr, kStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK,
                   -1, 0);
    if (p == MAP_FAILED) {
        tStack.Failed = true;
        return false;
    }
    // A page that faults below the stack instead of running into whatever
    // mapping lies there.
    const long page = sysconf(_SC_PAGESIZE);
    tStack.Guard = page > 0 ? size_t(page) : 4096;
    mprotect(p, tStack.Guard, PROT_NONE);
    tStack.Base = p;
    return true;
}

} // namespace

bool OnLargeStack()
{
    return tStack.InUse;
}

void RunOnLargeStack(const std::function<void()> &Fn)
{
    // A nested call is already on the large stack and runs there directly; restarting the context
    // would overwrite the frames in use.
    if (tStack.InUse || !reserve()) {
        Fn();
        return;
    }
    TCall call;
    call.Fn = &Fn;
    ucontext_t ctx;
    if (getcontext(&ctx) != 0) {
        Fn();
        return;
    }
    // The usable range starts above the guard page, as the stack grows down towards it.
    ctx.uc_stack.ss_sp = static_cast<char *>(tStack.Base) + tStack.Guard;
    ctx.uc_stack.ss_size = kStackBytes - tStack.Guard;
    ctx.uc_link = &call.Caller;
    const auto raw = uintptr_t(&call);
    makecontext(&ctx, reinterpret_cast<void (*)()>(&entry), 2, unsigned(raw & 0xffffffffu), unsigned(raw >> 32));
    // The destructor clears the flag also when the stored exception is rethrown below.
    struct InUse
    {
        InUse() { tStack.InUse = true; }
        ~InUse() { tStack.InUse = false; }
    } inUse;
#ifdef QMV_ASAN_FIBERS
    __sanitizer_start_switch_fiber(&call.FakeStack, ctx.uc_stack.ss_sp, ctx.uc_stack.ss_size);
#endif
    swapcontext(&call.Caller, &ctx);
#ifdef QMV_ASAN_FIBERS
    __sanitizer_finish_switch_fiber(call.FakeStack, nullptr, nullptr);
#endif
    if (call.Error)
        std::rethrow_exception(call.Error);
}

#else

bool OnLargeStack()
{
    return false;
}

void RunOnLargeStack(const std::function<void()> &Fn)
{
    Fn();
}

#endif

} // namespace qmv
