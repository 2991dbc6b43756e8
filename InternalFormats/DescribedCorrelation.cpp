// A file's own correlation with the text that describes its coordinate system.
#include "InternalFormats/DescribedCorrelation.h"

#include "InternalFormats/InternalFormatsResourceFinder.h"

namespace InternalFormats {

// Holds the name, description and coordinate system text that a file's own correlation reports.
// Derived classes fill them through setTexts and setDescription; until then the coordinate system
// text is empty but terminated.
DescribedCorrelation::DescribedCorrelation() { setDescription(std::string()); }

DescribedCorrelation::DescribedCorrelation(DescribedCorrelation const& other) = default;

DescribedCorrelation::~DescribedCorrelation() = default;

bool DescribedCorrelation::hasCoordinateSystemDescription() const
{
    // The terminator is counted, so an empty text has one byte and means no description, while
    // "NAD27" has six.
    return mCoordinateSystemDescription.numDataBytes() > 1;
}

void DescribedCorrelation::getCoordinateSystemDescription(Vell::StringBuffer& description) const
{
    description = mCoordinateSystemDescription;
}

void DescribedCorrelation::setDescription(std::string const& text)
{
    mCoordinateSystemDescription.set(static_cast<int>(text.size() + 1), reinterpret_cast<unsigned char const*>(text.c_str()),
                                     Vell::StringBuffer::defaultCharacterType());
}

void DescribedCorrelation::setTexts(unsigned int nameId, unsigned int descriptionId)
{
    InternalFormatsResourceFinder::formatLoadString(nameId, mName);
    InternalFormatsResourceFinder::formatLoadString(descriptionId, mDescription);
}

} // namespace InternalFormats
