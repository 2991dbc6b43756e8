/*
 * Copies and fills stretches of packed 1-bit pixels by working on runs of equal bits, so that long
 * uniform stretches cost word compares and one memset. getRun measures the next run and moves the
 * reading position past it; putRun writes a run as a masked first byte, a block fill and a masked
 * last byte. copyRuns alternates the two until the count is used up. The copy functions are thin
 * choices over it, and copy moves whole bytes directly when both positions are aligned.
 */
#include "Subsystems/PixelBlitter/OneBit.h"

#include <cstdint>
#include <cstring>

namespace OneBit {

unsigned char const sucBits[8] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};

namespace {

inline int bitAt(unsigned char const* cursor, int bitPos) { return (*cursor & sucBits[bitPos]) != 0 ? 1 : 0; }

// The mask of bit positions first .. first + count - 1 of one byte (count 1..8 - first).
inline unsigned char maskOf(int first, int count)
{
    // With first 2 and count 3 this is 0x3F & ~0x07 = 0x38, bit positions 2 to 4.
    return static_cast<unsigned char>((0xFFu >> first) & ~(0xFFu >> (first + count)));
}

inline void apply(unsigned char& byte, unsigned char mask, int value)
{
    if (value != 0)
        byte = static_cast<unsigned char>(byte | mask);
    else
        byte = static_cast<unsigned char>(byte & ~mask);
}

template <bool kOnesOnly>
void copyRuns(void const* source, int sourceBit, void* destination, int destinationBit, int count)
{
    if (count <= 0)
        return;
    unsigned char const* cursor = static_cast<unsigned char const*>(source) + sourceBit / 8;
    int bitPos = sourceBit % 8;
    while (count > 0) {
        int value = 0;
        // Passing the remaining count as the limit caps the last run at the requested end, so
        // count reaches exactly 0.
        int const length = getRun(cursor, bitPos, value, count);
        if (!kOnesOnly || value != 0)
            putRun(destination, value, destinationBit, length);
        // Skipped runs of 0 bits advance the destination too, which keeps the later runs in place.
        destinationBit += length;
        count -= length;
    }
}

} // namespace

int getRun(unsigned char const*& cursor, int& bitPos, int& value, int maxCount)
{
    value = bitAt(cursor, bitPos);
    int n = 0;
    // The rest of a byte entered in the middle, bit by bit.
    if (bitPos > 0) {
        while (n < maxCount) {
            if (bitAt(cursor, bitPos) != value)
                return n;
            ++n;
            if (++bitPos == 8) {
                bitPos = 0;
                ++cursor;
                break;
            }
        }
        if (n >= maxCount)
            return n;
    }
    // Whole words and bytes of the run's fill, never reading beyond the bits still to count.
    unsigned char const fill = value != 0 ? 0xFF : 0x00;
    std::uint32_t const fillWord = value != 0 ? 0xFFFFFFFFu : 0u;
    // At least 32 bits must remain before four bytes are read. The memcpy permits an unaligned
    // cursor, and since the four fill bytes are equal, byte order does not matter.
    while (n < maxCount - 31 && *cursor == fill) {
        std::uint32_t word;
        std::memcpy(&word, cursor, 4);
        if (word != fillWord)
            break;
        n += 32;
        cursor += 4;
    }
    while (n < maxCount - 7 && *cursor == fill) {
        n += 8;
        ++cursor;
    }
    // The last bits.
    while (n < maxCount && bitAt(cursor, bitPos) == value) {
        ++n;
        if (++bitPos == 8) {
            bitPos = 0;
            ++cursor;
        }
    }
    return n;
}

void putRun(void* row, int value, int start, int count)
{
    // A negative start drops the whole run; it is not clipped to bit 0.
    if (count <= 0 || start < 0)
        return;
    unsigned char* p = static_cast<unsigned char*>(row) + start / 8;
    int const b = start % 8;
    if (count <= 8 - b) {
        apply(*p, maskOf(b, count), value);
        return;
    }
    apply(*p, static_cast<unsigned char>(0xFFu >> b), value);
    ++p;
    // Start 5, count 14: 3 bits go into the first byte, (14 + 5 - 8) / 8 = 1 byte is filled whole,
    // and 3 bits remain.
    int const whole = (count + b - 8) / 8;
    std::memset(p, value != 0 ? 0xFF : 0x00, static_cast<std::size_t>(whole));
    int const rest = (count + b - 8) % 8;
    if (rest != 0)
        apply(p[whole], maskOf(0, rest), value);
}

void copyRun(void const* source, int sourceBit, void* destination, int destinationBit, int count)
{
    copyRuns<false>(source, sourceBit, destination, destinationBit, count);
}

void transparentCopyRun(void const* source, int sourceBit, void* destination, int destinationBit, int count)
{
    copyRuns<true>(source, sourceBit, destination, destinationBit, count);
}

void copy(unsigned char* destination, int destinationBit, unsigned char const* source, int sourceBit, int count)
{
    if (count <= 0)
        return;
    if (destinationBit % 8 == 0 && sourceBit % 8 == 0) {
        int const bytes = count / 8;
        std::memmove(destination + destinationBit / 8, source + sourceBit / 8, static_cast<std::size_t>(bytes));
        // For 21 bits, 2 bytes are moved and bits 16 to 20 go through copyRun.
        int const done = bytes * 8;
        copyRun(source, sourceBit + done, destination, destinationBit + done, count - done);
        return;
    }
    copyRun(source, sourceBit, destination, destinationBit, count);
}

} // namespace OneBit
