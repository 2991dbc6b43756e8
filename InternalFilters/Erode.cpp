// Erosion of 1-bit rows: a set pixel stays set only when all its chosen neighbours are set.
#include "InternalFilters/Erode.h"

namespace InternalFilters {

Erode::Erode(Vell::RowProviderInterface* input, unsigned char mask) : BitonalNeighbourhood(input, mask, true) {}

Erode::~Erode() = default;

} // namespace InternalFilters
