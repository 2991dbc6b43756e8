// The rows of a PNG image decoded by libpng, one at a time.
#include "VellFormats/PNG/PngRowIterator.h"

#include "Vell/FormatCodecExceptions.h"
#include "Vell/RowPadding.h"
#include "Vell/StringBuffer.h"
#include "VellFormats/PNG/PngDecoder.h"

#include <png.h>

#include <cstring>

namespace {

using Attributes = Vell::DataModelAttributes;

void requestTransforms(png_structp png, png_infop info, Attributes::DataModelType model, bool interlaced)
{
    int const depth = png_get_bit_depth(png, info);
    if (depth == 16)
        png_set_strip_16(png);
    if (png_get_color_type(png, info) == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_strip_alpha(png);
    switch (model) {
    case Attributes::kRgbGrayModel:
        if (depth < 8) {
            // Expanding scales the samples to the whole range and does not just widen them: of
            // 2-bit samples, 1 becomes 85 and 3 becomes 255.
            png_set_expand_gray_1_2_4_to_8(png);
            if (!interlaced)
                png_set_packing(png);
        }
        break;
    case Attributes::kRgbPaletteModel:
        // Packing gives each index a byte of its own and keeps its value. An index must not be
        // scaled as gray is, or it would point to another palette entry.
        if (depth < 8)
            png_set_packing(png);
        break;
    case Attributes::kRgbModel:
        // Both branches lead to four bytes a pixel, which deliveredRowBytes counts on. libpng adds
        // the filler only to pixels without alpha, so an RGBA image keeps its own.
        if (png_get_valid(png, info, PNG_INFO_tRNS) != 0)
            png_set_tRNS_to_alpha(png);
        else
            png_set_filler(png, 255, PNG_FILLER_AFTER);
        break;
    default:
        break;
    }
}

long long deliveredRowBytes(Attributes::DataModelType model, long long width)
{
    // Ten columns take 2 bytes as bitonal, 40 as RGB and 10 as gray or palette. These sizes must
    // match what the requested transforms make libpng write, since the row buffer is allocated
    // from them.
    switch (model) {
    case Attributes::kBitonalModel:
        return (width + 7) / 8;
    case Attributes::kRgbModel:
        return width * 4;
    default:
        return width;
    }
}

} // namespace

PngRowIteratorBase::PngRowIteratorBase(std::shared_ptr<PngDecoder> decoder, Attributes::DataModelType model,
                                       bool interlaced)
    : mDecoder(std::move(decoder)), mModel(model), mNumRows(0), mNumColumns(0), mRowBytes(0), mCurrentRow(0),
      mBegun(false), mFailed(false)
{
    // This has to come before the decoder is first used just below.
    if (mDecoder == nullptr)
        refuse("PngRowIterator", Vell::FormatCodecException::kInvalidParameter);
    png_structp const png = mDecoder->png();
    png_infop const info = mDecoder->info();
    // libpng has held both sides to its limit of a million while reading the header.
    mNumColumns = static_cast<std::int32_t>(png_get_image_width(png, info));
    mNumRows = static_cast<std::int32_t>(png_get_image_height(png, info));
    mRowBytes = static_cast<std::int32_t>(deliveredRowBytes(mModel, mNumColumns));
    // libpng needs its transforms before the first row is read, so they are requested here and not
    // in beginReadingRows.
    guarded([&] { requestTransforms(png, info, mModel, interlaced); });
}

PngRowIteratorBase::~PngRowIteratorBase() = default;

int PngRowIteratorBase::rowBytes() { return mRowBytes; }

int PngRowIteratorBase::numRows() { return mNumRows; }

int PngRowIteratorBase::numColumns() { return mNumColumns; }

void PngRowIteratorBase::refuse(char const* who, int type)
{
    throw new Vell::FormatCodecException(Vell::AsciiStringBuffer(who),
                                         static_cast<Vell::FormatCodecException::ExceptionType>(type));
}

void PngRowIteratorBase::throwIfFailed() const
{
    if (mFailed)
        refuse("Corrupt image file", Vell::FormatCodecException::kCorruptImageFile);
}

void PngRowIteratorBase::copyRow(unsigned char const* decoded, Vell::DataBuffer* row) const
{
    throwIfFailed();
    if (row == nullptr || row->numBytes() < mRowBytes)
        refuse("PngRowIterator::getRow", Vell::FormatCodecException::kInvalidParameter);
    unsigned char* out = row->dataPtr();
    auto const count = static_cast<std::size_t>(mRowBytes);
    if (mModel != Attributes::kBitonalModel) {
        std::memcpy(out, decoded, count);
    } else {
        // PNG's 0 is black; a delivered 1 is.
        for (std::size_t i = 0; i < count; ++i)
            out[i] = static_cast<unsigned char>(~decoded[i]);
        // Ten columns fill 2 bytes with 16 - 10 = 6 bits to spare, and the mask 0xFF << 6 keeps
        // 0xC0, the two real pixels of the last byte. The inversion has just turned unused zero
        // bits into ones, which would show as black.
        int const spare = static_cast<int>(count * 8 - static_cast<std::size_t>(mNumColumns));
        if (count > 0 && spare > 0)
            out[count - 1] &= static_cast<unsigned char>(0xFF << spare);
    }
    Vell::zeroRowPadding(row, mRowBytes, mRowBytes);
}

void PngRowIteratorBase::zeroRow(Vell::DataBuffer* row) const
{
    // The checks are those of copyRow, so a failed decoder or a short buffer is refused even when
    // there is no row to give. In a bitonal row the zeros mean white.
    throwIfFailed();
    if (row == nullptr || row->numBytes() < mRowBytes)
        refuse("PngRowIterator::getRow", Vell::FormatCodecException::kInvalidParameter);
    Vell::zeroRowPadding(row, 0, mRowBytes);
}

// The base class is built first, so mRowBytes already holds its final value when the buffer is
// sized from it.
PngRowIterator::PngRowIterator(std::shared_ptr<PngDecoder> decoder, Attributes::DataModelType model)
    : PngRowIteratorBase(std::move(decoder), model, false), mRow(mRowBytes)
{
    // libpng leaves the bits past a 1-bit row's last pixel as it finds them.
    std::memset(mRow.dataPtr(), 0, static_cast<std::size_t>(mRow.numBytes()));
}

PngRowIterator::~PngRowIterator() = default;

void PngRowIterator::beginReadingRows()
{
    throwIfFailed();
    // The decoder only moves forward, so a second begin would take a later row for the first.
    if (mBegun)
        refuse("PngRowIterator::beginReadingRows", Vell::FormatCodecException::kInvalidParameter);
    mBegun = true;
    mCurrentRow = 0;
    if (mNumRows > 0)
        guarded([&] { png_read_row(mDecoder->png(), mRow.dataPtr(), nullptr); });
}

void PngRowIterator::getRow(Vell::DataBuffer* row)
{
    // Before the first row has been decoded and after the last one, the caller gets a zeroed row
    // and no error.
    if (!mBegun || mCurrentRow >= mNumRows)
        zeroRow(row);
    else
        copyRow(mRow.dataPtr(), row);
}

bool PngRowIterator::incrementRowPointer()
{
    throwIfFailed();
    if (!mBegun)
        refuse("PngRowIterator::incrementRowPointer", Vell::FormatCodecException::kInvalidParameter);
    // The answer is true at the end as well, so a caller must count against numRows to know when
    // to stop. mCurrentRow stays at mNumRows, and getRow then gives zeros.
    if (mCurrentRow >= mNumRows)
        return true;
    ++mCurrentRow;
    // Moving past the last row decodes nothing, because libpng must not be asked for more rows
    // than the image has.
    if (mCurrentRow < mNumRows)
        guarded([&] { png_read_row(mDecoder->png(), mRow.dataPtr(), nullptr); });
    return true;
}

void PngRowIterator::doneReadingRows() {}
