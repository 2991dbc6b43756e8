/*
 * Gives the conversion interface's virtual destructor its one out-of-line definition.
 */
#include "Vell/ColorModelInterface.h"

namespace Vell {

ColorModelInterface::~ColorModelInterface() = default;

} // namespace Vell
