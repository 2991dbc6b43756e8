/*
 * Holds the values that place an image: its correlation, geographic codes and units, a set that
 * hands out correlations by index, a latitude and longitude pair, and a point. The two correlation
 * classes store what they are given unchecked. The latitude and longitude pair is kept in arc
 * seconds; its setters check both halves before storing either, and its getters convert back. The
 * point keeps its coordinates as doubles and is bound by the first store to one number type and
 * one dimension. Both refuse to be read until set, returning false and leaving the caller's
 * variables alone.
 */
#include "Vell/FormatCodecCorrelation.h"

#include <climits>
#include <cmath>

namespace Vell {

namespace {

constexpr double kSecondsPerDegree = 3600.0;
constexpr double kSecondsPerMinute = 60.0;
// 360 times 3600. The range tests exclude the limit itself, on both sides of zero.
constexpr double kArcSecondLimit = 1296000.0;   // 360 degrees
constexpr double kDegreeLimit = 360.0;
// One below the full circle, because minutes and seconds are added on top: 359 degrees, 59 minutes
// and 59.5 seconds make 1295999.5, just under kArcSecondLimit.
constexpr int kMaxDegrees = 359;
constexpr unsigned int kMaxMinutes = 59;

// Round to nearest, ties to even, whatever the floating-point rounding mode; saturating at the
// ends of the int range, NaN giving 0.
int roundToInt(double v)
{
    if (std::isnan(v))
        return 0;
    // floor does not depend on the rounding mode, and the tie is settled by hand. 2.5 has floor 2,
    // which is even, and gives 2; 3.5 has floor 3 and gives 4; -2.5 has floor -3 and gives -2. The
    // remainder is compared with zero, not one, because fmod(-3, 2) is -1.
    double r = std::floor(v);
    double const fraction = v - r;
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(r, 2.0) != 0.0))
        r += 1.0;
    // Saturation has to come before the cast, since converting a double outside the int range is
    // undefined. Infinities end here too: their fraction is NaN, so both rounding tests fail and r
    // stays infinite.
    if (r <= static_cast<double>(INT_MIN))
        return INT_MIN;
    if (r >= static_cast<double>(INT_MAX))
        return INT_MAX;
    return static_cast<int>(r);
}

} // namespace

// Correlation.

FormatCodecCorrelation::FormatCodecCorrelation()
    : FormatCodecClonableProperty(kCorrelation, kDataStructured), mInsertionPoint(0.0, 0.0, 0.0), mScale(1.0, 1.0),
      mRotation(0.0), mResolution(1.0, 1.0), mResolutionUnits(kNoUnits), mValid(true)
{
    mUsage = 1;
    mLevel = 1;
}

FormatCodecCorrelation::FormatCodecCorrelation(FormatCodecCorrelation const& other) = default;

FormatCodecCorrelation::~FormatCodecCorrelation() = default;

void FormatCodecCorrelation::getInsertionPoint(Point3d& point) const { point = mInsertionPoint; }

void FormatCodecCorrelation::setInsertionPoint(Point3d const& point) { mInsertionPoint = point; }

void FormatCodecCorrelation::getScale(Vector2d& scale) const { scale = mScale; }

void FormatCodecCorrelation::setScale(Vector2d const& scale) { mScale = scale; }

void FormatCodecCorrelation::getRotation(double& rotation) const { rotation = mRotation; }

void FormatCodecCorrelation::setRotation(double const& rotation) { mRotation = rotation; }

void FormatCodecCorrelation::getResolution(Vector2d& resolution) const { resolution = mResolution; }

void FormatCodecCorrelation::setResolution(Vector2d const& resolution) { mResolution = resolution; }

void FormatCodecCorrelation::getResolutionUnits(Units& units) const { units = mResolutionUnits; }

void FormatCodecCorrelation::setResolutionUnits(Units units) { mResolutionUnits = units; }

// getCoordinateSystemDescription does not consult this answer: it replaces the caller's string
// either way.
bool FormatCodecCorrelation::hasCoordinateSystemDescription() const { return false; }

void FormatCodecCorrelation::getCoordinateSystemDescription(StringBuffer& description) const
{
    description = AsciiStringBuffer("");
}

// The constructor sets mValid to true and no setter here changes it, so the stored values, even a
// scale of zero, have no bearing on the answer.
bool FormatCodecCorrelation::isValid() const { return mValid; }

// Geo-correlation.

FormatCodecGeoCorrelation::FormatCodecGeoCorrelation()
    : FormatCodecClonableProperty(), mPixelType(kPixelIsArea), mHorizontalEPSGCode(0), mVerticalEPSGCode(0),
      mImageSize(0, 0), mVerticalUnits(kNoUnits), mVerticalResolution(1.0), mGeoDescription(),
      mHasVerticalResolution(false)
{
}

FormatCodecGeoCorrelation::FormatCodecGeoCorrelation(FormatCodecGeoCorrelation const& other) = default;

FormatCodecGeoCorrelation::~FormatCodecGeoCorrelation() = default;

void FormatCodecGeoCorrelation::getPixelType(PixelType& type) const { type = mPixelType; }

void FormatCodecGeoCorrelation::setPixelType(PixelType type) { mPixelType = type; }

// Zero stands for no code, so setting 0 takes a code away again. The getter does not report this:
// it hands out the 0, and callers have to ask here first.
bool FormatCodecGeoCorrelation::hasHorizontalEPSGCode() const { return mHorizontalEPSGCode != 0; }

void FormatCodecGeoCorrelation::getHorizontalEPSGCode(int& code) const { code = mHorizontalEPSGCode; }

void FormatCodecGeoCorrelation::setHorizontalEPSGCode(int code) { mHorizontalEPSGCode = code; }

// Follows the same zero rule as the horizontal code, but independently of it: either code may be
// present without the other.
bool FormatCodecGeoCorrelation::hasVerticalEPSGCode() const { return mVerticalEPSGCode != 0; }

void FormatCodecGeoCorrelation::getVerticalEPSGCode(int& code) const { code = mVerticalEPSGCode; }

void FormatCodecGeoCorrelation::setVerticalEPSGCode(int code) { mVerticalEPSGCode = code; }

void FormatCodecGeoCorrelation::getImageSize(Size& size) const { size = mImageSize; }

void FormatCodecGeoCorrelation::setImageSize(Size const& size) { mImageSize = size; }

// kNoUnits doubles as the mark for units not given, so setting it withdraws them.
bool FormatCodecGeoCorrelation::hasVerticalUnits() const { return mVerticalUnits != kNoUnits; }

void FormatCodecGeoCorrelation::getVerticalUnits(Units& units) const { units = mVerticalUnits; }

void FormatCodecGeoCorrelation::setVerticalUnits(Units units) { mVerticalUnits = units; }

// Needs a flag of its own because the initial 1.0 is also a usable resolution and could not be
// told from one that was set.
bool FormatCodecGeoCorrelation::hasVerticalResolution() const { return mHasVerticalResolution; }

void FormatCodecGeoCorrelation::getVerticalResolution(double& resolution) const { resolution = mVerticalResolution; }

void FormatCodecGeoCorrelation::SetVerticalResolution(double const& resolution)
{
    mVerticalResolution = resolution;
    // Set for any value, 1.0 included; nothing here clears it again.
    mHasVerticalResolution = true;
}

// Presence is judged by the stored bytes, so setting a description without data makes it absent
// again.
bool FormatCodecGeoCorrelation::hasGeoDescription() const { return mGeoDescription.numDataBytes() >= 1; }

void FormatCodecGeoCorrelation::getGeoDescription(StringBuffer& description) const { description = mGeoDescription; }

void FormatCodecGeoCorrelation::setGeoDescription(StringBuffer const& description) { mGeoDescription = description; }

// Correlation set.

FormatCodecCorrelationSet::FormatCodecCorrelationSet() : FormatCodecInclusivePropertySetInterface()
{
    mIdentifier = kCorrelationSet;
    mUsage = 1;
}

FormatCodecCorrelationSet::FormatCodecCorrelationSet(int capacity) : FormatCodecInclusivePropertySetInterface(capacity)
{
    mIdentifier = kCorrelationSet;
    mUsage = 1;
}

FormatCodecCorrelationSet::FormatCodecCorrelationSet(FormatCodecCorrelationSet const& other) = default;

FormatCodecCorrelationSet::~FormatCodecCorrelationSet() = default;

FormatCodecCorrelation* FormatCodecCorrelationSet::getCorrelation(int index) const
{
    // The range is checked before the base class is asked, so a negative index or one equal to the
    // count gives null.
    if (index < 0 || index >= getNumProperties())
        return nullptr;
    // A property of another kind also gives null, so null does not mean the end of the set; a loop
    // has to run to getNumProperties().
    return dynamic_cast<FormatCodecCorrelation*>(getProperty(index));
}

// Latitude and longitude.

FormatCodecLatLonProperty::FormatCodecLatLonProperty()
    : FormatCodecClonableProperty(kLatLon, kDataStructured), mLatitude(0.0), mLongitude(0.0), mIsSet(false)
{
    mLevel = 1;
}

bool FormatCodecLatLonProperty::toArcSeconds(int degrees, unsigned int minutes, double seconds, double& arcSeconds)
{
    // Only degrees need a lower bound. Minutes are unsigned, so a negative int passed by a caller
    // arrives as a huge value and fails here.
    if (degrees < -kMaxDegrees || degrees > kMaxDegrees || minutes > kMaxMinutes)
        return false;
    // Less than a degree west or south: 0 degrees, and the sign rides on the seconds.
    bool const signedSeconds = degrees == 0 && std::signbit(seconds);
    double const magnitude = signedSeconds ? -seconds : seconds;
    // Negated so that NaN fails. Negative seconds beside non-zero degrees fail as well, because
    // their sign was not taken off above.
    if (!(magnitude >= 0.0 && magnitude < kSecondsPerMinute))
        return false;
    double const rest = minutes * kSecondsPerMinute + magnitude;
    // Minutes and seconds lead away from zero, so they are subtracted on the negative side: -10
    // degrees, 30 minutes and 15 seconds give -36000 - 1815 = -37815.
    if (degrees < 0 || signedSeconds)
        arcSeconds = degrees * kSecondsPerDegree - rest;
    else
        arcSeconds = degrees * kSecondsPerDegree + rest;
    return true;
}

bool FormatCodecLatLonProperty::toDegreesMinutesSeconds(double arcSeconds, int& degrees, unsigned int& minutes,
                                                        double& seconds)
{
    // NaN fails this form of the test too, and the outputs are not yet touched when it does.
    if (!(arcSeconds > -kArcSecondLimit && arcSeconds < kArcSecondLimit))
        return false;
    // fmod is exact, and so is taking an exact remainder away: no degree or minute can round up
    // to the next one, and seconds stay below 60.
    double const inDegree = std::fmod(arcSeconds, kSecondsPerDegree);
    // Both remainders keep the sign of the input. For -37815 they are -1815 and -15, which leaves
    // -36000 / 3600 = -10 degrees, 1800 / 60 = 30 minutes and 15 seconds.
    double const inMinute = std::fmod(inDegree, kSecondsPerMinute);
    degrees = static_cast<int>((arcSeconds - inDegree) / kSecondsPerDegree);
    minutes = static_cast<unsigned int>(std::fabs((inDegree - inMinute) / kSecondsPerMinute));
    seconds = std::fabs(inMinute);
    // A degree count of 0 cannot carry a sign, so the seconds do: -1800 becomes 0 degrees, 30
    // minutes and -0.0 seconds, which toArcSeconds turns back into -1800.
    if (degrees == 0 && std::signbit(arcSeconds))
        seconds = -seconds;
    return true;
}

bool FormatCodecLatLonProperty::getDegreesMinutesSeconds(int& latDegrees, unsigned int& latMinutes,
                                                         double& latSeconds, int& lonDegrees,
                                                         unsigned int& lonMinutes, double& lonSeconds) const
{
    // Both conversions go into locals first, so a longitude that fails does not leave the caller
    // with a new latitude.
    int latD = 0;
    int lonD = 0;
    unsigned int latM = 0;
    unsigned int lonM = 0;
    double latS = 0.0;
    double lonS = 0.0;
    // The setters keep both positions convertible; a derived class's values may not be.
    if (!mIsSet || !toDegreesMinutesSeconds(mLatitude, latD, latM, latS) ||
        !toDegreesMinutesSeconds(mLongitude, lonD, lonM, lonS))
        return false;
    latDegrees = latD;
    latMinutes = latM;
    latSeconds = latS;
    lonDegrees = lonD;
    lonMinutes = lonM;
    lonSeconds = lonS;
    return true;
}

bool FormatCodecLatLonProperty::getDecimalDegrees(double& latitude, double& longitude) const
{
    // The flag, not the values, tells an unset position apart, since 0, 0 is a real one.
    if (!mIsSet)
        return false;
    latitude = mLatitude / kSecondsPerDegree;
    longitude = mLongitude / kSecondsPerDegree;
    return true;
}

bool FormatCodecLatLonProperty::getArcSeconds(double& latitude, double& longitude) const
{
    if (!mIsSet)
        return false;
    latitude = mLatitude;
    longitude = mLongitude;
    return true;
}

bool FormatCodecLatLonProperty::setDegreesMinutesSeconds(int latDegrees, unsigned int latMinutes, double latSeconds,
                                                         int lonDegrees, unsigned int lonMinutes, double lonSeconds)
{
    // Both halves are converted before either is stored, so a bad longitude leaves the previous
    // position whole.
    double latitude = 0.0;
    double longitude = 0.0;
    if (!toArcSeconds(latDegrees, latMinutes, latSeconds, latitude) ||
        !toArcSeconds(lonDegrees, lonMinutes, lonSeconds, longitude))
        return false;
    mLatitude = latitude;
    mLongitude = longitude;
    mIsSet = true;
    return true;
}

bool FormatCodecLatLonProperty::setDecimalDegrees(double latitude, double longitude)
{
    // Written so that a NaN fails.
    if (!(latitude > -kDegreeLimit && latitude < kDegreeLimit && longitude > -kDegreeLimit &&
          longitude < kDegreeLimit))
        return false;
    mLatitude = latitude * kSecondsPerDegree;
    mLongitude = longitude * kSecondsPerDegree;
    mIsSet = true;
    return true;
}

bool FormatCodecLatLonProperty::setArcSeconds(double latitude, double longitude)
{
    // Latitude and longitude share one open range, and NaN fails it: 1295999.5 is accepted,
    // 1296000 is not.
    if (!(latitude > -kArcSecondLimit && latitude < kArcSecondLimit && longitude > -kArcSecondLimit &&
          longitude < kArcSecondLimit))
        return false;
    mLatitude = latitude;
    mLongitude = longitude;
    mIsSet = true;
    return true;
}

// Point.

FormatCodecPointProperty::FormatCodecPointProperty()
    : FormatCodecClonableProperty(kPoint, kDataStructured), mX(0.0), mY(0.0), mZ(0.0), mIsSet(false),
      mGeometry(kTwoCoordinates), mPointType(kDoublePoint)
{
    mLevel = 1;
}

FormatCodecPointProperty::FormatCodecPointProperty(double const& x, double const& y) : FormatCodecPointProperty()
{
    // The delegated constructor has left mIsSet false, so store() cannot refuse here and its
    // result can be ignored. The same holds for the other three constructors that take
    // coordinates.
    store(kDoublePoint, kTwoCoordinates, x, y, 0.0);
}

FormatCodecPointProperty::FormatCodecPointProperty(double const& x, double const& y, double const& z)
    : FormatCodecPointProperty()
{
    store(kDoublePoint, kThreeCoordinates, x, y, z);
}

FormatCodecPointProperty::FormatCodecPointProperty(int const& x, int const& y) : FormatCodecPointProperty()
{
    store(kIntPoint, kTwoCoordinates, x, y, 0.0);
}

FormatCodecPointProperty::FormatCodecPointProperty(int const& x, int const& y, int const& z)
    : FormatCodecPointProperty()
{
    store(kIntPoint, kThreeCoordinates, x, y, z);
}

bool FormatCodecPointProperty::matches(PointType type, Geometry geometry) const
{
    // mIsSet has to be tested as well, because a fresh object already carries the type and
    // geometry of a two-coordinate double point.
    return mIsSet && mPointType == type && mGeometry == geometry;
}

bool FormatCodecPointProperty::store(PointType type, Geometry geometry, double x, double y, double z)
{
    // The first store fixes type and geometry for the life of the object, while later ones of the
    // same kind overwrite the coordinates. After setPoint(1, 2), setPoint(3, 4) succeeds, but
    // setPoint(1.0, 2.0) returns false and changes nothing.
    if (mIsSet && (mPointType != type || mGeometry != geometry))
        return false;
    mX = x;
    mY = y;
    mZ = z;
    mPointType = type;
    mGeometry = geometry;
    mIsSet = true;
    return true;
}

bool FormatCodecPointProperty::getPoint(double& x, double& y) const
{
    // The overload has to match what was stored exactly: a three-coordinate point cannot be read
    // as two, nor an int point as doubles.
    if (!matches(kDoublePoint, kTwoCoordinates))
        return false;
    x = mX;
    y = mY;
    return true;
}

bool FormatCodecPointProperty::getPoint(double& x, double& y, double& z) const
{
    if (!matches(kDoublePoint, kThreeCoordinates))
        return false;
    x = mX;
    y = mY;
    z = mZ;
    return true;
}

bool FormatCodecPointProperty::getPoint(int& x, int& y) const
{
    if (!matches(kIntPoint, kTwoCoordinates))
        return false;
    // A 32-bit int fits a double exactly, so a stored 7 is kept as 7.0 and comes back as 7.
    x = roundToInt(mX);
    y = roundToInt(mY);
    return true;
}

bool FormatCodecPointProperty::getPoint(int& x, int& y, int& z) const
{
    if (!matches(kIntPoint, kThreeCoordinates))
        return false;
    x = roundToInt(mX);
    y = roundToInt(mY);
    z = roundToInt(mZ);
    return true;
}

// The argument types choose the overload and with it the binding: setPoint(1.0, 2.0) makes a
// double point, setPoint(1, 2) an int point. The unused third coordinate is stored as 0.
bool FormatCodecPointProperty::setPoint(double x, double y) { return store(kDoublePoint, kTwoCoordinates, x, y, 0.0); }

bool FormatCodecPointProperty::setPoint(double x, double y, double z)
{
    return store(kDoublePoint, kThreeCoordinates, x, y, z);
}

bool FormatCodecPointProperty::setPoint(int x, int y) { return store(kIntPoint, kTwoCoordinates, x, y, 0.0); }

bool FormatCodecPointProperty::setPoint(int x, int y, int z) { return store(kIntPoint, kThreeCoordinates, x, y, z); }

// Before anything is stored this answers kTwoCoordinates, and getPointType answers kDoublePoint,
// so neither shows whether a point is set; the result of getPoint does.
FormatCodecPointProperty::Geometry FormatCodecPointProperty::getGeometry() const { return mGeometry; }

FormatCodecPointProperty::PointType FormatCodecPointProperty::getPointType() const { return mPointType; }

} // namespace Vell
