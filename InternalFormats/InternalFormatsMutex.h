// The process-wide codec mutex that the ECW and MrSID codecs hold while they set up decoders.
#ifndef VELL_INTERNALFORMATS_INTERNALFORMATSMUTEX_H
#define VELL_INTERNALFORMATS_INTERNALFORMATSMUTEX_H

#include "Vell/Locks.h"

#include <memory>
#include <pthread.h>

namespace InternalFormats {

// A plain, non-recursive POSIX mutex from the ordinary heap, so it lives before and after the
// imaging session. A thread that claims it twice blocks for ever.
class Light_Mutex : public Vell::MutexLock {
public:
    Light_Mutex();
    ~Light_Mutex() override;
    Light_Mutex(Light_Mutex const&) = delete;
    Light_Mutex& operator=(Light_Mutex const&) = delete;

    void claim() override;
    void release() override;

private:
    pthread_mutex_t mMutex;
};

// Empty until the first default locker, then holding one Light_Mutex until process exit. It is
// not the imaging session's lock of the same name: decoders are set up before a session exists.
extern std::unique_ptr<Vell::MutexLock> sgoMutexLock;

// Holds a lock for the life of a scope, the unwinding of an exception included.
class AutoMutexLocker {
public:
    // Claims the process-wide codec mutex; concurrent first users make exactly one.
    AutoMutexLocker();
    // Claims the lock in `holder`, first putting a new Light_Mutex into it when it is empty;
    // concurrent first users of one holder make exactly one.
    explicit AutoMutexLocker(std::unique_ptr<Vell::MutexLock>& holder);
    // Claims `lock`; a null lock claims nothing.
    explicit AutoMutexLocker(Vell::MutexLock* lock);
    ~AutoMutexLocker();

    AutoMutexLocker(AutoMutexLocker const&) = delete;
    AutoMutexLocker& operator=(AutoMutexLocker const&) = delete;

private:
    Vell::MutexLock* mLock;
};

} // namespace InternalFormats

#endif
