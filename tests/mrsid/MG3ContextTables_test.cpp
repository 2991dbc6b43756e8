// The bit-plane decoder's context tables against the coding rules, derived for all 256 masks.

#include "mrsid/MG3ContextTables.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace MG3ContextTables_test {

using namespace DororoDire;

namespace {

// Significance context from the counts of significant horizontal, vertical and diagonal
// neighbours, for a band that is low-pass across x (LL, LH).
int lowAcrossXContext(int h, int v, int d)
{
    static int const byVerticalAndDiagonal[3][5] = {
        {0, 1, 2, 2, 2}, // h = 0, v = 0, by d
        {3, 3, 3, 3, 3}, // h = 0, v = 1
        {4, 4, 4, 4, 4}, // h = 0, v = 2
    };
    if (h == 2)
        return 8;
    if (h == 1)
        return v > 0 ? 7 : d > 0 ? 6 : 5;
    return byVerticalAndDiagonal[v][d];
}

int diagonalContext(int hv, int d)
{
    static int const byDiagonal[4][3] = {{0, 1, 2}, {3, 4, 5}, {6, 7, 7}, {8, 8, 8}};
    return byDiagonal[std::min(d, 3)][std::min(hv, 2)];
}

struct Neighbours {
    int h;
    int v;
    int d;
};

Neighbours countSignificant(int mask)
{
    auto bit = [mask](int i) { return (mask >> i) & 1; };
    return {bit(4) + bit(5), bit(6) + bit(7), bit(0) + bit(1) + bit(2) + bit(3)};
}

TEST(MG3ContextTables, SignificanceTablesFollowTheRules)
{
    for (int m = 0; m < 256; ++m) {
        Neighbours const n = countSignificant(m);
        EXPECT_EQ(MG3ContextTables::ll_sig_cntxt[m], lowAcrossXContext(n.h, n.v, n.d)) << "mask " << m;
        EXPECT_EQ(MG3ContextTables::hl_sig_cntxt[m], lowAcrossXContext(n.v, n.h, n.d)) << "mask " << m;
        EXPECT_EQ(MG3ContextTables::hh_sig_cntxt[m], diagonalContext(n.h + n.v, n.d)) << "mask " << m;
        EXPECT_EQ(MG3ContextTables::mag_refine_cntxt[m], m == 0 ? 14 : 15) << "mask " << m;
    }
}

TEST(MG3ContextTables, SignTablesFollowTheRules)
{
    // Rows by horizontal contribution 1, 0, -1; columns by vertical 1, 0, -1: label and xor bit.
    static int const label[3][3] = {{13, 12, 11}, {10, 9, 10}, {11, 12, 13}};
    static int const predictedNegative[3][3] = {{0, 0, 0}, {0, 0, 1}, {1, 1, 1}};
    for (int m = 0; m < 256; ++m) {
        auto contribution = [m](int sigBit, int posBit) {
            if (((m >> sigBit) & 1) == 0)
                return 0;
            return ((m >> posBit) & 1) != 0 ? 1 : -1;
        };
        int const h = std::clamp(contribution(0, 4) + contribution(1, 5), -1, 1);
        int const v = std::clamp(contribution(2, 6) + contribution(3, 7), -1, 1);
        EXPECT_EQ(MG3ContextTables::sign_cntxt[m], label[1 - h][1 - v]) << "mask " << m;
        EXPECT_EQ(MG3ContextTables::est_sign[m], predictedNegative[1 - h][1 - v]) << "mask " << m;
    }
}

} // namespace

} // namespace MG3ContextTables_test
