#ifndef VELL_SUBSYSTEMS_PAGINGSYSTEM_PAGINGJOBSYSTEM_TEMPORARYPAGINGANDJOBMANAGER_H
#define VELL_SUBSYSTEMS_PAGINGSYSTEM_PAGINGJOBSYSTEM_TEMPORARYPAGINGANDJOBMANAGER_H

#include "Vell/IdList.h"
#include "Vell/PagingSystemInterface.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace Vell {

class Event;
class FileIOTicket;
class MutexLock;
class RunTimeInterface;
class StorageSystem;
class TileHeap;

// The default paging system and the job memory manager in one object.
//
// Tile blocks live in groups (one per image): a grid of rows by columns of equal blocks. A row
// gets one section of a paging volume, wide enough for all its columns, the first time any of
// its blocks is stored, and gives it back when its last block is deleted. Adjacent blocks of a
// row move in one transfer, up to 100 transfers in flight per call. For a tile job's buffer the
// next tile row is read ahead and a filled buffer is written behind.
//
// Locks: the main lock (held by every multi-block transfer, volume addition and job-memory
// operation), then a volume's mutex, then the run time's ticket mutex. The memory mutex is
// taken only inside the main lock; the group mutex is never held while another lock is taken.
//
// Volumes added without a limit are sized by the free space of their file system and grow with
// it: a row that no volume can take measures the free space again before it is refused.
//
// Failures: a transfer that fails raises TemporaryFilePagingSystemException (kTransferFailed);
// bad ids raise kTransferFailed too; a row that no volume can take raises kVolumeFull, or
// TemporaryFileRefusedException (kVolumeCreateFailed) naming the file when the volume added for it
// was refused for want of descriptors or memory. Failure belongs to the block: one whose latest
// store failed (its write, in the background too, or the want of a volume) raises on read until a
// store of it succeeds, so no caller takes stale bytes for pixels, while the blocks around it stay
// readable.
class TemporaryPagingAndJobManager : public TemporaryFilePagingSystemInterface, public JobManager {
public:
    // Transfers one multi-block call keeps in flight at once.
    static constexpr int kMaxTransfersInFlight = 100;
    // Read-ahead and write-behind transfers that jobs may hold between calls, all jobs together.
    // With the run time's 200 tickets this leaves every call its 100 and room for single-block
    // transfers, so no caller can wait for a ticket that only a waiting caller could release.
    static constexpr int kMaxJobTransfers = 64;
    // Largest single transfer; longer runs are split (the system moves at most 2 GiB at once).
    static constexpr std::uint32_t kMaxTransferBytes = 1u << 30;
    static constexpr int kMaxBlockBytes = 1 << 30;
    static constexpr int kMaxVolumes = 1024;
    // Tile-heap pages are 16 KiB.
    static constexpr int kHeapPageKiB = 16;

    // The run time is not owned; it must outlive the manager.
    explicit TemporaryPagingAndJobManager(RunTimeInterface* runTime);
    // Deletes every volume (which deletes its file), the groups and the tile heaps. Jobs still
    // registered are detached from the manager and lose their memory.
    ~TemporaryPagingAndJobManager() override;

    TemporaryPagingAndJobManager(TemporaryPagingAndJobManager const&) = delete;
    TemporaryPagingAndJobManager& operator=(TemporaryPagingAndJobManager const&) = delete;

    // PagingSystemInterface
    bool isWriteable(long long const& group) const override;
    long long invalidGroupId() const override;
    bool isInvalidGroupId(long long const& group) const override;
    long long newGroup(int rows, int columns, int blockBytes) override;
    long long newBlock(long long const& group, int row, int column) override;
    void deleteBlock(long long const& group, long long const& block) override;
    void getBlock(long long const& group, long long const& block, unsigned char* data) override;
    void getBlocks(long long const& group, int count, long long const* blocks, unsigned char* data) override;
    void storeBlock(long long const& group, long long const& block, unsigned char* data) override;
    void storeBlocks(long long const& group, long long const* blocks, int count, unsigned char* data) override;

    // TemporaryFilePagingSystemInterface
    // False when the volume's file cannot be created (nothing is added then). A file the system
    // refuses for want of descriptors or memory raises TemporaryFileRefusedException* (type
    // kVolumeCreateFailed, the system's error number) "Unable to create temporary file "<path>":
    // <reason>" instead; so do a volume the host adds on demand and the first volume of the
    // default paging system, which the session passes on with that message.
    bool addVolume(FileSpecifier const& location, long long byteLimit, int& volumeIndex) override;
    void setVolumeLimit(int volumeIndex, long long byteLimit) override;
    // The host's requestPagingVolume is called with the main lock held: it must not call back
    // into the manager (it returns the location; the manager adds the volume itself).
    AddPagingVolumeInterface* setAddPagingVolumeInterface(AddPagingVolumeInterface* volumes) override;
    void getBlocksInPlace(long long const& group, int count, long long const* blocks, unsigned char* data) override;
    void storeBlocksInPlace(long long const& group, long long const* blocks, int count, unsigned char* data) override;

    // JobManager
    void setMemoryLimit(int KiB) override;
    int memoryLimit() const override;
    void registerJob(Job* job) override;
    void unregisterJob(Job* job) override;
    void getMemory(Job* job) override;
    void releaseMemory(Job* job) override;

    // Whether `rows` more rows of `rowBytes` bytes can be stored: they fit the volumes' free
    // sections, once the volumes that follow the free space have grown with what is free now
    // when they do not fit as they are; or a host that adds volumes on demand is set. `freeBytes`
    // receives the volumes' free bytes.
    bool hasRoomForRows(long long rows, long long rowBytes, long long& freeBytes);

    int volumeCount() const;
    // Null for an index that names no volume.
    StorageSystem* volume(int index) const;

    static long long blockId(int row, int column);
    static int blockRow(long long block);
    static int blockColumn(long long block);

private:
    struct RowRecord;
    struct GroupRecord;
    struct JobBlock;
    struct JobRecord;
    struct HeapRecord;
    class TransferBatch;

    static constexpr int kGroupChunks = 26;

    GroupRecord* findGroup(long long group) const;
    GroupRecord& liveGroup(long long group) const;
    RowRecord& rowOf(GroupRecord& group, long long block, int& row, int& column) const;
    void giveRowStorage(GroupRecord& group, int row);
    void takeRowStorage(long long groupId, RowRecord& row);
    void freeGroup(long long groupId, GroupRecord& group);
    bool addVolumeLocked(FileSpecifier const& location, long long byteLimit, int& volumeIndex);
    void settlePendingWrites(long long groupId, RowRecord& row);

    JobRecord* findJob(Job* job) const;
    JobRecord* jobHolding(void const* memory) const;
    void settleSpare(JobRecord& record, bool& failed);
    // Read-ahead data of the group (of one row of it, when given) is no longer to be used.
    void forgetReadAhead(long long groupId, RowRecord const* row);
    void freeJobBlock(JobBlock& block);
    bool allocateJobBlock(JobBlock& block, int tiles, int tileBytes, bool force);
    void grant(JobRecord& record, JobBlock& block);
    bool firstRequest(JobRecord& record);
    void laterRequest(JobRecord& record);
    long long freeTiles(int tileBytes);
    TileHeap* heap();
    void retireHeap();
    void waitForSignal();
    void signalWaiters();

    enum class ReadAhead { kNone, kHit, kStart };
    ReadAhead readAhead(JobRecord& record, long long groupId, GroupRecord& group, int row, int column,
                        int count, bool& failed);
    bool issueReadAhead(JobRecord& record, long long groupId, GroupRecord& group, int row, int column,
                        int count);
    bool writeBehind(JobRecord& record, long long groupId, GroupRecord& group, int row, int column,
                     int count, bool& failed);

    struct BlockRun;
    // getBlocks and storeBlocks; `jobMemory` lets a job's own buffer be served by its read-ahead
    // block or written behind.
    void readRuns(long long const& group, int count, long long const* blocks, unsigned char* data, bool jobMemory);
    void writeRuns(long long const& group, long long const* blocks, int count, unsigned char* data, bool jobMemory);
    // The frame of getBlocks and storeBlocks: checks the arguments and every block, then hands the
    // list run by run to `transfer(batch, run, failed)` under the main lock, stopping early when
    // it returns false, and raises kTransferFailed when any transfer failed.
    template <class Transfer>
    void transferRuns(long long groupId, int count, long long const* blocks, unsigned char* data, Transfer transfer);

    AddPagingVolumeInterface* mAddPagingVolume;
    RunTimeInterface* mRunTime;

    // Volumes never move once added: transfers read them without the main lock.
    std::atomic<StorageSystem*> mVolumes[kMaxVolumes];
    std::atomic<int> mVolumeCount;

    // Group records in chunks of 64, 128, 256 ... that never move, so that lock-free readers
    // stay valid while newGroup adds records.
    std::atomic<GroupRecord*> mGroupChunks[kGroupChunks];
    std::atomic<int> mGroupsMade;

    TileHeap* mHeap;
    std::atomic<int> mHeapPages;
    // Heaps replaced by setMemoryLimit live on until their last block comes back.
    std::vector<HeapRecord> mHeaps;

    int mJobsRegistered;
    int mJobTransfers;
    std::vector<Event*> mWaiting;
    std::vector<Event*> mIdleEvents;

    IdList mJobs;
    std::vector<JobRecord*> mJobRecords;

    MutexLock* mMainLock;
    MutexLock* mMemoryLock;
    MutexLock* mGroupLock;
};

} // namespace Vell

#endif
