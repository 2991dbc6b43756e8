// MrSID images: dimensions at magnifications, the implicit georeference, geo points, dynamic
// ranges, background pixels, properties copied between images, metadata they record and the
// precision they infer from it.

#include "MrSidTestSupport.h"
#include "SyntheticImageReader.h"

#include "mrsid/lti_geoCoord.h"
#include "mrsid/lti_image.h"
#include "mrsid/lti_metadataAcc.h"
#include "mrsid/lti_pixel.h"
#include "mrsid/lti_pixelLookupTable.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <limits>
#include <memory>

namespace Image_test {

using namespace DororoDire;
using VellTest::SyntheticImageDesc;
using VellTest::SyntheticImageReader;

namespace {

// The type and colour space are set in the description before it is moved into the reader, since
// the tests read an image already laid out that way. Width and height come first and are required;
// a call without the other two arguments gives an 8-bit gray image.
std::unique_ptr<SyntheticImageReader> makeImage(unsigned int width, unsigned int height,
                                                LTIDataType type = LTIDataType::Uint8,
                                                LTIColorSpace colorSpace = LTIColorSpace::Gray)
{
    SyntheticImageDesc desc = MrSidTest::grayImage(width, height);
    desc.dataType = type;
    desc.colorSpace = colorSpace;
    return MrSidTest::syntheticReader(std::move(desc));
}

TEST(LTIImage, DimensionsAtMagnificationsRoundUpAndSaturate)
{
    // Odd sides make the rounding visible: at 0.5 the exact sizes are 50.5 by 16.5 and the answer
    // is 51 by 17, at 0.25 they are 25.25 by 8.25 and the answer is 26 by 9. At 1/128 both sides
    // fall below one pixel, yet each stays 1.
    auto const image = makeImage(101, 33);
    struct Case {
        double mag;
        unsigned int width, height;
    };
    // Zero, negative and NaN magnifications give an empty 0 by 0 size, while products too large
    // for an unsigned int stop at UINT_MAX instead of wrapping.
    Case const cases[] = {
        {1.0, 101, 33},
        {0.5, 51, 17},
        {0.25, 26, 9},
        {1.0 / 128, 1, 1},
        {2.0, 202, 66},
        {0.0, 0, 0},
        {-1.0, 0, 0},
        {std::nan(""), 0, 0},
        {1e300, UINT_MAX, UINT_MAX},
        {std::numeric_limits<double>::infinity(), UINT_MAX, UINT_MAX},
    };
    for (Case const& c : cases) {
        // Starting from 7, which no row expects, proves that the call writes both outputs, the
        // zero ones included.
        unsigned int w = 7, h = 7;
        // The status is 0 even for NaN and infinity, so a caller learns of a useless magnification
        // from the dimensions and not from an error.
        EXPECT_EQ(image->getDimsAtMag(c.mag, w, h), 0u) << c.mag;
        EXPECT_EQ(w, c.width) << c.mag;
        EXPECT_EQ(h, c.height) << c.mag;
    }
}

TEST(LTIImage, ImplicitGeoreferenceUntilOneIsSet)
{
    // The implicit georeference puts the origin at the centre of the upper left pixel with a unit
    // step: x is 0 and y is height - 1, here 49, so that the last row lands on 0 with the
    // resolution of -1.
    auto const image = makeImage(100, 50);
    EXPECT_TRUE(image->isGeoCoordImplicit());
    LTIGeoCoord const& implicit = image->getGeoCoord();
    EXPECT_EQ(implicit.getX(), 0.0);
    EXPECT_EQ(implicit.getY(), 49.0);
    EXPECT_EQ(implicit.getXRes(), 1.0);
    EXPECT_EQ(implicit.getYRes(), -1.0);
    unsigned int w = 0, h = 0;
    // Width and height are recorded as soon as the image is set up, unlike the origin, which is
    // looked for below and must be absent.
    LTIMetadataAcc const acc(image->getMetadataRef());
    EXPECT_EQ(acc.get_width(w), 0u);
    EXPECT_EQ(acc.get_height(h), 0u);
    EXPECT_EQ(w, 100u);
    EXPECT_EQ(h, 50u);
    // The implicit georeference is not recorded.
    EXPECT_FALSE(image->getMetadata().has(LTI_METADATA_TAG_IMAGE__XY_ORIGIN));

    // An explicit one is, and new dimensions leave it.
    EXPECT_EQ(image->setGeoCoord(LTIGeoCoord(500, 600, 2, -2, 0, 0)), 0u);
    EXPECT_FALSE(image->isGeoCoordImplicit());
    EXPECT_TRUE(image->getMetadata().has(LTI_METADATA_TAG_IMAGE__XY_ORIGIN));
    // Had the georeference still been implicit, the new height would have moved the origin to (0,
    // 9). X staying at 500 shows that an explicit one is not recomputed.
    EXPECT_EQ(image->setDimensions(10, 10), 0u);
    EXPECT_EQ(image->getGeoCoord().getX(), 500.0);
    EXPECT_FALSE(image->isGeoCoordImplicit());
    // Going back to the default uses the dimensions of the moment: the height is now 10, so y
    // becomes 10 - 1 = 9 and not the 49 of the start.
    EXPECT_EQ(image->setDefaultGeoCoord(), 0u);
    EXPECT_TRUE(image->isGeoCoordImplicit());
    EXPECT_EQ(image->getGeoCoord().getY(), 9.0);
}

TEST(LTIImage, GeoPointsOfCornersEdgesAndCentre)
{
    // Distances are counted between pixels, not edges: 11 columns give 10 steps and 5 rows give 4.
    // The centre is therefore at 100 + 5 x 2 = 110 and 200 - 2 x 3 = 194, with no half pixel to
    // round.
    auto const image = makeImage(11, 5);
    ASSERT_EQ(image->setGeoCoord(LTIGeoCoord(100, 200, 2, -3, 0.5, 0.5)), 0u);
    // Rotations are ignored: right = 100 + 10 x 2, bottom = 200 - 4 x 3.
    struct Case {
        int position;
        double x, y;
    };
    // Positions 1 to 9 cover the corners, the middles of the edges and the centre. Numbers outside
    // that range (0, 10 and -1) are not errors: the point comes back as (0, 0) with status 0.
    Case const cases[] = {
        {1, 100, 200}, {2, 110, 200}, {3, 120, 200}, {4, 100, 188}, {5, 110, 188},
        {6, 120, 188}, {7, 100, 194}, {8, 110, 194}, {9, 120, 194}, {0, 0, 0},
        {10, 0, 0},    {-1, 0, 0},
    };
    for (Case const& c : cases) {
        // The -1 start values tell a point that was set to (0, 0) from one that was left alone.
        double x = -1, y = -1;
        EXPECT_EQ(image->getGeoPoint(static_cast<LTIPosition>(c.position), x, y), 0u);
        EXPECT_EQ(x, c.x) << c.position;
        EXPECT_EQ(y, c.y) << c.position;
    }
}

// Reads a sample through the getter that matches its own data type and widens it to double, which
// holds 32-bit integers and floats exactly, so the tables can compare with plain equality. Types
// without a case go through the Uint8 getter: a table row with a new type needs a case here first.
double valueOf(LTISample const& s)
{
    switch (s.getDataType()) {
    case LTIDataType::Float32: return s.getValueFloat32();
    case LTIDataType::Sint8: return s.getValueSint8();
    case LTIDataType::Sint16: return s.getValueSint16();
    case LTIDataType::Uint16: return s.getValueUint16();
    case LTIDataType::Uint32: return s.getValueUint32();
    default: return s.getValueUint8();
    }
}

TEST(LTIImage, NaturalDynamicRangeAndBackgroundPixels)
{
    struct Case {
        LTIDataType type;
        LTIColorSpace colorSpace;
        bool natural;
        double backgroundBand0;
    };
    // Except for FourColor the background is the low end of the type's range, so signed types give
    // -128 and -32768 and not 0. For Float32 that low end is FLT_MIN, the smallest positive normal
    // value, not a large negative number. Uint32 does not count as natural even though no range
    // was set on the image.
    Case const cases[] = {
        {LTIDataType::Uint8, LTIColorSpace::RGB, true, 0},
        {LTIDataType::Sint8, LTIColorSpace::Gray, true, -128},
        {LTIDataType::Uint16, LTIColorSpace::Gray, true, 0},
        {LTIDataType::Sint16, LTIColorSpace::Gray, true, -32768},
        {LTIDataType::Float32, LTIColorSpace::Gray, true, FLT_MIN},
        {LTIDataType::Uint32, LTIColorSpace::Gray, false, 0},
        // FourColor fills with the maximum: white paper.
        {LTIDataType::Uint8, LTIColorSpace::FourColor, true, 255},
    };
    for (Case const& c : cases) {
        auto const image = makeImage(4, 4, c.type, c.colorSpace);
        EXPECT_EQ(image->isNaturalDynamicRange(), c.natural) << static_cast<int>(c.type);
        // The caller owns the new pixel, hence the unique_ptr.
        std::unique_ptr<LTIPixel> const background(image->createBackgroundPixel());
        ASSERT_NE(background, nullptr);
        EXPECT_EQ(background->getNumBands(), image->getNumBands());
        EXPECT_EQ(valueOf(background->getSample(0)), c.backgroundBand0) << static_cast<int>(c.type);
    }

    // A narrower range is not natural; a set background pixel is what gets copied.
    auto const image = makeImage(4, 4, LTIDataType::Uint8, LTIColorSpace::RGB);
    LTIPixel low(LTIColorSpace::RGB, 3, LTIDataType::Uint8);
    LTIPixel high(low);
    // With 200 as the top, the range stops short of the 255 that 8-bit samples can reach, and this
    // is enough to make it no longer natural.
    high.setSampleValuesUint8(200);
    EXPECT_EQ(image->setDynamicRange(low, high), 0u);
    EXPECT_FALSE(image->isNaturalDynamicRange());
    LTIPixel grey(low);
    // 128 differs from the 0 that an RGB image gets by default, so the comparison below can only
    // succeed if the set pixel is the one used.
    grey.setSampleValuesUint8(128);
    EXPECT_EQ(image->setBackgroundPixel(&grey), 0u);
    std::unique_ptr<LTIPixel> const background(image->createBackgroundPixel());
    EXPECT_TRUE(*background == grey);

    // An image without a pixel layout has no background to make.
    SyntheticImageReader bare{SyntheticImageDesc()};
    // The reader is never initialized here, and the call is expected to throw status 1. The delete
    // inside the lambda frees the pixel should the call return one after all.
    EXPECT_EQ(MrSidTest::thrownStatus([&] { delete bare.createBackgroundPixel(); }), 1);
}

TEST(LTIImage, PixelPropertiesAndTheMetadataTheyRecord)
{
    auto const image = makeImage(8, 8, LTIDataType::Uint16, LTIColorSpace::RGB);
    // The accessor works on the image's own metadata, so the same object sees the records change
    // when the pixel properties are set again further down.
    LTIMetadataAcc acc(image->getMetadataRef());
    LTIDataType type = LTIDataType::Invalid;
    LTIColorSpace colorSpace = LTIColorSpace::Invalid;
    EXPECT_EQ(acc.get_data_type(type), 0u);
    EXPECT_EQ(acc.get_color_scheme(colorSpace), 0u);
    EXPECT_EQ(type, LTIDataType::Uint16);
    EXPECT_EQ(colorSpace, LTIColorSpace::RGB);
    // 64 pixels of three 2-byte samples: 64 x 6 = 384 bytes.
    EXPECT_EQ(image->getNominalImageSize(), 8 * 8 * 6);
    // Bits per sample are rewritten only once recorded.
    EXPECT_FALSE(image->getMetadata().has(LTI_METADATA_TAG_IMAGE__BITS_PER_SAMPLE));
    // The value 12 is planted so that the rewrite shows: setting 8-bit properties must turn the
    // existing record into 8.
    acc.set_bits_per_sample(12);
    EXPECT_EQ(image->setPixelProps(LTIPixel(LTIColorSpace::Gray, 1, LTIDataType::Uint8)), 0u);
    unsigned short bits = 0;
    EXPECT_EQ(acc.get_bits_per_sample(bits), 0u);
    EXPECT_EQ(bits, 8u);
    // A colour space without a metadata code still takes.
    EXPECT_EQ(image->setPixelProps(LTIPixel(LTIColorSpace::Invalid, 2, LTIDataType::Uint8)), 0u);
    EXPECT_EQ(image->getNumBands(), 2u);

    // Band types that differ give no common type; the nominal size counts every band.
    LTISample const mixed[] = {LTISample(LTIColor::Gray, LTIDataType::Uint8, nullptr),
                               LTISample(LTIColor::Gray, LTIDataType::Uint16, nullptr)};
    EXPECT_EQ(image->setPixelProps(LTIPixel(mixed, 2, LTIColorSpace::Multiband)), 0u);
    // Code that relies on a single data type has to expect Invalid here, although the properties
    // themselves were accepted.
    EXPECT_EQ(image->getDataType(), LTIDataType::Invalid);
    // One pixel takes 1 + 2 = 3 bytes, and about 1.8e19 pixels times 3 is far beyond a signed
    // 64-bit integer, so the nominal size stops at LLONG_MAX instead of overflowing.
    EXPECT_EQ(image->setDimensions(UINT_MAX, UINT_MAX), 0u);
    EXPECT_EQ(image->getNominalImageSize(), LLONG_MAX);
}

TEST(LTIImage, DynamicRangeMetadataByType)
{
    struct Case {
        LTIDataType type;
        LT_STATUS status;
        double min, max;
    };
    // The records hold a window of max - min + 1 and a level halfway between the limits: 256 and
    // 127.5 for Uint8, 65536 and -0.5 for Sint16. For Float64 the + 1 and the tiny minimum vanish
    // in rounding, so the window is DBL_MAX itself. A type without a range gives status 50001.
    Case const cases[] = {
        {LTIDataType::Uint8, 0, 0, 255},
        {LTIDataType::Sint16, 0, -32768, 32767},
        {LTIDataType::Uint32, 0, 0, 4294967295.0},
        {LTIDataType::Float64, 0, DBL_MIN, DBL_MAX},
        {LTIDataType::Reserved11, 50001u, 0, 0},
    };
    for (Case const& c : cases) {
        auto const image = makeImage(2, 2, c.type);
        EXPECT_EQ(image->updateDynamicRangeMetadata(), c.status) << static_cast<int>(c.type);
        // After a failure there is no range to compare; the zeros in such a row are only fillers.
        if (c.status != 0)
            continue;
        double window = 0, level = 0;
        LTIMetadataAcc const acc(image->getMetadataRef());
        EXPECT_EQ(acc.get_double(LTI_METADATA_TAG_IMAGE__DYNAMIC_RANGE_WINDOW, window), 0u);
        EXPECT_EQ(acc.get_double(LTI_METADATA_TAG_IMAGE__DYNAMIC_RANGE_LEVEL, level), 0u);
        EXPECT_EQ(window, c.max - c.min + 1);
        EXPECT_EQ(level, (c.max + c.min) / 2);
    }
}

TEST(LTIImage, AllPropertiesCopiedWithTheMetadata)
{
    auto const source = makeImage(30, 20, LTIDataType::Uint8, LTIColorSpace::RGB);
    // Background 9 and no-data 1 differ, so that a copy which mixed up the two pixels would be
    // caught.
    LTIPixel background(LTIColorSpace::RGB, 3, LTIDataType::Uint8);
    background.setSampleValuesUint8(9);
    LTIPixel noData(background);
    noData.setSampleValuesUint8(1);
    LTIPixel const entry(LTIColorSpace::RGB, 3, LTIDataType::Uint8);
    LTIPixelLookupTable const table(entry, 4);
    ASSERT_EQ(source->setBackgroundPixel(&background), 0u);
    ASSERT_EQ(source->setNoDataPixel(&noData), 0u);
    ASSERT_EQ(source->setPixelLookupTable(&table), 0u);
    source->setMagnification(0.125, 2);
    source->setName("source");
    source->setIsSelective(false);
    LTIMetadataAcc(source->getMetadataRef()).set_comment("from the source");

    // The target starts with another size, data type and set of records, so that nothing checked
    // below can match by having been equal from the start.
    auto const copy = makeImage(1, 1, LTIDataType::Sint16);
    LTIMetadataAcc(copy->getMetadataRef()).set_comment("overwritten");
    // Only the target has a creation date. It must be gone afterwards, because the copy replaces
    // the metadata and does not merge the two sets.
    LTIMetadataAcc(copy->getMetadataRef()).set_creation_date("gone");
    ASSERT_EQ(copy->setAllProperties(*source), 0u);
    EXPECT_EQ(copy->getWidth(), 30u);
    EXPECT_EQ(copy->getHeight(), 20u);
    EXPECT_TRUE(copy->getPixelProps() == source->getPixelProps());
    EXPECT_TRUE(*copy->getBackgroundPixel() == background);
    EXPECT_TRUE(*copy->getNoDataPixel() == noData);
    // The null check has to be an ASSERT, since the next line dereferences the table.
    ASSERT_NE(copy->getPixelLookupTable(), nullptr);
    EXPECT_EQ(copy->getPixelLookupTable()->getTableSize(), 4u);
    EXPECT_EQ(copy->getMinMagnification(), 0.125);
    EXPECT_EQ(copy->getMaxMagnification(), 2.0);
    EXPECT_TRUE(copy->getGeoCoord() == source->getGeoCoord());
    // The source's georeference was implicit: so is the copy's.
    EXPECT_TRUE(copy->isGeoCoordImplicit());
    EXPECT_STREQ(copy->getName(), "source");
    EXPECT_FALSE(copy->isSelective());
    char const* comment = nullptr;
    EXPECT_EQ(LTIMetadataAcc(copy->getMetadataRef()).get_comment(comment), 0u);
    EXPECT_STREQ(comment, "from the source");
    EXPECT_FALSE(copy->getMetadata().has(LTI_METADATA_TAG_IMAGE__CREATION_DATE));
    EXPECT_EQ(copy->getMetadata().getIndexCount(), source->getMetadata().getIndexCount());

    // From itself nothing is lost, the metadata included.
    unsigned int const records = copy->getMetadata().getIndexCount();
    // Copying an image onto itself would lose everything if the target were cleared before the
    // source is read. The record count may grow, which is why it is compared with GE, but it must
    // not shrink.
    ASSERT_EQ(copy->setAllProperties(*copy), 0u);
    EXPECT_GE(copy->getMetadata().getIndexCount(), records);
    EXPECT_EQ(LTIMetadataAcc(copy->getMetadataRef()).get_comment(comment), 0u);
    EXPECT_STREQ(comment, "from the source");
    EXPECT_TRUE(*copy->getBackgroundPixel() == background);
    EXPECT_STREQ(copy->getName(), "source");

    // An image without a pixel layout cannot be copied.
    SyntheticImageReader bare{SyntheticImageDesc()};
    // The refusal comes as status 2, not as an exception, and leaves the earlier width of 30 in
    // place.
    EXPECT_EQ(copy->setAllProperties(bare), 2u);
    EXPECT_EQ(copy->getWidth(), 30u);

    // Null setters clear without touching the metadata.
    EXPECT_EQ(copy->setBackgroundPixel(nullptr), 0u);
    EXPECT_EQ(copy->getBackgroundPixel(), nullptr);
    EXPECT_TRUE(copy->getMetadata().has(LTI_METADATA_TAG_IMAGE__NO_DATA_VALUE));
}

TEST(LTIImage, ClassicalMetadataFillsOnlyWhatIsMissing)
{
    SyntheticImageDesc desc;
    desc.width = 12;
    desc.height = 7;
    // The physical file size is where the input file size record comes from; the input name record
    // comes from the image's name.
    desc.physicalFileSize = 4321;
    SyntheticImageReader image(std::move(desc));
    ASSERT_EQ(image.initialize(), 0u);
    image.setName("name.sid");
    EXPECT_EQ(image.setClassicalMetadata(), 0u);
    LTIMetadataAcc acc(image.getMetadataRef());
    double size = 0;
    char const* name = nullptr;
    EXPECT_EQ(acc.get_input_file_size(size), 0u);
    EXPECT_EQ(size, 4321.0);
    EXPECT_EQ(acc.get_input_name(name), 0u);
    EXPECT_STREQ(name, "name.sid");
    EXPECT_TRUE(image.getMetadata().has(LTI_METADATA_TAG_IMAGE__DYNAMIC_RANGE_WINDOW));
    // No georeference was set on this image, yet the origin gets recorded: this call writes even
    // the implicit one, which plain initialization leaves out.
    EXPECT_TRUE(image.getMetadata().has(LTI_METADATA_TAG_IMAGE__XY_ORIGIN));

    // Both values differ from what the image would supply now (4321 and "other"), so the second
    // call shows that existing records win.
    acc.set_input_file_size(1);
    acc.set_input_name("kept");
    image.setName("other");
    EXPECT_EQ(image.setClassicalMetadata(), 0u);
    acc.get_input_file_size(size);
    acc.get_input_name(name);
    EXPECT_EQ(size, 1.0);
    EXPECT_STREQ(name, "kept");
}

TEST(LTIImage, PrecisionInferredFromMetadata)
{
    struct Case {
        char const* what;
        LTIDataType type;
        int bitsPerSample;  // -1: no record
        double window;      // NaN: no window and level records
        LT_STATUS status;
        unsigned char precision, precision2;
    };
    double const none = std::nan("");
    // Integer types look at bits per sample first, then at the window; floats skip the former. A
    // window gives the number of bits needed for its whole part less one: 4096 gives 4095 and 12
    // bits, 1000.9 gives 999 and 10 bits, 1 gives 0 bits. A window of 0 wraps to the largest
    // 32-bit value, hence 32. With no usable record the first inference falls back to the type's
    // own bits, while the second answers 0.
    Case const cases[] = {
        {"nothing recorded: the type's bits", LTIDataType::Uint16, -1, none, 0, 16, 0},
        {"bits per sample", LTIDataType::Uint16, 12, none, 0, 12, 12},
        {"bits per sample before the window", LTIDataType::Uint16, 11, 4096, 0, 11, 11},
        {"low eight bits", LTIDataType::Uint16, 0x10C, none, 0, 12, 12},
        {"floats ignore bits per sample", LTIDataType::Float32, 12, none, 0, 32, 0},
        {"floats read the window", LTIDataType::Float32, 12, 4096, 0, 12, 12},
        {"window 4096", LTIDataType::Uint16, -1, 4096, 0, 12, 12},
        {"window 256", LTIDataType::Uint8, -1, 256, 0, 8, 8},
        {"window 1", LTIDataType::Uint8, -1, 1, 0, 0, 0},
        {"window 1000.9 truncates", LTIDataType::Uint16, -1, 1000.9, 0, 10, 10},
        {"window 0 wraps to 32", LTIDataType::Uint8, -1, 0, 0, 32, 32},
        {"negative window saturates to 0", LTIDataType::Uint8, -1, -5, 0, 32, 32},
        {"huge window saturates", LTIDataType::Uint8, -1, 1e20, 0, 32, 32},
    };
    for (Case const& c : cases) {
        auto const image = makeImage(2, 2, c.type);
        LTIMetadataAcc acc(image->getMetadataRef());
        // A negative entry leaves the record out altogether, which is not the same as recording 0.
        if (c.bitsPerSample >= 0)
            acc.set_bits_per_sample(static_cast<unsigned short>(c.bitsPerSample));
        if (!std::isnan(c.window)) {
            acc.set_double(LTI_METADATA_TAG_IMAGE__DYNAMIC_RANGE_WINDOW, c.window);
            acc.set_double(LTI_METADATA_TAG_IMAGE__DYNAMIC_RANGE_LEVEL, 0.0);
        }
        // 99 is no row's answer, so a result of 0 must have been written by the call.
        unsigned char precision = 99;
        EXPECT_EQ(image->inferPrecisionFromMetadata(c.type, precision), c.status) << c.what;
        EXPECT_EQ(precision, c.precision) << c.what;
        EXPECT_EQ(image->inferPrecisionFromMetadata2(c.type), c.precision2) << c.what;
    }

    // Records of the wrong shape or type are failures (the second inference answers 0).
    auto const image = makeImage(2, 2);
    LTIMetadataAcc acc(image->getMetadataRef());
    // Two numbers where one is expected: the record exists, so the inference reports 50026 instead
    // of falling back to the type's 8 bits, and it resets the precision to 0.
    double const pair[] = {256, 256};
    acc.set_double(LTI_METADATA_TAG_IMAGE__DYNAMIC_RANGE_WINDOW, pair, 2);
    acc.set_double(LTI_METADATA_TAG_IMAGE__DYNAMIC_RANGE_LEVEL, 0.0);
    unsigned char precision = 99;
    EXPECT_EQ(image->inferPrecisionFromMetadata(LTIDataType::Uint8, precision), 50026u);
    EXPECT_EQ(precision, 0u);
    EXPECT_EQ(image->inferPrecisionFromMetadata2(LTIDataType::Uint8), 0u);
    // The malformed window is still present. Getting 50021 for the float record, and no longer
    // 50026, shows that bits per sample is read first and that its failure ends the search.
    acc.set_float(LTI_METADATA_TAG_IMAGE__BITS_PER_SAMPLE, 8.0f);
    EXPECT_EQ(image->inferPrecisionFromMetadata(LTIDataType::Uint8, precision), 50021u);
    EXPECT_EQ(image->inferPrecisionFromMetadata2(LTIDataType::Uint8), 0u);
}

} // namespace

} // namespace Image_test
