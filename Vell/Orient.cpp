// Turning rows through a temporary image, and the providers that own the image they read.
#include "Vell/Orient.h"

#include "Vell/DataBuffer.h"
#include "Vell/DataModel.h"
#include "Vell/Image.h"
#include "Vell/ImagePixel.h"
#include "Vell/ImageRep.h"
#include "Vell/ResampleRules.h"
#include "Vell/StaticImage.h"
#include "Vell/StringBuffer.h"
#include "Vell/TiledImage.h"

#include <climits>
#include <memory>

namespace Vell {

namespace {

// Throws a pointer to a heap object, so handlers must catch ImageFilterException* and not a
// reference.
[[noreturn]] void refuseOrient(char const* text)
{
    throw new ImageFilterException(AsciiStringBuffer(text), ImageFilterException::kInvalidInput);
}

// A copy of `input` (taken) in a body of its own, read back in `orientation`: a plain buffer for
// an input of up to two default tiles each way, a paged temporary image otherwise.
RowProviderInterface* copiedAndTurned(RowProviderInterface* input, Orientation orientation)
{
    // From here an exception deletes the input, until release() below passes it to the paste.
    std::unique_ptr<RowProviderInterface> taken(input);
    Size const size = input->size();
    // Refers to the input's own model, so it may be used only before the paste consumes the input;
    // both construct calls come earlier for that reason.
    DataModel const& model = *input->dataModel();
    int side = 0;
    int ignored = 0;
    DataModel::tileSize(model.defaultTileSize(), side, ignored);
    // A tile side of 0 gives an infinite or NaN ratio: large.
    bool const small = static_cast<double>(size.width) / side <= 2.0 && static_cast<double>(size.height) / side <= 2.0;
    // Kept in 64 bits so the product cannot wrap an int: 40000 bytes by 60000 rows is 2400000000,
    // above INT_MAX, and such an input takes the paged branch even when `small` is true.
    long long const rowBytes = ResampleRules::inputRowBytes(*input);
    long long const bytes = rowBytes * size.height;

    // The buffer outlives the body over it.
    std::unique_ptr<unsigned char[]> buffer;
    // Declared after `buffer`, hence destroyed before it if anything below throws.
    std::unique_ptr<ImageRep> body;
    if (small && bytes <= INT_MAX) {
        // Zeroed like the tiled image's clear colour: pixels outside the input's spans stay 0.
        buffer.reset(new unsigned char[static_cast<std::size_t>(bytes)]());
        std::unique_ptr<StaticImage> image(new StaticImage);
        image->construct(buffer.get(), static_cast<int>(bytes), static_cast<int>(rowBytes), size, &model);
        body = std::move(image);
    } else {
        // `buffer` stays null on this branch, and the delete[] in TemporaryImageRows then does
        // nothing.
        std::unique_ptr<TiledImage> image(new TiledImage);
        ImagePixel clear(model.pixelType());
        clear.setToZero();
        image->construct_temporary(size, &model, clear, DataModel::kTileSizeRecommended);
        body = std::move(image);
    }
    // The copy is stored unturned; the turn happens in the read that follows. A 300 by 200 input
    // read in orientation 4 comes back as 300 rows of 200 pixels.
    body->paste(taken.release(), Offset(0, 0), false);
    RowProviderInterface* rows = body->read(body->size(), Offset(0, 0), orientation);
    // By now the input is gone, so this refusal cannot give it back; body and buffer are freed as
    // the exception leaves.
    if (rows == nullptr)
        refuseOrient("Orient: the copy cannot be read back");
    return new TemporaryImageRows(body.release(), buffer.release(), rows);
}

} // namespace

// Both refusals here come before the input is taken, which is what leaves it with the caller. The
// orientation is tested first, so a bad value throws even for a null input.
Orient::Orient(RowProviderInterface* input, Orientation orientation) : mSource(nullptr), mRowsRemaining(0)
{
    if (orientation < kRowsDownLeftToRight || orientation > kColumnsLeftBottomToTop)
        refuseOrient("Orient: orientation outside 0 to 7");
    if (input == nullptr)
        return;
    // Orientation 0 skips the copy and connects the input directly, so its rows stream through
    // without a temporary image.
    if (orientation != kRowsDownLeftToRight) {
        Size const size = input->size();
        if (input->dataModel() == nullptr || size.width < 1 || size.height < 1)
            refuseOrient("Orient: input without pixels to turn");
        input = copiedAndTurned(input, orientation);
    }
    // From here `input` may be the turned copy, so the size and row count set below are those
    // after the turn, with width and height exchanged for 4 to 7.
    connectInput(input);
    init(input->size());
    mSource = input;
    mRowsRemaining = input->rowsRemaining();
}

Orient::~Orient() = default;

void Orient::getNextRow(DataBuffer& row)
{
    // Without an input this throws the filter family's "No valid inputs".
    if (mSource == nullptr)
        input(0);
    mSource->getNextRow(row);
    // Counted only after the source has delivered: if it throws, the count stays as it was.
    --mRowsRemaining;
}

int Orient::rowsRemaining() { return mRowsRemaining; }

DeadmanImageRowProvider::DeadmanImageRowProvider(Image* image) : mImage(image), mProvider(nullptr)
{
    if (mImage == nullptr)
        return;
    ImageRep* body = Internal::getRep(mImage);
    if (body != nullptr)
        mProvider = body->read(body->size(), Offset(0, 0));
    // Reached for a missing body as well as a failed read. Clearing mImage keeps the destructor
    // from deleting the image twice and makes dataModel() answer null.
    if (mProvider == nullptr) {
        delete mImage;
        mImage = nullptr;
    }
}

DeadmanImageRowProvider::DeadmanImageRowProvider(Image* image, RowProviderInterface* provider)
    : mImage(image), mProvider(provider)
{
}

DeadmanImageRowProvider::~DeadmanImageRowProvider()
{
    // The provider reads the image: it goes first.
    delete mProvider;
    delete mImage;
}

void DeadmanImageRowProvider::getNextRow(DataBuffer& row)
{
    if (mProvider != nullptr)
        mProvider->getNextRow(row);
}

int DeadmanImageRowProvider::rowsRemaining() { return mProvider != nullptr ? mProvider->rowsRemaining() : 0; }

Size DeadmanImageRowProvider::size() const { return mProvider != nullptr ? mProvider->size() : Size(0, 0); }

DataModel const* DeadmanImageRowProvider::dataModel() const
{
    // The provider's model is also used when the image handle has no body.
    if (mImage != nullptr) {
        if (ImageRep const* body = Internal::getRep(mImage))
            return body->dataModel();
    }
    return mProvider != nullptr ? mProvider->dataModel() : nullptr;
}

bool DeadmanImageRowProvider::hasSpanInfo() const { return false; }

// No position is kept between calls, which is why restartSpans() has nothing to do: a 640 pixel
// wide provider gives start 0 and length 640 each time. The number of spans to fetch comes from
// numSpans(), not from waiting for false.
bool DeadmanImageRowProvider::getNextSpan(int& start, int& length)
{
    if (mProvider == nullptr)
        return false;
    start = 0;
    length = mProvider->size().width;
    return true;
}

void DeadmanImageRowProvider::restartSpans() {}

int DeadmanImageRowProvider::numSpans() { return 1; }

int DeadmanImageRowProvider::bytesPerRow() const { return mProvider != nullptr ? mProvider->bytesPerRow() : 0; }

bool DeadmanImageRowProvider::isValid() const { return mProvider != nullptr && mProvider->isValid(); }

// `rows` must not be null, since the forwarding methods below use it unchecked; copiedAndTurned
// tests it before building this object.
TemporaryImageRows::TemporaryImageRows(ImageRep* body, unsigned char* buffer, RowProviderInterface* rows)
    : mBody(body), mBuffer(buffer), mRows(rows)
{
}

// The order matters: the rows read from the body, and the body may lie over the buffer, so each
// goes before what it depends on.
TemporaryImageRows::~TemporaryImageRows()
{
    delete mRows;
    delete mBody;
    delete[] mBuffer;
}

void TemporaryImageRows::getNextRow(DataBuffer& row) { mRows->getNextRow(row); }
int TemporaryImageRows::rowsRemaining() { return mRows->rowsRemaining(); }
Size TemporaryImageRows::size() const { return mRows->size(); }
DataModel const* TemporaryImageRows::dataModel() const { return mRows->dataModel(); }
bool TemporaryImageRows::hasSpanInfo() const { return mRows->hasSpanInfo(); }
bool TemporaryImageRows::getNextSpan(int& start, int& length) { return mRows->getNextSpan(start, length); }
void TemporaryImageRows::restartSpans() { mRows->restartSpans(); }
int TemporaryImageRows::numSpans() { return mRows->numSpans(); }
int TemporaryImageRows::bytesPerRow() const { return mRows->bytesPerRow(); }
bool TemporaryImageRows::isValid() const { return mRows->isValid(); }

} // namespace Vell
