// The memory that image stages decode scenes into: one plane of samples per band, and a window
// of it that imports and exports work on.
#ifndef DORORODIRE_LTI_SCENEBUFFER_H
#define DORORODIRE_LTI_SCENEBUFFER_H

#include "mrsid/lt_ioStreamInf.h"
#include "mrsid/lt_status.h"
#include "mrsid/lti_pixel.h"

namespace DororoDire {

// Sample (x, y) of band b lies at plane b + (y x totalNumCols + x) x width(b), in native byte
// order. The window is the part that imports and exports see; it always lies inside the total
// area (a window asked for beyond it is cut to it) and a view always lies inside its parent's
// window (a view at or past the parent's edge is empty). Sizes are computed in 64 bits.
//
// With caller planes the buffer keeps the caller's array of plane pointers, which, with the
// planes, must outlive it and be large enough; with its own planes it allocates zero-filled ones.
// Views share their parent's planes and must go first. Constructors throw LTUtilException with 8
// when memory runs out or a plane would not fit in memory, and with 2 for a null caller plane.
//
// A buffer serves one thread at a time: the single-block BSQ import and export use a scratch
// array of the buffer, so even two const exports of one buffer must not run at once.
// Outside memory is laid out as packed rows of windowNumCols samples. Memory that an export
// allocates is new[] memory (unsigned char, and void* for the pointer array) that the caller
// deletes with delete[].
class LTISceneBuffer {
public:
    LTISceneBuffer(LTIPixel const& pixelProps, unsigned int totalNumCols, unsigned int totalNumRows, void** data);
    LTISceneBuffer(LTIPixel const& pixelProps, unsigned int totalNumCols, unsigned int totalNumRows,
                   unsigned int windowColOffset, unsigned int windowRowOffset, unsigned int windowNumCols,
                   unsigned int windowNumRows, void** data);
    // A view of the parent's window at (colOffset, rowOffset) of numCols x numRows.
    LTISceneBuffer(LTISceneBuffer const& parent, unsigned int colOffset, unsigned int rowOffset, unsigned int numCols,
                   unsigned int numRows);
    // A view of the rest of the parent's window from (colOffset, rowOffset).
    LTISceneBuffer(LTISceneBuffer const& parent, unsigned int colOffset, unsigned int rowOffset);
    LTISceneBuffer(LTISceneBuffer const&) = delete;
    LTISceneBuffer& operator=(LTISceneBuffer const&) = delete;
    ~LTISceneBuffer();

    LTIPixel const& getPixelProps() const { return *mPixelProps; }
    unsigned short getNumBands() const { return mNumBands; }
    unsigned int getTotalNumCols() const { return mTotalNumCols; }
    unsigned int getTotalNumRows() const { return mTotalNumRows; }
    unsigned int getWindowColOffset() const { return mWindowColOffset; }
    unsigned int getWindowRowOffset() const { return mWindowRowOffset; }
    unsigned int getWindowNumCols() const { return mWindowNumCols; }
    unsigned int getWindowNumRows() const { return mWindowNumRows; }
    unsigned long long getTotalNumPixels() const;
    unsigned long long getWindowNumPixels() const;
    void** getTotalBSQData() const { return mTotalBSQData; }
    void* getTotalBandData(unsigned short band) const { return mTotalBSQData[band]; }
    void** getWindowBSQData() const { return mWindowBSQData; }
    void* getWindowBandData(unsigned short band) const { return mWindowBSQData[band]; }

    // Addresses only: nothing checks the band or the coordinates.
    void* getTotalSample(unsigned int x, unsigned int y, unsigned short band) const;
    void* getWindowSample(unsigned int x, unsigned int y, unsigned short band) const;
    // Whether total coordinates (x, y) lie in the window; an empty window holds no point.
    bool inWindow(unsigned int x, unsigned int y) const;
    // value rounded up to a multiple of alignment; value itself for alignment 0.
    static unsigned int addAlignment(unsigned int value, unsigned int alignment);

    // Imports and exports return 0 or a status; 2 for a null array or band pointer where memory
    // is needed. A stream that moves fewer bytes than asked gives its last error (1 when it has
    // none) and leaves the window unchanged.
    // One array per band.
    LT_STATUS importDataBSQ(void const* const* bands);
    // One block, band after band.
    LT_STATUS importDataBSQ(void const* data);
    LT_STATUS importDataBSQ(LTIOStreamInf& stream);
    // Band-interleaved by pixel, each sample in its own band's width.
    LT_STATUS importDataBIP(void const* data);
    LT_STATUS importDataBIP(LTIOStreamInf& stream);
    // The part of src's window band srcBand that fits this window, into band dstBand; 2 for a
    // band that does not exist, 50001 for bands of different widths.
    LT_STATUS importDataBand(unsigned short dstBand, LTISceneBuffer const& src, unsigned short srcBand);
    // With a null `bands`, allocates the pointer array and one array per band; when an array
    // cannot be allocated (8), those allocated so far are the caller's.
    LT_STATUS exportDataBSQ(void**& bands) const;
    LT_STATUS exportDataBSQ(void*& data) const;
    LT_STATUS exportDataBSQ(LTIOStreamInf& stream) const;
    // Bands of widths 1, 2 or 4, all alike (else 50001; a block allocated here is still the
    // caller's).
    LT_STATUS exportDataBIP(void*& data) const;
    // Bands of one width (else 50001), written one row at a time.
    LT_STATUS exportDataBIP(LTIOStreamInf& stream) const;
    // Sample (c, r) of band b to dst + r x rowStride + c x pixelStride + b x bandStride; no other
    // byte is written. 2 for a null destination of a window that is not empty, else 0.
    LT_STATUS exportData(void* dst, unsigned int pixelStride, unsigned int rowStride, unsigned int bandStride) const;
    // Reverses the bytes of every window sample of 2, 4 or 8 bytes.
    void byteSwap();

    // Merges src's window into this window from its origin, over the part both windows share.
    // Without a no-data pixel every pixel is copied. With one, the source and this buffer must
    // share one sample type among unsigned and signed 8- and 16-bit and 32-bit float, and the
    // no-data pixel must have at least this buffer's bands (else 50001, nothing written): a
    // source pixel that equals the no-data pixel in every band leaves the destination as it is,
    // any other replaces it. 8 when memory runs out.
    LT_STATUS importData(LTISceneBuffer const& src, LTIPixel const* noData);
    // As importData, and with fuzz > 0 a source pixel close to no-data does not replace a
    // destination pixel that holds data: with the threshold T = 16 x bands / min(fuzz, 1) and
    // d2, e2 the squared distances of source and destination from no-data, the source replaces
    // the destination when the destination is exactly no-data, d2 > T, e2 < T or d2 > 2 x e2.
    LT_STATUS importDataFuzzyNoData(LTISceneBuffer const& src, LTIPixel const* noData, double fuzz);

private:
    void init(LTIPixel const& pixelProps, unsigned int totalNumCols, unsigned int totalNumRows,
              unsigned int windowColOffset, unsigned int windowRowOffset, unsigned int windowNumCols,
              unsigned int windowNumRows, void** data);
    void release();
    // Bytes of one band of the window, packed.
    std::size_t windowBandBytes(unsigned short band) const;
    // Bytes of the whole window, packed.
    std::size_t windowBytes() const;
    // The common width of all bands; 0 when they differ.
    unsigned int commonSampleWidth() const;
    // The single-block layout over the scratch array.
    void pointScratchAt(unsigned char* block) const;
    LT_STATUS importBands(void const* const* bands);
    void exportBands(void* const* bands) const;

    void** mTotalBSQData;
    void** mWindowBSQData;
    bool mOwnsData;
    void** mBandScratch;
    unsigned int* mSampleWidths;
    LTIPixel* mPixelProps;
    unsigned short mNumBands;
    unsigned int mTotalNumCols;
    unsigned int mTotalNumRows;
    unsigned int mWindowColOffset;
    unsigned int mWindowRowOffset;
    unsigned int mWindowNumCols;
    unsigned int mWindowNumRows;
};

} // namespace DororoDire

#endif
