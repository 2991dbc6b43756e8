// Coordinate systems of DEM headers and their EPSG codes, in both directions.
#ifndef VELLFORMATS_CORRELATION_CORRELATIONCSINFO_H
#define VELLFORMATS_CORRELATION_CORRELATIONCSINFO_H

#include "Vell/StringBuffer.h"

#include <cstdint>

// Three constant tables, each scanned from its first row: the first matching row answers, so
// duplicate codes and zones resolve to their first row. Unknown values answer false with -1 or
// 0 outputs; nothing throws. Every operation is static and may run on any thread.
class CorrelationCSInfo {
public:
    enum ReferenceDatum : std::int32_t {
        kUnknownDatum = 0,
        kNAD27 = 1,
        kNAD83 = 2,
        kWGS72 = 3,
        kWGS84 = 4,
        kOldHawaii = 5,
        kPuertoRico = 6
    };
    enum ReferenceSystem : std::int32_t {
        kUnknownSystem = 0,
        kGeographic = 1,
        kUTM = 2,
        kStatePlane = 3
    };
    // In the forward UTM lookups kEitherHemisphere matches both.
    enum UTM_Hemisphere : std::int32_t {
        kEitherHemisphere = 0,
        kNorth = 1,
        kSouth = 2
    };
    // One value from 1 to 138 per USGS State Plane zone number (see the zone map).
    enum StatePlaneZone : std::int32_t {
        kNoStatePlaneZone = 0,
        kFirstStatePlaneZone = 1,
        kLastStatePlaneZone = 138
    };
    enum VerticalDatum : std::int32_t {
        kUnknownVerticalDatum = 0,
        kMeanSeaLevel = 1,   // EPSG 5100
        kNGVD29 = 2,         // EPSG 5102
        kNAVD88 = 3,         // EPSG 5103
        kEGM96Geoid = 4      // EPSG 5773
    };

    // Zone: the UTM zone, the USGS State Plane zone number, or 0 for a geographic system.
    struct HorizontalEPSGRow {
        std::int32_t epsg;
        ReferenceDatum datum;
        ReferenceSystem system;
        std::int32_t zone;
        UTM_Hemisphere hemisphere;
    };
    struct StatePlaneZoneRow {
        std::int32_t usgsNumber;
        StatePlaneZone zone;
    };
    struct VerticalEPSGRow {
        std::int32_t epsg;
        VerticalDatum datum;
    };

    // The tables, each ending in a row of -1 and 0s; `count` includes that row.
    static HorizontalEPSGRow const* getHorizontalEPSGMap(int& count);
    static StatePlaneZoneRow const* getStatePlaneZoneMap(int& count);
    static VerticalEPSGRow const* getVerticalEPSGMap(int& count);

    // EPSG codes of a description; -1 and false when the tables have none.
    static bool getGeographicEPSG(ReferenceDatum datum, int& code);
    static bool getHorizontalEPSG(ReferenceDatum datum, ReferenceSystem system, int zone, UTM_Hemisphere hemisphere,
                                  int& code);
    static bool getUTM_EPSG(ReferenceDatum datum, int zone, UTM_Hemisphere hemisphere, int& code);
    static bool getStatePlaneEPSG(ReferenceDatum datum, StatePlaneZone zone, int& code);
    static bool getStatePlaneUSGSNumFromEnum(StatePlaneZone zone, int& usgsNumber);
    static bool getVerticalEPSG(VerticalDatum datum, int& code);

    // Descriptions of an EPSG code; 0 (and a zone of -1) and false when unknown.
    static bool getGeographicEPSGInfo(int code, ReferenceDatum& datum);
    static bool getHorizontalEPSGInfo(int code, ReferenceDatum& datum, ReferenceSystem& system, int& zone);
    static bool getUTM_EPSGInfo(int code, ReferenceDatum& datum, int& zone, UTM_Hemisphere& hemisphere);
    static bool getStatePlaneEPSGInfo(int code, ReferenceDatum& datum, StatePlaneZone& zone);
    static bool getStatePlaneEnumFromUSGSNum(int usgsNumber, StatePlaneZone& zone);
    static bool getVerticalEPSGInfo(int code, VerticalDatum& datum);

    // Resource identifiers of the datum and zone names (15110 and 15301 for unknown values).
    static unsigned int datumResIDLookup(ReferenceDatum datum);
    static unsigned int statePlaneResIDLookup(StatePlaneZone zone);

    // Descriptions composed through FormatString, which formats nothing on this platform: each
    // leaves its output as the caller gave it.
    static void joinStrings(Vell::StringBuffer const& first, Vell::StringBuffer const& second, Vell::StringBuffer& out);
    static void getDescUnknown(Vell::StringBuffer& out, ReferenceDatum datum);
    static void getDescGeo(Vell::StringBuffer& out, ReferenceDatum datum);
    static void getDescZoneNum(Vell::StringBuffer& out, ReferenceDatum datum, ReferenceSystem system, int zone);
    static void getDescUTM_NS(Vell::StringBuffer& out, ReferenceDatum datum, int zone, UTM_Hemisphere hemisphere);
    static void getDescStatePlane(Vell::StringBuffer& out, ReferenceDatum datum, StatePlaneZone zone);
};

// The built-in texts of the datum names and of the geographic system (identifiers 15110 to
// 15116 and 15300); other identifiers give "Unknown Datum" and false.
bool getEmbeddedString(unsigned int id, Vell::StringBuffer& text);

#endif
