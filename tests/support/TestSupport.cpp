#include "TestSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include <sys/stat.h>

namespace VellTest {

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
    if (!s.empty() && s.back() == '\0')
        s.pop_back();
    return s;
}

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "vell-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    mPath = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(mPath, ignored);
}

std::vector<std::string> directoryNames(std::string const& path)
{
    std::vector<std::string> names;
    std::error_code failed;
    for (auto const& entry : std::filesystem::directory_iterator(path, failed))
        names.push_back(entry.path().filename().string());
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

void writeBytes(std::string const& path, std::vector<std::uint8_t> const& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<char const*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool exists(std::string const& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

std::string canonical(std::string const& path) { return std::filesystem::canonical(path).string(); }

void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

void SessionTest::SetUp()
{
    session = newVELLSession(pathSpec(dir.file("swap.tmp")), 0);
    ASSERT_NE(session, nullptr);
}

void SessionTest::TearDown() { deleteVELLSession(); }

} // namespace VellTest
