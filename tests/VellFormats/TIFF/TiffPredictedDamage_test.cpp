// Damaged strips and tiles coded with a predictor read as pixels: the rows libtiff decodes whole of
// them, the predictor undone as libtiff undoes it for a whole block, and zeros after them.
#include "ImageRows.h"
#include "TestSupport.h"
#include "TiffDamagedFiles.h"
#include "TiffReadLayouts.h"

#include "Vell/ReadImageFileInterface.h"
#include "VellFormats/TIFF/TiffFormatCodec.h"
#include "VellFormats/TIFF/TiffMissingFill.h"
#include "VellFormats/TIFF/TiffReadFile.h"
#include "VellFormats/TIFF/TiffRowSource.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace TiffTest;

class TiffPredictedDamage : public VellTest::SessionTest {
protected:
    TiffFormatCodec codec{3};
};

// Where a strip or tile lies in the image, and which plane it holds (-1: every sample).
struct DamagedBlock {
    std::uint32_t index = 0;
    std::uint64_t offset = 0;
    std::uint64_t bytes = 0;
    int x0 = 0;
    int y0 = 0;
    int width = 0;
    int rows = 0;
    int plane = -1;
};

// A strip or tile of the file's first directory: a middle one, or the one stored last.
DamagedBlock damagedBlock(std::string const& path, bool last)
{
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr)
        throw std::runtime_error("cannot open " + path);
    bool const tiled = TIFFIsTiled(tif) != 0;
    std::uint32_t const count = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    DamagedBlock b;
    b.index = tiled ? 1 : 5;
    if (last) {
        b.index = 0;
        for (std::uint32_t s = 1; s < count; ++s)
            if (TIFFGetStrileOffset(tif, s) > TIFFGetStrileOffset(tif, b.index))
                b.index = s;
    }
    b.offset = TIFFGetStrileOffset(tif, b.index);
    b.bytes = TIFFGetStrileByteCount(tif, b.index);
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    std::uint16_t samples = 1;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    std::uint32_t const perPlane = planar == PLANARCONFIG_SEPARATE ? count / samples : count;
    if (tiled) {
        std::uint32_t tileWidth = 0;
        std::uint32_t tileLength = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileLength);
        std::uint32_t const across = (width + tileWidth - 1) / tileWidth;
        std::uint32_t const t = b.index % perPlane;
        b.x0 = int(t % across * tileWidth);
        b.y0 = int(t / across * tileLength);
        b.width = int(tileWidth);
        b.rows = int(tileLength);
    } else {
        std::uint32_t rowsPerStrip = 0;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        b.y0 = int(b.index % perPlane * rowsPerStrip);
        b.width = int(width);
        b.rows = int(rowsPerStrip);
    }
    if (planar == PLANARCONFIG_SEPARATE)
        b.plane = int(b.index / perPlane);
    TIFFClose(tif);
    return b;
}

// Every row of the file's first frame, as the frame delivers them.
std::vector<std::uint8_t> firstFrameRows(TiffFormatCodec const& codec, std::string const& path, Out out)
{
    TiffReadFile file(codec, VellTest::pathSpec(path), nullptr);
    EXPECT_EQ(file.numFrames(), 1);
    std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(file.getFrame(0));
    EXPECT_NE(frame, nullptr);
    return frame == nullptr ? std::vector<std::uint8_t>() : frameRows(*frame, out);
}

enum class Damage { Overwritten, Cut };

struct PredictedDamage {
    char const* what;
    GdalFile file;
    Out out;
    Damage damage;
    bool predicted = true; // without a predictor a row cut short keeps the samples it decoded
};

GdalFile predicted(GDALDataType type, int bands, std::vector<std::string> options)
{
    GdalFile f = gdal(type, bands, std::move(options));
    f.width = 150;
    f.height = 128;
    return f;
}

O const kStrips16 = {"BLOCKYSIZE=16"};
O const kRgb = {"PHOTOMETRIC=RGB"};
O const kBig = {"ENDIANNESS=BIG"};

// Predictor 2 at 8 and 16 bits and predictor 3 at 32-bit float, in strips of 16 rows and tiles
// of 64 x 64, little- and big-endian, Deflate and LZW: a middle block's last 64 bytes set to 0xFF,
// or the file cut 18 bytes before the end of the block it stores last. Without a predictor, the
// samples of a big-endian file come in the machine's order too, and a Deflate strip libdeflate
// gives nothing of (a stored block cut short) keeps the rows zlib decodes.
std::vector<PredictedDamage> const& predictedDamages()
{
    static std::vector<PredictedDamage> const cases = {
        {"8-bit gray LZW strips, predictor 2", predicted(GDT_Byte, 1, O{"COMPRESS=LZW", "PREDICTOR=2"} + kStrips16),
         Out::Gray8, Damage::Overwritten},
        {"8-bit gray LZW strips, predictor 2", predicted(GDT_Byte, 1, O{"COMPRESS=LZW", "PREDICTOR=2"} + kStrips16),
         Out::Gray8, Damage::Cut},
        {"RGB Deflate strips, predictor 2",
         predicted(GDT_Byte, 3, O{"COMPRESS=DEFLATE", "PREDICTOR=2"} + kRgb + kStrips16), Out::Colour, Damage::Cut},
        {"RGB Deflate tiles, predictor 2", predicted(GDT_Byte, 3, O{"COMPRESS=DEFLATE", "PREDICTOR=2"} + kRgb + tiles()),
         Out::Colour, Damage::Overwritten},
        {"RGB planes LZW strips, predictor 2",
         predicted(GDT_Byte, 3, O{"COMPRESS=LZW", "PREDICTOR=2", "INTERLEAVE=BAND"} + kRgb + kStrips16), Out::Colour,
         Damage::Overwritten},
        {"RGB planes Deflate tiles, predictor 2",
         predicted(GDT_Byte, 3, O{"COMPRESS=DEFLATE", "PREDICTOR=2", "INTERLEAVE=BAND"} + kRgb + tiles()),
         Out::Colour, Damage::Cut},
        {"16-bit LZW tiles, predictor 2", predicted(GDT_UInt16, 1, O{"COMPRESS=LZW", "PREDICTOR=2"} + tiles()),
         Out::Sample16, Damage::Overwritten},
        {"16-bit Deflate strips, predictor 2", predicted(GDT_UInt16, 1, O{"COMPRESS=DEFLATE", "PREDICTOR=2"} + kStrips16),
         Out::Sample16, Damage::Cut},
        {"16-bit big-endian Deflate strips, predictor 2",
         predicted(GDT_UInt16, 1, O{"COMPRESS=DEFLATE", "PREDICTOR=2"} + kBig + kStrips16), Out::Sample16,
         Damage::Overwritten},
        {"16-bit big-endian LZW tiles, predictor 2",
         predicted(GDT_UInt16, 1, O{"COMPRESS=LZW", "PREDICTOR=2"} + kBig + tiles()), Out::Sample16, Damage::Cut},
        {"float Deflate strips, predictor 3", predicted(GDT_Float32, 1, O{"COMPRESS=DEFLATE", "PREDICTOR=3"} + kStrips16),
         Out::Sample32, Damage::Overwritten},
        {"float Deflate tiles, predictor 3", predicted(GDT_Float32, 1, O{"COMPRESS=DEFLATE", "PREDICTOR=3"} + tiles()),
         Out::Sample32, Damage::Cut},
        {"float big-endian LZW tiles, predictor 3",
         predicted(GDT_Float32, 1, O{"COMPRESS=LZW", "PREDICTOR=3"} + kBig + tiles()), Out::Sample32,
         Damage::Overwritten},
        {"float big-endian LZW strips, predictor 3",
         predicted(GDT_Float32, 1, O{"COMPRESS=LZW", "PREDICTOR=3"} + kBig + kStrips16), Out::Sample32, Damage::Cut},
        {"16-bit big-endian LZW strips, no predictor", predicted(GDT_UInt16, 1, O{"COMPRESS=LZW"} + kBig + kStrips16),
         Out::Sample16, Damage::Overwritten, false},
        {"RGB Deflate strips, no predictor", predicted(GDT_Byte, 3, O{"COMPRESS=DEFLATE"} + kRgb + kStrips16),
         Out::Colour, Damage::Cut, false},
    };
    return cases;
}

// Each file read whole and damaged: the pixels outside the damaged block are the whole file's; of
// its rows, every one but the one the damage lies in decodes whole and is the whole file's, and
// that one is zeros (without a predictor, it keeps what decoded of it).
TEST_F(TiffPredictedDamage, RowsDecodedWholeArePixelsAndTheRestZeros)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    for (PredictedDamage const& c : predictedDamages()) {
        SCOPED_TRACE(std::string(c.what) + (c.damage == Damage::Cut ? ", cut short" : ", overwritten"));
        std::string const path = dir.file("predicted.tif");
        writeGdal(path, c.file);
        std::vector<std::uint8_t> const whole = firstFrameRows(codec, path, c.out);
        ASSERT_FALSE(whole.empty());
        std::vector<std::uint8_t> bytes = VellTest::readBytes(path);
        DamagedBlock const block = damagedBlock(path, c.damage == Damage::Cut);
        ASSERT_GT(block.bytes, 64u);
        if (c.damage == Damage::Cut) {
            ASSERT_EQ(block.offset + block.bytes, bytes.size()) << "the block stored last ends the file";
            bytes.resize(bytes.size() - 18);
        } else {
            std::fill_n(bytes.begin() + std::ptrdiff_t(block.offset + block.bytes - 64), 64, 0xFF);
        }
        VellTest::writeBytes(path, bytes);
        std::vector<std::uint8_t> const got = firstFrameRows(codec, path, c.out);
        ASSERT_EQ(got.size(), whole.size());

        int const width = c.file.width;
        std::size_t const pixelBytes = std::size_t(bytesOf(c.out, 1));
        // Whether byte k of pixel (x, y) comes from the damaged block; alpha is the frame's own.
        auto inBlock = [&](int x, int y, std::size_t k) {
            return x >= block.x0 && x < block.x0 + block.width && y >= block.y0 && y < block.y0 + block.rows &&
                   (c.out != Out::Colour || (k < 3 && (block.plane < 0 || int(k) == block.plane)));
        };
        // 0: as the whole file; 1: zero; 2: each byte one or the other; 3: neither.
        auto rowState = [&](int y) {
            bool same = true;
            bool zero = true;
            bool either = true;
            for (int x = 0; x < width; ++x)
                for (std::size_t k = 0; k < pixelBytes; ++k) {
                    if (!inBlock(x, y, k))
                        continue;
                    std::size_t const at = (std::size_t(y) * std::size_t(width) + std::size_t(x)) * pixelBytes + k;
                    same = same && got[at] == whole[at];
                    zero = zero && got[at] == 0;
                    either = either && (got[at] == whole[at] || got[at] == 0);
                }
            return same ? 0 : zero ? 1 : either ? 2 : 3;
        };
        for (std::size_t at = 0; at < got.size(); ++at) {
            std::size_t const pixel = at / pixelBytes;
            int const x = int(pixel % std::size_t(width));
            int const y = int(pixel / std::size_t(width));
            if (!inBlock(x, y, at % pixelBytes)) {
                ASSERT_EQ(got[at], whole[at]) << "outside the damaged block, pixel " << x << ", " << y;
            }
        }
        int const rows = std::min(block.rows, c.file.height - block.y0);
        int right = 0;
        while (right < rows && rowState(block.y0 + right) == 0)
            ++right;
        EXPECT_EQ(right, rows - 1) << "of " << rows << " rows";
        std::vector<int> notZeros;
        for (int r = right; r < rows; ++r) {
            int const state = rowState(block.y0 + r);
            if (state != 1 && (c.predicted || r != right || state != 2))
                notZeros.push_back(r);
        }
        EXPECT_TRUE(notZeros.empty()) << notZeros.size() << " rows of the block after the " << right
                                      << " right ones are not zeros, the first "
                                      << (notZeros.empty() ? -1 : notZeros.front());
    }
}

// A file in memory for libtiff, counting the reads that start at `watched` (the offset of a strip
// or tile: each decode of it reads it once).
struct MemoryFile {
    std::vector<std::uint8_t> bytes;
    std::uint64_t at = 0;
    std::uint64_t watched = ~std::uint64_t(0);
    int watchedReads = 0;

    static MemoryFile& of(thandle_t h) { return *static_cast<MemoryFile*>(h); }
    static tmsize_t read(thandle_t h, void* to, tmsize_t n)
    {
        MemoryFile& f = of(h);
        f.watchedReads += f.at == f.watched ? 1 : 0;
        std::uint64_t const left = f.at < f.bytes.size() ? f.bytes.size() - f.at : 0;
        std::size_t const got = std::size_t(std::min(left, std::uint64_t(n)));
        if (got > 0)
            std::memcpy(to, f.bytes.data() + f.at, got);
        f.at += got;
        return tmsize_t(got);
    }
    static tmsize_t write(thandle_t, void*, tmsize_t) { return 0; }
    static toff_t seek(thandle_t h, toff_t offset, int whence)
    {
        MemoryFile& f = of(h);
        f.at = (whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f.at : f.bytes.size()) + offset;
        return f.at;
    }
    static int close(thandle_t) { return 0; }
    static toff_t size(thandle_t h) { return of(h).bytes.size(); }
    static int map(thandle_t, void**, toff_t*) { return 0; }
    static void unmap(thandle_t, void*, toff_t) {}

    TIFF* open()
    {
        at = 0;
        return TIFFClientOpen("memory.tif", "rm", this, read, write, seek, close, size, map, unmap);
    }
};

struct LibtiffRows {
    std::uint64_t rows = 0; // the most whole rows libtiff decodes
    std::vector<std::uint8_t> decoded;
};

// Of the block's `bytes` (rows of `rowBytes`), the most rows from the top libtiff decodes from the
// stored bytes the file holds, asking it for every count from all of them down, and what it gives.
LibtiffRows libtiffRows(TIFF* tif, std::uint32_t index, std::vector<std::uint8_t> const& file, std::uint64_t bytes,
                        std::uint64_t rowBytes)
{
    std::uint64_t const offset = TIFFGetStrileOffset(tif, index);
    std::uint64_t const end = std::min<std::uint64_t>(file.size(), offset + TIFFGetStrileByteCount(tif, index));
    LibtiffRows got;
    for (std::uint64_t rows = bytes / rowBytes; rows > 0; --rows) {
        std::vector<std::uint8_t> raw(file.begin() + std::ptrdiff_t(offset), file.begin() + std::ptrdiff_t(end));
        got.decoded.assign(std::size_t(bytes), 0);
        if (TIFFReadFromUserBuffer(tif, index, raw.data(), tmsize_t(raw.size()), got.decoded.data(),
                                   tmsize_t(rows * rowBytes)) != 0) {
            got.rows = rows;
            return got;
        }
    }
    got.decoded.assign(std::size_t(bytes), 0);
    return got;
}

struct LibtiffDamage {
    char const* what;
    GdalFile file;
    std::uint8_t over; // what the stored bytes from the damage on are set to
};

// Codecs, predictors, sample sizes and byte orders the table above leaves out, in strips and tiles
// of 64 rows: LZMA at 32 bits, the floating-point predictor at 64 bits, and PackBits without a
// predictor, whose swapped 16-bit samples are libtiff's; samples that compress, so that LZMA and
// Deflate store no block raw. PackBits skips 0x80, so that its block ends early; the others
// decode 0xFF as garbage. A block shows a run of the rows libtiff decodes, as libtiff decodes them:
// all of them for a strip within the file or of PackBits, at least half of them for a tile or a
// strip the file ends inside of; its stored bytes are read three times at most, and the work of
// its decodes, counted, is three decodes' at most.
TEST_F(TiffPredictedDamage, DamagedBlocksGiveARunOfTheRowsLibtiffDecodes)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    O const strips64 = {"BLOCKYSIZE=64"};
    LibtiffDamage const cases[] = {
        {"32-bit signed big-endian LZMA strips, predictor 2",
         smooth(predicted(GDT_Int32, 1, O{"COMPRESS=LZMA", "PREDICTOR=2"} + kBig + strips64)), 0xFF},
        {"64-bit float Deflate tiles, predictor 3",
         smooth(predicted(GDT_Float64, 1, O{"COMPRESS=DEFLATE", "PREDICTOR=3"} + tiles())), 0xFF},
        {"16-bit big-endian PackBits strips, no predictor",
         smooth(predicted(GDT_UInt16, 1, O{"COMPRESS=PACKBITS"} + kBig + strips64)), 0x80},
    };
    for (LibtiffDamage const& c : cases) {
        SCOPED_TRACE(c.what);
        std::string const path = dir.file("libtiff.tif");
        writeGdal(path, c.file);
        std::vector<std::uint8_t> const whole = VellTest::readBytes(path);
        DamagedBlock const block = damagedBlock(path, true);
        ASSERT_EQ(block.offset + block.bytes, whole.size()) << "the block stored last ends the file";
        // From a fifth of the block's bytes, half and four fifths: the search's last decode fails
        // for some, so that the rows it settles on are decoded once more; late damage leaves some
        // tiles' runs short.
        for (std::uint64_t fifths : {1u, 2u, 4u}) {
            for (Damage damage : {Damage::Overwritten, Damage::Cut}) {
                SCOPED_TRACE(std::to_string(fifths) + " fifths" + (damage == Damage::Cut ? ", cut" : ", overwritten"));
                MemoryFile file;
                file.bytes = whole;
                std::uint64_t const from = block.offset + block.bytes * fifths / 5;
                if (damage == Damage::Cut)
                    file.bytes.resize(std::size_t(from));
                else
                    std::fill(file.bytes.begin() + std::ptrdiff_t(from), file.bytes.end(), c.over);
                std::unique_ptr<TIFF, void (*)(TIFF*)> const held(file.open(), TIFFClose);
                ASSERT_NE(held, nullptr);
                TIFF* const tif = held.get();
                bool const tiled = TIFFIsTiled(tif) != 0;
                std::uint64_t const rowBytes = tiled ? TIFFTileRowSize64(tif) : TIFFScanlineSize64(tif);
                int const rows = tiled ? block.rows : std::min(block.rows, c.file.height - block.y0);
                std::uint64_t const bytes = tiled ? TIFFTileSize64(tif) : TIFFVStripSize64(tif, std::uint32_t(rows));
                LibtiffRows const expected = libtiffRows(tif, block.index, file.bytes, bytes, rowBytes);
                ASSERT_LT(expected.rows, std::uint64_t(rows)) << "the block is damaged";
                TiffMissingFill const fill(tif);

                TiffRowSource::Block const into(static_cast<unsigned char*>(std::calloc(std::size_t(bytes), 1)));
                ASSERT_NE(into, nullptr);
                file.watched = block.offset;
                file.watchedReads = 0;
                TiffRowSource::damageAsks() = {};
                TiffRowSource::BlockRead const read = TiffRowSource::readStrile(tif, block.index, into, bytes, fill);
                EXPECT_EQ(read.got, TiffRowSource::Strile::kDamaged);
                TiffRowSource::DamageAsks const asks = TiffRowSource::damageAsks();
                EXPECT_EQ(asks.damaged, 1u);
                EXPECT_LE(damageWork(asks, expected.rows), 3 * std::uint64_t(rows))
                    << asks.decodes << " decodes, " << asks.failed << " failed, " << asks.decodedRows
                    << " rows decoded, " << asks.scanlines << " scanlines";
                // The whole decode, all rows but the last and a strip's scanlines, or a tile's
                // stored bytes.
                if (damage == Damage::Overwritten) {
                    EXPECT_LE(file.watchedReads, 3);
                }
                std::uint64_t const shown = read.decodedRows;
                EXPECT_LE(shown, expected.rows);
                EXPECT_GE(2 * shown, expected.rows) << "libtiff decodes " << expected.rows << " rows";
                if ((!tiled && damage == Damage::Overwritten) || c.over == 0x80) {
                    EXPECT_EQ(shown, expected.rows);
                }
                std::size_t const decoded = std::size_t(std::min(shown, expected.rows) * rowBytes);
                EXPECT_TRUE(std::equal(into.get(), into.get() + decoded, expected.decoded.begin()));

                std::vector<std::uint8_t> buffer(std::size_t(bytes), 0);
                EXPECT_EQ(TiffRowSource::readStrile(tif, block.index, buffer.data(), bytes, fill),
                          TiffRowSource::Strile::kDamaged);
                EXPECT_TRUE(
                    std::equal(buffer.begin(), buffer.begin() + std::ptrdiff_t(decoded), expected.decoded.begin()));
                EXPECT_TRUE(std::all_of(buffer.begin() + std::ptrdiff_t(decoded), buffer.end(),
                                        [](std::uint8_t v) { return v == 0; }))
                    << "zeros after the " << shown << " rows shown";
            }
        }
    }
}

// A PackBits coding of `bytes` as one stream whose runs cross rows wherever they fall, as some
// writers code a whole strip or tile (libtiff codes a row at a time): three or more equal bytes
// replicated, up to 128 at a time, the others literal, up to 128 at a time.
std::vector<std::uint8_t> packBitsAcrossRows(std::vector<std::uint8_t> const& bytes)
{
    std::vector<std::uint8_t> coded;
    auto const repeats = [&](std::size_t i) {
        return i + 2 < bytes.size() && bytes[i] == bytes[i + 1] && bytes[i] == bytes[i + 2];
    };
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t run = 0;
        if (repeats(i)) {
            while (i + run < bytes.size() && run < 128 && bytes[i + run] == bytes[i])
                ++run;
            coded.push_back(std::uint8_t(257 - run));
            coded.push_back(bytes[i]);
        } else {
            while (i + run < bytes.size() && run < 128 && !repeats(i + run))
                ++run;
            coded.push_back(std::uint8_t(run - 1));
            coded.insert(coded.end(), bytes.begin() + std::ptrdiff_t(i), bytes.begin() + std::ptrdiff_t(i + run));
        }
        i += run;
    }
    return coded;
}

struct CrossingRuns {
    char const* what;
    int bits; // 8, or 16 big-endian
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t tile; // its edge, or 0 for one strip
    bool cut;           // the file ends inside the block; else the block records fewer bytes
    std::uint16_t fillOrder = FILLORDER_MSB2LSB;
};

// A file of one PackBits strip or tile of gray samples coded across its rows (spans of equal
// samples, noise between them, pairs of rows all one value), the directory first: of its coded
// bytes, four fifths are there, in fill order 2 bit-reversed (libtiff reverses them back).
void writeCrossingRuns(std::string const& path, CrossingRuns const& c)
{
    quiet();
    TIFF* tif = TIFFOpen(path.c_str(), c.bits == 16 ? "wb" : "wl");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, c.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, c.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, c.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
    TIFFSetField(tif, TIFFTAG_FILLORDER, c.fillOrder);
    if (c.tile > 0) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, c.tile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, c.tile);
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, c.height);
    }
    TIFFDeferStrileArrayWriting(tif);
    TIFFWriteCheck(tif, c.tile > 0 ? 1 : 0, "writeCrossingRuns");
    TIFFWriteDirectory(tif);
    TIFFSetDirectory(tif, 0);
    std::size_t const rowBytes = std::size_t(c.tile > 0 ? c.tile : c.width) * std::size_t(c.bits / 8);
    std::vector<std::uint8_t> samples(rowBytes * (c.tile > 0 ? c.tile : c.height));
    std::uint32_t noise = 777;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        std::size_t const y = i / rowBytes;
        std::size_t const span = (i % rowBytes + 3 * y) / 11;
        noise = noise * 1664525u + 1013904223u;
        samples[i] = y % 10 < 2 ? 200 : span % 2 == 0 ? std::uint8_t(y * 7 + span) : std::uint8_t(noise >> 24);
    }
    std::vector<std::uint8_t> coded = packBitsAcrossRows(samples);
    // Raw writes store the bytes as given.
    if (c.fillOrder == FILLORDER_LSB2MSB)
        TIFFReverseBits(coded.data(), tmsize_t(coded.size()));
    std::size_t const kept = coded.size() * 4 / 5;
    tmsize_t const stored = tmsize_t(c.cut ? coded.size() : kept);
    std::uint8_t* const data = coded.data();
    ASSERT_EQ(c.tile > 0 ? TIFFWriteRawTile(tif, 0, data, stored) : TIFFWriteRawStrip(tif, 0, data, stored), stored);
    ASSERT_NE(TIFFForceStrileArrayWriting(tif), 0);
    TIFFClose(tif);
    if (c.cut)
        cutFile(path, strileOf(path, 0).first + kept);
}

// A PackBits strip or tile whose runs cross rows, its bytes running out before its end (a file
// cut short, or a block recording fewer bytes than it needs): libtiff asked for the whole block
// decodes the rows those bytes hold, each as the undamaged block's; a row at a time, it cuts the
// run that crosses the row's end and loses step. The block shows every row the whole ask gives,
// as libtiff gives them (16-bit samples in the machine's order), zeros after, through its frame
// too, at the cost of one decode more. In fill order 2 libtiff decodes the bytes bit-reversed, and
// its runs are counted so.
TEST_F(TiffPredictedDamage, PackBitsRunsCrossingRowsShowTheRowsLibtiffDecodesOfTheWholeBlock)
{
    CrossingRuns const cases[] = {
        {"8-bit strip of 37 x 600 recording four fifths of its bytes", 8, 37, 600, 0, false},
        {"the same, the file ending inside it", 8, 37, 600, 0, true},
        {"16-bit big-endian strip of 37 x 300 recording four fifths of its bytes", 16, 37, 300, 0, false},
        {"8-bit tile of 64 x 64 recording four fifths of its bytes", 8, 64, 64, 64, false},
        {"8-bit strip of 37 x 600 in fill order 2 recording four fifths of its bytes", 8, 37, 600, 0, false,
         FILLORDER_LSB2MSB},
        {"the same, the file ending inside it", 8, 37, 600, 0, true, FILLORDER_LSB2MSB},
        {"8-bit tile of 64 x 64 in fill order 2 recording four fifths of its bytes", 8, 64, 64, 64, false,
         FILLORDER_LSB2MSB},
    };
    for (CrossingRuns const& c : cases) {
        SCOPED_TRACE(c.what);
        std::string const path = dir.file("crossing.tif");
        writeCrossingRuns(path, c);
        std::vector<std::uint8_t> const file = VellTest::readBytes(path);
        quiet();
        std::unique_ptr<TIFF, void (*)(TIFF*)> const held(TIFFOpen(path.c_str(), "rm"), TIFFClose);
        ASSERT_NE(held, nullptr);
        TIFF* const tif = held.get();
        std::uint64_t const rowBytes = c.tile > 0 ? TIFFTileRowSize64(tif) : TIFFScanlineSize64(tif);
        std::uint64_t const bytes = c.tile > 0 ? TIFFTileSize64(tif) : TIFFStripSize64(tif);
        std::uint64_t const rows = bytes / rowBytes;
        LibtiffRows const expected = libtiffRows(tif, 0, file, bytes, rowBytes);
        ASSERT_GT(expected.rows, rows / 2);
        ASSERT_LT(expected.rows, rows) << "the block is damaged";

        TiffMissingFill const fill(tif);
        TiffRowSource::Block const into(static_cast<unsigned char*>(std::calloc(std::size_t(bytes), 1)));
        ASSERT_NE(into, nullptr);
        TiffRowSource::damageAsks() = {};
        TiffRowSource::BlockRead const read = TiffRowSource::readStrile(tif, 0, into, bytes, fill);
        TiffRowSource::DamageAsks const asks = TiffRowSource::damageAsks();
        EXPECT_EQ(read.got, TiffRowSource::Strile::kDamaged);
        EXPECT_EQ(read.decodedRows, expected.rows);
        std::size_t const shown = std::size_t(std::min<std::uint64_t>(read.decodedRows, rows) * rowBytes);
        EXPECT_TRUE(std::equal(into.get(), into.get() + shown, expected.decoded.begin()));
        EXPECT_EQ(asks.damaged, 1u);
        EXPECT_EQ(asks.decodes, 1u) << "the rows its bytes hold, asked for once";

        Out const out = c.bits == 16 ? Out::Sample16 : Out::Gray8;
        std::vector<std::uint8_t> const frame = firstFrameRows(codec, path, out);
        ASSERT_EQ(frame.size(), std::size_t(bytes));
        std::size_t const decoded = std::size_t(expected.rows * rowBytes);
        EXPECT_TRUE(std::equal(frame.begin(), frame.begin() + std::ptrdiff_t(decoded), expected.decoded.begin()));
        EXPECT_TRUE(
            std::all_of(frame.begin() + std::ptrdiff_t(decoded), frame.end(), [](std::uint8_t v) { return v == 0; }));
    }
}

} // namespace
