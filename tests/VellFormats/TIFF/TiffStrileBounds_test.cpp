// A strip or tile is decoded no further than its stored bytes can expand to under its compression.
// Tiles far larger than their image, as GDAL and libtiff write them, read as GDAL reads them;
// files that claim far more than their bytes can hold read within what the bytes give, on every
// path, every sample counted, at little cost.
#include "ChildReads.h"
#include "ImageRows.h"
#include "TestSupport.h"
#include "TiffHandFiles.h"
#include "TiffReadLayouts.h"

#include "Vell/DataBuffer.h"
#include "Vell/FormatCodecExceptions.h"
#include "Vell/ReadImageFileInterface.h"
#include "Vell/RowIteratorInterface.h"
#include "VellFormats/TIFF/TiffFormatCodec.h"
#include "VellFormats/TIFF/TiffReadFile.h"

#include <tiffio.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace TiffTest;
using VellTest::ChildRead;
using VellTest::inChild;

// A compression number no libtiff decoder takes.
constexpr std::uint16_t kUndecodable = 264;

class TiffStrileBounds : public VellTest::SessionTest {
protected:
    // Every row of the first and last frames of the file, which must have `frames`, read in a child:
    // 0 when `expected` takes each frame's rows (RGBA frames read as colour, others as 8-bit gray),
    // 1 refused as a corrupt file, 2 another failure, 3 not those frames, 4 wrong rows.
    ChildRead readEdgeFrames(std::string const& path, int frames,
                             std::function<bool(std::vector<std::uint8_t> const& rows, int frame, bool colour)> const&
                                 expected) const
    {
        return inChild([&] {
            TiffReadFile file(codec, VellTest::pathSpec(path), nullptr);
            if (file.numFrames() != frames)
                return 3;
            for (int index : {0, frames - 1}) {
                std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(file.getFrame(index));
                if (frame == nullptr)
                    return 3;
                bool const colour = frame->bitsPerPixel() == Vell::DataModelAttributes::kBits32;
                int const read = VellTest::outcomeOf(
                    [&] { return expected(frameRows(*frame, colour ? Out::Colour : Out::Gray8), index, colour) ? 0 : 4; });
                if (read != 0)
                    return read;
            }
            return 0;
        });
    }

    TiffFormatCodec codec{3};
};

// A child's read that answered 0 and took at most 96 MiB more memory at its peak. ThreadSanitizer's
// calloc clears all it hands out: there an untouched block counts whole, so its build leaves the
// memory unchecked.
void expectCheapRead(ChildRead const& read)
{
    constexpr long long kMostGrowthKiB = 96 * 1024;
    EXPECT_EQ(read.outcome, 0);
    if (!VellTest::kThreadSanitizer) {
        // A peak the child could not read leaves a negative growth, which the bound would pass.
        EXPECT_GE(read.grownKiB, 0) << "the child measured no peak";
        EXPECT_LT(read.grownKiB, kMostGrowthKiB);
    }
}

// Tiles far larger than the image, as GDAL (gdal_translate or gdal_create -co TILED=YES -co
// BLOCKXSIZE=... -co BLOCKYSIZE=...) and tiffcp -t -w -l write them, each coded in a fifth of a
// megabyte (fixtures of tests/data/tiff, whose samples GDAL reads as (3x + 5y + 80c) mod 256).
TEST_F(TiffStrileBounds, TilesFarLargerThanTheImageReadAsGdalReadsThem)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    for (char const* name : {"large-tile-1000x1000-rgb.tif", "large-tiles-16384x100-rgb.tif",
                             "large-tile-tiffcp-500x300-rgb.tif"}) {
        SCOPED_TRACE(name);
        TiffReadFile file(codec, VellTest::pathSpec(VellTest::dataFile(std::string("tiff/") + name)), nullptr);
        ASSERT_EQ(file.numFrames(), 1);
        std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(file.getFrame(0));
        ASSERT_NE(frame, nullptr);
        int rows = 0;
        int columns = 0;
        frame->dimensions(rows, columns);
        std::vector<std::uint8_t> gdal(std::size_t(rows) * std::size_t(columns) * 4);
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < columns; ++x)
                for (int c = 0; c < 4; ++c)
                    gdal[(std::size_t(y) * std::size_t(columns) + std::size_t(x)) * 4 + std::size_t(c)] =
                        std::uint8_t(c == 3 ? 255 : (3 * x + 5 * y + 80 * c) % 256);
        EXPECT_TRUE(frameRows(*frame, Out::Colour) == gdal);
    }
}

// A JPEG strip whose byte count leaves it a few rows: libjpeg gives the rest as blocks coded empty
// (the middle level), and so does the frame, which decodes only those few rows.
TEST_F(TiffStrileBounds, AJpegStripPastItsBytesReadsAsLibtiffDecodesIt)
{
    std::string const path = dir.file("jpeg.tif");
    Spec file = Spec(8, 1, PHOTOMETRIC_MINISBLACK).sized(8192, 512).jpeg().strips(512);
    writeTiff(path, file);
    patchTag(path, TIFFTAG_STRIPBYTECOUNTS, 600);
    std::vector<std::uint8_t> libtiff(std::size_t(file.width) * std::size_t(file.height));
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    EXPECT_EQ(TIFFReadEncodedStrip(tif, 0, libtiff.data(), tmsize_t(libtiff.size())), tmsize_t(libtiff.size()));
    TIFFClose(tif);
    ASSERT_NE(libtiff[0], 128);
    ASSERT_EQ(libtiff.back(), 128);

    TiffReadFile read(codec, VellTest::pathSpec(path), nullptr);
    ASSERT_EQ(read.numFrames(), 1);
    std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(read.getFrame(0));
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frameRows(*frame, Out::Gray8) == libtiff);
}

// One strip of `samples` 8-bit gray samples a pixel, `width` x `height` pixels, coded by
// `compression` in the bytes given: a few bytes that decode to a few zeros. The strip is recorded
// at `recordedAt` bytes past them (so past the end of the file), or at them.
void manySamplesFile(std::string const& path, std::uint32_t width, std::uint32_t height, std::uint32_t samples,
                     std::uint32_t compression, std::vector<std::uint8_t> const& coded, std::uint32_t recordedAt = 0)
{
    TiffBytes t(false);
    std::uint32_t const data = t.size();
    t.bytes.insert(t.bytes.end(), coded.begin(), coded.end());
    std::vector<Field> fields = grayFields(width, height, data + recordedAt, std::uint32_t(coded.size()));
    for (Field& f : fields) {
        if (f.tag == TIFFTAG_COMPRESSION)
            f.value = compression;
        else if (f.tag == TIFFTAG_SAMPLESPERPIXEL)
            f.value = samples;
    }
    t.firstDirectoryAt(t.directory(fields));
    t.save(path);
}

// YCbCr, uncompressed, 384 x 432 pixels in tiles of `edge` x `edge`, each at the same 16 bytes:
// libtiff's RGBA interface would decode every tile whole.
void ycbcrTilesFile(std::string const& path, std::uint32_t edge)
{
    TiffBytes t(false);
    std::uint32_t const data = t.size();
    t.bytes.resize(t.bytes.size() + 16, 0x80);
    t.align();
    std::uint32_t const bits = t.size();
    for (int i = 0; i < 3; ++i)
        t.put16(8);
    t.firstDirectoryAt(t.directory({{256, 4, 1, 384},
                                    {257, 4, 1, 432},
                                    {258, 3, 3, bits},
                                    {259, 3, 1, COMPRESSION_NONE},
                                    {262, 3, 1, PHOTOMETRIC_YCBCR},
                                    {277, 3, 1, 3},
                                    {322, 4, 1, edge},
                                    {323, 4, 1, edge},
                                    {324, 4, 1, data},
                                    {325, 4, 1, 16}}));
    t.save(path);
}

// Hostile claims in files of a few hundred bytes: 65,535 samples a pixel in strips of 530 MB
// (Deflate: read a scanline at a time; LZW: whole strips; uncompressed, the file ending 12 bytes
// into the strip or before it), and a YCbCr tile of 384 MiB that only libtiff's RGBA interface
// converts. Each reads every row of its first and last frames, in a
// child, within a small part of what it claims; the rows hold only what the bytes give: zeros, or
// black where the strip or tile could not be given to libtiff.
TEST_F(TiffStrileBounds, ClaimsPastTheirBytesReadWithinThem)
{
    std::vector<std::uint8_t> const deflateZeros = {0x78, 0x9c, 0x63, 0x60, 0xa0, 0x0c, 0x00, 0x00, 0x00, 0x40, 0x00, 0x01};
    std::vector<std::uint8_t> const lzwZero = {0x80, 0x00, 0x20, 0x20};
    std::vector<std::uint8_t> const zeros(12, 0);
    struct Claim {
        char const* what;
        std::function<void(std::string const&)> write;
        int frames;
        std::uint8_t level; // of every sample
    };
    Claim const claims[] = {
        {"65535 samples a pixel, a Deflate strip of 4045 x 2",
         [&](std::string const& path) { manySamplesFile(path, 4045, 2, 65535, COMPRESSION_ADOBE_DEFLATE, deflateZeros); },
         65535, 0},
        {"65535 samples a pixel, an LZW strip of 80 x 101",
         [&](std::string const& path) { manySamplesFile(path, 80, 101, 65535, COMPRESSION_LZW, lzwZero); }, 65535, 0},
        {"65535 samples a pixel, an uncompressed strip of 4045 x 2 of which the file holds 12 bytes",
         [&](std::string const& path) { manySamplesFile(path, 4045, 2, 65535, COMPRESSION_NONE, zeros); }, 65535, 0},
        {"65535 samples a pixel, an uncompressed strip of 4045 x 2 past the end of the file",
         [&](std::string const& path) { manySamplesFile(path, 4045, 2, 65535, COMPRESSION_NONE, zeros, 1 << 20); },
         65535, 0},
        {"a YCbCr tile of 16384 x 16384",
         [](std::string const& path) { ycbcrTilesFile(path, 16384); }, 1, 0},
    };
    for (Claim const& c : claims) {
        SCOPED_TRACE(c.what);
        std::string const path = dir.file("claims.tif");
        c.write(path);
        ASSERT_LT(VellTest::readBytes(path).size(), 1000u);
        expectCheapRead(readEdgeFrames(path, c.frames, [&](std::vector<std::uint8_t> const& rows, int, bool colour) {
            for (std::size_t i = 0; i < rows.size(); ++i)
                if (rows[i] != (colour && i % 4 == 3 ? 255 : c.level))
                    return false;
            return true;
        }));
    }
}

// The claims a fuzzer found slow, through every iterator a caller could make over them: a strip
// libtiff cannot decode reads as the bytes past a strip's data do, uniform rows of zeros, and so
// do uncompressed rows the file holds nothing of; none costs a buffer of its declared size per
// row. Nor does a strip whose decoder (of a compression its bytes bound nothing of) fails at once:
// what it decodes into is never cleared, and libtiff's RGBA interface is not given it. Each
// iterator reads every row or refuses with the library's exception, in a child, within a small
// part of what the strips claim.
TEST_F(TiffStrileBounds, StripsThatHoldNothingCostNothingThroughEveryIterator)
{
    ASSERT_EQ(TIFFIsCODECConfigured(kUndecodable), 0);
    std::vector<std::uint8_t> const bytes = {0x78, 0x9c, 0x63, 0x60, 0xa0, 0x0c, 0x00, 0x00, 0x00, 0x40, 0x00, 0x01};
    struct Strip {
        char const* what;
        std::uint16_t compression;
        std::uint32_t recordedAt;
    };
    Strip const strips[] = {{"coded as libtiff cannot decode", kUndecodable, 0},
                            {"uncompressed, the file ending 12 bytes in", COMPRESSION_NONE, 0},
                            {"uncompressed, past the end of the file", COMPRESSION_NONE, 1 << 20},
                            {"LZMA, whose decoder fails at once", COMPRESSION_LZMA, 0},
                            {"WebP, whose decoder fails at once", COMPRESSION_WEBP, 0}};
    for (Strip const& strip : strips) {
        SCOPED_TRACE(strip.what);
        std::string const path = dir.file("nothing.tif");
        manySamplesFile(path, 4045, 2, 65535, strip.compression, bytes, strip.recordedAt);
        // Anything but the library's exception ends the child (99).
        ChildRead const read = inChild([&] {
            TIFF* tif = TIFFOpen(path.c_str(), "r");
            if (tif == nullptr)
                return 3;
            for (int it = 0; it <= int(It::Tile1); ++it) {
                try {
                    std::unique_ptr<Vell::RowIteratorInterface> rows(makeIterator(It(it), tif, 0, 2, 4045, 8));
                    Vell::DataBuffer row(rows->rowBytes());
                    rows->beginReadingRows();
                    for (int y = 0; y < rows->numRows(); ++y) {
                        rows->getRow(&row);
                        rows->incrementRowPointer();
                    }
                } catch (Vell::FormatCodecException* e) {
                    delete e;
                }
            }
            TIFFClose(tif);
            return 0;
        });
        expectCheapRead(read);
    }
}

// Gray fields (grayFields) of 65,535 samples a pixel, coded by `compression`, in `striles` strips of
// `rowsPerStrip` rows.
void manySamplesFields(std::vector<Field>& fields, std::uint16_t compression, std::uint32_t rowsPerStrip,
                       std::uint32_t striles)
{
    for (Field& f : fields) {
        if (f.tag == TIFFTAG_COMPRESSION)
            f.value = compression;
        else if (f.tag == TIFFTAG_SAMPLESPERPIXEL)
            f.value = 65535;
        else if (f.tag == TIFFTAG_ROWSPERSTRIP)
            f.value = rowsPerStrip;
        else if (f.tag == TIFFTAG_STRIPOFFSETS || f.tag == TIFFTAG_STRIPBYTECOUNTS)
            f.count = striles;
    }
}

// `striles` strips of 4045 x 2 pixels (530 MB decoded each), or tiles of 64 x 64 (268 MB) one
// above the other, of 65,535 8-bit gray samples a pixel, coded by `compression` in the `coded`
// bytes, which every strip or tile shares and records `recorded` bytes of.
void sharedStrilesFile(std::string const& path, bool tiled, std::uint16_t compression,
                       std::vector<std::uint8_t> const& coded, std::uint32_t striles, std::uint32_t recorded)
{
    TiffBytes t(false);
    std::uint32_t const data = t.size();
    t.bytes.insert(t.bytes.end(), coded.begin(), coded.end());
    t.align();
    std::uint32_t offsets = data;
    std::uint32_t counts = recorded;
    if (striles > 1) {
        offsets = t.size();
        for (std::uint32_t s = 0; s < striles; ++s)
            t.put32(data);
        counts = t.size();
        for (std::uint32_t s = 0; s < striles; ++s)
            t.put32(recorded);
    }
    std::uint32_t const width = tiled ? 64 : 4045;
    std::uint32_t const rows = tiled ? 64 : 2;
    std::vector<Field> fields = grayFields(width, rows * striles, offsets, counts);
    manySamplesFields(fields, compression, rows, striles);
    if (tiled) {
        fields.erase(std::remove_if(fields.begin(), fields.end(),
                                    [](Field const& f) {
                                        return f.tag == TIFFTAG_STRIPOFFSETS || f.tag == TIFFTAG_ROWSPERSTRIP ||
                                               f.tag == TIFFTAG_STRIPBYTECOUNTS;
                                    }),
                     fields.end());
        fields.push_back({TIFFTAG_TILEWIDTH, 4, 1, width});
        fields.push_back({TIFFTAG_TILELENGTH, 4, 1, rows});
        fields.push_back({TIFFTAG_TILEOFFSETS, 4, striles, offsets});
        fields.push_back({TIFFTAG_TILEBYTECOUNTS, 4, striles, counts});
    }
    t.firstDirectoryAt(t.directory(fields));
    t.save(path);
}

// The stored bytes of an LZMA strip of `samples` samples of 7, as libtiff codes them.
std::vector<std::uint8_t> lzmaSevens(std::string const& path, std::uint32_t samples)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (tif == nullptr)
        return {};
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, samples);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZMA);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1);
    std::vector<std::uint8_t> sevens(samples, 7);
    TIFFWriteEncodedStrip(tif, 0, sevens.data(), tmsize_t(sevens.size()));
    TIFFClose(tif);
    tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr)
        return {};
    std::vector<std::uint8_t> coded(std::size_t(TIFFGetStrileByteCount(tif, 0)));
    if (TIFFReadRawStrip(tif, 0, coded.data(), tmsize_t(coded.size())) != tmsize_t(coded.size()))
        coded.clear();
    TIFFClose(tif);
    return coded;
}

// Strips and tiles whose byte counts run past the end of the file, of compressions whose bytes
// bound nothing, so that each is decoded at its declared size: the bytes the file holds are
// decoded, and a strip or tile costs what they give, as the same one recorded within the file does,
// in memory and CPU time, however large it claims to be, however many there are and however many
// times each is read. Every row of the first and last frames reads, in a child, as zeros: the
// bytes give no whole row (three pixels' samples are part of a row), and a row decoded in part is
// not shown.
TEST_F(TiffStrileBounds, StrilesPastTheEndOfTheFileCostWhatTheirBytesHold)
{
    std::vector<std::uint8_t> const deflateZeros = {0x78, 0x9c, 0x63, 0x60, 0xa0, 0x0c, 0x00, 0x00, 0x00, 0x40, 0x00, 0x01};
    // Every sample of the first three pixels.
    constexpr std::uint32_t kSevens = 3 * 65535;
    std::vector<std::uint8_t> const sevens = lzmaSevens(dir.file("sevens.tif"), kSevens);
    ASSERT_FALSE(sevens.empty());
    struct Striles {
        char const* what;
        bool tiled;
        std::uint16_t compression;
        std::vector<std::uint8_t> const& coded;
        std::uint32_t count;
    };
    Striles const cases[] = {
        {"an LZMA strip its decoder refuses", false, COMPRESSION_LZMA, deflateZeros, 1},
        {"four such strips", false, COMPRESSION_LZMA, deflateZeros, 4},
        {"an LZMA strip of three pixels' samples", false, COMPRESSION_LZMA, sevens, 1},
        {"a WebP strip its decoder refuses", false, COMPRESSION_WEBP, deflateZeros, 1},
        {"an LZMA tile of three pixels' samples", true, COMPRESSION_LZMA, sevens, 1},
    };
    for (Striles const& c : cases) {
        SCOPED_TRACE(c.what);
        double cpuSeconds[2] = {};
        for (bool past : {false, true}) {
            SCOPED_TRACE(past ? "recorded past the end of the file" : "recorded within the file");
            std::string const path = dir.file("past.tif");
            sharedStrilesFile(path, c.tiled, c.compression, c.coded, c.count,
                              past ? std::uint32_t(1) << 20 : std::uint32_t(c.coded.size()));
            ASSERT_LT(VellTest::readBytes(path).size(), 1000u);
            ChildRead const read =
                readEdgeFrames(path, 65535, [&](std::vector<std::uint8_t> const& rows, int, bool) {
                    return std::all_of(rows.begin(), rows.end(), [](std::uint8_t sample) { return sample == 0; });
                });
            cpuSeconds[past] = read.cpuSeconds;
            expectCheapRead(read);
        }
        // A strip cleared at its declared size takes seconds of CPU; one within the file,
        // hundredths.
        EXPECT_LT(cpuSeconds[1], 3 * cpuSeconds[0] + 0.5) << "within the file: " << cpuSeconds[0] << " s";
    }
}

// `striles` tiles of 128 x 64 pixels, two across an image 256 wide, or as many strips of 256 x 32
// (the same pixels), of 65,535 8-bit gray samples a pixel (537 MB a tile or strip), coded by
// `compression` in the same 256 bytes of garbage, which every one records.
void garbageStrilesFile(std::string const& path, bool tiled, std::uint16_t compression, std::uint32_t striles)
{
    TiffBytes t(false);
    std::uint32_t const data = t.size();
    for (std::uint32_t i = 0; i < 256; ++i)
        t.bytes.push_back(std::uint8_t(mix(i + 7u) >> 24));
    std::uint32_t const offsets = t.size();
    for (std::uint32_t s = 0; s < striles; ++s)
        t.put32(data);
    std::uint32_t const counts = t.size();
    for (std::uint32_t s = 0; s < striles; ++s)
        t.put32(256);
    std::vector<Field> fields = grayFields(256, 64 * (striles / 2), offsets, counts);
    fields.erase(std::remove_if(fields.begin(), fields.end(),
                                [&](Field const& f) {
                                    return tiled && (f.tag == TIFFTAG_STRIPOFFSETS || f.tag == TIFFTAG_ROWSPERSTRIP ||
                                                     f.tag == TIFFTAG_STRIPBYTECOUNTS);
                                }),
                 fields.end());
    manySamplesFields(fields, compression, 32, striles);
    fields.push_back({TIFFTAG_PLANARCONFIG, 3, 1, PLANARCONFIG_CONTIG});
    if (tiled) {
        fields.push_back({TIFFTAG_TILEWIDTH, 4, 1, 128});
        fields.push_back({TIFFTAG_TILELENGTH, 4, 1, 64});
        fields.push_back({TIFFTAG_TILEOFFSETS, 4, striles, offsets});
        fields.push_back({TIFFTAG_TILEBYTECOUNTS, 4, striles, counts});
    }
    t.firstDirectoryAt(t.directory(fields));
    t.save(path);
}

// Tiles whose decoders fail on their first bytes, of compressions whose bytes bound nothing, each
// declaring half a gigabyte, in files of 434 and 530 bytes: a tile costs what its decoder wrote,
// as a strip does, its rows past that zeros never converted. Every row of the first and last
// frames reads zeros, in a child, in little memory and in about the CPU time and memory of the
// same bytes as strips. libtiff's LERC decoder takes a block of the whole tile or strip itself,
// which a sanitized build shadows: its memory is held to the strips' only. (Its PixarLog decoder
// takes one of the whole image's width and length for tiles, more than for strips, and is left
// out.)
TEST_F(TiffStrileBounds, DamagedTilesCostWhatTheirDecodersWrote)
{
    struct Tiles {
        char const* what;
        std::uint16_t compression;
        bool ownBlock; // the decoder takes a block of the whole tile
    };
    Tiles const cases[] = {{"JPEG", COMPRESSION_JPEG, false},
                           {"LERC", COMPRESSION_LERC, true},
                           {"WebP", COMPRESSION_WEBP, false},
                           {"LZMA", COMPRESSION_LZMA, false}};
    for (Tiles const& c : cases) {
        // ThreadSanitizer's calloc clears such a block whole: seconds a read, whatever the tiles.
        if (c.ownBlock && VellTest::kThreadSanitizer)
            continue;
        SCOPED_TRACE(c.what);
        for (std::uint32_t tiles : {4u, 16u}) {
            SCOPED_TRACE(std::to_string(tiles) + " tiles");
            double cpuSeconds[2] = {};
            long long grownKiB[2] = {};
            for (bool tiled : {false, true}) {
                SCOPED_TRACE(tiled ? "tiles" : "strips of the same bytes");
                std::string const path = dir.file("garbage.tif");
                garbageStrilesFile(path, tiled, c.compression, tiles);
                ASSERT_LT(VellTest::readBytes(path).size(), 600u);
                ChildRead const read = readEdgeFrames(path, 65535, [&](std::vector<std::uint8_t> const& rows, int, bool) {
                    return rows.size() == std::size_t(256) * 32 * tiles &&
                           std::none_of(rows.begin(), rows.end(), [](std::uint8_t v) { return v != 0; });
                });
                cpuSeconds[tiled] = read.cpuSeconds;
                grownKiB[tiled] = read.grownKiB;
                if (c.ownBlock) {
                    EXPECT_EQ(read.outcome, 0);
                } else {
                    expectCheapRead(read);
                }
            }
            EXPECT_LT(cpuSeconds[1], 3 * cpuSeconds[0] + 0.5) << "as strips: " << cpuSeconds[0] << " s of CPU";
            if (!VellTest::kThreadSanitizer) {
                EXPECT_LT(grownKiB[1], grownKiB[0] + 16 * 1024) << "as strips: " << grownKiB[0] << " KiB";
            }
        }
    }
}

} // namespace
