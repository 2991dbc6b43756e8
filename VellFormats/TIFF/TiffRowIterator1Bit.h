// TIFF row iterator over whole 1-bit strips decoded by libtiff.
#ifndef VELL_VELLFORMATS_TIFF_TIFFROWITERATOR1BIT_H
#define VELL_VELLFORMATS_TIFF_TIFFROWITERATOR1BIT_H

#include "VellFormats/TIFF/TiffRowIterator.h"

// 1-bit rows, 1 black; rowBytes is the bytes of one stored row. A strip whose recorded byte count
// runs past the end of the file is decoded from the bytes that exist.
class TiffRowIterator1Bit : public TiffRowIterator {
public:
    TiffRowIterator1Bit(tiff* tif, int directory, int rows, int columns);
    void getRow(Vell::DataBuffer* row) override;
};

#endif
