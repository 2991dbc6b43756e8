// Slides a matrix's neighbourhood over 8-bit single-channel rows: convolutions and medians.
#ifndef INTERNALFILTERS_MATRIXFILTER_H
#define INTERNALFILTERS_MATRIXFILTER_H

#include "InternalFilters/MatrixInterface.h"

#include "Vell/DataBuffer.h"
#include "Vell/ImageFilter.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace InternalFilters {

class ConvolveMatrix;

// Output pixel (x, y) is the matrix's value over input rows y - (R - 1 - R / 2) .. y + R / 2 and
// columns x - S / 2 .. x + S - 1 - S / 2 of an R x S matrix, cells outside the image flagged
// abyss. Each input row is read once into a ring of min(R, H) rows. The filter takes 8-bit gray
// or plain 8-bit rows and a usable matrix (at least 1 x 1), which it clones; otherwise the input
// is not taken (it stays the caller's) and the filter is invalid. The library's ConvolveMatrix
// is run a whole row at a time, with the results its value() gives.
class MatrixFilter : public Vell::ImageFilter {
public:
    MatrixFilter(Vell::RowProviderInterface* input, MatrixInterface const* matrix);
    ~MatrixFilter() override;

    void getNextRow(Vell::DataBuffer& row) override;
    int rowsRemaining() override;

private:
    enum Divide : std::int32_t {
        kNoDivide,
        kShift,
        kFloatDivide,
        kIntegerDivide
    };
    struct Tap {
        std::int32_t row;
        std::int32_t col;
        std::int32_t weight;
    };

    // Input row `row` from the ring, or null outside the image.
    unsigned char const* windowRow(std::int64_t row) const;
    // Through the matrix's own cells, pixel by pixel.
    void matrixRow(unsigned char* out);
    void convolveRow(unsigned char* out);
    template <class Acc>
    void convolveInterior(unsigned char* out, int from, int to);
    // The weighted sum at x over the cells inside the image, in 64 bits.
    std::int64_t sumAt(int x) const;
    unsigned char divideAndClamp(std::int64_t sum) const;
    void medianRow(unsigned char* out);
    unsigned char medianAt(int x);

    std::int32_t mWidth;
    std::int32_t mHeight;
    std::int32_t mRowsRead;
    std::int32_t mRowsProduced;
    std::int32_t mRows;
    std::int32_t mCols;
    std::int32_t mHalfRows;
    std::int32_t mHalfCols;
    std::vector<Vell::DataBuffer> mRing;
    std::unique_ptr<MatrixInterface> mMatrix;
    // The window's rows for the current output row, null outside the image.
    std::vector<unsigned char const*> mWindow;

    // Set when the matrix is the library's own.
    ConvolveMatrix const* mOwnMatrix;
    bool mMedian;
    std::vector<Tap> mTaps;
    // Bits the sums need: 16, 32 or 64.
    std::int32_t mSumBits;
    // The divisor's sign is folded into the sums; the division is by its magnitude.
    std::int32_t mSign;
    std::int64_t mMagnitude;
    Divide mDivide;
    std::int32_t mShift;
    std::vector<unsigned char> mCells;
};

} // namespace InternalFilters

#endif
