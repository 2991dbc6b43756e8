// Brightness: a clamped offset per colour channel and one for all channels.
#include "VellFilters/BrightnessAdjuster.h"

namespace VellFilters {

BrightnessAdjuster::BrightnessAdjuster() : mOffsets{0, 0, 0, 0}
{
    // The tables have no initial values of their own, so this call fills them with the unshifted
    // samples before the first use.
    setBrightness(kAll, 0);
}

BrightnessAdjuster::~BrightnessAdjuster() = default;

void BrightnessAdjuster::setBrightness(Channel channel, int offset)
{
    if (channel < kRed || channel > kAll)
        return;
    mOffsets[channel] = offset;
    // Two int offsets can add up to more than an int holds, so the sum is formed in 64 bits.
    // Offsets are added before clamping: with 100 for all and -100 for red, a red of 200 stays
    // 200, where clamping in between would give 155.
    long long const all = mOffsets[kAll];
    for (int i = 0; i < 256; ++i) {
        for (int c = kRed; c <= kBlue; ++c)
            mTables[c][i] = offsetSample(i, all + mOffsets[c]);
        mTables[kAll][i] = offsetSample(i, all);
    }
}

int BrightnessAdjuster::brightness(Channel channel) const
{
    return channel >= kRed && channel <= kAll ? mOffsets[channel] : 0;
}

CurveTables BrightnessAdjuster::curve() const
{
    return CurveTables{mTables[kRed], mTables[kGreen], mTables[kBlue], mTables[kAll]};
}

void BrightnessAdjuster::adjustColor(Vell::ImagePixel in, Vell::ImagePixel& out) const
{
    out = in;
    curve().applyToPixel(out, false);
}

void BrightnessAdjuster::adjustColors(int count, Vell::RgbColor* colours) const
{
    curve().applyToColours(count, colours);
}

void BrightnessAdjuster::adjustColors(int count, unsigned char* levels) const { curve().applyToLevels(count, levels); }

// Offsets that cancel still count: 10 for all with -10 on each colour leaves colours alone but
// shifts gray levels.
bool BrightnessAdjuster::hasAdjustment() const
{
    return mOffsets[kRed] != 0 || mOffsets[kGreen] != 0 || mOffsets[kBlue] != 0 || mOffsets[kAll] != 0;
}

ColorAdjustInterface* BrightnessAdjuster::clone() const { return new BrightnessAdjuster(*this); }

} // namespace VellFilters
