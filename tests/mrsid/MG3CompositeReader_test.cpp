// The MG3 composite reader: a mosaic of MG3 tiles and embedded generation-2 images cut by GDAL
// from one picture reads back as the picture, tiles placed by their georeference; tile records,
// the sorted image list, the memory-model switch, optimizable and block sizes, and refusals.

#include "MG2ReaderFiles.h"
#include "MG3MosaicFixtures.h"
#include "MG3TestStreams.h"

#include "mrsid/MG2ImageReader.h"
#include "mrsid/MG3CompositeImageReader.h"
#include "mrsid/MG3SingleImageReader.h"
#include "mrsid/MrSIDImageReader.h"
#include "mrsid/lt_fileSpec.h"
#include "mrsid/lt_keyProviderRegistry.h"
#include "mrsid/lt_math.h"
#include "mrsid/mg3_container.h"
#include "mrsid/mg3_planeSource.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace MG3CompositeReader_test {

using namespace DororoDire;
using namespace MosaicTest;

namespace {

void writeBytes(std::string const& path, Bytes const& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<char const*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

LTFileSpec spec(std::string const& path)
{
    LTFileSpec f;
    f.set(path.c_str(), nullptr, nullptr);
    return f;
}

// One band of a read, row-major.
struct Planes {
    LT_STATUS status = 0;
    unsigned cols = 0, rows = 0;
    std::vector<std::vector<int>> bands;
    int at(unsigned band, unsigned x, unsigned y) const { return bands[band][std::size_t(y) * cols + x]; }
};

Planes readPlanes(LTIImageStage& stage, LTIScene const& scene)
{
    MG2Reader::Rows const rows = MG2Reader::readScene(stage, scene);
    Planes p;
    p.status = rows.status;
    p.cols = rows.cols;
    p.rows = rows.rows;
    if (rows.status != 0)
        return p;
    std::size_t const n = std::size_t(rows.cols) * rows.rows;
    for (std::size_t b = 0; b * n < rows.samples.size(); ++b)
        p.bands.emplace_back(rows.samples.begin() + long(b * n), rows.samples.begin() + long((b + 1) * n));
    return p;
}

// The mosaic's window of a tile at `mag` equals `want` (a whole read of the tile at that mag).
::testing::AssertionResult windowEquals(Planes const& mosaic, Planes const& want, unsigned x0, unsigned y0)
{
    for (std::size_t b = 0; b < want.bands.size(); ++b)
        for (unsigned y = 0; y < want.rows; ++y)
            for (unsigned x = 0; x < want.cols; ++x)
                if (mosaic.at(unsigned(b), x0 + x, y0 + y) != want.at(unsigned(b), x, y))
                    return ::testing::AssertionFailure()
                           << "band " << b << " at (" << x0 + x << ", " << y0 + y << "): "
                           << mosaic.at(unsigned(b), x0 + x, y0 + y) << " not " << want.at(unsigned(b), x, y);
    return ::testing::AssertionSuccess();
}

// A tile's file read alone through the front reader: the generation-2 file as it stands, an MG3
// tile as a file of its own.
Planes readTileAlone(Tile const& tile, double mag)
{
    Bytes const bytes = tile.plan.mg2 ? Bytes(tile.mg2.bytes.begin(), tile.mg2.bytes.end())
                                      : MrSidTest::sidFileBytes(tile.mg3);
    auto stream = MrSidTest::memoryStream(bytes);
    MrSIDImageReader reader(stream.get(), nullptr, MRSID_MEMORY_USAGE_DEFAULT, MRSID_STREAM_USAGE_DEFAULT);
    Planes p;
    if ((p.status = reader.initialize()) != 0)
        return p;
    unsigned w = 0, h = 0;
    reader.getDimsAtMag(mag, w, h);
    return readPlanes(reader, LTIScene(0, 0, w, h, mag));
}

// Composite readers over one container, which the test keeps.
struct Opened {
    std::unique_ptr<LTIODynamicMemStream> stream;
    std::unique_ptr<MG3FileSimpleContainer> container;
    std::unique_ptr<MG3CompositeImageReader> reader;
    LT_STATUS status = 0;
};

Opened openComposite(Bytes const& bytes, std::vector<unsigned> const* numbers = nullptr,
                     MrSIDMemoryUsage usage = MRSID_MEMORY_USAGE_DEFAULT)
{
    Opened o;
    o.stream = MrSidTest::memoryStream(bytes);
    o.container = std::make_unique<MG3FileSimpleContainer>(*o.stream, false);
    if ((o.status = o.container->initialize()) != 0)
        return o;
    o.reader = std::make_unique<MG3CompositeImageReader>(
        o.container.get(), numbers != nullptr ? numbers->data() : nullptr,
        numbers != nullptr ? unsigned(numbers->size()) : 0u, nullptr, usage, MRSID_STREAM_USAGE_DEFAULT);
    o.status = o.reader->initialize();
    return o;
}

// One flat value in every sample; placed with its upper-left corner at (x, height) and 1 m
// pixels when `placed`.
MrSidTest::SourceImage flatSource(unsigned width, unsigned height, unsigned bands, int value, bool placed = true)
{
    MrSidTest::SourceImage s;
    s.width = width;
    s.height = height;
    s.bands.assign(bands, std::vector<std::int32_t>(std::size_t(width) * height, value));
    s.hasGeoTransform = placed;
    double const gt[6] = {0.0, 1.0, 0.0, double(height), 0.0, -1.0};
    std::copy(gt, gt + 6, s.geoTransform);
    return s;
}

// Small MG3 tiles: one level, subblocks of 16.
MrSidTest::EncoderOptions smallTileOptions()
{
    MrSidTest::EncoderOptions o;
    o.levels = 1;
    o.subblockSize = 16;
    return o;
}

class MG3CompositeReader : public ::testing::Test {
protected:
    VellTest::TempDir dir;
};

} // namespace

// The four-tile mosaic through the front reader over the file: one image of the picture's size
// and georeference; the MG3 tiles' pixels are the picture's, the generation-2 tiles' are their
// decoder's and within its bound of the picture; at half resolution every tile's window is its
// own half-resolution read.
TEST_F(MG3CompositeReader, QuadMosaicReadsBackAsThePicture)
{
    for (bool negativeYRes : {false, true}) {
        SCOPED_TRACE(negativeYRes ? "stored y resolution negative" : "stored y resolution positive");
        Mosaic const m = makeMosaic(dir, 100, 76, quadPlans(), {}, negativeYRes);
        std::string const path = dir.file("quad.sid");
        writeBytes(path, m.bytes);
        MrSIDImageReader reader(spec(path), false, MRSID_MEMORY_USAGE_DEFAULT, MRSID_STREAM_USAGE_DEFAULT);
        ASSERT_EQ(reader.initialize(), 0u);
        auto* composite = dynamic_cast<MG3CompositeImageReader*>(reader.getMG3CompositeReader());
        ASSERT_NE(composite, nullptr);
        EXPECT_EQ(reader.getMG2Reader(), nullptr);
        EXPECT_EQ(reader.getMG3SingleReader(), nullptr);
        EXPECT_EQ(reader.getWidth(), 100u);
        EXPECT_EQ(reader.getHeight(), 76u);
        EXPECT_EQ(reader.getNumBands(), 3u);
        EXPECT_EQ(reader.getNumLevels(), 2u);
        EXPECT_FALSE(reader.isLocked());
        EXPECT_EQ(reader.getPhysicalFileSize(), static_cast<long long>(m.bytes.size()));
        EXPECT_TRUE(composite->hasMG2Data());
        EXPECT_FALSE(composite->isOptimizable());
        LTIGeoCoord const& geo = reader.getGeoCoord();
        EXPECT_DOUBLE_EQ(geo.getX(), 500001.0);
        EXPECT_DOUBLE_EQ(geo.getY(), 4099999.0);
        EXPECT_DOUBLE_EQ(geo.getXRes(), 2.0);
        EXPECT_DOUBLE_EQ(geo.getYRes(), -2.0);

        Planes const full = readPlanes(reader, LTIScene(0, 0, 100, 76, 1.0));
        ASSERT_EQ(full.status, 0u);
        Planes const half = readPlanes(reader, LTIScene(0, 0, 50, 38, 0.5));
        ASSERT_EQ(half.status, 0u);
        for (Tile const& t : m.tiles) {
            SCOPED_TRACE("tile " + std::to_string(t.plan.imageNumber));
            double worst = 0;
            for (std::size_t b = 0; b < 3; ++b)
                for (int y = 0; y < t.plan.height; ++y)
                    for (int x = 0; x < t.plan.width; ++x)
                        worst = std::max(worst, std::fabs(double(full.at(unsigned(b), unsigned(t.plan.x + x),
                                                                         unsigned(t.plan.y + y))) -
                                                          t.source.bands[b][std::size_t(y) * t.source.width + x]));
            if (t.plan.mg2)
                EXPECT_LE(worst, t.mg2Bound);
            else
                EXPECT_EQ(worst, 0.0);
            Planes const alone = readTileAlone(t, 1.0);
            ASSERT_EQ(alone.status, 0u);
            EXPECT_TRUE(windowEquals(full, alone, unsigned(t.plan.x), unsigned(t.plan.y)));
            Planes const aloneHalf = readTileAlone(t, 0.5);
            ASSERT_EQ(aloneHalf.status, 0u);
            EXPECT_TRUE(windowEquals(half, aloneHalf, unsigned(t.plan.x / 2), unsigned(t.plan.y / 2)));
        }
    }
}

// The image list sorted by number whatever order the packets come in, in its three forms; the
// tile records in the file's order with each tile's placement.
TEST_F(MG3CompositeReader, ImageInfoIsSortedWhateverThePacketOrder)
{
    std::vector<std::vector<std::size_t>> const orders = {{0, 1, 2, 3}, {3, 1, 2, 0}, {2, 0, 3, 1}};
    std::vector<TilePlan> const plans = quadPlans();
    for (auto const& order : orders) {
        Mosaic const m = makeMosaic(dir, 100, 76, quadPlans(), order);
        std::string const path = dir.file("order.sid");
        writeBytes(path, m.bytes);
        auto stream = MrSidTest::memoryStream(m.bytes);
        MG3CompositeImageReader::CompositeImageInfo* fromFile = nullptr;
        MG3CompositeImageReader::CompositeImageInfo* fromStream = nullptr;
        unsigned fileCount = 0, streamCount = 0;
        ASSERT_EQ(MG3CompositeImageReader::getCompositeImageInfo(spec(path), fromFile, fileCount), 0u);
        std::unique_ptr<MG3CompositeImageReader::CompositeImageInfo[]> ownFile(fromFile);
        ASSERT_EQ(MG3CompositeImageReader::getCompositeImageInfo(*stream, fromStream, streamCount), 0u);
        std::unique_ptr<MG3CompositeImageReader::CompositeImageInfo[]> ownStream(fromStream);
        ASSERT_EQ(fileCount, 4u);
        ASSERT_EQ(streamCount, 4u);
        for (unsigned i = 0; i < 4; ++i) {
            TilePlan const& plan = plans[i];
            for (auto const* info : {fromFile, fromStream}) {
                EXPECT_EQ(info[i].imageNumber, i + 1);
                EXPECT_EQ(info[i].tileType, plan.mg2 ? 1u : 2u);
                EXPECT_DOUBLE_EQ(info[i].x, 500001.0 + 2.0 * plan.x);
                EXPECT_DOUBLE_EQ(info[i].y, 4099999.0 - 2.0 * plan.y);
            }
        }

        Opened o = openComposite(m.bytes);
        ASSERT_EQ(o.status, 0u);
        MG3CompositeImageReader::CompositeImageInfo* tiles = nullptr;
        unsigned count = 0;
        ASSERT_EQ(o.reader->getTileInfo(tiles, count), 0u);
        std::unique_ptr<MG3CompositeImageReader::CompositeImageInfo[]> ownTiles(tiles);
        ASSERT_EQ(count, 4u);
        for (unsigned i = 0; i < 4; ++i) {
            TilePlan const& plan = plans[order[i]];
            EXPECT_EQ(tiles[i].imageNumber, plan.imageNumber);
            EXPECT_EQ(tiles[i].tileType, plan.mg2 ? 1u : 2u);
            EXPECT_DOUBLE_EQ(tiles[i].x, 500001.0 + 2.0 * plan.x);
            EXPECT_DOUBLE_EQ(tiles[i].y, 4099999.0 - 2.0 * plan.y);
        }
    }
    MG3CompositeImageReader::CompositeImageInfo* none = nullptr;
    unsigned count = 7;
    EXPECT_EQ(MG3CompositeImageReader::getCompositeImageInfo(spec(dir.file("absent.sid")), none, count), 50613u);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(count, 0u);
}

// Under the default memory usage, full-table estimates of 268,435,456 bytes in all keep it; one
// byte more makes every tile reader use the low setting, whose plane source takes the partial
// table. Other usages never change.
TEST_F(MG3CompositeReader, MemoryModelSwitchesAboveTheLimit)
{
    using MrSidTest::EncodedImage;
    MrSidTest::SourceImage source = flatSource(40, 24, 1, 100);
    MrSidTest::EncoderOptions options = smallTileOptions();
    // The estimate of one tile for a Planeset figure.
    auto estimate = [&](unsigned long long value) {
        options.planesetValue = value;
        EncodedImage const image = MrSidTest::encodeImage(source, options);
        auto stream = MrSidTest::memoryStream(MrSidTest::sidFileBytes(image));
        MG3FileSimpleContainer container(*stream, true);
        long long bytes = -1;
        EXPECT_EQ(container.initialize(), 0u);
        EXPECT_EQ(MG3FileSimplePlaneSource::getMemoryUsageForFullTable(container, 0, bytes), 0u);
        return bytes;
    };
    long long const base = estimate(0);
    // Two figures whose estimates add up to the target exactly.
    auto pair = [&](long long target, unsigned long long& a, unsigned long long& b) {
        for (b = 0; b < 8; ++b) {
            long long const other = estimate(b);
            long long const need = target - other;
            auto const guess = static_cast<unsigned long long>(double(need - base) / 3.4);
            for (a = guess > 3 ? guess - 3 : 0; a < guess + 4; ++a)
                if (estimate(a) == need)
                    return true;
        }
        return false;
    };
    struct Case {
        long long total;
        MrSIDMemoryUsage usage;
        MrSIDMemoryUsage tileUsage;
    } const cases[] = {
        {268435456, MRSID_MEMORY_USAGE_DEFAULT, MRSID_MEMORY_USAGE_DEFAULT},
        {268435457, MRSID_MEMORY_USAGE_DEFAULT, MRSID_MEMORY_USAGE_LOW},
        {268435457, MRSID_MEMORY_USAGE_HIGH, MRSID_MEMORY_USAGE_HIGH},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.total);
        unsigned long long a = 0, b = 0;
        ASSERT_TRUE(pair(c.total, a, b));
        options.planesetValue = a;
        EncodedImage const first = MrSidTest::encodeImage(source, options);
        options.planesetValue = b;
        source.geoTransform[0] = 40.0;
        EncodedImage const second = MrSidTest::encodeImage(source, options);
        source.geoTransform[0] = 0.0;
        MrSidTest::MosaicTile t1, t2;
        t1.imageNumber = 1;
        t1.mg3 = &first;
        t2.imageNumber = 2;
        t2.mg3 = &second;
        Opened o = openComposite(MrSidTest::mosaicFileBytes({t1, t2}), nullptr, c.usage);
        ASSERT_EQ(o.status, 0u);
        EXPECT_EQ(o.reader->getMemoryUsage(), c.tileUsage);
        LTIImageStage* stage = nullptr;
        ASSERT_EQ(o.reader->createImageStage(1, stage), 0u);
        auto* tile = dynamic_cast<MG3SingleImageReader*>(stage);
        ASSERT_NE(tile, nullptr);
        EXPECT_EQ(tile->getMemoryUsage(), c.tileUsage);
        ASSERT_EQ(tile->createDecoder(), 0u);
        EXPECT_EQ(tile->getMG3PlaneSource()->getMemoryModel(),
                  c.tileUsage == MRSID_MEMORY_USAGE_LOW ? MG3_MEMORY_MODEL_PARTIAL : MG3_MEMORY_MODEL_FULL);
        EXPECT_EQ(o.reader->deleteImageStage(1, stage), 0u);
        // The whole mosaic still reads.
        Planes const all = readPlanes(*o.reader, LTIScene(0, 0, 80, 24, 1.0));
        ASSERT_EQ(all.status, 0u);
        EXPECT_EQ(all.at(0, 79, 23), 100);
    }
}

// Optimizable holds while every opened tile is an optimizable MG3 image; block sizes are the
// opened MG3 tiles' subblock sizes, 0 for generation-2 tiles and before anything is opened.
TEST_F(MG3CompositeReader, OptimizableAndBlockSizesFollowTheOpenedTiles)
{
    using MrSidTest::EncodedImage;
    MrSidTest::SourceImage source = flatSource(32, 32, 3, 90);
    MrSidTest::EncoderOptions options = smallTileOptions();
    options.optimizable = true;
    EncodedImage const small = MrSidTest::encodeImage(source, options);
    options.subblockSize = 32;
    source.geoTransform[0] = 32.0;
    EncodedImage const large = MrSidTest::encodeImage(source, options);
    options.optimizable = false;
    source.geoTransform[0] = 64.0;
    EncodedImage const plain = MrSidTest::encodeImage(source, options);
    MG2Enc::SourceImage mg2 = MG2Enc::syntheticImage(32, 32, 3, false, 3, 0.2, 0.8);
    MG2Enc::Options o2;
    o2.levels = 1;
    o2.blockWidth = o2.blockHeight = 16;
    MG2Enc::Encoded const embedded = MG2Enc::encode(mg2, o2);
    std::vector<MrSidTest::MosaicTile> parts(4);
    parts[0].imageNumber = 1;
    parts[0].mg3 = &small;
    parts[1].imageNumber = 2;
    parts[1].mg3 = &large;
    parts[2].imageNumber = 3;
    parts[2].mg3 = &plain;
    parts[3].imageNumber = 4;
    parts[3].mg2.assign(embedded.bytes.begin(), embedded.bytes.end());
    parts[3].hasGeoref = true;
    double const geo[6] = {96.5, 31.5, 127.5, 0.5, 1.0, 1.0};
    std::copy(geo, geo + 6, parts[3].georef);
    Bytes const file = MrSidTest::mosaicFileBytes(parts);

    struct Case {
        std::vector<unsigned> tiles;
        bool optimizable;
        unsigned minBlock, maxBlock;
    } const cases[] = {
        {{1}, true, 16, 16},
        {{1, 2}, true, 16, 32},
        {{2, 3}, false, 32, 32},
        {{1, 4}, false, 0, 16},
        {{4}, false, 0, 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.tiles));
        auto stream = MrSidTest::memoryStream(file);
        MG3FileSimpleContainer container(*stream, false);
        ASSERT_EQ(container.initialize(), 0u);
        MG3CompositeImageReader reader(&container, c.tiles.data(), unsigned(c.tiles.size()), nullptr,
                                       MRSID_MEMORY_USAGE_DEFAULT, MRSID_STREAM_USAGE_DEFAULT);
        EXPECT_EQ(reader.getMinBlockSize(), 0u);
        EXPECT_EQ(reader.getMaxBlockSize(), 0u);
        ASSERT_EQ(reader.initialize(), 0u);
        EXPECT_EQ(reader.getNumTiles(), c.tiles.size());
        EXPECT_EQ(reader.isOptimizable(), c.optimizable);
        EXPECT_EQ(reader.getMinBlockSize(), c.minBlock);
        EXPECT_EQ(reader.getMaxBlockSize(), c.maxBlock);
    }
}

// Refusals reach the caller unchanged and leave nothing behind: an image number the file lacks,
// no file, a composite without a source, tiles of different pixels, an embedded image cut short.
TEST_F(MG3CompositeReader, RefusalsPassTheirStatus)
{
    Mosaic const m = makeMosaic(dir, 100, 76, quadPlans());
    std::vector<unsigned> const missing = {1, 9};
    EXPECT_EQ(openComposite(m.bytes, &missing).status, 2009u);

    MG3CompositeImageReader noFile(spec(dir.file("absent.sid")), nullptr, 0, false, MRSID_MEMORY_USAGE_DEFAULT,
                                   MRSID_STREAM_USAGE_DEFAULT);
    EXPECT_EQ(noFile.initialize(), 50006u);
    MG3CompositeImageReader noSource(static_cast<MG3Container*>(nullptr), nullptr, 0, nullptr,
                                     MRSID_MEMORY_USAGE_DEFAULT, MRSID_STREAM_USAGE_DEFAULT);
    EXPECT_EQ(noSource.initialize(), 2010u);
    EXPECT_EQ(noSource.getMinBlockSize(), 0u);

    // A gray tile beside the RGB ones.
    MrSidTest::EncodedImage const grayImage =
        MrSidTest::encodeImage(flatSource(16, 16, 1, 77, false), smallTileOptions());
    std::vector<MrSidTest::MosaicTile> parts(2);
    parts[0].imageNumber = 1;
    parts[0].mg3 = &m.tiles[0].mg3;
    parts[1].imageNumber = 2;
    parts[1].mg3 = &grayImage;
    EXPECT_NE(openComposite(MrSidTest::mosaicFileBytes(parts)).status, 0u);

    // The embedded image's packet holds only the first 60 bytes of its file: the generation-2
    // reader's status, with its stream freed.
    parts[1].mg3 = nullptr;
    parts[1].mg2.assign(m.tiles[1].mg2.bytes.begin(), m.tiles[1].mg2.bytes.begin() + 60);
    LT_STATUS const cut = openComposite(MrSidTest::mosaicFileBytes(parts)).status;
    EXPECT_NE(cut, 0u);
    auto alone = MrSidTest::memoryStream(parts[1].mg2);
    MG2ImageReader direct(alone.get(), nullptr, MRSID_MEMORY_USAGE_DEFAULT, MRSID_STREAM_USAGE_DEFAULT);
    EXPECT_EQ(cut, direct.initialize());
}

// The interrupt delegate reaches every tile stage: those opened after it is set and those open
// when it changes.
TEST_F(MG3CompositeReader, InterruptDelegateReachesTheTiles)
{
    struct Never : LTIInterruptDelegate {
        LT_STATUS checkInterrupt() override { return 0; }
    } first, second;
    Mosaic const m = makeMosaic(dir, 100, 76, quadPlans());
    Opened o = openComposite(m.bytes);
    ASSERT_EQ(o.status, 0u);
    o.reader->setInterruptDelegate(&first);
    LTIImageStage* mg3 = nullptr;
    LTIImageStage* mg2 = nullptr;
    ASSERT_EQ(o.reader->createImageStage(0, mg3), 0u);
    ASSERT_EQ(o.reader->createImageStage(1, mg2), 0u);
    EXPECT_EQ(mg3->getInterruptDelegate(), &first);
    EXPECT_EQ(mg2->getInterruptDelegate(), &first);
    o.reader->setInterruptDelegate(&second);
    EXPECT_EQ(mg3->getInterruptDelegate(), &second);
    EXPECT_EQ(mg2->getInterruptDelegate(), &second);
    EXPECT_EQ(o.reader->deleteImageStage(0, mg3), 0u);
    EXPECT_EQ(o.reader->deleteImageStage(1, mg2), 0u);
    EXPECT_EQ(o.reader->deleteImageStage(2, nullptr), 0u);
    LTIImageStage* none = nullptr;
    EXPECT_EQ(o.reader->createImageStage(4, none), 2u);
    EXPECT_EQ(none, nullptr);
}

// A tile without a georeference packet keeps what its own reader found: here the generation-2
// image's metadata origin and resolutions; one with a packet keeps its coordinate system.
TEST_F(MG3CompositeReader, TileWithoutGeoreferencePacketKeepsItsOwn)
{
    VellTest::ClassicalMetadataBlock geo;
    geo.values("IMAGE::XY_ORIGIN", VellTest::ClassicalMetadataBlock::FLOAT64, std::vector<double>{100.5, 36.5})
        .scalar("IMAGE::X_RESOLUTION", VellTest::ClassicalMetadataBlock::FLOAT64, 1.0)
        .scalar("IMAGE::Y_RESOLUTION", VellTest::ClassicalMetadataBlock::FLOAT64, -1.0);
    MG2Reader::Fixture fixture;
    fixture.metadata = &geo;
    MG2Reader::Bytes const mg2 = MG2Reader::makeFile(fixture);

    MrSidTest::EncodedImage const image = MrSidTest::encodeImage(flatSource(100, 37, 1, 140), smallTileOptions());
    std::vector<MrSidTest::MosaicTile> parts(2);
    parts[0].imageNumber = 1;
    parts[0].mg3 = &image;
    parts[1].imageNumber = 2;
    parts[1].mg2.assign(mg2.begin(), mg2.end());
    Opened o2 = openComposite(MrSidTest::mosaicFileBytes(parts));
    ASSERT_EQ(o2.status, 0u);
    MG3CompositeImageReader::CompositeImageInfo* infos = nullptr;
    unsigned count = 0;
    ASSERT_EQ(o2.reader->getTileInfo(infos, count), 0u);
    std::unique_ptr<MG3CompositeImageReader::CompositeImageInfo[]> own(infos);
    ASSERT_EQ(count, 2u);
    EXPECT_DOUBLE_EQ(infos[0].x, 0.5);
    EXPECT_DOUBLE_EQ(infos[0].y, 36.5);
    EXPECT_DOUBLE_EQ(infos[1].x, 100.5);
    EXPECT_DOUBLE_EQ(infos[1].y, 36.5);
    EXPECT_EQ(o2.reader->getWidth(), 145u);
    EXPECT_EQ(o2.reader->getHeight(), 37u);

    // The same tile first and placed by a packet keeps the coordinate system its metadata named,
    // which the mosaic takes from its first tile.
    geo.text("IMAGE::WKT", "LOCAL_CS[\"tiles\"]");
    MG2Reader::Bytes const named = MG2Reader::makeFile(fixture);
    std::swap(parts[0], parts[1]);
    parts[0].mg2.assign(named.begin(), named.end());
    parts[0].hasGeoref = true;
    double const packet[6] = {200.5, 36.5, 244.5, 0.5, 1.0, 1.0};
    std::copy(packet, packet + 6, parts[0].georef);
    Opened o3 = openComposite(MrSidTest::mosaicFileBytes(parts));
    ASSERT_EQ(o3.status, 0u);
    ASSERT_NE(o3.reader->getGeoCoord().getWKT(), nullptr);
    EXPECT_STREQ(o3.reader->getGeoCoord().getWKT(), "LOCAL_CS[\"tiles\"]");
    EXPECT_DOUBLE_EQ(o3.reader->getGeoCoord().getX(), 0.5);
    EXPECT_EQ(o3.reader->getWidth(), 245u);
}

// A file whose one image is an embedded generation-2 file opens through the composite reader and
// reads as that file.
TEST_F(MG3CompositeReader, LoneEmbeddedImageReadsAsItsFile)
{
    Mosaic const m = makeMosaic(dir, 100, 76, quadPlans());
    Tile const& t = m.tiles[1];
    MrSidTest::MosaicTile part;
    part.imageNumber = 5;
    part.mg2.assign(t.mg2.bytes.begin(), t.mg2.bytes.end());
    auto stream = MrSidTest::memoryStream(MrSidTest::mosaicFileBytes({part}));
    MrSIDImageReader reader(stream.get(), nullptr, MRSID_MEMORY_USAGE_DEFAULT, MRSID_STREAM_USAGE_DEFAULT);
    ASSERT_EQ(reader.initialize(), 0u);
    ASSERT_NE(reader.getMG3CompositeReader(), nullptr);
    Planes const got = readPlanes(reader, LTIScene(0, 0, t.plan.width, t.plan.height, 1.0));
    ASSERT_EQ(got.status, 0u);
    EXPECT_TRUE(windowEquals(got, readTileAlone(t, 1.0), 0, 0));
}

// A locked generation-2 tile locks the mosaic: without a password its strips fail with the lock's
// status, with the right one the mosaic reads as the unlocked one.
TEST_F(MG3CompositeReader, LockedTileNeedsThePassword)
{
    ASSERT_TRUE(KeyProviderRegistry::create(KeyProvider::LOCK_TYPE_PASSWORD).isNull());
    Mosaic const m = makeMosaic(dir, 100, 76, quadPlans());
    MG2Enc::Options o = mg2TileOptions(7 + 1);
    o.password = "heron";
    MG2Enc::Encoded const locked = MG2Enc::encode(mg2Source(m.tiles[1].source), o);
    std::vector<MrSidTest::MosaicTile> parts(2);
    parts[0].imageNumber = 1;
    parts[0].mg3 = &m.tiles[0].mg3;
    parts[1].imageNumber = 2;
    parts[1].mg2.assign(locked.bytes.begin(), locked.bytes.end());
    parts[1].hasGeoref = true;
    tileGeoref(m.tiles[1].source, parts[1].georef);
    Bytes const file = MrSidTest::mosaicFileBytes(parts);
    LTIScene const scene(0, 0, 100, 40, 1.0);
    Planes want;
    for (char const* password : {static_cast<char const*>(nullptr), "heron"}) {
        auto stream = MrSidTest::memoryStream(file);
        MrSIDImageReader reader(stream.get(), nullptr, MRSID_MEMORY_USAGE_DEFAULT, MRSID_STREAM_USAGE_DEFAULT);
        if (password != nullptr)
            reader.setPassword(password);
        ASSERT_EQ(reader.initialize(), 0u);
        EXPECT_TRUE(reader.isLocked());
        Planes const got = readPlanes(reader, scene);
        if (password == nullptr) {
            EXPECT_EQ(got.status, LT_STS_SecNoKeyProvider);
            continue;
        }
        ASSERT_EQ(got.status, 0u);
        EXPECT_TRUE(windowEquals(got, readTileAlone(m.tiles[1], 1.0), 52, 0));
    }
    EXPECT_TRUE(KeyProviderRegistry::create(KeyProvider::LOCK_TYPE_PASSWORD).isNull());
}

// A tile's part of a scene comes back in mosaic coordinates, then as its reader's scene.
TEST_F(MG3CompositeReader, ReaderScenesOfATile)
{
    Mosaic const m = makeMosaic(dir, 100, 76, quadPlans());
    Opened o = openComposite(m.bytes);
    ASSERT_EQ(o.status, 0u);
    LTIScene const scene(40, 10, 30, 20, 1.0);
    LTIScene part(0, 0, 0, 0, 1.0), reader(0, 0, 0, 0, 1.0);
    // Tile 2 starts at column 52: the scene's columns 52 to 69.
    ASSERT_TRUE(o.reader->getReaderScene(1, scene, part, reader));
    EXPECT_EQ(part.getUpperLeftCol(), 52);
    EXPECT_EQ(part.getUpperLeftRow(), 10);
    EXPECT_EQ(part.getNumCols(), 18u);
    EXPECT_EQ(part.getNumRows(), 20u);
    EXPECT_EQ(reader.getUpperLeftCol(), 0);
    EXPECT_EQ(reader.getUpperLeftRow(), 10);
    EXPECT_EQ(reader.getNumCols(), 18u);
    // Tile 4 (lower right) does not meet it.
    EXPECT_FALSE(o.reader->getReaderScene(3, scene, part, reader));
    EXPECT_FALSE(o.reader->getReaderScene(9, scene, part, reader));
}

} // namespace MG3CompositeReader_test
