// The heap allocations of the whole process, counted through the sanitizers' allocator hooks: a
// measure of work that does not move with the machine's load. Without a sanitizer nothing is
// counted and counting() is false.
#ifndef VELL_TESTS_SUPPORT_ALLOCATIONCOUNT_H
#define VELL_TESTS_SUPPORT_ALLOCATIONCOUNT_H

#include <atomic>
#include <cstddef>

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, std::size_t),
                                                         void (*onFree)(const volatile void*))
    __attribute__((weak));

namespace VellTest {

struct Allocations {
    unsigned long long calls = 0;
    unsigned long long bytes = 0;
};

namespace AllocationCountDetail {

inline std::atomic<unsigned long long> calls{0};
inline std::atomic<unsigned long long> bytes{0};

inline void onMalloc(const volatile void*, std::size_t size)
{
    calls.fetch_add(1, std::memory_order_relaxed);
    bytes.fetch_add(size, std::memory_order_relaxed);
}

inline void onFree(const volatile void*) {}

} // namespace AllocationCountDetail

// Whether allocations are counted; the first call installs the hooks.
inline bool countingAllocations()
{
    static bool const installed = __sanitizer_install_malloc_and_free_hooks != nullptr &&
                                  __sanitizer_install_malloc_and_free_hooks(&AllocationCountDetail::onMalloc,
                                                                            &AllocationCountDetail::onFree) != 0;
    return installed;
}

// The allocations made so far, by every thread.
inline Allocations allocationsSoFar()
{
    return {AllocationCountDetail::calls.load(std::memory_order_relaxed),
            AllocationCountDetail::bytes.load(std::memory_order_relaxed)};
}

} // namespace VellTest

#endif
