/*
 * Binds the generic PixelBlit templates to one-byte pixels, giving each 8-bit kernel a concrete
 * class. The pixel work is inherited; the constructors only settle the progression and the key.
 * Keys come in two forms: stitchers and the copier receive a byte already reduced by the caller,
 * while splitters receive an ImagePixel and reduce it themselves.
 */
#include "Subsystems/PixelBlitter/EightBitKernels.h"

// The direction is fixed here, so the factory passes no progression.
EightBitLeftRightRowStitcher::EightBitLeftRightRowStitcher()
    : PixelBlit::PlainRowStitcher<std::uint8_t>(Vell::RowStitcher::kRowForward)
{
}
EightBitLeftRightRowStitcher::~EightBitLeftRightRowStitcher() = default;

// Same template as the forward class; only the progression given to the base differs.
EightBitRightLeftRowStitcher::EightBitRightLeftRowStitcher()
    : PixelBlit::PlainRowStitcher<std::uint8_t>(Vell::RowStitcher::kRowReversed)
{
}
EightBitRightLeftRowStitcher::~EightBitRightLeftRowStitcher() = default;

// The braces build the base's key argument from the single byte.
EightBitTransparentRowRowStitcher::EightBitTransparentRowRowStitcher(Vell::RowStitcher::Progression progression,
                                                                     unsigned char key)
    : PixelBlit::KeyedRowStitcher<std::uint8_t>(progression, {key})
{
}
EightBitTransparentRowRowStitcher::~EightBitTransparentRowRowStitcher() = default;

// Serves both column directions, told apart by the progression.
EightBitColumnRowStitcher::EightBitColumnRowStitcher(Vell::RowStitcher::Progression progression)
    : PixelBlit::PlainColumnStitcherT<std::uint8_t>(progression)
{
}
EightBitColumnRowStitcher::~EightBitColumnRowStitcher() = default;

EightBitTransparentColumnRowStitcher::EightBitTransparentColumnRowStitcher(Vell::RowStitcher::Progression progression,
                                                                           unsigned char key)
    : PixelBlit::KeyedColumnStitcher<std::uint8_t>(progression, {key})
{
}
EightBitTransparentColumnRowStitcher::~EightBitTransparentColumnRowStitcher() = default;

EightBitRowSplitter::EightBitRowSplitter(Vell::RowSplitter::Progression progression)
    : PixelBlit::PlainRowSplitter<std::uint8_t>(progression)
{
}
EightBitRowSplitter::~EightBitRowSplitter() = default;

EightBitColumnRowSplitter::EightBitColumnRowSplitter(Vell::RowSplitter::Progression progression)
    : PixelBlit::PlainColumnSplitterT<std::uint8_t>(progression)
{
}
EightBitColumnRowSplitter::~EightBitColumnRowSplitter() = default;

// keyOf takes the key's first byte without looking at its pixel type, unlike the factory's
// keyByte.
EightBitTransparentRowSplitter::EightBitTransparentRowSplitter(Vell::RowSplitter::Progression progression,
                                                               Vell::ImagePixel key)
    : PixelBlit::KeyedRowSplitter<std::uint8_t>(progression, {PixelBlit::keyOf<std::uint8_t>(key)})
{
}
EightBitTransparentRowSplitter::~EightBitTransparentRowSplitter() = default;

// Reduces its key as the row version does, so both treat the same source bytes as transparent.
EightBitTransparentColumnRowSplitter::EightBitTransparentColumnRowSplitter(Vell::RowSplitter::Progression progression,
                                                                           Vell::ImagePixel key)
    : PixelBlit::KeyedColumnSplitter<std::uint8_t>(progression, {PixelBlit::keyOf<std::uint8_t>(key)})
{
}
EightBitTransparentColumnRowSplitter::~EightBitTransparentColumnRowSplitter() = default;

EightBitPixelCopier::EightBitPixelCopier() : PixelBlit::PlainPixelCopier<std::uint8_t>() {}
EightBitPixelCopier::~EightBitPixelCopier() = default;

// Gets its byte from keyByte in the factory, hence 0 for key types that function does not list.
EightBitTransparentPixelCopier::EightBitTransparentPixelCopier(unsigned char key)
    : PixelBlit::KeyedPixelCopier<std::uint8_t>({key})
{
}
EightBitTransparentPixelCopier::~EightBitTransparentPixelCopier() = default;

// Expects the stitcher's Progression, not the splitter's, though it writes to a destination
// column.
EightBitColumnPixelCopier::EightBitColumnPixelCopier(Vell::RowStitcher::Progression progression)
    : PixelBlit::ColumnPixelCopierT<std::uint8_t>(progression)
{
}
EightBitColumnPixelCopier::~EightBitColumnPixelCopier() = default;
