// The GeoTIFF georeference of a TIFF directory as a codec correlation property.
#ifndef VELLFORMATS_TIFF_GEOTIFFCORRELATION_H
#define VELLFORMATS_TIFF_GEOTIFFCORRELATION_H

#include "Vell/FormatCodecCorrelation.h"
#include "Vell/Geometry.h"
#include "Vell/StringBuffer.h"

// Read from a directory at construction: valid when the directory is a valid GeoTIFF. Made for
// writing it starts valid, and write() stores it on the directory being written. The handles
// are libtiff's (a tiff*); the object keeps none of them.
class GeoTiffCorrelation
    : public Vell::FormatCodecClonableProperty<GeoTiffCorrelation, Vell::FormatCodecGeoCorrelation> {
public:
    GeoTiffCorrelation(void* tif, bool forWriting);
    // `csvPath`: the directory of EPSG tables that decides where units come from.
    GeoTiffCorrelation(void* tif, Vell::StringBuffer const& csvPath, bool forWriting);
    GeoTiffCorrelation(GeoTiffCorrelation const& other);
    ~GeoTiffCorrelation() override;

    bool hasCoordinateSystemDescription() const override;
    void getCoordinateSystemDescription(Vell::StringBuffer& description) const override;

    // Model positions of raster (0, 0), (W, 0), (0, H) and (W, H) as read.
    virtual Vell::Point2d upperLeft() const;
    virtual Vell::Point2d upperRight() const;
    virtual Vell::Point2d lowerLeft() const;
    virtual Vell::Point2d lowerRight() const;

    // Stores the correlation's tags and keys on a directory being written; false when nothing
    // could be stored (values that are not finite, or libtiff or libgeotiff refused).
    bool write(void* tif) const;

private:
    void initialize(void* tif, bool forWriting);

    Vell::StringBuffer mCsName;
    Vell::StringBuffer mCsvPath;
    Vell::Point2d mUpperLeftCorner;
    Vell::Point2d mUpperRightCorner;
    Vell::Point2d mLowerLeftCorner;
    Vell::Point2d mLowerRightCorner;
};

#endif
