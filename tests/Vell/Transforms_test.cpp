// The image form of the scale factory over the scripted codec: reduced reads returned as they
// are, full reads scaled, gray alpha carried over.
#include "Vell/DataModel.h"
#include "Vell/FileReadDescriptor.h"
#include "Vell/Image.h"
#include "Vell/ImageRep.h"
#include "Vell/RgbGrayModel.h"
#include "Vell/Scale.h"
#include "Vell/Transforms.h"
#include "Vell/VELLSession.h"

#include "ScriptedCodec.h"
#include "TestSupport.h"

#include <memory>
#include <string>
#include <vector>

using namespace Vell;
using VellTest::PixelRows;
using VellTest::ScriptedCodec;
using VellTest::ScriptedFrame;

namespace {

using DMA = DataModelAttributes;

// Fixture that puts two scripted frames of one 40 x 30 picture size behind a session, so each test
// can ask newScaleFilter for a size and tell from the result's type whether the codec did the
// reduction or a Scale stage was added.
class ScaleFactory : public VellTest::SessionTest {
protected:
    void SetUp() override
    {
        // The base set-up runs first because the steps below use its session and directory.
        SessionTest::SetUp();
        ScriptedFrame sampled = VellTest::frameOf(30, 40, DMA::kRgbGrayModel, DMA::kBits8, 8, 1);
        // The two frames differ in this capability: frame 0 can be read at a reduced size, frame 1
        // cannot. Their order in the list is the index the cases pass to setFrame.
        sampled.subSampling = true;
        ScriptedFrame plain = VellTest::frameOf(30, 40, DMA::kRgbGrayModel, DMA::kBits8, 8, 2);
        codec.frames = {sampled, plain};
        session->registerFormatCodec(codec);
        session->keepImageFilesOpen(VELLSettingsInterface::kKeepImageFilesOpen);
        ScriptedCodec::writeFile(dir.file("a.scr"), "SCRA pixels");
        file = VellTest::pathSpec(dir.file("a.scr"));
    }

    // Drains the provider; the buffer is sized from the provider's own row, so it fits reduced and
    // full widths alike.
    PixelRows pixels(RowProviderInterface& rows)
    {
        DataBuffer buffer(rows.bytesPerRow());
        return VellTest::pullPixels(rows, buffer, 8);
    }

    ScriptedCodec codec{"SCRA", {}};
    FileSpecifier file;
};

TEST_F(ScaleFactory, ReducedReadsAndFullReads)
{
    struct Case {
        char const* what;
        int frame;
        bool modify;
        Size size;
        // Whether the result must be a Scale over a full read rather than the codec's read itself.
        bool scaled;
    } const cases[] = {
        {"the codec's own reduction, as it is", 0, false, Size(20, 15), false},
        {"larger than the file: the full size, scaled", 0, false, Size(80, 60), true},
        {"the image's size: read as it is", 0, false, Size(40, 30), false},
        {"a modified image is read from its tiles", 0, true, Size(20, 15), true},
        {"a frame without reductions", 1, false, Size(20, 15), true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        FileReadDescriptor descriptor(file, &codec);
        ASSERT_TRUE(descriptor.setFrame(c.frame));
        Image image(descriptor, DataModel::kTileSize128);
        // Same frame and size as the first case, so the write alone forces the Scale: the file no
        // longer holds the image's pixels. The context is released before the filter is built.
        if (c.modify) {
            std::unique_ptr<ImageContext> context(image.createContext(ImageContext::kReadWrite, 1));
            ASSERT_NE(context, nullptr);
            context->put8(0, 0, 0);
        }
        std::unique_ptr<RowProviderInterface> rows(newScaleFilter(&image, c.size));
        ASSERT_NE(rows, nullptr);
        EXPECT_EQ(rows->size(), c.size);
        EXPECT_EQ(dynamic_cast<Scale*>(rows.get()) != nullptr, c.scaled);
        // Only an unscaled result can be compared with the codec's own sampling of the whole
        // 30-row, 40-column window; scaled ones are checked by size and type.
        if (!c.modify && !c.scaled) {
            ScriptedFrame const& frame = codec.frames[static_cast<std::size_t>(c.frame)];
            EXPECT_EQ(pixels(*rows), VellTest::expectedWindow(frame, 0, 0, 30, 40, c.size));
        }
    }
    // The cast picks the image overload; a null image gives null.
    EXPECT_EQ(newScaleFilter(static_cast<Image const*>(nullptr), Size(4, 4)), nullptr);
}

TEST_F(ScaleFactory, ReducedGrayReadsKeepTheAlphaTable)
{
    FileReadDescriptor descriptor(file, &codec);
    Image image(descriptor, DataModel::kTileSize128);
    auto const* model = dynamic_cast<RgbGrayModel const*>(Internal::getRep(&image)->dataModel());
    ASSERT_NE(model, nullptr);
    // Set before the filter is built, since the reduced read has to take over the table as it
    // stands then.
    model->setAlpha(5, 77);
    model->setAlpha(200, 0);
    std::unique_ptr<RowProviderInterface> rows(newScaleFilter(&image, Size(10, 7)));
    ASSERT_NE(rows, nullptr);
    ASSERT_EQ(dynamic_cast<Scale*>(rows.get()), nullptr) << "the reduced read itself";
    auto const* read = dynamic_cast<RgbGrayModel const*>(rows->dataModel());
    ASSERT_NE(read, nullptr);
    // A distinct model object, so the entries below were carried over and not merely seen through
    // a shared one.
    ASSERT_NE(read, model);
    EXPECT_EQ(read->alpha(5), 77);
    EXPECT_EQ(read->alpha(200), 0);
    // An entry never set stays opaque.
    EXPECT_EQ(read->alpha(6), 255);
}

} // namespace
