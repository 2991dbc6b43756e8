// A gradient along a line segment: each pixel takes the position of its foot on the segment.
#ifndef VELLFILTERS_LINEARGRADIENT_H
#define VELLFILTERS_LINEARGRADIENT_H

#include "VellFilters/Gradient.h"

#include "Subsystems/PixelBlitter/BlitInterfaces.h"
#include "Vell/DataBuffer.h"
#include "Vell/Geometry.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace VellFilters {

// Position 0 at the start point, 1 at the end point; the foot of the perpendicular from a pixel
// is clamped to the segment. A segment of no length puts every pixel at position 0.
class LinearGradient : public Gradient {
public:
    LinearGradient(Vell::Size const& size, Vell::DataModel const* model, Vell::Offset const& start,
                   Vell::Offset const& end, Gradient::EColorSpace space, int count, Vell::RgbColor const* colours);
    ~LinearGradient() override;

    void getNextRow(Vell::DataBuffer& row) override;

    // The foot of the perpendicular from p on the segment's line, clamped to the segment.
    void perpendicularIntercept(Vell::Point2d const& p, Vell::Point2d& q) const;

private:
    enum Axis : std::int32_t {
        kAlongX = 0, // start and end on one row: the colour depends on x only
        kAlongY = 1, // on one column: on y only
        kSloped = 2
    };

    double position(Vell::Point2d const& p) const;

    Vell::Point2d mStart;
    Vell::Point2d mEnd;
    double mLength;
    std::int32_t mRow;
    Axis mAxis;
    double mSlope;
    double mIntercept;
    std::vector<unsigned char> mSavedRow;
    std::unique_ptr<Vell::PixelCopier> mCopier;
};

} // namespace VellFilters

#endif
