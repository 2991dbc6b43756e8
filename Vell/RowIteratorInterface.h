#ifndef VELL_ROWITERATORINTERFACE_H
#define VELL_ROWITERATORINTERFACE_H

namespace Vell {

class DataBuffer;
class Size;

// The rows of a codec frame, or the rows a writer takes. A consumer reads numColumns() and
// numRows(), calls beginReadingRows(), reads numRows() again as the count to take, then for each
// row calls getRow() and, unless it was the last row, incrementRowPointer(); finally
// doneReadingRows() and delete. Regions and scales are set before beginReadingRows().
class RowIteratorInterface {
public:
    virtual ~RowIteratorInterface() = default;

    // Bytes of one delivered row.
    virtual int rowBytes() = 0;
    // Copies the current row into `row`, which holds at least rowBytes() bytes.
    virtual void getRow(DataBuffer* row) = 0;
    // Advances to the next row; false asks the consumer to stop.
    virtual bool incrementRowPointer() = 0;
    virtual int numRows() = 0;
    virtual int numColumns() = 0;
    // Prepares delivery; the current row is then the first.
    virtual void beginReadingRows() = 0;
    // Ends delivery and releases what beginReadingRows acquired.
    virtual void doneReadingRows() = 0;

protected:
    RowIteratorInterface() = default;
    RowIteratorInterface(RowIteratorInterface const&) = default;
    RowIteratorInterface& operator=(RowIteratorInterface const&) = default;
};

// An iterator that can deliver a window of its frame. Corners are (row, column), inclusive, each
// coordinate clamped into the frame; numRows() and numColumns() then give the window's size, and
// a window whose start lies after its end is empty (0 rows or columns).
class SubRegionRowIteratorInterface : public RowIteratorInterface {
public:
    // The window becomes the whole frame.
    virtual void setRegionToExtents() = 0;
    virtual void setStart(int row, int column) = 0;
    virtual void getStart(int& row, int& column) = 0;
    virtual void setEnd(int lastRow, int lastColumn) = 0;
    virtual void getEnd(int& lastRow, int& lastColumn) = 0;
};

// An iterator that can deliver its window at a reduced resolution. setScaledSize comes first,
// then setStart and setEnd in full-resolution coordinates; numRows() and numColumns() then give
// the scaled size.
class SubSamplingRowIteratorInterface : public SubRegionRowIteratorInterface {
public:
    virtual void setScaledSize(Size const& size) = 0;
    // Back to full resolution.
    virtual void resetScaleFactor() = 0;
};

} // namespace Vell

#endif
