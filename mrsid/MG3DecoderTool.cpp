// The MG3 decoder stage.
#include "mrsid/MG3DecoderTool.h"

#include "mrsid/MG3Projectors.h"
#include "mrsid/lt_math.h"
#include "mrsid/lt_utilException.h"
#include "mrsid/lti_geoCoord.h"
#include "mrsid/lti_pixel.h"
#include "mrsid/lti_sceneBuffer.h"
#include "mrsid/mg3_headerPacket.h"
#include "mrsid/mg3_imageInfo.h"
#include "mrsid/mg3_imageSource.h"
#include "mrsid/mg3_planeSource.h"
#include "mrsid/mg3_planeStore.h"
#include "mrsid/mg3_types.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>

namespace DororoDire {

namespace {

// Levels reach the image source as 8-bit values: anything beyond is as far out as 127 or -128.
signed char levelByte(int level)
{
    // A plain cast would wrap: 200 would become -56 and so change from a reduction into an
    // enlargement.
    return static_cast<signed char>(std::min(std::max(level, -128), 127));
}

// A range end converted by truncation to the sample type, into every sample of a pixel.
LT_STATUS setAllSamples(LTIPixel& pixel, LTIDataType type, double value)
{
    switch (type) {
    case LTIDataType::Uint8:
        pixel.setSampleValuesUint8(static_cast<unsigned char>(LTMath::toInt32Saturated(value)));
        return LT_STS_Success;
    case LTIDataType::Sint8:
        pixel.setSampleValuesSint8(static_cast<signed char>(LTMath::toInt32Saturated(value)));
        return LT_STS_Success;
    case LTIDataType::Uint16:
        pixel.setSampleValuesUint16(static_cast<unsigned short>(LTMath::toInt32Saturated(value)));
        return LT_STS_Success;
    case LTIDataType::Sint16:
        pixel.setSampleValuesSint16(static_cast<short>(LTMath::toInt32Saturated(value)));
        return LT_STS_Success;
    // Types outside the four integer ones end here, and imageInit passes the status on, so such an
    // image fails to initialise.
    default:
        return LT_STS_DataTypeNotHandled;
    }
}

} // namespace

// Keeps only a reference, so the plane source must outlive the tool. Nothing is read from it until
// initialize.
MG3DecoderTool::MG3DecoderTool(MG3PlaneSource const& planeSource)
    : m_planeSource(planeSource), m_numLevels(0), m_haveDecoder(false), m_sceneLevel(0), m_decodeLevel(0),
      m_stripHeight(0), m_numStrips(0), m_stripCounter(0)
{
}

MG3DecoderTool::~MG3DecoderTool()
{
    // The pipe was created over the coefficient source, so it has to end before that source is
    // destroyed.
    destroyWaveletDecoder();
    // The coefficient source refers to the client: it goes first.
    m_source.reset();
    m_client.reset();
}

// Precondition: the plane source already has its image info, since the pointer is dereferenced
// directly.
MG3ImageInfo const& MG3DecoderTool::getImageInfo() const
{
    return *m_planeSource.getImageInfo();
}

// Takes ownership of the client. The coefficient source holds a reference to the old client, so it
// is dropped first; createWaveletDecoder makes a new one on demand. The pipe is not ended here, so
// call this only between decodes.
void MG3DecoderTool::setPlaneStoreClient(MG3PlaneStoreClient* client)
{
    m_source.reset();
    m_client.reset(client);
}

// Must succeed before the first decodeBegin: computeGeometries relies on the support and level
// count that the last step stores.
LT_STATUS MG3DecoderTool::initialize()
{
    LT_STATUS status = LTIImageReader::initialize();
    if (status != LT_STS_Success)
        return status;
    status = imageInit();
    if (status != LT_STS_Success)
        return status;
    return initializeGeometry();
}

// Carries the properties of the MG3 image over to the generic reader: size, pixel layout, special
// pixels, georeference, range, magnifications and strip height. It stops at the first status that
// is not success, leaving the earlier properties set.
LT_STATUS MG3DecoderTool::imageInit()
{
    MG3ImageInfo const& info = getImageInfo();
    MG3ImageSource const& source = m_planeSource.getImageSource();
    LT_STATUS status = setDimensions(info.getWidth(), info.getHeight());
    if (status != LT_STS_Success)
        return status;
    LTIColorSpace const space = MG3Type::toSDK(info.getColorSpace());
    if (space == LTIColorSpace::Invalid)
        return LT_STS_ColorSpaceNotHandled;
    LTIDataType const type = MG3Type::toSDK(info.getDataType());
    if (type == LTIDataType::Invalid)
        return LT_STS_DataTypeNotHandled;
    LTIPixel const pixel(space, info.getNumBands(), type);
    status = setPixelProps(pixel);
    if (status != LT_STS_Success)
        return status;
    if (source.getBackgroundPixel() != nullptr) {
        status = setBackgroundPixel(source.getBackgroundPixel());
        if (status != LT_STS_Success)
            return status;
    }
    if (source.getNoDataPixel() != nullptr) {
        status = setNoDataPixel(source.getNoDataPixel());
        if (status != LT_STS_Success)
            return status;
    }
    if (source.hasGeoData()) {
        // The y resolution is made negative whichever sign the source stores: 2.5 and -2.5 both
        // become -2.5, so that y decreases down the rows.
        double const yRes = source.getGeoYResolution();
        status = setGeoCoord(LTIGeoCoord(source.getGeoXUL(), source.getGeoYUL(), source.getGeoXResolution(),
                                         yRes > 0 ? -yRes : yRes, 0.0, 0.0));
        if (status != LT_STS_Success)
            return status;
    }
    // Copies of the image's pixel, so both range ends have its colour space, band count and sample
    // type; the same value goes into each band.
    LTIPixel minimum(pixel);
    LTIPixel maximum(pixel);
    status = setAllSamples(minimum, type, info.getRangeMin());
    if (status == LT_STS_Success)
        status = setAllSamples(maximum, type, info.getRangeMax());
    if (status == LT_STS_Success)
        status = setDynamicRange(minimum, maximum);
    if (status != LT_STS_Success)
        return status;
    // The declared range runs from the image's deepest level to level -127. A scene inside it can
    // still be refused by computeGeometries when its decode level is below 0.
    status = setMagnification(LTMath::levelToMag(info.getNumLevels()), LTMath::levelToMag(-127));
    if (status != LT_STS_Success)
        return status;
    // Just a default: beginDecodeInternal reads the strip height anew for each decode, so a caller
    // may change it before decodeBegin.
    return setStripHeight(16);
}

LT_STATUS MG3DecoderTool::initializeGeometry()
{
    MG3ImageInfo const& info = getImageInfo();
    m_support = info.getSupport();
    m_numLevels = info.getNumLevels();
    return LT_STS_Success;
}

LT_STATUS MG3DecoderTool::getDimsAtLevel(int level, unsigned int& width, unsigned int& height) const
{
    return m_planeSource.getImageSource().getDimsAtLevel(levelByte(level), width, height);
}

LT_STATUS MG3DecoderTool::projectToScale(Rect const& rect, int level, Rect& out) const
{
    return m_planeSource.getImageSource().projectToScale(rect, levelByte(level), out);
}

LT_STATUS MG3DecoderTool::getDimsAtMag(double mag, unsigned int& width, unsigned int& height) const
{
    return getDimsAtLevel(LTMath::magToLevel(mag), width, height);
}

// A position is rounded down to the pixel that contains it, so 10.7 is projected as 10. The
// overflow test has to come before the projection, whose result would otherwise be meaningless.
LT_STATUS MG3DecoderTool::projectPointAtMag(double value, double mag, double& out) const
{
    int const level = LTMath::magToLevel(mag);
    int const n = LTMath::toInt32Saturated(std::floor(value));
    if (LTMath::willProjectionOverflow(n, level))
        return LT_STS_MG3_ProjectionOverflow;
    out = LTMath::projectImagePoint(n, level);
    return LT_STS_Success;
}

// A size is rounded up so that a partly covered pixel still counts: 10.2 is projected as 11, where
// projectPointAtMag would take 10.
LT_STATUS MG3DecoderTool::projectDimAtMag(double value, double mag, double& out) const
{
    int const level = LTMath::magToLevel(mag);
    int const n = LTMath::toInt32Saturated(std::ceil(value));
    if (LTMath::willProjectionOverflow(n, level))
        return LT_STS_MG3_ProjectionOverflow;
    out = LTMath::projectImageDimension(n, level);
    return LT_STS_Success;
}

// Derives the decode level, the scene moved into image coordinates and the part of it that has
// data, all from m_sceneRect and m_sceneLevel, which decodeBegin must have set. It gives the same
// result when repeated for the same scene, and it runs twice per decode.
LT_STATUS MG3DecoderTool::computeGeometries(int& width, int& height, int& stride)
{
    MG3ImageInfo const& info = getImageInfo();
    // Scene levels count from the size the image presents, decode levels from the stored
    // transform. With a scale offset of 1, scene level 2 is decode level 3, and a 5-level image
    // then needs 5 - 3 = 2 levels of the pipe.
    m_decodeLevel = m_sceneLevel + info.getScaleOffset();
    // A magnification above 1 would need the image enlarged, which the pipe cannot.
    if (m_decodeLevel > m_numLevels || m_decodeLevel < 0)
        return LT_STS_MG3_InvalidRequest;
    LTIGeomDim<int> dims;
    LT_STATUS status = MG3Projectors::projectImageDims(
        LTIGeomDim<int>(LTMath::clampToInt32(info.getWidth()), LTMath::clampToInt32(info.getHeight())),
        m_decodeLevel, dims);
    if (status != LT_STS_Success)
        return status;
    Rect support;
    status = MG3Projectors::projectVirtualSupportNew(m_support, m_sceneLevel, m_support, 0, support);
    if (status != LT_STS_Success)
        return LT_STS_MG3_InvalidRequest;
    // Scene coordinates start at the support's upper-left corner. With a support starting at
    // column 100, scene columns 0..199 become image columns 100..299.
    m_movedScene = m_sceneRect + LTIGeomPoint<int>(support.x0, support.y0);
    // A scene may stick out of the support and is cut to it. Refused are a scene that misses the
    // support entirely and one whose remaining part passes the projected image size.
    m_decodeRect = m_movedScene & support;
    if (m_decodeRect.x1 < m_decodeRect.x0 || m_decodeRect.y1 < m_decodeRect.y0 || m_decodeRect.x1 > dims.width - 1 ||
        m_decodeRect.y1 > dims.height - 1)
        return LT_STS_MG3_InvalidRequest;
    width = dims.width;
    height = dims.height;
    stride = dims.width;
    return LT_STS_Success;
}

// Records the scene, checks it and then starts the pipe. The strips that follow are measured
// against the rectangle stored here.
LT_STATUS MG3DecoderTool::decodeBegin(LTIScene const& scene)
{
    m_sceneRect = Rect(scene.getUpperLeftCol(), scene.getUpperLeftRow(), scene.getLowerRightCol(),
                       scene.getLowerRightRow());
    m_sceneLevel = LTMath::magToLevel(scene.getMag());
    int width = 0;
    int height = 0;
    int stride = 0;
    // The three results are not used; the call serves as a check, so an impossible scene is
    // refused before beginDecodeInternal touches the strip cache or an earlier pipe.
    LT_STATUS const status = computeGeometries(width, height, stride);
    if (status != LT_STS_Success)
        return status;
    return beginDecodeInternal();
}

// Used for clean-up, including error paths that already have a status to report, so the status of
// end() is dropped; endDecodeInternal is the variant that returns it. Calling it without a pipe is
// allowed.
void MG3DecoderTool::destroyWaveletDecoder()
{
    if (m_decoder)
        m_decoder->end();
    m_decoder.reset();
    m_haveDecoder = false;
}

// Makes the coefficient source on first use and keeps it for later decodes, while the pipe is made
// anew for each scene. The level count is the number of levels to run; computeGeometries has
// ensured that it is not negative.
LT_STATUS MG3DecoderTool::createWaveletDecoder(int levels, int, int height, int width, unsigned short bands, int,
                                               Rect const& rect, int decodeLevel)
{
    MG3ImageInfo const& info = getImageInfo();
    if (!m_source) {
        if (!m_client)
            return LT_STS_MG3_MissingObject;
        m_source.reset(new (std::nothrow) DecodeBase(info, *m_client, getInterruptDelegate()));
        if (!m_source)
            return LT_STS_MG3_OutOfMemory;
    }
    destroyWaveletDecoder();
    // Only wavelet type 0 with boundary condition 0 is accepted. The earlier pipe is already gone
    // at this point, so a refusal leaves the tool without one.
    if (info.getWaveletType() != 0 || info.getBoundaryCondition() != 0 || rect.x1 < rect.x0 || rect.y1 < rect.y0)
        return LT_STS_MG3_InvalidRequest;
    m_decoder.reset(PipelinedWaveletDecoder::create(rect, static_cast<unsigned char>(levels), height, width, bands,
                                                    static_cast<signed char>(decodeLevel), *m_source));
    if (!m_decoder)
        return LT_STS_MG3_InvalidRequest;
    m_haveDecoder = true;
    return LT_STS_Success;
}

// Brings up a pipe for the stored scene: refresh the cache if needed, create the pipe, set its
// output range and type, begin it, then prepare the strip height. A failure on the way destroys
// the pipe, so decodeStrip then refuses strips.
LT_STATUS MG3DecoderTool::beginDecodeInternal()
{
    MG3ImageInfo const& info = getImageInfo();
    // Cached rows were decoded from the planes as they stood before the update, and the cache
    // cannot notice the change by itself: it compares only rows and columns.
    if (m_client && m_client->havePlanesBeenUpdated() && m_source)
        m_source->invalidateStripCache();
    int width = 0;
    int height = 0;
    int stride = 0;
    LT_STATUS status = computeGeometries(width, height, stride);
    if (status == LT_STS_Success)
        status = createWaveletDecoder(m_numLevels - m_decodeLevel, m_numLevels, height, width, info.getNumBands(),
                                      stride, m_decodeRect, m_decodeLevel);
    if (status != LT_STS_Success) {
        destroyWaveletDecoder();
        return status;
    }
    // A shifted image's samples may need a wider type than the header names.
    unsigned int type = info.getDataType();
    MG3HeaderPacket const* header = m_planeSource.getImageSource().getHeaderPacket();
    if (header != nullptr && header->getShift() != 0) {
        // The type follows the top of the range: an unsigned image with maximum 1000 exceeds 254
        // but not 0xFFFE and gets kUint16, while one with maximum 200 keeps the header's type.
        int const max = info.getRangeMax();
        if (MG3Type::isSigned(info.getDataType()))
            type = max > 32766 ? 10 : (max > 126 ? PipelinedWaveletDecoder::kSint16 : type);
        else
            type = max > 0xFFFE ? 9 : (max > 254 ? PipelinedWaveletDecoder::kUint16 : type);
    }
    m_decoder->setPostProcParms(info.getRangeMin(), info.getRangeMax(), static_cast<MG3DataType>(type));
    status = m_decoder->begin();
    if (status == LT_STS_Success) {
        // The strip height is unsigned in the reader but an int here, so it is capped before the
        // cast. The copy in m_stripHeight stays fixed for the whole decode, even if setStripHeight
        // is called meanwhile.
        m_stripHeight = static_cast<int>(std::min<unsigned int>(getStripHeight(), INT_MAX - 3));
        m_decoder->setStripHeight(m_stripHeight);
        status = m_decoder->doStripHeightPrep();
    }
    if (status != LT_STS_Success) {
        destroyWaveletDecoder();
        return status;
    }
    // Back to scene coordinates, now cut to the data. With the support at column 100, scene
    // columns -20..199 move to 80..299, are cut to 100..299 and end up here as 20..219.
    m_relative = m_decodeRect - LTIGeomPoint<int>(m_movedScene.x0, m_movedScene.y0);
    // Division rounded up: 100 rows at strip height 16 give (99 + 16) / 16 = 7.
    m_numStrips = (m_relative.y1 - m_relative.y0 + m_stripHeight) / m_stripHeight;
    m_stripCounter = 0;
    return LT_STS_Success;
}

// Accepts only the next strip in sequence. A strip refused by these checks neither advances the
// counter nor ends the pipe, so the right one can still follow.
LT_STATUS MG3DecoderTool::decodeStrip(LTISceneBuffer& stripBuffer, LTIScene const& strip)
{
    if (!m_decoder)
        return LT_STS_MG3_InvalidRequest;
    // The strip's rows relative to the scene's top; strips come in order, one strip height apart.
    long long const top = static_cast<long long>(strip.getUpperLeftRow()) - m_sceneRect.y0;
    long long const rows = strip.getNumRows();
    // With the scene's top at row 40 and strip height 16, the third strip must start at row 72,
    // since 72 - 40 = 2 * 16. It may have fewer rows than the strip height, but not more.
    if (top != static_cast<long long>(m_stripCounter) * m_stripHeight || rows <= 0 || rows > m_stripHeight)
        return LT_STS_MG3_InvalidRequest;
    return decodeStripInternal2(stripBuffer);
}

// Returns the decoded block's place in scene coordinates, a pointer supplied by the pipe, which is
// not freed here, and its size in bytes. Size 0 with a null pointer and success means that the
// strip has no data.
LT_STATUS MG3DecoderTool::decodeStripInternal(Rect& rect, char*& data, std::size_t& size)
{
    // Strip k covers scene rows k x h .. k x h + h - 1; the part of them inside the decode
    // rectangle is decoded (a scene partly outside the support has rows and columns without data).
    long long const top = static_cast<long long>(m_stripCounter) * m_stripHeight;
    Rect const rows(m_relative.x0, LTMath::clampToInt32(std::max<long long>(top, m_relative.y0)), m_relative.x1,
                    LTMath::clampToInt32(std::min<long long>(top + m_stripHeight - 1, m_relative.y1)));
    // Counted before anything can return, so a strip that lies wholly above or below the data
    // still moves the sequence on.
    ++m_stripCounter;
    size = 0;
    data = nullptr;
    rect = rows;
    // If the data starts at scene row 20 and the height is 16, strip 0 gives rows 20..15 and is
    // empty, while strip 1 gives rows 20..31.
    if (rows.y1 < rows.y0)
        return LT_STS_Success;
    // The pipe works in image coordinates, so the shift that made m_relative is undone for the
    // call.
    Rect const onImage = (rows + LTIGeomPoint<int>(m_movedScene.x0, m_movedScene.y0)) & m_decodeRect;
    LT_STATUS const status = m_decoder->decodeStrip(onImage, data);
    if (status != LT_STS_Success)
        return status;
    size = m_decoder->rowBytes() * static_cast<std::size_t>(onImage.y1 - onImage.y0 + 1);
    return LT_STS_Success;
}

// Decodes the next strip and imports it into the caller's window. A decoding failure ends the
// pipe, so later strips are refused until a new decodeBegin. Parts of the window without data are
// left as the caller had them.
LT_STATUS MG3DecoderTool::decodeStripInternal2(LTISceneBuffer& buffer)
{
    // Taken before decodeStripInternal advances the counter; afterwards it would be the top of the
    // next strip.
    long long const top = static_cast<long long>(m_stripCounter) * m_stripHeight;
    Rect rect;
    char* data = nullptr;
    std::size_t size = 0;
    LT_STATUS const status = decodeStripInternal(rect, data, size);
    if (status != LT_STS_Success) {
        destroyWaveletDecoder();
        return status;
    }
    if (size == 0)
        return LT_STS_Success;
    // The decoded block goes where it lies in the strip: rows below the strip's top, columns right
    // of the scene's left edge.
    unsigned int const col = static_cast<unsigned int>(rect.x0);
    // Not negative, because the block's first row is at least the strip's top. With data from
    // scene row 20 and a strip top of 16, the block goes to window row 4.
    unsigned int const row = static_cast<unsigned int>(rect.y0 - top);
    unsigned int const cols = static_cast<unsigned int>(rect.x1 - rect.x0 + 1);
    unsigned int const rowCount = static_cast<unsigned int>(rect.y1 - rect.y0 + 1);
    // The common case of a scene wholly inside the support: the block fills the window and needs
    // no view.
    if (col == 0 && row == 0 && cols == buffer.getWindowNumCols() && rowCount == buffer.getWindowNumRows())
        return buffer.importDataBIP(data);
    // Keeps the view inside the window: a caller's buffer smaller than the strip's data is refused
    // instead of being written past its edge.
    if (col + cols > buffer.getWindowNumCols() || row + rowCount > buffer.getWindowNumRows())
        return LT_STS_EmptyStripWindow;
    LTISceneBuffer view(buffer, col, row, cols, rowCount);
    return view.importDataBIP(data);
}

// Ends the pipe and reports its status, but releases everything whatever that status is. The
// coefficient source survives for the next decode, while its cached rows are dropped. Without a
// pipe this succeeds.
LT_STATUS MG3DecoderTool::endDecodeInternal()
{
    LT_STATUS const status = m_decoder ? m_decoder->end() : LT_STS_Success;
    m_decoder.reset();
    m_haveDecoder = false;
    if (m_source)
        m_source->invalidateStripCache();
    return status;
}

LT_STATUS MG3DecoderTool::decodeEnd()
{
    return endDecodeInternal();
}

// Reads the whole rectangle, given in pixels of the requested level with inclusive corners, into
// one buffer and then writes it out band-interleaved by pixel. Memory therefore grows with the
// rectangle, not with the strip height.
LT_STATUS MG3DecoderTool::decodeToStream(LTIOStreamInf& stream, Rect const& rect, int level)
{
    double const mag = LTMath::levelToMag(level);
    // Computed in double because the difference of two int corners can exceed the int range.
    // Columns 10..19 give a width of 10.
    double const width = static_cast<double>(rect.x1) - rect.x0 + 1;
    double const height = static_cast<double>(rect.y1) - rect.y0 + 1;
    LTIScene const scene(rect.x0, rect.y0, width, height, mag);
    unsigned int const cols = static_cast<unsigned int>(LTMath::toUint32Saturated(std::floor(width + 0.5)));
    unsigned int const rows = static_cast<unsigned int>(LTMath::toUint32Saturated(std::floor(height + 0.5)));
    try {
        LTISceneBuffer buffer(getPixelProps(), cols, rows, nullptr);
        LT_STATUS const status = read(scene, buffer);
        if (status != LT_STS_Success)
            return status;
        return buffer.exportDataBIP(stream);
    } catch (LTUtilException const& e) {
        return e.getStatus();
    }
}

// ---------------------------------------------------------------------------------------------
// MG3FileSimpleDecoderTool

MG3FileSimpleDecoderTool::MG3FileSimpleDecoderTool(MG3FileSimplePlaneSource const& planeSource)
    : MG3DecoderTool(planeSource), m_filePlaneSource(planeSource)
{
}

MG3FileSimpleDecoderTool::~MG3FileSimpleDecoderTool() = default;

// The client passes to the base class at once, so it is freed with the tool even when the rest of
// the initialisation fails. Without a client createWaveletDecoder could not build its coefficient
// source.
LT_STATUS MG3FileSimpleDecoderTool::initialize()
{
    MG3PlaneStoreClient* client = m_filePlaneSource.createPlaneStoreClient();
    if (client == nullptr)
        return LT_STS_MG3_NoPosition;
    setPlaneStoreClient(client);
    return MG3DecoderTool::initialize();
}

long long MG3FileSimpleDecoderTool::getPhysicalFileSize() const
{
    return m_filePlaneSource.getPhysicalFileSize();
}

// Opens the container's stream and the client's. The second is tried even if the first fails, and
// the first failure is the one reported. The cast relies on the client being the file-based one
// that initialize installed.
LT_STATUS MG3FileSimpleDecoderTool::openStream()
{
    LT_STATUS status = m_filePlaneSource.getFileSimpleImageSource().getFileContainer().openStream();
    MG3FilePlaneStoreClient* client = static_cast<MG3FilePlaneStoreClient*>(getPlaneStoreClient());
    LT_STATUS const second = client != nullptr ? client->openStream() : LT_STS_Success;
    return status != LT_STS_Success ? status : second;
}

// Closes both streams even when the first reports an error, so one failure does not leave the
// other open; the first failure is returned.
LT_STATUS MG3FileSimpleDecoderTool::closeStream()
{
    LT_STATUS status = m_filePlaneSource.getFileSimpleImageSource().getFileContainer().closeStream();
    MG3FilePlaneStoreClient* client = static_cast<MG3FilePlaneStoreClient*>(getPlaneStoreClient());
    LT_STATUS const second = client != nullptr ? client->closeStream() : LT_STS_Success;
    return status != LT_STS_Success ? status : second;
}

// The streams are open only for the duration of the call. They are closed after a failed start
// too, and the decode's status takes precedence over the closing one.
LT_STATUS MG3FileSimpleDecoderTool::decodeBegin(LTIScene const& scene)
{
    LT_STATUS const opened = openStream();
    if (opened != LT_STS_Success)
        return opened;
    LT_STATUS const status = MG3DecoderTool::decodeBegin(scene);
    LT_STATUS const closed = closeStream();
    return status != LT_STS_Success ? status : closed;
}

// Coefficients are fetched on demand while a strip is decoded, and this can read planes from the
// file, so each strip needs the streams open again. Between strips the tool has given up its hold
// on them.
LT_STATUS MG3FileSimpleDecoderTool::decodeStrip(LTISceneBuffer& stripBuffer, LTIScene const& strip)
{
    LT_STATUS const opened = openStream();
    if (opened != LT_STS_Success)
        return opened;
    LT_STATUS const status = MG3DecoderTool::decodeStrip(stripBuffer, strip);
    LT_STATUS const closed = closeStream();
    return status != LT_STS_Success ? status : closed;
}

} // namespace DororoDire
