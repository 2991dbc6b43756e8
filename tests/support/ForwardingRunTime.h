// A run time that hands every call on to another, so that a test's run time overrides only the
// calls it watches or changes.
#ifndef VELL_TESTS_SUPPORT_FORWARDINGRUNTIME_H
#define VELL_TESTS_SUPPORT_FORWARDINGRUNTIME_H

#include "Vell/RunTimeInterface.h"

namespace VellTest {

// Each override makes one call on the wrapped run time with its arguments untouched and returns
// that result as it is, so handles, tickets, locks and heaps seen by callers are the wrapped run
// time's own. The object keeps no state but the pointer, which must not be null and must outlive
// it, as nothing checks it before use. A derived class replaces single methods and can still reach
// the wrapped run time for the rest of the work. Calls the wrapped run time makes on itself do not
// come back through those overrides.
class ForwardingRunTime : public Vell::RunTimeInterface {
public:
    // `real` is not owned.
    explicit ForwardingRunTime(Vell::RunTimeInterface* real) : mReal(real) {}
    // A copy made through this type would forward to the same run time but lose a derived test
    // class's overrides.
    ForwardingRunTime(ForwardingRunTime const&) = delete;
    ForwardingRunTime& operator=(ForwardingRunTime const&) = delete;

    // Calls made through this pointer bypass whatever a derived class overrides.
    Vell::RunTimeInterface* real() const { return mReal; }

    double hypotenuse(double a, double b) override { return mReal->hypotenuse(a, b); }
    Vell::ReadManyWriteOneLock* newReadManyWriteOneLock() override { return mReal->newReadManyWriteOneLock(); }
    Vell::MutexLock* newMutexLock() override { return mReal->newMutexLock(); }
    Vell::Event* newEvent() override { return mReal->newEvent(); }
    // Both references go straight through, so whatever the wrapped run time writes lands in the
    // caller's own variables.
    int memoryInfo(unsigned int& a, unsigned int& b) override { return mReal->memoryInfo(a, b); }
    Vell::TileHeap* createHeap(unsigned int pageKiB, unsigned int pages) override
    {
        return mReal->createHeap(pageKiB, pages);
    }
    long long maximumFileBytesOnVolume(Vell::StringBuffer const* name) override
    {
        return mReal->maximumFileBytesOnVolume(name);
    }
    // The number returned is passed back unchanged to setFileSize, readFile, writeFile and
    // closeFile, so an override that hands out numbers of its own must translate them in those
    // four as well.
    int openFile(Vell::FileSpecifier const* spec) override { return mReal->openFile(spec); }
    int createFile(Vell::FileSpecifier const* spec) override { return mReal->createFile(spec); }
    int createTemporaryFile(Vell::FileSpecifier const* spec) override { return mReal->createTemporaryFile(spec); }
    long long setFileSize(int handle, long long size) override { return mReal->setFileSize(handle, size); }
    void closeFile(int handle) override { mReal->closeFile(handle); }
    Vell::FileIOTicket* readFile(void* buffer, unsigned int bytes, long long offset, int handle) override
    {
        return mReal->readFile(buffer, bytes, offset, handle);
    }
    Vell::FileIOTicket* writeFile(void const* buffer, unsigned int bytes, long long offset, int handle) override
    {
        return mReal->writeFile(buffer, bytes, offset, handle);
    }
    // The ticket goes back to the run time whose readFile or writeFile returned it; an override
    // that makes its own tickets must catch them here.
    void releaseIOTicket(Vell::FileIOTicket* ticket) override { mReal->releaseIOTicket(ticket); }
    void convertString(Vell::StringBuffer const& s, Vell::StringBuffer& t, Vell::StringBuffer::CharacterType c) override
    {
        mReal->convertString(s, t, c);
    }
    void convertStringToSystemDefault(Vell::StringBuffer const& s, Vell::StringBuffer& t) override
    {
        mReal->convertStringToSystemDefault(s, t);
    }
    int bytesInMultiByteString(char const* text) override { return mReal->bytesInMultiByteString(text); }
    void runtimeAssert(void* a, void* b, unsigned int line) override { mReal->runtimeAssert(a, b, line); }
    void debugOutput(char* text) override { mReal->debugOutput(text); }
    void* debugTimer(int id, char* text) override { return mReal->debugTimer(id, text); }
    int debugTimerStop(void* timer) override { return mReal->debugTimerStop(timer); }
    void updateLockStatus(int a, int b, int c, LockOperation op) override { mReal->updateLockStatus(a, b, c, op); }
    bool isLoggingEnabled() override { return mReal->isLoggingEnabled(); }
    // This hands out the allocator itself, so a test that wants to see single allocations has to
    // return a wrapping allocator; overriding this method only shows the requests for it.
    Vell::MemoryAllocatorInterface* getGeneralAllocator() override { return mReal->getGeneralAllocator(); }
    Vell::MemoryAllocatorInterface* getLargeBlockAllocator() override { return mReal->getLargeBlockAllocator(); }
    Vell::FixedBlockHeapCreatorInterface* getFixedBlockCreator() override { return mReal->getFixedBlockCreator(); }

protected:
    // Const, so the target stays the same for the object's whole life.
    Vell::RunTimeInterface* const mReal;
};

} // namespace VellTest

#endif
