// No object of a writer outlives one it points at: as a refused write unwinds, the side files,
// which borrow the image's output's spare descriptor as they are discarded, reach that output only
// while it stands. The output's destructor and the members the side files call on it are
// interposed here (the library's own calls to them reach these first), so that a call made on an
// output already destroyed is seen as it is made.
#include "WriterCases.h"

#include "TestSupport.h"
#include "VellFormats/Output/WriterOutput.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Named, not anonymous: the folder's test sources are compiled in batches, where file-scope names meet.
namespace OutputLifetimesCases {

// What happened to an output while a test watches: destroyed, or a member called.
struct Event {
    void const* output;
    bool destroyed;
    char const* member;
};

std::mutex gLock;
bool gWatching = false;
std::vector<Event> gEvents;

void note(void const* output, bool destroyed, char const* member)
{
    std::lock_guard<std::mutex> const guard(gLock);
    if (gWatching)
        gEvents.push_back(Event{output, destroyed, member});
}

// The library's own definition of the member named by its mangled `symbol`.
template <class Function>
Function next(char const* symbol)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, symbol));
}

} // namespace OutputLifetimesCases

// The destructor by its symbols (complete and base object): a C++ definition of it here would
// destroy the members a second time, after the library's.
extern "C" void _ZN12WriterOutput4FileD1Ev(void* output)
{
    using Destroy = void (*)(void*);
    static Destroy const destroy = OutputLifetimesCases::next<Destroy>("_ZN12WriterOutput4FileD1Ev");
    destroy(output);
    OutputLifetimesCases::note(output, true, "~File");
}

extern "C" void _ZN12WriterOutput4FileD2Ev(void* output)
{
    using Destroy = void (*)(void*);
    static Destroy const destroy = OutputLifetimesCases::next<Destroy>("_ZN12WriterOutput4FileD2Ev");
    destroy(output);
    OutputLifetimesCases::note(output, true, "~File");
}

namespace WriterOutput {

bool File::lendSpare()
{
    using Lend = bool (*)(File*);
    static Lend const lend = OutputLifetimesCases::next<Lend>("_ZN12WriterOutput4File9lendSpareEv");
    OutputLifetimesCases::note(this, false, "lendSpare");
    return lend(this);
}

void File::takeSpareBack()
{
    using Take = void (*)(File*);
    static Take const take = OutputLifetimesCases::next<Take>("_ZN12WriterOutput4File13takeSpareBackEv");
    OutputLifetimesCases::note(this, false, "takeSpareBack");
    take(this);
}

} // namespace WriterOutput

namespace OutputLifetimesCases {

using WriterCases::WriterCase;

// The first member called on an output after its destructor ran, "" where none was.
std::string firstCallOnADestroyedOutput(std::vector<Event> const& events)
{
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i].destroyed)
            continue;
        for (std::size_t j = i; j-- > 0;) {
            if (events[j].output != events[i].output)
                continue;
            if (events[j].destroyed)
                return std::string(events[i].member) + " on an output after its destructor";
            break;
        }
    }
    return std::string();
}

class OutputLifetimes : public VellTest::SessionTest, public ::testing::WithParamInterface<WriterCase> {};

// Each writer with both side files, refused as its last row is read (its rows' source fails):
// the write unwinds, discarding the side files and the image's output. No member is called on an
// output once it has been destroyed, and the folder is left empty. The interposed destructor is
// watched being called at all, so that a build that reaches the library's own directly fails here
// rather than passing unwatched.
TEST_P(OutputLifetimes, ARefusedWriteCallsNothingOnAnOutputItHasDestroyed)
{
    WriterCase const& writer = GetParam();
    WriterCases::Image const image = WriterCases::makeImage(writer.kind, 24, 16, 61);
    std::string const folder = dir.file("folder");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    std::string const path = folder + "/img." + writer.extension;
    {
        std::lock_guard<std::mutex> const guard(gLock);
        gEvents.clear();
        gWatching = true;
    }
    std::string const said =
        WriterCases::outcomeAtLastRow(writer, path, image, WriterCases::kOldPlacement, WriterCases::failTheRows);
    std::vector<Event> events;
    {
        std::lock_guard<std::mutex> const guard(gLock);
        gWatching = false;
        events.swap(gEvents);
    }
    EXPECT_NE(said, "written");
    bool const watched = std::any_of(events.begin(), events.end(), [](Event const& e) { return e.destroyed; });
    ASSERT_TRUE(watched) << "the library's outputs were destroyed unwatched";
    EXPECT_EQ(firstCallOnADestroyedOutput(events), "");
    EXPECT_EQ(VellTest::directoryNames(folder), std::vector<std::string>()) << "the writer's files left";
}

INSTANTIATE_TEST_SUITE_P(Writers, OutputLifetimes, ::testing::ValuesIn(WriterCases::everyWriter()),
                         WriterCases::caseName);

} // namespace OutputLifetimesCases
