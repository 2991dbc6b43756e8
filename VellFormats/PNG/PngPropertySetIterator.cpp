// The PNG codec's property set, and the sets of a read frame and of a write template.
#include "VellFormats/PNG/PngPropertySetIterator.h"

#include "VellFormats/PNG/PngDecoder.h"

#include <climits>
#include <cstring>
#include <memory>

// Turns libpng's info record into property objects, and builds the default set a writer starts
// from. The two addPngProperties overloads meet in appendReadSet and differ only in where the
// gamma and sRGB flags come from; the two createPngProperties overloads meet in the one taking a
// colour type. Properties are built as short-lived locals, which works because the set keeps
// copies. For text entries, isReadableText has to pass before newTextProperty is called, since the
// latter narrows the length to int and reads the text unchecked.
PngPropertySetIterator::PngPropertySetIterator() = default;

PngPropertySetIterator::PngPropertySetIterator(PngPropertySetIterator const& other) = default;

PngPropertySetIterator::~PngPropertySetIterator() = default;

namespace {

void appendReadSet(png_struct* png, png_info* info, bool hasGamma, bool hasSrgb,
                   Vell::FormatCodecPropertySetIterator& set)
{
    int const colorType = png_get_color_type(png, info);
    // RGBA images get this property even without a tRNS chunk; gray images with alpha do not.
    if (colorType == PNG_COLOR_TYPE_RGB_ALPHA || png_get_valid(png, info, PNG_INFO_tRNS) != 0) {
        PngTransparency const transparency(png, info);
        set.appendProperty(&transparency);
    }
    if (hasGamma) {
        PngGamma const gamma(png, info);
        set.appendProperty(&gamma);
    }
    if (png_get_valid(png, info, PNG_INFO_pHYs) != 0) {
        PngDensity const density(png, info);
        // Starting from 0 means a direction that getValues leaves unset drops the density, just as
        // a stored 0 does.
        double x = 0.0;
        double y = 0.0;
        density.getValues(x, y);
        if (x > 0.0 && y > 0.0)
            set.appendProperty(&density);
    }
    if (png_get_valid(png, info, PNG_INFO_bKGD) != 0) {
        PngBackground const background(png, info);
        set.appendProperty(&background);
    }
    if (hasSrgb) {
        PngSRGB const srgb(png, info);
        set.appendProperty(&srgb);
    }
    if (png_get_valid(png, info, PNG_INFO_sCAL) != 0) {
        PngScale const scale(png, info);
        set.appendProperty(&scale);
    }
    if (png_get_valid(png, info, PNG_INFO_oFFs) != 0) {
        PngPageOffset const offset(png, info);
        set.appendProperty(&offset);
    }
    // A 4-bit gray image without sBIT still gets the property, with value 4; an 8-bit one without
    // sBIT gets none.
    if ((colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) &&
        (png_get_valid(png, info, PNG_INFO_sBIT) != 0 || png_get_bit_depth(png, info) < 8)) {
        PngGraySignificantBits const bits(png, info);
        set.appendProperty(&bits);
    }
    if (png_get_interlace_type(png, info) == PNG_INTERLACE_ADAM7) {
        PngInterlacing const interlacing(png, info);
        set.appendProperty(&interlacing);
    }
    // The array belongs to the info record, so nothing here frees it.
    png_textp texts = nullptr;
    int count = 0;
    png_get_text(png, info, &texts, &count);
    for (int i = 0; i < count && texts != nullptr; ++i) {
        if (!PngLocal::isReadableText(texts[i]))
            continue;
        // The match is exact, so a keyword that differs only in case or by a trailing space stays
        // a title. Entries that repeat a keyword are each appended on their own.
        PngText::Keyword keyword = PngText::kTitle;
        for (int k = PngText::kTitle; k <= PngText::kComment; ++k)
            if (texts[i].key != nullptr && std::strcmp(texts[i].key, PngText::mcpKeywords[k]) == 0)
                keyword = static_cast<PngText::Keyword>(k);
        // The new property is this loop's to delete; the smart pointer does so once the set has
        // its copy, and also if appending throws.
        std::unique_ptr<PngText const> const text(PngLocal::newTextProperty(keyword, texts[i]));
        set.appendProperty(text.get());
    }
}

} // namespace

namespace PngLocal {

void addPngProperties(png_struct* png, png_info* info, Vell::FormatCodecPropertySetIterator* set)
{
    if (png == nullptr || info == nullptr || set == nullptr)
        return;
    appendReadSet(png, info, png_get_valid(png, info, PNG_INFO_gAMA) != 0, png_get_valid(png, info, PNG_INFO_sRGB) != 0,
                  *set);
}

void addPngProperties(PngDecoder const& decoder, Vell::FormatCodecPropertySetIterator* set)
{
    if (set == nullptr)
        return;
    appendReadSet(decoder.png(), decoder.info(), decoder.hasGammaChunk(), decoder.hasSrgbChunk(), *set);
}

void createPngProperties(png_struct* png, png_info* info, Vell::FormatCodecPropertySetIterator* set)
{
    // The colour type is only asked for when both pointers are set; otherwise the gray defaults
    // are used.
    createPngProperties(png != nullptr && info != nullptr ? png_get_color_type(png, info) : PNG_COLOR_TYPE_GRAY, set);
}

void createPngProperties(int colorType, Vell::FormatCodecPropertySetIterator* set)
{
    if (set == nullptr)
        return;
    PngTransparency const transparency(colorType);
    set->appendProperty(&transparency);
    PngCompression const compression(6);
    set->appendProperty(&compression);
    PngGamma const gamma;
    set->appendProperty(&gamma);
    PngDensity const density;
    set->appendProperty(&density);
    PngScale const scale;
    set->appendProperty(&scale);
    PngPageOffset const offset;
    set->appendProperty(&offset);
    // Each of the ten keywords is offered with an empty text and a limit of 4096 bytes.
    for (int k = PngText::kTitle; k <= PngText::kComment; ++k) {
        PngText const text(static_cast<PngText::Keyword>(k), Vell::AsciiStringBuffer(""), 4096);
        set->appendProperty(&text);
    }
    PngBackground const background;
    set->appendProperty(&background);
    PngSRGB const srgb;
    set->appendProperty(&srgb);
    // Offered for plain gray only, whereas appendReadSet also reports it for gray with alpha.
    if (colorType == PNG_COLOR_TYPE_GRAY) {
        PngGraySignificantBits const bits;
        set->appendProperty(&bits);
    }
    PngInterlacing const interlacing;
    set->appendProperty(&interlacing);
}

bool isReadableText(png_text const& entry)
{
    // Uncompressed entries have compression -1 and zTXt ones 0, so both pass, while iTXt starts at
    // 1. The length must stay below INT_MAX because newTextProperty adds 1 to it: INT_MAX - 1 is
    // the longest that still fits an int.
    return entry.compression < PNG_TEXT_COMPRESSION_zTXt + 1 && entry.key != nullptr && entry.text != nullptr &&
           entry.text_length < static_cast<std::size_t>(INT_MAX);
}

PngText* newTextProperty(PngText::Keyword keyword, png_text const& entry)
{
    // The extra byte covers the zero libpng puts after the text: 5 characters give 6 bytes, used
    // both as the limit and as the length copied.
    int const bytes = static_cast<int>(entry.text_length) + 1;
    // The constructor's value also becomes the default, so it gets an empty string and the file's
    // text follows through setValue.
    auto* text = new PngText(keyword, Vell::StringBuffer(0, Vell::StringBuffer::defaultCharacterType()), bytes);
    text->setValue(
        Vell::StringBuffer(bytes, reinterpret_cast<unsigned char const*>(entry.text), Vell::StringBuffer::kSingleByte));
    return text;
}

} // namespace PngLocal
