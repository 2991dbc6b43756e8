// The typed properties of the DEM codec: a codec property tagged with a DEM property id.
#include "InternalFormats/DEM/DemProperties.h"

#include "InternalFormats/DEM/DEMProfile.h"
#include "InternalFormats/DEM/DEMXYCoord.h"
#include "InternalFormats/InternalFormatsResourceFinder.h"

#include <cstring>

namespace {

// Usage of the file's own fields, of the void choices and of the frame descriptions.
int const kFieldUsage = 2;
int const kChoiceUsage = 1;
int const kFrameUsage = 1;
// The two transparency classes pass this value, although they describe a frame as the sample
// format and the association do.
int const kNoUsage = -1;
int const kLevel = 1;

// The classes below that fix their own texts use these pairs; the other classes take both
// identifiers from their caller.
unsigned int const kTransparencyName = 19104;
unsigned int const kTransparencyDescription = 19105;
unsigned int const kSampleFormatName = 19248;
unsigned int const kSampleFormatDescription = 19249;
unsigned int const kAssociationName = 19250;
unsigned int const kAssociationDescription = 19251;
unsigned int const kVoidDataName = 19316;
unsigned int const kVoidDataDescription = 19317;

} // namespace

DemProperty::~DemProperty() = default;

DemProperty::DemPropertyId DemProperty::getDemPropertyId() const { return mDemPropertyId; }

// Static, with the buffers passed in, because the texts live in the contract class: DemPropertyOf
// hands over its inherited mName and mDescription while it is being constructed. Both identifiers
// have the same type, so swapping them compiles and simply exchanges the two texts.
void DemProperty::loadTexts(Vell::StringBuffer& name, Vell::StringBuffer& description, unsigned int nameId,
                            unsigned int descriptionId)
{
    InternalFormatsResourceFinder::formatLoadString(nameId, name);
    InternalFormatsResourceFinder::formatLoadString(descriptionId, description);
}

DemStringProperty::DemStringProperty(Vell::StringBuffer const& text, unsigned int nameId, unsigned int descriptionId,
                                     DemPropertyId id, bool required)
    : DemPropertyOf(id, nameId, descriptionId, required, kFieldUsage, kLevel, text, text.numDataBytes())
{
}

DemStringProperty::~DemStringProperty() = default;

// One value fills all three arguments of the contract class, so the range is a single point: a
// field read as 7 allows 7 to 7. The double property is built the same way.
DemIntProperty::DemIntProperty(int value, unsigned int nameId, unsigned int descriptionId, DemPropertyId id,
                               bool required)
    : DemPropertyOf(id, nameId, descriptionId, required, kFieldUsage, kLevel, value, value, value)
{
}

DemIntProperty::~DemIntProperty() = default;

DemDoubleProperty::DemDoubleProperty(double value, unsigned int nameId, unsigned int descriptionId, DemPropertyId id,
                                     bool required)
    : DemPropertyOf(id, nameId, descriptionId, required, kFieldUsage, kLevel, value, value, value)
{
}

DemDoubleProperty::~DemDoubleProperty() = default;

DemBooleanProperty::DemBooleanProperty(bool value, unsigned int nameId, unsigned int descriptionId, DemPropertyId id,
                                       bool required)
    : DemPropertyOf(id, nameId, descriptionId, required, kFieldUsage, kLevel, value)
{
}

DemBooleanProperty::~DemBooleanProperty() = default;

DemDateProperty::DemDateProperty(int date, unsigned int nameId, unsigned int descriptionId, DemPropertyId id,
                                 bool required)
    : DemPropertyOf(id, nameId, descriptionId, required, kFieldUsage, kLevel, date)
{
}

DemDateProperty::~DemDateProperty() = default;

DemPointProperty::DemPointProperty(double x, double y, unsigned int nameId, unsigned int descriptionId,
                                   DemPropertyId id, bool required)
    : DemPropertyOf(id, nameId, descriptionId, required, kFieldUsage, kLevel, x, y)
{
}

DemPointProperty::~DemPointProperty() = default;

DemLatLonProperty::DemLatLonProperty(int latitudeDegrees, unsigned int latitudeMinutes, double latitudeSeconds,
                                     int longitudeDegrees, unsigned int longitudeMinutes, double longitudeSeconds,
                                     unsigned int nameId, unsigned int descriptionId, DemPropertyId id, bool required)
    : DemPropertyOf(id, nameId, descriptionId, required, kFieldUsage, kLevel)
{
    // The position goes in through the setter once the base exists, so degrees, minutes or seconds
    // that it refuses do not stop the construction.
    setDegreesMinutesSeconds(latitudeDegrees, latitudeMinutes, latitudeSeconds, longitudeDegrees, longitudeMinutes,
                             longitudeSeconds);
}

DemLatLonProperty::~DemLatLonProperty() = default;

// The set starts with no members and no selection made here. Whoever builds it appends the choices
// first and then selects one, as Builder::choice does.
DemExclusivePropertySet::DemExclusivePropertySet(unsigned int nameId, unsigned int descriptionId, DemPropertyId id,
                                                 bool required)
    : DemPropertyOf(id, nameId, descriptionId, required, kFieldUsage, kLevel)
{
}

DemExclusivePropertySet::~DemExclusivePropertySet() = default;

// The two constants at the end tell the contract class that there is no value to hold. A choice
// therefore says everything through its name, and its place in the exclusive set is what the
// selected index refers to.
DemVoidProperty::DemVoidProperty(unsigned int nameId, unsigned int descriptionId, DemPropertyId id, bool required)
    : DemPropertyOf(id, nameId, descriptionId, required, kChoiceUsage, kLevel, kCodecSpecific, kDataNone)
{
}

DemVoidProperty::~DemVoidProperty() = default;

DemTransparency::DemTransparency()
    : DemPropertyOf(kDemTransparency, kTransparencyName, kTransparencyDescription, true, kNoUsage, kLevel, kKeyColors)
{
    float const voidElevation = DEMProfile::voidElevValue();
    unsigned int key = 0;
    // The copy below takes its size from the key, so on a platform where the two sizes differ it
    // would read past the float or drop part of it. This stops the build instead.
    static_assert(sizeof key == sizeof voidElevation, "a key holds the bits of one float");
    // The bits are copied, not the number converted: 1.0f would convert to 1, while its IEEE 754
    // bits are 0x3F800000. A key made by conversion would not match the samples of the elevation
    // frame.
    std::memcpy(&key, &voidElevation, sizeof key);
    setKeyColors(1, &key);
}

DemTransparency::~DemTransparency() = default;

DemVizTransparency::DemVizTransparency(Model model)
    : DemPropertyOf(kDemTransparency, kTransparencyName, kTransparencyDescription, true, kNoUsage, kLevel, model)
{
    unsigned char alphas[kAlphaEntries];
    // Every entry starts opaque and only entry 0 is then cleared, so level 0 vanishes and level 1
    // is already fully visible.
    std::memset(alphas, 255, sizeof alphas);
    alphas[0] = 0;
    // The setter has to agree with the model already given to the base. For any other model the
    // table is dropped and the property carries the model alone.
    if (model == kPaletteAlphas)
        setPaletteAlphas(alphas);
    else if (model == kGrayAlphas)
        setGrayAlphas(alphas);
}

DemVizTransparency::~DemVizTransparency() = default;

DemSampleFormat::DemSampleFormat(SampleFormat format)
    : DemPropertyOf(kDemSampleFormat, kSampleFormatName, kSampleFormatDescription, false, kFrameUsage, kLevel, format)
{
}

DemSampleFormat::~DemSampleFormat() = default;

// The index names the frame that is referred to, not the one that owns the property: frame 1
// passes 0 to say that it derives from the elevations.
DemAssociation::DemAssociation(AssociationType type, int frameIndex)
    : DemPropertyOf(kDemAssociation, kAssociationName, kAssociationDescription, false, kFrameUsage, kLevel, type,
                    frameIndex)
{
}

DemAssociation::~DemAssociation() = default;

DemVoidData::DemVoidData()
    : DemPropertyOf(kDemVoidValue, kVoidDataName, kVoidDataDescription, true, kFieldUsage, kLevel)
{
    // The call names the base class on purpose. An unqualified call would reach the override
    // below, which stores nothing, and the type would never be set. The type is set before the
    // value that depends on it.
    Vell::FormatCodecVoidDataProperty::setDataType(kFloatValue);
    setValue(DEMProfile::voidElevValue());
}

DemVoidData::~DemVoidData() = default;

// The answer tells a caller whether the type it asks for is the one already held. The constructor
// has to go round this override to set the type at all.
bool DemVoidData::setDataType(DataType type) { return type == kFloatValue; }

void AppendPointProp(Vell::FormatCodecPropertySetIterator* set, double x, double y, DemProperty::DemPropertyId id,
                     unsigned int nameId, unsigned int descriptionId, bool required)
{
    if (set == nullptr)
        return;
    // The property is a local that ends with this call, so the set must hold its own copy and
    // never the address.
    DemPointProperty const point(x, y, nameId, descriptionId, id, required);
    set->appendProperty(&point);
}

void AppendPointProp(Vell::FormatCodecPropertySetIterator* set, DEMXYCoord const& point,
                     DemProperty::DemPropertyId id, unsigned int nameId, unsigned int descriptionId, bool required)
{
    // The null check is left to the overload that takes two numbers, so both forms treat a null
    // set alike.
    AppendPointProp(set, point.x, point.y, id, nameId, descriptionId, required);
}
