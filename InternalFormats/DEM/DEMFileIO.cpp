// Fixed-width fields and 1024-character records of USGS DEM files.
#include "InternalFormats/DEM/DEMFileIO.h"

#include "InternalFormats/DEM/DEMSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <sys/types.h>

// IsSDTSHeader accepts a title only when these markers stand in this order, latitude, longitude,
// then SDTS. GetSDTSDegrees uses the first two again to find where the numbers start and which
// hemisphere letter counts. The match is exact, upper case included.
char const* pszMarkerLAT = "LAT::";
char const* pszMarkerLON = "LONG::";
// This form is tried before the bare one, so that the offset falls on the bracket and not one
// character after it.
char const* pszMarkerSDTS1 = "(SDTS";
char const* pszMarkerSDTS2 = "SDTS";

using DEMSupport::isBlank;
using DEMSupport::isDigit;
using DEMSupport::isLineEnd;

namespace {

using DEMSupport::kRecordLength;

// Longest number text handed to the C library; a field's number is never near this long.
int const kNumberTextMax = 1100;

// The locale object is built on the first call and kept for the life of the process. It is null if
// newlocale fails, so a caller must be ready for that, as readReal is with its plain strtod
// branch.
locale_t cLocale()
{
    static locale_t const locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// strtod in the C locale over at most `count` characters (up to a zero), with D and d read as E.
double readReal(char const* text, int count, int* used = nullptr)
{
    // Fields stand side by side in a record with no terminator, so strtod on the record itself
    // could run on into the digits of the next field. The copy ends the text at the field's width
    // and gives a place to turn Fortran's D exponent into E: "0.25D+02" is read as 0.25E+02, which
    // is 25.
    char copy[kNumberTextMax + 1];
    int n = 0;
    int limit = std::min(count, kNumberTextMax);
    while (n < limit && text[n] != '\0') {
        char c = text[n];
        copy[n++] = (c == 'D' || c == 'd') ? 'E' : c;
    }
    copy[n] = '\0';
    char* end = copy;
    double value = 0.0;
    // Under a process locale with a decimal comma, plain strtod would stop at the point and read
    // "12.5" as 12.
    if (locale_t locale = cLocale())
        value = strtod_l(copy, &end, locale);
    else
        value = std::strtod(copy, &end);
    if (used != nullptr)
        *used = static_cast<int>(end - copy);
    return value;
}

// Zero counts as one digit, which matches the "0" that PutInt writes for it.
int decimalDigits(unsigned long long value)
{
    int digits = 1;
    while (value >= 10) {
        value /= 10;
        ++digits;
    }
    return digits;
}

// A number that does not fit its field fills it with asterisks, as Fortran output does, rather
// than being cut to a wrong value.
void fillAsterisks(char* field, int width) { std::memset(field, '*', static_cast<std::size_t>(width)); }

double powerOfTen(int exponent)
{
    // Powers of ten up to 1e22 are exact as doubles, so scaling by one of them rounds only once,
    // in the multiplication. Other exponents go through pow.
    static double const exact[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    if (exponent >= 0 && exponent <= 22)
        return exact[exponent];
    return std::pow(10.0, exponent);
}

// The length is compared first, so a text shorter than the marker is refused without reading past
// its end.
bool startsWith(char const* text, int length, char const* marker)
{
    std::size_t n = std::strlen(marker);
    return static_cast<std::size_t>(length) >= n && std::strncmp(text, marker, n) == 0;
}

// Characters of the zero-terminated `text` within its first `length`.
int boundedLength(char const* text, int length)
{
    int n = 0;
    while (n < length && text[n] != '\0')
        ++n;
    return n;
}

bool readForward(std::FILE* stream, char* buffer, int length)
{
    int kept = 0;
    // Only a read of a whole record drops leading line ends. For any other length, a line end in
    // first place closes an empty record, which comes back all blank.
    bool const skipLineEnds = length == kRecordLength;
    // `kept` counts the record's characters already in the buffer. After a full 1024-character
    // record closed by one LF, the first pass reads that LF and 1023 characters, drops the LF, and
    // a second pass fetches the last character.
    for (;;) {
        std::size_t want = static_cast<std::size_t>(length - kept);
        int got = static_cast<int>(std::fread(buffer + kept, 1, want, stream));
        if (std::ferror(stream))
            return false;
        int skipped = 0;
        if (skipLineEnds) {
            // The end of the previous line.
            while (skipped < got && isLineEnd(buffer[kept + skipped]))
                ++skipped;
            if (skipped > 0)
                std::memmove(buffer + kept, buffer + kept + skipped, static_cast<std::size_t>(got - skipped));
        }
        int fresh = got - skipped;
        int end = DEMFileIO::FindEOL(buffer + kept, fresh);
        if (end >= 0) {
            DEMFileIO::PadBuffer(buffer, kept + end, length);
            // The read went past the line end, so the surplus is handed back and the next record
            // starts just after it. With 1024 characters read and an LF at index 80, the stream
            // goes back 943. Of a CR LF pair only the CR is consumed here, and the next
            // whole-record read drops the LF.
            long long unread = static_cast<long long>(fresh - end - 1);
            return unread == 0 || fseeko(stream, static_cast<off_t>(-unread), SEEK_CUR) == 0;
        }
        kept += fresh;
        if (kept == length)
            return true;
        if (static_cast<std::size_t>(got) < want) {
            // The end of the file. Line ends alone after the last record are not a record.
            if (kept == 0)
                return false;
            // A last line without a line end still counts as a record: 900 characters come back
            // followed by 124 blanks.
            DEMFileIO::PadBuffer(buffer, kept, length);
            return true;
        }
        // Only line ends came: the record starts further on.
    }
}

// The offset just past the last character before `from` that is not a line end, or -1.
off_t contentEnd(std::FILE* stream, off_t from)
{
    char chunk[4096];
    off_t end = from;
    // The search goes backwards a chunk at a time, so any run of trailing line ends is passed. In
    // a file of 5000 bytes it looks at 904 to 5000 first, and at 0 to 904 only if the first chunk
    // held nothing else. The result is 0 when there are only line ends.
    while (end > 0) {
        off_t start = std::max<off_t>(0, end - static_cast<off_t>(sizeof chunk));
        std::size_t count = static_cast<std::size_t>(end - start);
        if (fseeko(stream, start, SEEK_SET) != 0 || std::fread(chunk, 1, count, stream) != count)
            return -1;
        std::size_t i = count;
        while (i > 0 && isLineEnd(chunk[i - 1]))
            --i;
        if (i > 0)
            return start + static_cast<off_t>(i);
        end = start;
    }
    return end;
}

// Reads the record whose last character is just before `end`: the text after the last line end,
// else the last `length` characters. `start` gets the record's offset.
bool readRecordEndingAt(std::FILE* stream, off_t end, char* buffer, int length, off_t& start)
{
    // This stops both a failed contentEnd (-1) and a stretch with nothing but line ends (0).
    if (end <= 0)
        return false;
    // One character more than a record, so that the line end before a full-length line is seen.
    off_t from = std::max<off_t>(0, end - static_cast<off_t>(length) - 1);
    int count = static_cast<int>(end - from);
    // The window has room for a standard record and the extra character, so only longer records
    // need an allocation.
    char window[kRecordLength + 1];
    char* text = count <= static_cast<int>(sizeof window) ? window : static_cast<char*>(std::malloc(count));
    if (text == nullptr)
        return false;
    bool ok = fseeko(stream, from, SEEK_SET) == 0 &&
              std::fread(text, 1, static_cast<std::size_t>(count), stream) == static_cast<std::size_t>(count);
    if (ok) {
        // Take a length of 1024 and a window of 1025 characters. An LF at index 944 gives a record
        // of 80 characters from index 945, padded with 944 blanks. With no line end, `first` is 1
        // and the extra character is dropped. Either way at most `length` characters reach the
        // buffer.
        int lineEnd = DEMFileIO::FindEOLRev(text, count);
        int first = lineEnd >= 0 ? lineEnd + 1 : std::max(0, count - length);
        std::memcpy(buffer, text + first, static_cast<std::size_t>(count - first));
        DEMFileIO::PadBuffer(buffer, count - first, length);
        start = from + first;
    }
    if (text != window)
        std::free(text);
    return ok;
}

// The record taken is the one that ends before the stream's position, and the stream is left at
// that record's start, so repeated calls walk the file from back to front. At the start of the
// file the result is false.
bool readBackward(std::FILE* stream, char* buffer, int length)
{
    off_t position = ftello(stream);
    off_t start = 0;
    return position > 0 && readRecordEndingAt(stream, contentEnd(stream, position), buffer, length, start) &&
           fseeko(stream, start, SEEK_SET) == 0;
}

// This moves the stream and does not put it back; GetLastDEMRecord does that.
bool readLast(std::FILE* stream, char* buffer, int length)
{
    if (fseeko(stream, 0, SEEK_END) != 0)
        return false;
    off_t start = 0;
    return readRecordEndingAt(stream, contentEnd(stream, ftello(stream)), buffer, length, start);
}

} // namespace

// The buffer must have room for `length` characters and gets no terminating zero. Shorter records
// are padded with blanks, so a caller can address fields by column. A non-null handle is refused,
// and a length of 0 succeeds without touching the stream.
bool DEMFileIO::GetDEMRecord(void* handle, std::FILE* stream, char* buffer, bool forward, int length)
{
    if (handle != nullptr || stream == nullptr || buffer == nullptr || length < 0)
        return false;
    if (length == 0)
        return true;
    return forward ? readForward(stream, buffer, length) : readBackward(stream, buffer, length);
}

bool DEMFileIO::GetLastDEMRecord(void* handle, std::FILE* stream, char* buffer, int length)
{
    if (handle != nullptr || stream == nullptr || buffer == nullptr || length < 1)
        return false;
    // The position is taken before anything moves. A stream that cannot seek, such as a pipe,
    // fails here with nothing read.
    off_t position = ftello(stream);
    if (position < 0)
        return false;
    bool ok = readLast(stream, buffer, length);
    // The seek comes first in the condition so that it runs even when the read failed; with `ok`
    // in front, a failure would leave the stream near the end of the file.
    return fseeko(stream, position, SEEK_SET) == 0 && ok;
}

// The characters go out as given, with no padding and no line end added. True means that stdio
// accepted them; they may still be in its buffer, so a full disk can show up only at a flush or at
// the close.
bool DEMFileIO::PutDEMRecord(void* handle, std::FILE* stream, char const* record, int length)
{
    if (handle != nullptr || stream == nullptr || record == nullptr || length < 0)
        return false;
    std::size_t count = static_cast<std::size_t>(length);
    return std::fwrite(record, 1, count, stream) == count;
}

// The destination needs `width` + 1 characters. Only trailing blanks are trimmed: " AB " in width
// 4 gives " AB". Bad arguments leave the destination as it was.
void DEMFileIO::GetString(char const* field, char* destination, int width, bool trim)
{
    if (field == nullptr || destination == nullptr || width < 1)
        return;
    int n = boundedLength(field, width);
    std::memcpy(destination, field, static_cast<std::size_t>(n));
    if (trim)
        while (n > 0 && isBlank(destination[n - 1]))
            --n;
    destination[n] = '\0';
}

void DEMFileIO::GetChar(char const* field, char& value)
{
    if (field != nullptr)
        value = field[0];
}

void DEMFileIO::GetInt(char const* field, int& value, int width)
{
    if (field != nullptr && width >= 1)
        value = DEMSupport::parseInt(field, width);
}

// The value is written only when the field passes the test, so a default set by the caller
// survives a blank field or one with letters in it.
bool DEMFileIO::GetCheckedInt(char const* field, int& value, int width)
{
    if (!IsFieldNumeric(field, width))
        return false;
    GetInt(field, value, width);
    return true;
}

void DEMFileIO::GetDouble(char const* field, double& value, int width)
{
    if (field == nullptr || width < 1)
        return;
    int i = 0;
    while (i < width && isBlank(field[i]))
        ++i;
    // A blank field leaves no characters to convert and gives 0.0. IsFieldBlank is the way to tell
    // that from a written zero.
    value = readReal(field + i, width - i);
}

void DEMFileIO::GetFloat(char const* field, float& value, int width)
{
    // Without this check GetDouble would return early and leave `wide` at 0, which would then
    // overwrite the caller's value.
    if (field == nullptr || width < 1)
        return;
    double wide = 0.0;
    GetDouble(field, wide, width);
    value = DEMSupport::toFloat(wide);
}

// This tests the characters, not the syntax: at least one digit, and otherwise only blanks, signs
// and points. "1.2.3" passes, while "1.0D+02" fails because of its exponent letter.
bool DEMFileIO::IsFieldNumeric(char const* field, int width)
{
    if (field == nullptr || width < 1)
        return false;
    bool digit = false;
    for (int i = 0; i < width; ++i) {
        char c = field[i];
        if (isDigit(c))
            digit = true;
        else if (!isBlank(c) && c != '+' && c != '-' && c != '.')
            return false;
    }
    return digit;
}

// A null field or a width below 1 counts as blank.
bool DEMFileIO::IsFieldBlank(char const* field, int width)
{
    if (field == nullptr || width < 1)
        return true;
    for (int i = 0; i < width; ++i)
        if (!isBlank(field[i]))
            return false;
    return true;
}

// Text longer than the field is cut, shorter text is padded with blanks, and null text blanks the
// field. No terminator is written, so the next field in the record is not touched.
void DEMFileIO::PutString(char* field, char const* text, int width)
{
    if (field == nullptr || width < 1)
        return;
    int n = text == nullptr ? 0 : boundedLength(text, width);
    if (n > 0)
        std::memcpy(field, text, static_cast<std::size_t>(n));
    PadBuffer(field, n, width);
}

void DEMFileIO::PutChar(char* field, char value)
{
    if (field != nullptr)
        field[0] = value;
}

void DEMFileIO::PutInt(char* field, int value, int width)
{
    if (field == nullptr || width < 1)
        return;
    // Negating the lowest int would overflow, so the sign is taken off in a wider type.
    long long wide = value;
    unsigned long long magnitude = static_cast<unsigned long long>(wide < 0 ? -wide : wide);
    int digits = decimalDigits(magnitude);
    int columns = digits + (wide < 0 ? 1 : 0);
    if (columns > width) {
        fillAsterisks(field, width);
        return;
    }
    // For -42 in width 6, `columns` is 3, so three blanks come first and the digits then fill in
    // from the right: 2, 4 and the minus sign. In width 2 the same value becomes "**".
    PadBuffer(field, 0, width - columns);
    char* out = field + width;
    do {
        *--out = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (wide < 0)
        *--out = '-';
}

void DEMFileIO::PutDoubleF(char* field, double value, int width, int decimals)
{
    if (field == nullptr || width < 1)
        return;
    decimals = std::max(decimals, 0);
    PadBuffer(field, 0, width);
    // The text has at least a digit, the point and the decimals.
    if (!std::isfinite(value) || decimals > width - 2) {
        fillAsterisks(field, width);
        return;
    }
    // The value is rounded, halves away from zero, to a whole number of its last decimal place,
    // and its digits are then split by a point. For 3.14159 with 2 decimals `scaled` is 314, and
    // width 8 gets four blanks and "3.14". A product beyond the double range, such as 1e308 with 2
    // decimals, ends in asterisks.
    double scaled = std::floor(std::fabs(value) * powerOfTen(decimals) + 0.5);
    if (!std::isfinite(scaled)) {
        fillAsterisks(field, width);
        return;
    }
    // The exact digits of a whole double: at most 309 of them.
    char digits[320];
    int count = std::snprintf(digits, sizeof digits, "%.0f", scaled);
    if (count < 1 || count >= static_cast<int>(sizeof digits)) {
        fillAsterisks(field, width);
        return;
    }
    bool negative = value < 0;
    // At least one digit must stand before the point, so small numbers get leading zeros. For 0.05
    // with 2 decimals the digits are "5", `padded` is 3, and the text is "0.05".
    int padded = std::max(count, decimals + 1);
    int total = (negative ? 1 : 0) + padded + 1;
    if (total > width) {
        fillAsterisks(field, width);
        return;
    }
    char* out = field + (width - total);
    if (negative)
        *out++ = '-';
    int point = padded - decimals;
    // The loop runs one step past the last digit so that the point is still written with 0
    // decimals, as in "314.".
    for (int j = 0; j <= padded; ++j) {
        if (j == point)
            *out++ = '.';
        if (j < padded)
            *out++ = j < padded - count ? '0' : digits[j - (padded - count)];
    }
}

// Gives a Fortran-style mantissa, from 0.1 up to 1 apart from rounding: 1234.5 becomes 0.12345 and
// 4, and 1000 becomes 0.1 and 4. Zero loses its sign, and infinities and NaN pass through with
// exponent 0.
void DEMFileIO::SplitDouble(double value, double& mantissa, int& exponent)
{
    if (value == 0.0 || !std::isfinite(value)) {
        mantissa = value == 0.0 ? 0.0 : value;
        exponent = 0;
        return;
    }
    // The added 1 puts the first digit just after the point. It also means 1.5e308 has exponent
    // 309, whose power of ten is infinite as a double.
    exponent = static_cast<int>(std::floor(std::log10(std::fabs(value)))) + 1;
    // Powers of ten beyond the double range are applied in two steps.
    if (exponent > 308)
        mantissa = value / 1e308 / std::pow(10.0, exponent - 308);
    else if (exponent < -307)
        mantissa = value * 1e308 / std::pow(10.0, exponent + 308);
    else
        mantissa = value / std::pow(10.0, exponent);
}

void DEMFileIO::PutDouble(char* field, double value, int width, int decimals, char format)
{
    if (field == nullptr || width < 1)
        return;
    if (format == 'F' || format == 'f') {
        PutDoubleF(field, value, width, decimals);
        return;
    }
    decimals = std::max(decimals, 0);
    PadBuffer(field, 0, width);
    if (!std::isfinite(value)) {
        fillAsterisks(field, width);
        return;
    }
    double mantissa = 0.0;
    int exponent = 0;
    SplitDouble(value, mantissa, exponent);
    unsigned magnitude = static_cast<unsigned>(exponent < 0 ? -exponent : exponent);
    int exponentDigits = std::max(2, decimalDigits(magnitude));
    int exponentPart = exponentDigits + 2;
    // The mantissa takes its decimals, the "0." before them and a minus sign if there is one. With
    // 1234.5, width 12, 5 decimals and format D, that is 7 characters, and the exponent part takes
    // 4, so the field is one blank and "0.12345D+04".
    int mantissaPart = decimals + 2 + (mantissa < 0 ? 1 : 0);
    int total = mantissaPart + exponentPart;
    if (total > width) {
        // A field that is slightly too narrow loses decimals rather than its whole value, up to
        // about a third of them. With 15 decimals up to 5 may go: a negative number then needs 22
        // characters, so width 21 keeps 14 decimals and any width below 17 gives asterisks.
        if (width < total - static_cast<int>(std::nearbyint(0.34 * decimals))) {
            fillAsterisks(field, width);
            return;
        }
        int excess = total - width;
        decimals -= excess;
        mantissaPart -= excess;
        total = width;
    }
    char* out = field + (width - total);
    // A mantissa that rounds up to 1 still fits: 0.9999 with 2 decimals becomes "1.00", as wide as
    // "0.99", and the exponent stays right.
    PutDoubleF(out, mantissa, mantissaPart, decimals);
    out += mantissaPart;
    *out++ = (format == 'E' || format == 'e') ? 'E' : 'D';
    *out++ = exponent < 0 ? '-' : '+';
    char* last = out + exponentDigits;
    // The count of digits is fixed beforehand, so exponent 4 is written as "04"; three digits
    // appear only from 100 on.
    for (char* digit = last; digit != out;) {
        *--digit = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    }
}

// The widening is exact, so decimals beyond a float's precision show its binary value: 0.1f with
// 10 decimals in format F gives 0.1000000015.
void DEMFileIO::PutFloat(char* field, float value, int width, int decimals, char format)
{
    PutDouble(field, static_cast<double>(value), width, decimals, format);
}

// The destination needs `count` + 1 characters and is terminated in every case; a null source
// gives an empty string.
void DEMFileIO::CopyBuffer(char* destination, char const* source, int count)
{
    if (destination == nullptr)
        return;
    int n = (source == nullptr || count < 1) ? 0 : boundedLength(source, count);
    if (n > 0)
        std::memcpy(destination, source, static_cast<std::size_t>(n));
    destination[n] = '\0';
}

// Unlike CopyBuffer this writes no terminator, so characters beyond the copied ones keep their old
// content.
void DEMFileIO::CopyChars(char* destination, char const* source, int count)
{
    if (destination == nullptr || source == nullptr || count < 1)
        return;
    std::memcpy(destination, source, static_cast<std::size_t>(boundedLength(source, count)));
}

// `to` is exclusive, and nothing happens when `from` has reached it, so callers need no check for
// a record that is already full.
void DEMFileIO::PadBuffer(char* buffer, int from, int to)
{
    if (buffer != nullptr && from < to)
        std::memset(buffer + from, ' ', static_cast<std::size_t>(to - from));
}

int DEMFileIO::FindEOL(char const* buffer, int count)
{
    if (buffer == nullptr)
        return -1;
    int i = 0;
    // Eight characters at a time while none of them is a CR or an LF.
    std::uint64_t const ones = 0x0101010101010101ull;
    // The exclusive or turns a matching byte into zero, and subtracting 1 from a zero byte borrows
    // and sets its high bit. An LF gives 0x00, then 0xFF, which is caught; an A (0x41) gives 0x4B,
    // then 0x4A, which is not.
    std::uint64_t const highs = 0x8080808080808080ull;
    for (; count - i >= 8; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, buffer + i, sizeof word);
        std::uint64_t lf = word ^ (ones * '\n');
        std::uint64_t cr = word ^ (ones * '\r');
        // The test only says that the word holds a line end, not where, so it does not depend on
        // byte order. The loop below finds the first one and also handles the last few characters
        // that do not fill a word.
        if ((((lf - ones) & ~lf) | ((cr - ones) & ~cr)) & highs)
            break;
    }
    for (; i < count; ++i)
        if (isLineEnd(buffer[i]))
            return i;
    return -1;
}

// For a CR LF pair this gives the LF, where FindEOL gives the CR, so the result plus 1 is the
// start of the following text.
int DEMFileIO::FindEOLRev(char const* buffer, int count)
{
    if (buffer == nullptr)
        return -1;
    for (int i = count - 1; i >= 0; --i)
        if (isLineEnd(buffer[i]))
            return i;
    return -1;
}

// The cursor and the count move together, so their sum keeps pointing at the end of the text.
// False means that only blanks were left, or that the cursor was null.
bool DEMFileIO::FindNonSpace(char const*& cursor, int& remaining)
{
    if (cursor == nullptr)
        return false;
    while (remaining > 0 && isBlank(*cursor)) {
        ++cursor;
        --remaining;
    }
    return remaining > 0;
}

bool DEMFileIO::IsFloatChar(char c) { return isDigit(c) || c == '+' || c == '-' || c == '.'; }

// The title must be zero-terminated. The offsets are set only on success and mark where each part
// begins: "LAT::39 LONG::-105 (SDTS)" gives 0, 8 and 19.
bool DEMFileIO::IsSDTSHeader(char const* title, int& latitudeOffset, int& longitudeOffset, int& sdtsOffset)
{
    if (title == nullptr)
        return false;
    char const* latitude = std::strstr(title, pszMarkerLAT);
    char const* longitude = std::strstr(title, pszMarkerLON);
    char const* sdts = std::strstr(title, pszMarkerSDTS1);
    if (sdts == nullptr)
        sdts = std::strstr(title, pszMarkerSDTS2);
    if (latitude == nullptr || longitude == nullptr || sdts == nullptr || longitude == title || sdts == title ||
        !(latitude < longitude && longitude < sdts))
        return false;
    latitudeOffset = static_cast<int>(latitude - title);
    longitudeOffset = static_cast<int>(longitude - title);
    sdtsOffset = static_cast<int>(sdts - title);
    return true;
}

bool DEMFileIO::GetSDTSDouble(char const* text, int length, double& value, int& consumed)
{
    if (text == nullptr || length < 1)
        return false;
    length = boundedLength(text, length);
    char const* cursor = text;
    int remaining = length;
    // A hemisphere letter fails here, which is how GetSDTSDegrees notices that the numbers are
    // over.
    if (!FindNonSpace(cursor, remaining) || !IsFloatChar(*cursor))
        return false;
    double number = readReal(cursor, remaining);
    int run = 0;
    bool digit = false;
    while (run < remaining && IsFloatChar(cursor[run]))
        digit = isDigit(cursor[run++]) || digit;
    if (!digit)
        return false;
    value = number;
    // The blanks skipped in front count as consumed, so the caller can resume right after the
    // number: " 45 30" gives 45 and 3.
    consumed = static_cast<int>(cursor - text) + run;
    return true;
}

// Reads up to three numbers as degrees, minutes and seconds, with missing ones taken as 0.
// "LAT::39 30 36 S" gives 39 + 0.5 + 0.01, made negative by the S: -39.51. `degrees` is left alone
// when there is no number.
bool DEMFileIO::GetSDTSDegrees(char const* text, int length, double& degrees)
{
    if (text == nullptr || length < 1)
        return false;
    length = boundedLength(text, length);
    bool latitude = false;
    bool longitude = false;
    int position = 0;
    if (startsWith(text, length, pszMarkerLAT)) {
        latitude = true;
        position = static_cast<int>(std::strlen(pszMarkerLAT));
    } else if (startsWith(text, length, pszMarkerLON)) {
        longitude = true;
        position = static_cast<int>(std::strlen(pszMarkerLON));
    }
    double parts[3] = {0.0, 0.0, 0.0};
    int read = 0;
    while (read < 3) {
        int used = 0;
        if (!GetSDTSDouble(text + position, length - position, parts[read], used))
            break;
        position += used;
        ++read;
    }
    if (read == 0)
        return false;
    double angle = std::fabs(parts[0]) + std::fabs(parts[1]) / 60.0 + std::fabs(parts[2]) / 3600.0;
    // The sign bit is tested because "-0 30" reads its degrees as minus zero, which is not less
    // than 0; the result is -0.5.
    if (std::signbit(parts[0]))
        angle = -angle;
    char const* cursor = text + position;
    int remaining = length - position;
    // A letter counts only with its own marker, S after LAT:: and W after LONG::. The sign is
    // forced rather than flipped, so "LONG::-105 W" stays at -105.
    if (FindNonSpace(cursor, remaining) && ((latitude && *cursor == 'S') || (longitude && *cursor == 'W')))
        angle = -std::fabs(angle);
    degrees = angle;
    return true;
}

// Removes the characters from `from` up to but not including `to`: "ABCDEF" with 1 and 3 becomes
// "ADEF". A range that goes past the end of the text changes nothing.
void DEMFileIO::TrimSDTSLatLon(char* text, int from, int to)
{
    if (text == nullptr || from < 0 || from >= to)
        return;
    std::size_t size = std::strlen(text);
    if (static_cast<std::size_t>(to) > size)
        return;
    // The ranges overlap, which memmove allows, and the extra character carries the terminating
    // zero along.
    std::memmove(text + from, text + to, size - static_cast<std::size_t>(to) + 1);
}
