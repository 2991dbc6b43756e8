// MrSID files that claim more image than their bytes could stand for: both generations code a
// region without detail in no bytes, so a file of a hundred bytes decodes to black at any size;
// the frame refuses the claim before any row is decoded or paged.

#include "MrSidRows.h"
#include "InternalFormats/MrSID/MrSidFormatCodec.h"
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

// A 16 x 16 gray tile with its upper-left corner at (x, y), pixels of 1 m.
MrSidTest::MosaicTile tileAt(MrSidTest::EncodedImage const& image, unsigned number, double x, double y)
{
    MrSidTest::MosaicTile tile;
    tile.imageNumber = number;
    tile.mg3 = &image;
    tile.hasGeoref = true;
    double const numbers[6] = {x + 0.5, y - 0.5, x + 15.5, y - 15.5, 1.0, 1.0};
    std::copy(numbers, numbers + 6, tile.georef);
    return tile;
}

class MrSidLimits : public VellTest::SessionTest {
protected:
    MrSidFormatCodec codec;
};

} // namespace

TEST_F(MrSidLimits, ImagesLargerThanTheirFileCouldStandForAreRefusedWithTheFrame)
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

    // 77 bytes stand for 16384 x 77 = 1261568 bytes of pixels: 1232 x 1024 of gray.
    struct Case {
        char const* what;
        Bytes bytes;
        int width, height; // of a frame that stands; 0 when refused
    };
    Case const cases[] = {
        // tests/data/mrsid/make_claim_fixtures.py: RGB, 65500 x 65500, no subbands (77 bytes).
        {"generation 2, 65500 x 65500", readBytes(VellTest::dataFile("mrsid/mg2_claims_65500.sid")), 0, 0},
        // The same, every bit plane absent (91 bytes).
        {"generation 3, 65500 x 65500", readBytes(VellTest::dataFile("mrsid/mg3_claims_65500.sid")), 0, 0},
        {"generation 2, gray, one row past the bound", mg2WithoutSubbands(1232, 1025, 1), 0, 0},
        {"generation 2, gray, at the bound", mg2WithoutSubbands(1232, 1024, 1), 1232, 1024},
        // The canvas spans the tiles and the void between them.
        {"two 16 x 16 tiles a million pixels apart",
         MrSidTest::mosaicFileBytes({tileAt(tile, 1, 0, 0), tileAt(tile, 2, 1e6, -1e6)}), 0, 0},
        {"two 16 x 16 tiles 100 pixels apart",
         MrSidTest::mosaicFileBytes({tileAt(tile, 1, 0, 0), tileAt(tile, 2, 100, -100)}), 116, 116},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.bytes.empty());
        std::string const path = dir.file("claims.sid");
        writeBytes(path, c.bytes);
        Vell::FileSpecifier const spec = VellTest::pathSpec(path);
        // The file is the codec's: the claim shows when a frame is asked for.
        EXPECT_EQ(codec.isDecodableFile(spec, nullptr), Vell::ImageFormatCodec::kDecodable);
        std::unique_ptr<Vell::ReadImageFileInterface> file(codec.openImage(&spec));
        ASSERT_NE(file, nullptr);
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
        // The generation-2 file's absent subbands are zeros, the mosaic's second tile ends its
        // last row.
        bool const black = std::count(last[0].begin(), last[0].end(), 0) == width;
        EXPECT_EQ(black, c.width == 1232);
    }
}
