#ifndef VELL_IMAGEPIXEL_H
#define VELL_IMAGEPIXEL_H

#include "Vell/DataModel.h"

#include <cstdint>

namespace Vell {

// One pixel value of up to 128 bits tagged with its pixel type. The value is little-endian
// from the first byte; a narrower value occupies the first 1, 2, 4 or 8 bytes.
class ImagePixel {
public:
    static constexpr int kValueBytes = 16;

    // All sixteen value bytes zero.
    explicit ImagePixel(DataModelAttributes::PixelType type);

    DataModelAttributes::PixelType pixelType() const { return mType; }
    void setPixelType(DataModelAttributes::PixelType type) { mType = type; }

    // The sixteen value bytes.
    unsigned char* data() { return mValue; }
    unsigned char const* data() const { return mValue; }

    // Bytes of the value that the pixel type uses (0 for types that use none).
    static int valueBytes(DataModelAttributes::PixelType type);

    // Clears the bytes the type uses (types up to 9); wider gray types stay as they are.
    void setToZero();

    // Equal types and all sixteen bytes equal, those beyond the type's width included.
    bool operator==(ImagePixel const& other) const;
    bool operator!=(ImagePixel const& other) const;

private:
    unsigned char mValue[kValueBytes];
    DataModelAttributes::PixelType mType;
};

} // namespace Vell

#endif
