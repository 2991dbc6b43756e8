/*
 * Supplies memory for the carry rows of the shear passes, then binds each shearer class to a pixel
 * size and an allocation policy. A row must go back through the shearer that gave it out, since a
 * row lent from one object's own buffer would be passed to free by another. The processor in a
 * class name affects at most the allocator, not the shear arithmetic.
 */
#include "Subsystems/PixelBlitter/RowShearers.h"

#include <cstdlib>

namespace PixelBlit {

void* HeapRows::allocate(int bytes)
{
    // A negative count would become a huge size_t in the cast below, so it is refused first.
    if (bytes <= 0)
        return nullptr;
    return std::malloc(static_cast<std::size_t>(bytes));
}

void HeapRows::deallocate(void* block) { std::free(block); }

void* AlignedRows::allocate(int bytes)
{
    if (bytes <= 0)
        return nullptr;
    void* block = nullptr;
    // Failure is reported by the return value, and block need not be meaningful then, so the
    // pointer itself is not tested.
    if (posix_memalign(&block, 16, static_cast<std::size_t>(bytes)) != 0)
        return nullptr;
    return block;
}

void AlignedRows::deallocate(void* block) { std::free(block); }

void* OwnBufferRows::allocate(int bytes)
{
    if (bytes <= 0)
        return nullptr;
    // The own buffer is lent to one caller at a time, and only for a request it can hold.
    if (mServesRows && !mLent && bytes <= kBufferBytes) {
        // With a width of 800, a first request for 800 bytes gets the buffer; a second one before
        // its release goes to malloc.
        mLent = true;
        return mBuffer;
    }
    return std::malloc(static_cast<std::size_t>(bytes));
}

void OwnBufferRows::deallocate(void* block)
{
    // This test must come before free, which may not be given mBuffer. A null block is not owned
    // and free ignores it.
    if (owns(block)) {
        mLent = false;
        return;
    }
    std::free(block);
}

} // namespace PixelBlit

EightBitRowShearer::EightBitRowShearer(int width) : PixelBlit::RowShearerT<1, PixelBlit::OwnBufferRows>(width) {}
EightBitRowShearer::~EightBitRowShearer() = default;

EightBitRowMMXShearer::EightBitRowMMXShearer(int width) : PixelBlit::RowShearerT<1, PixelBlit::OwnBufferRows>(width) {}
EightBitRowMMXShearer::~EightBitRowMMXShearer() = default;

EightBitRowSSE2Shearer::EightBitRowSSE2Shearer(int width) : PixelBlit::RowShearerT<1, PixelBlit::AlignedRows>(width) {}
EightBitRowSSE2Shearer::~EightBitRowSSE2Shearer() = default;

// A value of 640 here means 160 pixels, as the base divides by 4; the 8-bit classes would read it
// as 640 pixels.
ThirtyTwoBitRowShearer::ThirtyTwoBitRowShearer(int rowBytes) : PixelBlit::RowShearerT<4, PixelBlit::HeapRows>(rowBytes)
{
}
ThirtyTwoBitRowShearer::~ThirtyTwoBitRowShearer() = default;

ThirtyTwoBitRowMMXShearer::ThirtyTwoBitRowMMXShearer(int rowBytes)
    : PixelBlit::RowShearerT<4, PixelBlit::HeapRows>(rowBytes)
{
}
ThirtyTwoBitRowMMXShearer::~ThirtyTwoBitRowMMXShearer() = default;

ThirtyTwoBitRowSSE2Shearer::ThirtyTwoBitRowSSE2Shearer(int rowBytes)
    : PixelBlit::RowShearerT<4, PixelBlit::AlignedRows>(rowBytes)
{
}
ThirtyTwoBitRowSSE2Shearer::~ThirtyTwoBitRowSSE2Shearer() = default;
