// Oriented rotation: the split of an angle into an orientation and a small rest, the oriented
// copy and the small rotation over it, and the model conversion in front.
#include "Vell/OrientedRotate.h"

#include "Vell/DataModel.h"
#include "Vell/Orient.h"
#include "Vell/PlainModelTargets.h"
#include "Vell/RgbGrayModel.h"
#include "Vell/RgbModel.h"
#include "Vell/StringBuffer.h"
#include "Vell/TiledImage.h"

#include <cmath>
#include <memory>

namespace Vell {
namespace {

[[noreturn]] void refuseOriented(char const* text, int type)
{
    throw new ImageFilterException(AsciiStringBuffer(text), static_cast<ImageFilterException::ExceptionType>(type));
}

} // namespace

void OrientedRotate::getOrientationAndSmallAngle(Vector2d const& xAxis, Vector2d const& yAxis,
                                                 Orientation& orientation, double& smallAngle)
{
    Vector2d const aligned = xAxis.getOrthoVector();
    smallAngle = aligned.angleTo(xAxis);
    Vector2d alignedY = aligned.perpVector();
    alignedY.normalize();
    alignedY *= yAxis.length();
    if (alignedY.dotProduct(yAxis) < 0.0)
        alignedY.negate();
    Vector2d turned(aligned);
    turned.rotate(smallAngle);
    if (!xAxis.isCodirectionalTo(turned))
        smallAngle = -smallAngle;

    double const ax = aligned.x;
    double const ay = aligned.y;
    double const bx = alignedY.x;
    double const by = alignedY.y;
    if (std::fabs(ay) < std::fabs(ax)) {
        if (ax > 0.0)
            orientation = by > 0.0 ? kRowsDownLeftToRight : kRowsUpLeftToRight;
        else
            orientation = by > 0.0 ? kRowsDownRightToLeft : kRowsUpRightToLeft;
    } else if (ay > 0.0) {
        orientation = bx > 0.0 ? kColumnsRightTopToBottom : kColumnsRightBottomToTop;
    } else {
        orientation = bx > 0.0 ? kColumnsLeftTopToBottom : kColumnsLeftBottomToTop;
    }
}

void OrientedRotate::getOrientationAndSmallAngle(double const& angle, Orientation& orientation, double& smallAngle)
{
    Vector2d xAxis(1.0, 0.0);
    Vector2d yAxis(0.0, 1.0);
    xAxis.rotate(angle);
    yAxis.rotate(angle);
    getOrientationAndSmallAngle(xAxis, yAxis, orientation, smallAngle);
}

OrientedRotate::OrientedRotate(RowProviderInterface* input, Orientation orientation, double const& smallAngle,
                               ImagePixel fill, Rotate::Quality quality, bool transparency, bool raw)
    : mSmallAngle(smallAngle), mRowsLeft(0), mSource(nullptr), mImage(nullptr), mFill(fill)
{
    // Everything that can be refused is checked before the input becomes ours.
    if (input == nullptr || input->dataModel() == nullptr)
        refuseOriented("No valid inputs", ImageFilterException::kNoValidInputs);
    if (!std::isfinite(smallAngle))
        refuseOriented("OrientedRotate: the angle is not finite", ImageFilterException::kInvalidInput);
    if (orientation < kRowsDownLeftToRight || orientation > kColumnsLeftBottomToTop)
        refuseOriented("OrientedRotate: orientation outside 0 to 7", ImageFilterException::kInvalidInput);
    Size size = input->size();
    if (size.width < 1 || size.height < 1)
        refuseOriented("OrientedRotate: an input without pixels", ImageFilterException::kInvalidInput);
    if (exchangesWidthAndHeight(orientation))
        size = Size(size.height, size.width);
    RgbGrayModel const gray;
    RgbModel const rgba(32);
    DataModel const& model = *input->dataModel();
    DataModel const& converted = ConvertModel::convertedModel(model, transparency, gray, rgba);
    if (!connectsTo(model, converted))
        refuseOriented("No valid inputs", ImageFilterException::kNoValidInputs);
    char const* message = nullptr;
    int const refused = Rotate::refusal(&converted, size, smallAngle, transparency, raw, message);
    if (refused != 0)
        refuseOriented(message, refused);

    std::unique_ptr<RowProviderInterface> prepared(new ConvertModel(input, transparency));
    static_cast<ConvertModel*>(prepared.get())->convertColor(mFill);
    DataModel const& preparedModel = *prepared->dataModel();
    if (preparedModel.dataModelType() == DataModelAttributes::kPlainDataModel)
        mFill.setPixelType(preparedModel.pixelType());
    if (mFill.pixelType() != preparedModel.pixelType())
        refuseOriented("OrientedRotate: the fill is not a pixel of the input's model",
                       ImageFilterException::kInvalidInput);

    // The paste writes the inverse placement of the read: 5 and 6 trade places.
    Orientation pasting = orientation;
    if (orientation == kColumnsLeftTopToBottom)
        pasting = kColumnsRightBottomToTop;
    else if (orientation == kColumnsRightBottomToTop)
        pasting = kColumnsLeftTopToBottom;
    std::unique_ptr<TiledImage> image(new TiledImage);
    image->construct_temporary(size, &preparedModel, mFill, DataModel::kTileSizeAny);
    image->pasteOriented(prepared.release(), Offset(0, 0), pasting);
    RowProviderInterface* rows = image->read(size, Offset(0, 0));
    if (rows == nullptr)
        refuseOriented("OrientedRotate: the oriented copy cannot be read", ImageFilterException::kInvalidInput);
    mImage = image.get();
    // The image goes right after the provider that reads it, which Rotate owns from here.
    RowProviderInterface* copy = new TemporaryImageRows(image.release(), nullptr, rows);
    RowProviderInterface* rotated = new Rotate(copy, smallAngle, mFill, quality, transparency, raw);
    connectInput(rotated);
    init(rotated->size());
    mSource = ImageFilter::input(0);
    mRowsLeft = mSource->size().height;
}

OrientedRotate::~OrientedRotate() = default;

void OrientedRotate::getNextRow(DataBuffer& out)
{
    mSource->getNextRow(out);
    --mRowsLeft;
}

int OrientedRotate::rowsRemaining() { return mRowsLeft; }

void OrientedRotate::convertColor(ImagePixel& pixel) const
{
    if (auto const* filter = dynamic_cast<ImageFilter const*>(mSource))
        filter->convertColor(pixel);
}

void OrientedRotate::transform(Point2d& point) const
{
    if (auto const* rotate = dynamic_cast<Rotate const*>(mSource))
        rotate->transform(point);
}

void OrientedRotate::transform(Offset& offset) const
{
    if (auto const* rotate = dynamic_cast<Rotate const*>(mSource))
        rotate->transform(offset);
}

DataModel const& ConvertModel::convertedModel(DataModel const& model, bool transparency, RgbGrayModel const& gray,
                                              RgbModel const& rgba)
{
    switch (model.dataModelType()) {
    case DataModelAttributes::kBitonalModel:
        return gray;
    case DataModelAttributes::kRgbGrayModel:
        return transparency && hasClearLevel(model) ? static_cast<DataModel const&>(rgba) : gray;
    case DataModelAttributes::kRgbModel:
    case DataModelAttributes::kRgbPaletteModel:
        return rgba;
    default:
        return model;
    }
}

ConvertModel::ConvertModel(RowProviderInterface* input, bool transparency) : mInput(nullptr)
{
    if (input == nullptr || input->dataModel() == nullptr)
        refuseOriented("No valid inputs", ImageFilterException::kNoValidInputs);
    RgbGrayModel const gray;
    RgbModel const rgba(32);
    DataModel const& target = convertedModel(*input->dataModel(), transparency, gray, rgba);
    // A model passing unchanged is connected as it is (a gray model keeps its own alpha table).
    bool const connected =
        &target == input->dataModel() || !(target != *input->dataModel()) ? connectInput(input)
                                                                          : connectInput(input, target);
    if (!connected)
        refuseOriented("No valid inputs", ImageFilterException::kNoValidInputs);
    init(input->size());
    mInput = ImageFilter::input(0);
}

ConvertModel::~ConvertModel() = default;

void ConvertModel::getNextRow(DataBuffer& out) { mInput->getNextRow(out); }

int ConvertModel::rowsRemaining() { return mInput->rowsRemaining(); }

} // namespace Vell
