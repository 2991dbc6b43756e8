/*
 * Gives callers concrete types for 2-byte pixels over the shared kernel templates; beyond
 * construction and destruction everything is inherited. Plain or keyed and row or column are
 * chosen by class, and direction, where it can be chosen, by constructor argument. Units differ by
 * side: for rows of 320 pixels, a step of one row is 640 as a source increment but 320 as a
 * destination increment.
 */
#ifndef VELL_SUBSYSTEMS_PIXELBLITTER_SIXTEENBITKERNELS_H
#define VELL_SUBSYSTEMS_PIXELBLITTER_SIXTEENBITKERNELS_H

#include "Subsystems/PixelBlitter/PixelRuns.h"

#include <cstdint>

// The 16-bit kernels: the 32-bit rules with 2-byte pixels moved whole in memory order. A key
// is compared with both bytes. Strides given to setSourceIncrement are in bytes (divided by 2),
// those given to setDestinationIncrement in pixels.

class SixteenBitLeftRightRowStitcher : public PixelBlit::PlainRowStitcher<std::uint16_t> {
public:
    SixteenBitLeftRightRowStitcher();
    ~SixteenBitLeftRightRowStitcher() override;
};

class SixteenBitRightLeftRowStitcher : public PixelBlit::PlainRowStitcher<std::uint16_t> {
public:
    SixteenBitRightLeftRowStitcher();
    ~SixteenBitRightLeftRowStitcher() override;
};

class SixteenBitTransparentRowRowStitcher : public PixelBlit::KeyedRowStitcher<std::uint16_t> {
public:
    // The key must already be in 16-bit form: a wider integer is cut to its low 16 bits by the
    // call, so 0x12345 would arrive as 0x2345.
    SixteenBitTransparentRowRowStitcher(Vell::RowStitcher::Progression progression, unsigned short key);
    ~SixteenBitTransparentRowRowStitcher() override;
};

class SixteenBitColumnRowStitcher : public PixelBlit::PlainColumnStitcherT<std::uint16_t> {
public:
    // Being explicit, this keeps a bare progression from turning into a kernel where one is
    // expected.
    explicit SixteenBitColumnRowStitcher(Vell::RowStitcher::Progression progression);
    ~SixteenBitColumnRowStitcher() override;
};

class SixteenBitTransparentColumnRowStitcher : public PixelBlit::KeyedColumnStitcher<std::uint16_t> {
public:
    SixteenBitTransparentColumnRowStitcher(Vell::RowStitcher::Progression progression, unsigned short key);
    ~SixteenBitTransparentColumnRowStitcher() override;
};

class SixteenBitRowSplitter : public PixelBlit::PlainRowSplitter<std::uint16_t> {
public:
    explicit SixteenBitRowSplitter(Vell::RowSplitter::Progression progression);
    ~SixteenBitRowSplitter() override;
};

class SixteenBitColumnRowSplitter : public PixelBlit::PlainColumnSplitterT<std::uint16_t> {
public:
    explicit SixteenBitColumnRowSplitter(Vell::RowSplitter::Progression progression);
    ~SixteenBitColumnRowSplitter() override;
};

class SixteenBitTransparentRowSplitter : public PixelBlit::KeyedRowSplitter<std::uint16_t> {
public:
    // The key comes as an image pixel, not as the raw word the keyed stitchers take; the
    // constructor reduces it through keyOf.
    SixteenBitTransparentRowSplitter(Vell::RowSplitter::Progression progression, Vell::ImagePixel key);
    ~SixteenBitTransparentRowSplitter() override;
};

class SixteenBitTransparentColumnRowSplitter : public PixelBlit::KeyedColumnSplitter<std::uint16_t> {
public:
    SixteenBitTransparentColumnRowSplitter(Vell::RowSplitter::Progression progression, Vell::ImagePixel key);
    ~SixteenBitTransparentColumnRowSplitter() override;
};

class SixteenBitPixelCopier : public PixelBlit::PlainPixelCopier<std::uint16_t> {
public:
    SixteenBitPixelCopier();
    ~SixteenBitPixelCopier() override;
};

class SixteenBitTransparentPixelCopier : public PixelBlit::KeyedPixelCopier<std::uint16_t> {
public:
    // All 16 bits count in the match, so with key 0x7C1F a pixel of 0x7C1E is not transparent.
    explicit SixteenBitTransparentPixelCopier(unsigned short key);
    ~SixteenBitTransparentPixelCopier() override;
};

class SixteenBitColumnPixelCopier : public PixelBlit::ColumnPixelCopierT<std::uint16_t> {
public:
    // Shares its progression type with the stitchers, unlike the splitters, which have their own.
    explicit SixteenBitColumnPixelCopier(Vell::RowStitcher::Progression progression);
    ~SixteenBitColumnPixelCopier() override;
};

#endif
