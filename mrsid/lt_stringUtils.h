// String comparison, conversion between narrow, wide and UTF-8 text, case and numbers.
#ifndef DORORODIRE_LT_STRINGUTILS_H
#define DORORODIRE_LT_STRINGUTILS_H

#include <string>

namespace DororoDire {

// Wide characters are UTF-32 code points and the native narrow encoding is UTF-8. Arrays that the
// conversions return are allocated with new[] and belong to the caller. Null strings read as
// empty ones; the array-returning conversions return null for null. Allocation failures of the
// conversions that return objects or copies throw LTUtilException with 8.
class LTStringUtils {
public:
    // ASCII case folding.
    static int compare_no_case(char const* a, char const* b);
    static int compare_no_case(std::string const& a, std::string const& b);
    // Both narrowed with tostr first.
    static int compare_no_case(std::wstring const& a, std::wstring const& b);
    // An exact comparison: case counts here.
    static int compare_no_case(wchar_t const* a, wchar_t const* b);

    // Strict conversions: they stop at the first character that is not well formed and return
    // what came before it, always zero-terminated. Null when the buffer cannot be allocated.
    static char* WideToUTF8(wchar_t const* s);
    static wchar_t* UTF8ToWide(char const* s);
    // Copies, the native encoding being UTF-8.
    static char* NativeToUTF8(char const* s);
    static char* UTF8ToNative(char const* s);

    static std::string toUpper(char const* s);
    static std::string toLower(char const* s);
    static std::wstring toUpper(wchar_t const* s);
    static std::wstring toLower(wchar_t const* s);

    // Each byte, taken as a signed 8-bit value, becomes one wide character.
    static std::wstring towcs(char const* s);
    static std::wstring towcs(std::string const& s);
    static std::wstring towcs(wchar_t const* s);
    static std::wstring towcs(std::wstring const& s);
    // Each wide character becomes one byte, its low 8 bits.
    static std::string tostr(wchar_t const* s);
    static std::string tostr(std::wstring const& s);
    static std::string tostr(char const* s);
    static std::string tostr(std::string const& s);

    // 0 when nothing converts.
    static double atod(std::string const& s);
    static double atod(std::wstring const& s);
    // Base 10; 0 when nothing converts.
    static long atol(std::string const& s);
    static long atol(std::wstring const& s);
    static void itoa(int value, std::string& out);
    static void itoa(int value, std::wstring& out);
    static std::string itoa(int value);
};

} // namespace DororoDire

#endif
