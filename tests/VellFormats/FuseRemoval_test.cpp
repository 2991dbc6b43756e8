// The writer's own files on FUSE file systems. The kernel sends a file's release only after its
// close has returned, so a server answering on several threads may take a removal of the file made
// just after the close while the file is still open to it: it then hides the file as
// .fuse_hidden<n>, which nothing removes. ext4 through fuse2fs, whose threads wait on one lock,
// does so often. A refused write is to leave none of its files, hidden or not, however often it is
// made: there, on a folder through bindfs (several threads, quick to answer) and on exFAT through
// exfat-fuse (one thread).
#include "WriterCases.h"

#include "CaseFoldingFolder.h"
#include "Fuse2fsFolder.h"
#include "FuseProgram.h"
#include "PrivateMountChild.h"
#include "SharedText.h"
#include "SideFilePlacement.h"
#include "SystemTools.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Named, not anonymous: the folder's test sources are compiled in batches, where file-scope names meet.
namespace FuseRemovalCases {

using WriterCases::WriterCase;
using WriterCases::writerNamed;

// "" for an empty folder, else how many names it holds of each kind (the server's hidden files,
// hidden files such as the writer's, others by their names) and the first few with their sizes.
std::string describeLeft(std::string const& folder)
{
    std::vector<std::string> const names = VellTest::directoryNames(folder);
    if (names.empty())
        return std::string();
    std::size_t const shown = 6;
    std::map<std::string, int> kinds;
    std::string first;
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::string const& name = names[i];
        bool const server = name.compare(0, 12, ".fuse_hidden") == 0;
        bool const writer =
            !server && name[0] == '.' && name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0;
        ++kinds[server ? ".fuse_hidden*" : writer ? ".*.tmp" : name];
        if (i < shown) {
            struct stat status {};
            long long const size = ::lstat((folder + "/" + name).c_str(), &status) == 0 ? status.st_size : -1;
            first += "\n  " + name + " (" + std::to_string(size) + " bytes)";
        }
    }
    std::string text = std::to_string(names.size()) + " left:";
    for (auto const& kind : kinds)
        text += " " + std::to_string(kind.second) + " " + kind.first + ",";
    text.pop_back();
    return text + first + (names.size() > shown ? "\n  ..." : "");
}

// The child's answer when the file system did not mount.
constexpr int kNotMounted = 77;

// What a file system runs while it stands: its answer is the child's.
using Use = std::function<int(std::string const& root)>;

// Answers use(root) while `volume` stands, else kNotMounted with its reason in `why`.
template <class Volume>
int whileMounted(Volume const& volume, std::string const& root, VellTest::SharedText& why, Use const& use)
{
    if (!volume.mounted()) {
        why.set(volume.reason());
        return kNotMounted;
    }
    return use(root);
}

int onFuse2fs(std::string const& dir, VellTest::SharedText& why, Use const& use)
{
    VellTest::Fuse2fsFolder const volume(dir);
    return whileMounted(volume, volume.path(), why, use);
}

// A folder of `dir` shown through bindfs on another.
int onBindfs(std::string const& dir, VellTest::SharedText& why, Use const& use)
{
    std::string const program = VellTest::toolPath("bindfs");
    if (program.empty()) {
        why.set("bindfs is not installed (Debian's bindfs)");
        return kNotMounted;
    }
    std::string const backing = dir + "/backing";
    std::string const shown = dir + "/bindfs";
    if (::mkdir(backing.c_str(), 0755) != 0 || ::mkdir(shown.c_str(), 0755) != 0) {
        why.set("cannot make the folders of " + dir + ": " + std::strerror(errno));
        return kNotMounted;
    }
    // On several threads, as fuse2fs: bindfs answers on one unless told.
    VellTest::FuseProgram const volume({program, "-f", "--multithreaded", backing, shown}, shown);
    return whileMounted(volume, shown, why, use);
}

// exFAT on a loop device of its own, in a folder of the temporary directory rather than `dir`: its
// guardian lets the device go however the child ends.
int onExfat(std::string const&, VellTest::SharedText& why, Use const& use)
{
    VellTest::CaseFoldingFolder const volume;
    return whileMounted(volume, volume.path(), why, use);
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
FileSystem const kFileSystems[] = {
    {"fuse2fs", "ext4 through fuse2fs", 250, onFuse2fs},
    {"bindfs", "folder through bindfs", 100, onBindfs},
    {"exFAT", "exFAT through exfat-fuse", 100, onExfat},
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

// No prefix, so that the cases are WritersOwnFilesOnFuse.*/<file system>.
INSTANTIATE_TEST_SUITE_P(, WritersOwnFilesOnFuse, ::testing::ValuesIn(kFileSystems),
                         [](::testing::TestParamInfo<FileSystem> const& info) { return std::string(info.param.name); });

} // namespace FuseRemovalCases
