#ifndef VELL_VELLFORMATS_CCITT_COMMON_H
#define VELL_VELLFORMATS_CCITT_COMMON_H

#include <cstdint>

// Pieces shared by the fax decoder and encoder: bit order, error reporting and the code lists
// of ITU-T T.4.

// Entry i is i (bit order kept).
extern unsigned char const NoBitRevTable[256];
// Entry i is i with its eight bits in reverse order.
extern unsigned char const BitRevTable[256];

// BitRevTable when `reversed` is non-zero, else NoBitRevTable.
unsigned char const* GetBitRevTable(int reversed);

// Reverses the bit order of each of the `count` bytes in place.
void ReverseBits(unsigned char* data, unsigned long count);

// Formats the message printf-style and throws it as a heap Vell::VELLException. Never returns.
[[noreturn]] void really_not_expected(char const* format, ...) __attribute__((format(printf, 1, 2)));

// Conditions the coder tolerates go here and stay silent.
void not_expected(char const* format, ...) __attribute__((format(printf, 1, 2)));

namespace CCITT {

// One code of T.4: its bits (first bit in the most significant place of `bits`), their count
// and the run length it stands for (-1 for the EOL and invalid markers).
struct CodeEntry {
    std::uint16_t length;
    std::uint16_t bits;
    std::int16_t runLength;
};

// Per colour, 109 entries: 0..63 the terminating codes, 64..103 the make-up codes for 64 ..
// 2560 (entry 63 + run / 64; 1792 and up are the extended make-up codes shared by both
// colours), then the EOL and four invalid markers.
constexpr int kCodeEntries = 109;
constexpr int kEolEntry = 104;
extern CodeEntry const WhiteCodes[kCodeEntries];
extern CodeEntry const BlackCodes[kCodeEntries];

// The vertical-mode codes indexed by b1 - a1 + 3: VR3, VR2, VR1, V0, VL1, VL2, VL3.
extern CodeEntry const VerticalCodes[7];

} // namespace CCITT

#endif
