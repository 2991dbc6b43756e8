/*
 * Sets up four row iterators that differ only in how strips are converted and how many bytes a row
 * takes. Each constructor first lets TiffRowIterator take the handle and directory, then gives
 * mReader its conversion, then sets the row size. After that getRow() just passes the buffer to
 * the shared deliverRow().
 */
#include "VellFormats/TIFF/TiffEncodedRowIterators.h"

TiffEncodedRowIterator32Bit::TiffEncodedRowIterator32Bit(tiff* tif, int directory, int rows, int columns)
    : TiffRowIterator(tif, directory, rows, columns, "TiffEncodedRowIterator32Bit")
{
    mReader.readColour(TiffRowReader::kStrips);
    // Widened before multiplying: 600000000 columns make 2400000000 bytes, more than an int holds.
    setRowBytes(std::int64_t(columns) * 4);
}

void TiffEncodedRowIterator32Bit::getRow(Vell::DataBuffer* row) { deliverRow(row); }

TiffEncodedRowIterator32BitFloat::TiffEncodedRowIterator32BitFloat(tiff* tif, int directory, int rows, int columns)
    : TiffRowIterator(tif, directory, rows, columns, "TiffEncodedRowIterator32BitFloat")
{
    // There is no band parameter here, so band 0 is used.
    mReader.read(TiffRowReader::kStrips, TiffPixelConverter::band(mReader.layout(), 0, 32, mReader.who()));
    setRowBytes(std::int64_t(columns) * 4);
}

void TiffEncodedRowIterator32BitFloat::getRow(Vell::DataBuffer* row) { deliverRow(row); }

TiffEncodedRowIterator_16_16Bit::TiffEncodedRowIterator_16_16Bit(tiff* tif, int directory, int band, int rows,
                                                                 int columns)
    : TiffRowIterator(tif, directory, rows, columns, "TiffEncodedRowIterator_16_16Bit")
{
    // The 16 asked of the converter and the 2 bytes per column below must agree.
    mReader.read(TiffRowReader::kStrips, TiffPixelConverter::band(mReader.layout(), band, 16, mReader.who()));
    setRowBytes(std::int64_t(columns) * 2);
}

void TiffEncodedRowIterator_16_16Bit::getRow(Vell::DataBuffer* row) { deliverRow(row); }

TiffEncodedRowIterator_8_8Bit::TiffEncodedRowIterator_8_8Bit(tiff* tif, int directory, int band, int rows,
                                                             int columns)
    : TiffRowIterator(tif, directory, rows, columns, "TiffEncodedRowIterator_8_8Bit")
{
    mReader.read(TiffRowReader::kStrips, TiffPixelConverter::band(mReader.layout(), band, 8, mReader.who()));
    // One byte per pixel, so the column count is the row size.
    setRowBytes(columns);
}

void TiffEncodedRowIterator_8_8Bit::getRow(Vell::DataBuffer* row) { deliverRow(row); }
