// TIFF row iterators that deliver a window of a strip directory, read one scanline per row:
// their base and its colour, 16-bit, 8-bit, 1-bit and 32-bit-sample members.
#ifndef VELL_VELLFORMATS_TIFF_TIFFROWITERATORUC_H
#define VELL_VELLFORMATS_TIFF_TIFFROWITERATORUC_H

#include "Vell/RowIteratorInterface.h"
#include "Vell/RowRegion.h"
#include "VellFormats/TIFF/TiffRowReader.h"

#include <cstdint>

struct tiff;

namespace Vell {
class DataBuffer;
}

// The window starts as the whole directory; its corners are clamped into it (Vell::RowRegion).
// Rows come out as wide as the window, its first column first (1-bit rows too, shifted to start
// at the window's first pixel); rowBytes counts the directory's full width. Rows are read at the
// current row, which beginReadingRows sets to the window's first; any row of the window may be
// read, in any order. Rows are padded and damaged data read as by TiffRowIterator.
class TiffRowIteratorUC : public Vell::SubRegionRowIteratorInterface {
public:
    ~TiffRowIteratorUC() override;
    TiffRowIteratorUC(TiffRowIteratorUC const&) = delete;
    TiffRowIteratorUC& operator=(TiffRowIteratorUC const&) = delete;

    int rowBytes() override;
    void getRow(Vell::DataBuffer* row) override = 0;
    bool incrementRowPointer() override;
    int numRows() override;
    int numColumns() override;
    void beginReadingRows() override;
    void doneReadingRows() override;

    void setRegionToExtents() override;
    void setStart(int row, int column) override;
    void getStart(int& row, int& column) override;
    void setEnd(int lastRow, int lastColumn) override;
    void getEnd(int& lastRow, int& lastColumn) override;

protected:
    TiffRowIteratorUC(tiff* tif, int directory, int rows, int columns, char const* who);

    // Reads scanlines converted by `converter`; rowBytes reports `rowBytes`.
    void readScanlines(TiffPixelConverter const& converter, std::int64_t rowBytes);
    // Delivers the window's part of the current row.
    void deliverRow(Vell::DataBuffer* row);

    TiffRowReader mReader;
    Vell::RowRegion mRegion;
    std::int32_t mCurrentRow;
    std::int32_t mRowBytes;
};

// 32-bit colour rows of 8-bit RGB or CMYK, contiguous or in planes.
class TiffRowIteratorUC32Bit : public TiffRowIteratorUC {
public:
    TiffRowIteratorUC32Bit(tiff* tif, int directory, int rows, int columns);
    void getRow(Vell::DataBuffer* row) override;
};

// One band of 16-bit samples; narrower samples unpacked into 16 bits.
class TiffRowIteratorUC16Bit : public TiffRowIteratorUC {
public:
    TiffRowIteratorUC16Bit(tiff* tif, int directory, int band, int rows, int columns);
    void getRow(Vell::DataBuffer* row) override;
};

// One band of 8-bit samples, inverted for min-is-white; narrower samples unpacked into 8 bits.
class TiffRowIteratorUC8Bit : public TiffRowIteratorUC {
public:
    TiffRowIteratorUC8Bit(tiff* tif, int directory, int band, int rows, int columns);
    void getRow(Vell::DataBuffer* row) override;
};

// 1-bit rows, 1 black; rowBytes is columns / 8 + 1.
class TiffRowIteratorUC1Bit : public TiffRowIteratorUC {
public:
    TiffRowIteratorUC1Bit(tiff* tif, int directory, int rows, int columns);
    void getRow(Vell::DataBuffer* row) override;
};

// One 32-bit sample (float or integer) per pixel, as stored.
class TiffRowIteratorUC32BitFloat : public TiffRowIteratorUC {
public:
    TiffRowIteratorUC32BitFloat(tiff* tif, int directory, int rows, int columns);
    void getRow(Vell::DataBuffer* row) override;
};

#endif
