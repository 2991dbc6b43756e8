// TIFF row iterator over CCITT-compressed 1-bit strips, decoded by the library's own fax decoder.
#ifndef VELL_VELLFORMATS_TIFF_TIFFROWITERATOR1BITCCITT_H
#define VELL_VELLFORMATS_TIFF_TIFFROWITERATOR1BITCCITT_H

#include "VellFormats/CCITT/Decode.h"
#include "VellFormats/TIFF/TiffRowIterator.h"

// The stream through which a raw strip reaches the decoder: the decoder's own stream over bytes
// in memory, which it reads in place.
using TiffCCITTStream = DecodeBlockStream;

// 1-bit rows, 1 black, of compressions 2 (modified Huffman), 32771 (the same, word-aligned), 3
// (Group 3, one- or two-dimensional) and 4 (Group 4); rowBytes is (columns + 7) / 8. Each strip
// is read raw, as far as the file holds it, and decoded row by row; asking for a row behind the
// last one decoded starts its strip again. A missing strip reads as the no-data value
// (TiffMissingFill); from a row the data does not hold in full or whose codes are bad, the rest of
// its strip reads as zero samples.
class TiffRowIterator1BitCCITT : public TiffRowIterator {
public:
    TiffRowIterator1BitCCITT(tiff* tif, int directory, int rows, int columns);
    void getRow(Vell::DataBuffer* row) override;
};

#endif
