// NearestNeighborColormap and InverseColormap: ties, duplicates, one and no colours, and the
// inverse map against a brute-force search over random palettes.
#include "VellFilters/InverseColormap.h"
#include "VellFilters/NearestNeighborColormap.h"

#include "TestSupport.h"

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

using namespace Vell;
using namespace VellFilters;
using namespace VellTest;

namespace {

using Palette = std::vector<RgbColor>;

// The squared distance over red, green and blue. It orders colours just as the true distance
// would, so no root is taken, and its largest value, 3 * 255 * 255 = 195075 between byte colours,
// fits easily.
std::int32_t distance(RgbColor a, int r, int g, int b)
{
    return (a.red() - r) * (a.red() - r) + (a.green() - g) * (a.green() - g) + (a.blue() - b) * (a.blue() - b);
}

// The lowest index of least distance to (r, g, b).
int bruteNearest(Palette const& palette, int r, int g, int b)
{
    // Entry 0 is the starting candidate, so the palette must hold at least one colour.
    int best = 0;
    std::int32_t bestDistance = distance(palette[0], r, g, b);
    for (int i = 1; i < static_cast<int>(palette.size()); ++i) {
        std::int32_t const d = distance(palette[i], r, g, b);
        // The comparison is strict, so a later entry at the same distance does not replace an
        // earlier one. With <= the highest index of equals would win.
        if (d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

// Both providers over the same palette, for the rules they share.
struct Providers {
    explicit Providers(Palette palette)
        : colours(std::move(palette)), exhaustive(colours.data(), static_cast<int>(colours.size())),
          table(colours.data(), static_cast<int>(colours.size()))
    {
    }
    // This member must stay ahead of the two providers. Members are initialised in the order of
    // their declaration, and both providers are built from its data and size.
    Palette colours;
    NearestNeighborColormap exhaustive;
    InverseColormap table;
};

TEST(NearestColors, NearestEntry)
{
    struct Case {
        char const* what;
        Palette palette;
        RgbColor colour;
        // The two expected indices are separate because the providers differ by design: one
        // measures from the colour itself, the other answers for the whole cell that holds it.
        int exhaustive;
        int table;
    };
    // In "tie" each entry is 5016 from the colour (50, 50, 4). The cell's centre is (52, 52, 4),
    // where entries 0 and 2 are at 5024 and entry 1 at 5424, so both providers answer 0. In "tie
    // at the centre" entry 1 matches exactly, but both entries are 16 from (4, 4, 4), so the table
    // answers 0. In "cell centre" the distances from (4, 4, 4) are 48 and 27.
    std::vector<Case> const cases = {
        // An exact match, the first of duplicates; the table answers for the cell's centre (4, 4, 4).
        {"duplicates", {RgbColor(9, 9, 9), RgbColor(0, 0, 0), RgbColor(0, 0, 0)}, RgbColor(0, 0, 0), 1, 1},
        // Equal distances go to the lower index.
        {"tie", {RgbColor(100, 0, 0), RgbColor(0, 0, 0), RgbColor(0, 100, 0)}, RgbColor(50, 50, 4), 0, 0},
        {"tie at the centre", {RgbColor(8, 4, 4), RgbColor(0, 4, 4)}, RgbColor(0, 4, 4), 1, 0},
        // (7, 7, 7) is nearer to the centre than (0, 0, 0) is: the cell answers 1 for black too.
        {"cell centre", {RgbColor(0, 0, 0), RgbColor(7, 7, 7)}, RgbColor(0, 0, 0), 0, 1},
        // Alpha plays no part.
        {"alpha", {RgbColor(0, 0, 0, 0), RgbColor(200, 200, 200, 255)}, RgbColor(190, 190, 190, 0), 1, 1},
        {"one colour", {RgbColor(50, 60, 70)}, RgbColor(255, 0, 255), 0, 0},
        {"no colours", {}, RgbColor(255, 0, 255), 0, 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Providers providers(c.palette);
        EXPECT_EQ(providers.exhaustive.nearestColor(c.colour), c.exhaustive);
        EXPECT_EQ(providers.table.nearestColor(c.colour), c.table);
        EXPECT_EQ(providers.table.getNumColors(), static_cast<int>(c.palette.size()));
    }
}

// indexClosestTo looks for the nearest other entry of the same palette. One expected index serves
// both providers, since the search starts from an entry's exact colour and no cell is involved.
TEST(NearestColors, IndexClosestTo)
{
    struct Case {
        char const* what;
        Palette palette;
        unsigned char index;
        int closest;
    };
    // In "tie to the lower" entries 0 and 2 are both 100 away from entry 1, so 0 wins. In "nearest
    // is later" entry 2 is 100 away and entry 0 is 40000 away. With one entry there is no other to
    // name, and the answer is 0, as it is for an empty palette.
    std::vector<Case> const cases = {
        {"duplicate of entry 0", {RgbColor(5, 5, 5), RgbColor(5, 5, 5), RgbColor(6, 6, 6)}, 0, 1},
        {"duplicate later", {RgbColor(0, 0, 0), RgbColor(90, 90, 90), RgbColor(5, 5, 5), RgbColor(90, 90, 90)}, 1, 3},
        {"tie to the lower", {RgbColor(10, 0, 0), RgbColor(0, 0, 0), RgbColor(0, 10, 0)}, 1, 0},
        {"nearest is later", {RgbColor(0, 0, 0), RgbColor(200, 0, 0), RgbColor(190, 0, 0)}, 1, 2},
        {"one entry", {RgbColor(1, 2, 3)}, 0, 0},
        {"no entries", {}, 0, 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Providers providers(c.palette);
        EXPECT_EQ(providers.exhaustive.indexClosestTo(c.index), c.closest);
        EXPECT_EQ(providers.table.indexClosestTo(c.index), c.closest);
    }

    // Never the entry itself, and the nearest of the others, over palettes with duplicates.
    std::mt19937 rng(42);
    // The fixed seed gives the same palettes on each run, so a failure can be repeated. Sizes run
    // from 2 to 41: a single entry would have to answer itself, which the loop below rules out.
    for (int round = 0; round < 20; ++round) {
        Palette palette(2 + rng() % 40);
        // About one entry in four repeats an earlier one. The test on i comes first because entry
        // 0 has nothing before it and rng() % 0 is undefined.
        for (std::size_t i = 0; i < palette.size(); ++i)
            palette[i] = i > 0 && rng() % 4 == 0 ? palette[rng() % i] : RgbColor::fromWord(rng() | 0xff000000u);
        Providers providers(palette);
        for (int i = 0; i < static_cast<int>(palette.size()); ++i) {
            int const closest = providers.table.indexClosestTo(static_cast<unsigned char>(i));
            // This has to be tested on its own: an entry is at distance 0 from itself, so a wrong
            // answer of i would pass the comparison of distances below.
            ASSERT_NE(closest, i);
            EXPECT_EQ(providers.exhaustive.indexClosestTo(static_cast<unsigned char>(i)), closest);
            for (int j = 0; j < static_cast<int>(palette.size()); ++j) {
                int const dj = distance(palette[j], palette[i].red(), palette[i].green(), palette[i].blue());
                int const dc = distance(palette[closest], palette[i].red(), palette[i].green(), palette[i].blue());
                if (j != i) {
                    // The chosen entry must be strictly nearer than entry j, or equally near with
                    // an index that is not higher. The equal index covers j being the chosen entry
                    // itself.
                    EXPECT_TRUE(dc < dj || (dc == dj && closest <= j)) << i << " " << j;
                }
            }
        }
    }
}

TEST(NearestColors, PalettesAreCopiesOfAtMost256)
{
    // Entries 0 to 255 are (i, 0, 0). From 256 on i / 256 is 1, so blue becomes 200 while red
    // wraps round to 0 and climbs again to 43.
    Palette palette(300);
    for (std::size_t i = 0; i < palette.size(); ++i)
        palette[i] = RgbColor(static_cast<std::uint8_t>(i), 0, static_cast<std::uint8_t>(i / 256 * 200));
    auto table = std::make_unique<InverseColormap>(palette.data(), 300);
    NearestNeighborColormap exhaustive(palette.data(), 300);
    EXPECT_EQ(table->getNumColors(), 256);
    // Entries 256 and on, (0..43, 0, 200), are not searched.
    EXPECT_EQ(exhaustive.nearestColor(RgbColor(10, 0, 200)), 10);
    // The cell of (10, 0, 200) has its centre at (12, 4, 204), so red 12 is the nearest of the
    // entries that are searched.
    EXPECT_EQ(table->nearestColor(RgbColor(10, 0, 200)), 12);

    // The caller's array may change or go: the providers answer from their copies.
    RgbColor const first = palette[0];
    // The vector keeps its size, so the white is written over the same storage. A provider still
    // reading the caller's array would find 300 equal colours and answer 0 below instead of 250.
    palette.assign(300, RgbColor(255, 255, 255));
    EXPECT_EQ(table->getColors()[0], first);
    EXPECT_EQ(exhaustive.nearestColor(RgbColor(250, 0, 0)), 250);

    // A null array counts as an empty palette whatever the count says. The answer 0 does not tell
    // this apart from a palette whose entry 0 is nearest, but getNumColors() does.
    InverseColormap none(nullptr, 4);
    EXPECT_EQ(none.getNumColors(), 0);
    EXPECT_EQ(none.nearestColor(RgbColor(1, 2, 3)), 0);
    // A negative count is treated like 0, even though the array itself is usable.
    NearestNeighborColormap negative(palette.data(), -2);
    EXPECT_EQ(negative.nearestColor(RgbColor(1, 2, 3)), 0);
}

TEST(NearestColors, InverseMapEqualsBruteForce)
{
    // The sweep is heavy: 50 palettes, 32768 cells each, and up to 256 distances for each cell.
    VELL_SKIP_SWEEP_UNDER_TSAN();
    // Every cell holds the entry nearest to its centre, the lowest index of equals, for palettes of
    // 1 to 256 colours with duplicates and near-duplicates among them.
    std::mt19937 rng(20240555);
    for (int round = 0; round < 50; ++round) {
        // The first two rounds pin the smallest and the largest palette, which random counts might
        // miss. The others draw from 1 to 256.
        int const count = round == 0 ? 1 : round == 1 ? 256 : 1 + static_cast<int>(rng() % 256);
        Palette palette(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            // One pick in eight repeats an earlier entry and one in eight nearly repeats it. Both
            // need an earlier entry, so entry 0 is random whatever the pick.
            unsigned const pick = rng() % 8;
            if (i > 0 && pick == 0) {
                palette[i] = palette[rng() % i];
            } else if (i > 0 && pick == 1) {
                RgbColor near = palette[rng() % i];
                // Flipping the lowest bit of green puts the new entry at distance 1 from its
                // source and cannot leave the byte's range.
                near.setGreen(static_cast<std::uint8_t>(near.green() ^ 1));
                palette[i] = near;
            } else {
                palette[i] = RgbColor::fromWord(rng() | 0xff000000u);
            }
        }
        InverseColormap table(palette.data(), count);
        int wrong = 0;
        // Each channel is cut into 32 steps of 8 levels, so cell k covers 8k to 8k + 7 and has its
        // centre at 8k + 4.
        for (int r = 0; r < 32; ++r)
            for (int g = 0; g < 32; ++g)
                for (int b = 0; b < 32; ++b) {
                    int const expected = bruteNearest(palette, 8 * r + 4, 8 * g + 4, 8 * b + 4);
                    // The probe lies at a corner of the cell, not at its centre, to show that the
                    // whole cell shares one answer. An odd b moves red to the far end and an odd r
                    // moves blue there, so cell (1, 0, 0) is probed at (8, 0, 7). The largest
                    // value, 8 * 31 + 7 = 255, still fits a byte.
                    RgbColor const corner(static_cast<std::uint8_t>(8 * r + 7 * (b & 1)),
                                          static_cast<std::uint8_t>(8 * g),
                                          static_cast<std::uint8_t>(8 * b + 7 * (r & 1)));
                    // The count goes up only on a mismatch, because && skips its right side
                    // otherwise. The first three mismatches are described, and the total is tested
                    // after the loops, so a broken map does not flood the log.
                    if (table.nearestColor(corner) != expected && ++wrong <= 3)
                        ADD_FAILURE() << "palette " << round << " of " << count << " colours, cell " << r << "," << g
                                      << "," << b;
                }
        EXPECT_EQ(wrong, 0) << "palette " << round;
    }
}

} // namespace
