// Base of the TIFF row iterators that deliver a directory's rows at full width.
#ifndef VELL_VELLFORMATS_TIFF_TIFFROWITERATOR_H
#define VELL_VELLFORMATS_TIFF_TIFFROWITERATOR_H

#include "Vell/RowIteratorInterface.h"
#include "VellFormats/TIFF/TiffRowReader.h"

#include <cstdint>

struct tiff;

namespace Vell {
class DataBuffer;
}

// The frame owns the libtiff handle and builds one iterator per pass; the iterator makes its
// directory current and must not outlive the frame, nor share the handle with another reader
// while it is used. Rows are read at the current row, in any order; getRow leaves the current row
// as it is, and writes every byte of the row up to rowBytes (TiffRowReader::deliver). Missing
// strips or tiles read as the no-data value, damaged ones as zero samples where nothing decodes
// (TiffRowSource), and never stop a read; a file changed since its opening raises. A directory the
// iterator cannot serve is refused by its constructor with a Vell::FormatCodecException.
class TiffRowIterator : public Vell::RowIteratorInterface {
public:
    ~TiffRowIterator() override;
    TiffRowIterator(TiffRowIterator const&) = delete;
    TiffRowIterator& operator=(TiffRowIterator const&) = delete;

    int rowBytes() override;
    void getRow(Vell::DataBuffer* row) override = 0;
    bool incrementRowPointer() override;
    int numRows() override;
    int numColumns() override;
    void beginReadingRows() override;
    void doneReadingRows() override;

    // Complements every byte of the buffer, or of a range.
    static void invert(Vell::DataBuffer* buffer);
    static void invert(unsigned char* bytes, unsigned int count);

protected:
    TiffRowIterator(tiff* tif, int directory, int rows, int columns, char const* who);

    // The row byte count rowBytes reports; at least the bytes of a full output row.
    void setRowBytes(std::int64_t bytes);
    // Delivers the current row.
    void deliverRow(Vell::DataBuffer* row);

    TiffRowReader mReader;
    std::int32_t mNumRows;
    std::int32_t mNumColumns;
    std::int32_t mCurrentRow;
    std::int32_t mRowBytes;
};

#endif
