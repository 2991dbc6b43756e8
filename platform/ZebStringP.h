// The platform's wide-character string value and its printf-style formatting.
#ifndef ZEB_PLATFORM_ZEBSTRINGP_H
#define ZEB_PLATFORM_ZEBSTRINGP_H

#include <string>
#include <vector>

class ZebStringP;

// One argument of a formatted text, kept with its kind so that a conversion never reads an
// argument as something it is not. Narrow text is taken as UTF-8.
class ZebFormatArg {
public:
    enum Kind { Signed, Unsigned, Real, Text };

    ZebFormatArg(int value) : m_kind(Signed), m_signed(value) {}
    ZebFormatArg(long value) : m_kind(Signed), m_signed(value) {}
    ZebFormatArg(long long value) : m_kind(Signed), m_signed(value) {}
    ZebFormatArg(unsigned value) : m_kind(Unsigned), m_unsigned(value) {}
    ZebFormatArg(unsigned long value) : m_kind(Unsigned), m_unsigned(value) {}
    ZebFormatArg(unsigned long long value) : m_kind(Unsigned), m_unsigned(value) {}
    ZebFormatArg(double value) : m_kind(Real), m_real(value) {}
    ZebFormatArg(const wchar_t* text);
    ZebFormatArg(const char* text);
    ZebFormatArg(const std::wstring& text);
    ZebFormatArg(const std::string& text);
    ZebFormatArg(const ZebStringP& text);

    Kind GetKind() const { return m_kind; }
    long long GetSigned() const { return m_signed; }
    unsigned long long GetUnsigned() const { return m_unsigned; }
    double GetReal() const { return m_real; }
    const std::wstring& GetText() const { return m_text; }
    // The argument as "%d", "%u", "%g" or "%ls" would show it.
    std::wstring ToText() const;

private:
    Kind m_kind;
    long long m_signed = 0;
    unsigned long long m_unsigned = 0;
    double m_real = 0.0;
    std::wstring m_text;
};

// Fills a printf-style format with the arguments: "%%", sequential conversions and positional
// ones such as "%2$ls", with flags, width and precision; length modifiers are accepted and
// ignored, the argument's own kind decides how it is read. A conversion without its argument or
// that cannot be honoured is copied as it stands.
std::wstring ZebFormat(const wchar_t* format, const std::vector<ZebFormatArg>& args);

class ZebStringP {
public:
    ZebStringP() = default;
    // Null gives the empty string.
    ZebStringP(const wchar_t* text);
    ZebStringP(const wchar_t* text, int length);
    explicit ZebStringP(const std::wstring& text) : m_text(text) {}
    explicit ZebStringP(std::wstring&& text) : m_text(std::move(text)) {}

    ZebStringP& operator=(const wchar_t* text);
    ZebStringP& operator+=(const ZebStringP& other);
    ZebStringP& operator+=(const wchar_t* text);
    ZebStringP& operator+=(wchar_t c);

    // Replaces the string by the formatted text (see ZebFormat).
    template <class... Args>
    ZebStringP& Format(const wchar_t* format, const Args&... args)
    {
        m_text = ZebFormat(format, std::vector<ZebFormatArg>{ZebFormatArg(args)...});
        return *this;
    }

    // A lower-cased copy.
    ZebStringP Lower() const;
    int GetLength() const;
    bool IsEmpty() const { return m_text.empty(); }
    // Up to count characters from first (all the rest when count is negative); parts outside the
    // string are left out.
    ZebStringP Mid(int first, int count = -1) const;

    // Ordinal comparisons; CompareNoCase lower-cases both sides first. Null compares as empty.
    int Compare(const wchar_t* other) const;
    int CompareNoCase(const wchar_t* other) const;

    const wchar_t* GetWide() const { return m_text.c_str(); }
    operator const wchar_t*() const { return m_text.c_str(); }
    // The text in UTF-8.
    std::string GetNarrow() const;
    const std::wstring& GetStd() const { return m_text; }

private:
    std::wstring m_text;
};

ZebStringP operator+(const ZebStringP& a, const ZebStringP& b);
ZebStringP operator+(const ZebStringP& a, const wchar_t* b);
ZebStringP operator+(const wchar_t* a, const ZebStringP& b);

bool operator==(const ZebStringP& a, const ZebStringP& b);
bool operator==(const ZebStringP& a, const wchar_t* b);
bool operator==(const wchar_t* a, const ZebStringP& b);
bool operator!=(const ZebStringP& a, const ZebStringP& b);
bool operator!=(const ZebStringP& a, const wchar_t* b);
bool operator!=(const wchar_t* a, const ZebStringP& b);
bool operator<(const ZebStringP& a, const ZebStringP& b);

#endif
