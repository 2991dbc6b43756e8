// Adjusters with input levels and a colour-channel selector, over one 256-entry tone table.
#include "InternalFilters/TonalAdjustInterface.h"

#include "VellFilters/CurveTables.h"

namespace InternalFilters {

// Maps pixels, colours and gray levels through one 256-entry table, wrapped at each adjust call in
// a CurveTables value for the selected channel. Setting the levels stores them first and then has
// the subclass rebuild the table, since setupTable() may read them. A new channel leaves the table
// as it is and takes effect at the next adjust call.
TonalAdjustInterface::~TonalAdjustInterface() = default;

TonalTableAdjuster::TonalTableAdjuster() : mChannel(kAll), mLow(0), mHigh(255)
{
    // An identity ramp holds the place until a subclass builds its table: setupTable() is pure
    // virtual here, so this constructor cannot call it.
    for (int i = 0; i < 256; ++i)
        mTable[i] = static_cast<std::uint8_t>(i);
}

TonalTableAdjuster::~TonalTableAdjuster() = default;

void TonalTableAdjuster::adjustColor(Vell::ImagePixel in, Vell::ImagePixel& out) const
{
    out = in;
    VellFilters::CurveTables::forChannel(mChannel, mTable).applyToPixel(out, false);
}

void TonalTableAdjuster::adjustColors(int count, Vell::RgbColor* colours) const
{
    VellFilters::CurveTables::forChannel(mChannel, mTable).applyToColours(count, colours);
}

void TonalTableAdjuster::adjustColors(int count, unsigned char* levels) const
{
    VellFilters::CurveTables::forChannel(mChannel, mTable).applyToLevels(count, levels);
}

void TonalTableAdjuster::setLevels(int low, int high)
{
    mLow = low;
    mHigh = high;
    setupTable();
}

void TonalTableAdjuster::getLevels(int& low, int& high)
{
    low = mLow;
    high = mHigh;
}

void TonalTableAdjuster::setRgbChannel(Channel channel) { mChannel = channel; }

TonalAdjustInterface::Channel TonalTableAdjuster::rgbChannel() const { return mChannel; }

int TonalTableAdjuster::functionValue(int i) const { return i >= 0 && i < 256 ? mTable[i] : 0; }

bool TonalTableAdjuster::levelsAdjusted() const { return mLow != 0 || mHigh != 255; }

} // namespace InternalFilters
