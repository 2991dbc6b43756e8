#ifndef VELL_TESTS_TESTSUPPORT_H
#define VELL_TESTS_TESTSUPPORT_H

#include "Vell/FileSpecifier.h"
#include "Vell/StringBuffer.h"
#include "Vell/VELLException.h"
#include "Vell/VELLSession.h"

#include "ThreadSanitizer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace VellTest {

constexpr double kPi = 3.14159265358979323846;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ThreadSanitizer stops a program at some deliberate misuse and follows at most 64 locks held by
// one thread; the few checks beyond that run in the other builds.
#ifdef VELL_TEST_TSAN
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif

// A test that runs on one thread shows ThreadSanitizer no race, and it makes such a test many
// times slower: its build skips the costly ones (sweeps, large reads, file tables), the other builds
// run them whole.
#define VELL_SKIP_SWEEP_UNDER_TSAN()                                                                  \
    do {                                                                                              \
        if (VellTest::kThreadSanitizer)                                                               \
            GTEST_SKIP() << "runs on one thread: the other builds run it";                            \
    } while (0)

// The text of a message held as a zero-terminated single-byte StringBuffer.
std::string text(Vell::StringBuffer const& buffer);

// How many file descriptors the process has open.
int openDescriptors();

// A directory made for one test and removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(TempDir const&) = delete;
    TempDir& operator=(TempDir const&) = delete;

    std::string const& path() const { return mPath; }
    std::string file(std::string const& name) const { return mPath + "/" + name; }

private:
    std::string mPath;
};

// Path of a fixture in tests/data.
std::string dataFile(std::string const& name);

// The names in a directory, sorted: none when it cannot be opened, those read before a read of it
// failed (never an exception).
std::vector<std::string> directoryNames(std::string const& path);

// A file specifier naming a file by its path.
Vell::FileSpecifier pathSpec(std::string const& path);

// The bytes of a file: none when it cannot be opened; a read that fails throws.
std::string readAll(std::string const& path);

// The bytes of a file the kernel answers for something that may end while it is read: /proc/<pid>/...
// of another process, /sys/block/loopN/loop/... of a loop device let go meanwhile. What was read
// before a read failed; none when it cannot be opened; never an exception. The tests' own files take
// readAll, whose read errors are not to go unseen.
std::string readKernelFile(std::string const& path);

// Writes the bytes as the whole of the file.
void writeBytes(std::string const& path, std::vector<std::uint8_t> const& bytes);

// Whether a file (or a link, or anything else stat() sees) is at the path.
bool exists(std::string const& path);

// The path with its links, "." and ".." resolved.
std::string canonical(std::string const& path);

// Gives other threads a chance to run (and to pass a point they must not pass).
void settle();

// A test with an imaging session, its swap file in a directory of its own: DataBuffers and image
// bodies take their memory from the session.
class SessionTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    TempDir dir;
    Vell::VELLSession* session = nullptr;
};

} // namespace VellTest

namespace VellTest {

// Runs `f` and returns the `E*` it throws, owned; null when it throws nothing. Library exceptions
// of other types propagate.
template <class E, class F>
std::unique_ptr<E> caught(F&& f)
{
    try {
        f();
    } catch (E* e) {
        return std::unique_ptr<E>(e);
    }
    return nullptr;
}

} // namespace VellTest

// Expects `statement` to throw an `ExceptionClass*` with the given message and code.
#define EXPECT_VELL_THROW(statement, ExceptionClass, expectedMessage, expectedType)               \
    do {                                                                                           \
        auto vellCaught = VellTest::caught<ExceptionClass>([&] { statement; });                    \
        if (vellCaught == nullptr) {                                                               \
            ADD_FAILURE() << "expected " #ExceptionClass "* from " #statement;                     \
        } else {                                                                                   \
            EXPECT_EQ(VellTest::text(vellCaught->getMessage()), std::string(expectedMessage));     \
            EXPECT_EQ(static_cast<int>(vellCaught->getExceptionType()),                            \
                      static_cast<int>(expectedType));                                             \
        }                                                                                          \
    } while (0)

// Expects `statement` to throw a VELLException* of any kind.
#define EXPECT_ANY_VELL_THROW(statement)                                                           \
    EXPECT_NE(VellTest::caught<Vell::VELLException>([&] { statement; }), nullptr) << #statement

#endif
