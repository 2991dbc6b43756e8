// Files in tmpfs for the peer programs a benchmark runs as child processes, and their timing.
#ifndef VELL_BENCH_PEERFILES_H
#define VELL_BENCH_PEERFILES_H

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace VellBench {

// A directory in /dev/shm named after the program, removed with everything in it.
class PeerFiles {
public:
    explicit PeerFiles(std::string const& program)
    {
        std::string pattern = "/dev/shm/" + program + ".XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            std::abort();
        mDir = pattern;
    }
    ~PeerFiles()
    {
        std::error_code ignored;
        std::filesystem::remove_all(mDir, ignored);
    }
    PeerFiles(PeerFiles const&) = delete;
    PeerFiles& operator=(PeerFiles const&) = delete;

    std::string path(char const* name) const { return mDir + "/" + name; }
    void write(char const* name, std::vector<unsigned char> const& bytes) const
    {
        std::FILE* f = std::fopen(path(name).c_str(), "wb");
        if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())
            std::abort();
        std::fclose(f);
    }
    void remove(char const* name) const { std::remove(path(name).c_str()); }

    // Runs a shell command with one vips worker thread; true when it exits with 0.
    static bool run(std::string const& command)
    {
        return std::system(("VIPS_CONCURRENCY=1 " + command + " >/dev/null 2>&1").c_str()) == 0;
    }

    // Runs the command once per iteration; the benchmark is skipped when it fails.
    static void time(benchmark::State& state, std::string const& command)
    {
        for (auto _ : state) {
            if (!run(command)) {
                state.SkipWithError(("failed: " + command).c_str());
                return;
            }
        }
    }

private:
    std::string mDir;
};

} // namespace VellBench

#endif
