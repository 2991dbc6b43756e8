// Erosion of 1-bit rows: a set pixel stays set only when all its chosen neighbours are set.
#ifndef INTERNALFILTERS_ERODE_H
#define INTERNALFILTERS_ERODE_H

#include "InternalFilters/BitonalNeighbourhood.h"

namespace InternalFilters {

// The mask chooses the neighbours (see BitonalNeighbourhood); mask 0 passes the rows unchanged.
class Erode : public BitonalNeighbourhood {
public:
    Erode(Vell::RowProviderInterface* input, unsigned char mask);
    ~Erode() override;
};

} // namespace InternalFilters

#endif
