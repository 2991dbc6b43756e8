// MrSID files that claim more image than they code. Both generations code a region without detail
// in no bytes at all, so a file of a hundred bytes decodes to black (or flat) at any size, and the
// project's own encoders write black images that way by default. Nothing is refused for how little
// a file codes: the frame decodes by windows, and a window costs what it holds, whatever the image
// claims (these tests read 512 x 512 windows of 65500 x 65500 claims).

#include "MrSidRows.h"
#include "InternalFormats/MrSID/MrSidFormatCodec.h"
#include "MG3ColorModel.h"
#include "MGClaimFiles.h"
#include "TestSupport.h"
#include "Vell/FormatCodecExceptions.h"
#include "Vell/ReadImageFileInterface.h"
#include "Vell/RowIteratorInterface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

using VellTest::writeBytes;

Bytes readBytes(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes fileBytes(MrSidTest::EncodedImage const& image) { return MrSidTest::sidFileBytes(image); }
Bytes fileBytes(MG2Enc::Encoded const& image) { return Bytes(image.bytes.begin(), image.bytes.end()); }

// A gray tile of `side` x `side` pixels of 1 m with its upper-left corner at (x, y).
MrSidTest::MosaicTile tileAt(MrSidTest::EncodedImage const& image, unsigned number, double x, double y,
                             double side = 16)
{
    MrSidTest::MosaicTile tile;
    tile.imageNumber = number;
    tile.mg3 = &image;
    tile.hasGeoref = true;
    double const numbers[6] = {x + 0.5, y - 0.5, x + side - 0.5, y - side + 0.5, 1.0, 1.0};
    std::copy(numbers, numbers + 6, tile.georef);
    return tile;
}

// Every sample of the rows that is not the pixel's (as the frame delivers it).
std::size_t mismatches(MrSidTestRows::Rows const& rows, std::vector<std::uint8_t> const& pixel)
{
    std::size_t n = 0;
    for (std::vector<std::uint8_t> const& row : rows)
        for (std::size_t i = 0; i < row.size(); ++i)
            n += row[i] != pixel[i % pixel.size()];
    return n;
}

// A file the codec has opened, its frame (null when there is none) and the frame's size.
struct Opened {
    std::unique_ptr<Vell::ReadImageFileInterface> file;
    std::unique_ptr<Vell::ReadImageFileFrameInterface> frame;
    int width = 0, height = 0;
};

class MrSidLimits : public VellTest::SessionTest {
protected:
    Opened open(Bytes const& bytes)
    {
        std::string const path = dir.file("image.sid");
        writeBytes(path, bytes);
        Vell::FileSpecifier spec = VellTest::pathSpec(path);
        EXPECT_EQ(codec.isDecodableFile(spec, nullptr), Vell::ImageFormatCodec::kDecodable);
        Opened opened;
        opened.file.reset(codec.openImage(&spec));
        if (opened.file)
            opened.frame.reset(opened.file->getFrame(0));
        if (opened.frame)
            opened.frame->dimensions(opened.height, opened.width);
        return opened;
    }

    MrSidFormatCodec codec;
};

} // namespace

// The hostile claims of 65500 x 65500 pixels: coded nothing, black as the encoders lay it out,
// and the coarsest subband coded with the value 1 (169 bytes); a window of each reads what the
// file codes. The fixtures come from tests/data/mrsid/make_claim_fixtures.py.
TEST_F(MrSidLimits, VastClaimsReadByTheWindow)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    MrSidTest::EncodedImage const one = MrSidClaims::mg3Flat(65500, 65500, {1});
    struct Case {
        char const* what;
        Bytes bytes;
        std::vector<std::uint8_t> pixel;
    };
    Case const cases[] = {
        {"generation 2, RGB, no subbands", readBytes(VellTest::dataFile("mrsid/mg2_claims_65500.sid")), {0, 0, 0, 255}},
        {"generation 3, RGB, no planes", readBytes(VellTest::dataFile("mrsid/mg3_claims_65500.sid")), {0, 0, 0, 255}},
        {"generation 3, RGB, black as mksid3 writes it",
         MrSidClaims::mg3WithoutPlanes(65500, 65500, 3, 5, 64), {0, 0, 0, 255}},
        {"generation 3, gray, subblocks of 32768", MrSidClaims::mg3WithoutPlanes(65500, 65500, 1, 1, 32768), {0}},
        {"generation 3, gray, subblocks of 16", MrSidClaims::mg3WithoutPlanes(65500, 65500, 1, 5, 16), {0}},
        {"generation 3, gray, the coarsest subband coded with 1", fileBytes(one), {1}},
        {"generation 2, gray, no subbands, past 256 MiB", MrSidClaims::mg2WithoutSubbands(16384, 16385, 1), {0}},
    };
    ASSERT_EQ(fileBytes(one).size(), 169u);
    EXPECT_EQ(MrSidClaims::mg3WithoutPlanes(65500, 65500, 3), cases[1].bytes);
    EXPECT_EQ(MrSidClaims::mg2WithoutSubbands(65500, 65500, 3), cases[0].bytes);
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.bytes.empty());
        Opened const opened = open(c.bytes);
        ASSERT_NE(opened.frame, nullptr);
        int const height = opened.height, width = opened.width;
        std::unique_ptr<Vell::RowIteratorInterface> rows(opened.frame->getRowIterator());
        // The middle, and the last corner.
        int const top = height / 2 - 256, left = width / 2 - 256;
        MrSidTestRows::Rows const middle = MrSidTestRows::iterate(*rows, top, left, top + 511, left + 511);
        ASSERT_EQ(middle.size(), 512u);
        ASSERT_EQ(middle[0].size(), 512 * c.pixel.size());
        EXPECT_EQ(mismatches(middle, c.pixel), 0u);
        MrSidTestRows::Rows const corner =
            MrSidTestRows::iterate(*rows, height - 100, width - 100, height - 1, width - 1);
        EXPECT_EQ(mismatches(corner, c.pixel), 0u);
    }
}

// Mosaics read over their whole canvas, however far apart their tiles lie: the canvas between
// them is the background (0).
TEST_F(MrSidLimits, MosaicsOfFarApartTilesRead)
{
    MrSidTest::SourceImage source;
    source.width = source.height = 16;
    source.bands.emplace_back(256, 90);
    MrSidTest::EncoderOptions options;
    options.levels = 2;
    options.subblockSize = 16;
    MrSidTest::EncodedImage const tile = MrSidTest::encodeImage(source, options);
    MrSidTest::EncodedImage const black = MrSidClaims::mg3Flat(2112, 2112, {0});
    struct Case {
        char const* what;
        Bytes bytes;
        int side;
        std::uint8_t first; // the first tile's value
    };
    Case const cases[] = {
        {"two 16 x 16 tiles a million pixels apart",
         MrSidTest::mosaicFileBytes({tileAt(tile, 1, 0, 0), tileAt(tile, 2, 1e6, -1e6)}), 1000016, 90},
        {"a black tile and a small one far apart",
         MrSidTest::mosaicFileBytes({tileAt(black, 1, 0, 0, 2112), tileAt(tile, 2, 30000, -30000)}), 30016, 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Opened const opened = open(c.bytes);
        ASSERT_NE(opened.frame, nullptr);
        int const height = opened.height, width = opened.width;
        EXPECT_EQ(width, c.side);
        EXPECT_EQ(height, c.side);
        std::unique_ptr<Vell::RowIteratorInterface> rows(opened.frame->getRowIterator());
        EXPECT_EQ(mismatches(MrSidTestRows::iterate(*rows, 0, 0, 15, 15), {c.first}), 0u);
        EXPECT_EQ(mismatches(MrSidTestRows::iterate(*rows, height / 2, width / 2, height / 2 + 511, width / 2 + 511),
                             {0}),
                  0u);
        EXPECT_EQ(mismatches(MrSidTestRows::iterate(*rows, height - 16, width - 16, height - 1, width - 1), {90}),
                  0u);
    }
}

// Flat and black images as the encoders write them, up to sizes they would take minutes to code,
// read flat: at full size in two corners, and whole reduced.
TEST_F(MrSidLimits, FlatImagesOfBothGenerationsReadFlat)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    struct Case {
        char const* what;
        Bytes bytes;
        int width, height;
        std::vector<std::uint8_t> pixel; // as the frame delivers it
        // Generation 2 codes lossily: its flat value is within 1 of the source's.
        bool exact;
    };
    MrSidTest::EncoderOptions options;
    options.levels = 5;
    MrSidTest::SourceImage gray;
    gray.width = gray.height = 2048;
    gray.bands.emplace_back(std::size_t(2048) * 2048, 77);
    Case const cases[] = {
        {"generation 3, gray, 2048 x 2048", fileBytes(MrSidTest::encodeImage(gray, options)), 2048, 2048, {77}, true},
        {"generation 3, gray, 16400 x 16400", fileBytes(MrSidClaims::mg3Flat(16400, 16400, {77})), 16400, 16400, {77},
         true},
        {"generation 3, RGB, 8200 x 8300", fileBytes(MrSidClaims::mg3Flat(8200, 8300, {200, 100, 50})), 8200, 8300,
         {200, 100, 50, 255}, true},
        {"generation 3, RGB as YIQ, 8300 x 8200",
         fileBytes(MrSidClaims::mg3Flat(8300, 8200, {30, 160, 220}, MrSidTest::kColorYIQ)), 8300, 8200,
         {30, 160, 220, 255}, true},
        // mksid3 on a black 8200 x 8200 RGB GeoTIFF of gdal_create (173 bytes).
        {"generation 3, RGB, black, 8200 x 8200", readBytes(VellTest::dataFile("mrsid/mksid3_black_8200.sid")), 8200,
         8200, {0, 0, 0, 255}, true},
        {"generation 3, RGB, black, 65500 x 65500", MrSidClaims::mg3WithoutPlanes(65500, 65500, 3, 5, 64), 65500,
         65500, {0, 0, 0, 255}, true},
        // What mksid2 writes for a black 16400 x 16400 gray GeoTIFF, byte for byte.
        {"generation 2, gray, black, 16400 x 16400", MrSidClaims::mg2Black(16400, 16400, 1), 16400, 16400, {0}, true},
        {"generation 2, RGB, black, 8200 x 8200", MrSidClaims::mg2Black(8200, 8200, 3), 8200, 8200, {0, 0, 0, 255},
         true},
        {"generation 2, gray, 17600 x 16000", fileBytes(MrSidClaims::mg2Magnified(1100, 1000, {77}, 4)), 17600, 16000,
         {77}, false},
        {"generation 2, RGB, 9600 x 8800", fileBytes(MrSidClaims::mg2Magnified(600, 550, {200, 100, 50}, 4)), 9600,
         8800, {200, 100, 50, 255}, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.bytes.empty());
        Opened const opened = open(c.bytes);
        ASSERT_NE(opened.frame, nullptr);
        int const height = opened.height, width = opened.width;
        ASSERT_EQ(width, c.width);
        ASSERT_EQ(height, c.height);

        std::unique_ptr<Vell::RowIteratorInterface> rows(opened.frame->getRowIterator());
        std::vector<MrSidTestRows::Rows> reads = {
            MrSidTestRows::iterate(*rows, 0, 0, 31, 31),
            MrSidTestRows::iterate(*rows, height - 32, width - 32, height - 1, width - 1),
        };
        // Reduced whole where the coarsest level is small enough to read.
        if (width <= 17600)
            reads.push_back(
                MrSidTestRows::iterate(*rows, 0, 0, height - 1, width - 1, Vell::Size(width / 64, height / 64)));
        std::vector<std::uint8_t> const first = reads[0].at(0);
        ASSERT_GE(first.size(), c.pixel.size());
        for (std::size_t k = 0; k < c.pixel.size(); ++k)
            EXPECT_NEAR(first[k], c.pixel[k], c.exact ? 0 : 1) << "sample " << k;
        std::vector<std::uint8_t> const pixel(first.begin(), first.begin() + static_cast<long>(c.pixel.size()));
        for (MrSidTestRows::Rows const& read : reads)
            EXPECT_EQ(mismatches(read, pixel), 0u);
    }
}
