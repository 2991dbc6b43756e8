// When a JPEG 2000 reader compares its file with the one it opened: after the frame reads its
// header, and before and after each strip of rows it decodes, whatever the decoder reads meanwhile,
// never laying out a frame or delivering a strip read from a file changed since.
#include "InternalFormats/JPEG2000/Jpeg2000FormatCodec.h"
#include "Jpeg2000Files.h"
#include "Jpeg2000Rows.h"
#include "TestSupport.h"
#include "Vell/DataBuffer.h"
#include "Vell/FormatCodecExceptions.h"
#include "Vell/ReadImageFileInterface.h"
#include "Vell/RowIteratorInterface.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<bool> gCounting{false};
std::atomic<int> gExaminations{0};

// A rewrite in place that the process's next pread at or past an offset makes before it reads:
// the reader's reads go by pread, so the reader reads the new bytes after whatever check it made
// before reading.
std::atomic<bool> gRewriteArmed{false};
std::atomic<long long> gRewriteFrom{0};
std::string gRewritePath;
std::vector<std::uint8_t> gRewriteBytes;
// When set, this file is renamed over gRewritePath instead.
std::string gRenameFrom;

void rewriteInPlace()
{
    if (!gRenameFrom.empty()) {
        ::rename(gRenameFrom.c_str(), gRewritePath.c_str());
        return;
    }
    int const descriptor = ::open(gRewritePath.c_str(), O_WRONLY);
    if (descriptor < 0)
        return;
    std::size_t done = 0;
    while (done < gRewriteBytes.size()) {
        ssize_t const put = ::pwrite(descriptor, gRewriteBytes.data() + done, gRewriteBytes.size() - done,
                                     static_cast<off_t>(done));
        if (put <= 0)
            break;
        done += static_cast<std::size_t>(put);
    }
    // A time of its own: a rewrite within the clock's tick of the opening would keep its time.
    timespec const times[2] = {{0, UTIME_OMIT}, {1000000100, 0}};
    ::futimens(descriptor, times);
    ::close(descriptor);
}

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

extern "C" ssize_t pread(int descriptor, void* buffer, size_t count, off_t offset)
{
    using Call = ssize_t (*)(int, void*, size_t, off_t);
    static Call const next = reinterpret_cast<Call>(dlsym(RTLD_NEXT, "pread"));
    if (static_cast<long long>(offset) >= gRewriteFrom.load() && gRewriteArmed.exchange(false))
        rewriteInPlace();
    if (next == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return next(descriptor, buffer, count, offset);
}

namespace {

class Jpeg2000HeldIdentityTest : public VellTest::SessionTest {
protected:
    Jpeg2000FormatCodec codec;
};

// Tiles of 16 rows decode a strip for each row of tiles; one tile, one strip for the whole image.
// Each strip costs two examinations: before its reads and after them.
TEST_F(Jpeg2000HeldIdentityTest, AReadComparesItsFileBeforeAndAfterEachStripItDecodes)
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
        EXPECT_EQ(gExaminations.load(), 2 * c.strips);
    }
}

std::uint32_t bigEndian(std::vector<std::uint8_t> const& bytes, std::size_t at, int count)
{
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i)
        value = (value << 8) | bytes[at + static_cast<std::size_t>(i)];
    return value;
}

// A tile-part of a codestream: its SOT, the start of its data (past SOD) and its end.
struct TilePart {
    std::uint32_t tile;
    std::size_t start;
    std::size_t data;
    std::size_t end;
};

// The tile-parts of the codestream in a JP2 file or a bare one, in file order; none where the
// markers do not follow one another.
std::vector<TilePart> tilePartsOf(std::vector<std::uint8_t> const& bytes)
{
    std::uint8_t const soc[] = {0xFF, 0x4F, 0xFF, 0x51};
    std::size_t at = static_cast<std::size_t>(std::search(bytes.begin(), bytes.end(), soc, soc + 4) - bytes.begin());
    std::vector<TilePart> parts;
    for (at += 2; at + 4 <= bytes.size() && bigEndian(bytes, at, 2) != 0xFF90;)
        at += 2 + bigEndian(bytes, at + 2, 2);
    while (at + 12 <= bytes.size() && bigEndian(bytes, at, 2) == 0xFF90) {
        TilePart part{bigEndian(bytes, at + 4, 2), at, 0, at + bigEndian(bytes, at + 6, 4)};
        std::size_t marker = at + 12;
        while (marker + 4 <= part.end && bigEndian(bytes, marker, 2) != 0xFF93)
            marker += 2 + bigEndian(bytes, marker + 2, 2);
        if (part.end > bytes.size() || marker + 2 > part.end)
            return {};
        part.data = marker + 2;
        parts.push_back(part);
        at = part.end;
    }
    return parts;
}

// Whether the file reads whole through the codec, and its rows.
bool readsWhole(Jpeg2000FormatCodec const& codec, std::string const& path, VellTest::Delivered& rows)
{
    Vell::FileSpecifier const spec = VellTest::pathSpec(path);
    bool read = false;
    auto const failure = VellTest::caught<Vell::VELLException>([&] {
        std::unique_ptr<Vell::ReadImageFileInterface> file(codec.openImage(&spec));
        std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(file ? file->getFrame(0) : nullptr);
        if (frame != nullptr) {
            rows = VellTest::readFrame(*frame);
            read = true;
        }
    });
    return failure == nullptr && read;
}

// Brings a JP2 file to `size` bytes (at least 8 more than it has) with a "free" box at its end.
void padTo(std::vector<std::uint8_t>& bytes, std::size_t size)
{
    std::uint32_t const length = static_cast<std::uint32_t>(size - bytes.size());
    std::uint8_t const header[8] = {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                                    static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length),
                                    'f', 'r', 'e', 'e'};
    bytes.insert(bytes.end(), header, header + 8);
    bytes.resize(size, 0);
}

// The frame is laid out by the header of the file it opened, or not at all: a rewrite in place at
// the file's size while the frame reads the header (all of it, or its codestream after the boxes
// were read) ends getFrame in type 8 naming the file, where the frame would otherwise describe the
// other image, or the boxes of one and the codestream of the other. Another file renamed over the
// name meanwhile changes nothing: the frame reads the file it holds.
TEST_F(Jpeg2000HeldIdentityTest, AChangeWhileTheFrameReadsItsHeaderLaysOutNoFrame)
{
    std::string const mine = dir.file("mine.jp2");
    std::string const theirs = dir.file("theirs.jp2");
    ASSERT_TRUE(VellTest::writeOpenJpeg(mine, VellTest::j2kPattern(64, 48, 3, 8), true, 4));
    ASSERT_TRUE(VellTest::writeOpenJpeg(theirs, VellTest::j2kPattern(40, 56, 1, 8), true, 4));
    std::string const mineText = VellTest::readAll(mine);
    std::string const theirText = VellTest::readAll(theirs);
    std::vector<std::uint8_t> original(mineText.begin(), mineText.end());
    std::vector<std::uint8_t> other(theirText.begin(), theirText.end());
    // Of one size, so that only the modification time tells the rewrite.
    std::size_t const size = std::max(original.size(), other.size()) + 8;
    padTo(original, size);
    padTo(other, size);
    VellTest::writeBytes(mine, original);
    VellTest::writeBytes(theirs, other);
    VellTest::Delivered expected;
    VellTest::Delivered alone;
    ASSERT_TRUE(readsWhole(codec, mine, expected));
    ASSERT_TRUE(readsWhole(codec, theirs, alone));
    ASSERT_EQ(expected.rows, 48);
    ASSERT_EQ(expected.columns, 64);
    ASSERT_EQ(alone.rows, 56);
    ASSERT_EQ(alone.columns, 40);
    std::uint8_t const soc[] = {0xFF, 0x4F, 0xFF, 0x51};
    long long const codestream = std::search(original.begin(), original.end(), soc, soc + 4) - original.begin();
    ASSERT_EQ(codestream, std::search(other.begin(), other.end(), soc, soc + 4) - other.begin());

    struct Case {
        char const* what;
        long long from; // the offset of the first read that meets the change
        bool renamed;
    } const cases[] = {{"the other image written over it", 0, false},
                       {"the other image written over it after its boxes", codestream, false},
                       {"the other image renamed over its name", 0, true}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        std::string const held = dir.file("held.jp2");
        VellTest::writeBytes(held, original);
        timespec const opened[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, held.c_str(), opened, 0), 0);
        gRewritePath = held;
        gRewriteBytes = other;
        gRenameFrom.clear();
        if (c.renamed) {
            gRenameFrom = dir.file("renamed.jp2");
            VellTest::writeBytes(gRenameFrom, other);
        }
        gRewriteFrom = c.from;
        Vell::FileSpecifier const spec = VellTest::pathSpec(held);
        std::unique_ptr<Vell::ReadImageFileInterface> file(codec.openImage(&spec));
        ASSERT_NE(file, nullptr);
        std::unique_ptr<Vell::ReadImageFileFrameInterface> frame;
        int rows = 0;
        int columns = 0;
        gRewriteArmed = true;
        auto const failure = VellTest::caught<Vell::FormatCodecException>([&] {
            frame.reset(file->getFrame(0));
            if (frame != nullptr)
                frame->dimensions(rows, columns);
        });
        bool const unmade = gRewriteArmed.exchange(false);
        gRewriteFrom = 0;
        gRenameFrom.clear();
        // The change was made by a read of the header.
        EXPECT_FALSE(unmade);
        EXPECT_EQ(VellTest::readAll(held), std::string(other.begin(), other.end()));
        if (c.renamed) {
            EXPECT_EQ(failure, nullptr);
            ASSERT_NE(frame, nullptr);
            EXPECT_EQ(VellTest::readFrame(*frame).bytes, expected.bytes);
            continue;
        }
        EXPECT_EQ(failure ? static_cast<int>(failure->getExceptionType()) : -1,
                  static_cast<int>(Vell::FormatCodecException::kCorruptImageFile))
            << "a frame of " << rows << " rows of " << columns;
        EXPECT_EQ(failure ? VellTest::text(failure->getMessage()) : "",
                  "JPEG 2000 file \"" + held + "\" has changed since it was opened");
    }
}

// The decoder reads the file many times for a strip, all after the check before the strip: a
// rewrite in place at the file's size between that check and the strip's first read ends the read
// in type 8, naming the file, before any of the strip's rows is delivered; the rows before it are
// the original's. Whether the new bytes decode to other pixels, are the same bytes with a new
// time, or do not decode at all (which alone would say that a strip does not decode).
TEST_F(Jpeg2000HeldIdentityTest, ARewriteBetweenAStripsCheckAndItsReadsDeliversNoneOfItsRows)
{
    VellTest::J2kRaster const pattern = VellTest::j2kPattern(64, 48, 3, 8);
    enum Rewrite { kOtherPixels, kSameBytes, kUndecodable };
    struct Case {
        char const* what;
        Rewrite rewrite;
    } const cases[] = {{"other pixels", kOtherPixels},
                       {"its own bytes with a new time", kSameBytes},
                       {"bytes that do not decode", kUndecodable}};
    // One tile: one strip, from the first row. Tiles of 16: a strip for each tile row, the rewrite
    // before the last.
    struct Tiling {
        int tile;
        int firstRewrittenRow;
    } const tilings[] = {{0, 0}, {16, 32}};
    for (Tiling const& tiling : tilings) {
        std::string const original = dir.file("original" + std::to_string(tiling.tile) + ".jp2");
        ASSERT_TRUE(VellTest::writeOpenJpeg(original, pattern, true, 4, tiling.tile));
        std::string const text = VellTest::readAll(original);
        std::vector<std::uint8_t> const bytes(text.begin(), text.end());
        std::vector<TilePart> const parts = tilePartsOf(bytes);
        ASSERT_FALSE(parts.empty());
        VellTest::Delivered expected;
        ASSERT_TRUE(readsWhole(codec, original, expected));
        std::size_t const rowBytes = static_cast<std::size_t>(expected.rowBytes);
        int const tilesAcross = tiling.tile == 0 ? 1 : pattern.width / tiling.tile;
        std::uint32_t const firstTile =
            tiling.tile == 0 ? 0 : static_cast<std::uint32_t>(tiling.firstRewrittenRow / tiling.tile * tilesAcross);
        for (Case const& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", tiles of " + std::to_string(tiling.tile));
            std::vector<std::uint8_t> rewritten = bytes;
            for (TilePart const& part : parts) {
                if (part.tile < firstTile)
                    continue;
                // The end of each tile's data: the last code-blocks of its finest resolution.
                // Bytes below 0x80 stay below, so that no marker appears.
                for (std::size_t at = part.end - std::min<std::size_t>(8, part.end - part.data);
                     c.rewrite == kOtherPixels && at < part.end; ++at)
                    if (rewritten[at] < 0x7F)
                        rewritten[at] ^= 0x01;
                if (c.rewrite == kUndecodable)
                    std::fill(rewritten.begin() + static_cast<std::ptrdiff_t>(part.start),
                              rewritten.begin() + static_cast<std::ptrdiff_t>(part.end), 0);
            }
            // What the new bytes give, read on their own.
            std::string const alone = dir.file("alone.jp2");
            VellTest::writeBytes(alone, rewritten);
            VellTest::Delivered aloneRows;
            bool const decodes = readsWhole(codec, alone, aloneRows);
            ASSERT_EQ(decodes, c.rewrite != kUndecodable);
            if (c.rewrite == kOtherPixels) {
                std::ptrdiff_t const from = static_cast<std::ptrdiff_t>(tiling.firstRewrittenRow * rowBytes);
                ASSERT_FALSE(
                    std::equal(aloneRows.bytes.begin() + from, aloneRows.bytes.end(), expected.bytes.begin() + from));
            }

            std::string const held = dir.file("held.jp2");
            VellTest::writeBytes(held, bytes);
            timespec const opened[2] = {{1000000000, 0}, {1000000000, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, held.c_str(), opened, 0), 0);
            Vell::FileSpecifier const spec = VellTest::pathSpec(held);
            std::unique_ptr<Vell::ReadImageFileInterface> file(codec.openImage(&spec));
            ASSERT_NE(file, nullptr);
            std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(file->getFrame(0));
            ASSERT_NE(frame, nullptr);
            std::unique_ptr<Vell::RowIteratorInterface> rows(frame->getRowIterator());
            gRewritePath = held;
            gRewriteBytes = rewritten;
            std::vector<std::vector<unsigned char>> delivered;
            auto const failure = VellTest::caught<Vell::FormatCodecException>([&] {
                rows->beginReadingRows();
                Vell::DataBuffer row(rows->rowBytes());
                for (int r = 0; r < rows->numRows(); ++r) {
                    if (r > 0)
                        rows->incrementRowPointer();
                    if (r == tiling.firstRewrittenRow)
                        gRewriteArmed = true;
                    rows->getRow(&row);
                    delivered.emplace_back(row.dataPtr(), row.dataPtr() + rowBytes);
                }
            });
            // The rewrite was made, by a read of the strip.
            EXPECT_FALSE(gRewriteArmed.exchange(false));
            EXPECT_EQ(VellTest::readAll(held), std::string(rewritten.begin(), rewritten.end()));
            EXPECT_EQ(failure ? static_cast<int>(failure->getExceptionType()) : -1,
                      static_cast<int>(Vell::FormatCodecException::kCorruptImageFile));
            EXPECT_EQ(failure ? VellTest::text(failure->getMessage()) : "",
                      "JPEG 2000 file \"" + held + "\" has changed since it was opened");
            EXPECT_EQ(delivered.size(), static_cast<std::size_t>(tiling.firstRewrittenRow));
            for (std::size_t r = 0; r < std::min<std::size_t>(delivered.size(), tiling.firstRewrittenRow); ++r)
                EXPECT_TRUE(std::equal(delivered[r].begin(), delivered[r].end(),
                                       expected.bytes.begin() + static_cast<std::ptrdiff_t>(r * rowBytes)))
                    << "row " << r;
        }
    }
}

} // namespace
