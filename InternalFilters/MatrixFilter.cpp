// Slides a matrix's neighbourhood over 8-bit single-channel rows: convolutions and medians.
#include "InternalFilters/MatrixFilter.h"

#include "InternalFilters/ConvolveMatrix.h"
#include "VellFilters/FilterSupport.h"

#include "Vell/DataModel.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace InternalFilters {

namespace {

using DMA = Vell::DataModelAttributes;

// Produces each output row from a window of input rows held in a ring of buffers. getNextRow reads
// ahead as far as the window reaches, points mWindow at the rows it covers, with null for those
// outside the image, and hands over to one of three row routines. A ConvolveMatrix is either a
// median or a weighted sum whose weights, accumulator width and division method are worked out
// once in the constructor; any other matrix is fed cell by cell through its interface. Rows must
// be drawn in order, because the ring keeps no more than the window needs.
bool isEightBitSingleChannel(Vell::DataModel const* model)
{
    if (model == nullptr)
        return false;
    DMA::DataModelType const kind = VellFilters::rowKind(*model);
    return kind == DMA::kRgbGrayModel || (kind == DMA::kPlainDataModel && model->bitsPerPixel() == DMA::kBits8);
}

inline void order(unsigned char& a, unsigned char& b)
{
    unsigned char const low = std::min(a, b);
    b = std::max(a, b);
    a = low;
}

// The median of every full 3 x 3 window of the three rows for x in [from, to), by a network of
// 19 compare-exchanges that the compiler turns into vector minimum and maximum.
void median3x3(unsigned char const* r0, unsigned char const* r1, unsigned char const* r2, unsigned char* out, int from,
               int to)
{
    for (int x = from; x < to; ++x) {
        // Reads one column either side of x, so the caller must keep from at 1 or more and to at
        // width - 1 or less.
        unsigned char p0 = r0[x - 1], p1 = r0[x], p2 = r0[x + 1];
        unsigned char p3 = r1[x - 1], p4 = r1[x], p5 = r1[x + 1];
        unsigned char p6 = r2[x - 1], p7 = r2[x], p8 = r2[x + 1];
        // These nine exchanges sort each row's triple into low, middle and high; the later ones
        // rely on that order.
        order(p1, p2);
        order(p4, p5);
        order(p7, p8);
        order(p0, p1);
        order(p3, p4);
        order(p6, p7);
        order(p1, p2);
        order(p4, p5);
        order(p7, p8);
        // From here the largest low moves to p6, the smallest high to p2 and the median of the
        // middles to p4. The median of those three is the median of all nine.
        order(p0, p3);
        order(p5, p8);
        order(p4, p7);
        order(p3, p6);
        order(p1, p4);
        order(p2, p5);
        order(p4, p7);
        order(p4, p2);
        order(p6, p4);
        order(p4, p2);
        out[x] = p4;
    }
}

} // namespace

MatrixFilter::MatrixFilter(Vell::RowProviderInterface* input, MatrixInterface const* matrix)
    : mWidth(0), mHeight(0), mRowsRead(0), mRowsProduced(0), mRows(0), mCols(0), mHalfRows(0), mHalfCols(0),
      mOwnMatrix(nullptr), mMedian(false), mSumBits(64), mSign(1), mMagnitude(1), mDivide(kIntegerDivide), mShift(0)
{
    if (input == nullptr || matrix == nullptr || !isEightBitSingleChannel(input->dataModel()) || matrix->rows() < 1 ||
        matrix->cols() < 1)
        return;
    // The filter works on its own clone, since matrixRow writes cell values into the matrix and
    // the caller's is const.
    std::unique_ptr<MatrixInterface> own(matrix->clone());
    if (!own || own->rows() < 1 || own->cols() < 1)
        return;
    // The input is connected after the last refusal, so a refused one is still the caller's.
    connectInput(input);
    Vell::Size const size = input->size();
    init(size);
    mWidth = std::max(size.width, 0);
    mHeight = std::max(size.height, 0);
    mMatrix = std::move(own);
    mRows = mMatrix->rows();
    mCols = mMatrix->cols();
    mHalfRows = mRows / 2;
    mHalfCols = mCols / 2;
    mWindow.assign(static_cast<std::size_t>(mRows), nullptr);

    // Rows farther apart than the image is high are never in the ring together.
    int const ringRows = std::max(1, std::min(mRows, mHeight));
    // The input writes straight into these buffers, so they must hold its row size as well as the
    // output's.
    int const rowBytes = std::max(bytesPerRow(), VellFilters::inputRowBytes(*input));
    mRing.resize(static_cast<std::size_t>(ringRows));
    for (Vell::DataBuffer& buffer : mRing) {
        buffer.setSize(rowBytes);
        if (rowBytes > 0)
            std::memset(buffer.dataPtr(), 0, static_cast<std::size_t>(rowBytes));
    }

    // A ConvolveMatrix exposes its weights, so its sums and medians can be computed here without a
    // call per cell.
    mOwnMatrix = dynamic_cast<ConvolveMatrix const*>(mMatrix.get());
    if (mOwnMatrix == nullptr)
        return;
    mMedian = mOwnMatrix->isMedian();
    if (mMedian) {
        // Room for a full window, so medianAt can write its cells without growing the vector.
        mCells.resize(static_cast<std::size_t>(mRows) * static_cast<std::size_t>(mCols));
        return;
    }
    // The largest magnitude a sum can reach with all samples at 255. Adding absolute weights
    // covers partial sums too, whatever their signs.
    std::int64_t bound = 0;
    for (int i = 0; i < mRows; ++i) {
        for (int j = 0; j < mCols; ++j) {
            std::int32_t const weight = mOwnMatrix->mWeights[static_cast<std::size_t>(i) * mCols + j];
            if (weight != 0)
                mTaps.push_back({i, j, weight});
            // Past INT32_MAX the 64-bit choice is already made, so adding stops and the bound
            // itself cannot overflow.
            if (bound <= INT32_MAX)
                bound += 255 * std::llabs(weight);
        }
    }
    // Nine weights of 1 give 2295 and fit 16 bits; absolute weights adding up to 200 give 51000
    // and need 32.
    mSumBits = bound <= 32767 ? 16 : bound <= INT32_MAX ? 32 : 64;
    std::int64_t const divisor = mOwnMatrix->mDivisor;
    // The divisor's sign is moved to the sum, so the division methods work with a magnitude.
    mSign = divisor < 0 ? -1 : 1;
    mMagnitude = std::llabs(divisor);
    // True for powers of two: a magnitude of 16 becomes a shift by 4, and 1 needs no division.
    if ((mMagnitude & (mMagnitude - 1)) == 0) {
        mDivide = mMagnitude == 1 ? kNoDivide : kShift;
        while ((std::int64_t(1) << mShift) < mMagnitude)
            ++mShift;
    } else {
        // Below 2^24 a float quotient truncates to the integer one.
        mDivide = mMagnitude <= 65536 ? kFloatDivide : kIntegerDivide;
    }
}

MatrixFilter::~MatrixFilter() = default;

int MatrixFilter::rowsRemaining() { return mHeight - mRowsProduced; }

unsigned char const* MatrixFilter::windowRow(std::int64_t row) const
{
    if (row < 0 || row >= mHeight)
        return nullptr;
    // Row r lives in slot r modulo the ring size, the same rule getNextRow fills by: with three
    // buffers, row 7 is in slot 1.
    return mRing[static_cast<std::size_t>(row % static_cast<std::int64_t>(mRing.size()))].dataPtr();
}

void MatrixFilter::getNextRow(Vell::DataBuffer& row)
{
    if (!mMatrix || mRowsProduced >= mHeight)
        return;
    VellFilters::checkRowBuffer(row, bytesPerRow());
    std::int64_t const y = mRowsProduced;
    Vell::RowProviderInterface* source = input(0);
    // With five matrix rows the first call reads input rows 0 to 2 and later calls one more each,
    // until the image ends. Each new row replaces one that has already left the window.
    while (mRowsRead < mHeight && mRowsRead <= y + mHalfRows) {
        source->getNextRow(mRing[static_cast<std::size_t>(mRowsRead) % mRing.size()]);
        ++mRowsRead;
    }
    // An even height puts its extra row below: four rows cover y - 1 to y + 2. Columns differ, as
    // four of them cover x - 2 to x + 1.
    std::int64_t const top = y - (mRows - 1 - mHalfRows);
    for (int i = 0; i < mRows; ++i)
        mWindow[static_cast<std::size_t>(i)] = windowRow(top + i);

    unsigned char* out = row.dataPtr();
    if (mOwnMatrix == nullptr)
        matrixRow(out);
    else if (mMedian)
        medianRow(out);
    else
        convolveRow(out);
    ++mRowsProduced;
}

void MatrixFilter::matrixRow(unsigned char* out)
{
    // The matrix keeps its cells between calls, so each row of it is set again for each x before
    // value() is asked.
    MatrixInterface& matrix = *mMatrix;
    int const right = mCols - 1 - mHalfCols;
    for (int x = 0; x < mWidth; ++x) {
        bool const inside = x >= mHalfCols && x + right < mWidth;
        // Matrix columns first .. last lie inside the image.
        int const first = std::max(0, mHalfCols - x);
        int const last = static_cast<int>(std::min<std::int64_t>(mCols - 1, std::int64_t(mWidth) - 1 - x + mHalfCols));
        for (int i = 0; i < mRows; ++i) {
            unsigned char const* src = mWindow[static_cast<std::size_t>(i)];
            if (src == nullptr) {
                matrix.setToAbyss(i);
            } else if (inside) {
                matrix.setRow(i, src + (x - mHalfCols));
            } else {
                // With five columns at x = 1, first is 1, so matrix column 0 falls left of the
                // image and is marked as abyss.
                for (int j = 0; j < first && j < mCols; ++j)
                    matrix.setToAbyss(i, j);
                if (first <= last)
                    matrix.setRow(i, first, last, src + (x - mHalfCols + first));
                for (int j = std::max(last + 1, first); j < mCols; ++j)
                    matrix.setToAbyss(i, j);
            }
        }
        out[x] = matrix.value();
    }
}

unsigned char MatrixFilter::divideAndClamp(std::int64_t sum) const
{
    // Truncates toward zero before clamping: a sum of -700 with divisor -9 becomes 700 / 9 = 77.
    std::int64_t const quotient = mSign * sum / mMagnitude;
    return static_cast<unsigned char>(std::clamp<std::int64_t>(quotient, 0, 255));
}

std::int64_t MatrixFilter::sumAt(int x) const
{
    std::int64_t sum = 0;
    for (Tap const& tap : mTaps) {
        unsigned char const* src = mWindow[static_cast<std::size_t>(tap.row)];
        std::int64_t const column = std::int64_t(x) - mHalfCols + tap.col;
        // Cells outside the image add nothing, yet the divisor stays the same. A 3 x 3 box of ones
        // with divisor 9 over a flat 90 gives 360 / 9 = 40 in a corner.
        if (src != nullptr && column >= 0 && column < mWidth)
            sum += static_cast<std::int64_t>(src[column]) * tap.weight;
    }
    return sum;
}

// Acc must hold any partial sum, which the constructor's bound guarantees through mSumBits.
// Columns in [from, to) must have their whole window inside the row, as no column is checked here.
template <class Acc>
void MatrixFilter::convolveInterior(unsigned char* out, int from, int to)
{
    constexpr int kChunk = 256;
    Acc acc[kChunk];
    for (int x0 = from; x0 < to; x0 += kChunk) {
        int const n = std::min(kChunk, to - x0);
        std::fill(acc, acc + n, Acc(0));
        // Each weight is added across the whole chunk before the next, so the missing-row test
        // runs once per weight and not per pixel.
        for (Tap const& tap : mTaps) {
            unsigned char const* src = mWindow[static_cast<std::size_t>(tap.row)];
            if (src == nullptr)
                continue;
            src += x0 - mHalfCols + tap.col;
            Acc const weight = static_cast<Acc>(tap.weight);
            for (int k = 0; k < n; ++k)
                acc[k] = static_cast<Acc>(acc[k] + weight * src[k]);
        }
        unsigned char* dst = out + x0;
        int const sign = mSign;
        switch (mDivide) {
        case kNoDivide:
            for (int k = 0; k < n; ++k)
                dst[k] = static_cast<unsigned char>(std::clamp(sign * static_cast<int>(acc[k]), 0, 255));
            break;
        case kShift: {
            int const shift = mShift;
            // Negatives become 0 before the shift, so it matches a truncating division: 1000
            // shifted by 4 gives 62.
            for (int k = 0; k < n; ++k)
                dst[k] = static_cast<unsigned char>(std::min(std::max(sign * static_cast<int>(acc[k]), 0) >> shift, 255));
            break;
        }
        case kFloatDivide: {
            // The largest value whose quotient is still 255: for divisor 9 it is 2303. At the top
            // divisor of 65536 it is 2^24 - 1, which a float still holds exactly.
            int const limit = static_cast<int>(256 * mMagnitude - 1);
            float const divisor = static_cast<float>(mMagnitude);
            for (int k = 0; k < n; ++k) {
                int const v = std::clamp(sign * static_cast<int>(acc[k]), 0, limit);
                dst[k] = static_cast<unsigned char>(static_cast<int>(static_cast<float>(v) / divisor));
            }
            break;
        }
        case kIntegerDivide:
            for (int k = 0; k < n; ++k)
                dst[k] = divideAndClamp(acc[k]);
            break;
        }
    }
}

void MatrixFilter::convolveRow(unsigned char* out)
{
    // Columns whose window lies inside the row: [from, to).
    int const from = std::min(mHalfCols, mWidth);
    // Never less than from, so the two edge loops neither overlap nor leave a gap. Width 100 with
    // five columns gives [2, 98); width 3 gives the empty range [2, 2).
    int const to = static_cast<int>(std::max<std::int64_t>(from, std::int64_t(mWidth) - (mCols - 1 - mHalfCols)));
    if (mSumBits == 16)
        convolveInterior<std::int16_t>(out, from, to);
    else if (mSumBits == 32)
        convolveInterior<std::int32_t>(out, from, to);
    else
        for (int x = from; x < to; ++x)
            out[x] = divideAndClamp(sumAt(x));
    for (int x = 0; x < from; ++x)
        out[x] = divideAndClamp(sumAt(x));
    for (int x = to; x < mWidth; ++x)
        out[x] = divideAndClamp(sumAt(x));
}

unsigned char MatrixFilter::medianAt(int x)
{
    std::size_t m = 0;
    int const first = std::max(0, mHalfCols - x);
    int const last = static_cast<int>(std::min<std::int64_t>(mCols - 1, std::int64_t(mWidth) - 1 - x + mHalfCols));
    // Cells outside the image are left out rather than counted as 0, so the median near an edge is
    // taken over fewer samples.
    for (unsigned char const* src : mWindow) {
        if (src == nullptr)
            continue;
        for (int j = first; j <= last; ++j)
            mCells[m++] = src[x - mHalfCols + j];
    }
    if (m == 0)
        return 0;
    // An even count takes the lower middle: the four cells of a 3 x 3 window in a corner give the
    // second smallest.
    auto const middle = mCells.begin() + static_cast<std::ptrdiff_t>((m - 1) / 2);
    std::nth_element(mCells.begin(), middle, mCells.begin() + static_cast<std::ptrdiff_t>(m));
    return *middle;
}

void MatrixFilter::medianRow(unsigned char* out)
{
    int from = 0;
    int to = 0;
    // The network needs nine real samples, so the first and last image rows go through medianAt.
    // There from and to stay 0 and the last loop covers the whole row.
    if (mRows == 3 && mCols == 3 && mWindow[0] != nullptr && mWindow[1] != nullptr && mWindow[2] != nullptr &&
        mWidth >= 3) {
        from = 1;
        to = mWidth - 1;
        median3x3(mWindow[0], mWindow[1], mWindow[2], out, from, to);
    }
    for (int x = 0; x < from; ++x)
        out[x] = medianAt(x);
    for (int x = to; x < mWidth; ++x)
        out[x] = medianAt(x);
}

} // namespace InternalFilters
