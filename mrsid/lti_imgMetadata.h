// The coordinate system of the projection tags of an ERDAS IMG file, as WKT.
#ifndef DORORODIRE_LTI_IMGMETADATA_H
#define DORORODIRE_LTI_IMGMETADATA_H

#include "mrsid/lt_status.h"
#include "mrsid/lti_metadataDatabase.h"

namespace DororoDire {

// The records the translation reads, as an IMG file describes its projection. Texts are
// zero-terminated (their lengths are not used); a null text counts as empty.
struct LTIIMGSpheroid {
    int nameLength;
    char const* name;
    double semiMajorAxis;
    double semiMinorAxis;
    double eccentricitySquared;
    double radius;
};

struct LTIIMGProjection {
    // 1: the projection names a local coordinate system.
    int kind;
    int number;
    void const* unused1;
    void const* unused2;
    int nameLength;
    char const* name;
    int zone;
    int paramCount;
    // Angles in radians.
    double const* params;
    LTIIMGSpheroid const* spheroid;
};

struct LTIIMGMapInfo {
    int projectionNameLength;
    char const* projectionName;
    void const* unused1;
    void const* unused2;
    void const* unused3;
    int unitsNameLength;
    char const* unitsName;
};

struct LTIIMGDatum {
    char const* name;
    // 0: the seven shift parameters apply.
    int type;
    // Three translations, three rotations, a scale.
    double const* params;
};

// The tags are "IMG::HORIZONTAL_UNITS" (401), "IMG::PROJECTION:NAME" (403), "...:TYPE" (404),
// "...:PARAMETERS" (405), "IMG::SPHEROID:NAME" (406), "...:SEMI_MAJOR_AXIS" (408),
// "...:SEMI_MINOR_AXIS" (409), "...:ECCENTRICITY_SQUARED" (410), "...:RADIUS" (411),
// "IMG::PROJECTION:NUMBER" (416) and "...:ZONE" (417). Texts that are absent count as empty,
// numbers as 0, parameters past the record's as 0. A sphere's inverse flattening is 0; a mile
// is 1,609.344 m.
class LTIIMGMetadata {
public:
    // 403 and 401, or all of 404, 416, 417, 405, 406, 408, 409, 410 and 411.
    static bool hasIMGTags(LTIMetadataDatabase const& database);
    // Those present among 403, 401, 404, 416, 417, 405, 406, 408, 409, 410, 411 in that order;
    // the first failure is returned.
    static LT_STATUS removeIMGTags(LTIMetadataDatabase& database);
    // The records made from the tags, then the next operation.
    static LT_STATUS getWKT(LTIMetadataDatabase const& database, char*& wkt);
    // From an LTIIMGDatum, LTIIMGProjection and LTIIMGMapInfo, any of them null: 0 with a WKT,
    // 1 when none results, 51306 without GDAL's data, 8 out of memory.
    static LT_STATUS getWKT(void const* datum, void const* projection, void const* mapInfo, char*& wkt);
};

} // namespace DororoDire

#endif
