// A caller's 256-entry tone table, cut by the input levels.
#ifndef INTERNALFILTERS_USERTABLEADJUSTER_H
#define INTERNALFILTERS_USERTABLEADJUSTER_H

#include "InternalFilters/TonalAdjustInterface.h"

#include <cstdint>

namespace InternalFilters {

// Entry i is 0 below low, the caller's entry from low to high - 1 and 255 from high on (255 also
// where high lies below low).
class UserTableAdjuster : public TonalTableAdjuster {
public:
    UserTableAdjuster();
    ~UserTableAdjuster() override;

    bool hasAdjustment() const override;
    VellFilters::ColorAdjustInterface* clone() const override;
    void setupTable() override;

    // Copies 256 entries; a null table changes nothing.
    void setTable(unsigned char* table);

private:
    std::uint8_t mUserTable[256];
};

} // namespace InternalFilters

#endif
