/*
 * Delivers the rows of a TIFF directory one at a time, in five variants that differ in the pixel
 * conversion chosen and the size of a row. Each constructor first lets the base class set up
 * mReader, whose layout the conversion is built from, then starts scanline reading and records the
 * row size. After that, getRow leaves all the work to the base class's deliverRow.
 */
#include "VellFormats/TIFF/TiffScanlineRowIterators.h"

TiffRowIterator_8_8Bit::TiffRowIterator_8_8Bit(tiff* tif, int directory, int band, int rows, int columns)
    : TiffRowIterator(tif, directory, rows, columns, "TiffRowIterator_8_8Bit")
{
    mReader.read(TiffRowReader::kScanlines, TiffPixelConverter::band(mReader.layout(), band, 8, mReader.who()));
    setRowBytes(columns);
}

void TiffRowIterator_8_8Bit::getRow(Vell::DataBuffer* row) { deliverRow(row); }

TiffRowIteratorMono8bit::TiffRowIteratorMono8bit(tiff* tif, int directory, int band, int rows, int columns)
    : TiffRowIterator(tif, directory, rows, columns, "TiffRowIteratorMono8bit")
{
    mReader.read(TiffRowReader::kScanlines, TiffPixelConverter::band(mReader.layout(), band, 8, mReader.who()));
    setRowBytes(columns);
}

void TiffRowIteratorMono8bit::getRow(Vell::DataBuffer* row) { deliverRow(row); }

TiffRowIteratorMonoRgb::TiffRowIteratorMonoRgb(tiff* tif, int directory, int rows, int columns)
    : TiffRowIterator(tif, directory, rows, columns, "TiffRowIteratorMonoRgb")
{
    mReader.readColour(TiffRowReader::kScanlines);
    // Widened before multiplying: 600,000,000 columns make 2,400,000,000 bytes, more than a 32-bit
    // int holds.
    setRowBytes(std::int64_t(columns) * 4);
}

void TiffRowIteratorMonoRgb::getRow(Vell::DataBuffer* row) { deliverRow(row); }

TiffRowIteratorMonoBinary::TiffRowIteratorMonoBinary(tiff* tif, int directory, int rows, int columns)
    : TiffRowIterator(tif, directory, rows, columns, "TiffRowIteratorMonoBinary")
{
    mReader.read(TiffRowReader::kScanlines, TiffPixelConverter::bilevel(mReader.layout(), mReader.who()));
    // The division rounds down and one byte is always added: 17 columns take 3 bytes, and so do
    // 16.
    setRowBytes(columns / 8 + 1);
}

void TiffRowIteratorMonoBinary::getRow(Vell::DataBuffer* row) { deliverRow(row); }

TiffRowIterator_2n4_8Bit::TiffRowIterator_2n4_8Bit(tiff* tif, int directory, int rows, int columns,
                                                   int bitsPerSample)
    : TiffRowIterator(tif, directory, rows, columns, "TiffRowIterator_2n4_8Bit")
{
    mReader.read(TiffRowReader::kScanlines,
                 TiffPixelConverter::lookup(mReader.layout(), bitsPerSample, mReader.who()));
    // One byte a column, not the packed size: 100 columns give 100 bytes, though 4-bit samples
    // store them in 50.
    setRowBytes(columns);
}

void TiffRowIterator_2n4_8Bit::getRow(Vell::DataBuffer* row) { deliverRow(row); }
