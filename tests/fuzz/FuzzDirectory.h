// A directory of one fuzzing run's own under TMPDIR, removed with all it holds when the run ends,
// and the imaging session whose swap file it keeps.
#ifndef VELL_TESTS_FUZZ_FUZZDIRECTORY_H
#define VELL_TESTS_FUZZ_FUZZDIRECTORY_H

#include "Vell/FileSpecifier.h"
#include "Vell/StringBuffer.h"
#include "Vell/VELLSession.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

class FuzzDirectory {
public:
    // Made under TMPDIR (or /tmp) as "<prefix>-XXXXXX". Aborts when the directory cannot be made.
    explicit FuzzDirectory(char const* prefix)
    {
        char const* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            std::abort();
        mPath = pattern;
    }

    // Whatever the run left there goes too: side files the library writes beside the inputs
    // (world files, resolution files, GDAL's) are not all named in advance.
    ~FuzzDirectory()
    {
        std::error_code ignored;
        std::filesystem::remove_all(mPath, ignored);
    }

    FuzzDirectory(FuzzDirectory const&) = delete;
    FuzzDirectory& operator=(FuzzDirectory const&) = delete;

    std::string file(char const* name) const { return mPath + "/" + name; }

    // The path of `name`, written with the `size` bytes at `data`. Aborts when it cannot be.
    std::string write(char const* name, std::uint8_t const* data, std::size_t size) const
    {
        std::string path = file(name);
        std::FILE* out = std::fopen(path.c_str(), "wb");
        if (out == nullptr || (size > 0 && std::fwrite(data, 1, size, out) != size) || std::fclose(out) != 0)
            std::abort();
        return path;
    }

private:
    std::string mPath;
};

// The run's directory "<prefix>-XXXXXX", made at the first call together with the imaging session,
// whose swap file lies in it. The session ends at exit, before the directory goes.
inline FuzzDirectory const& fuzzSession(char const* prefix)
{
    static FuzzDirectory const directory(prefix);
    static bool const started = [] {
        std::string const swap = directory.file("swap.tmp");
        if (newVELLSession(Vell::FileSpecifier(Vell::AsciiStringBuffer(swap.c_str()), Vell::FileSpecifier::kPath), 0) ==
            nullptr)
            std::abort();
        // Registered after the directory was made, so it runs before the directory goes.
        return std::atexit(deleteVELLSession) == 0;
    }();
    if (!started)
        std::abort();
    return directory;
}

#endif
