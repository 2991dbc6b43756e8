// The alignment box against a window model (crops, pads, rows never read past the input), its
// palette conversion under an RGB fill, the constant source, and the lazy row window.
#include "Vell/AlignToBox.h"
#include "Vell/BitonalModel.h"
#include "Vell/BlankSource.h"
#include "Vell/DataBuffer.h"
#include "Vell/DataModel.h"
#include "Vell/ImageFilter.h"
#include "Vell/RgbGrayModel.h"
#include "Vell/RgbModel.h"
#include "Vell/RgbPaletteModel.h"
#include "Vell/RowWindow.h"

#include "RowFakes.h"
#include "TestSupport.h"
#include "ViewFixtures.h"

#include <climits>
#include <memory>
#include <vector>

using namespace Vell;
using VellTest::Bytes;
using VellTest::Raster;

namespace {

class Aligning : public VellTest::SessionTest {};

using DMA = DataModelAttributes;

// The box by the definition: output (c, r) shows input (c + x, r + y), or the fill.
Bytes windowModel(Raster const& input, Offset at, Size box, Bytes const& fill)
{
    std::vector<Bytes> pixels;
    for (int r = 0; r < box.height; ++r)
        for (int c = 0; c < box.width; ++c) {
            // Widened before adding, so an offset near either end of the int range cannot
            // overflow. The narrowing casts below are reached only for positions inside the input.
            long long const x = static_cast<long long>(c) + at.x;
            long long const y = static_cast<long long>(r) + at.y;
            bool const inside = x >= 0 && y >= 0 && x < input.width && y < input.height;
            pixels.push_back(inside ? VellTest::pixelOf(input, static_cast<int>(x), static_cast<int>(y)) : fill);
        }
    return VellTest::packPixels(pixels, box.width, box.height, VellTest::pixelBits(input));
}

// Sets every byte of the pixel value alike, so the fill is defined for whatever width the model
// has.
ImagePixel fillOf(DMA::PixelType type, unsigned char byte)
{
    ImagePixel fill(type);
    std::memset(fill.data(), byte, ImagePixel::kValueBytes);
    return fill;
}

// The table of windows on a 10 x 10 input (and one of 13 x 7 for bit rows), for each pixel width.
TEST_F(Aligning, WindowsMatchTheModel)
{
    struct Case {
        Offset at;
        Size box;
        // The most input rows the box may pull from a 10-row input: those dropped above the window
        // plus those shown. At (4, 5) with height 3 that is 5 + 3 = 8. At (3, -2) with height 6
        // the window covers rows -2 to 3, so it is 4.
        int mostRowsRead;
        char const* what;
    } const cases[] = {
        {Offset(-2, -3), Size(20, 20), 10, "padded on every side"},
        {Offset(4, 5), Size(4, 3), 8, "cropped inside: 5 rows dropped, 3 shown"},
        {Offset(30, 0), Size(6, 4), 4, "right of the input: fill only"},
        {Offset(0, 1000), Size(10, 5), 10, "below the input: its rows dropped, no more"},
        {Offset(-50, 2), Size(20, 3), 5, "left fill wider than the box"},
        {Offset(3, -2), Size(5, 6), 4, "rows above, then a crop"},
        {Offset(INT_MIN, INT_MIN), Size(3, 2), 0, "the far corner of the int range"},
        {Offset(0, 0), Size(10, 10), 10, "the input itself"},
    };
    // From 1 to 128 bits per pixel. The narrowest is the delicate one, because a horizontal offset
    // such as 3 or 4 does not fall on a byte boundary there.
    std::unique_ptr<DataModel> const models[] = {
        std::unique_ptr<DataModel>(new BitonalModel), std::unique_ptr<DataModel>(new RgbGrayModel),
        std::unique_ptr<DataModel>(new DataModel(DMA::kDataTypeUnsigned, DMA::kBits16, 16)),
        std::unique_ptr<DataModel>(new RgbModel(32)),
        std::unique_ptr<DataModel>(new DataModel(DMA::kDataTypeUnsigned, DMA::kBits128, 128))};
    for (auto const& model : models) {
        int const bits = DataModel::bitsPerPixel(model->bitsPerPixel());
        SCOPED_TRACE(bits);
        // A width of 13 makes a bit row end inside its second byte, after 5 of the 8 bits.
        Size const inputSize = bits == 1 ? Size(13, 7) : Size(10, 10);
        Raster const input = VellTest::positionRaster(*model, inputSize.width, inputSize.height);
        ImagePixel const fill = fillOf(model->pixelType(), 0xA5);
        Bytes const fillBytes = VellTest::pixelBytes(fill, bits);
        for (Case const& c : cases) {
            SCOPED_TRACE(c.what);
            // The pointer is kept beside the box so that pulled() can be asked while the box is
            // alive.
            VellTest::FakeRows* rows = VellTest::rowsOf(input);
            AlignToBox box(rows, c.at, c.box, fill);
            ASSERT_EQ(box.size(), c.box);
            EXPECT_EQ(box.rowsRemaining(), c.box.height);
            int start = -1;
            int length = -1;
            // The row is one span over the full width, as the fill counts as content just like the
            // input's pixels.
            EXPECT_TRUE(box.getNextSpan(start, length));
            EXPECT_EQ(start, 0);
            EXPECT_EQ(length, c.box.width);
            EXPECT_EQ(box.numSpans(), 1);
            // This reads the box to its end, so the count of pulled rows below is final only after
            // it.
            EXPECT_TRUE(VellTest::pixelsOf(box) == windowModel(input, c.at, c.box, fillBytes));
            // The table assumes 10 rows, while the 1-bit input has only 7, hence the smaller of
            // the two.
            EXPECT_LE(rows->pulled(), std::min(c.mostRowsRead, inputSize.height));
        }
    }
}

// Construction drops the rows above the window at once; a row buffer shorter than a row is refused.
TEST_F(Aligning, DropsRowsWhenBuiltAndRefusesShortBuffers)
{
    Raster const input = VellTest::positionRaster(RgbGrayModel(), 10, 10);
    VellTest::FakeRows* rows = VellTest::rowsOf(input);
    AlignToBox box(rows, Offset(4, 5), Size(4, 3), fillOf(DMA::kPixelGray, 0));
    EXPECT_EQ(rows->pulled(), 5);
    // Two bytes cannot hold a row that is four pixels wide in this model.
    DataBuffer shortRow(2);
    EXPECT_VELL_THROW(box.getNextRow(shortRow), ImageFilterException,
                      "AlignToBox: the row buffer is shorter than a row", ImageFilterException::kInvalidInput);
    // The buffer is checked before the input is touched, so a refused call uses up no row.
    EXPECT_EQ(rows->pulled(), 5);
}

// Palette rows under an RGB fill become RGB so that the fill can be drawn; under a palette fill
// they stay indices.
TEST_F(Aligning, PaletteRowsTakeTheFillsModel)
{
    RgbPaletteModel palette(256);
    Raster input = VellTest::blankRaster(palette, 4, 2);
    // The top row holds indices 0 to 3 and the bottom row 255 to 252, so both ends of the palette
    // are looked up.
    for (int x = 0; x < 4; ++x) {
        VellTest::put<std::uint8_t>(input, x, 0, static_cast<std::uint8_t>(x));
        VellTest::put<std::uint8_t>(input, x, 1, static_cast<std::uint8_t>(255 - x));
    }
    RgbColor colours[256];
    // Each channel follows its own rule, so swapped channels show: index 2 becomes red 2, green
    // 253, blue 1.
    for (int i = 0; i < 256; ++i)
        colours[i] = RgbColor(static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                              static_cast<std::uint8_t>(i / 2));
    palette.setEntries(0, 256, colours);
    // Cloned after the entries are set, so the raster's model carries the colours compared below.
    input.model.reset(palette.clone());

    ImagePixel rgbFill(DMA::kPixelRgba);
    std::memcpy(rgbFill.data(), "\x0A\x0B\x0C\xFF", 4);
    // Six columns starting at -1 over an input of four: columns 0 and 5 are fill, and columns 1 to
    // 4 show input columns 0 to 3.
    AlignToBox coloured(VellTest::rowsOf(input), Offset(-1, 0), Size(6, 2), rgbFill);
    ASSERT_EQ(coloured.dataModel()->dataModelType(), DMA::kRgbModel);
    Bytes const rgb = VellTest::pixelsOf(coloured);
    ASSERT_EQ(rgb.size(), 6u * 2 * 4);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 6; ++x) {
            unsigned char const* p = rgb.data() + (static_cast<std::size_t>(y) * 6 + x) * 4;
            if (x == 0 || x == 5) {
                // Only the three colour bytes are compared; the test makes no demand on the
                // fourth.
                EXPECT_EQ(std::memcmp(p, "\x0A\x0B\x0C", 3), 0) << x << "," << y;
                continue;
            }
            // Undoes the shift of one column. Column 3 of the bottom row shows input column 2,
            // which is index 255 - 2 = 253.
            int const index = y == 0 ? x - 1 : 255 - (x - 1);
            EXPECT_EQ(p[0], colours[index].red());
            EXPECT_EQ(p[1], colours[index].green());
            EXPECT_EQ(p[2], colours[index].blue());
        }

    // The first box has consumed its rows, so this one gets a new source over the same raster.
    AlignToBox indexed(VellTest::rowsOf(input), Offset(-1, 0), Size(6, 2), fillOf(DMA::kPixelPaletteIndex, 7));
    EXPECT_EQ(indexed.dataModel()->dataModelType(), DMA::kRgbPaletteModel);
    EXPECT_TRUE(VellTest::pixelsOf(indexed) == windowModel(input, Offset(-1, 0), Size(6, 2), Bytes{7}));
}

// A constant source counts its rows down and draws the pixel over every row.
TEST_F(Aligning, BlankSourceCountsAndDraws)
{
    ImagePixel pixel(DMA::kPixelRgba);
    std::memcpy(pixel.data(), "\x01\x02\x03\x04", 4);
    BlankSource blank(Size(5, 3), pixel, RgbModel(32));
    EXPECT_EQ(blank.size(), Size(5, 3));
    EXPECT_EQ(blank.bytesPerRow(), DataModel::bytesPerRow(5, DMA::kBits32));
    EXPECT_FALSE(blank.hasSpanInfo());
    EXPECT_TRUE(blank.isValid());
    DataBuffer row(blank.bytesPerRow());
    for (int expected = 3; expected > 0; --expected) {
        EXPECT_EQ(blank.rowsRemaining(), expected);
        // Cleared each time, so pixels left from the previous row cannot hide a row that was not
        // drawn.
        std::memset(row.dataPtr(), 0, static_cast<std::size_t>(row.numBytes()));
        blank.getNextRow(row);
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(std::memcmp(row.dataPtr() + 4 * x, "\x01\x02\x03\x04", 4), 0);
    }
    EXPECT_EQ(blank.rowsRemaining(), 0);

    ImagePixel on(DMA::kPixelBitonal);
    on.data()[0] = 1;
    BlankSource bits(Size(11, 2), on, BitonalModel());
    // Eleven set bits fill one byte and the top three bits of the next, so each row is FF E0 with
    // its padding bits zero.
    EXPECT_TRUE(VellTest::pixelsOf(bits) == Bytes({0xFF, 0xE0, 0xFF, 0xE0}));
}

// The row window leaves its input untouched until read and gives it back whole.
TEST_F(Aligning, RowWindowIsLazyAndGivesItsInputBack)
{
    Raster const input = VellTest::positionRaster(RgbModel(32), 10, 10);
    VellTest::FakeRows* rows = VellTest::rowsOf(input);
    {
        // Building the window and asking its size must not pull a row. AlignToBox differs here, as
        // it drops the rows above when it is built.
        RowWindow window(rows, Offset(2, 3), Size(5, 4));
        EXPECT_EQ(window.size(), Size(5, 4));
        EXPECT_EQ(rows->pulled(), 0);
        // After the release the window goes out of scope without its input, which must stay usable
        // for the second window below.
        EXPECT_EQ(window.release(), rows);
    }
    EXPECT_EQ(rows->pulled(), 0);
    RowWindow window(rows, Offset(2, 3), Size(5, 4));
    // The window lies wholly inside the input, so the model never uses the fill and an empty one
    // will do.
    EXPECT_TRUE(VellTest::pixelsOf(window) == windowModel(input, Offset(2, 3), Size(5, 4), Bytes()));
    // Three rows skipped above the window and four shown make 7; the last three of the ten are not
    // read.
    EXPECT_EQ(rows->pulled(), 7);
}

} // namespace
