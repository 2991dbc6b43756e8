// The image handle: every way of making a body lists it with the session and destruction takes
// it off; copies and assignments by kind of body; refusals that leave the target as it was.

#include "Vell/Image.h"
#include "Vell/ImageExceptions.h"
#include "Vell/NullImageImp.h"
#include "Vell/StaticImage.h"
#include "Vell/TiledImage.h"
#include "Vell/VELLSession.h"

#include "TestSupport.h"
#include "TileRowFakes.h"

#include <functional>
#include <memory>
#include <vector>

using namespace Vell;
using VellTest::AnyTileModel;
using VellTest::Picture;
using VellTest::PictureRows;
using VellTest::Pixels;

namespace {

using DMA = DataModelAttributes;

// Gives each test a session, an 8-bit model and a caller-owned buffer, plus helpers to look up a
// handle's body and to make row providers.
class ImageHandleTest : public VellTest::SessionTest {
protected:
    // Whether the session lists the handle's body under the body's id.
    bool listed(Image const& image) const
    {
        // The handle's body is reached through the internal accessor. One that is not an ImageImp
        // counts as unlisted, and the addresses are compared so that a different body stored under
        // the same id does not pass.
        auto* body = dynamic_cast<ImageImp*>(Internal::getRep(&image));
        return body != nullptr && session->getImage(static_cast<int>(body->id())) == body;
    }
    // Returns a new provider owned by the caller until an image accepts it. The optional counter
    // records its destruction, which is how tests see who released it.
    PictureRows* rows(int width = 20, int height = 10, int* destroyed = nullptr) const
    {
        Picture picture(Pixels(DMA::kBits8), width, height);
        picture.fill(width);
        return new PictureRows(picture, model, destroyed);
    }

    AnyTileModel model{DMA::kBits8};
    // Holds 400 bytes, exactly 20 rows of 20 one-byte pixels, matching the 20 x 20 images built
    // over it.
    std::vector<unsigned char> memory = std::vector<unsigned char>(400, 0);
};

TEST_F(ImageHandleTest, EveryConstructorListsItsBodyAndDestructionTakesItOff)
{
    // Built before any count is taken, so it belongs to the baseline of each case that copies it.
    Image const tiled(Size(30, 20), &model, ImagePixel(model.pixelType()), DataModel::kTileSize64);
    struct Case {
        char const* what;
        std::function<Image*()> make;
        // Whether the body is expected to be a TiledImage; empty images and those over a caller's
        // buffer have another kind of body.
        bool tiled;
    } const cases[] = {
        {"empty", [] { return new Image(); }, false},
        {"a copy of an empty image", [] { Image empty; return new Image(empty); }, false},
        {"a copy of a tiled image", [&] { return new Image(tiled); }, true},
        {"blank", [&] { return new Image(Size(8, 8), &model, ImagePixel(model.pixelType()), DataModel::kTileSizeAny); },
         true},
        {"over a buffer", [&] { return new Image(memory.data(), 400, 20, Size(20, 20), &model); }, false},
        {"from rows", [&] { return new Image(rows(), DataModel::kTileSizeAny); }, true},
        {"from rows, turned", [&] { return new Image(rows(), kColumnsLeftBottomToTop, DataModel::kTileSize64); }, true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        int const before = session->numImages();
        std::unique_ptr<Image> image(c.make());
        // Exactly one more, even for the copy of an empty image: the temporary original is listed
        // too, but it is destroyed before the lambda returns.
        EXPECT_EQ(session->numImages(), before + 1);
        EXPECT_TRUE(listed(*image));
        EXPECT_EQ(dynamic_cast<TiledImage*>(Internal::getRep(image.get())) != nullptr, c.tiled);
        image.reset();
        EXPECT_EQ(session->numImages(), before);
    }
    Image const turned(rows(20, 10), kColumnsLeftBottomToTop, DataModel::kTileSize64);
    // Delivering the rows as columns swaps the dimensions, so 20 x 10 rows make an image of 10 x
    // 20.
    EXPECT_EQ(Internal::getRep(&turned)->size(), Size(10, 20));
}

TEST_F(ImageHandleTest, RefusedConstructionsLeaveNothingListed)
{
    int const before = session->numImages();
    // The buffer length and row stride are valid here, so the null pointer alone causes the
    // refusal.
    EXPECT_VELL_THROW(Image(nullptr, 400, 20, Size(20, 20), &model), ImageConstructionException,
                      "TiledImage::construct", ImageConstructionException::kNoBuffer);
    EXPECT_VELL_THROW(Image(Size(0, 8), &model, ImagePixel(model.pixelType()), DataModel::kTileSize64),
                      ImageConstructionException, "TiledImage::construct", ImageConstructionException::kInvalidSize);
    int destroyed = 0;
    // The smart pointer keeps ownership and the constructor gets the bare pointer. That fits only
    // because a refused construction does not delete its provider; otherwise it would be freed
    // twice.
    std::unique_ptr<PictureRows> empty(rows(0, 5, &destroyed));
    EXPECT_VELL_THROW(Image(empty.get(), DataModel::kTileSizeAny), ImageConstructionException,
                      "TiledImage::construct", ImageConstructionException::kInvalidSize);
    EXPECT_EQ(destroyed, 0) << "a refused provider stays the caller's";
    EXPECT_EQ(session->numImages(), before);
}

TEST_F(ImageHandleTest, ImagesOverACallersBufferCannotBeCopied)
{
    Image buffered(memory.data(), 400, 20, Size(20, 20), &model);
    // A body over memory that belongs to the caller is not copyable, so both the copy constructor
    // and assignment refuse. The error text tells which of the two was used.
    EXPECT_VELL_THROW(Image copy(buffered), ImageConstructionException, "Image::Image",
                      ImageConstructionException::kNotCopyable);

    Image target(Size(16, 16), &model, ImagePixel(model.pixelType()), DataModel::kTileSize64);
    // Assignment has to notice the refusal before it gives up the old body. The same address, the
    // listing and a working read afterwards together show that the target was not touched.
    ImageRep* const before = Internal::getRep(&target);
    int const listedBefore = session->numImages();
    EXPECT_VELL_THROW(target = buffered, ImageConstructionException, "Image::operator=",
                      ImageConstructionException::kNotCopyable);
    EXPECT_EQ(Internal::getRep(&target), before) << "the target keeps its body";
    EXPECT_TRUE(listed(target));
    EXPECT_EQ(session->numImages(), listedBefore);
    // The read returns a provider that the test owns, hence the smart pointer.
    std::unique_ptr<RowProviderInterface> read(Internal::getRep(&target)->read(Size(16, 16), Offset(0, 0)));
    EXPECT_TRUE(read) << "and it stays usable";
}

TEST_F(ImageHandleTest, AssignmentsReplaceTheBodyOnlyOnceTheNewOneIsBuilt)
{
    Image image(Size(16, 16), &model, ImagePixel(model.pixelType()), DataModel::kTileSize64);
    // Counts the image itself, so the later expectations add one for the source and another for
    // the second empty image.
    int const count = session->numImages();

    Image source(rows(24, 12), DataModel::kTileSize64);
    image = source;
    EXPECT_EQ(Internal::getRep(&image)->size(), Size(24, 12));
    EXPECT_TRUE(listed(image));
    EXPECT_EQ(session->numImages(), count + 1) << "the source and the new copy; the old body is gone";
    auto* copy = dynamic_cast<TiledImage*>(Internal::getRep(&image));
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->isClonal(nullptr)) << "the copy shares the source's tiles";

    ImageRep* const before = Internal::getRep(&image);
    Image const& itself = image;
    image = itself;
    // The new body exists before the old one is released, so the two addresses cannot coincide.
    // Releasing first would also destroy the very body being copied.
    EXPECT_NE(Internal::getRep(&image), before) << "assigning an image to itself copies it into a new body";
    EXPECT_TRUE(listed(image));
    EXPECT_EQ(session->numImages(), count + 1);

    // Assigning a provider hands it over, so nothing here deletes it. The old body is replaced and
    // the number of listed images does not change.
    image = rows(7, 9);
    EXPECT_EQ(Internal::getRep(&image)->size(), Size(7, 9));
    int destroyed = 0;
    std::unique_ptr<PictureRows> empty(rows(0, 3, &destroyed));
    ImageRep* const kept = Internal::getRep(&image);
    // The refused provider has width 0. It stays with the smart pointer, and the image keeps the 7
    // x 9 body it had.
    EXPECT_VELL_THROW(image = empty.get(), ImageConstructionException, "TiledImage::construct",
                      ImageConstructionException::kInvalidSize);
    EXPECT_EQ(Internal::getRep(&image), kept);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(session->numImages(), count + 1);

    Image empty2;
    image = empty2;
    EXPECT_NE(dynamic_cast<NullImageImp*>(Internal::getRep(&image)), nullptr);
    // Empty images are listed as well: the image, the source and empty2 are alive, which is two
    // more than at the start.
    EXPECT_EQ(session->numImages(), count + 2);
}

TEST_F(ImageHandleTest, EmptyImagesCompareEqualAndRefusePastes)
{
    Image empty;
    Image copy(empty);
    EXPECT_TRUE(empty == copy);
    EXPECT_FALSE(empty != copy);
    Image tiled(Size(8, 8), &model, ImagePixel(model.pixelType()), DataModel::kTileSize64);
    EXPECT_FALSE(empty == tiled);

    for (Image* image : {&empty, &copy}) {
        int destroyed = 0;
        // Unlike a refused construction, a refused paste does consume its provider, so the test
        // passes a bare pointer and expects the counter to reach 1.
        EXPECT_VELL_THROW(image->paste(rows(4, 4, &destroyed), Offset(0, 0), false), ImageException,
                          "Attempted access of a non-constructed image", ImageException::kNotConstructed);
        EXPECT_EQ(destroyed, 1) << "the provider is not left behind";
    }
    int destroyed = 0;
    // A 4 x 4 paste at (2, 2) covers pixels 2 to 5 each way and lies inside the 8 x 8 image. The
    // provider is consumed on success too.
    tiled.paste(rows(4, 4, &destroyed), Offset(2, 2), false);
    EXPECT_EQ(destroyed, 1);
    EXPECT_TRUE(Internal::getRep(&tiled)->isModified());
    // A null handle gives a null body instead of being dereferenced.
    EXPECT_EQ(Internal::getRep(static_cast<Image const*>(nullptr)), nullptr);
}

} // namespace
