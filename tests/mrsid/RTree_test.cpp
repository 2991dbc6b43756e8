// In-memory R-tree: 10,000 rectangles, 1,000 searches and 2,000 removals against a brute-force
// search (tests/data/mrsid/make_rtree_oracle.py), the tree's shape and fill after splits and
// removals, touching rectangles, stopping callbacks and an emptied tree.

#include "MrSidTestSupport.h"

#include "mrsid/lti_memoryRTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace RTree_test {

using namespace DororoDire;

namespace {

// The tests grow and shrink an in-memory R-tree and, after inserts and removals, compare its
// search answers and node structure with expectations. Searches go through a collecting callback,
// which gathers ids in whatever order the tree visits them, so they are sorted before being
// hashed. A recursive walk from the root checks the structure and gathers the leaf ids, which
// shows lost or doubled entries even where a search would miss them. The large test depends on one
// random stream: rectangles first, then queries, in the order the stored answers assume.
typedef LTIRTree::Rect Rect;

class Collect : public LTIRTree::SearchCallback {
public:
    // With 0 the search runs on to the end; any other value ends it at the first hit and becomes
    // the search's own result.
    explicit Collect(LT_STATUS stopWith = 0) : mStopWith(stopWith) {}
    LT_STATUS found(unsigned int id) override
    {
        ids.push_back(id);
        return mStopWith;
    }
    std::vector<unsigned int> ids;

private:
    LT_STATUS mStopWith;
};

// The callback returns 0 throughout, so a nonzero search status here would be the tree's own
// failure.
std::vector<unsigned int> searchIds(LTIRTree const& tree, Rect const& r)
{
    Collect c;
    EXPECT_EQ(tree.search(r, c), 0u);
    return c.ids;
}

// As the oracle script draws them.
Rect drawRect(VellTest::SplitMix64& rng, std::uint64_t size)
{
    // One draw makes a whole rectangle from shifted parts of the same 64 bits, so an extra call to
    // the generator would change all later shapes. Dividing by 8 keeps coordinates exact in
    // binary. With size 2400 the sides stay below 300; the top 14 bits limit the height to 16383 /
    // 8 whatever the size.
    std::uint64_t const r = rng.next();
    double const x = static_cast<double>(r % 80000) / 8.0;
    double const y = static_cast<double>((r >> 17) % 80000) / 8.0;
    double const w = static_cast<double>((r >> 34) % size) / 8.0;
    double const h = static_cast<double>((r >> 50) % size) / 8.0;
    return Rect{x, y, x + w, y + h};
}

// Every node but the root holds 4 to 10 branches, leaves all lie on level 0, each inner branch's
// rectangle covers its child and child levels step down by one; returns the ids in the leaves.
void checkNode(LTIMemoryRTree::Node const* node, bool isRoot, std::multiset<unsigned int>& ids)
{
    // A failed ASSERT leaves only the current call, so the callers up the recursion carry on and
    // may report more failures.
    ASSERT_GE(node->level, 0);
    ASSERT_LE(node->count, LTIMemoryRTree::kCapacity);
    if (!isRoot) {
        ASSERT_GE(node->count, LTIMemoryRTree::kMinFill);
    }
    for (int i = 0; i < node->count; ++i) {
        auto const& b = node->branch[i];
        if (node->level == 0) {
            // A multiset keeps repeats, so an entry held by two leaves makes the total too large.
            ids.insert(b.id);
            continue;
        }
        ASSERT_EQ(b.child->level, node->level - 1);
        Rect const c = LTIMemoryRTree::cover(*b.child);
        ASSERT_TRUE(b.rect.xMin <= c.xMin && b.rect.yMin <= c.yMin && b.rect.xMax >= c.xMax && b.rect.yMax >= c.yMax);
        checkNode(b.child, false, ids);
    }
}

// Takes its own copy, because sorting must not disturb the caller's list.
std::uint64_t digest(std::vector<unsigned int> ids)
{
    std::sort(ids.begin(), ids.end());
    MrSidTest::Fnv1a64 h;
    for (unsigned int id : ids) {
        // Bytes are laid out low to high by shifting, so the hash does not depend on the machine's
        // byte order.
        unsigned char const le[4] = {static_cast<unsigned char>(id), static_cast<unsigned char>(id >> 8),
                                     static_cast<unsigned char>(id >> 16), static_cast<unsigned char>(id >> 24)};
        h.add(le, 4);
    }
    return h.value();
}

TEST(RTree, MatchesABruteForceSearchBeforeAndAfterRemovals)
{
    std::ifstream in(VellTest::dataFile("mrsid/rtree_oracle.txt"));
    ASSERT_TRUE(in.good());
    VellTest::SplitMix64 rng(4343);
    LTIMemoryRTree tree;
    std::vector<Rect> rects;
    for (unsigned int i = 0; i < 10000; ++i) {
        rects.push_back(drawRect(rng, 2400));
        tree.insert(rects.back(), i);
    }
    std::vector<Rect> queries;
    for (unsigned int q = 0; q < 1000; ++q) {
        // Every tenth query is a single point on the upper corner of a stored rectangle, which
        // must count as a hit. Either branch uses exactly one draw.
        if (q % 10 == 0) {
            Rect const& c = rects[rng.next() % 10000];
            queries.push_back(Rect{c.xMax, c.yMax, c.xMax, c.yMax});
        } else {
            queries.push_back(drawRect(rng, q % 7 == 0 ? 32000 : 4000));
        }
    }
    std::multiset<unsigned int> held;
    checkNode(tree.getRoot(), true, held);
    EXPECT_EQ(held.size(), 10000u);
    // Ten branches a node give at most 1,000 entries with a root on level 2, so 10,000 need level
    // 3 or more.
    EXPECT_GE(tree.getRoot()->level, 3);

    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    // Skips the five characters in front of the four numbers.
    std::istringstream bbox(line.substr(5));
    Rect expected{};
    bbox >> expected.xMin >> expected.yMin >> expected.xMax >> expected.yMax;
    Rect const got = tree.getBBox();
    EXPECT_EQ(got.xMin, expected.xMin);
    EXPECT_EQ(got.yMin, expected.yMin);
    EXPECT_EQ(got.xMax, expected.xMax);
    EXPECT_EQ(got.yMax, expected.yMax);

    int checked = 0;
    bool removed = false;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string phase, hex;
        unsigned int q = 0;
        std::size_t count = 0;
        words >> phase >> q >> count >> hex;
        ASSERT_LT(q, queries.size());
        // The removals run once, at the first line of the second phase, so that phase must follow
        // all lines that expect the full tree.
        if (phase == "after" && !removed) {
            for (unsigned int k = 0; k < 2000; ++k) {
                // 7919 shares no factor with 10000, so the 2,000 ids are all different: k = 1
                // gives 7919, k = 2 gives 5838.
                unsigned int const id = (k * 7919u) % 10000u;
                EXPECT_EQ(tree.remove(rects[id], id), 0);
            }
            removed = true;
            std::multiset<unsigned int> left;
            checkNode(tree.getRoot(), true, left);
            // The status of remove is 0 for an unknown id too, so this count is what proves that
            // the entries went.
            EXPECT_EQ(left.size(), 8000u);
            EXPECT_EQ(std::set<unsigned int>(left.begin(), left.end()).size(), 8000u);
        }
        auto const ids = searchIds(tree, queries[q]);
        ASSERT_EQ(ids.size(), count) << line;
        ASSERT_EQ(digest(ids), std::stoull(hex, nullptr, 16)) << line;
        ++checked;
    }
    // Catches an answer file that ends early, which the loop alone would accept.
    EXPECT_EQ(checked, 2000);
}

TEST(RTree, EleventhEntrySplitsTheRootLeaf)
{
    LTIMemoryRTree tree;
    for (unsigned int i = 0; i < 10; ++i)
        EXPECT_EQ(tree.insert(Rect{i * 10.0, 0, i * 10.0 + 5, 5}, i), 0);
    EXPECT_EQ(tree.getRoot()->level, 0);
    // Insert reports 1 when the root splits and 0 for the ten entries that still fitted.
    EXPECT_EQ(tree.insert(Rect{200, 0, 205, 5}, 10), 1);
    auto const* root = tree.getRoot();
    ASSERT_EQ(root->level, 1);
    ASSERT_EQ(root->count, 2);
    // The root may hold two branches, but its children must respect the minimum, so 11 entries
    // divide as 4 and 7 or 5 and 6.
    EXPECT_GE(root->branch[0].child->count, 4);
    EXPECT_GE(root->branch[1].child->count, 4);
    EXPECT_EQ(root->branch[0].child->count + root->branch[1].child->count, 11);
    std::multiset<unsigned int> ids;
    checkNode(root, true, ids);
    EXPECT_EQ(ids.size(), 11u);
}

TEST(RTree, TouchingRectanglesAndStoppingCallbacks)
{
    LTIMemoryRTree tree;
    Rect const fresh = tree.getBBox();
    EXPECT_EQ(fresh.xMin, 0.0);
    EXPECT_EQ(fresh.xMax, 0.0);
    EXPECT_TRUE(searchIds(tree, Rect{-1e300, -1e300, 1e300, 1e300}).empty());

    tree.insert(Rect{0, 0, 10, 10}, 7);
    tree.insert(Rect{20, 20, 30, 30}, 8);
    tree.insert(Rect{5, 5, 25, 25}, 9);
    EXPECT_EQ(searchIds(tree, Rect{10, 10, 20, 20}).size(), 3u); // touches 7 and 8 at corners
    // Lies inside the tree's overall box but in the gap between the entries: right of 7, left of 8
    // and below 9.
    EXPECT_EQ(searchIds(tree, Rect{10.5, -5, 19.5, 4}).size(), 0u);
    Rect const box = tree.getBBox();
    EXPECT_EQ(box.xMin, 0.0);
    EXPECT_EQ(box.yMax, 30.0);

    Collect stop(1234);
    EXPECT_EQ(tree.search(Rect{0, 0, 30, 30}, stop), 1234u);
    EXPECT_EQ(stop.ids.size(), 1u);
}

TEST(RTree, RemovingEverythingLeavesAUsableEmptyTree)
{
    LTIMemoryRTree tree;
    VellTest::SplitMix64 rng(7);
    std::vector<Rect> rects;
    for (unsigned int i = 0; i < 300; ++i) {
        rects.push_back(drawRect(rng, 2400));
        tree.insert(rects.back(), i);
    }
    // An id never inserted changes nothing.
    EXPECT_EQ(tree.remove(rects[0], 99999), 0);
    // Coordinates stay below 10,300, so this window takes in the whole tree.
    EXPECT_EQ(searchIds(tree, Rect{-1, -1, 1e6, 1e6}).size(), 300u);
    for (unsigned int i = 0; i < 300; ++i) {
        // The structure is checked after each removal, so a failure names the step that broke it.
        tree.remove(rects[i], i);
        std::multiset<unsigned int> ids;
        checkNode(tree.getRoot(), true, ids);
        ASSERT_EQ(ids.size(), 299u - i) << i;
    }
    EXPECT_TRUE(searchIds(tree, Rect{-1, -1, 1e6, 1e6}).empty());
    // The box must fall back to zeros, as in a new tree, and not keep the last entry's extent.
    EXPECT_EQ(tree.getBBox().xMax, 0.0);
    tree.insert(Rect{1, 1, 2, 2}, 5);
    EXPECT_EQ(searchIds(tree, Rect{0, 0, 3, 3}), std::vector<unsigned int>{5});
}

} // namespace

} // namespace RTree_test
