// Rows of one constant pixel.
#ifndef VELL_BLANKSOURCE_H
#define VELL_BLANKSOURCE_H

#include "Vell/Geometry.h"
#include "Vell/ImagePixel.h"
#include "Vell/RowProviderInterface.h"

#include <memory>

namespace Vell {

class DataModel;
class PixelCopier;

// A raster of the given size in which every pixel is `pixel`, in the given model (sides below 0
// count as 0). Each row is drawn into the caller's buffer; nothing is held but the model.
class BlankSource : public RowProviderInterface {
public:
    BlankSource(Size size, ImagePixel pixel, DataModel const& model);
    ~BlankSource() override;

    BlankSource(BlankSource const&) = delete;
    BlankSource& operator=(BlankSource const&) = delete;

    // Counts one row off; past the last row the count stays at 0 and the row is still drawn. A
    // buffer shorter than a row throws ImageFilterException* type kInvalidInput.
    void getNextRow(DataBuffer& row) override;
    int rowsRemaining() override;
    Size size() const override;
    DataModel const* dataModel() const override;
    bool hasSpanInfo() const override;
    // One span: the whole row.
    bool getNextSpan(int& start, int& length) override;
    void restartSpans() override;
    int numSpans() override;
    bool isValid() const override;
    int bytesPerRow() const override;

private:
    int mWidth;
    int mRowsRemaining;
    int mBytesPerRow;
    Size mSize;
    std::unique_ptr<DataModel> mModel;
    std::unique_ptr<PixelCopier> mCopier;
    ImagePixel mPixel;
};

} // namespace Vell

#endif
