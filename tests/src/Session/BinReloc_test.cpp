// Locating loaded code from the process's memory map, the path functions, the per-thread store,
// and loading the library from a directory of its own.
#include "FrontRun.h"
#include "TestSupport.h"

#include "src/Session/BinReloc.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <dlfcn.h>

#if defined(__SANITIZE_ADDRESS__)
// Exercises the br_ functions inside the test process, and loads the library in a process of its
// own for the directory test. Most calls hand the caller an allocated string, so the tests pass
// results through taken, which copies and frees them; pointers given to br_thread_local_store stay
// with the store instead. LoadedCopy supplies a library whose file can be deleted while its code
// is still mapped. Expected paths are made canonical first, because results are compared as exact
// text.
extern "C" int __sanitizer_get_ownership(const volatile void* p);
#endif

namespace {

// These strings are released with free, so unique_ptr's default delete would be the wrong
// deallocator.
struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};
using Owned = std::unique_ptr<char, FreeDeleter>;

// Takes ownership of text: the copy is built before owned frees the buffer on return. A null
// becomes "(null)", so an unexpected failure shows as a mismatch rather than building a string
// from null.
std::string taken(char* text)
{
    Owned owned(text);
    return text != nullptr ? std::string(text) : std::string("(null)");
}

using VellTest::canonical;

// A copy of the probe library at dir/lib/libprobe.so, loaded; unloaded when the object goes.
class LoadedCopy {
public:
    explicit LoadedCopy(const std::string& dir)
    {
        // The directory must exist before canonical can resolve it.
        std::filesystem::create_directories(dir + "/lib");
        path = canonical(dir + "/lib") + "/libprobe.so";
        std::filesystem::copy_file(VELL_LOCATE_PROBE, path);
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        // After a failed load no dlsym runs, so the loader's message is still there for the test's
        // dlerror to print.
        if (handle != nullptr) {
            function = dlsym(handle, "vell_locate_probe");
            text = dlsym(handle, "vell_locate_probe_text");
        }
    }
    ~LoadedCopy()
    {
        if (handle != nullptr)
            dlclose(handle);
    }

    std::string path;
    void* handle = nullptr;
    void* function = nullptr;
    void* text = nullptr;
};

} // namespace

TEST(BrLocate, FindsTheLibraryThatHoldsAnAddress)
{
    std::string library = canonical(VELL_LIBRARY_FILE);
    EXPECT_EQ(taken(br_locate(reinterpret_cast<void*>(&br_locate))), library);
    // dladdr gives the dynamic loader's own answer for an address, a second reference beside the
    // path of the built library.
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&br_extract_dir), &info), 0);
    EXPECT_EQ(taken(br_locate(reinterpret_cast<void*>(&br_extract_dir))), canonical(info.dli_fname));

    // Stack and heap memory belongs to no library file, and address 1 lies below normal mappings;
    // each must give null, not some nearby library.
    int onTheStack = 0;
    std::unique_ptr<int> onTheHeap(new int(0));
    EXPECT_EQ(br_locate(&onTheStack), nullptr);
    EXPECT_EQ(br_locate(onTheHeap.get()), nullptr);
    EXPECT_EQ(br_locate(reinterpret_cast<void*>(1)), nullptr);
}

TEST(BrLocate, FindsCodeAndConstantsOfALibraryDeletedAfterLoading)
{
    VellTest::TempDir dir;
    // Declared after dir, so it is destroyed first and the library is unloaded before dir goes.
    LoadedCopy copy(dir.path());
    ASSERT_NE(copy.handle, nullptr) << dlerror();
    ASSERT_NE(copy.function, nullptr);
    ASSERT_NE(copy.text, nullptr);
    EXPECT_EQ(taken(br_locate(copy.text)), copy.path);
    // Dropping /libprobe.so and then /lib from the copy's path leaves the temporary directory
    // itself as the prefix.
    std::string prefix = canonical(dir.path());
    EXPECT_EQ(taken(br_locate_prefix(copy.function)), prefix);
    char share[] = "/share/x";
    EXPECT_EQ(taken(br_prepend_prefix(copy.function, share)), prefix + "/share/x");

    // The mapping outlives the file's name, but Linux then adds " (deleted)" to the path in the
    // memory map. The results must still be the plain path.
    std::filesystem::remove(copy.path);
    EXPECT_EQ(taken(br_locate(copy.function)), copy.path);
    EXPECT_EQ(taken(br_locate(copy.text)), copy.path);
}

TEST(BrPaths, PrefixesAndDirectories)
{
    // The prefix drops the last two components and the directory only the last:
    // /usr/local/lib/libx.so gives /usr/local and /usr/local/lib. At the root both stop at "/".
    // With no slash the prefix is the name unchanged and the directory is ".". A trailing slash
    // counts as an empty last component, so /a/b/ gives /a and /a/b.
    struct Case {
        const char* path;
        const char* prefix;
        const char* dir;
    } cases[] = {
        {"/usr/local/lib/libx.so", "/usr/local", "/usr/local/lib"},
        {"/usr/lib/libx.so", "/usr", "/usr/lib"},
        {"/libx.so", "/", "/"},
        {"libx.so", "libx.so", "."},
        {"", "/", "."},
        {"/usr//lib", "/usr", "/usr"},
        {"lib/libx.so", "lib", "lib"},
        {"/a/b/", "/a", "/a/b"},
        {"/", "/", "/"},
        {"//x", "/", "/"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(taken(br_extract_prefix(c.path)), c.prefix) << c.path;
        EXPECT_EQ(taken(br_extract_dir(c.path)), c.dir) << c.path;
    }
    EXPECT_EQ(taken(br_strcat("/usr", "/lib")), "/usr/lib");
    // A null operand counts as empty text, and two nulls still give an allocated empty string, not
    // null.
    EXPECT_EQ(taken(br_strcat(nullptr, "b")), "b");
    EXPECT_EQ(taken(br_strcat("a", nullptr)), "a");
    EXPECT_EQ(taken(br_strcat(nullptr, nullptr)), "");
}

TEST(BrPaths, NullArgumentsAreReportedAndAnsweredWithNull)
{
    char path[] = "/x";
    int symbol = 0;
    struct Case {
        const char* warning;
        // Lambdas without captures convert to this one pointer type, so functions with different
        // parameters share a table; each uses only the argument it needs.
        char* (*call)(char*, void*);
    } cases[] = {
        {"** BinReloc (char* br_locate(void*)): assertion symbol != NULL failed\n",
         [](char*, void*) { return br_locate(nullptr); }},
        {"** BinReloc (char* br_locate_prefix(void*)): assertion symbol != NULL failed\n",
         [](char*, void*) { return br_locate_prefix(nullptr); }},
        {"** BinReloc (char* br_prepend_prefix(void*, char*)): assertion symbol != NULL failed\n",
         [](char* p, void*) { return br_prepend_prefix(nullptr, p); }},
        {"** BinReloc (char* br_prepend_prefix(void*, char*)): assertion path != NULL failed\n",
         [](char*, void* s) { return br_prepend_prefix(s, nullptr); }},
        {"** BinReloc (char* br_extract_prefix(const char*)): assertion path != NULL failed\n",
         [](char*, void*) { return br_extract_prefix(nullptr); }},
        {"** BinReloc (char* br_extract_dir(const char*)): assertion path != NULL failed\n",
         [](char*, void*) { return br_extract_dir(nullptr); }},
    };
    for (const Case& c : cases) {
        // Captured afresh for each case, so that a warning is matched to the call that wrote it.
        testing::internal::CaptureStderr();
        char* result = c.call(path, &symbol);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warning);
        EXPECT_EQ(result, nullptr);
        std::free(result);
    }
}

TEST(BrThreadLocalStore, KeepsOneStringPerThreadAndFreesTheOneBefore)
{
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "needs the address sanitizer to see which blocks are freed";
#else
    char* first = nullptr;
    char* second = nullptr;
    std::thread worker([&] {
        first = strdup("first");
        // Allocated while first is still live, so second cannot reuse its address and confuse the
        // ownership checks below.
        second = strdup("second");
        EXPECT_EQ(br_thread_local_store(first), first);
        // Storing the pointer already held must not free it.
        EXPECT_EQ(br_thread_local_store(first), first);
        EXPECT_TRUE(__sanitizer_get_ownership(first));
        EXPECT_EQ(br_thread_local_store(second), second);
        EXPECT_FALSE(__sanitizer_get_ownership(first));
        EXPECT_TRUE(__sanitizer_get_ownership(second));
    });
    worker.join();
    // The thread's end freed what it kept.
    EXPECT_FALSE(__sanitizer_get_ownership(second));
    // This thread's slot is its own; the exit hook frees what stays in it.
    char* mine = strdup("main");
    EXPECT_EQ(br_thread_local_store(mine), mine);
    EXPECT_TRUE(__sanitizer_get_ownership(mine));
#endif
}

TEST(LibraryLoading, LoadsFromAnyDirectoryWithThePlatformBesideIt)
{
    VellTest::TempDir dir;
    std::string lib = canonical(dir.path()) + "/lib";
    std::filesystem::create_directories(lib);
    std::filesystem::copy_file(VELL_LIBRARY_FILE, lib + "/libZebVELLSession.so");
    auto load = [&] {
        // Starting in / without LD_LIBRARY_PATH keeps the caller's environment from helping the
        // loader find the platform library.
        std::string command = "cd / && env -u LD_LIBRARY_PATH '" + std::string(VELL_DLOPEN_PROBE) + "' '" + lib +
                              "/libZebVELLSession.so' 2>&1";
        return VellTest::commandOutput(command);
    };

    // Without the platform beside it the library does not load: it is not found elsewhere.
    auto alone = load();
    EXPECT_NE(alone.first, 0) << alone.second;
    EXPECT_NE(alone.second.find("libZebPlatform.so"), std::string::npos) << alone.second;

    std::filesystem::copy_file(VELL_PLATFORM_FILE, lib + "/libZebPlatform.so");
    auto beside = load();
    EXPECT_EQ(beside.first, 0) << beside.second;
    // The full path with its newline shows that the platform came from this directory, not merely
    // that one was loaded.
    EXPECT_NE(beside.second.find(lib + "/libZebPlatform.so\n"), std::string::npos) << beside.second;
}
