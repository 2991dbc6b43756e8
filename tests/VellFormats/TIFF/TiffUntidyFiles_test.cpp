// TIFF files as they come from the field, against GDAL's reading of them: sparse tiles, empty
// strips, short tiles, odd strip sizes, strips as the file has them rather than as libtiff chops
// them, and files cut short under an image that still reads them.
#include "ByteStream.h"
#include "GeoTiffTestSupport.h"
#include "ImageRows.h"
#include "TestSupport.h"
#include "TiffHandFiles.h"
#include "TiffReadLayouts.h"

#include "Vell/DelayLoadPageSystem.h"
#include "Vell/DirectReadPagingSystem.h"
#include "Vell/FileReadDescriptor.h"
#include "Vell/FormatCodecExceptions.h"
#include "Vell/FormatCodecPropertySet.h"
#include "Vell/Geometry.h"
#include "Vell/Image.h"
#include "Vell/ImageRep.h"
#include "Vell/ReadImageFileInterface.h"
#include "Vell/RowIteratorInterface.h"
#include "VellFormats/TIFF/GeoTiffCorrelation.h"
#include "VellFormats/TIFF/TiffFormatCodec.h"
#include "VellFormats/TIFF/TiffProperties.h"
#include "VellFormats/TIFF/TiffReadFile.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

using TiffTest::operator+;
using TiffTest::Out;
using TiffTest::frameRows;

// A fixture of tests/data/tiff (see make_fixtures.sh there).
struct Fixture {
    char const* name;
    Out out;
    TiffTest::Expect expect;
    Vell::DataModel::TileSize tiles; // of the file: an image over it pages them straight from it
};

constexpr Vell::DataModel::TileSize kStrips = Vell::DataModel::kTileSizeRecommended;

Fixture const kFixtures[] = {
    // Three tiles with offset and byte count 0: they read as zero samples.
    {"sparse-tiles.tif", Out::Gray8, {}, Vell::DataModel::kTileSize128},
    // The only strip is empty: every row reads as zero samples, black in a min-is-black file.
    {"empty-strip-bilevel.tif", Out::Bilevel, TiffTest::blackIs(0), kStrips},
    {"empty-strip-g4.tif", Out::Bilevel, TiffTest::blackIs(0), kStrips},
    // The last row of tiles holds only the rows inside the image: PackBits runs out of data.
    {"short-packbits-tiles.tif", Out::Colour, {}, Vell::DataModel::kTileSize64},
    // RowsPerStrip 1000 over 41 rows: one strip of 41 rows.
    {"rows-per-strip-above-height.tif", Out::Gray8, {}, kStrips},
    // One uncompressed strip of 9000 bytes, read as the file stores it.
    {"single-strip-100x90.tif", Out::Gray8, {}, kStrips},
};

// GDAL's pixels in the row layout: 1-bit, 8-bit gray or RGB.
std::vector<std::uint8_t> gdalPixels(std::string const& path, Out out, TiffTest::Expect const& e, int width,
                                     int height)
{
    TiffTest::FileSpec spec;
    spec.bits = out == Out::Bilevel ? 1 : 8;
    TiffTest::It const it = out == Out::Bilevel ? TiffTest::It::UC1
                            : out == Out::Colour ? TiffTest::It::UC32
                                                 : TiffTest::It::UC8;
    return TiffTest::expectedRows(path, spec, it, 0, e, 0, 0, width, height);
}

std::vector<std::uint8_t> untidyRows(Vell::Image const& image, Vell::Size size, Out out)
{
    std::unique_ptr<Vell::RowProviderInterface> rows(
        Vell::Internal::getRep(&image)->read(size, Vell::Offset(0, 0), 0));
    if (rows == nullptr)
        return {};
    return TiffTest::providerPixels(*rows, out);
}

void expectGdalsCorners(Vell::ReadImageFileFrameInterface& frame, std::string const& path, int width, int height)
{
    VellTest::GdalView const gdal = VellTest::gdalView(path);
    ASSERT_TRUE(gdal.opened);
    std::unique_ptr<Vell::FormatCodecPropertyInterface> property(
        frame.getProperty(Vell::FormatCodecPropertyInterface::kCorrelation));
    auto const* geo = dynamic_cast<GeoTiffCorrelation const*>(property.get());
    ASSERT_NE(geo, nullptr);
    Vell::Point2d const want[4] = {gdal.gt.at(0, 0), gdal.gt.at(width, 0), gdal.gt.at(0, height),
                                   gdal.gt.at(width, height)};
    Vell::Point2d const got[4] = {geo->upperLeft(), geo->upperRight(), geo->lowerLeft(), geo->lowerRight()};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(got[i].x, want[i].x, 1e-6) << "corner " << i;
        EXPECT_NEAR(got[i].y, want[i].y, 1e-6) << "corner " << i;
    }
}

class TiffUntidyFiles : public VellTest::SessionTest {
protected:
    TiffFormatCodec codec{3};
};

// Each fixture opens with one frame and reads GDAL's pixels and georeference from the file and
// from a stream, and as an image whose tiles come from the file or from a full read.
TEST_F(TiffUntidyFiles, FixturesReadAsGdalReadsThem)
{
    for (Fixture const& f : kFixtures) {
        SCOPED_TRACE(f.name);
        std::string const path = VellTest::dataFile(std::string("tiff/") + f.name);
        TiffReadFile file(codec, VellTest::pathSpec(path), nullptr);
        ASSERT_EQ(file.numFrames(), 1);
        std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(file.getFrame(0));
        ASSERT_NE(frame, nullptr);
        int height = 0;
        int width = 0;
        frame->dimensions(height, width);
        std::vector<std::uint8_t> const gdal = gdalPixels(path, f.out, f.expect, width, height);
        EXPECT_TRUE(frameRows(*frame, f.out) == gdal) << "file";
        expectGdalsCorners(*frame, path, width, height);

        std::vector<std::uint8_t> const bytes = VellTest::readBytes(path);
        VellTest::SeekableByteStream stream(bytes);
        TiffReadFile streamed(codec, &stream);
        ASSERT_EQ(streamed.numFrames(), 1);
        std::unique_ptr<Vell::ReadImageFileFrameInterface> streamFrame(streamed.getFrame(0));
        ASSERT_NE(streamFrame, nullptr);
        EXPECT_TRUE(frameRows(*streamFrame, f.out) == gdal) << "stream";

        Vell::Size const size(width, height);
        for (bool direct : {true, false}) {
            session->disableDirectLoad(!direct);
            Vell::FileReadDescriptor descriptor(VellTest::pathSpec(path), &codec);
            Vell::Image const image(descriptor, f.tiles);
            EXPECT_EQ(session->directReadPagingSystem()->numGroups(), direct && f.tiles != kStrips ? 1 : 0);
            EXPECT_TRUE(untidyRows(image, size, f.out) == gdal) << (direct ? "tiles from the file" : "a full read");
        }
        session->disableDirectLoad(false);
    }
}

// The frame and its properties report the strips the file has, not libtiff's virtual strips of
// about 8 KiB: one strip is organisation 0, and its size decides the access methods.
TEST_F(TiffUntidyFiles, StripsAreTheFilesOwn)
{
    std::string const path = VellTest::dataFile("tiff/single-strip-100x90.tif");
    TiffReadFile file(codec, VellTest::pathSpec(path), nullptr);
    ASSERT_EQ(file.numFrames(), 1);
    std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(file.getFrame(0));
    ASSERT_NE(frame, nullptr);
    std::unique_ptr<Vell::FormatCodecPropertyInterface> property(
        frame->getProperty(Vell::FormatCodecPropertyInterface::kDataOrganization));
    auto const* organization = dynamic_cast<Vell::FormatCodecDataOrganization const*>(property.get());
    ASSERT_NE(organization, nullptr);
    EXPECT_EQ(organization->getOrganization(), Vell::FormatCodecDataOrganization::kOtherOrganization);
    EXPECT_TRUE(frame->isSupportedAccessMethod(Vell::ReadImageFileFrameInterface::kSubRegion));

    // Strips of 40 rows stay strips of 40 rows.
    std::string const strips = dir.file("strips.tif");
    TiffTest::writeTiff(strips, TiffTest::Spec(8, 1, PHOTOMETRIC_MINISBLACK).sized(203, 157).strips(40));
    TiffReadFile stripped(codec, VellTest::pathSpec(strips), nullptr);
    std::unique_ptr<Vell::ReadImageFileFrameInterface> stripFrame(stripped.getFrame(0));
    ASSERT_NE(stripFrame, nullptr);
    property.reset(stripFrame->getProperty(Vell::FormatCodecPropertyInterface::kDataOrganization));
    organization = dynamic_cast<Vell::FormatCodecDataOrganization const*>(property.get());
    ASSERT_NE(organization, nullptr);
    EXPECT_EQ(organization->getOrganization(), Vell::FormatCodecDataOrganization::kStrips);
    int rows = 0;
    EXPECT_TRUE(organization->getRowsPerStrip(rows));
    EXPECT_EQ(rows, 40);
}

// Uncompressed rows read straight from the file get the bytes of their samples in the machine's
// order, as libtiff gives them: big-endian files of every sample width, in one strip or several.
TEST_F(TiffUntidyFiles, BigEndianRowsReadAsGdalReadsThem)
{
    struct Layout {
        GDALDataType type;
        Out out;
        char const* strips;
    };
    Layout const layouts[] = {{GDT_UInt16, Out::Sample16, "BLOCKYSIZE=97"},
                              {GDT_Int16, Out::Sample16, "BLOCKYSIZE=10"},
                              {GDT_Float32, Out::Sample32, "BLOCKYSIZE=97"},
                              {GDT_Int32, Out::Sample32, "BLOCKYSIZE=7"},
                              {GDT_Byte, Out::Gray8, "BLOCKYSIZE=97"}};
    std::string const path = dir.file("big-endian.tif");
    for (Layout const& l : layouts) {
        SCOPED_TRACE(GDALGetDataTypeName(l.type) + std::string(" ") + l.strips);
        TiffTest::GdalFile const f = TiffTest::gdal(l.type, 1, {"ENDIANNESS=BIG", l.strips});
        TiffTest::writeGdal(path, f);
        std::vector<std::uint8_t> const gdal =
            TiffTest::expectedPixels(path, f, l.out, 0, {}, 0, 0, f.width, f.height);
        TiffReadFile file(codec, VellTest::pathSpec(path), nullptr);
        ASSERT_EQ(file.numFrames(), 1);
        std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(file.getFrame(0));
        ASSERT_NE(frame, nullptr);
        EXPECT_TRUE(frameRows(*frame, l.out) == gdal) << "file";
        std::vector<std::uint8_t> const bytes = VellTest::readBytes(path);
        VellTest::SeekableByteStream stream(bytes);
        TiffReadFile streamed(codec, &stream);
        std::unique_ptr<Vell::ReadImageFileFrameInterface> streamFrame(streamed.getFrame(0));
        ASSERT_NE(streamFrame, nullptr);
        EXPECT_TRUE(frameRows(*streamFrame, l.out) == gdal) << "stream";
    }
}

// 8-bit gray in one uncompressed strip of the size given, of which only `stored` bytes are in
// the file: the tags decide what the reader offers, and the file stays small.
void oneStripFile(std::string const& path, std::uint32_t width, std::uint32_t height, std::uint32_t stored)
{
    TiffTest::TiffBytes t(false);
    std::uint32_t const data = t.size();
    t.bytes.resize(t.bytes.size() + stored, 7);
    t.firstDirectoryAt(t.directory(TiffTest::grayFields(width, height, data, stored)));
    t.save(path);
}

TEST_F(TiffUntidyFiles, LargeSingleStripsAreJudgedByTheirSize)
{
    // 12,000,000 bytes in one strip: above 10 MiB, no sub-region reads.
    std::string const large = dir.file("large.tif");
    oneStripFile(large, 4000, 3000, 1000);
    TiffReadFile file(codec, VellTest::pathSpec(large), nullptr);
    ASSERT_EQ(file.numFrames(), 1);
    std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(file.getFrame(0));
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->isSupportedAccessMethod(Vell::ReadImageFileFrameInterface::kSequentialRows));
    EXPECT_FALSE(frame->isSupportedAccessMethod(Vell::ReadImageFileFrameInterface::kSubRegion));

    // 10^10 bytes of 8-bit gray in one strip is more than the reader decodes.
    std::string const huge = dir.file("huge.tif");
    oneStripFile(huge, 100000, 100000, 10000);
    EXPECT_EQ(TiffReadFile(codec, VellTest::pathSpec(huge), nullptr).numFrames(), 0);
    EXPECT_EQ(codec.isDecodableFile(VellTest::pathSpec(huge), nullptr), Vell::ImageFormatCodec::kFormatNotDecodable);
}

// A stream that remembers the largest read asked of it.
class ReadSizeStream : public VellTest::SeekableByteStream {
public:
    using SeekableByteStream::SeekableByteStream;
    bool read(int count, unsigned char* bytes, int& delivered) override
    {
        largest = std::max(largest, count);
        return SeekableByteStream::read(count, bytes, delivered);
    }
    int largest = 0;
};

// One uncompressed strip of 12,000,000 bytes is read some rows at a time (64 KiB), not whole.
TEST_F(TiffUntidyFiles, ALargeSingleStripIsReadRowByRow)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    int const width = 4000;
    int const height = 3000;
    TiffTest::TiffBytes t(false);
    std::uint32_t const data = t.size();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            t.bytes.push_back(std::uint8_t(x * 3 + y * 7));
    t.firstDirectoryAt(t.directory(TiffTest::grayFields(width, height, data, std::uint32_t(width * height))));
    ReadSizeStream stream(t.bytes);
    TiffReadFile file(codec, &stream);
    ASSERT_EQ(file.numFrames(), 1);
    std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(file.getFrame(0));
    ASSERT_NE(frame, nullptr);
    std::unique_ptr<Vell::RowIteratorInterface> rows(frame->getRowIterator());
    ASSERT_NE(rows, nullptr);
    stream.largest = 0;
    Vell::DataBuffer row(rows->rowBytes());
    rows->beginReadingRows();
    int wrong = 0;
    for (int y = 0; y < height; ++y) {
        rows->getRow(&row);
        for (int x = 0; x < width; x += 97)
            wrong += row.dataPtr()[x] != std::uint8_t(x * 3 + y * 7);
        rows->incrementRowPointer();
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_GE(stream.largest, width);
    EXPECT_LE(stream.largest, 64 * 1024);
}

// An image held over a file that is then cut short and removed reads zeros or fails with the
// library's exception, whichever way its tiles come from the file; never a signal.
TEST_F(TiffUntidyFiles, AFileCutUnderAHeldImageReadsZerosOrFails)
{
    struct Held {
        char const* what;
        TiffTest::GdalFile file;
        bool direct;
        Vell::VELLSettingsInterface::DelayLoadBehaviorOption delay;
    };
    Held const held[] = {
        {"tiles paged from the file",
         TiffTest::sized(TiffTest::gdal(GDT_Byte, 1, TiffTest::tiles(256, 256) + TiffTest::O{"COMPRESS=LZW"}), 1100,
                         1000),
         true, Vell::VELLSettingsInterface::kNeverDelayLoad},
        {"windows decoded on demand",
         TiffTest::sized(TiffTest::gdal(GDT_Byte, 1, {"BLOCKYSIZE=16"}), 1100, 1000), false,
         Vell::VELLSettingsInterface::kDelayLoad},
        {"a full read", TiffTest::sized(TiffTest::gdal(GDT_Byte, 1, {"BLOCKYSIZE=16"}), 1100, 1000), false,
         Vell::VELLSettingsInterface::kNeverDelayLoad},
    };
    session->keepImageFilesOpen(Vell::VELLSettingsInterface::kKeepImageFilesOpen);
    for (Held const& h : held) {
        SCOPED_TRACE(h.what);
        std::string const path = dir.file("held.tif");
        TiffTest::writeGdal(path, h.file);
        std::vector<std::uint8_t> const whole =
            gdalPixels(path, Out::Gray8, {}, h.file.width, h.file.height);
        session->disableDirectLoad(!h.direct);
        session->setDelayLoadBehavior(h.delay);
        Vell::FileReadDescriptor descriptor(VellTest::pathSpec(path), &codec);
        Vell::Image const image(descriptor, Vell::DataModel::kTileSize256);
        EXPECT_EQ(session->directReadPagingSystem()->numGroups(), h.direct ? 1 : 0);
        EXPECT_EQ(session->delayLoadPagingSystem()->numGroups(),
                  h.delay == Vell::VELLSettingsInterface::kDelayLoad ? 1 : 0);

        TiffTest::cutFile(path, VellTest::readBytes(path).size() / 3);
        std::remove(path.c_str());
        Vell::Size const size(h.file.width, h.file.height);
        std::unique_ptr<Vell::RowProviderInterface> rows(
            Vell::Internal::getRep(&image)->read(size, Vell::Offset(0, 0), 0));
        ASSERT_NE(rows, nullptr);
        Vell::DataBuffer row(rows->bytesPerRow());
        for (int y = 0; y < h.file.height; ++y) {
            auto const error = VellTest::caught<Vell::VELLException>([&] { rows->getNextRow(row); });
            if (error != nullptr)
                break;
            auto const* want = whole.data() + std::size_t(y) * std::size_t(h.file.width);
            for (int x = 0; x < h.file.width; ++x) {
                std::uint8_t const got = row.dataPtr()[x];
                ASSERT_TRUE(got == want[x] || got == 0) << "row " << y << " column " << x;
            }
        }
    }
    session->disableDirectLoad(false);
    session->setDelayLoadBehavior(Vell::VELLSettingsInterface::kDelayLoadAndKeepTiles);
}

// A frame reads only the file it opened. Removed, or with another file moved into its name, the
// file reads on through the frame's open descriptor; written over in place (as cp does) after the
// frame opened it, its tiles and rows raise the library's exception, never giving the other
// image's pixels or zeros.
TEST_F(TiffUntidyFiles, AFrameReadsOnlyTheFileItOpened)
{
    TiffTest::GdalFile const picture = TiffTest::gdal(GDT_Byte, 1, TiffTest::tiles(64, 64));
    std::string const path = dir.file("held.tif");
    std::string const other = dir.file("other.tif");
    TiffTest::writeGdal(path, picture);
    TiffTest::writeGdal(other, TiffTest::smooth(picture));
    std::vector<std::uint8_t> const pictureBytes = VellTest::readBytes(path);
    std::vector<std::uint8_t> const otherBytes = VellTest::readBytes(other);
    ASSERT_EQ(pictureBytes.size(), otherBytes.size());
    std::size_t const tileBytes = 64 * 64;
    auto tile = [tileBytes](Vell::ReadImageFileFrameInterface& frame, bool& whole) {
        std::vector<std::uint8_t> bytes(tileBytes, 0xA5);
        whole = dynamic_cast<Vell::DirectTileReadInterface&>(frame).getTileData(1, 1, bytes.data());
        return bytes;
    };

    TiffReadFile held(codec, VellTest::pathSpec(path), nullptr);
    std::unique_ptr<Vell::ReadImageFileFrameInterface> first(held.getFrame(0));
    ASSERT_NE(first, nullptr);
    bool whole = false;
    std::vector<std::uint8_t> const original = tile(*first, whole);
    ASSERT_TRUE(whole);
    ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
    EXPECT_TRUE(tile(*first, whole) == original);
    EXPECT_TRUE(whole);

    // A file changed within the clock tick of its opening, at the same size, shows no change: the
    // file is dated back so that its writing dates it anew.
    struct timespec const dated[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), dated, 0), 0);
    TiffReadFile moved(codec, VellTest::pathSpec(path), nullptr);
    std::unique_ptr<Vell::ReadImageFileFrameInterface> second(moved.getFrame(0));
    ASSERT_NE(second, nullptr);
    ASSERT_FALSE(tile(*second, whole) == original);
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<char const*>(pictureBytes.data()), std::streamsize(pictureBytes.size()));
    auto const tileRefused = VellTest::caught<Vell::FormatCodecException>([&] { tile(*second, whole); });
    ASSERT_NE(tileRefused, nullptr);
    EXPECT_EQ(tileRefused->getExceptionType(), Vell::FormatCodecException::kCorruptImageFile);
    std::unique_ptr<Vell::RowIteratorInterface> rows;
    auto const rowsRefused =
        VellTest::caught<Vell::FormatCodecException>([&] { rows.reset(second->getRowIterator()); });
    EXPECT_NE(rowsRefused, nullptr);
    // The first frame's file was never written: it still reads.
    EXPECT_TRUE(tile(*first, whole) == original);
}

} // namespace
