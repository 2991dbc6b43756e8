// The writer's own files on a FUSE file system with two habits of rclone's mount: it numbers a file by
// its name, so that another file put at a name has the number the writer's had there, and it uploads
// a file once closed, opening none before its upload has landed, which may be long after the close.
// What another program put at a name stands; what the writer made and gave up is gone, on the mount
// and behind it, once every upload has landed.
#include "VellFormats/Output/WriterOutput.h"

#include "PrivateMountChild.h"
#include "QuirkyFolder.h"
#include "SharedText.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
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
    if (uploads)
        ::usleep(2 * kUploadMilliseconds * 1000);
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

} // namespace RcloneHabitsCases
