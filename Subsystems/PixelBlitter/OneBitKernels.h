#ifndef VELL_SUBSYSTEMS_PIXELBLITTER_ONEBITKERNELS_H
#define VELL_SUBSYSTEMS_PIXELBLITTER_ONEBITKERNELS_H

#include "Subsystems/PixelBlitter/BlitInterfaces.h"

#include <cstddef>

// The 1-bit kernels. They follow the 8-bit model (same interfaces, progressions and rules of
// which pixel goes where) on rows packed eight pixels a byte, most significant bit first, and
// work a run of equal bits at a time. Transparency takes no key: a 0 bit is transparent, so a
// transparent copy is the OR of source into destination. No 1-bit class has an adjacent row.
// Indices and counts are in pixels (bits); setSourceIncrement takes bytes per row.

namespace PixelBlit {

// A 1-bit row stitcher. Progression 0 forward, 1 reversed (a reversed destination starts at
// its last pixel); the transparent form writes nothing for any other progression.
class OneBitRowStitcherCore : public Vell::RowStitcher {
public:
    OneBitRowStitcherCore(int progression, bool onesOnly);
    void setSourceIncrement(int rowBytes, int k) override;
    void setDestination(unsigned char* destination, int index, int count) override;
    void blit(unsigned char* source, int start, int count) override;
    int progression() const { return mProgression; }

private:
    int mProgression;
    bool mOnesOnly;
    unsigned char* mDestination;
    std::ptrdiff_t mIndex;
    std::ptrdiff_t mSourceOffset;
};

// A stitcher reading bit `column` down the rows of a source block. Progression 2 forward, 3
// reversed; any other writes nothing.
class OneBitColumnStitcherCore : public Vell::RowStitcher {
public:
    OneBitColumnStitcherCore(int progression, bool onesOnly);
    void setSourceIncrement(int rowBytes, int column) override;
    void setDestination(unsigned char* destination, int index, int count) override;
    void blit(unsigned char* source, int start, int count) override;
    int progression() const { return mProgression; }

private:
    int mProgression;
    bool mOnesOnly;
    unsigned char* mDestination;
    std::ptrdiff_t mStride;
    std::ptrdiff_t mByteColumn;
    unsigned char mMask;
    std::ptrdiff_t mIndex;
};

// A row splitter: progression 0 forward; any other mirrors the whole source row (destination
// bit a + k is source bit L - 1 - srcIndex - k).
class OneBitRowSplitterCore : public Vell::RowSplitter {
public:
    OneBitRowSplitterCore(int progression, bool onesOnly);
    void setSourceRow(unsigned char* source, int length) override;
    void setDestinationIncrement(int stride, int column) override;
    void copy(unsigned char* destination, int index, int sourceIndex, int count) override;
    int progression() const { return mProgression; }

private:
    int mProgression;
    bool mOnesOnly;
    unsigned char const* mSource;
    int mLength;
};

// A splitter writing bit `column` down destination rows of (width + 7) / 8 bytes. Progression 2
// forward; any other mirrors the whole source row.
class OneBitColumnSplitterCore : public Vell::RowSplitter {
public:
    OneBitColumnSplitterCore(int progression, bool onesOnly);
    void setSourceRow(unsigned char* source, int length) override;
    void setDestinationIncrement(int width, int column) override;
    void copy(unsigned char* destination, int index, int sourceIndex, int count) override;
    int progression() const { return mProgression; }

private:
    int mProgression;
    bool mOnesOnly;
    unsigned char const* mSource;
    int mLength;
    std::ptrdiff_t mByteColumn;
    unsigned char mMask;
    std::ptrdiff_t mStride;
};

} // namespace PixelBlit

class OneBitLeftRightRowStitcher : public PixelBlit::OneBitRowStitcherCore {
public:
    OneBitLeftRightRowStitcher();
    ~OneBitLeftRightRowStitcher() override;
};

class OneBitRightLeftRowStitcher : public PixelBlit::OneBitRowStitcherCore {
public:
    OneBitRightLeftRowStitcher();
    ~OneBitRightLeftRowStitcher() override;
};

class OneBitTransparentRowRowStitcher : public PixelBlit::OneBitRowStitcherCore {
public:
    explicit OneBitTransparentRowRowStitcher(Vell::RowStitcher::Progression progression);
    ~OneBitTransparentRowRowStitcher() override;
};

class OneBitColumnRowStitcher : public PixelBlit::OneBitColumnStitcherCore {
public:
    explicit OneBitColumnRowStitcher(Vell::RowStitcher::Progression progression);
    ~OneBitColumnRowStitcher() override;
};

class OneBitTransparentColumnRowStitcher : public PixelBlit::OneBitColumnStitcherCore {
public:
    explicit OneBitTransparentColumnRowStitcher(Vell::RowStitcher::Progression progression);
    ~OneBitTransparentColumnRowStitcher() override;
};

class OneBitRowSplitter : public PixelBlit::OneBitRowSplitterCore {
public:
    explicit OneBitRowSplitter(Vell::RowSplitter::Progression progression);
    ~OneBitRowSplitter() override;
};

class OneBitTransparentRowSplitter : public PixelBlit::OneBitRowSplitterCore {
public:
    explicit OneBitTransparentRowSplitter(Vell::RowSplitter::Progression progression);
    ~OneBitTransparentRowSplitter() override;
};

class OneBitColumnRowSplitter : public PixelBlit::OneBitColumnSplitterCore {
public:
    explicit OneBitColumnRowSplitter(Vell::RowSplitter::Progression progression);
    ~OneBitColumnRowSplitter() override;
};

class OneBitTransparentColumnRowSplitter : public PixelBlit::OneBitColumnSplitterCore {
public:
    explicit OneBitTransparentColumnRowSplitter(Vell::RowSplitter::Progression progression);
    ~OneBitTransparentColumnRowSplitter() override;
};

class OneBitPixelCopier : public Vell::PixelCopier {
public:
    OneBitPixelCopier();
    ~OneBitPixelCopier() override;
    void copy(unsigned char* destination, int destinationIndex, unsigned char* source, int sourceIndex,
              int count) override;
    // Writes count bits of the pixel's first byte (any non-zero byte is 1).
    void draw(unsigned char* destination, int index, Vell::ImagePixel pixel, int count) override;
};

// Copies only 1 bits; draw writes 0 bits too.
class OneBitTransparentPixelCopier : public OneBitPixelCopier {
public:
    OneBitTransparentPixelCopier();
    ~OneBitTransparentPixelCopier() override;
    void copy(unsigned char* destination, int destinationIndex, unsigned char* source, int sourceIndex,
              int count) override;
};

// Writes source bits down bit `column` of destination rows strideBytes apart. Progression 2
// forward; any other reverses within the window, filling from the last row upwards.
class OneBitColumnPixelCopier : public Vell::PixelColumnCopier {
public:
    explicit OneBitColumnPixelCopier(Vell::RowStitcher::Progression progression);
    ~OneBitColumnPixelCopier() override;
    void setDestinationIncrement(int strideBytes, int column) override;
    void copy(unsigned char* destination, int row, unsigned char* source, int sourceIndex, int count) override;
    int progression() const { return mProgression; }

private:
    std::ptrdiff_t mByteColumn;
    unsigned char mMask;
    std::ptrdiff_t mStride;
    int mProgression;
};

// Answers, for non-decreasing x along one row, how many pixels remain in x's run.
class OneBitScanner : public Vell::BitonalScanner {
public:
    explicit OneBitScanner(int width);
    ~OneBitScanner() override;
    void setRow(unsigned char const* row) override;
    // Pixels from x to the end of its run, its bit into value; 0 (value untouched) for an x
    // before the current run; width - x at or beyond the row's end.
    int getRun(int x, int& value) override;

private:
    int mWidth;
    unsigned char const* mCursor;
    int mEnd;
    int mBitPos;
    int mBitsLeft;
    int mRunStart;
    int mRunValue;
};

#endif
