// A row source over a whole raw image held in memory, with spans, for the filter tests.
#ifndef VELL_TESTS_IMAGEROWS_H
#define VELL_TESTS_IMAGEROWS_H

#include "Vell/DataBuffer.h"
#include "Vell/DataModel.h"
#include "Vell/ImagePixel.h"
#include "Vell/RowProviderInterface.h"

#include "TestSupport.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace VellTest {

using Bytes = std::vector<unsigned char>;

// The bytes of a file; throws when it cannot be read.
inline Bytes readBytes(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The raw images of the filter tests (tests/data/filters, made by its make_fixtures.sh): a crop
// of ImageMagick's logo: and its rose:, as <name>.gray and <name>.rgba rows.
struct PeerImage {
    char const* name;
    Vell::Size size;
};
inline std::vector<PeerImage> const& peerImages()
{
    static std::vector<PeerImage> const images = {{"logo", Vell::Size(96, 64)}, {"rose", Vell::Size(70, 46)}};
    return images;
}
inline Bytes filterFixture(std::string const& name) { return readBytes(dataFile("filters/" + name)); }

// An 8-bit gray pixel value.
inline Vell::ImagePixel grayPixel(unsigned char level)
{
    Vell::ImagePixel pixel(Vell::DataModelAttributes::kPixelGray);
    pixel.data()[0] = level;
    return pixel;
}

// Delivers the rows of `pixels` (packed rows of width pixels, 1-bit rows in whole bytes) in a
// given model, each padded with `padding` up to bytesPerRow(). Row spans are the same on every
// row; without spans it reports a whole row. Counts its pulls and its own destruction.
class ImageRows : public Vell::RowProviderInterface {
public:
    struct Span {
        int x;
        int length;
    };

    ImageRows(Vell::DataModel const& model, Vell::Size size, Bytes pixels, int* destroyed = nullptr)
        : mModel(model.clone()), mSize(size), mPixels(std::move(pixels)), mDestroyed(destroyed)
    {
        int const bits = Vell::DataModel::bitsPerPixel(mModel->bitsPerPixel());
        mPackedBytes = (static_cast<std::size_t>(std::max(size.width, 0)) * static_cast<std::size_t>(bits) + 7) / 8;
        if (mPixels.size() < mPackedBytes * static_cast<std::size_t>(std::max(size.height, 0)))
            throw std::runtime_error("ImageRows: too few pixel bytes");
    }
    ~ImageRows() override
    {
        if (mDestroyed != nullptr)
            ++*mDestroyed;
    }

    void setSpans(std::vector<Span> spans)
    {
        mSpans = std::move(spans);
        mHasSpans = true;
    }
    void setPadding(unsigned char padding) { mPadding = padding; }
    void setValid(bool valid) { mValid = valid; }

    void getNextRow(Vell::DataBuffer& row) override
    {
        ++mPulled;
        int const bytes = bytesPerRow();
        if (row.numBytes() < bytes)
            throw std::runtime_error("ImageRows: row buffer too small");
        std::memset(row.dataPtr(), mPadding, static_cast<std::size_t>(bytes));
        if (mNext < mSize.height)
            std::memcpy(row.dataPtr(), mPixels.data() + static_cast<std::size_t>(mNext) * mPackedBytes, mPackedBytes);
        ++mNext;
        mSpanCursor = 0;
    }
    int rowsRemaining() override { return mSize.height - mNext; }
    Vell::Size size() const override { return mSize; }
    Vell::DataModel const* dataModel() const override { return mModel.get(); }
    bool hasSpanInfo() const override { return mHasSpans; }
    bool getNextSpan(int& x, int& length) override
    {
        if (!mHasSpans) {
            x = 0;
            length = mSize.width;
            return true;
        }
        if (mSpanCursor >= mSpans.size())
            return false;
        x = mSpans[mSpanCursor].x;
        length = mSpans[mSpanCursor].length;
        ++mSpanCursor;
        return true;
    }
    void restartSpans() override
    {
        mSpanCursor = 0;
        ++mRestarts;
    }
    int numSpans() override { return mHasSpans ? static_cast<int>(mSpans.size()) : 1; }
    int bytesPerRow() const override { return Vell::DataModel::bytesPerRow(mSize.width, mModel->bitsPerPixel()); }
    bool isValid() const override { return mValid; }

    int pulled() const { return mPulled; }
    int restarts() const { return mRestarts; }

private:
    std::unique_ptr<Vell::DataModel> mModel;
    Vell::Size mSize;
    Bytes mPixels;
    int* mDestroyed;
    std::size_t mPackedBytes = 0;
    std::vector<Span> mSpans;
    std::size_t mSpanCursor = 0;
    bool mHasSpans = false;
    unsigned char mPadding = 0;
    bool mValid = true;
    int mNext = 0;
    int mPulled = 0;
    int mRestarts = 0;
};

// The same rows, but the pull after the first `good` throws std::runtime_error: a source that
// fails part way through a write.
class FailingImageRows : public ImageRows {
public:
    FailingImageRows(Vell::DataModel const& model, Vell::Size size, Bytes pixels, int good)
        : ImageRows(model, size, std::move(pixels)), mGood(good)
    {
    }
    void getNextRow(Vell::DataBuffer& row) override
    {
        if (mGood-- <= 0)
            throw std::runtime_error("source failed");
        ImageRows::getNextRow(row);
    }

private:
    int mGood;
};

// Pulls the provider's size().height rows and returns the first `packedBytes` of each, joined.
inline Bytes pullImage(Vell::RowProviderInterface& provider, std::size_t packedBytes)
{
    Bytes image;
    Vell::DataBuffer row(provider.bytesPerRow());
    for (int y = 0; y < provider.size().height; ++y) {
        provider.getNextRow(row);
        image.insert(image.end(), row.dataPtr(), row.dataPtr() + packedBytes);
    }
    return image;
}

} // namespace VellTest

#endif
