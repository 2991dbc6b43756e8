// Angles of DEM headers in degrees, minutes and seconds.
#include "InternalFormats/DEM/DEMGeoCoord.h"

#include "InternalFormats/DEM/DEMSupport.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

// Splits an angle into whole degrees, minutes and seconds and joins the parts again. Both set
// methods keep the sign on the degrees and leave the rest unsigned, so toDegrees and toSeconds add
// up magnitudes first and negate the sum last.
DEMGeoCoord::DEMGeoCoord(double value, bool inSeconds)
{
    if (inSeconds)
        setFromSeconds(value);
    else
        setFromDegrees(value);
}

DEMGeoCoord::DEMGeoCoord(int degrees, int minutes, double seconds)
    : mDegrees(degrees), mMinutes(minutes), mSeconds(seconds)
{
}

void DEMGeoCoord::setFromDegrees(double degrees)
{
    mDegrees = DEMSupport::truncToInt(degrees);
    // For -93.25 the rest is 0.25 x 60 = 15 minutes and 0 seconds; without fabs it would be -15.
    double rest = std::fabs(degrees - mDegrees) * 60.0;
    mMinutes = DEMSupport::truncToInt(rest);
    mSeconds = (rest - mMinutes) * 60.0;
}

void DEMGeoCoord::setFromSeconds(double seconds)
{
    mDegrees = DEMSupport::truncToInt(seconds / 3600.0);
    double rest = std::fabs(seconds - mDegrees * 3600.0);
    mMinutes = DEMSupport::truncToInt(rest / 60.0);
    mSeconds = rest - mMinutes * 60.0;
}

double DEMGeoCoord::toDegrees() const
{
    double value = std::fabs(static_cast<double>(mDegrees)) + mMinutes / 60.0 + mSeconds / 3600.0;
    return mDegrees < 0 ? -value : value;
}

double DEMGeoCoord::toSeconds() const
{
    double value = std::fabs(static_cast<double>(mDegrees)) * 3600.0 + mMinutes * 60.0 + mSeconds;
    return mDegrees < 0 ? -value : value;
}

std::string DEMGeoCoord::toString() const
{
    // Room for the largest double, which takes over 300 characters in %.4f form.
    char text[400];
    std::snprintf(text, sizeof text, "%d %d' %.4f\"", mDegrees, mMinutes, mSeconds);
    try {
        return text;
    } catch (...) {
        return std::string();
    }
}
