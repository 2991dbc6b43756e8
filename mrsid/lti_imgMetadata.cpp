// The coordinate system of the projection tags of an ERDAS IMG file, as WKT.
#include "mrsid/lti_imgMetadata.h"

#include "mrsid/lti_geoMetadataLock.h"
#include "mrsid/lti_geoMetadataUtils.h"
#include "mrsid/lti_metadataAcc.h"
#include "mrsid/lti_metadataTypes.h"

#include <cpl_string.h>
#include <ogr_srs_api.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

namespace DororoDire {

namespace {

// Builds an OGR spatial reference from IMG projection records and exports it as WKT. The database
// form of getWKT gathers the tags into records on its own stack, which borrow the texts and
// parameters, and passes them to the record form; that one checks GDAL's environment, takes the
// lock and runs translate. There the order matters: the coordinate system's name comes first, then
// the linear units, the projection method, the datum and last the export. The tag table serves
// both the test for the tags and their removal.
double const kRadiansToDegrees = 57.29577951308232;

// The factor is the length of one unit in metres, the form OSRSetLinearUnits takes. Plain "feet"
// and "ft" carry the US survey foot, not the international one: at 2,000,000 feet the two differ
// by about 1.22 m, so moving a name between the factors shifts coordinates.
struct Unit {
    char const* name;
    double metres;
};

// Searched in this order, ignoring case; a name missing from it counts as the first row's.
Unit const kUnits[] = {
    {"meters", 1.0},
    {"meter", 1.0},
    {"m", 1.0},
    {"centimeters", 0.01},
    {"centimeter", 0.01},
    {"cm", 0.01},
    {"millimeters", 0.001},
    {"millimeter", 0.001},
    {"mm", 0.001},
    {"kilometers", 1000.0},
    {"kilometer", 1000.0},
    {"km", 1000.0},
    {"us_survey_feet", 0.3048006096012192},
    {"us_survey_foot", 0.3048006096012192},
    {"feet", 0.3048006096012192},
    {"foot", 0.3048006096012192},
    {"ft", 0.3048006096012192},
    {"international_feet", 0.3048},
    {"international_foot", 0.3048},
    {"inches", 0.0254000508001},
    {"inch", 0.0254000508001},
    {"in", 0.0254000508001},
    {"yards", 0.9144},
    {"yard", 0.9144},
    {"yd", 0.9144},
    // The international statute mile.
    {"miles", 1609.344},
    {"mile", 1609.344},
    {"mi", 1609.344},
    {"modified_american_feet", 0.304812253},
    {"modified_american_foot", 0.304812253},
    {"clarke_feet", 0.3047972651},
    {"clarke_foot", 0.3047972651},
    {"indian_feet", 0.3047995142},
    {"indian_foot", 0.3047995142},
};

// Pairs the name a record carries with the one GDAL uses for the same datum. The first column is
// compared without regard to case, the second is handed on exactly as written.
struct DatumName {
    char const* imgName;
    char const* gdalName;
};

DatumName const kDatums[] = {
    {"NAD27", "North_American_Datum_1927"},
    {"NAD83", "North_American_Datum_1983"},
    {"WGS 84", "WGS_1984"},
};

struct Zone {
    int img;
    int statePlane;
};

// IMG zone numbers to State Plane zones; the first match wins.
Zone const kZones[] = {
    {3101, 101}, {3126, 102}, {3151, 201}, {3176, 202}, {3201, 203}, {3226, 301}, {3251, 302}, {3276, 401},
    {3301, 402}, {3326, 403}, {3351, 404}, {3376, 405}, {3401, 406}, {3426, 407}, {3451, 501}, {3476, 502},
    {3501, 503}, {3526, 600}, {3551, 700}, {3601, 901}, {3626, 902}, {3576, 903}, {3651, 1001}, {3676, 1002},
    {3701, 1101}, {3726, 1102}, {3751, 1103}, {3776, 1201}, {3801, 1202}, {3826, 1301}, {3851, 1302}, {3876, 1401},
    {3901, 1402}, {3926, 1501}, {3951, 1502}, {3976, 1601}, {4001, 1602}, {4026, 1701}, {4051, 1702}, {6426, 1703},
    {4076, 1801}, {4101, 1802}, {4126, 1900}, {4151, 2001}, {4176, 2002}, {4201, 2101}, {4226, 2102}, {4251, 2103},
    {6351, 2111}, {6376, 2112}, {6401, 2113}, {4276, 2201}, {4301, 2202}, {4326, 2203}, {4351, 2301}, {4376, 2302},
    {4401, 2401}, {4426, 2402}, {4451, 2403}, {0, 2500}, {4476, 2501}, {4501, 2502}, {4526, 2503}, {0, 2600},
    {4551, 2601}, {4576, 2602}, {4601, 2701}, {4626, 2702}, {4651, 2703}, {4676, 2800}, {4701, 2900}, {4726, 3001},
    {4751, 3002}, {4776, 3003}, {4801, 3101}, {4826, 3102}, {4851, 3103}, {4876, 3104}, {4901, 3200}, {4926, 3301},
    {4951, 3302}, {4976, 3401}, {5001, 3402}, {5026, 3501}, {5051, 3502}, {5076, 3601}, {5101, 3602}, {5126, 3701},
    {5151, 3702}, {5176, 3800}, {0, 3900}, {5201, 3901}, {5226, 3902}, {5251, 4001}, {5276, 4002}, {5301, 4100},
    {5326, 4201}, {5351, 4202}, {5376, 4203}, {5401, 4204}, {5426, 4205}, {5451, 4301}, {5476, 4302}, {5501, 4303},
    {5526, 4400}, {5551, 4501}, {5576, 4502}, {5601, 4601}, {5626, 4602}, {5651, 4701}, {5676, 4702}, {5701, 4801},
    {5726, 4802}, {5751, 4803}, {5776, 4901}, {5801, 4902}, {5826, 4903}, {5851, 4904}, {6101, 5001}, {6126, 5002},
    {6151, 5003}, {6176, 5004}, {6201, 5005}, {6226, 5006}, {6251, 5007}, {6276, 5008}, {6301, 5009}, {6326, 5010},
    {5876, 5101}, {5901, 5102}, {5926, 5103}, {5951, 5104}, {5976, 5105}, {6001, 5201}, {6026, 5200}, {6076, 5200},
    {6051, 5201}, {6051, 5202}, {0, 5300}, {0, 5400},
};

// Turns a null text into an empty one, because the name comparisons and the std::string built
// further down need a real string.
char const* text(char const* t)
{
    return t != nullptr ? t : "";
}

double unitMetres(char const* name)
{
    for (Unit const& unit : kUnits)
        if (EQUAL(unit.name, name))
            return unit.metres;
    return kUnits[0].metres;
}

// A name without a row passes through unchanged, so a datum outside the table still reaches the
// WKT under its own name. The result is borrowed, either from the table or from the argument.
char const* datumName(char const* name)
{
    for (DatumName const& datum : kDatums)
        if (EQUAL(datum.imgName, name))
            return datum.gdalName;
    return name;
}

// A negative number is a State Plane zone already, with its sign turned: -401 gives 401, and so
// does 3276 through the table. INT_MIN is caught first because its negation does not fit an int. A
// positive number without a row gives 0.
int statePlaneZone(int imgZone)
{
    if (imgZone < 0)
        return imgZone == INT_MIN ? INT_MAX : -imgZone;
    for (Zone const& zone : kZones)
        if (zone.img == imgZone)
            return zone.statePlane;
    return 0;
}

// The first string of a text tag, empty when it is absent or unreadable.
char const* tagText(LTIMetadataAcc const& acc, LTIMetadataTag tag)
{
    char const* value = nullptr;
    return acc.get_string(tag, value) == LT_STS_Success && value != nullptr ? value : "";
}

// A 16-bit number, stored signed or unsigned, read as signed; 0 when unreadable.
int tagShort(LTIMetadataAcc const& acc, LTIMetadataTag tag)
{
    short s = 0;
    if (acc.get_sint16(tag, s) == LT_STS_Success)
        return s;
    unsigned short u = 0;
    // The cast brings back the sign of a negative zone that was stored unsigned: 65135 becomes
    // -401, which statePlaneZone then reads as State Plane zone 401.
    if (acc.get_uint16(tag, u) == LT_STS_Success)
        return static_cast<short>(u);
    return 0;
}

// An unreadable number becomes 0, which translate takes for a missing axis and replaces with its
// default.
double tagDouble(LTIMetadataAcc const& acc, LTIMetadataTag tag)
{
    double value = 0.0;
    return acc.get_double(tag, value) == LT_STS_Success ? value : 0.0;
}

// The reference made from the records into srs: 0, 1 when it cannot be made, 8.
LT_STATUS translate(OGRSpatialReferenceH srs, LTIIMGDatum const* datum, LTIIMGProjection const* projection,
                    LTIIMGMapInfo const* mapInfo, char*& wkt)
{
    // One of three roots is chosen here: a local system, a projected one or, for projection number
    // 0, none yet, which leaves the reference to become a plain geographic one at the end. With
    // neither a projection nor map information there is nothing to name, so the translation stops.
    if (projection == nullptr) {
        if (mapInfo == nullptr)
            return LT_STS_Failure;
        OSRSetLocalCS(srs, text(mapInfo->projectionName));
    } else if (projection->kind == 1) {
        OSRSetLocalCS(srs, text(projection->name));
    } else if (projection->number != 0) {
        OSRSetProjCS(srs, text(projection->name));
    }

    // Linear units belong to a projected or local root, so they follow the naming above and are
    // left out for a geographic reference. They also have to precede the switch, since the State
    // Plane case reads them back from the reference.
    if (OSRIsProjected(srs) || OSRIsLocal(srs)) {
        if (mapInfo != nullptr)
            OSRSetLinearUnits(srs, text(mapInfo->unitsName), unitMetres(text(mapInfo->unitsName)));
        else
            OSRSetLinearUnits(srs, "Meter", 1.0);
    }
    // Without a projection record the local system is the whole result: it has no projection
    // method and no datum to add.
    if (projection == nullptr)
        return OSRIsLocal(srs) ? exportWKTCopy(srs, wkt, LT_STS_Failure) : LT_STS_Failure;

    LTIIMGSpheroid const* spheroid = projection->spheroid;
    char const* ellipsoidName = text(spheroid != nullptr ? spheroid->name : nullptr);
    // A spheroid named like a datum ("WGS 84") names that datum as GDAL knows it.
    char const* datumText = datumName(datum != nullptr ? text(datum->name) : ellipsoidName);
    double a = spheroid != nullptr ? spheroid->semiMajorAxis : 0.0;
    double b = spheroid != nullptr ? spheroid->semiMinorAxis : 0.0;
    // Each axis falls back on its own when it is 0. With both defaults the inverse flattening
    // below is 1 / (1 - 6356752.3 / 6378137), about 298.257.
    if (a == 0.0)
        a = 6378137.0;
    if (b == 0.0)
        b = 6356752.3;
    // A sphere has no flattening: GDAL takes an inverse flattening of 0 for it.
    double inverseFlattening = a == b ? 0.0 : 1.0 / (1.0 - b / a);
    // A NaN axis, or two axes so close that their quotient rounds to 1, would otherwise put a NaN
    // or an infinity into the WKT; such a spheroid is written as a sphere instead.
    if (!std::isfinite(inverseFlattening))
        inverseFlattening = 0.0;

    // Reads a parameter by its zero-based index and gives 0 past the end or without an array, so
    // the cases below need no length checks of their own.
    auto p = [projection](int i) {
        return projection->params != nullptr && i < projection->paramCount ? projection->params[i] : 0.0;
    };
    // The records hold angles in radians while the OSR setters take degrees: 0.5235987756 becomes
    // 30. Scales and false eastings and northings must not be multiplied by it.
    double const R = kRadiansToDegrees;
    // GDAL gives a projected reference made without a geographic system WGS 84 as its base: the
    // records' own replaces it unless the setter chose a datum itself (State Plane).
    bool datumChosen = false;
    // In most cases 2 and 3 hold the standard parallels, 4 the central longitude, 5 the latitude
    // of the centre, 6 the false easting and 7 the false northing. The setters want latitude
    // before longitude, which is why index 5 comes before 4.
    switch (projection->number) {
    case 0:
        break;
    case 1:
        // The sign of parameter 3 picks the hemisphere, 0 or more being north. A record without
        // that parameter reads as 0 and so counts as north.
        OSRSetUTM(srs, projection->zone, p(3) >= 0.0);
        break;
    case 2: {
        char* unitName = nullptr;
        double const factor = OSRGetLinearUnits(srs, &unitName);
        std::string name;
        try {
            // The unit name belongs to the reference, which the State Plane call below rebuilds,
            // so it is copied first. Running out of memory is turned into a status here because an
            // exception would leave getWKT before it destroys the reference.
            name = text(unitName);
        } catch (std::bad_alloc const&) {
            return LT_STS_OutOfMemory;
        }
        // The third argument selects NAD83 over NAD27, judged by the semi-major axis: 6378137 lies
        // within a metre and gives NAD83, while Clarke 1866 with 6378206.4 is 69.4 m off and gives
        // NAD27. When the call fails, datumChosen stays false and the records' own datum is set
        // after the switch.
        datumChosen = OSRSetStatePlaneWithUnits(srs, statePlaneZone(projection->zone), std::fabs(a - 6378137.0) < 1.0,
                                                name.c_str(), factor) == OGRERR_NONE;
        break;
    }
    case 3:
        OSRSetACEA(srs, p(2) * R, p(3) * R, p(5) * R, p(4) * R, p(6), p(7));
        break;
    case 4:
        OSRSetLCC(srs, p(2) * R, p(3) * R, p(5) * R, p(4) * R, p(6), p(7));
        break;
    case 5:
        OSRSetMercator(srs, p(5) * R, p(4) * R, 1.0, p(6), p(7));
        break;
    case 6:
        OSRSetPS(srs, p(5) * R, p(4) * R, 1.0, p(6), p(7));
        break;
    case 7:
        OSRSetPolyconic(srs, p(5) * R, p(4) * R, p(6), p(7));
        break;
    case 8:
        // Parameter 8 tells whether there are one or two standard parallels. At 0 there is one,
        // and it is passed twice because the setter wants a pair.
        OSRSetEC(srs, p(2) * R, p(8) == 0.0 ? p(2) * R : p(3) * R, p(5) * R, p(4) * R, p(6), p(7));
        break;
    case 9:
        // Index 2 is the scale at the central meridian here, not a parallel, so it goes in without
        // the conversion to degrees.
        OSRSetTM(srs, p(5) * R, p(4) * R, p(2), p(6), p(7));
        break;
    case 10:
        OSRSetStereographic(srs, p(5) * R, p(4) * R, 1.0, p(6), p(7));
        break;
    case 11:
        OSRSetLAEA(srs, p(5) * R, p(4) * R, p(6), p(7));
        break;
    case 12:
        OSRSetAE(srs, p(5) * R, p(4) * R, p(6), p(7));
        break;
    case 13:
        OSRSetGnomonic(srs, p(5) * R, p(4) * R, p(6), p(7));
        break;
    case 14:
        OSRSetOrthographic(srs, p(5) * R, p(4) * R, p(6), p(7));
        break;
    case 16:
        OSRSetSinusoidal(srs, p(4) * R, p(6), p(7));
        break;
    case 17:
        OSRSetEquirectangular(srs, p(5) * R, p(4) * R, p(6), p(7));
        break;
    case 18:
        OSRSetMC(srs, 0.0, p(4) * R, p(6), p(7));
        break;
    case 19:
        OSRSetVDG(srs, p(4) * R, p(6), p(7));
        break;
    case 20:
        // The form set here is given by a centre point, the azimuth in parameter 3 and the scale
        // in parameter 2, and needs parameter 12 above 0.
        if (p(12) > 0.0)
            OSRSetHOM(srs, p(5) * R, p(4) * R, p(3) * R, 0.0, p(2), p(6), p(7));
        break;
    default:
        OSRSetLocalCS(srs, text(projection->name));
        break;
    }

    // A local system has no geographic base. A State Plane zone has brought its own, which the
    // records must not overwrite.
    if (!datumChosen && !OSRIsLocal(srs)) {
        // The null names and zeros at the end leave the prime meridian at Greenwich and the
        // angular unit at the degree.
        OSRSetGeogCS(srs, datumText, datumText, ellipsoidName, a, inverseFlattening, nullptr, 0.0, nullptr, 0.0);
        // The shift is attached to the datum, so it has to follow the call that sets the
        // geographic system. The array must hold at least seven values. The tags supply no datum
        // record, so this applies to callers of the record form.
        if (datum != nullptr && datum->type == 0 && datum->params != nullptr) {
            double const* s = datum->params;
            OSRSetTOWGS84(srs, s[0], s[1], s[2], s[3], s[4], s[5], s[6]);
        }
    }
    return exportWKTCopy(srs, wkt, LT_STS_Failure);
}

// The name and the units must stay the first two rows: hasIMGTags tests them by themselves and
// starts its loop over the others at index 2.
LTIMetadataTag const kRemovedTags[] = {
    LTI_METADATA_TAG_IMG__PROJECTION_NAME,        LTI_METADATA_TAG_IMG__HORIZONTAL_UNITS,
    LTI_METADATA_TAG_IMG__PROJECTION_TYPE,        LTI_METADATA_TAG_IMG__PROJECTION_NUMBER,
    LTI_METADATA_TAG_IMG__PROJECTION_ZONE,        LTI_METADATA_TAG_IMG__PROJECTION_PARAMETERS,
    LTI_METADATA_TAG_IMG__SPHEROID_NAME,          LTI_METADATA_TAG_IMG__SPHEROID_SEMI_MAJOR_AXIS,
    LTI_METADATA_TAG_IMG__SPHEROID_SEMI_MINOR_AXIS, LTI_METADATA_TAG_IMG__SPHEROID_ECCENTRICITY_SQUARED,
    LTI_METADATA_TAG_IMG__SPHEROID_RADIUS,
};

} // namespace

// The name and the units are enough by themselves, because getWKT can make a local system from
// those two when the projection type is absent.
bool LTIIMGMetadata::hasIMGTags(LTIMetadataDatabase const& database)
{
    if (database.has(LTI_METADATA_TAG_IMG__PROJECTION_NAME) && database.has(LTI_METADATA_TAG_IMG__HORIZONTAL_UNITS))
        return true;
    // Everything but the name and the units.
    for (unsigned int i = 2; i < sizeof kRemovedTags / sizeof kRemovedTags[0]; ++i)
        if (!database.has(kRemovedTags[i]))
            return false;
    return true;
}

// Absent tags are skipped, so a second call after a failure carries on with those that are left.
// Tags removed before the failure stay removed.
LT_STATUS LTIIMGMetadata::removeIMGTags(LTIMetadataDatabase& database)
{
    for (LTIMetadataTag tag : kRemovedTags) {
        if (!database.has(tag))
            continue;
        LT_STATUS const status = database.remove(tag);
        if (status != LT_STS_Success)
            return status;
    }
    return LT_STS_Success;
}

LT_STATUS LTIIMGMetadata::getWKT(LTIMetadataDatabase const& database, char*& wkt)
{
    // Cleared before anything can fail, so a caller never sees an old pointer beside an error
    // status.
    wkt = nullptr;
    // The accessor only reads here.
    LTIMetadataAcc const acc(const_cast<LTIMetadataDatabase&>(database));
    LTIIMGMapInfo mapInfo = {};
    mapInfo.projectionName = tagText(acc, LTI_METADATA_TAG_IMG__PROJECTION_NAME);
    mapInfo.projectionNameLength = static_cast<int>(std::strlen(mapInfo.projectionName) + 1);
    mapInfo.unitsName = tagText(acc, LTI_METADATA_TAG_IMG__HORIZONTAL_UNITS);
    mapInfo.unitsNameLength = static_cast<int>(std::strlen(mapInfo.unitsName) + 1);
    // The type tag decides whether there is a projection at all. Without it the map information
    // goes alone, and the result is a local system named after the projection name, in the
    // horizontal units.
    if (!database.has(LTI_METADATA_TAG_IMG__PROJECTION_TYPE))
        return getWKT(nullptr, nullptr, &mapInfo, wkt);

    LTIIMGSpheroid spheroid = {};
    spheroid.name = tagText(acc, LTI_METADATA_TAG_IMG__SPHEROID_NAME);
    spheroid.nameLength = static_cast<int>(std::strlen(spheroid.name) + 1);
    spheroid.semiMajorAxis = tagDouble(acc, LTI_METADATA_TAG_IMG__SPHEROID_SEMI_MAJOR_AXIS);
    spheroid.semiMinorAxis = tagDouble(acc, LTI_METADATA_TAG_IMG__SPHEROID_SEMI_MINOR_AXIS);
    spheroid.eccentricitySquared = tagDouble(acc, LTI_METADATA_TAG_IMG__SPHEROID_ECCENTRICITY_SQUARED);
    spheroid.radius = tagDouble(acc, LTI_METADATA_TAG_IMG__SPHEROID_RADIUS);

    LTIIMGProjection projection = {};
    projection.kind = std::strcmp(tagText(acc, LTI_METADATA_TAG_IMG__PROJECTION_TYPE), "Internal") == 0 ? 1 : 0;
    projection.number = tagShort(acc, LTI_METADATA_TAG_IMG__PROJECTION_NUMBER);
    projection.name = mapInfo.projectionName;
    projection.nameLength = mapInfo.projectionNameLength;
    projection.zone = tagShort(acc, LTI_METADATA_TAG_IMG__PROJECTION_ZONE);
    double const* params = nullptr;
    unsigned int paramCount = 0;
    // An unreadable array leaves the pointer null and the count 0, and translate then reads each
    // parameter as 0.
    if (acc.get_double(LTI_METADATA_TAG_IMG__PROJECTION_PARAMETERS, params, paramCount) == LT_STS_Success &&
        params != nullptr) {
        projection.params = params;
        // Clamped because a count above INT_MAX could turn negative in the int field, and then
        // each index would look past the end.
        projection.paramCount = paramCount > INT_MAX ? INT_MAX : static_cast<int>(paramCount);
    }
    // The spheroid and the other records live on this stack frame, which is enough because the
    // call below has finished with them when it returns.
    projection.spheroid = &spheroid;
    return getWKT(nullptr, &projection, &mapInfo, wkt);
}

LT_STATUS LTIIMGMetadata::getWKT(void const* datum, void const* projection, void const* mapInfo, char*& wkt)
{
    wkt = nullptr;
    // Tested before the reference is created, so a failure here has nothing to release.
    LT_STATUS status = LTIGeoMetadataUtils::isGDALEnvValid();
    if (status != LT_STS_Success)
        return status;
    OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
    if (srs == nullptr)
        return LT_STS_OutOfMemory;
    {
        // The lock covers both the translation and the destruction of the reference. If it cannot
        // be had, the translation is skipped, but the reference is still destroyed before the
        // lock's status is returned.
        LTIGeoMetadataLock lock;
        status = lock.status();
        if (status == LT_STS_Success)
            status = translate(srs, static_cast<LTIIMGDatum const*>(datum),
                               static_cast<LTIIMGProjection const*>(projection),
                               static_cast<LTIIMGMapInfo const*>(mapInfo), wkt);
        OSRDestroySpatialReference(srs);
    }
    return status;
}

} // namespace DororoDire
