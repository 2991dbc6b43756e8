// The test encoder's forward colour transforms: worked triples, exact round trips through the
// library's inverse over random and extreme values, and the transform over whole subband sets.

#include "MG3ColorModel.h"
#include "SplitMix64.h"

#include "mrsid/MG3ColorTransformSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

namespace MG3ColorModel_test {

using namespace MrSidTest;
using DororoDire::MG3ColorTransformSupport;

// Checks the test encoder's colour model against fixed values and against the library, so that
// images coded with it can be relied on to exercise the decoder. The first test pins forwardYIQ to
// known triples. The second runs model and library side by side, then inverts in both orders. The
// last applies the transform to whole sets of subbands and compares each position with the
// single-triple function, then tries arguments that must be refused.
TEST(MG3ColorModel, WorkedTriples)
{
    struct Case {
        std::int32_t in[3], out[3];
    };
    // A grey triple such as 255, 255, 255 keeps its value in the first output and has zero in the
    // other two.
    Case const cases[] = {
        {{10, 20, 30}, {18, -18, 2}},
        {{0, 0, 0}, {0, 0, 0}},
        {{255, 255, 255}, {255, 0, 0}},
    };
    for (Case const& c : cases) {
        // forwardYIQ overwrites its arguments, so it works on a copy and the table stays const.
        std::int32_t x[3] = {c.in[0], c.in[1], c.in[2]};
        forwardYIQ(x[0], x[1], x[2]);
        EXPECT_EQ(x[0], c.out[0]);
        EXPECT_EQ(x[1], c.out[1]);
        EXPECT_EQ(x[2], c.out[2]);
    }
}

TEST(MG3ColorModel, LibraryInverseUndoesEveryTriple)
{
    // Around the decoder's 32-bit split thresholds, the 32-bit ends, and random values of
    // small, coefficient-like and full range; YIQK leaves its fourth band alone.
    std::vector<std::int32_t> values = {0,     1,      -1,    19911, -19911, 19912,   -19912,  18876,
                                        18877, -18877, 255,   65535, -65536, INT_MAX, INT_MIN, INT_MAX - 1,
                                        INT_MIN + 1, 1 << 30, -(1 << 30), 16384, -16384, 8191, -8193};
    VellTest::SplitMix64 rng(146);
    for (int i = 0; i < 6000; ++i) {
        std::int32_t const v = std::int32_t(std::uint32_t(rng.next() >> 32));
        // A third of the values span the full 32 bits, a third lie within 299999 of zero and a
        // third within 299. The remainder keeps the sign of v, so negatives occur in each group.
        values.push_back(i % 3 == 0 ? v : i % 3 == 1 ? v % 300000 : v % 300);
    }
    std::size_t const n = values.size();
    std::vector<int> band[4];
    // Each band steps through the list at its own stride and offset, so that the triples mix
    // unlike values: position 0 takes entries 0, 7, 14 and 21, which are 0, 18876, INT_MIN and
    // 8191. The 6023 entries share no factor with the strides 2, 3 and 4, so each band still
    // visits the whole list.
    for (int b = 0; b < 4; ++b)
        for (std::size_t i = 0; i < n; ++i)
            band[b].push_back(values[(i * (b + 1) + std::size_t(b) * 7) % n]);
    for (bool four : {false, true}) {
        std::vector<int> mine[4] = {band[0], band[1], band[2], band[3]};
        std::vector<int> library[4] = {band[0], band[1], band[2], band[3]};
        for (std::size_t i = 0; i < n; ++i)
            forwardYIQ(mine[0][i], mine[1][i], mine[2][i]);
        int* lib[4] = {library[0].data(), library[1].data(), library[2].data(), library[3].data()};
        // Three bands are passed for YIQ and four for YIQK, with a step of 1 between positions.
        MG3ColorTransformSupport::doTransform(four ? DororoDire::MG3_COLORTRANSFORM_YIQK : DororoDire::MG3_COLORTRANSFORM_YIQ,
                                              lib, four ? 4 : 3, 1, int(n));
        // Two readings of the same steps agree before the inverse is asked to undo them.
        for (int b = 0; b < 4; ++b)
            ASSERT_EQ(mine[b], library[b]) << "band " << b;
        // The inverse is given the model's output, which the check above has just shown to be
        // equal to the library's.
        int* p[4] = {mine[0].data(), mine[1].data(), mine[2].data(), mine[3].data()};
        MG3ColorTransformSupport::doTransform(four ? DororoDire::MG3_COLORTRANSFORM_YIQK_INVERSE
                                                   : DororoDire::MG3_COLORTRANSFORM_YIQ_INVERSE,
                                              p, four ? 4 : 3, 1, int(n));
        // The fourth band is compared in both rounds, which also shows that neither direction
        // altered it.
        for (int b = 0; b < 4; ++b)
            for (std::size_t i = 0; i < n; ++i)
                ASSERT_EQ(mine[b][i], band[b][i]) << "band " << b << " value " << band[b][i];
    }

    // The model's own inverse (used to predict truncated decodes) agrees with the library's on
    // any triple, coded or not, and undoes the forward steps.
    for (std::size_t i = 0; i < n; ++i) {
        // A single position is enough here: each pointer addresses one int, and the call passes a
        // step and a count of 1.
        int lib[3] = {band[0][i], band[1][i], band[2][i]};
        int* p[3] = {&lib[0], &lib[1], &lib[2]};
        MG3ColorTransformSupport::YIQ_Inverse(p, 3, 1, 1);
        std::int32_t x[3] = {band[0][i], band[1][i], band[2][i]};
        inverseYIQ(x[0], x[1], x[2]);
        ASSERT_EQ(x[0], lib[0]) << i;
        ASSERT_EQ(x[1], lib[1]) << i;
        ASSERT_EQ(x[2], lib[2]) << i;
        // This is the opposite order to the block above. Starting from arbitrary triples and
        // inverting first shows that distinct coded triples cannot collapse into one.
        forwardYIQ(x[0], x[1], x[2]);
        ASSERT_EQ(x[0], band[0][i]) << i;
        ASSERT_EQ(x[1], band[1][i]) << i;
        ASSERT_EQ(x[2], band[2][i]) << i;
    }
}

TEST(MG3ColorModel, TransformsEverySubbandOfTheBands)
{
    // Sizes that do not halve evenly: 11 columns become 6 and then 3, and 6 rows become 3 and then
    // 2, so the subbands of one level differ in size.
    unsigned const w = 11, h = 6, levels = 2;
    std::vector<std::vector<Band>> comps(4);
    VellTest::SplitMix64 rng(7);
    for (auto& c : comps) {
        std::vector<std::int32_t> image(w * h);
        for (auto& v : image)
            v = std::int32_t(rng.next() % 256);
        c = forwardTransform(image.data(), w, h, levels);
    }
    for (unsigned t : {unsigned(kColorIdentity), unsigned(kColorYIQ), unsigned(kColorYIQK)}) {
        std::vector<std::vector<Band>> coded = comps;
        forwardColorTransform(t, coded);
        std::vector<std::vector<Band>> back = coded;
        inverseColorTransform(t, back);
        ASSERT_EQ(back, comps) << t;
        // The round trip alone would also pass if both directions shared a mistake, so each coded
        // position is checked against forwardYIQ too. For the identity the coded values must equal
        // the input.
        for (std::size_t u = 0; u < comps[0].size(); ++u)
            for (std::size_t i = 0; i < comps[0][u].values.size(); ++i) {
                std::int32_t x[3] = {comps[0][u].values[i], comps[1][u].values[i], comps[2][u].values[i]};
                if (t != kColorIdentity)
                    forwardYIQ(x[0], x[1], x[2]);
                for (int b = 0; b < 3; ++b)
                    ASSERT_EQ(coded[std::size_t(b)][u].values[i], x[b]) << t << " subband " << u;
                // Four bands are supplied for each transform, and the fourth must come through
                // unchanged even under YIQ, which works on three.
                ASSERT_EQ(coded[3][u].values[i], comps[3][u].values[i]);
            }
    }

    // YIQK needs a fourth band, so three must be refused. The next call passes 4, which the
    // library pairs with 10 as its inverse and which is no forward transform.
    std::vector<std::vector<Band>> three(comps.begin(), comps.begin() + 3);
    EXPECT_THROW(forwardColorTransform(kColorYIQK, three), std::invalid_argument);
    EXPECT_THROW(forwardColorTransform(4, three), std::invalid_argument);
    // Shortening one subband of the third band leaves the bands with unequal sizes. This comes
    // after the two checks above so that they fail for their own reasons.
    three[2][3].values.pop_back();
    EXPECT_THROW(forwardColorTransform(kColorYIQ, three), std::invalid_argument);
    std::vector<std::vector<Band>> two(comps.begin(), comps.begin() + 2);
    EXPECT_THROW(forwardColorTransform(kColorYIQ, two), std::invalid_argument);
}

} // namespace MG3ColorModel_test
