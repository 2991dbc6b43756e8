// The table of well-known metadata names and their tag numbers, and the names of value types.
#include "mrsid/lti_metadataUtils.h"

#include <cstring>

namespace DororoDire {

namespace {

// Answers look-ups from two constant tables, one pairing tag numbers with names and one giving the
// name and size of each value type. Tag look-ups scan the rows in either direction, while type
// look-ups index straight by the type's code. The two kinds of tag miss differ: an unknown name
// gives the number 1 and an unknown number gives null. No row has the number 1, so turning that
// result back into a name gives null as well.
struct TagName {
    unsigned int tag;
    // Matched as a whole, so the trailing colon in a name such as IMG::CLASSNAME: is part of it.
    char const* name;
};

// Searched in this order: the first row of a number or a name wins.
constexpr TagName s_tagNames[] = {
    {0, "(invalid)"},
    {2, "TEST::TestScalar"},
    {3, "TEST::TestVector"},
    {4, "TEST::TestArray"},
    {10, "IMAGE::SOM"},
    {11, "IMAGE::EOM"},
    {100, "IMAGE::INPUT_FORMAT"},
    {101, "IMAGE::CREATION_DATE"},
    {102, "IMAGE::INPUT_NAME"},
    {103, "IMAGE::NO_DATA_VALUE"},
    {104, "IMAGE::INPUT_LUT"},
    {105, "IMAGE::NO_DITHER"},
    {106, "IMAGE::INPUT_FILE_SIZE"},
    {107, "IMAGE::DYNAMIC_RANGE_WINDOW"},
    {108, "IMAGE::DYNAMIC_RANGE_LEVEL"},
    {109, "IMAGE::TARGET_COMPRESSION_RATIO"},
    {110, "IMAGE::COMPRESSION_WEIGHT"},
    {111, "IMAGE::COMPRESSION_KWEIGHT"},
    {112, "IMAGE::COMPRESSION_GAMMA"},
    {113, "IMAGE::WIDTH"},
    {114, "IMAGE::HEIGHT"},
    {115, "IMAGE::COMPRESSION_BLOCK_SIZE"},
    {116, "IMAGE::COLOR_SCHEME"},
    {117, "IMAGE::COMPRESSION_NLEV"},
    {118, "IMAGE::COMPRESSION_VERSION"},
    {119, "IMAGE::DEFAULT_DATA_VALUE"},
    {120, "IMAGE::TRANSPARENT_DATA_VALUE"},
    {121, "IMAGE::FILE_IS_LOCKED"},
    {122, "IMAGE::KEY"},
    {123, "IMAGE::SIGNATURE"},
    {124, "IMAGE::XY_ORIGIN"},
    {125, "IMAGE::Z_ORIGIN"},
    {126, "IMAGE::X_RESOLUTION"},
    {127, "IMAGE::Y_RESOLUTION"},
    {128, "IMAGE::Z_RESOLUTION"},
    {129, "IMAGE::X_ROTATION"},
    {130, "IMAGE::BITS_PER_SAMPLE"},
    {131, "IMAGE::HORIZONTAL_UNITS"},
    {132, "IMAGE::VERTICAL_UNITS"},
    {133, "IMAGE::DATA_TYPE"},
    {134, "IMAGE::Z_UNITS"},
    {135, "IMAGE::Y_ROTATION"},
    {137, "IMAGE::WKT"},
    {138, "IMAGE::ENCODING_APPLICATION"},
    {139, "IMAGE::LTI_ESDK_VERSION"},
    {200, "GEO::PCSCitationGeoKey"},
    {201, "GEO::HORIZONTAL_DATUM"},
    {202, "GEO::ModelTypeGeoKey"},
    {203, "GEO::ProjectedCSTypeGeoKey"},
    {204, "GEO::HORIZONTAL_COORDSYSTEMZONE"},
    {300, "USGS::QUADCOMMENT:"},
    {301, "USGS::QUADRECT:"},
    {400, "IMG::CLASSNAME:"},
    {401, "IMG::HORIZONTAL_UNITS"},
    {402, "IMG::TIME_STAMP"},
    {403, "IMG::PROJECTION:NAME"},
    {404, "IMG::PROJECTION:TYPE"},
    {405, "IMG::PROJECTION:PARAMETERS"},
    {406, "IMG::SPHEROID:NAME"},
    {407, "IMG::BYTE_ORDER"},
    {408, "IMG::SPHEROID:SEMI_MAJOR_AXIS"},
    {409, "IMG::SPHEROID:SEMI_MINOR_AXIS"},
    {410, "IMG::SPHEROID:ECCENTRICITY_SQUARED"},
    {411, "IMG::SPHEROID:RADIUS"},
    {412, "IMG::STATISTICS:MEAN"},
    {413, "IMG::STATISTICS:MEDIAN"},
    {414, "IMG::STATISTICS:MODE"},
    {415, "IMG::STATISTICS:STDDEV"},
    {416, "IMG::PROJECTION:NUMBER"},
    {417, "IMG::PROJECTION:ZONE"},
    {500, "ICC::Profile"},
    {501, "PShop::ImageResources"},
    {600, "USER::COMPANY_NAME"},
    {601, "USER::COPYRIGHT"},
    {602, "USER::CREDIT"},
    {603, "USER::SUMMARY"},
    {604, "USER::KEYWORDS"},
    {605, "USER::COMMENTS"},
    {606, "USER::IMAGE_ID"},
    {607, "USER::IMAGING_DATE"},
    {608, "USER::IMAGING_TIME"},
    {609, "USER::SOURCE_DEVICE"},
    {610, "USER::SCAN_INFO"},
    {611, "USER::GEOGRAPHIC_LOCATION"},
    {700, "ASCII::COMMENT"},
    {800, "GDAL::COORDINATE_SYSTEM"},
    {900, "IMAGE::STATISTICS:MIN"},
    {901, "IMAGE::STATISTICS:MAX"},
    {902, "IMAGE::STATISTICS:MEAN"},
    {903, "IMAGE::STATISTICS:STANDARD_DEVIATION"},
    {10000, ""},};

// One row of the value type table. Its place in the table is its key, so a row moved or left out
// would shift the types after it.
struct TypeFacts {
    // Null in row 0, which also answers for codes outside the table.
    char const* name;
    // For ASCII this is the size of a pointer, 8 on a 64-bit platform, not the length of a string.
    unsigned int bytes;
};

// Indexed by the type's code.
constexpr TypeFacts kTypes[] = {
    {nullptr, 0},     {"UINT8", 1},   {"SINT8", 1},   {"UINT16", 2},  {"SINT16", 2},  {"UINT32", 4},
    {"SINT32", 4},    {"UINT64", 8},  {"SINT64", 8},  {"FLOAT32", 4}, {"FLOAT64", 8},
    {"ASCII", sizeof(char const*)},
};

TypeFacts metadataFactsOf(LTIMetadataDataType type)
{
    // Unsigned, so a negative code becomes a large number and fails the bound check below.
    auto const code = static_cast<unsigned int>(type);
    // The table has 12 rows, so codes 0 to 11 index it and 12 or more get row 0.
    return code < sizeof kTypes / sizeof kTypes[0] ? kTypes[code] : kTypes[0];
}

} // namespace

LTIMetadataTag LTIMetadataUtils::lookupTag(char const* name)
{
    // strcmp needs a non-null name; null skips the scan and gets the not-found number.
    if (name != nullptr)
        for (TagName const& row : s_tagNames)
            if (std::strcmp(row.name, name) == 0)
                return static_cast<LTIMetadataTag>(row.tag);
    return LTI_METADATA_TAG_NAME_NOT_FOUND;
}

char const* LTIMetadataUtils::lookupName(LTIMetadataTag tag)
{
    // The numbers have gaps: 134 finds IMAGE::Z_UNITS, while 136 has no row and falls through to
    // the null below.
    for (TagName const& row : s_tagNames)
        if (row.tag == static_cast<unsigned int>(tag))
            return row.name;
    return nullptr;
}

char const* LTIMetadataUtils::name(LTIMetadataDataType type)
{
    return metadataFactsOf(type).name;
}

unsigned int LTIMetadataUtils::getBytesPerValue(LTIMetadataDataType type)
{
    // A result of 0 marks an invalid or unknown type, so callers have to allow for it before
    // dividing by the size.
    return metadataFactsOf(type).bytes;
}

} // namespace DororoDire
