#ifndef VELL_FORMATCODECCORRELATION_H
#define VELL_FORMATCODECCORRELATION_H

#include "Vell/FormatCodecPropertyInterface.h"
#include "Vell/FormatCodecPropertySet.h"
#include "Vell/Geometry.h"
#include "Vell/StringBuffer.h"

#include <cstdint>

namespace Vell {

// The placement of an image in world coordinates. Codecs derive their correlations from it and
// fill the fields from their files.
class FormatCodecCorrelation : public FormatCodecClonableProperty<FormatCodecCorrelation> {
public:
    // Only the codecs interpret these; the property carries them.
    enum Units : std::int32_t {
        kNoUnits = 0,
        kCentimeters = 3,
        kMeters = 4,
        kInches = 6,
        kFeet = 7,
        kUSSurveyFeet = 8,
        kRadians = 23,
        kArcSeconds = 24,
        kDegrees = 25
    };

    FormatCodecCorrelation();
    FormatCodecCorrelation(FormatCodecCorrelation const& other);
    ~FormatCodecCorrelation() override;

    virtual void getInsertionPoint(Point3d& point) const;
    virtual void setInsertionPoint(Point3d const& point);
    virtual void getScale(Vector2d& scale) const;
    virtual void setScale(Vector2d const& scale);
    virtual void getRotation(double& rotation) const;
    virtual void setRotation(double const& rotation);
    virtual void getResolution(Vector2d& resolution) const;
    virtual void setResolution(Vector2d const& resolution);
    virtual void getResolutionUnits(Units& units) const;
    virtual void setResolutionUnits(Units units);
    virtual bool hasCoordinateSystemDescription() const;
    // The base has none: an empty single-byte text.
    virtual void getCoordinateSystemDescription(StringBuffer& description) const;
    virtual bool isValid() const;

protected:
    Point3d mInsertionPoint;
    Vector2d mScale;
    double mRotation;
    Vector2d mResolution;
    Units mResolutionUnits;
    bool mValid;   // derived correlations clear it when their file gave nothing usable
};

// A correlation with a coordinate reference: EPSG codes, vertical units and resolution, a text.
class FormatCodecGeoCorrelation : public FormatCodecClonableProperty<FormatCodecGeoCorrelation, FormatCodecCorrelation> {
public:
    enum PixelType : std::int32_t {
        kPixelIsArea = 1,
        kPixelIsPoint = 2
    };

    FormatCodecGeoCorrelation();
    FormatCodecGeoCorrelation(FormatCodecGeoCorrelation const& other);
    ~FormatCodecGeoCorrelation() override;

    virtual void getPixelType(PixelType& type) const;
    virtual void setPixelType(PixelType type);
    virtual bool hasHorizontalEPSGCode() const;
    virtual void getHorizontalEPSGCode(int& code) const;
    virtual void setHorizontalEPSGCode(int code);
    virtual bool hasVerticalEPSGCode() const;
    virtual void getVerticalEPSGCode(int& code) const;
    virtual void setVerticalEPSGCode(int code);
    virtual void getImageSize(Size& size) const;
    virtual void setImageSize(Size const& size);
    virtual bool hasVerticalUnits() const;
    virtual void getVerticalUnits(Units& units) const;
    virtual void setVerticalUnits(Units units);
    virtual bool hasVerticalResolution() const;
    // The value is copied whether or not one was set.
    virtual void getVerticalResolution(double& resolution) const;
    virtual void SetVerticalResolution(double const& resolution);
    virtual bool hasGeoDescription() const;
    virtual void getGeoDescription(StringBuffer& description) const;
    virtual void setGeoDescription(StringBuffer const& description);

protected:
    PixelType mPixelType;
    int mHorizontalEPSGCode;
    int mVerticalEPSGCode;
    Size mImageSize;
    Units mVerticalUnits;
    double mVerticalResolution;
    StringBuffer mGeoDescription;
    bool mHasVerticalResolution;
};

// A property holding several correlations. Each codec's set class supplies clone().
class FormatCodecCorrelationSet : public FormatCodecInclusivePropertySetInterface {
public:
    FormatCodecCorrelationSet();
    explicit FormatCodecCorrelationSet(int capacity);
    FormatCodecCorrelationSet(FormatCodecCorrelationSet const& other);
    ~FormatCodecCorrelationSet() override;

    // The entry as a correlation, still owned by the set; null for an index outside the count,
    // an empty entry or one that is not a correlation.
    virtual FormatCodecCorrelation* getCorrelation(int index) const;
};

// A geographic position, held as latitude and longitude in arc seconds.
class FormatCodecLatLonProperty : public FormatCodecClonableProperty<FormatCodecLatLonProperty> {
public:
    FormatCodecLatLonProperty();

    // Degrees carry the sign of the position. A position between -1 and 0 degrees has 0
    // degrees, so its sign goes with the seconds instead (negative, or negative zero when whole
    // minutes): setDegreesMinutesSeconds reads it back the same way.
    virtual bool getDegreesMinutesSeconds(int& latDegrees, unsigned int& latMinutes, double& latSeconds,
                                          int& lonDegrees, unsigned int& lonMinutes, double& lonSeconds) const;
    virtual bool getDecimalDegrees(double& latitude, double& longitude) const;
    virtual bool getArcSeconds(double& latitude, double& longitude) const;
    // Degrees in -359..359, minutes in 0..59, seconds in [0, 60) (or in (-60, 0] with 0 degrees,
    // as above); both positions must convert or nothing is stored.
    virtual bool setDegreesMinutesSeconds(int latDegrees, unsigned int latMinutes, double latSeconds,
                                          int lonDegrees, unsigned int lonMinutes, double lonSeconds);
    // Each strictly between -360 and 360.
    virtual bool setDecimalDegrees(double latitude, double longitude);
    // Each strictly between -1296000 and 1296000.
    virtual bool setArcSeconds(double latitude, double longitude);

    // One position's conversions, as above; each answers false, writing nothing, for a position
    // it cannot convert (arc seconds must lie strictly between -1296000 and 1296000).
    static bool toArcSeconds(int degrees, unsigned int minutes, double seconds, double& arcSeconds);
    static bool toDegreesMinutesSeconds(double arcSeconds, int& degrees, unsigned int& minutes, double& seconds);

protected:
    double mLatitude;
    double mLongitude;
    bool mIsSet;
};

// A point of two or three coordinates, stored from doubles or from ints. The first point set
// fixes the form; later points and reads must use the same form.
class FormatCodecPointProperty : public FormatCodecClonableProperty<FormatCodecPointProperty> {
public:
    enum Geometry : std::int32_t {
        kTwoCoordinates = 0,
        kThreeCoordinates = 1
    };
    enum PointType : std::int32_t {
        kDoublePoint = 0,
        kIntPoint = 1
    };

    FormatCodecPointProperty();
    FormatCodecPointProperty(double const& x, double const& y);
    FormatCodecPointProperty(double const& x, double const& y, double const& z);
    FormatCodecPointProperty(int const& x, int const& y);
    FormatCodecPointProperty(int const& x, int const& y, int const& z);

    virtual bool getPoint(double& x, double& y) const;
    virtual bool getPoint(double& x, double& y, double& z) const;
    // Each coordinate rounded to nearest, ties to even.
    virtual bool getPoint(int& x, int& y) const;
    virtual bool getPoint(int& x, int& y, int& z) const;
    virtual bool setPoint(double x, double y);
    virtual bool setPoint(double x, double y, double z);
    virtual bool setPoint(int x, int y);
    virtual bool setPoint(int x, int y, int z);
    virtual Geometry getGeometry() const;
    virtual PointType getPointType() const;

protected:
    // Whether a point of this form may be stored or read.
    bool matches(PointType type, Geometry geometry) const;
    bool store(PointType type, Geometry geometry, double x, double y, double z);

    double mX;
    double mY;
    double mZ;
    bool mIsSet;
    Geometry mGeometry;
    PointType mPointType;
};

} // namespace Vell

#endif
