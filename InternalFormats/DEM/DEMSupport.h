// Number conversions and stream measures that the DEM record classes share.
#ifndef VELL_INTERNALFORMATS_DEM_DEMSUPPORT_H
#define VELL_INTERNALFORMATS_DEM_DEMSUPPORT_H

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>

namespace DEMSupport {

// Characters of a record; buffers hold one more for a terminating zero.
int const kRecordLength = 1024;

// A record of spaces, terminated.
inline void blankRecord(char (&record)[kRecordLength + 1])
{
    for (int i = 0; i < kRecordLength; ++i)
        record[i] = ' ';
    record[kRecordLength] = '\0';
}

// Characters that the DEM fields treat as blank: the C locale's white space, whatever locale the
// host process has set.
inline bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

inline bool isLineEnd(char c) { return c == '\n' || c == '\r'; }

// The integer of a field as atoi reads one (leading blanks, a sign, digits up to the first other
// character), looking at no more than `width` characters; beyond int's range it saturates.
// `digits` tells whether the field held any digit where the integer stands.
inline int parseInt(char const* field, int width, bool& digits)
{
    int i = 0;
    while (i < width && isBlank(field[i]))
        ++i;
    bool negative = false;
    if (i < width && (field[i] == '-' || field[i] == '+'))
        negative = field[i++] == '-';
    long long magnitude = 0;
    long long const limit = static_cast<long long>(INT_MAX) + 1;
    digits = i < width && isDigit(field[i]);
    for (; i < width && isDigit(field[i]); ++i) {
        magnitude = magnitude * 10 + (field[i] - '0');
        if (magnitude > limit)
            magnitude = limit;
    }
    long long value = negative ? -magnitude : magnitude;
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

inline int parseInt(char const* field, int width)
{
    bool digits = false;
    return parseInt(field, width, digits);
}

// Narrows as the processor does (round to nearest, overflow to infinity) without leaving the
// range of defined conversions.
inline float toFloat(double value)
{
    if (std::fabs(value) > FLT_MAX && std::isfinite(value)) {
        // The largest double that still rounds to FLT_MAX is just below 2^128 - 2^103.
        float const bound = std::fabs(value) < 0x1.ffffffp127 ? FLT_MAX : HUGE_VALF;
        return value < 0 ? -bound : bound;
    }
    return static_cast<float>(value);
}

// True and the integer when `value` is a whole number within int's range.
inline bool wholeToInt(double value, int& out)
{
    if (!(value >= static_cast<double>(INT_MIN) && value <= static_cast<double>(INT_MAX)))
        return false;
    out = static_cast<int>(value);
    return true;
}

// Truncation toward zero that saturates at int's range; NaN gives 0.
inline int truncToInt(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (value <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(value);
}

// Rounding to nearest, ties to even, saturating like truncToInt.
inline int roundToInt(double value) { return truncToInt(std::nearbyint(value)); }

// Bytes between the stream's position and its end, or -1 when the stream cannot say.
long long bytesRemaining(std::FILE* stream);

} // namespace DEMSupport

#endif
