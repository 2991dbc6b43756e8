// The georeference a MrSID file carries itself.
#include "InternalFormats/MrSID/MrSidCorrelation.h"

#include "InternalFormats/InternalFormatsResourceFinder.h"
#include "mrsid/lti_geoCoord.h"
#include "mrsid/lti_image.h"

#include <climits>
#include <cmath>

namespace {

unsigned int const kCorrelationNameText = 9104;
unsigned int const kCorrelationDescriptionText = 9105;

int clampedSide(unsigned int side) { return side > static_cast<unsigned int>(INT_MAX) ? INT_MAX : static_cast<int>(side); }

} // namespace

MrSidCorrelation::MrSidCorrelation(DororoDire::LTIImage* image)
    : mImage(image), mHeight(image != nullptr ? clampedSide(image->getHeight()) : 0),
      mWidth(image != nullptr ? clampedSide(image->getWidth()) : 0)
{
    mValid = false;
    if (image == nullptr || image->isGeoCoordImplicit())
        return;
    DororoDire::LTIGeoCoord const& geo = image->getGeoCoord();
    double const xRes = std::fabs(geo.getXRes());
    double const yRes = std::fabs(geo.getYRes());
    double const x = geo.getX() - xRes * 0.5;
    double const y = geo.getY() - yRes * (static_cast<double>(mHeight) - 0.5);
    double const rotation = geo.getXRot();
    // A damaged file may hold anything; a correlation of NaNs would place the image nowhere.
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(xRes) || !std::isfinite(yRes) ||
        !std::isfinite(rotation))
        return;
    mUsage = 1;
    InternalFormatsResourceFinder::formatLoadString(kCorrelationNameText, mName);
    InternalFormatsResourceFinder::formatLoadString(kCorrelationDescriptionText, mDescription);
    setResolution(Vell::Vector2d(xRes, yRes));
    Vell::Point3d corner;
    getInsertionPoint(corner);
    corner.x = x;
    corner.y = y;
    setInsertionPoint(corner);
    setRotation(rotation);
    mValid = true;
}

MrSidCorrelation::MrSidCorrelation(MrSidCorrelation const& other) = default;

MrSidCorrelation::~MrSidCorrelation() = default;
