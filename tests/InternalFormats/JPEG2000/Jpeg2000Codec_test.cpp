// The JPEG 2000 codec read through the codec contract, against OpenJPEG's and GDAL's own reading.
#include "InternalFormats/JPEG2000/Jpeg2000Correlation.h"
#include "InternalFormats/JPEG2000/Jpeg2000FormatCodec.h"
#include "InternalFormats/ViewRowIterator.h"
#include "Jpeg2000Files.h"
#include "Jpeg2000Rows.h"
#include "TestSupport.h"
#include "Vell/DataBuffer.h"
#include "Vell/FormatCodecCorrelation.h"
#include "Vell/FormatCodecExceptions.h"
#include "Vell/Geometry.h"
#include "Vell/FormatCodecProperties.h"
#include "Vell/FormatCodecPropertySet.h"
#include "Vell/ReadImageFileInterface.h"
#include "Vell/RowIteratorInterface.h"
#include "Vell/WriteImageFileInterface.h"

#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

namespace {

using VellTest::Delivered;
using VellTest::J2kRaster;
using VellTest::Window;

// Fixture for the reading tests. Paths go through `open` and `frameOf` to a frame, `read` and
// `windowOf` turn a frame into delivered bytes, and the `expect` helpers compare those bytes with
// a source raster or with OpenJPEG's decode.
class Jpeg2000Test : public VellTest::SessionTest {
protected:
    std::unique_ptr<Vell::ReadImageFileInterface> open(std::string const& path)
    {
        // The specifier is a local that is gone once this returns, so the tests count on the
        // opened image not needing its address afterwards.
        Vell::FileSpecifier const spec = VellTest::pathSpec(path);
        return std::unique_ptr<Vell::ReadImageFileInterface>(codec.openImage(&spec));
    }

    // The image file object is destroyed on return, before the caller uses the frame. Each test
    // that goes through here therefore also requires that a frame can outlive the file object it
    // came from.
    std::unique_ptr<Vell::ReadImageFileFrameInterface> frameOf(std::string const& path)
    {
        std::unique_ptr<Vell::ReadImageFileInterface> file = open(path);
        return std::unique_ptr<Vell::ReadImageFileFrameInterface>(file->getFrame(0));
    }

    static Delivered read(Vell::ReadImageFileFrameInterface& frame, Window const& window = Window())
    {
        return VellTest::readFrame(frame, window);
    }

    // The window [x0, x1) x [y0, y1) of the frame, delivered at the given size (0: its own).
    static Window windowOf(int x0, int y0, int x1, int y1, int scaledWidth = 0, int scaledHeight = 0)
    {
        // `Window` names its last row and column inclusively, hence the -1 on both ends. For
        // example, windowOf(17, 19, 31, 28) covers columns 17 to 30 and rows 19 to 27, which is 14
        // x 9 pixels.
        Window window;
        window.firstColumn = x0;
        window.firstRow = y0;
        window.lastColumn = x1 - 1;
        window.lastRow = y1 - 1;
        window.scaledWidth = scaledWidth;
        window.scaledHeight = scaledHeight;
        return window;
    }

    // Every delivered byte equals want(byte, column, row); the first few that differ are told.
    template <class Want>
    static void expectBytes(Delivered const& got, int pixelBytes, Want want)
    {
        // Rows must be packed with no padding, or the per-byte comparison below would mean
        // nothing. A failed ASSERT leaves only this helper; the calling test carries on.
        ASSERT_EQ(got.rowBytes, got.columns * pixelBytes);
        int mismatches = 0;
        for (int y = 0; y < got.rows; ++y)
            for (int x = 0; x < got.columns; ++x)
                for (int b = 0; b < pixelBytes; ++b) {
                    int const expected = want(b, x, y);
                    // The counter sits behind the &&, so it moves only on a byte that differs, and
                    // goes on counting after the messages stop. With 12 wrong bytes, five are
                    // described and the final check reports 12.
                    if (got.at(x, y, b, pixelBytes) != expected && mismatches++ < 5)
                        ADD_FAILURE() << "pixel " << x << "," << y << " byte " << b << ": " << int(got.at(x, y, b, pixelBytes))
                                      << " != " << expected;
                }
        EXPECT_EQ(mismatches, 0);
    }

    // Every delivered pixel equals the raster's (top 8 bits), colour files with 255 in byte 3.
    static void expectEqual(Delivered const& got, J2kRaster const& source)
    {
        ASSERT_EQ(got.rows, source.height);
        ASSERT_EQ(got.columns, source.width);
        // A single band is delivered as 1 byte a pixel, anything else as 4. Byte 3 must be 255
        // even for a four-band source, so the fourth band's samples are not looked at and are
        // expected not to come through.
        expectBytes(got, source.bands == 1 ? 1 : 4,
                    [&](int b, int x, int y) { return b < 3 ? source.at8(source.bands == 1 ? 0 : b, x, y) : 255; });
    }

    // Every delivered pixel equals OpenJPEG's decoded sample under it: the decode taken at the
    // nearest pixel for the delivered size, clamped to 8 bits; colour files with 255 in byte 3.
    static void expectSampledFrom(Delivered const& got, VellTest::J2kDecoded const& oracle)
    {
        // Byte 3 is answered before the oracle is asked, because a three-band decode has no band
        // 3. When the delivered size equals the oracle's, the nearest pixel is the one at the same
        // position and this becomes a pixel-for-pixel comparison.
        expectBytes(got, oracle.bands == 1 ? 1 : 4, [&](int b, int x, int y) {
            if (b == 3)
                return 255;
            int const sample = oracle.at(b, InternalFormats::ViewRowIterator::nearestSource(x, oracle.width, got.columns),
                                         InternalFormats::ViewRowIterator::nearestSource(y, oracle.height, got.rows));
            // A lossy decode can overshoot the 8-bit range, and the oracle keeps its samples as
            // integers. A sample of -3 is expected as 0, and one of 260 as 255.
            return std::min(std::max(sample, 0), 255);
        });
    }

    Vell::ImageFormatCodec::Decodability decodable(std::string const& path) const
    {
        return codec.isDecodableFile(VellTest::pathSpec(path), nullptr);
    }

    // Being a member, the codec is destroyed after the test body's locals, so the frames and files
    // a test holds are released while it still exists.
    Jpeg2000FormatCodec codec;
};

TEST_F(Jpeg2000Test, IdentityAnswers)
{
    unsigned int major = 0, minor = 0, build = 0;
    codec.getLibVersionInfo(major, minor, build);
    // The three parts are packed into one number so that a single check covers them: 1, 0 and 103
    // give 1 x 1000000 + 0 x 1000 + 103 = 1000103.
    EXPECT_EQ(major * 1000000 + minor * 1000 + build, 1000103u);
    codec.getApiVersionInfo(major, minor);
    EXPECT_EQ(major, 6u);
    EXPECT_EQ(jpeg2000ApiVersion()->majorVersion(), 6);
    EXPECT_EQ(jpeg2000ApiVersion()->minorVersion(), 0);
    EXPECT_EQ(codec.getNumExtensions(), 2);
    EXPECT_TRUE(codec.isFormatFeature(Vell::ImageFormatCodec::kFeature0));
    EXPECT_TRUE(codec.isFormatFeature(Vell::ImageFormatCodec::kFeature1));
    EXPECT_FALSE(codec.isFormatFeature(Vell::ImageFormatCodec::kFeature2));
    for (auto id : {Vell::FormatCodecPropertyInterface::kCompression, Vell::FormatCodecPropertyInterface::kAssociation,
                    Vell::FormatCodecPropertyInterface::kCorrelation})
        EXPECT_TRUE(codec.isSupportedProperty(id, nullptr));
    EXPECT_FALSE(codec.isSupportedProperty(Vell::FormatCodecPropertyInterface::kDensity, nullptr));
    Vell::StringBuffer text;
    EXPECT_TRUE(codec.getFormatName(text));
    EXPECT_EQ(text.numDataBytes(), 1);
    EXPECT_EQ(codec.codecCapability(), Vell::ImageFormatCodec::kDecode | Vell::ImageFormatCodec::kEncode);
    // The caller owns the writer. It has to exist because the capability checked above includes
    // encoding, and it must point back to the very codec that made it.
    std::unique_ptr<Vell::WriteImageFileInterface> writer(codec.writeImage());
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(writer->formatCodec(), &codec);
}

// Lossless files from both writers read back exactly, 16-bit samples as their top 8 bits.
struct LosslessCase {
    // Also the suffix of the generated test name, so it must be unique within the suite and hold
    // only characters that gtest accepts in a name.
    char const* what;
    // Chooses the writer: GDAL's driver when true, the OpenJPEG helper when false.
    bool gdal;
    bool jp2;
    int bands;
    // Depth of the source samples. The frame delivers 8 bits whatever this is, so 12-bit and
    // 16-bit cases are compared through `at8`, the top 8 bits.
    int bits;
    int tile;     // 0: one tile
    int width;
    int height;
};

// Cases print by name: gtest would print their bytes, padding and all.
void PrintTo(LosslessCase const& c, std::ostream* out) { *out << c.what; }

class Jpeg2000LosslessTest : public Jpeg2000Test, public ::testing::WithParamInterface<LosslessCase> {};

TEST_P(Jpeg2000LosslessTest, ReadsEqualToTheSource)
{
    LosslessCase const& c = GetParam();
    J2kRaster const source = VellTest::j2kPattern(c.width, c.height, c.bands, c.bits);
    std::string const path = dir.file(std::string("lossless") + (c.jp2 ? ".jp2" : ".j2k"));
    if (c.gdal) {
        // Both options are needed for an exact match: the reversible wavelet alone may still drop
        // data to reach a quality, and QUALITY=100 alone leaves the irreversible transform in use.
        std::vector<std::string> options = {"QUALITY=100", "REVERSIBLE=YES", c.jp2 ? "CODEC=JP2" : "CODEC=J2K"};
        // With no tile size given, GDAL's default block applies, which is larger than the images
        // of the cases that leave it at 0, so those are written as one tile.
        if (c.tile > 0) {
            options.push_back("BLOCKXSIZE=" + std::to_string(c.tile));
            options.push_back("BLOCKYSIZE=" + std::to_string(c.tile));
        }
        ASSERT_TRUE(VellTest::writeGdalJp2(path, source, options));
    } else {
        // The 4 is the number of resolutions, the same argument that the small-window tests fill
        // from `f.resolutions`.
        ASSERT_TRUE(VellTest::writeOpenJpeg(path, source, c.jp2, 4, c.tile));
    }
    EXPECT_EQ(decodable(path), Vell::ImageFormatCodec::kDecodable);
    std::unique_ptr<Vell::ReadImageFileFrameInterface> frame = frameOf(path);
    int rows = 0, columns = 0;
    frame->dimensions(rows, columns);
    EXPECT_EQ(rows, c.height);
    EXPECT_EQ(columns, c.width);
    // Used bits and stored bits differ for colour: 24 bits carry the image, while each pixel takes
    // 32. A four-band file answers 24 as well, in keeping with its byte 3 being a constant 255.
    EXPECT_EQ(frame->bitsUsedPerPixel(), c.bands == 1 ? 8 : 24);
    EXPECT_EQ(frame->dataModel(), c.bands == 1 ? Vell::DataModelAttributes::kRgbGrayModel : Vell::DataModelAttributes::kRgbModel);
    EXPECT_EQ(frame->bitsPerPixel(), c.bands == 1 ? Vell::DataModelAttributes::kBits8 : Vell::DataModelAttributes::kBits32);
    expectEqual(read(*frame), source);
}

// The sizes are chosen so that tiles do not divide them. Tiles of 16 over 45 x 38 make 3 x 3
// tiles, with the last column 13 pixels wide and the last row 6 high; tiles of 32 over 70 x 50 end
// in a column of 6 and a row of 18.
INSTANTIATE_TEST_SUITE_P(
    Writers, Jpeg2000LosslessTest,
    ::testing::Values(
        // opj_compress's way: one tile, colour transform for RGB
        LosslessCase{"OpjJp2Gray", false, true, 1, 8, 0, 37, 29}, LosslessCase{"OpjJ2kRgb", false, false, 3, 8, 0, 40, 33},
        LosslessCase{"OpjJp2Rgba", false, true, 4, 8, 0, 31, 22},
        // tiles whose edges cut the image unevenly, and wide samples
        LosslessCase{"OpjJ2kRgbTiles", false, false, 3, 8, 16, 45, 38},
        LosslessCase{"OpjJp2Gray16", false, true, 1, 16, 0, 33, 21},
        // GDAL's JP2OpenJPEG driver: tiled by default, its own boxes
        LosslessCase{"GdalJp2Gray", true, true, 1, 8, 32, 70, 50}, LosslessCase{"GdalJp2Rgb", true, true, 3, 8, 32, 70, 50},
        LosslessCase{"GdalJp2Rgba", true, true, 4, 8, 0, 41, 27}, LosslessCase{"GdalJ2kRgb16", true, false, 3, 16, 0, 30, 20},
        LosslessCase{"GdalJp2Gray12", true, true, 1, 12, 0, 24, 19}),
    [](::testing::TestParamInfo<LosslessCase> const& info) { return std::string(info.param.what); });

// The probe has three outcomes, and this is the middle one: the format is recognised, but the band
// count cannot be delivered. Opening the file still succeeds; the refusal comes only when the
// frame is asked for.
TEST_F(Jpeg2000Test, TwoBandsAreRecognisedButNotDelivered)
{
    std::string const path = dir.file("two.jp2");
    ASSERT_TRUE(VellTest::writeOpenJpeg(path, VellTest::j2kPattern(20, 10, 2, 8), true, 3));
    EXPECT_EQ(decodable(path), Vell::ImageFormatCodec::kFormatNotDecodable);
    std::unique_ptr<Vell::ReadImageFileInterface> file = open(path);
    // The `delete` frees the frame should getFrame return one after all, so a failing check does
    // not leak it.
    EXPECT_VELL_THROW(delete file->getFrame(0), Vell::FormatCodecException,
                      "Jpeg2000ReadFileFrame: unsupported band count", Vell::FormatCodecException::kCorruptImageFile);
}

TEST_F(Jpeg2000Test, OtherFilesAreNotThisFormat)
{
    std::string const text = dir.file("text.jp2");
    // The stream is a temporary, closed at the end of the statement, so the whole text is on disk
    // before the probe reads it. The name ends in .jp2 to show that the content decides, not the
    // extension.
    std::ofstream(text) << "not a JPEG 2000 file at all";
    EXPECT_EQ(decodable(text), Vell::ImageFormatCodec::kNotThisFormat);
    // A missing file, a directory and an unset specifier must get an answer like any foreign file;
    // an exception from the probe would fail the test.
    EXPECT_EQ(decodable(dir.file("missing.jp2")), Vell::ImageFormatCodec::kNotThisFormat);
    EXPECT_EQ(decodable(dir.path()), Vell::ImageFormatCodec::kNotThisFormat);
    EXPECT_EQ(codec.isDecodableFile(Vell::FileSpecifier(), nullptr), Vell::ImageFormatCodec::kNotThisFormat);
    EXPECT_EQ(decodable(""), Vell::ImageFormatCodec::kNotThisFormat);
}

// Windows and reductions equal OpenJPEG's own decode of the same area at the same reduction.
struct AreaCase {
    char const* what;
    int tile;
    // Number of halvings in both directions: 0 is full size, 1 a half, 2 a quarter, 3 an eighth.
    int reduction;
    int x0, y0, x1, y1;   // frame pixels, ends exclusive
    int offset = 0;       // where the image starts on the reference grid
};

void PrintTo(AreaCase const& c, std::ostream* out) { *out << c.what; }

class Jpeg2000AreaTest : public Jpeg2000Test, public ::testing::WithParamInterface<AreaCase> {};

TEST_P(Jpeg2000AreaTest, EqualsOpenJpegDecodingTheArea)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    AreaCase const& c = GetParam();
    J2kRaster const source = VellTest::j2kPattern(150, 110, 3, 8);
    std::string const path = dir.file("areas.j2k");
    // Lossy where the encoder allows it: it refuses one-pixel tile edges, which offsets make.
    ASSERT_TRUE(VellTest::writeOpenJpeg(path, source, false, 5, c.tile, c.offset == 0, c.offset));
    VellTest::J2kDecoded oracle;
    // OpenJPEG takes the area on the reference grid, while the frame counts pixels from the
    // image's own corner. The offset is therefore added here and left out of the window below. For
    // OffsetImageAcrossTiles, columns 3 to 140 of the frame are 24 to 161 for OpenJPEG.
    ASSERT_TRUE(VellTest::decodeOpenJpeg(path, false, c.reduction, c.x0 + c.offset, c.y0 + c.offset, c.x1 + c.offset,
                                         c.y1 + c.offset, oracle));

    std::unique_ptr<Vell::ReadImageFileFrameInterface> frame = frameOf(path);
    // A reduced window is asked at the size OpenJPEG arrived at, since that depends on where the
    // window starts and not just on its length. In InsideOneTile, rows 33 to 60 become 17 to 30 on
    // the halved grid, so 27 rows give 13.
    Delivered const got = read(*frame, c.reduction > 0 ? windowOf(c.x0, c.y0, c.x1, c.y1, oracle.width, oracle.height)
                                                        : windowOf(c.x0, c.y0, c.x1, c.y1));
    ASSERT_EQ(got.columns, oracle.width);
    ASSERT_EQ(got.rows, oracle.height);
    expectSampledFrom(got, oracle);
}

// Tiles of 32 cut the 150 x 110 image into 5 x 4, the last ones 22 wide and 14 high.
// WindowAcrossTiles touches all five tile columns and the first three tile rows, while
// InsideOneTile stays within the tile that spans 32 to 64 on both axes.
INSTANTIATE_TEST_SUITE_P(
    Areas, Jpeg2000AreaTest,
    ::testing::Values(AreaCase{"WholeOneTile", 0, 0, 0, 0, 150, 110}, AreaCase{"WindowOneTile", 0, 0, 13, 7, 101, 96},
                      AreaCase{"HalfOneTile", 0, 1, 0, 0, 150, 110}, AreaCase{"OddWindowEighth", 0, 3, 5, 3, 149, 107},
                      AreaCase{"WindowAcrossTiles", 32, 0, 20, 30, 131, 77},
                      AreaCase{"QuarterAcrossTiles", 32, 2, 7, 9, 143, 101},
                      AreaCase{"InsideOneTile", 32, 1, 33, 33, 63, 60},
                      // an image and tiles that do not start at the grid's origin
                      AreaCase{"OffsetImageAcrossTiles", 32, 1, 3, 11, 140, 97, 21},
                      AreaCase{"OffsetImageWhole", 0, 2, 0, 0, 150, 110, 13}),
    [](::testing::TestParamInfo<AreaCase> const& info) { return std::string(info.param.what); });

// 1000 columns read as 333 (and 120 rows as 40): the half-size image, sampled at the nearest
// pixel by an independent model of floor((i + 0.5) x 500 / 333).
TEST_F(Jpeg2000Test, ReducedSizeTakesTheNearestPixelOfTheNextReduction)
{
    J2kRaster const source = VellTest::j2kPattern(1000, 120, 1, 8);
    std::string const path = dir.file("wide.jp2");
    ASSERT_TRUE(VellTest::writeOpenJpeg(path, source, true, 4, 256));
    VellTest::J2kDecoded half;
    // One halving is the expected choice. The half image, 500 x 60, still holds at least the 333 x
    // 40 pixels asked for, whereas a quarter, 250 x 30, would hold too few.
    ASSERT_TRUE(VellTest::decodeOpenJpeg(path, true, 1, 0, 0, 1000, 120, half));
    ASSERT_EQ(half.width, 500);
    ASSERT_EQ(half.height, 60);
    std::unique_ptr<Vell::ReadImageFileFrameInterface> frame = frameOf(path);
    Window window;
    window.scaledWidth = 333;
    window.scaledHeight = 40;
    Delivered const got = read(*frame, window);
    ASSERT_EQ(got.columns, 333);
    ASSERT_EQ(got.rows, 40);
    int mismatches = 0;
    for (int y = 0; y < 40; ++y) {
        // The row step is 1.5 and sampling is at pixel centres: row 0 takes 0.75, so 0; row 1
        // takes 2.25, so 2; row 39 takes 59.25, so 59, the last row of the half image.
        int const sourceRow = static_cast<int>((y + 0.5) * 60.0 / 40.0);
        for (int x = 0; x < 333; ++x) {
            // Worked out here rather than through `nearestSource`, so the codec's rounding is
            // checked against separate arithmetic. The last column, 332, gives 499.2 and so 499,
            // which stays inside the half image.
            int const sourceColumn = static_cast<int>((x + 0.5) * 500.0 / 333.0);
            if (got.at(x, y, 0, 1) != half.at(0, sourceColumn, sourceRow))
                ++mismatches;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// Small windows and reductions of lossless files, against OpenJPEG's decode of the same area at
// the reduction the read should take, sampled at the nearest pixel: a window asked at its own size
// (1 x 1 at any offset, thin, odd) comes from the full resolution, whatever its offset's parity;
// a reduction is taken only when both axes are asked fewer pixels, and never one whose pixel step
// is beyond the caller's.
struct SmallWindowFile {
    char const* what;
    bool jp2;
    int bands;
    int tile;   // 0: one tile
    // Counts the full size too, so n resolutions allow n - 1 halvings. The table below goes down
    // to an eighth, so a file added to this suite needs at least 4.
    int resolutions;
};

void PrintTo(SmallWindowFile const& f, std::ostream* out) { *out << f.what; }

class Jpeg2000SmallWindowTest : public Jpeg2000Test, public ::testing::WithParamInterface<SmallWindowFile> {};

TEST_P(Jpeg2000SmallWindowTest, ReadsTheResolutionTheCallerAsked)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    SmallWindowFile const& f = GetParam();
    std::string const path = dir.file(f.jp2 ? "small.jp2" : "small.j2k");
    ASSERT_TRUE(VellTest::writeOpenJpeg(path, VellTest::j2kPattern(70, 50, f.bands, 8), f.jp2, f.resolutions, f.tile));
    std::unique_ptr<Vell::ReadImageFileFrameInterface> frame = frameOf(path);
    // The last number is the reduction expected of the codec, worked out by hand. 64 x 48 as 16 x
    // 12 has a step of 4, so two halvings. 2 x 2 at 8,8 as 1 x 1 has a step of 2, so one: the
    // quarter image also has a pixel there, but its step of 4 is beyond the caller's. 1 x 10 as 1
    // x 5 keeps its full width, so nothing is reduced and only the rows are sampled.
    struct {
        int x0, y0, width, height;
        int outWidth, outHeight;   // 0: not scaled
        int reduction;
    } const cases[] = {
        {4, 6, 1, 1, 0, 0, 0},     {4, 6, 1, 1, 1, 1, 0},     {5, 7, 1, 1, 0, 0, 0},   {8, 3, 1, 1, 0, 0, 0},
        {3, 8, 1, 1, 0, 0, 0},     {0, 0, 1, 1, 0, 0, 0},     {69, 49, 1, 1, 0, 0, 0}, {16, 16, 1, 1, 0, 0, 0},
        {10, 4, 1, 9, 0, 0, 0},    {10, 4, 9, 1, 0, 0, 0},    {11, 5, 1, 8, 0, 0, 0},  {14, 14, 2, 2, 0, 0, 0},
        {15, 15, 2, 2, 0, 0, 0},   {15, 13, 3, 5, 0, 0, 0},   {30, 20, 5, 3, 0, 0, 0}, {31, 31, 7, 7, 7, 7, 0},
        // an axis asked whole stays whole: only the other is sampled
        {10, 4, 1, 10, 1, 5, 0},   {8, 8, 40, 20, 20, 20, 0},
        // real reductions
        {14, 14, 2, 2, 1, 1, 1},   {4, 2, 64, 48, 32, 24, 1}, {4, 2, 64, 48, 16, 12, 2}, {2, 4, 61, 41, 31, 21, 1},
        {0, 0, 70, 50, 9, 7, 3},
        // no coarser than the caller's step, however few pixels the window holds
        {8, 8, 2, 2, 1, 1, 1},     {8, 8, 4, 4, 1, 1, 2},     {0, 0, 9, 9, 2, 2, 2},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " at " << c.x0 << "," << c.y0 << " as "
                                          << c.outWidth << "x" << c.outHeight);
        VellTest::J2kDecoded oracle;
        // The oracle is decoded at the expected reduction, not at the delivered size. If the codec
        // picks another resolution, its pixels come from different wavelet levels and the
        // comparison shows it.
        ASSERT_TRUE(VellTest::decodeOpenJpeg(path, f.jp2, c.reduction, c.x0, c.y0, c.x0 + c.width, c.y0 + c.height, oracle));
        Delivered const got =
            read(*frame, windowOf(c.x0, c.y0, c.x0 + c.width, c.y0 + c.height, c.outWidth, c.outHeight));
        ASSERT_EQ(got.columns, c.outWidth > 0 ? c.outWidth : c.width);
        ASSERT_EQ(got.rows, c.outHeight > 0 ? c.outHeight : c.height);
        // The oracle may be larger than what is delivered. For 40 x 20 as 20 x 20 it stays at full
        // size, and the delivered columns 0, 1, 2 must equal its columns 1, 3, 5.
        expectSampledFrom(got, oracle);
    }
}

// Tiles of 16 split the 70 x 50 image into 5 x 4, and tiles of 24 into 3 x 3 with a last row only
// 2 pixels high, so small windows also fall on and beside tile edges.
INSTANTIATE_TEST_SUITE_P(Files, Jpeg2000SmallWindowTest,
                         ::testing::Values(SmallWindowFile{"OneTileGrayJp2", true, 1, 0, 6},
                                           SmallWindowFile{"TiledRgbJ2k", false, 3, 16, 4},
                                           SmallWindowFile{"TiledRgbaJp2", true, 4, 24, 4}),
                         [](::testing::TestParamInfo<SmallWindowFile> const& info) { return std::string(info.param.what); });

// Tile-parts of several tiles interleaved in the codestream, with and without their tiles'
// tile-part counts (made by tests/data/jpeg2000/make_fixtures.sh): whole equal to opj_decompress's
// pixels, a window across the tiles and a reduced read equal to OpenJPEG's decode of the area.
class Jpeg2000InterleavedTest : public Jpeg2000Test, public ::testing::WithParamInterface<char const*> {};

TEST_P(Jpeg2000InterleavedTest, ReadsAsOpjDecompressDecodesIt)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    std::string const path = VellTest::dataFile(std::string("jpeg2000/") + GetParam());
    std::ifstream ppm(VellTest::dataFile("jpeg2000/interleaved_tileparts.ppm"), std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as the
    // declaration of a function.
    std::vector<unsigned char> const decoded((std::istreambuf_iterator<char>(ppm)), std::istreambuf_iterator<char>());
    int const width = 48, height = 40;
    std::size_t const pixels = std::size_t(width) * height;
    // Must come before the pointer arithmetic below: with fewer than 3 x 1920 = 5760 bytes, the
    // start of the samples would lie before the buffer. It also covers reading the first two
    // bytes.
    ASSERT_GE(decoded.size(), 3 * pixels);
    ASSERT_EQ(decoded[0], 'P');
    ASSERT_EQ(decoded[1], '6');
    J2kRaster expected;
    expected.width = width;
    expected.height = height;
    expected.bands = 3;
    expected.samples.resize(3 * pixels);
    // The samples are the last 5760 bytes of a binary PPM, so counting back from the end skips the
    // text header without parsing it, whatever its length.
    unsigned char const* samples = decoded.data() + (decoded.size() - 3 * pixels);
    // The PPM interleaves its bands, while the raster keeps one whole band after another. Blue of
    // pixel 5 moves from samples[17] to position 2 x 1920 + 5 = 3845.
    for (int b = 0; b < 3; ++b)
        for (std::size_t i = 0; i < pixels; ++i)
            expected.samples[std::size_t(b) * pixels + i] = samples[3 * i + std::size_t(b)];

    EXPECT_EQ(decodable(path), Vell::ImageFormatCodec::kDecodable);
    std::unique_ptr<Vell::ReadImageFileFrameInterface> frame = frameOf(path);
    expectEqual(read(*frame), expected);

    // A window across all four tiles, and the whole image at half size.
    struct {
        int x0, y0, x1, y1, reduction;
    } const areas[] = {{17, 19, 31, 28, 0}, {0, 0, width, height, 1}};
    for (auto const& a : areas) {
        VellTest::J2kDecoded oracle;
        ASSERT_TRUE(VellTest::decodeOpenJpeg(path, false, a.reduction, a.x0, a.y0, a.x1, a.y1, oracle));
        // The oracle's size is passed for both areas. At reduction 0 it is the window's own 14 x
        // 9, which asks for no scaling; at reduction 1 it is 24 x 20.
        Delivered const got = read(*frame, windowOf(a.x0, a.y0, a.x1, a.y1, oracle.width, oracle.height));
        ASSERT_EQ(got.columns, oracle.width);
        ASSERT_EQ(got.rows, oracle.height);
        expectSampledFrom(got, oracle);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Jpeg2000InterleavedTest,
                         ::testing::Values("interleaved_tileparts.j2k", "interleaved_tileparts_uncounted.j2k"),
                         [](::testing::TestParamInfo<char const*> const& info) {
                             // The file names contain dots, which gtest does not accept in a test
                             // name, so the position in the list decides. Keep the counted file
                             // first; a third file would need a name of its own, or two tests
                             // would share one.
                             return std::string(info.index == 0 ? "Counted" : "Uncounted");
                         });

TEST_F(Jpeg2000Test, ScaledSizesClampToTheWindowAndAvailableResolutionsFollowIt)
{
    std::string const path = dir.file("small.j2k");
    ASSERT_TRUE(VellTest::writeOpenJpeg(path, VellTest::j2kPattern(40, 30, 1, 8), false, 3));
    std::unique_ptr<Vell::ReadImageFileFrameInterface> frame = frameOf(path);
    std::unique_ptr<Vell::RowIteratorInterface> rows(frame->getRowIterator());
    // A second view of the same iterator, still owned by `rows`, so it must not be deleted.
    auto* sub = dynamic_cast<Vell::SubSamplingRowIteratorInterface*>(rows.get());
    ASSERT_NE(sub, nullptr);
    struct {
        // Each axis is clamped by itself to between 1 and the window's 40 x 30: 100 x 10 becomes
        // 40 x 10, with the valid height kept, and 0 x -3 becomes 1 x 1.
        int width, height, wantWidth, wantHeight;
    } const cases[] = {{0, -3, 1, 1}, {100, 10, 40, 10}, {20, 300, 20, 30}, {40, 30, 40, 30}};
    for (auto const& c : cases) {
        sub->setScaledSize(Vell::Size(c.width, c.height));
        EXPECT_EQ(sub->numColumns(), c.wantWidth) << c.width;
        EXPECT_EQ(sub->numRows(), c.wantHeight) << c.height;
    }
    // Dropping the scale first makes the sizes below count the window's own pixels.
    sub->resetScaleFactor();
    // The arguments are row, then column. Both are pulled into the image, -5 to row 0 and 1000000
    // to column 39, the last one. The window's end stays where it was, so one column is left, a
    // single gray byte a row.
    sub->setStart(-5, 1000000);
    int row = 0, column = 0;
    sub->getStart(row, column);
    EXPECT_EQ(row, 0);
    EXPECT_EQ(column, 39);
    EXPECT_EQ(sub->numColumns(), 1);
    EXPECT_EQ(sub->rowBytes(), 1);

    // The frame itself answers this interface, without an iterator. The pointer is only borrowed
    // from `frame`.
    auto* resolutions = dynamic_cast<Vell::SubSamplingInterface*>(frame.get());
    ASSERT_NE(resolutions, nullptr);
    Vell::Size available, toRead;
    EXPECT_TRUE(resolutions->getAvailableResolution(Vell::Size(40, 30), Vell::Size(10, 7), available, toRead));
    EXPECT_EQ(available, Vell::Size(10, 7));
    EXPECT_EQ(toRead, Vell::Size(10, 7));
    // Only the height is asked whole here, yet the width is not reduced either: the answer is the
    // full 40 x 30. A reduction shrinks both axes together, so it is offered only when both ask
    // for fewer pixels.
    resolutions->getAvailableResolution(Vell::Size(40, 30), Vell::Size(10, 30), available, toRead);
    EXPECT_EQ(available, Vell::Size(40, 30));
    EXPECT_EQ(toRead, Vell::Size(40, 30));
}

TEST_F(Jpeg2000Test, RowsNeedABufferOfRowBytesAndAStartedRead)
{
    std::string const path = dir.file("rgb.jp2");
    ASSERT_TRUE(VellTest::writeOpenJpeg(path, VellTest::j2kPattern(16, 8, 3, 8), true, 2));
    std::unique_ptr<Vell::ReadImageFileFrameInterface> frame = frameOf(path);
    std::unique_ptr<Vell::RowIteratorInterface> rows(frame->getRowIterator());
    EXPECT_EQ(rows->rowBytes(), 64);
    Vell::DataBuffer whole(64);
    // The buffer already has the right size, so the only thing wrong is that reading has not
    // begun. That is reported as kCorruptImageFile, while a bad buffer gives kInvalidParameter.
    EXPECT_VELL_THROW(rows->getRow(&whole), Vell::FormatCodecException, "Jpeg2000RowIteratorUC_24_32::getRow",
                      Vell::FormatCodecException::kCorruptImageFile);
    rows->beginReadingRows();
    // 48 bytes would hold 16 pixels of 3 bytes, but a row is delivered with 4 bytes a pixel and
    // needs 64.
    Vell::DataBuffer packed(48);
    EXPECT_VELL_THROW(rows->getRow(&packed), Vell::FormatCodecException, "Jpeg2000RowIteratorUC_24_32::getRow",
                      Vell::FormatCodecException::kInvalidParameter);
    EXPECT_VELL_THROW(rows->getRow(nullptr), Vell::FormatCodecException, "Jpeg2000RowIteratorUC_24_32::getRow",
                      Vell::FormatCodecException::kInvalidParameter);
    // Succeeds after two refused calls, so a bad buffer neither ends the read nor requires a new
    // start.
    rows->getRow(&whole);
    // Seven steps from row 0 reach row 7, the last of the eight. Rows in between may be passed
    // over without being fetched.
    for (int r = 1; r < 8; ++r)
        rows->incrementRowPointer();
    rows->getRow(&whole);
    // Stepping past the last row is allowed in itself; it is the getRow that follows which must
    // throw.
    rows->incrementRowPointer();
    EXPECT_VELL_THROW(rows->getRow(&whole), Vell::FormatCodecException, "Jpeg2000RowIteratorUC_24_32::getRow",
                      Vell::FormatCodecException::kCorruptImageFile);
}

// Each iterator decodes on its own: two threads read one frame at once.
TEST_F(Jpeg2000Test, TwoThreadsReadOneFrame)
{
    J2kRaster const source = VellTest::j2kPattern(90, 70, 3, 8);
    std::string const path = dir.file("shared.jp2");
    ASSERT_TRUE(VellTest::writeOpenJpeg(path, source, true, 4, 32));
    std::unique_ptr<Vell::ReadImageFileFrameInterface> frame = frameOf(path);
    // Each thread fills a result of its own, and both are joined before either is compared, so the
    // frame is the only object the threads share. The checks stay on the main thread.
    Delivered first, second;
    std::thread one([&] { first = read(*frame); });
    std::thread two([&] { second = read(*frame); });
    one.join();
    two.join();
    expectEqual(first, source);
    expectEqual(second, source);
}

// GeoJP2 boxes place the image as GDAL reads it: lower-left corner and pixel size.
struct GeoCase {
    char const* what;
    int epsg;
    // In GDAL's order: left edge, pixel width, row rotation, top edge, column rotation, pixel
    // height. The height is negative for a north-up image.
    double geoTransform[6];
    char const* datum;
    char const* projection;
    Vell::FormatCodecCorrelation::Units units;
};

void PrintTo(GeoCase const& c, std::ostream* out) { *out << c.what; }

class Jpeg2000GeoTest : public Jpeg2000Test, public ::testing::WithParamInterface<GeoCase> {};

TEST_P(Jpeg2000GeoTest, PlacementEqualsGdal)
{
    GeoCase const& c = GetParam();
    std::string const path = dir.file("geo.jp2");
    VellTest::J2kGeo geo;
    geo.epsg = c.epsg;
    std::copy(std::begin(c.geoTransform), std::end(c.geoTransform), geo.geoTransform);
    // GMLJP2 is turned off so that the GeoJP2 box is the only placement in the file, and the codec
    // cannot pass by reading another.
    ASSERT_TRUE(VellTest::writeGdalJp2(path, VellTest::j2kPattern(60, 40, 1, 8), {"GeoJP2=YES", "GMLJP2=NO"}, geo));
    double x = 0, y = 0, pixelX = 0, pixelY = 0;
    // The transform gives the top left, the codec the bottom left. For Utm11North the 40 rows of
    // 30 m put the lower edge at 3751320 - 1200 = 3750120, and for Geographic at 34.2 - 0.1 =
    // 34.1.
    ASSERT_TRUE(VellTest::gdalLowerLeft(path, x, y, pixelX, pixelY));

    std::unique_ptr<Vell::ReadImageFileFrameInterface> frame = frameOf(path);
    std::unique_ptr<Vell::FormatCodecPropertyInterface> property(frame->getProperty(Vell::FormatCodecPropertyInterface::kCorrelation));
    // The base correlation type would not do: the description built from datum and projection is
    // read through this class.
    auto* correlation = dynamic_cast<Jpeg2000Correlation*>(property.get());
    ASSERT_NE(correlation, nullptr);
    VellTest::Placed const placed = VellTest::placementOf(*correlation);
    EXPECT_DOUBLE_EQ(placed.corner.x, x);
    EXPECT_DOUBLE_EQ(placed.corner.y, y);
    EXPECT_DOUBLE_EQ(placed.resolution.x, pixelX);
    EXPECT_DOUBLE_EQ(placed.resolution.y, pixelY);
    EXPECT_EQ(placed.units, c.units);
    Vell::StringBuffer description;
    correlation->getCoordinateSystemDescription(description);
    EXPECT_EQ(VellTest::text(description), std::string(c.datum) + " / " + c.projection);

    std::unique_ptr<Vell::FormatCodecPropertySetIterator> set(frame->newPropertySetIterator());
    std::vector<std::string> texts;
    // Properties of other types in the set are passed over by the cast, and only the texts are
    // gathered.
    for (set->start(); !set->endOfList(); set->step())
        if (auto* text = dynamic_cast<Jpeg2000StringProperty*>(set->openProperty())) {
            Vell::StringBuffer value;
            text->getValue(value);
            // The type id tells the two texts apart, 0 for the datum and 1 for the projection. The
            // list is compared whole, so order and number count too.
            texts.push_back(std::to_string(text->getTypeId()) + ":" + VellTest::text(value));
            EXPECT_EQ(text->getIdentifier(), Vell::FormatCodecPropertyInterface::kAssociation);
        }
    EXPECT_EQ(texts, (std::vector<std::string>{std::string("0:") + c.datum, std::string("1:") + c.projection}));
}

INSTANTIATE_TEST_SUITE_P(Systems, Jpeg2000GeoTest,
                         ::testing::Values(GeoCase{"Utm11North", 32611, {440720, 30, 0, 3751320, 0, -30}, "WGS84", "NUTM11",
                                                   Vell::FormatCodecCorrelation::kMeters},
                                           GeoCase{"Geographic", 4326, {-117.5, 0.001, 0, 34.2, 0, -0.0025}, "WGS84",
                                                   "GEODETIC", Vell::FormatCodecCorrelation::kDegrees}),
                         [](::testing::TestParamInfo<GeoCase> const& info) { return std::string(info.param.what); });

// Without a GeoJP2 box the file is RAW: no datum, no projection, and the world file places it.
TEST_F(Jpeg2000Test, RawFileFallsBackToItsWorldFile)
{
    std::string const path = dir.file("plain.jp2");
    ASSERT_TRUE(VellTest::writeOpenJpeg(path, VellTest::j2kPattern(30, 20, 3, 8), true, 3));
    std::unique_ptr<Vell::ReadImageFileFrameInterface> bare = frameOf(path);
    // No placement is answered with null rather than an exception, while the property set below
    // still exists and is merely empty.
    EXPECT_EQ(bare->getProperty(Vell::FormatCodecPropertyInterface::kCorrelation), nullptr);
    std::unique_ptr<Vell::FormatCodecPropertySetIterator> empty(bare->newPropertySetIterator());
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->numProperties(), 0);

    // World file order is pixel width, two rotations, pixel height, then the centre of the top
    // left pixel. The temporary stream closes here, so the file is complete before the second
    // frame is made; `bare` was made before it existed.
    std::ofstream(dir.file("plain.j2w")) << "2.5\n0\n0\n-2.5\n1000.25\n5000.75\n";
    std::unique_ptr<Vell::ReadImageFileFrameInterface> placed = frameOf(path);
    std::unique_ptr<Vell::FormatCodecPropertyInterface> property(placed->getProperty(Vell::FormatCodecPropertyInterface::kCorrelation));
    auto* correlation = dynamic_cast<Vell::FormatCodecCorrelation*>(property.get());
    ASSERT_NE(correlation, nullptr);
    // A world file brings no datum or projection, so the placement must be the plain correlation
    // type and not the one that describes a coordinate system.
    EXPECT_EQ(dynamic_cast<Jpeg2000Correlation*>(property.get()), nullptr);
    Vell::Vector2d resolution;
    correlation->getResolution(resolution);
    EXPECT_DOUBLE_EQ(resolution.x, 2.5);
    std::unique_ptr<Vell::FormatCodecPropertySetIterator> set(placed->newPropertySetIterator());
    // The correlation is the single entry: unlike a file with a GeoJP2 box, no datum or projection
    // text accompanies it.
    EXPECT_EQ(set->numProperties(), 1);
}

// The description follows the datum and projection texts; "RAW" in any case means none.
TEST(Jpeg2000CorrelationTexts, DescriptionOfDatumAndProjection)
{
    // The two texts are not treated alike. Without a projection the datum still stands alone, but
    // without a datum the projection is dropped and the description is empty.
    struct {
        char const* datum;
        char const* projection;
        char const* description;
    } const cases[] = {{"WGS84", "NUTM11", "WGS84 / NUTM11"}, {"NAD83", "raw", "NAD83"}, {"rAw", "GEODETIC", ""}};
    for (auto const& c : cases) {
        InternalFormats::ViewFileInfo info;
        info.height = 10;
        info.cellIncrementX = 2;
        info.cellIncrementY = -3;
        info.originX = 100;
        info.originY = 500;
        info.cellUnits = InternalFormats::ViewFileInfo::kCellFeet;
        info.datum = c.datum;
        info.projection = c.projection;
        Jpeg2000Correlation const correlation(info);
        Vell::StringBuffer text;
        correlation.getCoordinateSystemDescription(text);
        EXPECT_EQ(VellTest::text(text), c.description);
        EXPECT_EQ(correlation.hasCoordinateSystemDescription(), *c.description != '\0');
        Vell::Point3d corner;
        correlation.getInsertionPoint(corner);
        // The origin is the top edge and rows run downwards: 500 + 10 x -3 = 470 is the lower
        // corner.
        EXPECT_DOUBLE_EQ(corner.y, 470.0);
        // The copy belongs to the caller. It must keep the derived type as well as the values,
        // since a copy made as the base class would lose the description; the units are read back
        // from it to show that data came along.
        std::unique_ptr<Vell::FormatCodecPropertyInterface> copy(correlation.clone());
        ASSERT_NE(dynamic_cast<Jpeg2000Correlation*>(copy.get()), nullptr);
        Vell::FormatCodecCorrelation::Units units;
        dynamic_cast<Jpeg2000Correlation*>(copy.get())->getResolutionUnits(units);
        EXPECT_EQ(units, Vell::FormatCodecCorrelation::kFeet);
    }
}

} // namespace
