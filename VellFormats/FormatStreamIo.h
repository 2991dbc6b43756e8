// A seekable byte stream over a named file, read through a 4096-byte buffer.
#ifndef VELLFORMATS_FORMATSTREAMIO_H
#define VELLFORMATS_FORMATSTREAMIO_H

#include "Vell/DataStreamInterface.h"
#include "Vell/FileSpecifier.h"

#include <cstdio>

// For callers that hand a named file to a codec's stream entry points. Opened for reading or
// for writing, never both; closed by close() or destruction. Positions are counted from the
// start of the file; in reading mode the position is the file's less the buffered bytes not yet
// handed out. One stream is used by one thread at a time.
class FormatStreamIo : public Vell::SeekableDataStreamInterface {
public:
    // Closed, without a file.
    FormatStreamIo();
    // Opened for reading; throws as open(spec, false) does.
    explicit FormatStreamIo(Vell::FileSpecifier spec);
    ~FormatStreamIo() override;

    FormatStreamIo(FormatStreamIo const&) = delete;
    FormatStreamIo& operator=(FormatStreamIo const&) = delete;

    // In reading mode hands out `bytes` bytes: true with the count when all came; when the file
    // ends first, false with the count of those that did, or -1 when none did. -1 and false in
    // any other mode.
    bool read(int bytes, unsigned char* buffer, int& delivered) override;
    // In writing mode: whether all bytes were written.
    bool write(int bytes, unsigned char const* buffer) override;
    // Takes the mode only when closed while holding a file; true when the stream is in `mode`.
    bool open(StreamMode mode) override;
    // Back to the first byte, in reading mode only.
    bool reset() override;
    void close() override;
    // Moves the position from the start, the end or the position; 0 from the position only asks
    // where it is. Answers the position afterwards, -1 when there is no file or it does not fit
    // an int. A move that fails leaves position and buffered bytes as they were.
    int seek(int offset, SeekBase base) override;

    // Only when closed: opens the file, for writing (created or emptied) or reading. A name that
    // cannot be opened throws a Vell::VELLException* "Bad File name. Cannot open file." and the
    // stream stays closed.
    virtual void open(Vell::FileSpecifier spec, bool forWriting);

private:
    static constexpr int kBufferBytes = 4096;

    // The position in bytes from the start, or -1 without a file.
    long long logicalPosition() const;

    std::FILE* mFile;
    StreamMode mMode;
    int mBufferPosition;
    int mBuffered;
    unsigned char mBuffer[kBufferBytes];
};

#endif
