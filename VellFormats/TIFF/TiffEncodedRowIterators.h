// TIFF row iterators over whole strips decoded by libtiff: colour, 32-bit samples and 16- and
// 8-bit bands.
#ifndef VELL_VELLFORMATS_TIFF_TIFFENCODEDROWITERATORS_H
#define VELL_VELLFORMATS_TIFF_TIFFENCODEDROWITERATORS_H

#include "VellFormats/TIFF/TiffRowIterator.h"

// 32-bit colour rows (R, G, B, A): 8-bit RGB and CMYK decoded here, contiguous or in planes; other
// colour spaces through libtiff's RGBA interface a strip at a time.
class TiffEncodedRowIterator32Bit : public TiffRowIterator {
public:
    TiffEncodedRowIterator32Bit(tiff* tif, int directory, int rows, int columns);
    void getRow(Vell::DataBuffer* row) override;
};

// One 32-bit sample (float or integer) per pixel, as stored.
class TiffEncodedRowIterator32BitFloat : public TiffRowIterator {
public:
    TiffEncodedRowIterator32BitFloat(tiff* tif, int directory, int rows, int columns);
    void getRow(Vell::DataBuffer* row) override;
};

// One band of 16-bit samples; narrower samples (12-bit, say) unpacked into 16 bits.
class TiffEncodedRowIterator_16_16Bit : public TiffRowIterator {
public:
    TiffEncodedRowIterator_16_16Bit(tiff* tif, int directory, int band, int rows, int columns);
    void getRow(Vell::DataBuffer* row) override;
};

// One band of 8-bit samples, inverted for min-is-white; narrower samples unpacked into 8 bits.
class TiffEncodedRowIterator_8_8Bit : public TiffRowIterator {
public:
    TiffEncodedRowIterator_8_8Bit(tiff* tif, int directory, int band, int rows, int columns);
    void getRow(Vell::DataBuffer* row) override;
};

#endif
