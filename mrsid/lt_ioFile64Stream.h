// A byte stream over a file with 64-bit offsets, for files too large for 32-bit seeks.
#ifndef DORORODIRE_LT_IOFILE64STREAM_H
#define DORORODIRE_LT_IOFILE64STREAM_H

#include "mrsid/lt_fileSpec.h"
#include "mrsid/lt_ioFileCore.h"
#include "mrsid/lt_ioStreamInf.h"

namespace DororoDire {

// A reading stream reads the file of its first opening, shared with its duplicates (LTIOFileCore).
// open answers 1 when the file cannot be opened, 3040 when a reading stream's file has changed
// since its first opening, 145003 without a path or mode, 145012 when already open. A transfer cut
// short by an error (not by the end) moves 0 bytes. getLastError is always 1. Initialising again
// closes the open file.
class LTIOFile64Stream : public LTIOStreamInf {
public:
    LTIOFile64Stream();
    ~LTIOFile64Stream() override;

    bool isEOF() override;
    bool isOpen() override;
    LT_STATUS open() override;
    LT_STATUS close() override;
    unsigned int read(unsigned char* buffer, unsigned int count) override;
    unsigned int write(unsigned char const* buffer, unsigned int count) override;
    LT_STATUS seek(long long offset, LTIOSeekDir dir) override;
    long long tell() override;
    LTIOStreamInf* duplicate() override;
    LT_STATUS getLastError() override;
    char const* getID() override;

    // 145011 for a missing path or mode.
    virtual LT_STATUS initialize(LTFileSpec const& file, char const* mode);
    virtual LT_STATUS initialize(char const* path, char const* mode);

private:
    LTIOFileCore mCore;
};

} // namespace DororoDire

#endif
