#ifndef VELL_TESTS_VELL_TILEROWFAKES_H
#define VELL_TESTS_VELL_TILEROWFAKES_H

// Models, row sources, a job manager and pixel helpers for the row composer and decomposer tests.

#include "Vell/DataBuffer.h"
#include "Vell/DataModel.h"
#include "Vell/ImagePixel.h"
#include "Vell/Job.h"
#include "Vell/PagingSystemInterface.h"
#include "Vell/RowProviderInterface.h"
#include "Vell/TiledImage.h"
#include "Vell/TiledImageDecomposer.h"
#include "Vell/RowComposer.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace VellTest {

using DMA = Vell::DataModelAttributes;

// A plain model of any pixel width that takes every square tile size, so that each width can
// be tried with 64 and 128 pixel tiles.
class AnyTileModel : public Vell::DataModel {
public:
    explicit AnyTileModel(DMA::BitsPerPixel bpp)
        : Vell::DataModel(DMA::kDataTypeUnsigned, bpp, bpp == DMA::kBits128 ? 128 : Vell::DataModel::bitsPerPixel(bpp))
    {
    }
    Vell::DataModel* clone() const override { return new AnyTileModel(*this); }
    bool isCompatibleTileSize(TileSize size) const override { return size >= kTileSize64 && size <= kTileSize1024; }

private:
    AnyTileModel(AnyTileModel const& other) = default;
};

inline int bitsOf(DMA::BitsPerPixel bpp) { return bpp == DMA::kBits128 ? 128 : Vell::DataModel::bitsPerPixel(bpp); }

// Pixels of any width in rows of bytes; a 1-bit pixel x is bit 7 - x % 8 of byte x / 8. A
// pixel value is its bytes (one byte, 0 or 1, at 1 bit).
class Pixels {
public:
    explicit Pixels(DMA::BitsPerPixel bpp) : mBpp(bpp), mBytes(bpp == DMA::kBits1 ? 1 : bitsOf(bpp) / 8) {}

    int bytes() const { return mBytes; }
    DMA::BitsPerPixel code() const { return mBpp; }

    std::vector<unsigned char> get(unsigned char const* row, int x) const
    {
        if (mBpp == DMA::kBits1)
            return {static_cast<unsigned char>((row[x / 8] >> (7 - x % 8)) & 1)};
        unsigned char const* at = row + static_cast<std::size_t>(x) * mBytes;
        return std::vector<unsigned char>(at, at + mBytes);
    }
    void set(unsigned char* row, int x, unsigned char const* value) const
    {
        if (mBpp == DMA::kBits1) {
            unsigned char const mask = static_cast<unsigned char>(0x80 >> (x % 8));
            row[x / 8] = static_cast<unsigned char>(value[0] != 0 ? row[x / 8] | mask : row[x / 8] & ~mask);
            return;
        }
        std::memcpy(row + static_cast<std::size_t>(x) * mBytes, value, static_cast<std::size_t>(mBytes));
    }
    void copy(unsigned char* to, int x, unsigned char const* from, int fromX) const
    {
        if (mBpp == DMA::kBits1) {
            unsigned char const bit = static_cast<unsigned char>((from[fromX / 8] >> (7 - fromX % 8)) & 1);
            set(to, x, &bit);
            return;
        }
        set(to, x, from + static_cast<std::size_t>(fromX) * mBytes);
    }
    bool equal(unsigned char const* row, int x, unsigned char const* value) const
    {
        if (mBpp == DMA::kBits1)
            return ((row[x / 8] >> (7 - x % 8)) & 1) == (value[0] != 0 ? 1 : 0);
        return std::memcmp(row + static_cast<std::size_t>(x) * mBytes, value, static_cast<std::size_t>(mBytes)) == 0;
    }
    // Stores a value that differs between neighbouring positions and between seeds.
    void pattern(unsigned char* row, int x, int px, int py, int seed) const
    {
        std::uint32_t h = static_cast<std::uint32_t>(px) * 73856093u ^ static_cast<std::uint32_t>(py) * 19349663u ^
                          static_cast<std::uint32_t>(seed) * 83492791u;
        unsigned char value[16];
        for (int b = 0; b < mBytes; ++b) {
            h = h * 1664525u + 1013904223u;
            value[b] = static_cast<unsigned char>(h >> 24);
        }
        if (mBpp == DMA::kBits1)
            value[0] = static_cast<unsigned char>(value[0] >> 7);
        set(row, x, value);
    }

private:
    DMA::BitsPerPixel mBpp;
    int mBytes;
};

// A picture held as rows of packed pixels, the reference the tests compare with.
struct Picture {
    Picture(Pixels const& px, int w, int h)
        : pixels(px), width(w), height(h), rowBytes(Vell::DataModel::bytesPerRow(w, px.code())),
          bytes(static_cast<std::size_t>(rowBytes) * static_cast<std::size_t>(h))
    {
    }
    unsigned char* row(int y) { return bytes.data() + static_cast<std::size_t>(y) * rowBytes; }
    unsigned char const* row(int y) const { return bytes.data() + static_cast<std::size_t>(y) * rowBytes; }
    // Every pixel the pattern of the seed at its own position.
    void fill(int seed)
    {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                pixels.pattern(row(y), x, x, y, seed);
    }

    Pixels pixels;
    int width;
    int height;
    int rowBytes;
    std::vector<unsigned char> bytes;
};

// Whether two rows hold the same first `width` pixels.
inline bool sameRow(Pixels const& pixels, unsigned char const* a, unsigned char const* b, int width)
{
    if (pixels.code() != DMA::kBits1)
        return std::memcmp(a, b, static_cast<std::size_t>(width) * pixels.bytes()) == 0;
    for (int x = 0; x < width; ++x) {
        if (((a[x / 8] ^ b[x / 8]) >> (7 - x % 8)) & 1)
            return false;
    }
    return true;
}

// The first pixel where the picture differs from what the provider delivers, or "".
inline std::string firstDifference(Picture const& expected, Vell::RowProviderInterface& rows)
{
    if (rows.size().width != expected.width || rows.size().height != expected.height)
        return "size " + std::to_string(rows.size().width) + " x " + std::to_string(rows.size().height);
    if (rows.rowsRemaining() != expected.height)
        return "rows remaining " + std::to_string(rows.rowsRemaining());
    Vell::DataBuffer row(rows.bytesPerRow() + 8);
    for (int y = 0; y < expected.height; ++y) {
        rows.getNextRow(row);
        if (sameRow(expected.pixels, row.dataPtr(), expected.row(y), expected.width))
            continue;
        for (int x = 0; x < expected.width; ++x) {
            if (expected.pixels.get(row.dataPtr(), x) != expected.pixels.get(expected.row(y), x))
                return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ")";
        }
    }
    return rows.rowsRemaining() == 0 ? "" : "rows left over";
}

// Rows from a picture; optionally spans per row (start, length), and a count of rows pulled.
class PictureRows : public Vell::RowProviderInterface {
public:
    using Spans = std::vector<std::pair<int, int>>;

    PictureRows(Picture picture, Vell::DataModel const& model, int* destroyed = nullptr)
        : mPicture(std::move(picture)), mModel(model.clone()), mDestroyed(destroyed)
    {
    }
    ~PictureRows() override
    {
        if (mDestroyed != nullptr)
            ++*mDestroyed;
    }

    // Spans of row y are spans[y % spans.size()].
    void setSpans(std::vector<Spans> spans) { mSpans = std::move(spans); }

    void getNextRow(Vell::DataBuffer& row) override
    {
        EXPECT_GE(row.numBytes(), mPicture.rowBytes);
        if (mNext < mPicture.height)
            std::memcpy(row.dataPtr(), mPicture.row(mNext), static_cast<std::size_t>(mPicture.rowBytes));
        mSpan = 0;
        ++mNext;
    }
    int rowsRemaining() override { return mPicture.height - mNext; }
    Vell::Size size() const override { return Vell::Size(mPicture.width, mPicture.height); }
    Vell::DataModel const* dataModel() const override { return mModel.get(); }
    bool hasSpanInfo() const override { return !mSpans.empty(); }
    bool getNextSpan(int& start, int& length) override
    {
        Spans const& spans = current();
        if (mSpan >= spans.size())
            return false;
        start = spans[mSpan].first;
        length = spans[mSpan].second;
        ++mSpan;
        return true;
    }
    void restartSpans() override { mSpan = 0; }
    int numSpans() override { return static_cast<int>(current().size()); }
    int bytesPerRow() const override { return mPicture.rowBytes; }
    bool isValid() const override { return true; }

    int pulled() const { return mNext; }

private:
    Spans const& current() const
    {
        static Spans const none;
        if (mSpans.empty() || mNext == 0)
            return none;
        return mSpans[static_cast<std::size_t>(mNext - 1) % mSpans.size()];
    }

    Picture mPicture;
    std::unique_ptr<Vell::DataModel> mModel;
    int* mDestroyed;
    std::vector<Spans> mSpans;
    std::size_t mSpan = 0;
    int mNext = 0;
};

// Grants every job exactly `tiles` tiles (fewer when the job asks for fewer) from memory of its
// own, and checks the protocol: memory is asked for only by a registered job that holds none.
class GrantingManager : public Vell::JobManager {
public:
    explicit GrantingManager(int tiles) : mTiles(tiles) {}

    int registered = 0;
    int unregistered = 0;
    int gets = 0;
    int releases = 0;
    std::vector<std::string> calls;

    // Takes over a job the session's manager registered.
    void adopt(Vell::Job* job, Vell::JobManager* from)
    {
        if (from != nullptr)
            from->unregisterJob(job);
        registerJob(job);
    }

    void setMemoryLimit(int) override {}
    int memoryLimit() const override { return 0; }
    void registerJob(Vell::Job* job) override
    {
        ++registered;
        calls.push_back("register");
        job->setJobManager(this);
        job->setJobId(registered);
    }
    void unregisterJob(Vell::Job*) override
    {
        ++unregistered;
        calls.push_back("unregister");
        mHeld = false;
    }
    void getMemory(Vell::Job* job) override
    {
        EXPECT_FALSE(mHeld) << "memory asked for twice without a release";
        ++gets;
        calls.push_back("get");
        int const wanted = std::max(job->jobDimensions().second, 1);
        int const count = std::min(mTiles, wanted);
        mMemory.assign(static_cast<std::size_t>(count) * static_cast<std::size_t>(job->tileBytes()), 0xEE);
        mHeld = true;
        job->setMemory(count, mMemory.data());
    }
    void releaseMemory(Vell::Job*) override
    {
        ++releases;
        calls.push_back("release");
        mHeld = false;
    }

private:
    int mTiles;
    bool mHeld = false;
    std::vector<unsigned char> mMemory;
};

// The tile edge of a tile size code.
inline int edgeOf(Vell::DataModel::TileSize size)
{
    int edge = 0;
    int unused = 0;
    Vell::DataModel::tileSize(size, edge, unused);
    return edge;
}

// A clear colour of every byte 0xC3 (1 bits at 1 bit).
inline Vell::ImagePixel clearColour(Vell::DataModel const& model)
{
    Vell::ImagePixel pixel(model.pixelType());
    std::memset(pixel.data(), 0xC3, Vell::ImagePixel::kValueBytes);
    return pixel;
}

// Tiles that alternate between a background pattern (seed 99, at each pixel's own position)
// and blank, and their picture: the background where a tile holds data, the clear colour
// elsewhere. Made once, written into as many images as needed.
struct Background {
    Background(Vell::DataModel const& model, Vell::Size size, Vell::DataModel::TileSize tileSize)
        : picture(Pixels(model.bitsPerPixel()), size.width, size.height), tileSizeCode(tileSize)
    {
        Pixels const& px = picture.pixels;
        int const edge = edgeOf(tileSize);
        rows = (size.height + edge - 1) / edge;
        columns = (size.width + edge - 1) / edge;
        rowBytes = Vell::DataModel::bytesPerRow(edge, px.code());
        std::size_t const tileBytes = static_cast<std::size_t>(rowBytes) * edge;
        unsigned char clear[16];
        std::memcpy(clear, clearColour(model).data(), sizeof clear);
        if (px.code() == DMA::kBits1)
            clear[0] = 1;
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < columns; ++c) {
                bool const data = (r + c) % 2 == 0;
                std::vector<unsigned char> tile(data ? tileBytes : 0);
                for (int ty = 0; ty < edge; ++ty) {
                    int const y = r * edge + ty;
                    for (int tx = 0; tx < edge; ++tx) {
                        int const x = c * edge + tx;
                        unsigned char* tileRow = tile.data() + static_cast<std::size_t>(ty) * rowBytes;
                        if (data)
                            px.pattern(tileRow, tx, x, y, 99);
                        if (x < size.width && y < size.height) {
                            if (data)
                                px.copy(picture.row(y), x, tileRow, tx);
                            else
                                px.set(picture.row(y), x, clear);
                        }
                    }
                }
                tiles.push_back(std::move(tile));
            }
        }
    }

    Picture picture;
    Vell::DataModel::TileSize tileSizeCode;
    int rows = 0;
    int columns = 0;
    int rowBytes = 0;
    std::vector<std::vector<unsigned char>> tiles; // empty for blank tiles
};

// A new image holding the background.
inline std::unique_ptr<Vell::TiledImage> backgroundImage(Vell::DataModel const& model, Background const& background)
{
    std::unique_ptr<Vell::TiledImage> image(new Vell::TiledImage);
    Vell::Size const size(background.picture.width, background.picture.height);
    if (image->construct(size, &model, clearColour(model), background.tileSizeCode) == nullptr) {
        ADD_FAILURE() << "no image";
        return image;
    }
    for (int r = 0; r < background.rows; ++r) {
        for (int c = 0; c < background.columns; ++c) {
            std::vector<unsigned char> const& tile = background.tiles[static_cast<std::size_t>(r * background.columns + c)];
            if (!tile.empty())
                image->writeTile(Vell::RowColumn(r, c), tile.data());
        }
    }
    return image;
}

// The same made for one image, its picture copied out.
inline std::unique_ptr<Vell::TiledImage> patchedImage(Vell::DataModel const& model, Vell::Size size,
                                                      Vell::DataModel::TileSize tileSize, Picture& picture)
{
    Background const background(model, size, tileSize);
    picture = background.picture;
    return backgroundImage(model, background);
}

// Where pixel i of source row k lands, for a window at (x0, y0) of w x h image pixels:
// 0 rows down, each left to right; 1 rows down, right to left; 2 rows up, left to right;
// 3 rows up, right to left; 4 columns rightwards, each down; 5 columns leftwards, down;
// 6 columns rightwards, up; 7 columns leftwards, up.
inline std::pair<int, int> landing(int orientation, Vell::Offset at, Vell::Size window, int i, int k)
{
    int const x1 = at.x + window.width - 1;
    int const y1 = at.y + window.height - 1;
    switch (orientation) {
    case 0: return {at.x + i, at.y + k};
    case 1: return {x1 - i, at.y + k};
    case 2: return {at.x + i, y1 - k};
    case 3: return {x1 - i, y1 - k};
    case 4: return {at.x + k, at.y + i};
    case 5: return {x1 - k, at.y + i};
    case 6: return {at.x + k, y1 - i};
    default: return {x1 - k, y1 - i};
    }
}

// The source size that fills a window in an orientation.
inline Vell::Size sourceSize(int orientation, Vell::Size window)
{
    return orientation >= 4 ? Vell::Size(window.height, window.width) : window;
}

// The decomposer that writes rows in an orientation.
inline std::unique_ptr<Vell::TiledImageDecomposer> decomposerFor(int orientation, Vell::TiledImage* image,
                                                                 Vell::RowProviderInterface* rows, Vell::Offset at,
                                                                 bool transparent, Vell::ImagePixel key)
{
    using Vell::RowComposer;
    switch (orientation) {
    case 0:
        return std::make_unique<Vell::TiledImageTopDownRowDecomposer>(image, rows, at, RowComposer::kRowsLeftToRight,
                                                                      transparent, key);
    case 1:
        return std::make_unique<Vell::TiledImageTopDownRowDecomposer>(image, rows, at, RowComposer::kRowsRightToLeft,
                                                                      transparent, key);
    case 2:
        return std::make_unique<Vell::TiledImageBottomUpRowDecomposer>(image, rows, at,
                                                                       RowComposer::kRowsLeftToRight, transparent, key);
    case 3:
        return std::make_unique<Vell::TiledImageBottomUpRowDecomposer>(image, rows, at,
                                                                       RowComposer::kRowsRightToLeft, transparent, key);
    case 4:
        return std::make_unique<Vell::TiledImageLeftRightColumnDecomposer>(
            image, rows, at, RowComposer::kColumnsTopToBottom, transparent, key);
    case 5:
        return std::make_unique<Vell::TiledImageRightLeftColumnDecomposer>(
            image, rows, at, RowComposer::kColumnsTopToBottom, transparent, key);
    case 6:
        return std::make_unique<Vell::TiledImageLeftRightColumnDecomposer>(
            image, rows, at, RowComposer::kColumnsBottomToTop, transparent, key);
    default:
        return std::make_unique<Vell::TiledImageRightLeftColumnDecomposer>(
            image, rows, at, RowComposer::kColumnsBottomToTop, transparent, key);
    }
}

} // namespace VellTest

#endif
