/*
 * Serves bilevel rows from strips; the reader gets its converter before setRowBytes, which takes
 * libtiff's size of a one-row strip as the row length.
 */
#include "VellFormats/TIFF/TiffRowIterator1Bit.h"

#include <tiffio.h>

TiffRowIterator1Bit::TiffRowIterator1Bit(tiff* tif, int directory, int rows, int columns)
    : TiffRowIterator(tif, directory, rows, columns, "TiffRowIterator1Bit")
{
    mReader.read(TiffRowReader::kStrips, TiffPixelConverter::bilevel(mReader.layout(), mReader.who()));
    setRowBytes(std::int64_t(TIFFVStripSize64(tif, 1)));
}

void TiffRowIterator1Bit::getRow(Vell::DataBuffer* row) { deliverRow(row); }
