// WideArcClip: rings, quarter arcs, the one-pixel ring and invalid arcs, row by row.
#include "VellFilters/WideArcClip.h"

#include "Vell/VELLException.h"
#include "VellFilters/CircleImp.h"

#include "TestSupport.h"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

using namespace Vell;
using namespace VellFilters;

namespace {

using ArcRun = std::pair<int, int>;
using ArcRuns = std::vector<ArcRun>;

// Drives the arc directly, without a SpanFilter. begin() already stands on row 0, so nextRow is
// called from the second row on; an extra call at the start would skip the first row.
std::vector<ArcRuns> arcRows(WideArcClip& arc)
{
    std::vector<ArcRuns> rows;
    arc.begin();
    for (int y = 0; y < arc.numRows(); ++y) {
        if (y > 0) {
            EXPECT_TRUE(arc.nextRow());
        }
        ArcRuns runs;
        int x = 0;
        int n = 0;
        while (arc.getNextSpan(x, n))
            runs.emplace_back(x, n);
        // Checked after the runs are used up, so numSpans has to report the whole row and not what
        // is left of it.
        EXPECT_EQ(static_cast<int>(runs.size()), arc.numSpans());
        rows.push_back(runs);
    }
    EXPECT_FALSE(arc.nextRow());
    arc.end();
    return rows;
}

class WideArcClips : public VellTest::SessionTest {};

TEST_F(WideArcClips, FullRing)
{
    // The start vector's length is the inner radius and the width is added outwards: 3 and 3 + 2 =
    // 5. Around (10, 10) the outer disc gives the box 5 to 15, and rows counted from 0 give 16.
    WideArcClip ring(Point2d(10.0, 10.0), Vector2d(3.0, 0.0), 2 * M_PI, 2.0);
    EXPECT_EQ(ring.mode(), SpanProviderInterface::Intersect);
    EXPECT_EQ(ring.bounds(), BoundingBox(5, 5, 15, 15));
    std::vector<ArcRuns> const rows = arcRows(ring);
    ASSERT_EQ(rows.size(), 16u);
    for (int y = 0; y < 5; ++y)
        EXPECT_TRUE(rows[static_cast<std::size_t>(y)].empty()) << y;
    // Rows 5 and 6 lie above the hole, whose top row is 10 - 3 = 7, so they hold the outer disc's
    // full runs of half width 2 and 3.
    EXPECT_EQ(rows[5], (ArcRuns{{8, 5}}));
    EXPECT_EQ(rows[6], (ArcRuns{{7, 7}}));
    // The middle row: two runs, each with one column of the hole's run (7..13).
    EXPECT_EQ(rows[10], (ArcRuns{{5, 3}, {13, 3}}));
    EXPECT_EQ(rows[15], (ArcRuns{{8, 5}}));
    std::unique_ptr<SpanProviderInterface> copy(ring.clone());
    // The clone is taken after the ring has been walked to its end, and begin() in arcRows has to
    // bring it back to the first row for both lists to match.
    EXPECT_EQ(arcRows(*static_cast<WideArcClip*>(copy.get())), rows);
}

TEST_F(WideArcClips, QuarterArcCoversIncreasingRowsAndColumns)
{
    // Rows grow downwards, so a sweep of a quarter turn from the direction (1, 0) leads towards
    // higher rows, and the box is the quarter from the centre to 15, 15.
    WideArcClip arc(Point2d(10.0, 10.0), Vector2d(3.0, 0.0), M_PI / 2, 2.0);
    EXPECT_EQ(arc.bounds(), BoundingBox(10, 10, 15, 15));
    std::vector<ArcRuns> const rows = arcRows(arc);
    ASSERT_EQ(rows.size(), 16u);
    int pixels = 0;
    for (std::size_t y = 0; y < rows.size(); ++y) {
        for (ArcRun const& run : rows[y]) {
            EXPECT_GE(static_cast<int>(y), 10);
            EXPECT_GE(run.first, 10) << y;
            EXPECT_LE(run.first + run.second - 1, 15) << y;
            for (int x = run.first; x < run.first + run.second; ++x) {
                double const d = std::hypot(x - 10.0, static_cast<double>(y) - 10.0);
                EXPECT_GE(d, 2.0) << x << ", " << y;
                // The limits are wider than the radii 3 and 5 because whole pixels stick out. The
                // outer disc's last row reaches column 12 in row 15, at a distance of sqrt(4 +
                // 25), about 5.39.
                EXPECT_LE(d, 5.6) << x << ", " << y;
                ++pixels;
            }
        }
    }
    // The checks above run once per pixel and would pass on an arc without runs; this makes sure
    // there were some.
    EXPECT_GT(pixels, 10);
}

TEST_F(WideArcClips, DegenerateArcs)
{
    // Rounded radii equal: the inner circle shrinks by one, leaving a one-pixel ring.
    WideArcClip thin(Point2d(6.0, 6.0), Vector2d(0.0, 4.0), 2 * M_PI, 0.2);
    // Radii 4 and 4.2 both round to 4, so the hole gets radius 3. In row 6 the outer disc covers
    // columns 2 to 10 and the hole 3 to 9, which leaves one run on each side. A filled disc would
    // have a run of 9 there.
    std::vector<ArcRuns> const rows = arcRows(thin);
    ASSERT_EQ(rows.size(), 11u);
    EXPECT_EQ(rows[6].size(), 2u);
    for (ArcRuns const& runs : rows)
        for (ArcRun const& run : runs)
            EXPECT_LE(run.second, 4);

    struct Case {
        char const* what;
        Vector2d start;
        double width;
    };
    // These arcs are invalid rather than refused: no exception, no rows and no runs. Width -3 puts
    // the outer radius at 2, inside the inner radius of 5, and a length of 3e9 does not fit an
    // int.
    for (Case const& c : {Case{"zero start vector", Vector2d(0.0, 0.0), 3.0}, Case{"NaN width", Vector2d(2.0, 0.0), NAN},
                          Case{"outer inside inner", Vector2d(5.0, 0.0), -3.0},
                          Case{"huge", Vector2d(3e9, 0.0), 1.0}}) {
        SCOPED_TRACE(c.what);
        WideArcClip arc(Point2d(4.0, 4.0), c.start, 1.0, c.width);
        EXPECT_EQ(arc.numRows(), 0);
        arc.begin();
        int x = 0;
        int n = 0;
        EXPECT_FALSE(arc.getNextSpan(x, n));
        EXPECT_FALSE(arc.nextRow());
    }
}

// Radii beyond the circle table's reach are refused by the library's exception, whatever the
// diameter would have been.
TEST_F(WideArcClips, RadiiBeyondTheTableAreRefused)
{
    // All three lengths fit an int, unlike 3e9 above, but exceed the table. Doubled, the last two
    // would no longer fit, so the radius itself has to be tested before a diameter is computed.
    for (double const length : {double(CircleImp::kMaxRadius) + 1, 1.75e9, 2147483000.0}) {
        SCOPED_TRACE(length);
        std::string message;
        try {
            WideArcClip arc(Point2d(0.0, 0.0), Vector2d(length, 0.0), 1.0, 2.0);
        } catch (VELLException* e) {
            // The exception is thrown as a pointer, so its text is copied out before the delete.
            // If nothing is thrown the message stays empty and the comparison below fails.
            message = VellTest::text(e->getMessage());
            delete e;
        }
        EXPECT_EQ(message, "CircleImp: radius too large");
    }
}

// Centres that are no numbers or lie far beyond the int range give arcs whose runs, if any, stay
// far from the columns an image has (the row shift is clamped before it becomes an integer).
TEST_F(WideArcClips, CentresBeyondTheIntRangeOrNotNumbers)
{
    double const inf = INFINITY;
    for (double const x : {double(NAN), inf, -inf, 1e30, -1e30}) {
        // A sweep of 1.0 is a partial arc, while 7.0 is more than a full turn of about 6.28, so
        // both kinds of arc meet each centre.
        for (double const sweep : {1.0, 7.0}) {
            SCOPED_TRACE(testing::Message() << x << ", sweep " << sweep);
            WideArcClip arc(Point2d(x, 4.0), Vector2d(3.0, 1.0), sweep, 2.0);
            std::vector<ArcRuns> const rows = arcRows(arc);
            // The vector (3, 1) has length 3.16, so with width 2 the outer radius rounds to 5.
            // Around row 4 the last row is 9, which allows ten rows.
            EXPECT_LE(rows.size(), 10u);
            // Each run has to end left of column 0 or begin beyond 2^30. The sum is formed as long
            // long because a first column near the end of the int range plus a length would
            // overflow an int.
            for (ArcRuns const& runs : rows)
                for (ArcRun const& run : runs)
                    EXPECT_TRUE(static_cast<long long>(run.first) + run.second <= 0 || run.first > (1 << 30))
                        << run.first << " " << run.second;
        }
    }
}

} // namespace
