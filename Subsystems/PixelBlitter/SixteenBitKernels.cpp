/*
 * Fixes the pixel type of the shared row, column and copier templates at std::uint16_t and hands
 * each constructor's direction and key on to its base. The classes add no fields or loops of their
 * own, so the pixel work runs wholly in the templates. Keyed stitchers and the keyed copier take
 * the key as a ready 16-bit value, while keyed splitters take a Vell::ImagePixel and convert it
 * first.
 */
#include "Subsystems/PixelBlitter/SixteenBitKernels.h"

SixteenBitLeftRightRowStitcher::SixteenBitLeftRightRowStitcher()
    : PixelBlit::PlainRowStitcher<std::uint16_t>(Vell::RowStitcher::kRowForward)
{
}
SixteenBitLeftRightRowStitcher::~SixteenBitLeftRightRowStitcher() = default;

// Differs from the left-right class in nothing but the constant passed on: direction is part of
// the type here, so a caller picks it by class and not by argument.
SixteenBitRightLeftRowStitcher::SixteenBitRightLeftRowStitcher()
    : PixelBlit::PlainRowStitcher<std::uint16_t>(Vell::RowStitcher::kRowReversed)
{
}
SixteenBitRightLeftRowStitcher::~SixteenBitRightLeftRowStitcher() = default;

// The braces build the base's second argument from the key alone, which goes in unconverted.
SixteenBitTransparentRowRowStitcher::SixteenBitTransparentRowRowStitcher(Vell::RowStitcher::Progression progression,
                                                                         unsigned short key)
    : PixelBlit::KeyedRowStitcher<std::uint16_t>(progression, {key})
{
}
SixteenBitTransparentRowRowStitcher::~SixteenBitTransparentRowRowStitcher() = default;

SixteenBitColumnRowStitcher::SixteenBitColumnRowStitcher(Vell::RowStitcher::Progression progression)
    : PixelBlit::PlainColumnStitcherT<std::uint16_t>(progression)
{
}
SixteenBitColumnRowStitcher::~SixteenBitColumnRowStitcher() = default;

SixteenBitTransparentColumnRowStitcher::SixteenBitTransparentColumnRowStitcher(
    Vell::RowStitcher::Progression progression, unsigned short key)
    : PixelBlit::KeyedColumnStitcher<std::uint16_t>(progression, {key})
{
}
SixteenBitTransparentColumnRowStitcher::~SixteenBitTransparentColumnRowStitcher() = default;

SixteenBitRowSplitter::SixteenBitRowSplitter(Vell::RowSplitter::Progression progression)
    : PixelBlit::PlainRowSplitter<std::uint16_t>(progression)
{
}
SixteenBitRowSplitter::~SixteenBitRowSplitter() = default;

SixteenBitColumnRowSplitter::SixteenBitColumnRowSplitter(Vell::RowSplitter::Progression progression)
    : PixelBlit::PlainColumnSplitterT<std::uint16_t>(progression)
{
}
SixteenBitColumnRowSplitter::~SixteenBitColumnRowSplitter() = default;

// keyOf must be given the same pixel type as the base, so that the key is reduced to the width of
// the pixels it is compared with.
SixteenBitTransparentRowSplitter::SixteenBitTransparentRowSplitter(Vell::RowSplitter::Progression progression,
                                                                   Vell::ImagePixel key)
    : PixelBlit::KeyedRowSplitter<std::uint16_t>(progression, {PixelBlit::keyOf<std::uint16_t>(key)})
{
}
SixteenBitTransparentRowSplitter::~SixteenBitTransparentRowSplitter() = default;

SixteenBitTransparentColumnRowSplitter::SixteenBitTransparentColumnRowSplitter(
    Vell::RowSplitter::Progression progression, Vell::ImagePixel key)
    : PixelBlit::KeyedColumnSplitter<std::uint16_t>(progression, {PixelBlit::keyOf<std::uint16_t>(key)})
{
}
SixteenBitTransparentColumnRowSplitter::~SixteenBitTransparentColumnRowSplitter() = default;

SixteenBitPixelCopier::SixteenBitPixelCopier() : PixelBlit::PlainPixelCopier<std::uint16_t>() {}
SixteenBitPixelCopier::~SixteenBitPixelCopier() = default;

SixteenBitTransparentPixelCopier::SixteenBitTransparentPixelCopier(unsigned short key)
    : PixelBlit::KeyedPixelCopier<std::uint16_t>({key})
{
}
SixteenBitTransparentPixelCopier::~SixteenBitTransparentPixelCopier() = default;

// The direction is a Vell::RowStitcher progression although this is a copier, so it is not to be
// taken from Vell::RowSplitter.
SixteenBitColumnPixelCopier::SixteenBitColumnPixelCopier(Vell::RowStitcher::Progression progression)
    : PixelBlit::ColumnPixelCopierT<std::uint16_t>(progression)
{
}
SixteenBitColumnPixelCopier::~SixteenBitColumnPixelCopier() = default;
