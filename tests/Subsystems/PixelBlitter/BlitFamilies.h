#ifndef VELL_TESTS_SUBSYSTEMS_PIXELBLITTER_BLITFAMILIES_H
#define VELL_TESTS_SUBSYSTEMS_PIXELBLITTER_BLITFAMILIES_H

// How the tests reach the kernels of each byte-addressed width: through the factories, and
// directly for the forms no factory builds.

#include "Subsystems/PixelBlitter/BlitFactories.h"

#include <cstddef>

namespace BlitFamilies {

// Pixel widths in bytes.
inline constexpr std::size_t kWidths[] = {1, 4};

inline Vell::DataModelAttributes::BitsPerPixel bitsPerPixel(std::size_t size)
{
    switch (size) {
    case 1:
        return Vell::DataModelAttributes::kBits8;
    case 2:
        return Vell::DataModelAttributes::kBits16;
    case 4:
        return Vell::DataModelAttributes::kBits32;
    case 8:
        return Vell::DataModelAttributes::kBits64;
    default:
        return Vell::DataModelAttributes::kBits128;
    }
}

inline Vell::RowStitcher* stitcher(std::size_t size, int progression, bool transparent, Vell::ImagePixel const& key)
{
    return newRowStitcher(bitsPerPixel(size), static_cast<Vell::RowStitcher::Progression>(progression), transparent,
                          &key);
}

inline Vell::RowSplitter* splitter(std::size_t size, int progression, bool transparent, Vell::ImagePixel const& key)
{
    return newRowSplitter(bitsPerPixel(size), static_cast<Vell::RowSplitter::Progression>(progression), transparent,
                          &key);
}

} // namespace BlitFamilies

#endif
