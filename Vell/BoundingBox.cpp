#include "Vell/BoundingBox.h"

#include "Vell/StringBuffer.h"
#include "Vell/VELLException.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>

namespace Vell {

namespace {

// Stands for an unbounded edge parameter.
constexpr double kUnbounded = DBL_MAX;

// Round to nearest, ties to even, whatever the caller's floating-point rounding mode.
double roundBoxHalfEven(double v)
{
    double r = std::floor(v);
    double const fraction = v - r;
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(r, 2.0) != 0.0))
        r += 1.0;
    return r;
}

// An integral double to int, saturating at the ends of the range.
std::int32_t saturate(double v)
{
    if (v <= static_cast<double>(INT32_MIN))
        return INT32_MIN;
    if (v >= static_cast<double>(INT32_MAX))
        return INT32_MAX;
    return static_cast<std::int32_t>(v);
}

std::int32_t within(std::int32_t v, std::int32_t low, std::int32_t high)
{
    return v < low ? low : (v > high ? high : v);
}

// Bounds of the points the clip emits. The clipped polygon itself is never needed, so no
// buffer is kept and none can overflow.
struct ClipBounds {
    void add(double x, double y)
    {
        // Finite vertices give finite or infinite points; should a not-a-number ever appear,
        // the clip is abandoned rather than converted.
        if (std::isnan(x) || std::isnan(y)) {
            broken = true;
            return;
        }
        if (points == 0) {
            xLow = xHigh = x;
            yLow = yHigh = y;
        } else {
            xLow = std::min(xLow, x);
            xHigh = std::max(xHigh, x);
            yLow = std::min(yLow, y);
            yHigh = std::max(yHigh, y);
        }
        if (points < 3)
            ++points;
    }

    int points = 0;  // counts to three: only "more than two" matters
    bool broken = false;
    double xLow = 0.0;
    double xHigh = 0.0;
    double yLow = 0.0;
    double yHigh = 0.0;
};

} // namespace

BoundingBox::BoundingBox() : minX(INT32_MAX), minY(INT32_MAX), maxX(INT32_MIN), maxY(INT32_MIN) {}

BoundingBox::BoundingBox(std::int32_t xMinimum, std::int32_t yMinimum, std::int32_t xMaximum,
                         std::int32_t yMaximum)
    : minX(xMinimum), minY(yMinimum), maxX(xMaximum), maxY(yMaximum)
{
}

void BoundingBox::set(int count, Offset const* offsets)
{
    if (count < 1 || offsets == nullptr)
        throw new VELLException(AsciiStringBuffer("BoundingBox::set"));
    minX = maxX = offsets[0].x;
    minY = maxY = offsets[0].y;
    expandToInclude(count - 1, offsets + 1);
}

void BoundingBox::expandToInclude(Offset point)
{
    minX = std::min(minX, point.x);
    minY = std::min(minY, point.y);
    maxX = std::max(maxX, point.x);
    maxY = std::max(maxY, point.y);
}

void BoundingBox::expandToInclude(int count, Offset const* points)
{
    if (count <= 0)
        return;
    if (points == nullptr)
        throw new VELLException(AsciiStringBuffer("BoundingBox::expandToInclude"));
    for (int i = 0; i < count; ++i)
        expandToInclude(points[i]);
}

Offset BoundingBox::clipToBounds(Offset const& point) const
{
    // Written out rather than std::clamp: an empty box must not be undefined behaviour.
    std::int32_t x = point.x < minX ? minX : point.x;
    x = x > maxX ? maxX : x;
    std::int32_t y = point.y < minY ? minY : point.y;
    y = y > maxY ? maxY : y;
    return Offset(x, y);
}

bool BoundingBox::intersects(BoundingBox const& other) const
{
    return other.minX <= maxX && other.minY <= maxY && other.maxX >= minX && other.maxY >= minY;
}

bool BoundingBox::getIntersection(BoundingBox const& other, BoundingBox& result) const
{
    if (!intersects(other))
        return false;
    result = BoundingBox(std::max(minX, other.minX), std::max(minY, other.minY), std::min(maxX, other.maxX),
                         std::min(maxY, other.maxY));
    return true;
}

void BoundingBox::getUnion(BoundingBox const& other, BoundingBox& result) const
{
    result = BoundingBox(std::min(minX, other.minX), std::min(minY, other.minY), std::max(maxX, other.maxX),
                         std::max(maxY, other.maxY));
}

// Liang-Barsky polygon clipping. Each edge emits at most three points: a corner the polygon
// turns around, then either an entry point and an exit point (or the end vertex), or a corner
// for an edge that passes a corner region outside the box.
bool BoundingBox::getIntersection(int count, Point2d const* vertices, BoundingBox& result) const
{
    if (count < 3 || vertices == nullptr || minX > maxX || minY > maxY)
        return false;
    for (int i = 0; i < count; ++i) {
        if (!std::isfinite(vertices[i].x) || !std::isfinite(vertices[i].y))
            return false;
    }

    double const left = minX;
    double const top = minY;
    double const right = maxX;
    double const bottom = maxY;

    ClipBounds out;
    Point2d previous = vertices[count - 1];
    // A polygon given closed (last vertex repeating the first) has no edge of length zero.
    int const first = previous == vertices[0] ? 1 : 0;
    for (int i = first; i < count; ++i) {
        double const x0 = previous.x;
        double const y0 = previous.y;
        double const x1 = vertices[i].x;
        double const y1 = vertices[i].y;
        double const dx = x1 - x0;
        double const dy = y1 - y0;
        previous = vertices[i];

        double xIn, xOut, yIn, yOut;
        if (dx > 0.0 || (dx == 0.0 && x0 > right)) {
            xIn = left;
            xOut = right;
        } else {
            xIn = right;
            xOut = left;
        }
        if (dy > 0.0 || (dy == 0.0 && y0 > bottom)) {
            yIn = top;
            yOut = bottom;
        } else {
            yIn = bottom;
            yOut = top;
        }

        double const tInX = dx != 0.0 ? (xIn - x0) / dx : -kUnbounded;
        double const tInY = dy != 0.0 ? (yIn - y0) / dy : -kUnbounded;
        double const tIn1 = std::min(tInX, tInY);
        double const tIn2 = std::max(tInX, tInY);
        if (tIn1 > 1.0)
            continue;
        if (tIn1 > 0.0)
            out.add(xIn, yIn);
        if (tIn2 > 1.0)
            continue;

        double const tOutX =
            dx != 0.0 ? (xOut - x0) / dx : (left <= x0 && x0 <= right ? kUnbounded : -kUnbounded);
        double const tOutY =
            dy != 0.0 ? (yOut - y0) / dy : (top <= y0 && y0 <= bottom ? kUnbounded : -kUnbounded);
        double const tOut1 = std::min(tOutX, tOutY);
        if (!(tIn2 > 0.0 || tOut1 > 0.0))
            continue;

        if (tIn2 <= tOut1) {
            // Part of the edge is visible.
            if (tIn2 > 0.0) {
                if (tInX > tInY)
                    out.add(xIn, y0 + tInX * dy);
                else
                    out.add(x0 + tInY * dx, yIn);
            }
            if (tOut1 < 1.0) {
                if (tOutX < tOutY)
                    out.add(xOut, y0 + tOutX * dy);
                else
                    out.add(x0 + tOutY * dx, yOut);
            } else {
                out.add(x1, y1);
            }
        } else if (tInX > tInY) {
            out.add(xIn, yOut);
        } else {
            out.add(xOut, yIn);
        }
    }

    if (out.broken || out.points <= 2)
        return false;

    // Precision lost on huge coordinates must not carry the bounds outside the box.
    result = BoundingBox(within(saturate(roundBoxHalfEven(out.xLow)), minX, maxX),
                         within(saturate(roundBoxHalfEven(out.yLow)), minY, maxY),
                         within(saturate(std::floor(out.xHigh + 0.5)), minX, maxX),
                         within(saturate(std::floor(out.yHigh + 0.5)), minY, maxY));
    return true;
}

bool BoundingBox::operator==(BoundingBox const& other) const
{
    return minX == other.minX && minY == other.minY && maxX == other.maxX && maxY == other.maxY;
}

bool BoundingBox::operator!=(BoundingBox const& other) const { return !(*this == other); }

} // namespace Vell
