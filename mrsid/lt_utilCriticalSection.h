// A critical section that is initialised once, and a monitor that holds it for a scope.
#ifndef DORORODIRE_LT_UTILCRITICALSECTION_H
#define DORORODIRE_LT_UTILCRITICALSECTION_H

#include "mrsid/lt_status.h"

#include <pthread.h>

namespace DororoDire {

// Not recursive. Thread-library failures answer 1, use before initialize() 3010. Entering it
// again from the thread inside answers 1 instead of hanging; leaving it from a thread that is
// not inside answers 1.
class LTUtilCriticalSection {
public:
    LTUtilCriticalSection();
    ~LTUtilCriticalSection();
    LTUtilCriticalSection(LTUtilCriticalSection const&) = delete;
    LTUtilCriticalSection& operator=(LTUtilCriticalSection const&) = delete;

    // 3010 when already initialised.
    LT_STATUS initialize();
    LT_STATUS enter();
    LT_STATUS exit();

private:
    bool mInitialized;
    pthread_mutex_t mMutex;
};

// Enters the section for its lifetime; results are ignored.
class LTUtilCriticalSectionMonitor {
public:
    explicit LTUtilCriticalSectionMonitor(LTUtilCriticalSection& section);
    ~LTUtilCriticalSectionMonitor();
    LTUtilCriticalSectionMonitor(LTUtilCriticalSectionMonitor const&) = delete;
    LTUtilCriticalSectionMonitor& operator=(LTUtilCriticalSectionMonitor const&) = delete;

private:
    LTUtilCriticalSection& mSection;
};

} // namespace DororoDire

#endif
