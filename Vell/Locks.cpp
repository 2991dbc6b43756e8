#include "Vell/Locks.h"

#include "Vell/RunTimeInterface.h"
#include "Vell/VELLSession.h"

namespace Vell {

std::unique_ptr<MutexLock> sgoMutexLock;

namespace {

// The lock in `slot`, made on first use. The session mutex makes concurrent first users share
// one lock; once the slot is filled no session is needed any more. Without a session an empty
// slot throws the session's VELLException*.
MutexLock* lockIn(std::unique_ptr<MutexLock>& slot)
{
    if (!slot) {
        RunTimeInterface* runTime = VELLSession::currentRunTime();
        AutoMutexLocker sessionLocker(VELLSession::Session()->sessionMutex());
        if (!slot)
            slot.reset(runTime->newMutexLock());
    }
    return slot.get();
}

} // namespace

AutoMutexLocker::AutoMutexLocker() : AutoMutexLocker(sgoMutexLock) {}

AutoMutexLocker::AutoMutexLocker(MutexLock* lock) : mLock(lock)
{
    if (mLock != nullptr)
        mLock->claim();
}

AutoMutexLocker::AutoMutexLocker(std::unique_ptr<MutexLock>& slot) : mLock(lockIn(slot))
{
    if (mLock != nullptr)
        mLock->claim();
}

AutoMutexLocker::~AutoMutexLocker()
{
    if (mLock != nullptr)
        mLock->release();
}

} // namespace Vell
