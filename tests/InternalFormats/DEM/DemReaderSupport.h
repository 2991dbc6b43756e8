// Helpers of the DEM codec tests: rows of iterators and descriptors, GDAL-made DEMs and their grid.
#ifndef VELL_TESTS_INTERNALFORMATS_DEM_DEMREADERSUPPORT_H
#define VELL_TESTS_INTERNALFORMATS_DEM_DEMREADERSUPPORT_H

#include "Vell/DataBuffer.h"
#include "Vell/FileReadDescriptor.h"
#include "Vell/Geometry.h"
#include "Vell/RowIteratorInterface.h"
#include "Vell/RowProviderInterface.h"

#include <cstring>
#include <memory>
#include <vector>

namespace VellTest {

// Rows of samples, the first row first.
template <class T>
using SampleRows = std::vector<std::vector<T>>;

// Every row of an iterator, read the way the contract's consumers read.
template <class T>
SampleRows<T> iteratorRows(Vell::RowIteratorInterface& rows)
{
    int const width = rows.numColumns();
    rows.beginReadingRows();
    int const count = rows.numRows();
    SampleRows<T> out;
    Vell::DataBuffer buffer(rows.rowBytes());
    for (int r = 0; r < count; ++r) {
        rows.getRow(&buffer);
        std::vector<T> row(static_cast<std::size_t>(width));
        std::memcpy(row.data(), buffer.dataPtr(), row.size() * sizeof(T));
        out.push_back(row);
        if (r + 1 < count)
            rows.incrementRowPointer();
    }
    rows.doneReadingRows();
    return out;
}

// Every row a descriptor's whole read delivers.
template <class T>
SampleRows<T> descriptorRows(Vell::FileReadDescriptor& descriptor)
{
    std::unique_ptr<Vell::RowProviderInterface> rows(descriptor.read());
    SampleRows<T> out;
    if (rows == nullptr)
        return out;
    Vell::Size const size = rows->size();
    Vell::DataBuffer buffer(rows->bytesPerRow());
    while (rows->rowsRemaining() > 0) {
        rows->getNextRow(buffer);
        std::vector<T> row(static_cast<std::size_t>(size.width));
        std::memcpy(row.data(), buffer.dataPtr(), row.size() * sizeof(T));
        out.push_back(row);
    }
    return out;
}

// How far into a buffer of `bytes` bytes the iterator's row `row` reaches: the bytes up to the
// last one it changed.
inline int bytesWritten(Vell::RowIteratorInterface& rows, int row, int bytes)
{
    Vell::DataBuffer buffer(bytes);
    std::memset(buffer.dataPtr(), 0xAB, static_cast<std::size_t>(bytes));
    rows.beginReadingRows();
    for (int r = 0; r < row; ++r)
        rows.incrementRowPointer();
    rows.getRow(&buffer);
    int untouched = 0;
    while (untouched < bytes && buffer.dataPtr()[bytes - 1 - untouched] == 0xAB)
        ++untouched;
    return bytes - untouched;
}

} // namespace VellTest

#endif
