/*
 * Keeps a current row and has a TiffRowReader deliver it at the full width of the directory. A
 * derived constructor first gives mReader its source and converter and then calls setRowBytes,
 * which checks the count against that converter; deliverRow relies on both having been done.
 */
#include "VellFormats/TIFF/TiffRowIterator.h"

#include "Vell/DataBuffer.h"

TiffRowIterator::TiffRowIterator(tiff* tif, int directory, int rows, int columns, char const* who)
    : mReader(tif, directory, rows, columns, who), mNumRows(rows), mNumColumns(columns), mCurrentRow(0), mRowBytes(0)
{
}

TiffRowIterator::~TiffRowIterator() = default;

int TiffRowIterator::rowBytes() { return mRowBytes; }

// The count is not bounded here: stepping past the last row succeeds, and the next deliverRow
// throws.
bool TiffRowIterator::incrementRowPointer()
{
    ++mCurrentRow;
    return true;
}

int TiffRowIterator::numRows() { return mNumRows; }

int TiffRowIterator::numColumns() { return mNumColumns; }

void TiffRowIterator::beginReadingRows() { mCurrentRow = 0; }

void TiffRowIterator::doneReadingRows() {}

void TiffRowIterator::invert(Vell::DataBuffer* buffer)
{
    if (buffer != nullptr && buffer->dataPtr() != nullptr && buffer->numBytes() > 0)
        invert(buffer->dataPtr(), static_cast<unsigned int>(buffer->numBytes()));
}

void TiffRowIterator::invert(unsigned char* bytes, unsigned int count)
{
    if (bytes != nullptr)
        TiffPixelConverter::invertBytes(bytes, count);
}

void TiffRowIterator::setRowBytes(std::int64_t bytes) { mRowBytes = mReader.takeRowBytes(bytes, mNumColumns); }

void TiffRowIterator::deliverRow(Vell::DataBuffer* row) { mReader.deliver(row, mCurrentRow, 0, mNumColumns); }
