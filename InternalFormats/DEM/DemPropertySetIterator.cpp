// The property sets of the DEM codec: what a file and frame hold, and a writer's defaults.
#include "InternalFormats/DEM/DemPropertySetIterator.h"

#include "InternalFormats/DEM/DEMDataSet.h"
#include "InternalFormats/DEM/DEMHeader.h"
#include "InternalFormats/DEM/DemCorrelation.h"
#include "InternalFormats/DEM/DemLocal.h"
#include "InternalFormats/DEM/DemProperties.h"
#include "VellFormats/Correlation/SideFileAccess.h"

#include <initializer_list>
#include <memory>
#include <new>
#include <string>

namespace {

using Id = DemProperty::DemPropertyId;

// Turns the header's angle from radians into degrees.
double const kDemPi = 3.141592653589793;

// The choices of an exclusive set, in index order, and the description they share.
struct Choices {
    // The list only refers to its array, which lives as long as the constant it initialises. Keep
    // these objects at namespace scope: a list assigned from a temporary would be left dangling.
    std::initializer_list<unsigned int> names;
    unsigned int description;
};

Choices const kReferenceSystems{{19121, 19122, 19123}, 19120};
Choices const kGroundUnits{{19111, 19112, 19113, 19114}, 19110};
// These are the second and third texts of the ground units. An elevation unit of 1 becomes index 0
// here and a ground unit of 1 is index 1 there, so both show text 19112.
Choices const kElevationUnits{{19112, 19113}, 19110};
Choices const kSuspectVoidFlags{{19170, 19171, 19172, 19173}, 19305};
// The header counts both datums from 1, so its value is reduced by one before it selects: 1 gives
// index 0, text 19151.
Choices const kVerticalDatums{{19151, 19152, 19153}, 19150};
Choices const kHorizontalDatums{{19161, 19162, 19163, 19164, 19165, 19166}, 19160};

unsigned int nameOf(Id id) { return DemLocal::nameTextId(id); }
unsigned int descriptionOf(Id id) { return DemLocal::descriptionTextId(id); }

// Each adds one property of the id's own texts; the set keeps a copy.
class Builder {
public:
    // Only a reference is kept, so the set must outlive the builder.
    explicit Builder(Vell::FormatCodecPropertySetIterator& set) : mSet(set) {}

    void text(Id id, std::string const& value, bool required)
    {
        add(DemStringProperty(SideFile::buffer(value), nameOf(id), descriptionOf(id), id, required));
    }
    void integer(Id id, int value, bool required)
    {
        add(DemIntProperty(value, nameOf(id), descriptionOf(id), id, required));
    }
    void real(Id id, double value, bool required)
    {
        add(DemDoubleProperty(value, nameOf(id), descriptionOf(id), id, required));
    }
    void boolean(Id id, bool value, bool required)
    {
        add(DemBooleanProperty(value, nameOf(id), descriptionOf(id), id, required));
    }
    void date(Id id, int value, bool required) { add(DemDateProperty(value, nameOf(id), descriptionOf(id), id, required)); }
    void point(Id id, double x, double y, bool required)
    {
        AppendPointProp(&mSet, x, y, id, nameOf(id), descriptionOf(id), required);
    }
    void latLon(Id id, DEMGeoCoord const& latitude, DEMGeoCoord const& longitude, bool required)
    {
        // Minutes are 0 to 59 in a parsed header; anything else makes the position unset.
        add(DemLatLonProperty(latitude.degrees(), static_cast<unsigned int>(latitude.minutes()), latitude.seconds(),
                              longitude.degrees(), static_cast<unsigned int>(longitude.minutes()),
                              longitude.seconds(), nameOf(id), descriptionOf(id), id, required));
    }
    // The selection is stored as the file gives it; readers check it before using it as an index.
    void choice(Id id, Choices const& choices, int selected, bool required)
    {
        // The set is completed as a local and added last, because the list takes a copy: members
        // or a selection given to the local afterwards would not reach it.
        DemExclusivePropertySet set(nameOf(id), descriptionOf(id), id, required);
        for (unsigned int name : choices.names) {
            // All members carry the same id, kDemChoice, so only the enclosing set tells which
            // field they belong to.
            DemVoidProperty const member(name, choices.description, DemProperty::kDemChoice, required);
            set.appendProperty(&member);
        }
        // Selected after the members are in place, so that the index refers to a complete list. A
        // one-based field holding 0 arrives here as -1.
        set.setSelectedIndex(selected);
        add(set);
    }
    void add(Vell::FormatCodecPropertyInterface const& property) { mSet.appendProperty(&property); }

private:
    Vell::FormatCodecPropertySetIterator& mSet;
};

// Fields added without a test are marked required. Fields behind a has... test are optional and
// are left out when the header lacks them, so an absent property means an absent field, not a zero
// one. The zone is the exception: it depends on the reference system, but is required once it
// applies.
void addHeader(Builder& add, DEMDataSet& dataSet, DEMHeader const& h)
{
    add.text(DemProperty::kDemTitle, h.title(), true);
    if (h.hasSECorner())
        add.latLon(DemProperty::kDemSECornerLatLon, h.seCornerLatitude(), h.seCornerLongitude(), false);
    if (h.hasProcessCode())
        add.text(DemProperty::kDemProcessCode, std::string(1, h.processCode()), false);
    if (h.hasSectionIndicator())
        add.text(DemProperty::kDemSectionalIndicator, h.sectionIndicator(), false);
    if (h.hasOriginCode())
        add.text(DemProperty::kDemOriginCode, h.originCode(), false);
    if (h.hasLevelIndicator())
        add.integer(DemProperty::kDemLevel, h.levelIndicator(), false);
    add.choice(DemProperty::kDemGroundReferenceSystem, kReferenceSystems, h.refSystem(), true);
    // With any other reference system, 0 included, no zone property is added at all.
    if (h.refSystem() == 1 || h.refSystem() == 2)
        add.integer(DemProperty::kDemZone, h.zone(), true);
    add.point(DemProperty::kDemXYResolution, h.xResolution(), h.yResolution(), true);
    add.choice(DemProperty::kDemGroundUnits, kGroundUnits, h.groundUnits(), true);
    add.real(DemProperty::kDemZResolution, h.zResolution(), true);
    // Unlike the ground units above, this value is reduced by one, because its list has no entry
    // for 0.
    add.choice(DemProperty::kDemElevationUnits, kElevationUnits, h.elevUnits() - 1, true);
    add.real(DemProperty::kDemMinimumElevation, h.minElevation(), true);
    add.real(DemProperty::kDemMaximumElevation, h.maxElevation(), true);
    // The order must follow the index of cornerPoint: 0 is southwest, then clockwise to 3,
    // southeast. Reordering either side would label the corners wrongly.
    Id const corners[4] = {DemProperty::kDemSWCorner, DemProperty::kDemNWCorner, DemProperty::kDemNECorner,
                           DemProperty::kDemSECorner};
    for (int k = 0; k < 4; ++k)
        add.point(corners[k], h.cornerPoint(k).x, h.cornerPoint(k).y, true);
    // An angle of pi / 2 is reported as 90.
    add.real(DemProperty::kDemCounterclockwiseAngle, h.angle() / kDemPi * 180.0, true);
    // Only the presence of the accuracy data is reported, so when this property exists here it is
    // true.
    if (h.hasAccuracy())
        add.boolean(DemProperty::kDemAccuracyRecord, true, false);
    // The count is asked of the data set, not the header; this is the one value for which the data
    // set is passed in.
    add.integer(DemProperty::kDemNumberOfProfiles, dataSet.numProfiles(), true);
    if (h.hasSourceDate())
        add.date(DemProperty::kDemSourceDate, h.sourceDate(), false);
    if (h.hasRevisionDate())
        add.date(DemProperty::kDemRevisionDate, h.revisionDate(), false);
    // The flag counts from 0 and is used as the index unchanged, whereas the two datums below are
    // reduced by one.
    if (h.hasSuspectVoidFlag())
        add.choice(DemProperty::kDemSuspectVoidFlag, kSuspectVoidFlags, h.suspectVoidFlag(), false);
    if (h.hasVerticalDatum())
        add.choice(DemProperty::kDemVerticalDatum, kVerticalDatums, h.verticalDatum() - 1, false);
    if (h.hasHorizontalDatum())
        add.choice(DemProperty::kDemHorizontalDatum, kHorizontalDatums, h.horizontalDatum() - 1, false);
    if (h.hasDataEdition())
        add.integer(DemProperty::kDemDataEdition, h.dataEdition(), false);
    if (h.hasPercentVoid())
        add.integer(DemProperty::kDemPercentVoid, h.percentVoid(), false);
    if (h.hasVerticalDatumShift())
        add.real(DemProperty::kDemVerticalDatumShift, h.verticalDatumShift(), false);
}

void addFrame(Builder& add, int frameIndex)
{
    // Any index other than 0 is described as the gray picture; the range is not checked here. The
    // elevations use a key colour on float samples, the picture an alpha table on unsigned ones.
    if (frameIndex == 0) {
        add.add(DemTransparency());
        add.add(DemSampleFormat(DemSampleFormat::kFloatingPoint));
    } else {
        add.add(DemVizTransparency(DemVizTransparency::kGrayAlphas));
        add.add(DemSampleFormat(DemSampleFormat::kUnsignedInteger));
        add.add(DemAssociation(DemAssociation::kReducedResolution, 0));
    }
}

} // namespace

DemPropertySetIterator::DemPropertySetIterator() = default;

DemPropertySetIterator::~DemPropertySetIterator() = default;

DemPropertySetIterator* DemPropertySetIterator::createIterator(DEMDataSet* dataSet, int frameIndex)
{
    std::unique_ptr<DemPropertySetIterator> set(new (std::nothrow) DemPropertySetIterator());
    DEMHeader const* header = dataSet != nullptr ? dataSet->header() : nullptr;
    // One return serves two cases: without memory it hands back null, and without a header it
    // hands back the set still empty.
    if (set == nullptr || header == nullptr)
        return set.release();
    // Only running out of memory is turned into null. Any other exception passes to the caller,
    // and in both cases the unique_ptr frees the partly filled set.
    try {
        Builder add(*set);
        addHeader(add, *dataSet, *header);
        addFrame(add, frameIndex);
        add.add(DemVoidData());
        // The correlation is owned here and released at the end of the block, since the set keeps
        // a copy. A null result just means a set without a georeference.
        std::unique_ptr<DemCorrelation> correlation(DemCorrelation::createCorrelation(dataSet));
        if (correlation != nullptr)
            add.add(*correlation);
    } catch (std::bad_alloc const&) {
        return nullptr;
    }
    // Called after the last append, so that the caller begins its walk at the first property.
    set->start();
    return set.release();
}

// Offers a subset of what createIterator reports. Of the header fields that are added there
// without a test, only the title appears; resolution, units, corners, elevation range and profile
// count are left out, and so are the frame descriptions.
DemPropertySetIterator* DemPropertySetIterator::createNewIterator()
{
    std::unique_ptr<DemPropertySetIterator> set(new (std::nothrow) DemPropertySetIterator());
    if (set == nullptr)
        return nullptr;
    try {
        Builder add(*set);
        add.text(DemProperty::kDemTitle, std::string(), true);
        add.latLon(DemProperty::kDemSECornerLatLon, DEMGeoCoord(), DEMGeoCoord(), false);
        add.text(DemProperty::kDemProcessCode, std::string(), false);
        add.text(DemProperty::kDemSectionalIndicator, std::string(), false);
        add.text(DemProperty::kDemOriginCode, std::string(), false);
        add.integer(DemProperty::kDemLevel, 0, false);
        // False here stands for no accuracy data, a state that createIterator expresses by leaving
        // the property out.
        add.boolean(DemProperty::kDemAccuracyRecord, false, false);
        add.date(DemProperty::kDemSourceDate, 0, false);
        add.date(DemProperty::kDemRevisionDate, 0, false);
        // Index 0 preselects the first choice, text 19170.
        add.choice(DemProperty::kDemSuspectVoidFlag, kSuspectVoidFlags, 0, false);
        add.integer(DemProperty::kDemDataEdition, 0, false);
        add.real(DemProperty::kDemVerticalDatumShift, 0.0, false);
        // A default correlation is always included, whereas createIterator adds one only when the
        // data set yields it.
        add.add(DemCorrelation());
        add.add(DemVoidData());
    } catch (std::bad_alloc const&) {
        return nullptr;
    }
    set->start();
    return set.release();
}
