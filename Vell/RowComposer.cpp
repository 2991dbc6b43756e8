// The composer factory: a row provider over a window of an image body in an orientation.

#include "Vell/RowComposer.h"

#include "Vell/TileRuns.h"
#include "Vell/TiledImage.h"
#include "Vell/TiledRowComposers.h"

namespace Vell {

namespace {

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
    case kColumnsRightTopToBottom:
        return new TiledRowComposerLeftRight(image, size, offset, RowComposer::kColumnsTopToBottom);
    case kColumnsLeftTopToBottom:
        return new TiledRowComposerRightLeft(image, size, offset, RowComposer::kColumnsTopToBottom);
    case kColumnsRightBottomToTop:
        return new TiledRowComposerLeftRight(image, size, offset, RowComposer::kColumnsBottomToTop);
    case kColumnsLeftBottomToTop:
        return new TiledRowComposerRightLeft(image, size, offset, RowComposer::kColumnsBottomToTop);
    }
    return nullptr;
}

// Images over a caller's buffer are read by a composer of their own, which comes with that
// body and is made here. Until then, as for any body without pixels, there is nothing to read.
RowProviderInterface* composeOtherBody(ImageRep const*, Size const&, Offset const&, Orientation) { return nullptr; }

} // namespace

RowComposer::~RowComposer() = default;

RowProviderInterface* RowComposer::construct(ImageRep const* body, Size const& size, Offset const& offset,
                                             Orientation orientation)
{
    if (body == nullptr)
        return nullptr;
    if (auto const* tiled = dynamic_cast<TiledImage const*>(body))
        return composeTiled(tiled, size, offset, orientation);
    return composeOtherBody(body, size, offset, orientation);
}

} // namespace Vell
