// Sample data types, colour spaces and sample colours of the MrSID image model.
#ifndef DORORODIRE_LTI_TYPES_H
#define DORORODIRE_LTI_TYPES_H

namespace DororoDire {

// Stored as unsigned 32-bit values; values outside the lists travel unchanged and count as
// unknown wherever they are described.
enum class LTIDataType : unsigned int {
    Invalid = 0,
    Uint8 = 1,
    Sint8 = 2,
    Uint16 = 3,
    Sint16 = 4,
    Uint32 = 5,
    Sint32 = 6,
    Float32 = 7,
    Float64 = 8,
    Uint64 = 9,
    Sint64 = 10,
    Reserved11 = 11,
    Reserved12 = 12,
};

enum class LTIColorSpace : unsigned int {
    Invalid = 0,
    RGB = 1,
    FourBandPlain = 2,
    FourColor = 3,
    Gray = 4,
    Plain = 5,
    ThreeBandGeneric = 6,
    FourBandGeneric = 7,
    Multiband = 8,
};

enum class LTIColor : unsigned int {
    Red = 1,
    Green = 2,
    Blue = 3,
    FourColor0 = 4,
    FourColor1 = 5,
    FourColor2 = 6,
    FourColor3 = 7,
    Gray = 8,
    Generic = 9,
};

} // namespace DororoDire

#endif
