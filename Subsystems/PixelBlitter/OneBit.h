#ifndef VELL_SUBSYSTEMS_PIXELBLITTER_ONEBIT_H
#define VELL_SUBSYSTEMS_PIXELBLITTER_ONEBIT_H

// Run helpers of 1-bit rows: pixel x of a row is bit 7 - (x mod 8) of byte x / 8, the most
// significant bit first. A reading position is a byte pointer and a bit position 0..7 (0 the
// most significant bit). Bits outside the run being written keep their values. No helper
// reads or writes a byte that holds none of its bits. A count of 0 or less does nothing.

namespace OneBit {

// sucBits[i]: the mask of bit position i.
extern unsigned char const sucBits[8];

// The length (at most maxCount >= 1) of the run of equal bits at the reading position, its
// bit into value; the position moves to the first bit not counted.
int getRun(unsigned char const*& cursor, int& bitPos, int& value, int maxCount);

// Sets (value != 0) or clears bits start .. start + count - 1 of row.
void putRun(void* row, int value, int start, int count);

// Copies count bits run by run.
void copyRun(void const* source, int sourceBit, void* destination, int destinationBit, int count);

// The same, writing only the runs of 1 bits (an OR of source into destination).
void transparentCopyRun(void const* source, int sourceBit, void* destination, int destinationBit, int count);

// Copies count bits, whole bytes as one block where both positions are byte-aligned.
void copy(unsigned char* destination, int destinationBit, unsigned char const* source, int sourceBit, int count);

} // namespace OneBit

#endif
