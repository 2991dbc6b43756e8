// The rows of an Adam7-interlaced PNG image, decoded whole by libpng.
#include "VellFormats/PNG/PngInterlacedRowIterator.h"

#include "Vell/FormatCodecExceptions.h"
#include "VellFormats/PNG/PngDecoder.h"

#include <png.h>

#include <climits>
#include <cstring>

// Decodes an interlaced image completely before handing out rows, because the pixels of one row
// can be spread over several passes. beginReadingRows must come first: it sizes mImage, points
// mRowPointers at its rows and runs the passes over them. After that getRow copies the row at
// mCurrentRow out of mImage, and incrementRowPointer moves that index without touching libpng.
PngInterlacedRowIterator::PngInterlacedRowIterator(std::shared_ptr<PngDecoder> decoder,
                                                   Vell::DataModelAttributes::DataModelType model)
    : PngRowIteratorBase(std::move(decoder), model, true), mImage(), mRowPointers()
{
    // Multiplied in 64 bits so that the product cannot wrap before the test: 30,000 rows of 80,000
    // bytes make 2,400,000,000, above INT_MAX, and are refused.
    long long const bytes = static_cast<long long>(mNumRows) * static_cast<long long>(mRowBytes);
    if (bytes > INT_MAX)
        refuse("Interlaced image too large", Vell::FormatCodecException::kCorruptImageFile);
}

PngInterlacedRowIterator::~PngInterlacedRowIterator() = default;

void PngInterlacedRowIterator::beginReadingRows()
{
    throwIfFailed();
    if (mBegun)
        refuse("PngInterlacedRowIterator::beginReadingRows", Vell::FormatCodecException::kInvalidParameter);
    mBegun = true;
    mCurrentRow = 0;
    png_structp const png = mDecoder->png();
    int passes = 1;
    guarded([&] { passes = png_set_interlace_handling(png); });
    mImage.setSize(mNumRows * mRowBytes);
    // Each pass sets only its own pixels, and none sets the bits past a 1-bit row's last pixel.
    std::memset(mImage.dataPtr(), 0, static_cast<std::size_t>(mImage.numBytes()));
    mRowPointers.resize(static_cast<std::size_t>(mNumRows));
    for (std::int32_t y = 0; y < mNumRows; ++y)
        mRowPointers[static_cast<std::size_t>(y)] = mImage.dataPtr() + static_cast<std::size_t>(y) * static_cast<std::size_t>(mRowBytes);
    // Each pass adds to the rows the one before left, so mImage must not be cleared or moved
    // between passes.
    for (int pass = 0; pass < passes; ++pass)
        guarded([&] { png_read_rows(png, mRowPointers.data(), nullptr, static_cast<png_uint_32>(mNumRows)); });
}

void PngInterlacedRowIterator::getRow(Vell::DataBuffer* row)
{
    if (!mBegun || mCurrentRow >= mNumRows)
        zeroRow(row);
    else
        copyRow(mImage.dataPtr() + static_cast<std::size_t>(mCurrentRow) * static_cast<std::size_t>(mRowBytes), row);
}

bool PngInterlacedRowIterator::incrementRowPointer()
{
    throwIfFailed();
    if (!mBegun)
        refuse("PngInterlacedRowIterator::incrementRowPointer", Vell::FormatCodecException::kInvalidParameter);
    // Stops at mNumRows, where getRow delivers zeroed rows; the result is true even there and does
    // not signal the end.
    if (mCurrentRow < mNumRows)
        ++mCurrentRow;
    return true;
}

// The swap frees the pointer table's storage; mImage stays, so getRow still works afterwards.
void PngInterlacedRowIterator::doneReadingRows() { std::vector<unsigned char*>().swap(mRowPointers); }
