// The reader of one MG3 wavelet image.
#include "mrsid/MG3SingleImageReader.h"

#include "mrsid/MG3DecoderTool.h"
#include "mrsid/lt_fileUtils.h"
#include "mrsid/lt_ioStreamUtils.h"
#include "mrsid/lt_math.h"
#include "mrsid/lt_utilException.h"
#include "mrsid/lt_utilStatusData.h"
#include "mrsid/lti_geoCoord.h"
#include "mrsid/lti_metadataClassicalReader.h"
#include "mrsid/lti_pixel.h"
#include "mrsid/lti_pixelLookupTable.h"
#include "mrsid/mg3_container.h"
#include "mrsid/mg3_imageInfo.h"
#include "mrsid/mg3_imageSource.h"
#include "mrsid/mg3_metadataPacket.h"
#include "mrsid/mg3_metadataReader.h"
#include "mrsid/mg3_planeSource.h"
#include "mrsid/mg3_types.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

namespace DororoDire {

// Only stores a copy of the file spec; the file is opened in initialize(). Both ownership flags
// are true from the start, while the stream and container they speak of are still null.
MG3SingleImageReader::MG3SingleImageReader(LTFileSpec const& file, unsigned int imageNumber, bool useWorldFile,
                                           MrSIDMemoryUsage memoryUsage, MrSIDStreamUsage streamUsage)
    : MrSIDImageReaderBase(useWorldFile, memoryUsage, streamUsage), m_container(nullptr), m_ownsContainer(true),
      m_imageSource(nullptr), m_planeSource(nullptr), m_decoder(nullptr), m_imageNumber(imageNumber),
      m_fileSpec(new (std::nothrow) LTFileSpec(file)), m_stream(nullptr), m_ownsStream(true),
      m_worldFileStream(nullptr)
{
    if (m_fileSpec == nullptr)
        throw LTUtilException(LT_STS_OutOfMemory);
}

// The stream stays the caller's and must outlive the reader: the container is built on it and
// getPhysicalFileSize() may reopen it.
MG3SingleImageReader::MG3SingleImageReader(LTIOStreamInf* stream, unsigned int imageNumber,
                                           LTIOStreamInf* worldFileStream, MrSIDMemoryUsage memoryUsage,
                                           MrSIDStreamUsage streamUsage)
    : MrSIDImageReaderBase(worldFileStream != nullptr, memoryUsage, streamUsage), m_container(nullptr),
      m_ownsContainer(true), m_imageSource(nullptr), m_planeSource(nullptr), m_decoder(nullptr),
      m_imageNumber(imageNumber), m_fileSpec(nullptr), m_stream(stream), m_ownsStream(false),
      m_worldFileStream(worldFileStream)
{
}

// The container stays the caller's. initialize() does not initialize it, so it must be ready
// before that call, and it must outlive the reader.
MG3SingleImageReader::MG3SingleImageReader(MG3Container* container, unsigned int imageNumber,
                                           LTIOStreamInf* worldFileStream, MrSIDMemoryUsage memoryUsage,
                                           MrSIDStreamUsage streamUsage)
    : MrSIDImageReaderBase(worldFileStream != nullptr, memoryUsage, streamUsage), m_container(container),
      m_ownsContainer(false), m_imageSource(nullptr), m_planeSource(nullptr), m_decoder(nullptr),
      m_imageNumber(imageNumber), m_fileSpec(nullptr), m_stream(nullptr), m_ownsStream(false),
      m_worldFileStream(worldFileStream)
{
}

MG3SingleImageReader::MG3SingleImageReader(unsigned int imageNumber, MrSIDMemoryUsage memoryUsage,
                                           MrSIDStreamUsage streamUsage)
    : MrSIDImageReaderBase(false, memoryUsage, streamUsage), m_container(nullptr), m_ownsContainer(false),
      m_imageSource(nullptr), m_planeSource(nullptr), m_decoder(nullptr), m_imageNumber(imageNumber),
      m_fileSpec(nullptr), m_stream(nullptr), m_ownsStream(false), m_worldFileStream(nullptr)
{
}

MG3SingleImageReader::~MG3SingleImageReader()
{
    // Users go before what they were built on: the decoder refers to the plane source, the plane
    // source to the image source, that to the container, and the container to the stream.
    delete m_decoder;
    delete m_planeSource;
    delete m_imageSource;
    if (m_ownsContainer)
        delete m_container;
    if (m_ownsStream)
        LTIOStreamUtils::closeStream(m_stream);
    delete m_fileSpec;
}

// Works from the bottom up: base class, stream, container, then init() for the image and its
// properties. Stages the caller supplied are skipped through the ownership flags.
LT_STATUS MG3SingleImageReader::initialize()
{
    LT_STATUS status = MrSIDImageReaderBase::initialize();
    if (status != LT_STS_Success)
        return status;
    if (m_container == nullptr && m_stream == nullptr && m_fileSpec == nullptr)
        return LT_STS_MG3_MissingObject;
    if (m_ownsStream && m_stream == nullptr) {
        long long const size = LTFileUtils::getFileSize(*m_fileSpec);
        // The 64-bit stream is chosen from 0x7FFFFFFF bytes on; a file one byte shorter still gets
        // the plain one.
        m_stream = size > 0x7FFFFFFEll ? LTIOStreamUtils::openFile64StreamR(*m_fileSpec)
                                       : LTIOStreamUtils::openFileStreamR(*m_fileSpec);
        if (m_stream == nullptr) {
            // The status alone cannot say which file failed, so the file spec is pushed along with
            // it.
            LTUtilStatusData::pushBegin(LT_STS_MrSIDStreamOpen);
            LTUtilStatusData::pushFileSpec(*m_fileSpec);
            LTUtilStatusData::pushEnd();
            return LT_STS_MrSIDStreamOpen;
        }
    }
    if (m_ownsContainer && m_container == nullptr) {
        MG3FileSimpleContainer* container = new (std::nothrow)
            MG3FileSimpleContainer(*m_stream, getStreamUsage() == MRSID_STREAM_USAGE_KEEPOPEN);
        if (container == nullptr)
            return LT_STS_OutOfMemory;
        // Stored before it is initialized, so that the destructor frees it if that step fails.
        m_container = container;
        status = m_container->initialize();
        if (status != LT_STS_Success)
            return status;
    }
    status = init();
    if (status != LT_STS_Success) {
        // A failed init() releases the open handles at once but leaves the objects to the
        // destructor. The container lets go of its stream before the stream itself is closed, and
        // a caller's container is not touched.
        if (m_ownsContainer) {
            if (auto* file = dynamic_cast<MG3FileSimpleContainer*>(m_container))
                file->closeStream();
        }
        if (m_ownsStream && m_stream != nullptr && m_stream->isOpen())
            m_stream->close();
    }
    return status;
}

LT_STATUS MG3SingleImageReader::createImageSource()
{
    // The cast gives null both for no container and for one of another kind, so both end in the
    // same status.
    auto* container = dynamic_cast<MG3FileSimpleContainer*>(m_container);
    if (container == nullptr)
        return LT_STS_MG3_MissingObject;
    MG3FileSimpleImageSource* source = new (std::nothrow) MG3FileSimpleImageSource(*container, m_imageNumber);
    if (source == nullptr)
        return LT_STS_OutOfMemory;
    LT_STATUS const status = source->initialize();
    if (status != LT_STS_Success) {
        // Nothing keeps a source that failed.
        delete source;
        return status;
    }
    // The old source is dropped only after the new one has initialized, so a failure leaves the
    // reader with what it had.
    delete m_imageSource;
    m_imageSource = source;
    return LT_STS_Success;
}

namespace {

// A range end converted by truncation into every sample of the 8- and 16-bit types; other types
// keep the pixel's values.
void setRangeSamples(LTIPixel& pixel, LTIDataType type, double value)
{
    // Going through int first keeps the conversion defined: casting a double straight to a small
    // integer type is undefined when the value does not fit.
    int const v = LTMath::toInt32Saturated(value);
    switch (type) {
    case LTIDataType::Uint8: pixel.setSampleValuesUint8(static_cast<unsigned char>(v)); break;
    case LTIDataType::Sint8: pixel.setSampleValuesSint8(static_cast<signed char>(v)); break;
    case LTIDataType::Uint16: pixel.setSampleValuesUint16(static_cast<unsigned short>(v)); break;
    case LTIDataType::Sint16: pixel.setSampleValuesSint16(static_cast<short>(v)); break;
    default: break;
    }
}

} // namespace

// Fills the base class's image properties from the image source and the metadata. The order
// matters: the metadata must be loaded before the steps that consult it for precision, background,
// range, georeference and colour table, and the pixel layout must stand before the pixels built
// from it. The first failure ends the sequence and goes back to initialize(), which closes the
// handles.
LT_STATUS MG3SingleImageReader::init()
{
    LT_STATUS status = createImageSource();
    if (status != LT_STS_Success)
        return status;
    MG3ImageInfo const& info = *m_imageSource->getImageInfo();
    status = setDimensions(m_imageSource->getWidth(), m_imageSource->getHeight());
    if (status != LT_STS_Success)
        return status;
    // A colour space or sample type without a counterpart stops here, before a pixel is built from
    // it.
    LTIColorSpace const space = MG3Type::toSDK(info.getColorSpace());
    if (space == LTIColorSpace::Invalid)
        return LT_STS_MrSIDBadColorSpace;
    LTIDataType const type = MG3Type::toSDK(info.getDataType());
    if (type == LTIDataType::Invalid)
        return LT_STS_MrSIDBadDataType;
    status = loadMetadata();
    if (status != LT_STS_Success)
        return status;

    // This pixel is the model for the rest of the function: its precision is set on every band
    // first, and the range pixels below are copied from it.
    LTIPixel pixel(space, info.getNumBands(), type);
    unsigned char const precision = inferPrecisionFromMetadata2(type);
    for (unsigned short b = 0; b < pixel.getNumBands(); ++b)
        pixel.getSample(b).setPrecision(precision);
    status = setPixelProps(pixel);
    if (status != LT_STS_Success)
        return status;

    LTIPixel* background = nullptr;
    LTIPixel* noData = nullptr;
    status = setupDefaultPixelFromMetadata(getMetadataRef(), pixel, background, noData);
    // The raw results get owners before the status is looked at, so an error return frees whatever
    // was already made.
    std::unique_ptr<LTIPixel> ownBackground(background);
    std::unique_ptr<LTIPixel> ownNoData(noData);
    if (status != LT_STS_Success)
        return status;
    // The metadata's pixel wins; the image source's own one is only the fallback. If neither has
    // one, the setter below receives null.
    if (!ownBackground && m_imageSource->getBackgroundPixel() != nullptr) {
        ownBackground.reset(new (std::nothrow) LTIPixel(*m_imageSource->getBackgroundPixel()));
        if (!ownBackground)
            return LT_STS_OutOfMemory;
    }
    if (!ownNoData && m_imageSource->getNoDataPixel() != nullptr) {
        ownNoData.reset(new (std::nothrow) LTIPixel(*m_imageSource->getNoDataPixel()));
        if (!ownNoData)
            return LT_STS_OutOfMemory;
    }
    status = setBackgroundPixel(ownBackground.get());
    if (status == LT_STS_Success)
        status = setNoDataPixel(ownNoData.get());
    if (status != LT_STS_Success)
        return status;

    // The image header's range serves as the starting value, which the metadata step can replace
    // through its reference parameters.
    double minimum = info.getRangeMin();
    double maximum = info.getRangeMax();
    bool found = false;
    status = setupDynamicRangeFromMetadata(found, minimum, maximum);
    if (status != LT_STS_Success)
        return status;
    LTIPixel low(pixel);
    LTIPixel high(pixel);
    setRangeSamples(low, type, minimum);
    setRangeSamples(high, type, maximum);
    status = setDynamicRange(low, high);
    if (status != LT_STS_Success)
        return status;

    // Three sources of georeference follow in rising priority: the metadata, the image's own geo
    // data and the world file. Each later one that is present is applied over the earlier.
    status = updateGeoCoordFromMetadata();
    if (status != LT_STS_Success)
        return status;
    if (m_imageSource->hasGeoData()) {
        // Starts from a copy of the current coordinate, so what is not set here is carried over
        // from the metadata.
        LTIGeoCoord geo(getGeoCoord());
        geo.setX(m_imageSource->getGeoXUL());
        geo.setY(m_imageSource->getGeoYUL());
        geo.setXRes(m_imageSource->getGeoXResolution());
        // Rows run downwards while y grows upwards, so the y resolution is forced negative
        // whatever sign is stored: 30 and -30 both give -30.
        geo.setYRes(-std::fabs(m_imageSource->getGeoYResolution()));
        geo.setXRot(0.0);
        geo.setYRot(0.0);
        status = setGeoCoord(geo);
        if (status != LT_STS_Success)
            return status;
    }
    status = readWorldFile(m_fileSpec, m_worldFileStream, found);
    // The world-file stream is used once; the pointer is dropped before the status check, so it is
    // forgotten on failure as well.
    m_worldFileStream = nullptr;
    if (status != LT_STS_Success)
        return status;

    LTIPixelLookupTable* clut = nullptr;
    status = setupClutFromMetadata(getMetadata(), clut);
    // Owned before the status check, as with the background pixel.
    std::unique_ptr<LTIPixelLookupTable> ownClut(clut);
    if (status != LT_STS_Success)
        return status;
    status = setPixelLookupTable(ownClut.get());
    if (status != LT_STS_Success)
        return status;

    // The lower limit follows from the number of levels, the upper from 20 levels of enlargement:
    // 5 levels allow 1/32 up to 2 to the power 20.
    status = setMagnification(LTMath::levelToMag(m_imageSource->getNumLevels()), LTMath::levelToMag(-20));
    if (status != LT_STS_Success)
        return status;
    // Only a reader made from a file spec has a name to give; the others leave the name alone.
    if (m_fileSpec != nullptr) {
        status = setName(m_fileSpec->n_str());
        if (status != LT_STS_Success)
            return status;
    }
    // No decoder exists at this point, so this just stores the default, which createDecoder()
    // passes on later.
    status = setStripHeight(64);
    if (status != LT_STS_Success)
        return status;
    // Comes last because the georeference must be settled by all three sources first.
    return updateGeoMetadata();
}

LT_STATUS MG3SingleImageReader::loadMetadata()
{
    MG3MetadataReader const* reader = m_container->getMetadataReader();
    MG3MetadataDesc const desc(1, 0, m_imageNumber);
    // An image without this metadata packet is valid, so its absence counts as success and leaves
    // the metadata as it is.
    if (reader == nullptr || !reader->lookup(desc))
        return LT_STS_Success;
    // The packet is first extracted into a temporary stream and then parsed from there.
    LTIOStreamInf* stream = LTIOStreamUtils::openTempStream();
    if (stream == nullptr)
        return LT_STS_MrSIDMetadataUnreachable;
    LT_STATUS status = reader->extract(desc, *stream);
    // Extraction leaves the position behind the bytes it wrote; without the rewind the parser
    // would start at their end.
    if (status == LT_STS_Success)
        status = stream->seek(0, LTIO_SEEK_DIR_BEG);
    if (status == LT_STS_Success) {
        LTIMetadataClassicalReader classical(getMetadataRef(), *stream);
        status = classical.read();
    }
    // The stream is closed on success and failure alike. An earlier error takes precedence, and a
    // failed close is reported only when all else went well.
    LT_STATUS const closed = LTIOStreamUtils::closeStream(stream);
    return status != LT_STS_Success ? status : closed;
}

// Builds the decode stage on first use. Both objects stay in local owners until the last step has
// succeeded, so a failure leaves the members null and the next decodeBegin() tries again.
LT_STATUS MG3SingleImageReader::createDecoder()
{
    if (m_decoder != nullptr)
        return LT_STS_Success;
    if (m_imageSource == nullptr)
        return LT_STS_MG3_MissingObject;
    // Medium and high usage share the full model; a value outside the four is refused before
    // anything is allocated.
    MG3MemoryModel model;
    switch (getMemoryUsage()) {
    case MRSID_MEMORY_USAGE_DEFAULT: model = MG3_MEMORY_MODEL_DEFAULT; break;
    case MRSID_MEMORY_USAGE_LOW: model = MG3_MEMORY_MODEL_PARTIAL; break;
    case MRSID_MEMORY_USAGE_MEDIUM:
    case MRSID_MEMORY_USAGE_HIGH: model = MG3_MEMORY_MODEL_FULL; break;
    default: return LT_STS_MrSIDUnexpected;
    }
    std::unique_ptr<MG3FileSimplePlaneSource> planes(new (std::nothrow)
                                                         MG3FileSimplePlaneSource(*m_imageSource, model));
    if (!planes)
        return LT_STS_OutOfMemory;
    LT_STATUS status = planes->initialize();
    if (status != LT_STS_Success)
        return status;
    std::unique_ptr<MG3FileSimpleDecoderTool> decoder(new (std::nothrow) MG3FileSimpleDecoderTool(*planes));
    if (!decoder)
        return LT_STS_OutOfMemory;
    status = decoder->initialize();
    // Hands over the height that setStripHeight() stored while there was no decoder.
    if (status == LT_STS_Success)
        status = decoder->setStripHeight(getStripHeight());
    if (status != LT_STS_Success)
        return status;
    // The delegates are taken as they stand at this moment.
    decoder->setProgressDelegate(getProgressDelegate());
    decoder->setInterruptDelegate(getInterruptDelegate());
    m_planeSource = planes.release();
    m_decoder = decoder.release();
    return LT_STS_Success;
}

LT_STATUS MG3SingleImageReader::getDimsAtMag(double mag, unsigned int& width, unsigned int& height) const
{
    if (m_imageSource == nullptr)
        return LT_STS_MG3_MissingObject;
    // getDimsAtLevel takes a signed char, so the level is clamped first: 200 becomes 127, where a
    // bare cast would turn it into -56.
    int const level = std::min(std::max(LTMath::magToLevel(mag), -128), 127);
    return m_imageSource->getDimsAtLevel(static_cast<signed char>(level), width, height);
}

// Floors the coordinate to the sample that contains it, so 10.7 counts as 10 and -0.5 as -1, and
// only then projects. out is not written on overflow.
LT_STATUS MG3SingleImageReader::projectPointAtMag(double value, double mag, double& out) const
{
    int const level = LTMath::magToLevel(mag);
    int const v = LTMath::toInt32Saturated(std::floor(value));
    if (LTMath::willProjectionOverflow(v, level))
        return LT_STS_MG3_ProjectionOverflow;
    out = LTMath::projectImagePoint(v, level);
    return LT_STS_Success;
}

// Rounds up where projectPointAtMag rounds down, because a partly covered sample still counts
// towards a size: 10.2 becomes 11.
LT_STATUS MG3SingleImageReader::projectDimAtMag(double value, double mag, double& out) const
{
    int const level = LTMath::magToLevel(mag);
    int const v = LTMath::toInt32Saturated(std::ceil(value));
    if (LTMath::willProjectionOverflow(v, level))
        return LT_STS_MG3_ProjectionOverflow;
    out = LTMath::projectImageDimension(v, level);
    return LT_STS_Success;
}

// Asks the stream first, then the file spec, then the container, and answers -1 when none can
// tell. A closed stream is opened just for the measurement and closed again, so the caller finds
// it as it was.
long long MG3SingleImageReader::getPhysicalFileSize() const
{
    if (m_stream != nullptr) {
        bool const wasOpen = m_stream->isOpen();
        if (!wasOpen && m_stream->open() != LT_STS_Success)
            return -1;
        long long const size = LTIOStreamUtils::getEndPos(*m_stream);
        if (!wasOpen)
            m_stream->close();
        return size;
    }
    if (m_fileSpec != nullptr)
        return LTFileUtils::getFileSize(*m_fileSpec);
    // A reader over a caller's container still knows the file behind it.
    auto const* file = dynamic_cast<MG3FileSimpleContainer const*>(m_container);
    return file != nullptr ? file->getPhysicalFileSize() : -1;
}

unsigned int MG3SingleImageReader::getStripHeight() const
{
    return LTIImageReader::getStripHeight();
}

LT_STATUS MG3SingleImageReader::setStripHeight(unsigned int stripHeight)
{
    // The base class goes first, so a height it rejects does not reach the decoder.
    LT_STATUS const status = LTIImageReader::setStripHeight(stripHeight);
    if (status != LT_STS_Success)
        return status;
    return m_decoder != nullptr ? m_decoder->setStripHeight(stripHeight) : LT_STS_Success;
}

// The first call pays for building the decoder; later scenes reuse it. decodeStrip() and
// decodeEnd() do not build one and answer with an invalid request if there is none.
LT_STATUS MG3SingleImageReader::decodeBegin(LTIScene const& scene)
{
    LT_STATUS const status = createDecoder();
    if (status != LT_STS_Success)
        return status;
    return m_decoder->readBegin(scene);
}

LT_STATUS MG3SingleImageReader::decodeStrip(LTISceneBuffer& stripBuffer, LTIScene const& strip)
{
    return m_decoder != nullptr ? m_decoder->readStrip(stripBuffer, strip) : LT_STS_MG3_InvalidRequest;
}

LT_STATUS MG3SingleImageReader::decodeEnd()
{
    return m_decoder != nullptr ? m_decoder->readEnd() : LT_STS_MG3_InvalidRequest;
}

// Answers 0 until initialize() has made the image source.
unsigned char MG3SingleImageReader::getNumLevels() const
{
    return m_imageSource != nullptr ? m_imageSource->getNumLevels() : 0;
}

bool MG3SingleImageReader::isLocked() const
{
    MG3ImageInfo const* info = getMG3ImageInfo();
    return info != nullptr && info->isLocked();
}

bool MG3SingleImageReader::isOptimizable() const
{
    MG3ImageInfo const* info = getMG3ImageInfo();
    return info != nullptr && info->isOptimizable();
}

unsigned short MG3SingleImageReader::getBlockSize() const
{
    MG3ImageInfo const* info = getMG3ImageInfo();
    return info != nullptr ? info->getSubblockSize() : 0;
}

LT_STATUS MG3SingleImageReader::getVersion(unsigned char& major, unsigned char& minor, unsigned char& tweak,
                                           char& letter) const
{
    // The four outputs are left unwritten when there is no container.
    if (m_container == nullptr)
        return LT_STS_MG3_MissingObject;
    MG3Version const v = m_container->getSourceVersion();
    major = v.getMajor();
    minor = v.getMinor();
    tweak = v.getTweak();
    letter = v.getLetter();
    return LT_STS_Success;
}

bool MG3SingleImageReader::hasMG2Data() const
{
    return m_container != nullptr && m_container->hasMG2Data();
}

bool MG3SingleImageReader::isMosaic() const
{
    return m_container != nullptr && m_container->isMosaic();
}

// The shared null check behind isLocked, isOptimizable and getBlockSize, which fall back to false
// or 0 before initialization. The image source owns the result, so the pointer ends with it.
MG3ImageInfo const* MG3SingleImageReader::getMG3ImageInfo() const
{
    return m_imageSource != nullptr ? m_imageSource->getImageInfo() : nullptr;
}

} // namespace DororoDire
