#ifndef VELL_VELLSESSION_H
#define VELL_VELLSESSION_H

namespace Vell {

class JobManager;
class MemoryAllocatorInterface;
class MutexLock;
class RunTimeInterface;

// The one imaging session of a process.
class VELLSession {
public:
    // The current session, null while none exists.
    static VELLSession* Session();

    // The current session; throws VELLException* when none exists.
    static VELLSession& current();

    // The run time of the current session; throws VELLException* when no session exists.
    static RunTimeInterface* currentRunTime();

    RunTimeInterface* runTime() const;
    // The session mutex (from the run time).
    MutexLock* sessionMutex() const;

    // The job manager; the same object as the default paging system.
    JobManager* jobManager() const;

    // Memory from the current general and large-block allocators.
    void* allocate(unsigned int bytes);
    void deallocate(void* block);
    void* largeAllocate(unsigned int bytes);
    void largeDeallocate(void* block);

private:
    VELLSession();

    RunTimeInterface* mRunTime;
    MutexLock* mSessionMutex;
    JobManager* mJobManager;
    MemoryAllocatorInterface* mGeneralAllocator;
    MemoryAllocatorInterface* mLargeBlockAllocator;
};

} // namespace Vell

#endif
