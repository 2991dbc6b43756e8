#ifndef VELL_PASTESTAGES_H
#define VELL_PASTESTAGES_H

// The stages an image body puts in front of a provider before writing its rows: conversion to
// the image's model, the cut to what lands inside the image, and the key of transparent pixels.

#include "Vell/Geometry.h"
#include "Vell/ImagePixel.h"
#include "Vell/Orientation.h"
#include "Vell/RowProviderInterface.h"

#include <memory>

namespace Vell {

class DataModel;

// A provider and every stage wrapped around it; deleted with the holder.
using HeldRows = std::unique_ptr<RowProviderInterface>;

// Replaces `rows` by a conversion to `model` when its model differs, the provider's own
// conversion tried before the image model's. Throws ImageException* (type 1, `message`) when
// either model is not a colour model or neither converts; `rows` then still holds the provider.
void convertRows(HeldRows& rows, DataModel const& model, char const* message);

// Where a provider written at `at` in the orientation lands in an image of size `image`: when
// it lands wholly inside, true and nothing changes; when partly, `rows` is wrapped in the cut
// to the visible part and `at` becomes that part's offset, the one the same orientation writes
// it at; when not at all (or the provider has no pixels), `rows` is deleted and the answer is
// false. Reversed and transposed orientations are cut where their pixels land, not where an
// upright provider would.
bool clipRows(HeldRows& rows, Size const& image, Offset& at, Orientation orientation);

// Whether a transparent write of `rows` skips pixels, and the key it skips. RGB rows with an
// alpha channel key by alpha (an RGBA key); bitonal rows skip their 0 bits; gray and palette
// rows with transparent levels or entries are wrapped in a KeyColorMapper and skip its key;
// other rows are written opaque.
bool keyRows(HeldRows& rows, ImagePixel& key);

} // namespace Vell

#endif
