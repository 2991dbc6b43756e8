// Copying a whole new content into a file written in place, with room for it taken first.
#include "VellFormats/Output/WriterOutputParts.h"

#include "VellFormats/Output/WriterOutput.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <unistd.h>

namespace WriterOutput {

// Best effort: a directory that cannot be opened or flushed is passed over in silence, and the
// caller is told nothing.
void flushDirectory(std::string const& directory)
{
    int const fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    // The file is in place already; some file systems cannot flush a directory.
    placingCalls().flush(fd);
    ::close(fd);
}

// With `at` null the bytes go to the descriptor's own position. Otherwise they go to `*at`, which
// moves past each piece written, so after a failure it shows how far the writing got.
bool putAll(int fd, char const* bytes, std::size_t count, off_t* at)
{
    while (count > 0) {
        ssize_t const done = at != nullptr ? ::pwrite(fd, bytes, count, *at) : ::write(fd, bytes, count);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0) {
            // A call that returns 0 sets no errno, so one is given here for the caller to report.
            if (done == 0)
                errno = EIO;
            return false;
        }
        bytes += done;
        count -= static_cast<std::size_t>(done);
        if (at != nullptr)
            *at += done;
    }
    return true;
}

// 1 when the first `size` bytes are the same, 0 when they differ or either side ends early, -1
// with errno set when a read fails. `kept`, where given, must hold `size` bytes and `other` is
// then not read. Bytes past `size` are not looked at.
int sameBytes(int fd, off_t size, char const* kept, int other)
{
    char buffer[4096];
    char theirs[4096];
    for (off_t at = 0; at < size;) {
        std::size_t const want = static_cast<std::size_t>(std::min<off_t>(off_t(sizeof buffer), size - at));
        ssize_t const got = ::pread(fd, buffer, want, at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        // Cut short since its size was looked at.
        if (got == 0)
            return 0;
        char const* compared = kept != nullptr ? kept + at : theirs;
        if (kept == nullptr) {
            ssize_t also;
            do
                also = ::pread(other, theirs, static_cast<std::size_t>(got), at);
            while (also < 0 && errno == EINTR);
            if (also < 0)
                return -1;
            if (also != got)
                return 0;
        }
        if (std::memcmp(buffer, compared, static_cast<std::size_t>(got)) != 0)
            return 0;
        at += got;
    }
    return 1;
}

bool Digest::operator==(Digest const& other) const { return std::memcmp(bytes, other.bytes, sizeof bytes) == 0; }

namespace {

using DigestContext = std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)>;

// Null with errno ENOMEM, whichever step failed.
DigestContext startDigest()
{
    DigestContext context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        context.reset();
    if (!context)
        errno = ENOMEM;
    return context;
}

bool endDigest(DigestContext const& context, Digest& digest)
{
    unsigned int length = 0;
    // The length is known only after the digest is written, so `bytes` must already have room for
    // SHA-256's 32 bytes.
    return EVP_DigestFinal_ex(context.get(), digest.bytes, &length) == 1 && length == sizeof digest.bytes;
}

} // namespace

bool digestOf(char const* bytes, std::size_t count, Digest& digest)
{
    DigestContext const context = startDigest();
    return context && EVP_DigestUpdate(context.get(), bytes, count) == 1 && endDigest(context, digest);
}

// Reads by offset, leaving the descriptor's position alone. A `size` of 40000 is taken as 16384,
// 16384 and 7232 bytes when no read falls short.
bool digestOf(int fd, off_t size, Digest& digest)
{
    DigestContext const context = startDigest();
    if (!context)
        return false;
    char buffer[16384];
    for (off_t at = 0; at < size;) {
        ssize_t const got =
            ::pread(fd, buffer, static_cast<std::size_t>(std::min<off_t>(off_t(sizeof buffer), size - at)), at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            // Cut short since its size was looked at.
            if (got == 0)
                errno = EIO;
            return false;
        }
        EVP_DigestUpdate(context.get(), buffer, static_cast<std::size_t>(got));
        at += got;
    }
    return endDigest(context, digest);
}

// Copies from offset 0 to offset 0 without moving either descriptor's position. On false, `to` may
// already hold part of the content.
bool copyContent(int from, int to, off_t count)
{
    off64_t in = 0;
    off64_t out = 0;
    while (in < count) {
        ssize_t const done = ::copy_file_range(from, &in, to, &out, static_cast<std::size_t>(count - in), 0);
        // The call itself advances `in` and `out`, so a partial copy just goes round again.
        if (done > 0 || (done < 0 && errno == EINTR))
            continue;
        if (done == 0)
            errno = EIO;
        // These four errors leave the rest to the buffer loop, which resumes at `in` and `out`;
        // others, such as ENOSPC, end the copy.
        if (done == 0 || (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP))
            return false;
        break;
    }
    if (in >= count)
        return true;
    // Across file systems the kernel may not copy: the rest through a buffer, a small one of its
    // own where memory is short, as the copy may have begun.
    char reserve[16384];
    // At most 1 MiB: with 3000000 bytes left it is 1048576, or 16384 if that allocation fails.
    // With 10000 left nothing is allocated and the size stays 10000.
    std::size_t size = static_cast<std::size_t>(std::min<off_t>(count - in, off_t(1) << 20));
    std::unique_ptr<char[]> const allocated(size > sizeof reserve ? new (std::nothrow) char[size] : nullptr);
    char* const buffer = allocated ? allocated.get() : reserve;
    if (!allocated)
        size = std::min(size, sizeof reserve);
    off_t at = out;
    while (in < count) {
        ssize_t const got = ::pread(from, buffer, std::min<std::size_t>(size, count - in), in);
        if (got < 0 && errno == EINTR)
            continue;
        if (got == 0)
            errno = EIO;
        // A successful putAll moves `at` by all of `got`, which keeps it in step with `in`.
        if (got <= 0 || !putAll(to, buffer, static_cast<std::size_t>(got), &at))
            return false;
        in += got;
    }
    return true;
}

// KEEP_SIZE takes the blocks without changing the file's length. A file system that cannot reserve
// also answers true, so later writes can still run out of room.
bool reserveIn(int fd, off_t count)
{
    return count <= 0 || ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, count) == 0 || errno == EOPNOTSUPP ||
           errno == ENOSYS;
}

} // namespace WriterOutput
