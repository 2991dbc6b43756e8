// The GeoTIFF georeference of one TIFF directory, read and written through libgeotiff.
#ifndef VELLFORMATS_TIFF_GEOTIFFUTILS_H
#define VELLFORMATS_TIFF_GEOTIFFUTILS_H

#include "Vell/FormatCodecCorrelation.h"
#include "Vell/Geometry.h"
#include "Vell/Locks.h"
#include "Vell/StringBuffer.h"

#include <memory>
#include <vector>

struct tiff;
struct gtiff;

// One object serves one operation on one directory. Every object of the process holds the
// GeoTIFF lock from construction to destruction: it guards the CSV path, the CSV hook libgeotiff
// keeps globally and libgeotiff's caches. The lock is not recursive, so a thread never builds a
// second object while it holds one. A writing object stores its tags when it is destroyed.
// Queries compute once and keep their answer. Nothing throws, but making the lock the first time
// needs a session.
class GeoTIFFUtils {
public:
    using Units = Vell::FormatCodecCorrelation::Units;
    using PixelType = Vell::FormatCodecGeoCorrelation::PixelType;

    // One ModelTiepoint entry in file order.
    struct TiePoint {
        Vell::Point3d raster;
        Vell::Point3d model;
    };
    // A ModelTransformation: a row-major 4 x 4 matrix.
    struct ModelTransformation {
        double m[16];
    };
    // An EPSG coordinate system and the EPSG code of its unit of measure.
    struct UnitsTable {
        int code;
        int units;
    };

    GeoTIFFUtils(tiff* tif, bool writeOnDestroy);
    GeoTIFFUtils(tiff* tif, Vell::StringBuffer const& csvPath, bool writeOnDestroy);
    virtual ~GeoTIFFUtils();

    GeoTIFFUtils(GeoTIFFUtils const&) = delete;
    GeoTIFFUtils& operator=(GeoTIFFUtils const&) = delete;

    // Any of the pixel scale, tie point, transformation and key directory tags is there.
    bool isGeoTIFF() const;
    // The directory places its raster: a usable transformation, or a pixel scale with exactly one
    // tie point, in a model that is not geocentric, giving finite positions.
    bool isValidGeoTiff();
    bool needsXFlip();
    bool needsYFlip();
    // Model positions of raster (0, 0), (W, 0), (0, H) and (W, H).
    bool cornerPoints(Vell::Point2d& upperLeft, Vell::Point2d& upperRight, Vell::Point2d& lowerLeft,
                      Vell::Point2d& lowerRight);
    bool rasterToModel(Vell::Point2d const& raster, Vell::Point2d& model) const;
    // u and v: the images of the raster's top and left edges.
    bool calculateUVVectors(Vell::Vector2d& u, Vell::Vector2d& v) const;
    bool getRotation(double& rotation);
    bool getResolution(double& x, double& y);
    bool getHorizontalResolutionUnits(Units& units);
    bool getVerticalResolutionUnits(Units& units);
    bool getHorizontalEpsgCode(int& code) const;
    bool getVerticalEpsgCode(int& code);
    bool getPixelType(PixelType& type);
    bool getCitation(Vell::StringBuffer& citation);
    bool getCoordinateSystemName(Vell::StringBuffer& name) const;

    // What a writing object stores.
    void setRotation(double rotation);
    void setResolution(double x, double y);
    void setHorizontalResolutionUnits(Units units);
    void setVerticalResolutionUnits(Units units);
    void setHorizontalEpsgCode(int code);
    void setVerticalEpsgCode(int code);
    void setPixelType(PixelType type);
    void setCitation(Vell::StringBuffer const& citation);
    // Ties the lower-left corner of the image, raster (0, H), to `model`.
    void setTiePoint(Vell::Point3d const& model);
    // Stores the tags and keys set so far; false when nothing was stored (no tie point) or
    // libtiff or libgeotiff refused.
    bool writeTags();

    static bool isGeographicCode(int code);
    static bool isProjectedCode(int code);
    // The unit of `code` in a table sorted by code, or `defaultUnits`.
    static int lookupHorizontalUnits(int code, UnitsTable const* table, int rows, int defaultUnits);
    // EPSG unit of measure to correlation units and back.
    static Units correlationUnits(unsigned short epsgCode);
    static unsigned short epsgUnits(Units units);
    // libgeotiff's CSV file-name hook: the base name in the CSV directory in force.
    static char const* csvFileOverride(char const* basename);

    static UnitsTable const sPcsUnitsTable[];
    static int const sPcsUnitsTableRows;
    static UnitsTable const sGcsUnitsTable[];
    static int const sGcsUnitsTableRows;

    static Vell::MutexLockSlot smoMutexLock;
    static Vell::StringBuffer msbCsvPath;
    static Vell::StringBuffer msbCsvFilename;

private:
    // The parts of libgeotiff's normalised definition that are used.
    struct Definition {
        int model;
        int pcs;
        int gcs;
        int uomLength;
        int uomAngle;
    };

    void initialize();
    void readTags();
    bool readModelPixelScale();
    bool readModelTiePoints();
    bool readModelTransformation();
    bool readGeoKeys();
    void checkUnitTags();
    // The value of a one-SHORT key; false when the key is absent.
    bool keyShort(int key, unsigned short& value) const;
    bool hasUsableTransformation() const;
    bool hasUsablePixelScale() const;
    bool computeCorners();

    Vell::AutoMutexLocker mLock;
    tiff* mTif;
    gtiff* mGtif;
    Definition mDefn;
    int mXFlip;
    int mYFlip;
    Vell::Point3d mPixelScale;
    std::vector<TiePoint> mTiePoints;
    ModelTransformation mTransformation;
    Vell::Point2d mRasterCorners[4];
    Vell::Point2d mModelCorners[4];
    int mCornersKnown;   // 2 not yet computed, else 0 or 1
    double mRotation;
    bool mRotationKnown;
    double mResolutionX;
    double mResolutionY;
    bool mResolutionKnown;
    Units mHorizontalUnits;
    Units mVerticalUnits;
    bool mHasHorizontalUnits;
    bool mHasVerticalUnits;
    bool mHorizontalUnitsKnown;
    bool mVerticalUnitsKnown;
    int mHorizontalCode;
    bool mHorizontalCodeSet;
    int mVerticalCode;
    bool mVerticalCodeKnown;
    bool mHasVerticalCode;
    PixelType mPixelType;
    bool mPixelTypeKnown;
    bool mHasPixelType;
    Vell::StringBuffer mCitation;
    bool mCitationKnown;
    Vell::StringBuffer mCsName;
    bool mGeocentric;
    bool mGtifOk;
    bool mWriteOnDestroy;
    bool mHasTiePoints;
    bool mHasPixelScale;
    bool mHasTransformation;
    bool mHasGeoKeys;
    int mPixelScaleCount;
    int mTransformationCount;
};

#endif
