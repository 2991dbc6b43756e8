// The GeoTIFF georeference of a TIFF directory as a codec correlation property.
#include "VellFormats/TIFF/GeoTiffCorrelation.h"

#include "VellFormats/TIFF/GeoTIFFUtils.h"
#include "VellFormats/VellResourceFinder.h"

#include <tiffio.h>

#include <climits>
#include <cmath>
#include <cstdint>

namespace {

constexpr unsigned int kNameId = 14177;
constexpr unsigned int kCorrelationDescriptionId = 14178;
constexpr unsigned int kUnnamedSystemId = 14179;

// NaN and both infinities fail here. write() uses it to refuse a tie point that cannot be stored.
bool finite(Vell::Point3d const& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

} // namespace

GeoTiffCorrelation::GeoTiffCorrelation(void* tif, bool forWriting)
    : GeoTiffCorrelation(tif, Vell::StringBuffer(), forWriting)
{
}

GeoTiffCorrelation::GeoTiffCorrelation(void* tif, Vell::StringBuffer const& csvPath, bool forWriting)
    : FormatCodecClonableProperty(), mCsName(), mCsvPath(csvPath)
{
    // The path must already be in mCsvPath, because initialize() hands that member, not the
    // parameter, to GeoTIFFUtils.
    initialize(tif, forWriting);
}

GeoTiffCorrelation::GeoTiffCorrelation(GeoTiffCorrelation const& other) = default;

GeoTiffCorrelation::~GeoTiffCorrelation() = default;

// Fills the object from the directory in stages. Defaults come first and mValid is settled last,
// so each early return leaves an object that is valid only if it was made for writing.
void GeoTiffCorrelation::initialize(void* tif, bool forWriting)
{
    auto* handle = static_cast<TIFF*>(tif);
    // Holds the GeoTIFF lock until this method returns, so nothing called below may build a second
    // GeoTIFFUtils. The false keeps its destructor from storing tags.
    GeoTIFFUtils utils(handle, mCsvPath, false);
    // Metres serve an object that leaves early; a georeferenced directory replaces both units
    // below, with kNoUnits when it names none.
    mResolutionUnits = kMeters;
    mVerticalUnits = kMeters;
    mValid = forWriting;
    VellResourceFinder::formatLoadString(kNameId, mName);
    VellResourceFinder::formatLoadString(kCorrelationDescriptionId, mDescription);
    if (!utils.isGeoTIFF() || !utils.isValidGeoTiff())
        return;

    std::uint32_t width = 0;
    std::uint32_t height = 0;
    TIFFGetFieldDefaulted(handle, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetFieldDefaulted(handle, TIFFTAG_IMAGELENGTH, &height);
    // Vell::Size takes int, so a width of 2147483648 would not fit. Such a directory is left
    // unread.
    if (width > static_cast<std::uint32_t>(INT_MAX) || height > static_cast<std::uint32_t>(INT_MAX))
        return;
    setImageSize(Vell::Size(static_cast<int>(width), static_cast<int>(height)));
    utils.cornerPoints(mUpperLeftCorner, mUpperRightCorner, mLowerLeftCorner, mLowerRightCorner);

    // The corner that shows as the lower left once the frame is turned the right way up.
    bool const xFlip = utils.needsXFlip();
    bool const yFlip = utils.needsYFlip();
    // A reference to one of the corners filled just above, so cornerPoints() must run first. With
    // only yFlip set it is the image of raster (0, 0); with neither flip, that of raster (0, H).
    Vell::Point2d const& insertion = yFlip ? (xFlip ? mUpperRightCorner : mUpperLeftCorner)
                                           : (xFlip ? mLowerRightCorner : mLowerLeftCorner);
    mInsertionPoint.set(insertion.x, insertion.y, 0.0);
    utils.getRotation(mRotation);
    utils.getResolution(mResolution.x, mResolution.y);

    Units units = kNoUnits;
    mResolutionUnits = utils.getHorizontalResolutionUnits(units) ? units : kNoUnits;
    units = kNoUnits;
    setVerticalUnits(utils.getVerticalResolutionUnits(units) ? units : kNoUnits);
    int code = 0;
    setHorizontalEPSGCode(utils.getHorizontalEpsgCode(code) ? code : 0);
    code = 0;
    setVerticalEPSGCode(utils.getVerticalEpsgCode(code) ? code : 0);
    PixelType pixelType = kPixelIsArea;
    // Without a pixel type in the directory the inherited setting stays as it was.
    if (utils.getPixelType(pixelType))
        setPixelType(pixelType);
    Vell::StringBuffer citation;
    if (utils.getCitation(citation))
        setGeoDescription(citation);
    if (!utils.getCoordinateSystemName(mCsName))
        VellResourceFinder::formatLoadString(kUnnamedSystemId, mCsName);
    mValid = true;
}

bool GeoTiffCorrelation::write(void* tif) const
{
    // The products are tested, not the factors, because finite factors can still overflow: 1e200
    // times 1e200 is infinite. The same products go to setResolution() below.
    if (tif == nullptr || !finite(mInsertionPoint) || !std::isfinite(mRotation) ||
        !std::isfinite(mResolution.x * mScale.x) || !std::isfinite(mResolution.y * mScale.y))
        return false;
    // Storing on destruction is off, since writeTags() is called explicitly to return its result.
    GeoTIFFUtils utils(static_cast<TIFF*>(tif), mCsvPath, false);
    utils.setPixelType(mPixelType);
    // Optional values are passed on only when the correlation has them.
    if (hasHorizontalEPSGCode())
        utils.setHorizontalEpsgCode(mHorizontalEPSGCode);
    if (hasVerticalEPSGCode())
        utils.setVerticalEpsgCode(mVerticalEPSGCode);
    if (hasVerticalUnits())
        utils.setVerticalResolutionUnits(mVerticalUnits);
    if (hasGeoDescription())
        utils.setCitation(mGeoDescription);
    utils.setResolution(mResolution.x * mScale.x, mResolution.y * mScale.y);
    utils.setHorizontalResolutionUnits(mResolutionUnits);
    utils.setRotation(mRotation);
    // Has to come before writeTags(), which stores nothing without a tie point.
    utils.setTiePoint(mInsertionPoint);
    return utils.writeTags();
}

bool GeoTiffCorrelation::hasCoordinateSystemDescription() const { return true; }

void GeoTiffCorrelation::getCoordinateSystemDescription(Vell::StringBuffer& description) const
{
    description = mCsName;
}

Vell::Point2d GeoTiffCorrelation::upperLeft() const { return mUpperLeftCorner; }

Vell::Point2d GeoTiffCorrelation::upperRight() const { return mUpperRightCorner; }

Vell::Point2d GeoTiffCorrelation::lowerLeft() const { return mLowerLeftCorner; }

Vell::Point2d GeoTiffCorrelation::lowerRight() const { return mLowerRightCorner; }
