/*
 * Declares an abstract class of platform services, pure virtual apart from its destructor, and a
 * pair of functions that make and destroy an implementation. Files are worked on through int
 * handles, which the size, transfer and close calls take. A read or write answers a ticket, and
 * releaseIOTicket takes such a ticket.
 */
#ifndef VELL_RUNTIMEINTERFACE_H
#define VELL_RUNTIMEINTERFACE_H

#include "Vell/StringBuffer.h"

#include <cstdint>

namespace Vell {

// Forward declarations are enough because these types appear here only as pointers; code that uses
// the objects needs their full definitions.
class Event;
class FileIOTicket;
class FileSpecifier;
class FixedBlockHeapCreatorInterface;
class MemoryAllocatorInterface;
class MutexLock;
class ReadManyWriteOneLock;
class TileHeap;

// The one seam between the library and the operating system: locks, events, heaps, files with
// asynchronous transfers, string conversion and debug hooks.
class RunTimeInterface {
public:
    // Tells updateLockStatus whether a lock is claimed or released. The fixed underlying type
    // keeps its size at 32 bits.
    enum LockOperation : std::int32_t {
        kLockClaim = 0,
        kLockRelease = 1
    };

    virtual ~RunTimeInterface() = default;

    virtual double hypotenuse(double a, double b) = 0;
    virtual ReadManyWriteOneLock* newReadManyWriteOneLock() = 0;
    virtual MutexLock* newMutexLock() = 0;
    virtual Event* newEvent() = 0;
    virtual int memoryInfo(unsigned int& first, unsigned int& second) = 0;
    virtual TileHeap* createHeap(unsigned int pageKiB, unsigned int pages) = 0;
    virtual long long maximumFileBytesOnVolume(StringBuffer const* fileName) = 0;
    virtual int openFile(FileSpecifier const* spec) = 0;
    virtual int createFile(FileSpecifier const* spec) = 0;
    virtual int createTemporaryFile(FileSpecifier const* spec) = 0;
    virtual long long setFileSize(int handle, long long size) = 0;
    virtual void closeFile(int handle) = 0;
    // The transfer is asynchronous, so the buffer has to stay alive until it has ended. The offset
    // is wider than the length: a transfer can start beyond 4 GiB, but its size has to fit an
    // unsigned int.
    virtual FileIOTicket* readFile(void* buffer, unsigned int bytes, long long offset, int handle) = 0;
    virtual FileIOTicket* writeFile(void const* buffer, unsigned int bytes, long long offset, int handle) = 0;
    virtual void releaseIOTicket(FileIOTicket* ticket) = 0;
    virtual void convertString(StringBuffer const& source, StringBuffer& target,
                               StringBuffer::CharacterType type) = 0;
    virtual void convertStringToSystemDefault(StringBuffer const& source, StringBuffer& target) = 0;
    virtual int bytesInMultiByteString(char const* text) = 0;
    virtual void runtimeAssert(void* first, void* second, unsigned int line) = 0;
    virtual void debugOutput(char* text) = 0;
    virtual void* debugTimer(int id, char* text) = 0;
    virtual int debugTimerStop(void* timer) = 0;
    virtual void updateLockStatus(int first, int second, int third, LockOperation operation) = 0;
    virtual bool isLoggingEnabled() = 0;
    virtual MemoryAllocatorInterface* getGeneralAllocator() = 0;
    virtual MemoryAllocatorInterface* getLargeBlockAllocator() = 0;
    virtual FixedBlockHeapCreatorInterface* getFixedBlockCreator() = 0;
};

} // namespace Vell

extern "C" {
// C linkage leaves the names unmangled, so neither function can be overloaded.
Vell::RunTimeInterface* makeRunTime();
void destroyRunTime(Vell::RunTimeInterface* runTime);
}

#endif
