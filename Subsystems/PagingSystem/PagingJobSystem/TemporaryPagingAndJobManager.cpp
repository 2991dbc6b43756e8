/*
 * Spills tile blocks to temporary files and lends jobs the memory they compute in, with one object
 * serving both uses. A group is a table of rows; a row gets one section of a paging volume at its
 * first store, and its blocks lie there in column order. Single-block calls run mostly on atomics,
 * while multi-block calls, volumes and job memory work under the main lock. When a multi-block
 * call is one run held in a job's current memory, the job's second block lets the next row be read
 * ahead or the buffer be written behind, and the job is handed the other block. Writes in flight
 * are counted in their row, so later transfers and the release of a section know when a
 * write-behind must be finished first.
 */
#include "Subsystems/PagingSystem/PagingJobSystem/TemporaryPagingAndJobManager.h"

#include "Subsystems/PagingSystem/PagingJobSystem/StorageSystem.h"
#include "Vell/FileIOTicket.h"
#include "Vell/FileIdentity.h"
#include "Vell/Job.h"
#include "Vell/Locks.h"
#include "Vell/MemoryAllocators.h"
#include "Vell/RunTimeInterface.h"
#include "Vell/VELLSession.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <utility>

namespace Vell {

namespace {

using PagingError = TemporaryFilePagingSystemException;

char const kInvalidBlockMessage[] = "TemporaryPagingAndJobManager: invalid group or block";
char const kTransferFailedMessage[] = "TemporaryPagingAndJobManager: paging transfer failed";
char const kNoVolumeMessage[] = "TemporaryPagingAndJobManager: no paging volume can take the row";
char const kNoVolumeFileMessage[] = "TemporaryPagingAndJobManager: unable to create paging volume";
// Followed by the file and the system's reason.
char const kNoFileFor[] = "Unable to create temporary file";

// Throws a pointer to a heap object, so a handler must catch by pointer; a handler for the class
// by value or reference does not see it.
[[noreturn]] void raise(PagingError::ExceptionType type, char const* message)
{
    throw new PagingError(AsciiStringBuffer(message), type);
}

// Bad ids share the type kTransferFailed with real transfer failures; the message tells the two
// apart.
[[noreturn]] void raiseInvalid() { raise(PagingError::kTransferFailed, kInvalidBlockMessage); }

// Waits for the transfer and gives its ticket back; true when it succeeded.
bool settled(RunTimeInterface* runTime, FileIOTicket* ticket)
{
    // The result is taken before the ticket is released, because the ticket must not be used once
    // the run time has it back.
    bool const ok = ticket->redeem(0);
    runTime->releaseIOTicket(ticket);
    return ok;
}

// Holds a run-time mutex for a scope; can step out of it for a wait.
class Hold {
public:
    explicit Hold(MutexLock* lock) : mLock(lock), mHeld(true) { mLock->claim(); }
    ~Hold()
    {
        if (mHeld)
            mLock->release();
    }
    // A copy would release the mutex a second time when it goes out of scope.
    Hold(Hold const&) = delete;
    Hold& operator=(Hold const&) = delete;

private:
    MutexLock* mLock;
    bool mHeld;
};

// Host volume requests tried for one row before the row is given up.
constexpr int kHostVolumeRequests = 4;

// Index of chunk k's first record: 64 x (2^k - 1); chunk k holds 64 x 2^k records.
long long chunkStart(int chunk) { return 64LL * ((1LL << chunk) - 1); }

// Finds the last chunk whose start is not beyond the index: chunks start at 0, 64, 192, 448, so
// index 63 is in chunk 0, 64 in chunk 1 and 192 in chunk 2.
int chunkOf(long long index)
{
    int chunk = 0;
    while (chunk + 1 < 32 && index >= chunkStart(chunk + 1))
        ++chunk;
    return chunk;
}

} // namespace

// One tile row of a group. The block count and the storage flag change without the main lock
// (newBlock, deleteBlock); the section fields are written under the main lock before
// hasStorage is published, and read after it.
struct TemporaryPagingAndJobManager::RowRecord {
    int firstIndex = 0;
    int columns = 0;
    // Counts newBlock calls less deleteBlock calls, so one column made twice counts twice. The
    // section goes back when it falls to 0.
    std::atomic<int> blockCount{0};
    std::atomic<bool> hasStorage{false};
    // One bit per column, set while the block's latest store has failed: what the file holds
    // for it is not what the caller last stored, so its reads raise until a store of it
    // succeeds. Made on the row's first store (before it has storage) and kept with the row
    // table; null while no store of the row was tried.
    std::atomic<std::atomic<std::uint64_t>*> failedBlocks{nullptr};
    // Writes issued and writes finished; they differ while a write is in flight. Read-ahead
    // data is used only when no write began or was running since it was read.
    std::atomic<unsigned> writesStarted{0};
    // Raised after the outcome is recorded in failedBlocks, so once the two counts agree the
    // failure bits are up to date.
    std::atomic<unsigned> writesDone{0};
    unsigned key = ~0u;
    int volume = -1;
    // The section's offset and the volume's file handle, kept so that transfers need neither
    // the volume table nor the volume's key list.
    long long offset = 0;
    int handle = -1;

    RowRecord() = default;
    // The record owns the array behind failedBlocks and deletes it, so two records must not share
    // one.
    RowRecord(RowRecord const&) = delete;
    RowRecord& operator=(RowRecord const&) = delete;
    ~RowRecord() { delete[] failedBlocks.load(); }

    // The failure bits, made when missing; null only when there is no memory for them.
    std::atomic<std::uint64_t>* failureBits() noexcept
    {
        std::atomic<std::uint64_t>* bits = failedBlocks.load();
        if (bits != nullptr)
            return bits;
        // Rounds up to whole words of 64 columns: 64 columns need 1 word, 65 need 2.
        std::size_t const words = (static_cast<std::size_t>(columns) + 63) / 64;
        auto* made = new (std::nothrow) std::atomic<std::uint64_t>[words];
        if (made == nullptr)
            return nullptr;
        // Relaxed stores are enough, since other threads can reach the array only after the
        // exchange below publishes it.
        for (std::size_t w = 0; w < words; ++w)
            made[w].store(0, std::memory_order_relaxed);
        // Two threads may both get here. The loser's exchange puts the winner's array into `bits`,
        // so it deletes its own and answers with the shared one.
        if (!failedBlocks.compare_exchange_strong(bits, made)) {
            delete[] made;
            return bits;
        }
        return made;
    }

    // Records how a store of columns first .. first + count - 1 ended.
    void noteStore(int first, int count, bool stored) noexcept
    {
        // A success makes no array, because without one there is no failure to clear; only a
        // failed store pays for the memory.
        std::atomic<std::uint64_t>* bits = stored ? failedBlocks.load() : failureBits();
        if (bits == nullptr)
            return; // nothing ever failed here (or there is no memory to say so)
        // On success the word is looked at first and written only when one of its bits is set, so
        // the usual store changes no shared memory here.
        forEachWord(first, count, [&](std::atomic<std::uint64_t>& word, std::uint64_t mask) {
            if (!stored)
                word.fetch_or(mask);
            else if ((word.load(std::memory_order_relaxed) & mask) != 0)
                word.fetch_and(~mask);
            // Answering false keeps the walk going, since a run can span several words and each
            // has to be updated.
            return false;
        });
    }

    // True when the latest store of any of the columns failed.
    bool anyFailed(int first, int count) const noexcept
    {
        // forEachWord uses the array without checking it, so a missing one has to be caught here.
        if (failedBlocks.load() == nullptr)
            return false;
        return forEachWord(first, count, [](std::atomic<std::uint64_t>& word, std::uint64_t mask) {
            return (word.load() & mask) != 0;
        });
    }

    // Clears the bits but keeps the array, since another thread may hold a pointer to it; the
    // memory goes with the row table.
    void forgetFailures() noexcept
    {
        if (failedBlocks.load() != nullptr)
            forEachWord(0, columns, [](std::atomic<std::uint64_t>& word, std::uint64_t) {
                word.store(0);
                return false;
            });
    }

private:
    // Calls `visit(word, mask)` for each word of the bits that holds part of the columns, the
    // mask selecting them, until it answers true; answers whether it did.
    template <class Visit>
    bool forEachWord(int first, int count, Visit visit) const noexcept
    {
        std::atomic<std::uint64_t>* bits = failedBlocks.load();
        // Computed in 64 bits, so that first + count cannot overflow an int.
        long long const end = static_cast<long long>(first) + count;
        for (long long at = first; at < end;) {
            long long const wordEnd = std::min(end, (at / 64 + 1) * 64);
            int const low = static_cast<int>(at % 64);
            int const width = static_cast<int>(wordEnd - at);
            // For first 60 and count 10 the first pass has low 60 and width 4, selecting the top 4
            // bits of word 0; the second has low 0 and width 6, giving 0x3F in word 1. Width 64 is
            // handled apart because shifting a 64-bit value by 64 is undefined.
            std::uint64_t const mask = (width == 64 ? ~0ULL : ((1ULL << width) - 1)) << low;
            if (visit(bits[at / 64], mask))
                return true;
            at = wordEnd;
        }
        return false;
    }
};

// Records live in chunks that are not moved or freed before the manager goes, so a thread may look
// one up while another adds groups. A freed record is used again by newGroup under the same id.
struct TemporaryPagingAndJobManager::GroupRecord {
    // -1 marks a free record.
    std::atomic<int> rows{-1};
    int columns = 0;
    int blockBytes = 0;
    // Blocks made by newBlock and not yet deleted; the group is freed when this reaches 0.
    std::atomic<long long> blockCount{0};
    // Owned by the record; null while the record is free.
    RowRecord* rowTable = nullptr;
};

// A piece of tile heap memory together with the description of the file transfer that last used
// it. It has no destructor: whoever holds the block must settle its ticket and then call
// freeJobBlock.
struct TemporaryPagingAndJobManager::JobBlock {
    // kReadAhead stays set after the read has succeeded and marks the data as usable; kWriteBehind
    // goes back to kNone once the write is settled.
    enum class Kind { kNone, kReadAhead, kWriteBehind };

    void* memory = nullptr;
    TileHeap* heap = nullptr;
    int tiles = 0;
    // Tiles the memory was allocated for. `tiles` may be lower, when the block holds a shorter
    // run.
    int capacity = 0;
    // Placement of the data the block holds.
    int row = -1;
    int column = -1;
    int count = 0;
    int volume = -1;
    long long group = -1;
    Kind kind = Kind::kNone;
    // Set while a transfer of this block is outstanding. Each such ticket is counted in
    // mJobTransfers, and settleSpare clears both together.
    FileIOTicket* ticket = nullptr;
    // The transfer in flight (or done) for the placement.
    RowRecord* rowRecord = nullptr;
    long long offset = 0;
    int handle = -1;
    unsigned bytes = 0;
    // The row's writesStarted when the read-ahead was issued. If either write count has moved on
    // since, the data read may be old.
    unsigned generation = 0;

    // The placement must match in full, since a block read for other columns or another group is
    // of no use to the call.
    bool holds(int r, int c, int n, int v, long long g) const
    {
        return row == r && column == c && count == n && volume == v && group == g;
    }
};

// The job computes in `current`, while `spare` takes part in background transfers. A read-ahead
// hit or a write-behind swaps the two, which is how data changes hands without being copied.
struct TemporaryPagingAndJobManager::JobRecord {
    JobBlock current;
    JobBlock spare;
    // The memory most recently handed to the job by write-behind.
    void* handover = nullptr;
    // Tiles of the last grant. It can be below tilesWanted, and it is the size that a spare block
    // must reach before it can replace the current one.
    int tilesGranted = 0;
    int jobRows = 0;
    int tilesWanted = 1;
    int tileBytes = 1;
    // -2 read-ahead off, -1 armed, 0 or more the last row it may read ahead.
    int readAheadLimit = -2;
    // Row step of the job's progression: 1 towards higher rows, -1 towards lower ones.
    int direction = 1;
    // 1 registered, 2 memory granted.
    int state = 1;
    Job* job = nullptr;
    unsigned id = 0;

    // The limit is inclusive and depends on the direction: with limit 6 and direction -1, row 6 is
    // within it and row 5 is not.
    bool withinLimit(int row) const
    {
        return direction > 0 ? row <= readAheadLimit : row >= readAheadLimit;
    }
};

// One entry per heap still in existence. A heap that was replaced stays listed until blocksOut
// falls to 0, because its blocks must go back to the heap they came from.
struct TemporaryPagingAndJobManager::HeapRecord {
    TileHeap* heap;
    int blocksOut;
};

// The tickets of one multi-block call: at most 100 in flight; all are redeemed and released
// before the call returns, also when it leaves by an exception.
class TemporaryPagingAndJobManager::TransferBatch {
public:
    explicit TransferBatch(RunTimeInterface* runTime) : mRunTime(runTime), mCount(0), mFailed(false) {}
    // An exception in the middle of a call lands here, so no transfer is left running on the
    // caller's buffer.
    ~TransferBatch() { settle(); }
    TransferBatch(TransferBatch const&) = delete;
    TransferBatch& operator=(TransferBatch const&) = delete;

    void read(void* data, unsigned bytes, long long offset, int handle)
    {
        add(mRunTime->readFile(data, bytes, offset, handle), nullptr, 0, 0);
    }

    // Writes columns column .. column + count - 1 of `row`.
    void write(void const* data, unsigned bytes, long long offset, int handle, RowRecord& row, int column, int count)
    {
        // Counted before the write is issued, so another thread cannot find the counts equal while
        // the write is already under way.
        row.writesStarted.fetch_add(1);
        add(mRunTime->writeFile(data, bytes, offset, handle), &row, column, count);
    }

    // Waits for every transfer in flight; true when any transfer of the call has failed.
    bool settle()
    {
        // The loop goes on after a failure: the remaining transfers still use the caller's buffer,
        // and their tickets must be released.
        for (int i = 0; i < mCount; ++i) {
            bool ok = settled(mRunTime, mEntries[i].ticket);
            if (RowRecord* row = mEntries[i].row) {
                // The outcome goes into the failure bits before writesDone rises. In the other
                // order a reader could see no write in flight and miss that it failed.
                row->noteStore(mEntries[i].column, mEntries[i].count, ok);
                row->writesDone.fetch_add(1);
            }
            if (!ok)
                mFailed = true;
        }
        mCount = 0;
        // mFailed is not reset, so a failure in an early round of a long call is still reported at
        // its end.
        return mFailed;
    }

private:
    struct Entry {
        FileIOTicket* ticket;
        // The row and columns a write stores; no row for a read.
        RowRecord* row;
        int column;
        int count;
    };

    void add(FileIOTicket* ticket, RowRecord* row, int column, int count)
    {
        mEntries[mCount++] = Entry{ticket, row, column, count};
        // A full array is emptied at once, so the next add finds a free entry.
        if (mCount == kMaxTransfersInFlight)
            settle();
    }

    RunTimeInterface* mRunTime;
    Entry mEntries[kMaxTransfersInFlight];
    int mCount;
    bool mFailed;
};

// ---------------------------------------------------------------------------------------------
// Construction

TemporaryPagingAndJobManager::TemporaryPagingAndJobManager(RunTimeInterface* runTime)
    : mAddPagingVolume(nullptr), mRunTime(runTime), mVolumeCount(0), mGroupsMade(0), mHeap(nullptr),
      mHeapPages(0), mJobsRegistered(0), mJobTransfers(0), mJobs(2147483647), mMainLock(nullptr),
      mMemoryLock(nullptr), mGroupLock(nullptr)
{
    // Checked before the first use of the run time, which has to make the three locks.
    if (mRunTime == nullptr)
        throw new VELLException(AsciiStringBuffer("TemporaryPagingAndJobManager: no run time"));
    for (auto& volume : mVolumes)
        volume.store(nullptr);
    for (auto& chunk : mGroupChunks)
        chunk.store(nullptr);
    mMainLock = mRunTime->newMutexLock();
    mMemoryLock = mRunTime->newMutexLock();
    mGroupLock = mRunTime->newMutexLock();
}

// The order matters: job transfers are finished before their memory and the volumes go, job blocks
// return to their heaps before the heaps are deleted, and the locks go last.
TemporaryPagingAndJobManager::~TemporaryPagingAndJobManager()
{
    // Jobs still registered: finish their transfers, take their memory and detach them so that
    // their destructors do not call a manager that is gone.
    for (JobRecord* record : mJobRecords) {
        bool failed = false;
        // A transfer in flight still uses the spare block, so it is waited for before the memory
        // is freed. No caller is left to hear of a failure.
        settleSpare(*record, failed);
        freeJobBlock(record->current);
        freeJobBlock(record->spare);
        record->job->setJobManager(nullptr);
        record->job->setJobId(-1);
        delete record;
    }
    mJobRecords.clear();

    for (Event* event : mWaiting)
        delete event;
    for (Event* event : mIdleEvents)
        delete event;

    int volumes = mVolumeCount.load();
    // No job transfer is outstanding any more, so the files can be closed and removed.
    for (int i = 0; i < volumes; ++i)
        delete mVolumes[i].load();

    for (int chunk = 0; chunk < kGroupChunks; ++chunk) {
        GroupRecord* records = mGroupChunks[chunk].load();
        if (records == nullptr)
            continue;
        long long size = 64LL << chunk;
        // Goes over the whole chunk, used or not; an unused record has a null table, which
        // delete[] accepts.
        for (long long i = 0; i < size; ++i)
            delete[] records[i].rowTable;
        delete[] records;
    }

    // What remains here is the heap in use; a replaced one was deleted by freeJobBlock along with
    // its last block.
    for (HeapRecord& record : mHeaps)
        delete record.heap;

    delete mGroupLock;
    delete mMemoryLock;
    delete mMainLock;
}

// ---------------------------------------------------------------------------------------------
// Ids

long long TemporaryPagingAndJobManager::blockId(int row, int column)
{
    // Column in the high half, row in the low half: row 2, column 3 gives 0x0000000300000002.
    // Going through 32-bit unsigned values stops a negative row from spreading its sign into the
    // column.
    return static_cast<long long>((static_cast<unsigned long long>(static_cast<std::uint32_t>(column)) << 32) |
                                  static_cast<std::uint32_t>(row));
}

int TemporaryPagingAndJobManager::blockRow(long long block)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<unsigned long long>(block)));
}

int TemporaryPagingAndJobManager::blockColumn(long long block)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<unsigned long long>(block) >> 32));
}

bool TemporaryPagingAndJobManager::isWriteable(long long const& group) const { return group != -1; }

// newGroup answers the same value when it has no more records to give.
long long TemporaryPagingAndJobManager::invalidGroupId() const { return -1; }

bool TemporaryPagingAndJobManager::isInvalidGroupId(long long const& group) const { return group == -1; }

// Answers null for an id not handed out so far. The record it finds may be a free one, so callers
// check `rows`. No lock is needed, as newGroup publishes a chunk before it raises mGroupsMade.
TemporaryPagingAndJobManager::GroupRecord* TemporaryPagingAndJobManager::findGroup(long long group) const
{
    if (group < 0 || group >= mGroupsMade.load())
        return nullptr;
    int chunk = chunkOf(group);
    GroupRecord* records = mGroupChunks[chunk].load();
    if (records == nullptr)
        return nullptr;
    return &records[group - chunkStart(chunk)];
}

// Raises unless the group exists now. An id whose group was freed passes again once newGroup has
// reused the record, and it then names the new group.
TemporaryPagingAndJobManager::GroupRecord& TemporaryPagingAndJobManager::liveGroup(long long group) const
{
    GroupRecord* record = findGroup(group);
    if (record == nullptr || record->rows.load() < 0 || record->rowTable == nullptr)
        raiseInvalid();
    return *record;
}

// Splits the id and checks both parts against the group, so callers can index the row table and
// compute offsets without further tests.
TemporaryPagingAndJobManager::RowRecord& TemporaryPagingAndJobManager::rowOf(GroupRecord& group, long long block,
                                                                             int& row, int& column) const
{
    row = blockRow(block);
    column = blockColumn(block);
    if (row < 0 || row >= group.rows.load() || column < 0 || column >= group.columns)
        raiseInvalid();
    return group.rowTable[row];
}

// ---------------------------------------------------------------------------------------------
// Groups and blocks

long long TemporaryPagingAndJobManager::newGroup(int rows, int columns, int blockBytes)
{
    // A row's section and every transfer must fit the run time's 32-bit byte counts, and the
    // row's first index must fit an int.
    if (rows <= 0 || columns <= 0 || blockBytes <= 0 || blockBytes > kMaxBlockBytes ||
        static_cast<long long>(columns) * blockBytes > 0xFFFFFFFFLL ||
        static_cast<long long>(rows) * columns > INT_MAX)
        raiseInvalid();

    // Made before the group lock is taken. Until a record owns the table, each early return below
    // has to delete it.
    RowRecord* rowTable = new RowRecord[rows];
    for (int r = 0; r < rows; ++r) {
        rowTable[r].firstIndex = r * columns;
        rowTable[r].columns = columns;
    }

    Hold hold(mGroupLock);
    long long made = mGroupsMade.load();
    long long index = 0;
    GroupRecord* record = nullptr;
    // Takes the lowest free record before making a new one, so ids stay dense and freed ones come
    // back.
    for (; index < made; ++index) {
        GroupRecord* candidate = findGroup(index);
        if (candidate->rows.load() < 0) {
            record = candidate;
            break;
        }
    }
    if (record == nullptr) {
        if (made >= INT_MAX) {
            delete[] rowTable;
            return -1;
        }
        // Record 64 is the first of chunk 1, so making group 64 also makes that chunk's 128
        // records.
        int chunk = chunkOf(made);
        if (chunk >= kGroupChunks) {
            delete[] rowTable;
            return -1;
        }
        if (mGroupChunks[chunk].load() == nullptr)
            mGroupChunks[chunk].store(new GroupRecord[64LL << chunk]);
        index = made;
        record = &mGroupChunks[chunk].load()[made - chunkStart(chunk)];
        // Raised only after the chunk pointer is stored: findGroup tests this count first and then
        // reads the chunk.
        mGroupsMade.store(static_cast<int>(made + 1));
    }
    record->columns = columns;
    record->blockBytes = blockBytes;
    record->blockCount.store(0);
    record->rowTable = rowTable;
    // Stored last. A row count of 0 or more is what makes the group visible to liveGroup, so the
    // other fields must be in place by then.
    record->rows.store(rows);
    return index;
}

long long TemporaryPagingAndJobManager::newBlock(long long const& group, int row, int column)
{
    GroupRecord& record = liveGroup(group);
    if (row < 0 || row >= record.rows.load() || column < 0 || column >= record.columns)
        raiseInvalid();
    // Takes no lock and reserves no space; only the two counts change. The section comes with the
    // first store.
    record.rowTable[row].blockCount.fetch_add(1);
    record.blockCount.fetch_add(1);
    return blockId(row, column);
}

void TemporaryPagingAndJobManager::deleteBlock(long long const& group, long long const& block)
{
    if (group == -1)
        return;
    // An id not handed out so far raises, while one whose group has been freed is accepted
    // quietly, as is the invalid id above.
    GroupRecord* record = findGroup(group);
    if (record == nullptr)
        raiseInvalid();
    if (record->rows.load() < 0 || record->rowTable == nullptr)
        return; // the group is already gone
    int row = 0;
    int column = 0;
    RowRecord& rowRecord = rowOf(*record, block, row, column);

    // A block deleted more often than it was made changes nothing.
    int count = rowRecord.blockCount.load();
    // A failed exchange reloads `count`, so the test for 0 is made again on each turn. After
    // success `count` holds the value before the decrement, and 1 means this was the row's last
    // block.
    do {
        if (count <= 0)
            return;
    } while (!rowRecord.blockCount.compare_exchange_weak(count, count - 1));

    // The row's last block is gone: its section goes back, and stores that failed no longer
    // matter (a row whose stores all failed for want of a volume has failures but no section).
    if (count == 1 && (rowRecord.hasStorage.load() || rowRecord.anyFailed(0, rowRecord.columns))) {
        Hold hold(mMainLock);
        // Looked at again under the lock, because a newBlock may have raised the count since; the
        // row then keeps its storage.
        if (rowRecord.blockCount.load() == 0) {
            if (rowRecord.hasStorage.load())
                takeRowStorage(group, rowRecord);
            else
                rowRecord.forgetFailures();
        }
    }

    // fetch_sub answers the value before it, so exactly one thread sees 1 and frees the group. The
    // row was dealt with first, since freeGroup deletes the row table.
    if (record->blockCount.fetch_sub(1) == 1)
        freeGroup(group, *record);
}

void TemporaryPagingAndJobManager::freeGroup(long long groupId, GroupRecord& group)
{
    {
        // Rows stored without a matching newBlock still hold sections.
        Hold hold(mMainLock);
        int rows = group.rows.load();
        for (int r = 0; r < rows; ++r) {
            if (group.rowTable[r].hasStorage.load())
                takeRowStorage(groupId, group.rowTable[r]);
        }
        // A null row means the whole group. Read-ahead blocks point into the row table and must
        // not be taken for valid data once it is gone.
        forgetReadAhead(groupId, nullptr);
    }
    RowRecord* rowTable = nullptr;
    {
        // The main lock was given back by the scope above, so the two locks are not held together
        // here.
        Hold hold(mGroupLock);
        rowTable = group.rowTable;
        group.rowTable = nullptr;
        group.columns = 0;
        group.blockBytes = 0;
        // Marks the record free for newGroup, which looks for this value under the same lock.
        group.rows.store(-1);
    }
    delete[] rowTable;
}

// Under the main lock.
void TemporaryPagingAndJobManager::takeRowStorage(long long groupId, RowRecord& row)
{
    // A write-behind still on its way into the section must land before the section is reused.
    settlePendingWrites(groupId, row);
    // Comes before the section is given back: data read ahead from it must not satisfy a read
    // after the section has passed to another row.
    forgetReadAhead(groupId, &row);
    StorageSystem* volume = (row.volume >= 0 && row.volume < mVolumeCount.load()) ? mVolumes[row.volume].load()
                                                                                  : nullptr;
    // Cleared first, so a thread that looks at the flag from now on does not start a transfer into
    // the section being returned.
    row.hasStorage.store(false);
    if (volume != nullptr)
        volume->deallocate(row.key);
    row.key = ~0u;
    row.volume = -1;
    row.handle = -1;
    row.offset = 0;
    // Done after the pending writes were settled, as those may just have recorded failures of
    // their own.
    row.forgetFailures();
}

// Under the main lock.
void TemporaryPagingAndJobManager::giveRowStorage(GroupRecord& group, int rowIndex)
{
    RowRecord& row = group.rowTable[rowIndex];
    if (row.hasStorage.load())
        return;
    // Every row with storage can record failed stores, whatever thread stores into it.
    if (row.failureBits() == nullptr)
        throw std::bad_alloc();
    // Fits 32 bits because newGroup refused groups whose columns x blockBytes exceeds 0xFFFFFFFF.
    unsigned bytes = static_cast<unsigned>(static_cast<long long>(group.columns) * group.blockBytes);
    // A volume is grown only when none has room as it is: each growth measures a file system.
    auto placed = [&](bool grown) {
        // Takes the first volume by index that has room for the whole row, since a row's section
        // is not split over volumes.
        int volumes = mVolumeCount.load();
        for (int v = 0; v < volumes; ++v) {
            StorageSystem* volume = mVolumes[v].load();
            unsigned key = ~0u;
            if (volume == nullptr || (grown && !volume->growWithFreeSpace()) || !volume->allocate(bytes, key))
                continue;
            row.key = key;
            row.volume = v;
            row.offset = volume->sectionOffset(key);
            row.handle = volume->fileHandle();
            row.firstIndex = rowIndex * group.columns;
            row.columns = group.columns;
            // Published after the key, offset and handle are set: single-block transfers read
            // those fields without the main lock once they see this flag.
            row.hasStorage.store(true);
            return true;
        }
        return false;
    };
    // With 4 host requests allowed, the loop makes up to 5 attempts at placing the row: one before
    // the first request and one after each volume added.
    for (int request = 0; request <= kHostVolumeRequests; ++request) {
        if (placed(false) || placed(true))
            return;
        if (mAddPagingVolume == nullptr || request == kHostVolumeRequests)
            break;
        FileSpecifier location;
        long long byteLimit = 0;
        // The host is called with the main lock held, which is why its answer goes to
        // addVolumeLocked and not to addVolume.
        if (mAddPagingVolume->requestPagingVolume(bytes, location, byteLimit) != 1)
            break;
        int index = -1;
        if (!addVolumeLocked(location, byteLimit, index))
            break;
    }
    raise(PagingError::kVolumeFull, kNoVolumeMessage);
}

// ---------------------------------------------------------------------------------------------
// Single-block transfers (no main lock)

void TemporaryPagingAndJobManager::settlePendingWrites(long long groupId, RowRecord& row)
{
    // Under the main lock: finish every write-behind into this row.
    for (JobRecord* record : mJobRecords) {
        JobBlock& spare = record->spare;
        if (spare.ticket != nullptr && spare.kind == JobBlock::Kind::kWriteBehind && spare.group == groupId &&
            spare.rowRecord == &row) {
            // The flag is dropped here, but settleSpare also records a failure in the row's bits,
            // so callers that check anyFailed afterwards still learn of it.
            bool failed = false;
            settleSpare(*record, failed);
        }
    }
}

void TemporaryPagingAndJobManager::getBlock(long long const& group, long long const& block, unsigned char* data)
{
    GroupRecord& record = liveGroup(group);
    int row = 0;
    int column = 0;
    RowRecord& rowRecord = rowOf(record, block, row, column);
    if (data == nullptr)
        raiseInvalid();
    // Differing counts can mean that a job's write-behind has not landed. Only then is the main
    // lock taken, since the job records may be walked only under it.
    if (rowRecord.writesStarted.load() != rowRecord.writesDone.load()) {
        Hold hold(mMainLock);
        settlePendingWrites(group, rowRecord);
    }
    // Comes before the storage test: a row whose store found no volume has a failure bit but no
    // section, and must raise instead of leaving the buffer unchanged.
    if (rowRecord.anyFailed(column, 1))
        raise(PagingError::kTransferFailed, kTransferFailedMessage);
    if (!rowRecord.hasStorage.load())
        return; // never stored: there is nothing to read

    unsigned bytes = static_cast<unsigned>(record.blockBytes);
    FileIOTicket* ticket = mRunTime->readFile(data, bytes, rowRecord.offset + static_cast<long long>(column) * bytes,
                                              rowRecord.handle);
    bool ok = settled(mRunTime, ticket);
    if (!ok)
        raise(PagingError::kTransferFailed, kTransferFailedMessage);
}

void TemporaryPagingAndJobManager::storeBlock(long long const& group, long long const& block, unsigned char* data)
{
    GroupRecord& record = liveGroup(group);
    int row = 0;
    int column = 0;
    RowRecord& rowRecord = rowOf(record, block, row, column);
    if (data == nullptr)
        raiseInvalid();
    // Most stores skip the lock. It is needed to reserve the section, or to let an older
    // write-behind land first so that it cannot overwrite this block later.
    if (!rowRecord.hasStorage.load() || rowRecord.writesStarted.load() != rowRecord.writesDone.load()) {
        Hold hold(mMainLock);
        try {
            giveRowStorage(record, row);
        } catch (...) {
            // Without this mark a later read of a row without storage would return quietly, as if
            // the block had not been stored at all.
            rowRecord.noteStore(column, 1, false);
            throw;
        }
        settlePendingWrites(group, rowRecord);
    }

    unsigned bytes = static_cast<unsigned>(record.blockBytes);
    rowRecord.writesStarted.fetch_add(1);
    FileIOTicket* ticket = mRunTime->writeFile(data, bytes, rowRecord.offset + static_cast<long long>(column) * bytes,
                                               rowRecord.handle);
    bool ok = settled(mRunTime, ticket);
    // Also clears the mark of an earlier failure when this store succeeds. As in TransferBatch, it
    // comes before writesDone is raised.
    rowRecord.noteStore(column, 1, ok);
    rowRecord.writesDone.fetch_add(1);
    if (!ok)
        raise(PagingError::kTransferFailed, kTransferFailedMessage);
}

// ---------------------------------------------------------------------------------------------
// Multi-block transfers (main lock)

namespace {

// Length of the run that starts at entry `first`: same row, columns rising by 1, at most
// `maxBlocks` blocks.
int runLength(long long const* blocks, int count, int first, int maxBlocks)
{
    // For blocks (1,2), (1,3), (1,5) with `first` 0 the length is 2, because column 5 breaks the
    // sequence. The result is at least 1, so a caller's loop moves on.
    int row = TemporaryPagingAndJobManager::blockRow(blocks[first]);
    int column = TemporaryPagingAndJobManager::blockColumn(blocks[first]);
    int length = 1;
    while (first + length < count && length < maxBlocks &&
           TemporaryPagingAndJobManager::blockRow(blocks[first + length]) == row &&
           TemporaryPagingAndJobManager::blockColumn(blocks[first + length]) == column + length)
        ++length;
    return length;
}

} // namespace

// Blocks `first` .. first + length - 1 of a multi-block call: one row, consecutive columns.
struct TemporaryPagingAndJobManager::BlockRun {
    GroupRecord& group;
    RowRecord& rowRecord;
    int row;
    int column;
    int length;
    // The caller's bytes of the run.
    unsigned char* data;
    std::size_t blockBytes;
    // The run is the whole call.
    bool whole;

    // Fits 32 bits, because transferRuns cuts runs at kMaxTransferBytes.
    unsigned bytes() const { return static_cast<unsigned>(length * blockBytes); }
    // Where the run starts in the row's storage (read when the row has storage).
    long long offset() const
    {
        return rowRecord.offset + static_cast<long long>(column) * static_cast<long long>(blockBytes);
    }
};

// The frame shared by reads and writes: checks the arguments, cuts the blocks into runs and calls
// `transfer(batch, run, failed)` for each under the main lock. A false answer ends the loop
// without being an error in itself; the call raises when `failed` was set or a transfer failed.
template <class Transfer>
void TemporaryPagingAndJobManager::transferRuns(long long groupId, int count, long long const* blocks,
                                                unsigned char* data, Transfer transfer)
{
    if (count < 0 || (count > 0 && (blocks == nullptr || data == nullptr)))
        raiseInvalid();
    if (count == 0)
        return;
    GroupRecord& record = liveGroup(groupId);
    // All ids are checked before the first transfer starts, so a bad one raises with neither the
    // file nor the buffer touched.
    for (int i = 0; i < count; ++i) {
        int row = 0;
        int column = 0;
        rowOf(record, blocks[i], row, column);
    }

    std::size_t blockBytes = static_cast<std::size_t>(record.blockBytes);
    int maxRun = static_cast<int>(kMaxTransferBytes / blockBytes);
    bool failed = false;
    {
        Hold hold(mMainLock);
        // Declared after `hold`, so it is destroyed before it: even on an exception the transfers
        // are settled while the main lock is still held.
        TransferBatch batch(mRunTime);
        for (int i = 0; i < count;) {
            int row = blockRow(blocks[i]);
            int length = runLength(blocks, count, i, maxRun);
            BlockRun const run{record,
                               record.rowTable[row],
                               row,
                               blockColumn(blocks[i]),
                               length,
                               data + static_cast<std::size_t>(i) * blockBytes,
                               blockBytes,
                               i == 0 && length == count};
            if (!transfer(batch, run, failed))
                break;
            i += length;
        }
        // The data is complete only now; up to this point reads may still be filling the caller's
        // buffer.
        if (batch.settle())
            failed = true;
    }
    // Raised once, outside the lock and after the other transfers have ended, and it does not say
    // which run failed.
    if (failed)
        raise(PagingError::kTransferFailed, kTransferFailedMessage);
}

// `data` may be a job's current memory. On a read-ahead hit the blocks are not put into `data`:
// the job gets another block through setMemory and must read its tiles there.
void TemporaryPagingAndJobManager::getBlocks(long long const& group, int count, long long const* blocks,
                                             unsigned char* data)
{
    readRuns(group, count, blocks, data, true);
}

// Passes false for jobMemory, so the blocks land in `data` itself even when it belongs to a job.
void TemporaryPagingAndJobManager::getBlocksInPlace(long long const& group, int count, long long const* blocks,
                                                    unsigned char* data)
{
    readRuns(group, count, blocks, data, false);
}

// When `data` is a job's current memory the job may come back with different memory, while the old
// block is still being written to the file.
void TemporaryPagingAndJobManager::storeBlocks(long long const& group, long long const* blocks, int count,
                                               unsigned char* data)
{
    writeRuns(group, blocks, count, data, true);
}

// Keeps the job's memory in place and returns after the data has been written.
void TemporaryPagingAndJobManager::storeBlocksInPlace(long long const& group, long long const* blocks, int count,
                                                      unsigned char* data)
{
    writeRuns(group, blocks, count, data, false);
}

void TemporaryPagingAndJobManager::readRuns(long long const& group, int count, long long const* blocks,
                                            unsigned char* data, bool jobMemory)
{
    transferRuns(group, count, blocks, data, [&](TransferBatch& batch, BlockRun const& run, bool& failed) {
        RowRecord& rowRecord = run.rowRecord;
        if (rowRecord.writesStarted.load() != rowRecord.writesDone.load())
            settlePendingWrites(group, rowRecord);
        // The run is not read, and neither is anything after it. Runs queued earlier still finish
        // before the call raises.
        if (rowRecord.anyFailed(run.column, run.length)) {
            failed = true;
            return false;
        }
        if (!rowRecord.hasStorage.load())
            return false; // never stored: the rest is left as it was
        // Only a call that is one single run can take the job path, because a swap replaces the
        // whole buffer and not a part of it.
        JobRecord* job = jobMemory && run.whole ? jobHolding(data) : nullptr;
        ReadAhead ahead = ReadAhead::kNone;
        if (job != nullptr)
            ahead = readAhead(*job, group, run.group, run.row, run.column, run.length, failed);
        // On kStart this run is read the ordinary way, and its read is queued ahead of the read of
        // the next row issued below.
        if (ahead != ReadAhead::kHit)
            batch.read(run.data, run.bytes(), run.offset(), rowRecord.handle);
        if (ahead == ReadAhead::kStart &&
            !issueReadAhead(*job, group, run.group, run.row + job->direction, run.column, run.length))
            job->readAheadLimit = -2;
        return true;
    });
}

void TemporaryPagingAndJobManager::writeRuns(long long const& group, long long const* blocks, int count,
                                             unsigned char* data, bool jobMemory)
{
    transferRuns(group, count, blocks, data, [&](TransferBatch& batch, BlockRun const& run, bool& failed) {
        RowRecord& rowRecord = run.rowRecord;
        // A failure to place the row marks this run and the blocks after it as failed, each in its
        // own row. The index of the first comes from the buffer: 512 bytes in at 256 bytes a block
        // is block 2.
        try {
            giveRowStorage(run.group, run.row);
        } catch (...) {
            // Neither this run nor any after it is stored.
            for (int i = static_cast<int>((run.data - data) / run.blockBytes); i < count; ++i)
                run.group.rowTable[blockRow(blocks[i])].noteStore(blockColumn(blocks[i]), 1, false);
            // On the way out the batch still waits for the runs queued before this one, and those
            // count as stored.
            throw;
        }
        // Writes to one place land in the order they were asked for.
        if (rowRecord.writesStarted.load() != rowRecord.writesDone.load())
            settlePendingWrites(group, rowRecord);
        // As for reads, the buffer can be handed over to a write-behind only when the run fills
        // the whole call.
        JobRecord* job = jobMemory && run.whole ? jobHolding(data) : nullptr;
        if (job == nullptr || !writeBehind(*job, group, run.group, run.row, run.column, run.length, failed))
            batch.write(run.data, run.bytes(), run.offset(), rowRecord.handle, rowRecord, run.column, run.length);
        return true;
    });
}

// ---------------------------------------------------------------------------------------------
// Read-ahead and write-behind (main lock)

TemporaryPagingAndJobManager::JobRecord* TemporaryPagingAndJobManager::jobHolding(void const* memory) const
{
    // Only the start address of the current block matches; a pointer into the middle of it is
    // treated as ordinary memory. transferRuns has refused null, so a job without memory is not
    // found by mistake.
    for (JobRecord* record : mJobRecords) {
        if (record->current.memory == memory)
            return record;
    }
    return nullptr;
}

// Waits for the spare block's transfer, if there is one, and leaves the memory in place. `failed`
// is set only by a lost write-behind, so the job's next multi-block call raises for data handed
// over in an earlier one.
void TemporaryPagingAndJobManager::settleSpare(JobRecord& record, bool& failed)
{
    JobBlock& spare = record.spare;
    if (spare.ticket == nullptr)
        return;
    bool ok = settled(mRunTime, spare.ticket);
    spare.ticket = nullptr;
    --mJobTransfers;
    if (spare.kind == JobBlock::Kind::kWriteBehind) {
        RowRecord& row = *spare.rowRecord;
        // The retry is tied to the row still having storage in the same file; otherwise the saved
        // offset might no longer be the row's.
        if (!ok && row.hasStorage.load() && row.handle == spare.handle) {
            // The bytes are still in the spare block: write them once more before giving up.
            FileIOTicket* again = mRunTime->writeFile(spare.memory, spare.bytes, spare.offset, spare.handle);
            ok = settled(mRunTime, again);
        }
        // Recorded before writesDone rises, so a thread that finds the counts equal also finds the
        // failure.
        row.noteStore(spare.column, spare.count, ok);
        if (!ok)
            failed = true;
        row.writesDone.fetch_add(1);
        // The spare block is free for the next transfer. After a successful read-ahead the kind
        // stays, since it says the data is there.
        spare.kind = JobBlock::Kind::kNone;
    } else if (!ok) {
        spare.kind = JobBlock::Kind::kNone; // a failed read-ahead is only a miss
    }
}

void TemporaryPagingAndJobManager::forgetReadAhead(long long groupId, RowRecord const* row)
{
    for (JobRecord* record : mJobRecords) {
        // Only the mark is cleared. A read still in flight keeps its ticket and its memory until
        // settleSpare, so the block must not be freed here.
        JobBlock& spare = record->spare;
        if (spare.kind == JobBlock::Kind::kReadAhead && spare.group == groupId &&
            (row == nullptr || spare.rowRecord == row))
            spare.kind = JobBlock::Kind::kNone;
    }
}

// Decides whether the run is already in the spare block. kHit means the job has been given the
// data, kStart that a spare block was made and the caller should read this run and then issue the
// next row, and kNone that the run is just read.
TemporaryPagingAndJobManager::ReadAhead TemporaryPagingAndJobManager::readAhead(JobRecord& record, long long groupId,
                                                                                GroupRecord& group, int row,
                                                                                int column, int count, bool& failed)
{
    JobBlock& spare = record.spare;
    int direction = record.direction;
    int volume = group.rowTable[row].volume;

    // A limit of 0 or more means a read-ahead was started for this job.
    if (spare.memory != nullptr && record.readAheadLimit >= 0) {
        // Compared before the read is settled, so that kind is still the one it was issued with;
        // the kind is tested again below because a failed read resets it.
        bool same = spare.kind == JobBlock::Kind::kReadAhead && spare.holds(row, column, count, volume, groupId);
        settleSpare(record, failed);
        RowRecord& rowRecord = group.rowTable[row];
        // Both counts must equal the generation: with generation 4, counts of 5 and 5 mean the row
        // was written after it was read, and the data is not used.
        bool fresh = same && spare.kind == JobBlock::Kind::kReadAhead && count <= spare.capacity &&
                     rowRecord.writesStarted.load() == spare.generation &&
                     rowRecord.writesDone.load() == spare.generation && !rowRecord.anyFailed(column, count);
        if (fresh) {
            // The hit: the spare block already holds the run; it becomes the job's memory.
            std::swap(record.current, record.spare);
            record.current.ticket = nullptr;
            record.current.tiles = count;
            record.spare.kind = JobBlock::Kind::kNone;
            // Tells the job where its tiles are now. The block it used until now has become the
            // spare.
            record.job->setMemory(record.current.tiles, record.current.memory);
            // The next row is read into the block that was the job's memory a moment ago, so the
            // caller must not use its old pointer after a hit.
            int next = row + direction;
            if (!(record.withinLimit(next) && next >= 0 && next < group.rows.load() &&
                  issueReadAhead(record, groupId, group, next, column, count)))
                record.readAheadLimit = -2;
            return ReadAhead::kHit;
        }
        // Another run than the one read ahead (or stale data): drop it, re-arm while rows remain.
        freeJobBlock(spare);
        spare.kind = JobBlock::Kind::kNone;
        // Armed again only with enough rows left: with limit 10 and direction 1, row 4 gives 7 and
        // re-arms (-1), while row 8 gives 11 and turns read-ahead off (-2).
        record.readAheadLimit = record.withinLimit(row + 3 * direction) ? -1 : -2;
        return ReadAhead::kNone;
    }

    // The spare block comes from write-behind or from a read-ahead that has ended. A job that
    // reads now gives it back, after any write in it has landed.
    if (spare.memory != nullptr && record.readAheadLimit < 0) {
        settleSpare(record, failed);
        freeJobBlock(spare);
        spare.kind = JobBlock::Kind::kNone;
        record.readAheadLimit = -2;
        return ReadAhead::kNone;
    }

    // Armed and without a spare block: this may be the first of a series of equal runs.
    if (spare.memory == nullptr && record.readAheadLimit == -1) {
        if (count == record.current.tiles && count >= 2) {
            // Takes this row as the job's first: row 10 with 5 job rows gives limit 14 going up
            // and 6 going down.
            record.readAheadLimit = row + (record.jobRows - 1) * direction;
            int next = row + direction;
            if (record.withinLimit(next) && next >= 0 && next < group.rows.load() &&
                group.rowTable[next].hasStorage.load() &&
                static_cast<long long>(count) * group.blockBytes <= static_cast<long long>(kMaxTransferBytes) &&
                mJobTransfers < kMaxJobTransfers &&
                allocateJobBlock(spare, std::max(record.tilesWanted, count), record.tileBytes, false))
                return ReadAhead::kStart;
        }
        spare.ticket = nullptr;
        // Reached when the run or the next row does not qualify. Turning read-ahead off here means
        // the following calls do not try again.
        record.readAheadLimit = -2;
    }
    return ReadAhead::kNone;
}

// Starts reading the run of `row` into the spare block without waiting. False means nothing was
// started, and callers then turn read-ahead off.
bool TemporaryPagingAndJobManager::issueReadAhead(JobRecord& record, long long groupId, GroupRecord& group, int row,
                                                  int column, int count)
{
    JobBlock& spare = record.spare;
    RowRecord& rowRecord = group.rowTable[row];
    long long bytes = static_cast<long long>(count) * group.blockBytes;
    if (spare.memory == nullptr || spare.ticket != nullptr || count > spare.capacity ||
        bytes > static_cast<long long>(kMaxTransferBytes) || mJobTransfers >= kMaxJobTransfers ||
        !rowRecord.hasStorage.load() || rowRecord.anyFailed(column, count))
        return false;
    // Also kept as the generation, against which readAhead later checks that no write has touched
    // the row.
    unsigned started = rowRecord.writesStarted.load();
    if (started != rowRecord.writesDone.load())
        return false; // a write is in flight: what we would read may be old

    spare.row = row;
    spare.column = column;
    spare.count = count;
    spare.volume = rowRecord.volume;
    spare.group = groupId;
    spare.tiles = count;
    spare.rowRecord = &rowRecord;
    spare.offset = rowRecord.offset + static_cast<long long>(column) * group.blockBytes;
    spare.handle = rowRecord.handle;
    spare.bytes = static_cast<unsigned>(bytes);
    spare.generation = started;
    FileIOTicket* ticket = mRunTime->readFile(spare.memory, spare.bytes, spare.offset, spare.handle);
    // The request was refused at once. The ticket is still redeemed and released, and
    // mJobTransfers is not raised because nothing is in flight.
    if (ticket->error() != 0) {
        settled(mRunTime, ticket);
        spare.kind = JobBlock::Kind::kNone;
        return false;
    }
    spare.ticket = ticket;
    spare.kind = JobBlock::Kind::kReadAhead;
    ++mJobTransfers;
    return true;
}

// Hands the caller's buffer to a background write and gives the job its spare block to go on with.
// On false the buffer is still the job's and the caller must write the run itself.
bool TemporaryPagingAndJobManager::writeBehind(JobRecord& record, long long groupId, GroupRecord& group, int row,
                                               int column, int count, bool& failed)
{
    // A job has one spare block and so one write-behind at a time; the previous one must land
    // before its memory is handed back to the job.
    settleSpare(record, failed);
    long long bytes = static_cast<long long>(count) * group.blockBytes;
    // A run shorter than the job's memory is written directly, as is one that is too large or
    // comes when too many job transfers are in flight.
    if (count < record.current.tiles || bytes > static_cast<long long>(kMaxTransferBytes) ||
        mJobTransfers >= kMaxJobTransfers)
        return false;
    if (record.spare.memory == nullptr &&
        !allocateJobBlock(record.spare, std::max(record.tilesWanted, record.tilesGranted), record.tileBytes, false))
        return false;
    if (record.spare.capacity < record.tilesGranted)
        return false; // could not serve as the job's memory

    RowRecord& rowRecord = group.rowTable[row];
    // From here until the write is accepted the job does not know of the exchange, so it can still
    // be undone.
    std::swap(record.current, record.spare);
    record.current.tiles = record.tilesGranted;
    record.current.kind = JobBlock::Kind::kNone;
    record.handover = record.current.memory;

    // The caller's buffer is now the spare block; the write leaves from it in the background.
    JobBlock& spare = record.spare;
    spare.row = row;
    spare.column = column;
    spare.count = count;
    spare.volume = rowRecord.volume;
    spare.group = groupId;
    spare.rowRecord = &rowRecord;
    spare.offset = rowRecord.offset + static_cast<long long>(column) * group.blockBytes;
    spare.handle = rowRecord.handle;
    spare.bytes = static_cast<unsigned>(bytes);
    // Raised before the write starts, so single-block calls on this row take the lock and wait for
    // it.
    rowRecord.writesStarted.fetch_add(1);
    FileIOTicket* ticket = mRunTime->writeFile(spare.memory, spare.bytes, spare.offset, spare.handle);
    if (ticket->error() != 0) {
        settled(mRunTime, ticket);
        // Undoes the exchange: the counts agree again and the caller's buffer is the current block
        // once more, so the ordinary write in writeRuns finds the data where it was.
        rowRecord.writesDone.fetch_add(1);
        std::swap(record.current, record.spare);
        record.current.tiles = record.tilesGranted;
        record.spare.kind = JobBlock::Kind::kNone;
        record.handover = record.current.memory;
        return false;
    }
    spare.ticket = ticket;
    spare.kind = JobBlock::Kind::kWriteBehind;
    ++mJobTransfers;
    // Told only after the write was accepted. The old buffer belongs to the write now and must not
    // be changed by the job.
    record.job->setMemory(record.current.tiles, record.current.memory);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Volumes

bool TemporaryPagingAndJobManager::addVolume(FileSpecifier const& location, long long byteLimit, int& volumeIndex)
{
    Hold hold(mMainLock);
    return addVolumeLocked(location, byteLimit, volumeIndex);
}

bool TemporaryPagingAndJobManager::addVolumeLocked(FileSpecifier const& location, long long byteLimit,
                                                   int& volumeIndex)
{
    if (byteLimit < 0)
        return false;
    int count = mVolumeCount.load();
    if (count >= kMaxVolumes)
        return false;
    // A limit of 0 asks for a size taken from the free space, and only such a volume may grow
    // later.
    bool const sizedByFreeSpace = byteLimit == 0;
    if (sizedByFreeSpace)
        byteLimit = volumeSizeFor(mRunTime->maximumFileBytesOnVolume(&location.string()));
    StorageSystem* volume = new StorageSystem(mRunTime, &location, byteLimit);
    if (volume->fileHandle() == -1) {
        // No file: its sections could hold nothing.
        int const error = volume->fileError();
        // The error code was copied first, because it goes with the volume.
        delete volume;
        // Another place would fare no better: the caller hears which file and why.
        if (error == EMFILE || error == ENFILE || error == ENOMEM) {
            std::string const message =
                std::string(kNoFileFor) + " \"" + singleByteText(location.string()) + "\": " + std::strerror(error);
            throw new TemporaryFileRefusedException(AsciiStringBuffer(message.c_str()), error);
        }
        return false;
    }
    volume->setFollowsFreeSpace(sizedByFreeSpace);
    // Stored before the count is raised, so volume(), which takes no lock, finds a pointer for
    // each index below the count.
    mVolumes[count].store(volume);
    mVolumeCount.store(count + 1);
    volumeIndex = count;
    return true;
}

void TemporaryPagingAndJobManager::setVolumeLimit(int volumeIndex, long long byteLimit)
{
    Hold hold(mMainLock);
    StorageSystem* target = volume(volumeIndex);
    if (target == nullptr || byteLimit < 0)
        raiseInvalid();
    // The caller's limit stands: the volume no longer follows the free space.
    target->setFollowsFreeSpace(false);
    // Unlike in addVolume, 0 is a real limit here: the volume hands out nothing more, while
    // sections in use keep their place.
    target->resetSize(byteLimit);
}

// Estimates whether `rows` sections of `rowBytes` can be had and reserves nothing, so a later
// store may still find no room. `freeBytes` is left alone when `rows` is 0 or less.
bool TemporaryPagingAndJobManager::hasRoomForRows(long long rows, long long rowBytes, long long& freeBytes)
{
    Hold hold(mMainLock);
    auto fitting = [&] {
        long long fit = 0;
        freeBytes = 0;
        int volumes = mVolumeCount.load();
        for (int v = 0; v < volumes; ++v) {
            StorageSystem* volume = mVolumes[v].load();
            // Counted volume by volume because a section lies within one: two volumes with 150
            // free bytes each take 2 sections of 100 bytes, not 3.
            fit += volume->sectionsThatFit(rowBytes);
            freeBytes += volume->freeBytes();
        }
        return fit;
    };
    if (rows <= 0 || fitting() >= rows)
        return true;
    bool grew = false;
    int volumes = mVolumeCount.load();
    for (int v = 0; v < volumes; ++v) {
        // Each volume is asked to grow, even after one has, since the room may have to come from
        // several together.
        if (mVolumes[v].load()->growWithFreeSpace())
            grew = true;
    }
    if (grew && fitting() >= rows)
        return true;
    // Volumes the host adds on demand may make the room.
    return mAddPagingVolume != nullptr;
}

// The manager does not delete the interface; the previous one goes back to the caller, and null
// turns host requests off.
AddPagingVolumeInterface* TemporaryPagingAndJobManager::setAddPagingVolumeInterface(AddPagingVolumeInterface* volumes)
{
    Hold hold(mMainLock);
    AddPagingVolumeInterface* previous = mAddPagingVolume;
    mAddPagingVolume = volumes;
    return previous;
}

int TemporaryPagingAndJobManager::volumeCount() const { return mVolumeCount.load(); }

StorageSystem* TemporaryPagingAndJobManager::volume(int index) const
{
    if (index < 0 || index >= mVolumeCount.load())
        return nullptr;
    return mVolumes[index].load();
}

// ---------------------------------------------------------------------------------------------
// Job memory (main lock)

TileHeap* TemporaryPagingAndJobManager::heap()
{
    // Made at first need, and again at the next need after a failed setMemoryLimit left no heap.
    if (mHeap == nullptr) {
        mHeap = mRunTime->createHeap(kHeapPageKiB, 0);
        if (mHeap == nullptr)
            throw new VELLException(AsciiStringBuffer("TemporaryPagingAndJobManager: no tile heap"));
        mHeaps.push_back(HeapRecord{mHeap, 0});
        mHeapPages.store(mHeap->heapPages());
    }
    return mHeap;
}

void TemporaryPagingAndJobManager::retireHeap()
{
    if (mHeap == nullptr)
        return;
    // A heap with blocks still out stays in the list; freeJobBlock deletes it when the last of
    // them returns.
    for (auto it = mHeaps.begin(); it != mHeaps.end(); ++it) {
        if (it->heap == mHeap && it->blocksOut == 0) {
            delete it->heap;
            mHeaps.erase(it);
            break;
        }
    }
    mHeap = nullptr;
}

// On failure `block` is left unchanged. On success its old contents are overwritten without being
// freed, so it must not own memory when this is called.
bool TemporaryPagingAndJobManager::allocateJobBlock(JobBlock& block, int tiles, int tileBytes, bool force)
{
    TileHeap* from = heap();
    long long pageBytes = from->pageBytes();
    if (tiles <= 0 || pageBytes <= 0)
        return false;
    // Rounds up to whole pages: 10 tiles of 1000 bytes with 4096-byte pages need (10000 + 4095) /
    // 4096 = 3 pages.
    long long pages = (static_cast<long long>(tiles) * tileBytes + pageBytes - 1) / pageBytes;
    if (pages > INT_MAX)
        return false;
    void* memory = force ? from->force_allocate(static_cast<int>(pages)) : from->allocate(static_cast<int>(pages));
    if (memory == nullptr)
        return false;
    for (HeapRecord& record : mHeaps) {
        if (record.heap == from)
            ++record.blocksOut;
    }
    block.memory = memory;
    block.heap = from;
    block.tiles = tiles;
    block.capacity = tiles;
    block.ticket = nullptr;
    block.kind = JobBlock::Kind::kNone;
    return true;
}

// Does nothing for a block without memory, so it can be called twice. A transfer using the block
// must be settled first, as the ticket is not looked at here.
void TemporaryPagingAndJobManager::freeJobBlock(JobBlock& block)
{
    if (block.memory == nullptr)
        return;
    // Taken from the block and not from mHeap, because setMemoryLimit may have replaced the heap
    // since.
    TileHeap* from = block.heap;
    from->deallocate(block.memory);
    block.memory = nullptr;
    block.heap = nullptr;
    block.tiles = 0;
    block.capacity = 0;
    block.kind = JobBlock::Kind::kNone;
    for (auto it = mHeaps.begin(); it != mHeaps.end(); ++it) {
        if (it->heap != from)
            continue;
        if (--it->blocksOut == 0 && from != mHeap) {
            delete from; // a replaced heap goes with its last block
            mHeaps.erase(it);
        }
        break;
    }
}

long long TemporaryPagingAndJobManager::freeTiles(int tileBytes)
{
    TileHeap* from = heap();
    // Rounds down: 3 free pages of 4096 bytes hold 12 tiles of 1000. The lower bound of 1 keeps a
    // zero tile size from dividing by zero.
    long long tiles = static_cast<long long>(from->pagesFree()) * from->pageBytes() / std::max(tileBytes, 1);
    return tiles > 0 ? tiles : 0;
}

void TemporaryPagingAndJobManager::setMemoryLimit(int KiB)
{
    if (KiB < 0)
        throw new VELLException(AsciiStringBuffer("TemporaryPagingAndJobManager::setMemoryLimit"));
    Hold hold(mMainLock);
    // Jobs keep the blocks they have; only later allocations come from the new heap and count
    // against its limit.
    retireHeap();
    // The division rounds down, so a limit that is not a whole number of pages loses the
    // remainder.
    mHeap = mRunTime->createHeap(kHeapPageKiB, static_cast<unsigned>(KiB) / kHeapPageKiB);
    if (mHeap != nullptr) {
        mHeaps.push_back(HeapRecord{mHeap, 0});
        mHeapPages.store(mHeap->heapPages());
    } else {
        mHeapPages.store(0);
    }
}

int TemporaryPagingAndJobManager::memoryLimit() const
{
    // Uses the atomic page count and not the heap, so it needs no lock. The product is formed in
    // 64 bits and then cut to the range of an int.
    long long kib = static_cast<long long>(mHeapPages.load()) * kHeapPageKiB;
    return static_cast<int>(std::min<long long>(std::max<long long>(kib, 0), INT_MAX));
}

TemporaryPagingAndJobManager::JobRecord* TemporaryPagingAndJobManager::findJob(Job* job) const
{
    if (job == nullptr || job->jobId() < 0)
        return nullptr;
    auto* record = static_cast<JobRecord*>(mJobs.get(static_cast<unsigned>(job->jobId())));
    // Ids are reused after a job goes, so the record must also name this very job before it is
    // trusted to be its own.
    return (record != nullptr && record->job == job) ? record : nullptr;
}

void TemporaryPagingAndJobManager::registerJob(Job* job)
{
    if (job == nullptr)
        return;
    int tileBytes = job->tileBytes();
    if (tileBytes <= 0)
        throw new VELLException(AsciiStringBuffer("TemporaryPagingAndJobManager::registerJob"));
    std::pair<int, int> dimensions = job->jobDimensions();
    auto* record = new JobRecord;
    record->job = job;
    record->jobRows = dimensions.first;
    record->tilesWanted = std::max(dimensions.second, 1);
    record->tileBytes = tileBytes;
    // Jobs of fewer than 3 rows run without read-ahead; the others start armed.
    record->readAheadLimit = dimensions.first < 3 ? -2 : -1;
    record->direction = job->jobTileProgression() == 0 ? 1 : -1;
    record->state = 1;

    Hold hold(mMainLock);
    // Registering a job a second time changes nothing: the record just built is dropped and the
    // first one stays.
    if (findJob(job) != nullptr) {
        delete record;
        return;
    }
    record->id = mJobs.add(record);
    mJobRecords.push_back(record);
    job->setJobId(static_cast<int>(record->id));
    // A registered job unregisters itself when it goes.
    job->setJobManager(this);
    // This count steers memory sharing: firstRequest forces a small grant, and releaseMemory keeps
    // a block with its job, while at most two jobs are registered.
    ++mJobsRegistered;
}

void TemporaryPagingAndJobManager::unregisterJob(Job* job)
{
    Hold hold(mMainLock);
    JobRecord* record = findJob(job);
    if (record == nullptr)
        return;
    mJobs.remove(record->id);
    mJobRecords.erase(std::find(mJobRecords.begin(), mJobRecords.end(), record));
    --mJobsRegistered;
    // No virtual call on the job here: this runs from the job's destructor.
    bool failed = false;
    // The last write-behind must land before its buffer is freed. A failure is not reported to the
    // job, but the row's bits keep it for later reads.
    settleSpare(*record, failed);
    record->state = 0;
    freeJobBlock(record->current);
    freeJobBlock(record->spare);
    job->setJobId(-1);
    delete record;
    // Memory came free, so jobs waiting in getMemory can try again.
    signalWaiters();
}

// Passes the memory from a local block to the job. The job's former block must have been freed
// before, since its pointer is overwritten here.
void TemporaryPagingAndJobManager::grant(JobRecord& record, JobBlock& block)
{
    record.current.memory = block.memory;
    record.current.heap = block.heap;
    record.current.tiles = block.tiles;
    record.current.capacity = block.capacity;
    record.current.ticket = nullptr;
    record.current.kind = JobBlock::Kind::kNone;
    record.tilesGranted = block.tiles;
    record.state = 2;
    record.job->setMemory(block.tiles, block.memory);
}

// Tries the full wish first, then a share of what is free, and with few jobs a small forced block.
// False means the job has to wait.
bool TemporaryPagingAndJobManager::firstRequest(JobRecord& record)
{
    int wanted = record.tilesWanted;
    JobBlock block;
    if (allocateJobBlock(block, wanted, record.tileBytes, false)) {
        grant(record, block);
        return true;
    }

    bool granted = false;
    {
        Hold memory(mMemoryLock);
        long long free = freeTiles(record.tileBytes);
        if (free > 0) {
            // Steps down through about a half, a third, a quarter, an eighth and a tenth of the
            // wish. For 100 wanted and 40 free, 40 is not above 50 but is above 34, so 34 tiles
            // are asked for; with 5 free it ends at min(10, 5) = 5.
            long long n = wanted;
            long long want;
            if (free > (n + 1) / 2)
                want = (n + 1) / 2;
            else if (free > n / 3 + 1)
                want = n / 3 + 1;
            else if (free > (n + 3) / 4)
                want = (n + 3) / 4;
            else if (free > (n + 7) / 8)
                want = (n + 7) / 8;
            else
                want = std::min((n + 9) / 10, free);
            want = std::max<long long>(want, 1);
            granted = allocateJobBlock(block, static_cast<int>(want), record.tileBytes, false);
        }
    }
    if (granted) {
        grant(record, block);
        return true;
    }

    // With so few jobs there may be nobody whose release would wake this one, so at most 2 tiles
    // are taken by force_allocate instead of waiting.
    if (mJobsRegistered <= 2 && allocateJobBlock(block, std::min(2, wanted), record.tileBytes, true)) {
        grant(record, block);
        return true;
    }
    return false;
}

// For a job that has memory: tries to enlarge it, and otherwise gives it its present block for
// another round.
void TemporaryPagingAndJobManager::laterRequest(JobRecord& record)
{
    JobBlock& current = record.current;
    long long free = freeTiles(record.tileBytes);
    if (free > 0 && record.tilesGranted < record.tilesWanted && free >= record.tilesGranted) {
        // Grow, asking for the larger block before the old one goes back, so that the job
        // never holds memory it has given back.
        Hold memory(mMemoryLock);
        JobBlock block;
        // With 10 tiles granted, 50 wanted and 20 free, the first request is for 30. That can fail
        // since the old 10 are still out, and the second asks for the 20 that are free.
        int want = static_cast<int>(std::min<long long>(free + record.tilesGranted, record.tilesWanted));
        bool grown = allocateJobBlock(block, want, record.tileBytes, false);
        if (!grown && free > record.tilesGranted) {
            want = static_cast<int>(std::min<long long>(free, record.tilesWanted));
            grown = allocateJobBlock(block, want, record.tileBytes, false);
        }
        if (grown) {
            // The old contents are not copied; the job starts its next round with an empty block.
            freeJobBlock(current);
            grant(record, block);
            return;
        }
    }
    // The heap may answer with another address, which has to be stored because jobHolding finds
    // the job by it. On null the old pointer is kept.
    void* memory = current.heap->reallocate(current.memory);
    if (memory != nullptr)
        current.memory = memory;
    current.tiles = record.tilesGranted;
    record.job->setMemory(record.tilesGranted, current.memory);
}

void TemporaryPagingAndJobManager::getMemory(Job* job)
{
    Hold hold(mMainLock);
    for (;;) {
        // Looked up again on each turn: the lock was given up during the wait, and the job may
        // have been unregistered meanwhile.
        JobRecord* record = findJob(job);
        if (record == nullptr)
            return;
        // A record whose memory was taken back by releaseMemory starts over.
        if (record->state == 2 && record->current.memory != nullptr) {
            laterRequest(*record);
            return;
        }
        if (firstRequest(*record))
            return;
        // A signal is no promise of memory, since another job may take it first; the loop
        // therefore tries the request anew.
        waitForSignal();
    }
}

void TemporaryPagingAndJobManager::releaseMemory(Job* job)
{
    Hold hold(mMainLock);
    JobRecord* record = findJob(job);
    if (record != nullptr && record->current.memory != nullptr) {
        // Memory really goes back only when fewer than 5 tiles are free and more than two jobs are
        // registered. The job is then told it has none, and its next getMemory starts with
        // firstRequest.
        if (freeTiles(record->tileBytes) < 5 && mJobsRegistered > 2) {
            freeJobBlock(record->current);
            record->tilesGranted = 0;
            record->job->setMemory(0, nullptr);
        } else {
            // The block stays with the job and is only marked inactive, so the next getMemory goes
            // through laterRequest and reallocate.
            record->current.heap->setInactive(record->current.memory);
        }
    }
    signalWaiters();
}

// Under the main lock; returns with it held. Each waiter has its own manual-reset event, set
// by the next signal, so a signal that comes before the wait begins is not lost.
void TemporaryPagingAndJobManager::waitForSignal()
{
    Event* event = nullptr;
    if (!mIdleEvents.empty()) {
        event = mIdleEvents.back();
        mIdleEvents.pop_back();
    } else {
        event = mRunTime->newEvent();
    }
    // Reset while the main lock is held and before the event is listed, so a signal given after
    // the lock is released cannot be wiped out.
    event->set(false);
    mWaiting.push_back(event);
    // Released directly, past the caller's Hold, so it must be claimed again before returning or
    // that Hold would release a mutex it does not have.
    mMainLock->release();
    event->wait();
    mMainLock->claim();
    // signalWaiters normally has emptied the list. If the event is still there it is taken out, so
    // that it is not in both lists.
    auto it = std::find(mWaiting.begin(), mWaiting.end(), event);
    if (it != mWaiting.end())
        mWaiting.erase(it);
    mIdleEvents.push_back(event);
}

void TemporaryPagingAndJobManager::signalWaiters()
{
    // Wakes all waiters, since the freed memory may suit a small request where the first in line
    // needs more.
    for (Event* event : mWaiting)
        event->set(true);
    // The events are not deleted; each waiter puts its own back on the idle list when it wakes.
    mWaiting.clear();
}

} // namespace Vell

// ---------------------------------------------------------------------------------------------
// Entry points

extern "C" Vell::JobManager* makeJobManager()
{
    // Needs a current run time: the constructor throws when there is none.
    return new Vell::TemporaryPagingAndJobManager(Vell::VELLSession::currentRunTime());
}

extern "C" void destroyJobManager(Vell::JobManager*)
{
    // The object is also the paging system and dies with it.
}

extern "C" Vell::TemporaryFilePagingSystemInterface* makeTemporaryFilePagingSystem(Vell::FileSpecifier const* pageFile)
{
    Vell::VELLSession* session = Vell::VELLSession::Session();
    if (session == nullptr)
        return nullptr;
    // Answers null when the session's job manager is of another kind, since only this class serves
    // both roles.
    auto* manager = dynamic_cast<Vell::TemporaryPagingAndJobManager*>(session->jobManager());
    if (manager == nullptr)
        return nullptr;
    int index = -1;
    // The limit of 0 sizes the volume by the free space. When the system refuses the file for want
    // of handles or memory, addVolume throws its own exception, which passes through with the file
    // name and reason.
    if (pageFile == nullptr || !manager->addVolume(*pageFile, 0, index))
        Vell::raise(Vell::PagingError::kVolumeCreateFailed, Vell::kNoVolumeFileMessage);
    return manager;
}

extern "C" void destroyTemporaryFilePagingSystem(Vell::TemporaryFilePagingSystemInterface* pagingSystem)
{
    // The pointer from makeTemporaryFilePagingSystem is the session's job manager itself, so that
    // manager must not be used after this either.
    delete pagingSystem;
}
