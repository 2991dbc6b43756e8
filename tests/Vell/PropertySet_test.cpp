/*
 * Drives three property containers, an iterator and two concrete sets, through one group of typed
 * tests, then checks what is special to each in two plain tests. A small adapter for each
 * container supplies its count and its entry at an index, so that the typed tests never depend on
 * how a container is read. Entries are instances of a property class that counts how many of its
 * objects exist. That count is shared static state: the typed fixture sets it to zero before a
 * test and expects zero again once the test's locals have gone.
 */
#include "Vell/FormatCodecPropertySet.h"

#include "TestSupport.h"

#include <memory>

using namespace Vell;

namespace {

// A property that counts its live instances, so that deletions by the sets can be seen.
class Probe : public FormatCodecClonableProperty<Probe> {
public:
    Probe(PropertyIdentifier id, int tagValue) : FormatCodecClonableProperty(id, kDataNone), tag(tagValue) { ++live; }
    // Without this constructor the compiler's own copy would leave live alone while the destructor
    // still subtracts, and the count would fall below zero.
    Probe(Probe const& other) : FormatCodecClonableProperty(other), tag(other.tag) { ++live; }
    ~Probe() override { --live; }

    int tag;
    static int live;
};

int Probe::live = 0;

// A faulty codec class whose clone gives nothing: the sets must not store a hole for it.
class NoClone : public FormatCodecPropertyInterface {
public:
    NoClone() : FormatCodecPropertyInterface(kCodecSpecific, kDataNone) {}
    FormatCodecPropertyInterface* clone() const override { return nullptr; }
};

class ConcreteInclusiveSet
    : public FormatCodecClonableProperty<ConcreteInclusiveSet, FormatCodecInclusivePropertySetInterface> {
public:
    using FormatCodecClonableProperty::FormatCodecClonableProperty;
};

class ConcreteExclusiveSet
    : public FormatCodecClonableProperty<ConcreteExclusiveSet, FormatCodecExclusivePropertySetInterface> {
public:
    using FormatCodecClonableProperty::FormatCodecClonableProperty;
    // Writes the inherited member directly, so that the clone test can give it a value other than
    // its starting 0.
    void setDefaultIndex(int index) { mDefaultIndex = index; }
};

// The three holders share one storage rule; each is driven through its own public face.
struct IteratorHolder {
    using Type = FormatCodecPropertySetIterator;
    static int count(Type& h) { return h.numProperties(); }
    // Moves the holder's own position: start, then index steps. A test that cares where the
    // iterator stands must not call this in between. An index at or past the count ends on null,
    // since step does not go beyond the end.
    static FormatCodecPropertyInterface* entry(Type& h, int index)
    {
        h.start();
        for (int i = 0; i < index; ++i)
            h.step();
        return h.openProperty();
    }
};

template <class Set>
struct SetHolder {
    using Type = Set;
    static int count(Type& h) { return h.getNumProperties(); }
    static FormatCodecPropertyInterface* entry(Type& h, int index) { return h.getProperty(index); }
};

template <class Holder>
class PropertyHolderTest : public ::testing::Test {
protected:
    using Set = typename Holder::Type;

    void SetUp() override { Probe::live = 0; }
    // Runs after the test body has destroyed its sets and probes. A positive rest means a leak, a
    // negative one a double deletion.
    void TearDown() override { EXPECT_EQ(Probe::live, 0) << "a held property leaked or was deleted twice"; }

    // Gives -1 for a null entry or one that is not a Probe; the tests use tags from 0 up, so the
    // two cannot be confused.
    static int tagAt(Set& set, int index)
    {
        auto const* probe = dynamic_cast<Probe const*>(Holder::entry(set, index));
        return probe == nullptr ? -1 : probe->tag;
    }
};

using Holders = ::testing::Types<IteratorHolder, SetHolder<ConcreteInclusiveSet>, SetHolder<ConcreteExclusiveSet>>;
TYPED_TEST_SUITE(PropertyHolderTest, Holders);

TYPED_TEST(PropertyHolderTest, AppendStoresClonesAndGrowsByTen)
{
    using Set = typename TypeParam::Type;
    {
        // The inner scope destroys this set and its probe before live is compared with exactly 11
        // further down.
        Set empty;
        EXPECT_EQ(empty.capacity(), 0);
        Probe first(FormatCodecPropertyInterface::kCodecSpecific, 0);
        FormatCodecPropertyInterface* stored = empty.appendProperty(&first);
        EXPECT_EQ(empty.capacity(), 10);
        ASSERT_NE(stored, nullptr);
        EXPECT_NE(stored, &first) << "the set keeps a clone, not the caller's object";
        EXPECT_EQ(TypeParam::entry(empty, 0), stored);
        EXPECT_EQ(empty.appendProperty(nullptr), nullptr);
        EXPECT_EQ(TypeParam::count(empty), 1);
    }
    // Ten entries fill the room that was asked for; the eleventh forces the growth from 10 to 20.
    Set set(10);
    EXPECT_EQ(set.capacity(), 10);
    for (int i = 0; i < 11; ++i) {
        Probe probe(FormatCodecPropertyInterface::kCodecSpecific, i);
        set.appendProperty(&probe);
    }
    EXPECT_EQ(set.capacity(), 20);
    EXPECT_EQ(TypeParam::count(set), 11);
    // Each local probe died at the end of its loop pass, so the 11 left are the clones held by the
    // set.
    EXPECT_EQ(Probe::live, 11);
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(this->tagAt(set, i), i);
}

TYPED_TEST(PropertyHolderTest, SetPropertyReplacesOrAppendsButNeverLeavesAGap)
{
    using Set = typename TypeParam::Type;
    // Room for four but only two stored, so index 3 lies inside the capacity and would still leave
    // a hole at 2.
    Set set(4);
    Probe zero(FormatCodecPropertyInterface::kCodecSpecific, 0);
    Probe other(FormatCodecPropertyInterface::kCodecSpecific, 7);
    set.appendProperty(&zero);
    set.appendProperty(&zero);

    struct Case {
        char const* why;
        int index;
        bool stored;
    };
    // The order matters: the refusals run while the count is 2. Once index 2 has been appended the
    // count is 3, and index 3 would be a valid place to append.
    Case const cases[] = {
        {"one past the count", 3, false},
        {"negative", -1, false},
        {"at the capacity", 4, false},
        {"far beyond", 1 << 30, false},
        {"at the count: appends", 2, true},
        {"occupied: replaces", 0, true},
    };
    for (Case const& c : cases) {
        int const before = TypeParam::count(set);
        int const answer = set.setProperty(c.index, &other);
        EXPECT_EQ(answer != 0, c.stored) << c.why;
        EXPECT_EQ(TypeParam::count(set), before + (c.stored && c.index == before ? 1 : 0)) << c.why;
    }
    // Null is refused even at an occupied index; entry 1 must still show tag 0 below.
    EXPECT_EQ(set.setProperty(1, nullptr), 0);
    ASSERT_EQ(TypeParam::count(set), 3);
    EXPECT_EQ(this->tagAt(set, 0), 7);
    EXPECT_EQ(this->tagAt(set, 1), 0);
    EXPECT_EQ(this->tagAt(set, 2), 7);
    // The replaced entry was deleted: two locals plus three held.
    EXPECT_EQ(Probe::live, 5);

    // Full: the count equals the capacity, so setProperty cannot append; only appendProperty grows.
    set.appendProperty(&zero);
    EXPECT_EQ(set.setProperty(4, &zero), 0);
    EXPECT_EQ(TypeParam::count(set), 4);

    // Storing an entry over itself clones before the old one goes.
    EXPECT_EQ(set.setProperty(1, TypeParam::entry(set, 1)), 4);
    EXPECT_EQ(this->tagAt(set, 1), 0);
    // And an entry appended from the set itself, with the array growing underneath it.
    EXPECT_NE(set.appendProperty(TypeParam::entry(set, 2)), nullptr);
    EXPECT_EQ(this->tagAt(set, 4), 7);

    // Covers appending, replacing an occupied entry and storing at the count, which is 5 by now.
    // Entry 0 must keep tag 7, so the old entry may go only after its clone is known to exist.
    NoClone faulty;
    EXPECT_EQ(set.appendProperty(&faulty), nullptr);
    EXPECT_EQ(set.setProperty(0, &faulty), 0);
    EXPECT_EQ(set.setProperty(5, &faulty), 0);
    EXPECT_EQ(TypeParam::count(set), 5);
    EXPECT_EQ(this->tagAt(set, 0), 7);
}

TYPED_TEST(PropertyHolderTest, CopyClonesEveryProperty)
{
    using Set = typename TypeParam::Type;
    Set set(3);
    for (int i = 0; i < 2; ++i) {
        Probe probe(FormatCodecPropertyInterface::kCodecSpecific, i);
        set.appendProperty(&probe);
    }
    Set copy(set);
    EXPECT_EQ(copy.capacity(), 3);
    ASSERT_EQ(TypeParam::count(copy), 2);
    for (int i = 0; i < 2; ++i) {
        // Different pointers mean that each set deletes its own objects. Shared ones would be
        // deleted twice and show up in TearDown.
        EXPECT_NE(TypeParam::entry(copy, i), TypeParam::entry(set, i));
        EXPECT_EQ(this->tagAt(copy, i), i);
    }
    Probe replacement(FormatCodecPropertyInterface::kCodecSpecific, 9);
    set.setProperty(0, &replacement);
    EXPECT_EQ(this->tagAt(copy, 0), 0) << "the copy shares nothing with the original";
}

TEST(FormatCodecPropertySetIterator, WalksTheListAndStopsAtItsEnd)
{
    FormatCodecPropertySetIterator iterator;
    EXPECT_TRUE(iterator.endOfList());
    EXPECT_EQ(iterator.openProperty(), nullptr);
    // The answer of step is the position it ends on: 0 for an empty list, 3 after the last of
    // three entries.
    EXPECT_EQ(iterator.step(), 0);

    Probe a(FormatCodecPropertyInterface::kDensity, 1);
    Probe b(FormatCodecPropertyInterface::kCorrelation, 2);
    // Shares its identifier with the entry before it, so that the lookup by identifier has two
    // candidates.
    Probe c(FormatCodecPropertyInterface::kCorrelation, 3);
    iterator.appendProperty(&a);
    iterator.appendProperty(&b);
    iterator.appendProperty(&c);

    int seen = 0;
    // Opening a property does not move the position, only step does; otherwise the tags would not
    // come out as 1, 2, 3.
    for (iterator.start(); !iterator.endOfList(); iterator.step()) {
        auto const* probe = dynamic_cast<Probe const*>(iterator.openProperty());
        ASSERT_NE(probe, nullptr);
        EXPECT_EQ(probe->tag, ++seen);
        iterator.closeProperty();
    }
    EXPECT_EQ(seen, 3);
    EXPECT_EQ(iterator.step(), 3) << "step at the end leaves the position";
    EXPECT_EQ(iterator.openProperty(), nullptr);

    // Asked while the position is at the end, so the lookup must search the whole list and not
    // just what follows the position.
    auto const* found = dynamic_cast<Probe const*>(iterator.openProperty(FormatCodecPropertyInterface::kCorrelation));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->tag, 2) << "the first match in order";
    EXPECT_EQ(iterator.openProperty(FormatCodecPropertyInterface::kPoint), nullptr);

    // A copy continues from where the original stood.
    iterator.start();
    iterator.step();
    FormatCodecPropertySetIterator copy(iterator);
    auto const* next = dynamic_cast<Probe const*>(copy.openProperty());
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->tag, 2);
}

TEST(FormatCodecPropertySet, InclusiveAndExclusiveSets)
{
    ConcreteInclusiveSet inclusive(2);
    EXPECT_EQ(inclusive.getDataType(), FormatCodecPropertyInterface::kDataInclusiveSet);
    EXPECT_EQ(inclusive.getLevel(), 1);
    Probe probe(FormatCodecPropertyInterface::kCodecSpecific, 1);
    inclusive.appendProperty(&probe);
    // Empty slots and indexes outside the room answer null rather than reading past the array.
    EXPECT_EQ(inclusive.getProperty(1), nullptr);
    EXPECT_EQ(inclusive.getProperty(2), nullptr);
    EXPECT_EQ(inclusive.getProperty(-1), nullptr);
    // A negative capacity counts as none.
    EXPECT_EQ(FormatCodecPropertySetIterator(-5).capacity(), 0);

    ConcreteExclusiveSet exclusive;
    EXPECT_EQ(exclusive.getDataType(), FormatCodecPropertyInterface::kDataExclusiveSet);
    EXPECT_EQ(exclusive.getLevel(), 1);
    EXPECT_EQ(exclusive.getDefaultPropertyIndex(), 0);
    EXPECT_EQ(exclusive.getSelectedIndex(), 0);
    exclusive.setSelectedIndex(42);   // not checked
    exclusive.setDefaultIndex(1);
    EXPECT_EQ(exclusive.getSelectedIndex(), 42);
    EXPECT_EQ(exclusive.getProperty(exclusive.getSelectedIndex()), nullptr);
    // The clone belongs to the caller. Both indexes were moved off their initial 0 first, so 42
    // and 1 can only have come from copying.
    std::unique_ptr<FormatCodecPropertyInterface> copy(exclusive.clone());
    auto const* typed = dynamic_cast<ConcreteExclusiveSet const*>(copy.get());
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->getSelectedIndex(), 42);
    EXPECT_EQ(typed->getDefaultPropertyIndex(), 1);
}

} // namespace
