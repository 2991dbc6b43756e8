// MG3 colour transforms: exact round trips over random and extreme values, a worked triple and
// the rules that pair transforms with colour spaces.

#include "SplitMix64.h"

#include "mrsid/MG3ColorTransformSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <vector>

namespace MG3ColorTransform_test {

using namespace DororoDire;

namespace {

// Tests the library's colour transforms directly, without the test encoder. The first tests run
// the arithmetic on bands held in plain arrays: round trips with a step between positions, known
// triples, and a window inside longer rows. The last one covers the lookup rules, which choose a
// default transform for two colour spaces, validate a combination and find an inverse, and then
// the working storage created for a transform. Raw numbers are cast to the enums through this
// helper or in place, so that the tables can also hold values the library must refuse.
MG3ColorSpace space(unsigned int v) { return static_cast<MG3ColorSpace>(v); }

// Bands of n positions interleaved with a step of 2, so that the step is honoured.
struct Bands {
    // The slots between positions are filled with 7, so a transform that ignored the step and
    // wrote into them would show up when the whole vectors are compared.
    explicit Bands(int bandCount, int n) : data(static_cast<std::size_t>(bandCount), std::vector<int>(2 * n, 7))
    {
        for (auto& d : data)
            pointers.push_back(d.data());
    }
    std::vector<std::vector<int>> data;
    // Points into data. A copied Bands still holds pointers to the buffers of the one it was
    // copied from, so use just the data of a copy.
    std::vector<int*> pointers;
};

TEST(MG3ColorTransform, ForwardThenInverseIsExact)
{
    int const extremes[] = {0, 1, -1, 19911, -19911, 19912, -19912, 18877, -18877, 255, 65535, -65536,
                            INT_MAX, INT_MIN, INT_MAX - 1, INT_MIN + 1, 1 << 30, -(1 << 30)};
    std::vector<int> values(std::begin(extremes), std::end(extremes));
    VellTest::SplitMix64 rng(48);
    for (int i = 0; i < 3000; ++i) {
        std::uint64_t const r = rng.next();
        // Mix small, medium and full-range values.
        int const v = static_cast<int>(r >> 32);
        // By turns the full 32-bit range, within 69999 of zero and within 299 of zero, with the
        // sign kept by the remainder.
        values.push_back(i % 3 == 0 ? v : i % 3 == 1 ? v % 70000 : v % 300);
    }
    int const n = static_cast<int>(values.size());
    for (bool fourBands : {false, true}) {
        // Four bands are used for YIQ as well, so the final comparison also covers the band that
        // transform does not need.
        Bands bands(4, n);
        // Each band reads the list 7 entries further on than the one before, so position 0 gets 0,
        // 18877 and INT_MAX - 1 in the first three bands. Values go to even indices, which leaves
        // the fill of 7 at the odd ones.
        for (int i = 0; i < n; ++i)
            for (int b = 0; b < 4; ++b)
                bands.data[static_cast<std::size_t>(b)][static_cast<std::size_t>(2 * i)] =
                    values[static_cast<std::size_t>((i + b * 7) % n)];
        Bands const original = bands;
        MG3ColorTransform const forward = fourBands ? MG3_COLORTRANSFORM_YIQK : MG3_COLORTRANSFORM_YIQ;
        MG3ColorTransformSupport::doTransform(forward, bands.pointers.data(), 4, 2, n);
        // Without this a transform that did nothing would pass the round trip.
        EXPECT_NE(bands.data, original.data);
        // The inverse is looked up instead of named, so a wrong pairing in getInverse would fail
        // here too.
        MG3ColorTransformSupport::doTransform(MG3ColorTransformSupport::getInverse(forward), bands.pointers.data(), 4,
                                              2, n);
        EXPECT_EQ(bands.data, original.data) << (fourBands ? "YIQK" : "YIQ");
    }
}

TEST(MG3ColorTransform, KnownTriples)
{
    struct Case {
        int in[3];
        int out[3];
    };
    Case const cases[] = {
        {{10, 20, 30}, {18, -18, 2}},
        {{0, 0, 0}, {0, 0, 0}},
        {{255, 255, 255}, {255, 0, 0}},
    };
    for (Case const& c : cases) {
        int x[3] = {c.in[0], c.in[1], c.in[2]};
        // Each band is one int long, and the transform writes its results back through these
        // pointers.
        int* p[3] = {&x[0], &x[1], &x[2]};
        MG3ColorTransformSupport::YIQ(p, 3, 1, 1);
        EXPECT_EQ(x[0], c.out[0]);
        EXPECT_EQ(x[1], c.out[1]);
        EXPECT_EQ(x[2], c.out[2]);
        // Runs on the output just checked, so x must return to the input triple.
        MG3ColorTransformSupport::YIQ_Inverse(p, 3, 1, 1);
        EXPECT_EQ(x[0], c.in[0]);
        EXPECT_EQ(x[1], c.in[1]);
        EXPECT_EQ(x[2], c.in[2]);
    }
}

TEST(MG3ColorTransform, FourthBandAndRowsAndUnknownTransforms)
{
    int a[6] = {10, 10, 10, 10, 10, 10};
    int b[6] = {20, 20, 20, 20, 20, 20};
    int c[6] = {30, 30, 30, 30, 30, 30};
    int k[6] = {99, 99, 99, 99, 99, 99};
    int* p[4] = {a, b, c, k};
    // Two rows of two positions out of rows of three.
    EXPECT_EQ(MG3ColorTransformSupport::doTransform(MG3_COLORTRANSFORM_YIQK, p, 4, 3, 2, 1, 2), LT_STS_Success);
    // Indices 0, 1, 3 and 4 lie inside the window and change from 10 to 18, as in the first known
    // triple. Indices 2 and 5 are the third entry of each row and must stay at 10.
    int const expectedA[6] = {18, 18, 10, 18, 18, 10};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(a[i], expectedA[i]) << i;
        EXPECT_EQ(k[i], 99);
    }
    // The transform moves through the rows with pointers of its own, so the caller can use the
    // same array again.
    EXPECT_EQ(p[0], a) << "the caller's pointers are not moved";
    // Values that name no conversion, including the arbitrary 77, must leave the samples as they
    // were.
    for (MG3ColorTransform t : {MG3_COLORTRANSFORM_IDENTITY, MG3_COLORTRANSFORM_NONE, MG3_COLORTRANSFORM_INVALID,
                                static_cast<MG3ColorTransform>(77)}) {
        int x[3] = {1, 2, 3};
        int* q[3] = {&x[0], &x[1], &x[2]};
        MG3ColorTransformSupport::doTransform(t, q, 3, 1, 1);
        EXPECT_EQ(x[0], 1);
        EXPECT_EQ(x[2], 3);
    }
}

TEST(MG3ColorTransform, TransformsOfColourSpaces)
{
    struct Case {
        unsigned int from;
        unsigned int to;
        MG3ColorTransform expected;
    };
    // Direction matters: 10 to 8 gives YIQ, while 8 to 10 is invalid. The pair 255 and 255 gives
    // NONE although both are equal, so that rule has to come before the one that gives 10 to 10
    // the identity.
    Case const defaults[] = {
        {10, 10, MG3_COLORTRANSFORM_IDENTITY}, {0, 8, MG3_COLORTRANSFORM_NONE},   {8, 17, MG3_COLORTRANSFORM_NONE},
        {255, 255, MG3_COLORTRANSFORM_NONE},   {8, 10, MG3_COLORTRANSFORM_INVALID}, {10, 8, MG3_COLORTRANSFORM_YIQ},
        {11, 9, MG3_COLORTRANSFORM_YIQK},      {10, 9, MG3_COLORTRANSFORM_INVALID},
    };
    for (Case const& c : defaults)
        EXPECT_EQ(MG3ColorTransformSupport::getDefaultTransform(space(c.from), space(c.to)), c.expected)
            << c.from << " -> " << c.to;

    struct Combination {
        unsigned int first;
        unsigned int second;
        unsigned int t;
        bool valid;
    };
    // The order of the spaces counts here as well. Transform 10 is valid for 10 with 8 and its
    // inverse 4 for 8 with 10, but 10 is refused for 8 with 10. The identity is accepted for 10
    // with 1 and refused for 1 with 10.
    Combination const combinations[] = {
        {10, 10, 1, true}, {1, 1, 1, true},    {1, 10, 1, false}, {10, 1, 1, true},  {10, 8, 10, true},
        {8, 10, 10, false}, {11, 9, 13, true}, {8, 10, 4, true},  {9, 11, 7, true},  {11, 9, 7, false},
        {10, 8, 254, false}, {10, 8, 0, false},
    };
    for (Combination const& c : combinations)
        EXPECT_EQ(MG3ColorTransformSupport::validateCombination(space(c.first), space(c.second),
                                                                static_cast<MG3ColorTransform>(c.t)),
                  c.valid)
            << c.first << ", " << c.second << ", " << c.t;

    // Transform 1 is its own inverse, while 4 pairs with 10 and 7 with 13, each tried in both
    // directions. The inputs 0, 5 and 254 have no inverse and give 254.
    unsigned int const inverses[][2] = {{1, 1}, {4, 10}, {10, 4}, {7, 13}, {13, 7}, {0, 254}, {254, 254}, {5, 254}};
    for (auto const& i : inverses)
        EXPECT_EQ(MG3ColorTransformSupport::getInverse(static_cast<MG3ColorTransform>(i[0])), i[1]);
    // Exact comparison is fine, since 2.0 and 0.25 are both powers of two and have no rounding
    // error.
    EXPECT_EQ(MG3ColorTransformSupport::getDefaultKWeight(MG3_COLORTRANSFORM_YIQK), 2.0);
    EXPECT_EQ(MG3ColorTransformSupport::getDefaultKWeight(MG3_COLORTRANSFORM_YIQ), 0.25);

    // The unique_ptr takes ownership of what create returns. The identity has nothing to compute,
    // so it is disabled and has no band values.
    std::unique_ptr<MG3ColorTransformStuff> identity(MG3ColorTransformStuff::create(MG3_COLORTRANSFORM_IDENTITY, 3));
    ASSERT_NE(identity, nullptr);
    EXPECT_FALSE(identity->m_enabled);
    EXPECT_EQ(identity->m_bandValues, nullptr);
    // An inverse transform counts as real work too, so it must be enabled, keep the band count it
    // was given and have band values.
    std::unique_ptr<MG3ColorTransformStuff> yiq(MG3ColorTransformStuff::create(MG3_COLORTRANSFORM_YIQ_INVERSE, 3));
    ASSERT_NE(yiq, nullptr);
    EXPECT_TRUE(yiq->m_enabled);
    EXPECT_EQ(yiq->m_numBands, 3);
    EXPECT_NE(yiq->m_bandValues, nullptr);
}

} // namespace

} // namespace MG3ColorTransform_test
