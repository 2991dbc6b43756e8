// Integer points, dimensions and inclusive rectangles of the MrSID decoders.
#ifndef DORORODIRE_LTI_GEOMETRY_H
#define DORORODIRE_LTI_GEOMETRY_H

#include "mrsid/lt_math.h"

namespace DororoDire {

template <typename T>
struct LTIGeomPoint {
    LTIGeomPoint() : x(), y() {}
    LTIGeomPoint(T x_, T y_) : x(x_), y(y_) {}

    bool operator==(LTIGeomPoint const& o) const { return x == o.x && y == o.y; }
    bool operator!=(LTIGeomPoint const& o) const { return !(*this == o); }

    T x;
    T y;
};

template <typename T>
struct LTIGeomDim {
    LTIGeomDim() : width(), height() {}
    LTIGeomDim(T width_, T height_) : width(width_), height(height_) {}

    bool operator==(LTIGeomDim const& o) const { return width == o.width && height == o.height; }
    bool operator!=(LTIGeomDim const& o) const { return !(*this == o); }

    T width;
    T height;
};

// Rectangles by their corners; the flag says whether the far corner belongs to the rectangle.
template <typename T, bool inclusive>
struct LTIGeomRect;

// Both corners inside. The empty rectangle is (0, 1, -1, 0). Moving a rectangle saturates at the
// ends of the int32 range instead of wrapping.
template <>
struct LTIGeomRect<int, true> {
    LTIGeomRect() : x0(0), y0(1), x1(-1), y1(0) {}
    LTIGeomRect(int x0_, int y0_, int x1_, int y1_) : x0(x0_), y0(y0_), x1(x1_), y1(y1_) {}

    bool operator==(LTIGeomRect const& o) const { return x0 == o.x0 && y0 == o.y0 && x1 == o.x1 && y1 == o.y1; }
    bool operator!=(LTIGeomRect const& o) const { return !(*this == o); }

    LTIGeomRect operator+(LTIGeomPoint<int> const& p) const { return moved(p.x, p.y); }
    LTIGeomRect operator-(LTIGeomPoint<int> const& p) const
    {
        return moved(-static_cast<long long>(p.x), -static_cast<long long>(p.y));
    }

    // The overlap, or the empty rectangle when there is none.
    LTIGeomRect operator&(LTIGeomRect const& o) const
    {
        LTIGeomRect const r(x0 > o.x0 ? x0 : o.x0, y0 > o.y0 ? y0 : o.y0, x1 < o.x1 ? x1 : o.x1,
                            y1 < o.y1 ? y1 : o.y1);
        return r.x1 < r.x0 || r.y1 < r.y0 ? LTIGeomRect() : r;
    }

    int x0;
    int y0;
    int x1;
    int y1;

private:
    LTIGeomRect moved(long long dx, long long dy) const
    {
        return LTIGeomRect(LTMath::clampToInt32(x0 + dx), LTMath::clampToInt32(y0 + dy),
                           LTMath::clampToInt32(x1 + dx), LTMath::clampToInt32(y1 + dy));
    }
};

// The far corner lies just outside: x1 - x0 columns. The resampler's source rectangles.
template <>
struct LTIGeomRect<float, false> {
    LTIGeomRect() : x0(0.0f), y0(0.0f), x1(0.0f), y1(0.0f) {}
    LTIGeomRect(float x0_, float y0_, float x1_, float y1_) : x0(x0_), y0(y0_), x1(x1_), y1(y1_) {}

    bool operator==(LTIGeomRect const& o) const { return x0 == o.x0 && y0 == o.y0 && x1 == o.x1 && y1 == o.y1; }
    bool operator!=(LTIGeomRect const& o) const { return !(*this == o); }

    float x0;
    float y0;
    float x1;
    float y1;
};

} // namespace DororoDire

#endif
