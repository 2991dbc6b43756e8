#ifndef VELL_BENCH_BENCHSESSION_H
#define VELL_BENCH_BENCHSESSION_H

#include "Vell/FileSpecifier.h"
#include "Vell/StringBuffer.h"
#include "Vell/VELLSession.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace VellBench {

// An imaging session for a benchmark program, its swap file in a temporary directory named after
// the program: DataBuffers take their memory from the session.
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
        deleteVELLSession();
        std::remove((dir + "/swap.tmp").c_str());
        rmdir(dir.c_str());
    }
    Session(Session const&) = delete;
    Session& operator=(Session const&) = delete;

    std::string dir;
};

} // namespace VellBench

#endif
