// The georeference an ECW file carries in its own header.
#include "InternalFormats/ECW/EcwCorrelation.h"

namespace {

// Builds the correlation of an ECW file from its view information: fixed texts, placement, then a
// description joined from datum and projection.
unsigned int const kNameText = 2104;
unsigned int const kCorrelationDescriptionText = 2105;

std::string orUnknown(std::string const& text) { return text.empty() ? std::string("Unknown") : text; }

} // namespace

EcwCorrelation::EcwCorrelation(InternalFormats::ViewFileInfo const& info)
{
    setTexts(kNameText, kCorrelationDescriptionText);
    mUsage = 1;
    InternalFormats::placeCorrelation(*this, info);
    // An empty datum with projection "UTM11" gives "Unknown UTM11".
    setDescription(orUnknown(info.datum) + " " + orUnknown(info.projection));
}

EcwCorrelation::EcwCorrelation(EcwCorrelation const& other) = default;

EcwCorrelation::~EcwCorrelation() = default;

// The constructor puts in at least "Unknown Unknown", so there is text in every case.
bool EcwCorrelation::hasCoordinateSystemDescription() const { return true; }

EcwPropertySetIterator::EcwPropertySetIterator() = default;
