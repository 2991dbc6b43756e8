// The PNG, JFIF, JPEG 2000 and DEM writers over names that already hold something: a write the
// file system stops part way (a file size limit of 64 KiB, a full tmpfs, a tmpfs without a free
// inode), fails, or gives up leaves the old file byte for byte and nothing beside it; a write with
// room replaces it, keeping what the file was (permissions, owner, group, extended attributes,
// ACL, links), and only a replaced file is flushed to the disk, before it takes the name. A file
// the new one could not carry over (a hard link, a group the writer cannot give, a directory the
// writer cannot add to) is written in place once its new content is whole; devices and FIFOs are
// written directly. What the file gains while an image is encoded (a mode, a link, an attribute,
// an owner, another file renamed over it) counts at commit, and a file bind-mounted over the name
// or a rename refused with EBUSY or EXDEV is written in place. Failures name the file and the
// system's reason. Every writer, TIFF too, answers an image written only when it is in place,
// however few descriptors are free. What the tests mount (a tmpfs, a file bound over a name) they
// mount in a child with a mount namespace of its own, and a copy of this program killed while such
// a mount stands leaves none.
#include "Vell/FileWriteDescriptor.h"
#include "Vell/FormatCodecExceptions.h"
#include "VellFormats/TIFF/TiffFormatCodec.h"
#include "VellFormats/Output/WriterOutput.h"

#include "WriterCases.h"

#include "ChildExit.h"

#include "FewDescriptors.h"
#include "FileSizeLimit.h"
#include "ImageRows.h"
#include "PrivateMountChild.h"
#include "ScratchTmpfs.h"
#include "SharedText.h"
#include "SplitMix64.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <iterator>
#include <map>
#include <memory>
#include <ostream>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using VellTest::Bytes;
using WriterCases::caseName;
using WriterCases::everyWriter;
using WriterCases::gdalSamples;
using WriterCases::gdalSize;
using WriterCases::georeferenceElevation;
using WriterCases::Image;
using WriterCases::Kind;
using WriterCases::kWriters;
using WriterCases::LastRowHook;
using WriterCases::makeImage;
using WriterCases::WriterCase;

// Well over the 64 KiB limit once written (a DEM writes at least a 1,024-byte record a column).
Image largeImage(Kind kind)
{
    return kind == Kind::Elevation ? makeImage(kind, 120, 120, 7) : makeImage(kind, 480, 480, 7);
}
Image smallImage(Kind kind) { return makeImage(kind, 24, 16, 3); }

// The longest a child with mounts of its own runs (large images written a few times under the
// sanitizers); it is ended then, and its test fails.
constexpr unsigned kMountChildSeconds = 120;
// What such a child answers when it could not mount (its reason told), when it could not lay out
// its case (what failed told), and when an expectation of a helper it ran failed (shown in its
// output), which would otherwise be lost with it.
constexpr int kCouldNotMount = 74;
constexpr int kNotSetUp = 78;
constexpr int kFailedInChild = 80;

// How a child with mounts of its own ended, for a failure's message; `said` what it told.
std::string childEndedWith(int code, char const* said)
{
    switch (code) {
    case -1:
        return "the child was killed or ran out of time";
    case 91:
        return "the child threw";
    case kNotSetUp:
        return std::string("the child could not lay out its case: ") + said;
    case kFailedInChild:
        return "an expectation failed in the child (its output tells which)";
    default:
        return "the child ended with " + std::to_string(code) + ": " + said;
    }
}

// The failures the running test has recorded; a forked child compares the count as it ends with
// the count as it started.
int failuresRecorded()
{
    ::testing::TestResult const* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    int failed = 0;
    for (int i = 0; i < result->total_part_count(); ++i)
        failed += result->GetTestPartResult(i).failed() ? 1 : 0;
    return failed;
}

// A folder's names, sorted, a space apart: what a child saw, told to its parent.
std::string joinedNames(std::vector<std::string> const& names)
{
    std::string joined;
    for (std::string const& name : names)
        joined += (joined.empty() ? "" : " ") + name;
    return joined;
}

// Names the descriptor (a pipe) on which a case holding a bind mount tells where the mount stands,
// then waits to be killed: set only by HeldMountTakeDown below, for the copy of this program it
// kills.
char const* const kHeldMountPipe = "VELL_HELD_MOUNT_PIPE";

// Where asked, tells "<this process> <mount point>" on the pipe and waits, killed with the process
// that forked it (a minute at most, should a copy be run by hand).
void holdMountWhereAsked(std::string const& at)
{
    char const* const pipe = std::getenv(kHeldMountPipe);
    if (pipe == nullptr)
        return;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::string const told = std::to_string(::getpid()) + " " + at + "\n";
    if (::write(std::atoi(pipe), told.data(), told.size()) == static_cast<ssize_t>(told.size()))
        ::sleep(60);
}

// Puts the writers' placing calls back as they were when it goes, whatever a test put in front of
// them meanwhile.
class PlacingCallsKept {
public:
    PlacingCallsKept() : mSaved(WriterOutput::placingCalls()) {}
    ~PlacingCallsKept() { WriterOutput::placingCalls() = mSaved; }
    PlacingCallsKept(PlacingCallsKept const&) = delete;
    PlacingCallsKept& operator=(PlacingCallsKept const&) = delete;

private:
    WriterOutput::PlacingCalls mSaved;
};

class WriterReplaceTest : public VellTest::SessionTest, public ::testing::WithParamInterface<WriterCase> {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        codec.reset(GetParam().makeCodec());
        folder = dir.file("out");
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        target = folder + "/image." + GetParam().extension;
    }

    // A write descriptor named `path`, its frame made for `image` and georeferenced for a DEM.
    std::unique_ptr<Vell::FileWriteDescriptor> describe(std::string const& path, Image const& image)
    {
        std::unique_ptr<Vell::FileWriteDescriptor> descriptor(new Vell::FileWriteDescriptor(codec.get()));
        if (!descriptor->setFileSpecifier(VellTest::pathSpec(path)) ||
            !descriptor->createImageFrame(*image.model, image.size))
            return nullptr;
        if (GetParam().kind == Kind::Elevation && !georeferenceElevation(*descriptor))
            return nullptr;
        return descriptor;
    }

    // True when the writer reports the image written; false when it refuses or throws, with the
    // library exception's message in `failure`. `beforeClose` runs once the writer has answered,
    // before its descriptor goes.
    bool write(std::string const& path, Image const& image, Vell::RowProviderInterface* rows = nullptr,
               std::function<void()> const& beforeClose = nullptr)
    {
        failure.clear();
        writeError = false;
        std::unique_ptr<Vell::RowProviderInterface> taken(
            rows != nullptr ? rows : new VellTest::ImageRows(*image.model, image.size, image.pixels));
        try {
            std::unique_ptr<Vell::FileWriteDescriptor> descriptor = describe(path, image);
            bool const written = descriptor != nullptr && descriptor->writeImageFrame(taken.release());
            if (beforeClose)
                beforeClose();
            return written;
        } catch (Vell::VELLException* e) {
            failure = VellTest::text(e->getMessage());
            auto const* io = dynamic_cast<Vell::FileIOException*>(e);
            writeError = io != nullptr && io->getExceptionType() == Vell::FileIOException::kWriteError;
            delete e;
        } catch (std::exception const&) {
        }
        return false;
    }

    // Whether the last failure's message names `path` and the system's `reason`.
    bool toldAs(std::string const& path, char const* reason) const
    {
        return failure.find(path) != std::string::npos && failure.find(reason) != std::string::npos;
    }

    // Writes `image` in a child process whose files cannot pass 64 KiB; true when the writer
    // reported it written there. A failure must name the file and the reason ("File too large").
    bool writeWithoutRoom(std::string const& path, Image const& image)
    {
        int const status = VellTest::withFileSizeLimit(64 * 1024, [&] {
            if (write(path, image))
                return 1;
            return toldAs(path, std::strerror(EFBIG)) ? 0 : 2;
        });
        EXPECT_TRUE(status == 0 || status == 1) << "the child ended with " << status;
        return status != 0;
    }

    // The image's size as GDAL reads the file.
    Vell::Size readSize(std::string const& path) const { return gdalSize(path, GetParam().gdalDriver); }

    std::string base() const { return std::string("image.") + GetParam().extension; }

    // Whether the last write failed for want of room, as a write failure (FileIOException type 5)
    // naming `path`. DEM's writer refuses a name it cannot open without a reason.
    bool toldNoRoom(std::string const& path) const
    {
        if (GetParam().kind == Kind::Elevation && failure.empty())
            return true;
        return writeError && toldAs(path, std::strerror(ENOSPC));
    }

    std::unique_ptr<Vell::ImageFormatCodec> codec;
    std::string folder;
    std::string target;
    std::string failure;
    bool writeError = false;
};

struct stat statusOf(std::string const& path)
{
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status;
}

// Without room the old file stays byte for byte and nothing is left beside it; with room the
// new image takes its place with the old file's permissions, whatever the umask.
TEST_P(WriterReplaceTest, AFullDiskKeepsTheOldFileAndRoomReplacesIt)
{
    Image const small = smallImage(GetParam().kind);
    Image const large = largeImage(GetParam().kind);
    ASSERT_TRUE(write(target, small));
    ::chmod(target.c_str(), 0600);
    Bytes const old = VellTest::readBytes(target);
    ASSERT_FALSE(old.empty());

    EXPECT_FALSE(writeWithoutRoom(target, large)) << "64 KiB cannot hold the large image";
    EXPECT_EQ(VellTest::readBytes(target), old);
    EXPECT_EQ(VellTest::directoryNames(folder), std::vector<std::string>{base()}) << "no partial or temporary file";

    mode_t const mask = ::umask(022);
    bool const replaced = write(target, large);
    ::umask(mask);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(VellTest::directoryNames(folder), std::vector<std::string>{base()});
    struct stat status {};
    ASSERT_EQ(::stat(target.c_str(), &status), 0);
    EXPECT_GT(status.st_size, 64 * 1024);
    EXPECT_EQ(status.st_mode & 0777, 0600u) << "the old file's permissions";
    Vell::Size const read = readSize(target);
    EXPECT_EQ(read.width, large.size.width);
    EXPECT_EQ(read.height, large.size.height);
}

// Calls of a file system that refuses RENAME_NOREPLACE (EINVAL), as most FUSE servers do, for one
// child's writes: how many asked it.
int gNoReplaceAsked = 0;

int renameRefusingNoReplace(char const* from, char const* to, unsigned int flags)
{
    if ((flags & RENAME_NOREPLACE) != 0) {
        ++gNoReplaceAsked;
        errno = EINVAL;
        return -1;
    }
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, flags);
}

// On a file system that refuses RENAME_NOREPLACE, every new name is still written, but the flag is
// asked once at most, not at each rename: three writes to new names.
// In a child of its own, so that what its file system refused is not known to other tests.
TEST_P(WriterReplaceTest, AFileSystemThatRefusedRenameNoReplaceIsNotAskedAgain)
{
    Image const small = smallImage(GetParam().kind);
    int const code = VellTest::exitCodeInChild([&] {
        PlacingCallsKept const kept;
        WriterOutput::placingCalls().rename = renameRefusingNoReplace;
        for (char const* name : {"first.", "second.", "third."}) {
            if (!write(folder + "/" + name + GetParam().extension, small))
                return 1;
        }
        // TIFF takes its name at its naming, and never asks.
        return gNoReplaceAsked <= 1 ? 0 : 10 + std::min(gNoReplaceAsked, 50);
    });
    ASSERT_NE(code, 1) << "a write was refused: " << failure;
    EXPECT_EQ(code, 0) << "the flag was asked " << code - 10 << " times over three writes";
    for (char const* name : {"first.", "second.", "third."}) {
        Vell::Size const read = readSize(folder + "/" + name + GetParam().extension);
        EXPECT_EQ(read.width, small.size.width) << name;
    }
    EXPECT_EQ(VellTest::directoryNames(folder).size(), 3u) << "nothing beside the three images";
}

// Placing calls that meet another program: renames under `gRefusingUnder` refuse RENAME_NOREPLACE,
// as a FUSE server's do; just before the rename to `gTheirsWhenRenamingTo`, another program's file
// (mode 0600, an extended attribute of its own) comes to stand at `gTheirsAt`. The flags of every
// rename to `gTheirsAt` are kept.
std::string gRefusingUnder;
std::string gTheirsWhenRenamingTo;
std::string gTheirsAt;
unsigned int gFlagsAtTheirs = 0;
bool gTheirsPut = false;

int renameMeetingTheirs(char const* from, char const* to, unsigned int flags)
{
    if (!gTheirsWhenRenamingTo.empty() && gTheirsWhenRenamingTo == to) {
        gTheirsWhenRenamingTo.clear();
        int const fd = ::open(gTheirsAt.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        gTheirsPut = fd >= 0 && ::fchmod(fd, 0600) == 0 && ::fsetxattr(fd, "user.theirs", "1", 1, 0) == 0;
        if (fd >= 0)
            ::close(fd);
    }
    if (gTheirsAt == to)
        gFlagsAtTheirs |= flags;
    if (!gRefusingUnder.empty() && std::string(to).compare(0, gRefusingUnder.size(), gRefusingUnder) == 0 &&
        (flags & RENAME_NOREPLACE) != 0) {
        errno = EINVAL;
        return -1;
    }
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, flags);
}

// What another program's file at `world` has become once a write answered `outcome`: "" where the
// new world file took its name carrying their mode and attribute.
std::string theirsCarried(std::string const& outcome, std::string const& world)
{
    struct stat status {};
    char attribute[8] = {};
    std::string wrong;
    if (!gTheirsPut)
        wrong += "; their file was not put";
    if (outcome != "written")
        wrong += "; " + outcome;
    if (::lstat(world.c_str(), &status) != 0 || (status.st_mode & 07777) != 0600)
        wrong += "; the world file's mode is not theirs, 0600";
    if (::getxattr(world.c_str(), "user.theirs", attribute, sizeof attribute) != 1)
        wrong += "; the world file lost their attribute";
    return wrong.empty() ? wrong : wrong.substr(2);
}

// The kernel's id of the mount at `path` (statx's STATX_MNT_ID, which it hands to a later mount
// once that one is gone); 0 where not told.
unsigned long long mountIdOf(std::string const& path)
{
    struct statx status {};
    return ::statx(AT_FDCWD, path.c_str(), 0, STATX_MNT_ID, &status) == 0 && (status.stx_mask & STATX_MNT_ID) != 0
               ? status.stx_mnt_id
               : 0;
}

// A mount whose file system refused RENAME_NOREPLACE goes, and the kernel gives its id to the next
// mount: that mount is asked the flag all the same. In a mount namespace of the test's own: a tmpfs
// whose renames refuse the flag takes a write and is unmounted, and tmpfs folders are mounted until
// one has its id; a write there to a new name with a world file, another program putting a file at
// the world file's name just before its rename, takes that name only while it is free: the flag is
// asked, and their file met as an old world file, whose mode and attribute the new one carries.
TEST_P(WriterReplaceTest, AMountIdThatAGoneMountRefusedTheFlagUnderIsAskedAgain)
{
    WriterCase const& writer = GetParam();
    Image const small = smallImage(writer.kind);
    VellTest::SharedText said;
    ASSERT_TRUE(said.mapped());
    enum : int { kNoReuse = 70, kNotSetUp = 71 };
    int const code = VellTest::exitCodeWithOwnMounts(60, [&] {
        PlacingCallsKept const kept;
        WriterOutput::placingCalls().rename = renameMeetingTheirs;
        // Another process may take the freed id first: tried again a few times.
        for (int attempt = 0; attempt < 10; ++attempt) {
            std::string const gone = dir.file("gone" + std::to_string(attempt));
            std::string const next = dir.file("next" + std::to_string(attempt));
            if (::mkdir(gone.c_str(), 0755) != 0 || ::mkdir(next.c_str(), 0755) != 0 ||
                ::mount("tmpfs", gone.c_str(), "tmpfs", 0, "size=16m") != 0) {
                said.set(std::string("cannot mount a tmpfs: ") + std::strerror(errno));
                return int(kNotSetUp);
            }
            gRefusingUnder = gone + "/";
            bool const refusedWrite = write(gone + "/first." + writer.extension, small);
            gRefusingUnder.clear();
            unsigned long long const id = mountIdOf(gone);
            if (!refusedWrite || id == 0 || ::umount(gone.c_str()) != 0 ||
                ::mount("tmpfs", next.c_str(), "tmpfs", 0, "size=16m") != 0) {
                said.set("the first write or the mounts failed: " + failure);
                return int(kNotSetUp);
            }
            if (mountIdOf(next) != id) {
                ::umount(next.c_str());
                continue;
            }
            std::string const image = next + "/second." + writer.extension;
            std::string const world = next + "/second." + WriterCases::worldExtension(writer);
            gTheirsAt = world;
            gTheirsWhenRenamingTo = world;
            std::string const outcome = WriterCases::writeOutcome(writer, codec.get(), image, small,
                                                                  [](Vell::FileWriteDescriptor& d) {
                                                                      return VellTest::placeSideFiles(d, 1.0, 2.0) == 2;
                                                                  });
            std::string wrong = theirsCarried(outcome, world);
            if ((gFlagsAtTheirs & RENAME_NOREPLACE) == 0)
                wrong += std::string(wrong.empty() ? "" : "; ") + "the world file was renamed without RENAME_NOREPLACE";
            said.set(wrong);
            return 0;
        }
        return int(kNoReuse);
    });
    if (code == VellTest::kNoOwnMounts)
        GTEST_SKIP() << "no mount namespace of its own";
    if (code == kNoReuse)
        GTEST_SKIP() << "the kernel gave the gone mount's id to other mounts each time";
    ASSERT_EQ(code, 0) << said.text();
    EXPECT_STREQ(said.text(), "");
}

// On a mount that refuses RENAME_NOREPLACE, a new side file's name that the look before the image
// found free is looked at again just before its plain rename: another program's file put there as
// the image takes its name is met as an old world file, whose mode and attribute the new one
// carries, not renamed over unlooked at. In a mount namespace of the test's own, on a tmpfs whose
// renames refuse the flag.
TEST_P(WriterReplaceTest, AFreeNameIsLookedAtJustBeforeItsPlainRename)
{
    WriterCase const& writer = GetParam();
    Image const small = smallImage(writer.kind);
    VellTest::SharedText said;
    ASSERT_TRUE(said.mapped());
    int const code = VellTest::exitCodeWithOwnMounts(60, [&] {
        PlacingCallsKept const kept;
        WriterOutput::placingCalls().rename = renameMeetingTheirs;
        std::string const refusing = dir.file("refusing");
        if (::mkdir(refusing.c_str(), 0755) != 0 || ::mount("tmpfs", refusing.c_str(), "tmpfs", 0, "size=16m") != 0) {
            said.set(std::string("cannot mount a tmpfs: ") + std::strerror(errno));
            return 1;
        }
        gRefusingUnder = refusing + "/";
        // The flag refused once already, as a second write meets it.
        if (!write(refusing + "/first." + writer.extension, small)) {
            said.set("the first write failed: " + failure);
            return 1;
        }
        std::string const image = refusing + "/second." + writer.extension;
        std::string const world = refusing + "/second." + WriterCases::worldExtension(writer);
        gTheirsAt = world;
        gTheirsWhenRenamingTo = image;
        std::string const outcome =
            WriterCases::writeOutcome(writer, codec.get(), image, small, [](Vell::FileWriteDescriptor& d) {
                return VellTest::placeSideFiles(d, 1.0, 2.0) == 2;
            });
        said.set(theirsCarried(outcome, world));
        return 0;
    });
    if (code == VellTest::kNoOwnMounts)
        GTEST_SKIP() << "no mount namespace of its own";
    ASSERT_EQ(code, 0) << said.text();
    EXPECT_STREQ(said.text(), "");
}

// A new name whose write fails leaves no file at all.
TEST_P(WriterReplaceTest, AFailedWriteOfANewNameLeavesNoFile)
{
    EXPECT_FALSE(writeWithoutRoom(target, largeImage(GetParam().kind)));
    EXPECT_EQ(VellTest::directoryNames(folder), std::vector<std::string>{});
}

// Rows that throw part way, and a writer named and described but dropped unwritten, leave the
// old file as it was and nothing beside it.
TEST_P(WriterReplaceTest, AWriteGivenUpKeepsTheOldFile)
{
    Image const small = smallImage(GetParam().kind);
    Image const large = largeImage(GetParam().kind);
    ASSERT_TRUE(write(target, small));
    Bytes const old = VellTest::readBytes(target);

    int const half = large.size.height / 2;
    EXPECT_FALSE(write(target, large, new VellTest::FailingImageRows(*large.model, large.size, large.pixels, half)));
    EXPECT_EQ(VellTest::readBytes(target), old);
    EXPECT_EQ(VellTest::directoryNames(folder), std::vector<std::string>{base()});

    {
        std::unique_ptr<Vell::FileWriteDescriptor> dropped = describe(target, large);
        ASSERT_NE(dropped, nullptr);
    }
    EXPECT_EQ(VellTest::readBytes(target), old);
    EXPECT_EQ(VellTest::directoryNames(folder), std::vector<std::string>{base()});
}

// A name that links to a file still links to it, and the file it names is what is replaced.
TEST_P(WriterReplaceTest, ALinkKeepsPointingAtTheReplacedFile)
{
    Image const large = largeImage(GetParam().kind);
    ASSERT_TRUE(write(target, smallImage(GetParam().kind)));
    std::string const link = folder + "/link." + GetParam().extension;
    ASSERT_EQ(::symlink(base().c_str(), link.c_str()), 0);

    ASSERT_TRUE(write(link, large));
    struct stat status {};
    ASSERT_EQ(::lstat(link.c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    EXPECT_EQ(VellTest::directoryNames(folder), (std::vector<std::string>{base(), "link." + std::string(GetParam().extension)}));
    Vell::Size const read = gdalSize(target, GetParam().gdalDriver);
    EXPECT_EQ(read.width, large.size.width);
}

// Devices are written in place and stay what they are; a FIFO without a reader is refused
// rather than waited for, and stays a FIFO.
TEST_P(WriterReplaceTest, DevicesAndFifosAreWrittenInPlace)
{
    Image const small = smallImage(GetParam().kind);
    EXPECT_TRUE(write("/dev/null", small));
    struct stat status {};
    ASSERT_EQ(::stat("/dev/null", &status), 0);
    EXPECT_TRUE(S_ISCHR(status.st_mode));

    std::string const fifo = folder + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    EXPECT_FALSE(write(fifo, small));
    ASSERT_EQ(::lstat(fifo.c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
    EXPECT_EQ(VellTest::directoryNames(folder), std::vector<std::string>{"fifo"});
}

// A replaced file keeps its permissions, and its owner and group where the writer may give them
// (root may give any).
TEST_P(WriterReplaceTest, AReplacedFileKeepsItsPermissionsAndOwner)
{
    bool const root = ::geteuid() == 0;
    struct Case {
        char const* what;
        mode_t mode;
        uid_t owner;
        gid_t group;
    };
    Case const cases[] = {
        {"a private file of another owner", 0600, 65534, 65534},
        {"a file its group writes", 0664, ::geteuid(), 4242},
    };
    Image const large = largeImage(GetParam().kind);
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(write(target, smallImage(GetParam().kind)));
        if (root) {
            ASSERT_EQ(::chown(target.c_str(), c.owner, c.group), 0);
        }
        ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
        ino_t const old = statusOf(target).st_ino;

        mode_t const mask = ::umask(022);
        bool const replaced = write(target, large);
        ::umask(mask);
        ASSERT_TRUE(replaced) << failure;
        struct stat const status = statusOf(target);
        EXPECT_NE(status.st_ino, old) << "replaced, not written in place";
        EXPECT_EQ(status.st_mode & 07777, c.mode);
        if (root) {
            EXPECT_EQ(status.st_uid, c.owner);
            EXPECT_EQ(status.st_gid, c.group);
        }
        EXPECT_EQ(readSize(target).width, large.size.width);
        EXPECT_EQ(VellTest::directoryNames(folder), std::vector<std::string>{base()});
    }
}

// A file with a second name is written in place: both names still name one file, the new image.
TEST_P(WriterReplaceTest, AHardLinkedFileStaysOneFile)
{
    Image const large = largeImage(GetParam().kind);
    ASSERT_TRUE(write(target, smallImage(GetParam().kind)));
    std::string const other = folder + "/other." + GetParam().extension;
    ASSERT_EQ(::link(target.c_str(), other.c_str()), 0);
    ino_t const old = statusOf(target).st_ino;

    ASSERT_TRUE(write(target, large)) << failure;
    struct stat const status = statusOf(other);
    EXPECT_EQ(statusOf(target).st_ino, old);
    EXPECT_EQ(status.st_ino, old);
    EXPECT_EQ(status.st_nlink, 2u);
    EXPECT_EQ(readSize(other).width, large.size.width);
    EXPECT_EQ(VellTest::directoryNames(folder), (std::vector<std::string>{base(), "other." + std::string(GetParam().extension)}));
}

// A link to a name that does not exist yet stays a link, and the file it names is made, with the
// permissions of any new file.
TEST_P(WriterReplaceTest, ADanglingLinkIsWrittenThrough)
{
    ASSERT_EQ(::mkdir((folder + "/made").c_str(), 0755), 0);
    std::string const link = folder + "/link." + GetParam().extension;
    ASSERT_EQ(::symlink(("made/" + base()).c_str(), link.c_str()), 0);
    Image const small = smallImage(GetParam().kind);

    mode_t const mask = ::umask(022);
    bool const written = write(link, small);
    ::umask(mask);
    ASSERT_TRUE(written) << failure;
    EXPECT_TRUE(S_ISLNK(statusOf(link).st_mode));
    struct stat const made = statusOf(folder + "/made/" + base());
    EXPECT_TRUE(S_ISREG(made.st_mode));
    EXPECT_EQ(made.st_mode & 07777, 0644u);
    EXPECT_EQ(readSize(link).width, small.size.width);
    EXPECT_EQ(VellTest::directoryNames(folder + "/made"), std::vector<std::string>{base()});
}

// Run as the unprivileged user 65534 (root ignores a directory's permissions): a file it may
// write, in a directory where it may make no file or (sticky, as /tmp) may not replace another's,
// is written in place; one it may not write is refused with the reason. A write there that fails
// part way, or finds no room for the new content in the temporary directory, leaves the file as
// it was.
TEST_P(WriterReplaceTest, AWritableFileInADirectoryClosedToNewFilesIsWrittenInPlace)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to switch to another user";
    Image const small = smallImage(GetParam().kind);
    Image const large = largeImage(GetParam().kind);
    ASSERT_TRUE(write(target, small));
    std::string const theirs = folder + "/theirs." + GetParam().extension;
    ASSERT_TRUE(write(theirs, small));
    Bytes const kept = VellTest::readBytes(theirs);
    ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    ASSERT_EQ(::chmod(theirs.c_str(), 0644), 0);
    std::string const sticky = dir.file("sticky");
    ASSERT_EQ(::mkdir(sticky.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
    std::string const shared = sticky + "/" + base();
    ASSERT_TRUE(write(shared, small));
    ASSERT_EQ(::chmod(shared.c_str(), 0666), 0);
    Bytes const old = VellTest::readBytes(target);
    Bytes const oldShared = VellTest::readBytes(shared);
    // The temporary directories the user is given: one with room (on a file system of its own
    // where it can be, so that the content crosses file systems), one full. They are mounted by a
    // child with mounts of its own, whose child writes as the user.
    std::string const swap = dir.file("swap");
    std::string const fullSwap = dir.file("fullswap");
    // The user must reach the folder, and may not add to it.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    ino_t const oldInode = statusOf(target).st_ino;
    ino_t const oldSharedInode = statusOf(shared).st_ino;

    enum : int {
        kWritten = 1,
        kTheirsRefused = 2,
        kSharedWritten = 4,
        kFailureKeptTheFile = 8,
        kFailureKeptTheShared = 16,
        kNoRoomKeptTheFile = 32,
        kCannotSwitch = 77
    };
    VellTest::SharedText said;
    VellTest::SharedText leftInSwap;
    ASSERT_TRUE(said.mapped() && leftInSwap.mapped());
    auto const mountAndWrite = [&] {
        VellTest::ScratchTmpfs const room(swap, "size=4m,mode=1777");
        VellTest::ScratchTmpfs const full(fullSwap, "size=1m,mode=1777");
        if (::chmod(swap.c_str(), 01777) != 0) {
            said.set("cannot open " + swap + " to all: " + std::strerror(errno));
            return kNotSetUp;
        }
        if (full.mounted() && !full.fillSpace("filler", 16 * 1024)) {
            said.set("cannot fill " + full.path());
            return kNotSetUp;
        }
        int const answered = VellTest::withFileSizeLimit(RLIM_INFINITY, [&] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                return int(kCannotSwitch);
            ::setenv("TMPDIR", swap.c_str(), 1);
            int const half = large.size.height / 2;
            int result = 0;
            if (!write(target, large, new VellTest::FailingImageRows(*large.model, large.size, large.pixels, half)) &&
                VellTest::readBytes(target) == old)
                result |= kFailureKeptTheFile;
            if (!write(shared, large, new VellTest::FailingImageRows(*large.model, large.size, large.pixels, half)) &&
                VellTest::readBytes(shared) == oldShared)
                result |= kFailureKeptTheShared;
            if (!full.mounted()) {
                result |= kNoRoomKeptTheFile;
            } else {
                ::setenv("TMPDIR", full.path().c_str(), 1);
                if (!write(target, large) && toldNoRoom(target) && VellTest::readBytes(target) == old)
                    result |= kNoRoomKeptTheFile;
                ::setenv("TMPDIR", swap.c_str(), 1);
            }
            if (write(target, large))
                result |= kWritten;
            bool const refused = !write(theirs, large);
            // DEM's writer refuses the name itself, which tells no reason.
            if (refused && (GetParam().kind == Kind::Elevation || toldAs(theirs, std::strerror(EACCES))))
                result |= kTheirsRefused;
            if (write(shared, large))
                result |= kSharedWritten;
            return result;
        });
        leftInSwap.set(joinedNames(VellTest::directoryNames(swap)));
        return answered;
    };
    int code = VellTest::exitCodeWithOwnMounts(kMountChildSeconds, mountAndWrite);
    // Without a mount namespace of its own the child mounts nothing: plain folders stand for the
    // temporary directories, as where no tmpfs can be mounted.
    if (code == VellTest::kNoOwnMounts)
        code = VellTest::exitCodeInChildWithin(kMountChildSeconds, mountAndWrite);
    if (code == kCannotSwitch)
        GTEST_SKIP() << "cannot switch to user 65534";
    ASSERT_NE(code, kNotSetUp) << childEndedWith(code, said.text());
    EXPECT_EQ(code, kWritten | kTheirsRefused | kSharedWritten | kFailureKeptTheFile | kFailureKeptTheShared |
                        kNoRoomKeptTheFile)
        << "the child ended with " << code;
    EXPECT_EQ(statusOf(shared).st_ino, oldSharedInode);
    EXPECT_EQ(statusOf(shared).st_uid, 0u);
    EXPECT_EQ(readSize(shared).width, large.size.width);
    EXPECT_EQ(VellTest::directoryNames(sticky), std::vector<std::string>{base()});
    struct stat const status = statusOf(target);
    EXPECT_EQ(status.st_ino, oldInode);
    EXPECT_EQ(status.st_uid, 65534u);
    EXPECT_EQ(readSize(target).width, large.size.width);
    EXPECT_EQ(VellTest::readBytes(theirs), kept);
    EXPECT_EQ(VellTest::directoryNames(folder), (std::vector<std::string>{base(), "theirs." + std::string(GetParam().extension)}));
    EXPECT_STREQ(leftInSwap.text(), "") << "nothing left in the temporary directory";
}

// Run as the user 65534 over its own 0640 file of the group disk, which it is not in, in a
// folder it may add to: a new file could not take that group, so the file is written in place
// and keeps its owner, group and mode, rather than showing the image to the writer's group.
TEST_P(WriterReplaceTest, AGroupTheWriterCannotGiveIsKeptByWritingInPlace)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a file to another user and switch to that user";
    struct group const* entry = ::getgrnam("disk");
    gid_t const disk = entry != nullptr ? entry->gr_gid : 6;
    Image const large = largeImage(GetParam().kind);
    ASSERT_TRUE(write(target, smallImage(GetParam().kind)));
    ASSERT_EQ(::chown(target.c_str(), 65534, disk), 0);
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    ino_t const old = statusOf(target).st_ino;

    int const code = VellTest::withFileSizeLimit(RLIM_INFINITY, [&] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            return 77;
        return write(target, large) ? 1 : 0;
    });
    if (code == 77)
        GTEST_SKIP() << "cannot switch to user 65534";
    EXPECT_EQ(code, 1);
    struct stat const status = statusOf(target);
    EXPECT_EQ(status.st_uid, 65534u);
    EXPECT_EQ(status.st_gid, disk);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(status.st_ino, old) << "written in place";
    EXPECT_EQ(readSize(target).width, large.size.width);
    EXPECT_EQ(VellTest::directoryNames(folder), std::vector<std::string>{base()});
}

// An access ACL in the kernel's little-endian form: version 2, then each entry's tag,
// permissions and id.
struct AclEntry {
    std::uint16_t tag;
    std::uint16_t permissions;
    std::uint32_t id;
};
constexpr std::uint16_t kAclUserObj = 0x01, kAclUser = 0x02, kAclGroupObj = 0x04, kAclMask = 0x10, kAclOther = 0x20;
constexpr std::uint32_t kAclNoId = 0xFFFFFFFFu;

std::string aclBytes(std::vector<AclEntry> const& entries)
{
    std::string bytes;
    auto put = [&](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i)
            bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    put(2, 4);
    for (AclEntry const& entry : entries) {
        put(entry.tag, 2);
        put(entry.permissions, 2);
        put(entry.id, 4);
    }
    return bytes;
}

// Every extended attribute of a file (its ACL too), name to value.
std::map<std::string, std::string> attributesOf(std::string const& path)
{
    std::map<std::string, std::string> all;
    std::vector<char> names(65536);
    ssize_t const listed = ::llistxattr(path.c_str(), names.data(), names.size());
    std::vector<char> value(65536);
    for (ssize_t at = 0; at < listed;) {
        std::string const name(names.data() + at);
        ssize_t const got = ::lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
        all[name] = got < 0 ? std::string("<unreadable>") : std::string(value.data(), static_cast<std::size_t>(got));
        at += static_cast<ssize_t>(name.size()) + 1;
    }
    return all;
}

// A replaced file keeps every extended attribute and its ACL, and so the access they give: a
// named user's rw-, and a group of r-- under a mask of rw- (the mode's group bits), which without
// the ACL would let the group write. A file that had no ACL gets none from a default ACL of its
// directory.
TEST_P(WriterReplaceTest, AReplacedFileKeepsItsAttributesAndAcl)
{
    Image const small = smallImage(GetParam().kind);
    Image const large = largeImage(GetParam().kind);
    ASSERT_TRUE(write(target, small));
    if (::setxattr(target.c_str(), "user.origin", "survey 7", 8, 0) != 0)
        GTEST_SKIP() << "no user attributes on " << folder << ": " << std::strerror(errno);
    ASSERT_EQ(::setxattr(target.c_str(), "user.empty", "", 0, 0), 0);
    std::string const acl = aclBytes({{kAclUserObj, 6, kAclNoId},
                                      {kAclUser, 6, 1},
                                      {kAclGroupObj, 4, kAclNoId},
                                      {kAclMask, 6, kAclNoId},
                                      {kAclOther, 0, kAclNoId}});
    if (::setxattr(target.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
        GTEST_SKIP() << "no ACLs on " << folder << ": " << std::strerror(errno);
    struct stat const before = statusOf(target);
    ASSERT_EQ(before.st_mode & 07777, 0660u) << "the mask shows as the group's bits";
    std::map<std::string, std::string> const attributes = attributesOf(target);
    ASSERT_EQ(attributes.size(), 3u);

    ASSERT_TRUE(write(target, large)) << failure;
    struct stat const after = statusOf(target);
    EXPECT_NE(after.st_ino, before.st_ino) << "replaced, not written in place";
    EXPECT_EQ(after.st_mode & 07777, 0660u);
    EXPECT_EQ(attributesOf(target), attributes);
    EXPECT_EQ(readSize(target).width, large.size.width);

    std::string const plain = folder + "/plain." + GetParam().extension;
    ASSERT_TRUE(write(plain, small));
    ASSERT_EQ(::chmod(plain.c_str(), 0644), 0);
    std::string const inherited = aclBytes({{kAclUserObj, 7, kAclNoId},
                                            {kAclUser, 7, 1},
                                            {kAclGroupObj, 5, kAclNoId},
                                            {kAclMask, 7, kAclNoId},
                                            {kAclOther, 5, kAclNoId}});
    ASSERT_EQ(::setxattr(folder.c_str(), "system.posix_acl_default", inherited.data(), inherited.size(), 0), 0);
    ASSERT_TRUE(write(plain, large)) << failure;
    EXPECT_EQ(attributesOf(plain), (std::map<std::string, std::string>{}));
    EXPECT_EQ(statusOf(plain).st_mode & 07777, 0644u);
    EXPECT_EQ(VellTest::directoryNames(folder), (std::vector<std::string>{base(), "plain." + std::string(GetParam().extension)}));
}

// A write in place that fails part way (rows that throw, a file size limit) leaves a hard-linked
// file byte for byte: its new content is whole before the first byte of the file changes.
TEST_P(WriterReplaceTest, AFailedWriteInPlaceKeepsTheOldFile)
{
    Image const large = largeImage(GetParam().kind);
    ASSERT_TRUE(write(target, smallImage(GetParam().kind)));
    std::string const other = folder + "/other." + GetParam().extension;
    ASSERT_EQ(::link(target.c_str(), other.c_str()), 0);
    Bytes const old = VellTest::readBytes(target);

    int const half = large.size.height / 2;
    EXPECT_FALSE(write(target, large, new VellTest::FailingImageRows(*large.model, large.size, large.pixels, half)));
    EXPECT_EQ(VellTest::readBytes(target), old);
    EXPECT_FALSE(writeWithoutRoom(target, large));
    EXPECT_EQ(VellTest::readBytes(target), old);
    EXPECT_EQ(statusOf(other).st_nlink, 2u);
    EXPECT_EQ(VellTest::directoryNames(folder), (std::vector<std::string>{base(), "other." + std::string(GetParam().extension)}));
}

// A tmpfs with no room, or no free inode, fails the write with the reason, whether the file is
// replaced or written in place, and leaves it byte for byte: a full file system is no reason to
// write in place. Room for the new content once, but not for the file to take it as well, fails a
// write in place before the file is touched. Each tmpfs is a child's, which tells what it saw.
TEST_P(WriterReplaceTest, AFullFileSystemOrInodeTableKeepsTheOldFile)
{
    enum class Full { Space, Inodes, SpaceForOneCopy };
    struct Case {
        char const* what;
        char const* options;
        Full full;
        bool linked; // the file has a second name
    };
    Case const cases[] = {
        {"no room, a file replaced", "size=2m", Full::Space, false},
        {"no room, a hard-linked file", "size=2m", Full::Space, true},
        {"no free inode, a file replaced", "size=2m,nr_inodes=32", Full::Inodes, false},
        {"no free inode, a hard-linked file", "size=2m,nr_inodes=32", Full::Inodes, true},
        {"room for one copy, a hard-linked file", "size=2m", Full::SpaceForOneCopy, true},
    };
    Image const small = smallImage(GetParam().kind);
    Image const large = largeImage(GetParam().kind);
    // What the child saw of the write.
    enum : int { kWrittenSeen = 1, kWriteErrorSeen = 2, kOldKeptSeen = 4 };
    VellTest::SharedText said;
    VellTest::SharedText before;
    VellTest::SharedText after;
    ASSERT_TRUE(said.mapped() && before.mapped() && after.mapped());
    int mounts = 0;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        std::string const at = dir.file("full" + std::to_string(mounts++));
        std::string const path = at + "/" + base();
        said.set("");
        before.set("");
        after.set("");
        int const code = VellTest::exitCodeWithOwnMounts(kMountChildSeconds, [&] {
            VellTest::ScratchTmpfs const fs(at, c.options);
            if (!fs.mounted()) {
                said.set(fs.reason());
                return kCouldNotMount;
            }
            auto const notSetUp = [&](std::string const& what) {
                said.set(what + ": " + (failure.empty() ? std::string(std::strerror(errno)) : failure));
                return kNotSetUp;
            };
            if (!write(path, small))
                return notSetUp("cannot write the old file");
            if (c.linked && ::link(path.c_str(), fs.file("other").c_str()) != 0)
                return notSetUp("cannot give it a second name");
            Bytes const old = VellTest::readBytes(path);
            long long room = 16 * 1024;
            if (c.full == Full::SpaceForOneCopy) {
                std::string const probe = fs.file("probe");
                struct stat status {};
                if (!write(probe, large) || ::stat(probe.c_str(), &status) != 0 || ::unlink(probe.c_str()) != 0)
                    return notSetUp("cannot measure the large image");
                long long const size = static_cast<long long>(status.st_size);
                room = size + size / 4;
            }
            if (c.full == Full::Inodes ? fs.fillInodes("inode") <= 0 : !fs.fillSpace("filler", room))
                return notSetUp("cannot fill the tmpfs");
            before.set(joinedNames(VellTest::directoryNames(fs.path())));

            bool const written = write(path, large);
            said.set(failure);
            after.set(joinedNames(VellTest::directoryNames(fs.path())));
            return (written ? kWrittenSeen : 0) | (writeError ? kWriteErrorSeen : 0) |
                   (VellTest::readBytes(path) == old ? kOldKeptSeen : 0);
        });
        if (code == VellTest::kNoOwnMounts)
            GTEST_SKIP() << "cannot mount a tmpfs: no mount namespace of its own";
        if (code == kCouldNotMount)
            GTEST_SKIP() << "cannot mount a tmpfs: " << said.text();
        ASSERT_TRUE(code >= 0 && code <= (kWrittenSeen | kWriteErrorSeen | kOldKeptSeen))
            << childEndedWith(code, said.text());
        failure = said.text();
        writeError = (code & kWriteErrorSeen) != 0;

        EXPECT_FALSE(code & kWrittenSeen);
        EXPECT_TRUE(toldNoRoom(path)) << failure;
        EXPECT_TRUE(code & kOldKeptSeen) << "the old file changed";
        EXPECT_STREQ(after.text(), before.text()) << "nothing is left beside it";
    }
}

// What the file system is asked to do, in order, as the writer's output goes in place.
struct PlacingLog {
    static std::vector<std::string> steps;
    static int failFlushWith; // an errno the flush of a file fails with; 0: none

    static int flush(int descriptor)
    {
        struct stat status {};
        ::fstat(descriptor, &status);
        bool const file = S_ISREG(status.st_mode);
        steps.push_back(file ? "flush file " + std::to_string(status.st_ino) : "flush directory");
        if (file && failFlushWith != 0) {
            errno = failFlushWith;
            return -1;
        }
        return ::fsync(descriptor);
    }
    static int rename(char const* from, char const* to, unsigned int flags)
    {
        struct stat status {};
        ::stat(from, &status);
        steps.push_back("rename " + std::to_string(status.st_ino) + " to " + to);
        return saved.rename(from, to, flags);
    }

    static WriterOutput::PlacingCalls saved;
};
std::vector<std::string> PlacingLog::steps;
int PlacingLog::failFlushWith = 0;
WriterOutput::PlacingCalls PlacingLog::saved{};

class WatchedPlacing {
public:
    explicit WatchedPlacing(int failFlushWith = 0)
    {
        PlacingLog::saved = WriterOutput::placingCalls();
        PlacingLog::steps.clear();
        PlacingLog::failFlushWith = failFlushWith;
        WriterOutput::placingCalls() = WriterOutput::PlacingCalls{PlacingLog::flush, PlacingLog::rename};
    }
    ~WatchedPlacing() { WriterOutput::placingCalls() = PlacingLog::saved; }
    WatchedPlacing(WatchedPlacing const&) = delete;
    WatchedPlacing& operator=(WatchedPlacing const&) = delete;
};

// Only a file that replaces another is flushed: the new file reaches the disk before it takes
// the name, and the directory after; a new name costs no flush, a file written in place one (its
// own). A flush that fails fails the write, naming the file and the reason, and the old file stays.
TEST_P(WriterReplaceTest, OnlyAReplacedFileIsFlushedBeforeItTakesTheName)
{
    Image const small = smallImage(GetParam().kind);
    for (bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "over a file" : "a new name");
        {
            WatchedPlacing watch;
            ASSERT_TRUE(write(target, small)) << failure;
        }
        std::string const inode = std::to_string(statusOf(target).st_ino);
        std::vector<std::string> const placed{"rename " + inode + " to " + target};
        EXPECT_EQ(PlacingLog::steps,
                  existing ? (std::vector<std::string>{"flush file " + inode, placed[0], "flush directory"}) : placed);
    }

    Bytes const old = VellTest::readBytes(target);
    {
        WatchedPlacing watch(EIO);
        EXPECT_FALSE(write(target, largeImage(GetParam().kind)));
    }
    EXPECT_TRUE(toldAs(target, std::strerror(EIO))) << failure;
    EXPECT_EQ(VellTest::readBytes(target), old);
    EXPECT_EQ(VellTest::directoryNames(folder), std::vector<std::string>{base()});

    std::string const other = folder + "/other." + GetParam().extension;
    ASSERT_EQ(::link(target.c_str(), other.c_str()), 0);
    {
        WatchedPlacing watch;
        ASSERT_TRUE(write(target, small)) << failure;
    }
    EXPECT_EQ(PlacingLog::steps, std::vector<std::string>{"flush file " + std::to_string(statusOf(target).st_ino)});
}

// A file system whose rename over the image removes the old file and then fails (exfat-fuse), and
// fails again into the empty name: the new image, the only copy left, stays under its hidden name
// and the refusal names it; it is the whole image.
TEST_P(WriterReplaceTest, AnImageWhoseOldFileARefusedRenameRemovedIsKept)
{
    Image const small = smallImage(GetParam().kind);
    ASSERT_TRUE(write(target, small)) << failure;
    static std::string over;
    PlacingCallsKept const calls;
    over = target;
    WriterOutput::placingCalls().rename = [](char const* from, char const* to, unsigned int flags) {
        if (over != to)
            return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, flags);
        ::unlink(to);
        errno = EIO;
        return -1;
    };

    Image const image = makeImage(GetParam().kind, 40, 30, 9);
    EXPECT_FALSE(write(target, image));
    std::vector<std::string> const names = VellTest::directoryNames(folder);
    ASSERT_EQ(names.size(), 1u) << "the new image, and nothing else";
    std::string const kept = folder + "/" + names.front();
    EXPECT_TRUE(toldAs(kept, std::strerror(EIO))) << failure;
    EXPECT_EQ(readSize(kept), image.size);
}

// A full device is written in place and tells why the write failed: no writer calls it a corrupt
// image.
TEST_P(WriterReplaceTest, AFullDiskIsToldByItsReason)
{
    EXPECT_FALSE(write("/dev/full", smallImage(GetParam().kind)));
    EXPECT_TRUE(toldAs("/dev/full", std::strerror(ENOSPC))) << failure;
    EXPECT_TRUE(S_ISCHR(statusOf("/dev/full").st_mode));
}

// Runs a change of the target once, as the writer's new file is flushed: the moment a commit
// begins, after the whole encode, before the file takes the name.
struct ChangeAtFlush {
    static std::function<void()> change;
    static std::vector<ino_t> flushed;
    static WriterOutput::PlacingCalls saved;

    static int flush(int descriptor)
    {
        struct stat status {};
        ::fstat(descriptor, &status);
        flushed.push_back(status.st_ino);
        if (change) {
            std::function<void()> const now = std::move(change);
            change = nullptr;
            now();
        }
        return saved.flush(descriptor);
    }
};
std::function<void()> ChangeAtFlush::change;
std::vector<ino_t> ChangeAtFlush::flushed;
WriterOutput::PlacingCalls ChangeAtFlush::saved{};

class ChangedAtFlush {
public:
    explicit ChangedAtFlush(std::function<void()> change)
    {
        ChangeAtFlush::saved = WriterOutput::placingCalls();
        ChangeAtFlush::change = std::move(change);
        ChangeAtFlush::flushed.clear();
        WriterOutput::placingCalls().flush = ChangeAtFlush::flush;
    }
    ~ChangedAtFlush()
    {
        WriterOutput::placingCalls() = ChangeAtFlush::saved;
        ChangeAtFlush::change = nullptr;
    }
    ChangedAtFlush(ChangedAtFlush const&) = delete;
    ChangedAtFlush& operator=(ChangedAtFlush const&) = delete;
};

// What the target gains while an image is encoded over it is kept: a mode set (the new file is
// flushed again once it carries it), a second name (the names stay one file, the new image), a
// user attribute.
TEST_P(WriterReplaceTest, WhatTheTargetGainsDuringTheWriteIsKept)
{
    Image const large = largeImage(GetParam().kind);
    std::string const ext = GetParam().extension;

    std::string const chmodded = folder + "/chmodded." + ext;
    ASSERT_TRUE(write(chmodded, smallImage(GetParam().kind)));
    ASSERT_EQ(::chmod(chmodded.c_str(), 0644), 0);
    {
        ChangedAtFlush change([&] { ASSERT_EQ(::chmod(chmodded.c_str(), 0600), 0); });
        ASSERT_TRUE(write(chmodded, large)) << failure;
    }
    EXPECT_EQ(statusOf(chmodded).st_mode & 07777, 0600u);
    EXPECT_EQ(std::count(ChangeAtFlush::flushed.begin(), ChangeAtFlush::flushed.end(), statusOf(chmodded).st_ino), 2);
    EXPECT_EQ(readSize(chmodded).width, large.size.width);

    std::string const linked = folder + "/linked." + ext;
    std::string const other = folder + "/other." + ext;
    ASSERT_TRUE(write(linked, smallImage(GetParam().kind)));
    ino_t const old = statusOf(linked).st_ino;
    {
        ChangedAtFlush change([&] { ASSERT_EQ(::link(linked.c_str(), other.c_str()), 0); });
        ASSERT_TRUE(write(linked, large)) << failure;
    }
    EXPECT_EQ(statusOf(linked).st_ino, old);
    EXPECT_EQ(statusOf(other).st_ino, old);
    EXPECT_EQ(statusOf(other).st_nlink, 2u);
    EXPECT_EQ(readSize(other).width, large.size.width);

    std::string const tagged = folder + "/tagged." + ext;
    ASSERT_TRUE(write(tagged, smallImage(GetParam().kind)));
    int tagging = 0;
    {
        ChangedAtFlush change([&] {
            tagging = ::setxattr(tagged.c_str(), "user.survey", "7", 1, 0) == 0 ? 0 : errno;
        });
        ASSERT_TRUE(write(tagged, large)) << failure;
    }
    EXPECT_EQ(VellTest::directoryNames(folder),
              (std::vector<std::string>{"chmodded." + ext, "linked." + ext, "other." + ext, "tagged." + ext}));
    if (tagging == ENOTSUP)
        GTEST_SKIP() << "no user attributes on " << folder;
    ASSERT_EQ(tagging, 0) << std::strerror(tagging);
    EXPECT_EQ(attributesOf(tagged), (std::map<std::string, std::string>{{"user.survey", "7"}}));
    EXPECT_EQ(readSize(tagged).width, large.size.width);
}

// A file bind-mounted over the name (a container's mounted output) cannot be renamed over: it is
// written in place, and the file mounted there holds the new image. The mount is a child's, which
// tells the write's answer and the file the name showed after it.
TEST_P(WriterReplaceTest, ABindMountedFileIsWrittenInPlace)
{
    Image const large = largeImage(GetParam().kind);
    std::string const source = dir.file("mounted." + std::string(GetParam().extension));
    ASSERT_TRUE(write(source, smallImage(GetParam().kind)));
    ASSERT_TRUE(write(target, smallImage(GetParam().kind)));
    ino_t const mounted = statusOf(source).st_ino;
    VellTest::SharedText said;
    VellTest::SharedText seen;
    ASSERT_TRUE(said.mapped() && seen.mapped());

    int const code = VellTest::exitCodeWithOwnMounts(kMountChildSeconds, [&] {
        VellTest::BindMount const mount(source, target);
        if (!mount.mounted()) {
            said.set(mount.reason());
            return kCouldNotMount;
        }
        holdMountWhereAsked(target);
        bool const written = write(target, large);
        said.set(failure);
        struct stat status {};
        seen.set(::lstat(target.c_str(), &status) == 0 ? std::to_string(status.st_ino) : std::strerror(errno));
        return written ? 1 : 0;
    });
    if (code == VellTest::kNoOwnMounts)
        GTEST_SKIP() << "cannot bind-mount a file: no mount namespace of its own";
    if (code == kCouldNotMount)
        GTEST_SKIP() << "cannot bind-mount a file: " << said.text();
    ASSERT_EQ(code, 1) << childEndedWith(code, said.text());
    EXPECT_EQ(seen.text(), std::to_string(mounted)) << "still the mounted file";
    EXPECT_EQ(readSize(source).width, large.size.width);
    EXPECT_EQ(VellTest::directoryNames(folder), std::vector<std::string>{base()}) << "nothing left beside it";
}

// A write while the process is short of descriptors, to a new name, over a file and over a
// hard-linked file (written in place), with none to eight free: the image takes the name whole, or
// the write fails as a write failure (FileIOException type 5) naming the file and the system's
// reason, the old file byte for byte (a new name left free) and nothing beside it.
TEST_P(WriterReplaceTest, AWriteShortOfDescriptorsIsToldByItsReason)
{
    if (VellTest::typeChecksNeedDescriptors())
        GTEST_SKIP() << "UndefinedBehaviorSanitizer needs descriptors of its own to check types";
    Image const small = smallImage(GetParam().kind);
    Image const other = makeImage(GetParam().kind, 40, 30, 9);
    std::string const second = dir.file("second name");
    enum Place { kNewName, kOverAFile, kOverALinkedFile };
    for (Place place : {kNewName, kOverAFile, kOverALinkedFile}) {
        char const* const placeNames[] = {"a new name", "over a file", "over a hard-linked file"};
        bool written = false;
        bool told = false;
        for (int free = 0; free <= 8; ++free) {
            SCOPED_TRACE(std::string(placeNames[place]) + ", " + std::to_string(free) + " descriptors free");
            std::remove(target.c_str());
            std::remove(second.c_str());
            if (place != kNewName) {
                ASSERT_TRUE(write(target, small));
            }
            if (place == kOverALinkedFile) {
                ASSERT_EQ(::link(target.c_str(), second.c_str()), 0);
            }
            Bytes const old = place == kNewName ? Bytes() : VellTest::readBytes(target);
            int const outcome = VellTest::withFreeDescriptors(free, [&] {
                if (write(target, other))
                    return 0;
                return writeError && toldAs(target, std::strerror(EMFILE)) ? 1 : 2;
            });
            ASSERT_TRUE(outcome == 0 || outcome == 1) << "the child answered " << outcome;
            written = written || outcome == 0;
            told = told || outcome == 1;
            if (outcome == 0) {
                EXPECT_EQ(readSize(target).width, other.size.width);
            } else if (place == kNewName) {
                EXPECT_FALSE(VellTest::exists(target));
            } else {
                EXPECT_EQ(VellTest::readBytes(target), old);
            }
            if (place == kOverALinkedFile) {
                EXPECT_EQ(statusOf(target).st_ino, statusOf(second).st_ino) << "the names stay one file";
            }
            std::vector<std::string> const left =
                outcome == 1 && place == kNewName ? std::vector<std::string>{} : std::vector<std::string>{base()};
            EXPECT_EQ(VellTest::directoryNames(folder), left) << "nothing beside the name";
        }
        EXPECT_TRUE(told) << placeNames[place] << ": refused with no descriptor free";
        EXPECT_TRUE(written) << placeNames[place] << ": written with eight free";
    }
}

INSTANTIATE_TEST_SUITE_P(Writers, WriterReplaceTest, ::testing::ValuesIn(kWriters), caseName);

class EveryWriterTest : public WriterReplaceTest {};

// Each writer in a child process with 0 to 6 descriptors free, from when it names the file or
// from the moment its image is whole (as the last row is read; for TIFF, between its answer and
// its close, where it puts the file in place). It answers the image written and the image is
// under the name, reading back as the same image written with descriptors free; or it answers
// false or raises FileIOException type 5 naming the file and the system's reason, and whatever
// stands under the name is whole. Never answered written with no file, nothing hidden left beside
// the name. A writer that has its image whole puts it in place however few descriptors are left.
TEST_P(EveryWriterTest, AnImageAnsweredWrittenIsInPlace)
{
    if (VellTest::typeChecksNeedDescriptors())
        GTEST_SKIP() << "UndefinedBehaviorSanitizer needs descriptors of its own to check types";
    bool const tiff = std::string(GetParam().what) == "TIFF";
    Image const image = makeImage(GetParam().kind, 40, 30, 13);
    std::string const reference = dir.file(std::string("reference.") + GetParam().extension);
    ASSERT_TRUE(write(reference, image)) << failure;
    Bytes const expected = gdalSamples(reference, GetParam().gdalDriver);
    ASSERT_FALSE(expected.empty());
    enum { kWritten, kTold, kUntold, kNotExact = 90 };
    for (bool whole : {false, true}) {
        for (int free = 0; free <= 6; ++free) {
            SCOPED_TRACE(std::to_string(free) + " descriptors free from " +
                         (whole ? "the image whole" : "the naming"));
            std::remove(target.c_str());
            int const outcome = VellTest::exitCodeInChild([&] {
                std::unique_ptr<VellTest::FewDescriptors> few;
                std::function<void()> const take = [&] { few.reset(new VellTest::FewDescriptors(free)); };
                std::function<void()> const none;
                if (!whole)
                    take();
                auto* const rows = new LastRowHook(image, whole && !tiff ? take : none);
                bool const written = write(target, image, rows, whole && tiff ? take : none);
                if (few == nullptr || !few->exact())
                    return int(kNotExact);
                if (written)
                    return int(kWritten);
                bool const named = failure.empty() || (writeError && toldAs(target, std::strerror(EMFILE)));
                return int(named ? kTold : kUntold);
            });
            ASSERT_TRUE(outcome == kWritten || outcome == kTold) << "the child answered " << outcome;
            if (outcome == kWritten) {
                EXPECT_TRUE(VellTest::exists(target)) << "answered written with no file";
            }
            if (VellTest::exists(target)) {
                EXPECT_EQ(gdalSamples(target, GetParam().gdalDriver), expected);
            }
            for (std::string const& name : VellTest::directoryNames(folder)) {
                EXPECT_NE(name[0], '.') << name << " left beside the name";
            }
            if (whole) {
                EXPECT_EQ(outcome, kWritten) << "the image was whole";
            } else if (free == 0) {
                EXPECT_EQ(outcome, kTold);
            } else if (free == 6) {
                EXPECT_EQ(outcome, kWritten);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Writers, EveryWriterTest, ::testing::ValuesIn(everyWriter()), caseName);

// The TIFF writer, which takes new names only and puts its file in place when it closes, short of
// descriptors: a name it cannot take raises naming it and the system's reason; a write answered
// true takes the name whole, any other leaves it free, and nothing is left beside it.
class TiffWriterShortOfDescriptors : public VellTest::SessionTest {};

TEST_F(TiffWriterShortOfDescriptors, ANameTakenOrRefusedByItsReason)
{
    if (VellTest::typeChecksNeedDescriptors())
        GTEST_SKIP() << "UndefinedBehaviorSanitizer needs descriptors of its own to check types";
    TiffFormatCodec codec(3);
    Image const image = makeImage(Kind::Rgb, 40, 30, 5);
    std::string const path = dir.file("image.tif");
    enum { kWritten, kRefused, kAnsweredFalse, kOther };
    bool written = false;
    for (int free = 0; free <= 8; ++free) {
        SCOPED_TRACE(std::to_string(free) + " descriptors free");
        int const outcome = VellTest::withFreeDescriptors(free, [&] {
            try {
                Vell::FileWriteDescriptor descriptor(&codec);
                if (!descriptor.setFileSpecifier(VellTest::pathSpec(path)) ||
                    !descriptor.createImageFrame(*image.model, image.size))
                    return int(kOther);
                return descriptor.writeImageFrame(new VellTest::ImageRows(*image.model, image.size, image.pixels))
                           ? int(kWritten)
                           : int(kAnsweredFalse);
            } catch (Vell::FileIOException* e) {
                std::string const message = VellTest::text(e->getMessage());
                bool const told = e->getExceptionType() == Vell::FileIOException::kWriteError &&
                                  message == "Cannot create output file " + path + ": " + std::strerror(EMFILE);
                delete e;
                return int(told ? kRefused : kOther);
            }
        });
        ASSERT_TRUE(outcome == kWritten || outcome == kRefused || outcome == kAnsweredFalse)
            << "the child answered " << outcome;
        bool const there = VellTest::exists(path);
        EXPECT_EQ(there, outcome == kWritten);
        if (there) {
            EXPECT_EQ(gdalSize(path, "GTiff").width, image.size.width);
        }
        written = written || there;
        if (free == 0) {
            EXPECT_EQ(outcome, kRefused);
        }
        std::vector<std::string> names = VellTest::directoryNames(dir.path());
        names.erase(std::remove_if(names.begin(), names.end(),
                                   [](std::string const& name) { return name.rfind(".tif") == std::string::npos; }),
                    names.end());
        EXPECT_EQ(names, there ? std::vector<std::string>{"image.tif"} : std::vector<std::string>{})
            << "nothing beside the name";
        std::remove(path.c_str());
    }
    EXPECT_TRUE(written) << "written with eight free";
}

// An output over a file of a test's own, the file changed between open() and commit(), as another
// program changes it during a long encode.
class ChangedTargetTest : public ::testing::Test {
protected:
    // A folder of its own holding `image.bin`: kOld, mode 0644.
    std::string prepare(std::string const& folder)
    {
        std::string const path = dir.file(folder);
        EXPECT_EQ(::mkdir(path.c_str(), 0755), 0);
        std::string const file = path + "/image.bin";
        VellTest::writeBytes(file, kOld);
        EXPECT_EQ(::chmod(file.c_str(), 0644), 0);
        return file;
    }

    // Opens an output over `path`, writes the new content whole, runs `meanwhile`, then commits;
    // errno is kept in `reason`.
    bool writeOver(std::string const& path, std::function<void()> const& meanwhile)
    {
        WriterOutput::File output;
        reason = 0;
        if (!output.open(path))
            return false;
        EXPECT_EQ(output.write(fresh.data(), fresh.size()), static_cast<long long>(fresh.size()));
        meanwhile();
        bool const committed = output.commit();
        reason = committed ? 0 : errno;
        return committed;
    }

    // More than a page, less than the small tmpfs below.
    static Bytes makeFresh()
    {
        Bytes bytes(300 * 1024);
        VellTest::SplitMix64 random(11);
        for (unsigned char& byte : bytes)
            byte = static_cast<unsigned char>(random.next());
        return bytes;
    }

    std::vector<std::uint8_t> const kOld{'o', 'l', 'd', '\n'};
    VellTest::TempDir dir;
    Bytes const fresh = makeFresh();
    int reason = 0;
};

std::string folderOf(std::string const& path) { return path.substr(0, path.rfind('/')); }

// Decided at commit for the file the name holds then: its mode or owner as changed meanwhile, a
// second name it gained (written in place: one file, the new bytes under both names), another
// file renamed over it (its mode, or its links: it is written in place). A link put in its place
// stands, and the write fails. Nothing is left beside the name.
TEST_F(ChangedTargetTest, TheTargetIsLookedAtAgainAtCommit)
{
    bool const root = ::geteuid() == 0;
    struct Case {
        char const* what;
        std::function<void(std::string const& target)> change;
        std::function<void(std::string const& target)> check;
        std::vector<std::string> names; // beside image.bin
    };
    std::map<std::string, ino_t> inodes;
    Case const cases[] = {
        {"chmod 600",
         [](std::string const& target) { ASSERT_EQ(::chmod(target.c_str(), 0600), 0); },
         [](std::string const& target) { EXPECT_EQ(statusOf(target).st_mode & 07777, 0600u); },
         {}},
        {"a second name",
         [&](std::string const& target) {
             inodes["old"] = statusOf(target).st_ino;
             ASSERT_EQ(::link(target.c_str(), (folderOf(target) + "/second").c_str()), 0);
         },
         [&](std::string const& target) {
             std::string const second = folderOf(target) + "/second";
             EXPECT_EQ(statusOf(target).st_ino, inodes["old"]);
             EXPECT_EQ(statusOf(second).st_ino, inodes["old"]);
             EXPECT_EQ(statusOf(second).st_nlink, 2u);
             EXPECT_EQ(VellTest::readBytes(second), fresh);
         },
         {"second"}},
        {"another owner and group",
         [&](std::string const& target) {
             if (root) {
                 ASSERT_EQ(::chown(target.c_str(), 65534, 4242), 0);
             }
         },
         [&](std::string const& target) {
             if (root) {
                 EXPECT_EQ(statusOf(target).st_uid, 65534u);
                 EXPECT_EQ(statusOf(target).st_gid, 4242u);
             }
         },
         {}},
        {"another file renamed over it",
         [](std::string const& target) {
             std::string const theirs = folderOf(target) + "/theirs";
             VellTest::writeBytes(theirs, {'t'});
             ASSERT_EQ(::chmod(theirs.c_str(), 0640), 0);
             ASSERT_EQ(::rename(theirs.c_str(), target.c_str()), 0);
         },
         [](std::string const& target) { EXPECT_EQ(statusOf(target).st_mode & 07777, 0640u); },
         {}},
        {"another file with a second name renamed over it",
         [&](std::string const& target) {
             std::string const theirs = folderOf(target) + "/theirs";
             VellTest::writeBytes(theirs, {'t'});
             ASSERT_EQ(::link(theirs.c_str(), (folderOf(target) + "/kept").c_str()), 0);
             inodes["theirs"] = statusOf(theirs).st_ino;
             ASSERT_EQ(::rename(theirs.c_str(), target.c_str()), 0);
         },
         [&](std::string const& target) {
             EXPECT_EQ(statusOf(target).st_ino, inodes["theirs"]);
             EXPECT_EQ(VellTest::readBytes(folderOf(target) + "/kept"), fresh);
         },
         {"kept"}},
    };
    int folders = 0;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        std::string const target = prepare("case" + std::to_string(folders++));
        ASSERT_TRUE(writeOver(target, [&] { c.change(target); })) << std::strerror(reason);
        EXPECT_EQ(VellTest::readBytes(target), fresh);
        c.check(target);
        std::vector<std::string> names = c.names;
        names.push_back("image.bin");
        std::sort(names.begin(), names.end());
        EXPECT_EQ(VellTest::directoryNames(folderOf(target)), names) << "nothing is left beside it";
    }

    std::string const target = prepare("link");
    std::string const elsewhere = dir.file("elsewhere");
    VellTest::writeBytes(elsewhere, kOld);
    EXPECT_FALSE(writeOver(target, [&] {
        ASSERT_EQ(::unlink(target.c_str()), 0);
        ASSERT_EQ(::symlink(elsewhere.c_str(), target.c_str()), 0);
    }));
    EXPECT_EQ(reason, EEXIST);
    EXPECT_TRUE(S_ISLNK(statusOf(target).st_mode));
    EXPECT_EQ(VellTest::readBytes(elsewhere), kOld);
    EXPECT_EQ(VellTest::directoryNames(folderOf(target)), std::vector<std::string>{"image.bin"});
}

// A user attribute set between open() and commit() stays with the file.
TEST_F(ChangedTargetTest, AnAttributeSetMeanwhileIsKept)
{
    std::string const target = prepare("tagged");
    if (::setxattr(target.c_str(), "user.first", "1", 1, 0) != 0) {
        int const refused = errno;
        ASSERT_EQ(refused, ENOTSUP) << std::strerror(refused);
        GTEST_SKIP() << "no user attributes on " << dir.path();
    }
    int tagging = 0;
    ASSERT_TRUE(writeOver(target, [&] {
        tagging = ::setxattr(target.c_str(), "user.survey", "north 7", 7, 0) == 0 ? 0 : errno;
        ASSERT_EQ(::removexattr(target.c_str(), "user.first"), 0);
    })) << std::strerror(reason);
    ASSERT_EQ(tagging, 0) << std::strerror(tagging);
    EXPECT_EQ(attributesOf(target), (std::map<std::string, std::string>{{"user.survey", "north 7"}}));
    EXPECT_EQ(VellTest::readBytes(target), fresh);
    EXPECT_EQ(VellTest::directoryNames(folderOf(target)), std::vector<std::string>{"image.bin"});
}

// Run as the user 65534 over its own file, made read-only between open() and commit(): the write
// is refused as open() would refuse it, and the file stays as it was.
TEST_F(ChangedTargetTest, AFileMadeReadOnlyMeanwhileIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a file to another user and switch to that user";
    std::string const target = prepare("readonly");
    ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(folderOf(target).c_str(), 0777), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);

    int const code = VellTest::withFileSizeLimit(RLIM_INFINITY, [&] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            return 77;
        if (writeOver(target, [&] { ::chmod(target.c_str(), 0444); }))
            return 1;
        return reason == EACCES ? 0 : 2;
    });
    if (code == 77)
        GTEST_SKIP() << "cannot switch to user 65534";
    EXPECT_EQ(code, 0) << "1: written, 2: refused for another reason";
    EXPECT_EQ(VellTest::readBytes(target), kOld);
    EXPECT_EQ(statusOf(target).st_mode & 07777, 0444u);
    EXPECT_EQ(VellTest::directoryNames(folderOf(target)), std::vector<std::string>{"image.bin"});
}

// The rename injected to fail as over a bind-mounted file (EBUSY, the name bound over itself so
// that it is a mount point) or across mounts (EXDEV): the file is written in place, whole, and
// keeps its inode and mode; nothing of the writer's is left beside it. Another file renamed over
// the hidden one by then (its name is there for anyone who lists the folder) refuses the write:
// a file system that serves a held descriptor by its name would copy that file, so the copy
// starts only while the hidden name holds the file written. The old file stays byte for byte, and
// that other file, not the writer's, stays where it was put.
// On a file system with room for the new content once but not twice, the write in place fails
// before it touches the file. What is mounted is a child's, which writes and tells the answer; the
// file bound over itself is the same file once the child has gone, looked at here.
TEST_F(ChangedTargetTest, ARenameRefusedWithEbusyOrExdevWritesInPlace)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    static int refuseWith = 0;
    // Renamed over the hidden file as its rename is refused; empty: none.
    static std::string swapIn;
    static int swapped = -1;
    WriterOutput::PlacingCalls const saved = WriterOutput::placingCalls();
    WriterOutput::placingCalls().rename = [](char const* from, char const*, unsigned int) {
        if (!swapIn.empty())
            swapped = ::rename(swapIn.c_str(), from);
        errno = refuseWith;
        return -1;
    };
    struct Restore {
        WriterOutput::PlacingCalls saved;
        ~Restore()
        {
            WriterOutput::placingCalls() = saved;
            swapIn.clear();
        }
    } const restore{saved};
    VellTest::SharedText said;
    VellTest::SharedText left;
    ASSERT_TRUE(said.mapped() && left.mapped());

    for (bool swapping : {false, true}) {
        for (int refused : {EBUSY, EXDEV}) {
            SCOPED_TRACE(std::string(std::strerror(refused)) + (swapping ? ", the hidden file swapped" : ""));
            refuseWith = refused;
            std::string const target =
                prepare(std::string(swapping ? "swapped" : "refused") + std::to_string(refused));
            ASSERT_EQ(::chmod(target.c_str(), 0604), 0);
            ino_t const old = statusOf(target).st_ino;
            swapIn.clear();
            swapped = -1;
            if (swapping) {
                swapIn = dir.file("theirs" + std::to_string(refused));
                VellTest::writeBytes(swapIn, {'t', 'h', 'e', 'i', 'r', 's'});
            }
            bool written = false;
            if (refused == EBUSY) {
                said.set("");
                int const code = VellTest::exitCodeWithOwnMounts(kMountChildSeconds, [&] {
                    int const failed = failuresRecorded();
                    VellTest::BindMount const bound(target, target);
                    if (!bound.mounted()) {
                        said.set(bound.reason());
                        return kCouldNotMount;
                    }
                    holdMountWhereAsked(target);
                    bool const committed = writeOver(target, [] {});
                    said.set(std::to_string(reason) + " " + std::to_string(swapped));
                    if (failuresRecorded() != failed)
                        return kFailedInChild;
                    return committed ? 1 : 0;
                });
                if (code == VellTest::kNoOwnMounts)
                    GTEST_SKIP() << "cannot bind a file over itself: no mount namespace of its own";
                if (code == kCouldNotMount)
                    GTEST_SKIP() << "cannot bind a file over itself: " << said.text();
                ASSERT_TRUE(code == 0 || code == 1) << childEndedWith(code, said.text());
                std::istringstream(said.text()) >> reason >> swapped;
                written = code == 1;
            } else {
                written = writeOver(target, [] {});
            }
            EXPECT_EQ(swapped, swapping ? 0 : -1);
            if (swapping) {
                EXPECT_FALSE(written) << "written from the file put at the hidden name";
                EXPECT_EQ(reason, EEXIST) << std::strerror(reason);
                EXPECT_EQ(VellTest::readBytes(target), kOld);
            } else {
                ASSERT_TRUE(written) << std::strerror(reason);
                EXPECT_EQ(VellTest::readBytes(target), fresh);
            }
            EXPECT_EQ(statusOf(target).st_ino, old);
            EXPECT_EQ(statusOf(target).st_mode & 07777, 0604u);
            std::vector<std::string> const names = VellTest::directoryNames(folderOf(target));
            if (swapping) {
                ASSERT_EQ(names.size(), 2u);
                EXPECT_EQ(names[1], "image.bin");
                EXPECT_EQ(VellTest::readBytes(folderOf(target) + "/" + names[0]), (Bytes{'t', 'h', 'e', 'i', 'r', 's'}))
                    << "the file renamed over the hidden one is left where it was put";
            } else {
                EXPECT_EQ(names, std::vector<std::string>{"image.bin"});
            }
        }
    }
    // No swap on the full tmpfs; the file is closed and renamed again, still refused, then written
    // in place.
    swapIn.clear();

    refuseWith = EBUSY;
    std::string const tight = dir.file("tight");
    std::string const target = tight + "/image.bin";
    enum : int { kCommittedSeen = 1, kOldKeptSeen = 2 };
    said.set("");
    left.set("");
    int const code = VellTest::exitCodeWithOwnMounts(kMountChildSeconds, [&] {
        int const failed = failuresRecorded();
        VellTest::ScratchTmpfs const fs(tight, "size=1m");
        if (!fs.mounted()) {
            said.set(fs.reason());
            return kCouldNotMount;
        }
        VellTest::writeBytes(target, kOld);
        if (!fs.fillSpace("filler", static_cast<long long>(fresh.size()) * 5 / 4)) {
            said.set("cannot fill the tmpfs");
            return kNotSetUp;
        }
        bool const committed = writeOver(target, [] {});
        said.set(std::to_string(reason));
        left.set(joinedNames(VellTest::directoryNames(fs.path())));
        if (failuresRecorded() != failed)
            return kFailedInChild;
        return (committed ? kCommittedSeen : 0) | (VellTest::readBytes(target) == kOld ? kOldKeptSeen : 0);
    });
    if (code == VellTest::kNoOwnMounts)
        GTEST_SKIP() << "cannot mount a tmpfs: no mount namespace of its own";
    if (code == kCouldNotMount)
        GTEST_SKIP() << "cannot mount a tmpfs: " << said.text();
    ASSERT_TRUE(code >= 0 && code <= (kCommittedSeen | kOldKeptSeen)) << childEndedWith(code, said.text());
    reason = std::atoi(said.text());
    EXPECT_FALSE(code & kCommittedSeen);
    EXPECT_EQ(reason, ENOSPC) << std::strerror(reason);
    EXPECT_TRUE(code & kOldKeptSeen) << "the old file changed";
    EXPECT_STREQ(left.text(), "filler image.bin");
}


// A file system that renames and removes no open file (an SMB share answers EBUSY, the name no
// mount point): the rename, injected to be refused while the file written is open, is made once
// it is closed, the new file taking the name (a new inode, not a write in place), nothing left
// beside it; a commit refused once closed too (the same file system refusing the rename for
// another reason) removes the file written, and the old file stays byte for byte.
TEST_F(ChangedTargetTest, ARenameRefusedWhileTheFileIsOpenIsMadeOnceItIsClosed)
{
    // Whether the file renamed is open in this process, as the share tells.
    static auto const openHere = [](char const* path) {
        struct stat named {};
        if (::stat(path, &named) != 0)
            return false;
        for (std::string const& fd : VellTest::directoryNames("/proc/self/fd")) {
            struct stat held {};
            if (::stat(("/proc/self/fd/" + fd).c_str(), &held) == 0 && held.st_dev == named.st_dev &&
                held.st_ino == named.st_ino)
                return true;
        }
        return false;
    };
    static int refusedOnceClosed = 0;
    static int renames = 0;
    PlacingCallsKept const calls;
    WriterOutput::placingCalls().rename = [](char const* from, char const* to, unsigned int flags) {
        ++renames;
        if (openHere(from)) {
            errno = EBUSY;
            return -1;
        }
        if (refusedOnceClosed != 0) {
            errno = refusedOnceClosed;
            return -1;
        }
        return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, flags);
    };

    for (int onceClosed : {0, EACCES}) {
        SCOPED_TRACE(onceClosed == 0 ? "renamed once closed" : "refused once closed too");
        refusedOnceClosed = onceClosed;
        renames = 0;
        std::string const target = prepare(onceClosed == 0 ? "renamed" : "refused");
        ino_t const old = statusOf(target).st_ino;
        bool const written = writeOver(target, [] {});
        EXPECT_EQ(renames, 2) << "refused while open, then tried once closed";
        EXPECT_EQ(VellTest::directoryNames(folderOf(target)), std::vector<std::string>{"image.bin"})
            << "nothing beside the name";
        if (onceClosed == 0) {
            EXPECT_TRUE(written) << std::strerror(reason);
            EXPECT_EQ(VellTest::readBytes(target), fresh);
            EXPECT_NE(statusOf(target).st_ino, old) << "written in place, not renamed";
            EXPECT_EQ(statusOf(target).st_mode & 07777, 0644u);
        } else {
            EXPECT_FALSE(written);
            EXPECT_EQ(reason, EACCES) << std::strerror(reason);
            EXPECT_EQ(VellTest::readBytes(target), kOld);
            EXPECT_EQ(statusOf(target).st_ino, old);
        }
    }
}

// A rename refused while the file is open (a share that renames no open file) is made once the file
// is closed, over the target as it was last looked at: closing can take long on a network file
// system, and what came to stand under the name meanwhile is settled anew. A second name the target
// gained has it written in place (one file, the new bytes under both names); a symbolic link put in
// its place stands, the write refused (EEXIST) and the file it names untouched; a name removed is
// made. Nothing is left beside the name.
TEST_F(ChangedTargetTest, ARenameMadeOnceTheFileIsClosedMeetsTheTargetAsItIsThen)
{
    // What another program does to the target as the rename is refused.
    static std::function<void(std::string const&)> meddle;
    static int renames = 0;
    WriterOutput::PlacingCalls const saved = WriterOutput::placingCalls();
    WriterOutput::placingCalls().rename = [](char const* from, char const* to, unsigned int flags) {
        if (++renames > 1)
            return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, flags);
        meddle(to);
        errno = EBUSY;
        return -1;
    };
    struct Restore {
        WriterOutput::PlacingCalls saved;
        ~Restore()
        {
            WriterOutput::placingCalls() = saved;
            meddle = nullptr;
        }
    } const restore{saved};

    struct Case {
        char const* what;
        std::function<void(std::string const&)> change;
        std::function<void(std::string const& target, ino_t old, bool written)> check;
    };
    Case const cases[] = {
        {"a second name made",
         [](std::string const& target) { ASSERT_EQ(::link(target.c_str(), (target + ".backup").c_str()), 0); },
         [&](std::string const& target, ino_t old, bool written) {
             EXPECT_TRUE(written) << std::strerror(reason);
             EXPECT_EQ(statusOf(target).st_ino, old) << "written in place";
             EXPECT_EQ(VellTest::readBytes(target), fresh);
             EXPECT_EQ(VellTest::readBytes(target + ".backup"), fresh) << "the second name sees the new bytes";
             EXPECT_EQ(VellTest::directoryNames(folderOf(target)),
                       (std::vector<std::string>{"image.bin", "image.bin.backup"}));
         }},
        {"a symbolic link put in its place",
         [](std::string const& target) {
             ASSERT_EQ(::rename(target.c_str(), (target + ".kept").c_str()), 0);
             ASSERT_EQ(::symlink("image.bin.kept", target.c_str()), 0);
         },
         [&](std::string const& target, ino_t, bool written) {
             EXPECT_FALSE(written);
             EXPECT_EQ(reason, EEXIST) << std::strerror(reason);
             struct stat link {};
             EXPECT_TRUE(::lstat(target.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) << "the link stands";
             EXPECT_EQ(VellTest::readBytes(target + ".kept"), kOld) << "the file it names untouched";
             EXPECT_EQ(VellTest::directoryNames(folderOf(target)),
                       (std::vector<std::string>{"image.bin", "image.bin.kept"}));
         }},
        {"the name removed",
         [](std::string const& target) { ASSERT_EQ(::unlink(target.c_str()), 0); },
         [&](std::string const& target, ino_t, bool written) {
             EXPECT_TRUE(written) << std::strerror(reason);
             EXPECT_EQ(VellTest::readBytes(target), fresh);
             EXPECT_EQ(VellTest::directoryNames(folderOf(target)), std::vector<std::string>{"image.bin"});
         }},
    };
    int folders = 0;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        renames = 0;
        meddle = c.change;
        std::string const target = prepare("meddled" + std::to_string(folders++));
        ino_t const old = statusOf(target).st_ino;
        bool const written = writeOver(target, [] {});
        c.check(target, old, written);
    }
}

// A file system whose rename over a file removes that file before it moves the new one (exfat-fuse)
// may fail between the two: the old file gone, the new one still under its hidden name. It is moved
// to the name rather than lost: the write succeeds, the new bytes under the name, nothing beside it.
TEST_F(ChangedTargetTest, ARenameThatRemovedTheTargetBeforeItFailedStillPlacesTheFile)
{
    static int renames = 0;
    PlacingCallsKept const calls;
    WriterOutput::placingCalls().rename = [](char const* from, char const* to, unsigned int flags) {
        if (++renames > 1)
            return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, flags);
        ::unlink(to);
        errno = EIO;
        return -1;
    };

    std::string const target = prepare("vanished");
    EXPECT_TRUE(writeOver(target, [] {})) << std::strerror(reason);
    EXPECT_EQ(renames, 2) << "refused, then moved to the name left empty";
    EXPECT_EQ(VellTest::readBytes(target), fresh);
    EXPECT_EQ(VellTest::directoryNames(folderOf(target)), std::vector<std::string>{"image.bin"});
}

// The same file system failing the rename again, into the empty name: the old file is gone, so the
// new one, the only copy left, stays under its hidden name, which the refusal gives, holding the
// bytes written; nothing else is left.
TEST_F(ChangedTargetTest, ARenameRefusedAgainAfterTheTargetWasRemovedKeepsTheOnlyCopy)
{
    static int renames = 0;
    PlacingCallsKept const calls;
    WriterOutput::placingCalls().rename = [](char const*, char const* to, unsigned int) {
        ++renames;
        ::unlink(to);
        errno = EIO;
        return -1;
    };

    std::string const target = prepare("lost");
    WriterOutput::File output;
    ASSERT_TRUE(output.open(target));
    ASSERT_EQ(output.write(fresh.data(), fresh.size()), static_cast<long long>(fresh.size()));
    EXPECT_FALSE(output.commit());
    EXPECT_EQ(errno, EIO) << std::strerror(errno);
    EXPECT_EQ(renames, 2) << "refused, then refused again into the name left empty";
    std::vector<std::string> const names = VellTest::directoryNames(folderOf(target));
    ASSERT_EQ(names.size(), 1u) << "the new file, and nothing else";
    std::string const kept = folderOf(target) + "/" + names.front();
    EXPECT_EQ(VellTest::readBytes(kept), fresh);
    EXPECT_NE(output.reason().find(kept), std::string::npos) << output.reason();
    EXPECT_NE(output.failure("Cannot write output file").find(kept), std::string::npos);
}

// A relative name is made whole with the working directory as it is opened, so that it lands there
// whatever the directory becomes; in a directory too deep for getcwd no whole name can be made, and
// the name is written as given, as before names were made whole.
TEST_F(ChangedTargetTest, ARelativeNameInADirectoryTooDeepToNameIsWrittenAsGiven)
{
    int const found = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(found, 0);
    std::string const root = dir.file("deep");
    ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
    ASSERT_EQ(::chdir(root.c_str()), 0);
    std::string const step(200, 'd');
    int depth = 0;
    while (depth * static_cast<int>(step.size()) < PATH_MAX + 1000 && ::mkdir(step.c_str(), 0755) == 0 &&
           ::chdir(step.c_str()) == 0)
        ++depth;
    char probe[PATH_MAX];
    bool const tooDeep = ::getcwd(probe, sizeof probe) == nullptr;
    bool const written = writeOver("image.bin", [] {});
    Bytes const got = VellTest::exists("image.bin") ? VellTest::readBytes("image.bin") : Bytes();
    std::vector<std::string> const names = VellTest::directoryNames(".");
    ::unlink("image.bin");
    for (; depth > 0; --depth) {
        if (::chdir("..") != 0 || ::rmdir(step.c_str()) != 0)
            break;
    }
    EXPECT_EQ(::fchdir(found), 0);
    ::close(found);

    ASSERT_TRUE(tooDeep) << "the directory is not too deep to name";
    EXPECT_TRUE(written) << std::strerror(reason);
    EXPECT_TRUE(got == fresh);
    EXPECT_EQ(names, std::vector<std::string>{"image.bin"});
}

// A mount point as /proc/<pid>/mountinfo writes it: space, tab, newline and backslash as \ooo.
std::string mountinfoPath(std::string const& path)
{
    std::string written;
    for (char const c : path) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
            char octal[8];
            std::snprintf(octal, sizeof octal, "\\%03o", static_cast<unsigned>(static_cast<unsigned char>(c)));
            written += octal;
        } else {
            written += c;
        }
    }
    return written;
}

// The lines of `mountinfo` (a /proc/<pid>/mountinfo) whose mount point is `at`.
std::vector<std::string> mountsAt(std::string const& mountinfo, std::string const& at)
{
    std::vector<std::string> found;
    std::string const point = mountinfoPath(at);
    std::istringstream mounts(VellTest::readKernelFile(mountinfo));
    for (std::string line; std::getline(mounts, line);) {
        std::istringstream fields(line);
        std::string field;
        for (int i = 0; i < 5 && fields >> field; ++i) {
        }
        if (field == point)
            found.push_back(line);
    }
    return found;
}

// How long a copy holding a mount may take to tell where it stands (a sanitizer build starts
// slowly), and how long its processes may take to go once it is killed.
constexpr int kHoldingCopyTellsWithin = 15;
constexpr int kHoldingCopyGoesWithin = 10;

// A copy of this program running the cases `filter` names, the held-mount pipe its descriptor 3,
// its temporary files under `tmp` and its output in the file `output`; killed as the object goes.
class MountHoldingCopy {
public:
    MountHoldingCopy(std::string const& filter, std::string const& tmp, std::string const& output)
    {
        int told[2];
        if (::pipe2(told, O_CLOEXEC) != 0)
            return;
        mTold = told[0];
        std::string const self = std::filesystem::read_symlink("/proc/self/exe").string();
        std::string const filtered = "--gtest_filter=" + filter;
        std::string const pipe = std::string(kHeldMountPipe) + "=3";
        std::string const temporary = "TMPDIR=" + tmp;
        std::vector<char*> arguments{const_cast<char*>(self.c_str()), const_cast<char*>(filtered.c_str()), nullptr};
        // GoogleTest's own settings (a shard, an XML report) and what holds cases are this run's.
        std::vector<char*> environment;
        for (char** variable = environ; *variable != nullptr; ++variable)
            if (std::strncmp(*variable, "GTEST_", 6) != 0 && std::strncmp(*variable, "VELL_HELD_", 10) != 0 &&
                std::strncmp(*variable, "TMPDIR=", 7) != 0)
                environment.push_back(*variable);
        environment.push_back(const_cast<char*>(pipe.c_str()));
        environment.push_back(const_cast<char*>(temporary.c_str()));
        environment.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_adddup2(&actions, told[1], 3);
        if (::posix_spawn(&mPid, self.c_str(), &actions, nullptr, arguments.data(), environment.data()) != 0)
            mPid = 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(told[1]);
    }
    ~MountHoldingCopy()
    {
        end();
        if (mTold >= 0)
            ::close(mTold);
    }
    MountHoldingCopy(MountHoldingCopy const&) = delete;
    MountHoldingCopy& operator=(MountHoldingCopy const&) = delete;

    bool started() const { return mPid > 0; }

    // The line it told, "<process> <mount point>"; "" when it closed the pipe first, or when
    // `seconds` passed first (timedOut() then).
    std::string toldWithin(int seconds)
    {
        auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        std::string told;
        while (told.find('\n') == std::string::npos) {
            if (std::chrono::steady_clock::now() >= end) {
                mTimedOut = true;
                break;
            }
            if (!waitForPipe(end))
                continue;
            char buffer[256];
            ssize_t const got = ::read(mTold, buffer, sizeof buffer);
            if (got <= 0)
                break;
            told.append(buffer, static_cast<std::size_t>(got));
        }
        std::size_t const line = told.find('\n');
        return line == std::string::npos ? std::string() : told.substr(0, line);
    }
    bool timedOut() const { return mTimedOut; }

    // Killed (SIGKILL) and reaped.
    void end()
    {
        if (mPid > 0 && !mEnded) {
            ::kill(mPid, SIGKILL);
            ::waitpid(mPid, nullptr, 0);
        }
        mEnded = true;
    }

    // Whether every process that holds the writing end of its pipe (it, and whatever it forked) has
    // gone within `seconds`.
    bool goneWithin(int seconds)
    {
        auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            if (!waitForPipe(end))
                continue;
            char buffer[256];
            if (::read(mTold, buffer, sizeof buffer) == 0)
                return true;
        }
        return false;
    }

private:
    // Whether the pipe has something to read (or has closed) before `end`.
    bool waitForPipe(std::chrono::steady_clock::time_point end) const
    {
        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd pipe{mTold, POLLIN, 0};
        return left.count() > 0 && ::poll(&pipe, 1, static_cast<int>(left.count())) > 0;
    }

    pid_t mPid = 0;
    bool mEnded = false;
    bool mTimedOut = false;
    int mTold = -1;
};

// A copy of this program killed with SIGKILL (as a crash, a sanitizer's abort or CTest's time-out
// ends it) while a case of its own holds a bind mount leaves no mount: the cases mount only in a
// child with a mount namespace of its own, which goes with the copy. The copy runs a case, which
// tells where its mount stands (there in the mount table of the process that holds it) and waits;
// the copy is killed, no process of it runs on, and this program's mount namespace shows no mount
// there, neither while it stood nor after. A copy that tells nothing in time is killed, and fails.
TEST(HeldMountTakeDown, ACopyKilledWhileItsBindMountStandsLeavesNoMount)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to bind-mount";
    char const* const cases[] = {
        "Writers/WriterReplaceTest.ABindMountedFileIsWrittenInPlace/PNG",
        "ChangedTargetTest.ARenameRefusedWithEbusyOrExdevWritesInPlace",
    };
    for (char const* const held : cases) {
        SCOPED_TRACE(held);
        VellTest::TempDir dir;
        std::string const tmp = dir.file("tmp");
        ASSERT_EQ(::mkdir(tmp.c_str(), 0755), 0);
        std::string const output = dir.file("output");
        std::string at;
        // Whatever is left is taken down once the copy has gone, so that this test leaves no mount
        // where it fails.
        struct TakeDownLeft {
            std::string const& at;
            ~TakeDownLeft()
            {
                while (!at.empty() && !mountsAt("/proc/self/mountinfo", at).empty() &&
                       ::umount2(at.c_str(), MNT_DETACH) == 0) {
                }
            }
        } const takeDown{at};
        MountHoldingCopy copy(held, tmp, output);
        ASSERT_TRUE(copy.started());
        std::istringstream told(copy.toldWithin(kHoldingCopyTellsWithin));
        std::string holder;
        told >> holder;
        std::getline(told >> std::ws, at);
        if (at.empty()) {
            bool const timedOut = copy.timedOut();
            copy.end();
            std::string const printed = VellTest::readAll(output);
            ASSERT_FALSE(timedOut) << "told nothing within " << kHoldingCopyTellsWithin << " s; it printed:\n"
                                   << printed;
            if (printed.find("[  SKIPPED ]") != std::string::npos)
                GTEST_SKIP() << "the case held no mount; it printed:\n" << printed;
            FAIL() << "it ended without holding a mount; it printed:\n" << printed;
        }
        ASSERT_NE(mountsAt("/proc/" + holder + "/mountinfo", at), std::vector<std::string>{})
            << "process " << holder << " holds no mount at " << at << " as it told";
        std::vector<std::string> const whileHeld = mountsAt("/proc/self/mountinfo", at);

        copy.end();
        EXPECT_TRUE(copy.goneWithin(kHoldingCopyGoesWithin))
            << "a process of the copy runs on " << kHoldingCopyGoesWithin << " s after it was killed";
        EXPECT_EQ(whileHeld, std::vector<std::string>{}) << "seen in this program's mount namespace while it stood";
        EXPECT_EQ(mountsAt("/proc/self/mountinfo", at), std::vector<std::string>{}) << "left after the kill";
    }
}

} // namespace
