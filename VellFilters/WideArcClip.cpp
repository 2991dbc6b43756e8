// A thick arc (a ring sector) as a clip shape.
#include "VellFilters/WideArcClip.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace VellFilters {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 6.283185307179586;
// Beyond any int column by far, yet exact as a double and safe to add int offsets to.
constexpr double kFarColumn = 4503599627370496.0;

// NaN passes through std::clamp unchanged, and casting it or a value outside the int range is
// undefined, so both are handled before the cast.
std::int32_t clampArcInt(double v)
{
    if (std::isnan(v))
        return INT_MIN;
    return static_cast<std::int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}

} // namespace

// Cuts the run in place; height counts upwards from the centre row, and false means nothing is
// left. With dx 0.6, dy -0.8, centre column 10 and height -4 the line crosses at column 13, so the
// run 11..15 becomes 13..15 for a nonzero side and 11..13 for side 0: the crossing column stays
// either way.
bool WideArcClip::sEdge::clip(Vell::Offset const& centre, int height, int& x, int& length) const
{
    // A nearly horizontal edge has no usable crossing column, so the row is kept or dropped whole.
    if (std::fabs(dy) <= 1e-10)
        return side != 0 ? height >= 0 : height <= 0;
    double const xi = std::floor(static_cast<double>(height) / dy * dx) + centre.x;
    double const last = static_cast<double>(x) + length - 1;
    if (side != 0) {
        if (xi > last)
            return false;
        if (x < xi) {
            length = static_cast<int>(last - xi + 1);
            x = static_cast<int>(xi);
        }
    } else {
        if (xi < x)
            return false;
        if (last > xi)
            length = static_cast<int>(xi - x + 1);
    }
    return true;
}

WideArcClip::WideArcClip(Vell::Point2d const& centre, Vell::Vector2d const& start, double const& sweep,
                         double const& width)
    : mCentre(centre), mStart(start.x, start.y), mSweep(sweep), mWidth(width), mOuter(), mInner(), mNumRows(0),
      mSpanCount(0), mSpans{{0, 0}, {0, 0}}, mCursor(0), mRowCounter(0), mR(0), mDiameter(0), mK(0), mStartEdge(),
      mEndEdge(), mLocalCentre(), mBounds(), mXShift(0), mFullRing(false), mValid(false)
{
    double const l = mStart.length();
    int const outer = CircleImp::roundAndClipToInt(width + l);
    int inner = CircleImp::roundAndClipToInt(l);
    // A width that would put the outer circle inside the inner one gives no arc.
    mValid = inner > 0 && l <= 2147483647.0 && width + l <= 2147483647.0 && outer >= inner && !std::isnan(sweep);
    if (!mValid)
        return;
    if (inner == outer)
        inner = outer - 1;
    // The circles refuse radii too large for their tables before the diameter is worked out.
    mOuter = std::make_unique<CircleImp>(Vell::Offset(outer, outer), outer);
    // Both circles share one centre, so a single local row number addresses the same row in each.
    mInner = std::make_unique<CircleImp>(Vell::Offset(outer, outer), inner);
    mR = outer;
    mDiameter = 2 * outer + 1;
    mLocalCentre = Vell::Offset(outer, outer);
    mFullRing = sweep >= kTwoPi;
    long long const cx = CircleImp::roundAndClipToInt(centre.x);
    long long const cy = CircleImp::roundAndClipToInt(centre.y);
    long long const r = outer;
    Vell::BoundingBox box;
    auto add = [&box](double x, double y) { box.expandToInclude(Vell::Offset(clampArcInt(x), clampArcInt(y))); };
    if (mFullRing) {
        add(double(cx - r), double(cy));
        add(double(cx + r), double(cy));
        add(double(cx), double(cy - r));
        add(double(cx), double(cy + r));
    } else {
        Vell::Vector2d const u1 = mStart.normal();
        Vell::Vector2d u2 = u1;
        u2.rotate(sweep);
        // The y component is negated because clip() counts height upwards. For angles up to pi the
        // sweep moves from right to left, so the start edge keeps its left side and the end edge
        // its right; beyond pi this is reversed.
        mStartEdge = sEdge{u1.x, -u1.y, u1.angle() > kPi ? 1 : 0};
        mEndEdge = sEdge{u2.x, -u2.y, u2.angle() <= kPi ? 1 : 0};
        for (double radius : {double(outer), double(inner)}) {
            add(double(cx) + std::floor(radius * u1.x), double(cy) + std::floor(radius * u1.y));
            add(double(cx) + std::floor(radius * u2.x), double(cy) + std::floor(radius * u2.y));
        }
        double const a0 = mStart.angle();
        double const a1 = a0 + sweep;
        if (a0 < kTwoPi) {
            // The corners alone miss where the arc bulges past them, so each axis direction inside
            // the sweep adds an extreme of the outer circle. From a0 = pi/4 with a sweep of pi, m
            // = 1 and 2 lie below 5pi/4 and add the points at cy + r and cx - r.
            int const q = static_cast<int>(std::floor(a0 / (kPi / 2)));
            for (int m = q + 1; m <= q + 4; ++m) {
                if (!(a1 > m * kPi / 2))
                    continue;
                switch (m % 4) {
                case 1:
                    add(double(cx), double(cy + r));
                    break;
                case 2:
                    add(double(cx - r), double(cy));
                    break;
                case 3:
                    add(double(cx), double(cy - r));
                    break;
                default:
                    add(double(cx + r), double(cy));
                    break;
                }
            }
        }
    }
    mBounds = box;
    // Clamped as a double first: a centre beyond the long long range, or none, must not wrap.
    double const shift = std::floor(centre.x - outer);
    mXShift = std::isnan(shift) ? INT_MIN : static_cast<long long>(std::clamp(shift, -kFarColumn, kFarColumn));
    // Rows count from row 0, not from the top of the shape, so a shape wholly above row 0 has
    // none.
    mNumRows = std::max<long long>(static_cast<long long>(mBounds.maxY) + 1, 0);
}

WideArcClip::~WideArcClip() = default;

SpanProviderInterface* WideArcClip::clone() const { return new WideArcClip(mCentre, mStart, mSweep, mWidth); }

SpanProviderInterface::Mode WideArcClip::mode() { return Intersect; }

void WideArcClip::begin()
{
    mRowCounter = 0;
    mSpanCount = 0;
    mCursor = 0;
    if (!mValid)
        return;
    // The circles' own row for row 0: with mR 5 and a rounded centre row of 20 it is -15, and row
    // 15 is the first to touch the circle.
    mK = static_cast<long long>(mR) + mRowCounter - CircleImp::roundAndClipToInt(mCentre.y);
    computeRow();
}

void WideArcClip::end() { mRowCounter = 0; }

bool WideArcClip::nextRow()
{
    mCursor = 0;
    ++mRowCounter;
    ++mK;
    if (!mValid)
        return false;
    // While mK is negative the span count stays at the 0 set by begin().
    if (mK >= 0 && mRowCounter < mNumRows)
        computeRow();
    return mRowCounter < mNumRows;
}

int WideArcClip::numRows() { return static_cast<int>(std::min<long long>(mNumRows, INT_MAX)); }

int WideArcClip::numSpans() { return mSpanCount; }

Vell::BoundingBox const& WideArcClip::bounds() const { return mBounds; }

bool WideArcClip::getNextSpan(int& x, int& length)
{
    if (!mValid)
        return false;
    int const index = mCursor++;
    if (index < 0 || index >= mSpanCount)
        return false;
    x = mSpans[index][0];
    length = mSpans[index][1];
    return true;
}

void WideArcClip::computeRow()
{
    mSpanCount = 0;
    int ox = 0;
    int olen = 0;
    if (mK < 0 || mK > mDiameter || !mOuter->span(static_cast<int>(mK), ox, olen))
        return;
    int ix = 0;
    int ilen = 0;
    // Each of the two runs keeps one column of the inner circle's run.
    int spans[2][2] = {{ox, olen}, {0, 0}};
    int count = 1;
    if (mInner->span(static_cast<int>(mK), ix, ilen)) {
        // An outer run 0..10 around an inner run 3..7 gives 0..3 and 7..10.
        spans[0][1] = ix - ox + 1;
        spans[1][0] = ix + ilen - 1;
        spans[1][1] = ox + olen - (ix + ilen - 1);
        count = 2;
    }
    if (!mFullRing) {
        // The right run is tested first, so that it can move into the first slot when the left one
        // drops out.
        if (count == 2 && !inArc(spans[1][0], spans[1][1]))
            count = 1;
        if (!inArc(spans[0][0], spans[0][1])) {
            if (count == 2) {
                spans[0][0] = spans[1][0];
                spans[0][1] = spans[1][1];
            }
            --count;
        }
    }
    for (int i = 0; i < count; ++i) {
        int x = 0;
        int length = 0;
        // A refused run still counts as a span, so getNextSpan() can return true with length 0.
        if (!clampRun(spans[i][0] + mXShift, spans[i][1], x, length))
            length = 0;
        mSpans[mSpanCount][0] = x;
        mSpans[mSpanCount][1] = length;
        ++mSpanCount;
    }
}

// Compares the angles of the run's end pixels, measured from the start vector, with the sweep,
// then cuts at the edges crossed. The 3pi/2 test catches a run that covers a narrow arc with both
// ends outside. With the start pointing up, sweep 0.2 and columns -5..5 ten rows above the centre,
// ta is about 5.82 and tb 0.46: the start edge cuts to 0..5, the end edge to 0..2. On false the
// run may already be partly cut and must be dropped.
bool WideArcClip::inArc(int& x, int& length) const
{
    double const row = static_cast<double>(mK) - mR;
    Vell::Vector2d const a(static_cast<double>(x) - mR, row);
    Vell::Vector2d const b(static_cast<double>(x) + length - 1 - mR, row);
    double const ta = mStart.ccwAngleTo(a);
    double const tb = mStart.ccwAngleTo(b);
    double const s = mSweep;
    if (!(ta <= s || tb < s || (ta > 3 * kPi / 2 && tb < ta - kPi)))
        return false;
    int const h = static_cast<int>(static_cast<long long>(mR) - mK);
    if (ta > s) {
        sEdge const& edge = (ta <= 3 * kPi / 2 || tb >= ta - kPi) ? mEndEdge : mStartEdge;
        if (!edge.clip(mLocalCentre, h, x, length))
            return false;
    }
    if (tb >= s) {
        sEdge const& edge = tb - ta >= kPi ? mStartEdge : mEndEdge;
        return edge.clip(mLocalCentre, h, x, length);
    }
    return true;
}

} // namespace VellFilters
