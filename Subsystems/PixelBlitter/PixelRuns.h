#ifndef VELL_SUBSYSTEMS_PIXELBLITTER_PIXELRUNS_H
#define VELL_SUBSYSTEMS_PIXELBLITTER_PIXELRUNS_H

#include "Subsystems/PixelBlitter/BlitInterfaces.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// The shared machinery of the byte-addressed kernels (8 to 128 bits a pixel). Every stitcher,
// splitter and copier moves a run of pixels from a source walk to a destination walk; what
// differs between them is only where the two walks start and which way they step, and the
// write rule (plain, keyed, alpha, blended). moveRun is that one loop; the templates below set
// up the walks from the calls of the blit interfaces; the named kernel classes fix the pixel
// type, the write rule and the progression.
//
// Pixels are moved whole in memory order through memcpy, so rows need no alignment.

namespace PixelBlit {

template <class P>
inline P load(unsigned char const* at)
{
    P value;
    std::memcpy(&value, at, sizeof(P));
    return value;
}

template <class P>
inline void store(unsigned char* at, P const& value)
{
    std::memcpy(at, &value, sizeof(P));
}

// A key taken from the first bytes of a pixel value, in memory order.
template <class P>
inline P keyOf(Vell::ImagePixel const& pixel)
{
    return load<P>(pixel.data());
}

// Write rules. kBlock says that a forward run may go as one block copy.
template <class P>
struct CopyPixel {
    static constexpr bool kBlock = true;
    void operator()(unsigned char* d, unsigned char const* s) const { store(d, load<P>(s)); }
};

// A source pixel equal to the key (all its bytes) leaves the destination pixel as it is. The
// destination keeps its value by being stored back, so that runs vectorise as blends.
template <class P>
struct KeyedCopy {
    static constexpr bool kBlock = false;
    P key;
    void operator()(unsigned char* d, unsigned char const* s) const
    {
        P const value = load<P>(s);
        store(d, value == key ? load<P>(d) : value);
    }
};

// A 32-bit pixel whose fourth byte (alpha) is 0 leaves the destination; others are copied whole.
struct AlphaCopy {
    static constexpr bool kBlock = false;
    void operator()(unsigned char* d, unsigned char const* s) const
    {
        std::uint32_t const value = load<std::uint32_t>(s);
        store(d, s[3] == 0 ? load<std::uint32_t>(d) : value);
    }
};

// Pixel k of a run goes from src + k * srcStep pixels to dst + k * dstStep pixels.
template <std::size_t kSize, class Write>
inline void moveRun(unsigned char* dst, std::ptrdiff_t dstStep, unsigned char const* src, std::ptrdiff_t srcStep,
                    int count, Write const& write)
{
    if (count <= 0)
        return;
    std::size_t const n = static_cast<std::size_t>(count);
    if (dstStep == 1 && srcStep == 1) {
        if constexpr (Write::kBlock) {
            std::memmove(dst, src, n * kSize);
            return;
        }
        for (std::size_t k = 0; k < n; ++k)
            write(dst + k * kSize, src + k * kSize);
        return;
    }
    if (dstStep == -1 && srcStep == 1) {
        unsigned char* last = dst - (n - 1) * kSize;
        for (std::size_t k = 0; k < n; ++k)
            write(last + (n - 1 - k) * kSize, src + k * kSize);
        return;
    }
    for (std::size_t k = 0; k < n; ++k) {
        std::ptrdiff_t const i = static_cast<std::ptrdiff_t>(k);
        write(dst + i * dstStep * static_cast<std::ptrdiff_t>(kSize),
              src + i * srcStep * static_cast<std::ptrdiff_t>(kSize));
    }
}

// Stores value into count pixels from dst on.
template <class P>
inline void fillRun(unsigned char* dst, P const& value, int count)
{
    if (count <= 0)
        return;
    std::size_t const n = static_cast<std::size_t>(count);
    if constexpr (sizeof(P) == 1) {
        unsigned char byte;
        std::memcpy(&byte, &value, 1);
        std::memset(dst, byte, n);
        return;
    }
    for (std::size_t k = 0; k < n; ++k)
        store(dst + k * sizeof(P), value);
}

inline std::ptrdiff_t at(std::ptrdiff_t index, std::size_t size) { return index * static_cast<std::ptrdiff_t>(size); }

// Row stitcher: progression 0 forward, any other reversed; a reversed destination starts at its
// last pixel only for progression 1. The source row is row k of the block.
template <class P, class Write>
class RowStitcherT : public Vell::RowStitcher {
public:
    static constexpr std::size_t kSize = sizeof(P);

    explicit RowStitcherT(int progression, Write write = Write())
        : mProgression(progression), mDestination(nullptr), mSourceOffset(0), mIndex(0), mWrite(write)
    {
    }

    void setSourceIncrement(int rowBytes, int k) override
    {
        mSourceOffset = static_cast<std::ptrdiff_t>(k) * (rowBytes / static_cast<int>(kSize));
    }

    void setDestination(unsigned char* destination, int index, int count) override
    {
        mDestination = destination;
        mIndex = index;
        if (mProgression == kRowReversed)
            mIndex += static_cast<std::ptrdiff_t>(count) - 1;
    }

    void blit(unsigned char* source, int start, int count) override
    {
        if (count <= 0)
            return;
        unsigned char const* s = source + at(mSourceOffset + start, kSize);
        if (mProgression == kRowForward) {
            moveRun<kSize>(mDestination + at(mIndex, kSize), 1, s, 1, count, mWrite);
            mIndex += count;
        } else {
            moveRun<kSize>(mDestination + at(mIndex, kSize), -1, s, 1, count, mWrite);
            mIndex -= count;
        }
    }

    int progression() const { return mProgression; }
    Write const& rule() const { return mWrite; }

private:
    int mProgression;
    unsigned char* mDestination;
    std::ptrdiff_t mSourceOffset;
    std::ptrdiff_t mIndex;
    Write mWrite;
};

// Column stitcher: reads down source column k with the block's row stride. Progression 2
// forward, any other reversed; a reversed destination starts at its last pixel only for 3.
// Base is ColumnStitcher for the plain forms (which add the adjacent row) and RowStitcher for
// the transparent ones.
template <class P, class Write, class Base>
class ColumnStitcherT : public Base {
public:
    static constexpr std::size_t kSize = sizeof(P);

    explicit ColumnStitcherT(int progression, Write write = Write())
        : mProgression(progression), mDestination(nullptr), mAdjacent(nullptr), mStride(0), mSide(1), mColumn(0),
          mIndex(0), mWrite(write)
    {
    }

    void setSourceIncrement(int rowBytes, int k) override
    {
        mStride = rowBytes / static_cast<int>(kSize);
        mColumn = k;
    }

    void setDestination(unsigned char* destination, int index, int count) override
    {
        mDestination = destination;
        mAdjacent = nullptr;
        mIndex = index;
        if (mProgression == Vell::RowStitcher::kColumnReversed)
            mIndex += static_cast<std::ptrdiff_t>(count) - 1;
    }

    void blit(unsigned char* source, int start, int count) override
    {
        if (count <= 0)
            return;
        unsigned char const* s = source + at(static_cast<std::ptrdiff_t>(start) * mStride + mColumn, kSize);
        std::ptrdiff_t const step = mProgression == Vell::RowStitcher::kColumnForward ? 1 : -1;
        moveRun<kSize>(mDestination + at(mIndex, kSize), step, s, mStride, count, mWrite);
        if (mAdjacent != nullptr)
            moveRun<kSize>(mAdjacent + at(mIndex, kSize), step, s + at(mSide, kSize), mStride, count, CopyPixel<P>());
        mIndex += step * count;
    }

    int progression() const { return mProgression; }
    Write const& rule() const { return mWrite; }

protected:
    void adjacent(unsigned char* row, int side)
    {
        mAdjacent = row;
        mSide = side > 0 ? 1 : -1;
    }

private:
    int mProgression;
    unsigned char* mDestination;
    unsigned char* mAdjacent;
    std::ptrdiff_t mStride;
    std::ptrdiff_t mSide;
    std::ptrdiff_t mColumn;
    std::ptrdiff_t mIndex;
    Write mWrite;
};

template <class P>
class PlainColumnStitcherT : public ColumnStitcherT<P, CopyPixel<P>, Vell::ColumnStitcher> {
public:
    explicit PlainColumnStitcherT(int progression) : ColumnStitcherT<P, CopyPixel<P>, Vell::ColumnStitcher>(progression)
    {
    }
    void setAdjacentDestination(unsigned char* adjacent, int side) override { this->adjacent(adjacent, side); }
};

// How a splitter reads a reversed run: plain splitters mirror the whole source row (the k-th
// written pixel is src[L - 1 - srcIndex - k]); keyed and blending ones reverse within the window
// (src[srcIndex + count - 1 - k]).
enum class Reversal {
    kMirrorRow,
    kWithinWindow
};

// Where the k-th written pixel of a splitter comes from: start and step of the source walk.
inline std::ptrdiff_t splitSourceStart(bool forward, Reversal reversal, int length, int sourceIndex, int count)
{
    if (forward)
        return sourceIndex;
    if (reversal == Reversal::kMirrorRow)
        return static_cast<std::ptrdiff_t>(length) - 1 - sourceIndex;
    return static_cast<std::ptrdiff_t>(sourceIndex) + count - 1;
}

// Row splitter: progression 0 forward, any other reversed.
template <class P, class Write, Reversal kReversal>
class RowSplitterT : public Vell::RowSplitter {
public:
    static constexpr std::size_t kSize = sizeof(P);

    explicit RowSplitterT(int progression, Write write = Write())
        : mProgression(progression), mSource(nullptr), mLength(0), mWrite(write)
    {
    }

    void setSourceRow(unsigned char* source, int length) override
    {
        mSource = source;
        mLength = length;
    }

    void setDestinationIncrement(int, int) override {}

    void copy(unsigned char* destination, int index, int sourceIndex, int count) override
    {
        if (count <= 0)
            return;
        bool const forward = mProgression == kRowForward;
        unsigned char const* s = mSource + at(splitSourceStart(forward, kReversal, mLength, sourceIndex, count), kSize);
        moveRun<kSize>(destination + at(index, kSize), 1, s, forward ? 1 : -1, count, mWrite);
    }

    int progression() const { return mProgression; }
    Write const& rule() const { return mWrite; }

private:
    int mProgression;
    unsigned char* mSource;
    int mLength;
    Write mWrite;
};

// Column splitter: writes down destination column `column` with a stride in pixels.
// Progression 2 forward, any other reversed.
template <class P, class Write, Reversal kReversal, class Base>
class ColumnSplitterT : public Base {
public:
    static constexpr std::size_t kSize = sizeof(P);

    explicit ColumnSplitterT(int progression, Write write = Write())
        : mProgression(progression), mSource(nullptr), mAdjacent(nullptr), mSide(1), mLength(0), mColumn(0), mStride(0),
          mWrite(write)
    {
    }

    void setSourceRow(unsigned char* source, int length) override
    {
        mSource = source;
        mLength = length;
        mAdjacent = nullptr;
    }

    void setDestinationIncrement(int stride, int column) override
    {
        mStride = stride;
        mColumn = column;
    }

    void copy(unsigned char* destination, int index, int sourceIndex, int count) override
    {
        if (count <= 0)
            return;
        bool const forward = mProgression == Vell::RowSplitter::kColumnForward;
        std::ptrdiff_t const first = splitSourceStart(forward, kReversal, mLength, sourceIndex, count);
        std::ptrdiff_t const step = forward ? 1 : -1;
        unsigned char* d = destination + at(static_cast<std::ptrdiff_t>(index) * mStride + mColumn, kSize);
        moveRun<kSize>(d, mStride, mSource + at(first, kSize), step, count, mWrite);
        if (mAdjacent != nullptr)
            moveRun<kSize>(d + at(mSide, kSize), mStride, mAdjacent + at(first, kSize), step, count, CopyPixel<P>());
    }

    int progression() const { return mProgression; }
    Write const& rule() const { return mWrite; }

protected:
    void adjacent(unsigned char* row, int side)
    {
        mAdjacent = row;
        mSide = side > 0 ? 1 : -1;
    }

private:
    int mProgression;
    unsigned char* mSource;
    unsigned char* mAdjacent;
    std::ptrdiff_t mSide;
    int mLength;
    std::ptrdiff_t mColumn;
    std::ptrdiff_t mStride;
    Write mWrite;
};

template <class P>
class PlainColumnSplitterT : public ColumnSplitterT<P, CopyPixel<P>, Reversal::kMirrorRow, Vell::ColumnSplitter> {
public:
    explicit PlainColumnSplitterT(int progression)
        : ColumnSplitterT<P, CopyPixel<P>, Reversal::kMirrorRow, Vell::ColumnSplitter>(progression)
    {
    }
    void setAdjacentRow(unsigned char* adjacent, int side) override { this->adjacent(adjacent, side); }
};

// Pixel copier: copy through the write rule, draw always fills (the key never applies).
template <class P, class Write>
class PixelCopierT : public Vell::PixelCopier {
public:
    static constexpr std::size_t kSize = sizeof(P);

    explicit PixelCopierT(Write write = Write()) : mWrite(write) {}

    void copy(unsigned char* destination, int destinationIndex, unsigned char* source, int sourceIndex,
              int count) override
    {
        moveRun<kSize>(destination + at(destinationIndex, kSize), 1, source + at(sourceIndex, kSize), 1, count, mWrite);
    }

    void draw(unsigned char* destination, int index, Vell::ImagePixel pixel, int count) override
    {
        fillRun(destination + at(index, kSize), keyOf<P>(pixel), count);
    }

    Write const& rule() const { return mWrite; }

private:
    Write mWrite;
};

// Column pixel copier: progression 2 forward, any other reversed within the window.
template <class P>
class ColumnPixelCopierT : public Vell::PixelColumnCopier {
public:
    static constexpr std::size_t kSize = sizeof(P);

    explicit ColumnPixelCopierT(int progression) : mColumn(0), mStride(0), mProgression(progression) {}

    void setDestinationIncrement(int stride, int column) override
    {
        mStride = stride;
        mColumn = column;
    }

    void copy(unsigned char* destination, int row, unsigned char* source, int sourceIndex, int count) override
    {
        if (count <= 0)
            return;
        bool const forward = mProgression == Vell::RowStitcher::kColumnForward;
        std::ptrdiff_t const first = splitSourceStart(forward, Reversal::kWithinWindow, 0, sourceIndex, count);
        moveRun<kSize>(destination + at(static_cast<std::ptrdiff_t>(row) * mStride + mColumn, kSize), mStride,
                       source + at(first, kSize), forward ? 1 : -1, count, CopyPixel<P>());
    }

    int progression() const { return mProgression; }

private:
    std::ptrdiff_t mColumn;
    std::ptrdiff_t mStride;
    int mProgression;
};

// The forms every width has.
template <class P>
using PlainRowStitcher = RowStitcherT<P, CopyPixel<P>>;
template <class P>
using KeyedRowStitcher = RowStitcherT<P, KeyedCopy<P>>;
template <class P>
using KeyedColumnStitcher = ColumnStitcherT<P, KeyedCopy<P>, Vell::RowStitcher>;
template <class P>
using PlainRowSplitter = RowSplitterT<P, CopyPixel<P>, Reversal::kMirrorRow>;
template <class P>
using KeyedRowSplitter = RowSplitterT<P, KeyedCopy<P>, Reversal::kWithinWindow>;
template <class P>
using KeyedColumnSplitter = ColumnSplitterT<P, KeyedCopy<P>, Reversal::kWithinWindow, Vell::RowSplitter>;
template <class P>
using PlainPixelCopier = PixelCopierT<P, CopyPixel<P>>;
template <class P>
using KeyedPixelCopier = PixelCopierT<P, KeyedCopy<P>>;

} // namespace PixelBlit

#endif
