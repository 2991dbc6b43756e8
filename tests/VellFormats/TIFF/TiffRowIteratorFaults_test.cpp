// The TIFF row iterators over damaged and hostile files, directories they cannot serve and
// callers that break the protocol: the library's exception or the rows that can be decoded,
// never a crash or a read out of bounds.

#include "TiffRowIteratorCases.h"

#include "TestSupport.h"
#include "Vell/FormatCodecExceptions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace TiffTest;
using Vell::FormatCodecException;

using Rows = std::vector<std::vector<std::uint8_t>>;

// The pixel bytes of every row, read into a buffer filled with a marker first; no row may fail.
Rows readAllRows(Vell::RowIteratorInterface& rows, Out out, int width)
{
    Rows all;
    Vell::DataBuffer buffer(rows.rowBytes());
    rows.beginReadingRows();
    for (int y = 0; y < rows.numRows(); ++y) {
        std::fill(buffer.dataPtr(), buffer.dataPtr() + buffer.numBytes(), 0x5A);
        auto const error = VellTest::caught<Vell::VELLException>([&] { rows.getRow(&buffer); });
        EXPECT_EQ(error, nullptr) << "row " << y;
        all.push_back(pixelBytes(out, buffer, width));
        rows.incrementRowPointer();
    }
    rows.doneReadingRows();
    return all;
}

std::vector<std::uint8_t> rowOf(std::vector<std::uint8_t> const& rows, Out out, int width, int y)
{
    int const bytes = bytesOf(out, width);
    return std::vector<std::uint8_t>(rows.begin() + std::ptrdiff_t(y) * bytes,
                                     rows.begin() + std::ptrdiff_t(y + 1) * bytes);
}

// The rows that differ from the expected ones.
std::vector<int> rowsDiffering(Rows const& got, std::vector<std::uint8_t> const& expected, Out out, int width)
{
    std::vector<int> differing;
    for (std::size_t y = 0; y < got.size(); ++y)
        if (got[y] != rowOf(expected, out, width, int(y)))
            differing.push_back(int(y));
    return differing;
}

// Unit u of a row: pixel u of a 1-bit row, byte u of any other (decoding may stop inside a pixel).
std::uint8_t unitAt(std::vector<std::uint8_t> const& row, Out out, std::size_t u)
{
    return out == Out::Bilevel ? std::uint8_t((row[u / 8] >> (7 - u % 8)) & 1u) : row[u];
}

// Files cut in the middle of one strip or tile: every row comes out. Rows before that strip's or
// tile's first row are whole; from there each pixel is what decodes, or what zero samples give,
// as all of the last row past the cut shows.
struct Cut {
    char const* name;
    It it;
    Spec file;
    int band;
    Expect expect;
    int strile;          // the strip or tile cut in two
    int firstBrokenRow;  // the first row it holds
    bool rgba = false;   // libtiff's RGBA interface converts zero samples after what decodes
};

Cut const kCuts[] = {
    {"RgbLzwStrips", It::Encoded32, Spec(8, 3, PHOTOMETRIC_RGB).lzw().strips(8), 0, {}, 2, 16},
    {"YCbCrStrips", It::Encoded32, Spec(8, 3, PHOTOMETRIC_YCBCR).lzw().strips(16), 0, {}, 1, 16, true},
    {"Gray8DeflateStrips", It::Encoded8, Spec(8, 1, PHOTOMETRIC_MINISBLACK).deflate().strips(8), 0, {}, 3, 24},
    {"Gray8PlanesBandTwoStrips", It::Encoded8, Spec(8, 3, PHOTOMETRIC_MINISBLACK).planes().lzw().strips(16), 2, {}, 9,
     16},
    {"Gray12LzwStrips", It::Encoded16, Spec(12, 1, PHOTOMETRIC_MINISBLACK).lzw().strips(10), 0, {}, 1, 10},
    {"Gray8PackBitsScanlines", It::Mono8, Spec(8, 1, PHOTOMETRIC_MINISBLACK).packBits().strips(16), 0, {}, 1, 16},
    {"RgbScanlines", It::MonoRgb, Spec(8, 3, PHOTOMETRIC_RGB).strips(16), 0, {}, 2, 32},
    {"Gray4Scanlines", It::Scan2n4, Spec(4, 1, PHOTOMETRIC_MINISBLACK).lzw().strips(16), 0, {}, 1, 16},
    {"Gray8Window", It::UC8, Spec(8, 1, PHOTOMETRIC_MINISBLACK).strips(16), 0, {}, 1, 16},
    {"BilevelWindow", It::UC1, Spec(1, 1, PHOTOMETRIC_MINISBLACK).strips(16), 0, blackIs(0), 2, 32},
    {"BilevelLzwStrips", It::Strip1, Spec(1, 1, PHOTOMETRIC_MINISWHITE).lzw().strips(8), 0, blackIs(1), 2, 16},
    {"Group4Strips", It::Ccitt, Spec(1, 1, PHOTOMETRIC_MINISWHITE).coded(COMPRESSION_CCITTFAX4).strips(10), 0,
     blackIs(1), 2, 20},
    {"Group3OneStrip", It::Ccitt, Spec(1, 1, PHOTOMETRIC_MINISWHITE).g3(GROUP3OPT_2DENCODING).runs().strips(53), 0,
     blackIs(1), 0, 0},
    {"Gray8DeflateTiles", It::Tile8, Spec(8, 1, PHOTOMETRIC_MINISBLACK).deflate().tiles(32, 16), 0, {}, 3, 16},
    {"YCbCrTiles", It::EncodedTile32, Spec(8, 3, PHOTOMETRIC_YCBCR).sized(90, 70).tiles(32, 32), 0, {}, 4, 32, true},
    {"BilevelTiles", It::Tile1, Spec(1, 1, PHOTOMETRIC_MINISWHITE).tiles(16, 16), 0, blackIs(1), 5, 16},
};

class TiffRowIteratorFaults : public VellTest::SessionTest {};

TEST_F(TiffRowIteratorFaults, CutFilesDeliverTheRowsBeforeTheCutAndZeroSamplesAfter)
{
    for (Cut const& c : kCuts) {
        SCOPED_TRACE(c.name);
        std::string const path = dir.file(std::string(c.name) + ".tif");
        Spec file = c.file;
        writeTiff(path, file.directoryFirst());
        std::vector<std::uint8_t> const expected =
            expectedRows(path, file, c.it, c.band, c.expect, 0, 0, file.width, file.height);
        auto const [offset, bytes] = strileOf(path, std::uint32_t(c.strile));
        cutFile(path, offset + bytes / 2);

        TIFF* tif = TIFFOpen(path.c_str(), "rcm");
        ASSERT_NE(tif, nullptr);
        {
            Out const out = outputOf(c.it);
            auto rows = makeIterator(c.it, tif, c.band, file.height, file.width, file.bits);
            Rows const got = readAllRows(*rows, out, file.width);
            std::vector<int> const differing = rowsDiffering(got, expected, out, file.width);
            ASSERT_FALSE(differing.empty());
            EXPECT_GE(differing.front(), c.firstBrokenRow);
            EXPECT_EQ(differing.back(), file.height - 1);
            // What zero samples give, unit by unit of one pixel.
            std::size_t const units = out == Out::Bilevel ? std::size_t(file.width) : got.back().size();
            std::size_t const unitsOfAPixel = out == Out::Bilevel ? 1 : std::size_t(bytesOf(out, 1));
            for (int y = c.firstBrokenRow; y < file.height; ++y) {
                if (c.rgba && y + 1 < file.height)
                    continue;
                std::vector<std::uint8_t> const want = rowOf(expected, out, file.width, y);
                for (std::size_t u = 0; u < units; ++u) {
                    std::uint8_t const unit = unitAt(got[std::size_t(y)], out, u);
                    ASSERT_TRUE(unit == unitAt(want, out, u) || unit == unitAt(got.back(), out, u % unitsOfAPixel))
                        << "row " << y << " unit " << u;
                }
            }
        }
        TIFFClose(tif);
    }
}

// A 1-bit tiled directory whose tiles are 17 pixels wide: each stored tile row is 3 bytes, and
// tiles are stitched bit by bit. libtiff writes no such file: it is written with 16-pixel tiles
// of 3-byte rows and its TileWidth changed to 17.
TEST_F(TiffRowIteratorFaults, OneBitTilesSeventeenPixelsWide)
{
    Spec file = Spec(1, 1, PHOTOMETRIC_MINISWHITE).sized(40, 20).tiles(16, 16);
    std::string const path = dir.file("w17.tif");
    {
        quiet();
        TIFF* tif = TIFFOpen(path.c_str(), "w");
        ASSERT_NE(tif, nullptr);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 40u);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 20u);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16u);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, 16u);
        // 3 tiles across and 2 down either way.
        for (int ty = 0; ty < 2; ++ty) {
            for (int tx = 0; tx < 3; ++tx) {
                std::vector<std::uint8_t> tile;
                RowPacker pack(tile, 1);
                for (int y = ty * 16; y < ty * 16 + 16; ++y) {
                    for (int x = tx * 17; x < tx * 17 + 17; ++x)
                        pack.put(x < 40 && y < 20 ? sampleOf(file, x, y, 0) : 0);
                    pack.endRow();
                }
                ASSERT_EQ(tile.size(), 48u);
                ASSERT_GE(TIFFWriteRawTile(tif, std::uint32_t(ty * 3 + tx), tile.data(), tmsize_t(tile.size())), 0);
            }
        }
        TIFFClose(tif);
    }
    patchTag(path, TIFFTAG_TILEWIDTH, 17);

    Expect black = blackIs(1);
    std::vector<std::uint8_t> const fromGdal = expectedRows(path, file, It::Tile1, 0, black, 0, 0, 40, 20);
    black.fromSource = true;
    ASSERT_EQ(expectedRows(path, file, It::Tile1, 0, black, 0, 0, 40, 20), fromGdal);

    TIFF* tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    {
        TiffTileRowIterator1Bit rows(tif, 0, 20, 40);
        EXPECT_TRUE(rowsDiffering(readAllRows(rows, Out::Bilevel, 40), fromGdal, Out::Bilevel, 40).empty());
    }
    TIFFClose(tif);
}

// A single compressed strip recorded longer than the file holds: the bytes that exist decode.
TEST_F(TiffRowIteratorFaults, SingleStripRecordedPastTheEndOfTheFile)
{
    struct Repair {
        It it;
        Spec file;
    };
    Repair const repairs[] = {
        {It::Strip1, Spec(1, 1, PHOTOMETRIC_MINISWHITE).lzw().strips(53)},
        {It::Strip1, Spec(1, 1, PHOTOMETRIC_MINISWHITE).packBits().strips(53)},
        {It::Ccitt, Spec(1, 1, PHOTOMETRIC_MINISWHITE).coded(COMPRESSION_CCITTFAX4).runs().strips(53)},
    };
    for (Repair const& r : repairs) {
        std::string const path = dir.file("long.tif");
        writeTiff(path, r.file);
        std::vector<std::uint8_t> const expected =
            expectedRows(path, r.file, r.it, 0, blackIs(1), 0, 0, r.file.width, r.file.height);
        patchTag(path, TIFFTAG_STRIPBYTECOUNTS, std::uint32_t(strileOf(path, 0).second + 5000));
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        {
            auto rows = makeIterator(r.it, tif, 0, r.file.height, r.file.width, 1);
            EXPECT_TRUE(rowsDiffering(readAllRows(*rows, Out::Bilevel, r.file.width), expected, Out::Bilevel,
                                      r.file.width)
                            .empty())
                << int(r.it);
        }
        TIFFClose(tif);
    }
}

// Directories an iterator cannot serve, and frame sizes that are not the directory's.
struct Refusal {
    char const* name;
    It it;
    Spec file;
    int band;
    int rowsAdded; // to the directory's height when making the iterator
    int bitsArgument;
    FormatCodecException::ExceptionType type;
};

Refusal const kRefusals[] = {
    {"HeightNotTheDirectorys", It::Encoded8, Spec(8, 1, PHOTOMETRIC_MINISBLACK), 0, 1, 8,
     FormatCodecException::kInvalidRowIteratorDimensions},
    {"NoSuchBand", It::Encoded8, Spec(8, 3, PHOTOMETRIC_MINISBLACK), 3, 0, 8,
     FormatCodecException::kUnsupportedDataModel},
    {"SixteenBitsInAnEightBitRow", It::UC8, Spec(16, 1, PHOTOMETRIC_MINISBLACK), 0, 0, 16,
     FormatCodecException::kUnsupportedDataModel},
    {"SixteenBitsAsFloat", It::EncodedFloat, Spec(16, 1, PHOTOMETRIC_MINISBLACK), 0, 0, 16,
     FormatCodecException::kUnsupportedDataModel},
    {"EightBitsAsBilevel", It::MonoBinary, Spec(8, 1, PHOTOMETRIC_MINISBLACK), 0, 0, 8,
     FormatCodecException::kUnsupportedDataModel},
    {"BilevelWithAnExtraSample", It::Strip1, Spec(1, 2, PHOTOMETRIC_MINISBLACK).extra({2}), 0, 0, 1,
     FormatCodecException::kUnsupportedDataModel},
    {"GrayAsColour", It::UC32, Spec(8, 1, PHOTOMETRIC_MINISBLACK), 0, 0, 8,
     FormatCodecException::kUnsupportedDataModel},
    {"ExtraSamplesCrowdOutColour", It::MonoRgb, Spec(8, 4, PHOTOMETRIC_RGB).extra({2, 2}), 0, 0, 8,
     FormatCodecException::kUnsupportedDataModel},
    {"SixteenBitRgbDecodedHere", It::Tile32, Spec(16, 3, PHOTOMETRIC_RGB).tiles(16, 16), 0, 0, 16,
     FormatCodecException::kUnsupportedDataModel},
    {"BitsArgumentNotTheDirectorys", It::Scan2n4, Spec(2, 1, PHOTOMETRIC_MINISBLACK), 0, 0, 4,
     FormatCodecException::kUnsupportedDataModel},
    {"TilesAsStrips", It::Encoded8, Spec(8, 1, PHOTOMETRIC_MINISBLACK).tiles(16, 16), 0, 0, 8,
     FormatCodecException::kUnsupportedDataModel},
    {"TilesAsScanlines", It::Mono8, Spec(8, 1, PHOTOMETRIC_MINISBLACK).tiles(16, 16), 0, 0, 8,
     FormatCodecException::kUnsupportedDataModel},
    {"StripsAsTiles", It::Tile8, Spec(8, 1, PHOTOMETRIC_MINISBLACK), 0, 0, 8,
     FormatCodecException::kUnsupportedDataModel},
    {"LzwAsCcitt", It::Ccitt, Spec(1, 1, PHOTOMETRIC_MINISWHITE).lzw(), 0, 0, 1,
     FormatCodecException::kUnsupportedDataModel},
};

TEST_F(TiffRowIteratorFaults, RefuseDirectoriesTheyCannotServe)
{
    for (Refusal const& r : kRefusals) {
        SCOPED_TRACE(r.name);
        std::string const path = dir.file("refused.tif");
        writeTiff(path, r.file);
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        auto const error = VellTest::caught<FormatCodecException>([&] {
            makeIterator(r.it, tif, r.band, r.file.height + r.rowsAdded, r.file.width, r.bitsArgument);
        });
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->getExceptionType(), r.type);
        TIFFClose(tif);
    }
}

// A tile claiming more memory than the library lends a source is decoded only as far as its bytes
// go, not allocated: one tile of 64 x 64 pixels made 65520 x 65520 (4 GiB), whose 4096 stored
// bytes hold not one of its rows, reads as zeros.
TEST_F(TiffRowIteratorFaults, HostileTileSizeReadsWithinItsBytes)
{
    Spec file = Spec(8, 1, PHOTOMETRIC_MINISBLACK).sized(40, 20).tiles(64, 64);
    std::string const path = dir.file("huge.tif");
    writeTiff(path, file);
    patchTag(path, TIFFTAG_TILEWIDTH, 65520);
    patchTag(path, TIFFTAG_TILELENGTH, 65520);
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    {
        TiffTileRowIterator_8_8Bit rows(tif, 0, 0, 20, 40);
        Rows const got = readAllRows(rows, Out::Gray8, 40);
        for (std::vector<std::uint8_t> const& row : got)
            EXPECT_TRUE(row == std::vector<std::uint8_t>(40, 0));
    }
    TIFFClose(tif);
}

// Row buffers smaller than a row, or none, and rows past the last one.
TEST_F(TiffRowIteratorFaults, BadRowBuffersAndRowsAreParameterErrors)
{
    Spec file = Spec(8, 3, PHOTOMETRIC_RGB).lzw();
    std::string const path = dir.file("rgb.tif");
    writeTiff(path, file);
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    for (It it : {It::Encoded32, It::UC32, It::MonoRgb}) {
        auto rows = makeIterator(it, tif, 0, file.height, file.width, 8);
        rows->beginReadingRows();
        Vell::DataBuffer small(file.width * 4 - 1);
        auto const tooSmall = VellTest::caught<FormatCodecException>([&] { rows->getRow(&small); });
        ASSERT_NE(tooSmall, nullptr);
        EXPECT_EQ(tooSmall->getExceptionType(), FormatCodecException::kInvalidParameter);
        auto const none = VellTest::caught<FormatCodecException>([&] { rows->getRow(nullptr); });
        ASSERT_NE(none, nullptr);
        EXPECT_EQ(none->getExceptionType(), FormatCodecException::kInvalidParameter);
        for (int y = 0; y < file.height; ++y)
            rows->incrementRowPointer();
        Vell::DataBuffer row(rows->rowBytes());
        auto const past = VellTest::caught<FormatCodecException>([&] { rows->getRow(&row); });
        ASSERT_NE(past, nullptr);
        EXPECT_EQ(past->getExceptionType(), FormatCodecException::kInvalidParameter);
    }
    TIFFClose(tif);
}

} // namespace
