/*
 * Gives image bodies two exception types, each with its own numbered reasons, whose definitions
 * are made once by the matching VELL_DEFINE_EXCEPTION lines.
 */
#ifndef VELL_IMAGEEXCEPTIONS_H
#define VELL_IMAGEEXCEPTIONS_H

// The exceptions of image bodies: failed construction, and refused operations on a built image.

#include "Vell/VELLException.h"

namespace Vell {

// Copying an image over a caller's buffer is refused with type 3.
VELL_DECLARE_EXCEPTION(ImageConstructionException,
                       kIncompatibleTileSize = 0,
                       kClearColorMismatch = 1,
                       kInvalidSize = 2,
                       kNotCopyable = 3,
                       kSourceNotLockable = 4,
                       kNoPagingGroup = 5,
                       kRowStrideTooSmall = 6,
                       kNoBuffer = 7);

// Type 5 is what paste throws on an empty image, after deleting the provider it was given.
VELL_DECLARE_EXCEPTION(ImageException,
                       kRegionOutOfBounds = 0,
                       kModelMismatch = 1,
                       kReactorsUnsupported = 2,
                       kNotRgbModel = 3,
                       kPixelTypeMismatch = 4,
                       kNotConstructed = 5);

} // namespace Vell

#endif
