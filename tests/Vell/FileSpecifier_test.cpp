/*
 * Checks the value behaviour of FileSpecifier and the calling contract of seekable data streams.
 * The first tests cover equality over type and string, deep copies, and inequality that follows a
 * virtual equality operator. The last one drives an in-memory stream through its base interface,
 * where the open mode decides which calls are accepted and one position is shared by read, seek
 * and reset.
 */
#include "Vell/DataStreamInterface.h"
#include "Vell/FileSpecifier.h"

#include "TestSupport.h"

#include <algorithm>
#include <cstring>
#include <vector>

using namespace Vell;

namespace {

TEST(FileSpecifier, DefaultIsNoFile)
{
    FileSpecifier none;
    EXPECT_EQ(none.type(), FileSpecifier::kNone);
    EXPECT_EQ(none.string().numDataBytes(), 0);
    EXPECT_TRUE(none == FileSpecifier());
    // Both strings are empty here, so the type alone makes the two specifiers differ.
    EXPECT_FALSE(none == FileSpecifier(StringBuffer(), FileSpecifier::kPath));
    EXPECT_TRUE(none != FileSpecifier(StringBuffer(), FileSpecifier::kPath));
}

TEST(FileSpecifier, EqualityTable)
{
    AsciiStringBuffer path("/data/a.tif");
    // Holds the 12 narrow bytes of the path, terminator included, but labelled kWide, so the
    // character type is the sole difference from the other buffer.
    StringBuffer wide(static_cast<int>(std::strlen("/data/a.tif") + 1),
                      reinterpret_cast<unsigned char const*>("/data/a.tif"), StringBuffer::kWide);
    struct Case {
        FileSpecifier a, b;
        bool equal;
        char const* why;
    } const cases[] = {
        {FileSpecifier(path, FileSpecifier::kPath), FileSpecifier(path, FileSpecifier::kPath), true, "same path"},
        {FileSpecifier(path, FileSpecifier::kPath), FileSpecifier(path, FileSpecifier::kFileReference), false,
         "path and document with one text"},
        {FileSpecifier(path, FileSpecifier::kPath), FileSpecifier(wide, FileSpecifier::kPath), false,
         "same bytes, other character type"},
        {FileSpecifier(path, FileSpecifier::kPath),
         FileSpecifier(AsciiStringBuffer("/data/b.tif"), FileSpecifier::kPath), false, "other bytes"},
        {FileSpecifier(path, FileSpecifier::kPath), FileSpecifier(AsciiStringBuffer("/data/a.ti"), FileSpecifier::kPath),
         false, "other length"},
        {FileSpecifier(StringBuffer(), FileSpecifier::kPath), FileSpecifier(StringBuffer(), FileSpecifier::kPath), true,
         "two empty paths"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << c.why;
        EXPECT_EQ(c.a != c.b, !c.equal) << c.why;
    }
}

TEST(FileSpecifier, CopiesAreDeep)
{
    FileSpecifier original(AsciiStringBuffer("x.png"), FileSpecifier::kPath);
    FileSpecifier copy(original);
    // Different addresses prove that the copy has its own storage.
    EXPECT_NE(copy.string().data(), original.string().data());
    EXPECT_TRUE(copy == original);

    FileSpecifier assigned;
    assigned = original;
    EXPECT_TRUE(assigned == original);
    // Changing the source after the assignment must not show through in the assigned object.
    original.set(AsciiStringBuffer("<doc/>"), FileSpecifier::kFileReference);
    EXPECT_EQ(original.type(), FileSpecifier::kFileReference);
    EXPECT_EQ(VellTest::text(assigned.string()), "x.png");
    EXPECT_EQ(assigned.type(), FileSpecifier::kPath);

    // An assignment that released its old buffer before copying would lose the text here.
    FileSpecifier& self = assigned;
    assigned = self;
    EXPECT_EQ(VellTest::text(assigned.string()), "x.png");
}

TEST(FileSpecifier, InequalityFollowsOverriddenEquality)
{
    struct CaseBlind : FileSpecifier {
        using FileSpecifier::FileSpecifier;
        // True for any operand, not just for text differing in case. Since "A" and "b" differ, the
        // inequality below can be false only if the base operator dispatches to this override.
        bool operator==(FileSpecifier const&) const override { return true; }
    };
    CaseBlind a(AsciiStringBuffer("A"), FileSpecifier::kPath);
    FileSpecifier const& asBase = a;
    EXPECT_FALSE(asBase != FileSpecifier(AsciiStringBuffer("b"), FileSpecifier::kPath));
}

// A memory stream honouring the stream contract, as a codec's own stream class would.
class ByteVectorStream : public SeekableDataStreamInterface {
public:
    explicit ByteVectorStream(std::vector<unsigned char> bytes = {}) : mBytes(std::move(bytes)) {}
    // A refused call reports -1 delivered bytes. A short read also returns false, but it still
    // hands over what was left: 3 bytes asked for at position 4 of 5 deliver 1.
    bool read(int bytes, unsigned char* buffer, int& delivered) override
    {
        if (mMode != kRead || bytes < 0) {
            delivered = -1;
            return false;
        }
        int const available = static_cast<int>(mBytes.size()) - mPosition;
        delivered = std::max(0, std::min(bytes, available));
        std::copy_n(mBytes.begin() + mPosition, delivered, buffer);
        mPosition += delivered;
        return delivered == bytes;
    }
    bool write(int bytes, unsigned char const* buffer) override
    {
        if (mMode != kWrite || bytes < 0)
            return false;
        // Writing appends at the end whatever mPosition is, and does not move it.
        mBytes.insert(mBytes.end(), buffer, buffer + bytes);
        return true;
    }
    bool open(StreamMode mode) override
    {
        // Opening again in the current mode succeeds and keeps the position; changing mode needs a
        // close first.
        if (mMode != kNotOpen && mMode != mode)
            return false;
        mMode = mode;
        return true;
    }
    bool reset() override
    {
        if (mMode != kRead)
            return false;
        mPosition = 0;
        return true;
    }
    // Bytes and position survive closing, so a later open for reading continues where it stopped
    // until reset is called.
    void close() override { mMode = kNotOpen; }
    // Works in any mode, even when closed, and returns the resulting absolute position; an offset
    // of 0 from kFromCurrent therefore just reports it.
    int seek(int offset, SeekBase base) override
    {
        long target;
        switch (base) {
        case kFromStart: target = offset; break;
        case kFromEnd: target = static_cast<long>(mBytes.size()) + offset; break;
        case kFromCurrent: target = static_cast<long>(mPosition) + offset; break;
        default: return mPosition;
        }
        // Targets outside the data are clamped, not refused: with 5 bytes, anything beyond the end
        // lands on 5. This keeps the remaining count in read from going negative.
        mPosition = static_cast<int>(std::clamp<long>(target, 0, static_cast<long>(mBytes.size())));
        return mPosition;
    }

private:
    std::vector<unsigned char> mBytes;
    // Stays between 0 and mBytes.size(), both included; the vector never shrinks, so writes cannot
    // break this.
    int mPosition = 0;
    StreamMode mMode = kNotOpen;
};

TEST(DataStream, ContractThroughTheInterface)
{
    ByteVectorStream memory({1, 2, 3, 4, 5});
    SeekableDataStreamInterface& stream = memory;
    unsigned char buffer[8] = {};
    int delivered = 0;

    EXPECT_FALSE(stream.read(2, buffer, delivered));
    EXPECT_EQ(delivered, -1) << "a stream not open for reading refuses";
    ASSERT_TRUE(stream.open(DataStreamInterface::kRead));
    EXPECT_FALSE(stream.open(DataStreamInterface::kWrite)) << "already open in another mode";
    EXPECT_FALSE(stream.write(1, buffer));

    EXPECT_TRUE(stream.read(2, buffer, delivered));
    EXPECT_EQ(delivered, 2);
    EXPECT_EQ(stream.seek(0, SeekableDataStreamInterface::kFromCurrent), 2);
    EXPECT_EQ(stream.seek(0, SeekableDataStreamInterface::kFromCurrent), 2) << "reporting does not move";
    EXPECT_EQ(stream.seek(-1, SeekableDataStreamInterface::kFromEnd), 4);
    EXPECT_EQ(stream.seek(7, static_cast<SeekableDataStreamInterface::SeekBase>(9)), 4);
    // One byte is left after position 4, so this read falls short and puts 5 in buffer[0].
    EXPECT_FALSE(stream.read(3, buffer, delivered));
    EXPECT_EQ(delivered, 1);
    EXPECT_TRUE(stream.reset());
    // Reading 1 over that 5 proves that reset went back to the start.
    EXPECT_TRUE(stream.read(1, buffer, delivered));
    EXPECT_EQ(buffer[0], 1);
    stream.close();
    EXPECT_FALSE(stream.reset());
}

} // namespace
