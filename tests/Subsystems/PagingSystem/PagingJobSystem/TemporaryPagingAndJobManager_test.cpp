/*
 * Tests the paging manager end to end on real files: group and block ids, placement of rows on
 * volumes, grouping of blocks into transfers, failures, and read-ahead and write-behind for jobs.
 * The fixture puts a logging run time under the manager, so a test can count transfers, look at
 * their offsets and make them fail, then recompute each block's pattern to check the bytes. Three
 * rules recur: a row gets one section for all its columns, a block whose last store failed raises
 * when read until it is stored again, and a job's memory may be exchanged during a transfer. After
 * each test the manager goes first, and then no ticket may be outstanding.
 */
#include "FewDescriptors.h"
#include "PagingTestSupport.h"

#include "Subsystems/PagingSystem/PagingJobSystem/StorageSystem.h"
#include "Subsystems/PagingSystem/PagingJobSystem/TemporaryPagingAndJobManager.h"
#include "Subsystems/RunTime/RunTimeLinux/LinuxRunTime.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Vell::TemporaryFileRefusedException;
using Vell::TemporaryFilePagingSystemException;
using Vell::TemporaryPagingAndJobManager;
using PagingTest::FakeJob;
using PagingTest::SpyRunTime;
using Failure = SpyRunTime::Failure;
using Manager = TemporaryPagingAndJobManager;

// These texts are compared with the manager's own messages, so a change of wording there has to be
// repeated here.
constexpr char kInvalid[] = "TemporaryPagingAndJobManager: invalid group or block";
constexpr char kFailed[] = "TemporaryPagingAndJobManager: paging transfer failed";
constexpr char kNoVolume[] = "TemporaryPagingAndJobManager: no paging volume can take the row";

using VellTest::exists;

class Paging : public ::testing::Test {
protected:
    Paging() : manager(new Manager(&runTime)) {}

    ~Paging() override
    {
        // Destroyed before the count, because the manager may hold tickets of background transfers
        // until it goes.
        manager.reset();
        // Every ticket went back to the run time.
        EXPECT_EQ(static_cast<LinuxRunTime*>(runTime.real())->ticketsTaken(), 0);
    }

    // Answers -1 if adding failed. It uses EXPECT since ASSERT cannot be used in a function that
    // returns a value, so a test goes on after a failure here.
    int addVolume(std::string const& name, long long limit)
    {
        int index = -1;
        EXPECT_TRUE(manager->addVolume(PagingTest::fileIn(dir, name), limit, index));
        return index;
    }

    // Consecutive columns in rising order, which the manager can move as one run.
    std::vector<long long> rowIds(int row, int first, int count)
    {
        std::vector<long long> ids;
        for (int c = first; c < first + count; ++c)
            ids.push_back(Manager::blockId(row, c));
        return ids;
    }

    // Makes every block of the group and stores its pattern, one call per row.
    void storeAll(long long group, int rows, int columns, int blockBytes)
    {
        std::vector<unsigned char> row(static_cast<std::size_t>(columns) * blockBytes);
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < columns; ++c) {
                manager->newBlock(group, r, c);
                PagingTest::fill(&row[static_cast<std::size_t>(c) * blockBytes], blockBytes, group, r, c);
            }
            manager->storeBlocks(group, rowIds(r, 0, columns).data(), columns, row.data());
        }
    }

    // first names the column of the block at data[0], so a buffer that starts in the middle of a
    // row can be checked too.
    bool rowMatches(unsigned char const* data, long long group, int row, int first, int count, int blockBytes)
    {
        for (int i = 0; i < count; ++i) {
            if (!PagingTest::matches(data + static_cast<std::size_t>(i) * blockBytes, blockBytes, group, row, first + i))
                return false;
        }
        return true;
    }

    VellTest::TempDir dir;
    // Declared before the manager and therefore built first and destroyed last; the manager keeps
    // using it until its own destructor is done.
    SpyRunTime runTime;
    std::unique_ptr<Manager> manager;
};

// ---------------------------------------------------------------------------------------------
// Ids

TEST_F(Paging, BlockIdsCarryTheRowLowAndTheColumnHigh)
{
    long long group = manager->newGroup(4, 3, 64);
    // Column 1 sits in the upper 32 bits and row 2 in the lower, which gives 4294967298.
    EXPECT_EQ(manager->newBlock(group, 2, 1), (1LL << 32) | 2);
    EXPECT_EQ(Manager::blockRow((1LL << 32) | 2), 2);
    EXPECT_EQ(Manager::blockColumn((1LL << 32) | 2), 1);

    EXPECT_EQ(manager->invalidGroupId(), -1);
    EXPECT_TRUE(manager->isInvalidGroupId(-1));
    EXPECT_FALSE(manager->isInvalidGroupId(group));
    EXPECT_TRUE(manager->isWriteable(group));
    EXPECT_FALSE(manager->isWriteable(-1));
}

TEST_F(Paging, GroupIdsAreReusedOnlyOnceEveryBlockIsGone)
{
    addVolume("swap", 1 << 20);
    EXPECT_EQ(manager->newGroup(4, 3, 64), 0);
    EXPECT_EQ(manager->newGroup(4, 3, 64), 1);

    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c)
            manager->newBlock(0, r, c);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c)
            if (r != 3 || c != 2)
                manager->deleteBlock(0, Manager::blockId(r, c));
    // Eleven of the twelve blocks are gone, but the last one keeps the id taken, and id 1 is in
    // use as well.
    EXPECT_EQ(manager->newGroup(4, 3, 64), 2) << "group 0 still owns a block";

    manager->deleteBlock(0, Manager::blockId(3, 2));
    // With its last block deleted, group 0 is free again and the lowest free id is handed out
    // before a new one.
    EXPECT_EQ(manager->newGroup(4, 3, 64), 0);
}

// Deleting a never-stored block of a group used to free the whole group although its other
// blocks were still owned; the next group then took the same id and the two shared rows.
TEST_F(Paging, DeletingABlankBlockDoesNotFreeAGroupThatStillOwnsBlocks)
{
    addVolume("swap", 1 << 20);
    long long first = manager->newGroup(2, 2, 64);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c)
            manager->newBlock(first, r, c);
    std::vector<unsigned char> block(64);
    PagingTest::fill(block.data(), 64, first, 1, 1);
    manager->storeBlock(first, Manager::blockId(1, 1), block.data());

    manager->deleteBlock(first, Manager::blockId(0, 0)); // blank
    manager->deleteBlock(first, Manager::blockId(1, 0)); // blank, in the stored row

    // The first group still owns (0, 1) and the stored (1, 1), so its id must not be given out.
    long long second = manager->newGroup(2, 2, 64);
    EXPECT_NE(second, first);
    manager->newBlock(second, 1, 1);
    std::vector<unsigned char> other(64);
    PagingTest::fill(other.data(), 64, second, 1, 1);
    manager->storeBlock(second, Manager::blockId(1, 1), other.data());

    // Both groups stored a block at row 1, column 1. Reading the two back shows that their rows
    // did not end up in the same section.
    std::vector<unsigned char> back(64);
    manager->getBlock(first, Manager::blockId(1, 1), back.data());
    EXPECT_TRUE(PagingTest::matches(back.data(), 64, first, 1, 1));
    manager->getBlock(second, Manager::blockId(1, 1), back.data());
    EXPECT_TRUE(PagingTest::matches(back.data(), 64, second, 1, 1));
}

TEST_F(Paging, BadIdsAndArgumentsRaiseThePagingException)
{
    addVolume("swap", 1 << 20);
    long long group = manager->newGroup(2, 3, 64);
    manager->newBlock(group, 0, 0);
    std::vector<unsigned char> data(64 * 4);
    manager->storeBlock(group, Manager::blockId(0, 0), data.data());
    // Clears the store made above, so that the count after the loop covers the rejected calls
    // alone.
    runTime.clearTransfers();

    struct Case {
        long long group;
        long long block;
    };
    Case const cases[] = {
        {group, Manager::blockId(2, 0)},  // row past the end
        {group, Manager::blockId(-1, 0)}, // negative row
        {group, Manager::blockId(0, 3)},  // column past the end
        {group, Manager::blockId(0, -1)}, // negative column
        {group + 1, 0},                   // group never made
        {-1, 0},                          // the invalid group
        {-7, 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.block);
        EXPECT_VELL_THROW(manager->getBlock(c.group, c.block, data.data()), TemporaryFilePagingSystemException,
                          kInvalid, TemporaryFilePagingSystemException::kTransferFailed);
        EXPECT_VELL_THROW(manager->storeBlock(c.group, c.block, data.data()), TemporaryFilePagingSystemException,
                          kInvalid, TemporaryFilePagingSystemException::kTransferFailed);
        // A good id comes first: a call with several blocks must check all its ids before it moves
        // any, or the good block would show up in the transfer count below.
        long long ids[] = {Manager::blockId(0, 0), c.block};
        EXPECT_VELL_THROW(manager->getBlocks(c.group, 2, ids, data.data()), TemporaryFilePagingSystemException,
                          kInvalid, TemporaryFilePagingSystemException::kTransferFailed);
        EXPECT_VELL_THROW(manager->storeBlocks(c.group, ids, 2, data.data()), TemporaryFilePagingSystemException,
                          kInvalid, TemporaryFilePagingSystemException::kTransferFailed);
        if (c.group >= 0)
            EXPECT_VELL_THROW(manager->newBlock(c.group, Manager::blockRow(c.block), Manager::blockColumn(c.block)),
                              TemporaryFilePagingSystemException, kInvalid,
                              TemporaryFilePagingSystemException::kTransferFailed);
    }
    EXPECT_EQ(runTime.reads.load() + runTime.writes.load(), 0) << "a bad id reached the file";

    // The last two would overflow 32 bits: a row of 5 x 2^30 bytes is over 5 billion bytes, and
    // 65536 x 65536 makes 2^32 blocks.
    int const badGroups[][3] = {{0, 3, 64}, {2, 0, 64}, {2, 3, 0}, {2, 3, -64}, {1, 5, 1 << 30}, {1 << 16, 1 << 16, 8}};
    for (auto const& g : badGroups)
        EXPECT_VELL_THROW(manager->newGroup(g[0], g[1], g[2]), TemporaryFilePagingSystemException, kInvalid,
                          TemporaryFilePagingSystemException::kTransferFailed);
    // Only volume 0 was added, so index 1 is out of range.
    EXPECT_VELL_THROW(manager->setVolumeLimit(1, 100), TemporaryFilePagingSystemException, kInvalid,
                      TemporaryFilePagingSystemException::kTransferFailed);
}

// ---------------------------------------------------------------------------------------------
// Sections and volumes

TEST_F(Paging, AStoredBlockGivesItsRowOneSectionAndLandsAtItsColumn)
{
    addVolume("swap", 1000000);
    long long group = manager->newGroup(2, 3, 1000);
    std::vector<unsigned char> block(1000);
    PagingTest::fill(block.data(), 1000, group, 0, 2);
    manager->newBlock(group, 0, 2);
    manager->storeBlock(group, Manager::blockId(0, 2), block.data());
    PagingTest::fill(block.data(), 1000, group, 1, 0);
    manager->newBlock(group, 1, 0);
    manager->storeBlock(group, Manager::blockId(1, 0), block.data());

    auto transfers = runTime.transfers();
    ASSERT_EQ(transfers.size(), 2u);
    EXPECT_TRUE(transfers[0].write);
    EXPECT_EQ(transfers[0].bytes, 1000u);
    // The section covers the whole row even though only one block is stored, which puts column 2
    // at 2 x 1000 bytes.
    EXPECT_EQ(transfers[0].offset, 2000) << "row 0's section starts at 0";
    EXPECT_EQ(transfers[0].handle, manager->volume(0)->fileHandle());
    EXPECT_EQ(transfers[1].offset, 3000) << "row 1's section follows row 0's 3,000 bytes";

    // The two sections took 6,000 bytes of the volume.
    unsigned key = 0;
    // Probes the volume directly: first fit must answer the first byte after the two sections of
    // 3000. The probe is given back so that it takes no space from the test.
    ASSERT_TRUE(manager->volume(0)->allocate(1000, key));
    EXPECT_EQ(manager->volume(0)->sectionOffset(key), 6000);
    manager->volume(0)->deallocate(key);

    manager->getBlock(group, Manager::blockId(0, 2), block.data());
    EXPECT_TRUE(PagingTest::matches(block.data(), 1000, group, 0, 2));
    manager->getBlock(group, Manager::blockId(1, 0), block.data());
    EXPECT_TRUE(PagingTest::matches(block.data(), 1000, group, 1, 0));
}

TEST_F(Paging, TheLastBlockOfARowGivesItsSectionBack)
{
    // Room for exactly one row of three 1000-byte blocks.
    addVolume("swap", 3000);
    long long group = manager->newGroup(2, 3, 1000);
    storeAll(group, 1, 3, 1000);
    manager->newBlock(group, 1, 0);
    std::vector<unsigned char> block(1000);
    // A single block still needs a section for its whole row, 3000 bytes, and row 0 holds them
    // all.
    EXPECT_VELL_THROW(manager->storeBlock(group, Manager::blockId(1, 0), block.data()),
                      TemporaryFilePagingSystemException, kNoVolume, TemporaryFilePagingSystemException::kVolumeFull);
    for (int c = 0; c < 3; ++c)
        manager->deleteBlock(group, Manager::blockId(0, c));
    manager->storeBlock(group, Manager::blockId(1, 0), block.data()); // row 0's section is free again
}

TEST_F(Paging, AVolumeWithoutALimitTakesThreeQuartersOfTheFreeSpace)
{
    // A limit of 0 sizes the volume by the reported free space: three quarters of 1,000,000 are
    // 750,000, so that much is granted and one byte more is not.
    runTime.freeBytes = 1000000;
    int index = addVolume("swap", 0);
    unsigned key = 0;
    ASSERT_TRUE(manager->volume(index)->allocate(750000, key));
    EXPECT_FALSE(manager->volume(index)->allocate(1, key));
}

TEST_F(Paging, AVolumeWhoseFileCannotBeMadeIsNotAdded)
{
    int index = -1;
    EXPECT_FALSE(manager->addVolume(PagingTest::fileIn(dir, "missing/swap"), 1000, index));
    EXPECT_EQ(manager->volumeCount(), 0);
}

TEST_F(Paging, VolumeFilesAreDeletedWithTheManager)
{
    addVolume("swap", 1000);
    EXPECT_TRUE(exists(dir.file("swap")));
    manager.reset();
    EXPECT_FALSE(exists(dir.file("swap")));
}

TEST_F(Paging, ARowGoesToTheNextVolumeWhenTheFirstIsFull)
{
    addVolume("swap0", 3000);
    addVolume("swap1", 1000000);
    long long group = manager->newGroup(3, 3, 1000);
    // Each row needs 3000 bytes. Row 0 fills the first volume exactly; rows 1 and 2 go to offsets
    // 0 and 3000 of the second.
    storeAll(group, 3, 3, 1000);

    auto transfers = runTime.transfers();
    ASSERT_EQ(transfers.size(), 3u);
    EXPECT_EQ(transfers[0].handle, manager->volume(0)->fileHandle());
    EXPECT_EQ(transfers[1].handle, manager->volume(1)->fileHandle());
    EXPECT_EQ(transfers[1].offset, 0);
    EXPECT_EQ(transfers[2].handle, manager->volume(1)->fileHandle());
    EXPECT_EQ(transfers[2].offset, 3000);

    std::vector<unsigned char> row(3000);
    for (int r = 0; r < 3; ++r) {
        manager->getBlocks(group, 3, rowIds(r, 0, 3).data(), row.data());
        EXPECT_TRUE(rowMatches(row.data(), group, r, 0, 3, 1000)) << "row " << r;
    }
}

// A limit set after the volume was made caps it.
TEST_F(Paging, AVolumeLimitSetLaterCapsTheVolume)
{
    addVolume("swap", 1000000);
    // Rows take 2000 bytes, so two fit in 5000 and the 1000 left over cannot hold a third.
    manager->setVolumeLimit(0, 5000);
    long long group = manager->newGroup(3, 2, 1000);
    storeAll(group, 2, 2, 1000);
    manager->newBlock(group, 2, 0);
    std::vector<unsigned char> block(1000);
    EXPECT_VELL_THROW(manager->storeBlock(group, Manager::blockId(2, 0), block.data()),
                      TemporaryFilePagingSystemException, kNoVolume, TemporaryFilePagingSystemException::kVolumeFull);
}

// Rows of one 16 KiB block, the pattern of each, stored in order until a volume refuses one;
// answers how many went in.
int storeRowsUntilRefused(Manager& manager, long long group, int first, int rows)
{
    std::vector<unsigned char> block(16384);
    // Starts at row first and answers a count, not a row number. The refused row itself is not
    // stored, so the caller resumes at first plus the answer.
    for (int r = first; r < rows; ++r) {
        PagingTest::fill(block.data(), block.size(), group, r, 0);
        auto refused = VellTest::caught<TemporaryFilePagingSystemException>(
            [&] { manager.storeBlock(group, Manager::blockId(r, 0), block.data()); });
        if (refused != nullptr) {
            // Only a full volume counts as a proper refusal; another kind of paging exception
            // fails the test here.
            EXPECT_EQ(static_cast<int>(refused->getExceptionType()),
                      static_cast<int>(TemporaryFilePagingSystemException::kVolumeFull));
            return r - first;
        }
    }
    return rows - first;
}

// The disk (its free space reported by the run time) fills up and is cleared again: the volume
// sized at the start takes rows again without a new manager, and keeps what it held.
TEST_F(Paging, AVolumeSizedByFreeSpaceGrowsWhenTheSpaceComesBack)
{
    runTime.freeBytes = 4 * 16384;
    int index = addVolume("swap", 0);
    // Three quarters of four rows' worth of free space, which is room for three rows.
    EXPECT_EQ(manager->volume(index)->size(), 3 * 16384);
    long long group = manager->newGroup(16, 1, 16384);
    for (int r = 0; r < 16; ++r)
        manager->newBlock(group, r, 0);

    // What the volume holds is no longer free on the disk: nothing to grow by.
    runTime.freeBytes = 16384;
    EXPECT_EQ(storeRowsUntilRefused(*manager, group, 0, 16), 3);
    // A disk fuller still never takes from the volume what it holds.
    runTime.freeBytes = 0;
    // The same sum now gives only 36864 bytes, less than the three rows in use; the size must stay
    // where it is.
    EXPECT_EQ(storeRowsUntilRefused(*manager, group, 3, 16), 0);
    EXPECT_EQ(manager->volume(index)->size(), 3 * 16384);
    long long freeBytes = -1;
    EXPECT_FALSE(manager->hasRoomForRows(1, 16384, freeBytes));
    EXPECT_EQ(freeBytes, 0);

    runTime.freeBytes = 1 << 20;
    // Held and free space together are 1097728 bytes, three quarters of which are 823296. Less the
    // 49152 in use, that leaves room for 47 rows, so 13 fit and 52 do not.
    EXPECT_TRUE(manager->hasRoomForRows(13, 16384, freeBytes));
    EXPECT_FALSE(manager->hasRoomForRows(52, 16384, freeBytes));
    EXPECT_EQ(storeRowsUntilRefused(*manager, group, 3, 16), 13);
    EXPECT_EQ(manager->volume(index)->size(), (3 * 16384 + (1 << 20)) / 4 * 3);
    std::vector<unsigned char> back(16384);
    // Rows 0 to 2 were stored before the volume grew and must have kept their bytes.
    for (int r = 0; r < 16; ++r) {
        manager->getBlock(group, Manager::blockId(r, 0), back.data());
        EXPECT_TRUE(PagingTest::matches(back.data(), back.size(), group, r, 0)) << "row " << r;
    }
}

// Limits the caller chose stand, however much space comes back.
TEST_F(Paging, AVolumeOfAGivenLimitDoesNotGrow)
{
    runTime.freeBytes = 1 << 30;
    addVolume("given", 2 * 16384);
    addVolume("limited later", 0);
    // Setting a limit also ends sizing by free space for a volume that was added without one.
    manager->setVolumeLimit(1, 16384);
    long long group = manager->newGroup(4, 1, 16384);
    for (int r = 0; r < 4; ++r)
        manager->newBlock(group, r, 0);
    // Two rows fit the first volume and one the second; the gigabyte reported as free changes
    // nothing.
    EXPECT_EQ(storeRowsUntilRefused(*manager, group, 0, 4), 3);
    EXPECT_EQ(manager->volume(0)->size(), 2 * 16384);
    EXPECT_EQ(manager->volume(1)->size(), 16384);
}

// The same on a real file system: a small tmpfs that a large file fills, in a mount namespace of
// a run of this test alone (where the machine lets it mount one).
TEST_F(Paging, AVolumeServesAgainOnceALargeFileLeavesItsFileSystem)
{
    // Unset in the ordinary run, which starts this same test again in a child with the variable
    // naming the mounted file system. The child skips this branch and does the real work.
    char const* smallFs = std::getenv("VELL_SMALL_FS");
    if (smallFs == nullptr) {
        std::string const mountPoint = dir.file("small");
        std::string const mounted = dir.file("mounted");
        std::string const log = dir.file("log");
        ASSERT_EQ(::mkdir(mountPoint.c_str(), 0700), 0);
        // Resolved here because inside the shell command /proc/self would name the shell instead
        // of this test program.
        std::string const self = std::filesystem::read_symlink("/proc/self/exe").string();
        // Root needs only a mount namespace of its own; another user also needs to be mapped to
        // root in a user namespace before mounting is allowed.
        std::string const command = std::string("unshare ") + (::geteuid() == 0 ? "-m" : "-rm") +
                                    " sh -c 'mount -t tmpfs -o size=1m tmpfs " + mountPoint + " && touch " + mounted +
                                    " && VELL_SMALL_FS=" + mountPoint + " exec " + self +
                                    " --gtest_filter=Paging.AVolumeServesAgainOnceALargeFileLeavesItsFileSystem' > " +
                                    log + " 2>&1";
        int const status = std::system(command.c_str());
        // The marker file is touched only after the mount worked and lies outside it, where the
        // parent can see it. It tells a machine that cannot mount, which skips, from a test that
        // failed in the child.
        if (!exists(mounted))
            GTEST_SKIP() << "no tmpfs can be mounted here";
        std::ifstream output(log);
        std::string const text((std::istreambuf_iterator<char>(output)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
        return;
    }

    std::string const fs = smallFs;
    {
        // Leaves at most 64 KiB of the 1 MiB file system free, a quarter of what 16 rows need. The
        // inner scope closes the file, so its bytes are written before the volume is sized.
        std::ofstream filler(fs + "/filler", std::ios::binary);
        filler << std::string(960 * 1024, 'x');
    }
    int index = -1;
    ASSERT_TRUE(manager->addVolume(VellTest::pathSpec(fs + "/swap"), 0, index));
    long long group = manager->newGroup(16, 1, 16384);
    for (int r = 0; r < 16; ++r)
        manager->newBlock(group, r, 0);
    int const stored = storeRowsUntilRefused(*manager, group, 0, 16);
    // Only bounds are checked, because the exact number depends on how much space the file system
    // itself takes.
    EXPECT_GE(stored, 1);
    EXPECT_LT(stored, 16);

    ASSERT_EQ(std::remove((fs + "/filler").c_str()), 0);
    // With the filler gone the remaining rows fit: all 16 take 256 KiB, well under three quarters
    // of 1 MiB.
    EXPECT_EQ(storeRowsUntilRefused(*manager, group, stored, 16), 16 - stored);
    std::vector<unsigned char> back(16384);
    for (int r = 0; r < 16; ++r) {
        manager->getBlock(group, Manager::blockId(r, 0), back.data());
        EXPECT_TRUE(PagingTest::matches(back.data(), back.size(), group, r, 0)) << "row " << r;
    }
}

// Plays the host that is asked for another volume when no present one can take a row. An empty
// path declines by answering 0; otherwise it offers the path with a limit of 1,000,000 bytes. The
// sizes asked for are recorded.
class HostVolumes : public Vell::AddPagingVolumeInterface {
public:
    explicit HostVolumes(std::string path) : mPath(std::move(path)) {}
    int requestPagingVolume(unsigned int bytesNeeded, Vell::FileSpecifier& location, long long& byteLimit) override
    {
        asked.push_back(bytesNeeded);
        if (mPath.empty())
            return 0;
        location.set(Vell::AsciiStringBuffer(mPath.c_str()), Vell::FileSpecifier::kPath);
        byteLimit = 1000000;
        return 1;
    }
    std::vector<unsigned> asked;

private:
    std::string mPath;
};

// A volume file the system refuses for want of descriptors is no missing directory: adding the
// volume raises naming the file and the system's reason (its number kept beside the text), and so
// does the store of a row whose volume the host adds on demand; nothing is added and no file is
// left. In a child process with no descriptor free, where no transfer starts.
TEST_F(Paging, AVolumeFileRefusedForWantOfDescriptorsSaysWhy)
{
    if (VellTest::typeChecksNeedDescriptors())
        GTEST_SKIP() << "UndefinedBehaviorSanitizer needs descriptors of its own to check types";
    std::string const swap = dir.file("swap");
    std::string const host = dir.file("host");
    // Told by its kind and the system's error number as well as by its text, so that the session
    // need not read the text to know it.
    auto told = [](TemporaryFilePagingSystemException const* e, std::string const& path) {
        // Three things must agree: the exception's type with its error number, its kind, and the
        // exact text built from the path and the system's wording for EMFILE.
        auto const* refused = dynamic_cast<TemporaryFileRefusedException const*>(e);
        return refused != nullptr && refused->systemError() == EMFILE &&
               e->getExceptionType() == TemporaryFilePagingSystemException::kVolumeCreateFailed &&
               VellTest::text(e->getMessage()) == "Unable to create temporary file \"" + path + "\": " +
                                                       std::strerror(EMFILE);
    };
    // The result comes back as a number because a failed EXPECT in the child process would not be
    // seen by the parent.
    int const outcome = VellTest::withFreeDescriptors(0, [&] {
        int index = -1;
        auto const added = VellTest::caught<TemporaryFilePagingSystemException>(
            [&] { manager->addVolume(PagingTest::fileIn(dir, "swap"), 1000, index); });
        if (!told(added.get(), swap) || manager->volumeCount() != 0)
            return 1;
        HostVolumes offering(host);
        manager->setAddPagingVolumeInterface(&offering);
        // No volume exists at this point, so storing this block makes the manager turn to the
        // host.
        long long const group = manager->newGroup(1, 1, 1000);
        manager->newBlock(group, 0, 0);
        std::vector<unsigned char> block(1000);
        auto const stored = VellTest::caught<TemporaryFilePagingSystemException>(
            [&] { manager->storeBlock(group, Manager::blockId(0, 0), block.data()); });
        // Detached before offering leaves scope, so the manager is not left with a pointer to a
        // dead object.
        manager->setAddPagingVolumeInterface(nullptr);
        return told(stored.get(), host) && manager->volumeCount() == 0 ? 0 : 2;
    });
    EXPECT_EQ(outcome, 0) << "1: adding the volume, 2: the row's volume added on demand";
    EXPECT_FALSE(exists(swap));
    EXPECT_FALSE(exists(host));
}

TEST_F(Paging, ARowNoVolumeCanTakeRaisesAndOtherRowsStayUsable)
{
    // Holds no row of the wide group, which needs 3000 bytes, but two of the narrow one at 1000
    // each.
    addVolume("swap", 2000);
    long long wide = manager->newGroup(2, 3, 1000);
    long long narrow = manager->newGroup(2, 1, 1000);
    manager->newBlock(wide, 0, 0);
    manager->newBlock(narrow, 0, 0);
    std::vector<unsigned char> block(1000);

    EXPECT_VELL_THROW(manager->storeBlock(wide, Manager::blockId(0, 0), block.data()),
                      TemporaryFilePagingSystemException, kNoVolume, TemporaryFilePagingSystemException::kVolumeFull);
    long long ids[] = {Manager::blockId(0, 0)};
    EXPECT_VELL_THROW(manager->storeBlocks(wide, ids, 1, block.data()), TemporaryFilePagingSystemException,
                      kNoVolume, TemporaryFilePagingSystemException::kVolumeFull);

    HostVolumes declining("");
    // The setter answers the interface set before, null the first time.
    EXPECT_EQ(manager->setAddPagingVolumeInterface(&declining), nullptr);
    EXPECT_VELL_THROW(manager->storeBlock(wide, Manager::blockId(0, 0), block.data()),
                      TemporaryFilePagingSystemException, kNoVolume, TemporaryFilePagingSystemException::kVolumeFull);
    // The host was asked once, and for the bytes of the whole row rather than the 1000 of the
    // block being stored.
    EXPECT_EQ(declining.asked, std::vector<unsigned>{3000});
    // The block was not stored: reading it raises rather than leaving the caller's bytes.
    std::vector<unsigned char> back(1000);
    // A refused store marks the block. One that was made but never stored in an untouched row is
    // instead left as the caller had it.
    EXPECT_VELL_THROW(manager->getBlock(wide, Manager::blockId(0, 0), back.data()), TemporaryFilePagingSystemException,
                      kFailed, TemporaryFilePagingSystemException::kTransferFailed);

    // The refused wide row must not have used up space or disturbed the volume for other groups.
    PagingTest::fill(block.data(), 1000, narrow, 0, 0);
    manager->storeBlock(narrow, Manager::blockId(0, 0), block.data());
    manager->getBlock(narrow, Manager::blockId(0, 0), back.data());
    EXPECT_TRUE(PagingTest::matches(back.data(), 1000, narrow, 0, 0));

    HostVolumes offering(dir.file("host"));
    EXPECT_EQ(manager->setAddPagingVolumeInterface(&offering), &declining);
    PagingTest::fill(block.data(), 1000, wide, 0, 0);
    manager->storeBlock(wide, Manager::blockId(0, 0), block.data());
    // The host's volume was added beside the first one and took the row.
    EXPECT_EQ(manager->volumeCount(), 2);
    manager->getBlock(wide, Manager::blockId(0, 0), back.data());
    EXPECT_TRUE(PagingTest::matches(back.data(), 1000, wide, 0, 0));
    manager->setAddPagingVolumeInterface(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Runs

TEST_F(Paging, AdjacentBlocksOfARowMoveInOneTransfer)
{
    addVolume("swap", 1000000);
    long long group = manager->newGroup(2, 3, 1000);
    std::vector<unsigned char> data(6000);
    long long all[6];
    int i = 0;
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c, ++i) {
            manager->newBlock(group, r, c);
            all[i] = Manager::blockId(r, c);
            PagingTest::fill(&data[static_cast<std::size_t>(i) * 1000], 1000, group, r, c);
        }
    // Six ids in one call but two rows, each with its own section, so the store splits into two
    // writes.
    manager->storeBlocks(group, all, 6, data.data());
    EXPECT_EQ(runTime.writes.load(), 2);

    runTime.clearTransfers();
    // Three adjacent blocks of row 0 make one run, and the block of row 1 starts another: 3000 and
    // 1000 bytes.
    long long ids[] = {Manager::blockId(0, 0), Manager::blockId(0, 1), Manager::blockId(0, 2), Manager::blockId(1, 0)};
    std::vector<unsigned char> back(4000);
    manager->getBlocks(group, 4, ids, back.data());
    auto transfers = runTime.transfers();
    ASSERT_EQ(transfers.size(), 2u);
    EXPECT_EQ(transfers[0].bytes, 3000u);
    EXPECT_EQ(transfers[1].bytes, 1000u);
    EXPECT_TRUE(rowMatches(back.data(), group, 0, 0, 3, 1000));
    EXPECT_TRUE(PagingTest::matches(&back[3000], 1000, group, 1, 0));

    // Columns out of order are separate runs.
    runTime.clearTransfers();
    // Column 1 follows column 2 here, so the two do not join. The blocks still arrive in the order
    // of the ids, column 2 first.
    long long reversed[] = {Manager::blockId(1, 2), Manager::blockId(1, 1)};
    manager->getBlocks(group, 2, reversed, back.data());
    EXPECT_EQ(runTime.reads.load(), 2);
    EXPECT_TRUE(PagingTest::matches(&back[0], 1000, group, 1, 2));
    EXPECT_TRUE(PagingTest::matches(&back[1000], 1000, group, 1, 1));
}

TEST_F(Paging, ManyRunsInOneCallKeepAtMostAHundredTicketsAndAllArrive)
{
    addVolume("swap", 1 << 24);
    long long group = manager->newGroup(1, 512, 256);
    std::vector<long long> ids;
    std::vector<unsigned char> data(256 * 256);
    // Every other column: 256 runs of one block each.
    for (int c = 0; c < 512; c += 2) {
        manager->newBlock(group, 0, c);
        // The buffer is packed by position, not by column: column 10 is the sixth block stored and
        // starts at byte 5 x 256 = 1280.
        PagingTest::fill(&data[ids.size() * 256], 256, group, 0, c);
        ids.push_back(Manager::blockId(0, c));
    }
    manager->storeBlocks(group, ids.data(), 256, data.data());
    std::vector<unsigned char> back(data.size());
    manager->getBlocks(group, 256, ids.data(), back.data());
    EXPECT_EQ(back, data);
    // One read per block: the columns in between are not read along just to join the runs.
    EXPECT_EQ(runTime.reads.load(), 256);
}

TEST_F(Paging, BlocksOfARowNeverStoredAreLeftAsTheyWere)
{
    addVolume("swap", 1000000);
    long long group = manager->newGroup(2, 2, 64);
    // Block (1, 0) is made but never stored, and (1, 1) is not even made; neither gives row 1
    // anything on file.
    manager->newBlock(group, 1, 0);
    // A fill byte that shows any write to the buffer. Such blocks raise nothing, cause no reads
    // and leave the caller's bytes alone.
    std::vector<unsigned char> data(128, 0xAB);
    long long ids[] = {Manager::blockId(1, 0), Manager::blockId(1, 1)};
    manager->getBlocks(group, 2, ids, data.data());
    manager->getBlock(group, ids[0], data.data());
    EXPECT_EQ(data, std::vector<unsigned char>(128, 0xAB));
    EXPECT_EQ(runTime.reads.load(), 0);
}

// ---------------------------------------------------------------------------------------------
// Transfer failures

struct FailureCase {
    Failure failure;
    char const* name;
};

// Runs each test below once for a transfer refused on submission and once for one that fails when
// redeemed.
class PagingFailure : public Paging, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(PagingFailure, AFailedReadRaisesInsteadOfHandingBackOldBytes)
{
    addVolume("swap", 1000000);
    long long group = manager->newGroup(2, 3, 1000);
    storeAll(group, 2, 3, 1000);
    // Switched on only after the rows are stored, so the file holds good data and just the reads
    // fail.
    runTime.readFailure = GetParam().failure;

    std::vector<unsigned char> data(3000);
    EXPECT_VELL_THROW(manager->getBlock(group, Manager::blockId(0, 1), data.data()),
                      TemporaryFilePagingSystemException, kFailed, TemporaryFilePagingSystemException::kTransferFailed);
    EXPECT_VELL_THROW(manager->getBlocks(group, 3, rowIds(1, 0, 3).data(), data.data()),
                      TemporaryFilePagingSystemException, kFailed, TemporaryFilePagingSystemException::kTransferFailed);

    // A failed read says nothing about what is on file, so the same row must be readable as soon
    // as reads work again.
    runTime.readFailure = Failure::kNone;
    manager->getBlocks(group, 3, rowIds(1, 0, 3).data(), data.data());
    EXPECT_TRUE(rowMatches(data.data(), group, 1, 0, 3, 1000));
}

TEST_P(PagingFailure, AFailedWriteRaisesAndItsBlocksRefuseReads)
{
    addVolume("swap", 1000000);
    long long group = manager->newGroup(3, 3, 1000);
    storeAll(group, 1, 3, 1000);
    for (int r = 1; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            manager->newBlock(group, r, c);

    // Row 0 already has good bytes on file while row 1 has never been stored; a failed store must
    // make the blocks of both refuse reads.
    runTime.writeFailure = GetParam().failure;
    std::vector<unsigned char> data(3000, 1);
    EXPECT_VELL_THROW(manager->storeBlocks(group, rowIds(0, 0, 3).data(), 3, data.data()),
                      TemporaryFilePagingSystemException, kFailed, TemporaryFilePagingSystemException::kTransferFailed);
    EXPECT_VELL_THROW(manager->storeBlock(group, Manager::blockId(1, 0), data.data()),
                      TemporaryFilePagingSystemException, kFailed, TemporaryFilePagingSystemException::kTransferFailed);
    runTime.writeFailure = Failure::kNone;

    // What is on file for rows 0 and 1 is not what the caller last stored.
    EXPECT_VELL_THROW(manager->getBlocks(group, 3, rowIds(0, 0, 3).data(), data.data()),
                      TemporaryFilePagingSystemException, kFailed, TemporaryFilePagingSystemException::kTransferFailed);
    EXPECT_VELL_THROW(manager->getBlock(group, Manager::blockId(1, 0), data.data()),
                      TemporaryFilePagingSystemException, kFailed, TemporaryFilePagingSystemException::kTransferFailed);

    // Row 2 is unaffected.
    std::vector<unsigned char> row(3000);
    for (int c = 0; c < 3; ++c)
        PagingTest::fill(&row[static_cast<std::size_t>(c) * 1000], 1000, group, 2, c);
    manager->storeBlocks(group, rowIds(2, 0, 3).data(), 3, row.data());
    manager->getBlocks(group, 3, rowIds(2, 0, 3).data(), data.data());
    EXPECT_TRUE(rowMatches(data.data(), group, 2, 0, 3, 1000));

    // A row made afresh is trusted again.
    for (int c = 0; c < 3; ++c)
        manager->deleteBlock(group, Manager::blockId(0, c));
    for (int c = 0; c < 3; ++c)
        manager->newBlock(group, 0, c);
    for (int c = 0; c < 3; ++c)
        PagingTest::fill(&row[static_cast<std::size_t>(c) * 1000], 1000, group, 0, c);
    manager->storeBlocks(group, rowIds(0, 0, 3).data(), 3, row.data());
    manager->getBlocks(group, 3, rowIds(0, 0, 3).data(), data.data());
    EXPECT_TRUE(rowMatches(data.data(), group, 0, 0, 3, 1000));
}

// The names become part of the test names, which may contain only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Failures, PagingFailure,
                         ::testing::Values(FailureCase{Failure::kAtSubmission, "AtSubmission"},
                                           FailureCase{Failure::kAtCompletion, "AtCompletion"}),
                         [](::testing::TestParamInfo<FailureCase> const& info) { return info.param.name; });

// Refuses file writes beyond `bytes` to the whole process while it lives, as a full disk or a
// quota would, with SIGXFSZ ignored so that such writes fail instead of ending the process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &mOld), 0);
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        EXPECT_EQ(::sigaction(SIGXFSZ, &ignore, &mOldAction), 0);
        rlimit limited = mOld;
        // Only the soft limit is lowered, and never above the hard one, so the process may raise
        // it again later without privileges.
        limited.rlim_cur = std::min(bytes, mOld.rlim_max);
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    }
    ~FileSizeLimit() { lift(); }
    FileSizeLimit(FileSizeLimit const&) = delete;
    FileSizeLimit& operator=(FileSizeLimit const&) = delete;

    void lift()
    {
        // Lets a test lift the limit early; the destructor's later call then does nothing.
        if (mLifted)
            return;
        mLifted = true;
        // The limit goes before the signal's old handling returns. The other way round, a write in
        // between could still exceed the limit and end the process.
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &mOld), 0);
        EXPECT_EQ(::sigaction(SIGXFSZ, &mOldAction, nullptr), 0);
    }

private:
    rlimit mOld = {};
    struct sigaction mOldAction = {};
    bool mLifted = false;
};

// Stores that the file system refuses for a while. Row 0 of the group is 160 blocks of 64 KiB
// from the start of the volume's file, so its columns from 128 on lie beyond 8 MiB; row 1 lies
// wholly beyond. The limit comes after some blocks are stored and goes before they are stored
// again: only the blocks of the refused store may raise, and only until they are stored again.
struct RefusedStoreCase {
    char const* name;
    // Columns of row 0 stored in one call while the limit holds: one column by storeBlock,
    // more by storeBlocks (one run per stretch of adjacent columns).
    std::vector<int> stored;
    // Those whose store the file system refused (a run that crosses the limit fails whole).
    std::vector<int> refused;

    friend void PrintTo(RefusedStoreCase const& c, std::ostream* out) { *out << c.name; }
};

class PagingRefusedStore : public Paging, public ::testing::WithParamInterface<RefusedStoreCase> {
protected:
    static constexpr int kBlock = 64 * 1024;
    static constexpr int kColumns = 160;

    // Block (row, column) as stored in its `version`th store.
    static long long salt(long long group, int version) { return group + 1000 * version; }

    void store(long long group, int row, std::vector<int> const& columns, int version)
    {
        std::vector<unsigned char> data(columns.size() * kBlock);
        std::vector<long long> ids;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            PagingTest::fill(&data[i * kBlock], kBlock, salt(group, version), row, columns[i]);
            ids.push_back(Manager::blockId(row, columns[i]));
        }
        // One column goes through the single-block call and several through the multi-block one,
        // so the cases cover both paths.
        if (ids.size() == 1)
            manager->storeBlock(group, ids[0], data.data());
        else
            manager->storeBlocks(group, ids.data(), static_cast<int>(ids.size()), data.data());
    }

    // Reads the block alone and in a call of its own, expecting the bytes of `version`; each
    // read must reach the file.
    void expectVersion(long long group, int row, int column, int version)
    {
        SCOPED_TRACE("row " + std::to_string(row) + " column " + std::to_string(column));
        std::vector<unsigned char> back(kBlock);
        long long const id = Manager::blockId(row, column);
        int const reads = runTime.reads.load();
        manager->getBlock(group, id, back.data());
        EXPECT_TRUE(PagingTest::matches(back.data(), kBlock, salt(group, version), row, column));
        // Wiped so that the second read cannot pass on the bytes the first one left.
        std::fill(back.begin(), back.end(), 0);
        manager->getBlocks(group, 1, &id, back.data());
        EXPECT_TRUE(PagingTest::matches(back.data(), kBlock, salt(group, version), row, column));
        // Both reads must have gone to the file, so neither was answered from bytes the manager
        // still held in memory.
        EXPECT_EQ(runTime.reads.load(), reads + 2);
    }

    void expectRefused(long long group, int row, int column)
    {
        SCOPED_TRACE("row " + std::to_string(row) + " column " + std::to_string(column));
        // The fill must survive both calls, which shows that a read that raises hands out nothing.
        std::vector<unsigned char> back(kBlock, 0x5A);
        long long const id = Manager::blockId(row, column);
        EXPECT_VELL_THROW(manager->getBlock(group, id, back.data()), TemporaryFilePagingSystemException, kFailed,
                          TemporaryFilePagingSystemException::kTransferFailed);
        EXPECT_VELL_THROW(manager->getBlocks(group, 1, &id, back.data()), TemporaryFilePagingSystemException, kFailed,
                          TemporaryFilePagingSystemException::kTransferFailed);
        EXPECT_EQ(back, std::vector<unsigned char>(kBlock, 0x5A)) << "bytes handed out for a refused block";
    }
};

TEST_P(PagingRefusedStore, OnlyTheRefusedBlocksRaiseAndOnlyUntilTheyAreStoredAgain)
{
    RefusedStoreCase const& c = GetParam();
    // 32 MiB, enough for the group's two rows of 10 MiB, so a refusal below comes from the process
    // limit and not from a full volume.
    addVolume("swap", 1 << 25);
    long long group = manager->newGroup(2, kColumns, kBlock);
    for (int r = 0; r < 2; ++r)
        for (int col = 0; col < kColumns; ++col)
            manager->newBlock(group, r, col);

    // Stored before the limit: blocks below it, one beyond it, and a block of the next row.
    std::vector<int> const earlier = {0, 2, 3, 4, 5, 140};
    store(group, 0, {0}, 1);
    store(group, 0, {2, 3, 4, 5}, 1);
    store(group, 0, {140}, 1);
    store(group, 1, {7}, 1);

    // Stops writes beyond 8 MiB but not reads, so column 140 stays readable as long as it is not
    // stored anew.
    FileSizeLimit limit(8 << 20);
    EXPECT_VELL_THROW(store(group, 0, c.stored, 2), TemporaryFilePagingSystemException, kFailed,
                      TemporaryFilePagingSystemException::kTransferFailed);
    auto refused = [&](int col) { return std::find(c.refused.begin(), c.refused.end(), col) != c.refused.end(); };
    auto storedNow = [&](int col) { return std::find(c.stored.begin(), c.stored.end(), col) != c.stored.end(); };
    for (int col : c.refused)
        expectRefused(group, 0, col);
    // Another block's store that succeeds answers for that block only.
    store(group, 0, {1}, 2);
    expectVersion(group, 0, 1, 2);
    for (int col : c.refused)
        expectRefused(group, 0, col);
    // An earlier column shows version 2 if this case stored it again without refusal, and version
    // 1 otherwise. In "ARunBelowAndARunBeyond", 2 to 5 show version 2 while 0 and 140 show version
    // 1.
    for (int col : earlier)
        if (!refused(col))
            expectVersion(group, 0, col, storedNow(col) ? 2 : 1);
    for (int col : c.stored)
        if (!refused(col))
            expectVersion(group, 0, col, 2);
    expectVersion(group, 1, 7, 1);

    // Space again: the same store now succeeds, and its blocks come back from the file.
    limit.lift();
    // The third version has a pattern of its own, so bytes left from an earlier or refused store
    // cannot pass for it.
    store(group, 0, c.stored, 3);
    for (int col : c.stored)
        expectVersion(group, 0, col, 3);
    for (int col : earlier)
        if (!storedNow(col))
            expectVersion(group, 0, col, 1);
}

// Column 128 starts exactly at 8 MiB. The run 126 to 129 crosses that point and fails whole,
// although two of its blocks lie below it. In the last case column 140 has older bytes on file,
// which must not be handed out after its new store is refused.
INSTANTIATE_TEST_SUITE_P(
    Limits, PagingRefusedStore,
    ::testing::Values(RefusedStoreCase{"OneBlockBeyond", {130}, {130}},
                      RefusedStoreCase{"OneRunAcrossTheLimit", {126, 127, 128, 129}, {126, 127, 128, 129}},
                      RefusedStoreCase{"ARunBelowAndARunBeyond", {2, 3, 4, 5, 130, 131}, {130, 131}},
                      RefusedStoreCase{"AStoredBlockRefusedLater", {140, 141}, {140, 141}}),
    [](::testing::TestParamInfo<RefusedStoreCase> const& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// Read-ahead and write-behind

class PagingJobs : public Paging {
protected:
    static constexpr int kBlock = 4096;

    // A group of `rows` x 4 blocks, all stored; a job over it wanting 4 tiles.
    long long storedGroup(int rows)
    {
        // Adds the volume itself, so a test that uses this must not add one. The log is cleared at
        // the end, and tests count their transfers from 0.
        addVolume("swap", 1 << 24);
        long long group = manager->newGroup(rows, 4, kBlock);
        storeAll(group, rows, 4, kBlock);
        runTime.clearTransfers();
        return group;
    }

    // Asks for the job's memory on each call, because getBlocks may have exchanged it for the
    // block that held the row read ahead.
    void readRow(FakeJob& job, long long group, int row)
    {
        manager->getBlocks(group, 4, rowIds(row, 0, 4).data(), job.data());
    }
};

TEST_F(PagingJobs, ReadAheadDeliversTheNextRowsWithoutReadsOfTheirOwn)
{
    long long group = storedGroup(3);
    FakeJob job(kBlock, 3, 4);
    manager->registerJob(&job);
    job.getMemory();
    ASSERT_EQ(job.tiles(), 4);

    unsigned char* memory = job.data();
    // The first row has to be read itself, so the job keeps its memory; only rows that were read
    // ahead arrive by exchange.
    readRow(job, group, 0);
    EXPECT_EQ(runTime.reads.load(), 2) << "row 0 and the read-ahead of row 1";
    EXPECT_EQ(job.data(), memory);
    EXPECT_TRUE(rowMatches(job.data(), group, 0, 0, 4, kBlock));

    for (int row = 1; row < 3; ++row) {
        SCOPED_TRACE(row);
        int reads = runTime.reads.load();
        memory = job.data();
        readRow(job, group, row);
        EXPECT_NE(job.data(), memory) << "the read-ahead block becomes the job's memory";
        EXPECT_EQ(job.tiles(), 4);
        EXPECT_TRUE(rowMatches(job.data(), group, row, 0, 4, kBlock));
        // Row 1 is already in memory, so its call reads only row 2 ahead. Row 2 is the last one
        // and causes no read at all.
        EXPECT_EQ(runTime.reads.load(), reads + (row < 2 ? 1 : 0)) << "only the read-ahead of the next row";
    }
}

TEST_F(PagingJobs, ReadAheadFollowsAJobThatWalksUpwards)
{
    long long group = storedGroup(4);
    // The progression of 1 makes the row before the current one the next to read ahead.
    FakeJob job(kBlock, 4, 4, 1);
    manager->registerJob(&job);
    job.getMemory();
    // Two reads: row 3 for the caller and row 2 ahead of it.
    readRow(job, group, 3);
    EXPECT_EQ(runTime.reads.load(), 2);
    for (int row = 2; row >= 0; --row) {
        int reads = runTime.reads.load();
        readRow(job, group, row);
        EXPECT_TRUE(rowMatches(job.data(), group, row, 0, 4, kBlock)) << row;
        // Row 0 has no row before it, so the last call adds no read.
        EXPECT_EQ(runTime.reads.load(), reads + (row > 0 ? 1 : 0)) << row;
    }
}

TEST_F(PagingJobs, AJobOfTwoRowsDoesNotReadAhead)
{
    long long group = storedGroup(3);
    // The group has a third row, so a read-ahead would have something to fetch; exactly two reads
    // show that only the rows asked for were read.
    FakeJob job(kBlock, 2, 4);
    manager->registerJob(&job);
    job.getMemory();
    readRow(job, group, 0);
    readRow(job, group, 1);
    EXPECT_EQ(runTime.reads.load(), 2);
    EXPECT_TRUE(rowMatches(job.data(), group, 1, 0, 4, kBlock));
}

TEST_F(PagingJobs, ARowStoredAfterItWasReadAheadIsReadAgain)
{
    long long group = storedGroup(3);
    FakeJob job(kBlock, 3, 4);
    manager->registerJob(&job);
    job.getMemory();
    readRow(job, group, 0); // reads row 1 ahead

    // Row 1 changes: its blocks now carry group 99's pattern.
    std::vector<unsigned char> fresh(4 * kBlock);
    for (int c = 0; c < 4; ++c)
        PagingTest::fill(&fresh[static_cast<std::size_t>(c) * kBlock], kBlock, 99, 1, c);
    // Stored from the test's own buffer while the job's read-ahead still holds the old row 1. The
    // manager has to drop or refresh those bytes.
    manager->storeBlocks(group, rowIds(1, 0, 4).data(), 4, fresh.data());

    readRow(job, group, 1);
    EXPECT_TRUE(rowMatches(job.data(), 99, 1, 0, 4, kBlock)) << "stale read-ahead bytes delivered";
}

TEST_F(PagingJobs, AFailedReadAheadIsOnlyAMiss)
{
    long long group = storedGroup(3);
    FakeJob job(kBlock, 3, 4);
    manager->registerJob(&job);
    job.getMemory();
    // Reads submitted while the switch is on fail for good, even if redeemed later. Row 1 must
    // therefore come from a new read and must not raise for a failed attempt to fetch it early.
    runTime.readFailure = Failure::kAtCompletion;
    EXPECT_VELL_THROW(readRow(job, group, 0), TemporaryFilePagingSystemException, kFailed,
                      TemporaryFilePagingSystemException::kTransferFailed);
    runTime.readFailure = Failure::kNone;
    readRow(job, group, 1);
    EXPECT_TRUE(rowMatches(job.data(), group, 1, 0, 4, kBlock));
    readRow(job, group, 2);
    EXPECT_TRUE(rowMatches(job.data(), group, 2, 0, 4, kBlock));
}

// Write-behind hands the job the block that holds the rows read ahead; whatever it holds, every
// read delivers the run asked for.
TEST_F(PagingJobs, AJobThatReadsAndWritesAlwaysGetsTheRunItAsksFor)
{
    long long group = storedGroup(4);
    FakeJob job(kBlock, 4, 4);
    manager->registerJob(&job);
    job.getMemory();
    readRow(job, group, 0); // row 1 is read ahead

    for (int c = 0; c < 4; ++c)
        PagingTest::fill(job.data() + static_cast<std::size_t>(c) * kBlock, kBlock, 77, 0, c);
    // Storing from the job's own memory lets the manager write it behind and give the job another
    // buffer, possibly the one that held row 1.
    manager->storeBlocks(group, rowIds(0, 0, 4).data(), 4, job.data());
    job.getMemory();

    readRow(job, group, 1);
    EXPECT_TRUE(rowMatches(job.data(), group, 1, 0, 4, kBlock));
    readRow(job, group, 2);
    EXPECT_TRUE(rowMatches(job.data(), group, 2, 0, 4, kBlock));
    // Goes back to a row already passed, so the read-ahead does not fit, and the row must come
    // with the bytes written behind.
    readRow(job, group, 0);
    EXPECT_TRUE(rowMatches(job.data(), 77, 0, 0, 4, kBlock));
    readRow(job, group, 3);
    EXPECT_TRUE(rowMatches(job.data(), group, 3, 0, 4, kBlock));
}

TEST_F(PagingJobs, WriteBehindHandsTheJobAFreshBufferAndTheBytesLand)
{
    addVolume("swap", 1 << 24);
    long long group = manager->newGroup(3, 4, kBlock);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            manager->newBlock(group, r, c);
    {
        FakeJob job(kBlock, 3, 4);
        manager->registerJob(&job);
        for (int row = 0; row < 3; ++row) {
            // Fetched for each row, since the buffer used for the row before now belongs to a
            // write in progress.
            job.getMemory();
            unsigned char* memory = job.data();
            for (int c = 0; c < 4; ++c)
                PagingTest::fill(memory + static_cast<std::size_t>(c) * kBlock, kBlock, group, row, c);
            manager->storeBlocks(group, rowIds(row, 0, 4).data(), 4, memory);
            // The job must not go on filling a buffer that is still being written, or the next
            // row's bytes could land in this row's place.
            EXPECT_NE(job.data(), memory) << "the buffer being written was handed over";
            EXPECT_EQ(job.tiles(), 4);
        }
        // Another reader sees the rows even while the last write is still in flight.
        std::vector<unsigned char> row(4 * kBlock);
        manager->getBlocks(group, 4, rowIds(2, 0, 4).data(), row.data());
        EXPECT_TRUE(rowMatches(row.data(), group, 2, 0, 4, kBlock));
    }
    // Counted after the job is gone: one write per row, with none repeated.
    EXPECT_EQ(runTime.writes.load(), 3);
    std::vector<unsigned char> row(4 * kBlock);
    for (int r = 0; r < 3; ++r) {
        manager->getBlocks(group, 4, rowIds(r, 0, 4).data(), row.data());
        EXPECT_TRUE(rowMatches(row.data(), group, r, 0, 4, kBlock)) << r;
    }
}

// A pager that passes a job's memory on and goes on using it after the call (the delay-load
// pager filling a job's batch) gets it back filled or written as it is, never exchanged.
TEST_F(PagingJobs, InPlaceTransfersKeepTheJobsMemory)
{
    long long group = storedGroup(3);
    FakeJob job(kBlock, 3, 4);
    manager->registerJob(&job);
    job.getMemory();
    unsigned char* memory = job.data();
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        // The in-place calls take the same arguments as the ordinary ones but leave the job with
        // the same block, so a pointer fetched once stays good for the whole loop.
        manager->getBlocksInPlace(group, 4, rowIds(row, 0, 4).data(), memory);
        EXPECT_EQ(job.data(), memory) << "a read-ahead block was handed over";
        EXPECT_TRUE(rowMatches(memory, group, row, 0, 4, kBlock));
        for (int c = 0; c < 4; ++c)
            PagingTest::fill(memory + static_cast<std::size_t>(c) * kBlock, kBlock, 55, row, c);
        manager->storeBlocksInPlace(group, rowIds(row, 0, 4).data(), 4, memory);
        EXPECT_EQ(job.data(), memory) << "the buffer was written behind";
        EXPECT_TRUE(rowMatches(memory, 55, row, 0, 4, kBlock));
    }
    // One read for each row asked for: a row read ahead could only be delivered by exchange or by
    // copying.
    EXPECT_EQ(runTime.reads.load(), 3) << "nothing read ahead";
    std::vector<unsigned char> row(4 * kBlock);
    for (int r = 0; r < 3; ++r) {
        manager->getBlocks(group, 4, rowIds(r, 0, 4).data(), row.data());
        EXPECT_TRUE(rowMatches(row.data(), 55, r, 0, 4, kBlock)) << r;
    }
}

TEST_F(PagingJobs, AFailedWriteBehindSurfacesAndItsBlocksRefuseReads)
{
    addVolume("swap", 1 << 24);
    long long group = manager->newGroup(3, 4, kBlock);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            manager->newBlock(group, r, c);
    FakeJob job(kBlock, 3, 4);
    manager->registerJob(&job);
    job.getMemory();

    // Failing at completion lets the write be accepted, so the store returns normally and the
    // trouble comes to light only when the ticket is redeemed.
    runTime.writeFailure = Failure::kAtCompletion;
    for (int c = 0; c < 4; ++c)
        PagingTest::fill(job.data() + static_cast<std::size_t>(c) * kBlock, kBlock, group, 0, c);
    manager->storeBlocks(group, rowIds(0, 0, 4).data(), 4, job.data()); // goes on in the background
    job.getMemory();
    for (int c = 0; c < 4; ++c)
        PagingTest::fill(job.data() + static_cast<std::size_t>(c) * kBlock, kBlock, group, 1, c);
    // Row 0's write failed twice (once in the background, once again when found out).
    EXPECT_VELL_THROW(manager->storeBlocks(group, rowIds(1, 0, 4).data(), 4, job.data()),
                      TemporaryFilePagingSystemException, kFailed, TemporaryFilePagingSystemException::kTransferFailed);
    // Row 1's ticket was made while the switch was on and still fails when redeemed, but a new
    // attempt submitted from now on succeeds.
    runTime.writeFailure = Failure::kNone;

    std::vector<unsigned char> row(4 * kBlock);
    // Both attempts to write row 0 failed, so the file does not hold what the caller stored and
    // its blocks refuse reads.
    EXPECT_VELL_THROW(manager->getBlocks(group, 4, rowIds(0, 0, 4).data(), row.data()),
                      TemporaryFilePagingSystemException, kFailed, TemporaryFilePagingSystemException::kTransferFailed);
    // Row 1's background write failed too, but writing it once more from the kept buffer worked.
    manager->getBlocks(group, 4, rowIds(1, 0, 4).data(), row.data());
    EXPECT_TRUE(rowMatches(row.data(), group, 1, 0, 4, kBlock));

    // A background write that fails for good is caught by the next reader of its row.
    runTime.writeFailure = Failure::kAtCompletion;
    job.getMemory();
    // Returns without raising, as the write has only been started.
    manager->storeBlocks(group, rowIds(2, 0, 4).data(), 4, job.data());
    // Asking for a single block is enough: the read has to settle the write pending for that row
    // first, and so meets its failure.
    EXPECT_VELL_THROW(manager->getBlock(group, Manager::blockId(2, 3), row.data()),
                      TemporaryFilePagingSystemException, kFailed, TemporaryFilePagingSystemException::kTransferFailed);
    runTime.writeFailure = Failure::kNone;

    // A background write that succeeds makes the blocks it failed for readable again.
    job.getMemory();
    for (int c = 0; c < 4; ++c)
        PagingTest::fill(job.data() + static_cast<std::size_t>(c) * kBlock, kBlock, 55, 0, c);
    manager->storeBlocks(group, rowIds(0, 0, 4).data(), 4, job.data());
    manager->getBlocks(group, 4, rowIds(0, 0, 4).data(), row.data());
    EXPECT_TRUE(rowMatches(row.data(), 55, 0, 0, 4, kBlock));
}

// A multi-block store that stops at a row no volume can take leaves the blocks after that row
// unstored too: they must not come back with their older bytes, read ahead or not.
TEST_F(PagingJobs, BlocksLeftUnstoredByAFullVolumeAreNotReadAhead)
{
    // Room for two rows of four blocks; both are stored at once, so row 2 can get no section.
    addVolume("swap", 2 * 4 * kBlock);
    long long group = manager->newGroup(3, 4, kBlock);
    storeAll(group, 2, 4, kBlock);
    for (int c = 0; c < 4; ++c)
        manager->newBlock(group, 2, c);
    FakeJob job(kBlock, 3, 4);
    manager->registerJob(&job);
    job.getMemory();
    readRow(job, group, 0); // reads row 1 ahead

    // The fill of 9 matches no block pattern, so it cannot be taken for data stored earlier.
    std::vector<unsigned char> data(5 * kBlock, 9);
    // Puts a block of the full-volume row before the four blocks of row 1, so the store stops
    // before it reaches row 1.
    std::vector<long long> ids = rowIds(2, 0, 1);
    for (long long id : rowIds(1, 0, 4))
        ids.push_back(id);
    EXPECT_VELL_THROW(manager->storeBlocks(group, ids.data(), 5, data.data()), TemporaryFilePagingSystemException,
                      kNoVolume, TemporaryFilePagingSystemException::kVolumeFull);
    // Row 1 has older bytes both on file and read ahead, but the caller meant to replace them; the
    // read must raise rather than deliver either copy.
    EXPECT_VELL_THROW(readRow(job, group, 1), TemporaryFilePagingSystemException, kFailed,
                      TemporaryFilePagingSystemException::kTransferFailed);
    std::vector<unsigned char> row(4 * kBlock);
    EXPECT_VELL_THROW(manager->getBlock(group, Manager::blockId(2, 0), row.data()),
                      TemporaryFilePagingSystemException, kFailed, TemporaryFilePagingSystemException::kTransferFailed);
    // Row 0 was not part of the refused call and reads as before.
    manager->getBlocks(group, 4, rowIds(0, 0, 4).data(), row.data());
    EXPECT_TRUE(rowMatches(row.data(), group, 0, 0, 4, kBlock));

    for (int c = 0; c < 4; ++c)
        PagingTest::fill(&row[static_cast<std::size_t>(c) * kBlock], kBlock, 66, 1, c);
    // Row 1 already owns a section, so storing it again needs no new space and makes its blocks
    // readable.
    manager->storeBlocks(group, rowIds(1, 0, 4).data(), 4, row.data());
    readRow(job, group, 1);
    EXPECT_TRUE(rowMatches(job.data(), 66, 1, 0, 4, kBlock));
}

} // namespace
