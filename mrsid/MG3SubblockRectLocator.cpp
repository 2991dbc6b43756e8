// Which subblocks of an MG3 image carry coefficients of a rectangle between two levels.
#include "mrsid/MG3SubblockRectLocator.h"

#include "mrsid/lt_math.h"
#include "mrsid/mg3_planeDesc.h"

#include <algorithm>
#include <cstring>

#include <new>

namespace DororoDire {

// Answers subblock queries for one rectangle between two levels. A successful setScene turns the
// rectangle into one support rectangle per subband, and the support tests then compare a
// subblock's square with its subband's rectangle. Until that succeeds the rectangles are empty and
// both tests answer false, though the local weight still works from the scene and level held here,
// which start as the whole image at level 0. Merging depends on the image info alone, not on the
// scene.
MG3SubblockRectLocator::MG3SubblockRectLocator(MG3ImageInfo const& info)
    : mInfo(info),
      mScene(0, 0, static_cast<int>(info.getWidth()) - 1, static_cast<int>(info.getHeight()) - 1),
      mFirst(0),
      mLast(info.getNumLevels())
{
}

LT_STATUS MG3SubblockRectLocator::setScene(Rect const& rect, int first, int last)
{
    // Cleared before any check, so after a rejected request the support tests answer false instead
    // of using the previous scene's rectangles.
    mSupports.clear();
    // The bounds on first keep the cast to signed char below from changing its value.
    if (rect.x0 < 0 || rect.y0 < 0 || rect.x1 < rect.x0 || rect.y1 < rect.y0 || first < -128 || first > 127 ||
        last < first)
        return LT_STS_MG3_InvalidRequest;
    Rect support;
    LT_STATUS const status = mInfo.getSupportAtScale(static_cast<signed char>(first), true, true, support);
    if (status != LT_STS_Success)
        return status;
    // The rectangle is relative to the support's corner at this scale. With a support of 10..109,
    // a request for 0..99 becomes 10..109, while an x1 of 100 gives 110 and is refused. The sums
    // are 64-bit so that large coordinates cannot wrap past the test.
    long long const x0 = static_cast<long long>(rect.x0) + support.x0;
    long long const y0 = static_cast<long long>(rect.y0) + support.y0;
    long long const x1 = static_cast<long long>(rect.x1) + support.x0;
    long long const y1 = static_cast<long long>(rect.y1) + support.y0;
    if (x1 > support.x1 || y1 > support.y1)
        return LT_STS_MG3_InvalidRequest;
    int const levels = mInfo.getNumLevels();
    int const firstLevel = first + mInfo.getScaleOffset();
    int const lastLevel = last + mInfo.getScaleOffset();
    // A level equal to the number of levels is allowed: it is the coarsest one, where subband 0 is
    // read.
    if (firstLevel < 0 || lastLevel < 0 || firstLevel > levels || lastLevel > levels)
        return LT_STS_MG3_InvalidRequest;
    mScene = Rect(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1), static_cast<int>(y1));
    mFirst = firstLevel;
    mLast = lastLevel;
    try {
        // sceneSupports writes 4 * levels + 1 rectangles, so the subband count must be at least
        // that.
        mSupports.assign(mInfo.getNumSubbands(), Rect());
    } catch (std::bad_alloc const&) {
        return LT_STS_MG3_OutOfMemory;
    }
    sceneSupports(levels, static_cast<int>(mInfo.getWidth()), static_cast<int>(mInfo.getHeight()), mScene, mFirst,
                  mLast, mSupports.data());
    return LT_STS_Success;
}

bool MG3SubblockRectLocator::supports(MG3PlaneDesc const& plane, bool& partially) const
{
    partially = false;
    unsigned int const subband = plane.subband;
    if (mSupports.empty() || subband >= mInfo.getNumSubbands() || plane.subblock >= mInfo.getNumSubblocks(subband))
        return false;
    // Rectangles are filled in for levels outside the requested range too, so meeting one is not
    // enough.
    if (!isSubbandUsedToDecode(static_cast<int>(subband), mInfo.getNumLevels(), mFirst, mLast))
        return false;
    unsigned short row = 0;
    unsigned short column = 0;
    mInfo.getSubblockRowCol(static_cast<unsigned char>(subband), plane.subblock, row, column);
    // The square has the nominal subblock size: with size 64, column 1 spans 64..127, and a
    // support ending at 99 makes it partial.
    return squareSupports(mSupports[subband], mInfo.getSubblockSize(), row, column, partially);
}

bool MG3SubblockRectLocator::subblockSupportsScene(MG3PlaneDesc const& plane) const
{
    bool partially = false;
    return supports(plane, partially);
}

bool MG3SubblockRectLocator::subblockPartiallySupportsScene(MG3PlaneDesc const& plane) const
{
    bool partially = false;
    return supports(plane, partially) && partially;
}

float MG3SubblockRectLocator::subblockLocalWeight(MG3PlaneDesc const& plane) const
{
    unsigned char const subband = plane.subband;
    if (subband >= mInfo.getNumSubbands() || plane.subblock >= mInfo.getNumSubblocks(subband))
        return 0.0f;
    bool xHigh = false;
    bool yHigh = false;
    int const k = subbandLevel(subband, mInfo.getNumLevels(), xHigh, yHigh);
    Rect coefs;
    mInfo.getSubblockSupport(subband, plane.subblock, coefs);
    // The scene, kept at its first level, at full resolution of the coded image.
    int const shift = std::min(std::max(mFirst, 0), 30);
    // One is added before the shift and taken off after it, so the last sample's whole span
    // counts: at level 2, 3..5 becomes 12..23.
    long long const x0 = static_cast<long long>(mScene.x0) << shift;
    long long const y0 = static_cast<long long>(mScene.y0) << shift;
    long long const x1 = ((static_cast<long long>(mScene.x1) + 1) << shift) - 1;
    long long const y1 = ((static_cast<long long>(mScene.y1) + 1) << shift) - 1;
    double const across = relevance1(k, xHigh, LTMath::clampToInt32(mInfo.getWidth()), LTMath::clampToInt32(x0),
                                     LTMath::clampToInt32(x1), coefs.x0, coefs.x1);
    double const down = relevance1(k, yHigh, LTMath::clampToInt32(mInfo.getHeight()), LTMath::clampToInt32(y0),
                                   LTMath::clampToInt32(y1), coefs.y0, coefs.y1);
    // The synthesis is separable, so the share of energy in the rectangle is the product of the
    // shares along the axes.
    return static_cast<float>(across * down);
}

LT_STATUS MG3SubblockRectLocator::subblockZeroCoef(MG3PlaneDesc const&, int**) const
{
    return LT_STS_Success;
}

LT_STATUS MG3SubblockRectLocator::subblockMergeCoef(MG3PlaneDesc const& plane, int** to, int** from, int x0, int x1,
                                                    int y0, int y1) const
{
    unsigned char const subband = plane.subband;
    if (subband >= mInfo.getNumSubbands() || plane.subblock >= mInfo.getNumSubblocks(subband))
        return LT_STS_MG3_InvalidRequest;
    unsigned short width = 0;
    unsigned short height = 0;
    mInfo.getSubblockWidthHeight(subband, plane.subblock, width, height);
    // Both ends are inclusive, so an empty range is refused too.
    if (x0 < 0 || y0 < 0 || x1 < x0 || y1 < y0 || x1 >= width || y1 >= height)
        return LT_STS_MG3_InvalidRequest;
    // Rows are packed at this subblock's own width: with width 64, row 2 and columns 3..10, eight
    // values are copied from offset 131. Source and destination must not overlap, as memcpy
    // requires.
    for (unsigned short b = 0; b < mInfo.getNumBands(); ++b)
        for (int y = y0; y <= y1; ++y)
            std::memcpy(to[b] + static_cast<std::size_t>(y) * width + x0,
                        from[b] + static_cast<std::size_t>(y) * width + x0,
                        sizeof(int) * static_cast<std::size_t>(x1 - x0 + 1));
    return LT_STS_Success;
}

} // namespace DororoDire
