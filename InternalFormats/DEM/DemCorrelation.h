// The georeference a DEM header gives its raster.
#ifndef VELL_INTERNALFORMATS_DEM_DEMCORRELATION_H
#define VELL_INTERNALFORMATS_DEM_DEMCORRELATION_H

#include "InternalFormats/DEM/DemProperties.h"
#include "Vell/FormatCodecCorrelation.h"
#include "Vell/StringBuffer.h"

class DEMDataSet;

// A geographic correlation with the coordinate-system description of the header. Default: valid,
// at (0, 0, 0), metres across and up, pixel is area, an empty description.
class DemCorrelation : public DemPropertyOf<DemCorrelation, Vell::FormatCodecGeoCorrelation> {
public:
    DemCorrelation();
    DemCorrelation(DemCorrelation const& other);
    ~DemCorrelation() override;

    // Always true: a DEM names its system, even as unknown.
    bool hasCoordinateSystemDescription() const override;
    void getCoordinateSystemDescription(Vell::StringBuffer& description) const override;

    // Metres in a US survey foot, the foot of DEM headers.
    static double conversionValueFromUSSurveyFootToMeters();

    // The raster of the data set placed by its header: outer south-west corner, resolutions,
    // units, rotation, EPSG codes and texts. New and the caller's; null without a header or
    // memory. Measures the raster (reading every profile) when that was not done yet.
    static DemCorrelation* createCorrelation(DEMDataSet* dataSet);

private:
    Vell::StringBuffer mCoordinateSystemDescription;
};

#endif
