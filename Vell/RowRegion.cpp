/*
 * Clamps each corner coordinate as it is set and works out the row and column counts from the
 * corners whenever they are asked for. The start and end setters do not compare their corners, so
 * they can be called in either order. An inverted pair shows up only as a count of 0.
 */
#include "Vell/RowRegion.h"

namespace Vell {

namespace {

// Into 0 .. count - 1; an empty extent leaves 0.
std::int32_t clampInto(int value, std::int32_t count)
{
    if (value < 0 || count <= 0)
        return 0;
    return value >= count ? count - 1 : value;
}

// Inclusive corners to a count: 0 for an empty extent or an inverted pair.
int spanOf(std::int32_t first, std::int32_t last, std::int32_t count)
{
    // An empty extent keeps both corners at 0, which would otherwise count as 1.
    if (count <= 0 || last < first)
        return 0;
    return last - first + 1;
}

} // namespace

RowRegion::RowRegion(int rows, int columns)
    : mFrameRows(rows > 0 ? rows : 0), mFrameColumns(columns > 0 ? columns : 0), mFirstRow(0), mFirstColumn(0),
      mLastRow(0), mLastColumn(0)
{
    setToExtents();
}

void RowRegion::setToExtents()
{
    mFirstRow = 0;
    mFirstColumn = 0;
    mLastRow = clampInto(mFrameRows - 1, mFrameRows);
    mLastColumn = clampInto(mFrameColumns - 1, mFrameColumns);
}

void RowRegion::setStart(int row, int column)
{
    mFirstRow = clampInto(row, mFrameRows);
    mFirstColumn = clampInto(column, mFrameColumns);
}

void RowRegion::setEnd(int lastRow, int lastColumn)
{
    mLastRow = clampInto(lastRow, mFrameRows);
    mLastColumn = clampInto(lastColumn, mFrameColumns);
}

int RowRegion::numRows() const { return spanOf(mFirstRow, mLastRow, mFrameRows); }

int RowRegion::numColumns() const { return spanOf(mFirstColumn, mLastColumn, mFrameColumns); }

} // namespace Vell
