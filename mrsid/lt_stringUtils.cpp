// String comparison, conversion between narrow, wide and UTF-8 text, case and numbers.
#include "mrsid/lt_stringUtils.h"

#include "mrsid/lt_status.h"
#include "mrsid/lt_utilException.h"
#include "platform/ConvertUTF.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <new>
#include <strings.h>
#include <vector>

namespace DororoDire {

namespace {

// Compares, converts and case-maps narrow and wide text, and turns numbers into text and back.
// Null input is replaced by an empty string or answered with null before it reaches a C library
// call. Work that builds string objects runs inside orOutOfMemory, so exhausted memory leaves as
// LTUtilException, while WideToUTF8 and UTF8ToWide catch it themselves and return null. Wide
// numbers are narrowed with tostr and then share the narrow parser.
char const* orEmpty(char const* s) { return s != nullptr ? s : ""; }
wchar_t const* orEmpty(wchar_t const* s) { return s != nullptr ? s : L""; }

// Runs `make` and turns exhausted memory into the library's exception.
template <typename F>
auto orOutOfMemory(F&& make)
{
    try {
        return make();
    } catch (std::bad_alloc const&) {
        throw LTUtilException(LT_STS_OutOfMemory);
    }
}

char* copyOfString(char const* s)
{
    if (s == nullptr)
        return nullptr;
    // The size counts the terminator, so memcpy brings it along.
    std::size_t const size = std::strlen(s) + 1;
    char* copy = new (std::nothrow) char[size];
    if (copy == nullptr)
        throw LTUtilException(LT_STS_OutOfMemory);
    std::memcpy(copy, s, size);
    return copy;
}

// Replaces characters one for one in a copy, so the length never changes; a UTF-8 sequence of
// several bytes is mapped byte by byte, not as one letter.
template <typename Char, typename Map>
std::basic_string<Char> mapped(Char const* s, Map map)
{
    return orOutOfMemory([&] {
        std::basic_string<Char> out(orEmpty(s));
        for (Char& c : out)
            c = map(c);
        return out;
    });
}

} // namespace

int LTStringUtils::compare_no_case(char const* a, char const* b)
{
    return strcasecmp(orEmpty(a), orEmpty(b));
}

int LTStringUtils::compare_no_case(std::string const& a, std::string const& b)
{
    return strcasecmp(a.c_str(), b.c_str());
}

int LTStringUtils::compare_no_case(std::wstring const& a, std::wstring const& b)
{
    return strcasecmp(tostr(a).c_str(), tostr(b).c_str());
}

int LTStringUtils::compare_no_case(wchar_t const* a, wchar_t const* b)
{
    return std::wcscmp(orEmpty(a), orEmpty(b));
}

char* LTStringUtils::WideToUTF8(wchar_t const* s)
{
    if (s == nullptr)
        return nullptr;
    std::size_t const n = std::wcslen(s);
    // Keeps 4 * n + 1 within PTRDIFF_MAX, so the size computed below cannot wrap.
    if (n > (PTRDIFF_MAX - 1) / 4)
        return nullptr;
    try {
        std::vector<UTF32> const wide(s, s + n + 1);
        // Four bytes hold any character, so nothing well formed is ever cut off.
        std::size_t const size = 4 * n + 1;
        // The zero fill matters: when the strict conversion stops early, the bytes behind its last
        // output already end the string. This is also the last allocation in the block, so no
        // later throw can leak the array.
        char* out = new char[size]();
        UTF32 const* source = wide.data();
        auto* target = reinterpret_cast<UTF8*>(out);
        ConvertUTF32toUTF8(&source, source + wide.size(), &target, target + size, strictConversion);
        return out;
    } catch (std::bad_alloc const&) {
        return nullptr;
    }
}

wchar_t* LTStringUtils::UTF8ToWide(char const* s)
{
    if (s == nullptr)
        return nullptr;
    std::size_t const n = std::strlen(s);
    try {
        // A UTF-8 character takes at least one byte, so n bytes give at most n code points and the
        // terminator. A two-byte character alone gives n = 2 and three slots: its code point, then
        // two zeros.
        std::vector<UTF32> wide(n + 1, 0);
        auto const* source = reinterpret_cast<UTF8 const*>(s);
        UTF32* target = wide.data();
        ConvertUTF8toUTF32(&source, source + n + 1, &target, target + wide.size(), strictConversion);
        wchar_t* out = new wchar_t[n + 1];
        for (std::size_t i = 0; i < n + 1; ++i)
            out[i] = static_cast<wchar_t>(wide[i]);
        return out;
    } catch (std::bad_alloc const&) {
        return nullptr;
    }
}

char* LTStringUtils::NativeToUTF8(char const* s) { return copyOfString(s); }
char* LTStringUtils::UTF8ToNative(char const* s) { return copyOfString(s); }

std::string LTStringUtils::toUpper(char const* s)
{
    // toupper is defined only for EOF and unsigned char values, so a byte such as 0xC3 must not
    // reach it as a negative char.
    return mapped(s, [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
}

std::string LTStringUtils::toLower(char const* s)
{
    return mapped(s, [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
}

std::wstring LTStringUtils::toUpper(wchar_t const* s)
{
    return mapped(s, [](wchar_t c) { return static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c))); });
}

std::wstring LTStringUtils::toLower(wchar_t const* s)
{
    return mapped(s, [](wchar_t c) { return static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c))); });
}

std::wstring LTStringUtils::towcs(std::string const& s)
{
    return orOutOfMemory([&] {
        std::wstring out(s.size(), L'\0');
        // Byte 0xE9 is widened from -23, not from 233. tostr keeps the low 8 bits and gets 0xE9
        // back, so a trip through both functions restores the bytes.
        for (std::size_t i = 0; i < s.size(); ++i)
            out[i] = static_cast<wchar_t>(static_cast<signed char>(s[i]));
        return out;
    });
}

std::string LTStringUtils::tostr(std::wstring const& s)
{
    return orOutOfMemory([&] {
        std::string out(s.size(), '\0');
        for (std::size_t i = 0; i < s.size(); ++i)
            out[i] = static_cast<char>(static_cast<unsigned int>(s[i]) & 0xFF);
        return out;
    });
}

// The inner tostr turns null into an empty string before the widening overload runs.
std::wstring LTStringUtils::towcs(char const* s) { return towcs(tostr(s)); }
std::wstring LTStringUtils::towcs(wchar_t const* s) { return orOutOfMemory([&] { return std::wstring(orEmpty(s)); }); }
std::wstring LTStringUtils::towcs(std::wstring const& s) { return orOutOfMemory([&] { return s; }); }
std::string LTStringUtils::tostr(wchar_t const* s) { return tostr(towcs(s)); }
std::string LTStringUtils::tostr(char const* s) { return orOutOfMemory([&] { return std::string(orEmpty(s)); }); }
std::string LTStringUtils::tostr(std::string const& s) { return orOutOfMemory([&] { return s; }); }

// strtod stops at the first character that cannot continue the number and takes the decimal point
// from the current C locale: "12.5m" gives 12.5 where that point is '.'.
double LTStringUtils::atod(std::string const& s) { return std::strtod(s.c_str(), nullptr); }
double LTStringUtils::atod(std::wstring const& s) { return atod(tostr(s)); }
// A number beyond the range of long comes back as LONG_MAX or LONG_MIN.
long LTStringUtils::atol(std::string const& s) { return std::strtol(s.c_str(), nullptr, 10); }
long LTStringUtils::atol(std::wstring const& s) { return atol(tostr(s)); }

void LTStringUtils::itoa(int value, std::string& out)
{
    out = itoa(value);
}

void LTStringUtils::itoa(int value, std::wstring& out)
{
    out = towcs(itoa(value));
}

std::string LTStringUtils::itoa(int value)
{
    return orOutOfMemory([&] { return std::to_string(value); });
}

} // namespace DororoDire
