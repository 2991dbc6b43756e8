// A TIFF file that changes under a frame or image that still reads it: every later read raises
// the library's exception, in every way the file is read, never zeros nor another file's pixels;
// a file removed or renamed over reads on as it was opened.
#include "ImageRows.h"
#include "TestSupport.h"
#include "TiffReadLayouts.h"

#include "Vell/DataBuffer.h"
#include "Vell/DelayLoadPageSystem.h"
#include "Vell/DirectReadPagingSystem.h"
#include "Vell/FileReadDescriptor.h"
#include "Vell/FormatCodecExceptions.h"
#include "Vell/Geometry.h"
#include "Vell/Image.h"
#include "Vell/ImageRep.h"
#include "Vell/ReadImageFileInterface.h"
#include "Vell/RowIteratorInterface.h"
#include "VellFormats/TIFF/TiffFormatCodec.h"
#include "VellFormats/TIFF/TiffReadFile.h"

#include <gdal.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace TiffTest;

// How the file is read after the change.
enum class Reader { kScanlines, kStrips, kTiles, kDelayLoad, kDirectLoad };

struct Held {
    char const* what;
    Reader reader;
    GdalFile file;
};

// Each reader over a file it reads: uncompressed strips as scanlines, LZW strips whole, tiles; an
// image decoding windows on demand; an image paging tiles from the file.
std::vector<Held> const& heldFiles()
{
    static std::vector<Held> const held = {
        {"scanlines of a held frame", Reader::kScanlines, gdal(GDT_Byte, 1, {"BLOCKYSIZE=16"})},
        {"whole strips of a held frame", Reader::kStrips, gdal(GDT_Byte, 1, {"BLOCKYSIZE=16", "COMPRESS=LZW"})},
        {"tiles of a held frame", Reader::kTiles, gdal(GDT_Byte, 1, O{"COMPRESS=LZW"} + tiles(64, 64))},
        {"windows decoded on demand", Reader::kDelayLoad, sized(gdal(GDT_Byte, 1, {"BLOCKYSIZE=16"}), 1100, 1000)},
        {"tiles paged from the file", Reader::kDirectLoad,
         sized(gdal(GDT_Byte, 1, O{"COMPRESS=LZW"} + tiles(256, 256)), 700, 600)},
    };
    return held;
}

void restoreTimes(std::string const& path, struct stat const& before)
{
    struct timespec const times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

struct Change {
    char const* what;
    bool readsAsOpened; // the descriptor still holds the file it opened
    std::function<void(std::string const& path, std::string const& other)> make;
};

std::vector<Change> const& changes()
{
    static std::vector<Change> const made = {
        {"touched", false, [](std::string const& path, std::string const&) {
             ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), nullptr, 0), 0);
         }},
        // As cp -p or touch -r leave it: only the change time tells.
        {"rewritten at its size, its times restored", false, [](std::string const& path, std::string const&) {
             struct stat before;
             ASSERT_EQ(::stat(path.c_str(), &before), 0);
             std::vector<std::uint8_t> const bytes = VellTest::readBytes(path);
             std::ofstream(path, std::ios::binary | std::ios::trunc)
                 .write(reinterpret_cast<char const*>(bytes.data()), std::streamsize(bytes.size()));
             restoreTimes(path, before);
         }},
        // As gdaladdo does: the file opened for update, directories added.
        {"given overviews in place", false, [](std::string const& path, std::string const&) {
             GDALDatasetH const ds = GDALOpen(path.c_str(), GA_Update);
             ASSERT_NE(ds, nullptr);
             int const levels[] = {2};
             EXPECT_EQ(GDALBuildOverviews(ds, "NEAREST", 1, levels, 0, nullptr, nullptr, nullptr), CE_None);
             GDALClose(ds);
         }},
        {"renamed over", true, [](std::string const& path, std::string const& other) {
             ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
         }},
        {"removed", true, [](std::string const& path, std::string const&) {
             ASSERT_EQ(std::remove(path.c_str()), 0);
         }},
    };
    return made;
}

// Reads on whatever is held; one call is one later read.
class HeldReads {
public:
    virtual ~HeldReads() = default;
    // The bytes of row y, or the exception the read raised.
    virtual std::vector<std::uint8_t> row(int y) = 0;
};

class FrameReads : public HeldReads {
public:
    FrameReads(TiffFormatCodec const& codec, std::string const& path, int width)
        : mFile(codec, VellTest::pathSpec(path), nullptr), mFrame(mFile.getFrame(0)), mWidth(width)
    {
        mRows.reset(mFrame->getRowIterator());
        mRows->beginReadingRows();
        mBuffer = std::make_unique<Vell::DataBuffer>(mRows->rowBytes());
    }

    std::vector<std::uint8_t> row(int y) override
    {
        mRows->beginReadingRows();
        for (int i = 0; i < y; ++i)
            mRows->incrementRowPointer();
        mRows->getRow(mBuffer.get());
        return std::vector<std::uint8_t>(mBuffer->dataPtr(), mBuffer->dataPtr() + mWidth);
    }

    // A frame opened before the change makes its iterators after it too.
    void newIterator() { std::unique_ptr<Vell::RowIteratorInterface>(mFrame->getRowIterator()); }

private:
    TiffReadFile mFile;
    std::unique_ptr<Vell::ReadImageFileFrameInterface> mFrame;
    std::unique_ptr<Vell::RowIteratorInterface> mRows;
    std::unique_ptr<Vell::DataBuffer> mBuffer;
    int mWidth;
};

class ImageReads : public HeldReads {
public:
    ImageReads(TiffFormatCodec const& codec, std::string const& path, int width, int height)
        : mDescriptor(VellTest::pathSpec(path), &codec), mImage(mDescriptor, Vell::DataModel::kTileSize256),
          mWidth(width), mHeight(height)
    {
    }

    std::vector<std::uint8_t> row(int y) override
    {
        std::unique_ptr<Vell::RowProviderInterface> rows(
            Vell::Internal::getRep(&mImage)->read(Vell::Size(mWidth, mHeight - y), Vell::Offset(0, y), 0));
        Vell::DataBuffer buffer(rows->bytesPerRow());
        rows->getNextRow(buffer);
        return std::vector<std::uint8_t>(buffer.dataPtr(), buffer.dataPtr() + mWidth);
    }

private:
    Vell::FileReadDescriptor mDescriptor;
    Vell::Image mImage;
    int mWidth;
    int mHeight;
};

class TiffHeldFiles : public VellTest::SessionTest {
protected:
    void TearDown() override
    {
        session->disableDirectLoad(false);
        session->setDelayLoadBehavior(Vell::VELLSettingsInterface::kDelayLoadAndKeepTiles);
        VellTest::SessionTest::TearDown();
    }

    TiffFormatCodec codec{3};
};

void expectChangedFile(std::unique_ptr<Vell::FormatCodecException> const& raised, std::string const& path)
{
    ASSERT_NE(raised, nullptr) << "no exception";
    EXPECT_EQ(raised->getExceptionType(), Vell::FormatCodecException::kCorruptImageFile);
    std::string const message = VellTest::text(raised->getMessage());
    EXPECT_NE(message.find("has changed since it was opened"), std::string::npos) << message;
    EXPECT_NE(message.find(path), std::string::npos) << message;
}

// Every change to a file under every reader: the first row and a later one either raise (and so
// does a new iterator of a held frame) or, where the descriptor still holds the file opened, give
// GDAL's pixels of it.
TEST_F(TiffHeldFiles, ReadsRaiseOnceTheFileChanged)
{
    session->keepImageFilesOpen(Vell::VELLSettingsInterface::kKeepImageFilesOpen);
    for (Held const& held : heldFiles()) {
        for (Change const& change : changes()) {
            SCOPED_TRACE(std::string(held.what) + ", " + change.what);
            std::string const path = dir.file("held.tif");
            std::string const other = dir.file("other.tif");
            std::remove(path.c_str());
            writeGdal(path, held.file);
            writeGdal(other, smooth(held.file));
            // Dated back, and the change a clock tick after the opening: the file's times differ.
            struct timespec const dated[2] = {{1000000000, 0}, {1000000000, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), dated, 0), 0);
            int const width = held.file.width;
            int const height = held.file.height;
            std::vector<std::uint8_t> const original =
                expectedPixels(path, held.file, Out::Gray8, 0, {}, 0, 0, width, height);
            ::usleep(20000);

            bool const image = held.reader == Reader::kDelayLoad || held.reader == Reader::kDirectLoad;
            session->disableDirectLoad(held.reader != Reader::kDirectLoad);
            session->setDelayLoadBehavior(held.reader == Reader::kDelayLoad
                                              ? Vell::VELLSettingsInterface::kDelayLoad
                                              : Vell::VELLSettingsInterface::kNeverDelayLoad);
            std::unique_ptr<HeldReads> reads;
            if (image)
                reads = std::make_unique<ImageReads>(codec, path, width, height);
            else
                reads = std::make_unique<FrameReads>(codec, path, width);
            EXPECT_EQ(session->directReadPagingSystem()->numGroups(), held.reader == Reader::kDirectLoad ? 1 : 0);
            EXPECT_EQ(session->delayLoadPagingSystem()->numGroups(), held.reader == Reader::kDelayLoad ? 1 : 0);
            ::usleep(20000);
            change.make(path, other);

            for (int y : {0, height - 1}) {
                std::vector<std::uint8_t> got;
                auto raised = VellTest::caught<Vell::FormatCodecException>([&] { got = reads->row(y); });
                if (change.readsAsOpened) {
                    EXPECT_EQ(raised, nullptr) << "row " << y;
                    std::vector<std::uint8_t> const want(original.begin() + std::ptrdiff_t(y) * width,
                                                         original.begin() + std::ptrdiff_t(y + 1) * width);
                    EXPECT_TRUE(got == want) << "row " << y;
                } else {
                    expectChangedFile(raised, path);
                }
            }
            if (!image && !change.readsAsOpened)
                expectChangedFile(VellTest::caught<Vell::FormatCodecException>(
                                      [&] { static_cast<FrameReads&>(*reads).newIterator(); }),
                                  path);
        }
    }
}

} // namespace
