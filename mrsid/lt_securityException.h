// The exception of the password lock: a key that does not fit, or a provider's rejected key.
#ifndef DORORODIRE_LT_SECURITYEXCEPTION_H
#define DORORODIRE_LT_SECURITYEXCEPTION_H

#include "mrsid/lt_status.h"
#include "mrsid/lt_utilException.h"

namespace DororoDire {

class KeyProvider;

// Caught as LTUtilException by the lock code, which returns the carried status.
class SecurityException : public LTUtilException {
public:
    explicit SecurityException(LT_STATUS status);
    // The provider's key did not unlock the image: 4012.
    explicit SecurityException(KeyProvider const& provider);
    SecurityException(SecurityException const&) = default;
    SecurityException& operator=(SecurityException const&) = default;
    ~SecurityException() override;
};

} // namespace DororoDire

#endif
