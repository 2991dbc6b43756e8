// An adjuster's curve as per-channel byte tables, applied to colours, gray levels and pixels.
#ifndef VELLFILTERS_CURVETABLES_H
#define VELLFILTERS_CURVETABLES_H

#include "Vell/ImagePixel.h"
#include "Vell/RgbColor.h"

#include <cstdint>

namespace VellFilters {

// Tables of 256 entries for red, green, blue and gray levels; a null table leaves its samples as
// they are.
struct CurveTables {
    std::uint8_t const* red;
    std::uint8_t const* green;
    std::uint8_t const* blue;
    std::uint8_t const* gray;

    // One table for gray levels and for the colour channel selected: 0 red, 1 green, 2 blue,
    // 3 all three; any other selector leaves colours unchanged.
    static CurveTables forChannel(int channel, std::uint8_t const* table);

    // Red, green and blue of `count` colours; alpha kept.
    void applyToColours(int count, Vell::RgbColor* colours) const;
    void applyToLevels(int count, unsigned char* levels) const;
    // A gray pixel (type 7) through the gray table; an RGB pixel (type 9), or a pixel of any other
    // type when `otherTypesAsColour`, through the colour tables; other pixels unchanged.
    void applyToPixel(Vell::ImagePixel& pixel, bool otherTypesAsColour) const;
};

// Saturated: the sum of a sample and an offset, clamped to 0..255.
inline std::uint8_t offsetSample(int sample, long long offset)
{
    long long const v = sample + offset;
    return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

} // namespace VellFilters

#endif
