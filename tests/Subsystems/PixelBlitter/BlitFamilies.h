/*
 * Turns a pixel width in bytes and a progression number into a kernel object for the tests.
 * stitcher and splitter send width 16 to stitcher128 and splitter128, which pick a class from the
 * progression and the transparent flag, and pass other widths to the factories with the depth from
 * bitsPerPixel. These four functions return raw pointers, and the tests take ownership of them
 * with unique_ptr.
 */
#ifndef VELL_TESTS_SUBSYSTEMS_PIXELBLITTER_BLITFAMILIES_H
#define VELL_TESTS_SUBSYSTEMS_PIXELBLITTER_BLITFAMILIES_H

// How the tests reach the kernels of each byte-addressed width: through the factories, and
// directly for the forms no factory builds.

#include "Subsystems/PixelBlitter/BlitFactories.h"
#include "Subsystems/PixelBlitter/OneTwentyEightBitKernels.h"
#include "Subsystems/PixelBlitter/PixelRuns.h"

#include <cstddef>

namespace BlitFamilies {

// Pixel widths in bytes.
inline constexpr std::size_t kWidths[] = {1, 2, 4, 8, 16};

// Callers must pass a width from kWidths: a size not listed, such as 3, would fall through to the
// 128-bit depth.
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

// No factory builds 128-bit stitchers or splitters: they are made directly.
inline Vell::RowStitcher* stitcher128(int progression, bool transparent, Vell::ImagePixel const& key)
{
    auto const p = static_cast<Vell::RowStitcher::Progression>(progression);
    // The keyed stitchers take the key as one 128-bit value, whereas the keyed splitters in
    // splitter128 take the whole ImagePixel.
    Vell::_VELL_DATA128 const k = PixelBlit::keyOf<Vell::_VELL_DATA128>(key);
    bool const column = progression == 2 || progression == 3;
    if (transparent) {
        if (column)
            return new OneTwentyEightBitTransparentColumnRowStitcher(p, k);
        return new OneTwentyEightBitTransparentRowRowStitcher(p, k);
    }
    if (column)
        return new OneTwentyEightBitColumnRowStitcher(p);
    // Plain rows have one class per direction, so no progression is passed on. Columns are gone by
    // this point, so 0 runs left to right and 1 runs right to left.
    if (progression == 0)
        return new OneTwentyEightBitLeftRightRowStitcher();
    return new OneTwentyEightBitRightLeftRowStitcher();
}

inline Vell::RowSplitter* splitter128(int progression, bool transparent, Vell::ImagePixel const& key)
{
    auto const p = static_cast<Vell::RowSplitter::Progression>(progression);
    bool const column = progression == 2 || progression == 3;
    if (transparent) {
        if (column)
            return new OneTwentyEightBitTransparentColumnRowSplitter(p, key);
        return new OneTwentyEightBitTransparentRowSplitter(p, key);
    }
    if (column)
        return new OneTwentyEightBitColumnRowSplitter(p);
    return new OneTwentyEightBitRowSplitter(p);
}

inline Vell::RowStitcher* stitcher(std::size_t size, int progression, bool transparent, Vell::ImagePixel const& key)
{
    // Width 16 must branch off here, before a factory is asked for a form it does not build.
    if (size == 16)
        return stitcher128(progression, transparent, key);
    return newRowStitcher(bitsPerPixel(size), static_cast<Vell::RowStitcher::Progression>(progression), transparent,
                          &key);
}

inline Vell::RowSplitter* splitter(std::size_t size, int progression, bool transparent, Vell::ImagePixel const& key)
{
    if (size == 16)
        return splitter128(progression, transparent, key);
    return newRowSplitter(bitsPerPixel(size), static_cast<Vell::RowSplitter::Progression>(progression), transparent,
                          &key);
}

} // namespace BlitFamilies

#endif
