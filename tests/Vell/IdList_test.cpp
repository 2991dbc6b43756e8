/*
 * Exercises a table that hands out small integer ids for pointers, and the scoped lockers that
 * guard shared data. Freed ids are reused by a fixed rule, checked first by hand and then against
 * a simple model over random steps; another test reads ids without a lock while the table grows.
 * The locker tests use a counting lock to see that each claim is paired with a release. Making a
 * lock needs a session, which these tests do not have, so they either supply one or expect an
 * exception.
 */
#include "Vell/IdList.h"
#include "Vell/Locks.h"
#include "Vell/VELLException.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

namespace {

// Made-up addresses that are stored and compared but never dereferenced. ptr(0) would be null,
// which the list does not store, so callers count from 1.
void* ptr(std::uintptr_t n) { return reinterpret_cast<void*>(n * 16); }

TEST(IdList, ReusesLastFreedThenLowestFreeThenAppends)
{
    Vell::IdList list(2147483647);
    EXPECT_EQ(list.add(ptr(1)), 0u);
    EXPECT_EQ(list.add(ptr(2)), 1u);
    EXPECT_EQ(list.add(ptr(3)), 2u);

    list.remove(1u);
    EXPECT_EQ(list.add(ptr(4)), 1u);

    list.remove(0u);
    list.remove(2u);
    // Slots 0 and 2 are both free. 2 comes back first because it was freed last, then 0 as the
    // lowest one left, and only with no slot free is id 3 appended.
    EXPECT_EQ(list.add(ptr(5)), 2u);
    EXPECT_EQ(list.add(ptr(6)), 0u);
    EXPECT_EQ(list.add(ptr(7)), 3u);
    EXPECT_EQ(list.maxInList(), 2147483647);
}

TEST(IdList, CountsOccupiedSlotsAndFreedSlotsReadNull)
{
    Vell::IdList list(10);
    list.add(ptr(1));
    list.add(ptr(2));
    list.add(ptr(3));
    list.remove(ptr(2));
    EXPECT_EQ(list.numInList(), 2);
    EXPECT_EQ(list[1], nullptr);
    EXPECT_EQ(list.get(0), ptr(1));
    EXPECT_EQ(list[2], ptr(3));

    // Ids never handed out, negative ids and repeated removals change and read nothing.
    EXPECT_EQ(list.get(3), nullptr);
    EXPECT_EQ(list[-1], nullptr);
    // The same value that add returns for a null pointer, so looking up a failed add reads null.
    EXPECT_EQ(list.get(0xFFFFFFFFu), nullptr);
    list.remove(ptr(99));
    list.remove(1u);
    list.remove(7u);
    EXPECT_EQ(list.numInList(), 2);
    // Slot 1 is still the one free slot, so the removals that matched nothing did not disturb the
    // reuse order.
    EXPECT_EQ(list.add(ptr(4)), 1u);
}

TEST(IdList, NullPointerIsNotStored)
{
    Vell::IdList list(10);
    EXPECT_EQ(list.add(nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(list.numInList(), 0);
    EXPECT_EQ(list.add(ptr(1)), 0u);
}

// The rule, kept naively beside the real list through many random steps (several chunk sizes).
TEST(IdList, MatchesTheReuseRuleThroughRandomSteps)
{
    Vell::IdList list(2147483647);
    std::vector<void*> slots;
    // The slot freed last, or the size of the table after an append. An append happens only when
    // no slot is free and a removal resets the hint, so a hint at the end means there is nothing
    // to search for.
    std::size_t hint = 0;
    // A fixed seed repeats the same steps on each run, so a reported step number can be
    // reproduced.
    std::mt19937 random(20240611);
    std::uintptr_t next = 1;

    for (int step = 0; step < 20000; ++step) {
        // The emptiness test comes first, which also keeps the removal branch from taking a
        // remainder by zero.
        if (slots.empty() || random() % 3 != 0) {
            void* p = ptr(next++);
            std::size_t expected = slots.size();
            if (hint < slots.size() && slots[hint] == nullptr) {
                expected = hint;
            } else if (hint < slots.size()) {
                // The hinted slot has been filled again, so the lowest free slot is wanted; if
                // none turns up, `expected` stays at the end.
                for (std::size_t i = 0; i < slots.size(); ++i) {
                    if (slots[i] == nullptr) {
                        expected = i;
                        break;
                    }
                }
            }
            if (expected == slots.size()) {
                slots.push_back(p);
                hint = slots.size();
            } else {
                slots[expected] = p;
            }
            ASSERT_EQ(list.add(p), expected) << "step " << step;
        } else {
            std::size_t id = random() % slots.size();
            // Freeing an empty slot must not move the hint, though the call still goes to the real
            // list, which has to ignore it too.
            if (slots[id] != nullptr) {
                slots[id] = nullptr;
                hint = id;
            }
            list.remove(static_cast<unsigned int>(id));
        }
    }
    int occupied = 0;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        ASSERT_EQ(list.get(static_cast<unsigned int>(i)), slots[i]);
        occupied += slots[i] != nullptr;
    }
    EXPECT_EQ(list.numInList(), occupied);
}

// Ids already handed out stay readable without the lock while the owner grows the table.
TEST(IdList, HandedOutIdsStayReadableWhileTheListGrows)
{
    // The eight ids exist before the reader starts; it reads only these, and a single thread adds.
    Vell::IdList list(2147483647);
    for (std::uintptr_t i = 0; i < 8; ++i)
        list.add(ptr(i + 1));

    std::atomic<bool> done(false);
    std::atomic<int> wrong(0);
    std::thread reader([&] {
        while (!done.load()) {
            for (unsigned int i = 0; i < 8; ++i)
                if (list.get(i) != ptr(i + 1))
                    ++wrong;
        }
    });
    for (std::uintptr_t i = 8; i < 200000; ++i)
        list.add(ptr(i + 1));
    // Must come before join, as the reader loops until it sees the flag.
    done = true;
    reader.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(list.get(199999), ptr(200000));
}

TEST(IdList, LockingNeedsASession)
{
    Vell::IdList list(10);
    list.lockList();   // no lock yet: nothing to claim
    list.unlockList();
    { Vell::AutoIdListLocker locker(list); }
    EXPECT_NE(VellTest::caught<Vell::VELLException>([&] { list.initializeLocking(); }), nullptr);
}

// Counts claims and releases and checks that they pair up.
class CountingLock : public Vell::MutexLock {
public:
    void claim() override
    {
        ++claims;
        // Fails on a claim while the lock is already held, which the two counters alone would not
        // show.
        EXPECT_FALSE(held);
        held = true;
    }
    void release() override
    {
        ++releases;
        EXPECT_TRUE(held);
        held = false;
    }
    int claims = 0;
    int releases = 0;
    bool held = false;
};

TEST(AutoMutexLocker, ClaimsForItsScope)
{
    CountingLock lock;
    {
        Vell::AutoMutexLocker locker(&lock);
        EXPECT_TRUE(lock.held);
    }
    EXPECT_EQ(lock.claims, 1);
    EXPECT_EQ(lock.releases, 1);

    // A null lock is accepted, and both ends of the scope do nothing.
    Vell::AutoMutexLocker nothing(static_cast<Vell::MutexLock*>(nullptr));
}

TEST(AutoMutexLocker, FilledSlotNeedsNoSession)
{
    auto* lock = new CountingLock();
    // The slot takes the lock over; `lock` stays usable below because the slot lives to the end of
    // the test.
    Vell::MutexLockSlot slot(lock);
    {
        Vell::AutoMutexLocker locker(slot);
        EXPECT_TRUE(lock->held);
    }
    EXPECT_FALSE(lock->held);
    EXPECT_EQ(lock->claims, 1);
}

TEST(AutoMutexLocker, EmptySlotWithoutSessionThrows)
{
    Vell::MutexLockSlot slot;
    EXPECT_NE(VellTest::caught<Vell::VELLException>([&] { Vell::AutoMutexLocker locker(slot); }), nullptr);
    // The failed attempt to make a lock leaves the slot empty, so a later use can try again.
    EXPECT_EQ(slot, nullptr);

    // The process-wide lock outlives the session that made it: an earlier test in this process may
    // have filled the slot. Emptied here, it is made again on its next use under a session.
    Vell::sgoMutexLock.reset();
    ASSERT_EQ(Vell::sgoMutexLock, nullptr);
    EXPECT_NE(VellTest::caught<Vell::VELLException>([&] { Vell::AutoMutexLocker locker; }), nullptr);
    EXPECT_EQ(Vell::sgoMutexLock, nullptr);

    // Once the process-wide lock exists the default form claims it.
    auto* lock = new CountingLock();
    Vell::sgoMutexLock.reset(lock);
    { Vell::AutoMutexLocker locker; }
    // Read before the reset below, which destroys the lock the slot has taken over.
    EXPECT_EQ(lock->claims, 1);
    EXPECT_EQ(lock->releases, 1);
    // Leaves the slot empty, so that later tests in this process do not lock through this counting
    // lock.
    Vell::sgoMutexLock.reset();
}

} // namespace
