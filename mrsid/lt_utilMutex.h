// A mutex over the thread library whose failures are statuses.
#ifndef DORORODIRE_LT_UTILMUTEX_H
#define DORORODIRE_LT_UTILMUTEX_H

#include "mrsid/lt_status.h"

namespace DororoDire {

// Owns a separately allocated thread-library mutex, or none when it could not be created; then
// lock and tryLock answer 3021 and unlock 3022. A normal mutex is not recursive and checks its
// owner: locking it again from the thread that holds it answers 3021 instead of hanging, and
// unlocking it from a thread that does not hold it answers 3022.
class LTUtilMutex {
public:
    enum Type { Normal = 0, Recursive = 1 };

    // Any type other than Normal makes a recursive mutex.
    explicit LTUtilMutex(Type type);
    ~LTUtilMutex();
    LTUtilMutex(LTUtilMutex const&) = delete;
    LTUtilMutex& operator=(LTUtilMutex const&) = delete;

    LT_STATUS lock();
    // Also 3021 when another thread holds the mutex.
    LT_STATUS tryLock();
    LT_STATUS unlock();

    // A new thread-library mutex, or null.
    static void* make(Type type);
    // Nothing for null; 3020 when destroying fails (the memory is then kept).
    static LT_STATUS close(void* mutex);
    static LT_STATUS lock(void* mutex);
    static LT_STATUS tryLock(void* mutex);
    static LT_STATUS unlock(void* mutex);

private:
    void* mMutex;
};

} // namespace DororoDire

#endif
