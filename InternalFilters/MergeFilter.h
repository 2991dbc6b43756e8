// Composes one image from row sources placed at offsets over a background pixel.
#ifndef INTERNALFILTERS_MERGEFILTER_H
#define INTERNALFILTERS_MERGEFILTER_H

#include "Subsystems/PixelBlitter/BlitInterfaces.h"
#include "Vell/DataBuffer.h"
#include "Vell/DataModel.h"
#include "Vell/ImageFilter.h"
#include "Vell/ImagePixel.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace InternalFilters {

// Inputs are painted in the order they were appended, later over earlier, only within the valid
// spans of their rows (cut to the input's width and to the output), and a keyed input not where
// its pixels count as transparent by the key. Every output row is whole: the background fills
// what no input paints, so the filter reports one span over the row.
class MergeFilter : public Vell::ImageFilter {
public:
    // One appended input: where it lies, its row and its copier.
    class Input {
    public:
        Input();
        ~Input();
        Input(Input const&) = delete;
        Input& operator=(Input const&) = delete;

        std::int32_t xOffset;
        std::int32_t yOffset;
        Vell::DataBuffer row;
        Vell::PixelCopier* copier;
        // Rows read from the input and the rows it has.
        std::int32_t rowsRead;
        std::int32_t height;
        std::int32_t width;
    };

    MergeFilter(Vell::Size size, Vell::DataModel const& model, Vell::ImagePixel background);
    ~MergeFilter() override;

    // Takes the input when it overlaps the output and has the output's pixel size; false leaves
    // it the caller's. Rows of the input above the output row to be pulled next are read and
    // dropped at once.
    bool appendInput(Vell::RowProviderInterface* input, Vell::Offset offset);
    // The same, painting only the pixels that do not count as transparent by the key.
    bool appendInput(Vell::RowProviderInterface* input, Vell::Offset offset, Vell::ImagePixel key);

    void getNextRow(Vell::DataBuffer& row) override;
    int rowsRemaining() override;
    // True once an input has been taken.
    bool isValid() const override;
    bool hasSpanInfo() const override;
    bool getNextSpan(int& start, int& length) override;
    void restartSpans() override;
    int numSpans() override;

private:
    bool append(Vell::RowProviderInterface* input, Vell::Offset offset, Vell::ImagePixel const* key);

    Vell::ImagePixel mBackground;
    Vell::DataModelAttributes::BitsPerPixel mBitsPerPixel;
    std::vector<std::unique_ptr<Input>> mInputs;
    std::unique_ptr<Vell::PixelCopier> mBackgroundCopier;
    std::int32_t mCurrentRow;
    std::int32_t mWidth;
    std::int32_t mHeight;
};

} // namespace InternalFilters

#endif
