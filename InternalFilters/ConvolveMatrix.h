// The library's neighbourhood matrix: a weighted sum over the cells inside the image, or their median.
#ifndef INTERNALFILTERS_CONVOLVEMATRIX_H
#define INTERNALFILTERS_CONVOLVEMATRIX_H

#include "InternalFilters/MatrixInterface.h"

#include <cstdint>
#include <vector>

namespace InternalFilters {

class MatrixFilter;

// A weighted matrix sums value x weight over the cells not flagged abyss in 64 bits, divides by
// the divisor truncating toward zero (flagged cells do not reduce the divisor) and clamps to
// 0..255. A median matrix answers element (m - 1) / 2 of its m unflagged cells sorted, 0 when
// none is loaded. A matrix that cannot be used (divisor 0, a side below 1, no weights, a stock
// value outside 0..25, a median without dimensions) reports 0 x 0, ignores cells and answers 0.
class ConvolveMatrix : public MatrixInterface {
public:
    enum StockFilter : std::int32_t {
        kSoften = 0,           // 0 1 0 / 1 2 1 / 0 1 0, / 6
        kBlur = 1,             // all 1, / 9
        kBlurCentre = 2,       // all 1, centre 2, / 10
        kGaussianBlur = 3,     // 1 2 1 / 2 4 2 / 1 2 1, / 16
        kSharpen = 4,          // 0 -1 0 / -1 5 -1 / 0 -1 0
        kEdgeScaled = 5,       // all -1, centre 8, / 9
        kSharpenDiagonal = 6,  // 1 -2 1 / -2 5 -2 / 1 -2 1
        kEmbossLeft = 7,       // left -1, centre 1
        kEmbossUp = 8,         // above -1, centre 1
        kEmbossDiagonal = 9,   // above-left -1, centre 1
        kLaplacian = 10,       // 0 1 0 / 1 -4 1 / 0 1 0
        kEdgeDetect = 11,      // all -1, centre 8
        kSharpenStrong = 12,   // all -1, centre 9
        kLaplacianCorner = 13, // 1 -2 1 / -2 4 -2 / 1 -2 1
        kCompassNorth = 14,
        kCompassNorthEast = 15,
        kCompassEast = 16,
        kCompassSouthEast = 17,
        kCompassSouth = 18,
        kCompassSouthWest = 19,
        kCompassWest = 20,
        kCompassNorthWest = 21,
        kAverage = 22,         // as kBlur
        kVerticalEdges = 23,   // 5 rows of -1 0 1
        kHorizontalEdges = 24, // a row of -1, a row of 0, a row of 1 (5 columns)
        kMedian = 25           // sized by setMedianDimensions
    };

    explicit ConvolveMatrix(StockFilter filter);
    // A caller's kernel: rows x cols weights, row by row, copied.
    ConvolveMatrix(int rows, int cols, int divisor, int* weights);
    ~ConvolveMatrix() override;

    ConvolveMatrix(ConvolveMatrix const&) = delete;
    ConvolveMatrix& operator=(ConvolveMatrix const&) = delete;

    // Sizes a median matrix (ignored by any other); sides below 1 leave it unsized.
    void setMedianDimensions(int rows, int cols);

    MatrixInterface* clone() const override;
    int rows() const override;
    int cols() const override;
    void setRow(int row, unsigned char const* values) override;
    void setRow(int row, int first, int last, unsigned char const* values) override;
    void setMember(int row, int col, unsigned char value) override;
    void setToAbyss(int row) override;
    void setToAbyss(int row, int col) override;
    unsigned char value() override;

    // Cells a matrix may have; larger ones are not usable.
    static constexpr std::int64_t kMaxMembers = std::int64_t(1) << 24;

private:
    // The filter reads the weights and divisor to run whole rows at once.
    friend class MatrixFilter;

    // Takes the size and clears every cell to an abyss 0.
    void allocate(int rows, int cols, bool median);
    bool usable() const { return mMembers > 0; }
    bool isMedian() const { return mStock && mFilter == kMedian; }

    std::int32_t mRows;
    std::int32_t mCols;
    std::int32_t mDivisor;
    std::int32_t mMembers;
    std::vector<unsigned char> mValues;
    std::vector<unsigned char> mMedian;
    std::vector<std::int32_t> mWeights;
    std::vector<unsigned char> mAbyss;
    StockFilter mFilter;
    bool mStock;
};

} // namespace InternalFilters

#endif
