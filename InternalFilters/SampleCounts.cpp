// Histogram counting of spans of 8-bit samples and of RGBA pixels.
#include "InternalFilters/SampleCounts.h"

#include "VellFilters/FilterSupport.h"

#include "Vell/ColorMath.h"

namespace InternalFilters {

// Each byte is used directly as an index, so counts needs 256 entries. Counts are added to what is
// there; the caller zeroes them beforehand.
void countLevels(unsigned char const* samples, int count, unsigned int* counts)
{
    for (int i = 0; i < count; ++i)
        ++counts[samples[i]];
}

long long countColours(unsigned char const* pixels, int count, unsigned int* red, unsigned int* green,
                       unsigned int* blue, unsigned int* gray, bool skip, std::uint32_t key)
{
    long long counted = 0;
    for (int i = 0; i < count; ++i) {
        // Widened before use as an offset, as 4 * i would overflow an int from i = 536870912.
        unsigned char const* p = pixels + 4 * static_cast<std::size_t>(i);
        // Skipping before the first increment keeps the channel totals equal to the returned
        // count.
        if (skip && Vell::ColorMath::load32(p) == key)
            continue;
        ++red[p[0]];
        ++green[p[1]];
        ++blue[p[2]];
        if (gray != nullptr)
            ++gray[VellFilters::grayLevel(p[0], p[1], p[2])];
        ++counted;
    }
    return counted;
}

} // namespace InternalFilters
