#ifndef VELL_FORMATCODECPROPERTYINTERFACE_H
#define VELL_FORMATCODECPROPERTYINTERFACE_H

#include "Vell/StringBuffer.h"

#include <cstdint>

namespace Vell {

// Base of every typed codec property. Properties travel as clones owned by whoever receives them.
class FormatCodecPropertyInterface {
public:
    enum PropertyIdentifier : std::int32_t {
        kCodecSpecific = 0,     // found by its name
        kUnused = 1,
        kCompression = 2,
        kDensity = 3,
        kDataOrganization = 4,
        kAssociation = 5,
        kTransparency = 6,
        kCorrelation = 7,
        kColor = 8,
        kMultispectralReferenceName = 9,
        kMultispectralBandName = 10,
        kMultispectralBucket = 11,
        kLatLon = 12,
        kPoint = 13,
        kSampleFormat = 14,
        kVoidData = 15,
        kCorrelationSet = 16
    };

    // What getDataType answers: the kind of value a property carries.
    enum PropertyDataType : std::int32_t {
        kDataVoid = 0,          // the no-data value property; its value type is its own
        kDataNone = 1,          // presence and name are the information
        kDataBoolean = 2,
        kDataInt = 3,
        kDataDouble = 4,
        kDataString = 5,
        kDataInclusiveSet = 6,  // properties that all apply
        kDataExclusiveSet = 7,  // alternatives of which one is selected
        kDataDate = 8,
        kDataStructured = 9     // read through the class's own operations
    };

    // A codec class that derives from the base directly sets identifier and data type itself.
    FormatCodecPropertyInterface();
    FormatCodecPropertyInterface(PropertyIdentifier identifier, int dataType);
    FormatCodecPropertyInterface(FormatCodecPropertyInterface const& other);
    FormatCodecPropertyInterface& operator=(FormatCodecPropertyInterface const&) = delete;
    virtual ~FormatCodecPropertyInterface();

    virtual FormatCodecPropertyInterface* clone() const = 0;
    virtual PropertyIdentifier getIdentifier() const;
    virtual int getDataType() const;
    virtual bool isRequired() const;
    virtual bool isContextSensitive() const;
    virtual StringBuffer const& getDescription() const;
    virtual StringBuffer const& getName() const;
    virtual int getUsage() const;
    virtual int getLevel() const;

protected:
    // Codec classes fill these in their constructors.
    PropertyIdentifier mIdentifier;
    int mDataType;
    bool mRequired;
    bool mContextSensitive;
    StringBuffer mName;
    StringBuffer mDescription;
    int mUsage;
    int mLevel;
};

// Supplies clone() for a concrete property class: a heap copy of the whole Derived object made
// by its copy constructor. A class deriving from a concrete property must clone itself again
// (derive through this template once more), or its clones are cut down to the base.
template <class Derived, class Base = FormatCodecPropertyInterface>
class FormatCodecClonableProperty : public Base {
public:
    using Base::Base;

    FormatCodecPropertyInterface* clone() const override
    {
        return new Derived(static_cast<Derived const&>(*this));
    }
};

} // namespace Vell

#endif
