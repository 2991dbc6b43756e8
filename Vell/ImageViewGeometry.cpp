// The shared geometry of image views: the frame of the oriented input, the visible region and the
// scaled size and place of what is resampled.
#include "Vell/ImageViewGeometry.h"

#include "Vell/OrientedRotate.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace Vell {
namespace ViewGeometry {
namespace {

constexpr double kQuarterTurn = 1.5707963267948966;

bool isFinite(Vector2d const& v) { return std::isfinite(v.x) && std::isfinite(v.y); }

// The part of a convex polygon of n points on the kept side of x = bound (axis 0) or y = bound
// (axis 1), into `out`; its point count.
int clipAgainst(Point2d const* in, int n, Point2d* out, int axis, double bound, bool keepBelow)
{
    auto coordinate = [axis](Point2d const& p) { return axis == 0 ? p.x : p.y; };
    // A point exactly on the bound is kept whichever side is wanted, so a polygon that merely
    // touches the bound survives as a figure without area. coveredPixels rejects that case later
    // by its rounding.
    auto kept = [&](Point2d const& p) { return keepBelow ? coordinate(p) <= bound : coordinate(p) >= bound; };
    int count = 0;
    for (int i = 0; i < n; ++i) {
        // Edge i runs from the point before it, and for i = 0 from the last point, which closes
        // the polygon. With n = 0 the loop does not run, so the modulo never divides by zero.
        Point2d const& previous = in[(i + n - 1) % n];
        Point2d const& current = in[i];
        bool const previousKept = kept(previous);
        bool const currentKept = kept(current);
        if (previousKept != currentKept) {
            // One end is kept and the other is not, so their coordinates differ and the divisor is
            // not zero. From x = -2 to x = 6 with the bound at 0, t is 2 / 8 = 0.25.
            double const t = (bound - coordinate(previous)) / (coordinate(current) - coordinate(previous));
            // The clipped coordinate is then overwritten with the bound itself, so rounding in t
            // cannot leave the crossing slightly past it.
            Point2d crossing(previous.x + t * (current.x - previous.x), previous.y + t * (current.y - previous.y));
            (axis == 0 ? crossing.x : crossing.y) = bound;
            out[count++] = crossing;
        }
        if (currentKept)
            out[count++] = current;
    }
    return count;
}

// The pixels of `box` that the quadrilateral covers with some area, pixel (i, j) being the square
// from (i, j) to (i + 1, j + 1); false when it covers none.
bool coveredPixels(Point2d const (&quad)[4], BoundingBox const& box, BoundingBox& pixels)
{
    // Each of the four cuts adds at most one point.
    Point2d a[8];
    // The cuts alternate between the two arrays because clipAgainst still reads its input while it
    // writes; the fourth cut leaves the result in b.
    Point2d b[8];
    int n = clipAgainst(quad, 4, a, 0, box.minX, false);
    // Box limits are inclusive pixel indices and the last pixel reaches one further, so the upper
    // cuts lie at maxX + 1 and maxY + 1.
    n = clipAgainst(a, n, b, 0, box.maxX + 1.0, true);
    n = clipAgainst(b, n, a, 1, box.minY, false);
    n = clipAgainst(a, n, b, 1, box.maxY + 1.0, true);
    if (n == 0)
        return false;
    double left = b[0].x;
    double right = b[0].x;
    double top = b[0].y;
    double bottom = b[0].y;
    for (int i = 1; i < n; ++i) {
        left = std::min(left, b[i].x);
        right = std::max(right, b[i].x);
        top = std::min(top, b[i].y);
        bottom = std::max(bottom, b[i].y);
    }
    // An extent from 2.0 to 5.0 gives pixels 2 to 4, and one to 5.2 gives 2 to 5. The box limits
    // are applied again after the rounding.
    BoundingBox const found(std::max(clampToInt(std::floor(left)), box.minX),
                            std::max(clampToInt(std::floor(top)), box.minY),
                            std::min(clampToInt(std::ceil(right) - 1.0), box.maxX),
                            std::min(clampToInt(std::ceil(bottom) - 1.0), box.maxY));
    // An output that only touches the box ends here: with left and right both 5.0 the minimum is 5
    // and the maximum 4. `pixels` is then left unchanged.
    if (found.minX > found.maxX || found.minY > found.maxY)
        return false;
    pixels = found;
    return true;
}

// The visible region's extent on each axis times the scale, before rounding.
double scaledExtent(int minimum, int maximum, double k)
{
    // The limits are inclusive, hence the 1, and the sum is done in double so that it cannot
    // overflow an int. Pixels 10 to 19 at a scale of 0.25 give 2.5, rounded up to 3.
    return std::ceil((static_cast<double>(maximum) - minimum + 1.0) * k);
}

} // namespace

int clampToInt(double value)
{
    // The test is written in the negative so that a NaN, which fails every comparison, also ends
    // up here and never reaches the cast.
    if (!(value > static_cast<double>(INT_MIN)))
        return INT_MIN;
    // The upper limit is tested before the cast, since converting a double outside the int range
    // is undefined.
    return value >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(value);
}

bool isViewable(Point2d const& origin, Vector2d const& xAxis, Vector2d const& yAxis)
{
    if (!std::isfinite(origin.x) || !std::isfinite(origin.y) || !isFinite(xAxis) || !isFinite(yAxis))
        return false;
    double const x = xAxis.length();
    double const y = yAxis.length();
    // The lengths need their own test: finite components can still give an infinite length, and
    // frameOf divides by both lengths.
    return x > 0.0 && y > 0.0 && std::isfinite(x) && std::isfinite(y);
}

bool isSheared(Vector2d const& xAxis, Vector2d const& yAxis)
{
    Vector2d perpendicular = xAxis.perpVector().normal() * yAxis.length();
    // The perpendicular may point to either side of the x axis. Turning it towards the y axis
    // keeps a mirrored view from counting as sheared.
    if (perpendicular.dotProduct(yAxis) < 0.0)
        perpendicular.negate();
    // Both limits must be passed. Axes 100 long and 0.009 rad off a right angle differ by only
    // about 0.9 pixels at the end, and axes 1000 long but 0.005 rad off stay below the angle
    // limit, so neither pair is sheared.
    return (perpendicular - yAxis).length() > 1.0 && std::fabs(xAxis.angleTo(yAxis) - kQuarterTurn) > 0.0087222;
}

bool frameOf(Size const& output, Point2d const& origin, Vector2d const& xAxis, Vector2d const& yAxis,
             Size const& input, Size const& pixels, BoundingBox const* shown, bool snapElongated, Frame& frame)
{
    // All four sides are needed: the input sides are divisors below, and a picture side of 0 would
    // give a box whose maximum is -1.
    if (input.width < 1 || input.height < 1 || pixels.width < 1 || pixels.height < 1)
        return false;
    Orientation orientation = kRowsDownLeftToRight;
    double smallAngle = 0.0;
    OrientedRotate::getOrientationAndSmallAngle(xAxis, yAxis, orientation, smallAngle);
    if (snapElongated && smallAngle != 0.0) {
        // The test turns the output's top row and measures how far its end leaves the nearest
        // axis. For 101 pixels and 0.01 rad that is about 1 pixel, so the angle is dropped; at
        // 0.03 rad it is about 3 and stays.
        Vector2d row(output.width - 1.0, 0.0);
        row.rotate(-smallAngle);
        if ((row.getOrthoVector() - row).length() < 2.0)
            smallAngle = 0.0;
    }
    // The output's whole extent: its last pixel reaches to (width, height).
    Vector2d xExtent(output.width, 0.0);
    Vector2d yExtent(0.0, output.height);
    // The view's origin is where the input starts in the output, so its negative leads from there
    // to output pixel (0, 0). Turning it and both extents by the opposite of the small angle makes
    // the input upright and tilts the output instead.
    Vector2d toCorner(-origin.x, -origin.y);
    if (smallAngle != 0.0) {
        xExtent.rotate(-smallAngle);
        yExtent.rotate(-smallAngle);
        toCorner.rotate(-smallAngle);
    }
    Point2d corner(toCorner.x, toCorner.y);

    double const lx = xAxis.length();
    double const ly = yAxis.length();
    double const nw = input.width;
    double const nh = input.height;
    double sx = 0.0;
    double sy = 0.0;
    BoundingBox box;
    if (!exchangesWidthAndHeight(orientation)) {
        box = BoundingBox(0, 0, pixels.width - 1, pixels.height - 1);
        // sx and sy are input pixels per output pixel, kx and ky the reverse. An input 400 wide on
        // an axis 100 long gives sx = 4 and kx = 0.25.
        sx = nw / lx;
        sy = nh / ly;
        frame.kx = lx / nw;
        frame.ky = ly / nh;
        // In a mirrored orientation the frame starts at the opposite side of the input, one axis
        // length away. With the origin at x = 100 and an axis 100 long pointing left, the corner
        // moves from -100 to 0.
        if (orientation == kRowsDownRightToLeft || orientation == kRowsUpRightToLeft)
            corner.x += nw * frame.kx;
        if (orientation == kRowsUpLeftToRight || orientation == kRowsUpRightToLeft)
            corner.y += nh * frame.ky;
    } else {
        // Here the frame's x runs along the input's height, so box, scales and corner shifts all
        // take the other side and the other axis. Mixing the two would stretch the result of a
        // quarter-turned view.
        box = BoundingBox(0, 0, pixels.height - 1, pixels.width - 1);
        sx = nh / ly;
        sy = nw / lx;
        frame.kx = ly / nh;
        frame.ky = lx / nw;
        if (orientation == kColumnsLeftTopToBottom || orientation == kColumnsLeftBottomToTop)
            corner.y += nw * frame.ky;
        if (orientation == kColumnsRightBottomToTop || orientation == kColumnsLeftBottomToTop)
            corner.x += nh * frame.kx;
    }
    if (shown != nullptr) {
        BoundingBox limited;
        // `shown` is given in the picture's own pixels and has to be brought into the frame before
        // it can limit the box.
        if (!box.getIntersection(frameBox(orientation, *shown, pixels), limited))
            return false;
        box = limited;
    }
    // The corners go round the output in order, as clipAgainst needs neighbouring points to form
    // an edge.
    Point2d const ends[4] = {corner, corner + xExtent, corner + xExtent + yExtent, corner + yExtent};
    Point2d scaled[4];
    bool covered = true;
    for (int i = 0; i < 4; ++i) {
        scaled[i] = Point2d(ends[i].x * sx, ends[i].y * sy);
        // Testing the four corners is enough, since the box is convex and holds everything between
        // them.
        covered = covered && scaled[i].x >= box.minX && scaled[i].x <= box.maxX + 1.0 && scaled[i].y >= box.minY &&
                  scaled[i].y <= box.maxY + 1.0;
    }
    BoundingBox region;
    // A 1 by 1 input takes its only pixel without a coverage test, so from here on it is not
    // reported as invisible.
    if (input.width <= 1 && input.height <= 1)
        region = BoundingBox(0, 0, 0, 0);
    else if (!coveredPixels(scaled, box, region))
        return false;
    // These fields are set only on success, but kx and ky were written earlier, so a caller must
    // not use the frame after a false return.
    frame.orientation = orientation;
    frame.smallAngle = smallAngle;
    frame.corner = corner;
    frame.region = region;
    frame.covered = covered;
    return true;
}

bool scaledSize(Frame const& frame, Size& scaled, bool& overflow)
{
    double const width = scaledExtent(frame.region.minX, frame.region.maxX, frame.kx);
    double const height = scaledExtent(frame.region.minY, frame.region.maxY, frame.ky);
    // An overflow does not make the result false: the size is clamped and the caller decides
    // whether to cap it or give up, so it has to look at both values.
    overflow = width > static_cast<double>(INT_MAX) || height > static_cast<double>(INT_MAX);
    scaled = Size(std::max(clampToInt(width), 0), std::max(clampToInt(height), 0));
    return scaled.width > 0 && scaled.height > 0;
}

Offset placement(Frame const& frame)
{
    // Adding 0.5 before floor rounds halves upwards for either sign: 2.5 becomes 3 and -2.5
    // becomes -2. With the corner at 10.4, a region start of 4 and a scale of 2, 10.4 - 8 = 2.4
    // gives 2.
    return Offset(clampToInt(std::floor(frame.corner.x - frame.region.minX * frame.kx + 0.5)),
                  clampToInt(std::floor(frame.corner.y - frame.region.minY * frame.ky + 0.5)));
}

bool extremeMagnification(Frame const& frame, Size const& output, Vector2d const& xAxis)
{
    // Both scales must pass their limit. A 100 by 80 output with a horizontal x axis needs kx
    // above 150 and ky above 120; a magnification along one axis alone gives false and is left to
    // dwarfsOutput.
    Vector2d const along = xAxis.getOrthoVector();
    double const ow = output.width;
    double const oh = output.height;
    if (std::fabs(along.x) > std::fabs(along.y))
        return frame.kx > 1.5 * ow && frame.ky > 1.5 * oh;
    return frame.kx > 1.5 * oh && frame.ky > 1.5 * ow;
}

void capMagnification(Frame const& frame, Size const& output, bool overflow, Size& scaled, Offset& position)
{
    // The extents are computed again because `scaled` may have been clamped, which would falsify
    // the aspect and the position.
    double const width = scaledExtent(frame.region.minX, frame.region.maxX, frame.kx);
    double const height = scaledExtent(frame.region.minY, frame.region.maxY, frame.ky);
    double cappedWidth = 0.0;
    double cappedHeight = 0.0;
    if (output.width > output.height) {
        // For a 200 by 100 output and an uncapped size of 1000 by 1000, the width becomes 400 and
        // the height 1000 / 1000 * 400 = 400.
        cappedWidth = 2.0 * output.width;
        cappedHeight = std::nearbyint(height / width * cappedWidth);
    } else {
        cappedHeight = 2.0 * output.height;
        cappedWidth = std::nearbyint(width / height * cappedHeight);
    }
    // A very thin region can round to 0 on its short side, which no later stage could show, so
    // each side keeps at least one pixel.
    Size const capped(std::max(clampToInt(cappedWidth), 1), std::max(clampToInt(cappedHeight), 1));
    if (overflow) {
        // A 400 by 400 size over a 200 by 100 output is centred at (100, 150). The differences are
        // taken in 64 bits to stay clear of int overflow.
        position = Offset(static_cast<int>((static_cast<long long>(capped.width) - output.width) >> 1),
                          static_cast<int>((static_cast<long long>(capped.height) - output.height) >> 1));
    } else {
        // The position keeps its relative place: 500 of 1000 becomes 200 of 400. Dividing by the
        // double extent avoids an integer division.
        position = Offset(clampToInt(std::nearbyint(position.x / width * capped.width)),
                          clampToInt(std::nearbyint(position.y / height * capped.height)));
    }
    scaled = capped;
}

bool dwarfsOutput(Size const& scaled, double angle, Size const& output)
{
    double const c = std::fabs(std::cos(angle));
    double const s = std::fabs(std::sin(angle));
    double const w = scaled.width;
    double const h = scaled.height;
    // This is the area of the upright box around the turned picture, computed in double because
    // the product can exceed an int.
    double const turned = (w * c + h * s) * (w * s + h * c);
    double const shown = static_cast<double>(output.width) * output.height;
    // The fixed floor decides for outputs up to 65536 pixels. A 100 by 100 output has 16 * 10000 =
    // 160000, so 1048576 applies; a 1000 by 1000 output allows 16000000.
    return turned > std::max(1048576.0, 16.0 * shown);
}

BoundingBox pictureBox(Orientation orientation, BoundingBox const& f, Size const& pixels)
{
    // These are the last indices, not the sizes, as mirroring maps index i to last - i. In a
    // picture 10 wide, 2 to 4 becomes 5 to 7; minimum and maximum change places so that the box
    // stays ordered.
    int const w = pixels.width - 1;
    int const h = pixels.height - 1;
    switch (orientation) {
    case kRowsDownRightToLeft:
        return BoundingBox(w - f.maxX, f.minY, w - f.minX, f.maxY);
    case kRowsUpLeftToRight:
        return BoundingBox(f.minX, h - f.maxY, f.maxX, h - f.minY);
    case kRowsUpRightToLeft:
        return BoundingBox(w - f.maxX, h - f.maxY, w - f.minX, h - f.minY);
    case kColumnsRightTopToBottom:
        return BoundingBox(f.minY, f.minX, f.maxY, f.maxX);
    case kColumnsLeftTopToBottom:
        // In the column cases the frame's y gives the picture's x. For a picture 10 wide, frame
        // rows 0 to 2 are picture columns 7 to 9 here.
        return BoundingBox(w - f.maxY, f.minX, w - f.minY, f.maxX);
    case kColumnsRightBottomToTop:
        return BoundingBox(f.minY, h - f.maxX, f.maxY, h - f.minX);
    case kColumnsLeftBottomToTop:
        return BoundingBox(w - f.maxY, h - f.maxX, w - f.minY, h - f.minX);
    default:
        return f;
    }
}

BoundingBox frameBox(Orientation orientation, BoundingBox const& p, Size const& pixels)
{
    int const w = pixels.width - 1;
    int const h = pixels.height - 1;
    switch (orientation) {
    case kRowsDownRightToLeft:
    case kRowsUpLeftToRight:
    case kRowsUpRightToLeft:
        // The mirrors undo themselves.
        return pictureBox(orientation, p, pixels);
    case kColumnsRightTopToBottom:
        return BoundingBox(p.minY, p.minX, p.maxY, p.maxX);
    case kColumnsLeftTopToBottom:
        // The mirror has to follow its coordinate to the other axis, so this is not the same
        // formula as in pictureBox: picture columns 7 to 9 of 10 come back as frame rows 0 to 2. A
        // change to one function needs its counterpart in the other.
        return BoundingBox(p.minY, w - p.maxX, p.maxY, w - p.minX);
    case kColumnsRightBottomToTop:
        return BoundingBox(h - p.maxY, p.minX, h - p.minY, p.maxX);
    case kColumnsLeftBottomToTop:
        return BoundingBox(h - p.maxY, w - p.maxX, h - p.minY, w - p.minX);
    default:
        return p;
    }
}

} // namespace ViewGeometry
} // namespace Vell
