// Byte streams: the two stdio file streams (a sparse 3 GiB file for 64-bit offsets), the stdio
// wrapper, the growable memory stream and the sub-stream window.

#include "MrSidTestSupport.h"

#include "mrsid/lt_fileSpec.h"
#include "mrsid/lt_ioDynamicMemStream.h"
#include "mrsid/lt_ioFile64Stream.h"
#include "mrsid/lt_ioFileStream.h"
#include "mrsid/lt_ioStreamUtils.h"
#include "mrsid/lt_ioSubStream.h"
#include "mrsid/lt_stdioStream.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Stream_test {

using namespace DororoDire;

namespace {

std::string asText(std::vector<unsigned char> const& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Up to `count` bytes from the stream's position.
std::string readText(LTIOStreamInf& stream, unsigned int count)
{
    std::vector<unsigned char> bytes(count);
    bytes.resize(stream.read(bytes.data(), count));
    return asText(bytes);
}

unsigned int writeText(LTIOStreamInf& stream, std::string const& text)
{
    return stream.write(reinterpret_cast<unsigned char const*>(text.data()), static_cast<unsigned int>(text.size()));
}

// All bytes from the start.
std::string contents(LTIOStreamInf& stream)
{
    EXPECT_EQ(stream.seek(0, LTIO_SEEK_DIR_BEG), 0u);
    std::string all;
    for (std::string part; !(part = readText(stream, 4096)).empty();)
        all += part;
    return all;
}

void writeFile(std::string const& path, std::string const& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// The bytes 0, 1, ..., n - 1, each modulo 256.
std::string counting(unsigned int n)
{
    std::string s(n, '\0');
    for (unsigned int i = 0; i < n; ++i)
        s[i] = static_cast<char>(i & 0xFF);
    return s;
}

// The two file stream classes, made initialised on a path and a mode.
struct FileKind {
    char const* name;
    std::function<LTIOStreamInf*(LTFileSpec const&, char const*)> make;
    LT_STATUS missingFile; // open of a file that does not exist
};

std::vector<FileKind> const& fileKinds()
{
    static std::vector<FileKind> const kinds{
        {"LTIOFileStream",
         [](LTFileSpec const& f, char const* mode) -> LTIOStreamInf* {
             auto* s = new LTIOFileStream;
             EXPECT_EQ(s->initialize(f, mode), 0u);
             return s;
         },
         2},
        {"LTIOFile64Stream",
         [](LTFileSpec const& f, char const* mode) -> LTIOStreamInf* {
             auto* s = new LTIOFile64Stream;
             EXPECT_EQ(s->initialize(f, mode), 0u);
             return s;
         },
         1},
    };
    return kinds;
}

TEST(FileStreams, OpenReadWriteSeek)
{
    VellTest::TempDir dir;
    for (FileKind const& kind : fileKinds()) {
        SCOPED_TRACE(kind.name);
        LTFileSpec const path(dir.file(std::string(kind.name) + ".bin").c_str());

        std::unique_ptr<LTIOStreamInf> missing(kind.make(LTFileSpec(dir.file("missing").c_str()), "rb"));
        EXPECT_EQ(missing->open(), kind.missingFile);
        EXPECT_FALSE(missing->isOpen());

        std::unique_ptr<LTIOStreamInf> s(kind.make(path, "w+b"));
        EXPECT_FALSE(s->isOpen());
        EXPECT_EQ(s->getID(), "file://" + dir.file(std::string(kind.name) + ".bin"));
        ASSERT_EQ(s->open(), 0u);
        EXPECT_EQ(s->open(), 145012u);

        // Switching between reading and writing on one FILE* without a seek in between.
        EXPECT_EQ(writeText(*s, "abcdef"), 6u);
        EXPECT_EQ(s->seek(0, LTIO_SEEK_DIR_BEG), 0u);
        EXPECT_EQ(readText(*s, 2), "ab");
        EXPECT_EQ(writeText(*s, "XY"), 2u);
        EXPECT_EQ(readText(*s, 2), "ef");
        EXPECT_EQ(writeText(*s, "!"), 1u);
        EXPECT_EQ(contents(*s), "abXYef!");

        EXPECT_EQ(s->seek(-3, LTIO_SEEK_DIR_END), 0u);
        EXPECT_EQ(s->tell(), 4);
        EXPECT_EQ(s->seek(-2, LTIO_SEEK_DIR_CUR), 0u);
        EXPECT_EQ(s->tell(), 2);
        EXPECT_EQ(s->seek(0, static_cast<LTIOSeekDir>(1)), 1u);
        EXPECT_EQ(s->seek(-1, LTIO_SEEK_DIR_BEG), 1u);
        EXPECT_EQ(s->tell(), 2);
        EXPECT_FALSE(s->isEOF());
        EXPECT_EQ(readText(*s, 100), "XYef!");
        EXPECT_TRUE(s->isEOF());
        EXPECT_EQ(s->getLastError(), 1u);

        EXPECT_EQ(s->close(), 0u);
        EXPECT_EQ(s->close(), 0u);
        EXPECT_EQ(readText(*s, 4), ""); // closed: nothing, no crash
        EXPECT_EQ(writeText(*s, "z"), 0u);
        EXPECT_EQ(s->tell(), -1);
        EXPECT_EQ(s->seek(0, LTIO_SEEK_DIR_BEG), 1u);

        // A duplicate is a closed stream on the same file, with the same mode.
        std::unique_ptr<LTIOStreamInf> reader(kind.make(path, "rb"));
        ASSERT_EQ(reader->open(), 0u);
        std::unique_ptr<LTIOStreamInf> dup(reader->duplicate());
        ASSERT_NE(dup, nullptr);
        EXPECT_FALSE(dup->isOpen());
        EXPECT_STREQ(dup->getID(), reader->getID());
        ASSERT_EQ(dup->open(), 0u);
        EXPECT_EQ(contents(*dup), "abXYef!");
        EXPECT_EQ(writeText(*dup, "no"), 0u); // read-only, as the original
    }
}

// The decoders open and close a reading stream around every decode and read where the header
// read at its first opening placed things. Every opening of the stream, and of its duplicates made
// before or after it, reads the file of that first opening through its descriptor: renamed away,
// removed or replaced, it reads as before. Cut short, written over in place or touched, it is
// refused with 3040, while a stream initialised anew takes the file as it is. Streams that write
// expect nothing.
TEST(FileStreams, ReopeningReadsTheFileFirstOpened)
{
    namespace fs = std::filesystem;
    VellTest::TempDir dir;
    std::string const path = dir.file("held.bin");
    std::string const first = "the first file's bytes";
    // A time of its own, so that a change within the clock's tick shows.
    timespec const opened[2] = {{1000000000, 0}, {1000000000, 0}};
    enum How { kUntouched, kModeChanged, kRenamedAway, kRemoved, kMovedOver, kCut, kWrittenOver, kTouched };
    struct {
        char const* what;
        How how;
    } const cases[] = {{"untouched", kUntouched},     {"mode changed", kModeChanged}, {"renamed away", kRenamedAway},
                       {"removed", kRemoved},         {"replaced", kMovedOver},       {"cut short", kCut},
                       {"written over", kWrittenOver}, {"touched", kTouched}};
    for (FileKind const& kind : fileKinds()) {
        for (auto const& c : cases) {
            SCOPED_TRACE(std::string(kind.name) + ", " + c.what);
            fs::remove(path);
            writeFile(path, first);
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), opened, 0), 0);
            std::unique_ptr<LTIOStreamInf> s(kind.make(LTFileSpec(path.c_str()), "rb"));
            std::unique_ptr<LTIOStreamInf> before(s->duplicate()); // made before the first opening
            ASSERT_EQ(s->open(), 0u);
            EXPECT_EQ(readText(*s, 9), "the first");
            ASSERT_EQ(s->close(), 0u);
            std::unique_ptr<LTIOStreamInf> after(s->duplicate());

            if (c.how == kModeChanged) {
                fs::permissions(path, fs::perms::none);
            } else if (c.how == kRenamedAway) {
                fs::rename(path, path + ".away");
            } else if (c.how == kRemoved) {
                fs::remove(path);
            } else if (c.how == kMovedOver) {
                writeFile(path + ".new", "another file");
                fs::rename(path + ".new", path);
            } else if (c.how == kCut) {
                fs::resize_file(path, 9);
            } else if (c.how == kWrittenOver) {
                writeFile(path, "THE FIRST FILE'S BYTES");
            } else if (c.how == kTouched) {
                ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), nullptr, 0), 0);
            }
            if (c.how <= kMovedOver) {
                for (LTIOStreamInf* stream : {s.get(), before.get(), after.get()}) {
                    ASSERT_EQ(stream->open(), 0u);
                    EXPECT_EQ(contents(*stream), first);
                    EXPECT_EQ(stream->close(), 0u);
                }
                continue;
            }
            for (LTIOStreamInf* stream : {s.get(), before.get(), after.get()}) {
                EXPECT_EQ(stream->open(), LT_STS_UTIL_FileChanged);
                EXPECT_FALSE(stream->isOpen());
            }
            std::unique_ptr<LTIOStreamInf> fresh(kind.make(LTFileSpec(path.c_str()), "rb"));
            EXPECT_EQ(fresh->open(), 0u);
        }

        // A stream that writes opens again after its own writes, as one that updates does.
        for (char const* mode : {"wb", "r+b"}) {
            SCOPED_TRACE(std::string(kind.name) + ", " + mode);
            std::unique_ptr<LTIOStreamInf> w(kind.make(LTFileSpec(path.c_str()), mode));
            ASSERT_EQ(w->open(), 0u);
            EXPECT_EQ(writeText(*w, "written"), 7u);
            ASSERT_EQ(w->close(), 0u);
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), opened, 0), 0);
            ASSERT_EQ(w->open(), 0u);
            EXPECT_EQ(w->close(), 0u);
        }
    }
}

// All the streams of one opening, duplicates and their duplicates, hold one descriptor between
// them, whatever their number and however often they are opened and closed; it goes with the
// last of them. Each reads at a place of its own.
TEST(FileStreams, DuplicatesShareOneDescriptor)
{
    VellTest::TempDir dir;
    std::string const path = dir.file("shared.bin");
    writeFile(path, counting(100000));
    for (FileKind const& kind : fileKinds()) {
        SCOPED_TRACE(kind.name);
        int const baseline = VellTest::openDescriptors();
        {
            std::unique_ptr<LTIOStreamInf> s(kind.make(LTFileSpec(path.c_str()), "rb"));
            std::vector<std::unique_ptr<LTIOStreamInf>> copies;
            for (int i = 0; i < 20; ++i)
                copies.emplace_back((i % 2 == 0 ? s.get() : copies.back().get())->duplicate());
            for (int round = 0; round < 3; ++round) {
                for (std::size_t i = 0; i < copies.size(); ++i) {
                    ASSERT_EQ(copies[i]->open(), 0u);
                    ASSERT_EQ(copies[i]->seek(static_cast<long long>(i) * 4099, LTIO_SEEK_DIR_BEG), 0u);
                }
                EXPECT_EQ(VellTest::openDescriptors(), baseline + 1);
                for (std::size_t i = 0; i < copies.size(); ++i) {
                    std::string const bytes = readText(*copies[i], 20000);
                    EXPECT_EQ(bytes, counting(100000).substr(i * 4099, 20000)) << i;
                    EXPECT_EQ(copies[i]->close(), 0u);
                }
            }
            s.reset();
            EXPECT_EQ(VellTest::openDescriptors(), baseline + 1);
        }
        EXPECT_EQ(VellTest::openDescriptors(), baseline);
    }
}

TEST(FileStreams, Initialisation)
{
    VellTest::TempDir dir;
    writeFile(dir.file("one"), "first");
    writeFile(dir.file("two"), "second");

    LTIOFileStream s;
    EXPECT_EQ(s.open(), 145003u); // no path, no mode
    EXPECT_EQ(s.initialize(LTFileSpec(), "rb"), 145011u);
    EXPECT_EQ(s.initialize(LTFileSpec("x"), nullptr), 145011u);
    EXPECT_EQ(s.initialize(static_cast<char const*>(nullptr), "rb"), 145011u);
    EXPECT_EQ(s.initializeUTF8(nullptr, "rb"), 145011u);
    EXPECT_EQ(s.initializeUTF16(L"x", nullptr), 145011u);
    EXPECT_EQ(s.duplicate(), nullptr);

    ASSERT_EQ(s.initialize(dir.file("one").c_str(), "rb"), 0u);
    ASSERT_EQ(s.open(), 0u);
    EXPECT_EQ(readText(s, 3), "fir");
    // Initialising again closes the open file first.
    ASSERT_EQ(s.initializeUTF8(dir.file("two").c_str(), "rb"), 0u);
    EXPECT_FALSE(s.isOpen());
    ASSERT_EQ(s.open(), 0u);
    EXPECT_EQ(readText(s, 10), "second");
    std::string const one = dir.file("one");
    std::wstring const wide(one.begin(), one.end());
    ASSERT_EQ(s.initializeUTF16(wide.c_str(), L"rb"), 0u);
    ASSERT_EQ(s.open(), 0u);
    EXPECT_EQ(readText(s, 10), "first");
    EXPECT_EQ(s.stdio_ferror(), 0);
    s.stdio_clearerr();

    // A relative path is its own id; a stream not yet opened may be given a buffer.
    LTIOFile64Stream relative;
    ASSERT_EQ(relative.initialize("rel/name.sid", "rb"), 0u);
    EXPECT_STREQ(relative.getID(), "rel/name.sid");
    EXPECT_EQ(relative.open(), 1u);
    LTIOFileStream closed;
    EXPECT_EQ(closed.stdio_setvbuf(nullptr, _IONBF, 0), -1);
    EXPECT_EQ(closed.stdio_ferror(), 0);
}

TEST(FileStreams, SparseFileBeyondTwoGiB)
{
    // 3 GiB, all a hole except "MRK" at 2^31 + 5: no disk is used.
    VellTest::TempDir dir;
    std::string const path = dir.file("sparse.sid");
    long long const mark = (1LL << 31) + 5;
    {
        int const fd = ::open(path.c_str(), O_CREAT | O_RDWR, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 3LL << 30), 0);
        ASSERT_EQ(::pwrite(fd, "MRK", 3, mark), 3);
        ::close(fd);
    }

    LTIOStreamInf* big = LTIOStreamUtils::openFile64StreamR(path.c_str());
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->seek(mark, LTIO_SEEK_DIR_BEG), 0u);
    EXPECT_EQ(readText(*big, 3), "MRK");
    EXPECT_EQ(big->tell(), mark + 3);
    EXPECT_EQ(LTIOStreamUtils::getEndPos(*big), 3221225472LL);
    EXPECT_EQ(big->tell(), mark + 3); // restored

    // A window above 2 GiB reads through the 64-bit source.
    LTIOSubStream window;
    ASSERT_EQ(window.initialize(big, 1LL << 31, (1LL << 31) + 16, true), 0u);
    ASSERT_EQ(window.open(), 0u);
    EXPECT_EQ(window.seek(5, LTIO_SEEK_DIR_BEG), 0u);
    EXPECT_EQ(readText(window, 3), "MRK");
    EXPECT_EQ(LTIOStreamUtils::getEndPos(window), 16);

    LTIOStreamInf* small = LTIOStreamUtils::openFileStreamR(LTFileSpec(path.c_str()));
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(small->seek(1LL << 31, LTIO_SEEK_DIR_BEG), 145011u);
    EXPECT_EQ(small->seek(-(1LL << 31) - 1, LTIO_SEEK_DIR_END), 145011u);
    EXPECT_EQ(small->seek(INT_MAX, LTIO_SEEK_DIR_BEG), 0u);
    EXPECT_EQ(small->seek(7, LTIO_SEEK_DIR_CUR), 0u); // 32-bit steps still reach beyond
    EXPECT_EQ(small->tell(), mark + 1);
    EXPECT_EQ(readText(*small, 2), "RK");
    EXPECT_EQ(LTIOStreamUtils::closeStream(small), 0u);
    EXPECT_EQ(small, nullptr);
}

TEST(STDIOStream, WrapsCallersFile)
{
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    {
        LTSTDIOStream none;
        EXPECT_EQ(none.open(), 1u);
        EXPECT_EQ(none.initialize(nullptr), 1u);
        EXPECT_EQ(readText(none, 3), "");
        EXPECT_EQ(none.tell(), -1);
        EXPECT_EQ(none.stdio_fflush(), -1);

        LTSTDIOStream s;
        ASSERT_EQ(s.initialize(file), 0u);
        EXPECT_TRUE(s.isOpen());
        EXPECT_EQ(s.open(), 0u);
        EXPECT_STREQ(s.getID(), "lt_stdiostream:");
        EXPECT_EQ(writeText(s, "hello"), 5u);
        EXPECT_EQ(s.seek(1, LTIO_SEEK_DIR_BEG), 0u);
        EXPECT_EQ(readText(s, 1), "e");
        EXPECT_EQ(writeText(s, "L"), 1u); // a write right after a read
        EXPECT_EQ(s.seek(1LL << 31, LTIO_SEEK_DIR_BEG), 1u);
        EXPECT_EQ(s.seek(0, static_cast<LTIOSeekDir>(5)), 1u);
        EXPECT_EQ(s.getLastError(), 0u);
        EXPECT_EQ(s.stdio_fflush(), 0);
        EXPECT_EQ(contents(s), "heLlo");

        std::unique_ptr<LTIOStreamInf> dup(s.duplicate());
        ASSERT_NE(dup, nullptr);
        EXPECT_EQ(dup->seek(0, LTIO_SEEK_DIR_BEG), 0u);
        EXPECT_EQ(readText(*dup, 2), "he");
        EXPECT_EQ(s.close(), 0u);
    }
    // The wrappers never close the caller's file.
    EXPECT_EQ(std::fseek(file, 0, SEEK_SET), 0);
    EXPECT_EQ(std::fgetc(file), 'h');
    std::fclose(file);
}

// Memory functions that record each request and may refuse large ones.
struct Recorder {
    static std::vector<std::string> calls;
    static unsigned int limit;
    static void* alloc(unsigned int n)
    {
        calls.push_back("alloc " + std::to_string(n));
        return n > limit ? nullptr : std::malloc(n == 0 ? 1 : n);
    }
    static void free(void* p)
    {
        if (p != nullptr)
            calls.push_back("free");
        std::free(p);
    }
    static void* realloc(void* p, unsigned int n)
    {
        calls.push_back("realloc " + std::to_string(n));
        return n > limit ? nullptr : std::realloc(p, n);
    }
};
std::vector<std::string> Recorder::calls;
unsigned int Recorder::limit = UINT_MAX;

TEST(LTIODynamicMemStream, GrowthAndGaps)
{
    // Writing 10 bytes, then 1 at 20: bytes 10 to 19 are zero.
    std::unique_ptr<LTIOStreamInf> temp(LTIOStreamUtils::openTempStream());
    ASSERT_NE(temp, nullptr);
    EXPECT_EQ(writeText(*temp, "0123456789"), 10u);
    EXPECT_EQ(temp->seek(20, LTIO_SEEK_DIR_BEG), 0u);
    EXPECT_EQ(readText(*temp, 1), ""); // beyond the data
    EXPECT_TRUE(temp->isEOF());
    EXPECT_EQ(temp->tell(), 10);       // a read there moves to the end
    EXPECT_EQ(temp->seek(20, LTIO_SEEK_DIR_BEG), 0u);
    EXPECT_EQ(writeText(*temp, "!"), 1u);
    EXPECT_EQ(LTIOStreamUtils::getEndPos(*temp), 21);
    EXPECT_EQ(contents(*temp), "0123456789" + std::string(10, '\0') + "!");

    // 4,096 bytes grow by 1.6 to 6,553 on the next byte; a write that needs more gets exactly
    // that; without a reallocate function the stream allocates, copies and frees.
    Recorder::calls.clear();
    {
        LTIODynamicMemStream s;
        ASSERT_EQ(s.initialize(4096, Recorder::alloc, Recorder::free, Recorder::realloc, 1.6f), 0u);
        ASSERT_EQ(s.open(), 0u);
        EXPECT_EQ(writeText(s, std::string(4096, 'a')), 4096u);
        EXPECT_EQ(writeText(s, "b"), 1u);
        EXPECT_EQ(writeText(s, std::string(10000, 'c')), 10000u);
    }
    EXPECT_EQ(Recorder::calls, (std::vector<std::string>{"alloc 4096", "realloc 6553", "realloc 14097", "free"}));
    Recorder::calls.clear();
    {
        LTIODynamicMemStream s;
        ASSERT_EQ(s.initialize(4, Recorder::alloc, Recorder::free, nullptr, 2.0f), 0u);
        ASSERT_EQ(s.open(), 0u);
        EXPECT_EQ(writeText(s, "abcd"), 4u);
        EXPECT_EQ(writeText(s, "e"), 1u);
        EXPECT_EQ(contents(s), "abcde");
    }
    EXPECT_EQ(Recorder::calls, (std::vector<std::string>{"alloc 4", "alloc 8", "free", "free"}));

    // A refused reallocation writes nothing and keeps the data.
    Recorder::limit = 8192;
    {
        LTIODynamicMemStream s;
        ASSERT_EQ(s.initialize(4096, Recorder::alloc, Recorder::free, Recorder::realloc, 1.5f), 0u);
        ASSERT_EQ(s.open(), 0u);
        EXPECT_EQ(writeText(s, "keep"), 4u);
        EXPECT_EQ(writeText(s, std::string(9000, 'x')), 0u);
        EXPECT_EQ(s.getLastError(), 145013u);
        EXPECT_EQ(contents(s), "keep");
        EXPECT_EQ(s.getLastError(), 1u); // each read starts afresh
    }
    Recorder::limit = UINT_MAX;

    // Writes that would reach 2^31 bytes fail before any allocation, the data intact.
    Recorder::calls.clear();
    {
        LTIODynamicMemStream s;
        ASSERT_EQ(s.initialize(16, Recorder::alloc, Recorder::free, Recorder::realloc, 1.6f), 0u);
        ASSERT_EQ(s.open(), 0u);
        EXPECT_EQ(writeText(s, "data"), 4u);
        EXPECT_EQ(s.seek(INT_MAX, LTIO_SEEK_DIR_BEG), 0u);
        EXPECT_EQ(writeText(s, "x"), 0u);
        EXPECT_EQ(s.getLastError(), 145013u);
        EXPECT_EQ(s.seek(INT_MAX - 10, LTIO_SEEK_DIR_BEG), 0u);
        EXPECT_EQ(writeText(s, std::string(100, 'y')), 0u);
        EXPECT_EQ(s.getLastError(), 145013u);
        EXPECT_EQ(LTIOStreamUtils::getEndPos(s), 4);
        EXPECT_EQ(contents(s), "data");
        // Positions stop where no byte can be.
        EXPECT_EQ(s.seek(INT_MAX, LTIO_SEEK_DIR_BEG), 0u);
        EXPECT_EQ(s.seek(1, LTIO_SEEK_DIR_CUR), 145011u);
        EXPECT_EQ(s.tell(), INT_MAX);
    }
    EXPECT_EQ(Recorder::calls, (std::vector<std::string>{"alloc 16", "free"}));
}

TEST(LTIODynamicMemStream, StatesAndArguments)
{
    LTIODynamicMemStream s;
    EXPECT_EQ(s.initialize(64, 2.5f), 145011u);
    EXPECT_EQ(s.initialize(64, 1.0f), 145011u);
    EXPECT_EQ(s.initialize(64, std::nanf("")), 145011u);
    EXPECT_EQ(s.initialize(64, 2.0f), 0u);
    EXPECT_STREQ(s.getID(), "lt_dynamicmemstream:");
    EXPECT_EQ(writeText(s, "x"), 0u); // not open
    EXPECT_EQ(s.tell(), -1);
    ASSERT_EQ(s.open(), 0u);
    EXPECT_EQ(s.initialize(64, 2.0f), 145012u);
    EXPECT_EQ(s.initialize(64, nullptr, nullptr, nullptr, 2.0f), 145012u);

    // 100 bytes: reading 100 at 90 gives 10 and the end; the next read gives none.
    EXPECT_EQ(writeText(s, counting(100)), 100u);
    EXPECT_EQ(s.seek(90, LTIO_SEEK_DIR_BEG), 0u);
    EXPECT_EQ(readText(s, 100), counting(100).substr(90));
    EXPECT_TRUE(s.isEOF());
    EXPECT_EQ(readText(s, 100), "");
    EXPECT_EQ(s.seek(-5, LTIO_SEEK_DIR_END), 0u);
    EXPECT_FALSE(s.isEOF());
    EXPECT_EQ(s.seek(-200, LTIO_SEEK_DIR_CUR), 1u);
    EXPECT_EQ(s.tell(), 95);
    EXPECT_EQ(s.seek(1LL << 31, LTIO_SEEK_DIR_BEG), 145011u);
    EXPECT_EQ(s.seek(0, static_cast<LTIOSeekDir>(0)), 1u);

    // Closing keeps the data; opening again reads from the start.
    EXPECT_EQ(s.close(), 0u);
    EXPECT_FALSE(s.isOpen());
    EXPECT_EQ(readText(s, 1), "");
    EXPECT_EQ(s.seek(0, LTIO_SEEK_DIR_BEG), 1u);
    ASSERT_EQ(s.open(), 0u);
    EXPECT_EQ(s.tell(), 0);
    EXPECT_EQ(readText(s, 3), counting(3));

    // A duplicate is a closed, independent copy.
    std::unique_ptr<LTIOStreamInf> dup(s.duplicate());
    ASSERT_NE(dup, nullptr);
    EXPECT_FALSE(dup->isOpen());
    ASSERT_EQ(dup->open(), 0u);
    EXPECT_EQ(writeText(*dup, "ZZ"), 2u);
    EXPECT_EQ(contents(*dup), "ZZ" + counting(100).substr(2));
    EXPECT_EQ(contents(s), counting(100));
    EXPECT_EQ(dup->seek(0, LTIO_SEEK_DIR_END), 0u);
    EXPECT_EQ(writeText(*dup, std::string(5000, 'g')), 5000u); // grows like the original

    // The buffer can be taken over.
    unsigned char* data = nullptr;
    EXPECT_EQ(s.detachAndClose(data), 0u);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::memcmp(data, counting(100).data(), 100), 0);
    std::free(data);
    EXPECT_FALSE(s.isOpen());
    ASSERT_EQ(s.open(), 0u);
    EXPECT_EQ(LTIOStreamUtils::getEndPos(s), 0);
    EXPECT_EQ(writeText(s, "new"), 3u);
    EXPECT_EQ(contents(s), "new");

    // Re-initialising a closed stream releases the old data.
    s.close();
    ASSERT_EQ(s.initialize(0, 1.5f), 0u);
    ASSERT_EQ(s.open(), 0u);
    EXPECT_EQ(LTIOStreamUtils::getEndPos(s), 0);
    EXPECT_EQ(writeText(s, "abc"), 3u);
    EXPECT_EQ(contents(s), "abc");
}

TEST(LTIOSubStream, Window)
{
    VellTest::TempDir dir;
    writeFile(dir.file("src"), counting(300));
    auto* file = new LTIOFileStream;
    ASSERT_EQ(file->initialize(dir.file("src").c_str(), "rb"), 0u);

    LTIOSubStream sub;
    EXPECT_STREQ(sub.getID(), "lt_substream:");
    ASSERT_EQ(sub.initialize(file, 100, 200, true), 0u);
    EXPECT_FALSE(sub.isOpen());
    ASSERT_EQ(sub.open(), 0u); // opens the source
    EXPECT_TRUE(file->isOpen());
    EXPECT_EQ(readText(sub, 5), counting(105).substr(100));
    EXPECT_EQ(sub.tell(), 5);
    EXPECT_EQ(sub.seek(101, LTIO_SEEK_DIR_BEG), 145011u);
    EXPECT_EQ(sub.seek(-1, LTIO_SEEK_DIR_BEG), 145011u);
    EXPECT_EQ(sub.seek(1, LTIO_SEEK_DIR_END), 145011u);
    EXPECT_EQ(sub.seek(LLONG_MAX, LTIO_SEEK_DIR_BEG), 145011u);
    EXPECT_EQ(sub.seek(LLONG_MIN, LTIO_SEEK_DIR_END), 145011u);
    EXPECT_EQ(sub.seek(0, static_cast<LTIOSeekDir>(9)), 1u);
    EXPECT_EQ(sub.tell(), 5);
    EXPECT_EQ(sub.seek(-5, LTIO_SEEK_DIR_END), 0u);
    EXPECT_EQ(readText(sub, 10), counting(200).substr(195)); // stops at the window's end
    EXPECT_TRUE(sub.isEOF());
    EXPECT_EQ(readText(sub, 10), "");
    EXPECT_EQ(sub.seek(-2, LTIO_SEEK_DIR_CUR), 0u);
    EXPECT_FALSE(sub.isEOF());
    EXPECT_EQ(readText(sub, 2), counting(200).substr(198));
    EXPECT_EQ(LTIOStreamUtils::getEndPos(sub), 100);

    // A source moved before the window gives nothing from outside it.
    ASSERT_EQ(file->seek(50, LTIO_SEEK_DIR_BEG), 0u);
    EXPECT_EQ(readText(sub, 10), "");
    EXPECT_EQ(writeText(sub, "x"), 0u);
    EXPECT_EQ(file->tell(), 50);

    // A duplicate shares the source; dropping it leaves the source open for the owner.
    std::unique_ptr<LTIOStreamInf> dup(sub.duplicate());
    ASSERT_NE(dup, nullptr);
    EXPECT_EQ(dup->seek(10, LTIO_SEEK_DIR_BEG), 0u);
    EXPECT_EQ(sub.tell(), 10);
    dup.reset();
    EXPECT_TRUE(sub.isOpen());
    EXPECT_EQ(readText(sub, 1), counting(111).substr(110));

    EXPECT_EQ(sub.close(), 0u);
    EXPECT_FALSE(file->isOpen());

    EXPECT_EQ(sub.initialize(nullptr, 0, 1, false), 1u);
    EXPECT_EQ(sub.open(), 1u);
    EXPECT_EQ(sub.tell(), -1);
    EXPECT_EQ(readText(sub, 1), "");
    LTIODynamicMemStream memory;
    EXPECT_EQ(sub.initialize(&memory, 5, 4, false), 1u);
    EXPECT_EQ(sub.initialize(&memory, -1, 4, false), 1u);
}

TEST(LTIOSubStream, WritesStayInside)
{
    std::unique_ptr<LTIOStreamInf> memory(LTIOStreamUtils::openTempStream());
    ASSERT_NE(memory, nullptr);
    ASSERT_EQ(writeText(*memory, "............"), 12u);
    {
        LTIOSubStream sub;
        ASSERT_EQ(sub.initialize(memory.get(), 4, 8, false), 0u);
        ASSERT_EQ(sub.open(), 0u);
        EXPECT_EQ(writeText(sub, "ABCDEFGHIJ"), 4u);
        EXPECT_EQ(writeText(sub, "K"), 0u);
        EXPECT_EQ(sub.seek(1, LTIO_SEEK_DIR_BEG), 0u);
        EXPECT_EQ(writeText(sub, "b"), 1u);
    }
    // Not owned: still open after the sub-stream is gone.
    EXPECT_TRUE(memory->isOpen());
    EXPECT_EQ(contents(*memory), "....AbCD....");
}

} // namespace

} // namespace Stream_test
