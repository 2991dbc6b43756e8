// Finds the file a loaded piece of code came from, from the process's memory map.
#include "src/Session/BinReloc.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <pthread.h>

namespace {

// Null required arguments are reported, not dereferenced.
bool present(const void* argument, const char* signature, const char* condition)
{
    // Each caller returns null when this gives false, so a null argument ends as a message on
    // stderr and a null result.
    if (argument != nullptr)
        return true;
    std::fprintf(stderr, "** BinReloc (%s): assertion %s failed\n", signature, condition);
    return false;
}

char* copyOf(const char* text)
{
    std::size_t length = std::strlen(text);
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy != nullptr)
        std::memcpy(copy, text, length + 1);
    return copy;
}

// The first `length` bytes of the string, at most all of it.
char* br_strndup(const char* str, std::size_t length)
{
    if (!present(str, "char* br_strndup(char*, size_t)", "str != NULL"))
        return nullptr;
    std::size_t available = std::strlen(str);
    if (length > available)
        length = available;
    // The extra zeroed byte becomes the terminator, since the copy below brings none.
    char* copy = static_cast<char*>(std::calloc(length + 1, 1));
    if (copy != nullptr)
        std::memcpy(copy, str, length);
    return copy;
}

// The address range of a line of the map ("start-end perms ..."); false when it has none.
bool mappingRange(const char* line, unsigned long long& start, unsigned long long& end)
{
    char* dash = nullptr;
    // strtoull stops at the first character that is not a hex digit. From "1000-3000 r-xp" the
    // start is 0x1000, dash points at "-", and the end is 0x3000. A pointer that has not moved
    // means there were no digits.
    start = std::strtoull(line, &dash, 16);
    if (dash == line || *dash != '-')
        return false;
    char* space = nullptr;
    end = std::strtoull(dash + 1, &space, 16);
    return space != dash + 1 && *space == ' ';
}

// The file of a line of the map: what follows its five fields when that starts with "/".
char* mappedPath(char* line)
{
    char* p = line;
    // Skips address range, permissions, offset, device and inode. The path is not split as a sixth
    // field because it may contain spaces. An anonymous mapping ends early or has no path, and a
    // name such as "[stack]" does not start with "/"; both give null.
    for (int field = 0; field < 5; ++field) {
        while (*p == ' ')
            ++p;
        if (*p == '\0' || *p == '\n')
            return nullptr;
        while (*p != ' ' && *p != '\0' && *p != '\n')
            ++p;
    }
    while (*p == ' ')
        ++p;
    return *p == '/' ? p : nullptr;
}

pthread_key_t threadKey;
pthread_once_t threadKeyOnce = PTHREAD_ONCE_INIT;
// True while threadKey may be used. Atomic, because threads read it while exit handling may clear
// it.
std::atomic<bool> threadKeyLive(false);

void freeStored(void* str) { std::free(str); }

// At exit: the first thread's string goes with the key.
void dropThreadKey()
{
    if (!threadKeyLive.exchange(false))
        return;
    // Freed by hand because pthread_key_delete runs no destructors, and leaving the process
    // through exit does not run them for the calling thread either.
    std::free(pthread_getspecific(threadKey));
    pthread_key_delete(threadKey);
    std::memset(&threadKey, 0, sizeof threadKey);
}

// Runs once, through pthread_once. If no key can be made, threadKeyLive stays false and
// br_thread_local_store hands strings back without keeping them.
void makeThreadKey()
{
    if (pthread_key_create(&threadKey, freeStored) != 0)
        return;
    threadKeyLive = true;
    std::atexit(dropThreadKey);
}

} // namespace

extern "C" {

// Scans the map line by line until a file's range holds the address. The end of a range is
// exclusive. Also gives null when the map cannot be opened.
char* br_locate(void* symbol)
{
    if (!present(symbol, "char* br_locate(void*)", "symbol != NULL"))
        return nullptr;
    std::FILE* maps = std::fopen("/proc/self/maps", "re");
    if (maps == nullptr)
        return nullptr;
    unsigned long long address = reinterpret_cast<std::uintptr_t>(symbol);
    char* line = nullptr;
    std::size_t capacity = 0;
    char* found = nullptr;
    // getline reuses and enlarges one buffer, which is why it is freed once, after the loop, and
    // why the result has to be a copy.
    while (found == nullptr && getline(&line, &capacity, maps) != -1) {
        char* path = mappedPath(line);
        unsigned long long start = 0;
        unsigned long long end = 0;
        // Any mapping of a file counts, not only the executable one: constant data is mapped
        // apart from the code of the same library.
        if (path == nullptr || !mappingRange(line, start, end) || address < start || address >= end)
            continue;
        char* lineEnd = std::strrchr(path, '\n');
        if (lineEnd != nullptr)
            *lineEnd = '\0';
        static const char kDeleted[] = " (deleted)";
        std::size_t length = std::strlen(path);
        // Linux adds this ten-character suffix when the mapped file has been removed or replaced:
        // "/lib/a.so (deleted)" becomes "/lib/a.so". The length test keeps the pointer inside the
        // string and leaves at least one character of the path.
        if (length > 10 && std::strcmp(path + length - (sizeof kDeleted - 1), kDeleted) == 0)
            path[length - (sizeof kDeleted - 1)] = '\0';
        found = copyOf(path);
    }
    std::free(line);
    std::fclose(maps);
    return found;
}

char* br_locate_prefix(void* symbol)
{
    if (!present(symbol, "char* br_locate_prefix(void*)", "symbol != NULL"))
        return nullptr;
    char* path = br_locate(symbol);
    if (path == nullptr)
        return nullptr;
    char* prefix = br_extract_prefix(path);
    std::free(path);
    return prefix;
}

char* br_prepend_prefix(void* symbol, char* path)
{
    if (!present(symbol, "char* br_prepend_prefix(void*, char*)", "symbol != NULL") ||
        !present(path, "char* br_prepend_prefix(void*, char*)", "path != NULL"))
        return nullptr;
    char* prefix = br_locate_prefix(symbol);
    if (prefix == nullptr)
        return nullptr;
    // No separator is added, so the path should start with "/": "/usr" and "/share" give
    // "/usr/share". With the prefix "/" a plain join would give "//share".
    char* result = std::strcmp(prefix, "/") == 0 ? copyOf(path) : br_strcat(prefix, path);
    std::free(prefix);
    return result;
}

// The string must come from malloc. Once kept it belongs to the store, and the caller must not
// free it; it stays valid until the same thread stores another one.
char* br_thread_local_store(char* str)
{
    pthread_once(&threadKeyOnce, makeThreadKey);
    if (!threadKeyLive)
        return str;
    char* previous = static_cast<char*>(pthread_getspecific(threadKey));
    // Storing the kept string again must not free it.
    if (previous != str)
        std::free(previous);
    pthread_setspecific(threadKey, str);
    return str;
}

char* br_strcat(const char* str1, const char* str2)
{
    if (str1 == nullptr)
        str1 = "";
    if (str2 == nullptr)
        str2 = "";
    std::size_t length1 = std::strlen(str1);
    std::size_t length2 = std::strlen(str2);
    char* joined = static_cast<char*>(std::malloc(length1 + length2 + 1));
    if (joined == nullptr)
        return nullptr;
    std::memcpy(joined, str1, length1);
    // The extra byte brings the terminator of the second string along.
    std::memcpy(joined + length1, str2, length2 + 1);
    return joined;
}

char* br_extract_dir(const char* path)
{
    if (!present(path, "char* br_extract_dir(const char*)", "path != NULL"))
        return nullptr;
    const char* last = std::strrchr(path, '/');
    if (last == nullptr)
        return copyOf(".");
    // Drops the separator and any repeated ones before it: "/usr//lib" gives "/usr". For "/lib"
    // the loop stops at the first character, and the result is "/".
    while (last > path && *last == '/')
        --last;
    char* dir = br_strndup(path, static_cast<std::size_t>(last - path) + 1);
    if (dir != nullptr && *dir == '\0') {
        std::free(dir);
        return copyOf("/");
    }
    return dir;
}

// Cuts two components off the end: "/usr/bin/app" becomes "/usr/bin" and then "/usr". "/bin/app"
// and "/app" both end up empty and give "/". The result is a new string in each case.
char* br_extract_prefix(const char* path)
{
    if (!present(path, "char* br_extract_prefix(const char*)", "path != NULL"))
        return nullptr;
    if (*path == '\0')
        return copyOf("/");
    const char* last = std::strrchr(path, '/');
    if (last == nullptr)
        return copyOf(path);
    char* dir = br_strndup(path, static_cast<std::size_t>(last - path));
    if (dir == nullptr)
        return nullptr;
    char* up = std::strrchr(dir, '/');
    // A relative path with a single directory has nothing more to cut: "bin/app" gives "bin".
    if (up == nullptr && *dir != '\0')
        return dir;
    if (up != nullptr)
        *up = '\0';
    if (*dir == '\0') {
        std::free(dir);
        return copyOf("/");
    }
    return dir;
}

} // extern "C"
