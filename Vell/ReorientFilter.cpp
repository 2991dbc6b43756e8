// Turning stored rows upright through a temporary image written in their orientation.
#include "Vell/ReorientFilter.h"

#include "Vell/DataModel.h"
#include "Vell/ImagePixel.h"
#include "Vell/Orient.h"
#include "Vell/StringBuffer.h"
#include "Vell/TiledImage.h"

#include <memory>

namespace Vell {

namespace {

// Throws by pointer, so whoever catches the exception has to delete it.
[[noreturn]] void refuseReorient(char const* text)
{
    throw new ImageFilterException(AsciiStringBuffer(text), ImageFilterException::kInvalidInput);
}

} // namespace

ReorientFilter::ReorientFilter(RowProviderInterface* input, Orientation orientation)
{
    // Tested before the null check, so a bad orientation throws even without an input.
    if (orientation < kRowsDownLeftToRight || orientation > kColumnsLeftBottomToTop)
        refuseReorient("ReorientFilter: orientation outside 0 to 7");
    if (input == nullptr)
        return;
    if (orientation != kRowsDownLeftToRight) {
        Size const stored = input->size();
        DataModel const* model = input->dataModel();
        if (model == nullptr || stored.width < 1 || stored.height < 1)
            refuseReorient("ReorientFilter: input without pixels to turn");
        // From here the input is released if anything throws; the refusals above leave it with the
        // caller.
        std::unique_ptr<RowProviderInterface> taken(input);
        // Stored rows of 4000 x 3000 pixels become 3000 x 4000 upright when the orientation
        // exchanges the sides.
        Size const upright = exchangesWidthAndHeight(orientation) ? Size(stored.height, stored.width) : stored;
        std::unique_ptr<TiledImage> image(new TiledImage);
        ImagePixel clear(model->pixelType());
        clear.setToZero();
        image->construct_temporary(upright, model, clear, DataModel::kTileSizeRecommended);
        // The paste takes over the input, so model, which came from it, is used only before this
        // call.
        image->pasteOriented(taken.release(), Offset(0, 0), orientation);
        RowProviderInterface* rows = image->read(upright, Offset(0, 0));
        if (rows == nullptr)
            refuseReorient("ReorientFilter: the turned rows cannot be read back");
        // The rows read from the temporary image, so the image is handed over with them and has to
        // outlive this constructor.
        input = new TemporaryImageRows(image.release(), nullptr, rows);
    }
    // Orientation 0 arrives here with the original input, connected directly without a copy.
    connectInput(input);
    init(input->size());
}

ReorientFilter::~ReorientFilter() = default;

void ReorientFilter::getNextRow(DataBuffer& row) { input(0)->getNextRow(row); }

// A filter built on null has no input 0 to ask, so it reports no rows; getNextRow needs a
// connected input.
int ReorientFilter::rowsRemaining() { return numInputs() > 0 ? input(0)->rowsRemaining() : 0; }

} // namespace Vell
