#ifndef VELL_BENCH_BENCHSESSION_H
#define VELL_BENCH_BENCHSESSION_H

#include "Vell/FileSpecifier.h"
#include "Vell/StringBuffer.h"
#include "Vell/VELLSession.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>
#include <dirent.h>
#include <unistd.h>

namespace VellBench {

// An imaging session for a benchmark program, its swap file in a temporary directory named after
// the program: DataBuffers take their memory from the session. The directory goes with the
// session, and every file in it.
struct Session {
    explicit Session(std::string const& program)
    {
        std::string pattern = "/tmp/" + program + ".XXXXXX";
        char* made = mkdtemp(pattern.data());
        if (made == nullptr)
            std::abort();
        dir = made;
        newVELLSession(Vell::FileSpecifier(Vell::AsciiStringBuffer((dir + "/swap.tmp").c_str()), Vell::FileSpecifier::kPath),
                       0);
    }
    ~Session()
    {
        for (auto end = ends.rbegin(); end != ends.rend(); ++end)
            (*end)();
        deleteVELLSession();
        // Fixtures the program wrote here may be static objects that outlive this one.
        if (DIR* folder = opendir(dir.c_str())) {
            while (dirent const* entry = readdir(folder))
                if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                    std::remove((dir + "/" + entry->d_name).c_str());
            closedir(folder);
        }
        rmdir(dir.c_str());
    }
    Session(Session const&) = delete;
    Session& operator=(Session const&) = delete;

    // Runs `end` before the session is deleted, the last added first: images a program keeps for
    // its whole run end before their session, whatever order the exit handlers take.
    void endBefore(std::function<void()> end) { ends.push_back(std::move(end)); }

    std::string dir;
    std::vector<std::function<void()>> ends;
};

} // namespace VellBench

#endif
