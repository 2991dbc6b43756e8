// PolygonalClip: rows and runs of small polygons, edge stepping, repeated passes, huge vertices,
// and random polygons against GDAL's rasterizer.
#include "VellFilters/PolygonalClip.h"
#include "VellFilters/SpanFilter.h"

#include "Vell/RgbGrayModel.h"

#include "ImageRows.h"
#include "SplitMix64.h"
#include "TestSupport.h"

#include <gdal_alg.h>
#include <gdal_priv.h>
#include <ogr_geometry.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <cmath>
#include <utility>
#include <vector>

using namespace Vell;
using namespace VellFilters;
using namespace VellTest;

namespace {

using PolyRun = std::pair<int, int>; // first column, length
using PolyRuns = std::vector<PolyRun>;

// Every row of one pass: begin, then nextRow until it answers false.
std::vector<PolyRuns> passRuns(SpanProviderInterface& clip)
{
    std::vector<PolyRuns> rows;
    clip.begin();
    for (;;) {
        PolyRuns runs;
        // The count is taken once, before the spans are consumed. A span that getNextSpan refuses
        // is left out, so runs may hold fewer entries than n.
        int const n = clip.numSpans();
        for (int i = 0; i < n; ++i) {
            int x = 0;
            int length = 0;
            if (clip.getNextSpan(x, length))
                runs.emplace_back(x, length);
        }
        // The row is stored before nextRow is asked, so the last row is kept and a row without
        // runs appears as an empty list. A clip of zero rows would still yield one entry, which is
        // why RowsAndRuns does not call this for such a clip.
        rows.push_back(runs);
        if (!clip.nextRow())
            break;
    }
    clip.end();
    return rows;
}

class PolygonalClips : public SessionTest {};

TEST_F(PolygonalClips, RowsAndRuns)
{
    struct Case {
        char const* what;
        std::vector<Point2d> vertices;
        std::vector<PolyRuns> rows;
    };
    // Both edges belong to the shape: columns 2 to 8 make a run of 7.
    PolyRuns const rect = {{2, 7}};
    // Rows are counted from 0, not from the top of the polygon, so a rectangle from row 2 to 6 has
    // two empty rows first and seven in all. Parts above row 0 are dropped: rows -4 to 2 leave
    // three. Vertices are rounded first, so 1.6 and 4.5 become columns 2 and 5, a run of 4, and x
    // values of 3.0, 3.2 and 2.8 all become 3, leaving ten rows without a run.
    std::vector<Case> const cases = {
        {"open rectangle: last row included", {{2, 2}, {8, 2}, {8, 6}, {2, 6}}, {{}, {}, rect, rect, rect, rect, rect}},
        {"closed rectangle: not closed twice", {{2, 2}, {8, 2}, {8, 6}, {2, 6}, {2, 2}},
         {{}, {}, rect, rect, rect, rect, rect}},
        {"triangle: slanted edge starts half a row in",
         {{0, 0}, {10, 0}, {0, 10}},
         {{{0, 10}}, {{0, 10}}, {{0, 9}}, {{0, 8}}, {{0, 7}}, {{0, 6}}, {{0, 5}}, {{0, 4}}, {{0, 3}}, {{0, 2}}, {{0, 1}}}},
        {"a local minimum adds no crossing on its row",
         {{0, 0}, {4, 2}, {8, 0}, {8, 4}, {0, 4}},
         {{{0, 2}, {7, 2}}, {{0, 3}, {6, 3}}, {{0, 9}}, {{0, 9}}, {{0, 9}}}},
        {"rounded vertices", {{1.6, 0.4}, {4.5, 0.4}, {4.5, 2.49}, {1.6, 2.49}}, {{{2, 4}}, {{2, 4}}, {{2, 4}}}},
        {"wholly above row 0: rows, no runs", {{0, -10}, {5, -10}, {5, -2}}, {}},
        {"crossing row 0", {{0, -4}, {4, -4}, {4, 2}, {0, 2}}, {{{0, 5}}, {{0, 5}}, {{0, 5}}}},
        {"all x equal: invalid", {{3.0, 0.0}, {3.2, 5.0}, {2.8, 9.0}}, {{}, {}, {}, {}, {}, {}, {}, {}, {}, {}}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        PolygonalClip clip(static_cast<int>(c.vertices.size()), c.vertices.data(), PolygonalClip::Intersection);
        EXPECT_EQ(clip.numRows(), static_cast<int>(c.rows.size()));
        if (c.rows.empty())
            continue;
        EXPECT_EQ(passRuns(clip), c.rows);
        // A second pass on the same object, and a clone, give the same rows.
        EXPECT_EQ(passRuns(clip), c.rows);
        // The clone is made after two complete passes and belongs to the caller. Its begin() must
        // start again from the first row rather than from where the original stopped.
        std::unique_ptr<SpanProviderInterface> copy(clip.clone());
        EXPECT_EQ(passRuns(*copy), c.rows);
    }
}


TEST_F(PolygonalClips, EdgesStep)
{
    // The first x is taken half a row in: 10 + 5 / 2 = 12.5, which gives 13. A whole further step
    // of 5 would overshoot, so x stops at the end point, 15.
    Edge edge(10, 4, 15, 5); // dy 1, dx 5
    EXPECT_EQ(edge.x, 13);
    edge.updateX();
    EXPECT_EQ(edge.x, 15);
    Edge back(15, 5, 10, 4);
    EXPECT_EQ(back.x, 13) << "either end given first";
    // Clipping to row 0 lands where stepping row by row lands.
    Edge clipped(0, -7, 23, 9);
    Edge stepped(0, -7, 23, 9);
    // Row -7 lies seven steps above row 0, hence the seven updates of the other edge. The error
    // term is compared as well as x, because two edges that agree only in x would drift apart on
    // later rows.
    clipped.clipMinYToZero();
    for (int i = 0; i < 7; ++i)
        stepped.updateX();
    EXPECT_EQ(clipped.minY, 0);
    EXPECT_EQ(clipped.x, stepped.x);
    EXPECT_EQ(clipped.error, stepped.error);
}

TEST_F(PolygonalClips, ModesAndHugeVertices)
{
    Point2d const square[] = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
    // operation() returns the value given to the constructor, while mode() gives its counterpart
    // in the provider interface, where Intersection is called Intersect.
    PolygonalClip add(4, square, PolygonalClip::Union);
    PolygonalClip cut(4, square, PolygonalClip::Intersection);
    EXPECT_EQ(add.mode(), SpanProviderInterface::Union);
    EXPECT_EQ(cut.mode(), SpanProviderInterface::Intersect);
    EXPECT_EQ(add.operation(), PolygonalClip::Union);
    EXPECT_EQ(add.bounds(), BoundingBox(0, 0, 4, 4));

    // No vertices and a null array are accepted. A pass can be started, but it has neither a span
    // nor a further row.
    PolygonalClip none(0, nullptr, PolygonalClip::Union);
    none.begin();
    int x = 0;
    int n = 0;
    EXPECT_FALSE(none.getNextSpan(x, n));
    EXPECT_FALSE(none.nextRow());

    // Vertices at the ends of the int range: rows counted in 64 bits, runs clamped, no wrap; the
    // filter reads the first rows of a polygon that reaches 2^31 rows down.
    Point2d const huge[] = {{-3e9, -3e9}, {3e9, -3e9}, {3e9, 3e9}, {-3e9, 3e9}};
    PolygonalClip big(4, huge, PolygonalClip::Intersection);
    EXPECT_EQ(big.numRows(), INT_MAX);
    EXPECT_EQ(big.bounds(), BoundingBox(INT_MIN, INT_MIN, INT_MAX, INT_MAX));
    SpanFilter filter(new ImageRows(RgbGrayModel(), Size(16, 3), Bytes(48, 0)));
    filter.appendSpanProvider(big, Offset(0, 0), SpanFilter::Inside);
    DataBuffer row(filter.bytesPerRow());
    // The polygon covers the whole image, so each row must come out as one run cut to its 16
    // columns.
    for (int y = 0; y < 3; ++y) {
        filter.getNextRow(row);
        ASSERT_EQ(filter.numSpans(), 1);
        ASSERT_TRUE(filter.getNextSpan(x, n));
        EXPECT_EQ(PolyRun(x, n), PolyRun(0, 16));
    }
}

// Random star-shaped (so simple) polygons against GDAL's rasterizer: the two may differ only
// within about a pixel of the outline.
TEST_F(PolygonalClips, MatchGdalRasterizeAwayFromTheOutline)
{
    // The drivers have to be registered before the MEM driver can be looked up by name.
    GDALAllRegister();
    // The fixed seed gives the same twenty polygons on every run, so the polygon number in a
    // failure message is enough to find the case again.
    SplitMix64 random(57);
    int const size = 64;
    for (int polygon = 0; polygon < 20; ++polygon) {
        SCOPED_TRACE(polygon);
        // This gives 3 to 16 vertices.
        int const count = 3 + static_cast<int>(random.next() % 14);
        std::vector<double> angles;
        for (int i = 0; i < count; ++i)
            angles.push_back(static_cast<double>(random.next() % 100000) / 100000.0 * 2 * M_PI);
        // Taking the vertices in order of angle around the centre keeps the edges from crossing.
        // Unsorted, the outline could cut through itself.
        std::sort(angles.begin(), angles.end());
        std::vector<Point2d> vertices;
        for (double a : angles) {
            // The radius runs from 4.00 to 29.99 around (32, 32), so every vertex stays between 2
            // and 62 and the shape never touches the border of the 64-pixel grid.
            double const r = 4.0 + static_cast<double>(random.next() % 2600) / 100.0;
            vertices.emplace_back(32.0 + r * std::cos(a), 32.0 + r * std::sin(a));
        }

        std::vector<unsigned char> ours(size * size, 0);
        PolygonalClip clip(count, vertices.data(), PolygonalClip::Intersection);
        std::vector<PolyRuns> const rows = passRuns(clip);
        // The pass ends at the polygon's lowest row, so there are fewer rows than the grid has.
        // The remaining rows keep the zeros they were filled with.
        for (std::size_t y = 0; y < rows.size() && y < static_cast<std::size_t>(size); ++y)
            for (PolyRun const& run : rows[y])
                for (int x = std::max(run.first, 0); x < std::min(run.first + run.second, size); ++x)
                    ours[y * size + static_cast<std::size_t>(x)] = 1;

        // GDAL samples pixel centres at +0.5; ours lie on the integers.
        OGRPolygon shape;
        OGRLinearRing ring;
        for (Point2d const& v : vertices)
            ring.addPoint(v.x + 0.5, v.y + 0.5);
        // The clip closes its outline by itself, but the ring needs its first point repeated at
        // the end.
        ring.closeRings();
        shape.addRing(&ring);
        GDALDriver* mem = GetGDALDriverManager()->GetDriverByName("MEM");
        GDALDataset* ds = mem->Create("", size, size, 1, GDT_Byte, nullptr);
        // This maps one unit to one pixel from the origin (0, 0), with y growing downwards as in
        // the rows of the clip, so neither image has to be flipped.
        double transform[6] = {0, 1, 0, 0, 0, 1};
        ds->SetGeoTransform(transform);
        int band = 1;
        double burn = 1;
        OGRGeometryH geometry = OGRGeometry::ToHandle(&shape);
        // No options are passed, so GDAL burns the pixels whose centre is inside and not every
        // pixel the outline touches.
        ASSERT_EQ(GDALRasterizeGeometries(ds, 1, &band, 1, &geometry, nullptr, nullptr, &burn, nullptr, nullptr,
                                          nullptr),
                  CE_None);
        std::vector<unsigned char> theirs(size * size, 0);
        ASSERT_EQ(ds->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, size, size, theirs.data(), size, size, GDT_Byte, 0, 0,
                                                  nullptr),
                  CE_None);
        // The pixels have already been copied into theirs, so the dataset can go before the
        // comparison.
        GDALClose(ds);

        // This is the shortest distance from a point to the outline, taken over all edges
        // including the one from the last vertex back to the first.
        auto outlineDistance = [&](double px, double py) {
            double best = 1e300;
            for (std::size_t i = 0; i < vertices.size(); ++i) {
                Point2d const a = vertices[i];
                Point2d const b = vertices[(i + 1) % vertices.size()];
                double const vx = b.x - a.x;
                double const vy = b.y - a.y;
                // t is the position of the point's projection along the edge, 0 at a and 1 at b.
                // Clamping keeps it on the edge: for an edge from (0, 0) to (4, 0) and the point
                // (6, 0), t is 1.5, becomes 1, and the distance is 2.
                double t = ((px - a.x) * vx + (py - a.y) * vy) / (vx * vx + vy * vy);
                t = std::clamp(t, 0.0, 1.0);
                best = std::min(best, std::hypot(a.x + t * vx - px, a.y + t * vy - py));
            }
            return best;
        };
        int differing = 0;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                if (ours[static_cast<std::size_t>(y * size + x)] != theirs[static_cast<std::size_t>(y * size + x)]) {
                    ++differing;
                    // x and y go in without the half-pixel shift, because the vertices kept here
                    // are the unshifted ones given to the clip.
                    EXPECT_LE(outlineDistance(x, y), 1.5) << "pixel " << x << ", " << y;
                }
        // The distance check alone would accept any number of differing pixels near the outline.
        // This limits their number by the vertex count: a triangle may have fewer than 360 among
        // the 4096 pixels.
        EXPECT_LT(differing, 4 * count * 30) << "differences beyond the outline's pixels";
    }
}

} // namespace
