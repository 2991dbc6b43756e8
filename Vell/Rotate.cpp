// The three-shear rotation: its chain of shears, the box it crops to and its point maps.
#include "Vell/Rotate.h"

#include "Subsystems/PixelBlitter/BlitFactories.h"
#include "Subsystems/PixelBlitter/BlitInterfaces.h"
#include "Subsystems/PixelBlitter/PixelBlits.h"
#include "Vell/DataModel.h"
#include "Vell/ShearInterface.h"
#include "Vell/StringBuffer.h"
#include "Vell/XShear.h"
#include "Vell/XShearFactory.h"
#include "Vell/YShearBuilders.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace Vell {
namespace {

// Above this many bytes of first-shear rows the vertical shear pages through an image.
constexpr double kWindowLimit = 78643200.0;

// Rotates an image by pulling rows through a horizontal, a vertical and a second horizontal shear,
// then cropping them to a box. The constructor checks the request, stacks the shears, sends the
// four corner centres through the point maps to find the box, and skips the rows above it. After
// that getNextRow takes at most one row from the last shear per output row and copies the part
// inside the box, with fill elsewhere. The point maps use the same factors, stage sizes and lower
// corner as the row path, so those must be set before a map is called.
[[noreturn]] void refuseRotate(char const* text, int type)
{
    throw new ImageFilterException(AsciiStringBuffer(text), static_cast<ImageFilterException::ExceptionType>(type));
}

// With the default rounding mode 2.5 gives 2 and 3.5 gives 4; results outside the int range are
// clamped.
int roundHalfEven(double v)
{
    double const r = std::nearbyint(v);
    // Written as a negated comparison so that NaN, which fails it, returns here too; casting NaN
    // to int is undefined.
    if (!(r >= static_cast<double>(INT_MIN)))
        return INT_MIN;
    return r > static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(r);
}

// Halves go towards positive infinity: 2.5 gives 3 and -2.5 gives -2, while roundHalfEven turns
// 2.5 into 2.
int roundRotateHalfUp(double v)
{
    double const r = std::floor(v + 0.5);
    if (!(r >= static_cast<double>(INT_MIN)))
        return INT_MIN;
    return r > static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(r);
}

} // namespace

// Works from the model and size alone and builds no stage, so the constructor can refuse an input
// before any shear has taken it over.
int Rotate::refusal(DataModel const* model, Size const& size, double const& angle, bool transparency, bool raw,
                    char const*& message)
{
    if (model == nullptr) {
        message = "No valid inputs";
        return ImageFilterException::kNoValidInputs;
    }
    if (!std::isfinite(angle)) {
        message = "Rotate: the angle is not finite";
        return ImageFilterException::kInvalidInput;
    }
    if (size.width < 1 || size.height < 1) {
        message = "Rotate: an input without pixels";
        return ImageFilterException::kInvalidInput;
    }
    // A factor of zero asks about the model apart from the slant, so a failure of the same call
    // with the real factor below can be reported as a size problem.
    if (!xShearAccepts(model, size, 0.0, transparency, raw)) {
        message = "Rotate: no horizontal shear reads the input's model";
        return ImageFilterException::kNoValidInputs;
    }
    // Shared by all the refusals below; only the successful end resets it to null.
    message = "Rotate: the output is too large";
    double const a = -std::tan(0.5 * angle);
    double const b = std::sin(angle);
    if (!xShearAccepts(model, size, a, transparency, raw))
        return ImageFilterException::kInvalidInput;
    // The streaming vertical shear grows most; the second shear's rows hold at most 32-bit pixels.
    Size const first = xShearOutput(size, a);
    // Rows added by the vertical shear: a first shear 101 pixels wide and a sine of 0.5 give 50.
    // It stays a double until the sum is known to fit an int.
    double const grow = std::ceil(std::fabs(b) * (first.width - 1.0));
    if (static_cast<double>(first.height) + grow > INT_MAX)
        return ImageFilterException::kInvalidInput;
    long long const height = first.height + static_cast<long long>(grow);
    // The sign is chosen so that a * term is never negative and the shift counts as growth: a =
    // -0.25 with height 101 gives term -100 and a product of 25.
    long long const term = a < 0.0 ? 1 - height : height - 1;
    long long const width = first.width + static_cast<long long>(shearShift(a * static_cast<double>(term)));
    if (width > INT_MAX || width * 4 + 8 > INT_MAX)
        return ImageFilterException::kInvalidInput;
    // Near a half turn the shears grow without end (a window or temporary image of billions of
    // pixels for a few hundred): such rasters are refused. Up to a quarter turn they stay within
    // 15 times the input's larger side squared.
    double const sides = static_cast<double>(size.width) + size.height;
    // The fixed floor decides up to a width plus height of 1024, where 64 * 1024 * 1024 equals it;
    // a 1000 by 1000 input may reach 256,000,000 pixels.
    double const most = std::max(64.0 * sides * sides, 67108864.0);
    // Both the final raster and the one between the vertical and last shears must fit; multiplying
    // in double keeps the products from overflowing.
    if (static_cast<double>(width) * height > most || static_cast<double>(first.width) * height > most)
        return ImageFilterException::kInvalidInput;
    message = nullptr;
    return 0;
}

Rotate::Rotate(RowProviderInterface* input, double const& angle, ImagePixel fill, Quality quality, bool transparency,
               bool raw)
    : mAngle(angle), mRowsLeft(0), mSource(nullptr), mBytesPerPixel(0), mHorizontalFactor(0.0),
      mVerticalFactor(0.0), mLeftByteOffset(0), mRowBytes(0), mTopFillRows(0), mFill(fill)
{
    char const* message = nullptr;
    int const refused = refusal(input != nullptr ? input->dataModel() : nullptr,
                                input != nullptr ? input->size() : Size(), angle, transparency, raw, message);
    if (refused != 0)
        refuseRotate(message, refused);

    // The factors combine to the rotation: for a quarter turn they are -1 and 1, and (1, 0) goes
    // to (1, 0), then (1, 1), then (0, 1), before any shift of the origin.
    mHorizontalFactor = -std::tan(0.5 * angle);
    mVerticalFactor = std::sin(angle);
    mInputSize = input->size();
    int const w = mInputSize.width;
    int const h = mInputSize.height;
    // Centres lie on whole coordinates, so a row of 10 pixels spans 0 to 9.
    Point2d const centres[4] = {Point2d(0, 0), Point2d(w - 1, 0), Point2d(w - 1, h - 1), Point2d(0, h - 1)};
    Shear::Quality const shearQuality = quality != kInterpolated ? Shear::kRounded : Shear::kInterpolated;

    // Each stage takes the one before it; a stage that throws has released it.
    RowProviderInterface* first = newXShearFilter(input, mHorizontalFactor, fill, shearQuality, transparency, raw);
    if (first == nullptr)
        refuseRotate("Rotate: no horizontal shear reads the input's model", ImageFilterException::kNoValidInputs);
    mFirstShearSize = first->size();
    // The fill goes through this stage's colour conversion before the next stage is given it.
    if (auto const* filter = dynamic_cast<ImageFilter const*>(first))
        filter->convertColor(fill);

    double const extent = std::fabs(mVerticalFactor) * (mFirstShearSize.width - 1.0);
    // Rows the window must hold, times their size: an extent of 999.2 needs 1001 rows, which at
    // 4000 bytes each is 4,004,000 bytes.
    bool const tooLarge = (std::ceil(extent) + 1.0) * first->bytesPerRow() > kWindowLimit;
    RowProviderInterface* vertical = nullptr;
    // The streaming shear gets the factor negated and the tiled one gets it as it stands; moving a
    // call from one to the other must flip the sign.
    if (!tooLarge && !raw && pipelinedYShearAccepts(first, -mVerticalFactor, transparency))
        vertical = newPipelinedYShear(first, -mVerticalFactor, fill, shearQuality, transparency);
    else
        vertical = new TiledYShear(first, mVerticalFactor, fill, transparency, raw);
    if (vertical == nullptr) {
        delete first;
        refuseRotate("Rotate: no vertical shear reads the shear's rows", ImageFilterException::kNoValidInputs);
    }
    mVerticalShearSize = vertical->size();
    if (auto const* filter = dynamic_cast<ImageFilter const*>(vertical))
        filter->convertColor(fill);

    RowProviderInterface* second = newXShearFilter(vertical, mHorizontalFactor, fill, shearQuality, transparency, raw);
    if (second == nullptr) {
        delete vertical;
        refuseRotate("Rotate: no horizontal shear reads the shear's rows", ImageFilterException::kNoValidInputs);
    }
    Size const sheared = second->size();

    if (!tooLarge) {
        // Smallest corners rounded half to even, largest half up, each map made whole; the maps
        // subtract the lower corner, which stays (0, 0) until all four are done.
        Offset lower;
        Offset upper;
        for (int i = 0; i < 4; ++i) {
            Point2d low = centres[i];
            transform(low, kRoundHalfEven);
            Point2d high = centres[i];
            transform(high, kRoundHalfUp);
            // The maps have already made the coordinates whole, so this only converts them to int,
            // with clamping.
            int const lowX = roundHalfEven(low.x);
            int const lowY = roundHalfEven(low.y);
            int const highX = roundRotateHalfUp(high.x);
            int const highY = roundRotateHalfUp(high.y);
            // The first corner seeds the box; starting from (0, 0) would stretch it to include the
            // origin.
            lower = i == 0 ? Offset(lowX, lowY) : Offset(std::min(lower.x, lowX), std::min(lower.y, lowY));
            upper = i == 0 ? Offset(highX, highY) : Offset(std::max(upper.x, highX), std::max(upper.y, highY));
        }
        mLower = lower;
        mUpper = upper;
    } else {
        mLower = Offset(0, 0);
        mUpper = Offset(sheared.width - 1, sheared.height - 1);
    }
    // Both corners belong to the box, hence the 1: from -3 to 6 is 10 pixels. The long long
    // difference cannot overflow for distant corners.
    mOutputSize = Size(static_cast<int>(std::min<long long>(INT_MAX, mUpper.x - static_cast<long long>(mLower.x) + 1)),
                       static_cast<int>(std::min<long long>(INT_MAX, mUpper.y - static_cast<long long>(mLower.y) + 1)));

    DataModel const& model = *second->dataModel();
    try {
        init(mOutputSize, model);
    } catch (...) {
        // Until connectInput the chain hangs on this local pointer alone, so a throw from init has
        // to release it here.
        delete second;
        throw;
    }
    connectInput(second);
    mSource = ImageFilter::input(0);

    // The tiled shear rounds its growth where the point map takes the ceiling: its rows then sit
    // one higher than the map says, and the crop starts one row earlier to match.
    int raised = 0;
    // For an extent of 50.3 the ceiling is 51; a tiled growth of 50 makes this 1, and a box
    // starting at row 10 then skips 9 rows.
    if (!tooLarge && dynamic_cast<TiledYShear*>(vertical) != nullptr)
        raised = static_cast<int>(std::ceil(extent)) - tiledYShearGrowth(mFirstShearSize.width, mVerticalFactor);
    long long const skipped = static_cast<long long>(mLower.y) - raised;
    // A horizontal shear leaves rows at their height, so the vertical and last shears start at the
    // same row. A negative count means the box begins above the raster, and those rows become
    // fill.
    if (skipped > 0) {
        if (auto* shear = dynamic_cast<ShearInterface*>(vertical))
            shear->skipRows(static_cast<int>(skipped));
        if (auto* shear = dynamic_cast<ShearInterface*>(second))
            shear->skipRows(static_cast<int>(skipped));
    } else {
        mTopFillRows = static_cast<int>(std::min<long long>(-skipped, INT_MAX));
    }

    convertColor(fill);
    // Stored after convertColor, so paintFill draws the converted fill.
    mFill = fill;
    mRow.setSize(mSource->bytesPerRow());
    mBytesPerPixel = DataModel::bitsPerPixel(mSource->dataModel()->bitsPerPixel()) / 8;
    mRowsLeft = mOutputSize.height;
    // Negative when the box starts left of the raster; getNextRow uses it only where mLower.x is
    // at least 0.
    mLeftByteOffset = mLower.x * mBytesPerPixel;
    mRowBytes = mOutputSize.width * mBytesPerPixel;
    mFiller.reset(newPixelCopier(mSource->dataModel()->bitsPerPixel(), false, nullptr));
}

Rotate::~Rotate() = default;

void Rotate::paintFill(unsigned char* data, int first, int count)
{
    if (count > 0)
        mFiller->draw(data, first, mFill, count);
}

void Rotate::getNextRow(DataBuffer& out)
{
    if (mRowsLeft <= 0)
        return;
    if (out.dataPtr() == nullptr || out.numBytes() < mRowBytes)
        refuseRotate("Rotate: the row buffer is shorter than a row", ImageFilterException::kInvalidInput);
    // Counted only after the buffer check, so a refused call does not use up a row.
    --mRowsLeft;
    unsigned char* data = out.dataPtr();
    int const width = mOutputSize.width;
    // Rows outside the sheared raster are fill (only a box past its edges has them).
    if (mTopFillRows > 0 || mSource->rowsRemaining() <= 0) {
        // With two fill rows on top, output rows 0 and 1 leave the source unread and row 2 gets
        // its first row.
        if (mTopFillRows > 0)
            --mTopFillRows;
        paintFill(data, 0, width);
        return;
    }
    mSource->getNextRow(mRow);
    int const sourceWidth = mSource->size().width;
    if (mLower.x >= 0 && static_cast<long long>(mLower.x) + width <= sourceWidth) {
        memoryCopy(data, mRow.dataPtr() + mLeftByteOffset, mRowBytes);
        return;
    }
    // With mLower.x = -3, width 10 and a source 5 wide, from is 0 and to is 5: the whole row is
    // filled, then five pixels are copied to output pixels 3 to 7. If the box misses the source
    // sideways, the row stays fill.
    int const from = std::max(0, mLower.x);
    int const to = static_cast<int>(std::min<long long>(sourceWidth, static_cast<long long>(mLower.x) + width));
    paintFill(data, 0, width);
    if (to > from)
        memoryCopy(data + static_cast<long long>(from - mLower.x) * mBytesPerPixel,
                   mRow.dataPtr() + static_cast<long long>(from) * mBytesPerPixel, (to - from) * mBytesPerPixel);
}

int Rotate::rowsRemaining() { return mRowsLeft; }

// Each shear is given the size of the raster entering it, in the order of the chain; the crop
// corner comes off last.
void Rotate::transform(Point2d& point) const
{
    ShearInterface::xShearTransform(mInputSize, mHorizontalFactor, point);
    ShearInterface::yShearTransform(mFirstShearSize, mVerticalFactor, point);
    ShearInterface::xShearTransform(mVerticalShearSize, mHorizontalFactor, point);
    point.x -= mLower.x;
    point.y -= mLower.y;
}

// Stays in doubles through all three shears, because rounding in between could move the result by
// a pixel.
void Rotate::transform(Offset& offset) const
{
    Point2d p(offset.x, offset.y);
    ShearInterface::xShearTransform(mInputSize, mHorizontalFactor, p);
    ShearInterface::yShearTransform(mFirstShearSize, mVerticalFactor, p);
    ShearInterface::xShearTransform(mVerticalShearSize, mHorizontalFactor, p);
    offset.x = roundHalfEven(p.x - mLower.x);
    offset.y = roundHalfEven(p.y - mLower.y);
}

// Rounding after each shear can differ from rounding once: two horizontal shifts of 0.4 from 0 end
// at 0 here, but at 1 when 0.8 is rounded at the end.
void Rotate::transform(Point2d& point, CornerType type) const
{
    auto whole = [type](Point2d& p) {
        if (type == kRoundHalfEven)
            p.set(std::nearbyint(p.x), std::nearbyint(p.y));
        else
            p.set(roundRotateHalfUp(p.x), roundRotateHalfUp(p.y));
    };
    ShearInterface::xShearTransform(mInputSize, mHorizontalFactor, point);
    whole(point);
    ShearInterface::yShearTransform(mFirstShearSize, mVerticalFactor, point);
    whole(point);
    ShearInterface::xShearTransform(mVerticalShearSize, mHorizontalFactor, point);
    whole(point);
    point.x -= mLower.x;
    point.y -= mLower.y;
}

} // namespace Vell
