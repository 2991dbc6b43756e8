// PNG rows of every colour type and bit depth, against a model built from GDAL's samples.
#include "ByteStream.h"
#include "PngTestSupport.h"
#include "ImageRows.h"
#include "TestSupport.h"
#include "Vell/DataModel.h"
#include "Vell/FileReadDescriptor.h"
#include "Vell/RgbPaletteModel.h"
#include "Vell/RowProviderInterface.h"
#include "Vell/VELLSession.h"
#include "Vell/FileSpecifier.h"
#include "Vell/FormatCodecExceptions.h"
#include "Vell/FormatCodecProperties.h"
#include "VellFormats/PNG/PngFormatCodec.h"

#include <gdal.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Attributes = Vell::DataModelAttributes;
using PngTest::Bytes;

// One row of the test table. The first three members say how the PNG is written; the last three
// say what the opened frame has to report for it.
struct Layout {
    int colorType;
    // Bits per sample in the file, not in the delivered rows: a depth of 16 still expects 8-bit
    // gray or 32-bit RGB pixels.
    int depth;
    bool trns;
    Attributes::DataModelType model;
    Attributes::BitsPerPixel bits;
    // Meaningful bits within one delivered pixel. A 4-bit palette uses 4 of its 8; RGB uses 24 of
    // 32, and stays at 24 with tRNS even though the model then puts the key's alpha into the
    // fourth byte.
    int bitsUsed;
};

// Every colour type and depth PNG allows, with tRNS wherever it may stand.
Layout const kLayouts[] = {
    {PNG_COLOR_TYPE_GRAY, 1, false, Attributes::kBitonalModel, Attributes::kBits1, 1},
    {PNG_COLOR_TYPE_GRAY, 1, true, Attributes::kBitonalModel, Attributes::kBits1, 1},
    {PNG_COLOR_TYPE_GRAY, 2, false, Attributes::kRgbGrayModel, Attributes::kBits8, 8},
    {PNG_COLOR_TYPE_GRAY, 2, true, Attributes::kRgbGrayModel, Attributes::kBits8, 8},
    {PNG_COLOR_TYPE_GRAY, 4, false, Attributes::kRgbGrayModel, Attributes::kBits8, 8},
    {PNG_COLOR_TYPE_GRAY, 4, true, Attributes::kRgbGrayModel, Attributes::kBits8, 8},
    {PNG_COLOR_TYPE_GRAY, 8, false, Attributes::kRgbGrayModel, Attributes::kBits8, 8},
    {PNG_COLOR_TYPE_GRAY, 8, true, Attributes::kRgbGrayModel, Attributes::kBits8, 8},
    {PNG_COLOR_TYPE_GRAY, 16, false, Attributes::kRgbGrayModel, Attributes::kBits8, 8},
    {PNG_COLOR_TYPE_GRAY, 16, true, Attributes::kRgbGrayModel, Attributes::kBits8, 8},
    {PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, Attributes::kRgbGrayModel, Attributes::kBits8, 8},
    {PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, Attributes::kRgbGrayModel, Attributes::kBits8, 8},
    {PNG_COLOR_TYPE_RGB, 8, false, Attributes::kRgbModel, Attributes::kBits32, 24},
    {PNG_COLOR_TYPE_RGB, 8, true, Attributes::kRgbModel, Attributes::kBits32, 24},
    {PNG_COLOR_TYPE_RGB, 16, false, Attributes::kRgbModel, Attributes::kBits32, 24},
    {PNG_COLOR_TYPE_RGB, 16, true, Attributes::kRgbModel, Attributes::kBits32, 24},
    {PNG_COLOR_TYPE_RGB_ALPHA, 8, false, Attributes::kRgbModel, Attributes::kBits32, 32},
    {PNG_COLOR_TYPE_RGB_ALPHA, 16, false, Attributes::kRgbModel, Attributes::kBits32, 32},
    {PNG_COLOR_TYPE_PALETTE, 1, false, Attributes::kRgbPaletteModel, Attributes::kBits8, 1},
    {PNG_COLOR_TYPE_PALETTE, 1, true, Attributes::kRgbPaletteModel, Attributes::kBits8, 1},
    {PNG_COLOR_TYPE_PALETTE, 2, false, Attributes::kRgbPaletteModel, Attributes::kBits8, 2},
    {PNG_COLOR_TYPE_PALETTE, 2, true, Attributes::kRgbPaletteModel, Attributes::kBits8, 2},
    {PNG_COLOR_TYPE_PALETTE, 4, false, Attributes::kRgbPaletteModel, Attributes::kBits8, 4},
    {PNG_COLOR_TYPE_PALETTE, 4, true, Attributes::kRgbPaletteModel, Attributes::kBits8, 4},
    {PNG_COLOR_TYPE_PALETTE, 8, false, Attributes::kRgbPaletteModel, Attributes::kBits8, 8},
    {PNG_COLOR_TYPE_PALETTE, 8, true, Attributes::kRgbPaletteModel, Attributes::kBits8, 8},
};

// Odd sizes: partial bytes of packed rows, and Adam7 passes that miss some rows and columns.
constexpr std::uint32_t kWidth = 37;
// At 37 by 23 a 1-bit row takes 5 bytes with 3 bits to spare, and the height is no multiple of the
// 8-row Adam7 pattern.
constexpr std::uint32_t kHeight = 23;

// A test image and the tRNS it carries: gray and RGB keys are the colour of pixel (0, 0), which
// pixel (5, 5) repeats; a 16-bit RGB pixel (6, 6) differs from the key in its low bytes only.
struct Fixture {
    PngTest::Image image;
    // Holds samples at the file's own depth, so a 16-bit key keeps its low bytes. Only the members
    // for the layout's colour type are filled; the others stay zero.
    png_color_16 key{};
    bool keyed = false;
    // Palette layouts only. encodeFixture looks at this first and takes a non-empty list as the
    // sign of a palette tRNS.
    std::vector<png_byte> alphas;
};

// Builds the image from the seed, then edits pixels so that the tRNS key has known matches and, at
// 16 bits, a near miss. The edits happen before any encoding, so the plain and the interlaced file
// hold the same samples.
Fixture makeFixture(Layout const& layout, std::uint64_t seed)
{
    Fixture f;
    f.image = PngTest::randomImage(kWidth, kHeight, layout.colorType, layout.depth, seed);
    // With keyed false and alphas empty, encodeFixture writes no tRNS chunk.
    if (!layout.trns)
        return f;
    PngTest::Image& image = f.image;
    f.keyed = layout.colorType != PNG_COLOR_TYPE_PALETTE;
    if (layout.colorType == PNG_COLOR_TYPE_GRAY) {
        f.key.gray = image.at(0, 0, 0);
        image.at(5, 5, 0) = f.key.gray;
    } else if (layout.colorType == PNG_COLOR_TYPE_RGB) {
        for (int c = 0; c < 3; ++c)
            image.at(5, 5, c) = image.at(0, 0, c);
        f.key.red = image.at(0, 0, 0);
        f.key.green = image.at(0, 0, 1);
        f.key.blue = image.at(0, 0, 2);
        // At 16 bits, a key sample of 0x1234 and its neighbour 0x1235 both shorten to 0x12. Pixel
        // (6, 6) therefore shows the key's colour but must stay opaque, which catches a reader
        // that compares after reducing to 8 bits.
        if (layout.depth == 16) {
            for (int c = 0; c < 3; ++c)
                image.at(6, 6, c) = image.at(0, 0, c);
            // Flipping the lowest bit always gives a different value in range, where adding one to
            // 65535 would wrap.
            image.at(6, 6, 1) ^= 1;
        }
    } else {
        // Two entries fit even a full 1-bit palette. In larger palettes the entries after them
        // have no alpha of their own, which PNG defines as opaque.
        f.alphas = {0, 128};
    }
    return f;
}

// Encodes a copy, so one const fixture can be written both plain and interlaced. The callback adds
// the tRNS chunk in the form the colour type needs: a list of alphas for a palette, a single key
// colour for gray and RGB.
Bytes encodeFixture(Fixture const& f, bool interlaced)
{
    PngTest::Image image = f.image;
    image.interlaced = interlaced;
    return PngTest::encode(image, [&](png_structp png, png_infop info) {
        if (!f.alphas.empty())
            png_set_tRNS(png, info, f.alphas.data(), static_cast<int>(f.alphas.size()), nullptr);
        else if (f.keyed)
            png_set_tRNS(png, info, nullptr, 1, &f.key);
    });
}

// The delivered rows as the reader's table defines them, from the samples GDAL reads.
Bytes gdalModel(std::string const& path, Layout const& layout, Fixture const& f)
{
    // Drivers have to be registered before GDALOpen can recognise a PNG. Each parameterised case
    // comes through here, and repeating the call does no harm.
    GDALAllRegister();
    GDALDatasetH dataset = GDALOpen(path.c_str(), GA_ReadOnly);
    if (dataset == nullptr)
        throw std::runtime_error("GDAL cannot open " + path);
    int const width = GDALGetRasterXSize(dataset);
    int const height = GDALGetRasterYSize(dataset);
    int const bands = GDALGetRasterCount(dataset);
    // One row-major plane per band, 16 bits per sample, so that samples of every depth fit
    // unreduced and the key can be compared exactly.
    std::vector<std::vector<std::uint16_t>> planes(static_cast<std::size_t>(bands));
    for (int b = 0; b < bands; ++b) {
        planes[b].resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        // GDAL counts bands from 1. The buffer has the size of the window, so nothing is
        // resampled, and the two zero spacings mean tightly packed samples.
        if (GDALRasterIO(GDALGetRasterBand(dataset, b + 1), GF_Read, 0, 0, width, height, planes[b].data(), width, height,
                         GDT_UInt16, 0, 0) != CE_None)
            throw std::runtime_error("GDAL cannot read " + path);
    }
    GDALClose(dataset);

    int const depth = layout.depth;
    // Brings a sample to 8 bits: 16-bit samples keep their high byte (0xABCD becomes 0xAB), while
    // smaller ones are stretched to the full range, 15 * 17 and 3 * 85 both giving 255.
    auto eight = [depth](std::uint16_t s) -> std::uint8_t {
        switch (depth) {
        case 16:
            return static_cast<std::uint8_t>(s >> 8);
        case 4:
            return static_cast<std::uint8_t>(s * 17);
        case 2:
            return static_cast<std::uint8_t>(s * 85);
        default:
            return static_cast<std::uint8_t>(s);
        }
    };
    // Narrower than the fixture's own flag, which is also set for gray: a gray key leaves no trace
    // in the delivered rows, since those have no alpha byte.
    bool const keyed = layout.trns && layout.colorType == PNG_COLOR_TYPE_RGB;
    Bytes model;
    for (int y = 0; y < height; ++y) {
        std::size_t const row = static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        if (layout.model == Attributes::kBitonalModel) {
            // Each row starts on a fresh byte: 37 pixels give (37 + 7) / 8 = 5 bytes, and the bits
            // left over stay zero.
            Bytes packed(static_cast<std::size_t>(width + 7) / 8, 0);
            // Sample 0 sets a bit, sample 1 leaves it clear, leftmost pixel in the highest bit.
            // Pixel 9, for instance, is bit 0x40 of byte 1.
            for (int x = 0; x < width; ++x)
                if (planes[0][row + x] == 0)
                    packed[static_cast<std::size_t>(x) / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            model.insert(model.end(), packed.begin(), packed.end());
            continue;
        }
        for (int x = 0; x < width; ++x) {
            std::size_t const at = row + static_cast<std::size_t>(x);
            if (layout.model == Attributes::kRgbPaletteModel) {
                // The index goes out unscaled, one byte per pixel even at depth 1. Palette alphas
                // do not change the rows.
                model.push_back(static_cast<std::uint8_t>(planes[0][at]));
            } else if (layout.model == Attributes::kRgbGrayModel) {
                // Only the first plane is used, so the alpha of gray-alpha images is dropped.
                model.push_back(eight(planes[0][at]));
            } else {
                for (int c = 0; c < 3; ++c)
                    model.push_back(eight(planes[c][at]));
                // Every RGB pixel takes four bytes, alpha last and opaque by default. The key test
                // below uses the full samples, not the shortened ones, and needs all three to
                // match.
                std::uint8_t alpha = 255;
                if (layout.colorType == PNG_COLOR_TYPE_RGB_ALPHA)
                    alpha = eight(planes[3][at]);
                else if (keyed && planes[0][at] == f.key.red && planes[1][at] == f.key.green && planes[2][at] == f.key.blue)
                    alpha = 0;
                model.push_back(alpha);
            }
        }
    }
    return model;
}

// Names a case such as Rgb16Trns. The table is indexed by the PNG colour type value; 1 and 5 are
// not defined by PNG and stay empty. GoogleTest needs these names to be unique, hence depth and
// tRNS in them.
std::string describe(::testing::TestParamInfo<Layout> const& info)
{
    static char const* const kTypes[] = {"Gray", "", "Rgb", "Palette", "GrayAlpha", "", "Rgba"};
    return std::string(kTypes[info.param.colorType]) + std::to_string(info.param.depth) + (info.param.trns ? "Trns" : "");
}

// Adds the layout parameter to the session fixture, which supplies the temporary directory used
// for the files.
class PngRowsTest : public VellTest::SessionTest, public ::testing::WithParamInterface<Layout> {};

// Each layout by name and through a stream, plain and Adam7, equals the model, with the table's
// model, sizes and palette.
TEST_P(PngRowsTest, EqualsTheModelOfGdalSamples)
{
    Layout const& layout = GetParam();
    // Colour type times 100 plus depth gives each pair its own seed, 216 for 16-bit RGB. The tRNS
    // flag is left out, so both variants start from the same random image.
    Fixture const fixture = makeFixture(layout, 0x5eed0000u + static_cast<std::uint64_t>(layout.colorType * 100 + layout.depth));
    PngFormatCodec const codec;
    std::string const plainPath = dir.file("plain.png");
    Bytes const plain = encodeFixture(fixture, false);
    PngTest::writeFile(plainPath, plain);
    // The model comes from the plain file alone and also serves the Adam7 file, so interlacing
    // must not alter a single delivered byte.
    Bytes const expected = gdalModel(plainPath, layout, fixture);
    if (layout.model == Attributes::kRgbModel && layout.trns) {
        // Byte 3 is the alpha of pixel (0, 0), whose colour is the key. If GDAL's samples did not
        // match the key, the model would hold only opaque pixels and test no transparency.
        ASSERT_EQ(expected[3], 0) << "the key pixel is transparent in the model";
    }

    Bytes const interlaced = encodeFixture(fixture, true);
    std::string const interlacedPath = dir.file("adam7.png");
    PngTest::writeFile(interlacedPath, interlaced);

    for (bool const adam7 : {false, true}) {
        SCOPED_TRACE(adam7 ? "interlaced" : "plain");
        Vell::FileSpecifier const spec = VellTest::pathSpec(adam7 ? interlacedPath : plainPath);
        std::unique_ptr<Vell::ReadImageFileInterface> byName(codec.openImage(&spec));
        ASSERT_NE(byName, nullptr);
        ASSERT_EQ(byName->numFrames(), 1);
        std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(byName->getFrame(0));
        ASSERT_NE(frame, nullptr);
        int rows = 0;
        int columns = 0;
        frame->dimensions(rows, columns);
        EXPECT_EQ(rows, static_cast<int>(kHeight));
        EXPECT_EQ(columns, static_cast<int>(kWidth));
        EXPECT_EQ(frame->dataModel(), layout.model);
        EXPECT_EQ(frame->bitsPerPixel(), layout.bits);
        EXPECT_EQ(frame->bitsUsedPerPixel(), layout.bitsUsed);
        // Layouts without a palette must report zero entries.
        EXPECT_EQ(frame->numPaletteEntries(), static_cast<int>(fixture.image.palette.size()));
        if (!fixture.image.palette.empty()) {
            // Entries are packed in three bytes, red at offset 0 and blue at offset 2, so a
            // swapped channel order shows up.
            Bytes palette(fixture.image.palette.size() * 3);
            frame->getPaletteEntries(static_cast<int>(fixture.image.palette.size()), palette.data());
            for (std::size_t i = 0; i < fixture.image.palette.size(); ++i) {
                EXPECT_EQ(palette[3 * i], fixture.image.palette[i].red);
                EXPECT_EQ(palette[3 * i + 2], fixture.image.palette[i].blue);
            }
        }
        // Comparing whole buffers checks the length too: 37 * 23 * 4 = 3404 bytes for RGB, 851 for
        // gray and palette, 115 for bitonal.
        EXPECT_EQ(PngTest::readRows(*frame), expected);

        Bytes const& bytes = adam7 ? interlaced : plain;
        // Declared before the reader and frame made from it, so it is destroyed after them.
        VellTest::ByteStream stream(bytes);
        std::unique_ptr<Vell::ReadImageFileInterface> byStream(codec.openImage(&stream));
        ASSERT_NE(byStream, nullptr);
        std::unique_ptr<Vell::ReadImageFileFrameInterface> streamFrame(byStream->getFrame(0));
        ASSERT_NE(streamFrame, nullptr);
        EXPECT_EQ(PngTest::readRows(*streamFrame), expected);
        // A second iterator reads the source again from its start.
        EXPECT_EQ(PngTest::readRows(*streamFrame), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryLayout, PngRowsTest, ::testing::ValuesIn(kLayouts), describe);

// For single cases that need the session and directory but no layout parameter.
class PngFrameTest : public VellTest::SessionTest {};

// Rows of 0x00 samples read as 0xFF bytes, the bits past the last pixel clear.
TEST_F(PngFrameTest, BitonalRowsAreInvertedAndPaddedWithZeros)
{
    PngTest::Image image = PngTest::randomImage(10, 2, PNG_COLOR_TYPE_GRAY, 1, 1);
    // Replaces the random samples: with all of them black, the expected bytes can be written out
    // by hand.
    std::fill(image.samples.begin(), image.samples.end(), 0);
    for (bool const adam7 : {false, true}) {
        image.interlaced = adam7;
        // Each pass overwrites the same file; the reader and frame of the pass before are already
        // destroyed by then.
        PngTest::writeFile(dir.file("black.png"), PngTest::encode(image));
        PngFormatCodec const codec;
        Vell::FileSpecifier const spec = VellTest::pathSpec(dir.file("black.png"));
        std::unique_ptr<Vell::ReadImageFileInterface> file(codec.openImage(&spec));
        std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(file->getFrame(0));
        // Ten pixels fill one byte and the top two bits of the next, 0xC0, and the image has two
        // such rows.
        EXPECT_EQ(PngTest::readRows(*frame), (Bytes{0xFF, 0xC0, 0xFF, 0xC0})) << adam7;
    }
}

// The frame of a file read by name again and again, and what it does not serve.
TEST_F(PngFrameTest, ReadsAgainAndServesOnlyFrameZero)
{
    PngTest::Image const image = PngTest::randomImage(9, 7, PNG_COLOR_TYPE_RGB, 8, 2);
    PngTest::writeFile(dir.file("rgb.png"), PngTest::encode(image));
    PngFormatCodec const codec;
    Vell::FileSpecifier const spec = VellTest::pathSpec(dir.file("rgb.png"));
    std::unique_ptr<Vell::ReadImageFileInterface> file(codec.openImage(&spec));
    // An index outside the single frame gives a null pointer, not an exception.
    EXPECT_EQ(file->getFrame(1), nullptr);
    EXPECT_EQ(file->getFrame(-1), nullptr);
    std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(file->getFrame(0));
    // Only a reference for the later reads; PngRowsTest is what checks pixel values against the
    // model.
    Bytes const first = PngTest::readRows(*frame);
    EXPECT_EQ(PngTest::readRows(*frame), first);
    // A second frame object from the same file, taken while the first is still alive, must deliver
    // the same rows.
    std::unique_ptr<Vell::ReadImageFileFrameInterface> again(file->getFrame(0));
    EXPECT_EQ(PngTest::readRows(*again), first);
    EXPECT_FALSE(frame->isSupportedAccessMethod(Vell::ReadImageFileFrameInterface::kSubRegion));
    EXPECT_TRUE(frame->isSupportedAccessMethod(Vell::ReadImageFileFrameInterface::kSequentialRows));
    EXPECT_EQ(frame->getProperty(PngTest::multiByte("11185")), nullptr) << "interlacing is not served by name";

    // Cloned from a file that is still open and has been read. The clone is owned and released
    // separately from the original.
    std::unique_ptr<Vell::ReadImageFileInterface> clone(codec.cloneOpenImage(file.get()));
    ASSERT_NE(clone, nullptr);
    std::unique_ptr<Vell::ReadImageFileFrameInterface> cloned(clone->getFrame(0));
    EXPECT_EQ(PngTest::readRows(*cloned), first);
}

// The session registers the codec and chooses it for PNG files; a file read descriptor builds the
// frame's model and reads the rows, again after its copy has read them.
TEST_F(PngFrameTest, TheSessionChoosesTheCodecAndReadsThroughADescriptor)
{
    PngFormatCodec codec;
    EXPECT_TRUE(session->isCompatibleFormatCodec(pngApiVersion()));
    // An assertion that stops the test, since the lookup and the descriptor below depend on the
    // registration.
    ASSERT_TRUE(session->registerFormatCodec(codec));
    PngTest::Image const image = PngTest::randomImage(13, 6, PNG_COLOR_TYPE_PALETTE, 4, 4);
    std::string const path = dir.file("palette.png");
    PngTest::writeFile(path, PngTest::encode(image));
    Vell::ImageFormatCodec const* chosen = nullptr;
    EXPECT_EQ(Vell::FileReadDescriptor::findImageFileCodec(VellTest::pathSpec(path), chosen), 0);
    // Compares addresses: the lookup has to return this registered object, not a copy or another
    // codec that reads PNG.
    EXPECT_EQ(chosen, &codec);

    Vell::FileReadDescriptor descriptor(VellTest::pathSpec(path));
    // The cast gives null for any other model type, which the next line turns into a failure. The
    // test does not delete the model it gets from the descriptor.
    auto const* model = dynamic_cast<Vell::RgbPaletteModel const*>(descriptor.dataModel());
    ASSERT_NE(model, nullptr);
    // Samples of a 4-bit palette lie in 0 to 15, so narrowing them to bytes loses nothing; the
    // rows are expected unpacked, 13 bytes each.
    Bytes expected(image.samples.begin(), image.samples.end());
    for (int pass = 0; pass < 2; ++pass) {
        std::unique_ptr<Vell::RowProviderInterface> rows(descriptor.read());
        ASSERT_NE(rows, nullptr);
        EXPECT_EQ(VellTest::pullImage(*rows, 13), expected) << pass;
    }
    // Copied after the original has been read twice; the copy must still deliver the image from
    // its first row.
    Vell::FileReadDescriptor copy(descriptor);
    std::unique_ptr<Vell::RowProviderInterface> rows(copy.read());
    EXPECT_EQ(VellTest::pullImage(*rows, 13), expected);
    // Releases the row provider before closing the descriptor it came from.
    rows.reset();
    descriptor.close();
    copy.close();
}

} // namespace
