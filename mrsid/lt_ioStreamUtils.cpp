// Opening, copying, comparing, measuring, cloning and printing byte streams.
#include "mrsid/lt_ioStreamUtils.h"

#include "mrsid/lt_ioDynamicMemStream.h"
#include "mrsid/lt_ioFile64Stream.h"
#include "mrsid/lt_ioFileStream.h"
#include "mrsid/lt_utilException.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace DororoDire {

namespace {

// Gives callers single-call helpers over the stream interface. The openers build a file or memory
// stream, initialise and then open it, and hand it out after both steps succeeded; closeStream
// ends such a stream's life. Copying and comparing go through heap blocks of kBlockBytes, and
// copyToFile puts an opened file behind the unbounded copyStream. Since a stream has one position,
// the helpers that examine or copy it as a whole note that position with tell first and seek back
// before they return a result. Printing formats in memory and then does one write.
constexpr unsigned int kBlockBytes = 65536;
// Compared with the text length plus one, so the longest text that is written has 33,554,430
// bytes.
constexpr std::size_t kMaxPrintBytes = 33554432;

// Gives null instead of throwing when memory runs out, so callers test the result. The bytes start
// uninitialised; only those a read has filled may be used.
std::unique_ptr<unsigned char[]> newBlock() { return std::unique_ptr<unsigned char[]>(new (std::nothrow) unsigned char[kBlockBytes]); }

template <typename Stream>
LTIOStreamInf* openStream(LTFileSpec const& file, char const* mode)
{
    // The smart pointer deletes the stream on the early return, so a failed initialize or open
    // leaks nothing. The order in the condition matters: open runs only after initialize has
    // succeeded.
    std::unique_ptr<Stream> stream(new (std::nothrow) Stream);
    if (stream == nullptr || stream->initialize(file, mode) != LT_STS_Success || stream->open() != LT_STS_Success)
        return nullptr;
    return stream.release();
}

// The stream for a native path, or null when the path cannot be held.
template <typename Stream>
LTIOStreamInf* openPath(char const* path, char const* mode)
{
    if (path == nullptr)
        return nullptr;
    // Building the LTFileSpec can throw, while callers of the path overloads expect null on
    // failure. Only LTUtilException is converted; other exceptions pass through.
    try {
        return openStream<Stream>(LTFileSpec(path), mode);
    } catch (LTUtilException const&) {
        return nullptr;
    }
}

} // namespace

LTIOStreamInf* LTIOStreamUtils::openFileStream(LTFileSpec const& file, char const* mode)
{
    return openStream<LTIOFileStream>(file, mode);
}

LTIOStreamInf* LTIOStreamUtils::openFileStreamR(LTFileSpec const& file) { return openFileStream(file, "rb"); }
LTIOStreamInf* LTIOStreamUtils::openFileStreamR(char const* path) { return openPath<LTIOFileStream>(path, "rb"); }
LTIOStreamInf* LTIOStreamUtils::openFileStreamW(LTFileSpec const& file) { return openFileStream(file, "wb"); }
LTIOStreamInf* LTIOStreamUtils::openFileStreamW(char const* path) { return openPath<LTIOFileStream>(path, "wb"); }

LTIOStreamInf* LTIOStreamUtils::openFile64Stream(LTFileSpec const& file, char const* mode)
{
    return openStream<LTIOFile64Stream>(file, mode);
}

LTIOStreamInf* LTIOStreamUtils::openFile64StreamR(LTFileSpec const& file) { return openFile64Stream(file, "rb"); }
LTIOStreamInf* LTIOStreamUtils::openFile64StreamR(char const* path) { return openPath<LTIOFile64Stream>(path, "rb"); }
LTIOStreamInf* LTIOStreamUtils::openFile64StreamW(LTFileSpec const& file) { return openFile64Stream(file, "wb"); }
LTIOStreamInf* LTIOStreamUtils::openFile64StreamW(char const* path) { return openPath<LTIOFile64Stream>(path, "wb"); }

LT_STATUS LTIOStreamUtils::closeStream(LTIOStreamInf*& stream)
{
    if (stream == nullptr)
        return LT_STS_Success;
    // The status is kept before the delete because the object is gone afterwards. The stream is
    // deleted even when closing fails, so a close cannot be retried; a second call sees null and
    // succeeds.
    LT_STATUS const status = stream->close();
    delete stream;
    stream = nullptr;
    return status;
}

LTIOStreamInf* LTIOStreamUtils::openTempStream()
{
    std::unique_ptr<LTIODynamicMemStream> stream(new (std::nothrow) LTIODynamicMemStream);
    if (stream == nullptr || stream->initialize(4096, 1.6f) != LT_STS_Success || stream->open() != LT_STS_Success)
        return nullptr;
    return stream.release();
}

LT_STATUS LTIOStreamUtils::copyStream(LTIOStreamInf& dst, LTIOStreamInf& src)
{
    auto const block = newBlock();
    if (block == nullptr)
        return LT_STS_OutOfMemory;
    // Only a read of zero bytes ends the loop; a partial block is written and reading goes on. A
    // source of 100,000 bytes gives reads of 65,536, 34,464 and then 0.
    for (;;) {
        unsigned int const n = src.read(block.get(), kBlockBytes);
        if (n == 0)
            return LT_STS_Success;
        if (dst.write(block.get(), n) != n)
            return LT_STS_Failure;
    }
}

LT_STATUS LTIOStreamUtils::copyStream(LTIOStreamInf& dst, LTIOStreamInf& src, long long count)
{
    auto const block = newBlock();
    if (block == nullptr)
        return LT_STS_OutOfMemory;
    // A zero or negative count copies nothing and succeeds.
    while (count > 0) {
        // The comparison is made in long long, so the cast is reached only for values below
        // 65,536. A count of 70,000 is asked for as 65,536 and then 4,464.
        unsigned int const want = count < kBlockBytes ? static_cast<unsigned int>(count) : kBlockBytes;
        unsigned int const n = src.read(block.get(), want);
        // A short read is accepted only at the source's end. Its bytes are still written below,
        // and the following round reads nothing and ends with success.
        if (n < want && !src.isEOF())
            return src.getLastError();
        if (n == 0)
            return LT_STS_Success;
        if (dst.write(block.get(), n) != n)
            return dst.getLastError();
        count -= n;
    }
    return LT_STS_Success;
}

LT_STATUS LTIOStreamUtils::compareStreams(LTIOStreamInf& a, LTIOStreamInf& b)
{
    long long const atA = a.tell();
    long long const atB = b.tell();
    if (atA < 0 || atB < 0)
        return LT_STS_Failure;
    // One stream has a single position, so alternating reads would compare successive blocks of it
    // with each other. It is therefore answered here, but only after tell has worked.
    if (&a == &b)
        return LT_STS_Success;
    if (a.seek(0, LTIO_SEEK_DIR_BEG) != LT_STS_Success || b.seek(0, LTIO_SEEK_DIR_BEG) != LT_STS_Success)
        return LT_STS_Failure;
    auto const blockA = newBlock();
    auto const blockB = newBlock();
    LT_STATUS result = LT_STS_Failure;
    if (blockA != nullptr && blockB != nullptr) {
        for (;;) {
            unsigned int const n = a.read(blockA.get(), kBlockBytes);
            unsigned int const m = b.read(blockB.get(), kBlockBytes);
            // The lengths are compared first, so memcmp sees only bytes that both reads filled.
            // Two empty reads pass this test and mean that both ends were reached together without
            // a difference.
            if (n != m || std::memcmp(blockA.get(), blockB.get(), n) != 0)
                break;
            if (n == 0) {
                result = LT_STS_Success;
                break;
            }
        }
    }
    // Both seeks run before either status is looked at, so a failure on the first stream does not
    // keep the second from being restored. A failed restore takes precedence over the comparison's
    // result.
    LT_STATUS const restoredA = a.seek(atA, LTIO_SEEK_DIR_BEG);
    LT_STATUS const restoredB = b.seek(atB, LTIO_SEEK_DIR_BEG);
    if (restoredA != LT_STS_Success)
        return restoredA;
    if (restoredB != LT_STS_Success)
        return restoredB;
    return result;
}

LT_STATUS LTIOStreamUtils::copyToFile(LTIOStreamInf& src, LTFileSpec const& file)
{
    long long const at = src.tell();
    if (at < 0)
        return LT_STS_Failure;
    // Rewinding comes before the file is opened for writing, so a source that cannot seek fails
    // while the target is still untouched.
    LT_STATUS status = src.seek(0, LTIO_SEEK_DIR_BEG);
    if (status != LT_STS_Success)
        return status;
    LTIOFile64Stream out;
    if (out.initialize(file, "wb") != LT_STS_Success || out.open() != LT_STS_Success) {
        status = LT_STS_Failure;
    } else {
        status = copyStream(out, src);
        // The file is closed after a failed copy too, but the close status counts only when the
        // copy succeeded, so the earlier error is the one reported.
        LT_STATUS const closed = out.close();
        if (status == LT_STS_Success)
            status = closed;
    }
    // Reached after a failed open or copy as well, so the source goes back in those cases too; a
    // failed seek back is reported only if nothing failed before.
    LT_STATUS const restored = src.seek(at, LTIO_SEEK_DIR_BEG);
    return status != LT_STS_Success ? status : restored;
}

long long LTIOStreamUtils::getEndPos(LTIOStreamInf& stream)
{
    long long const at = stream.tell();
    if (at < 0 || stream.seek(0, LTIO_SEEK_DIR_END) != LT_STS_Success)
        return -1;
    long long const end = stream.tell();
    // The seek back stands first in the condition so that it runs even when the end position could
    // not be told.
    if (stream.seek(at, LTIO_SEEK_DIR_BEG) != LT_STS_Success || end < 0)
        return -1;
    return end;
}

LTIOStreamInf* LTIOStreamUtils::clone(LTIOStreamInf& stream)
{
    if (!stream.isOpen())
        return stream.duplicate();
    // Read before duplicating, because opening a copy that shares its source, as a duplicate of
    // LTIOSubStream does, moves the original too. The seek on the copy then brings both back to
    // this position.
    long long const at = stream.tell();
    if (at < 0)
        return nullptr;
    std::unique_ptr<LTIOStreamInf> copy(stream.duplicate());
    if (copy == nullptr || copy->open() != LT_STS_Success || copy->seek(at, LTIO_SEEK_DIR_BEG) != LT_STS_Success)
        return nullptr;
    return copy.release();
}

int LTIOStreamUtils::print(LTIOStreamInf& stream, char const* format, ...)
{
    va_list args;
    va_start(args, format);
    int const written = vprint(stream, format, args);
    va_end(args);
    return written;
}

int LTIOStreamUtils::vprint(LTIOStreamInf& stream, char const* format, va_list args)
{
    if (format == nullptr)
        return -1;
    // Most texts fit here; a longer one is formatted again into a block of its size.
    char small[1024];
    // The first vsnprintf uses up args, so a second formatting pass needs its own copy. Each
    // return after this point has to call va_end on it.
    va_list again;
    va_copy(again, args);
    // The result is the full text's length without terminator, even if small was too short for it;
    // a negative value reports a formatting error.
    int const length = std::vsnprintf(small, sizeof small, format, args);
    if (length < 0 || static_cast<std::size_t>(length) + 1 >= kMaxPrintBytes) {
        va_end(again);
        return -1;
    }
    if (length == 0) {
        va_end(again);
        return 0;
    }
    char const* text = small;
    std::unique_ptr<char[]> large;
    // A text of 1,022 bytes is still taken from small, while one of 1,023 already goes to the heap
    // block.
    if (static_cast<std::size_t>(length) + 1 >= sizeof small) {
        large.reset(new (std::nothrow) char[static_cast<std::size_t>(length) + 1]);
        if (large == nullptr) {
            va_end(again);
            return -1;
        }
        std::vsnprintf(large.get(), static_cast<std::size_t>(length) + 1, format, again);
        text = large.get();
    }
    va_end(again);
    auto const n = static_cast<unsigned int>(length);
    return stream.write(reinterpret_cast<unsigned char const*>(text), n) == n ? length : -1;
}

} // namespace DororoDire
