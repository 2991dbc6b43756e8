// The DEM reader's rows: the elevations of each profile (frame 0) and a gray picture (frame 1).
#include "InternalFormats/DEM/DemRowIterators.h"

#include "InternalFormats/DEM/DEMDataSet.h"
#include "InternalFormats/DEM/DEMHeader.h"
#include "InternalFormats/DEM/DEMProfile.h"
#include "Vell/DataBuffer.h"
#include "Vell/RowPadding.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

// Delivers a DEM one profile per row, as 32-bit elevations or as 8-bit gray levels. The cursor
// base holds the current row, the size and the row placement; getRow asks it how many positions
// fit the buffer, places the profile along the row, fills the gaps and hands the stored run to
// convert, which each concrete iterator defines. Reading a row does not advance the cursor, so
// callers pair getRow with incrementRowPointer and go back to the start with beginReadingRows.
DemRowCursor::DemRowCursor(DEMDataSet* dataSet, int profiles, int rows, std::mutex* lock, int sampleBytes)
    : mAccess(dataSet, lock), mCurrentRow(0), mRows(profiles), mColumns(rows), mEmpty(profiles < 1 || rows < 1),
      mPlacement(mAccess.rowPlacement()), mSampleBytes(sampleBytes)
{
    if (mEmpty)
        mRows = mColumns = 1;
}

DemRowCursor::~DemRowCursor() = default;

int DemRowCursor::rowBytes()
{
    // Multiplied in 64 bits and then capped: 600,000,000 columns of 4 bytes are 2,400,000,000
    // bytes, more than an int holds.
    return static_cast<int>(std::min(static_cast<long long>(mSampleBytes) * mColumns, static_cast<long long>(INT_MAX)));
}

bool DemRowCursor::incrementRowPointer()
{
    // There is no end check and the result is true even past the last row, so the caller has to
    // count against numRows.
    ++mCurrentRow;
    return true;
}

int DemRowCursor::numRows() { return mRows; }

int DemRowCursor::numColumns() { return mColumns; }

void DemRowCursor::beginReadingRows() { mCurrentRow = 0; }

void DemRowCursor::doneReadingRows() {}

long long DemRowCursor::positionsToWrite(Vell::DataBuffer* row)
{
    if (row == nullptr || row->dataPtr() == nullptr || row->numBytes() <= 0)
        return 0;
    // The division drops a partial sample: a 10-byte buffer takes two 4-byte samples.
    long long const count = mEmpty ? 0 : std::min<long long>(mColumns, row->numBytes() / mSampleBytes);
    // The caller's bytes show neither past the samples nor in an empty iterator's row.
    Vell::zeroRowPadding(row, count * mSampleBytes, rowBytes());
    return count;
}

long long DemRowCursor::startOf(DEMProfile const& profile) const
{
    return mPlacement.startOf(profile.firstY());
}

template <class Sample>
DemProfileRowIterator<Sample>::DemProfileRowIterator(DEMDataSet* dataSet, int profiles, int rows, std::mutex* lock,
                                                     Sample fill)
    : DemRowCursor(dataSet, profiles, rows, lock, static_cast<int>(sizeof(Sample))), mFill(fill)
{
}

template <class Sample>
DemProfileRowIterator<Sample>::~DemProfileRowIterator() = default;

template <class Sample>
void DemProfileRowIterator<Sample>::getRow(Vell::DataBuffer* row)
{
    long long const count = positionsToWrite(row);
    if (count <= 0)
        return;
    auto* samples = reinterpret_cast<Sample*>(row->dataPtr());
    DEMProfile const* profile = mAccess.profile(mCurrentRow);
    // A profile that could not be had is treated like an unplaced one, and filled stays 0, so the
    // last fill covers the whole row.
    long long const start = profile != nullptr ? startOf(*profile) : DemDataSetAccess::kUnplaced;
    long long filled = 0;
    if (start != DemDataSetAccess::kUnplaced) {
        // With 10 positions, a start of 3 and 5 points, positions 0 to 2 get the fill, 3 to 7 the
        // elevations, and filled ends at 8 for the tail.
        filled = std::clamp(start, 0LL, count);
        std::fill(samples, samples + filled, mFill);
        // A negative start skips the points below the row: with start -2, first is 2 and that
        // point lands on position 0.
        long long const first = std::max(0LL, -start);
        long long const end = std::min(profile->numPoints(), count - start);
        // False when the profile has no points or lies wholly outside the row; filled then keeps
        // its clamped value.
        if (end > first) {
            float const voidValue = profile->hasCustomVoid() ? profile->customVoid() : DEMProfile::voidElevValue();
            convert(profile->elevations() + first, end - first, voidValue, samples + start + first);
            filled = start + end;
        }
    }
    std::fill(samples + filled, samples + count, mFill);
}

// The template's members are defined in this source file, so other sources can link only the
// sample types instantiated here.
template class DemProfileRowIterator<float>;
template class DemProfileRowIterator<std::uint8_t>;

DemRowIteratorData32::DemRowIteratorData32(DEMDataSet* dataSet, int profiles, int rows, std::mutex* lock)
    : DemProfileRowIterator(dataSet, profiles, rows, lock, DEMProfile::voidElevValue())
{
}

DemRowIteratorData32::~DemRowIteratorData32() = default;

void DemRowIteratorData32::convert(float const* elevations, long long count, float, float* samples) const
{
    // Void points already hold the void elevation.
    std::memcpy(samples, elevations, static_cast<std::size_t>(count) * sizeof(float));
}

DemRowIteratorThumb::DemRowIteratorThumb(DEMDataSet* dataSet, int profiles, int rows, std::mutex* lock)
    : DemProfileRowIterator(dataSet, profiles, rows, lock, 0), mMinimum(0.0f), mMaximum(0.0f), mStep(0.0f)
{
    if (DEMHeader const* header = mAccess.header()) {
        mMinimum = header->minElevation();
        mMaximum = header->maxElevation();
        // Elevations from 100 to 510 give a step of 410 / 205 = 2. Without a header the step stays
        // 0 and level gives the lowest gray.
        mStep = (mMaximum - mMinimum) / static_cast<float>(kHighestLevel - kLowestLevel);
    }
}

DemRowIteratorThumb::~DemRowIteratorThumb() = default;

std::uint8_t DemRowIteratorThumb::level(float elevation, float minimum, float step)
{
    // A flat range would otherwise divide by zero below.
    if (step == 0.0f || !std::isfinite(step))
        return kLowestLevel;
    float const steps = std::floor((elevation - minimum) / step);
    // Written so that a NaN takes the lowest level.
    if (steps >= static_cast<float>(kHighestLevel - kLowestLevel))
        return kHighestLevel;
    // Here steps is a whole number from 1 to 204, so the sum fits a byte. With minimum 100 and
    // step 2, elevation 300 is 100 steps up and gives 150.
    if (steps > 0.0f)
        return static_cast<std::uint8_t>(kLowestLevel + static_cast<int>(steps));
    return kLowestLevel;
}

void DemRowIteratorThumb::convert(float const* elevations, long long count, float voidValue,
                                  std::uint8_t* samples) const
{
    // Void points get 0, which level cannot return, so gaps stay distinct from the lowest ground.
    for (long long i = 0; i < count; ++i)
        samples[i] = elevations[i] == voidValue ? 0 : level(elevations[i], mMinimum, mStep);
}
