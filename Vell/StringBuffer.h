#ifndef VELL_STRINGBUFFER_H
#define VELL_STRINGBUFFER_H

#include <cstdint>

namespace Vell {

// The library's string: an owned byte array, its byte count and a character type.
class StringBuffer {
public:
    enum CharacterType : std::int32_t {
        kSingleByte = 0,
        kAnsi = 1,
        kWide = 2,
        kUnicode = 3,
        kMultiByte = 4
    };

    StringBuffer();
    StringBuffer(int bytes, CharacterType type);
    StringBuffer(int bytes, unsigned char const* source, CharacterType type);
    StringBuffer(StringBuffer const& other);
    virtual ~StringBuffer();

    virtual unsigned char* data() const;
    virtual int numDataBytes() const;
    virtual CharacterType type() const;
    virtual void set(StringBuffer const& other);
    virtual void set(int bytes, unsigned char const* source, CharacterType type);
    virtual bool isZero() const;

    StringBuffer& operator=(StringBuffer const& other);
    bool operator==(StringBuffer const& other) const;
    bool operator!=(StringBuffer const& other) const;

    // Bytes of a zero-terminated string of the given type, terminator included.
    static int bytesInString(void const* text, CharacterType type);
    static void convertString(StringBuffer const& source, StringBuffer& target, CharacterType type);
    static CharacterType defaultCharacterType();

private:
    // Replaces the contents; on allocation failure or a negative count the buffer ends empty.
    void assign(int bytes, unsigned char const* source, CharacterType type);

    std::int32_t mNumBytes;
    unsigned char* mBytes;
    CharacterType mType;
};

// A StringBuffer holding a zero-terminated single-byte text, terminator included.
class AsciiStringBuffer : public StringBuffer {
public:
    AsciiStringBuffer();
    explicit AsciiStringBuffer(char const* text);
    AsciiStringBuffer(AsciiStringBuffer const& other) = default;
    AsciiStringBuffer& operator=(AsciiStringBuffer const& other) = default;
    ~AsciiStringBuffer() override;

    using StringBuffer::set;
    virtual void set(char const* text);
};

} // namespace Vell

#endif
