#ifndef VELL_SUBSYSTEMS_PIXELBLITTER_EIGHTBITKERNELS_H
#define VELL_SUBSYSTEMS_PIXELBLITTER_EIGHTBITKERNELS_H

#include "Subsystems/PixelBlitter/PixelRuns.h"

#include <cstdint>

// The 8-bit kernels, the model of every byte-addressed width. A pixel is one byte; indices,
// counts and strides are in pixels, which here are also bytes. A keyed kernel leaves the
// destination alone where the source byte equals its key. The transparent splitters take the
// key pixel's first byte whatever its type. The row shearers are in RowShearers.h.

class EightBitLeftRightRowStitcher : public PixelBlit::PlainRowStitcher<std::uint8_t> {
public:
    EightBitLeftRightRowStitcher();
    ~EightBitLeftRightRowStitcher() override;
};

class EightBitRightLeftRowStitcher : public PixelBlit::PlainRowStitcher<std::uint8_t> {
public:
    EightBitRightLeftRowStitcher();
    ~EightBitRightLeftRowStitcher() override;
};

class EightBitTransparentRowRowStitcher : public PixelBlit::KeyedRowStitcher<std::uint8_t> {
public:
    EightBitTransparentRowRowStitcher(Vell::RowStitcher::Progression progression, unsigned char key);
    ~EightBitTransparentRowRowStitcher() override;
};

class EightBitColumnRowStitcher : public PixelBlit::PlainColumnStitcherT<std::uint8_t> {
public:
    explicit EightBitColumnRowStitcher(Vell::RowStitcher::Progression progression);
    ~EightBitColumnRowStitcher() override;
};

class EightBitTransparentColumnRowStitcher : public PixelBlit::KeyedColumnStitcher<std::uint8_t> {
public:
    EightBitTransparentColumnRowStitcher(Vell::RowStitcher::Progression progression, unsigned char key);
    ~EightBitTransparentColumnRowStitcher() override;
};

class EightBitRowSplitter : public PixelBlit::PlainRowSplitter<std::uint8_t> {
public:
    explicit EightBitRowSplitter(Vell::RowSplitter::Progression progression);
    ~EightBitRowSplitter() override;
};

class EightBitColumnRowSplitter : public PixelBlit::PlainColumnSplitterT<std::uint8_t> {
public:
    explicit EightBitColumnRowSplitter(Vell::RowSplitter::Progression progression);
    ~EightBitColumnRowSplitter() override;
};

class EightBitTransparentRowSplitter : public PixelBlit::KeyedRowSplitter<std::uint8_t> {
public:
    EightBitTransparentRowSplitter(Vell::RowSplitter::Progression progression, Vell::ImagePixel key);
    ~EightBitTransparentRowSplitter() override;
};

class EightBitTransparentColumnRowSplitter : public PixelBlit::KeyedColumnSplitter<std::uint8_t> {
public:
    EightBitTransparentColumnRowSplitter(Vell::RowSplitter::Progression progression, Vell::ImagePixel key);
    ~EightBitTransparentColumnRowSplitter() override;
};

class EightBitPixelCopier : public PixelBlit::PlainPixelCopier<std::uint8_t> {
public:
    EightBitPixelCopier();
    ~EightBitPixelCopier() override;
};

class EightBitTransparentPixelCopier : public PixelBlit::KeyedPixelCopier<std::uint8_t> {
public:
    explicit EightBitTransparentPixelCopier(unsigned char key);
    ~EightBitTransparentPixelCopier() override;
};

class EightBitColumnPixelCopier : public PixelBlit::ColumnPixelCopierT<std::uint8_t> {
public:
    explicit EightBitColumnPixelCopier(Vell::RowStitcher::Progression progression);
    ~EightBitColumnPixelCopier() override;
};

#endif
