// The process-wide codec mutex and its scope locker.
#include "InternalFormats/InternalFormatsMutex.h"

#include <mutex>

namespace InternalFormats {

// Supplies the codec mutex and the scope lockers that claim it. Every AutoMutexLocker constructor
// ends in the one taking a plain pointer, after processLock or lockIn has made the lock if needed.
// The destructor releases what was claimed.
std::unique_ptr<Vell::MutexLock> sgoMutexLock;

Light_Mutex::Light_Mutex() { pthread_mutex_init(&mMutex, nullptr); }

Light_Mutex::~Light_Mutex() { pthread_mutex_destroy(&mMutex); }

void Light_Mutex::claim() { pthread_mutex_lock(&mMutex); }

void Light_Mutex::release() { pthread_mutex_unlock(&mMutex); }

namespace {

std::once_flag gProcessLockMade;

// Guards the filling of callers' holders; never held while a filled lock is claimed.
std::mutex& holderFillLock()
{
    static std::mutex lock;
    return lock;
}

Vell::MutexLock* processLock()
{
    std::call_once(gProcessLockMade, [] { sgoMutexLock.reset(new Light_Mutex); });
    return sgoMutexLock.get();
}

Vell::MutexLock* lockIn(std::unique_ptr<Vell::MutexLock>& holder)
{
    // The process lock must be made through call_once alone; filling it under holderFillLock could
    // race with a default locker and make two.
    if (&holder == &sgoMutexLock)
        return processLock();
    std::lock_guard<std::mutex> fill(holderFillLock());
    if (!holder)
        holder.reset(new Light_Mutex);
    return holder.get();
}

} // namespace

AutoMutexLocker::AutoMutexLocker() : AutoMutexLocker(processLock()) {}

AutoMutexLocker::AutoMutexLocker(std::unique_ptr<Vell::MutexLock>& holder) : AutoMutexLocker(lockIn(holder)) {}

// The pointer is not owned, so the lock must outlive the locker.
AutoMutexLocker::AutoMutexLocker(Vell::MutexLock* lock) : mLock(lock)
{
    if (mLock != nullptr)
        mLock->claim();
}

AutoMutexLocker::~AutoMutexLocker()
{
    if (mLock != nullptr)
        mLock->release();
}

} // namespace InternalFormats
