// The stages both image view pipelines put on the picture: resampling to the view's size, model
// conversion of plain data, orientation and rotation, fill conversion and placement in the output.
#ifndef VELL_IMAGEVIEWSTAGES_H
#define VELL_IMAGEVIEWSTAGES_H

#include "Vell/Geometry.h"
#include "Vell/ImagePixel.h"
#include "Vell/Orientation.h"
#include "Vell/Resample.h"
#include "Vell/Rotate.h"

#include <memory>

namespace Vell {

class RowProviderInterface;

namespace ViewStages {

using Head = std::unique_ptr<RowProviderInterface>;

// Puts the stage `make(input)` on the head. The stage's constructor takes the head; one that
// throws has released it (callers rule out the refusals that would leave it).
template <class Make>
void stack(Head& head, Make make)
{
    RowProviderInterface* input = head.release();
    head.reset(make(input));
}

// A plain model with colour conversions brought to the first of bitonal, gray, 256-entry palette
// and RGB it converts to; other models stay.
void convertPlainModel(Head& head);
// The head resampled to `target` through the resample factory (the no-data value a float in the
// pixel's first bytes), or, already that size and not raw, its plain model converted. False, the
// head untouched, when the factory refuses; a factory that throws has released the head.
bool resample(Head& head, Size const& target, Resample::FilterTypes filter, bool fast, bool transparency, bool raw,
              ImagePixel const* noData);
// RGB of more than 8 bits a channel (10-bit included) brought to 8-bit RGBA; false when its model
// cannot convert (the head is then untouched).
bool convertWideRgb(Head& head);

// The head turned to `orientation` and then by `smallAngle` with three shears (Orient, Rotate),
// `position` (a place in the head's raster) mapped onto the rotated raster. False, the head
// untouched, when no rotation stage reads its rows.
bool orientAndRotate(Head& head, Orientation orientation, double smallAngle, ImagePixel fill,
                     Rotate::Quality quality, bool transparency, bool raw, Offset& position);

// The head's pixel `position` placed on the output's corner, the rest of the output the fill
// (AlignToBox); nothing is added when the head already is the output.
void placeInOutput(Head& head, Offset const& position, Size const& output, ImagePixel fill);

} // namespace ViewStages
} // namespace Vell

#endif
