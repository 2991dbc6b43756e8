/*
 * Supplies inert defaults for a row iterator: sizes are 0, getRow leaves the caller's buffer
 * untouched, and incrementRowPointer reports true although nothing moves.
 */
#include "Vell/WriteRowIteratorImp.h"

namespace Vell {

WriteRowIteratorImp::WriteRowIteratorImp(RowProviderInterface*) {}

WriteRowIteratorImp::~WriteRowIteratorImp() = default;

int WriteRowIteratorImp::rowBytes() { return 0; }

void WriteRowIteratorImp::getRow(DataBuffer*) {}

bool WriteRowIteratorImp::incrementRowPointer() { return true; }

int WriteRowIteratorImp::numRows() { return 0; }

void WriteRowIteratorImp::beginReadingRows() {}

void WriteRowIteratorImp::doneReadingRows() {}

} // namespace Vell
