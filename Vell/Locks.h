#ifndef VELL_LOCKS_H
#define VELL_LOCKS_H

#include <memory>

namespace Vell {

// A mutual-exclusion lock made by the run time. Not recursive.
class MutexLock {
public:
    virtual ~MutexLock() = default;
    virtual void claim() = 0;
    virtual void release() = 0;
};

// A manual-reset event made by the run time: once set it stays signalled until set to false.
class Event {
public:
    virtual ~Event() = default;
    virtual bool wait() = 0;
    virtual bool wait(int timeout) = 0;
    virtual void set(bool signalled) = 0;
};

// A lock that many readers or one writer may hold, made by the run time.
class ReadManyWriteOneLock {
public:
    virtual ~ReadManyWriteOneLock() = default;
    virtual bool claimRead(int timeout) = 0;
    virtual void releaseRead() = 0;
    virtual bool claimWrite(int timeout) = 0;
    virtual void releaseWrite() = 0;
};

// The process-wide lock behind AutoMutexLocker(); made on first use.
extern std::unique_ptr<MutexLock> sgoMutexLock;

// Holds a lock for the life of a scope.
class AutoMutexLocker {
public:
    // Claims the process-wide lock, creating it first when needed (needs a session).
    AutoMutexLocker();
    // Claims `lock`; a null lock is held and nothing is claimed.
    explicit AutoMutexLocker(MutexLock* lock);
    // Claims the lock in `slot`, creating it under the session mutex when the slot is empty.
    explicit AutoMutexLocker(std::unique_ptr<MutexLock>& slot);
    ~AutoMutexLocker();

    AutoMutexLocker(AutoMutexLocker const&) = delete;
    AutoMutexLocker& operator=(AutoMutexLocker const&) = delete;

private:
    MutexLock* mLock;
};

} // namespace Vell

#endif
