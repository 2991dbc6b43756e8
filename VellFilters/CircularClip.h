// A filled disc as a clip shape.
#ifndef VELLFILTERS_CIRCULARCLIP_H
#define VELLFILTERS_CIRCULARCLIP_H

#include "VellFilters/CircleImp.h"
#include "VellFilters/SpanProviderInterface.h"

#include "Vell/BoundingBox.h"
#include "Vell/Geometry.h"

#include <memory>

namespace VellFilters {

// Its rows start at row 0 of its own coordinates, where the centre is given; rows above the disc
// carry no run. A NaN, zero or out-of-range radius gives a clip without rows or runs.
class CircularClip : public SpanProviderInterface {
public:
    CircularClip(Vell::Point2d centre, double const& radius);
    ~CircularClip() override;

    SpanProviderInterface* clone() const override;
    Mode mode() override;
    void begin() override;
    void end() override;
    bool nextRow() override;
    int numRows() override;
    bool getNextSpan(int& x, int& length) override;
    int numSpans() override;
    Vell::BoundingBox const& bounds() const override;

private:
    Vell::Point2d mCentre;
    double mRadius;
    int mCx;
    int mCy;
    int mRi;
    long long mNumRows;
    long long mRowCounter;
    long long mDiscRow;
    long long mXShift;
    Vell::BoundingBox mBounds;
    std::unique_ptr<CircleImp> mCircle;
    bool mValid;
};

} // namespace VellFilters

#endif
