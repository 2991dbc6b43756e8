// EPSG codes to datum and projection names and back, through GDAL's spatial references. This
// file uses GDAL's headers and no libgeotiff header: the two declare some of the same names.
#include "InternalFormats/JPEG2000/Jpeg2000ErmNames.h"

#include <cpl_error.h>
#include <ogr_spatialref.h>

#include <cstdlib>
#include <strings.h>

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

namespace {

// "EPSG:n" in any letter case, n a positive code of at most six digits; 0 otherwise.
int epsgText(std::string const& text)
{
    if (text.size() < 6 || text.size() > 11 || strncasecmp(text.c_str(), "EPSG:", 5) != 0)
        return 0;
    int code = 0;
    for (std::size_t i = 5; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return 0;
        code = code * 10 + (text[i] - '0');
    }
    return code;
}

// The codes of one datum: its geographic system and its UTM zones, north (first..last as
// base + zone, then the two Pacific zones 59 and 60 where they are numbered apart) and south.
struct DatumCodes {
    char const* name;
    char const* alias;
    int geographic;
    int northBase;
    int northLast;
    int zone59North;
    int southBase;   // 0: no southern zones
};

DatumCodes const kDatums[] = {
    {"WGS84", nullptr, 4326, 32600, 60, 0, 32700},
    {"WGS72", "WGS72DOD", 4322, 32200, 60, 0, 32300},
    {"NAD27", nullptr, 4267, 26700, 22, 3370, 0},
    {"NAD83", nullptr, 4269, 26900, 23, 3372, 0},
};

// The UTM zone of "NUTMzz" or "SUTMzz" (one or two digits, 1 to 60); 0 when it is not one.
int utmZone(std::string const& projection, char hemisphere)
{
    if (projection.size() < 5 || projection.size() > 6 || projection[0] != hemisphere ||
        projection.compare(1, 3, "UTM") != 0)
        return 0;
    int zone = 0;
    for (std::size_t i = 4; i < projection.size(); ++i) {
        if (projection[i] < '0' || projection[i] > '9')
            return 0;
        zone = zone * 10 + (projection[i] - '0');
    }
    return zone >= 1 && zone <= 60 ? zone : 0;
}

// 0 when the table does not hold the pair.
int tabledEpsg(std::string const& datum, std::string const& projection)
{
    for (DatumCodes const& codes : kDatums) {
        if (datum != codes.name && (codes.alias == nullptr || datum != codes.alias))
            continue;
        if (projection == "GEODETIC")
            return codes.geographic;
        if (int const zone = utmZone(projection, 'N')) {
            if (zone <= codes.northLast)
                return codes.northBase + zone;
            return codes.zone59North != 0 && zone >= 59 ? codes.zone59North + zone - 59 : 0;
        }
        int const zone = utmZone(projection, 'S');
        return zone != 0 && codes.southBase != 0 ? codes.southBase + zone : 0;
    }
    return 0;
}

} // namespace

int epsgOfNames(std::string const& datum, std::string const& projection, bool feet)
{
    if (int const code = epsgText(projection))
        return code;
    if (int const code = epsgText(datum))
        return code;
    if (int const code = tabledEpsg(datum, projection))
        return code;
    CPLPushErrorHandler(CPLQuietErrorHandler);
    OGRSpatialReference reference;
    int code = 0;
    if (reference.importFromERM(projection.c_str(), datum.c_str(), feet ? "FEET" : "METERS") == OGRERR_NONE) {
        reference.AutoIdentifyEPSG();
        char const* authority = reference.GetAuthorityName(nullptr);
        char const* value = reference.GetAuthorityCode(nullptr);
        if (authority != nullptr && value != nullptr && std::string(authority) == "EPSG")
            code = std::atoi(value);
    }
    CPLPopErrorHandler();
    return code > 0 ? code : 0;
}

} // namespace Jpeg2000ErmNames
