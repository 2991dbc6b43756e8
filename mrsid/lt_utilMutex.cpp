// A mutex over the thread library whose failures are statuses.
#include "mrsid/lt_utilMutex.h"

#include <new>
#include <pthread.h>

namespace DororoDire {

// Keeps a heap-allocated thread-library mutex behind an untyped pointer and turns each failure
// into a status. The member functions pass that pointer to the static ones, which also serve
// callers holding a raw pointer from make. Such a pointer must go back through close, which both
// destroys the mutex and frees its memory.
LTUtilMutex::LTUtilMutex(Type type)
    : mMutex(make(type))
{
}

LTUtilMutex::~LTUtilMutex()
{
    close(mMutex);
    // Code that runs after a static mutex is gone finds no mutex rather than freed memory.
    mMutex = nullptr;
}

LT_STATUS LTUtilMutex::lock() { return lock(mMutex); }
LT_STATUS LTUtilMutex::tryLock() { return tryLock(mMutex); }
LT_STATUS LTUtilMutex::unlock() { return unlock(mMutex); }

void* LTUtilMutex::make(Type type)
{
    auto* mutex = new (std::nothrow) pthread_mutex_t;
    if (mutex == nullptr)
        return nullptr;
    pthread_mutexattr_t attributes;
    bool made = false;
    if (pthread_mutexattr_init(&attributes) == 0) {
        made = pthread_mutexattr_settype(&attributes, type == Normal ? PTHREAD_MUTEX_ERRORCHECK
                                                                     : PTHREAD_MUTEX_RECURSIVE) == 0 &&
               pthread_mutex_init(mutex, &attributes) == 0;
        pthread_mutexattr_destroy(&attributes);
    }
    // The mutex was never initialised here, so its memory is freed without pthread_mutex_destroy.
    if (!made) {
        delete mutex;
        return nullptr;
    }
    return mutex;
}

LT_STATUS LTUtilMutex::close(void* mutex)
{
    if (mutex == nullptr)
        return LT_STS_Success;
    auto* m = static_cast<pthread_mutex_t*>(mutex);
    // Destruction can fail while the mutex is still locked, so the memory is freed only after it
    // succeeds.
    if (pthread_mutex_destroy(m) != 0)
        return LT_STS_UTIL_MutexCloseFailed;
    delete m;
    return LT_STS_Success;
}

LT_STATUS LTUtilMutex::lock(void* mutex)
{
    if (mutex == nullptr || pthread_mutex_lock(static_cast<pthread_mutex_t*>(mutex)) != 0)
        return LT_STS_UTIL_MutexLockFailed;
    return LT_STS_Success;
}

LT_STATUS LTUtilMutex::tryLock(void* mutex)
{
    // A busy mutex and a null one give the same status, so callers cannot tell them apart.
    if (mutex == nullptr || pthread_mutex_trylock(static_cast<pthread_mutex_t*>(mutex)) != 0)
        return LT_STS_UTIL_MutexLockFailed;
    return LT_STS_Success;
}

LT_STATUS LTUtilMutex::unlock(void* mutex)
{
    if (mutex == nullptr || pthread_mutex_unlock(static_cast<pthread_mutex_t*>(mutex)) != 0)
        return LT_STS_UTIL_MutexUnlockFailed;
    return LT_STS_Success;
}

} // namespace DororoDire
