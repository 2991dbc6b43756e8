// MG2 subband trees: the windowed inverse 9/7 transform against the whole-signal model, tree
// shapes and leaf order, synthesis of windows, and the strip overlap operations.
#include "MG2TestSupport.h"
#include "MrSidTestSupport.h"

#include "mrsid/mg2_db.h"
#include "mrsid/mg2_status.h"
#include "mrsid/mg2_subband.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace MG2Synthesis_test {

using namespace DororoDire;
using MG2Test::Rect;
using MrSidTest::thrownStatus;

namespace {

// A database that has geometry but no stream behind it, so trees can be built from sizes alone.
// Coefficients have to be put into the leaves by fill() before a synthesis.
class GeometryDB : public MG2DBInfo {
public:
    GeometryDB(unsigned int width, unsigned int height, unsigned int levels, unsigned int bands = 1)
        : MG2DBInfo(nullptr, false, false)
    {
        unsigned char const version[3] = {1, 0, 1};
        init(width, height, levels, bands, version);
    }
    MG2DBInfo* clone() const override { return nullptr; }
};

// Collects the leaves depth first. A leaf returns itself, so a root that has been synthesised, and
// is then a leaf, yields just the root.
std::vector<MG2Subband*> leaves(MG2Subband* node)
{
    if (node->isLeaf())
        return {node};
    std::vector<MG2Subband*> all;
    // The pair is (high across, high down), low-low first. Descending into the low child first
    // puts the coarsest low band at index 0 and then three high bands per level from coarse to
    // fine, which is the numbering getOrder() is tested against.
    for (auto const& ab : {std::pair<int, int>(0, 0), {1, 0}, {0, 1}, {1, 1}})
        for (MG2Subband* leaf : leaves(node->getChild(ab.first, ab.second)))
            all.push_back(leaf);
    return all;
}

// Rectangles include their last column and row, so one sample has x0 == x1 and an empty one ends
// before it starts.
bool isEmpty(Rect const& r) { return r.x1 < r.x0 || r.y1 < r.y0; }

// Fills every leaf's planes from a function of (stored subband, band, x, y).
void fill(MG2Subband& root, std::function<float(int, unsigned int, int, int)> const& value)
{
    for (MG2Subband* leaf : leaves(&root)) {
        Rect const s = leaf->getSupport();
        // An empty leaf gets no plane at all; synthesis has to cope with that, as the one-column
        // image below shows.
        if (isEmpty(s))
            continue;
        for (unsigned int p = 0; p < leaf->getNumPlanes(); ++p) {
            float* plane = leaf->makePlane(p);
            // The value is asked for at the subband's own coordinates while the plane is indexed
            // from the support's corner. Trees over different windows therefore get the same
            // coefficient at the same place.
            for (int y = s.y0; y <= s.y1; ++y)
                for (int x = s.x0; x <= s.x1; ++x)
                    plane[(y - s.y0) * leaf->getStride() + (x - s.x0)] = value(leaf->getOrder(), p, x, y);
        }
    }
}

// Depends on nothing but its arguments, which is what lets a window's tree and the whole image's
// tree be filled separately and still agree. The shifts keep the seeds distinct while x and y stay
// below 2^20 and p below 256.
float randomValue(int k, unsigned int p, int x, int y)
{
    std::uint64_t const seed = (static_cast<std::uint64_t>(k) << 48) ^ (static_cast<std::uint64_t>(p) << 40) ^
                               (static_cast<std::uint64_t>(x) << 20) ^ static_cast<std::uint64_t>(y);
    VellTest::SplitMix64 rng(seed);
    // The remainder 0..20000 becomes -100.00..100.00 in steps of 0.01.
    return static_cast<float>(static_cast<double>(rng.next() % 20001) / 100.0 - 100.0);
}

// Lets `after` checks pass and then asks to stop at each later one. With 3 the counter goes 2, 1,
// 0 and the fourth call, at -1, returns 1.
class Interrupter : public LTIInterruptDelegate {
public:
    explicit Interrupter(int after) : mLeft(after) {}
    LT_STATUS checkInterrupt() override { return --mLeft < 0 ? 1 : 0; }

private:
    int mLeft;
};

} // namespace

// Tries every window of each length, so both signal ends, odd and even starts and windows shorter
// than the filter are all covered.
TEST(MG2Synthesis, WindowedInverseEqualsTheWholeSignal)
{
    VellTest::SplitMix64 rng(17);
    for (int n : {1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 16, 17, 31, 64, 65}) {
        // The even positions are low-pass and the odd ones high-pass, so an odd length has one
        // more low sample: 5 splits into 3 and 2, and 1 into 1 and 0.
        int const lowSize = (n + 1) / 2;
        int const highSize = n / 2;
        std::vector<long double> low(static_cast<std::size_t>(lowSize)), high(static_cast<std::size_t>(highSize));
        std::vector<float> lowF, highF;
        for (auto& v : low) {
            // Rounded to float before it is stored as long double, so that the model and us_conv
            // start from identical input and differ by arithmetic alone.
            v = static_cast<float>(static_cast<double>(rng.next() % 20001) / 100.0 - 100.0);
            lowF.push_back(static_cast<float>(v));
        }
        for (auto& v : high) {
            v = static_cast<float>(static_cast<double>(rng.next() % 2001) / 100.0 - 10.0);
            highF.push_back(static_cast<float>(v));
        }
        std::vector<long double> const whole = MG2Test::inverse97(low, high);
        for (int start = 0; start < n; ++start)
            for (int end = start; end < n; ++end) {
                // Exactly the child supports the tree gives, in buffers of their own size (and
                // every third value, as a column of a plane three wide).
                Rect const lowSupport = MG2DBInfo::getChildSupport(Rect(start, 0, end, 0), n, 1, 0, 0);
                // Can be empty, as for n = 1; h then stays empty and us_conv is given a null
                // pointer for it.
                Rect const highSupport = MG2DBInfo::getChildSupport(Rect(start, 0, end, 0), n, 1, 1, 0);
                std::vector<float> l, h;
                for (int i = lowSupport.x0; i <= lowSupport.x1; ++i)
                    l.insert(l.end(), {lowF[static_cast<std::size_t>(i)], 0.0f, 0.0f});
                for (int i = highSupport.x0; i <= highSupport.x1; ++i)
                    h.insert(h.end(), {highF[static_cast<std::size_t>(i)], 0.0f, 0.0f});
                // Drops the padding after the last sample, so the buffer ends exactly where the
                // support does: three samples take 7 floats, not 9. A read beyond the support
                // would leave the vector instead of finding a harmless zero. The low support must
                // hold at least one sample here.
                l.resize(l.size() - 2);
                if (!h.empty())
                    h.resize(h.size() - 2);
                // The -7 marks the places between outputs. A window of three samples has 7 floats:
                // 0, 3 and 6 are written, while 1, 2, 4 and 5 must keep the mark.
                std::vector<float> out(static_cast<std::size_t>(3 * (end - start) + 1), -7.0f);
                MG2Subband::us_conv(out.data(), start, end, l.data(), h.empty() ? nullptr : h.data(), 3, lowSize,
                                    highSize);
                // The tolerance grows with the value, since us_conv's float results are held
                // against long double: about 0.01 for a sample of 100.
                for (int k = start; k <= end; ++k) {
                    long double const want = whole[static_cast<std::size_t>(k)];
                    ASSERT_NEAR(out[static_cast<std::size_t>(3 * (k - start))], static_cast<double>(want),
                                1e-4 * (1.0 + std::fabs(static_cast<double>(want))))
                        << "n " << n << " window " << start << ".." << end << " k " << k;
                }
                for (std::size_t i = 1; i < out.size(); i += 3) {
                    ASSERT_EQ(out[i], -7.0f);
                    ASSERT_EQ(out[i + 1], -7.0f);
                }
            }
    }
}

TEST(MG2Synthesis, TreeShapesAndLeafOrder)
{
    // The widths per level are 100, 50, 25, 13 and the heights 70, 35, 18, 9. The rectangles below
    // are in the coordinates of their own scale, so 0..12 by 0..8 is the whole image at scale 3.
    GeometryDB const db(100, 70, 3);
    struct {
        int scale;
        Rect rect;
        // Three leaves per level between the root and the coarsest level, plus the low band: 3 *
        // (3 - scale) + 1, which gives 10, 7, 1 and 13.
        int leaves;
    } const cases[] = {
        {0, Rect(0, 0, 99, 69), 10},
        {1, Rect(10, 5, 20, 9), 7},
        // The coarsest scale is the low band alone.
        {3, Rect(0, 0, 12, 8), 1},
        // Magnified: three more leaves past the stored ones.
        {-1, Rect(0, 0, 199, 139), 13},
    };
    for (auto const& c : cases) {
        std::unique_ptr<MG2Subband> root(MG2Subband::subband_init(db, c.rect, c.scale));
        std::vector<MG2Subband*> const all = leaves(root.get());
        ASSERT_EQ(static_cast<int>(all.size()), c.leaves) << c.scale;
        EXPECT_EQ(MG2Subband::Iterator::find_first(root.get()), all[0]);
        for (std::size_t i = 0; i < all.size(); ++i) {
            MG2Subband const& leaf = *all[i];
            EXPECT_EQ(leaf.getOrder(), static_cast<int>(i));
            // Stored leaves have the stored subband's size.
            if (leaf.getOrder() <= 9) {
                // Orders 10 to 12 exist in the magnified tree alone and have no stored size to
                // compare with. For example, order 0 is 13 by 9, order 1 is 12 by 9 and order 7 is
                // 50 by 35.
                LTIGeomDim<int> const dims = MG2Test::subbandDims(100, 70, 3, leaf.getOrder());
                EXPECT_EQ(LTIGeomDim<int>(leaf.getLevelWidth(), leaf.getLevelHeight()), dims) << c.scale << " " << i;
            }
            Rect const s = leaf.getSupport();
            EXPECT_TRUE(s.x0 >= 0 && s.x1 < leaf.getLevelWidth() && s.y0 >= 0 && s.y1 < leaf.getLevelHeight());
        }
        // The low chain halves the weight by 1.3216 per level.
        MG2Subband const* low = all[0];
        // The weight belongs to the absolute level, not to the depth below the root: about 2.308
        // at level 3 whether the tree starts at scale -1, 0, 1 or 3.
        EXPECT_NEAR(low->getWeight(), std::pow(1.3215904235839844, 3), 1e-5) << c.scale;
    }
    // Column 100 is one past the last, scale 4 is coarser than the three levels stored, and 100
    // columns magnified by 2^40 would not fit an int. The delete frees the tree should a call
    // return instead of throwing.
    EXPECT_EQ(thrownStatus([&] { delete MG2Subband::subband_init(db, Rect(0, 0, 100, 69), 0); }), LT_STS_MG2_BadSupport);
    EXPECT_EQ(thrownStatus([&] { delete MG2Subband::subband_init(db, Rect(0, 0, 5, 4), 4); }), LT_STS_MG2_BadLevel);
    EXPECT_EQ(thrownStatus([&] { delete MG2Subband::subband_init(db, Rect(0, 0, 5, 4), -40); }), LT_STS_MG2_BadSupport);

    // An image one column wide: the high-pass halves across have no samples and stay empty.
    GeometryDB const thin(1, 40, 2);
    std::unique_ptr<MG2Subband> root(MG2Subband::subband_init(thin, Rect(0, 0, 0, 39), 0));
    EXPECT_TRUE(isEmpty(root->getChild(1, 0)->getSupport()));
    // fill() skips the empty leaves, so synthesis runs here with no planes for the high halves
    // across.
    fill(*root, [](int k, unsigned int, int, int y) { return k == 0 ? 10.0f + static_cast<float>(y) : 0.0f; });
    root->synthesize(nullptr);
    EXPECT_EQ(root->getSupport(), Rect(0, 0, 0, 39));
}

TEST(MG2Synthesis, WindowsOfTheTreeMatchTheWholeImageModel)
{
    // Odd sizes make the low and high halves unequal: 61, 31, 16, 8 across and 47, 24, 12, 6 down.
    int const width = 61;
    int const height = 47;
    int const levels = 3;
    GeometryDB const db(width, height, levels, 2);
    // The model of the whole image from the same leaf values.
    std::vector<MG2Test::Plane> bands;
    for (unsigned int p = 0; p < 2; ++p) {
        auto subband = [&](int k) {
            LTIGeomDim<int> const d = MG2Test::subbandDims(width, height, levels, k);
            MG2Test::Plane plane = MG2Test::makePlane(d.width, d.height);
            for (int y = 0; y < d.height; ++y)
                for (int x = 0; x < d.width; ++x)
                    plane.at(x, y) = randomValue(k, p, x, y);
            return plane;
        };
        MG2Test::Plane ll = subband(0);
        for (int l = levels; l >= 1; --l) {
            // Bands k, k + 1 and k + 2 are the three high bands of level l: 1 to 3 for level 3, 7
            // to 9 for level 1. Each step yields the low band of level l - 1, ending with the 61
            // by 47 image.
            int const k = 1 + 3 * (levels - l);
            LTIGeomDim<int> const size = MG2Test::subbandDims(width, height, l - 1, 0);
            ll = MG2Test::inverse2D(ll, subband(k), subband(k + 1), subband(k + 2), size.width, size.height);
        }
        bands.push_back(std::move(ll));
    }

    std::unique_ptr<MG2Subband> whole(MG2Subband::subband_init(db, Rect(0, 0, width - 1, height - 1), 0));
    // The leaves must be filled before synthesize(), which folds the tree into its root; the root
    // is a leaf afterwards and its planes hold the image.
    fill(*whole, randomValue);
    whole->synthesize(nullptr);
    ASSERT_TRUE(whole->isLeaf());
    for (unsigned int p = 0; p < 2; ++p)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                ASSERT_NEAR(whole->getPlane(p)[y * width + x], static_cast<double>(bands[p].at(x, y)), 2e-3)
                    << p << " " << x << "," << y;

    // Any window synthesises to the same samples as the whole image, to the bit.
    Rect const windows[] = {Rect(0, 0, 0, 0),     Rect(60, 46, 60, 46), Rect(13, 7, 13, 30), Rect(0, 20, 60, 20),
                            Rect(5, 5, 40, 11),   Rect(59, 0, 60, 46),  Rect(30, 44, 34, 46)};
    for (Rect const& w : windows) {
        std::unique_ptr<MG2Subband> part(MG2Subband::subband_init(db, w, 0));
        fill(*part, randomValue);
        part->synthesize(nullptr);
        // The result's rows are as long as the window and start at its corner. For columns 5..40
        // and rows 5..11 the row length is 36, so sample (7, 6) is at 1 * 36 + 2 = 38, against 6 *
        // 61 + 7 = 373 in the whole image.
        int const pw = w.x1 - w.x0 + 1;
        for (unsigned int p = 0; p < 2; ++p)
            for (int y = w.y0; y <= w.y1; ++y)
                for (int x = w.x0; x <= w.x1; ++x)
                    ASSERT_EQ(part->getPlane(p)[(y - w.y0) * pw + (x - w.x0)], whole->getPlane(p)[y * width + x])
                        << w.x0 << "," << w.y0 << " at " << x << "," << y;
    }
}

// Follows the way coefficients pass from one strip to the next: what both need is taken from the
// first, the remainder is filled anew, and the two together must complete the second.
TEST(MG2Synthesis, StripOverlapOperations)
{
    GeometryDB const db(100, 70, 3, 2);
    // Spells out subband, band, row and column in decimal digits, so a misplaced sample shows
    // where it came from: subband 7, band 1, x 12, y 3 gives 710312. All values here stay below
    // 2^24 and are exact in a float.
    auto value = [](int k, unsigned int p, int x, int y) { return static_cast<float>(k * 100000 + static_cast<int>(p) * 10000 + y * 100 + x); };
    std::unique_ptr<MG2Subband> first(MG2Subband::subband_init(db, Rect(0, 0, 99, 15), 0));
    std::unique_ptr<MG2Subband> second(MG2Subband::subband_init(db, Rect(0, 16, 99, 31), 0));
    // Has to come before intersect(), because the overlap is never filled here and gets its
    // samples from this tree.
    fill(*first, value);
    std::unique_ptr<MG2Subband> overlap(MG2Subband::intersect(first.get(), second.get(), nullptr));
    std::unique_ptr<MG2Subband> fresh(MG2Subband::difference(second.get(), overlap.get(), nullptr));
    fill(*fresh, value);
    // The second tree is never filled directly. Its samples come from these two copies, so the
    // check at the end of the loop fails if either leaves a gap.
    second->copy(fresh.get());
    second->copy(overlap.get());

    std::vector<MG2Subband*> const a = leaves(first.get());
    std::vector<MG2Subband*> const o = leaves(overlap.get());
    std::vector<MG2Subband*> const d = leaves(fresh.get());
    std::vector<MG2Subband*> const b = leaves(second.get());
    // Equal counts let the leaves of the trees be paired by index below.
    ASSERT_EQ(o.size(), b.size());
    ASSERT_EQ(d.size(), b.size());
    for (std::size_t i = 0; i < b.size(); ++i) {
        Rect const bs = b[i]->getSupport();
        EXPECT_EQ(o[i]->getSupport(), a[i]->getSupport() & bs);
        EXPECT_EQ(d[i]->getOrder(), b[i]->getOrder());
        EXPECT_EQ(d[i]->getWeight(), b[i]->getWeight());
        // The overlap and the new rows make up the second strip's support.
        Rect const os = o[i]->getSupport();
        Rect const ds = d[i]->getSupport();
        if (isEmpty(os)) {
            EXPECT_EQ(ds, bs);
        } else {
            // The strips run downwards, so the shared rows are the top of the second support and
            // the new rows begin right below them. When nothing is new, the overlap must reach
            // down to the support's last row.
            EXPECT_EQ(os.y0, bs.y0);
            EXPECT_EQ(isEmpty(ds) ? bs.y1 : ds.y0 - 1, os.y1);
        }
        for (unsigned int p = 0; p < 2; ++p)
            for (int y = bs.y0; y <= bs.y1; ++y)
                for (int x = bs.x0; x <= bs.x1; ++x)
                    ASSERT_EQ(b[i]->getPlane(p)[(y - bs.y0) * b[i]->getStride() + (x - bs.x0)],
                              value(b[i]->getOrder(), p, x, y));
    }

    // At the coarsest scale the strips share nothing: all of the next strip is new.
    std::unique_ptr<MG2Subband> top(MG2Subband::subband_init(db, Rect(0, 0, 12, 3), 3));
    // Scale 3 is the stored low band with no filter to reach across the cut between rows 3 and 4,
    // hence the empty overlap.
    std::unique_ptr<MG2Subband> bottom(MG2Subband::subband_init(db, Rect(0, 4, 12, 8), 3));
    std::unique_ptr<MG2Subband> none(MG2Subband::intersect(top.get(), bottom.get(), nullptr));
    EXPECT_TRUE(isEmpty(none->getSupport()));
    std::unique_ptr<MG2Subband> all(MG2Subband::difference(bottom.get(), none.get(), nullptr));
    EXPECT_EQ(all->getSupport(), Rect(0, 4, 12, 8));

    // Trees that do not fit together.
    std::unique_ptr<MG2Subband> coarser(MG2Subband::subband_init(db, Rect(0, 0, 49, 7), 1));
    // Same scale and tree shape as the strips but half as wide. Its overlap with the second strip
    // covers just the left columns, and taking that away would not leave a rectangle.
    std::unique_ptr<MG2Subband> narrow(MG2Subband::subband_init(db, Rect(0, 0, 49, 15), 0));
    fill(*narrow, value);
    std::unique_ptr<MG2Subband> narrowOverlap(MG2Subband::intersect(narrow.get(), second.get(), nullptr));
    EXPECT_EQ(thrownStatus([&] { delete MG2Subband::intersect(first.get(), coarser.get(), nullptr); }), LT_STS_MG2_IntersectShape);
    // A single leaf against a tree of ten.
    EXPECT_EQ(thrownStatus([&] { delete MG2Subband::difference(top.get(), second.get(), nullptr); }), LT_STS_MG2_DifferenceShape);
    EXPECT_EQ(thrownStatus([&] { delete MG2Subband::difference(second.get(), narrowOverlap.get(), nullptr); }),
              LT_STS_MG2_DifferenceRange);
    EXPECT_EQ(thrownStatus([&] { first->copy(coarser.get()); }), LT_STS_MG2_CopyShape);
    // Both are single leaves, so the shape agrees, but rows 4..8 do not lie within rows 0..3.
    EXPECT_EQ(thrownStatus([&] { top->copy(bottom.get()); }), LT_STS_MG2_CopyFit);
}

TEST(MG2Synthesis, InterruptStopsSynthesis)
{
    GeometryDB const db(64, 64, 2);
    // Stops at the first, fourth and 41st check. The last also requires synthesis to ask at least
    // 41 times for a 64 by 64 image, so it must keep checking as the work goes on.
    for (int after : {0, 3, 40}) {
        std::unique_ptr<MG2Subband> root(MG2Subband::subband_init(db, Rect(0, 0, 63, 63), 0));
        fill(*root, randomValue);
        Interrupter stop(after);
        EXPECT_EQ(thrownStatus([&] { root->synthesize(&stop); }), LT_STS_MG2_Interrupted) << after;
    }
}

} // namespace MG2Synthesis_test
