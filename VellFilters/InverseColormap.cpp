// A nearest-colour provider that answers from a 32 x 32 x 32 inverse colour map built once.
#include "VellFilters/InverseColormap.h"

#include "VellFilters/PaletteSupport.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace VellFilters {

namespace {

constexpr int kCells = InverseColormap::kCellsPerChannel;
constexpr int kGreenStride = kCells;
constexpr int kRedStride = kCells * kCells;
constexpr int kMapCells = kCells * kCells * kCells;
constexpr std::int32_t kStep = InverseColormap::kIncrementStep;

// The cells an entry wins are those where its distance is below the stored one. Their excess
// changes by at most 2 * 255 per unit of any one channel, so a row whose cell centres all exceed
// by at least 510 * 4 holds no point the entry wins (every point lies within half a cell of a
// centre), and a slice whose centres all exceed by 510 * 8 holds none either. The points an entry
// wins within the cube of centres form a convex region, so no row or slice beyond such a one can
// hold a cell the entry wins: a row or slice that merely misses every centre can be a thin part
// of the region with more cells beyond it, and ending the scan there would leave them to a
// farther entry.
constexpr std::int32_t kRowMargin = 510 * (InverseColormap::kCellWidth / 2);
constexpr std::int32_t kSliceMargin = 510 * InverseColormap::kCellWidth;

constexpr std::int32_t kNoSlack = std::numeric_limits<std::int32_t>::max();

// Whether `distance` is below the stored one; stored distances start at the largest value.
inline bool nearer(std::uint32_t stored, std::int32_t distance)
{
    return stored > static_cast<std::uint32_t>(distance);
}

inline std::int32_t excess(std::uint32_t stored, std::int32_t distance)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(distance) - stored);
}

} // namespace

InverseColormap::InverseColormap(Vell::RgbColor* colours, int count)
    : mMap(new std::uint8_t[kMapCells]()), mNumColors(usablePaletteCount(colours, count)), mDistances(nullptr),
      mCurrent(0), mCentre{}, mCentreCell(0), mCentreDistance(0), mCentreIncrement{}, mRedCell(0), mRedDistance(0),
      mGreenHere(0), mGreenIncrement(0), mGreenCell(0), mGreenDistance(0), mBlueHere(0), mBlueIncrement(0),
      mRowSlack(0), mSliceSlack(0)
{
    copyPalette(mPalette, colours, count);
    if (mNumColors == 0)
        return;
    std::vector<std::uint32_t> distances(kMapCells, std::numeric_limits<std::uint32_t>::max());
    mDistances = distances.data();
    for (int k = 0; k < mNumColors; ++k) {
        mCurrent = static_cast<std::uint8_t>(k);
        std::uint8_t const* value = mPalette[k].bytes();
        mCentreDistance = 0;
        for (int c = 0; c < 3; ++c) {
            mCentre[c] = value[c] >> 3;
            std::int32_t const offset = value[c] - (kCellWidth * mCentre[c] + kCellWidth / 2);
            mCentreDistance += offset * offset;
            mCentreIncrement[c] = 2 * ((mCentre[c] + 1) * kCellWidthSquared - value[c] * kCellWidth);
        }
        mCentreCell = mCentre[0] * kRedStride + mCentre[1] * kGreenStride + mCentre[2];
        redLoop();
    }
    mDistances = nullptr;
}

InverseColormap::~InverseColormap() = default;

bool InverseColormap::redLoop()
{
    bool detect = false;

    // Upward from the entry's own slice.
    std::int32_t increment = mCentreIncrement[0];
    mRedDistance = mCentreDistance;
    mRedCell = mCentreCell;
    bool first = true;
    for (int r = mCentre[0]; r < kCells;
         ++r, mRedCell += kRedStride, mRedDistance += increment, increment += kStep, first = false) {
        if (greenLoop(first))
            detect = true;
        else if (detect && mSliceSlack >= kSliceMargin)
            break;
    }

    // Downward from the slice below it.
    increment = mCentreIncrement[0] - kStep;
    mRedDistance = mCentreDistance - increment;
    mRedCell = mCentreCell - kRedStride;
    first = true;
    for (int r = mCentre[0] - 1; r >= 0;
         --r, mRedCell -= kRedStride, increment -= kStep, mRedDistance -= increment, first = false) {
        if (greenLoop(first))
            detect = true;
        else if (detect && mSliceSlack >= kSliceMargin)
            break;
    }
    return detect;
}

bool InverseColormap::greenLoop(bool first)
{
    if (first) {
        mGreenHere = mCentre[1];
        mGreenIncrement = mCentreIncrement[1];
    }
    bool detect = false;
    std::int32_t sliceSlack = kNoSlack;
    // The scans in blueLoop move mGreenCell and mGreenDistance along the row; these follow the
    // row at the slice's own blue cell, where the next slice starts.
    std::int32_t rowCell = mRedCell;
    std::int32_t rowDistance = mRedDistance;

    // Upward from the starting row.
    std::int32_t increment = mGreenIncrement;
    mGreenCell = rowCell;
    mGreenDistance = rowDistance;
    bool firstRow = true;
    for (int g = mGreenHere; g < kCells; ++g, mGreenCell += kGreenStride, rowCell += kGreenStride,
             mGreenDistance += increment, rowDistance += increment, increment += kStep, firstRow = false) {
        if (blueLoop(firstRow)) {
            if (!detect) {
                if (g > mGreenHere) {
                    mGreenHere = g;
                    mRedCell = rowCell;
                    mRedDistance = rowDistance;
                    mGreenIncrement = increment;
                }
                detect = true;
            }
        } else {
            sliceSlack = std::min(sliceSlack, mRowSlack);
            if (detect && mRowSlack >= kRowMargin)
                break;
        }
    }

    // Downward from the row below it.
    increment = mGreenIncrement - kStep;
    rowDistance = mRedDistance - increment;
    rowCell = mRedCell - kGreenStride;
    mGreenDistance = rowDistance;
    mGreenCell = rowCell;
    firstRow = true;
    for (int g = mGreenHere - 1; g >= 0; --g, mGreenCell -= kGreenStride, rowCell -= kGreenStride, increment -= kStep,
             mGreenDistance -= increment, rowDistance -= increment, firstRow = false) {
        if (blueLoop(firstRow)) {
            if (!detect) {
                mGreenHere = g;
                mRedCell = rowCell;
                mRedDistance = rowDistance;
                mGreenIncrement = increment;
                detect = true;
            }
        } else {
            sliceSlack = std::min(sliceSlack, mRowSlack);
            if (detect && mRowSlack >= kRowMargin)
                break;
        }
    }
    mSliceSlack = sliceSlack;
    return detect;
}

bool InverseColormap::blueLoop(bool first)
{
    if (first) {
        mBlueHere = mCentre[2];
        mBlueIncrement = mCentreIncrement[2];
    }
    std::uint32_t* const distances = mDistances;
    std::uint8_t* const map = mMap.get();
    bool detect = false;
    std::int32_t slack = kNoSlack;

    // Upward: pass over the cells the entry does not win up to the first it does, then take the
    // run of cells it wins.
    int b = mBlueHere;
    std::int32_t cell = mGreenCell;
    std::int32_t distance = mGreenDistance;
    std::int32_t increment = mBlueIncrement;
    for (; b < kCells; ++b, ++cell, distance += increment, increment += kStep) {
        if (nearer(distances[cell], distance)) {
            if (b > mBlueHere) {
                mBlueHere = b;
                mGreenCell = cell;
                mGreenDistance = distance;
                mBlueIncrement = increment;
            }
            detect = true;
            break;
        }
        slack = std::min(slack, excess(distances[cell], distance));
    }
    for (; b < kCells && nearer(distances[cell], distance); ++b, ++cell, distance += increment, increment += kStep) {
        distances[cell] = static_cast<std::uint32_t>(distance);
        map[cell] = mCurrent;
    }

    // Downward from the cell below the starting cell; the search only when nothing was won above.
    b = mBlueHere - 1;
    increment = mBlueIncrement - kStep;
    distance = mGreenDistance - increment;
    cell = mGreenCell - 1;
    if (!detect) {
        for (; b >= 0; --b, --cell, increment -= kStep, distance -= increment) {
            if (nearer(distances[cell], distance)) {
                mBlueHere = b;
                mGreenCell = cell;
                mGreenDistance = distance;
                mBlueIncrement = increment;
                detect = true;
                break;
            }
            slack = std::min(slack, excess(distances[cell], distance));
        }
    }
    for (; b >= 0 && nearer(distances[cell], distance); --b, --cell, increment -= kStep, distance -= increment) {
        distances[cell] = static_cast<std::uint32_t>(distance);
        map[cell] = mCurrent;
    }
    mRowSlack = slack;
    return detect;
}

unsigned char InverseColormap::nearestColor(Vell::RgbColor colour) const
{
    int const cell = (colour.red() >> 3) * kRedStride + (colour.green() >> 3) * kGreenStride + (colour.blue() >> 3);
    return mMap[static_cast<std::size_t>(cell)];
}

unsigned char InverseColormap::indexClosestTo(unsigned char index) const
{
    return closestOtherEntry(mPalette, mNumColors, index);
}

int InverseColormap::getNumColors() const { return mNumColors; }

Vell::RgbColor const* InverseColormap::getColors() const { return mPalette; }

} // namespace VellFilters
