// The rest of a delivered row: a row iterator writes every byte of a row's stride, so that nothing
// a caller's buffer held before shows through past the pixels.
#ifndef VELL_ROWPADDING_H
#define VELL_ROWPADDING_H

#include <cstdint>

namespace Vell {

class DataBuffer;

// Zeroes the bytes of `row` after its first `written`, up to the end of the stride of a row of
// `rowBytes` bytes (at least `written`): the next multiple of 8, as DataModel::bytesPerRow pads
// rows, and no further than the buffer reaches. A buffer without a block is left alone.
void zeroRowPadding(DataBuffer* row, std::int64_t written, std::int64_t rowBytes);

} // namespace Vell

#endif
