// The exception of the password lock.
#include "mrsid/lt_securityException.h"

namespace DororoDire {

SecurityException::SecurityException(LT_STATUS status)
    : LTUtilException(status)
{
}

SecurityException::SecurityException(KeyProvider const&)
    : LTUtilException(LT_STS_SecKeyIncorrect)
{
}

SecurityException::~SecurityException() = default;

} // namespace DororoDire
