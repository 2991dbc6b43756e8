// A gradient over a rectangle: position 0 at its centre, 1 on its border and beyond.
#ifndef VELLFILTERS_RECTANGULARGRADIENT_H
#define VELLFILTERS_RECTANGULARGRADIENT_H

#include "VellFilters/Gradient.h"

#include "Vell/DataBuffer.h"
#include "Vell/Geometry.h"

#include <cstdint>

namespace VellFilters {

// The rectangle is symmetric about the centre and has the corner as one of its corners. A pixel
// takes 1 - d / s, d its distance from the nearer border (horizontal or vertical) and s half the
// rectangle's shorter side. A rectangle of no width or height colours everything with the first
// key colour.
class RectangularGradient : public Gradient {
public:
    RectangularGradient(Vell::Size const& size, Vell::DataModel const* model, Vell::Offset const& centre,
                        Vell::Offset const& corner, Gradient::EColorSpace space, int count,
                        Vell::RgbColor const* colours);
    ~RectangularGradient() override;

    void getNextRow(Vell::DataBuffer& row) override;

private:
    std::int64_t mCentreX;
    std::int64_t mCentreY;
    std::int64_t mLeft;
    std::int64_t mTop;
    std::int64_t mRight;
    std::int64_t mBottom;
    std::int64_t mWidth;
    std::int64_t mHeight;
    bool mFlat;
    double mScale;
    std::int32_t mRow;
};

} // namespace VellFilters

#endif
