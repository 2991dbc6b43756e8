#include "Subsystems/PixelBlitter/BlitFactories.h"

#include "Subsystems/PixelBlitter/EightBitKernels.h"
#include "Subsystems/PixelBlitter/ProcessorProbe.h"
#include "Subsystems/PixelBlitter/RowShearers.h"

using Vell::DataModelAttributes;
using Vell::ImagePixel;

namespace {

// The key byte of the 8-bit stitchers and copiers: the first byte of an 8-bit value, gray level
// or palette index; 0 for any other pixel type.
unsigned char keyByte(ImagePixel const* key)
{
    switch (key->pixelType()) {
    case DataModelAttributes::kPixel8:
    case DataModelAttributes::kPixelGray:
    case DataModelAttributes::kPixelPaletteIndex:
        return key->data()[0];
    default:
        return 0;
    }
}

} // namespace

Vell::PixelCopier* Vell::PixelCopier::construct(DataModelAttributes::BitsPerPixel bpp, bool transparent,
                                                ImagePixel const* key)
{
    return newPixelCopier(bpp, transparent, key);
}

extern "C" {

Vell::RowStitcher* newRowStitcher(DataModelAttributes::BitsPerPixel bpp, Vell::RowStitcher::Progression progression,
                                  bool transparent, ImagePixel const* key)
{
    if (progression < Vell::RowStitcher::kRowForward || progression > Vell::RowStitcher::kColumnReversed)
        return nullptr;
    bool const column = progression >= Vell::RowStitcher::kColumnForward;
    bool const forward = progression == Vell::RowStitcher::kRowForward;
    switch (bpp) {
    case DataModelAttributes::kBits8:
        if (transparent) {
            if (column)
                return new EightBitTransparentColumnRowStitcher(progression, keyByte(key));
            return new EightBitTransparentRowRowStitcher(progression, keyByte(key));
        }
        if (column)
            return new EightBitColumnRowStitcher(progression);
        if (forward)
            return new EightBitLeftRightRowStitcher();
        return new EightBitRightLeftRowStitcher();
    default:
        return nullptr;
    }
}

Vell::RowSplitter* newRowSplitter(DataModelAttributes::BitsPerPixel bpp, Vell::RowSplitter::Progression progression,
                                  bool transparent, ImagePixel const* key)
{
    bool const column =
        progression == Vell::RowSplitter::kColumnForward || progression == Vell::RowSplitter::kColumnReversed;
    switch (bpp) {
    case DataModelAttributes::kBits8:
        if (transparent) {
            if (column)
                return new EightBitTransparentColumnRowSplitter(progression, *key);
            return new EightBitTransparentRowSplitter(progression, *key);
        }
        if (column)
            return new EightBitColumnRowSplitter(progression);
        return new EightBitRowSplitter(progression);
    default:
        return nullptr;
    }
}

Vell::RowSplitter* newBlendingRowSplitter(Vell::RowSplitter::Progression, int, bool, ImagePixel const*)
{
    return nullptr;
}

Vell::PixelCopier* newPixelCopier(DataModelAttributes::BitsPerPixel bpp, bool transparent, ImagePixel const* key)
{
    switch (bpp) {
    case DataModelAttributes::kBits8:
        if (transparent)
            return new EightBitTransparentPixelCopier(keyByte(key));
        return new EightBitPixelCopier();
    default:
        return nullptr;
    }
}

Vell::PixelCopier* newPixelBlender(int, bool, ImagePixel const*) { return nullptr; }

Vell::PixelColumnCopier* newPixelColumnCopier(DataModelAttributes::BitsPerPixel bpp,
                                              Vell::RowStitcher::Progression progression)
{
    switch (bpp) {
    case DataModelAttributes::kBits8:
        return new EightBitColumnPixelCopier(progression);
    default:
        return nullptr;
    }
}

Vell::RowShearer* newRowShearer(int type, int width, bool flag)
{
    // The flag lowers the width from which a SIMD shearer is chosen.
    switch (type) {
    case DataModelAttributes::kBits8:
        if (gSSE2State == 0 && width > 256 && (flag || width >= 1280))
            return new EightBitRowSSE2Shearer(width);
        if (gMMXState == 0 && width > 256 && (flag || width >= 512))
            return new EightBitRowMMXShearer(width);
        return new EightBitRowShearer(width);
    default:
        return nullptr;
    }
}

Vell::BitonalScanner* newBitonalScanner(int) { return nullptr; }

} // extern "C"
