#include "Vell/Locks.h"

#include "Vell/RunTimeInterface.h"
#include "Vell/VELLException.h"
#include "Vell/VELLSession.h"

namespace Vell {

MutexLockSlot sgoMutexLock;

MutexLockSlot::~MutexLockSlot() { delete mLock.load(std::memory_order_acquire); }

MutexLock* MutexLockSlot::fill(MutexLock* lock) noexcept
{
    MutexLock* held = nullptr;
    if (mLock.compare_exchange_strong(held, lock, std::memory_order_acq_rel, std::memory_order_acquire))
        return lock;
    return held;
}

void MutexLockSlot::reset(MutexLock* lock) noexcept
{
    delete mLock.exchange(lock, std::memory_order_acq_rel);
}

namespace {

// The lock in `slot`, made on first use. The session mutex keeps racing first users from each
// making a lock; the slot's own exchange decides the winner, so a reader that finds the slot
// filled needs neither the session nor its mutex. Without a session an empty slot throws the
// session's VELLException*.
MutexLock* lockIn(MutexLockSlot& slot)
{
    if (MutexLock* lock = slot.get())
        return lock;
    RunTimeInterface* runTime = VELLSession::currentRunTime();
    AutoMutexLocker sessionLocker(VELLSession::Session()->sessionMutex());
    if (MutexLock* lock = slot.get())
        return lock;
    MutexLock* made = runTime->newMutexLock();
    if (made == nullptr)
        throw new VELLException(AsciiStringBuffer("AutoMutexLocker: the run time made no lock"));
    MutexLock* held = slot.fill(made);
    if (held != made)
        delete made;
    return held;
}

} // namespace

AutoMutexLocker::AutoMutexLocker() : AutoMutexLocker(sgoMutexLock) {}

AutoMutexLocker::AutoMutexLocker(MutexLock* lock) : mLock(lock)
{
    if (mLock != nullptr)
        mLock->claim();
}

AutoMutexLocker::AutoMutexLocker(MutexLockSlot& slot) : mLock(lockIn(slot))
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
