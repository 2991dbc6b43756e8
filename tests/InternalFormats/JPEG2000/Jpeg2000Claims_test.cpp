// Files whose headers claim more than the file can code, or more than a decode can lay out, are
// refused when the frame is made; flat images that code in a few bytes read as ever.
#include "InternalFormats/JPEG2000/Jpeg2000FormatCodec.h"
#include "Jpeg2000Rows.h"
#include "TestSupport.h"
#include "Vell/FormatCodecExceptions.h"
#include "Vell/ReadImageFileInterface.h"
#include "Vell/RowIteratorInterface.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using Codec = Vell::FormatCodecException;
using VellTest::Delivered;
using VellTest::Window;

char const* const kTooSmall = "Jpeg2000ReadFileFrame: JPEG 2000 file too small for the image it claims";
char const* const kTileTooLarge = "Jpeg2000ReadFileFrame: tile too large to decode";
char const* const kTileGrid = "Jpeg2000ReadFileFrame: unsupported tile grid";

class Jpeg2000ClaimsTest : public VellTest::SessionTest {
protected:
    std::unique_ptr<Vell::ReadImageFileInterface> open(std::string const& path)
    {
        Vell::FileSpecifier const spec = VellTest::pathSpec(path);
        return std::unique_ptr<Vell::ReadImageFileInterface>(codec.openImage(&spec));
    }

    std::unique_ptr<Vell::ReadImageFileFrameInterface> frameOf(std::string const& path)
    {
        return std::unique_ptr<Vell::ReadImageFileFrameInterface>(open(path)->getFrame(0));
    }

    // The first `keep` bytes of a data file, as a file of the test's own.
    std::string cut(std::string const& name, double keep)
    {
        std::ifstream in(VellTest::dataFile("jpeg2000/" + name), std::ios::binary);
        std::vector<char> const bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string const path = dir.file("cut-" + name);
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size() * keep));
        return path;
    }

    Jpeg2000FormatCodec codec;
};

// Every pixel delivered has these bytes (1 for gray, 4 for RGB and its 255).
void expectEvery(Delivered const& got, std::vector<unsigned char> const& pixel)
{
    int const pixelBytes = static_cast<int>(pixel.size());
    int wrong = 0;
    for (int r = 0; r < got.rows; ++r)
        for (int c = 0; c < got.columns; ++c)
            for (int b = 0; b < pixelBytes; ++b)
                wrong += got.at(c, r, b, pixelBytes) != pixel[static_cast<std::size_t>(b)];
    EXPECT_EQ(wrong, 0);
}

// Made by tests/data/jpeg2000/make_claims.py, each of about a hundred bytes but the last. Read,
// each would have had OpenJPEG walk hundreds of thousands of packets that are not there, or lay
// out code-blocks by the gigabyte, for any area, however small; the last would have had it give
// its tiles some 300 MB of coding parameters on reading the main header.
TEST_F(Jpeg2000ClaimsTest, VastClaimsAreRefusedWhenTheFrameIsMade)
{
    struct {
        char const* file;
        char const* message;
    } const cases[] = {
        // More packets than bytes: small precincts, many layers, small precincts a tile asks for.
        {"claim_precincts.j2k", kTooSmall},
        {"claim_layers.j2k", kTooSmall},
        {"claim_tile_precincts.j2k", kTooSmall},
        // Millions of code-blocks in one tile, asked for in the main header, by a tile-part
        // header (first or later tile-part, COD or COC), or hidden where OpenJPEG finds it.
        {"claim_small_blocks.j2k", kTileTooLarge},
        {"claim_tile_cod.j2k", kTileTooLarge},
        {"claim_later_tile_cod.j2k", kTileTooLarge},
        {"claim_tile_coc.j2k", kTileTooLarge},
        {"claim_hidden_cod.j2k", kTileTooLarge},
        {"claim_tile_components.j2k", kTileGrid},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.file);
        std::string const path = VellTest::dataFile(std::string("jpeg2000/") + c.file);
        EXPECT_NE(codec.isDecodableFile(VellTest::pathSpec(path), nullptr), Vell::ImageFormatCodec::kDecodable);
        std::unique_ptr<Vell::ReadImageFileInterface> file = open(path);
        EXPECT_VELL_THROW(delete file->getFrame(0), Codec, c.message, Codec::kCorruptImageFile);
    }
}

// opj_compress's flat images (tests/data/jpeg2000/make_fixtures.sh): 16 million pixels in 292
// bytes, and precincts, tiles and layers whose packets are nearly all empty, a byte each.
TEST_F(Jpeg2000ClaimsTest, FlatImagesOfAnEncoderReadWhole)
{
    struct {
        char const* file;
        int width;
        int height;
        std::vector<unsigned char> pixel;
    } const cases[] = {
        {"flat_4000.j2k", 4000, 4000, {200}},
        {"flat_precincts.jp2", 400, 400, {10, 200, 90, 255}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.file);
        std::string const path = VellTest::dataFile(std::string("jpeg2000/") + c.file);
        EXPECT_EQ(codec.isDecodableFile(VellTest::pathSpec(path), nullptr), Vell::ImageFormatCodec::kDecodable);
        std::unique_ptr<Vell::ReadImageFileFrameInterface> frame = frameOf(path);
        Delivered const whole = VellTest::readFrame(*frame);
        ASSERT_EQ(whole.columns, c.width);
        ASSERT_EQ(whole.rows, c.height);
        expectEvery(whole, c.pixel);
        Window reduced;
        reduced.scaledWidth = c.width / 8;
        reduced.scaledHeight = c.height / 8;
        expectEvery(VellTest::readFrame(*frame, reduced), c.pixel);
    }
}

// Cut to 60%, the file no longer holds a byte for each packet its header promises, and is
// refused with the frame; cut to 95%, it still could, and fails where its data ends, as files
// cut short always have.
TEST_F(Jpeg2000ClaimsTest, FilesCutShortFailAsBefore)
{
    std::string const refused = cut("flat_precincts.jp2", 0.6);
    EXPECT_VELL_THROW(delete open(refused)->getFrame(0), Codec, kTooSmall, Codec::kCorruptImageFile);

    std::unique_ptr<Vell::ReadImageFileFrameInterface> frame = frameOf(cut("flat_precincts.jp2", 0.95));
    auto const failure = VellTest::caught<Codec>([&] { VellTest::readFrame(*frame); });
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->getExceptionType(), Codec::kCorruptImageFile);
}

// A flat image coded in its bare packets is a valid file however vast: no bound on the bytes of
// its packets can refuse it. Its tile is laid out within what a decode may take.
TEST_F(Jpeg2000ClaimsTest, ClaimsMadeGoodAreRead)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    std::unique_ptr<Vell::ReadImageFileFrameInterface> vast = frameOf(VellTest::dataFile("jpeg2000/flat_65536.j2k"));
    int rows = 0;
    int columns = 0;
    vast->dimensions(rows, columns);
    EXPECT_EQ(rows, 65536);
    EXPECT_EQ(columns, 65536);

    std::unique_ptr<Vell::ReadImageFileFrameInterface> large = frameOf(VellTest::dataFile("jpeg2000/flat_16384.j2k"));
    Window window;
    window.firstRow = 9000;
    window.lastRow = 9015;
    window.firstColumn = 16000;
    Delivered const got = VellTest::readFrame(*large, window);
    ASSERT_EQ(got.rows, 16);
    ASSERT_EQ(got.columns, 384);
    expectEvery(got, {128});
}

// A bare codestream of one tile: `components` 8-bit components, 5 levels, code-blocks of
// 2^blockSize, one precinct a resolution, and an empty packet for each (a flat image).
std::vector<unsigned char> flatCodestream(std::uint32_t side, int components, int blockSize)
{
    std::vector<unsigned char> bytes;
    auto put16 = [&](unsigned value) {
        bytes.push_back(static_cast<unsigned char>(value >> 8));
        bytes.push_back(static_cast<unsigned char>(value));
    };
    auto put32 = [&](std::uint32_t value) {
        put16(value >> 16);
        put16(value & 0xFFFF);
    };
    int const levels = 5;
    put16(0xFF4F);
    put16(0xFF51);
    put16(38 + 3 * static_cast<unsigned>(components));
    put16(0);
    for (std::uint32_t value : {side, side, 0u, 0u, side, side, 0u, 0u})
        put32(value);
    put16(static_cast<unsigned>(components));
    for (int c = 0; c < components; ++c)
        bytes.insert(bytes.end(), {0x07, 0x01, 0x01});
    put16(0xFF52);
    put16(12);
    bytes.insert(bytes.end(), {0x00, 0x00, 0x00, 0x01, 0x00, static_cast<unsigned char>(levels),
                               static_cast<unsigned char>(blockSize - 2), static_cast<unsigned char>(blockSize - 2), 0x00,
                               0x01});
    put16(0xFF5C);
    put16(4 + 3 * levels);
    bytes.push_back(0x40);
    bytes.push_back(9 << 3);
    bytes.insert(bytes.end(), 3 * levels, 10 << 3);
    unsigned const packets = static_cast<unsigned>((levels + 1) * components);
    put16(0xFF90);
    put16(10);
    put16(0);
    put32(12 + 2 + packets);
    bytes.insert(bytes.end(), {0x00, 0x01});
    put16(0xFF93);
    bytes.insert(bytes.end(), packets, 0x00);
    put16(0xFFD9);
    return bytes;
}

// The bounds the README gives: an untiled image is laid out up to 5 x 2^20 code-blocks (with one
// precinct a resolution, its pixels times components up to about 5 x 2^30 in code-blocks of
// 32 x 32), and up to 65536 x 65536 pixels a tile, whichever comes first.
TEST_F(Jpeg2000ClaimsTest, UntiledImagesAreLaidOutUpToTheCodeBlockBound)
{
    char const* const kTileSize = "Jpeg2000ReadFileFrame: unsupported tile size";
    struct {
        std::uint32_t side;
        int components;
        int blockSize;
        char const* refusal;   // null: the frame is made
    } const cases[] = {
        {42241, 3, 5, nullptr}, {42242, 3, 5, kTileTooLarge},
        {36608, 4, 5, nullptr}, {36609, 4, 5, kTileTooLarge},
        // gray in 32 x 32 and RGBA in 64 x 64 code-blocks meet the tile size first
        {65536, 1, 5, nullptr}, {65537, 1, 5, kTileSize},
        {65536, 4, 6, nullptr}, {65537, 4, 6, kTileSize},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.side << " square, " << c.components << " components, code-blocks of "
                                          << (1 << c.blockSize));
        std::vector<unsigned char> const bytes = flatCodestream(c.side, c.components, c.blockSize);
        std::string const path = dir.file("flat.j2k");
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<char const*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (c.refusal == nullptr) {
            std::unique_ptr<Vell::ReadImageFileFrameInterface> frame = frameOf(path);
            int rows = 0;
            int columns = 0;
            frame->dimensions(rows, columns);
            EXPECT_EQ(columns, static_cast<int>(c.side));
        } else {
            EXPECT_VELL_THROW(delete open(path)->getFrame(0), Codec, c.refusal, Codec::kCorruptImageFile);
        }
    }
}

} // namespace
