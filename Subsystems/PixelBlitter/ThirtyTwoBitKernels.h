/*
 * Offers callers the 4-byte-pixel kernels as concrete types whose working methods are all
 * inherited from shared templates. The choice that matters most is between keyed and Rgba classes,
 * because they disagree on some pixels: with a key of bytes 255, 0, 255, 0, a pixel 10, 20, 30, 0
 * differs from the key and is not transparent to a keyed kernel, yet its zero alpha makes it
 * transparent to an Rgba one. For rows of 320 pixels, one row is 1280 as a source increment and
 * 320 as a destination increment.
 */
#ifndef VELL_SUBSYSTEMS_PIXELBLITTER_THIRTYTWOBITKERNELS_H
#define VELL_SUBSYSTEMS_PIXELBLITTER_THIRTYTWOBITKERNELS_H

#include "Subsystems/PixelBlitter/PixelRuns.h"

#include <cstdint>

// The 32-bit kernels. A pixel is one 32-bit word moved whole in memory order. Keyed kernels
// compare all four bytes with the key; the Rgba kernels treat a pixel whose fourth byte (alpha)
// is 0 as transparent and copy any other whole. Strides given to setSourceIncrement are in
// bytes, those given to setDestinationIncrement in pixels. The row shearers are in
// RowShearers.h, the blenders in RgbaBlenders.h.

class ThirtyTwoBitLeftRightRowStitcher : public PixelBlit::PlainRowStitcher<std::uint32_t> {
public:
    ThirtyTwoBitLeftRightRowStitcher();
    ~ThirtyTwoBitLeftRightRowStitcher() override;
};

class ThirtyTwoBitRightLeftRowStitcher : public PixelBlit::PlainRowStitcher<std::uint32_t> {
public:
    ThirtyTwoBitRightLeftRowStitcher();
    ~ThirtyTwoBitRightLeftRowStitcher() override;
};

class ThirtyTwoBitTransparentRowRowStitcher : public PixelBlit::KeyedRowStitcher<std::uint32_t> {
public:
    // The alpha byte is part of the comparison, so a pixel with the key's colour but another alpha
    // does not match.
    ThirtyTwoBitTransparentRowRowStitcher(Vell::RowStitcher::Progression progression, unsigned int key);
    ~ThirtyTwoBitTransparentRowRowStitcher() override;
};

class ThirtyTwoBitColumnRowStitcher : public PixelBlit::PlainColumnStitcherT<std::uint32_t> {
public:
    // Explicit, so that a progression passed by mistake is not turned into a temporary kernel.
    explicit ThirtyTwoBitColumnRowStitcher(Vell::RowStitcher::Progression progression);
    ~ThirtyTwoBitColumnRowStitcher() override;
};

class ThirtyTwoBitTransparentColumnRowStitcher : public PixelBlit::KeyedColumnStitcher<std::uint32_t> {
public:
    ThirtyTwoBitTransparentColumnRowStitcher(Vell::RowStitcher::Progression progression, unsigned int key);
    ~ThirtyTwoBitTransparentColumnRowStitcher() override;
};

class ThirtyTwoBitRowSplitter : public PixelBlit::PlainRowSplitter<std::uint32_t> {
public:
    explicit ThirtyTwoBitRowSplitter(Vell::RowSplitter::Progression progression);
    ~ThirtyTwoBitRowSplitter() override;
};

class ThirtyTwoBitColumnRowSplitter : public PixelBlit::PlainColumnSplitterT<std::uint32_t> {
public:
    explicit ThirtyTwoBitColumnRowSplitter(Vell::RowSplitter::Progression progression);
    ~ThirtyTwoBitColumnRowSplitter() override;
};

class ThirtyTwoBitTransparentRowSplitter : public PixelBlit::KeyedRowSplitter<std::uint32_t> {
public:
    // The key type differs from that of the keyed stitchers: an image pixel here, a packed word
    // there.
    ThirtyTwoBitTransparentRowSplitter(Vell::RowSplitter::Progression progression, Vell::ImagePixel key);
    ~ThirtyTwoBitTransparentRowSplitter() override;
};

class ThirtyTwoBitTransparentColumnRowSplitter : public PixelBlit::KeyedColumnSplitter<std::uint32_t> {
public:
    ThirtyTwoBitTransparentColumnRowSplitter(Vell::RowSplitter::Progression progression, Vell::ImagePixel key);
    ~ThirtyTwoBitTransparentColumnRowSplitter() override;
};

class ThirtyTwoBitPixelCopier : public PixelBlit::PlainPixelCopier<std::uint32_t> {
public:
    ThirtyTwoBitPixelCopier();
    ~ThirtyTwoBitPixelCopier() override;
};

class ThirtyTwoBitTransparentPixelCopier : public PixelBlit::KeyedPixelCopier<std::uint32_t> {
public:
    // Explicit, so an integer is not taken for a copier where a copier is expected.
    explicit ThirtyTwoBitTransparentPixelCopier(unsigned int key);
    ~ThirtyTwoBitTransparentPixelCopier() override;
};

class ThirtyTwoBitColumnPixelCopier : public PixelBlit::ColumnPixelCopierT<std::uint32_t> {
public:
    // Direction is given in the stitchers' progression type.
    explicit ThirtyTwoBitColumnPixelCopier(Vell::RowStitcher::Progression progression);
    ~ThirtyTwoBitColumnPixelCopier() override;
};

// Transparency is all or nothing: a pixel with alpha 1 is copied whole, alpha byte included, and
// not mixed with what lies beneath. Fading needs the blenders instead.
class RgbaTransparentRowRowStitcher : public PixelBlit::RowStitcherT<std::uint32_t, PixelBlit::AlphaCopy> {
public:
    explicit RgbaTransparentRowRowStitcher(Vell::RowStitcher::Progression progression);
    ~RgbaTransparentRowRowStitcher() override;
};

class RgbaTransparentColumnRowStitcher
    : public PixelBlit::ColumnStitcherT<std::uint32_t, PixelBlit::AlphaCopy, Vell::RowStitcher> {
public:
    // No key is asked for, as the fourth byte of each pixel decides; its colour bytes have no say,
    // so 10, 20, 30, 0 is as transparent as 0, 0, 0, 0.
    explicit RgbaTransparentColumnRowStitcher(Vell::RowStitcher::Progression progression);
    ~RgbaTransparentColumnRowStitcher() override;
};

class RgbaTransparentPixelCopier : public PixelBlit::PixelCopierT<std::uint32_t, PixelBlit::AlphaCopy> {
public:
    // Needs no arguments, since the alpha rule is built into the base type and a copier of this
    // kind has no direction to choose.
    RgbaTransparentPixelCopier();
    ~RgbaTransparentPixelCopier() override;
};

#endif
