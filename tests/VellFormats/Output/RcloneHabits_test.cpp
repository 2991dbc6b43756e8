// The writer's own files on a FUSE file system with habits of rclone's mount: it numbers a file by
// its name, so that another file put at a name has the number the writer's had there; it uploads a
// file once closed, opening none before its upload has landed, which may be long after the close;
// with a cache, it serves a held descriptor by its name. What another program put at a name stands;
// what the writer made and gave up is gone, on the mount and behind it, once every upload landed.
#include "VellFormats/Output/WriterOutput.h"

#include "WriterCases.h"

#include "PrivateMountChild.h"
#include "QuirkyFolder.h"
#include "SharedText.h"
#include "SideFilePlacement.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Named, not anonymous: the folder's test sources are compiled in batches, where file-scope names meet.
namespace RcloneHabitsCases {

constexpr int kNotMounted = 78;
// Long enough that no upload lands before the writer's next call, on a busy machine too.
constexpr int kUploadMilliseconds = 400;

// Runs use(mount, backing) with the tests' FUSE file system mounted with `quirks`, in a child with
// mounts of its own: its code, kNotMounted (`said` telling why), or what exitCodeWithOwnMounts says.
int withHabits(std::string const& dir, VellTest::Quirks const& quirks, VellTest::SharedText& said,
               std::function<int(std::string const&, std::string const&)> const& use)
{
    return VellTest::exitCodeWithOwnMounts(90, [&] {
        std::string const backing = dir + "/remote";
        std::string const shown = dir + "/mount";
        if (::mkdir(backing.c_str(), 0755) != 0 || ::mkdir(shown.c_str(), 0755) != 0) {
            said.set(std::string("cannot make the folders: ") + std::strerror(errno));
            return kNotMounted;
        }
        VellTest::QuirkyFolder const volume(backing, shown, quirks);
        if (!volume.mounted()) {
            said.set(volume.reason());
            return kNotMounted;
        }
        return use(shown, backing);
    });
}

// Another program's file of `bytes` made at `path` (gone first where something stands there).
bool putTheirs(std::string const& path, std::string const& bytes)
{
    ::unlink(path.c_str());
    int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    bool const written = fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    return fd >= 0 && ::close(fd) == 0 && written;
}

// Each name of `folder` with its bytes, "name=bytes" apart by spaces; files only.
std::string contentsOf(std::string const& folder)
{
    std::string text;
    for (std::string const& name : VellTest::directoryNames(folder))
        text += (text.empty() ? "" : " ") + name + "=" + VellTest::readAll(folder + "/" + name);
    return text;
}

// What the mount and the remote hold once every upload (where files upload) has landed.
std::string settledContents(std::string const& shown, std::string const& backing, bool uploads)
{
    std::string const landed = uploads ? VellTest::uploadsLanded(shown) : "";
    if (!landed.empty())
        return "uploads not landed: " + landed;
    return "mount: " + contentsOf(shown) + "; remote: " + contentsOf(backing);
}

struct Habits {
    char const* what;
    bool uploads;
};

Habits const kHabits[] = {
    {"numbered by name", false},
    {"numbered by name, uploading after the close", true},
};

void PrintTo(Habits const& habits, std::ostream* out) { *out << habits.what; }

VellTest::Quirks quirksOf(Habits const& habits)
{
    VellTest::Quirks quirks;
    quirks.numbersByName = true;
    quirks.uploadsAfterClose = habits.uploads;
    quirks.uploadMilliseconds = kUploadMilliseconds;
    return quirks;
}

class RcloneHabits : public ::testing::TestWithParam<Habits> {
protected:
    void SetUp() override
    {
        VELL_SKIP_SWEEP_UNDER_TSAN();
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to mount a FUSE file system";
    }

    // Runs `use` on the mount; fails the test where the child did not answer 0.
    void run(std::function<int(std::string const&, std::string const&)> const& use)
    {
        VellTest::TempDir dir;
        VellTest::SharedText said;
        ASSERT_TRUE(said.mapped());
        int const code = withHabits(dir.path(), quirksOf(GetParam()), said,
                                    [&](std::string const& shown, std::string const& backing) {
                                        said.set(use(shown, backing) == 0 ? "" : "not made");
                                        return 0;
                                    });
        if (code == VellTest::kNoOwnMounts)
            GTEST_SKIP() << "no mount namespace of its own";
        if (code == kNotMounted)
            GTEST_SKIP() << "no FUSE file system of the tests' own: " << said.text();
        ASSERT_EQ(code, 0);
        outcome = said.text();
    }

    std::string outcome;
};

// A name create() took, which another program removes and makes again empty as the output is
// written: that file, numbered as the one made there, is theirs. A commit refuses and a discard
// leaves it; nothing of the writer's stays.
TEST_P(RcloneHabits, AnotherFileAtANameTakenIsTheirs)
{
    for (bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "committed" : "discarded");
        VellTest::SharedText told;
        ASSERT_TRUE(told.mapped());
        run([&](std::string const& shown, std::string const& backing) {
            std::string const path = shown + "/img.tif";
            WriterOutput::File output;
            if (!output.create(path) || output.write("written", 7) != 7 || !putTheirs(path, ""))
                return 1;
            std::string answered = "discarded";
            if (commit)
                answered = output.commit() ? "committed" : "refused: " + output.reason();
            else
                output.discard();
            told.set(answered + "; " + settledContents(shown, backing, GetParam().uploads));
            return 0;
        });
        EXPECT_STREQ(told.text(), commit ? "refused: another file has taken its name; mount: img.tif=; remote: img.tif="
                                         : "discarded; mount: img.tif=; remote: img.tif=");
    }
}

// An old file with a second name, written in place, which another program renames away and puts a
// file of its own in the place of as the output is written: the commit refuses, their file and the
// old one (under both its names) as they were.
TEST_P(RcloneHabits, AnOldFileRenamedAwayAndReplacedIsNotWrittenInPlace)
{
    VellTest::SharedText told;
    ASSERT_TRUE(told.mapped());
    run([&](std::string const& shown, std::string const& backing) {
        // Made behind the mount, as the remote's own files are.
        if (!putTheirs(backing + "/img.png", "old") ||
            ::link((backing + "/img.png").c_str(), (backing + "/other.png").c_str()) != 0)
            return 1;
        std::string const path = shown + "/img.png";
        WriterOutput::File output;
        if (!output.open(path) || output.write("new image", 9) != 9)
            return 1;
        if (::rename(path.c_str(), (shown + "/moved.png").c_str()) != 0 || !putTheirs(path, "theirs"))
            return 1;
        std::string const answered = output.commit() ? "committed" : "refused: " + output.reason();
        told.set(answered + "; " + settledContents(shown, backing, GetParam().uploads));
        return 0;
    });
    EXPECT_STREQ(told.text(), "refused: another file has taken its name; mount: img.png=theirs moved.png=old "
                              "other.png=old; remote: img.png=theirs moved.png=old other.png=old");
}

INSTANTIATE_TEST_SUITE_P(, RcloneHabits, ::testing::ValuesIn(kHabits),
                         [](::testing::TestParamInfo<Habits> const& info) {
                             return std::string(info.param.uploads ? "NumberedByNameUploading" : "NumberedByName");
                         });

// A file the writer made and closed uploads for a while, opening for none meanwhile: it is removed
// once its upload has landed, not before, which the upload would undo, bringing it back on the
// mount and the remote. An output given up after its bytes (its file closed as it is removed) and a
// waiting side file (closed as it waits) alike.
TEST(RcloneUploads, AFileOfTheWritersIsRemovedOnceItsUploadHasLanded)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a FUSE file system";
    struct Case {
        char const* what;
        bool waiting;
    };
    for (Case const& c : {Case{"an output given up", false}, Case{"a waiting side file given up", true}}) {
        SCOPED_TRACE(c.what);
        VellTest::TempDir dir;
        VellTest::SharedText said;
        ASSERT_TRUE(said.mapped());
        VellTest::Quirks quirks = quirksOf(Habits{"", true});
        int const code = withHabits(dir.path(), quirks, said, [&](std::string const& shown, std::string const& backing) {
            WriterOutput::File output;
            bool const made = c.waiting ? output.open(shown + "/img.pgw", 0666, WriterOutput::File::Spare::Borrowed)
                                        : output.open(shown + "/img.png");
            if (!made || output.write("0.5\n0\n0\n-0.5\n100\n200\n", 22) != 22 || (c.waiting && !output.park())) {
                said.set("not made: " + output.reason());
                return 1;
            }
            if (c.waiting)
                ::usleep(100 * 1000);
            output.discard();
            said.set(settledContents(shown, backing, true));
            return 0;
        });
        if (code == VellTest::kNoOwnMounts)
            GTEST_SKIP() << "no mount namespace of its own";
        if (code == kNotMounted)
            GTEST_SKIP() << "no FUSE file system of the tests' own: " << said.text();
        ASSERT_EQ(code, 0) << said.text();
        EXPECT_STREQ(said.text(), "mount: ; remote: ") << "the writer's file left";
    }
}

// Why a run in a child with mounts of its own that answered `code` is skipped, `said` telling why
// the folder did not mount; "" when it ran.
std::string skipped(int code, VellTest::SharedText const& said)
{
    if (code == VellTest::kNoOwnMounts)
        return "no mount namespace of its own";
    if (code == kNotMounted)
        return std::string("no FUSE file system of the tests' own: ") + said.text();
    return "";
}

using WriterCases::failTheRows;
using WriterCases::kSourceFailure;
using WriterCases::outcomeAtLastRow;

bool endsWith(std::string const& text, std::string const& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// What another program does to the writer's hidden file of `name` in `folder`: `rm .<name>.*.tmp;
// : > ` that name, its empty file taking the hidden name. The name taken; "" where none was.
std::string takeHiddenName(std::string const& folder, std::string const& name)
{
    std::string const prefix = "." + name + ".";
    for (std::string const& entry : VellTest::directoryNames(folder)) {
        if (entry.compare(0, prefix.size(), prefix) != 0 || !endsWith(entry, ".tmp"))
            continue;
        std::string const path = folder + "/" + entry;
        if (::unlink(path.c_str()) != 0)
            return "";
        int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        return fd >= 0 && ::close(fd) == 0 ? entry : "";
    }
    return "";
}

// Every file of `folder` by its name, with its bytes.
std::map<std::string, std::string> filesOf(std::string const& folder)
{
    std::map<std::string, std::string> files;
    for (std::string const& name : VellTest::directoryNames(folder))
        files[name] = VellTest::readAll(folder + "/" + name);
    return files;
}

// The writes below, in an imaging session.
class RcloneWrites : public VellTest::SessionTest {
protected:
    void SetUp() override
    {
        VELL_SKIP_SWEEP_UNDER_TSAN();
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to mount a FUSE file system";
        VellTest::SessionTest::SetUp();
    }
};

class RcloneCache : public RcloneWrites, public ::testing::WithParamInterface<WriterCases::WriterCase> {};

// rclone's mount with a cache serves a held descriptor by its name. An old image with a second
// name, so written in place: the new content is staged under a hidden name beside it and copied
// into it at the commit. As the last row is read another program takes that hidden name with an
// empty file of its own, which the writer's descriptor of the staged file then reaches. The write
// is refused, naming the image; the old image (under both names) and its old side files stay byte
// for byte, and nothing of the writer's is left (their file at the hidden name is theirs, and may
// stay). Alone, and with rclone's numbering by name, which gives their file the staged one's
// number.
TEST_P(RcloneCache, AStagedFileWhoseNameAnotherTookIsNotCopiedIntoTheOldImage)
{
    WriterCases::WriterCase const& writer = GetParam();
    std::string const image = std::string("img.") + writer.extension;
    for (bool const numbered : {false, true}) {
        SCOPED_TRACE(numbered ? "numbered by name" : "served by name alone");
        VellTest::Quirks quirks;
        quirks.servesHeldByName = true;
        quirks.numbersByName = numbered;
        std::string const folder = dir.file(numbered ? "numbered" : "alone");
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0) << std::strerror(errno);
        VellTest::SharedText said;
        VellTest::SharedText outcome;
        ASSERT_TRUE(said.mapped() && outcome.mapped());
        int const code = withHabits(folder, quirks, said, [&](std::string const& shown, std::string const&) {
            std::string const path = shown + "/" + image;
            if (outcomeAtLastRow(writer, path, WriterCases::makeImage(writer.kind, 16, 12, 41),
                                 WriterCases::kOldPlacement, nullptr) != "written" ||
                ::link(path.c_str(), (shown + "/other." + writer.extension).c_str()) != 0) {
                said.set("the old image, its side files and its second name not made");
                return 1;
            }
            std::map<std::string, std::string> const before = filesOf(shown);
            std::string taken;
            // Large enough that most of the new content is staged before the last row.
            outcome.set(outcomeAtLastRow(writer, path, WriterCases::makeImage(writer.kind, 128, 128, 42),
                                         WriterCases::kNewPlacement, [&] { taken = takeHiddenName(shown, image); }));
            std::map<std::string, std::string> after = filesOf(shown);
            std::string wrong = taken.empty() ? " no hidden name taken;" : "";
            after.erase(taken);
            for (auto const& old : before) {
                auto const now = after.find(old.first);
                if (now == after.end())
                    wrong += " " + old.first + " gone;";
                else if (now->second != old.second)
                    wrong += " " + old.first + " changed (" + std::to_string(now->second.size()) + " bytes);";
            }
            for (auto const& now : after) {
                if (before.count(now.first) == 0)
                    wrong += " " + now.first + " left (" + std::to_string(now.second.size()) + " bytes);";
            }
            said.set(wrong);
            return 0;
        });
        if (std::string const why = skipped(code, said); !why.empty())
            GTEST_SKIP() << why;
        ASSERT_EQ(code, 0) << said.text();
        // Each writer says what it was doing before the name and the reason.
        std::string const refusal =
            folder + "/mount/" + image + ": another file has taken the place of the file written";
        EXPECT_TRUE(endsWith(outcome.text(), refusal)) << outcome.text();
        EXPECT_STREQ(said.text(), "") << "the old files changed, or the writer's left";
    }
}

INSTANTIATE_TEST_SUITE_P(, RcloneCache, ::testing::ValuesIn(WriterCases::kWriters), WriterCases::caseName);

class RcloneLongUploads : public RcloneWrites, public ::testing::WithParamInterface<WriterCases::WriterCase> {};

// rclone's default mount uploads a closed file and waits itself 5 s for an upload to land before it
// refuses an open. Uploads that take longer (12 s) meet a write with both side files refused at its
// last row (its rows' source fails there): the image's file and its side files, which wait made
// by then, each closed and uploading, are waited for once, together, as long as rclone waits, the
// refusal being the source's own. That wait pauses 10 ms, doubling to 200 ms, for 5 s from its
// first pause: some 30 opens refused; 45 leaves room for each file being asked once more as the
// time runs out, and a busy machine only lengthens the pauses. Each file waiting on its own, and a
// waiting side file twice, makes two or three times as many. The uploads are not waited out: the
// mount goes with the child. (TIFF makes its side files after its rows: one file waits either way.)
TEST_P(RcloneLongUploads, ARefusalWaitsOnceForAllOfItsFiles)
{
    constexpr long kMostRefused = 45;
    WriterCases::WriterCase const& writer = GetParam();
    VellTest::Quirks quirks = quirksOf(Habits{"", true});
    quirks.uploadMilliseconds = 12000;
    VellTest::SharedText said;
    VellTest::SharedText outcome;
    ASSERT_TRUE(said.mapped() && outcome.mapped());
    int const code = withHabits(dir.path(), quirks, said, [&](std::string const& shown, std::string const&) {
        long const before = VellTest::opensRefusedForUploads(shown);
        outcome.set(outcomeAtLastRow(writer, shown + "/img." + writer.extension,
                                     WriterCases::makeImage(writer.kind, 16, 12, 43), WriterCases::kNewPlacement,
                                     failTheRows));
        long const after = VellTest::opensRefusedForUploads(shown);
        if (before < 0 || after < 0) {
            said.set(std::string("cannot count the opens refused: ") + std::strerror(errno));
            return 1;
        }
        said.set(std::to_string(after - before));
        return 0;
    });
    if (std::string const why = skipped(code, said); !why.empty())
        GTEST_SKIP() << why;
    ASSERT_EQ(code, 0) << said.text();
    long const refused = std::stol(said.text());
    EXPECT_STREQ(outcome.text(), kSourceFailure);
    EXPECT_GT(refused, 0) << "no upload met";
    EXPECT_LE(refused, kMostRefused) << "opens refused for uploads during the refusal";
}

INSTANTIATE_TEST_SUITE_P(, RcloneLongUploads, ::testing::ValuesIn(WriterCases::kWriters), WriterCases::caseName);

// rclone's default mount numbers a file by its name, uploads a closed file (shortly here), and
// uploads a file removed while open to write under the name it had. A PNG with both side files to a
// new name is refused at its last row, where another program takes the hidden name of the image's
// file, which the writer holds, with an empty file of its own: the writer's file, closed, uploads
// there, over theirs. Once the refusal is done and every upload has landed, neither the mount nor
// the remote holds the writer's bytes anywhere (under that hidden name above all), nor any other
// file of the writer's: their file may stay.
TEST_F(RcloneWrites, AHiddenNameAnotherTookHoldsNoneOfTheWritersBytes)
{
    WriterCases::WriterCase const writer = WriterCases::writerNamed("PNG");
    VellTest::Quirks quirks = quirksOf(Habits{"", true});
    quirks.bringsBackRemoved = true;
    VellTest::SharedText said;
    VellTest::SharedText outcome;
    ASSERT_TRUE(said.mapped() && outcome.mapped());
    int const code = withHabits(dir.path(), quirks, said, [&](std::string const& shown, std::string const& backing) {
        // Noise enough that the writer's bytes are in its file before the last row.
        WriterCases::Image const image = WriterCases::makeImage(writer.kind, 256, 256, 44);
        std::string taken;
        std::string written;
        outcome.set(outcomeAtLastRow(writer, shown + "/img.png", image, WriterCases::kNewPlacement, [&] {
            for (std::string const& name : VellTest::directoryNames(shown)) {
                if (name.compare(0, 9, ".img.png.") == 0)
                    written = VellTest::readAll(shown + "/" + name);
            }
            taken = takeHiddenName(shown, "img.png");
            failTheRows();
        }));
        if (taken.empty() || written.empty()) {
            said.set("no hidden file of the image's with the writer's bytes at the last row");
            return 1;
        }
        std::string const landed = VellTest::uploadsLanded(shown);
        if (!landed.empty()) {
            said.set("uploads not landed: " + landed);
            return 1;
        }
        // The files of the writer's: any but their file at the taken name, and any that holds the
        // writer's bytes (as many as it has, or all of them and what the writer wrote after).
        auto const writers = [&](std::string const& folder) {
            std::string text;
            for (auto const& file : filesOf(folder)) {
                std::size_t const common = std::min(file.second.size(), written.size());
                bool const bytes = !file.second.empty() && file.second.compare(0, common, written, 0, common) == 0;
                if (bytes || file.first != taken)
                    text += " " + (file.first == taken ? "the taken name" : file.first) + " (" +
                            std::to_string(file.second.size()) + (bytes ? " bytes, the writer's)" : " bytes)");
            }
            return text;
        };
        said.set("mount:" + writers(shown) + "; remote:" + writers(backing));
        return 0;
    });
    if (std::string const why = skipped(code, said); !why.empty())
        GTEST_SKIP() << why;
    ASSERT_EQ(code, 0) << said.text();
    EXPECT_STREQ(outcome.text(), kSourceFailure);
    EXPECT_STREQ(said.text(), "mount:; remote:") << "the writer's files left";
}

} // namespace RcloneHabitsCases
