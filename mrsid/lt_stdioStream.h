// A byte stream over a caller's open FILE*, which it never closes.
#ifndef DORORODIRE_LT_STDIOSTREAM_H
#define DORORODIRE_LT_STDIOSTREAM_H

#include "mrsid/lt_ioFileCore.h"
#include "mrsid/lt_ioStreamInf.h"

#include <cstdio>

namespace DororoDire {

// Open whenever a FILE* is set; close does nothing. Seeks take 32-bit offsets and answer 1 for
// any failure. getLastError is the file's error flag. Duplicates wrap the same FILE*.
class LTSTDIOStream : public LTIOStreamInf {
public:
    LTSTDIOStream();
    ~LTSTDIOStream() override;

    bool isEOF() override;
    bool isOpen() override;
    // 1 when no file is set.
    LT_STATUS open() override;
    LT_STATUS close() override;
    unsigned int read(unsigned char* buffer, unsigned int count) override;
    unsigned int write(unsigned char const* buffer, unsigned int count) override;
    LT_STATUS seek(long long offset, LTIOSeekDir dir) override;
    long long tell() override;
    LTIOStreamInf* duplicate() override;
    LT_STATUS getLastError() override;
    char const* getID() override;

    // 1 for null.
    virtual LT_STATUS initialize(FILE* file);

    // Straight to fflush, ferror and clearerr of the file; without one -1, 0 and nothing.
    int stdio_fflush();
    int stdio_ferror();
    void stdio_clearerr();

private:
    FILE* mFile;
    LTIOStdioTransfer mTransfer;
};

} // namespace DororoDire

#endif
