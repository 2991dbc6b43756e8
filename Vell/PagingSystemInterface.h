#ifndef VELL_PAGINGSYSTEMINTERFACE_H
#define VELL_PAGINGSYSTEMINTERFACE_H

#include "Vell/FileSpecifier.h"
#include "Vell/VELLException.h"

namespace Vell {

class Job;

// A store of fixed-size blocks in groups; group and block ids are 64-bit.
class PagingSystemInterface {
public:
    virtual ~PagingSystemInterface() = default;

    virtual bool isWriteable(long long const& group) const = 0;
    virtual long long invalidGroupId() const = 0;
    virtual bool isInvalidGroupId(long long const& group) const = 0;
    virtual long long newGroup(int rows, int columns, int blockBytes) = 0;
    virtual long long newBlock(long long const& group, int row, int column) = 0;
    virtual void deleteBlock(long long const& group, long long const& block) = 0;
    virtual void getBlock(long long const& group, long long const& block, unsigned char* data) = 0;
    // Block i of the list is at data + i x block bytes.
    virtual void getBlocks(long long const& group, int count, long long const* blocks, unsigned char* data) = 0;
    virtual void storeBlock(long long const& group, long long const& block, unsigned char* data) = 0;
    virtual void storeBlocks(long long const& group, long long const* blocks, int count, unsigned char* data) = 0;
};

// A pager whose groups read an image file (delay load, direct read). Its group ids come from its
// own group makers, so newGroup answers the invalid id. A tiled image moves its tiles out of such
// a pager into the default pager before the file is closed.
class FileBackedPagingSystemInterface : public PagingSystemInterface {
public:
    // True when tiles are decoded from the file on first use (delay load); moving such tiles
    // is reported to the session's progress callback.
    virtual bool decodesOnDemand() const = 0;
    // For a group that keeps decoded tiles (isWriteable): the default-pager group holding them.
    virtual void getDefaultPagerGroupId(long long const& group, long long& defaultGroup) = 0;
    // For a group that keeps decoded tiles: decodes the block into `data` when it was never
    // loaded, hands its default-pager block over in `defaultBlock` and releases the slot
    // (without the default-pager block). Answers whether slots of the group are still in use.
    virtual bool moveBlockToDefaultPager(long long const& group, long long const& block, unsigned char* data,
                                         long long& defaultBlock) = 0;

    // What newBlock answers for every position of a grid of `rows` x `columns` tiles, row by row
    // into `blocks`, in one call (a pager that guards its groups takes the guard once). Nothing is
    // taken when a position is refused.
    virtual void newBlocks(long long const& group, int rows, int columns, long long* blocks);
    // deleteBlock for `count` blocks in one call; blocks the group does not hold are passed over.
    virtual void deleteBlocks(long long const& group, long long const* blocks, int count);
};

// A host's source of further paging volumes when every volume is full.
class AddPagingVolumeInterface {
public:
    virtual ~AddPagingVolumeInterface() = default;
    // Fills `location` and `byteLimit` for a volume that can take `bytesNeeded`; answers 1 when it did.
    virtual int requestPagingVolume(unsigned int bytesNeeded, FileSpecifier& location, long long& byteLimit) = 0;
};

// A paging system that keeps its blocks in temporary files (paging volumes).
class TemporaryFilePagingSystemInterface : public PagingSystemInterface {
public:
    ~TemporaryFilePagingSystemInterface() override;

    virtual bool addVolume(FileSpecifier const& location, long long byteLimit, int& volumeIndex) = 0;
    virtual void setVolumeLimit(int volumeIndex, long long byteLimit) = 0;
    virtual AddPagingVolumeInterface* setAddPagingVolumeInterface(AddPagingVolumeInterface* volumes) = 0;

    // getBlocks and storeBlocks for a pager that passes on a tile job's memory and goes on using
    // it after the call: the memory is filled or written as it is, never exchanged for a
    // read-ahead or write-behind block of the job.
    virtual void getBlocksInPlace(long long const& group, int count, long long const* blocks, unsigned char* data)
    {
        getBlocks(group, count, blocks, data);
    }
    virtual void storeBlocksInPlace(long long const& group, long long const* blocks, int count, unsigned char* data)
    {
        storeBlocks(group, blocks, count, data);
    }
};

// Shares one tile-memory budget among tile jobs.
class JobManager {
public:
    virtual ~JobManager() = default;

    virtual void setMemoryLimit(int KiB) = 0;
    virtual int memoryLimit() const = 0;
    virtual void registerJob(Job* job) = 0;
    virtual void unregisterJob(Job* job) = 0;
    virtual void getMemory(Job* job) = 0;
    virtual void releaseMemory(Job* job) = 0;
};

VELL_DECLARE_EXCEPTION(TemporaryFilePagingSystemException,
                       kVolumeCreateFailed = 0,
                       kVolumeFull = 1,
                       kTransferFailed = 2);

// A volume's file that the system refused for want of descriptors or memory (kVolumeCreateFailed):
// the message names the file and the reason, whose number the caller can tell by without reading
// the text.
class TemporaryFileRefusedException : public TemporaryFilePagingSystemException {
public:
    TemporaryFileRefusedException(StringBuffer const& message, int systemError);
    int systemError() const { return mSystemError; }

private:
    int mSystemError;
};

} // namespace Vell

extern "C" {
Vell::JobManager* makeJobManager();
void destroyJobManager(Vell::JobManager* manager);
Vell::TemporaryFilePagingSystemInterface* makeTemporaryFilePagingSystem(Vell::FileSpecifier const* pageFile);
void destroyTemporaryFilePagingSystem(Vell::TemporaryFilePagingSystemInterface* pagingSystem);
}

#endif
