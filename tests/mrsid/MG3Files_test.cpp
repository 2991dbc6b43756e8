// MG3 files written by the test encoder, opened through the MrSID front reader and read scene by
// scene: every level equals the encoder's model (the source itself at full resolution), over
// sample types, colour transforms, level counts, subblock sizes, plane orders and layouts; random
// regions equal windows of full decodes; and the scenes and settings the decoder refuses.

#include "MG3CodedImage.h"
#include "MG3TestEncoder.h"
#include "SplitMix64.h"
#include "TestSupport.h"

#include "mrsid/MG3DecoderTool.h"
#include "mrsid/MG3SingleImageReader.h"
#include "mrsid/MrSIDImageReader.h"
#include "mrsid/lt_ioDynamicMemStream.h"
#include "mrsid/lt_ioStreamUtils.h"
#include "mrsid/lt_math.h"
#include "mrsid/lti_pixel.h"
#include "mrsid/lti_scene.h"
#include "mrsid/lti_sceneBuffer.h"
#include "mrsid/mg3_planeSource.h"

#include <gdal.h>
#include <sys/stat.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace MG3Files_test {

using namespace DororoDire;
using namespace MrSidTest;

namespace {

SourceImage syntheticImage(unsigned width, unsigned height, unsigned bands, unsigned dataType, std::uint64_t seed,
                           unsigned jumpEvery = 4)
{
    CodedImageOptions o;
    o.jumpEvery = jumpEvery;
    o.width = width;
    o.height = height;
    o.bands = bands;
    o.seed = seed;
    // The range spans the whole sample type, so the extreme values can occur. In the next line the
    // last branch, 32767, is the one signed 16-bit images take.
    o.rangeMin = dataType == kSigned8 ? -128 : (dataType == kSigned16 ? -32768 : 0);
    o.rangeMax = dataType == kUnsigned8 ? 255 : (dataType == kSigned8 ? 127 : (dataType == kUnsigned16 ? 65535 : 32767));
    SourceImage s;
    s.width = width;
    s.height = height;
    s.dataType = dataType;
    s.bands = randomSamples(o);
    return s;
}

// The image as a GeoTIFF made by GDAL (signed bytes marked as such), read back as GDAL reads it.
SourceImage throughGeoTiff(SourceImage const& image, std::string const& path)
{
    // Drivers must be registered before GDALGetDriverByName can find GTiff. Registering again in a
    // later call does no harm.
    GDALAllRegister();
    // Signed bytes share GDT_Byte with unsigned ones; only the PIXELTYPE creation option below
    // tells them apart.
    GDALDataType const type = image.dataType == kUnsigned16 ? GDT_UInt16
                              : image.dataType == kSigned16 ? GDT_Int16
                                                            : GDT_Byte;
    char* options[] = {const_cast<char*>("PIXELTYPE=SIGNEDBYTE"), nullptr};
    GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), static_cast<int>(image.width),
                                 static_cast<int>(image.height), static_cast<int>(image.bands.size()), type,
                                 image.dataType == kSigned8 ? options : nullptr);
    // This is an EXPECT because gtest's fatal assertions return without a value and cannot be used
    // in a function that returns an image. The null check that follows does the early exit.
    EXPECT_NE(nullptr, ds);
    if (ds == nullptr)
        return image;
    double const gt[6] = {1000.0, 1.0, 0.0, 2000.0, 0.0, -1.0};
    GDALSetGeoTransform(ds, const_cast<double*>(gt));
    for (std::size_t b = 0; b < image.bands.size(); ++b) {
        // GDALRasterIO takes a non-const buffer even when writing, hence the copy of the band.
        std::vector<std::int32_t> values = image.bands[b];
        // GDAL counts bands from 1. The buffer is described as Int32 whatever the file's type is,
        // so GDAL converts while writing, and the two zero spacings mean tightly packed samples.
        EXPECT_EQ(CE_None, GDALRasterIO(GDALGetRasterBand(ds, static_cast<int>(b) + 1), GF_Write, 0, 0,
                                        static_cast<int>(image.width), static_cast<int>(image.height), values.data(),
                                        static_cast<int>(image.width), static_cast<int>(image.height), GDT_Int32, 0,
                                        0));
    }
    // Closing flushes the pixels to disk, so it has to come before the file is read back. The
    // caller gets what GDAL reads, which is the reference for the later comparisons.
    GDALClose(ds);
    return readGdalImage(path);
}

// Samples of a scene read at `level` from the reader; per band, row-major.
LT_STATUS readScene(LTIImageStage& reader, int x, int y, int w, int h, int level, std::vector<std::vector<int>>& out)
{
    // x, y, w and h count pixels of the requested level, not of full resolution. For a 20 x 13
    // image the whole of level 1 is therefore 0, 0, 10, 7.
    LTIScene const scene(x, y, w, h, LTMath::levelToMag(level));
    LTISceneBuffer buffer(reader.getPixelProps(), static_cast<unsigned>(w), static_cast<unsigned>(h), nullptr);
    LT_STATUS const status = reader.read(scene, buffer);
    // A failed read returns before out is touched, so a caller must check the status before using
    // the samples.
    if (status != LT_STS_Success)
        return status;
    LTIDataType const type = reader.getPixelProps().getDataType();
    out.assign(reader.getPixelProps().getNumBands(), std::vector<int>());
    for (unsigned short b = 0; b < reader.getPixelProps().getNumBands(); ++b) {
        void const* data = buffer.getWindowBandData(b);
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) {
                // Rows are stepped by the buffer's total column count rather than by w, because a
                // buffer may be wider than its window.
                std::size_t const i = static_cast<std::size_t>(r) * buffer.getTotalNumCols() + c;
                int v = 0;
                // The four expected types are the 8-bit and 16-bit integers. Signed 16-bit goes
                // through the default branch, so a wider type would need a case of its own before
                // this helper could read it.
                switch (type) {
                case LTIDataType::Uint8: v = static_cast<unsigned char const*>(data)[i]; break;
                case LTIDataType::Sint8: v = static_cast<signed char const*>(data)[i]; break;
                case LTIDataType::Uint16: v = static_cast<unsigned short const*>(data)[i]; break;
                default: v = static_cast<short const*>(data)[i]; break;
                }
                out[b].push_back(v);
            }
    }
    return LT_STS_Success;
}

// Returns null after recording the failure, so callers assert on the pointer before they use it.
std::unique_ptr<MrSIDImageReader> openSid(std::string const& path, MrSIDMemoryUsage usage = MRSID_MEMORY_USAGE_DEFAULT)
{
    std::unique_ptr<MrSIDImageReader> reader(
        new MrSIDImageReader(LTFileSpec(path.c_str()), false, usage, MRSID_STREAM_USAGE_CREATE));
    LT_STATUS const status = reader->initialize();
    EXPECT_EQ(0u, status) << path;
    // The explicit move is needed because the conditional expression builds a new unique_ptr; the
    // automatic move of a returned local does not apply inside it.
    return status == 0 ? std::move(reader) : nullptr;
}

// Every level at which the image is more than 2 pixels wide and high, read whole, against the
// model; level 0 against the source too.
void expectEveryLevel(EncodedImage const& image, SourceImage const& source, std::string const& path,
                      std::string const& what)
{
    // The assertions in this function end only the function, not the test that called it. A caller
    // that loops over cases has to ask HasFatalFailure() if it wants to stop.
    std::unique_ptr<MrSIDImageReader> reader = openSid(path);
    ASSERT_TRUE(reader) << what;
    ASSERT_EQ(image.width, reader->getWidth()) << what;
    ASSERT_EQ(image.levels, reader->getNumLevels()) << what;
    for (unsigned level = 0; level <= image.levels; ++level) {
        int const w = sizeAtLevel(image.width, level);
        int const h = sizeAtLevel(image.height, level);
        // The decoder refuses levels this small: 20 x 13 at level 3 is 3 x 2, which
        // ScenesTheDecoderStageRefuses expects to fail with 2009.
        if (w <= 2 || h <= 2)
            continue;
        std::vector<std::vector<int>> got;
        ASSERT_EQ(0u, readScene(*reader, 0, 0, w, h, static_cast<int>(level), got)) << what << " level " << level;
        std::vector<Band> const expect = expectedDecode(image, level);
        for (std::size_t b = 0; b < got.size(); ++b) {
            // The sizes are compared first because the loop below indexes the model by the decoded
            // count.
            ASSERT_EQ(expect[b].values.size(), got[b].size()) << what;
            for (std::size_t i = 0; i < got[b].size(); ++i)
                ASSERT_EQ(expect[b].values[i], got[b][i])
                    << what << " level " << level << " band " << b << " at (" << i % w << ", " << i / w << ")";
            // Level 0 can match the source only if the planes up to 31 were kept. For a file cut
            // at 27 the model is the sole reference.
            if (level == 0 && image.options.lastPlane == 31) {
                // This form of std::equal has no end for the second range, so the source band must
                // hold at least as many samples as were decoded.
                ASSERT_TRUE(std::equal(got[b].begin(), got[b].end(), source.bands[b].begin())) << what;
            }
        }
    }
}

} // namespace

// Synthetic images of every sample type, colour transform and layout, written as GeoTIFFs by
// GDAL and losslessly coded from what GDAL reads back.
TEST(MG3Files, LosslessImagesDecodeToTheSourceAndTheModelAtEveryLevel)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    // The initialisers below follow this field order. In them transform 1 leaves the bands as they
    // are, 10 is YIQ on three bands and 13 is YIQK on four; order 5 is the subband order, and
    // style goes to planesetStyle.
    struct Case {
        char const* what;
        unsigned width, height, bands, type, transform, levels, size, order, style;
        PlaneMode mode;
        bool longCodes, optimizable;
    } const cases[] = {
        {"gray 8, no levels", 37, 23, 1, kUnsigned8, 1, 0, 8, 1, 2, PlaneMode::MQ, true, false},
        {"gray 8, 6 levels, 256", 300, 260, 1, kUnsigned8, 1, 6, 256, 1, 2, PlaneMode::MQ, true, false},
        {"gray 16, subband order, interleaved", 130, 97, 1, kUnsigned16, 1, 3, 32, 5, 0, PlaneMode::Mixed, true, false},
        {"signed 16, raster blocks", 90, 121, 1, kSigned16, 1, 4, 16, 1, 3, PlaneMode::Raw, true, false},
        {"signed 8, short codes", 64, 64, 1, kSigned8, 1, 2, 64, 5, 2, PlaneMode::MQ, false, true},
        {"RGB without YIQ", 77, 51, 3, kUnsigned8, 1, 3, 16, 1, 0, PlaneMode::MQ, true, false},
        {"RGB with YIQ", 101, 66, 3, kUnsigned8, 10, 3, 8, 1, 2, PlaneMode::Mixed, true, true},
        {"4 bands with YIQK", 58, 71, 4, kUnsigned8, 13, 2, 128, 5, 3, PlaneMode::MQ, true, false},
        {"RGB 16 with YIQ, 5 levels", 160, 99, 3, kUnsigned16, 10, 5, 32, 1, 2, PlaneMode::MQ, true, false},
    };
    VellTest::TempDir dir;
    std::uint64_t seed = 17;
    for (Case const& c : cases) {
        SourceImage const source = throughGeoTiff(syntheticImage(c.width, c.height, c.bands, c.type, seed),
                                                  dir.file("case" + std::to_string(seed) + ".tif"));
        // The seed moves on between the two files, so the first case writes case17.tif from image
        // seed 17, then case18.sid with encoder seed 18. Each case thus gets new samples and new
        // file names.
        ++seed;
        EncoderOptions o;
        o.levels = c.levels;
        o.subblockSize = c.size;
        o.colorTransform = c.transform;
        o.planeMode = c.mode;
        o.planesetOrder = c.order;
        o.planesetStyle = c.style;
        o.longLengthCodes = c.longCodes;
        o.optimizable = c.optimizable;
        o.llShare = 0.3;
        o.seed = seed;
        EncodedImage const image = encodeImage(source, o);
        std::string const path = dir.file("case" + std::to_string(seed) + ".sid");
        writeSidFile(image, path);
        expectEveryLevel(image, source, path, c.what);
        // A fatal failure inside expectEveryLevel returns only from that helper. Without this
        // check the remaining cases would still run after a mismatch.
        if (HasFatalFailure())
            return;
    }
}

// ImageMagick's rose: and logo: (the second a palette image, expanded to RGB) through YIQ.
TEST(MG3Files, ImageMagickPicturesDecodeToTheirPixels)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    VellTest::TempDir dir;
    for (char const* name : {"rose.png", "logo.png"}) {
        std::string const input = VellTest::dataFile(std::string("mrsid/") + name);
        SourceImage const source = readGdalImage(input);
        EncoderOptions o;
        o.levels = 4;
        o.subblockSize = 64;
        o.colorTransform = 10;
        EncodedImage const image = encodeImage(source, o);
        std::string const path = dir.file(std::string(name) + ".sid");
        writeSidFile(image, path);
        expectEveryLevel(image, source, path, name);
    }
}

// A GeoTIFF made by GDAL: the decoded samples are what GDAL reads, and the georeference places
// the upper-left pixel's centre where GDAL's geotransform does.
TEST(MG3Files, GeoTiffsKeepTheirSamplesAndGeoreference)
{
    VellTest::TempDir dir;
    GDALAllRegister();
    std::string const tif = dir.file("geo.tif");
    {
        GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), tif.c_str(), 83, 61, 1, GDT_Int16, nullptr);
        ASSERT_NE(nullptr, ds);
        // The six numbers are GDAL's: left edge, pixel width, rotation, top edge, rotation and
        // pixel height, the last negative because rows run downwards.
        double const gt[6] = {500000.0, 2.5, 0.0, 4100000.0, 0.0, -2.5};
        GDALSetGeoTransform(ds, const_cast<double*>(gt));
        SourceImage const s = syntheticImage(83, 61, 1, kSigned16, 5);
        std::vector<std::int32_t> values = s.bands[0];
        ASSERT_EQ(CE_None, GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Write, 0, 0, 83, 61, values.data(), 83, 61,
                                        GDT_Int32, 0, 0));
        // The dataset is closed within this scope so that the pixels and the geotransform are on
        // disk before the file is read again.
        GDALClose(ds);
    }
    SourceImage const source = readGdalImage(tif);
    EncoderOptions o;
    o.levels = 3;
    o.subblockSize = 16;
    EncodedImage const image = encodeImage(source, o);
    std::string const path = dir.file("geo.sid");
    writeSidFile(image, path);
    expectEveryLevel(image, source, path, "geotiff");
    std::unique_ptr<MrSIDImageReader> reader = openSid(path);
    ASSERT_TRUE(reader);
    LTIGeoCoord const& geo = reader->getGeoCoord();
    // GDAL gives the outer corner of the first pixel and the reader gives its centre, half a pixel
    // of 2.5 further in. X becomes 500001.25 and Y, which falls with each row, becomes 4099998.75.
    EXPECT_DOUBLE_EQ(500000.0 + 1.25, geo.getX());
    EXPECT_DOUBLE_EQ(4100000.0 - 1.25, geo.getY());
    EXPECT_DOUBLE_EQ(2.5, geo.getXRes());
    EXPECT_DOUBLE_EQ(-2.5, geo.getYRes());
}

// 200 random regions at random levels of a 1001 x 777 gray 16-bit image equal the windows of the
// full decode at their level, and a second full decode repeats the first.
TEST(MG3Files, RandomRegionsEqualWindowsOfTheFullDecode)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    VellTest::TempDir dir;
    // The last argument replaces the default jumpEvery of 4 and is handed on to randomSamples
    // unchanged.
    SourceImage const source = syntheticImage(1001, 777, 1, kUnsigned16, 99, 256);
    EncoderOptions o;
    o.levels = 5;
    o.subblockSize = 16;
    o.llShare = 0.2;
    EncodedImage const image = encodeImage(source, o);
    std::string const path = dir.file("big.sid");
    writeSidFile(image, path);
    std::unique_ptr<MrSIDImageReader> reader = openSid(path);
    ASSERT_TRUE(reader);
    // One full decode for each level from 0 to 5, indexed by level, then band, then sample. At
    // level 5 the image is still 32 x 25, so no level is too small to decode.
    std::vector<std::vector<int>> full[6];
    for (int level = 0; level <= 5; ++level)
        ASSERT_EQ(0u, readScene(*reader, 0, 0, sizeAtLevel(1001, level), sizeAtLevel(777, level), level, full[level]));
    // The fixed seed gives the same 200 regions on each run, so a region number in a failure
    // message can be reproduced.
    VellTest::SplitMix64 rng(4);
    for (int i = 0; i < 200; ++i) {
        int const level = static_cast<int>(rng.next() % 6);
        int const w = sizeAtLevel(1001, static_cast<unsigned>(level));
        int const h = sizeAtLevel(777, static_cast<unsigned>(level));
        int const x = static_cast<int>(rng.next() % static_cast<std::uint64_t>(w));
        int const y = static_cast<int>(rng.next() % static_cast<std::uint64_t>(h));
        // The width lies between 1 and the smaller of 48 and what is left to the right of x. For x
        // = w - 1 it is 1, so a region is never empty and never leaves the image; the height
        // follows the same rule.
        int const rw = 1 + static_cast<int>(rng.next() % static_cast<std::uint64_t>(std::min(w - x, 48)));
        int const rh = 1 + static_cast<int>(rng.next() % static_cast<std::uint64_t>(std::min(h - y, 48)));
        std::vector<std::vector<int>> got;
        ASSERT_EQ(0u, readScene(*reader, x, y, rw, rh, level, got)) << i;
        // The two buffers have different strides: the full decode has w samples per row and the
        // region rw. Region sample (c, r) is therefore compared with full sample (x + c, y + r).
        for (int r = 0; r < rh; ++r)
            for (int c = 0; c < rw; ++c)
                ASSERT_EQ(full[level][0][static_cast<std::size_t>(y + r) * w + x + c],
                          got[0][static_cast<std::size_t>(r) * rw + c])
                    << "region " << i << " level " << level << " at (" << x + c << ", " << y + r << ")";
    }
    // The same reader has served 200 partial reads by now, so this shows that nothing left behind
    // by them changes a later decode.
    std::vector<std::vector<int>> again;
    ASSERT_EQ(0u, readScene(*reader, 0, 0, 1001, 777, 0, again));
    EXPECT_EQ(full[0], again) << "a second decode repeats the first";
}

// Planes cut after plane 27 decode to what the kept planes rebuild, at every level.
TEST(MG3Files, TruncatedPlanesDecodeToTheModel)
{
    VellTest::TempDir dir;
    for (unsigned transform : {1u, 10u}) {
        // Transform 10 needs three bands, whereas transform 1 is tried on a single one. Adding the
        // transform to the seed gives the two images different samples.
        SourceImage const source = syntheticImage(150, 111, transform == 10 ? 3 : 1, kUnsigned16, 7 + transform);
        EncoderOptions o;
        o.levels = 3;
        o.subblockSize = 32;
        o.colorTransform = transform;
        // With a value other than 31, expectEveryLevel drops its comparison with the source and
        // checks against the model alone.
        o.lastPlane = 27;
        EncodedImage const image = encodeImage(source, o);
        std::string const path = dir.file("cut" + std::to_string(transform) + ".sid");
        writeSidFile(image, path);
        expectEveryLevel(image, source, path, "truncated");
    }
}

namespace {

// A small image written once for the refusal tests: 20 x 13, three levels (3 x 2 at the
// coarsest).
struct SmallSid {
    // The directory is a member so that it lasts as long as the object whose path points into it.
    // A test keeps its SmallSid alive for as long as it reads the file.
    VellTest::TempDir dir;
    std::string path;
    EncodedImage image;

    SmallSid()
    {
        SourceImage const source = syntheticImage(20, 13, 1, kUnsigned8, 3);
        EncoderOptions o;
        o.levels = 3;
        o.subblockSize = 8;
        image = encodeImage(source, o);
        path = dir.file("small.sid");
        writeSidFile(image, path);
    }
};

} // namespace

// Scenes the decoder stage cannot decode: past the coarsest level, empty, enlarged, or at a level
// where the image is 2 pixels high; projections beyond the int32 range.
TEST(MG3Files, ScenesTheDecoderStageRefuses)
{
    SmallSid const sid;
    MG3SingleImageReader reader(LTFileSpec(sid.path.c_str()), 0, false, MRSID_MEMORY_USAGE_DEFAULT,
                                MRSID_STREAM_USAGE_CREATE);
    ASSERT_EQ(0u, reader.initialize());
    ASSERT_EQ(0u, reader.createDecoder());
    // The tool is built straight on the reader's plane source, so the scenes below reach the
    // decoder without passing through the reader's own read(). It takes the source by reference,
    // and the reader is declared first so that it outlives the tool.
    MG3FileSimpleDecoderTool tool(*reader.getMG3PlaneSource());
    ASSERT_EQ(0u, tool.initialize());
    // The image is 20 x 13 with three levels. 1/16 would be a fourth level, 1/8 gives 3 x 2, and
    // column 25 lies beyond the last column, 19.
    struct Case {
        char const* what;
        double x, y, w, h, mag;
    } const cases[] = {
        {"past the coarsest level", 0, 0, 2, 1, 1.0 / 16},
        {"empty", 3, 3, 0, 0, 1.0},
        {"magnification 2", 0, 0, 40, 26, 2.0},
        {"2 pixels high", 0, 0, 3, 2, 1.0 / 8},
        {"outside the image", 25, 0, 5, 5, 1.0},
    };
    for (Case const& c : cases)
        EXPECT_EQ(2009u, tool.decodeBegin(LTIScene(c.x, c.y, c.w, c.h, c.mag))) << c.what;
    // A good scene begins right after five refused ones, so a refused decodeBegin() needs no
    // decodeEnd(). A successful one is closed before the next begins.
    LTIScene const half(0, 0, 10, 7, 0.5);
    ASSERT_EQ(0u, tool.decodeBegin(half)) << "level 1 decodes";
    EXPECT_EQ(0u, tool.decodeEnd());

    // Scenes reaching past the image decode the part inside, placed where it lies in the scene;
    // the rest of the buffer is left as it was.
    std::vector<Band> const full = expectedDecode(sid.image, 0);
    // The first scene keeps only columns 18 and 19 of its five. The second starts left of and
    // above the image, so its part inside is columns 0 to 4 and rows 0 to 3, placed from column 3
    // and row 2 of the buffer.
    for (LTIScene const& scene : {LTIScene(18, 0, 5, 5, 1.0), LTIScene(-3, -2, 8, 6, 1.0)}) {
        ASSERT_EQ(0u, tool.decodeBegin(scene));
        // One 8 x 6 buffer size serves both scenes. The 5 x 5 scene fills its upper-left part,
        // which is why samples are indexed below with a stride of 8 and not with the scene's
        // width.
        LTISceneBuffer buffer(tool.getPixelProps(), 8, 6, nullptr);
        auto* samples = static_cast<unsigned char*>(buffer.getWindowBandData(0));
        // 7 marks samples that the decoder has not written; outside the image it must still be
        // there afterwards.
        std::fill(samples, samples + 8 * 6, 7);
        ASSERT_EQ(0u, tool.decodeStrip(buffer, scene));
        EXPECT_EQ(0u, tool.decodeEnd());
        for (int r = 0; r < scene.getNumRows(); ++r)
            for (int c = 0; c < scene.getNumCols(); ++c) {
                int const x = scene.getUpperLeftCol() + c;
                int const y = scene.getUpperLeftRow() + r;
                bool const inside = x >= 0 && x < 20 && y >= 0 && y < 13;
                int const expect = inside ? full[0].at(static_cast<unsigned>(x), static_cast<unsigned>(y)) : 7;
                EXPECT_EQ(expect, samples[r * 8 + c]) << "scene at " << scene.getUpperLeftCol() << " (" << c << ", " << r << ")";
            }
    }

    // A rectangle at level 1 written band-interleaved to a stream: the model's samples.
    LTIODynamicMemStream stream;
    ASSERT_EQ(0u, stream.initialize(4096, 1.6f));
    ASSERT_EQ(0u, stream.open());
    // The rectangle's corners are inclusive: columns 2 to 8 and rows 1 to 5 make 7 x 5 samples, or
    // 35 bytes for one 8-bit band.
    ASSERT_EQ(0u, tool.decodeToStream(stream, MG3DecoderTool::Rect(2, 1, 8, 5), 1));
    // Writing leaves the stream at its end, so it has to be rewound before the samples can be
    // read.
    ASSERT_EQ(0u, stream.seek(0, LTIO_SEEK_DIR_BEG));
    unsigned char bytes[7 * 5] = {};
    ASSERT_EQ(35u, stream.read(bytes, 35));
    std::vector<Band> const levelOne = expectedDecode(sid.image, 1);
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 7; ++c)
            EXPECT_EQ(levelOne[0].at(static_cast<unsigned>(2 + c), static_cast<unsigned>(1 + r)), bytes[r * 7 + c]);

    double out = 0;
    // 2^29 times 8 is 2^32, beyond the int32 maximum of 2^31 - 1, and both projections answer
    // 2020. Results within range come out whole: -1.75 becomes -2 for the point and 1.75 becomes 2
    // for the dimension.
    EXPECT_EQ(2020u, tool.projectPointAtMag(1 << 29, 8.0, out));
    EXPECT_EQ(2020u, reader.projectDimAtMag(1 << 29, 8.0, out));
    EXPECT_EQ(0u, tool.projectPointAtMag(-7, 0.25, out));
    EXPECT_EQ(-2.0, out);
    EXPECT_EQ(0u, reader.projectDimAtMag(7, 0.25, out));
    EXPECT_EQ(2.0, out);
}

// The reader's four constructors, its properties and its failures.
TEST(MG3Files, SingleImageReaderConstructorsAndProperties)
{
    SmallSid const sid;
    MG3SingleImageReader onFile(LTFileSpec(sid.path.c_str()), 0, false, MRSID_MEMORY_USAGE_HIGH,
                                MRSID_STREAM_USAGE_CREATE);
    ASSERT_EQ(0u, onFile.initialize());
    struct stat st {};
    // The size comes from the file system, so the reader's answer is checked against something it
    // did not compute.
    ASSERT_EQ(0, ::stat(sid.path.c_str(), &st));
    EXPECT_EQ(static_cast<long long>(st.st_size), onFile.getPhysicalFileSize());
    EXPECT_EQ(20u, onFile.getWidth());
    EXPECT_EQ(13u, onFile.getHeight());
    EXPECT_EQ(3, onFile.getNumLevels());
    EXPECT_EQ(64u, onFile.getStripHeight());
    // The smallest magnification is that of the coarsest level, 2^-3 for three levels. The
    // largest, 1048576, is 2^20.
    EXPECT_DOUBLE_EQ(1.0 / 8, onFile.getMinMagnification());
    EXPECT_DOUBLE_EQ(1048576.0, onFile.getMaxMagnification());
    EXPECT_EQ(8, onFile.getBlockSize());
    EXPECT_FALSE(onFile.isLocked());
    EXPECT_FALSE(onFile.isMosaic());
    EXPECT_STREQ(sid.path.c_str(), onFile.getName());

    // Over a caller's stream, with a world file given as a stream of its own.
    LTIOStreamInf* stream = LTIOStreamUtils::openFileStreamR(LTFileSpec(sid.path.c_str()));
    ASSERT_NE(nullptr, stream);
    std::string const world = sid.dir.file("small.sdw");
    // The temporary ofstream is destroyed at the end of the statement, which flushes and closes
    // the file before it is opened for reading. Its lines are X pixel size, two rotations, Y pixel
    // size, and the centre of the upper-left pixel.
    std::ofstream(world) << "2.0\n0\n0\n-2.0\n1001.0\n2001.0\n";
    LTIOStreamInf* worldStream = LTIOStreamUtils::openFileStreamR(LTFileSpec(world.c_str()));
    ASSERT_NE(nullptr, worldStream);
    {
        MG3SingleImageReader onStream(stream, 0, worldStream, MRSID_MEMORY_USAGE_LOW, MRSID_STREAM_USAGE_CREATE);
        ASSERT_EQ(0u, onStream.initialize());
        EXPECT_EQ(static_cast<long long>(st.st_size), onStream.getPhysicalFileSize());
        EXPECT_DOUBLE_EQ(1001.0, onStream.getGeoCoord().getX());
        EXPECT_DOUBLE_EQ(-2.0, onStream.getGeoCoord().getYRes());
        std::vector<std::vector<int>> got;
        EXPECT_EQ(0u, readScene(onStream, 0, 0, 20, 13, 0, got));
        EXPECT_EQ(expectedDecode(sid.image, 0)[0].values, std::vector<std::int32_t>(got[0].begin(), got[0].end()));
    }
    LTIOStreamUtils::closeStream(worldStream);
    LTIOStreamUtils::closeStream(stream);

    // This constructor gets neither a file nor a stream, so initialize() has nothing to open and
    // answers 2010.
    MG3SingleImageReader nothing(0, MRSID_MEMORY_USAGE_DEFAULT, MRSID_STREAM_USAGE_CREATE);
    EXPECT_EQ(2010u, nothing.initialize());

    // An image number the file lacks: the image source's failure, nothing kept.
    MG3SingleImageReader wrongImage(LTFileSpec(sid.path.c_str()), 5, false, MRSID_MEMORY_USAGE_DEFAULT,
                                    MRSID_STREAM_USAGE_CREATE);
    EXPECT_NE(0u, wrongImage.initialize());
    EXPECT_EQ(nullptr, wrongImage.getMG3ImageSource());

    MG3SingleImageReader missing(LTFileSpec(sid.dir.file("none.sid").c_str()), 0, false, MRSID_MEMORY_USAGE_DEFAULT,
                                 MRSID_STREAM_USAGE_CREATE);
    // Construction does not report the missing file; the failure arrives as a status from
    // initialize().
    EXPECT_EQ(50613u, missing.initialize());

    // A memory usage without a memory model opens, then fails at the first decode.
    std::unique_ptr<MrSIDImageReader> invalid = openSid(sid.path, MRSID_MEMORY_USAGE_INVALID);
    ASSERT_TRUE(invalid);
    std::vector<std::vector<int>> got;
    EXPECT_EQ(50603u, readScene(*invalid, 0, 0, 20, 13, 0, got));
}

} // namespace MG3Files_test
