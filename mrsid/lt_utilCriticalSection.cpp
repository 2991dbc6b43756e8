// A critical section that is initialised once, and its scope monitor.
#include "mrsid/lt_utilCriticalSection.h"

namespace DororoDire {

// Wraps a thread-library mutex that stays unmade until initialize succeeds. The flag mInitialized
// gates the rest: enter and exit refuse while it is false, and the destructor destroys only a
// mutex that was made. The monitor ties the section to a scope by entering in its constructor and
// exiting in its destructor.
LTUtilCriticalSection::LTUtilCriticalSection()
    : mInitialized(false), mMutex()
{
}

LTUtilCriticalSection::~LTUtilCriticalSection()
{
    if (mInitialized)
        pthread_mutex_destroy(&mMutex);
}

LT_STATUS LTUtilCriticalSection::initialize()
{
    if (mInitialized)
        return LT_STS_UTIL_CriticalSectionState;
    pthread_mutexattr_t attributes;
    if (pthread_mutexattr_init(&attributes) != 0)
        return LT_STS_Failure;
    // The mutex is initialised only if its type could be set. The attributes are not needed
    // afterwards, so they are destroyed whether or not this worked.
    bool const made = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ERRORCHECK) == 0 &&
                      pthread_mutex_init(&mMutex, &attributes) == 0;
    pthread_mutexattr_destroy(&attributes);
    if (!made)
        return LT_STS_Failure;
    mInitialized = true;
    return LT_STS_Success;
}

LT_STATUS LTUtilCriticalSection::enter()
{
    if (!mInitialized)
        return LT_STS_UTIL_CriticalSectionState;
    return pthread_mutex_lock(&mMutex) == 0 ? LT_STS_Success : LT_STS_Failure;
}

LT_STATUS LTUtilCriticalSection::exit()
{
    if (!mInitialized)
        return LT_STS_UTIL_CriticalSectionState;
    return pthread_mutex_unlock(&mMutex) == 0 ? LT_STS_Success : LT_STS_Failure;
}

LTUtilCriticalSectionMonitor::LTUtilCriticalSectionMonitor(LTUtilCriticalSection& section)
    : mSection(section)
{
    mSection.enter();
}

LTUtilCriticalSectionMonitor::~LTUtilCriticalSectionMonitor()
{
    mSection.exit();
}

} // namespace DororoDire
