#ifndef VELL_LOCKS_H
#define VELL_LOCKS_H

#include <atomic>
#include <cstddef>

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

// Owns a lock that is made on first use (the process-wide lock, a class's shared lock). Any
// thread may look into the slot without a lock: first users race only to fill it, one of them
// wins and the others take the winner's lock. The lock is deleted with the slot.
class MutexLockSlot {
public:
    constexpr MutexLockSlot() noexcept : mLock(nullptr) {}
    explicit MutexLockSlot(MutexLock* lock) noexcept : mLock(lock) {}
    ~MutexLockSlot();

    MutexLockSlot(MutexLockSlot const&) = delete;
    MutexLockSlot& operator=(MutexLockSlot const&) = delete;

    MutexLock* get() const noexcept { return mLock.load(std::memory_order_acquire); }
    explicit operator bool() const noexcept { return get() != nullptr; }
    MutexLock* operator->() const noexcept { return get(); }

    // Stores `lock` when the slot is empty and answers the lock the slot then holds: `lock`
    // when it won, else the one already there (and `lock` stays the caller's).
    MutexLock* fill(MutexLock* lock) noexcept;
    // Replaces the held lock, deleting it. Only while no other thread uses the slot.
    void reset(MutexLock* lock = nullptr) noexcept;
    // Hands the held lock to the caller and leaves the slot empty.
    MutexLock* release() noexcept { return mLock.exchange(nullptr, std::memory_order_acq_rel); }

private:
    std::atomic<MutexLock*> mLock;
};

inline bool operator==(MutexLockSlot const& slot, std::nullptr_t) noexcept { return !slot; }
inline bool operator==(std::nullptr_t, MutexLockSlot const& slot) noexcept { return !slot; }
inline bool operator!=(MutexLockSlot const& slot, std::nullptr_t) noexcept { return static_cast<bool>(slot); }
inline bool operator!=(std::nullptr_t, MutexLockSlot const& slot) noexcept { return static_cast<bool>(slot); }

// The process-wide lock behind AutoMutexLocker(); made on first use, deleted at exit.
extern MutexLockSlot sgoMutexLock;

// Holds a lock for the life of a scope.
class AutoMutexLocker {
public:
    // Claims the process-wide lock, creating it first when needed (needs a session).
    AutoMutexLocker();
    // Claims `lock`; a null lock is held and nothing is claimed.
    explicit AutoMutexLocker(MutexLock* lock);
    // Claims the lock in `slot`, creating it under the session mutex when the slot is empty
    // (needs a session then). A filled slot costs one atomic load and the claim.
    explicit AutoMutexLocker(MutexLockSlot& slot);
    ~AutoMutexLocker();

    AutoMutexLocker(AutoMutexLocker const&) = delete;
    AutoMutexLocker& operator=(AutoMutexLocker const&) = delete;

private:
    MutexLock* mLock;
};

} // namespace Vell

#endif
