// The georeference of MG3 images: its byte layout read and written, pixel records checked
// against the image's colour space, and every truncation refused.

#include "MG3TestFiles.h"

#include "mrsid/mg3_georefData.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace MG3GeorefData_test {

using namespace DororoDire;
using namespace MG3Test;

namespace {

// Copying the bits into an integer lets putBE() write the highest byte first, whatever the byte
// order of the machine. The copy relies on double and unsigned long long both being 8 bytes.
Bytes doubleBE(double v)
{
    unsigned long long bits = 0;
    std::memcpy(&bits, &v, sizeof v);
    Bytes b;
    putBE(b, bits, 8);
    return b;
}

Bytes sixDoubles()
{
    Bytes b;
    // Each value has an exact binary form, so the tests can compare what is read back with == and
    // need no tolerance.
    for (double v : {500000.5, 4200000.25, 503000.0, 4197000.0, 30.0, -30.0})
        append(b, doubleBE(v));
    return b;
}

Bytes cat(std::vector<Bytes> const& parts)
{
    Bytes out;
    for (Bytes const& p : parts)
        append(out, p);
    return out;
}

MG3ColorSpace const kGray = static_cast<MG3ColorSpace>(1);
MG3ColorSpace const kMultiband = static_cast<MG3ColorSpace>(5);
MG3ColorSpace const kThreeBands = static_cast<MG3ColorSpace>(8);
MG3ColorSpace const kRGB = static_cast<MG3ColorSpace>(10);

// The samples of a pixel as text: "type:v,v,v".
std::string samples(LTIPixel const* pixel)
{
    // A missing pixel becomes a word of its own, so a table row can expect "none" in the same
    // field that otherwise holds samples.
    if (pixel == nullptr)
        return "none";
    std::string out = std::to_string(static_cast<unsigned>(pixel->getDataType())) + ":";
    for (unsigned short b = 0; b < pixel->getNumBands(); ++b) {
        LTISample const& s = pixel->getSample(b);
        long long v = 0;
        switch (s.getDataType()) {
        case LTIDataType::Uint8: v = s.getValueUint8(); break;
        case LTIDataType::Sint8: v = s.getValueSint8(); break;
        case LTIDataType::Uint16: v = s.getValueUint16(); break;
        case LTIDataType::Sint16: v = s.getValueSint16(); break;
        // This value lies outside the 8-bit and 16-bit ranges, so a sample type without a case
        // here cannot pass for a real sample.
        default: v = -999999; break;
        }
        out += (b > 0 ? "," : "") + std::to_string(v);
    }
    return out;
}

} // namespace

TEST(MG3GeorefData, RecordsReadWithTheirStatus)
{
    struct Case {
        char const* what;
        Bytes bytes;
        MG3ColorSpace space;
        LT_STATUS status;
        bool geo;
        bool z;
        std::string noData;
        std::string background;
    };
    // The first byte holds flags: 1 for the six doubles, 2 for the Z number, 4 for the no-data
    // pixel and 8 for the background; the parts follow in that order. A pixel is a two-byte band
    // count, a type byte and big-endian samples. Types 5 to 8 read back as 1 to 4, so 00 01 08 FF
    // 38 becomes "4:-200".
    Case const cases[] = {
        {"empty", {0x00}, kRGB, 0, false, false, "none", "none"},
        {"corners only", cat({{0x01}, sixDoubles()}), kRGB, 0, true, false, "none", "none"},
        {"reserved flag bit", {0x10}, kRGB, 2005, false, false, "none", "none"},
        {"Z number", {0x02, 0, 0, 1, 2}, kRGB, 0, false, true, "none", "none"},
        {"RGB no-data", {0x04, 0x00, 0x03, 0x05, 0x0A, 0x14, 0x1E}, kRGB, 0, false, false, "1:10,20,30", "none"},
        {"signed 16-bit", {0x08, 0x00, 0x01, 0x08, 0xFF, 0x38}, kGray, 0, false, false, "none", "4:-200"},
        {"signed 8-bit", {0x04, 0x00, 0x01, 0x06, 0x80}, kGray, 0, false, false, "2:-128", "none"},
        {"unsigned 16-bit without an imaging colour space", {0x04, 0x00, 0x03, 0x07, 1, 0, 2, 0, 0xFF, 0xFF},
         kThreeBands, 0, false, false, "3:256,512,65535", "none"},
        {"any band count for multiband", {0x0C, 0x00, 0x02, 0x05, 1, 2, 0x00, 0x05, 0x05, 1, 2, 3, 4, 5},
         kMultiband, 0, false, false, "1:1,2", "1:1,2,3,4,5"},
        {"everything", cat({{0x0F}, sixDoubles(), {0, 0, 0, 9}, {0, 1, 5, 7}, {0, 1, 7, 0x12, 0x34}}), kGray, 0,
         true, true, "1:7", "3:4660"},
        {"sample type 9", {0x04, 0x00, 0x01, 0x09, 0, 0, 0, 1}, kGray, 2005, false, false, "none", "none"},
        {"sample type 4", {0x04, 0x00, 0x01, 0x04, 1}, kGray, 2005, false, false, "none", "none"},
        {"no samples", {0x04, 0x00, 0x00, 0x05}, kGray, 2005, false, false, "none", "none"},
        {"band count against the colour space", {0x04, 0x00, 0x02, 0x05, 1, 2}, kRGB, 2005, false, false, "none",
         "none"},
        {"Z number cut short", {0x02, 0, 0}, kRGB, 2001, false, true, "none", "none"},
    };
    for (Case const& c : cases) {
        auto stream = memoryStream(c.bytes);
        MG3GeorefData geo;
        EXPECT_EQ(geo.read(*stream, c.space), c.status) << c.what;
        EXPECT_EQ(geo.hasGeoData(), c.geo) << c.what;
        // In the row whose Z number is cut short this is already true although the number never
        // arrived. The status, not this query, tells whether the record can be used.
        EXPECT_EQ(geo.hasZNumber(), c.z) << c.what;
        EXPECT_EQ(samples(geo.getNoDataPixel()), c.noData) << c.what;
        EXPECT_EQ(samples(geo.getBackgroundPixel()), c.background) << c.what;
        if (c.status == 0) {
            // After a good read the stream stands just behind the record, so that whatever follows
            // it can be read next. The position after a failure is left open.
            EXPECT_EQ(stream->tell(), static_cast<long long>(c.bytes.size())) << c.what;
        }
    }

    // The pixels take the image's colour space.
    auto rgb = memoryStream({0x04, 0x00, 0x03, 0x05, 0x0A, 0x14, 0x1E});
    MG3GeorefData geo;
    ASSERT_EQ(geo.read(*rgb, kRGB), 0u);
    // The record carries only a band count and a sample type. The colours come from the colour
    // space passed to read(), which is how sample 1 becomes green.
    EXPECT_EQ(geo.getNoDataPixel()->getColorSpace(), LTIColorSpace::RGB);
    EXPECT_EQ(geo.getNoDataPixel()->getSample(1).getColor(), LTIColor::Green);

    auto full = memoryStream(cat({{0x0F}, sixDoubles(), {0, 0, 0, 9}, {0, 1, 5, 7}, {0, 1, 7, 0x12, 0x34}}));
    // The same object is read into a second time, now with all four parts present.
    ASSERT_EQ(geo.read(*full, kGray), 0u);
    double v[6];
    geo.getGeoData(v[0], v[1], v[2], v[3], v[4], v[5]);
    EXPECT_EQ(std::vector<double>(v, v + 6), (std::vector<double>{500000.5, 4200000.25, 503000.0, 4197000.0, 30.0, -30.0}));
    EXPECT_EQ(geo.getZNumber(), 9u);
}

TEST(MG3GeorefData, EveryTruncationIsAShortRead)
{
    // All four flags are set, so each shorter prefix breaks off inside an announced part or before
    // the flags themselves. The record has 68 bytes, and the loop tries lengths 0 to 67.
    Bytes const whole = cat({{0x0F}, sixDoubles(), {0, 0, 0, 9}, {0, 3, 5, 1, 2, 3}, {0, 3, 8, 0, 1, 0x80, 0, 0xFF, 0xFF}});
    for (size_t size = 0; size < whole.size(); ++size) {
        auto stream = memoryStream(Bytes(whole.begin(), whole.begin() + static_cast<long>(size)));
        MG3GeorefData geo;
        EXPECT_EQ(geo.read(*stream, kRGB), 2001u) << size;
    }
}

TEST(MG3GeorefData, WritesWhatItReads)
{
    MG3GeorefData geo;
    LTIPixel background(LTIColorSpace::RGB, 3, LTIDataType::Uint16);
    unsigned short const values[] = {1, 256, 65535};
    background.setSampleValuesUint16(values);
    ASSERT_EQ(geo.setBackgroundPixel(&background), 0u);
    auto only = memoryStream();
    ASSERT_EQ(geo.write(*only), 0u);
    // Only the background flag, 8, is set. Then come three bands, type 7, and the samples with the
    // high byte first, so 256 is written as 01 00.
    EXPECT_EQ(streamContents(*only), (Bytes{0x08, 0x00, 0x03, 0x07, 0x00, 0x01, 0x01, 0x00, 0xFF, 0xFF}));

    geo.setGeoData(1.5, 2.5, 3.5, 4.5, 0.25, -0.25);
    geo.setZNumber(0xDEADBEEF);
    LTIPixel noData(LTIColorSpace::RGB, 3, LTIDataType::Sint8);
    signed char const low[] = {-1, 0, 127};
    noData.setSampleValuesSint8(low);
    ASSERT_EQ(geo.setNoDataPixel(&noData), 0u);
    auto stream = memoryStream();
    ASSERT_EQ(geo.write(*stream), 0u);
    Bytes const bytes = streamContents(*stream);
    EXPECT_EQ(bytes[0], 0x0F);
    // One flag byte, six doubles of 8 bytes, a 4-byte Z number, and two pixels with a 3-byte
    // header each: three 1-byte samples and three 2-byte ones. That makes 68 bytes.
    EXPECT_EQ(bytes.size(), 1u + 48 + 4 + (3 + 3) + (3 + 6));

    // The stream was left at its end by write() and has to go back to the start before read().
    stream->seek(0, LTIO_SEEK_DIR_BEG);
    MG3GeorefData back;
    ASSERT_EQ(back.read(*stream, kRGB), 0u);
    double a[6], b[6];
    geo.getGeoData(a[0], a[1], a[2], a[3], a[4], a[5]);
    back.getGeoData(b[0], b[1], b[2], b[3], b[4], b[5]);
    EXPECT_EQ(std::vector<double>(a, a + 6), std::vector<double>(b, b + 6));
    EXPECT_EQ(back.getZNumber(), 0xDEADBEEF);
    EXPECT_EQ(samples(back.getNoDataPixel()), "2:-1,0,127");
    EXPECT_EQ(samples(back.getBackgroundPixel()), "3:1,256,65535");

    // Copies own their pixels.
    MG3GeorefData copy(back);
    MG3GeorefData assigned;
    assigned = copy;
    // Setting null removes the pixel. It is removed from the middle of the chain, so both the
    // object it was copied from and the one assigned from it must keep theirs.
    ASSERT_EQ(copy.setNoDataPixel(nullptr), 0u);
    EXPECT_EQ(copy.getNoDataPixel(), nullptr);
    EXPECT_EQ(samples(assigned.getNoDataPixel()), "2:-1,0,127");
    EXPECT_EQ(samples(back.getNoDataPixel()), "2:-1,0,127");

    // A pixel no record can hold is refused before anything is written.
    LTIPixel wide(LTIColorSpace::Gray, 1, LTIDataType::Float32);
    // The setter accepts a Float32 pixel; the refusal comes from write() as 2014. This object also
    // holds doubles, a Z number and a no-data pixel that could be written, so an end position of 0
    // shows that the check precedes even the flag byte.
    ASSERT_EQ(assigned.setBackgroundPixel(&wide), 0u);
    auto refused = memoryStream();
    EXPECT_EQ(assigned.write(*refused), 2014u);
    EXPECT_EQ(LTIOStreamUtils::getEndPos(*refused), 0);
}

} // namespace MG3GeorefData_test
