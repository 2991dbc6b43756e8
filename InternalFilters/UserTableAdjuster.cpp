// A caller's 256-entry tone table, cut by the input levels.
#include "InternalFilters/UserTableAdjuster.h"

#include "VellFilters/FilterSupport.h"

#include <algorithm>
#include <cstring>

namespace InternalFilters {

// Keeps the caller's table apart from the one that is applied and rebuilds the second from the
// first whenever table or levels change, so levels narrowed and widened again lose no entry.
UserTableAdjuster::UserTableAdjuster()
{
    std::memcpy(mUserTable, VellFilters::identityTable(), sizeof mUserTable);
    setupTable();
}

UserTableAdjuster::~UserTableAdjuster() = default;

void UserTableAdjuster::setTable(unsigned char* table)
{
    if (table == nullptr)
        return;
    std::memcpy(mUserTable, table, sizeof mUserTable);
    setupTable();
}

void UserTableAdjuster::setupTable()
{
    // The high test comes first: with low 200 and high 100, entry 150 becomes 255, not 0.
    for (int i = 0; i < 256; ++i)
        mTable[i] = i >= mHigh ? 255 : (i < mLow ? 0 : mUserTable[i]);
}

bool UserTableAdjuster::hasAdjustment() const
{
    return levelsAdjusted() || std::memcmp(mUserTable, VellFilters::identityTable(), sizeof mUserTable) != 0;
}

VellFilters::ColorAdjustInterface* UserTableAdjuster::clone() const { return new UserTableAdjuster(*this); }

} // namespace InternalFilters
