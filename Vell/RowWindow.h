// A window of a provider's rows that touches the provider only once its first row is asked for.
#ifndef VELL_ROWWINDOW_H
#define VELL_ROWWINDOW_H

#include "Vell/DataBuffer.h"
#include "Vell/Geometry.h"
#include "Vell/RowProviderInterface.h"

#include <memory>

namespace Vell {

class PixelCopier;

// The `size` pixels of the input from `at` (clamped into the input), in the input's model. Until
// the first row is read the input is untouched and can be taken back, so that a stage that
// refuses the window leaves the input whole; the rows above the window are dropped then.
class RowWindow : public RowProviderInterface {
public:
    // Takes the input (not null, with a model).
    RowWindow(RowProviderInterface* input, Offset const& at, Size const& size);
    ~RowWindow() override;

    RowWindow(RowWindow const&) = delete;
    RowWindow& operator=(RowWindow const&) = delete;

    // Gives the input back, untouched when no row was read; the window then delivers nothing.
    RowProviderInterface* release();

    // A buffer shorter than a row throws ImageFilterException* type kInvalidInput.
    void getNextRow(DataBuffer& row) override;
    int rowsRemaining() override;
    Size size() const override;
    DataModel const* dataModel() const override;
    bool hasSpanInfo() const override;
    bool getNextSpan(int& start, int& length) override;
    void restartSpans() override;
    int numSpans() override;
    int bytesPerRow() const override;
    bool isValid() const override;

private:
    std::unique_ptr<RowProviderInterface> mInput;
    Offset mAt;
    Size mSize;
    int mRowsDelivered;
    bool mStarted;
    DataBuffer mRow;
    std::unique_ptr<PixelCopier> mCopier;
};

} // namespace Vell

#endif
