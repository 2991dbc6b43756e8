// The affine georeference of an image at full resolution, with its world files and metadata.
#ifndef DORORODIRE_LTI_GEOCOORD_H
#define DORORODIRE_LTI_GEOCOORD_H

#include "mrsid/lt_fileSpec.h"
#include "mrsid/lt_ioStreamInf.h"
#include "mrsid/lt_status.h"
#include "mrsid/lti_metadataDatabase.h"
#include "mrsid/lti_scene.h"

namespace DororoDire {

// Pixel coordinates name pixel centres: column c, row r lies at X = x + c xRes + r xRot,
// Y = y + c yRot + r yRes. A plain value: numbers are never validated, so NaN and infinities
// pass through. The WKT is an owned copy; copies that cannot be allocated throw LTUtilException
// with 8.
//
// World files hold six numbers in the world-file order: xRes, yRot (Y per column), xRot (X per
// row), yRes, x, y. They are read and written with the "C" numeric conventions whatever the
// process's locale.
class LTIGeoCoord {
public:
    LTIGeoCoord();
    LTIGeoCoord(double x, double y, double xRes, double yRes, double xRot, double yRot, char const* wkt = nullptr);
    LTIGeoCoord(LTIGeoCoord const& other);
    LTIGeoCoord& operator=(LTIGeoCoord const& other);
    ~LTIGeoCoord();

    // The six numbers exactly equal and the texts equal (both null, or the same bytes).
    bool operator==(LTIGeoCoord const& other) const;
    bool operator!=(LTIGeoCoord const& other) const;

    double getX() const { return mX; }
    double getY() const { return mY; }
    double getXRes() const { return mXRes; }
    double getYRes() const { return mYRes; }
    double getXRot() const { return mXRot; }
    double getYRot() const { return mYRot; }
    // The held text, or null.
    char const* getWKT() const { return mWKT; }
    void get(double& x, double& y, double& xRes, double& yRes, double& xRot, double& yRot) const;

    void setX(double x) { mX = x; }
    void setY(double y) { mY = y; }
    void setXRes(double xRes) { mXRes = xRes; }
    void setYRes(double yRes) { mYRes = yRes; }
    void setXRot(double xRot) { mXRot = xRot; }
    void setYRot(double yRot) { mYRot = yRot; }
    void set(double x, double y, double xRes, double yRes, double xRot, double yRot);
    // Null clears the text.
    void setWKT(char const* wkt);

    // Pixel (col, row) at magnification mag to the ground; always 0.
    LT_STATUS pixelToGeo(double col, double row, double mag, double& x, double& y) const;
    // The inverse; 1 with the outputs untouched when the transform is singular.
    LT_STATUS geoToPixel(double x, double y, double mag, double& col, double& row) const;
    // The georeference of the scene's raster: its upper-left pixel and steps at its magnification.
    LTIGeoCoord getGeoCoordForScene(LTIScene const& scene) const;

    // The world-file suffix of the image file into ext (4 bytes): the suffix's first and last
    // characters and 'w' ('W' when both are capitals), "xxx" for a suffix shorter than 2.
    // 50010 for a null ext.
    static LT_STATUS getWorldFileExtension(LTFileSpec const& imageFile, char* ext);
    // From the stream's position to its end. 50006 when the end cannot be found or lies past
    // 2^31 - 1, or fewer than six numbers are there; a short read gives the stream's error (50006
    // when it has none). The object changes only on success; the WKT never does.
    LT_STATUS readWorldFile(LTIOStreamInf& stream);
    // The world file of `file` (its suffix replaced when replaceSuffix), looked for by its exact
    // name and then, ignoring ASCII case, among the regular files of its directory. Not found:
    // 0 with found false. Found but unreadable: 50006 with found true.
    LT_STATUS readWorldFile(LTFileSpec const& file, bool replaceSuffix, bool& found);
    // Six lines of "%.15f"; 50005 when the file cannot be written whole.
    LT_STATUS writeWorldFile(LTFileSpec const& file, bool replaceSuffix) const;

    // The origin, the X resolution, the Y resolution negated, the rotations when either is not 0
    // and the WKT when held; the first failing setter's status.
    LT_STATUS writeMetadata(LTIMetadataDatabase& database) const;
    // found = origin and both resolutions are present; without them nothing changes. The X
    // resolution 0 reads as 1, the Y resolution as -|v| (0 as -1); the rotations only when both
    // are present, else 0; a held WKT stays when the record is absent.
    LT_STATUS readMetadata(LTIMetadataDatabase const& database, bool& found);

private:
    // The world file's name: the suffix replaced when asked.
    static LT_STATUS worldFileOf(LTFileSpec const& file, bool replaceSuffix, LTFileSpec& out);

    double mX;
    double mY;
    double mXRes;
    double mYRes;
    double mXRot;
    double mYRot;
    char* mWKT;
};

} // namespace DororoDire

#endif
