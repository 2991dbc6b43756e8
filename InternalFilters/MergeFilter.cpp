// Composes one image from row sources placed at offsets over a background pixel.
#include "InternalFilters/MergeFilter.h"

#include "VellFilters/FilterSupport.h"

#include <algorithm>

namespace InternalFilters {

MergeFilter::Input::Input() : xOffset(0), yOffset(0), copier(nullptr), rowsRead(0), height(0), width(0) {}

MergeFilter::Input::~Input() { delete copier; }

// Negative sizes are clamped to 0, so such a filter has no rows to give. Without a background
// copier, append refuses inputs and getNextRow returns at once.
MergeFilter::MergeFilter(Vell::Size size, Vell::DataModel const& model, Vell::ImagePixel background)
    : mBackground(background), mBitsPerPixel(model.bitsPerPixel()), mCurrentRow(0),
      mWidth(std::max(size.width, 0)), mHeight(std::max(size.height, 0))
{
    init(Vell::Size(mWidth, mHeight), model);
    mBackgroundCopier.reset(Vell::PixelCopier::construct(mBitsPerPixel, false, nullptr));
}

MergeFilter::~MergeFilter() = default;

bool MergeFilter::appendInput(Vell::RowProviderInterface* input, Vell::Offset offset)
{
    return append(input, offset, nullptr);
}

bool MergeFilter::appendInput(Vell::RowProviderInterface* input, Vell::Offset offset, Vell::ImagePixel key)
{
    return append(input, offset, &key);
}

// The checks that can refuse come before connectInput, so a false return has not touched the
// input. The record is pushed after connecting because getNextRow pairs mInputs[i] with input(i),
// and the two lists have to grow in the same order.
bool MergeFilter::append(Vell::RowProviderInterface* input, Vell::Offset offset, Vell::ImagePixel const* key)
{
    if (input == nullptr || !mBackgroundCopier || input->dataModel() == nullptr ||
        input->dataModel()->bitsPerPixel() != mBitsPerPixel)
        return false;
    Vell::Size const size = input->size();
    // Widened to 64 bits so that adding the input's size to a large offset cannot overflow.
    std::int64_t const x = offset.x;
    std::int64_t const y = offset.y;
    if (!(y < mHeight && size.height + y >= 0 && x < mWidth && size.width + x >= 0))
        return false;
    auto record = std::make_unique<Input>();
    record->copier = Vell::PixelCopier::construct(mBitsPerPixel, key != nullptr, key);
    if (record->copier == nullptr)
        return false;
    record->xOffset = offset.x;
    record->yOffset = offset.y;
    record->width = std::max(size.width, 0);
    record->height = std::max(size.height, 0);
    record->row.setSize(VellFilters::inputRowBytes(*input));
    connectInput(input);
    // The rows above the next output row never show: an input appended after rows were pulled
    // is lined up with the output as if it had been there from the start.
    while (record->yOffset < mCurrentRow) {
        // With yOffset -3 and mCurrentRow 0, three rows are read and dropped and yOffset ends at
        // 0, level with the output. An input of only two rows runs out first, and getNextRow then
        // passes over it.
        if (record->rowsRead < record->height && input->rowsRemaining() > 0) {
            input->getNextRow(record->row);
            ++record->rowsRead;
        }
        // Advances even when the input has no row left, otherwise the loop would not end.
        ++record->yOffset;
    }
    mInputs.push_back(std::move(record));
    return true;
}

void MergeFilter::getNextRow(Vell::DataBuffer& row)
{
    // Past the last row, the caller's buffer is left as it was.
    if (!mBackgroundCopier || mCurrentRow >= mHeight)
        return;
    VellFilters::checkRowBuffer(row, bytesPerRow());
    unsigned char* out = row.dataPtr();
    // The background has to go down first over the full width, since inputs overwrite only their
    // own spans.
    mBackgroundCopier->draw(out, 0, mBackground, mWidth);
    for (std::size_t i = 0; i < mInputs.size(); ++i) {
        Input& record = *mInputs[i];
        Vell::RowProviderInterface& source = *input(static_cast<int>(i));
        // The input either starts further down or has given all its rows; the background and
        // earlier inputs stay visible there.
        if (record.yOffset > mCurrentRow || record.rowsRead >= record.height || source.rowsRemaining() <= 0)
            continue;
        source.getNextRow(record.row);
        ++record.rowsRead;
        VellFilters::forEachSpan(source, record.width, [&](int start, int length) {
            // Clips one span to the output. For xOffset -5, start 2, length 10 and mWidth 4,
            // column is -3, cut 3, from 0 and to 4, so four pixels are copied from source pixel 5
            // on.
            std::int64_t const column = static_cast<std::int64_t>(record.xOffset) + start;
            std::int64_t const cut = std::max<std::int64_t>(0, -column);
            std::int64_t const to = std::min<std::int64_t>(column + length, mWidth);
            std::int64_t const from = column + cut;
            if (to > from)
                record.copier->copy(out, static_cast<int>(from), record.row.dataPtr(), static_cast<int>(start + cut),
                                    static_cast<int>(to - from));
        });
    }
    ++mCurrentRow;
}

int MergeFilter::rowsRemaining() { return mHeight - mCurrentRow; }

bool MergeFilter::isValid() const { return !mInputs.empty() && Vell::ImageFilter::isValid(); }

bool MergeFilter::hasSpanInfo() const { return false; }

// No position is kept: repeated calls give the same span from 0 to mWidth, which is why
// restartSpans has nothing to reset.
bool MergeFilter::getNextSpan(int& start, int& length)
{
    start = 0;
    length = mWidth;
    return true;
}

void MergeFilter::restartSpans() {}

int MergeFilter::numSpans() { return 1; }

} // namespace InternalFilters
