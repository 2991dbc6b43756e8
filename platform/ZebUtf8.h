// UTF-8 to and from the platform's wide text (32-bit characters).
#ifndef ZEB_PLATFORM_ZEBUTF8_H
#define ZEB_PLATFORM_ZEBUTF8_H

#include <cstddef>
#include <string>

// Decodes one UTF-8 sequence at bytes[0..available). Returns the bytes it takes and stores the
// code point; returns 0 when the sequence is cut off by the end of the bytes and -1 when it is
// not UTF-8 (overlong forms, surrogates and values past U+10FFFF included).
int ZebUtf8DecodeOne(const unsigned char* bytes, std::size_t available, char32_t& codePoint);

// Appends the UTF-8 form of a code point; surrogates and values past U+10FFFF become U+FFFD.
void ZebUtf8Append(std::string& out, char32_t codePoint);

// Whole texts; sequences that cannot be converted become U+FFFD.
std::wstring ZebUtf8ToWide(const char* bytes, std::size_t length);
std::string ZebWideToUtf8(const wchar_t* text, std::size_t length);

#endif
