// A side file waits under a hidden name beside its own, closed, until the image has taken its
// name: it is placed only if that name still holds the file written, and a file another program
// put there is neither placed nor removed, the refusal told. Placing a side file needs no access
// its mode denies (a world file its owner may write but not read). A TIFF or a DEM named by a
// relative path lands, with its side files, in the folder that was the working directory when it
// was named, whatever the working directory is when it is placed.
#include "Vell/FileWriteDescriptor.h"
#include "Vell/FormatCodecExceptions.h"
#include "Vell/RunTimeInterface.h"
#include "Vell/VELLSession.h"
#include "VellFormats/WriterOutput.h"

#include "WriterCases.h"

#include "ChildExit.h"
#include "ForwardingRunTime.h"
#include "ImageRows.h"
#include "SideFilePlacement.h"
#include "TestSupport.h"

#include <gdal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using VellTest::Bytes;
using WriterCases::everyWriter;
using WriterCases::gdalSamples;
using WriterCases::georeferenceElevation;
using WriterCases::Image;
using WriterCases::Kind;
using WriterCases::kNewPlacement;
using WriterCases::kOldPlacement;
using WriterCases::makeImage;
using WriterCases::placedAt;
using WriterCases::SidePlacement;
using WriterCases::WriterCase;
using WriterCases::worldExtension;

WriterCase writerNamed(std::string const& what)
{
    for (WriterCase const& writer : everyWriter()) {
        if (what == writer.what)
            return writer;
    }
    throw std::invalid_argument("no writer " + what);
}

std::string imageName(WriterCase const& writer) { return std::string("image.") + writer.extension; }

std::string worldName(WriterCase const& writer) { return "image." + worldExtension(writer); }

// The image and its two side files, sorted as directoryNames sorts.
std::vector<std::string> imageAndSideFiles(WriterCase const& writer)
{
    std::vector<std::string> names{imageName(writer), "image.res", worldName(writer)};
    std::sort(names.begin(), names.end());
    return names;
}

// What a write came to: the frame's answer, or the library's exception.
struct Written {
    bool answered = false;
    bool writeError = false; // a FileIOException of type kWriteError
    std::string failure;
};

// Writes `image` to `path` with both side files at `at`, running `afterNaming` between the naming
// and the frame's write and `beforeClose` between the writer's answer and its close (where TIFF
// puts its files in place).
Written writeWithSideFiles(WriterCase const& writer, std::string const& path, Image const& image, SidePlacement at,
                           std::function<void()> const& afterNaming = nullptr,
                           std::function<void()> const& beforeClose = nullptr)
{
    Written result;
    std::unique_ptr<Vell::ImageFormatCodec> const codec(writer.makeCodec());
    try {
        std::unique_ptr<Vell::FileWriteDescriptor> descriptor(new Vell::FileWriteDescriptor(codec.get()));
        if (!descriptor->setFileSpecifier(VellTest::pathSpec(path))) {
            result.failure = "the name refused";
            return result;
        }
        if (afterNaming)
            afterNaming();
        if (!descriptor->createImageFrame(*image.model, image.size) ||
            (writer.kind == Kind::Elevation && !georeferenceElevation(*descriptor)) ||
            VellTest::placeSideFiles(*descriptor, at.x, at.y) != 2) {
            result.failure = "the frame refused";
            return result;
        }
        result.answered =
            descriptor->writeImageFrame(new VellTest::ImageRows(*image.model, image.size, image.pixels));
        if (beforeClose)
            beforeClose();
        descriptor.reset();
    } catch (Vell::VELLException* e) {
        result.failure = VellTest::text(e->getMessage());
        auto const* io = dynamic_cast<Vell::FileIOException*>(e);
        result.writeError = io != nullptr && io->getExceptionType() == Vell::FileIOException::kWriteError;
        delete e;
    }
    return result;
}

// The hidden names a side file `name` waits under in `folder` (".<name>.<12 hex digits>.tmp").
std::vector<std::string> hiddenNamesOf(std::string const& folder, std::string const& name)
{
    std::vector<std::string> found;
    std::string const prefix = "." + name + ".";
    for (std::string const& entry : VellTest::directoryNames(folder)) {
        if (entry.size() == prefix.size() + 16 && entry.compare(0, prefix.size(), prefix) == 0 &&
            entry.compare(entry.size() - 4, 4, ".tmp") == 0)
            found.push_back(entry);
    }
    return found;
}

// How another program comes to hold a parked file's hidden name.
enum class Taking {
    Recreated,   // removes the file and makes its own under the name (its inode may be the same)
    RenamedOver, // renames a file of its own over the name
};

// Another program's file put under the hidden name of the side file `name`, the same size as the
// file written there but other bytes: what it put there, or an empty `hidden` when it found no
// single such name.
struct TheirFile {
    std::string hidden;
    Bytes bytes;

    void take(std::string const& folder, std::string const& name, Taking taking)
    {
        std::vector<std::string> const found = hiddenNamesOf(folder, name);
        if (found.size() != 1)
            return;
        std::string const path = folder + "/" + found.front();
        Bytes const written = VellTest::readBytes(path);
        bytes.clear();
        for (std::size_t i = 0; i < written.size(); ++i)
            bytes.push_back(static_cast<unsigned char>("theirs\n"[i % 7]));
        if (taking == Taking::Recreated) {
            if (::unlink(path.c_str()) != 0)
                return;
            VellTest::writeBytes(path, bytes);
        } else {
            std::string const own = folder + "/theirs.tmp";
            VellTest::writeBytes(own, bytes);
            if (::rename(own.c_str(), path.c_str()) != 0)
                return;
        }
        hidden = found.front();
    }
};

// Runs `before(to)` ahead of every rename the writers' outputs make, while it lives.
class BeforeEachRename {
public:
    explicit BeforeEachRename(std::function<void(std::string const&)> before)
    {
        saved() = WriterOutput::placingCalls();
        hook() = std::move(before);
        WriterOutput::placingCalls().rename = [](char const* from, char const* to) {
            if (hook())
                hook()(to);
            return saved().rename(from, to);
        };
    }
    ~BeforeEachRename()
    {
        WriterOutput::placingCalls() = saved();
        hook() = nullptr;
    }
    BeforeEachRename(BeforeEachRename const&) = delete;
    BeforeEachRename& operator=(BeforeEachRename const&) = delete;

private:
    static WriterOutput::PlacingCalls& saved()
    {
        static WriterOutput::PlacingCalls calls;
        return calls;
    }
    static std::function<void(std::string const&)>& hook()
    {
        static std::function<void(std::string const&)> before;
        return before;
    }
};

// The session's run time is its own, with no way to put another in front of it: an explicit
// instantiation may name a private member, and so reaches it.
template <Vell::RunTimeInterface* Vell::VELLSession::*Member>
struct SessionRunTime {
    friend Vell::RunTimeInterface*& runTimeOf(Vell::VELLSession& session) { return session.*Member; }
};
template struct SessionRunTime<&Vell::VELLSession::mRunTime>;
Vell::RunTimeInterface*& runTimeOf(Vell::VELLSession& session);

// Keeps the lines told to the session's debug output while it lives, everything else going on to
// the session's own run time.
class DebugLines : public VellTest::ForwardingRunTime {
public:
    explicit DebugLines(Vell::VELLSession& session) : ForwardingRunTime(runTimeOf(session)), mSession(session)
    {
        runTimeOf(mSession) = this;
    }
    ~DebugLines() override { runTimeOf(mSession) = mReal; }

    std::vector<std::string> lines;

    void debugOutput(char* text) override { lines.push_back(text); }

private:
    Vell::VELLSession& mSession;
};

std::string anotherFileText(std::string const& path)
{
    return "Write file error: \"" + path + "\": another file has taken the place of the file written";
}

class ParkedSideFiles : public VellTest::SessionTest {};

// Another program takes the world file's hidden name while it is parked: TIFF's between its
// answer and its close, PNG's as the image is renamed into place. The world file is not placed (a
// stale or old one stays byte for byte, none is made beside a new name) and the other program's
// file stays under the hidden name with its bytes; the image and the .res are placed. TIFF tells
// the refusal through the debug output, PNG raises it.
TEST_F(ParkedSideFiles, AHiddenNameTakenByAnotherFileIsNeitherPlacedNorRemoved)
{
    struct Case {
        char const* writer;
        Taking taking;
        bool existing; // over an image (TIFF: beside stale side files)
    };
    Case const cases[] = {
        {"TIFF", Taking::Recreated, false}, {"TIFF", Taking::RenamedOver, false},
        {"TIFF", Taking::Recreated, true},  {"TIFF", Taking::RenamedOver, true},
        {"PNG", Taking::Recreated, false},  {"PNG", Taking::RenamedOver, false},
        {"PNG", Taking::Recreated, true},   {"PNG", Taking::RenamedOver, true},
    };
    int folders = 0;
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.writer) + (c.taking == Taking::Recreated ? ", recreated" : ", renamed over") +
                     (c.existing ? ", over old side files" : ", a new name"));
        WriterCase const writer = writerNamed(c.writer);
        bool const tiff = std::string(c.writer) == "TIFF";
        Image const image = makeImage(writer.kind, 40, 30, 11);
        std::string const folder = dir.file("case" + std::to_string(folders++));
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        std::string const path = folder + "/" + imageName(writer);
        std::string const world = folder + "/" + worldName(writer);
        std::string const reference = folder + "/reference." + writer.extension;
        ASSERT_TRUE(writeWithSideFiles(writer, reference, image, kNewPlacement).answered);
        Bytes const expected = gdalSamples(reference, writer.gdalDriver);
        ASSERT_FALSE(expected.empty());
        for (std::string const& name : {reference, folder + "/reference.res",
                                        folder + "/reference." + worldExtension(writer)})
            ASSERT_EQ(::unlink(name.c_str()), 0) << name;
        if (c.existing) {
            ASSERT_TRUE(writeWithSideFiles(writer, path, makeImage(writer.kind, 40, 30, 12), kOldPlacement).answered);
            if (tiff) {
                ASSERT_EQ(::unlink(path.c_str()), 0);
            }
        }
        Bytes const oldWorld = c.existing ? VellTest::readBytes(world) : Bytes();

        TheirFile theirs;
        Written written;
        if (tiff) {
            DebugLines debug(*session);
            written = writeWithSideFiles(writer, path, image, kNewPlacement, nullptr,
                                         [&] { theirs.take(folder, worldName(writer), c.taking); });
            EXPECT_TRUE(written.answered && written.failure.empty()) << written.failure;
            EXPECT_EQ(debug.lines, std::vector<std::string>{"TiffWriteFile: " + anotherFileText(world)});
        } else {
            BeforeEachRename const atTheImage([&](std::string const& to) {
                if (to == path && theirs.hidden.empty())
                    theirs.take(folder, worldName(writer), c.taking);
            });
            written = writeWithSideFiles(writer, path, image, kNewPlacement);
            EXPECT_TRUE(written.writeError) << written.failure;
            EXPECT_EQ(written.failure, anotherFileText(world));
        }
        ASSERT_FALSE(theirs.hidden.empty()) << "no single parked world file to take";

        EXPECT_TRUE(VellTest::exists(folder + "/" + theirs.hidden)) << "the other program's file removed";
        if (VellTest::exists(folder + "/" + theirs.hidden)) {
            EXPECT_TRUE(VellTest::readBytes(folder + "/" + theirs.hidden) == theirs.bytes)
                << "the other program's file changed";
        }
        if (VellTest::exists(world)) {
            EXPECT_FALSE(VellTest::readBytes(world) == theirs.bytes) << "the other program's file placed";
        }
        if (c.existing) {
            EXPECT_TRUE(VellTest::readBytes(world) == oldWorld) << "the old world file changed";
        } else {
            EXPECT_FALSE(VellTest::exists(world)) << "a world file placed beside a new name";
        }
        EXPECT_TRUE(gdalSamples(path, writer.gdalDriver) == expected) << "the image in place";
        std::unique_ptr<Vell::ImageFormatCodec> const codec(writer.makeCodec());
        Vell::Point3d insertion;
        EXPECT_TRUE(VellTest::resourceInsertion(*codec, path, image.size.height, image.size.width, insertion) &&
                    insertion.x == kNewPlacement.x && insertion.y == kNewPlacement.y)
            << "the .res is the new one";
        std::vector<std::string> names{imageName(writer), "image.res", theirs.hidden};
        if (c.existing)
            names.push_back(worldName(writer));
        std::sort(names.begin(), names.end());
        EXPECT_EQ(VellTest::directoryNames(folder), names) << "the image, the .res, the old world file if any and "
                                                              "the other program's file, nothing else";
    }
}

// A page a forked child writes its text to for its parent.
class SharedText {
public:
    SharedText() : mPage(::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0)) {}
    ~SharedText()
    {
        if (mapped())
            ::munmap(mPage, kSize);
    }
    SharedText(SharedText const&) = delete;
    SharedText& operator=(SharedText const&) = delete;

    bool mapped() const { return mPage != MAP_FAILED; }
    void set(std::string const& text) { std::snprintf(static_cast<char*>(mPage), kSize, "%s", text.c_str()); }
    char const* text() const { return static_cast<char const*>(mPage); }

private:
    static constexpr std::size_t kSize = 4096;
    void* mPage;
};

// As the unprivileged user 65534 (root ignores a file's mode), in a folder of its own: its old
// image has a world file of mode 0200, which it may write but not read, and a .res. A write over
// it with a new placement (TIFF: beside the stale side files, as it takes new names only) is
// answered written, nothing raised or told, its world file in place holding the new placement and
// still 0200, the .res new, nothing hidden left.
class ParkedSideFileModes : public VellTest::SessionTest, public ::testing::WithParamInterface<WriterCase> {};

TEST_P(ParkedSideFileModes, ASideFileItsOwnerMayNotReadIsPlacedKeepingItsMode)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give files to another user and switch to that user";
    WriterCase const& writer = GetParam();
    Image const image = makeImage(writer.kind, 40, 30, 21);
    std::string const reference = dir.file(std::string("reference.") + writer.extension);
    ASSERT_TRUE(writeWithSideFiles(writer, reference, image, kNewPlacement).answered);
    Bytes const expected = gdalSamples(reference, writer.gdalDriver);
    ASSERT_FALSE(expected.empty());

    std::string const folder = dir.file("theirs");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    std::string const path = folder + "/" + imageName(writer);
    std::string const world = folder + "/" + worldName(writer);
    ASSERT_TRUE(writeWithSideFiles(writer, path, makeImage(writer.kind, 40, 30, 22), kOldPlacement).answered);
    if (std::string(writer.what) == "TIFF") {
        ASSERT_EQ(::unlink(path.c_str()), 0);
    }
    for (std::string const& name : VellTest::directoryNames(folder))
        ASSERT_EQ(::chown((folder + "/" + name).c_str(), 65534, 65534), 0) << name;
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(world.c_str(), 0200), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);

    SharedText said;
    ASSERT_TRUE(said.mapped());
    int const code = VellTest::exitCodeInChild([&] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            return 77;
        DebugLines debug(*session);
        Written const written = writeWithSideFiles(writer, path, image, kNewPlacement);
        std::string text = written.failure;
        for (std::string const& line : debug.lines)
            text += (text.empty() ? "told: " : "; told: ") + line;
        said.set(text);
        return written.answered ? 0 : 1;
    });
    if (code == 77)
        GTEST_SKIP() << "cannot switch to user 65534";
    EXPECT_EQ(code, 0) << "not written";
    EXPECT_STREQ(said.text(), "") << "a failure raised or told";
    EXPECT_TRUE(gdalSamples(path, writer.gdalDriver) == expected) << "the image in place";
    EXPECT_TRUE(placedAt(writer, path, kNewPlacement, image.size));
    struct stat status {};
    ASSERT_EQ(::stat(world.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0200u);
    EXPECT_EQ(status.st_uid, 65534u);
    EXPECT_EQ(VellTest::directoryNames(folder), imageAndSideFiles(writer));
}

INSTANTIATE_TEST_SUITE_P(Writers, ParkedSideFileModes, ::testing::ValuesIn(everyWriter()), WriterCases::caseName);

// Goes back to the working directory it found when it goes.
class WorkingDirectory {
public:
    WorkingDirectory() : mFound(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~WorkingDirectory()
    {
        if (mFound >= 0) {
            EXPECT_EQ(::fchdir(mFound), 0);
            ::close(mFound);
        }
    }
    WorkingDirectory(WorkingDirectory const&) = delete;
    WorkingDirectory& operator=(WorkingDirectory const&) = delete;

    bool found() const { return mFound >= 0; }

private:
    int mFound;
};

// TIFF and DEM take their name as they are named. Named "image.<extension>" with folder A the
// working directory, which becomes folder B between the naming and the frame's write, or between
// the answer and the close (where TIFF places its files): written, nothing raised or told, the
// image and both side files whole in A, nothing in B, nothing hidden left.
TEST_F(ParkedSideFiles, ARelativeNameIsPlacedWhereItWasNamed)
{
    enum class When { BeforeTheWrite, BeforeTheClose };
    struct Case {
        char const* writer;
        When when;
    };
    Case const cases[] = {
        {"TIFF", When::BeforeTheWrite},
        {"TIFF", When::BeforeTheClose},
        {"DEM", When::BeforeTheWrite},
        {"DEM", When::BeforeTheClose},
    };
    WorkingDirectory const restore;
    ASSERT_TRUE(restore.found());
    int folders = 0;
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.writer) +
                     (c.when == When::BeforeTheWrite ? ", before the write" : ", before the close"));
        WriterCase const writer = writerNamed(c.writer);
        Image const image = makeImage(writer.kind, 40, 30, 31);
        std::string const reference = dir.file("reference" + std::to_string(folders) + "." + writer.extension);
        ASSERT_TRUE(writeWithSideFiles(writer, reference, image, kNewPlacement).answered);
        Bytes const expected = gdalSamples(reference, writer.gdalDriver);
        ASSERT_FALSE(expected.empty());
        std::string const a = dir.file("a" + std::to_string(folders));
        std::string const b = dir.file("b" + std::to_string(folders++));
        ASSERT_EQ(::mkdir(a.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(b.c_str(), 0755), 0);

        ASSERT_EQ(::chdir(a.c_str()), 0);
        std::function<void()> const toB = [&] { ASSERT_EQ(::chdir(b.c_str()), 0); };
        Written written;
        std::vector<std::string> told;
        {
            DebugLines debug(*session);
            written = writeWithSideFiles(writer, imageName(writer), image, kNewPlacement,
                                         c.when == When::BeforeTheWrite ? toB : nullptr,
                                         c.when == When::BeforeTheClose ? toB : nullptr);
            told = debug.lines;
        }
        EXPECT_TRUE(written.answered && written.failure.empty()) << written.failure;
        EXPECT_EQ(told, std::vector<std::string>{}) << "a failure told";
        std::string const path = a + "/" + imageName(writer);
        EXPECT_TRUE(gdalSamples(path, writer.gdalDriver) == expected) << "the image in place";
        EXPECT_TRUE(placedAt(writer, path, kNewPlacement, image.size));
        EXPECT_EQ(VellTest::directoryNames(a), imageAndSideFiles(writer));
        EXPECT_EQ(VellTest::directoryNames(b), std::vector<std::string>{});
    }
}

} // namespace
