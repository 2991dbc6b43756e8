// A DEM coloured by elevation, slope or aspect from a small palette, optionally hill-shaded.
#include "InternalFormats/DEM/DemVizRowIterator.h"

#include "InternalFormats/DEM/DEMDataSet.h"
#include "InternalFormats/DEM/DEMHeader.h"
#include "InternalFormats/DEM/DEMProfile.h"
#include "Vell/ColorMath.h"
#include "Vell/DataBuffer.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace {

// Turns each DEM profile into a row of 4-byte palette colours chosen by elevation, slope or
// aspect, with optional hill shading. The setters fix the value range, palette and coloration,
// from which recomputeStep derives the width of one palette step. For each row, getRow gathers the
// profile and its west and east neighbours; colour then takes a value from valueAt, looks it up in
// the palette and darkens it by shadeAt. The step is 0 until setDataInterp, setColoration or an
// accepted setPalette has run, and until then values take palette entry 1.
double const kPi = 3.141592653589793;

// Colour bytes from values: saturated, a NaN giving 0, as every float-to-byte conversion.
std::uint8_t toByte(double value) { return Vell::ColorMath::saturatedByte(value); }

} // namespace

float DemVizRowIterator::Placed::at(long long position, float defaultValue) const
{
    return holds(position) ? profile->elevations()[position - start] : defaultValue;
}

bool DemVizRowIterator::Placed::holds(long long position) const
{
    // The profile and its placement are tested before the subtraction, which therefore works on a
    // real start and cannot go negative. A profile starting at 3 with 5 points holds positions 3
    // to 7.
    return profile != nullptr && start != DemDataSetAccess::kUnplaced && position >= start &&
           position - start < profile->numPoints();
}

DemVizRowIterator::DemVizRowIterator(DEMDataSet* dataSet, int profiles, int rows, std::mutex* lock)
    : DemRowCursor(dataSet, profiles, rows, lock, 4), mRangeLow(0.0f), mRangeHigh(0.0f), mStep(0.0f), mResolutionX(0.0),
      mResolutionY(0.0), mPalette{{0, 0, 0, 0}, {50, 50, 50, 255}, {255, 255, 255, 255}}, mDataInterp(kElevation),
      mColoration(kBlended), mShading(false), mIncomingLight(0.0), mLight{0.0, 0.0, 0.0}, mExaggeration(1.0f),
      mElevationLow(0.0f), mElevationHigh(0.0f)
{
    // These spacings are in the header's ground unit; a caller whose elevations use another unit
    // has to set scaled ones before reading slopes or shading.
    if (DEMHeader const* header = mAccess.header()) {
        mElevationLow = header->minElevation();
        mElevationHigh = header->maxElevation();
        mResolutionX = header->xResolution();
        mResolutionY = header->yResolution();
    }
    mRangeLow = mElevationLow;
    mRangeHigh = mElevationHigh;
    // Gives mLight a unit direction from the outset, so shading works even if no angle is ever
    // set.
    setIncomingLight(0.0);
}

DemVizRowIterator::~DemVizRowIterator() = default;

DemVizRowIterator::DataInterp DemVizRowIterator::dataInterp() const { return mDataInterp; }

// Chooses the quantity to colour together with the range the palette spans: degrees for slope and
// aspect, the header's elevations for any other mode.
void DemVizRowIterator::setDataInterp(int mode)
{
    switch (mode) {
    case kSlope:
        mDataInterp = kSlope;
        mRangeLow = 0.0f;
        mRangeHigh = 90.0f;
        break;
    case kAspect:
        mDataInterp = kAspect;
        mRangeLow = 0.0f;
        mRangeHigh = 360.0f;
        break;
    default:
        mDataInterp = kElevation;
        mRangeLow = mElevationLow;
        mRangeHigh = mElevationHigh;
        break;
    }
    recomputeStep();
}

double DemVizRowIterator::resolutionX() const { return mResolutionX; }

void DemVizRowIterator::setResolutionX(double resolution) { mResolutionX = resolution; }

double DemVizRowIterator::resolutionY() const { return mResolutionY; }

void DemVizRowIterator::setResolutionY(double resolution) { mResolutionY = resolution; }

void DemVizRowIterator::setPalette(int count, unsigned char const* bytes)
{
    // Entry 0 is the background and entries 1 and up are the scale, so at least three are needed:
    // colour reads entry 2 directly, and recomputeStep divides by the size less 2.
    if (count <= 2 || bytes == nullptr)
        return;
    // Filled separately and swapped in at the end, so a failed allocation leaves the old palette
    // in use.
    std::vector<Entry> palette;
    try {
        palette.resize(static_cast<std::size_t>(count));
    } catch (std::bad_alloc const&) {
        return;
    }
    // The caller's array has to hold four bytes for each of the count entries.
    std::memcpy(palette.data(), bytes, palette.size() * sizeof(Entry));
    mPalette.swap(palette);
    recomputeStep();
}

int DemVizRowIterator::getNumPaletteEntries() const { return static_cast<int>(mPalette.size()); }

void DemVizRowIterator::getPalette(unsigned char* bytes) const
{
    // The buffer has to have room for getNumPaletteEntries entries of four bytes.
    if (bytes != nullptr)
        std::memcpy(bytes, mPalette.data(), mPalette.size() * sizeof(Entry));
}

DemVizRowIterator::Coloration DemVizRowIterator::coloration() const { return mColoration; }

void DemVizRowIterator::setColoration(int coloration)
{
    mColoration = static_cast<Coloration>(coloration);
    // Banded and blended colours divide the range differently, so the step has to follow the
    // coloration.
    recomputeStep();
}

bool DemVizRowIterator::shaded() const { return mShading; }

void DemVizRowIterator::setShading(bool on) { mShading = on; }

float DemVizRowIterator::exaggeration() const { return mExaggeration; }

// The sign is dropped, so a negative factor cannot turn the relief upside down.
void DemVizRowIterator::setExaggeration(float factor) { mExaggeration = std::fabs(factor); }

double DemVizRowIterator::incomingLight() const { return mIncomingLight; }

// Stores the direction the light travels as a unit vector of east, north and up; the angle is in
// radians. At angle 0 it is about (0.55, -0.55, -0.63), light falling from the north-west.
void DemVizRowIterator::setIncomingLight(double angle)
{
    mIncomingLight = angle;
    double const phi = angle - kPi / 4.0;
    double const z = std::sin(-0.3 * kPi);
    double const length = std::sqrt(1.0 + z * z);
    mLight[0] = std::cos(phi) / length;
    mLight[1] = std::sin(phi) / length;
    mLight[2] = z / length;
}

void DemVizRowIterator::recomputeStep()
{
    // Bands need one step per scale entry, a blend one per gap between entries. With 5 entries
    // over 0 to 90, banded steps are 90 / 4 = 22.5 wide and blended ones 90 / 3 = 30.
    int const scaleEntries = mColoration == kBanded ? static_cast<int>(mPalette.size()) - 1
                                                    : static_cast<int>(mPalette.size()) - 2;
    mStep = (mRangeHigh - mRangeLow) / static_cast<float>(scaleEntries);
}

DemVizRowIterator::Placed DemVizRowIterator::place(int profile) const
{
    Placed placed;
    placed.profile = mAccess.profile(profile);
    // Placement follows the raster's own spacing, whatever units the view's resolutions are in.
    if (placed.profile != nullptr)
        placed.start = startOf(*placed.profile);
    return placed;
}

DemVizRowIterator::Neighbourhood DemVizRowIterator::around(int profile) const
{
    Neighbourhood around;
    around.centre = place(profile);
    // The two guards keep the neighbour's index from overflowing an int at the extreme profile
    // numbers.
    if (profile > INT_MIN)
        around.west = place(profile - 1);
    if (profile < INT_MAX)
        around.east = place(profile + 1);
    return around;
}

float DemVizRowIterator::getRawValue(int profile, int position, float defaultValue) const
{
    return place(profile).at(position, defaultValue);
}

// Places three profiles anew for a single value; getRow gathers them once per row instead.
float DemVizRowIterator::getValue(int profile, int position, float defaultValue) const
{
    return valueAt(around(profile), position, defaultValue);
}

double DemVizRowIterator::getShading(int profile, int position) const
{
    // 1.0 is the neutral factor, which leaves a colour unchanged.
    return mShading ? shadeAt(around(profile), position) : 1.0;
}

float DemVizRowIterator::valueAt(Neighbourhood const& around, long long c, float defaultValue) const
{
    if (!around.centre.holds(c))
        return defaultValue;
    float const e = around.centre.at(c, defaultValue);
    if (mDataInterp == kElevation)
        return e;
    float const voidElevation = DEMProfile::voidElevValue();
    if (e == voidElevation)
        return 0.0f;
    // Missing neighbours repeat the nearest one there is; void ones enter as the void elevation.
    float const f = mExaggeration;
    // w and east stay unscaled because they also stand in for missing corner points, which are
    // multiplied by f afterwards; scaling them here would exaggerate those corners twice.
    float const w = around.west.at(c, e);
    float const east = around.east.at(c, e);
    float const n = around.centre.at(c + 1, e) * f;
    float const s = around.centre.at(c - 1, e) * f;
    float const nw = around.west.at(c + 1, w) * f;
    float const sw = around.west.at(c - 1, w) * f;
    float const ne = around.east.at(c + 1, east) * f;
    float const se = around.east.at(c - 1, east) * f;
    float const we = w * f;
    float const ea = east * f;
    // The direct neighbours count twice and the corners once, a total weight of 4 across two
    // spacings, hence the 8. With 100 all along the west, 120 along the east, spacing 10 and no
    // exaggeration this is (480 - 400) / 80 = 1, a slope of 45 degrees.
    double const dzdx = ((2.0 * ea + ne + se) - (2.0 * we + nw + sw)) / (8.0 * mResolutionX);
    double const dzdy = ((2.0 * n + ne + nw) - (2.0 * s + se + sw)) / (8.0 * mResolutionY);
    if (mDataInterp == kSlope)
        return static_cast<float>(std::fabs(std::atan(std::sqrt(dzdx * dzdx + dzdy * dzdy))) / kPi * 180.0);
    // The downhill direction, counted anticlockwise from east. Ground rising only to the north
    // gives -90 degrees, which the next step turns into 270, south.
    double aspect = std::atan2(-dzdy, -dzdx);
    if (aspect < 0.0)
        aspect += 2.0 * kPi;
    return static_cast<float>(aspect / kPi * 180.0);
}

double DemVizRowIterator::shadeAt(Neighbourhood const& around, long long c) const
{
    float const voidElevation = DEMProfile::voidElevValue();
    float const e = around.centre.at(c, voidElevation);
    if (e == voidElevation)
        return 0.0;
    double const n = around.centre.at(c + 1, e);
    double const s = around.centre.at(c - 1, e);
    double const w = around.west.at(c, e);
    double const east = around.east.at(c, e);
    double const f = mExaggeration;
    double const rx = mResolutionX;
    double const ry = mResolutionY;
    // The surface normal multiplied through by 4 * rx * ry, which avoids dividing by the spacings.
    // With both spacings 10, no exaggeration and the east 20 higher than the west, it is (-400, 0,
    // 400), a 45 degree slope facing west.
    double normal[3] = {-(east - w) * f * 2.0 * ry, -(n - s) * f * 2.0 * rx, 4.0 * rx * ry};
    double const length = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
    double const facing = normal[0] / length * mLight[0] + normal[1] / length * mLight[1] + normal[2] / length * mLight[2];
    // Light meeting the surface head-on has facing -1 and gives 1, light from directly behind
    // gives 0. Flat ground under the angle 0 light gives about 0.81.
    return (1.0 - facing) / 2.0;
}

DemVizRowIterator::Entry DemVizRowIterator::colour(Neighbourhood const& around, long long c) const
{
    Entry const& background = mPalette[0];
    int const last = static_cast<int>(mPalette.size()) - 1;
    // This ramp ignores the elevation, slope or aspect value: the shade alone moves the colour
    // from entry 1 to entry 2. From 50 to 255, a shade of 0.8 gives 50 + 164 = 214.
    if (mColoration == kShadeRamp && mShading) {
        double const shade = shadeAt(around, c);
        Entry const& low = mPalette[1];
        Entry const& high = mPalette[2];
        Entry out;
        for (int k = 0; k < 3; ++k) {
            double value = low[k] + std::nearbyint((high[k] - low[k]) * shade);
            if (value > high[k])
                value = high[k];
            out[k] = toByte(value);
        }
        out[3] = low[3];
        return out;
    }
    float const v = valueAt(around, c, mRangeLow);
    // Values that are not finite cannot be placed on the scale, so they show as background.
    if (!std::isfinite(v))
        return background;
    Entry out;
    if (mColoration == kBlended) {
        double t = 1.0;
        // Without a positive step, as over flat ground, t stays 1 and the colour is the first
        // scale entry. With a range from 0 and a step of 30, a value of 45 gives t = 2.5, halfway
        // between entries 2 and 3.
        if (mStep > 0.0f)
            t = (static_cast<double>(v) - mRangeLow) / mStep + 1.0;
        if (std::isnan(t))
            return background;
        // Keeps t within the scale, so the background entry is not mixed into data and the
        // rounded-up index below cannot pass the last entry.
        t = std::clamp(t, 1.0, static_cast<double>(last));
        double const lower = std::floor(t);
        double const fraction = t - lower;
        Entry const& from = mPalette[static_cast<std::size_t>(lower)];
        Entry const& to = mPalette[static_cast<std::size_t>(std::ceil(t))];
        for (int k = 0; k < 4; ++k)
            out[k] = toByte(from[k] + std::nearbyint((to[k] - from[k]) * fraction));
    } else {
        double index = 1.0;
        if (mStep > 0.0f) {
            float const steps = (v - mRangeLow) / mStep;
            if (std::isnan(steps))
                return background;
            // Clamped while still a double, before the conversion to an index. With 5 entries and
            // a step of 22.5, a value of 45 takes entry 3, while the top value 90 would reach 5
            // and is held at 4.
            index = std::clamp(static_cast<double>(std::floor(steps)) + 1.0, 1.0, static_cast<double>(last));
        }
        out = mPalette[static_cast<std::size_t>(index)];
    }
    if (mShading) {
        double const shade = shadeAt(around, c);
        // Only the first three bytes are darkened; the fourth keeps its palette value.
        for (int k = 0; k < 3; ++k)
            out[k] = toByte(std::nearbyint(out[k] * shade));
    }
    return out;
}

void DemVizRowIterator::getRow(Vell::DataBuffer* row)
{
    long long const count = positionsToWrite(row);
    if (count <= 0)
        return;
    unsigned char* out = row->dataPtr();
    Entry const background = mPalette[0];
    auto fill = [&](long long from, long long to) {
        for (long long c = from; c < to; ++c)
            std::memcpy(out + 4 * c, background.data(), 4);
    };
    // Every position of the row uses the same three profiles, so they are fetched once, before the
    // loop.
    Neighbourhood const neighbourhood = around(mCurrentRow);
    Placed const& centre = neighbourhood.centre;
    // Has to come before the lines below, which read the profile and do arithmetic on its start.
    if (centre.profile == nullptr || centre.start == DemDataSetAccess::kUnplaced) {
        fill(0, count);
        return;
    }
    long long const first = std::clamp(centre.start, 0LL, count);
    // Bounded below by first, so a profile wholly outside the row gives an empty loop. With 100
    // positions, a start of -5 and 50 points, first is 0 and last 45, which reads stored points 5
    // to 49.
    long long const last = std::clamp(centre.start + centre.profile->numPoints(), first, count);
    fill(0, first);
    float const* elevations = centre.profile->elevations();
    float const voidValue =
        centre.profile->hasCustomVoid() ? centre.profile->customVoid() : DEMProfile::voidElevValue();
    for (long long c = first; c < last; ++c) {
        // Void points are caught here by the profile's own void value, before any slope or shade
        // is worked out for them.
        Entry const entry = elevations[c - centre.start] == voidValue ? background : colour(neighbourhood, c);
        std::memcpy(out + 4 * c, entry.data(), 4);
    }
    fill(last, count);
}
