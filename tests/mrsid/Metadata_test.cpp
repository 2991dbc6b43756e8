// Metadata records, the database and the table of tag names: deep copies, uniqueness of names,
// the all-or-nothing add of a database, ordering, sizes, and records of hostile shapes.

#include "MrSidTestSupport.h"

#include "mrsid/lti_metadataDatabase.h"
#include "mrsid/lti_metadataRecord.h"
#include "mrsid/lti_metadataUtils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace Metadata_test {

using namespace DororoDire;

namespace {

// Checks how metadata is named and stored: a table maps numeric tags to names, records own a typed
// copy of their values, and a database keeps records in order under unique names. A record built
// from a tag takes its name from the table, and the database finds a tag by that name, so the name
// is the real key. Failed constructions throw a status, which MrSidTest::thrownStatus returns,
// whereas database calls return theirs: 0, 50503 for a missing name or index, 50504 for a
// duplicate.
TEST(LTIMetadataUtils, TagTableAndTypeNames)
{
    // Every numbered row names itself and back, no name twice; 91 rows in all.
    std::set<std::string> names;
    int rows = 0;
    // Scans well beyond 10000, the highest tag listed below, so that stray rows would change the
    // count. Numbers without a row give null and are skipped.
    for (unsigned int tag = 0; tag <= 20000; ++tag) {
        char const* name = LTIMetadataUtils::lookupName(static_cast<LTIMetadataTag>(tag));
        if (name == nullptr)
            continue;
        ++rows;
        // insert reports false when the name is already in the set, which would mean two tags with
        // one name and a reverse lookup that cannot return both.
        EXPECT_TRUE(names.insert(name).second) << name;
        EXPECT_EQ(LTIMetadataUtils::lookupTag(name), static_cast<LTIMetadataTag>(tag)) << name;
    }
    EXPECT_EQ(rows, 91);

    struct Row {
        unsigned int tag;
        char const* name;
    };
    // Names the readers and decoders rely on, the ends of the table, and odd ones.
    Row const known[] = {
        {0, "(invalid)"},
        {104, "IMAGE::INPUT_LUT"},
        {105, "IMAGE::NO_DITHER"},
        {107, "IMAGE::DYNAMIC_RANGE_WINDOW"},
        {108, "IMAGE::DYNAMIC_RANGE_LEVEL"},
        {116, "IMAGE::COLOR_SCHEME"},
        {121, "IMAGE::FILE_IS_LOCKED"},
        {122, "IMAGE::KEY"},
        {123, "IMAGE::SIGNATURE"},
        {133, "IMAGE::DATA_TYPE"},
        {137, "IMAGE::WKT"},
        {300, "USGS::QUADCOMMENT:"},
        {403, "IMG::PROJECTION:NAME"},
        {903, "IMAGE::STATISTICS:STANDARD_DEVIATION"},
        {10000, ""},
    };
    for (Row const& r : known) {
        EXPECT_STREQ(LTIMetadataUtils::lookupName(static_cast<LTIMetadataTag>(r.tag)), r.name);
        EXPECT_EQ(LTIMetadataUtils::lookupTag(r.name), static_cast<LTIMetadataTag>(r.tag));
    }
    EXPECT_EQ(LTIMetadataUtils::lookupName(static_cast<LTIMetadataTag>(136)), nullptr);
    EXPECT_EQ(LTIMetadataUtils::lookupName(LTI_METADATA_TAG_NAME_NOT_FOUND), nullptr);
    // The whole name must match in the same case: one extra letter or lower case finds nothing. A
    // null name is allowed and simply not found.
    EXPECT_EQ(LTIMetadataUtils::lookupTag("IMAGE::WIDTHS"), LTI_METADATA_TAG_NAME_NOT_FOUND);
    EXPECT_EQ(LTIMetadataUtils::lookupTag("image::width"), LTI_METADATA_TAG_NAME_NOT_FOUND);
    EXPECT_EQ(LTIMetadataUtils::lookupTag(nullptr), LTI_METADATA_TAG_NAME_NOT_FOUND);

    // The position is the type's code. The null entries at 0 and 12 enclose the eleven named
    // types, so both ends of the range are tested.
    char const* const typeNames[] = {nullptr,  "UINT8",   "SINT8",   "UINT16",  "SINT16", "UINT32", "SINT32",
                                     "UINT64", "SINT64",  "FLOAT32", "FLOAT64", "ASCII",  nullptr};
    for (unsigned int code = 0; code < 13; ++code) {
        char const* name = LTIMetadataUtils::name(static_cast<LTIMetadataDataType>(code));
        if (typeNames[code] == nullptr)
            EXPECT_EQ(name, nullptr) << code;
        else
            EXPECT_STREQ(name, typeNames[code]) << code;
    }
}

TEST(LTIMetadataRecord, ShapesCopiesAndSizes)
{
    unsigned int const width = 512;
    LTIMetadataRecord scalar(LTI_METADATA_TAG_IMAGE__WIDTH, LTI_METADATA_DATATYPE_UINT32, &width);
    EXPECT_STREQ(scalar.getTagName(), "IMAGE::WIDTH");
    EXPECT_EQ(scalar.getTag(), LTI_METADATA_TAG_IMAGE__WIDTH);
    // The shapes nest: a single value is also a vector of length 1 and an array of one dimension.
    // The reverse fails for the three doubles and the 2 x 3 table below.
    EXPECT_TRUE(scalar.isScalar());
    EXPECT_TRUE(scalar.isVector());
    EXPECT_TRUE(scalar.isArray());
    EXPECT_EQ(*static_cast<unsigned int const*>(scalar.getScalarData()), 512u);
    // The name with its terminator takes 12 + 1 bytes, the one dimension 4, a fixed part 8 and the
    // value 4, together 29.
    EXPECT_EQ(scalar.getApproximateSize(), 13u + 4 + 8 + 4);

    double const xs[] = {1.5, 2.5, 3.5};
    LTIMetadataRecord vector("IMAGE::AOI::0::REGION::X", LTI_METADATA_DATATYPE_FLOAT64, xs, 3);
    EXPECT_EQ(vector.getTag(), LTI_METADATA_TAG_NAME_NOT_FOUND);
    EXPECT_FALSE(vector.isScalar());
    EXPECT_TRUE(vector.isVector());
    EXPECT_EQ(vector.getScalarData(), nullptr);
    unsigned int count = 0;
    auto const* values = static_cast<double const*>(vector.getVectorData(count));
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(values[2], 3.5);
    // A different address shows that the record holds its own copy of the values.
    EXPECT_NE(values, xs);

    unsigned char const lut[2 * 3] = {1, 2, 3, 4, 5, 6};
    unsigned int const dims[] = {2, 3};
    LTIMetadataRecord array(LTI_METADATA_TAG_IMAGE__INPUT_LUT, LTI_METADATA_DATATYPE_UINT8, lut, 2, dims);
    EXPECT_FALSE(array.isVector());
    count = 99;
    // Null is the sign that the record is not a vector; the count keeps its 99 and says nothing
    // about the record.
    EXPECT_EQ(array.getVectorData(count), nullptr);
    EXPECT_EQ(count, 99u);
    unsigned int numDims = 0;
    unsigned int const* gotDims = nullptr;
    auto const* lutData = static_cast<unsigned char const*>(array.getArrayData(numDims, gotDims));
    EXPECT_EQ(numDims, 2u);
    EXPECT_EQ(gotDims[1], 3u);
    // The last dimension runs fastest, so row 1, column 2 is at 1 * 3 + 2 = 5, the last of the six
    // bytes.
    EXPECT_EQ(lutData[5], 6);
    EXPECT_EQ(array.getApproximateSize(), 17u + 8 + 8 + 6);

    // Strings are copied on construction and again by the copy constructor.
    char first[] = "alpha";
    char second[] = "be";
    char const* texts[] = {first, second, nullptr};
    auto* text = new LTIMetadataRecord("USER::KEYWORDS", LTI_METADATA_DATATYPE_ASCII, texts, 3);
    first[0] = 'X';
    LTIMetadataRecord copy(*text);
    // The source goes before the copy is read, so strings shared between the two would be gone by
    // then.
    delete text;
    auto const* strings = static_cast<char const* const*>(copy.getVectorData(count));
    EXPECT_STREQ(strings[0], "alpha");
    EXPECT_STREQ(strings[1], "be");
    // A null string is kept as the empty one.
    EXPECT_STREQ(strings[2], "");
    // Strings count with their terminators: 6 for "alpha", 3 for "be" and 1 for the null that
    // became an empty string.
    EXPECT_EQ(copy.getApproximateSize(), 15u + 4 + 8 + 6 + 3 + 1);

    // Zero dimensions hold one value; a dimension of length 0 holds none.
    LTIMetadataRecord noDims("x", LTI_METADATA_DATATYPE_UINT32, &width, 0, nullptr);
    EXPECT_EQ(noDims.getNumValues(), 1u);
    unsigned int const empty[] = {4, 0};
    // The number of values is the product of the dimensions, here 4 * 0 = 0, so null data is
    // accepted. With no dimensions the product is 1, which is why the record above needs a value.
    LTIMetadataRecord none("y", LTI_METADATA_DATATYPE_UINT32, nullptr, 2, empty);
    EXPECT_EQ(none.getNumValues(), 0u);
}

TEST(LTIMetadataRecord, HostileShapesThrow)
{
    unsigned int const v = 1;
    // Value counts in 64 bits: 2^96 values never fit.
    unsigned int const huge[] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    // Cut to 64 bits the product would come out as 3 * 2^32 - 1, a number that looks possible, so
    // the overflow must be caught while multiplying.
    EXPECT_EQ(MrSidTest::thrownStatus([&] { LTIMetadataRecord r("h", LTI_METADATA_DATATYPE_UINT8, &v, 3, huge); }), 8);
    unsigned int const big[] = {0xFFFFFFFFu, 0xFFFFFFFFu};
    // Here the number of values, (2^32 - 1)^2, still fits 64 bits. It is the size in bytes, eight
    // times that, which does not.
    EXPECT_EQ(MrSidTest::thrownStatus([&] { LTIMetadataRecord r("h", LTI_METADATA_DATATYPE_FLOAT64, &v, 2, big); }), 8);
    // No name: a tag without a row, or null.
    EXPECT_EQ(MrSidTest::thrownStatus(
                  [&] { LTIMetadataRecord r(static_cast<LTIMetadataTag>(136), LTI_METADATA_DATATYPE_UINT8, &v); }),
              2);
    EXPECT_EQ(MrSidTest::thrownStatus([&] { LTIMetadataRecord r(static_cast<char const*>(nullptr), LTI_METADATA_DATATYPE_UINT8, &v); }),
              2);
    // Values or dimensions missing.
    EXPECT_EQ(MrSidTest::thrownStatus([&] { LTIMetadataRecord r("n", LTI_METADATA_DATATYPE_UINT8, nullptr, 3); }), 2);
    // Two dimensions are announced without their lengths, so the number of values cannot be worked
    // out.
    EXPECT_EQ(MrSidTest::thrownStatus([&] { LTIMetadataRecord r("n", LTI_METADATA_DATATYPE_UINT8, &v, 2, nullptr); }), 2);
}

LTIMetadataRecord uint32Record(char const* name, unsigned int value)
{
    // Passing the address of a parameter is fine because the record copies the value before the
    // function returns.
    return LTIMetadataRecord(name, LTI_METADATA_DATATYPE_UINT32, &value);
}

// Expects a single UINT32, since the cast is not checked. A missing name is reported and gives 0,
// so the calling test can go on.
unsigned int valueOf(LTIMetadataDatabase const& db, char const* name)
{
    LTIMetadataRecord const* record = nullptr;
    EXPECT_EQ(db.get(name, record), 0u) << name;
    return record == nullptr ? 0 : *static_cast<unsigned int const*>(record->getScalarData());
}

// Walks the database by index, so the result shows its present order: insertion order until sort
// is called.
std::vector<std::string> namesOf(LTIMetadataDatabase const& db)
{
    std::vector<std::string> names;
    for (unsigned int i = 0; i < db.getIndexCount(); ++i) {
        LTIMetadataRecord const* record = nullptr;
        EXPECT_EQ(db.getDataByIndex(i, record), 0u);
        names.push_back(record->getTagName());
    }
    return names;
}

TEST(LTIMetadataDatabase, UniqueNamesOrderAndWholeAdds)
{
    LTIMetadataDatabase db;
    EXPECT_EQ(db.add(uint32Record("IMAGE::WIDTH", 512)), 0u);
    EXPECT_EQ(db.add(uint32Record("IMAGE::HEIGHT", 256)), 0u);
    EXPECT_EQ(db.add(uint32Record("GEO::HORIZONTAL_DATUM", 1)), 0u);
    EXPECT_EQ(db.add(uint32Record("IMAGE::DATA_TYPE", 0)), 0u);
    // A second record of a name: 50504, the first stays.
    EXPECT_EQ(db.add(uint32Record("IMAGE::WIDTH", 1)), 50504u);
    EXPECT_EQ(valueOf(db, "IMAGE::WIDTH"), 512u);
    EXPECT_EQ(db.getIndexCount(), 4u);

    // By tag: the table name; a tag without a row finds nothing.
    EXPECT_TRUE(db.has(LTI_METADATA_TAG_IMAGE__HEIGHT));
    EXPECT_FALSE(db.has(static_cast<char const*>(nullptr)));
    // A real record to point at, so the check after the failed lookup shows that get sets the
    // pointer to null.
    LTIMetadataRecord const marker = uint32Record("marker", 0);
    LTIMetadataRecord const* record = &marker;
    EXPECT_EQ(db.get(static_cast<LTIMetadataTag>(136), record), 50503u);
    EXPECT_EQ(record, nullptr);
    EXPECT_EQ(db.get(LTI_METADATA_TAG_IMAGE__HEIGHT, record), 0u);
    EXPECT_EQ(record->getTag(), LTI_METADATA_TAG_IMAGE__HEIGHT);
    // Four records have the indexes 0 to 3, so 4 is the first one out of range.
    EXPECT_EQ(db.getDataByIndex(4, record), 50503u);
    EXPECT_EQ(record, nullptr);

    // Removal keeps the order of the others.
    EXPECT_EQ(db.remove(LTI_METADATA_TAG_IMAGE__HEIGHT), 0u);
    EXPECT_EQ(db.remove("IMAGE::HEIGHT"), 50503u);
    EXPECT_EQ(namesOf(db), (std::vector<std::string>{"IMAGE::WIDTH", "GEO::HORIZONTAL_DATUM", "IMAGE::DATA_TYPE"}));
    EXPECT_EQ(db.add(uint32Record("IMAGE::HEIGHT", 256)), 0u);
    // The height was added again at the end; sorting goes by name, which puts GEO before IMAGE and
    // DATA_TYPE before HEIGHT and WIDTH.
    db.sort();
    EXPECT_EQ(namesOf(db), (std::vector<std::string>{"GEO::HORIZONTAL_DATUM", "IMAGE::DATA_TYPE", "IMAGE::HEIGHT",
                                                     "IMAGE::WIDTH"}));
    // For each record, the name with its terminator plus 16: 4 for the dimension, 8 fixed and 4
    // for the value. The sum is 38 + 33 + 30 + 29 = 130.
    EXPECT_EQ(db.getApproximateSize(), (22u + 16) + (17u + 16) + (14u + 16) + (13u + 16));

    // Adding a database: all of it, in order, or nothing when one name exists.
    LTIMetadataDatabase other;
    other.add(uint32Record("A", 1));
    other.add(uint32Record("IMAGE::WIDTH", 2));
    other.add(uint32Record("B", 3));
    EXPECT_EQ(db.add(other), 50504u);
    EXPECT_EQ(db.getIndexCount(), 4u);
    // A comes before the clashing name in the other database, so its absence shows that the failed
    // call left nothing behind.
    EXPECT_FALSE(db.has("A"));
    EXPECT_EQ(other.remove("IMAGE::WIDTH"), 0u);
    EXPECT_EQ(db.add(other), 0u);
    EXPECT_EQ(namesOf(db).back(), "B");
    EXPECT_EQ(db.add(LTIMetadataDatabase()), 0u);
    // A database added to itself clashes with its own names and is refused, whereas an empty one
    // has nothing to clash and gives 0.
    EXPECT_EQ(db.add(db), 50504u);

    // The copy is deep and equal.
    LTIMetadataDatabase copy(db);
    EXPECT_EQ(namesOf(copy), namesOf(db));
    // Emptying the original first shows that the copy owns its records.
    db.removeAll();
    EXPECT_EQ(db.getIndexCount(), 0u);
    EXPECT_EQ(valueOf(copy, "B"), 3u);
}

} // namespace

} // namespace Metadata_test
