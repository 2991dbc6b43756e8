// A TIFF's name is taken at once by an empty file made exclusively, and held open from the call that
// makes it until the image takes the name. A file another program puts at the name meanwhile is
// theirs whenever it comes: it stands, neither removed nor renamed over, and the refusal says another
// file took the name. Their file may be empty too, and on ext4 a new file takes the inode just freed:
// the writer's empty file, held, frees none.
#include "VellFormats/Output/WriterOutput.h"

#include "ImageRows.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Puts a file of another program's at `path` in place of what is there: `bytes` in it.
void putTheirs(std::string const& path, std::string const& bytes)
{
    ::unlink(path.c_str());
    int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

TEST(ReservedNameTaken, AFileAnotherProgramPutsAtTheNameIsTheirsAndTheRefusalSaysSo)
{
    enum When { kBeforeTheName, kAsTheLookRefuses, kAsTheLookAnswersYes, kDuringTheWrite };
    struct Case {
        char const* what;
        When when;
        char const* theirs;
        // What the refusal says, after "<path>: "; errno.
        char const* told;
        int error;
    };
    Case const cases[] = {
        {"before the name is taken", kBeforeTheName, "theirs", "File exists", EEXIST},
        // The look at waiting side files reads them back and refuses: the write is given up.
        {"an empty file, as the look refuses", kAsTheLookRefuses, "", nullptr, ECANCELED},
        {"an empty file, as the look answers yes", kAsTheLookAnswersYes, "", "another file has taken its name", EEXIST},
        {"a file of its own, during the write", kDuringTheWrite, "theirs", "another file has taken its name", EEXIST},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        VellTest::TempDir dir;
        std::string const path = dir.file("img.tif");
        if (c.when == kBeforeTheName)
            putTheirs(path, c.theirs);
        WriterOutput::File output;
        bool placed = output.create(path);
        if (c.when != kBeforeTheName) {
            ASSERT_TRUE(placed) << output.failure("Cannot create output file");
            ASSERT_EQ(output.write("II*\0", 4), 4);
            if (c.when == kDuringTheWrite)
                putTheirs(path, c.theirs);
            std::function<bool()> const look = [&] {
                putTheirs(path, c.theirs);
                return c.when == kAsTheLookAnswersYes;
            };
            placed = c.when == kDuringTheWrite ? output.commit() : output.commit(look);
            EXPECT_EQ(errno, c.error);
        }
        EXPECT_FALSE(placed);
        EXPECT_EQ(output.error(), c.error == ECANCELED ? 0 : c.error);
        if (c.told != nullptr) {
            std::string const failure = output.failure("Cannot write output file");
            EXPECT_NE(failure.find(path + ": " + c.told), std::string::npos) << failure;
        }
        if (!VellTest::exists(path)) {
            ADD_FAILURE() << "their file removed";
        } else {
            EXPECT_EQ(VellTest::readBytes(path), VellTest::Bytes(c.theirs, c.theirs + std::strlen(c.theirs)))
                << "their file written over";
        }
        EXPECT_EQ(VellTest::directoryNames(dir.path()), std::vector<std::string>{"img.tif"})
            << "nothing of the writer's left";
    }
}

} // namespace
