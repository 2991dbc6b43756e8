// One stage of the decoder's pull pipeline and its read protocol.
#include "mrsid/lti_imageStage.h"

#include "mrsid/lt_math.h"
#include "mrsid/lt_utilException.h"
#include "mrsid/lti_navigator.h"
#include "mrsid/lti_utils.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

namespace DororoDire {

namespace {

// Bytes of one sample of the types a background fill writes; 0 for the others.
unsigned int fillWidthOf(LTIDataType dataType)
{
    switch (dataType) {
    case LTIDataType::Uint8:
    case LTIDataType::Sint8: return 1;
    case LTIDataType::Uint16:
    case LTIDataType::Sint16: return 2;
    case LTIDataType::Uint32:
    case LTIDataType::Sint32:
    case LTIDataType::Float32: return 4;
    case LTIDataType::Float64: return 8;
    // fillBackground takes 0 as a refusal and returns before it touches the buffer.
    default: return 0;
    }
}

// cols x rows samples of `width` bytes, rows `stride` bytes apart, all set to `value`.
void fillPlane(unsigned char* plane, std::size_t stride, std::size_t cols, std::size_t rows, void const* value,
               unsigned int width)
{
    // The multi-byte path below writes the first row before it looks at the row count, so zero
    // rows must leave here.
    if (cols == 0 || rows == 0)
        return;
    if (width == 1) {
        unsigned char const byte = *static_cast<unsigned char const*>(value);
        for (std::size_t r = 0; r < rows; ++r)
            std::memset(plane + r * stride, byte, cols);
        return;
    }
    // Builds the first row sample by sample, then copies it whole to the others. Only cols * width
    // bytes of a row are written: 3 columns of 2 bytes with a stride of 20 set bytes 0 to 5 and
    // leave 6 to 19, which lie outside the window.
    for (std::size_t c = 0; c < cols; ++c)
        std::memcpy(plane + c * width, value, width);
    for (std::size_t r = 1; r < rows; ++r)
        std::memcpy(plane + r * stride, plane, cols * width);
}

unsigned int nonNegative(int v)
{
    return v > 0 ? static_cast<unsigned int>(v) : 0u;
}

} // namespace

LTIImageStage::LTIImageStage()
    : mProgressDelegate(nullptr), mInterruptDelegate(nullptr)
{
}

LTIImageStage::~LTIImageStage() = default;

LT_STATUS LTIImageStage::read(LTIScene const& scene, LTISceneBuffer& buffer)
{
    // The buffer is checked before readBegin, so a buffer that does not fit never starts a decode.
    // The base readBegin checks the scene.
    LT_STATUS status = validateReadRequestBuffer(scene, buffer);
    if (status != LT_STS_Success)
        return status;
    status = readBegin(scene);
    // A failed readBegin is not paired with readEnd here, so a decodeBegin that fails gets no
    // decodeEnd call from this function.
    if (status != LT_STS_Success)
        return status;
    // A stage whose own readBegin keeps no full scene still reads the caller's.
    double const top = mFullScene ? mFullScene->getY() : scene.getY();
    unsigned int const numStrips = getNumStrips();
    for (unsigned int i = 0; i < numStrips && status == LT_STS_Success; ++i) {
        LTIScene const strip = getStripScene(i);
        // Places the strip relative to the top of the scene, not of the image: for a scene
        // starting at y 100, a strip at y 132 goes to buffer row 32.
        int const rowOffset = LTMath::roundToInt32(strip.getY() - top);
        int const cols = strip.getNumCols();
        int const rows = strip.getNumRows();
        // The casts to unsigned below would turn a negative value into a huge one, so such strips
        // end the read first.
        if (rowOffset < 0 || cols <= 0 || rows <= 0) {
            status = LT_STS_EmptyStripWindow;
            break;
        }
        // An LTUtilException becomes a status here, so the loop ends normally and readEnd below
        // still runs.
        try {
            LTISceneBuffer view(buffer, 0, static_cast<unsigned int>(rowOffset), static_cast<unsigned int>(cols),
                                static_cast<unsigned int>(rows));
            // A strip the caller's buffer cannot hold whole would have the decoder write past it.
            bool const whole = view.getWindowNumCols() == static_cast<unsigned int>(cols) &&
                               view.getWindowNumRows() == static_cast<unsigned int>(rows);
            status = whole ? readStrip(view, strip) : LT_STS_EmptyStripWindow;
        } catch (LTUtilException const& e) {
            status = e.getStatus();
        }
    }
    if (status != LT_STS_Success) {
        // Ends the decode even after a failed strip; its own status is dropped so that the caller
        // gets the first failure.
        readEnd();
        return status;
    }
    return readEnd();
}

void LTIImageStage::setProgressDelegate(LTIProgressDelegate* delegate)
{
    mProgressDelegate = delegate;
}

void LTIImageStage::setInterruptDelegate(LTIInterruptDelegate* delegate)
{
    mInterruptDelegate = delegate;
}

LTIProgressDelegate* LTIImageStage::getProgressDelegate() const
{
    return mProgressDelegate;
}

LTIInterruptDelegate* LTIImageStage::getInterruptDelegate() const
{
    return mInterruptDelegate;
}

LT_STATUS LTIImageStage::readBegin(LTIScene const& scene)
{
    LT_STATUS status = validateReadRequestScene(scene);
    if (status != LT_STS_Success)
        return status;
    unsigned int const stripHeight = getStripHeight();
    // No height makes no progress through the scene.
    if (stripHeight == 0)
        return LT_STS_Failure;
    // The plan holds the height as an int, so larger requests are capped.
    int const height = stripHeight > static_cast<unsigned int>(INT_MAX) ? INT_MAX : static_cast<int>(stripHeight);
    long long const rows = scene.getNumRows();
    // Rounds up so that a partial last strip counts: 40 rows at height 16 give (40 + 15) / 16 = 3.
    // The sum is done in long long because a capped height would overflow an int.
    long long const numStrips = rows > 0 ? (rows + height - 1) / height : 0;

    // Both objects are made before either member is replaced, so running out of memory leaves the
    // earlier state as it was.
    std::unique_ptr<LTIScene> fullScene(new (std::nothrow) LTIScene(scene));
    std::unique_ptr<StripPlan> plan(new (std::nothrow) StripPlan{scene, height, static_cast<int>(numStrips)});
    if (!fullScene || !plan)
        return LT_STS_OutOfMemory;
    mFullScene = std::move(fullScene);
    mStripPlan = std::move(plan);

    // The scene and plan are stored first, so getNumStrips and getStripScene already answer during
    // decodeBegin. It receives the stored copy, not the caller's scene.
    status = decodeBegin(*mFullScene);
    if (status != LT_STS_Success)
        return status;
    // Reports progress 0 and gives the interrupt delegate a chance to stop before any strip is
    // decoded.
    return checkDelegates(nullptr, false);
}

LT_STATUS LTIImageStage::readStrip(LTISceneBuffer& stripBuffer, LTIScene const& strip)
{
    LT_STATUS const status = decodeStrip(stripBuffer, strip);
    if (status != LT_STS_Success)
        return status;
    return checkDelegates(&strip, false);
}

LT_STATUS LTIImageStage::readEnd()
{
    LT_STATUS status = decodeEnd();
    if (status != LT_STS_Success)
        return status;
    status = checkDelegates(nullptr, true);
    if (status != LT_STS_Success)
        return status;
    // Reached only when decodeEnd and the delegates succeed. After a failure the scene and plan
    // stay until a later readBegin replaces them or a readEnd succeeds.
    mFullScene.reset();
    mStripPlan.reset();
    return LT_STS_Success;
}

unsigned int LTIImageStage::getNumStrips() const
{
    return mStripPlan ? nonNegative(mStripPlan->numStrips) : 0u;
}

LTIScene LTIImageStage::getStripScene(unsigned int index) const
{
    if (!mStripPlan || index >= getNumStrips())
        return LTIScene();
    LTIScene const& plan = mStripPlan->scene;
    int const stripHeight = mStripPlan->stripHeight;
    // Multiplies in long long, since index times strip height can pass the int range.
    double const y = plan.getUpperLeftY() + static_cast<double>(static_cast<long long>(index) * stripHeight);
    // Trims the last strip to the scene: with 40 rows from y 0 and height 16, strip 2 starts at 32
    // and gets min(16, 40 - 32) = 8 rows.
    double const height = std::min(static_cast<double>(stripHeight), plan.getLowerRightY() - y);
    return LTIScene(plan.getX(), y, plan.getWidth(), height, plan.getMag());
}

LT_STATUS LTIImageStage::overrideBackgroundPixel(LTIPixel const* pixel)
{
    return setBackgroundPixel(pixel);
}

LT_STATUS LTIImageStage::overrideNoDataPixel(LTIPixel const* pixel)
{
    return setNoDataPixel(pixel);
}

LT_STATUS LTIImageStage::overrideGeoCoord(LTIGeoCoord const& geoCoord)
{
    return setGeoCoord(geoCoord);
}

LT_STATUS LTIImageStage::removeAllMetadata()
{
    return getMetadataRef().removeAll();
}

LT_STATUS LTIImageStage::fillBackground(LTIScene const& scene, LTISceneBuffer& buffer)
{
    LTIPixel const* background = getBackgroundPixel();
    // Having no background pixel is not an error: the buffer keeps its contents.
    return background != nullptr ? fillBackground(scene, buffer, *background) : LT_STS_Success;
}

LT_STATUS LTIImageStage::fillBackground(LTIScene const& scene, LTISceneBuffer& buffer, LTIPixel const& pixel)
{
    unsigned int const width = fillWidthOf(pixel.getDataType());
    if (width == 0)
        return LT_STS_DataTypeNotHandled;
    unsigned short const bands = buffer.getNumBands();
    // A pixel with more bands than the buffer is accepted, and its extra bands are ignored.
    if (pixel.getNumBands() < bands)
        return LT_STS_BandCountMismatch;
    // Compares sample widths, not types, because the fill copies raw bytes. Every band is checked
    // before the first write, so a mismatch leaves the buffer unchanged.
    for (unsigned short b = 0; b < bands; ++b) {
        if (LTIUtils::getNumBytes(buffer.getPixelProps().getSample(b).getDataType()) != width)
            return LT_STS_DataTypeMismatch;
    }
    // Fills the smaller of scene and window, so a scene larger than the window cannot write
    // outside it.
    std::size_t const cols = std::min(nonNegative(scene.getNumCols()), buffer.getWindowNumCols());
    std::size_t const rows = std::min(nonNegative(scene.getNumRows()), buffer.getWindowNumRows());
    // Steps by the columns of the whole buffer, not of the window, because window rows are that
    // far apart in memory.
    std::size_t const stride = static_cast<std::size_t>(buffer.getTotalNumCols()) * width;
    for (unsigned short b = 0; b < bands; ++b)
        fillPlane(static_cast<unsigned char*>(buffer.getWindowBandData(b)), stride, cols, rows,
                  pixel.getSampleValueAddr(b), width);
    return LT_STS_Success;
}

LT_STATUS LTIImageStage::validateReadRequestScene(LTIScene const& scene) const
{
    double const mag = scene.getMag();
    // Written so that a magnification that is not a number is out of range too.
    if (!(mag >= getMinMagnification() && mag <= getMaxMagnification()))
        return LT_STS_MagOutOfRange;
    LTINavigator clipped(*this, scene);
    if (!clipped.clipToImage())
        return LT_STS_SceneOutsideImage;
    // When clipping changed the scene, both versions are rounded and compared again, so an
    // overhang that disappears in rounding is accepted. The request needs a second navigator
    // because the first one has already been clipped.
    if (clipped.getScene() != scene) {
        LTINavigator requested(*this, scene);
        requested.roundScene();
        clipped.roundScene();
        if (clipped.getScene() != requested.getScene())
            return LT_STS_ScenePartlyOutside;
    }
    return LT_STS_Success;
}

LT_STATUS LTIImageStage::validateReadRequestBuffer(LTIScene const& scene, LTISceneBuffer& buffer) const
{
    // Widened to a signed type so that a negative scene count is not converted to a large unsigned
    // one. The window counts, not the whole buffer.
    if (static_cast<long long>(buffer.getWindowNumCols()) < scene.getNumCols() ||
        static_cast<long long>(buffer.getWindowNumRows()) < scene.getNumRows())
        return LT_STS_BufferTooSmall;
    return getPixelProps().checkImpedance(buffer.getPixelProps());
}

LT_STATUS LTIImageStage::checkDelegates(LTIScene const* strip, bool done)
{
    // The interrupt is asked first; when it stops the read, no progress is reported.
    if (LTIInterruptDelegate* interrupt = getInterruptDelegate()) {
        LT_STATUS const status = interrupt->checkInterrupt();
        if (status != LT_STS_Success)
            return status;
    }
    LTIProgressDelegate* progress = getProgressDelegate();
    if (progress == nullptr)
        return LT_STS_Success;
    float fraction = done ? 1.0f : 0.0f;
    if (strip != nullptr) {
        fraction = 0.0f;
        // Measures to the top of the strip just decoded: at y 32 in a scene from 0 with height 40
        // it reports 0.8, and 1 comes only from readEnd. The height test avoids a division by
        // zero.
        if (mFullScene && mFullScene->getHeight() > 0.0)
            fraction = static_cast<float>((strip->getY() - mFullScene->getY()) / mFullScene->getHeight());
    }
    return progress->reportProgress(fraction);
}

} // namespace DororoDire
