// Reads the one-pixel GeoTIFF that a GeoJP2 box holds: placement and coordinate-system code.
#ifndef VELL_INTERNALFORMATS_JPEG2000_JPEG2000GEOTIFF_H
#define VELL_INTERNALFORMATS_JPEG2000_JPEG2000GEOTIFF_H

#include <vector>

namespace Jpeg2000GeoTiff {

struct Placement {
    // The world position of the top-left corner of the top-left pixel, and the size of a pixel
    // (cellY negative when rows run southwards). Pixel-is-point files are moved by half a pixel
    // so that they read as areas.
    double originX = 0.0;
    double originY = 0.0;
    double cellX = 1.0;
    double cellY = -1.0;
    // GeoTIFF model type: 1 projected, 2 geographic, 0 not stated.
    int modelType = 0;
    // The EPSG code of the projected or geographic coordinate system; 0 when none is given.
    int epsg = 0;
};

// False when the bytes are not a TIFF or carry neither tie point and scale nor a matrix.
bool readPlacement(std::vector<unsigned char> const& tiff, Placement& placement);

} // namespace Jpeg2000GeoTiff

#endif
