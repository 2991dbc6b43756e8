// Damaged strips and tiles coded with a predictor read as pixels: the rows their decode gave whole,
// the predictor undone as libtiff undoes it for a whole block, and zeros after them.
#include "ImageRows.h"
#include "TestSupport.h"
#include "TiffReadLayouts.h"

#include "Vell/ReadImageFileInterface.h"
#include "VellFormats/TIFF/TiffFormatCodec.h"
#include "VellFormats/TIFF/TiffReadFile.h"

#include <tiffio.h>

#include <algorithm>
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

} // namespace
