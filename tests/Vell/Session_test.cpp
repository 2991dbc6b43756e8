#include "Vell/FormatCodecApiVersionInterface.h"
#include "Vell/FormatCodecExceptions.h"
#include "Vell/Geometry.h"
#include "Vell/HeapOperators.h"
#include "Vell/IdList.h"
#include "Vell/ImageRep.h"
#include "Vell/NullImageImp.h"
#include "Vell/Locks.h"
#include "Vell/MemoryAllocators.h"
#include "Vell/PagingSystemInterface.h"
#include "Vell/RunTimeInterface.h"
#include "Vell/VELLSession.h"

#include "FakeCodec.h"
#include "FewDescriptors.h"
#include "TestSupport.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace Vell;
using VellTest::FakeCodec;

namespace {

using VellTest::pathSpec;

// Asks by path alone, without opening the file. Whatever makes stat fail reads as absent,
// including a missing parent directory.
bool exists(std::string const& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// A live session for one test, with its swap file in a fresh directory.
class SessionTest : public ::testing::Test {
protected:
    // The limit is 64 times 2^20 bytes, or 64 MiB. A failed assertion here keeps the test body
    // from running with a null session.
    void SetUp() override
    {
        swapFile = dir.file("ZebVELLSessionSwapFile_1_1.tmp");
        session = newVELLSession(pathSpec(swapFile), 64ll << 20);
        ASSERT_NE(session, nullptr);
    }
    // Runs before the members are destroyed, so the session gives up its swap file while dir still
    // exists. It deletes whichever session is live, which also covers a test that replaced the one
    // from SetUp.
    void TearDown() override { deleteVELLSession(); }

    VellTest::TempDir dir;
    std::string swapFile;
    VELLSession* session = nullptr;
};

// A body the session can list.
class ListedBody : public NullImageImp {
public:
    unsigned int id() const override { return mId; }
    void setId(unsigned int id) override { mId = id; }
    void unregisterContext(unsigned int) override {}

private:
    // Starts far from the low slot numbers the tests expect, so a body that was not appended
    // cannot pass for the one in slot 0.
    unsigned int mId = 0xffffffffu;
};

// A general allocator that counts what it hands out and takes back.
class CountingAllocator : public MemoryAllocatorInterface {
public:
    void* allocate(unsigned int bytes) override
    {
        ++allocations;
        return ::operator new(bytes);
    }
    // The pointer comes by reference and is nulled after the release, so the caller is not left
    // holding a stale address. The count rises for each call, even one with a null block.
    void deallocate(void*& block) override
    {
        ++deallocations;
        ::operator delete(block);
        block = nullptr;
    }
    unsigned int getAllocationGranularity() const override { return 1; }
    int allocations = 0;
    int deallocations = 0;
};

TEST(SessionLifetime, SwapFileLivesWithTheSession)
{
    VellTest::TempDir dir;
    std::string const swapFile = dir.file("ZebVELLSessionSwapFile_7_1.tmp");
    // Holds only if the tests before this one deleted their sessions.
    EXPECT_EQ(VELLSession::Session(), nullptr);

    VELLSession* session = newVELLSession(pathSpec(swapFile), 1 << 20);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(VELLSession::Session(), session);
    EXPECT_TRUE(exists(swapFile));
    EXPECT_EQ(newVELLSession(pathSpec(dir.file("other.tmp")), 0), session) << "a live session is returned unchanged";
    // The second call returned the live session without touching its own path, so no second swap
    // file appears.
    EXPECT_FALSE(exists(dir.file("other.tmp")));

    deleteVELLSession();
    EXPECT_EQ(VELLSession::Session(), nullptr);
    EXPECT_FALSE(exists(swapFile));
    deleteVELLSession(); // nothing to delete: harmless
}

// A swap file the system refuses for want of descriptors: no session, and the failure names the
// file and the reason, not a directory that cannot take it. In a child process with none free.
TEST(SessionLifetime, ASwapFileRefusedForWantOfDescriptorsSaysWhy)
{
    if (VellTest::typeChecksNeedDescriptors())
        GTEST_SKIP() << "UndefinedBehaviorSanitizer needs descriptors of its own to check types";
    VellTest::TempDir dir;
    std::string const swapFile = dir.file("ZebVELLSessionSwapFile_2_1.tmp");
    // The lambda's return value is all that comes back as the outcome, so each way to fail has its
    // own number, spelled out in the expectation below.
    int const outcome = VellTest::withFreeDescriptors(0, [&] {
        auto failure = VellTest::caught<FileIOException>([&] { newVELLSession(pathSpec(swapFile), 0); });
        if (failure == nullptr)
            return 1;
        if (VellTest::text(failure->getMessage()) !=
                "Unable to create temporary file \"" + swapFile + "\": " + std::strerror(EMFILE) ||
            failure->getExceptionType() != FileIOException::kTemporaryFileType0)
            return 2;
        return VELLSession::Session() == nullptr ? 0 : 3;
    });
    EXPECT_EQ(outcome, 0) << "1: a session made, 2: another failure, 3: a session left";
    EXPECT_FALSE(exists(swapFile));
}

TEST(SessionLifetime, UnusableSwapDirectoryLeavesNoSession)
{
    VellTest::TempDir dir;
    // The subdirectory is not there, so the file cannot be created. Unlike the failure for want of
    // descriptors, this one is expected to carry the bare message, without file name or reason.
    std::string const swapFile = dir.file("missing/ZebVELLSessionSwapFile_1_1.tmp");
    auto failure = VellTest::caught<FileIOException>([&] { newVELLSession(pathSpec(swapFile), 0); });
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(VellTest::text(failure->getMessage()), "Unable to create temporary file");
    EXPECT_EQ(failure->getExceptionType(), FileIOException::kTemporaryFileType0);
    EXPECT_EQ(VELLSession::Session(), nullptr);

    // A later attempt starts afresh.
    VELLSession* session = newVELLSession(pathSpec(dir.file("ok.tmp")), 0);
    EXPECT_NE(session, nullptr);
    deleteVELLSession();
}

// Each round uses the lock, a fixed block heap and the general allocator before deleting the
// session, so a later round would trip over state that an earlier session left behind.
TEST(SessionLifetime, CreateDeleteLoopLeavesNothingBehind)
{
    VellTest::TempDir dir;
    for (int round = 0; round < 20; ++round) {
        std::string const swapFile = dir.file("swap_" + std::to_string(round) + ".tmp");
        VELLSession* session = newVELLSession(pathSpec(swapFile), 1 << 20);
        ASSERT_NE(session, nullptr);
        {
            AutoMutexLocker processWide; // creates the process-wide lock in the first round only
        }
        FixedBlockAllocatorInterface* heap = nullptr;
        session->createFixedBlockHeap(32, heap);
        ASSERT_NE(heap, nullptr);
        session->registerGlobalPointer(heap);
        void* block = session->allocate(100);
        session->deallocate(block);
        delete heap;
        deleteVELLSession();
        EXPECT_FALSE(exists(swapFile));
    }
    // Looks at the whole directory, so a stray file under another name than the twenty swap files
    // would be noticed too.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(SessionTest, CodecRegistry)
{
    // The registry hands back the very addresses it was given. Holding each codec through a
    // unique_ptr keeps those addresses fixed while the vector grows.
    std::vector<std::unique_ptr<FakeCodec>> codecs;
    for (int i = 0; i < 11; ++i) {
        codecs.push_back(std::make_unique<FakeCodec>());
        EXPECT_TRUE(session->registerFormatCodec(*codecs.back()));
    }
    EXPECT_EQ(session->numberOfRegisteredCodecs(), 11);
    EXPECT_EQ(session->getCodecAt(0), codecs[0].get());
    EXPECT_EQ(session->getCodecAt(10), codecs[10].get());
    // With eleven codecs the valid indexes are 0 to 10; one past the end and a negative index both
    // give null instead of failing.
    EXPECT_EQ(session->getCodecAt(11), nullptr);
    EXPECT_EQ(session->getCodecAt(-1), nullptr);

    // Majors 5 and 7 lie on either side of the accepted 6, so both an older and a newer codec must
    // be refused, and the count stays at 11.
    for (unsigned int major : {5u, 7u}) {
        FakeCodec other;
        other.apiMajor = major;
        EXPECT_FALSE(session->registerFormatCodec(other)) << major;
    }
    EXPECT_EQ(session->numberOfRegisteredCodecs(), 11);

    struct Version : FormatCodecApiVersionInterface {
        int major;
        explicit Version(int m) : major(m) {}
        int majorVersion() const override { return major; }
    };
    Version five(5), six(6), seven(7);
    EXPECT_FALSE(session->isCompatibleFormatCodec(&five));
    EXPECT_TRUE(session->isCompatibleFormatCodec(&six));
    EXPECT_FALSE(session->isCompatibleFormatCodec(&seven));
    EXPECT_FALSE(session->isCompatibleFormatCodec(nullptr));
}

TEST_F(SessionTest, SelectFormatCodecPasses)
{
    using D = ImageFormatCodec;
    // A result of 0 goes with a chosen codec that can decode, and 1 with one that knows the format
    // but cannot decode it. With 2 and 3 nobody is chosen. In the first case codec 0 declines and
    // codec 1 knows the format, so codec 1 wins with result 1, although codec 2 could have decoded
    // the file.
    struct Case {
        char const* what;
        std::vector<std::pair<D::DecodabilityType, D::Decodability>> codecs;
        int expectedResult;
        int expectedCodec; // index, -1 for untouched
    } const cases[] = {
        {"first content codec that does not decline wins", {{D::kByContent, D::kNotThisFormat}, {D::kByContent, D::kFormatNotDecodable}, {D::kByContent, D::kDecodable}}, 1, 1},
        {"content codecs before last-resort ones", {{D::kLastResort, D::kDecodable}, {D::kByContent, D::kDecodable}}, 0, 1},
        {"a decoding last-resort codec beats a knowing one", {{D::kLastResort, D::kFormatNotDecodable}, {D::kLastResort, D::kDecodable}}, 0, 1},
        {"a knowing last-resort codec in the third pass", {{D::kLastResort, D::kNotThisFormat}, {D::kLastResort, D::kFormatNotDecodable}}, 1, 1},
        {"nobody: the last last-resort answer", {{D::kByContent, D::kNotThisFormat}, {D::kLastResort, D::kReadFailed}}, 3, -1},
        {"nobody and no last-resort codec", {{D::kByContent, D::kNotThisFormat}}, 2, -1},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs an empty registry: the codecs of the previous case were destroyed at the
        // end of its loop turn, and the old session still had them registered.
        deleteVELLSession();
        session = newVELLSession(pathSpec(swapFile), 0);
        std::vector<std::unique_ptr<FakeCodec>> codecs;
        for (auto const& [type, answer] : c.codecs) {
            codecs.push_back(std::make_unique<FakeCodec>());
            codecs.back()->decodabilityType = type;
            codecs.back()->answer = answer;
            session->registerFormatCodec(*codecs.back());
        }
        // Pointing chosen at a real object beforehand tells a pointer left untouched from one that
        // was set to null.
        FakeCodec sentinel;
        ImageFormatCodec const* chosen = &sentinel;
        EXPECT_EQ(session->selectFormatCodec(pathSpec("/data/x.img"), chosen), c.expectedResult);
        EXPECT_EQ(chosen, c.expectedCodec < 0 ? static_cast<ImageFormatCodec const*>(&sentinel) : codecs[c.expectedCodec].get());
    }
}

TEST_F(SessionTest, SelectFormatCodecLooksOnlyAtPaths)
{
    FakeCodec codec;
    // This codec would accept whatever it is asked about, so a result of 2 after registration must
    // come from the specifier and not from the codec.
    codec.answer = ImageFormatCodec::kDecodable;
    // Selection is a question: a const session answers it into a pointer to a const codec.
    VELLSession const* asked = session;
    ImageFormatCodec const* chosen = nullptr;
    EXPECT_EQ(asked->selectFormatCodec(pathSpec("/x.tif"), chosen), 2) << "empty registry";
    session->registerFormatCodec(codec);
    EXPECT_EQ(asked->selectFormatCodec(FileSpecifier(AsciiStringBuffer("<storage/>"), FileSpecifier::kFileReference), chosen), 2);
    EXPECT_EQ(asked->selectFormatCodec(FileSpecifier(), chosen), 2);
    // Shows that the two specifiers without a path were turned away before a codec was consulted.
    EXPECT_EQ(codec.decodableQueries, 0);
    EXPECT_EQ(chosen, nullptr);
    EXPECT_EQ(asked->selectFormatCodec(pathSpec("/x.tif"), chosen), 0);
    EXPECT_EQ(chosen, &codec);
}

TEST_F(SessionTest, DelayLoadBehaviourOnlyWithoutImages)
{
    session->setDelayLoadBehavior(VELLSettingsInterface::kNeverDelayLoad);
    EXPECT_EQ(session->delayLoadBehavior(), VELLSettingsInterface::kNeverDelayLoad);

    auto* body = new ListedBody;
    session->appendImage(body);
    EXPECT_EQ(session->numImages(), 1);
    // The id given to the body on appending is also the index under which the session finds it.
    EXPECT_EQ(session->getImage(static_cast<int>(body->id())), body);

    bool caughtAsSubclass = false;
    std::unique_ptr<VELLException> caught;
    try {
        session->setDelayLoadBehavior(VELLSettingsInterface::kDelayLoad);
    } catch (VELLSettingsException* e) {
        caughtAsSubclass = true;
        delete e;
    } catch (VELLException* e) {
        caught.reset(e);
    }
    EXPECT_FALSE(caughtAsSubclass);
    ASSERT_NE(caught, nullptr);
    EXPECT_EQ(VellTest::text(caught->getMessage()), "Must be called before loading any images");
    EXPECT_EQ(dynamic_cast<VELLSettingsException*>(caught.get())->getExceptionType(), 0);
    // The refused call must leave the earlier setting in place.
    EXPECT_EQ(session->delayLoadBehavior(), VELLSettingsInterface::kNeverDelayLoad);

    // The body leaves the list before it is deleted, as the list holds only its address. With the
    // list empty, the setting can be changed again.
    session->removeImage(body);
    delete body;
    EXPECT_EQ(session->numImages(), 0);
    session->setDelayLoadBehavior(VELLSettingsInterface::kDelayLoad);
    EXPECT_EQ(session->delayLoadBehavior(), VELLSettingsInterface::kDelayLoad);
}

TEST_F(SessionTest, ImageListReusesSlots)
{
    ListedBody a, b, c;
    session->appendImage(&a);
    session->appendImage(&b);
    session->appendImage(&c);
    EXPECT_EQ(a.id(), 0u);
    EXPECT_EQ(b.id(), 1u);
    EXPECT_EQ(c.id(), 2u);
    session->removeImage(&b);
    EXPECT_EQ(session->getImage(1), nullptr);
    session->removeImage(&b); // a second removal must not free another body's slot
    ListedBody d;
    session->appendImage(&d);
    // Slot 1, freed by b, is used again before the list grows to slot 3.
    EXPECT_EQ(d.id(), 1u);
    session->appendImage(nullptr); // not an image body: ignored
    EXPECT_EQ(session->numImages(), 3);
    // The bodies are locals, so they must leave the list before the test returns. By now b is
    // already out.
    for (ListedBody* body : {&a, &c, &d})
        session->removeImage(body);
}

TEST_F(SessionTest, SettingsDefaultsAndSetters)
{
    EXPECT_EQ(session->delayLoadBehavior(), VELLSettingsInterface::kDelayLoadAndKeepTiles);
    EXPECT_EQ(session->keepingImageFilesOpen(), VELLSettingsInterface::kKeepImageFilesOpen);
    EXPECT_TRUE(session->isDirectLoadEnabled());
    session->disableDirectLoad(true);
    EXPECT_FALSE(session->isDirectLoadEnabled());
    session->keepImageFilesOpen(VELLSettingsInterface::kKeepSubSampledFilesOpen);
    EXPECT_EQ(session->keepingImageFilesOpen(), VELLSettingsInterface::kKeepSubSampledFilesOpen);

    unsigned int v[5] = {};
    session->getVersionInfo(v[0], v[1], v[2], v[3], v[4]);
    EXPECT_EQ(std::vector<unsigned int>(v, v + 5), (std::vector<unsigned int>{6, 0, 3, 0, 103}));

    struct Progress : ProgressCallbackInterface {
        bool reportProgress(int, int) override { return true; }
    } progress;
    // Registering returns the callback that was there before, null at first. Passing null clears
    // it, which has to happen before the local progress object goes away.
    EXPECT_EQ(session->registerProgressCallback(&progress), nullptr);
    EXPECT_EQ(session->progressCallback(), &progress);
    EXPECT_EQ(session->registerProgressCallback(nullptr), &progress);

    session->setTileMemoryLimit(1000);
    // The limit is not kept exactly as given: 1000 reads back as 992, which is 62 times 16, and
    // the job limit reports the same adjusted number.
    EXPECT_EQ(session->getTileMemoryLimit(), 992);
    EXPECT_EQ(session->configuredJobMemoryLimit(), 992);

    EXPECT_TRUE(session->appendPageFileLocation(pathSpec(dir.file("page2.tmp")), 1 << 20));
    EXPECT_TRUE(exists(dir.file("page2.tmp")));
    EXPECT_NE(session->defaultPagingSystem(), nullptr);
}

TEST_F(SessionTest, AllocatorsGoBackToTheirMaker)
{
    CountingAllocator host;
    // The setter returns the allocator it replaces, here the run time's own.
    MemoryAllocatorInterface* own = session->setGeneralAllocator(&host);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own, session->runTime()->getGeneralAllocator());

    void* fromHost = session->allocate(64);
    void* fromHeapOperators = HeapOperators::allocRawMem(32);
    // One allocation came through the session and one through HeapOperators; both must reach the
    // host allocator.
    EXPECT_EQ(host.allocations, 2);

    EXPECT_EQ(session->setGeneralAllocator(nullptr), &host);
    EXPECT_EQ(session->generalAllocator(), own) << "null means the run time's own allocator";
    void* fromOwn = session->allocate(16);

    // Freed after the switch: each block still goes back to the allocator that made it.
    session->deallocate(fromHost);
    HeapOperators::freeRawMem(fromHeapOperators);
    EXPECT_EQ(host.deallocations, 2);
    session->deallocate(fromOwn);
    // Still 2, since the last block came from the run time's allocator and must not be handed to
    // the host.
    EXPECT_EQ(host.deallocations, 2);

    CountingAllocator large;
    EXPECT_EQ(session->setLargeBlockAllocator(&large), session->runTime()->getLargeBlockAllocator());
    session->largeDeallocate(session->largeAllocate(1 << 20));
    EXPECT_EQ(large.allocations, 1);
    EXPECT_EQ(large.deallocations, 1);
    EXPECT_EQ(session->setLargeBlockAllocator(nullptr), &large);

    // Adding a header to this size would wrap a 32-bit count round to a small one; 8 more bytes,
    // for example, would give 7. The request must fail instead of returning a block that is far
    // too short.
    EXPECT_EQ(session->allocate(0xffffffffu), nullptr) << "no header overflow";

    // Deriving from HeapOperators sends new and delete for this type through the session's general
    // allocator, so one object raises both host counts from 2 to 3.
    struct Object : HeapOperators {
        int payload[4] = {};
    };
    session->setGeneralAllocator(&host);
    delete new Object;
    EXPECT_EQ(host.allocations, 3);
    EXPECT_EQ(host.deallocations, 3);
    // The host allocator is a local, so the session must let go of it before the test ends and
    // TearDown deletes the session.
    session->setGeneralAllocator(nullptr);
}

TEST_F(SessionTest, FixedBlockHeapIsMadeOnce)
{
    FixedBlockAllocatorInterface* heap = nullptr;
    session->createFixedBlockHeap(32, heap);
    ASSERT_NE(heap, nullptr);
    EXPECT_EQ(heap->getBlockBytes(), 32u);
    FixedBlockAllocatorInterface* const first = heap;
    // A pointer that is already set stays as it is, so repeated calls neither replace nor leak the
    // first heap. The caller still owns it and deletes it.
    session->createFixedBlockHeap(32, heap);
    EXPECT_EQ(heap, first);
    delete heap;
}

TEST_F(SessionTest, RunTimeServicesThroughTheSession)
{
    StringBuffer target;
    AsciiStringBuffer source("abc");
    StringBuffer::convertString(source, target, StringBuffer::kWide);
    EXPECT_TRUE(target == source);
    // Although kWide was requested, the plain ASCII text is expected to stay single-byte.
    EXPECT_EQ(target.type(), StringBuffer::kSingleByte);
    // The count includes the terminator: three letters and one more byte.
    EXPECT_EQ(StringBuffer::bytesInString("abc", StringBuffer::kMultiByte), 4);
    EXPECT_EQ(StringBuffer::bytesInString("", StringBuffer::kMultiByte), 1);
    EXPECT_DOUBLE_EQ(Point2d(0, 0).distance(Point2d(3, 4)), 5.0);
    vellAssert(nullptr, nullptr, 0);
}

// Eight threads released together take a lock slot for the first time: they must end up
// claiming one lock (never two holders at once), for the process-wide slot and for a slot of the
// caller's own alike. Under ThreadSanitizer this also proves the first look into the slot safe.
TEST_F(SessionTest, FirstUsersOfALockSlotShareOneLock)
{
    static MutexLockSlot ownSlot;
    struct Case {
        char const* name;
        MutexLockSlot* slot; // null: the process-wide lock through AutoMutexLocker()
    };
    for (Case const& c : {Case{"process-wide", nullptr}, Case{"own slot", &ownSlot}}) {
        SCOPED_TRACE(c.name);
        MutexLockSlot& slot = c.slot != nullptr ? *c.slot : sgoMutexLock;
        // Empties the slot so that the threads really are its first users; a lock left from
        // earlier use would hide the race under test.
        slot.reset();
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        std::atomic<int> inside{0};
        std::atomic<int> most{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&] {
                ++ready;
                // Threads wait here until all eight have reported ready, so that they meet the
                // empty slot as close together as possible.
                while (!go.load())
                    std::this_thread::yield();
                for (int i = 0; i < 200; ++i) {
                    std::unique_ptr<AutoMutexLocker> lock(c.slot != nullptr ? new AutoMutexLocker(*c.slot)
                                                                            : new AutoMutexLocker());
                    int now = ++inside;
                    int seen = most.load();
                    // Raises most to now unless it is already as high. A failed exchange reloads
                    // seen, so the loop ends when this thread stores its value or another has
                    // stored one at least as large. If two threads were inside, now would be 2
                    // against a seen of 1, and most would become 2.
                    while (now > seen && !most.compare_exchange_weak(seen, now)) {
                    }
                    // Counts out while the lock is still held, as lock is released only at the end
                    // of the loop turn. Counting out later would let the next holder see 2 without
                    // any real overlap.
                    --inside;
                }
            });
        while (ready.load() < 8)
            std::this_thread::yield();
        go = true;
        for (auto& t : threads)
            t.join();
        EXPECT_EQ(most.load(), 1) << "two threads held the lock at once: each made its own";
        EXPECT_NE(slot.get(), nullptr);
    }
    ownSlot.reset(); // made by this session's run time: not left for the next test
}

TEST_F(SessionTest, IdListLockComesFromTheRunTime)
{
    IdList list(10);
    list.lockList(); // no lock yet: nothing happens
    list.unlockList();
    list.initializeLocking();
    // Repeating the call must do no harm; the locker below then works with the list's lock.
    list.initializeLocking();
    {
        AutoIdListLocker lock(list);
        EXPECT_EQ(list.add(&list), 0u);
    }
}

TEST_F(SessionTest, DefaultPagingSystemIsTheJobManager)
{
    auto* paging = session->defaultPagingSystem();
    // Compared after a dynamic_cast, because the same object may have a different address when
    // seen through its paging interface.
    EXPECT_EQ(dynamic_cast<JobManager*>(paging), session->jobManager());
}

} // namespace

namespace {

TEST(SessionLifetime, SwapFileByteLimitIsHonoured)
{
    VellTest::TempDir dir;
    VELLSession* session = newVELLSession(pathSpec(dir.file("swap.tmp")), 1 << 20);
    ASSERT_NE(session, nullptr);
    TemporaryFilePagingSystemInterface* paging = session->defaultPagingSystem();

    // Rows of 4 blocks of 64 KiB: four rows fill the 1 MiB volume, the fifth has no room.
    long long const group = paging->newGroup(5, 4, 65536);
    std::vector<unsigned char> block(65536, 0x5a);
    // Only column 0 of each row is stored, 4 times 64 KiB or a quarter of the volume, yet the
    // volume counts as full afterwards. Room is thus taken for a whole row of 256 KiB at a time.
    for (int row = 0; row < 4; ++row) {
        long long const id = paging->newBlock(group, row, 0);
        paging->storeBlock(group, id, block.data());
    }
    // Getting a block id succeeds even with no room left; the shortage shows only when the block
    // is stored.
    long long const last = paging->newBlock(group, 4, 0);
    auto full = VellTest::caught<TemporaryFilePagingSystemException>(
        [&] { paging->storeBlock(group, last, block.data()); });
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(full->getExceptionType(), TemporaryFilePagingSystemException::kVolumeFull);

    // A second location takes the row.
    EXPECT_TRUE(session->appendPageFileLocation(pathSpec(dir.file("page2.tmp")), 1 << 20));
    // The same id is stored again, so the failed attempt must have left the block usable.
    paging->storeBlock(group, last, block.data());
    // Starts with other contents than the stored block, so the comparison passes only if getBlock
    // really filled the buffer.
    std::vector<unsigned char> back(65536, 0);
    paging->getBlock(group, last, back.data());
    EXPECT_EQ(back, block);
    deleteVELLSession();
}

} // namespace
