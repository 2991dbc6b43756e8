// The builders of vertical shears: the streaming shear's class by model, and the shears done by
// turning columns into rows through a temporary image.
#include "Vell/YShearBuilders.h"

#include "Vell/DataBuffer.h"
#include "Vell/DataModel.h"
#include "Vell/Image.h"
#include "Vell/Orient.h"
#include "Vell/PlainModelTargets.h"
#include "Vell/RowComposer.h"
#include "Vell/StringBuffer.h"
#include "Vell/TiledImage.h"
#include "Vell/XShearFactory.h"
#include "Vell/YShear.h"

#include <climits>
#include <cmath>
#include <memory>

namespace Vell {
namespace {

using DMA = DataModelAttributes;

// Throws by pointer, as the exceptions in this library are caught: a handler for
// ImageFilterException by reference would not match. Being noreturn, it can end a failed check
// without a return after it.
[[noreturn]] void refuseYBuild(char const* text, ImageFilterException::ExceptionType type)
{
    throw new ImageFilterException(AsciiStringBuffer(text), type);
}

// kNone doubles as the refusal: callers test the family and nothing else.
enum class YFamily { kNone, kGray, kRgb };

// On a refusal, model and conversion may already be filled in, so they mean something only when
// family is not kNone. A null conversion means that the input's own model is sheared as it stands.
struct YChoice {
    YFamily family = YFamily::kNone;
    bool rgbTransparency = false;
    DataModel const* model = nullptr;
    DataModel const* conversion = nullptr;
};

// Both the yes-or-no query and the builder decide through this function, so they cannot disagree.
// It only inspects the input. The targets come from the caller, who keeps them alive for as long
// as a conversion pointer obtained from them is in use.
YChoice chooseY(RowProviderInterface const* input, double const& shear, bool transparency,
              PlainModelTargets const& targets)
{
    YChoice choice;
    if (input == nullptr || input->dataModel() == nullptr || !std::isfinite(shear))
        return choice;
    Size const in = input->size();
    if (in.width < 1 || in.height < 1)
        return choice;
    DataModel const& model = *input->dataModel();
    choice.conversion = targets.targetFor(model, PlainModelTargets::kBitonalGrayPaletteRgb);
    choice.model = choice.conversion != nullptr ? choice.conversion : &model;
    DataModel const& seen = *choice.model;
    choice.rgbTransparency = transparency;
    YFamily family = YFamily::kNone;
    // The case is chosen on the model after conversion, so the plain case sees only plain models
    // that found no conversion target.
    switch (seen.dataModelType()) {
    case DMA::kPlainDataModel:
        if (seen.bitsPerPixel() == DMA::kBits1 || seen.bitsPerPixel() == DMA::kBits8)
            family = YFamily::kGray;
        break;
    case DMA::kBitonalModel:
        family = YFamily::kGray;
        break;
    case DMA::kRgbGrayModel:
        // Gray rows have no room for alpha, so levels that are see-through need the four-byte
        // path, but only if the caller asked for transparency.
        family = transparency && hasSeeThroughLevel(seen) ? YFamily::kRgb : YFamily::kGray;
        break;
    case DMA::kRgbModel:
    case DMA::kRgbPaletteModel:
        family = YFamily::kRgb;
        break;
    default:
        break;
    }
    if (family == YFamily::kNone)
        return choice;
    bool const rgb = family == YFamily::kRgb;
    RgbModel const rgba(32);
    RgbGrayModel const gray;
    // The family's rows must also be reachable from this model: 32-bit RGB for one, gray for the
    // other. The cast gives both branches of the conditional one common base type, without which
    // it would not compile.
    if (!connectsTo(seen, rgb ? static_cast<DataModel const&>(rgba) : gray))
        return choice;
    // The shear's own limits on its output and window, checked before anything is built.
    double const grow = std::ceil(std::fabs(shear) * (in.width - 1.0));
    // Computed in double so that the limits can be tested without overflowing int. With width 101
    // and shear 0.25, grow is 25; an RGB slot takes 101 * 4 + 8 = 412 bytes and the window of 26
    // slots 10712, while gray needs 26 * 109 = 2834.
    double const slotBytes = static_cast<double>(in.width) * (rgb ? 4 : 1) + 8.0;
    if (static_cast<double>(in.height) + grow > INT_MAX || (grow + 1.0) * slotBytes > INT_MAX)
        return choice;
    // Set last, so each earlier return leaves kNone behind.
    choice.family = family;
    return choice;
}

// The fill as a clear colour of `model`'s pixels: converted through the input when that is a
// filter, and relabelled for plain data, whose fill is its value bytes. False when it is of
// another kind of pixel.
bool clearColourFor(RowProviderInterface const* input, ImagePixel fill, DataModel const& model, ImagePixel& clear)
{
    if (auto const* filter = dynamic_cast<ImageFilter const*>(input))
        filter->convertColor(fill);
    if (model.dataModelType() == DMA::kPlainDataModel)
        fill.setPixelType(model.pixelType());
    // Written even when the result is false, so callers use it only after a true result. The
    // caller's own fill is a separate copy and stays unchanged.
    clear = fill;
    return fill.pixelType() == model.pixelType();
}

// Pastes `input` (consumed) into the bottom rows of `body`, reads those rows back as columns, shears
// them horizontally by -shear and writes them back as columns over the whole image.
void shearColumns(TiledImage& body, RowProviderInterface* input, Size const& in, double const& shear,
                  ImagePixel const& fill, Shear::Quality quality, bool transparency, bool raw)
{
    // The added rows lie above the input. For 10 input rows and a growth of 2 the body has 12
    // rows, top is 2, and the input fills rows 2 to 11.
    int const top = body.size().height - in.height;
    body.paste(input, Offset(0, top), false);
    RowProviderInterface* columns = body.read(in, Offset(0, top), kColumnsRightBottomToTop);
    if (columns == nullptr)
        refuseYBuild("Y shear: the temporary image cannot be read", ImageFilterException::kInvalidInput);
    // When no shear is built the columns provider is still ours, hence the delete below; otherwise
    // the shear takes it over.
    RowProviderInterface* sheared = newXShearFilter(columns, -shear, fill, quality, transparency, raw);
    if (sheared == nullptr) {
        delete columns;
        refuseYBuild("Y shear: no horizontal shear reads the temporary image", ImageFilterException::kNoValidInputs);
    }
    // The columns are read from the same image that this paste writes, so no second image is
    // needed. Writing starts at row 0 because each sheared column now spans the full grown height.
    body.columnarPaste(sheared, Offset(0, 0));
}

} // namespace

int tiledYShearGrowth(int width, double const& shear)
{
    // Rounds halves up, unlike the streaming shear, which takes the ceiling. Width 4 and shear 0.4
    // give floor(1.2 + 0.5) = 1 row here against 2 there; shear 0.5 gives floor(2.0) = 2.
    double const growth = std::floor(std::fabs(shear) * (width - 1.0) + 0.5);
    // Written as a negated comparison so that NaN, which fails every ordering test, is refused
    // too. Infinity is caught by the second test, before the cast to int could overflow.
    if (!(growth >= 0.0) || growth > INT_MAX)
        return -1;
    return static_cast<int>(growth);
}

bool pipelinedYShearAccepts(RowProviderInterface const* input, double const& shear, bool transparency)
{
    PlainModelTargets const targets;
    return chooseY(input, shear, transparency, targets).family != YFamily::kNone;
}

RowProviderInterface* newPipelinedYShear(RowProviderInterface* input, double const& shear, ImagePixel fill,
                                         Shear::Quality quality, bool transparency)
{
    PlainModelTargets const targets;
    YChoice const choice = chooseY(input, shear, transparency, targets);
    if (choice.family == YFamily::kNone)
        return nullptr;
    // The fill is given in the terms of the input, so it goes through the input's filters first,
    // before a conversion stage is put on top.
    if (auto const* filter = dynamic_cast<ImageFilter const*>(input))
        filter->convertColor(fill);
    RowProviderInterface* head = input;
    if (choice.conversion != nullptr) {
        head = PlainModelTargets::convert(input, *choice.conversion);
        if (head == nullptr)
            return nullptr;
    }
    bool const rounded = quality != Shear::kInterpolated;
    try {
        if (choice.family == YFamily::kRgb) {
            if (rounded)
                return new RgbYShearRounded(head, shear, fill, choice.rgbTransparency);
            return new RgbYShearInterpolated(head, shear, fill, choice.rgbTransparency);
        }
        // Plain rows carry their level in the value bytes: the same bytes read as gray.
        if (choice.model->dataModelType() == DMA::kPlainDataModel)
            fill.setPixelType(DMA::kPixelGray);
        if (rounded)
            return new GrayYShearRounded(head, shear, fill);
        return new GrayYShearInterpolated(head, shear, fill);
    } catch (ImageFilterException* e) {
        // A shear that could not connect its input left it to us; our conversion holds the caller's.
        if (head != input && e->getExceptionType() == ImageFilterException::kNoValidInputs)
            delete head;
        // With type kInvalidInput the head is not deleted: the cases that leave the input with the
        // caller were ruled out by chooseY, and a fill of the wrong type has already released the
        // input along with the shear. Deleting it here would free it twice.
        throw;
    }
}

TiledYShear::TiledYShear(RowProviderInterface* input, double const& shear, ImagePixel fill, bool transparency,
                         bool raw)
    : mNegatedShear(-shear), mRowsRemaining(0), mImageRows(nullptr)
{
    // Everything that can be refused is checked before the input becomes ours.
    if (input == nullptr || input->dataModel() == nullptr)
        refuseYBuild("No valid inputs", ImageFilterException::kNoValidInputs);
    if (!std::isfinite(shear))
        refuseYBuild("TiledYShear: the shear factor is not finite", ImageFilterException::kInvalidInput);
    Size const in = input->size();
    if (in.width < 1 || in.height < 1)
        refuseYBuild("TiledYShear: an input without pixels", ImageFilterException::kInvalidInput);
    int const growth = tiledYShearGrowth(in.width, shear);
    // Subtracting from INT_MAX keeps the test itself from overflowing; it relies on growth being
    // non-negative, which is tested first.
    if (growth < 0 || in.height > INT_MAX - growth)
        refuseYBuild("TiledYShear: the output is too large", ImageFilterException::kInvalidInput);
    DataModel const& model = *input->dataModel();
    // Width and height are swapped because the horizontal shear will see the input's columns as
    // its rows.
    Size const columns(in.height, in.width);
    if (!xShearAccepts(&model, columns, -shear, transparency, raw))
        refuseYBuild("TiledYShear: no horizontal shear reads the input's model", ImageFilterException::kNoValidInputs);
    ImagePixel clear(model.pixelType());
    if (!clearColourFor(input, fill, model, clear))
        refuseYBuild("TiledYShear: the fill is not a pixel of the input's model", ImageFilterException::kInvalidInput);

    // From here the input is ours: an error of the temporary image releases it.
    std::unique_ptr<RowProviderInterface> taken(input);
    // The model seen so far is reached through the input, which the paste consumes. The clone
    // outlives that and is still needed by init further down.
    std::unique_ptr<DataModel> kept(model.clone());
    mInputSize = in;
    mOutputSize = Size(in.width, in.height + growth);
    std::unique_ptr<TiledImage> body(new TiledImage);
    body->construct_temporary(mOutputSize, kept.get(), clear, DataModel::kTileSizeRecommended);
    // Whole-pixel shifts are fixed here, matching the growth already used for the output height.
    // The release hands the input to the paste, so from this call on it is no longer guarded here.
    shearColumns(*body, taken.release(), in, shear, clear, Shear::kRounded, transparency, raw);
    RowProviderInterface* rows = body->read(mOutputSize, Offset(0, 0));
    if (rows == nullptr)
        refuseYBuild("TiledYShear: the temporary image cannot be read", ImageFilterException::kInvalidInput);
    // The image goes right after the provider that reads it.
    RowProviderInterface* served = new TemporaryImageRows(body.get(), nullptr, rows);
    // Given up only once the serving object exists: if its allocation had thrown, the image would
    // still be freed by the unique_ptr.
    body.release();
    init(mOutputSize, *kept);
    connectInput(served);
    // A second pointer to the provider wrapped in served. Rows are fetched through it directly,
    // but this class does not delete it.
    mImageRows = rows;
    mRowsRemaining = mOutputSize.height;
}

TiledYShear::~TiledYShear() = default;

void TiledYShear::getNextRow(DataBuffer& out)
{
    if (mRowsRemaining <= 0)
        return;
    mImageRows->getNextRow(out);
    // Counted after the read, so a row whose read throws is not counted as delivered.
    --mRowsRemaining;
}

int TiledYShear::rowsRemaining() { return mRowsRemaining; }

void TiledYShear::skipRows(int count)
{
    if (count < 0)
        refuseYBuild("TiledYShear: a negative number of rows to skip", ImageFilterException::kInvalidInput);
    // Skipping past the end stops at the end: with 3 rows left, a count of 10 skips 3 and leaves
    // none remaining.
    if (count > mRowsRemaining)
        count = mRowsRemaining;
    auto* composer = dynamic_cast<RowComposer*>(mImageRows);
    // The scratch row is needed only when rows have to be read to be dropped; a composer can step
    // over them, so the buffer is then given no size.
    DataBuffer scratch(composer == nullptr ? mImageRows->bytesPerRow() : 0);
    for (int i = 0; i < count; ++i) {
        if (composer != nullptr)
            composer->skipNextRow();
        else
            mImageRows->getNextRow(scratch);
        --mRowsRemaining;
    }
}

// Ownership changes in the middle. Up to the conversion a refusal returns null and leaves the
// input alone; once a conversion stage holds the input, or the image exists, failure is reported
// by exception instead.
RowProviderInterface* newYShear(RowProviderInterface* input, double const& shear, Image*& image, ImagePixel fill,
                                Shear::Quality quality, bool transparency, bool raw)
{
    image = nullptr;
    if (input == nullptr || input->dataModel() == nullptr || !std::isfinite(shear))
        return nullptr;
    Size const in = input->size();
    // An empty input is folded into the same -1 that marks an excessive growth, so the next test
    // refuses both.
    int const growth = in.width < 1 || in.height < 1 ? -1 : tiledYShearGrowth(in.width, shear);
    if (growth < 0 || in.height > INT_MAX - growth)
        return nullptr;
    DataModel const& model = *input->dataModel();
    PlainModelTargets const targets;
    DataModel const* conversion = raw ? nullptr : targets.targetFor(model, PlainModelTargets::kGrayRgb);
    DataModel const& imageModel = conversion != nullptr ? *conversion : model;
    if (!xShearAccepts(&imageModel, Size(in.height, in.width), -shear, transparency, raw))
        return nullptr;
    ImagePixel clear(imageModel.pixelType());
    RowProviderInterface* head = input;
    if (conversion == nullptr) {
        if (!clearColourFor(input, fill, model, clear))
            return nullptr;
    } else {
        head = PlainModelTargets::convert(input, *conversion);
        if (head == nullptr)
            return nullptr;
        // The fill goes through head, not input, so that it also passes the new conversion stage
        // and ends up in the image's terms. On failure deleting head takes the input with it,
        // which is why this branch throws where the one above returns null.
        if (!clearColourFor(head, fill, imageModel, clear)) {
            delete head;
            refuseYBuild("newYShear: the fill is not a pixel of the converted model",
                         ImageFilterException::kInvalidInput);
        }
    }
    DataModel::TileSize tileSize = DataModel::kTileSizeRecommended;
    if (imageModel.dataModelType() == DMA::kRgbGrayModel)
        tileSize = DataModel::kTileSize128;
    else if (imageModel.dataModelType() == DMA::kRgbModel)
        tileSize = DataModel::kTileSize64;
    Size const size(in.width, in.height + growth);
    try {
        image = new Image(size, &imageModel, clear, tileSize);
    } catch (...) {
        if (head != input)
            delete head;
        throw;
    }
    // The column reads and writes of shearColumns belong to TiledImage, so the representation
    // behind the image is needed. On failure the image is not deleted, since the caller already
    // holds it through the reference.
    auto* body = dynamic_cast<TiledImage*>(Internal::getRep(image));
    if (body == nullptr) {
        delete head;
        refuseYBuild("newYShear: the image is not tiled", ImageFilterException::kInvalidInput);
    }
    shearColumns(*body, head, in, shear, clear, quality, transparency, raw);
    return body->read(size, Offset(0, 0));
}

RowProviderInterface* newYShear(RowProviderInterface* input, double const& shear, Image*& image, ImagePixel fill,
                                bool transparency)
{
    return newYShear(input, shear, image, fill, Shear::kInterpolated, transparency, false);
}

} // namespace Vell
