// The neighbourhood a matrix filter hands its matrix, cell by cell, and the value it asks back.
#include "InternalFilters/MatrixInterface.h"

namespace InternalFilters {

MatrixInterface::~MatrixInterface() = default;

} // namespace InternalFilters
