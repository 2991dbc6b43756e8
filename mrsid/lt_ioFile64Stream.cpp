// A byte stream over a file with 64-bit offsets, for files too large for 32-bit seeks.
#include "mrsid/lt_ioFile64Stream.h"

namespace DororoDire {

// Passes every call to an LTIOFileCore, which holds the file and the position, and fixes two of
// its choices: a file that cannot be opened answers 1 whatever errno says, and a transfer cut
// short by an error reports 0 bytes. The core refuses to open until an initialize has given it a
// path and mode.
LTIOFile64Stream::LTIOFile64Stream() = default;
LTIOFile64Stream::~LTIOFile64Stream() = default;

bool LTIOFile64Stream::isEOF() { return mCore.isEOF(); }
bool LTIOFile64Stream::isOpen() { return mCore.isOpen(); }
LT_STATUS LTIOFile64Stream::open() { return mCore.open(LT_STS_Failure); }
LT_STATUS LTIOFile64Stream::close() { return mCore.close(); }

unsigned int LTIOFile64Stream::read(unsigned char* buffer, unsigned int count)
{
    return mCore.read(buffer, count, true);
}

unsigned int LTIOFile64Stream::write(unsigned char const* buffer, unsigned int count)
{
    return mCore.write(buffer, count, true);
}

LT_STATUS LTIOFile64Stream::seek(long long offset, LTIOSeekDir dir) { return mCore.seek(offset, dir); }
long long LTIOFile64Stream::tell() { return mCore.tell(); }

LTIOStreamInf* LTIOFile64Stream::duplicate()
{
    LTIOFile64Stream* copy = mCore.duplicateAs<LTIOFile64Stream>();
    // initialize gave the copy a held file of its own, not yet opened; sharing replaces it, so the
    // copy reads the original's descriptor even if the name now leads elsewhere.
    if (copy != nullptr)
        copy->mCore.shareFileOf(mCore);
    return copy;
}

LT_STATUS LTIOFile64Stream::getLastError() { return LT_STS_Failure; }
char const* LTIOFile64Stream::getID() { return mCore.id(); }

LT_STATUS LTIOFile64Stream::initialize(LTFileSpec const& file, char const* mode) { return mCore.initialize(file, mode); }

LT_STATUS LTIOFile64Stream::initialize(char const* path, char const* mode)
{
    return LTIOFileCore::initializeFromPath(*this, path, mode);
}

} // namespace DororoDire
