/*
 * Keeps the attributes common to codec properties and answers them through plain getters; there
 * are no setters, so values are written by the constructors here and in deriving classes.
 */
#include "Vell/FormatCodecPropertyInterface.h"

namespace Vell {

FormatCodecPropertyInterface::FormatCodecPropertyInterface() : FormatCodecPropertyInterface(kCodecSpecific, kDataNone)
{
}

// Starts as neither required nor context sensitive, with -1 for usage and level, so a deriving
// constructor writes just what differs; the property sets, for instance, put the level at 1.
FormatCodecPropertyInterface::FormatCodecPropertyInterface(PropertyIdentifier identifier, int dataType)
    : mIdentifier(identifier), mDataType(dataType), mRequired(false), mContextSensitive(false), mName(),
      mDescription(), mUsage(-1), mLevel(-1)
{
}

FormatCodecPropertyInterface::FormatCodecPropertyInterface(FormatCodecPropertyInterface const& other) = default;

FormatCodecPropertyInterface::~FormatCodecPropertyInterface() = default;

FormatCodecPropertyInterface::PropertyIdentifier FormatCodecPropertyInterface::getIdentifier() const
{
    return mIdentifier;
}

int FormatCodecPropertyInterface::getDataType() const { return mDataType; }

bool FormatCodecPropertyInterface::isRequired() const { return mRequired; }

bool FormatCodecPropertyInterface::isContextSensitive() const { return mContextSensitive; }

// The reference is to a member, so it must not be used after the property is destroyed.
StringBuffer const& FormatCodecPropertyInterface::getDescription() const { return mDescription; }

StringBuffer const& FormatCodecPropertyInterface::getName() const { return mName; }

int FormatCodecPropertyInterface::getUsage() const { return mUsage; }

int FormatCodecPropertyInterface::getLevel() const { return mLevel; }

} // namespace Vell
