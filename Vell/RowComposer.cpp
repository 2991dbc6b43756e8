// The composer factory: a row provider over a window of an image body in an orientation.

#include "Vell/RowComposer.h"

#include "Vell/StaticImage.h"
#include "Vell/StaticImageRowComposer.h"
#include "Vell/TileRuns.h"
#include "Vell/TiledImage.h"
#include "Vell/TiledRowComposers.h"

namespace Vell {

namespace {

// Chooses the reader that delivers a window of an image body as rows in one of eight orientations.
// Tiled bodies go through a switch over four composer classes, each serving two orientations by
// its progression; images over a caller's buffer share one composer that takes the orientation
// itself. Validity and window are checked before a composer is built, and a request that fails
// them yields null.
RowProviderInterface* composeTiled(TiledImage const* image, Size const& size, Offset const& offset,
                                   Orientation orientation)
{
    if (!image->isValid() || !windowInside(image->size(), offset, size))
        return nullptr;
    switch (orientation) {
    case kRowsDownLeftToRight:
        return new TiledRowComposerTopDown(image, size, offset, RowComposer::kRowsLeftToRight);
    case kRowsDownRightToLeft:
        return new TiledRowComposerTopDown(image, size, offset, RowComposer::kRowsRightToLeft);
    case kRowsUpLeftToRight:
        return new TiledRowComposerBottomUp(image, size, offset, RowComposer::kRowsLeftToRight);
    case kRowsUpRightToLeft:
        return new TiledRowComposerBottomUp(image, size, offset, RowComposer::kRowsRightToLeft);
    // The sides cross here: orientations named Right use the LeftRight composer and those named
    // Left the RightLeft one.
    case kColumnsRightTopToBottom:
        return new TiledRowComposerLeftRight(image, size, offset, RowComposer::kColumnsTopToBottom);
    case kColumnsLeftTopToBottom:
        return new TiledRowComposerRightLeft(image, size, offset, RowComposer::kColumnsTopToBottom);
    case kColumnsRightBottomToTop:
        return new TiledRowComposerLeftRight(image, size, offset, RowComposer::kColumnsBottomToTop);
    case kColumnsLeftBottomToTop:
        return new TiledRowComposerRightLeft(image, size, offset, RowComposer::kColumnsBottomToTop);
    }
    // Reached only by a value outside the eight cases, such as one cast from an integer.
    return nullptr;
}

// Images over a caller's buffer are read straight from it; other bodies have no rows.
RowProviderInterface* composeOtherBody(ImageRep const* body, Size const& size, Offset const& offset,
                                       Orientation orientation)
{
    auto const* image = dynamic_cast<StaticImage const*>(body);
    // The null test must come first, as the later ones dereference the image. The range test does
    // the work of the switch for tiled images, since the orientation is handed on unchanged.
    if (image == nullptr || !image->isValid() || orientation < kRowsDownLeftToRight ||
        orientation > kColumnsLeftBottomToTop || !windowInside(image->size(), offset, size))
        return nullptr;
    return new StaticImageRowComposer(image, size, offset, orientation);
}

} // namespace

RowComposer::~RowComposer() = default;

RowProviderInterface* RowComposer::construct(ImageRep const* body, Size const& size, Offset const& offset,
                                             Orientation orientation)
{
    if (body == nullptr)
        return nullptr;
    // A tiled body is settled here: if composeTiled refuses it, the null goes back and the other
    // path is not tried.
    if (auto const* tiled = dynamic_cast<TiledImage const*>(body))
        return composeTiled(tiled, size, offset, orientation);
    return composeOtherBody(body, size, offset, orientation);
}

} // namespace Vell
