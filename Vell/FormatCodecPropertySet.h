#ifndef VELL_FORMATCODECPROPERTYSET_H
#define VELL_FORMATCODECPROPERTYSET_H

#include "Vell/FormatCodecPropertyInterface.h"

#include <memory>
#include <vector>

namespace Vell {

// The storage shared by the property iterator and the property sets: an array of `capacity`
// slots of which the first `count` hold owned clones and the rest are empty. It never has a
// gap: a property is stored only at an occupied index or at the first free one.
class FormatCodecPropertyArray {
public:
    FormatCodecPropertyArray();
    // Room for that many properties; a negative capacity gives none.
    explicit FormatCodecPropertyArray(int capacity);
    // Same count and capacity, every held property cloned.
    FormatCodecPropertyArray(FormatCodecPropertyArray const& other);
    FormatCodecPropertyArray& operator=(FormatCodecPropertyArray const&) = delete;
    ~FormatCodecPropertyArray();

    int count() const { return mCount; }
    int capacity() const { return static_cast<int>(mSlots.size()); }

    // The entry at the index, still owned here; null outside the array or for an empty slot.
    FormatCodecPropertyInterface* at(int index) const;
    // The first held property with that identifier, or null.
    FormatCodecPropertyInterface* find(FormatCodecPropertyInterface::PropertyIdentifier id) const;

    // Stores a clone after the last property, growing the room by 10 when full; answers the
    // clone (still owned here), or null when nothing was stored (no property, or no clone).
    FormatCodecPropertyInterface* append(FormatCodecPropertyInterface const* property);
    // Replaces the property at an occupied index, or appends at index == count when there is
    // room; answers the new count, or 0 when refused (null property or clone, index out of range).
    int set(int index, FormatCodecPropertyInterface const* property);

private:
    std::vector<std::unique_ptr<FormatCodecPropertyInterface>> mSlots;
    int mCount;
};

// A list of properties with a position, handed out by read frames. It owns the clones it holds
// and lends them through openProperty; codec iterators fill it in their constructors.
class FormatCodecPropertySetIterator {
public:
    FormatCodecPropertySetIterator();
    explicit FormatCodecPropertySetIterator(int capacity);
    // Clones every held property; the copy keeps the position.
    FormatCodecPropertySetIterator(FormatCodecPropertySetIterator const& other);
    FormatCodecPropertySetIterator& operator=(FormatCodecPropertySetIterator const&) = delete;
    virtual ~FormatCodecPropertySetIterator();

    virtual void start();
    // Advances unless already at the end; answers the position.
    virtual int step();
    virtual bool endOfList();
    virtual int numProperties();
    // The property at the position, or null at the end.
    virtual FormatCodecPropertyInterface* openProperty();
    virtual FormatCodecPropertyInterface* openProperty(FormatCodecPropertyInterface::PropertyIdentifier id);
    virtual void closeProperty();

    FormatCodecPropertyInterface* appendProperty(FormatCodecPropertyInterface const* property);
    int setProperty(int index, FormatCodecPropertyInterface const* property);
    int capacity() const { return mProperties.capacity(); }

private:
    FormatCodecPropertyArray mProperties;
    int mPosition;
};

// A property made of properties that all apply. Its identifier is the deriving class's.
class FormatCodecInclusivePropertySetInterface : public FormatCodecPropertyInterface {
public:
    FormatCodecInclusivePropertySetInterface();
    explicit FormatCodecInclusivePropertySetInterface(int capacity);
    FormatCodecInclusivePropertySetInterface(FormatCodecInclusivePropertySetInterface const& other);
    ~FormatCodecInclusivePropertySetInterface() override;

    virtual int getNumProperties() const;
    // The entry at the index, still owned by the set; null for an index outside the room.
    virtual FormatCodecPropertyInterface* getProperty(int index) const;

    FormatCodecPropertyInterface* appendProperty(FormatCodecPropertyInterface const* property);
    int setProperty(int index, FormatCodecPropertyInterface const* property);
    int capacity() const { return mProperties.capacity(); }

private:
    FormatCodecPropertyArray mProperties;
};

// A set of alternatives of which one is selected.
class FormatCodecExclusivePropertySetInterface : public FormatCodecInclusivePropertySetInterface {
public:
    FormatCodecExclusivePropertySetInterface();
    explicit FormatCodecExclusivePropertySetInterface(int capacity);
    FormatCodecExclusivePropertySetInterface(FormatCodecExclusivePropertySetInterface const& other);
    ~FormatCodecExclusivePropertySetInterface() override;

    virtual int getDefaultPropertyIndex() const;
    virtual int getSelectedIndex() const;
    // Not checked against the alternatives: getProperty of a stray index answers null.
    virtual void setSelectedIndex(int index);

protected:
    int mDefaultIndex;
    int mSelectedIndex;
};

} // namespace Vell

#endif
