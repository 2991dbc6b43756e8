// Sleeping, and integer and pointer operations made atomic by one process-wide lock.
#ifndef DORORODIRE_LT_UTILSYNC_H
#define DORORODIRE_LT_UTILSYNC_H

#include "mrsid/lt_status.h"
#include "mrsid/lt_utilMutex.h"

namespace DororoDire {

// The one lock behind every atomic operation, and so behind every smart-pointer count. It is
// built before any other static object of the library and destroyed after all of them, and it is
// held only for one read-modify-write, never while another lock is taken.
extern LTUtilMutex s_ltsAtomicOpsMutex;

class LTUtilSync {
public:
    // Waits `ms` milliseconds; 1 when the wait was cut short.
    static LT_STATUS sleep(unsigned int ms);

    // Each returns 0.
    static LT_STATUS atomicIncrement(int& value);
    static LT_STATUS atomicIncrement(unsigned int& value);
    static LT_STATUS atomicDecrement(int& value);
    static LT_STATUS atomicDecrement(unsigned int& value);

    // The new value.
    static int atomicIncrementAndReturn(int& value);
    static int atomicDecrementAndReturn(int& value);
    static unsigned int atomicDecrementAndReturn(unsigned int& value);

    // Stores `value`; returns the previous pointer.
    static void* atomicAssignPtr(void*& target, void* value);
    // Returns the previous pointer, and stores `value` only when it equals `expected`.
    static void* atomicCompareAndAssignPtr(void*& target, void* value, void const* expected);
};

} // namespace DororoDire

#endif
