/*
 * Names the 8-byte-pixel kernels that callers construct, each a thin type over a shared template
 * that does the work. Callers decide between plain and keyed, and between row and column, by the
 * class they create; nothing declared here changes that choice or the key afterwards. Increments
 * need care because their units differ: with rows of 320 pixels, one row is 2560 as a source
 * increment and 320 as a destination increment.
 */
#ifndef VELL_SUBSYSTEMS_PIXELBLITTER_SIXTYFOURBITKERNELS_H
#define VELL_SUBSYSTEMS_PIXELBLITTER_SIXTYFOURBITKERNELS_H

#include "Subsystems/PixelBlitter/PixelRuns.h"

#include <cstdint>

// The 64-bit kernels: the 32-bit rules with 8-byte pixels moved whole in memory order. A key
// is compared with all eight bytes. Strides given to setSourceIncrement are in bytes (divided
// by 8), those given to setDestinationIncrement in pixels.

class SixtyFourBitLeftRightRowStitcher : public PixelBlit::PlainRowStitcher<std::uint64_t> {
public:
    SixtyFourBitLeftRightRowStitcher();
    ~SixtyFourBitLeftRightRowStitcher() override;
};

class SixtyFourBitRightLeftRowStitcher : public PixelBlit::PlainRowStitcher<std::uint64_t> {
public:
    SixtyFourBitRightLeftRowStitcher();
    ~SixtyFourBitRightLeftRowStitcher() override;
};

class SixtyFourBitTransparentRowRowStitcher : public PixelBlit::KeyedRowStitcher<std::uint64_t> {
public:
    // The key needs all 64 bits: an unsigned 32-bit 0xFFFFFFFF widens to 0x00000000FFFFFFFF, which
    // cannot match a pixel whose eight bytes are all 0xFF.
    SixtyFourBitTransparentRowRowStitcher(Vell::RowStitcher::Progression progression, unsigned long long key);
    ~SixtyFourBitTransparentRowRowStitcher() override;
};

class SixtyFourBitColumnRowStitcher : public PixelBlit::PlainColumnStitcherT<std::uint64_t> {
public:
    // Explicit, so a progression is not silently accepted in place of a kernel.
    explicit SixtyFourBitColumnRowStitcher(Vell::RowStitcher::Progression progression);
    ~SixtyFourBitColumnRowStitcher() override;
};

class SixtyFourBitTransparentColumnRowStitcher : public PixelBlit::KeyedColumnStitcher<std::uint64_t> {
public:
    SixtyFourBitTransparentColumnRowStitcher(Vell::RowStitcher::Progression progression, unsigned long long key);
    ~SixtyFourBitTransparentColumnRowStitcher() override;
};

class SixtyFourBitRowSplitter : public PixelBlit::PlainRowSplitter<std::uint64_t> {
public:
    explicit SixtyFourBitRowSplitter(Vell::RowSplitter::Progression progression);
    ~SixtyFourBitRowSplitter() override;
};

class SixtyFourBitColumnRowSplitter : public PixelBlit::PlainColumnSplitterT<std::uint64_t> {
public:
    explicit SixtyFourBitColumnRowSplitter(Vell::RowSplitter::Progression progression);
    ~SixtyFourBitColumnRowSplitter() override;
};

class SixtyFourBitTransparentRowSplitter : public PixelBlit::KeyedRowSplitter<std::uint64_t> {
public:
    // Takes the key as an image pixel and leaves the conversion to 64 bits to the constructor, so
    // callers should not pack it themselves as they do for the keyed stitchers.
    SixtyFourBitTransparentRowSplitter(Vell::RowSplitter::Progression progression, Vell::ImagePixel key);
    ~SixtyFourBitTransparentRowSplitter() override;
};

class SixtyFourBitTransparentColumnRowSplitter : public PixelBlit::KeyedColumnSplitter<std::uint64_t> {
public:
    SixtyFourBitTransparentColumnRowSplitter(Vell::RowSplitter::Progression progression, Vell::ImagePixel key);
    ~SixtyFourBitTransparentColumnRowSplitter() override;
};

class SixtyFourBitPixelCopier : public PixelBlit::PlainPixelCopier<std::uint64_t> {
public:
    SixtyFourBitPixelCopier();
    ~SixtyFourBitPixelCopier() override;
};

class SixtyFourBitTransparentPixelCopier : public PixelBlit::KeyedPixelCopier<std::uint64_t> {
public:
    // Explicit, so that a plain integer cannot become a copier by implicit conversion; a negative
    // int given as key is sign-extended, so -1 arrives with all 64 bits set.
    explicit SixtyFourBitTransparentPixelCopier(unsigned long long key);
    ~SixtyFourBitTransparentPixelCopier() override;
};

class SixtyFourBitColumnPixelCopier : public PixelBlit::ColumnPixelCopierT<std::uint64_t> {
public:
    // The progression is the stitchers' type, not the splitters'.
    explicit SixtyFourBitColumnPixelCopier(Vell::RowStitcher::Progression progression);
    ~SixtyFourBitColumnPixelCopier() override;
};

#endif
