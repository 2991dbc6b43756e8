// The state both file streams keep: a reading stream's descriptor and place in it, a writing
// stream's FILE*, and the path, mode and id of either.
#include "mrsid/lt_ioFileCore.h"

#include "Vell/FileIdentity.h"
#include "VellFormats/Correlation/SideFileAccess.h"
#include "mrsid/lt_url.h"
#include "mrsid/lt_utilException.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace DororoDire {

namespace {

// Reads and writes one file by two separate routes, chosen from the mode at initialize. A reading
// stream goes through a HeldFile, whose descriptor is shared by duplicates, and fetches with pread
// at its own position, partly through its own buffer; a writing stream goes through a stdio FILE*
// that lives from open to close. initialize must come before open, and shareFileOf before the
// copy's first open, or the copy opens the name for itself.
char* copyOf(char const* s)
{
    std::size_t const size = std::strlen(s) + 1;
    char* copy = new (std::nothrow) char[size];
    if (copy != nullptr)
        std::memcpy(copy, s, size);
    return copy;
}

// Bytes of a reading stream's buffer: small reads of the length codes and block headers come
// out of it, larger ones go straight to the caller.
unsigned int const kBufferBytes = 16384;

// Reads up to `count` bytes at `offset`; fewer only at the end or on an error (`failed`).
std::size_t readAt(int fd, unsigned char* bytes, std::size_t count, long long offset, bool& failed)
{
    std::size_t done = 0;
    failed = false;
    while (done < count) {
        // pread leaves the descriptor's own offset alone, so streams sharing it do not move each
        // other. It may return less than asked before the end, hence the loop; only 0 means the
        // end, and an interrupted call is tried again.
        ssize_t const got = ::pread(fd, bytes + done, count - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (got > 0) {
            done += static_cast<std::size_t>(got);
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            failed = true;
            break;
        }
    }
    return done;
}

} // namespace

// The descriptor is -1 until the first opening succeeds, then stays the same until the last stream
// holding this object lets go. The lock covers that first opening and the later stamp checks,
// since duplicates may open on different threads.
struct LTIOFileCore::HeldFile {
    std::mutex lock;
    int fd = -1;
    Vell::FileStamp opened;

    ~HeldFile()
    {
        if (fd >= 0)
            Vell::closeRegularFile(fd);
    }
};

LTIOFileCore::LTIOFileCore()
    : mFile(nullptr), mReading(false), mOpen(false), mAtEnd(false), mPosition(0), mBufferStart(0), mBufferFill(0),
      mMode(nullptr), mID(nullptr)
{
}

LTIOFileCore::~LTIOFileCore() { cleanup(); }

LT_STATUS LTIOFileCore::initialize(LTFileSpec const& spec, char const* mode)
{
    if (spec.n_str() == nullptr || mode == nullptr)
        return LT_STS_StreamBadArgument;
    // Comes after the argument check, so a call refused for a null path or mode leaves the stream
    // as it was.
    cleanup();
    try {
        mSpec = spec;
        std::string id = spec.absolute() ? std::string("file://") + spec.n_str() : std::string(spec.n_str());
        URLUtils::normalizeSlashes(id);
        mMode = copyOf(mode);
        mID = copyOf(id.c_str());
    } catch (LTUtilException const& e) {
        return e.getStatus();
    } catch (std::bad_alloc const&) {
        return LT_STS_OutOfMemory;
    }
    if (mMode == nullptr || mID == nullptr)
        return LT_STS_OutOfMemory;
    // Only "r" and "rb" read without writing.
    mReading = mMode[0] == 'r' && std::strchr(mMode, '+') == nullptr;
    if (mReading) {
        try {
            mHeld = std::make_shared<HeldFile>();
        } catch (std::bad_alloc const&) {
            return LT_STS_OutOfMemory;
        }
    }
    return LT_STS_Success;
}

void LTIOFileCore::cleanup()
{
    close();
    mReading = false;
    // Drops only this stream's share: the descriptor stays open while a duplicate still holds it.
    mHeld.reset();
    mBuffer.reset();
    delete[] mMode;
    delete[] mID;
    mMode = nullptr;
    mID = nullptr;
}

void LTIOFileCore::shareFileOf(LTIOFileCore const& original)
{
    // Writing streams have nothing to share, as each opens its own FILE* by name.
    if (mReading && original.mReading)
        mHeld = original.mHeld;
}

LT_STATUS LTIOFileCore::open(LT_STATUS cannotOpen)
{
    if (isOpen())
        return LT_STS_StreamAlreadyOpen;
    char const* const path = mSpec.n_str();
    if (path == nullptr || mMode == nullptr)
        return LT_STS_StreamNoPathOrMode;
    // With `cannotOpen` 0 a missing file answers its errno, 2; with `cannotOpen` 1 it answers 1.
    // errno is cleared before each attempt so that a value left by an earlier call is not
    // reported.
    auto failure = [cannotOpen]() {
        return cannotOpen != LT_STS_Success ? cannotOpen : errno != 0 ? static_cast<LT_STATUS>(errno) : LT_STS_Failure;
    };
    if (!mReading) {
        errno = 0;
        FILE* file = std::fopen(path, mMode);
        if (file == nullptr)
            return failure();
        mFile = file;
        mTransfer.seeked();
        return LT_STS_Success;
    }
    {
        std::lock_guard<std::mutex> hold(mHeld->lock);
        if (mHeld->fd < 0) {
            errno = 0;
            int const fd = Vell::openRegularFile(path);
            if (fd < 0)
                return failure();
            mHeld->fd = fd;
            // The stamp is taken once, from the descriptor rather than the name; each later
            // opening is compared with it.
            mHeld->opened = Vell::stampOf(fd);
        } else if (!mHeld->opened.isAsOpened(Vell::stampOf(mHeld->fd))) {
            return LT_STS_UTIL_FileChanged;
        }
    }
    mOpen = true;
    mAtEnd = false;
    mPosition = 0;
    // Emptying the buffer makes the first read fetch from the file. It also matters after cleanup,
    // which frees the buffer but leaves the old fill count: readHeld would otherwise copy from
    // null.
    mBufferFill = 0;
    return LT_STS_Success;
}

LT_STATUS LTIOFileCore::close()
{
    mOpen = false;
    mAtEnd = false;
    // A reading stream always leaves here: its descriptor stays with the held file, ready for the
    // next opening.
    if (mFile == nullptr)
        return LT_STS_Success;
    FILE* file = mFile;
    mFile = nullptr;
    mTransfer.seeked();
    return std::fclose(file) == 0 ? LT_STS_Success : LT_STS_Failure;
}

bool LTIOFileCore::isEOF() const
{
    if (mReading)
        return mOpen && mAtEnd;
    return mFile != nullptr && std::feof(mFile) != 0;
}

unsigned int LTIOFileCore::read(unsigned char* buffer, unsigned int count, bool whole)
{
    if (buffer == nullptr)
        return 0;
    if (mReading)
        return mOpen ? readHeld(buffer, count, whole) : 0;
    if (mFile == nullptr)
        return 0;
    mTransfer.begin(mFile, LTIOStdioTransfer::Read);
    std::size_t const n = std::fread(buffer, 1, count, mFile);
    // fread may already have placed some bytes in the caller's buffer; with `whole` they are not
    // reported.
    if (whole && n < count && !std::feof(mFile) && std::ferror(mFile))
        return 0;
    return static_cast<unsigned int>(n);
}

unsigned int LTIOFileCore::readHeld(unsigned char* buffer, unsigned int count, bool whole)
{
    // Needs no lock: open set or checked the descriptor under the lock before mOpen became true,
    // and it is not reassigned afterwards.
    int const fd = mHeld->fd;
    unsigned int done = 0;
    while (done < count) {
        // With a buffer starting at 1000 and holding 500 bytes, position 1200 gives 200, leaving
        // 300 to copy. A seek outside the buffer gives a negative value or one past the fill, and
        // the bytes are fetched anew.
        long long const inBuffer = mPosition - mBufferStart;
        if (inBuffer >= 0 && inBuffer < mBufferFill) {
            unsigned int const n = std::min(count - done, mBufferFill - static_cast<unsigned int>(inBuffer));
            std::memcpy(buffer + done, mBuffer.get() + inBuffer, n);
            done += n;
            mPosition += n;
            continue;
        }
        bool failed = false;
        unsigned int const rest = count - done;
        // A read of 20000 with 300 bytes buffered copies those 300, then reads 19700 straight into
        // the caller's memory. The buffer keeps its old range, still usable after a seek back.
        if (rest >= kBufferBytes) {
            std::size_t const got = readAt(fd, buffer + done, rest, mPosition, failed);
            done += static_cast<unsigned int>(got);
            mPosition += static_cast<long long>(got);
        } else {
            if (mBuffer == nullptr) {
                mBuffer.reset(new (std::nothrow) unsigned char[kBufferBytes]);
                if (mBuffer == nullptr)
                    return whole ? 0 : done;
            }
            mBufferStart = mPosition;
            mBufferFill = static_cast<unsigned int>(readAt(fd, mBuffer.get(), kBufferBytes, mPosition, failed));
            // Nothing is counted yet: the next turn of the loop copies from the fresh buffer and
            // advances the position.
            if (mBufferFill > 0 && !failed)
                continue;
            // What came before an error is not kept for a later read.
            mBufferFill = 0;
        }
        if (failed)
            return whole ? 0 : done;
        // readAt stops short without failing only at the end. Reading exactly the last 10 bytes
        // therefore leaves mAtEnd false; the next read returns 0 and sets it.
        if (done < count) {
            mAtEnd = true;
            break;
        }
    }
    return done;
}

unsigned int LTIOFileCore::write(unsigned char const* buffer, unsigned int count, bool whole)
{
    if (mFile == nullptr || buffer == nullptr)
        return 0;
    mTransfer.begin(mFile, LTIOStdioTransfer::Write);
    std::size_t const n = std::fwrite(buffer, 1, count, mFile);
    // fwrite may only fill stdio's buffer, so a full count here does not rule out a failure when
    // close flushes it.
    if (whole && n < count && std::ferror(mFile))
        return 0;
    return static_cast<unsigned int>(n);
}

LT_STATUS LTIOFileCore::seek(long long offset, LTIOSeekDir dir)
{
    int const origin = LTIOStdioTransfer::origin(dir);
    if (origin < 0 || !isOpen())
        return LT_STS_Failure;
    if (!mReading) {
        // fseeko is itself the positioning call stdio needs between reading and writing, so the
        // next transfer need not add one.
        mTransfer.seeked();
        return ::fseeko(mFile, static_cast<off_t>(offset), origin) == 0 ? LT_STS_Success : LT_STS_Failure;
    }
    // The end is the file's at the opening: an opening of a file of another size is refused.
    long long const base = origin == SEEK_SET ? 0 : origin == SEEK_CUR ? mPosition : mHeld->opened.size;
    // Tested before adding, since the sum could overflow: base 10 with offset LLONG_MAX is
    // refused. Base 100 with offset -101 fails as negative. A place past the end is accepted, and
    // the next read there returns 0.
    if ((offset > 0 && base > LLONG_MAX - offset) || base + offset < 0)
        return LT_STS_Failure;
    mPosition = base + offset;
    mAtEnd = false;
    return LT_STS_Success;
}

long long LTIOFileCore::tell() const
{
    if (mReading)
        return mOpen ? mPosition : -1;
    if (mFile == nullptr)
        return -1;
    off_t const at = ::ftello(mFile);
    return at < 0 ? -1 : static_cast<long long>(at);
}

} // namespace DororoDire
