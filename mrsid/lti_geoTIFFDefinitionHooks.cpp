// The two conversions between GeoTIFF keys and WKT that the key translation calls through libgeotiff.
#include "mrsid/lti_geoTIFFDefinitionHooks.h"

extern "C" {

char* GTIFGetOGISDefn(GTIF*, GTIFDefn*)
{
    return nullptr;
}

int GTIFSetFromOGISDefn(GTIF*, char const*)
{
    return 1;
}
}
