// The bytes of a PNG source for libpng, each chunk held to what the source holds.
#include "VellFormats/PNG/PngChunkSource.h"

#include "Vell/DataStreamInterface.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

constexpr png_uint_32 kImageDataChunk = 0x49444154; // IDAT

// What libpng lets a compressed chunk inflate to when not told otherwise.
#if defined(PNG_USER_CHUNK_MALLOC_MAX) && PNG_USER_CHUNK_MALLOC_MAX > 0
constexpr std::uint64_t kLibpngInflateLimit = PNG_USER_CHUNK_MALLOC_MAX;
#else
constexpr std::uint64_t kLibpngInflateLimit = 8000000;
#endif

} // namespace

PngChunkSource::PngChunkSource(std::FILE* file, long long bytes)
    : mFile(file), mStream(nullptr), mLeft(bytes < 0 ? -1 : bytes), mAhead(), mAheadPiece(0), mAheadTaken(0)
{
}

PngChunkSource::PngChunkSource(Vell::DataStreamInterface* stream, long long bytes)
    : mFile(nullptr), mStream(stream), mLeft(bytes < 0 ? -1 : bytes), mAhead(), mAheadPiece(0), mAheadTaken(0)
{
}

void PngChunkSource::read_data(png_structp png, png_bytep data, png_size_t length)
{
    static_cast<PngChunkSource*>(png_get_io_ptr(png))->read(png, data, length);
}

// No object with a destructor may live in a frame that png_error leaves: the codec's probe
// leaves by longjmp.
void PngChunkSource::read(png_structp png, png_bytep data, std::size_t length)
{
    std::size_t taken = 0;
    while (taken < length && mAheadPiece < mAhead.size()) {
        std::vector<unsigned char>& piece = mAhead[mAheadPiece];
        std::size_t const count = std::min(length - taken, piece.size() - mAheadTaken);
        std::memcpy(data + taken, piece.data() + mAheadTaken, count);
        taken += count;
        mAheadTaken += count;
        if (mAheadTaken == piece.size()) {
            std::vector<unsigned char>().swap(piece);
            ++mAheadPiece;
            mAheadTaken = 0;
        }
    }
    if (mAheadPiece > 0 && mAheadPiece == mAhead.size()) {
        mAhead.clear();
        mAheadPiece = 0;
    }
    if (taken < length && !readSource(data + taken, length - taken))
        png_error(png, "Read Error");
    if (length == 8 && (png_get_io_state(png) & PNG_IO_MASK_LOC) == PNG_IO_CHUNK_HDR)
        boundChunk(png, data);
}

bool PngChunkSource::readSource(unsigned char* data, std::size_t length)
{
    if (length > static_cast<std::size_t>(INT_MAX))
        return false;
    bool whole = false;
    if (mFile != nullptr) {
        whole = std::fread(data, 1, length, mFile) == length;
    } else if (mStream != nullptr) {
        int delivered = 0;
        // Bytes a short read leaves unfilled would be taken as image data.
        whole = mStream->read(static_cast<int>(length), data, delivered) && delivered == static_cast<int>(length);
    }
    if (whole && mLeft >= 0)
        mLeft = std::max(0LL, mLeft - static_cast<long long>(length));
    return whole;
}

void PngChunkSource::boundChunk(png_structp png, png_const_bytep header)
{
    png_uint_32 const length = png_get_uint_32(header);
    // libpng reads image data piece by piece, so a file cut in it reads to the cut.
    if (png_get_uint_32(header + 4) == kImageDataChunk)
        return;
    if (length > PNG_UINT_31_MAX)
        png_error(png, "Chunk length out of range");
    // libpng holds an inflated text, and an ICC profile's declared length, to this.
    png_set_chunk_malloc_max(png, static_cast<png_alloc_size_t>(std::min(
                                      kLibpngInflateLimit, kMostInflatedPerByte * (std::uint64_t(length) + 1))));
    // The chunk's data and CRC.
    std::size_t const stored = std::size_t(length) + 4;
    if (mLeft >= 0) {
        if (stored > static_cast<unsigned long long>(mLeft))
            png_error(png, "Chunk runs past the end of the file");
    } else if (length > kTrustedChunkBytes) {
        readAhead(png, stored);
    }
}

void PngChunkSource::readAhead(png_structp png, std::size_t bytes)
{
    // Each piece is no larger than what the source has delivered before it.
    for (std::size_t held = 0; held < bytes;) {
        std::size_t const piece = std::min(bytes - held, std::max<std::size_t>(held, kTrustedChunkBytes));
        mAhead.emplace_back(piece);
        if (!readSource(mAhead.back().data(), piece))
            png_error(png, "Read Error");
        held += piece;
    }
}
