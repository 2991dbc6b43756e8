// Which subblocks of an MG3 image carry coefficients of a rectangle between two levels.
#include "mrsid/MG3SubblockRectLocator.h"

#include "mrsid/mg3_planeDesc.h"

#include <new>

namespace DororoDire {

MG3SubblockRectLocator::MG3SubblockRectLocator(MG3ImageInfo const& info)
    : mInfo(info),
      mScene(0, 0, static_cast<int>(info.getWidth()) - 1, static_cast<int>(info.getHeight()) - 1),
      mFirst(0),
      mLast(info.getNumLevels())
{
}

LT_STATUS MG3SubblockRectLocator::setScene(Rect const& rect, int first, int last)
{
    mSupports.clear();
    if (rect.x0 < 0 || rect.y0 < 0 || first < -128 || first > 127)
        return LT_STS_MG3_InvalidRequest;
    Rect support;
    LT_STATUS const status = mInfo.getSupportAtScale(static_cast<signed char>(first), true, true, support);
    if (status != LT_STS_Success)
        return status;
    long long const x0 = static_cast<long long>(rect.x0) + support.x0;
    long long const y0 = static_cast<long long>(rect.y0) + support.y0;
    long long const x1 = static_cast<long long>(rect.x1) + support.x0;
    long long const y1 = static_cast<long long>(rect.y1) + support.y0;
    if (x1 > support.x1 || y1 > support.y1)
        return LT_STS_MG3_InvalidRequest;
    int const levels = mInfo.getNumLevels();
    int const firstLevel = first + mInfo.getScaleOffset();
    int const lastLevel = last + mInfo.getScaleOffset();
    if (firstLevel < 0 || lastLevel < 0 || firstLevel > levels || lastLevel > levels)
        return LT_STS_MG3_InvalidRequest;
    mScene = Rect(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1), static_cast<int>(y1));
    mFirst = firstLevel;
    mLast = lastLevel;
    try {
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
    if (!isSubbandUsedToDecode(static_cast<int>(subband), mInfo.getNumLevels(), mFirst, mLast))
        return false;
    unsigned short row = 0;
    unsigned short column = 0;
    mInfo.getSubblockRowCol(static_cast<unsigned char>(subband), plane.subblock, row, column);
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

} // namespace DororoDire
