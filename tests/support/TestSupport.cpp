/*
 * Supplies the tests with temporary directories, file and directory reading, process checks and a
 * session fixture. A fixture object owns its directory for the whole test: SetUp puts the
 * session's swap file there, and TearDown ends the session before the directory is removed with
 * the object. Readers of kernel files return what they got when a read fails, while the others may
 * throw.
 */
#include "TestSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace VellTest {

// The listing holds a descriptor of its own, which is counted too, so compare two results rather
// than reading one as an exact figure.
int openDescriptors()
{
    int count = 0;
    for (auto const& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}

std::string text(Vell::StringBuffer const& buffer)
{
    if (buffer.data() == nullptr || buffer.numDataBytes() <= 0)
        return std::string();
    std::string s(reinterpret_cast<char const*>(buffer.data()), static_cast<std::size_t>(buffer.numDataBytes()));
    // Drops one terminator only: the three bytes "ok\0" give "ok", and text without a terminator
    // stays whole.
    if (!s.empty() && s.back() == '\0')
        s.pop_back();
    return s;
}

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "vell-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern then holds the real name.
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    mPath = pattern;
}

TempDir::~TempDir()
{
    // The error_code overload reports a failed removal without throwing, as an exception leaving a
    // destructor would end the program.
    std::error_code ignored;
    std::filesystem::remove_all(mPath, ignored);
}

std::vector<std::string> directoryNames(std::string const& path)
{
    std::vector<std::string> names;
    // A folder may go as it is listed (that of a process that ends): a failed read ends the list, as
    // range-for's increment would throw.
    std::error_code failed;
    for (std::filesystem::directory_iterator entry(path, failed), end; !failed && entry != end; entry.increment(failed))
        names.push_back(entry->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string dataFile(std::string const& name)
{
    char const* dir = std::getenv("VELL_TEST_DATA");
    return std::string(dir != nullptr ? dir : "tests/data") + "/" + name;
}

Vell::FileSpecifier pathSpec(std::string const& path)
{
    return Vell::FileSpecifier(Vell::AsciiStringBuffer(path.c_str()), Vell::FileSpecifier::kPath);
}

std::string readAll(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string readKernelFile(std::string const& path)
{
    std::string bytes;
    int fd;
    do
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return bytes;
    // Not through a filebuf, which throws when read(2) fails after the open (ESRCH once the process
    // has ended, ENODEV once the loop device has been let go).
    char buffer[4096];
    for (;;) {
        // One read may return less than the file holds, so only 0 marks the end; an interrupted
        // read is retried.
        ssize_t const got = ::read(fd, buffer, sizeof buffer);
        if (got > 0)
            bytes.append(buffer, std::size_t(got));
        else if (got == 0 || errno != EINTR)
            break;
    }
    ::close(fd);
    return bytes;
}

void writeBytes(std::string const& path, std::vector<std::uint8_t> const& bytes)
{
    // The temporary stream closes at the end of the statement, so the bytes are flushed before the
    // caller goes on.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<char const*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool exists(std::string const& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

// Throws when the path does not exist.
std::string canonical(std::string const& path) { return std::filesystem::canonical(path).string(); }

void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

void SessionTest::SetUp()
{
    session = newVELLSession(pathSpec(dir.file("swap.tmp")), 0);
    // A failure here skips the test body, but TearDown still runs.
    ASSERT_NE(session, nullptr);
}

void SessionTest::TearDown() { deleteVELLSession(); }

} // namespace VellTest
