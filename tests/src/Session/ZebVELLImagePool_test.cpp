// The image pool: sharing by file and frame, the three cache strategies, expiry, unloading, and
// the image factory's errors and sizes.
#include "Vell/DataModel.h"
#include "Vell/FileIdentity.h"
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
#include "InternalFormats/DEM/DemFormatCodec.h"
#include "InternalFormats/JPEG2000/Jpeg2000FormatCodec.h"
#include "InternalFormats/MrSID/MrSidFormatCodec.h"
#include "VellFormats/JFIF/JfifFormatCodec.h"
#include "VellFormats/PNG/PngFormatCodec.h"
#include "VellFormats/TIFF/TiffFormatCodec.h"
#include "src/Session/ZebVELLImagePool.h"
#include "src/Session/ZebVELLSession.h"

#include "AllocationCount.h"
#include "FormatFiles.h"
#include "MetadataChanges.h"
#include "SmallTiff.h"
#include "TestSupport.h"
#include "ZebTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using VellTest::pathSpec;

// A format of the tests' files (VellTest::makeFormatFile), its extension and a size of its files.
struct PoolFormat {
    const char* name;
    const char* extension;
    int width;
    int height;
};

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
        others.clear();
    }

    // The other codecs of the library, beside the TIFF codec every test has.
    void registerEveryFormat()
    {
        others.push_back(std::make_unique<PngFormatCodec>());
        others.push_back(std::make_unique<JfifFormatCodec>());
        others.push_back(std::make_unique<DemFormatCodec>());
        others.push_back(std::make_unique<Jpeg2000FormatCodec>());
        others.push_back(std::make_unique<MrSidFormatCodec>());
        for (const auto& codec : others)
            session->registerFormatCodec(*codec);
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
    // Two versions of a file of the format, seeds 0 and 1 ("v0" and "v1" with its extension); none
    // when one cannot be made.
    std::vector<std::string> versionsOf(const PoolFormat& format) const
    {
        std::vector<std::string> versions;
        for (int seed : {0, 1}) {
            versions.push_back(dir.file("v" + std::to_string(seed) + format.extension));
            if (!VellTest::makeFormatFile(format.name, versions.back(), seed, format.width, format.height))
                return {};
        }
        return versions;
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

    // Whether two images have the same size, model and rows.
    static bool sameRows(const Vell::Image* a, const Vell::Image* b)
    {
        const Vell::ImageRep& first = *Vell::Internal::getRep(a);
        const Vell::ImageRep& second = *Vell::Internal::getRep(b);
        if (first.size() != second.size() || first.dataModel()->bitsPerPixel() != second.dataModel()->bitsPerPixel())
            return false;
        std::unique_ptr<Vell::RowProviderInterface> rowsA(first.read(first.size(), Vell::Offset(0, 0)));
        std::unique_ptr<Vell::RowProviderInterface> rowsB(second.read(second.size(), Vell::Offset(0, 0)));
        Vell::DataBuffer rowA(rowsA->bytesPerRow());
        Vell::DataBuffer rowB(rowsB->bytesPerRow());
        for (int y = 0; y < first.size().height; ++y) {
            rowsA->getNextRow(rowA);
            rowsB->getNextRow(rowB);
            if (std::memcmp(rowA.dataPtr(), rowB.dataPtr(), static_cast<std::size_t>(rowsA->bytesPerRow())) != 0)
                return false;
        }
        return true;
    }

    std::unique_ptr<TiffFormatCodec> tiff;
    std::vector<std::unique_ptr<Vell::ImageFormatCodec>> others;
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

// An image the thread never expires keeps the test waiting until CTest's time limit.
TEST_F(PoolTest, TheThreadExpiresIdleImages)
{
    pool->SetCacheStrategy(new ZebVELLFirstInFirstOut(-1));
    pool->SetTimeout(0);
    pool->Start();
    pool->ReleaseImage(get("a.tif"), false);
    while (live() != 0)
        usleep(10000);
    pool->Stop();
    pool->Stop();
}

// The thread sleeps for a day: only a wake ends its sleep before the bound. A Stop that does not
// wake it is reported at the bound and then given up on (the thread would outlive the test).
TEST_F(PoolTest, StopWakesTheSleepingThread)
{
    pool->SetWakePeriod(std::chrono::hours(24));
    pool->Start();
    // Time for the thread to begin its sleep, so that the wake is what ends it.
    usleep(50000);
    std::promise<void> stopped;
    std::future<void> done = stopped.get_future();
    std::thread stopping([&] {
        pool->Stop();
        pool->Stop();
        stopped.set_value();
    });
    const bool woke = done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!woke) {
        stopping.detach();
        (void)pool.release();
        FAIL() << "Stop did not return within 20 s: it does not wake the sleeping thread";
    }
    stopping.join();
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

// A file changed after its image was pooled (in use or idle, whatever the strategy) gives a
// descriptor made since an image of the file as it is now, while a descriptor made before is handed
// the image of the file it opened, for as long as the pool holds it: the one in use, and the idle
// one where the strategy kept it; where it did not, that descriptor, closed, finds another file or
// none under its name and is refused. Once every holder has released, unloading leaves nothing.
TEST_F(PoolTest, AChangedFileGivesEachDescriptorTheImageOfTheFileItOpened)
{
    struct Change {
        const char* what;
        // Whether the file may be opened again afterwards, and the seed of its pixels then.
        bool readable;
        int seed;
        void (*apply)(const std::string& path);
    };
    const Change changes[] = {
        {"renamed over", true, 1, [](const std::string& path) {
             ASSERT_TRUE(VellTest::writeSmallTiff(path + ".new", 4, 16, 8, 1));
             std::filesystem::rename(path + ".new", path);
         }},
        // The same bytes with a new modification time: the pool cannot tell what a touch changed.
        {"touched", true, 0, [](const std::string& path) {
             ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), nullptr, 0), 0);
         }},
        {"removed", false, 0, [](const std::string& path) { std::remove(path.c_str()); }},
        {"renamed away", false, 0, [](const std::string& path) {
             std::filesystem::rename(path, path + ".moved");
         }},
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
            const bool keeps = std::string(strategy.what) != "no cache";
            for (const char* name : {"held.tif", "idle.tif"})
                ASSERT_TRUE(VellTest::writeSmallTiff(dir.file(name), 4));
            Vell::Image* held = get("held.tif");
            ASSERT_EQ(get("held.tif"), held);
            Vell::Image* idle = get("idle.tif");
            pool->ReleaseImage(idle, false);
            // A descriptor of a removed file cannot be made: the host's were made before.
            Vell::FileReadDescriptor* earlier[] = {descriptor("held.tif"), descriptor("idle.tif")};
            for (Vell::FileReadDescriptor* d : earlier)
                d->close();
            change.apply(dir.file("held.tif"));
            change.apply(dir.file("idle.tif"));

            Vell::Image* old = nullptr;
            pool->GetImage(earlier[0], old);
            EXPECT_EQ(old, held) << "the image of the file the descriptor opened";
            if (keeps) {
                Vell::Image* kept = nullptr;
                pool->GetImage(earlier[1], kept);
                EXPECT_EQ(kept, idle) << "still pooled as its file's";
                pool->ReleaseImage(kept, false);
            } else {
                Vell::Image* none = nullptr;
                ZebPtr<ZebException> e = VellTest::zebCaught([&] { pool->GetImage(earlier[1], none); });
                ASSERT_NE(e.Get(), nullptr);
                EXPECT_EQ(e->GetNumber(), 467);
            }
            EXPECT_TRUE(hasPixels(held, 0));

            if (change.readable) {
                Vell::Image* fresh = get("held.tif");
                EXPECT_NE(fresh, held);
                EXPECT_TRUE(hasPixels(fresh, change.seed)) << "the file as it is now";
                EXPECT_EQ(get("held.tif"), fresh) << "the new image is pooled as any other";
                Vell::Image* now = get("idle.tif");
                EXPECT_NE(now, idle);
                EXPECT_TRUE(hasPixels(now, change.seed));
                pool->ReleaseImage(fresh, false);
                pool->ReleaseImage(fresh, false);
                pool->ReleaseImage(now, false);
            }
            for (int uses = 0; uses < 3; ++uses)
                pool->ReleaseImage(held, false);
            if (keeps)
                EXPECT_LE(live(), 2) << "the strategy keeps what fits, nothing more";
            else
                EXPECT_EQ(live(), 0);
            pool->UnloadUnreferencedImage(nullptr);
            EXPECT_EQ(live(), 0);
        }
    }
}

// A host makes its descriptor, another program renames a new file over the name, the host asks
// for the image: it gets the old file's image whole (the file its descriptor opened, which the
// image's own copy of the descriptor reads too), pooled under that file's identity, so that a later
// lookup with a descriptor of the new file is served the new file. Every format, whichever image
// files are kept open.
TEST_F(PoolTest, AnImageIsPooledAsTheFileItsDescriptorOpened)
{
    registerEveryFormat();
    const PoolFormat formats[] = {
        {"tiff-tiles", ".tif", 512, 256}, {"tiff-strips", ".tif", 64, 48}, {"png", ".png", 64, 48},
        {"jpeg", ".jpg", 64, 48},         {"dem", ".dem", 64, 48},         {"jpeg2000", ".jp2", 256, 130},
        {"mrsid-mg2", ".sid", 128, 96},   {"mrsid-mg3", ".sid", 128, 96},
    };
    using Keep = Vell::VELLSettingsInterface::KeepImageFilesOpenOption;
    for (const PoolFormat& format : formats) {
        for (Keep keep : {Keep::kCloseImageFiles, Keep::kKeepImageFilesOpen, Keep::kKeepSubSampledFilesOpen}) {
            SCOPED_TRACE(std::string(format.name) + ", keeping open " + std::to_string(static_cast<int>(keep)));
            session->keepImageFilesOpen(keep);
            pool = std::make_unique<ZebVELLImagePool>();
            pool->SetCacheStrategy(new ZebVELLFirstInFirstOut(4));
            const std::string path = dir.file(std::string("held") + format.extension);
            const std::vector<std::string> versions = versionsOf(format);
            ASSERT_EQ(versions.size(), 2u);
            std::filesystem::copy_file(versions[0], path, std::filesystem::copy_options::overwrite_existing);
            Vell::FileReadDescriptor* before = descriptor(std::string("held") + format.extension);
            ASSERT_EQ(before->openedFile().found, Vell::OpenedFile::kOneFile) << "the reader tells which file it opened";
            EXPECT_TRUE(before->openedFile().stamp.isAsOpened(Vell::stampOfPath(path)));
            std::filesystem::copy_file(versions[1], path + ".new", std::filesystem::copy_options::overwrite_existing);
            std::filesystem::rename(path + ".new", path);

            Vell::FileReadDescriptor oldFile(pathSpec(versions[0]));
            Vell::FileReadDescriptor newFile(pathSpec(versions[1]));
            Vell::Image oldImage(oldFile, Vell::DataModel::kTileSizeRecommended);
            Vell::Image newImage(newFile, Vell::DataModel::kTileSizeRecommended);
            ASSERT_FALSE(sameRows(&oldImage, &newImage));

            Vell::Image* first = nullptr;
            pool->GetImage(before, first);
            EXPECT_TRUE(sameRows(first, &oldImage)) << "the old file whole";
            Vell::Image* second = get(std::string("held") + format.extension);
            EXPECT_NE(second, first);
            EXPECT_TRUE(sameRows(second, &newImage)) << "the file the name holds now";
            EXPECT_EQ(get(std::string("held") + format.extension), second) << "pooled as the new file";
            pool->ReleaseImage(nullptr, false);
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

// What leaves a file's bytes and modification time alone leaves its image pooled, in use or idle:
// an administrator fixing permissions, a backup restoring access times, a second name. So does a
// rewrite at the same size that puts the exact modification time back: nothing the pool may look
// at tells it (nor libtiff or GDAL).
TEST_F(PoolTest, AChangeThatLeavesBytesAndModificationTimeKeepsTheImage)
{
    std::vector<std::string> kinds = VellTest::metadataChanges();
    kinds.push_back("rewritten at its size, times put back");
    for (const std::string& kind : kinds) {
        SCOPED_TRACE(kind);
        pool = std::make_unique<ZebVELLImagePool>();
        pool->SetCacheStrategy(new ZebVELLFirstInFirstOut(4));
        for (const char* name : {"held.tif", "idle.tif"})
            ASSERT_TRUE(VellTest::writeSmallTiff(dir.file(name), 1));
        Vell::Image* held = get("held.tif");
        Vell::Image* idle = get("idle.tif");
        pool->ReleaseImage(idle, false);
        int declined = 0;
        for (const char* name : {"held.tif", "idle.tif"}) {
            const std::string path = dir.file(name);
            if (kind == kinds.back()) {
                struct stat before = {};
                ASSERT_EQ(::stat(path.c_str(), &before), 0);
                ASSERT_TRUE(VellTest::writeSmallTiff(path + ".new", 1, 16, 8, 1));
                std::filesystem::copy_file(path + ".new", path, std::filesystem::copy_options::overwrite_existing);
                const struct timespec times[2] = {before.st_atim, before.st_mtim};
                ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
                continue;
            }
            const int error = VellTest::changeMetadata(path, kind);
            if (VellTest::metadataDeclined(kind, error))
                ++declined;
            else
                ASSERT_EQ(error, 0) << std::strerror(error);
        }
        if (declined != 0) {
            std::printf("skipped: the file system takes no %s\n", kind.c_str());
        } else {
            EXPECT_EQ(get("held.tif"), held);
            EXPECT_EQ(get("idle.tif"), idle);
            EXPECT_EQ(live(), 2);
            EXPECT_TRUE(hasPixels(held, 0));
        }
        pool->ReleaseImage(nullptr, false);
        EXPECT_EQ(live(), 0);
    }
}

// A TIFF codec that opens its files under another spelling of their names, so that no witness of
// the name hears which file it opened, as a codec a host registers may.
class UntoldTiff : public TiffFormatCodec {
public:
    UntoldTiff() : TiffFormatCodec(3) {}

    Vell::ReadImageFileInterface* openImage(const Vell::FileSpecifier* file) const override
    {
        return TiffFormatCodec::openImage(respelled(file));
    }
    Vell::ReadImageFileInterface* openImage(const Vell::FileSpecifier* file, Vell::FindFileInterface& finder) const override
    {
        return TiffFormatCodec::openImage(respelled(file), finder);
    }

private:
    const Vell::FileSpecifier* respelled(const Vell::FileSpecifier* file) const
    {
        mRespelled = pathSpec("/." + VellTest::text(file->string()));
        return &mRespelled;
    }
    mutable Vell::FileSpecifier mRespelled;
};

// Holds the first identity lookup of one path (after it has looked) until let go; a lookup that
// waits longer than a test should is let go and told, so that a pool that waits for it fails the
// test rather than hanging it. A test that waits for a lookup that never comes is told likewise.
class StampGate {
public:
    explicit StampGate(std::string path) : mPath(std::move(path))
    {
        sGate = this;
        ZebVELLImagePool::pathStamp() = &StampGate::stamp;
    }
    ~StampGate()
    {
        letGo();
        ZebVELLImagePool::pathStamp() = Vell::stampOfPath;
        sGate = nullptr;
    }
    StampGate(const StampGate&) = delete;
    StampGate& operator=(const StampGate&) = delete;

    bool waitUntilHeld()
    {
        std::unique_lock<std::mutex> hold(mLock);
        return mChanged.wait_for(hold, std::chrono::seconds(30), [this] { return mHeld; });
    }
    void letGo()
    {
        std::lock_guard<std::mutex> hold(mLock);
        mOpen = true;
        mChanged.notify_all();
    }
    bool gaveUp()
    {
        std::lock_guard<std::mutex> hold(mLock);
        return mGaveUp;
    }

private:
    static Vell::FileStamp stamp(const std::string& path)
    {
        const Vell::FileStamp found = Vell::stampOfPath(path);
        StampGate& gate = *sGate;
        std::unique_lock<std::mutex> hold(gate.mLock);
        if (path != gate.mPath || gate.mHeld)
            return found;
        gate.mHeld = true;
        gate.mChanged.notify_all();
        gate.mGaveUp = !gate.mChanged.wait_for(hold, std::chrono::seconds(30), [&gate] { return gate.mOpen; });
        return found;
    }

    static StampGate* sGate;
    std::string mPath;
    std::mutex mLock;
    std::condition_variable mChanged;
    bool mHeld = false;
    bool mOpen = false;
    bool mGaveUp = false;
};

StampGate* StampGate::sGate = nullptr;

// A file system that is slow to answer for one file stalls only the thread that asked for it: the
// lookup of a reader that tells nothing, the only one that looks at a file.
TEST_F(PoolTest, ALookupWaitingForItsFileHoldsUpNoOtherCaller)
{
    pool->SetCacheStrategy(new ZebVELLFirstInFirstOut(4));
    Vell::Image* idle = get("c.tif");
    pool->ReleaseImage(idle, false);
    UntoldTiff untold;
    Vell::FileReadDescriptor slow(pathSpec(dir.file("a.tif")), &untold);
    StampGate gate(dir.file("a.tif"));
    Vell::Image* waited = nullptr;
    std::thread asking([&] { pool->GetImage(&slow, waited); });
    EXPECT_TRUE(gate.waitUntilHeld());
    Vell::Image* other = get("b.tif");
    EXPECT_EQ(get("c.tif"), idle);
    pool->ReleaseImage(other, false);
    pool->UnloadUnreferencedImage(nullptr);
    EXPECT_FALSE(gate.gaveUp()) << "the pool waited for another file's lookup";
    gate.letGo();
    asking.join();
    ASSERT_NE(waited, nullptr);
    EXPECT_TRUE(hasPixels(waited, 0));
    EXPECT_EQ(live(), 2);
}

// Waits until the clock has moved on `seconds` from `since`, so that an image released at `since`
// has been idle longer than a time-out of `seconds` - 1.
void waitForTheClock(std::time_t since, int seconds)
{
    while (std::time(nullptr) < since + seconds)
        usleep(10000);
}

// A miss that looks at its path for the idle image of the file it replaced looks without the
// pool's lock: while a slow file system holds the look, other callers' hits and misses, the
// expiry thread's time-outs and Stop go on. The idle image a hit takes meanwhile stays its
// holder's when the look answers.
TEST_F(PoolTest, AMissLookingAtItsPathHoldsUpNoOtherCallerNorTheThread)
{
    pool->SetCacheStrategy(new ZebVELLFirstInFirstOut(-1));
    pool->SetTimeout(0);
    pool->SetWakePeriod(std::chrono::milliseconds(5));
    Vell::FileReadDescriptor* before = descriptor("a.tif");
    Vell::Image* replaced = get("a.tif");
    Vell::Image* held = get("b.tif");
    Vell::Image* expiring = get("c.tif");
    pool->ReleaseImage(replaced, false);
    pool->ReleaseImage(expiring, false);
    const std::time_t released = std::time(nullptr);
    ASSERT_TRUE(VellTest::writeSmallTiff(dir.file("a.tif.new"), 4, 16, 8, 1));
    std::filesystem::rename(dir.file("a.tif.new"), dir.file("a.tif"));
    waitForTheClock(released, 1);
    StampGate gate(dir.file("a.tif"));
    Vell::FileReadDescriptor* after = descriptor("a.tif");
    Vell::Image* fresh = nullptr;
    std::thread asking([&] { pool->GetImage(after, fresh); });
    ASSERT_TRUE(gate.waitUntilHeld());

    Vell::Image* again = nullptr;
    pool->GetImage(before, again);
    EXPECT_EQ(again, replaced) << "a hit of the replaced file's idle image";
    EXPECT_EQ(get("b.tif"), held);
    Vell::Image* other = get("a.tif2");
    pool->Start();
    // The thread's first wake times out the idle image; bounded by a count of waits, so that a
    // thread held up fails rather than hangs.
    for (int waits = 0; live() != 4 && waits < 2000; ++waits)
        usleep(5000);
    EXPECT_EQ(live(), 4) << "the idle image timed out";
    pool->Stop();
    EXPECT_FALSE(gate.gaveUp()) << "the pool waited for the miss's look at its path";
    gate.letGo();
    asking.join();
    ASSERT_NE(fresh, nullptr);
    EXPECT_TRUE(hasPixels(fresh, 1));
    EXPECT_TRUE(hasPixels(again, 0)) << "the image taken meanwhile stays";
    EXPECT_EQ(live(), 4);
    for (Vell::Image* image : {again, held, held, other, fresh})
        pool->ReleaseImage(image, false);
}

// The expiry thread takes its time-outs before it looks at any path, so a slow file system delays
// none of them; while it looks, callers go on.
TEST_F(PoolTest, TheThreadTimesOutBeforeItLooksAtPaths)
{
    pool->SetCacheStrategy(new ZebVELLFirstInFirstOut(-1));
    pool->SetTimeout(2);
    pool->SetWakePeriod(std::chrono::milliseconds(5));
    pool->ReleaseImage(get("c.tif"), false);
    waitForTheClock(std::time(nullptr), 3);
    // Released now, this one is idle within the time-out at the thread's first wake, so the
    // thread looks at its path.
    Vell::Image* looked = get("a.tif");
    StampGate gate(dir.file("a.tif"));
    pool->ReleaseImage(looked, false);
    pool->Start();
    ASSERT_TRUE(gate.waitUntilHeld()) << "the thread never looked at the idle image's path";
    EXPECT_EQ(live(), 1) << "the timed-out image went before the thread looked at a path";
    EXPECT_EQ(get("a.tif"), looked);
    Vell::Image* other = get("b.tif");
    EXPECT_EQ(get("b.tif"), other);
    gate.letGo();
    pool->Stop();
    EXPECT_FALSE(gate.gaveUp()) << "a caller waited for the thread's look";
    EXPECT_EQ(live(), 2);
}

// A descriptor that tells which file it opened is looked up by that file alone: neither a miss nor
// a hit looks at the path (a hit makes no system call at all). One that tells nothing looks.
TEST_F(PoolTest, ALookupByTheDescriptorsFileLooksAtNoPath)
{
    pool->SetCacheStrategy(new ZebVELLFirstInFirstOut(4));
    static int sLooks;
    sLooks = 0;
    ZebVELLImagePool::pathStamp() = [](const std::string& path) {
        ++sLooks;
        return Vell::stampOfPath(path);
    };
    Vell::Image* first = get("a.tif");
    EXPECT_EQ(get("a.tif"), first);
    pool->ReleaseImage(first, false);
    pool->ReleaseImage(first, false);
    EXPECT_EQ(get("a.tif"), first);
    EXPECT_EQ(sLooks, 0);
    UntoldTiff untold;
    Vell::FileReadDescriptor silent(pathSpec(dir.file("b.tif")), &untold);
    Vell::Image* image = nullptr;
    pool->GetImage(&silent, image);
    EXPECT_GT(sLooks, 0);
    ZebVELLImagePool::pathStamp() = Vell::stampOfPath;
}

// A hit copies nothing of the descriptor and builds its key in room the thread has already.
TEST_F(PoolTest, AHitAllocatesNothing)
{
    if (!VellTest::countingAllocations())
        GTEST_SKIP() << "allocations are counted in the sanitizer builds";
    pool->SetCacheStrategy(new ZebVELLFirstInFirstOut(4));
    Vell::FileReadDescriptor* d = descriptor("a.tif");
    Vell::Image* first = nullptr;
    pool->GetImage(d, first);
    Vell::Image* again = nullptr;
    pool->GetImage(d, again);
    const VellTest::Allocations before = VellTest::allocationsSoFar();
    for (int i = 0; i < 10; ++i)
        pool->GetImage(d, again);
    EXPECT_EQ(VellTest::allocationsSoFar().calls, before.calls);
    EXPECT_EQ(again, first);
}

// Descriptors of the old and the new file under one name, waiting together on a busy pool: each is
// handed an image of its own file whichever the pool lets in first, and later lookups with each
// find the image pooled for that file. Formats that decode at opening, that page tiles from the file
// and that decode rows from it. (Each order, made certain, is in RenamedOver_test.)
TEST_F(PoolTest, LookupsWaitingTogetherGetEachTheirOwnFile)
{
    registerEveryFormat();
    const PoolFormat formats[] = {{"png", ".png", 64, 48}, {"tiff-tiles", ".tif", 512, 256}, {"jpeg2000", ".jp2", 256, 130}};
    for (const PoolFormat& format : formats) {
        SCOPED_TRACE(format.name);
        const std::string name = std::string("held") + format.extension;
        const std::string path = dir.file(name);
        const std::vector<std::string> versions = versionsOf(format);
        ASSERT_EQ(versions.size(), 2u);
        Vell::FileReadDescriptor oldFile(pathSpec(versions[0]));
        Vell::FileReadDescriptor newFile(pathSpec(versions[1]));
        Vell::Image oldImage(oldFile, Vell::DataModel::kTileSizeRecommended);
        Vell::Image newImage(newFile, Vell::DataModel::kTileSizeRecommended);
        pool = std::make_unique<ZebVELLImagePool>();
        pool->SetCacheStrategy(new ZebVELLFirstInFirstOut(4));
        std::filesystem::copy_file(versions[0], path, std::filesystem::copy_options::overwrite_existing);
        Vell::FileReadDescriptor* stale = descriptor(name);
        std::filesystem::copy_file(versions[1], path + ".new", std::filesystem::copy_options::overwrite_existing);
        std::filesystem::rename(path + ".new", path);
        Vell::FileReadDescriptor* current = descriptor(name);

        Vell::Image* fresh = nullptr;
        Vell::Image* old = nullptr;
        {
            auto busy = std::make_unique<Critical>();
            std::thread staleCall([&] { pool->GetImage(stale, old); });
            std::thread freshCall([&] { pool->GetImage(current, fresh); });
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            busy.reset();
            staleCall.join();
            freshCall.join();
        }
        ASSERT_NE(fresh, nullptr);
        ASSERT_NE(old, nullptr);
        EXPECT_TRUE(sameRows(fresh, &newImage));
        EXPECT_TRUE(sameRows(old, &oldImage));
        Vell::Image* again = nullptr;
        pool->GetImage(stale, again);
        EXPECT_EQ(again, old);
        EXPECT_EQ(get(name), fresh) << "a descriptor made now is of the new file";
        pool->ReleaseImage(nullptr, false);
    }
}

// The image of a reader that tells nothing is pooled as the file the path named before its opening
// only when the path named that file after it too. A file renamed over between the pool's look and
// the opening (here the image's copy of its descriptor opens the name again and pages the new
// file's tiles) gives an image that only its holder keeps, which a later lookup that saw the old
// file (a slow look) is never handed.
TEST_F(PoolTest, AReaderThatTellsNothingIsPooledOnlyWhenThePathHeldStill)
{
    pool->SetCacheStrategy(new ZebVELLFirstInFirstOut(4));
    const std::string path = dir.file("held.tif");
    const std::string versions[] = {dir.file("v0.tif"), dir.file("v1.tif")};
    for (int seed : {0, 1})
        ASSERT_TRUE(VellTest::makeFormatFile("tiff-tiles", versions[seed], seed, 512, 256));
    std::filesystem::copy_file(versions[0], path);
    UntoldTiff untold;
    auto make = [&] {
        descriptors.push_back(std::make_unique<Vell::FileReadDescriptor>(pathSpec(path), &untold));
        return descriptors.back().get();
    };
    Vell::FileReadDescriptor* still = make();
    ASSERT_EQ(still->openedFile().found, Vell::OpenedFile::kNothing);
    Vell::Image* image = nullptr;
    pool->GetImage(still, image);
    Vell::Image* again = nullptr;
    pool->GetImage(make(), again);
    EXPECT_EQ(again, image) << "pooled: the path held still";
    pool->ReleaseImage(nullptr, false);

    // The first look sees the old file, which is renamed over right after; other looks during that
    // call see the path as it is, and a slow lookup's after it the old file.
    static std::string sPath;
    static std::string sNew;
    static Vell::FileStamp sOld;
    static int sLooks;
    static bool sSlow;
    sPath = path;
    sNew = versions[1];
    sOld = Vell::stampOfPath(path);
    sLooks = 0;
    sSlow = false;
    ZebVELLImagePool::pathStamp() = [](const std::string& at) {
        if (++sLooks == 1) {
            std::filesystem::copy_file(sNew, sPath + ".new");
            std::filesystem::rename(sPath + ".new", sPath);
            return sOld;
        }
        return sSlow ? sOld : Vell::stampOfPath(at);
    };
    Vell::FileReadDescriptor* renamed = make();
    Vell::Image* fresh = nullptr;
    pool->GetImage(renamed, fresh);
    sSlow = true;
    Vell::Image* late = nullptr;
    pool->GetImage(descriptor("held.tif"), late);
    ZebVELLImagePool::pathStamp() = Vell::stampOfPath;
    Vell::FileReadDescriptor newFile(pathSpec(versions[1]));
    Vell::Image newImage(newFile, Vell::DataModel::kTileSizeRecommended);
    EXPECT_TRUE(sameRows(fresh, &newImage)) << "the tiles its copy paged";
    EXPECT_NE(late, fresh) << "a lookup that saw the old file took the new file's image";
    pool->ReleaseImage(fresh, false);
    pool->ReleaseImage(late, false);
}

// Threads get, read and release one file's images while it is renamed over again and again: each
// image reads as one version whole, and once every holder has released, nothing stale is left.
TEST_F(PoolTest, LookupsRacingRenamesGiveWholeVersionsAndLeaveNothingBehind)
{
    pool->SetCacheStrategy(new ZebVELLFirstInFirstOut(2));
    const std::string path = dir.file("a.tif");
    for (int seed : {0, 1})
        ASSERT_TRUE(VellTest::writeSmallTiff(dir.file("v" + std::to_string(seed) + ".tif"), 1, 16, 8, seed));
    std::atomic<int> mixed{0};
    std::atomic<int> failed{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&, t] {
            for (int i = 0; i < 60; ++i) {
                try {
                    Vell::FileReadDescriptor d(pathSpec(path));
                    Vell::Image* image = nullptr;
                    pool->GetImage(&d, image);
                    if (!hasPixels(image, 0) && !hasPixels(image, 1))
                        ++mixed;
                    pool->ReleaseImage(image, (i + t) % 5 == 0);
                } catch (...) {
                    ++failed;
                }
            }
        });
    std::thread renaming([&] {
        for (int n = 0; !done.load(); ++n) {
            std::filesystem::copy_file(dir.file("v" + std::to_string(n % 2) + ".tif"), path + ".new",
                                       std::filesystem::copy_options::overwrite_existing);
            std::filesystem::rename(path + ".new", path);
        }
    });
    for (std::thread& reader : readers)
        reader.join();
    done.store(true);
    renaming.join();
    EXPECT_EQ(mixed.load(), 0);
    EXPECT_EQ(failed.load(), 0);
    pool->UnloadUnreferencedImage(nullptr);
    EXPECT_EQ(live(), 0);
}

// Files removed from the file system that this process still holds open.
int heldRemovedFiles()
{
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        const std::string deleted = " (deleted)";
        if (!error && target.size() > deleted.size() &&
            target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0)
            ++count;
    }
    return count;
}

// Without /proc (here the directory of this process's descriptors is bound over by an empty one, in
// a mount namespace of a run of this test alone), a descriptor's later openings open its name,
// which must still name the file it opened: renamed over before the descriptor's first image, the
// file is refused as changed (message 467), JPEG 2000 as every other format, whichever image files
// are kept open; a descriptor made after gets the new file's image.
TEST_F(PoolTest, WithoutProcAFileRenamedOverBeforeItsFirstImageIsRefused)
{
    if (std::getenv("VELL_FD_HIDDEN") == nullptr) {
        const std::string empty = dir.file("empty");
        const std::string ready = dir.file("namespace-ready");
        const std::string log = dir.file("log");
        std::filesystem::create_directory(empty);
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        // exec keeps the process, so the test runs with its own descriptors' directory bound over.
        const std::string command = std::string("unshare ") + (::geteuid() == 0 ? "-m" : "-rm") +
                                    " sh -c 'mount --bind " + empty + " /proc/$$/fd || exit 0; touch " + ready +
                                    " && VELL_FD_HIDDEN=1 exec " + self +
                                    " --gtest_filter=PoolTest.WithoutProcAFileRenamedOverBeforeItsFirstImageIsRefused' > " +
                                    log + " 2>&1";
        const int status = std::system(command.c_str());
        if (!std::filesystem::exists(ready))
            GTEST_SKIP() << "no mount namespace can bind over /proc/self/fd here";
        std::ifstream output(log);
        const std::string text((std::istreambuf_iterator<char>(output)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
        return;
    }
    ASSERT_TRUE(std::filesystem::is_empty("/proc/self/fd")) << "the descriptors' directory is hidden";
    registerEveryFormat();
    const PoolFormat formats[] = {
        {"tiff-tiles", ".tif", 512, 256}, {"tiff-strips", ".tif", 64, 48}, {"png", ".png", 64, 48},
        {"jpeg", ".jpg", 64, 48},         {"dem", ".dem", 64, 48},         {"jpeg2000", ".jp2", 256, 130},
        {"mrsid-mg3", ".sid", 128, 96},
    };
    using Keep = Vell::VELLSettingsInterface::KeepImageFilesOpenOption;
    for (const PoolFormat& format : formats) {
        for (Keep keep : {Keep::kCloseImageFiles, Keep::kKeepImageFilesOpen}) {
            SCOPED_TRACE(std::string(format.name) + ", keeping open " + std::to_string(static_cast<int>(keep)));
            session->keepImageFilesOpen(keep);
            pool = std::make_unique<ZebVELLImagePool>();
            pool->SetCacheStrategy(new ZebVELLFirstInFirstOut(4));
            const std::string name = std::string("held") + format.extension;
            const std::string path = dir.file(name);
            const std::vector<std::string> versions = versionsOf(format);
            ASSERT_EQ(versions.size(), 2u);
            std::filesystem::copy_file(versions[0], path, std::filesystem::copy_options::overwrite_existing);
            Vell::FileReadDescriptor* before = descriptor(name);
            std::filesystem::copy_file(versions[1], path + ".new", std::filesystem::copy_options::overwrite_existing);
            std::filesystem::rename(path + ".new", path);

            Vell::FileReadDescriptor oldFile(pathSpec(versions[0]));
            Vell::Image oldImage(oldFile, Vell::DataModel::kTileSizeRecommended);
            // A copy opens the name too, but for JPEG 2000's, which shares the descriptor its
            // reader opened and reads the old file.
            const bool copyReadsOn = std::string(format.name) == "jpeg2000";
            const std::unique_ptr<Vell::VELLException> copyRefused = VellTest::caught<Vell::VELLException>([&] {
                Vell::FileReadDescriptor copy(*before);
                Vell::Image copied(copy, Vell::DataModel::kTileSizeRecommended);
                EXPECT_TRUE(sameRows(&copied, &oldImage));
            });
            EXPECT_EQ(copyRefused == nullptr, copyReadsOn);
            if (copyRefused != nullptr) {
                EXPECT_NE(VellTest::text(copyRefused->getMessage()).find("has changed"), std::string::npos)
                    << VellTest::text(copyRefused->getMessage());
            }
            Vell::Image* image = nullptr;
            ZebPtr<ZebException> refused = VellTest::zebCaught([&] { pool->GetImage(before, image); });
            ASSERT_NE(refused.Get(), nullptr) << "an image made";
            EXPECT_EQ(refused->GetNumber(), 467);
            EXPECT_NE(VellTest::numberAndArguments(refused).back().find(L"has changed"), std::wstring::npos)
                << VellTest::numberAndArguments(refused).back();
            Vell::FileReadDescriptor newFile(pathSpec(versions[1]));
            Vell::Image newImage(newFile, Vell::DataModel::kTileSizeRecommended);
            Vell::Image* after = get(name);
            EXPECT_TRUE(sameRows(after, &newImage)) << "the file the name holds now";
            pool->ReleaseImage(nullptr, false);
        }
    }
}

// A host that keeps every idle image for ever, reading a path that another program replaces again
// and again: the idle image of each replaced file goes when the next image of the path is pooled,
// so neither the pool nor the descriptors and removed files it holds grow with the replaces.
TEST_F(PoolTest, ImagesOfReplacedFilesDoNotPileUp)
{
    registerEveryFormat();
    const PoolFormat formats[] = {{"tiff-strips", ".tif", 64, 48}, {"tiff-tiles", ".tif", 512, 256},
                                  {"png", ".png", 64, 48},         {"jpeg2000", ".jp2", 256, 130},
                                  {"mrsid-mg3", ".sid", 128, 96}};
    for (const PoolFormat& format : formats) {
        SCOPED_TRACE(format.name);
        pool = std::make_unique<ZebVELLImagePool>();
        pool->SetCacheStrategy(new ZebVELLFirstInFirstOut(-1));
        pool->SetTimeout(-1);
        const std::string name = std::string("replaced") + format.extension;
        const std::string path = dir.file(name);
        const std::vector<std::string> versions = versionsOf(format);
        ASSERT_EQ(versions.size(), 2u);
        int descriptorsHeld = -1;
        for (int replace = 0; replace < 60; ++replace) {
            std::filesystem::copy_file(versions[replace % 2], path + ".new",
                                       std::filesystem::copy_options::overwrite_existing);
            std::filesystem::rename(path + ".new", path);
            {
                Vell::FileReadDescriptor descriptor(pathSpec(path));
                Vell::Image* image = nullptr;
                pool->GetImage(&descriptor, image);
                const Vell::ImageRep& body = *Vell::Internal::getRep(image);
                std::unique_ptr<Vell::RowProviderInterface> rows(body.read(body.size(), Vell::Offset(0, 0)));
                Vell::DataBuffer row(rows->bytesPerRow());
                rows->getNextRow(row);
                pool->ReleaseImage(image, false);
            }
            ASSERT_EQ(live(), 1) << "after " << replace + 1 << " replaces";
            ASSERT_EQ(heldRemovedFiles(), 0) << "after " << replace + 1 << " replaces";
            if (replace == 1) {
                descriptorsHeld = VellTest::openDescriptors();
            } else if (replace > 1) {
                ASSERT_EQ(VellTest::openDescriptors(), descriptorsHeld) << "after " << replace + 1 << " replaces";
            }
        }
        pool->UnloadUnreferencedImage(nullptr);
        EXPECT_EQ(live(), 0);
    }
}

// With no new image of the path, the expiry thread's next wake takes the idle image of a replaced
// file, whatever the strategy keeps and however long the time-out; an image of a file its path
// still names stays. A descriptor of the replaced file that asks again gets that file's image anew.
TEST_F(PoolTest, TheThreadTakesIdleImagesOfReplacedFiles)
{
    pool->SetCacheStrategy(new ZebVELLFirstInFirstOut(-1));
    pool->SetTimeout(-1);
    pool->SetWakePeriod(std::chrono::milliseconds(5));
    Vell::FileReadDescriptor* old = descriptor("a.tif");
    Vell::Image* replaced = get("a.tif");
    Vell::Image* kept = get("b.tif");
    pool->ReleaseImage(replaced, false);
    pool->ReleaseImage(kept, false);
    ASSERT_TRUE(VellTest::writeSmallTiff(dir.file("a.tif.new"), 4, 16, 8, 1));
    std::filesystem::rename(dir.file("a.tif.new"), dir.file("a.tif"));
    pool->Start();
    // Bounded by a count of waits, so that a thread that never takes it fails rather than hangs.
    for (int waits = 0; live() != 1 && waits < 2000; ++waits)
        usleep(5000);
    EXPECT_EQ(live(), 1) << "the replaced file's idle image is gone, the other stays";
    usleep(50000);
    EXPECT_EQ(live(), 1) << "an image of a file its path names stays idle";
    pool->Stop();
    Vell::Image* again = nullptr;
    pool->GetImage(old, again);
    EXPECT_TRUE(hasPixels(again, 0)) << "the replaced file's own pixels";
    EXPECT_EQ(get("b.tif"), kept);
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
