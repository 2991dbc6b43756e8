/*
 * Puts pthread mutexes, condition variables and read-write locks behind the run time's lock
 * interfaces. Event waits and read-write claims block without a limit, so the true they return
 * says nothing about a time-out. LinuxEvent guards its flag with its own mutex, and the flag, not
 * the wake-up, decides when a waiter may go on.
 */
#include "Subsystems/RunTime/RunTimeLinux/LinuxLocks.h"

LinuxMutexLock::LinuxMutexLock() { pthread_mutex_init(&mMutex, nullptr); }

LinuxMutexLock::~LinuxMutexLock() { pthread_mutex_destroy(&mMutex); }

void LinuxMutexLock::claim() { pthread_mutex_lock(&mMutex); }

void LinuxMutexLock::release() { pthread_mutex_unlock(&mMutex); }

LinuxEvent::LinuxEvent() : mSignalled(false)
{
    pthread_cond_init(&mCondition, nullptr);
    pthread_mutex_init(&mMutex, nullptr);
}

LinuxEvent::~LinuxEvent()
{
    pthread_cond_destroy(&mCondition);
    pthread_mutex_destroy(&mMutex);
}

bool LinuxEvent::wait()
{
    pthread_mutex_lock(&mMutex);
    // The loop covers wake-ups without a signal; the flag is left set, so later waiters pass at
    // once.
    while (!mSignalled)
        pthread_cond_wait(&mCondition, &mMutex);
    pthread_mutex_unlock(&mMutex);
    return true;
}

bool LinuxEvent::wait(int) { return wait(); }

void LinuxEvent::set(bool signalled)
{
    pthread_mutex_lock(&mMutex);
    // Waiters sleep only while the flag is false, so a repeated set has nobody to wake.
    bool const wake = !mSignalled && signalled;
    mSignalled = signalled;
    if (wake)
        pthread_cond_broadcast(&mCondition);
    pthread_mutex_unlock(&mMutex);
}

LinuxReadWriteLock::LinuxReadWriteLock() { pthread_rwlock_init(&mLock, nullptr); }

LinuxReadWriteLock::~LinuxReadWriteLock() { pthread_rwlock_destroy(&mLock); }

bool LinuxReadWriteLock::claimRead(int)
{
    pthread_rwlock_rdlock(&mLock);
    return true;
}

void LinuxReadWriteLock::releaseRead() { pthread_rwlock_unlock(&mLock); }

bool LinuxReadWriteLock::claimWrite(int)
{
    pthread_rwlock_wrlock(&mLock);
    return true;
}

void LinuxReadWriteLock::releaseWrite() { pthread_rwlock_unlock(&mLock); }
