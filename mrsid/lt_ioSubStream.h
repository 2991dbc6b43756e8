// A byte stream that shows the window [start, end) of another stream as positions [0, end - start).
#ifndef DORORODIRE_LT_IOSUBSTREAM_H
#define DORORODIRE_LT_IOSUBSTREAM_H

#include "mrsid/lt_ioStreamInf.h"

namespace DororoDire {

// Keeps no position of its own: it reads and writes at the source's, so a sub-stream and its
// duplicates move together. Nothing is read or written outside the window, also when the source
// was moved before it. A source the sub-stream owns is closed and deleted with it; one it does
// not own is left as it is. getLastError is always 1.
class LTIOSubStream : public LTIOStreamInf {
public:
    LTIOSubStream();
    ~LTIOSubStream() override;

    bool isEOF() override;
    bool isOpen() override;
    // Opens the source when needed and moves it to the window's start.
    LT_STATUS open() override;
    // Closes the source.
    LT_STATUS close() override;
    unsigned int read(unsigned char* buffer, unsigned int count) override;
    unsigned int write(unsigned char const* buffer, unsigned int count) override;
    // 145011 for a target outside [0, end - start].
    LT_STATUS seek(long long offset, LTIOSeekDir dir) override;
    long long tell() override;
    // Over the same source and window, not owning the source.
    LTIOStreamInf* duplicate() override;
    LT_STATUS getLastError() override;
    char const* getID() override;

    // Releases the previous source first. 1 for a null source, a negative start or an end before
    // the start; the sub-stream then has no source.
    virtual LT_STATUS initialize(LTIOStreamInf* source, long long start, long long end, bool takeOwnership);

private:
    void cleanup();

    LTIOStreamInf* mSource;
    bool mOwnsSource;
    long long mStart;
    long long mEnd;
    bool mEOF;
};

} // namespace DororoDire

#endif
