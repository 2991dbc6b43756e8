// How often a JPEG 2000 reader compares its file with the one it opened: once for each strip of
// rows it decodes, whatever the decoder reads meanwhile.
#include "InternalFormats/JPEG2000/Jpeg2000FormatCodec.h"
#include "Jpeg2000Files.h"
#include "TestSupport.h"
#include "Vell/DataBuffer.h"
#include "Vell/ReadImageFileInterface.h"
#include "Vell/RowIteratorInterface.h"

#include <atomic>
#include <cerrno>
#include <memory>
#include <string>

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
        for (int r = 0; r < rows->numRows(); ++r) {
            if (r > 0)
                rows->incrementRowPointer();
            rows->getRow(&row);
        }
        gCounting = false;
        EXPECT_EQ(gExaminations.load(), c.strips);
    }
}

} // namespace
