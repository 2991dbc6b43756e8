// A byte stream over a file whose seeks take 32-bit offsets.
#ifndef DORORODIRE_LT_IOFILESTREAM_H
#define DORORODIRE_LT_IOFILESTREAM_H

#include "mrsid/lt_fileSpec.h"
#include "mrsid/lt_ioFileCore.h"
#include "mrsid/lt_ioStreamInf.h"

namespace DororoDire {

// A reading stream reads the file of its first opening, shared with its duplicates (LTIOFileCore).
// open answers the system's errno when the file cannot be opened (2 for a missing file), 3040 when
// a reading stream's file has changed since its first opening, 145003 without a path or mode,
// 145012 when already open. Seeks refuse offsets outside the signed 32-bit range with 145011.
// getLastError is always 1. Initialising again closes the open file.
class LTIOFileStream : public LTIOStreamInf {
public:
    LTIOFileStream();
    ~LTIOFileStream() override;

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
    virtual LT_STATUS initializeUTF8(char const* path, char const* mode);
    virtual LT_STATUS initializeUTF16(wchar_t const* path, wchar_t const* mode);

    // Straight to setvbuf, ferror and clearerr of a writing stream's open file; a closed stream,
    // and a reading one (which has no FILE*), answers -1, 0 and nothing.
    int stdio_setvbuf(unsigned char* buffer, unsigned int mode, unsigned int size);
    int stdio_ferror();
    void stdio_clearerr();

private:
    LTIOFileCore mCore;
};

} // namespace DororoDire

#endif
