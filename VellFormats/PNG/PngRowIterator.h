// The rows of a PNG image decoded by libpng, one at a time.
#ifndef VELLFORMATS_PNG_PNGROWITERATOR_H
#define VELLFORMATS_PNG_PNGROWITERATOR_H

#include "Vell/DataBuffer.h"
#include "Vell/DataModel.h"
#include "Vell/RowIteratorInterface.h"
#include "Vell/VELLException.h"

#include <cstdint>
#include <memory>

class PngDecoder;

// What both PNG iterators share: the libpng transforms that give the frame's model (16-bit
// samples by their high byte, gray alpha dropped, 1-, 2- and 4-bit gray scaled to 8 bits, one
// palette index a byte, RGB with alpha from tRNS or 255), the row size, and the copy out, which
// inverts bitonal rows so that a set bit is black and clears the bits past the last pixel and
// the padding after the row.
// After libpng has raised an error the decoder is never called again: every later row call
// raises Vell::FormatCodecException (kCorruptImageFile) too.
class PngRowIteratorBase : public Vell::RowIteratorInterface {
public:
    ~PngRowIteratorBase() override;

    PngRowIteratorBase(PngRowIteratorBase const&) = delete;
    PngRowIteratorBase& operator=(PngRowIteratorBase const&) = delete;

    int rowBytes() override;
    int numRows() override;
    int numColumns() override;

protected:
    // Requests the transforms on a decoder whose rows nobody has begun.
    PngRowIteratorBase(std::shared_ptr<PngDecoder> decoder, Vell::DataModelAttributes::DataModelType model,
                       bool interlaced);

    // Copies one decoded row into the caller's buffer, which must hold rowBytes(), and zeroes the
    // rest of the row's stride (Vell::zeroRowPadding).
    void copyRow(unsigned char const* decoded, Vell::DataBuffer* row) const;
    void zeroRow(Vell::DataBuffer* row) const;
    // Runs a libpng call, remembering a failure.
    template <class Call>
    void guarded(Call call)
    {
        throwIfFailed();
        try {
            call();
        } catch (Vell::VELLException*) {
            mFailed = true;
            throw;
        }
    }
    void throwIfFailed() const;
    [[noreturn]] static void refuse(char const* who, int type);

    std::shared_ptr<PngDecoder> mDecoder;
    Vell::DataModelAttributes::DataModelType mModel;
    std::int32_t mNumRows;
    std::int32_t mNumColumns;
    std::int32_t mRowBytes;
    std::int32_t mCurrentRow;
    bool mBegun;
    bool mFailed;
};

// Decodes each row as it is reached, into one row buffer.
class PngRowIterator : public PngRowIteratorBase {
public:
    PngRowIterator(std::shared_ptr<PngDecoder> decoder, Vell::DataModelAttributes::DataModelType model);
    ~PngRowIterator() override;

    void getRow(Vell::DataBuffer* row) override;
    bool incrementRowPointer() override;
    // Decodes the first row; once only.
    void beginReadingRows() override;
    void doneReadingRows() override;

private:
    Vell::DataBuffer mRow;
};

#endif
