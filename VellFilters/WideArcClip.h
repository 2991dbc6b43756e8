// A thick arc (a ring sector) as a clip shape.
#ifndef VELLFILTERS_WIDEARCCLIP_H
#define VELLFILTERS_WIDEARCCLIP_H

#include "VellFilters/CircleImp.h"
#include "VellFilters/SpanProviderInterface.h"

#include "Vell/BoundingBox.h"
#include "Vell/Geometry.h"

#include <memory>

namespace VellFilters {

// The ring between the start vector's length and that length plus the width, swept from the start
// vector's direction by `sweep` radians. Angles are taken on the raw components, so a quarter turn
// from (1, 0) points to increasing rows. Its rows start at row 0 of its own coordinates.
class WideArcClip : public SpanProviderInterface {
public:
    // A straight line through the centre along one end of the arc; the flag says which side stays.
    struct sEdge {
        double dx = 0.0;
        double dy = 0.0;
        int side = 0;

        bool clip(Vell::Offset const& centre, int height, int& x, int& length) const;
    };

    WideArcClip(Vell::Point2d const& centre, Vell::Vector2d const& start, double const& sweep, double const& width);
    ~WideArcClip() override;

    SpanProviderInterface* clone() const override;
    Mode mode() override;
    void begin() override;
    void end() override;
    bool nextRow() override;
    int numRows() override;
    bool getNextSpan(int& x, int& length) override;
    int numSpans() override;
    Vell::BoundingBox const& bounds() const override;

    bool inArc(int& x, int& length) const;

private:
    void computeRow();

    Vell::Point2d mCentre;
    Vell::Vector2d mStart;
    double mSweep;
    double mWidth;
    std::unique_ptr<CircleImp> mOuter;
    std::unique_ptr<CircleImp> mInner;
    long long mNumRows;
    int mSpanCount;
    int mSpans[2][2];
    int mCursor;
    long long mRowCounter;
    int mR;
    int mDiameter;
    long long mK;
    sEdge mStartEdge;
    sEdge mEndEdge;
    Vell::Offset mLocalCentre;
    Vell::BoundingBox mBounds;
    long long mXShift;
    bool mFullRing;
    bool mValid;
};

} // namespace VellFilters

#endif
