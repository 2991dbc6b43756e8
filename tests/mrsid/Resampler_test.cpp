// Resampler: the worked kernel values, every kernel and sample type against a numpy model of the
// formulas (tests/data/mrsid/make_resampler_cases.py), padding, source rectangles, the two-source
// loop against one source, and refused rectangles and buffers.

#include "MrSidTestSupport.h"

#include "mrsid/lti_pixel.h"
#include "mrsid/lti_resampler.h"
#include "mrsid/lti_sceneBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace Resampler_test {

using namespace DororoDire;

namespace {

// The tests feed small sample planes to row and rectangle resamplers and compare the results with
// hand-worked values, a stored table from a separate model, or a second route to the same answer.
// Samples are moved as raw bytes through one-band planes, so one set of helpers serves every
// sample type. Integer results must match exactly, while floating ones from the table may differ
// by one step. The remaining tests cover the geometry around the kernels: padding, clipping,
// source steps and which rectangles and buffers are refused.
LTIPixel grayPixel(LTIDataType type, unsigned short bands = 1)
{
    return LTIPixel(bands == 1 ? LTIColorSpace::Gray : LTIColorSpace::Multiband, bands, type);
}

// The caller owns what create returns, and the pointer is null for a type or method it does not
// know.
std::unique_ptr<LTIResampler> resampler(LTIDataType type, LTIResampleMethod method)
{
    return std::unique_ptr<LTIResampler>(LTIResampler::create(type, method));
}

std::unique_ptr<LTIRowResampler> rowResampler(LTIDataType type)
{
    return std::unique_ptr<LTIRowResampler>(LTIRowResampler::create(type));
}

TEST(Resampler, WorkedKernelValues)
{
    auto const u8 = rowResampler(LTIDataType::Uint8);
    unsigned char const pair[2] = {0, 100};
    unsigned char out[2] = {};
    // The positions are 0.5 and 1.5. The first lies halfway between 0 and 100; the second would
    // need a sample past the end, so the last one is repeated and gives 100.
    u8->biLinear(0.0f, 2, out, 0.5f, 1.0f, 2, pair, pair);
    EXPECT_EQ(out[0], 50);
    EXPECT_EQ(out[1], 100);

    // Truncated, not rounded; and clamped above.
    unsigned char const rising[4] = {0, 0, 255, 255};
    unsigned char const steep[4] = {0, 255, 255, 255};
    for (float yFrac : {0.0f, 0.3f, 0.9f}) {
        // All four rows are the same and the row weights add up to one, so the vertical fraction
        // must make no difference. Halfway along the rising row the value is 127.5, cut to 127. In
        // the steep row the negative outer weight falls on the single 0, so the sum goes above
        // 255.
        u8->biCubic(yFrac, 1, out, 1.5f, 1.0f, 4, rising, rising, rising, rising);
        EXPECT_EQ(out[0], 127);
        u8->biCubic(yFrac, 1, out, 1.5f, 1.0f, 4, steep, steep, steep, steep);
        EXPECT_EQ(out[0], 255);
    }

    // Positions 2.9 and -0.5.
    unsigned char const ramp[4] = {10, 11, 12, 13};
    // 2.9 takes sample 2, not the closer 3, so the position is rounded down. -0.5 lies before the
    // row and takes the first sample.
    u8->nearestNeighbor(0.0f, 2, out, 2.9f, -3.4f, 4, ramp);
    EXPECT_EQ(out[0], 12);
    EXPECT_EQ(out[1], 10);
}

// Zero and negative floating samples survive the bicubic clamp; NaN and overflow become the
// largest finite value.
TEST(Resampler, BicubicFloatClampKeepsZeroAndNegatives)
{
    auto const f32 = rowResampler(LTIDataType::Float32);
    auto const f64 = rowResampler(LTIDataType::Float64);
    float const nan = std::numeric_limits<float>::quiet_NaN();
    float const big = std::numeric_limits<float>::max();
    struct Case {
        float sample;
        float expected;
    } const cases[] = {{-5.0f, -5.0f}, {0.0f, 0.0f}, {1e-30f, 1e-30f}, {nan, big}, {big, big}};
    // Each row is constant, so apart from NaN and overflow the result must be the sample itself.
    for (auto const& c : cases) {
        float const row[4] = {c.sample, c.sample, c.sample, c.sample};
        // Starts at a value that no case expects, so an unwritten result shows up.
        float out = 1.0f;
        f32->biCubic(0.5f, 1, &out, 1.0f, 1.0f, 4, row, row, row, row);
        EXPECT_EQ(out, c.expected) << c.sample;
        double const drow[4] = {c.sample, c.sample, c.sample, c.sample};
        double dout = 1.0;
        f64->biCubic(0.5f, 1, &dout, 1.0f, 1.0f, 4, drow, drow, drow, drow);
        // Only NaN needs its own limit here. The largest float is an ordinary number in double
        // precision, so it passes through without the overflow seen in the float run.
        if (std::isnan(c.sample))
            EXPECT_EQ(dout, std::numeric_limits<double>::max());
        else
            EXPECT_EQ(dout, static_cast<double>(c.sample));
    }
}

// Bilinear extrapolation at a negative fraction saturates instead of wrapping.
TEST(Resampler, BilinearIntegerResultsStayInRange)
{
    auto const u8 = rowResampler(LTIDataType::Uint8);
    unsigned char const row[2] = {0, 255};
    unsigned char out = 77;
    // The line through 0 and 255 reaches -127.5 at position -0.5, and through 255 and 0 it reaches
    // 382.5. Wrapped into a byte these would be wrong by most of the range, so 0 and 255 are
    // expected. The start value of 77 is neither.
    u8->biLinear(0.0f, 1, &out, -0.5f, 1.0f, 2, row, row);
    EXPECT_EQ(out, 0);
    unsigned char const row2[2] = {255, 0};
    u8->biLinear(0.0f, 1, &out, -0.5f, 1.0f, 2, row2, row2);
    EXPECT_EQ(out, 255);
}

TEST(Resampler, CreateGivesResamplersOnlyForKnownTypesAndMethods)
{
    // Both loops run past each end of the known values, so 0 and the first numbers beyond are
    // tried as well.
    for (unsigned int t = 0; t <= 12; ++t) {
        for (int m = 0; m <= 4; ++m) {
            bool const known = t >= 1 && t <= 8 && m >= 1 && m <= 3;
            auto const r = resampler(static_cast<LTIDataType>(t), static_cast<LTIResampleMethod>(m));
            EXPECT_EQ(r != nullptr, known) << "type " << t << " method " << m;
        }
        // A row resampler depends on the type alone; the kernel is chosen by the method called on
        // it.
        EXPECT_EQ(rowResampler(static_cast<LTIDataType>(t)) != nullptr, t >= 1 && t <= 8) << t;
    }
    auto const cubic = resampler(LTIDataType::Uint8, LTIResampleMethod::Bicubic);
    // The bicubic kernel reads four samples, from one before the base position to two after it.
    EXPECT_EQ(cubic->getLowerPadding(), -1);
    EXPECT_EQ(cubic->getUpperPadding(), 2);
}

TEST(Resampler, PaddingAndSourceRectangles)
{
    struct Case {
        LTIResampleMethod method;
        LTIScene scene;
        LTIScene padded;
    } const cases[] = {
        {LTIResampleMethod::Nearest, LTIScene(10, 20, 100, 50, 0.5), LTIScene(10, 20, 100, 50, 0.5)},
        {LTIResampleMethod::Bilinear, LTIScene(10, 20, 100, 50, 0.5), LTIScene(10, 20, 101, 51, 0.5)},
        {LTIResampleMethod::Bicubic, LTIScene(10, 20, 100, 50, 0.5), LTIScene(9, 19, 103, 53, 0.5)},
        {LTIResampleMethod::Bilinear, LTIScene(10.5, 20.25, 3.2, 1.5, 1), LTIScene(10, 20, 5, 3, 1)},
    };
    // Padding moves the origin by the lower reach and widens the size by both: bicubic turns x =
    // 10, width 100 into 9 and 103. Fractional scenes first grow to whole pixels: 10.5 to 13.7
    // becomes 10 to 14, and bilinear's one extra sample makes the width 5.
    for (auto const& c : cases) {
        LTIScene padded;
        resampler(LTIDataType::Uint8, c.method)->addPadding(c.scene, padded);
        EXPECT_EQ(padded, c.padded) << static_cast<int>(c.method);
    }

    // Clipped to the image at the scene's magnification: 40 x 30 at 0.5 is 20 x 15.
    auto const reader = MrSidTest::syntheticReader(MrSidTest::grayImage(40, 30));
    auto const cubic = resampler(LTIDataType::Uint8, LTIResampleMethod::Bicubic);
    LTIScene padded;
    EXPECT_EQ(cubic->addPadding(*reader, LTIScene(0, 10, 20, 5, 0.5), padded), 0u);
    // Unclipped, the padded scene would be (-1, 9) with size 23 x 8; cutting it to 20 x 15 leaves
    // 20 x 6 starting at (0, 9).
    EXPECT_EQ(padded, LTIScene(0, 9, 20, 6, 0.5));
    // This scene starts beyond the 20 x 15 image, so there is nothing to pad and an error comes
    // back instead of an empty scene.
    EXPECT_EQ(cubic->addPadding(*reader, LTIScene(30, 30, 5, 5, 0.5), padded), 50013u);

    auto const rect = LTIResampler::getSrcRect(LTIScene(10.5, 20, 8, 4, 1), LTIScene(8, 19, 20, 20, 1));
    // The result is relative to the second scene's origin: 10.5 - 8 and 20 - 19, with the far
    // corner at 18.5 - 8 and 24 - 19. These edges are exclusive, so the width is simply x1 - x0.
    EXPECT_EQ(rect, (LTIGeomRect<float, false>(2.5f, 1.0f, 10.5f, 5.0f)));
    // Each corner rounded to single precision before the subtraction.
    auto const fine = LTIResampler::getSrcRect(LTIScene(16777217.0, 0, 1, 1, 1), LTIScene(16777216.0, 0, 1, 1, 1));
    // 16777217 has no exact float and becomes 16777216, so the difference is 0; subtracting in
    // double precision would give 1.
    EXPECT_EQ(fine.x0, 0.0f);
}

// A plane of samples of one type held in a one-band scene buffer.
struct Plane {
    Plane(LTIDataType type, unsigned int cols, unsigned int rows)
        : buffer(grayPixel(type), cols, rows, nullptr), width(LTIPixel(grayPixel(type)).getNumBytes())
    {
    }
    // Gives the address of a sample as bytes; callers copy values in and out with memcpy, whatever
    // the sample type.
    unsigned char* at(unsigned int x, unsigned int y)
    {
        return static_cast<unsigned char*>(buffer.getWindowSample(x, y, 0));
    }
    LTISceneBuffer buffer;
    // Size of one sample in bytes, not the number of columns.
    unsigned int width;
};

TEST(Resampler, FloatSourceRectangleSetsTheSteps)
{
    Plane src(LTIDataType::Uint16, 200, 1);
    for (unsigned short i = 0; i < 200; ++i)
        std::memcpy(src.at(i, 0), &i, 2);
    Plane dst(LTIDataType::Uint16, 100, 1);
    auto const nearest = resampler(LTIDataType::Uint16, LTIResampleMethod::Nearest);
    // The whole-number rectangle includes its last column, 0 to 99, while the float one excludes
    // its far edge. The step is therefore 200 / 100 = 2.
    ASSERT_EQ(nearest->resample(dst.buffer, LTIGeomRect<int, true>(0, 0, 99, 0), src.buffer,
                                LTIGeomRect<float, false>(0.0f, 0.0f, 200.0f, 1.0f)),
              0u);
    for (unsigned int i = 0; i < 100; ++i) {
        unsigned short v = 0;
        std::memcpy(&v, dst.at(i, 0), 2);
        // Each source sample holds its own column number, so the value shows directly which column
        // was picked.
        ASSERT_EQ(v, 2 * i) << i;
    }
}

// Samples of the cases file in one type's storage.
void putSample(LTIDataType type, std::string const& text, unsigned char* at)
{
    // The type decides how the text is parsed and how many bytes are written; the target must have
    // room for one sample of that type.
    switch (type) {
    case LTIDataType::Float32: {
        float const v = static_cast<float>(std::strtod(text.c_str(), nullptr));
        std::memcpy(at, &v, 4);
        break;
    }
    case LTIDataType::Float64: {
        double const v = std::strtod(text.c_str(), nullptr);
        std::memcpy(at, &v, 8);
        break;
    }
    default: {
        // Parsed as a 64-bit signed number and then cut to the sample's size, so one path serves
        // signed and unsigned types: -1 in a two-byte type is stored as FF FF.
        long long const v = std::stoll(text);
        unsigned int const bytes = LTIPixel(grayPixel(type)).getNumBytes();
        std::memcpy(at, &v, bytes); // little-endian low bytes
        break;
    }
    }
}

// Integers exactly; floats within one unit in the last place.
void expectSample(LTIDataType type, std::string const& text, unsigned char const* at, std::string const& where)
{
    if (type == LTIDataType::Float32) {
        float const expected = static_cast<float>(std::strtod(text.c_str(), nullptr));
        float got = 0;
        std::memcpy(&got, at, 4);
        // Moving got one step towards the expected value must land on it, which allows a
        // difference of one step either way.
        EXPECT_TRUE(got == expected || std::nextafter(got, expected) == expected) << where << ": " << got << " vs "
                                                                                  << expected;
    } else if (type == LTIDataType::Float64) {
        double const expected = std::strtod(text.c_str(), nullptr);
        double got = 0;
        std::memcpy(&got, at, 8);
        EXPECT_TRUE(got == expected || std::nextafter(got, expected) == expected) << where << ": " << got << " vs "
                                                                                  << expected;
    } else {
        // Eight bytes hold the widest sample. The text goes through the same conversion as the
        // source samples, so both sides have the same byte layout.
        unsigned char expected[8] = {};
        putSample(type, text, expected);
        EXPECT_EQ(std::memcmp(expected, at, LTIPixel(grayPixel(type)).getNumBytes()), 0) << where << ": " << text;
    }
}

// Splits on blanks; the first word of each line in the cases file is a label, which is why the
// samples start at index 1.
std::vector<std::string> words(std::string const& line)
{
    std::istringstream in(line);
    std::vector<std::string> out;
    std::string w;
    while (in >> w)
        out.push_back(w);
    return out;
}

TEST(Resampler, EveryKernelAndTypeMatchesTheModel)
{
    std::ifstream in(VellTest::dataFile("mrsid/resampler_cases.txt"));
    ASSERT_TRUE(in.good());
    std::string caseLine, srcLine, dstLine;
    int cases = 0;
    // A case is three lines in a row. An incomplete last group ends the loop without a failure,
    // which the count after it would reveal.
    while (std::getline(in, caseLine) && std::getline(in, srcLine) && std::getline(in, dstLine)) {
        auto const head = words(caseLine);
        auto const src = words(srcLine);
        auto const dst = words(dstLine);
        // A label, type, method, source and destination sizes, and four floats for the source
        // positions and steps. The check comes before any indexing of the words.
        ASSERT_EQ(head.size(), 11u);
        auto const type = static_cast<LTIDataType>(std::stoi(head[1]));
        auto const method = static_cast<LTIResampleMethod>(std::stoi(head[2]));
        unsigned int const sw = std::stoul(head[3]), sh = std::stoul(head[4]);
        unsigned int const dw = std::stoul(head[5]), dh = std::stoul(head[6]);
        float const p[4] = {static_cast<float>(std::strtod(head[7].c_str(), nullptr)),
                            static_cast<float>(std::strtod(head[8].c_str(), nullptr)),
                            static_cast<float>(std::strtod(head[9].c_str(), nullptr)),
                            static_cast<float>(std::strtod(head[10].c_str(), nullptr))};
        // The label adds one to the number of samples; checked first, as the loops below index by
        // the sizes in the header.
        ASSERT_EQ(src.size(), 1 + sw * sh);
        ASSERT_EQ(dst.size(), 1 + dw * dh);
        // The destination sits inside a larger buffer whose margin must stay untouched.
        Plane source(type, sw, sh);
        for (unsigned int i = 0; i < sw * sh; ++i)
            putSample(type, src[1 + i], source.at(i % sw, i / sw));
        // The destination covers columns 1 to dw and rows 1 to dh, leaving one column on the left,
        // two on the right and one row above and below.
        Plane out(type, dw + 3, dh + 2);
        // Fills the buffer as one block, which relies on its rows lying directly one after
        // another.
        std::memset(out.at(0, 0), 0xA5, static_cast<std::size_t>(out.width) * (dw + 3) * (dh + 2));
        auto const r = resampler(type, method);
        ASSERT_EQ(r->resample(out.buffer, LTIGeomRect<int, true>(1, 1, static_cast<int>(dw), static_cast<int>(dh)),
                              source.buffer, LTIGeomRect<int, true>(0, 0, int(sw) - 1, int(sh) - 1), p[0], p[1], p[2],
                              p[3]),
                  0u);
        // Both sides count row by row; the added 1 skips the label in the text and the margin in
        // the buffer.
        for (unsigned int i = 0; i < dw * dh; ++i)
            expectSample(type, dst[1 + i], out.at(1 + i % dw, 1 + i / dw), caseLine + " sample " + std::to_string(i));
        for (unsigned int x = 0; x < dw + 3; ++x)
            EXPECT_EQ(*out.at(x, 0), 0xA5) << caseLine;
        // The last column of the first written row, where a row that runs on too far would leave
        // its mark.
        EXPECT_EQ(*out.at(dw + 2, 1), 0xA5) << caseLine;
        ++cases;
    }
    // Fails if the table is cut short, since the loop by itself would pass with no cases at all.
    EXPECT_EQ(cases, 96);
}

// Rows read from two buffers one after the other equal the same rows in one buffer, for every
// kernel and a split on each side of the kernel's reach.
TEST(Resampler, TwoSourcesReadAsOne)
{
    VellTest::SplitMix64 rng(43);
    unsigned int const cols = 9, rows = 10;
    Plane whole(LTIDataType::Sint16, cols, rows);
    for (unsigned int y = 0; y < rows; ++y)
        for (unsigned int x = 0; x < cols; ++x) {
            // Takes the low 16 bits of each draw, so the samples spread over negative and positive
            // values.
            short const v = static_cast<short>(rng.next());
            std::memcpy(whole.at(x, y), &v, 2);
        }
    for (int m = 1; m <= 3; ++m) {
        auto const r = resampler(LTIDataType::Sint16, static_cast<LTIResampleMethod>(m));
        // The split runs from 1 to 9 while the source rectangle covers rows 1 to 8. At 1 the
        // rectangle lies wholly in the second buffer, at 9 wholly in the first, and between them
        // it straddles both.
        for (unsigned int split = 1; split < rows; ++split) {
            Plane a(LTIDataType::Sint16, cols, split);
            Plane b(LTIDataType::Sint16, cols, rows - split);
            std::memcpy(a.at(0, 0), whole.at(0, 0), 2u * cols * split);
            // The second buffer begins with the row at which the first one stopped, so no row is
            // repeated or left out.
            std::memcpy(b.at(0, 0), whole.at(0, split), 2u * cols * (rows - split));
            Plane one(LTIDataType::Sint16, 7, 13);
            Plane two(LTIDataType::Sint16, 7, 13);
            LTIGeomRect<int, true> const dstRect(0, 0, 6, 12);
            // Rows are numbered through both buffers as if they were stacked, so the same
            // rectangle serves both calls.
            LTIGeomRect<int, true> const srcRect(1, 1, 7, 8);
            ASSERT_EQ(r->resample(one.buffer, dstRect, whole.buffer, srcRect, 1.3f, 0.4f, 0.9f, 0.7f), 0u);
            ASSERT_EQ(r->resample(two.buffer, dstRect, a.buffer, b.buffer, srcRect, 1.3f, 0.4f, 0.9f, 0.7f), 0u);
            // Both routes must agree byte for byte, with no tolerance at the seam.
            EXPECT_EQ(std::memcmp(one.at(0, 0), two.at(0, 0), 2u * 7 * 13), 0) << "method " << m << " split " << split;
        }
    }
}

TEST(Resampler, RefusesRectanglesOutsideTheWindowsAndOtherBuffers)
{
    Plane src(LTIDataType::Uint8, 4, 4);
    Plane dst(LTIDataType::Uint8, 4, 4);
    Plane wide(LTIDataType::Uint16, 4, 4);
    LTISceneBuffer twoBands(grayPixel(LTIDataType::Uint8, 2), 4, 4, nullptr);
    auto const r = resampler(LTIDataType::Uint8, LTIResampleMethod::Bicubic);
    typedef LTIGeomRect<int, true> R;
    struct Case {
        R dstRect;
        R srcRect;
        LT_STATUS status;
    } const cases[] = {
        {R(0, 0, 3, 3), R(0, 0, 3, 3), 0},     {R(0, 0, 4, 3), R(0, 0, 3, 3), 2},  {R(-1, 0, 3, 3), R(0, 0, 3, 3), 2},
        {R(0, 0, 3, 3), R(0, 0, 3, 4), 2},     {R(0, 0, 3, 3), R(-1, 0, 3, 3), 2}, {R(0, 0, 3, 3), R(2, 0, 1, 3), 2},
        {R(0, 0, 3, 3), R(0, 0, 3, 1 << 30), 2}, {R(), R(0, 0, 3, 3), 0},
    };
    for (auto const& c : cases)
        EXPECT_EQ(r->resample(dst.buffer, c.dstRect, src.buffer, c.srcRect, 0.5f, 0.5f, 1.0f, 1.0f), c.status)
            << c.dstRect.x0 << " " << c.dstRect.x1 << " / " << c.srcRect.x0 << " " << c.srcRect.y1;
    // The same plane given twice counts as 8 rows, so row 7 is the last one allowed and row 8 is
    // refused.
    EXPECT_EQ(r->resample(dst.buffer, R(0, 0, 3, 3), src.buffer, src.buffer, R(0, 0, 3, 7), 0, 0, 1, 1), 0u);
    EXPECT_EQ(r->resample(dst.buffer, R(0, 0, 3, 3), src.buffer, src.buffer, R(0, 0, 3, 8), 0, 0, 1, 1), 2u);
    // A differing sample type and a differing number of bands have their own status values,
    // distinct from the 2 for rectangles.
    EXPECT_EQ(r->resample(dst.buffer, R(0, 0, 3, 3), wide.buffer, R(0, 0, 3, 3), 0, 0, 1, 1), 50016u);
    EXPECT_EQ(r->resample(twoBands, R(0, 0, 3, 3), src.buffer, R(0, 0, 3, 3), 0, 0, 1, 1), 50018u);
    // Positions far outside the source clamp to its edges.
    EXPECT_EQ(r->resample(dst.buffer, R(0, 0, 3, 3), src.buffer, R(0, 0, 3, 3), -1e30f, 1e30f, 1e30f, -1e30f), 0u);
}

} // namespace

} // namespace Resampler_test
