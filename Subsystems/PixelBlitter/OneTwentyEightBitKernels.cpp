/*
 * Binds the pixel type Vell::_VELL_DATA128 to the shared PixelBlit templates, giving one named
 * class for each kind of stitcher, splitter and copier. The constructors do nothing but pass the
 * progression, the transparency key or both to their base, so the copying itself is done by the
 * templates. Plain bases take no key, while the Keyed ones receive it in braces.
 */
#include "Subsystems/PixelBlitter/OneTwentyEightBitKernels.h"

// The direction is fixed by the class here, so callers choose it by type; the column and
// transparent forms take it as an argument.
OneTwentyEightBitLeftRightRowStitcher::OneTwentyEightBitLeftRightRowStitcher()
    : PixelBlit::PlainRowStitcher<Vell::_VELL_DATA128>(Vell::RowStitcher::kRowForward)
{
}
OneTwentyEightBitLeftRightRowStitcher::~OneTwentyEightBitLeftRightRowStitcher() = default;

OneTwentyEightBitRightLeftRowStitcher::OneTwentyEightBitRightLeftRowStitcher()
    : PixelBlit::PlainRowStitcher<Vell::_VELL_DATA128>(Vell::RowStitcher::kRowReversed)
{
}
OneTwentyEightBitRightLeftRowStitcher::~OneTwentyEightBitRightLeftRowStitcher() = default;

// The key arrives already in the pixel type and is passed on without conversion, unlike in the
// transparent splitters.
OneTwentyEightBitTransparentRowRowStitcher::OneTwentyEightBitTransparentRowRowStitcher(
    Vell::RowStitcher::Progression progression, Vell::_VELL_DATA128 key)
    : PixelBlit::KeyedRowStitcher<Vell::_VELL_DATA128>(progression, {key})
{
}
OneTwentyEightBitTransparentRowRowStitcher::~OneTwentyEightBitTransparentRowRowStitcher() = default;

OneTwentyEightBitColumnRowStitcher::OneTwentyEightBitColumnRowStitcher(Vell::RowStitcher::Progression progression)
    : PixelBlit::PlainColumnStitcherT<Vell::_VELL_DATA128>(progression)
{
}
OneTwentyEightBitColumnRowStitcher::~OneTwentyEightBitColumnRowStitcher() = default;

OneTwentyEightBitTransparentColumnRowStitcher::OneTwentyEightBitTransparentColumnRowStitcher(
    Vell::RowStitcher::Progression progression, Vell::_VELL_DATA128 key)
    : PixelBlit::KeyedColumnStitcher<Vell::_VELL_DATA128>(progression, {key})
{
}
OneTwentyEightBitTransparentColumnRowStitcher::~OneTwentyEightBitTransparentColumnRowStitcher() = default;

OneTwentyEightBitRowSplitter::OneTwentyEightBitRowSplitter(Vell::RowSplitter::Progression progression)
    : PixelBlit::PlainRowSplitter<Vell::_VELL_DATA128>(progression)
{
}
OneTwentyEightBitRowSplitter::~OneTwentyEightBitRowSplitter() = default;

OneTwentyEightBitColumnRowSplitter::OneTwentyEightBitColumnRowSplitter(Vell::RowSplitter::Progression progression)
    : PixelBlit::PlainColumnSplitterT<Vell::_VELL_DATA128>(progression)
{
}
OneTwentyEightBitColumnRowSplitter::~OneTwentyEightBitColumnRowSplitter() = default;

// The key comes as a generic Vell::ImagePixel, so keyOf has to turn it into the pixel type before
// the base can take it.
OneTwentyEightBitTransparentRowSplitter::OneTwentyEightBitTransparentRowSplitter(
    Vell::RowSplitter::Progression progression, Vell::ImagePixel key)
    : PixelBlit::KeyedRowSplitter<Vell::_VELL_DATA128>(progression, {PixelBlit::keyOf<Vell::_VELL_DATA128>(key)})
{
}
OneTwentyEightBitTransparentRowSplitter::~OneTwentyEightBitTransparentRowSplitter() = default;

// Uses the same key conversion as the row form; the two differ in the base that does the writing.
OneTwentyEightBitTransparentColumnRowSplitter::OneTwentyEightBitTransparentColumnRowSplitter(
    Vell::RowSplitter::Progression progression, Vell::ImagePixel key)
    : PixelBlit::KeyedColumnSplitter<Vell::_VELL_DATA128>(progression, {PixelBlit::keyOf<Vell::_VELL_DATA128>(key)})
{
}
OneTwentyEightBitTransparentColumnRowSplitter::~OneTwentyEightBitTransparentColumnRowSplitter() = default;

OneTwentyEightBitPixelCopier::OneTwentyEightBitPixelCopier() : PixelBlit::PlainPixelCopier<Vell::_VELL_DATA128>() {}
OneTwentyEightBitPixelCopier::~OneTwentyEightBitPixelCopier() = default;

// Takes a key but no progression, as does its base.
OneTwentyEightBitTransparentPixelCopier::OneTwentyEightBitTransparentPixelCopier(Vell::_VELL_DATA128 key)
    : PixelBlit::KeyedPixelCopier<Vell::_VELL_DATA128>({key})
{
}
OneTwentyEightBitTransparentPixelCopier::~OneTwentyEightBitTransparentPixelCopier() = default;

// The progression is the stitchers' enumeration, not the splitters', although this class is a
// copier.
OneTwentyEightBitColumnPixelCopier::OneTwentyEightBitColumnPixelCopier(Vell::RowStitcher::Progression progression)
    : PixelBlit::ColumnPixelCopierT<Vell::_VELL_DATA128>(progression)
{
}
OneTwentyEightBitColumnPixelCopier::~OneTwentyEightBitColumnPixelCopier() = default;
