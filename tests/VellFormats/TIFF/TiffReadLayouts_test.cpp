// TIFF frames of every readable layout, made by GDAL: their attributes, and their pixels read whole,
// by window, as stored tiles and from a stream, each against GDAL's reading of the file.
#include "ByteStream.h"
#include "ImageRows.h"
#include "TestSupport.h"
#include "TiffReadLayouts.h"

#include "Vell/FileReadDescriptor.h"
#include "Vell/FileReadDescriptorImp.h"
#include "Vell/Geometry.h"
#include "VellFormats/TIFF/TiffFormatCodec.h"
#include "VellFormats/TIFF/TiffReadFile.h"

#include <memory>
#include <string>
#include <vector>

namespace {

using A = Vell::DataModelAttributes;
using Frame = Vell::ReadImageFileFrameInterface;
using TiffTest::LayoutCase;
using TiffTest::Out;

// The frame's stored tiles, put together as rows of bytesOf(out, width) bytes; tile parts outside
// the image must come out zero.
std::vector<std::uint8_t> fromTiles(Frame& frame, Out out)
{
    // The cast to a reference throws std::bad_cast when the frame has no tile interface, so the
    // caller asks only for cases marked directTiles.
    auto& tiles = dynamic_cast<Vell::DirectTileReadInterface&>(frame);
    int rows = 0;
    int columns = 0;
    frame.dimensions(rows, columns);
    // One edge serves both directions: the code takes every tile as square.
    int const edge = tiles.getTileSize(0);
    // The tile stride follows the frame's own bits per pixel, the image stride the output kind.
    // Both must mean the same pixel size, or the copied bytes would not line up.
    int const tileRowBytes = Vell::DataModel::bytesPerRow(edge, frame.bitsPerPixel());
    int const imageRowBytes = TiffTest::bytesOf(out, columns);
    std::vector<std::uint8_t> image(std::size_t(imageRowBytes) * rows);
    std::vector<std::uint8_t> tile(std::size_t(tileRowBytes) * edge);
    // The grid rounds up to cover the image: with 77 columns and an edge of 32, tiles start at 0,
    // 32 and 64, and the last has 13 columns inside.
    for (int ty = 0; ty * edge < rows; ++ty) {
        for (int tx = 0; tx * edge < columns; ++tx) {
            EXPECT_TRUE(tiles.getTileData(unsigned(ty), unsigned(tx), tile.data()));
            int const inColumns = std::min(edge, columns - tx * edge);
            int const inBytes = TiffTest::bytesOf(out, inColumns);
            // For 1-bit rows this is exact only because a tile edge is a multiple of 8 pixels, so
            // each tile starts on a whole byte.
            int const at = TiffTest::bytesOf(out, tx * edge);
            for (int y = 0; y < edge; ++y) {
                std::uint8_t const* from = tile.data() + std::size_t(y) * tileRowBytes;
                // Tile rows below the image are only checked for zeros; copying them would write
                // past the end of the buffer.
                if (ty * edge + y < rows)
                    std::copy(from, from + inBytes, image.begin() + std::ptrdiff_t(ty * edge + y) * imageRowBytes + at);
                // A row below the image must be zero from its first byte, a row inside it only
                // after its pixel bytes. Spare bits in the last pixel byte are copied and so count
                // in the caller's comparison.
                int const zeroFrom = ty * edge + y < rows ? inBytes : 0;
                for (int b = zeroFrom; b < tileRowBytes; ++b)
                    if (from[b] != 0)
                        ADD_FAILURE() << "tile (" << ty << ", " << tx << ") row " << y << " byte " << b
                                      << " outside the image is " << int(from[b]);
            }
        }
    }
    return image;
}

class TiffReadLayouts : public VellTest::SessionTest {
protected:
    // The codec belongs to the fixture and so outlives the files and descriptors that a test body
    // makes with it.
    TiffFormatCodec codec{3};
};

TEST_F(TiffReadLayouts, EveryLayoutReadsAsGdalReadsIt)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    // Each case overwrites this one path. The reader and descriptors are locals of the loops, so
    // they are gone before the next file is written.
    std::string const path = dir.file("layout.tif");
    // Neither 13 nor 61 is a multiple of 8, so a 1-bit window starts and ends inside a byte and
    // its rows have to be shifted, not just copied.
    Vell::Offset const windowAt(13, 7);
    Vell::Size const windowSize(61, 40);
    for (LayoutCase const& c : TiffTest::layouts()) {
        SCOPED_TRACE(c.what);
        TiffTest::writeGdal(path, c.file);
        TiffReadFile file(codec, VellTest::pathSpec(path), nullptr);
        // A wrong count ends the test here, since the loop below fetches frames by the expected
        // count.
        ASSERT_EQ(file.numFrames(), c.frames);
        std::vector<std::uint8_t> const bytes = VellTest::readBytes(path);
        for (int k = 0; k < c.frames; ++k) {
            SCOPED_TRACE("frame " + std::to_string(k));
            std::unique_ptr<Frame> frame(file.getFrame(k));
            ASSERT_NE(frame, nullptr);
            int rows = 0;
            int columns = 0;
            frame->dimensions(rows, columns);
            EXPECT_EQ(rows, c.file.height);
            EXPECT_EQ(columns, c.file.width);
            EXPECT_EQ(frame->index(), k);
            EXPECT_EQ(frame->dataModel(), c.model);
            EXPECT_EQ(frame->bitsPerPixel(), c.code);
            EXPECT_EQ(frame->bitsUsedPerPixel(), c.bitsUsed);
            EXPECT_EQ(frame->dataType(), c.type);
            EXPECT_EQ(frame->bitFields(), A::kNoBitFields);
            EXPECT_TRUE(frame->isSupportedAccessMethod(Frame::kSequentialRows));
            EXPECT_EQ(frame->isSupportedAccessMethod(Frame::kDirectTiles), c.directTiles);
            EXPECT_EQ(frame->isSupportedAccessMethod(Frame::kSubRegion), c.windows);
            EXPECT_FALSE(frame->isSupportedAccessMethod(Frame::kSubSampling));

            Out const out = TiffTest::outputOfModel(c.model, c.code, c.bitsUsed);
            // This one reference serves the whole read, the stored tiles and the stream; only the
            // window needs its own.
            std::vector<std::uint8_t> const whole =
                TiffTest::expectedPixels(path, c.file, out, k, c.expect, 0, 0, c.file.width, c.file.height);

            // The descriptor opens the path by itself, so this read does not go through `file` or
            // `frame`.
            Vell::FileReadDescriptor descriptor(VellTest::pathSpec(path), &codec);
            ASSERT_TRUE(descriptor.setFrame(k));
            std::unique_ptr<Vell::RowProviderInterface> read(descriptor.read());
            EXPECT_TRUE(TiffTest::providerPixels(*read, out) == whole) << "whole frame";

            if (c.directTiles) {
                EXPECT_TRUE(fromTiles(*frame, out) == whole) << "stored tiles";
            }
            if (c.windows) {
                // The windowed read is called on the descriptor's implementation object. The
                // static_cast is unchecked and relies on the representation being a
                // FileReadDescriptorImp.
                auto* body = static_cast<Vell::FileReadDescriptorImp*>(Vell::Internal::getRep(&descriptor));
                std::unique_ptr<Vell::RowProviderInterface> window(body->read(windowSize, windowAt));
                EXPECT_TRUE(TiffTest::providerPixels(*window, out) ==
                            TiffTest::expectedPixels(path, c.file, out, k, c.expect, windowAt.x, windowAt.y,
                                                     windowSize.width, windowSize.height))
                    << "window";
            }

            // The stream is declared before the descriptor that reads it, so it is destroyed after
            // it. Each frame gets a new stream over the same bytes, starting afresh.
            VellTest::SeekableByteStream stream(bytes);
            Vell::FileReadDescriptor streamed(&stream, &codec);
            ASSERT_TRUE(streamed.setFrame(k));
            EXPECT_EQ(streamed.loadMethod(), 5);
            std::unique_ptr<Vell::RowProviderInterface> fromStream(streamed.read());
            EXPECT_TRUE(TiffTest::providerPixels(*fromStream, out) == whole) << "stream";
        }
    }
}

} // namespace
