// The platform's wide-character string value and its printf-style formatting.
#include "platform/ZebStringP.h"

#include "platform/ZebUtf8.h"

#include <cmath>
#include <cstring>
#include <cwchar>
#include <cwctype>

// Printf-style formatting and the string value that uses it. A ZebFormatArg records its value's
// kind; ZebFormat parses the format and rebuilds each conversion as a directive of flags, width
// and precision. From the kind, render adds the matching length modifier and conversion, and
// printed runs swprintf into a buffer of the size ZebFormat worked out. A conversion that fails to
// parse, lacks its argument or is unknown stays in the output as ordinary text. The string
// operations treat a null wide pointer as an empty text.
ZebFormatArg::ZebFormatArg(const wchar_t* text) : m_kind(Text)
{
    if (text != nullptr)
        m_text = text;
}

ZebFormatArg::ZebFormatArg(const char* text) : m_kind(Text)
{
    if (text != nullptr)
        m_text = ZebUtf8ToWide(text, std::strlen(text));
}

ZebFormatArg::ZebFormatArg(const std::wstring& text) : m_kind(Text), m_text(text) {}

ZebFormatArg::ZebFormatArg(const std::string& text)
    : m_kind(Text), m_text(ZebUtf8ToWide(text.data(), text.size()))
{
}

ZebFormatArg::ZebFormatArg(const ZebStringP& text) : m_kind(Text), m_text(text.GetStd()) {}

namespace {

// Widths and precisions beyond this are refused rather than given memory.
constexpr unsigned kMaxField = 4096;

// The directive must match T exactly, as swprintf cannot check it. Room counts the terminating
// null too; swprintf returns a negative number when the buffer is too small, and the result is
// then empty.
template <class T>
std::wstring printed(const std::wstring& directive, std::size_t room, T value)
{
    std::vector<wchar_t> buffer(room);
    int n = std::swprintf(buffer.data(), buffer.size(), directive.c_str(), value);
    return n < 0 ? std::wstring() : std::wstring(buffer.data(), static_cast<std::size_t>(n));
}

// Null, negative values, surrogates and values above 0x10FFFF are replaced by U+FFFD before
// printing, so they neither put a null in the text nor reach swprintf as invalid characters.
std::wstring printedChar(const std::wstring& directive, std::size_t room, long long code)
{
    if (code <= 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        code = 0xFFFD;
    return printed(directive + L"lc", room, static_cast<wint_t>(code));
}

// The limits lie just inside the range of long long, about 9.22e18, because casting a double
// outside it is undefined. NaN and infinities fail as well.
bool realFitsInteger(double r) { return std::isfinite(r) && r > -9.2e18 && r < 9.2e18; }

// Appends one conversion of its argument; false for a conversion this formatter does not do.
bool render(wchar_t conv, const std::wstring& directive, std::size_t room, const ZebFormatArg& arg, std::wstring& out)
{
    std::wstring text;
    switch (conv) {
    case L'd':
    case L'i':
        switch (arg.GetKind()) {
        case ZebFormatArg::Signed: text = printed(directive + L"lld", room, arg.GetSigned()); break;
        // Printed as unsigned even under %d, so values above the long long maximum do not turn
        // negative.
        case ZebFormatArg::Unsigned: text = printed(directive + L"llu", room, arg.GetUnsigned()); break;
        case ZebFormatArg::Real:
            // The cast drops the fraction: 3.9 under %d gives 3. A value too large for it, such as
            // 1e30, is shown with %g as 1e+30.
            text = realFitsInteger(arg.GetReal()) ? printed(directive + L"lld", room, static_cast<long long>(arg.GetReal()))
                                                  : printed(directive + L"g", room, arg.GetReal());
            break;
        case ZebFormatArg::Text: text = printed(directive + L"ls", room, arg.GetText().c_str()); break;
        }
        break;
    case L'u':
    case L'o':
    case L'x':
    case L'X': {
        std::wstring unsignedDirective = directive + L"ll" + conv;
        switch (arg.GetKind()) {
        case ZebFormatArg::Signed:
            // Negative numbers are widened to 64 bits whatever type the caller passed: -1 under %x
            // gives sixteen f digits.
            text = printed(unsignedDirective, room, static_cast<unsigned long long>(arg.GetSigned()));
            break;
        case ZebFormatArg::Unsigned: text = printed(unsignedDirective, room, arg.GetUnsigned()); break;
        case ZebFormatArg::Real:
            // Goes through long long first, because casting a negative double straight to an
            // unsigned type is undefined.
            text = realFitsInteger(arg.GetReal())
                       ? printed(unsignedDirective, room, static_cast<unsigned long long>(static_cast<long long>(arg.GetReal())))
                       : printed(directive + L"g", room, arg.GetReal());
            break;
        case ZebFormatArg::Text: text = printed(directive + L"ls", room, arg.GetText().c_str()); break;
        }
        break;
    }
    case L'e':
    case L'E':
    case L'f':
    case L'F':
    case L'g':
    case L'G':
    case L'a':
    case L'A': {
        std::wstring realDirective = directive + conv;
        switch (arg.GetKind()) {
        case ZebFormatArg::Signed: text = printed(realDirective, room, static_cast<double>(arg.GetSigned())); break;
        case ZebFormatArg::Unsigned: text = printed(realDirective, room, static_cast<double>(arg.GetUnsigned())); break;
        case ZebFormatArg::Real: text = printed(realDirective, room, arg.GetReal()); break;
        case ZebFormatArg::Text: text = printed(directive + L"ls", room, arg.GetText().c_str()); break;
        }
        break;
    }
    case L'c':
    case L'C':
        switch (arg.GetKind()) {
        case ZebFormatArg::Signed: text = printedChar(directive, room, arg.GetSigned()); break;
        case ZebFormatArg::Unsigned:
            // Too large a value becomes 0 before the cast to a signed type, and printedChar turns
            // 0 into U+FFFD.
            text = printedChar(directive, room, arg.GetUnsigned() > 0x10FFFF ? 0 : static_cast<long long>(arg.GetUnsigned()));
            break;
        case ZebFormatArg::Real: text = printed(directive + L"g", room, arg.GetReal()); break;
        case ZebFormatArg::Text:
            // Only the first character is printed; an empty text gives U+FFFD.
            text = printedChar(directive, room, arg.GetText().empty() ? 0 : static_cast<long long>(arg.GetText()[0]));
            break;
        }
        break;
    case L's':
    case L'S':
        // The temporary from ToText lives until the end of this statement, so its pointer stays
        // valid while printed uses it.
        text = printed(directive + L"ls", room, arg.GetKind() == ZebFormatArg::Text ? arg.GetText().c_str() : arg.ToText().c_str());
        break;
    default:
        return false;
    }
    out += text;
    return true;
}

bool isDecimalDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// Reads a decimal number at format[i]; false when it is larger than limit.
bool readNumber(const wchar_t* format, std::size_t& i, unsigned limit, unsigned& value)
{
    // Without a digit the value stays 0 and the call succeeds, so an absent width reads as 0.
    value = 0;
    while (isDecimalDigit(format[i])) {
        value = value * 10 + static_cast<unsigned>(format[i] - L'0');
        // Checked after each digit, so value is at most limit before the next multiplication and
        // cannot overflow with the limits used here.
        if (value > limit)
            return false;
        ++i;
    }
    return true;
}

} // namespace

std::wstring ZebFormatArg::ToText() const
{
    switch (m_kind) {
    case Signed: return std::to_wstring(m_signed);
    case Unsigned: return std::to_wstring(m_unsigned);
    case Real: return printed(L"%g", 64, m_real);
    case Text: break;
    }
    return m_text;
}

std::wstring ZebFormat(const wchar_t* format, const std::vector<ZebFormatArg>& args)
{
    std::wstring out;
    if (format == nullptr)
        return out;
    // Counts only finished conversions without a position: in "%2$ls %ls" the second one takes the
    // first argument.
    std::size_t sequential = 0;
    std::size_t i = 0;
    while (format[i] != L'\0') {
        if (format[i] != L'%') {
            out += format[i++];
            continue;
        }
        std::size_t start = i++;
        if (format[i] == L'%') {
            out += L'%';
            ++i;
            continue;
        }
        std::size_t index = sequential;
        bool positional = false;
        // Scans ahead with j because the digits may be a width. Only a following '$' moves i:
        // "%2$d" selects index 1, while "%5d" leaves the 5 to be read as a width. A leading 0 is a
        // flag, so it never starts a position.
        std::size_t j = i;
        unsigned number = 0;
        if (isDecimalDigit(format[j]) && format[j] != L'0' && readNumber(format, j, 1000000, number) &&
            format[j] == L'$') {
            index = number - 1;
            positional = true;
            i = j + 1;
        }
        std::wstring directive = L"%";
        // The test for the end comes first because wcschr also finds the terminating null.
        while (format[i] != L'\0' && std::wcschr(L"-+ #0'", format[i]) != nullptr)
            directive += format[i++];
        unsigned width = 0;
        unsigned precision = 0;
        bool ok = readNumber(format, i, kMaxField, width);
        if (ok && width > 0)
            directive += std::to_wstring(width);
        if (ok && format[i] == L'.') {
            ++i;
            ok = readNumber(format, i, kMaxField, precision);
            // A point without digits is written as ".0", which means the same to printf.
            directive += L'.' + std::to_wstring(precision);
        }
        // Dropped because render adds the modifier that fits the stored value; the format's own
        // could make swprintf read the wrong type.
        while (ok && format[i] != L'\0' && std::wcschr(L"hlLqjzt", format[i]) != nullptr)
            ++i;
        wchar_t conv = format[i];
        bool done = false;
        if (ok && conv != L'\0' && index < args.size()) {
            const ZebFormatArg& arg = args[index];
            // The 400 leaves space for the 309 digits a very large double takes under %f, with
            // sign, point and default decimals. Text adds its own length. A number with width 10
            // and precision 2 gets 412.
            std::size_t room = width + precision + 400 + (arg.GetKind() == ZebFormatArg::Text ? arg.GetText().size() : 0);
            done = render(conv, directive, room, arg, out);
        }
        if (done) {
            ++i;
            if (!positional)
                ++sequential;
        } else {
            // Left as written; scanning resumes after the '%'.
            out += format[start];
            // Only the '%' has been copied, so a later one in the same stretch can still start a
            // conversion: "%5%d" with the argument 7 gives "%57". No argument is used up by the
            // failure.
            i = start + 1;
        }
    }
    return out;
}

ZebStringP::ZebStringP(const wchar_t* text)
{
    if (text != nullptr)
        m_text = text;
}

ZebStringP::ZebStringP(const wchar_t* text, int length)
{
    // The caller vouches that length characters can be read at text; a zero or negative length
    // gives the empty string.
    if (text != nullptr && length > 0)
        m_text.assign(text, static_cast<std::size_t>(length));
}

ZebStringP& ZebStringP::operator=(const wchar_t* text)
{
    if (text == nullptr)
        m_text.clear();
    else
        m_text = text;
    return *this;
}

ZebStringP& ZebStringP::operator+=(const ZebStringP& other)
{
    m_text += other.m_text;
    return *this;
}

ZebStringP& ZebStringP::operator+=(const wchar_t* text)
{
    if (text != nullptr)
        m_text += text;
    return *this;
}

ZebStringP& ZebStringP::operator+=(wchar_t c)
{
    m_text += c;
    return *this;
}

ZebStringP ZebStringP::Lower() const
{
    std::wstring lower(m_text);
    // Maps one character to one character by the current C locale, so the length never changes.
    for (wchar_t& c : lower)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return ZebStringP(std::move(lower));
}

int ZebStringP::GetLength() const { return static_cast<int>(m_text.size()); }

ZebStringP ZebStringP::Mid(int first, int count) const
{
    long long length = static_cast<long long>(m_text.size());
    long long begin = first;
    // Worked out before begin is raised to 0, so characters before the string count towards count:
    // Mid(-2, 5) of "abcdef" gives "abc". The sum is made in long long because first plus count
    // may not fit an int.
    long long end = count < 0 ? length : begin + count;
    if (begin < 0)
        begin = 0;
    if (end > length)
        end = length;
    // Also catches a first beyond the end, for which substr would throw.
    if (end <= begin)
        return ZebStringP();
    return ZebStringP(m_text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

int ZebStringP::Compare(const wchar_t* other) const
{
    return m_text.compare(other != nullptr ? other : L"");
}

int ZebStringP::CompareNoCase(const wchar_t* other) const
{
    // Both lowered temporaries last until the comparison is done. ZebStringP(other) turns null
    // into the empty string.
    return Lower().Compare(ZebStringP(other).Lower());
}

std::string ZebStringP::GetNarrow() const { return ZebWideToUtf8(m_text.data(), m_text.size()); }

ZebStringP operator+(const ZebStringP& a, const ZebStringP& b) { return ZebStringP(a.GetStd() + b.GetStd()); }

ZebStringP operator+(const ZebStringP& a, const wchar_t* b)
{
    ZebStringP sum(a);
    sum += b;
    return sum;
}

ZebStringP operator+(const wchar_t* a, const ZebStringP& b)
{
    ZebStringP sum(a);
    sum += b;
    return sum;
}

// Compares the full lengths, including any embedded null, whereas the overloads taking a pointer
// see that side only up to its first null.
bool operator==(const ZebStringP& a, const ZebStringP& b) { return a.GetStd() == b.GetStd(); }
bool operator==(const ZebStringP& a, const wchar_t* b) { return a.Compare(b) == 0; }
bool operator==(const wchar_t* a, const ZebStringP& b) { return b.Compare(a) == 0; }
bool operator!=(const ZebStringP& a, const ZebStringP& b) { return !(a == b); }
bool operator!=(const ZebStringP& a, const wchar_t* b) { return !(a == b); }
bool operator!=(const wchar_t* a, const ZebStringP& b) { return !(a == b); }
bool operator<(const ZebStringP& a, const ZebStringP& b) { return a.GetStd() < b.GetStd(); }
