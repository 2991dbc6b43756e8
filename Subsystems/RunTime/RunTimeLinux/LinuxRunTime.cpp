/*
 * Supplies locks, heaps, allocators, file handles and asynchronous file I/O on Linux. Files are
 * opened by path and known to callers by ids from mFiles. A read or write takes one ticket from a
 * fixed pool, submits its control block to POSIX asynchronous I/O and returns the ticket, also on
 * failure; redeem waits for the outcome, and releaseIOTicket gives the ticket back. Tickets left
 * unreleased make later transfers wait once the pool is empty. The file table has its own lock,
 * the pool uses mTicketMutex, and a buffer must stay valid until its transfer is collected.
 */
#include "Subsystems/RunTime/RunTimeLinux/LinuxRunTime.h"

#include "Subsystems/RunTime/RunTimeLinux/DefaultAllocators.h"
#include "Subsystems/RunTime/RunTimeLinux/LinuxHeap.h"
#include "Subsystems/RunTime/RunTimeLinux/LinuxLocks.h"
#include "Vell/FileSpecifier.h"

#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

namespace {

// The narrow path a specifier names, or false when it names none: a null or empty specifier,
// one that is not a plain path, wide characters, or bytes after the terminator (which would
// make the system see another name than the one given).
bool narrowPath(Vell::StringBuffer const& string, std::string& path)
{
    if (string.isZero())
        return false;
    Vell::StringBuffer::CharacterType const type = string.type();
    if (type == Vell::StringBuffer::kWide || type == Vell::StringBuffer::kUnicode)
        return false;
    auto const* bytes = reinterpret_cast<char const*>(string.data());
    std::size_t const count = static_cast<std::size_t>(string.numDataBytes());
    std::size_t length = 0;
    while (length < count && bytes[length] != '\0')
        ++length;
    // Zero padding is accepted, so the bytes a, b, 0, 0 name ab, while a, b, 0, c are refused.
    for (std::size_t i = length; i < count; ++i)
        if (bytes[i] != '\0')
            return false;
    if (length == 0)
        return false;
    path.assign(bytes, length);
    return true;
}

// Eases a waiting loop on the processor (and on its sibling hyper-thread).
inline void relax()
{
#if defined(__i386__) || defined(__x86_64__)
    __builtin_ia32_pause();
#endif
}

bool specifiedPath(Vell::FileSpecifier const* spec, std::string& path)
{
    return spec != nullptr && spec->type() == Vell::FileSpecifier::kPath && narrowPath(spec->string(), path);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Asynchronous-I/O seam

LinuxAioCalls LinuxAioCalls::system()
{
    // Calls go through this table so that setAioCalls can put others in their place.
    return LinuxAioCalls{&::aio_read, &::aio_write, &::aio_suspend, &::aio_return, &::aio_error, &::aio_cancel};
}

// ---------------------------------------------------------------------------------------------
// LinuxFileIOTicket

LinuxFileIOTicket::LinuxFileIOTicket()
    : mTaken(false), mControl(), mStatus(kSubmitted), mError(kNoError), mInFlight(false), mAio(nullptr)
{
    std::memset(&mControl, 0, sizeof mControl);
    // No signal or thread reports completion; collect polls the control block and sleeps in
    // suspend instead.
    mControl.aio_sigevent.sigev_notify = SIGEV_NONE;
    mControl.aio_lio_opcode = LIO_NOP;
}

// Tells whether the ticket is taken, 1 or 0, not how the transfer went.
int LinuxFileIOTicket::result() { return mTaken.load(std::memory_order_acquire) ? 1 : 0; }

void LinuxFileIOTicket::recordError(FileIOError error)
{
    mError = error;
    if (error != kNoError)
        mStatus = kFailed;
}

// Runs in redeem, releaseIOTicket and the run time's destructor, and ends an operation once:
// aio_return may be called one time per transfer, and mInFlight turns repeat calls into no-ops.
void LinuxFileIOTicket::collect()
{
    if (!mInFlight.load(std::memory_order_relaxed))
        return;
    aiocb const* const list[1] = {&mControl};
    // Transfers from the page cache finish within microseconds: a short look before sleeping
    // spares the sleep and wake-up that would cost more than the transfer.
    if (mAio->error(&mControl) == EINPROGRESS) {
        auto const until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
        do
            relax();
        while (mAio->error(&mControl) == EINPROGRESS && std::chrono::steady_clock::now() < until);
    }
    // suspend may return early, for instance on a signal, so the state is asked again each time.
    while (mAio->error(&mControl) == EINPROGRESS)
        mAio->suspend(list, 1, nullptr);
    ssize_t const done = mAio->result(&mControl);
    mInFlight.store(false, std::memory_order_release);

    // A cancelled transfer also ends up here, as its result is -1.
    if (done < 0) {
        recordError(kSystemError);
        return;
    }
    std::size_t const asked = mControl.aio_nbytes;
    std::size_t const moved = static_cast<std::size_t>(done);
    // A read of 4,096 bytes that moves 1,000 counts as complete with the last 3,096 bytes zeroed;
    // a short write is an error.
    if (moved < asked) {
        if (mControl.aio_lio_opcode == LIO_WRITE) {
            recordError(kSystemError);
            return;
        }
        // Past the end of the file: the caller sees zeros, not stale bytes.
        std::memset(static_cast<unsigned char*>(const_cast<void*>(mControl.aio_buf)) + moved, 0, asked - moved);
    }
    mStatus = kCompleted;
}

// Waits without a limit; the argument is not used. A repeated call returns the stored outcome,
// since status and error last until takeTicket resets them.
bool LinuxFileIOTicket::redeem(int)
{
    if (mError != kNoError)
        return false;
    if (mStatus != kCompleted)
        collect();
    // Cleared after collect, which reads the opcode to tell a write from a read.
    mControl.aio_lio_opcode = LIO_NOP;
    return mStatus == kCompleted;
}

// Only asks for cancellation. mInFlight stays set, so the ticket still has to be collected and
// released.
void LinuxFileIOTicket::abandon()
{
    if (mError == kNoError && mStatus != kCompleted && mInFlight.load(std::memory_order_relaxed))
        mAio->cancel(mControl.aio_fildes, &mControl);
}

int LinuxFileIOTicket::status() { return mStatus; }

Vell::FileIOTicket::FileIOError LinuxFileIOTicket::error() { return mError; }

// ---------------------------------------------------------------------------------------------
// LinuxRunTime

struct LinuxRunTime::FileRecord {
    int descriptor;
    // Kept because setFileSize and the removal in closeFile work by path.
    std::string name;
    bool deleteOnClose;
};

LinuxRunTime::LinuxRunTime()
    : mTicketsTaken(0), mAio(LinuxAioCalls::system()), mFiles(2147483647), mFixedBlockCreator(nullptr),
      mLargeBlockAllocator(nullptr), mGeneralAllocator(nullptr)
{
    // Tickets point at the run time's table rather than copying it, so a later setAioCalls reaches
    // them too.
    for (auto& ticket : mTickets)
        ticket.mAio = &mAio;
    mFixedBlockCreator = new DefaultFixedBlockHeapCreator();
    mLargeBlockAllocator = new DefaultLargeMemoryAllocator();
    mGeneralAllocator = new DefaultMemoryAllocator();
}

LinuxRunTime::~LinuxRunTime()
{
    // The system must be done with every control block and buffer before they go.
    for (auto& ticket : mTickets)
        ticket.collect();

    // Files still open are closed but not removed, temporary ones included.
    mFiles.lockList();
    int const open = mFiles.numInList();
    for (int i = 0; i < open; ++i) {
        auto* record = static_cast<FileRecord*>(mFiles[i]);
        if (record->descriptor != -1)
            ::close(record->descriptor);
        delete record;
    }
    mFiles.unlockList();

    delete mFixedBlockCreator;
    delete mLargeBlockAllocator;
    delete mGeneralAllocator;
}

double LinuxRunTime::hypotenuse(double a, double b) { return std::hypot(a, b); }

Vell::ReadManyWriteOneLock* LinuxRunTime::newReadManyWriteOneLock() { return new LinuxReadWriteLock(); }

Vell::MutexLock* LinuxRunTime::newMutexLock() { return new LinuxMutexLock(); }

Vell::Event* LinuxRunTime::newEvent() { return new LinuxEvent(); }

int LinuxRunTime::memoryInfo(unsigned int&, unsigned int&) { return 1; }

Vell::TileHeap* LinuxRunTime::createHeap(unsigned int pageKiB, unsigned int pages)
{
    return new LinuxHeap(pageKiB, pages);
}

// Measures the directory, so the file need not exist: for /data/a.bin it asks about /data, and
// 250,000 free blocks of 4,096 bytes give 1,024,000,000. Returns 0 for an unusable name or a
// failed query.
long long LinuxRunTime::maximumFileBytesOnVolume(Vell::StringBuffer const* fileName)
{
    std::string path;
    if (fileName == nullptr || !narrowPath(*fileName, path))
        return 0;
    // dirname may write into its argument, hence a terminated copy.
    std::vector<char> copy(path.begin(), path.end());
    copy.push_back('\0');

    std::lock_guard<std::mutex> guard(mVolumeMutex);   // dirname may use static storage
    struct statfs info;
    if (::statfs(::dirname(copy.data()), &info) != 0)
        return 0;
    return static_cast<long long>(info.f_bavail) * static_cast<long long>(info.f_bsize);
}

int LinuxRunTime::addFile(Vell::FileSpecifier const* spec, int flags, bool deleteOnClose)
{
    std::string path;
    if (!specifiedPath(spec, path))
        return -1;
    // The mode matters only when the file is created, and the umask reduces it. O_CLOEXEC keeps
    // the descriptor from programs started by exec.
    int const descriptor = ::open(path.c_str(), flags | O_CLOEXEC, (flags & O_CREAT) != 0 ? 0664 : 0444);
    if (descriptor < 0)
        return -1;

    FileRecord* record = nullptr;
    int handle = -1;
    try {
        record = new FileRecord{descriptor, path, deleteOnClose};
        mFiles.lockList();
        // The inner handler releases the list lock before a failed node allocation passes on to
        // the outer one, which turns it into -1.
        try {
            handle = mFiles.add(record);
        } catch (...) {
            mFiles.unlockList();
            throw;
        }
        mFiles.unlockList();
    } catch (std::bad_alloc const&) {
        handle = -1;
    }
    if (handle < 0) {
        // Nothing may stay behind of a file that was not recorded; a created one was ours.
        ::close(descriptor);
        if ((flags & O_CREAT) != 0)
            ::remove(path.c_str());
        delete record;
        return -1;
    }
    return handle;
}

int LinuxRunTime::openFile(Vell::FileSpecifier const* spec) { return addFile(spec, O_RDONLY, false); }

int LinuxRunTime::createFile(Vell::FileSpecifier const* spec)
{
    // O_EXCL makes the open fail on an existing name, so addFile's clean-up can remove only a file
    // made here.
    return addFile(spec, O_RDWR | O_CREAT | O_EXCL, false);
}

int LinuxRunTime::createTemporaryFile(Vell::FileSpecifier const* spec)
{
    return addFile(spec, O_RDWR | O_CREAT | O_EXCL, true);
}

int LinuxRunTime::descriptorOf(int handle)
{
    mFiles.lockList();
    auto const* record = static_cast<FileRecord const*>(mFiles.get(handle));
    int const descriptor = record != nullptr ? record->descriptor : -1;
    mFiles.unlockList();
    return descriptor;
}

long long LinuxRunTime::setFileSize(int handle, long long size)
{
    std::string name;
    mFiles.lockList();
    auto const* record = static_cast<FileRecord const*>(mFiles.get(handle));
    bool const known = record != nullptr;
    // Copied under the lock, because closeFile may delete the record once the lock is released.
    // truncate then works by path, so a handle from openFile can be resized too if the file's
    // permissions allow it.
    if (known)
        name = record->name;
    mFiles.unlockList();
    if (!known || size < 0 || ::truncate(name.c_str(), size) != 0)
        return -1;
    return size;
}

void LinuxRunTime::closeFile(int handle)
{
    // Taken out of the table first, so that two closers of one handle cannot both close it.
    mFiles.lockList();
    auto* record = static_cast<FileRecord*>(mFiles.remove(handle));
    mFiles.unlockList();
    if (record == nullptr)
        return;
    ::close(record->descriptor);
    // Needs the record's name, so the record is deleted last.
    if (record->deleteOnClose)
        ::remove(record->name.c_str());
    delete record;
}

// Blocks until a ticket is free. mTicketMutex covers the flag and the count together, so a count
// below kTickets means the loop finds a clear flag.
LinuxFileIOTicket* LinuxRunTime::takeTicket(void* buffer, long long offset)
{
    std::unique_lock<std::mutex> lock(mTicketMutex);
    mTicketFreed.wait(lock, [this] { return mTicketsTaken < kTickets; });
    for (auto& ticket : mTickets) {
        if (!ticket.mTaken.load(std::memory_order_relaxed)) {
            ticket.mTaken.store(true, std::memory_order_release);
            ++mTicketsTaken;
            ticket.mControl.aio_buf = buffer;
            ticket.mControl.aio_offset = static_cast<off_t>(offset);
            ticket.mStatus = Vell::FileIOTicket::kSubmitted;
            ticket.mError = Vell::FileIOTicket::kNoError;
            return &ticket;
        }
    }
    return nullptr;   // not reached: the count said one was free
}

void LinuxRunTime::waitForACompletion()
{
    aiocb const* list[kTickets];
    int count = 0;
    for (auto& ticket : mTickets) {
        // The ticket being submitted is not in the list, as its mInFlight is set only after a
        // successful submission.
        if (ticket.mInFlight.load(std::memory_order_acquire) && mAio.error(&ticket.mControl) == EINPROGRESS)
            list[count++] = &ticket.mControl;
    }
    // The system may be short of resources for reasons outside this run time: never wait
    // without a limit, and never spin.
    timespec const limit{0, 10 * 1000 * 1000};
    // Waits up to 10 ms for one of the pool's transfers, or pauses 1 ms when none is running; the
    // caller then retries either way.
    if (count > 0) {
        mAio.suspend(list, count, &limit);
    } else {
        timespec const pause{0, 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
}

Vell::FileIOTicket* LinuxRunTime::transfer(void* buffer, unsigned int bytes, long long offset, int handle,
                                           int operation)
{
    // Taken before the checks so that a bad handle or request can be reported through the ticket;
    // the caller releases it in those cases too.
    LinuxFileIOTicket* ticket = takeTicket(buffer, offset);
    int const descriptor = descriptorOf(handle);
    if (descriptor < 0) {
        ticket->recordError(Vell::FileIOTicket::kFileNotOpen);
        return ticket;
    }
    if (buffer == nullptr || offset < 0) {
        ticket->recordError(Vell::FileIOTicket::kInvalidRequest);
        return ticket;
    }
    aiocb& control = ticket->mControl;
    control.aio_fildes = descriptor;
    control.aio_lio_opcode = operation;
    control.aio_nbytes = bytes;
    for (;;) {
        int const submitted = operation == LIO_READ ? mAio.read(&control) : mAio.write(&control);
        if (submitted == 0) {
            // Set only once the system has accepted the transfer; for a refused one collect must
            // not ask for a result.
            ticket->mInFlight.store(true, std::memory_order_release);
            return ticket;
        }
        // Saved at once, before another call can overwrite errno.
        int const reason = errno;
        // EAGAIN is a passing shortage: wait and submit the same control block again, with no
        // limit on retries. Other reasons end in the ticket.
        if (reason == EAGAIN) {
            waitForACompletion();
            continue;
        }
        control.aio_lio_opcode = LIO_NOP;
        ticket->recordError(reason == EINVAL ? Vell::FileIOTicket::kInvalidRequest
                                             : Vell::FileIOTicket::kSystemError);
        return ticket;
    }
}

Vell::FileIOTicket* LinuxRunTime::readFile(void* buffer, unsigned int bytes, long long offset, int handle)
{
    return transfer(buffer, bytes, offset, handle, LIO_READ);
}

Vell::FileIOTicket* LinuxRunTime::writeFile(void const* buffer, unsigned int bytes, long long offset, int handle)
{
    // aiocb carries one buffer pointer for both directions; a write only reads through it.
    return transfer(const_cast<void*>(buffer), bytes, offset, handle, LIO_WRITE);
}

void LinuxRunTime::releaseIOTicket(Vell::FileIOTicket* ticket)
{
    // Only a ticket of this run time's own pool, and only once.
    auto* own = dynamic_cast<LinuxFileIOTicket*>(ticket);
    // The cast alone admits tickets made elsewhere, so the address must also fall on an element of
    // mTickets.
    auto const address = reinterpret_cast<std::uintptr_t>(own);
    auto const first = reinterpret_cast<std::uintptr_t>(&mTickets[0]);
    if (own == nullptr || address < first || address >= first + sizeof mTickets ||
        (address - first) % sizeof(LinuxFileIOTicket) != 0)
        return;
    if (!own->mTaken.load(std::memory_order_acquire))
        return;
    // Must come before the ticket is freed: until then the system may still use the buffer and
    // control block, and the next taker would overwrite the latter.
    own->collect();
    own->mControl.aio_lio_opcode = LIO_NOP;
    {
        std::lock_guard<std::mutex> guard(mTicketMutex);
        own->mTaken.store(false, std::memory_order_release);
        --mTicketsTaken;
    }
    mTicketFreed.notify_one();
}

int LinuxRunTime::ticketsTaken()
{
    std::lock_guard<std::mutex> guard(mTicketMutex);
    return mTicketsTaken;
}

void LinuxRunTime::setAioCalls(LinuxAioCalls const& calls) { mAio = calls; }

void LinuxRunTime::convertString(Vell::StringBuffer const& source, Vell::StringBuffer& target,
                                 Vell::StringBuffer::CharacterType)
{
    target = source;
}

void LinuxRunTime::convertStringToSystemDefault(Vell::StringBuffer const& source, Vell::StringBuffer& target)
{
    target = source;
}

int LinuxRunTime::bytesInMultiByteString(char const* text)
{
    // Counts the terminator: abc gives 4, an empty string 1 and null 0.
    return text == nullptr ? 0 : static_cast<int>(std::strlen(text)) + 1;
}

void LinuxRunTime::runtimeAssert(void*, void*, unsigned int) {}

void LinuxRunTime::debugOutput(char*) {}

void* LinuxRunTime::debugTimer(int, char*) { return nullptr; }

int LinuxRunTime::debugTimerStop(void*) { return 0; }

void LinuxRunTime::updateLockStatus(int, int, int, LockOperation) {}

bool LinuxRunTime::isLoggingEnabled() { return false; }

// The run time keeps ownership of this allocator and deletes it in its destructor; the same holds
// for the two getters below.
Vell::MemoryAllocatorInterface* LinuxRunTime::getGeneralAllocator() { return mGeneralAllocator; }

Vell::MemoryAllocatorInterface* LinuxRunTime::getLargeBlockAllocator() { return mLargeBlockAllocator; }

Vell::FixedBlockHeapCreatorInterface* LinuxRunTime::getFixedBlockCreator() { return mFixedBlockCreator; }

void LinuxRunTime::debugOutputString(char*) {}

extern "C" Vell::RunTimeInterface* makeRunTime() { return new LinuxRunTime(); }

// Takes what makeRunTime returned; null is accepted, since delete ignores it.
extern "C" void destroyRunTime(Vell::RunTimeInterface* runTime) { delete runTime; }
