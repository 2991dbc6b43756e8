// Holds images through the front while their files change, as a host whose files are cut short,
// removed or replaced by other programs. Run with the library found first on LD_LIBRARY_PATH:
//
//   vell_held_probe WORKDIR [--settings=FILE] FIXTURE CHANGE [[--settings=FILE] FIXTURE CHANGE ...]
//
// --settings copies FILE over the configuration beside the library for the cases that follow.
// The cases between two --settings run one after another in a child process of their own and one
// session, so that a signal or a leak ends only their run: each fixture's untouched copy is held
// and read before its first case. A case holds an image over a copy of FIXTURE, reads the first
// quarter of its rows, changes the held file (CHANGE: half, empty, removed, touched, overviews,
// renamed-away, chmod, chown, xattr, acl, accessed, linked, replaced=FILE, rewritten=FILE,
// same-time=FILE, linked-rewritten=FILE) and reads every row again, through the image's rows and
// through a context, then the untouched image's rows. Where FILE's image has the held one's size,
// its rows are read too, to tell rows of the new file from garbage. It prints one "case" line, or
// "case N skipped REASON" where the file system declines the change, then "cpu N SECONDS", its own
// CPU time. The parent prints an "end" line for each case of a run ("exit N" or "signal N", how the
// run's process ended), then "process FIRST LAST cpu SECONDS", the whole run's, and at last
// "probe cpu SECONDS", its own. With HELD_DUMP set in the environment, the first bytes of a case's
// first row that is neither the original nor zeros go to standard error.
#include "Vell/DataBuffer.h"
#include "Vell/DataModel.h"
#include "Vell/DelayLoadPageSystem.h"
#include "Vell/DirectReadPagingSystem.h"
#include "Vell/FileReadDescriptor.h"
#include "Vell/FileSpecifier.h"
#include "Vell/Geometry.h"
#include "Vell/Image.h"
#include "Vell/ImageContext.h"
#include "Vell/ImageRep.h"
#include "Vell/RowProviderInterface.h"
#include "Vell/StringBuffer.h"
#include "Vell/VELLException.h"
#include "Vell/VELLSession.h"
#include "platform/ZebException.h"
#include "src/Session/ZebVELLApplication.h"
#include "src/Session/ZebVELLSession.h"

#include "MetadataChanges.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A run that has not ended by then hangs.
constexpr unsigned kCaseSeconds = 600;

using Rows = std::vector<std::vector<unsigned char>>;

std::string text(const Vell::StringBuffer& s)
{
    std::string t(reinterpret_cast<const char*>(s.data()), s.data() != nullptr ? std::size_t(s.numDataBytes()) : 0);
    return t.substr(0, t.find('\0'));
}

// A pixel of zero samples: all bytes zero, or a colour pixel of zero samples that the frame made
// opaque (its alpha 255, the last byte).
bool isBlank(const unsigned char* pixel, std::size_t bytes)
{
    const std::size_t colour = bytes == 4 && pixel[3] == 0xFF ? 3 : bytes;
    return std::all_of(pixel, pixel + colour, [](unsigned char b) { return b == 0; });
}

// How the rows read after the change compare with the untouched file's, and with the rows of the
// file written in its place where that has the same size.
struct Tally {
    int same = 0;
    int zero = 0;
    int mixed = 0; // each byte the original or zero
    int garbage = 0;
    int thrown = 0;
    int foreign = 0; // an exception that is not the library's
    int newer = 0;   // the new file's row
    int blend = 0;   // each pixel the original's or the new file's
    std::string message;

    void add(const std::vector<unsigned char>& row, const std::vector<unsigned char>& original, int pixelBytes,
             const std::vector<unsigned char>* fresh = nullptr)
    {
        if (row == original) {
            ++same;
            return;
        }
        if (fresh != nullptr && row == *fresh) {
            ++newer;
            return;
        }
        bool zeros = true;
        bool bytes = true;
        bool either = fresh != nullptr;
        for (std::size_t at = 0; at < row.size(); at += std::size_t(pixelBytes)) {
            std::size_t const n = std::min<std::size_t>(std::size_t(pixelBytes), row.size() - at);
            zeros = zeros && isBlank(&row[at], n);
            for (std::size_t i = at; i < at + n; ++i)
                bytes = bytes && (row[i] == original[i] || row[i] == 0);
            either = either && (std::equal(&row[at], &row[at] + n, &original[at]) ||
                                std::equal(&row[at], &row[at] + n, &(*fresh)[at]));
        }
        if (either && !zeros) {
            ++blend;
            return;
        }
        ++(zeros ? zero : bytes ? mixed : garbage);
        if (!zeros && !bytes && garbage == 1 && std::getenv("HELD_DUMP") != nullptr) {
            std::fprintf(stderr, "garbage:");
            for (std::size_t i = 0; i < 24 && i < row.size(); ++i)
                std::fprintf(stderr, " %02x/%02x", row[i], original[i]);
            std::fprintf(stderr, "\n");
        }
    }

    void failed(const std::string& what)
    {
        if (message.empty())
            message = what;
    }

    // Counts and takes the library's exception.
    void threw(Vell::VELLException* e)
    {
        ++thrown;
        failed(text(e->getMessage()));
        delete e;
    }

    void threwForeign()
    {
        ++foreign;
        failed("foreign exception");
    }

    std::string line() const
    {
        return "same " + std::to_string(same) + " zero " + std::to_string(zero) + " mixed " + std::to_string(mixed) +
               " garbage " + std::to_string(garbage) + " thrown " + std::to_string(thrown) + " foreign " +
               std::to_string(foreign) + " new " + std::to_string(newer) + " blend " + std::to_string(blend);
    }
};

int rowBytes(const Vell::ImageRep& body)
{
    return (body.size().width * Vell::DataModel::bitsPerPixel(body.dataModel()->bitsPerPixel()) + 7) / 8;
}

int pixelBytes(const Vell::ImageRep& body)
{
    return std::max(1, Vell::DataModel::bitsPerPixel(body.dataModel()->bitsPerPixel()) / 8);
}

// Rows first to last through the image's row reads. A read that throws counts against its row; the
// rows after it are read with a provider each until one reads again, and the rest with one
// provider: a reader may lay out a window's rows before it finds that its file has gone.
template <class Take>
void readRows(const Vell::Image& image, int first, int last, Tally& tally, Take take)
{
    const Vell::ImageRep& body = *Vell::Internal::getRep(&image);
    const int width = body.size().width;
    const int bytes = rowBytes(body);
    int y = first;
    bool failing = false;
    while (y <= last) {
        const int end = failing ? y : last;
        try {
            std::unique_ptr<Vell::RowProviderInterface> rows(
                body.read(Vell::Size(width, end - y + 1), Vell::Offset(0, y)));
            Vell::DataBuffer row(rows->bytesPerRow());
            for (; y <= end; ++y) {
                rows->getNextRow(row);
                take(y, std::vector<unsigned char>(row.dataPtr(), row.dataPtr() + bytes));
            }
            failing = false;
            continue;
        } catch (Vell::VELLException* e) {
            tally.threw(e);
        } catch (...) {
            tally.threwForeign();
        }
        ++y;
        failing = true;
    }
}

// The row of the new file, where it has one.
const std::vector<unsigned char>* rowOf(const Rows& rows, int y)
{
    return rows.empty() ? nullptr : &rows[std::size_t(y)];
}

// Every row through a read-only context, as a host reads spans: its cache holds a row of tiles, so
// that each tile is read once, not once for each of its rows (a decode each where the paging keeps
// no decoded tiles).
void contextRows(Vell::Image& image, const Rows& original, const Rows& fresh, Tally& tally)
{
    const Vell::ImageRep& body = *Vell::Internal::getRep(&image);
    const int width = body.size().width;
    int tileRows = 0;
    int tileColumns = 0;
    body.numTiles(tileRows, tileColumns);
    try {
        std::unique_ptr<Vell::ImageContext> context(
            image.createContext(Vell::ImageContext::kReadOnly, std::max(tileColumns, 4)));
        std::vector<unsigned char> row(std::size_t(rowBytes(body)) + 16);
        for (int y = 0; y < body.size().height; ++y) {
            try {
                context->getRow(y, 0, width, row.data());
                tally.add(std::vector<unsigned char>(row.begin(), row.begin() + rowBytes(body)), original[std::size_t(y)],
                          pixelBytes(body), rowOf(fresh, y));
            } catch (Vell::VELLException* e) {
                tally.threw(e);
            }
        }
    } catch (Vell::VELLException* e) {
        tally.threw(e);
    } catch (...) {
        tally.threwForeign();
    }
}

Rows allRows(const Vell::Image& image, Tally& tally)
{
    const Vell::ImageRep& body = *Vell::Internal::getRep(&image);
    Rows rows(std::size_t(body.size().height));
    readRows(image, 0, body.size().height - 1, tally, [&rows](int y, std::vector<unsigned char> row) {
        rows[std::size_t(y)] = std::move(row);
    });
    return rows;
}

// Runs a program with the arguments given; whether it ended with status 0.
bool runProgram(std::vector<std::string> words)
{
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Written over with an image of the same size, its times then restored, as cp -p or touch -r
// leave it: the file's identity stays (the size is the same where the format is not compressed).
void rewriteKeepingTimes(const std::string& held, const std::string& from)
{
    struct stat before = {};
    if (::stat(held.c_str(), &before) != 0) {
        std::printf("cannot examine %s\n", held.c_str());
        std::exit(2);
    }
    fs::copy_file(from, held, fs::copy_options::overwrite_existing);
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ::utimensat(AT_FDCWD, held.c_str(), times, 0);
}

// The file named after "=" in a change, if any.
std::string newFileOf(const std::string& how)
{
    const std::size_t equals = how.find('=');
    return equals == std::string::npos ? std::string() : how.substr(equals + 1);
}

// Makes the change; "" once made, else why the file system declined it.
std::string change(const std::string& held, const std::string& how)
{
    const std::string replaced = "replaced=";
    const std::string rewritten = "rewritten=";
    const std::string sameTime = "same-time=";
    const std::string linkedRewritten = "linked-rewritten=";
    const std::vector<std::string>& metadata = VellTest::metadataChanges();
    if (std::find(metadata.begin(), metadata.end(), how) != metadata.end()) {
        const int error = VellTest::changeMetadata(held, how);
        if (VellTest::metadataDeclined(how, error))
            return std::strerror(error);
        if (error != 0) {
            std::printf("%s failed on %s: %s\n", how.c_str(), held.c_str(), std::strerror(error));
            std::exit(2);
        }
    } else if (how == "renamed-away") {
        fs::rename(held, held + ".moved");
    } else if (how.rfind(linkedRewritten, 0) == 0) {
        // A second name first, as a backup by hard link makes one: the link count changes too.
        fs::create_hard_link(held, held + ".bak");
        rewriteKeepingTimes(held, newFileOf(how));
    } else if (how == "half") {
        fs::resize_file(held, fs::file_size(held) / 2);
    } else if (how == "empty") {
        fs::resize_file(held, 0);
    } else if (how == "removed") {
        fs::remove(held);
    } else if (how.rfind(replaced, 0) == 0) {
        // Another file moved into the name, as most programs save.
        fs::copy_file(how.substr(replaced.size()), held + ".new");
        fs::rename(held + ".new", held);
    } else if (how.rfind(rewritten, 0) == 0) {
        // The same file written over with another image, as cp does.
        fs::copy_file(how.substr(rewritten.size()), held, fs::copy_options::overwrite_existing);
    } else if (how.rfind(sameTime, 0) == 0) {
        rewriteKeepingTimes(held, newFileOf(how));
    } else if (how == "touched") {
        ::utimensat(AT_FDCWD, held.c_str(), nullptr, 0);
    } else if (how == "overviews") {
        // Added in place: the image's own strips or tiles stay where they were.
        if (!runProgram({"gdaladdo", "-q", "-r", "nearest", held, "2", "4"})) {
            std::printf("gdaladdo failed on %s\n", held.c_str());
            std::exit(2);
        }
    } else {
        std::printf("unknown change %s\n", how.c_str());
        std::exit(2);
    }
    return std::string();
}

// An image of the front, released (and so destroyed: nothing else holds it) when it goes.
struct Held {
    Vell::FileReadDescriptor descriptor;
    Vell::Image* image;

    explicit Held(const std::string& path)
        : descriptor(Vell::FileSpecifier(Vell::AsciiStringBuffer(path.c_str()), Vell::FileSpecifier::kPath)),
          image(ZebVELLSession::GetImage(&descriptor))
    {
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held()
    {
        if (image == nullptr)
            return;
        try {
            ZebVELLSession::ReleaseImage(image, true);
        } catch (ZebException* e) {
            std::printf("release error %d %s\n", e->GetNumber(), e->GetMessage().GetNarrow().c_str());
            e->Release();
        }
    }
};

std::string paging(int directBefore, int delayBefore)
{
    Vell::VELLSession& session = Vell::VELLSession::current();
    if (session.directReadPagingSystem()->numGroups() > directBefore)
        return "direct";
    if (session.delayLoadPagingSystem()->numGroups() > delayBefore)
        return "delay";
    return "whole";
}

// The untouched image beside a fixture's held ones: another copy, and its rows as first read.
struct Other {
    Held image;
    Tally read;
    Rows original;

    explicit Other(const std::string& path) : image(path), original(allRows(*image.image, read)) {}
};

double cpuSeconds(const struct rusage& used)
{
    return double(used.ru_utime.tv_sec + used.ru_stime.tv_sec) +
           double(used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1e6;
}

double cpuSoFar()
{
    struct rusage used = {};
    getrusage(RUSAGE_SELF, &used);
    return cpuSeconds(used);
}

void runCase(const std::string& dir, const std::string& fixture, const std::string& how, Other& other)
{
    fs::create_directories(dir);
    const std::string heldPath = dir + "/held" + fs::path(fixture).extension().string();
    fs::copy_file(fixture, heldPath);

    Vell::VELLSession& session = Vell::VELLSession::current();
    const int direct = session.directReadPagingSystem()->numGroups();
    const int delay = session.delayLoadPagingSystem()->numGroups();
    Held held(heldPath);
    const std::string paged = paging(direct, delay);

    const Rows& original = other.original;
    const Vell::ImageRep& body = *Vell::Internal::getRep(held.image);
    const int quarter = body.size().height / 4;
    Tally before = other.read;
    readRows(*held.image, 0, quarter, before, [&](int y, const std::vector<unsigned char>& row) {
        before.add(row, original[std::size_t(y)], pixelBytes(body));
    });

    Rows fresh;
    const std::string newFile = newFileOf(how);
    if (!newFile.empty()) {
        Held written(newFile);
        const Vell::ImageRep& image = *Vell::Internal::getRep(written.image);
        Tally ignored;
        if (image.size() == body.size() && rowBytes(image) == rowBytes(body))
            fresh = allRows(*written.image, ignored);
    }

    const std::string declined = change(heldPath, how);
    if (!declined.empty()) {
        std::printf("case %s skipped %s\n", fs::path(dir).filename().c_str(), declined.c_str());
        return;
    }

    Tally rows;
    readRows(*held.image, 0, body.size().height - 1, rows, [&](int y, const std::vector<unsigned char>& row) {
        rows.add(row, original[std::size_t(y)], pixelBytes(body), rowOf(fresh, y));
    });
    Tally context;
    contextRows(*held.image, original, fresh, context);
    Tally again;
    const Rows untouched = allRows(*other.image.image, again);
    const bool otherSame = untouched == original && again.thrown == 0 && again.foreign == 0;

    std::printf("case %s paging %s height %d before %s | rows %s | context %s | other %s | rows: %s | context: %s\n",
                fs::path(dir).filename().c_str(), paged.c_str(), body.size().height, before.line().c_str(),
                rows.line().c_str(), context.line().c_str(), otherSame ? "same" : "changed", rows.message.c_str(),
                context.message.c_str());
}

struct Case {
    std::string fixture;
    std::string how;
};

// The cases of one configuration, numbered from `first`, one after another in one process and one
// session; each fixture's untouched copy is opened before its first case. A case whose session
// call raises is reported and the next one runs; the process then ends with status 1.
int runCases(const std::string& work, int first, const std::vector<Case>& cases)
{
    fs::create_directories(work);
    ZebVELLSession::InitializeVellSession();
    int status = 0;
    {
        std::map<std::string, std::unique_ptr<Other>> others;
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const int n = first + int(i);
            const double begun = cpuSoFar();
            try {
                std::unique_ptr<Other>& other = others[cases[i].fixture];
                if (!other) {
                    const std::string path = work + "/other-" + std::to_string(n) +
                                             fs::path(cases[i].fixture).extension().string();
                    fs::copy_file(cases[i].fixture, path);
                    other = std::make_unique<Other>(path);
                }
                runCase(work + "/" + std::to_string(n), cases[i].fixture, cases[i].how, *other);
            } catch (ZebException* e) {
                std::printf("case %d front error %d %s\n", n, e->GetNumber(), e->GetMessage().GetNarrow().c_str());
                e->Release();
                status = 1;
            } catch (Vell::VELLException* e) {
                std::printf("case %d library error %s\n", n, text(e->getMessage()).c_str());
                delete e;
                status = 1;
            }
            std::printf("cpu %d %.2f\n", n, cpuSoFar() - begun);
            std::fflush(stdout);
        }
    }
    ZebVELLApplication::ExitApplication();
    return status;
}

// The configuration beside the library this program loaded.
std::string configurationPath()
{
    Dl_info info = {};
    if (dladdr(reinterpret_cast<void*>(&ZebVELLSession::InitializeVellSession), &info) == 0 || info.dli_fname == nullptr)
        return std::string();
    return (fs::path(info.dli_fname).parent_path() / "ZebVELLConfiguration.xml").string();
}

void runChild(const std::string& work, int first, const std::vector<Case>& cases)
{
    if (cases.empty())
        return;
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        alarm(kCaseSeconds);
        std::exit(runCases(work, first, cases));
    }
    int status = 0;
    struct rusage used = {};
    const int last = first + int(cases.size()) - 1;
    if (child < 0 || wait4(child, &status, 0, &used) != child) {
        for (int n = first; n <= last; ++n)
            std::printf("end %d no child\n", n);
        std::fflush(stdout);
        return;
    }
    for (int n = first; n <= last; ++n) {
        if (WIFSIGNALED(status))
            std::printf("end %d signal %d\n", n, WTERMSIG(status));
        else
            std::printf("end %d exit %d\n", n, WEXITSTATUS(status));
    }
    std::printf("process %d %d cpu %.2f\n", first, last, cpuSeconds(used));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string settings = "--settings=";
    std::vector<std::string> words(argv + 1, argv + argc);
    if (words.size() < 3) {
        std::fprintf(stderr, "usage: vell_held_probe WORKDIR [--settings=FILE] FIXTURE CHANGE ...\n");
        return 2;
    }
    const std::string work = words[0];
    int n = 0;
    std::vector<Case> cases;
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (words[i].rfind(settings, 0) == 0) {
            runChild(work, n - int(cases.size()), cases);
            cases.clear();
            const std::string target = configurationPath();
            std::error_code failed;
            if (target.empty() ||
                !fs::copy_file(words[i].substr(settings.size()), target, fs::copy_options::overwrite_existing, failed)) {
                std::fprintf(stderr, "vell_held_probe: cannot install %s\n", words[i].c_str());
                return 2;
            }
            continue;
        }
        if (i + 1 >= words.size()) {
            std::fprintf(stderr, "vell_held_probe: %s has no change\n", words[i].c_str());
            return 2;
        }
        cases.push_back({words[i], words[i + 1]});
        ++n;
        ++i;
    }
    runChild(work, n - int(cases.size()), cases);
    struct rusage used = {};
    getrusage(RUSAGE_SELF, &used);
    std::printf("probe cpu %.2f\n", cpuSeconds(used));
    return 0;
}
