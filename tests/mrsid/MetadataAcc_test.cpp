// Typed metadata access: replacing setters and type-checked getters, the image's well-known
// values, pixels and look-up tables as records, georeference comparison, regions of interest,
// and records from files that are not shaped as the getters expect.

#include "MrSidTestSupport.h"

#include "mrsid/lti_metadataAcc.h"
#include "mrsid/lti_metadataDatabase.h"
#include "mrsid/lti_metadataRecord.h"
#include "mrsid/lti_pixelLookupTable.h"
#include "mrsid/lti_scene.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace MetadataAcc_test {

using namespace DororoDire;

namespace {

// Typed values go into in-memory metadata databases through an accessor's setters, and come back
// through its typed getters or as plain records from the database. Status codes are compared as
// numbers: 0 for success, 50503 where a needed record is missing, 50021 where a record has the
// wrong type or shape, 50003 for a value without an encoding. Within a test, later checks build on
// records left by earlier ones, so the order of statements matters; the tests share no database. A
// region of interest is spread over several records with a common IMAGE::AOI::n prefix, which the
// region tests also write or remove singly to reach the failure paths.
TEST(LTIMetadataAcc, SettersReplaceGettersCheckTypes)
{
    LTIMetadataDatabase db;
    LTIMetadataAcc acc(db);
    EXPECT_EQ(acc.set_width(100), 0u);
    EXPECT_EQ(acc.set_width(512), 0u);
    // Two sets of one name leave a single record. The database's own add refuses a name that
    // exists, so replacing is the work of the accessor's setters.
    EXPECT_EQ(db.getIndexCount(), 1u);
    unsigned int width = 0;
    EXPECT_EQ(acc.get_width(width), 0u);
    EXPECT_EQ(width, 512u);
    // Seeded with 7 to show that a getter leaves its output alone when the name is absent.
    unsigned int height = 7;
    EXPECT_EQ(acc.get_height(height), 50503u);
    EXPECT_EQ(height, 7u);
    double asDouble = 3;
    // The width is stored as UINT32 and is not converted on reading, so asking for a double fails
    // and the 3 stays.
    EXPECT_EQ(acc.get_double(LTI_METADATA_TAG_IMAGE__WIDTH, asDouble), 50021u);
    EXPECT_EQ(asDouble, 3);

    // Every value type by name, scalar and vector, under one name replaced each time.
    auto roundTrip = [&](auto value) {
        using T = decltype(value);
        // Starts at zero, which is none of the values passed below, so a getter that reported
        // success without writing would fail the comparison.
        T got{};
        // Narrow types are added as int, hence the cast back to T. None of the values passed
        // wraps: 200 gives 201, -30000 gives -29999.
        T const values[] = {value, T(value + 1)};
        T const* gotValues = nullptr;
        unsigned int count = 0;
        LT_STATUS setScalar = 0, getScalar = 0, setVector = 0, getVector = 0;
        // Branches for other types are discarded at compile time, so one generic lambda can call
        // setters and getters that differ by name.
        if constexpr (std::is_same_v<T, unsigned char>) {
            // Comma expressions run left to right, so the getter reads what the setter has just
            // stored. The vector line then replaces the scalar under the same name.
            setScalar = acc.set_uint8("V", value), getScalar = acc.get_uint8("V", got);
            setVector = acc.set_uint8("V", values, 2), getVector = acc.get_uint8("V", gotValues, count);
        } else if constexpr (std::is_same_v<T, signed char>) {
            setScalar = acc.set_sint8("V", value), getScalar = acc.get_sint8("V", got);
            setVector = acc.set_sint8("V", values, 2), getVector = acc.get_sint8("V", gotValues, count);
        } else if constexpr (std::is_same_v<T, unsigned short>) {
            setScalar = acc.set_uint16("V", value), getScalar = acc.get_uint16("V", got);
            setVector = acc.set_uint16("V", values, 2), getVector = acc.get_uint16("V", gotValues, count);
        } else if constexpr (std::is_same_v<T, short>) {
            setScalar = acc.set_sint16("V", value), getScalar = acc.get_sint16("V", got);
            setVector = acc.set_sint16("V", values, 2), getVector = acc.get_sint16("V", gotValues, count);
        } else if constexpr (std::is_same_v<T, unsigned int>) {
            setScalar = acc.set_uint32("V", value), getScalar = acc.get_uint32("V", got);
            setVector = acc.set_uint32("V", values, 2), getVector = acc.get_uint32("V", gotValues, count);
        } else if constexpr (std::is_same_v<T, int>) {
            setScalar = acc.set_sint32("V", value), getScalar = acc.get_sint32("V", got);
            setVector = acc.set_sint32("V", values, 2), getVector = acc.get_sint32("V", gotValues, count);
        } else if constexpr (std::is_same_v<T, unsigned long long>) {
            setScalar = acc.set_uint64("V", value), getScalar = acc.get_uint64("V", got);
            setVector = acc.set_uint64("V", values, 2), getVector = acc.get_uint64("V", gotValues, count);
        } else if constexpr (std::is_same_v<T, long long>) {
            setScalar = acc.set_sint64("V", value), getScalar = acc.get_sint64("V", got);
            setVector = acc.set_sint64("V", values, 2), getVector = acc.get_sint64("V", gotValues, count);
        } else if constexpr (std::is_same_v<T, float>) {
            setScalar = acc.set_float("V", value), getScalar = acc.get_float("V", got);
            setVector = acc.set_float("V", values, 2), getVector = acc.get_float("V", gotValues, count);
        } else {
            // Of the ten types passed below, double is the one left for this branch.
            setScalar = acc.set_double("V", value), getScalar = acc.get_double("V", got);
            setVector = acc.set_double("V", values, 2), getVector = acc.get_double("V", gotValues, count);
        }
        EXPECT_EQ(setScalar, 0u);
        EXPECT_EQ(getScalar, 0u);
        EXPECT_EQ(got, value);
        EXPECT_EQ(setVector, 0u);
        EXPECT_EQ(getVector, 0u);
        EXPECT_EQ(count, 2u);
        // EXPECT carries on after a failure, so the second element is read only when the count
        // says it is there.
        if (count == 2) {
            EXPECT_EQ(gotValues[1], T(value + 1));
        }
        // The record now under V is the vector. ASSERT cannot be used in a lambda that returns a
        // value, so a missing record becomes the INVALID type, which fails the caller's
        // comparison.
        LTIMetadataRecord const* record = nullptr;
        EXPECT_EQ(db.get("V", record), 0u);
        return record == nullptr ? LTI_METADATA_DATATYPE_INVALID : record->getDataType();
    };
    // The integer values lie outside the range of the same width with the other signedness: 200 is
    // above 127, 60000 above 32767, and -100 fits no unsigned type.
    EXPECT_EQ(roundTrip(static_cast<unsigned char>(200)), LTI_METADATA_DATATYPE_UINT8);
    EXPECT_EQ(roundTrip(static_cast<signed char>(-100)), LTI_METADATA_DATATYPE_SINT8);
    EXPECT_EQ(roundTrip(static_cast<unsigned short>(60000)), LTI_METADATA_DATATYPE_UINT16);
    EXPECT_EQ(roundTrip(static_cast<short>(-30000)), LTI_METADATA_DATATYPE_SINT16);
    // The literal selects T: the u suffix gives unsigned int, -2000000000 stays int because
    // 2000000000 fits one, and ull and ll give the 64-bit types.
    EXPECT_EQ(roundTrip(4000000000u), LTI_METADATA_DATATYPE_UINT32);
    EXPECT_EQ(roundTrip(-2000000000), LTI_METADATA_DATATYPE_SINT32);
    EXPECT_EQ(roundTrip(18000000000000000000ull), LTI_METADATA_DATATYPE_UINT64);
    EXPECT_EQ(roundTrip(-9000000000000000000ll), LTI_METADATA_DATATYPE_SINT64);
    EXPECT_EQ(roundTrip(1.5f), LTI_METADATA_DATATYPE_FLOAT32);
    EXPECT_EQ(roundTrip(-2.25), LTI_METADATA_DATATYPE_FLOAT64);

    // A scalar getter on a vector, and a vector getter on an array: no scalar data, no vector.
    double const pair[] = {1, 2};
    EXPECT_EQ(acc.set_double("P", pair, 2), 0u);
    double one = 0;
    EXPECT_EQ(acc.get_double("P", one), 50021u);
    EXPECT_EQ(one, 0);
    // Dimensions 1 x 2 hold two values, as many as the vector P, but two dimensions make an array.
    // The record is added directly because the vector setter takes a count, not dimensions.
    unsigned int const dims[] = {1, 2};
    db.add(LTIMetadataRecord("Q", LTI_METADATA_DATATYPE_FLOAT64, pair, 2, dims));
    double const* values = pair;
    unsigned int count = 5;
    // The type matches, so the status is 0, and the null pointer is the sign that there is no
    // vector. The count keeps its old 5, so a caller must look at the pointer before using the
    // count.
    EXPECT_EQ(acc.get_double("Q", values, count), 0u);
    EXPECT_EQ(values, nullptr);
    EXPECT_EQ(count, 5u);
    // A tag without a name can be neither set nor found.
    EXPECT_EQ(acc.set_uint8(static_cast<LTIMetadataTag>(136), static_cast<unsigned char>(1)), 2u);
    unsigned char byte = 0;
    // The same nameless tag gives 2 from the setter but the ordinary not-found status from the
    // getter.
    EXPECT_EQ(acc.get_uint8(static_cast<LTIMetadataTag>(136), byte), 50503u);

    // Strings are copied; a string getter needs an ASCII record with a string.
    std::string comment = "made here";
    EXPECT_EQ(acc.set_comment(comment.c_str()), 0u);
    // Changing the caller's string after the set would turn the text into "Xade here" if the
    // record merely pointed at it.
    comment[0] = 'X';
    char const* text = nullptr;
    EXPECT_EQ(acc.get_comment(text), 0u);
    EXPECT_STREQ(text, "made here");
    EXPECT_EQ(acc.get_string(LTI_METADATA_TAG_IMAGE__WIDTH, text), 50021u);
    // One dimension of length 0 makes an ASCII record without strings. Null data is accepted for
    // it because there are no values to copy.
    unsigned int const none[] = {0};
    db.add(LTIMetadataRecord("EMPTY", LTI_METADATA_DATATYPE_ASCII, nullptr, 1, none));
    // Cleared because it still points at the comment read above; otherwise the null check below
    // would say nothing about this call.
    text = nullptr;
    EXPECT_EQ(acc.get_string("EMPTY", text), 50021u);
    EXPECT_EQ(text, nullptr);
}

// Sets the well-known values through their named setters, checks the records behind them for name,
// type and count, and then plants records of other shapes to reach the getters' refusals.
TEST(LTIMetadataAcc, WellKnownValues)
{
    LTIMetadataDatabase db;
    LTIMetadataAcc acc(db);
    EXPECT_EQ(acc.set_height(300), 0u);
    EXPECT_EQ(acc.set_compression_block_size(64), 0u);
    EXPECT_EQ(acc.set_compression_nlev(5), 0u);
    EXPECT_EQ(acc.set_units(9001), 0u);
    EXPECT_EQ(acc.set_bits_per_sample(12), 0u);
    EXPECT_EQ(acc.set_datum(6326), 0u);
    EXPECT_EQ(acc.set_pcs(32633), 0u);
    EXPECT_EQ(acc.set_compression_gamma(2.2f), 0u);
    EXPECT_EQ(acc.set_compression_kweight(0.5f), 0u);
    EXPECT_EQ(acc.set_compression_weight(3.0f), 0u);
    EXPECT_EQ(acc.set_target_compression_ratio(20.0f), 0u);
    EXPECT_EQ(acc.set_input_file_size(1e9), 0u);
    EXPECT_EQ(acc.set_z_res(0.1), 0u);
    // The version setter takes no count. It stores three ints, so the array passed must have at
    // least three.
    int const version[] = {3, 1, 4};
    EXPECT_EQ(acc.set_compression_version(version), 0u);
    EXPECT_EQ(acc.set_creation_date("2024:01:02"), 0u);
    EXPECT_EQ(acc.set_input_name("in.tif"), 0u);
    EXPECT_EQ(acc.set_input_format("TIFF"), 0u);
    EXPECT_EQ(acc.set_dither(), 0u);
    // The six numbers land in five records: the origin's x and y share XY_ORIGIN as a vector of
    // two, and the two resolutions and two rotations get a record apiece.
    EXPECT_EQ(acc.set_world_info(500000.5, 4200000.5, 0.5, -0.5, 0.01, 0.02), 0u);

    // Each value under the name and type its tag gives.
    struct Expect {
        char const* name;
        LTIMetadataDataType type;
        // Number of values in the record: 3 for the version, 2 for the origin, 1 for the other
        // rows.
        unsigned int count;
    };
    // Setter names and stored names differ in places: set_units writes IMAGE::HORIZONTAL_UNITS,
    // set_pcs writes GEO::ProjectedCSTypeGeoKey and set_dither writes IMAGE::NO_DITHER. The table
    // therefore spells out the names as stored.
    Expect const stored[] = {
        {"IMAGE::HEIGHT", LTI_METADATA_DATATYPE_UINT32, 1},
        {"IMAGE::COMPRESSION_BLOCK_SIZE", LTI_METADATA_DATATYPE_UINT32, 1},
        {"IMAGE::COMPRESSION_NLEV", LTI_METADATA_DATATYPE_UINT32, 1},
        {"IMAGE::HORIZONTAL_UNITS", LTI_METADATA_DATATYPE_UINT16, 1},
        {"IMAGE::BITS_PER_SAMPLE", LTI_METADATA_DATATYPE_UINT16, 1},
        {"GEO::HORIZONTAL_DATUM", LTI_METADATA_DATATYPE_UINT16, 1},
        {"GEO::ProjectedCSTypeGeoKey", LTI_METADATA_DATATYPE_UINT16, 1},
        {"IMAGE::COMPRESSION_GAMMA", LTI_METADATA_DATATYPE_FLOAT32, 1},
        {"IMAGE::COMPRESSION_KWEIGHT", LTI_METADATA_DATATYPE_FLOAT32, 1},
        {"IMAGE::COMPRESSION_WEIGHT", LTI_METADATA_DATATYPE_FLOAT32, 1},
        {"IMAGE::TARGET_COMPRESSION_RATIO", LTI_METADATA_DATATYPE_FLOAT32, 1},
        {"IMAGE::INPUT_FILE_SIZE", LTI_METADATA_DATATYPE_FLOAT64, 1},
        {"IMAGE::Z_RESOLUTION", LTI_METADATA_DATATYPE_FLOAT64, 1},
        {"IMAGE::COMPRESSION_VERSION", LTI_METADATA_DATATYPE_SINT32, 3},
        {"IMAGE::CREATION_DATE", LTI_METADATA_DATATYPE_ASCII, 1},
        {"IMAGE::INPUT_NAME", LTI_METADATA_DATATYPE_ASCII, 1},
        {"IMAGE::INPUT_FORMAT", LTI_METADATA_DATATYPE_ASCII, 1},
        {"IMAGE::NO_DITHER", LTI_METADATA_DATATYPE_UINT8, 1},
        {"IMAGE::XY_ORIGIN", LTI_METADATA_DATATYPE_FLOAT64, 2},
        {"IMAGE::X_RESOLUTION", LTI_METADATA_DATATYPE_FLOAT64, 1},
        {"IMAGE::Y_RESOLUTION", LTI_METADATA_DATATYPE_FLOAT64, 1},
        {"IMAGE::X_ROTATION", LTI_METADATA_DATATYPE_FLOAT64, 1},
        {"IMAGE::Y_ROTATION", LTI_METADATA_DATATYPE_FLOAT64, 1},
    };
    for (Expect const& e : stored) {
        SCOPED_TRACE(e.name);
        LTIMetadataRecord const* record = nullptr;
        // ASSERT ends the test here, because the next lines read through the record pointer.
        ASSERT_EQ(db.get(e.name, record), 0u);
        EXPECT_EQ(record->getDataType(), e.type);
        EXPECT_EQ(record->getNumValues(), e.count);
    }
    // With the rows found one by one, an equal count shows that the setters stored nothing else:
    // 18 setters with one record each and 5 records from the world info make 23.
    EXPECT_EQ(db.getIndexCount(), sizeof stored / sizeof stored[0]);

    unsigned short pcs = 0;
    float gamma = 0;
    int const* gotVersion = nullptr;
    // Seeded with 9, so the 0 checked below must come from the record that set_dither stored.
    unsigned char dither = 9;
    char const* date = nullptr;
    EXPECT_EQ(acc.get_pcs(pcs), 0u);
    EXPECT_EQ(pcs, 32633);
    EXPECT_EQ(acc.get_compression_gamma(gamma), 0u);
    // Exact comparison works because the value is kept as FLOAT32; through a double the literal
    // would need the same rounding on both sides.
    EXPECT_EQ(gamma, 2.2f);
    EXPECT_EQ(acc.get_compression_version(gotVersion), 0u);
    EXPECT_EQ(gotVersion[2], 4);
    EXPECT_EQ(acc.get_dither(dither), 0u);
    EXPECT_EQ(dither, 0);
    EXPECT_EQ(acc.get_creation_date(date), 0u);
    EXPECT_STREQ(date, "2024:01:02");
    double x, y, xr, yr, xt, yt;
    EXPECT_EQ(acc.get_world_info(x, y, xr, yr, xt, yt), 0u);
    EXPECT_EQ(std::vector<double>({x, y, xr, yr, xt, yt}),
              std::vector<double>({500000.5, 4200000.5, 0.5, -0.5, 0.01, 0.02}));
    // The world info stops at the first value it lacks.
    db.remove("IMAGE::Y_RESOLUTION");
    // The y resolution is read before the y rotation, so yt keeps its -1 although the rotation's
    // record is still stored.
    yt = -1;
    EXPECT_EQ(acc.get_world_info(x, y, xr, yr, xt, yt), 50503u);
    EXPECT_EQ(yt, -1);

    // Records from files: an origin of one value, a version of two.
    double const lone = 5;
    // The old origin has to go first, since add would refuse the second record of that name and
    // the old pair would stay.
    db.remove("IMAGE::XY_ORIGIN");
    db.add(LTIMetadataRecord("IMAGE::XY_ORIGIN", LTI_METADATA_DATATYPE_FLOAT64, &lone, 1));
    x = y = -7;
    EXPECT_EQ(acc.get_xy_origin(x, y), 50021u);
    EXPECT_EQ(x, -7);
    // The general setter takes a count and can store two values under the version's tag. The named
    // getter needs three, so it refuses the record and leaves the pointer null.
    EXPECT_EQ(acc.set_sint32(LTI_METADATA_TAG_IMAGE__COMPRESSION_VERSION, version, 2), 0u);
    gotVersion = nullptr;
    EXPECT_EQ(acc.get_compression_version(gotVersion), 50021u);
    EXPECT_EQ(gotVersion, nullptr);
}

// Covers values that are stored in another form than they are set in: a range as window and level,
// data types and colour spaces as numeric codes.
TEST(LTIMetadataAcc, DynamicRangeTypesAndColourSchemes)
{
    LTIMetadataDatabase db;
    LTIMetadataAcc acc(db);
    EXPECT_EQ(acc.set_dynamic_range(0, 255), 0u);
    double window = 0, level = 0;
    EXPECT_EQ(acc.get_double(LTI_METADATA_TAG_IMAGE__DYNAMIC_RANGE_WINDOW, window), 0u);
    EXPECT_EQ(acc.get_double(LTI_METADATA_TAG_IMAGE__DYNAMIC_RANGE_LEVEL, level), 0u);
    // The window is max - min + 1 = 256 and the level the middle, (0 + 255) / 2 = 127.5. Reading
    // reverses this: 127.5 - (256 - 1) / 2 = 0 and 127.5 + 127.5 = 255.
    EXPECT_EQ(window, 256);
    EXPECT_EQ(level, 127.5);
    double min = -1, max = -1;
    EXPECT_EQ(acc.get_dynamic_range(min, max), 0u);
    EXPECT_EQ(min, 0);
    EXPECT_EQ(max, 255);
    // Without a level: 50503, computed with level 0.
    db.remove(LTI_METADATA_TAG_IMAGE__DYNAMIC_RANGE_LEVEL);
    // The outputs are written despite the status: the window of 256 reaches (256 - 1) / 2 = 127.5
    // to either side of 0.
    EXPECT_EQ(acc.get_dynamic_range(min, max), 50503u);
    EXPECT_EQ(min, -127.5);
    EXPECT_EQ(max, 127.5);
    db.removeAll();
    min = 3;
    // With the window gone as well, min keeps its 3. The status is the same 50503 as above, so it
    // does not tell a caller whether the outputs were written.
    EXPECT_EQ(acc.get_dynamic_range(min, max), 50503u);
    EXPECT_EQ(min, 3);

    struct TypeCode {
        LTIDataType type;
        unsigned int code;
    };
    // The codes have a gap between 2 and 10, so they cannot be computed from the enum's order. The
    // gap also supplies the unknown code 3 used after the loop.
    TypeCode const types[] = {
        {LTIDataType::Uint8, 0},   {LTIDataType::Float32, 1},  {LTIDataType::Uint16, 2},  {LTIDataType::Sint8, 10},
        {LTIDataType::Sint16, 11}, {LTIDataType::Sint32, 12},  {LTIDataType::Sint64, 13}, {LTIDataType::Uint32, 14},
        {LTIDataType::Uint64, 15}, {LTIDataType::Float64, 16},
    };
    for (TypeCode const& t : types) {
        EXPECT_EQ(acc.set_data_type(t.type), 0u);
        // 99 is no code in the table, so an output left unwritten would be noticed.
        unsigned int code = 99;
        EXPECT_EQ(acc.get_uint32(LTI_METADATA_TAG_IMAGE__DATA_TYPE, code), 0u);
        EXPECT_EQ(code, t.code);
        LTIDataType back = LTIDataType::Invalid;
        EXPECT_EQ(acc.get_data_type(back), 0u);
        EXPECT_EQ(back, t.type);
    }
    EXPECT_EQ(acc.set_data_type(LTIDataType::Invalid), 50003u);
    // The general setter skips the mapping from type to code, so it can store a number that
    // set_data_type would not. The record has the expected UINT32 type, so the getter fails on the
    // value with 50003, not on the type with 50021.
    EXPECT_EQ(acc.set_uint32(LTI_METADATA_TAG_IMAGE__DATA_TYPE, 3u), 0u);
    LTIDataType type = LTIDataType::Uint8;
    EXPECT_EQ(acc.get_data_type(type), 50003u);

    struct SchemeCode {
        LTIColorSpace space;
        unsigned int code;
    };
    for (SchemeCode const s : {SchemeCode{LTIColorSpace::RGB, 0}, SchemeCode{LTIColorSpace::FourColor, 2},
                               SchemeCode{LTIColorSpace::Gray, 3}, SchemeCode{LTIColorSpace::Multiband, 10}}) {
        EXPECT_EQ(acc.set_color_scheme(s.space), 0u);
        unsigned int code = 99;
        EXPECT_EQ(acc.get_uint32(LTI_METADATA_TAG_IMAGE__COLOR_SCHEME, code), 0u);
        EXPECT_EQ(code, s.code);
        LTIColorSpace back = LTIColorSpace::Invalid;
        EXPECT_EQ(acc.get_color_scheme(back), 0u);
        EXPECT_EQ(back, s.space);
    }
    // Both directions refuse what has no partner: Plain has no scheme code when set, and code 1
    // has no colour space when read.
    EXPECT_EQ(acc.set_color_scheme(LTIColorSpace::Plain), 50003u);
    EXPECT_EQ(acc.set_uint32(LTI_METADATA_TAG_IMAGE__COLOR_SCHEME, 1u), 0u);
    LTIColorSpace space = LTIColorSpace::RGB;
    EXPECT_EQ(acc.get_color_scheme(space), 50003u);
}

// The pixel and look-up table checks share db, whose records carry over from one to the next. The
// georeference comparison uses two databases of its own.
TEST(LTIMetadataAcc, PixelsTablesAndGeoComparison)
{
    LTIMetadataDatabase db;
    LTIMetadataAcc acc(db);

    // Background pixels: 8-bit unsigned ones as no-data values, others as default values.
    LTIPixel rgb(LTIColorSpace::RGB, 3, LTIDataType::Uint8);
    unsigned char const rgbValues[] = {10, 20, 30};
    rgb.setSampleValuesUint8(rgbValues);
    EXPECT_EQ(acc.setBackgroundValue(rgb), 0u);
    EXPECT_TRUE(db.has(LTI_METADATA_TAG_IMAGE__NO_DATA_VALUE));
    EXPECT_FALSE(db.has(LTI_METADATA_TAG_IMAGE__DEFAULT_DATA_VALUE));
    LTIPixel back(LTIColorSpace::RGB, 3, LTIDataType::Uint8);
    // No default value is stored yet, so the getter takes the no-data record written above.
    EXPECT_EQ(acc.getBackgroundValue(back), 0u);
    EXPECT_EQ(back, rgb);

    LTIPixel gray16(LTIColorSpace::Gray, 1, LTIDataType::Sint16);
    gray16.setSampleValuesSint16(static_cast<short>(-9999));
    EXPECT_EQ(acc.setBackgroundValue(gray16), 0u);
    LTIMetadataRecord const* record = nullptr;
    ASSERT_EQ(db.get(LTI_METADATA_TAG_IMAGE__DEFAULT_DATA_VALUE, record), 0u);
    EXPECT_EQ(record->getDataType(), LTI_METADATA_DATATYPE_SINT16);
    // Once a default value exists an 8-bit pixel reads it too, in its own width.
    LTIPixel gray8(LTIColorSpace::Gray, 1, LTIDataType::Uint8);
    EXPECT_EQ(acc.getBackgroundValue(gray8), 0u);
    // In 16 bits -9999 is 0xD8F1, and the 8-bit sample receives the low byte 0xF1, which is 241. A
    // record wider than the pixel is thus cut down, not refused.
    EXPECT_EQ(gray8.getSampleValueUint8(0), static_cast<unsigned char>(-9999 & 0xFF));

    LTIPixel floats(LTIColorSpace::Multiband, 2, LTIDataType::Float32);
    float const floatValues[] = {-1.5f, 2.5f};
    floats.setSampleValuesFloat32(floatValues);
    EXPECT_EQ(acc.setNoDataValue(floats), 0u);
    // The caller supplies the layout: colour space, band count and sample type are fixed before
    // the getter fills in the samples.
    LTIPixel floatsBack(LTIColorSpace::Multiband, 2, LTIDataType::Float32);
    EXPECT_EQ(acc.getNoDataValue(floatsBack), 0u);
    EXPECT_EQ(floatsBack.getSampleValueFloat32(1), 2.5f);
    // A pixel of mixed sample types has no encoding.
    LTISample const mixedSamples[] = {LTISample(LTIColor::Red, LTIDataType::Uint8, nullptr),
                                      LTISample(LTIColor::Green, LTIDataType::Uint16, nullptr)};
    // A record has a single data type, which cannot describe Uint8 and Uint16 samples together.
    EXPECT_EQ(acc.setNoDataValue(LTIPixel(mixedSamples, 2, LTIColorSpace::Multiband)), 50003u);

    // readPixel: a short vector leaves the pixel (0); not a vector, 50507; narrower values than
    // the pixel's, 50021; other pixel types are left alone.
    unsigned char const two[] = {1, 2};
    // Removed first because add refuses an existing name; the Float32 record would otherwise stay
    // in place of the two bytes.
    db.remove(LTI_METADATA_TAG_IMAGE__NO_DATA_VALUE);
    db.add(LTIMetadataRecord(LTI_METADATA_TAG_IMAGE__NO_DATA_VALUE, LTI_METADATA_DATATYPE_UINT8, two, 2));
    // Holds 10, 20, 30. Two stored values are too few for three bands, so the pixel must stay
    // whole and not become half new, half old.
    LTIPixel kept = rgb;
    EXPECT_EQ(readPixel(db, LTI_METADATA_TAG_IMAGE__NO_DATA_VALUE, kept), 0u);
    EXPECT_EQ(kept, rgb);
    // 1 x 3 holds three values, enough for the RGB pixel, so the 50507 comes from the two
    // dimensions and not from a shortage.
    unsigned int const dims[] = {1, 3};
    db.add(LTIMetadataRecord(LTI_METADATA_TAG_IMAGE__KEY, LTI_METADATA_DATATYPE_UINT8, rgbValues, 2, dims));
    EXPECT_EQ(readPixel(db, LTI_METADATA_TAG_IMAGE__KEY, kept), 50507u);
    unsigned char const four[] = {1, 2, 3, 4};
    db.add(LTIMetadataRecord(LTI_METADATA_TAG_IMAGE__SIGNATURE, LTI_METADATA_DATATYPE_UINT8, four, 4));
    // Four values would suffice for two samples, so the 50021 comes from the width: a stored value
    // has one byte, a Float32 sample needs four.
    LTIPixel wide(LTIColorSpace::Multiband, 2, LTIDataType::Float32);
    EXPECT_EQ(readPixel(db, LTI_METADATA_TAG_IMAGE__SIGNATURE, wide), 50021u);
    LTIPixel doubles(LTIColorSpace::Gray, 1, LTIDataType::Float64);
    // For a Float64 pixel the status is 0 and the sample stays 0.0, so success does not mean that
    // anything was read.
    EXPECT_EQ(readPixel(db, LTI_METADATA_TAG_IMAGE__SIGNATURE, doubles), 0u);
    EXPECT_EQ(doubles.getSample(0).getValueFloat64(), 0.0);
    // The search for the record comes first: a missing one is reported even for a pixel type that
    // would be left alone.
    EXPECT_EQ(readPixel(db, LTI_METADATA_TAG_IMAGE__WKT, doubles), 50503u);

    // The caller owns the returned bytes; the array form of unique_ptr releases them with
    // delete[].
    std::unique_ptr<unsigned char[]> bytes(getPixelData(gray16));
    short v = 0;
    // Copying the bytes avoids reading a short through a byte pointer that may not be aligned for
    // it.
    std::memcpy(&v, bytes.get(), 2);
    EXPECT_EQ(v, -9999);

    // Input look-up tables: 8-bit RGB only, as bands x entries.
    LTIPixelLookupTable lut(LTIPixel(LTIColorSpace::RGB, 3, LTIDataType::Uint8), 4);
    LTIPixel entry(LTIColorSpace::RGB, 3, LTIDataType::Uint8);
    unsigned char const entryValues[] = {7, 8, 9};
    entry.setSampleValuesUint8(entryValues);
    lut.setTableEntry(2, entry);
    EXPECT_EQ(acc.set_input_lut(lut), 0u);
    ASSERT_EQ(db.get(LTI_METADATA_TAG_IMAGE__INPUT_LUT, record), 0u);
    unsigned int numDims = 0;
    unsigned int const* lutDims = nullptr;
    auto const* table = static_cast<unsigned char const*>(record->getArrayData(numDims, lutDims));
    EXPECT_EQ(numDims, 2u);
    EXPECT_EQ(lutDims[0], 3u);
    EXPECT_EQ(lutDims[1], 4u);
    // The table is stored band after band with four entries each: entry 2 of band 0 is at 0 * 4 +
    // 2 = 2 and of band 2 at 2 * 4 + 2 = 10. Stored pixel after pixel, the entry would fill bytes
    // 6 to 8 instead.
    EXPECT_EQ(table[0 * 4 + 2], 7);
    EXPECT_EQ(table[2 * 4 + 2], 9);
    // Differs from the accepted table in the sample type alone, so the 16-bit samples cause the
    // refusal.
    LTIPixelLookupTable lut16(LTIPixel(LTIColorSpace::RGB, 3, LTIDataType::Uint16), 4);
    EXPECT_EQ(acc.set_input_lut(lut16), 50003u);
    LTIPixelLookupTable* none = nullptr;
    EXPECT_EQ(acc.get_input_lut(none), 1u);

    // Georeference comparison: all thirteen tags present and equal, or 1.
    auto geo = [](LTIMetadataDatabase& d, char const* citation) {
        // Writes the thirteen compared tags. Because setters replace, calling it again restores a
        // database that a check has altered, including the type of a changed record.
        LTIMetadataAcc a(d);
        a.set_x_res(0.5);
        a.set_y_res(-0.5);
        a.set_z_res(1);
        a.set_units(9001);
        a.set_uint16(LTI_METADATA_TAG_IMAGE__VERTICAL_UNITS, static_cast<unsigned short>(9001));
        a.set_uint16(LTI_METADATA_TAG_IMAGE__Z_UNITS, static_cast<unsigned short>(9001));
        a.set_data_type(LTIDataType::Uint8);
        a.set_bits_per_sample(8);
        a.set_datum(6326);
        a.set_uint16(LTI_METADATA_TAG_GEO__HORIZONTAL_COORDSYSTEMZONE, static_cast<unsigned short>(33));
        a.set_uint16(LTI_METADATA_TAG_GEO__ModelTypeGeoKey, static_cast<unsigned short>(1));
        a.set_pcs(32633);
        a.set_string(LTI_METADATA_TAG_GEO__PCSCitationGeoKey, citation);
    };
    LTIMetadataDatabase a, b;
    geo(a, "UTM 33N");
    geo(b, "UTM 33N");
    EXPECT_EQ(LTIMetadataAcc::compare_geo_tags(a, b), 0);
    LTIMetadataAcc(b).set_string(LTI_METADATA_TAG_GEO__PCSCitationGeoKey, "UTM 33S");
    EXPECT_EQ(LTIMetadataAcc::compare_geo_tags(a, b), 1);
    geo(b, "UTM 33N");
    // The number 8 is the same, but set_bits_per_sample stores it as UINT16. A different type
    // under an equal value counts as a difference.
    LTIMetadataAcc(b).set_uint32(LTI_METADATA_TAG_IMAGE__BITS_PER_SAMPLE, 8u);
    EXPECT_EQ(LTIMetadataAcc::compare_geo_tags(a, b), 1);
    geo(b, "UTM 33N");
    LTIMetadataAcc(b).set_double(LTI_METADATA_TAG_IMAGE__X_RESOLUTION, 0.25);
    EXPECT_EQ(LTIMetadataAcc::compare_geo_tags(a, b), 1);
    // Both lacking a tag still differ.
    geo(b, "UTM 33N");
    a.remove(LTI_METADATA_TAG_GEO__HORIZONTAL_COORDSYSTEMZONE);
    b.remove(LTI_METADATA_TAG_GEO__HORIZONTAL_COORDSYSTEMZONE);
    EXPECT_EQ(LTIMetadataAcc::compare_geo_tags(a, b), 1);
}

// Takes regions through storing, reading, partial rewriting, adding, cropping and listing. Region
// 0 is damaged on purpose before add_roi looks for a free index, and region 1 must still hold its
// five points there, so those checks depend on the ones above them.
TEST(LTIMetadataAcc, RegionsOfInterest)
{
    LTIMetadataDatabase db;
    LTIMetadataAcc acc(db);
    typedef LTIMetadataAcc M;

    // A scene stored and read back as a scene.
    LTIScene const scene(10, 20, 30, 40, 0.5);
    // The index becomes the number in the record names. After the weight come the overlay, its
    // layer, the name, the comment and the URL.
    EXPECT_EQ(acc.set_roi(0, scene, M::ROI_WEIGHT, 2.5, "layer.shp", 3, "zero", "a comment", "http://x"), 0u);
    LTIScene back;
    M::ROIEncodingMethod method = M::ROI_UNKNOWN;
    double weight = 0;
    char const* overlay = nullptr;
    char const* name = nullptr;
    char const* comment = nullptr;
    char const* url = nullptr;
    int layer = 0;
    // The text outputs are passed by address and may be null when not wanted, as in later calls.
    // The layer is a plain reference and has to be supplied.
    EXPECT_EQ(acc.get_roi(0, back, method, weight, &overlay, layer, &name, &comment, &url), 0u);
    EXPECT_EQ(back, scene);
    EXPECT_EQ(method, M::ROI_WEIGHT);
    EXPECT_EQ(weight, 2.5);
    EXPECT_STREQ(overlay, "layer.shp");
    EXPECT_EQ(layer, 3);
    EXPECT_STREQ(name, "zero");
    EXPECT_STREQ(url, "http://x");
    char const* methodText = nullptr;
    EXPECT_EQ(acc.get_string("IMAGE::AOI::0::METHOD", methodText), 0u);
    EXPECT_STREQ(methodText, "weight");
    double const* xs = nullptr;
    unsigned int count = 0;
    EXPECT_EQ(acc.get_double("IMAGE::AOI::0::REGION::X", xs, count), 0u);
    // The scene is stored as four corner points: x is 10 on the left and 10 + 30 = 40 on the
    // right, listed left, right, left, right. Four points of this form read back as a scene with
    // status 0.
    EXPECT_EQ(std::vector<double>(xs, xs + count), (std::vector<double>{10, 40, 10, 40}));

    // Five points: their bounding box and 50112. Other methods keep no weight.
    double const px[] = {5, 9, 7, 5, 6};
    double const py[] = {1, 1, 4, 3, 8};
    EXPECT_EQ(acc.set_roi(1, px, py, 5, 1.0, M::ROI_SHIFT_OUTER, 9, nullptr, -1, nullptr, nullptr, nullptr), 0u);
    EXPECT_FALSE(db.has("IMAGE::AOI::1::WEIGHT"));
    layer = -1;
    EXPECT_EQ(acc.get_roi(1, back, method, weight, nullptr, layer, nullptr, nullptr, nullptr), 50112u);
    // x runs from 5 to 9 and y from 1 to 8, so the box starts at (5, 1) and is 4 wide and 7 high.
    // The 50112 says that the points are not themselves a scene, yet the scene output is filled.
    EXPECT_EQ(back, LTIScene(5, 1, 4, 7, 1.0));
    EXPECT_EQ(method, M::ROI_SHIFT_OUTER);
    // No points give 1 and a null coordinate array gives 2. Neither call takes away region 1,
    // which add_roi still steps over below.
    EXPECT_EQ(acc.set_roi(1, px, py, 0, 1.0, M::ROI_SHIFT_OUTER, 9, nullptr, -1, nullptr, nullptr, nullptr), 1u);
    EXPECT_EQ(acc.set_roi(1, nullptr, py, 5, 1.0, M::ROI_SHIFT_OUTER, 9, nullptr, -1, nullptr, nullptr, nullptr), 2u);
    // 5 is no named method, yet it is stored, as the text "unknown 5". Reading does not recover
    // the number and gives ROI_UNKNOWN.
    EXPECT_EQ(acc.set_roi(7, px, py, 5, 1.0, static_cast<M::ROIEncodingMethod>(5), 0, nullptr, -1, nullptr, nullptr,
                          nullptr),
              0u);
    EXPECT_EQ(acc.get_string("IMAGE::AOI::7::METHOD", methodText), 0u);
    EXPECT_STREQ(methodText, "unknown 5");
    EXPECT_EQ(acc.get_roi(7, back, method, weight, nullptr, layer, nullptr, nullptr, nullptr), 50112u);
    EXPECT_EQ(method, M::ROI_UNKNOWN);

    // An empty name removes the record, null keeps it; the overlay is optional when read.
    EXPECT_EQ(acc.set_roi(0, scene, M::ROI_WEIGHT, 2.5, nullptr, -1, "", nullptr, nullptr), 0u);
    EXPECT_FALSE(db.has("IMAGE::AOI::0::NAME"));
    // The null comment argument left the text from the first call in place, while the empty name
    // deleted its record.
    EXPECT_TRUE(db.has("IMAGE::AOI::0::COMMENT"));
    db.remove("IMAGE::AOI::0::REGION::VECTOROVERLAY");
    db.remove("IMAGE::AOI::0::REGION::VECTOROVERLAY_LAYER");
    // Seeds for values the region no longer has: the two pointers stay as the caller set them, but
    // the layer is reset to -1.
    overlay = "caller's";
    layer = 5;
    name = "caller's";
    EXPECT_EQ(acc.get_roi(0, back, method, weight, &overlay, layer, &name, nullptr, nullptr), 0u);
    EXPECT_STREQ(overlay, "caller's");
    EXPECT_EQ(layer, -1);
    EXPECT_STREQ(name, "caller's");
    // The weight method needs its weight; the others need points, method and magnification.
    db.remove("IMAGE::AOI::0::WEIGHT");
    EXPECT_EQ(acc.get_roi(0, back, method, weight, nullptr, layer, nullptr, nullptr, nullptr), 50503u);

    // add_roi takes the first index without a readable region; 0 is now unreadable.
    unsigned short n = 99;
    EXPECT_EQ(acc.add_roi(n, LTIScene(0, 0, 8, 8, 1), M::ROI_SHIFT_INNER, 0, nullptr, -1, nullptr, nullptr, nullptr),
              0u);
    // Region 0 lost its weight above and no longer reads, so its index is reused. The new region's
    // shift method needs no weight, which makes 0 readable again for the next call.
    EXPECT_EQ(n, 0);
    EXPECT_EQ(acc.add_roi(n, LTIScene(1, 1, 2, 2, 1), M::ROI_SHIFT_INNER, 0, nullptr, -1, nullptr, nullptr, nullptr),
              0u);
    // Regions 0 and 1 exist (1 reads with 50112 and keeps its index): region 2.
    EXPECT_EQ(n, 2);

    // Cropping to a scene whose upper left is (10, 20) moves points into it, relative to it.
    LTIMetadataDatabase cropDb;
    LTIMetadataAcc crop(cropDb);
    double const cx[] = {15, 100, 5, 12};
    double const cy[] = {5, 25, 70, 30};
    EXPECT_EQ(crop.set_roi(0, cx, cy, 4, 1, M::ROI_WEIGHT, 4, "o", 2, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(crop.set_roi(1, LTIScene(12, 22, 2, 2, 1), M::ROI_SHIFT_INNER, 0, nullptr, -1, nullptr, nullptr, nullptr),
              0u);
    EXPECT_EQ(crop.crop_roi(LTIScene(10, 20, 30, 40, 1)), 0u);
    double const* gotX = nullptr;
    double const* gotY = nullptr;
    double magnification = 0;
    // The overload with coordinate pointers hands out the points themselves, so four points that
    // are no scene's corners still give 0.
    EXPECT_EQ(crop.get_roi(0, gotX, gotY, count, magnification, method, weight, nullptr, layer, nullptr, nullptr,
                           nullptr),
              0u);
    // Points are clamped to x 10 to 40 and y 20 to 60, then the upper left is subtracted. (15, 5)
    // becomes (15, 20) and then (5, 0); (100, 25) ends at (30, 5), (5, 70) at (0, 40) and (12, 30)
    // at (2, 10).
    EXPECT_EQ(std::vector<double>(gotX, gotX + count), (std::vector<double>{5, 30, 0, 2}));
    EXPECT_EQ(std::vector<double>(gotY, gotY + count), (std::vector<double>{0, 5, 40, 10}));
    // Cropping changes the coordinates; the weight and the overlay's records survive it.
    EXPECT_EQ(weight, 4);
    EXPECT_TRUE(cropDb.has("IMAGE::AOI::0::REGION::VECTOROVERLAY"));
    EXPECT_EQ(crop.get_roi(1, back, method, weight, nullptr, layer, nullptr, nullptr, nullptr), 0u);
    // The second region lies inside the crop, so it is merely shifted: (12, 22) less (10, 20) is
    // (2, 2), with its size of 2 x 2 unchanged.
    EXPECT_EQ(back, LTIScene(2, 2, 2, 2, 1));

    // Region numbers in the order of their first record: 3, 0.
    LTIMetadataDatabase idDb;
    LTIMetadataAcc ids(idDb);
    // The numbers are taken from the record names, so the stored bytes are mere fillers.
    // IMAGE::WIDTH stands in between to show that names outside the AOI prefix are passed over.
    ids.set_uint8("IMAGE::AOI::3::X", static_cast<unsigned char>(1));
    ids.set_uint8("IMAGE::WIDTH", static_cast<unsigned char>(1));
    ids.set_uint8("IMAGE::AOI::0::X", static_cast<unsigned char>(1));
    ids.set_uint8("IMAGE::AOI::3::Y", static_cast<unsigned char>(1));
    unsigned short* indices = nullptr;
    EXPECT_EQ(ids.get_roi_indices(indices, count), 0u);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(indices[0], 3);
    EXPECT_EQ(indices[1], 0);
    // The getter allocates the array and the caller has to release it with delete[].
    delete[] indices;
    // Names from files: no number counts as 0, negative and huge numbers are ignored without
    // allocating for them.
    ids.set_uint8("IMAGE::AOI::2000000000", static_cast<unsigned char>(1));
    ids.set_uint8("IMAGE::AOI::99999999999999999999::X", static_cast<unsigned char>(1));
    ids.set_uint8("IMAGE::AOI::-4::X", static_cast<unsigned char>(1));
    ids.set_uint8("IMAGE::AOI::65535::X", static_cast<unsigned char>(1));
    ids.set_uint8("IMAGE::AOI::name", static_cast<unsigned char>(1));
    EXPECT_EQ(ids.get_roi_indices(indices, count), 0u);
    // 3 and 0 appear once although several names carry them, the last one counting as 0. 65535 is
    // the largest unsigned short and is kept. 2000000000 is dropped and not cut to 16 bits, which
    // would invent a region 37888.
    EXPECT_EQ(std::vector<unsigned short>(indices, indices + count), (std::vector<unsigned short>{3, 0, 65535}));
    delete[] indices;
    LTIMetadataDatabase noRegions;
    // Gives the pointer a value other than null, so the check shows that the getter overwrites it
    // when there are no regions. Nothing is allocated then, and nothing has to be released.
    unsigned short stale = 0;
    indices = &stale;
    EXPECT_EQ(LTIMetadataAcc(noRegions).get_roi_indices(indices, count), 0u);
    EXPECT_EQ(indices, nullptr);
    EXPECT_EQ(count, 0u);
}

// Builds region 0 record by record with the general setters, which allows combinations that
// set_roi does not write, and checks which of them get_roi tolerates and which it refuses.
TEST(LTIMetadataAcc, HostileRegionRecords)
{
    LTIMetadataDatabase db;
    LTIMetadataAcc acc(db);
    typedef LTIMetadataAcc M;
    double const xs[] = {1, 2, 3, 4, 5};
    double const ys[] = {1, 2};
    // Coordinates of different lengths: the shorter counts.
    acc.set_double("IMAGE::AOI::0::REGION::X", xs, 5);
    acc.set_double("IMAGE::AOI::0::REGION::Y", ys, 2);
    acc.set_string("IMAGE::AOI::0::METHOD", "shift inner");
    // With points, method and magnification the region is complete, since the shift methods need
    // no weight.
    acc.set_double("IMAGE::AOI::0::MAGNIFICATION", 1.0);
    double const* gotX = nullptr;
    double const* gotY = nullptr;
    unsigned int count = 0;
    double magnification = 0, weight = 0;
    M::ROIEncodingMethod method = M::ROI_UNKNOWN;
    int layer = -1;
    EXPECT_EQ(acc.get_roi(0, gotX, gotY, count, magnification, method, weight, nullptr, layer, nullptr, nullptr,
                          nullptr),
              0u);
    EXPECT_EQ(count, 2u);
    // Cropping meets the same uneven pair and must also stop after the two points that have both
    // coordinates.
    EXPECT_EQ(acc.crop_roi(LTIScene(0, 0, 10, 10, 1)), 0u);

    // Coordinates that are not vectors, of another type, or no points at all.
    unsigned int const dims[] = {1, 2};
    // The two doubles have the right type and number, so the refusal below comes from the 1 x 2
    // shape alone.
    db.remove("IMAGE::AOI::0::REGION::Y");
    db.add(LTIMetadataRecord("IMAGE::AOI::0::REGION::Y", LTI_METADATA_DATATYPE_FLOAT64, ys, 2, dims));
    count = 1234;
    EXPECT_EQ(acc.get_roi(0, gotX, gotY, count, magnification, method, weight, nullptr, layer, nullptr, nullptr,
                          nullptr),
              50021u);
    // Replaces the array by a single FLOAT32. One value counts as a vector, so the shape is now
    // acceptable and the type is what fails.
    acc.set_float("IMAGE::AOI::0::REGION::Y", 1.0f);
    EXPECT_EQ(acc.get_roi(0, gotX, gotY, count, magnification, method, weight, nullptr, layer, nullptr, nullptr,
                          nullptr),
              50021u);
    // A vector of length 0 is well formed, so this is not refused with 50021 like the two before.
    acc.set_double("IMAGE::AOI::0::REGION::Y", ys, 0);
    LTIScene scene;
    EXPECT_EQ(acc.get_roi(0, scene, method, weight, nullptr, layer, nullptr, nullptr, nullptr), 50112u);
    // Without points there is no box to measure: the scene is zero throughout except for the
    // stored magnification of 1, and the status is the one for points that are not a scene.
    EXPECT_EQ(scene, LTIScene(0, 0, 0, 0, 1.0));
    // A method that is not text.
    acc.set_uint32("IMAGE::AOI::0::METHOD", 1u);
    EXPECT_EQ(acc.get_roi(0, scene, method, weight, nullptr, layer, nullptr, nullptr, nullptr), 50021u);
}

} // namespace

} // namespace MetadataAcc_test
