/*
 * Keeps a string as an owned byte array with a byte count and a character type. Copying, setting
 * and assignment all end in assign(), which allocates the new array before freeing the old one and
 * leaves the buffer without storage if that fails. The count is taken as given, so a terminator is
 * part of the contents only when the caller's length covers it, as the single-byte subclass
 * arranges. Measuring multi-byte text and converting between types are passed to the session's
 * current run time.
 */
#include "Vell/StringBuffer.h"

#include "Vell/RunTimeInterface.h"
#include "Vell/VELLSession.h"

#include <cstring>
#include <new>

namespace Vell {

StringBuffer::StringBuffer() : mNumBytes(0), mBytes(nullptr), mType(kSingleByte) {}

StringBuffer::StringBuffer(int bytes, CharacterType type) : mNumBytes(0), mBytes(nullptr), mType(type)
{
    // With a null source assign() leaves the new bytes unset, hence the zero fill that follows.
    assign(bytes, nullptr, type);
    if (mBytes != nullptr && mNumBytes > 0)
        std::memset(mBytes, 0, static_cast<std::size_t>(mNumBytes));
}

StringBuffer::StringBuffer(int bytes, unsigned char const* source, CharacterType type)
    : mNumBytes(0), mBytes(nullptr), mType(type)
{
    assign(bytes, source, type);
}

StringBuffer::StringBuffer(StringBuffer const& other) : mNumBytes(0), mBytes(nullptr), mType(other.mType)
{
    assign(other.mNumBytes, other.mBytes, other.mType);
}

StringBuffer::~StringBuffer() { delete[] mBytes; }

unsigned char* StringBuffer::data() const { return mBytes; }

int StringBuffer::numDataBytes() const { return mNumBytes; }

StringBuffer::CharacterType StringBuffer::type() const { return mType; }

void StringBuffer::set(StringBuffer const& other)
{
    if (&other != this)
        assign(other.mNumBytes, other.mBytes, other.mType);
}

void StringBuffer::set(int bytes, unsigned char const* source, CharacterType type)
{
    assign(bytes, source, type);
}

void StringBuffer::assign(int bytes, unsigned char const* source, CharacterType type)
{
    // The new bytes are made before the old ones go, so a source inside this buffer stays valid.
    unsigned char* fresh = nullptr;
    // A count of 0 still allocates, so the buffer has storage of length 0, while a negative count
    // leaves a null pointer. operator== tells the two apart.
    if (bytes >= 0) {
        fresh = new (std::nothrow) unsigned char[static_cast<std::size_t>(bytes)];
        if (fresh != nullptr && source != nullptr && bytes > 0)
            std::memcpy(fresh, source, static_cast<std::size_t>(bytes));
    }
    delete[] mBytes;
    mBytes = fresh;
    // The count follows the allocation, not the request, so loops over the bytes stay in range
    // after a failure. The type changes either way.
    mNumBytes = fresh != nullptr ? bytes : 0;
    mType = type;
}

bool StringBuffer::isZero() const
{
    if (mNumBytes <= 0 || mBytes == nullptr)
        return true;
    for (int i = 0; i < mNumBytes; ++i)
        if (mBytes[i] != 0)
            return false;
    return true;
}

StringBuffer& StringBuffer::operator=(StringBuffer const& other)
{
    set(other);
    return *this;
}

bool StringBuffer::operator==(StringBuffer const& other) const
{
    if (mType != other.mType || mNumBytes != other.mNumBytes)
        return false;
    // A buffer without storage equals nothing, itself included; two of length 0 with storage and
    // the same type are equal.
    if (mBytes == nullptr || other.mBytes == nullptr)
        return false;
    return mNumBytes == 0 || std::memcmp(mBytes, other.mBytes, static_cast<std::size_t>(mNumBytes)) == 0;
}

bool StringBuffer::operator!=(StringBuffer const& other) const { return !(*this == other); }

int StringBuffer::bytesInString(void const* text, CharacterType type)
{
    if (text == nullptr)
        return 0;
    switch (type) {
    case kSingleByte:
    case kAnsi:
        return static_cast<int>(std::strlen(static_cast<char const*>(text)) + 1);
    case kWide:
    case kUnicode: {
        // Both wide types are read as 32-bit units up to a zero unit, so three characters give 4 *
        // (3 + 1) = 16 bytes.
        auto const* wide = static_cast<std::uint32_t const*>(text);
        int count = 0;
        while (wide[count] != 0)
            ++count;
        return 4 * (count + 1);
    }
    case kMultiByte:
        return VELLSession::currentRunTime()->bytesInMultiByteString(static_cast<char const*>(text));
    }
    return 0;
}

void StringBuffer::convertString(StringBuffer const& source, StringBuffer& target, CharacterType type)
{
    VELLSession::currentRunTime()->convertString(source, target, type);
}

StringBuffer::CharacterType StringBuffer::defaultCharacterType() { return kSingleByte; }

AsciiStringBuffer::AsciiStringBuffer() : AsciiStringBuffer("") {}

AsciiStringBuffer::AsciiStringBuffer(char const* text) { set(text); }

AsciiStringBuffer::~AsciiStringBuffer() = default;

void AsciiStringBuffer::set(char const* text)
{
    if (text == nullptr)
        text = "";
    // The added 1 copies the terminator too: a text of three characters is stored as 4 bytes.
    StringBuffer::set(static_cast<int>(std::strlen(text) + 1), reinterpret_cast<unsigned char const*>(text),
                      kSingleByte);
}

} // namespace Vell
