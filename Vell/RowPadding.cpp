// The rest of a delivered row.
#include "Vell/RowPadding.h"

#include "Vell/DataBuffer.h"

#include <algorithm>
#include <cstring>

namespace Vell {

void zeroRowPadding(DataBuffer* row, std::int64_t written, std::int64_t rowBytes)
{
    if (row == nullptr || row->dataPtr() == nullptr)
        return;
    written = std::max<std::int64_t>(written, 0);
    // Rounds up to a multiple of 8: with 5 bytes written and rowBytes 10 the stride is 17 / 8 * 8
    // = 16, so bytes 5 to 15 are zeroed.
    std::int64_t const stride = (std::max(written, rowBytes) + 7) / 8 * 8;
    std::int64_t const end = std::min<std::int64_t>(row->numBytes(), stride);
    if (end > written)
        std::memset(row->dataPtr() + written, 0, static_cast<std::size_t>(end - written));
}

} // namespace Vell
