// The DEM reader's rows: the elevations of each profile (frame 0) and a gray picture (frame 1).
#ifndef VELL_INTERNALFORMATS_DEM_DEMROWITERATORS_H
#define VELL_INTERNALFORMATS_DEM_DEMROWITERATORS_H

#include "InternalFormats/DEM/DemDataSetAccess.h"
#include "Vell/RowIteratorInterface.h"

#include <cstdint>
#include <mutex>

class DEMProfile;

namespace Vell {
class DataBuffer;
} // namespace Vell

// What every DEM row iterator shares: one row per profile, west to east, each running from the
// bottom of the raster up, `sampleBytes` per position. An iterator made with fewer than one
// profile or raster row is empty: 1 x 1, its rows zeroed. A row is written no further than the
// caller's buffer and its 8-byte multiple.
class DemRowCursor : public Vell::RowIteratorInterface {
public:
    ~DemRowCursor() override;

    int rowBytes() override;
    bool incrementRowPointer() override;
    int numRows() override;
    int numColumns() override;
    void beginReadingRows() override;
    void doneReadingRows() override;

protected:
    // `lock`: the read file's, held while profiles are read; none when the data set is the
    // caller's alone.
    DemRowCursor(DEMDataSet* dataSet, int profiles, int rows, std::mutex* lock, int sampleBytes);

    // The positions of the current row that fit the caller's buffer; 0 when there is none to
    // write, an empty iterator's row being zeroed first. The row's bytes after them, up to its
    // 8-byte multiple, are zeroed.
    long long positionsToWrite(Vell::DataBuffer* row);
    // Where a profile's first elevation falls in a row.
    long long startOf(DEMProfile const& profile) const;

    DemDataSetAccess mAccess;
    int mCurrentRow;
    int mRows;
    int mColumns;
    bool mEmpty;
    DEMRowPlacement mPlacement;
    int mSampleBytes;
};

// Positions before and after a profile, its void points and the whole of a profile that cannot
// be read take the fill value.
template <class Sample>
class DemProfileRowIterator : public DemRowCursor {
public:
    ~DemProfileRowIterator() override;

    void getRow(Vell::DataBuffer* row) override;

protected:
    DemProfileRowIterator(DEMDataSet* dataSet, int profiles, int rows, std::mutex* lock, Sample fill);

    // The samples of `count` stored elevations, of which those equal to `voidValue` are void.
    virtual void convert(float const* elevations, long long count, float voidValue, Sample* samples) const = 0;

    Sample mFill;
};

// Elevations as 32-bit floats; the fill is the void elevation.
class DemRowIteratorData32 : public DemProfileRowIterator<float> {
public:
    DemRowIteratorData32(DEMDataSet* dataSet, int profiles, int rows, std::mutex* lock = nullptr);
    ~DemRowIteratorData32() override;

protected:
    void convert(float const* elevations, long long count, float voidValue, float* samples) const override;
};

// Gray levels 50 to 255 from the header's lowest to its highest elevation in 205 equal steps;
// the fill is 0. Elevations outside that range take the nearer end; a header whose range gives no
// usable step makes every elevation 50.
class DemRowIteratorThumb : public DemProfileRowIterator<std::uint8_t> {
public:
    DemRowIteratorThumb(DEMDataSet* dataSet, int profiles, int rows, std::mutex* lock = nullptr);
    ~DemRowIteratorThumb() override;

    static int const kLowestLevel = 50;
    static int const kHighestLevel = 255;

    // The gray level of one elevation (not void) for a header's lowest elevation and step.
    static std::uint8_t level(float elevation, float minimum, float step);

protected:
    void convert(float const* elevations, long long count, float voidValue, std::uint8_t* samples) const override;

    float mMinimum;
    float mMaximum;
    float mStep;
};

#endif
