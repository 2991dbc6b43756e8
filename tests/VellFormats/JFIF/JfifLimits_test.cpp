// JPEG files the reader declines or reads quietly: 12-bit samples, large frames larger than their
// file could code, arithmetic-coded claims, images past libjpeg's memory cap, files cut short, and
// libjpeg's warnings kept off the host's standard error.
#include "ByteStream.h"
#include "JfifTestSupport.h"
#include "Vell/FileReadDescriptor.h"
#include "VellFormats/FormatStreamIo.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

namespace {

using VellTest::Bytes;
using VellTest::FrameRead;
namespace Jpeg = VellTest::Jpeg;
using VellTest::encoding;
using Codec = Vell::FormatCodecException;

// Whatever the process writes to its standard error (file descriptor 2) while it lives.
class StandardErrorCapture {
public:
    explicit StandardErrorCapture(std::string path) : mPath(std::move(path))
    {
        std::fflush(stderr);
        mSaved = ::dup(2);
        int const fd = ::open(mPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StandardErrorCapture() { restore(); }
    StandardErrorCapture(StandardErrorCapture const&) = delete;
    StandardErrorCapture& operator=(StandardErrorCapture const&) = delete;

    std::string text()
    {
        restore();
        Bytes const bytes = Jpeg::readBytes(mPath);
        return std::string(bytes.begin(), bytes.end());
    }

private:
    void restore()
    {
        if (mSaved < 0)
            return;
        std::fflush(stderr);
        ::dup2(mSaved, 2);
        ::close(mSaved);
        mSaved = -1;
    }

    std::string mPath;
    int mSaved = -1;
};

// The file with the frame header's height and width replaced.
Bytes claiming(Bytes bytes, int height, int width)
{
    long sof = -1;
    for (unsigned char const marker : {0xC0, 0xC1, 0xC2, 0xC9, 0xCA})
        if (sof < 0)
            sof = Jpeg::findMarker(bytes, marker);
    if (sof < 0)
        return Bytes();
    auto const at = static_cast<std::size_t>(sof);
    bytes[at + 5] = static_cast<unsigned char>(height >> 8);
    bytes[at + 6] = static_cast<unsigned char>(height & 0xFF);
    bytes[at + 7] = static_cast<unsigned char>(width >> 8);
    bytes[at + 8] = static_cast<unsigned char>(width & 0xFF);
    return bytes;
}

// A whole file of a flat mid-gray image of the size given, with the least entropy-coded data its
// coding allows: `small`, a 16 x 16 image of the value 128 in components of full size, coded with
// tables made for it (every code one bit), claiming the size, its one scan replaced by zero bytes,
// a bit for each code of each block: 2 a block in a sequential scan (DC difference, end of block),
// 1 in a DC scan.
Bytes leastDataFile(Bytes const& small, int width, int height, int bitsPerBlock)
{
    Bytes const claimed = claiming(small, height, width);
    long sof = -1;
    for (unsigned char const marker : {0xC0, 0xC2})
        if (sof < 0)
            sof = Jpeg::findMarker(claimed, marker);
    long const sos = Jpeg::findMarker(claimed, 0xDA);
    if (sof < 0 || sos < 0)
        return Bytes();
    auto const at = static_cast<std::size_t>(sos);
    std::size_t const data = at + 2 + (static_cast<std::size_t>(claimed[at + 2]) << 8 | claimed[at + 3]);
    long long const blocks = static_cast<long long>((width + 7) / 8) * ((height + 7) / 8) *
                             claimed[static_cast<std::size_t>(sof) + 9];
    Bytes file(claimed.begin(), claimed.begin() + static_cast<long>(data));
    file.insert(file.end(), static_cast<std::size_t>(blocks * bitsPerBlock / 8), 0);
    file.insert(file.end(), {0xFF, 0xD9});
    return file;
}

class JfifLimits : public VellTest::SessionTest {
protected:
    std::string store(std::string const& name, Bytes const& bytes) { return VellTest::store(dir, name, bytes); }

    // The frame of the file read by name, through FormatStreamIo and through a seekable stream of
    // its bytes: every way that knows the file's size.
    void forEachSizedFrame(std::string const& path, Bytes const& bytes,
                           std::function<void(std::function<Vell::ReadImageFileFrameInterface*()> const&)> const& check)
    {
        {
            SCOPED_TRACE("by name");
            Vell::FileSpecifier const spec = VellTest::pathSpec(path);
            std::unique_ptr<Vell::ReadImageFileInterface> file(codec.openImage(&spec));
            check([&] { return file->getFrame(0); });
        }
        {
            SCOPED_TRACE("FormatStreamIo");
            FormatStreamIo stream(VellTest::pathSpec(path));
            std::unique_ptr<Vell::ReadImageFileInterface> file(codec.openImage(&stream));
            check([&] { return file->getFrame(0); });
        }
        {
            SCOPED_TRACE("seekable byte stream");
            VellTest::SeekableByteStream stream(bytes);
            std::unique_ptr<Vell::ReadImageFileInterface> file(codec.openImage(&stream));
            check([&] { return file->getFrame(0); });
        }
    }

    // The frame stands, `rows` x `columns`, by every way that knows the file's size.
    void expectSizedFrames(std::string const& path, Bytes const& bytes, int rows, int columns)
    {
        forEachSizedFrame(path, bytes, [&](auto const& frame) {
            std::unique_ptr<Vell::ReadImageFileFrameInterface> made(frame());
            ASSERT_NE(made, nullptr);
            int madeRows = 0;
            int madeColumns = 0;
            made->dimensions(madeRows, madeColumns);
            EXPECT_EQ(madeRows, rows);
            EXPECT_EQ(madeColumns, columns);
        });
    }

    JfifFormatCodec codec;
};

TEST_F(JfifLimits, TwelveBitSamplesAreRefusedAsUnsupported)
{
    // tests/data/jfif/make_gdal_fixtures.py: 16 x 8 gray samples of 12 bits.
    std::string const path = VellTest::dataFile("jfif/gray12_gdal.jpg");
    Bytes const bytes = Jpeg::readBytes(path);
    char const* const message = "12-bit JPEG samples are not supported";
    forEachSizedFrame(path, bytes, [&](auto const& frame) {
        EXPECT_VELL_THROW(delete frame(), Codec, message, Codec::kUnsupportedDataModel);
    });
    VellTest::ByteStream plain(bytes);
    std::unique_ptr<Vell::ReadImageFileInterface> file(codec.openImage(&plain));
    EXPECT_VELL_THROW(delete file->getFrame(0), Codec, message, Codec::kUnsupportedDataModel);

    // Its header does not read: a failed read, as for any header libjpeg refuses.
    EXPECT_EQ(codec.isDecodableFile(VellTest::pathSpec(path), nullptr), Vell::ImageFormatCodec::kReadFailed);
}

TEST_F(JfifLimits, WarningsNeverReachStandardError)
{
    Bytes const whole = Jpeg::encode(Jpeg::plasma(301, 203, 3, 31), encoding(90, false, 2));
    Bytes const progressive = Jpeg::encode(Jpeg::plasma(301, 203, 3, 32), encoding(90, true, 2));
    // Bytes between the end of the scan and the end-of-image marker, more than libjpeg reads ahead.
    Bytes extraneous(whole.begin(), whole.end() - 2);
    extraneous.insert(extraneous.end(), 64, 0x5A);
    extraneous.insert(extraneous.end(), {0xFF, 0xD9});
    struct Case {
        char const* what;
        Bytes bytes;
    };
    Case const cases[] = {
        {"cut in half", Bytes(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2))},
        {"progressive, cut in half", Bytes(progressive.begin(), progressive.begin() + static_cast<long>(progressive.size() / 2))},
        {"extraneous bytes before a marker", extraneous},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Jpeg::Decoded const expected = Jpeg::decode(c.bytes);
        ASSERT_GT(expected.warnings, 0) << "libjpeg warns of this file";
        std::string const path = store("warned.jpg", c.bytes);

        StandardErrorCapture capture(dir.file("stderr.txt"));
        // Read leniently, to the end, as libjpeg completes the file.
        FrameRead const byName = VellTest::readByName(codec, path);
        VellTest::ByteStream plain(c.bytes);
        FrameRead const streamed = VellTest::readStream(codec, plain);
        int const decodable = codec.isDecodableFile(VellTest::pathSpec(path), nullptr);
        std::string const written = capture.text();

        EXPECT_EQ(written, "");
        Bytes const rows = Jpeg::libraryRows(expected);
        EXPECT_EQ(VellTest::firstDifferentRow(byName.pixels, rows, byName.rowBytes), -1);
        EXPECT_EQ(VellTest::firstDifferentRow(streamed.pixels, rows, streamed.rowBytes), -1);
        EXPECT_EQ(decodable, Vell::ImageFormatCodec::kDecodable);
    }
}

TEST_F(JfifLimits, LargeFramesLargerThanTheirFileCouldCodeAreRefusedBeforeAnyRow)
{
    char const* const message = "JPEG file too small for the image it claims";
    struct Case {
        char const* what;
        Bytes bytes;
    };
    Bytes const tinyGray = Jpeg::encode(Jpeg::plasma(16, 16, 1, 33), encoding(75, false, 1));
    Bytes const tinyProgressive = Jpeg::encode(Jpeg::plasma(16, 16, 3, 34), encoding(75, true, 2));
    Case const cases[] = {
        // tests/data/jfif/make_gdal_fixtures.py: a 16 x 16 baseline RGB file claiming 65500 x 65500.
        {"baseline RGB fixture, 65500 x 65500", Jpeg::readBytes(VellTest::dataFile("jfif/bomb_65500.jpg"))},
        // One row past 256 MiB of gray rows.
        {"baseline gray, 16384 x 16385", claiming(tinyGray, 16385, 16384)},
        // At 1 bit a block of the DC band alone, 12.6 MB at the least.
        {"progressive 4:2:0, 65500 x 65500", claiming(tinyProgressive, 65500, 65500)},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.bytes.empty());
        std::string const path = store("claims.jpg", c.bytes);
        forEachSizedFrame(path, c.bytes, [&](auto const& frame) {
            EXPECT_VELL_THROW(delete frame(), Codec, message, Codec::kCorruptImageFile);
        });
        // The host's way in refuses as the frame does: no image is made, no row paged.
        EXPECT_VELL_THROW(Vell::FileReadDescriptor descriptor(VellTest::pathSpec(path), &codec), Codec, message,
                          Codec::kCorruptImageFile);

        // A stream that cannot tell its size is read as before: the frame stands.
        VellTest::ByteStream plain(c.bytes);
        std::unique_ptr<Vell::ReadImageFileInterface> file(codec.openImage(&plain));
        std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(file->getFrame(0));
        int rows = 0;
        int columns = 0;
        frame->dimensions(rows, columns);
        EXPECT_GE(rows, 16385);
    }
}

TEST_F(JfifLimits, FramesOfAtMost256MiBOfRowsStandWhateverTheirFileHolds)
{
    Bytes const tinyGray = Jpeg::encode(Jpeg::plasma(16, 16, 1, 35), encoding(75, false, 1));
    Bytes const tinyRgb = Jpeg::encode(Jpeg::plasma(16, 16, 3, 36), encoding(75, false, 2));
    struct Case {
        char const* what;
        Bytes bytes;
        int rows, columns;
    };
    Case const cases[] = {
        {"baseline gray, 2000 x 2000", claiming(tinyGray, 2000, 2000), 2000, 2000},
        // 210 MB of RGB rows from a file of a few hundred bytes.
        {"baseline RGB 4:2:0, 8750 x 6000", claiming(tinyRgb, 6000, 8750), 6000, 8750},
        // Exactly 256 MiB of gray rows.
        {"baseline gray, 16384 x 16384", claiming(tinyGray, 16384, 16384), 16384, 16384},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        std::string const path = store("claims.jpg", c.bytes);
        expectSizedFrames(path, c.bytes, c.rows, c.columns);
    }

    // Read as libjpeg completes the file: its one coded MCU row, then what libjpeg makes of no data.
    Bytes const& claim = cases[0].bytes;
    FrameRead const read = VellTest::readByName(codec, store("claims.jpg", claim));
    EXPECT_EQ(VellTest::firstDifferentRow(read.pixels, Jpeg::libraryRows(Jpeg::decode(claim)), read.rowBytes), -1);
}

TEST_F(JfifLimits, CutShortFilesOfAFlatImageReadAsLibjpegCompletesThem)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    // A white image with tables made for it: 2 bits a block, the least a whole file holds.
    Jpeg::Encoding optimized = encoding(75, false, 2);
    optimized.optimize = true;
    struct Case {
        char const* what;
        Bytes bytes;
    };
    Case const images[] = {
        {"gray", Jpeg::encode(Jpeg::flat(2048, 2048, {255}), optimized)},
        {"RGB 4:2:0", Jpeg::encode(Jpeg::flat(2048, 2048, {255, 255, 255}), optimized)},
    };
    for (Case const& image : images) {
        for (int const percent : {90, 50, 30}) {
            SCOPED_TRACE(std::string(image.what) + ", " + std::to_string(percent) + " %");
            Bytes const cut(image.bytes.begin(), image.bytes.begin() + static_cast<long>(image.bytes.size() * percent / 100));
            Jpeg::Decoded const expected = Jpeg::decode(cut);
            EXPECT_GT(expected.warnings, 0) << "libjpeg warns of the missing data";
            Bytes const rows = Jpeg::libraryRows(expected);
            FrameRead const byName = VellTest::readByName(codec, store("cut.jpg", cut));
            EXPECT_EQ(byName.rows, 2048);
            EXPECT_EQ(VellTest::firstDifferentRow(byName.pixels, rows, byName.rowBytes), -1);
            VellTest::SeekableByteStream stream(cut);
            FrameRead const streamed = VellTest::readStream(codec, stream);
            EXPECT_EQ(VellTest::firstDifferentRow(streamed.pixels, rows, streamed.rowBytes), -1);
        }
    }
}

TEST_F(JfifLimits, ImagesPastTheMemoryCapAreRefusedAsTooLargeToDecode)
{
    // Progressive 4:4:4 at 20000 x 20000: libjpeg keeps every coefficient of the image, 2.4 GB, past
    // its 2 GiB cap. The file codes each block's DC difference in one bit, 2.3 MB in all.
    Jpeg::Encoding dcScan = encoding(75, false, 1);
    dcScan.dcOnly = true;
    Bytes const small = Jpeg::encode(Jpeg::flat(16, 16, {128, 128, 128}), dcScan);
    ASSERT_NE(Jpeg::findMarker(small, 0xC2), -1);
    Bytes const sample = leastDataFile(small, 64, 48, 1);
    Jpeg::Decoded const decoded = Jpeg::decode(sample);
    EXPECT_EQ(decoded.warnings, 0) << "the way of making it makes whole files";
    EXPECT_EQ(std::count(decoded.samples.begin(), decoded.samples.end(), 128), 64 * 48 * 3);

    Bytes const bytes = leastDataFile(small, 20000, 20000, 1);
    std::string const path = store("vast.jpg", bytes);
    forEachSizedFrame(path, bytes, [&](auto const& frame) {
        std::unique_ptr<Vell::ReadImageFileFrameInterface> made(frame());
        std::unique_ptr<Vell::RowIteratorInterface> rows(made->getRowIterator());
        EXPECT_VELL_THROW(rows->beginReadingRows(), Codec, "JPEG image too large to decode in memory",
                          Codec::kCorruptImageFile);
    });
}

TEST_F(JfifLimits, WholeFilesOfOneColourAreNotRefused)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    struct Case {
        char const* what;
        int components;
        Jpeg::Encoding how;
    };
    auto with = [](auto change) {
        Jpeg::Encoding e = encoding(75, false, 2);
        change(e);
        return e;
    };
    // 4000 x 4000 pixels, 250000 blocks of each full-size component.
    Case const cases[] = {
        // Tables made for the image: 1 bit for the DC difference, 1 for the end of block, the
        // least a sequential block takes.
        {"baseline gray, own tables", 1, with([](Jpeg::Encoding& e) { e.optimize = true; })},
        {"baseline RGB 4:2:0", 3, with([](Jpeg::Encoding&) {})},
        {"progressive RGB 4:2:0", 3, with([](Jpeg::Encoding& e) { e.progressive = true; })},
        // 1 bit a block: the least a progressive block takes.
        {"progressive gray, the DC band alone", 1, with([](Jpeg::Encoding& e) { e.dcOnly = true; })},
        // About a hundred bytes: no size is too small for arithmetic coding.
        {"arithmetic gray", 1, with([](Jpeg::Encoding& e) { e.arithmetic = true; })},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes const pixel(static_cast<std::size_t>(c.components), 90);
        Bytes const bytes = Jpeg::encode(Jpeg::flat(4000, 4000, pixel), c.how);
        std::string const path = store("flat.jpg", bytes);
        expectSizedFrames(path, bytes, 4000, 4000);
    }

    // The gray files of the least data decode whole.
    for (std::size_t const i : {0, 3}) {
        SCOPED_TRACE(cases[i].what);
        Bytes const bytes = Jpeg::encode(Jpeg::flat(4000, 4000, {90}), cases[i].how);
        FrameRead const read = VellTest::readByName(codec, store("flat.jpg", bytes));
        EXPECT_EQ(std::count(read.pixels.begin(), read.pixels.end(), 90), 4000 * 4000);
    }
}

// A line of /proc/self/status in KiB, or -1.
long long statusKiB(char const* key)
{
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr)
        return -1;
    char line[256];
    long long value = -1;
    std::size_t const length = std::strlen(key);
    while (value < 0 && std::fgets(line, sizeof line, status) != nullptr)
        if (std::strncmp(line, key, length) == 0)
            value = std::atoll(line + length);
    std::fclose(status);
    return value;
}

// Starts the process's peak resident size afresh; false where the system cannot.
bool resetPeakMemory()
{
    std::FILE* clear = std::fopen("/proc/self/clear_refs", "w");
    if (clear == nullptr)
        return false;
    bool const reset = std::fputs("5", clear) >= 0;
    return std::fclose(clear) == 0 && reset;
}

TEST_F(JfifLimits, ArithmeticFilesPast256MiBOfRowsStandAndReadWithinLibjpegsMemory)
{
    // 65500 x 65500 gray, 4 GiB of rows, from files of about a hundred bytes: no file is too
    // small for what arithmetic coding claims.
    Jpeg::Encoding sequential = encoding(75, false, 1);
    sequential.arithmetic = true;
    Jpeg::Encoding progressive = sequential;
    progressive.progressive = true;
    Bytes const smallSequential = Jpeg::encode(Jpeg::plasma(16, 16, 1, 37), sequential);
    Bytes const smallProgressive = Jpeg::encode(Jpeg::plasma(16, 16, 1, 38), progressive);
    ASSERT_NE(Jpeg::findMarker(smallSequential, 0xC9), -1);
    ASSERT_NE(Jpeg::findMarker(smallProgressive, 0xCA), -1);
    int const side = 65500;
    Bytes const claims[] = {claiming(smallSequential, side, side), claiming(smallProgressive, side, side)};
    for (Bytes const& bytes : claims) {
        std::string const path = store("arithmetic.jpg", bytes);
        expectSizedFrames(path, bytes, side, side);
    }

    // A sequential file decodes a row of blocks at a time: its first rows read, and start with
    // the small image's first blocks, for a few megabytes rather than the image's gigabytes.
    Jpeg::Decoded const small = Jpeg::decode(smallSequential);
    long long const before = statusKiB("VmRSS:");
    bool const measured = before > 0 && resetPeakMemory();
    {
        Vell::FileSpecifier const spec = VellTest::pathSpec(store("arithmetic.jpg", claims[0]));
        std::unique_ptr<Vell::ReadImageFileInterface> file(codec.openImage(&spec));
        std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(file->getFrame(0));
        std::unique_ptr<Vell::RowIteratorInterface> rows(frame->getRowIterator());
        Vell::DataBuffer row(rows->rowBytes());
        rows->beginReadingRows();
        for (int r = 0; r < 64; ++r) {
            rows->getRow(&row);
            if (r < 8) {
                EXPECT_TRUE(std::equal(row.dataPtr(), row.dataPtr() + 16, small.samples.begin() + r * 16)) << r;
            }
            rows->incrementRowPointer();
        }
    }
    if (measured) {
        EXPECT_LT(statusKiB("VmHWM:") - before, 64 * 1024);
    }

    // A progressive file keeps every coefficient, 8 GiB of them: refused before any row.
    Vell::FileSpecifier const spec = VellTest::pathSpec(store("arithmetic.jpg", claims[1]));
    std::unique_ptr<Vell::ReadImageFileInterface> file(codec.openImage(&spec));
    std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(file->getFrame(0));
    std::unique_ptr<Vell::RowIteratorInterface> rows(frame->getRowIterator());
    EXPECT_VELL_THROW(rows->beginReadingRows(), Codec, "JPEG image too large to decode in memory",
                      Codec::kCorruptImageFile);
}

TEST_F(JfifLimits, TheBoundOfLargeFramesIsWhatTheLeastWholeFileHolds)
{
    struct Case {
        char const* what;
        Jpeg::Encoding how;
        int bitsPerBlock;
    };
    Jpeg::Encoding sequential = encoding(75, false, 1);
    sequential.optimize = true;
    Jpeg::Encoding dcScan = encoding(75, false, 1);
    dcScan.dcOnly = true;
    Case const cases[] = {
        {"baseline gray, own tables", sequential, 2},
        {"progressive gray, the DC band alone", dcScan, 1},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes const small = Jpeg::encode(Jpeg::flat(16, 16, {128}), c.how);
        // The way of making them makes whole files of a flat image.
        Bytes const sample = leastDataFile(small, 64, 48, c.bitsPerBlock);
        Jpeg::Decoded const decoded = Jpeg::decode(sample);
        EXPECT_EQ(decoded.warnings, 0);
        EXPECT_EQ(std::count(decoded.samples.begin(), decoded.samples.end(), 128), 64 * 48);

        // 16448 x 16448, just past 256 MiB of rows: the whole file stands.
        Bytes const whole = leastDataFile(small, 16448, 16448, c.bitsPerBlock);
        std::string const path = store("least.jpg", whole);
        expectSizedFrames(path, whole, 16448, 16448);

        // The bound is that tight: a tenth less data cannot code the image.
        Bytes const cut(whole.begin(), whole.begin() + static_cast<long>(whole.size() * 9 / 10));
        Vell::FileSpecifier const spec = VellTest::pathSpec(store("cut.jpg", cut));
        std::unique_ptr<Vell::ReadImageFileInterface> file(codec.openImage(&spec));
        EXPECT_VELL_THROW(delete file->getFrame(0), Codec, "JPEG file too small for the image it claims",
                          Codec::kCorruptImageFile);
    }
}

} // namespace
