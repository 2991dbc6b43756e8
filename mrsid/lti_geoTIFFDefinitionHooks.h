// The two conversions between GeoTIFF keys and WKT that the key translation calls through libgeotiff.
#ifndef DORORODIRE_LTI_GEOTIFFDEFINITIONHOOKS_H
#define DORORODIRE_LTI_GEOTIFFDEFINITIONHOOKS_H

#include <geotiff/geo_normalize.h>
#include <geotiff/geotiff.h>

// Ours, hidden in the library: GDAL exports functions of these names, which our calls must not
// reach and which the library must not replace for the rest of the process.
extern "C" {
// The WKT of the keys, to be released with VSIFree: this build converts none (null).
__attribute__((visibility("hidden"))) char* GTIFGetOGISDefn(GTIF* handle, GTIFDefn* definition);
// Sets the keys of a WKT on the handle: this build sets none and reports success (1).
__attribute__((visibility("hidden"))) int GTIFSetFromOGISDefn(GTIF* handle, char const* wkt);
}

#endif
