// Dilation of 1-bit rows: a pixel is set when it or any of its chosen neighbours is set.
#include "InternalFilters/Dilate.h"

namespace InternalFilters {

Dilate::Dilate(Vell::RowProviderInterface* input, unsigned char mask) : BitonalNeighbourhood(input, mask, false) {}

Dilate::~Dilate() = default;

} // namespace InternalFilters
