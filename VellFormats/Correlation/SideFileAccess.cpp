// File access and number parsing shared by the side-file readers and writers.
#include "VellFormats/Correlation/SideFileAccess.h"

#include "Vell/ColorMath.h"
#include "Vell/FileIdentity.h"
#include "Vell/FileReadDescriptorImp.h"
#include "Vell/FormatCodecExceptions.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SideFile {

// Opens, checks, reads and writes the small files that lie beside an image, and converts the
// numbers in them. Text reading runs from readTextFile through openForReading, which tells a
// missing file from one refused for want of resources, to readAt; the zero-terminated result can
// then be walked with skipSpace and scanNumber. A ClassicNumbers has to live on the same thread
// around scanNumber, since strtod follows the locale. Write failures are worded by failureText and
// thrown by raiseFailure.
Vell::StringBuffer buffer(std::string const& text)
{
    return Vell::StringBuffer(static_cast<int>(text.size() + 1), reinterpret_cast<unsigned char const*>(text.c_str()),
                              Vell::StringBuffer::kSingleByte);
}

Vell::FileSpecifier pathSpecifier(std::string const& path)
{
    return Vell::FileSpecifier(buffer(path), Vell::FileSpecifier::kPath);
}

PathParts::PathParts(std::string const& path) : fits(path.size() < static_cast<std::size_t>(kCorrelationPathPartBytes))
{
    splitpath(path.c_str(), drive, dir, fname, ext);
}

std::string PathParts::join(char const* name, char const* extension) const
{
    char path[kCorrelationPathPartBytes];
    // An empty string is the one failure signal, and isReadableFile, mayBeSideFile, openForReading
    // and canCreateFile each turn an empty path away, so a failed join can be passed straight to
    // them.
    if (!fits || makepath(sizeof path, path, drive, dir, name, extension) != 0)
        return std::string();
    return path;
}

bool isReadableFile(std::string const& path)
{
    struct stat info;
    // stat follows symbolic links, so a link to a regular file counts as one.
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), R_OK) == 0;
}

bool mayBeSideFile(std::string const& path)
{
    if (path.empty())
        return false;
    struct stat info;
    // ENOMEM says nothing about the name itself, so the answer stays "maybe"; other errors, such
    // as ENOENT, mean there is nothing to read.
    if (::stat(path.c_str(), &info) != 0)
        return errno == ENOMEM;
    if (!S_ISREG(info.st_mode))
        return false;
    return ::access(path.c_str(), R_OK) == 0 || errno == ENOMEM;
}

int openForReading(char const* where, std::string const& path)
{
    if (path.empty())
        return -1;
    // Hears why the system refused the name, whatever else the opening did meanwhile.
    Vell::OpeningWitness const heard(path, Vell::OpeningWitness::kListening);
    // The witness above must exist before this call to hear its refusal. With EMFILE, an existing
    // readable file raises, while an absent name falls through to -1.
    int const fd = Vell::openRegularFile(path);
    // The system wants a descriptor before it looks at the name: a name that holds no file it
    // refused so is no side file. Any other refusal is of a side file that is not there to read.
    if (fd < 0 && Vell::wantOfResources(heard.refused()) && mayBeSideFile(path))
        Vell::FileReadDescriptorImp::refuseOpening(where, path, heard.refused());
    return fd;
}

bool canCreateFile(std::string const& path)
{
    if (path.empty())
        return false;
    // O_EXCL makes the opening fail on a name already taken, so an existing file answers false and
    // the remove below is reached just for the file made here.
    int const fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    std::remove(path.c_str());
    return true;
}

bool readAt(int fd, long long offset, unsigned char* bytes, std::size_t count)
{
    if (offset < 0)
        return false;
    std::size_t done = 0;
    while (done < count) {
        // pread may deliver less than asked. For 100 bytes at offset 8, a first answer of 60 makes
        // the next call ask for 40 at offset 68. The descriptor's own file position does not move.
        ssize_t const got = ::pread(fd, bytes + done, count - done, static_cast<off_t>(offset + static_cast<long long>(done)));
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means the file ended before count bytes; without this exit the loop would spin for
        // ever.
        if (got <= 0)
            return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

bool writeAll(int fd, unsigned char const* bytes, std::size_t count)
{
    std::size_t done = 0;
    while (done < count) {
        // Unlike pread, write advances the file position itself, so after a short write just the
        // pointer and the remaining count need adjusting.
        ssize_t const put = ::write(fd, bytes + done, count - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

std::string failureText(char const* what, std::string const& path, std::string const& reason)
{
    return std::string(what) + ": \"" + path + "\": " + reason;
}

std::string failureText(char const* what, std::string const& path, int error)
{
    return failureText(what, path, std::string(std::strerror(error)));
}

void raiseFailure(char const* what, std::string const& path, std::string const& reason)
{
    // The exception is thrown as a pointer, so a handler must catch Vell::FileIOException*, not a
    // reference.
    throw new Vell::FileIOException(Vell::AsciiStringBuffer(failureText(what, path, reason).c_str()),
                                    Vell::FileIOException::kWriteError);
}

void raiseFailure(char const* what, std::string const& path, int error)
{
    raiseFailure(what, path, std::string(std::strerror(error)));
}

void refuseCreationForWant(std::string const& path, int error)
{
    // EMFILE is the process's descriptor limit, ENFILE the system's. Another error, say EACCES,
    // returns normally and is left to the caller.
    if (error == EMFILE || error == ENFILE || error == ENOMEM)
        raiseFailure("File Create Error", path, error);
}

bool readTextFile(char const* where, std::string const& path, long long minBytes, long long maxBytes,
                  std::vector<char>& text)
{
    int const fd = openForReading(where, path);
    if (fd < 0)
        return false;
    struct stat info;
    // The size comes from the open descriptor, not the path, so it describes the very file being
    // read. Checking it first also bounds the allocation below by maxBytes.
    bool ok = ::fstat(fd, &info) == 0 && info.st_size >= minBytes && info.st_size <= maxBytes;
    if (ok) {
        // The extra element is the terminator: a 10-byte file gives a vector of 11, so text.size()
        // is one more than the file's length.
        text.assign(static_cast<std::size_t>(info.st_size) + 1, '\0');
        ok = readAt(fd, 0, reinterpret_cast<unsigned char*>(text.data()), static_cast<std::size_t>(info.st_size));
    }
    Vell::closeRegularFile(fd);
    return ok;
}

namespace {

locale_t classicLocale()
{
    // Created on first use and then shared by every ClassicNumbers, so no user of it may free it.
    static locale_t const classic = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return classic;
}

} // namespace

ClassicNumbers::ClassicNumbers() : mPrevious(nullptr)
{
    locale_t const classic = classicLocale();
    // uselocale changes the calling thread alone and returns what was set before. Keeping that
    // lets objects nest, provided they end in reverse order on the thread that made them. If no
    // locale could be made, mPrevious stays null and the destructor restores nothing.
    if (classic != static_cast<locale_t>(nullptr))
        mPrevious = ::uselocale(classic);
}

ClassicNumbers::~ClassicNumbers()
{
    if (mPrevious != nullptr)
        ::uselocale(static_cast<locale_t>(mPrevious));
}

char const* skipSpace(char const* text)
{
    // The terminating zero is not white space, so the loop stops there at the latest; the text
    // must be terminated.
    while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r' || *text == '\v' || *text == '\f')
        ++text;
    return text;
}

char const* scanNumber(char const* text, double& value)
{
    if (text == nullptr)
        return nullptr;
    char* end = nullptr;
    double const v = std::strtod(text, &end);
    // An unmoved end means no digits were found. "nan", "inf" and an overflowing "1e999" are
    // refused too, and value keeps its old content. "12.5 7" gives 12.5 and a pointer to " 7".
    if (end == text || !std::isfinite(v))
        return nullptr;
    value = v;
    return end;
}

std::uint16_t loadLE16(unsigned char const* p) { return Vell::ColorMath::load16(p); }

std::uint32_t loadLE32(unsigned char const* p) { return Vell::ColorMath::load32(p); }

double loadLEDouble(unsigned char const* p)
{
    // The low word comes first: for 1.0 the words are 0 and 0x3FF00000, joined to
    // 0x3FF0000000000000. Copying the bits with memcpy avoids the aliasing and alignment trouble
    // of a pointer cast.
    std::uint64_t const bits = static_cast<std::uint64_t>(loadLE32(p)) | static_cast<std::uint64_t>(loadLE32(p + 4)) << 32;
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void storeLE16(unsigned char* p, std::uint16_t value) { Vell::ColorMath::store16(p, value); }

void storeLE32(unsigned char* p, std::uint32_t value) { Vell::ColorMath::store32(p, value); }

void storeLEDouble(unsigned char* p, double value)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    storeLE32(p, static_cast<std::uint32_t>(bits));
    storeLE32(p + 4, static_cast<std::uint32_t>(bits >> 32));
}

} // namespace SideFile
