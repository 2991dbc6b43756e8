// The PNG codec's properties: one class per chunk it reads and writes, and its two encoder settings.
#ifndef VELLFORMATS_PNG_PNGPROPERTIES_H
#define VELLFORMATS_PNG_PNGPROPERTIES_H

#include "Vell/FormatCodecProperties.h"
#include "Vell/FormatCodecPropertyInterface.h"
#include "Vell/FormatCodecPropertySet.h"
#include "Vell/StringBuffer.h"
#include "VellFormats/PNG/PngFormatCodec.h"

#include <png.h>

#include <cstdint>
#include <vector>

// Every class reads itself from a libpng reader's info record (the constructor taking png and
// info) and writes itself into a libpng writer's info record before png_write_info, answering
// whether it set anything. Values read are in the terms of the rows the reader delivers: 16-bit
// samples by their high byte, 2- and 4-bit gray levels scaled to 8 bits (x 85, x 17) and 1-bit
// gray as 0 and 1; writing converts back to the depth of the header already set. Nothing here
// throws by itself, but libpng may reject a value: its error callback then raises out of write().

// What the chunk properties that have no library-wide identifier share.
class PngCustomProperty {
public:
    PngCustomProperty(PngFormatCodec::PngIdentifier id, bool writeBefore);
    PngCustomProperty(PngCustomProperty const& other);
    PngCustomProperty& operator=(PngCustomProperty const&) = delete;
    virtual ~PngCustomProperty();

    PngFormatCodec::PngIdentifier pngId() const { return mPngId; }
    // Whether the chunk precedes the palette in a file; libpng orders chunks itself.
    virtual bool writeBefore() const;
    virtual bool write(png_struct* png, png_info* info) const = 0;

private:
    PngFormatCodec::PngIdentifier mPngId;
    bool mWriteBefore;
};

// The members of the composite properties.
class PngIntegerProperty : public Vell::FormatCodecClonableProperty<PngIntegerProperty, Vell::FormatCodecIntProperty> {
public:
    PngIntegerProperty(int lower, int upper, int value);
    void setStrings(Vell::StringBuffer const& name, Vell::StringBuffer const& description);
};

class PngDoubleProperty
    : public Vell::FormatCodecClonableProperty<PngDoubleProperty, Vell::FormatCodecDoubleProperty> {
public:
    PngDoubleProperty(double const& lower, double const& upper, double const& value);
    void setStrings(Vell::StringBuffer const& name, Vell::StringBuffer const& description);
};

class PngStringProperty
    : public Vell::FormatCodecClonableProperty<PngStringProperty, Vell::FormatCodecStringProperty> {
public:
    PngStringProperty(Vell::StringBuffer const& value, int maximumBytes);
    void setStrings(Vell::StringBuffer const& name, Vell::StringBuffer const& description);
};

// One alternative of an enumeration: its name is all it carries.
class PngVoidProperty : public Vell::FormatCodecClonableProperty<PngVoidProperty> {
public:
    PngVoidProperty(Vell::StringBuffer const& name, Vell::StringBuffer const& description);
};

class PngEnumProperty
    : public Vell::FormatCodecClonableProperty<PngEnumProperty, Vell::FormatCodecExclusivePropertySetInterface> {
public:
    explicit PngEnumProperty(int count);
    PngEnumProperty(int count, Vell::StringBuffer const& name, Vell::StringBuffer const& description);
    void setStrings(Vell::StringBuffer const& name, Vell::StringBuffer const& description);
    // Entries are created in order, from 0.
    void createEntry(int index, Vell::StringBuffer const& name, Vell::StringBuffer const& description);
};

// tRNS. Gray images: 256 alphas by delivered level, the transparent one 0 (a value outside the
// bit depth marks none); palette images: the chunk's alphas, the rest 255, carrying the chunk's
// entry count; RGB images: one key colour of three bytes. RGBA images and images without tRNS
// read as the alpha channel model.
class PngTransparency
    : public Vell::FormatCodecClonableProperty<PngTransparency, Vell::FormatCodecTransparency> {
public:
    // The model of a colour type (0 gray alphas, 3 palette alphas, 2 key colours, else the alpha
    // channel), without values.
    explicit PngTransparency(int colorType);
    PngTransparency(png_struct* png, png_info* info);

    // Palette images: the alphas of as many entries as the property counts, at most the palette's;
    // RGB images: the key colour; gray images: the first level of alpha 0 among the counted ones.
    bool write(png_struct* png, png_info* info) const;

private:
    static Model modelOf(int colorType);
};

// pHYs: per centimetre when the file says per metre, else the plain ratio.
class PngDensity : public Vell::FormatCodecClonableProperty<PngDensity, Vell::FormatCodecDensity> {
public:
    // 1 x 1 per centimetre.
    PngDensity();
    PngDensity(png_struct* png, png_info* info);

    // Densities in both directions, with or without units.
    int getCapabilty() const override;
    // Per inch and per centimetre as per metre; without units, each value scaled by tens to 1000
    // or more. Values that give no positive 32-bit count write nothing.
    bool write(png_struct* png, png_info* info) const;
};

// bKGD: gray levels (bitonal for 1-bit images), palette indexes, or RGB in bytes 0 to 2.
class PngBackground : public Vell::FormatCodecClonableProperty<PngBackground, Vell::FormatCodecColorProperty> {
public:
    PngBackground();
    PngBackground(png_struct* png, png_info* info);

    // Only a colour whose pixel type fits the header's colour type is written.
    bool write(png_struct* png, png_info* info) const;
};

class PngGamma : public Vell::FormatCodecClonableProperty<PngGamma, Vell::FormatCodecDoubleProperty>,
                 public PngCustomProperty {
public:
    // 0.45455.
    PngGamma();
    // The file's gamma, or 0.45455 without one.
    PngGamma(png_struct* png, png_info* info);

    bool write(png_struct* png, png_info* info) const override;
};

// sCAL: width (member 0), height (1) and unit (2: 0 none, 1 metre, 2 radian).
class PngScale
    : public Vell::FormatCodecClonableProperty<PngScale, Vell::FormatCodecInclusivePropertySetInterface>,
      public PngCustomProperty {
public:
    PngScale();
    PngScale(png_struct* png, png_info* info);

    // libpng knows only metres and radians: without a unit nothing is written.
    bool write(png_struct* png, png_info* info) const override;

private:
    void build(double width, double height, int unit);
};

// oFFs: x (member 0), y (1) and unit (2: 0 pixel, 1 micrometre).
class PngPageOffset
    : public Vell::FormatCodecClonableProperty<PngPageOffset, Vell::FormatCodecInclusivePropertySetInterface>,
      public PngCustomProperty {
public:
    PngPageOffset();
    PngPageOffset(png_struct* png, png_info* info);

    bool write(png_struct* png, png_info* info) const override;

private:
    void build(int x, int y, int unit);
};

// sRGB: the rendering intent is the selected entry.
class PngSRGB
    : public Vell::FormatCodecClonableProperty<PngSRGB, Vell::FormatCodecExclusivePropertySetInterface>,
      public PngCustomProperty {
public:
    PngSRGB();
    PngSRGB(png_struct* png, png_info* info);

    // Entries 0 to 3 also set the intent.
    void setSelectedIndex(int index) override;
    int intent() const { return mIntent; }
    // sRGB with the gAMA and cHRM that go with it.
    bool write(png_struct* png, png_info* info) const override;

private:
    void build();

    int mIntent;
};

// hIST of palette images. Nothing is read, and entries are only ever overwritten, so the
// property holds none unless made with some.
class PngHistogram : public Vell::FormatCodecClonableProperty<PngHistogram>, public PngCustomProperty {
public:
    PngHistogram();
    PngHistogram(png_struct* png, png_info* info);

    int numEntries() const;
    // Overwrite or copy out the first min(count, entries) entries.
    void setHistogram(int count, unsigned short const* values);
    void getHistogram(int count, unsigned short* values) const;
    // Only an entry per palette colour is written.
    bool write(png_struct* png, png_info* info) const override;

private:
    std::vector<unsigned short> mEntries;
};

// sBIT of gray images.
class PngGraySignificantBits
    : public Vell::FormatCodecClonableProperty<PngGraySignificantBits, Vell::FormatCodecIntProperty>,
      public PngCustomProperty {
public:
    // 8.
    PngGraySignificantBits();
    // The chunk's gray value; without one the bit depth below 8, else 0.
    PngGraySignificantBits(png_struct* png, png_info* info);

    // Values 2 and 4 write nothing.
    bool write(png_struct* png, png_info* info) const override;
};

// tEXt and zTXt entries by keyword; written as zTXt.
class PngText : public Vell::FormatCodecClonableProperty<PngText, Vell::FormatCodecStringProperty>,
                public PngCustomProperty {
public:
    enum Keyword : std::int32_t {
        kTitle = 0,
        kAuthor = 1,
        kDescription = 2,
        kCopyright = 3,
        kCreationTime = 4,
        kSoftware = 5,
        kDisclaimer = 6,
        kWarning = 7,
        kSource = 8,
        kComment = 9
    };

    static char const* const mcpKeywords[10];

    // The value is also the default.
    PngText(Keyword keyword, Vell::StringBuffer const& value, int maximumBytes);

    // The keyword's text; null outside the enumeration.
    static char const* getString(Keyword keyword);
    // The codec identifier of a keyword's property; the keyword of an identifier (kTitle for
    // identifiers that are no text).
    static PngFormatCodec::PngIdentifier idOf(Keyword keyword);
    static Keyword keywordOf(PngFormatCodec::PngIdentifier id);
    Keyword keyword() const { return mKeyword; }
    void getKeyword(Vell::StringBuffer& keyword) const;
    // Single-byte values only, up to their first zero byte.
    bool write(png_struct* png, png_info* info) const override;

private:
    Keyword mKeyword;
};

// One zlib level among the compression alternatives.
class PngCompressionType : public Vell::FormatCodecClonableProperty<PngCompressionType> {
public:
    explicit PngCompressionType(int level);
    int type() const { return mZlibLevel; }

private:
    int mZlibLevel;
};

// The zlib level of the writer: 0, 1, 3, 6 or 9.
class PngCompression
    : public Vell::FormatCodecClonableProperty<PngCompression, Vell::FormatCodecExclusivePropertySetInterface> {
public:
    // Selects `level` when offered, else 6.
    explicit PngCompression(int level);

    // False, keeping the selection, for a level not offered.
    bool selectCompression(int level);
    // 6 for an entry that holds no level.
    int getCompressionType(int index) const;
    // Sets the level; answers false, as it writes no chunk.
    bool write(png_struct* png, png_info* info) const;
};

// Whether the writer interlaces (Adam7).
class PngInterlacing
    : public Vell::FormatCodecClonableProperty<PngInterlacing, Vell::FormatCodecBooleanProperty>,
      public PngCustomProperty {
public:
    // False.
    PngInterlacing();
    PngInterlacing(png_struct* png, png_info* info);

    // True sets Adam7 in the header already set.
    bool write(png_struct* png, png_info* info) const override;
};

#endif
