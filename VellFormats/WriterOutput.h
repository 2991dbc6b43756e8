// What the JFIF and PNG writers share: the output file they create and the pass over the rows.
#ifndef VELLFORMATS_WRITEROUTPUT_H
#define VELLFORMATS_WRITEROUTPUT_H

#include "Vell/DataBuffer.h"
#include "Vell/RowIteratorInterface.h"

#include <cstdio>
#include <string>

namespace WriterOutput {

// A named output, created or emptied at construction. Unless keep() was called, destruction
// closes it and removes what was written when it is a regular file (a device such as /dev/full
// is never removed). Opening never blocks: a FIFO without a reader is refused.
class File {
public:
    // Throws a heap Vell::FormatCodecException "Cannot create output file" (kInvalidParameter)
    // when the name cannot be opened for writing.
    explicit File(std::string const& path);
    ~File();

    File(File const&) = delete;
    File& operator=(File const&) = delete;

    std::FILE* get() const { return mFile; }
    // Closes the stream; false when its buffered bytes could not be written.
    bool close();
    // The output is whole: destruction leaves it.
    void keep() { mKept = true; }

private:
    std::string mPath;
    std::FILE* mFile;
    bool mRegular;
    bool mKept;
};

// Whether the rows have the frame's size; a writer refuses others before beginning them.
inline bool matchesFrame(Vell::RowIteratorInterface& rows, int height, int width)
{
    return height > 0 && width > 0 && rows.numRows() == height && rows.numColumns() == width;
}

// Hands every row to take(bytes, index) in order: beginReadingRows, getRow for each row,
// incrementRowPointer between rows (its answer does not stop the pass), doneReadingRows, also
// when take or the iterator throws. `buffer` holds at least rowBytes().
template <class Take>
void forEachRow(Vell::RowIteratorInterface& rows, Vell::DataBuffer& buffer, Take&& take)
{
    int const count = rows.numRows();
    rows.beginReadingRows();
    try {
        for (int y = 0; y < count; ++y) {
            rows.getRow(&buffer);
            take(buffer.dataPtr(), y);
            if (y + 1 < count)
                rows.incrementRowPointer();
        }
    } catch (...) {
        try {
            rows.doneReadingRows();
        } catch (...) {
        }
        throw;
    }
    rows.doneReadingRows();
}

} // namespace WriterOutput

#endif
