// The side-file georeference set of an image.
#include "VellFormats/Correlation/CorrelationPropertySetIterator.h"

#include "Vell/FileSpecifier.h"
#include "VellFormats/Correlation/FormatCodecResourceCorrelation.h"
#include "VellFormats/Correlation/FormatCodecTabCorrelation.h"
#include "VellFormats/Correlation/FormatCodecWorldCorrelation.h"

// Fills the inherited property list with one correlation object per kind of side file, the kinds
// depending on the mode. Reading hands codec, image and finder to each correlation so that it can
// look for an existing file; writing hands over the image alone. The pointer constructor delegates
// to the reference one, so the members are chosen in one place.
CorrelationPropertySetIterator::CorrelationPropertySetIterator(Mode mode, Vell::ImageFormatCodec const& codec,
                                                               Vell::FileSpecifier const& image,
                                                               Vell::FindFileInterface* finder)
    : Vell::FormatCodecPropertySetIterator(3)
{
    if (mode == kRead) {
        FormatCodecWorldCorrelation const world(codec, image, finder);
        FormatCodecResourceCorrelation const resource(codec, image, finder);
        FormatCodecTabCorrelation const tab(codec, image, finder);
        appendProperty(&world);
        appendProperty(&resource);
        appendProperty(&tab);
    } else {
        FormatCodecWorldCorrelation const world(image);
        FormatCodecResourceCorrelation const resource(image);
        appendProperty(&world);
        appendProperty(&resource);
    }
}

// A null pointer becomes a default-constructed specifier, a temporary that lives until the
// delegated constructor has returned.
CorrelationPropertySetIterator::CorrelationPropertySetIterator(Mode mode, Vell::ImageFormatCodec const& codec,
                                                               Vell::FileSpecifier const* image,
                                                               Vell::FindFileInterface* finder)
    : CorrelationPropertySetIterator(mode, codec, image != nullptr ? *image : Vell::FileSpecifier(), finder)
{
}

CorrelationPropertySetIterator::~CorrelationPropertySetIterator() = default;
