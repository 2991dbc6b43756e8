// The translation between GeoTIFF georeference (TIFF tags and GeoTIFF keys) and MrSID image metadata.
#ifndef DORORODIRE_LTI_GEOTIFFMETADATA_H
#define DORORODIRE_LTI_GEOTIFFMETADATA_H

#include "mrsid/lt_ioStreamInf.h"
#include "mrsid/lt_status.h"
#include "mrsid/lti_ifd.h"
#include "mrsid/lti_metadataDatabase.h"

// libgeotiff's key handle.
struct gtiff;

namespace DororoDire {

// Keys live in the database as "GEOTIFF_NUM::<id>::<key name>" records with the key's values,
// plus a "GEOTIFF_CHAR::<key name>" text naming the value of a one-value short key; the affine
// georeference as the "IMAGE::" records of LTIGeoCoord. A raster type of 1 (key 1025, the
// default) puts the TIFF origin on the outer corner of the upper-left pixel, half a pixel
// (rotation included) from LTIGeoCoord's pixel centre.
//
// Keys to WKT and WKT to keys go through libgeotiff with the geo-metadata mutex held; this build
// converts neither way, so getWKT answers 1 and putWKT adds no keys.
class LTIGeoTIFFMetadata {
public:
    // Any of tags 33550, 33920, 33922, 34264, 34735, 34736, 34737.
    static bool hasGeoTIFFTags(IFD const& ifd);
    // Any record named "GEOTIFF_NUM::..." or "GEOTIFF_CHAR::...".
    static bool hasGeoTIFFTags(LTIMetadataDatabase const& database);
    // Those records, last to first; the first failure is returned.
    static LT_STATUS removeGeoTIFFTags(LTIMetadataDatabase& database);

    // Key records, then the georeference from the pixel scale and tie point, or from the model
    // transformation; without usable georeference tags only the keys are added (0).
    static LT_STATUS loadMetadata(IFD const& ifd, LTIMetadataDatabase& database);
    // The georeference as pixel scale and tie point (a transformation when rotated) and the key
    // records as the key directory; with no keys the WKT, if any, through putWKT.
    static LT_STATUS saveMetadata(LTIMetadataDatabase const& database, IFD& ifd);

    // A new[] WKT of the keys, or null and 1.
    static LT_STATUS getWKT(IFD const& ifd, char*& wkt);
    static LT_STATUS getWKT(LTIMetadataDatabase const& database, char*& wkt);
    // The keys of a WKT.
    static LT_STATUS putWKT(char const* wkt, IFD& ifd);
    static LT_STATUS putWKT(char const* wkt, LTIMetadataDatabase& database);

    // The records as a little-endian TIFF of one pixel at the stream's position; nothing is
    // written (0) when they hold no georeference and no keys. 51302 for a short write, a failed
    // seek gives the stream's own error.
    static LT_STATUS writeMSIBox(LTIMetadataDatabase const& database, LTIOStreamInf& stream);

    // A libgeotiff key handle whose tag access goes to the directory, or null when the key
    // directory is malformed. Released with GTIFFree.
    static gtiff* myGTIFNew(IFD& ifd);
    // 0 when the directory has no such entry, or one of another type than the tag's; else a copy
    // of the values made with libgeotiff's allocator, their count, and 1.
    static int myGTIFGetField(IFD& ifd, unsigned short tag, int& count, void*& values);
    // Stores the values of a georeference or key tag (replacing the entry): 1, 8 out of memory,
    // 0 for another tag.
    static int myGTIFSetField(IFD& ifd, unsigned short tag, int count, void const* values);
    // libgeotiff's type code of the tag.
    static int myGTIFTagType(IFD& ifd, unsigned short tag);
};

} // namespace DororoDire

#endif
