// Dilation of 1-bit rows: a pixel is set when it or any of its chosen neighbours is set.
#ifndef INTERNALFILTERS_DILATE_H
#define INTERNALFILTERS_DILATE_H

#include "InternalFilters/BitonalNeighbourhood.h"

namespace InternalFilters {

// The mask chooses the neighbours (see BitonalNeighbourhood); mask 0 passes the rows unchanged.
class Dilate : public BitonalNeighbourhood {
public:
    Dilate(Vell::RowProviderInterface* input, unsigned char mask);
    ~Dilate() override;
};

} // namespace InternalFilters

#endif
