// Stream functions (opening, copying, comparing, cloning, printing) and the byte-order reader and
// writer over streams.

#include "MrSidTestSupport.h"

#include "mrsid/lt_fileSpec.h"
#include "mrsid/lt_fileUtils.h"
#include "mrsid/lt_ioDynamicMemStream.h"
#include "mrsid/lt_ioFileStream.h"
#include "mrsid/lt_ioStreamReader.h"
#include "mrsid/lt_ioStreamUtils.h"
#include "mrsid/lt_ioStreamWriter.h"
#include "mrsid/lt_ioSubStream.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace StreamUtils_test {

using namespace DororoDire;

namespace {

// The openers and clone return raw pointers that the caller must free, so this holder deletes the
// stream even when an ASSERT leaves a test early. Sub-streams initialised with false only borrow
// such a stream, so its holder is declared before them and outlives them.
typedef std::unique_ptr<LTIOStreamInf> StreamPtr;

// Reads from the current position and moves it. The string is cut to the count that read reports,
// so a short read gives a shorter string and an empty one means that nothing came; contents uses
// that to end its loop.
std::string readText(LTIOStreamInf& stream, unsigned int count)
{
    std::string bytes(count, '\0');
    bytes.resize(stream.read(reinterpret_cast<unsigned char*>(bytes.data()), count));
    return bytes;
}

// Returns how many bytes the stream took, which is less than the text's size when a window is too
// small, so callers compare the result with the size.
unsigned int writeText(LTIOStreamInf& stream, std::string const& text)
{
    return stream.write(reinterpret_cast<unsigned char const*>(text.data()), static_cast<unsigned int>(text.size()));
}

// Gives an open memory stream that holds the text and stands at byte 0; without the seek it would
// stand behind the text and the next read would find nothing. The checks are EXPECT because
// gtest's ASSERT cannot be used in a function that returns a value.
StreamPtr memoryWith(std::string const& text)
{
    StreamPtr s(LTIOStreamUtils::openTempStream());
    EXPECT_NE(s, nullptr);
    EXPECT_EQ(writeText(*s, text), text.size());
    EXPECT_EQ(s->seek(0, LTIO_SEEK_DIR_BEG), 0u);
    return s;
}

// Starts at byte 0 wherever the stream stood and leaves it at its end, so a caller that needs the
// old position must seek again. On a sub-stream, 0 is the start of the window.
std::string contents(LTIOStreamInf& stream)
{
    EXPECT_EQ(stream.seek(0, LTIO_SEEK_DIR_BEG), 0u);
    std::string all;
    for (std::string part; !(part = readText(stream, 65536)).empty();)
        all += part;
    return all;
}

TEST(LTIOStreamUtils, HundredMegabytesThroughMemoryToFile)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    VellTest::TempDir dir;
    std::vector<unsigned char> data(100000000);
    MrSidTest::SplitMix64 random(0x5eed);
    // The size must be a multiple of 8, because each round copies a full 8 bytes: 100000000 is
    // 12500000 such words, so the last copy ends exactly at the end of the vector.
    for (std::size_t i = 0; i < data.size(); i += 8) {
        std::uint64_t const v = random.next();
        std::memcpy(data.data() + i, &v, 8);
    }

    StreamPtr temp(LTIOStreamUtils::openTempStream());
    ASSERT_NE(temp, nullptr);
    // Uneven writes, so that growth happens at many sizes.
    for (std::size_t at = 0, step = 1; at < data.size(); step = step * 3 % 1000003 + 1) {
        // The step runs 1, 4, 13, 40, 121 and so on and stays between 1 and 1000003, so the loop
        // advances each round. The last write is cut to the bytes that remain.
        unsigned int const n = static_cast<unsigned int>(std::min(step, data.size() - at));
        ASSERT_EQ(temp->write(data.data() + at, n), n);
        at += n;
    }
    // Standing away from the start shows two things about copyToFile: it copies from byte 0 all
    // the same, and it puts the position back afterwards.
    ASSERT_EQ(temp->seek(12345, LTIO_SEEK_DIR_BEG), 0u);

    std::string const path = dir.file("copy.bin");
    ASSERT_EQ(LTIOStreamUtils::copyToFile(*temp, LTFileSpec(path.c_str())), 0u);
    EXPECT_EQ(temp->tell(), 12345);
    ASSERT_EQ(LTFileUtils::getFileSize(LTFileSpec(path.c_str())), 100000000);
    {
        // The file holds exactly the bytes written.
        std::ifstream in(path, std::ios::binary);
        std::vector<char> block(1 << 20);
        for (std::size_t at = 0; at < data.size(); at += block.size()) {
            // The last block is shorter: 95 full blocks of 1048576 leave 385280 bytes. Asking for
            // a full block there would hit the end of the file and fail the read.
            std::size_t const n = std::min(block.size(), data.size() - at);
            ASSERT_TRUE(in.read(block.data(), static_cast<std::streamsize>(n)));
            ASSERT_EQ(std::memcmp(block.data(), data.data() + at, n), 0) << "at " << at;
        }
        // The blocks above prove only that the expected bytes are there; this shows that none
        // follow them.
        EXPECT_EQ(in.peek(), std::ifstream::traits_type::eof());
    }

    StreamPtr file(LTIOStreamUtils::openFileStreamR(path.c_str()));
    ASSERT_NE(file, nullptr);
    // The two streams stand at different places, 12345 and 777, so a result of 0 means that whole
    // streams are compared, not what is left of each.
    ASSERT_EQ(file->seek(777, LTIO_SEEK_DIR_BEG), 0u);
    EXPECT_EQ(LTIOStreamUtils::compareStreams(*temp, *file), 0u);
    EXPECT_EQ(temp->tell(), 12345);
    EXPECT_EQ(file->tell(), 777);

    // One byte changed in the middle of the file.
    {
        int const fd = ::open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        // Flipping the lowest bit gives a different byte whatever the random data held there. The
        // file is opened without O_TRUNC, so its other bytes and its length stay.
        unsigned char const changed = static_cast<unsigned char>(data[50000017] ^ 0x01);
        ASSERT_EQ(::pwrite(fd, &changed, 1, 50000017), 1);
        ::close(fd);
    }
    EXPECT_EQ(LTIOStreamUtils::compareStreams(*temp, *file), 1u);
    // The position is restored after a mismatch too, not only after a full comparison.
    EXPECT_EQ(file->tell(), 777);
}

TEST(LTIOStreamUtils, Compare)
{
    struct Case {
        char const* a;
        char const* b;
        LT_STATUS result;
    };
    Case const cases[] = {
        {"same bytes", "same bytes", 0},
        {"", "", 0},
        {"shorter", "shorter!", 1},
        {"abc", "abd", 1},
        {"x", "", 1},
    };
    for (Case const& c : cases) {
        StreamPtr a = memoryWith(c.a), b = memoryWith(c.b);
        EXPECT_EQ(LTIOStreamUtils::compareStreams(*a, *b), c.result) << c.a << " | " << c.b;
    }
    // A stream equals itself; a closed one cannot be read.
    StreamPtr a = memoryWith("abc");
    // Both arguments share one position here. If the comparison simply read from each in turn, the
    // first read would take "abc" and the second would find the end.
    EXPECT_EQ(LTIOStreamUtils::compareStreams(*a, *a), 0u);
    StreamPtr closed = memoryWith("abc");
    closed->close();
    // A failed read gives the same 1 as a difference, so the result alone does not tell the two
    // apart.
    EXPECT_EQ(LTIOStreamUtils::compareStreams(*a, *closed), 1u);
}

TEST(LTIOStreamUtils, Copies)
{
    // All of the rest of the source.
    StreamPtr src = memoryWith("0123456789");
    // Unlike copyToFile, copyStream begins at the source's current position, so the first three
    // digits are left out.
    ASSERT_EQ(src->seek(3, LTIO_SEEK_DIR_BEG), 0u);
    StreamPtr dst(LTIOStreamUtils::openTempStream());
    EXPECT_EQ(LTIOStreamUtils::copyStream(*dst, *src), 0u);
    EXPECT_EQ(contents(*dst), "3456789");

    // Counted copies: a source that ends early is no error.
    struct Case {
        // A count of 0 or -1 copies nothing and still gives 0; a negative count does not mean the
        // whole source. As 1000 also gives 0 with ten bytes copied, the status does not tell how
        // much was moved.
        long long count;
        char const* copied;
    };
    Case const cases[] = {{5, "01234"}, {10, "0123456789"}, {1000, "0123456789"}, {0, ""}, {-1, ""}};
    for (Case const& c : cases) {
        StreamPtr from = memoryWith("0123456789");
        StreamPtr to(LTIOStreamUtils::openTempStream());
        EXPECT_EQ(LTIOStreamUtils::copyStream(*to, *from, c.count), 0u) << c.count;
        EXPECT_EQ(contents(*to), c.copied) << c.count;
    }

    // A destination that takes fewer bytes: 1 for the plain copy, the destination's last error
    // for the counted one.
    StreamPtr from = memoryWith(std::string(100000, 'q'));
    StreamPtr backing = memoryWith(std::string(10, '.'));
    LTIOSubStream narrow;
    // The window covers bytes 2, 3 and 4 of the ten dots, so it takes three bytes. The false
    // leaves the backing stream with its own holder.
    ASSERT_EQ(narrow.initialize(backing.get(), 2, 5, false), 0u);
    ASSERT_EQ(narrow.open(), 0u);
    EXPECT_EQ(LTIOStreamUtils::copyStream(narrow, *from), 1u);
    // The first copy moved both streams, so both go back to the start before the counted one.
    ASSERT_EQ(from->seek(0, LTIO_SEEK_DIR_BEG), 0u);
    ASSERT_EQ(narrow.seek(0, LTIO_SEEK_DIR_BEG), 0u);
    EXPECT_EQ(LTIOStreamUtils::copyStream(narrow, *from, 70000), narrow.getLastError());
    // Both copies wrote three bytes at the same place, and the dots on either side of the window
    // are untouched.
    EXPECT_EQ(contents(*backing), "..qqq.....");

    // Into a file; a file that cannot be made gives 1 and the position stays.
    VellTest::TempDir dir;
    src = memoryWith("file bytes");
    ASSERT_EQ(src->seek(4, LTIO_SEEK_DIR_BEG), 0u);
    EXPECT_EQ(LTIOStreamUtils::copyToFile(*src, LTFileSpec(dir.file("out").c_str())), 0u);
    EXPECT_EQ(src->tell(), 4);
    StreamPtr out(LTIOStreamUtils::openFileStreamR(LTFileSpec(dir.file("out").c_str())));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(contents(*out), "file bytes");
    EXPECT_EQ(LTIOStreamUtils::copyToFile(*src, LTFileSpec(dir.file("no/such/dir").c_str())), 1u);
    EXPECT_EQ(src->tell(), 4);
    src->close();
    EXPECT_EQ(LTIOStreamUtils::copyToFile(*src, LTFileSpec(dir.file("out").c_str())), 1u);
}

TEST(LTIOStreamUtils, OpenCloseCloneAndEnd)
{
    VellTest::TempDir dir;
    std::string const path = dir.file("f.bin");
    // A raw pointer, because closeStream sets the caller's variable to null. Closing also puts the
    // buffered bytes into the file before the readers below open it.
    LTIOStreamInf* w = LTIOStreamUtils::openFileStreamW(path.c_str());
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(writeText(*w, "written"), 7u);
    EXPECT_EQ(LTIOStreamUtils::closeStream(w), 0u);
    EXPECT_EQ(w, nullptr);
    EXPECT_EQ(LTIOStreamUtils::closeStream(w), 0u); // null

    LTFileSpec const spec(path.c_str());
    // The modes must keep the existing file: "r+b" allows writing but does not truncate, while a
    // "w" mode would empty the file under the other streams.
    StreamPtr opened[] = {
        StreamPtr(LTIOStreamUtils::openFileStreamR(spec)),
        StreamPtr(LTIOStreamUtils::openFileStream(spec, "r+b")),
        StreamPtr(LTIOStreamUtils::openFile64StreamR(spec)),
        StreamPtr(LTIOStreamUtils::openFile64StreamR(path.c_str())),
        StreamPtr(LTIOStreamUtils::openFile64Stream(spec, "rb")),
    };
    for (StreamPtr& s : opened) {
        ASSERT_NE(s, nullptr);
        EXPECT_TRUE(s->isOpen());
        EXPECT_EQ(readText(*s, 100), "written");
    }
    LTIOStreamInf* w64 = LTIOStreamUtils::openFile64StreamW(LTFileSpec(dir.file("g.bin").c_str()));
    ASSERT_NE(w64, nullptr);
    EXPECT_EQ(LTIOStreamUtils::closeStream(w64), 0u);
    StreamPtr w32(LTIOStreamUtils::openFileStreamW(LTFileSpec(dir.file("h.bin").c_str())));
    EXPECT_NE(w32, nullptr);
    EXPECT_EQ(LTIOStreamUtils::openFileStreamR(dir.file("missing").c_str()), nullptr);
    EXPECT_EQ(LTIOStreamUtils::openFile64StreamR(LTFileSpec(dir.file("missing").c_str())), nullptr);
    EXPECT_EQ(LTIOStreamUtils::openFileStream(spec, nullptr), nullptr);
    // The cast picks the overload that takes a character path. A null path, like a null mode or a
    // missing file, gives a null stream.
    EXPECT_EQ(LTIOStreamUtils::openFileStreamR(static_cast<char const*>(nullptr)), nullptr);
    EXPECT_EQ(LTIOStreamUtils::openFile64StreamW(static_cast<char const*>(nullptr)), nullptr);

    // Clones of open streams stand where the original stands; of closed ones, stay closed.
    for (StreamPtr& s : opened) {
        ASSERT_EQ(s->seek(3, LTIO_SEEK_DIR_BEG), 0u);
        StreamPtr copy(LTIOStreamUtils::clone(*s));
        ASSERT_NE(copy, nullptr);
        // From position 3 of "written" the clone reads "tten", while the original stays at 3, so
        // the two have separate positions.
        EXPECT_EQ(readText(*copy, 100), "tten");
        EXPECT_EQ(s->tell(), 3);
        EXPECT_EQ(LTIOStreamUtils::getEndPos(*s), 7);
        EXPECT_EQ(s->tell(), 3);
    }
    StreamPtr memory = memoryWith("memory");
    ASSERT_EQ(memory->seek(2, LTIO_SEEK_DIR_BEG), 0u);
    StreamPtr copy(LTIOStreamUtils::clone(*memory));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(readText(*copy, 100), "mory");
    memory->close();
    // A closed stream still gives a clone object, so a caller must check isOpen and not only for
    // null.
    copy.reset(LTIOStreamUtils::clone(*memory));
    ASSERT_NE(copy, nullptr);
    EXPECT_FALSE(copy->isOpen());
    EXPECT_EQ(LTIOStreamUtils::getEndPos(*memory), -1); // closed

    // A memory stream standing beyond its data is cloned standing there.
    LTIODynamicMemStream sparse;
    ASSERT_EQ(sparse.initialize(16, 1.5f), 0u);
    ASSERT_EQ(sparse.open(), 0u);
    // The stream is empty, yet the seek succeeds: a position may lie beyond the data. The clone
    // has to take over that position without being limited to the data's end.
    ASSERT_EQ(sparse.seek(INT_MAX, LTIO_SEEK_DIR_BEG), 0u);
    StreamPtr farClone(LTIOStreamUtils::clone(sparse));
    ASSERT_NE(farClone, nullptr);
    EXPECT_EQ(farClone->tell(), INT_MAX);
}

TEST(LTIOStreamUtils, Print)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    StreamPtr s(LTIOStreamUtils::openTempStream());
    EXPECT_EQ(LTIOStreamUtils::print(*s, "%s", ""), 0);
    EXPECT_EQ(LTIOStreamUtils::getEndPos(*s), 0);
    EXPECT_EQ(LTIOStreamUtils::print(*s, "%d-%s|", 42, "x"), 5);
    // Around the first buffer's size and around the 32 MiB limit.
    int const lengths[] = {1022, 1023, 1024, 5000, 33554430};
    // Each print continues where the last one ended, and getEndPos restores the position, so the
    // stream must hold the pieces one after another.
    std::string expected = "42-x|";
    for (int n : lengths) {
        // The width comes from the argument, so "e" is padded with n - 1 spaces to n characters. A
        // text needs one more byte for its terminator, so 1023 characters fill a 1024-byte buffer
        // and 1024 do not fit.
        EXPECT_EQ(LTIOStreamUtils::print(*s, "%*s", n, "e"), n);
        expected += std::string(static_cast<std::size_t>(n - 1), ' ') + "e";
    }
    // One character more than the longest text accepted above: with its terminator it takes
    // 33554432 bytes, exactly 32 MiB, and is refused.
    EXPECT_EQ(LTIOStreamUtils::print(*s, "%*s", 33554431, "e"), -1);
    EXPECT_EQ(LTIOStreamUtils::getEndPos(*s), static_cast<long long>(expected.size())); // nothing written
    EXPECT_EQ(contents(*s), expected);

    // A short write.
    StreamPtr backing = memoryWith("....");
    LTIOSubStream narrow;
    ASSERT_EQ(narrow.initialize(backing.get(), 0, 3, false), 0u);
    ASSERT_EQ(narrow.open(), 0u);
    // Six bytes meet a window of three; the result is -1, not the number of bytes that fitted.
    EXPECT_EQ(LTIOStreamUtils::print(narrow, "%s", "abcdef"), -1);
}

TEST(LTIOStreamReaderWriter, ByteOrders)
{
    StreamPtr s(LTIOStreamUtils::openTempStream());
    // The template argument chooses the byte order: true puts the high byte first, false the low
    // byte. The writer works on the given stream itself, so a second writer continues where this
    // one stopped.
    LTIOStreamWriter<true> big(*s);
    EXPECT_EQ(&big.getStream(), s.get());
    EXPECT_EQ(big.put_uint8(0x01), 0u);
    EXPECT_EQ(big.put_int8(-2), 0u);
    EXPECT_EQ(big.put_uint16(0x0304), 0u);
    EXPECT_EQ(big.put_int16(-2), 0u);
    EXPECT_EQ(big.put_uint32(0x05060708u), 0u);
    EXPECT_EQ(big.put_int32(-2), 0u);
    EXPECT_EQ(big.put_uint64(0x090A0B0C0D0E0F10ull), 0u);
    EXPECT_EQ(big.put_int64(-2), 0u);
    EXPECT_EQ(big.put_float32(1.5f), 0u);
    EXPECT_EQ(big.put_float64(-2.25), 0u);
    LTIOStreamWriter<false> little(*s);
    EXPECT_EQ(little.put_uint32(0x05060708u), 0u);
    EXPECT_EQ(little.put_float64(-2.25), 0u);
    // The big-endian values take 1+1+2+2+4+4+8+8+4+8 = 42 bytes and the two little-endian ones 12.
    // The total shows here because both writers share one stream position.
    EXPECT_EQ(big.tell(), 54);

    // In two's complement -2 is FE after leading FF bytes. For -2.25, which is -1.125 times 2, the
    // sign and the exponent 1024 give C00 and the fraction 0.125 gives the 2 after it, hence C0
    // 02.
    unsigned char const expected[] = {
        0x01, 0xFE, 0x03, 0x04, 0xFF, 0xFE, 0x05, 0x06, 0x07, 0x08, 0xFF, 0xFF, 0xFF, 0xFE,
        0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE,
        0x3F, 0xC0, 0x00, 0x00,                         // 1.5f
        0xC0, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // -2.25
        0x08, 0x07, 0x06, 0x05,                         // little-endian
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0xC0,
    };
    // The length is passed because the data holds zero bytes, at which a plain C string would end.
    EXPECT_EQ(contents(*s), std::string(reinterpret_cast<char const*>(expected), sizeof expected));

    ASSERT_EQ(s->seek(0, LTIO_SEEK_DIR_BEG), 0u);
    // The stream carries no type marks, so the values must be read in the order and widths in
    // which they were written.
    LTIOStreamReader<true> in(*s);
    unsigned char u8 = 0;
    signed char i8 = 0;
    unsigned short u16 = 0;
    short i16 = 0;
    unsigned int u32 = 0;
    int i32 = 0;
    unsigned long long u64 = 0;
    long long i64 = 0;
    float f32 = 0;
    double f64 = 0;
    EXPECT_EQ(in.get_uint8(u8), 0u);
    EXPECT_EQ(in.get_int8(i8), 0u);
    EXPECT_EQ(in.get_uint16(u16), 0u);
    EXPECT_EQ(in.get_int16(i16), 0u);
    EXPECT_EQ(in.get_uint32(u32), 0u);
    EXPECT_EQ(in.get_int32(i32), 0u);
    EXPECT_EQ(in.get_uint64(u64), 0u);
    EXPECT_EQ(in.get_int64(i64), 0u);
    EXPECT_EQ(in.get_float32(f32), 0u);
    EXPECT_EQ(in.get_float64(f64), 0u);
    EXPECT_EQ(u8, 0x01);
    EXPECT_EQ(i8, -2);
    EXPECT_EQ(u16, 0x0304);
    EXPECT_EQ(i16, -2);
    EXPECT_EQ(u32, 0x05060708u);
    EXPECT_EQ(i32, -2);
    EXPECT_EQ(u64, 0x090A0B0C0D0E0F10ull);
    EXPECT_EQ(i64, -2);
    EXPECT_EQ(f32, 1.5f);
    EXPECT_EQ(f64, -2.25);
    // This reader picks up at byte 42, where the big-endian one stopped.
    LTIOStreamReader<false> inLittle(*s);
    EXPECT_EQ(inLittle.get_uint32(u32), 0u);
    EXPECT_EQ(inLittle.get_float64(f64), 0u);
    EXPECT_EQ(u32, 0x05060708u);
    EXPECT_EQ(f64, -2.25);

    // At the end: a failure, and the value stays.
    EXPECT_EQ(in.get_uint16(u16), 1u);
    EXPECT_EQ(u16, 0x0304);
    // Three bytes remain for a four-byte value: a partial read fails as a whole and leaves the
    // variable as it was.
    ASSERT_EQ(in.seek(-3, LTIO_SEEK_DIR_END), 0u);
    EXPECT_EQ(in.get_uint32(u32), 1u);
    EXPECT_EQ(u32, 0x05060708u);

    // A writer whose stream takes no more.
    StreamPtr backing = memoryWith("..");
    LTIOSubStream narrow;
    ASSERT_EQ(narrow.initialize(backing.get(), 0, 2, false), 0u);
    ASSERT_EQ(narrow.open(), 0u);
    LTIOStreamWriter<true> full(narrow);
    // Only two of the four bytes fit, and the short write is reported as 1.
    EXPECT_EQ(full.put_uint32(1), 1u);
}

} // namespace

} // namespace StreamUtils_test
