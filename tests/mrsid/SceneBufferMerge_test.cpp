// Merging one scene buffer into another past no-data pixels: the exact and the fuzzy rule on
// random buffers of every merged type and 1 to 4 bands against a model of the rules, the
// worked cases, and layouts that cannot be merged.

#include "MrSidTestSupport.h"

#include "mrsid/lti_pixel.h"
#include "mrsid/lti_sceneBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace SceneBufferMerge_test {

using namespace DororoDire;

namespace {

// Two and four bands have no colour space of their own here and become Multiband, so each band
// count from 1 to 4 gives a valid pixel layout.
LTIPixel layout(LTIDataType type, unsigned short bands)
{
    return LTIPixel(bands == 3 ? LTIColorSpace::RGB : bands == 1 ? LTIColorSpace::Gray : LTIColorSpace::Multiband,
                    bands, type);
}

// A pixel as numbers, read from a buffer's window in the buffer's sample type.
template <typename T>
std::vector<double> pixelAt(LTISceneBuffer const& buffer, unsigned int x, unsigned int y)
{
    // A double holds every 8- and 16-bit integer and every float exactly, so later comparisons
    // with == lose nothing to the conversion.
    std::vector<double> values;
    for (unsigned short b = 0; b < buffer.getNumBands(); ++b) {
        T v;
        // The bytes are copied into a local T rather than read through a cast pointer, so the
        // sample's address needs no particular alignment.
        std::memcpy(&v, buffer.getWindowSample(x, y, b), sizeof v);
        values.push_back(static_cast<double>(v));
    }
    return values;
}

// The inverse of pixelAt. The vector must hold at least one value per band, and each value must
// fit T, because the cast does no clamping.
template <typename T>
void setPixel(LTISceneBuffer& buffer, unsigned int x, unsigned int y, std::vector<double> const& values)
{
    for (unsigned short b = 0; b < buffer.getNumBands(); ++b) {
        T const v = static_cast<T>(values[b]);
        std::memcpy(buffer.getWindowSample(x, y, b), &v, sizeof v);
    }
}

// The rules as stated: what the destination pixel becomes.
std::vector<double> model(std::vector<double> const& source, std::vector<double> const& destination,
                          std::vector<double> const& noData, double fuzz)
{
    // The sums run over all bands before anything is decided, so a pixel is judged as a whole and
    // never band by band. d2 is the squared distance of the source from no-data, e2 that of the
    // destination.
    std::size_t const bands = destination.size();
    bool sourceIsNoData = true;
    bool destinationIsNoData = true;
    long double d2 = 0;
    long double e2 = 0;
    for (std::size_t b = 0; b < bands; ++b) {
        // NaN compares unequal to everything, so a source with NaN in one band counts as data,
        // while -0 equals a no-data value of 0.
        sourceIsNoData = sourceIsNoData && source[b] == noData[b];
        destinationIsNoData = destinationIsNoData && destination[b] == noData[b];
        d2 += (static_cast<long double>(noData[b]) - source[b]) * (static_cast<long double>(noData[b]) - source[b]);
        e2 += (static_cast<long double>(noData[b]) - destination[b]) *
              (static_cast<long double>(noData[b]) - destination[b]);
    }
    if (sourceIsNoData)
        return destination;
    // Written as a negated comparison so that NaN takes this exact path together with zero and
    // negative fuzz; fuzz <= 0 would let NaN through to the threshold.
    if (!(fuzz > 0))
        return source;
    // The threshold grows with the band count and as fuzz falls below 1, and any fuzz above 1 acts
    // as 1. Three bands at 0.25 give 16 * 3 / 0.25 = 192; one band at 7 gives 16.
    long double const threshold = 16.0L * bands / (fuzz < 1 ? fuzz : 1.0);
    // All comparisons are strict, so a distance equal to the threshold neither replaces nor counts
    // as near no-data. With one band, no-data 0 and fuzz 1, source 3 over destination 10 gives d2
    // = 9 and e2 = 100 against 16, and the destination stays. A NaN in either pixel makes its sum
    // NaN, and every comparison with that sum is false.
    bool const replace = destinationIsNoData || d2 > threshold || e2 < threshold || d2 > 2 * e2;
    return replace ? source : destination;
}

// Two NaNs count as equal here, since a copied NaN is a correct result that == alone would reject.
// Zeros of either sign match. The loop runs over a, so b must be at least as long.
bool sameValues(std::vector<double> const& a, std::vector<double> const& b)
{
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i]))))
            return false;
    return true;
}

// Values that meet the rules' edges often: the no-data value itself, values a few steps from it,
// anything of the type, and for floats NaN.
template <typename T>
double drawValue(MrSidTest::SplitMix64& random, double noData)
{
    // Floats are drawn from -10000 to 10000 instead of their full range, which keeps whole numbers
    // exact in a float and squared distances moderate.
    double const low = std::numeric_limits<T>::is_integer ? static_cast<double>(std::numeric_limits<T>::lowest()) : -1e4;
    double const high = std::numeric_limits<T>::is_integer ? static_cast<double>(std::numeric_limits<T>::max()) : 1e4;
    // Of eight equally likely cases, two give the no-data value and three a value at most 6 away
    // from it, clamped to the range. That puts many squared distances close to the thresholds,
    // which uniform draws over a 16-bit range would seldom do.
    switch (random.next() % 8) {
    case 0:
    case 1: return noData;
    case 2:
    case 3:
    case 4: return std::clamp(noData + static_cast<double>(random.next() % 13) - 6, low, high);
    case 5:
        // Integer types fall through to a uniform draw, because casting NaN to an integer is
        // undefined.
        if (!std::numeric_limits<T>::is_integer)
            return std::nan("");
        [[fallthrough]];
    default: return std::floor(low + static_cast<double>(random.next() % 1000001) / 1e6 * (high - low));
    }
}

// Fills two buffers with drawn pixels, predicts each window pixel with model, merges, and
// compares. noDataValue belongs to band 0, and later bands count up from it.
template <typename T>
void checkRandomMerges(LTIDataType type, double noDataValue)
{
    // The seed depends only on the type, so a failing run can be repeated with the same pixels.
    MrSidTest::SplitMix64 random(static_cast<unsigned int>(type) * 977);
    for (unsigned short bands = 1; bands <= 4; ++bands) {
        // -1 selects the exact merge below, 0.25 raises the threshold to 64 per band, and 1 and 7
        // must behave alike.
        for (double fuzz : {-1.0, 0.25, 1.0, 7.0}) {
            SCOPED_TRACE(testing::Message() << "bands " << bands << " fuzz " << fuzz);
            LTIPixel const pixel = layout(type, bands);
            LTIPixel noData = pixel;
            std::vector<double> noDataValues;
            for (unsigned short b = 0; b < bands; ++b) {
                // Bands differ in their no-data values.
                double const v = std::clamp(noDataValue + b, static_cast<double>(std::numeric_limits<T>::lowest()),
                                            static_cast<double>(std::numeric_limits<T>::max()));
                // The clamp above keeps this cast in range: for 16-bit unsigned samples starting
                // at 65533, the fourth band would need 65536 and stays at 65535.
                T const t = static_cast<T>(v);
                noData.setSampleValueAddr(b, &t);
                noDataValues.push_back(static_cast<double>(t));
            }
            // The destination's window (20 x 12 at (3, 2)) is smaller than the source's in width
            // and larger in height: 20 x 9 pixels merge.
            LTISceneBuffer destination(pixel, 26, 16, 3, 2, 20, 12, nullptr);
            LTISceneBuffer source(pixel, 30, 9, 1, 0, 25, 9, nullptr);
            // The loops span the larger extent of both total areas, 30 columns and 16 rows, and
            // the tests on x and y inside keep each write within its own buffer. Samples outside
            // the windows are filled too, so reading or writing at a wrong offset shows up.
            for (unsigned int y = 0; y < 16; ++y)
                for (unsigned int x = 0; x < 30; ++x) {
                    // A fifth of the pixels are no-data in every band.
                    bool const allNoData = random.next() % 5 == 0;
                    std::vector<double> values;
                    for (unsigned short b = 0; b < bands; ++b)
                        values.push_back(allNoData ? noDataValues[b] : drawValue<T>(random, noDataValues[b]));
                    if (x < 26)
                        for (unsigned short b = 0; b < bands; ++b) {
                            T const v = static_cast<T>(values[b]);
                            std::memcpy(destination.getTotalSample(x, y, b), &v, sizeof v);
                        }
                    if (y < 9 && x < 30) {
                        std::vector<double> other;
                        bool const sourceNoData = random.next() % 5 == 0;
                        for (unsigned short b = 0; b < bands; ++b)
                            other.push_back(sourceNoData ? noDataValues[b] : drawValue<T>(random, noDataValues[b]));
                        for (unsigned short b = 0; b < bands; ++b) {
                            T const v = static_cast<T>(other[b]);
                            std::memcpy(source.getTotalSample(x, y, b), &v, sizeof v);
                        }
                    }
                }
            // A copy of the whole planes, taken before the merge, is the reference for the check
            // outside the window. It relies on rows of 26 samples lying without gaps.
            std::vector<std::vector<unsigned char>> before;
            for (unsigned short b = 0; b < bands; ++b) {
                auto const* plane = static_cast<unsigned char const*>(destination.getTotalBandData(b));
                before.emplace_back(plane, plane + 26 * 16 * sizeof(T));
            }
            // The prediction must come before the merge, which overwrites the destination pixels
            // that the model reads. Entries go row by row, 20 to a row, and rows 9 to 11 lie below
            // the source and keep their values.
            std::vector<std::vector<double>> expected;
            for (unsigned int y = 0; y < 12; ++y)
                for (unsigned int x = 0; x < 20; ++x)
                    expected.push_back(y < 9 ? model(pixelAt<T>(source, x, y), pixelAt<T>(destination, x, y),
                                                     noDataValues, fuzz)
                                             : pixelAt<T>(destination, x, y));

            ASSERT_EQ(fuzz == -1.0 ? destination.importData(source, &noData)
                                   : destination.importDataFuzzyNoData(source, &noData, fuzz),
                      0u);
            // Only the first four mismatches are printed, so a broken merge does not flood the
            // log. Each one printed already fails the test, hence no final check of the count.
            int wrong = 0;
            for (unsigned int y = 0; y < 12; ++y)
                for (unsigned int x = 0; x < 20; ++x)
                    if (!sameValues(pixelAt<T>(destination, x, y), expected[y * 20 + x]) && ++wrong < 5)
                        ADD_FAILURE() << "pixel (" << x << ", " << y << ")";
            // Nothing outside the window changes.
            for (unsigned short b = 0; b < bands; ++b)
                for (unsigned int y = 0; y < 16; ++y)
                    for (unsigned int x = 0; x < 26; ++x)
                        if (!destination.inWindow(x, y)) {
                            // Raw bytes are compared, so even a changed NaN bit pattern or zero
                            // sign outside the window is caught.
                            ASSERT_EQ(std::memcmp(destination.getTotalSample(x, y, b),
                                                  before[b].data() + (y * 26 + x) * sizeof(T), sizeof(T)),
                                      0);
                        }
        }
    }
}

TEST(LTISceneBufferMerge, RandomBuffersFollowTheRules)
{
    // The no-data values sit at the bottom of the range (0, -128), near its top (65533) and inside
    // it, so clamping at both ends is exercised. -3.5 is exact in a float, as are the steps of 1
    // added for later bands.
    checkRandomMerges<std::uint8_t>(LTIDataType::Uint8, 0);
    checkRandomMerges<std::int8_t>(LTIDataType::Sint8, -128);
    checkRandomMerges<std::int8_t>(LTIDataType::Sint8, 3);
    checkRandomMerges<std::uint16_t>(LTIDataType::Uint16, 65533);
    checkRandomMerges<std::int16_t>(LTIDataType::Sint16, -9999);
    checkRandomMerges<float>(LTIDataType::Float32, -3.5);
}

// One destination pixel after a merge of one source pixel.
struct Worked {
    char const* what;
    // The three vectors, like result, hold one value per band and must have equal lengths.
    std::vector<double> noData, source, destination;
    double fuzz;
    std::vector<double> result;
};

// Runs one case on buffers of a single pixel. Even the cases named exact go through the fuzzy
// call, which shows that a fuzz of -1, 0 or NaN falls back to the exact rule.
template <typename T>
void checkWorked(LTIDataType type, Worked const& w)
{
    SCOPED_TRACE(w.what);
    // The destination's length sets the band count for both buffers and the no-data pixel.
    auto const bands = static_cast<unsigned short>(w.destination.size());
    LTIPixel const pixel = layout(type, bands);
    LTIPixel noData = pixel;
    for (unsigned short b = 0; b < bands; ++b) {
        T const v = static_cast<T>(w.noData[b]);
        noData.setSampleValueAddr(b, &v);
    }
    LTISceneBuffer destination(pixel, 1, 1, nullptr);
    LTISceneBuffer source(pixel, 1, 1, nullptr);
    setPixel<T>(destination, 0, 0, w.destination);
    setPixel<T>(source, 0, 0, w.source);
    EXPECT_EQ(destination.importDataFuzzyNoData(source, &noData, w.fuzz), 0u);
    EXPECT_TRUE(sameValues(pixelAt<T>(destination, 0, 0), w.result));
}

TEST(LTISceneBufferMerge, WorkedCases)
{
    // T in the names is the threshold, compared with squared distances from no-data. In the last
    // row d2 = 9 + 9 = 18 and e2 = 25 + 25 = 50 against 32, so the destination stays; a threshold
    // of 16 that ignored the band count would have replaced it.
    Worked const bytes[] = {
        {"exact: all bands no-data keeps", {0, 0, 0}, {0, 0, 0}, {9, 8, 7}, -1, {9, 8, 7}},
        {"exact: one band of data replaces all", {0, 0, 0}, {0, 0, 1}, {9, 8, 7}, -1, {0, 0, 1}},
        {"exact with fuzz 0", {0, 0, 0}, {0, 0, 1}, {9, 8, 7}, 0, {0, 0, 1}},
        {"exact with fuzz NaN", {0, 0, 0}, {0, 0, 1}, {9, 8, 7}, std::nan(""), {0, 0, 1}},
        {"T 16: 3 near no-data over data 10 keeps", {0}, {3}, {10}, 1, {10}},
        {"T 16: 3 over near no-data 2 replaces", {0}, {3}, {2}, 1, {3}},
        {"T 16: 3 over no-data replaces", {0}, {3}, {0}, 1, {3}},
        {"T 16: 2 over near no-data 3 replaces (e2 below T)", {0}, {2}, {3}, 1, {2}},
        {"T 16: 5 (25 > 16) over 10 replaces", {0}, {5}, {10}, 1, {5}},
        {"T 16: 4 over 4 keeps (16 neither above nor below)", {0}, {4}, {4}, 1, {4}},
        {"T 32 at fuzz 0.5: 5 over 10 keeps", {0}, {5}, {10}, 0.5, {10}},
        {"fuzz 7 acts as 1: 5 over 10 replaces", {0}, {5}, {10}, 7, {5}},
        {"fuzz 7 acts as 1: 3 over 10 keeps", {0}, {3}, {10}, 7, {10}},
        {"T 64 at magnification 0.25: 7 over 10 keeps", {0}, {7}, {10}, 0.25, {10}},
        {"T 64 at magnification 0.25: 9 over 10 replaces", {0}, {9}, {10}, 0.25, {9}},
        {"T 16 at magnification 2: 7 over 10 replaces", {0}, {7}, {10}, 2, {7}},
        {"T 64: near no-data destination (e2 4) replaced", {0}, {3}, {2}, 0.25, {3}},
        {"T 32 for two bands: (3, 3) over (5, 5) keeps", {0, 0}, {3, 3}, {5, 5}, 1, {5, 5}},
    };
    for (Worked const& w : bytes)
        checkWorked<std::uint8_t>(LTIDataType::Uint8, w);

    // Signed 8-bit differences span -255 ... 255: -128 is far from no-data 127.
    checkWorked<std::int8_t>(LTIDataType::Sint8, {"signed range", {127}, {-128}, {120}, 1, {-128}});
    // Float: NaN is never no-data; a NaN destination is no-data only by e2 < T being false.
    checkWorked<float>(LTIDataType::Float32, {"NaN source replaces", {0}, {std::nan("")}, {100}, -1, {std::nan("")}});
    checkWorked<float>(LTIDataType::Float32, {"-0 equals no-data 0", {0}, {-0.0}, {100}, 1, {100}});
    // 3.5 squared is 12.25, below 16, while the destination's 100 is not, so the destination
    // stays.
    checkWorked<float>(LTIDataType::Float32, {"fuzzy 3.5 over 10", {0}, {3.5}, {10}, 1, {10}});
}

TEST(LTISceneBufferMerge, PlainCopiesAndRefusedLayouts)
{
    LTIPixel const rgb = layout(LTIDataType::Uint8, 3);
    // The 3 x 3 window starts at (1, 1) and the source is 2 x 5, so each limits the other in one
    // direction: two columns come from the source, three rows from the window.
    LTISceneBuffer destination(rgb, 4, 4, 1, 1, 3, 3, nullptr);
    LTISceneBuffer source(rgb, 2, 5, nullptr);
    std::vector<unsigned char> zeros(30, 0);
    ASSERT_EQ(source.importDataBIP(zeros.data()), 0u);
    // Without a no-data pixel every pixel of the shared 2 x 3 part is copied, no-data or not.
    std::vector<unsigned char> ones(27, 1);
    ASSERT_EQ(destination.importDataBIP(ones.data()), 0u);
    EXPECT_EQ(destination.importData(source, nullptr), 0u);
    // The third column has no source pixel and must keep its 1. Looking at the last band shows
    // that the copy reaches past the first one.
    for (unsigned int y = 0; y < 3; ++y)
        for (unsigned int x = 0; x < 3; ++x)
            EXPECT_EQ(*static_cast<unsigned char*>(destination.getWindowSample(x, y, 2)), x < 2 ? 0 : 1);

    // Types that are not merged, no-data pixels with fewer bands, mismatched layouts: 50001 and
    // nothing written.
    struct Refused {
        char const* what;
        LTIPixel destination, source, noData;
    };
    // The first two rows agree in every layout, so only the sample type can cause the refusal. The
    // third differs only in the no-data pixel, the last three only in the source.
    Refused const refused[] = {
        {"32-bit unsigned", layout(LTIDataType::Uint32, 1), layout(LTIDataType::Uint32, 1), layout(LTIDataType::Uint32, 1)},
        {"64-bit float", layout(LTIDataType::Float64, 3), layout(LTIDataType::Float64, 3), layout(LTIDataType::Float64, 3)},
        {"no-data of fewer bands", layout(LTIDataType::Uint8, 3), layout(LTIDataType::Uint8, 3), layout(LTIDataType::Uint8, 2)},
        {"source of fewer bands", layout(LTIDataType::Uint8, 3), layout(LTIDataType::Uint8, 2), layout(LTIDataType::Uint8, 3)},
        {"source of another type", layout(LTIDataType::Uint16, 1), layout(LTIDataType::Sint16, 1), layout(LTIDataType::Uint16, 1)},
        {"source of another width", layout(LTIDataType::Uint16, 1), layout(LTIDataType::Uint8, 1), layout(LTIDataType::Uint16, 1)},
    };
    for (Refused const& r : refused) {
        SCOPED_TRACE(r.what);
        LTISceneBuffer to(r.destination, 3, 2, nullptr);
        LTISceneBuffer from(r.source, 3, 2, nullptr);
        // 256 bytes cover the largest import, 3 x 2 pixels of three 8-byte samples, or 144 bytes.
        // The non-zero pattern makes a stray write visible in a destination that starts at zero.
        std::vector<unsigned char> pattern(256, 0x5A);
        ASSERT_EQ(from.importDataBIP(pattern.data()), 0u);
        EXPECT_EQ(to.importDataFuzzyNoData(from, &r.noData, 1.0), 50001u);
        // Both entry points run against the same destination, so the zero check below covers
        // writes by either. It looks at the last pixel of each band.
        EXPECT_EQ(to.importData(from, &r.noData), 50001u);
        for (unsigned short b = 0; b < to.getNumBands(); ++b)
            EXPECT_EQ(*static_cast<unsigned char*>(to.getWindowSample(2, 1, b)), 0);
    }
    // A plain copy needs the source's bands in this buffer's widths too.
    LTISceneBuffer wide(layout(LTIDataType::Uint16, 2), 2, 2, nullptr);
    // Band counts agree here and no no-data pixel is passed, so the 8-bit against 16-bit width is
    // the only reason left to refuse.
    LTISceneBuffer narrow(layout(LTIDataType::Uint8, 2), 2, 2, nullptr);
    EXPECT_EQ(wide.importData(narrow, nullptr), 50001u);
}

} // namespace

} // namespace SceneBufferMerge_test
