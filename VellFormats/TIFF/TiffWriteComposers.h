// How the TIFF writer hands rows to libtiff: gathered into strips or tiles, or coded by the library's fax coder.
#ifndef VELLFORMATS_TIFF_TIFFWRITECOMPOSERS_H
#define VELLFORMATS_TIFF_TIFFWRITECOMPOSERS_H

#include <cstdint>
#include <memory>
#include <vector>

struct tiff;
class CCITTEncoder;

// Stores whole strips or tiles of the directory being written: through libtiff's codec, or,
// for the fax compressions (2, 3, 4), coded by the library's own coder in the directory's fill
// order and stored as they are. Every result of libtiff and the coder is checked. Made before the
// first block is written: it replaces the directory's output buffer.
class TiffBlockStore {
public:
    // `blockWidth`: the pixels of one row of a block (the tile width, or the image width for strips).
    TiffBlockStore(tiff* tif, bool tiled, int blockWidth);
    ~TiffBlockStore();
    TiffBlockStore(TiffBlockStore const&) = delete;
    TiffBlockStore& operator=(TiffBlockStore const&) = delete;

    // False when a fax coder was needed and could not be made, or libtiff's coder got no buffer.
    bool isValid() const;
    bool isFax() const;
    // Writes block `index` of `bytes` bytes (whole rows of the block); false when anything failed.
    bool store(std::uint32_t index, unsigned char* data, std::int64_t bytes);

    // The fax coder set up for the directory's compression, or null for other compressions.
    // The caller owns it; null also when it could not be made (then `needed` is true).
    static CCITTEncoder* newFaxEncoder(tiff* tif, int width, bool& needed);
    // Room for the code of one row of `width` pixels, whatever the row holds.
    static std::int64_t faxRowBound(int width);

private:
    tiff* mTif;
    bool mTiled;
    bool mFaxNeeded;
    bool mBufferReady;
    int mBlockWidth;
    std::unique_ptr<CCITTEncoder> mEncoder;
    std::vector<unsigned char> mCoded;
};

// Rows gathered into strips of the directory's RowsPerStrip, each written whole; the last strip
// holds only the rows left.
class TiffStripComposer {
public:
    TiffStripComposer(tiff* tif, std::int64_t rowBytes, TiffBlockStore& store);
    ~TiffStripComposer();
    TiffStripComposer(TiffStripComposer const&) = delete;
    TiffStripComposer& operator=(TiffStripComposer const&) = delete;

    // False when the strip cannot be held (no RowsPerStrip, or beyond the writer's limit).
    bool isValid() const;
    // Takes `rowBytes` bytes (the row is not changed); false when a strip could not be written.
    bool appendRow(unsigned char* row);
    // Writes a partly filled last strip.
    bool finish();

private:
    bool writeStrip();

    std::int64_t mRowBytes;
    std::uint32_t mRowsPerStrip;
    std::uint32_t mStripIndex;
    std::uint32_t mRowsGathered;
    std::int64_t mStripBytes;
    std::vector<unsigned char> mStrip;
    TiffBlockStore& mStore;
};

// Rows cut into the tiles of one tile row at a time; a tile row is written when it holds
// TileLength rows, or by finish() with its missing rows zero. Tile parts right of the image
// are zero.
class TiffTileComposer {
public:
    TiffTileComposer(tiff* tif, std::int64_t rowBytes, std::int64_t tileRowBytes, TiffBlockStore& store);
    ~TiffTileComposer();
    TiffTileComposer(TiffTileComposer const&) = delete;
    TiffTileComposer& operator=(TiffTileComposer const&) = delete;

    // False for tile sizes libtiff does not agree with, or a tile row beyond the writer's limit.
    bool isValid() const;
    bool appendRow(unsigned char* row);
    bool finish();

private:
    bool writeTileRow();

    std::int64_t mRowBytes;
    std::int64_t mTileRowBytes;
    std::uint32_t mTileLength;
    std::uint32_t mTilesAcross;
    std::uint32_t mRowInTileRow;
    std::uint32_t mTileRowIndex;
    std::int64_t mTileBytes;
    std::vector<unsigned char> mStripe;
    TiffBlockStore& mStore;
    bool mValid;
};

// Strips coded by the library's fax coder as the rows arrive and appended raw to the directory:
// no strip is held whole, so single strips of any height cost one row of code.
class TiffFaxStripWriter {
public:
    // `encoder` is set up for the image width; the writer uses it, the caller keeps it.
    TiffFaxStripWriter(tiff* tif, std::int64_t rowBytes, CCITTEncoder& encoder);
    ~TiffFaxStripWriter();
    TiffFaxStripWriter(TiffFaxStripWriter const&) = delete;
    TiffFaxStripWriter& operator=(TiffFaxStripWriter const&) = delete;

    bool isValid() const;
    bool appendRow(unsigned char* row);
    bool finish();

private:
    bool drain();
    bool endStrip();

    tiff* mTif;
    std::int64_t mRowBytes;
    std::int64_t mRowBound;
    std::uint32_t mRowsPerStrip;
    std::uint32_t mStripIndex;
    std::uint32_t mRowsInStrip;
    std::int64_t mPending;
    std::vector<unsigned char> mCoded;
    CCITTEncoder& mEncoder;
};

#endif
