// Tiled images filled from providers, window reads, and the pastes and blends into them: every
// orientation, cuts at every edge (transposed windows placed with x and y apart), transparency,
// conversion and the ownership of the providers handed over.

#include "Subsystems/PixelBlitter/BlitFactories.h"
#include "Vell/BitonalModel.h"
#include "Vell/ColorModelInterface.h"
#include "Vell/DataBuffer.h"
#include "Vell/ImageExceptions.h"
#include "Vell/RgbGrayModel.h"
#include "Vell/RgbModel.h"
#include "Vell/RowComposer.h"
#include "Vell/TiledImage.h"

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

// The picture of the source pixels written in the orientation at `at` over `background`: each
// source pixel goes where the orientation puts it, and is dropped when that lies outside.
Picture pastedOver(Picture picture, Picture const& source, int orientation, Offset at)
{
    // Orientations from 4 up swap the sides, so a source 91 wide and 47 tall covers a window 47
    // wide and 91 tall. landing() is given the window as it lies in the picture, not the source's
    // own size.
    Size const window = orientation >= 4 ? Size(source.height, source.width) : Size(source.width, source.height);
    for (int k = 0; k < source.height; ++k) {
        for (int i = 0; i < source.width; ++i) {
            // Maps column i of source row k to its place in the picture, with the offset already
            // added in.
            auto const [x, y] = landing(orientation, at, window, i, k);
            // The cut is made pixel by pixel after the orientation is applied, so the same test
            // serves both window shapes. Offsets may be negative or reach past the far edges, and
            // row(y) is used only once both coordinates are known to lie inside.
            if (x >= 0 && y >= 0 && x < picture.width && y < picture.height)
                picture.pixels.copy(picture.row(y), x, source.row(k), i);
        }
    }
    // The picture came in by value, so the caller's own stays as it was until the result is
    // assigned. A test can therefore stack one paste on another by feeding the result back in.
    return picture;
}

// Reads the whole image in the default orientation and compares it with the expected picture. An
// empty string means that they agree; other text tells the first difference, so tests compare the
// result with "" and get a readable failure.
std::string differenceFromImage(TiledImage const& image, Picture const& expected)
{
    // The rows read() returns belong to the caller, hence the unique_ptr. A null result is
    // reported as text because firstDifference() needs rows to walk.
    std::unique_ptr<RowProviderInterface> rows(image.read(image.size(), Offset(0, 0)));
    if (!rows)
        return "no rows";
    return firstDifference(expected, *rows);
}

// Every 32-bit pixel of a picture made from its position: alpha cycles through 0, 128 and 255
// and the colour bytes are never all zero.
Picture rgbaPicture(int width, int height, int seed)
{
    // The pixels are set one at a time as four bytes with the alpha last, which is the byte the
    // transparency test later looks up at 4 * i + 3.
    Picture picture(Pixels(DMA::kBits32), width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The alpha index moves by one along a row and by two down a column. With seed 5 the
            // pixel at (0, 0) takes index 5 % 3 = 2, alpha 255, and its right neighbour takes
            // index 0, alpha 0, so transparent and opaque pixels lie side by side.
            unsigned char const alphas[] = {0, 128, 255};
            // The first byte runs from 1 to 250, which keeps a pixel of alpha 0 distinguishable
            // from an all-zero one. For x = 0 and seed 5 it is 6.
            unsigned char const value[4] = {static_cast<unsigned char>(1 + (x * 7 + seed) % 250),
                                            static_cast<unsigned char>(y * 3 + seed), static_cast<unsigned char>(x ^ y),
                                            alphas[(x + 2 * y + seed) % 3]};
            picture.pixels.set(picture.row(y), x, value);
        }
    }
    return picture;
}

// Rows of no pixels that report whatever size they are given.
class SizedRows : public PictureRows {
public:
    // The picture underneath is 0 by 0 and only the reported size is the caller's, so a zero or
    // negative size can be offered without building a picture of that size. The counter goes to
    // PictureRows, which uses it to show that the provider was destroyed.
    SizedRows(Size size, DataModel const& model, int* destroyed)
        : PictureRows(Picture(Pixels(model.bitsPerPixel()), 0, 0), model, destroyed), mSize(size)
    {
    }
    // This is what a construction from these rows gets to see; it need not agree with the pixels
    // held.
    Size size() const override { return mSize; }

private:
    Size mSize;
};

// Fixture for images built from a model alone. The images are handed out in unique_ptrs, so they
// are destroyed when the test body ends.
class TiledImagePasteTest : public VellTest::SessionTest {
protected:
    // Builds an image in two steps, an empty body and then construct(). The clear colour is made
    // with the model's own pixel type, since a colour of another type is refused.
    std::unique_ptr<TiledImage> blank(DataModel const& model, Size size,
                                      DataModel::TileSize tileSize = DataModel::kTileSize64)
    {
        std::unique_ptr<TiledImage> image(new TiledImage);
        ImagePixel clear(model.pixelType());
        image->construct(size, &model, clear, tileSize);
        return image;
    }
};

// Builds an image straight from a provider in each orientation and compares it with a
// pixel-by-pixel placement of the same source. Construction differs from pasting in that the image
// takes its size from the rows.
TEST_F(TiledImagePasteTest, ProvidersFillImagesInEveryOrientation)
{
    AnyTileModel const eight(DMA::kBits8);
    AnyTileModel const wide(DMA::kBits32);
    AnyTileModel const widest(DMA::kBits128);
    BitonalModel const bitonal;
    struct Case {
        char const* what;
        DataModel const& model;
        DataModel::TileSize tileSize;
    } const cases[] = {
        {"8-bit in 64-pixel tiles", eight, DataModel::kTileSize64},
        {"32-bit, the library's tiles", wide, DataModel::kTileSizeAny},
        {"128-bit", widest, DataModel::kTileSizeRecommended},
        {"bitonal columns are written keyed on a blank image", bitonal, DataModel::kTileSizeRecommended},
    };
    for (Case const& c : cases) {
        // Orientations 0 to 7 are the known ones; 8 is included to show what an unknown one does.
        for (int orientation = 0; orientation < 9; ++orientation) {
            SCOPED_TRACE(std::string(c.what) + ", orientation " + std::to_string(orientation));
            Pixels const px(c.model.bitsPerPixel());
            // Neither side is a multiple of a tile edge. In 64-pixel tiles 150 by 70 needs 3
            // columns and 2 rows, the last column holding 22 pixels and the last row 6, so partly
            // filled tiles are covered in both directions.
            Picture source(px, 150, 70);
            // The seed changes with the orientation, so each round has a pattern of its own.
            source.fill(orientation + 3);
            int destroyed = 0;
            TiledImage image;
            // The provider is passed as a bare new because a successful construct() takes it over.
            // The call returns the image itself.
            ASSERT_EQ(image.construct(new PictureRows(source, c.model, &destroyed), orientation, c.tileSize), &image);
            // The count must be exactly one, also for orientation 8, where the image ends up
            // blank.
            EXPECT_EQ(destroyed, 1) << "the image deletes its provider";
            // Only 4 to 7 swap the sides. The unknown orientation 8 keeps the provider's 150 by
            // 70.
            Size const size = orientation >= 4 && orientation <= 7 ? Size(70, 150) : Size(150, 70);
            EXPECT_EQ(image.size(), size);
            EXPECT_EQ(image.clearColor(), ImagePixel(c.model.pixelType()));
            EXPECT_FALSE(image.isModified()) << "the rows an image is made of are no change";
            // A new picture stands for an image in its clear colour. For orientation 8 it stays
            // the whole expectation, because nothing is pasted over it.
            Picture expected(px, size.width, size.height);
            if (orientation <= 7)
                expected = pastedOver(expected, source, orientation, Offset(0, 0));
            EXPECT_EQ(differenceFromImage(image, expected), "") << "an unknown orientation leaves the image blank";
        }
    }
}

// The opposite side of the ownership rule: when construct() throws, the provider is still the
// caller's. A caller that passed a bare new here would have to delete it itself.
TEST_F(TiledImagePasteTest, RefusedProvidersStayWithTheCaller)
{
    AnyTileModel const model(DMA::kBits8);
    BitonalModel const bitonal;
    struct Case {
        char const* what;
        DataModel const& model;
        Size size;
        DataModel::TileSize tileSize;
        ImageConstructionException::ExceptionType type;
    } const cases[] = {
        {"no rows", model, Size(0, 10), DataModel::kTileSize64, ImageConstructionException::kInvalidSize},
        {"negative height", model, Size(10, -3), DataModel::kTileSizeAny, ImageConstructionException::kInvalidSize},
        {"a tile size the model refuses (checked first)", bitonal, Size(0, 10), DataModel::kTileSize64,
         ImageConstructionException::kIncompatibleTileSize},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        int destroyed = 0;
        // The unique_ptr stays the owner and only lends the pointer. If a refused construct()
        // deleted the provider as well, the counter would be 1 and the unique_ptr would delete it
        // a second time.
        std::unique_ptr<SizedRows> rows(new SizedRows(c.size, c.model, &destroyed));
        TiledImage image;
        // In the last case both the size and the tile size are wrong and the tile size is the one
        // reported. Blank construction from a Size checks in the other order, so the two must not
        // be assumed alike.
        EXPECT_VELL_THROW(image.construct(rows.get(), 0, c.tileSize), ImageConstructionException,
                          "TiledImage::construct", c.type);
        EXPECT_EQ(destroyed, 0);
        // A failed construct() leaves the body invalid.
        EXPECT_FALSE(image.isValid());
    }
    // A null provider is reported as an invalid size. The cast gives the null pointer the provider
    // type, so that the overload taking rows is the one called.
    TiledImage image;
    EXPECT_VELL_THROW(image.construct(static_cast<RowProviderInterface*>(nullptr), 0, DataModel::kTileSizeAny),
                      ImageConstructionException, "TiledImage::construct", ImageConstructionException::kInvalidSize);
}

// Pastes one source in each orientation at each offset into a single image per pixel width. Pastes
// that land wholly outside are part of the series: they must change nothing and still delete their
// provider.
TEST_F(TiledImagePasteTest, PastesInEveryOrientationAreCutWhereTheirPixelsLand)
{
    // 300 by 200 is not a whole number of 64-pixel tiles, so the right and bottom cuts fall inside
    // a tile.
    Size const imageSize(300, 200);
    // The placements depend on these numbers. At x = 253 a transposed window ends at 253 + 47 =
    // 300, while an upright one would end at 344; at y = -50 an upright window ends at row -3,
    // while a transposed one reaches down to row 40. Changing either side changes what the offsets
    // cover.
    Size const provided(91, 47);
    // Offsets with x and y far apart: a transposed window (47 wide, 91 tall) lands elsewhere
    // than an upright one (91 wide, 47 tall), and is cut elsewhere.
    Offset const placements[] = {
        Offset(17, 33),    // inside either way
        Offset(-20, -13),  // over the left and top edges
        Offset(240, 170),  // over the right and bottom edges
        Offset(253, 5),    // a transposed window fits exactly; an upright one overhangs the right
        Offset(0, -50),    // an upright window lies above the image; a transposed one reaches in
        Offset(-60, 150),  // a transposed window lies left of the image; an upright one reaches in
        Offset(290, -80),  // a corner each way
        Offset(300, 0),    // outside
    };
    // 1-bit pixels are included because eight share a byte, so most offsets make source and target
    // bits start at different places within a byte.
    for (DMA::BitsPerPixel bpp : {DMA::kBits1, DMA::kBits8, DMA::kBits32}) {
        AnyTileModel const model(bpp);
        Pixels const px(bpp);
        Picture background(px, 0, 0);
        // The background goes in as an empty picture and comes back holding the pixels the image
        // was filled with.
        std::unique_ptr<TiledImage> image = VellTest::patchedImage(model, imageSize, DataModel::kTileSize64, background);
        // The expectation is carried through all orientations and offsets instead of starting
        // afresh, so a stray write outside one window would also show in the comparison after it.
        Picture expected = background;
        // Orientation 8 stands for the column paste, which writes as orientation 6 does.
        for (int orientation = 0; orientation <= 8; ++orientation) {
            for (Offset const& at : placements) {
                SCOPED_TRACE("bits " + std::to_string(DataModel::bitsPerPixel(bpp)) + ", orientation " +
                             std::to_string(orientation) + " at (" + std::to_string(at.x) + ", " +
                             std::to_string(at.y) + ")");
                Picture source(px, provided.width, provided.height);
                // The seed depends on both orientation and offset, so that a paste does not simply
                // repeat the pixels of the one before.
                source.fill(orientation * 11 + at.x);
                int destroyed = 0;
                // No unique_ptr here: either paste call becomes the owner, and the counter below
                // proves that it deletes the rows once.
                auto* rows = new PictureRows(source, model, &destroyed);
                if (orientation == 8)
                    image->columnarPaste(rows, at);
                else
                    image->pasteOriented(rows, at, orientation);
                EXPECT_EQ(destroyed, 1);
                // The column paste has no number of its own, so its expectation is computed with
                // 6.
                expected = pastedOver(expected, source, orientation == 8 ? 6 : orientation, at);
                // An ASSERT, because the pictures are cumulative: after one difference the
                // comparisons that follow would fail too and tell nothing new.
                ASSERT_EQ(differenceFromImage(*image, expected), "");
            }
        }
    }
}

// Pastes with nothing to write must neither mark the image as modified nor leak their rows. The
// cases end just outside an edge: a provider 30 by 10 transposed at y = -30 covers rows -30 to -1.
TEST_F(TiledImagePasteTest, APasteThatMissesTheImageWritesNothingAndDeletesItsProvider)
{
    AnyTileModel const model(DMA::kBits8);
    std::unique_ptr<TiledImage> image = blank(model, Size(100, 80));
    struct Case {
        char const* what;
        Offset at;
        Size provided;
        // In the far-off case 2147483600 + 100 exceeds the largest 32-bit int, 2147483647, so the
        // end of the window cannot be formed by plain int addition.
        int orientation;
    } const cases[] = {
        {"right of the image", Offset(100, 0), Size(10, 10), 0},
        {"above, transposed", Offset(0, -30), Size(30, 10), 4},
        {"far off, no overflow", Offset(2147483600, -2147483600), Size(100, 100), 7},
        {"an empty provider", Offset(0, 0), Size(0, 5), 0},
        {"an unknown orientation", Offset(0, 0), Size(5, 5), 8},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        int destroyed = 0;
        image->pasteOriented(new PictureRows(Picture(Pixels(DMA::kBits8), c.provided.width, c.provided.height), model,
                                             &destroyed),
                             c.at, c.orientation);
        EXPECT_EQ(destroyed, 1);
    }
    int destroyed = 0;
    // Five columns from x = -5 end at x = -1, one short of the image. This goes through paste()
    // instead of pasteOriented().
    image->paste(new PictureRows(Picture(Pixels(DMA::kBits8), 5, 5), model, &destroyed), Offset(-5, 0), false);
    EXPECT_EQ(destroyed, 1);
    // These rows would lie just below the 80-row image, and the call still throws: the model is
    // checked even when no pixel would land.
    EXPECT_VELL_THROW(
        image->blend(new PictureRows(Picture(Pixels(DMA::kBits8), 5, 5), model, &destroyed), Offset(0, 80), 10, false),
        ImageException, "TiledImage:blend", ImageException::kNotRgbModel);
    EXPECT_EQ(destroyed, 2) << "a refused blend deletes its provider too";
    // Checked once at the end, so it covers the whole series, the refused blend included.
    EXPECT_FALSE(image->isModified());
}

// Compares transparent and plain pastes for four models. Each expectation is built by hand from
// the model's own rule for which pixels to skip.
TEST_F(TiledImagePasteTest, TransparentPastesSkipWhatTheirModelMakesTransparent)
{
    RgbModel const rgba(32);
    RgbModel const rgb(24);
    Size const size(130, 70);
    Picture source = rgbaPicture(60, 40, 5);
    // Cuts at two edges: 130 - 90 = 40 of the 60 columns land, and the first 7 rows lie above the
    // image.
    Offset const at(90, -7);
    // Both models receive the same four-byte pixels, alpha 0 among them, so only the model can
    // account for a difference in the result.
    for (RgbModel const* model : {&rgba, &rgb}) {
        for (bool transparent : {false, true}) {
            SCOPED_TRACE(std::string(model == &rgba ? "RGBA" : "RGB") + (transparent ? ", transparent" : ""));
            Picture background(Pixels(DMA::kBits32), 0, 0);
            std::unique_ptr<TiledImage> image = VellTest::patchedImage(*model, size, DataModel::kTileSize64, background);
            image->paste(new PictureRows(source, *model), at, transparent);
            // Alpha 0 leaves the image only for rows that have an alpha channel; every other
            // pixel is written whole, its alpha included.
            Picture expected = background;
            for (int k = 0; k < source.height; ++k) {
                for (int i = 0; i < source.width; ++i) {
                    int const x = at.x + i;
                    int const y = at.y + k;
                    // Three things must hold together for a pixel to be skipped: a transparent
                    // paste, a model with alpha, and an alpha byte of 0. An alpha of 128 is copied
                    // like any other value, not blended.
                    bool const skipped = transparent && model == &rgba && source.row(k)[4 * i + 3] == 0;
                    // Only the right and top edges are tested, since x starts at 90 and the last
                    // row lands at 32 of 70.
                    if (x < size.width && y >= 0 && !skipped)
                        expected.pixels.copy(expected.row(y), x, source.row(k), i);
                }
            }
            EXPECT_EQ(differenceFromImage(*image, expected), "");
        }
    }

    // Gray rows with a transparent level skip it; bitonal rows skip their 0 bits.
    RgbGrayModel const gray;
    // Makes level 7 the transparent one for this model; the source below is given pixels of that
    // level.
    gray.setAlpha(7, 0);
    BitonalModel const bitonal;
    // The casts give both addresses one pointer type, which the braced list needs.
    for (DataModel const* model : {static_cast<DataModel const*>(&gray), static_cast<DataModel const*>(&bitonal)}) {
        bool const isGray = model == &gray;
        SCOPED_TRACE(isGray ? "gray" : "bitonal");
        Pixels const px(model->bitsPerPixel());
        Picture background(px, 0, 0);
        // The tile size follows the model, as bitonal images take no tiles below 512. At a width
        // of 600 either choice gives more than one tile column.
        std::unique_ptr<TiledImage> image = VellTest::patchedImage(*model, Size(600, 40),
                                                                   isGray ? DataModel::kTileSize128
                                                                          : DataModel::kTileSize512,
                                                                   background);
        Picture source(px, 70, 30);
        source.fill(9);
        if (isGray) {
            // Sets every third pixel to the transparent level, beginning at column y % 3, so the
            // gaps shift from row to row and fall at different columns. One byte is one pixel
            // here, so indexing by x is right.
            for (int y = 0; y < source.height; ++y)
                for (int x = y % 3; x < source.width; x += 3)
                    source.row(y)[x] = 7;
        }
        // The first 3 columns fall off the left edge and only 20 of the 30 rows fit above row 40.
        Offset const place(-3, 20);
        image->paste(new PictureRows(source, *model), place, true);
        Picture expected = background;
        for (int k = 0; k < source.height; ++k) {
            for (int i = 0; i < source.width; ++i) {
                int const x = place.x + i;
                int const y = place.y + k;
                std::vector<unsigned char> const value = px.get(source.row(k), i);
                // The skipping rule is read from the source pixel, not from the background: a 0
                // bit leaves whatever was there, while a 1 bit is written.
                bool const skipped = isGray ? value[0] == 7 : value[0] == 0;
                if (x >= 0 && y < 40 && !skipped)
                    expected.pixels.copy(expected.row(y), x, source.row(k), i);
            }
        }
        EXPECT_EQ(differenceFromImage(*image, expected), "");
    }
}

// Checks a blend against the pixel blender itself, so the test fixes where the blend is applied
// and cut, not the blending arithmetic.
TEST_F(TiledImagePasteTest, BlendsAreCutLikePastesAndOnlyRgbImagesTakeThem)
{
    RgbModel const rgba(32);
    Size const size(200, 90);
    Picture source = rgbaPicture(80, 50, 2);
    for (bool transparent : {false, true}) {
        SCOPED_TRACE(transparent ? "transparent" : "opaque");
        Picture background(Pixels(DMA::kBits32), 0, 0);
        std::unique_ptr<TiledImage> image = VellTest::patchedImage(rgba, size, DataModel::kTileSize64, background);
        // At (150, 60) in a 200 by 90 image, 50 of the 80 columns and 30 of the 50 rows remain.
        Offset const at(150, 60);
        image->blend(new PictureRows(source, rgba), at, 100, transparent);
        // The blitter's own blender, pixel by pixel, over the part inside the image.
        ImagePixel key(DMA::kPixelRgba);
        // Made with the same strength and transparency as the blend above; a mismatch in either
        // would make the comparison meaningless.
        std::unique_ptr<PixelCopier> blender(newPixelBlender(100, transparent, &key));
        Picture expected = background;
        // The loops stop at the right and bottom edges. No test for negative positions is needed
        // because both offsets are positive.
        for (int k = 0; k < source.height && at.y + k < size.height; ++k)
            for (int i = 0; i < source.width && at.x + i < size.width; ++i)
                blender->copy(expected.row(at.y + k), at.x + i, source.row(k), i, 1);
        EXPECT_EQ(differenceFromImage(*image, expected), "");
    }

    RgbGrayModel const gray;
    // 128 is the smallest tile size that 8-bit models take.
    std::unique_ptr<TiledImage> image = blank(gray, Size(64, 64), DataModel::kTileSize128);
    int destroyed = 0;
    // The rows are RGB, but the image is gray and that decides: the blend is refused, the rows are
    // deleted, and the image stays unmodified.
    EXPECT_VELL_THROW(image->blend(new PictureRows(source, rgba, &destroyed), Offset(0, 0), 50, false), ImageException,
                      "TiledImage:blend", ImageException::kNotRgbModel);
    EXPECT_EQ(destroyed, 1);
    EXPECT_FALSE(image->isModified());
}

// Rows whose model differs from the image's are either converted on the way in or refused with an
// exception; in both outcomes the paste owns the rows.
TEST_F(TiledImagePasteTest, RowsOfAnotherModelAreConvertedOrRefused)
{
    RgbModel const rgba(32);
    RgbGrayModel const gray;
    Picture grays(Pixels(DMA::kBits8), 50, 20);
    grays.fill(4);
    std::unique_ptr<TiledImage> image = blank(rgba, Size(120, 60));
    // Only 20 columns and 10 rows of the 50 by 20 source fit, so conversion and cutting are
    // exercised together.
    image->paste(new PictureRows(grays, gray), Offset(100, 50), false);

    // What the gray model's own conversion makes of the same rows, cut to the image.
    std::unique_ptr<RowProviderInterface> converted(
        gray.getModelConversionTo(&rgba, new PictureRows(grays, gray)));
    // ASSERT, since the pointer is used right below.
    ASSERT_TRUE(converted);
    Picture expected(Pixels(DMA::kBits32), 120, 60);
    DataBuffer row(converted->bytesPerRow());
    for (int k = 0; k < grays.height; ++k) {
        // Each call delivers the next row, so the row must be fetched even when none of it fits in
        // the image; otherwise later rows would be taken for earlier ones.
        converted->getNextRow(row);
        for (int i = 0; i < grays.width; ++i)
            if (100 + i < 120 && 50 + k < 60)
                expected.pixels.copy(expected.row(50 + k), 100 + i, row.dataPtr(), i);
    }
    EXPECT_EQ(differenceFromImage(*image, expected), "");

    // Rows of a model without colour conversions cannot be pasted into an RGB image.
    AnyTileModel const plain(DMA::kBits8);
    // One counter serves both refusals, so it must read 1 after the first and 2 after the second.
    int destroyed = 0;
    EXPECT_VELL_THROW(image->paste(new PictureRows(grays, plain, &destroyed), Offset(0, 0), false), ImageException,
                      "TiledImage::paste", ImageException::kModelMismatch);
    EXPECT_EQ(destroyed, 1) << "a refused paste deletes its provider too";
    // The oriented paste reports the same origin text, "TiledImage::paste", as the plain one.
    EXPECT_VELL_THROW(image->pasteOriented(new PictureRows(grays, plain, &destroyed), Offset(0, 0), 5),
                      ImageException, "TiledImage::paste", ImageException::kModelMismatch);
    EXPECT_EQ(destroyed, 2);
}

// Pastes are cut to the image, but reads are not: a window that reaches outside by a single pixel
// throws. An unknown orientation is a third outcome and gives a null pointer.
TEST_F(TiledImagePasteTest, ReadsTakeWindowsInsideTheImageOnly)
{
    AnyTileModel const model(DMA::kBits8);
    Picture picture(Pixels(DMA::kBits8), 0, 0);
    std::unique_ptr<TiledImage> image = VellTest::patchedImage(model, Size(100, 60), DataModel::kTileSize64, picture);
    struct Case {
        char const* what;
        Offset offset;
        Size size;
        bool inside;
    } const cases[] = {
        {"the whole image", Offset(0, 0), Size(100, 60), true},
        {"the last pixel", Offset(99, 59), Size(1, 1), true},
        {"one column too wide", Offset(99, 0), Size(2, 1), false},
        {"one row too tall", Offset(0, 1), Size(100, 60), false},
        {"an empty window", Offset(0, 0), Size(0, 5), false},
        {"a negative width", Offset(50, 0), Size(-10, 5), false},
        {"a negative offset", Offset(0, -1), Size(5, 5), false},
        {"an offset that would overflow", Offset(2147483647, 0), Size(2147483647, 1), false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // One upright and one transposed orientation, because the bounds test must use the window
        // as it lies in the image in both cases.
        for (int orientation : {0, 5}) {
            if (c.inside) {
                std::unique_ptr<RowProviderInterface> rows(image->read(c.size, c.offset, orientation));
                ASSERT_TRUE(rows);
                // Size and offset are given in the image's own terms; only the rows that come out
                // have their sides swapped.
                Size const expected = orientation >= 4 ? Size(c.size.height, c.size.width) : c.size;
                EXPECT_EQ(rows->size(), expected);
            } else {
                // In the last case offset plus width is beyond what an int holds, so a bounds test
                // by plain addition could wrap and accept it.
                EXPECT_VELL_THROW(image->read(c.size, c.offset, orientation), ImageException,
                                  "Image::read: Region Out Of Bounds", ImageException::kRegionOutOfBounds);
            }
        }
    }
    // The window itself is valid here, so the null result is due to the orientation alone.
    EXPECT_EQ(image->read(Size(5, 5), Offset(0, 0), 8), nullptr) << "no such orientation";
    // Windows read out of the image in each orientation hold its pixels where they lie.
    for (int orientation = 0; orientation < 8; ++orientation) {
        SCOPED_TRACE(orientation);
        Offset const at(37, 9);
        // Columns 37 to 81 cross the tile edge at 64, so the rows have to be put together from two
        // tiles.
        Size const window(45, 50);
        std::unique_ptr<RowProviderInterface> rows(image->read(window, at, orientation));
        Size const out = orientation >= 4 ? Size(window.height, window.width) : window;
        Picture expected(Pixels(DMA::kBits8), out.width, out.height);
        for (int k = 0; k < out.height; ++k)
            for (int i = 0; i < out.width; ++i) {
                // The same mapping as for pastes with the roles exchanged: (i, k) is a pixel of
                // the rows read, and the result is where it lies in the image.
                auto const [x, y] = landing(orientation, at, window, i, k);
                expected.pixels.copy(expected.row(k), i, picture.row(y), x);
            }
        EXPECT_EQ(firstDifference(expected, *rows), "");
    }
}

} // namespace
