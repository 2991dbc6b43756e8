// An angle of a DEM header held as degrees, minutes and seconds.
#ifndef VELL_INTERNALFORMATS_DEM_DEMGEOCOORD_H
#define VELL_INTERNALFORMATS_DEM_DEMGEOCOORD_H

#include <string>

// The degrees carry the angle's sign, so an angle between -1 and 0 degrees is held without it
// (stored files and the property code expect this form). Angles beyond int's range of degrees
// saturate.
class DEMGeoCoord {
public:
    DEMGeoCoord() = default;
    // `inSeconds`: the value is in arc-seconds, else in degrees.
    DEMGeoCoord(double value, bool inSeconds);
    DEMGeoCoord(int degrees, int minutes, double seconds);

    void setFromDegrees(double degrees);
    void setFromSeconds(double seconds);
    double toDegrees() const;
    double toSeconds() const;
    // "%d %d' %.4f" of degrees, minutes and seconds, then a double quote.
    std::string toString() const;

    int degrees() const { return mDegrees; }
    int minutes() const { return mMinutes; }
    double seconds() const { return mSeconds; }

private:
    int mDegrees = 0;
    int mMinutes = 0;
    double mSeconds = 0.0;
};

#endif
