// The PNG codec's property set, and the sets of a read frame and of a write template.
#ifndef VELLFORMATS_PNG_PNGPROPERTYSETITERATOR_H
#define VELLFORMATS_PNG_PNGPROPERTYSETITERATOR_H

#include "Vell/FormatCodecPropertySet.h"
#include "VellFormats/PNG/PngProperties.h"

#include <png.h>

class PngDecoder;

// Holds copies of what it is given, as every property set does.
class PngPropertySetIterator : public Vell::FormatCodecPropertySetIterator {
public:
    PngPropertySetIterator();
    PngPropertySetIterator(PngPropertySetIterator const& other);
    ~PngPropertySetIterator() override;
};

namespace PngLocal {

// The properties of a file read up to its image data, appended in this order: transparency (RGBA
// images or tRNS), gamma, density (both values above 0), background, sRGB, scale, page offset,
// gray significant bits (gray images with sBIT or below 8 bits), interlacing (Adam7 only), then
// one text per tEXt and zTXt entry (keywords outside the ten read as titles).
void addPngProperties(png_struct* png, png_info* info, Vell::FormatCodecPropertySetIterator* set);
// The same for the codec's own reader, which knows whether gamma and sRGB came from their chunks.
void addPngProperties(PngDecoder const& decoder, Vell::FormatCodecPropertySetIterator* set);
// The properties a writer offers, with their default values, for the colour type of the header
// (gray before one is set).
void createPngProperties(png_struct* png, png_info* info, Vell::FormatCodecPropertySetIterator* set);
// The same for a PNG colour type.
void createPngProperties(int colorType, Vell::FormatCodecPropertySetIterator* set);

// Whether a text entry is one the codec reads (tEXt or zTXt, not iTXt).
bool isReadableText(png_text const& entry);
// The text property of a readable entry, the caller's.
PngText* newTextProperty(PngText::Keyword keyword, png_text const& entry);

} // namespace PngLocal

#endif
