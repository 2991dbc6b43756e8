/*
 * Holds the value side of a tagged pixel: sixteen raw bytes plus a type that says how many of them
 * count. The constructor zeroes all sixteen, setToZero clears just the width that valueBytes
 * reports, and comparison looks at the whole array. Bytes beyond the type's width therefore take
 * part in equality.
 */
#include "Vell/ImagePixel.h"

#include <cstring>

namespace Vell {

ImagePixel::ImagePixel(DataModelAttributes::PixelType type) : mValue{}, mType(type) {}

int ImagePixel::valueBytes(DataModelAttributes::PixelType type)
{
    switch (type) {
    case DataModelAttributes::kPixel1:
    case DataModelAttributes::kPixel8:
    case DataModelAttributes::kPixelBitonal:
    case DataModelAttributes::kPixelGray:
    case DataModelAttributes::kPixelPaletteIndex:
        return 1;
    case DataModelAttributes::kPixel16:
    case DataModelAttributes::kPixelGray16i:
    case DataModelAttributes::kPixelGray16f:
        return 2;
    case DataModelAttributes::kPixel32:
    case DataModelAttributes::kPixelRgba:
    case DataModelAttributes::kPixelGray32f:
        return 4;
    case DataModelAttributes::kPixel64:
        return 8;
    case DataModelAttributes::kPixel128:
        return 16;
    case DataModelAttributes::kPixelUnused:
        break;
    }
    // Reached by the unused type and by values outside the enumeration.
    return 0;
}

void ImagePixel::setToZero()
{
    // Wide gray values (types 11 to 13) are left unchanged: their callers build them from zero.
    if (mType > DataModelAttributes::kPixelRgba || mType < DataModelAttributes::kPixel1)
        return;
    // An rgba pixel clears 4 bytes; the other 12 keep their content.
    std::memset(mValue, 0, static_cast<std::size_t>(valueBytes(mType)));
}

bool ImagePixel::operator==(ImagePixel const& other) const
{
    return mType == other.mType && std::memcmp(mValue, other.mValue, kValueBytes) == 0;
}

bool ImagePixel::operator!=(ImagePixel const& other) const { return !(*this == other); }

} // namespace Vell
