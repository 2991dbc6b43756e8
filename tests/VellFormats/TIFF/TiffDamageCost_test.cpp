// A damaged strip or tile costs a few decodes of it at most, whatever its codec and layout and
// wherever the damage lies, and shows a run of whole rows from its top that libtiff decodes, zeros
// after them; a row the file ends inside of reads as zeros, as a row decoded in part does.
#include "ChildReads.h"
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
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace TiffTest;

class TiffDamageCost : public VellTest::SessionTest {
protected:
    TiffFormatCodec codec{3};
};

// A file of one directory that libtiff codes, its directory first, each sample smooth with a little
// noise (so that the codecs keep a fair part of it and decode it at their usual pace).
struct CodedFile {
    std::uint16_t compression = COMPRESSION_ADOBE_DEFLATE;
    std::uint16_t predictor = PREDICTOR_NONE;
    std::uint16_t bits = 8;
    std::uint16_t format = SAMPLEFORMAT_UINT;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t block = 0; // rows of a strip, or the edge of a square tile
    bool tiled = false;
};

// Strips of `rows` rows.
CodedFile codedStrips(std::uint16_t compression, std::uint16_t predictor, std::uint32_t width, std::uint32_t height,
                      std::uint32_t rows)
{
    CodedFile c;
    c.compression = compression;
    c.predictor = predictor;
    c.width = width;
    c.height = height;
    c.block = rows;
    return c;
}

// One tile of side x side pixels.
CodedFile codedTile(std::uint16_t compression, std::uint16_t predictor, std::uint32_t side)
{
    CodedFile c = codedStrips(compression, predictor, side, side, side);
    c.tiled = true;
    return c;
}

CodedFile asFloats(CodedFile c)
{
    c.bits = 32;
    c.format = SAMPLEFORMAT_IEEEFP;
    return c;
}

void writeCodedFile(std::string const& path, CodedFile const& c)
{
    quiet();
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, c.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, c.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, c.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, c.format);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, c.compression);
    if (c.predictor != PREDICTOR_NONE)
        TIFFSetField(tif, TIFFTAG_PREDICTOR, c.predictor);
    if (c.tiled) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, c.block);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, c.block);
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, c.block);
    }
    // The directory first, so that the block stored last ends the file.
    TIFFDeferStrileArrayWriting(tif);
    TIFFWriteCheck(tif, c.tiled ? 1 : 0, "writeCodedFile");
    TIFFWriteDirectory(tif);
    TIFFSetDirectory(tif, 0);
    std::uint32_t const blockWidth = c.tiled ? c.block : c.width;
    std::uint32_t const bytes = c.bits / 8;
    std::vector<std::uint8_t> block(std::size_t(c.tiled ? TIFFTileSize(tif) : TIFFStripSize(tif)));
    std::uint32_t const across = c.tiled ? (c.width + c.block - 1) / c.block : 1;
    std::uint32_t const count = c.tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    std::uint32_t noise = 12345;
    for (std::uint32_t s = 0; s < count; ++s) {
        std::uint32_t const x0 = c.tiled ? s % across * c.block : 0;
        std::uint32_t const y0 = c.tiled ? s / across * c.block : s * c.block;
        for (std::size_t i = 0; i < block.size() / bytes; ++i) {
            std::uint32_t const x = x0 + std::uint32_t(i % blockWidth);
            std::uint32_t const y = y0 + std::uint32_t(i / blockWidth);
            noise = noise * 1664525u + 1013904223u;
            if (c.format == SAMPLEFORMAT_IEEEFP) {
                float const v = 100.0f * std::sin(float(x) * 0.05f) + float(y) * 0.5f + float(noise >> 29) * 0.01f;
                std::memcpy(&block[i * 4], &v, 4);
            } else {
                block[i] = std::uint8_t(((x / 40 + y / 40) * 3 + ((x * 2 + y) >> 5) + (noise >> 29)) & 0xFF);
            }
        }
        tmsize_t const done = c.tiled ? TIFFWriteEncodedTile(tif, s, block.data(), tmsize_t(block.size()))
                                      : TIFFWriteEncodedStrip(tif, s, block.data(), tmsize_t(block.size()));
        ASSERT_EQ(done, tmsize_t(block.size()));
    }
    ASSERT_NE(TIFFForceStrileArrayWriting(tif), 0);
    TIFFClose(tif);
}

// Whether libtiff decodes strip or tile `index` of the file whole.
bool libtiffDecodesWhole(std::string const& path, std::uint32_t index)
{
    quiet();
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr)
        return false;
    bool const tiled = TIFFIsTiled(tif) != 0;
    std::vector<std::uint8_t> block(std::size_t(tiled ? TIFFTileSize64(tif) : TIFFStripSize64(tif)));
    bool const whole = (tiled ? TIFFReadEncodedTile(tif, index, block.data(), tmsize_t(block.size()))
                              : TIFFReadEncodedStrip(tif, index, block.data(), tmsize_t(block.size()))) >= 0;
    TIFFClose(tif);
    return whole;
}

// How a file's strip or tile `index` is damaged: 64 of its stored bytes changed near its end, the
// window nearest its end (stepping back 64 bytes at a time) whose change libtiff's decode notices
// (a Deflate stream changed in its last bytes often still decodes whole); its first byte changed;
// or the file cut 100 bytes before its end.
enum class BlockDamage { None, NearItsEnd, FirstByte, CutNearItsEnd };

void damageBlock(std::string const& path, std::uint32_t index, BlockDamage how)
{
    if (how == BlockDamage::None)
        return;
    auto const [offset, count] = strileOf(path, index);
    std::vector<std::uint8_t> const whole = VellTest::readBytes(path);
    ASSERT_LE(offset + count, whole.size());
    ASSERT_GT(count, 1024u);
    std::vector<std::uint8_t> bytes = whole;
    switch (how) {
    case BlockDamage::NearItsEnd:
        for (std::uint64_t back = 64; back <= count / 8; back += 64) {
            bytes = whole;
            for (std::uint64_t i = offset + count - back; i < offset + count - back + 64; ++i)
                bytes[std::size_t(i)] ^= 0x55;
            VellTest::writeBytes(path, bytes);
            if (!libtiffDecodesWhole(path, index))
                return;
        }
        FAIL() << "no change near the end of the block is noticed";
        break;
    case BlockDamage::FirstByte:
        bytes[std::size_t(offset)] ^= 0xFF;
        break;
    case BlockDamage::CutNearItsEnd:
        ASSERT_EQ(offset + count, bytes.size()) << "the block stored last ends the file";
        bytes.resize(std::size_t(offset + count - 100));
        break;
    default:
        break;
    }
    VellTest::writeBytes(path, bytes);
}

// Every row of the file's only frame through its row iterator, 8-bit gray (or the samples of
// floats) or colour.
std::vector<std::uint8_t> onlyFrameRows(TiffFormatCodec const& codec, std::string const& path, Out out)
{
    TiffReadFile file(codec, VellTest::pathSpec(path), nullptr);
    if (file.numFrames() != 1)
        return {};
    std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(file.getFrame(0));
    return frame == nullptr ? std::vector<std::uint8_t>() : frameRows(*frame, out);
}

// The rows of strip or tile `index` of the file as libtiff decodes it from its stored bytes, asked
// for `rows` rows of `rowBytes`: null when that fails.
std::unique_ptr<std::vector<std::uint8_t>> libtiffDecode(TIFF* tif, std::uint32_t index,
                                                         std::vector<std::uint8_t> const& file, std::uint64_t rows,
                                                         std::uint64_t rowBytes)
{
    std::uint64_t const offset = TIFFGetStrileOffset(tif, index);
    std::uint64_t const end = std::min<std::uint64_t>(file.size(), offset + TIFFGetStrileByteCount(tif, index));
    std::vector<std::uint8_t> raw(file.begin() + std::ptrdiff_t(offset), file.begin() + std::ptrdiff_t(end));
    auto decoded = std::make_unique<std::vector<std::uint8_t>>(std::size_t(rows * rowBytes));
    if (rows > 0 && TIFFReadFromUserBuffer(tif, index, raw.data(), tmsize_t(raw.size()), decoded->data(),
                                           tmsize_t(decoded->size())) == 0)
        return nullptr;
    return decoded;
}

// What libtiff decodes of the one strip or tile of a file: the most rows from its top (found by
// asking for rows from the top, more or fewer), decoded as it decodes them, zeros after them.
struct LibtiffRun {
    std::vector<std::uint8_t> block;
    std::uint64_t rows = 0;     // that decode
    std::uint64_t rowBytes = 0;
};

LibtiffRun longestRun(std::string const& path)
{
    std::vector<std::uint8_t> const file = VellTest::readBytes(path);
    quiet();
    LibtiffRun run;
    TIFF* tif = TIFFOpen(path.c_str(), "rm");
    if (tif == nullptr)
        return run;
    bool const tiled = TIFFIsTiled(tif) != 0;
    run.rowBytes = tiled ? TIFFTileRowSize64(tif) : TIFFScanlineSize64(tif);
    std::uint64_t const bytes = tiled ? TIFFTileSize64(tif) : TIFFStripSize64(tif);
    // A decode of n rows decodes every fewer.
    std::uint64_t high = bytes / run.rowBytes + 1; // no decode of so many
    while (high - run.rows > 1) {
        std::uint64_t const middle = run.rows + (high - run.rows) / 2;
        (libtiffDecode(tif, 0, file, middle, run.rowBytes) != nullptr ? run.rows : high) = middle;
    }
    std::unique_ptr<std::vector<std::uint8_t>> const decoded = libtiffDecode(tif, 0, file, run.rows, run.rowBytes);
    TIFFClose(tif);
    run.block.assign(std::size_t(bytes), 0);
    if (decoded != nullptr)
        std::copy(decoded->begin(), decoded->end(), run.block.begin());
    return run;
}

// Whether the rows a frame delivered for a file of one damaged strip or tile are a run of whole
// rows from the top of libtiff's, zeros after it, the run holding at least half of the rows
// libtiff decodes: 0 if so, 5 if they are not such a run, 6 if it is shorter.
int shownRun(std::vector<std::uint8_t> const& rows, LibtiffRun const& libtiff)
{
    if (rows.size() != libtiff.block.size() || libtiff.rowBytes == 0)
        return 5;
    std::size_t const rowBytes = std::size_t(libtiff.rowBytes);
    auto const rowAt = [&](std::vector<std::uint8_t> const& v, std::size_t r) {
        return v.begin() + std::ptrdiff_t(r * rowBytes);
    };
    std::size_t shown = 0;
    while (shown * rowBytes < rows.size() &&
           std::equal(rowAt(rows, shown), rowAt(rows, shown + 1), rowAt(libtiff.block, shown)))
        ++shown;
    if (!std::all_of(rowAt(rows, shown), rows.end(), [](std::uint8_t v) { return v == 0; }))
        return 5;
    return 2 * shown >= libtiff.rows ? 0 : 6;
}

// A file and its damage, made anew for each reading; `out` the rows its frame delivers.
struct CostCase {
    char const* what;
    std::function<void(std::string const& path, bool damaged)> write;
    Out out;
    int progressiveBlocks; // of a progressive stream, none of whose rows decodes damaged; or 0
};

// The cases made small, each read whole in a child beside its undamaged twin: a progressive
// JPEG tile or strip whose last scan libjpeg refuses (libjpeg reads every scan before its first
// row), many tiles pointing at one such stream (with stray bytes before its frame header too),
// Deflate strips and tiles with predictor 2 damaged near their end, a strip cut near its end, and
// damage at the first byte. The damaged file takes at most three decodes of its block, counted:
// each decode of it from its top costs the rows asked, or where it failed the rows up to the
// damage (libtiff's run and one); a progressive stream costs no decode more than its failed whole
// one. Its CPU time is no more than four times its twin's (which holds one decode and the rows'
// conversion) and a little more; a halving search takes ten decodes or more. Its rows are the ones
// libtiff decodes: none of a progressive stream, of the others the rows the frame shows, every row
// whole from the top, checked against libtiff's decode of them.
TEST_F(TiffDamageCost, ADamagedBlockCostsAFewDecodesOfIt)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    auto const jpeg = [](std::uint32_t width, std::uint32_t height, std::uint32_t tile, std::uint32_t pictureSide,
                         VellTest::Jpeg::Bytes const& stray = {}) {
        return [=](std::string const& path, bool damaged) {
            VellTest::Jpeg::Raster const picture =
                VellTest::Jpeg::plasma(int(tile > 0 ? pictureSide : width), int(tile > 0 ? pictureSide : height), 3, 7);
            writeSharedJpegTiff(path, width, height, tile,
                                withBytesBefore(progressiveStream(picture, damaged), 0xC2, stray));
        };
    };
    auto const coded = [](CodedFile c, BlockDamage how) {
        return [=](std::string const& path, bool damaged) {
            writeCodedFile(path, c);
            damageBlock(path, 0, damaged ? how : BlockDamage::None);
        };
    };
    CodedFile const deflateStrip = codedStrips(COMPRESSION_ADOBE_DEFLATE, PREDICTOR_HORIZONTAL, 2000, 3000, 3000);
    CodedFile const deflateTile = codedTile(COMPRESSION_ADOBE_DEFLATE, PREDICTOR_HORIZONTAL, 1536);
    CodedFile const lzmaTile = asFloats(codedTile(COMPRESSION_LZMA, PREDICTOR_FLOATINGPOINT, 512));
    CostCase const cases[] = {
        {"a progressive JPEG tile of 1024 x 1024", jpeg(1024, 1024, 1024, 1024), Out::Colour, 1},
        {"16 tiles of 512 x 512 on one progressive JPEG stream", jpeg(2048, 2048, 512, 512), Out::Colour, 16},
        {"the same, stray bytes before its frame header",
         jpeg(2048, 2048, 512, 512, {0x00, 0x2A, 0xFF, 0x00, 0x17, 0xFF, 0xFF}), Out::Colour, 16},
        {"a progressive JPEG strip of 512 x 2048", jpeg(512, 2048, 0, 0), Out::Colour, 1},
        {"a Deflate strip of 2000 x 3000, predictor 2, damaged near its end",
         coded(deflateStrip, BlockDamage::NearItsEnd), Out::Gray8, 0},
        {"the same cut 100 bytes before its end", coded(deflateStrip, BlockDamage::CutNearItsEnd), Out::Gray8, 0},
        {"the same, its first byte damaged", coded(deflateStrip, BlockDamage::FirstByte), Out::Gray8, 0},
        {"a Deflate tile of 1536 x 1536, predictor 2, damaged near its end",
         coded(deflateTile, BlockDamage::NearItsEnd), Out::Gray8, 0},
        {"an LZMA float tile of 512 x 512, predictor 3, cut near its end", coded(lzmaTile, BlockDamage::CutNearItsEnd),
         Out::Sample32, 0},
    };
    for (CostCase const& c : cases) {
        SCOPED_TRACE(c.what);
        double cpuSeconds[2] = {};
        for (bool damaged : {false, true}) {
            SCOPED_TRACE(damaged ? "damaged" : "its undamaged twin");
            std::string const path = dir.file("cost.tif");
            c.write(path, damaged);
            // What libtiff decodes of the damaged block (the file holds only it); the twin's rows
            // are told apart from zeros.
            LibtiffRun const libtiff = damaged && c.progressiveBlocks == 0 ? longestRun(path) : LibtiffRun();
            if (libtiff.rowBytes > 0) {
                ASSERT_LT(libtiff.rows, libtiff.block.size() / libtiff.rowBytes) << "the block is damaged";
            }
            VellTest::ChildRead const read = VellTest::inChild([&] {
                TiffRowSource::damageAsks() = {};
                std::vector<std::uint8_t> const rows = onlyFrameRows(codec, path, c.out);
                TiffRowSource::DamageAsks const asks = TiffRowSource::damageAsks();
                // Colour rows carry the frame's own alpha.
                bool zeros = true;
                for (std::size_t i = 0; i < rows.size() && zeros; ++i)
                    zeros = rows[i] == 0 || (c.out == Out::Colour && i % 4 == 3);
                if (rows.empty() || (!damaged && zeros))
                    return 3;
                if (!damaged)
                    return asks.damaged == 0 ? 0 : 8;
                // What the child asked, told where it is too much.
                auto const tooMuch = [&](std::uint64_t work) {
                    std::fprintf(stderr,
                                 "%llu damaged, %llu decodes (%llu failed, %llu rows decoded), %llu scanlines: "
                                 "%llu rows' work\n",
                                 static_cast<unsigned long long>(asks.damaged),
                                 static_cast<unsigned long long>(asks.decodes),
                                 static_cast<unsigned long long>(asks.failed),
                                 static_cast<unsigned long long>(asks.decodedRows),
                                 static_cast<unsigned long long>(asks.scanlines),
                                 static_cast<unsigned long long>(work));
                    return 7;
                };
                if (c.progressiveBlocks > 0) {
                    if (asks.damaged != std::uint64_t(c.progressiveBlocks) || asks.decodes != 0 || asks.scanlines != 0)
                        return tooMuch(0);
                    return zeros ? 0 : 4;
                }
                std::uint64_t const work = damageWork(asks, libtiff.rows);
                if (asks.damaged != 1 || work > 3 * (libtiff.block.size() / libtiff.rowBytes))
                    return tooMuch(work);
                return shownRun(rows, libtiff);
            });
            EXPECT_EQ(read.outcome, 0) << "7: more than three decodes' work, or a progressive stream decoded again";
            cpuSeconds[damaged] = read.cpuSeconds;
        }
        EXPECT_LT(cpuSeconds[1], 4 * cpuSeconds[0] + 0.05) << "undamaged: " << cpuSeconds[0] << " s of CPU";
    }
}

// libjpeg's refusals of a stream, which libtiff tells its error handler once for each decode that
// meets them, counted while one lives.
class JpegRefusals {
public:
    JpegRefusals()
    {
        sCount = 0;
        TIFFSetErrorHandler(count);
    }
    ~JpegRefusals() { TIFFSetErrorHandler(nullptr); }
    JpegRefusals(JpegRefusals const&) = delete;
    JpegRefusals& operator=(JpegRefusals const&) = delete;

    int taken()
    {
        int const n = sCount;
        sCount = 0;
        return n;
    }

private:
    static void count(char const* module, char const*, va_list)
    {
        if (module != nullptr && std::strcmp(module, "JPEGLib") == 0)
            ++sCount;
    }
    static int sCount;
};

int JpegRefusals::sCount = 0;

// A progressive JPEG strip or tile whose last scan libjpeg refuses gives no row when its whole
// decode fails (libjpeg reads every scan before the first row): each is decoded once per read, by
// the frame's rows and by its stored tiles, however many rows it holds and however many tiles
// point at its stream, where a search for the rows it gives would decode it again and again. So it
// is when its frame header does not follow its tables directly: libjpeg passes over fill bytes
// and, with a warning, stray bytes (a stuffed zero among them) before a marker.
TEST_F(TiffDamageCost, AProgressiveJpegBlockIsDecodedOnceARead)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    struct Stream {
        char const* what;
        unsigned char before; // the marker the bytes go before
        VellTest::Jpeg::Bytes bytes;
    };
    Stream const streams[] = {{"as libjpeg writes it", 0xC2, {}},
                              {"fill bytes before its frame header", 0xC2, {0xFF, 0xFF, 0xFF}},
                              {"stray bytes before its frame header", 0xC2, {0x00, 0x2A, 0xFF, 0x00, 0x17}},
                              {"stray bytes before its tables", 0xDB, {0x42, 0xFF, 0x00, 0xFF, 0xFF}}};
    struct Layout {
        char const* what;
        std::uint32_t width;
        std::uint32_t height;
        std::uint32_t tile; // 0: one strip
        int blocks;
    };
    Layout const layouts[] = {{"one tile of 256 x 256", 256, 256, 256, 1},
                              {"16 tiles on one stream", 1024, 1024, 256, 16},
                              {"one strip of 256 x 512", 256, 512, 0, 1}};
    for (Stream const& s : streams) {
        for (Layout const& l : layouts) {
            SCOPED_TRACE(std::string(s.what) + ", " + l.what);
            std::string const path = dir.file("progressive.tif");
            VellTest::Jpeg::Raster const picture =
                VellTest::Jpeg::plasma(256, int(l.tile > 0 ? l.tile : l.height), 3, 5);
            writeSharedJpegTiff(path, l.width, l.height, l.tile,
                                withBytesBefore(progressiveStream(picture, true), s.before, s.bytes));
            TiffReadFile file(codec, VellTest::pathSpec(path), nullptr);
            ASSERT_EQ(file.numFrames(), 1);
            std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(file.getFrame(0));
            ASSERT_NE(frame, nullptr);
            JpegRefusals refusals;
            std::vector<std::uint8_t> const rows = frameRows(*frame, Out::Colour);
            EXPECT_EQ(refusals.taken(), l.blocks) << "by the frame's rows";
            for (std::size_t i = 0; i < rows.size(); ++i)
                ASSERT_EQ(rows[i], i % 4 == 3 ? 255 : 0) << "byte " << i;
            if (l.tile == 0)
                continue;
            auto& tiles = dynamic_cast<Vell::DirectTileReadInterface&>(*frame);
            ASSERT_EQ(tiles.getTileSize(int(l.tile)), int(l.tile));
            std::vector<unsigned char> tile(std::size_t(l.tile) * l.tile * 4);
            for (std::uint32_t y = 0; y < l.height / l.tile; ++y)
                for (std::uint32_t x = 0; x < l.width / l.tile; ++x)
                    EXPECT_FALSE(tiles.getTileData(y, x, tile.data()));
            EXPECT_EQ(refusals.taken(), l.blocks) << "by its stored tiles";
        }
    }
}

// An uncompressed strip the file ends inside of, inside a row: the rows before that row are the
// file's, and that row reads as zeros, as a row decoded in part does, through every iterator that
// reads the layout; the rows after it too. Gray, RGB and 16-bit strips of 20 rows, the file cut
// halfway into row 13 of strip 0 (the directory first, so that the strip ends the file).
TEST_F(TiffDamageCost, ARowTheFileEndsInsideReadsAsZeros)
{
    struct Cut {
        char const* what;
        Spec file;
        std::vector<It> iterators;
    };
    Cut const cuts[] = {
        {"8-bit gray", Spec(8, 1, PHOTOMETRIC_MINISBLACK).sized(150, 20).strips(20),
         {It::UC8, It::Scan8, It::Mono8, It::Encoded8}},
        {"RGB", Spec(8, 3, PHOTOMETRIC_RGB).sized(150, 20).strips(20), {It::UC32, It::MonoRgb, It::Encoded32}},
        {"16-bit gray", Spec(16, 1, PHOTOMETRIC_MINISBLACK).sized(150, 20).strips(20), {It::UC16, It::Encoded16}},
    };
    constexpr int kCutRow = 13;
    for (Cut const& c : cuts) {
        SCOPED_TRACE(c.what);
        std::string const path = dir.file("cut.tif");
        Spec file = c.file;
        writeTiff(path, file.directoryFirst());
        std::uint64_t const rowBytes = std::uint64_t(file.width) * std::uint64_t(file.samples * file.bits / 8);
        std::uint64_t const offset = strileOf(path, 0).first;
        ASSERT_EQ(offset + rowBytes * std::uint64_t(file.height), VellTest::readBytes(path).size());
        for (It it : c.iterators) {
            SCOPED_TRACE(int(it));
            writeTiff(path, file);
            Out const out = outputOf(it);
            std::vector<std::uint8_t> const whole =
                expectedRows(path, file, it, 0, Expect(), 0, 0, file.width, file.height);
            cutFile(path, offset + rowBytes * kCutRow + rowBytes / 2);
            quiet();
            TIFF* tif = TIFFOpen(path.c_str(), "rcm");
            ASSERT_NE(tif, nullptr);
            std::vector<std::uint8_t> got;
            {
                auto rows = makeIterator(it, tif, 0, file.height, file.width, file.bits);
                Vell::DataBuffer row(rows->rowBytes());
                rows->beginReadingRows();
                for (int y = 0; y < file.height; ++y) {
                    rows->getRow(&row);
                    std::vector<std::uint8_t> const pixels = pixelBytes(out, row, file.width);
                    got.insert(got.end(), pixels.begin(), pixels.end());
                    if (y + 1 < file.height)
                        rows->incrementRowPointer();
                }
            }
            TIFFClose(tif);
            ASSERT_EQ(got.size(), whole.size());
            std::size_t const outRow = std::size_t(bytesOf(out, file.width));
            for (int y = 0; y < file.height; ++y) {
                for (std::size_t i = 0; i < outRow; ++i) {
                    std::size_t const at = std::size_t(y) * outRow + i;
                    std::uint8_t const want = y < kCutRow ? whole[at] : out == Out::Colour && i % 4 == 3 ? 255 : 0;
                    ASSERT_EQ(got[at], want) << "row " << y << " byte " << i;
                }
            }
        }
    }
}

// Wrong rows can show before libtiff's decoder notices the damage, with Deflate, LZW and LZMA
// alike: gray strips of 16 rows with predictor 2 and float tiles of 128 x 128 with predictor 3,
// one of their stored bytes changed, 5% into them, 10% ... 95% (here an LZW tile changed 30% in
// shows 127 of its rows, 89 of them wrong; a Deflate strip changed 20% in, 15 rows, 13 wrong; an
// LZMA strip changed 70% in, 14 rows, 3 wrong). Every block libtiff finds damaged shows a run of
// rows from its top that libtiff decodes whole, libtiff's decode of them, zeros after (at least
// half the rows it decodes, all of them for a strip); and for each codec some damage shows rows
// that are not the undamaged block's.
TEST_F(TiffDamageCost, WrongRowsCanShowBeforeTheDecoderNoticesTheDamage)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    for (std::uint16_t compression : {COMPRESSION_ADOBE_DEFLATE, COMPRESSION_LZW, COMPRESSION_LZMA}) {
        SCOPED_TRACE(compression);
        bool wrongRowsShown = false;
        CodedFile const strip = codedStrips(compression, PREDICTOR_HORIZONTAL, 150, 32, 16);
        CodedFile const tile = asFloats(codedTile(compression, PREDICTOR_FLOATINGPOINT, 128));
        for (CodedFile const& coded : {strip, tile}) {
            SCOPED_TRACE(coded.tiled ? "float tile" : "gray strip");
            std::string const path = dir.file("wrong.tif");
            writeCodedFile(path, coded);
            std::vector<std::uint8_t> const file = VellTest::readBytes(path);
            auto const [offset, count] = strileOf(path, 0);
            for (int percent = 5; percent < 100; percent += 5) {
                SCOPED_TRACE(std::to_string(percent) + "%");
                std::vector<std::uint8_t> bytes = file;
                bytes[std::size_t(offset + count * std::uint64_t(percent) / 100)] ^= 0x55;
                VellTest::writeBytes(path, bytes);
                if (libtiffDecodesWhole(path, 0))
                    continue;
                LibtiffRun const libtiff = longestRun(path);
                quiet();
                TIFF* tif = TIFFOpen(path.c_str(), "rcm");
                ASSERT_NE(tif, nullptr);
                std::uint64_t const rowBytes = libtiff.rowBytes;
                std::uint64_t const bytesOfBlock = libtiff.block.size();
                // The undamaged block, and what the library shows of the damaged one.
                std::unique_ptr<std::vector<std::uint8_t>> const undamaged =
                    libtiffDecode(tif, 0, file, bytesOfBlock / rowBytes, rowBytes);
                ASSERT_NE(undamaged, nullptr);
                TiffMissingFill const fill(tif);
                std::vector<std::uint8_t> shown(std::size_t(bytesOfBlock), 0);
                EXPECT_EQ(TiffRowSource::readStrile(tif, 0, shown.data(), bytesOfBlock, fill),
                          TiffRowSource::Strile::kDamaged);
                TIFFClose(tif);
                EXPECT_EQ(shownRun(shown, libtiff), 0);
                std::uint64_t rows = 0;
                while (rows * rowBytes < shown.size() &&
                       !std::all_of(shown.begin() + std::ptrdiff_t(rows * rowBytes),
                                    shown.begin() + std::ptrdiff_t((rows + 1) * rowBytes),
                                    [](std::uint8_t v) { return v == 0; }))
                    ++rows;
                if (!coded.tiled) {
                    EXPECT_EQ(rows, libtiff.rows) << "a strip shows the most rows libtiff decodes";
                }
                wrongRowsShown = wrongRowsShown ||
                                 !std::equal(shown.begin(), shown.begin() + std::ptrdiff_t(rows * rowBytes),
                                             undamaged->begin());
            }
        }
        EXPECT_TRUE(wrongRowsShown);
    }
}

} // namespace
