/*
 * Stores codec properties as owned clones and lends them out by index, by identifier or through a
 * moving position. Both the iterator and the inclusive set forward their storage work to a
 * FormatCodecPropertyArray, so ownership, growth and index checks live in one place. A property
 * passed in is cloned and stays the caller's; a pointer handed back belongs to the container and
 * ends with it or when its entry is replaced. The exclusive set adds a default and a selected
 * index on top of the inclusive one.
 */
#include "Vell/FormatCodecPropertySet.h"

#include "Vell/VELLException.h"

#include <limits>
#include <new>
#include <stdexcept>

namespace Vell {

namespace {

constexpr int kGrowth = 10;

// Room for `count` entries, or the library's exception when it cannot be had.
void resizeSlots(std::vector<std::unique_ptr<FormatCodecPropertyInterface>>& slots, int count)
{
    // A failed resize leaves the slots as they were, so the held properties survive the exception.
    // What is thrown is a pointer from new, which a handler has to catch as a pointer.
    try {
        slots.resize(static_cast<std::size_t>(count));
    } catch (std::bad_alloc const&) {
        throw new VELLException(AsciiStringBuffer("FormatCodecPropertySet: no memory for the property array"));
    } catch (std::length_error const&) {
        throw new VELLException(AsciiStringBuffer("FormatCodecPropertySet: no memory for the property array"));
    }
}

} // namespace

FormatCodecPropertyArray::FormatCodecPropertyArray() : mSlots(), mCount(0) {}

FormatCodecPropertyArray::FormatCodecPropertyArray(int capacity) : mSlots(), mCount(0)
{
    // The test also keeps a negative capacity from being cast to a huge unsigned size in
    // resizeSlots.
    if (capacity > 0)
        resizeSlots(mSlots, capacity);
}

FormatCodecPropertyArray::FormatCodecPropertyArray(FormatCodecPropertyArray const& other)
    : mSlots(), mCount(other.mCount)
{
    // Sized by capacity and not by count, so the copy has the same free room and takes as many
    // properties as the source before it grows.
    resizeSlots(mSlots, other.capacity());
    for (int i = 0; i < other.capacity(); ++i) {
        if (other.mSlots[static_cast<std::size_t>(i)])
            mSlots[static_cast<std::size_t>(i)].reset(other.mSlots[static_cast<std::size_t>(i)]->clone());
    }
}

FormatCodecPropertyArray::~FormatCodecPropertyArray() = default;

FormatCodecPropertyInterface* FormatCodecPropertyArray::at(int index) const
{
    // Tested against the capacity, not the count: an index in the free room is valid but its slot
    // is empty, so the answer is null there too.
    if (index < 0 || index >= capacity())
        return nullptr;
    return mSlots[static_cast<std::size_t>(index)].get();
}

FormatCodecPropertyInterface* FormatCodecPropertyArray::find(FormatCodecPropertyInterface::PropertyIdentifier id) const
{
    // Goes in index order and stops at the first match, so of several entries with the same
    // identifier, as with kCodecSpecific, only the earliest can be reached this way.
    for (int i = 0; i < mCount; ++i) {
        FormatCodecPropertyInterface* property = mSlots[static_cast<std::size_t>(i)].get();
        if (property != nullptr && property->getIdentifier() == id)
            return property;
    }
    return nullptr;
}

FormatCodecPropertyInterface* FormatCodecPropertyArray::append(FormatCodecPropertyInterface const* property)
{
    if (property == nullptr)
        return nullptr;
    // Clone first: the property may be one of our own entries, and a failed clone changes nothing.
    std::unique_ptr<FormatCodecPropertyInterface> copy(property->clone());
    if (!copy)
        return nullptr;
    if (mCount >= capacity()) {
        // Tested before the addition, because capacity() + kGrowth would otherwise overflow int.
        if (capacity() > std::numeric_limits<int>::max() - kGrowth)
            throw new VELLException(AsciiStringBuffer("FormatCodecPropertySet: too many properties"));
        // With 10 entries in 10 slots the room becomes 20, the clone goes to index 10 and the
        // count to 11. Growing moves the owning pointers and not the properties, so pointers lent
        // earlier stay valid.
        resizeSlots(mSlots, capacity() + kGrowth);
    }
    mSlots[static_cast<std::size_t>(mCount)] = std::move(copy);
    return mSlots[static_cast<std::size_t>(mCount++)].get();
}

int FormatCodecPropertyArray::set(int index, FormatCodecPropertyInterface const* property)
{
    // Unlike append, this never grows the array. With count 3 and capacity 5, index 3 is accepted
    // and makes the count 4, while index 4 is refused because it would leave a gap; with count 5
    // and capacity 5, index 5 is refused as well.
    if (property == nullptr || index < 0 || index >= capacity() || index > mCount)
        return 0;
    // Cloned before the old entry goes, so a property can be stored over itself.
    std::unique_ptr<FormatCodecPropertyInterface> copy(property->clone());
    if (!copy)
        return 0;
    // Destroys the entry that was here, so a pointer to it from at, find or append must no longer
    // be used.
    mSlots[static_cast<std::size_t>(index)] = std::move(copy);
    if (index == mCount)
        ++mCount;
    return mCount;
}

// Iterator.

FormatCodecPropertySetIterator::FormatCodecPropertySetIterator() : mProperties(), mPosition(0) {}

FormatCodecPropertySetIterator::FormatCodecPropertySetIterator(int capacity) : mProperties(capacity), mPosition(0) {}

FormatCodecPropertySetIterator::FormatCodecPropertySetIterator(FormatCodecPropertySetIterator const& other)
    : mProperties(other.mProperties), mPosition(other.mPosition)
{
}

FormatCodecPropertySetIterator::~FormatCodecPropertySetIterator() = default;

void FormatCodecPropertySetIterator::start() { mPosition = 0; }

int FormatCodecPropertySetIterator::step()
{
    // Stopping at the count keeps the position from passing it, which the equality test in
    // endOfList relies on. An append made at the end puts the new property at the position, and
    // the walk can go on.
    if (mPosition < mProperties.count())
        ++mPosition;
    return mPosition;
}

bool FormatCodecPropertySetIterator::endOfList() { return mPosition == mProperties.count(); }

int FormatCodecPropertySetIterator::numProperties() { return mProperties.count(); }

FormatCodecPropertyInterface* FormatCodecPropertySetIterator::openProperty()
{
    if (mPosition >= mProperties.count())
        return nullptr;
    return mProperties.at(mPosition);
}

FormatCodecPropertyInterface* FormatCodecPropertySetIterator::openProperty(FormatCodecPropertyInterface::PropertyIdentifier id)
{
    // Searches the whole list whatever the position is, and leaves the position alone.
    return mProperties.find(id);
}

// Nothing to release: openProperty lends a pointer that the array goes on owning.
void FormatCodecPropertySetIterator::closeProperty() {}

FormatCodecPropertyInterface* FormatCodecPropertySetIterator::appendProperty(FormatCodecPropertyInterface const* property)
{
    return mProperties.append(property);
}

int FormatCodecPropertySetIterator::setProperty(int index, FormatCodecPropertyInterface const* property)
{
    return mProperties.set(index, property);
}

// Inclusive set.

FormatCodecInclusivePropertySetInterface::FormatCodecInclusivePropertySetInterface()
    : FormatCodecPropertyInterface(kCodecSpecific, kDataInclusiveSet), mProperties()
{
    // Set in the body because mLevel belongs to the base, whose constructor has put it at -1.
    mLevel = 1;
}

FormatCodecInclusivePropertySetInterface::FormatCodecInclusivePropertySetInterface(int capacity)
    : FormatCodecPropertyInterface(kCodecSpecific, kDataInclusiveSet), mProperties(capacity)
{
    mLevel = 1;
}

// Identifier, data type and level come over with the base copy, so an exclusive set copied through
// here keeps its own data type.
FormatCodecInclusivePropertySetInterface::FormatCodecInclusivePropertySetInterface(
    FormatCodecInclusivePropertySetInterface const& other)
    : FormatCodecPropertyInterface(other), mProperties(other.mProperties)
{
}

FormatCodecInclusivePropertySetInterface::~FormatCodecInclusivePropertySetInterface() = default;

int FormatCodecInclusivePropertySetInterface::getNumProperties() const { return mProperties.count(); }

FormatCodecPropertyInterface* FormatCodecInclusivePropertySetInterface::getProperty(int index) const
{
    return mProperties.at(index);
}

FormatCodecPropertyInterface* FormatCodecInclusivePropertySetInterface::appendProperty(
    FormatCodecPropertyInterface const* property)
{
    return mProperties.append(property);
}

int FormatCodecInclusivePropertySetInterface::setProperty(int index, FormatCodecPropertyInterface const* property)
{
    return mProperties.set(index, property);
}

// Exclusive set.

FormatCodecExclusivePropertySetInterface::FormatCodecExclusivePropertySetInterface()
    : FormatCodecInclusivePropertySetInterface(), mDefaultIndex(0), mSelectedIndex(0)
{
    // Replaces the kDataInclusiveSet that the base constructor has just stored, so this has to run
    // after it.
    mDataType = kDataExclusiveSet;
}

FormatCodecExclusivePropertySetInterface::FormatCodecExclusivePropertySetInterface(int capacity)
    : FormatCodecInclusivePropertySetInterface(capacity), mDefaultIndex(0), mSelectedIndex(0)
{
    mDataType = kDataExclusiveSet;
}

FormatCodecExclusivePropertySetInterface::FormatCodecExclusivePropertySetInterface(
    FormatCodecExclusivePropertySetInterface const& other)
    : FormatCodecInclusivePropertySetInterface(other), mDefaultIndex(other.mDefaultIndex),
      mSelectedIndex(other.mSelectedIndex)
{
}

FormatCodecExclusivePropertySetInterface::~FormatCodecExclusivePropertySetInterface() = default;

int FormatCodecExclusivePropertySetInterface::getDefaultPropertyIndex() const { return mDefaultIndex; }

// Starts at 0, so before a selection is made the first alternative counts as selected; in an empty
// set getProperty answers null for it.
int FormatCodecExclusivePropertySetInterface::getSelectedIndex() const { return mSelectedIndex; }

void FormatCodecExclusivePropertySetInterface::setSelectedIndex(int index) { mSelectedIndex = index; }

} // namespace Vell
