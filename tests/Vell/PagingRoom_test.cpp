// Images read whole into the swap volumes are refused before a row is read when the volumes
// cannot hold them: a frame of the scripted codec claiming a huge size, and rows of a provider.

#include "Subsystems/PagingSystem/PagingJobSystem/StorageSystem.h"
#include "Subsystems/PagingSystem/PagingJobSystem/TemporaryPagingAndJobManager.h"
#include "Vell/FileReadDescriptor.h"
#include "Vell/PagingSystemInterface.h"
#include "Vell/RgbModel.h"
#include "Vell/TiledImage.h"
#include "Vell/VELLSession.h"

#include "RowFakes.h"
#include "ScriptedCodec.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>

using namespace Vell;
using VellTest::ScriptedCodec;
using VellTest::ScriptedFrame;

namespace {

using DMA = DataModelAttributes;

char const kRefusal[] = "TiledImage::construct: the paging volumes cannot hold the image";

class PagingRoom : public ::testing::Test {
protected:
    void TearDown() override { deleteVELLSession(); }

    // A session whose swap volume holds `limit` bytes (0: sized by the free space of the disk).
    void startSession(long long limit) { ASSERT_NE(newVELLSession(VellTest::pathSpec(swap()), limit), nullptr); }

    std::string swap() const { return dir.file("swap.tmp"); }

    // Nothing of the image reached the swap volume.
    void expectSwapUntouched() const
    {
        auto* manager = dynamic_cast<TemporaryPagingAndJobManager*>(VELLSession::current().defaultPagingSystem());
        ASSERT_NE(manager, nullptr);
        EXPECT_TRUE(manager->volume(0)->usedSections().empty());
        struct stat info;
        ASSERT_EQ(::stat(swap().c_str(), &info), 0);
        EXPECT_EQ(info.st_size, 0);
    }

    VellTest::TempDir dir;
};

// A 32-bit frame of that size with a pattern.
ScriptedFrame frame(int rows, int columns) { return VellTest::frameOf(rows, columns, DMA::kRgbModel, DMA::kBits32, 32, 5); }

// A 32-bit frame that claims a size and holds no pixels: it must never be asked for a row.
ScriptedFrame claiming(int rows, int columns)
{
    ScriptedFrame claimed;
    claimed.rows = rows;
    claimed.columns = columns;
    claimed.model = DMA::kRgbModel;
    claimed.bpp = DMA::kBits32;
    claimed.bitsUsed = 32;
    return claimed;
}

TEST_F(PagingRoom, AFrameReadWholeIsRefusedBeforeAnyRowWhenTheVolumesCannotHoldIt)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    struct Case {
        char const* what;
        long long limit;
        ScriptedFrame frame;
    };
    Case const cases[] = {
        // 16 MiB of pixels against a volume of 4 MiB.
        {"a volume of a given limit", 4 << 20, frame(2048, 2048)},
        // 4,000,000 x 4,000,000 pixels of 4 bytes: 64 TB, beyond any disk the volume can grow on.
        {"a volume sized by the free space", 0, claiming(4000000, 4000000)},
        // Stored in columns, read whole with width and height exchanged.
        {"a frame stored turned", 4 << 20, [] {
             ScriptedFrame turned = frame(4096, 1024);
             turned.orientation = kColumnsRightBottomToTop;
             return turned;
         }()},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        startSession(c.limit);
        std::string const path = dir.file("huge.scr");
        ScriptedCodec::writeFile(path, "SCRA");
        ScriptedCodec codec("SCRA", {c.frame});
        {
            FileReadDescriptor descriptor(VellTest::pathSpec(path), &codec);
            TiledImage image;
            auto refused = VellTest::caught<TemporaryFilePagingSystemException>(
                [&] { image.construct(descriptor, DataModel::kTileSizeAny); });
            ASSERT_NE(refused, nullptr);
            EXPECT_EQ(VellTest::text(refused->getMessage()).rfind(kRefusal, 0), 0u)
                << VellTest::text(refused->getMessage());
            EXPECT_EQ(refused->getExceptionType(), TemporaryFilePagingSystemException::kVolumeFull);
            EXPECT_FALSE(image.isValid());
        }
        EXPECT_EQ(codec.journal.count("begin"), 0);
        EXPECT_EQ(codec.journal.count("row"), 0);
        expectSwapUntouched();
        deleteVELLSession();
    }
}

TEST_F(PagingRoom, RowsOfAProviderAreRefusedBeforeTheFirstIsPulled)
{
    startSession(1 << 20);
    RgbModel const model(32);
    int destroyed = 0;
    auto* rows = new VellTest::FakeRows(model, Size(1024, 1024), &destroyed);
    TiledImage image;
    auto refused = VellTest::caught<TemporaryFilePagingSystemException>(
        [&] { image.construct(rows, kRowsDownLeftToRight, DataModel::kTileSizeAny); });
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(VellTest::text(refused->getMessage()).rfind(kRefusal, 0), 0u);
    ASSERT_EQ(destroyed, 0) << "a refused provider stays the caller's";
    EXPECT_EQ(rows->pulled(), 0);
    delete rows;
    expectSwapUntouched();
}

// What fits is read as before: the check refuses only what the volumes cannot hold.
TEST_F(PagingRoom, AFrameTheVolumesCanHoldIsReadWhole)
{
    startSession(4 << 20);
    std::string const path = dir.file("small.scr");
    ScriptedCodec::writeFile(path, "SCRA");
    ScriptedCodec codec("SCRA", {frame(700, 600)});
    FileReadDescriptor descriptor(VellTest::pathSpec(path), &codec);
    TiledImage image;
    ASSERT_EQ(image.construct(descriptor, DataModel::kTileSizeAny), &image);
    EXPECT_EQ(codec.journal.count("row"), 700);
    EXPECT_TRUE(codec.journal.violations.empty());
}

} // namespace
