// TIFF files end to end: images built over GDAL-made files through file read descriptors, read in
// the eight orientations, turned upright from their Orientation tags, paged three ways, and one of
// 20,000 x 20,000 pixels read whole within a bounded memory.
#include "ByteStream.h"
#include "ImageRows.h"
#include "TestSupport.h"
#include "TiffReadLayouts.h"
#include "tests/Vell/TileRowFakes.h"

#include "Vell/DelayLoadPageSystem.h"
#include "Vell/DirectReadPagingSystem.h"
#include "Vell/FileReadDescriptor.h"
#include "Vell/Geometry.h"
#include "Vell/Image.h"
#include "Vell/ImageRep.h"
#include "VellFormats/TIFF/TiffFormatCodec.h"

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using A = Vell::DataModelAttributes;
using TiffTest::GdalFile;
using TiffTest::operator+;
using TiffTest::Out;

// Pixels of one layout as rows of bytesOf(out, width) bytes, addressed by pixel.
struct Pixels {
    Out out;
    int width;
    int height;
    std::vector<std::uint8_t> bytes;

    int rowBytes() const { return TiffTest::bytesOf(out, width); }
    // Measured over eight pixels and divided back to one. Bilevel pixels are smaller than a byte,
    // so copy deals with them before it calls this.
    int pixelBytes() const { return TiffTest::bytesOf(out, 8) / 8; }
    void copy(int fromX, int fromY, Pixels& to, int toX, int toY) const
    {
        if (out == Out::Bilevel) {
            bool const set = (bytes[std::size_t(fromY) * rowBytes() + std::size_t(fromX / 8)] >> (7 - fromX % 8)) & 1;
            std::uint8_t& b = to.bytes[std::size_t(toY) * to.rowBytes() + std::size_t(toX / 8)];
            // Changes one bit and keeps its seven neighbours. Bits run from the high end of each
            // byte, so for toX = 10 the mask is 0x80 >> 2 = 0x20 in byte 1.
            b = std::uint8_t(set ? b | (0x80 >> (toX % 8)) : b & ~(0x80 >> (toX % 8)));
            return;
        }
        int const n = pixelBytes();
        std::copy_n(bytes.begin() + std::ptrdiff_t(fromY) * rowBytes() + std::ptrdiff_t(fromX) * n, n,
                    to.bytes.begin() + std::ptrdiff_t(toY) * to.rowBytes() + std::ptrdiff_t(toX) * n);
    }
};

Pixels sized(Out out, int width, int height)
{
    return Pixels{out, width, height, std::vector<std::uint8_t>(std::size_t(TiffTest::bytesOf(out, width)) * height)};
}

// An upright image read out in an orientation: row k, pixel i of the result is the image pixel
// the orientation reads there.
Pixels readOut(Pixels const& upright, int orientation)
{
    Vell::Size const window(upright.width, upright.height);
    Vell::Size const out = VellTest::sourceSize(orientation, window);
    Pixels rows = sized(upright.out, out.width, out.height);
    for (int k = 0; k < out.height; ++k) {
        for (int i = 0; i < out.width; ++i) {
            // landing takes a position in the result and gives the one in the upright window, so
            // walking the result fills each of its pixels once.
            auto const [x, y] = VellTest::landing(orientation, Vell::Offset(0, 0), window, i, k);
            upright.copy(x, y, rows, i, k);
        }
    }
    return rows;
}

// Stored rows written into an image in their orientation: the upright image.
Pixels turnUpright(Pixels const& stored, int orientation)
{
    // The inverse of readOut: the same landing call, with the copy going the other way. sourceSize
    // gets the stored size here and the upright size in readOut, so it has to undo itself.
    Vell::Size const window = VellTest::sourceSize(orientation, Vell::Size(stored.width, stored.height));
    Pixels upright = sized(stored.out, window.width, window.height);
    for (int k = 0; k < stored.height; ++k) {
        for (int i = 0; i < stored.width; ++i) {
            auto const [x, y] = VellTest::landing(orientation, Vell::Offset(0, 0), window, i, k);
            stored.copy(i, k, upright, x, y);
        }
    }
    return upright;
}

// Reads a window straight from the image's representation. A null provider gives an empty vector,
// which can't equal the expected pixels and so fails the caller's check.
std::vector<std::uint8_t> imageRows(Vell::Image const& image, Vell::Size window, Vell::Offset at, int orientation,
                                    Out out)
{
    std::unique_ptr<Vell::RowProviderInterface> rows(Vell::Internal::getRep(&image)->read(window, at, orientation));
    if (rows == nullptr)
        return {};
    return TiffTest::providerPixels(*rows, out);
}

class TiffReadImages : public VellTest::SessionTest {
protected:
    // Descriptors are given this codec's address; as a fixture member it outlives the descriptors
    // and images local to a test.
    TiffFormatCodec codec{3};
};

// GDAL reads each frame once, upright, and readOut derives the eight expected results from that
// reading through the landing mapping.
TEST_F(TiffReadImages, EveryLayoutMakesAnImageWithGdalsPixelsInEveryOrientation)
{
    std::string const path = dir.file("layout.tif");
    for (TiffTest::LayoutCase const& c : TiffTest::layouts()) {
        SCOPED_TRACE(c.what);
        // Each layout overwrites the same path. The descriptor and image of the previous one are
        // local to the frame loop, so they are gone before the file changes.
        TiffTest::writeGdal(path, c.file);
        Out const out = TiffTest::outputOfModel(c.model, c.code, c.bitsUsed);
        for (int k = 0; k < c.frames; ++k) {
            // The frame number doubles as the GDAL band: gray samples give a frame per band, while
            // colour has the one frame 0 and takes bands 1 to 3.
            Pixels const upright{out, c.file.width, c.file.height,
                                 TiffTest::expectedPixels(path, c.file, out, k, c.expect, 0, 0, c.file.width,
                                                          c.file.height)};
            Vell::FileReadDescriptor descriptor(VellTest::pathSpec(path), &codec);
            ASSERT_TRUE(descriptor.setFrame(k));
            Vell::Image const image(descriptor, Vell::DataModel::kTileSizeRecommended);
            Vell::Size const size(c.file.width, c.file.height);
            for (int o = 0; o < 8; ++o) {
                EXPECT_TRUE(imageRows(image, size, Vell::Offset(0, 0), o, out) == readOut(upright, o).bytes)
                    << "frame " << k << " read in orientation " << o;
            }
        }
    }
}

// Writes a file under each tag, then checks the image both ways: read plainly it must match the
// turned rows, and a window read in the tag's orientation must give stored order again.
TEST_F(TiffReadImages, OrientationTagsTurnTheStoredRowsUpright)
{
    std::string const path = dir.file("oriented.tif");
    // The frame orientation of each Orientation tag: stored rows are the upright image read out so.
    int const frameOrientation[] = {0, 0, 1, 3, 2, 4, 5, 7, 6};
    // Tags run from 1 to 8, so entry 0 of the table is a filler. Tag 6, for one, maps to
    // orientation 5 and tag 8 to 6.
    for (bool colour : {false, true}) {
        for (int tag = 1; tag <= 8; ++tag) {
            TiffTest::FileSpec f = colour ? TiffTest::Spec(8, 3, PHOTOMETRIC_RGB).lzw().oriented(tag)
                                          : TiffTest::Spec(1, 1, PHOTOMETRIC_MINISBLACK).tiles(64, 64).oriented(tag);
            // Unequal sides make a missed axis swap show in the size check. 83 is a multiple of
            // neither 8 nor 64, so 1-bit rows end inside a byte and the right-hand tiles are
            // partial.
            f.width = 83;
            f.height = 70;
            TiffTest::writeTiff(path, f);
            Out const out = colour ? Out::Colour : Out::Bilevel;
            TiffTest::Expect const e = colour ? TiffTest::Expect() : TiffTest::blackIs(0);
            Pixels const stored{out, f.width, f.height,
                                TiffTest::expectedRows(path, f, colour ? TiffTest::It::Encoded32 : TiffTest::It::Tile1, 0,
                                                       e, 0, 0, f.width, f.height)};
            Pixels const upright = turnUpright(stored, frameOrientation[tag]);

            Vell::FileReadDescriptor descriptor(VellTest::pathSpec(path), &codec);
            Vell::Image const image(descriptor, Vell::DataModel::kTileSizeRecommended);
            Vell::Size const size(upright.width, upright.height);
            EXPECT_EQ(Vell::Internal::getRep(&image)->size(), size) << "tag " << tag;
            EXPECT_TRUE(imageRows(image, size, Vell::Offset(0, 0), 0, out) == upright.bytes)
                << (colour ? "RGB" : "1-bit") << " tag " << tag;
            // A window read back the way the file stores it.
            Vell::Offset const at(5, 9);
            // Fits either way round: the window ends at x = 46 and y = 42, inside both 83 x 70 and
            // 70 x 83.
            Vell::Size const window(41, 33);
            Pixels part = sized(out, window.width, window.height);
            for (int y = 0; y < window.height; ++y)
                for (int x = 0; x < window.width; ++x)
                    upright.copy(at.x + x, at.y + y, part, x, y);
            EXPECT_TRUE(imageRows(image, window, at, frameOrientation[tag], out) ==
                        readOut(part, frameOrientation[tag]).bytes)
                << "tag " << tag << " window";
        }
    }
}

// The same samples go into two files, and the session setting and file layout decide how the
// pixels are paged. The pixels must agree on each path, so the group counts are what show which
// path was taken.
TEST_F(TiffReadImages, StoredTilesDelayedWindowsAndAFullReadGiveTheSamePixels)
{
    GdalFile f = TiffTest::gdal(GDT_Byte, 3, {"PHOTOMETRIC=RGB"});
    f.width = 1300;
    f.height = 900;
    std::string const tiled = dir.file("tiled.tif");
    std::string const strips = dir.file("strips.tif");
    f.options = TiffTest::O{"PHOTOMETRIC=RGB", "COMPRESS=LZW"} + TiffTest::tiles(256, 256);
    TiffTest::writeGdal(tiled, f);
    // The options alone differ between the files and both codings are lossless, so GDAL's reading
    // of the tiled one serves for the strips too.
    f.options = TiffTest::O{"PHOTOMETRIC=RGB", "BLOCKYSIZE=32"};
    TiffTest::writeGdal(strips, f);
    std::vector<std::uint8_t> const gdal =
        TiffTest::expectedPixels(tiled, f, Out::Colour, 0, TiffTest::Expect(), 0, 0, f.width, f.height);
    Vell::Size const size(f.width, f.height);
    // The window runs over x 217 to 716 and y 301 to 633, so it crosses tile columns 0 to 2, tile
    // rows 1 to 2 and strips 9 to 19.
    Vell::Offset const at(217, 301);
    Vell::Size const window(500, 333);
    std::vector<std::uint8_t> const gdalWindow =
        TiffTest::expectedPixels(tiled, f, Out::Colour, 0, TiffTest::Expect(), at.x, at.y, window.width, window.height);

    struct Path {
        char const* what;
        std::string file;
        bool direct;
        bool delayed;
    };
    Path const paths[] = {{"stored tiles", tiled, true, false},
                          {"delayed windows of strips", strips, false, true},
                          {"a full read of the tiles", tiled, false, false}};
    for (Path const& p : paths) {
        // Has to precede the image: the group counts checked right after its construction depend
        // on this setting.
        session->disableDirectLoad(!p.direct);
        Vell::FileReadDescriptor descriptor(VellTest::pathSpec(p.file), &codec);
        Vell::Image image(descriptor, Vell::DataModel::kTileSize256);
        EXPECT_EQ(session->directReadPagingSystem()->numGroups(), p.direct ? 1 : 0) << p.what;
        EXPECT_EQ(session->delayLoadPagingSystem()->numGroups(), p.delayed ? 1 : 0) << p.what;
        EXPECT_TRUE(imageRows(image, window, at, 0, Out::Colour) == gdalWindow) << p.what << ": window";
        EXPECT_TRUE(imageRows(image, size, Vell::Offset(0, 0), 0, Out::Colour) == gdal) << p.what;
        // Closing the file moves every tile to the swap files, the pixels as they were.
        session->closeImageFile(image);
        EXPECT_TRUE(imageRows(image, window, at, 3, Out::Colour) ==
                    readOut(Pixels{Out::Colour, window.width, window.height, gdalWindow}, 3).bytes)
            << p.what << ": after closing the file";
    }
    // Each image was closed and destroyed within its pass, so neither system may keep a group.
    EXPECT_EQ(session->directReadPagingSystem()->numGroups(), 0);
    EXPECT_EQ(session->delayLoadPagingSystem()->numGroups(), 0);

    // A stream is read whole into tiles.
    std::vector<std::uint8_t> const bytes = VellTest::readBytes(tiled);
    VellTest::SeekableByteStream stream(bytes);
    Vell::FileReadDescriptor streamed(&stream, &codec);
    Vell::Image const fromStream(streamed, Vell::DataModel::kTileSize256);
    EXPECT_TRUE(imageRows(fromStream, size, Vell::Offset(0, 0), 0, Out::Colour) == gdal) << "stream";
}

// The peak resident memory of the process so far, in KiB.
long peakResidentKiB()
{
    // VmHWM is the kernel's high-water mark and doesn't fall when memory is freed, so the
    // difference of two readings is growth of the peak alone. std::stol skips the padding after
    // the six-character label and stops at the unit.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

TEST_F(TiffReadImages, A20000By20000ImageIsReadWholeInBoundedMemory)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    // 8-bit gray in Deflate tiles (400 MB of pixels, a small file): zero but for a mark in every
    // 1000th row and column.
    std::string const path = dir.file("huge.tif");
    int const side = 20000;
    {
        TiffTest::quiet();
        GDALAllRegister();
        char** options = nullptr;
        for (char const* o : {"TILED=YES", "BLOCKXSIZE=512", "BLOCKYSIZE=512", "COMPRESS=DEFLATE", "ZLEVEL=1"})
            options = CSLAddString(options, o);
        GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), side, side, 1, GDT_Byte, options);
        CSLDestroy(options);
        ASSERT_NE(ds, nullptr);
        // Holds one row of tiles, about 10 MB, instead of the image. The writer's own peak counts
        // into the first memory reading, so a larger buffer here would hide growth during the
        // read.
        std::vector<std::uint8_t> rows(std::size_t(side) * 512);
        for (int y0 = 0; y0 < side; y0 += 512) {
            int const n = std::min(512, side - y0);
            // Marks lie between 1 and 251 and never look like the zero background; x = 1007, y = 5
            // gives 1012 % 251 + 1 = 9. A shift by one 512-pixel tile changes the value, as 512 %
            // 251 = 10.
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < side; ++x)
                    rows[std::size_t(y) * side + x] = std::uint8_t((x % 1000 == 7 || (y0 + y) % 1000 == 11) ? (x + y0 + y) % 251 + 1 : 0);
            ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Write, 0, y0, side, n, rows.data(), side, n, GDT_Byte,
                                   0, 0),
                      CE_None);
        }
        GDALClose(ds);
    }
    session->setTileMemoryLimit(32 * 1024);
    long const before = peakResidentKiB();
    Vell::FileReadDescriptor descriptor(VellTest::pathSpec(path), &codec);
    Vell::Image const image(descriptor, Vell::DataModel::kTileSize512);
    EXPECT_EQ(session->directReadPagingSystem()->numGroups(), 1);
    std::unique_ptr<Vell::RowProviderInterface> rows(
        Vell::Internal::getRep(&image)->read(Vell::Size(side, side), Vell::Offset(0, 0)));
    Vell::DataBuffer row(rows->bytesPerRow());
    int wrong = 0;
    for (int y = 0; y < side; ++y) {
        rows->getNextRow(row);
        for (int x = 7; x < side; x += 1000)
            wrong += row.dataPtr()[x] != (x + y) % 251 + 1;
        if (y % 1000 == 11) {
            // Columns 0, 997 and so on up to 19940 all miss the marked columns, so these values
            // come from the row mark.
            for (int x = 0; x < side; x += 997)
                wrong += row.dataPtr()[x] != (x + y) % 251 + 1;
        }
        // Column 8 lies beside a marked column and must be zero except in marked rows, which
        // catches a shift by one pixel; row 11 gives 19 + 1 = 20.
        wrong += row.dataPtr()[8] != (y % 1000 == 11 ? (8 + y) % 251 + 1 : 0);
    }
    EXPECT_EQ(wrong, 0);
    long const grown = peakResidentKiB() - before;
    // 204,800 KiB is about half of the 390,625 KiB of pixels, so keeping the whole image resident
    // would break the bound.
    EXPECT_LT(grown, 200 * 1024) << "KiB more at the peak, for an image of " << side * (side / 1024) << " KiB";
}

} // namespace
