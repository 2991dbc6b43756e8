// A filled disc as a clip shape.
#include "VellFilters/CircularClip.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace VellFilters {

CircularClip::CircularClip(Vell::Point2d centre, double const& radius)
    : mCentre(centre), mRadius(radius), mCx(CircleImp::roundAndClipToInt(centre.x)),
      mCy(CircleImp::roundAndClipToInt(centre.y)), mRi(CircleImp::roundAndClipToInt(radius)), mNumRows(0),
      mRowCounter(0), mDiscRow(0), mXShift(0), mBounds(), mCircle(), mValid(false)
{
    // The rounded radius must be at least 1, so 0.4 is refused and 0.5 becomes 1. A radius beyond
    // CircleImp::kMaxRadius passes this test and makes the CircleImp constructor throw.
    mValid = !std::isnan(radius) && radius < 2147483647.0 && mRi > 0;
    if (!mValid)
        return;
    // The disc is built with its bounding square at the origin; mDiscRow and mXShift translate
    // between that square and the clip's coordinates.
    mCircle = std::make_unique<CircleImp>(Vell::Offset(mRi, mRi), mRi);
    long long const r = mRi;
    // Rows run from 0 to the last disc row: centre 5 and radius 3 give 9. A disc wholly above row
    // 0 gives none.
    mNumRows = std::max<long long>(static_cast<long long>(mCy) + r + 1, 0);
    mXShift = static_cast<long long>(mCx) - r;
    auto clampInt = [](long long v) { return static_cast<std::int32_t>(std::clamp<long long>(v, INT_MIN, INT_MAX)); };
    mBounds = Vell::BoundingBox(clampInt(mCx - r), clampInt(mCy - r), clampInt(mCx + r), clampInt(mCy + r));
}

CircularClip::~CircularClip() = default;

SpanProviderInterface* CircularClip::clone() const { return new CircularClip(mCentre, mRadius); }

SpanProviderInterface::Mode CircularClip::mode() { return Intersect; }

void CircularClip::begin()
{
    mRowCounter = 0;
    // With centre 5 and radius 3 this starts at -2, so rows 0 and 1 have no run and row 2 is the
    // disc's first.
    mDiscRow = static_cast<long long>(mRi) - mCy;
}

void CircularClip::end() { mRowCounter = 0; }

bool CircularClip::nextRow()
{
    ++mRowCounter;
    ++mDiscRow;
    return mRowCounter < mNumRows;
}

int CircularClip::numRows() { return static_cast<int>(std::min<long long>(mNumRows, INT_MAX)); }

bool CircularClip::getNextSpan(int& x, int& length)
{
    // The range test also keeps the cast below within int, and mValid guards mCircle, which is
    // null for an invalid radius.
    if (!mValid || mDiscRow < 0 || mDiscRow > 2LL * mRi)
        return false;
    int cx = 0;
    int n = 0;
    if (!mCircle->span(static_cast<int>(mDiscRow), cx, n))
        return false;
    return clampRun(cx + mXShift, n, x, length);
}

// Rows above the disc count as 1 too, so a caller must still heed the result of getNextSpan.
int CircularClip::numSpans() { return mRowCounter >= 0 && mRowCounter < mNumRows ? 1 : 0; }

Vell::BoundingBox const& CircularClip::bounds() const { return mBounds; }

} // namespace VellFilters
