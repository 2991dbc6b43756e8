// A TIFF file that changes under a frame or image that still reads it: every later read raises
// the library's exception, in every way the file is read, never zeros nor another file's pixels;
// a file removed or renamed over reads on as it was opened, and so does one whose metadata alone
// changed (mode, owner, attributes, access time, links, its name). Each strip or tile read examines
// the file once.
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
#include "VellFormats/TIFF/TiffLocal.h"
#include "VellFormats/TIFF/TiffReadFile.h"

#include <gdal.h>
#include <geotiff/xtiffio.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

// Every fstat of the process goes through here: those that find the watched file are counted.
namespace {
std::atomic<unsigned long long> gWatchedInode{0};
std::atomic<unsigned long> gWatchedFstats{0};
} // namespace

extern "C" int fstat(int fd, struct stat* info) noexcept
{
    using Fstat = int (*)(int, struct stat*);
    static Fstat const next = reinterpret_cast<Fstat>(::dlsym(RTLD_NEXT, "fstat"));
    int const result = next(fd, info);
    if (result == 0 && gWatchedInode.load() != 0 && info->st_ino == gWatchedInode.load())
        ++gWatchedFstats;
    return result;
}

namespace {

using namespace TiffTest;

// How the file is read after the change.
enum class Reader { kScanlines, kStrips, kTiles, kIterator, kDelayLoad, kDirectLoad };

struct Held {
    char const* what;
    Reader reader;
    GdalFile file;
    Out out = Out::Gray8;
    Expect expect = {};
    It iterator = It::Encoded8; // Reader::kIterator's, over a handle of its own
};

// Each reader over a file it reads: uncompressed strips as scanlines, LZW strips whole, tiles,
// Group 4 strips through the library's fax decoder, Deflate scanlines; an image decoding windows on
// demand; an image paging tiles from the file.
std::vector<Held> const& heldFiles()
{
    static std::vector<Held> const held = {
        {"scanlines of a held frame", Reader::kScanlines, gdal(GDT_Byte, 1, {"BLOCKYSIZE=16"})},
        {"whole strips of a held frame", Reader::kStrips, gdal(GDT_Byte, 1, {"BLOCKYSIZE=16", "COMPRESS=LZW"})},
        {"tiles of a held frame", Reader::kTiles, gdal(GDT_Byte, 1, O{"COMPRESS=LZW"} + tiles(64, 64))},
        {"CCITT strips of a held handle", Reader::kIterator,
         gdal(GDT_Byte, 1, {"NBITS=1", "COMPRESS=CCITTFAX4", "PHOTOMETRIC=MINISWHITE", "BLOCKYSIZE=16"}),
         Out::Bilevel, blackIs(1), It::Ccitt},
        {"compressed scanlines of a held handle", Reader::kIterator,
         gdal(GDT_Byte, 1, {"BLOCKYSIZE=16", "COMPRESS=DEFLATE"}), Out::Gray8, {}, It::Mono8},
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
    bool readsAsOpened; // the descriptor still holds the file it opened, as it was
    // Makes the change; false when the file system refuses it (nothing to test then).
    std::function<bool(std::string const& path, std::string const& other)> make;
};

std::vector<Change> const& changes()
{
    static std::vector<Change> const made = {
        {"touched", false, [](std::string const& path, std::string const&) {
             return ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0) == 0;
         }},
        // As cp -p or touch -r leave it: the same bytes, and nothing of the identity tells.
        {"rewritten at its size, its times restored", true, [](std::string const& path, std::string const&) {
             struct stat before;
             if (::stat(path.c_str(), &before) != 0)
                 return false;
             std::vector<std::uint8_t> const bytes = VellTest::readBytes(path);
             std::ofstream(path, std::ios::binary | std::ios::trunc)
                 .write(reinterpret_cast<char const*>(bytes.data()), std::streamsize(bytes.size()));
             restoreTimes(path, before);
             return true;
         }},
        {"cut to half its size", false, [](std::string const& path, std::string const&) {
             struct stat before;
             return ::stat(path.c_str(), &before) == 0 && ::truncate(path.c_str(), before.st_size / 2) == 0;
         }},
        // As gdaladdo does: the file opened for update, directories added.
        {"given overviews in place", false, [](std::string const& path, std::string const&) {
             GDALDatasetH const ds = GDALOpen(path.c_str(), GA_Update);
             if (ds == nullptr)
                 return false;
             int const levels[] = {2};
             bool const built = GDALBuildOverviews(ds, "NEAREST", 1, levels, 0, nullptr, nullptr, nullptr) == CE_None;
             GDALClose(ds);
             return built;
         }},
        {"renamed over", true, [](std::string const& path, std::string const& other) {
             return std::rename(other.c_str(), path.c_str()) == 0;
         }},
        {"removed", true, [](std::string const& path, std::string const&) { return std::remove(path.c_str()) == 0; }},
        // What only changes the inode: no pixel moves.
        {"given another mode (chmod)", true, [](std::string const& path, std::string const&) {
             return ::chmod(path.c_str(), 0440) == 0;
         }},
        {"given its owner again (chown)", true, [](std::string const& path, std::string const&) {
             return ::chown(path.c_str(), ::getuid(), ::getgid()) == 0;
         }},
        {"read time set (touch -a)", true, [](std::string const& path, std::string const&) {
             struct timespec const times[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
             return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
         }},
        {"given a user attribute (setfattr)", true, [](std::string const& path, std::string const&) {
             return ::setxattr(path.c_str(), "user.vell.test", "1", 1, 0) == 0;
         }},
        {"hard-linked", true, [](std::string const& path, std::string const& other) {
             std::string const link = other + ".link";
             std::remove(link.c_str());
             return ::link(path.c_str(), link.c_str()) == 0;
         }},
        {"renamed away", true, [](std::string const& path, std::string const& other) {
             return std::rename(path.c_str(), (other + ".moved").c_str()) == 0;
         }},
    };
    return made;
}

class HeldReads {
public:
    virtual ~HeldReads() = default;
    // The bytes of row y, or the exception the read raised.
    virtual std::vector<std::uint8_t> row(int y) = 0;
};

// Row y of an iterator, as pixel bytes.
std::vector<std::uint8_t> iteratorRow(Vell::RowIteratorInterface& rows, Vell::DataBuffer& buffer, int y, Out out, int width)
{
    rows.beginReadingRows();
    for (int i = 0; i < y; ++i)
        rows.incrementRowPointer();
    rows.getRow(&buffer);
    return pixelBytes(out, buffer, width);
}

class FrameReads : public HeldReads {
public:
    FrameReads(TiffFormatCodec const& codec, std::string const& path, int width, Out out)
        : mFile(codec, VellTest::pathSpec(path), nullptr), mFrame(mFile.getFrame(0)), mWidth(width), mOut(out)
    {
        mRows.reset(mFrame->getRowIterator());
        mRows->beginReadingRows();
        mBuffer = std::make_unique<Vell::DataBuffer>(mRows->rowBytes());
    }

    std::vector<std::uint8_t> row(int y) override { return iteratorRow(*mRows, *mBuffer, y, mOut, mWidth); }

    // A frame opened before the change makes its iterators after it too.
    void newIterator() { std::unique_ptr<Vell::RowIteratorInterface>(mFrame->getRowIterator()); }

private:
    TiffReadFile mFile;
    std::unique_ptr<Vell::ReadImageFileFrameInterface> mFrame;
    std::unique_ptr<Vell::RowIteratorInterface> mRows;
    std::unique_ptr<Vell::DataBuffer> mBuffer;
    int mWidth;
    Out mOut;
};

// An iterator the frames do not choose for small files, over a handle as the frames open them.
class IteratorReads : public HeldReads {
public:
    IteratorReads(std::string const& path, It it, int width, int height, Out out)
        : mTif(TiffLocal::openRegularFile(path)), mWidth(width), mOut(out)
    {
        mRows = makeIterator(it, mTif, 0, height, width, 8);
        mBuffer = std::make_unique<Vell::DataBuffer>(mRows->rowBytes());
    }
    ~IteratorReads() override
    {
        mRows.reset();
        XTIFFClose(mTif);
    }

    std::vector<std::uint8_t> row(int y) override { return iteratorRow(*mRows, *mBuffer, y, mOut, mWidth); }

private:
    TIFF* mTif;
    std::unique_ptr<Vell::RowIteratorInterface> mRows;
    std::unique_ptr<Vell::DataBuffer> mBuffer;
    int mWidth;
    Out mOut;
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
// does a new iterator of a held frame) or, where the descriptor still holds the file as it was
// opened, give GDAL's pixels of it.
TEST_F(TiffHeldFiles, ReadsRaiseOnceTheFileChanged)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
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
            int const rowBytes = bytesOf(held.out, width);
            std::vector<std::uint8_t> const original =
                expectedPixels(path, held.file, held.out, 0, held.expect, 0, 0, width, height);
            ::usleep(20000);

            bool const image = held.reader == Reader::kDelayLoad || held.reader == Reader::kDirectLoad;
            session->disableDirectLoad(held.reader != Reader::kDirectLoad);
            session->setDelayLoadBehavior(held.reader == Reader::kDelayLoad
                                              ? Vell::VELLSettingsInterface::kDelayLoad
                                              : Vell::VELLSettingsInterface::kNeverDelayLoad);
            std::unique_ptr<HeldReads> reads;
            if (image)
                reads = std::make_unique<ImageReads>(codec, path, width, height);
            else if (held.reader == Reader::kIterator)
                reads = std::make_unique<IteratorReads>(path, held.iterator, width, height, held.out);
            else
                reads = std::make_unique<FrameReads>(codec, path, width, held.out);
            EXPECT_EQ(session->directReadPagingSystem()->numGroups(), held.reader == Reader::kDirectLoad ? 1 : 0);
            EXPECT_EQ(session->delayLoadPagingSystem()->numGroups(), held.reader == Reader::kDelayLoad ? 1 : 0);
            ::usleep(20000);
            if (!change.make(path, other)) {
                std::printf("[ NOTE ] %s, %s: the file system refuses the change (%s)\n", held.what, change.what,
                            std::strerror(errno));
                continue;
            }

            for (int y : {0, height - 1}) {
                std::vector<std::uint8_t> got;
                auto raised = VellTest::caught<Vell::FormatCodecException>([&] { got = reads->row(y); });
                if (change.readsAsOpened) {
                    EXPECT_EQ(raised, nullptr) << "row " << y;
                    std::vector<std::uint8_t> const want(original.begin() + std::ptrdiff_t(y) * rowBytes,
                                                         original.begin() + std::ptrdiff_t(y + 1) * rowBytes);
                    EXPECT_TRUE(got == want) << "row " << y;
                } else {
                    expectChangedFile(raised, path);
                }
            }
            if (held.reader != Reader::kIterator && !image && !change.readsAsOpened)
                expectChangedFile(VellTest::caught<Vell::FormatCodecException>(
                                      [&] { static_cast<FrameReads&>(*reads).newIterator(); }),
                                  path);
        }
    }
}

// Reading every row of a held file examines the file once for each strip or tile read, whatever
// the way it is read (libtiff's decoders, the fax decoder, scanlines, the RGBA interface), missing
// ones included: fstat calls that find the file, counted.
TEST_F(TiffHeldFiles, EachStripOrTileReadExaminesTheFileOnce)
{
    struct Read {
        char const* what;
        It it;
        Spec file;
        int reads; // strips or tiles read, or bands of the RGBA interface
    };
    Read const reads[] = {
        {"4096 tiles of 16 x 16", It::Tile8, Spec(8, 1, PHOTOMETRIC_MINISBLACK).sized(1024, 1024).lzw().tiles(16, 16),
         4096},
        {"LZW strips", It::Encoded8, Spec(8, 1, PHOTOMETRIC_MINISBLACK).sized(300, 200).lzw().strips(8), 25},
        {"Group 4 strips", It::Ccitt,
         Spec(1, 1, PHOTOMETRIC_MINISWHITE).sized(300, 200).coded(COMPRESSION_CCITTFAX4).strips(10), 20},
        {"Deflate scanlines", It::Mono8, Spec(8, 1, PHOTOMETRIC_MINISBLACK).sized(300, 200).deflate().strips(8), 25},
        {"uncompressed scanlines", It::UC8, Spec(8, 1, PHOTOMETRIC_MINISBLACK).sized(300, 200).strips(8), 25},
        {"YCbCr tiles through the RGBA interface", It::EncodedTile32,
         Spec(8, 3, PHOTOMETRIC_YCBCR).sized(300, 200).tiles(32, 32), 7},
    };
    for (Read const& r : reads) {
        SCOPED_TRACE(r.what);
        std::string const path = dir.file("counted.tif");
        Spec file = r.file;
        writeTiff(path, file);
        struct stat info;
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        TIFF* tif = TiffLocal::openRegularFile(path);
        ASSERT_NE(tif, nullptr);
        {
            auto rows = makeIterator(r.it, tif, 0, file.height, file.width, file.bits);
            Vell::DataBuffer row(rows->rowBytes());
            gWatchedFstats = 0;
            gWatchedInode = info.st_ino;
            rows->beginReadingRows();
            for (int y = 0; y < file.height; ++y) {
                rows->getRow(&row);
                rows->incrementRowPointer();
            }
            gWatchedInode = 0;
            EXPECT_EQ(gWatchedFstats.load(), unsigned(r.reads));
        }
        XTIFFClose(tif);
    }

    // Tiles paged from the file: a frame's stored tiles, one by one.
    std::string const path = dir.file("paged.tif");
    writeGdal(path, sized(gdal(GDT_Byte, 1, O{"COMPRESS=LZW"} + tiles(64, 64)), 640, 640));
    struct stat info;
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    TiffReadFile file(codec, VellTest::pathSpec(path), nullptr);
    std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(file.getFrame(0));
    auto* tiles = dynamic_cast<Vell::DirectTileReadInterface*>(frame.get());
    ASSERT_NE(tiles, nullptr);
    ASSERT_TRUE(frame->isSupportedAccessMethod(Vell::ReadImageFileFrameInterface::kDirectTiles));
    std::vector<unsigned char> tile(64 * 64);
    gWatchedFstats = 0;
    gWatchedInode = info.st_ino;
    for (unsigned row = 0; row < 10; ++row)
        for (unsigned column = 0; column < 10; ++column)
            EXPECT_TRUE(tiles->getTileData(row, column, tile.data()));
    gWatchedInode = 0;
    EXPECT_EQ(gWatchedFstats.load(), 100u) << "tiles paged from the file";
}

} // namespace
