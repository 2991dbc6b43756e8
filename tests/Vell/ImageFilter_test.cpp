#include "Vell/ColorModelInterface.h"
#include "Vell/DataModel.h"
#include "Vell/ImageFilter.h"
#include "Vell/ImagePixel.h"

#include "RowFakes.h"
#include "TestSupport.h"

#include <functional>
#include <memory>

using namespace Vell;
using VellTest::FakeRows;

namespace {

// Both models are plain DataModel objects without the colour model interface, so a connection that
// needs one turned into the other finds no conversion and fails.
DataModel const kGray8(DataModelAttributes::kDataTypeUnsigned, DataModelAttributes::kBits8, 8);
DataModel const kWord32(DataModelAttributes::kDataTypeUnsigned, DataModelAttributes::kBits32, 32);

// A filter that passes rows through and, when asked, adds `delta` to the first byte of a pixel.
class PassFilter : public ImageFilter {
public:
    // The counter is borrowed, not owned, so it must outlive the filter; null means destruction is
    // not counted.
    explicit PassFilter(int delta = 0, int* destroyed = nullptr) : mDelta(delta), mDestroyed(destroyed) {}
    ~PassFilter() override
    {
        if (mDestroyed != nullptr)
            ++*mDestroyed;
    }
    // Rows and the remaining count come straight from input 0, so these calls need a connected
    // input: input(0) throws "No valid inputs" on an empty list.
    void getNextRow(DataBuffer& row) override { input(0)->getNextRow(row); }
    int rowsRemaining() override { return input(0)->rowsRemaining(); }
    void convertColor(ImagePixel& pixel) const override
    {
        // Upstream filters change the pixel first and this stage adds its own delta to their
        // result. The sum is cast back to a byte, so it wraps: 250 with a delta of 10 gives 4.
        ImageFilter::convertColor(pixel);
        pixel.data()[0] = static_cast<unsigned char>(pixel.data()[0] + mDelta);
    }

private:
    int mDelta;
    int* mDestroyed;
};

// A colour model whose conversions the test decides.
class TestColorModel : public DataModel, public ColorModelInterface {
public:
    using Factory = std::function<RowProviderInterface*(RowProviderInterface*)>;

    // The code becomes the model type, so two instances with different codes count as different
    // models although their bit layout is identical.
    explicit TestColorModel(int code)
        : DataModel(static_cast<DataModelType>(code), kDataTypeUnsigned, kBits8, 8)
    {
    }
    DataModel* clone() const override { return new TestColorModel(*this); }

    // The other model is ignored: a conversion exists exactly when the test has set the factory.
    // Calling an unset factory would throw std::bad_function_call, so callers must ask here before
    // requesting the stage.
    bool canConvertTo(ColorModelInterface const*) const override { return static_cast<bool>(to); }
    RowProviderInterface* getModelConversionTo(ColorModelInterface const*, RowProviderInterface* input) const override
    {
        return to(input);
    }
    bool canConvertFrom(ColorModelInterface const*) const override { return static_cast<bool>(from); }
    RowProviderInterface* getModelConversionFrom(ColorModelInterface const*,
                                                 RowProviderInterface* input) const override
    {
        return from(input);
    }

    Factory to;
    Factory from;

private:
    // Reached through clone(). Both bases are named because a handwritten copy constructor would
    // otherwise default-construct them, and the factories are copied so a clone offers the same
    // conversions as its original.
    TestColorModel(TestColorModel const& other) : DataModel(other), ColorModelInterface(other), to(other.to), from(other.from) {}
};

// A stage made by a test conversion: owns its input and says which side built it.
class TaggedStage : public PassFilter {
public:
    TaggedStage(RowProviderInterface* input, int tag) : mTag(tag)
    {
        // connectInput takes the pointer by reference and may change it, so it works on a local
        // copy. The parameter keeps the original address for the init call, and inside this
        // constructor it hides the inherited input() method.
        RowProviderInterface* in = input;
        connectInput(in);
        init(input->size(), *input->dataModel());
    }
    int tag() const { return mTag; }

private:
    int mTag;
};

TEST(ImageFilterBase, RefusesUseBeforeInitAndWithoutInputs)
{
    PassFilter filter;
    // The last argument is the expected error code: 0 for use before init, 1 for no inputs, 3 for
    // too many inputs and 4 for a second init.
    EXPECT_VELL_THROW(filter.size(), ImageFilterException, "Init has not been called", 0);
    EXPECT_VELL_THROW(filter.dataModel(), ImageFilterException, "Init has not been called", 0);
    EXPECT_VELL_THROW(filter.bytesPerRow(), ImageFilterException, "Init has not been called", 0);
    EXPECT_VELL_THROW(filter.input(0), ImageFilterException, "No valid inputs", 1);
    // Init with a size alone takes the model from the single input, so with no input it must
    // refuse. The refusal leaves the filter uninitialised, which is why the two-argument init
    // further down still succeeds.
    EXPECT_VELL_THROW(filter.init(Size(4, 4)), ImageFilterException, "No valid inputs", 1);
    EXPECT_EQ(filter.numInputs(), 0);
    EXPECT_FALSE(filter.isValid());

    // A filter with a model of its own but no input is still not valid.
    filter.init(Size(9, 2), kWord32);
    EXPECT_FALSE(filter.isValid());
    EXPECT_EQ(filter.size(), Size(9, 2));
    // Nine pixels of 32 bits take 36 bytes; the expected 40 is the next multiple of 8, so rows
    // carry padding.
    EXPECT_EQ(filter.bytesPerRow(), 40);
    EXPECT_EQ(filter.dataModel()->bitsPerPixel(), DataModelAttributes::kBits32);
    // The filter holds its own copy of the model, so the address differs from the one passed in.
    EXPECT_NE(filter.dataModel(), &kWord32);
    EXPECT_VELL_THROW(filter.init(Size(1, 1), kGray8), ImageFilterException, "Init has already been called", 4);
    EXPECT_VELL_THROW(filter.init(Size(1, 1)), ImageFilterException, "Init has already been called", 4);
}

TEST(ImageFilterBase, InitFromTheSingleInputOnly)
{
    PassFilter two;
    RowProviderInterface* a = new FakeRows(kGray8, Size(3, 3));
    RowProviderInterface* b = new FakeRows(kGray8, Size(3, 3));
    ASSERT_TRUE(two.connectInput(a));
    ASSERT_TRUE(two.connectInput(b));
    // With two inputs there is no single model to borrow, so the short form of init refuses even
    // though both inputs agree in model and size.
    EXPECT_VELL_THROW(two.init(Size(3, 3)), ImageFilterException, "Too many connected inputs", 3);

    PassFilter one;
    RowProviderInterface* c = new FakeRows(kWord32, Size(5, 6));
    ASSERT_TRUE(one.connectInput(c));
    // The size comes from the argument and only the model comes from the input: a 5 x 6 source
    // still yields a 2 x 2 filter.
    one.init(Size(2, 2));
    EXPECT_EQ(one.size(), Size(2, 2));
    EXPECT_EQ(one.dataModel()->bitsPerPixel(), DataModelAttributes::kBits32);
    EXPECT_NE(one.dataModel(), c->dataModel());
    EXPECT_TRUE(one.isValid());
}

TEST(ImageFilterBase, InputListGrowsByFiveAndOwnsEveryInput)
{
    int destroyed = 0;
    {
        PassFilter filter;
        std::vector<RowProviderInterface*> given;
        // With blocks of five, eleven inputs go past two growth steps, at 5 and at 10, so entries
        // have to survive being moved twice. The differing widths do not matter to the connection.
        for (int i = 0; i < 11; ++i) {
            RowProviderInterface* p = new FakeRows(kGray8, Size(i + 1, 1), &destroyed);
            // Recorded before connecting, because connectInput could replace p. Here source and
            // wanted models match, so no stage is inserted and the pointer stays the same.
            given.push_back(p);
            ASSERT_TRUE(filter.connectInput(p, kGray8));
            EXPECT_EQ(p, given.back());
        }
        ASSERT_EQ(filter.numInputs(), 11);
        for (int i = 0; i < 11; ++i)
            EXPECT_EQ(filter.input(i), given[static_cast<std::size_t>(i)]) << i;
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 11);
}

TEST(ImageFilterBase, DeletingTheLastStageDeletesTheChain)
{
    int sources = 0;
    int filters = 0;
    auto* first = new PassFilter(0, &filters);
    RowProviderInterface* source = new FakeRows(kGray8, Size(1, 1), &sources);
    first->connectInput(source);
    first->init(Size(1, 1));
    auto* second = new PassFilter(0, &filters);
    // A PassFilter pointer cannot bind to a reference to a base-class pointer, so the base pointer
    // needs a variable of its own.
    RowProviderInterface* p = first;
    second->connectInput(p);
    second->init(Size(1, 1));
    // Deleting the second stage deletes the first, which deletes the source. The filter counter
    // therefore reaches 2 and the source counter 1 from one delete.
    delete second;
    EXPECT_EQ(filters, 2);
    EXPECT_EQ(sources, 1);
}

TEST(ImageFilterBase, ConnectionWithoutAColourModelFailsAndLeavesTheInputToTheCaller)
{
    PassFilter filter;
    RowProviderInterface* kept = new FakeRows(kGray8, Size(2, 2));
    ASSERT_TRUE(filter.connectInput(kept));

    int destroyed = 0;
    RowProviderInterface* p = new FakeRows(kGray8, Size(2, 2), &destroyed);
    RowProviderInterface* const given = p;
    // An 8-bit source cannot become 32-bit here because neither model offers a conversion. The
    // refused input is not added, not deleted and its pointer is not changed.
    EXPECT_FALSE(filter.connectInput(p, kWord32));
    EXPECT_EQ(p, given);
    EXPECT_EQ(filter.numInputs(), 1);
    // This form of init throws when two inputs are connected, so its success also shows that the
    // refused one was not kept.
    filter.init(Size(2, 2)); // sees only the earlier input
    EXPECT_EQ(destroyed, 0);
    delete p;

    // The one-argument form never converts, whatever the model.
    RowProviderInterface* q = new FakeRows(kWord32, Size(2, 2));
    RowProviderInterface* const givenQ = q;
    // Connecting is still accepted after init, and from here on the filter owns q, so the test
    // does not delete it.
    EXPECT_TRUE(filter.connectInput(q));
    EXPECT_EQ(q, givenQ);
    RowProviderInterface* none = nullptr;
    EXPECT_FALSE(filter.connectInput(none));
    EXPECT_FALSE(filter.connectInput(none, kGray8));
}

TEST(ImageFilterBase, SourceModelIsAskedFirst)
{
    auto stageTo = [](RowProviderInterface* in) -> RowProviderInterface* { return new TaggedStage(in, 1); };
    auto stageFrom = [](RowProviderInterface* in) -> RowProviderInterface* { return new TaggedStage(in, 2); };

    struct Case {
        bool sourceTo;
        bool wantedFrom;
        int expectedTag; // 0: no connection
    };
    // The source's own conversion wins when both sides offer one, the wanted model's is the
    // fallback, and with neither the connection fails: tags 1, 1, 2 and 0.
    Case const cases[] = {{true, true, 1}, {true, false, 1}, {false, true, 2}, {false, false, 0}};
    for (Case const& c : cases) {
        TestColorModel source(6);
        TestColorModel wanted(7);
        if (c.sourceTo)
            source.to = stageTo;
        if (c.wantedFrom)
            wanted.from = stageFrom;
        PassFilter filter;
        int destroyed = 0;
        RowProviderInterface* p = new FakeRows(source, Size(4, 1), &destroyed);
        RowProviderInterface* const given = p;
        bool const connected = filter.connectInput(p, wanted);
        EXPECT_EQ(connected, c.expectedTag != 0);
        if (connected) {
            // On success p no longer points to the source but to the stage that wraps it. The
            // chain is then source, stage, filter, and the filter owns the stage.
            auto* stage = dynamic_cast<TaggedStage*>(p);
            ASSERT_NE(stage, nullptr);
            EXPECT_EQ(stage->tag(), c.expectedTag);
            EXPECT_EQ(stage->input(0), given);
            EXPECT_EQ(filter.input(0), p);
        } else {
            EXPECT_EQ(p, given);
            EXPECT_EQ(filter.numInputs(), 0);
            // Only a failed connection leaves the source with the test; after a successful one
            // this delete would free it twice.
            delete p;
        }
    }
}

TEST(ImageFilterBase, ConversionStagesThatFailToBuildLeakNothing)
{
    // No memory for the stage: the connection fails and the input stays the caller's.
    {
        TestColorModel source(6);
        TestColorModel wanted(7);
        source.to = [](RowProviderInterface*) -> RowProviderInterface* { return nullptr; };
        PassFilter filter;
        RowProviderInterface* p = new FakeRows(source, Size(1, 1));
        RowProviderInterface* const given = p;
        EXPECT_FALSE(filter.connectInput(p, wanted));
        EXPECT_EQ(p, given);
        EXPECT_EQ(filter.numInputs(), 0);
        delete p;
    }
    // A stage that throws has released the input: the caller's pointer is cleared.
    {
        TestColorModel source(6);
        TestColorModel wanted(7);
        // Imitates a stage whose constructor fails after taking its input: the input is deleted
        // and the exception is thrown as a pointer. Clearing the caller's pointer keeps the caller
        // from deleting that input again.
        source.to = [](RowProviderInterface* in) -> RowProviderInterface* {
            delete in;
            throw new ImageFilterException(AsciiStringBuffer("No valid inputs"), ImageFilterException::kNoValidInputs);
        };
        PassFilter filter;
        int destroyed = 0;
        RowProviderInterface* p = new FakeRows(source, Size(1, 1), &destroyed);
        EXPECT_VELL_THROW(filter.connectInput(p, wanted), ImageFilterException, "No valid inputs", 1);
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(destroyed, 1);
        EXPECT_EQ(filter.numInputs(), 0);
    }
}

TEST(ImageFilterBase, SpansForwardOnlyFromOneInputOfTheSameSize)
{
    PassFilter same;
    auto* fake = new FakeRows(kGray8, Size(10, 3));
    RowProviderInterface* p = fake;
    same.connectInput(p);
    same.init(Size(10, 3));
    int start = -1;
    int length = -1;
    EXPECT_TRUE(same.hasSpanInfo());
    EXPECT_TRUE(same.getNextSpan(start, length));
    // The fake reports a span of 4 pixels from 3 and a count of 7, values that differ from the
    // whole-row answer and so prove they came from the input.
    EXPECT_EQ(start, 3);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(same.numSpans(), 7);
    same.restartSpans();
    EXPECT_EQ(fake->restarts(), 1);
    fake->setSpanInfo(false);
    EXPECT_FALSE(same.hasSpanInfo());

    PassFilter other;
    auto* smaller = new FakeRows(kGray8, Size(6, 3));
    p = smaller;
    other.connectInput(p);
    other.init(Size(10, 3));
    // A 6-wide input says nothing usable about a 10-wide output, so the filter answers for itself:
    // one span covering the full row, from 0 with length 10.
    EXPECT_FALSE(other.hasSpanInfo());
    EXPECT_TRUE(other.getNextSpan(start, length));
    EXPECT_EQ(start, 0);
    EXPECT_EQ(length, 10);
    EXPECT_EQ(other.numSpans(), 1);
    other.restartSpans(); // forwarded without a size test
    EXPECT_EQ(smaller->restarts(), 1);
}

TEST(ImageFilterBase, ValidOnlyWhenEveryInputIsValid)
{
    PassFilter filter;
    auto* a = new FakeRows(kGray8, Size(1, 1));
    auto* b = new FakeRows(kGray8, Size(1, 1));
    RowProviderInterface* p = a;
    filter.connectInput(p);
    p = b;
    filter.connectInput(p);
    EXPECT_FALSE(filter.isValid()); // no init yet
    // Two inputs are connected, so the model has to be given explicitly.
    filter.init(Size(1, 1), kGray8);
    EXPECT_TRUE(filter.isValid());
    // Validity is asked of the inputs at each call and not stored at init, so a later change in
    // the second input shows up at once.
    b->setValid(false);
    EXPECT_FALSE(filter.isValid());
}

TEST(ImageFilterBase, ConvertColorGoesUpstreamThroughTheFirstFilterInput)
{
    // source -> inner(+5) -> outer(+1); a second, non-filter input of the outer stage is skipped.
    auto* inner = new PassFilter(5);
    RowProviderInterface* p = new FakeRows(kGray8, Size(1, 1));
    inner->connectInput(p);
    inner->init(Size(1, 1));
    PassFilter outer(1);
    RowProviderInterface* plain = new FakeRows(kGray8, Size(1, 1));
    // Connected first so that it takes index 0: the search for an upstream filter has to pass over
    // it to reach the inner stage.
    outer.connectInput(plain);
    p = inner;
    outer.connectInput(p);
    outer.init(Size(1, 1), kGray8);

    ImagePixel pixel(DataModelAttributes::kPixel8);
    pixel.data()[0] = 10;
    outer.convertColor(pixel);
    // The inner stage runs first, 10 + 5 = 15, and the outer adds 1 to make 16.
    EXPECT_EQ(pixel.data()[0], 16);

    // The base alone leaves a pixel unchanged when no input is a filter.
    ImagePixel other(DataModelAttributes::kPixel8);
    other.data()[0] = 10;
    // The qualified call bypasses the PassFilter override, so the inner delta of 5 is not added.
    // The outer filter owns this stage, which is therefore still alive here.
    inner->ImageFilter::convertColor(other);
    EXPECT_EQ(other.data()[0], 10);
}

} // namespace
