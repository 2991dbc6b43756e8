/*
 * Checks pixel colour conversions one pixel at a time: a filter is built over an empty row source
 * whose model fixes the channel order and alpha, a pixel of the filter's input type goes through
 * convert, and the resulting type tag and raw channel values are compared. Expected values are
 * literals, or are computed here with Imath and standard rounding. Rounding differs between paths,
 * so a gray of 76, 77, 149 or 150 belongs to its own conversion and must not be carried over to
 * another. In the ConvertTo... filters the second constructor argument names the source model; in
 * the ConvertGray...To filters it names the destination.
 */
#include "Vell/BitonalModel.h"
#include "Vell/RgbGrayModel.h"
#include "Vell/RgbModel.h"
#include "Vell/RgbModel10.h"
#include "Vell/RgbModel16.h"
#include "Vell/RgbModel32f.h"
#include "Vell/RgbModel5b.h"
#include "Vell/RgbPaletteModel.h"

#include "ColorModelsSupport.h"
#include "RowFakes.h"

#include <Imath/half.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace Vell;
using namespace VellTest;

namespace {

using DMA = DataModelAttributes;
using VellTest::pixelOf;

// Single-pixel conversions need no rows: the filters are built over empty sources.
FakeRows* over(DataModel const& model) { return new FakeRows(model, Size(0, 0)); }

// Packs the four bytes for one comparison, first byte lowest: {1, 2, 3, 4} reads as 0x04030201, so
// alpha is the top byte and red the bottom one.
std::uint32_t rgba(ImagePixel const& p) { return word32At(p, 0); }

// Reinterprets a 16-bit pattern as a half and widens it, which loses nothing because float holds
// every half value exactly. setBits is needed because constructing a half from the integer would
// convert its numeric value instead.
float halfValue(std::uint16_t bits)
{
    Imath::half h;
    h.setBits(bits);
    return static_cast<float>(h);
}

// A float scaled to a byte as the conversions to 8 bits do: saturated, NaN 0, rounded to even.
int referenceByte(float f)
{
    // Has to come first: std::max and std::min as called below would pass a NaN through, and
    // converting NaN to int is undefined.
    if (std::isnan(f))
        return 0;
    // Clamping before the cast keeps infinities and large values within int. The product is taken
    // in double, so 0.5 gives exactly 127.5.
    double const v = std::min(std::max(static_cast<double>(f) * 255.0, 0.0), 255.0);
    // Under the default rounding mode ties go to the even neighbour, so 127.5 becomes 128.
    return static_cast<int>(std::nearbyint(v));
}

// Gray from 8-bit RGB, with the same colours fed in both channel orders so that a filter ignoring
// its source's order would fail on the unequal ones.
TEST(RgbPixels, GrayOfRgb)
{
    RgbToGray redFirst(over(RgbModel()));
    RgbToGray blueFirst(over(RgbModel(RgbModelAttributes::kRgba, DMA::kBlueFirst)));
    struct Case {
        unsigned char r, g, b;
        int gray;
    };
    // The expected grays are 0.299 r + 0.587 g + 0.114 b rounded up: pure red is 76.245 and gives
    // 77, and (200, 100, 50) is 59.8 + 58.7 + 5.7 = 124.2 and gives 125. White must still give 255
    // and not spill over to 256.
    Case const cases[] = {{255, 255, 255, 255}, {0, 0, 0, 0},   {255, 0, 0, 77},     {0, 255, 0, 150},
                          {0, 0, 255, 30},      {1, 0, 0, 1},   {200, 100, 50, 125}, {128, 128, 128, 128}};
    for (Case const& c : cases) {
        ImagePixel p = pixelOf(DMA::kPixelRgba, {c.r, c.g, c.b, 9});
        redFirst.convert(p);
        EXPECT_EQ(p.pixelType(), DMA::kPixelGray);
        EXPECT_EQ(p.data()[0], c.gray);
        // Red and blue trade places to match the blue-first source, so the gray has to come out
        // the same. The alpha byte 9 has no part in it.
        ImagePixel q = pixelOf(DMA::kPixelRgba, {c.b, c.g, c.r, 9});
        blueFirst.convert(q);
        EXPECT_EQ(q.data()[0], c.gray);
    }
    // A pixel of another type is left alone.
    ImagePixel gray = pixelOf(DMA::kPixelGray, {200, 1, 2});
    // Kept for a comparison of the whole pixel, so a change of the type tag alone would also be
    // noticed.
    ImagePixel const before = gray;
    redFirst.convert(gray);
    EXPECT_TRUE(gray == before);
}

// Widening 8-bit RGB to half and to float. Channels are divided by 255, alpha included, and the
// float result is red first whatever order the source had.
TEST(RgbPixels, RgbToFloatForms)
{
    Rgb8ToRgb16f toHalf(over(RgbModel()));
    for (unsigned c = 0; c < 256; ++c) {
        ImagePixel p = pixelOf(DMA::kPixelRgba, {static_cast<unsigned char>(c), 0, 255, static_cast<unsigned char>(c)});
        toHalf.convert(p);
        ASSERT_EQ(p.pixelType(), DMA::kPixel64);
        // The reference divides in float and then rounds to half, so the filter has to agree with
        // that double rounding for each of the 256 byte values.
        EXPECT_EQ(wordAt(p, 0), Imath::half(static_cast<float>(c) / 255.0f).bits()) << c;
        EXPECT_EQ(wordAt(p, 3), wordAt(p, 0));
    }
    struct Case {
        unsigned char c;
        std::uint16_t half;
    };
    // Literal patterns that don't lean on Imath. 128/255 is 0.50196; halves between 0.5 and 1 are
    // 1/2048 apart, so it lies 4 steps above 0x3800, giving 0x3804.
    for (Case const& k : {Case{255, 0x3c00}, Case{0, 0}, Case{128, 0x3804}, Case{1, 0x1c04}}) {
        ImagePixel p = pixelOf(DMA::kPixelRgba, {k.c, k.c, k.c, k.c});
        toHalf.convert(p);
        EXPECT_EQ(wordAt(p, 1), k.half);
    }

    Rgb8ToRgb32f toFloat(over(RgbModel(RgbModelAttributes::kRgba, DMA::kBlueFirst)));
    ImagePixel p = pixelOf(DMA::kPixelRgba, {0, 128, 255, 255});
    toFloat.convert(p);
    ASSERT_EQ(p.pixelType(), DMA::kPixel128);
    EXPECT_EQ(floatAt(p, 0), 1.0f); // red was the third byte
    EXPECT_EQ(floatAt(p, 1), 0.50196081f);
    EXPECT_EQ(floatAt(p, 2), 0.0f);
    EXPECT_EQ(floatAt(p, 3), 1.0f);
}

// Conversions to RGBA whose result depends on the source model's own data: alpha per gray level,
// palette entries, and alpha per bitonal value.
TEST(RgbPixels, TablesIntoRgb)
{
    RgbGrayModel gray;
    // Gives level 7 an alpha unlike the opaque default, so the 0xc8 (200) at the top of the
    // expected word can only come from the model.
    gray.setAlpha(7, 200);
    ConvertToRgb fromGray(over(gray), DMA::kRgbGrayModel);
    ImagePixel p = pixelOf(DMA::kPixelGray, {7});
    fromGray.convert(p);
    EXPECT_EQ(p.pixelType(), DMA::kPixelRgba);
    EXPECT_EQ(rgba(p), 0xc8070707u);
    // A pixel that is already RGBA must pass through unchanged rather than have its first byte
    // looked up as a gray level.
    ImagePixel already = pixelOf(DMA::kPixelRgba, {1, 2, 3, 4});
    fromGray.convert(already);
    EXPECT_EQ(rgba(already), 0x04030201u);

    RgbColor entries[3] = {RgbColor(1, 2, 3, 4), RgbColor(5, 6, 7, 8), RgbColor(9, 10, 11, 12)};
    ConvertToRgb fromPalette(over(RgbPaletteModel(3, entries)), DMA::kRgbPaletteModel);
    for (unsigned char i = 0; i < 3; ++i) {
        ImagePixel q = pixelOf(DMA::kPixelPaletteIndex, {i});
        fromPalette.convert(q);
        EXPECT_EQ(rgba(q), entries[i].word());
    }
    // An index beyond the palette reads as opaque black.
    ImagePixel beyond = pixelOf(DMA::kPixelPaletteIndex, {200});
    fromPalette.convert(beyond);
    EXPECT_EQ(rgba(beyond), 0xff000000u);

    BitonalModel bitonal;
    // Makes white transparent while black keeps its default alpha, so the two expected words show
    // that alpha is looked up per bit value: 0x00 for white, 0xff for black.
    bitonal.setAlpha(1, 0);
    ConvertToRgb fromBitonal(over(bitonal), DMA::kBitonalModel);
    ImagePixel white = pixelOf(DMA::kPixelBitonal, {1});
    fromBitonal.convert(white);
    EXPECT_EQ(rgba(white), 0x00ffffffu);
    ImagePixel black = pixelOf(DMA::kPixelBitonal, {0});
    fromBitonal.convert(black);
    EXPECT_EQ(rgba(black), 0xff000000u);
}

TEST(RgbPixels, ConvertColorRunsThroughEveryStage)
{
    // Gray to RGB over a bitonal source: bit 1 becomes white with the alpha of gray level 255,
    // which the inserted bitonal stage took from the alpha of white.
    BitonalModel bitonal;
    bitonal.setAlpha(1, 77);
    ConvertGrayTo filter(over(bitonal), DMA::kRgbModel);
    ImagePixel p = pixelOf(DMA::kPixelBitonal, {1});
    // convertColor is used rather than convert because the pixel is still bitonal and must first
    // pass through the stage ahead of this filter. The alpha 77 set on white arrives as 0x4d.
    filter.convertColor(p);
    EXPECT_EQ(p.pixelType(), DMA::kPixelRgba);
    EXPECT_EQ(rgba(p), 0x4dffffffu);
}

// Conversions between 8-bit gray and bitonal, palette index and RGB. ConvertGrayTo and
// GrayToBitonal must share one threshold, and ConvertToGray must weigh RGB as RgbToGray does.
TEST(GrayPixels, EightBitGray)
{
    ConvertGrayTo toBitonal(over(RgbGrayModel()), DMA::kBitonalModel);
    // The threshold lies between 127 and 128, so these two levels pin it from both sides; 0 and
    // 255 cover the ends.
    for (auto [level, bit] : {std::pair<int, int>{127, 0}, {128, 1}, {0, 0}, {255, 1}}) {
        ImagePixel p = pixelOf(DMA::kPixelGray, {static_cast<unsigned char>(level)});
        toBitonal.convert(p);
        EXPECT_EQ(p.pixelType(), DMA::kPixelBitonal);
        EXPECT_EQ(p.data()[0], bit) << level;
    }
    GrayToBitonal alsoBitonal(over(RgbGrayModel()));
    ImagePixel q = pixelOf(DMA::kPixelGray, {128});
    alsoBitonal.convert(q);
    EXPECT_EQ(q.data()[0], 1);

    ConvertGrayTo toPalette(over(RgbGrayModel()), DMA::kRgbPaletteModel);
    ImagePixel r = pixelOf(DMA::kPixelGray, {33});
    toPalette.convert(r);
    EXPECT_EQ(r.pixelType(), DMA::kPixelPaletteIndex);
    // The level itself becomes the palette index: 33 stays 33.
    EXPECT_EQ(r.data()[0], 33);

    ConvertToGray fromBitonal(over(BitonalModel()), DMA::kBitonalModel);
    ImagePixel s = pixelOf(DMA::kPixelBitonal, {1});
    fromBitonal.convert(s);
    EXPECT_EQ(s.data()[0], 255);

    // From RGB the input's channel order is honoured, as RgbToGray does.
    ConvertToGray fromBgr(over(RgbModel(RgbModelAttributes::kRgba, DMA::kBlueFirst)), DMA::kRgbModel);
    // With blue first the third byte is red, so the result is the red gray 77 and not the blue
    // gray 30.
    ImagePixel t = pixelOf(DMA::kPixelRgba, {0, 0, 255, 255});
    fromBgr.convert(t);
    EXPECT_EQ(t.data()[0], 77);
}

// 16-bit integer gray: narrowing to a byte, spreading over RGB, and weighing RGB back into gray in
// both channel orders.
TEST(GrayPixels, SixteenBitIntegerGray)
{
    ConvertGray16iTo toGray(over(RgbGrayModel16i()), DMA::kRgbGrayModel);
    // One byte step is 257 (65535 / 255) and the fraction is dropped: 257 gives 1, while 256 gives
    // 0 although it is nearly a full step.
    for (auto [level, byte] : {std::pair<int, int>{65535, 255}, {257, 1}, {256, 0}, {0, 0}}) {
        ImagePixel p = pixelOfWords(DMA::kPixelGray16i, {static_cast<std::uint16_t>(level)});
        toGray.convert(p);
        EXPECT_EQ(p.pixelType(), DMA::kPixelGray);
        EXPECT_EQ(p.data()[0], byte) << level;
    }
    ConvertGray16iTo toRgb(over(RgbGrayModel16i()), DMA::kRgbModel16i);
    ImagePixel p = pixelOfWords(DMA::kPixelGray16i, {1234});
    toRgb.convert(p);
    EXPECT_EQ(p.pixelType(), DMA::kPixel64);
    EXPECT_EQ(wordAt(p, 0), 1234);
    EXPECT_EQ(wordAt(p, 2), 1234);
    EXPECT_EQ(wordAt(p, 3), 65535); // opaque, for stages that read the alpha word

    // Blue first: the first word weighs 0.114 and the third 0.299.
    ConvertToGray16i fromBgr(over(RgbModel16i(RgbModelAttributes::kRgb, DMA::kBlueFirst)), DMA::kRgbModel16i);
    ImagePixel q = pixelOfWords(DMA::kPixel64, {65535, 0, 0, 0});
    fromBgr.convert(q);
    EXPECT_EQ(q.pixelType(), DMA::kPixelGray16i);
    // 0.114 * 65535 is 7470.99, stored as 7471. The same input read red first below gives 0.299 *
    // 65535 = 19594.97, stored as 19595.
    EXPECT_EQ(wordAt(q, 0), 7471);
    ConvertToGray16i fromRgb(over(RgbModel16i()), DMA::kRgbModel16i);
    ImagePixel r = pixelOfWords(DMA::kPixel64, {65535, 0, 0, 0});
    fromRgb.convert(r);
    EXPECT_EQ(wordAt(r, 0), 19595);
}

TEST(GrayPixels, FloatGrayToBytesSaturates)
{
    ConvertGray32fTo toGray(over(RgbGrayModel32f()), DMA::kRgbGrayModel);
    float const nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float f;
        int byte;
    };
    // 1.002 scales to 255.51, which would round to 256 and no longer fit a byte, so it shows that
    // saturation is needed even just above 1. 0.5 scales to 127.5 and goes to the even 128; NaN
    // gives 0.
    Case const cases[] = {{0.5f, 128}, {1.0f, 255}, {0.0f, 0}, {2.0f, 255}, {-1.0f, 0}, {nan, 0}, {1.002f, 255}};
    for (Case const& c : cases) {
        ImagePixel p = pixelOfFloats(DMA::kPixelGray32f, {c.f});
        toGray.convert(p);
        EXPECT_EQ(p.pixelType(), DMA::kPixelGray);
        EXPECT_EQ(p.data()[0], c.byte) << c.f;
    }
    ConvertGray32fTo toRgb(over(RgbGrayModel32f()), DMA::kRgbModel32f);
    ImagePixel p = pixelOfFloats(DMA::kPixelGray32f, {0.25f});
    toRgb.convert(p);
    EXPECT_EQ(p.pixelType(), DMA::kPixel128);
    EXPECT_EQ(floatAt(p, 0), 0.25f);
    EXPECT_EQ(floatAt(p, 2), 0.25f);
    EXPECT_EQ(floatAt(p, 3), 1.0f);

    ConvertToGray32f fromBgr(over(RgbModel32f(RgbModelAttributes::kRgba, DMA::kBlueFirst)), DMA::kRgbModel32f);
    ImagePixel q = pixelOfFloats(DMA::kPixel128, {0.0f, 0.0f, 1.0f, 1.0f});
    fromBgr.convert(q);
    EXPECT_EQ(q.pixelType(), DMA::kPixelGray32f);
    // The third float is red here. The comparison allows a few units in the last place, since the
    // weighted sum need not hit the nearest float to 0.299.
    EXPECT_FLOAT_EQ(floatAt(q, 0), 0.299f);
}

// Runs all 65536 half patterns, with subnormals, infinities and NaNs among them, through six
// filters and compares them with Imath and referenceByte. Mismatches are counted instead of
// asserted one by one, and the loop ends once ten have piled up.
TEST(HalfPixels, EveryHalfPatternAgainstImath)
{
    ConvertGray16fTo grayToByte(over(RgbGrayModel16f()), DMA::kRgbGrayModel);
    ConvertGray16fTo grayToRgb(over(RgbGrayModel16f()), DMA::kRgbModel16f);
    Rgb16fToRgb8 toBytes(over(RgbModel16f()));
    Rgb16fToRgb32f toFloats(over(RgbModel16f()));
    Rgb32fToRgb16f fromFloats(over(RgbModel32f()));
    Rgb16fToGray toGray(over(RgbModel16f()));
    long failures = 0;
    for (unsigned bits = 0; bits < 65536 && failures < 10; ++bits) {
        auto const h = static_cast<std::uint16_t>(bits);
        float const f = halfValue(h);
        int const byte = referenceByte(f);

        ImagePixel g = pixelOfWords(DMA::kPixelGray16f, {h});
        grayToByte.convert(g);
        failures += g.data()[0] != byte;

        ImagePixel w = pixelOfWords(DMA::kPixelGray16f, {h});
        grayToRgb.convert(w);
        // The gray's bits must be copied untouched into the three colour words, NaN payloads
        // included; 0x3c00 is 1.0, an opaque alpha.
        failures += wordAt(w, 0) != h || wordAt(w, 1) != h || wordAt(w, 2) != h || wordAt(w, 3) != 0x3c00;

        // The varying value sits in the first channel and in alpha between a fixed 1.0 and 0, so a
        // filter that mixes up channels or treats alpha differently is caught.
        ImagePixel b = pixelOfWords(DMA::kPixel64, {h, 0x3c00, 0, h});
        toBytes.convert(b);
        failures += b.data()[0] != byte || b.data()[1] != 255 || b.data()[2] != 0 || b.data()[3] != byte;

        ImagePixel x = pixelOfWords(DMA::kPixel64, {h, h, h, h});
        toFloats.convert(x);
        std::uint32_t expectedBits;
        // Compares bits instead of floats because a NaN never equals itself, and a float
        // comparison would also take -0 for +0.
        std::memcpy(&expectedBits, &f, 4);
        failures += word32At(x, 0) != expectedBits || word32At(x, 3) != expectedBits;

        ImagePixel back = pixelOfFloats(DMA::kPixel128, {f, f, f, f});
        fromFloats.convert(back);
        // Checked against Imath's conversion of f rather than against h, so the rule for NaN
        // patterns is whatever Imath yields.
        failures += wordAt(back, 0) != Imath::half(f).bits();

        // A neutral colour: y in extended precision, to float, to half, scaled to a byte.
        long double const y = (static_cast<long double>(0.114) * f + static_cast<long double>(0.299) * f) +
                              static_cast<long double>(0.587) * f;
        // The detour through half is part of the expected result: the weighted sum is rounded to
        // half before it is scaled. For 0.5 a sum a hair below it snaps back to 0.5 and gives 128
        // instead of 127.
        int const expectedGray = referenceByte(halfValue(Imath::half(static_cast<float>(y)).bits()));
        ImagePixel n = pixelOfWords(DMA::kPixel64, {h, h, h, 0});
        toGray.convert(n);
        failures += n.data()[0] != expectedGray;
        if (failures != 0)
            ADD_FAILURE() << "half pattern " << std::hex << bits;
    }
    EXPECT_EQ(failures, 0);
}

// Literal cases for 16-bit integer and half RGB going down to bytes and gray, then for gray and
// bitonal pixels going up to the 16-bit forms.
TEST(HalfPixels, SixteenBitRgb)
{
    Rgb16iToGray toGray(over(RgbModel16i()));
    struct GrayCase {
        std::uint16_t r, g, b;
        int gray;
    };
    // The fraction is dropped here: green is 0.587 * 255 = 149.685 and gives 149, where the 8-bit
    // path gives 150. 32896 is 128 * 257, so it gives exactly 128.
    GrayCase const grays[] = {{65535, 65535, 65535, 255}, {65535, 0, 0, 76}, {0, 65535, 0, 149},
                              {0, 0, 65535, 29},          {32896, 32896, 32896, 128}};
    for (GrayCase const& c : grays) {
        ImagePixel p = pixelOfWords(DMA::kPixel64, {c.r, c.g, c.b, 0});
        toGray.convert(p);
        EXPECT_EQ(p.pixelType(), DMA::kPixelGray);
        EXPECT_EQ(p.data()[0], c.gray);
    }
    Rgb16iToRgb8 toBytes(over(RgbModel16i()));
    // Unlike the gray above, each channel is rounded to nearest. No input can fall halfway between
    // two bytes, because the step 257 is odd.
    for (unsigned c = 0; c < 65536; ++c) {
        ImagePixel p = pixelOfWords(DMA::kPixel64, {static_cast<std::uint16_t>(c), 0, 0, 65535});
        toBytes.convert(p);
        ASSERT_EQ(p.data()[0], std::nearbyint(c / 65535.0 * 255.0)) << c;
    }
    // 128 / 257 is just under one half and gives 0, 129 / 257 is just over it and gives 1, and
    // 32896 gives 0x80.
    ImagePixel p = pixelOfWords(DMA::kPixel64, {128, 129, 32896, 65535});
    toBytes.convert(p);
    EXPECT_EQ(rgba(p), 0xff800100u);

    Rgb16fToGray halfGray(over(RgbModel16f()));
    struct HalfCase {
        std::uint16_t r, g, b;
        int gray;
    };
    // The half path rounds to nearest: red 76.245 gives 76, green 149.685 gives 150 and blue 29.07
    // gives 29.
    HalfCase const halves[] = {{0x3c00, 0x3c00, 0x3c00, 255}, {0x3800, 0x3800, 0x3800, 128}, {0x3c00, 0, 0, 76},
                               {0, 0x3c00, 0, 150},           {0, 0, 0x3c00, 29}};
    for (HalfCase const& c : halves) {
        ImagePixel q = pixelOfWords(DMA::kPixel64, {c.r, c.g, c.b, 0});
        halfGray.convert(q);
        EXPECT_EQ(q.data()[0], c.gray);
    }
    Rgb16fToRgb8 halfBytes(over(RgbModel16f()));
    // These are 1.0, 0.5, about 1/3 and 2.0. The third scales to 84.98 and so to 85, or 0x55.
    ImagePixel q = pixelOfWords(DMA::kPixel64, {0x3c00, 0x3800, 0x3555, 0x4000});
    halfBytes.convert(q);
    EXPECT_EQ(rgba(q), 0xff558000u | 0xffu); // 2.0 saturates to 255

    Rgb16fToRgb32f redFirst(over(RgbModel16f()));
    Rgb16fToRgb32f blueFirst(over(RgbModel16f(RgbModelAttributes::kRgba, DMA::kBlueFirst)));
    ImagePixel a = pixelOfWords(DMA::kPixel64, {0x3c00, 0, 0, 0x3c00});
    // Both filters get the same four words, so the differing results come from the source's
    // channel order alone. Alpha stays last in either order.
    ImagePixel b = a;
    redFirst.convert(a);
    blueFirst.convert(b);
    EXPECT_EQ(floatAt(a, 0), 1.0f);
    EXPECT_EQ(floatAt(a, 2), 0.0f);
    EXPECT_EQ(floatAt(b, 0), 0.0f);
    EXPECT_EQ(floatAt(b, 2), 1.0f);
    EXPECT_EQ(floatAt(b, 3), 1.0f);

    ConvertToRgb16i grayTo16i(over(RgbGrayModel()), DMA::kRgbGrayModel);
    ImagePixel g = pixelOf(DMA::kPixelGray, {1});
    grayTo16i.convert(g);
    EXPECT_EQ(g.pixelType(), DMA::kPixel64);
    // A byte widens by a factor of 257, so 1 becomes 0x0101 and 255 becomes exactly 65535.
    EXPECT_EQ(wordAt(g, 0), 257);
    EXPECT_EQ(wordAt(g, 3), 65535);
    ConvertToRgb16i bitonalTo16i(over(BitonalModel()), DMA::kBitonalModel);
    ImagePixel w = pixelOf(DMA::kPixelBitonal, {1});
    bitonalTo16i.convert(w);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(wordAt(w, i), 65535);

    ConvertToRgb16f grayTo16f(over(RgbGrayModel()), DMA::kRgbGrayModel);
    ImagePixel g255 = pixelOf(DMA::kPixelGray, {255});
    grayTo16f.convert(g255);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(wordAt(g255, i), 0x3c00);
    ImagePixel g128 = pixelOf(DMA::kPixelGray, {128});
    grayTo16f.convert(g128);
    EXPECT_EQ(wordAt(g128, 0), 0x3804);
    BitonalModel transparentBlack;
    // With black fully transparent all four words must be 0; a filter that filled in an opaque
    // alpha would leave 0x3c00 in the last one.
    transparentBlack.setAlpha(0, 0);
    ConvertToRgb16f bitonalTo16f(over(transparentBlack), DMA::kBitonalModel);
    ImagePixel k = pixelOf(DMA::kPixelBitonal, {0});
    bitonalTo16f.convert(k);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(wordAt(k, i), 0);
}

TEST(FloatPixels, ThirtyTwoBitRgb)
{
    Rgb32fToGray toGray(over(RgbModel32f()));
    struct Case {
        float r, g, b;
        int gray;
    };
    // The middle gray expects 127, while the half path expects 128 for the same colour, since that
    // one rounds the sum to half first. Green at 150 shows that the result is still rounded to
    // nearest. Values outside 0 to 1 saturate.
    Case const cases[] = {{1, 1, 1, 255}, {0.5f, 0.5f, 0.5f, 127}, {1, 0, 0, 76}, {0, 1, 0, 150},
                          {0, 0, 1, 29},  {0, 0, 0, 0},            {4, 4, 4, 255}, {-1, -1, -1, 0}};
    for (Case const& c : cases) {
        ImagePixel p = pixelOfFloats(DMA::kPixel128, {c.r, c.g, c.b, 1});
        toGray.convert(p);
        EXPECT_EQ(p.pixelType(), DMA::kPixelGray);
        EXPECT_EQ(p.data()[0], c.gray) << c.r << " " << c.g << " " << c.b;
    }
    Rgb32fToGray blueFirst(over(RgbModel32f(RgbModelAttributes::kRgba, DMA::kBlueFirst)));
    ImagePixel p = pixelOfFloats(DMA::kPixel128, {0, 0, 1, 1});
    blueFirst.convert(p);
    EXPECT_EQ(p.data()[0], 76);

    Rgb32fToRgb8 toBytes(over(RgbModel32f()));
    // Covers in one pixel the full value, the tie 127.5 going to 128 (0x80), saturation at 2.0,
    // and a NaN alpha that turns into 0.
    ImagePixel q = pixelOfFloats(DMA::kPixel128, {1.0f, 0.5f, 2.0f, std::numeric_limits<float>::quiet_NaN()});
    toBytes.convert(q);
    EXPECT_EQ(rgba(q), 0x00ff80ffu);
    ImagePixel r = pixelOfFloats(DMA::kPixel128, {0.0f, -0.5f, std::numeric_limits<float>::infinity(), 1.0f});
    toBytes.convert(r);
    EXPECT_EQ(rgba(r), 0xffff0000u);

    Rgb32fToRgb16f toHalf(over(RgbModel32f()));
    ImagePixel s = pixelOfFloats(DMA::kPixel128, {1.0f, 0.1f, 0.0f, 1.0f});
    toHalf.convert(s);
    EXPECT_EQ(s.pixelType(), DMA::kPixel64);
    EXPECT_EQ(wordAt(s, 0), 0x3c00);
    // 0.1 is 1.6 * 2^-4, and 0.6 * 1024 = 614.4 rounds to the mantissa 614 (0x266), which gives
    // 0x2e66.
    EXPECT_EQ(wordAt(s, 1), 0x2e66);
    EXPECT_EQ(wordAt(s, 2), 0);

    ConvertToRgb32f fromGray(over(RgbGrayModel()), DMA::kRgbGrayModel);
    ImagePixel t = pixelOf(DMA::kPixelGray, {255});
    fromGray.convert(t);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(floatAt(t, i), 1.0f);
    BitonalModel transparentBlack;
    transparentBlack.setAlpha(0, 0);
    ConvertToRgb32f fromBitonal(over(transparentBlack), DMA::kBitonalModel);
    ImagePixel u = pixelOf(DMA::kPixelBitonal, {0});
    fromBitonal.convert(u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(floatAt(u, i), 0.0f);
    ImagePixel v = pixelOf(DMA::kPixelBitonal, {1});
    fromBitonal.convert(v);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(floatAt(v, i), 1.0f);
}

TEST(TenBitPixels, Conversions)
{
    auto word = [](std::uint32_t first, std::uint32_t green, std::uint32_t third, std::uint32_t alpha) {
        // Three ten-bit fields from the lowest bit up, with a two-bit alpha on top. Arguments must
        // stay within 1023 and 3, since nothing masks them and an excess would run into the next
        // field.
        return first | green << 10 | third << 20 | alpha << 30;
    };
    auto pixel = [](std::uint32_t w) {
        // Stores the low byte first, the same order in which word32At reads a word back.
        return pixelOf(DMA::kPixel32, {static_cast<unsigned char>(w), static_cast<unsigned char>(w >> 8),
                                       static_cast<unsigned char>(w >> 16), static_cast<unsigned char>(w >> 24)});
    };
    Rgb10ToRgb8 toBytes(over(RgbModel10()));
    struct ByteCase {
        std::uint32_t c;
        int byte;
    };
    // Scaled by 255 / 1023 and rounded to nearest: 512 gives 127.6 and so 128, 2 gives 0.4985 and
    // so 0, 3 gives 0.75 and so 1. The alpha 2 of 3 becomes 170.
    for (ByteCase const& k : {ByteCase{1023, 255}, {512, 128}, {511, 127}, {1, 0}, {2, 0}, {3, 1}}) {
        ImagePixel p = pixel(word(k.c, 0, 0, 2));
        toBytes.convert(p);
        EXPECT_EQ(p.pixelType(), DMA::kPixelRgba);
        EXPECT_EQ(p.data()[0], k.byte) << k.c;
        EXPECT_EQ(p.data()[3], 170);
    }

    Rgb10ToGray redFirst(over(RgbModel10()));
    Rgb10ToGray blueFirst(over(RgbModel10(RgbModelAttributes::kRgba, DMA::kBlueFirst)));
    struct GrayCase {
        std::uint32_t w;
        int red, blue;
    };
    // The last word fills just the low field, which is red in one order (76) and blue in the other
    // (29). The remaining cases are neutral, so the order makes no difference to them.
    GrayCase const grays[] = {{word(1023, 1023, 1023, 3), 255, 255},
                              {0, 0, 0},
                              {word(512, 512, 512, 0), 128, 128},
                              {0x3ff, 76, 29}};
    for (GrayCase const& c : grays) {
        ImagePixel a = pixel(c.w);
        redFirst.convert(a);
        EXPECT_EQ(a.pixelType(), DMA::kPixelGray);
        EXPECT_EQ(a.data()[0], c.red);
        ImagePixel b = pixel(c.w);
        blueFirst.convert(b);
        EXPECT_EQ(b.data()[0], c.blue);
    }

    Rgb10ToRgb16f toHalf(over(RgbModel10()));
    ImagePixel h = pixel(word(1023, 512, 0, 1));
    toHalf.convert(h);
    EXPECT_EQ(wordAt(h, 0), 0x3c00);
    // 512 / 1023 is 0.50049, one half-precision step of 1/2048 above 0.5, hence 0x3801. The alpha
    // 1 of 3 becomes 0x3555, the half nearest to 1/3.
    EXPECT_EQ(wordAt(h, 1), 0x3801);
    EXPECT_EQ(wordAt(h, 2), 0);
    EXPECT_EQ(wordAt(h, 3), 0x3555);

    Rgb10ToRgb32f toFloat(over(RgbModel10()));
    ImagePixel f = pixel(word(0, 0, 1023, 1));
    toFloat.convert(f);
    EXPECT_EQ(floatAt(f, 2), 1.0f);
    EXPECT_EQ(floatAt(f, 3), 1.0f / 3.0f);

    ConvertToRgb10 fromGray(over(RgbGrayModel()), DMA::kRgbGrayModel);
    struct FromGray {
        unsigned char level;
        std::uint32_t w;
    };
    // Level 128 scales to 128 * 1023 / 255 = 513.5 and rounds up to 514. Black keeps only its
    // opaque alpha, the top two bits.
    for (FromGray const& k : {FromGray{255, 0xffffffffu}, {0, 0xc0000000u}, {128, word(514, 514, 514, 3)}}) {
        // The nines behind the level are leftovers that the conversion must clear; the check of
        // the second word below fails if they survive.
        ImagePixel p = pixelOf(DMA::kPixelGray, {k.level, 9, 9, 9, 9, 9, 9, 9});
        fromGray.convert(p);
        EXPECT_EQ(p.pixelType(), DMA::kPixel32);
        EXPECT_EQ(word32At(p, 0), k.w);
        EXPECT_EQ(word32At(p, 1), 0u);
    }
    BitonalModel b;
    // An alpha of 128 is 1.51 on the scale of 0 to 3 and rounds to 2, binary 10, so the expected
    // word starts with 0xb.
    b.setAlpha(1, 128);
    ConvertToRgb10 fromBitonal(over(b), DMA::kBitonalModel);
    ImagePixel white = pixelOf(DMA::kPixelBitonal, {1});
    fromBitonal.convert(white);
    EXPECT_EQ(word32At(white, 0), 0xbfffffffu);
}

TEST(FiveBitPixels, Conversions)
{
    auto pixel = [](std::uint16_t w) { return pixelOfWords(DMA::kPixel16, {w}); };
    // Takes plain integers so that the tests can loop over orders and layouts. As the cases below
    // show, order 1 puts red in the high field and order 2 in the low one; layout 1 is 5-5-5 with
    // alpha in the top bit, and layout 2 is 5-6-5 without alpha.
    auto model = [](int order, int fields) {
        return RgbModel5b(RgbModelAttributes::kRgba, static_cast<DMA::ChannelOrder>(order),
                          static_cast<DMA::BitFields>(fields));
    };
    Rgb5bToRgb8 fields1(over(model(1, 1)));
    ImagePixel a = pixel(0x7fff);
    fields1.convert(a);
    EXPECT_EQ(rgba(a), 0x00ffffffu);
    ImagePixel opaque = pixel(0xffff); // the alpha bit set is opaque
    fields1.convert(opaque);
    EXPECT_EQ(rgba(opaque), 0xffffffffu);

    Rgb5bToRgb8 fields2(over(model(1, 2)));
    ImagePixel b = pixel(0xffff);
    fields2.convert(b);
    EXPECT_EQ(rgba(b), 0xffffffffu);
    ImagePixel c = pixel(0x001f);
    fields2.convert(c);
    EXPECT_EQ(c.data()[0], 0);
    EXPECT_EQ(c.data()[2], 255);
    // Green has six bits in this layout: 32 * 255 / 63 is 129.52, and the expected 129 shows that
    // the fraction is dropped.
    ImagePixel d = pixel(32 << 5);
    fields2.convert(d);
    EXPECT_EQ(d.data()[1], 129);

    Rgb5bToRgb32f floats2(over(model(2, 2)));
    // The same word as in the 8-bit case above, but with order 2 the low field is red, so the full
    // value moves to the first channel.
    ImagePixel e = pixel(0x001f);
    floats2.convert(e);
    EXPECT_EQ(e.pixelType(), DMA::kPixel128);
    EXPECT_EQ(floatAt(e, 0), 1.0f);
    EXPECT_EQ(floatAt(e, 3), 1.0f);

    Rgb5bToRgb16f halves1(over(model(1, 1)));
    ImagePixel f = pixel(0x7c00); // high field full, alpha bit clear
    halves1.convert(f);
    EXPECT_EQ(wordAt(f, 0), 0x3c00);
    EXPECT_EQ(wordAt(f, 2), 0);
    EXPECT_EQ(wordAt(f, 3), 0);

    // Unknown bit fields read as opaque black.
    Rgb5bToRgb32f unknown(over(model(1, 0)));
    ImagePixel g = pixel(0xffff);
    unknown.convert(g);
    EXPECT_EQ(floatAt(g, 0), 0.0f);
    EXPECT_EQ(floatAt(g, 3), 1.0f);

    BitonalModel opaqueBoth;
    ConvertToRgb5b fromBitonal(over(opaqueBoth), DMA::kBitonalModel);
    ImagePixel w = pixelOf(DMA::kPixelBitonal, {1});
    fromBitonal.convert(w);
    EXPECT_EQ(w.pixelType(), DMA::kPixel16);
    EXPECT_EQ(wordAt(w, 0), 0xffff);
    ImagePixel k = pixelOf(DMA::kPixelBitonal, {0});
    fromBitonal.convert(k);
    // Black leaves just the alpha bit set, which shows that the result uses the layout with alpha
    // in the top bit.
    EXPECT_EQ(wordAt(k, 0), 0x8000);
}

TEST(FiveBitPixels, OneGrayWhateverThePath)
{
    // Gray straight from the 5-bit pixel equals the gray of its 8-bit RGB form, and both read
    // red and blue as the float forms do.
    for (int order : {1, 2}) {
        for (int fields : {1, 2}) {
            RgbModel5b const model(RgbModelAttributes::kRgba, static_cast<DMA::ChannelOrder>(order),
                                   static_cast<DMA::BitFields>(fields));
            Rgb5bToGray toGray(over(model));
            Rgb5bToRgb8 toRgb(over(model));
            Rgb5bToRgb32f toFloat(over(model));
            // Built over the default red-first model because toRgb already delivers red first;
            // giving it the 5-bit source's order would swap red and blue a second time.
            RgbToGray rgbToGray(over(RgbModel()));
            for (unsigned w = 0; w < 65536; ++w) {
                ImagePixel direct = pixelOfWords(DMA::kPixel16, {static_cast<std::uint16_t>(w)});
                toGray.convert(direct);
                ImagePixel viaRgb = pixelOfWords(DMA::kPixel16, {static_cast<std::uint16_t>(w)});
                toRgb.convert(viaRgb);
                rgbToGray.convert(viaRgb);
                // ASSERT leaves the whole test at the first mismatch, which avoids up to 65536
                // messages for each of the four combinations.
                ASSERT_EQ(direct.data()[0], viaRgb.data()[0]) << w << " order " << order << " fields " << fields;
            }
            // Fills the topmost colour field alone: bits 10 to 14 in the 5-5-5 layout, bits 11 to
            // 15 in 5-6-5.
            ImagePixel high = pixelOfWords(DMA::kPixel16, {static_cast<std::uint16_t>(fields == 1 ? 0x7c00 : 0xf800)});
            ImagePixel highFloat = high;
            toRgb.convert(high);
            toFloat.convert(highFloat);
            EXPECT_EQ(high.data()[0] == 255, floatAt(highFloat, 0) == 1.0f);
            // Ties the agreement above to a definite answer: the high field is red just for order
            // 1. Without it both filters could swap the channels alike and still pass.
            EXPECT_EQ(high.data()[0] == 255, order == 1);
        }
    }
}

} // namespace
