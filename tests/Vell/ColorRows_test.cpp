/*
 * Checks image conversion filters by pulling rows through them and comparing the bytes with an
 * independent answer. A fake source is loaded with rows, handed to a filter, and the filter is
 * drained into vectors that outlive the reused output buffer. The broad test compares each
 * delivered pixel with what the same filter's single-pixel conversion gives, over a table of
 * filters and several widths. The others use an exhaustive colour sweep, hand-worked bit patterns,
 * buffer limits and multi-stage chains. Filters own their upstream source, so raw source pointers
 * kept by a test are usable only while the filter lives.
 */
#include "Vell/BitonalModel.h"
#include "Vell/ColorMath.h"
#include "Vell/DataBuffer.h"
#include "Vell/FileSpecifier.h"
#include "Vell/RgbGrayModel.h"
#include "Vell/RgbModel.h"
#include "Vell/RgbModel10.h"
#include "Vell/RgbModel16.h"
#include "Vell/RgbModel32f.h"
#include "Vell/RgbModel5b.h"
#include "Vell/RgbPaletteModel.h"
#include "Vell/VELLSession.h"

#include "ColorModelsSupport.h"
#include "RowFakes.h"
#include "TestSupport.h"

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace Vell;
using namespace VellTest;

namespace {

using DMA = DataModelAttributes;
using Rows = std::vector<std::vector<unsigned char>>;

// Rows travel in DataBuffers, whose memory comes from the imaging session.
class ColorRows : public VellTest::SessionTest {};

// The generator's sequence is fixed by the C++ standard, so one seed gives the same rows on each
// run and platform, and a failure can be repeated. Only the low byte of each output is kept.
Rows randomRows(int count, int bytes, unsigned seed)
{
    std::mt19937 random(seed);
    Rows rows(static_cast<std::size_t>(count), std::vector<unsigned char>(static_cast<std::size_t>(bytes)));
    for (auto& row : rows)
        for (auto& b : row)
            b = static_cast<unsigned char>(random());
    return rows;
}

// Pulls every row of `filter` and returns them.
Rows pullAll(RowProviderInterface& filter)
{
    // The single output buffer is overwritten by each pull, so its bytes are copied into a new
    // vector before the next one. The copies include any padding at the end of a row, which is why
    // callers compare only the bytes that pixels occupy.
    Rows rows;
    DataBuffer out(filter.bytesPerRow());
    while (filter.rowsRemaining() > 0) {
        filter.getNextRow(out);
        rows.emplace_back(out.dataPtr(), out.dataPtr() + out.numBytes());
    }
    return rows;
}

int pixelBits(DMA::BitsPerPixel bpp) { return DataModel::bitsPerPixel(bpp); }

// The value of pixel x of a row as a pixel of the given type (a bit for 1-bit rows).
ImagePixel pixelAt(std::vector<unsigned char> const& row, int x, int bits, DMA::PixelType type)
{
    // One-bit rows store the leftmost pixel in the highest bit: pixel 10 is in byte 1 at shift 7 -
    // 2 = 5. The bit is moved down to 0 or 1 in the first byte of the pixel value. Wider pixels
    // are copied as raw bytes, so the row needs no particular alignment.
    ImagePixel pixel(type);
    if (bits == 1)
        pixel.data()[0] = static_cast<unsigned char>((row[static_cast<std::size_t>(x / 8)] >> (7 - x % 8)) & 1);
    else
        std::memcpy(pixel.data(), row.data() + static_cast<std::size_t>(x) * (bits / 8), static_cast<std::size_t>(bits / 8));
    return pixel;
}

// One row of the filter table. The source model is shared because several cases may use the same
// one. The factory takes a raw source and returns a raw filter, which the caller must own; the
// name labels failures and also feeds the random seed.
struct FilterCase {
    std::string name;
    std::shared_ptr<DataModel> source;
    std::function<ConversionFilter*(RowProviderInterface*)> make;
};

// Gives three gray levels, the two ends and one in the middle, alphas that differ from each other.
// A conversion that ignored the model's alpha table, or looked it up by the wrong level, would
// then show in the output.
std::shared_ptr<DataModel> grayWithAlphas()
{
    auto gray = std::make_shared<RgbGrayModel>();
    gray->setAlpha(0, 0);
    gray->setAlpha(77, 33);
    gray->setAlpha(255, 200);
    return gray;
}

// Black gets a partial alpha and white gets zero, so the two entries can't be mixed up and neither
// matches a plain opaque result.
std::shared_ptr<DataModel> bitonalWithAlphas()
{
    auto bitonal = std::make_shared<BitonalModel>();
    bitonal->setAlpha(0, 128);
    bitonal->setAlpha(1, 0);
    return bitonal;
}

// A palette of fewer than 256 entries, so random index bytes also reach past its end, where row
// and pixel conversion still have to agree.
std::shared_ptr<DataModel> palette100()
{
    RgbColor colours[100];
    // The casts keep the low eight bits, so the ramps wrap: i * 7 is 252 at entry 36 and 259,
    // stored as 3, at entry 37. The fourth component is 0 for entries 0, 3, 6 and so on, and 255
    // for the rest.
    for (int i = 0; i < 100; ++i)
        colours[i] = RgbColor(static_cast<std::uint8_t>(i * 7), static_cast<std::uint8_t>(255 - i),
                              static_cast<std::uint8_t>(i * 13), static_cast<std::uint8_t>(i % 3 == 0 ? 0 : 255));
    return std::make_shared<RgbPaletteModel>(100, colours);
}

// Builds fresh models on each call. Filters that accept several inputs appear once for each input
// format tried here, because the constructor's model argument must agree with the source model
// beside it. Blue-first variants catch a row loop that assumes red comes first.
std::vector<FilterCase> everyFilter()
{
    auto rgba = RgbModelAttributes::kRgba;
    auto rgb = RgbModelAttributes::kRgb;
    auto bgr = DMA::kBlueFirst;
    auto rgbFirst = DMA::kRedFirst;
    // The lambdas capture nothing, so they stay valid after this function returns. Their parameter
    // is generic, but the std::function type fixes it to a row provider pointer.
    std::vector<FilterCase> cases = {
        {"RgbToGray", std::make_shared<RgbModel>(), [](auto* in) { return new RgbToGray(in); }},
        {"RgbToGray bgr", std::make_shared<RgbModel>(rgb, bgr), [](auto* in) { return new RgbToGray(in); }},
        {"Rgb8ToRgb16f bgr", std::make_shared<RgbModel>(rgba, bgr), [](auto* in) { return new Rgb8ToRgb16f(in); }},
        {"Rgb8ToRgb32f", std::make_shared<RgbModel>(), [](auto* in) { return new Rgb8ToRgb32f(in); }},
        {"ConvertToRgb bitonal", bitonalWithAlphas(), [](auto* in) { return new ConvertToRgb(in, DMA::kBitonalModel); }},
        {"ConvertToRgb gray", grayWithAlphas(), [](auto* in) { return new ConvertToRgb(in, DMA::kRgbGrayModel); }},
        {"ConvertToRgb opaque gray", std::make_shared<RgbGrayModel>(),
         [](auto* in) { return new ConvertToRgb(in, DMA::kRgbGrayModel); }},
        {"ConvertToRgb palette", palette100(), [](auto* in) { return new ConvertToRgb(in, DMA::kRgbPaletteModel); }},
        {"ConvertGrayTo rgb", grayWithAlphas(), [](auto* in) { return new ConvertGrayTo(in, DMA::kRgbModel); }},
        {"ConvertGrayTo opaque rgb", std::make_shared<RgbGrayModel>(),
         [](auto* in) { return new ConvertGrayTo(in, DMA::kRgbModel); }},
        {"ConvertGrayTo palette", grayWithAlphas(), [](auto* in) { return new ConvertGrayTo(in, DMA::kRgbPaletteModel); }},
        {"ConvertGrayTo bitonal", grayWithAlphas(), [](auto* in) { return new ConvertGrayTo(in, DMA::kBitonalModel); }},
        {"ConvertToGray rgb bgr", std::make_shared<RgbModel>(rgba, bgr),
         [](auto* in) { return new ConvertToGray(in, DMA::kRgbModel); }},
        {"ConvertToGray palette", palette100(), [](auto* in) { return new ConvertToGray(in, DMA::kRgbPaletteModel); }},
        {"ConvertToGray bitonal", bitonalWithAlphas(), [](auto* in) { return new ConvertToGray(in, DMA::kBitonalModel); }},
        {"ConvertGray16iTo rgb", std::make_shared<RgbGrayModel16i>(),
         [](auto* in) { return new ConvertGray16iTo(in, DMA::kRgbModel16i); }},
        {"ConvertGray16iTo gray", std::make_shared<RgbGrayModel16i>(),
         [](auto* in) { return new ConvertGray16iTo(in, DMA::kRgbGrayModel); }},
        {"ConvertToGray16i bgr", std::make_shared<RgbModel16i>(rgba, bgr),
         [](auto* in) { return new ConvertToGray16i(in, DMA::kRgbModel16i); }},
        {"ConvertGray16fTo rgb", std::make_shared<RgbGrayModel16f>(),
         [](auto* in) { return new ConvertGray16fTo(in, DMA::kRgbModel16f); }},
        {"ConvertGray16fTo gray", std::make_shared<RgbGrayModel16f>(),
         [](auto* in) { return new ConvertGray16fTo(in, DMA::kRgbGrayModel); }},
        {"ConvertToGray16f", std::make_shared<RgbModel16f>(),
         [](auto* in) { return new ConvertToGray16f(in, DMA::kRgbModel16f); }},
        {"ConvertGray32fTo rgb", std::make_shared<RgbGrayModel32f>(),
         [](auto* in) { return new ConvertGray32fTo(in, DMA::kRgbModel32f); }},
        {"ConvertGray32fTo gray", std::make_shared<RgbGrayModel32f>(),
         [](auto* in) { return new ConvertGray32fTo(in, DMA::kRgbGrayModel); }},
        {"ConvertToGray32f bgr", std::make_shared<RgbModel32f>(rgba, bgr),
         [](auto* in) { return new ConvertToGray32f(in, DMA::kRgbModel32f); }},
        {"ConvertBitonalTo rgb", bitonalWithAlphas(), [](auto* in) { return new ConvertBitonalTo(in, DMA::kRgbModel); }},
        {"ConvertBitonalTo palette", bitonalWithAlphas(),
         [](auto* in) { return new ConvertBitonalTo(in, DMA::kRgbPaletteModel); }},
        {"ConvertBitonalTo gray", bitonalWithAlphas(),
         [](auto* in) { return new ConvertBitonalTo(in, DMA::kRgbGrayModel); }},
        {"GrayToBitonal", grayWithAlphas(), [](auto* in) { return new GrayToBitonal(in); }},
        {"ConvertPaletteTo rgb", palette100(), [](auto* in) { return new ConvertPaletteTo(in, DMA::kRgbModel); }},
        {"ConvertPaletteTo gray", palette100(), [](auto* in) { return new ConvertPaletteTo(in, DMA::kRgbGrayModel); }},
        {"ConvertToPalette bitonal", bitonalWithAlphas(),
         [](auto* in) { return new ConvertToPalette(in, DMA::kBitonalModel); }},
        {"ConvertToPalette gray", grayWithAlphas(), [](auto* in) { return new ConvertToPalette(in, DMA::kRgbGrayModel); }},
        {"ConvertToRgb5b", bitonalWithAlphas(), [](auto* in) { return new ConvertToRgb5b(in, DMA::kBitonalModel); }},
        {"ConvertToRgb10 bitonal", bitonalWithAlphas(), [](auto* in) { return new ConvertToRgb10(in, DMA::kBitonalModel); }},
        {"ConvertToRgb10 gray", grayWithAlphas(), [](auto* in) { return new ConvertToRgb10(in, DMA::kRgbGrayModel); }},
        {"Rgb10ToGray", std::make_shared<RgbModel10>(), [](auto* in) { return new Rgb10ToGray(in); }},
        {"Rgb10ToGray bgr", std::make_shared<RgbModel10>(rgb, bgr), [](auto* in) { return new Rgb10ToGray(in); }},
        {"Rgb10ToRgb8 bgr", std::make_shared<RgbModel10>(rgba, bgr), [](auto* in) { return new Rgb10ToRgb8(in); }},
        {"Rgb10ToRgb16f", std::make_shared<RgbModel10>(), [](auto* in) { return new Rgb10ToRgb16f(in); }},
        {"Rgb10ToRgb32f bgr", std::make_shared<RgbModel10>(rgba, bgr), [](auto* in) { return new Rgb10ToRgb32f(in); }},
        {"Rgb16iToGray", std::make_shared<RgbModel16i>(), [](auto* in) { return new Rgb16iToGray(in); }},
        {"Rgb16iToRgb8 bgr", std::make_shared<RgbModel16i>(rgba, bgr), [](auto* in) { return new Rgb16iToRgb8(in); }},
        {"ConvertToRgb16i bitonal", bitonalWithAlphas(),
         [](auto* in) { return new ConvertToRgb16i(in, DMA::kBitonalModel); }},
        {"ConvertToRgb16i gray", grayWithAlphas(), [](auto* in) { return new ConvertToRgb16i(in, DMA::kRgbGrayModel); }},
        {"Rgb16fToGray bgr", std::make_shared<RgbModel16f>(rgba, bgr), [](auto* in) { return new Rgb16fToGray(in); }},
        {"Rgb16fToRgb8", std::make_shared<RgbModel16f>(), [](auto* in) { return new Rgb16fToRgb8(in); }},
        {"Rgb16fToRgb32f bgr", std::make_shared<RgbModel16f>(rgba, bgr), [](auto* in) { return new Rgb16fToRgb32f(in); }},
        {"ConvertToRgb16f bitonal", bitonalWithAlphas(),
         [](auto* in) { return new ConvertToRgb16f(in, DMA::kBitonalModel); }},
        {"ConvertToRgb16f gray", grayWithAlphas(), [](auto* in) { return new ConvertToRgb16f(in, DMA::kRgbGrayModel); }},
        {"Rgb32fToGray", std::make_shared<RgbModel32f>(), [](auto* in) { return new Rgb32fToGray(in); }},
        {"Rgb32fToRgb8 bgr", std::make_shared<RgbModel32f>(rgba, bgr), [](auto* in) { return new Rgb32fToRgb8(in); }},
        {"Rgb32fToRgb16f", std::make_shared<RgbModel32f>(rgb, rgbFirst), [](auto* in) { return new Rgb32fToRgb16f(in); }},
        {"ConvertToRgb32f bitonal", bitonalWithAlphas(),
         [](auto* in) { return new ConvertToRgb32f(in, DMA::kBitonalModel); }},
        {"ConvertToRgb32f gray", grayWithAlphas(), [](auto* in) { return new ConvertToRgb32f(in, DMA::kRgbGrayModel); }},
    };
    // Three bit-field layouts times two channel orders times four filters adds 24 cases. The
    // layout and order go into the name, since the filter name alone would not tell which
    // combination failed.
    for (int fields : {0, 1, 2}) {
        for (auto order : {rgbFirst, bgr}) {
            // The four filters of one combination share this model; the shared pointer in each
            // case keeps it alive after the loop moves on.
            auto model = std::make_shared<RgbModel5b>(rgba, order, static_cast<DMA::BitFields>(fields));
            std::string const suffix = " fields " + std::to_string(fields) + " order " + std::to_string(order);
            cases.push_back({"Rgb5bToGray" + suffix, model, [](auto* in) { return new Rgb5bToGray(in); }});
            cases.push_back({"Rgb5bToRgb8" + suffix, model, [](auto* in) { return new Rgb5bToRgb8(in); }});
            cases.push_back({"Rgb5bToRgb16f" + suffix, model, [](auto* in) { return new Rgb5bToRgb16f(in); }});
            cases.push_back({"Rgb5bToRgb32f" + suffix, model, [](auto* in) { return new Rgb5bToRgb32f(in); }});
        }
    }
    return cases;
}

// Row loops may take shortcuts that the pixel conversion does not, so each filter is run both ways
// on the same input and the results must match bit for bit.
TEST_F(ColorRows, EveryRowPixelEqualsTheFiltersOwnPixelConversion)
{
    int const heights = 3;
    // The widths cover a single pixel, a row that ends exactly on a byte boundary when packed to
    // bits (64), and two that leave a partial last byte: 37 leaves 5 bits and 203 leaves 3.
    for (int width : {1, 37, 64, 203}) {
        for (FilterCase const& c : everyFilter()) {
            SCOPED_TRACE(c.name + ", width " + std::to_string(width));
            DataModel const& source = *c.source;
            int const inBits = pixelBits(source.bitsPerPixel());
            // The filter takes over this pointer when it is made below. It is kept here to load
            // the rows and count the pulls, which is valid until the filter goes out of scope at
            // the end of the iteration.
            auto* fake = new FakeRows(source, Size(width, heights));
            // The seed depends only on width and name length, so it does not change between runs:
            // width 37 with the nine letters of RgbToGray gives 37 * 131 + 9 = 4856. The row
            // length comes from the fake, so it includes the padding its format asks for.
            Rows const input = randomRows(heights, fake->bytesPerRow(), static_cast<unsigned>(width * 131 + c.name.size()));
            fake->setRows(input);
            std::unique_ptr<ConversionFilter> filter(c.make(fake));
            ASSERT_EQ(filter->input(0), fake); // connected as it is: the pixels below are the fake's
            ASSERT_EQ(filter->size(), Size(width, heights));
            // The output format is asked of the filter rather than listed in the table, so a case
            // needs to state only its source.
            DataModel const& output = *filter->dataModel();
            int const outBits = pixelBits(output.bitsPerPixel());

            Rows const rows = pullAll(*filter);
            ASSERT_EQ(rows.size(), static_cast<std::size_t>(heights));
            EXPECT_EQ(fake->pulled(), heights); // one input row for each row delivered
            EXPECT_EQ(filter->rowsRemaining(), 0);

            // Counts all mismatching pixels but reports just the first three, so a wholly wrong
            // filter does not print up to 609 failures for one case.
            int mismatches = 0;
            for (int y = 0; y < heights; ++y) {
                for (int x = 0; x < width; ++x) {
                    // The pixel is rebuilt from the saved input, not from the fake, because the
                    // fake's rows have already been pulled. The conversion then changes it in
                    // place, both value and type.
                    ImagePixel pixel = pixelAt(input[static_cast<std::size_t>(y)], x, inBits, source.pixelType());
                    filter->convert(pixel);
                    ImagePixel const expected = pixel;
                    ImagePixel const got = pixelAt(rows[static_cast<std::size_t>(y)], x, outBits, output.pixelType());
                    // A one-bit pixel sits in the first byte of its value, so one byte is
                    // compared. Plain division would give 1 / 8 = 0 bytes, and the comparison
                    // would then pass for anything.
                    int const bytes = outBits == 1 ? 1 : outBits / 8;
                    // Bytes are compared rather than numbers because random input can hold NaNs in
                    // the float formats, and a NaN is unequal even to itself. The type check comes
                    // first, since equal bytes in different pixel types mean different colours.
                    bool const same = expected.pixelType() == output.pixelType() &&
                                      std::memcmp(expected.data(), got.data(), static_cast<std::size_t>(bytes)) == 0;
                    if (!same && ++mismatches <= 3)
                        ADD_FAILURE() << "pixel " << x << " of row " << y;
                }
            }
        }
    }
}

// The rule it is held to is ColorMath::grayOfExtended, applied to the three channels of each
// colour.
TEST_F(ColorRows, RgbToGrayRowsMatchTheExtendedPrecisionRuleForAllColours)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    // All 2^24 colours, one per pixel, through the row loop of both channel orders.
    int const width = 4096;
    int const height = 4096;
    for (auto order : {DMA::kRedFirst, DMA::kBlueFirst}) {
        // The source is a single row that is reloaded before each of the 4096 pulls. That keeps
        // the input at 16384 bytes instead of the 64 MiB that all colours would take at four bytes
        // each.
        auto* fake = new FakeRows(RgbModel(RgbModelAttributes::kRgba, order), Size(width, 1));
        Rows rows(1, std::vector<unsigned char>(static_cast<std::size_t>(width) * 4));
        RgbToGray filter(fake);
        DataBuffer out(filter.bytesPerRow());
        long mismatches = 0;
        for (int y = 0; y < height; ++y) {
            auto& row = rows[0];
            for (int x = 0; x < width; ++x) {
                // Row and column together form the colour number, with red in the top byte. For y
                // = 2 and x = 3 it is 8195, or 0x002003, which splits into red 0, green 32 and
                // blue 3.
                std::uint32_t const colour = static_cast<std::uint32_t>(y) * width + static_cast<std::uint32_t>(x);
                unsigned char const r = static_cast<unsigned char>(colour >> 16);
                unsigned char const g = static_cast<unsigned char>(colour >> 8);
                unsigned char const b = static_cast<unsigned char>(colour);
                unsigned char* p = row.data() + 4 * x;
                // Green is in the middle in both orders, so only red and blue trade places. The
                // fourth byte stays 0 throughout, so the sweep varies nothing but colour.
                p[0] = order == DMA::kRedFirst ? r : b;
                p[1] = g;
                p[2] = order == DMA::kRedFirst ? b : r;
                p[3] = 0;
            }
            // Loading must come before the pull: the filter reads from the fake, not from this
            // vector.
            fake->setRows(rows);
            filter.getNextRow(out);
            for (int x = 0; x < width; ++x) {
                unsigned char const* p = rows[0].data() + 4 * x;
                // Undoes the channel order used when filling, so the expected gray is computed
                // from the true red and blue for both orders. Leaving this out would hide a filter
                // that swapped them, or fail one that didn't.
                unsigned const r = order == DMA::kRedFirst ? p[0] : p[2];
                unsigned const b = order == DMA::kRedFirst ? p[2] : p[0];
                if (out.dataPtr()[x] != ColorMath::grayOfExtended(r, p[1], b) && ++mismatches <= 3)
                    ADD_FAILURE() << "colour " << r << " " << unsigned(p[1]) << " " << b;
            }
        }
        // The count starts again for each channel order, so each order reports its own total and
        // up to three sample colours.
        EXPECT_EQ(mismatches, 0);
    }
}

// Uses patterns small enough to work out by hand, so an error shared by the row loop and the pixel
// conversion would still be seen. Widths of 9 and 10 make the loops cross into a partly used
// second byte.
TEST_F(ColorRows, BitonalRowsExpandAndPack)
{
    // Expansion: ten pixels of 0xA5 0xC0.
    auto* bits = new FakeRows(BitonalModel(), Size(10, 1));
    // 0xA5 is 10100101 and the top two bits of 0xC0 are 11, which gives the ten levels expected
    // below. The trailing zeros fill the row to eight bytes and hold no pixels.
    bits->setRows({{0xA5, 0xC0, 0, 0, 0, 0, 0, 0}});
    ConvertBitonalTo toGray(bits, DMA::kRgbGrayModel);
    Rows const gray = pullAll(toGray);
    std::vector<unsigned char> const expected = {255, 0, 255, 0, 0, 255, 0, 255, 255, 255};
    // Only the ten pixel bytes are compared, because the delivered row may be longer than its
    // pixels.
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), gray[0].begin()));

    // ConvertToRgb from a bitonal row of width 10: 0xA0 0x40.
    auto* rgbBits = new FakeRows(BitonalModel(), Size(10, 1));
    rgbBits->setRows({{0xA0, 0x40, 0, 0, 0, 0, 0, 0}});
    ConvertToRgb toRgb(rgbBits, DMA::kBitonalModel);
    Rows const rgb = pullAll(toRgb);
    // 0xA0 sets pixels 0 and 2, and 0x40 sets the second bit of the next byte, pixel 9. Only the
    // first channel of each four-byte pixel is checked; black and white are the same in either
    // channel order.
    bool const white[10] = {true, false, true, false, false, false, false, false, false, true};
    for (int x = 0; x < 10; ++x)
        EXPECT_EQ(rgb[0][static_cast<std::size_t>(4 * x)], white[x] ? 255 : 0) << x;

    // Nine set bits give nine whites, in gray and in 5-bit RGB.
    auto* nine = new FakeRows(BitonalModel(), Size(9, 1));
    // The ninth pixel is the top bit of the second byte, so a loop that handled whole bytes only
    // would lose it.
    nine->setRows({{0xff, 0x80, 0, 0, 0, 0, 0, 0}});
    ConvertToGray nineGray(nine, DMA::kBitonalModel);
    Rows const nineLevels = pullAll(nineGray);
    for (int x = 0; x < 9; ++x)
        EXPECT_EQ(nineLevels[0][static_cast<std::size_t>(x)], 255);
    auto* nineAgain = new FakeRows(BitonalModel(), Size(9, 1));
    nineAgain->setRows({{0xff, 0x80, 0, 0, 0, 0, 0, 0}});
    ConvertToRgb5b nineWords(nineAgain, DMA::kBitonalModel);
    Rows const words = pullAll(nineWords);
    // Each pixel is a 16-bit word put together low byte first. White has all 16 bits set, the one
    // outside the three 5-bit channels included, so the check does not depend on byte order.
    for (int x = 0; x < 9; ++x)
        EXPECT_EQ(words[0][static_cast<std::size_t>(2 * x)] | words[0][static_cast<std::size_t>(2 * x + 1)] << 8, 0xffff);

    // Packing: 200 0 0 200 0 0 0 0 gives 0x90; 255 0 255 gives 0xA0.
    struct Pack {
        std::vector<unsigned char> levels;
        std::vector<unsigned char> bytes;
    };
    // The last pair pins the threshold: 127 becomes 0 and 128 becomes 1, so the bits 01 lead the
    // byte and give 0x40. The three- and two-pixel rows also require the unused low bits of the
    // byte to be 0, as the whole byte is compared.
    Pack const packs[] = {{{200, 0, 0, 200, 0, 0, 0, 0}, {0x90}}, {{255, 0, 255}, {0xA0}}, {{127, 128}, {0x40}}};
    for (Pack const& p : packs) {
        int const width = static_cast<int>(p.levels.size());
        auto* levels = new FakeRows(RgbGrayModel(), Size(width, 1));
        // The row has room for eight levels, so a longer list in the table would be copied past
        // its end. Widen this vector before adding one.
        std::vector<unsigned char> row(8, 0);
        std::copy(p.levels.begin(), p.levels.end(), row.begin());
        levels->setRows({row});
        GrayToBitonal pack(levels);
        Rows const packed = pullAll(pack);
        EXPECT_EQ(packed[0][0], p.bytes[0]);
    }
}

TEST_F(ColorRows, PackingWritesNothingPastTheRow)
{
    // A row of 64 pixels fills exactly 8 bytes; the rest of the caller's buffer is untouched.
    auto* levels = new FakeRows(RgbGrayModel(), Size(64, 1));
    levels->setRows({std::vector<unsigned char>(64, 255)});
    GrayToBitonal pack(levels);
    // The buffer is twice the size the row needs, so a write beyond the row lands in memory this
    // test can inspect. The fill value 0xEE differs from both an all-white and an all-black packed
    // byte, so either kind of stray write would show.
    DataBuffer out(16);
    std::memset(out.dataPtr(), 0xEE, 16);
    pack.getNextRow(out);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(out.dataPtr()[i], 0xff);
    for (int i = 8; i < 16; ++i)
        EXPECT_EQ(out.dataPtr()[i], 0xEE);
}

// The size check has to come before the source is pulled. If a refused call used up a row, the
// caller could not retry with a larger buffer without losing it, hence the check that two rows
// still remain.
TEST_F(ColorRows, RowBuffersTooSmallAreRefused)
{
    RgbToGray filter(new FakeRows(RgbModel(), Size(20, 2)));
    // Twenty gray pixels need at least 20 bytes, so 8 can't hold the row. A default-constructed
    // buffer must be refused in the same way, with the same message and type.
    DataBuffer small(8);
    EXPECT_VELL_THROW(filter.getNextRow(small), ImageFilterException, "ImageFilter::getNextRow: row buffer too small", 2);
    EXPECT_EQ(filter.rowsRemaining(), 2);
    DataBuffer none;
    EXPECT_VELL_THROW(filter.getNextRow(none), ImageFilterException, "ImageFilter::getNextRow: row buffer too small", 2);
}

// A gray level is used unchanged as the palette index, so output bytes must equal input bytes. The
// rows are 16 bytes for 13 pixels, and the last three are padding that is left out of the
// comparison.
TEST_F(ColorRows, GrayRowsPassStraightIntoPalettes)
{
    Rows const input = randomRows(2, 16, 5);
    auto* levels = new FakeRows(RgbGrayModel(), Size(13, 2));
    levels->setRows(input);
    ConvertToPalette filter(levels, DMA::kRgbGrayModel);
    Rows const rows = pullAll(filter);
    for (int y = 0; y < 2; ++y)
        EXPECT_TRUE(std::equal(input[static_cast<std::size_t>(y)].begin(), input[static_cast<std::size_t>(y)].begin() + 13,
                               rows[static_cast<std::size_t>(y)].begin()));
}

TEST_F(ColorRows, PipelinesOfThreeConversionsOwnTheirWholeChain)
{
    // Bitonal rows wanted as 32-bit float RGB through gray and 8-bit RGB: four stages, the first
    // inserted by the gray filter's own connection.
    int destroyed = 0;
    BitonalModel bitonal;
    bitonal.setAlpha(0, 0);
    // The fake adds one to the counter when it is destroyed. The counter runs on through the three
    // chains of this test, so the expected totals are 1, 2 and 3.
    auto* source = new FakeRows(bitonal, Size(12, 2), &destroyed);
    // In row 0, 0xF0 makes pixels 0 to 3 white and 4 to 7 black; in row 1, 0x0F does the reverse.
    // Pixel 4 therefore differs between the rows, which the checks below use to tell them apart.
    source->setRows({{0xF0, 0x30, 0, 0, 0, 0, 0, 0}, {0x0F, 0xC0, 0, 0, 0, 0, 0, 0}});
    auto* last = new Rgb8ToRgb32f(new ConvertGrayTo(source, DMA::kRgbModel));
    // Walks upstream from the last stage. The gray filter was given the bitonal source directly,
    // so finding a bitonal conversion as its input shows that the constructor placed one in
    // between.
    auto* grayStage = dynamic_cast<ConvertGrayTo*>(last->input(0));
    ASSERT_NE(grayStage, nullptr);
    ASSERT_NE(dynamic_cast<ConvertBitonalTo*>(grayStage->input(0)), nullptr);

    Rows const rows = pullAll(*last);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(source->pulled(), 2);
    // A pixel is four 4-byte floats, so channel 3 of pixel 4 starts at byte 16 * 4 + 4 * 3 = 76.
    // Copying the bytes avoids reading a float through an unsigned char pointer.
    auto floatAtRow = [&](int y, int x, int c) {
        float f;
        std::memcpy(&f, rows[static_cast<std::size_t>(y)].data() + 16 * x + 4 * c, 4);
        return f;
    };
    EXPECT_EQ(floatAtRow(0, 0, 0), 1.0f);
    EXPECT_EQ(floatAtRow(0, 4, 0), 0.0f);
    EXPECT_EQ(floatAtRow(0, 4, 3), 0.0f); // black is transparent
    EXPECT_EQ(floatAtRow(1, 4, 1), 1.0f);

    // The same pixel through convertColor, from the source's terms to the last stage's.
    ImagePixel pixel = pixelOf(DMA::kPixelBitonal, {1});
    // Unlike the one-stage conversion used in the table test, this takes the pixel through all the
    // stages, so it starts as a bit and ends as four floats. White stays opaque because only
    // black's alpha was changed.
    last->convertColor(pixel);
    EXPECT_EQ(pixel.pixelType(), DMA::kPixel128);
    EXPECT_EQ(floatAt(pixel, 0), 1.0f);
    EXPECT_EQ(floatAt(pixel, 3), 1.0f);

    // Deleting the last stage must free the stages before it, the inserted one included, so the
    // earlier pointers into the chain are dead from here. The pulled rows are copies and stay
    // valid.
    delete last;
    EXPECT_EQ(destroyed, 1);

    // A chain whose last connection fails releases everything upstream.
    auto* palette = new FakeRows(*palette100(), Size(5, 1), &destroyed);
    // The 16-bit filter can't take 8-bit RGB input, so its constructor throws. No finished object
    // exists then to own the chain, yet the source must still be destroyed exactly once.
    EXPECT_VELL_THROW(Rgb16iToGray(new ConvertPaletteTo(palette, DMA::kRgbModel)), ImageFilterException,
                      "No valid inputs", 1);
    EXPECT_EQ(destroyed, 2);

    // Three conversions in a row: 10-bit to half float to float to 8-bit RGB.
    auto* tenBit = new FakeRows(RgbModel10(), Size(3, 1), &destroyed);
    // The third word has red 1023 in the low ten bits, green 512 in the next ten, blue 0, and
    // alpha 3 in the top two. Green becomes 512 / 1023 * 255 = 127.6, which rounds to 128; the
    // half-float step loses too little to change that.
    std::uint32_t const words[3] = {0xffffffffu, 0x00000000u, 1023u | 512u << 10 | 3u << 30};
    std::vector<unsigned char> row(16, 0);
    // Writes the words low byte first, whatever the host's byte order: byte 5 comes from word 1,
    // shifted right by 8. Twelve bytes hold the three pixels, and the other four of the row stay
    // 0.
    for (int i = 0; i < 12; ++i)
        row[static_cast<std::size_t>(i)] = static_cast<unsigned char>(words[i / 4] >> (8 * (i % 4)));
    tenBit->setRows({row});
    auto* bytes = new Rgb32fToRgb8(new Rgb16fToRgb32f(new Rgb10ToRgb16f(tenBit)));
    Rows const out = pullAll(*bytes);
    std::vector<unsigned char> const expected = {255, 255, 255, 255, 0, 0, 0, 0, 255, 128, 0, 255};
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out[0].begin()));
    delete bytes;
    EXPECT_EQ(destroyed, 3);
}

} // namespace
