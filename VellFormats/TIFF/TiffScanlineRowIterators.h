// TIFF row iterators that read one scanline per row (TIFFReadScanline): 8-bit bands, colour,
// 1-bit and 2- or 4-bit gray or palette rows, for strips too large to decode whole.
#ifndef VELL_VELLFORMATS_TIFF_TIFFSCANLINEROWITERATORS_H
#define VELL_VELLFORMATS_TIFF_TIFFSCANLINEROWITERATORS_H

#include "VellFormats/TIFF/TiffRowIterator.h"

// One band of 8-bit samples (read from the band's own plane when planes are separate), inverted
// for min-is-white; narrower samples unpacked into 8 bits.
class TiffRowIterator_8_8Bit : public TiffRowIterator {
public:
    TiffRowIterator_8_8Bit(tiff* tif, int directory, int band, int rows, int columns);
    void getRow(Vell::DataBuffer* row) override;
};

// The same rows, for single-sample directories whose strips are too large to decode whole.
class TiffRowIteratorMono8bit : public TiffRowIterator {
public:
    TiffRowIteratorMono8bit(tiff* tif, int directory, int band, int rows, int columns);
    void getRow(Vell::DataBuffer* row) override;
};

// 32-bit colour rows of 8-bit RGB or CMYK, contiguous or in planes.
class TiffRowIteratorMonoRgb : public TiffRowIterator {
public:
    TiffRowIteratorMonoRgb(tiff* tif, int directory, int rows, int columns);
    void getRow(Vell::DataBuffer* row) override;
};

// 1-bit rows, 1 black; rowBytes is columns / 8 + 1.
class TiffRowIteratorMonoBinary : public TiffRowIterator {
public:
    TiffRowIteratorMonoBinary(tiff* tif, int directory, int rows, int columns);
    void getRow(Vell::DataBuffer* row) override;
};

// 2- or 4-bit samples (`bitsPerSample`, which must be the directory's) through the display table:
// gray scaled to 0..255 and inverted for min-is-white, palette indices as they are.
class TiffRowIterator_2n4_8Bit : public TiffRowIterator {
public:
    TiffRowIterator_2n4_8Bit(tiff* tif, int directory, int rows, int columns, int bitsPerSample);
    void getRow(Vell::DataBuffer* row) override;
};

#endif
