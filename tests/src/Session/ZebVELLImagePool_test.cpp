// The image pool: sharing by file and frame, the three cache strategies, expiry, unloading, and
// the image factory's errors and sizes.
#include "Vell/DataModel.h"
#include "Vell/FileReadDescriptor.h"
#include "Vell/Geometry.h"
#include "Vell/Image.h"
#include "Vell/ImagePixel.h"
#include "Vell/ImageRep.h"
#include "Vell/DataBuffer.h"
#include "Vell/RowProviderInterface.h"
#include "Vell/RgbGrayModel.h"
#include "Vell/RgbModel.h"
#include "Vell/BitonalModel.h"
#include "Vell/VELLSession.h"
#include "VellFormats/TIFF/TiffFormatCodec.h"
#include "src/Session/ZebVELLImagePool.h"
#include "src/Session/ZebVELLSession.h"

#include "SmallTiff.h"
#include "TestSupport.h"
#include "ZebTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using VellTest::pathSpec;

class PoolTest : public VellTest::SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        tiff = std::make_unique<TiffFormatCodec>(3);
        session->registerFormatCodec(*tiff);
        Critical::Initialize();
        for (const char* name : {"a.tif", "b.tif", "c.tif", "a.tif2"})
            ASSERT_TRUE(VellTest::writeSmallTiff(dir.file(name), 4));
    }
    void TearDown() override
    {
        pool.reset();
        descriptors.clear();
        SessionTest::TearDown();
        tiff.reset();
    }

    Vell::FileReadDescriptor* descriptor(const std::string& name, int frame = 0)
    {
        descriptors.push_back(std::make_unique<Vell::FileReadDescriptor>(pathSpec(dir.file(name))));
        descriptors.back()->setFrame(frame);
        return descriptors.back().get();
    }
    Vell::Image* get(const std::string& name, int frame = 0)
    {
        Vell::Image* image = nullptr;
        pool->GetImage(descriptor(name, frame), image);
        return image;
    }
    // Live images of the session, pooled or not.
    int live() const { return session->numImages(); }

    // Whether every pixel of the image is the small TIFF's of the seed.
    static bool hasPixels(const Vell::Image* image, int seed)
    {
        const Vell::ImageRep& body = *Vell::Internal::getRep(image);
        std::unique_ptr<Vell::RowProviderInterface> rows(body.read(body.size(), Vell::Offset(0, 0)));
        Vell::DataBuffer row(rows->bytesPerRow());
        for (int y = 0; y < body.size().height; ++y) {
            rows->getNextRow(row);
            for (int x = 0; x < body.size().width; ++x)
                if (row.dataPtr()[x] != VellTest::smallTiffSample(x, y, 0, seed))
                    return false;
        }
        return true;
    }

    std::unique_ptr<TiffFormatCodec> tiff;
    std::unique_ptr<ZebVELLImagePool> pool = std::make_unique<ZebVELLImagePool>();
    std::vector<std::unique_ptr<Vell::FileReadDescriptor>> descriptors;
};

TEST_F(PoolTest, SharesAnImagePerFileAndFrame)
{
    pool->SetCacheStrategy(new ZebVELLFirstInFirstOut(8));
    Vell::Image* first = get("a.tif", 0);
    EXPECT_EQ(get("a.tif", 0), first);
    Vell::Image* frame1 = get("a.tif", 1);
    EXPECT_NE(frame1, first) << "frames 0 and 1 are two entries";
    EXPECT_EQ(live(), 2);
    // Two uses of frame 0: one release keeps it in use, so unloading leaves it.
    pool->ReleaseImage(first, false);
    pool->UnloadUnreferencedImage(nullptr);
    EXPECT_EQ(live(), 2);
    pool->ReleaseImage(first, false);
    EXPECT_EQ(get("a.tif", 0), first) << "an idle image comes back as the same object";
    pool->ReleaseImage(first, false);
    pool->ReleaseImage(frame1, true);
    EXPECT_EQ(live(), 1) << "unload-now destroys at the last release";
}

TEST_F(PoolTest, StrategiesKeepOrDestroyIdleImages)
{
    struct Case {
        const char* what;
        ZebVELLICacheStrategy* (*make)();
        std::vector<bool> kept;  // a.tif, b.tif, c.tif after releasing them in that order
    };
    const Case cases[] = {
        {"no cache", [] () -> ZebVELLICacheStrategy* { return new ZebVELLNoCache(); }, {false, false, false}},
        {"FIFO 2", [] () -> ZebVELLICacheStrategy* { return new ZebVELLFirstInFirstOut(2); }, {false, true, true}},
        {"FIFO 0", [] () -> ZebVELLICacheStrategy* { return new ZebVELLFirstInFirstOut(0); }, {false, false, false}},
        {"FIFO -1", [] () -> ZebVELLICacheStrategy* { return new ZebVELLFirstInFirstOut(-1); }, {true, true, true}},
        // Each image is 16 x 8 bytes: two fit in 256.
        {"Memory 256", [] () -> ZebVELLICacheStrategy* { return new ZebVELLMemory(256); }, {false, true, true}},
        {"Memory 100", [] () -> ZebVELLICacheStrategy* { return new ZebVELLMemory(100); }, {false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pool = std::make_unique<ZebVELLImagePool>();
        pool->SetCacheStrategy(c.make());
        const char* names[] = {"a.tif", "b.tif", "c.tif"};
        Vell::Image* images[3];
        for (int i = 0; i < 3; ++i)
            images[i] = get(names[i]);
        for (int i = 0; i < 3; ++i)
            pool->ReleaseImage(images[i], false);
        int kept = 0;
        for (bool k : c.kept)
            kept += k;
        EXPECT_EQ(live(), kept);
        for (int i = 0; i < 3; ++i) {
            // A kept image comes back as itself.
            Vell::Image* again = get(names[i]);
            if (c.kept[static_cast<std::size_t>(i)]) {
                EXPECT_EQ(again, images[i]) << names[i];
            }
            pool->ReleaseImage(again, true);
        }
        EXPECT_EQ(live(), 0);
    }
}

TEST_F(PoolTest, MemoryEvictsOldestFirstAndAnOversizedImageLast)
{
    ZebVELLMemory memory(300);
    std::vector<std::string> victims;
    memory.AddIdleImage("a", 100, victims);
    memory.AddIdleImage("b", 100, victims);
    memory.AddIdleImage("c", 100, victims);
    EXPECT_TRUE(victims.empty());
    memory.RemoveIdleImage("b");
    memory.AddIdleImage("d", 150, victims);
    EXPECT_EQ(victims, (std::vector<std::string>{"a"}));
    victims.clear();
    memory.AddIdleImage("huge", 5000000000LL, victims);
    EXPECT_EQ(victims, (std::vector<std::string>{"c", "d", "huge"}));
    victims.clear();
    memory.AddIdleImage("e", 300, victims);
    EXPECT_TRUE(victims.empty()) << "the budget is whole again once the oversized image went";
}

TEST_F(PoolTest, ExpiresAfterTheTimeoutAndNeverWhenNegative)
{
    pool->SetCacheStrategy(new ZebVELLFirstInFirstOut(-1));
    pool->SetTimeout(0);
    Vell::Image* image = get("a.tif");
    pool->ReleaseImage(image, false);
    sleep(2);
    pool->_refresh();
    EXPECT_EQ(live(), 0) << "time-out 0 expires an image idle for a second";

    pool->SetTimeout(-1);
    pool->ReleaseImage(get("a.tif"), false);
    sleep(2);
    pool->_refresh();
    EXPECT_EQ(live(), 1) << "a negative time-out never expires";
}

TEST_F(PoolTest, TheThreadExpiresAndStopReturnsAtOnce)
{
    pool->SetCacheStrategy(new ZebVELLFirstInFirstOut(-1));
    pool->SetTimeout(0);
    pool->Start();
    pool->ReleaseImage(get("a.tif"), false);
    for (int i = 0; i < 80 && live() != 0; ++i)
        usleep(100000);
    EXPECT_EQ(live(), 0);
    auto begin = std::chrono::steady_clock::now();
    pool->Stop();
    pool->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(1)) << "Stop wakes the sleeping thread";
}

TEST_F(PoolTest, UnloadsTheFramesOfOneFileOnly)
{
    pool->SetCacheStrategy(new ZebVELLFirstInFirstOut(-1));
    Vell::Image* a0 = get("a.tif", 0);
    Vell::Image* a3 = get("a.tif", 3);
    Vell::Image* other = get("a.tif2", 0);
    Vell::Image* inUse = get("a.tif", 1);
    for (Vell::Image* image : {a0, a3, other})
        pool->ReleaseImage(image, false);
    ASSERT_EQ(live(), 4);
    std::wstring name = VellTest::wide(dir.file("a.tif"));
    pool->UnloadUnreferencedImage(name.c_str());
    EXPECT_EQ(live(), 2);
    EXPECT_EQ(get("a.tif2", 0), other);
    EXPECT_EQ(get("a.tif", 1), inUse);
}

TEST_F(PoolTest, ReleasesOfStrangersAndExtraReleases)
{
    pool->SetCacheStrategy(new ZebVELLFirstInFirstOut(1));
    // An image the pool does not hold is destroyed.
    Vell::RgbGrayModel gray;
    auto* stranger = new Vell::Image(Vell::Size(8, 8), &gray, Vell::ImagePixel(gray.pixelType()), Vell::DataModel::kTileSizeAny);
    pool->ReleaseImage(stranger, false);
    EXPECT_EQ(live(), 0);

    // One release too many leaves no second idle key that could later destroy the image in use.
    Vell::Image* a = get("a.tif");
    pool->ReleaseImage(a, false);
    pool->ReleaseImage(a, false);
    EXPECT_EQ(get("a.tif"), a);
    pool->ReleaseImage(get("b.tif"), false);
    EXPECT_EQ(get("a.tif"), a) << "still in use, whatever the strategy was told";
    pool->ReleaseImage(nullptr, false);
    EXPECT_EQ(live(), 0) << "a null release destroys every image, in use or not";
}

// A file changed after its image was pooled is opened again as it is now, in use or idle, whatever
// the strategy; a holder of the old image keeps it until its last release destroys it, and that
// release leaves no key in the strategy's list that could later evict the new image.
TEST_F(PoolTest, AChangedFileIsOpenedAgainAndItsOldImageLastsUntilReleased)
{
    struct Change {
        const char* what;
        // Whether the file may be opened again afterwards.
        bool readable;
        void (*apply)(const std::string& path);
    };
    const Change changes[] = {
        {"renamed over", true, [](const std::string& path) {
             ASSERT_TRUE(VellTest::writeSmallTiff(path + ".new", 4, 16, 8, 1));
             std::filesystem::rename(path + ".new", path);
         }},
        // Same inode, size and modification time: only the change time tells.
        {"rewritten at its size, time restored", true, [](const std::string& path) {
             struct stat before = {};
             ASSERT_EQ(::stat(path.c_str(), &before), 0);
             ASSERT_TRUE(VellTest::writeSmallTiff(path + ".new", 4, 16, 8, 1));
             std::filesystem::copy_file(path + ".new", path, std::filesystem::copy_options::overwrite_existing);
             std::remove((path + ".new").c_str());
             const struct timespec times[2] = {before.st_atim, before.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
             struct stat after = {};
             ASSERT_EQ(::stat(path.c_str(), &after), 0);
             ASSERT_EQ(after.st_ino, before.st_ino);
             ASSERT_EQ(after.st_size, before.st_size);
         }},
        {"removed", false, [](const std::string& path) { std::remove(path.c_str()); }},
    };
    struct Strategy {
        const char* what;
        ZebVELLICacheStrategy* (*make)();
    };
    const Strategy strategies[] = {
        {"no cache", [] () -> ZebVELLICacheStrategy* { return new ZebVELLNoCache(); }},
        {"FIFO 2", [] () -> ZebVELLICacheStrategy* { return new ZebVELLFirstInFirstOut(2); }},
        {"Memory 256", [] () -> ZebVELLICacheStrategy* { return new ZebVELLMemory(256); }},
    };
    for (const Strategy& strategy : strategies) {
        for (const Change& change : changes) {
            SCOPED_TRACE(std::string(strategy.what) + ", " + change.what);
            pool = std::make_unique<ZebVELLImagePool>();
            pool->SetCacheStrategy(strategy.make());
            for (const char* name : {"held.tif", "idle.tif"})
                ASSERT_TRUE(VellTest::writeSmallTiff(dir.file(name), 4));
            Vell::Image* held = get("held.tif");
            ASSERT_EQ(get("held.tif"), held);
            pool->ReleaseImage(get("idle.tif"), false);
            // A descriptor of a removed file cannot be made: the host's were made before.
            Vell::FileReadDescriptor* earlier[] = {descriptor("held.tif"), descriptor("idle.tif")};
            for (Vell::FileReadDescriptor* d : earlier)
                d->close();
            change.apply(dir.file("held.tif"));
            change.apply(dir.file("idle.tif"));

            if (!change.readable) {
                Vell::Image* none = nullptr;
                EXPECT_ZEB_THROW(pool->GetImage(earlier[0], none), 467);
                EXPECT_ZEB_THROW(pool->GetImage(earlier[1], none), 467);
                EXPECT_EQ(live(), 1) << "the stale idle image went; the one in use stays";
                EXPECT_TRUE(hasPixels(held, 0));
                pool->ReleaseImage(held, false);
                EXPECT_EQ(live(), 1);
                pool->ReleaseImage(held, false);
                EXPECT_EQ(live(), 0) << "the last release of a stale image destroys it";
                continue;
            }
            Vell::Image* fresh = get("held.tif");
            EXPECT_NE(fresh, held);
            EXPECT_TRUE(hasPixels(fresh, 1)) << "the file as it is now";
            EXPECT_TRUE(hasPixels(held, 0)) << "the holder keeps the image it had";
            EXPECT_EQ(get("held.tif"), fresh) << "the new image is pooled as any other";
            Vell::Image* idle = get("idle.tif");
            EXPECT_TRUE(hasPixels(idle, 1));
            EXPECT_EQ(live(), 3);

            const bool keeps = std::string(strategy.what) != "no cache";
            pool->ReleaseImage(fresh, false);
            pool->ReleaseImage(fresh, false);
            pool->ReleaseImage(idle, false);
            // FIFO 2 and Memory 256 are full now: a stale key added to their lists would evict the
            // new image of its name.
            pool->ReleaseImage(held, false);
            EXPECT_EQ(live(), keeps ? 3 : 1) << "a holder is left";
            pool->ReleaseImage(held, false);
            EXPECT_EQ(live(), keeps ? 2 : 0);
            if (keeps) {
                EXPECT_EQ(get("held.tif"), fresh) << "the new image is still pooled";
                pool->ReleaseImage(fresh, true);
            }
            pool->UnloadUnreferencedImage(nullptr);
            EXPECT_EQ(live(), 0);
        }
    }
}

// The null release and the pool's end destroy stale images still in use.
TEST_F(PoolTest, StaleImagesInUseGoWithTheRest)
{
    for (bool nullRelease : {true, false}) {
        SCOPED_TRACE(nullRelease ? "null release" : "destruction");
        pool = std::make_unique<ZebVELLImagePool>();
        pool->SetCacheStrategy(new ZebVELLFirstInFirstOut(4));
        ASSERT_TRUE(VellTest::writeSmallTiff(dir.file("a.tif"), 1));
        get("a.tif");
        ASSERT_TRUE(VellTest::writeSmallTiff(dir.file("a.tif.new"), 1, 16, 8, 1));
        std::filesystem::rename(dir.file("a.tif.new"), dir.file("a.tif"));
        get("a.tif");
        EXPECT_EQ(live(), 2);
        if (nullRelease)
            pool->ReleaseImage(nullptr, false);
        else
            pool.reset();
        EXPECT_EQ(live(), 0);
    }
}

TEST_F(PoolTest, FilesThatNoLongerReadGiveMessage467AndLeaveThePoolEmpty)
{
    pool->SetCacheStrategy(new ZebVELLFirstInFirstOut(4));
    struct Case {
        const char* what;
        void (*spoil)(const std::string& path);
    };
    const Case cases[] = {
        {"missing", [](const std::string& path) { std::remove(path.c_str()); }},
        {"text named .tif", [](const std::string& path) { std::ofstream(path) << "not an image at all\n"; }},
        {"truncated", [](const std::string& path) {
             std::ifstream in(path, std::ios::binary);
             std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
             std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes.substr(0, 12);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = dir.file("gone.tif");
        ASSERT_TRUE(VellTest::writeSmallTiff(path));
        Vell::FileReadDescriptor* d = descriptor("gone.tif");
        d->close();
        c.spoil(path);
        Vell::Image* image = nullptr;
        ZebPtr<ZebException> e = VellTest::zebCaught([&] { pool->GetImage(d, image); });
        ASSERT_NE(e.Get(), nullptr);
        EXPECT_EQ(e->GetNumber(), 467);
        EXPECT_EQ(image, nullptr);
        EXPECT_EQ(live(), 0);
    }
}

TEST_F(PoolTest, FactoryErrorsAndSizes)
{
    Vell::Image* image = nullptr;
    EXPECT_ZEB_THROW(ZebVELLImageFactoryVell::CreateImage(nullptr, image), 485);
    ZebVELLImageFactoryVell::DestroyImage(nullptr);

    Vell::BitonalModel bitonal;
    Vell::RgbModel rgba(32);
    Vell::RgbModel rgb;
    struct Case {
        int width, height;
        const Vell::DataModel* model;
        long long bytes;
    };
    const Case cases[] = {
        {100, 10, &bitonal, 160},  // 13 bytes a row, padded to 16
        {40000, 20000, &rgba, 3200000000LL},  // beyond 32 bits
        {3, 2, &rgb, 2 * 16},
    };
    for (const Case& c : cases) {
        Vell::Image blank(Vell::Size(c.width, c.height), c.model, Vell::ImagePixel(c.model->pixelType()),
                          Vell::DataModel::kTileSizeAny);
        EXPECT_EQ(ZebVELLImageFactoryVell::GetImageSize(&blank), c.bytes) << c.width << " x " << c.height;
    }
}

} // namespace
