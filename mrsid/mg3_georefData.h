// The georeference of one MG3 image: its corners and resolution, a Z number and the no-data and
// background pixels, with the byte layout of the metadata packet that stores it.
#ifndef DORORODIRE_MG3_GEOREFDATA_H
#define DORORODIRE_MG3_GEOREFDATA_H

#include "mrsid/lt_ioStreamInf.h"
#include "mrsid/lt_status.h"
#include "mrsid/lti_pixel.h"
#include "mrsid/mg3_types.h"

namespace DororoDire {

// Copies own new copies of both pixels; a copy that cannot allocate them throws
// LTUtilException(8).
class MG3GeorefData {
public:
    MG3GeorefData() = default;
    MG3GeorefData(MG3GeorefData const& other);
    MG3GeorefData& operator=(MG3GeorefData const& other);
    ~MG3GeorefData();

    void setGeoData(double xUL, double yUL, double xLR, double yLR, double xRes, double yRes);
    void getGeoData(double& xUL, double& yUL, double& xLR, double& yLR, double& xRes, double& yRes) const;
    bool hasGeoData() const { return mHasGeoData; }

    void setZNumber(unsigned int number);
    unsigned int getZNumber() const { return mZNumber; }
    bool hasZNumber() const { return mHasZNumber; }

    // A copy of the pixel, none for null; 2012 when the copy cannot be made (the old one is gone).
    LT_STATUS setNoDataPixel(LTIPixel const* pixel);
    LT_STATUS setBackgroundPixel(LTIPixel const* pixel);
    LTIPixel const* getNoDataPixel() const { return mNoData; }
    LTIPixel const* getBackgroundPixel() const { return mBackground; }

    // Pixels take the colour space and, where it names one, must have its band count. 2001 short
    // read; 2005 for a flags byte with bits 4-7 set, or a pixel record with a sample type other
    // than 5-8, no samples or the wrong number; 2012 no memory. What was read before a failure
    // is kept.
    LT_STATUS read(LTIOStreamInf& stream, MG3ColorSpace colorSpace);
    // 2002 on a short write; 2014, before anything is written, for a pixel whose samples are not
    // all of one 8- or 16-bit integer type, as such a record could not be read back.
    LT_STATUS write(LTIOStreamInf& stream) const;

private:
    bool mHasGeoData = false;
    double mXUL = 0.0;
    double mYUL = 0.0;
    double mXLR = 0.0;
    double mYLR = 0.0;
    double mXRes = 0.0;
    double mYRes = 0.0;
    LTIPixel* mNoData = nullptr;
    LTIPixel* mBackground = nullptr;
    bool mHasZNumber = false;
    unsigned int mZNumber = 0;
};

} // namespace DororoDire

#endif
