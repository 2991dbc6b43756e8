/*
 * Pins down how the Linux run time hands out file handles and I/O tickets, and how a failure shows
 * in each. The fixture gives every test its own directory and run time, so handle numbers start
 * afresh. A transfer follows one path: readFile or writeFile returns a ticket, redeem waits and
 * reports success, error and status tell more, and releaseIOTicket gives the ticket back. A second
 * fixture puts replacement functions between the run time and the system's asynchronous I/O, so
 * that a full queue, a refused submission or a short write can be produced on demand.
 */
#include "Subsystems/RunTime/RunTimeLinux/LinuxRunTime.h"

#include "Vell/FileIOTicket.h"
#include "Vell/FileSpecifier.h"
#include "Vell/Locks.h"
#include "Vell/MemoryAllocators.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Vell::FileIOTicket;

using VellTest::pathSpec;

bool exists(std::string const& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

long long fileSize(std::string const& path)
{
    struct stat info;
    // -1 marks a missing file and keeps it apart from an empty one, which gives 0.
    return ::stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

void writeBytes(std::string const& path, std::string const& bytes)
{
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before the caller goes on.
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string readBytes(std::string const& path)
{
    // A file that cannot be opened reads as an empty string, so a test that expects content also
    // notices a missing file.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using VellTest::settle;

class LinuxRunTimeTest : public ::testing::Test {
protected:
    int create(std::string const& name)
    {
        Vell::FileSpecifier spec = pathSpec(dir.file(name));
        return runTime->createFile(&spec);
    }
    int createTemporary(std::string const& name)
    {
        Vell::FileSpecifier spec = pathSpec(dir.file(name));
        return runTime->createTemporaryFile(&spec);
    }
    int open(std::string const& name)
    {
        Vell::FileSpecifier spec = pathSpec(dir.file(name));
        return runTime->openFile(&spec);
    }
    // Writes and waits; true on success.
    bool write(int handle, void const* data, unsigned int bytes, long long offset)
    {
        FileIOTicket* ticket = runTime->writeFile(data, bytes, offset, handle);
        // The outcome is taken before the release, because a released ticket can be handed out
        // again for another request.
        bool const ok = ticket->redeem(0);
        runTime->releaseIOTicket(ticket);
        return ok;
    }

    // Members are destroyed in reverse order, so the run time goes first and the directory after
    // it.
    VellTest::TempDir dir;
    // Held by pointer so that a test can give it up and destroy the run time before the test ends.
    std::unique_ptr<LinuxRunTime> runTime{new LinuxRunTime()};
};

TEST_F(LinuxRunTimeTest, HandlesStartAtOneAndTheClosedOneIsReissued)
{
    EXPECT_EQ(create("a"), 1);
    EXPECT_EQ(create("b"), 2);
    runTime->closeFile(1);
    EXPECT_EQ(open("a"), 1);
    EXPECT_EQ(create("c"), 3);
    // Closed handles are reissued last in, first out: after closing 2 and then 3, the next two
    // creations get 3 and then 2.
    runTime->closeFile(2);
    runTime->closeFile(3);
    EXPECT_EQ(create("d"), 3);
    EXPECT_EQ(create("e"), 2);
    runTime->closeFile(99);   // unknown handles are ignored
    runTime->closeFile(-1);
}

TEST_F(LinuxRunTimeTest, RefusedSpecifiersAndFailedOpensGiveMinusOne)
{
    // The file exists, so a -1 for a specifier that carries its name comes from refusing the
    // specifier and not from a missing file.
    writeBytes(dir.file("there"), "x");
    std::string const there = dir.file("there");
    Vell::FileSpecifier const empty;
    Vell::FileSpecifier const zero(Vell::AsciiStringBuffer(""), Vell::FileSpecifier::kPath);
    Vell::FileSpecifier const notAPath(Vell::AsciiStringBuffer(there.c_str()), Vell::FileSpecifier::kFileReference);
    Vell::FileSpecifier const none(Vell::AsciiStringBuffer(there.c_str()), Vell::FileSpecifier::kNone);
    std::string wideBytes;
    // Builds four bytes per character, the character first and then three zeros, so 'a' becomes 61
    // 00 00 00. Four zero bytes end the string.
    for (char c : there)
        wideBytes += std::string(1, c) + std::string(3, '\0');
    wideBytes += std::string(4, '\0');
    Vell::FileSpecifier const wide(
        Vell::StringBuffer(static_cast<int>(wideBytes.size()),
                           reinterpret_cast<unsigned char const*>(wideBytes.data()), Vell::StringBuffer::kWide),
        Vell::FileSpecifier::kPath);
    // A name with bytes after its terminator would reach the system as another, shorter name.
    std::string const embedded = there + std::string(1, '\0') + "more";
    Vell::FileSpecifier const truncated(
        Vell::StringBuffer(static_cast<int>(embedded.size()), reinterpret_cast<unsigned char const*>(embedded.data()),
                           Vell::StringBuffer::kSingleByte),
        Vell::FileSpecifier::kPath);

    // The cast gives the null entry the same type as the others; a bare nullptr would keep the
    // list's element type from being deduced.
    for (Vell::FileSpecifier const* spec : {static_cast<Vell::FileSpecifier const*>(nullptr), &empty, &zero,
                                           &notAPath, &none, &wide, &truncated}) {
        EXPECT_EQ(runTime->openFile(spec), -1);
        EXPECT_EQ(runTime->createTemporaryFile(spec), -1);
    }
    EXPECT_EQ(create("there"), -1);   // exclusive creation
    EXPECT_EQ(open("missing"), -1);
    Vell::FileSpecifier const badDirectory = pathSpec(dir.file("no/such/dir"));
    EXPECT_EQ(runTime->createFile(&badDirectory), -1);
    // The refused creation must not have truncated or rewritten the file that was already there.
    EXPECT_EQ(readBytes(there), "x");
    EXPECT_EQ(create("first"), 1);   // nothing was recorded for the failures
}

TEST_F(LinuxRunTimeTest, TemporaryFilesVanishOnCloseOnly)
{
    // The two files differ only in the call that made them, so the difference after closing comes
    // from the temporary mark alone.
    int const temporary = createTemporary("t1");
    int const plain = create("p1");
    ASSERT_GT(temporary, 0);
    ASSERT_GT(plain, 0);
    EXPECT_TRUE(exists(dir.file("t1")));
    runTime->closeFile(temporary);
    runTime->closeFile(plain);
    EXPECT_FALSE(exists(dir.file("t1")));
    EXPECT_TRUE(exists(dir.file("p1")));

    // Destroying the run time closes what is open but removes nothing.
    ASSERT_GT(createTemporary("t2"), 0);
    // release() gives up the pointer first; otherwise the fixture would delete the same run time
    // again at the end of the test.
    destroyRunTime(runTime.release());
    EXPECT_TRUE(exists(dir.file("t2")));
}

TEST_F(LinuxRunTimeTest, MakeAndDestroyThroughTheFreeFunctions)
{
    Vell::RunTimeInterface* made = makeRunTime();
    // The free function returns the interface, so the cast checks that the Linux class is behind
    // it.
    ASSERT_NE(dynamic_cast<LinuxRunTime*>(made), nullptr);
    destroyRunTime(made);
    destroyRunTime(nullptr);
}

TEST_F(LinuxRunTimeTest, WritesAndReadsBack)
{
    int const handle = create("data");
    std::vector<unsigned char> out(100000);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<unsigned char>(i * 7 + 3);
    // 100000 bytes at offset 5000 make a file of 105000 bytes, which shows that the offset is
    // honoured and not just the length.
    ASSERT_TRUE(write(handle, out.data(), static_cast<unsigned int>(out.size()), 5000));
    EXPECT_EQ(fileSize(dir.file("data")), 105000);

    std::vector<unsigned char> in(out.size());
    FileIOTicket* ticket = runTime->readFile(in.data(), static_cast<unsigned int>(in.size()), 5000, handle);
    // The count is 1 while the caller holds the ticket and 0 once it is released, as checked
    // below.
    EXPECT_EQ(ticket->result(), 1);
    // The system may have finished the read by now. The test can expect kSubmitted only because
    // the status does not move on before redeem.
    EXPECT_EQ(ticket->status(), FileIOTicket::kSubmitted);
    EXPECT_TRUE(ticket->redeem(0));
    EXPECT_TRUE(ticket->redeem(0));   // a second redeem reports the same
    EXPECT_EQ(ticket->status(), FileIOTicket::kCompleted);
    EXPECT_EQ(ticket->error(), FileIOTicket::kNoError);
    runTime->releaseIOTicket(ticket);
    // The ticket object is still read after its release: it stays with the run time, and only the
    // caller's claim on it has ended.
    EXPECT_EQ(ticket->result(), 0);
    EXPECT_EQ(in, out);
    EXPECT_EQ(runTime->ticketsTaken(), 0);
}

TEST_F(LinuxRunTimeTest, ShortReadSucceedsWithTheRestZeroed)
{
    writeBytes(dir.file("four"), "abcd");
    int const handle = open("four");
    unsigned char buffer[10];
    // Filled with a value other than zero, so the six zeros expected after "abcd" must have been
    // written by the read.
    std::memset(buffer, 0xAA, sizeof buffer);
    FileIOTicket* ticket = runTime->readFile(buffer, 10, 0, handle);
    EXPECT_TRUE(ticket->redeem(0));
    runTime->releaseIOTicket(ticket);
    unsigned char const expected[10] = {'a', 'b', 'c', 'd', 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(buffer, expected, 10), 0);
}

TEST_F(LinuxRunTimeTest, BadRequestsFailThroughTheTicket)
{
    int const handle = create("f");
    char buffer[16] = {};
    // One bad request per row, with the error it must give. Each row is tried as a read and as a
    // write, so both calls have to check the same things.
    struct Case {
        char const* what;
        void* buffer;
        long long offset;
        int handle;
        FileIOTicket::FileIOError error;
    };
    Case const cases[] = {
        {"handle 0", buffer, 0, 0, FileIOTicket::kFileNotOpen},
        {"handle -1", buffer, 0, -1, FileIOTicket::kFileNotOpen},
        {"closed handle", buffer, 0, 77, FileIOTicket::kFileNotOpen},
        {"null buffer", nullptr, 0, handle, FileIOTicket::kInvalidRequest},
        {"negative offset", buffer, -16, handle, FileIOTicket::kInvalidRequest},
    };
    for (Case const& c : cases) {
        for (bool reading : {true, false}) {
            FileIOTicket* ticket = reading ? runTime->readFile(c.buffer, 16, c.offset, c.handle)
                                           : runTime->writeFile(c.buffer, 16, c.offset, c.handle);
            // The error stands before any redeem, so these requests are refused when they are
            // made. The caller still gets a ticket and never has to test for null.
            EXPECT_EQ(ticket->error(), c.error) << c.what;
            EXPECT_EQ(ticket->status(), FileIOTicket::kFailed) << c.what;
            EXPECT_EQ(ticket->result(), 1) << c.what;   // still the caller's until released
            EXPECT_FALSE(ticket->redeem(0)) << c.what;
            runTime->releaseIOTicket(ticket);
        }
    }
    EXPECT_EQ(runTime->ticketsTaken(), 0);
    // The file is still empty, so none of the refused writes reached it.
    EXPECT_EQ(fileSize(dir.file("f")), 0);
}

TEST_F(LinuxRunTimeTest, FailedCompletionIsError4)
{
    writeBytes(dir.file("ro"), "abcd");
    int const handle = open("ro");   // read-only: the write fails when performed
    char const data[4] = {'w', 'x', 'y', 'z'};
    // The open handle and valid buffer get past the checks made on the request itself. The failure
    // belongs to the transfer, so it is asked for after redeem.
    FileIOTicket* ticket = runTime->writeFile(data, 4, 0, handle);
    EXPECT_FALSE(ticket->redeem(0));
    EXPECT_EQ(ticket->error(), FileIOTicket::kSystemError);
    EXPECT_EQ(ticket->status(), FileIOTicket::kFailed);
    runTime->releaseIOTicket(ticket);
    EXPECT_EQ(readBytes(dir.file("ro")), "abcd");
}

TEST_F(LinuxRunTimeTest, SetFileSize)
{
    int const handle = create("sized");
    // Returns the new size, or -1 on failure. The same call grows the empty file to 12345 bytes
    // and then cuts it to 10.
    EXPECT_EQ(runTime->setFileSize(handle, 12345), 12345);
    EXPECT_EQ(fileSize(dir.file("sized")), 12345);
    EXPECT_EQ(runTime->setFileSize(handle, 10), 10);
    EXPECT_EQ(fileSize(dir.file("sized")), 10);
    // A negative size and an unknown handle are both refused, and the size of 10 checked below
    // shows that the file was left alone.
    EXPECT_EQ(runTime->setFileSize(handle, -1), -1);
    EXPECT_EQ(runTime->setFileSize(42, 100), -1);
    EXPECT_EQ(fileSize(dir.file("sized")), 10);
    ::unlink(dir.file("sized").c_str());
    EXPECT_EQ(runTime->setFileSize(handle, 100), -1);   // truncate by name fails
}

TEST_F(LinuxRunTimeTest, ReleaseIgnoresForeignAndFreeTicketsAndWaitsForUnredeemedOnes)
{
    int const handle = create("r");
    // One mebibyte makes it likely that the write is still running when the release comes.
    std::vector<char> data(1 << 20, 'q');
    FileIOTicket* ticket = runTime->writeFile(data.data(), static_cast<unsigned int>(data.size()), 0, handle);
    runTime->releaseIOTicket(ticket);   // not redeemed: the write is waited for, not lost
    // The full size right after the release shows that the release waited for the transfer to end.
    EXPECT_EQ(fileSize(dir.file("r")), 1 << 20);
    EXPECT_EQ(runTime->ticketsTaken(), 0);
    runTime->releaseIOTicket(ticket);   // already free
    runTime->releaseIOTicket(nullptr);
    LinuxRunTime other;
    char byte = 0;
    // Handle 5 is not open in this run time, but a refused request occupies a ticket too, and that
    // is all the test needs.
    FileIOTicket* foreign = other.readFile(&byte, 1, 0, 5);
    runTime->releaseIOTicket(foreign);
    // Releasing it through the wrong run time changed neither count; only its owner can take it
    // back.
    EXPECT_EQ(other.ticketsTaken(), 1);
    EXPECT_EQ(runTime->ticketsTaken(), 0);
    other.releaseIOTicket(foreign);

    // An abandoned request is collected by the release too.
    ticket = runTime->readFile(data.data(), static_cast<unsigned int>(data.size()), 0, handle);
    ticket->abandon();
    // The outcome is not checked, because the read may finish before the abandonment takes effect.
    ticket->redeem(0);
    runTime->releaseIOTicket(ticket);
    EXPECT_EQ(runTime->ticketsTaken(), 0);
}

TEST_F(LinuxRunTimeTest, The201stRequestWaitsUntilATicketIsReleased)
{
    writeBytes(dir.file("small"), std::string(256, 's'));
    int const handle = open("small");
    // One byte for each ticket and one more for the request that has to wait.
    std::vector<char> buffers(LinuxRunTime::kTickets + 1);
    std::vector<FileIOTicket*> held;
    for (int i = 0; i < LinuxRunTime::kTickets; ++i)
        held.push_back(runTime->readFile(&buffers[i], 1, i, handle));
    // Redeeming does not free a ticket. All of them are complete after this loop and all still
    // count as taken.
    for (FileIOTicket* ticket : held)
        EXPECT_TRUE(ticket->redeem(0));
    EXPECT_EQ(runTime->ticketsTaken(), LinuxRunTime::kTickets);

    std::atomic<FileIOTicket*> late(nullptr);
    // The request is made on its own thread because readFile itself blocks while no ticket is
    // free.
    std::thread requester(
        [&] { late = runTime->readFile(&buffers[LinuxRunTime::kTickets], 1, 0, handle); });
    settle();
    EXPECT_EQ(late.load(), nullptr);
    runTime->releaseIOTicket(held[17]);
    requester.join();
    // Only one ticket was free, so the waiting request must have got that one. The pointer also
    // proves that tickets are reused and not created anew.
    ASSERT_EQ(late.load(), held[17]);   // the freed ticket is the one handed out
    EXPECT_TRUE(late.load()->redeem(0));
    EXPECT_EQ(buffers[LinuxRunTime::kTickets], 's');
    held[17] = late.load();
    for (FileIOTicket* ticket : held)
        runTime->releaseIOTicket(ticket);
    EXPECT_EQ(runTime->ticketsTaken(), 0);
}

// A seam over the system's calls that refuses or shortens on request.
namespace fake {
// The replacement functions have no state of their own, so the tests steer them through these
// shared values. SetUp resets them before each test that uses the seam. This one counts the
// submissions still to be answered with EAGAIN.
std::atomic<int> againLeft(0);
// While not zero, every submission fails with this errno value, whatever againLeft holds.
std::atomic<int> refuseWith(0);
std::atomic<int> submissions(0);
std::atomic<bool> shortWrites(false);

// Counts each attempt, refused ones included, so a test can tell how often the run time tried.
// Refusals follow the convention of the system's calls, which is -1 with the reason in errno;
// anything else goes on to the real function.
int submit(aiocb* control, int (*real)(aiocb*))
{
    ++submissions;
    if (refuseWith.load() != 0) {
        errno = refuseWith.load();
        return -1;
    }
    if (againLeft.load() > 0) {
        --againLeft;
        errno = EAGAIN;
        return -1;
    }
    return real(control);
}
int read(aiocb* control) { return submit(control, &::aio_read); }
int write(aiocb* control) { return submit(control, &::aio_write); }
ssize_t result(aiocb* control)
{
    // aio_return may be called only once for a finished request, so its value is kept before it is
    // judged.
    ssize_t const done = ::aio_return(control);
    // Reports one byte less for a write, such as 7 for 8, although the file got them all. Reads,
    // errors and empty results pass unchanged.
    return shortWrites.load() && control->aio_lio_opcode == LIO_WRITE && done > 0 ? done - 1 : done;
}
} // namespace fake

class LinuxRunTimeSeamTest : public LinuxRunTimeTest {
protected:
    void SetUp() override
    {
        fake::againLeft = 0;
        fake::refuseWith = 0;
        fake::submissions = 0;
        fake::shortWrites = false;
        // Starting from the system's own set keeps the calls that are not replaced below working
        // for real.
        LinuxAioCalls calls = LinuxAioCalls::system();
        calls.read = &fake::read;
        calls.write = &fake::write;
        calls.result = &fake::result;
        // Installed before the test body runs, so no transfer is submitted past the seam.
        runTime->setAioCalls(calls);
    }
};

TEST_F(LinuxRunTimeSeamTest, FullSystemQueueIsWaitedOutAndResubmitted)
{
    int const handle = create("again");
    // One transfer in flight while the queue reports itself full for the next.
    std::vector<char> big(4 << 20, 'b');
    FileIOTicket* first = runTime->writeFile(big.data(), static_cast<unsigned int>(big.size()), 0, handle);
    fake::againLeft = 3;
    char const data[6] = {'h', 'e', 'l', 'l', 'o', '!'};
    FileIOTicket* ticket = runTime->writeFile(data, 6, big.size(), handle);
    // One submission for the first write, three refused with EAGAIN and one accepted make 5. The
    // count is complete before redeem, so the retries happen inside writeFile.
    EXPECT_EQ(fake::submissions.load(), 5);
    EXPECT_EQ(ticket->error(), FileIOTicket::kNoError);
    EXPECT_TRUE(ticket->redeem(0));
    EXPECT_TRUE(first->redeem(0));
    runTime->releaseIOTicket(ticket);
    runTime->releaseIOTicket(first);

    // Both earlier tickets are released by now, so the retry has to go on without a transfer of
    // its own to wait for.
    fake::againLeft = 2;
    char back[6] = {};
    ticket = runTime->readFile(back, 6, big.size(), handle);
    EXPECT_TRUE(ticket->redeem(0));
    runTime->releaseIOTicket(ticket);
    EXPECT_EQ(std::memcmp(back, data, 6), 0);
    // The 5 from before, two refusals and the accepted read make 8.
    EXPECT_EQ(fake::submissions.load(), 8);
}

TEST_F(LinuxRunTimeSeamTest, RefusedSubmissionsAreClassified)
{
    int const handle = create("refused");
    char buffer[8] = {};
    // Only EINVAL is put down to the request; the other two codes count as system errors.
    for (auto [code, error] : {std::pair<int, FileIOTicket::FileIOError>{EINVAL, FileIOTicket::kInvalidRequest},
                               {ENOSYS, FileIOTicket::kSystemError},
                               {EBADF, FileIOTicket::kSystemError}}) {
        fake::refuseWith = code;
        FileIOTicket* ticket = runTime->readFile(buffer, 8, 0, handle);
        EXPECT_EQ(ticket->error(), error) << code;
        EXPECT_EQ(ticket->status(), FileIOTicket::kFailed);
        EXPECT_FALSE(ticket->redeem(0));
        ticket->abandon();   // nothing to cancel
        runTime->releaseIOTicket(ticket);
    }
    EXPECT_EQ(runTime->ticketsTaken(), 0);
}

TEST_F(LinuxRunTimeSeamTest, ShortWriteIsAFailure)
{
    int const handle = create("short");
    fake::shortWrites = true;
    char const data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The result function reports 7 of 8 bytes. A short write must fail, unlike a short read,
    // which succeeds with the rest zeroed.
    FileIOTicket* ticket = runTime->writeFile(data, 8, 0, handle);
    EXPECT_FALSE(ticket->redeem(0));
    EXPECT_EQ(ticket->error(), FileIOTicket::kSystemError);
    EXPECT_EQ(ticket->status(), FileIOTicket::kFailed);
    runTime->releaseIOTicket(ticket);
}

TEST_F(LinuxRunTimeTest, SmallServices)
{
    // The count includes the terminator, so the empty string needs 1 byte and "abc" needs 4, while
    // a null pointer gives 0.
    EXPECT_EQ(runTime->bytesInMultiByteString(""), 1);
    EXPECT_EQ(runTime->bytesInMultiByteString("abc"), 4);
    EXPECT_EQ(runTime->bytesInMultiByteString(nullptr), 0);

    Vell::AsciiStringBuffer const source("name");
    Vell::StringBuffer target;
    // The copy keeps the source's single-byte type although wide characters were asked for.
    runTime->convertString(source, target, Vell::StringBuffer::kWide);
    EXPECT_EQ(target, source);
    EXPECT_EQ(target.type(), Vell::StringBuffer::kSingleByte);
    Vell::StringBuffer other;
    runTime->convertStringToSystemDefault(source, other);
    EXPECT_EQ(other, source);

    unsigned int a = 11, b = 22;
    // Reports success but leaves both arguments at the values they came in with.
    EXPECT_EQ(runTime->memoryInfo(a, b), 1);
    EXPECT_EQ(a, 11u);
    EXPECT_EQ(b, 22u);
    EXPECT_DOUBLE_EQ(runTime->hypotenuse(3.0, 4.0), 5.0);
    EXPECT_EQ(runTime->debugTimer(1, nullptr), nullptr);
    EXPECT_EQ(runTime->debugTimerStop(nullptr), 0);
    EXPECT_FALSE(runTime->isLoggingEnabled());

    // No file of this name is created here, so the answer must not depend on the file itself. A
    // directory that does not exist gives 0, as does a null name.
    Vell::AsciiStringBuffer const inDir(dir.file("volume.tmp").c_str());
    EXPECT_GT(runTime->maximumFileBytesOnVolume(&inDir), 0);
    EXPECT_EQ(runTime->maximumFileBytesOnVolume(nullptr), 0);
    Vell::AsciiStringBuffer const nowhere("/no/such/directory/file");
    EXPECT_EQ(runTime->maximumFileBytesOnVolume(&nowhere), 0);

    // The allocators are the run time's own, the same every time.
    ASSERT_NE(runTime->getGeneralAllocator(), nullptr);
    EXPECT_EQ(runTime->getGeneralAllocator(), runTime->getGeneralAllocator());
    EXPECT_EQ(runTime->getGeneralAllocator()->getAllocationGranularity(), 1u);
    EXPECT_EQ(runTime->getLargeBlockAllocator()->getAllocationGranularity(), 4096u);
    // The caller owns what the creator returns. As a local it is destroyed before the fixture's
    // run time.
    std::unique_ptr<Vell::FixedBlockAllocatorInterface> small(
        runTime->getFixedBlockCreator()->createFixedBlockheap(32, 50, 0));
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(small->getBlockBytes(), 32u);
    std::unique_ptr<Vell::TileHeap> heap(runTime->createHeap(16, 4));
    ASSERT_NE(heap, nullptr);
    // 16 * 1024 = 16384, so the first argument of createHeap counts in units of 1024 bytes.
    EXPECT_EQ(heap->pageBytes(), 16384);

    std::unique_ptr<Vell::MutexLock> mutex(runTime->newMutexLock());
    std::unique_ptr<Vell::Event> event(runTime->newEvent());
    std::unique_ptr<Vell::ReadManyWriteOneLock> rw(runTime->newReadManyWriteOneLock());
    mutex->claim();
    mutex->release();
    // There is only one thread here, so the event is signalled first; a wait before that would
    // never return.
    event->set(true);
    EXPECT_TRUE(event->wait());
    EXPECT_TRUE(rw->claimWrite(0));
    rw->releaseWrite();
}

} // namespace
