/*
 * Finds out which instruction set extensions the processor reports and settles one state for each
 * of MMX, SSE and SSE2. pixelBlitsInitialize hands each state to probe, which runs _cpuid and
 * keeps the answer for that feature. _cpuid reads the feature flags, confirms them through
 * _os_support and fills the shared gProcessorInfo, taking the display name from map_mname. On
 * builds for other processors the queries return false or 0, so unsettled states become 1.
 */
#include "Subsystems/PixelBlitter/ProcessorProbe.h"

#include <cstring>
#include <initializer_list>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#define VELL_HAVE_CPUID 1
#else
#define VELL_HAVE_CPUID 0
#endif

int gMMXState = 2;
int gSSEState = 2;
int gSSE2State = 2;

ProcessorInfo gProcessorInfo;

bool IsCPUID()
{
#if VELL_HAVE_CPUID
    // __get_cpuid_max gives 0 when the processor has no CPUID instruction.
    return __get_cpuid_max(0, nullptr) != 0;
#else
    return false;
#endif
}

// Tries one harmless register-clearing instruction of the extension; reaching the return is the
// proof that it runs. Features without a case, such as 3DNow, give 0.
int _os_support(int feature)
{
#if VELL_HAVE_CPUID
    // A system that did not save the registers of an extension would fault here; ours all do.
    switch (feature) {
    case kFeatureMMX:
        // MMX shares its registers with the x87 unit, so emms must follow or later floating-point
        // code would find the register stack full.
        __asm__ __volatile__("pxor %%mm0, %%mm0\n\temms" ::: "mm0");
        return 1;
    case kFeatureSSE:
        __asm__ __volatile__("xorps %%xmm0, %%xmm0" ::: "xmm0");
        return 1;
    case kFeatureSSE2:
        __asm__ __volatile__("xorpd %%xmm0, %%xmm0" ::: "xmm0");
        return 1;
    default:
        return 0;
    }
#else
    (void)feature;
    return 0;
#endif
}

void map_mname(int family, int model, char const* vendor, char* name, int nameBytes)
{
    struct Entry {
        char const* vendor;
        int family;
        int model; // -1: any
        char const* name;
    };
    // The first match wins, so exact models must stand before the -1 row of their family, and the
    // rows for any family come last.
    static Entry const table[] = {
        {"GenuineIntel", 4, -1, "Intel 486"},
        {"GenuineIntel", 5, 4, "Intel Pentium MMX"},
        {"GenuineIntel", 5, -1, "Intel Pentium"},
        {"GenuineIntel", 6, 1, "Intel Pentium Pro"},
        {"GenuineIntel", 6, 3, "Intel Pentium II"},
        {"GenuineIntel", 6, 5, "Intel Pentium II"},
        {"GenuineIntel", 6, 6, "Intel Celeron"},
        {"GenuineIntel", 6, 7, "Intel Pentium III"},
        {"GenuineIntel", 6, 8, "Intel Pentium III"},
        {"GenuineIntel", 6, 9, "Intel Pentium M"},
        {"GenuineIntel", 6, 10, "Intel Pentium III Xeon"},
        {"GenuineIntel", 6, 11, "Intel Pentium III"},
        {"GenuineIntel", 6, 13, "Intel Pentium M"},
        {"GenuineIntel", 6, -1, "Intel P6 family"},
        {"GenuineIntel", 15, -1, "Intel Pentium 4"},
        {"AuthenticAMD", 5, -1, "AMD K5/K6"},
        {"AuthenticAMD", 6, -1, "AMD Athlon"},
        {"AuthenticAMD", 15, -1, "AMD Athlon 64"},
        {"AuthenticAMD", -1, -1, "AMD processor"},
        {"GenuineIntel", -1, -1, "Intel processor"},
    };
    if (name == nullptr || nameBytes <= 0)
        return;
    char const* found = "Unknown processor";
    for (Entry const& e : table) {
        if (vendor != nullptr && std::strcmp(vendor, e.vendor) == 0 && (e.family == -1 || e.family == family) &&
            (e.model == -1 || e.model == model)) {
            found = e.name;
            break;
        }
    }
    // strncpy adds no terminator when the name fills the space, hence the explicit one below.
    std::strncpy(name, found, static_cast<std::size_t>(nameBytes - 1));
    name[nameBytes - 1] = '\0';
}

int _cpuid(ProcessorInfo* info)
{
#if VELL_HAVE_CPUID
    if (!IsCPUID())
        return 0;
    unsigned int a = 0, b = 0, c = 0, d = 0;
    __cpuid(0, a, b, c, d);
    char vendor[13];
    // CPUID leaf 0 spreads the vendor text over EBX, EDX and ECX in that order, not
    // alphabetically.
    std::memcpy(vendor, &b, 4);
    std::memcpy(vendor + 4, &d, 4);
    std::memcpy(vendor + 8, &c, 4);
    vendor[12] = '\0';

    unsigned int signature = 0, flags = 0, flags2 = 0, unused = 0;
    __cpuid(1, signature, unused, flags2, flags);

    unsigned int extendedFlags = 0;
    unsigned int maxExtended = 0;
    __cpuid(0x80000000u, maxExtended, b, c, d);
    // The extended flags may be read only if the processor reports that leaf; otherwise they stay
    // 0 and 3DNow is not found.
    if (maxExtended >= 0x80000001u)
        __cpuid(0x80000001u, a, b, c, extendedFlags);

    int features = 0;
    if (flags & (1u << 23))
        features |= kFeatureMMX;
    if (extendedFlags & (1u << 31))
        features |= kFeature3DNow;
    if (flags & (1u << 25))
        features |= kFeatureSSE;
    if (flags & (1u << 26)) {
        features |= kFeatureSSE2;
        if (flags2 & 1u)
            features |= kFeatureSSE3;
    }

    // SSE3 is not in this list, so it can show up in featureBits but not in supportedBits.
    int supported = 0;
    for (int feature : {kFeatureMMX, kFeature3DNow, kFeatureSSE, kFeatureSSE2}) {
        if ((features & feature) && _os_support(feature) == 1)
            supported |= feature;
    }

    if (info != nullptr) {
        std::memset(info, 0, sizeof(*info));
        info->supportedBits = supported;
        info->featureBits = features;
        int family = static_cast<int>((signature >> 8) & 0xf);
        int model = static_cast<int>((signature >> 4) & 0xf);
        // Only family 15 takes the extended fields. Signature 0x00100F42 has base family 15 and
        // extended family 1, giving family 16, model 4 and stepping 2.
        if (family == 15) {
            family += static_cast<int>((signature >> 20) & 0xff);
            model |= static_cast<int>((signature >> 16) & 0xf) << 4;
        }
        info->family = family;
        info->model = model;
        info->stepping = static_cast<int>(signature & 0xf);
        std::memcpy(info->vendor, vendor, sizeof(info->vendor));
        map_mname(family, model, vendor, info->modelName, static_cast<int>(sizeof(info->modelName)));
        info->checks = 15;
    }
    // Returns what the processor reports, not the confirmed subset; callers deciding what to use
    // must read supportedBits.
    return features;
#else
    (void)info;
    return 0;
#endif
}

namespace {

// A return of 0 settles the state at 1 without consulting gProcessorInfo, which _cpuid leaves
// unfilled when CPUID is missing.
void probe(int& state, int feature)
{
    if (state != 2)
        return;
    int const found = _cpuid(&gProcessorInfo);
    if (found == 0)
        state = 1;
    else
        state = (gProcessorInfo.supportedBits & feature) ? 0 : 1;
}

} // namespace

// Each unsettled state costs a full _cpuid pass that refills gProcessorInfo; once all three are
// settled, further calls change nothing.
extern "C" void pixelBlitsInitialize()
{
    probe(gMMXState, kFeatureMMX);
    probe(gSSEState, kFeatureSSE);
    probe(gSSE2State, kFeatureSSE2);
}
