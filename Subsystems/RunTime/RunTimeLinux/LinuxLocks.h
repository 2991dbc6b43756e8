#ifndef VELL_SUBSYSTEMS_RUNTIME_RUNTIMELINUX_LINUXLOCKS_H
#define VELL_SUBSYSTEMS_RUNTIME_RUNTIMELINUX_LINUXLOCKS_H

#include "Vell/Locks.h"

#include <pthread.h>

// A POSIX mutex with default attributes; not recursive.
class LinuxMutexLock : public Vell::MutexLock {
public:
    LinuxMutexLock();
    ~LinuxMutexLock() override;
    LinuxMutexLock(LinuxMutexLock const&) = delete;
    LinuxMutexLock& operator=(LinuxMutexLock const&) = delete;

    void claim() override;
    void release() override;

private:
    pthread_mutex_t mMutex;
};

// A manual-reset event on a condition variable; starts unsignalled.
class LinuxEvent : public Vell::Event {
public:
    LinuxEvent();
    ~LinuxEvent() override;
    LinuxEvent(LinuxEvent const&) = delete;
    LinuxEvent& operator=(LinuxEvent const&) = delete;

    bool wait() override;
    // Waits without a time limit; the argument is not used.
    bool wait(int timeout) override;
    // Setting true wakes every waiter, once; setting false or setting again wakes nobody.
    void set(bool signalled) override;

private:
    pthread_cond_t mCondition;
    pthread_mutex_t mMutex;
    bool mSignalled;
};

// A POSIX read-write lock; the time-outs are not used.
class LinuxReadWriteLock : public Vell::ReadManyWriteOneLock {
public:
    LinuxReadWriteLock();
    ~LinuxReadWriteLock() override;
    LinuxReadWriteLock(LinuxReadWriteLock const&) = delete;
    LinuxReadWriteLock& operator=(LinuxReadWriteLock const&) = delete;

    bool claimRead(int timeout) override;
    void releaseRead() override;
    bool claimWrite(int timeout) override;
    void releaseWrite() override;

private:
    pthread_rwlock_t mLock;
};

#endif
