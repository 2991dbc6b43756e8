// Mosaic filter: the tile survey's conformance rules and derived properties, overlapping and
// mixed-resolution synthetic tiles against a model, tiles opened only while needed, and GeoTIFF
// tiles against GDAL: a cut image read back whole, a reduced read against gdal_translate of the
// tiles' VRT, overlapping tiles with no-data 0 against the VRT with -srcnodata 0.

#include "MrSidTestSupport.h"
#include "TestStageManager.h"

#include "mrsid/lti_metadataAcc.h"
#include "mrsid/lti_mosaicFilter.h"
#include "mrsid/lti_pixel.h"
#include "mrsid/lti_sceneBuffer.h"

#include <gdal.h>
#include <gdal_utils.h>
#include <ogr_srs_api.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace MosaicFilter_test {

using namespace DororoDire;
using VellTest::GeoTiffTileReader;
using VellTest::SyntheticImageReader;
using VellTest::TestStageManager;

namespace {

// Describes one synthetic tile. The defaults are 40 x 30 gray pixels of one ground unit covering x
// 0 ... 40 and y 0 ... 30, so a test sets only the fields that matter to it.
struct TileDesc {
    unsigned int w = 40, h = 30;
    double left = 0, top = 30; // upper-left corner on the ground
    double xRes = 1, yRes = -1;
    LTIColorSpace space = LTIColorSpace::Gray;
    VellTest::SampleFormula formula = VellTest::defaultFormula;
    // A negative value means the tile has no no-data pixel. Values from 0 up are written to every
    // band by makeTile.
    int noData = -1;
    double minMag = 1, maxMag = 1;
    char const* inputName = nullptr;
};

// Builds and initializes a tile. The caller owns the result; the factories below pass that
// ownership on to the stage manager.
SyntheticImageReader* makeTile(TileDesc const& t)
{
    auto desc = MrSidTest::grayImage(t.w, t.h);
    desc.colorSpace = t.space;
    desc.formula = t.formula;
    desc.minMag = t.minMag;
    desc.maxMag = t.maxMag;
    // The geo coordinate names the centre of the upper-left pixel, while TileDesc holds its outer
    // corner, hence the half-pixel shift. With the defaults the corner (0, 30) becomes (0.5,
    // 29.5). The shift uses signed resolutions, so it also holds for tiles that run left or
    // upward.
    desc.geoCoord.reset(new LTIGeoCoord(t.left + t.xRes / 2, t.top + t.yRes / 2, t.xRes, t.yRes, 0, 0));
    if (t.noData >= 0) {
        // The no-data pixel needs the tile's own layout, three samples for RGB and otherwise one.
        desc.noData.reset(new LTIPixel(t.space, t.space == LTIColorSpace::RGB ? 3 : 1, LTIDataType::Uint8));
        desc.noData->setSampleValuesUint8(static_cast<unsigned char>(t.noData));
    }
    auto* tile = new SyntheticImageReader(std::move(desc));
    EXPECT_EQ(tile->initialize(), 0u);
    if (t.inputName != nullptr)
        LTIMetadataAcc(tile->getMetadataRef()).set_input_name(t.inputName);
    return tile;
}

// Turns descriptions into factories. Each lambda holds its own copy of a description, so the
// argument may be a temporary, and each call builds a new tile, which lets a manager reopen a tile
// it has closed.
std::vector<TestStageManager::Factory> factories(std::vector<TileDesc> const& descs)
{
    std::vector<TestStageManager::Factory> out;
    for (TileDesc const& s : descs)
        out.push_back([s]() -> LTIImageStage* { return makeTile(s); });
    return out;
}

// Runs the survey over small tile sets that each break or bend one rule. The two flags of a case
// go to the survey in the order relax, mixed.
TEST(MosaicFilter, ConformanceRules)
{
    TileDesc const base;
    TileDesc half = base; // same ground, pixels half as large
    // 80 x 60 pixels of 0.5 still cover 40 x 30 ground units; left = 40 puts them directly right
    // of the base tile.
    half.w = 80, half.h = 60, half.xRes = 0.5, half.yRes = -0.5, half.left = 40;
    TileDesc third = half;
    // 120 columns of a third keep the width at 40 units. The y resolution stays at half, so only
    // the x ratio is not a power of two.
    third.xRes = 1.0 / 3, third.w = 120;
    TileDesc quarterY = half;
    // 120 rows of 0.25 keep the height at 30 units. Each ratio is a power of two by itself, 2 in x
    // and 4 in y, so what the case tests is that the two differ.
    quarterY.yRes = -0.25, quarterY.h = 120;
    TileDesc yUp = base;
    // Only the sign of the y resolution changes. The cases expect a sign mismatch to fail even
    // with both flags set.
    yUp.yRes = 1, yUp.left = 40;
    TileDesc xLeft = base;
    xLeft.xRes = -1, xLeft.left = 40;
    TileDesc nearly = base;
    // The difference is far below a pixel over this tile's 40 columns, about 4e-7 ground units in
    // total. The strict survey still rejects it and the relaxed one accepts it.
    nearly.xRes = 1 + 1e-8, nearly.left = 40;
    TileDesc rgb = base;
    rgb.space = LTIColorSpace::RGB, rgb.left = 40;
    struct Case {
        char const* name;
        std::vector<TileDesc> tiles;
        bool relax, mixed;
        LT_STATUS status;
    } const cases[] = {
        {"no tiles", {}, false, false, 50203},
        {"one tile", {base}, false, false, 0},
        {"y resolution sign", {base, yUp}, true, true, 50207},
        {"x resolution sign", {base, xLeft}, true, true, 50206},
        {"x resolution 1e-8 off, strict", {base, nearly}, false, false, 50206},
        {"x resolution 1e-8 off, relaxed", {base, nearly}, true, false, 0},
        {"half-size pixels, mixed allowed", {base, half}, false, true, 0},
        {"half-size pixels, strict", {base, half}, false, false, 50206},
        {"x ratio a third", {base, third}, false, true, 50212},
        {"x ratio a half, y a quarter", {base, quarterY}, false, true, 50206},
        {"x ratio a third, both flags", {base, third}, true, true, 0},
        {"another pixel layout", {base, rgb}, true, true, 50017},
    };
    for (auto const& c : cases) {
        TestStageManager manager(factories(c.tiles));
        EXPECT_EQ(LTIMosaicFilter::checkResolutionConformance(&manager, c.relax, c.mixed), c.status) << c.name;
        // Whatever the outcome, the survey has to hand back each tile it opened.
        EXPECT_EQ(manager.open, 0) << c.name;
    }

    // A null tile and a tile that cannot be made.
    TestStageManager nullTile({[]() -> LTIImageStage* { return nullptr; }});
    // A factory that yields null gives the same status as a manager with no tiles at all.
    EXPECT_EQ(LTIMosaicFilter::checkResolutionConformance(&nullTile, true, true), 50203u);
    TestStageManager failing(factories({base, base}));
    // Creation of tile 1 fails with this status after tile 0 has been looked at. The survey must
    // return the status unchanged and still close tile 0.
    failing.failCreate[1] = 12345;
    EXPECT_EQ(LTIMosaicFilter::checkResolutionConformance(&failing, true, true), 12345u);
    EXPECT_EQ(failing.open, 0);
}

// Checks what initialize derives from two tiles that touch at x = 40 but sit at different heights.
// No pixels are read, so no tile may be open at the end of any step checked here.
TEST(MosaicFilter, DerivedProperties)
{
    TileDesc a;
    a.inputName = "a.sid";
    a.minMag = 0.25;
    TileDesc b = a;
    // Tile b covers x 40 ... 80 and y 15 ... 45, tile a x 0 ... 40 and y 0 ... 30. Their bounding
    // box is 80 x 45 units, which at one unit per pixel is the expected size. The corners that
    // neither tile covers still count.
    b.left = 40, b.top = 45, b.inputName = nullptr;
    b.minMag = 0.25;
    TestStageManager manager(factories({a, b}));
    LTIMosaicFilter mosaic(&manager, nullptr, false, false, false);
    ASSERT_EQ(mosaic.initialize(), 0u);
    EXPECT_EQ(mosaic.getWidth(), 80u);
    EXPECT_EQ(mosaic.getHeight(), 45u);
    // The centre of the box's upper-left pixel: 0 + 0.5 and 45 - 0.5. That pixel belongs to
    // neither tile, as a starts at row 15 and b at column 40.
    EXPECT_EQ(mosaic.getGeoCoord().getX(), 0.5);
    EXPECT_EQ(mosaic.getGeoCoord().getY(), 44.5);
    EXPECT_EQ(mosaic.getMinMagnification(), 0.25);
    EXPECT_EQ(mosaic.getMaxMagnification(), 1.0);
    EXPECT_EQ(mosaic.getStripHeight(), 64u);
    char const* names = nullptr;
    ASSERT_EQ(LTIMetadataAcc(const_cast<LTIMetadataDatabase&>(mosaic.getMetadata())).get_input_name(names), 0u);
    // Names are joined in tile order, and a tile without one adds an empty entry, hence the
    // trailing separator.
    EXPECT_STREQ(names, "a.sid, ");
    LTIScene out;
    // The form without a tile number has no single reader to map to and reports false.
    EXPECT_FALSE(mosaic.getReaderScene(LTIScene(0, 0, 10, 10, 1), out));
    EXPECT_EQ(manager.open, 0);

    // Encoding cost: the tiles' sum, never above the raw kilobytes.
    EXPECT_LE(mosaic.getEncodingCost(LTIScene(0, 0, 80, 45, 1)), 80u * 45 / 1024);
    // The scene is made far larger than the mosaic so that the raw limit, 800 * 450 / 1024 = 351,
    // does not cut in. What remains is the sum over both tiles, 2400 / 1024 = 2 in whole
    // kilobytes.
    EXPECT_EQ(mosaic.getEncodingCost(LTIScene(0, 0, 800, 450, 1)), (30u * 40 + 30 * 40) / 1024);
    manager.failCreate[1] = 8;
    // A tile that cannot be made is left out of the sum instead of failing the call: 1200 / 1024 =
    // 1.
    EXPECT_EQ(mosaic.getEncodingCost(LTIScene(0, 0, 800, 450, 1)), (30u * 40) / 1024);

    // The tile's part of a scene in mosaic coordinates, and its reader scene.
    manager.failCreate.clear();
    LTIScene part, reader;
    ASSERT_TRUE(mosaic.getReaderScene(1, LTIScene(30, 10, 30, 20, 1), part, reader));
    // The scene spans columns 30 ... 59 and rows 10 ... 29, and tile 1 fills columns 40 ... 79 and
    // rows 0 ... 29. They share columns 40 ... 59 and rows 10 ... 29. Subtracting the tile's
    // origin (40, 0) gives the reader scene (0, 10).
    EXPECT_EQ(part, LTIScene(40, 10, 20, 20, 1));
    EXPECT_EQ(reader, LTIScene(0, 10, 20, 20, 1));
    // Tile 0 ends at column 39, so a scene that starts at column 60 misses it.
    EXPECT_FALSE(mosaic.getReaderScene(0, LTIScene(60, 0, 10, 10, 1), part, reader));
    EXPECT_EQ(manager.open, 0);
}

// Overlapping tiles: the higher-numbered tile's pixels except where they are its no-data;
// a tile without no-data treats the default background (0 here) as no-data; a mixed-resolution
// tile is brought onto the mosaic's grid.
TEST(MosaicFilter, OverlappingAndMixedTilesMatchTheModel)
{
    // Values of 0 ... 59, apart from t1's 100 ... 199, so a pixel taken from the wrong one of
    // these two shows up at once.
    TileDesc t0; // ground x 0 ... 40, y 0 ... 30
    t0.formula = [](double x, double y, unsigned short) { return std::fmod(std::floor(x) * 3 + std::floor(y), 60.0); };
    TileDesc t1; // x 20 ... 60, y 10 ... 40
    // The formula below reaches 150 where floor(x) + 7 * floor(y) is 50 modulo 100, for example at
    // x = 1, y = 7. At such pixels t0 or the background must show through.
    t1.left = 20, t1.top = 40, t1.noData = 150;
    t1.formula = [](double x, double y, unsigned short) {
        return 100 + std::fmod(std::floor(x) + std::floor(y) * 7, 100.0);
    };
    TileDesc t2; // x 60 ... 80, y 10 ... 40 at half-size pixels
    // 40 x 60 pixels of 0.5 make 20 x 30 ground units.
    t2.left = 60, t2.top = 40, t2.w = 40, t2.h = 60, t2.xRes = 0.5, t2.yRes = -0.5;
    // The 1 added keeps the values at 1 ... 50. A 0 would count as no-data here, because t2 names
    // none of its own.
    t2.formula = [](double x, double y, unsigned short) { return 1 + std::fmod(std::floor(x) + std::floor(y), 50.0); };
    // Strips of 7 rows cut the 40-row mosaic into five full strips and one of 5 rows, with borders
    // inside the tiles; 64 reads it in a single strip. The pixels must not depend on this.
    for (unsigned int stripHeight : {7u, 64u}) {
        TestStageManager manager(factories({t0, t1, t2}));
        // The second flag admits mixed resolutions; without it initialize would refuse t2 beside
        // the other two.
        LTIMosaicFilter mosaic(&manager, nullptr, false, true, false);
        ASSERT_EQ(mosaic.initialize(), 0u);
        ASSERT_EQ(mosaic.getWidth(), 80u);
        ASSERT_EQ(mosaic.getHeight(), 40u);
        ASSERT_EQ(mosaic.setStripHeight(stripHeight), 0u);
        auto const got = MrSidTest::readGray8(mosaic, LTIScene(0, 0, 80, 40, 1), 0xEE);
        // The model tiles are made directly, not through the manager, so they do not disturb its
        // counts.
        std::unique_ptr<SyntheticImageReader> m0(makeTile(t0)), m1(makeTile(t1)), m2(makeTile(t2));
        for (int r = 0; r < 40; ++r)
            for (int c = 0; c < 80; ++c) {
                double expected = 0; // the default background
                // The mosaic's top is y = 40 and t0's is y = 30, so t0 starts at mosaic row 10.
                if (c < 40 && r >= 10)
                    expected = m0->expected(c, r - 10, 0);
                // The tests run in tile order, so a later tile overwrites an earlier one. Where t1
                // holds 150 the value found so far stays: t0's for columns below 40 from row 10
                // on, else the background.
                if (c >= 20 && c < 60 && r < 30 && m1->expected(c - 20, r, 0) != 150)
                    expected = m1->expected(c - 20, r, 0);
                // One mosaic pixel covers 2 x 2 pixels of t2, and the upper-left of them is
                // expected: column 61, row 3 takes t2's pixel (2, 6).
                if (c >= 60 && r < 30)
                    expected = m2->expected(2 * (c - 60), 2 * r, 0);
                ASSERT_EQ(got[r * 80 + c], expected) << c << ", " << r << " strip height " << stripHeight;
            }
        // The single 64-row strip touches all three tiles. With 7-row strips the last one holds
        // rows 35 ... 39, which only t0 reaches, since t1 and t2 end at row 29; hence the two
        // limits below.
        EXPECT_LE(manager.maxOpen, 3);
        // The tiles of the last strip stay open until the next read or the mosaic's end.
        EXPECT_LE(manager.open, stripHeight == 64 ? 3 : 1);
    }
}

// Tiles open only while strips need them, each once per read.
TEST(MosaicFilter, OpensOnlyTheTilesAStripNeeds)
{
    std::vector<TileDesc> column;
    for (int i = 0; i < 8; ++i) {
        TileDesc t;
        // Tile 0 is the topmost, from y = 128 down to 112, and tile 7 ends at y = 0. Together they
        // make a mosaic of 16 x 128 pixels.
        t.w = 16, t.h = 16, t.top = 128 - 16.0 * i;
        column.push_back(t);
    }
    TestStageManager manager(factories(column));
    LTIMosaicFilter mosaic(&manager, nullptr, false, false, false);
    ASSERT_EQ(mosaic.initialize(), 0u);
    // Strips as high as the tiles put strip i exactly on tile i, which is what the limits below
    // count on.
    mosaic.setStripHeight(16);
    // Initializing has already made tiles for the survey, so the read is measured from here.
    int const before = manager.created;
    MrSidTest::readGray8(mosaic, LTIScene(0, 0, 16, 128, 1), 0);
    // The strip's tile, the one above (closed at the strip's end) and the one below (whose read
    // starts with the strip, as their footprints touch).
    EXPECT_LE(manager.maxOpen, 3);
    EXPECT_EQ(manager.created - before, 8); // each tile once
    EXPECT_LE(manager.open, 2);
    // With deletion off, tiles stay open after their strips are done, so after the second read all
    // 8 are open.
    mosaic.setDeleteImages(false);
    MrSidTest::readGray8(mosaic, LTIScene(0, 0, 16, 128, 1), 0);
    EXPECT_EQ(manager.open, 8);
}

// The destructor must hand back the tiles that setDeleteImages(false) kept open. The inner block
// ends the mosaic before the manager, which has to outlive it because the tiles go back to it.
TEST(MosaicFilter, DestructionHandsEveryTileBack)
{
    TileDesc t;
    TestStageManager manager(factories({t, t}));
    {
        LTIMosaicFilter mosaic(&manager, nullptr, false, false, false);
        ASSERT_EQ(mosaic.initialize(), 0u);
        mosaic.setDeleteImages(false);
        MrSidTest::readGray8(mosaic, LTIScene(0, 0, 40, 30, 1), 0);
        // Both tiles lie on the same ground, and the lower one is opened too although the upper
        // one covers it.
        EXPECT_EQ(manager.open, 2);
    }
    EXPECT_EQ(manager.open, 0);
    // With the last argument true the mosaic takes over the manager, so the test must not delete
    // it itself.
    auto* owned = new TestStageManager(factories({t}));
    LTIMosaicFilter owner(owned, nullptr, false, false, true);
    EXPECT_EQ(owner.initialize(), 0u);
}

// Writes small GeoTIFF files and reads them back in two ways, through GDAL and through the mosaic.
// Both readers return packed 8-bit samples band after band, so their results can be compared byte
// by byte.
class GeoTiffTiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() { GDALAllRegister(); }

    // An 8-bit image of bands x size x size under EPSG:32611, samples from f(x, y, band).
    std::string makeImage(std::string const& name, int size, int bands, unsigned char (*f)(int, int, int))
    {
        std::string const path = dir.file(name);
        GDALDriverH drv = GDALGetDriverByName("GTiff");
        GDALDatasetH ds = GDALCreate(drv, path.c_str(), size, size, bands, GDT_Byte, nullptr);
        // In GDAL's order: x origin, pixel width, row rotation, y origin, column rotation, pixel
        // height. The pixels are 2 units wide and the negative height puts row 0 at the north
        // edge.
        double gt[6] = {500000, 2, 0, 4200000, 0, -2};
        GDALSetGeoTransform(ds, gt);
        OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
        OSRImportFromEPSG(srs, 32611);
        GDALSetSpatialRef(ds, srs);
        // GDAL keeps its own copy of the reference, so the handle is released here.
        OSRDestroySpatialReference(srs);
        std::vector<unsigned char> row(static_cast<std::size_t>(size));
        for (int b = 0; b < bands; ++b)
            for (int y = 0; y < size; ++y) {
                for (int x = 0; x < size; ++x)
                    row[x] = f(x, y, b);
                // GDAL counts bands from 1, the sample function from 0.
                EXPECT_EQ(GDALRasterIO(GDALGetRasterBand(ds, b + 1), GF_Write, 0, y, size, 1, row.data(), size, 1,
                                       GDT_Byte, 0, 0),
                          CE_None);
            }
        // Closing writes out what GDAL still caches; the path is of use to later readers only
        // after that.
        GDALClose(ds);
        return path;
    }

    // Runs gdal_translate with the given arguments. They are taken by value because GDAL wants
    // mutable char pointers, and these point into the strings of args, which must stay unchanged
    // until the options are built.
    std::string translate(std::string const& src, std::string const& name, std::vector<std::string> args)
    {
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        GDALTranslateOptions* opts = GDALTranslateOptionsNew(argv.data(), nullptr);
        GDALDatasetH in = GDALOpen(src.c_str(), GA_ReadOnly);
        std::string const path = dir.file(name);
        GDALDatasetH out = GDALTranslate(path.c_str(), in, opts, nullptr);
        EXPECT_NE(out, nullptr) << name;
        // The output is closed, and so complete on disk, before its path is returned.
        GDALClose(out);
        GDALClose(in);
        GDALTranslateOptionsFree(opts);
        return path;
    }

    // Mosaics the tiles with GDAL as the reference. The VRT refers to the tile files instead of
    // holding their pixels, so they must exist for as long as it is read. The file name is fixed:
    // a test can use one VRT at a time.
    std::string buildVrt(std::vector<std::string> const& tiles, std::vector<std::string> args)
    {
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        GDALBuildVRTOptions* opts = GDALBuildVRTOptionsNew(argv.data(), nullptr);
        std::vector<char const*> names;
        for (auto const& t : tiles)
            names.push_back(t.c_str());
        std::string const path = dir.file("tiles.vrt");
        int err = 0;
        GDALDatasetH vrt = GDALBuildVRT(path.c_str(), static_cast<int>(names.size()), nullptr, names.data(), opts, &err);
        EXPECT_NE(vrt, nullptr);
        GDALClose(vrt);
        GDALBuildVRTOptionsFree(opts);
        return path;
    }

    // All bands of a GDAL raster, band after band.
    static std::vector<unsigned char> gdalPixels(std::string const& path, int& width, int& height, int& bands)
    {
        GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
        EXPECT_NE(ds, nullptr) << path;
        width = GDALGetRasterXSize(ds);
        height = GDALGetRasterYSize(ds);
        bands = GDALGetRasterCount(ds);
        // The cast comes first so that the whole product is computed in size_t.
        std::vector<unsigned char> out(static_cast<std::size_t>(width) * height * bands);
        // The null band list selects all bands in order, and zero spacings mean packed samples,
        // which gives the layout of mosaicPixels.
        EXPECT_EQ(GDALDatasetRasterIO(ds, GF_Read, 0, 0, width, height, out.data(), width, height, GDT_Byte, bands,
                                      nullptr, 0, 0, 0),
                  CE_None);
        GDALClose(ds);
        return out;
    }

    // The scene read through the mosaic, band after band.
    static std::vector<unsigned char> mosaicPixels(LTIMosaicFilter& mosaic, LTIScene const& scene)
    {
        unsigned int const cols = scene.getNumCols();
        unsigned int const rows = scene.getNumRows();
        LTISceneBuffer buffer(mosaic.getPixelProps(), cols, rows, nullptr);
        EXPECT_EQ(mosaic.read(scene, buffer), 0u);
        // Sized and copied at one byte per sample. This holds for the 8-bit tiles used here and
        // for a buffer exactly as large as the scene, with no margin between rows.
        std::vector<unsigned char> out(static_cast<std::size_t>(cols) * rows * buffer.getNumBands());
        for (unsigned short b = 0; b < buffer.getNumBands(); ++b)
            std::memcpy(out.data() + static_cast<std::size_t>(b) * cols * rows, buffer.getTotalBandData(b),
                        static_cast<std::size_t>(cols) * rows);
        return out;
    }

    // Makes a manager that opens the given files in order; the order decides which tile lies on
    // top. The lambdas copy path and magnification because they run long after this function has
    // returned.
    static std::unique_ptr<TestStageManager> tileManager(std::vector<std::string> const& tiles, double minMag)
    {
        std::vector<TestStageManager::Factory> f;
        for (auto const& t : tiles)
            f.push_back([t, minMag]() -> LTIImageStage* {
                auto* reader = new GeoTiffTileReader(t, minMag);
                EXPECT_EQ(reader->initialize(), 0u) << t;
                return reader;
            });
        return std::make_unique<TestStageManager>(std::move(f));
    }

    // Each test has its own fixture object and so its own directory object, which lets two tests
    // both write whole.tif.
    VellTest::TempDir dir;
};

unsigned char hashed(int x, int y, int b)
{
    // The product term breaks the plain linear pattern. Without it, a shift of 13 columns right
    // and 7 rows up would give equal values, since 13 * 7 - 7 * 13 = 0, and a misplaced tile could
    // go unnoticed.
    return static_cast<unsigned char>((x * 7 + y * 13 + b * 101 + (x * y) % 31) & 0xFF);
}

TEST_F(GeoTiffTiles, CutImageReadsBackWhole)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    std::string const whole = makeImage("whole.tif", 3000, 3, hashed);
    // Nine windows of 1000 x 1000 in row order, without overlap: t12.tif starts at column 2000,
    // row 1000. Put together they must give back the source exactly.
    std::vector<std::string> tiles;
    for (int ty = 0; ty < 3; ++ty)
        for (int tx = 0; tx < 3; ++tx)
            tiles.push_back(translate(whole, "t" + std::to_string(ty) + std::to_string(tx) + ".tif",
                                      {"-srcwin", std::to_string(tx * 1000), std::to_string(ty * 1000), "1000",
                                       "1000"}));
    auto manager = tileManager(tiles, 1.0);
    LTIMosaicFilter mosaic(manager.get(), nullptr, false, false, false);
    ASSERT_EQ(mosaic.initialize(), 0u);
    ASSERT_EQ(mosaic.getWidth(), 3000u);
    ASSERT_EQ(mosaic.getHeight(), 3000u);
    int w = 0, h = 0, bands = 0;
    auto const expected = gdalPixels(whole, w, h, bands);
    auto const got = mosaicPixels(mosaic, LTIScene(0, 0, 3000, 3000, 1));
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
    // The mosaic has to carry on the tiles' coordinate system. The null check comes first because
    // a std::string must not be built from a null pointer.
    EXPECT_NE(std::string(mosaic.getGeoCoord().getWKT() != nullptr ? mosaic.getGeoCoord().getWKT() : "").find("32611"),
              std::string::npos);
    // Only the bottom row of tiles, three of the nine, may still be open after the last strip.
    EXPECT_LE(manager->open, 3);
}

unsigned char blocky(int x, int y, int b)
{
    // The value is constant over 4 x 4 pixels, so a reduction to a quarter gives the same result
    // whichever pixel of a block is picked. For (5, 9, 1) it is 1 + (5 + 22 + 60) % 250 = 88. The
    // range 1 ... 250 leaves out 0, which a tile without no-data would treat as no-data.
    return static_cast<unsigned char>(1 + ((x / 4) * 5 + (y / 4) * 11 + b * 60) % 250);
}

TEST_F(GeoTiffTiles, ReducedReadEqualsGdalOfTheVrt)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    std::string const whole = makeImage("whole.tif", 768, 3, blocky);
    std::vector<std::string> tiles;
    for (int ty = 0; ty < 3; ++ty)
        for (int tx = 0; tx < 3; ++tx)
            tiles.push_back(translate(whole, "t" + std::to_string(ty) + std::to_string(tx) + ".tif",
                                      {"-srcwin", std::to_string(tx * 256), std::to_string(ty * 256), "256", "256"}));
    std::string const vrt = buildVrt(tiles, {});
    std::string const reduced = translate(vrt, "reduced.tif", {"-outsize", "25%", "25%", "-r", "near"});
    // The tiles offer magnifications down to 0.125, so the read at 0.25 lies within their range,
    // and the mosaic must report the same limit.
    auto manager = tileManager(tiles, 0.125);
    LTIMosaicFilter mosaic(manager.get(), nullptr, false, false, false);
    ASSERT_EQ(mosaic.initialize(), 0u);
    EXPECT_EQ(mosaic.getMinMagnification(), 0.125);
    int w = 0, h = 0, bands = 0;
    auto const expected = gdalPixels(reduced, w, h, bands);
    ASSERT_EQ(w, 192);
    // Scenes are given in pixels at their own magnification: 768 * 0.25 = 192 covers the whole
    // mosaic.
    auto const got = mosaicPixels(mosaic, LTIScene(0, 0, 192, 192, 0.25));
    EXPECT_TRUE(got == expected);
}

// The hole test ignores the band, so a pixel is 0 in all bands or in none. Deciding no-data by
// whole pixel or by single band then gives the same picture, and the comparison with GDAL is fair.
unsigned char speckled(int x, int y, int b)
{
    // Whole pixels of 0 (no data) in a pattern, data 1 ... 255 elsewhere.
    if ((x / 3 + y / 5) % 4 == 0)
        return 0;
    return static_cast<unsigned char>(1 + (x * 3 + y * 5 + b * 40) % 255);
}

unsigned char speckledOther(int x, int y, int b)
{
    // Swapping the axes and shifting turns the 3 x 5 holes into 5 x 3 ones at other places, so
    // there are pixels where only one of the images has data.
    return speckled(y + 7, x + 2, b);
}

TEST_F(GeoTiffTiles, OverlappingTilesWithNoDataEqualTheVrt)
{
    std::string const a = makeImage("a.tif", 300, 3, speckled);
    std::string const b = makeImage("b.tif", 300, 3, speckledOther);
    // Overlapping windows of the two images: b's later tiles win where they hold data.
    std::vector<std::string> tiles = {
        translate(a, "t0.tif", {"-srcwin", "0", "0", "200", "200", "-a_nodata", "0"}),
        translate(b, "t1.tif", {"-srcwin", "120", "90", "150", "180", "-a_nodata", "0"}),
        translate(a, "t2.tif", {"-srcwin", "60", "150", "200", "120", "-a_nodata", "0"}),
    };
    // Zeros in a source are skipped, and pixels that no source fills become 0, like the mosaic's
    // background. GDAL draws later files over earlier ones, the same order as the mosaic's tile
    // numbers.
    std::string const vrt = buildVrt(tiles, {"-srcnodata", "0", "-vrtnodata", "0"});
    int w = 0, h = 0, bands = 0;
    auto const expected = gdalPixels(vrt, w, h, bands);
    auto manager = tileManager(tiles, 1.0);
    LTIMosaicFilter mosaic(manager.get(), nullptr, false, false, false);
    ASSERT_EQ(mosaic.initialize(), 0u);
    // The windows reach column 269 and row 269 together, so both sides should come to 270.
    ASSERT_EQ(static_cast<int>(mosaic.getWidth()), w);
    ASSERT_EQ(static_cast<int>(mosaic.getHeight()), h);
    // 270 rows make seven strips of 37 and one of 11, so strip borders fall inside the tiles and
    // their overlaps.
    mosaic.setStripHeight(37);
    auto const got = mosaicPixels(mosaic, LTIScene(0, 0, w, h, 1));
    ASSERT_EQ(got.size(), expected.size());
    // Counting all differences tells a failure at a few border pixels from one of the whole image.
    std::size_t differences = 0;
    for (std::size_t i = 0; i < got.size(); ++i)
        differences += got[i] != expected[i];
    EXPECT_EQ(differences, 0u);
}

} // namespace

} // namespace MosaicFilter_test
