// Canonical Huffman decoding of generation-2 MrSID records into quantiser indices.
#ifndef DORORODIRE_MG2_HUFFMAN_H
#define DORORODIRE_MG2_HUFFMAN_H

#include "mrsid/lt_ioStreamInf.h"
#include "mrsid/lt_status.h"
#include "mrsid/lti_geometry.h"

#include <cstddef>

namespace DororoDire {

// A record is FF A3, then bytes read from the most significant bit, an FF data byte being
// followed by a stuffing 00; FF and any other byte is a marker that ends the data. Symbols:
// 0 ... 100 a run of that many zeros, 101/102 +/- the next 8 bits, 103/104 +/- the next 16 bits,
// 105/106 a run of the next 8/16 bits zeros, 107 ... 255 one sample of value symbol - 180.
//
// The tables stay the caller's. Every read stays inside the bytes given, which hold the record
// and the two bytes after it (the start of whatever follows, a marker): extra bits wanted past
// them read as ones, and codes that run into their last byte fail with 8022, so corrupt data
// ends in 8022 and never in a read out of bounds or a loop without end.
class MG2HuffmanDecode {
public:
    // Where a record's decoding stopped: the next byte to load (from the record's first byte),
    // the byte whose bits are being used, how many of them are used (0 ... 7) and how many of the
    // record's samples, in raster order, have been produced.
    struct State {
        unsigned int position;
        unsigned int currentByte;
        unsigned int bitIndex;
        unsigned long long sampleCount;
    };

    // Throws LTUtilException(8022) for tables of more than 256 codes, codes that over-subscribe
    // the code space, or a tree of more than 255 inner nodes.
    MG2HuffmanDecode(unsigned char const* bits16, unsigned char const* huffval);

    // Decodes the samples of `wanted` (inside recordRect, both inclusive) into `out`, a
    // zero-filled row-major array of wanted's size. `resume` is null on a record's first call,
    // else what the previous call returned. Returns null when the record needs no further call
    // (wanted ends at the record's last column and row, or the record is empty), else a new
    // State that the caller owns. `recordBytes` is how many bytes `record` holds. Throws
    // LTUtilException: 8021 when the record does not start FF A3, 8022 for a code the tables
    // do not hold or that runs past the record, 8018 when wanted is not inside recordRect.
    State* decompress(unsigned char const* record, int* out, LTIGeomRect<int, true> const& recordRect,
                      LTIGeomRect<int, true> const& wanted, State const* resume, std::size_t recordBytes) const;

    // A whole record into 16-bit samples, runs written as zeros. `count` holds the room in out
    // on entry and the samples written on return; decoding stops at the first marker, at a code
    // the tables do not hold, at the record's end or when out is full. 0, or 8106 when the
    // record does not start FF A3. Never throws.
    LT_STATUS decodeData(unsigned char const* record, short* out, unsigned int& count, std::size_t recordBytes) const;
    // The same from the stream's position up to the first marker or the stream's end.
    LT_STATUS decodeData(LTIOStreamInf& stream, short* out, unsigned int& count) const;

    // The symbol of the code of `length` bits (its last bit lowest in `code`), or -1 when the
    // tables hold no such code.
    int lookup(unsigned int code, int length) const;

private:
    enum : short { kEmpty = 666 };

    void insert(unsigned int code, int length, unsigned char symbol, int& nextNode);

    unsigned char const* mBits;
    unsigned char const* mHuffval;
    // mChild[bit][node]: an inner node 1 ... 255, a leaf as symbol + 256, or kEmpty.
    short mChild[2][256];
};

} // namespace DororoDire

#endif
