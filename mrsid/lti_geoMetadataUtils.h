// Coordinate-system texts (WKT) of MrSID georeference through GDAL's spatial references: the
// checks of GDAL's set-up, conversion, validation, comparison, EPSG codes and printing.
#ifndef DORORODIRE_LTI_GEOMETADATAUTILS_H
#define DORORODIRE_LTI_GEOMETADATAUTILS_H

#include "mrsid/lt_ioStreamInf.h"
#include "mrsid/lt_status.h"
#include "mrsid/lt_utilMutex.h"
#include "mrsid/lti_metadataDatabase.h"

#include <cstdio>

namespace DororoDire {

// Every sequence of GDAL calls runs inside an LTIGeoMetadataLock: one process-wide,
// non-recursive mutex, and the calling thread's numbers in the "C" conventions while it is
// held. Nothing is converted unless GDAL's configuration option "GDAL_DATA" names an existing
// directory (51306); the host must set it. Texts handed out are new[] arrays the caller
// releases with delete[]; a failed conversion hands out null.
class LTIGeoMetadataUtils {
public:
    // The geo-metadata mutex, shared with the GeoTIFF key translation; it lives from the
    // library's loading to the process's exit.
    static LTUtilMutex* mutex();

    // 0 when "GDAL_DATA" (an option or the environment variable) names a directory, else 51306.
    static LT_STATUS isGDALEnvValid();
    // The GDAL check, then 0 when "PROJSO" names an existing file, else 51307.
    static LT_STATUS isPROJEnvValid();

    // Any description GDAL takes as user input (WKT, "EPSG:n", PROJ strings, ...) to WKT;
    // 51304 when none results.
    static LT_STATUS convertSRSToWKT(char const* text, char*& wkt);
    // 0 when GDAL parses and validates the text, else 51312.
    static LT_STATUS validateWKT(char const* wkt);
    // GDAL's debug and error messages while parsing and validating, one per line (null when
    // there were none). The debug switch is turned on for the calling thread only.
    static LT_STATUS debugWKT(char const* wkt, char*& messages);
    // True when GDAL takes both texts for the same coordinate system.
    static bool wktsAreEqual(char const* a, char const* b);
    // The EPSG code of the text's root element when it names one whose definition is the same
    // system, else -1 (status 0). 51312 for a text without '[' or '{', a root keyword over 30
    // characters, or a text GDAL cannot read.
    static LT_STATUS getEPSGForWKT(char const* wkt, int& epsg);
    // One nested element per line, indented by 3 x depth - 1 spaces, and a final line feed.
    static LT_STATUS printWKT(char const* wkt, LTIOStreamInf& stream);
    static LT_STATUS printWKT(char const* wkt, FILE* file);

    // The GeoTIFF records, then the DOQ and IMG tags; the first failure is returned.
    static LT_STATUS removeGeoMetadataTags(LTIMetadataDatabase& database);
};

// The error handler debugWKT installs: collects every message, one per line.
void gdalErrorHandler(int errorClass, int number, char const* message);

// Releases a text GDAL allocated (VSIFree), for code that cannot include GDAL's headers.
void releaseGDALText(char* text);

// The WKT of a GDAL spatial reference (an OGRSpatialReferenceH) as a new[] copy: 0, 8 when the
// copy cannot be made, or `noText` when GDAL exports none. For the translators, with the
// geo-metadata lock held.
LT_STATUS exportWKTCopy(void* srs, char*& wkt, LT_STATUS noText);

} // namespace DororoDire

#endif
