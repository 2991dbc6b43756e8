/*
 * Puts an IdSlots table behind an optional mutex: the lock is null until initializeLocking takes
 * one from the session's run time, and until then lockList and unlockList do nothing.
 */
#include "Vell/IdList.h"

#include "Vell/Locks.h"
#include "Vell/RunTimeInterface.h"
#include "Vell/VELLSession.h"

namespace Vell {

IdList::IdList(int maximum) : mMaximum(maximum), mLock(nullptr) {}

IdList::~IdList() { delete mLock; }

unsigned int IdList::add(void* pointer) { return mSlots.add(pointer); }

void IdList::remove(void* pointer) { mSlots.remove(pointer); }

void IdList::remove(unsigned int id) { mSlots.remove(id); }

// A negative id, such as the -1 that 0xFFFFFFFF becomes as an int, finds nothing.
void* IdList::operator[](int id) const { return id < 0 ? nullptr : mSlots.get(static_cast<unsigned int>(id)); }

void* IdList::get(unsigned int id) const { return mSlots.get(id); }

// Slots ever appended less those now free: 5 appended and 2 freed gives 3.
int IdList::numInList() const { return static_cast<int>(mSlots.slotCount() - mSlots.freedCount()); }

int IdList::maxInList() const { return mMaximum; }

void IdList::lockList()
{
    if (mLock != nullptr)
        mLock->claim();
}

void IdList::unlockList()
{
    if (mLock != nullptr)
        mLock->release();
}

void IdList::initializeLocking()
{
    if (mLock == nullptr)
        mLock = VELLSession::currentRunTime()->newMutexLock();
}

AutoIdListLocker::AutoIdListLocker(IdList& list) : mList(list) { mList.lockList(); }

AutoIdListLocker::~AutoIdListLocker() { mList.unlockList(); }

} // namespace Vell
