// What a caller gives an image stage to hear of a read's progress and to stop it.
#ifndef DORORODIRE_LTI_DELEGATES_H
#define DORORODIRE_LTI_DELEGATES_H

#include "mrsid/lt_status.h"

namespace DororoDire {

// A status other than 0 ends the read with that status.
class LTIProgressDelegate {
public:
    // The fraction of the read's rows done, 0 ... 1.
    virtual LT_STATUS reportProgress(float fraction) = 0;
    virtual ~LTIProgressDelegate() = default;
};

// A status other than 0 ends the read with that status.
class LTIInterruptDelegate {
public:
    virtual LT_STATUS checkInterrupt() = 0;
    virtual ~LTIInterruptDelegate() = default;
};

} // namespace DororoDire

#endif
