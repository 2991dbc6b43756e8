#ifndef VELL_SUBSYSTEMS_RUNTIME_RUNTIMELINUX_LINUXRUNTIME_H
#define VELL_SUBSYSTEMS_RUNTIME_RUNTIMELINUX_LINUXRUNTIME_H

#include "Subsystems/RunTime/RunTimeLinux/LinuxIdList.h"
#include "Vell/FileIOTicket.h"
#include "Vell/RunTimeInterface.h"

#include <aio.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

class DefaultFixedBlockHeapCreator;
class DefaultLargeMemoryAllocator;
class DefaultMemoryAllocator;

// The POSIX asynchronous-I/O calls the run time makes. The run time uses the system's own;
// tests put their own in (LinuxRunTime::setAioCalls) to make the system refuse or fail requests.
struct LinuxAioCalls {
    int (*read)(aiocb* control);
    int (*write)(aiocb* control);
    int (*suspend)(aiocb const* const list[], int count, timespec const* timeout);
    ssize_t (*result)(aiocb* control);      // aio_return
    int (*error)(aiocb const* control);
    int (*cancel)(int descriptor, aiocb* control);

    static LinuxAioCalls system();
};

// One asynchronous transfer of the Linux run time.
class LinuxFileIOTicket : public Vell::FileIOTicket {
public:
    LinuxFileIOTicket();
    ~LinuxFileIOTicket() override = default;
    LinuxFileIOTicket(LinuxFileIOTicket const&) = delete;
    LinuxFileIOTicket& operator=(LinuxFileIOTicket const&) = delete;

    // 1 while taken, 0 when free.
    int result() override;
    // Waits for the request without a time limit. A short read succeeds with the bytes not
    // delivered zeroed; a short write fails with error 4, so no data is lost silently.
    bool redeem(int timeout) override;
    void abandon() override;
    int status() override;
    FileIOError error() override;

private:
    friend class LinuxRunTime;

    void recordError(FileIOError error);
    // Waits for the submitted request and collects its outcome (once).
    void collect();

    std::atomic<bool> mTaken;
    aiocb mControl;
    int mStatus;
    FileIOError mError;
    // Submitted and its outcome not yet collected: the system still owns the control block.
    std::atomic<bool> mInFlight;
    LinuxAioCalls const* mAio;
};

// The run time for Linux on POSIX threads and POSIX asynchronous I/O.
//
// Files are known by small handles from 1 (the most recently closed handle is the next one
// reissued). The file table is locked for every look-up as well as for opening and closing, so
// threads may open and close files while others transfer through other handles.
//
// Transfer tickets. There are kTickets of them; readFile and writeFile wait, without spinning,
// until one is free, and releaseIOTicket wakes one waiter. Tickets come back only through
// releaseIOTicket, so a thread that holds tickets while it asks for another depends on others
// giving theirs back. The rule that keeps the process free of deadlock:
//   at any moment, the tickets held by threads that may ask for another while holding them,
//   plus the tickets parked between calls (kept in an object while no thread works on them),
//   stay below kTickets.
// A thread that asks while holding none never takes part in a deadlock. For the paging system
// this means: its multi-block transfers run one at a time (under its main lock) and redeem and
// release their batch before they hold kMaxTicketsPerCaller (100), so such a transfer asks for
// a ticket while holding at most 99; single-block transfers take one ticket, redeem it and
// release it, asking while holding none; and the tickets parked in job records for read-ahead
// and write-behind stay at most kTickets - kMaxTicketsPerCaller = 100 in all, whatever the
// number of jobs (a job that cannot park a ticket reads and writes normally).
class LinuxRunTime : public Vell::RunTimeInterface {
public:
    static constexpr int kTickets = 200;
    static constexpr int kMaxTicketsPerCaller = 100;

    LinuxRunTime();
    // Waits for transfers still in flight, closes the files still open (without deleting the
    // temporary ones: only closeFile does that) and deletes the allocators.
    ~LinuxRunTime() override;
    LinuxRunTime(LinuxRunTime const&) = delete;
    LinuxRunTime& operator=(LinuxRunTime const&) = delete;

    double hypotenuse(double a, double b) override;
    Vell::ReadManyWriteOneLock* newReadManyWriteOneLock() override;
    Vell::MutexLock* newMutexLock() override;
    Vell::Event* newEvent() override;
    // Returns 1 and leaves both outputs unchanged.
    int memoryInfo(unsigned int& first, unsigned int& second) override;
    Vell::TileHeap* createHeap(unsigned int pageKiB, unsigned int pages) override;
    // Bytes available to unprivileged users on the file system holding the named file's
    // directory; 0 when that cannot be found out.
    long long maximumFileBytesOnVolume(Vell::StringBuffer const* fileName) override;
    // The three open operations take a narrow path (specifier type 0) and return -1 for
    // anything else or when the system call fails.
    int openFile(Vell::FileSpecifier const* spec) override;
    // Creates exclusively (an existing file makes it fail), permission bits 0664.
    int createFile(Vell::FileSpecifier const* spec) override;
    // As createFile; the file is removed when closeFile closes it.
    int createTemporaryFile(Vell::FileSpecifier const* spec) override;
    // Returns `size`, or -1 for an unknown handle or a failed truncate.
    long long setFileSize(int handle, long long size) override;
    void closeFile(int handle) override;
    // Never null. A handle not open gives error 1; a null buffer or a negative offset error 2;
    // a submission the system refuses error 2 (invalid) or 4.
    Vell::FileIOTicket* readFile(void* buffer, unsigned int bytes, long long offset, int handle) override;
    Vell::FileIOTicket* writeFile(void const* buffer, unsigned int bytes, long long offset, int handle) override;
    // Frees the ticket; a request still in flight is waited for first, so its control block is
    // never reused under the system. Null, foreign and free tickets are ignored.
    void releaseIOTicket(Vell::FileIOTicket* ticket) override;
    void convertString(Vell::StringBuffer const& source, Vell::StringBuffer& target,
                       Vell::StringBuffer::CharacterType type) override;
    void convertStringToSystemDefault(Vell::StringBuffer const& source, Vell::StringBuffer& target) override;
    int bytesInMultiByteString(char const* text) override;
    void runtimeAssert(void* first, void* second, unsigned int line) override;
    void debugOutput(char* text) override;
    void* debugTimer(int id, char* text) override;
    int debugTimerStop(void* timer) override;
    void updateLockStatus(int first, int second, int third, LockOperation operation) override;
    bool isLoggingEnabled() override;
    Vell::MemoryAllocatorInterface* getGeneralAllocator() override;
    Vell::MemoryAllocatorInterface* getLargeBlockAllocator() override;
    Vell::FixedBlockHeapCreatorInterface* getFixedBlockCreator() override;

    virtual void debugOutputString(char* text);

    // Replaces the asynchronous-I/O calls; only while no transfer is in flight.
    void setAioCalls(LinuxAioCalls const& calls);
    // The number of tickets taken now.
    int ticketsTaken();

private:
    struct FileRecord;

    int addFile(Vell::FileSpecifier const* spec, int flags, bool deleteOnClose);
    int descriptorOf(int handle);
    LinuxFileIOTicket* takeTicket(void* buffer, long long offset);
    Vell::FileIOTicket* transfer(void* buffer, unsigned int bytes, long long offset, int handle, int operation);
    // Waits until some transfer of this run time completes, or briefly when none is in flight.
    void waitForACompletion();

    std::mutex mTicketMutex;
    std::condition_variable mTicketFreed;
    int mTicketsTaken;
    std::mutex mVolumeMutex;
    LinuxAioCalls mAio;
    LinuxFileIOTicket mTickets[kTickets];
    LinuxIdList mFiles;
    DefaultFixedBlockHeapCreator* mFixedBlockCreator;
    DefaultLargeMemoryAllocator* mLargeBlockAllocator;
    DefaultMemoryAllocator* mGeneralAllocator;
};

#endif
