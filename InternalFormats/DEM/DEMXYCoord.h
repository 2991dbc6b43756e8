// A planar coordinate of a DEM header or profile.
#ifndef VELL_INTERNALFORMATS_DEM_DEMXYCOORD_H
#define VELL_INTERNALFORMATS_DEM_DEMXYCOORD_H

class DEMXYCoord {
public:
    DEMXYCoord() = default;
    DEMXYCoord(double xValue, double yValue) : x(xValue), y(yValue) {}

    double x = 0.0;
    double y = 0.0;
};

#endif
