// The block database of a generation-2 MrSID image: geometry, subband block grids, blocks and
// their bands, filled from the image's stream.
#ifndef DORORODIRE_MG2_DB_H
#define DORORODIRE_MG2_DB_H

#include "mrsid/lt_ioStreamInf.h"
#include "mrsid/lt_status.h"
#include "mrsid/lt_utilMutex.h"
#include "mrsid/lti_geometry.h"
#include "mrsid/mg2_fileLayout.h"

#include <memory>
#include <vector>

namespace DororoDire {

class Encryption;
class MG2SubbandInfo;
class MG2FileSubbandInfo;

// One band of one block, as the decoder sees it: Huffman tables, bin width and records.
class MG2Band {
public:
    virtual ~MG2Band() = default;

    virtual bool isEmpty() const = 0;
    virtual unsigned char const* getBits() const = 0;
    virtual unsigned char const* getHuffval() const = 0;
    virtual float getBinWidth() const = 0;
    virtual LTIGeomDim<int> getRecordDims() const = 0;
    virtual unsigned int getNumRecords() const = 0;
    virtual unsigned int getRecordLength(unsigned int record) const = 0;
    // Points `data` at the record's bytes, its length and the two bytes after it, valid until
    // the next record of the subband is fetched. 2 for a record past the last.
    virtual LT_STATUS getRecord(unsigned int record, unsigned char const*& data) = 0;

protected:
    MG2Band() = default;
    MG2Band(MG2Band const&) = default;
    MG2Band& operator=(MG2Band const&) = default;
};

// A block of a subband with one band object per colour band (null: no data, zero coefficients).
class MG2Block {
public:
    MG2Block(unsigned int numBands, unsigned int index, LTIGeomRect<int, true> const& rect);
    MG2Block(MG2Block const&) = delete;
    MG2Block& operator=(MG2Block const&) = delete;
    ~MG2Block();

    // Takes the band over and deletes the one it replaces; bands past the count are deleted.
    void setBand(unsigned int band, MG2Band* data);
    MG2Band* getBand(unsigned int band) const { return band < mBands.size() ? mBands[band] : nullptr; }
    unsigned int getNumBands() const { return static_cast<unsigned int>(mBands.size()); }
    unsigned int getIndex() const { return mIndex; }
    LTIGeomRect<int, true> const& getRect() const { return mRect; }

private:
    unsigned int mIndex;
    LTIGeomRect<int, true> mRect;
    std::vector<MG2Band*> mBands;
};

// The description of one image. Subbands are numbered as stored: 0 the coarsest low-pass band,
// then three per level from the coarsest, horizontal high-pass first, then vertical, then both.
// A scale s >= 0 reduces by 2^s, s < 0 magnifies by 2^-s.
class MG2DBInfo {
public:
    MG2DBInfo(Encryption const* cipher, bool decodeLocked, bool isDithered);
    MG2DBInfo(MG2DBInfo const&) = delete;
    MG2DBInfo& operator=(MG2DBInfo const&) = delete;
    virtual ~MG2DBInfo();

    // Serialise users of a shared database when it was made so; else 0 and nothing.
    virtual LT_STATUS beginDecodeX();
    virtual LT_STATUS endDecodeX();
    virtual LT_STATUS lockX();
    virtual LT_STATUS unlockX();
    // A new, initialised database over the same image, or null.
    virtual MG2DBInfo* clone() const = 0;
    virtual LT_STATUS openStream();
    virtual LT_STATUS closeStream();

    // Drops the subband infos; 3 x levels + 1 empty entries.
    LT_STATUS init(unsigned int width, unsigned int height, unsigned int numLevels, unsigned int numBands,
                   unsigned char const* version);
    void setVirtualSupport(LTIGeomRect<int, true> const& support, int scale);
    // Takes the info over (deleting one it replaces); 2 for an index past the last subband,
    // when the info is deleted.
    LT_STATUS setSubbandInfo(unsigned int index, MG2SubbandInfo* info);
    void setIsDithered(bool dithered) { mIsDithered = dithered; }

    // The image's rectangle at scale s, in stored coordinates at scale s + the virtual scale.
    LTIGeomRect<int, true> getVirtualSupport(int scale) const;
    LTIGeomDim<int> getDimsAtScale(int scale) const;
    // The scene (at scale s, image coordinates) moved into stored coordinates, and the stored
    // scale; 8117 when it does not lie inside the image (the results are set all the same).
    LT_STATUS getRealSupport(LTIGeomRect<int, true> const& scene, int scale, LTIGeomRect<int, true>& support,
                             int& storedScale) const;

    // The part of the low-pass (flag 0) or high-pass (flag 1) child in each direction that the
    // parent rectangle's inverse transform needs; empty in a direction where the child has no
    // samples.
    static LTIGeomRect<int, true> getChildSupport(LTIGeomRect<int, true> const& parent, int parentWidth,
                                                  int parentHeight, int xHigh, int yHigh);
    static unsigned long long getNumRecords(LTIGeomRect<int, true> const& block, LTIGeomDim<int> const& recordDims);
    // 8105 for versions above 1.1, else 0.
    static LT_STATUS checkVersion(unsigned char const* version);
    // The size of stored subband `index` of an image; 0 x 0 past the last subband.
    static LTIGeomDim<int> getSubbandDims(unsigned int width, unsigned int height, unsigned int numLevels,
                                          unsigned int index);

    unsigned int getWidth() const { return mWidth; }
    unsigned int getHeight() const { return mHeight; }
    unsigned int getNumLevels() const { return mNumLevels; }
    unsigned int getNumBands() const { return mNumBands; }
    unsigned int getNumSubbands() const { return static_cast<unsigned int>(mSubbands.size()); }
    unsigned char const* getVersion() const { return mVersion; }
    bool hasVirtualSupport() const { return mHasVirtualSupport; }
    int getVirtualScale() const { return mVirtualScale; }
    Encryption const* getCipher() const { return mCipher; }
    bool isDithered() const { return mIsDithered; }
    bool isDecodeLocked() const { return mDecodeLocked; }
    // Null for an absent or empty subband and past the last.
    MG2SubbandInfo* getSubbandInfo(unsigned int index) const;
    LTIGeomDim<int> getSubbandDims(unsigned int index) const;

private:
    void dropSubbands();

    unsigned int mWidth;
    unsigned int mHeight;
    unsigned int mNumLevels;
    unsigned int mNumBands;
    bool mHasVirtualSupport;
    LTIGeomRect<int, true> mVirtualSupport;
    int mVirtualScale;
    Encryption const* mCipher;
    bool mIsDithered;
    bool mDecodeLocked;
    unsigned char mVersion[3];
    std::vector<MG2SubbandInfo*> mSubbands;
    LTUtilMutex mLock;
};

// The database of an image laid out in a stream. The stream is the caller's unless the database
// is a clone; it is opened for init and for each strip, and closed again unless kept open.
class MG2FileDBInfo : public MG2DBInfo {
public:
    MG2FileDBInfo(LTIOStreamInf* stream, Encryption const* cipher, bool isDithered, bool keepStreamOpen,
                  bool cacheBlocks);
    ~MG2FileDBInfo() override;

    MG2DBInfo* clone() const override;
    // 8103 when the stream cannot be opened or closed; 3040 when its file has changed since it
    // was first opened.
    LT_STATUS openStream() override;
    LT_STATUS closeStream() override;

    // Reads the header from the stream's position and every subband's header and block
    // headers: the statuses of the layout's readers, 8103 for a failed seek, 8106 for block
    // tables that do not fit in the stream or blocks that do not tile their subband.
    LT_STATUS init();

    unsigned int getMetadataOffset() const { return mMetadataOffset; }
    LTIOStreamInf* getStream() const { return mStream; }

    // Reads a file header from the stream's position: its metadata offset (0 without one).
    static LT_STATUS getMetadataOffset(LTIOStreamInf& stream, unsigned int& offset);

private:
    LT_STATUS readSubbands(MG2FileHeader const& header);

    LTIOStreamInf* mStream;
    bool mOwnsStream;
    bool mKeepStreamOpen;
    bool mCacheBlocks;
    unsigned int mMetadataOffset;
};

// The grid of blocks of one subband. Blocks tile the subband as a grid, one block per cell.
class MG2SubbandInfo {
public:
    MG2SubbandInfo(unsigned int index, MG2DBInfo& db);
    MG2SubbandInfo(MG2SubbandInfo const&) = delete;
    MG2SubbandInfo& operator=(MG2SubbandInfo const&) = delete;
    virtual ~MG2SubbandInfo();

    virtual bool getIndexForRowCol(unsigned int row, unsigned int col, unsigned int& index) const;
    // False for an index no cell holds.
    virtual bool getRowColForIndex(unsigned int index, unsigned int& row, unsigned int& col) const;
    // The block, and whether the caller must delete it.
    virtual LT_STATUS getBlock(unsigned int index, MG2Block*& block, bool& callerOwns) = 0;

    // The grid from the blocks' rectangles: 8106 unless they tile the subband as a grid (no
    // inverted blocks, no two in one cell, every cell filled, the subband covered exactly).
    LT_STATUS init(unsigned char const* twoBytes, unsigned int numBlocks, LTIGeomRect<int, true> const* blockRects);
    // A regular grid from the cell sizes; 8106 for a size of 0 or below or a grid past the int
    // range.
    LT_STATUS init(unsigned char const* twoBytes, unsigned int numBlocks, unsigned int numRows,
                   unsigned int const* rowHeights, unsigned int numCols, unsigned int const* colWidths);

    LTIGeomRect<int, true> getBlockSupport(unsigned int row, unsigned int col) const;
    LTIGeomRect<int, true> getBlockSupport(unsigned int index) const;
    // The cells whose rows and columns meet the rectangle; false when the rectangle misses the
    // grid.
    bool getRowColBoundForSupport(LTIGeomRect<int, true> const& rect, unsigned int& row0, unsigned int& row1,
                                  unsigned int& col0, unsigned int& col1) const;
    // New arrays of the cell heights and widths, the caller's to delete[].
    void buildSidletRowCol(unsigned int*& rowHeights, unsigned int*& colWidths) const;

    unsigned int getIndex() const { return mIndex; }
    MG2DBInfo& getDB() const { return mDB; }
    unsigned char const* getDitherOffsets() const { return mDitherOffsets; }
    unsigned int getNumBlocks() const { return mNumBlocks; }
    LTIGeomRect<int, true> const& getBounds() const { return mBounds; }
    unsigned int getNumRows() const { return mNumRows; }
    unsigned int getNumCols() const { return mNumCols; }

private:
    // Places block k at its cell; false when the cell is taken or its size is not the block's.
    bool placeBlock(unsigned int k, LTIGeomRect<int, true> const& rect);

    unsigned int mIndex;
    MG2DBInfo& mDB;
    unsigned char mDitherOffsets[2];
    unsigned int mNumBlocks;
    LTIGeomRect<int, true> mBounds;
    unsigned int mNumRows;
    unsigned int mNumCols;
    std::vector<long long> mRowStarts;
    std::vector<long long> mColStarts;
    // Block index + 1 at a block's cell; rows are made when a block lands in them.
    std::vector<std::vector<unsigned int>> mGrid;
    std::vector<unsigned int> mBlockRow;
    std::vector<unsigned int> mBlockCol;
};

// A subband read from the stream: block headers on demand, optionally cached, and one read
// buffer for all its records.
class MG2FileSubbandInfo : public MG2SubbandInfo {
public:
    MG2FileSubbandInfo(unsigned int index, MG2DBInfo& db, LTIOStreamInf& stream, unsigned int subbandOffset);
    ~MG2FileSubbandInfo() override;

    // Reads the header of every block (rects is the caller's scratch of numBlocks entries) and
    // builds the grid; `subbandEnd` is where the subband's data ends.
    LT_STATUS init(bool cacheBlocks, long long subbandEnd, MG2SubbandHeader& header, LTIGeomRect<int, true>* rects);
    // The same with the stream's end known.
    LT_STATUS init(bool cacheBlocks, long long subbandEnd, long long streamEnd, MG2SubbandHeader& header,
                   LTIGeomRect<int, true>* rects);
    LT_STATUS getBlock(unsigned int index, MG2Block*& block, bool& callerOwns) override;
    // Reads `length` bytes at `offset` into the shared buffer: 8103 for a failed seek, 8101 for
    // a short read.
    LT_STATUS fillData(long long offset, unsigned long long length, unsigned char const*& data);
    // As fillData, with `tail` more bytes that may lie past the stream's end (read as FF).
    LT_STATUS fillRecord(long long offset, unsigned long long length, unsigned int tail, unsigned char const*& data);

    LTIOStreamInf& getStream() const { return mStream; }

private:
    LTIOStreamInf& mStream;
    unsigned int mSubbandOffset;
    long long mStreamEnd;
    // Entry i + 1: where block i's data ends (the next block with data starts, or the subband
    // ends).
    std::vector<long long> mBlockStart;
    std::vector<std::unique_ptr<MG2Block>> mCache;
    bool mCacheBlocks;
    std::vector<unsigned char> mBuffer;
};

// A band read from the stream.
class FileBand : public MG2Band {
public:
    FileBand(MG2FileSubbandInfo& subband, long long bandEnd);

    // The band data at the stream's position, for a block of the dimensions.
    LT_STATUS read(LTIOStreamInf& stream, LTIGeomDim<int> const& blockDims, Encryption const* cipher);

    bool isEmpty() const override { return false; }
    unsigned char const* getBits() const override { return mData.getBits(); }
    unsigned char const* getHuffval() const override { return mData.getHuffval(); }
    float getBinWidth() const override { return mData.getBinWidth(); }
    LTIGeomDim<int> getRecordDims() const override
    {
        return LTIGeomDim<int>(mData.getRecordWidth(), mData.getRecordHeight());
    }
    unsigned int getNumRecords() const override { return mData.getNumRecords(); }
    unsigned int getRecordLength(unsigned int record) const override;
    LT_STATUS getRecord(unsigned int record, unsigned char const*& data) override;

    MG2BandData const& getData() const { return mData; }

private:
    MG2BandData mData;
    MG2FileSubbandInfo& mSubband;
    long long mBandEnd;
};

// Walks the blocks of a subband that meet a rectangle, row by row and left to right.
class MG2BlockIter {
public:
    explicit MG2BlockIter(MG2SubbandInfo& subband);
    MG2BlockIter(MG2BlockIter const&) = delete;
    MG2BlockIter& operator=(MG2BlockIter const&) = delete;
    ~MG2BlockIter();

    LT_STATUS begin(LTIGeomRect<int, true> const& rect);
    LT_STATUS next();
    // Null when the walk is over.
    MG2Block* getBlock() const { return mBlock; }

private:
    // From the current cell on, the first that holds a block.
    LT_STATUS settle();
    void release();

    MG2SubbandInfo& mSubband;
    MG2Block* mBlock;
    bool mOwnsBlock;
    bool mActive;
    unsigned int mRow0;
    unsigned int mRow1;
    unsigned int mCol0;
    unsigned int mCol1;
    unsigned int mRow;
    unsigned int mCol;
};

} // namespace DororoDire

#endif
