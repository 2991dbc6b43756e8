// A file path of the MrSID decoder: joined from up to three parts, with lazy native and wide copies.
#include "mrsid/lt_fileSpec.h"

#include "mrsid/lt_status.h"
#include "mrsid/lt_stringUtils.h"
#include "mrsid/lt_utilException.h"
#include "mrsid/lt_utilMutex.h"

#include <cstring>
#include <memory>
#include <new>

namespace DororoDire {

namespace {

// Built right after the atomic-operations lock, so that LTFileSpec objects made by other static
// constructors of the library find it.
__attribute__((init_priority(102))) LTUtilMutex s_fileSpecMutex(LTUtilMutex::Normal);

// Holds the mutex for a scope. Outside the life of the library's statics there is no mutex and
// nothing to serialise.
class FileSpecLock {
public:
    // The result of the lock call is kept so that the destructor unlocks only what this object has
    // locked. When locking fails the scope still runs, just without serialisation.
    FileSpecLock() : mLocked(s_fileSpecMutex.lock() == LT_STS_Success) {}
    ~FileSpecLock()
    {
        if (mLocked)
            s_fileSpecMutex.unlock();
    }
    FileSpecLock(FileSpecLock const&) = delete;
    FileSpecLock& operator=(FileSpecLock const&) = delete;

private:
    bool mLocked;
};

bool isSeparator(char c) { return c == '/' || c == '\\'; }

char* allocateText(std::size_t size)
{
    // The non-throwing new returns null when memory runs out, which is then reported as the
    // library's own exception with its status.
    char* text = new (std::nothrow) char[size];
    if (text == nullptr)
        throw LTUtilException(LT_STS_OutOfMemory);
    return text;
}

// The source need not end at `length`: dirname and removeSuffix rely on this to copy just the
// front of a path. The terminator is added here.
char* copyText(char const* s, std::size_t length)
{
    char* text = allocateText(length + 1);
    std::memcpy(text, s, length);
    text[length] = '\0';
    return text;
}

// Replaces the run of separators at the end of text[0, length) by one '/' and appends `part`.
std::size_t appendPart(char* text, std::size_t length, char const* part)
{
    // Stripping may reach 0, so "/" joined with "a" gives "/a", and "d//" joined with "a" gives
    // "d/a". The text grows by at most one byte besides the part, and joinParts sizes its array on
    // that.
    while (length > 0 && isSeparator(text[length - 1]))
        --length;
    text[length++] = '/';
    std::size_t const n = std::strlen(part);
    // The terminator of the part is not copied; joinParts writes one after the last part.
    std::memcpy(text + length, part, n);
    return length + n;
}

// The joined path in a new array; null for a missing first part.
char* joinParts(char const* p1, char const* p2, char const* p3)
{
    if (p1 == nullptr)
        return nullptr;
    std::size_t const n1 = std::strlen(p1);
    std::size_t const n2 = p2 != nullptr ? std::strlen(p2) : 0;
    std::size_t const n3 = p2 != nullptr && p3 != nullptr ? std::strlen(p3) : 0;
    // The 3 covers two separators and the terminator: "a", "b" and "c" need 1 + 1 + 1 + 3 = 6
    // bytes for "a/b/c".
    char* text = allocateText(n1 + n2 + n3 + 3);
    std::memcpy(text, p1, n1);
    std::size_t length = n1;
    if (p2 != nullptr) {
        length = appendPart(text, length, p2);
        if (p3 != nullptr)
            length = appendPart(text, length, p3);
    }
    text[length] = '\0';
    return text;
}

// A wide part as UTF-8 in a new array, or null for null.
std::unique_ptr<char[]> utf8Part(wchar_t const* part)
{
    if (part == nullptr)
        return nullptr;
    std::unique_ptr<char[]> text(LTStringUtils::WideToUTF8(part));
    // The part is not null here, so a null result is taken as exhausted memory and not as a
    // missing part.
    if (text == nullptr)
        throw LTUtilException(LT_STS_OutOfMemory);
    return text;
}

// Position just past the last separator, 0 when there is none.
std::size_t afterLastSeparator(char const* path)
{
    std::size_t at = 0;
    for (std::size_t i = 0; path[i] != '\0'; ++i)
        if (isSeparator(path[i]))
            at = i + 1;
    return at;
}

// The last '.' of the final component, or null.
char const* suffixDot(char const* path)
{
    // The search starts at the final component: in "d.x/c.tar.gz" it looks at "c.tar.gz" and finds
    // the dot before "gz". A leading dot counts as well, so ".rc" has the suffix "rc".
    return path != nullptr ? std::strrchr(path + afterLastSeparator(path), '.') : nullptr;
}

} // namespace

LTFileSpec::LTFileSpec()
    : mPath(nullptr), mNative(nullptr), mWide(nullptr)
{
}

LTFileSpec::LTFileSpec(LTFileSpec const& other)
    : mPath(nullptr), mNative(nullptr), mWide(nullptr)
{
    // The native and wide copies are not taken over. Each object frees its own arrays, so this one
    // starts without them and builds them on demand.
    if (other.mPath != nullptr)
        mPath = copyText(other.mPath, std::strlen(other.mPath));
}

// The delegated constructor has completed before set runs, so replacePath finds null members to
// release, and the destructor still runs if set throws.
LTFileSpec::LTFileSpec(char const* p1, char const* p2, char const* p3)
    : LTFileSpec()
{
    set(p1, p2, p3);
}

LTFileSpec::LTFileSpec(wchar_t const* p1, wchar_t const* p2, wchar_t const* p3)
    : LTFileSpec()
{
    setWide(p1, p2, p3);
}

LTFileSpec::LTFileSpec(LTFileSpec const& p1, LTFileSpec const& p2, LTFileSpec const& p3)
    : LTFileSpec()
{
    // An empty specification passes null here, so an empty p2 acts as a missing second part and p3
    // is then ignored too.
    setUTF8(p1.mPath, p2.mPath, p3.mPath);
}

LTFileSpec::LTFileSpec(LTFileSpec const& p1, LTFileSpec const& p2, char const* p3)
    : LTFileSpec()
{
    setUTF8(p1.mPath, p2.mPath, p3);
}

LTFileSpec::LTFileSpec(LTFileSpec const& p1, LTFileSpec const& p2, wchar_t const* p3)
    : LTFileSpec()
{
    // The temporary array lives until the end of this statement, long enough for setUTF8 to join
    // its text.
    setUTF8(p1.mPath, p2.mPath, utf8Part(p3).get());
}

LTFileSpec::LTFileSpec(LTFileSpec const& p1, char const* p2, char const* p3)
    : LTFileSpec()
{
    setUTF8(p1.mPath, p2, p3);
}

LTFileSpec::LTFileSpec(LTFileSpec const& p1, wchar_t const* p2, wchar_t const* p3)
    : LTFileSpec()
{
    auto const second = utf8Part(p2);
    auto const third = utf8Part(p3);
    setUTF8(p1.mPath, second.get(), third.get());
}

LTFileSpec::~LTFileSpec()
{
    delete[] mPath;
    delete[] mNative;
    delete[] mWide;
}

LTFileSpec& LTFileSpec::operator=(LTFileSpec const& other)
{
    // Assigning to itself changes nothing, so pointers from n_str and w_str stay valid. Otherwise
    // the copy is made first, and if that throws the old path remains.
    if (this != &other)
        replacePath(other.mPath != nullptr ? copyText(other.mPath, std::strlen(other.mPath)) : nullptr);
    return *this;
}

void LTFileSpec::replacePath(char* path)
{
    char* oldPath;
    char* oldNative;
    wchar_t* oldWide;
    {
        // Path and copies change together under the mutex, so n_str and w_str cannot return a copy
        // of the old path for the new one. The old arrays are freed after the lock has ended.
        FileSpecLock lock;
        oldPath = mPath;
        oldNative = mNative;
        oldWide = mWide;
        mPath = path;
        mNative = nullptr;
        mWide = nullptr;
    }
    delete[] oldPath;
    delete[] oldNative;
    delete[] oldWide;
}

bool LTFileSpec::operator==(LTFileSpec const& other) const
{
    // strcmp must not see null. Comparing the pointers gives true just when both are null, so an
    // empty specification differs from one holding "".
    if (mPath == nullptr || other.mPath == nullptr)
        return mPath == other.mPath;
    return std::strcmp(mPath, other.mPath) == 0;
}

bool LTFileSpec::operator!=(LTFileSpec const& other) const { return !(*this == other); }

void LTFileSpec::setUTF8(char const* p1, char const* p2, char const* p3)
{
    // Joined before anything is released: the parts may lie inside the old path or its copies.
    replacePath(joinParts(p1, p2, p3));
}

void LTFileSpec::set(char const* p1, char const* p2, char const* p3) { setUTF8(p1, p2, p3); }

void LTFileSpec::setWide(wchar_t const* p1, wchar_t const* p2, wchar_t const* p3)
{
    // The parts are converted before setUTF8 is called, so an exception here leaves the old path
    // in place.
    auto const first = utf8Part(p1);
    auto const second = utf8Part(p2);
    auto const third = utf8Part(p3);
    setUTF8(first.get(), second.get(), third.get());
}

char const* LTFileSpec::n_str() const
{
    FileSpecLock lock;
    // Null means not built since the last path change, because replacePath resets the pointer. The
    // mutex keeps two threads from each building a copy and losing one.
    if (mNative == nullptr && mPath != nullptr)
        mNative = copyText(mPath, std::strlen(mPath));
    return mNative;
}

wchar_t const* LTFileSpec::w_str() const
{
    FileSpecLock lock;
    // A null result is not remembered as a failure; the next call converts again.
    if (mWide == nullptr && mPath != nullptr)
        mWide = LTStringUtils::UTF8ToWide(mPath);
    return mWide;
}

bool LTFileSpec::absolute() const { return mPath != nullptr && mPath[0] == '/'; }

LTFileSpec LTFileSpec::dirname() const
{
    char const* path = mPath != nullptr ? mPath : "";
    std::size_t end = std::strlen(path);
    // Trailing separators go first, then the last component, then one separator before it: "/a/b/"
    // shrinks to "/a/b", "/a/" and "/a".
    while (end > 0 && isSeparator(path[end - 1]))
        --end;
    while (end > 0 && !isSeparator(path[end - 1]))
        --end;
    // A lone leading separator is kept, so "/a" gives "/" and not an empty text.
    if (end > 1 && isSeparator(path[end - 1]))
        --end;
    LTFileSpec result;
    // Nothing is left for a single component or for separators alone. The first character tells
    // them apart: "a" and "" give ".", while "//" gives its first separator.
    if (end > 0)
        result.mPath = copyText(path, end);
    else if (isSeparator(path[0]))
        result.mPath = copyText(path, 1);
    else
        result.mPath = copyText(".", 1);
    return result;
}

char const* LTFileSpec::basename() const
{
    if (mPath == nullptr)
        return "";
    char const* base = mPath;
    // A component starts where a separator is followed by another character, so trailing
    // separators stay in the result: "a/b/" gives "b/", and "/" gives itself.
    for (char const* p = mPath; *p != '\0'; ++p)
        if (isSeparator(p[0]) && p[1] != '\0' && !isSeparator(p[1]))
            base = p + 1;
    return base;
}

char const* LTFileSpec::getSuffix() const
{
    char const* dot = suffixDot(mPath);
    return dot != nullptr ? dot + 1 : "";
}

void LTFileSpec::replaceSuffix(char const* suffix)
{
    if (suffix == nullptr)
        suffix = "";
    std::unique_ptr<char[]> path;
    {
        FileSpecLock lock;
        char const* old = mPath != nullptr ? mPath : "";
        char const* dot = suffixDot(old);
        std::size_t const keep = dot != nullptr ? static_cast<std::size_t>(dot - old) : std::strlen(old);
        std::size_t const suffixLength = std::strlen(suffix);
        // The 2 is for the dot and the terminator: "a.tif" with "sdw" keeps 1 byte and takes 1 + 3
        // + 2 = 6 for "a.sdw".
        path.reset(allocateText(keep + suffixLength + 2));
        std::memcpy(path.get(), old, keep);
        path[keep] = '.';
        std::memcpy(path.get() + keep + 1, suffix, suffixLength + 1);
    }
    // setUTF8 locks the same mutex, which is not recursive, so the scope above must have ended.
    // The suffix has been copied by then and may lie in the old path.
    setUTF8(path.get());
}

void LTFileSpec::removeSuffix()
{
    std::unique_ptr<char[]> stem;
    {
        FileSpecLock lock;
        char const* dot = suffixDot(mPath);
        if (dot == nullptr)
            return;
        // Copied under the lock but stored after it, as in replaceSuffix. Without a suffix the
        // function has already returned, leaving path and copies untouched.
        stem.reset(copyText(mPath, static_cast<std::size_t>(dot - mPath)));
    }
    setUTF8(stem.get());
}

} // namespace DororoDire
