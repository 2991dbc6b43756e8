// The rows of a MrSID frame, decoded by the file's reader in strips of many rows.
#ifndef VELL_INTERNALFORMATS_MRSID_MRSIDROWITERATOR_H
#define VELL_INTERNALFORMATS_MRSID_MRSIDROWITERATOR_H

#include "Vell/Geometry.h"
#include "Vell/RowIteratorInterface.h"
#include "Vell/RowRegion.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace DororoDire {
class LTIImage;
class LTIImageStage;
class LTINavigator;
} // namespace DororoDire

// Delivers a window of the image (inclusive corners clamped into the image) at full resolution
// or at a scaled size. A scaled size counts only when it is smaller than the image both ways.
//
// A scaled window is read at the level levelFor chooses: the largest halving (up to the image's
// coarsest level) at which the window, halved that many times with the remainder dropped, still
// covers the scaled size both ways. The sizes the frame offers are exactly those halvings, and
// they are delivered as the decoder's samples of that level; any other scaled size takes the
// nearest sample of that level's window, so no pixel ever comes from outside the window.
//
// Rows are decoded in strips of at most 200 MiB (at least 10 rows, at most the rows wanted),
// each into a scene buffer of its own under the process-wide codec mutex, which is held for the
// strip's decode only, then exported into the strip buffer. The strip buffer starts as 0xFF
// bytes, and exports leave the fourth byte of a 32-bit pixel alone, so RGB pixels have alpha 255.
//
// Pixels: 8 bits one gray sample, 16 bits one unsigned 16-bit sample in the machine's order,
// 32 bits red, green, blue and 255. A strip that fails to decode (a damaged file, a missing or
// wrong password, an interrupt) throws FormatCodecException type 8 from getRow, as does a row
// asked outside beginReadingRows and numRows(); a buffer smaller than a row throws type 6. A
// file whose size or modification time has changed since the reader opened it (status 3040)
// throws type 8 saying so: 'MrSID file "<name>" has changed since it was opened'. The iterator
// uses the stage it is given, which must outlive it.
class MrSidRowIteratorUC : public Vell::SubSamplingRowIteratorInterface {
public:
    // pixelBits is 8, 16 or 32; the stage's pixels must fit it (beginReadingRows refuses others
    // with FormatCodecException type 10).
    MrSidRowIteratorUC(DororoDire::LTIImageStage* stage, int imageHeight, int imageWidth, int pixelBits);
    ~MrSidRowIteratorUC() override;
    MrSidRowIteratorUC(MrSidRowIteratorUC const&) = delete;
    MrSidRowIteratorUC& operator=(MrSidRowIteratorUC const&) = delete;

    int rowBytes() override;
    void getRow(Vell::DataBuffer* row) override;
    bool incrementRowPointer() override;
    int numRows() override;
    int numColumns() override;
    void beginReadingRows() override;
    void doneReadingRows() override;
    void setRegionToExtents() override;
    void setStart(int row, int column) override;
    void getStart(int& row, int& column) override;
    void setEnd(int lastRow, int lastColumn) override;
    void getEnd(int& lastRow, int& lastColumn) override;
    void setScaledSize(Vell::Size const& size) override;
    void resetScaleFactor() override;
    // Bytes of a delivered row as fixed by beginReadingRows.
    virtual int scaledRowBytes();

    // The image's coarsest level: its minimum magnification as a level, no finer than the
    // magnifications it reads; 0 when it has none below 1.
    static int coarsestLevel(DororoDire::LTIImage const& image);
    // The level a window of `region` read at `scaled` comes from; 0 when the coarsest level is
    // below 1 or nothing smaller covers the scaled size.
    static int levelFor(Vell::Size const& region, Vell::Size const& scaled, int coarsestLevel);
    // Rows decoded at once for rows of `rowBytes` when `rows` are wanted: `stripBytes` of rows,
    // at least 10, at most `rows`.
    static constexpr long long kDefaultStripBytes = 200LL * 1048576LL;
    static int stripRowsFor(long long rowBytes, int rows, long long stripBytes = kDefaultStripBytes);
    // The strip budget of later reads (kDefaultStripBytes unless set); tests set less to read
    // small images in many strips.
    void setStripBytes(long long bytes) { mStripBytes = bytes; }

    // What beginReadingRows chose, for tests and benchmarks.
    int level() const { return mLevel; }
    int stripRows() const { return mStripRows; }

private:
    void checkPixels() const;
    // Decodes the strip whose first row is source row `top` of the level's window.
    void loadStrip(int top);
    void releaseStrip();

    DororoDire::LTIImageStage* mStage;
    Vell::RowRegion mRegion;
    int mImageHeight;
    int mImageWidth;
    int mPixelBits;
    long long mStripBytes;
    Vell::Size mScaledSize;
    bool mScaled;

    // Fixed by beginReadingRows.
    bool mReading;
    int mLevel;
    int mColumns;
    int mRows;
    int mCurrentRow;
    // The level's window: its first column and row at the level and its size.
    int mSceneX;
    int mSceneY;
    int mSourceColumns;
    int mSourceRows;
    // Source column of each delivered column; empty when they are the same.
    std::vector<int> mColumnSource;
    std::unique_ptr<DororoDire::LTINavigator> mNavigator;
    std::vector<unsigned char> mStrip;
    std::size_t mStripRowBytes;
    int mStripRows;
    // Source rows [mStripTop, mStripTop + mStripHeight) are in the strip; none when mStripTop < 0.
    int mStripTop;
    int mStripHeight;
};

#endif
