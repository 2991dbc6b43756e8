// TIFF row iterators over tiled directories: one row of tiles decoded by libtiff at a time.
#ifndef VELL_VELLFORMATS_TIFF_TIFFTILEROWITERATORS_H
#define VELL_VELLFORMATS_TIFF_TIFFTILEROWITERATORS_H

#include "VellFormats/TIFF/TiffRowIterator.h"

// 32-bit colour rows of tiled 8-bit RGB or CMYK, contiguous or in planes.
class TiffTileRowIterator32Bit : public TiffRowIterator {
public:
    TiffTileRowIterator32Bit(tiff* tif, int directory, int rows, int columns);
    void getRow(Vell::DataBuffer* row) override;
};

// 32-bit colour rows of any tiled colour directory: 8-bit RGB and CMYK decoded here, other colour
// spaces (YCbCr, JPEG among them) through libtiff's RGBA interface a row of tiles at a time.
class TiffEncodedTileRowIterator32Bit : public TiffRowIterator {
public:
    TiffEncodedTileRowIterator32Bit(tiff* tif, int directory, int rows, int columns);
    void getRow(Vell::DataBuffer* row) override;
};

// One 32-bit sample (float or integer) per pixel, as stored.
class TiffTileRowIterator32BitFloat : public TiffRowIterator {
public:
    TiffTileRowIterator32BitFloat(tiff* tif, int directory, int rows, int columns);
    void getRow(Vell::DataBuffer* row) override;
};

// One band of 16-bit samples; narrower samples (12-bit, say) unpacked into 16 bits.
class TiffTileRowIterator_16_16Bit : public TiffRowIterator {
public:
    TiffTileRowIterator_16_16Bit(tiff* tif, int directory, int band, int rows, int columns);
    void getRow(Vell::DataBuffer* row) override;
};

// One band of 8-bit samples, inverted for min-is-white; narrower samples unpacked into 8 bits.
class TiffTileRowIterator_8_8Bit : public TiffRowIterator {
public:
    TiffTileRowIterator_8_8Bit(tiff* tif, int directory, int band, int rows, int columns);
    void getRow(Vell::DataBuffer* row) override;
};

// 2- or 4-bit samples through the display table, as TiffRowIterator_2n4_8Bit.
class TiffTileRowIterator_2n4_8Bit : public TiffRowIterator {
public:
    TiffTileRowIterator_2n4_8Bit(tiff* tif, int directory, int rows, int columns, int bitsPerSample);
    void getRow(Vell::DataBuffer* row) override;
};

// 1-bit rows, 1 black, stitched bit by bit from tiles of any width; rowBytes is columns / 8 + 1.
class TiffTileRowIterator1Bit : public TiffRowIterator {
public:
    TiffTileRowIterator1Bit(tiff* tif, int directory, int rows, int columns);
    void getRow(Vell::DataBuffer* row) override;
};

#endif
