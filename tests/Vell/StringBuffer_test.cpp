/*
 * Exercises a byte buffer that carries a character type beside its bytes: how it is built,
 * compared, overwritten and filled with terminated text, and how many bytes a string of each type
 * takes. The tests stand alone and share only the three bytes of kAbc. None of them opens a
 * session, and the last one depends on that, since it expects conversions to throw.
 */
#include "Vell/StringBuffer.h"
#include "Vell/VELLException.h"

#include "TestSupport.h"

#include <cstdint>
#include <cstring>
#include <memory>

using Vell::AsciiStringBuffer;
using Vell::StringBuffer;

namespace {

// Has no terminating zero, so each use passes its own count, at most 3.
unsigned char const kAbc[] = {'a', 'b', 'c'};

TEST(StringBuffer, ConstructionForms)
{
    StringBuffer empty;
    EXPECT_EQ(empty.numDataBytes(), 0);
    EXPECT_EQ(empty.data(), nullptr);

    StringBuffer zeros(5, StringBuffer::kWide);
    // Stops the test on a null pointer, since the loop below reads through it.
    ASSERT_NE(zeros.data(), nullptr);
    EXPECT_EQ(zeros.numDataBytes(), 5);
    EXPECT_EQ(zeros.type(), StringBuffer::kWide);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(zeros.data()[i], 0);

    StringBuffer copied(3, kAbc, StringBuffer::kAnsi);
    EXPECT_EQ(copied.numDataBytes(), 3);
    EXPECT_EQ(copied.type(), StringBuffer::kAnsi);
    EXPECT_NE(copied.data(), kAbc);
    EXPECT_EQ(std::memcmp(copied.data(), kAbc, 3), 0);

    StringBuffer copy(copied);
    EXPECT_NE(copy.data(), copied.data()) << "bytes are never shared";
    EXPECT_TRUE(copy == copied);
}

TEST(StringBuffer, NegativeCountLeavesBufferEmptyWithGivenType)
{
    // A negative count is no error: it yields no bytes and a null pointer, yet the type is still
    // taken over.
    StringBuffer negative(-4, StringBuffer::kUnicode);
    EXPECT_EQ(negative.numDataBytes(), 0);
    EXPECT_EQ(negative.data(), nullptr);
    EXPECT_EQ(negative.type(), StringBuffer::kUnicode);

    StringBuffer held(3, kAbc, StringBuffer::kSingleByte);
    // The same rule holds for a buffer in use: its three old bytes are dropped, not kept.
    held.set(-1, kAbc, StringBuffer::kWide);
    EXPECT_EQ(held.numDataBytes(), 0);
    EXPECT_EQ(held.data(), nullptr);
    EXPECT_EQ(held.type(), StringBuffer::kWide);
}

TEST(StringBuffer, Equality)
{
    StringBuffer noBytesA, noBytesB;
    // Without bytes the operator answers false even for one and the same object, so an equality
    // test cannot be used to detect an empty buffer.
    EXPECT_FALSE(noBytesA == noBytesB);
    EXPECT_TRUE(noBytesA != noBytesB);
    EXPECT_FALSE(noBytesA == noBytesA) << "a buffer without bytes is unequal even to itself";

    // An explicit count of 0 differs from having no bytes: two such buffers are equal as long as
    // their types agree.
    StringBuffer zeroLengthA(0, StringBuffer::kWide), zeroLengthB(0, StringBuffer::kWide);
    EXPECT_TRUE(zeroLengthA == zeroLengthB);
    StringBuffer zeroLengthOther(0, StringBuffer::kSingleByte);
    EXPECT_FALSE(zeroLengthA == zeroLengthOther);

    StringBuffer single(3, kAbc, StringBuffer::kSingleByte);
    StringBuffer ansi(3, kAbc, StringBuffer::kAnsi);
    EXPECT_FALSE(single == ansi) << "same bytes, different character types";
    EXPECT_TRUE(single != ansi);

    unsigned char const abd[] = {'a', 'b', 'd'};
    EXPECT_FALSE(single == StringBuffer(3, abd, StringBuffer::kSingleByte));
    // The shorter buffer matches the first two bytes of the longer one, so only comparing the
    // counts tells them apart.
    EXPECT_FALSE(single == StringBuffer(2, kAbc, StringBuffer::kSingleByte));
    EXPECT_TRUE(single == StringBuffer(3, kAbc, StringBuffer::kSingleByte));
}

TEST(StringBuffer, IsZero)
{
    EXPECT_TRUE(StringBuffer().isZero());
    EXPECT_TRUE(StringBuffer(4, StringBuffer::kSingleByte).isZero());
    EXPECT_TRUE(AsciiStringBuffer().isZero());
    EXPECT_FALSE(AsciiStringBuffer("a").isZero());
    // Only the last byte is set, so a check that stops early would miss it.
    unsigned char const trailing[] = {0, 0, 7};
    EXPECT_FALSE(StringBuffer(3, trailing, StringBuffer::kSingleByte).isZero());
}

TEST(StringBuffer, SetAndAssign)
{
    StringBuffer buffer(3, kAbc, StringBuffer::kSingleByte);

    // Source and target are the same object here and in the assignment below; releasing the old
    // array before copying would lose the bytes.
    buffer.set(buffer);
    EXPECT_EQ(buffer.numDataBytes(), 3);
    EXPECT_EQ(std::memcmp(buffer.data(), kAbc, 3), 0);

    StringBuffer& self = buffer;
    buffer = self;
    EXPECT_EQ(buffer.numDataBytes(), 3);
    EXPECT_EQ(std::memcmp(buffer.data(), kAbc, 3), 0);

    // Setting from the buffer's own bytes: the copy is made before the old array goes.
    buffer.set(2, buffer.data() + 1, StringBuffer::kAnsi);
    ASSERT_EQ(buffer.numDataBytes(), 2);
    EXPECT_EQ(buffer.data()[0], 'b');
    EXPECT_EQ(buffer.data()[1], 'c');
    EXPECT_EQ(buffer.type(), StringBuffer::kAnsi);

    // A null source with a positive count still gives three bytes. Their contents are not checked,
    // and the test fills them before it compares buffers.
    buffer.set(3, nullptr, StringBuffer::kWide);
    EXPECT_EQ(buffer.numDataBytes(), 3);
    EXPECT_EQ(buffer.type(), StringBuffer::kWide);
    ASSERT_NE(buffer.data(), nullptr);
    std::memset(buffer.data(), 'x', 3); // callers fill such bytes themselves

    StringBuffer other;
    other = buffer;
    EXPECT_TRUE(other == buffer);
    EXPECT_NE(other.data(), buffer.data());
}

TEST(AsciiStringBuffer, HoldsTerminatedText)
{
    // Three characters and the terminator make 4 bytes.
    AsciiStringBuffer abc("abc");
    EXPECT_EQ(abc.numDataBytes(), 4);
    EXPECT_EQ(abc.type(), StringBuffer::kSingleByte);
    EXPECT_EQ(abc.data()[3], 0);
    EXPECT_EQ(VellTest::text(abc), "abc");

    // Unlike a default StringBuffer, which has no bytes, this one holds a lone terminator.
    AsciiStringBuffer empty;
    EXPECT_EQ(empty.numDataBytes(), 1);
    EXPECT_EQ(empty.data()[0], 0);

    abc.set("hello");
    EXPECT_EQ(abc.numDataBytes(), 6);
    EXPECT_EQ(VellTest::text(abc), "hello");

    // Setting through the base class replaces type and bytes alike: abc now holds 'a' and 'b' with
    // no terminator, so it can no longer be read as text.
    StringBuffer& base = abc;
    base.set(StringBuffer(2, kAbc, StringBuffer::kWide));
    EXPECT_EQ(abc.numDataBytes(), 2);
    EXPECT_EQ(abc.type(), StringBuffer::kWide);
}

TEST(StringBuffer, BytesInString)
{
    // Four units of 4 bytes, terminator included, give the 16 expected for both kWide and
    // kUnicode.
    std::uint32_t const wide[] = {'a', 'b', 'c', 0};
    // The last two rows cast 5 and -1 to the type; they expect a count of 0 and not an exception.
    struct Case {
        void const* text;
        StringBuffer::CharacterType type;
        int expected;
    } const cases[] = {
        {"abc", StringBuffer::kSingleByte, 4},
        {"abc", StringBuffer::kAnsi, 4},
        {"", StringBuffer::kSingleByte, 1},
        {wide, StringBuffer::kWide, 16},
        {wide, StringBuffer::kUnicode, 16},
        {"abc", static_cast<StringBuffer::CharacterType>(5), 0},
        {"abc", static_cast<StringBuffer::CharacterType>(-1), 0},
    };
    for (auto const& c : cases)
        EXPECT_EQ(StringBuffer::bytesInString(c.text, c.type), c.expected) << "type " << c.type;
    EXPECT_EQ(StringBuffer::defaultCharacterType(), StringBuffer::kSingleByte);
}

TEST(StringBuffer, RunTimeConversionsWithoutSessionThrow)
{
    StringBuffer target;
    EXPECT_NE(VellTest::caught<Vell::VELLException>(
                  [&] { StringBuffer::convertString(AsciiStringBuffer("abc"), target, StringBuffer::kWide); }),
              nullptr);
    // kSingleByte and kAnsi text is counted without a session in the test above, while kMultiByte
    // text throws here.
    EXPECT_NE(VellTest::caught<Vell::VELLException>(
                  [] { StringBuffer::bytesInString("abc", StringBuffer::kMultiByte); }),
              nullptr);
}

} // namespace
