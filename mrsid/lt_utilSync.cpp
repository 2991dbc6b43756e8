// Sleeping, and integer and pointer operations made atomic by one process-wide lock.
#include "mrsid/lt_utilSync.h"

#include <sys/select.h>

namespace DororoDire {

// First of the library's static objects to be built and last to go, so that atomic operations
// in any other static constructor or destructor find it.
__attribute__((init_priority(101))) LTUtilMutex s_ltsAtomicOpsMutex(LTUtilMutex::Normal);

namespace {

// Runs `change` under the process-wide lock. The operations answer 0 whatever the lock says: a
// working lock never fails, and it is missing only outside the life of the library's statics.
template <typename F>
auto underAtomicLock(F&& change)
{
    LT_STATUS const locked = s_ltsAtomicOpsMutex.lock();
    auto result = change();
    if (locked == LT_STS_Success)
        s_ltsAtomicOpsMutex.unlock();
    return result;
}

} // namespace

LT_STATUS LTUtilSync::sleep(unsigned int ms)
{
    timeval timeout;
    timeout.tv_sec = ms / 1000;
    timeout.tv_usec = static_cast<suseconds_t>(ms % 1000) * 1000;
    return select(0, nullptr, nullptr, nullptr, &timeout) == 0 ? LT_STS_Success : LT_STS_Failure;
}

LT_STATUS LTUtilSync::atomicIncrement(int& value)
{
    atomicIncrementAndReturn(value);
    return LT_STS_Success;
}

LT_STATUS LTUtilSync::atomicIncrement(unsigned int& value)
{
    underAtomicLock([&] { return ++value; });
    return LT_STS_Success;
}

LT_STATUS LTUtilSync::atomicDecrement(int& value)
{
    atomicDecrementAndReturn(value);
    return LT_STS_Success;
}

LT_STATUS LTUtilSync::atomicDecrement(unsigned int& value)
{
    atomicDecrementAndReturn(value);
    return LT_STS_Success;
}

int LTUtilSync::atomicIncrementAndReturn(int& value)
{
    // Wraps at the ends of the range rather than overflowing.
    return underAtomicLock([&] { return value = static_cast<int>(static_cast<unsigned int>(value) + 1u); });
}

int LTUtilSync::atomicDecrementAndReturn(int& value)
{
    return underAtomicLock([&] { return value = static_cast<int>(static_cast<unsigned int>(value) - 1u); });
}

unsigned int LTUtilSync::atomicDecrementAndReturn(unsigned int& value)
{
    return underAtomicLock([&] { return --value; });
}

void* LTUtilSync::atomicAssignPtr(void*& target, void* value)
{
    return underAtomicLock([&] {
        void* const previous = target;
        target = value;
        return previous;
    });
}

void* LTUtilSync::atomicCompareAndAssignPtr(void*& target, void* value, void const* expected)
{
    return underAtomicLock([&] {
        void* const previous = target;
        if (previous == expected)
            target = value;
        return previous;
    });
}

} // namespace DororoDire
