// Span-clipped splitters of the row decomposers.

#include "Vell/ClippedDraw.h"

#include "Vell/RowProviderInterface.h"

#include <algorithm>
#include <cstdint>

namespace Vell {

ClippedDraw::ClippedDraw(RowProviderInterface* provider, RowSplitter* splitter, bool reversed, bool mirrorsRow)
    : mProvider(provider), mSplitter(splitter), mWidth(0), mReversed(reversed), mMirrorsRow(mirrorsRow)
{
}

ClippedDraw::~ClippedDraw() = default;

void ClippedDraw::setSourceRow(unsigned char* row, int width)
{
    mSplitter->setSourceRow(row, width);
    mWidth = std::max(width, 0);
    mSpans.clear();
    if (mProvider == nullptr)
        return;
    // A row of w pixels holds at most w spans worth copying; a provider that keeps answering
    // is not followed further.
    int const spans = std::min(mProvider->numSpans(), mWidth);
    for (int i = 0; i < spans; ++i) {
        int start = 0;
        int length = 0;
        if (!mProvider->getNextSpan(start, length))
            break;
        std::int64_t const from = std::max<std::int64_t>(start, 0);
        std::int64_t const to = std::min<std::int64_t>(static_cast<std::int64_t>(start) + length, mWidth);
        if (from < to)
            mSpans.push_back(Span{static_cast<int>(from), static_cast<int>(to)});
    }
}

void ClippedDraw::setDestinationIncrement(int increment, int column) { mSplitter->setDestinationIncrement(increment, column); }

void ClippedDraw::copy(unsigned char* destination, int destinationFirst, int sourceFirst, int count)
{
    if (count <= 0)
        return;
    bool const mirrored = mReversed && mMirrorsRow;
    // The run's pixels in the source row itself: lo .. hi - 1.
    int const lo = mirrored ? mWidth - sourceFirst - count : sourceFirst;
    int const hi = lo + count;
    for (Span const& span : mSpans) {
        int const a = std::max(span.start, lo);
        int const b = std::min(span.end, hi);
        if (a >= b)
            continue;
        // A reversed run writes pixel hi - 1 first.
        int const at = mReversed ? destinationFirst + (hi - b) : destinationFirst + (a - lo);
        mSplitter->copy(destination, at, mirrored ? mWidth - b : a, b - a);
    }
}

ClippedColumnDraw::~ClippedColumnDraw() = default;

} // namespace Vell
