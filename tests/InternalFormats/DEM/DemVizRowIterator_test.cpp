// The DEM's coloured and shaded view against a numpy model of it, and its documented cases.
#include "InternalFormats/DEM/DEMDataSet.h"
#include "InternalFormats/DEM/DEMHeader.h"
#include "InternalFormats/DEM/DEMProfile.h"
#include "InternalFormats/DEM/DemVizRowIterator.h"
#include "tests/InternalFormats/DEM/DEMTestSupport.h"
#include "tests/InternalFormats/DEM/DemReaderSupport.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Entry = std::array<std::uint8_t, 4>;
using EntryRows = VellTest::SampleRows<Entry>;

class DemVizTest : public VellTest::SessionTest {};

// The settings make_reader_fixtures.py swept, in its nesting order.
struct PaletteCase {
    // Entry 0 is the background that void elevations take; the entries after it are the colours
    // from the lowest values to the highest.
    std::vector<Entry> palette;
    float exaggeration;
    double light;
};

// The order of these cases, and of the loops in the test that uses them, is the order of the
// blocks in viz_expected.bin, so a case added, moved or changed here needs that file made anew.
PaletteCase const kPalettes[] = {
    {{{0, 0, 0, 0}, {50, 50, 50, 255}, {255, 255, 255, 255}}, 1.0f, 0.0},
    {{{0, 0, 0, 0}, {0, 0, 255, 255}, {0, 255, 255, 200}, {0, 255, 0, 255}, {255, 255, 0, 255}, {255, 0, 0, 128}},
     2.5f,
     0.4},
};

// Cuts rows x columns entries of 4 bytes out of `bytes`, starting at `at`. The offset is a copy,
// so the caller has to advance its own. Reading with at() makes a file that is too short throw
// instead of being read past its end.
EntryRows entryRows(std::vector<std::uint8_t> const& bytes, std::size_t at, int rows, int columns)
{
    EntryRows out(static_cast<std::size_t>(rows), std::vector<Entry>(static_cast<std::size_t>(columns)));
    for (auto& row : out)
        for (auto& entry : row)
            for (auto& byte : entry)
                byte = bytes.at(at++);
    return out;
}

TEST_F(DemVizTest, EveryInterpretationAndColorationEqualsTheModel)
{
    std::string const expectedBytes = DemTest::readBytes(VellTest::dataFile("dem/viz_expected.bin"));
    std::vector<std::uint8_t> const expected(expectedBytes.begin(), expectedBytes.end());
    DEMDataSet dataSet(VellTest::dataFile("dem/viz.dem").c_str(), false);
    ASSERT_TRUE(dataSet.isValid());
    int rows = 0, columns = 0;
    ASSERT_TRUE(dataSet.rasterSize(rows, columns));
    ASSERT_EQ(columns, 6);
    ASSERT_EQ(rows, 9);
    // Offset of the current setting's block. The sweep has 2 x 3 x 3 x 2 = 36 settings of 6 x 9 x
    // 4 = 216 bytes, 7776 bytes in all.
    std::size_t at = 0;
    for (auto const& palette : kPalettes)
        for (int interp = 0; interp < 3; ++interp)
            for (int coloration = 0; coloration < 3; ++coloration)
                for (bool shading : {false, true}) {
                    // A new view for each setting, so no step or flag is carried over from the one
                    // before.
                    DemVizRowIterator view(&dataSet, columns, rows);
                    view.setPalette(static_cast<int>(palette.palette.size()), palette.palette[0].data());
                    view.setColoration(coloration);
                    view.setDataInterp(interp);
                    view.setExaggeration(palette.exaggeration);
                    view.setIncomingLight(palette.light);
                    view.setShading(shading);
                    // Columns and rows change places here: a row of the view is one profile, which
                    // is a column of the raster, so the block holds 6 rows of 9 entries.
                    EXPECT_EQ(VellTest::iteratorRows<Entry>(view), entryRows(expected, at, columns, rows))
                        << "palette of " << palette.palette.size() << ", interpretation " << interp << ", coloration "
                        << coloration << ", shading " << shading;
                    at += static_cast<std::size_t>(columns) * rows * 4;
                }
    // A longer file would mean that the model swept more settings than this test does.
    EXPECT_EQ(at, expected.size());
}

// A raster built in memory, one profile per column of `heights`, each starting at the bottom.
class Grid : public DEMDataSet {
public:
    // Profile p stands at x = resolution * p and takes heights[p], so the order of the vector is
    // west to east.
    Grid(std::vector<std::vector<float>> const& heights, double resolution)
    {
        mHeader.reset(new Header(static_cast<int>(heights.size()), resolution));
        for (std::size_t p = 0; p < heights.size(); ++p)
            mProfiles.emplace_back(new Column(this, resolution * static_cast<double>(p), heights[p]));
        mValid = true;
    }

private:
    class Header : public DEMHeader {
    public:
        Header(int profiles, double resolution)
        {
            mValid = true;
            mRows = 1;
            mColumns = profiles;
            mXResolution = mYResolution = resolution;
            mZResolution = 1.0f;
            // The range is fixed whatever the heights are, so the tests can work out palette steps
            // by hand: two bands over 0 to 1000 are 500 each.
            mMinElevation = 0.0f;
            mMaxElevation = 1000.0f;
        }
    };
    class Column : public DEMProfile {
    public:
        Column(DEMDataSet const* dataSet, double x, std::vector<float> const& heights) : DEMProfile(dataSet)
        {
            mValid = true;
            mM = static_cast<int>(heights.size());
            mN = 1;
            mFirstX = x;
            mFirstY = 0.0;
            mElevations.reset(new float[heights.size()]);
            std::copy(heights.begin(), heights.end(), mElevations.get());
        }
    };
};

TEST_F(DemVizTest, ShadesFlatGroundAndMeasuresAPlaneAt45Degrees)
{
    double const resolution = 30.0;
    Grid flat({{100, 100, 100}, {100, 100, 100}, {100, 100, 100}}, resolution);
    DemVizRowIterator flatView(&flat, 3, 3);
    // With shading off the factor is 1.0, which leaves a colour as it is.
    EXPECT_EQ(flatView.getShading(1, 1), 1.0) << "shading off";
    flatView.setShading(true);
    // On level ground the result depends on the light alone. Here z is about -0.8090 and the root
    // about 1.2863, so the shading is (1 + 0.6290) / 2 = 0.8145, the literal checked after the
    // formula.
    double const z = std::sin(-0.3 * 3.141592653589793);
    EXPECT_NEAR(flatView.getShading(1, 1), (1.0 - z / std::sqrt(1.0 + z * z)) / 2.0, 1e-12);
    EXPECT_NEAR(flatView.getShading(1, 1), 0.8145, 5e-5);
    EXPECT_EQ(flatView.getShading(1, 7), 0.0) << "outside the profile";

    // Rising one resolution per position along the profiles (northwards).
    std::vector<float> const rising = {0.0f, 30.0f, 60.0f, 90.0f};
    // Three equal profiles have no slope from west to east, and 30 up for 30 along gives atan(1) =
    // 45 degrees. A rise towards the north is expected as an aspect of 270.
    Grid plane({rising, rising, rising}, resolution);
    DemVizRowIterator view(&plane, 3, 4);
    struct Case {
        // 0 gives the elevation, 1 the slope and 2 the aspect, both in degrees.
        int interp;
        int profile;
        int position;
        float value;
    } const cases[] = {
        {0, 1, 2, 60.0f},
        {1, 1, 1, 45.0f},
        {1, 1, 2, 45.0f},
        {2, 1, 1, 270.0f},
        {2, 1, 2, 270.0f},
        {1, 1, 4, -1.0f},   // outside the data: the default
        {1, 3, 1, -1.0f},
    };
    for (auto const& c : cases) {
        view.setDataInterp(c.interp);
        EXPECT_NEAR(view.getValue(c.profile, c.position, -1.0f), c.value, 1e-4)
            << c.interp << " " << c.profile << " " << c.position;
    }
    // The loop left the interpretation at slope, yet the raw value is still the elevation. Profile
    // -1 and position 4, one past the last, give the default.
    EXPECT_EQ(view.getRawValue(2, 3, -1.0f), 90.0f);
    EXPECT_EQ(view.getRawValue(-1, 0, -1.0f), -1.0f);
    EXPECT_EQ(view.getRawValue(0, 4, -1.0f), -1.0f);
    // The sign is dropped: only the size of the exaggeration is kept.
    view.setExaggeration(-3.0f);
    EXPECT_EQ(view.exaggeration(), 3.0f);
}

TEST_F(DemVizTest, ThePaletteAndTheStepFollowTheSettings)
{
    // Elevations 0 to 1000 in steps of 100 up one profile; the header spans 0 to 1000.
    std::vector<float> heights;
    for (int k = 0; k <= 10; ++k)
        heights.push_back(100.0f * static_cast<float>(k));
    // Position 11 is void and has to show the background under each coloration.
    heights.push_back(DEMProfile::voidElevValue());
    Grid grid({heights}, 30.0);
    Entry const background{0, 0, 0, 0};
    Entry const dark{50, 50, 50, 255};
    Entry const light{255, 255, 255, 255};

    DemVizRowIterator view(&grid, 1, 12);
    // Until a setter computes a step, every elevation takes entry 1.
    auto row = VellTest::iteratorRows<Entry>(view).at(0);
    EXPECT_EQ(row[0], dark);
    EXPECT_EQ(row[10], dark);
    EXPECT_EQ(row[11], background);

    // Setting the coloration computes the step. Blending runs from entry 1 at elevation 0 to entry
    // 2 at 1000, so both ends give the palette's colours unmixed.
    view.setColoration(DemVizRowIterator::kBlended);
    row = VellTest::iteratorRows<Entry>(view).at(0);
    EXPECT_EQ(row[0], dark);
    EXPECT_EQ(row[5], (Entry{152, 152, 152, 255}));   // half way: 50 + round(205 / 2)
    EXPECT_EQ(row[10], light);
    EXPECT_EQ(row[11], background);

    // Two bands of 500: 400 is in the first, 500 opens the second, and 1000 stays in the last one
    // although 1000 / 500 = 2 would point past it.
    view.setColoration(DemVizRowIterator::kBanded);
    row = VellTest::iteratorRows<Entry>(view).at(0);
    EXPECT_EQ(row[4], dark);
    EXPECT_EQ(row[5], light);
    EXPECT_EQ(row[10], light);

    unsigned char const two[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Two entries are too few, so the palette of three stays in force.
    view.setPalette(2, two);
    EXPECT_EQ(view.getNumPaletteEntries(), 3);
    unsigned char const five[20] = {9, 9, 9, 9, 10, 0, 0, 255, 20, 0, 0, 255, 30, 0, 0, 255, 40, 0, 0, 255};
    // The coloration is not set again, so the palette setter itself has to compute the new step
    // that the rows below rely on.
    view.setPalette(5, five);
    ASSERT_EQ(view.getNumPaletteEntries(), 5);
    unsigned char copy[20] = {};
    view.getPalette(copy);
    EXPECT_EQ(std::vector<unsigned char>(copy, copy + 20), std::vector<unsigned char>(five, five + 20));
    // A null destination has to be tolerated.
    view.getPalette(nullptr);
    // Four bands of 250 metres.
    row = VellTest::iteratorRows<Entry>(view).at(0);
    // 200 / 250 gives band 0 and entry 1, 300 / 250 gives band 1 and entry 2. 1000 / 250 would be
    // band 4, which is held to the last entry.
    EXPECT_EQ(row[2], (Entry{10, 0, 0, 255}));
    EXPECT_EQ(row[3], (Entry{20, 0, 0, 255}));
    EXPECT_EQ(row[10], (Entry{40, 0, 0, 255}));
    EXPECT_EQ(row[11], (Entry{9, 9, 9, 9}));

    // An interpretation out of range falls back to elevation, unlike the coloration below, which
    // keeps the number it was given.
    view.setDataInterp(7);
    EXPECT_EQ(view.dataInterp(), DemVizRowIterator::kElevation);
    // An unknown coloration bands, with the blended coloration's step: three bands of 333 metres.
    view.setColoration(9);
    EXPECT_EQ(view.coloration(), 9);
    row = VellTest::iteratorRows<Entry>(view).at(0);
    // 300 is under the first limit of 333 and 400 is over it; 1000 lies three steps up and takes
    // the fourth colour.
    EXPECT_EQ(row[3], (Entry{10, 0, 0, 255}));
    EXPECT_EQ(row[4], (Entry{20, 0, 0, 255}));
    EXPECT_EQ(row[10], (Entry{40, 0, 0, 255}));
}

TEST_F(DemVizTest, RowsStayWithinTheBufferAndTheRaster)
{
    Grid grid({{1, 2, 3}, {4, 5, 6}}, 30.0);
    DemVizRowIterator view(&grid, 2, 3);
    DemVizRowIterator empty(&grid, 2, 0);
    // Declared with four profiles over a raster of two, so row 3 has no profile behind it but
    // still has to fill its bytes.
    DemVizRowIterator missing(&grid, 4, 3);
    struct Case {
        char const* name;
        DemVizRowIterator& rows;
        int row;
        int bytes;
        // Three entries are 12 bytes, padded to 16; one entry is 4 bytes, padded to 8. A buffer of
        // 7 bytes cuts the row off at 7.
        int written;
    } const cases[] = {
        // A row is its entries and zeros up to its 8-byte multiple: 3 entries, or 1 when empty.
        {"a longer buffer", view, 0, 40, 16},
        {"a shorter buffer", view, 1, 7, 7},
        {"an empty iterator", empty, 0, 40, 8},
        {"a profile that is not there", missing, 3, 40, 16},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(VellTest::bytesWritten(c.rows, c.row, c.bytes), c.written) << c.name;
    }
    // Asked for 2 profiles of 0 positions, the iterator becomes a single row of one 4-byte entry.
    EXPECT_EQ(empty.numRows(), 1);
    EXPECT_EQ(empty.rowBytes(), 4);
}

} // namespace
