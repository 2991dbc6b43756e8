// Scaled reads of whole files beside their peers: GDAL-made tiled GeoTIFFs reduced to a quarter
// with nearest neighbour (an index model of Scale) and three kernels (gdal_translate's resampled
// reductions), and frames stored in the seven other TIFF orientations turned upright as
// ImageMagick's -auto-orient turns them. The scripted codec serves the pixels GDAL reads.
#include "Vell/DataModel.h"
#include "Vell/FileReadDescriptor.h"
#include "Vell/Geometry.h"
#include "Vell/Orientation.h"
#include "Vell/Resample.h"
#include "Vell/RowProviderInterface.h"

#include "ResampleFixtures.h"
#include "ResamplePeers.h"
#include "ScriptedCodec.h"
#include "TestSupport.h"

#include <gdal.h>
#include <gdal_utils.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using namespace Vell;
using VellTest::Bytes;
using VellTest::ScriptedCodec;
using VellTest::ScriptedFrame;

namespace {

using DMA = DataModelAttributes;

// Holds a codec and a small file for it. The file carries no image: the pixels come from the
// frames that addFrame puts into the codec, so tests add frames before they read through a
// descriptor.
class ScaledReads : public VellTest::SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        file = VellTest::pathSpec(dir.file("frames.scr"));
        // The text begins with the same SCRA that the codec is constructed with.
        ScriptedCodec::writeFile(dir.file("frames.scr"), "SCRA pixels");
    }

    // A frame of pixel-interleaved bytes of `bands` bands (1 gray, 3 RGB), in the codec.
    void addFrame(std::vector<unsigned char> const& pixels, int width, int height, int bands, Orientation orientation)
    {
        ScriptedFrame frame;
        frame.rows = height;
        frame.columns = width;
        frame.model = bands == 1 ? DMA::kRgbGrayModel : DMA::kRgbModel;
        frame.bpp = bands == 1 ? DMA::kBits8 : DMA::kBits32;
        frame.bitsUsed = bands == 1 ? 8 : 24;
        frame.orientation = orientation;
        // Asked for only after the columns and the depth are set, as stride() takes no arguments
        // and has just the frame's own fields to work from.
        std::size_t const stride = static_cast<std::size_t>(frame.stride());
        // An RGB pixel takes 4 bytes in the frame but 3 in the source. The loop writes three of
        // them and the fourth keeps the 0 from assign.
        int const step = bands == 1 ? 1 : 4;
        frame.raster.assign(static_cast<std::size_t>(height) * stride, 0);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < bands; ++c)
                    frame.raster[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x * step + c)] =
                        pixels[(static_cast<std::size_t>(y) * width + x) * bands + static_cast<std::size_t>(c)];
        // The frame is copied into the codec, and its position in the list is the index that
        // setFrame takes.
        codec.frames.push_back(frame);
    }

    ScriptedCodec codec{"SCRA", {}};
    FileSpecifier file;
};

// The bands of the rows a provider delivers, without the fourth byte of RGB pixels.
Bytes bandsOf(RowProviderInterface& rows, int bands)
{
    // GDAL and the PPM files deliver three bytes per RGB pixel, so the fourth byte has to go
    // before whole buffers can be compared. Gray rows already match.
    Bytes const all = VellTest::pixelsOf(rows);
    if (bands == 1)
        return all;
    Bytes out;
    for (std::size_t i = 0; i < all.size(); i += 4)
        out.insert(out.end(), all.begin() + static_cast<std::ptrdiff_t>(i),
                   all.begin() + static_cast<std::ptrdiff_t>(i) + bands);
    return out;
}

// A smooth field of `bands` bands written by GDAL as a tiled GeoTIFF, and read back by GDAL.
std::vector<unsigned char> tiledGeoTiff(std::string const& path, int width, int height, int bands)
{
    GDALAllRegister();
    std::vector<unsigned char> field(static_cast<std::size_t>(width) * height * bands);
    double const pi = 3.14159265358979323846;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < bands; ++c) {
                // The value stays within 128 - 90 - 25 = 13 and 128 + 90 + 25 = 243, so it fits a
                // byte without clamping. Each band has its own wavelengths, 700, 850 and 1000
                // pixels across, so swapped bands would show.
                double const v = 128.0 + 90.0 * std::sin(2 * pi * x / (700.0 + 150 * c)) *
                                             std::cos(2 * pi * y / (520.0 - 60 * c)) +
                                 25.0 * std::sin(2 * pi * (x + y) / 1300.0);
                field[(static_cast<std::size_t>(y) * width + x) * bands + static_cast<std::size_t>(c)] =
                    static_cast<unsigned char>(std::lround(v));
            }
    char const* const options[] = {"TILED=YES", "BLOCKXSIZE=256", "BLOCKYSIZE=256", nullptr};
    GDALDatasetH made = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), width, height, bands, GDT_Byte,
                                   const_cast<char**>(options));
    double const transform[6] = {500000.0, 10.0, 0.0, 4000000.0, 0.0, -10.0};
    GDALSetGeoTransform(made, const_cast<double*>(transform));
    // The spacings describe interleaved pixels: bands bytes to the next pixel, width * bands to
    // the next row and 1 to the next band.
    CPLErr written = GDALDatasetRasterIO(made, GF_Write, 0, 0, width, height, field.data(), width, height, GDT_Byte,
                                         bands, nullptr, bands, static_cast<GSpacing>(width) * bands, 1);
    // Closes before the result is checked, so the dataset is released on failure too and the file
    // is complete when it is opened again.
    GDALClose(made);
    if (written != CE_None)
        return {};
    GDALDatasetH opened = GDALOpen(path.c_str(), GA_ReadOnly);
    if (opened == nullptr)
        return {};
    // The pixels are read back instead of reusing field, so the codec and the expected values
    // start from what the file holds.
    std::vector<unsigned char> read(field.size());
    CPLErr const got = GDALDatasetRasterIO(opened, GF_Read, 0, 0, width, height, read.data(), width, height,
                                           GDT_Byte, bands, nullptr, bands, static_cast<GSpacing>(width) * bands, 1);
    GDALClose(opened);
    // An empty vector stands for failure, and the caller asserts that it got something.
    return got == CE_None ? read : std::vector<unsigned char>();
}

// gdal_translate -outsize W H -r <method> of the file, as pixel-interleaved bytes.
std::vector<unsigned char> translated(std::string const& path, int width, int height, char const* method)
{
    GDALDatasetH source = GDALOpen(path.c_str(), GA_ReadOnly);
    if (source == nullptr)
        return {};
    std::string const w = std::to_string(width);
    std::string const h = std::to_string(height);
    // The list ends in a null pointer, as GDAL expects, and points into w and h, which therefore
    // have to live until the options are built.
    char const* const argv[] = {"-of", "MEM", "-outsize", w.c_str(), h.c_str(), "-r", method, nullptr};
    GDALTranslateOptions* options = GDALTranslateOptionsNew(const_cast<char**>(argv), nullptr);
    GDALDatasetH out = GDALTranslate("", source, options, nullptr);
    GDALTranslateOptionsFree(options);
    // Stays empty when the translation or the read fails, which the caller's size check then
    // reports.
    std::vector<unsigned char> bytes;
    if (out != nullptr) {
        int const bands = GDALGetRasterCount(out);
        bytes.resize(static_cast<std::size_t>(width) * height * bands);
        if (GDALDatasetRasterIO(out, GF_Read, 0, 0, width, height, bytes.data(), width, height, GDT_Byte, bands,
                                nullptr, bands, static_cast<GSpacing>(width) * bands, 1) != CE_None)
            bytes.clear();
        GDALClose(out);
    }
    GDALClose(source);
    return bytes;
}

// Scale's choice of input index for output index k: columns from the left edge, rows from the
// centre of each output row.
int pickedColumn(int k, int in, int out)
{
    // For 3000 columns to 750, k = 1 gives floor(4 + 0.5) = 4, and the last, 749, gives 2996. The
    // limit matters when enlarging: 2 columns to 5 at k = 4 gives floor(2.1) = 2, which is held to
    // 1.
    return k == 0 ? 0 : std::min(static_cast<int>(std::floor(k * (static_cast<double>(in) / out) + 0.5)), in - 1);
}
int pickedRow(int k, int in, int out)
{
    // For 2000 rows to 500, k = 0 gives floor(0.5 * 4) = 2 and k = 499 gives 1998. The first
    // output pixel is therefore input column 0 of row 2, and the two axes cannot share one
    // formula.
    return std::min(static_cast<int>(std::floor((k + 0.5) * in / out)), in - 1);
}

// A quarter of 3000 x 2000 tiled GeoTIFFs: nearest neighbour is the index model exactly; the
// triangle, cubic and Lanczos3 kernels come within 35 dB of gdal_translate's reductions.
TEST_F(ScaledReads, AQuarterOfTiledGeoTiffsMatchesThePeers)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    int const width = 3000;
    int const height = 2000;
    int const outWidth = 750;
    int const outHeight = 500;
    struct Kernel {
        Resample::FilterTypes type;
        char const* gdal;
    } const kernels[] = {{Resample::kTriangle, "bilinear"}, {Resample::kCubic, "cubic"},
                         {Resample::kLanczos3, "lanczos"}};
    for (int bands : {3, 1}) {
        SCOPED_TRACE(bands);
        std::string const path = dir.file("field" + std::to_string(bands) + ".tif");
        std::vector<unsigned char> const pixels = tiledGeoTiff(path, width, height, bands);
        ASSERT_FALSE(pixels.empty());
        // Drops the frame of the previous band count, so that the new one is at index 0 when the
        // descriptor is made.
        codec.frames.clear();
        addFrame(pixels, width, height, bands, kRowsDownLeftToRight);
        FileReadDescriptor descriptor(file, &codec);

        std::unique_ptr<RowProviderInterface> nearest(descriptor.scaledRead(0.25, Resample::kNearestNeighbour));
        ASSERT_NE(nearest, nullptr);
        ASSERT_EQ(nearest->size(), Size(outWidth, outHeight));
        Bytes expected;
        for (int y = 0; y < outHeight; ++y)
            for (int x = 0; x < outWidth; ++x) {
                // Index of the first band of the picked pixel in the interleaved source; the row
                // is multiplied by the input's width, not the output's.
                std::size_t const at = (static_cast<std::size_t>(pickedRow(y, height, outHeight)) * width +
                                        static_cast<std::size_t>(pickedColumn(x, width, outWidth))) *
                                       bands;
                expected.insert(expected.end(), pixels.begin() + static_cast<std::ptrdiff_t>(at),
                                pixels.begin() + static_cast<std::ptrdiff_t>(at) + bands);
            }
        EXPECT_TRUE(bandsOf(*nearest, bands) == expected);
        // Frees the first read before the kernels start reads of their own from the same
        // descriptor.
        nearest.reset();

        for (Kernel const& kernel : kernels) {
            SCOPED_TRACE(kernel.gdal);
            std::unique_ptr<RowProviderInterface> ours(descriptor.scaledRead(0.25, kernel.type));
            ASSERT_NE(ours, nullptr);
            ASSERT_EQ(ours->size(), Size(outWidth, outHeight));
            Bytes const mine = bandsOf(*ours, bands);
            // GDAL reduces the file on disk while the codec serves the same pixels from memory, so
            // differences come from the resampling alone.
            std::vector<unsigned char> const theirs = translated(path, outWidth, outHeight, kernel.gdal);
            ASSERT_EQ(theirs.size(), mine.size());
            EXPECT_GE(VellTest::psnr(mine.data(), theirs.data(), outWidth, outHeight, bands, bands, 2), 35.0);
        }
    }
    // The reads were owned by unique_ptr and are gone by now, so a count above 0 would mean that a
    // pipeline kept an iterator of the codec alive.
    EXPECT_EQ(codec.journal.liveIterators, 0);
}

// Binary PPM (P6) bytes and size.
Bytes readPpm(std::string const& path, Size& size)
{
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maximum = 0;
    in >> magic >> size.width >> size.height >> maximum;
    // Exactly one whitespace byte separates the header from the pixels. Skipping more would lose
    // data, since a pixel byte can have the value of a space or a newline.
    in.get();
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The size is filled in even when the content is refused, so callers have to test the returned
    // bytes. A 7 x 5 image needs exactly 105 of them.
    if (magic != "P6" || maximum != 255 || bytes.size() != static_cast<std::size_t>(size.width) * size.height * 3)
        return {};
    return bytes;
}

// The orientation of rows stored under each TIFF Orientation value (1 is upright).
Orientation fromTiff(int tag)
{
    // Entry 0 repeats entry 1 so that the tag serves as the index directly. There is no range
    // check, so the caller must pass 0 to 8.
    static Orientation const codes[] = {kRowsDownLeftToRight,     kRowsDownLeftToRight,    kRowsDownRightToLeft,
                                        kRowsUpRightToLeft,       kRowsUpLeftToRight,      kColumnsRightTopToBottom,
                                        kColumnsLeftTopToBottom,  kColumnsLeftBottomToTop, kColumnsRightBottomToTop};
    return codes[tag];
}

// A 7 x 5 RGB TIFF tagged with Orientation 2 to 8, read at its own size with nearest neighbour
// and with a kernel, is what ImageMagick's -auto-orient makes of it.
TEST_F(ScaledReads, TiffOrientationsComeOutAsImageMagickTurnsThem)
{
    GDALAllRegister();
    GDALDatasetH stored = GDALOpen(VellTest::dataFile("orientation/stored.tif").c_str(), GA_ReadOnly);
    ASSERT_NE(stored, nullptr);
    std::vector<unsigned char> pixels(7 * 5 * 3);
    // Interleaved again: 3 bytes to the next pixel and 7 * 3 = 21 to the next row.
    ASSERT_EQ(GDALDatasetRasterIO(stored, GF_Read, 0, 0, 7, 5, pixels.data(), 7, 5, GDT_Byte, 3, nullptr, 3, 21, 1),
              CE_None);
    GDALClose(stored);
    // The same stored pixels go in seven times and only the orientation differs, so tag 2 becomes
    // frame 0 and tag 8 frame 6.
    for (int tag = 2; tag <= 8; ++tag)
        addFrame(pixels, 7, 5, 3, fromTiff(tag));
    FileReadDescriptor descriptor(file, &codec);
    for (int tag = 2; tag <= 8; ++tag) {
        SCOPED_TRACE(tag);
        Size uprightSize;
        Bytes const upright = readPpm(VellTest::dataFile("orientation/upright-" + std::to_string(tag) + ".ppm"),
                                      uprightSize);
        ASSERT_FALSE(upright.empty());
        ASSERT_TRUE(descriptor.setFrame(tag - 2));
        for (auto filter : {Resample::kNearestNeighbour, Resample::kTriangle}) {
            std::unique_ptr<RowProviderInterface> rows(descriptor.scaledRead(1.0, filter));
            ASSERT_NE(rows, nullptr);
            // Tags 5 to 8 exchange rows and columns, so their upright size is 5 x 7 and not 7 x 5.
            EXPECT_EQ(rows->size(), uprightSize);
            // At a factor of 1 the triangle kernel has its full weight on the pixel itself and
            // none on neighbours a whole pixel away, so exact equality can be asked of it too.
            EXPECT_TRUE(bandsOf(*rows, 3) == upright) << "filter " << filter;
        }
    }
    EXPECT_EQ(codec.journal.liveIterators, 0);
}

} // namespace
