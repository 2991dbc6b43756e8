// A stage placed at a fixed offset inside a larger canvas.
#include "mrsid/lti_embeddedImage.h"

#include "mrsid/lt_math.h"
#include "mrsid/lt_utilException.h"
#include "mrsid/lti_navigator.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>

namespace DororoDire {

namespace {

// Serves canvas strips by shifting each into the child's coordinates, clipping it and reading the
// remainder into a window of the caller's buffer. decodeBegin works out the child's part of the
// scene and two countdowns, which decodeStrip steps down once a strip to know where the child read
// starts and stops. Strips must therefore follow decodeBegin from top to bottom, in the height
// getStripHeight gives. With a no-data pixel the child is read into the work buffer and merged
// from there. beginChild and endChild share one flag, which keeps a child read from being ended
// twice.
LTIPixel* copyOfEmbedded(LTIPixel const* pixel)
{
    if (pixel == nullptr)
        return nullptr;
    LTIPixel* copy = nullptr;
    try {
        // nothrow covers only the pixel's own storage; an LTUtilException from its copy
        // constructor is caught too, so both failures reach the caller as status 8.
        copy = new (std::nothrow) LTIPixel(*pixel);
    } catch (LTUtilException const&) {
        copy = nullptr;
    }
    if (copy == nullptr)
        throw LTUtilException(LT_STS_OutOfMemory);
    return copy;
}

// Multiband takes any band count, and a space not listed is refused whatever its count.
bool colorSpaceFitsBands(LTIColorSpace space, unsigned short bands)
{
    switch (space) {
    case LTIColorSpace::RGB: return bands == 3;
    case LTIColorSpace::FourColor: return bands == 4;
    case LTIColorSpace::Gray: return bands == 1;
    case LTIColorSpace::Multiband: return true;
    default: return false;
    }
}

// Rounds down, also below zero: 2.7 gives 2 and -0.2 gives -1. Saturation keeps a huge quotient
// within int.
int toCountdown(double v)
{
    return LTMath::toInt32Saturated(std::floor(v));
}

} // namespace

LTIEmbeddedImage::LTIEmbeddedImage(LTIImageStage* child, int width, int height, double xPos, double yPos,
                                   LTIPixel const* background, LTIPixel const* noData, bool takeOwnership)
    : LTIOwnGeometryImageFilter(child, takeOwnership), mCanvasGeoCoord(makeNewGeoCoord(child, xPos, yPos)), mCanvasWidth(width),
      mCanvasHeight(height), mXPos(xPos), mYPos(yPos), mActive(false), mFirstStripCountdown(0),
      mLastStripCountdown(0), mBackgroundPixel(nullptr), mNoDataPixel(nullptr), mWorkBuffer(nullptr),
      mOwnsWorkBuffer(false), mFillingBackground(false), mUsingFuzzyNoData(false), mChildReading(false)
{
    try {
        mBackgroundPixel = copyOfEmbedded(background);
        mNoDataPixel = copyOfEmbedded(noData);
    } catch (...) {
        // The destructor does not run when a constructor throws, so what exists by now is freed
        // here. mNoDataPixel is still null, as its copy is the last step that can throw.
        delete mBackgroundPixel;
        delete mCanvasGeoCoord;
        throw;
    }
}

LTIEmbeddedImage::~LTIEmbeddedImage()
{
    delete mCanvasGeoCoord;
    // A lent buffer is left to its lender.
    if (mOwnsWorkBuffer)
        delete mWorkBuffer;
    delete mBackgroundPixel;
    delete mNoDataPixel;
}

LTIGeoCoord* LTIEmbeddedImage::makeNewGeoCoord(LTIImageStage* stage, double xPos, double yPos)
{
    if (stage == nullptr)
        return nullptr;
    LTIGeoCoord* geo = new (std::nothrow) LTIGeoCoord(stage->getGeoCoord());
    if (geo == nullptr)
        throw LTUtilException(LT_STS_OutOfMemory);
    // The resolutions carry their sign: a child at (100, 200) with resolutions 2 and -2, placed at
    // (10, 5), gives a canvas origin of (80, 210).
    double const dx = geo->getXRes() * xPos;
    double const dy = geo->getYRes() * yPos;
    geo->setX(geo->getX() - dx);
    geo->setY(geo->getY() - dy);
    return geo;
}

LT_STATUS LTIEmbeddedImage::initialize()
{
    LT_STATUS status = LTIImageFilter::initialize();
    if (status != LT_STS_Success)
        return status;
    LTIImageStage const& c = *child();
    switch (c.getDataType()) {
    case LTIDataType::Uint8:
    case LTIDataType::Sint8:
    case LTIDataType::Uint16:
    case LTIDataType::Sint16:
    case LTIDataType::Float32: break;
    default: return LT_STS_EmbeddedDataType;
    }
    if (!colorSpaceFitsBands(c.getColorSpace(), c.getNumBands()))
        return LT_STS_EmbeddedBandCount;
    if (mBackgroundPixel != nullptr && (status = mBackgroundPixel->checkImpedance(c.getPixelProps())) != 0)
        return status;
    if (mNoDataPixel != nullptr && (status = mNoDataPixel->checkImpedance(c.getPixelProps())) != 0)
        return status;
    if (mCanvasWidth <= 0 || mCanvasHeight <= 0 || mCanvasGeoCoord == nullptr)
        return LT_STS_BadParam;
    // The child's properties go in first, and the canvas's own size, georeference and pixels are
    // then laid over them.
    if ((status = setAllProperties(c)) != 0 ||
        (status = setDimensions(static_cast<unsigned int>(mCanvasWidth), static_cast<unsigned int>(mCanvasHeight))) !=
            0 ||
        (status = setGeoCoord(*mCanvasGeoCoord)) != 0 || (status = setBackgroundPixel(mBackgroundPixel)) != 0 ||
        (status = setNoDataPixel(mNoDataPixel)) != 0)
        return status;
    // Filling starts on only when a background pixel was given, which overrides a
    // setFillingBackground made before initialize.
    if ((status = setFillingBackground(mBackgroundPixel != nullptr)) != 0)
        return status;
    // A buffer lent before initialize is kept; an own one is made only now, when the pixel
    // properties that shape it are set.
    return mWorkBuffer == nullptr ? setWorkBuffer(nullptr) : LT_STS_Success;
}

LT_STATUS LTIEmbeddedImage::setWorkBuffer(LTIReusableBSQBuffer* buffer)
{
    if (buffer != nullptr) {
        if (mOwnsWorkBuffer)
            delete mWorkBuffer;
        mWorkBuffer = buffer;
        mOwnsWorkBuffer = false;
        return LT_STS_Success;
    }
    if (mOwnsWorkBuffer)
        return LT_STS_Success;
    // While the image's own properties hold no bands, as before initialize, the child's layout
    // shapes the buffer.
    LTIPixel const& layout = getPixelProps().getNumBands() > 0 || child() == nullptr ? getPixelProps()
                                                                                      : child()->getPixelProps();
    LTIReusableBSQBuffer* own = nullptr;
    try {
        own = new (std::nothrow) LTIReusableBSQBuffer(layout);
    } catch (LTUtilException const&) {
        own = nullptr;
    }
    // A failure here leaves a buffer lent earlier in use.
    if (own == nullptr)
        return LT_STS_OutOfMemory;
    mWorkBuffer = own;
    mOwnsWorkBuffer = true;
    return LT_STS_Success;
}

double LTIEmbeddedImage::getChildXPosAtMag(double mag) const
{
    // Whole pixels keep the child on the canvas's pixel grid: at magnification 0.5 a position of 5
    // gives 3, and -5 gives -2.
    return LTMath::roundToInt32(mXPos * mag);
}

double LTIEmbeddedImage::getChildYPosAtMag(double mag) const
{
    return LTMath::roundToInt32(mYPos * mag);
}

bool LTIEmbeddedImage::getChildScene(LTIScene const& scene, LTIScene& childScene) const
{
    if (child() == nullptr)
        return false;
    double const mag = scene.getMag();
    // Subtracting the offset turns canvas into child coordinates: with an offset of 10, canvas x 4
    // becomes -6, which the clip cuts to the child's edge.
    LTINavigator nav(*child(), LTIScene(scene.getX() - getChildXPosAtMag(mag), scene.getY() - getChildYPosAtMag(mag),
                                        scene.getWidth(), scene.getHeight(), mag));
    // childScene is not written when nothing of the child is in the scene.
    if (!nav.clipToImage())
        return false;
    childScene = nav.getScene();
    return true;
}

LT_STATUS LTIEmbeddedImage::setFillingBackground(bool filling)
{
    if (filling && getBackgroundPixel() == nullptr) {
        LTIPixel* made = nullptr;
        try {
            made = createBackgroundPixel();
        } catch (LTUtilException const& e) {
            return e.getStatus();
        }
        LT_STATUS const status = setBackgroundPixel(made);
        delete made;
        if (status != LT_STS_Success)
            return status;
    }
    // Changed only once a background exists, so a failure leaves filling as it was.
    mFillingBackground = filling;
    return LT_STS_Success;
}

LT_STATUS LTIEmbeddedImage::setUsingFuzzyNoData(bool fuzzy)
{
    mUsingFuzzyNoData = fuzzy;
    return LT_STS_Success;
}

unsigned long long LTIEmbeddedImage::getEncodingCost(LTIScene const& scene) const
{
    LTIScene part;
    return getChildScene(scene, part) ? child()->getEncodingCost(part) : 0u;
}

bool LTIEmbeddedImage::getReaderScene(LTIScene const& scene, LTIScene& readerScene) const
{
    LTIScene part;
    // The base class is asked with a scene that is already in child coordinates.
    return getChildScene(scene, part) && LTIImageFilter::getReaderScene(part, readerScene);
}

LT_STATUS LTIEmbeddedImage::beginChild(LTIScene const& scene)
{
    LT_STATUS const status = child()->readBegin(scene);
    // A failed begin leaves the flag false, so endChild sends no readEnd to a child that never
    // began.
    mChildReading = status == LT_STS_Success;
    return status;
}

LT_STATUS LTIEmbeddedImage::endChild()
{
    if (!mChildReading)
        return LT_STS_Success;
    // Cleared before the call, so a readEnd that fails is not repeated by decodeEnd or the next
    // decodeBegin.
    mChildReading = false;
    return child()->readEnd();
}

LT_STATUS LTIEmbeddedImage::decodeBegin(LTIScene const& scene)
{
    // A read left running by a failed one is ended first, so the child starts afresh.
    endChild();
    mFullScene = scene;
    // A scene that misses the child is no error: its strips get the background, if filling, and
    // the child is not read.
    mActive = getChildScene(mFullScene, mChildScene) && mChildScene.getNumRows() > 0 && mChildScene.getNumCols() > 0;
    if (!mActive)
        return LT_STS_Success;
    unsigned int const stripHeight = getStripHeight();
    // Checked because the countdowns divide by the strip height.
    if (stripHeight == 0) {
        mActive = false;
        return LT_STS_Failure;
    }
    double const sh = stripHeight;
    // e is the number of canvas rows from the scene's top to the child's part, and height is where
    // that part ends, counted from the same top. A child that begins above the scene counts from
    // row 0.
    double e = getChildYPosAtMag(scene.getMag()) - mFullScene.getY();
    double height = mChildScene.getHeight() + e;
    if (e < 0) {
        height = mChildScene.getHeight();
        e = 0;
    }
    // The number of strips before the child's first row: with strips of 100 rows, e = 250 gives 2.
    // At e = 299.8 less than half a row is left in strip 2, so the check below moves the start to
    // strip 3.
    int first = toCountdown(e / sh);
    if (std::floor(sh * (first + 1.0) - e + 0.5) == 0)
        ++first;
    // The index of the strip with the child's last row: a height of 450 gives 4. A height of 400
    // ends exactly on a boundary, where strip 4 would hold no child row, so the check below makes
    // it 3.
    int last = toCountdown(height / sh);
    if (std::floor(height - sh * last + 0.5) == 0)
        --last;
    mFirstStripCountdown = first;
    mLastStripCountdown = last;
    return LT_STS_Success;
}

LT_STATUS LTIEmbeddedImage::decodeStrip(LTISceneBuffer& stripBuffer, LTIScene const& strip)
{
    LT_STATUS status = LT_STS_Success;
    if (mFillingBackground && (status = fillBackground(strip, stripBuffer)) != LT_STS_Success)
        return status;
    if (!mActive)
        return LT_STS_Success;
    // Taken before the step down, so f is 0 on the strip where the child starts and l is 0 on the
    // one where it ends.
    int const f = mFirstStripCountdown;
    int const l = mLastStripCountdown;
    // Stops at INT_MIN, since a further decrement would overflow, which is undefined for a signed
    // int.
    if (mFirstStripCountdown > INT_MIN)
        --mFirstStripCountdown;
    if (mLastStripCountdown > INT_MIN)
        --mLastStripCountdown;
    // The strip lies wholly above or below the child.
    if (f > 0 || l < 0)
        return LT_STS_Success;

    double const mag = strip.getMag();
    LTIScene const shifted(strip.getX() - getChildXPosAtMag(mag), strip.getY() - getChildYPosAtMag(mag),
                           strip.getWidth(), strip.getHeight(), mag);
    // Clipped to the child's part of the whole scene and not just to the child, so that no strip
    // asks for pixels outside the read that was begun.
    LTINavigator part(*child(), shifted);
    if (!part.clipToScene(mChildScene)) {
        // No child row in this strip after all: the child's first strip is the next one.
        if (f == 0)
            mFirstStripCountdown = 0;
        // With no child read running, endChild does nothing and answers 0.
        return l == 0 ? endChild() : LT_STS_Success;
    }
    int const sh = static_cast<int>(std::min<unsigned int>(getStripHeight(), INT_MAX));
    int const partCols = part.getNumCols();
    int const partRows = part.getNumRows();
    if (partCols <= 0 || partRows <= 0)
        return l == 0 ? endChild() : LT_STS_Success;
    // A full first strip begins the child's whole part at once. A shorter one begins a read of its
    // own rows only: with strips of 100 rows and the child at row 250, that is 50 rows, and the
    // next read starts on the boundary at row 300.
    if (f == 0 && (status = beginChild(partRows == sh ? mChildScene : LTIScene(part))) != LT_STS_Success)
        return status;

    // The part's place in the strip, kept inside the strip.
    int const stripCols = std::min<long long>(strip.getNumCols(), stripBuffer.getWindowNumCols());
    int const stripRows = std::min<long long>(strip.getNumRows(), stripBuffer.getWindowNumRows());
    // Refused here, so the differences in the clamps below cannot be negative.
    if (partCols > stripCols || partRows > stripRows)
        return LT_STS_EmptyStripWindow;
    // part and shifted are both in child coordinates, so their difference is the place in the
    // strip: a strip that starts at child x -6, clipped to 0, puts the part at column 6.
    int const colOffset =
        std::max(0, std::min(LTMath::roundToInt32(part.getX() - shifted.getX()), stripCols - partCols));
    int const rowOffset =
        std::max(0, std::min(LTMath::roundToInt32(part.getY() - shifted.getY()), stripRows - partRows));
    try {
        LTISceneBuffer view(stripBuffer, static_cast<unsigned int>(colOffset), static_cast<unsigned int>(rowOffset),
                            static_cast<unsigned int>(partCols), static_cast<unsigned int>(partRows));
        // Without a no-data pixel the child writes straight into the strip. Otherwise it is read
        // aside first, so that its no-data pixels can be left out when merging.
        if (mNoDataPixel == nullptr) {
            status = child()->readStrip(view, part);
        } else {
            // Multiplied in 64 bits, because 70000 x 70000 would wrap in 32 and pass for a small
            // request.
            unsigned long long const samples =
                static_cast<unsigned long long>(partCols) * static_cast<unsigned long long>(partRows);
            if (mWorkBuffer == nullptr || samples > UINT_MAX ||
                !mWorkBuffer->safeResize(static_cast<unsigned int>(samples)))
                return LT_STS_EmbeddedWorkBuffer;
            // The buffer may still hold pixels of an earlier strip or, when lent, of another
            // image.
            mWorkBuffer->memset(0);
            LTISceneBuffer source(child()->getPixelProps(), static_cast<unsigned int>(partCols),
                                  static_cast<unsigned int>(partRows), mWorkBuffer->getData());
            status = child()->readStrip(source, part);
            if (status == LT_STS_Success)
                status = mUsingFuzzyNoData ? view.importDataFuzzyNoData(source, mNoDataPixel, part.getMag())
                                           : view.importData(source, mNoDataPixel);
        }
    } catch (LTUtilException const& e) {
        status = e.getStatus();
    }
    if (status != LT_STS_Success)
        return status;

    // The child's last rows are delivered, so its read ends here and not at decodeEnd; later
    // strips do not touch it.
    if (l == 0)
        return endChild();
    if (f == 0 && partRows != sh) {
        // The first child read covered only this strip's rows; the rest starts on the next strip.
        if ((status = endChild()) != LT_STS_Success)
            return status;
        return beginChild(LTIScene(mChildScene.getX(), mChildScene.getY() + part.getHeight(), mChildScene.getWidth(),
                                   mChildScene.getHeight() - part.getHeight(), mChildScene.getMag()));
    }
    return LT_STS_Success;
}

LT_STATUS LTIEmbeddedImage::decodeEnd()
{
    // Matters when reading stops before the child's last strip; after a complete read there is
    // nothing left to end.
    return endChild();
}

} // namespace DororoDire
