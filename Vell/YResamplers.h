// Filtered resampling of the number of rows: one vertical resampler per pixel layout.
#ifndef VELL_YRESAMPLERS_H
#define VELL_YRESAMPLERS_H

#include "Vell/DataBuffer.h"
#include "Vell/ImageFilter.h"
#include "Vell/ResampleRules.h"
#include "Vell/Resampler.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Vell {

class XResampler;

// What the four vertical resamplers share. A ring holds the consecutive input rows the current
// output row's window needs (all rows of a short input); each input row is read once, rows no
// later output row needs are passed over through an X resampler input without resampling them,
// and the contributions are computed one output row at a time. The output has the input's width
// and the new height. Construction throws as ResampleRules::connectResampled says, leaving the
// input with the caller; once connected the input belongs to the filter.
class YResampleFilter : public ImageFilter {
public:
    ~YResampleFilter() override;

    int rowsRemaining() override;
    // The contributions of the current output row (of the last row once all are delivered).
    void calculateContributers();

protected:
    YResampleFilter(RowProviderInterface* input, int height, Resample::FilterTypes type,
                    ResampleRules::Layout layout);

    // Checks the caller's buffer and brings the current output row's input rows into the ring;
    // then weights() and rows() hold one entry per contribution.
    void gatherRows(DataBuffer& out);
    void rowDone() { ++mCurrentRow; }
    int contributionCount() const { return mContributionCount; }
    float const* weights() const { return mWeights.data(); }
    unsigned char const* const* rows() const { return mRowPointers.data(); }
    int width() const { return mWidth; }
    // The most contributions an output row can have.
    int capacity() const { return static_cast<int>(mContributers.size()); }

private:
    // The output row whose contributions are computed: the current one, held at the last.
    int plannedRow() const;
    // Sizes the contributions and the ring from every output row's window, and fixes how far
    // each output row may skip.
    void planRows();

    std::int32_t mOutputHeight;
    std::int32_t mCurrentRow;
    std::int32_t mInputRows;
    std::int32_t mLastRowRead;
    std::int32_t mWidth;
    std::int32_t mRingSize;
    // Input row k lives in slot k modulo the ring size.
    std::vector<std::unique_ptr<DataBuffer>> mRing;
    std::vector<unsigned char const*> mRowPointers;
    std::vector<float> mWeights;
    double mScale;
    double mSupport;
    double mInverseScale;
    std::unique_ptr<Resampler> mKernel;
    std::vector<Contributer> mContributers;
    std::int32_t mContributionCount;
    // Input rows below mSkipLimit[r] are needed by no output row from r on.
    std::vector<std::int32_t> mSkipLimit;
    XResampler* mSkipper;
};

class GrayYResampler : public YResampleFilter {
public:
    GrayYResampler(RowProviderInterface* input, int height, Resample::FilterTypes type);
    ~GrayYResampler() override;

    void getNextRow(DataBuffer& row) override;

private:
    std::vector<double> mSums;
};

// 16-bit samples, rounded and kept within 0 .. 2^b - 1 for b bits used.
class Data16YResampler : public YResampleFilter {
public:
    Data16YResampler(RowProviderInterface* input, int height, Resample::FilterTypes type);
    ~Data16YResampler() override;

    void getNextRow(DataBuffer& row) override;

private:
    std::uint16_t mMinimum;
    std::uint16_t mMaximum;
    std::vector<double> mSums;
};

// 32-bit float samples, kept within the contributing samples, with an optional no-data value.
class Float32YResampler : public YResampleFilter {
public:
    Float32YResampler(RowProviderInterface* input, int height, Resample::FilterTypes type, float const* noData);
    ~Float32YResampler() override;

    void getNextRow(DataBuffer& row) override;

private:
    bool mHasNoData;
    double mNoData;
};

// 8-bit RGBA, each channel on its own, or with binary transparency as RgbXResampler.
class RgbYResampler : public YResampleFilter {
public:
    RgbYResampler(RowProviderInterface* input, int height, Resample::FilterTypes type, bool transparency);
    ~RgbYResampler() override;

    void getNextRow(DataBuffer& row) override;

private:
    bool mTransparency;
    std::vector<double> mSums;
    std::vector<int> mNearest;
};

} // namespace Vell

#endif
