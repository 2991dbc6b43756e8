// Every writer's side files (the world file and the .res beside an image) take their names with
// the image and only then: a write refused or failed, at the naming, as its last row is read or
// (TIFF) between its answer and its close, for want of descriptors or of room, leaves the old
// image's side files byte for byte and none beside a new name; a write answered written has the
// image and both side files of the new placement in place. A refusal names its file (the image or
// a side file) and the system's reason. New side files get their modes (a private .res), old ones
// keep theirs; a hard-linked one has its room before the writer answers; one that cannot take its
// name is told by the write; a host's own side-file kind is written once the image is in place.
// A small tmpfs is mounted only in a child with a mount namespace of its own, which hands back what
// it saw: a copy of the tmpfs's folder, or what it found.
#include "Vell/FileWriteDescriptor.h"
#include "Vell/FormatCodecExceptions.h"
#include "VellFormats/Correlation/FormatCodecExternalCorrelation.h"
#include "VellFormats/Output/WriterOutput.h"

#include "WriterCases.h"

#include "FewDescriptors.h"
#include "ImageRows.h"
#include "PrivateMountChild.h"
#include "ScratchTmpfs.h"
#include "SharedText.h"
#include "SideFilePlacement.h"
#include "TestSupport.h"

#include <gdal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using VellTest::Bytes;
using WriterCases::everyWriter;
using WriterCases::gdalSamples;
using WriterCases::georeferenceElevation;
using WriterCases::Image;
using WriterCases::Kind;
using WriterCases::LastRowHook;
using WriterCases::makeImage;
using WriterCases::kNewPlacement;
using WriterCases::kOldPlacement;
using WriterCases::SidePlacement;
using WriterCases::WriterCase;

// Gives every side file a frame offers (world and resource file) the placement; the count taken.
int placeSideFiles(Vell::FileWriteDescriptor& descriptor, SidePlacement at)
{
    return VellTest::placeSideFiles(descriptor, at.x, at.y);
}

mode_t modeOf(std::string const& path)
{
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// Removes everything in a folder, hidden files and directories too.
void emptyFolder(std::string const& folder)
{
    std::error_code ignored;
    for (std::string const& name : VellTest::directoryNames(folder))
        std::filesystem::remove_all(folder + "/" + name, ignored);
}

std::vector<std::string> namesBeside(std::string const& folder)
{
    std::vector<std::string> names = VellTest::directoryNames(folder);
    names.erase(std::remove(names.begin(), names.end(), "filler"), names.end());
    return names;
}

// What a write came to; a child process's exit code.
enum Outcome : int {
    kWritten = 0,
    kNameRefused = 1,   // the name refused as it was given, without a message
    kImageTold = 2,     // FileIOException type 5 naming the image and the reason
    kSideFileTold = 3,  // FileIOException type 5 naming a side file and the reason, in its exact form
    kAnsweredFalse = 4, // the frame's write answered false
    kUntold = 5,        // anything else
    kNoTmpfs = 74,      // no tmpfs could be mounted (its reason told)
    kNotCopiedOut = 75, // what the tmpfs held could not be copied out
    kNotTaken = 90,     // the fault could not be set up
};

// The longest a child with a tmpfs of its own runs; it is ended then, and its test fails.
constexpr unsigned kTmpfsChildSeconds = 60;

char const* const kOutcomeNames[] = {"written", "name refused", "image told", "side file told", "answered false",
                                     "untold"};

std::string outcomeName(int outcome)
{
    return outcome >= 0 && outcome <= kUntold ? kOutcomeNames[outcome] : "exit code " + std::to_string(outcome);
}

class WriterSideFiles : public VellTest::SessionTest, public ::testing::WithParamInterface<WriterCase> {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        codec.reset(GetParam().makeCodec());
        tiff = std::string(GetParam().what) == "TIFF";
    }

    std::string imageIn(std::string const& folder) const { return folder + "/" + imageName(); }
    std::string worldIn(std::string const& folder) const { return folder + "/" + worldName(); }
    std::string resourceIn(std::string const& folder) const { return folder + "/image.res"; }
    std::string imageName() const { return std::string("image.") + GetParam().extension; }
    std::string worldExtension() const { return WriterCases::worldExtension(GetParam()); }
    std::string worldName() const { return "image." + worldExtension(); }

    // The writer of a DEM, and the TIFF writer, take the name when given it.
    bool takesTheNameWhenNamed() const { return tiff || GetParam().kind == Kind::Elevation; }

    // Writes `image` to `path` with side files of the placement, running `beforeClose` once the
    // writer has answered (TIFF puts its files in place as it closes, after that). The message of a
    // library exception is kept in `failure`; a refusal is told when it names the image or a side
    // file with the system's `reason`, a side file's in exactly the form its writer gives.
    Outcome write(std::string const& path, Image const& image, SidePlacement at,
                  Vell::RowProviderInterface* rows = nullptr, std::function<void()> const& beforeClose = nullptr,
                  int reason = 0)
    {
        failure.clear();
        std::unique_ptr<Vell::RowProviderInterface> taken(
            rows != nullptr ? rows : new VellTest::ImageRows(*image.model, image.size, image.pixels));
        std::string const folder = path.substr(0, path.rfind('/'));
        try {
            std::unique_ptr<Vell::FileWriteDescriptor> descriptor(new Vell::FileWriteDescriptor(codec.get()));
            if (!descriptor->setFileSpecifier(VellTest::pathSpec(path)))
                return kNameRefused;
            if (!descriptor->createImageFrame(*image.model, image.size) ||
                (GetParam().kind == Kind::Elevation && !georeferenceElevation(*descriptor)) ||
                placeSideFiles(*descriptor, at) != 2)
                return kUntold;
            bool const written = descriptor->writeImageFrame(taken.release());
            if (beforeClose)
                beforeClose();
            descriptor.reset();
            return written ? kWritten : kAnsweredFalse;
        } catch (Vell::VELLException* e) {
            failure = VellTest::text(e->getMessage());
            auto const* io = dynamic_cast<Vell::FileIOException*>(e);
            bool const writeError = io != nullptr && io->getExceptionType() == Vell::FileIOException::kWriteError;
            delete e;
            if (!writeError)
                return kUntold;
            std::string const why = reason != 0 ? std::strerror(reason) : "";
            for (std::string const& side : {worldIn(folder), resourceIn(folder)}) {
                for (char const* form : {"File Create Error", "Write file error"}) {
                    if (failure == std::string(form) + ": \"" + side + "\": " + why)
                        return kSideFileTold;
                }
            }
            bool const named = failure.find(path) != std::string::npos && failure.find(why) != std::string::npos;
            return named ? kImageTold : kUntold;
        } catch (std::exception const& e) {
            failure = e.what();
        }
        return kUntold;
    }

    ::testing::AssertionResult placedAt(std::string const& image, SidePlacement at, Vell::Size size) const
    {
        return WriterCases::placedAt(GetParam(), image, at, size);
    }

    // GDAL's samples of `image` written with everything free.
    Bytes reference(Image const& image, std::string const& name)
    {
        std::string const folder = dir.file(name);
        EXPECT_EQ(::mkdir(folder.c_str(), 0755), 0);
        EXPECT_EQ(write(imageIn(folder), image, kNewPlacement), kWritten) << failure;
        return gdalSamples(imageIn(folder), GetParam().gdalDriver);
    }

    std::unique_ptr<Vell::ImageFormatCodec> codec;
    bool tiff = false;
    std::string failure;
};

// A write over an image whose world file and .res hold an old placement (for TIFF, which takes
// new names only: stale side files beside a new name), and to a new name, in a child process
// short of descriptors (0 to 6 free) or of room (one small tmpfs for all its cases, emptied and
// filled but for 0 to 16 KiB), from
// the naming, from the moment its last row is read, or (TIFF) from its answer to its close.
// Written: the image reads back as written with everything free, and both side files hold the new
// placement. Refused: the image or a side file named with the reason (a side file's in its exact
// form; DEM and TIFF may refuse the name itself, and TIFF's frame may answer false), the old image
// and side files byte for byte, nothing beside a new name. Nothing hidden is ever left. Each
// writer meets a side file it cannot make, both short of descriptors and of room: TIFF as the
// frame is written, after its rows.
TEST_P(WriterSideFiles, SideFilesTakeTheirNamesWithTheImageAndOnlyThen)
{
    enum class Want { Descriptors, Room };
    enum class When { AtTheNaming, AtTheLastRow, BeforeTheClose };
    struct Case {
        bool existing;
        Want want;
        When when;
        int level; // descriptors free, or bytes of room left
    };
    int const kEnough = 6;
    bool const descriptorsChecked = !VellTest::typeChecksNeedDescriptors();
    std::vector<Case> cases;
    for (bool existing : {true, false}) {
        for (When when : {When::AtTheNaming, When::AtTheLastRow, When::BeforeTheClose}) {
            if (when == When::BeforeTheClose && !tiff)
                continue;
            for (int free = 0; descriptorsChecked && free <= kEnough; ++free)
                cases.push_back({existing, Want::Descriptors, when, free});
            for (int room = 0; room <= 16384; room += 4096)
                cases.push_back({existing, Want::Room, when, room});
        }
    }
    Kind const kind = GetParam().kind;
    // Large enough that no level of room holds it from the naming on; small where the room its
    // last rows take must leave some for the side files (TIFF makes them after the rows; a DEM of
    // 8 by 8 is ten 1,024-byte records).
    Image const small = kind == Kind::Elevation ? makeImage(kind, 8, 8, 21) : makeImage(kind, 60, 40, 21);
    Image const large = kind == Kind::Elevation ? makeImage(kind, 120, 120, 22) : makeImage(kind, 600, 400, 22);
    Bytes const smallSamples = reference(small, "small");
    Bytes const largeSamples = reference(large, "large");
    ASSERT_FALSE(smallSamples.empty());
    ASSERT_FALSE(largeSamples.empty());

    // The old image and its side files, as this writer made them.
    std::string const old = dir.file("old");
    ASSERT_EQ(::mkdir(old.c_str(), 0755), 0);
    ASSERT_EQ(write(imageIn(old), makeImage(kind, 50, 30, 23), kOldPlacement), kWritten) << failure;
    if (tiff) {
        ASSERT_EQ(::unlink(imageIn(old).c_str()), 0);
    }
    std::vector<std::string> const oldNames = VellTest::directoryNames(old);
    ASSERT_EQ(oldNames.size(), tiff ? 2u : 3u);

    std::string const plain = dir.file("plain");
    ASSERT_EQ(::mkdir(plain.c_str(), 0755), 0);
    std::string const told = dir.file("told");
    // The old files, where the case has them, in `folder`, then the write short of what the case
    // takes (`fill` takes the room), in this process; its outcome, and what it told in `toldTo`.
    auto const writeShort = [&](Case const& c, std::string const& folder, std::function<bool()> const& fill,
                                std::string const& toldTo) {
        bool const room = c.want == Want::Room;
        Image const& image = room && c.when == When::AtTheNaming ? large : small;
        emptyFolder(folder);
        for (std::string const& name : oldNames) {
            if (c.existing) {
                VellTest::writeBytes(folder + "/" + name, VellTest::readBytes(old + "/" + name));
            }
        }
        std::unique_ptr<VellTest::FewDescriptors> few;
        bool taken = false;
        std::function<void()> const take = [&] {
            if (room) {
                taken = fill();
            } else {
                few.reset(new VellTest::FewDescriptors(c.level));
                taken = few->exact();
            }
        };
        std::function<void()> const none;
        if (c.when == When::AtTheNaming)
            take();
        auto* const rows = new LastRowHook(image, c.when == When::AtTheLastRow ? take : none);
        Outcome const answer = write(imageIn(folder), image, kNewPlacement, rows,
                                     c.when == When::BeforeTheClose ? take : none, room ? ENOSPC : EMFILE);
        few.reset();
        std::ofstream(toldTo) << failure;
        return taken ? int(answer) : int(kNotTaken);
    };

    // The cases short of room write on one tmpfs of a child's own, emptied before each, and the
    // child copies each case's folder (but the filler) to a folder of its own under `seen`, where it
    // is looked at below with what the case told and its outcome.
    std::string const tight = dir.file("tight");
    std::string const seen = dir.file("seen");
    ASSERT_EQ(::mkdir(seen.c_str(), 0755), 0);
    auto const seenFor = [&](std::size_t i) { return seen + "/" + std::to_string(i); };
    auto const toldFor = [&](std::size_t i) { return told + "." + std::to_string(i); };
    VellTest::SharedText unmounted;
    VellTest::SharedText roomOutcomes;
    ASSERT_TRUE(unmounted.mapped() && roomOutcomes.mapped());
    unmounted.set("");
    roomOutcomes.set("");
    int const mounted = VellTest::exitCodeWithOwnMounts(kTmpfsChildSeconds * 4, [&] {
        VellTest::ScratchTmpfs const fs(tight, "size=8m");
        if (!fs.mounted()) {
            unmounted.set(fs.reason());
            return int(kNoTmpfs);
        }
        std::string outcomes;
        for (std::size_t i = 0; i < cases.size(); ++i) {
            if (cases[i].want != Want::Room)
                continue;
            int answer = writeShort(cases[i], fs.path(), [&] { return fs.fillSpace("filler", cases[i].level); },
                                    toldFor(i));
            if (::mkdir(seenFor(i).c_str(), 0755) != 0 || !VellTest::copyFolderOut(fs.path(), seenFor(i), {"filler"}))
                answer = kNotCopiedOut;
            outcomes += std::to_string(i) + ":" + std::to_string(answer) + " ";
            roomOutcomes.set(outcomes);
        }
        return 0;
    });
    // Why the cases short of room are not run; "" while they are.
    std::string noRoomCases;
    if (mounted == VellTest::kNoOwnMounts || mounted == kNoTmpfs)
        noRoomCases = mounted == kNoTmpfs ? std::string(unmounted.text()) : "no mount namespace of its own";
    else
        ASSERT_EQ(mounted, 0) << "the child writing short of room ended so";
    std::map<std::size_t, int> roomOutcome;
    {
        std::istringstream listed(roomOutcomes.text());
        std::size_t index = 0;
        char colon = 0;
        int outcome = 0;
        while (listed >> index >> colon >> outcome)
            roomOutcome[index] = outcome;
    }
    // Over an image and beside a new name, for want of descriptors; for want of room.
    bool sideFileTold[3] = {false, false, false};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        Case const& c = cases[i];
        char const* const whens[] = {"at the naming", "at the last row", "between the answer and the close"};
        SCOPED_TRACE(std::string(c.existing ? (tiff ? "beside stale side files" : "over an image") : "a new name") +
                     ", " + (c.want == Want::Room ? std::to_string(c.level) + " bytes of room left "
                                                  : std::to_string(c.level) + " descriptors free ") +
                     whens[int(c.when)]);
        bool const room = c.want == Want::Room;
        if (room && !noRoomCases.empty())
            continue;
        Image const& image = room && c.when == When::AtTheNaming ? large : small;
        std::string folder = plain;
        int outcome = kUntold;
        std::string toldTo = told;
        if (room) {
            ASSERT_EQ(roomOutcome.count(i), 1u) << "the case short of room was not run";
            outcome = roomOutcome[i];
            ASSERT_NE(outcome, kNotCopiedOut) << "what the tmpfs held could not be copied out";
            folder = seenFor(i);
            toldTo = toldFor(i);
        } else {
            std::remove(told.c_str());
            outcome = VellTest::exitCodeInChild([&] { return writeShort(c, plain, nullptr, told); });
        }
        std::string const message = VellTest::readAll(toldTo);
        bool const refused = outcome == kImageTold || outcome == kSideFileTold ||
                             (outcome == kNameRefused && takesTheNameWhenNamed()) ||
                             (outcome == kAnsweredFalse && tiff);
        EXPECT_TRUE(outcome == kWritten || refused) << outcomeName(outcome) << ": " << message;
        if (outcome == kSideFileTold)
            sideFileTold[room ? 2 : c.existing ? 0 : 1] = true;

        std::vector<std::string> const names = namesBeside(folder);
        if (outcome == kWritten) {
            std::vector<std::string> placed{imageName(), "image.res", worldName()};
            std::sort(placed.begin(), placed.end());
            EXPECT_EQ(names, placed) << "the image and its side files, nothing else";
            Bytes const& expected = &image == &large ? largeSamples : smallSamples;
            EXPECT_TRUE(gdalSamples(imageIn(folder), GetParam().gdalDriver) == expected)
                << "the image reads back as written with everything free";
            EXPECT_TRUE(placedAt(imageIn(folder), kNewPlacement, image.size));
        } else if (c.existing) {
            EXPECT_EQ(names, oldNames) << outcomeName(outcome) << ": " << message;
            for (std::string const& name : oldNames) {
                EXPECT_TRUE(VellTest::readBytes(folder + "/" + name) == VellTest::readBytes(old + "/" + name))
                    << name << " changed by a write " << outcomeName(outcome) << ": " << message;
            }
        } else {
            EXPECT_EQ(names, std::vector<std::string>{}) << outcomeName(outcome) << ": " << message;
        }

        // Where the outcome is certain.
        if (c.when == When::AtTheNaming && c.level == 0) {
            EXPECT_NE(outcome, kWritten) << "nothing to write with";
        }
        bool const whole = (c.when == When::AtTheLastRow && !tiff) || c.when == When::BeforeTheClose;
        if (!room && (c.level == kEnough || whole)) {
            EXPECT_EQ(outcome, kWritten) << outcomeName(outcome) << ": " << message;
        }
        if (room && c.when == When::BeforeTheClose) {
            EXPECT_EQ(outcome, kWritten) << "the files were written before the answer: " << message;
        }
        if (!room && tiff && c.when == When::AtTheLastRow && c.level == 0) {
            // Its side files are made after the rows: the first cannot be opened.
            EXPECT_EQ(outcome, kSideFileTold) << outcomeName(outcome) << ": " << message;
        }
    }
    if (descriptorsChecked) {
        EXPECT_TRUE(sideFileTold[0]) << "no side file's refusal for want of descriptors over an image";
        EXPECT_TRUE(sideFileTold[1]) << "no side file's refusal for want of descriptors beside a new name";
    }
    if (noRoomCases.empty()) {
        EXPECT_TRUE(sideFileTold[2]) << "no side file's refusal for want of room";
    }
    if (!noRoomCases.empty())
        GTEST_SKIP() << "the cases short of room: cannot mount a tmpfs: " << noRoomCases;
    if (!descriptorsChecked)
        GTEST_SKIP() << "the cases short of descriptors: UndefinedBehaviorSanitizer needs descriptors of its own";
}

// Under umask 022 a new .res is made 0600 (it may carry what its image's owner keeps private) and
// a new world file 0644; side files written over keep their own modes, 0644 and 0640.
TEST_P(WriterSideFiles, ANewResourceFileIsPrivateAndAnOldSideFileKeepsItsMode)
{
    Image const image = makeImage(GetParam().kind, 40, 30, 31);
    std::string const folder = dir.file("modes");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    std::string const path = imageIn(folder);
    mode_t const mask = ::umask(022);
    Outcome const first = write(path, image, kOldPlacement);
    ::umask(mask);
    ASSERT_EQ(first, kWritten) << failure;
    EXPECT_EQ(modeOf(resourceIn(folder)), 0600u);
    EXPECT_EQ(modeOf(worldIn(folder)), 0644u);

    ASSERT_EQ(::chmod(resourceIn(folder).c_str(), 0644), 0);
    ASSERT_EQ(::chmod(worldIn(folder).c_str(), 0640), 0);
    if (tiff) {
        ASSERT_EQ(::unlink(path.c_str()), 0);
    }
    ::umask(077);
    Outcome const second = write(path, image, kNewPlacement);
    ::umask(mask);
    ASSERT_EQ(second, kWritten) << failure;
    EXPECT_TRUE(placedAt(path, kNewPlacement, image.size));
    EXPECT_EQ(modeOf(resourceIn(folder)), 0644u);
    EXPECT_EQ(modeOf(worldIn(folder)), 0640u);
}

// The system refuses the world file's name (EACCES) as it would take it, the image being in place
// already: the writers that answer after placing raise FileIOException type 5 naming the world
// file and the reason; TIFF, which places at its close, has answered the frame written. The image
// and the .res are the new ones, the old world file stays byte for byte, nothing hidden is left.
TEST_P(WriterSideFiles, ASideFileThatCannotTakeItsNameIsToldAndTheOldOneKept)
{
    static std::string refusedName;
    static WriterOutput::PlacingCalls saved;
    saved = WriterOutput::placingCalls();
    struct Restore {
        ~Restore()
        {
            WriterOutput::placingCalls() = saved;
            refusedName.clear();
        }
    } const restore;
    WriterOutput::placingCalls().rename = [](char const* from, char const* to, unsigned int flags) {
        if (to == refusedName) {
            errno = EACCES;
            return -1;
        }
        return saved.rename(from, to, flags);
    };

    Image const image = makeImage(GetParam().kind, 40, 30, 41);
    Bytes const expected = reference(image, "reference");
    std::string const folder = dir.file("refused");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    std::string const path = imageIn(folder);
    ASSERT_EQ(write(path, makeImage(GetParam().kind, 40, 30, 42), kOldPlacement), kWritten) << failure;
    if (tiff) {
        ASSERT_EQ(::unlink(path.c_str()), 0);
    }
    Bytes const oldWorld = VellTest::readBytes(worldIn(folder));

    refusedName = worldIn(folder);
    Outcome const outcome = write(path, image, kNewPlacement, nullptr, nullptr, EACCES);
    refusedName.clear();
    if (tiff) {
        EXPECT_EQ(outcome, kWritten) << failure;
    } else {
        EXPECT_EQ(outcome, kSideFileTold) << outcomeName(outcome) << ": " << failure;
        EXPECT_EQ(failure, "Write file error: \"" + worldIn(folder) + "\": " + std::strerror(EACCES));
    }
    EXPECT_TRUE(gdalSamples(path, GetParam().gdalDriver) == expected) << "the image in place";
    EXPECT_TRUE(VellTest::readBytes(worldIn(folder)) == oldWorld) << "the old world file changed";
    Vell::Point3d insertion;
    EXPECT_TRUE(VellTest::resourceInsertion(*codec, path, image.size.height, image.size.width, insertion) &&
                insertion.x == kNewPlacement.x)
        << "the .res is the new one";
    std::vector<std::string> names{imageName(), "image.res", worldName()};
    std::sort(names.begin(), names.end());
    EXPECT_EQ(VellTest::directoryNames(folder), names);
}

INSTANTIATE_TEST_SUITE_P(Writers, WriterSideFiles, ::testing::ValuesIn(everyWriter()), WriterCases::caseName);

// The TIFF writer puts its files in place as it closes, after its answer. A side file with another
// hard link is written in place then; its room is had as the frame is written, so a file system
// filled in between leaves both names of each side file holding the new file, not an empty one.
// The file system is a tmpfs of a child's own, which tells what it saw of each side file's names
// and copies the tmpfs's files out.
class TiffSideFileRoom : public VellTest::SessionTest {};

TEST_F(TiffSideFileRoom, AHardLinkedSideFileHasItsRoomBeforeTheAnswer)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    TiffFormatCodec codec(3);
    Image const image = makeImage(Kind::Rgb, 60, 40, 51);
    std::string const reference = dir.file("reference.tif");
    {
        Vell::FileWriteDescriptor descriptor(&codec);
        ASSERT_TRUE(descriptor.setFileSpecifier(VellTest::pathSpec(reference)));
        ASSERT_TRUE(descriptor.createImageFrame(*image.model, image.size));
        ASSERT_TRUE(descriptor.writeImageFrame(new VellTest::ImageRows(*image.model, image.size, image.pixels)));
    }
    std::string const tight = dir.file("tight");
    std::string const seen = dir.file("seen");
    char const* const sides[] = {"image.tfw", "image.res"};
    VellTest::SharedText said;
    ASSERT_TRUE(said.mapped());
    enum : int { kWrittenSeen = 1, kFilledSeen = 2 };

    int const code = VellTest::exitCodeWithOwnMounts(kTmpfsChildSeconds, [&] {
        VellTest::ScratchTmpfs const fs(tight, "size=1m");
        if (!fs.mounted()) {
            said.set(fs.reason());
            return int(kNoTmpfs);
        }
        std::string const path = fs.file("image.tif");
        for (char const* side : sides) {
            VellTest::writeBytes(fs.file(side), {});
            if (::link(fs.file(side).c_str(), (fs.file(side) + ".other").c_str()) != 0) {
                said.set("cannot give " + fs.file(side) + " a second name");
                return int(kNotTaken);
            }
        }
        bool written = false;
        bool filled = false;
        {
            Vell::FileWriteDescriptor descriptor(&codec);
            if (!descriptor.setFileSpecifier(VellTest::pathSpec(path)) ||
                !descriptor.createImageFrame(*image.model, image.size) ||
                placeSideFiles(descriptor, kNewPlacement) != 2) {
                said.set("cannot describe the image and its side files");
                return int(kNotTaken);
            }
            written = descriptor.writeImageFrame(new VellTest::ImageRows(*image.model, image.size, image.pixels));
            filled = fs.fillSpace("filler", 0);
        }
        // Each side file's names: whether both were found, their inodes, its size.
        std::string names;
        for (char const* side : sides) {
            struct stat one {};
            struct stat other {};
            bool const found =
                ::stat(fs.file(side).c_str(), &one) == 0 && ::stat((fs.file(side) + ".other").c_str(), &other) == 0;
            names += std::to_string(found) + " " + std::to_string(one.st_ino) + " " + std::to_string(other.st_ino) +
                     " " + std::to_string(one.st_size) + "\n";
        }
        said.set(names);
        if (!VellTest::copyFolderOut(fs.path(), seen))
            return int(kNotCopiedOut);
        return (written ? kWrittenSeen : 0) | (filled ? kFilledSeen : 0);
    });
    if (code == VellTest::kNoOwnMounts)
        GTEST_SKIP() << "cannot mount a tmpfs: no mount namespace of its own";
    if (code == kNoTmpfs)
        GTEST_SKIP() << "cannot mount a tmpfs: " << said.text();
    ASSERT_TRUE(code >= 0 && code <= (kWrittenSeen | kFilledSeen))
        << "the child ended with " << code << " (-1: killed or out of time): " << said.text();
    ASSERT_TRUE(code & kWrittenSeen);
    ASSERT_TRUE(code & kFilledSeen);
    std::string const path = seen + "/image.tif";
    EXPECT_TRUE(gdalSamples(path, "GTiff") == gdalSamples(reference, "GTiff")) << "the image in place";
    double gt[6] = {};
    ASSERT_TRUE(GDALReadWorldFile(path.c_str(), "tfw", gt)) << "the world file is empty";
    EXPECT_EQ(gt[0], kNewPlacement.x);
    std::istringstream names(said.text());
    for (char const* side : sides) {
        SCOPED_TRACE(side);
        bool found = false;
        unsigned long long one = 0;
        unsigned long long other = 0;
        long long size = 0;
        ASSERT_TRUE(names >> found >> one >> other >> size) << said.text();
        ASSERT_TRUE(found) << "a name of it is gone";
        EXPECT_EQ(one, other) << "the names stay one file";
        EXPECT_GT(size, 0);
    }
    Vell::Point3d insertion;
    EXPECT_TRUE(VellTest::resourceInsertion(codec, path, image.size.height, image.size.width, insertion) &&
                insertion.x == kNewPlacement.x && insertion.y == kNewPlacement.y);
    EXPECT_EQ(VellTest::directoryNames(seen),
              (std::vector<std::string>{"filler", "image.res", "image.res.other", "image.tfw", "image.tfw.other",
                                        "image.tif"}));
}

// A side-file kind of a host's own, whose writeCorrelation writes its file itself: what stood
// under the image's name as it ran, its size or -1.
class HostSideFile : public Vell::FormatCodecExternalCorrelationBase {
public:
    HostSideFile(std::string file, std::string image) : mFile(std::move(file)), mImage(std::move(image))
    {
        mFileSpecifier = VellTest::pathSpec(mFile);
        mValid = true;
    }
    HostSideFile* clone() const override { return new HostSideFile(*this); }
    void writeCorrelation() override
    {
        struct stat status {};
        long long const size = ::stat(mImage.c_str(), &status) == 0 ? static_cast<long long>(status.st_size) : -1;
        std::ofstream(mFile) << size;
    }

private:
    std::string mFile;
    std::string mImage;
};

// What a case of HostSideFileKind came to, seen by the process that wrote it.
struct HostCaseSeen {
    std::string notSetUp; // what of the case could not be laid out; "" when it was
    bool written = false;
    long long imageSize = -1; // the image's size under its name; -1: nothing there
    bool hostThere = false;
    std::string host; // what the host's file holds
    bool oldKept = false;

    // As a child tells it to its parent, and read back there.
    std::string told() const
    {
        return std::to_string(written) + " " + std::to_string(imageSize) + " " + std::to_string(hostThere) + " " +
               std::to_string(oldKept) + "\n" + notSetUp + "\n" + host;
    }
    static HostCaseSeen readBack(std::string const& told)
    {
        HostCaseSeen seen;
        std::istringstream in(told);
        if (!(in >> seen.written >> seen.imageSize >> seen.hostThere >> seen.oldKept)) {
            seen.notSetUp = "the child told nothing";
            return seen;
        }
        in.ignore(1);
        std::getline(in, seen.notSetUp);
        std::getline(in, seen.host, '\0');
        return seen;
    }
};

// It is written once the image is in place, and not at all when the write fails (rows that
// throw part way, a full file system), over an image or beside a new name. The full file system is
// a tmpfs of a child's own, which tells what it saw.
class HostSideFileKind : public VellTest::SessionTest {};

TEST_F(HostSideFileKind, IsWrittenOnlyOnceTheImageIsInPlace)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    enum class Fault { None, RowsThrow, NoRoom };
    struct Case {
        char const* what;
        Fault fault;
        bool existing;
    };
    Case const cases[] = {
        {"written", Fault::None, false},
        {"written over an image", Fault::None, true},
        {"rows that throw", Fault::RowsThrow, false},
        {"rows that throw over an image", Fault::RowsThrow, true},
        {"no room", Fault::NoRoom, false},
        {"no room over an image", Fault::NoRoom, true},
    };
    std::string const tight = dir.file("tight");
    PngFormatCodec codec;
    Image const image = makeImage(Kind::Gray, 600, 400, 61);
    Image const before = makeImage(Kind::Gray, 30, 20, 62);
    VellTest::SharedText said;
    ASSERT_TRUE(said.mapped());
    // Why the cases without room are not run; "" while they are.
    std::string noRoomCases;
    int folders = 0;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.fault == Fault::NoRoom && !noRoomCases.empty())
            continue;
        // The case written in `folder`, `fill` taking its room where it has none.
        auto const run = [&](std::string const& folder, std::function<bool()> const& fill) {
            HostCaseSeen seen;
            emptyFolder(folder);
            std::string const path = folder + "/image.png";
            std::string const hostFile = folder + "/image.host";
            auto const writePng = [&](Image const& written, Vell::RowProviderInterface* rows, bool withHost) {
                std::unique_ptr<Vell::RowProviderInterface> taken(rows);
                Vell::FileWriteDescriptor descriptor(&codec);
                if (!descriptor.setFileSpecifier(VellTest::pathSpec(path)) ||
                    !descriptor.createImageFrame(*written.model, written.size))
                    return false;
                HostSideFile const host(hostFile, path);
                if (withHost && !descriptor.setProperty(&host))
                    return false;
                return descriptor.writeImageFrame(taken.release());
            };
            if (c.existing &&
                !writePng(before, new VellTest::ImageRows(*before.model, before.size, before.pixels), false)) {
                seen.notSetUp = "cannot write the old image";
                return seen;
            }
            Bytes const old = c.existing ? VellTest::readBytes(path) : Bytes();
            if (fill && !fill()) {
                seen.notSetUp = "cannot fill the tmpfs";
                return seen;
            }
            Vell::RowProviderInterface* const rows =
                c.fault == Fault::RowsThrow
                    ? new VellTest::FailingImageRows(*image.model, image.size, image.pixels, 200)
                    : new VellTest::ImageRows(*image.model, image.size, image.pixels);
            try {
                seen.written = writePng(image, rows, true);
            } catch (Vell::VELLException* e) {
                delete e;
            } catch (std::exception const&) {
            }
            struct stat status {};
            seen.imageSize = ::stat(path.c_str(), &status) == 0 ? static_cast<long long>(status.st_size) : -1;
            seen.hostThere = VellTest::exists(hostFile);
            seen.host = VellTest::readAll(hostFile);
            seen.oldKept = c.existing && VellTest::readBytes(path) == old;
            return seen;
        };
        HostCaseSeen seen;
        if (c.fault == Fault::NoRoom) {
            said.set("");
            int const code = VellTest::exitCodeWithOwnMounts(kTmpfsChildSeconds, [&] {
                VellTest::ScratchTmpfs const fs(tight, "size=2m");
                if (!fs.mounted()) {
                    said.set(fs.reason());
                    return int(kNoTmpfs);
                }
                said.set(run(fs.path(), [&] { return fs.fillSpace("filler", 16 * 1024); }).told());
                return 0;
            });
            if (code == VellTest::kNoOwnMounts || code == kNoTmpfs) {
                noRoomCases = code == kNoTmpfs ? std::string(said.text()) : "no mount namespace of its own";
                continue;
            }
            ASSERT_EQ(code, 0) << "the child ended so (-1: killed or out of time)";
            seen = HostCaseSeen::readBack(said.text());
        } else {
            std::string const folder = dir.file("case" + std::to_string(folders++));
            ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
            seen = run(folder, nullptr);
        }
        ASSERT_EQ(seen.notSetUp, "");
        EXPECT_EQ(seen.written, c.fault == Fault::None);
        if (seen.written) {
            ASSERT_NE(seen.imageSize, -1) << "no image under its name";
            EXPECT_EQ(seen.host, std::to_string(seen.imageSize)) << "the image whole under its name";
        } else {
            EXPECT_FALSE(seen.hostThere) << "written for an image not written, which stood at " << seen.host
                                         << " bytes";
            if (c.existing) {
                EXPECT_TRUE(seen.oldKept) << "the old image changed";
            }
        }
    }
    if (!noRoomCases.empty())
        GTEST_SKIP() << "the cases without room: cannot mount a tmpfs: " << noRoomCases;
}

} // namespace
