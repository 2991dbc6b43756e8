// MrSID files through the codec end to end: fixtures of GeoTIFFs made by GDAL, encoded by the
// tests' MG3 encoder, read as the host reads files (file descriptors, images, the front's pool)
// and compared with GDAL's reading of the source, the decoder's own reads of each level, and
// GDAL's georeference; damaged, locked and concurrent reads.

#include "MrSidRows.h"
#include "InternalFormats/MrSID/MrSidFormatCodec.h"
#include "InternalFormats/MrSID/MrSidReadFile.h"
#include "InternalFormats/MrSID/MrSidReadFileFrame.h"
#include "InternalFormats/MrSID/MrSidRowIterator.h"
#include "MG2TestEncoder.h"
#include "MG3TestEncoder.h"
#include "TestSupport.h"
#include "Vell/DataBuffer.h"
#include "Vell/FileReadDescriptor.h"
#include "Vell/FormatCodecCorrelation.h"
#include "Vell/FormatCodecExceptions.h"
#include "Vell/FormatCodecProperties.h"
#include "Vell/Geometry.h"
#include "Vell/Image.h"
#include "Vell/ImageRep.h"
#include "Vell/RowProviderInterface.h"
#include "Vell/VELLSession.h"
#include "mrsid/lti_imageStage.h"
#include "mrsid/lti_scene.h"
#include "mrsid/lti_sceneBuffer.h"
#include "VellFormats/Correlation/CorrelationPropertySetIterator.h"
#include "src/Session/ZebVELLImagePool.h"

#include <gdal.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Vell::Size;
using MrSidTestRows::Rows;
using MrSidTestRows::iterate;

// A GeoTIFF written by GDAL: `bands` bands of 8- or 16-bit unsigned samples from `sample`,
// placed by the geotransform when one is given.
void writeGeoTiff(std::string const& path, int width, int height, int bands, GDALDataType type,
                  std::function<int(int x, int y, int band)> const& sample, double const* geoTransform = nullptr)
{
    // Drivers must be registered before one is looked up by name; repeating the call for each file
    // does no harm.
    GDALAllRegister();
    GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), width, height, bands, type, nullptr);
    // A fatal check in a helper returns from the helper alone, so the calling test runs on with
    // the failure recorded.
    ASSERT_NE(ds, nullptr);
    if (geoTransform != nullptr) {
        // Transform and projection are set together or not at all; a file written without them has
        // no georeference, which the world file test depends on.
        GDALSetGeoTransform(ds, const_cast<double*>(geoTransform));
        GDALSetProjection(ds, "EPSG:32611");
    }
    // One plane of 32-bit values serves every band and both sample types, because GDAL converts
    // from the GDT_Int32 named in the call to the type of the band.
    std::vector<std::int32_t> values(static_cast<std::size_t>(width) * height);
    for (int b = 0; b < bands; ++b) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                values[static_cast<std::size_t>(y) * width + x] = sample(x, y, b);
        // GDAL counts bands from 1. Window and buffer have the same size, so nothing is resampled,
        // and the two zero spacings mean tightly packed values.
        ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(ds, b + 1), GF_Write, 0, 0, width, height, values.data(), width,
                               height, GDT_Int32, 0, 0),
                  CE_None);
    }
    // Closing writes out what GDAL still caches; makeFixture reads the file again right
    // afterwards.
    GDALClose(ds);
}

// `path` is the .sid file. `source` holds the pixels as GDAL read them back, and `encoded` is kept
// so that a test can ask the encoder's model for the coarser levels.
struct Fixture {
    std::string path;
    MrSidTest::SourceImage source;
    MrSidTest::EncodedImage encoded;
};

// The source GeoTIFF beside the MG3 file made from it (name.tif, name.sid).
Fixture makeFixture(VellTest::TempDir& dir, std::string const& name, int width, int height, int bands,
                    GDALDataType type, unsigned levels, double const* geoTransform = nullptr,
                    MrSidTest::EncoderOptions options = {})
{
    // A fixed pattern that varies with column, row and band, so that shifted or swapped data
    // shows. At x 1, y 2, band 0 it is 33 ^ 10 = 43, and band 1 gives 104 ^ 10 = 98. For 16 bits,
    // 43 becomes 43 * 37 = 1591, which needs both bytes of the sample.
    auto sample = [type](int x, int y, int b) {
        int const v = (x * 7 + y * 13 + b * 71 + ((x * y) >> 3)) ^ (y * 5);
        return type == GDT_UInt16 ? (v * 37) & 0xFFFF : v & 0xFF;
    };
    Fixture f;
    std::string const tif = dir.file(name + ".tif");
    writeGeoTiff(tif, width, height, bands, type, sample, geoTransform);
    // The encoder gets what GDAL reads from the file, not the values computed above, so the
    // expected rows rest on GDAL's reading.
    f.source = MrSidTest::readGdalImage(tif);
    // The `levels` argument replaces whatever the caller's options hold.
    options.levels = levels;
    f.encoded = MrSidTest::encodeImage(f.source, options);
    f.path = dir.file(name + ".sid");
    MrSidTest::writeSidFile(f.encoded, f.path);
    return f;
}

// The rows of a provider, each of the provider's bytes per row.
Rows pull(Vell::RowProviderInterface& rows)
{
    Rows out;
    // One buffer takes every row in turn, so each row has to be copied out before the next is
    // fetched. Rows keep the provider's full length, padding included, and callers cut them to
    // size.
    Vell::DataBuffer buffer(rows.bytesPerRow());
    while (rows.rowsRemaining() > 0) {
        rows.getNextRow(buffer);
        out.emplace_back(buffer.dataPtr(), buffer.dataPtr() + rows.bytesPerRow());
    }
    return out;
}

// The source's rows as the frame delivers them: 8-bit gray, 16-bit gray, or R, G, B, 255.
Rows expectedRows(MrSidTest::SourceImage const& source)
{
    std::size_t const bands = source.bands.size();
    // Three bands always mean four bytes per pixel; otherwise the sample type decides. A row of 52
    // RGB pixels is 208 bytes, one of 40 16-bit pixels 80.
    int const bytes = bands == 3 ? 4 : source.dataType == MrSidTest::kUnsigned16 ? 2 : 1;
    Rows out(source.height, std::vector<unsigned char>(static_cast<std::size_t>(source.width) * bytes));
    for (unsigned y = 0; y < source.height; ++y)
        for (unsigned x = 0; x < source.width; ++x) {
            std::size_t const i = std::size_t(y) * source.width + x;
            unsigned char* at = out[y].data() + std::size_t(x) * bytes;
            if (bytes == 2) {
                std::uint16_t const v = static_cast<std::uint16_t>(source.bands[0][i]);
                // Copies the sample in the machine's own byte order, and without needing an
                // aligned address in the byte row.
                std::memcpy(at, &v, 2);
            } else if (bytes == 4) {
                for (int b = 0; b < 3; ++b)
                    at[b] = static_cast<unsigned char>(source.bands[static_cast<std::size_t>(b)][i]);
                at[3] = 255;
            } else {
                at[0] = static_cast<unsigned char>(source.bands[0][i]);
            }
        }
    return out;
}

// The decoder's own read of a window's level-k scene, band-interleaved, packed in rows of the
// frame's layout.
Rows decoderRows(DororoDire::LTIImageStage& stage, int x, int y, int width, int height, int level, int pixelBytes)
{
    DororoDire::LTISceneBuffer buffer(stage.getPixelProps(), static_cast<unsigned>(width),
                                      static_cast<unsigned>(height), nullptr);
    // The window's position and size are in pixels of the level, not of the full image, so callers
    // shift the origin themselves. Level 3 asks for a magnification of 1 / 8 = 0.125.
    EXPECT_EQ(stage.read(DororoDire::LTIScene(x, y, width, height, 1.0 / (1 << level)), buffer), 0u);
    // Filled with 255 beforehand because a three-band export steps four bytes per pixel and writes
    // only three; the fourth stays 255, as expectedRows has it.
    std::vector<unsigned char> packed(static_cast<std::size_t>(width) * height * pixelBytes, 255);
    // The distance between the bands of one pixel: a single byte for RGB, although the pixels
    // themselves are four bytes apart.
    unsigned const sampleBytes = pixelBytes == 2 ? 2 : 1;
    EXPECT_EQ(buffer.exportData(packed.data(), static_cast<unsigned>(pixelBytes),
                                static_cast<unsigned>(width * pixelBytes), sampleBytes),
              0u);
    Rows out;
    for (int r = 0; r < height; ++r)
        out.emplace_back(packed.begin() + static_cast<std::ptrdiff_t>(r) * width * pixelBytes,
                         packed.begin() + static_cast<std::ptrdiff_t>(r + 1) * width * pixelBytes);
    return out;
}

class MrSidFiles : public VellTest::SessionTest {
protected:
    void SetUp() override
    {
        // The base class has to run first, as the session used on the next line comes from it.
        SessionTest::SetUp();
        // With the codec registered, a FileReadDescriptor made from a bare path can find it.
        session->registerFormatCodec(codec);
    }

    // As a member it outlives the test body and TearDown, so the session never holds a codec that
    // has gone while a test runs.
    MrSidFormatCodec codec;
};

} // namespace

TEST_F(MrSidFiles, RowsEqualTheSourceThroughDescriptorsAndImages)
{
    struct Case {
        char const* what;
        int width, height, bands;
        GDALDataType type;
        unsigned levels;
        Vell::DataModelAttributes::DataModelType model;
        int bitsUsed;
        bool sampleFormat;
    };
    // RGB reports 24 bits used although each pixel is delivered in four bytes. Only the 16-bit
    // file has a sample format property.
    Case const cases[] = {
        {"gray 8", 67, 45, 1, GDT_Byte, 2, Vell::DataModelAttributes::kRgbGrayModel, 8, false},
        {"gray 16", 40, 33, 1, GDT_UInt16, 1, Vell::DataModelAttributes::kPlainDataModel, 16, true},
        {"RGB", 52, 29, 3, GDT_Byte, 2, Vell::DataModelAttributes::kRgbModel, 24, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // Gives each case its own file name, since all three share the test's directory.
        Fixture const f = makeFixture(dir, c.what[0] == 'R' ? "rgb" : c.type == GDT_Byte ? "gray8" : "gray16", c.width,
                                      c.height, c.bands, c.type, c.levels);
        Rows const expected = expectedRows(f.source);
        Vell::FileSpecifier const spec = VellTest::pathSpec(f.path);
        EXPECT_EQ(codec.isDecodableFile(spec, nullptr), Vell::ImageFormatCodec::kDecodable);

        Vell::FileReadDescriptor descriptor(spec);
        // Nobody named the codec to the descriptor: it was found among the registered ones by the
        // file alone.
        EXPECT_EQ(descriptor.formatCodec(), &codec);
        Size size;
        descriptor.getDataSize(size);
        EXPECT_EQ(size, Size(c.width, c.height));
        EXPECT_EQ(descriptor.dataModel()->dataModelType(), c.model);
        EXPECT_EQ(descriptor.dataModel()->bitsUsedPerPixel(), c.bitsUsed);
        std::unique_ptr<Vell::FormatCodecPropertyInterface> format(
            descriptor.getProperty(Vell::FormatCodecPropertyInterface::kSampleFormat));
        EXPECT_EQ(format != nullptr, c.sampleFormat);
        std::unique_ptr<Vell::RowProviderInterface> rows(descriptor.read());
        Rows got = pull(*rows);
        // The first reading is given up before the same descriptor serves the image below.
        rows.reset();
        // A provider may pad its rows, so they are cut to the bytes that carry pixels, such as 67
        // for the 8-bit case.
        for (auto& row : got)
            row.resize(expected[0].size());
        EXPECT_TRUE(got == expected);

        // An image over the file, read back whole.
        Vell::Image const image(descriptor, Vell::DataModel::kTileSizeRecommended);
        // The second route to the same pixels: through the image's own storage instead of the
        // codec's rows, and it must give the same bytes.
        Vell::ImageRep const* body = Vell::Internal::getRep(&image);
        ASSERT_EQ(body->size(), Size(c.width, c.height));
        std::unique_ptr<Vell::RowProviderInterface> imageRows(body->read(body->size(), Vell::Offset(0, 0)));
        got = pull(*imageRows);
        for (auto& row : got)
            row.resize(expected[0].size());
        EXPECT_TRUE(got == expected);
    }
}

TEST_F(MrSidFiles, EveryOfferedSizeReadsTheDecodersLevel)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    // Both sides are odd so that halving has to round. Three levels down, 1001 x 999 becomes 125 x
    // 124, each side rounded towards zero.
    Fixture const f = makeFixture(dir, "odd", 1001, 999, 1, GDT_Byte, 3);
    MrSidReadFile file(codec, VellTest::pathSpec(f.path), nullptr);
    ASSERT_NE(file.reader(), nullptr);
    std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(file.getFrame(0));
    ASSERT_NE(frame, nullptr);
    // Subsampling is a second interface of the same frame. The cast pointer owns nothing and is
    // good only as long as `frame` is.
    auto* sampling = dynamic_cast<Vell::SubSamplingInterface*>(frame.get());
    ASSERT_NE(sampling, nullptr);
    struct Window {
        int firstRow, firstColumn, lastRow, lastColumn;
    };
    // The bounds are inclusive, so the first window is the full 1001 x 999. The others start off
    // the grid of the coarser levels, which tests how the origin is rounded.
    Window const windows[] = {{0, 0, 998, 1000}, {5, 3, 777, 900}, {1, 500, 998, 1000}};
    for (Window const& w : windows) {
        Size const region(w.lastColumn - w.firstColumn + 1, w.lastRow - w.firstRow + 1);
        for (int ratio : {2, 4, 8}) {
            SCOPED_TRACE(::testing::Message() << "window at " << w.firstColumn << "," << w.firstRow << " ratio "
                                              << ratio);
            Size lower, upper;
            // Asks for the region divided by 2, 4 and 8, and gets back two sizes to choose from;
            // both must be readable.
            sampling->getAvailableResolution(region, Size(region.width / ratio, region.height / ratio), lower, upper);
            for (Size const offered : {lower, upper}) {
                // Finds the level from the offered width. The second window is 773 rows of 898
                // pixels: an offered width of 224 passes 898 and 449 and stops at level 2, where
                // the height must be 773 >> 2 = 193. The limit of 4 ends the search when no level
                // fits, and the check below then reports the sizes.
                int level = 0;
                while ((region.width >> level) != offered.width && level < 4)
                    ++level;
                ASSERT_EQ(offered, Size(region.width >> level, region.height >> level));
                std::unique_ptr<Vell::RowIteratorInterface> rows(frame->getRowIterator());
                // Full size is asked for with an empty Size, any other level with the offered one.
                Rows const got = iterate(*rows, w.firstRow, w.firstColumn, w.lastRow, w.lastColumn,
                                         level == 0 ? Size() : offered);
                // Rows of the right size could also be made by scaling another level; this makes
                // sure the iterator chose the one that matches.
                EXPECT_EQ(dynamic_cast<MrSidRowIteratorUC&>(*rows).level(), level);
                // The origin is shifted like the size: at level 2, column 3 becomes 0 and row 5
                // becomes 1.
                Rows const want = decoderRows(*file.reader(), w.firstColumn >> level, w.firstRow >> level,
                                              offered.width, offered.height, level, 1);
                EXPECT_TRUE(got == want);
            }
        }
    }
    // The decoder's levels are the encoder's model of them.
    std::unique_ptr<Vell::RowIteratorInterface> rows(frame->getRowIterator());
    // 125 x 124 is level 3 of the whole image, the level the encoder's model is asked for next.
    Rows const coarse = iterate(*rows, 0, 0, 998, 1000, Size(125, 124));
    std::vector<MrSidTest::Band> const model = MrSidTest::expectedDecode(f.encoded, 3);
    // Counting the differences gives one number on failure instead of up to 15500 separate
    // messages.
    int bad = 0;
    for (int y = 0; y < 124; ++y)
        for (int x = 0; x < 125; ++x)
            bad += coarse[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] !=
                   static_cast<unsigned char>(model[0].at(static_cast<unsigned>(x), static_cast<unsigned>(y)));
    EXPECT_EQ(bad, 0);
}

TEST_F(MrSidFiles, GeoreferenceOfTheFileOrItsWorldFile)
{
    // GDAL's upper-left corner and cell size come back through the MG3 georeference.
    double const transform[6] = {500000.0, 30.0, 0.0, 4100000.0, 0.0, -30.0};
    Fixture const placed = makeFixture(dir, "placed", 40, 25, 1, GDT_Byte, 1, transform);
    // The expected values are read back from the GeoTIFF, so they are GDAL's own and not the array
    // handed to the writer.
    double gdal[6] = {};
    GDALDatasetH ds = GDALOpen(dir.file("placed.tif").c_str(), GA_ReadOnly);
    ASSERT_NE(ds, nullptr);
    ASSERT_EQ(GDALGetGeoTransform(ds, gdal), CE_None);
    GDALClose(ds);
    {
        Vell::FileReadDescriptor descriptor(VellTest::pathSpec(placed.path));
        std::unique_ptr<Vell::FormatCodecPropertyInterface> property(
            descriptor.getProperty(Vell::FormatCodecPropertyInterface::kCorrelation));
        auto* correlation = dynamic_cast<Vell::FormatCodecCorrelation*>(property.get());
        ASSERT_NE(correlation, nullptr);
        ASSERT_TRUE(correlation->isValid());
        Vell::Point3d insertion;
        Vell::Vector2d resolution;
        correlation->getInsertionPoint(insertion);
        correlation->getResolution(resolution);
        EXPECT_NEAR(insertion.x, gdal[0], 1e-6);
        // The insertion point is the lower-left corner while GDAL gives the upper-left one, so the
        // height is added back: 4099250 + 25 * 30 = 4100000.
        EXPECT_NEAR(insertion.y + 25 * resolution.y, gdal[3], 1e-6);
        EXPECT_NEAR(resolution.x, gdal[1], 1e-9);
        // GDAL's row step is negative because rows run downwards; the codec's resolution is
        // positive.
        EXPECT_NEAR(resolution.y, -gdal[5], 1e-9);
    }

    // Without a georeference of its own, the world file beside the file places it.
    Fixture const plain = makeFixture(dir, "plain", 40, 25, 1, GDT_Byte, 1);
    // A world file gives the cell width, two rotations, the cell height and then the centre of the
    // upper-left pixel, here (1001, 2098) with cells of 2 x 4. It must be on disk before the
    // descriptor is made.
    std::ofstream(dir.file("plain.sdw")) << "2\n0\n0\n-4\n1001\n2098\n";
    Vell::FileReadDescriptor descriptor(VellTest::pathSpec(plain.path));
    std::unique_ptr<Vell::FormatCodecPropertyInterface> property(
        descriptor.getProperty(Vell::FormatCodecPropertyInterface::kCorrelation));
    auto* correlation = dynamic_cast<Vell::FormatCodecCorrelation*>(property.get());
    ASSERT_NE(correlation, nullptr);
    Vell::Point3d insertion;
    correlation->getInsertionPoint(insertion);
    // Half a cell left of the centre: 1001 - 1 = 1000.
    EXPECT_DOUBLE_EQ(insertion.x, 1000.0);
    // Half a cell up from the centre is the top edge, 2098 + 2 = 2100; 25 rows of 4 below it lies
    // the insertion point, at 2000.
    EXPECT_DOUBLE_EQ(insertion.y, 2100.0 - 25 * 4);
}

TEST_F(MrSidFiles, DamagedAndLockedFilesEndInTheLibrarysAnswers)
{
    Fixture const f = makeFixture(dir, "whole", 70, 50, 3, GDT_Byte, 2);
    std::ifstream in(f.path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::vector<char> const bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t const size = bytes.size();
    std::vector<std::vector<char>> damaged;
    // Cuts from inside the first eight bytes to just short of the end, so that reading fails at
    // different stages. Offsets counted back from the end need a file of more than 40 bytes.
    for (std::size_t cut : {std::size_t(4), std::size_t(8), std::size_t(30), size / 4, size / 2, size - 40, size - 1})
        damaged.emplace_back(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    // The second kind of damage keeps the length and alters six bytes in a row. XOR with a nonzero
    // value changes every byte it touches, whatever was there.
    for (std::size_t at : {std::size_t(9), std::size_t(20), size / 3, size / 2, size - 10}) {
        damaged.push_back(bytes);
        for (std::size_t i = at; i < std::min(size, at + 6); ++i)
            damaged.back()[i] = static_cast<char>(damaged.back()[i] ^ 0x5B);
    }
    int outcomes[4] = {};  // not this codec's, no frame, an exception from the rows, rows
    for (std::size_t i = 0; i < damaged.size(); ++i) {
        SCOPED_TRACE(i);
        std::string const path = dir.file("damaged" + std::to_string(i) + ".sid");
        std::ofstream(path, std::ios::binary).write(damaged[i].data(), static_cast<std::streamsize>(damaged[i].size()));
        Vell::FileSpecifier const spec = VellTest::pathSpec(path);
        // Only this answer stops the file here. One reported as not decodable is still opened,
        // since opening and reading must end properly for it too.
        if (codec.isDecodableFile(spec, nullptr) == Vell::ImageFormatCodec::kNotThisFormat) {
            ++outcomes[0];
            continue;
        }
        // From here on nothing depends on isDecodableFile: the file opens, and the damage shows as
        // a null frame or when rows are read.
        std::unique_ptr<Vell::ReadImageFileInterface> file(codec.openImage(&spec));
        std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(file->getFrame(0));
        if (!frame) {
            ++outcomes[1];
            continue;
        }
        std::unique_ptr<Vell::RowIteratorInterface> rows(frame->getRowIterator());
        // The inclusive bounds cover all 50 rows of 70 pixels, so damage anywhere in the full-size
        // planes has a chance to show.
        auto failed = VellTest::caught<Vell::FormatCodecException>([&] { iterate(*rows, 0, 0, 49, 69); });
        if (failed) {
            // Damage found while reading has to surface as this one exception type.
            EXPECT_EQ(failed->getExceptionType(), Vell::FormatCodecException::kCorruptImageFile);
            ++outcomes[2];
        } else {
            // Some damage goes unnoticed and yields rows. That is allowed, and their content is
            // not compared.
            ++outcomes[3];
        }
    }
    // The cuts inside the header end before a frame; most cuts of the planes end in the rows.
    EXPECT_GT(outcomes[0] + outcomes[1], 0);
    EXPECT_GT(outcomes[2], 0);

    // A locked file is a MrSID file this codec cannot decode; read anyway, it has no rows.
    MrSidTest::EncoderOptions locked;
    // This option is what makes the encoder write a locked file.
    locked.keyIdWidth = 1;
    Fixture const l = makeFixture(dir, "locked", 30, 20, 1, GDT_Byte, 1, nullptr, locked);
    Vell::FileSpecifier const spec = VellTest::pathSpec(l.path);
    EXPECT_EQ(codec.isDecodableFile(spec, nullptr), Vell::ImageFormatCodec::kFormatNotDecodable);
    std::unique_ptr<Vell::ReadImageFileInterface> file(codec.openImage(&spec));
    std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(file->getFrame(0));
    // Unlike a file the reader cannot initialise, a locked one does have a frame; the refusal
    // comes only with the rows.
    ASSERT_NE(frame, nullptr);
    std::unique_ptr<Vell::RowIteratorInterface> rows(frame->getRowIterator());
    auto failed = VellTest::caught<Vell::FormatCodecException>([&] { iterate(*rows, 0, 0, 19, 29); });
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->getExceptionType(), Vell::FormatCodecException::kCorruptImageFile);
}

TEST_F(MrSidFiles, FramesOfOneFileAndThreadsOfManyFiles)
{
    Fixture const gray = makeFixture(dir, "gray", 90, 60, 1, GDT_Byte, 2);
    Fixture const rgb = makeFixture(dir, "rgb", 64, 48, 3, GDT_Byte, 2);
    // The centre of the upper-left pixel at (0.5, 59.5) puts the 60-row image exactly on (0, 0) to
    // (90, 60). The file is there so that the gray image has a correlation to return.
    std::ofstream(dir.file("gray.sdw")) << "1\n0\n0\n-1\n0.5\n59.5\n";

    // Two frames of one read file each own their side files.
    {
        MrSidReadFile file(codec, VellTest::pathSpec(gray.path),
                           new CorrelationPropertySetIterator(CorrelationPropertySetIterator::kRead, codec,
                                                              VellTest::pathSpec(gray.path), nullptr));
        std::unique_ptr<Vell::ReadImageFileFrameInterface> first(file.getFrame(0));
        // Index 3 is past the only frame and still gives one, a separate object from the first.
        std::unique_ptr<Vell::ReadImageFileFrameInterface> second(file.getFrame(3));
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        // The first frame goes before the second is asked for its property. If the two shared
        // their side files, the second would be left without them.
        first.reset();
        std::unique_ptr<Vell::FormatCodecPropertyInterface> side(
            second->getProperty(Vell::FormatCodecPropertyInterface::kCorrelation));
        EXPECT_NE(side, nullptr);
    }

    // Threads open and read the two files, three times each.
    Rows const grayRows = expectedRows(gray.source);
    Rows const rgbRows = expectedRows(rgb.source);
    // Each thread writes its own element, which is free of races for int. A vector<bool> packs its
    // elements into shared bytes and would not be.
    std::vector<int> good(4, 0);
    std::vector<std::thread> threads;
    // `t` is captured by copy because the loop changes it while threads are running; everything
    // else is captured by reference and outlives the joins below.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            Fixture const& f = t % 2 == 0 ? gray : rgb;
            for (int round = 0; round < 3; ++round) {
                // Every round opens the file anew, so the threads share the codec and the expected
                // rows but no reader, frame or iterator.
                Vell::FileSpecifier const spec = VellTest::pathSpec(f.path);
                std::unique_ptr<Vell::ReadImageFileInterface> file(codec.openImage(&spec));
                std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(file->getFrame(0));
                // Ending the thread early leaves its count below 3, which the final comparison
                // reports.
                if (!frame)
                    return;
                std::unique_ptr<Vell::RowIteratorInterface> rows(frame->getRowIterator());
                int columns = 0, height = 0;
                // The height comes first in this call, then the width.
                frame->dimensions(height, columns);
                // Adds 1 for a round whose rows all match and 0 otherwise.
                good[static_cast<std::size_t>(t)] +=
                    iterate(*rows, 0, 0, height - 1, columns - 1) == (t % 2 == 0 ? grayRows : rgbRows);
            }
        });
    // All threads must have ended before the counts are read and before the locals they refer to
    // go away.
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(good, std::vector<int>(4, 3));
}

TEST_F(MrSidFiles, ImagesOfThePoolLikeATiff)
{
    Fixture const f = makeFixture(dir, "pooled", 50, 40, 3, GDT_Byte, 2);
    Critical::Initialize();
    ZebVELLImagePool pool;
    pool.SetCacheStrategy(new ZebVELLFirstInFirstOut(4));
    Vell::FileReadDescriptor descriptor(VellTest::pathSpec(f.path));
    Vell::Image* image = nullptr;
    // The pool hands out its own image through the reference; the test gives it back with
    // ReleaseImage and never deletes it.
    pool.GetImage(&descriptor, image);
    ASSERT_NE(image, nullptr);
    Vell::Image* again = nullptr;
    // A second request with the same descriptor must be met from the pool, with the same pointer
    // and not an equal image.
    pool.GetImage(&descriptor, again);
    EXPECT_EQ(again, image);
    Vell::ImageRep const* body = Vell::Internal::getRep(image);
    std::unique_ptr<Vell::RowProviderInterface> rows(body->read(body->size(), Vell::Offset(0, 0)));
    Rows got = pull(*rows);
    // The provider reads from the image, so it is dropped before the image goes back to the pool.
    rows.reset();
    EXPECT_TRUE(got == expectedRows(f.source));
    // Two requests need two releases. Only the last passes true, after which the session must
    // count no image at all.
    pool.ReleaseImage(again, false);
    pool.ReleaseImage(image, true);
    EXPECT_EQ(session->numImages(), 0);
}

TEST_F(MrSidFiles, Mg2FilesReadAsTheirDecoderReadsThem)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    struct Case {
        char const* what;
        int width, height, bands;
        bool sixteenBit;
        int pixelBytes;
    };
    // The last column is the size of a delivered pixel: RGB takes four bytes because the fourth is
    // filled with 255.
    Case const cases[] = {{"RGB", 173, 129, 3, false, 4}, {"gray 16", 90, 71, 1, true, 2}, {"gray 8", 64, 64, 1, false, 1}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        MG2Enc::Options options;
        options.levels = 3;
        // The 16-bit samples are encoded with bins 64 times as wide. Rows are therefore compared
        // with the decoder's own reading and not with the synthetic image.
        options.binWidth = c.sixteenBit ? 64.0f : 1.0f;
        MG2Enc::Encoded const encoded =
            MG2Enc::encode(MG2Enc::syntheticImage(c.width, c.height, c.bands, c.sixteenBit, 5), options);
        // Bits and bands make the names distinct: mg2-83, mg2-161 and mg2-81.
        std::string const path = dir.file(std::string("mg2-") + (c.sixteenBit ? "16" : "8") + std::to_string(c.bands) + ".sid");
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<char const*>(encoded.bytes.data()), static_cast<std::streamsize>(encoded.bytes.size()));
        EXPECT_EQ(codec.isDecodableFile(VellTest::pathSpec(path), nullptr), Vell::ImageFormatCodec::kDecodable);
        MrSidReadFile file(codec, VellTest::pathSpec(path), nullptr);
        ASSERT_NE(file.reader(), nullptr);
        std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(file.getFrame(0));
        ASSERT_NE(frame, nullptr);
        for (int level = 0; level <= 3; ++level) {
            // Sizes round towards zero as for MG3: at level 3 the 173 x 129 image is 21 x 16.
            Size const size(c.width >> level, c.height >> level);
            // Each level is read through a fresh iterator, so nothing carries over from the level
            // before.
            std::unique_ptr<Vell::RowIteratorInterface> rows(frame->getRowIterator());
            Rows const got = iterate(*rows, 0, 0, c.height - 1, c.width - 1, level == 0 ? Size() : size);
            // The window starts at the origin, which is the same at every level and needs no
            // shift.
            EXPECT_TRUE(got == decoderRows(*file.reader(), 0, 0, size.width, size.height, level, c.pixelBytes)) << level;
        }
    }
    MG2Enc::Options options;
    options.levels = 2;
    // For MG2 a password is what locks the file. The codec's answers must match those for a locked
    // MG3 file: not decodable, a frame all the same, and an exception instead of rows.
    options.password = "secret";
    MG2Enc::Encoded const locked = MG2Enc::encode(MG2Enc::syntheticImage(40, 30, 1, false, 3), options);
    std::string const path = dir.file("mg2-locked.sid");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<char const*>(locked.bytes.data()), static_cast<std::streamsize>(locked.bytes.size()));
    Vell::FileSpecifier const spec = VellTest::pathSpec(path);
    EXPECT_EQ(codec.isDecodableFile(spec, nullptr), Vell::ImageFormatCodec::kFormatNotDecodable);
    std::unique_ptr<Vell::ReadImageFileInterface> open(codec.openImage(&spec));
    std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(open->getFrame(0));
    ASSERT_NE(frame, nullptr);
    std::unique_ptr<Vell::RowIteratorInterface> rows(frame->getRowIterator());
    auto failed = VellTest::caught<Vell::FormatCodecException>([&] { iterate(*rows, 0, 0, 29, 39); });
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->getExceptionType(), Vell::FormatCodecException::kCorruptImageFile);
}

#if defined(VELL_INFO) && defined(VELL_SAMPLE_SID) && defined(VELL_SAMPLE_TIF)
// The README's example program opens the MG3 sample the build makes from the sample GeoTIFF and
// sees the GeoTIFF's size, pixels and georeference, with the levels of the MG3 file.
TEST(MrSidExample, VellInfoReadsTheMG3SampleAsItsGeoTiff)
{
    auto report = [](char const* file) {
        std::string text;
        // Error output is merged into the text, so a failed run shows its message in the assertion
        // below.
        FILE* pipe = popen((std::string(VELL_INFO) + " " + file + " 2>&1").c_str(), "r");
        EXPECT_NE(pipe, nullptr);
        char buffer[4096];
        std::size_t n;
        // The pipe is tested again because the check above does not stop the lambda: a fatal one
        // returns no value, and this lambda has to return a string.
        while (pipe != nullptr && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            text.append(buffer, n);
        // pclose gives the program's exit status, where 0 is success; -1 stands in when there was
        // no pipe, so that case fails as well.
        EXPECT_EQ(pipe != nullptr ? pclose(pipe) : -1, 0) << text;
        return text;
    };
    auto line = [](std::string const& text, std::string const& key) {
        // The newline before the key ties the match to the start of a line, so a key in the middle
        // of another line is not taken. A key that is not found gives an empty string.
        std::size_t const at = text.find("\n" + key);
        return at == std::string::npos ? std::string() : text.substr(at + 1, text.find('\n', at + 1) - at - 1);
    };
    std::string const tif = report(VELL_SAMPLE_TIF);
    std::string const sid = report(VELL_SAMPLE_SID);
    EXPECT_NE(sid.find("(MrSID codec)"), std::string::npos) << sid;
    for (char const* key : {"size:", "data model:", "rows read:"})
        EXPECT_EQ(line(sid, key), line(tif, key)) << key;
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // line begins with these three levels; more text may follow.
    EXPECT_EQ(line(sid, "levels:").rfind("levels:         128 x 96, 64 x 48, 32 x 24", 0), 0u) << sid;
    // Both reports must contain this same text, so the georeference has to survive the conversion
    // to MG3 to the last printed digit.
    std::string const place = "lower left at (500000.000000, 4094240.000000), pixels of 30 x 30";
    EXPECT_NE(line(tif, "georeference:").find(place), std::string::npos) << tif;
    EXPECT_NE(line(sid, "georeference:").find(place), std::string::npos) << sid;
}
#endif
