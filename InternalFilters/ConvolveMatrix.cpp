// The library's neighbourhood matrix: a weighted sum over the cells inside the image, or their median.
#include "InternalFilters/ConvolveMatrix.h"

#include <algorithm>

namespace InternalFilters {

namespace {

// Reduces a grid of byte samples to one byte, by weighted sum or by median. The constructors take
// a stock or a caller's kernel, while a median matrix has no cells until setMedianDimensions sizes
// it; mMembers of 0 marks a matrix that cannot be used. Callers load cells with setRow and
// setMember, flag those outside the image with setToAbyss, then ask for value. Samples and flags
// persist between calls of value, so a caller must update each cell that changes.
struct StockKernel {
    int rows;
    int cols;
    int divisor;
    int weights[15];
};

// Indexed by StockFilter 0 to 24, weights row by row.
StockKernel const kStock[25] = {
    {3, 3, 6, {0, 1, 0, 1, 2, 1, 0, 1, 0}},
    {3, 3, 9, {1, 1, 1, 1, 1, 1, 1, 1, 1}},
    {3, 3, 10, {1, 1, 1, 1, 2, 1, 1, 1, 1}},
    {3, 3, 16, {1, 2, 1, 2, 4, 2, 1, 2, 1}},
    {3, 3, 1, {0, -1, 0, -1, 5, -1, 0, -1, 0}},
    {3, 3, 9, {-1, -1, -1, -1, 8, -1, -1, -1, -1}},
    {3, 3, 1, {1, -2, 1, -2, 5, -2, 1, -2, 1}},
    {3, 3, 1, {0, 0, 0, -1, 1, 0, 0, 0, 0}},
    {3, 3, 1, {0, -1, 0, 0, 1, 0, 0, 0, 0}},
    {3, 3, 1, {-1, 0, 0, 0, 1, 0, 0, 0, 0}},
    {3, 3, 1, {0, 1, 0, 1, -4, 1, 0, 1, 0}},
    {3, 3, 1, {-1, -1, -1, -1, 8, -1, -1, -1, -1}},
    {3, 3, 1, {-1, -1, -1, -1, 9, -1, -1, -1, -1}},
    {3, 3, 1, {1, -2, 1, -2, 4, -2, 1, -2, 1}},
    {3, 3, 1, {1, 1, 1, 1, -2, 1, -1, -1, -1}},
    {3, 3, 1, {1, 1, 1, -1, -2, 1, -1, -1, 1}},
    {3, 3, 1, {-1, 1, 1, -1, -2, 1, -1, 1, 1}},
    {3, 3, 1, {-1, -1, 1, -1, -2, 1, 1, 1, 1}},
    {3, 3, 1, {-1, -1, -1, 1, -2, 1, 1, 1, 1}},
    {3, 3, 1, {1, -1, -1, 1, -2, -1, 1, 1, 1}},
    {3, 3, 1, {1, 1, -1, 1, -2, -1, 1, 1, -1}},
    {3, 3, 1, {1, 1, 1, 1, -2, -1, 1, -1, -1}},
    {3, 3, 9, {1, 1, 1, 1, 1, 1, 1, 1, 1}},
    {5, 3, 1, {-1, 0, 1, -1, 0, 1, -1, 0, 1, -1, 0, 1, -1, 0, 1}},
    {3, 5, 1, {-1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1}},
};

bool sizeUsable(int rows, int cols)
{
    // The product is formed in 64 bits because 65536 x 65536 would not fit in 32. The limit also
    // keeps the int product in allocate from overflowing.
    return rows >= 1 && cols >= 1 &&
           static_cast<std::int64_t>(rows) * static_cast<std::int64_t>(cols) <= ConvolveMatrix::kMaxMembers;
}

} // namespace

ConvolveMatrix::ConvolveMatrix(StockFilter filter)
    : mRows(0), mCols(0), mDivisor(1), mMembers(0), mFilter(filter), mStock(true)
{
    // kMedian has no entry in kStock, so it must not reach the lookup. It leaves here with no
    // cells, as values out of range do.
    if (filter < 0 || filter >= kMedian)
        return;
    StockKernel const& kernel = kStock[filter];
    allocate(kernel.rows, kernel.cols, false);
    mDivisor = kernel.divisor;
    // allocate has to come first, since it sets mMembers, the number of weights to copy: 9 of the
    // 15 places for a 3 x 3 kernel.
    mWeights.assign(kernel.weights, kernel.weights + mMembers);
}

ConvolveMatrix::ConvolveMatrix(int rows, int cols, int divisor, int* weights)
    : mRows(0), mCols(0), mDivisor(divisor), mMembers(0), mFilter(kSoften), mStock(false)
{
    // Returning before allocate leaves the matrix at 0 x 0, which keeps a zero divisor from ever
    // reaching the division in value.
    if (divisor == 0 || weights == nullptr || !sizeUsable(rows, cols))
        return;
    allocate(rows, cols, false);
    mWeights.assign(weights, weights + mMembers);
}

ConvolveMatrix::~ConvolveMatrix() = default;

void ConvolveMatrix::allocate(int rows, int cols, bool median)
{
    mRows = rows;
    mCols = cols;
    mMembers = rows * cols;
    std::size_t const n = static_cast<std::size_t>(mMembers);
    mValues.assign(n, 0);
    // Cells start flagged, so one that is never loaded has no part in the result.
    mAbyss.assign(n, 1);
    if (median)
        mMedian.assign(n, 0);
}

void ConvolveMatrix::setMedianDimensions(int rows, int cols)
{
    // A refused size leaves any earlier dimensions and cells in place.
    if (!isMedian() || !sizeUsable(rows, cols))
        return;
    mDivisor = 1;
    allocate(rows, cols, true);
}

MatrixInterface* ConvolveMatrix::clone() const
{
    // A clone takes over the kernel and size but not the samples, so its cells all start flagged.
    // An unusable matrix passes null weights, which makes its copy unusable too; the const_cast
    // serves only the parameter type, as the constructor just reads the weights.
    if (!mStock)
        return new ConvolveMatrix(mRows, mCols, mDivisor, const_cast<int*>(usable() ? mWeights.data() : nullptr));
    auto* copy = new ConvolveMatrix(mFilter);
    if (isMedian() && usable())
        copy->setMedianDimensions(mRows, mCols);
    return copy;
}

int ConvolveMatrix::rows() const { return mRows; }

int ConvolveMatrix::cols() const { return mCols; }

void ConvolveMatrix::setRow(int row, unsigned char const* values)
{
    setRow(row, 0, mCols - 1, values);
}

void ConvolveMatrix::setRow(int row, int first, int last, unsigned char const* values)
{
    if (row < 0 || row >= mRows || values == nullptr)
        return;
    // Columns outside the matrix are dropped, with the source bytes that would have gone there.
    int const from = std::max(first, 0);
    int const to = std::min(last, mCols - 1);
    if (to < from)
        return;
    std::size_t const at = static_cast<std::size_t>(row) * static_cast<std::size_t>(mCols) + static_cast<std::size_t>(from);
    std::size_t const count = static_cast<std::size_t>(to - from) + 1;
    std::copy(values + (from - first), values + (from - first) + count, mValues.begin() + static_cast<std::ptrdiff_t>(at));
    std::fill(mAbyss.begin() + static_cast<std::ptrdiff_t>(at), mAbyss.begin() + static_cast<std::ptrdiff_t>(at + count), 0);
}

void ConvolveMatrix::setMember(int row, int col, unsigned char value)
{
    if (row < 0 || row >= mRows || col < 0 || col >= mCols)
        return;
    std::size_t const at = static_cast<std::size_t>(row) * static_cast<std::size_t>(mCols) + static_cast<std::size_t>(col);
    mValues[at] = value;
    mAbyss[at] = 0;
}

void ConvolveMatrix::setToAbyss(int row)
{
    if (row < 0 || row >= mRows)
        return;
    std::size_t const at = static_cast<std::size_t>(row) * static_cast<std::size_t>(mCols);
    // Only the flags change; the samples stay but are ignored until a cell is loaded again.
    std::fill(mAbyss.begin() + static_cast<std::ptrdiff_t>(at), mAbyss.begin() + static_cast<std::ptrdiff_t>(at) + mCols, 1);
}

void ConvolveMatrix::setToAbyss(int row, int col)
{
    if (row < 0 || row >= mRows || col < 0 || col >= mCols)
        return;
    mAbyss[static_cast<std::size_t>(row) * static_cast<std::size_t>(mCols) + static_cast<std::size_t>(col)] = 1;
}

unsigned char ConvolveMatrix::value()
{
    if (!usable())
        return 0;
    std::size_t const n = static_cast<std::size_t>(mMembers);
    if (isMedian()) {
        std::size_t m = 0;
        for (std::size_t i = 0; i < n; ++i)
            if (mAbyss[i] == 0)
                mMedian[m++] = mValues[i];
        if (m == 0)
            return 0;
        // This is the lower median: 9 samples give index 4, and 4 samples give index 1, the second
        // smallest.
        auto const middle = mMedian.begin() + static_cast<std::ptrdiff_t>((m - 1) / 2);
        std::nth_element(mMedian.begin(), middle, mMedian.begin() + static_cast<std::ptrdiff_t>(m));
        return *middle;
    }
    // 64 bits are enough even at the limits: 2^24 cells x 255 x 2^31 stays below 2^63.
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (mAbyss[i] == 0)
            sum += static_cast<std::int64_t>(mValues[i]) * mWeights[i];
    std::int64_t const quotient = sum / mDivisor;
    // Kernels with negative weights can leave the byte range. kSharpen with a centre of 100 and
    // four side neighbours of 200 sums to 500 - 800 = -300, which becomes 0.
    return static_cast<unsigned char>(std::clamp<std::int64_t>(quotient, 0, 255));
}

} // namespace InternalFilters
