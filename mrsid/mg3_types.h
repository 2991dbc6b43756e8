// The sample types and colour spaces stored in MG3 files, their counterparts in the imaging
// model, and the base of MG3 tools with their progress and interrupt delegates.
#ifndef DORORODIRE_MG3_TYPES_H
#define DORORODIRE_MG3_TYPES_H

#include "mrsid/lt_status.h"
#include "mrsid/lti_delegates.h"
#include "mrsid/lti_types.h"

namespace DororoDire {

enum MG3DataType : unsigned int { MG3_DATATYPE_INVALID = 0 };
enum MG3ColorSpace : unsigned int { MG3_COLORSPACE_INVALID = 0 };

// Unknown values have no bits, no bands and no counterpart (0).
class MG3Type {
public:
    static unsigned int getNumBits(MG3DataType type);
    static unsigned int getNumBytes(MG3DataType type);
    static unsigned int getNumBitsPrecision(MG3DataType type);
    static MG3DataType getDataTypeFromBitsPrecision(unsigned char bits);
    static bool isSigned(MG3DataType type);
    static MG3DataType toMG3(LTIDataType type);
    static LTIDataType toSDK(MG3DataType type);
    static MG3ColorSpace toMG3(LTIColorSpace space);
    static LTIColorSpace toSDK(MG3ColorSpace space);
    static unsigned int getNumBands(MG3ColorSpace space);
};

// The delegates are the caller's.
class MG3Tool {
public:
    MG3Tool(LTIProgressDelegate* progress, LTIInterruptDelegate* interrupt)
        : mProgress(progress), mInterrupt(interrupt)
    {
    }
    virtual ~MG3Tool() = default;

    void setProgressDelegate(LTIProgressDelegate* delegate) { mProgress = delegate; }
    void setInterruptDelegate(LTIInterruptDelegate* delegate) { mInterrupt = delegate; }
    LTIProgressDelegate* getProgressDelegate() const { return mProgress; }
    LTIInterruptDelegate* getInterruptDelegate() const { return mInterrupt; }

    LT_STATUS setProgressStatus(float fraction)
    {
        return mProgress != nullptr ? mProgress->reportProgress(fraction) : LT_STS_Success;
    }
    // Non-zero asks the tool to stop.
    LT_STATUS getInterruptStatus() { return mInterrupt != nullptr ? mInterrupt->checkInterrupt() : LT_STS_Success; }

private:
    LTIProgressDelegate* mProgress;
    LTIInterruptDelegate* mInterrupt;
};

} // namespace DororoDire

#endif
