// Fixed-width DEM fields: readers, Fortran-style writers against worked examples and an
// independent model, the line-end search and the latitude and longitude of converted titles.
#include "InternalFormats/DEM/DEMFileIO.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace {

// A field written into the middle of a buffer, so that writes outside it show.
std::string written(int width, void (*write)(char*, int, void const*), void const* argument)
{
    // Two guard characters stand on each side of the field. A writer that starts early, runs long
    // or adds a terminating zero changes one of them.
    std::string buffer(width + 4, '#');
    // The writer gets a pointer to the field's first column, not to the buffer, so it sees the
    // field as it would lie in the middle of a record.
    write(&buffer[2], width, argument);
    EXPECT_EQ(buffer.substr(0, 2), "##");
    EXPECT_EQ(buffer.substr(width + 2), "##");
    return buffer.substr(2, width);
}

std::string putInt(int value, int width)
{
    // A lambda without captures converts to the plain function pointer that written() takes, so
    // the value has to travel by address. It stays alive because written() calls the writer before
    // it returns.
    return written(width, [](char* f, int w, void const* v) { DEMFileIO::PutInt(f, *static_cast<int const*>(v), w); },
                   &value);
}

// Bundles what a real field needs besides its width, because written() passes just one untyped
// pointer.
struct RealArgs {
    double value;
    int decimals;
    char letter;
};

std::string putDouble(double value, int width, int decimals, char letter)
{
    RealArgs args{value, decimals, letter};
    return written(width,
                   [](char* f, int w, void const* v) {
                       auto a = static_cast<RealArgs const*>(v);
                       DEMFileIO::PutDouble(f, a->value, w, a->decimals, a->letter);
                   },
                   &args);
}

double const kNaN = std::numeric_limits<double>::quiet_NaN();
double const kInf = std::numeric_limits<double>::infinity();

TEST(DEMFieldWriters, IntegersFitTheirColumnsOrBecomeAsterisks)
{
    // The minus sign takes a column like any digit: -9999 fills five columns, while -10000 needs
    // six and becomes five asterisks. INT_MIN is included because its magnitude does not fit an
    // int, so a writer that merely negates the value would overflow.
    struct Case {
        int value;
        int width;
        char const* text;
    } const cases[] = {
        {-32767, 6, "-32767"},   {1000000, 6, "******"},  {99999, 5, "99999"},
        {-9999, 5, "-9999"},     {100000, 5, "*****"},    {-10000, 5, "*****"},
        {0, 1, "0"},             {-1, 1, "*"},            {7, 4, "   7"},
        {INT_MIN, 11, "-2147483648"}, {INT_MIN, 10, "**********"}, {INT_MAX, 12, "  2147483647"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(putInt(c.value, c.width), c.text) << c.value << " I" << c.width;
}

TEST(DEMFieldWriters, RealsMatchWorkedExamples)
{
    // An exponent field may give up some decimals to fit. For -30 with 6 decimals the full text
    // "-0.300000E+02" has 13 columns, so width 12 drops one decimal. Width 10 would need three
    // dropped, more than the two that 6 decimals allow, and gives asterisks.
    struct Case {
        double value;
        int width;
        int decimals;
        char letter;
        char const* text;
    } const cases[] = {
        // Fixed point: rounded half up in magnitude, the sign kept for values below zero.
        {30, 7, 4, 'F', "30.0000"},
        {0.05, 6, 2, 'F', "  0.05"},
        {0.999996, 8, 5, 'F', " 1.00000"},
        {-1.5, 6, 2, 'F', " -1.50"},
        {0.125, 5, 2, 'f', " 0.13"},
        {2.5, 3, 0, 'F', " 3."},
        {-2.5, 4, 0, 'F', " -3."},
        {-0.001, 6, 2, 'F', " -0.00"},
        {123456.0, 6, 1, 'F', "******"},
        // Exponent forms: a mantissa in [0.1, 1), at least two exponent digits.
        {1234.5, 24, 15, 'D', "   0.123450000000000D+04"},
        {30, 12, 6, 'E', "0.300000E+02"},
        {0, 24, 15, 'D', "   0.000000000000000D+00"},
        {-30, 12, 6, 'E', "-0.30000E+02"},
        {0.00123, 12, 4, 'e', "  0.1230E-02"},
        {1e100, 12, 4, 'D', " 0.1000D+101"},
        {3.4028234663852886e38, 24, 15, 'D', "   0.340282346638529D+39"},
        {5e-324, 14, 3, 'E', "    0.494E-323"},
        {1.5e308, 14, 3, 'E', "    0.150E+309"},
        // Too wide for the decimals that may be dropped.
        {-30, 10, 6, 'E', "**********"},
        {123.0, 5, 2, 'E', "*****"},
        // Never a number from NaN or infinity.
        {kNaN, 6, 2, 'F', "******"},
        {kInf, 12, 6, 'E', "************"},
        {-kInf, 24, 15, 'D', "************************"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(putDouble(c.value, c.width, c.decimals, c.letter), c.text)
            << c.value << " " << c.letter << c.width << "." << c.decimals;
    // The float writer is the double writer of the widened value.
    std::string field(12, '#');
    // The text is exactly 12 characters long, so the field is filled without padding and the
    // digits of the float show directly.
    DEMFileIO::PutFloat(&field[0], 30.0f, 12, 6, 'E');
    EXPECT_EQ(field, "0.300000E+02");
}

TEST(DEMFieldWriters, TextIsCutOrPadded)
{
    std::string fifty(50, 'x');
    // The odd character sits in the last column that survives a cut to 40, so a cut one column
    // short or a shifted copy shows in the comparison.
    fifty[39] = 'y';
    std::string field(42, '#');
    DEMFileIO::PutString(&field[1], fifty.c_str(), 40);
    EXPECT_EQ(field, "#" + fifty.substr(0, 40) + "#");
    field.assign(6, '#');
    DEMFileIO::PutString(&field[1], "ab", 4);
    EXPECT_EQ(field, "#ab  #");
    // A null text counts as an empty one: the "ab" left by the previous call must be overwritten
    // with blanks.
    DEMFileIO::PutString(&field[1], nullptr, 4);
    EXPECT_EQ(field, "#    #");
    // Just one column changes; the blanks after it stay as they were.
    DEMFileIO::PutChar(&field[1], 'Q');
    EXPECT_EQ(field, "#Q   #");
    // A width below 1 writes nothing.
    DEMFileIO::PutInt(&field[1], 5, 0);
    // A negative width has to be caught as well as zero, before it serves as a count or an offset.
    DEMFileIO::PutDouble(&field[1], 5, -1, 2, 'D');
    EXPECT_EQ(field, "#Q   #");
}

// The writers restated from the format's rules, in a different way from the library: strings
// and 64-bit integer arithmetic in place of digit placement.
std::string stars(int width) { return std::string(width, '*'); }

std::string rightAligned(std::string const& text, int width)
{
    // This test must come before the subtraction below, which is unsigned: with a text longer than
    // the field it would wrap to a huge count of spaces.
    if (static_cast<int>(text.size()) > width)
        return stars(width);
    return std::string(width - text.size(), ' ') + text;
}

std::string modelInt(int value, int width) { return rightAligned(std::to_string(value), width); }

std::string modelFixed(double value, int width, int decimals)
{
    if (!std::isfinite(value))
        return stars(width);
    // Scaling turns the wanted decimals into whole units, and floor(x + 0.5) on the magnitude
    // rounds halves away from zero: 0.125 with 2 decimals gives 12.5 + 0.5 = 13, printed as 0.13.
    double scaled = std::floor(std::fabs(value) * std::pow(10.0, decimals) + 0.5);
    // A finite value can still overflow when multiplied by the power of ten, so the check is
    // repeated on the product.
    if (!std::isfinite(scaled))
        return stars(width);
    // The sign comes from the value before rounding, so -0.001 with 2 decimals prints as -0.00. A
    // negative zero is not below zero and gets no sign.
    std::string sign = value < 0 ? "-" : "";
    // The limit lies below 2^63, so the integer conversion further down is always in range.
    if (scaled >= 9e18) {
        // Beyond 64-bit integers: the exact digits of the whole double.
        char digits[400];
        // The largest double has 309 digits before the point, which the 400 characters hold. The
        // point is then put in by splitting the digit string, with no further arithmetic.
        std::snprintf(digits, sizeof digits, "%.0f", scaled);
        std::string all = digits;
        return rightAligned(sign + all.substr(0, all.size() - decimals) + "." + all.substr(all.size() - decimals), width);
    }
    unsigned long long whole = static_cast<unsigned long long>(scaled);
    // Ten to the power of decimals, the divisor that separates the whole part from the fraction.
    // The random test asks for at most 15 decimals, which fits easily in 64 bits.
    unsigned long long unit = 1;
    for (int i = 0; i < decimals; ++i)
        unit *= 10;
    // The remainder loses its leading zeros: 0.05 with 2 decimals has 5 % 100 = "5", which the
    // insertion below pads to "05".
    std::string fraction = std::to_string(whole % unit);
    // With unit 1 the remainder is "0", which must go so that 2.5 prints as "3." and not "3.0".
    if (decimals == 0)
        fraction.clear();
    else
        fraction.insert(0, decimals - fraction.size(), '0');
    return rightAligned(sign + std::to_string(whole / unit) + "." + fraction, width);
}

std::string modelExponent(double value, int width, int decimals, char letter)
{
    if (!std::isfinite(value))
        return stars(width);
    int exponent = 0;
    double mantissa = 0;
    // Zero keeps exponent 0 and mantissa 0, because its logarithm is minus infinity and could not
    // be converted to an int.
    if (value != 0) {
        // Adding one to the floor of the logarithm puts the mantissa in [0.1, 1): for 1234.5 the
        // floor is 3, the exponent 4 and the mantissa 0.12345.
        exponent = static_cast<int>(std::floor(std::log10(std::fabs(value)))) + 1;
        mantissa = value / std::pow(10.0, exponent);
    }
    std::string digits = std::to_string(std::abs(exponent));
    if (digits.size() < 2)
        digits.insert(0, 2 - digits.size(), '0');
    // The two extra columns hold the exponent letter and its sign, so +04 with its letter takes
    // four.
    int exponentColumns = static_cast<int>(digits.size()) + 2;
    // The decimals plus "0." and, for a negative value, the minus sign.
    int mantissaColumns = decimals + 2 + (mantissa < 0 ? 1 : 0);
    if (mantissaColumns + exponentColumns > width) {
        int excess = mantissaColumns + exponentColumns - width;
        // About a third of the decimals may be dropped, rounded to the nearest whole number: 6
        // decimals give 2.04, so at most 2. A larger excess fills the field with asterisks.
        if (excess > static_cast<int>(std::nearbyint(0.34 * decimals)))
            return stars(width);
        // For -30 with width 12 and 6 decimals the columns are 9 + 4 = 13. The excess of 1 leaves
        // 5 decimals in 8 mantissa columns: "-0.30000".
        decimals -= excess;
        mantissaColumns -= excess;
    }
    // The exponent is already settled here, so a mantissa that rounds up to one stays that way:
    // 9.999 with 2 decimals gives 1.00E+01. It has as many columns as 0.99, so the width still
    // holds.
    std::string text = modelFixed(mantissa, mantissaColumns, decimals);
    text += (letter == 'E' || letter == 'e') ? 'E' : 'D';
    text += exponent < 0 ? '-' : '+';
    text += digits;
    return rightAligned(text, width);
}

TEST(DEMFieldWriters, AgreeWithAnIndependentModelOverRandomValues)
{
    // The fixed seed makes a failing case come back on the next run with the same standard
    // library.
    std::mt19937_64 random(20240607);
    std::uniform_int_distribution<int> widths(1, 30);
    std::uniform_int_distribution<int> exponents(-14, 14);
    std::uniform_real_distribution<double> mantissas(1.0, 10.0);
    std::uniform_int_distribution<int> kinds(0, 9);
    char const letters[] = {'F', 'E', 'D', 'f', 'e', 'd'};
    int mismatches = 0;
    for (int n = 0; n < 10000; ++n) {
        int width = widths(random);
        // Decimals stay within the field width and at most 15. Widths are still often too small
        // for the value, so asterisks and dropped decimals are compared too.
        int decimals = std::uniform_int_distribution<int>(0, std::min(width, 15))(random);
        // Magnitudes reach almost 1e15. With 15 decimals the scaled value then passes 9e18, which
        // takes the model through its digit-string branch.
        double value = mantissas(random) * std::pow(10.0, exponents(random));
        switch (kinds(random)) {
        case 0: value = std::floor(value); break;                       // whole numbers
        case 1: value = std::floor(value * 2) / 2; break;               // halves: rounding ties
        case 2: value = static_cast<double>(static_cast<int>(value)) / 1000; break;
        case 3: value = 0; break;
        default: break;
        }
        // Applied after the special kinds, so a zero can become a negative zero, which the model
        // prints without a sign.
        if (random() & 1)
            value = -value;
        // The remainder keeps the sign of the dividend, so the integers run from -99999999 to
        // 99999999, at most nine columns.
        int integer = static_cast<int>(static_cast<std::int64_t>(random()) % 100000000);
        EXPECT_EQ(putInt(integer, width), modelInt(integer, width)) << integer << " I" << width;
        char letter = letters[random() % 6];
        std::string expected = (letter == 'F' || letter == 'f') ? modelFixed(value, width, decimals)
                                                                : modelExponent(value, width, decimals, letter);
        std::string actual = putDouble(value, width, decimals, letter);
        // Mismatches are all counted but just the first 20 are printed, so a broken writer does
        // not flood the log. The hexadecimal form gives the exact double needed to repeat a case.
        if (actual != expected && ++mismatches <= 20)
            ADD_FAILURE() << std::hexfloat << value << std::defaultfloat << " (" << value << ") " << letter << width
                          << "." << decimals << ": '" << actual << "' expected '" << expected << "'";
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(DEMFieldReaders, ReadOnlyTheirColumns)
{
    // Each field is followed by characters that would change the value if they were read.
    char text[] = "  12345 0.123450000000000D+049 0.300000E+0234";
    int integer = 0;
    // Four columns hold "  12"; one column more would give 123.
    DEMFileIO::GetInt(text, integer, 4);
    EXPECT_EQ(integer, 12);
    double real = 0;
    // The 22 columns end at D+04. Reading the 9 behind them would turn the exponent into 49.
    DEMFileIO::GetDouble(text + 7, real, 22);
    EXPECT_EQ(real, 1234.5);
    DEMFileIO::GetDouble(text + 31, real, 12);
    EXPECT_EQ(real, 30.0);
    float single = 0;
    DEMFileIO::GetFloat(text + 31, single, 12);
    EXPECT_EQ(single, 30.0f);
    // Neighbouring fields share the buffer, so it must be unchanged once the readers have
    // returned.
    EXPECT_STREQ(text, "  12345 0.123450000000000D+049 0.300000E+0234");

    char blank[] = "      9";
    // The preset shows that a blank field really stores zero and does not leave the old value in
    // place.
    real = 7;
    DEMFileIO::GetDouble(blank, real, 6);
    EXPECT_EQ(real, 0.0);
    char lower[] = "-0.25d+01";
    DEMFileIO::GetDouble(lower, real, 9);
    EXPECT_EQ(real, -2.5);
    // This is 5e308, above the largest double, so the result is infinity and not an error or a
    // clamped number.
    char huge[] = "0.5D+309";
    DEMFileIO::GetFloat(huge, single, 8);
    EXPECT_TRUE(std::isinf(single));
    // As a double this lies slightly above the largest float, yet that float is the nearest one,
    // so the result must not become infinity.
    char nearMax[] = "0.340282350000000D+39";
    DEMFileIO::GetFloat(nearMax, single, 21);
    EXPECT_EQ(single, std::numeric_limits<float>::max());
}

TEST(DEMFieldReaders, IntegersFollowAtoiAndSaturate)
{
    struct Case {
        char const* field;
        int value;
    } const cases[] = {
        {"  -32767", -32767}, {"+42", 42},   {"  12 3", 12},        {"abc", 0},       {"", 0},
        {"   -", 0},          {"99999999999", INT_MAX}, {"-99999999999", INT_MIN},
    };
    for (auto const& c : cases) {
        // The preset differs from every expected value, so the zeros for "abc", an empty field and
        // a lone sign prove that the result was written.
        int value = 5;
        // The empty field is still read with a width of 1, so the reader has to stop at the
        // terminating zero.
        DEMFileIO::GetInt(c.field, value, std::max<int>(1, static_cast<int>(std::strlen(c.field))));
        EXPECT_EQ(value, c.value) << "'" << c.field << "'";
    }
}

TEST(DEMFieldReaders, CheckedIntegersNeedADigitAndNothingForeign)
{
    // Digits, blanks, tabs, signs and points are accepted anywhere in the field, but the value is
    // what the leading integer gives: "1.5 " yields 1 and " -3+" yields -3. A foreign letter, or
    // no digit at all, refuses the field and leaves the preset 77.
    struct Case {
        char const* field;
        bool numeric;
        int value;
    } const cases[] = {
        {"  12", true, 12}, {"1.5 ", true, 1}, {" -3+", true, -3}, {"  1x", false, 77},
        {"    ", false, 77}, {" +. ", false, 77}, {"\t 4\t", true, 4},
    };
    for (auto const& c : cases) {
        int value = 77;
        EXPECT_EQ(DEMFileIO::GetCheckedInt(c.field, value, 4), c.numeric) << "'" << c.field << "'";
        EXPECT_EQ(value, c.value) << "'" << c.field << "'";
    }
    int value = 77;
    // A null field and a zero width are refused in the same way, with the value untouched.
    EXPECT_FALSE(DEMFileIO::GetCheckedInt(nullptr, value, 4));
    EXPECT_FALSE(DEMFileIO::GetCheckedInt("12", value, 0));
    EXPECT_EQ(value, 77);
    EXPECT_TRUE(DEMFileIO::IsFieldBlank(" \t ", 3));
    // With no columns to look at the field counts as blank, whatever the text holds.
    EXPECT_TRUE(DEMFileIO::IsFieldBlank("x", 0));
    EXPECT_FALSE(DEMFileIO::IsFieldBlank("  x", 3));
}

TEST(DEMFieldReaders, StringsStopAtZeroAndTrimOnlyWhenAsked)
{
    char destination[8];
    std::memset(destination, '#', sizeof destination);
    // Trimming applies to the four columns read, not to the whole source: "ab  " becomes "ab". The
    // terminating zero comes on top, so the destination needs width + 1 characters.
    DEMFileIO::GetString("ab  cd", destination, 4, true);
    EXPECT_STREQ(destination, "ab");
    DEMFileIO::GetString("ab  cd", destination, 4, false);
    EXPECT_STREQ(destination, "ab  ");
    DEMFileIO::GetString("ab", destination, 6, false);
    EXPECT_STREQ(destination, "ab");
    DEMFileIO::CopyBuffer(destination, "abcdef", 3);
    EXPECT_STREQ(destination, "abc");
    std::memset(destination, '#', sizeof destination);
    // Unlike CopyBuffer just above, this copy stops at the source's zero and adds none of its own,
    // so the old characters behind "ab" remain.
    DEMFileIO::CopyChars(destination, "ab", 5);
    EXPECT_EQ(std::string(destination, 4), "ab##");
    // Blanks go from the current length 1 up to width 3. The fourth character must survive, and a
    // length equal to the width changes nothing.
    DEMFileIO::PadBuffer(destination, 1, 3);
    EXPECT_EQ(std::string(destination, 4), "a  #");
    DEMFileIO::PadBuffer(destination, 3, 3);
    EXPECT_EQ(std::string(destination, 4), "a  #");
}

TEST(DEMLineEnds, SearchFindsWhatAPlainScanFinds)
{
    std::mt19937 random(7);
    char const alphabet[] = {' ', ' ', ' ', ' ', ' ', 'x', '\r', '\n', '\0', '7'};
    for (int n = 0; n < 20000; ++n) {
        int length = static_cast<int>(random() % 48);
        // The text is one character longer than the searched length. That last character may
        // itself be a line end, which a search running past its range would report.
        std::string text(static_cast<std::size_t>(length) + 1, ' ');
        // Mostly spaces, so that the word-at-a-time path runs over long stretches.
        int density = static_cast<int>(random() % 3);
        // The density is 0, 1 or 2 sixteenths, so a third of the texts are all spaces. The second
        // half of the alphabet also has a zero byte, which must not end the search.
        for (char& c : text)
            c = (random() % 16 < static_cast<unsigned>(density)) ? alphabet[5 + random() % 5] : alphabet[random() % 5];
        // Minus one is the expected answer when there is no line end, including for an empty
        // range.
        int first = -1;
        int last = -1;
        for (int i = 0; i < length; ++i)
            if (text[i] == '\r' || text[i] == '\n') {
                if (first < 0)
                    first = i;
                last = i;
            }
        ASSERT_EQ(DEMFileIO::FindEOL(text.data(), length), first) << n;
        ASSERT_EQ(DEMFileIO::FindEOLRev(text.data(), length), last) << n;
    }
}

TEST(DEMTitles, LatitudeAndLongitudeAreReadInDegrees)
{
    // Minutes and seconds add to the magnitude before the sign is applied: 38 + 52/60 + 30/3600 =
    // 38.875, and "-85 15" gives -85.25, not -84.75.
    struct Case {
        char const* text;
        bool ok;
        double degrees;
    } const cases[] = {
        {"LAT:: 38 52 30.000 N ", true, 38.875},
        {"LONG:: 122 30 0.000 W ", true, -122.5},
        {"LONG:: -85 15", true, -85.25},
        {"LAT:: 10 30 S", true, -10.5},
        {"LAT:: 10 W", true, 10.0},        // W belongs to longitudes only
        {"  -0 30", true, -0.5},           // the sign of a zero degree is kept
        {"LONG:: -122 30 W", true, -122.5}, // a negative angle marked W stays negative
        {"LAT:: N", false, 0},
        {"LAT:: +. 5", false, 0},
    };
    for (auto const& c : cases) {
        double degrees = 0;
        EXPECT_EQ(DEMFileIO::GetSDTSDegrees(c.text, static_cast<int>(std::strlen(c.text)), degrees), c.ok) << c.text;
        if (c.ok) {
            EXPECT_DOUBLE_EQ(degrees, c.degrees) << c.text;
        }
    }
    // The length bounds the numbers read.
    double degrees = 0;
    // Ten characters end inside the minutes, "LAT:: 38 5", so 5 minutes are read and no seconds.
    ASSERT_TRUE(DEMFileIO::GetSDTSDegrees("LAT:: 38 52 30", 10, degrees));
    EXPECT_DOUBLE_EQ(degrees, 38 + 5 / 60.0);
    double value = 0;
    int used = 0;
    ASSERT_TRUE(DEMFileIO::GetSDTSDouble("  12.5e3 ", 9, value, used));
    // The count covers the two leading blanks and "12.5". Reading stops at the e, so these numbers
    // take no exponent.
    EXPECT_EQ(used, 6);
}

TEST(DEMTitles, MarkersMustAppearInOrder)
{
    // The positions count from zero and point at the first character of each marker. For the last
    // one that is the opening parenthesis if there is one, which is why the first two cases both
    // give 23.
    struct Case {
        char const* title;
        bool found;
        int latitude, longitude, sdts;
    } const cases[] = {
        {"PLACE LAT:: 1 LONG:: 2 (SDTS x)", true, 6, 14, 23},
        {"PLACE LAT:: 1 LONG:: 2 SDTS x", true, 6, 14, 23},
        {"PLACE SDTS LAT:: 1 LONG:: 2", false, 0, 0, 0},
        {"PLACE LONG:: 2 LAT:: 1 (SDTS", false, 0, 0, 0},
        {"LONG:: 2 LAT:: 1 SDTS", false, 0, 0, 0},
        {"PLACE LAT:: 1 LONG:: 2", false, 0, 0, 0},
    };
    for (auto const& c : cases) {
        int latitude = -1, longitude = -1, sdts = -1;
        EXPECT_EQ(DEMFileIO::IsSDTSHeader(c.title, latitude, longitude, sdts), c.found) << c.title;
        if (c.found) {
            EXPECT_EQ(latitude, c.latitude);
            EXPECT_EQ(longitude, c.longitude);
            EXPECT_EQ(sdts, c.sdts);
        }
    }
    char title[] = "PLACE LAT:: 1 LONG:: 2 (SDTS x)";
    // Removes the characters from 6 up to but not including 23 and closes the gap in place, so the
    // title keeps its name and its SDTS part.
    DEMFileIO::TrimSDTSLatLon(title, 6, 23);
    EXPECT_STREQ(title, "PLACE (SDTS x)");
}

} // namespace
