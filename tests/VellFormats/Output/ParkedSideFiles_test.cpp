// A side file waits under a hidden name beside its own, closed, until the image has taken its
// name: it is placed only if that name still holds the file written, with the bytes written, which
// a harmless touch of it (its access or modification time, an attribute, its mode or owner, a
// backup's hard link) does not change, nor a mount of its folder over itself; new bytes do, even
// with its times set back. The writer looks at
// every waiting side file before the image takes its name: one another program took, removed or
// changed, or one placing must open that its writer may no longer read, refuses the write there,
// the old files staying byte for byte, the writer's own files removed (where the file system gives
// no file handles too) and the other program's file neither placed nor removed. The image's own
// hidden file is placed only while it is the file written. Placing a side file needs no access its
// mode denies (a world file its owner may write but not read). An image named by a relative path
// lands, with its side files, in the folder that was the working directory when it was named,
// whatever the working directory is when it is placed, where no whole name of that folder can be
// made too (under an ancestor the writer may not search, too deep for getcwd).
#include "Vell/FileWriteDescriptor.h"
#include "Vell/FormatCodecExceptions.h"
#include "Vell/RunTimeInterface.h"
#include "Vell/VELLSession.h"
#include "VellFormats/Correlation/FormatCodecWorldCorrelation.h"
#include "VellFormats/Output/WriterOutput.h"

#include "WriterCases.h"

#include "ChildExit.h"
#include "FewDescriptors.h"
#include "FuseProgram.h"
#include "DebugLines.h"
#include "ForwardingRunTime.h"
#include "ImageRows.h"
#include "LoopbackSftp.h"
#include "PrivateMountChild.h"
#include "QuirkyFolder.h"
#include "SharedText.h"
#include "SideFilePlacement.h"
#include "TestSupport.h"

#include <gdal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using VellTest::Bytes;
using VellTest::SharedText;
using WriterCases::everyWriter;
using WriterCases::gdalSamples;
using WriterCases::georeferenceElevation;
using WriterCases::Image;
using WriterCases::Kind;
using WriterCases::kNewPlacement;
using WriterCases::kOldPlacement;
using WriterCases::LastRowHook;
using WriterCases::makeImage;
using WriterCases::placedAt;
using WriterCases::SidePlacement;
using WriterCases::WriterCase;
using WriterCases::worldExtension;
using WriterCases::writerNamed;

std::string imageName(WriterCase const& writer) { return std::string("image.") + writer.extension; }

std::string worldName(WriterCase const& writer) { return "image." + worldExtension(writer); }

// The image and its two side files, sorted as directoryNames sorts.
std::vector<std::string> imageAndSideFiles(WriterCase const& writer)
{
    std::vector<std::string> names{imageName(writer), "image.res", worldName(writer)};
    std::sort(names.begin(), names.end());
    return names;
}

// What a write came to: the frame's answer, or the library's exception, and what it told the
// debug output where that was kept.
struct Written {
    bool answered = false;
    bool writeError = false; // a FileIOException of type kWriteError
    std::string failure;
    std::vector<std::string> told;
};

// Writes `image` to `path` with both side files at `at`, running `afterNaming` between the naming
// and the frame's write, `beforeClose` between the writer's answer and its close (where TIFF puts
// its files in place) and `atLastRow` as the last row is read.
Written writeWithSideFiles(WriterCase const& writer, std::string const& path, Image const& image, SidePlacement at,
                           std::function<void()> const& afterNaming = nullptr,
                           std::function<void()> const& beforeClose = nullptr,
                           std::function<void()> const& atLastRow = nullptr)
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
        result.answered = descriptor->writeImageFrame(new LastRowHook(image, atLastRow));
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

// How another program comes to hold a parked file's hidden name, or leaves it empty.
enum class Taking {
    Recreated,   // removes the file and makes its own under the name (its inode may be the same)
    RenamedOver, // renames a file of its own over the name
    Removed,     // removes the file, nothing in its place
};

// Another program's file put under the hidden name of the file `name` waits under, the same size as
// the file written there (64 bytes at least) but other bytes: what it put there (nothing when it
// removed it), or an empty `hidden` when it found no single such name.
struct TheirFile {
    std::string hidden;
    Bytes bytes;

    void take(std::string const& folder, std::string const& name, Taking taking)
    {
        std::vector<std::string> const found = hiddenNamesOf(folder, name);
        if (found.size() != 1)
            return;
        std::string const path = folder + "/" + found.front();
        bytes.clear();
        // Not read where it is only removed: a file being written may not be readable (rclone).
        std::size_t const size = taking == Taking::Removed ? 0 : std::max<std::size_t>(VellTest::readBytes(path).size(), 64);
        for (std::size_t i = 0; i < size; ++i)
            bytes.push_back(static_cast<unsigned char>("theirs\n"[i % 7]));
        if (taking != Taking::RenamedOver) {
            if (::unlink(path.c_str()) != 0)
                return;
            if (taking == Taking::Recreated)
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
        WriterOutput::placingCalls().rename = [](char const* from, char const* to, unsigned int flags) {
            if (hook())
                hook()(to);
            return saved().rename(from, to, flags);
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

using VellTest::DebugLines;

std::string anotherFileText(std::string const& path)
{
    return "Write file error: \"" + path + "\": another file has taken the place of the file written";
}

// When another program acts on a write's files.
enum class When {
    AtTheLastRow,     // the side files (TIFF's: none yet) and the image's hidden file wait
    BeforeTheClose,   // TIFF's answer given: its image and side files wait for the close
    AtTheImageRename, // after the writer's last look, as the image takes its name
    AfterTheNaming,   // between the naming and the frame: nothing written yet
};

// The moment a writer's files wait to be placed: the last row, TIFF's close.
When whileWaiting(WriterCase const& writer)
{
    return std::string(writer.what) == "TIFF" ? When::BeforeTheClose : When::AtTheLastRow;
}

// writeWithSideFiles running `act` once at `when` (none for null), the lines told to the debug
// output kept.
Written writeActing(Vell::VELLSession& session, WriterCase const& writer, std::string const& path,
                    Image const& image, SidePlacement at, When when, std::function<void()> const& act)
{
    DebugLines debug(session);
    Written written;
    if (when == When::AtTheImageRename) {
        bool acted = false;
        BeforeEachRename const atTheImage([&](std::string const& to) {
            if (to == path && !acted && act) {
                acted = true;
                act();
            }
        });
        written = writeWithSideFiles(writer, path, image, at);
    } else {
        written = writeWithSideFiles(writer, path, image, at, when == When::AfterTheNaming ? act : nullptr,
                                     when == When::BeforeTheClose ? act : nullptr,
                                     when == When::AtTheLastRow ? act : nullptr);
    }
    written.told = debug.lines;
    return written;
}

// What a write raised and told, "" for nothing.
std::string saidBy(Written const& written)
{
    std::string text = written.failure;
    for (std::string const& line : written.told)
        text += (text.empty() ? "told: " : "; told: ") + line;
    return text;
}

// A folder entry as compared: "<name>: <size> bytes, <FNV-1a of the bytes>".
std::string entryOf(std::string const& name, Bytes const& bytes)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char byte : bytes)
        hash = (hash ^ byte) * 1099511628211ull;
    char text[32];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return name + ": " + std::to_string(bytes.size()) + " bytes, " + text;
}

// Every name in the folder, hidden ones too, with what it holds (entryOf), sorted.
std::vector<std::string> folderContents(std::string const& folder)
{
    std::vector<std::string> entries;
    for (std::string const& name : VellTest::directoryNames(folder))
        entries.push_back(entryOf(name, VellTest::readBytes(folder + "/" + name)));
    std::sort(entries.begin(), entries.end());
    return entries;
}

// `state` with the other program's file, when it left one.
std::vector<std::string> withTheirs(std::vector<std::string> state, TheirFile const& theirs, Taking taking)
{
    if (taking != Taking::Removed)
        state.push_back(entryOf(theirs.hidden, theirs.bytes));
    std::sort(state.begin(), state.end());
    return state;
}

// Makes `folder` holding, when `existing`, this writer's old image (seed 12) and its side files
// at kOldPlacement; TIFF's old image is removed, as it takes new names only: its stale side files
// stay.
void makeCaseFolder(WriterCase const& writer, std::string const& folder, bool existing)
{
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0) << folder;
    if (!existing)
        return;
    std::string const path = folder + "/" + imageName(writer);
    ASSERT_TRUE(writeWithSideFiles(writer, path, makeImage(writer.kind, 40, 30, 12), kOldPlacement).answered);
    if (std::string(writer.what) == "TIFF") {
        ASSERT_EQ(::unlink(path.c_str()), 0);
    }
}

char const* takingName(Taking taking)
{
    return taking == Taking::Recreated ? "recreated" : taking == Taking::RenamedOver ? "renamed over" : "removed";
}

class ParkedSideFiles : public VellTest::SessionTest {};

// Another program takes the world file's hidden name while it waits, in each of three ways. Before
// the image's commit (the last row; TIFF's close), the writer refuses the write before the image
// takes its name: PNG, JFIF, JPEG 2000 and DEM raise it, TIFF answers written and tells it,
// placing no image (the name it took given back). The folder then holds the old image and side
// files byte for byte (none beside a new name; TIFF's stale side files) and the other program's
// file under the hidden name with its bytes, nothing else. As PNG's image is renamed into place,
// after the writer's last look, the image and the .res are placed, the world file is not (an old
// one stays byte for byte, none is made beside a new name), the refusal raised, and the other
// program's file stays under the hidden name with its bytes.
TEST_F(ParkedSideFiles, AHiddenNameTakenByAnotherFileIsNeitherPlacedNorRemoved)
{
    struct Case {
        char const* writer;
        Taking taking;
        bool existing; // over an image (TIFF: beside stale side files)
        When when;
    };
    std::vector<Case> cases;
    for (WriterCase const& writer : everyWriter()) {
        for (Taking taking : {Taking::Recreated, Taking::RenamedOver, Taking::Removed}) {
            for (bool existing : {false, true})
                cases.push_back({writer.what, taking, existing, whileWaiting(writer)});
        }
    }
    for (Taking taking : {Taking::Recreated, Taking::RenamedOver}) {
        for (bool existing : {false, true})
            cases.push_back({"PNG", taking, existing, When::AtTheImageRename});
    }
    int folders = 0;
    for (Case const& c : cases) {
        char const* const whens[] = {"at the last row", "before the close", "at the image's rename"};
        SCOPED_TRACE(std::string(c.writer) + ", " + takingName(c.taking) + ", " + whens[int(c.when)] +
                     (c.existing ? ", over old side files" : ", a new name"));
        WriterCase const writer = writerNamed(c.writer);
        bool const tiff = std::string(c.writer) == "TIFF";
        Image const image = makeImage(writer.kind, 40, 30, 11);
        std::string const folder = dir.file("case" + std::to_string(folders++));
        std::string const path = folder + "/" + imageName(writer);
        std::string const world = folder + "/" + worldName(writer);
        ASSERT_NO_FATAL_FAILURE(makeCaseFolder(writer, folder, c.existing));
        std::string const reference = folder + "/reference." + writer.extension;
        ASSERT_TRUE(writeWithSideFiles(writer, reference, image, kNewPlacement).answered);
        Bytes const expected = gdalSamples(reference, writer.gdalDriver);
        ASSERT_FALSE(expected.empty());
        for (std::string const& name : {reference, folder + "/reference.res",
                                        folder + "/reference." + worldExtension(writer)})
            ASSERT_EQ(::unlink(name.c_str()), 0) << name;
        std::vector<std::string> const before = folderContents(folder);
        Bytes const oldWorld = c.existing ? VellTest::readBytes(world) : Bytes();

        TheirFile theirs;
        Written const written = writeActing(*session, writer, path, image, kNewPlacement, c.when,
                                            [&] { theirs.take(folder, worldName(writer), c.taking); });
        ASSERT_FALSE(theirs.hidden.empty()) << "no single parked world file to take";

        if (c.when != When::AtTheImageRename) {
            std::string const refused = c.taking == Taking::Removed
                                            ? "Write file error: \"" + world + "\": No such file or directory"
                                            : anotherFileText(world);
            if (tiff) {
                EXPECT_TRUE(written.answered && written.failure.empty()) << written.failure;
                EXPECT_EQ(written.told, std::vector<std::string>{"TiffWriteFile: " + refused});
                EXPECT_FALSE(VellTest::exists(path)) << "the image placed, or its name not given back";
            } else {
                EXPECT_TRUE(written.writeError) << written.failure;
                EXPECT_EQ(written.failure, refused);
            }
            EXPECT_EQ(folderContents(folder), withTheirs(before, theirs, c.taking))
                << "the old files byte for byte and the other program's file, nothing else";
            continue;
        }

        EXPECT_TRUE(written.writeError) << written.failure;
        EXPECT_EQ(written.failure, anotherFileText(world));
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

// Makes this process user and group 65534, with no other group. Where `rootSaved`, root stays its
// saved user and group, for the test to act as root (seteuid(0)) while the files wait. False when
// the system refuses.
bool becomeUser65534(bool rootSaved)
{
    if (::setgroups(0, nullptr) != 0)
        return false;
    if (rootSaved)
        return ::setresgid(65534, 65534, 0) == 0 && ::setresuid(65534, 65534, 0) == 0;
    return ::setgid(65534) == 0 && ::setuid(65534) == 0;
}

// Gives `folder` and every file in it to user 65534.
void giveToUser65534(std::string const& folder)
{
    for (std::string const& name : VellTest::directoryNames(folder))
        ASSERT_EQ(::chown((folder + "/" + name).c_str(), 65534, 65534), 0) << name;
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
}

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
    ASSERT_NO_FATAL_FAILURE(giveToUser65534(folder));
    ASSERT_EQ(::chmod(world.c_str(), 0200), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);

    SharedText said;
    ASSERT_TRUE(said.mapped());
    int const code = VellTest::exitCodeInChild([&] {
        if (!becomeUser65534(false))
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
    VELL_SKIP_SWEEP_UNDER_TSAN();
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

// A touch another program (a backup tool, a file manager) may give a file, its content untouched.
enum class Touch { AccessTime, ModificationTime, Attribute, Mode, Owner, BackupLink };

// Gives `path` the touch, `backup` naming the hard link a backup makes; "" or why it failed.
std::string touch(Touch how, std::string const& path, std::string const& backup)
{
    int done = -1;
    switch (how) {
    case Touch::AccessTime: {
        // As touch -a: the modification time left as it is.
        struct timespec const times[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
        done = ::utimensat(AT_FDCWD, path.c_str(), times, 0);
        break;
    }
    case Touch::ModificationTime: {
        // As touch -m -d, a second on, so that no clock's grain keeps it.
        struct stat status {};
        if (::stat(path.c_str(), &status) != 0)
            break;
        struct timespec const times[2] = {{0, UTIME_OMIT}, {status.st_mtim.tv_sec + 1, status.st_mtim.tv_nsec}};
        done = ::utimensat(AT_FDCWD, path.c_str(), times, 0);
        break;
    }
    case Touch::Attribute: done = ::setxattr(path.c_str(), "user.backup", "1", 1, 0); break;
    case Touch::Mode: {
        struct stat status {};
        done = ::stat(path.c_str(), &status) == 0 ? ::chmod(path.c_str(), (status.st_mode & 07777) | S_IRGRP) : -1;
        break;
    }
    case Touch::Owner: done = ::chown(path.c_str(), 65534, 65534); break;
    case Touch::BackupLink: done = ::link(path.c_str(), backup.c_str()); break;
    }
    return done == 0 ? std::string() : std::string("the touch failed: ") + std::strerror(errno);
}

class ParkedFilesOfEachWriter : public VellTest::SessionTest, public ::testing::WithParamInterface<WriterCase> {
protected:
    // What the image written reads back as, written elsewhere with nothing in its way.
    Bytes referenceSamples(Image const& image)
    {
        WriterCase const& writer = GetParam();
        // A name of its own each time: TIFF takes new names only.
        std::string const reference =
            dir.file("reference" + std::to_string(mReferences++) + "." + writer.extension);
        if (!writeWithSideFiles(writer, reference, image, kNewPlacement).answered)
            return Bytes();
        return gdalSamples(reference, writer.gdalDriver);
    }

    // On the tests' FUSE file system with `quirks`, one mount for every case: a write of `seed`'s
    // image beside a new name and over old files (TIFF: stale side files), `meanwhile(folder)`
    // ("" or why not) run as the files wait (the last row; TIFF's close), is placed whole, nothing
    // hidden left; and one whose world file's waiting file another program removes first leaves none
    // of its files, "Write file error: "<world file>": No such file or directory" (TIFF: answered
    // written, told, no image placed), the folder byte for byte as before.
    void expectWrittenOrLeftAsItWas(VellTest::Quirks quirks, std::uint64_t seed,
                                    std::function<std::string(std::string const&)> const& meanwhile);

private:
    int mReferences = 0;
};

// A harmless touch of a waiting file, the world file's hidden one or the image's own, as the files
// wait (the last row; TIFF's close), beside a new name and over an old image with old side files
// (TIFF: beside stale ones): its access or modification time, an attribute, its mode or owner, a
// backup's hard link. Written, nothing raised or told, the image and both side files placed anew,
// nothing hidden left.
TEST_P(ParkedFilesOfEachWriter, AHarmlessTouchOfAWaitingFileNeverFailsTheWrite)
{
    WriterCase const& writer = GetParam();
    struct Case {
        char const* what;
        Touch touch;
    };
    Case const touches[] = {
        {"the access time", Touch::AccessTime},
        {"touch -m", Touch::ModificationTime},
        {"an extended attribute", Touch::Attribute},
        {"chmod g+r", Touch::Mode},
        {"chown 65534:65534", Touch::Owner},
        {"a hard link in a backup folder", Touch::BackupLink},
    };
    bool const root = ::geteuid() == 0;
    Image const image = makeImage(writer.kind, 40, 30, 11);
    Bytes const expected = referenceSamples(image);
    ASSERT_FALSE(expected.empty());
    std::string const backups = dir.file("backup");
    ASSERT_EQ(::mkdir(backups.c_str(), 0755), 0);
    int folders = 0;
    for (Case const& t : touches) {
        if (t.touch == Touch::Owner && !root)
            continue;
        for (bool worldFile : {true, false}) {
            for (bool existing : {false, true}) {
                SCOPED_TRACE(std::string(t.what) + " of " + (worldFile ? "the world file's" : "the image's") +
                             " hidden file, " + (existing ? "over old side files" : "a new name"));
                std::string const folder = dir.file("case" + std::to_string(folders));
                std::string const backup = backups + "/case" + std::to_string(folders++);
                std::string const path = folder + "/" + imageName(writer);
                ASSERT_NO_FATAL_FAILURE(makeCaseFolder(writer, folder, existing));

                std::string touched = "not touched";
                std::function<void()> const act = [&] {
                    std::vector<std::string> const hidden =
                        hiddenNamesOf(folder, worldFile ? worldName(writer) : imageName(writer));
                    touched = hidden.size() == 1 ? touch(t.touch, folder + "/" + hidden.front(), backup)
                                                 : "no single hidden file to touch";
                };
                Written const written =
                    writeActing(*session, writer, path, image, kNewPlacement, whileWaiting(writer), act);
                EXPECT_EQ(touched, "");
                EXPECT_TRUE(written.answered) << "not written";
                EXPECT_EQ(saidBy(written), "") << "a failure raised or told";
                EXPECT_TRUE(gdalSamples(path, writer.gdalDriver) == expected) << "the image in place";
                EXPECT_TRUE(placedAt(writer, path, kNewPlacement, image.size));
                EXPECT_EQ(VellTest::directoryNames(folder), imageAndSideFiles(writer)) << "nothing hidden left";
            }
        }
    }
    if (!root)
        GTEST_SKIP() << "chown 65534:65534: needs root to give a file to another user";
}

// The refusal of an image whose hidden name another file took (or that holds none, for `reason`), by
// writer.
std::string imageRefused(WriterCase const& writer, std::string const& path,
                         std::string const& reason = "another file has taken the place of the file written")
{
    std::string const why = ": " + reason;
    std::string const what = writer.what;
    if (what == "DEM")
        return "Could not write DEM file " + path + why;
    if (what == "JPEG2000")
        return "CJp2Compressor: cannot write " + path + why;
    if (what == "TIFF")
        return "TiffWriteFile: cannot write " + path + why;
    return "Cannot write output file " + path + why;
}

// Another program renames its own file over the image's hidden name as the files wait (the last
// row; TIFF's close), beside a new name and over an old image (not TIFF), both side files set: the
// image is refused, raised (TIFF: answered written, told, the name it took given back), and the
// folder holds the old image and side files byte for byte (none beside a new name) and the other
// program's file under the hidden name with its bytes, nothing else.
TEST_P(ParkedFilesOfEachWriter, AnImageWhoseHiddenNameAnotherFileTookIsNotPlaced)
{
    WriterCase const& writer = GetParam();
    bool const tiff = std::string(writer.what) == "TIFF";
    Image const image = makeImage(writer.kind, 40, 30, 11);
    int folders = 0;
    for (bool existing : {false, true}) {
        if (tiff && existing)
            continue;
        SCOPED_TRACE(existing ? "over an old image" : "a new name");
        std::string const folder = dir.file("case" + std::to_string(folders++));
        std::string const path = folder + "/" + imageName(writer);
        ASSERT_NO_FATAL_FAILURE(makeCaseFolder(writer, folder, existing));
        std::vector<std::string> const before = folderContents(folder);

        TheirFile theirs;
        Written const written = writeActing(*session, writer, path, image, kNewPlacement, whileWaiting(writer),
                                            [&] { theirs.take(folder, imageName(writer), Taking::RenamedOver); });
        ASSERT_FALSE(theirs.hidden.empty()) << "no single hidden image file to take";
        if (tiff) {
            EXPECT_TRUE(written.answered && written.failure.empty()) << written.failure;
            EXPECT_EQ(written.told, std::vector<std::string>{imageRefused(writer, path)});
            EXPECT_FALSE(VellTest::exists(path)) << "a file placed, or the name not given back";
        } else {
            EXPECT_TRUE(written.writeError) << saidBy(written);
            EXPECT_EQ(written.failure, imageRefused(writer, path));
        }
        EXPECT_EQ(folderContents(folder), withTheirs(before, theirs, Taking::RenamedOver))
            << "the old files byte for byte and the other program's file, nothing else";
    }
}

// A service that changes into its folder and then drops its privileges: as user 65534, in
// <dir>/locked/work (its own), <dir>/locked being root's with mode 0700, it writes the relative
// name "image.<extension>" with both side files: written, nothing raised or told, the image and
// both side files placed in work, nothing else there.
class DroppedPrivileges : public ParkedFilesOfEachWriter {};

TEST_P(DroppedPrivileges, ARelativeNameUnderAFolderItMayNotSearchIsWritten)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to lock a folder from another user and switch to that user";
    WriterCase const& writer = GetParam();
    Image const image = makeImage(writer.kind, 40, 30, 41);
    Bytes const expected = referenceSamples(image);
    ASSERT_FALSE(expected.empty());

    std::string const locked = dir.file("locked");
    std::string const work = locked + "/work";
    ASSERT_EQ(::mkdir(locked.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(locked.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(work.c_str(), 0755), 0);
    ASSERT_EQ(::chown(work.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(work.c_str(), 0755), 0);

    SharedText said;
    ASSERT_TRUE(said.mapped());
    int const code = VellTest::exitCodeInChild([&] {
        if (::chdir(work.c_str()) != 0)
            return 78;
        if (!becomeUser65534(false))
            return 77;
        Written const written =
            writeActing(*session, writer, imageName(writer), image, kNewPlacement, When::AtTheLastRow, nullptr);
        said.set(saidBy(written));
        return written.answered ? 0 : 1;
    });
    if (code == 77)
        GTEST_SKIP() << "cannot switch to user 65534";
    ASSERT_NE(code, 78) << "cannot change into " << work;
    EXPECT_EQ(code, 0) << "not written";
    EXPECT_STREQ(said.text(), "") << "a failure raised or told";
    std::string const path = work + "/" + imageName(writer);
    EXPECT_TRUE(gdalSamples(path, writer.gdalDriver) == expected) << "the image in place";
    EXPECT_TRUE(placedAt(writer, path, kNewPlacement, image.size));
    EXPECT_EQ(VellTest::directoryNames(work), imageAndSideFiles(writer));
}

// A permissions job run by root gives a waiting side file to another user: the unprivileged user
// 65534 writes over its own old image and side files (TIFF: beside stale ones), its effective ids
// dropped while root's stay saved, and as the files wait root gives the world file's hidden file to
// 65533:65533, its mode left as the old world file's (0644). Written, nothing raised or told, the
// image and both side files new, nothing hidden left.
TEST_P(DroppedPrivileges, AWaitingSideFileGivenToAnotherUserIsStillPlaced)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give files to other users and switch to one";
    WriterCase const& writer = GetParam();
    Image const image = makeImage(writer.kind, 40, 30, 42);
    Bytes const expected = referenceSamples(image);
    ASSERT_FALSE(expected.empty());

    std::string const folder = dir.file("theirs");
    ASSERT_NO_FATAL_FAILURE(makeCaseFolder(writer, folder, true));
    ASSERT_NO_FATAL_FAILURE(giveToUser65534(folder));
    ASSERT_EQ(::chmod((folder + "/" + worldName(writer)).c_str(), 0644), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);

    SharedText said;
    ASSERT_TRUE(said.mapped());
    int const code = VellTest::exitCodeInChild([&] {
        if (!becomeUser65534(true))
            return 77;
        std::string touched = "not touched";
        std::function<void()> const giveAway = [&] {
            std::vector<std::string> const hidden = hiddenNamesOf(folder, worldName(writer));
            if (hidden.size() != 1) {
                touched = "no single hidden world file";
                return;
            }
            std::string const path = folder + "/" + hidden.front();
            touched = ::seteuid(0) == 0 && ::chown(path.c_str(), 65533, 65533) == 0 && ::seteuid(65534) == 0
                          ? ""
                          : std::string("cannot give it away: ") + std::strerror(errno);
        };
        Written const written = writeActing(*session, writer, folder + "/" + imageName(writer), image,
                                            kNewPlacement, whileWaiting(writer), giveAway);
        said.set(touched.empty() ? saidBy(written) : touched);
        return written.answered ? 0 : 1;
    });
    if (code == 77)
        GTEST_SKIP() << "cannot switch to user 65534";
    EXPECT_EQ(code, 0) << "not written";
    EXPECT_STREQ(said.text(), "") << "a failure raised or told";
    std::string const path = folder + "/" + imageName(writer);
    EXPECT_TRUE(gdalSamples(path, writer.gdalDriver) == expected) << "the image in place";
    EXPECT_TRUE(placedAt(writer, path, kNewPlacement, image.size));
    EXPECT_EQ(VellTest::directoryNames(folder), imageAndSideFiles(writer)) << "nothing hidden left";
}

// How long a forked child may take to write, its mounts and changes of user included.
constexpr unsigned kChildSeconds = 60;

// How a write ended, as a forked child's exit code: 0 answered written, 2 refused by a write error
// raised, 1 anything else.
int exitCodeOf(Written const& written) { return written.writeError ? 2 : written.answered ? 0 : 1; }

// Expects a write that ended with `code` (exitCodeOf) and `said` (saidBy) to be answered written,
// nothing raised or told, the image (read back as `expected`) and both side files new in `folder`,
// nothing else there.
void expectPlacedWhole(WriterCase const& writer, std::string const& folder, int code, std::string const& said,
                       Image const& image, Bytes const& expected)
{
    EXPECT_EQ(code, 0) << "not answered written";
    EXPECT_EQ(said, "") << "a failure raised or told";
    std::string const path = folder + "/" + imageName(writer);
    EXPECT_TRUE(gdalSamples(path, writer.gdalDriver) == expected) << "the image in place";
    EXPECT_TRUE(placedAt(writer, path, kNewPlacement, image.size));
    EXPECT_EQ(VellTest::directoryNames(folder), imageAndSideFiles(writer)) << "the image and its side files only";
}

// Expects a write that ended with `code` and `said` to be refused with `refusal` before its image
// took its name: raised as a write error (TIFF: answered written and told, no image at `path`).
void expectRefusedBeforeTheImage(WriterCase const& writer, std::string const& path, int code,
                                 std::string const& said, std::string const& refusal)
{
    if (std::string(writer.what) == "TIFF") {
        EXPECT_EQ(code, 0) << "not answered written";
        EXPECT_EQ(said, "told: TiffWriteFile: " + refusal);
        EXPECT_FALSE(VellTest::exists(path)) << "the image placed, or its name not given back";
    } else {
        EXPECT_EQ(code, 2) << "no write error raised";
        EXPECT_EQ(said, refusal);
    }
}

// How root makes a waiting file one its writer, user 65534, may not read.
enum class Unreadable {
    GivenAway,        // chown 65533:65533, its mode kept
    GivenAwayPrivate, // chown 65533:65533, chmod 600
    NoMode,           // chmod 000
    NoOwnerRead,      // chmod u-r
    GivenAwayOpen,    // chown 65533:65533, chmod 644: still readable, but no longer the writer's
};

// "" or why it failed.
std::string makeUnreadable(Unreadable how, std::string const& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return std::string("cannot look at it: ") + std::strerror(errno);
    char const* const file = path.c_str();
    int done = -1;
    switch (how) {
    case Unreadable::GivenAway: done = ::chown(file, 65533, 65533); break;
    case Unreadable::GivenAwayPrivate: done = ::chown(file, 65533, 65533) == 0 ? ::chmod(file, 0600) : -1; break;
    case Unreadable::NoMode: done = ::chmod(file, 0); break;
    case Unreadable::NoOwnerRead: done = ::chmod(file, status.st_mode & 07777 & ~S_IRUSR); break;
    case Unreadable::GivenAwayOpen: done = ::chown(file, 65533, 65533) == 0 ? ::chmod(file, 0644) : -1; break;
    }
    return done == 0 ? std::string() : std::string("cannot change it: ") + std::strerror(errno);
}

// A permissions job run by root makes a waiting side file one its writer may not read, as the
// unprivileged user 65534 writes in a folder of its own (root's ids kept saved) and the files wait
// (the last row; TIFF's close). Over its own old image and side files (TIFF: beside stale ones),
// placing that file must open it to carry the old file's owner and mode: the write is refused before
// the image takes its name, "Write file error: "<that side file>": Permission denied" raised (TIFF:
// answered written, told, no image placed), the folder byte for byte as before, none of the
// writer's hidden files left. So is a waiting world file that must take back its old file's mode
// 0200 (which it does not have while it waits) once it is given to another user, readable by all:
// "...: Operation not permitted". Beside a new name placing is a rename only: written, nothing
// raised or told, the image and both side files placed, nothing hidden left.
TEST_P(DroppedPrivileges, AWaitingSideFilePlacingCannotOpenIsRefusedBeforeTheImage)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to take a file from its writer and switch to another user";
    WriterCase const& writer = GetParam();
    struct Case {
        char const* what;
        bool world; // the world file's hidden file, else the .res's
        Unreadable how;
        bool worldNotOwnerRead = false; // the old world file 0200, whose mode placing gives back
    };
    Case const cases[] = {
        {"the .res (0600) given to 65533:65533", false, Unreadable::GivenAway},
        {"the world file given to 65533:65533, chmod 600", true, Unreadable::GivenAwayPrivate},
        {"chmod 000 of the .res", false, Unreadable::NoMode},
        {"chmod 000 of the world file", true, Unreadable::NoMode},
        {"chmod u-r of the .res", false, Unreadable::NoOwnerRead},
        {"chmod u-r of the world file", true, Unreadable::NoOwnerRead},
        {"the world file, its old one 0200, given to 65533:65533, chmod 644", true, Unreadable::GivenAwayOpen, true},
    };
    Image const image = makeImage(writer.kind, 40, 30, 43);
    Bytes const expected = referenceSamples(image);
    ASSERT_FALSE(expected.empty());
    ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
    SharedText said;
    ASSERT_TRUE(said.mapped());
    int folders = 0;
    for (Case const& c : cases) {
        for (bool existing : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (existing ? ", over old side files" : ", a new name"));
            std::string const folder = dir.file("case" + std::to_string(folders++));
            std::string const path = folder + "/" + imageName(writer);
            std::string const side = c.world ? worldName(writer) : std::string("image.res");
            ASSERT_NO_FATAL_FAILURE(makeCaseFolder(writer, folder, existing));
            ASSERT_NO_FATAL_FAILURE(giveToUser65534(folder));
            if (existing && c.worldNotOwnerRead) {
                ASSERT_EQ(::chmod((folder + "/" + worldName(writer)).c_str(), 0200), 0);
            }
            std::vector<std::string> const before = folderContents(folder);

            said.set("");
            int const code = VellTest::exitCodeInChildWithin(kChildSeconds, [&] {
                if (!becomeUser65534(true))
                    return 77;
                std::string taken = "not taken";
                std::function<void()> const takeAway = [&] {
                    std::vector<std::string> const hidden = hiddenNamesOf(folder, side);
                    if (hidden.size() != 1) {
                        taken = "no single hidden " + side;
                        return;
                    }
                    std::string const at = folder + "/" + hidden.front();
                    taken = ::seteuid(0) == 0 ? makeUnreadable(c.how, at) : "cannot act as root";
                    if (::seteuid(65534) != 0)
                        ::_exit(78);
                    if (taken.empty() && c.how != Unreadable::GivenAwayOpen &&
                        ::faccessat(AT_FDCWD, at.c_str(), R_OK, AT_EACCESS) == 0)
                        taken = "still readable by its writer";
                };
                Written const written =
                    writeActing(*session, writer, path, image, kNewPlacement, whileWaiting(writer), takeAway);
                said.set(taken.empty() ? saidBy(written) : "not taken: " + taken);
                return exitCodeOf(written);
            });
            if (code == 77)
                GTEST_SKIP() << "cannot switch to user 65534";
            if (existing) {
                expectRefusedBeforeTheImage(writer, path, code, said.text(),
                                            "Write file error: \"" + folder + "/" + side + "\": " +
                                                (c.worldNotOwnerRead ? "Operation not permitted" : "Permission denied"));
                EXPECT_EQ(folderContents(folder), before) << "the old files byte for byte, nothing hidden left";
            } else {
                expectPlacedWhole(writer, folder, code, said.text(), image, expected);
            }
        }
    }
}

// A permissions job run by root makes an old side file one its writer may no longer write, as the
// unprivileged user 65534 writes over its own old image and side files (TIFF: beside stale ones)
// and the files wait (the last row; TIFF's close): chmod 444 of it, or it given to 65533:65533
// (mode 0644). Placing the waiting side file would replace it: the write is refused before the
// image takes its name, "Write file error: "<that side file>": Permission denied" raised (TIFF:
// answered written, told, no image placed), every old file byte for byte, none of the writer's
// hidden files left.
TEST_P(DroppedPrivileges, AnOldSideFileItsWriterMayNoLongerWriteIsRefusedBeforeTheImage)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to take a file from its writer and switch to another user";
    WriterCase const& writer = GetParam();
    struct Case {
        char const* what;
        bool world; // the old world file, else the old .res
        bool givenAway;
    };
    Case const cases[] = {
        {"chmod 444 of the old world file", true, false},
        {"the old .res given to 65533:65533", false, true},
    };
    Image const image = makeImage(writer.kind, 40, 30, 49);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
    SharedText said;
    ASSERT_TRUE(said.mapped());
    int folders = 0;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        std::string const folder = dir.file("case" + std::to_string(folders++));
        std::string const path = folder + "/" + imageName(writer);
        std::string const old = folder + "/" + (c.world ? worldName(writer) : std::string("image.res"));
        ASSERT_NO_FATAL_FAILURE(makeCaseFolder(writer, folder, true));
        ASSERT_NO_FATAL_FAILURE(giveToUser65534(folder));
        ASSERT_EQ(::chmod(old.c_str(), 0644), 0);
        std::vector<std::string> const before = folderContents(folder);

        said.set("");
        int const code = VellTest::exitCodeInChildWithin(kChildSeconds, [&] {
            if (!becomeUser65534(true))
                return 77;
            std::string locked = "not locked";
            std::function<void()> const lock = [&] {
                locked = ::seteuid(0) != 0 ? "cannot act as root"
                         : (c.givenAway ? ::chown(old.c_str(), 65533, 65533) : ::chmod(old.c_str(), 0444)) == 0
                             ? ""
                             : std::string("cannot change it: ") + std::strerror(errno);
                if (::seteuid(65534) != 0)
                    ::_exit(78);
                if (locked.empty() && ::faccessat(AT_FDCWD, old.c_str(), W_OK, AT_EACCESS) == 0)
                    locked = "still writable by its writer";
            };
            Written const written =
                writeActing(*session, writer, path, image, kNewPlacement, whileWaiting(writer), lock);
            said.set(locked.empty() ? saidBy(written) : "not locked: " + locked);
            return exitCodeOf(written);
        });
        if (code == 77)
            GTEST_SKIP() << "cannot switch to user 65534";
        expectRefusedBeforeTheImage(writer, path, code, said.text(),
                                    "Write file error: \"" + old + "\": Permission denied");
        EXPECT_EQ(folderContents(folder), before) << "the old files byte for byte, nothing hidden left";
    }
}

// Sets (or, for !on, clears) the inode flag `flag` (FS_IMMUTABLE_FL, FS_APPEND_FL) of `path`, as
// chattr does; "" or why it failed.
std::string setInodeFlag(std::string const& path, int flag, bool on)
{
    int const fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    int flags = 0;
    bool const set = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                     (flags = on ? flags | flag : flags & ~flag, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    std::string const why = set ? std::string() : std::string("cannot set its flags: ") + std::strerror(errno);
    if (fd >= 0)
        ::close(fd);
    return why;
}

// chattr +i or chattr +a, as the files wait (the last row; TIFF's close), of the world file's hidden
// file beside a new name or over old files (TIFF: stale side files), or of the old world file the
// waiting one is to replace or, where it has a second name, to be written into, on a tmpfs mounted in a child's mount namespace of its own (one for
// every case), so that the file nobody may remove goes with it. Neither can be renamed over or
// into place: the write is refused before the image takes its name, "Write file error: "<world
// file>": Operation not permitted" raised (TIFF: answered written, told, no image placed), every
// old file byte for byte, and of the writer's hidden files only a flagged one left.
TEST_P(ParkedFilesOfEachWriter, AnImmutableOrAppendOnlyWaitingOrOldFileIsRefusedBeforeTheImage)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a tmpfs and make a file immutable";
    constexpr int kNotTested = 75;
    WriterCase const& writer = GetParam();
    Image const image = makeImage(writer.kind, 40, 30, 50);
    // OldLinked: the old world file has a second name, so the waiting one is to be written into it.
    enum class Flagged { WaitingNew, WaitingOverOld, Old, OldLinked };
    struct Case {
        int flag;
        Flagged flagged;
    };
    std::vector<Case> cases;
    for (int flag : {FS_IMMUTABLE_FL, FS_APPEND_FL})
        for (Flagged flagged : {Flagged::WaitingNew, Flagged::WaitingOverOld, Flagged::Old, Flagged::OldLinked})
            cases.push_back({flag, flagged});
    // What each case's write said, what it left beyond the old files, and its exit code.
    std::vector<std::unique_ptr<SharedText>> said;
    std::vector<std::unique_ptr<SharedText>> left;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        said.push_back(std::make_unique<SharedText>());
        left.push_back(std::make_unique<SharedText>());
        ASSERT_TRUE(said.back()->mapped() && left.back()->mapped());
    }
    SharedText codes;
    ASSERT_TRUE(codes.mapped());
    std::string const at = dir.file("tmpfs");
    ASSERT_EQ(::mkdir(at.c_str(), 0755), 0);
    auto const folderOf = [&](std::size_t i) { return at + "/case" + std::to_string(i); };
    int const code = VellTest::exitCodeWithOwnMounts(kChildSeconds, [&] {
        if (::mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16m") != 0) {
            said[0]->set("cannot mount a tmpfs: " + std::string(std::strerror(errno)));
            return kNotTested;
        }
        std::string each;
        for (std::size_t i = 0; i < cases.size(); ++i) {
            Case const& c = cases[i];
            std::string const folder = folderOf(i);
            makeCaseFolder(writer, folder, c.flagged != Flagged::WaitingNew);
            if (c.flagged == Flagged::OldLinked &&
                ::link((folder + "/" + worldName(writer)).c_str(), (folder + "/world.link").c_str()) != 0)
                return 79;
            if (::testing::Test::HasFatalFailure())
                return 79;
            std::vector<std::string> const before = folderContents(folder);
            std::string flagged = "not flagged";
            std::string hidden;
            Written const written =
                writeActing(*session, writer, folder + "/" + imageName(writer), image, kNewPlacement,
                            whileWaiting(writer), [&] {
                                if (c.flagged == Flagged::Old || c.flagged == Flagged::OldLinked) {
                                    flagged = setInodeFlag(folder + "/" + worldName(writer), c.flag, true);
                                    return;
                                }
                                std::vector<std::string> const found = hiddenNamesOf(folder, worldName(writer));
                                if (found.size() != 1) {
                                    flagged = "no single hidden world file";
                                    return;
                                }
                                hidden = found.front();
                                flagged = setInodeFlag(folder + "/" + hidden, c.flag, true);
                            });
            if (!flagged.empty()) {
                said[0]->set("not flagged: " + flagged);
                return flagged.find("Operation not supported") != std::string::npos ? kNotTested : 1;
            }
            said[i]->set(saidBy(written));
            // What is left but the old files and the flagged hidden file, by its name.
            std::vector<std::string> after = folderContents(folder);
            std::vector<std::string> const names = VellTest::directoryNames(folder);
            std::string extra;
            if (!hidden.empty()) {
                if (std::find(names.begin(), names.end(), hidden) == names.end())
                    extra += "the flagged file is gone; ";
                after.erase(std::remove_if(after.begin(), after.end(),
                                           [&](std::string const& e) { return e.rfind(hidden + ": ", 0) == 0; }),
                            after.end());
            }
            if (after != before) {
                extra += "the folder differs:";
                for (std::string const& entry : after)
                    extra += " [" + entry + "]";
            }
            left[i]->set(extra);
            setInodeFlag(folder + "/" + (hidden.empty() ? worldName(writer) : hidden), c.flag, false);
            each += std::to_string(exitCodeOf(written));
        }
        codes.set(each);
        return 0;
    });
    if (code == VellTest::kNoOwnMounts)
        GTEST_SKIP() << "no mount namespace of its own";
    if (code == kNotTested)
        GTEST_SKIP() << said[0]->text();
    ASSERT_NE(code, 79) << "cannot make a case's folder";
    ASSERT_EQ(code, 0) << said[0]->text();
    ASSERT_EQ(std::string(codes.text()).size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        Case const& c = cases[i];
        char const* const what[] = {"its waiting world file, a new name", "its waiting world file, over old files",
                                    "the old world file", "the old world file with a second name"};
        SCOPED_TRACE(std::string(c.flag == FS_IMMUTABLE_FL ? "chattr +i of " : "chattr +a of ") +
                     what[int(c.flagged)]);
        std::string const folder = folderOf(i);
        expectRefusedBeforeTheImage(writer, folder + "/" + imageName(writer), codes.text()[i] - '0', said[i]->text(),
                                    "Write file error: \"" + folder + "/" + worldName(writer) +
                                        "\": Operation not permitted");
        EXPECT_STREQ(left[i]->text(), "") << "every old file byte for byte, of the writer's only a flagged file";
    }
}

// Another program puts a FIFO, or a file of its own, at the name of an old image with a second name
// (so written in place) as its files wait (the last row), with old side files: the image is opened
// again once they are read back, and never waited on nor written unless it is the file it opened.
// The write is refused, naming the image; what the other program put there stands, the old image
// (its second name), the old side files byte for byte, nothing hidden left. TIFF takes new names
// only.
TEST_P(ParkedFilesOfEachWriter, AnImageWrittenInPlaceWhoseNameAnotherProgramTookIsNotWritten)
{
    WriterCase const& writer = GetParam();
    if (std::string(writer.what) == "TIFF")
        GTEST_SKIP() << "TIFF writes new names only";
    Image const image = makeImage(writer.kind, 40, 30, 51);
    struct Case {
        char const* what;
        std::function<int(std::string const& path)> put;
        std::string stands; // what the other program left at the name, as folderContents tells it
    };
    Bytes const theirs{'t', 'h', 'e', 'i', 'r', 's'};
    Case const cases[] = {
        {"a FIFO", [](std::string const& path) { return ::mkfifo(path.c_str(), 0644); }, ""},
        {"a file",
         [&](std::string const& path) {
             VellTest::writeBytes(path, theirs);
             return 0;
         },
         entryOf(imageName(writer), theirs)},
    };
    int folders = 0;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        std::string const folder = dir.file("taken" + std::to_string(folders++));
        makeCaseFolder(writer, folder, true);
        std::string const path = folder + "/" + imageName(writer);
        ASSERT_EQ(::link(path.c_str(), (folder + "/second").c_str()), 0);
        std::vector<std::string> expected = folderContents(folder);
        expected.erase(std::remove_if(expected.begin(), expected.end(),
                                      [&](std::string const& e) { return e.rfind(imageName(writer) + ": ", 0) == 0; }),
                       expected.end());
        if (!c.stands.empty())
            expected.push_back(c.stands);
        std::sort(expected.begin(), expected.end());
        SharedText said;
        SharedText left;
        ASSERT_TRUE(said.mapped() && left.mapped());
        // In a child, ended should it wait on the FIFO.
        int const code = VellTest::exitCodeInChild([&] {
            ::alarm(kChildSeconds);
            int put = -1;
            Written const written =
                writeActing(*session, writer, path, image, kNewPlacement, When::AtTheLastRow, [&] {
                    put = ::unlink(path.c_str()) == 0 ? c.put(path) : -1;
                });
            said.set(put != 0 ? std::string("not put") : saidBy(written));
            struct stat status {};
            bool const fifo = ::lstat(path.c_str(), &status) == 0 && S_ISFIFO(status.st_mode);
            // A FIFO is not read: only told.
            std::vector<std::string> entries;
            for (std::string const& name : VellTest::directoryNames(folder)) {
                if (!(fifo && name == imageName(writer)))
                    entries.push_back(entryOf(name, VellTest::readBytes(folder + "/" + name)));
            }
            std::sort(entries.begin(), entries.end());
            std::string listed = fifo ? "fifo;" : "";
            for (std::string const& entry : entries)
                listed += " [" + entry + "]";
            left.set(listed);
            return exitCodeOf(written);
        });
        ASSERT_NE(code, -1) << "the write waited, or the child was killed";
        EXPECT_EQ(code, 2) << "not refused by a write error";
        EXPECT_NE(std::string(said.text()).find(path), std::string::npos) << said.text();
        std::string listed = c.stands.empty() ? "fifo;" : "";
        for (std::string const& entry : expected)
            listed += " [" + entry + "]";
        EXPECT_EQ(std::string(left.text()), listed) << "what stands, the old files byte for byte, nothing else";
    }
}

// Every entry of `folder` as compared, hidden ones too, sorted: a FIFO and a symbolic link by their
// kind (a FIFO is never opened), a file as entryOf tells it.
std::vector<std::string> entriesWithoutReading(std::string const& folder)
{
    std::vector<std::string> entries;
    for (std::string const& name : VellTest::directoryNames(folder)) {
        std::string const path = folder + "/" + name;
        struct stat status {};
        char target[256] = {};
        if (::lstat(path.c_str(), &status) == 0 && S_ISFIFO(status.st_mode))
            entries.push_back(name + ": fifo");
        else if (S_ISLNK(status.st_mode) && ::readlink(path.c_str(), target, sizeof target - 1) >= 0)
            entries.push_back(name + ": link to " + target);
        else
            entries.push_back(entryOf(name, VellTest::readBytes(path)));
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Another program takes a side file's name as the files wait (the last row; TIFF's close): it puts a
// FIFO or a file of its own in place of an old world file with a second name (written in place), or
// a FIFO or a symbolic link at a new image's world file name. Every name the write takes is settled
// before its image: refused there, naming the world file, what the other program put stands, the
// old image and side files byte for byte (the old world file through its second name), no image
// beside a new name, nothing hidden left; never an image placed with its side file told after it.
TEST_P(ParkedFilesOfEachWriter, ASideFileNameAnotherProgramTookRefusesTheWriteBeforeTheImage)
{
    WriterCase const& writer = GetParam();
    Image const image = makeImage(writer.kind, 40, 30, 59);
    struct Case {
        char const* what;
        bool existing;
        std::function<int(std::string const& path)> put;
        std::string stands; // as entriesWithoutReading tells it
    };
    Bytes const theirs{'t', 'h', 'e', 'i', 'r', 's'};
    auto const fifo = [](std::string const& path) { return ::mkfifo(path.c_str(), 0644); };
    Case const cases[] = {
        {"a FIFO in place of an old world file with a second name", true, fifo, worldName(writer) + ": fifo"},
        {"a file in place of an old world file with a second name", true,
         [&](std::string const& path) {
             VellTest::writeBytes(path, theirs);
             return 0;
         },
         entryOf(worldName(writer), theirs)},
        {"a FIFO at a new image's world file name", false, fifo, worldName(writer) + ": fifo"},
        {"a link at a new image's world file name", false,
         [](std::string const& path) { return ::symlink("elsewhere", path.c_str()); },
         worldName(writer) + ": link to elsewhere"},
    };
    int folders = 0;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        std::string const folder = dir.file("side-taken" + std::to_string(folders++));
        makeCaseFolder(writer, folder, c.existing);
        std::string const path = folder + "/" + imageName(writer);
        std::string const world = folder + "/" + worldName(writer);
        if (c.existing) {
            ASSERT_EQ(::link(world.c_str(), (folder + "/second").c_str()), 0);
        }
        std::vector<std::string> expected = entriesWithoutReading(folder);
        expected.erase(std::remove_if(expected.begin(), expected.end(),
                                      [&](std::string const& e) { return e.rfind(worldName(writer) + ": ", 0) == 0; }),
                       expected.end());
        expected.push_back(c.stands);
        std::sort(expected.begin(), expected.end());
        SharedText said;
        SharedText put;
        ASSERT_TRUE(said.mapped() && put.mapped());
        // In a child, ended should it wait on the FIFO.
        int const code = VellTest::exitCodeInChild([&] {
            ::alarm(kChildSeconds);
            Written const written = writeActing(*session, writer, path, image, kNewPlacement, whileWaiting(writer), [&] {
                bool const done = (!c.existing || ::unlink(world.c_str()) == 0) && c.put(world) == 0;
                put.set(done ? "" : std::strerror(errno));
            });
            said.set(saidBy(written));
            return exitCodeOf(written);
        });
        ASSERT_NE(code, -1) << "the write waited, or the child was killed";
        ASSERT_STREQ(put.text(), "") << "the other program could not take the name";
        expectRefusedBeforeTheImage(writer, path, code, said.text(),
                                    "Write file error: \"" + world + "\": another file has taken its name");
        EXPECT_EQ(entriesWithoutReading(folder), expected)
            << "what the other program put, the old files byte for byte, no image beside a new name, nothing hidden";
    }
}

// A container binds the write's folder over itself (a volume mounted where it already is) as the
// files wait (the last row; TIFF's close), beside a new name and over old files (TIFF: stale side
// files): the waiting files are those written, reached through another mount of their file system.
// Written, nothing raised or told, the image and both side files new, nothing hidden left.
TEST_P(ParkedFilesOfEachWriter, AFolderBoundOverItselfWhileTheFilesWaitIsWritten)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to mount";
    WriterCase const& writer = GetParam();
    Image const image = makeImage(writer.kind, 40, 30, 44);
    Bytes const expected = referenceSamples(image);
    ASSERT_FALSE(expected.empty());
    SharedText said;
    ASSERT_TRUE(said.mapped());
    int folders = 0;
    for (bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "over old side files" : "a new name");
        std::string const folder = dir.file("case" + std::to_string(folders++));
        ASSERT_NO_FATAL_FAILURE(makeCaseFolder(writer, folder, existing));

        said.set("");
        int const code = VellTest::exitCodeWithOwnMounts(kChildSeconds, [&] {
            std::string bound = "not bound";
            Written const written = writeActing(
                *session, writer, folder + "/" + imageName(writer), image, kNewPlacement, whileWaiting(writer), [&] {
                    bound = ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0
                                ? ""
                                : std::string("cannot bind the folder over itself: ") + std::strerror(errno);
                });
            said.set(bound.empty() ? saidBy(written) : bound);
            return exitCodeOf(written);
        });
        if (code == VellTest::kNoOwnMounts)
            GTEST_SKIP() << "no mount namespace of its own";
        expectPlacedWhole(writer, folder, code, said.text(), image, expected);
    }
}

// How another program rewrites a waiting file where it stands, its name, inode and size kept: other
// bytes written into it (open, pwrite, close).
enum class InPlace {
    TimeMoved, // its modification time a second on, so that no clock's grain keeps it
    TimeKept,  // its access and modification times then set back as they were
};

// "" or why it failed.
std::string changeInPlace(InPlace how, std::string const& path)
{
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0)
        return std::string("cannot look at it: ") + std::strerror(errno);
    Bytes bytes = VellTest::readBytes(path);
    for (unsigned char& byte : bytes)
        byte = static_cast<unsigned char>(~byte);
    int const fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    bool const written = fd >= 0 && ::pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
    if ((fd >= 0 && ::close(fd) != 0) || !written || bytes.empty())
        return std::string("cannot rewrite it: ") + std::strerror(errno);
    struct timespec const moved[2] = {{0, UTIME_OMIT}, {before.st_mtim.tv_sec + 1, before.st_mtim.tv_nsec}};
    struct timespec const kept[2] = {before.st_atim, before.st_mtim};
    if (::utimensat(AT_FDCWD, path.c_str(), how == InPlace::TimeMoved ? moved : kept, 0) != 0)
        return std::string("cannot set its times: ") + std::strerror(errno);
    return std::string();
}

// Another program rewrites the world file's hidden file where it stands as the files wait (the
// last row; TIFF's close), beside a new name and over old files (TIFF: stale side files), with
// other bytes of the same size, its modification time moved or set back as it was. It no longer
// holds the bytes written, so it is no more the file written than another file under its name
// would be: the write is refused before the image takes its name, "another file has taken the place
// of the file written" raised (TIFF: answered written, told, no image placed), and the folder is
// byte for byte as before, the changed hidden file, still the one the writer made, removed.
TEST_P(ParkedFilesOfEachWriter, AWaitingFileChangedWhereItStandsIsNotPlaced)
{
    WriterCase const& writer = GetParam();
    Image const image = makeImage(writer.kind, 40, 30, 45);
    int folders = 0;
    for (InPlace how : {InPlace::TimeMoved, InPlace::TimeKept}) {
        for (bool existing : {false, true}) {
            SCOPED_TRACE(std::string(how == InPlace::TimeMoved ? "rewritten" : "rewritten, its times set back") +
                         (existing ? ", over old side files" : ", a new name"));
            std::string const folder = dir.file("case" + std::to_string(folders++));
            std::string const path = folder + "/" + imageName(writer);
            ASSERT_NO_FATAL_FAILURE(makeCaseFolder(writer, folder, existing));
            std::vector<std::string> const before = folderContents(folder);

            std::string changed = "not changed";
            Written const written =
                writeActing(*session, writer, path, image, kNewPlacement, whileWaiting(writer), [&] {
                    std::vector<std::string> const hidden = hiddenNamesOf(folder, worldName(writer));
                    changed = hidden.size() == 1 ? changeInPlace(how, folder + "/" + hidden.front())
                                                 : "no single hidden world file";
                });
            ASSERT_EQ(changed, "");
            expectRefusedBeforeTheImage(writer, path, exitCodeOf(written), saidBy(written),
                                        anotherFileText(folder + "/" + worldName(writer)));
            EXPECT_EQ(folderContents(folder), before) << "the old files byte for byte, nothing hidden left";
        }
    }
}

// An image written in place (its old file has a second name), its side files waiting, with no
// descriptor free from the last row on: every writer that writes over an old image (TIFF takes new
// names only). Where another program rewrites a byte of the waiting world file meanwhile, its size
// and times as they were, beside old side files or beside new side-file names, the waiting files
// are read back all the same, through a descriptor the image lends the look: refused before the
// image takes its name, "another file has taken the place of the file written", the folder as
// before (the old image and its second name, any old side files byte for byte), nothing of the
// writer's left. Untouched, the write is placed whole, the image under both its names.
TEST_P(ParkedFilesOfEachWriter, AWriteInPlaceShortOfDescriptorsStillReadsItsWaitingFilesBack)
{
    WriterCase const& writer = GetParam();
    if (std::string(writer.what) == "TIFF")
        GTEST_SKIP() << "TIFF takes new names only, so writes no image in place";
    if (VellTest::typeChecksNeedDescriptors())
        GTEST_SKIP() << "this build's type checks need descriptors";
    Image const image = makeImage(writer.kind, 40, 30, 46);
    Bytes const expected = referenceSamples(image);
    ASSERT_FALSE(expected.empty());
    SharedText said;
    ASSERT_TRUE(said.mapped());
    struct Case {
        bool oldSideFiles;
        bool rewritten;
    };
    int folders = 0;
    for (Case const c : {Case{false, true}, Case{true, true}, Case{true, false}}) {
        SCOPED_TRACE(std::string(c.oldSideFiles ? "over old side files" : "new side-file names") +
                     (c.rewritten ? ", the waiting world file rewritten" : ""));
        std::string const folder = dir.file("short" + std::to_string(folders++));
        std::string const path = folder + "/" + imageName(writer);
        std::string const second = folder + "/second";
        ASSERT_NO_FATAL_FAILURE(makeCaseFolder(writer, folder, true));
        if (!c.oldSideFiles) {
            ASSERT_EQ(::unlink((folder + "/" + worldName(writer)).c_str()), 0);
            ASSERT_EQ(::unlink((folder + "/image.res").c_str()), 0);
        }
        ASSERT_EQ(::link(path.c_str(), second.c_str()), 0);
        std::vector<std::string> const before = folderContents(folder);
        int const code = VellTest::exitCodeInChild([&] {
            std::unique_ptr<VellTest::FewDescriptors> few;
            std::string done = "not done";
            Written const written =
                writeActing(*session, writer, path, image, kNewPlacement, When::AtTheLastRow, [&] {
                    std::vector<std::string> const hidden = hiddenNamesOf(folder, worldName(writer));
                    done = hidden.size() != 1 ? "no single hidden world file"
                           : c.rewritten      ? changeInPlace(InPlace::TimeKept, folder + "/" + hidden.front())
                                              : "";
                    few.reset(new VellTest::FewDescriptors(0));
                    if (done.empty() && !few->exact())
                        done = "cannot take every descriptor";
                });
            few.reset();
            said.set(done.empty() ? saidBy(written) : "not done: " + done);
            return exitCodeOf(written);
        });
        if (c.rewritten) {
            expectRefusedBeforeTheImage(writer, path, code, said.text(),
                                        anotherFileText(folder + "/" + worldName(writer)));
            EXPECT_EQ(folderContents(folder), before) << "the old files byte for byte, nothing of the writer's left";
            continue;
        }
        EXPECT_EQ(code, 0) << "not answered written";
        EXPECT_STREQ(said.text(), "") << "a failure raised or told";
        EXPECT_TRUE(gdalSamples(path, writer.gdalDriver) == expected) << "the image in place";
        EXPECT_EQ(VellTest::readBytes(second), VellTest::readBytes(path)) << "written in place: one file";
        EXPECT_TRUE(placedAt(writer, path, kNewPlacement, image.size));
        std::vector<std::string> names = imageAndSideFiles(writer);
        names.push_back("second");
        std::sort(names.begin(), names.end());
        EXPECT_EQ(VellTest::directoryNames(folder), names) << "the image, its second name and its side files only";
    }
}

// Why `folder`, on an overlay, does not show what a write there is to meet: "" where its file
// system gives no file handle (name_to_handle_at) but gives birth times (statx).
std::string handlesAndBirthTimes(std::string const& folder)
{
    std::string const probe = folder + "/probe";
    int const fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 || ::close(fd) != 0)
        return "cannot make a file on the overlay: " + std::string(std::strerror(errno));
    alignas(file_handle) unsigned char bytes[sizeof(file_handle) + MAX_HANDLE_SZ] = {};
    auto* const handle = reinterpret_cast<file_handle*>(bytes);
    handle->handle_bytes = MAX_HANDLE_SZ;
    int mount = -1;
    if (::name_to_handle_at(AT_FDCWD, probe.c_str(), handle, &mount, 0) == 0)
        return "the overlay gives file handles (name_to_handle_at): its files are known by them as anywhere";
    if (errno != EOPNOTSUPP)
        return "name_to_handle_at on the overlay: " + std::string(std::strerror(errno));
    struct statx status {};
    if (::statx(AT_FDCWD, probe.c_str(), 0, STATX_BTIME, &status) != 0 || (status.stx_mask & STATX_BTIME) == 0)
        return "the overlay gives no birth time (statx): its files cannot be told from a new one on their inode";
    return std::string();
}

// A table of writes, each in a folder of its own on one file system mounted once for them all in a
// forked child with a mount namespace of its own (the tests' own FUSE file system with some of the
// habits of file systems beyond a local disk, rclone's mount, an overlay): the folders are made and
// looked at in the backing folder, where they stay once the file system is gone.
class QuirkyTable {
public:
    // The child's answers where the file system does not show what the table means to test.
    static constexpr int kNotTested = 75;

    // Its folders named after `name`, one of the test's own.
    QuirkyTable(VellTest::TempDir const& dir, std::size_t cases, std::string const& name = "quirky")
        : mBacking(dir.file(name + "-backing")), mMountPoint(dir.file(name + "-mounted"))
    {
        EXPECT_EQ(::mkdir(mBacking.c_str(), 0755), 0) << mBacking;
        EXPECT_EQ(::mkdir(mMountPoint.c_str(), 0755), 0) << mMountPoint;
        for (std::size_t i = 0; i < cases; ++i)
            mSaid.push_back(std::make_unique<SharedText>());
    }

    // Case `i`'s folder as the writer sees it, and as it stays.
    std::string folder(std::size_t i) const { return mMountPoint + "/case" + std::to_string(i); }
    std::string backingFolder(std::size_t i) const { return mBacking + "/case" + std::to_string(i); }

    // `write(i, folder(i), said(i))` for every case in turn in the child, while `mounted` holds the
    // file system: mounted(cases) mounts it on mountPoint(), runs cases() and answers "", or answers
    // why the file system cannot be had or does not show what the table means to. 0 once every case
    // ran, each case's answer in code(i) (its exit code as a child's), kNotTested with reason()
    // telling why, or VellTest::kNoOwnMounts.
    int run(std::function<std::string(std::function<void()> const&)> const& mounted,
            std::function<int(std::size_t, std::string const&, SharedText&)> const& write)
    {
        for (auto const& said : mSaid) {
            if (!said->mapped())
                return kNotTested;
            said->set("");
        }
        mCodes.set("");
        return VellTest::exitCodeWithOwnMounts(kChildSeconds, [&] {
            std::string codes;
            std::string const unfit = mounted([&] {
                for (std::size_t i = 0; i < mSaid.size(); ++i)
                    codes += char('0' + write(i, folder(i), *mSaid[i]));
            });
            if (!unfit.empty()) {
                mCodes.set(unfit);
                return kNotTested;
            }
            mCodes.set(codes);
            return 0;
        });
    }

    // The same on the tests' own FUSE file system mounted with `quirks` and, where `probe` is given,
    // showing what the table means to (probe() answers "" or why not).
    int run(VellTest::Quirks quirks, std::function<std::string(std::string const&)> const& probe,
            std::function<int(std::size_t, std::string const&, SharedText&)> const& write)
    {
        return run(
            [&](std::function<void()> const& cases) {
                VellTest::QuirkyFolder const mounted(mBacking, mMountPoint, quirks);
                if (!mounted.mounted())
                    return mounted.reason();
                std::string const unfit = probe ? probe(mMountPoint + "/probe") : std::string();
                ::unlink((mMountPoint + "/probe").c_str());
                if (!unfit.empty())
                    return unfit;
                cases();
                return std::string();
            },
            write);
    }

    std::string const& backing() const { return mBacking; }
    std::string const& mountPoint() const { return mMountPoint; }
    int code(std::size_t i) const { return i < std::strlen(mCodes.text()) ? mCodes.text()[i] - '0' : -1; }
    std::string said(std::size_t i) const { return mSaid[i]->text(); }
    // Why run() answered kNotTested.
    std::string reason() const { return mCodes.text(); }

private:
    std::string mBacking;
    std::string mMountPoint;
    std::vector<std::unique_ptr<SharedText>> mSaid;
    SharedText mCodes;
};

// A refused write leaves none of its own files on a file system that gives no file handles, but
// birth times: an overlay (overlayfs, its layers in the test's folder, mounted once for every case
// in a child's mount namespace of its own), as the files wait (the last row; TIFF's close), beside
// a new name and over old files (TIFF: stale side files). The world file's hidden file rewritten
// where it stands refuses the write before the image takes its name, "another file has taken the
// place of the file written" (TIFF: answered written, told, no image placed), the folder byte for
// byte as before, nothing hidden left. Another program's file made under that name once it removed
// the writer's is not the writer's, even on a reused inode: refused alike, the other program's file
// stays with its bytes.
TEST_P(ParkedFilesOfEachWriter, ARefusedWriteLeavesNoneOfItsFilesWhereFilesHaveNoHandles)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to mount an overlay";
    WriterCase const& writer = GetParam();
    Image const image = makeImage(writer.kind, 40, 30, 46);
    struct Case {
        bool touched;
        bool existing;
    };
    std::vector<Case> const cases{{true, false}, {true, true}, {false, false}, {false, true}};
    // The overlay's upper layer is the table's backing folder, its lower one empty: the overlay
    // shows the files of its upper one as they are.
    QuirkyTable table(dir, cases.size(), "overlay");
    std::string const lower = dir.file("overlay-lower");
    std::string const work = dir.file("overlay-work");
    for (std::string const& folder : {lower, work})
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0) << folder;
    std::vector<std::vector<std::string>> before;
    std::vector<std::unique_ptr<SharedText>> theirs;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        ASSERT_NO_FATAL_FAILURE(makeCaseFolder(writer, table.backingFolder(i), cases[i].existing));
        before.push_back(folderContents(table.backingFolder(i)));
        theirs.push_back(std::make_unique<SharedText>());
        ASSERT_TRUE(theirs.back()->mapped());
    }
    std::string const options = "lowerdir=" + lower + ",upperdir=" + table.backing() + ",workdir=" + work;
    int const code = table.run(
        [&](std::function<void()> const& run) {
            if (::mount("overlay", table.mountPoint().c_str(), "overlay", 0, options.c_str()) != 0)
                return "cannot mount an overlay: " + std::string(std::strerror(errno));
            std::string const unfit = handlesAndBirthTimes(table.mountPoint());
            if (unfit.empty())
                run();
            return unfit;
        },
        [&](std::size_t i, std::string const& folder, SharedText& said) {
            std::string acted = "not acted";
            TheirFile their;
            Written const written = writeActing(
                *session, writer, folder + "/" + imageName(writer), image, kNewPlacement, whileWaiting(writer), [&] {
                    if (cases[i].touched) {
                        std::vector<std::string> const hidden = hiddenNamesOf(folder, worldName(writer));
                        acted = hidden.size() == 1 ? changeInPlace(InPlace::TimeMoved, folder + "/" + hidden.front())
                                                   : "no single hidden world file";
                    } else {
                        their.take(folder, worldName(writer), Taking::Recreated);
                        acted = their.hidden.empty() ? "no single hidden world file to take" : "";
                    }
                });
            if (!their.hidden.empty())
                theirs[i]->set(entryOf(their.hidden, their.bytes));
            said.set(acted.empty() ? saidBy(written) : "not acted: " + acted);
            return exitCodeOf(written);
        });
    if (code == VellTest::kNoOwnMounts || code == QuirkyTable::kNotTested)
        GTEST_SKIP() << (code == QuirkyTable::kNotTested ? table.reason() : "no mount namespace of its own");
    ASSERT_EQ(code, 0);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(std::string(cases[i].touched ? "rewritten where it stands" : "recreated by another program") +
                     (cases[i].existing ? ", over old side files" : ", a new name"));
        expectRefusedBeforeTheImage(writer, table.backingFolder(i) + "/" + imageName(writer), table.code(i),
                                    table.said(i), anotherFileText(table.folder(i) + "/" + worldName(writer)));
        std::vector<std::string> after = before[i];
        if (!cases[i].touched) {
            after.push_back(theirs[i]->text());
            std::sort(after.begin(), after.end());
        }
        EXPECT_EQ(folderContents(table.backingFolder(i)), after)
            << "the old files byte for byte and the other program's file if any, nothing else";
    }
}

// Folders nested under a folder, with names so long that no whole name reaches the last: getcwd
// fails there. Made and removed with *at calls, whatever they hold, when the object goes.
class TooDeepFolder {
public:
    explicit TooDeepFolder(std::string const& under)
        : mUnder(::open(under.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        std::size_t length = under.size();
        int at = mUnder;
        while (at >= 0 && length <= PATH_MAX) {
            int const next = ::mkdirat(at, name().c_str(), 0755) == 0
                                 ? ::openat(at, name().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                 : -1;
            if (at != mUnder)
                ::close(at);
            at = next;
            length += 1 + name().size();
        }
        mLast = at;
    }
    ~TooDeepFolder()
    {
        if (mLast >= 0)
            ::close(mLast);
        if (mUnder >= 0) {
            removeAt(mUnder, name());
            ::close(mUnder);
        }
    }
    TooDeepFolder(TooDeepFolder const&) = delete;
    TooDeepFolder& operator=(TooDeepFolder const&) = delete;

    // The last folder, open; -1 when they could not all be made.
    int last() const { return mLast; }

private:
    static std::string name() { return std::string(200, 'd'); }

    static void removeAt(int parent, std::string const& folder)
    {
        int const fd = ::openat(parent, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            DIR* const entries = ::fdopendir(fd);
            if (entries == nullptr) {
                ::close(fd);
            } else {
                std::vector<std::string> names;
                while (dirent const* entry = ::readdir(entries)) {
                    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                        names.push_back(entry->d_name);
                }
                for (std::string const& entry : names) {
                    if (::unlinkat(fd, entry.c_str(), 0) != 0 && errno == EISDIR)
                        removeAt(fd, entry);
                }
                ::closedir(entries);
            }
        }
        ::unlinkat(parent, folder.c_str(), AT_REMOVEDIR);
    }

    int mUnder;
    int mLast = -1;
};

// A relative name "image.<extension>", both side files set, lands where it was named though no
// whole name of that folder can be made, whatever the working directory becomes after the naming
// (TIFF and DEM, which take the name then), at the last row or before the close (where TIFF places
// its files): as user 65534 in
// <dir>/locked/work (its own), <dir>/locked being root's with mode 0700, and as root in a folder too
// deep for getcwd; the working directory becomes another folder it may use. Written, nothing raised
// or told, the image and both side files in the folder named, nothing else there, nothing in the
// other folder.
TEST_P(ParkedFilesOfEachWriter, ARelativeNameLandsWhereItWasNamedThoughNoWholeNameReachesIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to lock a folder from another user and switch to that user";
    WriterCase const& writer = GetParam();
    Image const image = makeImage(writer.kind, 40, 30, 47);
    Bytes const expected = referenceSamples(image);
    ASSERT_FALSE(expected.empty());
    ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
    SharedText said;
    ASSERT_TRUE(said.mapped());
    int folders = 0;
    for (bool deep : {false, true}) {
        for (When when : {When::AfterTheNaming, When::AtTheLastRow, When::BeforeTheClose}) {
            // The PNG, JPEG and JPEG 2000 writers give the name to the file system only at the frame.
            std::string const what = writer.what;
            if (when == When::AfterTheNaming && what != "TIFF" && what != "DEM")
                continue;
            char const* const moments[] = {"at the last row", "before the close", "", "after the naming"};
            SCOPED_TRACE(std::string(deep ? "too deep for getcwd" : "under a locked folder") + ", moved " +
                         moments[int(when)]);
            std::string const n = std::to_string(folders++);
            std::string const other = dir.file("elsewhere" + n);
            ASSERT_EQ(::mkdir(other.c_str(), 0755), 0);
            std::string work;
            std::unique_ptr<TooDeepFolder> tooDeep;
            if (deep) {
                std::string const under = dir.file("deep" + n);
                ASSERT_EQ(::mkdir(under.c_str(), 0755), 0);
                tooDeep.reset(new TooDeepFolder(under));
                ASSERT_GE(tooDeep->last(), 0) << "cannot make the folders";
                WorkingDirectory const back;
                ASSERT_EQ(::fchdir(tooDeep->last()), 0);
                char buffer[PATH_MAX];
                ASSERT_EQ(::getcwd(buffer, sizeof buffer), nullptr) << "getcwd names the folder";
            } else {
                std::string const locked = dir.file("locked" + n);
                work = locked + "/work";
                ASSERT_EQ(::mkdir(locked.c_str(), 0700), 0);
                ASSERT_EQ(::chmod(locked.c_str(), 0700), 0);
                ASSERT_EQ(::mkdir(work.c_str(), 0755), 0);
                ASSERT_EQ(::chown(work.c_str(), 65534, 65534), 0);
                ASSERT_EQ(::chown(other.c_str(), 65534, 65534), 0);
            }

            said.set("");
            int const code = VellTest::exitCodeInChildWithin(kChildSeconds, [&] {
                if (deep ? ::fchdir(tooDeep->last()) != 0 : ::chdir(work.c_str()) != 0)
                    return 78;
                if (!deep && !becomeUser65534(false))
                    return 77;
                std::string moved = "not moved";
                Written const written =
                    writeActing(*session, writer, imageName(writer), image, kNewPlacement, when, [&] {
                        moved = ::chdir(other.c_str()) == 0
                                    ? ""
                                    : "cannot change into " + other + ": " + std::strerror(errno);
                    });
                said.set(moved.empty() ? saidBy(written) : moved);
                return exitCodeOf(written);
            });
            if (code == 77)
                GTEST_SKIP() << "cannot switch to user 65534";
            ASSERT_NE(code, 78) << "cannot change into the folder named";
            if (deep) {
                WorkingDirectory const back;
                ASSERT_EQ(::fchdir(tooDeep->last()), 0);
                expectPlacedWhole(writer, ".", code, said.text(), image, expected);
            } else {
                expectPlacedWhole(writer, work, code, said.text(), image, expected);
            }
            EXPECT_EQ(VellTest::directoryNames(other), std::vector<std::string>{}) << "a file in the other folder";
        }
    }
}

// A world file the host names relative to the working directory (its write path "sub/", so
// "./sub/image.<w>") beside an image named whole: it lands in sub/ of the working directory the
// frame was written in, whatever the working directory becomes as the files wait (the last row;
// TIFF's close). Written, nothing raised or told, the world file alone in that sub/, nothing in the
// other. The JPEG 2000 and DEM writers keep only side files named after their image.
TEST_P(ParkedFilesOfEachWriter, ARelativeSideFileNameBesideAWholeImageNameLandsWhereItWasNamed)
{
    WriterCase const& writer = GetParam();
    std::string const what = writer.what;
    if (what == "JPEG2000" || what == "DEM")
        GTEST_SKIP() << what << " keeps only side files named after its image";
    Image const image = makeImage(writer.kind, 40, 30, 48);
    std::string const named = dir.file("named");
    std::string const other = dir.file("other");
    for (std::string const& folder : {named, named + "/sub", other, other + "/sub"})
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0) << folder;
    std::string const path = dir.file(imageName(writer));
    WorkingDirectory const back;
    ASSERT_TRUE(back.found());
    ASSERT_EQ(::chdir(named.c_str()), 0);

    std::string said;
    std::unique_ptr<Vell::ImageFormatCodec> const codec(writer.makeCodec());
    try {
        std::unique_ptr<Vell::FileWriteDescriptor> descriptor(new Vell::FileWriteDescriptor(codec.get()));
        ASSERT_TRUE(descriptor->setFileSpecifier(VellTest::pathSpec(path)));
        ASSERT_TRUE(descriptor->createImageFrame(*image.model, image.size));
        std::unique_ptr<Vell::FormatCodecPropertySetIterator> set(descriptor->newPropertySetIterator());
        ASSERT_TRUE(set);
        bool taken = false;
        for (set->start(); !set->endOfList(); set->step()) {
            auto* world = dynamic_cast<FormatCodecWorldCorrelation*>(set->openProperty());
            if (world == nullptr)
                continue;
            world->setInsertionPoint(Vell::Point3d(kNewPlacement.x, kNewPlacement.y, 0.0));
            world->setResolution(Vell::Vector2d(2.0, 3.0));
            world->setWritePath(VellTest::pathSpec("sub/"));
            taken = descriptor->setProperty(world);
        }
        ASSERT_TRUE(taken) << "no world file taken";
        auto const elsewhere = [&] { ASSERT_EQ(::chdir(other.c_str()), 0); };
        bool const tiff = what == "TIFF";
        bool const written =
            descriptor->writeImageFrame(new LastRowHook(image, tiff ? std::function<void()>() : elsewhere));
        if (tiff)
            elsewhere();
        descriptor.reset();
        said = written ? "" : "answered false";
    } catch (Vell::VELLException* e) {
        said = VellTest::text(e->getMessage());
        delete e;
    }
    EXPECT_EQ(said, "") << "not written";
    std::string const world = "image." + worldExtension(writer);
    EXPECT_EQ(VellTest::directoryNames(named + "/sub"), std::vector<std::string>{world}) << "the world file alone";
    EXPECT_EQ(VellTest::directoryNames(other + "/sub"), std::vector<std::string>{}) << "a file in the other folder";
    double gt[6] = {};
    EXPECT_TRUE(GDALReadWorldFile((named + "/sub/" + imageName(writer)).c_str(), worldExtension(writer).c_str(), gt) &&
                gt[0] == kNewPlacement.x)
        << "the world file does not read";
}

// Why the file system at `probe`'s folder does not move a file's modification time as the file is
// closed: "" where a file written there shows another modification time once closed.
std::string timesMoveAtClose(std::string const& probe)
{
    int const fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    struct statx held {};
    struct statx closed {};
    bool const looked =
        fd >= 0 && ::write(fd, "probe", 5) == 5 && ::statx(fd, "", AT_EMPTY_PATH, STATX_MTIME, &held) == 0;
    if (fd < 0 || ::close(fd) != 0 || !looked || ::statx(AT_FDCWD, probe.c_str(), 0, STATX_MTIME, &closed) != 0)
        return "cannot write a file there: " + std::string(std::strerror(errno));
    if (held.stx_mtime.tv_sec == closed.stx_mtime.tv_sec && held.stx_mtime.tv_nsec == closed.stx_mtime.tv_nsec)
        return "the file system kept the modification time a file was written with as it was closed";
    return std::string();
}

// Why the file system at `probe`'s folder does not move a file's modification time with its access
// time: "" where a touch -a of a file there shows another modification time.
std::string accessMovesTime(std::string const& probe)
{
    int const fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    struct stat before {};
    struct stat after {};
    if (fd < 0 || ::close(fd) != 0 || ::stat(probe.c_str(), &before) != 0 ||
        !touch(Touch::AccessTime, probe, std::string()).empty() || ::stat(probe.c_str(), &after) != 0)
        return "cannot write and touch a file there: " + std::string(std::strerror(errno));
    if (before.st_mtim.tv_sec == after.st_mtim.tv_sec && before.st_mtim.tv_nsec == after.st_mtim.tv_nsec)
        return "the file system kept the modification time through a touch -a";
    return std::string();
}

// How another program acts on a waiting file without changing its bytes.
enum class Meddle { Nothing, AccessTime, ChmodGroupRead };

// A file system that sets a file's modification time as the file is closed (rclone with
// --vfs-cache-mode writes, an SMB share) and moves it with an access time or a mode (sshfs): the
// files wait (the last row; TIFF's close) untouched, or the world file's waiting file is given a
// touch -a or a chmod g+r, every writer, beside a new name and over old files (TIFF: stale side
// files), one mount for every case. Written, nothing raised or told, the image and both side files
// placed, nothing hidden left.
TEST_P(ParkedFilesOfEachWriter, AFileSystemThatMovesTimesOnItsOwnIsWritten)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a FUSE file system";
    WriterCase const& writer = GetParam();
    Image const image = makeImage(writer.kind, 40, 30, 51);
    Bytes const expected = referenceSamples(image);
    ASSERT_FALSE(expected.empty());
    struct Case {
        Meddle meddle;
        bool existing;
    };
    std::vector<Case> cases;
    for (Meddle meddle : {Meddle::Nothing, Meddle::AccessTime, Meddle::ChmodGroupRead})
        for (bool existing : {false, true})
            cases.push_back({meddle, existing});
    QuirkyTable table(dir, cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
        ASSERT_NO_FATAL_FAILURE(makeCaseFolder(writer, table.backingFolder(i), cases[i].existing));
    VellTest::Quirks quirks;
    quirks.timesAtClose = true;
    quirks.accessMovesModification = true;
    auto const probe = [](std::string const& at) {
        std::string const why = timesMoveAtClose(at);
        ::unlink(at.c_str());
        return why.empty() ? accessMovesTime(at) : why;
    };
    int const code = table.run(quirks, probe, [&](std::size_t i, std::string const& folder, SharedText& said) {
        Meddle const meddle = cases[i].meddle;
        std::string done = meddle == Meddle::Nothing ? "" : "not done";
        Touch const how = meddle == Meddle::AccessTime ? Touch::AccessTime : Touch::Mode;
        Written const written = writeActing(*session, writer, folder + "/" + imageName(writer), image,
                                            kNewPlacement, whileWaiting(writer), [&] {
                                                if (meddle == Meddle::Nothing)
                                                    return;
                                                std::vector<std::string> const hidden =
                                                    hiddenNamesOf(folder, worldName(writer));
                                                done = hidden.size() != 1
                                                           ? "no single hidden world file"
                                                           : touch(how, folder + "/" + hidden.front(), std::string());
                                            });
        said.set(done.empty() ? saidBy(written) : "not done: " + done);
        return exitCodeOf(written);
    });
    if (code == VellTest::kNoOwnMounts || code == QuirkyTable::kNotTested)
        GTEST_SKIP() << (code == QuirkyTable::kNotTested ? table.reason() : "no mount namespace of its own");
    ASSERT_EQ(code, 0);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        char const* const meddled[] = {"times set at close", "touch -a", "chmod g+r"};
        SCOPED_TRACE(std::string(meddled[int(cases[i].meddle)]) +
                     (cases[i].existing ? ", over old side files" : ", a new name"));
        expectPlacedWhole(writer, table.backingFolder(i), table.code(i), table.said(i), image, expected);
    }
}

// A file system that keeps whole seconds (sshfs, ext4 through fuse2fs, exFAT through FUSE): another
// program rewrites a byte of the world file's waiting file where it stands within the second it was
// written in (as printf X | dd of=<it> bs=1 seek=3 conv=notrunc), so that its size and times stay
// as they were, as the files wait (the last row; TIFF's close), beside a new name and over old
// files (TIFF: stale side files), one mount for every case. Refused before the image takes its
// name, "another file has taken the place of the file written" (TIFF: answered written, told, no
// image placed), the folder byte for byte as before, nothing hidden left. A rewrite that crosses
// into the next second is tried again, in a fresh folder.
TEST_P(ParkedFilesOfEachWriter, AWaitingFileRewrittenWithinItsSecondIsNotPlaced)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a FUSE file system";
    WriterCase const& writer = GetParam();
    Image const image = makeImage(writer.kind, 40, 30, 52);
    constexpr int kAttempts = 5;
    constexpr int kAgain = 7;
    // Each of the two cases has as many folders as it has attempts.
    QuirkyTable table(dir, 2 * kAttempts);
    std::vector<std::vector<std::string>> before;
    for (std::size_t i = 0; i < 2 * kAttempts; ++i) {
        ASSERT_NO_FATAL_FAILURE(makeCaseFolder(writer, table.backingFolder(i), i >= kAttempts));
        before.push_back(folderContents(table.backingFolder(i)));
    }
    VellTest::Quirks quirks;
    quirks.wholeSeconds = true;
    // A case done, its other attempts are not made.
    bool done[2] = {false, false};
    int const code = table.run(quirks, nullptr, [&](std::size_t i, std::string const& folder, SharedText& said) {
        if (done[i / kAttempts])
            return kAgain;
        std::string rewritten = "not rewritten";
        Written const written =
            writeActing(*session, writer, folder + "/" + imageName(writer), image, kNewPlacement,
                        whileWaiting(writer), [&] {
                            std::vector<std::string> const hidden = hiddenNamesOf(folder, worldName(writer));
                            if (hidden.size() != 1) {
                                rewritten = "no single hidden world file";
                                return;
                            }
                            std::string const path = folder + "/" + hidden.front();
                            struct stat was {};
                            struct stat is {};
                            unsigned char byte = 0;
                            int const fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
                            bool const changed =
                                fd >= 0 && ::fstat(fd, &was) == 0 && ::pread(fd, &byte, 1, 3) == 1 &&
                                (byte = static_cast<unsigned char>(~byte), ::pwrite(fd, &byte, 1, 3) == 1);
                            if (fd < 0 || ::close(fd) != 0 || !changed || ::stat(path.c_str(), &is) != 0) {
                                rewritten = "cannot rewrite it: " + std::string(std::strerror(errno));
                                return;
                            }
                            rewritten = is.st_size == was.st_size && is.st_mtim.tv_sec == was.st_mtim.tv_sec &&
                                                is.st_mtim.tv_nsec == was.st_mtim.tv_nsec
                                            ? ""
                                            : "again";
                        });
        if (rewritten == "again")
            return kAgain;
        done[i / kAttempts] = true;
        said.set(rewritten.empty() ? saidBy(written) : "not rewritten: " + rewritten);
        return exitCodeOf(written);
    });
    if (code == VellTest::kNoOwnMounts || code == QuirkyTable::kNotTested)
        GTEST_SKIP() << (code == QuirkyTable::kNotTested ? table.reason() : "no mount namespace of its own");
    ASSERT_EQ(code, 0);
    for (int existing = 0; existing < 2; ++existing) {
        SCOPED_TRACE(existing != 0 ? "over old side files" : "a new name");
        std::size_t first = existing * kAttempts;
        std::size_t at = first;
        while (at < first + kAttempts && table.code(at) == kAgain)
            ++at;
        ASSERT_LT(at, first + kAttempts) << "every rewrite crossed into the next second";
        expectRefusedBeforeTheImage(writer, table.backingFolder(at) + "/" + imageName(writer), table.code(at),
                                    table.said(at), anotherFileText(table.folder(at) + "/" + worldName(writer)));
        EXPECT_EQ(folderContents(table.backingFolder(at)), before[at])
            << "the old files byte for byte, nothing hidden left";
    }
}

void ParkedFilesOfEachWriter::expectWrittenOrLeftAsItWas(
    VellTest::Quirks quirks, std::uint64_t seed, std::function<std::string(std::string const&)> const& meanwhile)
{
    WriterCase const& writer = GetParam();
    Image const image = makeImage(writer.kind, 40, 30, seed);
    Bytes const expected = referenceSamples(image);
    ASSERT_FALSE(expected.empty());
    struct Case {
        bool refused;
        bool existing;
        // The old image with a second name, so written in place (not TIFF, which takes new names).
        bool linked;
    };
    std::vector<Case> cases{{false, false, false}, {false, true, false}, {true, false, false}, {true, true, false}};
    if (std::string(writer.what) != "TIFF") {
        cases.push_back({false, true, true});
        cases.push_back({true, true, true});
    }
    QuirkyTable table(dir, cases.size(), "habit" + std::to_string(seed));
    std::vector<std::vector<std::string>> before;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        ASSERT_NO_FATAL_FAILURE(makeCaseFolder(writer, table.backingFolder(i), cases[i].existing));
        std::string const image = table.backingFolder(i) + "/" + imageName(writer);
        if (cases[i].linked) {
            ASSERT_EQ(::link(image.c_str(), (table.backingFolder(i) + "/second").c_str()), 0);
        }
        before.push_back(folderContents(table.backingFolder(i)));
    }
    int const code = table.run(quirks, nullptr, [&](std::size_t i, std::string const& folder, SharedText& said) {
        TheirFile theirs;
        std::string done = "not done";
        Written const written = writeActing(*session, writer, folder + "/" + imageName(writer), image,
                                            kNewPlacement, whileWaiting(writer), [&] {
                                                if (cases[i].refused)
                                                    theirs.take(folder, worldName(writer), Taking::Removed);
                                                done = meanwhile ? meanwhile(folder) : "";
                                            });
        said.set(!done.empty()                              ? "not done: " + done
                 : cases[i].refused && theirs.hidden.empty() ? "no single hidden world file to remove"
                                                             : saidBy(written));
        return exitCodeOf(written);
    });
    if (code == VellTest::kNoOwnMounts || code == QuirkyTable::kNotTested)
        GTEST_SKIP() << (code == QuirkyTable::kNotTested ? table.reason() : "no mount namespace of its own");
    ASSERT_EQ(code, 0);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(std::string(cases[i].refused ? "the waiting world file removed" : "written") +
                     (cases[i].linked     ? ", over an image with a second name"
                      : cases[i].existing ? ", over old side files"
                                          : ", a new name"));
        if (!cases[i].refused && cases[i].linked) {
            // Written in place: both names the new image.
            std::string const path = table.backingFolder(i) + "/" + imageName(writer);
            EXPECT_EQ(table.code(i), 0) << "not answered written";
            EXPECT_EQ(table.said(i), "") << "a failure raised or told";
            EXPECT_TRUE(gdalSamples(path, writer.gdalDriver) == expected) << "the image in place";
            EXPECT_TRUE(placedAt(writer, path, kNewPlacement, image.size));
            std::vector<std::string> names = imageAndSideFiles(writer);
            names.push_back("second");
            EXPECT_EQ(VellTest::directoryNames(table.backingFolder(i)), names) << "the image and its side files only";
            EXPECT_EQ(VellTest::readBytes(path), VellTest::readBytes(table.backingFolder(i) + "/second"));
            continue;
        }
        if (!cases[i].refused) {
            expectPlacedWhole(writer, table.backingFolder(i), table.code(i), table.said(i), image, expected);
            continue;
        }
        expectRefusedBeforeTheImage(writer, table.backingFolder(i) + "/" + imageName(writer), table.code(i),
                                    table.said(i),
                                    "Write file error: \"" + table.folder(i) + "/" + worldName(writer) +
                                        "\": No such file or directory");
        EXPECT_EQ(folderContents(table.backingFolder(i)), before[i])
            << "the old files byte for byte, nothing hidden left";
    }
}

// File systems with a habit of a remote folder's each, one mount for each: one that renames and
// removes no open file (an SMB share, through smbnetfs or from a Windows server, answers EBUSY); one
// that numbers a node anew once the kernel has forgotten it, as it does whenever it reclaims memory
// (a closed file's handle, and on sshfs its inode number, change), the kernel made to forget the
// folder's closed files as the files wait; one that brings a file removed while open back at its
// close, as rclone's default mount uploads it then; and one whose kernel forgets a file's node the
// moment its last descriptor is closed, as memory reclaim may at any moment (a file closed and
// opened again has another inode number). Every writer is written, beside a new name, over old
// files and in place over an image with a second name, or refused with none of its files left: the
// image's hidden one, open until the refusal, its waiting .res and TIFF's reserved name included
// (expectWrittenOrLeftAsItWas).
TEST_P(ParkedFilesOfEachWriter, AFileSystemWithAHabitOfRemoteFoldersIsWrittenOrLeftAsItWas)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a FUSE file system";
    struct Habit {
        char const* what;
        bool VellTest::Quirks::*quirk;
        std::function<std::string(std::string const&)> meanwhile;
    };
    Habit const habits[] = {
        {"renames and removes no open file", &VellTest::Quirks::busyWhileOpen, nullptr},
        {"forgets closed files", &VellTest::Quirks::forgetsNodes, VellTest::forgetUnusedNodes},
        {"brings back what was removed while open", &VellTest::Quirks::bringsBackRemoved, nullptr},
        {"forgets a file the moment nothing holds it", &VellTest::Quirks::forgetsUnheld, nullptr},
    };
    std::uint64_t seed = 53;
    for (Habit const& habit : habits) {
        SCOPED_TRACE(habit.what);
        VellTest::Quirks quirks;
        quirks.*habit.quirk = true;
        expectWrittenOrLeftAsItWas(quirks, seed++, habit.meanwhile);
        if (IsSkipped() || HasFatalFailure())
            return;
    }
}

// On a FUSE file system that brings a file removed while open back at its close, as rclone's default
// mount uploads it then, another program removes the image's hidden file as the files wait (the
// last row; TIFF's close), beside a new name and over an old image (not TIFF), both side files set,
// one mount for every case. The file comes back as the writer closes its spare descriptor, before
// its last look, as another file: the image is refused, raised (TIFF: answered written, told, the
// name it took given back), and the folder holds the old image and side files byte for byte (none
// beside a new name): what came back, the writer's bytes, is removed too.
TEST_P(ParkedFilesOfEachWriter, AnImageWhoseHiddenFileAnotherProgramRemovedLeavesNothingThatComesBack)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a FUSE file system";
    WriterCase const& writer = GetParam();
    bool const tiff = std::string(writer.what) == "TIFF";
    Image const image = makeImage(writer.kind, 40, 30, 57);
    std::vector<bool> existing{false};
    if (!tiff)
        existing.push_back(true);
    QuirkyTable table(dir, existing.size());
    std::vector<std::vector<std::string>> before;
    for (std::size_t i = 0; i < existing.size(); ++i) {
        ASSERT_NO_FATAL_FAILURE(makeCaseFolder(writer, table.backingFolder(i), existing[i]));
        before.push_back(folderContents(table.backingFolder(i)));
    }
    VellTest::Quirks quirks;
    quirks.bringsBackRemoved = true;
    SharedText told;
    ASSERT_TRUE(told.mapped());
    int const code = table.run(quirks, nullptr, [&](std::size_t i, std::string const& folder, SharedText& said) {
        TheirFile theirs;
        Written const written =
            writeActing(*session, writer, folder + "/" + imageName(writer), image, kNewPlacement,
                        whileWaiting(writer), [&] { theirs.take(folder, imageName(writer), Taking::Removed); });
        said.set(theirs.hidden.empty() ? "no single hidden image file to remove" : written.failure);
        if (i == 0)
            told.set(written.told.empty() ? std::string() : written.told.front());
        return written.writeError ? 2 : written.answered ? 0 : 1;
    });
    if (code == VellTest::kNoOwnMounts || code == QuirkyTable::kNotTested)
        GTEST_SKIP() << (code == QuirkyTable::kNotTested ? table.reason() : "no mount namespace of its own");
    ASSERT_EQ(code, 0);
    for (std::size_t i = 0; i < existing.size(); ++i) {
        SCOPED_TRACE(existing[i] ? "over an old image" : "a new name");
        std::string const path = table.folder(i) + "/" + imageName(writer);
        std::string const refusal = imageRefused(writer, path);
        if (tiff) {
            EXPECT_EQ(table.code(i), 0) << table.said(i);
            EXPECT_STREQ(told.text(), refusal.c_str());
        } else {
            EXPECT_EQ(table.code(i), 2) << "no write error raised";
            EXPECT_EQ(table.said(i), refusal);
        }
        EXPECT_EQ(folderContents(table.backingFolder(i)), before[i])
            << "the old files byte for byte, nothing of the writer's left";
    }
}

// Another program removes the empty file TIFF's write took its name with and makes an empty file of
// its own there as the files wait (its close): on a local disk, where the new file may take the
// inode freed, and on the tests' FUSE file system; with the world file's waiting file removed too
// (the write refused for it), or alone. The empty file is theirs: neither removed nor renamed over.
// The write is answered and told refused, their empty file stands, nothing else is left.
TEST_F(ParkedSideFiles, AnEmptyFileAnotherProgramPutAtTiffsReservedNameIsTheirs)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    WriterCase const writer = writerNamed("TIFF");
    Image const image = makeImage(writer.kind, 40, 30, 57);
    // Writes in `folder` (made), another program acting as the files wait; the exit code and what
    // was told, in `said`.
    auto const writeOver = [&](std::string const& folder, bool removeWorld, SharedText& said) {
        std::string const path = folder + "/" + imageName(writer);
        bool acted = false;
        Written const written = writeActing(*session, writer, path, image, kNewPlacement, When::BeforeTheClose, [&] {
            TheirFile theirs;
            if (removeWorld)
                theirs.take(folder, worldName(writer), Taking::Removed);
            int const fd = ::unlink(path.c_str()) == 0
                               ? ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644)
                               : -1;
            acted = fd >= 0 && (!removeWorld || !theirs.hidden.empty());
            if (fd >= 0)
                ::close(fd);
        });
        said.set(acted ? saidBy(written) : std::string("not acted"));
        return exitCodeOf(written);
    };
    std::vector<std::string> const theirsOnly{entryOf(imageName(writer), Bytes())};
    for (bool removeWorld : {false, true}) {
        SCOPED_TRACE(removeWorld ? "the world file's waiting file removed too" : "their empty file alone");
        {
            SCOPED_TRACE("a local disk");
            std::string const folder = dir.file(removeWorld ? "local-world" : "local");
            ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
            SharedText said;
            ASSERT_TRUE(said.mapped());
            EXPECT_EQ(writeOver(folder, removeWorld, said), 0) << "not answered";
            EXPECT_NE(std::string(said.text()).find("told: TiffWriteFile: "), std::string::npos) << said.text();
            EXPECT_EQ(folderContents(folder), theirsOnly) << said.text();
        }
    }
    if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0)
        GTEST_SKIP() << "the FUSE cases need root and /dev/fuse";
    QuirkyTable table(dir, 2, "reserved");
    for (std::size_t i = 0; i < 2; ++i)
        ASSERT_EQ(::mkdir(table.backingFolder(i).c_str(), 0755), 0);
    int const code = table.run(VellTest::Quirks(), nullptr, [&](std::size_t i, std::string const& folder, SharedText& said) {
        return writeOver(folder, i == 1, said);
    });
    if (code == VellTest::kNoOwnMounts || code == QuirkyTable::kNotTested)
        GTEST_SKIP() << (code == QuirkyTable::kNotTested ? table.reason() : "no mount namespace of its own");
    ASSERT_EQ(code, 0);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i == 1 ? "FUSE, the world file's waiting file removed too" : "FUSE, their empty file alone");
        EXPECT_EQ(table.code(i), 0) << "not answered";
        EXPECT_NE(table.said(i).find("told: TiffWriteFile: "), std::string::npos) << table.said(i);
        EXPECT_EQ(folderContents(table.backingFolder(i)), theirsOnly) << table.said(i);
    }
}

// On FUSE the file an old side file is written in place from keeps a hidden name beside it until it
// is removed (a file system that may bring back a file removed while open). Another program
// rewrites that file where it stands, its size kept, as the files wait (the last row; TIFF's close),
// the old world file having a second name (so written in place): its bytes are not copied into the
// world file. The write is refused before the image takes its name, "Write file error: "<world
// file>": another file has taken the place of the file written" (TIFF: answered, told, no image),
// every old file byte for byte (the second name too), nothing hidden left. One mount for every
// writer.
TEST_F(ParkedSideFiles, AnInPlaceSideFilesSourceRewrittenOnFuseIsNotCopied)
{
    if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0)
        GTEST_SKIP() << "needs root and /dev/fuse to mount a FUSE file system";
    std::vector<WriterCase> const writers = everyWriter();
    QuirkyTable table(dir, writers.size(), "source");
    std::vector<std::vector<std::string>> before;
    for (std::size_t i = 0; i < writers.size(); ++i) {
        std::string const folder = table.backingFolder(i);
        ASSERT_NO_FATAL_FAILURE(makeCaseFolder(writers[i], folder, true));
        ASSERT_EQ(::link((folder + "/" + worldName(writers[i])).c_str(), (folder + "/world.link").c_str()), 0);
        before.push_back(folderContents(folder));
    }
    int const code = table.run(VellTest::Quirks(), nullptr, [&](std::size_t i, std::string const& folder, SharedText& said) {
        WriterCase const& writer = writers[i];
        std::string rewritten = "no single hidden world file";
        Written const written = writeActing(
            *session, writer, folder + "/" + imageName(writer), makeImage(writer.kind, 40, 30, 58), kNewPlacement,
            whileWaiting(writer), [&] {
                std::vector<std::string> const found = hiddenNamesOf(folder, worldName(writer));
                if (found.size() != 1)
                    return;
                std::string const path = folder + "/" + found.front();
                Bytes bytes = VellTest::readBytes(path);
                for (unsigned char& byte : bytes)
                    byte = byte == 'x' ? 'y' : 'x';
                int const fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
                bool const put = fd >= 0 && !bytes.empty() &&
                                 ::pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
                if (fd >= 0)
                    ::close(fd);
                rewritten = put ? "" : "not rewritten";
            });
        said.set(rewritten.empty() ? saidBy(written) : rewritten);
        return exitCodeOf(written);
    });
    if (code == VellTest::kNoOwnMounts || code == QuirkyTable::kNotTested)
        GTEST_SKIP() << (code == QuirkyTable::kNotTested ? table.reason() : "no mount namespace of its own");
    ASSERT_EQ(code, 0);
    for (std::size_t i = 0; i < writers.size(); ++i) {
        WriterCase const& writer = writers[i];
        SCOPED_TRACE(writer.what);
        expectRefusedBeforeTheImage(writer, table.backingFolder(i) + "/" + imageName(writer), table.code(i),
                                    table.said(i),
                                    anotherFileText(table.folder(i) + "/" + worldName(writer)));
        EXPECT_EQ(folderContents(table.backingFolder(i)), before[i]) << "the old files byte for byte, nothing hidden";
    }
}

// On FUSE another program renames the image's hidden file, still empty, to a name of its own, and
// the output is discarded: their file is neither written into (rclone's habit of uploading an empty
// file late once had the writer give its own a byte) nor removed, and nothing else is left.
TEST_F(ParkedSideFiles, AHiddenFileAnotherProgramRenamedAwayIsNotWrittenInto)
{
    if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0)
        GTEST_SKIP() << "needs root and /dev/fuse to mount a FUSE file system";
    QuirkyTable table(dir, 1, "renamed");
    ASSERT_EQ(::mkdir(table.backingFolder(0).c_str(), 0755), 0);
    int const code = table.run(VellTest::Quirks(), nullptr, [&](std::size_t, std::string const& folder, SharedText& said) {
        WriterOutput::File output;
        if (!output.open(folder + "/image.png")) {
            said.set("not opened");
            return 1;
        }
        std::vector<std::string> const hidden = hiddenNamesOf(folder, "image.png");
        if (hidden.size() != 1 || ::rename((folder + "/" + hidden.front()).c_str(), (folder + "/theirs").c_str()) != 0) {
            said.set("not renamed");
            return 1;
        }
        output.discard();
        return 0;
    });
    if (code == VellTest::kNoOwnMounts || code == QuirkyTable::kNotTested)
        GTEST_SKIP() << (code == QuirkyTable::kNotTested ? table.reason() : "no mount namespace of its own");
    ASSERT_EQ(code, 0);
    EXPECT_EQ(table.code(0), 0) << table.said(0);
    EXPECT_EQ(folderContents(table.backingFolder(0)), std::vector<std::string>{entryOf("theirs", Bytes())});
}

// rclone's default mount (--vfs-cache-mode off) uploads a file at its close, even one removed while
// it was open, opens no existing file to be rewritten and seeks in no file being written: over a
// local folder and over SFTP (this machine's own sshd on a loopback port, started in the child),
// every writer, beside a new name and over old files (TIFF: stale side files), one mount for them
// all; and the PNG, JPEG and DEM writers, which rclone takes, with the world file's waiting file
// removed by another program as the files wait (the last row). A write is placed whole (answered
// written, the image and both side files new, nothing else), or refused with the folder as it was,
// byte for byte: nothing of the writer's left, empty or whole, that came back as it was closed. The
// backing folder is looked at as each write ends, and again once the mount has stood a second more,
// as an upload over SFTP may land after the close that started it. Each remote is a case of its own,
// so that one skipped (no sshd) leaves the other's answer standing.
class RcloneRemotes : public ParkedSideFiles, public ::testing::WithParamInterface<bool> {};

TEST_P(RcloneRemotes, ARefusedWriteLeavesNothingWhereAFileRemovedWhileOpenComesBack)
{
    bool const sftp = GetParam();
    if (sftp && !VellTest::LoopbackSftp::missing().empty())
        GTEST_SKIP() << "the sftp remote: " << VellTest::LoopbackSftp::missing();
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a FUSE file system";
    if (::access("/dev/fuse", R_OK | W_OK) != 0)
        GTEST_SKIP() << "no /dev/fuse";
    std::string const rclonePath = "/usr/bin/rclone";
    if (::access(rclonePath.c_str(), X_OK) != 0)
        GTEST_SKIP() << "rclone is not installed (Debian's rclone)";
    struct Case {
        WriterCase writer;
        bool existing;
        bool removed;
        std::string name;
        Image image;
        Bytes expected;
    };
    std::vector<Case> cases;
    for (WriterCase const& writer : everyWriter()) {
        for (bool removed : {false, true}) {
            // JPEG 2000 and TIFF are refused there whatever meddles with their side files.
            if (removed && (std::string(writer.what) == "TIFF" || std::string(writer.what) == "JPEG2000"))
                continue;
            for (bool existing : {false, true}) {
                Image image = makeImage(writer.kind, 40, 30, 54);
                std::string const reference = dir.file("reference" + std::to_string(cases.size()) + "." +
                                                       writer.extension);
                ASSERT_TRUE(writeWithSideFiles(writer, reference, image, kNewPlacement).answered);
                std::string const name = std::string(writer.what) + (existing ? "-old" : "-new") +
                                         (removed ? "-removed" : "");
                cases.push_back({writer, existing, removed, name, std::move(image),
                                 gdalSamples(reference, writer.gdalDriver)});
            }
        }
    }
    {
        SCOPED_TRACE(sftp ? "rclone over SFTP" : "rclone over a local folder");
        std::string const server = dir.file("sshd");
        if (sftp) {
            ASSERT_EQ(::mkdir(server.c_str(), 0700), 0) << server;
        }
        QuirkyTable table(dir, cases.size(), sftp ? "rclone-sftp" : "rclone-local");
        std::vector<std::vector<std::string>> before;
        // Each case's backing folder as its write ended, an entry a line.
        std::vector<std::unique_ptr<SharedText>> ended;
        for (std::size_t i = 0; i < cases.size(); ++i) {
            ASSERT_NO_FATAL_FAILURE(makeCaseFolder(cases[i].writer, table.backingFolder(i), cases[i].existing));
            before.push_back(folderContents(table.backingFolder(i)));
            ended.push_back(std::make_unique<SharedText>());
            ASSERT_TRUE(ended.back()->mapped());
        }
        auto const lines = [](std::vector<std::string> const& entries) {
            std::string text;
            for (std::string const& entry : entries)
                text += entry + "\n";
            return text;
        };
        int const code = table.run(
            [&](std::function<void()> const& run) {
                std::unique_ptr<VellTest::LoopbackSftp> sshd;
                std::string source = table.backing();
                if (sftp) {
                    sshd.reset(new VellTest::LoopbackSftp(server));
                    if (!sshd->ready())
                        return "the sftp remote: " + sshd->reason();
                    for (auto const& variable : sshd->rcloneRemote("vellsftp"))
                        ::setenv(variable.first.c_str(), variable.second.c_str(), 1);
                    source = "vellsftp:" + source;
                }
                // A write out of sequence is refused at once rather than after a second's wait for
                // the writes before it.
                VellTest::FuseProgram const rclone({rclonePath, "mount", "--vfs-cache-mode", "off", "--vfs-write-wait",
                                                    "10ms", source, table.mountPoint()},
                                                   table.mountPoint());
                if (!rclone.mounted())
                    return rclone.reason();
                run();
                // An upload a close started may land after it: the folders are looked at again once
                // the mount has stood a second more.
                std::this_thread::sleep_for(std::chrono::seconds(1));
                return std::string();
            },
            [&](std::size_t i, std::string const& folder, SharedText& said) {
                Case const& c = cases[i];
                TheirFile theirs;
                Written const written =
                    writeWithSideFiles(c.writer, folder + "/" + imageName(c.writer), c.image, kNewPlacement, nullptr,
                                       nullptr, [&] {
                                           if (c.removed)
                                               theirs.take(folder, worldName(c.writer), Taking::Removed);
                                       });
                ended[i]->set(lines(folderContents(table.backingFolder(i))));
                said.set(c.removed && theirs.hidden.empty() ? "no single hidden world file to remove"
                                                            : saidBy(written));
                return exitCodeOf(written);
            });
        if (code == VellTest::kNoOwnMounts || code == QuirkyTable::kNotTested)
            GTEST_SKIP() << (code == QuirkyTable::kNotTested ? table.reason() : "no mount namespace of its own");
        ASSERT_EQ(code, 0);
        for (std::size_t i = 0; i < cases.size(); ++i) {
            Case const& c = cases[i];
            SCOPED_TRACE(c.name);
            std::string const folder = table.backingFolder(i);
            int const written = table.code(i);
            ASSERT_GE(written, 0) << "no answer from the child";
            std::vector<std::string> const now = folderContents(folder);
            EXPECT_EQ(lines(now), ended[i]->text()) << "the folder changed once the write had ended";
            bool const placed = written == 0 && table.said(i).empty() &&
                                VellTest::exists(folder + "/" + imageName(c.writer)) && now != before[i];
            EXPECT_FALSE(c.removed && placed) << "placed without its world file's waiting file";
            EXPECT_NE(table.said(i), "no single hidden world file to remove");
            if (placed)
                expectPlacedWhole(c.writer, folder, written, table.said(i), c.image, c.expected);
            else
                EXPECT_EQ(now, before[i]) << "refused (" << table.said(i) << "), yet not as it was";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rclone, RcloneRemotes, ::testing::Values(false, true),
                         [](::testing::TestParamInfo<bool> const& info) {
                             return std::string(info.param ? "OverSftp" : "OverALocalFolder");
                         });

INSTANTIATE_TEST_SUITE_P(Writers, ParkedFilesOfEachWriter, ::testing::ValuesIn(everyWriter()), WriterCases::caseName);

INSTANTIATE_TEST_SUITE_P(Writers, DroppedPrivileges, ::testing::ValuesIn(everyWriter()), WriterCases::caseName);

} // namespace
