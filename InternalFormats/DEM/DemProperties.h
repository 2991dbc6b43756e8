// The typed properties of the DEM codec: a codec property tagged with a DEM property id.
#ifndef VELL_INTERNALFORMATS_DEM_DEMPROPERTIES_H
#define VELL_INTERNALFORMATS_DEM_DEMPROPERTIES_H

#include "Vell/FormatCodecCorrelation.h"
#include "Vell/FormatCodecProperties.h"
#include "Vell/FormatCodecPropertySet.h"
#include "Vell/StringBuffer.h"

#include <cstdint>
#include <utility>

class DEMXYCoord;

// The DEM part of every DEM property: which field of the file it stands for.
class DemProperty {
public:
    enum DemPropertyId : std::int32_t {
        kDemNoId = 0,
        kDemTitle = 1,
        kDemName2 = 2,   // a name text only; never built
        kDemName3 = 3,   // likewise
        kDemSECornerLatLon = 4,
        kDemProcessCode = 5,
        kDemSectionalIndicator = 6,
        kDemOriginCode = 7,
        kDemLevel = 8,
        kDemGroundReferenceSystem = 9,
        kDemZone = 10,
        kDemGroundUnits = 11,
        kDemElevationUnits = 12,
        kDemSWCorner = 13,
        kDemNWCorner = 14,
        kDemNECorner = 15,
        kDemSECorner = 16,
        kDemMinimumElevation = 17,
        kDemMaximumElevation = 18,
        kDemCounterclockwiseAngle = 19,
        kDemAccuracyRecord = 20,
        kDemXYResolution = 21,
        kDemZResolution = 22,
        kDemNumberOfProfiles = 23,
        kDemSourceDate = 24,
        kDemRevisionDate = 25,
        kDemSuspectVoidFlag = 26,
        kDemVerticalDatum = 27,
        kDemHorizontalDatum = 28,
        kDemDataEdition = 29,
        kDemPercentVoid = 30,
        kDemVerticalDatumShift = 31,
        kDemChoice = 32,   // a member of an exclusive set
        kDemTransparency = 33,
        kDemGeoreference = 34,
        kDemSampleFormat = 35,
        kDemAssociation = 36,
        kDemVoidValue = 37
    };

    explicit DemProperty(DemPropertyId id) : mDemPropertyId(id) {}
    DemProperty(DemProperty const&) = default;
    DemProperty& operator=(DemProperty const&) = default;
    virtual ~DemProperty();

    virtual DemPropertyId getDemPropertyId() const;

protected:
    // Name and description: the texts of two resource identifiers.
    static void loadTexts(Vell::StringBuffer& name, Vell::StringBuffer& description, unsigned int nameId,
                          unsigned int descriptionId);

    DemPropertyId mDemPropertyId;
};

// How every DEM property class is made: a contract property class (cloned as the whole `Derived`)
// and the DEM id, with the texts of two resource identifiers as name and description. No DEM
// property is context-sensitive.
template <class Derived, class Base>
class DemPropertyOf : public Vell::FormatCodecClonableProperty<Derived, Base>, public DemProperty {
protected:
    template <class... Arguments>
    DemPropertyOf(DemPropertyId id, unsigned int nameId, unsigned int descriptionId, bool required, int usage,
                  int level, Arguments&&... arguments)
        : Vell::FormatCodecClonableProperty<Derived, Base>(std::forward<Arguments>(arguments)...), DemProperty(id)
    {
        loadTexts(this->mName, this->mDescription, nameId, descriptionId);
        this->mRequired = required;
        this->mContextSensitive = false;
        this->mUsage = usage;
        this->mLevel = level;
    }
    DemPropertyOf(DemPropertyOf const&) = default;
};

class DemStringProperty : public DemPropertyOf<DemStringProperty, Vell::FormatCodecStringProperty> {
public:
    // The text's byte count is its maximum.
    DemStringProperty(Vell::StringBuffer const& text, unsigned int nameId, unsigned int descriptionId,
                      DemPropertyId id, bool required);
    ~DemStringProperty() override;
};

class DemIntProperty : public DemPropertyOf<DemIntProperty, Vell::FormatCodecIntProperty> {
public:
    // Value, default and both limits are `value`.
    DemIntProperty(int value, unsigned int nameId, unsigned int descriptionId, DemPropertyId id, bool required);
    ~DemIntProperty() override;
};

class DemDoubleProperty : public DemPropertyOf<DemDoubleProperty, Vell::FormatCodecDoubleProperty> {
public:
    // Value, default and both limits are `value`.
    DemDoubleProperty(double value, unsigned int nameId, unsigned int descriptionId, DemPropertyId id, bool required);
    ~DemDoubleProperty() override;
};

class DemBooleanProperty : public DemPropertyOf<DemBooleanProperty, Vell::FormatCodecBooleanProperty> {
public:
    DemBooleanProperty(bool value, unsigned int nameId, unsigned int descriptionId, DemPropertyId id, bool required);
    ~DemBooleanProperty() override;
};

// A year, as DEM headers hold their dates.
class DemDateProperty : public DemPropertyOf<DemDateProperty, Vell::FormatCodecDateProperty> {
public:
    DemDateProperty(int date, unsigned int nameId, unsigned int descriptionId, DemPropertyId id, bool required);
    ~DemDateProperty() override;
};

class DemPointProperty : public DemPropertyOf<DemPointProperty, Vell::FormatCodecPointProperty> {
public:
    DemPointProperty(double x, double y, unsigned int nameId, unsigned int descriptionId, DemPropertyId id,
                     bool required);
    ~DemPointProperty() override;
};

class DemLatLonProperty : public DemPropertyOf<DemLatLonProperty, Vell::FormatCodecLatLonProperty> {
public:
    // A position the contract class cannot hold leaves the property unset.
    DemLatLonProperty(int latitudeDegrees, unsigned int latitudeMinutes, double latitudeSeconds, int longitudeDegrees,
                      unsigned int longitudeMinutes, double longitudeSeconds, unsigned int nameId,
                      unsigned int descriptionId, DemPropertyId id, bool required);
    ~DemLatLonProperty() override;
};

class DemExclusivePropertySet
    : public DemPropertyOf<DemExclusivePropertySet, Vell::FormatCodecExclusivePropertySetInterface> {
public:
    DemExclusivePropertySet(unsigned int nameId, unsigned int descriptionId, DemPropertyId id, bool required);
    ~DemExclusivePropertySet() override;
};

// A value-less property: a choice of an exclusive set.
class DemVoidProperty : public DemPropertyOf<DemVoidProperty, Vell::FormatCodecPropertyInterface> {
public:
    DemVoidProperty(unsigned int nameId, unsigned int descriptionId, DemPropertyId id, bool required);
    ~DemVoidProperty() override;
};

// Frame 0's transparency: one 32-bit key, the void elevation's bits.
class DemTransparency : public DemPropertyOf<DemTransparency, Vell::FormatCodecTransparency> {
public:
    DemTransparency();
    ~DemTransparency() override;
};

// The gray and coloured views' transparency: with palette or gray alphas, level 0 transparent and
// every other opaque.
class DemVizTransparency : public DemPropertyOf<DemVizTransparency, Vell::FormatCodecTransparency> {
public:
    explicit DemVizTransparency(Model model);
    ~DemVizTransparency() override;
};

class DemSampleFormat : public DemPropertyOf<DemSampleFormat, Vell::FormatCodecSampleFormatProperty> {
public:
    explicit DemSampleFormat(SampleFormat format);
    ~DemSampleFormat() override;
};

class DemAssociation : public DemPropertyOf<DemAssociation, Vell::FormatCodecAssociation> {
public:
    DemAssociation(AssociationType type, int frameIndex);
    ~DemAssociation() override;
};

// The void elevation as a float; a DEM's void value has no other type.
class DemVoidData : public DemPropertyOf<DemVoidData, Vell::FormatCodecVoidDataProperty> {
public:
    DemVoidData();
    ~DemVoidData() override;

    // Changes nothing; true only for the float type it holds.
    bool setDataType(DataType type) override;
};

// Builds a DemPointProperty and appends a copy of it to the set (nothing for a null set).
void AppendPointProp(Vell::FormatCodecPropertySetIterator* set, double x, double y, DemProperty::DemPropertyId id,
                     unsigned int nameId, unsigned int descriptionId, bool required);
void AppendPointProp(Vell::FormatCodecPropertySetIterator* set, DEMXYCoord const& point,
                     DemProperty::DemPropertyId id, unsigned int nameId, unsigned int descriptionId, bool required);

#endif
