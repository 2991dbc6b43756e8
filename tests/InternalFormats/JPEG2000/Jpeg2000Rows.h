// Reading a JPEG 2000 frame whole or by window, and a georeference's placement, through the codec
// contract, for the JPEG 2000 tests.
#ifndef VELL_TESTS_INTERNALFORMATS_JPEG2000_JPEG2000ROWS_H
#define VELL_TESTS_INTERNALFORMATS_JPEG2000_JPEG2000ROWS_H

#include "Vell/DataBuffer.h"
#include "Vell/FormatCodecCorrelation.h"
#include "Vell/Geometry.h"
#include "Vell/ReadImageFileInterface.h"
#include "Vell/RowIteratorInterface.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

namespace VellTest {

// Rows as the codec delivers them.
struct Delivered {
    int rows = 0;
    int columns = 0;
    int rowBytes = 0;
    std::vector<unsigned char> bytes;

    unsigned char at(int column, int row, int byte, int pixelBytes) const
    {
        return bytes[static_cast<std::size_t>(row) * rowBytes + static_cast<std::size_t>(column) * pixelBytes + byte];
    }
};

struct Window {
    int firstRow = 0;
    int firstColumn = 0;
    int lastRow = -1;   // -1: the frame's last
    int lastColumn = -1;
    int scaledWidth = 0; // 0: not scaled
    int scaledHeight = 0;
};

// Reads a window of the frame (the whole frame by default), perhaps scaled, with an iterator of
// its own.
inline Delivered readFrame(Vell::ReadImageFileFrameInterface& frame, Window const& window = Window())
{
    std::unique_ptr<Vell::RowIteratorInterface> rows(frame.getRowIterator());
    auto* sub = dynamic_cast<Vell::SubSamplingRowIteratorInterface*>(rows.get());
    if (window.scaledWidth > 0)
        sub->setScaledSize(Vell::Size(window.scaledWidth, window.scaledHeight));
    int height = 0;
    int width = 0;
    frame.dimensions(height, width);
    sub->setStart(window.firstRow, window.firstColumn);
    sub->setEnd(window.lastRow < 0 ? height - 1 : window.lastRow, window.lastColumn < 0 ? width - 1 : window.lastColumn);
    Delivered out;
    rows->beginReadingRows();
    out.rows = rows->numRows();
    out.columns = rows->numColumns();
    out.rowBytes = rows->rowBytes();
    out.bytes.resize(static_cast<std::size_t>(out.rows) * out.rowBytes);
    Vell::DataBuffer buffer(out.rowBytes);
    for (int r = 0; r < out.rows; ++r) {
        rows->getRow(&buffer);
        std::copy(buffer.dataPtr(), buffer.dataPtr() + out.rowBytes, out.bytes.begin() + static_cast<std::ptrdiff_t>(r) * out.rowBytes);
        if (r + 1 < out.rows)
            rows->incrementRowPointer();
    }
    rows->doneReadingRows();
    return out;
}

// Where a georeference places an image: its insertion point, resolution and their units.
struct Placed {
    Vell::Point3d corner;
    Vell::Vector2d resolution;
    Vell::FormatCodecCorrelation::Units units = Vell::FormatCodecCorrelation::kNoUnits;
};

inline Placed placementOf(Vell::FormatCodecCorrelation const& correlation)
{
    Placed placed;
    correlation.getInsertionPoint(placed.corner);
    correlation.getResolution(placed.resolution);
    correlation.getResolutionUnits(placed.units);
    return placed;
}

} // namespace VellTest

#endif
