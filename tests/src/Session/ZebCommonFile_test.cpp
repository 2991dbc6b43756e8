// The front's file utility: opening with each flag, the error table, path rework, copies and
// moves that must not report success or lose the source, and sizes past 4 GiB.
#include "TestSupport.h"
#include "ZebTestSupport.h"

#include "src/Session/ZebCommonFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using VellTest::wide;
using F = ZebCommonFile;

// The tables below hold plain ints because combined bits such as 2 | 32 match no single
// enumerator; the cast hands the sum to calls that take OpenFlags.
F::OpenFlags flagsOf(int bits) { return static_cast<F::OpenFlags>(bits); }

// Truncation replaces whatever the path held, and the stream closes on return, so the bytes are on
// the file before the code under test opens it.
void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A file that cannot be opened reads as an empty string, just like an empty file, so tests that
// care about the difference also ask exists().
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The link itself is examined and not its target, so a dangling symbolic link counts as existing.
bool exists(const std::string& path) { return std::filesystem::exists(std::filesystem::symlink_status(path)); }

using VellTest::canonical;

} // namespace

// Each row runs in its own directory with its own object, so neither a leftover file nor the new
// and read-only state of an earlier open can reach the next row.
TEST(ZebCommonFile, OpenFlagsOnMissingAndExistingFiles)
{
    // A value no expected error code uses: a row that expects it shows that OpenFile returned
    // false without writing the error, as updating a missing file with existing-only does.
    const int untouched = 99;
    struct Case {
        const char* what;
        bool exists;
        int flags;
        bool opened;
        int error;
        bool isNew;
        bool readOnly;
        const char* contentAfter;  // null: no file afterwards
    } cases[] = {
        {"read, missing", false, 1, false, -2, false, true, nullptr},
        {"update and existing only, missing", false, 2 | 32, false, untouched, true, false, nullptr},
        {"existing only, missing", false, 32, false, -2, false, false, nullptr},
        {"open always alone, missing", false, 16, false, -2, false, false, nullptr},
        {"update and open always, missing", false, 2 | 16, true, 0, true, false, ""},
        {"create new, missing", false, 4, true, 0, false, false, ""},
        {"create new, existing", true, 4, false, -1, false, false, "old"},
        {"create always, missing", false, 8, true, 0, true, false, ""},
        {"create always, existing", true, 8, true, 0, true, false, ""},
        {"read, existing", true, 1, true, 0, false, true, "old"},
        {"update and existing only, existing", true, 2 | 32, true, 0, false, false, "old"},
        {"read and create always, existing", true, 1 | 8, true, 0, true, true, ""},
    };
    for (const Case& c : cases) {
        VellTest::TempDir dir;
        std::string path = dir.file("f.dat");
        if (c.exists)
            writeFile(path, "old");
        F file;
        F::ErrorCode error = static_cast<F::ErrorCode>(untouched);
        EXPECT_EQ(file.OpenFile(wide(path).c_str(), flagsOf(c.flags), error), c.opened) << c.what;
        EXPECT_EQ(static_cast<int>(error), c.error) << c.what;
        EXPECT_EQ(file.IsOpen(), c.opened) << c.what;
        EXPECT_EQ(file.IsNew(), c.isNew) << c.what;
        EXPECT_EQ(file.IsReadOnly(), c.readOnly) << c.what;
        // CloseFile reports whether there was a file to close, so its result must equal that of
        // the open. Closing before the content check also means that the bytes are read back from
        // a finished file.
        EXPECT_EQ(file.CloseFile(), c.opened) << c.what;
        EXPECT_EQ(exists(path), c.contentAfter != nullptr) << c.what;
        // An empty string here means the file exists with nothing in it, which is how create
        // always on the old file must end; null means no file at all.
        if (c.contentAfter != nullptr) {
            EXPECT_EQ(readFile(path), c.contentAfter) << c.what;
        }
    }
}

// Each path provokes a different system failure: a missing parent directory gives -2, a plain file
// used as a directory gives -3, a refused write gives -5. Writing to a directory falls to -1, the
// same code that create new gives on an existing file.
TEST(ZebCommonFile, SystemErrorsBecomeErrorCodes)
{
    VellTest::TempDir dir;
    writeFile(dir.file("plain"), "x");
    struct Case {
        std::string path;
        int flags;
        int error;
    } cases[] = {
        {dir.file("none/f"), 8, -2},
        {dir.file("plain/f"), 1, -3},
        {"/proc/sys/kernel/ostype", 2, -5},  // read-only even for the superuser
        {dir.path(), 2, -1},                 // a directory cannot be written
    };
    for (const Case& c : cases) {
        F file;
        // Starting from success makes the check below prove that the failed open stored its own
        // code.
        F::ErrorCode error = F::IDF_SUCCESS;
        EXPECT_FALSE(file.OpenFile(wide(c.path).c_str(), flagsOf(c.flags), error)) << c.path;
        EXPECT_EQ(static_cast<int>(error), c.error) << c.path;
    }
}

// The expected lists hold the exception number followed by its arguments. Codes -1 and -7 share
// number 443 and carry the flag text as well as the path; the others name the path alone. Bit 16
// is passed too but has no name in the text.
TEST(ZebCommonFile, ErrorCodesBecomeNumberedExceptions)
{
    struct Case {
        int error;
        std::vector<std::wstring> expected;
    } cases[] = {
        {-1, {L"443", L"/p", L"IDF_OPEN_READ|IDF_CREATE_ALWAYS"}},
        {-2, {L"516", L"/p"}},
        {-3, {L"517", L"/p"}},
        {-4, {L"518", L"/p"}},
        {-5, {L"519", L"/p"}},
        {-6, {L"521", L"/p"}},
        {-7, {L"443", L"/p", L"IDF_OPEN_READ|IDF_CREATE_ALWAYS"}},
    };
    for (const Case& c : cases) {
        ZebPtr<ZebException> e(F::ErrorCodeToException(static_cast<F::ErrorCode>(c.error), L"/p", flagsOf(1 | 8 | 16)));
        EXPECT_EQ(VellTest::numberAndArguments(e), c.expected) << c.error;
    }
    // Success yields no exception object, so callers can test the returned pointer instead of the
    // code.
    EXPECT_EQ(F::ErrorCodeToException(F::IDF_SUCCESS, L"/p", F::IDF_OPEN_READ), nullptr);
}

// Names are joined in ascending bit order, and bit 16 adds nothing, neither a name nor a
// separator: 16 alone gives an empty text, and 1 | 8 | 16 reads the same as 1 | 8.
TEST(ZebCommonFile, FlagNamesAndDelimitedPaths)
{
    struct FlagCase {
        int flags;
        const wchar_t* text;
    } flagCases[] = {
        {0, L""},
        {16, L""},
        {1 | 8 | 16, L"IDF_OPEN_READ|IDF_CREATE_ALWAYS"},
        {2 | 32, L"IDF_OPEN_UPDATE|IDF_OPEN_EXISTING"},
        {63, L"IDF_OPEN_READ|IDF_OPEN_UPDATE|IDF_CREATE_NEW|IDF_CREATE_ALWAYS|IDF_OPEN_EXISTING"},
    };
    for (const FlagCase& c : flagCases) {
        wchar_t* text = F::OpenFlagsToString(flagsOf(c.flags));
        EXPECT_EQ(std::wstring(text), c.text) << c.flags;
        // With all six bits set the text is 80 characters long, the longest in this table, so the
        // bound of 100 leaves room.
        EXPECT_LE(std::wcslen(text), 100u);
        // The text is a new array on each call and belongs to the caller, who must free it with
        // the array form of delete.
        delete[] text;
    }

    struct PathCase {
        const wchar_t* path;
        const wchar_t* delimited;
    } pathCases[] = {
        {L"", L"/"},     {L"/", L"/"},       {L"a", L"a/"},     {L"a/", L"a/"},
        {L"a\\", L"a/"}, {L"\\", L"/"},      {L"a/\\", L"a/"},  {L"a\\\\", L"a\\/"},
    };
    for (const PathCase& c : pathCases) {
        ZebStringP path(c.path);
        F::DelimitPath(path);
        EXPECT_EQ(path, c.delimited) << ZebStringP(c.path).GetNarrow();
    }
}

TEST(ZebCommonFile, IsDirectory)
{
    VellTest::TempDir dir;
    writeFile(dir.file("plain"), "x");
    // A socket is neither a plain file nor a directory, so it catches a check that merely asks
    // whether the path is something other than a regular file.
    std::string socketPath = dir.file("sock");
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address holds the path in a fixed array, so the length must be strictly smaller to leave
    // room for the terminator that strcpy writes.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    // Binding is what creates the socket's entry in the file system; without it the path would be
    // just another missing one.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    // Trailing separators of either kind are ignored, even doubled, but they do not turn a plain
    // file into a directory. An empty path is a quiet false, whereas a null one raises, as the
    // last test shows.
    struct Case {
        std::string path;
        bool directory;
    } cases[] = {
        {"/tmp", true},
        {"/tmp/", true},
        {"/tmp\\", true},
        {dir.path() + "//", true},
        {"/", true},  // the root stays the root
        {dir.file("plain"), false},
        {dir.file("plain/"), false},
        {socketPath, false},
        {dir.file("missing"), false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(F::IsDirectory(wide(c.path).c_str()), c.directory) << c.path;
    close(fd);
}

TEST(ZebCommonFile, RelativePaths)
{
    // This path has 4001 characters and is accepted as input, but climbing out of its 2000 levels
    // would take 6000 characters of "../", so the result does not fit and null comes back.
    std::wstring deep = L"/";
    for (int i = 0; i < 2000; ++i)
        deep += L"a/";
    // Whole components are compared, so /a/bc and /a/b share just /a. Each component left in the
    // start path costs one "..", its last one included: from /a/b/c to /a/x, b and c remain,
    // giving ../../x. Equal paths therefore give ../b and not an empty text.
    struct Case {
        std::wstring from;
        std::wstring to;
        const wchar_t* expected;  // null: no result
    } cases[] = {
        {L"/a/b/c", L"/a/x", L"../../x"},
        {L"/a/b", L"/a/b/c/d", L"c/d"},
        {L"/a/bc", L"/a/b/c", L"../b/c"},
        {L"/a/b/", L"/a/b/c", L"c"},
        {L"/x/y", L"/a", L"../../a"},
        {L"/a/b", L"/a/b", L"../b"},
        {L"//host/a", L"//host/b/c", L"../b/c"},
        {deep, L"/b", nullptr},
    };
    for (const Case& c : cases) {
        const wchar_t* result = F::GetRelativePath(c.from.c_str(), c.to.c_str());
        if (c.expected == nullptr) {
            EXPECT_EQ(result, nullptr);
            continue;
        }
        EXPECT_EQ(std::wstring(result != nullptr ? result : L"(null)"), c.expected)
                << ZebStringP(c.from).GetNarrow() << " to " << ZebStringP(c.to).GetNarrow();
    }

    // Paths that are not absolute, are too short or too long, or on another host come back as given.
    std::wstring tooLong = L"/" + std::wstring(4096, L'x');
    const std::wstring unchanged[][2] = {
        {L"a/b", L"/a"}, {L"/a", L"b"}, {L"/", L"/a"}, {L"/a", L"/"}, {tooLong, L"/a"}, {L"/a", tooLong},
        {L"//other/a", L"//host/b"}, {L"//hostname/a", L"//host/b"}, {L"/host/a", L"//host/b"},
    };
    for (const auto& pair : unchanged) {
        const wchar_t* to = pair[1].c_str();
        // Two pointers are compared here, not two texts: the result is the caller's own second
        // argument. It must not be freed as a separate string and lives no longer than that
        // argument.
        EXPECT_EQ(F::GetRelativePath(pair[0].c_str(), to), to) << ZebStringP(pair[0].c_str()).GetNarrow();
    }
    // The wstring on the right turns this into a comparison of text, since the two literals need
    // not share an address.
    EXPECT_EQ(F::GetRelativePath(nullptr, L"/a"), std::wstring(L"/a"));
}

TEST(ZebCommonFile, AbsolutePathsAndPathParts)
{
    VellTest::TempDir dir;
    // The temporary directory may itself be reached through a link, so results that resolve links
    // are compared with its resolved path.
    std::string real = canonical(dir.path());
    std::filesystem::create_directory(dir.file("sub"));
    writeFile(dir.file("f.txt"), "x");
    std::filesystem::create_directory_symlink(real + "/sub", dir.file("link"));

    // An existing directory comes back with one trailing slash whether or not it was given one,
    // while a file gets none. Links and ".." are resolved on the way, so the link to sub yields
    // the path of sub.
    EXPECT_EQ(std::wstring(F::GetAbsolutePath(wide(dir.path()).c_str())), wide(real + "/"));
    EXPECT_EQ(std::wstring(F::GetAbsolutePath(wide(dir.path() + "/").c_str())), wide(real + "/"));
    EXPECT_EQ(std::wstring(F::GetAbsolutePath(L"/")), L"/");
    EXPECT_EQ(std::wstring(F::GetAbsolutePath(wide(dir.file("sub/../f.txt")).c_str())), wide(real + "/f.txt"));
    EXPECT_EQ(std::wstring(F::GetAbsolutePath(wide(dir.file("link")).c_str())), wide(real + "/sub/"));
    std::wstring missing = wide(dir.file("missing"));
    // A path that cannot be resolved is returned as the very pointer passed in, so the wide string
    // must outlive the use of the result.
    EXPECT_EQ(F::GetAbsolutePath(missing.c_str()), missing.c_str());

    ZebStringP directory(L"kept");
    ZebStringP name;
    EXPECT_TRUE(F::GetFileDirectoryAndName(wide(dir.file("f.txt")).c_str(), directory, name));
    EXPECT_EQ(directory, wide(dir.path()).c_str());
    EXPECT_EQ(name, L"f.txt");
    // For an entry directly under the root the directory argument is left as it was, so a caller
    // must set it beforehand; the marker text shows that it is not overwritten with an empty
    // string or a slash.
    directory = L"kept";
    EXPECT_TRUE(F::GetFileDirectoryAndName(L"/tmp", directory, name));
    EXPECT_EQ(directory, L"kept");
    EXPECT_EQ(name, L"tmp");
    EXPECT_FALSE(F::GetFileDirectoryAndName(missing.c_str(), directory, name));

    EXPECT_TRUE(F::IsAbsolutePath(L"/a"));
    EXPECT_FALSE(F::IsAbsolutePath(L"a"));
    EXPECT_FALSE(F::IsAbsolutePath(L""));
    EXPECT_FALSE(F::IsAbsolutePath(nullptr));

    // The list starts with an entry to show that GetAllFiles appends and does not clear. It adds
    // bare names, including the two dot entries.
    std::vector<ZebStringP> files{ZebStringP(L"before")};
    F::GetAllFiles(wide(dir.path()).c_str(), files);
    std::vector<std::wstring> names;
    for (const ZebStringP& f : files)
        names.push_back(f.GetStd());
    // A directory gives its entries in no fixed order, so they are sorted before the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::wstring>{L".", L"..", L"before", L"f.txt", L"link", L"sub"}));
    // A missing directory adds nothing and raises nothing: the count stays at the six entries
    // found above.
    F::GetAllFiles(missing.c_str(), files);
    EXPECT_EQ(files.size(), 6u);
}

TEST(ZebCommonFile, ReadsWritesAndNames)
{
    VellTest::TempDir dir;
    std::wstring first = wide(dir.file("first"));
    std::wstring second = wide(dir.file("second"));
    writeFile(dir.file("second"), "abc");
    F file;
    F::ErrorCode error = F::IDF_SUCCESS;
    EXPECT_FALSE(file.CloseFile());
    ASSERT_TRUE(file.OpenFile(first.c_str(), F::IDF_CREATE_ALWAYS, error));
    EXPECT_TRUE(file.WriteFile("12345", 5));
    // Opening again without closing switches the object to the second file, yet FileName keeps the
    // first name. The five bytes written before must still reach the first file, which is checked
    // further down.
    ASSERT_TRUE(file.OpenFile(second.c_str(), F::IDF_OPEN_READ, error));
    EXPECT_EQ(std::wstring(file.FileName()), first);  // the first name stays

    char buffer[8] = {};
    unsigned long got = 99;
    // Without a count argument a short read is a failure: five bytes are asked of a file that has
    // three. The position may have moved by then, hence the rewind before the next read.
    EXPECT_FALSE(file.ReadFile(buffer, 5));
    ASSERT_TRUE(file.SetFilePointer(0, F::IDF_FILE_BEGIN));
    // With a count argument the same short read succeeds and the count tells how much arrived, so
    // at the end of the file the result is true with a count of 0. Callers must look at the count
    // to notice the end.
    EXPECT_TRUE(file.ReadFile(buffer, 5, &got));
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    EXPECT_FALSE(file.ReadFile(buffer, 1));
    EXPECT_TRUE(file.ReadFile(buffer, 1, &got));
    EXPECT_EQ(got, 0u);
    EXPECT_FALSE(file.WriteFile("x", 1));  // opened for reading only
    unsigned long size = 0;
    unsigned long position = 0;
    ASSERT_TRUE(file.SetFilePointer(1, F::IDF_FILE_BEGIN));
    EXPECT_TRUE(file.GetFileSize(size));
    EXPECT_EQ(size, 3u);
    EXPECT_TRUE(file.GetFilePointer(position));
    EXPECT_EQ(position, 1u);
    // A position before the start and an unknown origin are both refused.
    EXPECT_FALSE(file.SetFilePointer(-5, F::IDF_FILE_BEGIN));
    EXPECT_FALSE(file.SetFilePointer(0, static_cast<F::FilePos>(7)));
    EXPECT_TRUE(file.CloseFile());
    // The read-only state outlives the close, while reading and measuring fail once no file is
    // open.
    EXPECT_TRUE(file.IsReadOnly());
    EXPECT_FALSE(file.ReadFile(buffer, 1, &got));
    EXPECT_FALSE(file.GetFileSize(size));
    EXPECT_EQ(readFile(dir.file("first")), "12345");

    // LastErrorToException works from errno, so it must be called before anything else can change
    // that; a zero gives no exception.
    errno = 0;
    EXPECT_EQ(file.LastErrorToException(L"writing"), nullptr);
    errno = ENOSPC;
    ZebPtr<ZebException> e(file.LastErrorToException(L"writing"));
    // The name reported is the first one opened, because FileName never moved on to the second
    // file.
    EXPECT_EQ(VellTest::numberAndArguments(e),
              (std::vector<std::wstring>{L"520", first, L"writing", wide(std::strerror(ENOSPC))}));
}

// Offsets above 4 GiB would wrap in 32 bits, so a size or position cut down anywhere would show as
// a small number. Setting the size extends the file without writing data, which keeps the test
// quick and the file sparse.
TEST(ZebCommonFile, SizesAndPositionsPastFiveGibibytes)
{
    VellTest::TempDir dir;
    F file;
    F::ErrorCode error = F::IDF_SUCCESS;
    ASSERT_TRUE(file.OpenFile(wide(dir.file("sparse")).c_str(), F::IDF_CREATE_ALWAYS, error));
    const unsigned long long fiveGiB = 5ull << 30;
    unsigned long long size = 0;
    unsigned long long position = 0;
    ASSERT_TRUE(file.SetFileSize64(fiveGiB + 123));
    EXPECT_TRUE(file.GetFileSize64(size));
    EXPECT_EQ(size, fiveGiB + 123);
    // SetFileSize64 leaves the position at the new end, so a write after resizing needs a seek
    // first if it belongs elsewhere.
    EXPECT_TRUE(file.GetFilePointer64(position));
    EXPECT_EQ(position, fiveGiB + 123);
    ASSERT_TRUE(file.SetFilePointer64(static_cast<long long>(fiveGiB + 7), F::IDF_FILE_BEGIN));
    EXPECT_TRUE(file.GetFilePointer64(position));
    EXPECT_EQ(position, fiveGiB + 7);
    EXPECT_TRUE(file.WriteFile("xyz", 3));
    ASSERT_TRUE(file.SetFilePointer64(-3, F::IDF_FILE_CURRENT));
    char back[3] = {};
    EXPECT_TRUE(file.ReadFile(back, 3));
    EXPECT_EQ(std::string(back, 3), "xyz");
    // The three bytes written at offset 7 past 5 GiB lie inside the file, so its end is still at
    // +123 and ten back from it is +113.
    ASSERT_TRUE(file.SetFilePointer64(-10, F::IDF_FILE_END));
    EXPECT_TRUE(file.GetFilePointer64(position));
    EXPECT_EQ(position, fiveGiB + 113);
    unsigned long narrowSize = 0;
    EXPECT_TRUE(file.GetFileSize(narrowSize));
    EXPECT_EQ(narrowSize, fiveGiB + 123);
    EXPECT_TRUE(file.GetFilePointer64(position));
    EXPECT_EQ(position, fiveGiB + 113);  // measuring the size keeps the position
    // All ones is -1 as a signed file offset, so the size is refused and the file keeps its
    // length.
    EXPECT_FALSE(file.SetFileSize64(~0ull));
    ASSERT_TRUE(file.SetFileSize64(1));
    EXPECT_TRUE(file.GetFileSize64(size));
    EXPECT_EQ(size, 1u);
    file.CloseFile();
    EXPECT_FALSE(file.GetFileSize64(size));
    // A failed measurement stores all ones in the result, so the old size does not linger there.
    EXPECT_EQ(size, ~0ull);
}

TEST(ZebCommonFile, CopiesWholeOrReportsFailure)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    VellTest::TempDir dir;
    std::string source = dir.file("random");
    {
        // Random bytes make a lost, repeated or misplaced block visible, which a uniform fill
        // would hide.
        std::ifstream random("/dev/urandom", std::ios::binary);
        std::string bytes(10u << 20, '\0');
        random.read(&bytes[0], static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(random.good());
        writeFile(source, bytes);
    }
    const std::string original = readFile(source);
    ASSERT_EQ(original.size(), 10u << 20);

    EXPECT_TRUE(F::Copy(wide(source).c_str(), wide(dir.file("copy")).c_str()));
    // The strings are compared inside EXPECT_TRUE so that a mismatch does not print 10 MiB of
    // bytes.
    EXPECT_TRUE(readFile(dir.file("copy")) == original);
    // This device opens normally but fails each write for lack of space, so the copy must notice
    // errors after a successful open.
    EXPECT_FALSE(F::Copy(wide(source).c_str(), L"/dev/full"));
    EXPECT_FALSE(F::Copy(wide(dir.file("missing")).c_str(), wide(dir.file("never")).c_str()));
    EXPECT_FALSE(exists(dir.file("never")));
    EXPECT_FALSE(F::Copy(wide(source).c_str(), L"/proc/not-a-file"));
    // A copy onto the source itself would empty it first.
    EXPECT_FALSE(F::Copy(wide(source).c_str(), wide(source).c_str()));
    // The alias has another name but leads to the same file, so comparing path texts would not be
    // enough to protect the source.
    std::filesystem::create_symlink(source, dir.file("alias"));
    EXPECT_FALSE(F::Copy(wide(source).c_str(), wide(dir.file("alias")).c_str()));
    EXPECT_TRUE(readFile(source) == original);

    // A move whose copy fails keeps its source.
    EXPECT_FALSE(F::Move(wide(source).c_str(), L"/proc/not-a-file"));
    EXPECT_TRUE(readFile(source) == original);
    EXPECT_TRUE(F::Move(wide(source).c_str(), wide(dir.file("moved")).c_str()));
    EXPECT_FALSE(exists(source));
    EXPECT_TRUE(readFile(dir.file("moved")) == original);

    // Across file systems the move copies and then removes the source.
    struct stat here;
    struct stat shm;
    // The block runs only when the two places lie on different devices, since a plain rename
    // cannot cross them; elsewhere it is skipped without failing.
    if (stat(dir.path().c_str(), &here) == 0 && stat("/dev/shm", &shm) == 0 && here.st_dev != shm.st_dev &&
        access("/dev/shm", W_OK) == 0) {
        // The process id keeps simultaneous runs apart, and the file is removed by hand because it
        // lies outside the test's directory.
        std::string away = "/dev/shm/zeb-move-" + std::to_string(getpid());
        EXPECT_TRUE(F::Move(wide(dir.file("moved")).c_str(), wide(away).c_str()));
        EXPECT_FALSE(exists(dir.file("moved")));
        EXPECT_TRUE(readFile(away) == original);
        std::filesystem::remove(away);
    }
}

TEST(ZebCommonFile, DirectoriesPermissionsAndTemporaryNames)
{
    VellTest::TempDir dir;
    std::wstring sub = wide(dir.file("sub"));
    EXPECT_TRUE(F::MkDir(sub.c_str()));
    EXPECT_FALSE(F::MkDir(sub.c_str()));
    struct stat info;
    ASSERT_EQ(stat(dir.file("sub").c_str(), &info), 0);
    // The new directory must grant nothing to users outside its owner and group.
    EXPECT_EQ(info.st_mode & 0007, 0u);
    EXPECT_TRUE(F::RmDir(sub.c_str()));
    EXPECT_FALSE(F::IsDirectory(sub.c_str()));

    std::string plain = dir.file("plain");
    writeFile(plain, "x");
    // The mode is set outright so that the umask of the machine cannot change the expected
    // numbers.
    chmod(plain.c_str(), 0664);
    EXPECT_TRUE(F::FileExists(wide(plain).c_str()));
    EXPECT_TRUE(F::FileExists(wide(dir.path() + "\\").c_str()));
    EXPECT_FALSE(F::FileExists(wide(dir.file("missing")).c_str()));
    EXPECT_TRUE(F::Chmod(wide(plain).c_str(), false));
    ASSERT_EQ(stat(plain.c_str(), &info), 0);
    // Only the owner's write bit is cleared, 0664 becoming 0464; the group keeps its own, and the
    // next call restores the owner's.
    EXPECT_EQ(info.st_mode & 0777, 0464u);
    EXPECT_TRUE(F::Chmod(wide(plain).c_str(), true));
    ASSERT_EQ(stat(plain.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0664u);
    std::wstring missing = wide(dir.file("missing"));
    // Chmod on a missing file raises with the path, unlike Delete below, which answers false the
    // second time.
    EXPECT_ZEB_THROW(F::Chmod(missing.c_str(), true), 519, missing);
    EXPECT_TRUE(F::Delete(wide(plain).c_str(), true));
    EXPECT_FALSE(F::Delete(wide(plain).c_str(), true));

    wchar_t* name = nullptr;
    ASSERT_TRUE(F::GetTempFile(&name, wide(dir.path()).c_str()));
    std::wstring temp(name);
    // The name is an array handed over to the caller, so it is copied and then freed.
    delete[] name;
    std::wstring prefix = wide(dir.path() + "/idf");
    EXPECT_EQ(temp.compare(0, prefix.size(), prefix), 0);
    // Six characters follow the fixed prefix, and no file exists under the finished name; creating
    // it is left to the caller.
    EXPECT_EQ(temp.size(), prefix.size() + 6);
    EXPECT_FALSE(F::FileExists(temp.c_str()));
    EXPECT_FALSE(F::GetTempFile(nullptr, nullptr));
}

TEST(ZebCommonFile, PathsThatCannotBeConvertedRaise)
{
    F file;
    F::ErrorCode error = F::IDF_SUCCESS;
    // A lone surrogate has no valid encoding as a narrow path, so it fails conversion just as a
    // null pointer does, and both must raise 426 before any file is touched.
    const wchar_t surrogate[] = {L'/', static_cast<wchar_t>(0xD800), L'\0'};
    for (const wchar_t* path : {static_cast<const wchar_t*>(nullptr), surrogate}) {
        EXPECT_ZEB_THROW(F::FileExists(path), 426);
        EXPECT_ZEB_THROW(F::IsDirectory(path), 426);
        EXPECT_ZEB_THROW(F::Delete(path, false), 426);
        EXPECT_ZEB_THROW(F::MkDir(path), 426);
        EXPECT_ZEB_THROW(file.OpenFile(path, F::IDF_OPEN_READ, error), 426);
        EXPECT_ZEB_THROW(F::Copy(path, L"/tmp/x"), 426);
    }
    // This helper takes narrow paths and answers null where the others raise: for null arguments
    // and for a path that is not a directory. The root comes back as a single slash, with no
    // second one added.
    EXPECT_EQ(F::get_fulpath_folder(nullptr, nullptr), nullptr);
    char buffer[12289];
    EXPECT_EQ(F::get_fulpath_folder("/proc/self/status", buffer), nullptr);
    EXPECT_EQ(std::string(F::get_fulpath_folder("/tmp/..", buffer)), "/");
}
