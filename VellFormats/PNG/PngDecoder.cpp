// A libpng reader over a file or a stream, its errors raised as library exceptions.
#include "VellFormats/PNG/PngDecoder.h"

#include "VellFormats/PNG/PngLocal.h"

#include <new>

namespace {

// Builds a libpng reader and runs it through the chunks before the image data in the constructor,
// leaving the rows to whoever uses png() and info() afterwards. The decoder is libpng's io
// pointer, so each request for bytes enters stream_read_data, which notes gAMA and sRGB chunks and
// passes the request on to mSource. The presence queries later combine those notes with libpng's
// own validity bits.
constexpr png_uint_32 chunkName(char a, char b, char c, char d)
{
    // The first letter takes the top byte, the order libpng uses for chunk types: 'g', 'A', 'M',
    // 'A' gives 0x67414D41.
    return static_cast<png_uint_32>(a) << 24 | static_cast<png_uint_32>(b) << 16 | static_cast<png_uint_32>(c) << 8 |
           static_cast<png_uint_32>(d);
}

constexpr png_uint_32 kGammaChunk = chunkName('g', 'A', 'M', 'A');
constexpr png_uint_32 kSrgbChunk = chunkName('s', 'R', 'G', 'B');

} // namespace

PngDecoder::PngDecoder(std::shared_ptr<std::FILE> file, long long bytes)
    : mFile(std::move(file)), mSource(mFile.get(), bytes), mBudget(), mPng(nullptr), mInfo(nullptr), mSawGamma(false),
      mSawSrgb(false)
{
    readHeader();
}

PngDecoder::PngDecoder(Vell::DataStreamInterface* stream, long long bytes)
    : mFile(), mSource(stream, bytes), mBudget(), mPng(nullptr), mInfo(nullptr), mSawGamma(false), mSawSrgb(false)
{
    readHeader();
}

PngDecoder::~PngDecoder()
{
    if (mPng != nullptr)
        png_destroy_read_struct(&mPng, mInfo != nullptr ? &mInfo : nullptr, nullptr);
}

void PngDecoder::readHeader()
{
    try {
        // Created without our handlers: libpng cleans up after its own failures while creating.
        mPng = PngLocal::createReader(&mBudget, nullptr, nullptr);
        if (mPng == nullptr)
            throw std::bad_alloc();
        mInfo = png_create_info_struct(mPng);
        if (mInfo == nullptr)
            throw std::bad_alloc();
        PngLocal::installErrorHandlers(mPng, mInfo);
        png_set_read_fn(mPng, this, stream_read_data);
        png_read_info(mPng, mInfo);
    } catch (...) {
        // A constructor that throws never has its destructor run, so the libpng structs must be
        // freed here before the exception goes on.
        if (mPng != nullptr)
            png_destroy_read_struct(&mPng, mInfo != nullptr ? &mInfo : nullptr, nullptr);
        mPng = nullptr;
        mInfo = nullptr;
        throw;
    }
}

// The flag alone says the chunk was met, even if libpng then dropped it as malformed; the validity
// bit adds that its value was kept.
bool PngDecoder::hasGammaChunk() const { return mSawGamma && png_get_valid(mPng, mInfo, PNG_INFO_gAMA) != 0; }

bool PngDecoder::hasSrgbChunk() const { return mSawSrgb && png_get_valid(mPng, mInfo, PNG_INFO_sRGB) != 0; }

void PngDecoder::stream_read_data(png_structp png, png_bytep data, png_size_t length)
{
    auto* self = static_cast<PngDecoder*>(png_get_io_ptr(png));
    if ((png_get_io_state(png) & PNG_IO_MASK_LOC) == PNG_IO_CHUNK_DATA) {
        png_uint_32 const chunk = png_get_io_chunk_type(png);
        if (chunk == kGammaChunk)
            self->mSawGamma = true;
        else if (chunk == kSrgbChunk)
            self->mSawSrgb = true;
    }
    self->mSource.read(png, data, length);
}
