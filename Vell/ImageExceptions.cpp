// The exceptions of image bodies.

#include "Vell/ImageExceptions.h"

namespace Vell {

VELL_DEFINE_EXCEPTION(ImageConstructionException)
VELL_DEFINE_EXCEPTION(ImageException)

} // namespace Vell
