// The TIFF writer's refusals and failures, its frames and directories, GeoTIFF keys and side files.
// A full tmpfs is mounted only in a child with a mount namespace of its own, which tells what it
// saw or copies the tmpfs's files out.
#include "FewDescriptors.h"
#include "FileSizeLimit.h"
#include "GeoTiffTestSupport.h"
#include "PrivateMountChild.h"
#include "ScratchTmpfs.h"
#include "SharedText.h"
#include "SideFilePlacement.h"
#include "TiffWriteFixtures.h"
#include "Vell/DataBuffer.h"
#include "Vell/RowIteratorInterface.h"
#include "Vell/VELLException.h"
#include "VellFormats/Correlation/FormatCodecWorldCorrelation.h"
#include "VellFormats/TIFF/GeoTiffCorrelation.h"
#include "VellFormats/TIFF/TiffWriteFile.h"
#include "VellFormats/Output/WriterOutput.h"
#include "Vell/FormatCodecProperties.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using C = TiffCompressionType;
using Organization = Vell::FormatCodecDataOrganization;
using Property = Vell::FormatCodecPropertyInterface;
using Attributes = Vell::DataModelAttributes;
using WriteTest::Bytes;
using WriteTest::Kind;
using WriteTest::Source;

// The fixture adds nothing to its base; a type of its own groups these tests under one name. From
// the base the tests take `dir`, a scratch folder, `file()`, which turns a short name into a path,
// the `codec` that writers are made with, and the `session` used for progress callbacks.
class TiffWriterFaults : public WriteTest::WriterTest {};

// The longest a child with a tmpfs of its own runs; it is ended then, and its test fails.
constexpr unsigned kTmpfsSeconds = 60;

// A folder's names, sorted, a space apart: what a child saw, told to its parent.
std::string joinedNames(std::vector<std::string> const& names)
{
    // An empty folder gives an empty string. The result is only compared for equality with another
    // made the same way, so a name holding a space does no harm.
    std::string joined;
    for (std::string const& name : names)
        joined += (joined.empty() ? "" : " ") + name;
    return joined;
}

bool exists(std::string const& path)
{
    // lstat does not follow links, so a dangling symbolic link counts as existing. With stat, a
    // link whose target is absent would look like no file at all.
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

std::string contents(std::string const& path)
{
    // A file that cannot be opened also reads as an empty string. Checks for an empty file
    // therefore pair this with exists(), as in `exists(path) && contents(path).empty()`.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Rows of packed bytes handed straight to a writer, with what the writer did to the iterator.
class MemoryRows : public Vell::RowIteratorInterface {
public:
    // The row size is given apart from the column count and is not checked against it, so a test
    // can offer rows too short for the frame, or padded ones, while the columns still match.
    MemoryRows(int columns, int rows, int rowBytes, unsigned char fill = 0x5A)
        : mColumns(columns), mRows(rows), mRowBytes(rowBytes), mFill(fill)
    {
    }
    int rowBytes() override { return mRowBytes; }
    void getRow(Vell::DataBuffer* row) override
    {
        // The throw comes before the count goes up, so `got` holds rows really delivered: with
        // `throwAt` 150, rows 0 to 149 are. The exception is thrown as a pointer, so whoever
        // catches it must delete it.
        if (current == throwAt)
            throw new Vell::VELLException(Vell::AsciiStringBuffer("rows failed"));
        ++got;
        // Each row is filled with one byte value, the fill plus the row number, so a row lost or
        // out of place shows when the image is read back. With fill 0x11, row 0 is all 0x11 and
        // row 19 all 0x24. memset keeps the low byte, so the values wrap in images of more than
        // 256 rows.
        std::memset(row->dataPtr(), mFill + current, static_cast<std::size_t>(mRowBytes));
    }
    bool incrementRowPointer() override
    {
        ++current;
        // `current` starts at 0 and goes up, so the default `stopAt` of -1 is never met and the
        // answer stays true, even past the last row. With `stopAt` 150 the answer turns false on
        // moving from row 149 to row 150, which tells the writer that the host cancelled.
        return current != stopAt;
    }
    int numRows() override { return mRows; }
    int numColumns() override { return mColumns; }
    void beginReadingRows() override { ++begun; }
    void doneReadingRows() override { ++done; }

    // The counters tell how far a writer went. `begun` at 0 after a refusal means the source was
    // not touched, and `done` at 1 after a failure means reading was still ended properly.
    int begun = 0;
    int done = 0;
    int got = 0;
    // beginReadingRows does not set this back to 0, so one object serves for one pass; a second
    // pass would go on from where the first stopped.
    int current = 0;
    int stopAt = -1;  // incrementRowPointer answers false on reaching this row
    int throwAt = -1; // getRow throws for this row

private:
    int mColumns;
    int mRows;
    int mRowBytes;
    unsigned char mFill;
};

// A frame of a write file described as the write descriptor describes one.
std::unique_ptr<Vell::WriteImageFileFrameInterface> describe(TiffWriteFile& writer, Attributes::DataModelType model,
                                                             int bits, int used, int columns, int rows)
{
    // The new frame is owned by the caller from here on. A writer that gives no frame yields null,
    // and the result is then returned as null without being described.
    std::unique_ptr<Vell::WriteImageFileFrameInterface> frame(writer.newWriteImageFileFrameInterface());
    if (frame) {
        frame->setDataModel(model);
        // setDimensions takes rows before columns, the reverse of this helper's own parameters;
        // swapping them would go unnoticed with square frames.
        frame->setDimensions(rows, columns);
        frame->setBitsPerPixel(bits);
        frame->setBitsUsedPerPixel(used);
    }
    return frame;
}

TEST_F(TiffWriterFaults, AnExistingNameIsRefusedAndLeftUntouched)
{
    std::string const existing = dir.file("existing.tif");
    {
        std::ofstream out(existing, std::ios::binary);
        out << "not a TIFF, and must stay so";
    }
    // An unusual mode is set so that the check after each case catches a file that was recreated
    // or had its permissions changed, even if its text were the same.
    ASSERT_EQ(::chmod(existing.c_str(), 0640), 0);
    std::string const target = dir.file("target.tif");
    std::string const dangling = dir.file("dangling.tif");
    // The link's target is not created. An open that followed the link would make that file, which
    // is why each case also checks that `target` is still absent.
    ASSERT_EQ(::symlink(target.c_str(), dangling.c_str()), 0);

    struct Case {
        char const* what;
        Vell::FileSpecifier name;
    };
    Case const cases[] = {
        {"an existing file", VellTest::pathSpec(existing)},
        {"a link to a file not there yet", VellTest::pathSpec(dangling)},
        {"a directory that does not exist", VellTest::pathSpec(dir.file("missing/new.tif"))},
        {"an empty path", VellTest::pathSpec("")},
        {"a file reference", Vell::FileSpecifier(Vell::AsciiStringBuffer(dir.file("ref.tif").c_str()),
                                                 Vell::FileSpecifier::kFileReference)},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // The name is tried on the writer itself and on the descriptor above it. Both are gone
            // before the files are looked at, so anything done as they close is covered as well.
            TiffWriteFile writer(&codec);
            EXPECT_FALSE(writer.setFileName(c.name));
            EXPECT_EQ(writer.newWriteImageFileFrameInterface(), nullptr);
            Vell::FileWriteDescriptor descriptor(&codec);
            EXPECT_FALSE(descriptor.setFileSpecifier(c.name));
        }
        EXPECT_EQ(contents(existing), "not a TIFF, and must stay so");
        struct stat st;
        ASSERT_EQ(::stat(existing.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_FALSE(exists(target));
        EXPECT_FALSE(exists(dir.file("ref.tif")));
    }

    // A second name is refused once a file is open, and the first file is the one written.
    std::string const first = file("first");
    std::string const second = file("second");
    {
        // The scope ends before the layout is read, since the image is put under its name when the
        // writer closes.
        TiffWriteFile writer(&codec);
        ASSERT_TRUE(writer.setFileName(VellTest::pathSpec(first)));
        EXPECT_FALSE(writer.setFileName(VellTest::pathSpec(second)));
        auto frame = describe(writer, Attributes::kRgbGrayModel, 8, 8, 4, 3);
        MemoryRows rows(4, 3, 4);
        EXPECT_TRUE(writer.writeImageFileFrame(frame.get(), &rows));
    }
    EXPECT_EQ(WriteTest::tiffLayout(first).directories, 1);
    EXPECT_FALSE(exists(second));
}

// Each case uses the writer between its naming and its close without getting a frame counted. The
// name must then be free again, and the folder must look as it did before.
TEST_F(TiffWriterFaults, AFileWithoutACountedFrameIsRemoved)
{
    struct Case {
        char const* what;
        std::function<void(TiffWriteFile&)> use;
    };
    Case const cases[] = {
        {"no frame asked for", [](TiffWriteFile&) {}},
        {"a frame described and never written",
         [](TiffWriteFile& w) {
             auto frame = describe(w, Attributes::kRgbGrayModel, 8, 8, 10, 10);
             TiffDataOrganization organisation(Organization::kTiled, 16);
             organisation.setTileDimensions(16, 16);
             EXPECT_TRUE(frame->setProperty(&organisation));
         }},
        {"rows of another size",
         [](TiffWriteFile& w) {
             auto frame = describe(w, Attributes::kRgbGrayModel, 8, 8, 10, 10);
             // One size has a column too many, the other a row too few. The 16 bytes a row are
             // more than 10 or 11 one-byte pixels need, so the refusal must come from the
             // dimensions and not from the row size.
             for (auto size : {std::make_pair(11, 10), std::make_pair(10, 9)}) {
                 MemoryRows rows(size.first, size.second, 16);
                 EXPECT_FALSE(w.writeImageFileFrame(frame.get(), &rows));
                 EXPECT_EQ(rows.begun, 0);
             }
             EXPECT_EQ(w.numFramesWritten(), 0);
         }},
        {"rows shorter than the frame's",
         [](TiffWriteFile& w) {
             auto frame = describe(w, Attributes::kRgbModel, 32, 24, 10, 10);
             // RGB of 24 bits used in 32 stored takes 4 bytes a pixel, so 10 columns need 40
             // bytes. The 30 given would fit pixels packed in 3 bytes; accepting them would have
             // the writer read past what the source fills.
             MemoryRows rows(10, 10, 30);
             EXPECT_FALSE(w.writeImageFileFrame(frame.get(), &rows));
             EXPECT_EQ(rows.begun, 0);
         }},
        {"no rows", [](TiffWriteFile& w) {
             auto frame = describe(w, Attributes::kRgbGrayModel, 8, 8, 10, 10);
             EXPECT_FALSE(w.writeImageFileFrame(frame.get(), nullptr));
             EXPECT_FALSE(w.writeImageFileFrame(nullptr, nullptr));
         }},
    };
    // The listing is taken once, before the first case, so a file left behind by one case fails
    // the cases after it too.
    std::vector<std::string> const before = VellTest::directoryNames(dir.path());
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        std::string const path = file("removed");
        {
            TiffWriteFile writer(&codec);
            ASSERT_TRUE(writer.setFileName(VellTest::pathSpec(path)));
            c.use(writer);
            EXPECT_TRUE(exists(path) && contents(path).empty()) << "an empty file holds the name until the image is whole";
        }
        EXPECT_FALSE(exists(path));
        EXPECT_EQ(VellTest::directoryNames(dir.path()), before) << "nothing is left beside the name";
    }
}

// Rows whose source dies at one row, as a process killed part way does.
class KilledRows : public MemoryRows {
public:
    KilledRows(int columns, int rows, int killAt) : MemoryRows(columns, rows, columns), mKillAt(killAt) {}
    void getRow(Vell::DataBuffer* row) override
    {
        // SIGKILL cannot be caught, so the child runs no destructor and the writer has no chance
        // to clean up. What is on disk at that moment is what stays.
        if (current == mKillAt)
            ::kill(::getpid(), SIGKILL);
        MemoryRows::getRow(row);
    }

private:
    int mKillAt;
};

// The wait status of a child process that runs `body`.
int childStatus(std::function<void()> const& body)
{
    pid_t const pid = ::fork();
    if (pid == 0) {
        // The child must not return into the test runner, or it would go on running tests as a
        // second copy. _exit also skips the exit handlers and static destructors that belong to
        // the parent.
        body();
        ::_exit(0);
    }
    int status = 0;
    // A failed fork or wait gives -1. WIFSIGNALED does not read that as a death by signal, as its
    // low seven bits are all set, so the caller's check fails as it should.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
        return -1;
    return status;
}

// Under the name stays the empty file that held it, never part of an image.
TEST_F(TiffWriterFaults, AKilledWriteLeavesOnlyAnEmptyFileUnderTheName)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    for (int counted : {0, 1}) {
        SCOPED_TRACE(counted == 0 ? "killed in the first frame" : "killed in the second frame");
        std::string const path = file("killed");
        int const status = childStatus([&] {
            TiffWriteFile writer(&codec);
            // A gtest failure in the child would not reach the parent, so the child just returns
            // when the setup fails. It then exits with 0 instead of dying by signal, and the
            // parent's check on the status fails.
            if (!writer.setFileName(VellTest::pathSpec(path)))
                return;
            // In the second pass a whole frame is written and counted before the kill. The name
            // must still hold an empty file, because even a finished frame stays out of sight
            // until the writer closes.
            if (counted == 1) {
                auto first = describe(writer, Attributes::kRgbGrayModel, 8, 8, 30, 20);
                MemoryRows rows(30, 20, 30);
                if (!writer.writeImageFileFrame(first.get(), &rows))
                    return;
            }
            auto frame = describe(writer, Attributes::kRgbGrayModel, 8, 8, 300, 200);
            // The kill comes at row 150 of 200, after 150 rows of 300 bytes have been handed over,
            // so a writer working directly under the name would have left part of an image there.
            KilledRows rows(300, 200, 150);
            writer.writeImageFileFrame(frame.get(), &rows);
        });
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
        EXPECT_TRUE(exists(path) && contents(path).empty());
    }
}

using VellTest::placeSideFiles;

// What another program writes under the name meanwhile (over the empty file that holds it) is
// not replaced, and no side file is written for the image dropped.
TEST_F(TiffWriterFaults, ANameWrittenMeanwhileIsNotReplaced)
{
    std::string const path = file("meanwhile");
    std::vector<std::string> const before = VellTest::directoryNames(dir.path());
    {
        TiffWriteFile writer(&codec);
        ASSERT_TRUE(writer.setFileName(VellTest::pathSpec(path)));
        auto frame = describe(writer, Attributes::kRgbGrayModel, 8, 8, 30, 20);
        // The answer is the number of side files the frame took. Both must be taken here, or their
        // absence at the end would prove nothing.
        ASSERT_EQ(placeSideFiles(*frame, 1000.0, 2000.0), 2);
        MemoryRows rows(30, 20, 30);
        ASSERT_TRUE(writer.writeImageFileFrame(frame.get(), &rows));
        // The temporary stream is flushed and closed at the end of this statement, so the other
        // program's text is on the file before the writer closes and looks at the name.
        std::ofstream(path, std::ios::binary) << "made by another";
    }
    EXPECT_EQ(contents(path), "made by another");
    // The expected folder is the one from before the naming plus the image's own name. It is
    // sorted again because directoryNames gives its names in order.
    std::vector<std::string> names = before;
    names.push_back(path.substr(path.rfind('/') + 1));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(VellTest::directoryNames(dir.path()), names) << "neither the writer's file nor its side files";
}

// A writer takes its name when it is named: an empty file holds it, so a second writer naming it
// is refused. What stands at the end is the first writer's image with its own side files, which
// are written with the image as the writer closes. A new file costs no flush to the disk.
TEST_F(TiffWriterFaults, TheNameIsTakenWhenItIsNamed)
{
    // Being static, the counter can be used by the lambda without a capture. It is set to 0 again
    // because a static keeps its value when the test is run repeatedly in one process.
    static int flushes = 0;
    flushes = 0;
    // The calls are shared by the whole process, so a copy is kept and put back after the writers
    // have closed. The checks in between are EXPECT and not ASSERT: an early return would leave
    // the counting flush in place for the tests that follow.
    WriterOutput::PlacingCalls const saved = WriterOutput::placingCalls();
    WriterOutput::placingCalls().flush = [](int descriptor) {
        ++flushes;
        return ::fsync(descriptor);
    };
    std::string const path = dir.file("shared.tif");
    std::string const world = dir.file("shared.tfw");
    Source const s = WriteTest::makeSource(Kind::Gray8, 30, 20);
    bool secondRefused = false;
    bool thirdRefused = false;
    bool sideFilesLate = false;
    {
        Vell::FileWriteDescriptor first(&codec);
        EXPECT_TRUE(first.setFileSpecifier(VellTest::pathSpec(path)));
        EXPECT_TRUE(exists(path) && contents(path).empty()) << "an empty file holds the name";
        {
            Vell::FileWriteDescriptor second(&codec);
            secondRefused = !second.setFileSpecifier(VellTest::pathSpec(path));
            TiffWriteFile third(&codec);
            thirdRefused = !third.setFileName(VellTest::pathSpec(path));
            // This runs just if the second writer was wrongly let in. It then writes a placement
            // at 9000, so the final check for 1000 in the world file would also show that the
            // first writer's side files had been overwritten.
            if (!secondRefused && second.createImageFrame(*s.model, s.size)) {
                placeSideFiles(second, 9000.0, 9000.0);
                second.writeImageFrame(WriteTest::rowsOf(s));
            }
        }
        EXPECT_TRUE(first.createImageFrame(*s.model, s.size));
        EXPECT_EQ(placeSideFiles(first, 1000.0, 2000.0), 2);
        EXPECT_TRUE(first.writeImageFrame(WriteTest::rowsOf(s)));
        // Looked at after the frame is written and while the first descriptor is still open: no
        // world file yet, and the name still holds an empty file.
        sideFilesLate = !exists(world) && contents(path).empty();
    }
    WriterOutput::placingCalls() = saved;
    EXPECT_TRUE(secondRefused);
    EXPECT_TRUE(thirdRefused);
    EXPECT_TRUE(sideFilesLate) << "the side files and the image are written as the writer closes";
    EXPECT_EQ(flushes, 0);
    WriteTest::GdalRead const read = WriteTest::gdalRead(path);
    ASSERT_EQ(read.bands.size(), 1u);
    EXPECT_EQ(read.bands[0], s.rows);
    double gt[6];
    ASSERT_TRUE(GDALReadWorldFile(path.c_str(), nullptr, gt));
    EXPECT_DOUBLE_EQ(gt[0], 1000.0);
}

// A name taken, then no room for the file written beside it (the last free inode went to the
// name): the name is refused and given back. The tmpfs is a child's, which tells whether each name
// was refused and the folder's names before and after.
TEST_F(TiffWriterFaults, ANameWithoutRoomBesideItIsGivenBack)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    // The first two values are bits that the child combines, so 0 to 3 tell which of the two
    // rounds refused the name: 3 means both. The setup failures, 74 and 78, lie well outside that
    // range and cannot be taken for an answer.
    enum : int { kRefusedWithNoneFree = 1, kRefusedWithOneFree = 2, kNoTmpfs = 74, kNotSetUp = 78 };
    VellTest::SharedText said;
    VellTest::SharedText before[2];
    VellTest::SharedText after[2];
    // The texts are shared with the child, so they must be mapped before it is started; otherwise
    // what it sets would be lost when it ends.
    ASSERT_TRUE(said.mapped() && before[0].mapped() && before[1].mapped() && after[0].mapped() && after[1].mapped());
    int const code = VellTest::exitCodeWithOwnMounts(kTmpfsSeconds, [&] {
        VellTest::ScratchTmpfs const fs(dir.file("full"), "size=1m,nr_inodes=16");
        if (!fs.mounted()) {
            said.set(fs.reason());
            return int(kNoTmpfs);
        }
        int const made = fs.fillInodes("inode");
        // All inodes are taken first and then one file is removed, which leaves exactly one free
        // whatever the tmpfs uses for itself.
        if (made <= 0 || ::unlink(fs.file("inode0").c_str()) != 0) {
            said.set("cannot take all but one inode: " + std::to_string(made) + " taken");
            return int(kNotSetUp);
        }
        int refused = 0;
        // The order matters. With one inode free the name can be created but not the file beside
        // it; with none free even the name cannot. The value also serves as the index into
        // `before` and `after`.
        for (int free : {1, 0}) {
            before[free].set(joinedNames(VellTest::directoryNames(fs.path())));
            TiffWriteFile writer(&codec);
            if (!writer.setFileName(VellTest::pathSpec(fs.file("image.tif"))))
                refused |= free == 1 ? kRefusedWithOneFree : kRefusedWithNoneFree;
            // The folder is listed while the writer still exists, so the name must have been given
            // back by the refusal itself and not by the writer's destructor.
            after[free].set(joinedNames(VellTest::directoryNames(fs.path())));
            // Taking exactly one more inode sets up the second round, and it also shows that the
            // refused writer freed the inode it had used for the name.
            if (free == 1 && fs.fillInodes("last") != 1) {
                said.set("cannot take the last inode");
                return int(kNotSetUp);
            }
        }
        return refused;
    });
    if (code == VellTest::kNoOwnMounts)
        GTEST_SKIP() << "cannot mount a tmpfs: no mount namespace of its own";
    if (code == kNoTmpfs)
        GTEST_SKIP() << "cannot mount a tmpfs: " << said.text();
    // A code outside 0 to 3 means the child never finished its two rounds, so its bits must not be
    // read as refusals.
    ASSERT_TRUE(code >= 0 && code <= (kRefusedWithNoneFree | kRefusedWithOneFree))
        << "the child ended with " << code << " (-1: killed or out of time): " << said.text();
    for (int free : {1, 0}) {
        SCOPED_TRACE(free);
        EXPECT_TRUE(code & (free == 1 ? kRefusedWithOneFree : kRefusedWithNoneFree));
        EXPECT_STREQ(after[free].text(), before[free].text());
    }
}

// A layout the writer does not store is found out at the frame, not at the name: naming the file
// succeeds, and then the frame offers no properties, takes none and cannot be written. The name is
// given back on close.
TEST_F(TiffWriterFaults, LayoutsTheWriterDoesNotStoreAreRefused)
{
    struct Case {
        char const* what;
        Attributes::DataModelType model;
        int bits;
        int used;
    };
    Case const cases[] = {
        {"2 bits used of 8-bit gray", Attributes::kRgbGrayModel, 8, 2},
        {"4 bits used of 16-bit gray", Attributes::kRgbGrayModel, 16, 4},
        {"RGB using 16 of 32 bits", Attributes::kRgbModel, 32, 16},
        {"RGB of 16 bits", Attributes::kRgbModel, 16, 16},
        {"a palette using 4 of 8 bits", Attributes::kRgbPaletteModel, 8, 4},
        {"more bits used than stored", Attributes::kPlainDataModel, 8, 12},
        {"no bits", Attributes::kPlainDataModel, 0, 0},
        {"8-bit bitonal pixels", Attributes::kBitonalModel, 8, 8},
        {"16-bit integer RGB", Attributes::kRgbModel16i, 64, 64},
        {"32-bit float gray", Attributes::kRgbGrayModel32f, 32, 32},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        std::string const path = file("refused");
        {
            TiffWriteFile writer(&codec);
            ASSERT_TRUE(writer.setFileName(VellTest::pathSpec(path)));
            auto frame = describe(writer, c.model, c.bits, c.used, 16, 4);
            EXPECT_EQ(std::unique_ptr<Vell::FormatCodecPropertySetIterator>(frame->newPropertySetIterator()), nullptr);
            TiffCompression const compression(8, PHOTOMETRIC_MINISBLACK, 1, C::kNoCompression, true, true);
            EXPECT_FALSE(frame->setProperty(&compression));
            // 128 bytes a row is what the widest case needs, 16 columns of 64 bits. No case can
            // therefore be refused for rows that are too short.
            MemoryRows rows(16, 4, 16 * 8);
            EXPECT_FALSE(writer.writeImageFileFrame(frame.get(), &rows));
            EXPECT_EQ(rows.begun, 0);
        }
        EXPECT_FALSE(exists(path));
    }

    // Fewer bits used than stored, with room to store them as they are, tell the bits by the sample range.
    std::string const path = file("twelve");
    {
        TiffWriteFile writer(&codec);
        ASSERT_TRUE(writer.setFileName(VellTest::pathSpec(path)));
        auto frame = describe(writer, Attributes::kPlainDataModel, 16, 12, 8, 2);
        // The fill makes every sample 0x0707 (1799) in the first row and 0x0808 (2056) in the
        // second. Both fit in 12 bits, and with equal bytes in each sample the byte order cannot
        // affect the comparison.
        MemoryRows rows(8, 2, 16, 0x07);
        ASSERT_TRUE(writer.writeImageFileFrame(frame.get(), &rows));
    }
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    std::uint16_t bits = 0;
    std::uint16_t maximum = 0;
    double smaximum = 0.0;
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tif, TIFFTAG_MAXSAMPLEVALUE, &maximum);
    TIFFGetField(tif, TIFFTAG_SMAXSAMPLEVALUE, &smaximum);
    TIFFClose(tif);
    EXPECT_EQ(bits, 16);
    EXPECT_EQ(maximum, 4096);
    EXPECT_EQ(smaximum, 4096.0);
    // A row is 8 samples of 2 bytes, 16 bytes. The first 16 are row 0 with 0x07; growing the
    // buffer to 32 adds row 1 with 0x08.
    Bytes expected(16, 0x07);
    expected.resize(32, 0x08);
    EXPECT_EQ(WriteTest::gdalRead(path).bands.at(0), expected);
}

TEST_F(TiffWriterFaults, FramesAreWrittenOnceEachIntoTheirOwnDirectory)
{
    std::string const path = file("frames");
    std::string const other = file("other");
    {
        TiffWriteFile writer(&codec);
        TiffWriteFile otherWriter(&codec);
        ASSERT_TRUE(writer.setFileName(VellTest::pathSpec(path)));
        ASSERT_TRUE(otherWriter.setFileName(VellTest::pathSpec(other)));

        auto first = describe(writer, Attributes::kRgbGrayModel, 8, 8, 12, 5);
        MemoryRows firstRows(12, 5, 12, 0x10);
        ASSERT_TRUE(writer.writeImageFileFrame(first.get(), &firstRows));
        EXPECT_EQ(firstRows.begun, 1);
        EXPECT_EQ(firstRows.got, 5);
        EXPECT_EQ(firstRows.done, 1);
        // Once only.
        MemoryRows again(12, 5, 12);
        // The new rows have the right size and are unread, so the refusal can only be about the
        // frame, which has been written already.
        EXPECT_FALSE(writer.writeImageFileFrame(first.get(), &again));
        EXPECT_EQ(again.begun, 0);

        // A frame described with tiles and JPEG, then abandoned for the next, leaves nothing behind.
        auto abandoned = describe(writer, Attributes::kRgbGrayModel, 8, 8, 64, 64);
        TiffDataOrganization tiles(Organization::kTiled, 16);
        tiles.setTileDimensions(32, 32);
        ASSERT_TRUE(abandoned->setProperty(&tiles));
        TiffCompression jpeg(8, PHOTOMETRIC_MINISBLACK, 1, C::kJpeg, true, true);
        ASSERT_TRUE(abandoned->setProperty(&jpeg));
        TiffText const artist(TiffFormatCodec::kTiffArtist, nullptr);
        ASSERT_TRUE(abandoned->setProperty(&artist));

        // Asking for another frame ends the abandoned one: from here on it can neither be written
        // nor take properties, and its tiles, JPEG and artist must not pass to this one.
        auto second = describe(writer, Attributes::kRgbModel, 32, 24, 7, 9);
        // The rows match the abandoned frame's 64 by 64 pixels, so their size gives no reason for
        // the refusal.
        MemoryRows stale(64, 64, 64);
        EXPECT_FALSE(writer.writeImageFileFrame(abandoned.get(), &stale));
        EXPECT_FALSE(abandoned->setProperty(&jpeg));
        // This must not reach the frame now being described. If it did, that frame would become 1
        // by 1, its rows of 7 by 9 would be refused, and the width read back below would not be 7.
        abandoned->setDimensions(1, 1);
        // Frames belong to their own writer.
        MemoryRows secondRows(7, 9, 28, 0x20);
        // The rows fit the frame, 7 columns of 4 bytes making 28, so what is refused is the frame
        // of another writer. The same rows are then accepted by the frame's own writer.
        EXPECT_FALSE(otherWriter.writeImageFileFrame(second.get(), &secondRows));
        ASSERT_TRUE(writer.writeImageFileFrame(second.get(), &secondRows));
        EXPECT_EQ(writer.numFramesWritten(), 2);
    }
    // The other writer was named but wrote no frame, so its file is gone after its close.
    EXPECT_FALSE(exists(other));
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    EXPECT_EQ(TIFFNumberOfDirectories(tif), 2);
    // Directories count from 0, so this is the second frame, the one described after the abandoned
    // frame.
    ASSERT_EQ(TIFFSetDirectory(tif, 1), 1);
    std::uint32_t width = 0;
    std::uint16_t samples = 0;
    std::uint16_t compression = 0;
    char* artist = nullptr;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    // The defaulted call gives a value even if the directory has no compression tag, in which case
    // libtiff answers with no compression.
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    EXPECT_EQ(width, 7u);
    // Three samples are stored although the source has 4 bytes a pixel: 24 of the 32 bits are
    // used, and the spare byte is not written.
    EXPECT_EQ(samples, 3);
    EXPECT_EQ(compression, COMPRESSION_NONE);
    EXPECT_FALSE(TIFFIsTiled(tif));
    EXPECT_EQ(TIFFGetField(tif, TIFFTAG_ARTIST, &artist), 0);
    TIFFClose(tif);

    // A frame that outlives its writer does nothing.
    auto writer = std::make_unique<TiffWriteFile>(&codec);
    ASSERT_TRUE(writer->setFileName(VellTest::pathSpec(file("gone"))));
    auto orphan = describe(*writer, Attributes::kRgbGrayModel, 8, 8, 4, 4);
    // The frame is still owned by the test when the writer goes. The calls below must neither
    // touch the destroyed writer nor fail badly: the setters do nothing, setProperty answers
    // false, and the getters give null.
    writer.reset();
    orphan->setDimensions(8, 8);
    orphan->setPaletteEntries(nullptr);
    orphan->resetProperties();
    TiffText const text(TiffFormatCodec::kTiffArtist, nullptr);
    EXPECT_FALSE(orphan->setProperty(&text));
    EXPECT_EQ(std::unique_ptr<Vell::FormatCodecPropertySetIterator>(orphan->newPropertySetIterator()), nullptr);
    EXPECT_EQ(std::unique_ptr<Property>(orphan->getProperty(Property::kCompression)), nullptr);
}

TEST_F(TiffWriterFaults, ResettingPropertiesGoesBackToTheFramesOwnTags)
{
    std::string const path = file("reset");
    {
        TiffWriteFile writer(&codec);
        ASSERT_TRUE(writer.setFileName(VellTest::pathSpec(path)));
        auto frame = describe(writer, Attributes::kRgbModel, 32, 24, 40, 40);
        TiffDataOrganization tiles(Organization::kTiled, 16);
        tiles.setTileDimensions(16, 16);
        TiffTransparency const alpha;
        TiffCompression lzw(24, PHOTOMETRIC_RGB, 3, C::kLzw, true, true);
        ASSERT_TRUE(frame->setProperty(&tiles));
        ASSERT_TRUE(frame->setProperty(&alpha));
        ASSERT_TRUE(frame->setProperty(&lzw));
        // All three properties were accepted first, so the plain strips, 3 samples and missing
        // compression read back below come from the reset and not from a refusal.
        frame->resetProperties();
        MemoryRows rows(40, 40, 160);
        ASSERT_TRUE(writer.writeImageFileFrame(frame.get(), &rows));
    }
    WriteTest::TiffLayout const stored = WriteTest::tiffLayout(path);
    EXPECT_FALSE(stored.tiled);
    EXPECT_EQ(stored.samplesPerPixel, 3);
    EXPECT_EQ(stored.compression, COMPRESSION_NONE);
}

TEST_F(TiffWriterFaults, OnlyTheCompressionsOfferedAreTaken)
{
    struct Case {
        char const* what;
        int level;
        Attributes::DataModelType model;
        int bits;
        C::Compression compression;
        bool taken;
    };
    Case const cases[] = {
        {"LZW, not written", 0, Attributes::kRgbGrayModel, 8, C::kLzw, false},
        {"LZW, read only", 1, Attributes::kRgbGrayModel, 8, C::kLzw, false},
        {"LZW, read and written", 2, Attributes::kRgbGrayModel, 8, C::kLzw, true},
        {"JPEG of a palette", 2, Attributes::kRgbPaletteModel, 8, C::kJpeg, false},
        {"JPEG of 16-bit samples", 2, Attributes::kPlainDataModel, 16, C::kJpeg, false},
        {"Group 4 of gray", 2, Attributes::kRgbGrayModel, 8, C::kCcittGroup4, false},
        {"PackBits of 32-bit samples", 2, Attributes::kPlainDataModel, 32, C::kPackBits, false},
        {"Group 3 of bilevel", 2, Attributes::kBitonalModel, 1, C::kCcittGroup3, true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // The level decides what this codec does with LZW: the cases use 0 for not written, 1 for
        // read only and 2 for read and written. The codec must outlive the writer that points to
        // it, hence the order of these two lines.
        TiffFormatCodec const limited(c.level);
        TiffWriteFile writer(&limited);
        ASSERT_TRUE(writer.setFileName(VellTest::pathSpec(file("compression"))));
        auto frame = describe(writer, c.model, c.bits, c.bits, 8, 8);
        // A compression property made for another layout offers everything.
        TiffCompression any(1, PHOTOMETRIC_MINISWHITE, 1, C::kNoCompression, true, true);
        TiffCompression rgb(24, PHOTOMETRIC_RGB, 3, C::kNoCompression, true, true);
        // selectCompression refuses what a property's own layout does not offer. The bilevel
        // property is tried first and the RGB one stands in when it declines, so a choice can be
        // made that does not fit the frame, and the refusal tested is the frame's own.
        TiffCompression& chosen = any.selectCompression(c.compression) ? any : rgb;
        ASSERT_TRUE(chosen.selectCompression(c.compression));
        // No frame is written in any case, so the name is given back as the writer closes and the
        // next case can use it again.
        EXPECT_EQ(frame->setProperty(&chosen), c.taken);
    }
}

using VellTest::withFileSizeLimit;

TEST_F(TiffWriterFaults, AFailedWriteStopsAndRemovesAFileWithoutFrames)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    struct Case {
        char const* what;
        Kind kind;
        C::Compression compression;
        int layout; // 0 single strip, 1 strips, 2 tiles
    };
    Case const cases[] = {
        {"a single strip", Kind::Gray8, C::kNoCompression, 0},
        {"strips", Kind::Rgb24, C::kNoCompression, 1},
        {"Deflate tiles", Kind::Float32, C::kDeflate, 2},
        {"Group 4 strips", Kind::Bilevel, C::kCcittGroup4, 1},
        {"a single LZW strip", Kind::Signed16, C::kLzw, 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Source s = WriteTest::makeSource(c.kind, 400, 300);
        if (c.kind == Kind::Bilevel)
            for (std::size_t i = 0; i < s.rows.size(); ++i)
                s.rows[i] = static_cast<unsigned char>(i * 2654435761u >> 13); // noise: no coder makes it small
        std::string const path = file("limited");
        // The limit is far below any of these images: 400 by 300 gray pixels alone are 120000
        // bytes. The coded cases must stay over it as well, which is why the bilevel source is
        // turned into noise above.
        int const code = withFileSizeLimit(4096, [&] {
            bool const written = WriteTest::writeThrough(codec, path, s, [&](Vell::FileWriteDescriptor& d) {
                auto choice = std::unique_ptr<Property>(d.getProperty(Property::kCompression));
                auto* compression = dynamic_cast<TiffCompression*>(choice.get());
                if (compression == nullptr || !compression->selectCompression(c.compression) ||
                    !d.setProperty(compression))
                    return false;
                // Without an organisation property the frame keeps its default, which is the
                // single strip this layout stands for.
                if (c.layout == 0)
                    return true;
                // Both sizes are set, but just the one that fits the chosen kind matters. Strips
                // of 32 rows cut 300 rows into 10 strips; tiles of 64 by 64 cut the image into 7
                // across and 5 down. The failure thus falls in the middle of the data, with pieces
                // still to write.
                TiffDataOrganization organisation(c.layout == 2 ? Organization::kTiled : Organization::kStrips, 16);
                organisation.setRowsPerStrip(32);
                organisation.setTileDimensions(64, 64);
                return d.setProperty(&organisation);
            });
            return written ? 1 : 0;
        });
        EXPECT_EQ(code, 0);
        EXPECT_FALSE(exists(path));
    }
}

TEST_F(TiffWriterFaults, AFailedFrameAfterACountedOneLeavesTheFileAsItWas)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    enum class Failure { FileCannotGrow, HostCancels, SourceThrows };
    for (Failure failure : {Failure::FileCannotGrow, Failure::HostCancels, Failure::SourceThrows}) {
        SCOPED_TRACE(static_cast<int>(failure));
        std::string const path = file("kept");
        // The body may run under a file size limit, where its answer comes back as a code, so it
        // returns a different number for each thing that can go wrong instead of using gtest
        // checks. 0 means all went as expected.
        auto body = [&] {
            TiffWriteFile writer(&codec);
            if (!writer.setFileName(VellTest::pathSpec(path)))
                return 10;
            auto first = describe(writer, Attributes::kRgbGrayModel, 8, 8, 30, 20);
            // The first frame holds 600 bytes of pixels and fits within the limit of 8192. The
            // second holds 60000 and does not, so the limit is met during the second frame.
            MemoryRows small(30, 20, 30, 0x11);
            if (!writer.writeImageFileFrame(first.get(), &small))
                return 11;
            auto second = describe(writer, Attributes::kRgbGrayModel, 8, 8, 300, 200);
            MemoryRows big(300, 200, 300);
            big.stopAt = failure == Failure::HostCancels ? 150 : -1;
            big.throwAt = failure == Failure::SourceThrows ? 150 : -1;
            bool written = true;
            // An exception from the source passes through the writer to the caller, while a full
            // file or a cancelling host makes the call answer false. A throw in either of those
            // two cases is reported as 12.
            try {
                written = writer.writeImageFileFrame(second.get(), &big);
            } catch (Vell::VELLException* e) {
                delete e;
                written = false;
                if (failure != Failure::SourceThrows)
                    return 12;
            }
            // Reading must have been ended exactly once however the frame failed, by an exception
            // as well.
            if (written || big.done != 1)
                return 13;
            // The failed frame is not counted, and the writer gives out no further frame. Going on
            // after a failure could otherwise add to a file whose last directory is not whole.
            if (writer.numFramesWritten() != 1 || writer.newWriteImageFileFrameInterface() != nullptr)
                return 14;
            return 0;
        };
        // Just the first failure needs the limit; the other two are made by the source itself and
        // run without it.
        EXPECT_EQ(failure == Failure::FileCannotGrow ? withFileSizeLimit(8192, body) : body(), 0);
        EXPECT_EQ(WriteTest::tiffLayout(path).directories, 1);
        WriteTest::GdalRead const read = WriteTest::gdalRead(path);
        ASSERT_EQ(read.bands.size(), 1u);
        EXPECT_EQ(read.width, 30);
        Bytes expected;
        // This is what the first frame's source gave: 20 rows of 30 bytes, going from 0x11 up to
        // 0x24. It shows that the counted frame's pixels survived the failure, not merely its
        // directory.
        for (int y = 0; y < 20; ++y)
            expected.insert(expected.end(), 30, static_cast<unsigned char>(0x11 + y));
        EXPECT_EQ(read.bands[0], expected);
    }
}

class CancelAfter : public Vell::ProgressCallbackInterface {
public:
    explicit CancelAfter(int rows) : mRows(rows) {}
    // True lets the write go on and false cancels it. With 100, the first report of 100 rows or
    // more ends the write, well before the 300 rows of the image are through.
    bool reportProgress(int done, int) override { return done < mRows; }

private:
    int mRows;
};

// Rows that fail on their fifth row the way library sources fail.
class FailingRows : public VellTest::ImageRows {
public:
    using ImageRows::ImageRows;
    void getNextRow(Vell::DataBuffer& row) override
    {
        // Four rows have been delivered when this is true, so the file already has pixels on their
        // way to it when the source fails.
        if (pulled() == 4)
            throw new Vell::VELLException(Vell::AsciiStringBuffer("source failed"));
        ImageRows::getNextRow(row);
    }
};

TEST_F(TiffWriterFaults, ACancelledOrFailingSourceLeavesNoFile)
{
    Source const s = WriteTest::makeSource(Kind::Gray8, 50, 300);
    std::string const cancelled = file("cancelled");
    CancelAfter cancel(100);
    session->registerProgressCallback(&cancel);
    EXPECT_FALSE(WriteTest::writeThrough(codec, cancelled, s));
    // The session holds a pointer to a local object, so it is taken back before the next write,
    // which is meant to fail for another reason, and before the object goes.
    session->registerProgressCallback(nullptr);
    EXPECT_FALSE(exists(cancelled));

    std::string const failing = file("failing");
    {
        Vell::FileWriteDescriptor descriptor(&codec);
        ASSERT_TRUE(descriptor.setFileSpecifier(VellTest::pathSpec(failing)));
        ASSERT_TRUE(descriptor.createImageFrame(*s.model, s.size));
        auto const thrown = VellTest::caught<Vell::VELLException>(
            [&] { descriptor.writeImageFrame(new FailingRows(*s.model, s.size, s.rows)); });
        ASSERT_NE(thrown, nullptr);
        EXPECT_EQ(VellTest::text(thrown->getMessage()), "source failed");
        // Checked while the descriptor is still open: the failure itself removes the file. The
        // same check after the scope makes sure that closing does not bring it back.
        EXPECT_FALSE(exists(failing));
    }
    EXPECT_FALSE(exists(failing));
}

TEST_F(TiffWriterFaults, GeoTiffKeysAreWrittenForMetresFeetAndDegrees)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    using Units = Vell::FormatCodecCorrelation::Units;
    struct Case {
        char const* what;
        Units units;
        int epsg; // 0: refused
        double x, y, resolution;
    };
    Case const cases[] = {
        {"metres", Vell::FormatCodecCorrelation::kMeters, 32611, 440720.0, 3750000.0, 30.0},
        {"feet", Vell::FormatCodecCorrelation::kFeet, 2222, 700000.0, 1200000.0, 2.5},
        {"degrees", Vell::FormatCodecCorrelation::kDegrees, 4326, -120.0, 35.0, 0.001},
        {"US survey feet", Vell::FormatCodecCorrelation::kUSSurveyFeet, 0, 0.0, 0.0, 1.0},
        {"no units", Vell::FormatCodecCorrelation::kNoUnits, 0, 0.0, 0.0, 1.0},
        {"inches", Vell::FormatCodecCorrelation::kInches, 0, 0.0, 0.0, 1.0},
    };
    int const width = 20;
    int const height = 12;
    Source const s = WriteTest::makeSource(Kind::Gray8, width, height);
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        std::string const path = file("geo");
        bool accepted = false;
        ASSERT_TRUE(WriteTest::writeThrough(codec, path, s, [&](Vell::FileWriteDescriptor& d) {
            std::unique_ptr<Property> property(d.getProperty(Property::kCorrelation));
            auto* geo = dynamic_cast<GeoTiffCorrelation*>(property.get());
            if (geo == nullptr || !geo->isValid())
                return false;
            geo->setInsertionPoint(Vell::Point3d(c.x, c.y, 0.0));
            geo->setResolution(Vell::Vector2d(c.resolution, c.resolution));
            geo->setResolutionUnits(c.units);
            // The refused cases get a valid code that the metres case uses with success, so the
            // units alone are the reason for the refusal.
            geo->setHorizontalEPSGCode(c.epsg != 0 ? c.epsg : 32611);
            // The answer is kept for the check below and the callback returns true regardless, so
            // an image is written even when the keys are refused. That image must then carry no
            // tie points.
            accepted = d.setProperty(geo);
            return true;
        }));
        EXPECT_EQ(accepted, c.epsg != 0);
        VellTest::GdalView const view = VellTest::gdalView(path);
        if (c.epsg == 0) {
            EXPECT_TRUE(VellTest::geoTagsOf(path).tiePoints.empty());
            continue;
        }
        ASSERT_TRUE(view.opened);
        EXPECT_EQ(view.epsg, c.epsg);
        // The insertion point is the image's lower-left corner.
        Vell::Point2d const lowerLeft = view.gt.at(0, height);
        // The tolerance grows with the coordinate, since a double keeps a relative precision. The
        // fixed part keeps it above zero for coordinates near 0.
        EXPECT_NEAR(lowerLeft.x, c.x, 1e-9 * std::fabs(c.x) + 1e-9);
        EXPECT_NEAR(lowerLeft.y, c.y, 1e-9 * std::fabs(c.y) + 1e-9);
        EXPECT_NEAR(view.gt.g[1], c.resolution, 1e-12);
        // Image rows run downwards while y runs upwards, so the step from row to row is negative.
        EXPECT_NEAR(view.gt.g[5], -c.resolution, 1e-12);
    }
}

TEST_F(TiffWriterFaults, SideFilesAreWrittenWhenTheyHoldAPlacement)
{
    int const width = 30;
    int const height = 20;
    Source const s = WriteTest::makeSource(Kind::Rgb24, width, height);
    for (bool placed : {true, false}) {
        SCOPED_TRACE(placed ? "placed" : "not placed");
        std::string const path = dir.file(placed ? "placed.tif" : "bare.tif");
        std::string const stem = path.substr(0, path.size() - 4);
        // Both side files are offered in either case, but without a placement neither is taken.
        // Checking the two numbers apart tells a refusal from side files that were never offered.
        int offered = 0;
        ASSERT_TRUE(WriteTest::writeThrough(codec, path, s, [&](Vell::FileWriteDescriptor& d) {
            return placeSideFiles(d, 1000.0, 2000.0, placed, &offered) == (placed ? 2 : 0);
        }));
        EXPECT_EQ(offered, 2);
        EXPECT_EQ(exists(stem + ".tfw"), placed);
        EXPECT_EQ(exists(stem + ".res"), placed);
        if (!placed)
            continue;
        double gt[6];
        ASSERT_TRUE(GDALReadWorldFile(path.c_str(), nullptr, gt));
        EXPECT_DOUBLE_EQ(gt[0], 1000.0);
        EXPECT_DOUBLE_EQ(gt[1], 2.0);
        // The insertion point is the lower-left corner, while a geotransform starts at the top.
        // With rows 3 high, 20 of them put the top edge at 2000 + 60 = 2060.
        EXPECT_DOUBLE_EQ(gt[3], 2000.0 + 3.0 * height);
        EXPECT_DOUBLE_EQ(gt[5], -3.0);
        Vell::Point3d insertion;
        ASSERT_TRUE(VellTest::resourceInsertion(codec, path, height, width, insertion));
        EXPECT_DOUBLE_EQ(insertion.x, 1000.0);
        EXPECT_DOUBLE_EQ(insertion.y, 2000.0);
    }
}

// A world file already beside the image's name is written as any writer's output writes over a
// file: one with another name (a hard link) is written in place, so both names show the new
// placement; a symbolic link stays a link, the file it names written; a file of its own is
// replaced, its mode kept. Nothing hidden is left beside them.
TEST_F(TiffWriterFaults, AnExistingSideFileIsWrittenOverAsAnyOutputIs)
{
    Source const s = WriteTest::makeSource(Kind::Gray8, 30, 20);
    enum Old { kHardLinked, kSymbolicLink, kOwnFile };
    for (Old old : {kHardLinked, kSymbolicLink, kOwnFile}) {
        // The names are indexed by the enum's value, so the two lists must keep the same order.
        char const* const names[] = {"hard-linked", "symbolic link", "own file"};
        SCOPED_TRACE(names[old]);
        std::string const folder = dir.file(names[old]);
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        std::string const path = folder + "/image.tif";
        std::string const world = folder + "/image.tfw";
        std::string const other = dir.file(std::string(names[old]) + " elsewhere.tfw");
        // For a file of its own the old text goes into the world file. Otherwise it goes into a
        // file elsewhere that the world file's name is then linked to. The stream closes with the
        // statement, so the text is written before the link is made.
        std::ofstream(old == kOwnFile ? world : other, std::ios::binary) << "old placement\n";
        if (old == kHardLinked) {
            ASSERT_EQ(::link(other.c_str(), world.c_str()), 0);
        } else if (old == kSymbolicLink) {
            ASSERT_EQ(::symlink(other.c_str(), world.c_str()), 0);
        }
        ASSERT_EQ(::chmod((old == kOwnFile ? world : other).c_str(), 0640), 0);
        ASSERT_TRUE(WriteTest::writeThrough(codec, path, s, [&](Vell::FileWriteDescriptor& d) {
            return placeSideFiles(d, 1000.0, 2000.0) == 2;
        }));
        double gt[6];
        ASSERT_TRUE(GDALReadWorldFile(path.c_str(), nullptr, gt));
        EXPECT_DOUBLE_EQ(gt[0], 1000.0);
        // lstat looks at the name itself, to tell whether it is still a link. The stat below
        // follows it to the file, whose mode and link count are checked.
        struct stat status {};
        ASSERT_EQ(::lstat(world.c_str(), &status), 0);
        EXPECT_EQ(S_ISLNK(status.st_mode), old == kSymbolicLink) << "a link stays a link";
        ASSERT_EQ(::stat(world.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0640u);
        if (old != kOwnFile) {
            EXPECT_EQ(contents(other), contents(world)) << "the file the name stood for is written";
            // Two links mean that both names still share one file, so it was written in place; a
            // replacement would have left the other name alone with the old one. The target of a
            // symbolic link has a single name.
            EXPECT_EQ(status.st_nlink, old == kHardLinked ? 2u : 1u);
        }
        // The exact list also catches a temporary file left beside the image or its side files.
        EXPECT_EQ(VellTest::directoryNames(folder), (std::vector<std::string>{"image.res", "image.tfw", "image.tif"}));
    }
}

// A frame with a world and a resource file, in a child process left without descriptors or room
// after naming the file (before the frame, or between the writer's answer and its close). The
// side files are written with the frame: one refused raises from the write, naming it by its own
// name and the system's reason, and the name is given back; once the writer has answered the frame
// written, its close puts the image and both side files in place with no descriptor or room to
// spare. Nothing hidden is left beside them. Short of room: a tmpfs of the child's own.
TEST_F(TiffWriterFaults, SideFilesAreWrittenWhileTheWriterCanAnswer)
{
    // The descriptor cases leave the process with none free, which the type checks of that
    // sanitizer cannot work with.
    if (VellTest::typeChecksNeedDescriptors())
        GTEST_SKIP() << "UndefinedBehaviorSanitizer needs descriptors of its own to check types";
    enum When { kBeforeTheFrame, kBeforeTheClose };
    // These are exit codes of the child. `kUntold` covers any answer that is neither a written
    // frame nor a refusal naming a side file, setup failures included. The codes from 74 up tell
    // that the case itself could not be run as meant.
    enum Outcome { kWritten, kRefused, kUntold, kNoTmpfs = 74, kNotCopiedOut = 75, kNotTaken = 90 };
    struct Case {
        char const* what;
        When when;
        bool room; // room taken, else descriptors
        Outcome expected;
    };
    Case const cases[] = {
        {"no descriptor for the side files", kBeforeTheFrame, false, kRefused},
        {"no descriptor for the close", kBeforeTheClose, false, kWritten},
        {"no room for the close", kBeforeTheClose, true, kWritten},
    };
    Source const s = WriteTest::makeSource(Kind::Gray8, 30, 20);
    // The case short of room writes on a tmpfs of a child's own, which copies the tmpfs's files (but
    // the filler) to `seen`, where they are looked at below.
    std::string const tight = dir.file("tight");
    std::string const seen = dir.file("seen");
    VellTest::SharedText unmounted;
    ASSERT_TRUE(unmounted.mapped());
    // Why the case short of room is not run; "" while it is.
    std::string noRoomCase;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // The case's frame written in `folder` (`fill` takes the room), in this process; its outcome.
        auto const writeShort = [&](std::string const& folder, std::function<bool()> const& fill) {
            std::string const path = folder + "/image.tif";
            std::string const world = folder + "/image.tfw";
            std::string const resource = folder + "/image.res";
            // Declared outside the try block, so it outlives the descriptor in there. The
            // descriptor therefore closes while there are still no descriptors to be had, which is
            // the very thing the close cases test.
            std::unique_ptr<VellTest::FewDescriptors> few;
            bool taken = false;
            auto const take = [&] {
                // `taken` records that the shortage was really brought about. Without it, a case
                // that ran with descriptors or room to spare would pass for the wrong reason.
                if (c.room) {
                    taken = fill();
                } else {
                    few.reset(new VellTest::FewDescriptors(0));
                    taken = few->exact();
                }
            };
            try {
                Vell::FileWriteDescriptor descriptor(&codec);
                if (!descriptor.setFileSpecifier(VellTest::pathSpec(path)) ||
                    !descriptor.createImageFrame(*s.model, s.size) || placeSideFiles(descriptor, 1000.0, 2000.0) != 2)
                    return int(kUntold);
                // The side files have been accepted by now but not written, so the shortage meets
                // the writer at the frame, while it can still raise an error to the caller.
                if (c.when == kBeforeTheFrame)
                    take();
                bool const written = descriptor.writeImageFrame(WriteTest::rowsOf(s));
                if (c.when == kBeforeTheClose)
                    take();
                // The answer is settled before the descriptor closes as the block is left. How the
                // close went is not part of it and is judged afterwards from the files in the
                // folder.
                return int(!taken ? kNotTaken : written ? kWritten : kUntold);
            } catch (Vell::FileIOException* e) {
                std::string const message = VellTest::text(e->getMessage());
                // Either side file may be the one refused, as the order of writing them is not
                // fixed by this test. The message must carry the file's final name, not that of a
                // temporary one, and the text for EMFILE.
                bool const named = e->getExceptionType() == Vell::FileIOException::kWriteError &&
                                   (message == "File Create Error: \"" + world + "\": " + std::strerror(EMFILE) ||
                                    message == "File Create Error: \"" + resource + "\": " + std::strerror(EMFILE));
                delete e;
                return int(taken && named ? kRefused : kUntold);
            }
        };
        std::string folder;
        int outcome = kUntold;
        if (c.room) {
            unmounted.set("");
            outcome = VellTest::exitCodeWithOwnMounts(kTmpfsSeconds, [&] {
                VellTest::ScratchTmpfs const fs(tight, "size=1m");
                if (!fs.mounted()) {
                    unmounted.set(fs.reason());
                    return int(kNoTmpfs);
                }
                int const answer = writeShort(fs.path(), [&] { return fs.fillSpace("filler", 0); });
                // The copy is made inside the child, after the descriptor has closed and before
                // the tmpfs goes away with its mount namespace. The parent cannot look into that
                // tmpfs itself.
                return VellTest::copyFolderOut(fs.path(), seen, {"filler"}) ? answer : int(kNotCopiedOut);
            });
            if (outcome == VellTest::kNoOwnMounts || outcome == kNoTmpfs) {
                // A machine that cannot mount skips this case but not the others. The reason is
                // kept and the test is marked as skipped at the end, after the other cases have
                // been checked.
                noRoomCase = outcome == kNoTmpfs ? std::string(unmounted.text()) : "no mount namespace of its own";
                continue;
            }
            ASSERT_NE(outcome, kNotCopiedOut) << "what the tmpfs held could not be copied out";
            folder = seen;
        } else {
            folder = dir.file(std::to_string(&c - cases));
            ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
            // A child is used here too, so that running out of descriptors does not affect the
            // test process.
            outcome = VellTest::exitCodeInChild([&] { return writeShort(folder, nullptr); });
        }
        std::string const path = folder + "/image.tif";
        EXPECT_EQ(outcome, c.expected) << "0 written, 1 refused naming the side file, 2 neither, 90 not taken";
        std::vector<std::string> names = VellTest::directoryNames(folder);
        names.erase(std::remove(names.begin(), names.end(), "filler"), names.end());
        // The image and the world file are read back as well as listed, since a close short of
        // room could leave files with the right names but not the right contents.
        if (outcome == kWritten) {
            EXPECT_EQ(names, (std::vector<std::string>{"image.res", "image.tfw", "image.tif"}));
            EXPECT_TRUE(WriteTest::gdalRead(path).bands == std::vector<Bytes>{s.rows}) << "the image read back";
            double gt[6];
            EXPECT_TRUE(GDALReadWorldFile(path.c_str(), nullptr, gt) && gt[0] == 1000.0);
        } else {
            EXPECT_EQ(names, std::vector<std::string>{}) << "the name given back, no side file";
        }
    }
    if (!noRoomCase.empty())
        GTEST_SKIP() << "no room case: cannot mount a tmpfs: " << noRoomCase;
}

TEST_F(TiffWriterFaults, PropertiesAreTakenByWhatTheyStore)
{
    using Association = Vell::FormatCodecAssociation;
    using VoidData = Vell::FormatCodecVoidDataProperty;
    // The value is a 16-bit integer, the same kind of sample as the Signed16 image that the
    // property is set on.
    auto noData = [] {
        auto* p = new TiffVoidDataProperty();
        p->setDataType(VoidData::kShortValue);
        p->setValue(std::int16_t(-9999));
        return p;
    };
    auto privateText = [](unsigned short tag) {
        auto* p = new TiffPrivateTag(tag, TiffPrivateTag::kTiffAscii);
        // The length of 8 counts the 7 letters and the closing zero byte.
        p->setValue("private", 8);
        return p;
    };
    struct Case {
        char const* what;
        // A function makes the property, so each is built when its case is reached and is owned by
        // the loop that tries it.
        std::function<Property*()> make;
        bool taken;
    };
    Case const cases[] = {
        // What a read frame offers but a written directory has no tag for is taken and sets nothing.
        {"page information", [] { return new TiffPageInformation(nullptr, nullptr, 1, 2, nullptr, nullptr); }, true},
        {"a page association", [] { return new TiffAssociation(Association::kPage); }, true},
        {"the byte order", [] { return new TiffText(TiffFormatCodec::kTiffByteOrder, nullptr); }, true},
        {"an empty gray response curve", [] { return new TiffGrayResponseCurve(); }, true},
        {"a compression alternative alone", [] { return new TiffCompressionType(C::kLzw); }, true},
        {"a reduced-resolution association", [] { return new TiffAssociation(Association::kReducedResolution); },
         true},
        {"a density", [] { return new TiffDensity(300.0, 200.0, Vell::FormatCodecDensity::kPerInch); }, true},
        {"an artist", [] { return new TiffText(TiffFormatCodec::kTiffArtist, nullptr); }, true},
        {"a private text tag", [=] { return privateText(65000); }, true},
        {"a private tag libtiff keeps itself", [=] { return privateText(TIFFTAG_IMAGEWIDTH); }, false},
        {"a no-data value", noData, true},
        {"a no-data property without a value", [] { return new TiffVoidDataProperty(); }, false},
        {"a world file without a placement",
         [&] { return new FormatCodecWorldCorrelation(VellTest::pathSpec(dir.file("unplaced.tif"))); }, false},
        {"a property of no TIFF kind", [] { return new Vell::FormatCodecPointProperty(1.0, 2.0); }, false},
    };
    Source const s = WriteTest::makeSource(Kind::Signed16, 10, 10);
    std::string const path = file("properties");
    ASSERT_TRUE(WriteTest::writeThrough(codec, path, s, [&](Vell::FileWriteDescriptor& d) {
        EXPECT_FALSE(d.setProperty(nullptr));
        for (Case const& c : cases) {
            // The property is destroyed at the end of each pass, before the image is written. The
            // frame must therefore have taken over what it needs, and the tags read back below
            // show that it did.
            std::unique_ptr<Property> const property(c.make());
            EXPECT_EQ(d.setProperty(property.get()), c.taken) << c.what;
        }
        return true;
    }));
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    std::uint32_t subfile = 0;
    float x = 0.0f;
    std::uint16_t page = 0;
    std::uint16_t pages = 0;
    EXPECT_EQ(TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &subfile), 1);
    // Exact equality shows that the page association, though accepted before this one, added no
    // flag of its own to the subfile type.
    EXPECT_EQ(subfile, std::uint32_t(FILETYPE_REDUCEDIMAGE));
    EXPECT_EQ(TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x), 1);
    EXPECT_EQ(x, 300.0f);
    // The page information was accepted above, yet libtiff answers 0 because the directory holds
    // no page number: taken does not always mean stored.
    EXPECT_EQ(TIFFGetField(tif, TIFFTAG_PAGENUMBER, &page, &pages), 0);
    TIFFClose(tif);
    GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
    ASSERT_NE(ds, nullptr);
    int hasNoData = 0;
    // GDAL reads the value back because a no-data value has no tag in the TIFF standard; GDAL
    // keeps it in a text tag of its own. `hasNoData` tells a value found from a default one.
    EXPECT_EQ(GDALGetRasterNoDataValue(GDALGetRasterBand(ds, 1), &hasNoData), -9999.0);
    EXPECT_TRUE(hasNoData);
    GDALClose(ds);
}

} // namespace
