/*
 * Test doubles and block patterns for watching and steering the paging manager. A run time passes
 * file transfers on to the real one while logging them and, on request, failing them; a heap has
 * an adjustable page budget; a job has fixed dimensions. Tests hand the run time's address to a
 * manager, so it must outlive that manager. Failure switches and counters are atomics that may
 * change while other threads transfer, whereas the transfer log and the set of wrapped tickets
 * share one mutex. Filling and checking a block both recompute its words from its coordinates, so
 * no copy of the source is kept.
 */
#ifndef VELL_TESTS_SUBSYSTEMS_PAGINGSYSTEM_PAGINGJOBSYSTEM_PAGINGTESTSUPPORT_H
#define VELL_TESTS_SUBSYSTEMS_PAGINGSYSTEM_PAGINGJOBSYSTEM_PAGINGTESTSUPPORT_H

#include "Subsystems/PagingSystem/PagingJobSystem/TemporaryPagingAndJobManager.h"
#include "Vell/FileIOTicket.h"
#include "Vell/Job.h"
#include "Vell/MemoryAllocators.h"
#include "Vell/RunTimeInterface.h"

#include "ForwardingRunTime.h"
#include "TestSupport.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace PagingTest {

// A ticket whose transfer is reported failed when it is redeemed (the system refused it late).
class FailingTicket : public Vell::FileIOTicket {
public:
    explicit FailingTicket(Vell::FileIOTicket* inner) : mInner(inner) {}
    Vell::FileIOTicket* inner() const { return mInner; }
    int result() override { return mInner->result(); }
    bool redeem(int timeout) override
    {
        // The inner ticket is redeemed and its answer dropped: the bytes may well have moved, yet
        // the caller is told that the transfer failed.
        mInner->redeem(timeout);
        mRedeemed = true;
        return false;
    }
    void abandon() override { mInner->abandon(); }
    int status() override { return kFailed; }
    // Stays kNoError until redeem has run, although status says kFailed from the start, so a
    // caller learns the reason only after redeeming.
    FileIOError error() override { return mRedeemed ? kSystemError : kNoError; }

private:
    // Not deleted here: SpyRunTime::releaseIOTicket hands it back to the real run time before it
    // deletes this wrapper.
    Vell::FileIOTicket* mInner;
    bool mRedeemed = false;
};

// A run time that forwards to the real Linux one, counts transfers and can make them fail.
class SpyRunTime : public VellTest::ForwardingRunTime {
public:
    // kAtSubmission submits with a handle that is not open; kAtCompletion submits properly and
    // wraps the ticket, so the failure shows up only when it is redeemed.
    enum class Failure { kNone, kAtSubmission, kAtCompletion };

    struct Transfer {
        bool write;
        unsigned bytes;
        long long offset;
        int handle;
    };

    SpyRunTime() : ForwardingRunTime(makeRunTime()) {}
    ~SpyRunTime() override { destroyRunTime(mReal); }

    // Counts attempts, including those made to fail, because it rises before the transfer is
    // submitted.
    std::atomic<int> reads{0};
    std::atomic<int> writes{0};
    // Read once per submission: a ticket already handed out keeps the outcome it was made with,
    // even if the switch changes before it is redeemed.
    std::atomic<Failure> readFailure{Failure::kNone};
    std::atomic<Failure> writeFailure{Failure::kNone};
    // Answer of maximumFileBytesOnVolume; negative asks the real run time.
    std::atomic<long long> freeBytes{-1};
    // Makes the tile heaps when set.
    std::function<Vell::TileHeap*(unsigned, unsigned)> heapMaker;

    // Answers a copy taken under the mutex, so a test can walk it while other threads go on
    // transferring.
    std::vector<Transfer> transfers()
    {
        std::lock_guard<std::mutex> hold(mMutex);
        return mTransfers;
    }
    // Call it while nothing is being submitted: a transfer counts itself before it logs itself, so
    // one caught in between would end up in the log but not in the counter. The failure switches
    // are left alone.
    void clearTransfers()
    {
        std::lock_guard<std::mutex> hold(mMutex);
        mTransfers.clear();
        reads = 0;
        writes = 0;
    }

    Vell::TileHeap* createHeap(unsigned int pageKiB, unsigned int pages) override
    {
        return heapMaker ? heapMaker(pageKiB, pages) : mReal->createHeap(pageKiB, pages);
    }
    long long maximumFileBytesOnVolume(Vell::StringBuffer const* name) override
    {
        // Zero is a valid answer and plays a full disk; only a negative value asks the real run
        // time.
        long long answer = freeBytes.load();
        return answer >= 0 ? answer : mReal->maximumFileBytesOnVolume(name);
    }
    Vell::FileIOTicket* readFile(void* buffer, unsigned int bytes, long long offset, int handle) override
    {
        ++reads;
        record(Transfer{false, bytes, offset, handle});
        // The lambda leaves the handle open so that fail can submit the same transfer with the
        // real handle or with -1. The log keeps the handle the caller passed either way.
        return fail(readFailure.load(), [&](int h) { return mReal->readFile(buffer, bytes, offset, h); }, handle);
    }
    Vell::FileIOTicket* writeFile(void const* buffer, unsigned int bytes, long long offset, int handle) override
    {
        ++writes;
        record(Transfer{true, bytes, offset, handle});
        return fail(writeFailure.load(), [&](int h) { return mReal->writeFile(buffer, bytes, offset, h); }, handle);
    }
    void releaseIOTicket(Vell::FileIOTicket* ticket) override
    {
        {
            std::lock_guard<std::mutex> hold(mMutex);
            // Looked up before the cast, because the real run time's own tickets come through here
            // too and are no FailingTicket. The entry goes before the wrapper is deleted, since a
            // later ticket could get the same address.
            auto it = mWrapped.find(ticket);
            if (it != mWrapped.end()) {
                mWrapped.erase(it);
                auto* failing = static_cast<FailingTicket*>(ticket);
                mReal->releaseIOTicket(failing->inner());
                delete failing;
                return;
            }
        }
        mReal->releaseIOTicket(ticket);
    }

private:
    void record(Transfer const& transfer)
    {
        std::lock_guard<std::mutex> hold(mMutex);
        mTransfers.push_back(transfer);
    }

    // Submits a transfer and gives it the chosen outcome. With kAtCompletion the real transfer
    // still runs, so a write reported as failed may have changed the file all the same.
    template <class F>
    Vell::FileIOTicket* fail(Failure failure, F&& submit, int handle)
    {
        if (failure == Failure::kAtSubmission)
            return submit(-1); // the real run time answers a handle that is not open with error 1
        Vell::FileIOTicket* ticket = submit(handle);
        if (failure == Failure::kNone)
            return ticket;
        auto* failing = new FailingTicket(ticket);
        std::lock_guard<std::mutex> hold(mMutex);
        mWrapped.insert(failing);
        return failing;
    }

    std::mutex mMutex;
    std::vector<Transfer> mTransfers;
    std::set<Vell::FileIOTicket*> mWrapped;
};

// A tile heap of 16 KiB pages that refuses requests larger than its free pages, as a budgeted
// heap would; forced requests succeed unless refused too.
class FakeHeap : public Vell::TileHeap {
public:
    explicit FakeHeap(int pages) : mBudget(pages) {}
    ~FakeHeap() override
    {
        for (auto& block : mBlocks)
            std::free(block.first);
    }

    // Blocks already out stay out. With 6 pages used, lowering the budget from 8 to 4 makes
    // pagesFree answer -2, and unforced requests are refused until enough pages come back.
    void setBudget(int pages)
    {
        std::lock_guard<std::mutex> hold(mMutex);
        mBudget = pages;
    }
    void setForceAllowed(bool allowed)
    {
        std::lock_guard<std::mutex> hold(mMutex);
        mForceAllowed = allowed;
    }
    bool holds(void* block)
    {
        std::lock_guard<std::mutex> hold(mMutex);
        return mBlocks.count(block) != 0;
    }
    int blocksOut()
    {
        std::lock_guard<std::mutex> hold(mMutex);
        return static_cast<int>(mBlocks.size());
    }
    // Waits until at least `count` requests have been refused.
    void waitForRefusals(int count)
    {
        std::unique_lock<std::mutex> hold(mMutex);
        // The refusal count never goes down, so refusals that came before this call count too.
        // There is no time limit: the call blocks for as long as too few arrive.
        mRefusedChanged.wait(hold, [&] { return mRefusals >= count; });
    }
    int refusals()
    {
        std::lock_guard<std::mutex> hold(mMutex);
        return mRefusals;
    }

    void* allocate(int pages) override { return take(pages, false); }
    void* allocate(int pages, int) override { return take(pages, false); }
    void* force_allocate(int pages) override { return take(pages, true); }
    void* reallocate(void*& block) override { return block; }
    void setInactive(void*) override {}
    void deallocate(void*& block) override
    {
        std::lock_guard<std::mutex> hold(mMutex);
        // A block this heap did not hand out changes nothing and keeps the caller's pointer; a
        // known one is freed and the pointer set to null.
        auto it = mBlocks.find(block);
        if (it == mBlocks.end())
            return;
        mUsed -= it->second;
        std::free(it->first);
        mBlocks.erase(it);
        block = nullptr;
    }
    int pagesFree() override
    {
        std::lock_guard<std::mutex> hold(mMutex);
        return mBudget - mUsed;
    }
    int heapPages() override
    {
        std::lock_guard<std::mutex> hold(mMutex);
        return mBudget;
    }
    int pageBytes() override { return 16384; }

private:
    void* take(int pages, bool force)
    {
        std::lock_guard<std::mutex> hold(mMutex);
        // A forced request looks at mForceAllowed alone and may exceed the budget: with 3 of 4
        // pages used, asking for 2 is refused unforced, but forced it succeeds and leaves
        // pagesFree at -1.
        if (pages <= 0 || (force ? !mForceAllowed : pages > mBudget - mUsed)) {
            ++mRefusals;
            mRefusedChanged.notify_all();
            return nullptr;
        }
        // Widened before multiplying, since 131072 pages of 16384 bytes would already overflow an
        // int.
        void* block = std::malloc(static_cast<std::size_t>(pages) * 16384);
        mBlocks[block] = pages;
        mUsed += pages;
        return block;
    }

    std::mutex mMutex;
    std::condition_variable mRefusedChanged;
    int mBudget;
    int mUsed = 0;
    int mRefusals = 0;
    bool mForceAllowed = true;
    std::map<void*, int> mBlocks;
};

// A tile job with fixed dimensions.
class FakeJob : public Vell::Job {
public:
    // The progression is only passed on; the tests use 0 for a job that reads rows in rising order
    // and 1 for one that reads them from the last row down.
    FakeJob(int tileBytes, int rows, int tilesWanted, int progression = 0)
        : mTileBytes(tileBytes), mRows(rows), mTilesWanted(tilesWanted), mProgression(progression)
    {
    }
    int tileBytes() const override { return mTileBytes; }
    std::pair<int, int> jobDimensions() const override { return {mRows, mTilesWanted}; }
    int jobTileProgression() const override { return mProgression; }
    void onRow(int& position, int& total) const override
    {
        position = 0;
        total = mRows;
    }

    // Asks for the memory on each call instead of caching it, because the manager may exchange the
    // job's block during a transfer; a pointer kept from before such a call can be out of date.
    unsigned char* data() const
    {
        int count = 0;
        void* block = nullptr;
        memory(count, block);
        return static_cast<unsigned char*>(block);
    }
    int tiles() const
    {
        int count = 0;
        void* block = nullptr;
        memory(count, block);
        return count;
    }

private:
    int mTileBytes;
    int mRows;
    int mTilesWanted;
    int mProgression;
};

inline Vell::FileSpecifier fileIn(VellTest::TempDir const& dir, std::string const& name)
{
    return VellTest::pathSpec(dir.file(name));
}

// Word i of block (group, row, column): reproducible without keeping the source.
inline std::uint64_t patternWord(long long group, int row, int column, std::size_t i)
{
    // Column and row are shifted to start at bits 20 and 40, and each mixing step after that is
    // reversible. For one group and one i, two blocks whose columns lie below 2^20 therefore never
    // share a word.
    std::uint64_t x = (static_cast<std::uint64_t>(group) * 0x9E3779B97F4A7C15ULL) ^
                      (static_cast<std::uint64_t>(row) << 40) ^ (static_cast<std::uint64_t>(column) << 20) ^
                      (static_cast<std::uint64_t>(i) * 0xBF58476D1CE4E5B9ULL);
    x ^= x >> 31;
    x *= 0x94D049BB133111EBULL;
    x ^= x >> 29;
    return x;
}

// Fills a block with its pattern (bytes a multiple of 8).
inline void fill(unsigned char* data, std::size_t bytes, long long group, int row, int column)
{
    // Leftover bytes are not written: 12 bytes would get one word and leave the last 4 as they
    // were.
    for (std::size_t i = 0; i < bytes / 8; ++i) {
        std::uint64_t word = patternWord(group, row, column, i);
        std::memcpy(data + 8 * i, &word, 8);
    }
}

inline bool matches(unsigned char const* data, std::size_t bytes, long long group, int row, int column)
{
    // Compares whole words only, as fill writes them; a length below 8 matches without looking at
    // the data.
    for (std::size_t i = 0; i < bytes / 8; ++i) {
        std::uint64_t word = patternWord(group, row, column, i);
        if (std::memcmp(data + 8 * i, &word, 8) != 0)
            return false;
    }
    return true;
}

} // namespace PagingTest

#endif
