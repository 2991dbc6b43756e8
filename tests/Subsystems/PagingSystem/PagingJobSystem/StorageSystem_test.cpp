/*
 * Checks how a volume hands out byte ranges of its paging file: first fit from a free list kept
 * sorted and merged, under small integer keys that come back into use. The fixture makes volumes
 * in a temporary directory on a real run time, and the tests drop them before that run time goes.
 * One helper states the shared invariant, that used and free sections cover the volume exactly
 * once, and the scripted, random and threaded sequences all end in it. Other tests cover resizing,
 * the life of the file and volumes that got no file.
 */
#include "Subsystems/PagingSystem/PagingJobSystem/StorageSystem.h"

#include "Vell/FileSpecifier.h"
#include "Vell/RunTimeInterface.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Section = Vell::StorageSystem::_section;
// What allocate leaves in the key when it refuses.
constexpr unsigned int kNoKey = 0xFFFFFFFFu;

using VellTest::exists;

// The run time comes from makeRunTime, so the owning pointer has to give it back through
// destroyRunTime instead of delete.
struct RunTimeDeleter {
    void operator()(Vell::RunTimeInterface* runTime) const { destroyRunTime(runTime); }
};

class StorageSystemTest : public ::testing::Test {
protected:
    std::unique_ptr<Vell::StorageSystem> volume(long long size, std::string const& name = "volume.tmp")
    {
        Vell::FileSpecifier spec(Vell::AsciiStringBuffer(dir.file(name).c_str()), Vell::FileSpecifier::kPath);
        return std::make_unique<Vell::StorageSystem>(runTime.get(), &spec, size);
    }

    // Declared before the run time, so it is destroyed after it and the directory outlasts
    // whatever the run time still has open.
    VellTest::TempDir dir;
    std::unique_ptr<Vell::RunTimeInterface, RunTimeDeleter> runTime{makeRunTime()};
};

// Checks that used and free sections tile [0, size) without overlap and that the free list is
// ordered by offset with no two free sections touching.
::testing::AssertionResult tiles(Vell::StorageSystem const& volume, long long size)
{
    std::vector<Section> const free = volume.freeSections();
    for (std::size_t i = 0; i < free.size(); ++i) {
        if (free[i].size <= 0)
            return ::testing::AssertionFailure() << "empty free section at " << free[i].offset;
        // Strictly less: {0, 100} followed by {100, 50} fails here, because sections that touch
        // should have been merged into one.
        if (i > 0 && !(free[i - 1].offset + free[i - 1].size < free[i].offset))
            return ::testing::AssertionFailure() << "free list unordered or unmerged at " << free[i].offset;
        if (i > 0 && !Vell::bySectionOffset(free[i - 1], free[i]))
            return ::testing::AssertionFailure() << "bySectionOffset disagrees at " << free[i].offset;
    }
    std::vector<Section> all = volume.usedSections();
    all.insert(all.end(), free.begin(), free.end());
    std::sort(all.begin(), all.end(), Vell::bySectionOffset);
    // Walks the sections in order of offset. With {0, 400} and {400, 400} used and {800, 200}
    // free, at goes 0, 400, 800, 1000 and ends at the size. A section that starts beyond at shows
    // a gap, one that starts before it an overlap.
    long long at = 0;
    for (Section const& s : all) {
        if (s.offset != at)
            return ::testing::AssertionFailure() << "gap or overlap at " << at << " (section at " << s.offset << ")";
        at += s.size;
    }
    if (at != size)
        return ::testing::AssertionFailure() << "sections end at " << at << ", not " << size;
    return ::testing::AssertionSuccess();
}

// One step of a scripted case: allocate `bytes` expecting `offset` (-1: expecting refusal), or
// free the section allocated at step `freeStep`.
struct Step {
    unsigned int bytes;
    long long offset;
    // Counts all steps of the script from 0, releases and refused allocations included; -1 marks
    // an allocation.
    int freeStep;
};
Step alloc(unsigned int bytes, long long offset) { return Step{bytes, offset, -1}; }
Step release(int step) { return Step{0, 0, step}; }

struct Script {
    char const* name;
    std::vector<Step> steps;
    std::vector<Section> free;   // expected free list at the end
};

TEST_F(StorageSystemTest, FirstFitAndMergeOnAThousandBytes)
{
    // In "hole is reused first fit", releasing step 1 opens 100 to 300. The 150 bytes go to offset
    // 100 rather than to the tail at 600, which leaves 50 bytes at 250 and the 400 bytes at 600.
    std::vector<Script> const scripts = {
        {"third 400 does not fit", {alloc(400, 0), alloc(400, 400), alloc(400, -1)}, {{800, 200}}},
        {"first back then second", {alloc(400, 0), alloc(400, 400), release(0), release(1)}, {{0, 1000}}},
        {"second back then first", {alloc(400, 0), alloc(400, 400), release(1), release(0)}, {{0, 1000}}},
        {"exact fit and back", {alloc(1000, 0), alloc(1, -1), release(0)}, {{0, 1000}}},
        {"hole is reused first fit", {alloc(100, 0), alloc(200, 100), alloc(300, 300), release(1), alloc(150, 100)},
         {{250, 50}, {600, 400}}},
        {"too big for the hole goes after", {alloc(100, 0), alloc(200, 100), alloc(300, 300), release(1),
                                             alloc(250, 600)},
         {{100, 200}, {850, 150}}},
        {"joins the section before", {alloc(100, 0), alloc(100, 100), alloc(100, 200), release(0), release(1)},
         {{0, 200}, {300, 700}}},
        {"joins the section after", {alloc(100, 0), alloc(100, 100), alloc(100, 200), release(1), release(0)},
         {{0, 200}, {300, 700}}},
        {"joins both", {alloc(100, 0), alloc(100, 100), alloc(100, 200), alloc(100, 300), release(0), release(2),
                        release(1)},
         {{0, 300}, {400, 600}}},
        {"joins none", {alloc(100, 0), alloc(100, 100), alloc(100, 200), alloc(100, 300), release(1)},
         {{100, 100}, {400, 600}}},
        {"lies after every free section", {alloc(100, 0), alloc(900, 100), release(0), release(1)}, {{0, 1000}}},
        {"after every free section, apart", {alloc(100, 0), alloc(100, 100), alloc(800, 200), release(0),
                                             release(2)},
         {{0, 100}, {200, 800}}},
        {"into an empty free list", {alloc(500, 0), alloc(500, 500), release(1)}, {{500, 500}}},
        {"zero bytes are refused", {alloc(0, -1)}, {{0, 1000}}},
    };
    for (Script const& script : scripts) {
        SCOPED_TRACE(script.name);
        auto v = volume(1000);
        std::vector<unsigned int> keys;
        for (Step const& step : script.steps) {
            if (step.freeStep >= 0) {
                v->deallocate(keys[step.freeStep]);
                // A release adds a dummy key so that positions in keys keep matching step numbers.
                keys.push_back(kNoKey);
                continue;
            }
            // Differs from kNoKey, so a refusal passes only if allocate really writes the key.
            unsigned int key = 12345;
            bool const granted = v->allocate(step.bytes, key);
            EXPECT_EQ(granted, step.offset >= 0);
            if (granted)
                EXPECT_EQ(v->sectionOffset(key), step.offset);
            else
                EXPECT_EQ(key, kNoKey);
            keys.push_back(key);
        }
        std::vector<Section> const free = v->freeSections();
        ASSERT_EQ(free.size(), script.free.size());
        for (std::size_t i = 0; i < free.size(); ++i) {
            EXPECT_EQ(free[i].offset, script.free[i].offset) << i;
            EXPECT_EQ(free[i].size, script.free[i].size) << i;
        }
        EXPECT_TRUE(tiles(*v, 1000));
    }
}

TEST_F(StorageSystemTest, KeysAreReusedLikeIds)
{
    auto v = volume(1000);
    unsigned int a, b, c;
    ASSERT_TRUE(v->allocate(100, a));
    ASSERT_TRUE(v->allocate(100, b));
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(b, 1u);
    v->deallocate(a);
    // A key given back names no section, and its offset reads as -1.
    EXPECT_EQ(v->sectionOffset(a), -1);
    EXPECT_EQ(v->keyList().numInList(), 1);
    ASSERT_TRUE(v->allocate(300, c));
    EXPECT_EQ(c, 0u);
    EXPECT_EQ(v->sectionOffset(c), 200);   // the 100-byte hole at 0 is too small
    // The key list is indexed by key and yields the section itself; an index outside it, such as
    // -1, yields null.
    EXPECT_EQ(static_cast<Section const*>(v->keyList()[1])->offset, 100);
    EXPECT_EQ(v->keyList()[-1], nullptr);
    EXPECT_EQ(v->keyList().maxInList(), 2147483647);

    v->deallocate(77);   // unknown keys change nothing
    v->deallocate(c);    // a key given back twice is freed once
    v->deallocate(c);
    EXPECT_TRUE(tiles(*v, 1000));
    // Only b's 100 bytes are still in use.
    EXPECT_EQ(v->freeBytes(), 900);
}

// A limit set after the volume was made caps it (the swap file's byte limit is set that way).
TEST_F(StorageSystemTest, ResetSizeCapsTheFreeTailAndKeepsSectionsInUse)
{
    auto v = volume(1000);
    unsigned int first, second, third;
    ASSERT_TRUE(v->allocate(300, first));
    ASSERT_TRUE(v->allocate(300, second));
    ASSERT_TRUE(v->allocate(300, third)); // 600 .. 900

    // The cut falls inside the third section, 600 to 900: the free tail from 900 goes, while the
    // section keeps its place although it now ends beyond the size.
    EXPECT_EQ(v->resetSize(700), 700);
    EXPECT_EQ(v->size(), 700);
    EXPECT_EQ(v->freeBytes(), 0);
    EXPECT_EQ(v->sectionOffset(third), 600) << "a section in use keeps its place";
    unsigned int other;
    EXPECT_FALSE(v->allocate(1, other));

    // Given back, space beyond the size is not handed out again; space below it is.
    v->deallocate(third);
    // Of the 300 bytes given back, only 600 to 700 lie below the size.
    EXPECT_EQ(v->freeBytes(), 100);
    v->deallocate(first);
    EXPECT_EQ(v->freeBytes(), 400);
    // 400 bytes are free but in two pieces, 0 to 300 and 600 to 700, parted by the second section;
    // 301 bytes fit in neither.
    EXPECT_FALSE(v->allocate(301, other));
    ASSERT_TRUE(v->allocate(300, other));
    EXPECT_EQ(v->sectionOffset(other), 0);
    ASSERT_TRUE(v->allocate(100, other));
    EXPECT_EQ(v->sectionOffset(other), 600);

    // A larger size frees what no section uses up to it.
    EXPECT_EQ(v->resetSize(2000), 2000);
    // The space from 700 up to 2000 is new; everything below 700 is in use.
    EXPECT_EQ(v->freeBytes(), 1300);
    ASSERT_TRUE(v->allocate(1300, other));
    EXPECT_EQ(v->sectionOffset(other), 700);
    EXPECT_EQ(v->freeBytes(), 0);

    // A negative size counts as 0.
    EXPECT_EQ(v->resetSize(-5), 0);
    EXPECT_EQ(v->freeBytes(), 0);
}

TEST_F(StorageSystemTest, TheFileLivesWithTheVolume)
{
    auto v = volume(1 << 20, "paging.tmp");
    EXPECT_GT(v->fileHandle(), 0);
    EXPECT_TRUE(exists(dir.file("paging.tmp")));
    v.reset();
    EXPECT_FALSE(exists(dir.file("paging.tmp")));
}

TEST_F(StorageSystemTest, AVolumeWithoutAFileHandsOutNothing)
{
    std::vector<unsigned char> marker{'x'};
    {
        // The name is taken: the file cannot be created exclusively.
        Vell::FileSpecifier spec(Vell::AsciiStringBuffer(dir.file("taken.tmp").c_str()), Vell::FileSpecifier::kPath);
        // Creates the file and closes it without deleting it, so that the name is in use when the
        // volume tries to make its own.
        int const handle = runTime->createFile(&spec);
        ASSERT_GT(handle, 0);
        runTime->closeFile(handle);
    }
    auto taken = volume(1000, "taken.tmp");
    // A size the file system cannot provide. The check after the loop makes sure that the attempt
    // leaves no file behind.
    auto tooLarge = volume(1LL << 60, "huge.tmp");
    auto unwritable = volume(1000, "no/such/dir/volume.tmp");
    auto empty = volume(0, "empty.tmp");
    Vell::StorageSystem noSpec(runTime.get(), nullptr, 1000);
    Vell::StorageSystem noRunTime(nullptr, nullptr, 1000);
    for (Vell::StorageSystem* v : {taken.get(), tooLarge.get(), unwritable.get(), empty.get(), &noSpec, &noRunTime}) {
        EXPECT_EQ(v->fileHandle(), -1);
        EXPECT_EQ(v->freeBytes(), 0);
        // Setting a size must not conjure up space for a volume that has no file to put it in.
        v->resetSize(5000);
        EXPECT_EQ(v->freeBytes(), 0);
        unsigned int key = 0;
        EXPECT_FALSE(v->allocate(1, key));
        EXPECT_EQ(key, kNoKey);
        v->deallocate(0);
    }
    EXPECT_FALSE(exists(dir.file("huge.tmp")));
    EXPECT_TRUE(exists(dir.file("taken.tmp")));   // someone else's file stays
    taken.reset();
    EXPECT_TRUE(exists(dir.file("taken.tmp")));
}

// Random allocations and releases with a fixed seed; after every step the sections tile the
// volume, the free list is ordered and merged, and every key still names its own section.
TEST_F(StorageSystemTest, RandomSoakKeepsTheVolumeTiled)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    long long const size = 1000000;
    auto v = volume(size);
    // A fixed seed makes each run of a given build take the same steps, so the step number in a
    // failure can be found again.
    std::mt19937 random(1234567);
    std::map<unsigned int, Section> held;
    for (int step = 0; step < 4000; ++step) {
        // With 55 allocations to 45 releases, 4000 steps would gain about 400 sections averaging
        // some 8600 bytes, over three times the volume if all were granted. The run therefore
        // meets refusals and holes as well as easy fits.
        bool const allocating = held.empty() || random() % 100 < 55;
        if (allocating) {
            unsigned int const bytes = 1 + random() % (random() % 4 == 0 ? 60000 : 3000);
            // First fit, worked out from the free list beforehand.
            long long expected = -1;
            for (Section const& f : v->freeSections()) {
                if (f.size >= bytes) {
                    expected = f.offset;
                    break;
                }
            }
            unsigned int key;
            bool const granted = v->allocate(bytes, key);
            ASSERT_EQ(granted, expected >= 0) << "step " << step;
            if (granted) {
                // A key still held must not be handed out a second time.
                ASSERT_EQ(held.count(key), 0u);
                ASSERT_EQ(v->sectionOffset(key), expected);
                held[key] = Section{expected, bytes};
            }
        } else {
            auto it = held.begin();
            std::advance(it, random() % held.size());
            v->deallocate(it->first);
            held.erase(it);
        }
        ASSERT_TRUE(tiles(*v, size)) << "step " << step;
        ASSERT_EQ(v->usedSections().size(), held.size());
        // Checks all held keys after each step, since allocating or releasing one section must not
        // move another.
        for (auto const& [key, section] : held)
            ASSERT_EQ(v->sectionOffset(key), section.offset) << "step " << step;
    }
    for (auto const& entry : held)
        v->deallocate(entry.first);
    std::vector<Section> const free = v->freeSections();
    // With everything given back, the merges must have joined all pieces into a single section.
    ASSERT_EQ(free.size(), 1u);
    EXPECT_EQ(free[0].offset, 0);
    EXPECT_EQ(free[0].size, size);
}

// Several threads allocate and release at once; each keeps reading its own keys' offsets
// without the volume's mutex while the key list grows under the others.
TEST_F(StorageSystemTest, ThreadsShareAVolume)
{
    // Each thread holds at most 50 sections of up to 20000 bytes, so the four together use no more
    // than 4,000,000 of some 67 million bytes.
    long long const size = 64LL << 20;
    auto v = volume(size);
    std::atomic<int> wrong(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(77 + t);
            std::vector<std::pair<unsigned int, long long>> mine;
            for (int i = 0; i < 3000; ++i) {
                if (mine.size() < 50 && random() % 3 != 0) {
                    unsigned int key;
                    if (v->allocate(1 + random() % 20000, key))
                        mine.emplace_back(key, v->sectionOffset(key));
                } else if (!mine.empty()) {
                    std::size_t const pick = random() % mine.size();
                    v->deallocate(mine[pick].first);
                    mine.erase(mine.begin() + static_cast<long>(pick));
                }
                // Sections do not move while held, so an offset noted at allocation must still be
                // answered now, whatever the other threads have done since.
                for (auto const& [key, offset] : mine)
                    if (v->sectionOffset(key) != offset)
                        ++wrong;
            }
            for (auto const& entry : mine)
                v->deallocate(entry.first);
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_TRUE(tiles(*v, size));
    EXPECT_EQ(v->freeSections().size(), 1u);
}

} // namespace
