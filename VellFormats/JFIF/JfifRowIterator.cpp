// The rows of a JPEG image decoded by libjpeg.
#include "VellFormats/JFIF/JfifRowIterator.h"

#include "Vell/FormatCodecExceptions.h"
#include "Vell/RowPadding.h"
#include "Vell/StringBuffer.h"
#include "VellFormats/JFIF/JfifDecompressor.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kBatchRows = 4;

[[noreturn]] void raise(char const* who, Vell::FormatCodecException::ExceptionType type)
{
    throw new Vell::FormatCodecException(Vell::AsciiStringBuffer(who), type);
}

#ifndef JCS_ALPHA_EXTENSIONS
// Byte triples to red, green, blue and 255 in place, from the last pixel back, so that no wider
// pixel overwrites one not yet read.
void widenRgb(unsigned char* bytes, std::size_t pixels)
{
    for (std::size_t i = pixels; i-- > 0;) {
        unsigned char const r = bytes[3 * i];
        unsigned char const g = bytes[3 * i + 1];
        unsigned char const b = bytes[3 * i + 2];
        bytes[4 * i] = r;
        bytes[4 * i + 1] = g;
        bytes[4 * i + 2] = b;
        bytes[4 * i + 3] = 255;
    }
}
#endif

// One ink as libjpeg delivers it (inverted: 255 is none) under the black ink k, to its colour
// channel: (1 - v'(1 - k') - k') x 255 rounded half up with v' = 1 - v/255 and k' = 1 - k/255,
// which is v k / 255 rounded; v k / 255 is never half-way between integers.
inline unsigned char inkToChannel(unsigned int v, unsigned int k)
{
    return static_cast<unsigned char>((2 * v * k + 255) / 510);
}

void cmykToRgb(unsigned char* bytes, std::size_t pixels)
{
    for (std::size_t i = 0; i < pixels; ++i) {
        unsigned char* p = bytes + 4 * i;
        unsigned int const k = p[3];
        p[0] = inkToChannel(p[0], k);
        p[1] = inkToChannel(p[1], k);
        p[2] = inkToChannel(p[2], k);
        p[3] = 255;
    }
}

} // namespace

JfifRowIterator::JfifRowIterator(std::unique_ptr<JfifDecompressor> decompressor, J_DCT_METHOD method)
    : mNumColumns(0), mNumRows(0), mCurrentRow(0), mRowBytes(0), mScanlineBytes(0), mBatchIndex(0), mBatchCount(0),
      mBuffer(), mDecompressor(std::move(decompressor)), mOneRowAtATime(false), mOutput(Output::kGray),
      mState(State::kReady)
{
    if (mDecompressor == nullptr)
        raise("JfifRowIterator", Vell::FormatCodecException::kInvalidParameter);
    jpeg_decompress_struct& info = *mDecompressor->info();
    // libjpeg has checked both sides against its limit of 65500 while reading the header.
    mNumColumns = static_cast<std::int32_t>(info.image_width);
    mNumRows = static_cast<std::int32_t>(info.image_height);
    switch (info.jpeg_color_space) {
    case JCS_GRAYSCALE:
        info.out_color_space = JCS_GRAYSCALE;
        mOutput = Output::kGray;
        mRowBytes = mNumColumns;
        mScanlineBytes = mNumColumns;
        break;
    case JCS_YCbCr:
    case JCS_RGB:
        mRowBytes = 4 * mNumColumns;
#ifdef JCS_ALPHA_EXTENSIONS
        // libjpeg-turbo delivers the rows as they are handed out, the fourth byte 255, with the
        // same colour conversion as for three-byte RGB.
        info.out_color_space = JCS_EXT_RGBA;
        mOutput = Output::kRgba;
        mScanlineBytes = 4 * mNumColumns;
#else
        info.out_color_space = JCS_RGB;
        mOutput = Output::kRgb;
        mScanlineBytes = 3 * mNumColumns;
#endif
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        // A CMYK scanline is as long as a delivered row: it is decoded alone into the first place.
        info.out_color_space = JCS_CMYK;
        mOutput = Output::kCmyk;
        mOneRowAtATime = true;
        mRowBytes = 4 * mNumColumns;
        mScanlineBytes = 3 * mNumColumns;
        break;
    default:
        raise("JfifRowIterator", Vell::FormatCodecException::kUnsupportedDataModel);
    }
    info.dct_method = method;
    mBuffer.setSize(kBatchRows * mRowBytes);
}

JfifRowIterator::~JfifRowIterator() = default;

template <class Call>
auto JfifRowIterator::guarded(Call call) -> decltype(call())
{
    try {
        return call();
    } catch (Vell::VELLException*) {
        mState = State::kFailed;
        mDecompressor.reset();
        throw;
    }
}

void JfifRowIterator::throwIfFailed() const
{
    if (mState == State::kFailed)
        raise("Corrupt image file", Vell::FormatCodecException::kCorruptImageFile);
}

int JfifRowIterator::rowBytes() { return mRowBytes; }

int JfifRowIterator::numRows() { return mNumRows; }

int JfifRowIterator::numColumns() { return mNumColumns; }

void JfifRowIterator::beginReadingRows()
{
    throwIfFailed();
    mCurrentRow = 0;
    guarded([&] { return jpeg_start_decompress(mDecompressor->info()); });
    mState = State::kReading;
    mBatchIndex = 0;
    mBatchCount = 0;
    readRows();
}

void JfifRowIterator::readRows()
{
    int const asked = mOneRowAtATime ? 1 : std::min(kBatchRows, mNumRows - mCurrentRow);
    JSAMPROW places[kBatchRows];
    for (int i = 0; i < asked; ++i)
        places[i] = mBuffer.dataPtr() + static_cast<std::size_t>(i) * static_cast<std::size_t>(mScanlineBytes);
    JDIMENSION const decoded =
        guarded([&] { return jpeg_read_scanlines(mDecompressor->info(), places, static_cast<JDIMENSION>(asked)); });
    // Our sources never suspend, so no row means libjpeg has none left to give.
    if (decoded == 0 || decoded > static_cast<JDIMENSION>(asked)) {
        mState = State::kFailed;
        mDecompressor.reset();
        throwIfFailed();
    }
    mBatchCount = static_cast<std::int32_t>(decoded);
    std::size_t const pixels = static_cast<std::size_t>(mBatchCount) * static_cast<std::size_t>(mNumColumns);
#ifndef JCS_ALPHA_EXTENSIONS
    if (mOutput == Output::kRgb)
        widenRgb(mBuffer.dataPtr(), pixels);
#endif
    if (mOutput == Output::kCmyk)
        cmykToRgb(mBuffer.dataPtr(), pixels);
    mBatchIndex = 0;
}

void JfifRowIterator::getRow(Vell::DataBuffer* row)
{
    throwIfFailed();
    if (row == nullptr || row->numBytes() < mRowBytes)
        raise("JfifRowIterator::getRow", Vell::FormatCodecException::kInvalidParameter);
    // Past the last row, and before the first batch, there is nothing decoded to give.
    if (mCurrentRow >= mNumRows || mBatchIndex >= mBatchCount) {
        std::memset(row->dataPtr(), 0, static_cast<std::size_t>(row->numBytes()));
        return;
    }
    std::memcpy(row->dataPtr(),
                mBuffer.dataPtr() + static_cast<std::size_t>(mBatchIndex) * static_cast<std::size_t>(mRowBytes),
                static_cast<std::size_t>(mRowBytes));
    Vell::zeroRowPadding(row, mRowBytes, mRowBytes);
}

bool JfifRowIterator::incrementRowPointer()
{
    throwIfFailed();
    if (mState == State::kReady)
        raise("JfifRowIterator::incrementRowPointer", Vell::FormatCodecException::kInvalidParameter);
    if (mCurrentRow >= mNumRows)
        return true;
    ++mCurrentRow;
    ++mBatchIndex;
    if (mCurrentRow < mNumRows && mBatchIndex >= mBatchCount)
        readRows();
    return true;
}

void JfifRowIterator::doneReadingRows()
{
    if (mState != State::kReading)
        return;
    while (mCurrentRow < mNumRows)
        incrementRowPointer();
    guarded([&] { return jpeg_finish_decompress(mDecompressor->info()); });
    mState = State::kFinished;
}
