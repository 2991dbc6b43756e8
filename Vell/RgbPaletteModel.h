#ifndef VELL_RGBPALETTEMODEL_H
#define VELL_RGBPALETTEMODEL_H

#include "Vell/ConversionFilter.h"
#include "Vell/RgbColor.h"
#include "Vell/RgbModel.h"
#include "Vell/VELLException.h"

#include <cstdint>

namespace Vell {

VELL_DECLARE_EXCEPTION(RgbPaletteModelException, kInvalidEntries = 0);

// 8-bit indices into a table of up to 256 colours, each with its own alpha. At most
// min(256, 2^(bits used)) entries exist; entries never set read as opaque black.
class RgbPaletteModel : public RgbModel {
public:
    // n clamped to 2..256, every entry opaque black; bits used 8, or 2 when n was below 2.
    explicit RgbPaletteModel(int n);
    // Below 2 colours: the first colour and opaque mid-gray, bits used 2; else the first n
    // (at most 256), bits used 8.
    RgbPaletteModel(int n, RgbColor const* colours);
    // As above with the given bits used, the count clamped to min(256, 2^(bits used)).
    RgbPaletteModel(int bitsUsed, int n, RgbColor const* colours);
    // A palette of the given model type and pixel size, bits used from the pixel size.
    RgbPaletteModel(DataModelType type, BitsPerPixel bpp, int n);
    ~RgbPaletteModel() override;

    DataModelType dataModelType() const override;
    PixelType pixelType() const override;
    ChannelOrder channelOrder() const override;
    DataModel* clone() const override;
    // Equal bits used, entry counts and colours (alphas are not compared). Throws std::bad_cast
    // for an object that reports type 2 without being a palette model.
    bool operator==(DataModel const& other) const override;
    bool operator!=(DataModel const& other) const override;

    bool canConvertTo(ColorModelInterface const* target) const override;
    RowProviderInterface* getModelConversionTo(ColorModelInterface const* target,
                                               RowProviderInterface* input) const override;
    bool canConvertFrom(ColorModelInterface const* source) const override;
    RowProviderInterface* getModelConversionFrom(ColorModelInterface const* source,
                                                 RowProviderInterface* input) const override;

    virtual int numEntries() const;
    // Throws RgbPaletteModelException "Attempt to set invalid palette entries" when the range
    // does not lie within 0..min(256, 2^(bits used)) - 1; the count of entries does not change.
    virtual void setEntries(int first, int count, RgbColor const* colours);
    // Throws RgbPaletteModelException "Attempt to get invalid palette entries" when the range
    // does not lie within the entries.
    virtual void getEntries(int first, int count, RgbColor* colours) const;

    // Alphas of entries 0..255 (usable on a const model); other indices read 0 and set nothing.
    std::uint8_t alpha(int index) const;
    void setAlpha(int index, std::uint8_t alpha) const;
    bool isTransparent(int index) const;
    bool isOpaque(int index) const;
    void setTransparent(int index) const;
    void setOpaque(int index) const;

    // The first entry of least squared distance in red, green and blue.
    int nearestColorIndex(RgbColor colour) const;

private:
    RgbPaletteModel(RgbPaletteModel const& other);
    // Entries a palette of this bits used may hold: min(256, 2^(bits used)), at least 2.
    int entryLimit() const;
    void setUpEntries(int n, RgbColor const* colours);

    mutable RgbColor mEntries[256];
    std::int32_t mNumEntries;
};

// Palette rows to 8-bit RGB (1) or 8-bit gray (3).
class ConvertPaletteTo : public ConversionFilter {
public:
    ConvertPaletteTo(RowProviderInterface* input, DataModelAttributes::DataModelType target);
    ~ConvertPaletteTo() override;
    void getNextRow(DataBuffer& row) override;
    void convert(ImagePixel& pixel) const override;

private:
    DataModelAttributes::DataModelType mTarget;
    std::uint32_t mTable[256];
    std::uint8_t mLevels[256];
};

// Bitonal (4) or 8-bit gray (3) rows to a palette.
class ConvertToPalette : public ConversionFilter {
public:
    ConvertToPalette(RowProviderInterface* input, DataModelAttributes::DataModelType source);
    ~ConvertToPalette() override;
    void getNextRow(DataBuffer& row) override;
    void convert(ImagePixel& pixel) const override;

private:
    DataModelAttributes::DataModelType mSource;
};

} // namespace Vell

#endif
