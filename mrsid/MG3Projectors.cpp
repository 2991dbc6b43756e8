// Moving rectangles and sizes of an MG3 image between resolution levels.
#include "mrsid/MG3Projectors.h"

#include "mrsid/lt_math.h"
#include "mrsid/mg3_imageInfo.h"

#include <algorithm>

namespace DororoDire {

namespace {

bool inside(MG3Projectors::Rect const& r, MG3Projectors::Rect const& outer)
{
    return r.x0 >= outer.x0 && r.y0 >= outer.y0 && r.x1 <= outer.x1 && r.y1 <= outer.y1;
}

// floor(v / 2^level) for level > 0, v * 2^-level otherwise; false when that leaves the int32 range.
bool projectorPoint(int v, int level, int& out)
{
    // The shift rounds towards minus infinity, so -5 at level 1 gives -3. From level 31 on only -1
    // or 0 can result, and answering directly avoids shifts of 32 or more, which C++ leaves
    // undefined.
    if (level >= 0) {
        out = level >= 31 ? (v < 0 ? -1 : 0) : v >> level;
        return true;
    }
    if (LTMath::willProjectionOverflow(v, level))
        return false;
    out = static_cast<int>(static_cast<long long>(v) * (1LL << -level));
    return true;
}

// The size of a span of n samples at the level, or false when it leaves the int32 range.
bool projectSize(long long n, int level, int& out)
{
    // Callers count samples in 64 bits because a rectangle can span more than an int holds. A
    // negative count is refused too, while 0 passes.
    if (n > 0x7FFFFFFF || n < 0)
        return false;
    if (level < 0 && LTMath::willProjectionOverflow(static_cast<int>(n), level))
        return false;
    out = LTMath::projectImageDimension(static_cast<int>(n), level);
    return true;
}

} // namespace

LT_STATUS MG3Projectors::projectImageDims(LTIGeomDim<int> const& dim, int level, LTIGeomDim<int>& out)
{
    if (LTMath::willProjectionOverflow(dim.width, level) || LTMath::willProjectionOverflow(dim.height, level))
        return LT_STS_MG3_ProjectionOverflow;
    out.width = LTMath::projectImageDimension(dim.width, level);
    out.height = LTMath::projectImageDimension(dim.height, level);
    return LT_STS_Success;
}

// rect is in the coordinates of the level and its far corner is inclusive: a projected width of 50
// admits x1 up to 49.
bool MG3Projectors::isValidSupport(int width, int height, Rect const& rect, int level)
{
    LTIGeomDim<int> projected;
    if (projectImageDims(LTIGeomDim<int>(width, height), level, projected) != LT_STS_Success)
        return false;
    return rect.x0 >= 0 && rect.y0 >= 0 && rect.x1 < projected.width && rect.y1 < projected.height;
}

// Lifts negative coordinates only and sets no upper limit. A span wholly below zero, such as
// -5..-2, becomes the single sample 0..0, not an empty span.
void MG3Projectors::clampToZero(Rect& rect)
{
    rect.x0 = std::max(rect.x0, 0);
    rect.y0 = std::max(rect.y0, 0);
    rect.x1 = std::max(rect.x1, 0);
    rect.y1 = std::max(rect.y1, 0);
}

// Floors the near corner, projects the sample count and derives the far corner from the two. For x
// 5..12 at level 1 the corner becomes 2 and the 8 samples become 4, giving 2..5. The result is
// built in a local, so out may be the same object as rect and keeps its value on overflow.
LT_STATUS MG3Projectors::projectRect(Rect const& rect, int level, Rect& out)
{
    if (level == 0) {
        out = rect;
        return LT_STS_Success;
    }
    Rect r;
    int w = 0;
    int h = 0;
    if (!projectorPoint(rect.x0, level, r.x0) || !projectorPoint(rect.y0, level, r.y0) ||
        !projectSize(static_cast<long long>(rect.x1) - rect.x0 + 1, level, w) ||
        !projectSize(static_cast<long long>(rect.y1) - rect.y0 + 1, level, h))
        return LT_STS_MG3_ProjectionOverflow;
    long long const x1 = static_cast<long long>(r.x0) + w - 1;
    long long const y1 = static_cast<long long>(r.y0) + h - 1;
    if (x1 > 0x7FFFFFFF || y1 > 0x7FFFFFFF)
        return LT_STS_MG3_ProjectionOverflow;
    r.x1 = static_cast<int>(x1);
    r.y1 = static_cast<int>(y1);
    out = r;
    return LT_STS_Success;
}

LT_STATUS MG3Projectors::projectVirtualSupportNew(Rect const& rect, int level, Rect const& support, int, Rect& out)
{
    if (!inside(rect, support))
        return LT_STS_Failure;
    return projectRect(rect, level, out);
}

LT_STATUS MG3Projectors::projectSupportForDecode(Rect const& rect, int level, int offset, Rect const& support,
                                                 int width, int height, bool clip, Rect& out)
{
    Rect s = support;
    // The support is held offset levels down, so it is enlarged first: with offset 2, 0..24
    // becomes 0..99. Enlarging can overshoot the image edge, which the two min calls cut off, at
    // 97 for a width of 98. Adding offset to level then takes rect and support down by the same
    // total.
    if (offset != 0) {
        if (projectRect(support, -offset, s) != LT_STS_Success)
            return LT_STS_MG3_ProjectionOverflow;
        s.x1 = std::min(s.x1, width - 1);
        s.y1 = std::min(s.y1, height - 1);
        level += offset;
    }
    Rect projected;
    Rect supportAtLevel;
    if (projectRect(rect, level, projected) != LT_STS_Success || projectRect(s, level, supportAtLevel) != LT_STS_Success)
        return LT_STS_MG3_ProjectionOverflow;
    if (clip) {
        out = projected & supportAtLevel;
        return LT_STS_Success;
    }
    if (!inside(projected, supportAtLevel))
        return LT_STS_MG3_InvalidRequest;
    out = projected;
    return LT_STS_Success;
}

LT_STATUS MG3Projectors::projectSupportForDecode(Rect const& rect, int level, MG3ImageInfo const& info, bool clip,
                                                 Rect& out)
{
    int const width = LTMath::clampToInt32(info.getWidth());
    int const height = LTMath::clampToInt32(info.getHeight());
    if (info.isVirtual())
        return projectSupportForDecode(rect, level, info.getScaleOffset(), info.getSupport(), width, height, clip,
                                       out);
    // With offset 0 the support needs no enlarging and is the whole image, inclusive corners
    // again.
    return projectSupportForDecode(rect, level, 0, Rect(0, 0, width - 1, height - 1), width, height, clip, out);
}

LT_STATUS MG3Projectors::clipAtScale(int width, int height, Rect& rect, int level)
{
    LTIGeomDim<int> projected;
    if (projectImageDims(LTIGeomDim<int>(width, height), level, projected) != LT_STS_Success)
        return LT_STS_MG3_ProjectionOverflow;
    // rect is already at the level. With a projected width of 50, x 40..60 becomes 40..49; a
    // rectangle that misses the image becomes a default Rect.
    Rect const r(std::max(rect.x0, 0), std::max(rect.y0, 0), std::min(rect.x1, projected.width - 1),
                 std::min(rect.y1, projected.height - 1));
    rect = r.x1 < r.x0 || r.y1 < r.y0 ? Rect() : r;
    return LT_STS_Success;
}

} // namespace DororoDire
