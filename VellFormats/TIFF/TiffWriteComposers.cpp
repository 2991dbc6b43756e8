// How the TIFF writer hands rows to libtiff: strips, tiles and fax-coded strips.
#include "VellFormats/TIFF/TiffWriteComposers.h"

#include "Vell/VELLException.h"
#include "VellFormats/CCITT/Ccitt.h"

#include <tiffio.h>

#include <algorithm>
#include <cstring>

namespace {

// No strip, tile row or coded block is held beyond this; larger layouts are refused.
constexpr std::int64_t kLargestBuffer = std::int64_t(1) << 30;

// Fax code is drained to the file in pieces of about this size.
constexpr std::int64_t kFaxChunk = 65536;

// The least room libtiff's coders get for their output, however small the block.
constexpr std::int64_t kLeastCodeBuffer = 65536;

// A tag that cannot be read gives 0, which the constructors below treat as an unusable layout.
std::uint32_t field32(tiff* tif, std::uint32_t tag)
{
    std::uint32_t value = 0;
    if (TIFFGetFieldDefaulted(tif, tag, &value) != 1)
        return 0;
    return value;
}

} // namespace

// Block store.

TiffBlockStore::TiffBlockStore(tiff* tif, bool tiled, int blockWidth)
    : mTif(tif), mTiled(tiled), mFaxNeeded(false), mBufferReady(false), mBlockWidth(blockWidth), mEncoder(), mCoded()
{
    // This also sets mFaxNeeded, so it must come before the test below. Fax blocks are coded here
    // and written raw, and need no buffer for libtiff's coders.
    mEncoder.reset(newFaxEncoder(tif, blockWidth, mFaxNeeded));
    if (tif == nullptr || mFaxNeeded)
        return;
    // The directory's buffer may be one reserved for the whole image as a single strip: a few
    // bytes for a small image, which libtiff's coders overrun (LZW and PackBits write ahead of
    // their checks). Each block gets room of its own, as libtiff gives by default.
    std::uint64_t const block = tiled ? TIFFTileSize64(tif) : TIFFStripSize64(tif);
    if (block == 0 || block > static_cast<std::uint64_t>(kLargestBuffer))
        return;
    std::int64_t const bytes = static_cast<std::int64_t>(block);
    // A tenth is added for data that grows when coded: a block of 1,000,000 bytes gets 1,100,000,
    // while one of 100 gets the least room, 65536.
    std::int64_t const room = std::max(kLeastCodeBuffer, bytes + bytes / 10);
    // A null buffer makes libtiff allocate this one and free it itself.
    mBufferReady = TIFFWriteBufferSetup(tif, nullptr, static_cast<tmsize_t>(room)) == 1;
}

TiffBlockStore::~TiffBlockStore() = default;

bool TiffBlockStore::isValid() const
{
    // A fax compression without an encoder makes the store invalid; it never falls back to
    // libtiff's own coder.
    return mTif != nullptr && (mFaxNeeded ? mEncoder != nullptr : mBufferReady);
}

bool TiffBlockStore::isFax() const { return mFaxNeeded; }

// The caller owns the encoder returned. A null result has two meanings that `needed` tells apart:
// false for a compression that is not fax, true for a fax one whose encoder could not be made.
CCITTEncoder* TiffBlockStore::newFaxEncoder(tiff* tif, int width, bool& needed)
{
    needed = false;
    std::uint16_t compression = COMPRESSION_NONE;
    if (tif == nullptr || TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression) != 1)
        return nullptr;
    CCITT::EncodeMethod method;
    unsigned int flags = 0;
    switch (compression) {
    case COMPRESSION_CCITTRLE:
        // Rows start on a byte boundary and carry no EOL.
        method = CCITT::ModifiedHuffman;
        flags = CCITT::ByteAlign | CCITT::NoEol;
        break;
    case COMPRESSION_CCITTFAX3:
        method = CCITT::Group3OneD;
        flags = CCITT::FillBits;
        break;
    case COMPRESSION_CCITTFAX4:
        method = CCITT::Group4;
        break;
    default:
        return nullptr;
    }
    needed = true;
    // Raw writes store the bytes as they are given, so the encoder itself must produce the bit
    // order the directory declares.
    std::uint16_t fillOrder = FILLORDER_MSB2LSB;
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
    std::unique_ptr<CCITTEncoder> encoder(CCITTEncoder::construct());
    if (!encoder)
        return nullptr;
    try {
        encoder->setupEncoder(method, fillOrder == FILLORDER_LSB2MSB ? CCITT::LsbToMsb : CCITT::MsbToLsb,
                              static_cast<CCITT::EncodeFlags>(flags), width);
    } catch (Vell::VELLException* e) {
        // Thrown by pointer, so it is deleted here; the unique_ptr frees the encoder on the same
        // path.
        delete e;
        return nullptr;
    }
    return encoder.release();
}

std::int64_t TiffBlockStore::faxRowBound(int width)
{
    // At most 8 bits a pixel (the dearest code per pixel is a 7-bit vertical code), plus the
    // EOL, fill, alignment and block-end codes.
    return static_cast<std::int64_t>(std::max(width, 0)) + 64;
}

bool TiffBlockStore::store(std::uint32_t index, unsigned char* data, std::int64_t bytes)
{
    if (!isValid() || data == nullptr || bytes <= 0)
        return false;
    // libtiff may swap the samples' bytes within `data` when the file's byte order is not the
    // machine's, so the contents are not to be reused after this call.
    if (!mFaxNeeded) {
        tmsize_t const written = mTiled ? TIFFWriteEncodedTile(mTif, index, data, static_cast<tmsize_t>(bytes))
                                        : TIFFWriteEncodedStrip(mTif, index, data, static_cast<tmsize_t>(bytes));
        return written == static_cast<tmsize_t>(bytes);
    }
    // For a width of 1728, a row is 216 bytes and a block of 2160 bytes has 10 rows, giving a
    // capacity of 10 * 1792 + 64 = 17984 bytes.
    std::int64_t const rowBytes = (static_cast<std::int64_t>(mBlockWidth) + 7) / 8;
    std::int64_t const rows = (bytes + rowBytes - 1) / rowBytes;
    std::int64_t capacity = rows * faxRowBound(mBlockWidth) + 64;
    // The bound holds for any rows; growing is only a guard against a coder that needs more.
    for (int attempt = 0; attempt < 3; ++attempt, capacity *= 2) {
        // Checked on each attempt, since the capacity doubles; the limit of 2^30 also keeps both
        // sizes within the int that encodeBlock takes.
        if (capacity > kLargestBuffer || bytes > kLargestBuffer)
            return false;
        if (static_cast<std::int64_t>(mCoded.size()) < capacity)
            mCoded.resize(static_cast<std::size_t>(capacity));
        int written = 0;
        // A failed attempt has written nothing to the file, so the block can be coded afresh into
        // a larger buffer.
        if (!mEncoder->encodeBlock(data, static_cast<int>(bytes), mCoded.data(), static_cast<int>(capacity), written))
            continue;
        tmsize_t const stored = mTiled ? TIFFWriteRawTile(mTif, index, mCoded.data(), written)
                                       : TIFFWriteRawStrip(mTif, index, mCoded.data(), written);
        return stored == written;
    }
    return false;
}

// Strips.

TiffStripComposer::TiffStripComposer(tiff* tif, std::int64_t rowBytes, TiffBlockStore& store)
    : mRowBytes(rowBytes), mRowsPerStrip(field32(tif, TIFFTAG_ROWSPERSTRIP)), mStripIndex(0), mRowsGathered(0),
      mStripBytes(0), mStrip(), mStore(store)
{
    // Rows times row size is taken in 64 bits. A RowsPerStrip of 4294967295, TIFF's default for
    // the whole image in one strip, passes the limit at any row size. A refused layout leaves
    // mStripBytes 0, which isValid reports.
    std::int64_t const bytes = static_cast<std::int64_t>(mRowsPerStrip) * rowBytes;
    if (mRowsPerStrip == 0 || rowBytes <= 0 || bytes > kLargestBuffer)
        return;
    mStripBytes = bytes;
    mStrip.resize(static_cast<std::size_t>(bytes));
}

TiffStripComposer::~TiffStripComposer() = default;

bool TiffStripComposer::isValid() const { return mStripBytes > 0 && mStore.isValid(); }

// Copies mRowBytes from the row, so the caller may reuse its buffer at once. The row that fills
// the strip also writes it, so a false result can concern the whole strip.
bool TiffStripComposer::appendRow(unsigned char* row)
{
    if (!isValid())
        return false;
    std::memcpy(mStrip.data() + static_cast<std::size_t>(mRowsGathered) * static_cast<std::size_t>(mRowBytes), row,
                static_cast<std::size_t>(mRowBytes));
    if (++mRowsGathered < mRowsPerStrip)
        return true;
    return writeStrip();
}

// Writes only the rows gathered, which lets the last strip be short: 1000 rows at 64 a strip make
// 15 full strips and a final one of 40. The index moves on even when the store fails.
bool TiffStripComposer::writeStrip()
{
    std::int64_t const bytes = static_cast<std::int64_t>(mRowsGathered) * mRowBytes;
    bool const stored = mStore.store(mStripIndex, mStrip.data(), bytes);
    mRowsGathered = 0;
    ++mStripIndex;
    return stored;
}

// To be called after the last row, or the rows of a short last strip are never written. With
// nothing gathered it succeeds, so a second call writes nothing more.
bool TiffStripComposer::finish() { return !isValid() || mRowsGathered == 0 || writeStrip(); }

// Tiles.

TiffTileComposer::TiffTileComposer(tiff* tif, std::int64_t rowBytes, std::int64_t tileRowBytes, TiffBlockStore& store)
    : mRowBytes(rowBytes), mTileRowBytes(tileRowBytes), mTileLength(field32(tif, TIFFTAG_TILELENGTH)), mTilesAcross(0),
      mRowInTileRow(0), mTileRowIndex(0), mTileBytes(0), mStripe(), mStore(store), mValid(false)
{
    std::uint32_t const width = field32(tif, TIFFTAG_IMAGEWIDTH);
    std::uint32_t const tileWidth = field32(tif, TIFFTAG_TILEWIDTH);
    if (tif == nullptr || !TIFFIsTiled(tif) || width == 0 || tileWidth == 0 || mTileLength == 0 || rowBytes <= 0 ||
        tileRowBytes <= 0)
        return;
    // Rounded up: a width of 1000 in tiles of 256 gives 4 tiles. At a byte a pixel, the check
    // below then accepts rows of 769 to 1024 bytes.
    mTilesAcross = static_cast<std::uint32_t>((static_cast<std::uint64_t>(width) + tileWidth - 1) / tileWidth);
    mTileBytes = tileRowBytes * mTileLength;
    std::int64_t const stripeBytes = mTileBytes * mTilesAcross;
    // libtiff must agree on the tile's size, and the row must end in the last tile.
    if (mTileBytes != static_cast<std::int64_t>(TIFFTileSize64(tif)) || stripeBytes > kLargestBuffer ||
        rowBytes > tileRowBytes * mTilesAcross || rowBytes <= tileRowBytes * (mTilesAcross - 1))
        return;
    // Zeros, because appendRow leaves the bytes to the right of the image untouched and they are
    // written with the tile.
    mStripe.assign(static_cast<std::size_t>(stripeBytes), 0);
    mValid = true;
}

TiffTileComposer::~TiffTileComposer() = default;

bool TiffTileComposer::isValid() const { return mValid && mStore.isValid(); }

bool TiffTileComposer::appendRow(unsigned char* row)
{
    if (!isValid())
        return false;
    // The stripe holds whole tiles one after another, so a row is scattered over them. With tile
    // rows of 256 bytes and 256 rows a tile, row 5 of tile 2 starts at 2 * 65536 + 5 * 256 =
    // 132352.
    std::size_t const rowOffset = static_cast<std::size_t>(mRowInTileRow) * static_cast<std::size_t>(mTileRowBytes);
    std::size_t const tileBytes = static_cast<std::size_t>(mTileBytes);
    std::size_t const piece = static_cast<std::size_t>(mTileRowBytes);
    std::uint32_t const last = mTilesAcross - 1;
    for (std::uint32_t t = 0; t < last; ++t)
        std::memcpy(mStripe.data() + t * tileBytes + rowOffset, row + t * piece, piece);
    // The last tile takes what the row has left: 1000 bytes over tiles of 256 leave 232, and
    // copying a full piece would read past the row's end.
    std::size_t const rest = static_cast<std::size_t>(mRowBytes) - last * piece;
    std::memcpy(mStripe.data() + last * tileBytes + rowOffset, row + last * piece, rest);
    if (++mRowInTileRow < mTileLength)
        return true;
    return writeTileRow();
}

bool TiffTileComposer::writeTileRow()
{
    // Tiles are numbered across and then down, which is the numbering of a single plane. The first
    // failure stops the writing, but the counters still move to the next row of tiles.
    bool stored = true;
    for (std::uint32_t t = 0; t < mTilesAcross && stored; ++t)
        stored = mStore.store(mTileRowIndex * mTilesAcross + t, mStripe.data() + t * static_cast<std::size_t>(mTileBytes),
                              mTileBytes);
    // Cleared so that a short last row of tiles ends in zeros and not in rows of the tiles above.
    std::fill(mStripe.begin(), mStripe.end(), 0);
    mRowInTileRow = 0;
    ++mTileRowIndex;
    return stored;
}

// A partly filled row of tiles is written as whole tiles, zero below the last image row, since
// every tile is stored at full size.
bool TiffTileComposer::finish() { return !isValid() || mRowInTileRow == 0 || writeTileRow(); }

// Fax strips.

TiffFaxStripWriter::TiffFaxStripWriter(tiff* tif, std::int64_t rowBytes, CCITTEncoder& encoder)
    : mTif(tif), mRowBytes(rowBytes), mRowBound(0), mRowsPerStrip(field32(tif, TIFFTAG_ROWSPERSTRIP)), mStripIndex(0),
      mRowsInStrip(0), mPending(0), mCoded(), mEncoder(encoder)
{
    std::uint32_t const width = field32(tif, TIFFTAG_IMAGEWIDTH);
    // The width is capped before the cast so that it fits an int; a width that large is refused by
    // the capacity check below.
    mRowBound = TiffBlockStore::faxRowBound(static_cast<int>(std::min<std::uint32_t>(width, 1u << 30)));
    if (tif == nullptr || width == 0 || mRowsPerStrip == 0 || rowBytes <= 0)
        return;
    // Room for at least four rows at their bound: a width of 1728 needs 7168 bytes and gets 65536,
    // one of 20000 gets 80256. A refusal leaves mCoded empty, which is what isValid tests.
    std::int64_t const capacity = std::max(kFaxChunk, 4 * mRowBound);
    if (capacity > kLargestBuffer)
        return;
    mCoded.resize(static_cast<std::size_t>(capacity));
}

TiffFaxStripWriter::~TiffFaxStripWriter() = default;

bool TiffFaxStripWriter::isValid() const { return !mCoded.empty(); }

bool TiffFaxStripWriter::drain()
{
    if (mPending == 0)
        return true;
    // A strip's pieces are appended to it: libtiff keeps the strip open while its index stays.
    tmsize_t const stored = TIFFWriteRawStrip(mTif, mStripIndex, mCoded.data(), static_cast<tmsize_t>(mPending));
    bool const ok = stored == static_cast<tmsize_t>(mPending);
    // The encoder's pointer and mPending go back to the start together, even after a failed write;
    // if only one did, the count would no longer match the code in the buffer.
    mEncoder.resetOutputPointer();
    mPending = 0;
    return ok;
}

bool TiffFaxStripWriter::appendRow(unsigned char* row)
{
    if (!isValid())
        return false;
    // The first row of a strip points the encoder at the start of the buffer, which endStrip has
    // drained. Later rows drain it when a row at its bound might not fit: at 1728 pixels, once
    // more than 63744 of the 65536 bytes are pending.
    if (mRowsInStrip == 0)
        mEncoder.encodeByRow(mCoded.data(), static_cast<int>(mCoded.size()));
    else if (mPending + mRowBound > static_cast<std::int64_t>(mCoded.size()) && !drain())
        return false;
    int written = 0;
    if (!mEncoder.encodeRow(row, static_cast<int>(mRowBytes), written))
        return false;
    mPending += written;
    // Only coded rows are counted, so a row that fails to encode does not bring the strip nearer
    // its end.
    if (++mRowsInStrip < mRowsPerStrip)
        return true;
    return endStrip();
}

bool TiffFaxStripWriter::endStrip()
{
    // The end codes need room too, and the row bound includes an allowance for them.
    if (mPending + mRowBound > static_cast<std::int64_t>(mCoded.size()) && !drain())
        return false;
    int written = 0;
    mEncoder.endEncodingRows(written);
    mPending += written;
    // Must come before the index moves on, because drain writes to the strip mStripIndex names.
    bool const ok = drain();
    mRowsInStrip = 0;
    ++mStripIndex;
    return ok;
}

// Closes a short last strip with its end codes; without this call they and any pending code stay
// out of the file.
bool TiffFaxStripWriter::finish() { return !isValid() || mRowsInStrip == 0 || endStrip(); }
