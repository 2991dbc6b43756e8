// The byte stream through which the MrSID decoder reads and writes: 64-bit positions, statuses.
#ifndef DORORODIRE_LT_IOSTREAMINF_H
#define DORORODIRE_LT_IOSTREAMINF_H

#include "mrsid/lt_status.h"

namespace DororoDire {

// Any other value makes a seek fail with 1.
enum LTIOSeekDir { LTIO_SEEK_DIR_BEG = 2, LTIO_SEEK_DIR_CUR = 3, LTIO_SEEK_DIR_END = 4 };

// A stream is built closed, initialised by its class's initialize, then opened; it is used by one
// thread at a time. Reads and writes return the bytes moved: a short count means the end or an
// error, and getLastError says which status the last failure had.
class LTIOStreamInf {
public:
    virtual ~LTIOStreamInf() = default;

    // True after a read that reached the end.
    virtual bool isEOF() = 0;
    virtual bool isOpen() = 0;
    virtual LT_STATUS open() = 0;
    virtual LT_STATUS close() = 0;
    virtual unsigned int read(unsigned char* buffer, unsigned int count) = 0;
    virtual unsigned int write(unsigned char const* buffer, unsigned int count) = 0;
    virtual LT_STATUS seek(long long offset, LTIOSeekDir dir) = 0;
    // Negative on error.
    virtual long long tell() = 0;
    // A new stream on the same data, not open, that the caller owns; null on failure.
    virtual LTIOStreamInf* duplicate() = 0;
    virtual LT_STATUS getLastError() = 0;
    virtual char const* getID() = 0;

protected:
    LTIOStreamInf() = default;
    LTIOStreamInf(LTIOStreamInf const&) = default;
    LTIOStreamInf& operator=(LTIOStreamInf const&) = default;
};

} // namespace DororoDire

#endif
