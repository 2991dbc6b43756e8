// A DEM data set as the reader's frames and row iterators use it: behind the read file's lock.
#include "InternalFormats/DEM/DemDataSetAccess.h"

#include "InternalFormats/DEM/DEMDataSet.h"
#include "InternalFormats/DEM/DEMHeader.h"
#include "InternalFormats/DEM/DEMProfile.h"
#include "InternalFormats/ViewFileInfo.h"

#include <string>

// Gives access to a DEM data set, running the calls that may read its stream under the optional
// lock. Results are preset to "none" before the lock is taken, so a missing data set simply leaves
// them so. A profile request takes the lock twice, once to fetch and once to check for an
// inconsistent profile.
DEMHeader const* DemDataSetAccess::header() const { return mDataSet != nullptr ? mDataSet->header() : nullptr; }

// Takes no lock itself, so it has to be called from inside locked().
DEMProfile const* DemDataSetAccess::profileUnlocked(int index) const
{
    DEMProfile const* profile = mDataSet != nullptr ? mDataSet->getProfile(index) : nullptr;
    return profile != nullptr && profile->isValid() ? profile : nullptr;
}

DEMProfile const* DemDataSetAccess::profile(int index) const
{
    DEMProfile const* found = nullptr;
    locked([&] { found = profileUnlocked(index); });
    // Must stay outside the locked() call above: it takes the same std::mutex, which one thread
    // cannot lock twice.
    refuseInconsistentFile();
    return found;
}

void DemDataSetAccess::refuseInconsistentFile() const
{
    int inconsistent = -1;
    if (mDataSet != nullptr)
        locked([&] { inconsistent = mDataSet->inconsistentProfile(); });
    // The message counts profiles from 1, so index 4 is reported as profile 5.
    if (inconsistent >= 0)
        InternalFormats::throwCorruptFile(("DEM profile " + std::to_string(inconsistent + 1) +
                                           " contradicts its file: its fields or its elevation count")
                                              .c_str());
}

bool DemDataSetAccess::rasterSize(int& rows, int& columns) const
{
    rows = columns = -1;
    bool known = false;
    if (mDataSet != nullptr)
        locked([&] { known = mDataSet->rasterSize(rows, columns); });
    return known;
}

DEMRowPlacement DemDataSetAccess::rowPlacement() const
{
    DEMRowPlacement placement;
    if (mDataSet != nullptr)
        locked([&] { placement = mDataSet->rowPlacement(); });
    return placement;
}
