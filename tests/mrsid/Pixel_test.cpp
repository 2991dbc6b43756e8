// Samples, pixels and colour lookup tables: extremes, colours by colour space, impedance codes,
// typed band access and the band-major table layout.

#include "MrSidTestSupport.h"

#include "mrsid/lti_pixel.h"
#include "mrsid/lti_pixelLookupTable.h"
#include "mrsid/lti_sample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace Pixel_test {

using namespace DororoDire;

namespace {

// The sample's value bytes as a number of its own type, widened for comparison.
long double valueOf(LTISample const& s)
{
    // long double is used because a double's 53-bit mantissa cannot hold 18446744073709551615
    // exactly.
    switch (s.getDataType()) {
    case LTIDataType::Uint8: return s.getValueUint8();
    case LTIDataType::Sint8: return s.getValueSint8();
    case LTIDataType::Uint16: return s.getValueUint16();
    case LTIDataType::Sint16: return s.getValueSint16();
    case LTIDataType::Uint32: return s.getValueUint32();
    case LTIDataType::Sint32: return s.getValueSint32();
    case LTIDataType::Float32: return s.getValueFloat32();
    case LTIDataType::Float64: return s.getValueFloat64();
    case LTIDataType::Uint64: return static_cast<long double>(s.getValueUint64());
    case LTIDataType::Sint64: return static_cast<long double>(s.getValueSint64());
    // No case below expects -1, so a type that is missing here fails its comparison instead of
    // passing by chance.
    default: return -1;
    }
}

// Covers the setters without an argument, which write the limits of the sample's own type whatever
// value it had before.
TEST(LTISample, ExtremesOfEveryType)
{
    struct Case {
        LTIDataType type;
        long double min;
        long double max;
    };
    // The f suffix on the Float32 limits matters: the constant is rounded to float before it is
    // widened, just like the sample's value. Without it the exact comparison would fail.
    Case const cases[] = {
        {LTIDataType::Uint8, 0, 255},
        {LTIDataType::Sint8, -128, 127},
        {LTIDataType::Uint16, 0, 65535},
        {LTIDataType::Sint16, -32768, 32767},
        {LTIDataType::Uint32, 0, 4294967295.0L},
        {LTIDataType::Sint32, -2147483648.0L, 2147483647},
        // The smallest float values are the smallest positive normal numbers.
        {LTIDataType::Float32, 1.17549435e-38f, 3.40282347e+38f},
        {LTIDataType::Float64, 2.2250738585072014e-308, 1.7976931348623157e+308},
        {LTIDataType::Uint64, 0, 18446744073709551615.0L},
        {LTIDataType::Sint64, -9223372036854775808.0L, 9223372036854775807.0L},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(static_cast<unsigned int>(c.type));
        // A null value pointer gives a sample of zeros, and the precision starts at the full width
        // of the type, for example 16 bits for 2 bytes.
        LTISample s(LTIColor::Generic, c.type, nullptr);
        EXPECT_EQ(s.getPrecision(), 8 * s.getNumBytes());
        EXPECT_EQ(valueOf(s), 0.0L);
        s.setValueToMin();
        EXPECT_EQ(valueOf(s), c.min);
        // The minimum is still in place here, so this also shows that the maximum overwrites it
        // completely.
        s.setValueToMax();
        EXPECT_EQ(valueOf(s), c.max);
    }
    EXPECT_EQ(LTISample(LTIColor::Generic, LTIDataType::Float32, nullptr).getNumBytes(), 4u);
    // The exact bit patterns: FLT_MIN, not -FLT_MAX.
    LTISample f(LTIColor::Gray, LTIDataType::Float32, nullptr);
    f.setValueToMin();
    EXPECT_EQ(f.getValueFloat32(), std::numeric_limits<float>::min());

    // Reserved and unknown types keep their value.
    for (unsigned int code : {11u, 12u, 99u}) {
        // Distinct non-zero bytes, so that a setter that cleared or filled the value would show up
        // in the comparison with the copy.
        unsigned char const bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        LTISample s(LTIColor::Generic, static_cast<LTIDataType>(code), bytes);
        LTISample const before(s);
        s.setValueToMin();
        s.setValueToMax();
        EXPECT_EQ(s, before) << code;
    }
}

// With another sample as argument the setters keep the smaller or larger of two values, compared
// in the type of the sample.
TEST(LTISample, MinAndMaxAgainstAnother)
{
    // The address of the parameter is valid only during the call; the samples are read later, so
    // the constructor has to copy the value.
    auto u8 = [](std::uint8_t v) { return LTISample(LTIColor::Red, LTIDataType::Uint8, &v); };
    auto s8 = [](std::int8_t v) { return LTISample(LTIColor::Red, LTIDataType::Sint8, &v); };
    auto u32 = [](std::uint32_t v) { return LTISample(LTIColor::Red, LTIDataType::Uint32, &v); };
    auto f32 = [](float v) { return LTISample(LTIColor::Red, LTIDataType::Float32, &v); };

    LTISample a = u8(7);
    a.setValueToMax(u8(200));
    EXPECT_EQ(a.getValueUint8(), 200);
    a = u8(7);
    a.setValueToMin(u8(200));
    EXPECT_EQ(a.getValueUint8(), 7);

    LTISample b = s8(-1);
    b.setValueToMax(s8(1));
    EXPECT_EQ(b.getValueSint8(), 1); // compared signed, not as bytes 0xFF and 0x01
    // Read as signed, 0xFFFFFFF0 would be -16 and would win as the minimum.
    LTISample c = u32(0xFFFFFFF0u);
    c.setValueToMin(u32(5));
    EXPECT_EQ(c.getValueUint32(), 5u); // compared unsigned

    float const nan = std::numeric_limits<float>::quiet_NaN();
    // The sample keeps its own value only if a comparison says so, and a comparison with NaN is
    // false either way. The outcome therefore depends on which side holds the NaN: a NaN in the
    // sample is replaced, one in the argument is taken over.
    LTISample d = f32(nan);
    d.setValueToMin(f32(3.0f));
    EXPECT_EQ(d.getValueFloat32(), 3.0f); // NaN here: the other value
    LTISample e = f32(3.0f);
    e.setValueToMax(f32(nan));
    EXPECT_TRUE(std::isnan(e.getValueFloat32())); // NaN there: the other value as well
}

TEST(LTISample, EqualityImpedanceAndCopies)
{
    // 513 is 0x0201, so both bytes are non-zero and a copy that took only one of them would be
    // noticed.
    std::uint16_t const v = 513;
    LTISample const a(LTIColor::Red, LTIDataType::Uint16, &v);
    LTISample b(a);
    EXPECT_EQ(a, b);
    // Precision counts for equality, although it does not count for impedance.
    b.setPrecision(12);
    EXPECT_EQ(b.getPrecision(), 12u);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.checkImpedance(b), LT_STS_Success); // precision is not part of impedance
    EXPECT_EQ(a.checkImpedance(LTISample(LTIColor::Green, LTIDataType::Uint16, nullptr)), 50017u);
    // Colour and type both differ here and the type's code comes back, so the type is checked
    // first.
    EXPECT_EQ(a.checkImpedance(LTISample(LTIColor::Green, LTIDataType::Sint16, nullptr)), 50016u);

    LTISample c;
    EXPECT_EQ(c.getColor(), LTIColor::Generic);
    EXPECT_EQ(c.getDataType(), LTIDataType::Uint8);
    EXPECT_EQ(c.getPrecision(), 8u);
    // The target was a one-byte sample, so the assignment has to take over the new width too, not
    // just copy bytes into the old one.
    c = a; // assignment changes type, width and value
    EXPECT_EQ(c, a);
    EXPECT_EQ(c.getNumBytes(), 2u);
    EXPECT_EQ(c.getValueUint16(), 513);
    c.setValueUint16(7);
    EXPECT_EQ(a.getValueUint16(), 513); // deep copy
}

// The colour space assigns colours to the bands in order. Bands that get a colour, including
// Generic where the space defines it so, take the requested type; the rest stay default samples of
// Uint8.
TEST(LTIPixel, SamplesColouredByColourSpace)
{
    using C = LTIColor;
    struct Case {
        LTIColorSpace space;
        unsigned short bands;
        std::vector<C> colors; // one per band
        // The constructor is asked for Uint16 each time, so a u8 in this list marks a band that
        // was left as a default sample. The colour alone cannot tell, since Generic appears in
        // both situations.
        std::vector<LTIDataType> types;
    };
    auto const u16 = LTIDataType::Uint16;
    auto const u8 = LTIDataType::Uint8;
    Case const cases[] = {
        {LTIColorSpace::RGB, 3, {C::Red, C::Green, C::Blue}, {u16, u16, u16}},
        // Colour spaces without colours keep default samples whatever type was asked for.
        {LTIColorSpace::FourBandPlain, 4, {C::Generic, C::Generic, C::Generic, C::Generic}, {u8, u8, u8, u8}},
        {LTIColorSpace::Invalid, 2, {C::Generic, C::Generic}, {u8, u8}},
        {LTIColorSpace::Plain, 1, {C::Generic}, {u8}},
        {static_cast<LTIColorSpace>(42), 1, {C::Generic}, {u8}},
        {LTIColorSpace::FourColor, 4, {C::FourColor0, C::FourColor1, C::FourColor2, C::FourColor3}, {u16, u16, u16, u16}},
        {LTIColorSpace::Gray, 1, {C::Gray}, {u16}},
        // Bands past the colour space's colours stay default samples.
        {LTIColorSpace::Gray, 2, {C::Gray, C::Generic}, {u16, u8}},
        {LTIColorSpace::ThreeBandGeneric, 3, {C::Generic, C::Generic, C::Generic}, {u16, u16, u16}},
        {LTIColorSpace::FourBandGeneric, 4, {C::Generic, C::Generic, C::Generic, C::Generic}, {u16, u16, u16, u16}},
        {LTIColorSpace::Multiband, 5, {C::Generic, C::Generic, C::Generic, C::Generic, C::Generic},
         {u16, u16, u16, u16, u16}},
        // More colours than bands: only the bands there are.
        {LTIColorSpace::RGB, 1, {C::Red}, {u16}},
        {LTIColorSpace::FourColor, 2, {C::FourColor0, C::FourColor1}, {u16, u16}},
        {LTIColorSpace::RGB, 0, {}, {}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << "space " << static_cast<unsigned int>(c.space) << " bands " << c.bands);
        LTIPixel const p(c.space, c.bands, LTIDataType::Uint16);
        // ASSERT, because the loop below indexes the pixel's samples and both vectors by band.
        ASSERT_EQ(p.getNumBands(), c.bands);
        EXPECT_EQ(p.getColorSpace(), c.space);
        for (unsigned short b = 0; b < c.bands; ++b) {
            EXPECT_EQ(p.getSample(b).getColor(), c.colors[b]) << "band " << b;
            EXPECT_EQ(p.getSample(b).getDataType(), c.types[b]) << "band " << b;
            EXPECT_EQ(p.getSample(b).getPrecision(), 8 * p.getSample(b).getNumBytes());
            EXPECT_EQ(p.getSample(b).getValueUint16(), 0);
        }
    }
    // No bands: data type 0, no bytes.
    LTIPixel const none(LTIColorSpace::RGB, 0, LTIDataType::Uint8);
    // The type is that of the bands if they agree, and with no bands there is nothing to agree on.
    // Code that switches on a pixel's type needs to handle Invalid.
    EXPECT_EQ(none.getDataType(), LTIDataType::Invalid);
    EXPECT_EQ(none.getNumBytes(), 0u);
    EXPECT_EQ(none.getMaxBytesPerSample(), 0u);
}

TEST(LTIPixel, MixedSamplesAndImpedance)
{
    std::uint16_t const wide = 1000;
    // One byte and two bytes: 3 in total and at most 2 per sample. Since the bands differ in type,
    // the pixel as a whole reports Invalid.
    LTISample const mixed[] = {LTISample(LTIColor::Generic, LTIDataType::Uint8, nullptr),
                               LTISample(LTIColor::Generic, LTIDataType::Uint16, &wide)};
    LTIPixel const p(mixed, 2, LTIColorSpace::Multiband);
    EXPECT_EQ(p.getDataType(), LTIDataType::Invalid);
    EXPECT_EQ(p.getNumBytes(), 3u);
    EXPECT_EQ(p.getMaxBytesPerSample(), 2u);
    // With samples the data type argument is ignored.
    EXPECT_EQ(LTIPixel(LTIColorSpace::Multiband, 2, LTIDataType::Float64, mixed), p);

    LTIPixel const rgb8(LTIColorSpace::RGB, 3, LTIDataType::Uint8);
    struct Case {
        LTIPixel other;
        LT_STATUS status;
    };
    // getSample gives access to the pixel's own sample, so the precision set through it changes
    // band 1 of rgb8Valued. The copy is separate, and rgb8 keeps its zeros.
    LTIPixel rgb8Valued(rgb8);
    rgb8Valued.setSampleValuesUint8(static_cast<unsigned char>(9));
    rgb8Valued.getSample(1).setPrecision(5);
    // The order of the checks is visible here: the one-band Gray pixel differs in colour space and
    // band count and returns 50017, so the colours are compared before the count. 50018 is
    // returned only when type and colours agree.
    Case const cases[] = {
        {LTIPixel(LTIColorSpace::RGB, 3, LTIDataType::Uint16), 50016},
        {LTIPixel(LTIColorSpace::Gray, 1, LTIDataType::Uint8), 50017},
        {LTIPixel(LTIColorSpace::RGB, 4, LTIDataType::Uint8), 50018},
        {LTIPixel(LTIColorSpace::ThreeBandGeneric, 3, LTIDataType::Uint8), 50017},
        {rgb8Valued, 0}, // values and precisions are not compared
    };
    for (Case const& c : cases)
        EXPECT_EQ(rgb8.checkImpedance(c.other), c.status);
    // Equality is stricter than impedance: the pair that has just matched with status 0 is unequal
    // because of its values and precision.
    EXPECT_NE(rgb8, rgb8Valued);
}

// The setters come in three forms: one value for all bands, a pointer with one value per band, and
// a band index with a value.
TEST(LTIPixel, TypedBandAccess)
{
    LTIPixel p(LTIColorSpace::RGB, 3, LTIDataType::Sint16);
    p.setSampleValuesSint16(static_cast<short>(-7));
    for (short b = 0; b < 3; ++b)
        EXPECT_EQ(p.getSampleValueSint16(b), -7);
    short const values[] = {-1, 2, -3};
    p.setSampleValuesSint16(values);
    // Only band 2 changes; the -1 and 2 from the array must remain.
    p.setSampleValueSint16(2, 300);
    EXPECT_EQ(p.getSampleValueSint16(0), -1);
    EXPECT_EQ(p.getSampleValueSint16(1), 2);
    EXPECT_EQ(p.getSampleValueSint16(2), 300);

    LTIPixel const copy(p);
    short const seven = 7;
    // The value is taken through its address, without a type, so the caller has to point at data
    // of the band's type. Here that is a short for a Sint16 band.
    copy.setSampleValueAddr(0, &seven); // a const pixel's values still change
    EXPECT_EQ(copy.getSampleValueSint16(0), 7);
    EXPECT_EQ(p.getSampleValueSint16(0), -1); // copies are deep

    LTIPixel f(LTIColorSpace::Gray, 1, LTIDataType::Float32);
    f.setSampleValuesToMin();
    EXPECT_EQ(f.getSampleValueFloat32(0), std::numeric_limits<float>::min()); // not negative
    f.setSampleValuesToMax();
    EXPECT_EQ(f.getSampleValueFloat32(0), std::numeric_limits<float>::max());
    f.setSampleValueFloat32(0, 0.5f);
    // The address leads to the stored value itself, which may be read as the band's type.
    EXPECT_EQ(*static_cast<float const*>(f.getSampleValueAddr(0)), 0.5f);

    // Bands past the last one are refused, not read.
    EXPECT_EQ(MrSidTest::thrownStatus([&] { p.getSampleValueSint16(3); }), 2);
    // As 16 bits, -1 and 65535 are the same pattern, so a negative band must not wrap round to a
    // valid one. Refusals are thrown, not returned, since the getters have no status to give back.
    EXPECT_EQ(MrSidTest::thrownStatus([&] { p.getSampleValueSint16(-1); }), 2);
    EXPECT_EQ(MrSidTest::thrownStatus([&] { p.setSampleValueUint8(65535, 1); }), 2);
    EXPECT_EQ(MrSidTest::thrownStatus([&] { p.getSample(3); }), 2);
}

// A one-band RGB pixel: only band 0 is coloured and every access stays inside the pixel (the
// sanitizers watch this test).
TEST(LTIPixel, RgbWithOneBand)
{
    LTIPixel p(LTIColorSpace::RGB, 1, LTIDataType::Uint8);
    EXPECT_EQ(p.getNumBands(), 1);
    EXPECT_EQ(p.getSample(0).getColor(), LTIColor::Red);
    EXPECT_EQ(p.getDataType(), LTIDataType::Uint8);
    p.setSampleValuesToMax();
    // Three values for one band: the setter goes by the pixel's band count, so only 42 is read.
    unsigned char const values[] = {42, 43, 44};
    p.setSampleValuesUint8(values);
    EXPECT_EQ(p.getSampleValueUint8(0), 42);
    // Assignment shrinks this pixel from three Float32 bands to one Uint8 band, so samples, type
    // and colour space all have to be replaced.
    LTIPixel q(LTIColorSpace::Gray, 3, LTIDataType::Float32);
    q = p;
    EXPECT_EQ(q, p);
    // Type and colour space agree, which leaves the band count as the difference.
    EXPECT_EQ(q.checkImpedance(LTIPixel(LTIColorSpace::RGB, 3, LTIDataType::Uint8)), 50018u);
}

// Entries are stored band by band: the value of entry i in band b is at b * 256 + i. Entry 10 is
// therefore spread over 10, 266 and 522, and the whole table takes 3 * 256 = 768 bytes.
TEST(LTIPixelLookupTable, BandMajorEntries)
{
    LTIPixel const layout(LTIColorSpace::RGB, 3, LTIDataType::Uint8);
    LTIPixelLookupTable table(layout, 256);
    EXPECT_EQ(table.getTableSize(), 256u);
    auto const* entries = static_cast<unsigned char const*>(table.getTableEntries());
    ASSERT_NE(entries, nullptr);
    // A new table is filled with zeros, so entries that were never set can be read.
    EXPECT_EQ(std::vector<unsigned char>(entries, entries + 768), std::vector<unsigned char>(768, 0));

    LTIPixel value(layout);
    unsigned char const rgb[] = {1, 2, 3};
    value.setSampleValuesUint8(rgb);
    table.setTableEntry(10, value);
    // The pointer is fetched again after the change instead of relying on the earlier one still
    // being valid.
    entries = static_cast<unsigned char const*>(table.getTableEntries());
    EXPECT_EQ(entries[10], 1);
    EXPECT_EQ(entries[266], 2);
    EXPECT_EQ(entries[522], 3);
    // getTableEntry collects the values from the bands into a new pixel that the caller owns,
    // hence the unique_ptr.
    std::unique_ptr<LTIPixel> const entry(table.getTableEntry(10));
    EXPECT_EQ(*entry, value);
    // 255 is the last valid index. An entry never set equals the layout, whose values are also
    // zero.
    std::unique_ptr<LTIPixel> const zero(table.getTableEntry(255));
    EXPECT_EQ(*zero, layout);

    LTIPixelLookupTable const copy(table);
    EXPECT_EQ(static_cast<unsigned char const*>(copy.getTableEntries())[266], 2);
    // The copy has a table of its own, so changing or destroying one leaves the other intact.
    EXPECT_NE(copy.getTableEntries(), table.getTableEntries());

    EXPECT_EQ(MrSidTest::thrownStatus([&] { table.setTableEntry(256, value); }), 2);
    // The delete matters only if no exception comes: then the returned pixel is freed and the
    // check fails without a leak.
    EXPECT_EQ(MrSidTest::thrownStatus([&] { delete table.getTableEntry(256); }), 2);
    // An entry has to match the layout: one Gray band cannot fill the three bands of an RGB table.
    EXPECT_EQ(MrSidTest::thrownStatus([&] { table.setTableEntry(0, LTIPixel(LTIColorSpace::Gray, 1, LTIDataType::Uint8)); }), 2);
}

TEST(LTIPixelLookupTable, TypesAndReplacedEntries)
{
    // Float32 entries, replaced whole.
    LTIPixel const gray(LTIColorSpace::Gray, 1, LTIDataType::Float32);
    LTIPixelLookupTable table(gray, 4);
    float const values[] = {0.25f, 0.5f, 0.75f, 1.0f};
    // Takes the whole table in one go. No length is passed, so the source must hold entries times
    // bands values, here 4 * 1 floats.
    table.setTableEntries(values);
    std::unique_ptr<LTIPixel> const third(table.getTableEntry(2));
    EXPECT_EQ(third->getSampleValueFloat32(0), 0.75f);
    EXPECT_EQ(std::memcmp(table.getTableEntries(), values, sizeof values), 0);
    // Null does not mean no change: it sets every entry back to zero.
    table.setTableEntries(nullptr);
    EXPECT_EQ(static_cast<float const*>(table.getTableEntries())[3], 0.0f);

    // 32-bit unsigned layouts have no table: entries are copies of the layout.
    LTIPixel const u32(LTIColorSpace::Gray, 1, LTIDataType::Uint32);
    // No error is raised for such a layout, so callers that use the raw table have to test for
    // null first. Single entries can still be asked for.
    LTIPixelLookupTable none(u32, 16);
    EXPECT_EQ(none.getTableEntries(), nullptr);
    std::unique_ptr<LTIPixel> const entry(none.getTableEntry(3));
    EXPECT_EQ(*entry, u32);

    // A layout assigned another type leaves no table of the wrong width behind.
    LTIPixelLookupTable reshaped(LTIPixel(LTIColorSpace::Gray, 1, LTIDataType::Uint8), 8);
    // Assigning a pixel replaces the layout but keeps the number of entries, 8. The old table of 8
    // one-byte values could not serve three Float32 bands, so it is dropped.
    reshaped = LTIPixel(LTIColorSpace::RGB, 3, LTIDataType::Float32);
    EXPECT_EQ(reshaped.getTableEntries(), nullptr);
    // Without a table the last entry can still be read and comes back with the new three-band
    // layout.
    std::unique_ptr<LTIPixel> const plain(reshaped.getTableEntry(7));
    EXPECT_EQ(plain->getNumBands(), 3);
    // Setting the entries builds the table for the new layout, even when the source is null.
    reshaped.setTableEntries(nullptr);
    EXPECT_NE(reshaped.getTableEntries(), nullptr);
    // 23 is the last index: 3 bands * 8 entries - 1. Reading it shows that the new table has its
    // full size.
    EXPECT_EQ(static_cast<float const*>(reshaped.getTableEntries())[23], 0.0f);
}

} // namespace

} // namespace Pixel_test
