// The writer's own files on FUSE file systems. The kernel sends a file's release only after its
// close has returned, so a server answering on several threads may take a removal of the file made
// just after the close while the file is still open to it: it then hides the file as
// .fuse_hidden<n>, which nothing removes. ext4 through fuse2fs, whose threads wait on one lock,
// does so often. A refused write is to leave none of its files, hidden or not, however often it is
// made: there, on a folder through bindfs (several threads, quick to answer) and on exFAT through
// exfat-fuse (one thread).
#include "FuseVolumes.h"
#include "WriterCases.h"

#include "FewDescriptors.h"
#include "HostTakingDescriptors.h"
#include "PrivateMountChild.h"
#include "QuirkyFolder.h"
#include "SharedText.h"
#include "SideFilePlacement.h"
#include "SystemTools.h"
#include "TestSupport.h"
#include "VellFormats/Output/WriterOutput.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <dlfcn.h>
#include <fcntl.h>
#include <csignal>
#include <cstdarg>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Named, not anonymous: the folder's test sources are compiled in batches, where file-scope names meet.
namespace FuseRemovalCases {

// Another program's rename, made just before any write into the file a test names (its device and
// inode; none while 0): it takes the writer's file to a name of its own at the moment the writer
// would write into it.
struct RenameBeforeWrite {
    dev_t device = 0;
    ino_t inode = 0;
    std::string from;
    std::string to;
};
RenameBeforeWrite gRenameBeforeWrite;

void renameIfNamed(int fd)
{
    RenameBeforeWrite& armed = gRenameBeforeWrite;
    struct stat status {};
    if (armed.inode == 0 || ::fstat(fd, &status) != 0 || status.st_dev != armed.device || status.st_ino != armed.inode)
        return;
    armed.inode = 0;
    ::rename(armed.from.c_str(), armed.to.c_str());
}

} // namespace FuseRemovalCases

// Every pwrite of this program passes through here, untouched unless a test has armed the rename.
extern "C" ssize_t pwrite(int fd, void const* bytes, size_t count, off_t at)
{
    using Write = ssize_t (*)(int, void const*, size_t, off_t);
    static Write const next = reinterpret_cast<Write>(dlsym(RTLD_NEXT, "pwrite"));
    FuseRemovalCases::renameIfNamed(fd);
    return next(fd, bytes, count, at);
}

extern "C" ssize_t pwrite64(int fd, void const* bytes, size_t count, off64_t at)
{
    using Write = ssize_t (*)(int, void const*, size_t, off64_t);
    static Write const next = reinterpret_cast<Write>(dlsym(RTLD_NEXT, "pwrite64"));
    FuseRemovalCases::renameIfNamed(fd);
    return next(fd, bytes, count, at);
}

namespace FuseRemovalCases {

// The host whose thread takes its turn just before any other thread opens a file (none while
// null): so it takes every descriptor the write freed before the write's open can, and runs at the
// very moment the write opens under a limit raised for it, however busy the machine.
std::atomic<VellTest::HostTakingDescriptors*> gHostBeforeOpens{nullptr};

void giveHostATurn()
{
    VellTest::HostTakingDescriptors* const host = gHostBeforeOpens;
    if (host != nullptr && !VellTest::HostTakingDescriptors::onHostThread())
        host->turn(5);
}

// The mode an open's flags say follows them, else 0.
int modeOf(int flags, va_list arguments)
{
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(arguments, int) : 0;
}

} // namespace FuseRemovalCases

// Every open and openat of this program passes through here, untouched unless a test has armed a
// host.
extern "C" int open(char const* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    int const mode = FuseRemovalCases::modeOf(flags, arguments);
    va_end(arguments);
    using Open = int (*)(char const*, int, ...);
    static Open const next = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "open"));
    FuseRemovalCases::giveHostATurn();
    return next(path, flags, mode);
}

extern "C" int openat(int directory, char const* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    int const mode = FuseRemovalCases::modeOf(flags, arguments);
    va_end(arguments);
    using Open = int (*)(int, char const*, int, ...);
    static Open const next = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "openat"));
    FuseRemovalCases::giveHostATurn();
    return next(directory, path, flags, mode);
}

namespace FuseRemovalCases {

using FuseVolumes::describeLeft;
using FuseVolumes::kNotMounted;
using FuseVolumes::onBindfs;
using FuseVolumes::onExfat;
using FuseVolumes::onForgetting;
using FuseVolumes::onFuse2fs;
using FuseVolumes::onQuirky;
using FuseVolumes::Use;
using WriterCases::WriterCase;
using WriterCases::writerNamed;

// Gives a frame its world and resource files; true when it takes both.
bool bothSideFiles(Vell::FileWriteDescriptor& descriptor)
{
    return VellTest::placeSideFiles(descriptor, 1000.0, 2000.0) == 2;
}

struct FileSystem {
    char const* name;
    // What the test says it skipped.
    char const* what;
    // Writes each writer makes.
    int writes;
    // Mounts it in the child, below the test's folder where it can, and answers use(a folder of it).
    int (*mount)(std::string const& dir, VellTest::SharedText& why, Use const& use);
};

void PrintTo(FileSystem const& fileSystem, std::ostream* out) { *out << fileSystem.name; }

// fuse2fs, where refused writes once left a file in about fifteen, takes 250 writes a writer. Where
// measured, bindfs and exFAT left none that way (bindfs none in 6000), yet each hides a file
// removed while the writer holds it and is to remove it at the last release: 100 writes a writer,
// which at fuse2fs's rate would leave files with all but certainty, in a second each.
// The forgetting file system shows its habit at every write: a few do.
FileSystem const kFileSystems[] = {
    {"fuse2fs", "ext4 through fuse2fs", 250, onFuse2fs},
    {"bindfs", "folder through bindfs", 100, onBindfs},
    {"exFAT", "exFAT through exfat-fuse", 100, onExfat},
    {"forgetting", "the tests' FUSE file system forgetting what nothing holds", 20, onForgetting},
};

class WritersOwnFilesOnFuse : public VellTest::SessionTest, public ::testing::WithParamInterface<FileSystem> {};

// The image named img.res with a .res, which is the image itself: the write is refused, PNG's
// before its rows, TIFF's only once its rows are in its file (its side files come after them).
// Each writer makes it again and again in a folder of its own, the writers at once, as a busy
// server is the slower to take a release (where this was measured on fuse2fs, about one write in a
// hundred left a file alone, one in fifteen at once). Once the server has taken what the kernel
// still owed it, each folder is to hold nothing: no .fuse_hidden<n>, no hidden file of the
// writer's. The writes stop at a time bound too, so that a slow build makes fewer.
TEST_P(WritersOwnFilesOnFuse, ARefusedWriteLeavesNothingOnFuse)
{
    FileSystem const& fileSystem = GetParam();
    std::string const missing = VellTest::fuseMountMissing();
    if (!missing.empty())
        GTEST_SKIP() << missing;
    constexpr int kWriteSeconds = 15;
    struct Case {
        char const* what;
        WriterCase writer;
    };
    Case const cases[] = {
        {"PNG, refused before its rows", writerNamed("PNG")},
        {"TIFF, refused after its rows", writerNamed("TIFF")},
    };
    constexpr std::size_t kCases = sizeof cases / sizeof cases[0];
    // For each case: the writes made, the first outcome other than the refusal, what was left.
    struct Told {
        VellTest::SharedText writes;
        VellTest::SharedText unexpected;
        VellTest::SharedText left;
    };
    std::vector<std::unique_ptr<Told>> told;
    for (std::size_t i = 0; i < kCases; ++i)
        told.push_back(std::make_unique<Told>());
    VellTest::SharedText why;

    int const code = VellTest::exitCodeWithOwnMounts(kWriteSeconds + 60, [&] {
        return fileSystem.mount(dir.path(), why, [&](std::string const& root) {
            std::vector<std::string> folders;
            for (Case const& c : cases) {
                folders.push_back(root + "/" + c.writer.what);
                if (::mkdir(folders.back().c_str(), 0755) != 0)
                    return 1;
            }
            auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(kWriteSeconds);
            auto const writeAgainAndAgain = [&](std::size_t i) {
                WriterCase const& writer = cases[i].writer;
                std::string const path = folders[i] + "/img.res";
                std::string const refusal =
                    "FileIOException type 5: File Create Error: \"" + path + "\": it is the image itself";
                WriterCases::Image const image = WriterCases::makeImage(writer.kind, 16, 12, 91);
                std::unique_ptr<Vell::ImageFormatCodec> const codec(writer.makeCodec());
                int writes = 0;
                while (writes < fileSystem.writes && std::chrono::steady_clock::now() < end) {
                    std::string const outcome = WriterCases::writeOutcome(
                        writer, codec.get(), path, image, [](Vell::FileWriteDescriptor& d) {
                            return VellTest::placeSideFiles(d, 1000.0, 2000.0) == 2;
                        });
                    ++writes;
                    if (outcome != refusal) {
                        told[i]->unexpected.set("write " + std::to_string(writes) + ": " + outcome);
                        break;
                    }
                }
                told[i]->writes.set(std::to_string(writes));
            };
            // Processes rather than threads: ThreadSanitizer lets no child of a program with threads
            // start one. Each is killed should this child end first.
            std::vector<pid_t> writing;
            for (std::size_t i = 0; i < kCases; ++i) {
                pid_t const pid = ::fork();
                if (pid == 0) {
                    int code = 1;
                    try {
                        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) == 0) {
                            writeAgainAndAgain(i);
                            code = 0;
                        }
                    } catch (...) {
                    }
                    ::_exit(code);
                }
                writing.push_back(pid);
            }
            bool wrote = true;
            for (pid_t const pid : writing) {
                int status = 0;
                wrote = pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
                        WEXITSTATUS(status) == 0 && wrote;
            }
            if (!wrote)
                return 2;
            // A release still on its way removes a file hidden meanwhile: 2 s for them all.
            auto const settled = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            for (std::size_t i = 0; i < kCases; ++i) {
                std::string left = describeLeft(folders[i]);
                while (!left.empty() && std::chrono::steady_clock::now() < settled) {
                    ::usleep(50 * 1000);
                    left = describeLeft(folders[i]);
                }
                told[i]->left.set(left);
            }
            return 0;
        });
    });
    if (code == VellTest::kNoOwnMounts)
        GTEST_SKIP() << "no mount namespace of its own";
    if (code == kNotMounted)
        GTEST_SKIP() << "no " << fileSystem.what << ": " << why.text();
    ASSERT_EQ(code, 0) << "1: the child could not make its folders, 2: a writing process failed, -1: the child "
                          "failed or ran out of time";
    for (std::size_t i = 0; i < kCases; ++i) {
        SCOPED_TRACE(std::string(cases[i].what) + ", " + told[i]->writes.text() + " writes");
        EXPECT_STREQ(told[i]->unexpected.text(), "");
        EXPECT_STREQ(told[i]->left.text(), "") << "the writer's own files left";
    }
}

// Each writer with its world and resource files, short of descriptors from its naming on (none to
// five free, in a child of its own each), beside a new name: it answers written with the image and
// both side files in place, or is refused with nothing of its own left, the side files made before
// the image (JPEG 2000, DEM) included, however few descriptors removing them leaves it. So with the
// soft limit below the hard one, and with soft equal to hard, where no raise of the limit could
// lend the writer a descriptor: removing its files takes none but those the write holds itself.
TEST_P(WritersOwnFilesOnFuse, AWriteShortOfDescriptorsLeavesNothingOnFuse)
{
    if (VellTest::typeChecksNeedDescriptors())
        GTEST_SKIP() << "UndefinedBehaviorSanitizer needs descriptors of its own to check types";
    FileSystem const& fileSystem = GetParam();
    std::string const missing = VellTest::fuseMountMissing();
    if (!missing.empty())
        GTEST_SKIP() << missing;
    struct Limits {
        char const* what;
        VellTest::Lowered lowered;
    };
    Limits const limits[] = {
        {"soft below hard", VellTest::Lowered::Soft},
        {"soft equal to hard", VellTest::Lowered::SoftAndHard},
    };
    constexpr std::size_t kLimits = sizeof limits / sizeof limits[0];
    std::vector<WriterCase> const writers = WriterCases::everyWriter();
    constexpr int kMostFree = 5;
    constexpr std::size_t kFrees = kMostFree + 1;
    // Per limits, per writer, per count free: "" or what went wrong.
    std::vector<std::unique_ptr<VellTest::SharedText>> told;
    for (std::size_t i = 0; i < kLimits * writers.size() * kFrees; ++i)
        told.push_back(std::make_unique<VellTest::SharedText>());
    auto const toldOf = [&](std::size_t l, std::size_t w, int free) -> VellTest::SharedText& {
        return *told[(l * writers.size() + w) * kFrees + std::size_t(free)];
    };
    VellTest::SharedText why;

    int const code = VellTest::exitCodeWithOwnMounts(180, [&] {
        return fileSystem.mount(dir.path(), why, [&](std::string const& root) {
            for (std::size_t c = 0; c < kLimits * writers.size(); ++c) {
                std::size_t const l = c / writers.size();
                std::size_t const w = c % writers.size();
                WriterCase const& writer = writers[w];
                WriterCases::Image const image = WriterCases::makeImage(writer.kind, 16, 12, 93);
                for (int free = 0; free <= kMostFree; ++free) {
                    std::string const folder =
                        root + "/" + writer.what + "-" + std::to_string(l) + "-" + std::to_string(free);
                    if (::mkdir(folder.c_str(), 0755) != 0)
                        return 1;
                    std::string const path = folder + "/image." + writer.extension;
                    VellTest::SharedText outcome;
                    int const child = VellTest::withFreeDescriptors(free, limits[l].lowered, [&] {
                        std::unique_ptr<Vell::ImageFormatCodec> const codec(writer.makeCodec());
                        outcome.set(WriterCases::writeOutcome(writer, codec.get(), path, image, bothSideFiles));
                        return 0;
                    });
                    std::string const said = outcome.text();
                    std::vector<std::string> const names = VellTest::directoryNames(folder);
                    bool const written = said == "written";
                    std::string wrong;
                    if (child != 0)
                        wrong = "the child ended with " + std::to_string(child);
                    else if (written && names.size() != 3)
                        wrong = "written, " + std::to_string(names.size()) + " names in its folder";
                    else if (!written && !names.empty())
                        wrong = "refused (" + said + "), " + describeLeft(folder);
                    toldOf(l, w, free).set(wrong);
                }
            }
            return 0;
        });
    });
    if (code == VellTest::kNoOwnMounts)
        GTEST_SKIP() << "no mount namespace of its own";
    if (code == kNotMounted)
        GTEST_SKIP() << "no " << fileSystem.what << ": " << why.text();
    ASSERT_EQ(code, 0) << "1: the child could not make its folders, -1: the child failed or ran out of time";
    for (std::size_t l = 0; l < kLimits; ++l) {
        for (std::size_t w = 0; w < writers.size(); ++w) {
            for (int free = 0; free <= kMostFree; ++free) {
                EXPECT_STREQ(toldOf(l, w, free).text(), "")
                    << writers[w].what << ", " << free << " descriptors free, " << limits[l].what;
            }
        }
    }
}

// Runs `body` in a child whose soft descriptor limit is 256, below a hard one of 4096 (or the hard
// one as it is, where the process may not raise it), so that a raise of the limit is possible:
// its answer, 90 where the limits cannot be set so.
int withHostLimits(std::function<int()> const& body)
{
    constexpr rlim_t kSoft = 256;
    constexpr rlim_t kHard = 4096;
    return VellTest::exitCodeInChild([&] {
        rlimit start{};
        ::getrlimit(RLIMIT_NOFILE, &start);
        rlimit const wanted{kSoft, kHard};
        rlimit const fallback{kSoft, start.rlim_max};
        if ((::setrlimit(RLIMIT_NOFILE, &wanted) != 0 &&
             (start.rlim_max <= kSoft || ::setrlimit(RLIMIT_NOFILE, &fallback) != 0)) ||
            VellTest::openDescriptors() > int(kSoft) / 2)
            return 90;
        return body();
    });
}

// A host's thread takes every descriptor it can, again and again (and at once just before the
// write opens a file), while each writer, with both side files, is refused at its last row (its
// rows' source fails there) and removes its files, in a child of its own whose soft limit is below
// the hard one (256 and 4096), so that a raise of the limit is possible. The write changes no
// setting of the process: the host sees no limit but the one it started with, or its own setting
// where it raises its soft limit itself (once it has taken every descriptor, and again as it sees
// a limit it did not set), and that setting stands after the write; the host got no descriptor at
// or above the soft limit. Removing a file of the writer's may want a descriptor on FUSE, where the
// host may have taken the one the write freed for it: a waiting side file that cannot be opened is
// known by its size and removed by its name, and nothing of the writer's is left.
TEST_P(WritersOwnFilesOnFuse, AHostTakingEveryDescriptorKeepsItsLimitsAsAWriteIsRefused)
{
    if (VellTest::typeChecksNeedDescriptors())
        GTEST_SKIP() << "UndefinedBehaviorSanitizer needs descriptors of its own to check types";
    FileSystem const& fileSystem = GetParam();
    std::string const missing = VellTest::fuseMountMissing();
    if (!missing.empty())
        GTEST_SKIP() << missing;
    using Own = VellTest::HostTakingDescriptors::Own;
    struct Host {
        char const* what;
        Own own;
    };
    Host const hosts[] = {
        {"the host keeping its limit", Own::Kept},
        {"the host raising its soft limit during the write", Own::Raised},
    };
    constexpr std::size_t kHosts = sizeof hosts / sizeof hosts[0];
    std::vector<WriterCase> const writers = WriterCases::everyWriter();
    // Per host, per writer: "" or what went wrong.
    std::vector<std::unique_ptr<VellTest::SharedText>> told;
    for (std::size_t i = 0; i < kHosts * writers.size(); ++i)
        told.push_back(std::make_unique<VellTest::SharedText>());
    VellTest::SharedText why;

    int const code = VellTest::exitCodeWithOwnMounts(150, [&] {
        return fileSystem.mount(dir.path(), why, [&](std::string const& root) {
            for (std::size_t c = 0; c < kHosts * writers.size(); ++c) {
                Host const& host = hosts[c / writers.size()];
                WriterCase const& writer = writers[c % writers.size()];
                WriterCases::Image const image = WriterCases::makeImage(writer.kind, 16, 12, 95);
                std::string const folder = root + "/" + writer.what + "-" + std::to_string(c);
                if (::mkdir(folder.c_str(), 0755) != 0)
                    return 1;
                std::string const path = folder + "/image." + writer.extension;
                VellTest::SharedText outcome;
                VellTest::SharedText limits;
                int const child = withHostLimits([&] {
                    VellTest::HostTakingDescriptors taking(host.own);
                    gHostBeforeOpens = &taking;
                    bool took = false;
                    outcome.set(WriterCases::outcomeAtLastRow(writer, path, image, WriterCases::kOldPlacement, [&] {
                        took = taking.take(10);
                        WriterCases::failTheRows();
                    }));
                    gHostBeforeOpens = nullptr;
                    taking.stop();
                    rlimit after{};
                    ::getrlimit(RLIMIT_NOFILE, &after);
                    rlimit const expected = taking.expected();
                    std::string wrong;
                    if (after.rlim_cur != expected.rlim_cur || after.rlim_max != expected.rlim_max)
                        wrong += "; soft " + std::to_string(after.rlim_cur) + ", hard " +
                                 std::to_string(after.rlim_max) + " after the write, not " +
                                 std::to_string(expected.rlim_cur) + ", " + std::to_string(expected.rlim_max);
                    if (!taking.seen().empty())
                        wrong += "; the host " + taking.seen();
                    if (taking.highest() >= 0 && rlim_t(taking.highest()) >= after.rlim_cur)
                        wrong += "; the host got descriptor " + std::to_string(taking.highest());
                    limits.set(wrong.empty() ? wrong : wrong.substr(2));
                    return took ? 0 : 92;
                });
                std::string const said = outcome.text();
                bool const refused = said != "written" && said != "answered false" && said != "not set up" &&
                                     said.compare(0, 15, "std::exception:") != 0;
                // A release still on its way removes a file hidden meanwhile: 2 s for it.
                auto const settled = std::chrono::steady_clock::now() + std::chrono::seconds(2);
                std::string left = describeLeft(folder);
                while (!left.empty() && std::chrono::steady_clock::now() < settled) {
                    ::usleep(50 * 1000);
                    left = describeLeft(folder);
                }
                std::string wrong;
                if (child == 90)
                    wrong = "the child could not have soft limit 256 below a hard one";
                else if (child == 92)
                    wrong = "the host took no descriptor at the last row";
                else if (child != 0)
                    wrong = "the child ended with " + std::to_string(child);
                else if (!refused)
                    wrong = "not refused at its last row: " + said;
                else if (!left.empty())
                    wrong = "refused (" + said + "), " + left;
                std::string const changed = limits.text();
                told[c]->set(wrong.empty() || changed.empty() ? wrong + changed : wrong + "; " + changed);
            }
            return 0;
        });
    });
    if (code == VellTest::kNoOwnMounts)
        GTEST_SKIP() << "no mount namespace of its own";
    if (code == kNotMounted)
        GTEST_SKIP() << "no " << fileSystem.what << ": " << why.text();
    ASSERT_EQ(code, 0) << "1: the child could not make its folders, -1: the child failed or ran out of time";
    for (std::size_t c = 0; c < kHosts * writers.size(); ++c) {
        EXPECT_STREQ(told[c]->text(), "") << writers[c % writers.size()].what << ", " << hosts[c / writers.size()].what;
    }
}

// The host whose thread takes every descriptor it can as the image takes its name, and from then
// on before each open (gHostBeforeOpens), and the image's path: none while null.
VellTest::HostTakingDescriptors* gHostOnceImagePlaced = nullptr;
std::string gImagePlacedAt;

int renameThenHostTakes(char const* from, char const* to, unsigned int flags)
{
    int const renamed = ::renameat2(AT_FDCWD, from, AT_FDCWD, to, flags);
    VellTest::HostTakingDescriptors* const host = gHostOnceImagePlaced;
    if (renamed == 0 && host != nullptr && gImagePlacedAt == to) {
        gHostOnceImagePlaced = nullptr;
        host->take(10);
        gHostBeforeOpens = host;
    }
    return renamed;
}

// Each writer with both side files over an old image with its old side files (TIFF beside a new
// name), while a host's thread takes every descriptor it can from the moment the image has taken
// its name (and again before each open from then on), in a child whose soft limit is below the
// hard one: the write is answered written with the image and both side files new, or refused with
// every old file byte for byte. What placing the side files needs was had before the image took
// its name: none is wanted after it, when the host has taken every one the image gave back.
TEST_P(WritersOwnFilesOnFuse, AHostTakingEveryDescriptorAsTheImageTakesItsNameLeavesTheWriteWhole)
{
    if (VellTest::typeChecksNeedDescriptors())
        GTEST_SKIP() << "UndefinedBehaviorSanitizer needs descriptors of its own to check types";
    FileSystem const& fileSystem = GetParam();
    std::string const missing = VellTest::fuseMountMissing();
    if (!missing.empty())
        GTEST_SKIP() << missing;
    std::vector<WriterCase> const writers = WriterCases::everyWriter();
    std::vector<std::unique_ptr<VellTest::SharedText>> told;
    for (std::size_t i = 0; i < writers.size(); ++i)
        told.push_back(std::make_unique<VellTest::SharedText>());
    VellTest::SharedText why;

    int const code = VellTest::exitCodeWithOwnMounts(150, [&] {
        return fileSystem.mount(dir.path(), why, [&](std::string const& root) {
            for (std::size_t w = 0; w < writers.size(); ++w) {
                WriterCase const& writer = writers[w];
                bool const takesOldFiles = std::string(writer.what) != "TIFF";
                std::string const folder = root + "/" + writer.what;
                if (::mkdir(folder.c_str(), 0755) != 0)
                    return 1;
                std::string const path = folder + "/image." + writer.extension;
                std::unique_ptr<Vell::ImageFormatCodec> const codec(writer.makeCodec());
                auto const sides = [](WriterCases::SidePlacement at) {
                    return [at](Vell::FileWriteDescriptor& d) { return VellTest::placeSideFiles(d, at.x, at.y) == 2; };
                };
                if (takesOldFiles &&
                    WriterCases::writeOutcome(writer, codec.get(), path, WriterCases::makeImage(writer.kind, 16, 12, 96),
                                              sides(WriterCases::kOldPlacement)) != "written")
                    return 1;
                std::map<std::string, std::string> before;
                for (std::string const& name : VellTest::directoryNames(folder))
                    before[name] = VellTest::readAll(folder + "/" + name);
                WriterCases::Image const image = WriterCases::makeImage(writer.kind, 16, 12, 97);
                VellTest::SharedText outcome;
                int const child = withHostLimits([&] {
                    VellTest::HostTakingDescriptors taking(VellTest::HostTakingDescriptors::Own::Kept);
                    WriterOutput::PlacingCalls const saved = WriterOutput::placingCalls();
                    WriterOutput::placingCalls().rename = renameThenHostTakes;
                    gImagePlacedAt = path;
                    gHostOnceImagePlaced = &taking;
                    outcome.set(WriterCases::writeOutcome(writer, codec.get(), path, image,
                                                          sides(WriterCases::kNewPlacement)));
                    gHostBeforeOpens = nullptr;
                    gHostOnceImagePlaced = nullptr;
                    WriterOutput::placingCalls() = saved;
                    taking.stop();
                    return 0;
                });
                std::string const said = outcome.text();
                std::map<std::string, std::string> after;
                for (std::string const& name : VellTest::directoryNames(folder))
                    after[name] = VellTest::readAll(folder + "/" + name);
                std::string wrong;
                if (child != 0)
                    wrong = "the child ended with " + std::to_string(child);
                else if (said == "written" && after.size() != 3)
                    wrong = "written, " + describeLeft(folder);
                else if (said == "written" &&
                         !WriterCases::placedAt(writer, path, WriterCases::kNewPlacement, image.size))
                    wrong = "written, its side files not placed anew";
                else if (said != "written" && after != before)
                    wrong = "refused (" + said + "), the folder changed: " + describeLeft(folder);
                told[w]->set(wrong);
            }
            return 0;
        });
    });
    if (code == VellTest::kNoOwnMounts)
        GTEST_SKIP() << "no mount namespace of its own";
    if (code == kNotMounted)
        GTEST_SKIP() << "no " << fileSystem.what << ": " << why.text();
    ASSERT_EQ(code, 0) << "1: an old image could not be made, -1: the child failed or ran out of time";
    for (std::size_t w = 0; w < writers.size(); ++w)
        EXPECT_STREQ(told[w]->text(), "") << writers[w].what;
}

// An output discarded before anything was written to it, its hidden file empty, on FUSE: nothing is
// written into that file as it is removed, so that another program that takes it to a name of its
// own just then (here, at the moment the writer would write into it) keeps it as it was, empty. The
// folder holds nothing of the writer's afterwards, and nothing with a byte in it.
TEST(FuseDiscard, NothingIsWrittenIntoAnEmptyOutputAsItIsRemoved)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a FUSE file system";
    VellTest::TempDir dir;
    VellTest::SharedText said;
    ASSERT_TRUE(said.mapped());
    int const code = VellTest::exitCodeWithOwnMounts(60, [&] {
        return onQuirky(dir.path(), VellTest::Quirks(), said, [&](std::string const& shown) {
            WriterOutput::File output;
            if (!output.open(shown + "/img.png")) {
                said.set("not opened: " + output.reason());
                return 1;
            }
            std::vector<std::string> const names = VellTest::directoryNames(shown);
            struct stat status {};
            if (names.size() != 1 || ::lstat((shown + "/" + names.front()).c_str(), &status) != 0) {
                said.set("no single hidden file");
                return 1;
            }
            gRenameBeforeWrite.device = status.st_dev;
            gRenameBeforeWrite.inode = status.st_ino;
            gRenameBeforeWrite.from = shown + "/" + names.front();
            gRenameBeforeWrite.to = shown + "/theirs";
            output.discard();
            gRenameBeforeWrite.inode = 0;
            std::string left;
            for (std::string const& name : VellTest::directoryNames(shown)) {
                struct stat entry {};
                bool const empty = ::lstat((shown + "/" + name).c_str(), &entry) == 0 && entry.st_size == 0;
                if (name != "theirs" || !empty)
                    left += " " + name + " (" + std::to_string(entry.st_size) + " bytes)";
            }
            said.set(left);
            return 0;
        });
    });
    if (code == VellTest::kNoOwnMounts)
        GTEST_SKIP() << "no mount namespace of its own";
    if (code == kNotMounted)
        GTEST_SKIP() << "no FUSE file system of the tests' own: " << said.text();
    ASSERT_EQ(code, 0) << said.text();
    EXPECT_STREQ(said.text(), "") << "left, or written into";
}

// A side file waiting closed on FUSE, its node forgotten (its last descriptor closed), beside the
// output of its image, which holds its descriptors, while the process has none free at all and soft
// equal to hard, so that no raise of the limit could lend one (as another library took the last
// one after they were made): discarded as a refused write discards them, the image's output first,
// whose descriptors the waiting file's removal then has. It is known by its bytes all the same, and
// removed with the image's file.
TEST(FuseDiscard, AWaitingFileIsRemovedWithNoDescriptorFree)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a FUSE file system";
    if (VellTest::typeChecksNeedDescriptors())
        GTEST_SKIP() << "UndefinedBehaviorSanitizer needs descriptors of its own to check types";
    VellTest::TempDir dir;
    VellTest::SharedText said;
    ASSERT_TRUE(said.mapped());
    int const code = VellTest::exitCodeWithOwnMounts(60, [&] {
        return onForgetting(dir.path(), said, [&](std::string const& shown) {
            WriterOutput::File image;
            WriterOutput::File side;
            std::string const pixels(512, 'p');
            std::string const bytes = "0.5\n0\n0\n-0.5\n100\n200\n";
            if (!image.open(shown + "/img.png") || image.write(pixels.data(), pixels.size()) < 0) {
                said.set("no image output: " + image.reason());
                return 1;
            }
            if (!side.open(shown + "/img.pgw", 0666, WriterOutput::File::Spare::Borrowed) ||
                side.write(bytes.data(), bytes.size()) < 0 || !side.park()) {
                said.set("not made: " + side.reason());
                return 1;
            }
            {
                VellTest::FewDescriptors const none(0, VellTest::Lowered::SoftAndHard);
                if (!none.exact()) {
                    said.set("cannot leave the process without descriptors, soft equal to hard");
                    return 1;
                }
                image.discard();
                side.discard();
            }
            said.set(describeLeft(shown));
            return 0;
        });
    });
    if (code == VellTest::kNoOwnMounts)
        GTEST_SKIP() << "no mount namespace of its own";
    if (code == kNotMounted)
        GTEST_SKIP() << "no FUSE file system of the tests' own: " << said.text();
    ASSERT_EQ(code, 0) << said.text();
    EXPECT_STREQ(said.text(), "") << "the writer's files left";
}

// No prefix, so that the cases are WritersOwnFilesOnFuse.*/<file system>.
INSTANTIATE_TEST_SUITE_P(, WritersOwnFilesOnFuse, ::testing::ValuesIn(kFileSystems),
                         [](::testing::TestParamInfo<FileSystem> const& info) { return std::string(info.param.name); });

} // namespace FuseRemovalCases
