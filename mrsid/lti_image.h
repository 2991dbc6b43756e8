// The description of one image of the MrSID decoder: size, pixel layout, magnifications,
// georeference, metadata.
#ifndef DORORODIRE_LTI_IMAGE_H
#define DORORODIRE_LTI_IMAGE_H

#include "mrsid/lt_status.h"
#include "mrsid/lti_geoCoord.h"
#include "mrsid/lti_metadataDatabase.h"
#include "mrsid/lti_pixel.h"
#include "mrsid/lti_pixelLookupTable.h"
#include "mrsid/lti_types.h"

#include <memory>

namespace DororoDire {

// Points of an image for getGeoPoint: the corners, the middles of the edges and the centre.
enum LTIPosition {
    LTI_POSITION_NONE = 0,
    LTI_POSITION_UPPER_LEFT = 1,
    LTI_POSITION_UPPER_CENTER = 2,
    LTI_POSITION_UPPER_RIGHT = 3,
    LTI_POSITION_LOWER_LEFT = 4,
    LTI_POSITION_LOWER_CENTER = 5,
    LTI_POSITION_LOWER_RIGHT = 6,
    LTI_POSITION_CENTER_LEFT = 7,
    LTI_POSITION_CENTER = 8,
    LTI_POSITION_CENTER_RIGHT = 9,
};

// Built in two phases: the constructor, then initialize(), after which the subclass fills the
// properties with the protected setters. Every object it holds is its own copy. The metadata
// database exists from construction, so the setters that record metadata never lack one;
// initialize() empties it. Setters return 8 when a copy cannot be made and leave the old value.
// Used by one thread at a time.
class LTIImage {
public:
    LTIImage(LTIImage const&) = delete;
    LTIImage& operator=(LTIImage const&) = delete;
    virtual ~LTIImage();

    // Empties the metadata database.
    virtual LT_STATUS initialize();
    // ceil of the projected width and height, saturated to 0 ... 2^32 - 1 (NaN gives 0); a
    // projection's failure is returned.
    virtual LT_STATUS getDimsAtMag(double mag, unsigned int& width, unsigned int& height) const;
    virtual long long getPhysicalFileSize() const = 0;
    // value x mag; 0.
    virtual LT_STATUS projectPointAtMag(double value, double mag, double& out) const;
    virtual LT_STATUS projectDimAtMag(double value, double mag, double& out) const;

    unsigned int getWidth() const { return mWidth; }
    unsigned int getHeight() const { return mHeight; }
    // The pixel layout; a pixel of no bands and no colour space until one is set.
    LTIPixel const& getPixelProps() const;
    unsigned short getNumBands() const;
    LTIColorSpace getColorSpace() const;
    // The type every band has; Invalid when they differ or there are none.
    LTIDataType getDataType() const;
    // Null when not set.
    LTIPixel const* getBackgroundPixel() const { return mBackgroundPixel.get(); }
    LTIPixel const* getNoDataPixel() const { return mNoDataPixel.get(); }
    LTIPixelLookupTable const* getPixelLookupTable() const { return mLookupTable.get(); }
    LTIPixel const* getMinDynamicRange() const { return mMinDynamicRange.get(); }
    LTIPixel const* getMaxDynamicRange() const { return mMaxDynamicRange.get(); }
    // The georeference; the default one (origin 0, 0, steps 1 and -1) until dimensions are set.
    LTIGeoCoord const& getGeoCoord() const;
    bool isGeoCoordImplicit() const { return mGeoCoordImplicit; }
    LTIMetadataDatabase const& getMetadata() const { return *mMetadata; }
    LTIMetadataDatabase& getMetadataRef() { return *mMetadata; }
    double getMinMagnification() const { return mMinMagnification; }
    double getMaxMagnification() const { return mMaxMagnification; }
    char const* getName() const { return mName.get(); }
    bool isSelective() const { return mSelective; }
    void setIsSelective(bool selective) { mSelective = selective; }

    // width x height x bytes per pixel, saturated to the int64 range.
    long long getNominalImageSize() const;
    // From the upper-left pixel and the steps, rotations ignored; (0, 0) for LTI_POSITION_NONE and
    // values outside the list. Always 0.
    LT_STATUS getGeoPoint(LTIPosition position, double& x, double& y) const;
    // Every band's dynamic range is its type's whole range (for Float32 the smallest positive
    // normal value to the largest finite one). False for other types and without a range.
    bool isNaturalDynamicRange() const;
    // A new pixel the caller deletes: a copy of the background pixel, else the layout with every
    // sample at its maximum for FourColor and at its minimum otherwise. Throws LTUtilException
    // with 8 when memory runs out and with 1 when there is no layout yet.
    LTIPixel* createBackgroundPixel() const;

protected:
    LTIImage();

    // Makes the implicit georeference (x 0, y height - 1, steps 1 and -1) when there is none, then
    // records the width and the height.
    LT_STATUS setDimensions(unsigned int width, unsigned int height);
    // Resets the dynamic range to the type's whole range and records the colour space and data
    // type (values without a metadata code pass), and the bits per sample when recorded before.
    LT_STATUS setPixelProps(LTIPixel const& pixelProps);
    // Null clears the field and leaves the metadata; otherwise the value is recorded.
    LT_STATUS setBackgroundPixel(LTIPixel const* pixel);
    LT_STATUS setNoDataPixel(LTIPixel const* pixel);
    LT_STATUS setPixelLookupTable(LTIPixelLookupTable const* table);
    // Stores a copy, marks it explicit and records it.
    LT_STATUS setGeoCoord(LTIGeoCoord const& geoCoord);
    LT_STATUS setDefaultGeoCoord();
    LT_STATUS setDefaultDynamicRange();
    LT_STATUS setDynamicRange(LTIPixel const& min, LTIPixel const& max);
    // Band 0 of the range as window and level; 50001 for a data type outside Uint8 ... Sint64
    // and without a range.
    LT_STATUS updateDynamicRangeMetadata();
    LT_STATUS setMagnification(double minMag, double maxMag);
    // Null clears the name.
    LT_STATUS setName(char const* name);
    // Everything of `other`, which must have a pixel layout and a georeference (else 2), in a
    // fixed order, stopping at the first failure; the metadata is replaced by copies of its
    // records.
    LT_STATUS setAllProperties(LTIImage const& other);
    // Records every property, ignoring failures; the file size and name only when absent.
    LT_STATUS setClassicalMetadata();
    // Bits per sample from the metadata (not for Float32), else from the dynamic-range window,
    // else 8 x the type's bytes.
    LT_STATUS inferPrecisionFromMetadata(LTIDataType dataType, unsigned char& precision) const;
    // As above but 0 where that fails or neither record applies.
    unsigned char inferPrecisionFromMetadata2(LTIDataType dataType) const;

private:
    // The precision from the metadata alone; `known` false when neither record set is there.
    LT_STATUS precisionFromMetadata(LTIDataType dataType, unsigned char& precision, bool& known) const;

    unsigned int mWidth;
    unsigned int mHeight;
    std::unique_ptr<LTIPixel> mPixelProps;
    std::unique_ptr<LTIPixel> mBackgroundPixel;
    std::unique_ptr<LTIPixel> mNoDataPixel;
    std::unique_ptr<LTIPixel> mMinDynamicRange;
    std::unique_ptr<LTIPixel> mMaxDynamicRange;
    double mMinMagnification;
    double mMaxMagnification;
    std::unique_ptr<LTIGeoCoord> mGeoCoord;
    std::unique_ptr<LTIMetadataDatabase> mMetadata;
    std::unique_ptr<LTIPixelLookupTable> mLookupTable;
    std::unique_ptr<char[]> mName;
    bool mSelective;
    bool mGeoCoordImplicit;
};

} // namespace DororoDire

#endif
