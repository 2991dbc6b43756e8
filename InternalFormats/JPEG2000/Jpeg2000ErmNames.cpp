// EPSG codes to datum and projection names through GDAL's spatial references. This file uses
// GDAL's headers and no libgeotiff header: the two declare some of the same names.
#include "InternalFormats/JPEG2000/Jpeg2000ErmNames.h"

#include <cpl_error.h>
#include <ogr_spatialref.h>

namespace Jpeg2000ErmNames {

bool namesOfEpsg(int epsg, std::string& datum, std::string& projection, bool& feet)
{
    if (epsg <= 0)
        return false;
    CPLPushErrorHandler(CPLQuietErrorHandler);
    OGRSpatialReference reference;
    char projectionName[32] = {0};
    char datumName[32] = {0};
    char unitsName[32] = {0};
    bool const known = reference.importFromEPSG(epsg) == OGRERR_NONE &&
                       reference.exportToERM(projectionName, datumName, unitsName) == OGRERR_NONE;
    CPLPopErrorHandler();
    if (!known)
        return false;
    datum = datumName;
    projection = projectionName;
    feet = std::string(unitsName) == "FEET";
    return true;
}

} // namespace Jpeg2000ErmNames
