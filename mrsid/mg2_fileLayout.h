// The byte layout of generation-2 MrSID files: file, subband and block headers and band data.
#ifndef DORORODIRE_MG2_FILELAYOUT_H
#define DORORODIRE_MG2_FILELAYOUT_H

#include "mrsid/lt_ioStreamInf.h"
#include "mrsid/lt_status.h"
#include "mrsid/lti_geometry.h"
#include "mrsid/mg2_status.h"

#include <vector>

namespace DororoDire {

class Encryption;

// All numbers are big-endian; offsets are absolute positions in the image's stream. Readers
// return 0, 8101 for a short read, 8104 for a stream that is not MG2, 8105 for a version above
// 1.1 and 8106 for contents that cannot be right (a wrong marker, or counts and sizes that the
// decoder could not use or the stream could not hold): those are refused before anything is
// allocated for them. Writers return 0 or 8102. A failed read leaves the object partly filled.
class MG2FileHeader {
public:
    MG2FileHeader();
    MG2FileHeader(unsigned int numBands, unsigned int numLevels, unsigned int width, unsigned int height);

    // From the stream's position. Refuses (8106) band counts other than 1 to 4, more than 31
    // levels, a width or height of 0 or above 2^31 - 1, and an inverted virtual support or one
    // whose scale lies outside -31 ... 31.
    LT_STATUS read(LTIOStreamInf& stream);
    // Writes the D0 group only for a metadata offset, the D2 group only for a virtual support,
    // and no D3 group.
    LT_STATUS write(LTIOStreamInf& stream) const;

    // Index 3 x levels at most; others are ignored.
    void setSubbandOffset(unsigned int index, unsigned int offset);
    void setMetadataOffset(unsigned int offset) { mMetadataOffset = offset; }
    // Also makes the version 1.1.0.
    void setVirtualSupport(LTIGeomRect<int, true> const& support, int scale);

    unsigned char const* getVersion() const { return mVersion; }
    unsigned int getNumBands() const { return mNumBands; }
    unsigned int getNumLevels() const { return mNumLevels; }
    unsigned int getWidth() const { return mWidth; }
    unsigned int getHeight() const { return mHeight; }
    unsigned int getNumSubbands() const { return static_cast<unsigned int>(mSubbandOffsets.size()); }
    // 0 for an absent subband and for an index past the last.
    unsigned int getSubbandOffset(unsigned int index) const;
    unsigned int getMetadataOffset() const { return mMetadataOffset; }
    bool hasVirtualSupport() const { return mHasVirtualSupport; }
    LTIGeomRect<int, true> const& getVirtualSupport() const { return mVirtualSupport; }
    int getVirtualScale() const { return mVirtualScale; }
    // The stream position after the D3 marker; 0 without one.
    long long getDataPosition() const { return mDataPosition; }

private:
    unsigned char mVersion[3];
    unsigned int mNumBands;
    unsigned int mNumLevels;
    unsigned int mWidth;
    unsigned int mHeight;
    std::vector<unsigned int> mSubbandOffsets;
    unsigned int mMetadataOffset;
    bool mHasVirtualSupport;
    LTIGeomRect<int, true> mVirtualSupport;
    int mVirtualScale;
    long long mDataPosition;
};

// The 8 bytes at a subband's offset: marker FF AC, the two dither offset bytes, the block count.
class MG2SubbandHeader {
public:
    MG2SubbandHeader();
    MG2SubbandHeader(unsigned int numBlocks, unsigned char const* twoOffsetBytes);

    LT_STATUS read(LTIOStreamInf& stream);
    LT_STATUS write(LTIOStreamInf& stream) const;

    unsigned int getNumBlocks() const { return mNumBlocks; }
    // Column offset, then row offset into the dither table.
    unsigned char const* getDitherOffsets() const { return mDitherOffsets; }

    // Where block `index`'s header starts, from the subband's offset.
    static unsigned long long getBlockOffset(unsigned int numBands, unsigned int index);
    static unsigned long long getBlockHeaderSize(unsigned int numBands) { return 16ull + 4ull * numBands; }
    // Placeholders of FF bytes for `count` block headers, to be written over later; 8101 when
    // the write comes up short.
    static LT_STATUS writeFakeBlocks(unsigned int numBands, unsigned int count, LTIOStreamInf& stream);

private:
    unsigned int mNumBlocks;
    unsigned char mDitherOffsets[2];
};

// One block's header: the offset of each band's data (0 = none), then its inclusive rectangle in
// subband coordinates.
class MG2BlockHeader {
public:
    explicit MG2BlockHeader(unsigned int numBands);
    MG2BlockHeader(unsigned int numBands, LTIGeomRect<int, true> const& rect);

    LT_STATUS read(LTIOStreamInf& stream);
    LT_STATUS write(LTIOStreamInf& stream) const;

    // Bands past the count are ignored, and read as 0.
    void setDataOffset(unsigned int band, unsigned int offset);
    unsigned int getDataOffset(unsigned int band) const;
    unsigned int getNumBands() const { return static_cast<unsigned int>(mOffsets.size()); }
    LTIGeomRect<int, true> const& getRect() const { return mRect; }

private:
    LTIGeomRect<int, true> mRect;
    std::vector<unsigned int> mOffsets;
};

// One band of one block: marker FF AA, the 16 Huffman code-length counts, the symbols, the bin
// width, the record grid's cell size and the offset of every record.
class MG2BandData {
public:
    MG2BandData();
    // Zero record offsets for the block, and empty tables.
    MG2BandData(LTIGeomDim<int> const& blockDims, LTIGeomDim<int> const& recordDims, float binWidth);

    // From the stream's position; the counts and then the symbols are deciphered as two
    // messages when a cipher is given. Refuses (8106) blocks or record cells of no size, and
    // record tables that do not fit before the stream's end.
    LT_STATUS read(LTIOStreamInf& stream, LTIGeomDim<int> const& blockDims, Encryption const* cipher);
    // The same with the band's end known: the record table must fit before it, and the record
    // offsets must not fall and must lie between the table's end and the band's end.
    LT_STATUS read(LTIOStreamInf& stream, LTIGeomDim<int> const& blockDims, Encryption const* cipher,
                   long long bandEnd);
    LT_STATUS write(LTIOStreamInf& stream, Encryption const* cipher) const;

    // Indices past the count are ignored.
    void setRecordOffset(unsigned int index, unsigned int offset);
    // Copies the 16 counts and as many symbols as they add up to.
    void setHuffman(unsigned char const* bits16, unsigned char const* huffval);

    int getRecordWidth() const { return mRecordWidth; }
    int getRecordHeight() const { return mRecordHeight; }
    float getBinWidth() const { return mBinWidth; }
    unsigned int getNumRecords() const { return static_cast<unsigned int>(mRecordOffsets.size()); }
    unsigned int getRecordOffset(unsigned int index) const { return mRecordOffsets[index]; }
    unsigned char const* getBits() const { return mBits; }
    unsigned char const* getHuffval() const { return mHuffval.data(); }
    unsigned int getNumSymbols() const { return static_cast<unsigned int>(mHuffval.size()); }

    // Records of the grid over a block; 0 for a block or cell of no size.
    static unsigned long long countRecords(LTIGeomDim<int> const& blockDims, LTIGeomDim<int> const& recordDims);

private:
    LT_STATUS readBody(LTIOStreamInf& stream, LTIGeomDim<int> const& blockDims, Encryption const* cipher,
                       long long bandEnd);

    int mRecordWidth;
    int mRecordHeight;
    float mBinWidth;
    std::vector<unsigned int> mRecordOffsets;
    unsigned char mBits[16];
    std::vector<unsigned char> mHuffval;
};

} // namespace DororoDire

#endif
