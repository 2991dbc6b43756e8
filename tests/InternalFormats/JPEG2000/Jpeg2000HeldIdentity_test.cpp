// What a held JPEG 2000 file's reader makes of its file's identity: one comparison with the file
// it opened for each strip of rows it decodes, whatever the decoder reads meanwhile; and a change
// of the file's mode, owner, attributes, access time or links, or a new name, leaves its pixels.
#include "InternalFormats/JPEG2000/Jpeg2000FormatCodec.h"
#include "Jpeg2000Files.h"
#include "Jpeg2000Rows.h"
#include "MetadataChanges.h"
#include "TestSupport.h"
#include "Vell/DataBuffer.h"
#include "Vell/FormatCodecExceptions.h"
#include "Vell/ReadImageFileInterface.h"
#include "Vell/RowIteratorInterface.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <sys/stat.h>

namespace {

std::atomic<bool> gCounting{false};
std::atomic<int> gExaminations{0};

} // namespace

// Every fstat of the process passes here first (the program's own definition comes before the C
// library's), so that a test can count the reader's.
extern "C" int fstat(int descriptor, struct stat* status) noexcept
{
    using Call = int (*)(int, struct stat*);
    static Call const next = reinterpret_cast<Call>(dlsym(RTLD_NEXT, "fstat"));
    if (gCounting.load())
        ++gExaminations;
    if (next == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return next(descriptor, status);
}

namespace {

class Jpeg2000HeldIdentityTest : public VellTest::SessionTest {
protected:
    Jpeg2000FormatCodec codec;
};

// The rows of an iterator begun, from the row after `from` to the last.
std::vector<unsigned char> restOf(Vell::RowIteratorInterface& rows, int from, int rowBytes)
{
    std::vector<unsigned char> bytes;
    Vell::DataBuffer row(rows.rowBytes());
    for (int r = from + 1; r < rows.numRows(); ++r) {
        rows.incrementRowPointer();
        rows.getRow(&row);
        bytes.insert(bytes.end(), row.dataPtr(), row.dataPtr() + rowBytes);
    }
    return bytes;
}

// Tiles of 16 rows decode a strip for each row of tiles; one tile, one strip for the whole image.
TEST_F(Jpeg2000HeldIdentityTest, AReadComparesItsFileOnceForEachStripItDecodes)
{
    VellTest::J2kRaster const pattern = VellTest::j2kPattern(64, 48, 3, 8);
    struct Case {
        int tile;
        int strips;
    } const cases[] = {{16, 3}, {0, 1}};
    for (Case const& c : cases) {
        SCOPED_TRACE("tiles of " + std::to_string(c.tile));
        std::string const path = dir.file("counted" + std::to_string(c.tile) + ".jp2");
        ASSERT_TRUE(VellTest::writeOpenJpeg(path, pattern, true, 4, c.tile));
        Vell::FileSpecifier const spec = VellTest::pathSpec(path);
        std::unique_ptr<Vell::ReadImageFileInterface> file(codec.openImage(&spec));
        ASSERT_NE(file, nullptr);
        std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(file->getFrame(0));
        ASSERT_NE(frame, nullptr);
        std::unique_ptr<Vell::RowIteratorInterface> rows(frame->getRowIterator());
        gExaminations = 0;
        gCounting = true;
        rows->beginReadingRows();
        Vell::DataBuffer row(rows->rowBytes());
        rows->getRow(&row);
        restOf(*rows, 0, rows->rowBytes());
        gCounting = false;
        EXPECT_EQ(gExaminations.load(), c.strips);
    }
}

// Changes that leave the bytes and the modification time, made while an iterator is part way
// through: its rows, a new read of the frame and a copy of the read file read as before.
TEST_F(Jpeg2000HeldIdentityTest, MetadataChangesAndANewNameLeaveThePixels)
{
    VellTest::J2kRaster const pattern = VellTest::j2kPattern(64, 48, 3, 8);
    std::string const original = dir.file("original.jp2");
    ASSERT_TRUE(VellTest::writeOpenJpeg(original, pattern, true, 4, 16));
    std::vector<std::string> kinds = VellTest::metadataChanges();
    kinds.push_back("renamed away");
    for (std::string const& kind : kinds) {
        SCOPED_TRACE(kind);
        std::string const held = dir.file("held-" + std::to_string(&kind - kinds.data()) + ".jp2");
        std::filesystem::copy_file(original, held);
        Vell::FileSpecifier const spec = VellTest::pathSpec(held);
        std::unique_ptr<Vell::ReadImageFileInterface> file(codec.openImage(&spec));
        ASSERT_NE(file, nullptr);
        std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(file->getFrame(0));
        ASSERT_NE(frame, nullptr);
        VellTest::Delivered const before = VellTest::readFrame(*frame);
        std::unique_ptr<Vell::RowIteratorInterface> during(frame->getRowIterator());
        during->beginReadingRows();
        Vell::DataBuffer row(during->rowBytes());
        during->getRow(&row);

        if (kind == "renamed away") {
            std::filesystem::rename(held, held + ".moved");
        } else {
            int const error = VellTest::changeMetadata(held, kind);
            if (VellTest::metadataDeclined(kind, error)) {
                std::printf("skipped: the file system takes no %s\n", kind.c_str());
                continue;
            }
            ASSERT_EQ(error, 0) << std::strerror(error);
        }

        try {
            std::vector<unsigned char> const rest = restOf(*during, 0, before.rowBytes);
            EXPECT_TRUE(std::equal(rest.begin(), rest.end(), before.bytes.begin() + before.rowBytes, before.bytes.end()));
            EXPECT_EQ(VellTest::readFrame(*frame).bytes, before.bytes);
            std::unique_ptr<Vell::ReadImageFileInterface> clone(codec.cloneOpenImage(file.get()));
            std::unique_ptr<Vell::ReadImageFileFrameInterface> cloneFrame(clone->getFrame(0));
            EXPECT_EQ(VellTest::readFrame(*cloneFrame).bytes, before.bytes);
        } catch (Vell::FormatCodecException* e) {
            ADD_FAILURE() << "type " << e->getExceptionType();
            delete e;
        }
    }
}

} // namespace
