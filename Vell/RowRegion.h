#ifndef VELL_ROWREGION_H
#define VELL_ROWREGION_H

#include <cstdint>

namespace Vell {

// The window of a frame that a sub-region row iterator delivers, for codecs to keep: inclusive
// corners, each coordinate clamped into the frame (below 0 to 0, beyond the last to the last).
// A window whose start lies after its end, or any window of an empty frame, has 0 rows or
// columns, never a negative count.
class RowRegion {
public:
    // The whole frame of the given size; negative sizes count as 0.
    RowRegion(int rows, int columns);

    void setToExtents();
    void setStart(int row, int column);
    void setEnd(int lastRow, int lastColumn);

    int firstRow() const { return mFirstRow; }
    int firstColumn() const { return mFirstColumn; }
    int lastRow() const { return mLastRow; }
    int lastColumn() const { return mLastColumn; }

    int numRows() const;
    int numColumns() const;
    bool isEmpty() const { return numRows() == 0 || numColumns() == 0; }

    int frameRows() const { return mFrameRows; }
    int frameColumns() const { return mFrameColumns; }

private:
    std::int32_t mFrameRows;
    std::int32_t mFrameColumns;
    std::int32_t mFirstRow;
    std::int32_t mFirstColumn;
    std::int32_t mLastRow;
    std::int32_t mLastColumn;
};

} // namespace Vell

#endif
