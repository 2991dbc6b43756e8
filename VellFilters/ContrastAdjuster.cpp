// Contrast: a line through mid-gray whose steepness follows a contrast angle, per channel.
#include "VellFilters/ContrastAdjuster.h"

#include "VellFilters/FilterSupport.h"

#include <cmath>
#include <cstring>

namespace VellFilters {

namespace {

// Turns each channel's contrast into a 256-byte table once, so that adjusting colours, levels and
// pixels needs only lookups. setContrast has setupTable fill the table and keeps its answer in
// mActive; curve picks tables by mActive, and the three adjusting methods go through curve.
// Calling setupTable directly rewrites a table but leaves mActive and mContrast as they were.
constexpr double kContrastPi = 3.141592653589793;

// floor(v) as an int for the comparisons with 0..255; values beyond those bounds compare alike.
int boundedFloor(double v)
{
    // Casting a double outside int's range is undefined, so huge values are cut first. NaN would
    // pass both tests, so the caller has to rule it out.
    if (v < -1.0e6)
        return -1000000;
    if (v > 1.0e6)
        return 1000000;
    return static_cast<int>(std::floor(v));
}

} // namespace

ContrastAdjuster::ContrastAdjuster() : mContrast{0.0, 0.0, 0.0, 0.0}, mActive{false, false, false, false}
{
    std::memset(mTables, 0, sizeof mTables);
}

ContrastAdjuster::~ContrastAdjuster() = default;

bool ContrastAdjuster::setupTable(Channel channel, double const& contrast)
{
    if (channel < kRed || channel > kAll)
        return false;
    double const c = contrast;
    if (c == 0.0)
        return false;
    std::uint8_t* table = mTables[channel];
    // Here theta is 0 and the divisor below is almost 0, so the flat table is written directly.
    if (c == -100.0) {
        std::memset(table, 127, 256);
        return true;
    }
    // For c = 50, theta is 67.5 and half about 52.8, so low is 74.7 and high 180.3: levels up to
    // 74 give 0, those from 180 give 255, and the rest climb in a line. For c = 100, lo and hi are
    // both 127, so the division by high - low is never reached.
    double const theta = 45.0 + 45.0 * c / 100.0;
    double const half = 127.5 * std::cos(theta * kContrastPi / 180.0) / std::cos((90.0 - theta) * kContrastPi / 180.0);
    double const low = 127.5 - half;
    double const high = 127.5 + half;
    if (std::isnan(low) || std::isnan(high)) {
        std::memset(table, 0, 256);
        return true;
    }
    int const lo = boundedFloor(low);
    int const hi = boundedFloor(high);
    for (int i = 0; i < 256; ++i) {
        if (i <= lo)
            table[i] = 0;
        else if (i >= hi)
            table[i] = 255;
        else
            table[i] = saturatedRint((i - low) * 255.0 / (high - low));
    }
    return true;
}

void ContrastAdjuster::setContrast(Channel channel, double const& contrast)
{
    if (channel < kRed || channel > kAll)
        return;
    double const value = contrast;
    mActive[channel] = setupTable(channel, value);
    mContrast[channel] = value;
}

double ContrastAdjuster::contrast(Channel channel) const
{
    return channel >= kRed && channel <= kAll ? mContrast[channel] : 0.0;
}

CurveTables ContrastAdjuster::curve() const
{
    // The result points into this object's own tables, so it must not outlive the adjuster.
    if (mActive[kAll])
        return CurveTables{mTables[kAll], mTables[kAll], mTables[kAll], mTables[kAll]};
    return CurveTables{mActive[kRed] ? mTables[kRed] : nullptr, mActive[kGreen] ? mTables[kGreen] : nullptr,
                       mActive[kBlue] ? mTables[kBlue] : nullptr, nullptr};
}

void ContrastAdjuster::adjustColor(Vell::ImagePixel in, Vell::ImagePixel& out) const
{
    out = in;
    curve().applyToPixel(out, true);
}

void ContrastAdjuster::adjustColors(int count, Vell::RgbColor* colours) const
{
    curve().applyToColours(count, colours);
}

void ContrastAdjuster::adjustColors(int count, unsigned char* levels) const { curve().applyToLevels(count, levels); }

bool ContrastAdjuster::hasAdjustment() const
{
    // NaN differs from 0 and so counts here, in step with setupTable.
    for (double c : mContrast) {
        if (c != 0.0)
            return true;
    }
    return false;
}

ColorAdjustInterface* ContrastAdjuster::clone() const { return new ContrastAdjuster(*this); }

} // namespace VellFilters
