// A DEM data set as the reader's frames and row iterators use it: behind the read file's lock.
#ifndef VELL_INTERNALFORMATS_DEM_DEMDATASETACCESS_H
#define VELL_INTERNALFORMATS_DEM_DEMDATASETACCESS_H

#include "InternalFormats/DEM/DEMDataSet.h"

#include <mutex>

// A data set reads its profiles lazily from one stream, so every call that may read (profiles,
// raster size and origin) holds the lock, when one is given: the frames and iterators of one
// read file share its lock and may then run on several threads. Profiles once read do not
// change and are used without the lock. Without a data set every answer is "none".
//
// A file with a profile that contradicts it (DEMProfile::isInconsistent) is refused rather than
// shown with elevations from the wrong places: `profile` and `refuseInconsistentFile` throw
// Vell::FormatCodecException* (type 8, corrupt image file) once such a profile has been read.
class DemDataSetAccess {
public:
    DemDataSetAccess(DEMDataSet* dataSet, std::mutex* lock) : mDataSet(dataSet), mLock(lock) {}

    DEMDataSet* dataSet() const { return mDataSet; }
    std::mutex* lock() const { return mLock; }
    // Parsed before the data set is shared: read without the lock.
    DEMHeader const* header() const;
    // The profile at `index` when it exists and is valid, else null.
    DEMProfile const* profile(int index) const;
    // Throws when a profile read so far contradicts the file.
    void refuseInconsistentFile() const;
    // Rows and columns of the raster, or -1 and -1.
    bool rasterSize(int& rows, int& columns) const;
    // Where profiles start in the raster; every start is unplaced without a raster.
    DEMRowPlacement rowPlacement() const;

    // Runs `task` holding the lock.
    template <class Task>
    void locked(Task&& task) const
    {
        if (mLock == nullptr) {
            task();
            return;
        }
        std::lock_guard<std::mutex> const hold(*mLock);
        task();
    }

    static constexpr long long kUnplaced = DEMRowPlacement::kUnplaced;

private:
    DEMProfile const* profileUnlocked(int index) const;

    DEMDataSet* mDataSet;
    std::mutex* mLock;
};

#endif
