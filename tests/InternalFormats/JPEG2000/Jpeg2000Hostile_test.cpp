// Damaged and hostile JPEG 2000 files: a clear codec error of type 8, never a crash or a hang.
#include "InternalFormats/JPEG2000/Jpeg2000FormatCodec.h"
#include "Jpeg2000Files.h"
#include "Jpeg2000Rows.h"
#include "MetadataChanges.h"
#include "TestSupport.h"
#include "Vell/DataBuffer.h"
#include "Vell/FormatCodecExceptions.h"
#include "Vell/Geometry.h"
#include "Vell/ReadImageFileInterface.h"
#include "Vell/RowIteratorInterface.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::vector<unsigned char> slurp(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void spill(std::string const& path, std::vector<unsigned char> const& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<char const*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void putBE32(std::vector<unsigned char>& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<unsigned char>(value >> (24 - 8 * i));
}

std::size_t find(std::vector<unsigned char> const& bytes, char const* type)
{
    for (std::size_t i = 4; i + 4 <= bytes.size(); ++i)
        if (std::equal(type, type + 4, bytes.begin() + static_cast<std::ptrdiff_t>(i)))
            return i - 4;
    return bytes.size();
}

// The bytes the process writes to its standard error while `run` runs.
template <class F>
std::string standardErrorOf(std::string const& capture, F&& run)
{
    std::fflush(stderr);
    int const saved = ::dup(2);
    int const into = ::open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (saved < 0 || into < 0 || ::dup2(into, 2) < 0)
        return "cannot capture the standard error";
    ::close(into);
    run();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    std::vector<unsigned char> const bytes = slurp(capture);
    return std::string(bytes.begin(), bytes.end());
}

class Jpeg2000HostileTest : public VellTest::SessionTest {
protected:
    // The exception type that opening and reading the whole file (and a reduced read) ends in;
    // -1 when everything was read.
    int outcome(std::string const& path)
    {
        Vell::FileSpecifier const spec = VellTest::pathSpec(path);
        codec.isDecodableFile(spec, nullptr);
        std::unique_ptr<Vell::ReadImageFileInterface> file(codec.openImage(&spec));
        try {
            std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(file->getFrame(0));
            for (int scaled = 0; scaled < 2; ++scaled) {
                std::unique_ptr<Vell::RowIteratorInterface> rows(frame->getRowIterator());
                if (scaled == 1)
                    dynamic_cast<Vell::SubSamplingRowIteratorInterface&>(*rows).setScaledSize(Vell::Size(3, 3));
                rows->beginReadingRows();
                Vell::DataBuffer buffer(rows->rowBytes());
                for (int r = rows->numRows(); r > 0; --r) {
                    rows->getRow(&buffer);
                    rows->incrementRowPointer();
                }
                rows->doneReadingRows();
            }
        } catch (Vell::FormatCodecException* e) {
            int const type = e->getExceptionType();
            delete e;
            return type;
        }
        return -1;
    }

    Jpeg2000FormatCodec codec;
};

TEST_F(Jpeg2000HostileTest, CutCodestreamsEndInTypeEight)
{
    std::string const whole = dir.file("whole.j2k");
    ASSERT_TRUE(VellTest::writeOpenJpeg(whole, VellTest::j2kPattern(64, 48, 3, 8), false, 4, 32));
    std::vector<unsigned char> const bytes = slurp(whole);
    ASSERT_EQ(outcome(whole), -1);
    for (std::size_t keep : {std::size_t(3), std::size_t(30), std::size_t(60), bytes.size() / 3, bytes.size() / 2,
                             bytes.size() - 40, bytes.size() - 2}) {
        std::string const cut = dir.file("cut" + std::to_string(keep) + ".j2k");
        spill(cut, std::vector<unsigned char>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(keep)));
        EXPECT_EQ(outcome(cut), Vell::FormatCodecException::kCorruptImageFile) << keep << " of " << bytes.size();
    }
}

TEST_F(Jpeg2000HostileTest, HugeSizesEndInTypeEight)
{
    std::string const whole = dir.file("small.j2k");
    ASSERT_TRUE(VellTest::writeOpenJpeg(whole, VellTest::j2kPattern(40, 30, 1, 8), false, 3));
    std::vector<unsigned char> const bytes = slurp(whole);
    ASSERT_EQ(bytes[2], 0xFF);
    ASSERT_EQ(bytes[3], 0x51);
    // SIZ: marker, Lsiz, Rsiz, then Xsiz at 8, Ysiz at 12, XOsiz, YOsiz, XTsiz at 24, YTsiz at 28.
    struct {
        char const* what;
        std::size_t at[2];
        std::uint32_t value;
    } const cases[] = {{"width", {8, 8}, 0x7FFFFFFFu},
                       {"width and tile width", {8, 24}, 0x7FFFFFFFu},
                       {"height and tile height", {12, 28}, 0x7FFFFFFFu},
                       {"tile width", {24, 24}, 1}};
    for (auto const& c : cases) {
        std::vector<unsigned char> patched = bytes;
        putBE32(patched, c.at[0], c.value);
        putBE32(patched, c.at[1], c.value);
        std::string const path = dir.file(std::string("huge-") + c.what + ".j2k");
        spill(path, patched);
        EXPECT_EQ(outcome(path), Vell::FormatCodecException::kCorruptImageFile) << c.what;
    }
}

TEST_F(Jpeg2000HostileTest, BadBoxLengthsEndInTypeEight)
{
    std::string const whole = dir.file("boxes.jp2");
    ASSERT_TRUE(VellTest::writeOpenJpeg(whole, VellTest::j2kPattern(40, 30, 3, 8), true, 3));
    std::vector<unsigned char> const bytes = slurp(whole);
    ASSERT_EQ(outcome(whole), -1);
    struct {
        char const* box;
        std::uint32_t length;
    } const cases[] = {{"jp2h", 3}, {"jp2h", 0xFFFFFFF0u}, {"jp2h", 9}, {"ftyp", 2}, {"ftyp", 0x7FFFFFFFu},
                       {"jp2c", 5}, {"ihdr", 1}, {"colr", 0xFFFFu}};
    for (auto const& c : cases) {
        std::vector<unsigned char> patched = bytes;
        std::size_t const at = find(patched, c.box);
        ASSERT_LT(at, patched.size()) << c.box;
        putBE32(patched, at, c.length);
        std::string const path = dir.file(std::string("box-") + c.box + std::to_string(c.length) + ".jp2");
        spill(path, patched);
        EXPECT_EQ(outcome(path), Vell::FormatCodecException::kCorruptImageFile) << c.box << " " << c.length;
    }
}

// Tiles whose interleaved tile-parts stop decoding one after another are read by area instead
// (Jpeg2000Codec_test); cut inside a tile-part or with a tile-part running past the end, they still
// end in the codec's exception rather than a crash, a hang or a second try on the refused decoder.
// OpenJPEG's messages are the codec's to keep: none reaches the standard error.
TEST_F(Jpeg2000HostileTest, BrokenInterleavedTilesEndInTypeEightSilently)
{
    std::vector<unsigned char> const bytes = slurp(VellTest::dataFile("jpeg2000/interleaved_tileparts_uncounted.j2k"));
    ASSERT_GT(bytes.size(), 3000u);
    std::string const log = dir.file("stderr.txt");
    std::string const whole = dir.file("whole.j2k");
    spill(whole, bytes);
    int result = 0;
    EXPECT_EQ(standardErrorOf(log, [&] { result = outcome(whole); }), "");
    EXPECT_EQ(result, -1);

    // The first SOT after the main header, and the last tile-part's.
    std::size_t firstSot = 0;
    while (firstSot + 1 < bytes.size() && !(bytes[firstSot] == 0xFF && bytes[firstSot + 1] == 0x90))
        ++firstSot;
    std::size_t lastSot = firstSot;
    for (std::size_t at = firstSot; at + 12 <= bytes.size() && bytes[at] == 0xFF && bytes[at + 1] == 0x90;) {
        lastSot = at;
        at += (std::size_t(bytes[at + 6]) << 24) | (std::size_t(bytes[at + 7]) << 16) | (std::size_t(bytes[at + 8]) << 8) |
              bytes[at + 9];
    }
    ASSERT_GT(lastSot, firstSot);
    struct {
        char const* what;
        std::size_t keep;
        std::size_t psotAt;   // 0: Psot as it is
        std::uint32_t psot;
    } const cases[] = {{"cut in the last tile-part", bytes.size() - 300, 0, 0},
                       {"cut in the middle", bytes.size() / 2 + 7, 0, 0},
                       {"cut in the first round", firstSot + 30, 0, 0},
                       {"first tile-part past the end", bytes.size(), firstSot + 6, 0x00FFFFFFu},
                       {"last tile-part past the end", bytes.size(), lastSot + 6, 0x7FFFu}};
    for (auto const& c : cases) {
        std::vector<unsigned char> broken(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(c.keep));
        if (c.psotAt != 0)
            putBE32(broken, c.psotAt, c.psot);
        std::string const path = dir.file("broken.j2k");
        spill(path, broken);
        std::string const written = standardErrorOf(log, [&] { result = outcome(path); });
        EXPECT_EQ(result, Vell::FormatCodecException::kCorruptImageFile) << c.what;
        EXPECT_EQ(written, "") << c.what;
    }
}

// Rows a held iterator delivers around a change of its file: each must be the original's, and a
// read that meets the change ends in `type` (-1: none).
struct HeldRows {
    std::vector<std::vector<unsigned char>> rows;
    int type = -1;
};

// A frame and its iterators read through the descriptor the frame parsed, never the file's name
// again. Renamed over or removed under the frame, the file reads as it was opened, by the frame's
// iterators and by a clone of its read file; touched, cut short, written over, or rewritten at its
// size with its time put back (its change time then tells), every later read ends in type 8
// rather than in another image's pixels or a read past the planes of a smaller image.
TEST_F(Jpeg2000HostileTest, AHeldFrameReadsTheFileItOpenedOrEndsInTypeEight)
{
    namespace fs = std::filesystem;
    VellTest::J2kRaster const pattern = VellTest::j2kPattern(64, 48, 3, 8);
    VellTest::J2kRaster other = pattern;
    for (std::uint16_t& sample : other.samples)
        sample ^= 0x5A;
    enum How { kUntouched, kMovedOver, kRemoved, kRenamedAway, kMetadata, kTouched, kCut, kWrittenOver,
               kWrittenOverKeepingStamp };
    struct Case {
        std::string what;
        How how;
        std::string source;
    };
    std::vector<Case> cases = {{"untouched", kUntouched, ""},
                               {"renamed over by a gray image", kMovedOver, "gray.jp2"},
                               {"removed", kRemoved, ""},
                               {"renamed away", kRenamedAway, ""},
                               {"touched", kTouched, ""},
                               {"cut short", kCut, ""},
                               {"written over by the same layout", kWrittenOver, "same.jp2"},
                               {"written over by a smaller image", kWrittenOver, "smaller.jp2"},
                               {"a smaller image of its size and time", kWrittenOverKeepingStamp, "smaller.jp2"},
                               {"other tiles of its size and time", kWrittenOverKeepingStamp, "retiled.jp2"}};
    // Mode, owner, attributes, access time, links: the bytes and the modification time stay.
    for (std::string const& kind : VellTest::metadataChanges())
        cases.push_back({kind, kMetadata, ""});
    // One tile, read by areas of it; tiles of 16, read whole one after another.
    for (int tile : {0, 16}) {
        std::string const original = dir.file("original.jp2");
        ASSERT_TRUE(VellTest::writeOpenJpeg(original, pattern, true, 4, tile));
        ASSERT_TRUE(VellTest::writeOpenJpeg(dir.file("same.jp2"), other, true, 4, tile));
        ASSERT_TRUE(VellTest::writeOpenJpeg(dir.file("smaller.jp2"), VellTest::j2kPattern(32, 24, 3, 8), true, 4, tile));
        ASSERT_TRUE(VellTest::writeOpenJpeg(dir.file("gray.jp2"), VellTest::j2kPattern(64, 48, 1, 8), true, 4, tile));
        // Lossy, so that it is smaller than the original.
        ASSERT_TRUE(VellTest::writeOpenJpeg(dir.file("retiled.jp2"), other, true, 4, tile == 0 ? 32 : 0, true));
        for (auto const& c : cases) {
            SCOPED_TRACE(c.what + ", tiles of " + std::to_string(tile));
            bool const asOpened = c.how == kUntouched || c.how == kMovedOver || c.how == kRemoved ||
                                  c.how == kRenamedAway || c.how == kMetadata;
            std::string const held = dir.file("held.jp2");
            fs::remove(held);
            fs::remove(held + ".link");
            fs::copy_file(original, held);
            // A time of its own, so that a change within the clock's tick shows.
            timespec const opened[2] = {{1000000000, 0}, {1000000000, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, held.c_str(), opened, 0), 0);
            Vell::FileSpecifier const spec = VellTest::pathSpec(held);
            std::unique_ptr<Vell::ReadImageFileInterface> file(codec.openImage(&spec));
            ASSERT_NE(file, nullptr);
            std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(file->getFrame(0));
            ASSERT_NE(frame, nullptr);
            VellTest::Delivered const before = VellTest::readFrame(*frame);
            // An iterator that has begun its read when the file changes.
            std::unique_ptr<Vell::RowIteratorInterface> during(frame->getRowIterator());
            during->beginReadingRows();
            Vell::DataBuffer row(during->rowBytes());
            during->getRow(&row);

            std::string const source = c.source.empty() ? "" : dir.file(c.source);
            if (c.how == kCut) {
                fs::resize_file(held, fs::file_size(held) / 2);
            } else if (c.how == kTouched) {
                timespec const later[2] = {{1000000100, 0}, {1000000100, 0}};
                ASSERT_EQ(::utimensat(AT_FDCWD, held.c_str(), later, 0), 0);
            } else if (c.how == kWrittenOver || c.how == kWrittenOverKeepingStamp) {
                fs::copy_file(source, held, fs::copy_options::overwrite_existing);
            } else if (c.how == kMovedOver) {
                fs::copy_file(source, held + ".new");
                fs::rename(held + ".new", held);
            } else if (c.how == kRemoved) {
                fs::remove(held);
            } else if (c.how == kRenamedAway) {
                fs::rename(held, held + ".moved");
            } else if (c.how == kMetadata) {
                int const error = VellTest::changeMetadata(held, c.what);
                if (VellTest::metadataDeclined(c.what, error))
                    continue;
                ASSERT_EQ(error, 0) << std::strerror(error);
            }
            if (c.how == kWrittenOverKeepingStamp) {
                ASSERT_LT(fs::file_size(held), fs::file_size(original));
                fs::resize_file(held, fs::file_size(original));
                ASSERT_EQ(::utimensat(AT_FDCWD, held.c_str(), opened, 0), 0);
            }

            HeldRows rest;
            try {
                for (int r = 1; r < before.rows; ++r) {
                    during->incrementRowPointer();
                    during->getRow(&row);
                    rest.rows.emplace_back(row.dataPtr(), row.dataPtr() + before.rowBytes);
                }
            } catch (Vell::FormatCodecException* e) {
                rest.type = e->getExceptionType();
                delete e;
            }
            for (std::size_t r = 0; r < rest.rows.size(); ++r)
                EXPECT_TRUE(std::equal(rest.rows[r].begin(), rest.rows[r].end(),
                                       before.bytes.begin() + static_cast<std::ptrdiff_t>((r + 1) * before.rowBytes)))
                    << "row " << r + 1;
            // Tiles of 16 load a strip for each tile row: the next one meets the change. One
            // tile's rows were all decoded before it.
            EXPECT_EQ(rest.type, asOpened || tile == 0 ? -1 : Vell::FormatCodecException::kCorruptImageFile);

            int type = -1;
            VellTest::Delivered after, reduced;
            try {
                after = VellTest::readFrame(*frame);
                VellTest::Window scaled;
                scaled.scaledWidth = 16;
                scaled.scaledHeight = 12;
                reduced = VellTest::readFrame(*frame, scaled);
            } catch (Vell::FormatCodecException* e) {
                type = e->getExceptionType();
                delete e;
            }
            // A copy of the read file, as a descriptor copied for delay load makes it.
            int cloneType = -1;
            VellTest::Delivered cloned;
            try {
                std::unique_ptr<Vell::ReadImageFileInterface> clone(codec.cloneOpenImage(file.get()));
                std::unique_ptr<Vell::ReadImageFileFrameInterface> cloneFrame(clone->getFrame(0));
                cloned = VellTest::readFrame(*cloneFrame);
            } catch (Vell::FormatCodecException* e) {
                cloneType = e->getExceptionType();
                delete e;
            }
            if (asOpened) {
                EXPECT_EQ(type, -1);
                EXPECT_EQ(after.bytes, before.bytes);
                EXPECT_EQ(reduced.rows, 12);
                EXPECT_EQ(cloneType, -1);
                EXPECT_EQ(cloned.bytes, before.bytes);
            } else {
                EXPECT_EQ(type, Vell::FormatCodecException::kCorruptImageFile);
                // Written over at its size with its time put back, the file keeps its identity: a
                // copy of the read file parses it as it now is.
                if (c.how != kWrittenOverKeepingStamp) {
                    EXPECT_EQ(cloneType, Vell::FormatCodecException::kCorruptImageFile);
                }
            }
        }
    }
}

// A read file's frames, their iterators and its clones share one descriptor, which the last of
// them to go closes; iterators outlive their frame and read file.
TEST_F(Jpeg2000HostileTest, OneDescriptorServesAFileItsFramesIteratorsAndClones)
{
    VellTest::J2kRaster const pattern = VellTest::j2kPattern(40, 36, 1, 8);
    std::string const path = dir.file("shared.jp2");
    ASSERT_TRUE(VellTest::writeOpenJpeg(path, pattern, true, 3, 16));
    int const idle = VellTest::openDescriptors();
    Vell::FileSpecifier const spec = VellTest::pathSpec(path);
    std::unique_ptr<Vell::ReadImageFileInterface> file(codec.openImage(&spec));
    std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(file->getFrame(0));
    std::vector<std::unique_ptr<Vell::ReadImageFileInterface>> clones;
    std::vector<std::unique_ptr<Vell::ReadImageFileFrameInterface>> frames;
    std::vector<std::unique_ptr<Vell::RowIteratorInterface>> iterators;
    for (int i = 0; i < 3; ++i) {
        clones.emplace_back(codec.cloneOpenImage(i == 0 ? file.get() : clones.back().get()));
        frames.emplace_back(clones.back()->getFrame(0));
    }
    frames.push_back(std::move(frame));
    Vell::DataBuffer row(40);
    for (auto const& each : frames) {
        for (int i = 0; i < 2; ++i) {
            iterators.emplace_back(each->getRowIterator());
            iterators.back()->beginReadingRows();
            iterators.back()->getRow(&row);
        }
    }
    EXPECT_EQ(VellTest::openDescriptors(), idle + 1);
    frames.clear();
    clones.clear();
    file.reset();
    EXPECT_EQ(VellTest::openDescriptors(), idle + 1);
    for (auto const& rows : iterators) {
        for (int r = 1; r < 36; ++r) {
            rows->incrementRowPointer();
            rows->getRow(&row);
            ASSERT_EQ(row.dataPtr()[7], pattern.at8(0, 7, r)) << r;
        }
    }
    iterators.clear();
    EXPECT_EQ(VellTest::openDescriptors(), idle);
}

} // namespace
