// What the writers share: an output file that replaces its name only once whole, and the pass
// over the rows.
#ifndef VELLFORMATS_WRITEROUTPUT_H
#define VELLFORMATS_WRITEROUTPUT_H

#include "Vell/DataBuffer.h"
#include "Vell/RowIteratorInterface.h"

#include <cstddef>
#include <cstdio>
#include <string>
#include <sys/stat.h>

namespace WriterOutput {

// The calls that make an output lasting and put it in its place, in this order: the file's
// fsync, the rename, the directory's fsync. The defaults are the system's; a test may put its
// own in front to watch their order or to make one fail.
struct PlacingCalls {
    int (*flush)(int descriptor);
    // rename(2); with `replace` false an existing name is refused (EEXIST) instead.
    int (*rename)(char const* from, char const* to, bool replace);
};
PlacingCalls& placingCalls();

// The output of one write to a named file. open() replaces what the name holds: the file is
// written beside it (same directory, a unique name, created exclusively) and commit() flushes it
// to the disk, renames it over the name and flushes the directory; until then the name keeps what
// it held, and a write that fails or is abandoned removes its file and leaves the name as it was
// (an earlier file byte for byte, or nothing). The new file takes the old one's permission bits,
// and its owner and group where the process may give them; a new name gets the permissions of any
// new file. A symbolic link stays a link, dangling or not: the file it names is what is written.
// Where the file cannot be replaced without changing what it is, it is written in place, as a
// truncating open would write it: a file with more than one link (the names stay one file), a
// file in a directory where the process can make no file or may not replace this one (a sticky
// directory), a device or a FIFO (one without a reader is refused rather than waited for). A file
// in place is emptied only when the first byte reaches it. An existing file that could not be
// opened for writing is refused as a truncating open would refuse it. create() makes a new name
// only: any existing name, even a dangling link, is refused, and commit() never replaces a name
// that appeared meanwhile.
//
// Writes go through get() (buffered) or the unbuffered calls (for a library that buffers its
// own); every failure keeps the system's reason for the message (error(), failure()).
class File {
public:
    File() = default;
    // Opens at once; throws a heap Vell::FormatCodecException "Cannot create output file <path>:
    // <reason>" (kInvalidParameter) when the name cannot be written.
    explicit File(std::string const& path);
    // Discards an output not committed.
    ~File();

    File(File const&) = delete;
    File& operator=(File const&) = delete;

    // Discards any earlier output, then opens one for `path`; false, errno telling why, when it
    // cannot be made.
    bool open(std::string const& path);
    // The same for a name that does not exist yet.
    bool create(std::string const& path);
    // Null when no output is open.
    std::FILE* get() const { return mStream; }
    // Unbuffered, at the output's position, never mixed with get(): the byte count (all of them
    // for a write), or -1 with errno.
    long long read(void* bytes, std::size_t count);
    long long write(void const* bytes, std::size_t count);
    // The new position from the start; -1 with errno.
    long long seek(long long offset, int whence);
    long long size();
    // Flushes and closes the output and puts it in place of the name. False, errno telling why,
    // when any of that fails: the output is then discarded.
    bool commit();
    // Closes the output and removes what was written beside the name; errno is kept.
    void discard();

    // The errno of the first failure since open() or create() (those included), 0 when none.
    int error() const { return mError; }
    // "<what> <name>", then ": " and the system's reason when there was a failure.
    std::string failure(char const* what) const;
    // Throws a heap Vell::FileIOException "Cannot write output file <name>: <reason>"
    // (kWriteError).
    [[noreturn]] void raiseWriteFailure() const;

private:
    bool start(std::string const& path, bool replace);
    bool openToReplace(std::string const& path);
    bool openNew(std::string const& path);
    bool makeBeside(std::string const& target, struct stat const* old);
    bool openInPlace(std::string const& path, bool regular);
    // Empties a file written in place before its first byte; false, errno set, when it cannot.
    bool settle();
    // Keeps the first failure's errno and answers -1.
    long long failed();

    std::FILE* mStream = nullptr;
    int mDescriptor = -1;
    std::string mName;        // as given
    std::string mTarget;      // the file the output becomes: the name, or the file its links end at
    std::string mTemporary;   // the file written beside it; empty when written in place
    bool mReplace = true;     // the rename may replace a name that exists
    bool mRegular = false;    // a regular file: flushed to the disk by commit()
    bool mEmptyFirst = false; // a file in place not yet emptied
    int mError = 0;
};

// For a library's error hook, which cannot tell a refused write from a fault of the image:
// raises `output`'s write failure (raiseWriteFailure) when one of its writes failed; nothing for
// null or an output without a failure.
void raiseIfFailed(File const* output);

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
