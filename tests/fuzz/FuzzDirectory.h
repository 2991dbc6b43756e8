// A directory of one fuzzing run's own, emptied and removed when the run ends.
#ifndef VELL_TESTS_FUZZ_FUZZDIRECTORY_H
#define VELL_TESTS_FUZZ_FUZZDIRECTORY_H

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <unistd.h>
#include <vector>

class FuzzDirectory {
public:
    // Made under TMPDIR (or /tmp) as "<prefix>-XXXXXX"; `files` are the names the run writes
    // there. Aborts when the directory cannot be made.
    FuzzDirectory(char const* prefix, std::initializer_list<char const*> files) : mFiles(files.begin(), files.end())
    {
        char const* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            std::abort();
        mPath = pattern;
    }

    ~FuzzDirectory()
    {
        for (std::string const& name : mFiles)
            unlink(file(name.c_str()).c_str());
        rmdir(mPath.c_str());
    }

    FuzzDirectory(FuzzDirectory const&) = delete;
    FuzzDirectory& operator=(FuzzDirectory const&) = delete;

    std::string file(char const* name) const { return mPath + "/" + name; }

private:
    std::string mPath;
    std::vector<std::string> mFiles;
};

#endif
