/*
 * Binds the shared kernel templates to 32-bit pixels in two families that differ in how a
 * transparent pixel is found. The keyed classes carry a key given at construction, while the Rgba
 * classes use the AlphaCopy rule and so take no key. In both families the constructor passes its
 * settings to the base and the templates do the pixel work. None of the classes holds fields of
 * its own.
 */
#include "Subsystems/PixelBlitter/ThirtyTwoBitKernels.h"

ThirtyTwoBitLeftRightRowStitcher::ThirtyTwoBitLeftRightRowStitcher()
    : PixelBlit::PlainRowStitcher<std::uint32_t>(Vell::RowStitcher::kRowForward)
{
}
ThirtyTwoBitLeftRightRowStitcher::~ThirtyTwoBitLeftRightRowStitcher() = default;

// Shares its base with the left-right class; the constant alone makes it run reversed, and callers
// have no argument with which to change that.
ThirtyTwoBitRightLeftRowStitcher::ThirtyTwoBitRightLeftRowStitcher()
    : PixelBlit::PlainRowStitcher<std::uint32_t>(Vell::RowStitcher::kRowReversed)
{
}
ThirtyTwoBitRightLeftRowStitcher::~ThirtyTwoBitRightLeftRowStitcher() = default;

// The key is used as the caller packed it, with no keyOf step, so it must already have the layout
// of a pixel in memory.
ThirtyTwoBitTransparentRowRowStitcher::ThirtyTwoBitTransparentRowRowStitcher(Vell::RowStitcher::Progression progression,
                                                                             unsigned int key)
    : PixelBlit::KeyedRowStitcher<std::uint32_t>(progression, {key})
{
}
ThirtyTwoBitTransparentRowRowStitcher::~ThirtyTwoBitTransparentRowRowStitcher() = default;

ThirtyTwoBitColumnRowStitcher::ThirtyTwoBitColumnRowStitcher(Vell::RowStitcher::Progression progression)
    : PixelBlit::PlainColumnStitcherT<std::uint32_t>(progression)
{
}
ThirtyTwoBitColumnRowStitcher::~ThirtyTwoBitColumnRowStitcher() = default;

ThirtyTwoBitTransparentColumnRowStitcher::ThirtyTwoBitTransparentColumnRowStitcher(
    Vell::RowStitcher::Progression progression, unsigned int key)
    : PixelBlit::KeyedColumnStitcher<std::uint32_t>(progression, {key})
{
}
ThirtyTwoBitTransparentColumnRowStitcher::~ThirtyTwoBitTransparentColumnRowStitcher() = default;

ThirtyTwoBitRowSplitter::ThirtyTwoBitRowSplitter(Vell::RowSplitter::Progression progression)
    : PixelBlit::PlainRowSplitter<std::uint32_t>(progression)
{
}
ThirtyTwoBitRowSplitter::~ThirtyTwoBitRowSplitter() = default;

ThirtyTwoBitColumnRowSplitter::ThirtyTwoBitColumnRowSplitter(Vell::RowSplitter::Progression progression)
    : PixelBlit::PlainColumnSplitterT<std::uint32_t>(progression)
{
}
ThirtyTwoBitColumnRowSplitter::~ThirtyTwoBitColumnRowSplitter() = default;

// Here the key is an image pixel, reduced by keyOf to the base's 32-bit type before the base is
// built.
ThirtyTwoBitTransparentRowSplitter::ThirtyTwoBitTransparentRowSplitter(Vell::RowSplitter::Progression progression,
                                                                       Vell::ImagePixel key)
    : PixelBlit::KeyedRowSplitter<std::uint32_t>(progression, {PixelBlit::keyOf<std::uint32_t>(key)})
{
}
ThirtyTwoBitTransparentRowSplitter::~ThirtyTwoBitTransparentRowSplitter() = default;

ThirtyTwoBitTransparentColumnRowSplitter::ThirtyTwoBitTransparentColumnRowSplitter(
    Vell::RowSplitter::Progression progression, Vell::ImagePixel key)
    : PixelBlit::KeyedColumnSplitter<std::uint32_t>(progression, {PixelBlit::keyOf<std::uint32_t>(key)})
{
}
ThirtyTwoBitTransparentColumnRowSplitter::~ThirtyTwoBitTransparentColumnRowSplitter() = default;

ThirtyTwoBitPixelCopier::ThirtyTwoBitPixelCopier() : PixelBlit::PlainPixelCopier<std::uint32_t>() {}
ThirtyTwoBitPixelCopier::~ThirtyTwoBitPixelCopier() = default;

// Takes a packed word like the keyed stitchers, not an image pixel like the keyed splitters.
ThirtyTwoBitTransparentPixelCopier::ThirtyTwoBitTransparentPixelCopier(unsigned int key)
    : PixelBlit::KeyedPixelCopier<std::uint32_t>({key})
{
}
ThirtyTwoBitTransparentPixelCopier::~ThirtyTwoBitTransparentPixelCopier() = default;

// Uses the stitchers' progression type even though the class is a copier.
ThirtyTwoBitColumnPixelCopier::ThirtyTwoBitColumnPixelCopier(Vell::RowStitcher::Progression progression)
    : PixelBlit::ColumnPixelCopierT<std::uint32_t>(progression)
{
}
ThirtyTwoBitColumnPixelCopier::~ThirtyTwoBitColumnPixelCopier() = default;

// AlphaCopy is fixed as a template argument, so the transparency test is chosen at compile time
// and the progression is all that remains to pass.
RgbaTransparentRowRowStitcher::RgbaTransparentRowRowStitcher(Vell::RowStitcher::Progression progression)
    : PixelBlit::RowStitcherT<std::uint32_t, PixelBlit::AlphaCopy>(progression)
{
}
RgbaTransparentRowRowStitcher::~RgbaTransparentRowRowStitcher() = default;

// Applies the same AlphaCopy rule as the row form, so switching between row and column kernels
// does not change which pixels count as transparent.
RgbaTransparentColumnRowStitcher::RgbaTransparentColumnRowStitcher(Vell::RowStitcher::Progression progression)
    : PixelBlit::ColumnStitcherT<std::uint32_t, PixelBlit::AlphaCopy, Vell::RowStitcher>(progression)
{
}
RgbaTransparentColumnRowStitcher::~RgbaTransparentColumnRowStitcher() = default;

// Has neither key nor direction to set, so instances are interchangeable as constructed.
RgbaTransparentPixelCopier::RgbaTransparentPixelCopier()
    : PixelBlit::PixelCopierT<std::uint32_t, PixelBlit::AlphaCopy>()
{
}
RgbaTransparentPixelCopier::~RgbaTransparentPixelCopier() = default;
