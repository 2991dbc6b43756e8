// Sparse TIFF files: strips and tiles the file leaves out read as GDAL reads them, the file's
// no-data value or 0, through every reader of strips and tiles; and a small file that declares
// huge tiles it leaves out costs no more than its image.
#include "ByteStream.h"
#include "ChildReads.h"
#include "ImageRows.h"
#include "TestSupport.h"
#include "TiffHandFiles.h"
#include "TiffReadLayouts.h"

#include "Vell/DataBuffer.h"
#include "Vell/DirectReadPagingSystem.h"
#include "Vell/FileReadDescriptor.h"
#include "Vell/FormatCodecExceptions.h"
#include "Vell/Geometry.h"
#include "Vell/Image.h"
#include "Vell/ImageRep.h"
#include "Vell/ReadImageFileInterface.h"
#include "Vell/RowIteratorInterface.h"
#include "VellFormats/TIFF/TiffFormatCodec.h"
#include "VellFormats/TIFF/TiffReadFile.h"

#include <gdal.h>
#include <gdal_utils.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace TiffTest;
using VellTest::ChildRead;
using VellTest::inChild;
using VellTest::readOrRefusal;

// A file GDAL writes sparse: the blocks listed hold only the no-data value in the source, so that
// GDAL leaves them out (offset and byte count 0).
struct Sparse {
    char const* what;
    GdalFile file;
    double sourceNoData;   // what GDAL is given, and what fills the empty blocks
    char const* tagText;   // the no-data text the file ends up with; null to keep GDAL's
    int blockWidth;
    int blockHeight;
    std::vector<std::pair<int, int>> empty; // block column, block row
    std::vector<It> alsoThrough; // iterators beyond the frame's own, over a libtiff handle
    Expect expect;
};

// The frame's own readers: Tile8/16/Float over tiles, UC (scanlines) over uncompressed strips,
// Encoded (whole strips) over compressed ones; the others through alsoThrough.
std::vector<Sparse> const& sparseFiles()
{
    static std::vector<Sparse> const cases = {
        // gdal_translate -co TILED=YES -co SPARSE_OK=TRUE -a_nodata 1, empty tiles at an edge too.
        {"Byte tiles, no-data 1", sized(gdal(GDT_Byte, 1, tiles(128, 128)), 300, 200), 1, nullptr, 128, 128,
         {{1, 0}, {0, 1}, {2, 1}}, {}, {}},
        {"Float32 tiles, no-data -9999", gdal(GDT_Float32, 1, tiles(64, 64)), -9999, nullptr, 64, 64,
         {{0, 0}, {2, 1}}, {}, {}},
        {"Int16 tiles, no-data -9999", sized(gdal(GDT_Int16, 1, tiles(128, 128)), 300, 200), -9999, nullptr, 128,
         128, {{1, 1}, {2, 0}}, {}, {}},
        // Striped: uncompressed strips read as scanlines, compressed ones as whole strips and as
        // compressed scanlines.
        {"Int16 strips, no-data -9999", gdal(GDT_Int16, 1, {"BLOCKYSIZE=16"}), -9999, nullptr, 150, 16,
         {{0, 1}, {0, 6}}, {It::Encoded16}, {}},
        {"Byte LZW strips, no-data 1", gdal(GDT_Byte, 1, {"BLOCKYSIZE=8", "COMPRESS=LZW"}), 1, nullptr, 150, 8,
         {{0, 0}, {0, 5}, {0, 12}}, {It::Scan8, It::Mono8}, {}},
        // GDAL's conversion to the sample type: clamped to the type's range, rounded half up.
        {"Byte tiles, no-data 300", sized(gdal(GDT_Byte, 1, tiles(128, 128)), 300, 200), 1, "300", 128, 128,
         {{0, 0}, {2, 1}}, {}, {}},
        {"Int16 strips, no-data -2.5", gdal(GDT_Int16, 1, {"BLOCKYSIZE=16", "COMPRESS=DEFLATE"}), -9999, "-2.5", 150,
         16, {{0, 2}}, {}, {}},
        {"Int16 strips, no-data 2.5", gdal(GDT_Int16, 1, {"BLOCKYSIZE=16"}), -9999, "2.5", 150, 16, {{0, 2}}, {},
         {}},
        // 1-bit, written by libtiff: the fill is the bit, inverted where 1 is white; fax strips
        // through the library's own decoder too.
        {"1-bit Group 4 strips, no-data 1", gdal(GDT_Byte, 1, {"NBITS=1", "COMPRESS=CCITTFAX4"}), 1, nullptr, 150,
         16, {{0, 1}, {0, 6}}, {It::Ccitt}, blackIs(1)},
        {"1-bit tiles, no-data 1", gdal(GDT_Byte, 1, O{"NBITS=1"} + tiles(64, 64)), 1, nullptr, 64, 64, {{2, 1}},
         {}, blackIs(0)},
        // YCbCr JPEG tiles go through libtiff's RGBA interface: every colour sample is the value.
        {"RGB JPEG YCbCr tiles, no-data 1",
         smooth(gdal(GDT_Byte, 3, O{"PHOTOMETRIC=YCBCR", "COMPRESS=JPEG"} + tiles(64, 64))), 1, nullptr, 64, 64,
         {{1, 0}, {2, 1}}, {}, {}},
    };
    return cases;
}

bool isEmpty(Sparse const& s, int blockColumn, int blockRow)
{
    for (auto const& [bx, by] : s.empty)
        if (bx == blockColumn && by == blockRow)
            return true;
    return false;
}

// GDAL writes every block of a 1-bit file: libtiff is left to skip the empty ones, as GDAL's
// sparse files do. Black is 1 where the expectation says so (min-is-white).
void writeBilevelByHand(std::string const& path, Sparse const& s)
{
    GdalFile const& f = s.file;
    bool const tiled = s.blockWidth < f.width;
    bool const fax = std::find(f.options.begin(), f.options.end(), "COMPRESS=CCITTFAX4") != f.options.end();
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    if (TIFFFindField(tif, TIFFTAG_GDAL_NODATA, TIFF_ANY) == nullptr) {
        static char kName[] = "GDALNoDataValue";
        TIFFFieldInfo const text = {TIFFTAG_GDAL_NODATA, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, kName};
        ASSERT_EQ(TIFFMergeFieldInfo(tif, &text, 1), 0);
    }
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, std::uint32_t(f.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, std::uint32_t(f.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, s.expect.black == 1 ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, fax ? COMPRESSION_CCITTFAX4 : COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_GDAL_NODATA, std::to_string(int(s.sourceNoData)).c_str());
    if (tiled) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, std::uint32_t(s.blockWidth));
        TIFFSetField(tif, TIFFTAG_TILELENGTH, std::uint32_t(s.blockHeight));
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, std::uint32_t(s.blockHeight));
    }
    int const rowBytes = (s.blockWidth + 7) / 8;
    std::vector<std::uint8_t> block;
    for (int by = 0; by * s.blockHeight < f.height; ++by) {
        for (int bx = 0; bx * s.blockWidth < f.width; ++bx) {
            if (isEmpty(s, bx, by))
                continue;
            int const rows = tiled ? s.blockHeight : std::min(s.blockHeight, f.height - by * s.blockHeight);
            block.assign(std::size_t(rowBytes) * rows, 0);
            for (int y = 0; y < rows; ++y)
                for (int x = 0; x < s.blockWidth; ++x) {
                    int const px = bx * s.blockWidth + x;
                    int const py = by * s.blockHeight + y;
                    if (px < f.width && py < f.height && gdalSample(f, px, py, 0) != 0)
                        block[std::size_t(y) * rowBytes + x / 8] |= std::uint8_t(0x80u >> (x % 8));
                }
            tmsize_t const written =
                tiled ? TIFFWriteEncodedTile(tif, TIFFComputeTile(tif, std::uint32_t(bx * s.blockWidth),
                                                                  std::uint32_t(by * s.blockHeight), 0, 0),
                                             block.data(), tmsize_t(block.size()))
                      : TIFFWriteEncodedStrip(tif, std::uint32_t(by), block.data(), tmsize_t(block.size()));
            ASSERT_GT(written, 0);
        }
    }
    TIFFClose(tif);
}

// As gdal_translate -co SPARSE_OK=TRUE -a_nodata <value> writes it from a dataset whose empty
// blocks hold only that value.
void writeSparse(std::string const& path, Sparse const& s)
{
    if (s.file.bits() == 1) {
        writeBilevelByHand(path, s);
        return;
    }
    quiet();
    GDALAllRegister();
    GdalFile const& f = s.file;
    GDALDatasetH const source =
        GDALCreate(GDALGetDriverByName("MEM"), "", f.width, f.height, f.bands, f.type, nullptr);
    ASSERT_NE(source, nullptr);
    std::vector<double> samples(std::size_t(f.width) * f.height);
    for (int b = 0; b < f.bands; ++b) {
        for (int y = 0; y < f.height; ++y)
            for (int x = 0; x < f.width; ++x)
                samples[std::size_t(y) * f.width + x] = gdalSample(f, x, y, b);
        for (int y = 0; y < f.height; ++y)
            for (int x = 0; x < f.width; ++x)
                if (isEmpty(s, x / s.blockWidth, y / s.blockHeight))
                    samples[std::size_t(y) * f.width + x] = s.sourceNoData;
        ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(source, b + 1), GF_Write, 0, 0, f.width, f.height, samples.data(),
                               f.width, f.height, GDT_Float64, 0, 0),
                  CE_None);
    }
    char** arguments = CSLAddString(nullptr, "-a_nodata");
    arguments = CSLAddString(arguments, std::to_string(s.sourceNoData).c_str());
    for (std::string const& option : f.options + O{"SPARSE_OK=TRUE"}) {
        arguments = CSLAddString(arguments, "-co");
        arguments = CSLAddString(arguments, option.c_str());
    }
    GDALTranslateOptions* options = GDALTranslateOptionsNew(arguments, nullptr);
    CSLDestroy(arguments);
    GDALDatasetH const written = GDALTranslate(path.c_str(), source, options, nullptr);
    GDALTranslateOptionsFree(options);
    GDALClose(source);
    ASSERT_NE(written, nullptr);
    GDALClose(written);
    if (s.tagText != nullptr) {
        TIFF* tif = TIFFOpen(path.c_str(), "r+");
        ASSERT_NE(tif, nullptr);
        ASSERT_EQ(TIFFSetField(tif, TIFFTAG_GDAL_NODATA, s.tagText), 1);
        ASSERT_EQ(TIFFRewriteDirectory(tif), 1);
        TIFFClose(tif);
    }
}

// How many strips or tiles of the file's first directory are left out.
int missingStriles(std::string const& path)
{
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr)
        return -1;
    int missing = 0;
    std::uint32_t const striles = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    for (std::uint32_t i = 0; i < striles; ++i)
        missing += TIFFGetStrileByteCount(tif, i) == 0 ? 1 : 0;
    TIFFClose(tif);
    return missing;
}

std::vector<std::uint8_t> iteratorPixels(Vell::RowIteratorInterface& rows, Out out)
{
    std::vector<std::uint8_t> all;
    Vell::DataBuffer row(rows.rowBytes());
    rows.beginReadingRows();
    for (int y = 0; y < rows.numRows(); ++y) {
        rows.getRow(&row);
        std::vector<std::uint8_t> const pixels = pixelBytes(out, row, rows.numColumns());
        all.insert(all.end(), pixels.begin(), pixels.end());
        rows.incrementRowPointer();
    }
    rows.doneReadingRows();
    return all;
}

std::vector<std::uint8_t> framePixels(TiffReadFile& file, Out out)
{
    std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(file.getFrame(0));
    EXPECT_NE(frame, nullptr);
    if (frame == nullptr)
        return {};
    std::unique_ptr<Vell::RowIteratorInterface> rows(frame->getRowIterator());
    EXPECT_NE(rows, nullptr);
    return rows != nullptr ? iteratorPixels(*rows, out) : std::vector<std::uint8_t>();
}

class TiffSparseFiles : public VellTest::SessionTest {
protected:
    TiffFormatCodec codec{3};
};

// Each file reads GDAL's pixels from the file and a stream, through the frame's iterator, the
// other iterators that serve it, and an image paging its tiles from the file where it can.
TEST_F(TiffSparseFiles, MissingBlocksReadAsGdalFillsThem)
{
    int paged = 0;
    for (Sparse const& s : sparseFiles()) {
        SCOPED_TRACE(s.what);
        std::string const path = dir.file("sparse.tif");
        std::remove(path.c_str());
        writeSparse(path, s);
        EXPECT_EQ(missingStriles(path), int(s.empty.size()));

        TiffReadFile file(codec, VellTest::pathSpec(path), nullptr);
        ASSERT_GE(file.numFrames(), 1);
        std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(file.getFrame(0));
        ASSERT_NE(frame, nullptr);
        Out const out = outputOfModel(frame->dataModel(), frame->bitsPerPixel(), frame->bitsUsedPerPixel());
        int const width = s.file.width;
        int const height = s.file.height;
        std::vector<std::uint8_t> const gdal = expectedPixels(path, s.file, out, 0, s.expect, 0, 0, width, height);
        EXPECT_TRUE(framePixels(file, out) == gdal) << "the frame's iterator";

        std::vector<std::uint8_t> const bytes = VellTest::readBytes(path);
        VellTest::SeekableByteStream stream(bytes);
        TiffReadFile streamed(codec, &stream);
        EXPECT_TRUE(framePixels(streamed, out) == gdal) << "from a stream";

        TIFF* tif = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        for (It it : s.alsoThrough) {
            auto rows = makeIterator(it, tif, 0, height, width, s.file.bits());
            ASSERT_EQ(outputOf(it), out);
            EXPECT_TRUE(iteratorPixels(*rows, out) == gdal) << "iterator " << int(it);
        }
        TIFFClose(tif);

        // Images page square tiles of 64 to 1024 pixels straight from the file, where the pixel
        // size takes tiles that large.
        auto const tileSize = Vell::DataModel::TileSize(s.blockWidth == 64 ? 0 : s.blockWidth == 128 ? 1 : -1);
        session->disableDirectLoad(false);
        Vell::FileReadDescriptor descriptor(VellTest::pathSpec(path), &codec);
        if (s.blockWidth == s.blockHeight && int(tileSize) >= 0 &&
            descriptor.dataModel()->isCompatibleTileSize(tileSize) &&
            frame->isSupportedAccessMethod(Vell::ReadImageFileFrameInterface::kDirectTiles)) {
            ++paged;
            Vell::Image const image(descriptor, tileSize);
            EXPECT_EQ(session->directReadPagingSystem()->numGroups(), 1);
            std::unique_ptr<Vell::RowProviderInterface> rows(
                Vell::Internal::getRep(&image)->read(Vell::Size(width, height), Vell::Offset(0, 0), 0));
            ASSERT_NE(rows, nullptr);
            EXPECT_TRUE(providerPixels(*rows, out) == gdal) << "tiles paged from the file";
        }
    }
    // 8-bit gray and YCbCr JPEG tiles.
    EXPECT_EQ(paged, 3);
}

// Gray of 384 x 432 pixels in tiles of tileWidth x tileLength pixels of `samples` samples of
// `bits` bits, every tile left out, or every one at the same 16 bytes.
void hugeTileFile(std::string const& path, std::uint32_t tileWidth, std::uint32_t tileLength, std::uint32_t samples,
                  std::uint32_t bits, bool present)
{
    std::uint32_t const width = 384;
    std::uint32_t const height = 432;
    std::uint32_t const tiles = ((width + tileWidth - 1) / tileWidth) * ((height + tileLength - 1) / tileLength);
    TiffBytes t(false);
    std::uint32_t const data = t.size();
    for (int i = 0; i < 16; ++i)
        t.bytes.push_back(0x55);
    t.align();
    std::uint32_t const offsets = t.size();
    for (std::uint32_t i = 0; i < tiles; ++i)
        t.put32(present ? data : 0);
    std::uint32_t const counts = t.size();
    for (std::uint32_t i = 0; i < tiles; ++i)
        t.put32(present ? 16 : 0);
    t.firstDirectoryAt(t.directory({{256, 4, 1, width},
                                    {257, 4, 1, height},
                                    {258, 3, 1, bits},
                                    {259, 3, 1, 1},
                                    {262, 3, 1, 1},
                                    {277, 3, 1, samples},
                                    {322, 4, 1, tileWidth},
                                    {323, 4, 1, tileLength},
                                    {324, 4, tiles, offsets},
                                    {325, 4, tiles, counts}}));
    t.save(path);
}

// The two hostile shapes: a 16384-pixel row of 4000 samples over an image 384 wide (1 GB a tile),
// and 128 x 128 tiles of 65025 1-bit samples (133 MB a tile). Left out, their tiles read through
// every tile iterator the frame or a caller could choose; present at 16 bytes each, the first reads
// as far as 16 uncompressed bytes go: not a row. Either way the read never holds more than a small
// part of what the tiles declare.
TEST_F(TiffSparseFiles, DeclaredTilesCostOnlyTheirPartOfTheImage)
{
    struct Shape {
        char const* what;
        std::uint32_t tileWidth;
        std::uint32_t tileLength;
        std::uint32_t samples;
        std::uint32_t bits;
        bool present;
        int frameOutcome; // 3: the file has no frame to read
    };
    Shape const shapes[] = {{"16384 x 16 tiles of 4000 8-bit samples", 16384, 16, 4000, 8, false, 0},
                            {"the same tiles present", 16384, 16, 4000, 8, true, 0},
                            {"128 x 128 tiles of 65025 1-bit samples", 128, 128, 65025, 1, false, 3}};
    constexpr long long kMostGrowthKiB = 96 * 1024;
    for (Shape const& shape : shapes) {
        SCOPED_TRACE(shape.what);
        std::string const path = dir.file("huge-tiles.tif");
        hugeTileFile(path, shape.tileWidth, shape.tileLength, shape.samples, shape.bits, shape.present);
        ASSERT_LT(VellTest::readBytes(path).size(), 1000u);

        ChildRead const frame = inChild([&] {
            TiffReadFile file(codec, VellTest::pathSpec(path), nullptr);
            if (file.numFrames() == 0)
                return 3;
            std::unique_ptr<Vell::ReadImageFileFrameInterface> first(file.getFrame(0));
            return first == nullptr ? 3 : readOrRefusal([&] { return first->getRowIterator(); });
        });
        EXPECT_EQ(frame.outcome, shape.frameOutcome) << "the frame's iterator";
        EXPECT_GE(frame.grownKiB, 0);
        EXPECT_LT(frame.grownKiB, kMostGrowthKiB) << "the frame's iterator";

        for (It it : {It::Tile8, It::Tile16}) {
            ChildRead const read = inChild([&] {
                TIFF* tif = TIFFOpen(path.c_str(), "rc");
                if (tif == nullptr)
                    return 3;
                int const result = readOrRefusal([&] { return makeIterator(it, tif, 0, 432, 384, 8).release(); });
                TIFFClose(tif);
                return result;
            });
            EXPECT_EQ(read.outcome, 0) << "iterator " << int(it);
            EXPECT_GE(read.grownKiB, 0);
            EXPECT_LT(read.grownKiB, kMostGrowthKiB) << "iterator " << int(it);
        }
    }
}

} // namespace
