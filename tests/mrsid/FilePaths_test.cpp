// LTFileSpec paths (joins, path arithmetic, copies) and the file utilities against the shell's
// own answers (command -v, find) and the system's status calls.

#include "MrSidTestSupport.h"

#include "mrsid/lt_fileSpec.h"
#include "mrsid/lt_fileUtils.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace FilePaths_test {

using namespace DororoDire;

namespace {

// Exercises LTFileSpec and LTFileUtils on real temporary directories and compares the outcome with
// literal expectations, shell commands or direct system calls. The helpers turn paths and
// directory listings into strings and sets, write and read small files, and change the environment
// or the working directory for one scope. Those two settings belong to the whole process, so a
// scope has to end before code that relies on the old values runs. Expected paths tell two empty
// forms apart: "<empty>" stands for a path without text, whose n_str() is null, and "" for a path
// with an empty text.
std::string pathOf(LTFileSpec const& fileName)
{
    char const* s = fileName.n_str();
    return s != nullptr ? s : "<empty>";
}

// The first line that a shell command prints.
std::string shellLine(std::string const& command)
{
    // A command that cannot start or prints nothing gives an empty string. A line longer than
    // 4,095 characters is cut.
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return std::string();
    char line[4096] = {};
    if (std::fgets(line, sizeof line, pipe) == nullptr)
        line[0] = '\0';
    ::pclose(pipe);
    std::string s(line);
    if (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s;
}

// Collects all the lines into a set, because a directory listing has no fixed order. A file name
// containing a newline would appear as two entries.
std::set<std::string> shellLines(std::string const& command)
{
    std::set<std::string> lines;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return lines;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string s(line);
        if (!s.empty() && s.back() == '\n')
            s.pop_back();
        lines.insert(s);
    }
    ::pclose(pipe);
    return lines;
}

// Duplicates collapse in the set, so a caller that must notice them has to compare the vector's
// size as well.
std::set<std::string> pathsOf(std::vector<LTFileSpec> const& fileNames)
{
    std::set<std::string> paths;
    for (LTFileSpec const& s : fileNames)
        paths.insert(pathOf(s));
    return paths;
}

// The stream is a temporary and closes at the end of the statement, so the bytes can be read by
// the next one. An existing file is replaced.
void writeFile(std::string const& path, std::string const& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// A file that cannot be opened reads as an empty string, so a comparison with non-empty content
// fails for a missing file too.
std::string readFile(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sets or unsets an environment variable for a scope.
class ScopedEnv {
public:
    ScopedEnv(char const* name, char const* value) : mName(name)
    {
        // The old value is copied before the change, because the pointer from getenv may no longer
        // hold after setenv or unsetenv.
        if (char const* old = std::getenv(name))
            mOld = old;
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        // A variable that did not exist is removed again; setting it to an empty text would leave
        // a different environment behind.
        if (mOld)
            ::setenv(mName.c_str(), mOld->c_str(), 1);
        else
            ::unsetenv(mName.c_str());
    }

private:
    std::string mName;
    // No value means that the variable was not set, which differs from set but empty.
    std::optional<std::string> mOld;
};

// Works in another directory for a scope.
class ScopedCwd {
public:
    explicit ScopedCwd(std::string const& dir)
    {
        char buffer[4096];
        // If the current directory cannot be determined, the scope ends in the root directory.
        mOld = ::getcwd(buffer, sizeof buffer) != nullptr ? buffer : "/";
        EXPECT_EQ(::chdir(dir.c_str()), 0);
    }
    // Objects are destroyed in reverse order, so a TempDir declared before this one still exists
    // when the process leaves its directory.
    ~ScopedCwd() { EXPECT_EQ(::chdir(mOld.c_str()), 0); }

private:
    std::string mOld;
};

TEST(LTFileSpec, Joins)
{
    struct Case {
        char const* p1;
        char const* p2;
        char const* p3;
        char const* path;
    };
    Case const cases[] = {
        {"dir", "file.sid", nullptr, "dir/file.sid"},
        {"dir//", "x", "y", "dir/x/y"},     // a run of separators becomes one '/'
        {"dir", nullptr, "y", "dir"},       // a third part needs a second
        {"a/", "/b", nullptr, "a//b"},      // separators starting a part stay
        {"a\\\\", "b", nullptr, "a/b"},     // '\' counts as a separator
        {"a/\\/", "b\\", "c", "a/b/c"},     // mixed runs, also between second and third
        {"", "x", nullptr, "/x"},           // nothing before the join but the '/'
        {"dir", "", "", "dir/"},            // empty parts still join
        {"only", nullptr, nullptr, "only"},
        {nullptr, "x", nullptr, "<empty>"}, // no first part: the empty path
    };
    for (Case const& c : cases) {
        // The null parts are replaced for the trace message, since a std::string cannot be built
        // from a null pointer.
        SCOPED_TRACE(std::string(c.p1 ? c.p1 : "null") + " + " + (c.p2 ? c.p2 : "null") + " + " + (c.p3 ? c.p3 : "null"));
        EXPECT_EQ(pathOf(LTFileSpec(c.p1, c.p2, c.p3)), c.path);
        // The object starts with another path so that setUTF8 has to replace it completely; a null
        // first part must clear "old.sid" as well.
        LTFileSpec fileName("old.sid");
        fileName.setUTF8(c.p1, c.p2, c.p3);
        EXPECT_EQ(pathOf(fileName), c.path);
    }

    // The mixed forms join LTFileSpec paths with native or wide texts.
    LTFileSpec const dir("maps/"), sub("tiles");
    EXPECT_EQ(pathOf(LTFileSpec(dir, sub)), "maps/tiles");
    EXPECT_EQ(pathOf(LTFileSpec(dir, sub, LTFileSpec("a.sid"))), "maps/tiles/a.sid");
    EXPECT_EQ(pathOf(LTFileSpec(dir, sub, "a.sid")), "maps/tiles/a.sid");
    EXPECT_EQ(pathOf(LTFileSpec(dir, sub, L"a.sid")), "maps/tiles/a.sid");
    EXPECT_EQ(pathOf(LTFileSpec(dir, "tiles", "a.sid")), "maps/tiles/a.sid");
    EXPECT_EQ(pathOf(LTFileSpec(dir, L"tiles", L"a.sid")), "maps/tiles/a.sid");
    EXPECT_EQ(pathOf(LTFileSpec(L"maps", L"tiles")), "maps/tiles");
}

TEST(LTFileSpec, WideAndUTF8Copies)
{
    // Four-byte characters: a buffer of three bytes per character would cut the path short and
    // name another file.
    LTFileSpec const maps(L"\U0001F5FA\U0001F5FA", L"\u00e9t\u00e9.sid");
    // Each map sign takes four bytes in UTF-8 and each accented letter two, so the first part
    // alone needs 8 bytes for two characters.
    EXPECT_EQ(pathOf(maps), "\xF0\x9F\x97\xBA\xF0\x9F\x97\xBA/\xC3\xA9t\xC3\xA9.sid");
    ASSERT_NE(maps.w_str(), nullptr);
    EXPECT_EQ(std::wstring(maps.w_str()), L"\U0001F5FA\U0001F5FA/\u00e9t\u00e9.sid");
    // Compares the addresses and not the texts: the second call must return the same copy.
    EXPECT_EQ(maps.n_str(), maps.n_str()); // made once

    // A wide part converts up to its first ill-formed character (a lone surrogate).
    wchar_t const broken[] = {L'a', static_cast<wchar_t>(0xD800), L'b', 0};
    EXPECT_EQ(pathOf(LTFileSpec(broken)), "a");

    // The empty path has no copies.
    LTFileSpec const empty;
    EXPECT_EQ(empty.n_str(), nullptr);
    EXPECT_EQ(empty.w_str(), nullptr);

    // Parts may point into the object's own texts.
    LTFileSpec fileName("dir/name.sid");
    // Both arguments point into the text being replaced. The new path must be complete before the
    // old text is released, or the join would read freed memory.
    fileName.setUTF8(fileName.n_str(), fileName.basename());
    EXPECT_EQ(pathOf(fileName), "dir/name.sid/name.sid");
    // The suffix "sid" is read from the same text it replaces, so the path must come out
    // unchanged.
    fileName.replaceSuffix(fileName.getSuffix());
    EXPECT_EQ(pathOf(fileName), "dir/name.sid/name.sid");
    fileName.set(fileName.n_str(), "x");
    EXPECT_EQ(pathOf(fileName), "dir/name.sid/name.sid/x");
}

TEST(LTFileSpec, PathArithmetic)
{
    struct Case {
        char const* path; // null: the empty path
        char const* dirname;
        char const* basename;
        char const* suffix;
        bool absolute;
    };
    // Only the last separator is cut off, so "a//b" leaves "a/". A trailing separator stays with
    // the base name: "a/b/" splits into "a" and "b/". Paths made only of separators keep "/" as
    // their directory, and a name without a separator has ".".
    Case const cases[] = {
        {"a/b/c.sid", "a/b", "c.sid", "sid", false},
        {"a/b/", "a", "b/", "", false},
        {"a//b", "a/", "b", "", false},
        {"/a", "/", "a", "", true},
        {"/", "/", "/", "", true},
        {"//", "/", "//", "", true},
        {"c", ".", "c", "", false},
        {"", ".", "", "", false},
        {nullptr, ".", "", "", false},
        {"d.x/c", "d.x", "c", "", false},  // a dotted directory gives no suffix
        {"a\\b.tif", "a", "b.tif", "tif", false},
        {"a/b.c/", "a", "b.c/", "", false}, // nothing after the last separator
        {"x.tar.gz", ".", "x.tar.gz", "gz", false},
        {"/usr/.hidden", "/usr", ".hidden", "hidden", true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.path ? c.path : "empty path");
        LTFileSpec const fileName = c.path != nullptr ? LTFileSpec(c.path) : LTFileSpec();
        EXPECT_EQ(pathOf(fileName.dirname()), c.dirname);
        // The contents are compared. Even the empty path gives an empty text here and not a null
        // pointer.
        EXPECT_STREQ(fileName.basename(), c.basename);
        EXPECT_STREQ(fileName.getSuffix(), c.suffix);
        EXPECT_EQ(fileName.absolute(), c.absolute);
    }
}

TEST(LTFileSpec, SuffixReplacement)
{
    struct Case {
        char const* path; // null: the empty path
        char const* suffix;
        char const* replaced;
        char const* removed;
    };
    // Only the last dot of the last name counts, so "a.b.c" becomes "a.b.x". "img." already has a
    // dot with nothing after it, which is reused on replacement and dropped on removal. A null
    // suffix removes the text but leaves the dot, and the empty path gains a text on replacement
    // but stays empty on removal.
    Case const cases[] = {
        {"a/b.tif", "tfw", "a/b.tfw", "a/b"},
        {"a/b", "tfw", "a/b.tfw", "a/b"},
        {"a.b.c", "x", "a.b.x", "a.b"},
        {"d.x/c", "tfw", "d.x/c.tfw", "d.x/c"}, // the directory's dot is no suffix
        {"img.", "sdw", "img.sdw", "img"},
        {"a.b", nullptr, "a.", "a"},
        {nullptr, "tfw", ".tfw", "<empty>"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.path ? c.path : "empty path");
        LTFileSpec replaced = c.path != nullptr ? LTFileSpec(c.path) : LTFileSpec();
        // Copied before the replacement, so both operations start from the same path and changing
        // one object must not reach the other.
        LTFileSpec removed = replaced;
        replaced.replaceSuffix(c.suffix);
        EXPECT_EQ(pathOf(replaced), c.replaced);
        removed.removeSuffix();
        EXPECT_EQ(pathOf(removed), c.removed);
    }
}

TEST(LTFileSpec, EqualityAndAssignment)
{
    EXPECT_TRUE(LTFileSpec() == LTFileSpec());
    // A path with an empty text is not equal to one without text, whichever side it stands on.
    EXPECT_TRUE(LTFileSpec() != LTFileSpec(""));
    EXPECT_TRUE(LTFileSpec("") != LTFileSpec());
    EXPECT_TRUE(LTFileSpec("a/b") == LTFileSpec("a", "b"));
    // Comparison respects case.
    EXPECT_TRUE(LTFileSpec("a/b") != LTFileSpec("a/B"));

    LTFileSpec fileName("first.sid");
    // Kept across the self-assignment below; an assignment that released its own text first would
    // leave this pointer dangling.
    char const* native = fileName.n_str();
    LTFileSpec const& self = fileName;
    fileName = self;
    EXPECT_EQ(fileName.n_str(), native); // self-assignment keeps everything
    fileName = LTFileSpec("second.sid");
    EXPECT_EQ(pathOf(fileName), "second.sid");
    fileName = LTFileSpec();
    EXPECT_EQ(fileName.n_str(), nullptr);
    LTFileSpec const copy(LTFileSpec("third.sid"));
    EXPECT_EQ(pathOf(copy), "third.sid");
}

TEST(LTFileSpec, CopiesMadeOnceAcrossThreads)
{
    // Every thread must get the one copy; a second copy made at the same time would leak.
    for (int round = 0; round < 20; ++round) {
        // A new object in each round, because the copies are made on first use and later calls
        // could no longer collide.
        LTFileSpec const fileName("shared/path/name.sid");
        std::vector<char const*> natives(8);
        std::vector<wchar_t const*> wides(8);
        std::vector<std::thread> threads;
        // Each thread writes only its own element of the two vectors, so these need no lock. The
        // index is captured by value, since the loop goes on changing it while the threads run.
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&, t] {
                natives[t] = fileName.n_str();
                wides[t] = fileName.w_str();
            });
        // All the threads must have finished before their results are compared and the vectors go
        // out of scope.
        for (std::thread& t : threads)
            t.join();
        for (int t = 1; t < 8; ++t) {
            EXPECT_EQ(natives[t], natives[0]);
            EXPECT_EQ(wides[t], wides[0]);
        }
    }
}

TEST(LTFileUtils, FullPath)
{
    LTFileSpec out;
    EXPECT_EQ(LTFileUtils::getFullPath("ls", out), 0u);
    EXPECT_EQ(pathOf(out), shellLine("command -v ls"));

    {
        // Empty entries are skipped; the first directory that has the name wins.
        ScopedEnv path("PATH", "::/nonexistent-dir::/usr/bin:/bin:");
        // The expected directory depends on the system; /usr/bin comes first in the PATH above and
        // wins if it has the program.
        std::string const expected = LTFileUtils::fileExists("/usr/bin/ls") ? "/usr/bin/ls" : "/bin/ls";
        EXPECT_EQ(LTFileUtils::getFullPath("ls", out), 0u);
        EXPECT_EQ(pathOf(out), expected);
        EXPECT_EQ(LTFileUtils::getFullPath("no-such-program-here", out), 1u);
        // A failed search leaves a path with an empty text, not one without text, and nothing of
        // the earlier success.
        EXPECT_EQ(pathOf(out), "");
    }
    {
        ScopedEnv path("PATH", nullptr);
        EXPECT_EQ(LTFileUtils::getFullPath("ls", out), 1u);
    }

    VellTest::TempDir dir;
    // The file is created without execute permission, and it is still found: for a name with a
    // directory, existence is enough.
    writeFile(dir.file("tool"), "x");
    EXPECT_EQ(LTFileUtils::getFullPath(dir.file("tool").c_str(), out), 0u);
    EXPECT_EQ(pathOf(out), dir.file("tool"));
    EXPECT_EQ(LTFileUtils::getFullPath(dir.file("missing").c_str(), out), 1u);
    {
        ScopedCwd cwd(dir.path());
        // A name containing a separator is resolved from the current directory and not searched in
        // PATH. It is joined as given, so the "./" stays in the result.
        EXPECT_EQ(LTFileUtils::getFullPath("./tool", out), 0u);
        EXPECT_EQ(pathOf(out), pathOf(LTFileUtils::cwd()) + "/./tool");
        EXPECT_EQ(LTFileUtils::getFullPath("sub/tool", out), 1u);
    }
    EXPECT_EQ(LTFileUtils::getFullPath(nullptr, out), 1u);
    EXPECT_EQ(LTFileUtils::getFullPath("", out), 1u);
}

TEST(LTFileUtils, ContentsMatchFind)
{
    VellTest::TempDir scratch, outside;
    std::string const root = scratch.path();
    writeFile(root + "/plain.sid", "abc");
    writeFile(root + "/.hidden", "");
    writeFile(outside.file("target"), "t");
    ASSERT_EQ(::mkdir((root + "/sub").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((root + "/empty dir").c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo((root + "/fifo").c_str(), 0600), 0);                       // neither kind
    ASSERT_EQ(::symlink(outside.file("target").c_str(), (root + "/to-file").c_str()), 0);
    ASSERT_EQ(::symlink(outside.path().c_str(), (root + "/to-dir").c_str()), 0);
    ASSERT_EQ(::symlink((root + "/gone").c_str(), (root + "/dangling").c_str()), 0); // unreadable status

    // Links are followed, as find -L does.
    std::vector<LTFileSpec> files{LTFileSpec("kept")}, dirs;
    ASSERT_EQ(LTFileUtils::getContents(LTFileSpec(root.c_str()), files, dirs), 0u);
    // The depth limits leave out the root itself and anything below its direct entries. The path
    // is quoted for the shell.
    std::set<std::string> expectedFiles = shellLines("find -L '" + root + "' -mindepth 1 -maxdepth 1 -type f");
    expectedFiles.insert("kept"); // appended, not cleared
    EXPECT_EQ(pathsOf(files), expectedFiles);
    EXPECT_EQ(pathsOf(dirs), shellLines("find -L '" + root + "' -mindepth 1 -maxdepth 1 -type d"));
    // These are "sub", "empty dir" and the link "to-dir". The size also shows that "." and ".."
    // are left out and that no entry is listed twice, which the sets would hide.
    EXPECT_EQ(dirs.size(), 3u);

    // A plain file, a missing name and the empty path all end in the same status as a directory
    // that cannot be listed.
    EXPECT_EQ(LTFileUtils::getContents(LTFileSpec((root + "/plain.sid").c_str()), files, dirs), 3033u);
    EXPECT_EQ(LTFileUtils::getContents(LTFileSpec((root + "/missing").c_str()), files, dirs), 3033u);
    EXPECT_EQ(LTFileUtils::getContents(LTFileSpec(), files, dirs), 3033u);
}

TEST(LTFileUtils, DirectoriesCreatedAndDeleted)
{
    VellTest::TempDir scratch, outside;
    // These files lie outside the tree to be deleted and are reached from it only by links; their
    // contents are checked afterwards.
    writeFile(outside.file("keep.sid"), "precious");
    ASSERT_EQ(::mkdir(outside.file("inner").c_str(), 0755), 0);
    writeFile(outside.file("inner/keep.tfw"), "also");

    LTFileSpec const root(scratch.file("a").c_str());
    LTFileSpec const deep(root, "b", "c");
    EXPECT_EQ(LTFileUtils::createDirectory(deep, false), 3032u); // no parents
    EXPECT_EQ(LTFileUtils::createDirectory(deep, true), 0u);
    EXPECT_TRUE(LTFileUtils::isDirectory(deep));
    EXPECT_EQ(LTFileUtils::createDirectory(deep, false), 0u); // exists
    // A path with an empty text counts as done, while the path without text on the next line is
    // refused even when parents may be created.
    EXPECT_EQ(LTFileUtils::createDirectory(LTFileSpec(""), false), 0u);
    EXPECT_EQ(LTFileUtils::createDirectory(LTFileSpec(), true), 3032u);
    writeFile(scratch.file("a/file"), "x");
    // The name exists but is a plain file, so existence alone does not count as success.
    EXPECT_EQ(LTFileUtils::createDirectory(LTFileSpec(scratch.file("a/file").c_str()), false), 3032u);

    // A tree with files, an empty directory and links out of it.
    writeFile(scratch.file("a/b/c/leaf.sid"), "leaf");
    ASSERT_EQ(::mkdir(scratch.file("a/empty").c_str(), 0755), 0);
    // A recursive deletion that followed this link would empty the other directory. The link
    // itself has to be removed instead.
    ASSERT_EQ(::symlink(outside.path().c_str(), scratch.file("a/b/outside").c_str()), 0);
    ASSERT_EQ(::symlink(outside.file("keep.sid").c_str(), scratch.file("a/keep-link").c_str()), 0);

    EXPECT_EQ(LTFileUtils::deleteDir(root, false), 3030u); // not empty
    // A link given as the directory is not one: nothing behind it is touched.
    EXPECT_EQ(LTFileUtils::deleteDir(LTFileSpec(scratch.file("a/b/outside").c_str()), true), 3030u);
    EXPECT_EQ(LTFileUtils::deleteDir(root, true), 0u);
    EXPECT_FALSE(LTFileUtils::fileExists(root));
    EXPECT_EQ(readFile(outside.file("keep.sid")), "precious");
    EXPECT_EQ(readFile(outside.file("inner/keep.tfw")), "also");
    // The two modes fail differently on a missing directory: the recursive one at listing it, the
    // plain one at removing it.
    EXPECT_EQ(LTFileUtils::deleteDir(root, true), 3033u); // gone: cannot be listed
    EXPECT_EQ(LTFileUtils::deleteDir(root, false), 3030u);

    // A parent chain that ends in a name which is its own parent stops there.
    {
        // On POSIX systems '\' is an ordinary character in file names, so these entries land in
        // the current directory, which is therefore moved to the scratch one.
        ScopedCwd cwd(scratch.path());
        EXPECT_EQ(LTFileUtils::createDirectory(LTFileSpec("\\x"), true), 0u);
        EXPECT_TRUE(LTFileUtils::isDirectory(LTFileSpec("\\x")));
    }
}

TEST(LTFileUtils, TempFiles)
{
    VellTest::TempDir scratch;
    LTFileSpec made;
    {
        // With both variables unset the file goes to /tmp.
        ScopedEnv tmpdir("TMPDIR", nullptr), temp("TEMP", nullptr);
        ASSERT_EQ(LTFileUtils::createTempFile(LTFileSpec(), nullptr, made), 0u);
        std::string const path = pathOf(made);
        // A null prefix becomes "lti", followed by six characters that make the name unique.
        EXPECT_EQ(path.size(), std::strlen("/tmp/lti") + 6);
        EXPECT_EQ(path.rfind("/tmp/lti", 0), 0u) << path;
        // Only the owner may read and write the file.
        EXPECT_EQ(shellLine("stat -c %a '" + path + "'"), "600");
        EXPECT_EQ(LTFileUtils::getFileSize(made), 0);
        // This file lies in /tmp and not in the scratch directory, so the test has to remove it
        // itself.
        EXPECT_EQ(LTFileUtils::deleteFile(made), 0u);

        // The empty path counts as no directory.
        ASSERT_EQ(LTFileUtils::createTempFile(LTFileSpec(""), "x", made), 0u);
        EXPECT_EQ(pathOf(made).rfind("/tmp/x", 0), 0u);
        LTFileUtils::deleteFile(made);
    }
    {
        ScopedEnv tmpdir("TMPDIR", nullptr), temp("TEMP", scratch.path().c_str());
        ASSERT_EQ(LTFileUtils::createTempFile(LTFileSpec(), "sid", made), 0u);
        EXPECT_EQ(pathOf(made.dirname()), scratch.path());
        EXPECT_EQ(std::string(made.basename()).rfind("sid", 0), 0u);
    }
    {
        // TMPDIR comes before TEMP; a missing directory gives way to the current one.
        ScopedEnv tmpdir("TMPDIR", scratch.file("missing").c_str()), temp("TEMP", "/");
        ScopedCwd cwd(scratch.path());
        ASSERT_EQ(LTFileUtils::createTempFile(LTFileSpec(), nullptr, made), 0u);
        // TEMP names an existing directory but is not consulted once TMPDIR is set, even though
        // TMPDIR's directory is missing.
        EXPECT_EQ(pathOf(made.dirname()), ".");
        // The returned path is relative to the current directory, so its existence is checked
        // through the scratch directory's full path.
        EXPECT_TRUE(LTFileUtils::fileExists(LTFileSpec(scratch.path().c_str(), made.basename())));
    }
    LTFileSpec const given(scratch.file("given").c_str());
    ASSERT_EQ(LTFileUtils::createDirectory(given, false), 0u);
    ASSERT_EQ(LTFileUtils::createTempFile(given, "t", made), 0u);
    EXPECT_EQ(made.dirname(), given);
    // Two calls never name the same file.
    LTFileSpec other;
    ASSERT_EQ(LTFileUtils::createTempFile(given, "t", other), 0u);
    EXPECT_NE(made, other);
    // A directory argument naming a file cannot hold the file.
    EXPECT_EQ(LTFileUtils::createTempFile(made, "t", other), 3037u);
}

TEST(LTFileUtils, FilesCopiedMovedAndExamined)
{
    VellTest::TempDir scratch;
    std::string bytes;
    for (int i = 0; i < 2500; ++i) // spans three 1,024-byte blocks
        bytes += static_cast<char>(i * 7);
    writeFile(scratch.file("src"), bytes);
    LTFileSpec const src(scratch.file("src").c_str()), dst(scratch.file("dst").c_str());

    EXPECT_EQ(LTFileUtils::copyFile(src, dst), 0u);
    EXPECT_EQ(readFile(scratch.file("dst")), bytes);
    // The destination already exists, and its size is still 2,500 further down: a missing source
    // must be noticed before the destination is truncated.
    EXPECT_EQ(LTFileUtils::copyFile(LTFileSpec(scratch.file("none").c_str()), dst), 1u);
    EXPECT_EQ(LTFileUtils::copyFile(src, LTFileSpec(scratch.file("no/dir").c_str())), 1u);
    // Copying a file onto itself, also under another name, keeps it.
    ASSERT_EQ(::link(scratch.file("src").c_str(), scratch.file("hard").c_str()), 0);
    EXPECT_EQ(LTFileUtils::copyFile(src, src), 1u);
    EXPECT_EQ(LTFileUtils::copyFile(src, LTFileSpec(scratch.file("hard").c_str())), 1u);
    EXPECT_EQ(readFile(scratch.file("src")), bytes);

    struct stat info;
    ASSERT_EQ(::stat(scratch.file("src").c_str(), &info), 0);
    LTFileStat stats{};
    EXPECT_EQ(LTFileUtils::getStats(src, stats), 0u);
    EXPECT_EQ(stats.size, 2500);
    // The times are compared as int, so the system's values are narrowed in the same way.
    EXPECT_EQ(stats.modificationTime, static_cast<int>(info.st_mtime));
    EXPECT_EQ(stats.changeTime, static_cast<int>(info.st_ctime));
    EXPECT_FALSE(stats.isDirectory);
    // Nothing reads the file between the stat call above and this query, as a read could move its
    // access time.
    EXPECT_EQ(LTFileUtils::getAccessTime(src), static_cast<int>(info.st_atime));
    EXPECT_EQ(LTFileUtils::getStats(LTFileSpec(scratch.path().c_str()), stats), 0u);
    EXPECT_TRUE(stats.isDirectory);
    LTFileSpec const missing(scratch.file("missing").c_str());
    EXPECT_EQ(LTFileUtils::getStats(missing, stats), 3035u);
    // -1 marks a missing file, since 0 is the size of an empty one. The access time has no such
    // separate value and gives 0.
    EXPECT_EQ(LTFileUtils::getFileSize(missing), -1);
    EXPECT_EQ(LTFileUtils::getAccessTime(missing), 0);
    EXPECT_FALSE(LTFileUtils::isDirectory(missing));
    EXPECT_FALSE(LTFileUtils::fileExists(missing));
    EXPECT_FALSE(LTFileUtils::fileExists(static_cast<char const*>(nullptr)));
    // Here too the two empty forms differ: a path with an empty text is valid, one without text is
    // not.
    EXPECT_TRUE(LTFileUtils::isValidPath(LTFileSpec("")));
    EXPECT_FALSE(LTFileUtils::isValidPath(LTFileSpec()));

    // A missing file is created empty, but a missing parent directory is not created, as the last
    // touch in this group shows.
    EXPECT_EQ(LTFileUtils::touch(missing), 0u);
    EXPECT_EQ(LTFileUtils::getFileSize(missing), 0);
    EXPECT_EQ(LTFileUtils::touch(dst), 0u); // appends nothing
    EXPECT_EQ(LTFileUtils::getFileSize(dst), 2500);
    EXPECT_EQ(LTFileUtils::touch(LTFileSpec(scratch.file("no/dir").c_str())), 1u);

    LTFileSpec const moved(scratch.file("moved").c_str());
    EXPECT_EQ(LTFileUtils::moveFile(dst, moved), 0u);
    EXPECT_EQ(LTFileUtils::getFileSize(moved), 2500);
    // The source is gone after the first move, so the second fails and leaves the moved file to be
    // deleted below.
    EXPECT_EQ(LTFileUtils::moveFile(dst, moved), 3031u);
    EXPECT_EQ(LTFileUtils::moveFile(LTFileSpec(), moved), 3031u);
    EXPECT_EQ(LTFileUtils::deleteFile(moved), 0u);
    EXPECT_EQ(LTFileUtils::deleteFile(moved), 3030u);
    EXPECT_EQ(LTFileUtils::deleteFile(static_cast<char const*>(nullptr)), 3030u);

    EXPECT_EQ(LTFileUtils::open(src, nullptr), nullptr);
    EXPECT_EQ(LTFileUtils::open(LTFileSpec(), "rb"), nullptr);
    FILE* f = LTFileUtils::open(src, "rb");
    ASSERT_NE(f, nullptr);
    // The old stream is given up to reopen and must not be used or closed separately; the single
    // fclose below closes the one returned.
    f = LTFileUtils::reopen(missing, "rb", f);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::fgetc(f), EOF); // now the empty file
    std::fclose(f);

    char buffer[4096];
    ASSERT_NE(::getcwd(buffer, sizeof buffer), nullptr);
    EXPECT_EQ(pathOf(LTFileUtils::cwd()), buffer);
}

} // namespace

} // namespace FilePaths_test
