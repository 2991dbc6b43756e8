// A stage that serves any magnification from a stage with few, by resampling its rows.
#include "mrsid/lti_multiResFilter.h"

#include "mrsid/lt_math.h"
#include "mrsid/lt_utilException.h"
#include "mrsid/lti_navigator.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

namespace DororoDire {

// Maps a requested scene to a child magnification near it and fills strips in one of four ways:
// passing child strips through, resampling one child strip, sliding a window over two, or reading
// the child anew for each output row. getChildScene makes that choice for cost, reader scene and
// decoding alike. decodeBegin fixes mode, scales and child row position; the strip methods then
// advance that position and the strip counters, so strips must be decoded in order before
// decodeEnd. A SourceStrip keeps child pixels with the child scene they cover, from which the
// sampling offsets are computed.
struct LTIMultiResFilter::SourceStrip {
    LTIScene scene;
    std::unique_ptr<LTISceneBuffer> buffer;
};

LTIMultiResFilter::LTIMultiResFilter(LTIImageStage* child, bool takeOwnership)
    : LTIMultiResFilter(child, 1.0, child != nullptr ? magForIcon(*child, 32) : 1.0, 512.0, takeOwnership)
{
}

// The deltas are not checked here but in initialize, which also creates the resampler; until then
// decodeBegin refuses to start.
LTIMultiResFilter::LTIMultiResFilter(LTIImageStage* child, double delta, double minMag, double maxMag,
                                     bool takeOwnership)
    : LTIOwnGeometryImageFilter(child, takeOwnership), mMinMag(minMag), mMaxMag(maxMag), mXDelta(delta), mYDelta(delta),
      mMode(MODE_RESAMPLE), mXScale(1.0), mYScale(1.0), mChildRowPos(0.0), mChildStripsRead(0), mStripsDecoded(0),
      mFirst(nullptr), mSecond(nullptr), mResampler(nullptr), mChildReading(false)
{
}

LTIMultiResFilter::~LTIMultiResFilter()
{
    freeSourceStrips();
    delete mResampler;
}

// Halves the shorter side, rounding up, until it is at most twice the icon size. For an icon of 32
// the limit is 64: a side of 1000 goes 500, 250, 125, 63 and gives 1/16.
double LTIMultiResFilter::magForIcon(LTIImageStage const& stage, unsigned int iconSize)
{
    unsigned long long side = std::min(stage.getWidth(), stage.getHeight());
    unsigned long long const limit = 2ull * iconSize;
    double mag = 1.0;
    // The test against 1 ends the loop for an icon size of 0, since (1 + 1) / 2 stays 1.
    while (side > limit && side > 1) {
        side = (side + 1) / 2;
        mag /= 2.0;
    }
    return mag;
}

// Only stores the factors. Dimensions and georeference are derived from them in initialize, while
// getChildScene uses them at once, so set them before initialize to keep the two consistent.
void LTIMultiResFilter::setDeltaMagXY(double x, double y)
{
    mXDelta = x;
    mYDelta = y;
}

// Needs the data type, so it runs after the properties are set. On failure no resampler is left
// and decodeBegin returns the same status. Change it between reads only: decodeBegin sizes its
// buffers from the resampler's padding.
LT_STATUS LTIMultiResFilter::setResampleMethod(LTIResampleMethod method)
{
    delete mResampler;
    mResampler = LTIResampler::create(getDataType(), method);
    return mResampler != nullptr ? LT_STS_Success : LT_STS_NoStageOrResampler;
}

LT_STATUS LTIMultiResFilter::initialize()
{
    LT_STATUS status = LTIImageFilter::initialize();
    if (status != LT_STS_Success)
        return status;
    // Written as a negated test so that NaN is rejected along with zero, negative and infinite
    // factors.
    if (!(mXDelta > 0 && mYDelta > 0 && std::isfinite(mXDelta) && std::isfinite(mYDelta)))
        return LT_STS_BadParam;
    LTIImageStage const& c = *child();
    if ((status = setAllProperties(c)) != LT_STS_Success)
        return status;
    // Rounds up so that a partial last pixel is kept: 101 columns at a delta of 0.5 become 51.
    status = setDimensions(LTMath::toUint32Saturated(std::ceil(c.getWidth() * mXDelta)),
                           LTMath::toUint32Saturated(std::ceil(c.getHeight() * mYDelta)));
    if (status != LT_STS_Success)
        return status;
    // Pixel size shrinks as the pixel count grows, which keeps the ground extent: 100 pixels of 10
    // units at a delta of 2 become 200 pixels of 5.
    LTIGeoCoord geo(c.getGeoCoord());
    geo.setXRes(geo.getXRes() / mXDelta);
    geo.setXRot(geo.getXRot() / mXDelta);
    geo.setYRes(geo.getYRes() / mYDelta);
    geo.setYRot(geo.getYRot() / mYDelta);
    if ((status = setGeoCoord(geo)) != LT_STS_Success)
        return status;
    double const s = std::sqrt(mYDelta * mXDelta);
    status = setMagnification(std::min(mMinMag, c.getMinMagnification() * s),
                              std::max(mMaxMag, c.getMaxMagnification() * s));
    if (status != LT_STS_Success)
        return status;
    // Each initialize goes back to nearest neighbour, so another method has to be chosen after it.
    return setResampleMethod(LTIResampleMethod::Nearest);
}

// Returns false without a child, for a magnification that is not positive and finite, or when the
// scene misses the child's image. It changes no member, so the const queries can share it with
// decodeBegin.
bool LTIMultiResFilter::getChildScene(LTIScene const& scene, Mode& mode, double& xScale, double& yScale,
                                      LTIScene& childScene) const
{
    if (child() == nullptr)
        return false;
    LTIImageStage const& c = *child();
    double const mx = scene.getMag() * mXDelta;
    double const my = scene.getMag() * mYDelta;
    double const b = std::sqrt(mx * my);
    if (!(b > 0) || !std::isfinite(b))
        return false;
    // Rounds to a power of two, switching at three quarters: frexp turns 0.8 into 0.8 * 2^0,
    // giving 1, and 0.7 into 0.7 * 2^0, which drops to 0.5. An exact 1 is 0.5 * 2^1 and stays 1.
    int e = 0;
    double const m = std::frexp(b, &e);
    if (m < 0.75)
        --e;
    double mag = std::ldexp(1.0, e);
    if (mag > c.getMaxMagnification())
        mag = c.getMaxMagnification();
    else if (mag < c.getMinMagnification())
        mag = c.getMinMagnification();
    // The scales are child pixels per output pixel. With deltas of 1, a scene at 1/8 served from a
    // child that has only magnification 1 gets 8 in both directions.
    xScale = mag / mx;
    yScale = mag / my;

    LTIScene const wanted(scene.getUpperLeftX() * xScale, scene.getUpperLeftY() * yScale, scene.getWidth() * xScale,
                          scene.getHeight() * yScale, mag);
    // A child with a single magnification cannot supply reduced pixels, so strong reduction would
    // read many rows that are never sampled. At scales of 8 the product 64 selects separate row
    // reads; at 4 it is exactly 16 and does not.
    if (c.getMinMagnification() == c.getMaxMagnification() && xScale * yScale > 16 && c.isSelective())
        mode = MODE_ROW_BY_ROW;
    else if (1.0 / scene.getWidth() > std::fabs(xScale - 1) && 1.0 / scene.getHeight() > std::fabs(yScale - 1))
        mode = MODE_DIRECT;
    else
        mode = MODE_RESAMPLE;
    // Clipping may shrink the child scene, but the scales keep their values from the unclipped
    // one.
    LTINavigator nav(c, wanted);
    if (!nav.clipToImage())
        return false;
    childScene = nav.getScene();
    // Direct reads write the child's strips into the caller's: only when they are the same size.
    if (mode == MODE_DIRECT && (childScene != wanted || childScene.getNumCols() != scene.getNumCols() ||
                                childScene.getNumRows() != scene.getNumRows()))
        mode = MODE_RESAMPLE;
    return true;
}

unsigned long long LTIMultiResFilter::getEncodingCost(LTIScene const& scene) const
{
    Mode mode;
    double xs = 0, ys = 0;
    LTIScene childScene;
    return getChildScene(scene, mode, xs, ys, childScene) ? child()->getEncodingCost(childScene) : 0u;
}

bool LTIMultiResFilter::getReaderScene(LTIScene const& scene, LTIScene& readerScene) const
{
    Mode mode;
    double xs = 0, ys = 0;
    LTIScene childScene;
    return getChildScene(scene, mode, xs, ys, childScene) && child()->getReaderScene(childScene, readerScene);
}

// The pointers are reset because prepare allocates on null and because this runs at the start and
// end of a read as well as on destruction.
void LTIMultiResFilter::freeSourceStrips()
{
    delete mFirst;
    delete mSecond;
    mFirst = nullptr;
    mSecond = nullptr;
}

// Reuses the buffer when its size already matches, which saves an allocation per strip as the two
// strips take turns. The row count may exceed the scene's, as the row-by-row mode needs. If
// allocation fails the strip is left without a buffer.
LT_STATUS LTIMultiResFilter::prepare(SourceStrip*& strip, LTIScene const& scene, unsigned int rows)
{
    int const cols = scene.getNumCols();
    if (cols <= 0 || rows == 0)
        return LT_STS_EmptyStripWindow;
    if (strip == nullptr && (strip = new (std::nothrow) SourceStrip()) == nullptr)
        return LT_STS_OutOfMemory;
    strip->scene = scene;
    LTISceneBuffer const* b = strip->buffer.get();
    if (b != nullptr && b->getTotalNumCols() == static_cast<unsigned int>(cols) && b->getTotalNumRows() == rows)
        return LT_STS_Success;
    strip->buffer.reset();
    try {
        strip->buffer.reset(new LTISceneBuffer(child()->getPixelProps(), static_cast<unsigned int>(cols), rows, nullptr));
    } catch (LTUtilException const& e) {
        return e.getStatus();
    } catch (std::bad_alloc const&) {
        return LT_STS_OutOfMemory;
    }
    return LT_STS_Success;
}

LT_STATUS LTIMultiResFilter::readChildStrip(SourceStrip*& strip)
{
    LTIScene const scene = child()->getStripScene(static_cast<unsigned int>(mChildStripsRead));
    int const rows = scene.getNumRows();
    if (rows <= 0)
        return LT_STS_EmptyStripWindow;
    LT_STATUS const status = prepare(strip, scene, static_cast<unsigned int>(rows));
    if (status != LT_STS_Success)
        return status;
    // Counted before the read, so a failed strip is not requested again. decodeResampled compares
    // this count with the child's number of strips to know when the child is used up.
    ++mChildStripsRead;
    return child()->readStrip(*strip->buffer, scene);
}

LT_STATUS LTIMultiResFilter::decodeBegin(LTIScene const& scene)
{
    if (mChildReading) {
        // A read that failed half-way is ended before the next begins.
        mChildReading = false;
        child()->readEnd();
    }
    if (mResampler == nullptr)
        return LT_STS_NoStageOrResampler;
    if (!getChildScene(scene, mMode, mXScale, mYScale, mChildScene))
        return LT_STS_MultiResNoScene;
    // Starts at the unpadded scene's top. Padding only adds rows for the kernel to reach and must
    // not shift the output.
    mChildRowPos = mChildScene.getUpperLeftY();
    freeSourceStrips();
    mChildStripsRead = 0;
    mStripsDecoded = 0;
    LT_STATUS status = LT_STS_Success;
    if (mMode == MODE_DIRECT) {
        status = child()->readBegin(mChildScene);
        mChildReading = status == LT_STS_Success;
        return status;
    }
    // No child read stays open in this mode, since every output row does a complete one;
    // mChildReading therefore remains false and decodeEnd has nothing to end.
    if (mMode == MODE_ROW_BY_ROW) {
        LTIScene padded;
        status = mResampler->addPadding(*child(), LTIScene(mChildScene.getUpperLeftX(), mChildRowPos,
                                                           mChildScene.getWidth(), 1, mChildScene.getMag()),
                                        padded);
        if (status != LT_STS_Success)
            return status;
        // The lower padding is an offset of zero or less, so this is the kernel's height plus one
        // more row for a position between two rows: paddings of -1 and 2 give 5.
        return prepare(mFirst, padded,
                       static_cast<unsigned int>(mResampler->getUpperPadding() - mResampler->getLowerPadding() + 2));
    }
    LTIScene padded;
    if ((status = mResampler->addPadding(*child(), mChildScene, padded)) != LT_STS_Success ||
        (status = child()->readBegin(padded)) != LT_STS_Success)
        return status;
    // Set as soon as the child's read has begun, so that if a strip below fails, decodeEnd or the
    // next decodeBegin still ends it.
    mChildReading = true;
    if ((status = readChildStrip(mFirst)) != LT_STS_Success)
        return status;
    // With one strip there is no second buffer to slide on to, and mSecond stays null; the mode is
    // switched so that decodeResampled, which dereferences both, is not used.
    if (child()->getNumStrips() == 1) {
        mMode = MODE_SINGLE_STRIP;
        return LT_STS_Success;
    }
    return readChildStrip(mSecond);
}

LT_STATUS LTIMultiResFilter::decodeStrip(LTISceneBuffer& stripBuffer, LTIScene const& strip)
{
    // Incremented first, so that during the last strip the count equals getNumStrips(), which is
    // how decodeResampled recognises it.
    ++mStripsDecoded;
    int const rows = std::min<long long>(strip.getNumRows(), stripBuffer.getWindowNumRows());
    int const cols = std::min<long long>(strip.getNumCols(), stripBuffer.getWindowNumCols());
    if (rows <= 0 || cols <= 0)
        return LT_STS_EmptyStripWindow;
    switch (mMode) {
    case MODE_DIRECT: {
        // The child's strips are taken in step with the caller's and written straight into its
        // buffer, so a pair that differs in size is refused.
        LTIScene const childStrip = child()->getStripScene(static_cast<unsigned int>(mChildStripsRead++));
        if (childStrip.getNumRows() != rows || childStrip.getNumCols() != cols)
            return LT_STS_EmptyStripWindow;
        return child()->readStrip(stripBuffer, childStrip);
    }
    case MODE_SINGLE_STRIP: {
        LTISceneBuffer const& src = *mFirst->buffer;
        // The offsets place the first output pixel inside the padded buffer: a child scene
        // starting at column 100 with padding from 98 gives an x offset of 2.
        LT_STATUS const status = mResampler->resample(
            stripBuffer, LTIGeomRect<int, true>(0, 0, cols - 1, rows - 1), *mFirst->buffer,
            LTIGeomRect<int, true>(0, 0, static_cast<int>(src.getWindowNumCols()) - 1,
                                   static_cast<int>(src.getWindowNumRows()) - 1),
            static_cast<float>(mChildScene.getUpperLeftX() - mFirst->scene.getUpperLeftX()),
            static_cast<float>(mChildRowPos - mFirst->scene.getUpperLeftY()), static_cast<float>(mXScale),
            static_cast<float>(mYScale));
        mChildRowPos += mYScale * rows;
        return status;
    }
    case MODE_ROW_BY_ROW: return decodeRowByRow(stripBuffer, rows, cols);
    default: return decodeResampled(stripBuffer, rows, cols);
    }
}

LT_STATUS LTIMultiResFilter::decodeRowByRow(LTISceneBuffer& stripBuffer, int rows, int cols)
{
    for (int r = 0; r < rows; ++r) {
        LTIScene padded;
        LT_STATUS status = mResampler->addPadding(
            *child(), LTIScene(mChildScene.getUpperLeftX(), mChildRowPos, mChildScene.getWidth(), 1, mChildScene.getMag()),
            padded);
        if (status != LT_STS_Success)
            return status;
        // The padded row may be narrower than the first one where the image clips it.
        int const paddedRows = padded.getNumRows();
        // Keeps the height chosen in decodeBegin, so the buffer is reused even where clipping
        // gives fewer rows. A missing buffer yields 0 rows, which prepare rejects.
        if ((status = prepare(mFirst, padded, mFirst->buffer ? mFirst->buffer->getTotalNumRows() : 0)) !=
            LT_STS_Success)
            return status;
        if (paddedRows <= 0 || static_cast<unsigned int>(paddedRows) > mFirst->buffer->getTotalNumRows())
            return LT_STS_EmptyStripWindow;
        if ((status = child()->read(padded, *mFirst->buffer)) != LT_STS_Success)
            return status;
        // The source rectangle ends at the rows just read, which keeps rows left over from an
        // earlier, taller read out of the result.
        mResampler->resample(stripBuffer, LTIGeomRect<int, true>(0, r, cols - 1, r), *mFirst->buffer,
                             LTIGeomRect<int, true>(0, 0, padded.getNumCols() - 1, paddedRows - 1),
                             static_cast<float>(mChildScene.getUpperLeftX() - padded.getUpperLeftX()),
                             static_cast<float>(mChildRowPos - padded.getUpperLeftY()), static_cast<float>(mXScale),
                             static_cast<float>(mYScale));
        mChildRowPos += mYScale;
    }
    return LT_STS_Success;
}

// Keeps two consecutive child strips, A above B, and alternates between making the output rows
// they can support and moving down one child strip. The window carries over between calls, so an
// output strip may begin in the middle of it.
LT_STATUS LTIMultiResFilter::decodeResampled(LTISceneBuffer& stripBuffer, int rows, int cols)
{
    int const lo = mResampler->getLowerPadding();
    int const hi = mResampler->getUpperPadding();
    int const childStripHeight = static_cast<int>(std::min<unsigned int>(child()->getStripHeight(), 1u << 30));
    int row = 0;
    while (row < rows) {
        bool const exhausted = mChildStripsRead == static_cast<int>(child()->getNumStrips());
        bool const lastStrip = mStripsDecoded == static_cast<int>(getNumStrips());
        SourceStrip const& a = *mFirst;
        SourceStrip const& b = *mSecond;
        int const bRows = static_cast<int>(b.buffer->getWindowNumRows());
        // While more child rows follow, the last rows of B are held back, because a kernel placed
        // there would reach into the next strip.
        double limit = b.scene.getLowerRightY();
        if (bRows == childStripHeight && !exhausted)
            limit -= hi;
        // Counts the output rows that start before the limit: from position 10 to a limit of 20 at
        // a scale of 4 it is ceil(2.5) = 3, for rows at 10, 14 and 18.
        double const n = std::ceil((limit - mChildRowPos) / mYScale);
        int last = row - 1;
        // At the very end all remaining rows are made, so that rounding at the lower edge cannot
        // leave the last strip short.
        if (lastStrip && exhausted)
            last = rows - 1;
        else if (n >= 1)
            last = static_cast<int>(std::min<double>(row + n - 1, rows - 1));
        bool const made = last >= row;
        if (made) {
            unsigned int const srcRows = a.buffer->getWindowNumRows() + b.buffer->getWindowNumRows();
            // Both buffers are sampled as one continuous source, A's rows followed by B's, so the
            // offsets are measured from A's corner.
            mResampler->resample(stripBuffer, LTIGeomRect<int, true>(0, row, cols - 1, last), *a.buffer, *b.buffer,
                                 LTIGeomRect<int, true>(0, 0, static_cast<int>(a.buffer->getWindowNumCols()) - 1,
                                                        static_cast<int>(srcRows) - 1),
                                 static_cast<float>(mChildScene.getUpperLeftX() - a.scene.getUpperLeftX()),
                                 static_cast<float>(mChildRowPos - a.scene.getUpperLeftY()),
                                 static_cast<float>(mXScale), static_cast<float>(mYScale));
            mChildRowPos += mYScale * (last - row + 1);
            row = last + 1;
        }
        // A is done with once the kernel's first row lies in B.
        if (std::floor(mChildRowPos) + lo >= b.scene.getUpperLeftY() && !exhausted) {
            // B becomes the upper strip and A's old buffer takes the next child strip. The
            // references a and b are bound anew on each pass, after the swap.
            std::swap(mFirst, mSecond);
            LT_STATUS const status = readChildStrip(mSecond);
            if (status != LT_STS_Success)
                return status;
        } else if (!made) {
            // Neither a row to make nor a child strip to move on to: the child read does not hold
            // the rows this strip needs.
            return LT_STS_MultiResNoScene;
        }
    }
    return LT_STS_Success;
}

LT_STATUS LTIMultiResFilter::decodeEnd()
{
    freeSourceStrips();
    if (!mChildReading)
        return LT_STS_Success;
    // Cleared before the call, so a readEnd that fails is not repeated by the next decodeBegin.
    mChildReading = false;
    return child()->readEnd();
}

} // namespace DororoDire
