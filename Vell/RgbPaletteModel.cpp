/*
 * Keeps a palette of 2 to 256 colours and converts palette indices to gray or RGB, and bitonal or
 * gray pixels to indices. The colours sit in an array of 256 entries, of which the first
 * mNumEntries form the palette. ConvertPaletteTo copies the palette into lookup tables when it is
 * built, so later changes to the model don't reach it. ConvertToPalette works the other way: its
 * constructor builds the palette that gives its output indices their colours. The alpha setters
 * are const and still change the entries, so holders of a const model can see its alpha change.
 */
#include "Vell/RgbPaletteModel.h"

#include "Vell/BitonalModel.h"
#include "Vell/ColorMath.h"
#include "Vell/ColorModelBase.h"
#include "Vell/ImagePixel.h"
#include "Vell/PixelRows.h"
#include "Vell/RgbGrayModel.h"
#include "Vell/StringBuffer.h"

#include <algorithm>
#include <cstdint>
#include <typeinfo>

namespace Vell {

using namespace ColorMath;

VELL_DEFINE_EXCEPTION(RgbPaletteModelException)

namespace {

// The top byte of the word is the alpha, here 255.
std::uint32_t const kOpaqueBlack = 0xff000000u;
std::uint32_t const kOpaqueMidGray = 0xff808080u;

// One filter class serves both targets and is told which by the typed stage. Unlike the lists of
// the float and 5-bit models, this one has no entry for the model itself.
constexpr ModelConversion kPaletteTo[] = {
    {DataModelAttributes::kRgbModel, &typedConversionStage<ConvertPaletteTo>},
    {DataModelAttributes::kRgbGrayModel, &typedConversionStage<ConvertPaletteTo>},
};

constexpr ModelConversion kPaletteFrom[] = {
    {DataModelAttributes::kBitonalModel, &typedConversionStage<ConvertToPalette>},
    {DataModelAttributes::kRgbGrayModel, &typedConversionStage<ConvertToPalette>},
};

// Throws a pointer made with new, so a handler has to catch RgbPaletteModelException* and not a
// reference.
[[noreturn]] void invalidEntries(char const* text)
{
    throw new RgbPaletteModelException(AsciiStringBuffer(text), RgbPaletteModelException::kInvalidEntries);
}

// Counts outside 2 to 256 are pulled to the nearer end: -5 gives 2 and 300 gives 256.
int clampedCount(int n) { return std::min(std::max(n, 2), 256); }

// Small palettes still use 8 bits: 2 or 16 colours give 8, and just a count below 2 gives 2.
int paletteBitsUsed(int n) { return n < 2 ? 2 : 8; }

// Counts from 2 to 256 take the bits of the pixel size itself; the count matters just when it is
// out of that range.
int bitsUsedForPixelSize(DataModelAttributes::BitsPerPixel bpp, int n)
{
    if (n < 2)
        return 2;
    if (n > 256)
        return 8;
    return DataModel::bitsPerPixel(bpp);
}

} // namespace

// ---- RgbPaletteModel ---------------------------------------------------------------------------

RgbPaletteModel::RgbPaletteModel(int n) : RgbModel(kRgbPaletteModel, kBits8, paletteBitsUsed(n)), mNumEntries(2)
{
    // All 256 entries are filled, not just those in use, because alpha reads any index from 0 to
    // 255.
    for (RgbColor& entry : mEntries)
        entry = RgbColor::fromWord(kOpaqueBlack);
    // Runs in the body because entryLimit needs the bits used, which the base class has set by
    // then. Both values compared are at least 2, so the count can't fall below 2.
    mNumEntries = std::min(clampedCount(n), entryLimit());
}

RgbPaletteModel::RgbPaletteModel(int n, RgbColor const* colours)
    : RgbModel(kRgbPaletteModel, kBits8, paletteBitsUsed(n)), mNumEntries(2)
{
    setUpEntries(n, colours);
}

RgbPaletteModel::RgbPaletteModel(int bitsUsed, int n, RgbColor const* colours)
    : RgbModel(kRgbPaletteModel, kBits8, bitsUsed), mNumEntries(2)
{
    setUpEntries(n, colours);
}

RgbPaletteModel::RgbPaletteModel(DataModelType type, BitsPerPixel bpp, int n)
    : RgbModel(type, bpp, bitsUsedForPixelSize(bpp, n)), mNumEntries(2)
{
    for (RgbColor& entry : mEntries)
        entry = RgbColor::fromWord(kOpaqueBlack);
    mNumEntries = std::min(clampedCount(n), entryLimit());
}

RgbPaletteModel::RgbPaletteModel(RgbPaletteModel const& other) : RgbModel(other), mNumEntries(other.mNumEntries)
{
    // Takes all 256 entries, as those past the count can hold values too, set by setEntries or
    // setAlpha.
    std::copy(other.mEntries, other.mEntries + 256, mEntries);
}

RgbPaletteModel::~RgbPaletteModel() = default;

// Gives the number of colours that the bits used can address: 4 bits give 16. The ends are held at
// 2 and 256, so the result fits mEntries and the shift stays small.
int RgbPaletteModel::entryLimit() const
{
    int const bits = bitsUsedPerPixel();
    if (bits <= 1)
        return 2;
    if (bits >= 8)
        return 256;
    return 1 << bits;
}

void RgbPaletteModel::setUpEntries(int n, RgbColor const* colours)
{
    // Entries never set read as opaque black.
    for (RgbColor& entry : mEntries)
        entry = RgbColor::fromWord(kOpaqueBlack);
    // A count below 2 still gives two entries: the first given colour, or black without colours,
    // and then mid gray. Even with n at 0, a colours pointer that is not null must have one colour
    // to read.
    if (n < 2) {
        if (colours != nullptr)
            mEntries[0] = colours[0];
        mEntries[1] = RgbColor::fromWord(kOpaqueMidGray);
        mNumEntries = 2;
        return;
    }
    // Colours beyond the limit are dropped: with 4 bits used, 20 colours leave a palette of the
    // first 16. Without colours the count still holds and the entries stay opaque black.
    mNumEntries = std::min(n, entryLimit());
    if (colours != nullptr)
        std::copy(colours, colours + mNumEntries, mEntries);
}

DataModelAttributes::DataModelType RgbPaletteModel::dataModelType() const { return kRgbPaletteModel; }

DataModelAttributes::PixelType RgbPaletteModel::pixelType() const { return kPixelPaletteIndex; }

DataModelAttributes::ChannelOrder RgbPaletteModel::channelOrder() const { return RgbModel::channelOrder(); }

// Passes on the bits used and just the entries in use, so in the copy those past the count are
// opaque black again. The count is at least 2, which keeps setUpEntries out of its short-palette
// branch.
DataModel* RgbPaletteModel::clone() const { return new RgbPaletteModel(bitsUsedPerPixel(), mNumEntries, mEntries); }

// Compares the bits used, the count and the red, green and blue of the entries in use. Alpha is
// left out, so two palettes that differ in transparency alone are equal.
bool RgbPaletteModel::operator==(DataModel const& other) const
{
    if (other.dataModelType() != kRgbPaletteModel)
        return false;
    // The cast to a reference throws std::bad_cast for an object that reports the palette type
    // without being an RgbPaletteModel.
    auto const& palette = dynamic_cast<RgbPaletteModel const&>(other);
    if (palette.bitsUsedPerPixel() != bitsUsedPerPixel() || palette.mNumEntries != mNumEntries)
        return false;
    for (int i = 0; i < mNumEntries; ++i) {
        RgbColor const& a = mEntries[i];
        RgbColor const& b = palette.mEntries[i];
        if (a.red() != b.red() || a.green() != b.green() || a.blue() != b.blue())
            return false;
    }
    return true;
}

bool RgbPaletteModel::operator!=(DataModel const& other) const { return !(*this == other); }

bool RgbPaletteModel::canConvertTo(ColorModelInterface const* target) const
{
    return ConversionList(kPaletteTo).has(target);
}

RowProviderInterface* RgbPaletteModel::getModelConversionTo(ColorModelInterface const* target,
                                                            RowProviderInterface* input) const
{
    return ConversionList(kPaletteTo).stage(target, input);
}

bool RgbPaletteModel::canConvertFrom(ColorModelInterface const* source) const
{
    return ConversionList(kPaletteFrom).has(source);
}

RowProviderInterface* RgbPaletteModel::getModelConversionFrom(ColorModelInterface const* source,
                                                              RowProviderInterface* input) const
{
    return ConversionList(kPaletteFrom).stage(source, input);
}

int RgbPaletteModel::numEntries() const { return mNumEntries; }

void RgbPaletteModel::setEntries(int first, int count, RgbColor const* colours)
{
    // Added in 64 bits, since first + count could overflow an int and slip past the check.
    std::int64_t const end = static_cast<std::int64_t>(first) + count;
    // The bound is entryLimit, not the count in use, and the count is not raised. With 2 entries
    // and 8 bits used, setting 5 colours from index 10 succeeds, and numEntries still gives 2. A
    // null pointer is accepted with a count of 0.
    if (first < 0 || count < 0 || end > entryLimit() || (count > 0 && colours == nullptr))
        invalidEntries("Attempt to set invalid palette entries");
    std::copy(colours, colours + count, mEntries + first);
}

void RgbPaletteModel::getEntries(int first, int count, RgbColor* colours) const
{
    std::int64_t const end = static_cast<std::int64_t>(first) + count;
    // Reading stops at the count in use, a tighter bound than the one in setEntries.
    if (first < 0 || count < 0 || end > mNumEntries || (count > 0 && colours == nullptr))
        invalidEntries("Attempt to get invalid palette entries");
    std::copy(mEntries + first, mEntries + first + count, colours);
}

// Covers the whole array, while isTransparent and isOpaque stop at the count in use. In a new
// palette of 2 entries, index 5 has alpha 255, yet isOpaque gives false for it. Outside 0 to 255
// the answer is 0.
std::uint8_t RgbPaletteModel::alpha(int index) const
{
    return index >= 0 && index < 256 ? mEntries[index].alpha() : 0;
}

void RgbPaletteModel::setAlpha(int index, std::uint8_t alpha) const
{
    if (index >= 0 && index < 256)
        mEntries[index].setAlpha(alpha);
}

// Partial alpha is neither transparent nor opaque: an entry with 128 gives false here and in
// isOpaque.
bool RgbPaletteModel::isTransparent(int index) const
{
    return index >= 0 && index < mNumEntries && mEntries[index].alpha() == 0;
}

bool RgbPaletteModel::isOpaque(int index) const
{
    return index >= 0 && index < mNumEntries && mEntries[index].alpha() == 255;
}

// Indices past the count in use are ignored, although setAlpha would change them.
void RgbPaletteModel::setTransparent(int index) const
{
    if (index >= 0 && index < mNumEntries)
        mEntries[index].setAlpha(0);
}

void RgbPaletteModel::setOpaque(int index) const
{
    if (index >= 0 && index < mNumEntries)
        mEntries[index].setAlpha(255);
}

// Finds the smallest squared distance in red, green and blue; alpha is ignored. The comparison is
// strict, so of several equally near entries the lowest index wins. An exact match ends the
// search.
int RgbPaletteModel::nearestColorIndex(RgbColor colour) const
{
    int best = 0;
    // The largest possible distance is 3 * 65025 = 195075, so the first entry always replaces this
    // start value.
    int bestDistance = 200000; // above 3 * 255^2
    for (int i = 0; i < mNumEntries; ++i) {
        int const dr = static_cast<int>(mEntries[i].red()) - colour.red();
        int const dg = static_cast<int>(mEntries[i].green()) - colour.green();
        int const db = static_cast<int>(mEntries[i].blue()) - colour.blue();
        int const distance = dr * dr + dg * dg + db * db;
        if (distance < bestDistance) {
            best = i;
            bestDistance = distance;
            if (distance == 0)
                break;
        }
    }
    return best;
}

// ---- ConvertPaletteTo --------------------------------------------------------------------------

ConvertPaletteTo::ConvertPaletteTo(RowProviderInterface* input, DataModelAttributes::DataModelType target)
    : mTarget(target)
{
    connectSource(input);
    auto const& palette = sourceModelAs<RgbPaletteModel>(DataModelAttributes::kRgbPaletteModel, "ConvertPaletteTo");
    // getNextRow takes one whole byte as an index, so palettes with another pixel size are
    // rejected.
    if (palette.bitsPerPixel() != DataModelAttributes::kBits8)
        rejectInput("ConvertPaletteTo");
    // Indices beyond the palette read as opaque black.
    RgbColor entries[256];
    for (RgbColor& entry : entries)
        entry = RgbColor::fromWord(kOpaqueBlack);
    int const n = palette.numEntries();
    palette.getEntries(0, n, entries);
    bool opaque = true;
    // Fills all 256 slots because a row byte can have any value, which lets getNextRow and convert
    // look it up without a range check. The opaque flag depends on the entries in use alone.
    for (int i = 0; i < 256; ++i) {
        mTable[i] = entries[i].word();
        mLevels[i] = grayOfExtended(entries[i].red(), entries[i].green(), entries[i].blue());
        if (i < n)
            opaque = opaque && entries[i].alpha() == 255;
    }
    if (target == DataModelAttributes::kRgbGrayModel) {
        RgbGrayModel gray;
        // Gray pixels have no alpha byte, so the alpha moves into the gray model, stored by level.
        // When two entries share a level, the later one decides its alpha.
        for (int i = 0; i < n; ++i)
            gray.setAlpha(mLevels[i], entries[i].alpha());
        setUp(gray);
    } else if (target == DataModelAttributes::kRgbModel) {
        // A palette whose entries in use all have alpha 255 is declared as 24 bits; a single entry
        // below 255 makes it 32.
        setUp(RgbModel(opaque ? 24 : 32));
    } else {
        rejectInput("ConvertPaletteTo");
    }
}

ConvertPaletteTo::~ConvertPaletteTo() = default;

void ConvertPaletteTo::getNextRow(DataBuffer& row)
{
    unsigned char const* in = pullRow(row);
    unsigned char* out = row.dataPtr();
    if (mTarget == DataModelAttributes::kRgbGrayModel) {
        for (int x = 0; x < mWidth; ++x)
            out[x] = mLevels[in[x]];
    } else {
        // An entry's word holds all four channels, so one store writes the whole pixel.
        for (int x = 0; x < mWidth; ++x)
            store32(out + 4 * x, mTable[in[x]]);
    }
}

void ConvertPaletteTo::convert(ImagePixel& pixel) const
{
    if (pixel.pixelType() != DataModelAttributes::kPixelPaletteIndex)
        return;
    unsigned const index = pixel.data()[0];
    if (mTarget == DataModelAttributes::kRgbGrayModel) {
        setPixelValue(pixel, DataModelAttributes::kPixelGray, &mLevels[index], 1);
    } else {
        unsigned char out[4];
        store32(out, mTable[index]);
        setPixelValue(pixel, DataModelAttributes::kPixelRgba, out, 4);
    }
}

// ---- ConvertToPalette --------------------------------------------------------------------------

ConvertToPalette::ConvertToPalette(RowProviderInterface* input, DataModelAttributes::DataModelType source)
    : mSource(source)
{
    connectSource(input);
    if (source == DataModelAttributes::kBitonalModel) {
        auto const& bitonal = sourceModelAs<BitonalModel>(source, "ConvertToPalette");
        // The order fixes the meaning of the indices: black is 0 and white is 1, matching the
        // bytes written by getNextRow and convert.
        RgbColor const colours[2] = {RgbColor(0, 0, 0, bitonal.alpha(0)), RgbColor(255, 255, 255, bitonal.alpha(1))};
        setUp(RgbPaletteModel(2, colours));
    } else if (source == DataModelAttributes::kRgbGrayModel) {
        sourceModelAs<RgbGrayModel>(source, "ConvertToPalette");
        RgbColor colours[256];
        // The counter is an int because an 8-bit one would wrap from 255 to 0 and the loop would
        // not end. Entry v is the gray of level v, for example entry 128 is (128, 128, 128), fully
        // opaque.
        for (int v = 0; v < 256; ++v) {
            auto const level = static_cast<std::uint8_t>(v);
            colours[v] = RgbColor(level, level, level, 255);
        }
        setUp(RgbPaletteModel(256, colours));
    } else {
        rejectInput("ConvertToPalette");
    }
}

ConvertToPalette::~ConvertToPalette() = default;

void ConvertToPalette::getNextRow(DataBuffer& row)
{
    if (mSource == DataModelAttributes::kRgbGrayModel) {
        // Level v is index v: the bytes need no change.
        pullRowInto(row);
        return;
    }
    unsigned char const clear = 0;
    unsigned char const set = 1;
    // Each bit of the packed row becomes a whole byte, 0 or 1, which is the index itself.
    PixelRows::expandBits<1>(pullRow(row), mWidth, row.dataPtr(), &clear, &set);
}

void ConvertToPalette::convert(ImagePixel& pixel) const
{
    // A pixel that is already an index is left alone; with a bitonal source a second pass would
    // turn index 7 into 1.
    if (pixel.pixelType() == DataModelAttributes::kPixelPaletteIndex)
        return;
    unsigned char index = pixel.data()[0];
    // Any nonzero bitonal byte becomes index 1, since just entries 0 and 1 are in use. A gray
    // level passes through as its own index.
    if (mSource == DataModelAttributes::kBitonalModel)
        index = index != 0 ? 1 : 0;
    setPixelValue(pixel, DataModelAttributes::kPixelPaletteIndex, &index, 1);
}

} // namespace Vell
