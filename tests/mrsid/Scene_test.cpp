// Scenes and their rounded accessors, levels and projections (against the Python oracle),
// integer rectangles and the data-type and colour-space tables.

#include "MrSidTestSupport.h"

#include "mrsid/lt_math.h"
#include "mrsid/lti_geometry.h"
#include "mrsid/lti_scene.h"
#include "mrsid/lti_utils.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

namespace Scene_test {

using namespace DororoDire;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// One axis of a scene; the same numbers are used for x and y so both axes are checked alike.
struct AxisCase {
    // The first two fields are the scene's exact edge and extent, and the rest are the expected
    // integers. In the table, last is first + count - 1, with both corners inclusive, and center
    // is first + half - 1.
    double start;
    double length;
    int first;
    int count;
    int last;
    // Half is the rounded midpoint minus the rounded start, not half of the count. A start of 0
    // and length 11 gives round(5.5) - 0 = 6, while a start of -0.5 and length 3 gives round(1.0)
    // - 0 = 1.
    int half;
    int center;
};

TEST(LTIScene, IntegerAccessorsRoundEdgesAndSaturate)
{
    // Halves round towards positive infinity, and every result is clamped to the int range. For
    // -1e300 with length 2e300, first is INT_MIN and count and half both clamp to INT_MAX, so last
    // and center both come to INT_MIN + INT_MAX - 1 = -2.
    AxisCase const cases[] = {
        {0.4, 10, 0, 10, 9, 5, 4},                  // round(10.4) - round(0.4)
        {0.5, 10, 1, 10, 10, 5, 5},                 // 11 - 1: halfway rounds up at both edges
        {0.0, 10, 0, 10, 9, 5, 4},                  // even width: centre left of the middle
        {0.0, 11, 0, 11, 10, 6, 5},
        {-0.5, 3, 0, 3, 2, 1, 0},                   // floor(-0.5 + 0.5) is 0
        {-1.5, 2, -1, 2, 0, 1, -1},
        {0.0, 0, 0, 0, -1, 0, -1},                  // empty scene: last before first
        {1e300, 1, INT_MAX, 0, INT_MAX - 1, 0, INT_MAX - 1},
        {-2e9, 4e9, -2000000000, INT_MAX, 147483646, 2000000000, -1}, // count overflows only as a difference
        {-1e300, 2e300, INT_MIN, INT_MAX, -2, INT_MAX, -2},
        {kNaN, 5, 0, 0, -1, 0, -1},                 // NaN edges count as 0
    };
    for (AxisCase const& c : cases) {
        SCOPED_TRACE(testing::Message() << "start " << c.start << " length " << c.length);
        LTIScene const s(c.start, c.start, c.length, c.length, 1.0);
        EXPECT_EQ(s.getUpperLeftCol(), c.first);
        EXPECT_EQ(s.getUpperLeftRow(), c.first);
        EXPECT_EQ(s.getNumCols(), c.count);
        EXPECT_EQ(s.getNumRows(), c.count);
        EXPECT_EQ(s.getLowerRightCol(), c.last);
        EXPECT_EQ(s.getLowerRightRow(), c.last);
        EXPECT_EQ(s.getHalfWidth_i(), c.half);
        EXPECT_EQ(s.getHalfHeight_i(), c.half);
        EXPECT_EQ(s.getCenterCol(), c.center);
        EXPECT_EQ(s.getCenterRow(), c.center);
    }
}

TEST(LTIScene, CornersAndPoints)
{
    // Column and row differ in this scene, so a swapped x and y shows up here, which the symmetric
    // axis table cannot reveal.
    LTIScene const s(1.25, 2.5, 10.0, 20.5, 0.5);
    double d[10];
    // The five points come out as x, y pairs in the order upper left, upper right, lower left,
    // lower right, centre. In the double overload the right and bottom edges are plain sums, such
    // as 1.25 + 10 = 11.25.
    s.getPoints(d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7], d[8], d[9]);
    double const expectedD[10] = {1.25, 2.5, 11.25, 2.5, 1.25, 23.0, 11.25, 23.0, 6.25, 12.75};
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(d[i], expectedD[i]) << i;
    // Columns 1 .. 10 (round(11.25) - 1 = 10 of them), rows 3 .. 22.
    int n[10];
    // The int overload gives the last pixel inside the scene: the bottom edge 23.0 becomes row 22.
    // The centre row is round(12.75) - 1 = 12.
    s.getPoints(n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7], n[8], n[9]);
    int const expectedN[10] = {1, 3, 10, 3, 1, 22, 10, 22, 5, 12};
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(n[i], expectedN[i]) << i;
    // The four-argument overload writes only the upper left and lower right corners. n[3] held 3,
    // the upper right row, from the call before, so reading 22 shows that it was overwritten.
    s.getPoints(n[0], n[1], n[2], n[3]);
    EXPECT_EQ(n[2], 10);
    EXPECT_EQ(n[3], 22);
    EXPECT_EQ(s.getMag(), 0.5);

    LTIScene const none;
    EXPECT_EQ(none.getMag(), -1.0);
    EXPECT_EQ(none, LTIScene(0, 0, 0, 0, -1));
    // Exact comparison: no tolerance.
    EXPECT_NE(LTIScene(0.1 + 0.2, 0, 1, 1, 1), LTIScene(0.3, 0, 1, 1, 1));
}

TEST(LTMath, LevelsOfMagnifications)
{
    struct Case {
        double mag;
        int level;
    };
    // The level is -log2(mag) rounded to the nearest integer, so the switch from 0 to 1 lies near
    // 0.7071: 0.75 gives 0.415 and level 0, 0.7 gives 0.515 and level 1. Zero and infinity
    // saturate, and negative or NaN input yields 0. The last case is the smallest positive double.
    Case const cases[] = {
        {1.0, 0}, {0.5, 1}, {0.25, 2}, {2.0, -1}, {0.75, 0}, {0.7, 1}, {std::ldexp(1.0, -40), 40},
        {0.0, INT_MAX}, {kInf, INT_MIN}, {-1.0, 0}, {kNaN, 0}, {std::ldexp(1.0, -1074), 1074},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(LTMath::magToLevel(c.mag), c.level) << c.mag;
        EXPECT_EQ(LTIUtils::magToLevel(c.mag), c.level) << c.mag;
    }
    // The D variant returns the level before rounding, here -log2(0.75).
    EXPECT_NEAR(LTMath::magToLevelD(0.75), 0.415, 0.001);
    EXPECT_EQ(LTMath::levelToMag(0), 1.0);
    EXPECT_EQ(LTMath::levelToMag(3), 0.125);
    EXPECT_EQ(LTIUtils::levelToMag(-2), 4.0);
    // Extreme levels run off the double range to 0 and infinity. INT_MIN is the delicate one, as
    // its negation does not fit in an int.
    EXPECT_EQ(LTMath::levelToMag(INT_MAX), 0.0);
    EXPECT_EQ(LTMath::levelToMag(INT_MIN), kInf);
}

TEST(LTMath, ProjectionEdges)
{
    // A positive level divides by 2^level and a negative one multiplies. The dimension rounds away
    // from zero and the point rounds down, so 5 at level 1 gives 3 and 2, while -3 gives -2 for
    // both.
    struct Case {
        int v;
        int level;
        int dimension;
        int point;
        bool overflows;
    };
    // Shift counts of 31 and more, up to INT_MAX, must still give the mathematical result: INT_MIN
    // at level 31 is -1. Zero never overflows, even at level INT_MIN. Doubling -(1 << 30) lands
    // exactly on INT_MIN and is still flagged, so the flag does not mean that the value differs
    // from the exact product.
    Case const cases[] = {
        {5, 1, 3, 2, false},
        {-1, 1, -1, -1, false},            // floor division of a negative point
        {-3, 1, -2, -2, false},
        {5, -2, 20, 20, false},
        {0, 5, 0, 0, false},
        {1 << 30, -1, INT_MAX, INT_MAX, true},
        {(1 << 30) - 1, -1, INT_MAX - 1, INT_MAX - 1, false},
        {-(1 << 30), -1, INT_MIN, INT_MIN, true},
        {INT_MIN, 0, INT_MIN, INT_MIN, false},
        {INT_MIN, 1, -(1 << 30), -(1 << 30), false},
        {INT_MIN, 31, -1, -1, false},
        {INT_MIN, INT_MAX, -1, -1, false},
        {INT_MAX, INT_MAX, 1, 0, false},
        {1, -31, INT_MAX, INT_MAX, true},
        {1, INT_MIN, INT_MAX, INT_MAX, true},
        {-1, INT_MIN, INT_MIN, INT_MIN, true},
        {0, INT_MIN, 0, 0, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << "value " << c.v << " level " << c.level);
        EXPECT_EQ(LTMath::projectImageDimension(c.v, c.level), c.dimension);
        EXPECT_EQ(LTMath::projectImagePoint(c.v, c.level), c.point);
        EXPECT_EQ(LTMath::willProjectionOverflow(c.v, c.level), c.overflows);
    }
}

TEST(LTMath, SmallPredicates)
{
    struct PowerCase {
        unsigned int v;
        bool power;
    };
    // Zero needs its own case because the usual test v & (v - 1) is also 0 for it. The top bit is
    // written as 1u << 31 to stay unsigned.
    PowerCase const powers[] = {{0, false}, {1, true}, {2, true}, {3, false}, {1u << 31, true},
                                {(1u << 31) + 1, false}, {0xFFFFFFFFu, false}};
    for (PowerCase const& c : powers)
        EXPECT_EQ(LTMath::isPowerOfTwo(c.v), c.power) << c.v;

    // The tolerance is inclusive: a difference of exactly 0.5 passes.
    EXPECT_TRUE(LTMath::fequiv(1.0, 1.5, 0.5));
    EXPECT_FALSE(LTMath::fequiv(1.0, 1.5, 0.49));
    EXPECT_TRUE(LTMath::fequivPerc(-200.0, -202.0, 1.0)); // tolerance |a x percent / 100|
    EXPECT_FALSE(LTMath::fequivPerc(-200.0, -202.5, 1.0));
    EXPECT_TRUE(LTMath::intersects(0, 1, 1, 2)); // closed intervals touching at a point
    EXPECT_FALSE(LTMath::intersects(0, 1, 1.5, 2));
    EXPECT_FALSE(LTMath::intersects(3, 4, 1, 2));
}

// Projections and levels of 100,000 drawn pairs, against the digests and samples that the Python
// script computed with unbounded integers; where an overflow is flagged, the result saturates.
TEST(LTMath, ProjectionsMatchPythonOracle)
{
    MrSidTest::OracleSection const oracle = MrSidTest::readOracleSection("pairs", "P", "PD");
    int const pairs = oracle.count;
    int const block = oracle.block;
    ASSERT_EQ(pairs, 100000);
    // There is one digest per block of pairs, so a short list has to stop the test here, before
    // the loop looks digests up by block number.
    ASSERT_EQ(static_cast<int>(oracle.digests.size()), pairs / block);
    // Without samples the field-by-field checks below would be skipped without any failure.
    ASSERT_FALSE(oracle.samples.empty());

    // The same draws as make_oracles.py.
    static int const valueExtremes[] = {INT_MIN, INT_MIN + 1, -1, 0, 1, INT_MAX - 1, INT_MAX, 1 << 30,
                                        -(1 << 30), (1 << 30) - 1};
    // The lambdas capture nothing and can read these tables only because they are static. Their
    // lengths are repeated as the moduli 10, 14 and 10, and order matters too: any change alters
    // the draws and so the digests.
    static int const levelExtremes[] = {INT_MIN, INT_MAX, -1000, 1000, -31, -32, -33, 31, 32, 33, 63, 64, -63, -64};
    static double const magSpecials[] = {0.0,  -1.0, kInf, -0.0, std::ldexp(1.0, -1070),
                                         std::numeric_limits<double>::max(), 0.75, 0.7, kNaN, -kInf};
    // The two low bits choose the kind of value and the remaining bits supply it: any 32-bit
    // pattern, a small number from -2000 to 2000, a value near a power of two, or a listed
    // extreme.
    auto drawValue = [](std::uint64_t r) -> int {
        std::uint64_t const rest = r >> 2;
        switch (r & 3) {
        case 0: return static_cast<int>(static_cast<std::uint32_t>(rest));
        case 1: return static_cast<int>(rest % 4001) - 2000;
        case 2: {
            long long const power = 1LL << (rest % 32);
            // Gives plus or minus 2^0 to 2^31, shifted by -2 to 2. The sum is formed in 64 bits
            // because 2^31 + 2 does not fit in an int; the clamp then makes it INT_MAX.
            long long const v = (((rest >> 8) & 1) ? -power : power) + static_cast<long long>((rest >> 5) % 5) - 2;
            return LTMath::clampToInt32(v);
        }
        default: return valueExtremes[rest % 10];
        }
    };
    auto drawLevel = [](std::uint64_t r) -> int {
        std::uint64_t const rest = r >> 3;
        // Six draws in eight fall in -40 to 40, one in -4 to 4, and one comes from the extremes.
        if ((r & 7) <= 5)
            return static_cast<int>(rest % 81) - 40;
        if ((r & 7) == 6)
            return static_cast<int>(rest % 9) - 4;
        return levelExtremes[rest % 14];
    };
    auto drawMag = [](std::uint64_t r, std::uint64_t r2) -> double {
        std::uint64_t const rest = r >> 3;
        int const exponent = static_cast<int>(r2 % 91) - 45;
        switch (r & 7) {
        case 0: case 1: case 2: case 3:
            // Setting bit 52 above 52 random bits gives an integer below 2^53, which a double
            // holds exactly. Scaling by exponent - 52 puts the result in [2^exponent, 2^(exponent
            // + 1)).
            return std::ldexp(static_cast<double>((1ULL << 52) | (rest & ((1ULL << 52) - 1))), exponent - 52);
        case 4: return std::ldexp(1.0, exponent);
        case 5: {
            // sqrt(2) times a power of two lies where the level rounds from one integer to the
            // next. Moving up to two representable doubles either way probes both sides of that
            // boundary.
            double m = std::ldexp(std::sqrt(2.0), exponent);
            int const steps = static_cast<int>(rest % 5) - 2;
            for (int i = 0; i < (steps < 0 ? -steps : steps); ++i)
                m = std::nextafter(m, steps > 0 ? kInf : 0.0);
            return m;
        }
        case 6: return static_cast<double>(rest % 100000 + 1) / 1000.0;
        default: return magSpecials[rest % 10];
        }
    };

    MrSidTest::SplitMix64 rng(oracle.seed);
    MrSidTest::Fnv1a64 digest;
    int flagged = 0;
    for (int i = 0; i < pairs; ++i) {
        int const v = drawValue(rng.next());
        int const level = drawLevel(rng.next());
        // Each pair consumes exactly four numbers in a fixed order. This one is stored first
        // because C++ leaves the evaluation order of function arguments open, and two next() calls
        // in one argument list could swap.
        std::uint64_t const r = rng.next();
        double const mag = drawMag(r, rng.next());
        std::int32_t const dimension = LTMath::projectImageDimension(v, level);
        std::int32_t const point = LTMath::projectImagePoint(v, level);
        std::uint8_t const overflows = LTMath::willProjectionOverflow(v, level) ? 1 : 0;
        std::int32_t const magLevel = LTMath::magToLevel(mag);
        if (overflows) {
            ++flagged;
            // Zero is never flagged as overflowing, so the sign of v alone decides the bound.
            int const saturated = v > 0 ? INT_MAX : INT_MIN;
            ASSERT_EQ(dimension, saturated) << "pair " << i;
            ASSERT_EQ(point, saturated) << "pair " << i;
        }
        auto const sample = oracle.samples.find(i);
        if (sample != oracle.samples.end()) {
            auto const& s = sample->second;
            std::uint64_t bits;
            // The magnitude is compared by its bits, since NaN is unequal to itself and -0.0
            // equals 0.0. Checking the inputs as well as the results tells a diverging generator
            // from a wrong projection.
            std::memcpy(&bits, &mag, sizeof bits);
            EXPECT_EQ(v, std::stoi(s.at(1))) << "pair " << i;
            EXPECT_EQ(level, std::stoi(s.at(2))) << "pair " << i;
            EXPECT_EQ(bits, std::stoull(s.at(3), nullptr, 16)) << "pair " << i;
            EXPECT_EQ(dimension, std::stoi(s.at(4))) << "pair " << i;
            EXPECT_EQ(point, std::stoi(s.at(5))) << "pair " << i;
            EXPECT_EQ(overflows, std::stoi(s.at(6))) << "pair " << i;
            EXPECT_EQ(magLevel, std::stoi(s.at(7))) << "pair " << i;
        }
        // Little-endian bytes, as the script packs them.
        unsigned char bytes[13];
        // The record is 13 bytes without padding: dimension at 0, point at 4, flag at 8, magnitude
        // level at 9. memcpy keeps the host's byte order, so the digests match on a little-endian
        // machine.
        std::memcpy(bytes, &dimension, 4);
        std::memcpy(bytes + 4, &point, 4);
        bytes[8] = overflows;
        std::memcpy(bytes + 9, &magLevel, 4);
        digest.add(bytes, sizeof bytes);
        if ((i + 1) % block == 0) {
            EXPECT_EQ(digest.value(), oracle.digests.at(i / block))
                << "block " << i / block << " differs; make_oracles.py --dump-pairs " << i / block << " lists it";
            // Starting afresh keeps a mismatch within its own block instead of spreading it to all
            // later ones.
            digest = MrSidTest::Fnv1a64();
        }
    }
    EXPECT_GT(flagged, 1000); // the draws reach the overflow region often
}

TEST(LTIGeomRect, MoveAndIntersect)
{
    using Rect = LTIGeomRect<int, true>;
    using Point = LTIGeomPoint<int>;
    // Corners are inclusive, so an empty rectangle has its lower right before its upper left.
    // Disjoint intersections collapse to this one value: the first below would otherwise be (10,
    // 0, 9, 9), which is empty but compares unequal.
    Rect const empty(0, 1, -1, 0);
    EXPECT_EQ(Rect(), empty);
    EXPECT_EQ(Rect(0, 0, 9, 9) & Rect(10, 0, 19, 9), empty); // adjacent, no shared pixel
    EXPECT_EQ(Rect(0, 0, 9, 9) & Rect(9, 5, 19, 19), Rect(9, 5, 9, 9));
    EXPECT_EQ(Rect(0, 0, 9, 9) & Rect(2, 3, 4, 5), Rect(2, 3, 4, 5));
    EXPECT_EQ(Rect(0, 0, 9, 9) + Point(3, -2), Rect(3, -2, 12, 7));
    EXPECT_EQ(Rect(3, -2, 12, 7) - Point(3, -2), Rect(0, 0, 9, 9));
    // Moves saturate rather than wrap.
    EXPECT_EQ(Rect(0, 0, INT_MAX - 1, 5) + Point(10, 0), Rect(10, 0, INT_MAX, 5));
    // Each edge saturates on its own, so the 2 by 2 rectangle shrinks to a single pixel.
    // Subtracting INT_MIN cannot be done by adding its negation in int, which would overflow.
    EXPECT_EQ(Rect(0, 0, 1, 1) - Point(INT_MIN, INT_MIN), Rect(INT_MAX, INT_MAX, INT_MAX, INT_MAX));

    LTIGeomDim<int> const dim(640, 480);
    EXPECT_EQ(dim.width, 640);
    EXPECT_EQ(dim.height, 480);
}

TEST(LTIUtils, DataTypesAndColourSpaces)
{
    struct TypeCase {
        unsigned int code;
        unsigned int bytes;
        bool isSigned;
        bool isIntegral;
    };
    // Codes outside 1 to 12 must report zero bytes and false for both predicates. The
    // floating-point-like rows 7, 8, 11 and 12 count as signed but not integral.
    TypeCase const types[] = {
        {0, 0, false, false}, {1, 1, false, true}, {2, 1, true, true},  {3, 2, false, true},
        {4, 2, true, true},   {5, 4, false, true}, {6, 4, true, true},  {7, 4, true, false},
        {8, 8, true, false},  {9, 8, false, true}, {10, 8, true, true}, {11, 8, true, false},
        {12, 16, true, false}, {13, 0, false, false}, {0xFFFFFFFFu, 0, false, false},
    };
    for (TypeCase const& c : types) {
        auto const t = static_cast<LTIDataType>(c.code);
        EXPECT_EQ(LTIUtils::getNumBytes(t), c.bytes) << c.code;
        EXPECT_EQ(LTIUtils::isSigned(t), c.isSigned) << c.code;
        EXPECT_EQ(LTIUtils::isIntegral(t), c.isIntegral) << c.code;
    }
    // Indexed by the numeric colour-space code; 0 is the expected answer where no fixed sample
    // count is reported.
    unsigned int const samplesPerPixel[] = {0, 3, 4, 4, 1, 0, 3, 4, 0, 0};
    for (unsigned int code = 0; code < 10; ++code)
        EXPECT_EQ(LTIUtils::getSamplesPerPixel(static_cast<LTIColorSpace>(code)), samplesPerPixel[code]) << code;
}

TEST(LTIUtils, WindowLevelAndVersion)
{
    double min = 0, max = 0, window = 0, level = 0;
    // The window counts both end values, so min and max are level ∓ (window - 1) / 2: 127.5 ∓
    // 127.5 gives 0 and 255.
    LTIUtils::convertWindowLevelToMinMax(256, 127.5, min, max);
    EXPECT_EQ(min, 0.0);
    EXPECT_EQ(max, 255.0);
    // The inverse adds the 1 back: 300 + 100 + 1 = 401, centred on 100. Feeding both results back
    // must restore -100 and 300 exactly.
    LTIUtils::convertMinMaxToWindowLevel(-100, 300, window, level);
    EXPECT_EQ(window, 401.0);
    EXPECT_EQ(level, 100.0);
    LTIUtils::convertWindowLevelToMinMax(window, level, min, max);
    EXPECT_EQ(min, -100.0);
    EXPECT_EQ(max, 300.0);

    unsigned int major = 0, minor = 0, revision = 0, build = 0;
    char const* branch = nullptr;
    LTIUtils::getVersionInfo(major, minor, revision, build, branch);
    EXPECT_EQ(major, 6u);
    EXPECT_EQ(minor, 0u);
    EXPECT_EQ(revision, 7u);
    EXPECT_EQ(build, 1407u);
    // This must stop the test, because the next line appends branch to a std::string and a null
    // pointer there is undefined behaviour.
    ASSERT_NE(branch, nullptr);
    EXPECT_EQ(std::string(LTIUtils::getVersionString()), std::string("SDK Version 6.0.7.1407.") + branch);
}

} // namespace

} // namespace Scene_test
