/*
 * Sets up row iteration over tiled directories for each output pixel format. A constructor works
 * on the reader its base has already built: it starts a read by tiles with the conversion its
 * format needs, then states the size of an output row. From then on getRow passes the caller's
 * buffer to the base's deliverRow, so the classes differ only in conversion and row size.
 */
#include "VellFormats/TIFF/TiffTileRowIterators.h"

TiffTileRowIterator32Bit::TiffTileRowIterator32Bit(tiff* tif, int directory, int rows, int columns)
    : TiffRowIterator(tif, directory, rows, columns, "TiffTileRowIterator32Bit")
{
    mReader.read(TiffRowReader::kTiles, TiffPixelConverter::colour(mReader.layout(), mReader.who()));
    // Widened before multiplying: 600,000,000 columns take 2,400,000,000 bytes, more than a 32-bit
    // int holds.
    setRowBytes(std::int64_t(columns) * 4);
}

void TiffTileRowIterator32Bit::getRow(Vell::DataBuffer* row) { deliverRow(row); }

TiffEncodedTileRowIterator32Bit::TiffEncodedTileRowIterator32Bit(tiff* tif, int directory, int rows, int columns)
    : TiffRowIterator(tif, directory, rows, columns, "TiffEncodedTileRowIterator32Bit")
{
    // No converter is passed, unlike in the other classes, because some colour spaces are read
    // through libtiff's RGBA interface instead.
    mReader.readColour(TiffRowReader::kTiles);
    setRowBytes(std::int64_t(columns) * 4);
}

void TiffEncodedTileRowIterator32Bit::getRow(Vell::DataBuffer* row) { deliverRow(row); }

TiffTileRowIterator32BitFloat::TiffTileRowIterator32BitFloat(tiff* tif, int directory, int rows, int columns)
    : TiffRowIterator(tif, directory, rows, columns, "TiffTileRowIterator32BitFloat")
{
    // The band is fixed at 0, so a directory with several samples per pixel delivers only its
    // first.
    mReader.read(TiffRowReader::kTiles, TiffPixelConverter::band(mReader.layout(), 0, 32, mReader.who()));
    setRowBytes(std::int64_t(columns) * 4);
}

void TiffTileRowIterator32BitFloat::getRow(Vell::DataBuffer* row) { deliverRow(row); }

TiffTileRowIterator_16_16Bit::TiffTileRowIterator_16_16Bit(tiff* tif, int directory, int band, int rows,
                                                           int columns)
    : TiffRowIterator(tif, directory, rows, columns, "TiffTileRowIterator_16_16Bit")
{
    mReader.read(TiffRowReader::kTiles, TiffPixelConverter::band(mReader.layout(), band, 16, mReader.who()));
    setRowBytes(std::int64_t(columns) * 2);
}

void TiffTileRowIterator_16_16Bit::getRow(Vell::DataBuffer* row) { deliverRow(row); }

TiffTileRowIterator_8_8Bit::TiffTileRowIterator_8_8Bit(tiff* tif, int directory, int band, int rows, int columns)
    : TiffRowIterator(tif, directory, rows, columns, "TiffTileRowIterator_8_8Bit")
{
    mReader.read(TiffRowReader::kTiles, TiffPixelConverter::band(mReader.layout(), band, 8, mReader.who()));
    setRowBytes(columns);
}

void TiffTileRowIterator_8_8Bit::getRow(Vell::DataBuffer* row) { deliverRow(row); }

TiffTileRowIterator_2n4_8Bit::TiffTileRowIterator_2n4_8Bit(tiff* tif, int directory, int rows, int columns,
                                                           int bitsPerSample)
    : TiffRowIterator(tif, directory, rows, columns, "TiffTileRowIterator_2n4_8Bit")
{
    mReader.read(TiffRowReader::kTiles, TiffPixelConverter::lookup(mReader.layout(), bitsPerSample, mReader.who()));
    // A looked-up pixel fills a whole byte: 100 columns of 4-bit samples are 50 bytes stored but
    // 100 delivered.
    setRowBytes(columns);
}

void TiffTileRowIterator_2n4_8Bit::getRow(Vell::DataBuffer* row) { deliverRow(row); }

TiffTileRowIterator1Bit::TiffTileRowIterator1Bit(tiff* tif, int directory, int rows, int columns)
    : TiffRowIterator(tif, directory, rows, columns, "TiffTileRowIterator1Bit")
{
    mReader.read(TiffRowReader::kTiles, TiffPixelConverter::bilevel(mReader.layout(), mReader.who()));
    // 17 columns give 3 bytes, and so do 16: a width divisible by 8 has a byte beyond its pixels,
    // so a buffer of the width merely rounded up to bytes is too small.
    setRowBytes(columns / 8 + 1);
}

void TiffTileRowIterator1Bit::getRow(Vell::DataBuffer* row) { deliverRow(row); }
