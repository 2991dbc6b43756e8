// SpanFilter and CircularClip: offsets, Outside gaps, the right-edge stop, Union and Intersect
// merges, the clear rule, and the disc's rows.
#include "VellFilters/CircleImp.h"
#include "VellFilters/CircularClip.h"
#include "VellFilters/SpanFilter.h"

#include "Vell/RgbGrayModel.h"

#include "ImageRows.h"
#include "TestSupport.h"

#include <climits>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

using namespace Vell;
using namespace VellFilters;
using namespace VellTest;

namespace {

using SpanRun = std::pair<int, int>; // first column, length
using SpanRuns = std::vector<SpanRun>;

// A provider that replays a script of runs per row.
class ScriptedSpans : public SpanProviderInterface {
public:
    ScriptedSpans(std::vector<SpanRuns> rows, Mode mode) : mRows(std::move(rows)), mMode(mode) {}

    // The copy takes the script and the mode but starts at row 0 with a fresh cursor, whatever row
    // this object has reached. The caller owns the returned object.
    SpanProviderInterface* clone() const override { return new ScriptedSpans(mRows, mMode); }
    Mode mode() override { return mMode; }
    void begin() override { mRow = 0, mCursor = 0; }
    void end() override { mRow = 0; }
    // The row index keeps counting past the script, and such calls go on returning false. With two
    // rows the first call gives true and the second false, because begin() already stands on row
    // 0.
    bool nextRow() override
    {
        ++mRow;
        mCursor = 0;
        return mRow < static_cast<int>(mRows.size());
    }
    int numRows() override { return static_cast<int>(mRows.size()); }
    bool getNextSpan(int& x, int& length) override
    {
        // The row test has to come first, since it guards the mRows[mRow] lookup in the cursor
        // test. A false return leaves x and length as they were.
        if (mRow >= static_cast<int>(mRows.size()) || mCursor >= static_cast<int>(mRows[mRow].size()))
            return false;
        SpanRun const run = mRows[mRow][mCursor++];
        x = run.first;
        length = run.second;
        return true;
    }
    // Counts all runs of the current row, including those already handed out, because the cursor
    // plays no part. Past the last row the count is 0.
    int numSpans() override { return mRow < static_cast<int>(mRows.size()) ? static_cast<int>(mRows[mRow].size()) : 0; }
    BoundingBox const& bounds() const override { return mBounds; }

private:
    std::vector<SpanRuns> mRows;
    Mode mMode;
    int mRow = 0;
    int mCursor = 0;
    // Stays a default box, so bounds() says nothing about the scripted runs.
    BoundingBox mBounds;
};

struct Placed {
    // Borrowed, not owned: the provider has to stay alive until filterRuns has finished with the
    // list.
    SpanProviderInterface const* provider;
    Offset offset;
    SpanFilter::Operation op;
};

ImageRows* spanGrayRows(Size size)
{
    // One gray byte per pixel. The value 7 has no bearing on the results, as filterRuns looks at
    // runs and not at pixels.
    return new ImageRows(RgbGrayModel(), size, Bytes(static_cast<std::size_t>(size.width * size.height), 7));
}

// The runs of every row of a filter over a width x height input.
std::vector<SpanRuns> filterRuns(Size size, std::vector<Placed> const& placed)
{
    SpanFilter filter(spanGrayRows(size));
    // Providers are added before the first row is read and in list order, so the expected rows of
    // a case depend on the order of its entries.
    for (Placed const& p : placed)
        filter.appendSpanProvider(*p.provider, p.offset, p.op);
    std::vector<SpanRuns> rows;
    DataBuffer row(filter.bytesPerRow());
    for (int y = 0; y < size.height; ++y) {
        // Reading the row is what moves the filter on; numSpans and getNextSpan below then
        // describe the row just read, so this has to come first.
        filter.getNextRow(row);
        SpanRuns runs;
        int x = 0;
        int n = 0;
        // Looping up to numSpans rather than until getNextSpan returns false also checks the
        // count: if it is too large the expectation fails, and if it is too small the returned row
        // lacks runs.
        for (int i = 0; i < filter.numSpans(); ++i) {
            EXPECT_TRUE(filter.getNextSpan(x, n));
            runs.emplace_back(x, n);
        }
        rows.push_back(runs);
    }
    return rows;
}

class SpanFilters : public SessionTest {};

TEST_F(SpanFilters, NoProviderGivesWholeRowsAndPixelsPassUnchanged)
{
    Bytes pixels(12);
    // The twelve values 0, 11, ... 121 all differ, so a shifted or repeated row cannot compare
    // equal.
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<unsigned char>(i * 11);
    SpanFilter filter(new ImageRows(RgbGrayModel(), Size(4, 3), pixels));
    ASSERT_TRUE(filter.isValid());
    // Without providers there is no span info, yet each row still reports one run over the full
    // width, as the loop below checks.
    EXPECT_FALSE(filter.hasSpanInfo());
    EXPECT_EQ(filter.size(), Size(4, 3));
    DataBuffer row(filter.bytesPerRow());
    for (int y = 0; y < 3; ++y) {
        // Asked before the row is read, so the count still includes row y: 3, 2, 1, and 0 after
        // the loop.
        EXPECT_EQ(filter.rowsRemaining(), 3 - y);
        filter.getNextRow(row);
        EXPECT_EQ(Bytes(row.dataPtr(), row.dataPtr() + 4), Bytes(pixels.begin() + 4 * y, pixels.begin() + 4 * y + 4));
        ASSERT_EQ(filter.numSpans(), 1);
        int x = -1;
        int n = -1;
        EXPECT_TRUE(filter.getNextSpan(x, n));
        EXPECT_EQ(SpanRun(x, n), SpanRun(0, 4));
        // One call past the count: false, outputs untouched; restart reads the row again.
        x = n = 99;
        EXPECT_FALSE(filter.getNextSpan(x, n));
        EXPECT_EQ(SpanRun(x, n), SpanRun(99, 99));
        filter.restartSpans();
        EXPECT_TRUE(filter.getNextSpan(x, n));
        EXPECT_EQ(SpanRun(x, n), SpanRun(0, 4));
    }
    EXPECT_EQ(filter.rowsRemaining(), 0);
}

TEST_F(SpanFilters, CombinesProviders)
{
    using M = SpanProviderInterface::Mode;
    auto const In = SpanFilter::Inside;
    auto const Out = SpanFilter::Outside;
    // Each provider one row, placed at row 0 unless said.
    ScriptedSpans const base({{{0, 10}}}, M::Union);
    // Runs are first column and length, so {5, 16} covers columns 5 to 20. Joined with base,
    // columns 0 to 9, that gives 0 to 20, which is {0, 21}.
    ScriptedSpans const unionOverlap({{{5, 16}}}, M::Union);
    ScriptedSpans const unionTouching({{{10, 11}}}, M::Union);
    ScriptedSpans const unionBefore({{{12, 3}}}, M::Union);
    ScriptedSpans const unionSwallow({{{0, 2}, {4, 2}, {8, 2}, {12, 2}}}, M::Union);
    // Covers columns 1 to 9. Over unionSwallow it starts inside {0, 2} and takes in {4, 2} and {8,
    // 2}, giving {0, 10}; {12, 2} starts beyond its end and stays.
    ScriptedSpans const unionBridge({{{1, 9}}}, M::Union);
    // Covers columns 9 to 20 and so shares just column 9 with base. An overlap of one column is
    // dropped, which leaves the row empty.
    ScriptedSpans const intersectShared({{{9, 12}}}, M::Intersect);
    ScriptedSpans const intersectInner({{{2, 3}, {7, 2}}}, M::Intersect);
    ScriptedSpans const intersectNone({{}}, M::Intersect);
    // In a row of 24 columns, -5 to 2 becomes {0, 3} and 20 to 39 becomes {20, 4}. The run at 28
    // starts past the edge and is ignored.
    ScriptedSpans const clipped({{{-5, 8}, {20, 20}, {28, 1}}}, M::Union);
    // Covers 3 to 4 and 10 to 13. Outside, each gap also takes the bordering column of the runs
    // next to it: 0 to 3 is {0, 4}, 4 to 10 is {4, 7}, and 13 to 23 is {13, 11}.
    ScriptedSpans const gaps({{{3, 2}, {10, 4}}}, M::Union);
    // The first run begins at column 0, so there is no gap before it. The second would end at 29
    // and is cut at 23, the last column, which alone remains as {23, 1}.
    ScriptedSpans const gapsFromZero({{{0, 2}, {10, 20}}}, M::Union);
    // Covers 2 to 8, 5 to 6 and 7 to 12, so the second run ends before the first does. Outside,
    // only the gap up to column 2 and the one from column 12 on are left.
    ScriptedSpans const overlapping({{{2, 7}, {5, 2}, {7, 6}}}, M::Union);
    ScriptedSpans const sharing({{{2, 3}, {4, 2}}}, M::Union);
    ScriptedSpans const empty({{}}, M::Union);
    ScriptedSpans const twoRows({{{1, 1}}, {{2, 1}}}, M::Intersect);
    // Row r has its single run at column r, so the result shows which provider row was read. With
    // offset y -3 the first input row gives {3, 1}, and the next one is past the shape.
    ScriptedSpans const fourRows({{{0, 1}}, {{1, 1}}, {{2, 1}}, {{3, 1}}}, M::Union);

    struct Case {
        char const* what;
        std::vector<Placed> placed;
        // The number of rows listed here also sets the height of the input. For many cases the
        // second row lies below a one-row provider: empty for Inside, the whole {0, 24} for
        // Outside.
        std::vector<SpanRuns> rows; // rows of a 24-pixel-wide input
    };
    std::vector<Case> const cases = {
        {"union of an overlapping run", {{&base, {0, 0}, In}, {&unionOverlap, {0, 0}, In}}, {{{0, 21}}, {}}},
        {"union of an adjacent run stays two", {{&base, {0, 0}, In}, {&unionTouching, {0, 0}, In}},
         {{{0, 10}, {10, 11}}, {}}},
        {"union before a list run", {{&unionBefore, {0, 0}, In}, {&base, {0, 0}, In}}, {{{0, 10}, {12, 3}}, {}}},
        {"union absorbs followers starting before its end",
         {{&unionSwallow, {0, 0}, In}, {&unionBridge, {0, 0}, In}},
         {{{0, 10}, {12, 2}}, {}}},
        {"intersect drops a shared single column", {{&base, {0, 0}, In}, {&intersectShared, {0, 0}, In}},
         {{}, {}}},
        {"intersect splits a run", {{&base, {0, 0}, In}, {&intersectInner, {0, 0}, In}},
         {{{2, 3}, {7, 2}}, {}}},
        {"intersect with nothing empties the row", {{&base, {0, 0}, In}, {&intersectNone, {0, 0}, In}}, {{}, {}}},
        {"runs cut to the row, later ones past the edge ignored", {{&clipped, {0, 0}, In}}, {{{0, 3}, {20, 4}}, {}}},
        {"offset x moves runs", {{&gaps, {5, 0}, In}}, {{{8, 2}, {15, 4}}, {}}},
        {"outside gaps take a column of each neighbour", {{&gaps, {0, 0}, Out}},
         {{{0, 4}, {4, 7}, {13, 11}}, {{0, 24}}}},
        {"outside of a run at 0 reaching the edge", {{&gapsFromZero, {0, 0}, Out}}, {{{1, 10}, {23, 1}}, {{0, 24}}}},
        {"outside of runs that overlap: no gap runs backwards", {{&overlapping, {0, 0}, Out}},
         {{{0, 3}, {12, 12}}, {{0, 24}}}},
        {"outside of runs sharing a column: that column alone", {{&sharing, {0, 0}, Out}},
         {{{0, 3}, {4, 1}, {5, 19}}, {{0, 24}}}},
        {"a first provider with no run: nothing inside", {{&empty, {0, 0}, In}}, {{}, {}}},
        {"a first provider with no run: the whole row outside", {{&empty, {0, 0}, Out}}, {{{0, 24}}, {{0, 24}}}},
        {"an inside intersect shape not yet started clears the row",
         {{&base, {0, 0}, In}, {&twoRows, {0, 1}, In}},
         {{}, {{1, 1}}}},
        {"offset y below the first row", {{&fourRows, {0, 1}, Out}}, {{{0, 24}}, {{0, 24}}, {{0, 2}, {1, 23}}, {{0, 3}, {2, 22}}}},
        {"negative offset y starts at append", {{&fourRows, {0, -3}, In}}, {{{3, 1}}, {}}},
        {"offset y past the shape", {{&fourRows, {0, -4}, Out}}, {{{0, 24}}, {{0, 24}}}},
        {"offset x far out", {{&base, {INT_MAX, 0}, In}, {&base, {INT_MIN, 0}, In}}, {{}, {}}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<SpanRuns> const got = filterRuns(Size(24, static_cast<int>(c.rows.size())), c.placed);
        EXPECT_EQ(got, c.rows);
    }
}

TEST_F(SpanFilters, CircleInsideAndOutside)
{
    CircularClip const disc(Point2d(10.0, 10.0), 5.0);
    // Half widths of the disc's rows 5 to 15, that is centre row 10 minus and plus radius 5. A row
    // with half width h covers columns 10 - h to 10 + h.
    int const halves[] = {2, 3, 4, 5, 5, 5, 5, 5, 4, 3, 2};
    std::vector<SpanRuns> inside(20);
    std::vector<SpanRuns> outside(20, SpanRuns{{0, 30}});
    for (int k = 0; k < 11; ++k) {
        int const h = halves[k];
        inside[static_cast<std::size_t>(5 + k)] = {{10 - h, 2 * h + 1}};
        // Both gaps keep the disc's edge column. For h = 2 the inside run is {8, 5}, columns 8 to
        // 12, and the outside runs are {0, 9} and {12, 18}, which share columns 8 and 12 with it.
        outside[static_cast<std::size_t>(5 + k)] = {{0, 10 - h + 1}, {10 + h, 30 - 10 - h}};
    }
    EXPECT_EQ(filterRuns(Size(30, 20), {{&disc, {0, 0}, SpanFilter::Inside}}), inside);
    EXPECT_EQ(filterRuns(Size(30, 20), {{&disc, {0, 0}, SpanFilter::Outside}}), outside);

    // Cut at the left edge, and moved down by its offset.
    std::vector<SpanRuns> shifted(20);
    for (int k = 0; k < 11 && 7 + k < 20; ++k) {
        int const h = halves[k];
        // The centre moves to column -2, so x0 is negative in every row and the run is cut to
        // start at 0. For h = 2, x0 is -4 and {-4, 5} becomes {0, 1}; for h = 5, {-7, 11} becomes
        // {0, 4}.
        int const x0 = 10 - h - 12;
        shifted[static_cast<std::size_t>(7 + k)] = {{std::max(x0, 0), x0 + 2 * h + 1 - std::max(x0, 0)}};
    }
    EXPECT_EQ(filterRuns(Size(30, 20), {{&disc, {-12, 2}, SpanFilter::Inside}}), shifted);
}

TEST_F(SpanFilters, CircleTablesAndRounding)
{
    struct Case {
        int radius;
        std::vector<int> halves;
    };
    for (Case const& c : {Case{5, {2, 3, 4, 5, 5, 5, 5, 5, 4, 3, 2}},
                          Case{10, {3, 5, 6, 7, 8, 9, 9, 10, 10, 10, 10, 10, 10, 10, 9, 9, 8, 7, 6, 5, 3}},
                          Case{1, {0, 1, 0}}, Case{0, {0}}}) {
        SCOPED_TRACE(c.radius);
        CircleImp const circle(Offset(50, 40), c.radius);
        // Both corners belong to the box: radius 5 around (50, 40) gives 45, 35 to 55, 45, which
        // is 11 rows and matches the 11 half widths.
        EXPECT_EQ(circle.bounds(), BoundingBox(50 - c.radius, 40 - c.radius, 50 + c.radius, 40 + c.radius));
        int x = 0;
        int n = 0;
        // The rows directly above and below the disc have no run, so the table is not read outside
        // its 2 * radius + 1 rows.
        EXPECT_FALSE(circle.span(40 - c.radius - 1, x, n));
        EXPECT_FALSE(circle.span(40 + c.radius + 1, x, n));
        for (std::size_t k = 0; k < c.halves.size(); ++k) {
            ASSERT_TRUE(circle.span(40 - c.radius + static_cast<int>(k), x, n));
            EXPECT_EQ(SpanRun(x, n), SpanRun(50 - c.halves[k], 2 * c.halves[k] + 1)) << k;
        }
    }

    double const nan = std::numeric_limits<double>::quiet_NaN();
    struct Round {
        double v;
        int expected;
    };
    // Halves round up, so 2.5 gives 3 and -2.5 gives -2. Values past the int range stop at its
    // ends, and 2147483646.6 still reaches INT_MAX by plain rounding. NaN has no nearest integer
    // and maps to INT_MIN.
    for (Round const& r : {Round{2.5, 3}, Round{-2.5, -2}, Round{0.49, 0}, Round{-1e300, INT_MIN},
                           Round{2147483646.6, INT_MAX}, Round{1e300, INT_MAX}, Round{nan, INT_MIN}})
        EXPECT_EQ(CircleImp::roundAndClipToInt(r.v), r.expected) << r.v;

    // Radius 0.4 rounds to nothing; 0.5 to the plus shape; NaN and huge radii are invalid.
    struct Clip {
        double radius;
        // Rows are counted from row 0 rather than from the top of the disc. Radius 0.5 rounds to
        // 1, the disc covers rows 2 to 4, and the count is therefore 5.
        int rows;
        std::vector<SpanRuns> runs;
    };
    for (Clip const& c : {Clip{0.4, 0, {}}, Clip{nan, 0, {}}, Clip{3e9, 0, {}},
                          Clip{0.5, 5, {{}, {}, {{3, 1}}, {{2, 3}}, {{3, 1}}, {}}}}) {
        SCOPED_TRACE(c.radius);
        CircularClip clip(Point2d(3.0, 3.0), c.radius);
        EXPECT_EQ(clip.numRows(), c.rows);
        EXPECT_EQ(clip.mode(), SpanProviderInterface::Intersect);
        // A clip without a disc has a default box and no rows, and getNextSpan after begin() must
        // return false instead of reading a circle that does not exist.
        if (c.rows == 0) {
            EXPECT_EQ(clip.bounds(), BoundingBox());
            clip.begin();
            int x = 0;
            int n = 0;
            EXPECT_FALSE(clip.getNextSpan(x, n));
            continue;
        }
        EXPECT_EQ(clip.bounds(), BoundingBox(2, 2, 4, 4));
        std::vector<SpanRuns> const got = filterRuns(Size(8, 6), {{&clip, {0, 0}, SpanFilter::Inside}});
        EXPECT_EQ(got, c.runs);
    }
    // Centres far out are clamped, never wrapped.
    CircularClip far(Point2d(-1e12, 1e12), 3.0);
    // The centre row is clamped to INT_MAX, so bottom row plus one cannot be represented and the
    // count stops at INT_MAX.
    EXPECT_EQ(far.numRows(), INT_MAX);
    far.begin();
    int x = 0;
    int n = 0;
    EXPECT_FALSE(far.getNextSpan(x, n));
    EXPECT_EQ(filterRuns(Size(4, 2), {{&far, {0, 0}, SpanFilter::Inside}}), std::vector<SpanRuns>(2));
    // The centre is 48 columns to the right of INT_MIN and the radius is 100, so the left edge
    // would lie below the int range. Row 1 is one row above the centre, and its run has to start
    // at INT_MIN.
    CircularClip left(Point2d(-2147483600.0, 2.0), 100.0);
    left.begin();
    left.nextRow();
    ASSERT_TRUE(left.getNextSpan(x, n));
    EXPECT_EQ(x, INT_MIN);
}

} // namespace
