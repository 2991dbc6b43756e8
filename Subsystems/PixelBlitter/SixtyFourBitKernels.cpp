/*
 * Instantiates the shared kernel templates for 8-byte pixels and forwards each constructor's
 * direction and key to its base. A kernel's behaviour is settled at construction by three things:
 * the base template, the progression and, for the keyed ones, the key. No class here adds state or
 * overrides a pixel operation, so a change to how pixels move belongs in the templates and reaches
 * the other pixel sizes built on them too.
 */
#include "Subsystems/PixelBlitter/SixtyFourBitKernels.h"

SixtyFourBitLeftRightRowStitcher::SixtyFourBitLeftRightRowStitcher()
    : PixelBlit::PlainRowStitcher<std::uint64_t>(Vell::RowStitcher::kRowForward)
{
}
SixtyFourBitLeftRightRowStitcher::~SixtyFourBitLeftRightRowStitcher() = default;

// The reversed order is fixed here by the constant; the forward class shares the same base, so the
// two differ at run time by this value and not by separate code.
SixtyFourBitRightLeftRowStitcher::SixtyFourBitRightLeftRowStitcher()
    : PixelBlit::PlainRowStitcher<std::uint64_t>(Vell::RowStitcher::kRowReversed)
{
}
SixtyFourBitRightLeftRowStitcher::~SixtyFourBitRightLeftRowStitcher() = default;

// The key passes from unsigned long long to the std::uint64_t base; where these are distinct types
// of 64 bits the value is unchanged.
SixtyFourBitTransparentRowRowStitcher::SixtyFourBitTransparentRowRowStitcher(Vell::RowStitcher::Progression progression,
                                                                             unsigned long long key)
    : PixelBlit::KeyedRowStitcher<std::uint64_t>(progression, {key})
{
}
SixtyFourBitTransparentRowRowStitcher::~SixtyFourBitTransparentRowRowStitcher() = default;

SixtyFourBitColumnRowStitcher::SixtyFourBitColumnRowStitcher(Vell::RowStitcher::Progression progression)
    : PixelBlit::PlainColumnStitcherT<std::uint64_t>(progression)
{
}
SixtyFourBitColumnRowStitcher::~SixtyFourBitColumnRowStitcher() = default;

SixtyFourBitTransparentColumnRowStitcher::SixtyFourBitTransparentColumnRowStitcher(
    Vell::RowStitcher::Progression progression, unsigned long long key)
    : PixelBlit::KeyedColumnStitcher<std::uint64_t>(progression, {key})
{
}
SixtyFourBitTransparentColumnRowStitcher::~SixtyFourBitTransparentColumnRowStitcher() = default;

SixtyFourBitRowSplitter::SixtyFourBitRowSplitter(Vell::RowSplitter::Progression progression)
    : PixelBlit::PlainRowSplitter<std::uint64_t>(progression)
{
}
SixtyFourBitRowSplitter::~SixtyFourBitRowSplitter() = default;

SixtyFourBitColumnRowSplitter::SixtyFourBitColumnRowSplitter(Vell::RowSplitter::Progression progression)
    : PixelBlit::PlainColumnSplitterT<std::uint64_t>(progression)
{
}
SixtyFourBitColumnRowSplitter::~SixtyFourBitColumnRowSplitter() = default;

// Unlike the keyed stitchers, this starts from a Vell::ImagePixel, and keyOf is given the base's
// own pixel type so that key and pixel have equal width.
SixtyFourBitTransparentRowSplitter::SixtyFourBitTransparentRowSplitter(Vell::RowSplitter::Progression progression,
                                                                       Vell::ImagePixel key)
    : PixelBlit::KeyedRowSplitter<std::uint64_t>(progression, {PixelBlit::keyOf<std::uint64_t>(key)})
{
}
SixtyFourBitTransparentRowSplitter::~SixtyFourBitTransparentRowSplitter() = default;

SixtyFourBitTransparentColumnRowSplitter::SixtyFourBitTransparentColumnRowSplitter(
    Vell::RowSplitter::Progression progression, Vell::ImagePixel key)
    : PixelBlit::KeyedColumnSplitter<std::uint64_t>(progression, {PixelBlit::keyOf<std::uint64_t>(key)})
{
}
SixtyFourBitTransparentColumnRowSplitter::~SixtyFourBitTransparentColumnRowSplitter() = default;

SixtyFourBitPixelCopier::SixtyFourBitPixelCopier() : PixelBlit::PlainPixelCopier<std::uint64_t>() {}
SixtyFourBitPixelCopier::~SixtyFourBitPixelCopier() = default;

// With no progression to pass, the key is the base's sole argument, wrapped in braces as in the
// keyed stitchers.
SixtyFourBitTransparentPixelCopier::SixtyFourBitTransparentPixelCopier(unsigned long long key)
    : PixelBlit::KeyedPixelCopier<std::uint64_t>({key})
{
}
SixtyFourBitTransparentPixelCopier::~SixtyFourBitTransparentPixelCopier() = default;

// Expects the progression type of the stitchers, which a caller that also sets up splitters must
// keep apart from theirs.
SixtyFourBitColumnPixelCopier::SixtyFourBitColumnPixelCopier(Vell::RowStitcher::Progression progression)
    : PixelBlit::ColumnPixelCopierT<std::uint64_t>(progression)
{
}
SixtyFourBitColumnPixelCopier::~SixtyFourBitColumnPixelCopier() = default;
