// The exception that carries a status.
#include "mrsid/lt_utilException.h"

namespace DororoDire {

LTUtilException::LTUtilException(LT_STATUS status)
    : mStatus(status)
{
}

LTUtilException::~LTUtilException() = default;

} // namespace DororoDire
