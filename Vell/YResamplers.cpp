// The vertical resamplers: a ring of input rows and the contributions of one output row at a time.
#include "Vell/YResamplers.h"

#include "Vell/DataModel.h"
#include "Vell/XResamplers.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace Vell {

using ResampleRules::floorWithin;
using ResampleRules::product;

namespace {

// Rows are plain bytes, so the sample is copied out rather than read through a cast pointer, which
// would need alignment and break the aliasing rules.
template <class Sample>
Sample loadSample(unsigned char const* row, std::size_t x)
{
    Sample value;
    std::memcpy(&value, row + x * sizeof(Sample), sizeof value);
    return value;
}

// sums[x] = 0.5 + the weighted samples x of the rows, added in row order. Four rows go per pass
// over the sums; the order of the additions is the same.
template <class Sample>
void weightedSums(double* sums, std::size_t count, unsigned char const* const* rows, float const* weights, int n)
{
    // The starting 0.5 turns the later floor into rounding to nearest: a weighted sum of 99.7 is
    // held as 100.2 and becomes 100. Whoever consumes the sums must not add a half again.
    std::fill(sums, sums + count, 0.5);
    int k = 0;
    // Floating-point addition depends on its order, so the unrolled pass adds rows k to k + 3 one
    // after another, exactly as the single-row loop would. Summing them in pairs could change the
    // last bits of the result.
    for (; k + 4 <= n; k += 4) {
        unsigned char const* r0 = rows[k];
        unsigned char const* r1 = rows[k + 1];
        unsigned char const* r2 = rows[k + 2];
        unsigned char const* r3 = rows[k + 3];
        float const w0 = weights[k];
        float const w1 = weights[k + 1];
        float const w2 = weights[k + 2];
        float const w3 = weights[k + 3];
        for (std::size_t x = 0; x < count; ++x) {
            // The running sum stays in a local, so each sum is loaded and stored once for four
            // rows.
            double s = sums[x];
            s += product(loadSample<Sample>(r0, x), w0);
            s += product(loadSample<Sample>(r1, x), w1);
            s += product(loadSample<Sample>(r2, x), w2);
            s += product(loadSample<Sample>(r3, x), w3);
            sums[x] = s;
        }
    }
    // Takes the one to three rows left over. With n = 6 the loop above handles rows 0 to 3 and
    // this one rows 4 and 5.
    for (; k < n; ++k) {
        unsigned char const* r = rows[k];
        float const w = weights[k];
        for (std::size_t x = 0; x < count; ++x)
            sums[x] += product(loadSample<Sample>(r, x), w);
    }
}

// Expects sums from weightedSums, with the half already in them. The limits matter because a
// weighted sum can leave the byte range: 263.2 becomes 255 and -3.1 becomes 0.
void bytesOfSums(double const* sums, std::size_t count, unsigned char* out)
{
    for (std::size_t x = 0; x < count; ++x)
        out[x] = static_cast<unsigned char>(floorWithin(sums[x], 0.0, 255.0));
}

} // namespace

// ---- YResampleFilter ----------------------------------------------------------------------------

YResampleFilter::YResampleFilter(RowProviderInterface* input, int height, Resample::FilterTypes type,
                                 ResampleRules::Layout layout)
    : mOutputHeight(height), mCurrentRow(0), mInputRows(0), mLastRowRead(-1), mWidth(0), mRingSize(0), mScale(0.0),
      mSupport(0.0), mInverseScale(0.0), mContributionCount(0), mSkipper(nullptr)
{
    // Connecting comes first because it may throw; everything below reads the connected input and
    // the kernel it returns.
    mKernel.reset(ResampleRules::connectResampled(*this, input, height, false, type, layout));
    // The parameter hides the member function of the same name, hence the explicit this.
    RowProviderInterface* source = this->input(0);
    Size const size = source->size();
    mInputRows = size.height;
    mWidth = std::max(size.width, 0);
    init(Size(mWidth, height));
    // Output rows per input row: 100 rows made into 50 give 0.5, and dividing an output row by it
    // gives its place in the input.
    mScale = static_cast<double>(height) / static_cast<double>(mInputRows);
    mSupport = mKernel->support(mScale, mInputRows);
    // Set only when shrinking, for example 2.0 for a scale of 0.5. When the height stays or grows,
    // the kernel is passed 0.
    if (mScale < 1.0)
        mInverseScale = 1.0 / mScale;
    // Needs the scale, support and inverse scale set above, and fixes the ring size used below.
    planRows();

    int const rowBytes = ResampleRules::inputRowBytes(*source);
    mRing.reserve(static_cast<std::size_t>(mRingSize));
    // Fills the ring with the first input rows, so row k starts in slot k and mLastRowRead ends at
    // mRingSize - 1. The ring is never larger than the input, so this cannot read past its end.
    for (int slot = 0; slot < mRingSize; ++slot) {
        mRing.push_back(std::unique_ptr<DataBuffer>(new DataBuffer(rowBytes)));
        source->getNextRow(*mRing.back());
        ++mLastRowRead;
    }
    // Stays null for any other kind of input; gatherRows then reads every row in full.
    mSkipper = dynamic_cast<XResampler*>(source);
}

YResampleFilter::~YResampleFilter() = default;

int YResampleFilter::rowsRemaining() { return std::max(mOutputHeight - mCurrentRow, 0); }

// Past the end this holds the last row, so a further getNextRow delivers the last output row again
// instead of indexing beyond the plan.
int YResampleFilter::plannedRow() const { return std::min(mCurrentRow, mOutputHeight - 1); }

// Works in two passes. The first finds the largest number of entries, because contributionsAt in
// the second writes into mContributers and needs the room. The second records how far back each
// output row reaches.
void YResampleFilter::planRows()
{
    auto window = [this](int row, long long& left, long long& right) {
        // The window covers the input rows above centre - support and up to centre + support. With
        // scale 0.5, row 10 has its centre at 20; a support of 2 gives left = floor(19) = 19 and
        // right = 22.
        double const centre = row / mScale;
        left = static_cast<long long>(std::floor((centre + 1.0) - mSupport));
        right = static_cast<long long>(std::floor(mSupport + centre));
    };
    // Starting at 1 keeps the arrays from being empty, so that element 0 can be read.
    long long entries = 1;
    for (int r = 0; r < mOutputHeight; ++r) {
        long long left = 0;
        long long right = 0;
        window(r, left, right);
        entries = std::max(entries, mKernel->entriesAt(left, right, mInverseScale));
    }
    mContributers.resize(static_cast<std::size_t>(entries));
    mRowPointers.resize(static_cast<std::size_t>(entries));
    mWeights.resize(static_cast<std::size_t>(entries));

    // The ring must reach from each row's lowest contribution to the highest row read by then.
    mSkipLimit.resize(static_cast<std::size_t>(mOutputHeight));
    // A running maximum, since input rows are read forward only: an earlier output row may already
    // have pulled in rows beyond what the current one needs, and they take up ring slots.
    long long highestSoFar = 0;
    long long span = 1;
    for (int r = 0; r < mOutputHeight; ++r) {
        long long left = 0;
        long long right = 0;
        window(r, left, right);
        int const count =
            mKernel->contributionsAt(r / mScale, left, right, mInverseScale, mInputRows, mContributers.data());
        int lowest = mContributers[0].index;
        for (int k = 0; k < count; ++k) {
            lowest = std::min(lowest, mContributers[static_cast<std::size_t>(k)].index);
            highestSoFar = std::max<long long>(highestSoFar, mContributers[static_cast<std::size_t>(k)].index);
        }
        span = std::max(span, highestSoFar - lowest + 1);
        mSkipLimit[static_cast<std::size_t>(r)] = lowest;
    }
    // Turns each row's lowest index into the lowest needed from that row on, working backwards.
    // Lowest indices 3, 2, 5 become 2, 2, 5: output row 0 may not skip input row 2, which row 1
    // still needs.
    for (int r = mOutputHeight - 2; r >= 0; --r)
        mSkipLimit[static_cast<std::size_t>(r)] =
            std::min(mSkipLimit[static_cast<std::size_t>(r)], mSkipLimit[static_cast<std::size_t>(r) + 1]);
    mRingSize = static_cast<std::int32_t>(std::min<long long>(span, mInputRows));
}

// The window must be computed exactly as in planRows. A wider one could produce more entries than
// the arrays were sized for, or reach rows that have left the ring.
void YResampleFilter::calculateContributers()
{
    double const centre = plannedRow() / mScale;
    long long const left = static_cast<long long>(std::floor((centre + 1.0) - mSupport));
    long long const right = static_cast<long long>(std::floor(mSupport + centre));
    mContributionCount = mKernel->contributionsAt(centre, left, right, mInverseScale, mInputRows, mContributers.data());
}

void YResampleFilter::gatherRows(DataBuffer& out)
{
    // The buffer is checked before any input row is consumed.
    ResampleRules::checkOutputRow(out, bytesPerRow());
    calculateContributers();
    int highest = mContributers[0].index;
    for (int k = 1; k < mContributionCount; ++k)
        highest = std::max(highest, mContributers[static_cast<std::size_t>(k)].index);

    RowProviderInterface* source = input(0);
    // The second test keeps the index inside mSkipLimit when rows are requested past the end.
    if (mSkipper != nullptr && mCurrentRow < mOutputHeight) {
        int const limit = mSkipLimit[static_cast<std::size_t>(mCurrentRow)];
        // Passes over the rows below the limit only. With row 9 read last and a limit of 12, rows
        // 10 and 11 are skipped and row 12 is read by the next loop. Skipped rows still take their
        // turn in the ring, which keeps the modulo mapping intact.
        while (mLastRowRead < limit - 1) {
            ++mLastRowRead;
            mSkipper->skipNextRow(*mRing[static_cast<std::size_t>(mLastRowRead % mRingSize)]);
        }
    }
    while (mLastRowRead < highest) {
        ++mLastRowRead;
        source->getNextRow(*mRing[static_cast<std::size_t>(mLastRowRead % mRingSize)]);
    }
    // Pairs each weight with its row. In a ring of 5, input row 12 is found in slot 2. The
    // pointers hold only until the next call, which may overwrite the slots.
    for (int k = 0; k < mContributionCount; ++k) {
        Contributer const& c = mContributers[static_cast<std::size_t>(k)];
        mRowPointers[static_cast<std::size_t>(k)] = mRing[static_cast<std::size_t>(c.index % mRingSize)]->dataPtr();
        mWeights[static_cast<std::size_t>(k)] = c.weight;
    }
}

// ---- Members ------------------------------------------------------------------------------------

GrayYResampler::GrayYResampler(RowProviderInterface* input, int height, Resample::FilterTypes type)
    : YResampleFilter(input, height, type, ResampleRules::kGray), mSums(static_cast<std::size_t>(width()))
{
}

GrayYResampler::~GrayYResampler() = default;

// The pattern the resamplers here follow: gather the rows, combine them, then call rowDone last,
// because gatherRows works from the current row number.
void GrayYResampler::getNextRow(DataBuffer& row)
{
    gatherRows(row);
    weightedSums<std::uint8_t>(mSums.data(), mSums.size(), rows(), weights(), contributionCount());
    bytesOfSums(mSums.data(), mSums.size(), row.dataPtr());
    rowDone();
}

Data16YResampler::Data16YResampler(RowProviderInterface* input, int height, Resample::FilterTypes type)
    : YResampleFilter(input, height, type, ResampleRules::kData16), mMinimum(0), mMaximum(0xffff),
      mSums(static_cast<std::size_t>(width()))
{
    // 12 used bits give a maximum of 4095. Values outside 1 to 15 leave the full 65535.
    int const bits = dataModel()->bitsUsedPerPixel();
    if (bits >= 1 && bits < 16)
        mMaximum = static_cast<std::uint16_t>((1u << bits) - 1u);
}

Data16YResampler::~Data16YResampler() = default;

void Data16YResampler::getNextRow(DataBuffer& row)
{
    gatherRows(row);
    weightedSums<std::uint16_t>(mSums.data(), mSums.size(), rows(), weights(), contributionCount());
    unsigned char* out = row.dataPtr();
    for (std::size_t x = 0; x < mSums.size(); ++x) {
        std::uint16_t const value = static_cast<std::uint16_t>(floorWithin(mSums[x], mMinimum, mMaximum));
        std::memcpy(out + 2 * x, &value, sizeof value);
    }
    rowDone();
}

Float32YResampler::Float32YResampler(RowProviderInterface* input, int height, Resample::FilterTypes type,
                                     float const* noData)
    : YResampleFilter(input, height, type, ResampleRules::kFloat32), mHasNoData(noData != nullptr),
      mNoData(noData != nullptr ? *noData : 0.0)
{
}

Float32YResampler::~Float32YResampler() = default;

void Float32YResampler::getNextRow(DataBuffer& row)
{
    gatherRows(row);
    unsigned char* out = row.dataPtr();
    // Goes column by column rather than through weightedSums, because floatSample needs all
    // samples of a column at once for its limits and the no-data value.
    for (int x = 0; x < width(); ++x) {
        std::size_t const offset = 4 * static_cast<std::size_t>(x);
        ResampleRules::ColumnTaps const taps{weights(), rows(), contributionCount(), offset};
        float const value = ResampleRules::floatSample(taps, mHasNoData, mNoData);
        std::memcpy(out + offset, &value, sizeof value);
    }
    rowDone();
}

RgbYResampler::RgbYResampler(RowProviderInterface* input, int height, Resample::FilterTypes type, bool transparency)
    : YResampleFilter(input, height, type, ResampleRules::kRgba), mTransparency(false)
{
    // The request counts only when the input uses all 32 bits; otherwise all four channels go
    // through the plain sums.
    mTransparency = transparency && this->input(0)->dataModel()->bitsUsedPerPixel() == 32;
    // Only the work array of the chosen path gets a size: one entry per possible contribution, or
    // one sum per channel, which makes 400 for 100 pixels.
    if (mTransparency)
        mNearest.resize(static_cast<std::size_t>(capacity()));
    else
        mSums.resize(4 * static_cast<std::size_t>(width()));
}

RgbYResampler::~RgbYResampler() = default;

void RgbYResampler::getNextRow(DataBuffer& row)
{
    gatherRows(row);
    unsigned char* out = row.dataPtr();
    if (!mTransparency) {
        weightedSums<std::uint8_t>(mSums.data(), mSums.size(), rows(), weights(), contributionCount());
        bytesOfSums(mSums.data(), mSums.size(), out);
    } else {
        for (int x = 0; x < width(); ++x) {
            std::size_t const offset = 4 * static_cast<std::size_t>(x);
            ResampleRules::ColumnTaps const taps{weights(), rows(), contributionCount(), offset};
            ResampleRules::rgbaTransparentPixel(taps, out + offset, mNearest.data());
        }
    }
    rowDone();
}

} // namespace Vell
