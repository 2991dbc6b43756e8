// Rows read out of the MrSID codec's row iterators, for its tests.
#ifndef VELL_TESTS_INTERNALFORMATS_MRSID_MRSIDROWS_H
#define VELL_TESTS_INTERNALFORMATS_MRSID_MRSIDROWS_H

#include "Vell/DataBuffer.h"
#include "Vell/Geometry.h"
#include "Vell/RowIteratorInterface.h"

#include <vector>

namespace MrSidTestRows {

using Rows = std::vector<std::vector<unsigned char>>;

// Every row the iterator delivers for its current window.
inline Rows allRows(Vell::RowIteratorInterface& rows)
{
    rows.beginReadingRows();
    Rows out;
    Vell::DataBuffer buffer(rows.rowBytes());
    for (int r = rows.numRows(); r > 0; --r) {
        rows.getRow(&buffer);
        out.emplace_back(buffer.dataPtr(), buffer.dataPtr() + rows.rowBytes());
        rows.incrementRowPointer();
    }
    rows.doneReadingRows();
    return out;
}

// Every row of a window (inclusive corners) at a scaled size (none when empty).
inline Rows iterate(Vell::RowIteratorInterface& iterator, int firstRow, int firstColumn, int lastRow, int lastColumn,
                    Vell::Size scaled = Vell::Size())
{
    auto& rows = dynamic_cast<Vell::SubSamplingRowIteratorInterface&>(iterator);
    if (scaled.width > 0)
        rows.setScaledSize(scaled);
    rows.setStart(firstRow, firstColumn);
    rows.setEnd(lastRow, lastColumn);
    return allRows(rows);
}

} // namespace MrSidTestRows

#endif
