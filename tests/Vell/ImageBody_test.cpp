/*
 * Checks the body of an image that holds no pixels, and the default observer callback.
 * NullImageImp is asked for its fixed answers, offered several construct forms, compared with a
 * body of another class and handed row providers whose destruction is counted. The fixture
 * supplies the session the bodies live in and small 4 x 4 providers. In the session test, bodies
 * are appended, looked up by id, removed and only then deleted. The reactor test uses no session.
 */
#include "Vell/DataModel.h"
#include "Vell/FileSpecifier.h"
#include "Vell/ImageReactorInterface.h"
#include "Vell/ImageRep.h"
#include "Vell/NullImageImp.h"
#include "Vell/VELLSession.h"

#include "RowFakes.h"
#include "TestSupport.h"

#include <memory>

using namespace Vell;

namespace {

using DMA = DataModelAttributes;

// A body that is not a null image, for comparisons.
class OtherBody : public ImageImp {
public:
    ImageRep* construct(ImageRep*) override { return this; }
    ImageRep* construct(Size const&, DataModel const*, ImagePixel, DataModel::TileSize) override { return this; }
    // The one form this body refuses; the other four return the object itself. A null result means
    // the form was not taken.
    ImageRep* construct(void*, int, int, Size const&, DataModel const*) override { return nullptr; }
    ImageRep* construct(RowProviderInterface*, int, DataModel::TileSize) override { return this; }
    ImageRep* construct(FileReadDescriptor&, DataModel::TileSize) override { return this; }
    // Equality is identity here, so comparing this body with a null image gives false whatever the
    // other side holds.
    bool operator==(ImageRep const& other) const override { return &other == this; }
    Size const& size() const override { return mSize; }
    // Sets both outputs to 1 before multiplying them, so the result is 1 and the counts agree with
    // it.
    int numTiles(int& tileRows, int& tileColumns) const override { return (tileRows = 1) * (tileColumns = 1); }
    Size tileSize() const override { return Size(64, 64); }
    DataModel const* dataModel() const override { return &mModel; }
    FileReadDescriptor* fileReadDescriptor() const override { return nullptr; }
    ImagePixel const& clearColor() const override { return mClear; }
    void setClearColor(ImagePixel pixel) override { mClear = pixel; }
    bool isValid() const override { return true; }
    bool isModified() const override { return false; }
    bool usesUserBuffer() const override { return false; }
    void setDataModel(DataModel const&) override {}
    ImageContextRep* createContext(ImageContext::Access, Size const&, Offset const&, int) override { return nullptr; }
    RowProviderInterface* read(Size const&, Offset const&) const override { return nullptr; }
    RowProviderInterface* read(Size const&, Offset const&, int) const override { return nullptr; }
    void clear() override {}
    // A body owns the rows it is given to paste or blend, so they are deleted even though nothing
    // is drawn. Deleting a null pointer is harmless.
    void paste(RowProviderInterface* rows, Offset const&, bool) override { delete rows; }
    void blend(RowProviderInterface* rows, Offset const&, int, bool) override { delete rows; }
    void addReactor(ImageReactorInterface*) override {}
    void removeReactor(ImageReactorInterface*) override {}
    bool disablePerTileLocking(bool) override { return true; }
    unsigned int id() const override { return 0; }
    void setId(unsigned int) override {}
    void unregisterContext(unsigned int) override {}
    void columnarPaste(RowProviderInterface* rows, Offset const&) override { delete rows; }

private:
    Size mSize{10, 10};
    DataModel mModel{DMA::kDataTypeUnsigned, DMA::kBits8, 8};
    ImagePixel mClear{DMA::kPixel8};
};

// Image bodies live in the session's memory.
class NullImageBody : public VellTest::SessionTest {
protected:
    // Returns a raw pointer: the caller must hand it to something that deletes it or wrap it
    // itself. The counter has to outlive the provider, which reports its destruction there.
    VellTest::FakeRows* rows(int* destroyed)
    {
        return new VellTest::FakeRows(DataModel(DMA::kDataTypeUnsigned, DMA::kBits8, 8), Size(4, 4), destroyed);
    }
};

TEST_F(NullImageBody, HoldsNothingAndTakesNoForm)
{
    std::unique_ptr<NullImageImp> body(new NullImageImp);
    EXPECT_EQ(body->size(), Size(0, 0));
    EXPECT_EQ(body->tileSize(), Size(0, 0));
    // Two different nonzero values, so that a numTiles that cleared, swapped or filled in the
    // outputs would be noticed. The null image returns 0 and leaves both alone.
    int tileRows = 7, tileColumns = 9;
    EXPECT_EQ(body->numTiles(tileRows, tileColumns), 0);
    EXPECT_EQ(tileRows, 7);
    EXPECT_EQ(tileColumns, 9);

    DataModel const* model = body->dataModel();
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->dataModelType(), DMA::kPlainDataModel);
    EXPECT_EQ(model->dataType(), DMA::kDataTypeNone);
    EXPECT_EQ(model->bitsPerPixel(), DMA::kBits1);
    EXPECT_EQ(model->bitsUsedPerPixel(), 1);
    EXPECT_EQ(body->clearColor(), ImagePixel(DMA::kPixel1));

    // Differs from the expected clear colour in pixel type as well as in value, so a setter that
    // stored either one would fail the comparison below.
    ImagePixel red(DMA::kPixelRgba);
    red.data()[0] = 255;
    body->setClearColor(red);
    EXPECT_EQ(body->clearColor(), ImagePixel(DMA::kPixel1)) << "a null image never changes";
    body->setDataModel(DataModel(DMA::kDataTypeUnsigned, DMA::kBits32, 32));
    EXPECT_EQ(body->dataModel()->bitsPerPixel(), DMA::kBits1);

    EXPECT_FALSE(body->isValid());
    EXPECT_FALSE(body->isModified());
    EXPECT_FALSE(body->usesUserBuffer());
    EXPECT_FALSE(body->disablePerTileLocking(true));
    EXPECT_EQ(body->fileReadDescriptor(), nullptr);
    EXPECT_EQ(body->createContext(ImageContext::kReadWrite, Size(1, 1), Offset(0, 0), 4), nullptr);
    EXPECT_EQ(body->read(Size(1, 1), Offset(0, 0)), nullptr);
    EXPECT_EQ(body->read(Size(1, 1), Offset(0, 0), 5), nullptr);

    OtherBody other;
    DataModel model8(DMA::kDataTypeUnsigned, DMA::kBits8, 8);
    // 64 bytes are exactly 8 rows of 8, matching the stride and size passed below, so the refusal
    // cannot be blamed on a buffer that is too small.
    unsigned char buffer[64] = {};
    EXPECT_EQ(body->construct(&other), nullptr);
    EXPECT_EQ(body->construct(Size(8, 8), &model8, ImagePixel(DMA::kPixel8), DataModel::kTileSize64), nullptr);
    EXPECT_EQ(body->construct(buffer, sizeof buffer, 8, Size(8, 8), &model8), nullptr);
    int destroyed = 0;
    // The test keeps ownership and lends only the pointer. If construct deleted the provider, the
    // counter would read 1 and this smart pointer would delete it a second time.
    std::unique_ptr<RowProviderInterface> provider(rows(&destroyed));
    EXPECT_EQ(body->construct(provider.get(), 0, DataModel::kTileSize64), nullptr);
    EXPECT_EQ(destroyed, 0) << "a form that is not taken hands the provider back";
}

TEST_F(NullImageBody, EqualsOnlyOtherNullImages)
{
    NullImageImp a, b;
    OtherBody other;
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(a == a);
    // Each direction runs a different class's operator: first the null image's, then OtherBody's.
    EXPECT_FALSE(a == other);
    EXPECT_FALSE(other == a);
}

TEST_F(NullImageBody, DeletesTheProvidersItIsGiven)
{
    NullImageImp body;
    int destroyed = 0;
    // Every call gets a fresh provider and the counter is not reset, so it must climb by exactly
    // one each time: 1, 2, 3.
    body.paste(rows(&destroyed), Offset(0, 0), false);
    EXPECT_EQ(destroyed, 1);
    body.blend(rows(&destroyed), Offset(2, 2), 128, true);
    EXPECT_EQ(destroyed, 2);
    body.columnarPaste(rows(&destroyed), Offset(1, 0));
    EXPECT_EQ(destroyed, 3);
    // From here on there is nothing to compare. The calls only have to return, with a null
    // provider, null reactors and a context id that this test never registered.
    body.paste(nullptr, Offset(0, 0), false);
    body.clear();
    body.addReactor(nullptr);
    body.removeReactor(nullptr);
    body.unregisterContext(3);
}

TEST_F(NullImageBody, SessionListsItUnderItsId)
{
    auto* first = new NullImageImp;
    auto* second = new NullImageImp;
    session->appendImage(first);
    session->appendImage(second);
    EXPECT_EQ(session->getImage(static_cast<int>(first->id())), first);
    EXPECT_EQ(session->getImage(static_cast<int>(second->id())), second);
    EXPECT_NE(first->id(), second->id());
    // The session does not delete what it is asked to remove: the test still owns both bodies and
    // deletes them once they are off the list.
    session->removeImage(first);
    session->removeImage(second);
    EXPECT_EQ(session->numImages(), 0);
    delete first;
    delete second;
}

TEST(ImageReactor, DefaultOnModifiedDoesNothing)
{
    // Packs both arguments into one number, so (3, 4) gives 304 while swapped arguments would give
    // 403. The initial -1 shows that no call arrived.
    struct Counting : ImageReactorInterface {
        void onModified(int row, int column) override { last = row * 100 + column; }
        int last = -1;
    } counting;
    ImageReactorInterface plain;
    plain.onModified(1, 2);
    ImageReactorInterface& observer = counting;
    observer.onModified(3, 4);
    EXPECT_EQ(counting.last, 304);
}

} // namespace
