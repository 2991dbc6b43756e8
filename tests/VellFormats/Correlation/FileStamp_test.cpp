// A file's identity as readers compare it: what a change to the file or its name does to it.
#include "VellFormats/Correlation/SideFileAccess.h"

#include "Vell/FileIdentity.h"

#include "AllocationCount.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

void writeText(std::string const& path, std::string const& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The file's times set back to those of `reference`, as touch -r and cp -p do.
void copyTimes(std::string const& reference, std::string const& path)
{
    struct stat info;
    ASSERT_EQ(::stat(reference.c_str(), &info), 0);
    struct timespec const times[2] = {info.st_atim, info.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

struct Change {
    const char* name;
    bool asOpenedThroughDescriptor;
    bool asOpenedByPath;
};

class FileStampChanges : public ::testing::TestWithParam<Change> {};

// Each change made to a file held open; the identity taken at opening is compared with what the
// descriptor and the path show afterwards.
TEST_P(FileStampChanges, SeenThroughDescriptorAndPath)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    VellTest::TempDir dir;
    std::string const path = dir.file("held.bin");
    std::string const reference = dir.file("reference.bin");
    writeText(path, "abcdefgh");
    writeText(reference, "reference");
    copyTimes(reference, path);
    // Later changes must land on another clock tick than the opening's.
    ::usleep(20000);
    int const fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    Vell::FileStamp const opened = Vell::stampOf(fd);
    ASSERT_EQ(opened.size, 8);
    ::usleep(20000);

    std::string const change = GetParam().name;
    if (change == "none") {
    } else if (change == "touched") {
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), nullptr, 0), 0);
    } else if (change == "rewritten-same-size-time-kept") {
        writeText(path, "ABCDEFGH");
        copyTimes(reference, path);
    } else if (change == "cut") {
        ASSERT_EQ(::truncate(path.c_str(), 4), 0);
    } else if (change == "removed") {
        ASSERT_EQ(::unlink(path.c_str()), 0);
    } else if (change == "renamed-over") {
        std::string const fresh = dir.file("fresh.bin");
        writeText(fresh, "abcdefgh");
        copyTimes(reference, fresh);
        ASSERT_EQ(::rename(fresh.c_str(), path.c_str()), 0);
    } else if (change == "hard-linked") {
        ASSERT_EQ(::link(path.c_str(), dir.file("link.bin").c_str()), 0);
    } else if (change == "mode-changed") {
        ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    } else if (change == "owner-given-again") {
        ASSERT_EQ(::chown(path.c_str(), ::getuid(), ::getgid()), 0);
    } else if (change == "attribute-set") {
        // Not every file system takes user attributes; the change time moves where one does.
        if (::setxattr(path.c_str(), "user.vell.test", "1", 1, 0) != 0) {
            ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
        }
    } else if (change == "access-time-set") {
        struct timespec const times[2] = {{12345, 0}, {0, UTIME_OMIT}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    } else if (change == "renamed-away") {
        ASSERT_EQ(::rename(path.c_str(), dir.file("moved.bin").c_str()), 0);
    } else if (change == "linked-then-rewritten-same-size-time-kept") {
        ASSERT_EQ(::link(path.c_str(), dir.file("link.bin").c_str()), 0);
        writeText(path, "ABCDEFGH");
        copyTimes(reference, path);
    }
    EXPECT_EQ(opened.isAsOpened(Vell::stampOf(fd)), GetParam().asOpenedThroughDescriptor);
    EXPECT_EQ(opened.isAsOpened(Vell::stampOfPath(path)), GetParam().asOpenedByPath);
    ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(Changes, FileStampChanges,
                         ::testing::Values(Change{"none", true, true}, Change{"touched", false, false},
                                           Change{"cut", false, false},
                                           // The descriptor still reads the file it opened.
                                           Change{"removed", true, false}, Change{"renamed-over", true, false},
                                           Change{"renamed-away", true, false},
                                           // Metadata alone leaves the pixels, and so the identity.
                                           Change{"hard-linked", true, true}, Change{"mode-changed", true, true},
                                           Change{"owner-given-again", true, true},
                                           Change{"attribute-set", true, true},
                                           Change{"access-time-set", true, true},
                                           // Not seen, as libtiff and GDAL see no change either: the
                                           // bytes change but the size and time are put back.
                                           Change{"rewritten-same-size-time-kept", true, true},
                                           Change{"linked-then-rewritten-same-size-time-kept", true, true}),
                         [](const ::testing::TestParamInfo<Change>& info) {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (c == '-')
                                     c = '_';
                             return name;
                         });

TEST(FileStamp, NothingMatchesAFileThatCouldNotBeExamined)
{
    Vell::FileStamp const none = Vell::stampOfPath("/nonexistent/held.bin");
    EXPECT_EQ(none.size, -1);
    EXPECT_FALSE(none.isAsOpened(none));
}

// A witness hears the openings of its own name on its own thread, and keeps the file the first of
// them found: later openings of the name read that file, whatever the name holds by then, with an
// offset of their own. Other names, other threads, and openings after it ends go by the name.
TEST(OpeningWitness, KeepsTheFileItsNameFirstOpened)
{
    VellTest::TempDir dir;
    std::string const held = dir.file("held.bin");
    std::string const other = dir.file("other.bin");
    writeText(held, "first");
    writeText(other, "other");
    // The text the file opened under the name holds.
    auto contents = [](std::string const& path) {
        int const fd = Vell::openRegularFile(path);
        EXPECT_GE(fd, 0) << path;
        char text[16] = {};
        EXPECT_GE(::read(fd, text, sizeof text - 1), 0);
        Vell::closeRegularFile(fd);
        return std::string(text);
    };

    Vell::OpeningWitness outer(held);
    EXPECT_EQ(outer.opened().found, Vell::OpenedFile::kNothing);
    EXPECT_EQ(outer.kept(), nullptr);
    {
        Vell::OpeningWitness inner(other);
        EXPECT_EQ(contents(other), "other");
        EXPECT_EQ(contents(held), "first");
        std::thread elsewhere([&] { EXPECT_EQ(contents(other), "other"); });
        elsewhere.join();
        EXPECT_EQ(inner.opened().found, Vell::OpenedFile::kOneFile);
        EXPECT_TRUE(inner.opened().stamp.isAsOpened(Vell::stampOfPath(other)));
    }
    EXPECT_EQ(outer.opened().found, Vell::OpenedFile::kOneFile) << "heard through the inner witness";
    EXPECT_TRUE(outer.opened().stamp.isAsOpened(Vell::stampOfPath(held)));
    ASSERT_NE(outer.kept(), nullptr);

    writeText(held + ".new", "second");
    ASSERT_EQ(std::rename((held + ".new").c_str(), held.c_str()), 0);
    EXPECT_EQ(contents(held), "first") << "the kept file, not the name's";
    EXPECT_EQ(outer.opened().found, Vell::OpenedFile::kOneFile);
    std::thread elsewhere([&] { EXPECT_EQ(contents(held), "second"); });
    elsewhere.join();

    // A witness given the kept file reads it from its first opening, and hears it as it is now.
    std::shared_ptr<Vell::KeptFile const> const kept = outer.kept();
    {
        Vell::OpeningWitness later(held, kept);
        EXPECT_EQ(contents(held), "first");
        EXPECT_EQ(later.opened().found, Vell::OpenedFile::kOneFile);
        EXPECT_TRUE(later.opened().stamp.isAsOpened(outer.opened().stamp));
    }
    Vell::OpeningWitness fresh(held);
    EXPECT_EQ(fresh.opened().found, Vell::OpenedFile::kNothing) << "what was heard before it is not its";
}

// A kept file holds no descriptor of its own once its witness has ended: later witnesses given it
// read the file again through a descriptor its readers still hold, and the name once none is (their
// openings then show another file, for the caller to refuse). A descriptor closed is taken off it
// first, so that its number, reused for another file, is not opened again.
TEST(OpeningWitness, AKeptFileReopensThroughItsReadersDescriptors)
{
    VellTest::TempDir dir;
    std::string const held = dir.file("held.bin");
    std::string const other = dir.file("other.bin");
    writeText(held, "first");
    writeText(other, "other");
    auto readAll = [](int fd) {
        char text[16] = {};
        EXPECT_GE(::pread(fd, text, sizeof text - 1, 0), 0);
        return std::string(text);
    };
    // What an opening of the name under a witness given the kept file reads, and whether the file it
    // found is the kept one.
    auto reopened = [&](std::shared_ptr<Vell::KeptFile const> const& kept) {
        Vell::OpeningWitness witness(held, kept);
        int const fd = Vell::openRegularFile(held);
        std::string const text = fd >= 0 ? readAll(fd) : "none";
        if (fd >= 0)
            Vell::closeRegularFile(fd);
        bool const same = witness.opened().found == Vell::OpenedFile::kOneFile &&
                          witness.opened().stamp.isAsOpened(kept->file());
        return text + (same ? "" : ", another file");
    };

    int const before = VellTest::openDescriptors();
    int reader = -1;
    std::shared_ptr<Vell::KeptFile const> kept;
    {
        Vell::OpeningWitness first(held);
        reader = Vell::openRegularFile(held);
        ASSERT_GE(reader, 0);
        kept = first.kept();
        ASSERT_NE(kept, nullptr);
    }
    EXPECT_EQ(VellTest::openDescriptors(), before + 1) << "the reader's descriptor only";

    writeText(held + ".new", "second");
    ASSERT_EQ(std::rename((held + ".new").c_str(), held.c_str()), 0);
    EXPECT_EQ(reopened(kept), "first") << "through the reader's descriptor";
    EXPECT_EQ(VellTest::openDescriptors(), before + 1);

    Vell::closeRegularFile(reader);
    EXPECT_EQ(reopened(kept), "second, another file") << "no descriptor of the file is left: the name";
    // The reader's number, reused for another file.
    int const reused = Vell::openRegularFile(other);
    ASSERT_EQ(reused, reader);
    EXPECT_EQ(kept->reopen(), -1) << "the closed number is no longer listed";
    EXPECT_EQ(reopened(kept), "second, another file");
    Vell::closeRegularFile(reused);
}

// A descriptor is closed without allocating, taken off the kept files that list it included, so
// that the clean-up after an allocation that failed (an opening listing its descriptor, a reader
// making its holder) closes what it holds rather than throw again.
TEST(OpeningWitness, ClosingAListedDescriptorAllocatesNothing)
{
    if (!VellTest::countingAllocations())
        GTEST_SKIP() << "allocations are counted in the sanitizer builds only";
    VellTest::TempDir dir;
    std::string const held = dir.file("held.bin");
    writeText(held, "first");
    Vell::OpeningWitness keeping(held);
    int const first = Vell::openRegularFile(held);
    ASSERT_GE(first, 0);
    std::FILE* const second = Vell::openRegularStream(held);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(keeping.kept(), nullptr);
    int third = -1;
    {
        // Listed for a nested witness too, which takes the same kept file.
        Vell::OpeningWitness nested(held);
        third = Vell::openRegularFile(held);
        EXPECT_EQ(nested.kept(), keeping.kept());
    }
    ASSERT_GE(third, 0);

    unsigned long long const before = VellTest::allocationsSoFar().calls;
    EXPECT_EQ(Vell::closeRegularFile(first), 0);
    EXPECT_EQ(Vell::closeRegularFile(second), 0);
    EXPECT_EQ(Vell::closeRegularFile(third), 0);
    EXPECT_EQ(VellTest::allocationsSoFar().calls, before);
}

} // namespace
