/*
 * Checks the codec property classes through their public setters and getters, mostly one class to
 * a test, with each test building its own objects. Tables of cases drive the repetitive checks,
 * and a row's factory or value is followed by the answer it must give. Refused input matters as
 * much as accepted input: after a setter returns false, the tests read the property back to see
 * that the earlier value or default still shows. Output variables often start at a value other
 * than the expected one, so that a getter that writes nothing is caught.
 */
#include "Vell/FormatCodecCorrelation.h"
#include "Vell/FormatCodecProperties.h"

#include "TestSupport.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <typeinfo>
#include <vector>

using namespace Vell;

namespace {

using VellTest::kNaN;
// Used both as a value and as an open limit. Limits are inclusive, so negative infinity is stored
// when the lower limit is negative infinity, and refused when the range is 0 to 1.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Concrete density for the tests. The class passes itself as the first template argument so that
// the clone has its own type, and the inherited constructors take x, y and units unchanged.
class TestDensity : public FormatCodecClonableProperty<TestDensity, FormatCodecDensity> {
public:
    using FormatCodecClonableProperty::FormatCodecClonableProperty;
    int getCapabilty() const override { return 3; }
};

// Sets mRequired to true on purpose: the identity test expects isRequired() to stay false, which
// shows that the thumbnail's answer does not come from this field.
class TestThumbnail : public FormatCodecClonableProperty<TestThumbnail, FormatCodecThumbnailInfo> {
public:
    TestThumbnail() { mRequired = true; }
};

// Adds nothing but the clone, which is enough to create a correlation set in the table below.
class TestCorrelationSet : public FormatCodecClonableProperty<TestCorrelationSet, FormatCodecCorrelationSet> {
};

// Pins the four numbers by which a caller tells properties apart, along with the two flags that a
// new property must answer with false.
TEST(FormatCodecProperties, IdentityOfEachClass)
{
    using P = FormatCodecPropertyInterface;
    // The classes take different constructor arguments, so a row holds a factory that returns the
    // common interface instead of a finished object.
    struct Case {
        std::function<P*()> make;
        int identifier;
        int dataType;
        int usage;
        int level;
    };
    // The numbers are written out rather than taken from the classes, so a changed answer fails
    // here. An identifier alone does not name a class: 0 is shared by the boolean, date, double,
    // int, string and thumbnail properties, which differ in data type (2, 8, 4, 3, 5 and 9), while
    // both correlation classes answer 7 and 9.
    std::vector<Case> const cases = {
        {[] { return new FormatCodecAssociation(FormatCodecAssociation::kPage, 1); }, 5, 9, -1, 1},
        {[] { return new FormatCodecBooleanProperty(true); }, 0, 2, -1, 1},
        {[] { return new FormatCodecColorProperty(FormatCodecColorProperty::kBackgroundColor); }, 8, 9, -1, 1},
        {[] { return new FormatCodecDataOrganization(FormatCodecDataOrganization::kTiled); }, 4, 9, -1, 1},
        {[] { return new FormatCodecDateProperty(2004); }, 0, 8, -1, 1},
        {[] { return new TestDensity(72.0, 72.0, FormatCodecDensity::kPerInch); }, 3, 9, -1, 1},
        {[] { return new FormatCodecDoubleProperty(0.0, 1.0, 0.5); }, 0, 4, -1, 1},
        {[] { return new FormatCodecIntProperty(0, 100, 50); }, 0, 3, -1, 1},
        {[] { return new FormatCodecStringProperty(AsciiStringBuffer("x"), 10); }, 0, 5, -1, 1},
        {[] { return new FormatCodecMultispectralReferenceName(AsciiStringBuffer("ref")); }, 9, 5, -1, 3},
        {[] { return new FormatCodecMultispectralBandName(0, FileSpecifier(), AsciiStringBuffer("b")); }, 10, 9, -1,
         1},
        {[] { return new FormatCodecMultispectralBucket(1, 2, AsciiStringBuffer("k")); }, 11, 9, -1, 2},
        {[] { return new FormatCodecSampleFormatProperty(FormatCodecSampleFormatProperty::kFloatingPoint); }, 14, 9,
         -1, 1},
        {[] { return new FormatCodecTransparency(FormatCodecTransparency::kKeyColors); }, 6, 9, -1, 1},
        {[] { return new FormatCodecVoidDataProperty(); }, 15, 0, 2, 1},
        {[] { return new TestThumbnail(); }, 0, 9, 2, 1},
        {[] { return new FormatCodecCorrelation(); }, 7, 9, 1, 1},
        {[] { return new FormatCodecGeoCorrelation(); }, 7, 9, 1, 1},
        {[] { return new TestCorrelationSet(); }, 16, 6, 1, 1},
        {[] { return new FormatCodecLatLonProperty(); }, 12, 9, -1, 1},
        {[] { return new FormatCodecPointProperty(); }, 13, 9, -1, 1},
    };
    for (Case const& c : cases) {
        // The factory hands over a raw pointer, which is owned from here on. It is deleted through
        // the interface type, which needs a virtual destructor there.
        std::unique_ptr<P> property(c.make());
        // typeid of a reference to a polymorphic object gives the class that was made, so a
        // failure names its row. Applied to the pointer, it would give the same interface type for
        // the whole table.
        FormatCodecPropertyInterface const& shown = *property;
        SCOPED_TRACE(typeid(shown).name());
        EXPECT_EQ(property->getIdentifier(), c.identifier);
        EXPECT_EQ(property->getDataType(), c.dataType);
        EXPECT_EQ(property->getUsage(), c.usage);
        EXPECT_EQ(property->getLevel(), c.level);
        EXPECT_FALSE(property->isRequired()) << "the thumbnail answers false whatever its field says";
        EXPECT_FALSE(property->isContextSensitive());
    }
}

// Both limits belong to the range, and a refused value must leave the stored one alone.
TEST(FormatCodecProperties, IntAcceptsOnlyValuesWithinItsLimits)
{
    FormatCodecIntProperty property(0, 100, 50);
    struct Case {
        int value;
        bool stored;
    };
    // The refused values come first, so they are tested against the constructor's 50. The extremes
    // of int would expose a range check that overflows by subtracting a limit.
    Case const cases[] = {{101, false}, {-1, false}, {std::numeric_limits<int>::min(), false},
                          {std::numeric_limits<int>::max(), false}, {0, true}, {100, true}, {73, true}};
    // Follows the last accepted value: it stays 50 through the four refusals, then becomes 0, 100
    // and 73.
    int expected = 50;
    for (Case const& c : cases) {
        EXPECT_EQ(property.setValue(c.value), c.stored) << c.value;
        if (c.stored)
            expected = c.value;
        EXPECT_EQ(property.getValue(), expected) << c.value;
    }
    // The default still has to read 50 although the current value is 73 by now; starting from 0
    // shows that the getter wrote it.
    int defaultValue = 0;
    int lower = 0;
    int upper = 0;
    property.getDefaultValue(defaultValue);
    property.getPropertyLimits(lower, upper);
    EXPECT_EQ(defaultValue, 50);
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(upper, 100);
}

// Every comparison with NaN is false. A check that refuses when value < lower or value > upper
// would therefore let NaN in; the range test has to demand that the value lies inside.
TEST(FormatCodecProperties, DoubleRefusesNaNAndValuesOutsideItsLimits)
{
    struct Case {
        double lower;
        double upper;
        double value;
        bool stored;
    };
    // The row with infinite limits and a NaN value shows that NaN is refused even when no finite
    // value is out of range. The last row turns this round: NaN limits contain nothing, so 0.0 is
    // refused.
    Case const cases[] = {
        {0.0, 1.0, kNaN, false},   {0.0, 1.0, 1.0000001, false}, {0.0, 1.0, -1e-300, false},
        {0.0, 1.0, kInf, false},   {0.0, 1.0, 0.0, true},        {0.0, 1.0, 1.0, true},
        {-kInf, kInf, kNaN, false}, {-kInf, kInf, -kInf, true},   {-kInf, kInf, 1e308, true},
        {kNaN, kNaN, 0.0, false},
    };
    for (Case const& c : cases) {
        // A new property for each row keeps 0.5 as the value that a refusal must leave. The
        // initial value is not held to the limits: with NaN limits, 0.5 is still what the getters
        // return.
        FormatCodecDoubleProperty property(c.lower, c.upper, 0.5);
        EXPECT_EQ(property.setValue(c.value), c.stored) << c.value << " in [" << c.lower << ", " << c.upper << "]";
        double value = 0.0;
        property.getValue(value);
        EXPECT_EQ(value, c.stored ? c.value : 0.5);
        double defaultValue = 0.0;
        property.getDefaultValue(defaultValue);
        EXPECT_EQ(defaultValue, 0.5);
    }
}

// Sizes come in two layers: one set explicitly wins, otherwise the default shows, and with neither
// the getters give -1.
TEST(FormatCodecProperties, DataOrganizationFallsBackToDefaults)
{
    FormatCodecDataOrganization organization(FormatCodecDataOrganization::kStrips);
    int width = 0;
    int height = 0;
    int rows = 0;
    // The getters return true even when no size was given, so a caller has to look for -1 rather
    // than rely on the result.
    EXPECT_TRUE(organization.getTileDimensions(width, height));
    EXPECT_TRUE(organization.getRowsPerStrip(rows));
    EXPECT_EQ(width, -1);
    EXPECT_EQ(height, -1);
    EXPECT_EQ(rows, -1);

    // The pair is taken or refused as a whole: the usable 256 is not kept when the height is 0,
    // and the width stays -1.
    organization.setDefaultTileDimensions(256, 0);   // both must be positive
    organization.setDefaultRowsPerStrip(-8);
    organization.getTileDimensions(width, height);
    organization.getRowsPerStrip(rows);
    EXPECT_EQ(width, -1);
    EXPECT_EQ(rows, -1);

    organization.setDefaultTileDimensions(256, 128);
    organization.setDefaultRowsPerStrip(8);
    organization.getTileDimensions(width, height);
    organization.getRowsPerStrip(rows);
    EXPECT_EQ(width, 256);
    EXPECT_EQ(height, 128);
    EXPECT_EQ(rows, 8);

    // One bad member refuses the pair here too, and zero counts as bad. Unlike the default setters
    // as used above, these calls report the refusal in their result.
    EXPECT_FALSE(organization.setTileDimensions(0, 64));
    EXPECT_FALSE(organization.setTileDimensions(64, -1));
    EXPECT_FALSE(organization.setRowsPerStrip(0));
    organization.getTileDimensions(width, height);
    EXPECT_EQ(width, 256) << "a refused size leaves the default showing";
    // The explicit 64 by 32 now hides the default 256 by 128, and 1, the smallest accepted row
    // count, hides the default 8.
    EXPECT_TRUE(organization.setTileDimensions(64, 32));
    EXPECT_TRUE(organization.setRowsPerStrip(1));
    organization.getTileDimensions(width, height);
    organization.getRowsPerStrip(rows);
    EXPECT_EQ(width, 64);
    EXPECT_EQ(height, 32);
    EXPECT_EQ(rows, 1);

    EXPECT_TRUE(organization.setOrganization(FormatCodecDataOrganization::kTiled));
    EXPECT_EQ(organization.getOrganization(), FormatCodecDataOrganization::kTiled);
}

// The constructor's arguments serve as defaults and, until a setter is called, as the current
// values.
TEST(FormatCodecProperties, DensityAnswersItsDefaultsUntilSet)
{
    TestDensity density(300.0, 150.0, FormatCodecDensity::kPerInch);
    double x = 0.0;
    double y = 0.0;
    // Starts at a unit other than the expected one, so kPerInch has to come from the getter.
    FormatCodecDensity::Units units = FormatCodecDensity::kNoUnits;
    density.getValues(x, y);
    density.getUnits(units);
    EXPECT_EQ(x, 300.0);
    EXPECT_EQ(y, 150.0);
    EXPECT_EQ(units, FormatCodecDensity::kPerInch);

    EXPECT_TRUE(density.setValues(10.0, 20.0));
    EXPECT_TRUE(density.setUnits(FormatCodecDensity::kPerCentimeter));
    density.getValues(x, y);
    density.getUnits(units);
    EXPECT_EQ(x, 10.0);
    EXPECT_EQ(y, 20.0);
    EXPECT_EQ(units, FormatCodecDensity::kPerCentimeter);
    // The setters changed the current values alone; the defaults are still those of the
    // constructor. x, y and units hold the current values at this point, so a getter that wrote
    // nothing would fail.
    density.getDefaultValue(x, y);
    density.getDefaultUnits(units);
    EXPECT_EQ(x, 300.0);
    EXPECT_EQ(y, 150.0);
    EXPECT_EQ(units, FormatCodecDensity::kPerInch);
}

// The date type is worked out from which fields are positive. Zero and negative both mean that a
// field was not given, yet the getters return the number as it was passed.
TEST(FormatCodecProperties, DateTypeFollowsTheFieldsGiven)
{
    using D = FormatCodecDateProperty;
    struct Case {
        std::function<D()> make;
        D::DateType type;
        int month;
        int day;
    };
    // An omitted argument reads back as -1. For example, D(2004, 5) has month 5, day -1 and type
    // kYearMonth, while D(2004, 5, 0) has the same type but reads back day 0.
    std::vector<Case> const cases = {
        {[] { return D(2004, 0, 0); }, D::kYearOnly, 0, 0},
        {[] { return D(2004, 5, 0); }, D::kYearMonth, 5, 0},
        {[] { return D(2004, 5, 17); }, D::kYearMonthDay, 5, 17},
        {[] { return D(2004, -1, -1); }, D::kYearOnly, -1, -1},
        {[] { return D(2004, 5); }, D::kYearMonth, 5, -1},
        {[] { return D(2004, 0); }, D::kYearOnly, 0, -1},
        {[] { return D(2004); }, D::kYearOnly, -1, -1},
    };
    for (Case const& c : cases) {
        D const date = c.make();
        EXPECT_EQ(date.year(), 2004);
        EXPECT_EQ(date.month(), c.month);
        EXPECT_EQ(date.day(), c.day);
        EXPECT_EQ(date.dateType(), c.type) << c.month << "/" << c.day;
        // A day is present in the full type alone; a month is present in both types other than
        // kYearOnly.
        EXPECT_EQ(date.hasDay(), c.type == D::kYearMonthDay);
        EXPECT_EQ(date.hasMonth(), c.type != D::kYearOnly);
    }
}

// Key colours can be set under the key colour model alone, and can be read back just in the width
// they were stored in.
TEST(FormatCodecProperties, TransparencyKeysOnlyForKeyColoursAndTheirOwnWidth)
{
    unsigned char const bytes[6] = {1, 2, 3, 4, 5, 6};
    unsigned short const shorts[2] = {0x1234, 0xabcd};

    // The refusal leaves no trace: both the count and the width stay 0.
    FormatCodecTransparency palette(FormatCodecTransparency::kPaletteAlphas);
    EXPECT_FALSE(palette.setKeyColors(2, bytes));
    EXPECT_EQ(palette.numKeyColors(), 0);
    EXPECT_EQ(palette.keyColorComponentBits(), 0);

    FormatCodecTransparency keys(FormatCodecTransparency::kKeyColors);
    // The count is in keys, not bytes: two byte keys take three bytes each, so all 6 are read. The
    // width reported is that of a whole key, 3 * 8 = 24 bits.
    EXPECT_TRUE(keys.setKeyColors(2, bytes));
    EXPECT_EQ(keys.numKeyColors(), 2);
    EXPECT_EQ(keys.keyColorComponentBits(), 24);
    // The 7s are markers that show a refused getter leaves the caller's array untouched.
    unsigned short shortOut[2] = {7, 7};
    EXPECT_FALSE(keys.getKeyColors(shortOut)) << "bytes are not handed out as shorts";
    EXPECT_EQ(shortOut[0], 7);
    unsigned char byteOut[6] = {};
    EXPECT_TRUE(keys.getKeyColors(byteOut));
    EXPECT_EQ(std::memcmp(byteOut, bytes, 6), 0);
    // The colour getter is a second way to read byte keys. Key 1 is made of bytes 3 to 5, which
    // hold 4, 5 and 6, and its fourth component is 0.
    RgbColor colors[2];
    EXPECT_TRUE(keys.getKeyColors(colors));
    EXPECT_EQ(colors[1], RgbColor(4, 5, 6, 0));

    // New keys replace the old ones, in the new width.
    EXPECT_TRUE(keys.setKeyColors(2, shorts));
    // A short holds one whole key, so the width is 16, and both readers of byte keys must now
    // refuse.
    EXPECT_EQ(keys.keyColorComponentBits(), 16);
    EXPECT_FALSE(keys.getKeyColors(byteOut));
    EXPECT_FALSE(keys.getKeyColors(colors));
    EXPECT_TRUE(keys.getKeyColors(shortOut));
    EXPECT_EQ(shortOut[1], 0xabcd);

    // These values use the full 64 bits, so a key stored in fewer bits would not compare equal.
    unsigned long long const wide[3] = {0x0123456789abcdefULL, 0, ~0ULL};
    unsigned long long wideOut[3] = {};
    EXPECT_TRUE(keys.setKeyColors(3, wide));
    EXPECT_EQ(keys.keyColorComponentBits(), 64);
    EXPECT_TRUE(keys.getKeyColors(wideOut));
    EXPECT_EQ(std::memcmp(wideOut, wide, sizeof wide), 0);

    // No keys: the colour getter still answers for byte keys, the others do not; a negative
    // count or missing keys leave none rather than a count that describes no bytes.
    EXPECT_TRUE(keys.setKeyColors(0, bytes));
    EXPECT_TRUE(keys.getKeyColors(colors));
    EXPECT_FALSE(keys.getKeyColors(byteOut));
    // A negative count is accepted and stored as 0, so that size arithmetic does not start from a
    // negative number.
    EXPECT_TRUE(keys.setKeyColors(-3, bytes));
    EXPECT_EQ(keys.numKeyColors(), 0);
    // The cast picks the overload for 32-bit keys; a bare nullptr would fit several pointer types
    // and be ambiguous. The count 4 is dropped because there are no keys to go with it.
    EXPECT_TRUE(keys.setKeyColors(4, static_cast<unsigned int const*>(nullptr)));
    EXPECT_EQ(keys.numKeyColors(), 0);
    // Copying must also work when there are no key bytes to copy.
    FormatCodecTransparency copy(keys);
    EXPECT_EQ(copy.numKeyColors(), 0);
}

// Gray and palette alphas are tables of 256 entries, and each pair of setter and getter answers
// under its own model alone.
TEST(FormatCodecProperties, TransparencyAlphasForTheirModelOnly)
{
    // A falling table, where entry 0 is 255, entry 1 is 254 and entry 255 is 0, differs from both
    // a cleared array and one filled with its own indices.
    unsigned char alphas[256];
    for (int i = 0; i < 256; ++i)
        alphas[i] = static_cast<unsigned char>(255 - i);
    unsigned char out[256];
    // The 9s show whether a getter wrote into the array.
    std::memset(out, 9, sizeof out);

    FormatCodecTransparency gray(FormatCodecTransparency::kGrayAlphas);
    EXPECT_TRUE(gray.getGrayAlphas(out)) << "answers before any are set";
    EXPECT_EQ(out[0], 9) << "and writes nothing";
    EXPECT_FALSE(gray.setPaletteAlphas(alphas));
    EXPECT_FALSE(gray.getPaletteAlphas(out));
    EXPECT_TRUE(gray.setGrayAlphas(alphas));
    // The alphas are counted by the same getter as the key colours, so it gives 256 here although
    // the model has no keys.
    EXPECT_EQ(gray.numKeyColors(), 256);
    EXPECT_TRUE(gray.getGrayAlphas(out));
    EXPECT_EQ(std::memcmp(out, alphas, 256), 0);
    EXPECT_FALSE(gray.getKeyColors(out));
    EXPECT_FALSE(gray.setKeyColors(1, alphas));

    FormatCodecTransparency palette(FormatCodecTransparency::kPaletteAlphas);
    EXPECT_FALSE(palette.setGrayAlphas(alphas));
    EXPECT_TRUE(palette.setPaletteAlphas(alphas));
    // The array still holds the same table from the gray object and has to be cleared first. After
    // that, 254 in entry 1 can come from the palette getter alone.
    std::memset(out, 0, sizeof out);
    EXPECT_TRUE(palette.getPaletteAlphas(out));
    EXPECT_EQ(out[255], 0);
    EXPECT_EQ(out[1], 254);
}

// The value type chosen with setDataType decides which overloads answer. There is no conversion
// between types, not even from float to double.
TEST(FormatCodecProperties, VoidDataAnswersOnlyInItsValueType)
{
    FormatCodecVoidDataProperty property;
    std::int16_t s = 0;
    std::int32_t i = 0;
    float f = 0.0f;
    double d = 0.0;
    EXPECT_EQ(property.dataType(), FormatCodecVoidDataProperty::kNoValue);
    // With no type chosen there is nothing to store into, so setting and getting both fail.
    EXPECT_FALSE(property.setValue(1.0f));
    EXPECT_FALSE(property.getValue(f));

    EXPECT_TRUE(property.setDataType(FormatCodecVoidDataProperty::kFloatValue));
    EXPECT_FALSE(property.setValue(std::int32_t{-9999}));
    EXPECT_FALSE(property.getValue(i));
    // -9999.5 has an exact float form, so the comparison below can be for equality.
    EXPECT_TRUE(property.setValue(-9999.5f));
    EXPECT_TRUE(property.getValue(f));
    EXPECT_EQ(f, -9999.5f);
    EXPECT_FALSE(property.getValue(d));

    // The calls are wrapped in functions because each row needs a different overload. They capture
    // the property and the output variables by reference, and so act on the one object shared by
    // the rows.
    struct Case {
        FormatCodecVoidDataProperty::DataType type;
        std::function<bool()> set;
        std::function<bool()> get;
        std::function<bool()> same;
    };
    std::vector<Case> const cases = {
        {FormatCodecVoidDataProperty::kShortValue, [&] { return property.setValue(std::int16_t{-32768}); },
         [&] { return property.getValue(s); }, [&] { return s == -32768; }},
        {FormatCodecVoidDataProperty::kIntValue, [&] { return property.setValue(std::int32_t{-2147483647}); },
         [&] { return property.getValue(i); }, [&] { return i == -2147483647; }},
        {FormatCodecVoidDataProperty::kDoubleValue, [&] { return property.setValue(-1e300); },
         [&] { return property.getValue(d); }, [&] { return d == -1e300; }},
    };
    for (Case const& c : cases) {
        // The type has to be chosen before the setter runs, and the getter has to run before the
        // comparison, which reads the variable that the getter filled.
        property.setDataType(c.type);
        EXPECT_TRUE(c.set()) << c.type;
        EXPECT_TRUE(c.get()) << c.type;
        EXPECT_TRUE(c.same()) << c.type;
        // No row uses the float type, so the float getter has to refuse each time, even though a
        // float was stored earlier.
        EXPECT_FALSE(property.getValue(f)) << c.type;
    }
}

// The maximum is information for the caller and is not enforced: with a maximum of 2, a text of 15
// characters is stored whole.
TEST(FormatCodecProperties, StringTakesAnyLengthAndTellsWhetherItHoldsBytes)
{
    FormatCodecStringProperty property(AsciiStringBuffer("abc"), 2);
    EXPECT_EQ(property.maximumStringBytes(), 2);
    EXPECT_EQ(property.getStringType(), 0);
    EXPECT_TRUE(property.setValue(AsciiStringBuffer("longer than two")));
    StringBuffer value;
    property.getValue(value);
    EXPECT_EQ(VellTest::text(value), "longer than two");
    // The result tells whether the new value has bytes, so an empty buffer gives false. The
    // default is separate and still reads abc afterwards.
    EXPECT_FALSE(property.setValue(StringBuffer()));
    property.getDefaultValue(value);
    EXPECT_EQ(VellTest::text(value), "abc");
}

// Before a colour is set, the property must already hold a pixel that can be compared.
TEST(FormatCodecProperties, ColourStartsAsAZeroPixelOfTypeZero)
{
    FormatCodecColorProperty property(FormatCodecColorProperty::kForegroundColor);
    EXPECT_EQ(property.getColor(), ImagePixel(DataModelAttributes::kPixel1));
    // Differs from the starting pixel in both its pixel type and its first byte.
    ImagePixel red(DataModelAttributes::kPixelRgba);
    red.data()[0] = 255;
    // One call replaces the pixel and the colour type together, so the kForegroundColor of the
    // constructor is gone.
    EXPECT_TRUE(property.setColor(red, FormatCodecColorProperty::kBackgroundColor));
    EXPECT_EQ(property.getColor(), red);
    EXPECT_EQ(property.getType(), FormatCodecColorProperty::kBackgroundColor);
}

} // namespace
