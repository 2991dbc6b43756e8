// Byte-order helpers of the TIFF codec: the side-file record helpers under the codec's own name.
#ifndef VELLFORMATS_TIFF_TIFFUTILS_H
#define VELLFORMATS_TIFF_TIFFUTILS_H

#include "VellFormats/Correlation/CorrelationUtils.h"

#include <cstdint>

// Each reverses the bytes of its values in place (or of the value it returns); the values need
// no alignment.
class TiffUtils {
public:
    static unsigned short swab1(unsigned short value) { return CorrelationUtils::swab1(value); }
    static std::uint32_t swab1l(std::uint32_t value) { return CorrelationUtils::swab1l(value); }
    static void swabn(unsigned short* values, unsigned short count) { CorrelationUtils::swabn(values, count); }
    static void swabns(unsigned short* values, int count) { CorrelationUtils::swabns(values, count); }
    static void swabnl(std::uint32_t* values, int count) { CorrelationUtils::swabnl(values, count); }
    static void swabnd(double* values, int count) { CorrelationUtils::swabnd(values, count); }
};

#endif
