// The buffered file stream: reads through its buffer, positions, modes and files that cannot open.
#include "TestSupport.h"
#include "VellFormats/FormatStreamIo.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// A file whose byte i is i * 7 + i / 256, so that any offset shows in the bytes read.
std::string patternFile(VellTest::TempDir const& dir, std::string const& name, int size)
{
    // The output stream closes as it leaves scope, so the file is fully written by the time a
    // caller opens the returned path.
    std::string const path = dir.file(name);
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < size; ++i)
        out.put(static_cast<char>(i * 7 + i / 256));
    return path;
}

// This must stay the same formula as in patternFile. The product alone would repeat every 256
// bytes; the quotient adds one per block, so byte 0 is 0 and byte 256 is 1793, kept as 1. Bytes
// 4096 apart differ by 16, so a buffer handed out twice shows.
unsigned char patternByte(int i) { return static_cast<unsigned char>(i * 7 + i / 256); }

struct StreamRead {
    bool complete;
    int count;
    Bytes bytes;
};

// Asks for n bytes and keeps the stream's answer, its count and the bytes together, so that a test
// can check all three.
StreamRead readSome(FormatStreamIo& stream, int n)
{
    // The count starts at -2, which no test expects, so a read that never sets it is noticed. The
    // buffer has at least one byte, which gives requests of 0 and -1 a valid pointer too.
    StreamRead r{false, -2, Bytes(static_cast<std::size_t>(n > 0 ? n : 1), 0xEE)};
    r.complete = stream.read(n, r.bytes.data(), r.count);
    // A failed read reports a negative count, which must not become a size; the filler bytes then
    // stay as they are.
    if (r.count >= 0)
        r.bytes.resize(static_cast<std::size_t>(r.count));
    return r;
}

TEST(FormatStreamIo, ReadsHandOutExactlyTheBytesOfTheFileAcrossTheBuffer)
{
    VellTest::TempDir dir;
    int const size = 4 * 4096 + 123;
    FormatStreamIo stream(VellTest::pathSpec(patternFile(dir, "pattern.bin", size)));
    // Requests smaller and larger than the buffer, ending exactly on and across its refills.
    int const requests[] = {1, 4095, 1, 4096, 100, 5000, 7, 0};
    // Tracks where the stream should stand. The requests add up to 13300 of the file's 16507
    // bytes, so the last request of 4096 finds only 3207.
    int at = 0;
    for (int n : requests) {
        StreamRead const r = readSome(stream, n);
        EXPECT_TRUE(r.complete) << n;
        ASSERT_EQ(r.count, n);
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(r.bytes[static_cast<std::size_t>(i)], patternByte(at + i)) << at + i;
        at += n;
        // A move of 0 from the current position only asks for it: the answer must count the bytes
        // handed out, not those read ahead into the buffer.
        EXPECT_EQ(stream.seek(0, Vell::SeekableDataStreamInterface::kFromCurrent), at);
    }
    // The end: what is left, then nothing.
    StreamRead const rest = readSome(stream, 4096);
    EXPECT_FALSE(rest.complete);
    EXPECT_EQ(rest.count, size - at);
    EXPECT_EQ(rest.bytes.back(), patternByte(size - 1));
    StreamRead const none = readSome(stream, 1);
    EXPECT_FALSE(none.complete);
    // With nothing left the count is -1, not 0, which sets the end apart from an empty request
    // that succeeded.
    EXPECT_EQ(none.count, -1);
}

TEST(FormatStreamIo, ShortReadsReportTheBytesHandedOut)
{
    VellTest::TempDir dir;
    FormatStreamIo stream(VellTest::pathSpec(patternFile(dir, "ten.bin", 10)));
    struct Step {
        int asked;
        bool complete;
        int count;
    };
    // Ten bytes go out as 4, 4 and 2, the last one incomplete, and then the end answers -1. A
    // request for 0 bytes still succeeds there, while a negative one fails.
    Step const steps[] = {{4, true, 4}, {4, true, 4}, {4, false, 2}, {4, false, -1}, {0, true, 0}, {-1, false, -1}};
    for (Step const& s : steps) {
        StreamRead const r = readSome(stream, s.asked);
        EXPECT_EQ(r.complete, s.complete) << s.asked;
        EXPECT_EQ(r.count, s.count) << s.asked;
    }
}

TEST(FormatStreamIo, SeekingMovesTheLogicalPosition)
{
    VellTest::TempDir dir;
    int const size = 10000;
    FormatStreamIo stream(VellTest::pathSpec(patternFile(dir, "seek.bin", size)));
    using Base = Vell::SeekableDataStreamInterface;
    ASSERT_EQ(readSome(stream, 100).count, 100);
    struct Step {
        int offset;
        Base::SeekBase base;
        int position;
    };
    // Each step starts where the one before ended: 100 - 50 is 50, and 50 + 4000 is 4050. A
    // refused move answers the position it kept, here 9990.
    Step const steps[] = {
        {0, Base::kFromCurrent, 100},    // a question only
        {-50, Base::kFromCurrent, 50},
        {4000, Base::kFromCurrent, 4050},
        {5, Base::kFromStart, 5},
        {0, Base::kFromEnd, size},
        {-10, Base::kFromEnd, size - 10},
        // A move before the start fails and keeps the position and the buffered bytes.
        {-20000, Base::kFromStart, size - 10},
        {-20000, Base::kFromCurrent, size - 10},
        {3, static_cast<Base::SeekBase>(9), size - 10},
    };
    for (Step const& s : steps) {
        EXPECT_EQ(stream.seek(s.offset, s.base), s.position) << s.offset << " from " << s.base;
        // No byte can be read at the very end, so there is none to compare and no step back to
        // make.
        if (s.position == size)
            continue;
        StreamRead const r = readSome(stream, 1);
        ASSERT_EQ(r.count, 1) << s.offset << " from " << s.base;
        EXPECT_EQ(r.bytes[0], patternByte(s.position));
        // Takes back the byte just read, so that the next step relative to the current position
        // starts from the one in the table.
        stream.seek(-1, Base::kFromCurrent);
    }
    // Past the end: nothing to read there.
    EXPECT_EQ(stream.seek(5, Base::kFromEnd), size + 5);
    EXPECT_EQ(readSome(stream, 1).count, -1);

    EXPECT_EQ(stream.seek(0, Base::kFromStart), 0);
    ASSERT_EQ(readSome(stream, 300).count, 300);
    // Reset must drop the 300 bytes of progress, so the next two bytes are the file's first, 0 and
    // 7.
    EXPECT_TRUE(stream.reset());
    StreamRead const first = readSome(stream, 2);
    EXPECT_EQ(first.bytes, (Bytes{patternByte(0), patternByte(1)}));
}

TEST(FormatStreamIo, ModesAndFilesThatCannotBeOpened)
{
    VellTest::TempDir dir;
    std::string const path = dir.file("written.bin");
    Bytes const data = {1, 2, 3, 4, 5};
    {
        FormatStreamIo writer;
        // The second argument chooses the mode: true opens for writing, false for reading.
        writer.open(VellTest::pathSpec(path), true);
        // Called with a mode alone, open answers whether the stream stands open in that mode; once
        // closed it answers false.
        EXPECT_TRUE(writer.open(Vell::DataStreamInterface::kWrite));
        EXPECT_FALSE(writer.open(Vell::DataStreamInterface::kRead));
        EXPECT_TRUE(writer.write(5, data.data()));
        EXPECT_TRUE(writer.write(0, nullptr));
        EXPECT_FALSE(writer.write(-1, data.data()));
        EXPECT_EQ(readSome(writer, 1).count, -1);
        EXPECT_FALSE(writer.reset());
        // The position is still 5, so the empty write and the refused write, read and reset moved
        // nothing.
        EXPECT_EQ(writer.seek(0, Vell::SeekableDataStreamInterface::kFromCurrent), 5);
        // Opening an open stream does nothing.
        writer.open(VellTest::pathSpec(dir.file("other.bin")), false);
        EXPECT_TRUE(writer.open(Vell::DataStreamInterface::kWrite));
        writer.close();
        writer.close();
        EXPECT_FALSE(writer.write(1, data.data()));
    }
    // Read back without the class under test, and only after the writer is closed, so that
    // buffered bytes have reached the file.
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), data);

    FormatStreamIo reader(VellTest::pathSpec(path));
    EXPECT_TRUE(reader.open(Vell::DataStreamInterface::kRead));
    EXPECT_FALSE(reader.write(1, data.data()));
    reader.close();
    EXPECT_EQ(readSome(reader, 1).count, -1);
    EXPECT_FALSE(reader.reset());
    EXPECT_EQ(reader.seek(0, Vell::SeekableDataStreamInterface::kFromStart), -1);
    EXPECT_FALSE(reader.open(Vell::DataStreamInterface::kRead));

    // A closed stream opens again, for the other mode too.
    reader.open(VellTest::pathSpec(path), false);
    EXPECT_EQ(readSome(reader, 5).bytes, data);

    // Both ways of opening must raise the same message, the constructor for reading and open for
    // writing, and a stream whose open raised must not count as open.
    for (std::string const& bad : {dir.file("no/such/dir/file.bin"), std::string()}) {
        auto caught = VellTest::caught<Vell::VELLException>([&] { FormatStreamIo stream(VellTest::pathSpec(bad)); });
        ASSERT_NE(caught, nullptr) << bad;
        EXPECT_EQ(VellTest::text(caught->getMessage()), "Bad File name. Cannot open file.");
        FormatStreamIo later;
        caught = VellTest::caught<Vell::VELLException>([&] { later.open(VellTest::pathSpec(bad), true); });
        ASSERT_NE(caught, nullptr) << bad;
        EXPECT_FALSE(later.open(Vell::DataStreamInterface::kWrite));
    }
}

} // namespace
