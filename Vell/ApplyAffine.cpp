// Affine application: the nearest-neighbour sampler over the source's tiles or buffer, and the
// output image it fills.
#include "Vell/ApplyAffine.h"

#include "Vell/ContextTiles.h"
#include "Vell/DataBuffer.h"
#include "Vell/DataModel.h"
#include "Vell/Image.h"
#include "Vell/ImagePixel.h"
#include "Vell/ImageRep.h"
#include "Vell/Orient.h"
#include "Vell/PlainModelTargets.h"
#include "Vell/RgbModel.h"
#include "Vell/RowProviderInterface.h"
#include "Vell/StaticImage.h"
#include "Vell/StringBuffer.h"
#include "Vell/TiledImage.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace Vell {
namespace {

using DMA = DataModelAttributes;

// A rectangle of the source's pixels held in memory as rows `rowBytes` apart.
struct Block {
    unsigned char const* bytes;
    int x0;
    int y0;
    int width;
    int height;
    long long rowBytes;
};

// Where the source's pixels lie; asked only when a sample leaves the block of the one before.
class SourceBlocks {
public:
    virtual ~SourceBlocks() = default;
    // The block holding pixel (x, y), which lies inside the image.
    virtual Block const& blockAt(int x, int y) = 0;
};

// An image over a caller's buffer: one block, the buffer itself.
class BufferBlocks : public SourceBlocks {
public:
    explicit BufferBlocks(StaticImage const& image)
        : mWhole{image.dataPtr(), 0, 0, image.size().width, image.size().height, image.bytesPerRow()}
    {
    }
    Block const& blockAt(int, int) override { return mWhole; }

private:
    Block mWhole;
};

// A tiled image: copies of whole tiles in a round-robin cache, enough for the tiles a slanted
// output row crosses so that the next row finds them again.
class TileBlocks : public SourceBlocks {
public:
    explicit TileBlocks(TiledImage const& image)
        : mImage(image), mTileWidth(image.tileSize().width), mTileHeight(image.tileSize().height), mNext(0)
    {
        int tileRows = 0;
        int tileColumns = 0;
        long long const tiles = image.numTiles(tileRows, tileColumns);
        long long const budget = std::max<long long>(4, (64LL << 20) / std::max(image.bytesPerTile(), 1));
        long long const wanted = std::min<long long>(static_cast<long long>(tileRows) + tileColumns + 2, 256);
        mSlots.resize(static_cast<std::size_t>(std::max<long long>(1, std::min({tiles, budget, wanted}))));
        for (Slot& slot : mSlots)
            slot.block = Block{nullptr, 0, 0, mTileWidth, mTileHeight, image.bytesPerTileRow()};
    }

    Block const& blockAt(int x, int y) override
    {
        int const row = y / mTileHeight;
        int const column = x / mTileWidth;
        for (Slot const& slot : mSlots)
            if (slot.row == row && slot.column == column)
                return slot.block;
        Slot& slot = mSlots[mNext];
        mNext = (mNext + 1) % mSlots.size();
        slot.row = -1;
        if (slot.bytes.numBytes() != mImage.bytesPerTile())
            slot.bytes.setSize(mImage.bytesPerTile());
        if (!mHeld.read(mImage, RowColumn(row, column), slot.bytes))
            mImage.clear(slot.bytes);
        slot.row = row;
        slot.column = column;
        slot.block.bytes = slot.bytes.dataPtr();
        slot.block.x0 = column * mTileWidth;
        slot.block.y0 = row * mTileHeight;
        return slot.block;
    }

private:
    struct Slot {
        int row = -1;
        int column = -1;
        DataBuffer bytes;
        Block block{};
    };

    TiledImage const& mImage;
    int mTileWidth;
    int mTileHeight;
    std::vector<Slot> mSlots;
    std::size_t mNext;
    HeldTile mHeld;
};

std::unique_ptr<SourceBlocks> blocksOf(ImageRep const& body)
{
    if (auto const* tiled = dynamic_cast<TiledImage const*>(&body))
        return std::unique_ptr<SourceBlocks>(new TileBlocks(*tiled));
    if (auto const* buffer = dynamic_cast<StaticImage const*>(&body))
        if (buffer->dataPtr() != nullptr)
            return std::unique_ptr<SourceBlocks>(new BufferBlocks(*buffer));
    return nullptr;
}

// The output's rows in the source's model: each pixel the source pixel nearest the point that
// the output pixel maps back to, or the clear colour.
class AffineSamples : public RowProviderInterface {
public:
    AffineSamples(ImageRep const& body, std::unique_ptr<SourceBlocks> blocks, Size const& output,
                  Matrix2d const& outputToImage)
        : mBlocks(std::move(blocks)), mModel(body.dataModel()->clone()), mOutput(output), mImage(body.size()),
          mMap(outputToImage), mClear(body.clearColor()), mRow(0),
          mBytesPerRow(DataModel::bytesPerRow(output.width, mModel->bitsPerPixel()))
    {
    }

    void getNextRow(DataBuffer& row) override
    {
        if (mRow >= mOutput.height)
            return;
        if (row.dataPtr() == nullptr || row.numBytes() < mBytesPerRow)
            throw new VELLException(AsciiStringBuffer("applyAffine: the row buffer is shorter than a row"));
        unsigned char* out = row.dataPtr();
        switch (mModel->bitsPerPixel()) {
        case DMA::kBits1:
            sampleBits(out);
            break;
        case DMA::kBits8:
            sample<1>(out);
            break;
        case DMA::kBits16:
            sample<2>(out);
            break;
        case DMA::kBits32:
            sample<4>(out);
            break;
        case DMA::kBits64:
            sample<8>(out);
            break;
        default:
            sample<16>(out);
            break;
        }
        ++mRow;
    }
    int rowsRemaining() override { return mOutput.height - mRow; }
    Size size() const override { return mOutput; }
    DataModel const* dataModel() const override { return mModel.get(); }
    bool hasSpanInfo() const override { return false; }
    bool getNextSpan(int& start, int& length) override
    {
        start = 0;
        length = mOutput.width;
        return true;
    }
    void restartSpans() override {}
    int numSpans() override { return 1; }
    int bytesPerRow() const override { return mBytesPerRow; }
    bool isValid() const override { return true; }

private:
    // Calls take(x, column, row) for each pixel x of the current output row whose sample lies in
    // the image, with the sample's position, and skip(x) for the others. The sample is
    // floor(p + 0.5) of p = map x (x, y) as Point2d::transformBy forms it; inside the image that
    // floor is the truncation, and a sum that is not a number is outside.
    template <class Take, class Skip>
    void walk(Take take, Skip skip) const
    {
        double const (&m)[3][3] = mMap.m;
        double const y = mRow;
        double const m01y = m[0][1] * y;
        double const m11y = m[1][1] * y;
        double const width = mImage.width;
        double const height = mImage.height;
        for (int x = 0; x < mOutput.width; ++x) {
            double const column = m[0][0] * x + m01y + m[0][2] + 0.5;
            double const row = m[1][0] * x + m11y + m[1][2] + 0.5;
            if (column >= 0.0 && column < width && row >= 0.0 && row < height)
                take(x, static_cast<int>(column), static_cast<int>(row));
            else
                skip(x);
        }
    }

    template <int Bytes>
    void sample(unsigned char* out)
    {
        Block block{nullptr, 0, 0, 0, 0, 0};
        SourceBlocks& blocks = *mBlocks;
        unsigned char const* clear = mClear.data();
        walk(
            [&](int x, int column, int row) {
                if (static_cast<unsigned>(column - block.x0) >= static_cast<unsigned>(block.width) ||
                    static_cast<unsigned>(row - block.y0) >= static_cast<unsigned>(block.height))
                    block = blocks.blockAt(column, row);
                std::memcpy(out + static_cast<std::size_t>(x) * Bytes,
                            block.bytes + (row - block.y0) * block.rowBytes +
                                static_cast<long long>(column - block.x0) * Bytes,
                            Bytes);
            },
            [&](int x) { std::memcpy(out + static_cast<std::size_t>(x) * Bytes, clear, Bytes); });
    }

    // Bits most significant first; tile and buffer rows start on a byte.
    void sampleBits(unsigned char* out)
    {
        std::memset(out, 0, static_cast<std::size_t>(mBytesPerRow));
        Block block{nullptr, 0, 0, 0, 0, 0};
        SourceBlocks& blocks = *mBlocks;
        bool const clearSet = (mClear.data()[0] & 1) != 0;
        auto put = [out](int x, bool on) {
            if (on)
                out[x >> 3] = static_cast<unsigned char>(out[x >> 3] | (0x80 >> (x & 7)));
        };
        walk(
            [&](int x, int column, int row) {
                if (static_cast<unsigned>(column - block.x0) >= static_cast<unsigned>(block.width) ||
                    static_cast<unsigned>(row - block.y0) >= static_cast<unsigned>(block.height))
                    block = blocks.blockAt(column, row);
                int const bit = column - block.x0;
                unsigned char const byte = block.bytes[(row - block.y0) * block.rowBytes + (bit >> 3)];
                put(x, ((byte >> (7 - (bit & 7))) & 1) != 0);
            },
            [&](int x) { put(x, clearSet); });
    }

    std::unique_ptr<SourceBlocks> mBlocks;
    std::unique_ptr<DataModel> mModel;
    Size mOutput;
    Size mImage;
    Matrix2d mMap;
    ImagePixel mClear;
    int mRow;
    int mBytesPerRow;
};

// RGB of more than 8 bits a channel, which comes out as 8-bit RGBA.
bool isWideRgb(DMA::DataModelType type) { return type >= DMA::kRgbModel5b && type <= DMA::kRgbModel32f; }

} // namespace

RowProviderInterface* applyAffine(Image const* image, Size const& output, Point2d const& origin,
                                  Vector2d const& xAxis, Vector2d const& yAxis, bool raw)
{
    if (image == nullptr || output.width < 1 || output.height < 1)
        return nullptr;
    ImageRep* body = Internal::getRep(image);
    if (body == nullptr || !body->isValid() || body->dataModel() == nullptr)
        return nullptr;
    std::unique_ptr<SourceBlocks> blocks = blocksOf(*body);
    if (blocks == nullptr)
        return nullptr;
    Size const size = body->size();
    Matrix2d outputToImage;
    outputToImage.setToAlignCoordSys(origin, xAxis, yAxis, Point2d(0, 0), Vector2d(size.width, 0.0),
                                     Vector2d(0.0, size.height));

    std::unique_ptr<RowProviderInterface> rows(new AffineSamples(*body, std::move(blocks), output, outputToImage));
    ImagePixel clear = body->clearColor();
    if (isWideRgb(body->dataModel()->dataModelType())) {
        RowProviderInterface* rgba = RgbModel::convertToRgba(rows.get());
        if (rgba == nullptr)
            return nullptr;
        rows.release();
        rows.reset(rgba);
        clear = ImagePixel(DMA::kPixelRgba);
    }
    std::unique_ptr<Image> rendered(new Image(output, rows->dataModel(), clear, DataModel::kTileSizeRecommended));
    rendered->paste(rows.release(), Offset(0, 0), false);

    std::unique_ptr<RowProviderInterface> result(new DeadmanImageRowProvider(rendered.release()));
    if (!result->isValid() || raw)
        return result.release();
    PlainModelTargets const targets;
    DataModel const* target = targets.targetFor(*result->dataModel(), PlainModelTargets::kBitonalGrayPaletteRgb);
    if (target == nullptr)
        return result.release();
    RowProviderInterface* converted = PlainModelTargets::convert(result.get(), *target);
    if (converted != nullptr)
        result.release();
    return converted != nullptr ? converted : result.release();
}

} // namespace Vell
