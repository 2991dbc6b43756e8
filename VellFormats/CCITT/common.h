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
// Codes of ITU-T T.4, tables 2 and 3 with the extended make-up codes of table 3a.
inline constexpr CodeEntry WhiteCodes[kCodeEntries] = {
    {8, 0x0035, 0}, {6, 0x0007, 1}, {4, 0x0007, 2}, {4, 0x0008, 3},
    {4, 0x000b, 4}, {4, 0x000c, 5}, {4, 0x000e, 6}, {4, 0x000f, 7},
    {5, 0x0013, 8}, {5, 0x0014, 9}, {5, 0x0007, 10}, {5, 0x0008, 11},
    {6, 0x0008, 12}, {6, 0x0003, 13}, {6, 0x0034, 14}, {6, 0x0035, 15},
    {6, 0x002a, 16}, {6, 0x002b, 17}, {7, 0x0027, 18}, {7, 0x000c, 19},
    {7, 0x0008, 20}, {7, 0x0017, 21}, {7, 0x0003, 22}, {7, 0x0004, 23},
    {7, 0x0028, 24}, {7, 0x002b, 25}, {7, 0x0013, 26}, {7, 0x0024, 27},
    {7, 0x0018, 28}, {8, 0x0002, 29}, {8, 0x0003, 30}, {8, 0x001a, 31},
    {8, 0x001b, 32}, {8, 0x0012, 33}, {8, 0x0013, 34}, {8, 0x0014, 35},
    {8, 0x0015, 36}, {8, 0x0016, 37}, {8, 0x0017, 38}, {8, 0x0028, 39},
    {8, 0x0029, 40}, {8, 0x002a, 41}, {8, 0x002b, 42}, {8, 0x002c, 43},
    {8, 0x002d, 44}, {8, 0x0004, 45}, {8, 0x0005, 46}, {8, 0x000a, 47},
    {8, 0x000b, 48}, {8, 0x0052, 49}, {8, 0x0053, 50}, {8, 0x0054, 51},
    {8, 0x0055, 52}, {8, 0x0024, 53}, {8, 0x0025, 54}, {8, 0x0058, 55},
    {8, 0x0059, 56}, {8, 0x005a, 57}, {8, 0x005b, 58}, {8, 0x004a, 59},
    {8, 0x004b, 60}, {8, 0x0032, 61}, {8, 0x0033, 62}, {8, 0x0034, 63},
    {5, 0x001b, 64}, {5, 0x0012, 128}, {6, 0x0017, 192}, {7, 0x0037, 256},
    {8, 0x0036, 320}, {8, 0x0037, 384}, {8, 0x0064, 448}, {8, 0x0065, 512},
    {8, 0x0068, 576}, {8, 0x0067, 640}, {9, 0x00cc, 704}, {9, 0x00cd, 768},
    {9, 0x00d2, 832}, {9, 0x00d3, 896}, {9, 0x00d4, 960}, {9, 0x00d5, 1024},
    {9, 0x00d6, 1088}, {9, 0x00d7, 1152}, {9, 0x00d8, 1216}, {9, 0x00d9, 1280},
    {9, 0x00da, 1344}, {9, 0x00db, 1408}, {9, 0x0098, 1472}, {9, 0x0099, 1536},
    {9, 0x009a, 1600}, {6, 0x0018, 1664}, {9, 0x009b, 1728}, {11, 0x0008, 1792},
    {11, 0x000c, 1856}, {11, 0x000d, 1920}, {12, 0x0012, 1984}, {12, 0x0013, 2048},
    {12, 0x0014, 2112}, {12, 0x0015, 2176}, {12, 0x0016, 2240}, {12, 0x0017, 2304},
    {12, 0x001c, 2368}, {12, 0x001d, 2432}, {12, 0x001e, 2496}, {12, 0x001f, 2560},
    {12, 0x0001, -1}, {0, 0x0000, -1}, {0, 0x0000, -1}, {0, 0x0000, -1},
    {0, 0x0000, -1},
};

inline constexpr CodeEntry BlackCodes[kCodeEntries] = {
    {10, 0x0037, 0}, {3, 0x0002, 1}, {2, 0x0003, 2}, {2, 0x0002, 3},
    {3, 0x0003, 4}, {4, 0x0003, 5}, {4, 0x0002, 6}, {5, 0x0003, 7},
    {6, 0x0005, 8}, {6, 0x0004, 9}, {7, 0x0004, 10}, {7, 0x0005, 11},
    {7, 0x0007, 12}, {8, 0x0004, 13}, {8, 0x0007, 14}, {9, 0x0018, 15},
    {10, 0x0017, 16}, {10, 0x0018, 17}, {10, 0x0008, 18}, {11, 0x0067, 19},
    {11, 0x0068, 20}, {11, 0x006c, 21}, {11, 0x0037, 22}, {11, 0x0028, 23},
    {11, 0x0017, 24}, {11, 0x0018, 25}, {12, 0x00ca, 26}, {12, 0x00cb, 27},
    {12, 0x00cc, 28}, {12, 0x00cd, 29}, {12, 0x0068, 30}, {12, 0x0069, 31},
    {12, 0x006a, 32}, {12, 0x006b, 33}, {12, 0x00d2, 34}, {12, 0x00d3, 35},
    {12, 0x00d4, 36}, {12, 0x00d5, 37}, {12, 0x00d6, 38}, {12, 0x00d7, 39},
    {12, 0x006c, 40}, {12, 0x006d, 41}, {12, 0x00da, 42}, {12, 0x00db, 43},
    {12, 0x0054, 44}, {12, 0x0055, 45}, {12, 0x0056, 46}, {12, 0x0057, 47},
    {12, 0x0064, 48}, {12, 0x0065, 49}, {12, 0x0052, 50}, {12, 0x0053, 51},
    {12, 0x0024, 52}, {12, 0x0037, 53}, {12, 0x0038, 54}, {12, 0x0027, 55},
    {12, 0x0028, 56}, {12, 0x0058, 57}, {12, 0x0059, 58}, {12, 0x002b, 59},
    {12, 0x002c, 60}, {12, 0x005a, 61}, {12, 0x0066, 62}, {12, 0x0067, 63},
    {10, 0x000f, 64}, {12, 0x00c8, 128}, {12, 0x00c9, 192}, {12, 0x005b, 256},
    {12, 0x0033, 320}, {12, 0x0034, 384}, {12, 0x0035, 448}, {13, 0x006c, 512},
    {13, 0x006d, 576}, {13, 0x004a, 640}, {13, 0x004b, 704}, {13, 0x004c, 768},
    {13, 0x004d, 832}, {13, 0x0072, 896}, {13, 0x0073, 960}, {13, 0x0074, 1024},
    {13, 0x0075, 1088}, {13, 0x0076, 1152}, {13, 0x0077, 1216}, {13, 0x0052, 1280},
    {13, 0x0053, 1344}, {13, 0x0054, 1408}, {13, 0x0055, 1472}, {13, 0x005a, 1536},
    {13, 0x005b, 1600}, {13, 0x0064, 1664}, {13, 0x0065, 1728}, {11, 0x0008, 1792},
    {11, 0x000c, 1856}, {11, 0x000d, 1920}, {12, 0x0012, 1984}, {12, 0x0013, 2048},
    {12, 0x0014, 2112}, {12, 0x0015, 2176}, {12, 0x0016, 2240}, {12, 0x0017, 2304},
    {12, 0x001c, 2368}, {12, 0x001d, 2432}, {12, 0x001e, 2496}, {12, 0x001f, 2560},
    {12, 0x0001, -1}, {0, 0x0000, -1}, {0, 0x0000, -1}, {0, 0x0000, -1},
    {0, 0x0000, -1},
};

inline constexpr CodeEntry VerticalCodes[7] = {  // indexed by b1 - a1 + 3
    {7, 0x03, 0}, // VR3 0000011
    {6, 0x03, 0}, // VR2 000011
    {3, 0x03, 0}, // VR1 011
    {1, 0x01, 0}, // V0  1
    {3, 0x02, 0}, // VL1 010
    {6, 0x02, 0}, // VL2 000010
    {7, 0x02, 0}, // VL3 0000010
};

} // namespace CCITT

#endif
