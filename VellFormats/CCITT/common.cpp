/*
 * Holds the fax code's bit-order tables and its two ways of handling trouble. One macro list
 * builds both 256-entry tables, so a caller can take either from GetBitRevTable and index it with
 * the same code, whichever bit order it needs. Conditions that can be tolerated do nothing, while
 * fatal ones leave by exception.
 */
#include "VellFormats/CCITT/common.h"

#include "Vell/StringBuffer.h"
#include "Vell/VELLException.h"

#include <cstdarg>
#include <cstdio>

namespace {

constexpr unsigned char reversedByte(unsigned v)
{
    return static_cast<unsigned char>(((v & 0x01u) << 7) | ((v & 0x02u) << 5) | ((v & 0x04u) << 3) |
                                      ((v & 0x08u) << 1) | ((v & 0x10u) >> 1) | ((v & 0x20u) >> 3) |
                                      ((v & 0x40u) >> 5) | ((v & 0x80u) >> 7));
}

} // namespace

#define VELL_BYTE_ROW(b)                                                                               \
    T(b + 0), T(b + 1), T(b + 2), T(b + 3), T(b + 4), T(b + 5), T(b + 6), T(b + 7), T(b + 8), T(b + 9),   \
        T(b + 10), T(b + 11), T(b + 12), T(b + 13), T(b + 14), T(b + 15)
// T is resolved where the list is expanded, not here, so T has to be defined just before each
// table and undefined before its next meaning.
#define VELL_BYTE_TABLE                                                                                \
    VELL_BYTE_ROW(0), VELL_BYTE_ROW(16), VELL_BYTE_ROW(32), VELL_BYTE_ROW(48), VELL_BYTE_ROW(64),         \
        VELL_BYTE_ROW(80), VELL_BYTE_ROW(96), VELL_BYTE_ROW(112), VELL_BYTE_ROW(128), VELL_BYTE_ROW(144), \
        VELL_BYTE_ROW(160), VELL_BYTE_ROW(176), VELL_BYTE_ROW(192), VELL_BYTE_ROW(208),                   \
        VELL_BYTE_ROW(224), VELL_BYTE_ROW(240)

#define T(i) static_cast<unsigned char>(i)
unsigned char const NoBitRevTable[256] = {VELL_BYTE_TABLE};
#undef T
#define T(i) reversedByte(i)
unsigned char const BitRevTable[256] = {VELL_BYTE_TABLE};
#undef T
#undef VELL_BYTE_TABLE
#undef VELL_BYTE_ROW

unsigned char const* GetBitRevTable(int reversed) { return reversed != 0 ? BitRevTable : NoBitRevTable; }

void ReverseBits(unsigned char* data, unsigned long count)
{
    if (data == nullptr)
        return;
    for (unsigned long i = 0; i < count; ++i)
        data[i] = BitRevTable[data[i]];
}

void really_not_expected(char const* format, ...)
{
    char message[256];
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    // Throws a pointer, so a handler has to catch a pointer type; one that catches the class by
    // reference does not match.
    throw new Vell::VELLException(Vell::AsciiStringBuffer(message));
}

void not_expected(char const*, ...) {}
