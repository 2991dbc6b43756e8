/*
 * Supplies the definitions behind the exception types declared in the matching header.
 */
#include "Vell/FormatCodecExceptions.h"

namespace Vell {

VELL_DEFINE_EXCEPTION(FileDescriptorException)
VELL_DEFINE_EXCEPTION(FileIOException)
VELL_DEFINE_EXCEPTION(FormatCodecException)

} // namespace Vell
