// What the writers share: an output file that replaces its name only once whole, and the pass
// over the rows.
#ifndef VELLFORMATS_WRITEROUTPUT_H
#define VELLFORMATS_WRITEROUTPUT_H

#include "Vell/DataBuffer.h"
#include "Vell/RowIteratorInterface.h"

#include <cstdio>
#include <string>

namespace WriterOutput {

// The output of one write to a named file. A name that holds nothing or a regular file is written
// through a new file beside it (same directory, a unique name, created exclusively with the
// permissions of any new file), which commit() renames over the name: until then the name keeps
// what it held, and a write that fails or is abandoned removes its file and leaves the name as it
// was (an earlier file byte for byte, or nothing). A symbolic link to a file keeps pointing at it:
// the file it names is replaced. Any other name (a device, a FIFO) is written in place; a FIFO
// without a reader is refused rather than waited for. An existing file that could not be opened
// for writing is refused as a truncating open would refuse it.
class File {
public:
    File() = default;
    // Opens at once; throws a heap Vell::FormatCodecException "Cannot create output file"
    // (kInvalidParameter) when the name cannot be written.
    explicit File(std::string const& path);
    // Discards an output not committed.
    ~File();

    File(File const&) = delete;
    File& operator=(File const&) = delete;

    // Discards any earlier output, then opens one for `path`; false, errno telling why, when it
    // cannot be made.
    bool open(std::string const& path);
    // Null when no output is open.
    std::FILE* get() const { return mFile; }
    // Flushes and closes the output and puts it in place of the name. False, errno telling why,
    // when any of that fails: the output is then discarded.
    bool commit();
    // Closes the output and removes what was written beside the name; errno is kept.
    void discard();

private:
    std::FILE* mFile = nullptr;
    std::string mTarget;      // the name the output replaces
    std::string mTemporary;   // the file written beside it; empty when written in place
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
