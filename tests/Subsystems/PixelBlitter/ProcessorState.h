#ifndef VELL_TESTS_SUBSYSTEMS_PIXELBLITTER_PROCESSORSTATE_H
#define VELL_TESTS_SUBSYSTEMS_PIXELBLITTER_PROCESSORSTATE_H

#include "Subsystems/PixelBlitter/ProcessorProbe.h"

// Forces the processor states for one scope and puts the old ones back afterwards.
class ForcedProcessor {
public:
    ForcedProcessor(int mmx, int sse, int sse2) : mOld{gMMXState, gSSEState, gSSE2State}
    {
        gMMXState = mmx;
        gSSEState = sse;
        gSSE2State = sse2;
    }
    ~ForcedProcessor()
    {
        gMMXState = mOld[0];
        gSSEState = mOld[1];
        gSSE2State = mOld[2];
    }
    ForcedProcessor(ForcedProcessor const&) = delete;
    ForcedProcessor& operator=(ForcedProcessor const&) = delete;

private:
    int mOld[3];
};

#endif
