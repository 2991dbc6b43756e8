// The GeoTIFF georeference of one TIFF directory, read and written through libgeotiff.
#include "VellFormats/TIFF/GeoTIFFUtils.h"

#include "Vell/FileIdentity.h"
#include "VellFormats/Correlation/SideFileAccess.h"

#include <geotiff/cpl_serv.h>
#include <geotiff/geo_normalize.h>
#include <geotiff/geotiffio.h>
#include <geotiff/xtiffio.h>
#include <proj.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

// Turns the georeferencing tags and GeoKeys of a TIFF directory into corners, resolution,
// rotation, units and codes, and writes such values back. Construction takes the shared lock,
// opens libgeotiff on the directory, copies the raw tags and resolves the coordinate system. Most
// getters then work out their answer on first use and cache it, while setters fill the same
// caches, so a value set wins over one read. Writing takes its input from those caches and needs a
// tie point; it can be called directly or left to the destructor. The CSV path and file name are
// static, which is why the lock matters.
Vell::MutexLockSlot GeoTIFFUtils::smoMutexLock;
Vell::StringBuffer GeoTIFFUtils::msbCsvPath;
Vell::StringBuffer GeoTIFFUtils::msbCsvFilename;

namespace {

using Units = GeoTIFFUtils::Units;

// This value counts as a code but has no EPSG entry, so name lookups skip it. It is also what
// kNoUnits is written as.
constexpr int kUserDefined = 32767;
constexpr int kModelProjected = 1;
constexpr int kModelGeographic = 2;
constexpr int kModelGeocentric = 3;
constexpr int kCitationBytes = 1024;

// libgeotiff reports damaged keys through this; the codec prints nothing for any file.
void silentGeoTiffError(GTIF*, int, char const*, ...) {}

// PROJ's own logger prints to stderr, so it is replaced as soon as the context exists.
void silentProjLog(void*, int, char const*) {}

// One PROJ context serves every object: all of them run under the GeoTIFF lock, and opening
// PROJ's database once is much cheaper than once per directory.
struct ProjContext {
    ProjContext() : context(proj_context_create())
    {
        if (context != nullptr)
            proj_log_func(context, nullptr, silentProjLog);
    }
    ~ProjContext()
    {
        if (context != nullptr)
            proj_context_destroy(context);
    }
    ProjContext(ProjContext const&) = delete;
    ProjContext& operator=(ProjContext const&) = delete;

    PJ_CONTEXT* context;
};

// The context is created on the first call and kept until the process ends. It can be null if PROJ
// could not create it, and initialize then attaches nothing.
PJ_CONTEXT* sharedProjContext()
{
    static ProjContext shared;
    return shared.context;
}

// libtiff hands a counted field's count as 16 bits, or as 32 bits for fields registered with a
// 32-bit count; asking with the wrong width would overrun the count.
bool getCountedField(TIFF* tif, std::uint32_t tag, std::uint32_t& count, void*& values)
{
    // The two-argument read below fits only fields that pass a count. For others libtiff would
    // take the arguments differently, so an unknown or uncounted tag is refused first.
    TIFFField const* field = TIFFFieldWithTag(tif, tag);
    if (field == nullptr || !TIFFFieldPassCount(field))
        return false;
    values = nullptr;
    if (TIFFFieldReadCount(field) == TIFF_VARIABLE2) {
        std::uint32_t wide = 0;
        if (!TIFFGetField(tif, tag, &wide, &values))
            return false;
        count = wide;
    } else {
        std::uint16_t narrow = 0;
        if (!TIFFGetField(tif, tag, &narrow, &values))
            return false;
        count = narrow;
    }
    // A field with no values still counts as present, but with count 0, so callers that check the
    // count never touch the null pointer. The pointer is libtiff's memory, so callers copy out
    // what they keep.
    if (values == nullptr)
        count = 0;
    return true;
}

bool setDoubles(TIFF* tif, std::uint32_t tag, double const* values, int count)
{
    return TIFFSetField(tif, tag, count, values) == 1;
}

// NaN and infinities are stopped here before a tag is set from them.
bool allFinite(double const* values, int count)
{
    for (int i = 0; i < count; ++i)
        if (!std::isfinite(values[i]))
            return false;
    return true;
}

bool finiteValue(Vell::Point2d const& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// "PCS_NAD83_UTM_zone_10N" names NAD83 UTM zone 10N.
std::string nameFromKeyValue(char const* valueName)
{
    if (valueName == nullptr)
        return std::string();
    std::string name(valueName);
    // Only the first part goes: "GCS_WGS_84" becomes "WGS 84". A name without an underscore is
    // kept whole.
    std::size_t const underscore = name.find('_');
    if (underscore != std::string::npos)
        name.erase(0, underscore + 1);
    std::replace(name.begin(), name.end(), '_', ' ');
    return name;
}

} // namespace

// With an empty CSV path, units not given by a key come from the built-in tables.
GeoTIFFUtils::GeoTIFFUtils(tiff* tif, bool writeOnDestroy) : GeoTIFFUtils(tif, Vell::StringBuffer(), writeOnDestroy)
{
}

// The value 2 in mXFlip, mYFlip and mCornersKnown means not yet worked out; 0 and 1 are answers.
// Resolution starts at 1 by 1 and rotation at 0, which is also what the getters report when the
// tags give neither.
GeoTIFFUtils::GeoTIFFUtils(tiff* tif, Vell::StringBuffer const& csvPath, bool writeOnDestroy)
    : mLock(smoMutexLock), mTif(tif), mGtif(nullptr), mDefn{0, 0, 0, 0, 0}, mXFlip(2), mYFlip(2),
      mPixelScale(0.0, 0.0, 0.0), mTiePoints(), mTransformation{}, mCornersKnown(2), mRotation(0.0), mRotationKnown(false), mResolutionX(1.0), mResolutionY(1.0),
      mResolutionKnown(false), mHorizontalUnits(Vell::FormatCodecCorrelation::kNoUnits),
      mVerticalUnits(Vell::FormatCodecCorrelation::kNoUnits), mHasHorizontalUnits(false), mHasVerticalUnits(false),
      mHorizontalUnitsKnown(false), mVerticalUnitsKnown(false), mHorizontalCode(0), mHorizontalCodeSet(false),
      mVerticalCode(0), mVerticalCodeKnown(false), mHasVerticalCode(false),
      mPixelType(Vell::FormatCodecGeoCorrelation::kPixelIsPoint), mPixelTypeKnown(false), mHasPixelType(false),
      mCitation(), mCitationKnown(false), mCsName(), mGeocentric(false), mGtifOk(false),
      mWriteOnDestroy(writeOnDestroy), mHasTiePoints(false), mHasPixelScale(false), mHasTransformation(false),
      mHasGeoKeys(false), mPixelScaleCount(0), mTransformationCount(0)
{
    // Set while the lock is held, so the path in force belongs to the one live object.
    msbCsvPath = csvPath;
    initialize();
}

// The tags must be written before GTIFFree, since writeTags stores its keys through mGtif. The
// TIFF handle is not closed here, and it must still be open when an object that writes on
// destruction goes away.
GeoTIFFUtils::~GeoTIFFUtils()
{
    if (mWriteOnDestroy)
        writeTags();
    if (mGtif != nullptr)
        GTIFFree(mGtif);
}

void GeoTIFFUtils::initialize()
{
    // With no TIFF handle, or if libgeotiff cannot open it, mGtifOk stays false and isGeoTIFF and
    // isValidGeoTiff answer false.
    if (mTif == nullptr)
        return;
    mGtif = GTIFNewEx(mTif, silentGeoTiffError, nullptr);
    if (mGtif == nullptr)
        return;
    mGtifOk = true;
    if (PJ_CONTEXT* context = sharedProjContext())
        GTIFAttachPROJContext(mGtif, context);
    // libgeotiff now takes its EPSG definitions from PROJ and ignores the hook; the CSV path
    // still decides where units come from.
    gtSetCSVFilenameHook(Vell::singleByteText(msbCsvPath).empty() ? nullptr : csvFileOverride);

    readTags();

    std::uint32_t width = 0;
    std::uint32_t height = 0;
    TIFFGetFieldDefaulted(mTif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetFieldDefaulted(mTif, TIFFTAG_IMAGELENGTH, &height);
    double const w = width;
    double const h = height;
    // The order is upper left, upper right, lower left, lower right. calculateUVVectors reads the
    // image width from entry 1 and the height from entry 2, so the order must not change.
    mRasterCorners[0].set(0.0, 0.0);
    mRasterCorners[1].set(w, 0.0);
    mRasterCorners[2].set(0.0, h);
    mRasterCorners[3].set(w, h);

    // Pixel scale, tie points and matrix can place an image without any keys. Only the code, name
    // and units are given up here, so the corners are set before this return.
    if (!mHasGeoKeys)
        return;
    // The normalized definition is copied into mDefn so that libgeotiff's own structure can be
    // freed at once.
    if (GTIFDefn* defn = GTIFAllocDefn()) {
        GTIFGetDefn(mGtif, defn);
        mDefn = Definition{defn->Model, defn->PCS, defn->GCS, defn->UOMLength, defn->UOMAngle};
        GTIFFreeDefn(defn);
    }

    unsigned short model = 0;
    std::string epsgName;
    std::string keyName;
    // The model type decides which code is the horizontal one: the projected system's, or the
    // geographic system's for geographic and geocentric models. Any other model leaves the code
    // unset and the name empty.
    if (keyShort(GTModelTypeGeoKey, model)) {
        void* context = GTIFGetPROJContext(mGtif, 1, nullptr);
        char* found = nullptr;
        if (model == kModelProjected) {
            mHorizontalCode = mDefn.pcs;
            keyName = nameFromKeyValue(GTIFValueNameEx(mGtif, ProjectedCSTypeGeoKey, mHorizontalCode));
            if (mHorizontalCode != kUserDefined &&
                GTIFGetPCSInfoEx(context, mHorizontalCode, &found, nullptr, nullptr, nullptr) && found != nullptr)
                epsgName = found;
        } else if (model == kModelGeographic || model == kModelGeocentric) {
            mHorizontalCode = mDefn.gcs;
            mGeocentric = model == kModelGeocentric;
            keyName = nameFromKeyValue(GTIFValueNameEx(mGtif, GeographicTypeGeoKey, mHorizontalCode));
            if (mHorizontalCode != kUserDefined &&
                GTIFGetGCSInfoEx(context, mHorizontalCode, &found, nullptr, nullptr, nullptr) && found != nullptr)
                epsgName = found;
        }
        // At most one of the two lookups ran, so there is at most one string to free. Its text was
        // copied into epsgName before this.
        if (found != nullptr)
            GTIFFreeMemory(found);
        mHorizontalCodeSet = model == kModelProjected || model == kModelGeographic || model == kModelGeocentric;
    }
    // The name from the EPSG database wins; the one made from the key's symbolic name is the
    // fallback.
    std::string const name = !epsgName.empty() ? epsgName : keyName;
    if (!name.empty())
        mCsName = SideFile::buffer(name);
    // This must come after the horizontal code is set, because the unit getters cache their first
    // answer and choose the units by that code.
    checkUnitTags();
}

void GeoTIFFUtils::readTags()
{
    mHasPixelScale = readModelPixelScale();
    mHasTiePoints = readModelTiePoints();
    mHasTransformation = readModelTransformation();
    mHasGeoKeys = readGeoKeys();
}

bool GeoTIFFUtils::readModelPixelScale()
{
    std::uint32_t count = 0;
    void* values = nullptr;
    if (!getCountedField(mTif, TIFFTAG_GEOPIXELSCALE, count, values))
        return false;
    // The count is kept even when it is not 3. The tag is then reported as present, but
    // hasUsablePixelScale refuses it and the scale stays 0.
    mPixelScaleCount = static_cast<int>(count);
    if (count == 3) {
        auto const* v = static_cast<double const*>(values);
        mPixelScale.set(v[0], v[1], v[2]);
    }
    return true;
}

bool GeoTIFFUtils::readModelTiePoints()
{
    std::uint32_t count = 0;
    void* values = nullptr;
    if (!getCountedField(mTif, TIFFTAG_GEOTIEPOINTS, count, values))
        return false;
    // Each tie point is six doubles, raster x, y, z and then model x, y, z, so 12 values give two
    // points. A count that is not a multiple of six stores none, though the tag still counts as
    // present.
    if (count > 0 && count % 6 == 0) {
        auto const* v = static_cast<double const*>(values);
        mTiePoints.resize(count / 6);
        for (std::size_t i = 0; i < mTiePoints.size(); ++i, v += 6) {
            mTiePoints[i].raster.set(v[0], v[1], v[2]);
            mTiePoints[i].model.set(v[3], v[4], v[5]);
        }
    }
    return true;
}

bool GeoTIFFUtils::readModelTransformation()
{
    std::uint32_t count = 0;
    void* values = nullptr;
    if (!getCountedField(mTif, TIFFTAG_GEOTRANSMATRIX, count, values))
        return false;
    mTransformationCount = static_cast<int>(count);
    // Only a full 4 by 4 matrix is copied; with another count the matrix stays zero and
    // hasUsableTransformation refuses it.
    if (count == 16)
        std::memcpy(mTransformation.m, values, sizeof mTransformation.m);
    return true;
}

bool GeoTIFFUtils::readGeoKeys()
{
    std::uint32_t count = 0;
    void* values = nullptr;
    // Only the presence of the directory matters here; the keys themselves are read through mGtif.
    return getCountedField(mTif, TIFFTAG_GEOKEYDIRECTORY, count, values);
}

bool GeoTIFFUtils::keyShort(int key, unsigned short& value) const
{
    if (mGtif == nullptr)
        return false;
    unsigned short v = 0;
    // One value is asked for, from index 0. When the key is missing the caller's value is left as
    // it was.
    if (GTIFKeyGetSHORT(mGtif, static_cast<geokey_t>(key), &v, 0, 1) != 1)
        return false;
    value = v;
    return true;
}

void GeoTIFFUtils::checkUnitTags()
{
    Units units = Vell::FormatCodecCorrelation::kNoUnits;
    getHorizontalResolutionUnits(units);
    getVerticalResolutionUnits(units);
}

// A scale needs exactly one tie point to anchor it. With two or more, the image is placed by the
// matrix if there is one.
bool GeoTIFFUtils::hasUsablePixelScale() const { return mPixelScaleCount == 3 && mTiePoints.size() == 1; }

// Pixel scale takes precedence, so the two tests are never true together and callers may try them
// in either order.
bool GeoTIFFUtils::hasUsableTransformation() const { return !hasUsablePixelScale() && mTransformationCount == 16; }

bool GeoTIFFUtils::isGeoTIFF() const
{
    return mGtifOk && (mHasPixelScale || mHasTiePoints || mHasTransformation || mHasGeoKeys);
}

bool GeoTIFFUtils::isValidGeoTiff()
{
    // Geocentric systems are refused even when their tags are complete, as are images placed by
    // tie points alone.
    if (!mGtifOk || mGeocentric || !(hasUsablePixelScale() || hasUsableTransformation()))
        return false;
    Vell::Point2d corners[4];
    double x = 0.0;
    double y = 0.0;
    // Hostile values (NaN, infinities, overflowing products) place nothing.
    return cornerPoints(corners[0], corners[1], corners[2], corners[3]) && getResolution(x, y) &&
           std::isfinite(x) && std::isfinite(y);
}

bool GeoTIFFUtils::rasterToModel(Vell::Point2d const& raster, Vell::Point2d& model) const
{
    Vell::Point2d q = raster;
    if (hasUsablePixelScale()) {
        TiePoint const& tie = mTiePoints.front();
        // Raster rows grow downward while model y grows upward, hence the minus on the y scale.
        // With raster (0, 0) tied to model (500, 1200) and a scale of 2, raster (10, 100) gives x
        // = 10 * 2 + 500 = 520 and y = 100 * -2 + 1200 = 1000.
        q.x = (raster.x - tie.raster.x) * mPixelScale.x + tie.model.x;
        q.y = (raster.y - tie.raster.y) * -mPixelScale.y + tie.model.y;
    } else if (hasUsableTransformation()) {
        // The matrix is stored by rows: entries 0, 1 and 3 give x, entries 4, 5 and 7 give y. The
        // z terms are left out, as the raster point has none.
        double const* m = mTransformation.m;
        q.x = m[0] * raster.x + m[1] * raster.y + m[3];
        q.y = m[4] * raster.x + m[5] * raster.y + m[7];
    } else if (mGtif == nullptr || !GTIFImageToPCS(mGtif, &q.x, &q.y)) {
        return false;
    }
    // The result is built in q, so the caller's point is untouched on failure.
    if (!finiteValue(q))
        return false;
    model = q;
    return true;
}

bool GeoTIFFUtils::calculateUVVectors(Vell::Vector2d& u, Vell::Vector2d& v) const
{
    // The vectors span the whole image, not one pixel: u runs along the top edge and v down the
    // left edge. getResolution divides by the same width and height to get back to a pixel.
    double const w = mRasterCorners[1].x;
    double const h = mRasterCorners[2].y;
    // From the linear terms themselves: differences of far-off model positions would lose digits.
    if (hasUsablePixelScale()) {
        u.set(mPixelScale.x * w, 0.0);
        v.set(0.0, -mPixelScale.y * h);
        return std::isfinite(u.x) && std::isfinite(v.y);
    }
    if (hasUsableTransformation()) {
        double const* m = mTransformation.m;
        u.set(m[0] * w, m[4] * w);
        v.set(m[1] * h, m[5] * h);
        return std::isfinite(u.x) && std::isfinite(u.y) && std::isfinite(v.x) && std::isfinite(v.y);
    }
    Vell::Point2d origin;
    Vell::Point2d right;
    Vell::Point2d down;
    if (!rasterToModel(mRasterCorners[0], origin) || !rasterToModel(mRasterCorners[1], right) ||
        !rasterToModel(mRasterCorners[2], down))
        return false;
    u = right - origin;
    v = down - origin;
    return true;
}

bool GeoTIFFUtils::needsXFlip()
{
    // Only a negative x scale counts. A mirrored matrix is caught by needsYFlip instead, which
    // looks at the handedness of both axes.
    if (mXFlip == 2)
        mXFlip = hasUsablePixelScale() && mPixelScale.x < 0.0 ? 1 : 0;
    return mXFlip == 1;
}

bool GeoTIFFUtils::needsYFlip()
{
    // The matrix case tests the sign of a cross product, so it holds under rotation. With u = (10,
    // 0) and v = (0, -10) it is 0 - (-100) = 100, no flip; with v = (0, 10) it is -100, a flip.
    if (mYFlip == 2) {
        mYFlip = 0;
        Vell::Vector2d u;
        Vell::Vector2d v;
        if (hasUsablePixelScale())
            mYFlip = mPixelScale.y < 0.0 ? 1 : 0;
        else if (hasUsableTransformation() && calculateUVVectors(u, v))
            mYFlip = v.x * u.y - v.y * u.x < 0.0 ? 1 : 0;   // the raster's downward axis points up
    }
    return mYFlip == 1;
}

bool GeoTIFFUtils::computeCorners()
{
    // Without this test rasterToModel would go on to libgeotiff's own conversion, which corners
    // are not meant to rest on.
    if (!hasUsablePixelScale() && !hasUsableTransformation())
        return false;
    for (int i = 0; i < 4; ++i)
        if (!rasterToModel(mRasterCorners[i], mModelCorners[i]))
            return false;
    return true;
}

bool GeoTIFFUtils::cornerPoints(Vell::Point2d& upperLeft, Vell::Point2d& upperRight, Vell::Point2d& lowerLeft,
                               Vell::Point2d& lowerRight)
{
    // Failure is cached as well as success, and the four outputs are written only on success.
    if (mCornersKnown == 2)
        mCornersKnown = computeCorners() ? 1 : 0;
    if (mCornersKnown != 1)
        return false;
    upperLeft = mModelCorners[0];
    upperRight = mModelCorners[1];
    lowerLeft = mModelCorners[2];
    lowerRight = mModelCorners[3];
    return true;
}

bool GeoTIFFUtils::getRotation(double& rotation)
{
    // Only a matrix can carry rotation, taken from the direction of the top edge. A pixel scale
    // gives 0, and a negative one shows up as a flip.
    if (!mRotationKnown) {
        mRotationKnown = true;
        mRotation = 0.0;
        Vell::Vector2d u;
        Vell::Vector2d v;
        if (hasUsableTransformation() && calculateUVVectors(u, v))
            mRotation = u.angle();
    }
    rotation = mRotation;
    return true;
}

bool GeoTIFFUtils::getResolution(double& x, double& y)
{
    if (!mResolutionKnown) {
        mResolutionKnown = true;
        mResolutionX = 1.0;
        mResolutionY = 1.0;
        Vell::Vector2d u;
        Vell::Vector2d v;
        if (hasUsablePixelScale()) {
            // Resolution is a size without sign; the direction is told by needsXFlip and
            // needsYFlip.
            mResolutionX = std::fabs(mPixelScale.x);
            mResolutionY = std::fabs(mPixelScale.y);
        } else if (hasUsableTransformation() && calculateUVVectors(u, v)) {
            // For a matrix with m[0] = 3 and m[4] = 4 and a width of 10, u is (30, 40), its length
            // 50 and the x resolution 50 / 10 = 5.
            mResolutionX = u.length() / mRasterCorners[1].x;
            mResolutionY = v.length() / mRasterCorners[2].y;
        }
    }
    x = mResolutionX;
    y = mResolutionY;
    return true;
}

bool GeoTIFFUtils::getHorizontalResolutionUnits(Units& units)
{
    if (!mHorizontalUnitsKnown) {
        mHorizontalUnitsKnown = true;
        bool const noCsvPath = Vell::singleByteText(msbCsvPath).empty();
        unsigned short key = 0;
        int code = 0;
        // A units key wins in either range. Without one, the built-in table decides if no CSV path
        // is set, and otherwise the normalized definition does. A code outside both ranges that is
        // not kUserDefined gives no units.
        if (!mHorizontalCodeSet)
            code = mDefn.uomLength;
        else if (isGeographicCode(mHorizontalCode))
            code = keyShort(GeogAngularUnitsGeoKey, key)
                       ? key
                       : noCsvPath ? lookupHorizontalUnits(mHorizontalCode, sGcsUnitsTable, sGcsUnitsTableRows, 9102)
                                   : mDefn.uomAngle;
        else if (isProjectedCode(mHorizontalCode))
            code = keyShort(ProjLinearUnitsGeoKey, key)
                       ? key
                       : noCsvPath ? lookupHorizontalUnits(mHorizontalCode, sPcsUnitsTable, sPcsUnitsTableRows, 9001)
                                   : mDefn.uomLength;
        else if (mHorizontalCode == kUserDefined)
            code = mDefn.uomLength;
        // A code that correlationUnits does not know still counts as having units, reported as
        // kNoUnits.
        if (code != 0) {
            mHorizontalUnits = correlationUnits(static_cast<unsigned short>(code));
            mHasHorizontalUnits = true;
        }
    }
    units = mHorizontalUnits;
    return mHasHorizontalUnits;
}

bool GeoTIFFUtils::getVerticalResolutionUnits(Units& units)
{
    if (!mVerticalUnitsKnown) {
        mVerticalUnitsKnown = true;
        unsigned short key = 0;
        if (keyShort(VerticalUnitsGeoKey, key) && key != 0) {
            mVerticalUnits = correlationUnits(key);
            mHasVerticalUnits = true;
        }
    }
    units = mVerticalUnits;
    return mHasVerticalUnits;
}

bool GeoTIFFUtils::getHorizontalEpsgCode(int& code) const
{
    code = mHorizontalCode;
    // A user-defined system also answers true, with 32767 as its code.
    return mHorizontalCode != 0;
}

bool GeoTIFFUtils::getVerticalEpsgCode(int& code)
{
    if (!mVerticalCodeKnown) {
        mVerticalCodeKnown = true;
        unsigned short key = 0;
        if (keyShort(VerticalCSTypeGeoKey, key)) {
            mVerticalCode = key;
            mHasVerticalCode = true;
        }
    }
    code = mVerticalCode;
    return mHasVerticalCode;
}

bool GeoTIFFUtils::getPixelType(PixelType& type)
{
    if (!mPixelTypeKnown) {
        mPixelTypeKnown = true;
        unsigned short key = 0;
        if (keyShort(GTRasterTypeGeoKey, key) && (key == RasterPixelIsArea || key == RasterPixelIsPoint)) {
            mPixelType = static_cast<PixelType>(key);
            mHasPixelType = true;
        }
    }
    // When the key is absent or holds another value, the caller gets 0 and false, not the point
    // type the member starts with.
    type = mHasPixelType ? mPixelType : static_cast<PixelType>(0);
    return mHasPixelType;
}

bool GeoTIFFUtils::getCitation(Vell::StringBuffer& citation)
{
    if (!mCitationKnown) {
        mCitationKnown = true;
        char text[kCitationBytes + 1] = {};
        if (mGtif != nullptr && GTIFKeyGetASCII(mGtif, GTCitationGeoKey, text, sizeof text) > 0 && text[0] != '\0')
            mCitation = SideFile::buffer(text);
    }
    citation = mCitation;
    return !Vell::singleByteText(mCitation).empty();
}

bool GeoTIFFUtils::getCoordinateSystemName(Vell::StringBuffer& name) const
{
    name = mCsName;
    return !Vell::singleByteText(mCsName).empty();
}

void GeoTIFFUtils::setRotation(double rotation)
{
    // The angle is in radians, counterclockwise from the model's x axis, as writeTags passes it to
    // cos and sin. Exactly 0 selects the scale form of the tags, and other values the matrix.
    mRotation = rotation;
    mRotationKnown = true;
}

void GeoTIFFUtils::setResolution(double x, double y)
{
    mResolutionX = x;
    mResolutionY = y;
    mResolutionKnown = true;
}

void GeoTIFFUtils::setHorizontalResolutionUnits(Units units)
{
    mHorizontalUnits = units;
    mHasHorizontalUnits = true;
    mHorizontalUnitsKnown = true;
}

void GeoTIFFUtils::setVerticalResolutionUnits(Units units)
{
    mVerticalUnits = units;
    mHasVerticalUnits = true;
    mVerticalUnitsKnown = true;
}

void GeoTIFFUtils::setHorizontalEpsgCode(int code)
{
    // This code also decides, in writeTags, whether horizontal units go under the angular or the
    // linear key.
    mHorizontalCode = code;
    mHorizontalCodeSet = true;
}

void GeoTIFFUtils::setVerticalEpsgCode(int code)
{
    mVerticalCode = code;
    mHasVerticalCode = true;
    mVerticalCodeKnown = true;
}

void GeoTIFFUtils::setPixelType(PixelType type)
{
    mPixelType = type;
    mHasPixelType = true;
    mPixelTypeKnown = true;
}

void GeoTIFFUtils::setCitation(Vell::StringBuffer const& citation)
{
    mCitation = citation;
    mCitationKnown = true;
}

void GeoTIFFUtils::setTiePoint(Vell::Point3d const& model)
{
    std::uint32_t height = 0;
    if (mTif != nullptr)
        TIFFGetFieldDefaulted(mTif, TIFFTAG_IMAGELENGTH, &height);
    // The model point given is that of the lower-left corner, raster (0, height). The image length
    // must already be set in the directory, since it is read now and writeTags subtracts it again.
    mTiePoints.assign(1, TiePoint{Vell::Point3d(0.0, static_cast<double>(height), 0.0), model});
}

bool GeoTIFFUtils::writeTags()
{
    if (mTif == nullptr || mGtif == nullptr || mTiePoints.empty())
        return false;
    std::uint32_t height = 0;
    TIFFGetFieldDefaulted(mTif, TIFFTAG_IMAGELENGTH, &height);
    double const h = height;
    double const theta = mRotation;
    double const sx = mResolutionX;
    double const sy = mResolutionY;
    TiePoint const& tie = mTiePoints.front();
    bool ok = true;
    if (theta == 0.0) {
        if (mTiePoints.size() == 1) {
            // Raster (0, 0) tied to the upper-left corner.
            double const tiePoint[6] = {tie.raster.x, tie.raster.y - h, tie.raster.z,
                                        tie.model.x, tie.model.y + sy * h, tie.model.z};
            double const scale[3] = {sx, sy, 0.0};
            ok = allFinite(tiePoint, 6) && allFinite(scale, 3) && setDoubles(mTif, TIFFTAG_GEOTIEPOINTS, tiePoint, 6) &&
                 setDoubles(mTif, TIFFTAG_GEOPIXELSCALE, scale, 3);
        }
    } else {
        // Columns run along the angle theta, rows a quarter turn clockwise from it, and raster
        // (0, H) lands on the tie point: read back, this gives the same rotation and resolution.
        double const c = std::cos(theta);
        double const s = std::sin(theta);
        double const matrix[16] = {sx * c, sy * s, 0.0, tie.model.x - sy * h * s,
                                   sx * s, -sy * c, 0.0, tie.model.y + sy * h * c,
                                   0.0, 0.0, 1.0, tie.model.z,
                                   0.0, 0.0, 0.0, 1.0};
        ok = allFinite(matrix, 16) && setDoubles(mTif, TIFFTAG_GEOTRANSMATRIX, matrix, 16);
    }
    // Keys are not stored unless the placement tags were accepted. From here on the first key that
    // fails also stops the later ones and GTIFWriteKeys.
    if (!ok)
        return false;

    if (mHasPixelType)
        ok = ok && GTIFKeySet(mGtif, GTRasterTypeGeoKey, TYPE_SHORT, 1,
                              mPixelType == Vell::FormatCodecGeoCorrelation::kPixelIsPoint ? RasterPixelIsPoint
                                                                                          : RasterPixelIsArea);
    // A code in neither range sets no model type and no system key, and its units go under the
    // linear key.
    bool const geographic = mHorizontalCodeSet && isGeographicCode(mHorizontalCode);
    if (mHorizontalCodeSet) {
        if (geographic)
            ok = ok && GTIFKeySet(mGtif, GTModelTypeGeoKey, TYPE_SHORT, 1, ModelTypeGeographic) &&
                 GTIFKeySet(mGtif, GeographicTypeGeoKey, TYPE_SHORT, 1, mHorizontalCode);
        else if (isProjectedCode(mHorizontalCode))
            ok = ok && GTIFKeySet(mGtif, GTModelTypeGeoKey, TYPE_SHORT, 1, ModelTypeProjected) &&
                 GTIFKeySet(mGtif, ProjectedCSTypeGeoKey, TYPE_SHORT, 1, mHorizontalCode);
    }
    if (mHasVerticalCode)
        ok = ok && GTIFKeySet(mGtif, VerticalCSTypeGeoKey, TYPE_SHORT, 1, mVerticalCode);
    std::string const citation = Vell::singleByteText(mCitation);
    if (mCitationKnown && !citation.empty())
        ok = ok && GTIFKeySet(mGtif, GTCitationGeoKey, TYPE_ASCII, 0, citation.c_str());
    if (mHasHorizontalUnits)
        ok = ok && GTIFKeySet(mGtif, geographic ? GeogAngularUnitsGeoKey : ProjLinearUnitsGeoKey, TYPE_SHORT, 1,
                              static_cast<int>(epsgUnits(mHorizontalUnits)));
    if (mHasVerticalUnits)
        ok = ok && GTIFKeySet(mGtif, VerticalUnitsGeoKey, TYPE_SHORT, 1, static_cast<int>(epsgUnits(mVerticalUnits)));
    return ok && GTIFWriteKeys(mGtif) == 1;
}

bool GeoTIFFUtils::isGeographicCode(int code) { return code >= 4000 && code <= 4999; }

bool GeoTIFFUtils::isProjectedCode(int code)
{
    // The upper range stops at 32766 so that kUserDefined is not taken for a real projected code.
    return (code >= 2000 && code <= 3999) || (code >= 20000 && code <= 32766);
}

int GeoTIFFUtils::lookupHorizontalUnits(int code, UnitsTable const* table, int rows, int defaultUnits)
{
    if (table == nullptr || rows <= 0)
        return defaultUnits;
    UnitsTable const* end = table + rows;
    // The binary search needs the table sorted by ascending code. A code not listed gets
    // defaultUnits, so the table need hold only the exceptions.
    UnitsTable const* row =
        std::lower_bound(table, end, code, [](UnitsTable const& entry, int wanted) { return entry.code < wanted; });
    return row != end && row->code == code ? row->units : defaultUnits;
}

GeoTIFFUtils::Units GeoTIFFUtils::correlationUnits(unsigned short epsgCode)
{
    // Several foot units fold into kFeet, so a round trip is not exact: 9005 reads as kFeet and
    // epsgUnits writes it as 9002. Likewise 9122 comes back as 9102.
    switch (epsgCode) {
    case 9001:
        return Vell::FormatCodecCorrelation::kMeters;
    case 9002:
    case 9004:
    case 9005:
    case 9006:
        return Vell::FormatCodecCorrelation::kFeet;
    case 9003:
        return Vell::FormatCodecCorrelation::kUSSurveyFeet;
    case 9101:
        return Vell::FormatCodecCorrelation::kRadians;
    case 9104:
        return Vell::FormatCodecCorrelation::kArcSeconds;
    case 9102:
    case 9122:   // the degree as EPSG now gives it for most geographic systems
        return Vell::FormatCodecCorrelation::kDegrees;
    default:
        return Vell::FormatCodecCorrelation::kNoUnits;
    }
}

unsigned short GeoTIFFUtils::epsgUnits(Units units)
{
    switch (units) {
    case Vell::FormatCodecCorrelation::kMeters:
        return 9001;
    case Vell::FormatCodecCorrelation::kFeet:
        return 9002;
    case Vell::FormatCodecCorrelation::kUSSurveyFeet:
        return 9003;
    case Vell::FormatCodecCorrelation::kRadians:
        return 9101;
    case Vell::FormatCodecCorrelation::kArcSeconds:
        return 9104;
    case Vell::FormatCodecCorrelation::kDegrees:
        return 9102;
    case Vell::FormatCodecCorrelation::kNoUnits:
        return kUserDefined;
    default:
        return 0;
    }
}

char const* GeoTIFFUtils::csvFileOverride(char const* basename)
{
    std::string joined = Vell::singleByteText(msbCsvPath);
    // A separator is added only where the path lacks one: "/data/epsg" and "units.csv" give
    // "/data/epsg/units.csv".
    if (!joined.empty() && joined.back() != '/' && joined.back() != '\\')
        joined += '/';
    if (basename != nullptr)
        joined += basename;
    // The static buffer keeps the text alive after the return. The next call replaces it, so the
    // pointer is good only until then.
    msbCsvFilename = SideFile::buffer(joined);
    return reinterpret_cast<char const*>(msbCsvFilename.data());
}
