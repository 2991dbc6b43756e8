// MG3 sample types and colour spaces, from one table each.
#include "mrsid/mg3_types.h"

namespace DororoDire {

namespace {

// Answers questions about sample types and colour spaces by lookup in two constant tables, one row
// per value. A data type is itself the index of its row, while colour space codes have gaps and
// are searched for. Values outside the tables end in zeros, false or Invalid instead of an error,
// so callers must check for those. Conversions to and from the imaging model use the same rows in
// both directions.
struct DataTypeRow {
    unsigned int bits;
    // The bits that carry magnitude: a signed 16-bit type has 15. It can be well below the width,
    // as in the row of 32 bits with precision 24.
    unsigned int precision;
    bool isSigned;
    LTIDataType sdk;
};

// Indexed by the MG3 data type.
DataTypeRow const kDataTypes[] = {
    {0, 0, false, LTIDataType::Invalid},   {8, 0, false, LTIDataType::Invalid},
    {16, 0, false, LTIDataType::Invalid},  {24, 0, false, LTIDataType::Invalid},
    {32, 0, false, LTIDataType::Invalid},  {8, 8, false, LTIDataType::Uint8},
    {8, 7, true, LTIDataType::Sint8},      {16, 16, false, LTIDataType::Uint16},
    {16, 15, true, LTIDataType::Sint16},   {32, 32, false, LTIDataType::Uint32},
    {32, 31, true, LTIDataType::Sint32},   {64, 64, false, LTIDataType::Invalid},
    {64, 63, true, LTIDataType::Invalid},  {32, 24, false, LTIDataType::Invalid},
    {64, 48, false, LTIDataType::Invalid},
};
unsigned int const kDataTypeCount = sizeof kDataTypes / sizeof kDataTypes[0];

DataTypeRow const& dataRow(MG3DataType type)
{
    // The table has 15 rows, so 14 is the last valid type and 15 falls back to row 0.
    return type < kDataTypeCount ? kDataTypes[type] : kDataTypes[0];
}

struct ColorRow {
    unsigned int mg3;
    // 0 where the space fixes no number, as for code 5. getNumBands also gives 0 for an unknown
    // code, so that result alone does not tell the two apart.
    unsigned int bands;
    LTIColorSpace sdk;
};

ColorRow const kColorSpaces[] = {
    {1, 1, LTIColorSpace::Gray},      {4, 4, LTIColorSpace::Invalid}, {5, 0, LTIColorSpace::Multiband},
    {8, 3, LTIColorSpace::Invalid},   {9, 4, LTIColorSpace::Invalid}, {10, 3, LTIColorSpace::RGB},
    {11, 4, LTIColorSpace::FourColor}, {12, 4, LTIColorSpace::Invalid},
};

ColorRow const* colorRow(unsigned int mg3)
{
    for (ColorRow const& row : kColorSpaces)
        if (row.mg3 == mg3)
            return &row;
    return nullptr;
}

} // namespace

unsigned int MG3Type::getNumBits(MG3DataType type) { return dataRow(type).bits; }
// Rounds up to whole bytes: 24 bits give 31 / 8 = 3, and 0 bits give 0.
unsigned int MG3Type::getNumBytes(MG3DataType type) { return (getNumBits(type) + 7) / 8; }
unsigned int MG3Type::getNumBitsPrecision(MG3DataType type) { return dataRow(type).precision; }
bool MG3Type::isSigned(MG3DataType type) { return dataRow(type).isSigned; }
LTIDataType MG3Type::toSDK(MG3DataType type) { return dataRow(type).sdk; }

MG3DataType MG3Type::getDataTypeFromBitsPrecision(unsigned char bits)
{
    // Rows 0 to 4 have precision 0 and are skipped. From row 5 on each precision occurs once, so
    // the match is unique: 15 gives type 8.
    for (unsigned int i = 5; i < kDataTypeCount; ++i)
        if (kDataTypes[i].precision == bits)
            return static_cast<MG3DataType>(i);
    return MG3_DATATYPE_INVALID;
}

MG3DataType MG3Type::toMG3(LTIDataType type)
{
    if (type == LTIDataType::Invalid)
        return MG3_DATATYPE_INVALID;
    // Types 11 to 14 map to Invalid in the imaging model, so converting them there and back gives
    // 0, not the type they started from.
    for (unsigned int i = 0; i < kDataTypeCount; ++i)
        if (kDataTypes[i].sdk == type)
            return static_cast<MG3DataType>(i);
    return MG3_DATATYPE_INVALID;
}

MG3ColorSpace MG3Type::toMG3(LTIColorSpace space)
{
    // Needed because several rows have Invalid as their counterpart: the search would stop at the
    // first of them and return code 4.
    if (space == LTIColorSpace::Invalid)
        return MG3_COLORSPACE_INVALID;
    for (ColorRow const& row : kColorSpaces)
        if (row.sdk == space)
            return static_cast<MG3ColorSpace>(row.mg3);
    return MG3_COLORSPACE_INVALID;
}

LTIColorSpace MG3Type::toSDK(MG3ColorSpace space)
{
    ColorRow const* row = colorRow(space);
    return row != nullptr ? row->sdk : LTIColorSpace::Invalid;
}

unsigned int MG3Type::getNumBands(MG3ColorSpace space)
{
    ColorRow const* row = colorRow(space);
    return row != nullptr ? row->bands : 0;
}

} // namespace DororoDire
