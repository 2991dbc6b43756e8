// The TIFF row iterators over files made by libtiff, against GDAL's reading of the same files.

#include "TiffRowIteratorCases.h"

#include "ByteStream.h"
#include "ImageRows.h"
#include "TestSupport.h"
#include "Vell/FormatCodecExceptions.h"
#include "VellFormats/TIFF/TiffStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace TiffTest;

// One directory to write, the iterator that reads it, and what its rows should hold. Both
// parameterized tests below build the file from the Spec, take the expected pixels from
// expectedRows and compare them with what the iterator delivers, so a new format or codec needs
// only a new entry in the table.
struct Case {
    // Used as the second half of the test's name, so it has to be made of letters and digits and
    // be unique among the cases of one iterator. Two iterators may share a name, as BilevelDeflate
    // does under MonoBinary and Strip1.
    char const* name;
    It it;
    Spec file;
    // Counted from 0: a three-sample file has bands 0 to 2. Colour cases leave it at 0.
    int band;
    // Has to agree with the Spec beside it: alphaFrom counts samples from 1, so alphaFrom(4) goes
    // with four samples whose last is the alpha; inverted goes with min-is-white grey; blackIs
    // names the stored bit that means black, 1 for min-is-white and 0 for min-is-black.
    Expect expect;
};

// Files not given a size are 77 x 53, so strips(53) makes a single strip and strips(7) makes
// eight, the last with 4 rows. The odd width also leaves spare bits: 77 one-bit pixels take 10
// bytes, with 3 bits over.
Case const kCases[] = {
    // Strips decoded whole. Colour: three samples widened; alpha only from unassociated or
    // unspecified extra samples; separate planes interleaved; CMYK and YCbCr as libtiff converts them.
    {"RgbLzw", It::Encoded32, Spec(8, 3, PHOTOMETRIC_RGB).lzw().strips(7), 0, {}},
    {"RgbaUnassociatedDeflate", It::Encoded32, Spec(8, 4, PHOTOMETRIC_RGB).deflate().extra({2}), 0, alphaFrom(4)},
    {"RgbAssociatedAlphaIsOpaque", It::Encoded32, Spec(8, 4, PHOTOMETRIC_RGB).lzw().extra({1}), 0, {}},
    {"RgbAlphaFromFifthSample", It::Encoded32, Spec(8, 5, PHOTOMETRIC_RGB).extra({1, 2}), 0, alphaFrom(5)},
    {"RgbaPlanesLzw", It::Encoded32, Spec(8, 4, PHOTOMETRIC_RGB).lzw().planes().extra({2}), 0, alphaFrom(4)},
    {"CmykLzw", It::Encoded32, Spec(8, 4, PHOTOMETRIC_SEPARATED).lzw(), 0, {}},
    {"YCbCrJpeg", It::Encoded32, Spec(8, 3, PHOTOMETRIC_YCBCR).jpeg().sized(80, 48), 0, {}},
    {"YCbCrJpegStoredOrder", It::Encoded32, Spec(8, 3, PHOTOMETRIC_YCBCR).jpeg().sized(80, 48).oriented(3), 0, {}},
    {"YCbCrLzw", It::Encoded32, Spec(8, 3, PHOTOMETRIC_YCBCR).lzw(), 0, {}},
    {"RowsPerStripAboveHeight", It::Encoded32, Spec(8, 3, PHOTOMETRIC_RGB).lzw().strips(1000), 0, {}},
    {"FloatDeflate", It::EncodedFloat, Spec(32, 1, PHOTOMETRIC_MINISBLACK).format(SAMPLEFORMAT_IEEEFP).deflate(), 0,
     {}},
    {"Int32Lzw", It::EncodedFloat, Spec(32, 1, PHOTOMETRIC_MINISBLACK).format(SAMPLEFORMAT_INT).lzw(), 0, {}},
    {"Gray16Lzw", It::Encoded16, Spec(16, 1, PHOTOMETRIC_MINISBLACK).lzw(), 0, {}},
    {"Signed16", It::Encoded16, Spec(16, 1, PHOTOMETRIC_MINISBLACK).format(SAMPLEFORMAT_INT).packBits(), 0, {}},
    {"Gray12Deflate", It::Encoded16, Spec(12, 1, PHOTOMETRIC_MINISBLACK).deflate().strips(5), 0, {}},
    {"Gray16PlanesBand2", It::Encoded16, Spec(16, 3, PHOTOMETRIC_MINISBLACK).planes().lzw(), 2, {}},
    {"Gray8MinIsWhiteLzw", It::Encoded8, Spec(8, 1, PHOTOMETRIC_MINISWHITE).lzw(), 0, inverted()},
    {"Gray8ContiguousBand1", It::Encoded8, Spec(8, 3, PHOTOMETRIC_MINISBLACK).packBits(), 1, {}},
    {"Gray8PlanesBand2", It::Encoded8, Spec(8, 3, PHOTOMETRIC_MINISBLACK).planes().deflate(), 2, {}},
    {"Gray5Bit", It::Encoded8, Spec(5, 1, PHOTOMETRIC_MINISBLACK).lzw(), 0, {}},
    {"Gray5BitMinIsWhite", It::Encoded8, Spec(5, 1, PHOTOMETRIC_MINISWHITE), 0, inverted()},
    {"Palette8Indices", It::Encoded8, Spec(8, 1, PHOTOMETRIC_PALETTE).lzw(), 0, {}},
    // One scanline per row, in each codec a frame reads scanlines of (ThunderScan and NeXT, which
    // libtiff cannot write, in TiffScanlines_test.cpp).
    {"Gray8PlanesBand1", It::Scan8, Spec(8, 3, PHOTOMETRIC_MINISBLACK).planes().packBits(), 1, {}},
    {"Gray8MinIsWhiteOneStrip", It::Mono8, Spec(8, 1, PHOTOMETRIC_MINISWHITE).strips(53), 0, inverted()},
    {"Gray8ContiguousBand2", It::Mono8, Spec(8, 3, PHOTOMETRIC_MINISBLACK), 2, {}},
    {"Gray7BitMinIsWhite", It::Mono8, Spec(7, 1, PHOTOMETRIC_MINISWHITE), 0, inverted()},
    {"Gray8PackBits", It::Mono8, Spec(8, 1, PHOTOMETRIC_MINISBLACK).packBits(), 0, {}},
    {"Gray8DeflateBand1", It::Mono8, Spec(8, 3, PHOTOMETRIC_MINISBLACK).coded(COMPRESSION_DEFLATE), 1, {}},
    {"RgbOneStrip", It::MonoRgb, Spec(8, 3, PHOTOMETRIC_RGB).strips(53), 0, {}},
    {"RgbaPlanes", It::MonoRgb, Spec(8, 4, PHOTOMETRIC_RGB).planes().extra({2}), 0, alphaFrom(4)},
    {"Cmyk", It::MonoRgb, Spec(8, 4, PHOTOMETRIC_SEPARATED).packBits(), 0, {}},
    {"RgbDeflate", It::MonoRgb, Spec(8, 3, PHOTOMETRIC_RGB).coded(COMPRESSION_DEFLATE).strips(53), 0, {}},
    {"RgbaPlanesDeflateFromStrips", It::MonoRgb, Spec(8, 4, PHOTOMETRIC_RGB).planes().deflate().extra({2}), 0,
     alphaFrom(4)},
    {"BilevelLzw", It::MonoBinary, Spec(1, 1, PHOTOMETRIC_MINISBLACK).lzw(), 0, blackIs(0)},
    {"BilevelPaletteLightFirst", It::MonoBinary, Spec(1, 1, PHOTOMETRIC_PALETTE).lightFirst(), 0, blackIs(1)},
    {"BilevelPackBits", It::MonoBinary, Spec(1, 1, PHOTOMETRIC_MINISWHITE).packBits(), 0, blackIs(1)},
    {"BilevelDeflate", It::MonoBinary, Spec(1, 1, PHOTOMETRIC_MINISBLACK).deflate().strips(53), 0, blackIs(0)},
    {"Gray4MinIsWhite", It::Scan2n4, Spec(4, 1, PHOTOMETRIC_MINISWHITE).lzw(), 0, inverted()},
    {"Gray2", It::Scan2n4, Spec(2, 1, PHOTOMETRIC_MINISBLACK).sized(81, 20), 0, {}},
    {"Palette2Indices", It::Scan2n4, Spec(2, 1, PHOTOMETRIC_PALETTE), 0, indices()},
    {"Palette4Indices", It::Scan2n4, Spec(4, 1, PHOTOMETRIC_PALETTE).deflate(), 0, indices()},
    {"Gray4PackBits", It::Scan2n4, Spec(4, 1, PHOTOMETRIC_MINISBLACK).packBits().sized(81, 20), 0, {}},
    {"Gray2Lzma", It::Scan2n4, Spec(2, 1, PHOTOMETRIC_MINISBLACK).coded(COMPRESSION_LZMA), 0, {}},
    {"Palette4Zstd", It::Scan2n4, Spec(4, 1, PHOTOMETRIC_PALETTE).coded(COMPRESSION_ZSTD).strips(53), 0, indices()},
    // Whole 1-bit strips.
    {"BilevelMinIsWhitePackBits", It::Strip1, Spec(1, 1, PHOTOMETRIC_MINISWHITE).packBits(), 0, blackIs(1)},
    {"BilevelDeflate", It::Strip1, Spec(1, 1, PHOTOMETRIC_MINISBLACK).deflate().strips(53), 0, blackIs(0)},
    {"BilevelPaletteDarkFirst", It::Strip1, Spec(1, 1, PHOTOMETRIC_PALETTE).lzw(), 0, blackIs(0)},
    // CCITT strips through the library's decoder.
    {"Group3OneD", It::Ccitt, Spec(1, 1, PHOTOMETRIC_MINISWHITE).g3(0).runs(), 0, blackIs(1)},
    {"Group3TwoDFillBits", It::Ccitt,
     Spec(1, 1, PHOTOMETRIC_MINISWHITE).g3(GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS).runs().strips(53), 0,
     blackIs(1)},
    {"Group4LsbFirst", It::Ccitt,
     Spec(1, 1, PHOTOMETRIC_MINISWHITE).coded(COMPRESSION_CCITTFAX4).lsbFirst().runs().strips(9), 0, blackIs(1)},
    {"Group4MinIsBlack", It::Ccitt, Spec(1, 1, PHOTOMETRIC_MINISBLACK).coded(COMPRESSION_CCITTFAX4), 0, blackIs(0)},
    {"ModifiedHuffman", It::Ccitt, Spec(1, 1, PHOTOMETRIC_MINISWHITE).coded(COMPRESSION_CCITTRLE).runs(), 0,
     blackIs(1)},
    {"ModifiedHuffmanWordAligned", It::Ccitt,
     Spec(1, 1, PHOTOMETRIC_MINISWHITE).coded(COMPRESSION_CCITTRLEW).runs().sized(75, 40), 0,
     [] { Expect e = blackIs(1); e.fromSource = true; return e; }()},
    // Scanlines of a window (here the whole directory).
    {"Rgb", It::UC32, Spec(8, 3, PHOTOMETRIC_RGB), 0, {}},
    {"RgbaUnassociated", It::UC32, Spec(8, 4, PHOTOMETRIC_RGB).extra({2}), 0, alphaFrom(4)},
    {"RgbaPlanesUnspecifiedExtra", It::UC32, Spec(8, 4, PHOTOMETRIC_RGB).planes().extra({0}), 0, alphaFrom(4)},
    {"Gray16", It::UC16, Spec(16, 1, PHOTOMETRIC_MINISBLACK), 0, {}},
    {"Gray12", It::UC16, Spec(12, 1, PHOTOMETRIC_MINISBLACK), 0, {}},
    {"Gray16PlanesBand1", It::UC16, Spec(16, 3, PHOTOMETRIC_MINISBLACK).planes(), 1, {}},
    {"Gray8MinIsWhite", It::UC8, Spec(8, 1, PHOTOMETRIC_MINISWHITE), 0, inverted()},
    {"Gray8PlanesBand2", It::UC8, Spec(8, 3, PHOTOMETRIC_MINISBLACK).planes(), 2, {}},
    {"Gray5BitMinIsWhite", It::UC8, Spec(5, 1, PHOTOMETRIC_MINISWHITE), 0, inverted()},
    {"Bilevel", It::UC1, Spec(1, 1, PHOTOMETRIC_MINISBLACK), 0, blackIs(0)},
    {"BilevelLsbFirst", It::UC1, Spec(1, 1, PHOTOMETRIC_MINISWHITE).lsbFirst(), 0, blackIs(1)},
    {"Float", It::UCFloat, Spec(32, 1, PHOTOMETRIC_MINISBLACK).format(SAMPLEFORMAT_IEEEFP), 0, {}},
    // Rows of tiles: 64-column tiles over 100 columns give 64 and 36 pixels, a last tile row of 36.
    {"RgbTiles64", It::Tile32, Spec(8, 3, PHOTOMETRIC_RGB).sized(100, 100).tiles(64, 64), 0, {}},
    {"RgbaPlanesTiles", It::Tile32, Spec(8, 4, PHOTOMETRIC_RGB).planes().extra({2}).tiles(32, 16), 0, alphaFrom(4)},
    {"RgbAssociatedAlphaTiles", It::Tile32, Spec(8, 4, PHOTOMETRIC_RGB).extra({1}).tiles(16, 16), 0, {}},
    {"YCbCrJpegTiles", It::EncodedTile32, Spec(8, 3, PHOTOMETRIC_YCBCR).jpeg().sized(90, 70).tiles(32, 32), 0, {}},
    {"RgbLzwTiles", It::EncodedTile32, Spec(8, 3, PHOTOMETRIC_RGB).lzw().tiles(48, 16), 0, {}},
    {"CmykTiles", It::EncodedTile32, Spec(8, 4, PHOTOMETRIC_SEPARATED).tiles(32, 32), 0, {}},
    {"FloatDeflateTiles", It::TileFloat,
     Spec(32, 1, PHOTOMETRIC_MINISBLACK).format(SAMPLEFORMAT_IEEEFP).deflate().sized(100, 70).tiles(64, 32), 0, {}},
    {"Int32Tiles", It::TileFloat, Spec(32, 1, PHOTOMETRIC_MINISBLACK).format(SAMPLEFORMAT_INT).tiles(16, 16), 0, {}},
    {"Gray16LzwTiles", It::Tile16, Spec(16, 1, PHOTOMETRIC_MINISBLACK).lzw().sized(100, 70).tiles(64, 32), 0, {}},
    {"Int16Tiles", It::Tile16, Spec(16, 1, PHOTOMETRIC_MINISBLACK).format(SAMPLEFORMAT_INT).tiles(16, 16), 0, {}},
    {"Gray12Tiles", It::Tile16, Spec(12, 1, PHOTOMETRIC_MINISBLACK).tiles(32, 16), 0, {}},
    {"Gray16PlanesTilesBand1", It::Tile16, Spec(16, 3, PHOTOMETRIC_MINISBLACK).planes().tiles(16, 16), 1, {}},
    {"Gray16PixelsTilesBand2", It::Tile16, Spec(16, 3, PHOTOMETRIC_MINISBLACK).tiles(16, 16), 2, {}},
    {"Gray5BitMinIsWhiteTiles", It::Tile8, Spec(5, 1, PHOTOMETRIC_MINISWHITE).tiles(32, 16), 0, inverted()},
    {"Gray8MinIsWhiteTiles", It::Tile8, Spec(8, 1, PHOTOMETRIC_MINISWHITE).deflate().tiles(32, 16), 0, inverted()},
    {"Gray8PlanesTilesBand2", It::Tile8, Spec(8, 3, PHOTOMETRIC_MINISBLACK).planes().tiles(16, 16), 2, {}},
    {"Gray4Tiles", It::Tile2n4, Spec(4, 1, PHOTOMETRIC_MINISBLACK).tiles(32, 16), 0, {}},
    {"Palette2Tiles", It::Tile2n4, Spec(2, 1, PHOTOMETRIC_PALETTE).lzw().tiles(16, 16), 0, indices()},
    {"BilevelTiles", It::Tile1, Spec(1, 1, PHOTOMETRIC_MINISWHITE).tiles(32, 16), 0, blackIs(1)},
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it a
// failure would show the struct as raw bytes.
void PrintTo(Case const& c, std::ostream* os) { *os << c.name; }

// The fixture comes from SessionTest, so the parameter type is added through WithParamInterface
// rather than by deriving from TestWithParam. Each TEST_P on this class runs once for every entry
// of kCases.
class TiffRowIterators : public VellTest::SessionTest, public ::testing::WithParamInterface<Case> {};

// All rows, read twice: a second pass starts again at row 0.
TEST_P(TiffRowIterators, DeliverGdalsPixelsInTheLibrarysLayout)
{
    Case const& c = GetParam();
    std::string const path = dir.file("image.tif");
    writeTiff(path, c.file);
    Out const out = outputOf(c.it);
    // All the expected rows in one block with no padding between them, so row y starts at y *
    // rowBytes. The iterator's own rows may be longer, which is why the two sizes are kept apart.
    std::vector<std::uint8_t> const expected =
        expectedRows(path, c.file, c.it, c.band, c.expect, 0, 0, c.file.width, c.file.height);
    int const rowBytes = bytesOf(out, c.file.width);

    TIFF* tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    {
        // Made inside an inner block so that it is destroyed before TIFFClose ends the handle it
        // was given.
        auto rows = makeIterator(c.it, tif, c.band, c.file.height, c.file.width, c.file.bits);
        ASSERT_EQ(rows->numRows(), c.file.height);
        ASSERT_EQ(rows->numColumns(), c.file.width);
        // A row may be longer than its pixels but never shorter. This is asserted before reading
        // because the buffer below is sized by rowBytes() and is then searched for a whole row of
        // pixels.
        ASSERT_GE(rows->rowBytes(), rowBytes);
        for (int pass = 0; pass < 2; ++pass) {
            rows->beginReadingRows();
            // A fresh buffer in each pass, so the second pass cannot match by finding the rows
            // left by the first.
            Vell::DataBuffer row(rows->rowBytes());
            for (int y = 0; y < c.file.height; ++y) {
                // getRow does not move on to the next row; only incrementRowPointer does. The two
                // calls have to alternate, in this order, for y and the iterator's row to stay in
                // step.
                rows->getRow(&row);
                std::vector<std::uint8_t> const want(expected.begin() + std::ptrdiff_t(y) * rowBytes,
                                                     expected.begin() + std::ptrdiff_t(y + 1) * rowBytes);
                // Only the pixels are compared here. What follows them in the row is checked by
                // WriteEveryByteOfTheRowsStride.
                ASSERT_EQ(pixelBytes(out, row, c.file.width), want) << "pass " << pass << " row " << y;
                // The result is checked only when another row follows. The step past the last row
                // is not taken here, so this test sets no rule for what it returns.
                if (y + 1 < c.file.height) {
                    EXPECT_TRUE(rows->incrementRowPointer());
                }
            }
            rows->doneReadingRows();
        }
    }
    TIFFClose(tif);
}

// The bytes of a row's full stride: rowBytes, or the output row padded to 8 bytes when that is
// more. Every one is written, over a buffer full of a marker: the pixels as GDAL reads them, zero
// after them (spare bits of a last 1-bit byte included), from a file and from a stream, for the
// whole directory and, where the iterator takes one, for a window.
TEST_P(TiffRowIterators, WriteEveryByteOfTheRowsStride)
{
    Case const& c = GetParam();
    std::string const path = dir.file("image.tif");
    writeTiff(path, c.file);
    Out const out = outputOf(c.it);
    // The same bytes feed the stream further down, so the file pass and the stream pass read
    // identical input.
    std::vector<std::uint8_t> const bytes = VellTest::readBytes(path);

    // Reads one region through an iterator already set to it. x0, y0, width and height only tell
    // expectedRows which pixels to fetch, so they must match the window set on the iterator. An
    // ASSERT that fails in here returns from the lambda alone, and the caller still goes on to
    // close its handle.
    auto check = [&](Vell::RowIteratorInterface& rows, int x0, int y0, int width, int height, char const* what) {
        std::vector<std::uint8_t> const expected = expectedRows(path, c.file, c.it, c.band, c.expect, x0, y0, width,
                                                                height);
        int const pixelBytes = bytesOf(out, width);
        // Rounds the pixels up to a multiple of 8 bytes: 77 grey pixels give (77 + 7) / 8 * 8 =
        // 80, and 77 one-bit pixels, 10 bytes, give 16. If rowBytes() is larger, it decides.
        int const stride = std::max(rows.rowBytes(), (pixelBytes + 7) / 8 * 8);
        Vell::DataBuffer row(stride);
        rows.beginReadingRows();
        for (int y = 0; y < height; ++y) {
            // Refilled for every row: otherwise the zeros written after one row's pixels would
            // still be there for the next and hide a tail that was not written. The marker is not
            // zero, so an untouched padding byte always differs from what is wanted.
            std::fill(row.dataPtr(), row.dataPtr() + stride, 0xA5);
            rows.getRow(&row);
            std::vector<std::uint8_t> want(expected.begin() + std::ptrdiff_t(y) * pixelBytes,
                                           expected.begin() + std::ptrdiff_t(y + 1) * pixelBytes);
            // Adds the zeros wanted after the pixels. The stride is at least pixelBytes, so this
            // never cuts pixels off.
            want.resize(std::size_t(stride), 0);
            ASSERT_TRUE(std::equal(want.begin(), want.end(), row.dataPtr())) << what << " row " << y;
            rows.incrementRowPointer();
        }
        rows.doneReadingRows();
    };
    // Runs the whole directory first and then a window on the same iterator, so a window has to
    // work after a complete read. The null check returns from this lambda only, which is why the
    // callers test the handle again before closing it, and why the stream is still tried if the
    // file did not open.
    auto readBoth = [&](TIFF* tif, char const* what) {
        ASSERT_NE(tif, nullptr) << what;
        auto rows = makeIterator(c.it, tif, c.band, c.file.height, c.file.width, c.file.bits);
        check(*rows, 0, 0, c.file.width, c.file.height, what);
        // The cast gives null for iterators that serve only the whole directory, and for those the
        // window part is skipped.
        if (auto* window = dynamic_cast<Vell::SubRegionRowIteratorInterface*>(rows.get())) {
            // Rows come before columns here, while check takes the column first. Both corners are
            // inside the window, so columns 13 to width - 3 make width - 15 and rows 5 to height -
            // 1 make height - 5: 62 x 48 for a 77 x 53 file. Column 13 is not a multiple of 8, so
            // a 1-bit window starts in the middle of a byte.
            window->setStart(5, 13);
            window->setEnd(c.file.height - 1, c.file.width - 3);
            check(*window, 13, 5, c.file.width - 15, c.file.height - 5, what);
        }
    };

    // The letters after r turn off libtiff's strip chopping (c) and memory mapping (m), so this
    // pass reads the strips as recorded and through ordinary file reads, unlike the plain "r" of
    // the test above.
    TIFF* tif = TIFFOpen(path.c_str(), "rcm");
    readBoth(tif, "file");
    if (tif != nullptr)
        TIFFClose(tif);
    // Has to outlive the handle opened on it, since closing the handle takes the stream as well.
    VellTest::SeekableByteStream stream(bytes);
    TIFF* streamed = StreamedXTIFF(&stream, "TIFF_STREAM", "r");
    readBoth(streamed, "stream");
    if (streamed != nullptr)
        StreamedXTIFFClose(streamed, &stream);
}

// GoogleTest needs a distinct name for each parameter. The iterator's name in front keeps equal
// case names apart: MonoBinary_BilevelDeflate and Strip1_BilevelDeflate.
std::string caseName(::testing::TestParamInfo<Case> const& info)
{
    // Indexed by the value of It, so the names must stand in the order of the enumeration.
    static char const* const kNames[] = {"Encoded32", "EncodedFloat", "Encoded16", "Encoded8", "Scan8", "Mono8",
                                         "MonoRgb", "MonoBinary", "Scan2n4", "Strip1", "Ccitt", "UC32", "UC16", "UC8",
                                         "UC1", "UCFloat", "Tile32", "EncodedTile32", "TileFloat", "Tile16", "Tile8",
                                         "Tile2n4", "Tile1"};
    // Compares the number of names only and relies on Tile1 being the last enumerator. A change of
    // order in the enumeration has to be repeated in the table by hand.
    static_assert(sizeof kNames / sizeof *kNames == std::size_t(It::Tile1) + 1, "a name for every iterator");
    return std::string(kNames[int(info.param.it)]) + "_" + info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Files, TiffRowIterators, ::testing::ValuesIn(kCases), caseName);

// Windows of a 77 x 53 directory: corners as given and as clamped, against GDAL's read of the
// clamped window.
struct Window {
    char const* name;
    // As passed to setStart and setEnd, row before column. The end row and column belong to the
    // window.
    int startRow, startColumn, endRow, endColumn;
    int x0, y0, columns, rows; // clamped: first column and row, size
};

// Each corner is clamped on its own to rows 0 to 52 and columns 0 to 76, and a size is end - start
// + 1, or 0 if that is negative. Inside has 17 - 7 + 1 = 11 rows and 41 - 13 + 1 = 29 columns. In
// StartAfterEndIsEmpty the columns become 76 to 0, so none are left, while the rows become 0 to 52
// and stay 53; the corners are not swapped.
Window const kWindows[] = {
    {"Inside", 7, 13, 17, 41, 13, 7, 29, 11},
    {"UnalignedToTheCorner", 20, 9, 52, 76, 9, 20, 68, 33},
    {"ClampedToTheWhole", -5, -5, 1000, 1000, 0, 0, 77, 53},
    {"LastPixel", 52, 76, 60, 90, 76, 52, 1, 1},
    {"StartAfterEndIsEmpty", -5, 1000000, 1000000, -5, 76, 0, 0, 53},
};

// The same fields as Case without a name; the test identifies an entry by its iterator number and
// band.
struct RegionReader {
    It it;
    Spec file;
    int band;
    Expect expect;
};

// These files must keep the default 77 x 53 size, because the clamped numbers in kWindows are
// worked out for it.
RegionReader const kRegionReaders[] = {
    {It::UC32, Spec(8, 4, PHOTOMETRIC_RGB).extra({2}), 0, alphaFrom(4)},
    {It::UC32, Spec(8, 3, PHOTOMETRIC_RGB).planes(), 0, {}},
    {It::UC16, Spec(12, 1, PHOTOMETRIC_MINISBLACK), 0, {}},
    {It::UC16, Spec(16, 2, PHOTOMETRIC_MINISBLACK), 1, {}},
    {It::UC8, Spec(8, 3, PHOTOMETRIC_MINISWHITE), 2, inverted()},
    {It::UC8, Spec(8, 1, PHOTOMETRIC_MINISBLACK).lzw(), 0, {}},
    {It::UC1, Spec(1, 1, PHOTOMETRIC_MINISWHITE), 0, blackIs(1)},
    {It::UCFloat, Spec(32, 1, PHOTOMETRIC_MINISBLACK).format(SAMPLEFORMAT_IEEEFP), 0, {}},
};

class TiffRegionIterators : public VellTest::SessionTest {};

TEST_F(TiffRegionIterators, ClampTheWindowAndDeliverGdalsWindow)
{
    for (RegionReader const& r : kRegionReaders) {
        // One path is written again for each reader, which is possible because the handle is
        // closed at the end of each turn of the loop.
        std::string const path = dir.file("region.tif");
        writeTiff(path, r.file);
        Out const out = outputOf(r.it);
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        // All the windows share one handle, each through a new iterator. LastPixel leaves off at
        // row 52 and StartAfterEndIsEmpty begins at row 0, so an iterator cannot count on where
        // the one before it stopped.
        for (Window const& w : kWindows) {
            SCOPED_TRACE(std::string(w.name) + " over " + std::to_string(int(r.it)) + " band " + std::to_string(r.band));
            auto made = makeIterator(r.it, tif, r.band, r.file.height, r.file.width, r.file.bits);
            // Only another view of the object that made owns, valid until the end of this turn of
            // the loop.
            auto* rows = dynamic_cast<Vell::SubRegionRowIteratorInterface*>(made.get());
            ASSERT_NE(rows, nullptr);
            rows->setStart(w.startRow, w.startColumn);
            rows->setEnd(w.endRow, w.endColumn);
            int row = 0;
            int column = 0;
            rows->getStart(row, column);
            EXPECT_EQ(row, w.y0);
            EXPECT_EQ(column, w.x0);
            // Asserted rather than expected, since the buffer and the expected rows below are
            // sized from the table and not from the iterator.
            ASSERT_EQ(rows->numRows(), w.rows);
            ASSERT_EQ(rows->numColumns(), w.columns);
            rows->beginReadingRows();
            // Placed after beginReadingRows, so starting on an empty window must work too. There
            // is no pixel to read or to ask GDAL for.
            if (w.columns == 0)
                continue;
            std::vector<std::uint8_t> const expected =
                expectedRows(path, r.file, r.it, r.band, r.expect, w.x0, w.y0, w.columns, w.rows);
            int const rowBytes = bytesOf(out, w.columns);
            // Exactly the pixels of one row and no padding, so getRow has to accept a buffer of
            // this size: 29 columns take 4 bytes at one bit and 116 as 32-bit colour.
            Vell::DataBuffer buffer(rowBytes);
            for (int y = 0; y < w.rows; ++y) {
                rows->getRow(&buffer);
                std::vector<std::uint8_t> const want(expected.begin() + std::ptrdiff_t(y) * rowBytes,
                                                     expected.begin() + std::ptrdiff_t(y + 1) * rowBytes);
                ASSERT_EQ(pixelBytes(out, buffer, w.columns), want) << "row " << y;
                rows->incrementRowPointer();
            }
            // Drops the window again: after LastPixel, a 1 x 1 window, the iterator must once more
            // report 53 rows and 77 columns.
            rows->setRegionToExtents();
            EXPECT_EQ(rows->numRows(), r.file.height);
            EXPECT_EQ(rows->numColumns(), r.file.width);
        }
        TIFFClose(tif);
    }
}

} // namespace
