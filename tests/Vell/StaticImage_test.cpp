// The image over a caller's buffer: construction checks, the three ways rows reach the buffer,
// cuts, bottom-up and column pastes (beside a tiled image's), blends, reads in every orientation
// and the refused operations.

#include "Vell/BitonalModel.h"
#include "Vell/DataBuffer.h"
#include "Vell/ImageExceptions.h"
#include "Vell/RgbGrayModel.h"
#include "Vell/RgbModel.h"
#include "Vell/StaticImage.h"
#include "Vell/TiledImage.h"
#include "Vell/VELLSession.h"

#include "TestSupport.h"
#include "TileRowFakes.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace Vell;
using VellTest::AnyTileModel;
using VellTest::firstDifference;
using VellTest::landing;
using VellTest::Picture;
using VellTest::PictureRows;
using VellTest::Pixels;

namespace {

using DMA = DataModelAttributes;
using Bytes = std::vector<unsigned char>;

// A caller's buffer of `height` rows of `stride` bytes, every byte 0xEE, and no byte more: a
// read or write past it is caught.
struct Buffer {
    // The size is widened before the product, so it is not computed in int. The vector holds
    // exactly stride * height bytes, including the gap at the end of the last row.
    Buffer(int stride, int height) : stride(stride), bytes(static_cast<std::size_t>(stride) * height, 0xEE) {}
    // Does no range check: y must lie from 0 to height - 1.
    unsigned char* row(int y) { return bytes.data() + static_cast<std::size_t>(y) * stride; }
    int stride;
    Bytes bytes;
};

// The picture a buffer holds, pixels only.
Picture pictureOf(Buffer& buffer, Pixels const& px, Size size)
{
    // Pixels are copied one at a time through the pixel accessor, so it does not matter that the
    // buffer's stride and the picture's own row length differ or that a stride is no whole number
    // of pixels.
    Picture picture(px, size.width, size.height);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
            picture.pixels.copy(picture.row(y), x, buffer.row(y), x);
    return picture;
}

// Returns the place of the first pixel that differs, going row by row, or an empty string when all
// agree. Callers compare with "" so that a failure prints the position. Bytes beyond the picture's
// width are not looked at.
std::string differenceFromBuffer(Buffer& buffer, Picture const& expected)
{
    for (int y = 0; y < expected.height; ++y)
        for (int x = 0; x < expected.width; ++x)
            if (expected.pixels.get(expected.row(y), x) != expected.pixels.get(buffer.row(y), x))
                return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ")";
    return "";
}

// Rows of a picture that report one span per row covering all of it.
class SpannedRows : public PictureRows {
public:
    SpannedRows(Picture picture, DataModel const& model, int* destroyed = nullptr)
        : PictureRows(picture, model, destroyed)
    {
        setSpans({{{0, picture.width}}});
    }
};

class StaticImageTest : public VellTest::SessionTest {};

TEST_F(StaticImageTest, ConstructionChecksBufferSizeAndStrideInOrder)
{
    AnyTileModel const eight(DMA::kBits8);
    AnyTileModel const one(DMA::kBits1);
    Bytes memory(4096);
    char const* const strideText = "TiledImage::construct:: The set row stride is insufficient for a row of data.";
    char const* const bufferText = "TiledImage::construct:: Allocated buffer is too small for the image";
    // Cases that break two rules at once fix the order of the checks: the null buffer also comes
    // with an empty size, yet the buffer is what gets reported. The other refusals sit one unit
    // past a limit, such as 29 bytes where 3 rows of 10 need 30, or 9 bits in a one-byte row.
    struct Case {
        char const* what;
        void* buffer;
        // This is the length claimed, not the real one. The last case claims 2147483647 bytes over
        // a 4096-byte vector, which is harmless only because construction is refused. Its 65536
        // rows of 65536 bytes make 4294967296, which would wrap to 0 in 32 bits and pass a length
        // check.
        int bytes;
        int stride;
        Size size;
        DataModel const* model;
        char const* message; // null: accepted
        // Read only for refused cases; accepted ones carry a value that is never compared.
        ImageConstructionException::ExceptionType type;
    } const cases[] = {
        {"no buffer (before the size)", nullptr, 100, 10, Size(0, 0), &eight, "TiledImage::construct",
         ImageConstructionException::kNoBuffer},
        {"no width", memory.data(), 100, 10, Size(0, 3), &eight, "TiledImage::construct",
         ImageConstructionException::kInvalidSize},
        {"a stride one byte short", memory.data(), 100, 9, Size(10, 3), &eight, strideText,
         ImageConstructionException::kRowStrideTooSmall},
        {"a buffer one byte short", memory.data(), 29, 10, Size(10, 3), &eight, bufferText,
         ImageConstructionException::kNoPagingGroup},
        {"a stride of the packed row, not a multiple of 8", memory.data(), 30, 10, Size(10, 3), &eight, nullptr,
         ImageConstructionException::kNoBuffer},
        {"7 x 3 bits in rows of one byte", memory.data(), 3, 1, Size(7, 3), &one, nullptr,
         ImageConstructionException::kNoBuffer},
        {"9 bits need two bytes", memory.data(), 3, 1, Size(9, 3), &one, strideText,
         ImageConstructionException::kRowStrideTooSmall},
        {"a product past the int range", memory.data(), 2147483647, 65536, Size(65536, 65536), &eight, bufferText,
         ImageConstructionException::kNoPagingGroup},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        StaticImage image;
        if (c.message == nullptr) {
            EXPECT_EQ(image.construct(c.buffer, c.bytes, c.stride, c.size, c.model), &image);
            EXPECT_TRUE(image.isValid());
            EXPECT_TRUE(image.usesUserBuffer());
            // Until one is set, the clear colour is a default pixel of the model's type.
            EXPECT_EQ(image.clearColor(), ImagePixel(c.model->pixelType()));
        } else {
            EXPECT_VELL_THROW(image.construct(c.buffer, c.bytes, c.stride, c.size, c.model),
                              ImageConstructionException, c.message, c.type);
            EXPECT_FALSE(image.isValid());
        }
    }
    StaticImage image;
    // The form of construct that brings no caller's buffer is refused with null, not an exception,
    // and leaves the image invalid.
    EXPECT_EQ(image.construct(Size(4, 4), &eight, ImagePixel(eight.pixelType()), DataModel::kTileSize64), nullptr);
    EXPECT_FALSE(image.isValid());
}

TEST_F(StaticImageTest, DirectCopiedAndSpannedRowsLandAlike)
{
    // The same rows pasted every way the image has; each result is compared with the plain
    // reference and so with the others.
    for (DMA::BitsPerPixel bpp : {DMA::kBits1, DMA::kBits8, DMA::kBits16, DMA::kBits32, DMA::kBits128}) {
        AnyTileModel const model(bpp);
        Pixels const px(bpp);
        int const bits = VellTest::bitsOf(bpp);
        Size const size(45, 12);
        // Bytes a row needs with bits rounded up, then rounded up again to a multiple of 8. At 1
        // bit, 45 pixels take 6 bytes, aligned to 8; at 16 bits they take 90, aligned to 96.
        int const packed = (bits * size.width + 7) / 8;
        int const aligned = (packed + 7) / 8 * 8;
        // packed + 1 is never a multiple of 8 for these widths.
        Picture source(px, size.width, size.height);
        source.fill(bits);
        // The stride decides whether rows can go straight into the buffer, and the span flag
        // selects the provider that reports spans. All three must leave the same pixels.
        struct Case {
            char const* what;
            int stride;
            bool spans;
        } const cases[] = {
            {"straight into the buffer", aligned, false},
            {"a stride of no multiple of 8: copied", packed + 1, false},
            {"spans", aligned, true},
        };
        for (Case const& c : cases) {
            SCOPED_TRACE(std::to_string(bits) + " bits, " + c.what);
            Buffer buffer(c.stride, size.height);
            StaticImage image;
            image.construct(buffer.bytes.data(), static_cast<int>(buffer.bytes.size()), c.stride, size, &model);
            int destroyed = 0;
            RowProviderInterface* rows = c.spans ? new SpannedRows(source, model, &destroyed)
                                                 : new PictureRows(source, model, &destroyed);
            image.paste(rows, Offset(0, 0), false);
            // The paste takes over the provider and has destroyed it by the time it returns,
            // whichever way the rows went.
            EXPECT_EQ(destroyed, 1);
            EXPECT_EQ(differenceFromBuffer(buffer, source), "");
            // Writing to the caller's buffer does not set the image's modified flag.
            EXPECT_FALSE(image.isModified());
        }
    }
}

TEST_F(StaticImageTest, NarrowRowsWrittenStraightInLeaveTheRestOfTheRow)
{
    // Rows of 5 pixels are padded to 8 bytes; at x = 0 their padding must not reach pixels 5 to 7.
    AnyTileModel const model(DMA::kBits8);
    // A stride of 16 is a multiple of 8, so these rows qualify for being written without a copy,
    // the path on which padding could spill over.
    Buffer buffer(16, 4);
    StaticImage image;
    image.construct(buffer.bytes.data(), 64, 16, Size(16, 4), &model);
    Picture source(Pixels(DMA::kBits8), 5, 4);
    source.fill(3);
    image.paste(new PictureRows(source, model), Offset(0, 0), false);
    for (int y = 0; y < 4; ++y) {
        EXPECT_EQ(0, std::memcmp(buffer.row(y), source.row(y), 5));
        // Bytes 5 to 15 of each row, 11 in all, must still hold the buffer's initial 0xEE, both
        // the three padding bytes and the rest.
        EXPECT_EQ(Bytes(buffer.row(y) + 5, buffer.row(y) + 16), Bytes(11, 0xEE)) << y;
    }
}

TEST_F(StaticImageTest, PastesAreCutAtEveryEdgeAndBottomUpPastesCountFromTheBottom)
{
    AnyTileModel const model(DMA::kBits32);
    Pixels const px(DMA::kBits32);
    Size const size(40, 30);
    Picture source(px, 25, 16);
    source.fill(7);
    // The source is 25 x 16 and the image 40 x 30. At (-10, -4) source columns 10 to 24 and rows 4
    // to 15 remain; at (30, 20) ten columns and ten rows do. Offset (40, 0) is the first column
    // outside.
    struct Case {
        char const* what;
        Offset at;
        bool bottomUp;
    } const cases[] = {
        {"over the left and top edges: from image pixel (0, 0)", Offset(-10, -4), false},
        {"over the right and bottom edges", Offset(30, 20), false},
        {"outside: nothing changes", Offset(40, 0), false},
        {"bottom-up at (0, 0): the first row lands in the last", Offset(0, 0), true},
        {"bottom-up over the top edge", Offset(5, 20), true},
        {"bottom-up below the image", Offset(5, -16), true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Buffer buffer(size.width * 4, size.height);
        StaticImage image;
        image.construct(buffer.bytes.data(), static_cast<int>(buffer.bytes.size()), buffer.stride, size, &model);
        // The expectation starts from the untouched buffer, so pixels the paste should leave alone
        // are compared as well.
        Picture expected = pictureOf(buffer, px, size);
        int destroyed = 0;
        auto* rows = new PictureRows(source, model, &destroyed);
        if (c.bottomUp)
            image.bottomUpPaste(rows, c.at, false);
        else
            image.paste(rows, c.at, false);
        // The provider is destroyed even when the paste lies wholly outside and writes nothing.
        EXPECT_EQ(destroyed, 1);
        for (int k = 0; k < source.height; ++k) {
            for (int i = 0; i < source.width; ++i) {
                int const x = c.at.x + i;
                // Bottom-up, row k goes to 29 - at.y - k. With at.y = 20 the first ten rows land
                // in rows 9 to 0 and the other six are cut. With at.y = -16 the rows fall on 45 to
                // 30, and the last one misses the image by a single row.
                int const y = c.bottomUp ? size.height - 1 - c.at.y - k : c.at.y + k;
                if (x >= 0 && y >= 0 && x < size.width && y < size.height)
                    expected.pixels.copy(expected.row(y), x, source.row(k), i);
            }
        }
        EXPECT_EQ(differenceFromBuffer(buffer, expected), "");
    }
}

TEST_F(StaticImageTest, ColumnPastesWriteAsATiledImageDoes)
{
    // Provider row k becomes column at.x + k, written upwards from row at.y + width - 1; cut at
    // the edges. The tiled image's column paste is the reference.
    Size const size(70, 50);
    // Providers are 33 wide and 14 high. At (3, 8) all fits, in columns 3 to 16 and rows 40 to 8.
    // At (60, -20) the right and top edges cut, at (-5, 30) the left and bottom ones, and at (0,
    // 50) every pixel is below the image.
    Offset const placements[] = {Offset(3, 8), Offset(60, -20), Offset(-5, 30), Offset(0, 50)};
    for (DMA::BitsPerPixel bpp : {DMA::kBits1, DMA::kBits16, DMA::kBits32}) {
        AnyTileModel const model(bpp);
        Pixels const px(bpp);
        int const bits = VellTest::bitsOf(bpp);
        // 16-bit rows of an odd stride are no whole number of pixels apart.
        int const stride = bpp == DMA::kBits16 ? size.width * 2 + 1 : (bits * size.width + 7) / 8;
        for (Offset const& at : placements) {
            SCOPED_TRACE(std::to_string(bits) + " bits at (" + std::to_string(at.x) + ", " + std::to_string(at.y) + ")");
            Picture source(px, 33, 14);
            source.fill(at.x + 40);
            Buffer buffer(stride, size.height);
            // The whole image is compared, so pixels outside the paste must match the tiled
            // image's default clear pixels; the initial 0xEE would differ from them.
            std::memset(buffer.bytes.data(), 0, buffer.bytes.size());
            StaticImage image;
            image.construct(buffer.bytes.data(), static_cast<int>(buffer.bytes.size()), stride, size, &model);
            int destroyed = 0;
            image.columnarPaste(new PictureRows(source, model, &destroyed), at);
            EXPECT_EQ(destroyed, 1);

            TiledImage tiled;
            tiled.construct(size, &model, ImagePixel(model.pixelType()), DataModel::kTileSize64);
            tiled.columnarPaste(new PictureRows(source, model), at);
            // The read hands back rows that the caller owns; they are pulled while being compared
            // with the buffer's pixels.
            std::unique_ptr<RowProviderInterface> reference(tiled.read(size, Offset(0, 0)));
            EXPECT_EQ(firstDifference(pictureOf(buffer, px, size), *reference), "");
        }
    }
}

TEST_F(StaticImageTest, BlendsMatchATiledImagesAndNeedAnRgbImage)
{
    RgbModel const rgba(32);
    Pixels const px(DMA::kBits32);
    Size const size(50, 20);
    Picture background(px, size.width, size.height);
    background.fill(1);
    Picture source(px, 30, 30);
    source.fill(2);
    for (bool transparent : {false, true}) {
        SCOPED_TRACE(transparent ? "transparent" : "opaque");
        Buffer buffer(size.width * 4, size.height);
        // Rows of 50 four-byte pixels take 200 bytes, already a multiple of 8, so the picture's
        // rows have no padding and match the buffer's stride. One copy therefore moves the whole
        // background.
        std::memcpy(buffer.bytes.data(), background.bytes.data(), buffer.bytes.size());
        StaticImage image;
        image.construct(buffer.bytes.data(), static_cast<int>(buffer.bytes.size()), buffer.stride, size, &rgba);
        // The 30 x 30 source at (35, -5) is cut on three sides: its columns 0 to 14 and rows 5 to
        // 24 land in the 50 x 20 image.
        image.blend(new PictureRows(source, rgba), Offset(35, -5), 77, transparent);

        TiledImage tiled;
        tiled.construct(size, &rgba, ImagePixel(rgba.pixelType()), DataModel::kTileSize64);
        // The tiled image must get the same background first, since a blend's result depends on
        // what is already there.
        tiled.paste(new PictureRows(background, rgba), Offset(0, 0), false);
        tiled.blend(new PictureRows(source, rgba), Offset(35, -5), 77, transparent);
        std::unique_ptr<RowProviderInterface> reference(tiled.read(size, Offset(0, 0)));
        EXPECT_EQ(firstDifference(pictureOf(buffer, px, size), *reference), "");
    }

    RgbGrayModel const gray;
    Buffer buffer(8, 2);
    StaticImage image;
    image.construct(buffer.bytes.data(), 16, 8, Size(8, 2), &gray);
    int destroyed = 0;
    EXPECT_VELL_THROW(image.blend(new PictureRows(source, rgba, &destroyed), Offset(0, 0), 10, false),
                      ImageException, "StaticImage:blend", ImageException::kNotRgbModel);
    // The provider is destroyed although the blend throws, so a caller must not delete it after a
    // refusal.
    EXPECT_EQ(destroyed, 1);
    // This model is also 8 bits wide, yet pasting it into a gray image is a mismatch: equal pixel
    // size is not enough. The counter runs on from the blend, hence 2.
    AnyTileModel const plain(DMA::kBits8);
    EXPECT_VELL_THROW(image.paste(new PictureRows(source, plain, &destroyed), Offset(0, 0), false), ImageException,
                      "StaticImage::paste", ImageException::kModelMismatch);
    EXPECT_EQ(destroyed, 2);
}

TEST_F(StaticImageTest, ReadsDeliverTheWindowInEveryOrientation)
{
    struct Case {
        char const* what;
        DMA::BitsPerPixel bpp;
        int strideExtra; // bytes beyond the packed row
    } const cases[] = {
        {"8-bit, tight rows", DMA::kBits8, 0},
        {"16-bit, rows no whole number of pixels apart", DMA::kBits16, 1},
        {"1-bit", DMA::kBits1, 0},
        {"128-bit", DMA::kBits128, 16},
    };
    Size const size(37, 23);
    Offset const at(5, 3);
    Size const window(29, 17);
    for (Case const& c : cases) {
        AnyTileModel const model(c.bpp);
        Pixels const px(c.bpp);
        // The packed row plus the extra bytes: 37 pixels of 16 bits take 74 bytes and the stride
        // is 75, so odd rows start at an odd offset within the buffer.
        int const stride = (VellTest::bitsOf(c.bpp) * size.width + 7) / 8 + c.strideExtra;
        Buffer buffer(stride, size.height);
        for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < size.width; ++x)
                px.pattern(buffer.row(y), x, x, y, 5);
        Picture const picture = pictureOf(buffer, px, size);
        StaticImage image;
        image.construct(buffer.bytes.data(), static_cast<int>(buffer.bytes.size()), stride, size, &model);
        // The eight orientations are 0 to 7. From 4 on, the window's sides are swapped, so a 29 x
        // 17 window comes out as 17 columns by 29 rows.
        for (int orientation = 0; orientation < 8; ++orientation) {
            SCOPED_TRACE(std::string(c.what) + ", orientation " + std::to_string(orientation));
            std::unique_ptr<RowProviderInterface> rows(image.read(window, at, orientation));
            ASSERT_TRUE(rows);
            Size const out = orientation >= 4 ? Size(window.height, window.width) : window;
            Picture expected(px, out.width, out.height);
            for (int k = 0; k < out.height; ++k)
                for (int i = 0; i < out.width; ++i) {
                    // landing names the image pixel that output pixel (i, k) must come from, with
                    // the window's offset included, so it can index the whole picture.
                    auto const [x, y] = landing(orientation, at, window, i, k);
                    expected.pixels.copy(expected.row(k), i, picture.row(y), x);
                }
            EXPECT_EQ(firstDifference(expected, *rows), "");
        }
    }

    // Orientation 5 over a 4 x 2 window: 4 rows of 2, the rightmost column first.
    AnyTileModel const model(DMA::kBits8);
    // Two rows of four, 1 2 3 4 over 5 6 7 8. The rightmost column read downwards gives 4 then 8,
    // which is the first row expected.
    Bytes memory = {1, 2, 3, 4, 5, 6, 7, 8};
    StaticImage image;
    image.construct(memory.data(), 8, 4, Size(4, 2), &model);
    std::unique_ptr<RowProviderInterface> rows(image.read(Size(4, 2), Offset(0, 0), 5));
    EXPECT_EQ(rows->size(), Size(2, 4));
    DataBuffer row(rows->bytesPerRow());
    rows->getNextRow(row);
    EXPECT_EQ(Bytes(row.dataPtr(), row.dataPtr() + 2), Bytes({4, 8}));
    // Two columns from x = 3 would need column 4 of an image whose last is 3.
    EXPECT_VELL_THROW(image.read(Size(2, 1), Offset(3, 0)), ImageException, "Image::read: Region Out Of Bounds",
                      ImageException::kRegionOutOfBounds);
    // Here x plus the width is 2, which lies inside the image, so checking only the far edge would
    // let the negative width through.
    EXPECT_VELL_THROW(image.read(Size(-1, 1), Offset(3, 0)), ImageException, "Image::read: Region Out Of Bounds",
                      ImageException::kRegionOutOfBounds);
    EXPECT_VELL_THROW(image.createContext(ImageContext::kReadOnly, Size(4, 3), Offset(0, 0), 1), ImageException,
                      "Image::createContext: Region Out Of Bounds", ImageException::kRegionOutOfBounds);
    // An unknown orientation gives null, unlike a region out of bounds, which throws.
    EXPECT_EQ(image.read(Size(1, 1), Offset(0, 0), 8), nullptr) << "no such orientation";
}

TEST_F(StaticImageTest, ClearColourModelAndObserversAreChecked)
{
    RgbGrayModel const gray;
    BitonalModel const bitonal;
    // The stride is 10 for rows of 9 pixels, so each row ends in one byte that belongs to no pixel
    // and should keep 0x11.
    Bytes memory(40, 0x11);
    StaticImage image;
    image.construct(memory.data(), 40, 10, Size(9, 4), &gray);
    // The image presents itself as a single tile as wide as the stride, 10, not as the image's 9
    // pixels.
    EXPECT_EQ(image.tileSize(), Size(10, 4));
    int rows = 0;
    int columns = 0;
    EXPECT_EQ(image.numTiles(rows, columns), 1);

    // A clear colour must have the pixel type of the image's model.
    EXPECT_VELL_THROW(image.setClearColor(ImagePixel(DMA::kPixelRgba)), ImageException, "StaticImage::setClearColor",
                      ImageException::kPixelTypeMismatch);
    ImagePixel clear(gray.pixelType());
    clear.data()[0] = 0x42;
    image.setClearColor(clear);
    image.clear();
    for (int y = 0; y < 4; ++y) {
        EXPECT_EQ(Bytes(memory.begin() + y * 10, memory.begin() + y * 10 + 9), Bytes(9, 0x42));
        EXPECT_EQ(memory[static_cast<std::size_t>(y * 10 + 9)], 0x11) << "the byte beyond the row stays";
    }

    RgbModel const rgba(32);
    EXPECT_VELL_THROW(image.setDataModel(rgba), ImageException, "StaticImage::setDataModel",
                      ImageException::kModelMismatch);
    // Reactors are refused outright, and removing one throws just as adding one does.
    EXPECT_VELL_THROW(image.addReactor(nullptr), ImageException, "StaticImage::addReactor",
                      ImageException::kReactorsUnsupported);
    EXPECT_VELL_THROW(image.removeReactor(nullptr), ImageException, "StaticImage::removeReactor",
                      ImageException::kReactorsUnsupported);
    EXPECT_FALSE(image.disablePerTileLocking(true));

    // Both images have the same buffer, size and model, so the result of the comparison can only
    // come from their ids.
    StaticImage other;
    other.construct(memory.data(), 40, 10, Size(9, 4), &gray);
    image.setId(4);
    other.setId(4);
    EXPECT_TRUE(image == other) << "the same id";
    other.setId(5);
    EXPECT_FALSE(image == other);
}

// Stops after the given number of reports.
class StoppingCallback : public ProgressCallbackInterface {
public:
    explicit StoppingCallback(int reports) : mReports(reports) {}
    bool reportProgress(int done, int total) override
    {
        calls.emplace_back(done, total);
        // The current report is counted before the test, so with a limit of 2 the first report
        // returns true and the second returns false, which asks the paste to stop.
        return static_cast<int>(calls.size()) < mReports;
    }
    std::vector<std::pair<int, int>> calls;

private:
    int mReports;
};

TEST_F(StaticImageTest, AStoppedProgressCallbackEndsThePasteWithTheRowsWritten)
{
    AnyTileModel const model(DMA::kBits8);
    Size const size(16, 300);
    Picture source(Pixels(DMA::kBits8), 16, 300);
    source.fill(8);
    StoppingCallback callback(2);
    // The session is given the address of a local object, so it must be unregistered before the
    // test ends.
    session->registerProgressCallback(&callback);
    Buffer buffer(16, 300);
    StaticImage image;
    image.construct(buffer.bytes.data(), static_cast<int>(buffer.bytes.size()), 16, size, &model);
    int destroyed = 0;
    image.paste(new PictureRows(source, model, &destroyed), Offset(0, 0), false);
    session->registerProgressCallback(nullptr);
    // Stopping early still destroys the provider, as a complete paste does.
    EXPECT_EQ(destroyed, 1);
    ASSERT_EQ(callback.calls.size(), 2u);
    // Reports every third row (300 / 100); the second report stops after row 7.
    EXPECT_EQ(callback.calls[0], std::make_pair(3, 300));
    EXPECT_EQ(callback.calls[1], std::make_pair(7, 300));
    // The reported number is the index of the row just written, so row 7 holds the source while
    // row 8 still has the buffer's initial bytes. What was written before the stop is kept.
    EXPECT_EQ(0, std::memcmp(buffer.row(7), source.row(7), 16));
    EXPECT_EQ(Bytes(buffer.row(8), buffer.row(8) + 16), Bytes(16, 0xEE));
}

} // namespace
