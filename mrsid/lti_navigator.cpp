// Arithmetic on a scene over one image.
#include "mrsid/lti_navigator.h"

#include <algorithm>
#include <cmath>

namespace DororoDire {

namespace {

// Clipped edges closer than this leave nothing.
constexpr double kEmptyExtent = 1e-8;

// Halves go towards positive infinity, for negative values too: 2.5 gives 3 and -2.5 gives -2,
// where std::round would give -3. Pixel positions on both sides of zero thus shift the same way.
double roundHalfUp(double v)
{
    return std::floor(v + 0.5);
}

} // namespace

// The LTIScene base is built before mImage is set, so the dimensions are read from the argument
// and not through the member.
LTINavigator::LTINavigator(LTIImage const& image)
    : LTIScene(0.0, 0.0, image.getWidth(), image.getHeight(), 1.0), mImage(&image)
{
}

// The scene is taken as it stands, even when it lies outside the image; isSceneValid or
// clipToImage can be called afterwards.
LTINavigator::LTINavigator(LTIImage const& image, LTIScene const& scene)
    : LTIScene(scene), mImage(&image)
{
}

bool LTINavigator::isSceneValid() const
{
    double const mag = getMag();
    // The comparisons are negated as a group so that a coordinate or magnification that is not a
    // number fails here.
    if (!(getX() >= 0.0 && getY() >= 0.0 && mag >= 0.0))
        return false;
    unsigned int w = 0;
    unsigned int h = 0;
    if (mImage->getDimsAtMag(mag, w, h) != LT_STS_Success)
        return false;
    // The scene is measured in pixels at its own magnification, so its far edges are held against
    // the image's size at that magnification and not the full size. Touching the edge is allowed:
    // x 20 with width 80 is valid in an image 100 wide.
    return getX() + getWidth() <= w && getY() + getHeight() <= h && mag >= mImage->getMinMagnification() &&
           mag <= mImage->getMaxMagnification();
}

LT_STATUS LTINavigator::setSceneToFull()
{
    return setSceneAsULWH(0.0, 0.0, mImage->getWidth(), mImage->getHeight(), 1.0);
}

LT_STATUS LTINavigator::setSceneToIcon()
{
    double const mag = mImage->getMinMagnification();
    unsigned int w = 0;
    unsigned int h = 0;
    // The size is asked for before the scene is touched, so a failure leaves the current scene in
    // place.
    LT_STATUS const status = mImage->getDimsAtMag(mag, w, h);
    if (status != LT_STS_Success)
        return status;
    return setSceneAsULWH(0.0, 0.0, w, h, mag);
}

// The other coordinate setters end here. Only the LTIScene part is assigned, which keeps the image
// pointer, and no value is checked, so the result is always success.
LT_STATUS LTINavigator::setSceneAsULWH(double x, double y, double width, double height, double mag)
{
    LTIScene::operator=(LTIScene(x, y, width, height, mag));
    return LT_STS_Success;
}

// Both corner pixels count as covered: columns 10 to 19 give 19 - 10 + 1 = 10 columns.
LT_STATUS LTINavigator::setSceneAsULLR(double ulx, double uly, double lrx, double lry, double mag)
{
    return setSceneAsULWH(ulx, uly, lrx - ulx + 1.0, lry - uly + 1.0, mag);
}

LT_STATUS LTINavigator::setSceneAsCWH(double cx, double cy, double width, double height, double mag)
{
    // Half the size is taken off the centre: centre 50 with width 20 starts at 40. An odd width
    // gives a fractional start, which roundScene can settle.
    return setSceneAsULWH(cx - 0.5 * width, cy - 0.5 * height, width, height, mag);
}

LT_STATUS LTINavigator::setSceneAsGeoULWH(double x, double y, double width, double height, double mag)
{
    LTIGeoCoord const& geo = mImage->getGeoCoord();
    double px = 0.0;
    double py = 0.0;
    LT_STATUS const status = geo.geoToPixel(x, y, mag, px, py);
    if (status != LT_STS_Success)
        return status;
    // Ground lengths become pixels by dividing by the resolution and scaling by the magnification:
    // 1000 units at 2 units per pixel and magnification 0.5 give 250 pixels. The absolute value
    // keeps the size positive when a resolution is negative, as it is for Y in a north-up image.
    return setSceneAsULWH(px, py, std::fabs(mag * width / geo.getXRes()), std::fabs(mag * height / geo.getYRes()),
                          mag);
}

LT_STATUS LTINavigator::setSceneAsGeoULLR(double ulx, double uly, double lrx, double lry, double mag)
{
    LTIGeoCoord const& geo = mImage->getGeoCoord();
    double ulCol = 0.0, ulRow = 0.0, lrCol = 0.0, lrRow = 0.0;
    LT_STATUS status = geo.geoToPixel(ulx, uly, mag, ulCol, ulRow);
    // The second corner is converted only if the first succeeded, and the scene is set after both,
    // so a failed conversion never leaves it half changed.
    if (status == LT_STS_Success)
        status = geo.geoToPixel(lrx, lry, mag, lrCol, lrRow);
    if (status != LT_STS_Success)
        return status;
    return setSceneAsULLR(ulCol, ulRow, lrCol, lrRow, mag);
}

LT_STATUS LTINavigator::setSceneAsGeoCWH(double cx, double cy, double width, double height, double mag)
{
    // Ground Y grows upwards: the upper edge lies above the centre.
    return setSceneAsGeoULWH(cx - 0.5 * width, cy + 0.5 * height, width, height, mag);
}

LT_STATUS LTINavigator::setScene(LTIScene const& scene, Style style)
{
    // The scene is stored before the style is looked at, so an error status does not mean that the
    // old scene is still there. A caller that needs it back must keep a copy.
    LTIScene::operator=(scene);
    switch (style) {
    case STYLE_AS_IS: return LT_STS_Success;
    case STYLE_VALIDATE: return isSceneValid() ? LT_STS_Success : LT_STS_SceneOutsideImage;
    case STYLE_CLIP: return clipToImage() ? LT_STS_Success : LT_STS_SceneOutsideImage;
    default: return LT_STS_BadParam;
    }
}

// Only the magnification changes; x, y, width and height keep their numbers, so the area shown
// moves. A scene at (100, 100) taken from magnification 1 to 0.5 then starts at what is (200, 200)
// in full-size pixels.
LT_STATUS LTINavigator::zoomTo(double mag, Style style)
{
    return setScene(LTIScene(getX(), getY(), getWidth(), getHeight(), mag), style);
}

LT_STATUS LTINavigator::zoomBy(double factor, Style style)
{
    return zoomTo(getMag() * factor, style);
}

LT_STATUS LTINavigator::moveTo(double x, double y, Style style)
{
    return setScene(LTIScene(x, y, getWidth(), getHeight(), getMag()), style);
}

LT_STATUS LTINavigator::moveBy(double dx, double dy, Style style)
{
    return moveTo(getX() + dx, getY() + dy, style);
}

bool LTINavigator::clipToScene(LTIScene const& other)
{
    double const ulx = std::max(getUpperLeftX(), other.getUpperLeftX());
    double const uly = std::max(getUpperLeftY(), other.getUpperLeftY());
    double const lrx = std::min(getLowerRightX(), other.getLowerRightX());
    double const lry = std::min(getLowerRightY(), other.getLowerRightY());
    // Written so that a coordinate that is not a number clips to nothing.
    if (!(ulx <= lrx && uly <= lry))
        return false;
    // Scenes that merely touch pass the test above with a difference of 0 and are turned away
    // here, before the scene is overwritten.
    if (!(std::fabs(lrx - ulx) > kEmptyExtent && std::fabs(lry - uly) > kEmptyExtent))
        return false;
    LTIScene::operator=(LTIScene(ulx, uly, lrx - ulx, lry - uly, getMag()));
    return true;
}

bool LTINavigator::clipToImage()
{
    unsigned int w = 0;
    unsigned int h = 0;
    if (mImage->getDimsAtMag(getMag(), w, h) != LT_STS_Success)
        return false;
    // The image's rectangle is built at this scene's magnification, so both sets of edges are in
    // the same pixels. Edges of -10 and 40 against an image 30 wide become 0 and 30.
    return clipToScene(LTIScene(0.0, 0.0, w, h, getMag()));
}

void LTINavigator::roundScene()
{
    LTIScene::operator=(
        LTIScene(roundHalfUp(getX()), roundHalfUp(getY()), roundHalfUp(getWidth()), roundHalfUp(getHeight()), getMag()));
}

LT_STATUS LTINavigator::bestFit(double width, double height, LTIScene& out) const
{
    // std::min returns its first argument when that is not a number, so such a maximum gets
    // through to the finite test below instead of turning into 256.
    double mag = std::min(mImage->getMaxMagnification(), 256.0);
    double const minMag = mImage->getMinMagnification();
    if (!(std::isfinite(mag) && mag > 0.0))
        return LT_STS_Failure;
    unsigned int w = 0;
    unsigned int h = 0;
    LT_STATUS status = mImage->getDimsAtMag(mag, w, h);
    if (status != LT_STS_Success)
        return status;
    // With a maximum of 1 and an image of 4000 by 3000, a request for 1000 by 1000 tries 4000 by
    // 3000, then 2000 by 1500, and stops at 1000 by 750 with magnification 0.25. The steps are
    // halvings of the starting magnification, so a maximum of 3 gives 1.5 and 0.75, not powers of
    // two.
    while (!(w <= width && h < height)) {
        mag *= 0.5;
        // Halving reaches 0 in about a thousand steps, so the loop ends whatever the minimum is.
        if (mag < minMag || !(mag > 0.0))
            return LT_STS_Failure;
        // The image is asked again at each step, so the fit is judged on the size it reports and
        // not on a halved estimate. `out` is written only once a size fits.
        status = mImage->getDimsAtMag(mag, w, h);
        if (status != LT_STS_Success)
            return status;
    }
    out = LTIScene(0.0, 0.0, w, h, mag);
    return LT_STS_Success;
}

LTIGeoCoord LTINavigator::getGeoCoord() const
{
    return mImage->getGeoCoord().getGeoCoordForScene(*this);
}

} // namespace DororoDire
