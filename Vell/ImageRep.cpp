/*
 * Gives the abstract image bodies their out-of-line defaulted destructors.
 */
#include "Vell/ImageRep.h"

namespace Vell {

ImageRep::~ImageRep() = default;

ImageImp::~ImageImp() = default;

} // namespace Vell
