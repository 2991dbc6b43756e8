// The georeference and the datum and projection texts of a JPEG 2000 file.
#include "InternalFormats/JPEG2000/Jpeg2000Correlation.h"

#include "InternalFormats/InternalFormatsResourceFinder.h"

#include <strings.h>

namespace {

// Builds the properties that carry a JPEG 2000 file's georeference: a correlation placed from the
// file information, and text properties for the datum and the projection. Names come from string
// resources, except that the default correlation loads none. The text "RAW" stands for no
// coordinate system and decides what goes into the description.
unsigned int const kCorrelationName = 17111;
unsigned int const kCorrelationDescription = 17112;
unsigned int const kDatumName = 17117;
unsigned int const kProjectionName = 17118;

} // namespace

namespace Jpeg2000Texts {

bool isRaw(std::string const& text) { return strcasecmp(text.c_str(), "RAW") == 0; }

} // namespace Jpeg2000Texts

Jpeg2000Correlation::Jpeg2000Correlation() { mUsage = 2; }

Jpeg2000Correlation::Jpeg2000Correlation(InternalFormats::ViewFileInfo const& info)
{
    setTexts(kCorrelationName, kCorrelationDescription);
    mUsage = 1;
    InternalFormats::placeCorrelation(*this, info);
    // The projection counts only once there is a datum: with a RAW datum no description is
    // composed here, whatever the projection says.
    if (!Jpeg2000Texts::isRaw(info.datum))
        setDescription(Jpeg2000Texts::isRaw(info.projection) ? info.datum : info.datum + " / " + info.projection);
}

Jpeg2000Correlation::Jpeg2000Correlation(Jpeg2000Correlation const& other) = default;

Jpeg2000Correlation::~Jpeg2000Correlation() = default;

Jpeg2000StringProperty::Jpeg2000StringProperty(Vell::StringBuffer const& text, TypeId type)
    : FormatCodecClonableProperty(text, text.numDataBytes()), mTypeId(type)
{
    mIdentifier = kAssociation;
    mUsage = 2;
    // A type other than kDatum gets the projection's name.
    InternalFormatsResourceFinder::formatLoadString(type == kDatum ? kDatumName : kProjectionName, mName);
}

Jpeg2000StringProperty::Jpeg2000StringProperty(Jpeg2000StringProperty const& other) = default;

Jpeg2000StringProperty::~Jpeg2000StringProperty() = default;

Jpeg2000StringProperty::TypeId Jpeg2000StringProperty::getTypeId() const { return mTypeId; }

Jpeg2000PropertySetIterator::Jpeg2000PropertySetIterator() = default;
