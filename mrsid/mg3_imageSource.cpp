// An image of an MG3 container and its geometry.
#include "mrsid/mg3_imageSource.h"

#include "mrsid/mg3_metadataReader.h"

#include <new>

namespace DororoDire {

// Looks up an image's Header packet in the container, copies its image info and reads its
// georeference, then answers questions about size, levels and projection from those copies. The
// initialize() step fills the pointers and the effective size; before it, the pointer-based
// queries fall back to 0, false or a missing-object status. Support rectangles include both
// corners, so a size is the difference plus one. Level queries hand the geometry to MG3ImageInfo
// and adjust its result. The file-based variant wraps the same initialisation in opening and
// closing the container's stream.
MG3ImageSource::MG3ImageSource(MG3Container const& container, unsigned int imageNumber)
    : mContainer(container), mImageNumber(imageNumber)
{
}

MG3ImageSource::~MG3ImageSource()
{
    // Both objects are owned here and may still be null if initialize() never ran or stopped
    // early, which delete accepts. The header packet is left alone because the container owns it.
    delete mGeoData;
    delete mImageInfo;
}

LT_STATUS MG3ImageSource::initialize()
{
    if (mInitialized)
        return LT_STS_MG3_MissingObject;
    // Set before any work, so a failed run is not repeated: a second call returns the
    // missing-object status instead of allocating over the pointers of the first.
    mInitialized = true;

    // Only the packet type and image number select the packet; subtype and version are wildcards,
    // so a header of whatever version matches.
    MG3PacketType const key(MG3_PACKET_TYPE_HEADER, MG3PacketType::ANY_SUBTYPE, MG3PacketType::ANY_SUBSUBTYPE,
                            mImageNumber, MG3PacketType::ANY_MAJOR_VERSION, MG3PacketType::ANY_MINOR_VERSION);
    MG3Packet* packet = nullptr;
    LT_STATUS status = mContainer.db_findSinglePacket(key, packet);
    if (status != LT_STS_Success)
        return status;
    auto const* header = dynamic_cast<MG3HeaderPacket const*>(packet);
    if (header == nullptr || header->getImageInfo() == nullptr)
        return LT_STS_MG3_MissingObject;
    mHeaderPacket = header;
    try {
        // If the second allocation throws, the first object is already held by its member and the
        // destructor frees it.
        mImageInfo = new MG3ImageInfo(*header->getImageInfo());
        mGeoData = new MG3GeorefData();
    } catch (...) {
        return LT_STS_MG3_OutOfMemory;
    }

    // The description itself is not used afterwards; the call serves to stop here when the
    // container does not list the image.
    MG3ImageDesc desc;
    status = mContainer.getImageDesc(mImageNumber, desc);
    if (status != LT_STS_Success)
        return status;
    MG3MetadataReader const* metadata = mContainer.getMetadataReader();
    if (metadata == nullptr)
        return LT_STS_MG3_MissingObject;
    bool found = false;
    status = metadata->extractGeorefData(mImageNumber, found, *mGeoData, mImageInfo->getColorSpace());
    if (status != LT_STS_Success)
        return status;

    // Needs the image info copied above. The effective size is set last, so it stays 0 x 0 when an
    // earlier step fails.
    bool const cropped = isCropped();
    mWidth = cropped ? getVirtualWidth() : mImageInfo->getWidth();
    mHeight = cropped ? getVirtualHeight() : mImageInfo->getHeight();
    return LT_STS_Success;
}

unsigned int MG3ImageSource::getOriginalWidth() const { return mImageInfo != nullptr ? mImageInfo->getWidth() : 0; }
unsigned int MG3ImageSource::getOriginalHeight() const { return mImageInfo != nullptr ? mImageInfo->getHeight() : 0; }

unsigned int MG3ImageSource::getVirtualWidth() const
{
    if (mImageInfo == nullptr)
        return 0;
    MG3ImageInfo::Rect const& s = mImageInfo->getSupport();
    // Widened to 64 bits before subtracting, since corners far apart could overflow int. With x0 =
    // 10 and x1 = 109 the width is 100.
    return static_cast<unsigned int>(static_cast<long long>(s.x1) - s.x0 + 1);
}

unsigned int MG3ImageSource::getVirtualHeight() const
{
    if (mImageInfo == nullptr)
        return 0;
    MG3ImageInfo::Rect const& s = mImageInfo->getSupport();
    return static_cast<unsigned int>(static_cast<long long>(s.y1) - s.y0 + 1);
}

bool MG3ImageSource::isCropped() const
{
    if (mImageInfo == nullptr)
        return false;
    MG3ImageInfo::Rect const& s = mImageInfo->getSupport();
    // An uncropped 100 x 50 image has the support (0, 0) to (99, 49); a difference in one corner
    // coordinate is enough to count as cropped.
    return s.x0 != 0 || s.y0 != 0 || static_cast<long long>(s.x1) != static_cast<long long>(mImageInfo->getWidth()) - 1 ||
           static_cast<long long>(s.y1) != static_cast<long long>(mImageInfo->getHeight()) - 1;
}

bool MG3ImageSource::isScaled() const { return mImageInfo != nullptr && mImageInfo->getScaleOffset() != 0; }

unsigned char MG3ImageSource::getOriginalNumLevels() const
{
    return mImageInfo != nullptr ? mImageInfo->getNumLevels() : 0;
}

unsigned char MG3ImageSource::getVirtualNumLevels() const
{
    if (mImageInfo == nullptr)
        return 0;
    // A positive scale offset hides that many of the finest levels: 5 coded levels with offset 2
    // leave 3.
    return static_cast<unsigned char>(mImageInfo->getNumLevels() - mImageInfo->getScaleOffset());
}

unsigned char MG3ImageSource::getNumLevels() const
{
    return isCropped() ? getVirtualNumLevels() : getOriginalNumLevels();
}

unsigned short MG3ImageSource::getNumBands() const { return mImageInfo != nullptr ? mImageInfo->getNumBands() : 0; }

unsigned int MG3ImageSource::getNumBytesPerSample() const
{
    return mImageInfo != nullptr ? mImageInfo->getDomainBytes() : 0;
}

unsigned long long MG3ImageSource::getNominalFileSize() const
{
    // The cast on the first factor makes the whole product 64-bit; 70,000 x 70,000 pixels alone
    // already exceed 32 bits.
    return static_cast<unsigned long long>(mWidth) * mHeight * getNumBands() * getNumBytesPerSample();
}

double MG3ImageSource::geo(int index) const
{
    // Zeroed so that an absent georeference reads as 0. The index is not checked and must be 0 to
    // 5, in the order of the getters below.
    double v[6] = {};
    if (mGeoData != nullptr)
        mGeoData->getGeoData(v[0], v[1], v[2], v[3], v[4], v[5]);
    return v[index];
}

double MG3ImageSource::getGeoXUL() const { return geo(0); }
double MG3ImageSource::getGeoYUL() const { return geo(1); }
double MG3ImageSource::getGeoXLR() const { return geo(2); }
double MG3ImageSource::getGeoYLR() const { return geo(3); }
double MG3ImageSource::getGeoXResolution() const { return geo(4); }
double MG3ImageSource::getGeoYResolution() const { return geo(5); }

LT_STATUS MG3ImageSource::getDimsAtLevel(signed char level, unsigned int& width, unsigned int& height) const
{
    if (mImageInfo == nullptr)
        return LT_STS_MG3_MissingObject;
    MG3ImageInfo::Rect support;
    // The two true arguments count the level from the virtual image and take its support rather
    // than the whole coded image. On failure width and height keep their old values.
    LT_STATUS const status = mImageInfo->getSupportAtScale(level, true, true, support);
    if (status != LT_STS_Success)
        return status;
    width = static_cast<unsigned int>(static_cast<long long>(support.x1) - support.x0 + 1);
    height = static_cast<unsigned int>(static_cast<long long>(support.y1) - support.y0 + 1);
    return LT_STS_Success;
}

LT_STATUS MG3ImageSource::projectToScale(LTIGeomRect<int, true> const& rect, signed char level,
                                         LTIGeomRect<int, true>& result) const
{
    if (mImageInfo == nullptr)
        return LT_STS_MG3_MissingObject;
    LT_STATUS status = mImageInfo->projectSupportToScale(level, rect, true, result);
    if (status != LT_STS_Success)
        return status;
    MG3ImageInfo::Rect support;
    status = mImageInfo->getSupportAtScale(level, true, true, support);
    if (status != LT_STS_Success)
        return status;
    // Both rectangles are at the same level in coded-image coordinates, so subtracting the
    // support's corner makes the result relative to the virtual image. With the support starting
    // at (50, 30) there, a corner at (60, 40) becomes (10, 10).
    result = result - LTIGeomPoint<int>(support.x0, support.y0);
    return LT_STS_Success;
}

MG3FileSimpleImageSource::MG3FileSimpleImageSource(MG3FileSimpleContainer const& container, unsigned int imageNumber)
    : MG3ImageSource(container, imageNumber), mFileContainer(container)
{
}

LT_STATUS MG3FileSimpleImageSource::initialize()
{
    // When opening fails the base initialisation has not run, so this method may be called again.
    LT_STATUS const opened = mFileContainer.openStream();
    if (opened != LT_STS_Success)
        return opened;
    LT_STATUS const status = MG3ImageSource::initialize();
    // Closed even when initialisation failed; the earlier error is then the one returned, and a
    // closing error shows only after success.
    LT_STATUS const closed = mFileContainer.closeStream();
    return status != LT_STS_Success ? status : closed;
}

} // namespace DororoDire
