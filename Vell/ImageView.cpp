// The image view's value: constructors, setters, the placement queries, and the bottom-up paste
// into images over a caller's buffer.
#include "Vell/ImageView.h"

#include "Vell/Image.h"
#include "Vell/ImageRep.h"
#include "Vell/ImageViewGeometry.h"
#include "Vell/RowProviderInterface.h"
#include "Vell/StaticImage.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>

namespace Vell {
namespace {

constexpr double kQuarterTurn = 1.5707963267948966;

Size sizeOf(Image const& image)
{
    ImageRep const* body = Internal::getRep(&image);
    return body != nullptr ? body->size() : Size();
}

// An image without a body yields a kPixel8 value with all bytes zero, so the view's constructor
// works for an empty handle too.
ImagePixel clearColorOf(Image const& image)
{
    ImageRep const* body = Internal::getRep(&image);
    return body != nullptr ? body->clearColor() : ImagePixel(DataModelAttributes::kPixel8);
}

} // namespace

ImageView::ImageView(Image const& image, Size const& output)
    : mRegionOfInterest(), mImage(&image), mFillColor(clearColorOf(image)), mOrigin(0.0, 0.0), mXAxis(),
      mYAxis(), mImageSize(sizeOf(image)), mOutputSize(output), mFillColorSet(false), mTransparency(false),
      mReturnRawData(false)
{
    // Box corners are inclusive, hence the minus one: a 640 by 480 image gives (0, 0) to (639,
    // 479).
    mRegionOfInterest = BoundingBox(0, 0, mImageSize.width - 1, mImageSize.height - 1);
    // The axes are declared before mImageSize and so are initialised before it; they can take
    // their lengths from it only here in the body.
    mXAxis.set(mImageSize.width, 0.0);
    mYAxis.set(0.0, mImageSize.height);
}

// The axes read the parameter and not mImageSize, which is not yet initialised when they are
// built.
ImageView::ImageView(Size const& imageSize, ImagePixel fill, Size const& output)
    : mRegionOfInterest(), mImage(nullptr), mFillColor(fill), mOrigin(0.0, 0.0),
      mXAxis(imageSize.width, 0.0), mYAxis(0.0, imageSize.height), mImageSize(imageSize), mOutputSize(output),
      mFillColorSet(false), mTransparency(false), mReturnRawData(false)
{
}

ImageView::~ImageView() = default;

double ImageView::rotation() const { return mXAxis.angle(); }

void ImageView::setRotation(double const& angle)
{
    // Both axes return to the unrotated position, keeping their lengths, before the turn. The
    // result depends on the angle alone and not on earlier rotations, and the axes end up
    // perpendicular.
    mXAxis.set(mXAxis.length(), 0.0);
    mYAxis.set(0.0, mYAxis.length());
    mXAxis.rotate(angle);
    mYAxis.rotate(angle);
}

void ImageView::setRotation(int quarterTurns)
{
    // A negative count would give a negative remainder below and land in the default case, so it
    // is turned away first.
    if (quarterTurns < 0)
        return;
    // The lengths are read before the switch overwrites the axes. Each case writes exact zeros,
    // which a turn through sine and cosine would not guarantee. With lengths 100 and 50, a count
    // of 5 leaves remainder 1 and gives x axis (0, 100) and y axis (-50, 0).
    double const lx = mXAxis.length();
    double const ly = mYAxis.length();
    switch (quarterTurns % 4) {
    case 0:
        mXAxis.set(lx, 0.0);
        mYAxis.set(0.0, ly);
        break;
    case 1:
        mXAxis.set(0.0, lx);
        mYAxis.set(-ly, 0.0);
        break;
    case 2:
        mXAxis.set(-lx, 0.0);
        mYAxis.set(0.0, -ly);
        break;
    default:
        mXAxis.set(0.0, -lx);
        mYAxis.set(ly, 0.0);
        break;
    }
}

// Turns both axes by the same angle from where they stand, so shear and mirroring survive, unlike
// in setRotation.
void ImageView::rotateBy(double const& angle)
{
    mXAxis.rotate(angle);
    mYAxis.rotate(angle);
}

// The product is a double, which selects the angle overload. Negative counts work here, but the
// axes may keep tiny rounding residues that setRotation(int) avoids.
void ImageView::rotateBy(int quarterTurns) { rotateBy(quarterTurns * kQuarterTurn); }

void ImageView::setFillColor(ImagePixel fill)
{
    mFillColor = fill;
    mFillColorSet = true;
}

void ImageView::setTransparency(bool transparency) { mTransparency = transparency; }

void ImageView::setReturnRawData(bool raw) { mReturnRawData = raw; }

void ImageView::setSize(double const& width, double const& height)
{
    // Reducing the axes to unit length first makes the factors below absolute lengths. A negative
    // width or height reverses its axis and so mirrors the picture.
    mXAxis.normalize();
    mYAxis.normalize();
    mXAxis *= width;
    mYAxis *= height;
}

void ImageView::scaleBy(double const& factor)
{
    mXAxis *= factor;
    mYAxis *= factor;
}

void ImageView::moveTo(Point2d const& origin) { mOrigin = origin; }

void ImageView::moveBy(double const& dx, double const& dy)
{
    mOrigin.x += dx;
    mOrigin.y += dy;
}

void ImageView::setByVectors(Point2d const& origin, Vector2d const& xAxis, Vector2d const& yAxis)
{
    mOrigin = origin;
    mXAxis.set(xAxis.x, xAxis.y);
    mYAxis.set(yAxis.x, yAxis.y);
}

void ImageView::setRegionOfInterest(Size const& size, Offset const& offset)
{
    // Gives the inclusive last pixel: start 10 with length 5 ends at 14. The sum is formed in 64
    // bits and capped at INT_MAX, so a large offset plus a large length cannot wrap to a negative
    // corner.
    auto last = [](int start, int length) {
        return static_cast<int>(std::min<long long>(static_cast<long long>(start) + length - 1, INT_MAX));
    };
    BoundingBox const wanted(offset.x, offset.y, last(offset.x, size.width), last(offset.y, size.height));
    BoundingBox narrowed;
    // The overlap goes to a separate box, so the region stays intact when there is none. Repeated
    // calls can only shrink the region.
    if (mRegionOfInterest.getIntersection(wanted, narrowed))
        mRegionOfInterest = narrowed;
}

Matrix2d ImageView::getTransformation() const
{
    Matrix2d map;
    // Maps the frame spanned by the image's full width and height onto the origin and the two
    // axes. For an image 200 wide, origin x 10 and x axis (50, 0), input x 100 lands at 10 + 100 /
    // 200 * 50 = 35.
    map.setToAlignCoordSys(Point2d(0, 0), Vector2d(mImageSize.width, 0.0), Vector2d(0.0, mImageSize.height), mOrigin,
                           mXAxis, mYAxis);
    return map;
}

// The point is taken by value, so the caller's copy keeps its position.
Point2d ImageView::transform(Point2d point) const { return point.transformBy(getTransformation()); }

bool ImageView::imageInView(Size& size, Offset& offset)
{
    if (mImage == nullptr || mOutputSize.width <= 2 || mOutputSize.height <= 2 ||
        !ViewGeometry::isViewable(mOrigin, mXAxis, mYAxis) || mImageSize.width < 1 || mImageSize.height < 1)
        return false;
    // The region in the frame of the view's orientation: a mirrored placement covers what it
    // shows, not the rows a turn by the x axis's angle alone would bring under the output.
    ViewGeometry::Frame frame;
    if (!ViewGeometry::frameOf(mOutputSize, mOrigin, mXAxis, mYAxis, mImageSize, mImageSize, nullptr, false, frame))
        return false;
    BoundingBox const region = ViewGeometry::pictureBox(frame.orientation, frame.region, mImageSize);
    double const turn = mXAxis.angle();
    // The box corners are inclusive, so each extent is the difference plus one.
    Size found(region.maxX - region.minX + 1, region.maxY - region.minY + 1);
    Offset at(region.minX, region.minY);
    // Without a turn the region is returned in image pixels as it is. Otherwise its four corners
    // are turned about (0, 0) and their extent is measured.
    if (turn != 0.0) {
        Matrix2d spin;
        spin.setToRotation(turn, Point2d(0, 0));
        Point2d corners[4] = {Point2d(0, 0), Point2d(found.width, 0), Point2d(found.width, found.height),
                              Point2d(0, found.height)};
        double lowX = std::numeric_limits<double>::max();
        double lowY = std::numeric_limits<double>::max();
        for (Point2d& c : corners) {
            c.transformBy(spin);
            lowX = std::min(lowX, c.x);
            lowY = std::min(lowY, c.y);
        }
        // Subtracting the lowest coordinates moves the turned shape against (0, 0), and adding 0.5
        // before floor rounds to the nearest pixel. A 40 by 20 region turned a quarter has corners
        // from 0 to 20 across and 0 to 40 down.
        Offset rounded[4];
        for (int i = 0; i < 4; ++i)
            rounded[i] = Offset(ViewGeometry::clampToInt(std::floor(corners[i].x - lowX + 0.5)),
                                ViewGeometry::clampToInt(std::floor(corners[i].y - lowY + 0.5)));
        BoundingBox turned;
        turned.set(4, rounded);
        BoundingBox clipped;
        // Clipping against the output's inclusive box keeps the reported extent within the raster.
        if (!turned.getIntersection(BoundingBox(0, 0, mOutputSize.width - 1, mOutputSize.height - 1), clipped))
            return false;
        found = Size(clipped.maxX - clipped.minX + 1, clipped.maxY - clipped.minY + 1);
        at = Offset(clipped.minX, clipped.minY);
    }
    // The arguments are written only after the last check, so a false result leaves them
    // untouched.
    size = found;
    offset = at;
    return true;
}

bool ImageView::getInputandOrientation(Offset& offset, Size& size, Orientation& orientation) const
{
    if (mImage == nullptr || mOutputSize.width <= 2 || mOutputSize.height <= 2 ||
        !ViewGeometry::isViewable(mOrigin, mXAxis, mYAxis))
        return false;
    ViewGeometry::Frame frame;
    if (!ViewGeometry::frameOf(mOutputSize, mOrigin, mXAxis, mYAxis, mImageSize, mImageSize, nullptr, false, frame))
        return false;
    Size scaled;
    bool overflow = false;
    if (!ViewGeometry::scaledSize(frame, scaled, overflow))
        return false;
    // A scaled size that overflows is accepted only at an extreme magnification; at any other
    // scale the query fails.
    if (overflow && !ViewGeometry::extremeMagnification(frame, mOutputSize, mXAxis))
        return false;
    // The frame's region is expressed in the shown orientation; pictureBox takes it back to the
    // image's own pixels, which is what a reader of the image needs.
    BoundingBox const read = ViewGeometry::pictureBox(frame.orientation, frame.region, mImageSize);
    offset = Offset(read.minX, read.minY);
    size = Size(read.maxX - read.minX + 1, read.maxY - read.minY + 1);
    orientation = frame.orientation;
    return true;
}

RowProviderInterface* ImageView::getViewedImageData(Resample::FilterTypes filter, bool fast, RotationMethod method)
{
    // The null pointer stands for no no-data value; this overload works on the view's own image.
    return getViewedImageDataImp(nullptr, filter, fast, method);
}

RowProviderInterface* ImageView::getViewedImageData(ImagePixel noData, Resample::FilterTypes filter, bool fast,
                                                    RotationMethod method)
{
    // The pointer refers to this call's parameter, so the callee must not keep it beyond its
    // return.
    return getViewedImageDataImp(&noData, filter, fast, method);
}

RowProviderInterface* ImageView::getViewedImageData(RowProviderInterface* input, Resample::FilterTypes filter,
                                                    bool fast, RotationMethod method)
{
    // Passing the provider first selects the pipeline over rows instead of the one over the view's
    // image.
    return getViewedImageDataImp(input, nullptr, filter, fast, method);
}

RowProviderInterface* ImageView::getViewedImageData(RowProviderInterface* input, ImagePixel noData,
                                                    Resample::FilterTypes filter, bool fast, RotationMethod method)
{
    return getViewedImageDataImp(input, &noData, filter, fast, method);
}

} // namespace Vell

extern "C" int bufferedImageBottomUpPaste(Vell::Image* image, Vell::RowProviderInterface* provider,
                                          Vell::Offset const* at, bool transparent)
{
    using namespace Vell;
    ImageRep* body = image != nullptr ? Internal::getRep(image) : nullptr;
    // A dynamic_cast of null gives null, so a null image, a missing body and a body of another
    // kind all meet in the one check below.
    auto* buffer = dynamic_cast<StaticImage*>(body);
    // The order matters: buffer and provider are each tested for null before a method is called on
    // them.
    if (buffer == nullptr || !buffer->isValid() || !buffer->usesUserBuffer() || provider == nullptr ||
        !provider->isValid()) {
        // The provider is consumed on failure too, so the caller must not use or delete it after
        // either result. Deleting a null provider does nothing.
        delete provider;
        return -1;
    }
    // The result is 0 whenever this call returns, since nothing it reports is examined.
    buffer->bottomUpPaste(provider, at != nullptr ? *at : Offset(0, 0), transparent);
    return 0;
}
