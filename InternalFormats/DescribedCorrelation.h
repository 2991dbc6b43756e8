// A file's own correlation with the text that describes its coordinate system.
#ifndef VELL_INTERNALFORMATS_DESCRIBEDCORRELATION_H
#define VELL_INTERNALFORMATS_DESCRIBEDCORRELATION_H

#include "Vell/FormatCodecCorrelation.h"
#include "Vell/StringBuffer.h"

#include <string>

namespace InternalFormats {

// The base of the ECW and JPEG 2000 correlations; each derives its clone through
// Vell::FormatCodecClonableProperty.
class DescribedCorrelation : public Vell::FormatCodecCorrelation {
public:
    bool hasCoordinateSystemDescription() const override;
    void getCoordinateSystemDescription(Vell::StringBuffer& description) const override;

protected:
    DescribedCorrelation();
    DescribedCorrelation(DescribedCorrelation const& other);
    ~DescribedCorrelation() override;

    // Stores the text, zero-terminated, in the library's default character type.
    void setDescription(std::string const& text);
    // Name and description from the internal resource texts.
    void setTexts(unsigned int nameId, unsigned int descriptionId);

    Vell::StringBuffer mCoordinateSystemDescription;
};

} // namespace InternalFormats

#endif
