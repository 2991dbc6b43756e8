// A DEM data set as the reader's frames and row iterators use it: behind the read file's lock.
#ifndef VELL_INTERNALFORMATS_DEM_DEMDATASETACCESS_H
#define VELL_INTERNALFORMATS_DEM_DEMDATASETACCESS_H

#include <climits>
#include <mutex>

class DEMDataSet;
class DEMHeader;
class DEMProfile;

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
    // The lowest first y of the profiles; the void coordinate without a raster.
    double rasterOriginY() const;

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

    // The raster position of a profile's first elevation: its first y above the lowest, in whole
    // y resolutions, rounded to nearest; kUnplaced when that is not a number or beyond any raster.
    static constexpr long long kUnplaced = LLONG_MIN;
    static long long profileStart(DEMProfile const& profile, double lowestY, double yResolution);

private:
    DEMProfile const* profileUnlocked(int index) const;

    DEMDataSet* mDataSet;
    std::mutex* mLock;
};

#endif
