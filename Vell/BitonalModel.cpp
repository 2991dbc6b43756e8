/*
 * Converts one-bit rows and single pixels to 8-bit gray, a two-entry palette or 32-bit RGB, and
 * 8-bit gray back to one bit. The model looks its counterpart up in one of two tables, whose entry
 * builds a filter over the input provider. A filter's constructor connects the source, reads its
 * alphas and sets up the output model. After that getNextRow converts whole rows and convert
 * single pixels, and the two must agree on every value.
 */
#include "Vell/BitonalModel.h"

#include "Vell/ColorMath.h"
#include "Vell/ColorModelBase.h"
#include "Vell/ImagePixel.h"
#include "Vell/PixelRows.h"
#include "Vell/RgbPaletteModel.h"

namespace Vell {

using namespace ColorMath;

namespace {

// Each target listed here needs a case in the ConvertBitonalTo constructor, or asking for it ends
// in rejectInput.
constexpr ModelConversion kBitonalTo[] = {
    {DataModelAttributes::kRgbModel, &typedConversionStage<ConvertBitonalTo>},
    {DataModelAttributes::kRgbPaletteModel, &typedConversionStage<ConvertBitonalTo>},
    {DataModelAttributes::kRgbGrayModel, &typedConversionStage<ConvertBitonalTo>},
};

constexpr ModelConversion kBitonalFrom[] = {
    {DataModelAttributes::kRgbGrayModel, &conversionStage<GrayToBitonal>},
};

} // namespace

// ---- BitonalModel ------------------------------------------------------------------------------

BitonalModel::BitonalModel() : RgbGrayModel(kBitonalModel, kBits1) {}

BitonalModel::~BitonalModel() = default;

DataModelAttributes::DataModelType BitonalModel::dataModelType() const { return kBitonalModel; }

DataModelAttributes::PixelType BitonalModel::pixelType() const { return kPixelBitonal; }

DataModel* BitonalModel::clone() const
{
    auto* copy = new BitonalModel();
    // The constructor sets no alphas, so both are carried over by hand; a bitonal pixel uses no
    // levels but 0 and 1.
    copy->setAlpha(0, alpha(0));
    copy->setAlpha(1, alpha(1));
    return copy;
}

bool BitonalModel::canConvertTo(ColorModelInterface const* target) const
{
    // Reads the same table as getModelConversionTo, so the answer and the stage that is built
    // cannot disagree.
    return ConversionList(kBitonalTo).has(target);
}

RowProviderInterface* BitonalModel::getModelConversionTo(ColorModelInterface const* target,
                                                         RowProviderInterface* input) const
{
    return ConversionList(kBitonalTo).stage(target, input);
}

bool BitonalModel::canConvertFrom(ColorModelInterface const* source) const
{
    return ConversionList(kBitonalFrom).has(source);
}

RowProviderInterface* BitonalModel::getModelConversionFrom(ColorModelInterface const* source,
                                                           RowProviderInterface* input) const
{
    return ConversionList(kBitonalFrom).stage(source, input);
}

// ---- ConvertBitonalTo --------------------------------------------------------------------------

ConvertBitonalTo::ConvertBitonalTo(RowProviderInterface* input, DataModelAttributes::DataModelType target)
    : mTarget(target), mTable{}
{
    connectSource(input, BitonalModel());
    auto const& bitonal = sourceModelAs<BitonalModel>(DataModelAttributes::kBitonalModel, "ConvertBitonalTo");
    // Alpha goes in the top byte above the colour: with both alphas 255 the words are 0xff000000
    // and 0xffffffff. The cast keeps the shift out of a signed int's sign bit.
    mTable[0] = static_cast<std::uint32_t>(bitonal.alpha(0)) << 24;
    mTable[1] = static_cast<std::uint32_t>(bitonal.alpha(1)) << 24 | 0xffffffu;
    switch (target) {
    case DataModelAttributes::kRgbGrayModel: {
        RgbGrayModel gray;
        // The rows will hold levels 0 and 255, so the alpha of white moves from index 1 to index
        // 255.
        gray.setAlpha(0, bitonal.alpha(0));
        gray.setAlpha(255, bitonal.alpha(1));
        setUp(gray);
        break;
    }
    case DataModelAttributes::kRgbModel:
        setUp(RgbModel(32));
        break;
    case DataModelAttributes::kRgbPaletteModel: {
        // Black is entry 0 and white entry 1, which lets the source bit serve as the palette index
        // unchanged.
        RgbColor const colours[2] = {RgbColor::fromWord(mTable[0]), RgbColor::fromWord(mTable[1])};
        setUp(RgbPaletteModel(2, colours));
        break;
    }
    default:
        rejectInput("ConvertBitonalTo");
    }
}

ConvertBitonalTo::~ConvertBitonalTo() = default;

void ConvertBitonalTo::getNextRow(DataBuffer& row)
{
    unsigned char const* in = pullRow(row);
    unsigned char* out = row.dataPtr();
    switch (mTarget) {
    case DataModelAttributes::kRgbGrayModel: {
        unsigned char const black = 0;
        unsigned char const white = 255;
        // Writes one byte a pixel, from the most significant bit down: a first byte of 0xA0 at
        // width 3 gives 255, 0, 255.
        PixelRows::expandBits<1>(in, mWidth, out, &black, &white);
        break;
    }
    case DataModelAttributes::kRgbPaletteModel: {
        unsigned char const black = 0;
        unsigned char const white = 1;
        PixelRows::expandBits<1>(in, mWidth, out, &black, &white);
        break;
    }
    // The RGB target, four bytes a pixel, the only one the constructor sets up besides the two
    // above.
    default: {
        unsigned char black[4];
        unsigned char white[4];
        store32(black, mTable[0]);
        store32(white, mTable[1]);
        PixelRows::expandBits<4>(in, mWidth, out, black, white);
        break;
    }
    }
}

void ConvertBitonalTo::convert(ImagePixel& pixel) const
{
    // A pixel of another type is left untouched.
    if (pixel.pixelType() != DataModelAttributes::kPixelBitonal)
        return;
    // Folds any nonzero byte to 1, so the bit stays a valid index into the two-entry mTable.
    unsigned const bit = pixel.data()[0] != 0 ? 1 : 0;
    switch (mTarget) {
    case DataModelAttributes::kRgbGrayModel: {
        unsigned char const level = bit != 0 ? 255 : 0;
        setPixelValue(pixel, DataModelAttributes::kPixelGray, &level, 1);
        break;
    }
    case DataModelAttributes::kRgbPaletteModel: {
        unsigned char const index = static_cast<unsigned char>(bit);
        setPixelValue(pixel, DataModelAttributes::kPixelPaletteIndex, &index, 1);
        break;
    }
    default: {
        unsigned char out[4];
        store32(out, mTable[bit]);
        setPixelValue(pixel, DataModelAttributes::kPixelRgba, out, 4);
        break;
    }
    }
}

// ---- GrayToBitonal -----------------------------------------------------------------------------

GrayToBitonal::GrayToBitonal(RowProviderInterface* input)
{
    connectSource(input, RgbGrayModel());
    auto const& gray = sourceModelAs<RgbGrayModel>(DataModelAttributes::kRgbGrayModel, "GrayToBitonal");
    BitonalModel bitonal;
    // Only the alphas of the two extreme levels survive; those of levels 1 to 254 have no place in
    // a two-level model.
    bitonal.setAlpha(0, gray.alpha(0));
    bitonal.setAlpha(1, gray.alpha(255));
    setUp(bitonal);
}

GrayToBitonal::~GrayToBitonal() = default;

void GrayToBitonal::getNextRow(DataBuffer& row)
{
    PixelRows::packGrayToBits(pullRow(row), mWidth, row.dataPtr());
}

void GrayToBitonal::convert(ImagePixel& pixel) const
{
    if (pixel.pixelType() != DataModelAttributes::kPixelGray)
        return;
    // 127 gives black and 128 white; the packed rows have to split at the same level.
    unsigned char const bit = pixel.data()[0] > 127 ? 1 : 0;
    setPixelValue(pixel, DataModelAttributes::kPixelBitonal, &bit, 1);
}

} // namespace Vell
