#ifndef VELL_SUBSYSTEMS_PAGINGSYSTEM_PAGINGJOBSYSTEM_STORAGESYSTEM_H
#define VELL_SUBSYSTEMS_PAGINGSYSTEM_PAGINGJOBSYSTEM_STORAGESYSTEM_H

#include "Vell/IdSlots.h"
#include "Vell/StringBuffer.h"

#include <atomic>
#include <list>
#include <vector>

namespace Vell {

class FileSpecifier;
class MutexLock;
class RunTimeInterface;

// Maps a paging volume's keys to its sections in use. Keys are assigned as IdList ids are (the
// most recently freed key first, then the lowest free key, else a new one), by the same slot
// table. No lock of its own: the volume's mutex covers changes. An entry of a key handed out
// may be read without that mutex while other keys are added, since entries never move.
class KeyList {
public:
    explicit KeyList(int maximum);
    KeyList(KeyList const&) = delete;
    KeyList& operator=(KeyList const&) = delete;

    unsigned int add(void* entry);
    void remove(unsigned int key);
    void* operator[](int key) const;
    void* get(unsigned int key) const;
    int numInList() const;
    int maxInList() const;

private:
    IdSlots mSlots;
    int mMaximum;
};

// The size of a volume sized by the free space of its file system: all of it but a quarter, so
// that the volume leaves room for the rest of the system.
long long volumeSizeFor(long long freeBytes);

// One paging volume: a temporary file whose byte range is handed out in sections, first fit.
// A section keeps its offset for its whole life; the volume never moves data. The file is
// created (and removed again when the volume goes) only when its file system has room for the
// whole size; a volume without a file hands out no sections, so no data is lost in it.
//
// A volume that follows the free space of its file system (one the paging system sized by that
// space) can grow later: space freed on the disk since it was sized is not lost to it.
class StorageSystem {
public:
    struct _section {
        long long offset;
        long long size;
    };

    StorageSystem(RunTimeInterface* runTime, FileSpecifier const* spec, long long size);
    ~StorageSystem();
    StorageSystem(StorageSystem const&) = delete;
    StorageSystem& operator=(StorageSystem const&) = delete;

    // Reserves `bytes` bytes at the lowest offset that has room; sets `key` and returns true, or
    // sets `key` to 0xFFFFFFFF and returns false when no free section is large enough (a
    // request of 0 bytes is refused too).
    bool allocate(unsigned int bytes, unsigned int& key);
    // Gives the section back, merging it with free neighbours; unknown keys are ignored.
    void deallocate(unsigned int key);
    // Makes `size` (0 for a negative one) the volume's size and returns it: free space beyond
    // it is no longer handed out, and space up to it that no section uses becomes free. Sections
    // in use keep their place; one lying beyond the size is not handed out again once given back.
    // A volume without a file keeps nothing free whatever its size.
    long long resetSize(long long size);
    long long size() const;

    void setFollowsFreeSpace(bool follows) { mFollowsFreeSpace.store(follows); }
    // For a volume that follows the free space: measures the space now free on its file system
    // and raises the size to volumeSizeFor(that space + the bytes of its sections in use), which
    // the file can take; the size is never lowered. Answers whether it grew.
    bool growWithFreeSpace();
    // How many sections of `bytes` bytes the free space can still hand out.
    long long sectionsThatFit(long long bytes) const;

    // The offset of the section of `key`, or -1 when the key names none. Safe without the
    // volume's mutex for a key the caller holds, while other threads allocate and release.
    long long sectionOffset(unsigned int key) const;
    KeyList const& keyList() const { return mKeys; }
    // The run-time handle of the volume's file; -1 when it has none.
    int fileHandle() const { return mFile; }
    // Why the run time could not make the file (its errno); 0 when it made it or was not asked.
    int fileError() const { return mFileError; }

    // Snapshots for inspection: the used sections in list order and the free ones by offset.
    std::vector<_section> usedSections() const;
    std::vector<_section> freeSections() const;
    long long freeBytes() const;

private:
    // Drops or cuts the free space that lies beyond the size.
    void trimFreeTail();
    // resetSize, under the mutex.
    void setSizeLocked(long long size);

    RunTimeInterface* mRunTime;
    MutexLock* mMutex;
    std::list<_section> mUsed;
    std::list<_section> mFree;
    KeyList mKeys;
    int mFile;
    int mFileError;
    long long mSize;
    // Where the file lies, for measuring its file system's free space.
    StringBuffer mLocation;
    std::atomic<bool> mFollowsFreeSpace;
};

// The order of the free list: true when `a` lies at a lower offset than `b`.
bool bySectionOffset(StorageSystem::_section const& a, StorageSystem::_section const& b);

} // namespace Vell

#endif
