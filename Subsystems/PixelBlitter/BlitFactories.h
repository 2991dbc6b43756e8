#ifndef VELL_SUBSYSTEMS_PIXELBLITTER_BLITFACTORIES_H
#define VELL_SUBSYSTEMS_PIXELBLITTER_BLITFACTORIES_H

#include "Subsystems/PixelBlitter/BlitInterfaces.h"

// Factories of the blitter's objects, chosen by pixel width, progression, transparency, the
// key's pixel type, the processor and the row width. Each returns a new object owned by the
// caller, or null for a combination it does not serve. A transparent request needs a key
// pixel except at 1 bit.

extern "C" {

Vell::RowStitcher* newRowStitcher(Vell::DataModelAttributes::BitsPerPixel bpp,
                                  Vell::RowStitcher::Progression progression, bool transparent,
                                  Vell::ImagePixel const* key);

Vell::RowSplitter* newRowSplitter(Vell::DataModelAttributes::BitsPerPixel bpp,
                                  Vell::RowSplitter::Progression progression, bool transparent,
                                  Vell::ImagePixel const* key);

// 32-bit RGBA rows blended into their destination with the given opacity.
Vell::RowSplitter* newBlendingRowSplitter(Vell::RowSplitter::Progression progression, int opacity, bool transparent,
                                          Vell::ImagePixel const* key);

Vell::PixelCopier* newPixelCopier(Vell::DataModelAttributes::BitsPerPixel bpp, bool transparent,
                                  Vell::ImagePixel const* key);

// 32-bit RGBA pixels blended into their destination with the given opacity.
Vell::PixelCopier* newPixelBlender(int opacity, bool transparent, Vell::ImagePixel const* key);

Vell::PixelColumnCopier* newPixelColumnCopier(Vell::DataModelAttributes::BitsPerPixel bpp,
                                              Vell::RowStitcher::Progression progression);

// type 1 (8-bit rows, width in pixels) or 3 (32-bit rows, width in bytes).
Vell::RowShearer* newRowShearer(int type, int width, bool flag);

Vell::BitonalScanner* newBitonalScanner(int width);

} // extern "C"

#endif
