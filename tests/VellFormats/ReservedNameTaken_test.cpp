// A TIFF's name is made empty and exclusive, closed, then opened again to be held. Another program
// that puts a file of its own at the name between the two finds it standing afterwards, and the
// refusal says another file took the name, rather than whatever the last call left in errno.
#include "VellFormats/WriterOutput.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Run once, just before the library opens the name it is set for to be read.
std::string gActAt;
void (*gAct)(std::string const& path) = nullptr;

} // namespace

// Every open of this program passes through here, untouched unless a test has set an act.
extern "C" int open(char const* path, int flags, ...)
{
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    using Open = int (*)(char const*, int, ...);
    static Open const next = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "open"));
    if (gAct != nullptr && (flags & O_ACCMODE) == O_RDONLY && gActAt == path) {
        auto const act = gAct;
        gAct = nullptr;
        act(path);
    }
    return next(path, flags, mode);
}

namespace {

TEST(ReservedNameTaken, AFilePutAtTheNameBeforeItIsHeldIsTheirsAndTheRefusalSaysSo)
{
    VellTest::TempDir dir;
    std::string const path = dir.file("img.tif");
    gActAt = path;
    gAct = [](std::string const& at) {
        ::unlink(at.c_str());
        int const fd = ::open(at.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            EXPECT_EQ(::write(fd, "theirs", 6), 6);
            ::close(fd);
        }
    };
    WriterOutput::File output;
    bool const created = output.create(path);
    bool const acted = gAct == nullptr;
    gAct = nullptr;
    ASSERT_TRUE(acted) << "the name was not opened to be read";
    EXPECT_FALSE(created);
    EXPECT_EQ(output.error(), EEXIST);
    EXPECT_NE(output.failure("Cannot create output file").find(path + ": another file has taken its name"),
              std::string::npos)
        << output.failure("Cannot create output file");
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0) << "their file removed";
    EXPECT_EQ(status.st_size, 6);
    EXPECT_EQ(VellTest::directoryNames(dir.path()), std::vector<std::string>{"img.tif"}) << "nothing of the writer's left";
}

} // namespace
