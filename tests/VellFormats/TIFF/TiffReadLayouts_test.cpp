// TIFF frames of every readable layout, made by GDAL: their attributes, and their pixels read whole,
// by window, as stored tiles and from a stream, each against GDAL's reading of the file.
#include "ByteStream.h"
#include "ImageRows.h"
#include "TestSupport.h"
#include "TiffReadFixtures.h"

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
using TiffTest::Expect;
using TiffTest::GdalFile;
using TiffTest::Out;

using O = std::vector<std::string>;

O const kStrips = {"BLOCKYSIZE=16"};

std::vector<std::string> tiles(int w = 64, int h = 64)
{
    return {"TILED=YES", "BLOCKXSIZE=" + std::to_string(w), "BLOCKYSIZE=" + std::to_string(h)};
}

std::vector<std::string> operator+(std::vector<std::string> a, std::vector<std::string> const& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

GdalFile gdal(GDALDataType type, int bands, std::vector<std::string> options,
              GdalFile::Colours colours = GdalFile::Colours::None)
{
    GdalFile f;
    f.type = type;
    f.bands = bands;
    f.options = std::move(options);
    f.colours = colours;
    return f;
}

GdalFile smooth(GdalFile f)
{
    f.smooth = true;
    return f;
}

GdalFile sized(GdalFile f, int w, int h)
{
    f.width = w;
    f.height = h;
    return f;
}

struct LayoutCase {
    char const* what;
    GdalFile file;
    A::DataModelType model;
    A::BitsPerPixel code;
    int bitsUsed;
    A::DataType type;
    int frames;
    bool directTiles;
    bool windows;
    Expect expect;
};

using C = GdalFile::Colours;

// One row per layout the reader serves; "windows" are sub-region reads of strips.
std::vector<LayoutCase> const& layouts()
{
    static std::vector<LayoutCase> const cases = {
        {"1-bit strips", gdal(GDT_Byte, 1, O{"NBITS=1"} + kStrips), A::kBitonalModel, A::kBits1, 1,
         A::kDataTypeUnsigned, 1, false, true, TiffTest::blackIs(0)},
        {"1-bit min-is-white PackBits tiles",
         gdal(GDT_Byte, 1, O{"NBITS=1", "COMPRESS=PACKBITS", "PHOTOMETRIC=MINISWHITE"} + tiles()), A::kBitonalModel,
         A::kBits1, 1, A::kDataTypeUnsigned, 1, true, false, TiffTest::blackIs(1)},
        {"1-bit Group 4", gdal(GDT_Byte, 1, O{"NBITS=1", "COMPRESS=CCITTFAX4", "PHOTOMETRIC=MINISWHITE"} + kStrips),
         A::kBitonalModel, A::kBits1, 1, A::kDataTypeUnsigned, 1, false, false, TiffTest::blackIs(1)},
        {"1-bit Group 3", gdal(GDT_Byte, 1, {"NBITS=1", "COMPRESS=CCITTFAX3", "PHOTOMETRIC=MINISWHITE"}),
         A::kBitonalModel, A::kBits1, 1, A::kDataTypeUnsigned, 1, false, false, TiffTest::blackIs(1)},
        {"1-bit modified Huffman", gdal(GDT_Byte, 1, {"NBITS=1", "COMPRESS=CCITTRLE"}), A::kBitonalModel,
         A::kBits1, 1, A::kDataTypeUnsigned, 1, false, false, TiffTest::blackIs(0)},
        {"1-bit palette, white then black", gdal(GDT_Byte, 1, O{"NBITS=1"} + tiles(), C::WhiteThenBlack),
         A::kBitonalModel, A::kBits1, 1, A::kDataTypeUnsigned, 1, true, false, TiffTest::blackIs(1)},
        {"2-bit gray Deflate", gdal(GDT_Byte, 1, O{"NBITS=2", "COMPRESS=DEFLATE"} + kStrips), A::kRgbGrayModel,
         A::kBits8, 2, A::kDataTypeUnsigned, 1, false, false, Expect()},
        {"4-bit gray strips", gdal(GDT_Byte, 1, O{"NBITS=4"} + kStrips), A::kRgbGrayModel, A::kBits8, 4,
         A::kDataTypeUnsigned, 1, false, false, Expect()},
        {"4-bit palette LZW", gdal(GDT_Byte, 1, {"NBITS=4", "COMPRESS=LZW"}, C::Palette), A::kRgbPaletteModel,
         A::kBits8, 4, A::kDataTypeUnsigned, 1, false, false, TiffTest::indices()},
        {"8-bit gray strips", gdal(GDT_Byte, 1, kStrips), A::kRgbGrayModel, A::kBits8, 8, A::kDataTypeUnsigned, 1,
         false, true, Expect()},
        {"8-bit gray LZW tiles", gdal(GDT_Byte, 1, O{"COMPRESS=LZW"} + tiles()), A::kRgbGrayModel, A::kBits8, 8,
         A::kDataTypeUnsigned, 1, true, false, Expect()},
        {"8-bit gray JPEG tiles", smooth(gdal(GDT_Byte, 1, O{"COMPRESS=JPEG"} + tiles())), A::kRgbGrayModel,
         A::kBits8, 8, A::kDataTypeUnsigned, 1, true, false, Expect()},
        {"8-bit min-is-white PackBits strips", gdal(GDT_Byte, 1, {"COMPRESS=PACKBITS", "PHOTOMETRIC=MINISWHITE"}),
         A::kRgbGrayModel, A::kBits8, 8, A::kDataTypeUnsigned, 1, false, false, TiffTest::inverted()},
        {"8-bit min-is-white Deflate tiles",
         gdal(GDT_Byte, 1, O{"COMPRESS=DEFLATE", "PHOTOMETRIC=MINISWHITE"} + tiles()), A::kRgbGrayModel, A::kBits8, 8,
         A::kDataTypeUnsigned, 1, true, false, TiffTest::inverted()},
        {"8-bit palette Deflate tiles", gdal(GDT_Byte, 1, O{"COMPRESS=DEFLATE"} + tiles(), C::Palette),
         A::kRgbPaletteModel, A::kBits8, 8, A::kDataTypeUnsigned, 1, true, false, Expect()},
        {"8-bit palette of gray levels", gdal(GDT_Byte, 1, kStrips, C::GrayRamp), A::kRgbGrayModel, A::kBits8, 8,
         A::kDataTypeUnsigned, 1, false, true, Expect()},
        {"three gray samples a pixel", gdal(GDT_Byte, 3, O{"PHOTOMETRIC=MINISBLACK", "INTERLEAVE=PIXEL"} + kStrips),
         A::kRgbGrayModel, A::kBits8, 8, A::kDataTypeUnsigned, 3, false, true, Expect()},
        {"three gray planes LZW tiles",
         gdal(GDT_Byte, 3, O{"PHOTOMETRIC=MINISBLACK", "INTERLEAVE=BAND", "COMPRESS=LZW"} + tiles()), A::kRgbGrayModel,
         A::kBits8, 8, A::kDataTypeUnsigned, 3, false, false, Expect()},
        {"16-bit unsigned LZW", gdal(GDT_UInt16, 1, O{"COMPRESS=LZW"} + kStrips), A::kPlainDataModel, A::kBits16, 16,
         A::kDataTypeUnsigned, 1, false, false, Expect()},
        {"16-bit signed strips", gdal(GDT_Int16, 1, kStrips), A::kPlainDataModel, A::kBits16, 16,
         A::kDataTypeSigned, 1, false, true, Expect()},
        {"12-bit unsigned", gdal(GDT_UInt16, 1, O{"NBITS=12"} + kStrips), A::kPlainDataModel, A::kBits16, 12,
         A::kDataTypeUnsigned, 1, false, true, Expect()},
        {"two 16-bit gray planes PackBits",
         gdal(GDT_UInt16, 2, {"PHOTOMETRIC=MINISBLACK", "INTERLEAVE=BAND", "COMPRESS=PACKBITS"}), A::kPlainDataModel,
         A::kBits16, 16, A::kDataTypeUnsigned, 2, false, false, Expect()},
        {"32-bit float Deflate", gdal(GDT_Float32, 1, {"COMPRESS=DEFLATE", "PREDICTOR=3"}), A::kPlainDataModel,
         A::kBits32, 32, A::kDataTypeFloat, 1, false, false, Expect()},
        {"32-bit signed strips", gdal(GDT_Int32, 1, kStrips), A::kPlainDataModel, A::kBits32, 32, A::kDataTypeSigned,
         1, false, false, Expect()},
        {"RGB strips", gdal(GDT_Byte, 3, O{"PHOTOMETRIC=RGB"} + kStrips), A::kRgbModel, A::kBits32, 24,
         A::kDataTypeUnsigned, 1, false, true, Expect()},
        {"RGB LZW tiles", gdal(GDT_Byte, 3, O{"PHOTOMETRIC=RGB", "COMPRESS=LZW"} + tiles()), A::kRgbModel, A::kBits32,
         24, A::kDataTypeUnsigned, 1, true, false, Expect()},
        {"RGB JPEG YCbCr tiles", smooth(gdal(GDT_Byte, 3, O{"PHOTOMETRIC=YCBCR", "COMPRESS=JPEG"} + tiles())),
         A::kRgbModel, A::kBits32, 24, A::kDataTypeUnsigned, 1, true, false, Expect()},
        {"RGB JPEG strips", smooth(gdal(GDT_Byte, 3, {"PHOTOMETRIC=RGB", "COMPRESS=JPEG"})), A::kRgbModel,
         A::kBits32, 24, A::kDataTypeUnsigned, 1, false, false, Expect()},
        {"RGB planes Deflate strips", gdal(GDT_Byte, 3, {"PHOTOMETRIC=RGB", "INTERLEAVE=BAND", "COMPRESS=DEFLATE"}),
         A::kRgbModel, A::kBits32, 24, A::kDataTypeUnsigned, 1, false, false, Expect()},
        {"RGB planes PackBits tiles",
         gdal(GDT_Byte, 3, O{"PHOTOMETRIC=RGB", "INTERLEAVE=BAND", "COMPRESS=PACKBITS"} + tiles()), A::kRgbModel,
         A::kBits32, 24, A::kDataTypeUnsigned, 1, false, false, Expect()},
        {"RGBA unassociated alpha Deflate tiles",
         gdal(GDT_Byte, 4, O{"PHOTOMETRIC=RGB", "ALPHA=YES", "COMPRESS=DEFLATE"} + tiles()), A::kRgbModel, A::kBits32,
         32, A::kDataTypeUnsigned, 1, true, false, TiffTest::alphaFrom(4)},
        {"RGBA premultiplied alpha strips", gdal(GDT_Byte, 4, O{"PHOTOMETRIC=RGB", "ALPHA=PREMULTIPLIED"} + kStrips),
         A::kRgbModel, A::kBits32, 24, A::kDataTypeUnsigned, 1, false, true, Expect()},
        {"RGB in 256 x 128 tiles", sized(gdal(GDT_Byte, 3, O{"PHOTOMETRIC=RGB"} + tiles(256, 128)), 300, 200),
         A::kRgbModel, A::kBits32, 24, A::kDataTypeUnsigned, 1, false, false, Expect()},
    };
    return cases;
}

// The frame's stored tiles, put together as rows of bytesOf(out, width) bytes; tile parts outside
// the image must come out zero.
std::vector<std::uint8_t> fromTiles(Frame& frame, Out out)
{
    auto& tiles = dynamic_cast<Vell::DirectTileReadInterface&>(frame);
    int rows = 0;
    int columns = 0;
    frame.dimensions(rows, columns);
    int const edge = tiles.getTileSize(0);
    int const tileRowBytes = Vell::DataModel::bytesPerRow(edge, frame.bitsPerPixel());
    int const imageRowBytes = TiffTest::bytesOf(out, columns);
    std::vector<std::uint8_t> image(std::size_t(imageRowBytes) * rows);
    std::vector<std::uint8_t> tile(std::size_t(tileRowBytes) * edge);
    for (int ty = 0; ty * edge < rows; ++ty) {
        for (int tx = 0; tx * edge < columns; ++tx) {
            EXPECT_TRUE(tiles.getTileData(unsigned(ty), unsigned(tx), tile.data()));
            int const inColumns = std::min(edge, columns - tx * edge);
            int const inBytes = TiffTest::bytesOf(out, inColumns);
            int const at = TiffTest::bytesOf(out, tx * edge);
            for (int y = 0; y < edge; ++y) {
                std::uint8_t const* from = tile.data() + std::size_t(y) * tileRowBytes;
                if (ty * edge + y < rows)
                    std::copy(from, from + inBytes, image.begin() + std::ptrdiff_t(ty * edge + y) * imageRowBytes + at);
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
    TiffFormatCodec codec{3};
};

TEST_F(TiffReadLayouts, EveryLayoutReadsAsGdalReadsIt)
{
    std::string const path = dir.file("layout.tif");
    Vell::Offset const windowAt(13, 7);
    Vell::Size const windowSize(61, 40);
    for (LayoutCase const& c : layouts()) {
        SCOPED_TRACE(c.what);
        TiffTest::writeGdal(path, c.file);
        TiffReadFile file(codec, VellTest::pathSpec(path), nullptr);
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
            std::vector<std::uint8_t> const whole =
                TiffTest::expectedPixels(path, c.file, out, k, c.expect, 0, 0, c.file.width, c.file.height);

            Vell::FileReadDescriptor descriptor(VellTest::pathSpec(path), &codec);
            ASSERT_TRUE(descriptor.setFrame(k));
            std::unique_ptr<Vell::RowProviderInterface> read(descriptor.read());
            EXPECT_TRUE(TiffTest::providerPixels(*read, out) == whole) << "whole frame";

            if (c.directTiles) {
                EXPECT_TRUE(fromTiles(*frame, out) == whole) << "stored tiles";
            }
            if (c.windows) {
                auto* body = static_cast<Vell::FileReadDescriptorImp*>(Vell::Internal::getRep(&descriptor));
                std::unique_ptr<Vell::RowProviderInterface> window(body->read(windowSize, windowAt));
                EXPECT_TRUE(TiffTest::providerPixels(*window, out) ==
                            TiffTest::expectedPixels(path, c.file, out, k, c.expect, windowAt.x, windowAt.y,
                                                     windowSize.width, windowSize.height))
                    << "window";
            }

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
