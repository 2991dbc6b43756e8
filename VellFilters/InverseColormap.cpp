// A nearest-colour provider that answers from a 32 x 32 x 32 inverse colour map built once.
#include "VellFilters/InverseColormap.h"

#include "VellFilters/PaletteSupport.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <vector>

namespace VellFilters {

namespace {

constexpr int kInverseCells = InverseColormap::kCellsPerChannel;
constexpr int kGreenStride = kInverseCells;
constexpr int kRedStride = kInverseCells * kInverseCells;
constexpr int kMapCells = kInverseCells * kInverseCells * kInverseCells;
constexpr std::int32_t kStep = InverseColormap::kIncrementStep;

constexpr std::int32_t kNoSlack = std::numeric_limits<std::int32_t>::max();

// A cell along one channel, `stride` map cells from its neighbours: its position, its offset, the
// current entry's distance to its centre, and the increment of that distance to the next cell up.
struct Walk {
    int position;
    std::int32_t cell;
    std::int32_t distance;
    std::int32_t increment;

    bool inside() const { return position >= 0 && position < kInverseCells; }
    // Moves one cell up (direction 1) or down (-1) and returns the change of distance, which is
    // the same for every line across the channel.
    std::int32_t step(int direction, int stride)
    {
        std::int32_t change;
        if (direction > 0) {
            change = increment;
            increment += kStep;
        } else {
            increment -= kStep;
            change = -increment;
        }
        position += direction;
        cell += direction * stride;
        distance += change;
        return change;
    }
};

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
      mRowSlack(0), mSliceSlack(0), mRowMargin(0), mSliceMargin(0)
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
        // The cells an entry wins are those where its distance is below the stored one, the least
        // of the earlier entries' distances. Along a channel the excess of its distance over that
        // changes by at most twice its largest difference in that channel from an earlier entry,
        // per unit. Every point of a row lies within half a cell of a centre, and every point of a
        // slice within half a cell in green and in blue, so a row or slice whose centres all
        // exceed by that bound holds no point the entry wins. The points it wins within the cube
        // of centres form a convex region: no row or slice beyond such a one holds a cell it
        // wins. A row or slice that merely misses every centre can be a thin part of the region
        // with more cells beyond it, and ending the scan there would leave them to a farther entry.
        int spread[3] = {0, 0, 0};
        bool repeated = false;
        for (int j = 0; j < k; ++j) {
            std::uint8_t const* earlier = mPalette[j].bytes();
            repeated = repeated || (earlier[0] == value[0] && earlier[1] == value[1] && earlier[2] == value[2]);
            for (int c = 0; c < 3; ++c)
                spread[c] = std::max(spread[c], std::abs(earlier[c] - value[c]));
        }
        // A colour already in the palette wins no cell from its earlier copy.
        if (repeated)
            continue;
        int const halfCell = kCellWidth / 2;
        mRowMargin = 2 * spread[2] * halfCell;
        mSliceMargin = 2 * (spread[1] + spread[2]) * halfCell;
        redLoop();
    }
    mDistances = nullptr;
}

InverseColormap::~InverseColormap() = default;

bool InverseColormap::redLoop()
{
    bool detect = false;
    for (int direction : {1, -1}) {
        // Upward from the entry's own slice, then downward from the slice below it.
        Walk slice{mCentre[0], mCentreCell, mCentreDistance, mCentreIncrement[0]};
        if (direction < 0)
            slice.step(-1, kRedStride);
        // greenLoop moves these to the row where the next slice starts.
        mRedCell = slice.cell;
        mRedDistance = slice.distance;
        for (bool first = true; slice.inside(); first = false) {
            if (greenLoop(first))
                detect = true;
            else if (detect && mSliceSlack >= mSliceMargin)
                break;
            mRedDistance += slice.step(direction, kRedStride);
            mRedCell += direction * kRedStride;
        }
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
    for (int direction : {1, -1}) {
        // Upward from the starting row, then downward from the row below it. The walk follows the
        // rows at the slice's own blue cell, where the next slice starts; blueLoop moves
        // mGreenCell and mGreenDistance along each row.
        Walk row{mGreenHere, mRedCell, mRedDistance, mGreenIncrement};
        if (direction < 0)
            row.step(-1, kGreenStride);
        mGreenCell = row.cell;
        mGreenDistance = row.distance;
        for (bool firstRow = true; row.inside(); firstRow = false) {
            if (blueLoop(firstRow)) {
                // The first change of the slice is where the next slice starts its rows.
                if (!detect && row.position != mGreenHere) {
                    mGreenHere = row.position;
                    mRedCell = row.cell;
                    mRedDistance = row.distance;
                    mGreenIncrement = row.increment;
                }
                detect = true;
            } else {
                sliceSlack = std::min(sliceSlack, mRowSlack);
                if (detect && mRowSlack >= mRowMargin)
                    break;
            }
            mGreenDistance += row.step(direction, kGreenStride);
            mGreenCell += direction * kGreenStride;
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
    for (int direction : {1, -1}) {
        // Upward from the starting cell, then downward from the cell below it.
        Walk cell{mBlueHere, mGreenCell, mGreenDistance, mBlueIncrement};
        if (direction < 0)
            cell.step(-1, 1);
        // Until the entry wins a cell, the cells it does not win are passed over; the first it
        // wins is where the next row starts.
        if (!detect) {
            for (; cell.inside(); cell.step(direction, 1)) {
                if (nearer(distances[cell.cell], cell.distance)) {
                    if (cell.position != mBlueHere) {
                        mBlueHere = cell.position;
                        mGreenCell = cell.cell;
                        mGreenDistance = cell.distance;
                        mBlueIncrement = cell.increment;
                    }
                    detect = true;
                    break;
                }
                slack = std::min(slack, excess(distances[cell.cell], cell.distance));
            }
        }
        // Then the run of cells it wins.
        for (; cell.inside() && nearer(distances[cell.cell], cell.distance); cell.step(direction, 1)) {
            distances[cell.cell] = static_cast<std::uint32_t>(cell.distance);
            map[cell.cell] = mCurrent;
        }
    }
    mRowSlack = slack;
    return detect;
}

unsigned char InverseColormap::indexClosestTo(unsigned char index) const
{
    return closestOtherEntry(mPalette, mNumColors, index);
}

int InverseColormap::getNumColors() const { return mNumColors; }

Vell::RgbColor const* InverseColormap::getColors() const { return mPalette; }

} // namespace VellFilters
