/*
 * Keeps pointers in chunks that double in size, so growth adds a chunk and moves no existing slot.
 * remove nulls a slot and points the hint at it; add tries that slot, then scans for a free one,
 * then appends. An append publishes the chunk, then the slot, then the count, and get relies on
 * that order.
 */
#include "Vell/IdSlots.h"

#include <new>

namespace Vell {

namespace {

// Slot i lives in chunk k = floor(log2(i + 1)) at position i + 1 - 2^k.
inline int chunkOf(unsigned int id) { return 31 - __builtin_clz(id + 1u); }

// Id 5 gives 6, whose top bit is bit 2, so it lies in chunk 2 at position 6 - 4 = 2.
inline unsigned int positionOf(unsigned int id, int chunk) { return id + 1u - (1u << chunk); }

} // namespace

IdSlots::IdSlots() : mHint(0), mCount(0), mFreed(0)
{
    for (auto& chunk : mChunks)
        chunk.store(nullptr, std::memory_order_relaxed);
}

IdSlots::~IdSlots()
{
    // Only the chunks are freed; the objects their slots point to are left alone.
    for (auto& chunk : mChunks)
        delete[] chunk.load(std::memory_order_relaxed);
}

std::atomic<void*>& IdSlots::slot(unsigned int id) const
{
    int const chunk = chunkOf(id);
    return mChunks[chunk].load(std::memory_order_acquire)[positionOf(id, chunk)];
}

unsigned int IdSlots::add(void* pointer)
{
    // A null entry would read as a free slot; it gets the id that names none.
    if (pointer == nullptr)
        return 0xFFFFFFFFu;
    unsigned int const count = mCount.load(std::memory_order_relaxed);
    // After an append the hint equals the count and no slot is free, so the search is skipped; a
    // remove brings the hint back below the count.
    if (mHint < count) {
        if (slot(mHint).load(std::memory_order_relaxed) == nullptr) {
            slot(mHint).store(pointer, std::memory_order_relaxed);
            --mFreed;
            return mHint;
        }
        if (mFreed > 0) {
            // The hinted slot is taken again but older removals remain: after freeing 2 and then
            // 5, two adds return 5 and then 2.
            for (unsigned int id = 0; id < count; ++id) {
                if (slot(id).load(std::memory_order_relaxed) == nullptr) {
                    slot(id).store(pointer, std::memory_order_relaxed);
                    --mFreed;
                    return id;
                }
            }
        }
    }

    // Append. The id space ends one short of 2^32 so that -1 never names a slot.
    if (count == 0xFFFFFFFEu)
        throw std::bad_alloc();
    int const chunk = chunkOf(count);
    if (mChunks[chunk].load(std::memory_order_relaxed) == nullptr) {
        auto* fresh = new std::atomic<void*>[std::size_t(1) << chunk];
        for (std::size_t i = 0; i < (std::size_t(1) << chunk); ++i)
            fresh[i].store(nullptr, std::memory_order_relaxed);
        mChunks[chunk].store(fresh, std::memory_order_release);
    }
    slot(count).store(pointer, std::memory_order_relaxed);
    // The release pairs with the acquire in get, so a reader that sees the new count also sees the
    // chunk and the pointer.
    mCount.store(count + 1, std::memory_order_release);
    mHint = count + 1;
    return count;
}

bool IdSlots::remove(void* pointer)
{
    if (pointer == nullptr)
        return false;
    unsigned int const count = mCount.load(std::memory_order_relaxed);
    for (unsigned int id = 0; id < count; ++id) {
        if (slot(id).load(std::memory_order_relaxed) == pointer)
            return remove(id);
    }
    return false;
}

bool IdSlots::remove(unsigned int id)
{
    // Refusing a slot that is already free keeps mFreed from counting it twice.
    if (id >= mCount.load(std::memory_order_relaxed) || slot(id).load(std::memory_order_relaxed) == nullptr)
        return false;
    slot(id).store(nullptr, std::memory_order_relaxed);
    ++mFreed;
    mHint = id;
    return true;
}

void* IdSlots::get(unsigned int id) const
{
    if (id >= mCount.load(std::memory_order_acquire))
        return nullptr;
    return slot(id).load(std::memory_order_relaxed);
}

} // namespace Vell
