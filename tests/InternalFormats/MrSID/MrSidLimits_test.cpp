// MrSID files that claim more image than they code: both generations code a region without
// detail in no bytes, so a file of a hundred bytes decodes to black at any size. A frame of more
// than 256 MiB of rows is refused before any row is decoded or paged unless some subband's coded
// blocks or subblocks (for a mosaic, its tiles' over its canvas) cover 1/64 of it; flat images,
// which code little but all of themselves, read.

#include "MrSidFlatFiles.h"
#include "MrSidRows.h"
#include "InternalFormats/MrSID/MrSidFormatCodec.h"
#include "MG3ColorModel.h"
#include "MG3TestEncoder.h"
#include "TestSupport.h"
#include "Vell/FileReadDescriptor.h"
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
using Codec = Vell::FormatCodecException;

char const* const kMessage = "MrSID file too small for the image it claims";

void writeBytes(std::string const& path, Bytes const& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<char const*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes readBytes(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void put32(Bytes& bytes, unsigned value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}

// A generation-2 file of 77 bytes whose 13 subbands (4 levels) are all absent, as
// tests/data/mrsid/make_claim_fixtures.py writes them: an image of zeros of any size.
Bytes mg2WithoutSubbands(unsigned width, unsigned height, unsigned bands)
{
    Bytes bytes = {'m', 's', 'i', 'd', 1, 0, 1};
    for (unsigned value : {bands, 4u, width, height})
        put32(bytes, value);
    bytes.resize(bytes.size() + 4 * 13, 0);
    bytes.insert(bytes.end(), {0xFF, 0xD3});
    return bytes;
}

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

// Bytes of the rows a frame delivers.
long long frameBytes(Vell::ReadImageFileFrameInterface& frame)
{
    int height = 0, width = 0;
    frame.dimensions(height, width);
    return static_cast<long long>(height) * width * (frame.bitsPerPixel() == Vell::DataModelAttributes::kBits8 ? 1 : 4);
}

class MrSidLimits : public VellTest::SessionTest {
protected:
    // The bytes as a file the codec has opened; its name in `spec`.
    std::unique_ptr<Vell::ReadImageFileInterface> open(Bytes const& bytes, Vell::FileSpecifier& spec)
    {
        std::string const path = dir.file("image.sid");
        writeBytes(path, bytes);
        spec = VellTest::pathSpec(path);
        std::unique_ptr<Vell::ReadImageFileInterface> file(codec.openImage(&spec));
        EXPECT_NE(file, nullptr);
        return file;
    }

    MrSidFormatCodec codec;
};

} // namespace

TEST_F(MrSidLimits, LargeImagesThatCodeTooLittleOfThemselvesAreRefusedWithTheFrame)
{
    MrSidTest::SourceImage source;
    source.width = source.height = 16;
    source.bands.emplace_back(256);
    for (std::size_t i = 0; i < 256; ++i)
        source.bands[0][i] = static_cast<std::int32_t>(40 + i % 200);
    MrSidTest::EncoderOptions options;
    options.levels = 2;
    options.subblockSize = 16;
    MrSidTest::EncodedImage const tile = MrSidTest::encodeImage(source, options);
    // 2112 x 2112 coded whole: with the small tile 4,460,800 pixels, 1/64 of a canvas of 16,896
    // x 16,896.
    MrSidTest::EncodedImage const flat = MrSidFlat::mg3(2112, 2112, {90});

    struct Case {
        char const* what;
        Bytes bytes;
        int width, height; // of a frame that stands; 0 when refused
        bool blackLastRow;
    };
    Case const cases[] = {
        // tests/data/mrsid/make_claim_fixtures.py: RGB, 65500 x 65500, no subbands (77 bytes).
        {"generation 2, 65500 x 65500", readBytes(VellTest::dataFile("mrsid/mg2_claims_65500.sid")), 0, 0, false},
        // The same, every bit plane absent (91 bytes).
        {"generation 3, 65500 x 65500", readBytes(VellTest::dataFile("mrsid/mg3_claims_65500.sid")), 0, 0, false},
        {"generation 2, gray, no subbands, one row past 256 MiB", mg2WithoutSubbands(16384, 16385, 1), 0, 0, false},
        {"generation 2, gray, no subbands, 256 MiB", mg2WithoutSubbands(16384, 16384, 1), 16384, 16384, true},
        // The canvas spans the tiles and the void between them.
        {"two 16 x 16 tiles a million pixels apart",
         MrSidTest::mosaicFileBytes({tileAt(tile, 1, 0, 0), tileAt(tile, 2, 1e6, -1e6)}), 0, 0, false},
        {"two 16 x 16 tiles 100 pixels apart",
         MrSidTest::mosaicFileBytes({tileAt(tile, 1, 0, 0), tileAt(tile, 2, 100, -100)}), 116, 116, false},
        {"a flat tile over 1/64 of the canvas",
         MrSidTest::mosaicFileBytes({tileAt(flat, 1, 0, 0, 2112), tileAt(tile, 2, 16384, -16384)}), 16400, 16400,
         false},
        {"a flat tile under 1/64 of the canvas",
         MrSidTest::mosaicFileBytes({tileAt(flat, 1, 0, 0, 2112), tileAt(tile, 2, 16884, -16884)}), 0, 0, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.bytes.empty());
        Vell::FileSpecifier spec;
        std::unique_ptr<Vell::ReadImageFileInterface> file = open(c.bytes, spec);
        ASSERT_NE(file, nullptr);
        // The file is the codec's: the claim shows when a frame is asked for.
        EXPECT_EQ(codec.isDecodableFile(spec, nullptr), Vell::ImageFormatCodec::kDecodable);
        if (c.width == 0) {
            EXPECT_VELL_THROW(delete file->getFrame(0), Codec, kMessage, Codec::kCorruptImageFile);
            // The host's way in refuses as the frame does: no image is made, no row decoded or paged.
            EXPECT_VELL_THROW(Vell::FileReadDescriptor descriptor(spec, &codec), Codec, kMessage,
                              Codec::kCorruptImageFile);
            continue;
        }
        std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(file->getFrame(0));
        ASSERT_NE(frame, nullptr);
        int height = 0, width = 0;
        frame->dimensions(height, width);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        std::unique_ptr<Vell::RowIteratorInterface> rows(frame->getRowIterator());
        MrSidTestRows::Rows const last = MrSidTestRows::iterate(*rows, height - 1, 0, height - 1, width - 1);
        ASSERT_EQ(last.size(), 1u);
        ASSERT_EQ(last[0].size(), static_cast<std::size_t>(width));
        // The generation-2 file's absent subbands are zeros; a mosaic's second tile ends its last
        // row.
        bool const black = std::count(last[0].begin(), last[0].end(), 0) == width;
        EXPECT_EQ(black, c.blackLastRow);
    }
}

TEST_F(MrSidLimits, FlatImagesOfBothGenerationsReadFlat)
{
    struct Case {
        char const* what;
        Bytes bytes;
        int width, height;
        std::vector<std::uint8_t> pixel; // as the frame delivers it
        // Generation 2 codes lossily: its flat value is within 1 of the source's.
        bool exact;
    };
    auto mg3 = [](MrSidTest::EncodedImage const& image) { return MrSidTest::sidFileBytes(image); };
    auto mg2 = [](MG2Enc::Encoded const& image) { return Bytes(image.bytes.begin(), image.bytes.end()); };
    MrSidTest::EncoderOptions options;
    options.levels = 5;
    MrSidTest::SourceImage gray;
    gray.width = gray.height = 2048;
    gray.bands.emplace_back(std::size_t(2048) * 2048, 77);
    Bytes const small = mg3(MrSidTest::encodeImage(gray, options));
    // The bound of old, 16384 bytes of rows to a byte of file, refused it.
    EXPECT_GT(2048LL * 2048, 16384LL * static_cast<long long>(small.size()));
    Case const cases[] = {
        {"generation 3, gray, 2048 x 2048", small, 2048, 2048, {77}, true},
        {"generation 3, gray, 16400 x 16400", mg3(MrSidFlat::mg3(16400, 16400, {77})), 16400, 16400, {77}, true},
        {"generation 3, RGB, 8200 x 8300", mg3(MrSidFlat::mg3(8200, 8300, {200, 100, 50})), 8200, 8300,
         {200, 100, 50, 255}, true},
        {"generation 3, RGB as YIQ, 8300 x 8200", mg3(MrSidFlat::mg3(8300, 8200, {30, 160, 220}, MrSidTest::kColorYIQ)),
         8300, 8200, {30, 160, 220, 255}, true},
        {"generation 2, gray, 17600 x 16000", mg2(MrSidFlat::mg2(1100, 1000, {77}, 4)), 17600, 16000, {77}, false},
        {"generation 2, RGB, 9600 x 8800", mg2(MrSidFlat::mg2(600, 550, {200, 100, 50}, 4)), 9600, 8800,
         {200, 100, 50, 255}, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Vell::FileSpecifier spec;
        std::unique_ptr<Vell::ReadImageFileInterface> file = open(c.bytes, spec);
        ASSERT_NE(file, nullptr);
        std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(file->getFrame(0));
        ASSERT_NE(frame, nullptr);
        int height = 0, width = 0;
        frame->dimensions(height, width);
        ASSERT_EQ(width, c.width);
        ASSERT_EQ(height, c.height);
        if (c.width > 2048) {
            EXPECT_GT(frameBytes(*frame), 256LL << 20);
        }

        // Corners at full size, and the whole reduced.
        std::unique_ptr<Vell::RowIteratorInterface> rows(frame->getRowIterator());
        std::vector<MrSidTestRows::Rows> const reads = {
            MrSidTestRows::iterate(*rows, 0, 0, 31, 31),
            MrSidTestRows::iterate(*rows, height - 32, width - 32, height - 1, width - 1),
            MrSidTestRows::iterate(*rows, 0, 0, height - 1, width - 1, Vell::Size(width / 64, height / 64)),
        };
        std::vector<std::uint8_t> const first = reads[0].at(0);
        ASSERT_GE(first.size(), c.pixel.size());
        for (std::size_t k = 0; k < c.pixel.size(); ++k)
            EXPECT_NEAR(first[k], c.pixel[k], c.exact ? 0 : 1) << "sample " << k;
        std::size_t mismatches = 0;
        for (MrSidTestRows::Rows const& read : reads)
            for (std::vector<std::uint8_t> const& row : read)
                for (std::size_t i = 0; i < row.size(); ++i)
                    mismatches += row[i] != first[i % c.pixel.size()];
        EXPECT_EQ(mismatches, 0u);
    }
}
