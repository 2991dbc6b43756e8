/*
 * Delivers a window of a directory, a row at a time, through a TiffRowReader reading scanlines.
 * Each concrete constructor picks a pixel converter and a row length and passes both to
 * readScanlines, which must run before a row is delivered. The region supplies the columns and the
 * starting row, while the current row is counted from the top of the directory.
 */
#include "VellFormats/TIFF/TiffRowIteratorUC.h"

TiffRowIteratorUC::TiffRowIteratorUC(tiff* tif, int directory, int rows, int columns, char const* who)
    : mReader(tif, directory, rows, columns, who), mRegion(rows, columns), mCurrentRow(0), mRowBytes(0)
{
}

TiffRowIteratorUC::~TiffRowIteratorUC() = default;

// The converter goes in first, because takeRowBytes measures the full frame width with it and
// throws if rowBytes is too small.
void TiffRowIteratorUC::readScanlines(TiffPixelConverter const& converter, std::int64_t rowBytes)
{
    mReader.read(TiffRowReader::kScanlines, converter);
    mRowBytes = mReader.takeRowBytes(rowBytes, mRegion.frameColumns());
}

int TiffRowIteratorUC::rowBytes() { return mRowBytes; }

bool TiffRowIteratorUC::incrementRowPointer()
{
    ++mCurrentRow;
    return true;
}

int TiffRowIteratorUC::numRows() { return mRegion.numRows(); }

int TiffRowIteratorUC::numColumns() { return mRegion.numColumns(); }

// Moving the window does not move the current row, so this has to follow setStart: with a window
// starting at row 100, a new iterator would otherwise deliver row 0.
void TiffRowIteratorUC::beginReadingRows() { mCurrentRow = mRegion.firstRow(); }

void TiffRowIteratorUC::doneReadingRows() {}

void TiffRowIteratorUC::setRegionToExtents() { mRegion.setToExtents(); }

void TiffRowIteratorUC::setStart(int row, int column) { mRegion.setStart(row, column); }

void TiffRowIteratorUC::getStart(int& row, int& column)
{
    row = mRegion.firstRow();
    column = mRegion.firstColumn();
}

void TiffRowIteratorUC::setEnd(int lastRow, int lastColumn) { mRegion.setEnd(lastRow, lastColumn); }

void TiffRowIteratorUC::getEnd(int& lastRow, int& lastColumn)
{
    lastRow = mRegion.lastRow();
    lastColumn = mRegion.lastColumn();
}

// The reader checks the row against the directory, not the window, so a row below the window is
// still delivered if the directory has it.
void TiffRowIteratorUC::deliverRow(Vell::DataBuffer* row)
{
    mReader.deliver(row, mCurrentRow, mRegion.firstColumn(), mRegion.numColumns());
}

TiffRowIteratorUC32Bit::TiffRowIteratorUC32Bit(tiff* tif, int directory, int rows, int columns)
    : TiffRowIteratorUC(tif, directory, rows, columns, "TiffRowIteratorUC32Bit")
{
    readScanlines(TiffPixelConverter::colour(mReader.layout(), mReader.who()), std::int64_t(columns) * 4);
}

void TiffRowIteratorUC32Bit::getRow(Vell::DataBuffer* row) { deliverRow(row); }

TiffRowIteratorUC16Bit::TiffRowIteratorUC16Bit(tiff* tif, int directory, int band, int rows, int columns)
    : TiffRowIteratorUC(tif, directory, rows, columns, "TiffRowIteratorUC16Bit")
{
    readScanlines(TiffPixelConverter::band(mReader.layout(), band, 16, mReader.who()), std::int64_t(columns) * 2);
}

void TiffRowIteratorUC16Bit::getRow(Vell::DataBuffer* row) { deliverRow(row); }

TiffRowIteratorUC8Bit::TiffRowIteratorUC8Bit(tiff* tif, int directory, int band, int rows, int columns)
    : TiffRowIteratorUC(tif, directory, rows, columns, "TiffRowIteratorUC8Bit")
{
    readScanlines(TiffPixelConverter::band(mReader.layout(), band, 8, mReader.who()), columns);
}

void TiffRowIteratorUC8Bit::getRow(Vell::DataBuffer* row) { deliverRow(row); }

TiffRowIteratorUC1Bit::TiffRowIteratorUC1Bit(tiff* tif, int directory, int rows, int columns)
    : TiffRowIteratorUC(tif, directory, rows, columns, "TiffRowIteratorUC1Bit")
{
    // The length has a spare byte when the width is a multiple of 8: 16 columns give 3 bytes,
    // though 2 hold the pixels; 17 columns give 3 and need them.
    readScanlines(TiffPixelConverter::bilevel(mReader.layout(), mReader.who()), columns / 8 + 1);
}

void TiffRowIteratorUC1Bit::getRow(Vell::DataBuffer* row) { deliverRow(row); }

TiffRowIteratorUC32BitFloat::TiffRowIteratorUC32BitFloat(tiff* tif, int directory, int rows, int columns)
    : TiffRowIteratorUC(tif, directory, rows, columns, "TiffRowIteratorUC32BitFloat")
{
    // Band 0 is the sample delivered, at 4 bytes a pixel.
    readScanlines(TiffPixelConverter::band(mReader.layout(), 0, 32, mReader.who()), std::int64_t(columns) * 4);
}

void TiffRowIteratorUC32BitFloat::getRow(Vell::DataBuffer* row) { deliverRow(row); }
