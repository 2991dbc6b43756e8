#ifndef VELL_IDSLOTS_H
#define VELL_IDSLOTS_H

#include <atomic>

namespace Vell {

// The slot table behind IdList and KeyList: ids are slot indices, a null slot is free. add reuses
// the most recently freed slot first, then the lowest free slot, and only then appends.
//
// Slots live in chunks that never move (chunk k holds 2^k slots), so get() of an id that was
// handed out stays safe while another thread, holding the owner's lock, adds and grows the
// table. Everything else needs the owner's lock.
class IdSlots {
public:
    IdSlots();
    ~IdSlots();
    IdSlots(IdSlots const&) = delete;
    IdSlots& operator=(IdSlots const&) = delete;

    // Stores `pointer` and returns its id; a null pointer is not stored and gets 0xFFFFFFFF.
    // Throws std::bad_alloc when the table cannot grow.
    unsigned int add(void* pointer);
    // Frees the first slot holding `pointer`; false when none does.
    bool remove(void* pointer);
    // Frees slot `id`; false when it is out of range or already free.
    bool remove(unsigned int id);
    // The pointer in slot `id`; null for a free slot or an id never handed out.
    void* get(unsigned int id) const;

    unsigned int slotCount() const { return mCount.load(std::memory_order_acquire); }
    unsigned int freedCount() const { return mFreed; }

private:
    static constexpr int kChunks = 32;

    std::atomic<void*>& slot(unsigned int id) const;

    unsigned int mHint;
    std::atomic<unsigned int> mCount;
    unsigned int mFreed;
    std::atomic<std::atomic<void*>*> mChunks[kChunks];
};

} // namespace Vell

#endif
