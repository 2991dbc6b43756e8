// LUT8, LUT16 and LUT32: peers' outputs on real images, the table edge cases and refused inputs.
#include "VellFilters/LUT16.h"
#include "VellFilters/LUT32.h"
#include "VellFilters/LUT8.h"

#include "Vell/BitonalModel.h"
#include "Vell/ImagePixel.h"
#include "Vell/RgbGrayModel.h"
#include "Vell/RgbModel.h"
#include "Vell/RgbPaletteModel.h"

#include "ImageRows.h"
#include "TestSupport.h"

#include <numeric>

using namespace Vell;
using namespace VellFilters;
using namespace VellTest;

namespace {

using DMA = DataModelAttributes;

class LookupTables : public SessionTest {};

// Entry v holds v, so a row looked up through this table comes out unchanged. The 256 entries
// cover each value a byte can take.
std::vector<unsigned char> identity()
{
    std::vector<unsigned char> table(256);
    std::iota(table.begin(), table.end(), 0);
    return table;
}

// Entry v holds 255 - v, so 3 gives 252 and 255 gives 0. Applying the table twice restores the
// value.
std::vector<unsigned char> negative()
{
    std::vector<unsigned char> table(256);
    for (int i = 0; i < 256; ++i)
        table[static_cast<std::size_t>(i)] = static_cast<unsigned char>(255 - i);
    return table;
}

// The kind does two jobs: it is the fixture's extension and it picks the model. "gray" gives
// RgbGrayModel, and any other kind, "rgba" here, gives the 32-bit RgbModel. The result is a bare
// pointer to a new object, which the callers hand straight to a filter's constructor.
ImageRows* peerRows(PeerImage const& image, char const* kind)
{
    std::string const name = std::string(image.name) + "." + kind;
    if (std::string(kind) == "gray")
        return new ImageRows(RgbGrayModel(), image.size, filterFixture(name));
    return new ImageRows(RgbModel(), image.size, filterFixture(name));
}

// The bytes of a row without padding at its end, as the fixtures store them. Both factors are
// widened before the multiplication, so the product is formed in std::size_t and not in int.
std::size_t packed(PeerImage const& image, int bytesPerPixel)
{
    return static_cast<std::size_t>(image.size.width) * static_cast<std::size_t>(bytesPerPixel);
}

TEST_F(LookupTables, MatchImageMagickNegateAndVipsMaplut)
{
    Bytes const lut8 = filterFixture("lut8.bin");
    Bytes const lut32 = filterFixture("lut32.bin");
    // vips reads the four tables entry by entry.
    std::vector<unsigned char> tables[4];
    // The file interleaves the tables: entry i takes four bytes in a row, one for each channel, so
    // entry 2 of table 1 is byte 9. LUT32 wants each channel's table on its own, so the bytes are
    // sorted into four vectors of 256 entries. The fixture must hold at least 1024 bytes.
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 256; ++i)
            tables[k].push_back(lut32[static_cast<std::size_t>(4 * i + k)]);

    for (PeerImage const& image : peerImages()) {
        SCOPED_TRACE(image.name);
        std::string const name = image.name;
        // The table is a temporary that ends with this statement, while the rows are pulled later.
        // The comparison below therefore relies on the filter having taken the entries during
        // construction.
        LUT8 negate(peerRows(image, "gray"), negative().data(), 256);
        ASSERT_TRUE(negate.isValid());
        EXPECT_EQ(pullImage(negate, packed(image, 1)), filterFixture(name + "-negate.gray"));

        // lut8 is const, so its data() would give a pointer to const; the copy gives a plain
        // pointer.
        Bytes table = lut8;
        LUT8 mapped(peerRows(image, "gray"), table.data(), 256);
        EXPECT_EQ(pullImage(mapped, packed(image, 1)), filterFixture(name + "-maplut.gray"));

        // The tables go in channel order, red, green, blue, alpha, matching k = 0 to 3 above.
        // Swapping two of them would still give a valid filter, and only the comparison of pixels
        // would show it.
        LUT32 mapped32(peerRows(image, "rgba"), tables[0].data(), tables[1].data(), tables[2].data(), tables[3].data(),
                       256);
        ASSERT_TRUE(mapped32.isValid());
        EXPECT_EQ(pullImage(mapped32, packed(image, 4)), filterFixture(name + "-maplut.rgba"));
    }
}

TEST_F(LookupTables, EightBitTablesOverEachInput)
{
    // The values take in both ends of the range, their neighbours and the first three indices,
    // which the case with a count of 3 needs. The last byte, 7, breaks the rising order, so a
    // result that depends on position instead of value shows up.
    Bytes const row = {0, 1, 2, 100, 200, 254, 255, 7};
    RgbColor const colours[3] = {RgbColor(1, 2, 3), RgbColor(4, 5, 6), RgbColor(7, 8, 9)};
    std::vector<unsigned char> const table300 = [] {
        std::vector<unsigned char> t(300);
        // The cast keeps the low eight bits: entry 100 is 301 - 256 = 45, and entry 200 is 601 -
        // 512 = 89.
        for (std::size_t i = 0; i < t.size(); ++i)
            t[i] = static_cast<unsigned char>(i * 3 + 1);
        return t;
    }();
    struct Case {
        char const* what;
        std::shared_ptr<DataModel> model;
        std::vector<unsigned char> table;
        // The count handed to the filter, kept apart from the table's real size so that the two
        // can differ, as with 3 or -1 over 256 entries.
        int count;
        bool valid;
        Bytes expected;
    };
    // Gray, palette and plain 8-bit input expect the same bytes from the negative table, 100
    // giving 155 in each. The lookup thus works on the stored byte and not on the colour it stands
    // for.
    std::vector<Case> const cases = {
        {"identity over gray", std::make_shared<RgbGrayModel>(), identity(), 256, true, row},
        {"negative over gray", std::make_shared<RgbGrayModel>(), negative(), 256, true,
         {255, 254, 253, 155, 55, 1, 0, 248}},
        {"indices of a palette", std::make_shared<RgbPaletteModel>(3, colours), negative(), 256, true,
         {255, 254, 253, 155, 55, 1, 0, 248}},
        {"plain 8-bit data", std::make_shared<DataModel>(DMA::kDataTypeUnsigned, DMA::kBits8, 8), negative(), 256, true,
         {255, 254, 253, 155, 55, 1, 0, 248}},
        // A longer table is read only up to its 256th entry.
        {"count 300", std::make_shared<RgbGrayModel>(), table300, 300, true, {1, 4, 7, 45, 89, 251, 254, 22}},
        // Entries beyond the count keep their values.
        {"count 3", std::make_shared<RgbGrayModel>(), negative(), 3, true, {255, 254, 253, 100, 200, 254, 255, 7}},
        {"count -1", std::make_shared<RgbGrayModel>(), negative(), -1, true, row},
        {"32-bit RGB input", std::make_shared<RgbModel>(), negative(), 256, false, {}},
        {"1-bit input", std::make_shared<BitonalModel>(), negative(), 256, false, {}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // The eight bytes of the row make two pixels at 32 bits and eight pixels at 8 bits, so the
        // width has to follow the model.
        int const width = c.model->bitsPerPixel() == DMA::kBits32 ? 2 : 8;
        // The pointer is kept so that the number of pulled rows can be read through it after the
        // filter has been built on top.
        auto* source = new ImageRows(*c.model, Size(width, 1), row);
        std::vector<unsigned char> table = c.table;
        LUT8 filter(source, table.data(), c.count);
        // A failed ASSERT leaves the whole test function, so the cases after it do not run. That
        // also keeps the code below from pulling rows out of a filter whose state is not the
        // expected one.
        ASSERT_EQ(filter.isValid(), c.valid);
        if (!c.valid) {
            // Nothing is pulled from an invalid filter.
            DataBuffer out(filter.bytesPerRow());
            filter.getNextRow(out);
            // getNextRow was called just above, so 0 here means that the invalid filter returned
            // without touching its input.
            EXPECT_EQ(source->pulled(), 0);
            continue;
        }
        // The output keeps the input's model, palettes as they were.
        EXPECT_TRUE(*filter.dataModel() == *c.model);
        EXPECT_EQ(pullImage(filter, 8), c.expected);
        EXPECT_EQ(filter.rowsRemaining(), 0);
    }
}

TEST_F(LookupTables, RelabellingModelMustKeepThePixelSize)
{
    std::vector<unsigned char> table = negative();
    // This constructor takes a model for the output besides the table. It changes only the label
    // of the rows: plain 8-bit data in, palette indices out, one byte per pixel on both sides.
    LUT8 asPalette(new ImageRows(DataModel(DMA::kDataTypeUnsigned, DMA::kBits8, 8), Size(2, 1), Bytes{3, 4}),
                   RgbPaletteModel(16), table.data(), 256);
    ASSERT_TRUE(asPalette.isValid());
    EXPECT_EQ(asPalette.dataModel()->dataModelType(), DMA::kRgbPaletteModel);
    // The table is still applied under the new label: 3 gives 252 and 4 gives 251.
    EXPECT_EQ(pullImage(asPalette, 2), (Bytes{252, 251}));

    // A 1-bit label would describe rows eight times shorter than those delivered.
    LUT8 asBitonal(new ImageRows(RgbGrayModel(), Size(16, 1), Bytes(16, 9)), BitonalModel(), table.data(), 256);
    EXPECT_FALSE(asBitonal.isValid());
    // The table is complete, with one entry for each 16-bit value, so the refusal below can come
    // only from the pixel sizes: 16 bits in against 32 bits out.
    std::vector<unsigned short> wide(65536, 0);
    LUT16 as32(new ImageRows(DataModel(DMA::kDataTypeUnsigned, DMA::kBits16, 16), Size(4, 1), Bytes(8, 1)),
               RgbModel(), wide.data(), 65536);
    EXPECT_FALSE(as32.isValid());

    // A missing table is refused; with nothing to copy none is needed.
    LUT8 noTable(new ImageRows(RgbGrayModel(), Size(2, 1), Bytes{3, 4}), nullptr, 256);
    EXPECT_FALSE(noTable.isValid());
    // The same null table as above, but a count of 0 makes the filter valid, and its rows pass
    // unchanged.
    LUT8 nothingToCopy(new ImageRows(RgbGrayModel(), Size(2, 1), Bytes{3, 4}), nullptr, 0);
    ASSERT_TRUE(nothingToCopy.isValid());
    EXPECT_EQ(pullImage(nothingToCopy, 2), (Bytes{3, 4}));
}

TEST_F(LookupTables, SixteenBitTables)
{
    // Samples 0, 255, 256, 4660 and 65535, little-endian.
    Bytes const row = {0x00, 0x00, 0xff, 0x00, 0x00, 0x01, 0x34, 0x12, 0xff, 0xff};
    DataModel const model(DMA::kDataTypeUnsigned, DMA::kBits16, 16);

    // Entry v is the high byte of v, so 4660, or 0x1234, gives 0x12, while 255 gives 0 and 256
    // gives 1.
    std::vector<unsigned short> high(65536);
    for (std::size_t v = 0; v < high.size(); ++v)
        high[v] = static_cast<unsigned short>(v >> 8);
    LUT16 full(new ImageRows(model, Size(5, 1), row), high.data(), 65536);
    ASSERT_TRUE(full.isValid());
    // The results are 16-bit samples too, low byte first, so 0x12 comes out as the pair 0x12, 0.
    EXPECT_EQ(pullImage(full, 10), (Bytes{0, 0, 0, 0, 1, 0, 0x12, 0, 0xff, 0}));

    // A table of 256 entries: values from 256 on pass unchanged.
    std::vector<unsigned short> shortTable(256);
    for (std::size_t v = 0; v < shortTable.size(); ++v)
        shortTable[v] = static_cast<unsigned short>(1000 + v);
    LUT16 partial(new ImageRows(model, Size(5, 1), row), shortTable.data(), 256);
    ASSERT_TRUE(partial.isValid());
    // Sample 0 gives 1000, or 0x03e8, and 255 gives 1255, or 0x04e7, the last entry in use. Sample
    // 256 is the first one past the table and keeps its bytes 0x00, 0x01.
    EXPECT_EQ(pullImage(partial, 10), (Bytes{0xe8, 0x03, 0xe7, 0x04, 0x00, 0x01, 0x34, 0x12, 0xff, 0xff}));

    // Only the low byte is set, so the sample is 16 and maps to 1000 + 16 = 1016. This needs the
    // other byte to start at 0: a sample of 256 or more would lie past the table and stay as it
    // is.
    ImagePixel pixel(DMA::kPixel16);
    pixel.data()[0] = 0x10;
    partial.convertColor(pixel);
    EXPECT_EQ(pixel.data()[0] | pixel.data()[1] << 8, 1016);

    // The table has enough entries for 8-bit samples, yet the filter refuses them, because it
    // works on 16-bit pixels only.
    LUT16 overGray(new ImageRows(RgbGrayModel(), Size(2, 1), Bytes{1, 2}), shortTable.data(), 256);
    EXPECT_FALSE(overGray.isValid());
}

TEST_F(LookupTables, ThirtyTwoBitTablesAndPixels)
{
    Bytes const row = {10, 20, 30, 40, 250, 251, 252, 253};
    // Green keeps its values while red and blue are negated, and alpha is a constant. A table
    // applied to the wrong channel therefore changes the expected bytes.
    std::vector<unsigned char> red = negative(), green = identity(), blue = negative(), alpha(256, 77);
    LUT32 three(new ImageRows(RgbModel(), Size(2, 1), row), red.data(), green.data(), blue.data(), 256);
    ASSERT_TRUE(three.isValid());
    // With three tables the fourth byte passes through: 10, 20, 30, 40 becomes 245, 20, 225, 40.
    EXPECT_EQ(pullImage(three, 8), (Bytes{245, 20, 225, 40, 5, 251, 3, 253}));

    LUT32 four(new ImageRows(RgbModel(), Size(2, 1), row), red.data(), green.data(), blue.data(), alpha.data(), 256);
    EXPECT_EQ(pullImage(four, 8), (Bytes{245, 20, 225, 77, 5, 251, 3, 77}));

    // Bytes 1 and 2 are left as constructed. The expected 0 for green and 255 for blue hold only
    // if both start at 0.
    ImagePixel rgb(DMA::kPixelRgba);
    rgb.data()[0] = 1;
    rgb.data()[3] = 9;
    four.convertColor(rgb);
    EXPECT_EQ((Bytes{rgb.data()[0], rgb.data()[1], rgb.data()[2], rgb.data()[3]}), (Bytes{254, 0, 255, 77}));
    // A gray pixel is not what the tables are for, so it keeps its value 1, where the red table
    // would have given 254.
    ImagePixel gray(DMA::kPixelGray);
    gray.data()[0] = 1;
    four.convertColor(gray);
    EXPECT_EQ(gray.data()[0], 1);

    // Counts above 256 read 256 entries of each table; counts below 1 keep every value.
    std::vector<unsigned char> long1(300, 1), long2(300, 2), long3(300, 3), long4(300, 4);
    // Each table holds one constant, so an output byte tells which table it came from: 1, 2, 3, 4
    // for both pixels.
    LUT32 count300(new ImageRows(RgbModel(), Size(2, 1), row), long1.data(), long2.data(), long3.data(), long4.data(),
                   300);
    EXPECT_EQ(pullImage(count300, 8), (Bytes{1, 2, 3, 4, 1, 2, 3, 4}));
    LUT32 countNegative(new ImageRows(RgbModel(), Size(2, 1), row), long1.data(), long2.data(), long3.data(), -1);
    EXPECT_EQ(pullImage(countNegative, 8), row);

    LUT32 overGray(new ImageRows(RgbGrayModel(), Size(2, 1), Bytes{1, 2}), red.data(), green.data(), blue.data(), 256);
    EXPECT_FALSE(overGray.isValid());
    // One null table among the three is enough for a refusal, although the count and the input are
    // fine.
    LUT32 missingTable(new ImageRows(RgbModel(), Size(2, 1), row), red.data(), nullptr, blue.data(), 256);
    EXPECT_FALSE(missingTable.isValid());
}

TEST_F(LookupTables, ShortRowBufferIsRefused)
{
    std::vector<unsigned char> table = negative();
    // A row needs 20 bytes, one for each pixel, and the buffer below has 8.
    LUT8 filter(new ImageRows(RgbGrayModel(), Size(20, 2), Bytes(40, 1)), table.data(), 256);
    DataBuffer small(8);
    EXPECT_VELL_THROW(filter.getNextRow(small), ImageFilterException, "ImageFilter::getNextRow: row buffer too small",
                      ImageFilterException::kInvalidInput);
    // The refused call uses up no row: both are still to be delivered.
    EXPECT_EQ(filter.rowsRemaining(), 2);
}

} // namespace
