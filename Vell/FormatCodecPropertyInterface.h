#ifndef VELL_FORMATCODECPROPERTYINTERFACE_H
#define VELL_FORMATCODECPROPERTYINTERFACE_H

#include "Vell/StringBuffer.h"

#include <cstdint>

namespace Vell {

// Base of every typed codec property. Properties travel as clones owned by whoever receives them.
class FormatCodecPropertyInterface {
public:
    enum PropertyIdentifier : std::int32_t {
        kCodecSpecific = 0,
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
    PropertyIdentifier mIdentifier;
    int mDataType;
    bool mRequired;
    bool mContextSensitive;
    StringBuffer mName;
    StringBuffer mDescription;
    int mUsage;
    int mLevel;
};

} // namespace Vell

#endif
