// The georeference an ECW file carries in its own header, and the ECW frame's property set.
#ifndef VELL_INTERNALFORMATS_ECW_ECWCORRELATION_H
#define VELL_INTERNALFORMATS_ECW_ECWCORRELATION_H

#include "InternalFormats/DescribedCorrelation.h"
#include "InternalFormats/ViewFileInfo.h"
#include "Vell/FormatCodecPropertySet.h"

// Placed by the file information: the lower-left corner, the cell sizes and their units. Its
// coordinate system reads "datum projection", "Unknown" standing for an empty text.
class EcwCorrelation : public Vell::FormatCodecClonableProperty<EcwCorrelation, InternalFormats::DescribedCorrelation> {
public:
    explicit EcwCorrelation(InternalFormats::ViewFileInfo const& info);
    EcwCorrelation(EcwCorrelation const& other);
    ~EcwCorrelation() override;

    // Always true, even for an unknown datum and projection.
    bool hasCoordinateSystemDescription() const override;
};

class EcwPropertySetIterator : public Vell::FormatCodecPropertySetIterator {
public:
    EcwPropertySetIterator();
    using Vell::FormatCodecPropertySetIterator::appendProperty;
    using Vell::FormatCodecPropertySetIterator::setProperty;
};

#endif
