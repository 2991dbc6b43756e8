// A chunk costs what its file holds: one that claims more bytes than its source has left is refused
// before libpng takes a block of that length, and a compressed chunk is not let inflate past what
// its bytes could hold; each read measured by the memory it takes, in a child process.
#include "ByteStream.h"
#include "ChildReads.h"
#include "PngTestSupport.h"
#include "TestSupport.h"
#include "Vell/FileSpecifier.h"
#include "Vell/FormatCodecExceptions.h"
#include "VellFormats/PNG/PngDecoder.h"
#include "VellFormats/PNG/PngFormatCodec.h"
#include "VellFormats/PNG/PngReadFile.h"

#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

namespace {

using PngTest::Bytes;

// The length, type, data and CRC of a chunk.
Bytes boundsChunk(char const* type, Bytes const& data)
{
    Bytes out;
    auto word = [&](std::uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<std::uint8_t>(value >> shift));
    };
    word(static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    word(static_cast<std::uint32_t>(crc32(0, out.data() + 4, static_cast<uInt>(out.size() - 4))));
    return out;
}

Bytes bytesOf(std::string const& text) { return Bytes(text.begin(), text.end()); }

Bytes deflated(Bytes const& raw)
{
    Bytes packed(compressBound(static_cast<uLong>(raw.size())));
    uLongf size = static_cast<uLongf>(packed.size());
    compress2(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9);
    packed.resize(size);
    return packed;
}

PngTest::Image const& boundsImage()
{
    static PngTest::Image const image = PngTest::randomImage(9, 5, PNG_COLOR_TYPE_GRAY, 8, 31);
    return image;
}

// A whole 9 x 5 gray file with `extra` (whole chunks, or the start of one) before its image data,
// and the file's rest after it unless `cut`.
Bytes withBeforeImageData(Bytes const& extra, bool cut = false)
{
    Bytes const whole = PngTest::encode(boundsImage());
    auto const idat = whole.begin() + static_cast<long>(PngTest::findChunk(whole, "IDAT"));
    Bytes out(whole.begin(), idat);
    out.insert(out.end(), extra.begin(), extra.end());
    if (!cut)
        out.insert(out.end(), idat, whole.end());
    return out;
}

// A chunk's length and type claiming `claimed` bytes, then the first of its data.
Bytes claimOf(char const* type, std::uint32_t claimed, Bytes const& start)
{
    Bytes out = boundsChunk(type, start);
    out.resize(out.size() - 4);
    for (int i = 0; i < 4; ++i)
        out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(claimed >> (24 - 8 * i));
    return out;
}

// An ICC header of a gray monitor profile claiming `length` bytes and no tags.
Bytes iccHeader(std::uint32_t length)
{
    Bytes header(132, 0);
    auto put = [&](std::size_t at, char const* four) {
        for (std::size_t i = 0; i < 4; ++i)
            header[at + i] = static_cast<std::uint8_t>(four[i]);
    };
    for (int i = 0; i < 4; ++i)
        header[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
    put(12, "mntr");
    put(16, "GRAY");
    put(20, "XYZ ");
    put(36, "acsp");
    return header;
}

constexpr std::uint32_t kClaimed = 83886114;

// What a read answered: 0 every row as written, with `texts` texts; 1 refused as a corrupt file;
// 2 another failure; 3 wrong rows; 4 another count of texts.
int readWhole(std::function<PngReadFile*()> const& open, int texts)
{
    return VellTest::outcomeOf([&] {
        std::unique_ptr<PngReadFile> file(open());
        std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(file->getFrame(0));
        if (frame == nullptr)
            return 2;
        Bytes const rows = PngTest::readRows(*frame);
        if (rows != Bytes(boundsImage().samples.begin(), boundsImage().samples.end()))
            return 3;
        png_textp entries = nullptr;
        int count = 0;
        png_get_text(file->decoder().png(), file->decoder().info(), &entries, &count);
        return count == texts ? 0 : 4;
    });
}

class PngChunkBoundsTest : public VellTest::SessionTest {
protected:
    PngFormatCodec const codec;
};

TEST_F(PngChunkBoundsTest, ChunksCostWhatTheFileHolds)
{
    std::string const itxtStart("Comment\0\0\0en\0Comment\0a first few words", 38);
    // libpng takes no iCCP of fewer than 92 bytes: the header has some of the profile after it.
    Bytes const iccp = boundsChunk("iCCP", [] {
        Bytes data = bytesOf(std::string("icc\0\0", 5));
        Bytes profile = iccHeader(8000000);
        for (int i = 0; i < 100; ++i)
            profile.push_back(static_cast<std::uint8_t>((i * 97 + 13) % 251));
        Bytes const packed = deflated(profile);
        data.insert(data.end(), packed.begin(), packed.end());
        return data;
    }());
    struct Case {
        char const* what;
        Bytes bytes;
        bool refused;
        int texts;
    };
    Case const cases[] = {
        {"a whole file", withBeforeImageData(Bytes()), false, 0},
        {"an iTXt that claims 83,886,114 bytes, the file ending 38 bytes into it",
         withBeforeImageData(claimOf("iTXt", kClaimed, bytesOf(itxtStart)), true), true, 0},
        {"the same iTXt, the image data and the file's end within its claim",
         withBeforeImageData(claimOf("iTXt", kClaimed, bytesOf(itxtStart))), true, 0},
        {"a zTXt that claims 83,886,114 bytes",
         withBeforeImageData(claimOf("zTXt", kClaimed, bytesOf(std::string("Comment\0\0x\x9c", 11))), true), true,
         0},
        {"a tEXt that claims 83,886,114 bytes",
         withBeforeImageData(claimOf("tEXt", kClaimed, bytesOf(std::string("Comment\0words", 13))), true), true, 0},
        {"an iCCP that claims 83,886,114 bytes",
         withBeforeImageData(claimOf("iCCP", kClaimed, Bytes(iccp.begin() + 8, iccp.end() - 4)), true), true, 0},
        // libpng's own limit would let its header have a block of 8 MB, cleared.
        {"an iCCP of a few bytes whose profile claims 8,000,000", withBeforeImageData(iccp), false, 0},
        {"a whole iTXt of 3 MB",
         withBeforeImageData(
             boundsChunk("iTXt", bytesOf(std::string("Comment\0\0\0\0\0", 12) + std::string(3 << 20, 'x')))),
         false, 1},
    };
    std::string const path = dir.file("bounds.png");
    struct Source {
        char const* what;
        std::function<int(Case const&)> read;
    };
    Source const sources[] = {
        {"by name",
         [&](Case const& c) {
             return readWhole([&] { return new PngReadFile(codec, VellTest::pathSpec(path), nullptr); }, c.texts);
         }},
        {"seekable stream",
         [&](Case const& c) {
             VellTest::SeekableByteStream stream(c.bytes);
             return readWhole([&] { return new PngReadFile(codec, &stream); }, c.texts);
         }},
        {"stream of no known size",
         [&](Case const& c) {
             VellTest::ByteStream stream(c.bytes);
             return readWhole([&] { return new PngReadFile(codec, &stream); }, c.texts);
         }},
        {"decodability",
         [&](Case const&) {
             switch (codec.isDecodableFile(VellTest::pathSpec(path), nullptr)) {
             case Vell::ImageFormatCodec::kDecodable:
                 return 0;
             case Vell::ImageFormatCodec::kReadFailed:
                 return 1;
             default:
                 return 2;
             }
         }},
    };
    // The first case measures the memory each source takes.
    long long baselineKiB[std::size(sources)] = {};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        PngTest::writeFile(path, c.bytes);
        for (std::size_t s = 0; s < std::size(sources); ++s) {
            SCOPED_TRACE(sources[s].what);
            VellTest::ChildRead const read = VellTest::inChild([&] { return sources[s].read(c); });
            EXPECT_EQ(read.outcome, c.refused ? 1 : 0);
            if (&c == cases)
                baselineKiB[s] = read.grownKiB;
            // A file may take a few times its size (a text is read, then kept), and a little more.
            // Memory is what catches a block of the claimed length taken and cleared: 80 MB against
            // 2 MB. Its CPU time (touching 80 MB takes about 0.05 s) is near what a sanitized build
            // takes for the 3 MB text (0.03 s): a bound on time would leave no room between them.
            long long const mostKiB = baselineKiB[s] + 2048 + 4 * static_cast<long long>(c.bytes.size()) / 1024;
            if (!VellTest::kThreadSanitizer) {
                EXPECT_GE(read.grownKiB, 0) << "the child measured no peak";
                EXPECT_LT(read.grownKiB, mostKiB);
            }
        }
    }
}

} // namespace
