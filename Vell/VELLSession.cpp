#include "Vell/VELLSession.h"

#include "Vell/MemoryAllocators.h"
#include "Vell/StringBuffer.h"
#include "Vell/VELLException.h"

namespace Vell {

namespace {
VELLSession* sgSession = nullptr;
} // namespace

VELLSession::VELLSession()
    : mRunTime(nullptr), mSessionMutex(nullptr), mJobManager(nullptr), mGeneralAllocator(nullptr), mLargeBlockAllocator(nullptr)
{
}

VELLSession* VELLSession::Session() { return sgSession; }

VELLSession& VELLSession::current()
{
    if (sgSession == nullptr)
        throw new VELLException(AsciiStringBuffer("VELLSession::Session: no imaging session"));
    return *sgSession;
}

RunTimeInterface* VELLSession::currentRunTime()
{
    VELLSession& session = current();
    if (session.mRunTime == nullptr)
        throw new VELLException(AsciiStringBuffer("VELLSession::Session: no imaging session"));
    return session.mRunTime;
}

RunTimeInterface* VELLSession::runTime() const { return mRunTime; }

MutexLock* VELLSession::sessionMutex() const { return mSessionMutex; }

JobManager* VELLSession::jobManager() const { return mJobManager; }

void* VELLSession::allocate(unsigned int bytes) { return mGeneralAllocator->allocate(bytes); }

void VELLSession::deallocate(void* block) { mGeneralAllocator->deallocate(block); }

void* VELLSession::largeAllocate(unsigned int bytes) { return mLargeBlockAllocator->allocate(bytes); }

void VELLSession::largeDeallocate(void* block) { mLargeBlockAllocator->deallocate(block); }

} // namespace Vell
