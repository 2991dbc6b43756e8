// One image of an MG3 container seen through its Header packet: its effective size, levels,
// samples and georeference, its size at a level and rectangles projected to a level.
#ifndef DORORODIRE_MG3_IMAGESOURCE_H
#define DORORODIRE_MG3_IMAGESOURCE_H

#include "mrsid/mg3_container.h"
#include "mrsid/mg3_georefData.h"
#include "mrsid/mg3_headerPacket.h"
#include "mrsid/mg3_imageInfo.h"

namespace DororoDire {

// The image may be virtual: its support (the part shown) can be smaller than the coded image,
// and its scale offset can hide the finest levels. Queries need a successful initialize() and
// may then come from any thread; the image info is a private copy, the header packet stays the
// container's.
class MG3ImageSource {
public:
    MG3ImageSource(MG3Container const& container, unsigned int imageNumber);
    MG3ImageSource(MG3ImageSource const&) = delete;
    MG3ImageSource& operator=(MG3ImageSource const&) = delete;
    virtual ~MG3ImageSource();

    // 2010 when called again or when the file has no single Header packet for the image, 2009
    // when the container lists no such image, 2012 no memory; lookup and georeference statuses
    // pass.
    virtual LT_STATUS initialize();
    // The rectangle, given in the virtual image at full resolution, at the level, relative to
    // the virtual image's origin there.
    virtual LT_STATUS projectToScale(LTIGeomRect<int, true> const& rect, signed char level,
                                     LTIGeomRect<int, true>& result) const;
    virtual LT_STATUS getDimsAtLevel(signed char level, unsigned int& width, unsigned int& height) const;

    unsigned int getImageNumber() const { return mImageNumber; }
    unsigned int getOriginalWidth() const;
    unsigned int getOriginalHeight() const;
    // The support's size when the image is cropped, else the coded size.
    unsigned int getWidth() const { return mWidth; }
    unsigned int getHeight() const { return mHeight; }
    unsigned int getVirtualWidth() const;
    unsigned int getVirtualHeight() const;
    bool isCropped() const;
    bool isScaled() const;
    unsigned char getOriginalNumLevels() const;
    unsigned char getVirtualNumLevels() const;
    unsigned char getNumLevels() const;
    unsigned short getNumBands() const;
    unsigned int getNumBytesPerSample() const;
    // Width x height x bands x bytes per sample.
    unsigned long long getNominalFileSize() const;
    MG3Version getSourceVersion() const { return mContainer.getSourceVersion(); }

    MG3ImageInfo const* getImageInfo() const { return mImageInfo; }
    MG3HeaderPacket const* getHeaderPacket() const { return mHeaderPacket; }
    MG3Container const& getContainer() const { return mContainer; }
    MG3GeorefData const* getGeoData() const { return mGeoData; }

    bool hasGeoData() const { return mGeoData != nullptr && mGeoData->hasGeoData(); }
    double getGeoXUL() const;
    double getGeoYUL() const;
    double getGeoXLR() const;
    double getGeoYLR() const;
    double getGeoXResolution() const;
    double getGeoYResolution() const;
    LTIPixel const* getBackgroundPixel() const { return mGeoData != nullptr ? mGeoData->getBackgroundPixel() : nullptr; }
    LTIPixel const* getNoDataPixel() const { return mGeoData != nullptr ? mGeoData->getNoDataPixel() : nullptr; }

private:
    // One of the georeference's six numbers (corners, then resolutions); 0 without one.
    double geo(int index) const;

    MG3Container const& mContainer;
    bool mInitialized = false;
    unsigned int mImageNumber;
    MG3ImageInfo* mImageInfo = nullptr;
    MG3HeaderPacket const* mHeaderPacket = nullptr;
    unsigned int mWidth = 0;
    unsigned int mHeight = 0;
    MG3GeorefData* mGeoData = nullptr;
};

// Opens the container's stream around its initialisation (and closes it again unless the
// container keeps it open).
class MG3FileSimpleImageSource : public MG3ImageSource {
public:
    MG3FileSimpleImageSource(MG3FileSimpleContainer const& container, unsigned int imageNumber);

    LT_STATUS initialize() override;
    MG3FileSimpleContainer const& getFileContainer() const { return mFileContainer; }
    long long getPhysicalFileSize() const { return mFileContainer.getPhysicalFileSize(); }

private:
    MG3FileSimpleContainer const& mFileContainer;
};

} // namespace DororoDire

#endif
