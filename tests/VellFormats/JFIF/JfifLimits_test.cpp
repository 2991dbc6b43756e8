// JPEG files the reader declines or reads quietly: 12-bit samples, frames larger than their file
// could code, and libjpeg's warnings kept off the host's standard error.
#include "ByteStream.h"
#include "JfifTestSupport.h"
#include "Vell/FileReadDescriptor.h"
#include "VellFormats/FormatStreamIo.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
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

    // A JPEG file, but not one this codec decodes.
    EXPECT_EQ(codec.isDecodableFile(VellTest::pathSpec(path), nullptr), Vell::ImageFormatCodec::kFormatNotDecodable);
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

TEST_F(JfifLimits, FramesLargerThanTheirFileCouldCodeAreRefusedBeforeAnyRow)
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
        {"baseline gray, 2000 x 2000", claiming(tinyGray, 2000, 2000)},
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
        EXPECT_GE(rows, 2000);
    }
}

TEST_F(JfifLimits, WholeFilesOfOneColourAreNotRefused)
{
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
        std::printf("%s: %zu bytes\n", c.what, bytes.size());
        std::string const path = store("flat.jpg", bytes);
        forEachSizedFrame(path, bytes, [&](auto const& frame) {
            std::unique_ptr<Vell::ReadImageFileFrameInterface> made(frame());
            int rows = 0;
            int columns = 0;
            made->dimensions(rows, columns);
            EXPECT_EQ(rows, 4000);
            EXPECT_EQ(columns, 4000);
        });
    }

    // The gray files of the least data decode whole.
    for (std::size_t const i : {0, 3}) {
        SCOPED_TRACE(cases[i].what);
        Bytes const bytes = Jpeg::encode(Jpeg::flat(4000, 4000, {90}), cases[i].how);
        FrameRead const read = VellTest::readByName(codec, store("flat.jpg", bytes));
        EXPECT_EQ(std::count(read.pixels.begin(), read.pixels.end(), 90), 4000 * 4000);

        // The bound is that tight: a tenth less data cannot code the image.
        Bytes const cut(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() * 9 / 10));
        Vell::FileSpecifier const spec = VellTest::pathSpec(store("cut.jpg", cut));
        std::unique_ptr<Vell::ReadImageFileInterface> file(codec.openImage(&spec));
        EXPECT_VELL_THROW(delete file->getFrame(0), Codec, "JPEG file too small for the image it claims",
                          Codec::kCorruptImageFile);
    }
}

} // namespace
