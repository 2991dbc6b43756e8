// The window and output size of an ECW or JPEG 2000 row iterator: one code for both codecs.
#ifndef VELL_INTERNALFORMATS_VIEWROWITERATOR_H
#define VELL_INTERNALFORMATS_VIEWROWITERATOR_H

#include "Vell/Geometry.h"
#include "Vell/RowIteratorInterface.h"
#include "Vell/RowRegion.h"

#include <cstdint>

namespace InternalFormats {

// A window of the frame (clamped corners, never a negative size) delivered at its own size or
// at a scaled size. A scaled size is clamped to 1 .. the window on each axis when it is used, so
// the view never enlarges; the caller's resampler enlarges.
class ViewRowIterator : public Vell::SubSamplingRowIteratorInterface {
public:
    ViewRowIterator(int rows, int columns, int bitsUsedPerPixel);

    // Bytes the iterator writes per column times the columns.
    int rowBytes() override;
    bool incrementRowPointer() override;
    int numRows() override;
    int numColumns() override;
    void doneReadingRows() override;
    void setRegionToExtents() override;
    void setStart(int row, int column) override;
    void getStart(int& row, int& column) override;
    void setEnd(int lastRow, int lastColumn) override;
    void getEnd(int& lastRow, int& lastColumn) override;
    void setScaledSize(Vell::Size const& size) override;
    void resetScaleFactor() override;

    // The output index's source index when `in` samples become `out`: the sample under the
    // output sample's centre, floor((i + 0.5) x in / out).
    static int nearestSource(int i, int in, int out)
    {
        return static_cast<int>(((2 * static_cast<std::int64_t>(i) + 1) * in) / (2 * static_cast<std::int64_t>(out)));
    }

    // Widens `columns` pixels of three bytes to four in place, the fourth 255; the buffer holds
    // four bytes per column. Works from the last column back, so no second buffer is needed.
    static void expandRgbToRgba(unsigned char* bytes, int columns);

protected:
    // Throws the refusal of a buffer smaller than a row (FormatCodecException, type 6).
    void checkRowBuffer(Vell::DataBuffer const* row, char const* operation);
    // Zeroes the bytes after a written row up to its 8-byte multiple, as far as the buffer reaches:
    // every getRow ends with it, so that none of the caller's bytes show through.
    void padRow(Vell::DataBuffer* row);

    // Bytes per delivered column: 1 for gray, 4 for colour.
    int bytesPerColumn() const { return mBitsUsed == 8 ? 1 : 4; }

    Vell::RowRegion mRegion;
    int mCurrentRow;
    int mBitsUsed;
    bool mScaled;
    Vell::Size mScaledSize;
};

} // namespace InternalFormats

#endif
