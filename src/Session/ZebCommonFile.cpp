// The front's file utility.
#include "src/Session/ZebCommonFile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <random>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Size in characters of the absolute path buffers, terminator included. get_fulpath_folder checks
// against it, so a buffer passed there must have at least this size.
constexpr std::size_t kAbsoluteSize = 12289;
constexpr std::size_t kCopyBlock = 65536;

// Also reports a null path and a failed conversion, not just a lack of memory.
[[noreturn]] void badAlloc()
{
    throw ZebException::Create(ZebException::NLSGetMessage(426, L"ZEB_1_BADALLOC"));
}

// One iconv conversion of a whole text, its terminator included.
std::string convert(const char* to, const char* from, const char* bytes, std::size_t count, std::size_t room)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        badAlloc();
    std::string out(room, '\0');
    char* in = const_cast<char*>(bytes);
    std::size_t inLeft = count;
    // iconv moves these pointers and lowers the counts as it goes, so outLeft tells afterwards how
    // much was produced.
    char* outPtr = &out[0];
    std::size_t outLeft = room;
    std::size_t result = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    // An invalid sequence, input left over or no output at all counts as failure; a partly
    // converted path could name another file.
    if (result == static_cast<std::size_t>(-1) || inLeft != 0 || outLeft == room)
        badAlloc();
    out.resize(room - outLeft);
    return out;
}

// The path in UTF-8, without its terminator.
std::string toUtf8(const wchar_t* path)
{
    if (path == nullptr)
        badAlloc();
    // The terminator is converted too, and its arrival at the end shows that the whole text came
    // through. The room suffices, as a character takes at most four bytes in UTF-8.
    std::size_t length = std::wcslen(path) + 1;
    std::string out = convert("UTF-8", "WCHAR_T", reinterpret_cast<const char*>(path), length * sizeof(wchar_t),
                              length * 6 + 6);
    if (out.empty() || out.back() != '\0')
        badAlloc();
    out.pop_back();
    return out;
}

std::wstring fromUtf8(const char* text)
{
    std::size_t length = std::strlen(text) + 1;
    // Each UTF-8 byte gives at most one wchar_t, so one wchar_t of room per byte is enough. A
    // two-byte letter with its terminator is 3 bytes in and 2 wide characters out, and the last of
    // these is dropped below.
    std::string out = convert("WCHAR_T", "UTF-8", text, length, length * sizeof(wchar_t));
    if (out.size() % sizeof(wchar_t) != 0)
        badAlloc();
    std::wstring wide(out.size() / sizeof(wchar_t), L'\0');
    std::memcpy(&wide[0], out.data(), out.size());
    if (wide.empty() || wide.back() != L'\0')
        badAlloc();
    wide.pop_back();
    return wide;
}

// The caller owns the copy and releases it with delete[].
wchar_t* newCopy(const std::wstring& text)
{
    wchar_t* copy = new wchar_t[text.size() + 1];
    std::wmemcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

std::wstring systemText(int error)
{
    char buffer[2048];
    // This is the GNU strerror_r: the text it returns may lie outside the buffer, so the result is
    // used and not the buffer.
    return fromUtf8(strerror_r(error, buffer, sizeof buffer));
}

// Sorts an errno value into the codes that ErrorCodeToException has messages for. Others, such as
// EEXIST from an exclusive create, become IDF_FAILURE.
ZebCommonFile::ErrorCode errorCodeOf(int error)
{
    switch (error) {
    case ENOENT: return ZebCommonFile::IDF_FILE_NOT_FOUND;
    case ENOTDIR: return ZebCommonFile::IDF_PATH_NOT_FOUND;
    case ENFILE:
    case EMFILE: return ZebCommonFile::IDF_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM: return ZebCommonFile::IDF_ACCESS_DENIED;
    case EROFS: return ZebCommonFile::IDF_READ_ONLY;
    default: return ZebCommonFile::IDF_FAILURE;
    }
}

// Asks for the entry's data without opening it, so unlike FileExists it also finds a file that the
// process may not read.
bool exists(const wchar_t* path)
{
    struct stat info;
    return ::stat(toUtf8(path).c_str(), &info) == 0;
}

// The position after the last "/" or backslash, or npos.
std::size_t lastSeparator(const std::wstring& path) { return path.find_last_of(L"/\\"); }

bool endsWith(const std::wstring& text, wchar_t c) { return !text.empty() && text.back() == c; }

// Copies a result into a thread's answer buffer of `capacity` characters; false when too long.
const wchar_t* answer(wchar_t* buffer, std::size_t capacity, const std::wstring& text)
{
    // The capacity includes the terminator. A text that does not fit is not cut: the result is
    // null and the buffer stays as it was.
    if (text.size() + 1 > capacity)
        return nullptr;
    std::wmemcpy(buffer, text.c_str(), text.size() + 1);
    return buffer;
}

} // namespace

// A descriptor of -1 marks a closed object; the reading, writing and positioning methods test for
// it and fail. The object owns both the descriptor and the copied file name.
ZebCommonFile::ZebCommonFile() : m_fd(-1), m_fileName(nullptr), m_readOnly(false), m_new(false) {}

ZebCommonFile::~ZebCommonFile()
{
    CloseFile();
    delete[] m_fileName;
}

// Closes what was open, then translates the flags into one open call. The creation flags are tried
// in a fixed order, so IDF_CREATE_NEW wins over IDF_CREATE_ALWAYS.
bool ZebCommonFile::OpenFile(const wchar_t* path, OpenFlags flags, ErrorCode& error)
{
    CloseFile();
    std::string narrow = toUtf8(path);
    m_readOnly = (flags & IDF_OPEN_READ) != 0;
    // Must be decided before the open call, which may create the file and so hide that it was new.
    // IDF_CREATE_ALWAYS counts as new even when it empties an existing file.
    m_new = (flags & (IDF_OPEN_UPDATE | IDF_CREATE_ALWAYS)) != 0 && ((flags & IDF_CREATE_ALWAYS) != 0 || !FileExists(path));
    int mode = m_readOnly ? O_RDONLY : O_RDWR;
    // With O_EXCL the open fails if the path already exists, so an existing file is not touched.
    if ((flags & IDF_CREATE_NEW) != 0)
        mode |= O_CREAT | O_EXCL;
    else if ((flags & IDF_CREATE_ALWAYS) != 0)
        mode |= O_CREAT | O_TRUNC;
    else if ((flags & IDF_OPEN_ALWAYS) != 0 && m_new)
        mode |= O_CREAT;
    else if ((flags & IDF_OPEN_EXISTING) != 0 && m_new)
        return false;
    // O_CLOEXEC keeps the descriptor out of programs started by this process. A created file gets
    // read and write for owner and group, less the umask.
    int fd = ::open(narrow.c_str(), mode | O_CLOEXEC, 0660);
    if (fd < 0) {
        error = errorCodeOf(errno);
        return false;
    }
    m_fd = fd;
    error = IDF_SUCCESS;
    if (m_fileName == nullptr)
        m_fileName = newCopy(path);
    return true;
}

// Gives false when nothing was open, and also when the system reports an error on closing.
bool ZebCommonFile::CloseFile()
{
    m_readOnly = true;
    if (m_fd == -1)
        return false;
    int fd = m_fd;
    // Cleared before the close call, so the descriptor is given up even if closing fails and is
    // not closed a second time.
    m_fd = -1;
    return ::close(fd) == 0;
}

bool ZebCommonFile::IsOpen() const { return m_fd != -1; }

bool ZebCommonFile::IsNew() const { return m_new; }

bool ZebCommonFile::IsReadOnly() const { return m_readOnly; }

const wchar_t* ZebCommonFile::FileName() const { return m_fileName; }

// Repeats the read until count bytes have arrived, the file ends or an error occurs, since one
// read may return less than asked. With countRead, reaching the end early is a success and the
// number tells how much came; without it, anything short of count is a failure.
bool ZebCommonFile::ReadFile(void* buffer, unsigned long count, unsigned long* countRead)
{
    unsigned long total = 0;
    bool failed = m_fd == -1;
    while (!failed && total < count) {
        ssize_t got = ::read(m_fd, static_cast<char*>(buffer) + total, count - total);
        // A signal interrupted the call before any data came, so it is tried again.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            failed = true;
        if (got <= 0)
            break;
        total += static_cast<unsigned long>(got);
    }
    if (countRead != nullptr) {
        *countRead = total;
        return !failed;
    }
    return !failed && total == count;
}

// Goes on after partial writes: if 100 bytes are asked and 60 accepted, the next call starts at
// byte 60 with 40 left. After a failure part of the data may already be in the file.
bool ZebCommonFile::WriteFile(const void* buffer, unsigned long count)
{
    if (m_fd == -1)
        return false;
    unsigned long total = 0;
    while (total < count) {
        ssize_t put = ::write(m_fd, static_cast<const char*>(buffer) + total, count - total);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        total += static_cast<unsigned long>(put);
    }
    return true;
}

bool ZebCommonFile::seek(long long offset, FilePos origin)
{
    // The origin is passed to lseek as a number, so the FilePos values must equal SEEK_SET,
    // SEEK_CUR and SEEK_END.
    return m_fd != -1 && ::lseek(m_fd, static_cast<off_t>(offset), static_cast<int>(origin)) != static_cast<off_t>(-1);
}

bool ZebCommonFile::position(unsigned long long& where)
{
    // Moving by zero from the current position changes nothing and returns where it is.
    off_t at = m_fd == -1 ? static_cast<off_t>(-1) : ::lseek(m_fd, 0, SEEK_CUR);
    if (at == static_cast<off_t>(-1))
        return false;
    where = static_cast<unsigned long long>(at);
    return true;
}

// Measures by moving to the end and back, so the file position is disturbed for a moment; another
// user of the same descriptor must not read or write meanwhile.
bool ZebCommonFile::size(unsigned long long& bytes)
{
    unsigned long long here = 0;
    if (!position(here))
        return false;
    off_t end = ::lseek(m_fd, 0, SEEK_END);
    // Done before either result is checked, so the old position is restored even when finding the
    // end failed.
    bool back = ::lseek(m_fd, static_cast<off_t>(here), SEEK_SET) != static_cast<off_t>(-1);
    if (end == static_cast<off_t>(-1) || !back)
        return false;
    bytes = static_cast<unsigned long long>(end);
    return true;
}

// Leaves the file position at the new end, whether the file shrinks or grows. Sizes above
// LLONG_MAX are refused because they would turn negative as an offset.
bool ZebCommonFile::resize(unsigned long long bytes)
{
    if (bytes > static_cast<unsigned long long>(LLONG_MAX) || !seek(static_cast<long long>(bytes), IDF_FILE_BEGIN))
        return false;
    return ::ftruncate(m_fd, static_cast<off_t>(bytes)) == 0;
}

bool ZebCommonFile::SetFilePointer(long offset, FilePos origin) { return seek(offset, origin); }

bool ZebCommonFile::SetFilePointer64(long long offset, FilePos origin) { return seek(offset, origin); }

bool ZebCommonFile::GetFilePointer(unsigned long& where)
{
    unsigned long long at = 0;
    if (!position(at))
        return false;
    where = static_cast<unsigned long>(at);
    return true;
}

bool ZebCommonFile::GetFilePointer64(unsigned long long& where) { return position(where); }

bool ZebCommonFile::GetFileSize(unsigned long& bytes)
{
    unsigned long long all = 0;
    if (!size(all))
        return false;
    bytes = static_cast<unsigned long>(all);
    return true;
}

bool ZebCommonFile::GetFileSize64(unsigned long long& bytes)
{
    if (size(bytes))
        return true;
    // On failure the size is set to all ones as well, while GetFileSize leaves its argument
    // untouched.
    bytes = static_cast<unsigned long long>(-1);
    return false;
}

bool ZebCommonFile::SetFileSize(unsigned long bytes) { return resize(bytes); }

bool ZebCommonFile::SetFileSize64(unsigned long long bytes) { return resize(bytes); }

// Call it right after the failed operation, since it reports whatever errno holds. Gives null when
// errno is 0.
ZebException* ZebCommonFile::LastErrorToException(const wchar_t* text)
{
    // Saved first, because the calls that build the message may change errno.
    int error = errno;
    if (error == 0)
        return nullptr;
    return ZebException::Create(ZebException::NLSGetMessage(520, L"ZEB_95_FILE_IO_ERROR", m_fileName, text,
                                                            systemText(error)));
}

// Tests by opening for reading, so a file that cannot be opened that way counts as absent. A
// directory can be opened and counts as existing.
bool ZebCommonFile::FileExists(const wchar_t* path)
{
    std::string narrow = toUtf8(path);
    // A trailing backslash is taken as a separator; with "/" at its end the path opens only if it
    // is a directory.
    if (!narrow.empty() && narrow.back() == '\\')
        narrow.back() = '/';
    int fd = ::open(narrow.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

bool ZebCommonFile::IsDirectory(const wchar_t* path)
{
    std::string narrow = toUtf8(path);
    // The root stays itself.
    if (narrow.size() > 1 && (narrow.back() == '/' || narrow.back() == '\\'))
        narrow.pop_back();
    struct stat info;
    return ::stat(narrow.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The second argument has no effect. Removes a name, not a directory; for that there is RmDir.
bool ZebCommonFile::Delete(const wchar_t* path, bool) { return ::unlink(toUtf8(path).c_str()) == 0; }

// Copies the contents in blocks and replaces what the destination held. Permissions and times are
// not carried over. Both files are closed by their destructors on an early return.
bool ZebCommonFile::Copy(const wchar_t* from, const wchar_t* to)
{
    ZebCommonFile source;
    ZebCommonFile destination;
    ErrorCode error = IDF_SUCCESS;
    if (!source.OpenFile(from, IDF_OPEN_READ, error))
        return false;
    // Opening the destination empties it: a copy onto the source itself would lose it.
    struct stat sourceInfo;
    struct stat destinationInfo;
    if (::fstat(source.m_fd, &sourceInfo) != 0)
        return false;
    // Device and inode together identify a file, so this also catches the source reached through a
    // link or another spelling of its path. A destination that does not exist yet fails the stat
    // and passes.
    if (::stat(toUtf8(to).c_str(), &destinationInfo) == 0 && destinationInfo.st_dev == sourceInfo.st_dev &&
        destinationInfo.st_ino == sourceInfo.st_ino)
        return false;
    if (!destination.OpenFile(to, IDF_CREATE_ALWAYS, error))
        return false;
    std::vector<char> block(kCopyBlock);
    for (;;) {
        unsigned long got = 0;
        if (!source.ReadFile(block.data(), block.size(), &got))
            return false;
        // A successful read of zero bytes is the end of the source.
        if (got == 0)
            break;
        if (!destination.WriteFile(block.data(), got))
            return false;
    }
    // Closed explicitly because some write errors show up only at closing, and the destructor
    // would drop the result.
    return destination.CloseFile();
}

bool ZebCommonFile::Move(const wchar_t* from, const wchar_t* to)
{
    // rename cannot cross file systems; then, as after any other failure of it, the file is copied
    // and the source deleted.
    if (::rename(toUtf8(from).c_str(), toUtf8(to).c_str()) == 0)
        return true;
    if (!Copy(from, to))
        return false;
    if (Delete(from, false))
        return true;
    // The source could not be removed, so the copy is taken back and the file does not end up in
    // both places.
    Delete(to, false);
    return false;
}

bool ZebCommonFile::MkDir(const wchar_t* path) { return ::mkdir(toUtf8(path).c_str(), 0770) == 0; }

bool ZebCommonFile::RmDir(const wchar_t* path) { return ::rmdir(toUtf8(path).c_str()) == 0; }

// Changes the owner's write permission and keeps the other read, write and execute bits. Raises
// message 519 on failure, so a return is a success.
bool ZebCommonFile::Chmod(const wchar_t* path, bool writable)
{
    std::string narrow = toUtf8(path);
    struct stat info;
    bool done = ::stat(narrow.c_str(), &info) == 0;
    if (done) {
        // The owner's write bit is cleared first and then set if asked: 0664 becomes 0464 for
        // read-only, and 0444 becomes 0644 for writable. The mask 0777 also drops the set-id and
        // sticky bits.
        mode_t mode = (info.st_mode & 0777 & ~static_cast<mode_t>(S_IWUSR)) | (writable ? S_IWUSR : 0);
        done = ::chmod(narrow.c_str(), mode) == 0;
    }
    if (!done)
        throw ZebException::Create(
            ZebException::NLSGetMessage(519, L"Access to file '%1$ls' was denied.", path));
    return true;
}

// Makes up a name and does not create the file. The caller owns the name and releases it with
// delete[]. On false the name is left unset.
bool ZebCommonFile::GetTempFile(wchar_t** name, const wchar_t* directory)
{
    if (name == nullptr)
        return false;
    std::string place;
    if (directory != nullptr && IsDirectory(directory)) {
        place = toUtf8(directory);
    } else {
        const char* tmpdir = std::getenv("TMPDIR");
        struct stat info;
        // TMPDIR is used if it names an existing directory, otherwise "/tmp".
        place = tmpdir != nullptr && ::stat(tmpdir, &info) == 0 && S_ISDIR(info.st_mode) ? tmpdir : "/tmp";
    }
    if (place.empty() || place.back() != '/')
        place += '/';
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device seed;
    std::mt19937 pick(seed());
    // Both bounds are inclusive: the array has 62 letters and digits plus the terminator, so the
    // last index is 61.
    std::uniform_int_distribution<std::size_t> letter(0, sizeof kLetters - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = place + "idf";
        for (int i = 0; i < 6; ++i)
            candidate += kLetters[letter(pick)];
        struct stat info;
        // lstat does not follow links, so a dangling link counts as taken. Errors other than
        // ENOENT do not show that the name is free, and another one is tried.
        if (::lstat(candidate.c_str(), &info) != 0 && errno == ENOENT) {
            *name = newCopy(fromUtf8(candidate.c_str()));
            return true;
        }
    }
    return false;
}

// Makes the path end in "/": "dir" and "dir\" both become "dir/", "dir/" stays, and an empty path
// becomes "/".
void ZebCommonFile::DelimitPath(ZebStringP& path)
{
    std::wstring text = path.GetStd();
    if (endsWith(text, L'\\'))
        text.pop_back();
    if (!endsWith(text, L'/'))
        text += L'/';
    path = ZebStringP(std::move(text));
}

bool ZebCommonFile::IsAbsolutePath(const wchar_t* path) { return path != nullptr && path[0] == L'/'; }

// The result lies in a buffer of the calling thread and is overwritten by its next call. When the
// path does not exist or cannot be resolved, the caller's own pointer comes back, so the result
// must not outlive the argument either.
const wchar_t* ZebCommonFile::GetAbsolutePath(const wchar_t* path)
{
    thread_local wchar_t result[kAbsoluteSize];
    if (!exists(path))
        return path;
    char resolved[kAbsoluteSize];
    std::wstring absolute;
    // A directory is resolved as a whole and gets a closing "/", which a file's path does not.
    if (IsDirectory(path)) {
        if (get_fulpath_folder(toUtf8(path).c_str(), resolved) == nullptr)
            return path;
        absolute = fromUtf8(resolved);
        if (!endsWith(absolute, L'/'))
            absolute += L'/';
    } else {
        std::wstring whole(path);
        std::size_t separator = lastSeparator(whole);
        // A bare name, or an entry directly under the root, is returned as given.
        if (separator == std::wstring::npos || separator == 0)
            return path;
        // Just the directory part is resolved and the last component is put back unchanged, so a
        // link in that place keeps its own name.
        if (get_fulpath_folder(toUtf8(whole.substr(0, separator).c_str()).c_str(), resolved) == nullptr)
            return path;
        absolute = fromUtf8(resolved);
        if (!endsWith(absolute, L'/'))
            absolute += whole[separator];
        absolute += whole.substr(separator + 1);
    }
    const wchar_t* answered = answer(result, kAbsoluteSize, absolute);
    return answered != nullptr ? answered : path;
}

// Treats from as a directory and works on the text alone, without looking at the disk. Gives back
// to itself when either path is not absolute or has an unsuitable length, and null when the result
// does not fit the thread's buffer.
const wchar_t* ZebCommonFile::GetRelativePath(const wchar_t* from, const wchar_t* to)
{
    thread_local wchar_t result[PATH_SIZE + 1];
    if (!IsAbsolutePath(from) || !IsAbsolutePath(to))
        return to;
    std::wstring base(from);
    std::wstring target(to);
    auto fits = [](const std::wstring& p) { return p.size() >= 2 && p.size() <= static_cast<std::size_t>(PATH_SIZE); };
    if (!fits(base) || !fits(target))
        return to;
    // For a path of the form "//host/...", no relative way leads from one host to another, so from
    // must begin with the same host, followed by "/" or its end.
    if (target.compare(0, 2, L"//") == 0) {
        std::size_t hostEnd = target.find(L'/', 2);
        std::wstring host = target.substr(0, hostEnd);
        if (base.compare(0, host.size(), host) != 0 || (base.size() > host.size() && base[host.size()] != L'/'))
            return to;
    }
    std::size_t common = 0;
    while (common < base.size() && common < target.size() && base[common] == target[common])
        ++common;

    std::wstring relative;
    // The target lies below the base, with or without a closing "/" on the base: "/a/b" and
    // "/a/b/" both lead to "/a/b/c" as "c". The "/" test keeps "/a/bc" from counting as below
    // "/a/b". Reading target[common] at its very end gives the terminator.
    if (common == base.size() && (target[common] == L'/' || base[common - 1] == L'/')) {
        relative = target.substr(target[common] == L'/' ? common + 1 : common);
    } else {
        // Goes back to the start of the component where the paths part, since they may share some
        // of its letters. From "/a/bc" to "/a/bd" four characters agree, but the cut is at 3 and
        // the result "../bd". Both paths start with "/", so common is at least 1.
        std::size_t cut = base.find_last_of(L'/', common - 1) + 1;
        std::size_t levels = 1;
        // One step up for each component of the base after the cut; a closing "/" is not counted.
        // From "/a/b/c" to "/a/x" the cut is 3, two steps are needed and the result is "../../x".
        for (std::size_t i = cut; i + 1 < base.size(); ++i)
            if (base[i] == L'/')
                ++levels;
        for (std::size_t i = 0; i < levels; ++i)
            relative += L"../";
        relative += target.substr(cut);
    }
    return answer(result, PATH_SIZE + 1, relative);
}

// Splits at the last separator; the path must exist. For a bare name or an entry directly under
// the root, the directory argument keeps whatever the caller had in it.
bool ZebCommonFile::GetFileDirectoryAndName(const wchar_t* path, ZebStringP& directory, ZebStringP& name)
{
    if (!exists(path))
        return false;
    std::wstring whole(path);
    std::size_t separator = lastSeparator(whole);
    if (separator == std::wstring::npos) {
        name = ZebStringP(whole);
        return true;
    }
    // separator is the index of the separator itself, so the name starts one further on. A path
    // that ends in a separator gives an empty name.
    name = ZebStringP(whole.substr(separator + 1));
    if (separator > 0)
        directory = ZebStringP(whole.substr(0, separator));
    return true;
}

// Appends the bare names of the entries, subdirectories and the "." and ".." entries included, in
// the order readdir gives them. A directory that cannot be opened adds nothing and raises nothing.
void ZebCommonFile::GetAllFiles(const wchar_t* directory, std::vector<ZebStringP>& files)
{
    DIR* dir = ::opendir(toUtf8(directory).c_str());
    if (dir == nullptr)
        return;
    // Collected apart, so a name that cannot be converted leaves the caller's list unchanged; the
    // catch below closes the directory before passing the exception on.
    std::vector<ZebStringP> found;
    try {
        while (struct dirent* entry = ::readdir(dir))
            found.emplace_back(fromUtf8(entry->d_name));
    } catch (...) {
        ::closedir(dir);
        throw;
    }
    ::closedir(dir);
    files.insert(files.end(), found.begin(), found.end());
}

// Joins the names of the set flags with "|", in the order of the table, for use in messages. The
// text is empty when none matches, and the caller releases it with delete[].
wchar_t* ZebCommonFile::OpenFlagsToString(OpenFlags flags)
{
    static const struct {
        OpenFlags flag;
        const wchar_t* name;
    } kNames[] = {{IDF_OPEN_READ, L"IDF_OPEN_READ"},
                  {IDF_OPEN_UPDATE, L"IDF_OPEN_UPDATE"},
                  {IDF_CREATE_NEW, L"IDF_CREATE_NEW"},
                  {IDF_CREATE_ALWAYS, L"IDF_CREATE_ALWAYS"},
                  {IDF_OPEN_EXISTING, L"IDF_OPEN_EXISTING"}};
    std::wstring text;
    for (const auto& entry : kNames) {
        if ((flags & entry.flag) == 0)
            continue;
        if (!text.empty())
            text += L'|';
        text += entry.name;
    }
    return newCopy(text);
}

// Returns the exception without throwing it, and null for IDF_SUCCESS. Codes without a message of
// their own end in message 443, which names the path and the open flags.
ZebException* ZebCommonFile::ErrorCodeToException(ErrorCode error, const wchar_t* path, OpenFlags flags)
{
    switch (error) {
    case IDF_SUCCESS: return nullptr;
    case IDF_FILE_NOT_FOUND:
        return ZebException::Create(ZebException::NLSGetMessage(516, L"ZEB_91_FILE_NOT_FOUND", path));
    case IDF_PATH_NOT_FOUND:
        return ZebException::Create(ZebException::NLSGetMessage(517, L"ZEB_92_PATH_NOT_FOUND", path));
    case IDF_TOO_MANY_OPEN_FILES:
        return ZebException::Create(ZebException::NLSGetMessage(518, L"ZEB_93_TOO_MANY_OPEN_FILES", path));
    case IDF_ACCESS_DENIED:
        return ZebException::Create(ZebException::NLSGetMessage(519, L"ZEB_94_ACCESS_DENIED", path));
    case IDF_READ_ONLY:
        return ZebException::Create(ZebException::NLSGetMessage(521, L"ZEB_96_READ_ONLY", path));
    default: break;
    }
    wchar_t* names = OpenFlagsToString(flags);
    ZebMessage message = ZebException::NLSGetMessage(443, L"ZEB_18_FILEOPENFAILURE", path, names);
    delete[] names;
    return ZebException::Create(message);
}

// Writes the absolute path of a directory, with links and ".." resolved, into the buffer. Gives
// null and leaves the buffer alone when the path cannot be resolved, is not a directory or is too
// long.
char* ZebCommonFile::get_fulpath_folder(const char* path, char* buffer)
{
    if (path == nullptr || buffer == nullptr)
        return nullptr;
    // Resolved without changing the process's directory, which other threads share.
    char* resolved = ::realpath(path, nullptr);
    if (resolved == nullptr)
        return nullptr;
    struct stat info;
    bool usable = ::stat(resolved, &info) == 0 && S_ISDIR(info.st_mode) && std::strlen(resolved) < kAbsoluteSize;
    if (usable)
        std::strcpy(buffer, resolved);
    // realpath was given no buffer and allocated the result with malloc, so it is freed here on
    // both outcomes.
    std::free(resolved);
    return usable ? buffer : nullptr;
}
