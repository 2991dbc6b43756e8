// The georeference a MrSID file carries itself, as the codec's correlation property.
#ifndef VELL_INTERNALFORMATS_MRSID_MRSIDCORRELATION_H
#define VELL_INTERNALFORMATS_MRSID_MRSIDCORRELATION_H

#include "Vell/FormatCodecCorrelation.h"

namespace DororoDire {
class LTIImage;
} // namespace DororoDire

// The image's geo coordinates name the centre of the upper-left pixel with y growing upwards;
// the insertion point is the lower-left corner of the lower-left pixel. Valid only when the
// image found a georeference of its own (not the implicit grid) whose numbers are finite.
// Scale, resolution units and coordinate-system description keep the base's defaults.
class MrSidCorrelation : public Vell::FormatCodecClonableProperty<MrSidCorrelation, Vell::FormatCodecCorrelation> {
public:
    // A null image gives an invalid correlation. The image is not owned.
    explicit MrSidCorrelation(DororoDire::LTIImage* image);
    MrSidCorrelation(MrSidCorrelation const& other);
    ~MrSidCorrelation() override;

private:
    DororoDire::LTIImage* mImage;
    int mHeight;
    int mWidth;
};

#endif
