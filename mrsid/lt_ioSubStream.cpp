// A byte stream that shows the window [start, end) of another stream as positions [0, end - start).
#include "mrsid/lt_ioSubStream.h"

#include <new>

namespace DororoDire {

// Translates window positions to positions of a source stream. The bounds are kept in source
// coordinates, and read, write, seek and tell work from where the source stands, cutting or
// refusing what leaves the window. initialize has to attach a source before open, which places
// that source at the window's start. mEOF describes the latest read and is cleared by opening,
// writing or seeking in a known direction.
LTIOSubStream::LTIOSubStream()
    : mSource(nullptr), mOwnsSource(false), mStart(0), mEnd(0), mEOF(false)
{
}

LTIOSubStream::~LTIOSubStream() { cleanup(); }

void LTIOSubStream::cleanup()
{
    // Shared by the destructor and initialize. Resetting both fields afterwards keeps an owned
    // source from being deleted twice.
    if (mSource != nullptr && mOwnsSource) {
        mSource->close();
        delete mSource;
    }
    mSource = nullptr;
    mOwnsSource = false;
}

LT_STATUS LTIOSubStream::initialize(LTIOStreamInf* source, long long start, long long end, bool takeOwnership)
{
    cleanup();
    mEOF = false;
    if (source == nullptr || start < 0 || end < start)
        return LT_STS_Failure;
    mSource = source;
    mStart = start;
    mEnd = end;
    // Set only once the arguments are accepted, so after a failed call the source still belongs to
    // the caller.
    mOwnsSource = takeOwnership;
    return LT_STS_Success;
}

bool LTIOSubStream::isEOF() { return mEOF; }
bool LTIOSubStream::isOpen() { return mSource != nullptr && mSource->isOpen(); }

LT_STATUS LTIOSubStream::open()
{
    mEOF = false;
    if (mSource == nullptr)
        return LT_STS_Failure;
    if (!mSource->isOpen()) {
        LT_STATUS const status = mSource->open();
        if (status != LT_STS_Success)
            return status;
    }
    // A source that was already open is moved as well, so its earlier position is lost.
    return mSource->seek(mStart, LTIO_SEEK_DIR_BEG);
}

LT_STATUS LTIOSubStream::close() { return mSource != nullptr ? mSource->close() : LT_STS_Success; }

unsigned int LTIOSubStream::read(unsigned char* buffer, unsigned int count)
{
    if (mSource == nullptr)
        return 0;
    long long const at = mSource->tell();
    // The source stands before the window or cannot tell its position. Nothing is read, and this
    // does not count as the end.
    if (at < 0 || at < mStart) {
        mEOF = false;
        return 0;
    }
    // With the window [100, 150) and the source at 140, a request for 10 bytes is served here and
    // leaves mEOF false if the source delivers them all. A request for 20 falls through, sets mEOF
    // and reads 10.
    if (at + count <= mEnd) {
        unsigned int const n = mSource->read(buffer, count);
        mEOF = n < count;
        return n;
    }
    mEOF = true;
    return at < mEnd ? mSource->read(buffer, static_cast<unsigned int>(mEnd - at)) : 0;
}

unsigned int LTIOSubStream::write(unsigned char const* buffer, unsigned int count)
{
    mEOF = false;
    if (mSource == nullptr)
        return 0;
    long long const at = mSource->tell();
    if (at < 0 || at < mStart || at >= mEnd)
        return 0;
    // Positive here because of the check above. With 5 bytes of room, a write of 20 passes on 5,
    // and the caller sees a short count.
    long long const room = mEnd - at;
    return mSource->write(buffer, room < count ? static_cast<unsigned int>(room) : count);
}

LT_STATUS LTIOSubStream::seek(long long offset, LTIOSeekDir dir)
{
    if (mSource == nullptr)
        return LT_STS_Failure;
    long long base;
    switch (dir) {
    case LTIO_SEEK_DIR_BEG: base = mStart; break;
    case LTIO_SEEK_DIR_END: base = mEnd; break;
    case LTIO_SEEK_DIR_CUR:
        base = mSource->tell();
        if (base < 0)
            return mSource->getLastError();
        break;
    default: return LT_STS_Failure;
    }
    mEOF = false;
    long long target;
    // The checked addition keeps huge offsets from overflowing. mEnd itself is a valid target: in
    // the window [100, 150), offset 0 from the end gives 150, while offset 1 gives 151 and is
    // refused.
    if (__builtin_add_overflow(base, offset, &target) || target < mStart || target > mEnd)
        return LT_STS_StreamBadArgument;
    return mSource->seek(target, LTIO_SEEK_DIR_BEG);
}

long long LTIOSubStream::tell()
{
    if (mSource == nullptr)
        return -1;
    long long const at = mSource->tell();
    return at < 0 ? at : at - mStart;
}

LTIOStreamInf* LTIOSubStream::duplicate()
{
    auto* copy = new (std::nothrow) LTIOSubStream;
    // initialize refuses a null source, so duplicating a sub-stream without one gives null. The
    // copy does not own the source and must not be used once the owner has deleted it.
    if (copy != nullptr && copy->initialize(mSource, mStart, mEnd, false) != LT_STS_Success) {
        delete copy;
        return nullptr;
    }
    return copy;
}

LT_STATUS LTIOSubStream::getLastError() { return LT_STS_Failure; }
char const* LTIOSubStream::getID() { return "lt_substream:"; }

} // namespace DororoDire
