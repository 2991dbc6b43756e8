#ifndef VELL_SUBSYSTEMS_PIXELBLITTER_PROCESSORPROBE_H
#define VELL_SUBSYSTEMS_PIXELBLITTER_PROCESSORPROBE_H

// Which processor extensions the blitter may use. Each state is 2 until probed, then 0 when the
// extension may be used and 1 when it may not. Tests may set them to force a processor.
extern int gMMXState;
extern int gSSEState;
extern int gSSE2State;

// What the probe found; only the supported bits steer anything.
struct ProcessorInfo {
    char vendor[13];
    char modelName[30];
    int family;
    int model;
    int stepping;
    int featureBits;
    int supportedBits;
    int checks; // 15 once filled
};

// Feature bits of _cpuid.
enum ProcessorFeature {
    kFeatureMMX = 1,
    kFeatureSSE = 2,
    kFeatureSSE2 = 4,
    kFeature3DNow = 8,
    kFeatureSSE3 = 16
};

// The probe: the feature bits, or 0 when the processor cannot report them; fills info when
// it is not null.
int _cpuid(ProcessorInfo* info);
bool IsCPUID();
// Whether the system lets us use the extension of one feature bit (1 yes, 0 no).
int _os_support(int feature);
// The processor's name from a fixed table by vendor, family and model.
void map_mname(int family, int model, char const* vendor, char* name, int nameBytes);

// The record the session's probe fills.
extern ProcessorInfo gProcessorInfo;

extern "C" {

// Probes every processor state that is still 2; a state once 0 or 1 stays.
void pixelBlitsInitialize();

} // extern "C"

#endif
