// MG3 image sources: effective, virtual and nominal sizes, levels, sizes and rectangles at a
// level, and the georeference of GeoTIFFs made by GDAL carried through a georeference packet.

#include "MG3TestFiles.h"

#include "mrsid/lt_math.h"
#include "mrsid/mg3_imageSource.h"

#include <gdal.h>
#include <gdal_utils.h>
#include <ogr_srs_api.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace MG3ImageSource_test {

using namespace DororoDire;
using namespace MG3Test;

namespace {

// Checks an MG3 image source against packets built in memory. Image holds the fields of a header
// and serialises them, adding the support rectangle and offset only when hasSupport is set; Opened
// puts the packets into a stream, a container and a source. Opened initialises the container but
// leaves the source alone, so a test has to call initialize() on the source before it reads sizes
// from it. The results are compared with literal values, with separate arithmetic, or with the
// corners and pixel sizes GDAL reads back from a GeoTIFF.
struct Image {
    unsigned width = 1000;
    unsigned height = 1000;
    unsigned char levels = 4;
    unsigned short bands = 3;
    unsigned char bits = 8;
    unsigned short subblockSize = 64;
    unsigned char space = 10;
    bool hasSupport = false;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    signed char offset = 0;

    // The Header packet's data.
    Bytes data() const
    {
        // Field order and widths form the packet layout, so a moved or resized line shifts
        // everything after it. The fixed part takes 40 bytes; the support block adds four 4-byte
        // corners and a 1-byte offset, 57 bytes in all.
        Bytes b;
        // The 0x8000 bit is set exactly when the support block is appended below. Both places test
        // hasSupport and have to stay in step, or the flags would announce fields that do not
        // follow.
        putBE(b, hasSupport ? 0x8006 : 6, 8);
        putBE(b, width, 4);
        putBE(b, height, 4);
        putBE(b, levels, 1);
        putBE(b, bands, 2);
        putBE(b, 8, 1);
        putBE(b, subblockSize, 2);
        putBE(b, bits, 1);
        putBE(b, 0, 4);
        putBE(b, 255, 4);
        putBE(b, space, 1);
        putBE(b, space, 1);
        putBE(b, 0, 1);
        putBE(b, 0, 4);
        putBE(b, 0, 1);
        putBE(b, 1, 1);
        if (hasSupport) {
            // The corners are signed, and the cast keeps the bit pattern of a negative one instead
            // of its magnitude.
            for (int v : {x0, y0, x1, y1})
                putBE(b, static_cast<unsigned>(v), 4);
            b.push_back(static_cast<unsigned char>(offset));
        }
        return b;
    }
};

// The corners are inclusive: x0 = 100 and x1 = 1099 show 1099 - 100 + 1 = 1000 columns. width and
// height stay those written in the header, not those of the rectangle. Bands and bits keep their
// defaults of 3 and 8, on which the nominal sizes expected below depend.
Image cropped(unsigned width, unsigned height, unsigned char levels, int x0, int y0, int x1, int y1,
              signed char offset)
{
    Image i;
    i.width = width;
    i.height = height;
    i.levels = levels;
    i.hasSupport = true;
    i.x0 = x0;
    i.y0 = y0;
    i.x1 = x1;
    i.y1 = y1;
    i.offset = offset;
    return i;
}

// A container over a file of the packets, and an image source of one of its images.
struct Opened {
    // image picks the image the source is made for, and keepOpen goes to the container, which
    // decides whether the stream stays open between uses.
    explicit Opened(std::vector<Packet> const& packets, unsigned image = 1, bool keepOpen = true)
        : stream(memoryStream(file(packets))), container(*stream, keepOpen)
    {
        // An EXPECT, because the ASSERT macros return from the enclosing function and cannot be
        // used in a constructor. A failure is recorded and construction goes on.
        EXPECT_EQ(container.initialize(), 0u);
        source = std::make_unique<MG3FileSimpleImageSource>(container, image);
    }
    // The order of the members matters: the container is built from *stream and the source from
    // the container. Destruction runs the other way, so nothing is destroyed before the object
    // built on it.
    std::unique_ptr<LTIODynamicMemStream> stream;
    MG3FileSimpleContainer container;
    std::unique_ptr<MG3FileSimpleImageSource> source;
};

} // namespace

TEST(MG3ImageSource, SizesAndLevels)
{
    struct Case {
        char const* what;
        Image image;
        unsigned width, height;
        unsigned virtualWidth, virtualHeight;
        bool cropped, scaled;
        unsigned levels;
        // Width times height times bands times bytes per sample, using the shown size and not the
        // header's. The cropped case gives 1000 * 1000 * 3 = 3000000 although its header says 5000
        // by 4000.
        unsigned long long nominal;
    };
    Image rgb5000;
    rgb5000.width = 5000;
    rgb5000.height = 4000;
    // Its nominal size is 100000 * 100000 * 4 bands * 2 bytes = 80000000000, which a product kept
    // in 32 bits would wrap.
    Image huge;
    huge.width = 100000;
    huge.height = 100000;
    huge.bands = 4;
    huge.bits = 16;
    huge.levels = 8;
    // The rectangle 0 to 999 covers the whole 1000 by 1000 image, so the source must not call
    // itself cropped; the nonzero offset alone makes it scaled.
    Image scaled = cropped(1000, 1000, 4, 0, 0, 999, 999, 1);
    Case const cases[] = {
        {"whole RGB image", rgb5000, 5000, 4000, 5000, 4000, false, false, 4, 60000000ull},
        {"cropped", cropped(5000, 4000, 4, 100, 200, 1099, 1199, 0), 1000, 1000, 1000, 1000, true, false, 4,
         3000000ull},
        {"scaled, not cropped", scaled, 1000, 1000, 1000, 1000, false, true, 4, 3000000ull},
        {"cropped and scaled", cropped(1000, 1000, 6, 0, 0, 3999, 1999, 2), 4000, 2000, 4000, 2000, true, true, 4,
         24000000ull},
        {"past 32 bits", huge, 100000, 100000, 100000, 100000, false, false, 8, 80000000000ull},
    };
    for (Case const& c : cases) {
        Opened o({header(1, c.image.data())});
        MG3FileSimpleImageSource& s = *o.source;
        ASSERT_EQ(s.initialize(), 0u) << c.what;
        EXPECT_EQ(s.getWidth(), c.width) << c.what;
        EXPECT_EQ(s.getHeight(), c.height) << c.what;
        // The original size is the header's, whatever the support rectangle says: 5000 for the
        // cropped case, where getWidth() gives 1000.
        EXPECT_EQ(s.getOriginalWidth(), c.image.width) << c.what;
        EXPECT_EQ(s.getVirtualWidth(), c.virtualWidth) << c.what;
        EXPECT_EQ(s.getVirtualHeight(), c.virtualHeight) << c.what;
        EXPECT_EQ(s.isCropped(), c.cropped) << c.what;
        EXPECT_EQ(s.isScaled(), c.scaled) << c.what;
        EXPECT_EQ(s.getNumLevels(), c.levels) << c.what;
        EXPECT_EQ(s.getOriginalNumLevels(), c.image.levels) << c.what;
        EXPECT_EQ(s.getNominalFileSize(), c.nominal) << c.what;
        EXPECT_EQ(s.getSourceVersion(), MG3Version(3, 0, 26, 't')) << c.what;
        // The physical size is the length of the whole container file, not of the image's packet,
        // so the same file is built again to measure it.
        EXPECT_EQ(s.getPhysicalFileSize(), static_cast<long long>(file({header(1, c.image.data())}).size()));
        EXPECT_FALSE(s.hasGeoData()) << c.what;
        EXPECT_EQ(s.getNoDataPixel(), nullptr) << c.what;
        ASSERT_NE(s.getHeaderPacket(), nullptr);
        // Equal by value here, yet different by address in the next check: the source must not
        // hand out the packet's own object.
        EXPECT_TRUE(*s.getImageInfo() == *s.getHeaderPacket()->getImageInfo()) << c.what;
        EXPECT_NE(s.getImageInfo(), s.getHeaderPacket()->getImageInfo()) << "a copy of its own";
    }
}

TEST(MG3ImageSource, InitialisationStatuses)
{
    // Image 1 is sound and is the one Opened makes a source for. Image 3 has only an MG2 packet,
    // image 4 has two headers, image 2 has nothing, and the header of image 5 holds 10 bytes where
    // the fixed fields alone need 40.
    Opened mixed({header(1, Image().data()), mg2(3, {1, 2, 3}), header(4, Image().data()),
                  header(4, Image().data()), header(5, Bytes(10))});
    struct Case {
        unsigned image;
        LT_STATUS status;
    };
    // A missing, foreign or duplicated header gives 2010, while a header that is found but cannot
    // be parsed gives 2005.
    for (Case const& c : {Case{3, 2010}, Case{2, 2010}, Case{4, 2010}, Case{5, 2005}}) {
        MG3FileSimpleImageSource source(mixed.container, c.image);
        EXPECT_EQ(source.initialize(), c.status) << c.image;
    }
    // A second initialisation changes nothing.
    MG3FileSimpleImageSource& s = *mixed.source;
    // The source has to be initialised successfully first; the 2010 below then comes from the
    // repeated call, which must leave the image info at the same address.
    ASSERT_EQ(s.initialize(), 0u);
    MG3ImageInfo const* info = s.getImageInfo();
    EXPECT_EQ(s.initialize(), 2010u);
    EXPECT_EQ(s.getImageInfo(), info);
    EXPECT_EQ(s.getWidth(), 1000u);

    // The file variant opens a closed stream for the lookup and closes it again.
    for (bool keepOpen : {false, true}) {
        Opened closed({header(1, Image().data())}, 1, keepOpen);
        // The container's own initialisation has already run in Opened, so this is the state it
        // left the stream in. The check after the source's initialisation expects the same state
        // again.
        EXPECT_EQ(closed.stream->isOpen(), keepOpen);
        ASSERT_EQ(closed.source->initialize(), 0u);
        EXPECT_EQ(closed.stream->isOpen(), keepOpen);
        EXPECT_EQ(closed.source->getWidth(), 1000u);
    }
}

TEST(MG3ImageSource, DimensionsAndRectanglesAtLevels)
{
    // Independent arithmetic: a level halves, rounding up; points are floored.
    auto dim = [](long long n, int level) { return level >= 0 ? (n + (1ll << level) - 1) >> level : n << -level; };
    struct Case {
        char const* what;
        Image image;
    };
    Case const cases[] = {
        {"whole image", Image()},
        {"cropped", cropped(5000, 4000, 5, 100, 200, 1099, 1198, 0)},
        {"odd crop", cropped(777, 555, 3, 3, 5, 700, 500, 0)},
    };
    for (Case const& c : cases) {
        Opened o({header(1, c.image.data())});
        ASSERT_EQ(o.source->initialize(), 0u) << c.what;
        // An image without a support block starts at 0, 0, so the same formulas serve whole and
        // cropped images.
        long long const x0 = c.image.hasSupport ? c.image.x0 : 0;
        long long const y0 = c.image.hasSupport ? c.image.y0 : 0;
        long long const w = o.source->getWidth();
        long long const h = o.source->getHeight();
        for (int level = -1; level <= 3; ++level) {
            unsigned width = 0, height = 0;
            ASSERT_EQ(o.source->getDimsAtLevel(static_cast<signed char>(level), width, height), 0u);
            EXPECT_EQ(width, dim(w, level)) << c.what << " level " << level;
            EXPECT_EQ(height, dim(h, level)) << c.what << " level " << level;

            // A rectangle of the shown image, at the level, from the shown image's corner there.
            LTIGeomRect<int, true> const rect(10, 20, 109, 59);
            LTIGeomRect<int, true> out;
            ASSERT_EQ(o.source->projectToScale(rect, static_cast<signed char>(level), out), 0u);
            // The shown image's corner and the rectangle's corner are projected separately in full
            // image coordinates, then subtracted. Projecting the difference can be off by one:
            // with floored points, the odd crop at level 2 has floor(13 / 4) - floor(3 / 4) = 3,
            // but floor(10 / 4) = 2.
            long long const sx0 = LTMath::projectImagePoint(static_cast<int>(x0), level);
            long long const sy0 = LTMath::projectImagePoint(static_cast<int>(y0), level);
            long long const px = LTMath::projectImagePoint(static_cast<int>(x0 + 10), level);
            long long const py = LTMath::projectImagePoint(static_cast<int>(y0 + 20), level);
            EXPECT_EQ(out.x0, px - sx0) << c.what << " level " << level;
            EXPECT_EQ(out.y0, py - sy0) << c.what << " level " << level;
            // The far corner follows from the near one and the rounded-up size, less 1 for
            // inclusive corners. It is not the projection of x1 itself.
            EXPECT_EQ(out.x1, px - sx0 + dim(100, level) - 1) << c.what << " level " << level;
            EXPECT_EQ(out.y1, py - sy0 + dim(40, level) - 1) << c.what << " level " << level;
        }
    }
}

TEST(MG3ImageSource, GeoreferenceOfGdalGeoTiffs)
{
    // Drivers have to be registered before GDALGetDriverByName can find MEM or the translation can
    // write GTiff.
    GDALAllRegister();
    VellTest::TempDir dir;
    struct Case {
        char const* what;
        int width, height;
        char const* srs;
        double ulx, uly, lrx, lry;
    };
    Case const cases[] = {
        {"UTM metres", 640, 480, "EPSG:32611", 500000, 4200000, 519200, 4185600},
        {"geographic degrees, odd size", 333, 77, "EPSG:4326", -122.5, 38.25, -121.75, 37.9},
        {"state plane feet", 100, 300, "EPSG:2227", 6000000.5, 2100000.25, 6001000.5, 2097000.25},
    };
    for (Case const& c : cases) {
        // gdal_translate -a_srs <srs> -a_ullr <ulx> <uly> <lrx> <lry> over a blank image.
        GDALDatasetH blank = GDALCreate(GDALGetDriverByName("MEM"), "", c.width, c.height, 1, GDT_Byte, nullptr);
        ASSERT_NE(blank, nullptr);
        std::string const path = dir.file(std::string("geo") + std::to_string(&c - cases) + ".tif");
        // std::to_string prints six decimals, enough to carry these coordinates without loss.
        std::vector<std::string> args{"-of", "GTiff", "-a_srs", c.srs, "-a_ullr", std::to_string(c.ulx),
                                      std::to_string(c.uly), std::to_string(c.lrx), std::to_string(c.lry)};
        // argv points into the strings of args, so args must stay alive and unchanged until the
        // options are built. GDAL expects a null pointer at the end of the list.
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        GDALTranslateOptions* options = GDALTranslateOptionsNew(argv.data(), nullptr);
        GDALDatasetH tiff = GDALTranslate(path.c_str(), blank, options, nullptr);
        GDALTranslateOptionsFree(options);
        GDALClose(blank);
        ASSERT_NE(tiff, nullptr) << c.what;
        // Closing the dataset flushes it to disk, which has to happen before the file is opened
        // again below.
        GDALClose(tiff);

        // The corners and pixel size as gdalinfo reports them.
        GDALDatasetH read = GDALOpen(path.c_str(), GA_ReadOnly);
        ASSERT_NE(read, nullptr);
        double gt[6];
        ASSERT_EQ(GDALGetGeoTransform(read, gt), CE_None);
        double xUL, yUL, xLR, yLR;
        // Pixel positions 0, 0 and width, height are the outer edges of the image, not the centres
        // of its corner pixels, so the span divided by the pixel count is the pixel size: (519200
        // - 500000) / 640 = 30 for the UTM case.
        GDALApplyGeoTransform(gt, 0, 0, &xUL, &yUL);
        GDALApplyGeoTransform(gt, c.width, c.height, &xLR, &yLR);
        GDALClose(read);

        MG3GeorefData geo;
        // gt[1] is the pixel width and gt[5] the pixel height, negative here because rows run
        // southwards: (4185600 - 4200000) / 480 = -30.
        geo.setGeoData(xUL, yUL, xLR, yLR, gt[1], gt[5]);
        auto packet = memoryStream();
        ASSERT_EQ(geo.write(*packet), 0u);
        Image image;
        image.width = static_cast<unsigned>(c.width);
        image.height = static_cast<unsigned>(c.height);
        image.levels = 2;
        image.bands = 1;
        image.space = 1;
        Opened o({header(1, image.data()), metadata(3, 0, 1, streamContents(*packet))});
        ASSERT_EQ(o.source->initialize(), 0u) << c.what;
        ASSERT_TRUE(o.source->hasGeoData()) << c.what;
        // Exact comparison is intended: the doubles must come through the packet without any loss.
        EXPECT_EQ(o.source->getGeoXUL(), xUL) << c.what;
        EXPECT_EQ(o.source->getGeoYUL(), yUL) << c.what;
        EXPECT_EQ(o.source->getGeoXLR(), xLR) << c.what;
        EXPECT_EQ(o.source->getGeoYLR(), yLR) << c.what;
        EXPECT_EQ(o.source->getGeoXResolution(), gt[1]) << c.what;
        EXPECT_EQ(o.source->getGeoYResolution(), gt[5]) << c.what;
        // The corners the image source reports span its pixels at its resolution.
        EXPECT_NEAR(o.source->getGeoXUL() + o.source->getWidth() * o.source->getGeoXResolution(),
                    o.source->getGeoXLR(), 1e-6)
            << c.what;
        EXPECT_NEAR(o.source->getGeoYUL() + o.source->getHeight() * o.source->getGeoYResolution(),
                    o.source->getGeoYLR(), 1e-6)
            << c.what;
    }

    // The georeference's pixels take the image's colour space; one that does not fit fails the
    // initialisation.
    Image gray;
    gray.bands = 1;
    gray.space = 1;
    Opened nodata({header(1, gray.data()), metadata(3, 0, 1, {0x04, 0x00, 0x01, 0x05, 0x09})});
    ASSERT_EQ(nodata.source->initialize(), 0u);
    ASSERT_NE(nodata.source->getNoDataPixel(), nullptr);
    EXPECT_EQ(nodata.source->getNoDataPixel()->getColorSpace(), LTIColorSpace::Gray);
    EXPECT_EQ(nodata.source->getNoDataPixel()->getSampleValueUint8(0), 9);
    // The same georeference bytes that fit the one-band image above are attached to the default
    // three-band image, so the mismatch alone accounts for the failure.
    Opened wrong({header(1, Image().data()), metadata(3, 0, 1, {0x04, 0x00, 0x01, 0x05, 0x09})});
    EXPECT_EQ(wrong.source->initialize(), 2005u);
}

} // namespace MG3ImageSource_test
