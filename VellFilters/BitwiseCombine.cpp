// Combines the rows of two inputs bit by bit: masks and overlays of 1-bit or 8-bit images.
#include "VellFilters/BitwiseCombine.h"

#include "VellFilters/FilterSupport.h"

#include "Vell/DataModel.h"

#include <algorithm>
#include <cstddef>

namespace VellFilters {

namespace {

// Bitwise operations act on each byte alike, so the padded row is combined bytewise, which the
// compiler turns into wide vector operations.
template <class Op>
void combineBytes(unsigned char const* a, unsigned char const* b, unsigned char* out, std::size_t count, Op op)
{
    // The count includes the padding at the end of each row, and the loop keeps no state between
    // bytes, so pixel size and row width don't matter here.
    for (std::size_t i = 0; i < count; ++i)
        out[i] = static_cast<unsigned char>(op(a[i], b[i]));
}

// Picks the operation once per row; each case passes its own lambda, so the byte loop itself
// contains no test of the method. A value outside the seven falls through and leaves the output
// untouched, which is why the constructor checks the range.
void combine(BitwiseCombine::Method method, unsigned char const* a, unsigned char const* b, unsigned char* out,
             std::size_t count)
{
    switch (method) {
    case BitwiseCombine::kOr:
        return combineBytes(a, b, out, count, [](unsigned x, unsigned y) { return x | y; });
    case BitwiseCombine::kOrNot:
        // The bytes are widened to unsigned, so ~y also sets the upper bits, and the cast in
        // combineBytes drops them again. With x = 0x0F and y = 0x3C, ~y ends in 0xC3 and the
        // stored byte is 0xCF.
        return combineBytes(a, b, out, count, [](unsigned x, unsigned y) { return x | ~y; });
    case BitwiseCombine::kAnd:
        return combineBytes(a, b, out, count, [](unsigned x, unsigned y) { return x & y; });
    case BitwiseCombine::kAndNot:
        return combineBytes(a, b, out, count, [](unsigned x, unsigned y) { return x & ~y; });
    case BitwiseCombine::kNor:
        return combineBytes(a, b, out, count, [](unsigned x, unsigned y) { return ~(x | y); });
    case BitwiseCombine::kXor:
        return combineBytes(a, b, out, count, [](unsigned x, unsigned y) { return x ^ y; });
    case BitwiseCombine::kXorNot:
        return combineBytes(a, b, out, count, [](unsigned x, unsigned y) { return x ^ ~y; });
    }
}

} // namespace

BitwiseCombine::BitwiseCombine(Vell::RowProviderInterface* a, Vell::RowProviderInterface* b,
                               BitwiseCombine::Method method)
    : mRowA(), mRowB(), mWidth(0), mHeight(0), mWordsPerRow(0), mRowsRemaining(0), mMethod(method), mValid(false)
{
    // Both connections are made before any test, so a failure on a doesn't keep b from being
    // connected.
    bool const haveA = connectInput(a);
    bool const haveB = connectInput(b);
    // Returning here leaves mValid false and no rows remaining, so getNextRow does nothing.
    if (!haveA || !haveB || a->dataModel() == nullptr || b->dataModel() == nullptr)
        return;
    Vell::Size const sizeA = a->size();
    Vell::Size const sizeB = b->size();
    // Widths of 100 and 80 give 80. Only the width is raised to 0; a negative height is caught by
    // the row test in getNextRow.
    mWidth = std::max(std::min(sizeA.width, sizeB.width), 0);
    mHeight = std::min(sizeA.height, sizeB.height);
    init(Vell::Size(mWidth, mHeight), *a->dataModel());
    mRowA.setSize(inputRowBytes(*a));
    mRowB.setSize(inputRowBytes(*b));
    mWordsPerRow = bytesPerRow() / 4;
    mRowsRemaining = mHeight;
    // With different pixel sizes, the same byte position would hold different pixels of a and b,
    // so such a pair is refused.
    mValid = method >= kOr && method <= kXorNot && a->dataModel()->bitsPerPixel() == b->dataModel()->bitsPerPixel();
}

BitwiseCombine::~BitwiseCombine() = default;

void BitwiseCombine::getNextRow(Vell::DataBuffer& row)
{
    if (!mValid || mRowsRemaining <= 0)
        return;
    checkRowBuffer(row, bytesPerRow());
    // One row is taken from each input per output row, which keeps the two in step. Rows of the
    // taller input below the common height are not read.
    input(0)->getNextRow(mRowA);
    input(1)->getNextRow(mRowB);
    combine(mMethod, mRowA.dataPtr(), mRowB.dataPtr(), row.dataPtr(), static_cast<std::size_t>(mWordsPerRow) * 4);
    --mRowsRemaining;
}

int BitwiseCombine::rowsRemaining() { return mRowsRemaining; }

bool BitwiseCombine::isValid() const { return mValid && Vell::ImageFilter::isValid(); }

} // namespace VellFilters
