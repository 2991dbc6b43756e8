// The properties of a MrSID frame: the file's own correlation and the sample format.
#ifndef VELL_INTERNALFORMATS_MRSID_MRSIDPROPERTYSETITERATOR_H
#define VELL_INTERNALFORMATS_MRSID_MRSIDPROPERTYSETITERATOR_H

#include "Vell/FormatCodecPropertySet.h"

namespace DororoDire {
class LTIImage;
} // namespace DororoDire

// Holds the image's correlation when valid, then a sample format (unsigned) for a gray image of
// unsigned 16-bit samples; the frame appends the valid side-file correlations after them.
class MrSidPropertySetIterator : public Vell::FormatCodecPropertySetIterator {
public:
    explicit MrSidPropertySetIterator(DororoDire::LTIImage* image);
    ~MrSidPropertySetIterator() override;

    // Keeps a copy; answers it, or null when nothing was stored.
    Vell::FormatCodecPropertyInterface* appendProperty(Vell::FormatCodecPropertyInterface const* property);
};

#endif
