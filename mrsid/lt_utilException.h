// The exception that carries a status across code that cannot return one.
#ifndef DORORODIRE_LT_UTILEXCEPTION_H
#define DORORODIRE_LT_UTILEXCEPTION_H

#include "mrsid/lt_status.h"

namespace DororoDire {

// Thrown by value and caught by reference, by constructors, conversions that return objects and
// smart-pointer access. Entry points that run such code return the carried status as their own.
class LTUtilException {
public:
    explicit LTUtilException(LT_STATUS status);
    LTUtilException(LTUtilException const&) = default;
    LTUtilException& operator=(LTUtilException const&) = default;
    virtual ~LTUtilException();

    LT_STATUS getStatus() const { return mStatus; }

private:
    LT_STATUS mStatus;
};

} // namespace DororoDire

#endif
