/*
 * Binds the run templates of PixelRuns.h to 16-byte pixels, one class for each pairing of a walk
 * with a write rule. A stitcher needs its source stride and its destination set before blit, and
 * successive blits carry on along the destination. A splitter needs its source row, and in the
 * column forms a destination stride, before copy. The copiers take both buffers with each copy.
 */
#ifndef VELL_SUBSYSTEMS_PIXELBLITTER_ONETWENTYEIGHTBITKERNELS_H
#define VELL_SUBSYSTEMS_PIXELBLITTER_ONETWENTYEIGHTBITKERNELS_H

#include "Subsystems/PixelBlitter/PixelRuns.h"

#include <cstdint>

// The 128-bit kernels: the 32-bit rules with 16-byte pixels moved whole in memory order. A key
// is compared with all sixteen bytes. Strides given to setSourceIncrement are in bytes (divided
// by 16), those given to setDestinationIncrement in pixels. The factories build only the
// pixel copiers and the column pixel copier; the stitchers and splitters are made directly.

class OneTwentyEightBitLeftRightRowStitcher : public PixelBlit::PlainRowStitcher<Vell::_VELL_DATA128> {
public:
    // Takes no progression, so the constructor itself has to choose the one it hands to the base.
    OneTwentyEightBitLeftRightRowStitcher();
    ~OneTwentyEightBitLeftRightRowStitcher() override;
};

class OneTwentyEightBitRightLeftRowStitcher : public PixelBlit::PlainRowStitcher<Vell::_VELL_DATA128> {
public:
    OneTwentyEightBitRightLeftRowStitcher();
    ~OneTwentyEightBitRightLeftRowStitcher() override;
};

// A source pixel equal to the key still uses up a destination position, so later pixels keep their
// place.
class OneTwentyEightBitTransparentRowRowStitcher : public PixelBlit::KeyedRowStitcher<Vell::_VELL_DATA128> {
public:
    OneTwentyEightBitTransparentRowRowStitcher(Vell::RowStitcher::Progression progression, Vell::_VELL_DATA128 key);
    ~OneTwentyEightBitTransparentRowRowStitcher() override;
};

// A stride of 160 bytes is 10 pixels, so column 3 from row 2 starts at pixel 23. Call
// setAdjacentDestination after setDestination, which clears the adjacent row.
class OneTwentyEightBitColumnRowStitcher : public PixelBlit::PlainColumnStitcherT<Vell::_VELL_DATA128> {
public:
    explicit OneTwentyEightBitColumnRowStitcher(Vell::RowStitcher::Progression progression);
    ~OneTwentyEightBitColumnRowStitcher() override;
};

class OneTwentyEightBitTransparentColumnRowStitcher : public PixelBlit::KeyedColumnStitcher<Vell::_VELL_DATA128> {
public:
    OneTwentyEightBitTransparentColumnRowStitcher(Vell::RowStitcher::Progression progression, Vell::_VELL_DATA128 key);
    ~OneTwentyEightBitTransparentColumnRowStitcher() override;
};

// Reversed runs mirror the whole row: with length 8, source index 2 and count 3 the pixels read
// are 5, 4, 3.
class OneTwentyEightBitRowSplitter : public PixelBlit::PlainRowSplitter<Vell::_VELL_DATA128> {
public:
    explicit OneTwentyEightBitRowSplitter(Vell::RowSplitter::Progression progression);
    ~OneTwentyEightBitRowSplitter() override;
};

class OneTwentyEightBitColumnRowSplitter : public PixelBlit::PlainColumnSplitterT<Vell::_VELL_DATA128> {
public:
    explicit OneTwentyEightBitColumnRowSplitter(Vell::RowSplitter::Progression progression);
    ~OneTwentyEightBitColumnRowSplitter() override;
};

// Reversed runs stay inside the window: source index 2 and count 3 read pixels 4, 3, 2, whatever
// the row length.
class OneTwentyEightBitTransparentRowSplitter : public PixelBlit::KeyedRowSplitter<Vell::_VELL_DATA128> {
public:
    OneTwentyEightBitTransparentRowSplitter(Vell::RowSplitter::Progression progression, Vell::ImagePixel key);
    ~OneTwentyEightBitTransparentRowSplitter() override;
};

class OneTwentyEightBitTransparentColumnRowSplitter : public PixelBlit::KeyedColumnSplitter<Vell::_VELL_DATA128> {
public:
    OneTwentyEightBitTransparentColumnRowSplitter(Vell::RowSplitter::Progression progression, Vell::ImagePixel key);
    ~OneTwentyEightBitTransparentColumnRowSplitter() override;
};

class OneTwentyEightBitPixelCopier : public PixelBlit::PlainPixelCopier<Vell::_VELL_DATA128> {
public:
    OneTwentyEightBitPixelCopier();
    ~OneTwentyEightBitPixelCopier() override;
};

class OneTwentyEightBitTransparentPixelCopier : public PixelBlit::KeyedPixelCopier<Vell::_VELL_DATA128> {
public:
    explicit OneTwentyEightBitTransparentPixelCopier(Vell::_VELL_DATA128 key);
    ~OneTwentyEightBitTransparentPixelCopier() override;
};

// Call setDestinationIncrement first; the stride starts at 0, which would put the whole run on one
// pixel.
class OneTwentyEightBitColumnPixelCopier : public PixelBlit::ColumnPixelCopierT<Vell::_VELL_DATA128> {
public:
    explicit OneTwentyEightBitColumnPixelCopier(Vell::RowStitcher::Progression progression);
    ~OneTwentyEightBitColumnPixelCopier() override;
};

#endif
