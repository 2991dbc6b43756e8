// The georeference a DEM header gives its raster.
#include "InternalFormats/DEM/DemCorrelation.h"

#include "InternalFormats/DEM/DEMDataSet.h"
#include "InternalFormats/DEM/DEMHeader.h"
#include "InternalFormats/DEM/DEMProfile.h"
#include "VellFormats/Correlation/CorrelationCSInfo.h"
#include "VellFormats/Correlation/SideFileAccess.h"

#include <new>
#include <string>

namespace {

// Turns the codes and measures of a DEM header into a georeference. createCorrelation drives the
// work: it starts from a default correlation, translates the unit codes, places the raster by its
// bounds, and then derives the description text and EPSG codes from datum, system and zone. The
// helpers in the unnamed namespace are plain translations in which an unlisted code ends as "no
// units" or "unknown", so an odd header still yields a correlation.
unsigned int const kCorrelationName = 19246;
unsigned int const kCorrelationDescription = 19247;
int const kCorrelationFieldUsage = 2;
int const kCorrelationLevel = 1;

using Units = Vell::FormatCodecCorrelation::Units;

Units groundUnits(int code)
{
    switch (code) {
    case 0:
        return Vell::FormatCodecCorrelation::kRadians;
    case 1:
        return Vell::FormatCodecCorrelation::kUSSurveyFeet;
    case 2:
        return Vell::FormatCodecCorrelation::kMeters;
    case 3:
        return Vell::FormatCodecCorrelation::kArcSeconds;
    default:
        return Vell::FormatCodecCorrelation::kNoUnits;
    }
}

// Codes 0 and 3 stand for angles in groundUnits, so as elevation units they fall to kNoUnits like
// other unlisted codes.
Units elevationUnits(int code)
{
    switch (code) {
    case 1:
        return Vell::FormatCodecCorrelation::kUSSurveyFeet;
    case 2:
        return Vell::FormatCodecCorrelation::kMeters;
    default:
        return Vell::FormatCodecCorrelation::kNoUnits;
    }
}

// The header's horizontal datum code as the coordinate-system tables number datums.
CorrelationCSInfo::ReferenceDatum referenceDatum(DEMHeader const& header)
{
    // A header without the field is answered before its datum code is looked at, so a missing
    // datum and an unlisted code both end as kUnknownDatum.
    if (!header.hasHorizontalDatum())
        return CorrelationCSInfo::kUnknownDatum;
    switch (header.horizontalDatum()) {
    case 1:
        return CorrelationCSInfo::kNAD27;
    case 2:
        return CorrelationCSInfo::kWGS72;
    case 3:
        return CorrelationCSInfo::kWGS84;
    case 4:
        return CorrelationCSInfo::kNAD83;
    case 5:
        return CorrelationCSInfo::kOldHawaii;
    case 6:
        return CorrelationCSInfo::kPuertoRico;
    default:
        return CorrelationCSInfo::kUnknownDatum;
    }
}

// An unlisted code becomes kUnknownSystem and is still passed to the EPSG lookup, whose result
// decides whether a code is set.
CorrelationCSInfo::ReferenceSystem referenceSystem(int code)
{
    switch (code) {
    case 0:
        return CorrelationCSInfo::kGeographic;
    case 1:
        return CorrelationCSInfo::kUTM;
    case 2:
        return CorrelationCSInfo::kStatePlane;
    default:
        return CorrelationCSInfo::kUnknownSystem;
    }
}

// Each branch asks for a text, the default one included, so createCorrelation requests a
// description even when both system and datum are unknown.
void describeSystem(DEMHeader const& header, CorrelationCSInfo::ReferenceDatum datum, Vell::StringBuffer& out)
{
    switch (header.refSystem()) {
    case 0:
        CorrelationCSInfo::getDescGeo(out, datum);
        break;
    case 1:
        CorrelationCSInfo::getDescZoneNum(out, datum, CorrelationCSInfo::kUTM, header.zone());
        break;
    case 2: {
        CorrelationCSInfo::StatePlaneZone zone = CorrelationCSInfo::kNoStatePlaneZone;
        // The zone number must first be translated to the table's own enumerator. A number the
        // table does not know is described by the number itself, so the zone is not lost.
        if (CorrelationCSInfo::getStatePlaneEnumFromUSGSNum(header.zone(), zone))
            CorrelationCSInfo::getDescStatePlane(out, datum, zone);
        else
            CorrelationCSInfo::getDescZoneNum(out, datum, CorrelationCSInfo::kStatePlane, header.zone());
        break;
    }
    default:
        CorrelationCSInfo::getDescUnknown(out, datum);
        break;
    }
}

} // namespace

DemCorrelation::DemCorrelation()
    : DemPropertyOf(kDemGeoreference, kCorrelationName, kCorrelationDescription, true, kCorrelationFieldUsage,
                    kCorrelationLevel),
      mCoordinateSystemDescription()
{
    // These serve a correlation made on its own; createCorrelation replaces both units with those
    // of the header.
    mResolutionUnits = kMeters;
    mVerticalUnits = kMeters;
    mPixelType = kPixelIsArea;
}

DemCorrelation::DemCorrelation(DemCorrelation const& other) = default;

DemCorrelation::~DemCorrelation() = default;

bool DemCorrelation::hasCoordinateSystemDescription() const { return true; }

void DemCorrelation::getCoordinateSystemDescription(Vell::StringBuffer& description) const
{
    description = mCoordinateSystemDescription;
}

// A US survey foot is 1200/3937 m, here to ten decimals. 1000 such feet are 304.8006096 m, against
// 304.8 m for the international foot.
double DemCorrelation::conversionValueFromUSSurveyFootToMeters() { return 0.3048006096; }

DemCorrelation* DemCorrelation::createCorrelation(DEMDataSet* dataSet)
{
    // A missing data set and a data set without a header take the same way out, before anything is
    // allocated.
    DEMHeader const* header = dataSet != nullptr ? dataSet->header() : nullptr;
    if (header == nullptr)
        return nullptr;
    DemCorrelation* correlation = new (std::nothrow) DemCorrelation();
    if (correlation == nullptr)
        return nullptr;
    correlation->setResolutionUnits(groundUnits(header->groundUnits()));
    correlation->setVerticalUnits(elevationUnits(header->elevUnits()));

    double minX = 0.0, minY = 0.0, maxX = 0.0, maxY = 0.0;
    dataSet->rasterBounds(minX, minY, maxX, maxY);
    // One void minimum is enough to put both coordinates at 0: a minX of 500000 with a void minY
    // gives (0, 0), not (500000, 0). Without the test the void marker itself would be taken for a
    // position.
    bool const placed = minX != DEMProfile::voidValueDouble() && minY != DEMProfile::voidValueDouble();
    correlation->setInsertionPoint(Vell::Point3d(placed ? minX : 0.0, placed ? minY : 0.0, 0.0));
    correlation->setResolution(Vell::Vector2d(header->xResolution(), header->yResolution()));
    correlation->SetVerticalResolution(static_cast<double>(header->zResolution()));
    correlation->setRotation(header->angle());

    CorrelationCSInfo::ReferenceDatum const datum = referenceDatum(*header);
    describeSystem(*header, datum, correlation->mCoordinateSystemDescription);
    // Without a datum field no horizontal code is set, although the description above was still
    // made for kUnknownDatum. For datum 4, system 1 and zone 13 the lookup gets kNAD83, kUTM and
    // 13. `code` is used only when the lookup reports success.
    if (header->hasHorizontalDatum()) {
        int code = -1;
        if (CorrelationCSInfo::getHorizontalEPSG(datum, referenceSystem(header->refSystem()), header->zone(),
                                                 CorrelationCSInfo::kEitherHemisphere, code))
            correlation->setHorizontalEPSGCode(code);
    }
    if (header->hasVerticalDatum()) {
        int const stored = header->verticalDatum();
        // Only 1 to 3 pass to the enumeration as they stand; a stored 7 becomes 0, so the lookup
        // does not receive a value outside 0 to 3.
        auto const vertical = static_cast<CorrelationCSInfo::VerticalDatum>(stored >= 1 && stored <= 3 ? stored : 0);
        int code = -1;
        if (CorrelationCSInfo::getVerticalEPSG(vertical, code))
            correlation->setVerticalEPSGCode(code);
    }

    // Goes with an insertion point on the outer corner of the raster rather than on the centre of
    // a pixel.
    correlation->setPixelType(kPixelIsArea);
    int rows = 0, columns = 0;
    // rasterSize reports rows first while Size takes the width first, hence the swapped order.
    // When the size is not known, no image size is set.
    if (dataSet->rasterSize(rows, columns))
        correlation->setImageSize(Vell::Size(columns, rows));
    correlation->setGeoDescription(SideFile::buffer(std::string(header->title())));
    return correlation;
}
