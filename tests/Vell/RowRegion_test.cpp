/*
 * Checks that RowRegion clamps corners into its frame and derives row and column counts that stop
 * at zero. A table sets a start and an end for each frame and reads back corners, counts and
 * emptiness; a second test covers the initial region and the return to the full frame. Corners are
 * inclusive, so rows 10 to 19 count as 10.
 */
#include "Vell/RowRegion.h"

#include <gtest/gtest.h>

using Vell::RowRegion;

namespace {

TEST(RowRegionCorners, ClampIntoTheFrameAndNeverGoNegative)
{
    struct Case {
        char const* what;
        int frameRows, frameColumns;
        int startRow, startColumn, endRow, endColumn;
        // Corners are clamped but not swapped: (150, 60) to (-3, -3) in a 100 x 50 frame reads
        // back as (99, 49) to (0, 0).
        int first[2], last[2];
        int rows, columns;
    } const cases[] = {
        {"inside", 100, 50, 10, 5, 19, 14, {10, 5}, {19, 14}, 10, 10},
        {"start before the frame", 100, 50, -5, -5, 3, 4, {0, 0}, {3, 4}, 4, 5},
        {"end beyond the frame", 100, 50, 90, 40, 250, 77, {90, 40}, {99, 49}, 10, 10},
        {"one pixel", 100, 50, 7, 7, 7, 7, {7, 7}, {7, 7}, 1, 1},
        {"inverted rows are empty", 100, 50, 20, 5, 10, 14, {20, 5}, {10, 14}, 0, 10},
        {"inverted columns are empty", 100, 50, 5, 30, 9, 2, {5, 30}, {9, 2}, 5, 0},
        {"inverted after clamping", 100, 50, 150, 60, -3, -3, {99, 49}, {0, 0}, 0, 0},
        {"empty frame", 0, 0, 0, 0, 5, 5, {0, 0}, {0, 0}, 0, 0},
        {"frame of negative size", -4, 3, 0, 0, 2, 2, {0, 0}, {0, 2}, 0, 3},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        RowRegion region(c.frameRows, c.frameColumns);
        region.setStart(c.startRow, c.startColumn);
        region.setEnd(c.endRow, c.endColumn);
        EXPECT_EQ(region.firstRow(), c.first[0]);
        EXPECT_EQ(region.firstColumn(), c.first[1]);
        EXPECT_EQ(region.lastRow(), c.last[0]);
        EXPECT_EQ(region.lastColumn(), c.last[1]);
        EXPECT_EQ(region.numRows(), c.rows);
        EXPECT_EQ(region.numColumns(), c.columns);
        // One axis without extent is enough: rows 20 to 10 with columns 5 to 14 give 0 x 10, which
        // is empty.
        EXPECT_EQ(region.isEmpty(), c.rows == 0 || c.columns == 0);
    }
}

TEST(RowRegionCorners, ExtentsAreTheWholeFrame)
{
    RowRegion region(30, 40);
    EXPECT_EQ(region.numRows(), 30);
    EXPECT_EQ(region.numColumns(), 40);
    region.setStart(5, 6);
    region.setEnd(2, 2);
    EXPECT_EQ(region.numRows(), 0);
    region.setToExtents();
    EXPECT_EQ(region.firstRow(), 0);
    EXPECT_EQ(region.lastRow(), 29);
    EXPECT_EQ(region.lastColumn(), 39);
    EXPECT_EQ(region.numColumns(), 40);
}

} // namespace
