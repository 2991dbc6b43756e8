// The image body over a caller's buffer: pastes, blends, column pastes, clearing and reads in place.

#include "Vell/StaticImage.h"

#include "Subsystems/PixelBlitter/BlitFactories.h"
#include "Vell/DataBuffer.h"
#include "Vell/ImageExceptions.h"
#include "Vell/PasteStages.h"
#include "Vell/RowComposer.h"
#include "Vell/RowProviderInterface.h"
#include "Vell/StaticBuffer.h"
#include "Vell/StringBuffer.h"
#include "Vell/ThreadSafeContextImp.h"
#include "Vell/TileRuns.h"
#include "Vell/VELLSession.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>

namespace Vell {

namespace {

// Implements an image whose pixels live in a buffer supplied by the caller, laid out as rows a
// fixed stride apart. construct checks the buffer against size, stride and data model before the
// image takes it on. Pastes and blends share writeRows, which converts, places and clips the
// incoming rows and then writes them directly or through a copier; columnarPaste turns rows into
// columns by a similar path. Contexts are registered in a locked list, so that the destructor can
// detach those still alive.
int const kStaticListLimit = 2147483647;

[[noreturn]] void refuseStaticConstruction(char const* message, ImageConstructionException::ExceptionType type)
{
    throw new ImageConstructionException(AsciiStringBuffer(message), type);
}

[[noreturn]] void refuseStatic(char const* message, ImageException::ExceptionType type)
{
    throw new ImageException(AsciiStringBuffer(message), type);
}

// Calls `write(start, length)` for every span of the current row that lies in its `width`
// pixels, or once for the whole row when the provider has no spans. A provider that answers
// spans without end is read for at most numSpans() of them, and no more than the row's pixels.
template <class Write>
void forEachSpan(RowProviderInterface& rows, int width, Write write)
{
    if (!rows.hasSpanInfo()) {
        write(0, width);
        return;
    }
    // The provider's own span count is capped by the row width, since a row cannot hold more
    // non-empty, separate spans than pixels.
    int const limit = std::min(rows.numSpans(), width);
    int start = 0;
    int length = 0;
    for (int taken = 0; taken < limit && rows.getNextSpan(start, length); ++taken) {
        // Cuts the span to the row: start -3 and length 10 in a row of 5 become start 0 and length
        // 5. The 64-bit sum keeps a huge length from overflowing.
        std::int64_t const first = std::max(start, 0);
        std::int64_t const end = std::min<std::int64_t>(static_cast<std::int64_t>(start) + length, width);
        if (end > first)
            write(static_cast<int>(first), static_cast<int>(end - first));
    }
}

// The progress reports of the pastes: the session's callback, asked at each one's cadence;
// false from it stops the paste with the rows already written.
class PasteProgress {
public:
    // kPaste reports after rows at intervals, kBottomUp before rows at the same intervals, and
    // kBlend after each row.
    enum class Cadence { kPaste, kBottomUp, kBlend };

    // The step is about a hundredth of the rows, at least 1. The counter must exceed it, so 250
    // rows give step 2 and a report at every third row.
    PasteProgress(Cadence cadence, int total)
        : mCallback(VELLSession::current().progressCallback()), mCadence(cadence), mTotal(total),
          mStep(total > 100 ? total / 100 : 1), mCounter(0)
    {
    }

    // Before row `row` (rows remaining `left`); false stops.
    bool before(int left)
    {
        if (mCallback == nullptr || mCadence != Cadence::kBottomUp)
            return true;
        if (++mCounter <= mStep)
            return true;
        mCounter = 0;
        // The row about to be read is not counted: with 250 rows and 240 left, 10 are reported as
        // done.
        return mCallback->reportProgress(mTotal - left, mTotal);
    }

    // After row `row`, counted from 0; false stops.
    bool after(int row)
    {
        if (mCallback == nullptr)
            return true;
        switch (mCadence) {
        case Cadence::kBlend:
            return mCallback->reportProgress(row, mTotal);
        case Cadence::kPaste:
            if (++mCounter <= mStep)
                return true;
            mCounter = 0;
            return mCallback->reportProgress(row, mTotal);
        case Cadence::kBottomUp:
            break;
        }
        return true;
    }

    // Called only when the row loop ends without being stopped. The answer is ignored, as no rows
    // are left to stop.
    void finish()
    {
        if (mCallback != nullptr && mCadence != Cadence::kBottomUp)
            mCallback->reportProgress(mTotal, mTotal);
    }

private:
    // Null when there is nobody to report to; before and after then let every row through.
    ProgressCallbackInterface* mCallback;
    Cadence mCadence;
    int mTotal;
    int mStep;
    int mCounter;
};

} // namespace

StaticImage::StaticImage()
    : mData(nullptr), mSize(0, 0), mClearColor(DataModelAttributes::kPixel1), mDataModel(), mRowStride(0), mId(0),
      mModified(false), mContexts(kStaticListLimit)
{
    mContexts.initializeLocking();
}

StaticImage::~StaticImage()
{
    // Contexts that outlive the image must not reach into a buffer that may be gone.
    AutoIdListLocker hold(mContexts);
    forEachListed<ImageContextImp>(mContexts, [](ImageContextImp* context) { context->detachImage(); });
}

// Only the overload taking a buffer builds an image; this one and the next three return null and
// change nothing.
ImageRep* StaticImage::construct(ImageRep*) { return nullptr; }

ImageRep* StaticImage::construct(Size const&, DataModel const*, ImagePixel, DataModel::TileSize) { return nullptr; }

ImageRep* StaticImage::construct(RowProviderInterface*, int, DataModel::TileSize) { return nullptr; }

ImageRep* StaticImage::construct(FileReadDescriptor&, DataModel::TileSize) { return nullptr; }

// All checks come before the first member is set, so a refused call leaves the image as it was.
// The buffer is borrowed: it must outlive its use here, and nothing in this class frees it.
ImageRep* StaticImage::construct(void* buffer, int bufferBytes, int rowStride, Size const& size,
                                 DataModel const* model)
{
    if (buffer == nullptr)
        refuseStaticConstruction("TiledImage::construct", ImageConstructionException::kNoBuffer);
    if (size.width < 1 || size.height < 1)
        refuseStaticConstruction("TiledImage::construct", ImageConstructionException::kInvalidSize);
    // A model of no pixel size would leave nothing to check a stride against.
    if (model == nullptr)
        refuseStaticConstruction("TiledImage::construct", ImageConstructionException::kIncompatibleTileSize);
    // Bytes of a row without padding, rounded up: 10 pixels of 1 bit give (10 + 7) / 8 = 2.
    // Computed in 64 bits so that a wide image cannot overflow.
    std::int64_t const packed =
        (static_cast<std::int64_t>(DataModel::bitsPerPixel(model->bitsPerPixel())) * size.width + 7) / 8;
    if (rowStride < packed)
        refuseStaticConstruction("TiledImage::construct:: The set row stride is insufficient for a row of data.",
                           ImageConstructionException::kRowStrideTooSmall);
    // The last row needs its full stride too: a stride of 16 and 4 rows ask for 64 bytes.
    if (bufferBytes < static_cast<std::int64_t>(rowStride) * size.height)
        refuseStaticConstruction("TiledImage::construct:: Allocated buffer is too small for the image",
                           ImageConstructionException::kNoPagingGroup);
    // The image keeps its own copy, so the caller's model may go away after the call.
    mDataModel.reset(model->clone());
    mData = static_cast<unsigned char*>(buffer);
    mSize = size;
    mRowStride = rowStride;
    // The clear colour always starts in the model's pixel type, the same rule setClearColor
    // enforces.
    mClearColor = ImagePixel(mDataModel->pixelType());
    mClearColor.setToZero();
    return this;
}

// Identity is the id, not the pixels; a representation that is not an ImageImp is never equal.
bool StaticImage::operator==(ImageRep const& other) const
{
    auto const* body = dynamic_cast<ImageImp const*>(&other);
    return body != nullptr && body->id() == mId;
}

int StaticImage::numTiles(int& tileRows, int& tileColumns) const
{
    tileRows = 1;
    tileColumns = 1;
    return 1;
}

// The whole image counts as one tile as wide as the stride, so padding is included: a stride of 16
// bytes at 24 bits gives 128 / 24 = 5 pixels, even for an image 4 wide. The width is capped at
// INT_MAX because a large stride at 1 bit can exceed it.
Size StaticImage::tileSize() const
{
    if (!mDataModel)
        return Size(0, 0);
    std::int64_t const width =
        static_cast<std::int64_t>(mRowStride) * 8 / DataModel::bitsPerPixel(mDataModel->bitsPerPixel());
    return Size(static_cast<int>(std::min<std::int64_t>(width, INT_MAX)), mSize.height);
}

void StaticImage::setClearColor(ImagePixel pixel)
{
    if (!mDataModel || pixel.pixelType() != mDataModel->pixelType())
        refuseStatic("StaticImage::setClearColor", ImageException::kPixelTypeMismatch);
    mClearColor = pixel;
}

// The new model must accept the present pixel size, because stride and buffer were checked against
// that size and are not checked again.
void StaticImage::setDataModel(DataModel const& model)
{
    if (!mDataModel || !model.isCompatibleDataSize(mDataModel->bitsPerPixel()))
        refuseStatic("StaticImage::setDataModel", ImageException::kModelMismatch);
    mDataModel.reset(model.clone());
}

ImageContextRep* StaticImage::createContext(ImageContext::Access access, Size const& size, Offset const& offset,
                                            int cacheTiles)
{
    if (!readableWindow(mSize, offset, size))
        refuseStatic("Image::createContext: Region Out Of Bounds", ImageException::kRegionOutOfBounds);
    // The unique_ptr keeps ownership until the context is listed, so a failure while adding it
    // leaks nothing.
    std::unique_ptr<ThreadSafeContextImp> context(new ThreadSafeContextImp(this, size, offset, access, cacheTiles));
    AutoIdListLocker hold(mContexts);
    // The list's id goes into the context; unregisterContext later needs it to find the entry.
    context->setId(mContexts.add(context.get()));
    return context.release();
}

RowProviderInterface* StaticImage::read(Size const& size, Offset const& offset) const
{
    return read(size, offset, kRowsDownLeftToRight);
}

RowProviderInterface* StaticImage::read(Size const& size, Offset const& offset, int orientation) const
{
    if (!readableWindow(mSize, offset, size))
        refuseStatic("Image::read: Region Out Of Bounds", ImageException::kRegionOutOfBounds);
    return RowComposer::construct(this, size, offset, static_cast<Orientation>(orientation));
}

// Widened before multiplying, since a row's offset can pass the int range in a large buffer. It
// checks nothing: y must be a row of the image and mData set.
unsigned char* StaticImage::rowAt(int y) const { return mData + static_cast<std::ptrdiff_t>(y) * mRowStride; }

void StaticImage::clear()
{
    if (mData == nullptr)
        return;
    std::unique_ptr<PixelCopier> copier(newPixelCopier(mDataModel->bitsPerPixel(), false, nullptr));
    if (!copier)
        return;
    // Draws only the image's width in each row instead of filling the stride.
    for (int y = 0; y < mSize.height; ++y)
        copier->draw(rowAt(y), 0, mClearColor, mSize.width);
}

void StaticImage::paste(RowProviderInterface* rows, Offset const& at, bool transparent)
{
    writeRows(rows, at, transparent, Writing{Rows::kDown, false, 0}, "StaticImage::paste");
}

void StaticImage::bottomUpPaste(RowProviderInterface* rows, Offset const& at, bool transparent)
{
    writeRows(rows, at, transparent, Writing{Rows::kUp, false, 0}, "StaticImage::paste");
}

void StaticImage::blend(RowProviderInterface* rows, Offset const& at, int opacity, bool transparent)
{
    // Held here as well, so that the provider is not lost when the model check throws; release
    // then passes it on to writeRows. An unconstructed image has no model and is refused here as
    // not RGB.
    HeldRows held(rows);
    // The blenders write 32-bit RGBA pixels.
    if (!mDataModel || mDataModel->dataModelType() != DataModelAttributes::kRgbModel ||
        mDataModel->bitsPerPixel() != DataModelAttributes::kBits32)
        refuseStatic("StaticImage:blend", ImageException::kNotRgbModel);
    writeRows(held.release(), at, transparent, Writing{Rows::kDown, true, opacity}, "StaticImage::blend");
}

// The common path of paste, bottomUpPaste and blend. The order matters: rows are converted to the
// image's model first, then placed and clipped, and only then are sizes read and a copier chosen.
// A null provider or one clipped away entirely writes nothing and raises no error.
void StaticImage::writeRows(RowProviderInterface* rows, Offset const& at, bool transparent, Writing const& writing,
                            char const* refusal)
{
    HeldRows held(rows);
    if (!held)
        return;
    if (mData == nullptr)
        refuseStatic("Attempted access of a non-constructed image", ImageException::kNotConstructed);
    convertRows(held, *mDataModel, refusal);

    // A bottom-up paste counts at.y from the bottom edge: rows written upwards from there.
    bool const up = writing.rows == Rows::kUp;
    Offset place = at;
    if (up) {
        // In an image 100 high, at.y 10 and 20 rows give y 70, so the rows fill 70 to 89. A result
        // outside int lies wholly off the image, hence the quiet return.
        std::int64_t const y = static_cast<std::int64_t>(mSize.height) - at.y - held->size().height;
        if (y < INT_MIN || y > INT_MAX)
            return;
        place.y = static_cast<int>(y);
    }
    if (!clipRows(held, mSize, place, up ? kRowsUpLeftToRight : kRowsDownLeftToRight))
        return;
    ImagePixel key = mClearColor;
    // Keying needs both the caller's request and the consent of keyRows; otherwise the rows are
    // opaque.
    bool const keyed = transparent && keyRows(held, key);

    DataModelAttributes::BitsPerPixel const bpp = mDataModel->bitsPerPixel();
    std::unique_ptr<PixelCopier> copier(writing.blend ? newPixelBlender(writing.opacity, keyed, &key)
                                                      : newPixelCopier(bpp, keyed, &key));
    if (!copier)
        refuseStatic(refusal, ImageException::kModelMismatch);

    RowProviderInterface& provider = *held;
    Size const provided = provider.size();
    int const width = provided.width;
    // Bounds the loop by both the rows left and the clipped height, never below 0. The loops still
    // ask rowsRemaining, so a provider that runs dry early just ends the paste.
    int const total = std::max(0, std::min(provider.rowsRemaining(), provided.height));
    int const step = up ? -1 : 1;
    // An upward paste starts at its lowest row: y 70 with 20 rows starts at 89 and steps by -1.
    int y = up ? place.y + provided.height - 1 : place.y;
    PasteProgress progress(writing.blend ? PasteProgress::Cadence::kBlend
                                         : up ? PasteProgress::Cadence::kBottomUp : PasteProgress::Cadence::kPaste,
                           total);

    int const rowBytes = provider.bytesPerRow();
    // Opaque whole rows of the image's width land straight in the buffer when they fit its rows.
    bool const direct = !writing.blend && !keyed && !provider.hasSpanInfo() && place.x == 0 &&
                        width == mSize.width && mRowStride % 8 == 0 && rowBytes > 0 && rowBytes <= mRowStride;
    if (direct) {
        // One buffer object is moved from row to row, so the provider writes each row in place
        // without a copy. Rows with spans are kept off this path because it would overwrite pixels
        // outside them.
        StaticBuffer target(rowAt(y), rowBytes);
        for (int row = 0; row < total && provider.rowsRemaining() > 0; ++row) {
            if (!progress.before(provider.rowsRemaining()))
                return;
            target.setDataPtr(rowAt(y));
            provider.getNextRow(target);
            y += step;
            if (!progress.after(row))
                return;
        }
        progress.finish();
        return;
    }

    // Large enough for the provider's own row size and for a packed row of the image's model,
    // whichever is greater.
    DataBuffer buffer(std::max(rowBytes, DataModel::bytesPerRow(width, bpp)));
    for (int row = 0; row < total && provider.rowsRemaining() > 0; ++row) {
        if (!progress.before(provider.rowsRemaining()))
            return;
        provider.getNextRow(buffer);
        unsigned char* destination = rowAt(y);
        // Spans belong to the row just read, so they are asked for after getNextRow. With place.x
        // 40, a span at 5 of length 10 lands in columns 45 to 54.
        forEachSpan(provider, width, [&](int start, int length) {
            copier->copy(destination, place.x + start, buffer.dataPtr(), start, length);
        });
        y += step;
        if (!progress.after(row))
            return;
    }
    progress.finish();
}

// Each provided row becomes one image column, columns running rightwards and pixels upwards. There
// is no keying, blending or progress report on this path.
void StaticImage::columnarPaste(RowProviderInterface* rows, Offset const& at)
{
    HeldRows held(rows);
    if (!held)
        return;
    if (mData == nullptr)
        refuseStatic("Attempted access of a non-constructed image", ImageException::kNotConstructed);
    convertRows(held, *mDataModel, "StaticImage::paste");
    Offset place = at;
    if (!clipRows(held, mSize, place, kColumnsRightBottomToTop))
        return;

    RowProviderInterface& provider = *held;
    Size const provided = provider.size();
    int const width = provided.width;
    DataModelAttributes::BitsPerPixel const bpp = mDataModel->bitsPerPixel();
    // 0 at 1 bit, 1 at 8 bits and 3 at 24 bits; the tests for 1 or less below also keep the 0 from
    // being a divisor.
    int const pixelBytes = DataModel::bitsPerPixel(bpp) / 8;
    // Column copiers step down the buffer by whole pixels (whole bytes at 1 bit); other strides
    // are written a pixel at a time.
    std::unique_ptr<PixelColumnCopier> columns;
    std::unique_ptr<PixelCopier> pixels;
    // At 24 bits a stride of 96 is 32 whole pixels and suits a column copier, while 100 leaves a
    // remainder of 1 and takes the pixel path.
    if (pixelBytes <= 1 || mRowStride % pixelBytes == 0)
        columns.reset(newPixelColumnCopier(bpp, RowStitcher::kColumnReversed));
    else
        pixels.reset(newPixelCopier(bpp, false, nullptr));
    if (!columns && !pixels)
        refuseStatic("StaticImage::paste", ImageException::kModelMismatch);
    int const increment = pixelBytes <= 1 ? mRowStride : mRowStride / pixelBytes;

    DataBuffer buffer(std::max(provider.bytesPerRow(), DataModel::bytesPerRow(width, bpp)));
    for (int k = 0; k < provided.height && provider.rowsRemaining() > 0; ++k) {
        provider.getNextRow(buffer);
        int const column = place.x + k;
        // Must precede the copies of this row, as it selects the column they go to.
        if (columns)
            columns->setDestinationIncrement(increment, column);
        // Pixel j lands in row place.y + width - 1 - j.
        forEachSpan(provider, width, [&](int start, int length) {
            // The span's last pixel is the topmost: with place.y 10 and width 20, a span at 3 of
            // length 5 covers rows 22 to 26, pixel 3 in row 26 and pixel 7 in row 22.
            int const top = place.y + width - start - length;
            if (columns) {
                columns->copy(mData, top, buffer.dataPtr(), start, length);
                return;
            }
            for (int j = start; j < start + length; ++j)
                pixels->copy(rowAt(place.y + width - 1 - j), column, buffer.dataPtr(), j, 1);
        });
    }
}

void StaticImage::addReactor(ImageReactorInterface*)
{
    refuseStatic("StaticImage::addReactor", ImageException::kReactorsUnsupported);
}

void StaticImage::removeReactor(ImageReactorInterface*)
{
    refuseStatic("StaticImage::removeReactor", ImageException::kReactorsUnsupported);
}

// Ignores the request and answers false, the image being a single tile.
bool StaticImage::disablePerTileLocking(bool) { return false; }

void StaticImage::unregisterContext(unsigned int contextId)
{
    // Takes the same lock as createContext and the destructor, so an entry cannot vanish while the
    // destructor walks the list.
    AutoIdListLocker hold(mContexts);
    mContexts.remove(contextId);
}

} // namespace Vell
