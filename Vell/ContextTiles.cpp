// Tile reads and stores of the context bodies and the tile a context holds.

#include "Vell/ContextTiles.h"

#include "Vell/Tile.h"

namespace Vell {

namespace {

// The tile's read lock for the length of a scope.
class ReadLocked {
public:
    // If lockToRead throws, the object is not constructed, so the destructor has no lock to give
    // back.
    ReadLocked(TiledImage const& image, RowColumn const& at) : mImage(image), mTile(image.lockToRead(at)) {}
    ~ReadLocked() { mImage.unlock(mTile); }
    ReadLocked(ReadLocked const&) = delete;
    ReadLocked& operator=(ReadLocked const&) = delete;
    Tile const& tile() const { return *mTile; }

private:
    TiledImage const& mImage;
    Tile* mTile;
};

} // namespace

HeldTile::HeldTile() : mBuffer(), mAt(), mTile(nullptr) {}

bool HeldTile::take(TiledImage& image, RowColumn const& at)
{
    if (mBuffer.numBytes() != image.bytesPerTile())
        mBuffer.setSize(image.bytesPerTile());
    // Expects no tile to be held, as mTile is overwritten below without an unlock. It is set only
    // after getData succeeds, so a throw leaves nothing held and the handler must return the lock
    // itself.
    Tile* tile = image.lockToRead(at);
    bool data = false;
    try {
        data = tile->getData(mBuffer);
    } catch (...) {
        image.unlock(tile);
        throw;
    }
    mTile = tile;
    mAt = at;
    return data;
}

void HeldTile::release(TiledImage& image)
{
    if (mTile == nullptr)
        return;
    image.unlock(mTile);
    mTile = nullptr;
}

void HeldTile::storeAndRelease(TiledImage& image)
{
    if (mTile == nullptr)
        return;
    // A failed store leaves the tile held, so that the caller may still release it.
    underWriteLock(image, mAt, [this, &image](Tile* tile) { image.writeTile(tile, mBuffer.dataPtr()); });
    // The write-lock guard has taken the read lock again by now, so mTile is a fresh pointer that
    // still needs unlocking.
    release(image);
}

bool HeldTile::read(TiledImage const& image, RowColumn const& at, DataBuffer& into) const
{
    if (holds(at))
        return mTile->getData(into);
    ReadLocked locked(image, at);
    return locked.tile().getData(into);
}

bool HeldTile::hasData(TiledImage const& image, RowColumn const& at) const
{
    if (holds(at))
        return !mTile->isBlank();
    ReadLocked locked(image, at);
    return !locked.tile().isBlank();
}

void HeldTile::stepOut(TiledImage& image)
{
    // mAt is kept so that stepIn can lock the same tile again; clearing mTile makes holds answer
    // false in between.
    image.unlock(mTile);
    mTile = nullptr;
}

void HeldTile::stepIn(TiledImage& image) { mTile = image.lockToRead(mAt); }

void setBitRun(unsigned char* row, int first, int count)
{
    if (count <= 0)
        return;
    int const last = first + count - 1;
    int const firstByte = first >> 3;
    int const lastByte = last >> 3;
    // For first 3 and count 7, last is 9: head is 0x1F in byte 0 and tail is 0xC0 in byte 1.
    unsigned char const head = static_cast<unsigned char>(0xFFu >> (first & 7));
    unsigned char const tail = static_cast<unsigned char>(0xFFu << (7 - (last & 7)));
    // Within one byte both masks apply: first 2 and count 3 give 0x3F & 0xF8 = 0x38, which is
    // pixels 2 to 4.
    if (firstByte == lastByte) {
        row[firstByte] |= static_cast<unsigned char>(head & tail);
        return;
    }
    row[firstByte] |= head;
    std::memset(row + firstByte + 1, 0xFF, static_cast<std::size_t>(lastByte - firstByte - 1));
    row[lastByte] |= tail;
}

} // namespace Vell
