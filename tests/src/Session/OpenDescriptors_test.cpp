// What holding images costs in open file descriptors, for every format and every setting of which
// image files are kept open, and what a host is told when the process has none left to open one.
#include "Vell/DataBuffer.h"
#include "Vell/DataModel.h"
#include "Vell/FileReadDescriptor.h"
#include "Vell/FormatCodecExceptions.h"
#include "Vell/Geometry.h"
#include "Vell/Image.h"
#include "Vell/ImageRep.h"
#include "Vell/RowProviderInterface.h"
#include "Vell/VELLSession.h"
#include "platform/ZebException.h"
#include "src/Session/ZebVELLImagePool.h"

#include "EveryCodec.h"
#include "FormatFiles.h"
#include "TestSupport.h"
#include "WholeRows.h"
#include "ZebTestSupport.h"

#include <cpl_error.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using Keep = Vell::VELLSettingsInterface::KeepImageFilesOpenOption;

struct HeldFormat {
    const char* name;
    const char* extension;
    int width, height;
};

class OpenDescriptors : public VellTest::SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        codecs.registerIn(*session);
        session->disableDirectLoad(false);
        Critical::Initialize();
        // GDAL writes the files and takes libtiff's messages: the codecs' sniffing of other
        // formats would print them.
        CPLPushErrorHandler(CPLQuietErrorHandler);
    }
    void TearDown() override
    {
        CPLPopErrorHandler();
        SessionTest::TearDown();
    }

    VellTest::EveryCodec codecs;
};

// The host's descriptors held open, then closed: each held image costs what it did before a
// descriptor kept its file's descriptors for later openings (they are its readers' own), in every
// mode. Tiled TIFF images page tiles from their file whatever the mode; MrSID images, which deliver
// reduced sizes, keep theirs open under MultiResOnly.
TEST_F(OpenDescriptors, AHeldImageCostsNoDescriptorMoreThanItsReadersHold)
{
    struct Cost {
        HeldFormat format;
        // Per held image, in the modes Never, Always and MultiResOnly: with the host's descriptor
        // open, and with it closed.
        int withDescriptor[3];
        int alone[3];
    };
    const Cost costs[] = {
        {{"tiff-tiles", ".tif", 512, 256}, {2, 3, 2}, {1, 2, 1}},
        {{"tiff-strips", ".tif", 64, 48}, {1, 2, 1}, {0, 1, 0}},
        {{"png", ".png", 64, 48}, {1, 2, 1}, {0, 1, 0}},
        {{"jpeg", ".jpg", 64, 48}, {1, 2, 1}, {0, 1, 0}},
        {{"dem", ".dem", 64, 48}, {1, 2, 1}, {0, 1, 0}},
        {{"jpeg2000", ".jp2", 256, 130}, {1, 1, 1}, {0, 1, 1}},
        {{"mrsid-mg2", ".sid", 160, 120}, {1, 2, 2}, {0, 1, 1}},
        {{"mrsid-mg3", ".sid", 160, 120}, {1, 2, 2}, {0, 1, 1}},
    };
    constexpr int kImages = 4;
    for (const Cost& cost : costs) {
        const HeldFormat& format = cost.format;
        std::vector<std::string> files;
        for (int i = 0; i < kImages; ++i) {
            files.push_back(dir.file(std::string(format.name) + std::to_string(i) + format.extension));
            ASSERT_TRUE(VellTest::makeFormatFile(format.name, files.back(), i, format.width, format.height));
        }
        for (Keep keep : {Keep::kCloseImageFiles, Keep::kKeepImageFilesOpen, Keep::kKeepSubSampledFilesOpen}) {
            const int mode = static_cast<int>(keep);
            SCOPED_TRACE(std::string(format.name) + ", keeping open " + std::to_string(mode));
            session->keepImageFilesOpen(keep);
            ZebVELLImagePool pool;
            pool.SetCacheStrategy(new ZebVELLNoCache());
            const int before = VellTest::openDescriptors();
            std::vector<std::unique_ptr<Vell::FileReadDescriptor>> descriptors;
            std::vector<Vell::Image*> images;
            for (const std::string& file : files) {
                descriptors.push_back(std::make_unique<Vell::FileReadDescriptor>(VellTest::pathSpec(file)));
                Vell::Image* image = nullptr;
                pool.GetImage(descriptors.back().get(), image);
                images.push_back(image);
            }
            EXPECT_LE(VellTest::openDescriptors() - before, kImages * cost.withDescriptor[mode]);
            descriptors.clear();
            EXPECT_LE(VellTest::openDescriptors() - before, kImages * cost.alone[mode]);
            for (Vell::Image* image : images)
                pool.ReleaseImage(image, false);
            EXPECT_EQ(VellTest::openDescriptors(), before);
        }
    }
}


// Every descriptor the process may open, taken until it ends: the limit lowered to what is open and
// the rest filled. The limit and the descriptors are given back at its end.
class NoDescriptorsLeft {
public:
    NoDescriptorsLeft()
    {
        ::getrlimit(RLIMIT_NOFILE, &mLimit);
        const rlim_t open = rlim_t(VellTest::openDescriptors()) + 8;
        const rlimit lowered{std::min(open, mLimit.rlim_cur), mLimit.rlim_max};
        mLowered = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
        for (int fd; mLowered && (fd = ::dup(0)) >= 0;)
            mTaken.push_back(fd);
    }
    ~NoDescriptorsLeft() { giveBack(); }
    NoDescriptorsLeft(const NoDescriptorsLeft&) = delete;
    NoDescriptorsLeft& operator=(const NoDescriptorsLeft&) = delete;

    bool taken() const { return mLowered && !mTaken.empty(); }
    void giveBack()
    {
        for (int fd : mTaken)
            ::close(fd);
        mTaken.clear();
        if (mLowered)
            ::setrlimit(RLIMIT_NOFILE, &mLimit);
        mLowered = false;
    }

private:
    rlimit mLimit{};
    bool mLowered = false;
    std::vector<int> mTaken;
};

// With no descriptor left in the process, making a descriptor and getting an image through the pool
// fail saying which file and why ("Too many open files"), not that the file is unreadable; an image
// already held reads on, and once descriptors are free again the same descriptor gets its image.
TEST_F(OpenDescriptors, ARefusalForWantOfDescriptorsSaysWhy)
{
    // UndefinedBehaviorSanitizer checks an object's type by passing its memory through a pipe, which
    // a process without descriptors cannot make, and then reports the type as bad. Its build leaves
    // the test to the default and ThreadSanitizer builds.
    if (::dlsym(RTLD_DEFAULT, "__ubsan_handle_dynamic_type_cache_miss") != nullptr)
        GTEST_SKIP() << "UndefinedBehaviorSanitizer needs descriptors of its own to check types";
    session->keepImageFilesOpen(Keep::kKeepImageFilesOpen);
    const std::string tiles = dir.file("held.tif");
    ASSERT_TRUE(VellTest::makeFormatFile("tiff-tiles", tiles, 0, 512, 256));
    std::vector<std::string> files;
    for (int i = 0; i < 2; ++i) {
        files.push_back(dir.file("image" + std::to_string(i) + ".png"));
        ASSERT_TRUE(VellTest::makeFormatFile("png", files.back(), i, 64, 48));
    }
    // In this process, the limit given back at the end: a forked child would inherit the paging
    // system's asynchronous input and output without the threads that serve it.
    ZebVELLImagePool pool;
    pool.SetCacheStrategy(new ZebVELLNoCache());
    Vell::FileReadDescriptor heldFile(VellTest::pathSpec(tiles));
    Vell::Image* held = nullptr;
    pool.GetImage(&heldFile, held);
    Vell::FileReadDescriptor waiting(VellTest::pathSpec(files[1]));
    waiting.close();
    const std::vector<unsigned char> before = VellTest::wholeRows(*held);
    const std::string why = "\" cannot be opened: Too many open files";
    Vell::Image* image = nullptr;
    {
        NoDescriptorsLeft none;
        ASSERT_TRUE(none.taken());
        EXPECT_VELL_THROW(Vell::FileReadDescriptor refused(VellTest::pathSpec(files[0])),
                          Vell::FileDescriptorException,
                          "FileReadDescriptor::findImageFileCodec: \"" + files[0] + why,
                          Vell::FileDescriptorException::kInvalidFile);
        EXPECT_ZEB_THROW(pool.GetImage(&waiting, image), 467,
                         VellTest::wide("FileReadDescriptor::findImageFileCodec: \"" + files[1] + why));
        // With its codec given, and opening again once closed, whatever the codec makes of it.
        EXPECT_VELL_THROW(Vell::FileReadDescriptor refused(VellTest::pathSpec(files[0]), &codecs.png),
                          Vell::FileDescriptorException, "FileReadDescriptorImp::construct: \"" + files[0] + why,
                          Vell::FileDescriptorException::kInvalidFile);
        EXPECT_VELL_THROW(waiting.open(), Vell::FileDescriptorException,
                          "FileReadDescriptorImp::open: \"" + files[1] + why, Vell::FileDescriptorException::kInvalidFile);
        EXPECT_TRUE(VellTest::wholeRows(*held) == before) << "a held image reads on";
    }
    pool.GetImage(&waiting, image);
    EXPECT_NE(image, nullptr) << "the same descriptor, once descriptors are free again";
}

} // namespace
