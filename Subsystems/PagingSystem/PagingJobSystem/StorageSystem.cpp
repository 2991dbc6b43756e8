/*
 * Divides one temporary file into byte sections and hands them out under integer keys. The
 * constructor creates the file and enters its whole size as one free section; allocate moves or
 * splits a free section into the used list, and deallocate merges it back. A key leads to the
 * address of its list node, so a section in use must stay in the same node until it is released.
 * The free list is kept in order of offset, which merging and trimming rely on, while the used
 * list has no order. A change of size rebuilds the free list around the sections in use, which are
 * never moved. The code here manages offsets only and does not transfer the data itself.
 */
#include "Subsystems/PagingSystem/PagingJobSystem/StorageSystem.h"

#include "Vell/FileSpecifier.h"
#include "Vell/Locks.h"
#include "Vell/RunTimeInterface.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <iterator>
#include <new>

namespace Vell {

// ---------------------------------------------------------------------------------------------
// KeyList

KeyList::KeyList(int maximum) : mMaximum(maximum) {}

unsigned int KeyList::add(void* entry) { return mSlots.add(entry); }

void KeyList::remove(unsigned int key) { mSlots.remove(key); }

// A negative index is turned away before the conversion to unsigned, which would make it a very
// large key.
void* KeyList::operator[](int key) const { return key < 0 ? nullptr : mSlots.get(static_cast<unsigned int>(key)); }

void* KeyList::get(unsigned int key) const { return mSlots.get(key); }

int KeyList::numInList() const { return static_cast<int>(mSlots.slotCount() - mSlots.freedCount()); }

int KeyList::maxInList() const { return mMaximum; }

// ---------------------------------------------------------------------------------------------
// StorageSystem

bool bySectionOffset(StorageSystem::_section const& a, StorageSystem::_section const& b)
{
    return a.offset < b.offset;
}

long long volumeSizeFor(long long freeBytes)
{
    if (freeBytes <= 0)
        return 0;
    // A quarter of the free space is left to others: 1000 bytes give 750. In the default rounding
    // mode halves go to the even number, so for 10 bytes the quarter of 2.5 becomes 2 and the
    // result is 8.
    return freeBytes - static_cast<long long>(std::nearbyint(static_cast<double>(freeBytes) * 0.25));
}

StorageSystem::StorageSystem(RunTimeInterface* runTime, FileSpecifier const* spec, long long size)
    : mRunTime(runTime), mMutex(nullptr), mKeys(2147483647), mFile(-1), mFileError(0), mSize(size > 0 ? size : 0),
      mFollowsFreeSpace(false)
{
    if (mRunTime == nullptr)
        return;
    if (spec != nullptr)
        mLocation = spec->string();
    // The file is created only when the volume has room for the full size. If that test fails,
    // creation is not tried and mFileError stays 0.
    if (spec != nullptr && size > 0 && mRunTime->maximumFileBytesOnVolume(&spec->string()) >= size) {
        // Cleared so that an error kept below comes from this creation and not from an earlier
        // call.
        errno = 0;
        mFile = mRunTime->createTemporaryFile(spec);
        if (mFile == -1)
            mFileError = errno;
    }
    mMutex = mRunTime->newMutexLock();
    // Without a file nothing is free: sections handed out would lose their data.
    if (mFile != -1)
        mFree.push_back(_section{0, size});
}

StorageSystem::~StorageSystem()
{
    // A file exists only if a run time was given, so mRunTime needs no null test here.
    if (mFile != -1)
        mRunTime->closeFile(mFile);
    delete mMutex;
}

bool StorageSystem::allocate(unsigned int bytes, unsigned int& key)
{
    // This value stands for failure and is set before the first return, so the caller never keeps
    // an old key.
    key = 0xFFFFFFFFu;
    if (bytes == 0)
        return false;
    AutoMutexLocker locker(mMutex);
    // First fit: the list is ordered by offset, so the lowest section that is large enough wins,
    // even if a later one fits more closely.
    auto fit = mFree.begin();
    while (fit != mFree.end() && fit->size < static_cast<long long>(bytes))
        ++fit;
    if (fit == mFree.end())
        return false;

    try {
        if (fit->size == static_cast<long long>(bytes)) {
            // The key is made before the move, so a failed add leaves both lists as they were.
            // Splicing relinks the node without copying it, so the address stored under the key
            // stays good.
            key = mKeys.add(&*fit);
            mUsed.splice(mUsed.end(), mFree, fit);
        } else {
            // Takes the front of the free section: asking for 300 of {0, 1000} uses {0, 300} and
            // leaves {300, 700}. The free section is cut only after the key exists, so on failure
            // removing the new node undoes everything.
            mUsed.push_front(_section{fit->offset, static_cast<long long>(bytes)});
            try {
                key = mKeys.add(&mUsed.front());
            } catch (std::bad_alloc const&) {
                mUsed.pop_front();
                throw;
            }
            fit->offset += bytes;
            fit->size -= bytes;
        }
    } catch (std::bad_alloc const&) {
        key = 0xFFFFFFFFu;
        return false;
    }
    return true;
}

void StorageSystem::deallocate(unsigned int key)
{
    AutoMutexLocker locker(mMutex);
    auto const* section = static_cast<_section const*>(mKeys.get(key));
    if (section == nullptr)
        return;
    mKeys.remove(key);
    auto used = mUsed.begin();
    // The node is sought by address, not by offset, because the splice and erase below need its
    // iterator.
    while (used != mUsed.end() && &*used != section)
        ++used;
    if (used == mUsed.end())
        return;

    // Serves only as a search value, the first byte behind the released section. The search stops
    // at the first free section at or after it, and the one before that is the only possible
    // neighbour on the left.
    _section const end{used->offset + used->size, 0};
    auto next = mFree.begin();
    while (next != mFree.end() && bySectionOffset(*next, end))
        ++next;
    auto previous = next == mFree.begin() ? mFree.end() : std::prev(next);
    bool const joinsPrevious = previous != mFree.end() && previous->offset + previous->size == used->offset;
    bool const joinsNext = next != mFree.end() && next->offset == end.offset;

    // With {0, 100} and {150, 50} free, releasing {100, 50} touches both, so the left one grows to
    // {0, 200} and the right one is erased.
    if (joinsPrevious && joinsNext) {
        previous->size += used->size + next->size;
        mFree.erase(next);
        mUsed.erase(used);
    } else if (joinsPrevious) {
        previous->size += used->size;
        mUsed.erase(used);
    } else if (joinsNext) {
        next->offset = used->offset;
        next->size += used->size;
        mUsed.erase(used);
    } else {
        // With no neighbour to join, the node itself moves in front of next, which keeps the order
        // by offset and needs no memory.
        mFree.splice(next, mUsed, used);
    }
    // A section handed out before the size was reduced may reach past it. With a size of 500,
    // releasing {400, 200} leaves only {400, 100} free.
    trimFreeTail();
}

void StorageSystem::trimFreeTail()
{
    // Only the last free sections can reach past the size: the list is ordered by offset.
    while (!mFree.empty() && mFree.back().offset + mFree.back().size > mSize) {
        if (mFree.back().offset >= mSize)
            mFree.pop_back();
        else
            mFree.back().size = mSize - mFree.back().offset;
    }
}

long long StorageSystem::resetSize(long long size)
{
    AutoMutexLocker locker(mMutex);
    setSizeLocked(size);
    return mSize;
}

bool StorageSystem::growWithFreeSpace()
{
    if (!mFollowsFreeSpace.load() || mFile == -1)
        return false;
    // Measured outside the mutex: the run time takes a lock of its own for it.
    long long const freeNow = mRunTime->maximumFileBytesOnVolume(&mLocation);
    AutoMutexLocker locker(mMutex);
    long long used = 0;
    for (_section const& section : mUsed)
        used += section.size;
    // Bytes in use are added to the volume's free space, as both are open to this storage: 600
    // free and 400 used give 750. The result is not allowed below the used bytes, and a size that
    // is no larger than the present one is ignored.
    long long const size = std::max(volumeSizeFor(freeNow + used), used);
    if (size <= mSize)
        return false;
    setSizeLocked(size);
    return true;
}

long long StorageSystem::sectionsThatFit(long long bytes) const
{
    if (bytes <= 0)
        return 0;
    AutoMutexLocker locker(mMutex);
    long long sections = 0;
    // Each gap is divided on its own because a section cannot span two. For 100 bytes, gaps of 250
    // and 170 hold 2 + 1 = 3 sections, although their sum of 420 would suggest 4.
    for (_section const& section : mFree)
        sections += section.size / bytes;
    return sections;
}

// The caller must hold the mutex. Sections in use beyond a reduced size keep their place and keys;
// only the free space is worked out again.
void StorageSystem::setSizeLocked(long long size)
{
    if (size < 0)
        size = 0;
    mSize = size;
    if (mFile == -1)
        return;
    // The free space is what no section uses below the size: the gaps between the sections in
    // use, in order of offset.
    std::vector<_section> used(mUsed.begin(), mUsed.end());
    // Sorting a copy leaves the nodes of mUsed alone, to which the keys point.
    std::sort(used.begin(), used.end(), bySectionOffset);
    std::list<_section> free;
    long long offset = 0;
    // With a size of 1000 and {100, 200} and {600, 100} in use, the gaps are {0, 100} and {300,
    // 300}, and the tail added after the loop is {700, 300}.
    for (_section const& section : used) {
        if (section.offset >= mSize)
            break;
        if (section.offset > offset)
            free.push_back(_section{offset, section.offset - offset});
        offset = std::max(offset, section.offset + section.size);
    }
    if (offset < mSize)
        free.push_back(_section{offset, mSize - offset});
    mFree.swap(free);
}

long long StorageSystem::size() const
{
    AutoMutexLocker locker(mMutex);
    return mSize;
}

// Gives -1 for a key without a section, since 0 is a valid offset.
long long StorageSystem::sectionOffset(unsigned int key) const
{
    auto const* section = static_cast<_section const*>(mKeys.get(key));
    return section != nullptr ? section->offset : -1;
}

// The result is a copy made under the mutex and does not follow later changes; its order is not
// that of the offsets.
std::vector<StorageSystem::_section> StorageSystem::usedSections() const
{
    AutoMutexLocker locker(mMutex);
    return std::vector<_section>(mUsed.begin(), mUsed.end());
}

std::vector<StorageSystem::_section> StorageSystem::freeSections() const
{
    AutoMutexLocker locker(mMutex);
    return std::vector<_section>(mFree.begin(), mFree.end());
}

// The sum may be spread over several gaps, so allocate can still refuse a request of this many
// bytes.
long long StorageSystem::freeBytes() const
{
    AutoMutexLocker locker(mMutex);
    long long bytes = 0;
    for (_section const& section : mFree)
        bytes += section.size;
    return bytes;
}

} // namespace Vell
