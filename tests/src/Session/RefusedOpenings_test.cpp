// A descriptor's file that the system refuses to open again between the making of the descriptor
// and its first GetImage: its mode changed so that the caller may not read it, or, without /proc,
// the file removed. Every later opening for the descriptor (its image through the pool, a copy, the
// descriptor opened again, a new descriptor of the name) raises naming the file and the system's
// reason, and the images already held read on.
#include "Vell/FileReadDescriptor.h"
#include "Vell/FormatCodecExceptions.h"
#include "Vell/Geometry.h"
#include "Vell/Image.h"
#include "Vell/VELLSession.h"
#include "platform/ZebException.h"
#include "platform/ZebPtr.h"
#include "src/Session/ZebVELLImagePool.h"

#include "EveryCodec.h"
#include "FormatFiles.h"
#include "SmallTiff.h"
#include "TestSupport.h"
#include "WholeRows.h"
#include "ZebTestSupport.h"

#include <cpl_error.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using Keep = Vell::VELLSettingsInterface::KeepImageFilesOpenOption;

struct RefusedFormat {
    const char* name;
    const char* extension;
    int width, height;
    // JPEG 2000 copies share the reader their descriptor opened, so a copy of an open descriptor
    // opens nothing.
    bool copyOpensNothing;
};

// How the file becomes one the system refuses: set up on the thread that then runs the case (false
// when it cannot be done here), and the change made to a file.
struct RefusalKind {
    const char* name;
    std::function<bool()> setUp;
    std::function<void(const std::string&)> change;
    int error;
};

// Takes from this thread the capabilities that let root read any file, so that a file's mode
// applies to it as to any user (capabilities are a thread's own). Another user has none to take.
bool withoutReadOverride()
{
    if (::geteuid() != 0)
        return true;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
        data[CAP_TO_INDEX(capability)].effective &= ~CAP_TO_MASK(capability);
    return ::syscall(SYS_capset, &header, data) == 0;
}

// Puts this thread in a mount namespace of its own (a thread's, which ends with it) where /proc
// is an empty file system: no /proc/self/fd to reopen a file through.
bool withoutProcFiles()
{
    // Mounts made after must not reach the process's own namespace.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    return ::mount("none", "/proc", "tmpfs", 0, nullptr) == 0 && ::access("/proc/self/fd", F_OK) != 0;
}

// Whether the system refuses this thread the file now: otherwise a case tells nothing.
bool refusedToThisThread(const std::string& file)
{
    const int probe = ::open(file.c_str(), O_RDONLY);
    if (probe < 0)
        return true;
    ::close(probe);
    return false;
}

const RefusalKind kRefusals[] = {
    {"mode", withoutReadOverride, [](const std::string& file) { ASSERT_EQ(::chmod(file.c_str(), 0), 0); }, EACCES},
    {"removed without /proc", withoutProcFiles, [](const std::string& file) { ASSERT_EQ(std::remove(file.c_str()), 0); },
     ENOENT},
};

struct RefusedCase {
    RefusedFormat format;
    Keep keep;
    const RefusalKind* refusal;
};

class RefusedOpenings : public VellTest::SessionTest, public ::testing::WithParamInterface<RefusedCase> {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        codecs.registerIn(*session);
        session->keepImageFilesOpen(GetParam().keep);
        Critical::Initialize();
        CPLPushErrorHandler(CPLQuietErrorHandler);
        const RefusedFormat& f = GetParam().format;
        held = dir.file(std::string("held") + f.extension);
        waiting = dir.file(std::string("waiting") + f.extension);
        ASSERT_TRUE(VellTest::makeFormatFile(f.name, held, 0, f.width, f.height));
        ASSERT_TRUE(VellTest::makeFormatFile(f.name, waiting, 1, f.width, f.height));
    }
    void TearDown() override
    {
        CPLPopErrorHandler();
        SessionTest::TearDown();
    }

    VellTest::EveryCodec codecs;
    std::string held;
    std::string waiting;
};

// A held image, and a descriptor of another file made but not yet asked for its image; then both
// files are changed. Run on a thread of its own, which the refusal sets up.
TEST_P(RefusedOpenings, AnOpeningRefusedNamesTheFileAndTheReason)
{
    const RefusalKind& refusal = *GetParam().refusal;
    const std::string why = std::string("\" cannot be opened: ") + std::strerror(refusal.error);
    bool refusedHere = false;
    auto run = [&] {
        ZebVELLImagePool pool;
        pool.SetCacheStrategy(new ZebVELLNoCache());
        Vell::FileReadDescriptor heldDescriptor(VellTest::pathSpec(held));
        Vell::Image* heldImage = nullptr;
        pool.GetImage(&heldDescriptor, heldImage);
        ASSERT_NE(heldImage, nullptr);
        const std::vector<unsigned char> before = VellTest::wholeRows(*heldImage);
        Vell::FileReadDescriptor descriptor(VellTest::pathSpec(waiting));
        Vell::Size size;
        descriptor.getDataSize(size);

        refusal.change(held);
        refusal.change(waiting);
        refusedHere = refusedToThisThread(waiting);
        if (!refusedHere)
            return;

        Vell::Image* image = nullptr;
        EXPECT_ZEB_THROW(pool.GetImage(&descriptor, image), 467,
                         VellTest::wide("FileReadDescriptor::findImageFileCodec: \"" + waiting + why));
        EXPECT_EQ(image, nullptr);
        if (GetParam().format.copyOpensNothing) {
            Vell::FileReadDescriptor copy(descriptor);
            Vell::Size copied;
            copy.getDataSize(copied);
            EXPECT_EQ(copied, size) << "a copy of an open descriptor reads on";
        } else {
            EXPECT_VELL_THROW(Vell::FileReadDescriptor copy(descriptor), Vell::FileDescriptorException,
                              "FileReadDescriptor::FileReadDescriptor: \"" + waiting + why,
                              Vell::FileDescriptorException::kInvalidFile);
        }
        descriptor.close();
        EXPECT_VELL_THROW(descriptor.open(), Vell::FileDescriptorException,
                          "FileReadDescriptorImp::open: \"" + waiting + why,
                          Vell::FileDescriptorException::kInvalidFile);
        EXPECT_VELL_THROW(Vell::FileReadDescriptor another(VellTest::pathSpec(waiting)),
                          Vell::FileDescriptorException, "FileReadDescriptor::findImageFileCodec: \"" + waiting + why,
                          Vell::FileDescriptorException::kInvalidFile);
        EXPECT_TRUE(VellTest::wholeRows(*heldImage) == before) << "a held image reads on";
        pool.ReleaseImage(heldImage, false);
    };
    std::thread elsewhere([&] {
        if (!refusal.setUp())
            return;
        // What escapes the case fails it, not the program.
        ZebPtr<ZebException> front;
        std::unique_ptr<Vell::VELLException> library = VellTest::caught<Vell::VELLException>(
            [&] { front = VellTest::zebCaught(run); });
        if (library != nullptr)
            ADD_FAILURE() << "raised " << VellTest::text(library->getMessage());
        if (front.Get() != nullptr)
            ADD_FAILURE() << "raised message " << front->GetNumber();
    });
    elsewhere.join();
    if (!refusedHere)
        GTEST_SKIP() << "the system does not refuse the file here (" << refusal.name << ")";
}

// Another frame of a descriptor's file, chosen once the system refuses the file, is not one the file
// lacks: the choice raises, naming the file and the reason, where a frame the file has not answers
// false, and the frame held reads on.
TEST(RefusedFrames, AFrameChosenOnceTheFileIsRefusedNamesTheFileAndTheReason)
{
    int refused = 0;
    for (const RefusalKind& refusal : kRefusals) {
        SCOPED_TRACE(refusal.name);
        VellTest::TempDir dir;
        Vell::VELLSession* session = newVELLSession(VellTest::pathSpec(dir.file("swap.tmp")), 0);
        ASSERT_NE(session, nullptr);
        VellTest::EveryCodec codecs;
        codecs.registerIn(*session);
        const std::string pages = dir.file("pages.tif");
        ASSERT_TRUE(VellTest::writeSmallTiff(pages, 2));
        bool refusedHere = false;
        std::thread elsewhere([&] {
            if (!refusal.setUp())
                return;
            Vell::FileReadDescriptor descriptor(VellTest::pathSpec(pages));
            refusal.change(pages);
            refusedHere = refusedToThisThread(pages);
            if (!refusedHere)
                return;
            EXPECT_VELL_THROW(descriptor.setFrame(1), Vell::FileDescriptorException,
                              "FileReadDescriptorImp::setFrame: \"" + pages + "\" cannot be opened: " +
                                  std::strerror(refusal.error),
                              Vell::FileDescriptorException::kInvalidFile);
            EXPECT_FALSE(descriptor.setFrame(2)) << "a frame the file has not";
            EXPECT_TRUE(descriptor.setFrame(0));
            Vell::Size size;
            descriptor.getDataSize(size);
            EXPECT_EQ(size, Vell::Size(16, 8));
        });
        elsewhere.join();
        deleteVELLSession();
        refused += refusedHere ? 1 : 0;
    }
    if (refused == 0)
        GTEST_SKIP() << "the system does not refuse the file here";
}

// TIFF read whole (strips) or paged from its tiles, PNG and JPEG read whole, JPEG 2000 decoding rows
// from its file; the host's descriptors open, images closing their files or keeping them open.
std::vector<RefusedCase> everyRefusedCase()
{
    const RefusedFormat formats[] = {
        {"tiff-tiles", ".tif", 512, 256, false}, {"tiff-strips", ".tif", 64, 48, false},
        {"png", ".png", 64, 48, false},          {"jpeg", ".jpg", 64, 48, false},
        {"jpeg2000", ".jp2", 256, 130, true},
    };
    std::vector<RefusedCase> cases;
    for (const RefusalKind& refusal : kRefusals)
        for (const RefusedFormat& format : formats)
            for (Keep keep : {Keep::kCloseImageFiles, Keep::kKeepImageFilesOpen})
                cases.push_back(RefusedCase{format, keep, &refusal});
    return cases;
}

std::string refusedCaseName(const ::testing::TestParamInfo<RefusedCase>& info)
{
    std::string name = std::string(info.param.refusal == &kRefusals[0] ? "mode" : "removedWithoutProc") + "_" +
                       info.param.format.name + (info.param.keep == Keep::kCloseImageFiles ? "_Never" : "_Always");
    for (char& ch : name)
        if (ch == '-')
            ch = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Formats, RefusedOpenings, ::testing::ValuesIn(everyRefusedCase()), refusedCaseName);

} // namespace
