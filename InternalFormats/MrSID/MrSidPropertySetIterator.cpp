// The properties of a MrSID frame.
#include "InternalFormats/MrSID/MrSidPropertySetIterator.h"

#include "InternalFormats/MrSID/MrSidCorrelation.h"
#include "InternalFormats/MrSID/MrSidSampleFormat.h"
#include "mrsid/lti_image.h"

// Fills the set while it is being constructed. Both properties are built as locals that die when
// their block or the constructor ends, so the set relies on appendProperty keeping a copy. The
// image is tested for null before its colour space is read, so a null image gets no sample format.
MrSidPropertySetIterator::MrSidPropertySetIterator(DororoDire::LTIImage* image)
{
    MrSidCorrelation const correlation(image);
    if (correlation.isValid())
        appendProperty(&correlation);
    if (image != nullptr && image->getColorSpace() == DororoDire::LTIColorSpace::Gray &&
        image->getDataType() == DororoDire::LTIDataType::Uint16) {
        MrSidSampleFormat const format(Vell::FormatCodecSampleFormatProperty::kUnsignedInteger);
        appendProperty(&format);
    }
}

MrSidPropertySetIterator::~MrSidPropertySetIterator() = default;

Vell::FormatCodecPropertyInterface* MrSidPropertySetIterator::appendProperty(
    Vell::FormatCodecPropertyInterface const* property)
{
    // The qualified name reaches the base class; an unqualified call would recurse into this
    // method without end.
    return FormatCodecPropertySetIterator::appendProperty(property);
}
