#include "VellFormats/CCITT/Decode.h"

#include "Vell/StringBuffer.h"
#include "Vell/VELLException.h"
#include "VellFormats/CCITT/common.h"

#include <cstring>
#include <new>
#include <typeinfo>

namespace {

// ---------------------------------------------------------------------------------------------
// Tables

// The code's bits with the first bit lowest, as the accumulator holds them.
constexpr unsigned firstBitLowest(unsigned bits, unsigned length)
{
    unsigned reversed = 0;
    for (unsigned i = 0; i < length; ++i)
        reversed |= ((bits >> (length - 1 - i)) & 1u) << i;
    return reversed;
}

// The decoder's own run tables: an entry in 16 bits holds the code's width in the low 4 bits (0:
// no code begins with these bits) and the run length above it; kEolRun marks the EOL.
constexpr unsigned kEolRun = 0xFFF;

template <int IndexBits>
struct RunTable {
    std::uint16_t entry[1 << IndexBits];
};

template <int IndexBits>
constexpr void placeRun(RunTable<IndexBits>& table, unsigned bits, unsigned length, unsigned run)
{
    unsigned const pattern = firstBitLowest(bits, length);
    for (unsigned high = 0; high < (1u << (IndexBits - length)); ++high)
        table.entry[pattern | (high << length)] = static_cast<std::uint16_t>((run << 4) | length);
}

template <int IndexBits>
constexpr RunTable<IndexBits> buildRunTable(CCITT::CodeEntry const* codes)
{
    RunTable<IndexBits> table{};
    for (int i = 0; i < CCITT::kEolEntry; ++i)
        placeRun(table, codes[i].bits, codes[i].length, static_cast<unsigned>(codes[i].runLength));
    // Eleven 0 bits are the EOL; its closing 1 bit stays in the input.
    placeRun(table, 0, 11, kEolRun);
    return table;
}

constexpr RunTable<12> kWhiteRuns = buildRunTable<12>(CCITT::WhiteCodes);
constexpr RunTable<13> kBlackRuns = buildRunTable<13>(CCITT::BlackCodes);

struct ModeEntry {
    std::uint8_t state;
    std::uint8_t width;
    std::uint8_t offset;
    std::uint8_t unused;
};

struct ModeCode {
    unsigned bits;
    unsigned length;
    std::uint8_t state;
    std::uint8_t offset;
};

constexpr ModeCode kModeCodes[] = {
    {0x1, 4, CCITTTableEntry::kPass, 0},          {0x1, 3, CCITTTableEntry::kHorizontal, 0},
    {0x1, 1, CCITTTableEntry::kVertical0, 0},     {0x3, 3, CCITTTableEntry::kVerticalRight, 1},
    {0x3, 6, CCITTTableEntry::kVerticalRight, 2}, {0x3, 7, CCITTTableEntry::kVerticalRight, 3},
    {0x2, 3, CCITTTableEntry::kVerticalLeft, 1},  {0x2, 6, CCITTTableEntry::kVerticalLeft, 2},
    {0x2, 7, CCITTTableEntry::kVerticalLeft, 3},  {0x1, 7, CCITTTableEntry::kExtension, 0},
    {0x0, 7, CCITTTableEntry::kEol, 0},
};

struct ModeTable {
    ModeEntry entry[128];
};

constexpr ModeTable buildModeTable()
{
    ModeTable table{};
    for (ModeCode const& code : kModeCodes) {
        unsigned const pattern = firstBitLowest(code.bits, code.length);
        for (unsigned high = 0; high < (1u << (7 - code.length)); ++high)
            table.entry[pattern | (high << code.length)] =
                ModeEntry{code.state, static_cast<std::uint8_t>(code.length), code.offset, 0};
    }
    return table;
}

constexpr ModeTable kModes = buildModeTable();

// The tables in the form of the published interface, made on first use.
struct EntryTables {
    CCITTTableEntry white[4096];
    CCITTTableEntry black[8192];
    CCITTTableEntry main[128];
};

void place(CCITTTableEntry* table, unsigned indexBits, unsigned bits, unsigned length, std::uint8_t state,
           std::uint32_t value)
{
    unsigned const pattern = firstBitLowest(bits, length);
    for (unsigned high = 0; high < (1u << (indexBits - length)); ++high) {
        CCITTTableEntry& entry = table[pattern | (high << length)];
        entry.state = state;
        entry.width = static_cast<std::uint8_t>(length);
        entry.value = value;
    }
}

void placeRuns(CCITTTableEntry* table, unsigned indexBits, CCITT::CodeEntry const* codes, bool white)
{
    for (int i = 0; i < CCITT::kEolEntry; ++i) {
        CCITT::CodeEntry const& code = codes[i];
        std::uint8_t state;
        if (i < 64)
            state = white ? CCITTTableEntry::kWhiteTerminating : CCITTTableEntry::kBlackTerminating;
        else if (code.runLength <= 1728)
            state = white ? CCITTTableEntry::kWhiteMakeUp : CCITTTableEntry::kBlackMakeUp;
        else
            state = CCITTTableEntry::kExtendedMakeUp;
        place(table, indexBits, code.bits, code.length, state, static_cast<std::uint32_t>(code.runLength));
    }
    place(table, indexBits, 0, 11, CCITTTableEntry::kEol, 0);
}

EntryTables const& entryTables()
{
    static EntryTables const* const built = [] {
        EntryTables* t = new EntryTables();
        placeRuns(t->white, 12, CCITT::WhiteCodes, true);
        placeRuns(t->black, 13, CCITT::BlackCodes, false);
        for (ModeCode const& code : kModeCodes)
            place(t->main, 7, code.bits, code.length, code.state, code.offset);
        return t;
    }();
    return *built;
}

// ---------------------------------------------------------------------------------------------
// Input bits. Both readers keep the rule of the byte-at-a-time reader: when fewer than n bits are
// held and the input has ended, no bits held is the end of the input, otherwise the missing bits
// count as zeros.

inline std::uint64_t reverseBitsInBytes(std::uint64_t w)
{
    w = ((w >> 1) & 0x5555555555555555ull) | ((w & 0x5555555555555555ull) << 1);
    w = ((w >> 2) & 0x3333333333333333ull) | ((w & 0x3333333333333333ull) << 2);
    w = ((w >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((w & 0x0F0F0F0F0F0F0F0Full) << 4);
    return w;
}

inline std::uint64_t loadLittleEndian64(unsigned char const* p)
{
    std::uint64_t w;
    std::memcpy(&w, p, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    w = __builtin_bswap64(w);
#endif
    return w;
}

inline void storeBigEndian64(unsigned char* p, std::uint64_t w)
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    w = __builtin_bswap64(w);
#endif
    std::memcpy(p, &w, 8);
}

// The bits both readers hold ahead of the decoder, the next input bit in bit 0.
class HeldBits {
public:
    unsigned peek(int n) const { return static_cast<unsigned>(mAccumulator) & ((1u << n) - 1u); }
    void drop(int n)
    {
        mAccumulator >>= n;
        mHeld -= n;
    }
    int held() const { return mHeld; }
    std::uint64_t accumulator() const { return mAccumulator; }
    std::int64_t padded() const { return mPadded; }

protected:
    HeldBits(std::uint64_t accumulator, int held) : mAccumulator(accumulator), mHeld(held), mPadded(0) {}

    // One more byte of input, its bits in reading order.
    void append(unsigned char bits)
    {
        mAccumulator |= static_cast<std::uint64_t>(bits) << mHeld;
        mHeld += 8;
    }

    // The input has ended while `n` bits are wanted: false when none are held, else zero bits
    // stand in for the missing ones.
    bool padTo(int n)
    {
        if (mHeld == 0)
            return false;
        mPadded += n - mHeld;
        mHeld = n;
        return true;
    }

    std::uint64_t mAccumulator;
    int mHeld;
    std::int64_t mPadded; // zero bits that stood in for missing input
};

// Where MemoryBits reads from; kept out of the reader so that the reader fits in registers.
struct MemorySource {
    unsigned char const* start;
    unsigned char const* end;
    unsigned char const* map;
    bool reversed;
};

// Bits taken straight from a block in memory, eight bytes at a time.
class MemoryBits : public HeldBits {
public:
    MemoryBits(MemorySource const* source, std::uint64_t accumulator, int held)
        : HeldBits(accumulator, held), mSource(source), mNext(source->start)
    {
    }

    bool need(int n) { return mHeld >= n || fill(n); }
    unsigned char const* next() const { return mNext; }
    std::int64_t fetched() const { return mNext - mSource->start; }

private:
    bool fill(int n)
    {
        if (mSource->end - mNext >= 8) {
            std::uint64_t w = loadLittleEndian64(mNext);
            if (mSource->reversed)
                w = reverseBitsInBytes(w);
            // Bits past the whole bytes counted are those of the next byte: loading it later puts
            // the same bits in the same places.
            mAccumulator |= w << mHeld;
            int const bytes = (63 - mHeld) >> 3;
            mNext += bytes;
            mHeld += bytes << 3;
            return true;
        }
        return fillEnd(n);
    }

    __attribute__((noinline)) bool fillEnd(int n)
    {
        while (mHeld < n) {
            if (mNext == mSource->end)
                return padTo(n);
            append(mSource->map[*mNext++]);
        }
        return true;
    }

    MemorySource const* mSource;
    unsigned char const* mNext;
};

// Bits pulled one byte at a time through a stream.
class StreamBits : public HeldBits {
public:
    StreamBits(Vell::DataStreamInterface* stream, unsigned char const* map, std::uint64_t accumulator, int held)
        : HeldBits(accumulator, held), mStream(stream), mMap(map), mFetched(0)
    {
    }

    bool need(int n)
    {
        while (mHeld < n) {
            unsigned char byte = 0;
            int delivered = 0;
            mStream->read(1, &byte, delivered);
            if (delivered <= 0)
                return padTo(n);
            append(mMap[byte]);
            ++mFetched;
        }
        return true;
    }
    std::int64_t fetched() const { return mFetched; }

private:
    Vell::DataStreamInterface* mStream;
    unsigned char const* mMap;
    std::int64_t mFetched;
};

// ---------------------------------------------------------------------------------------------
// One row's runs.

char const kWhiteTable[] = "WhiteTable";
char const kBlackTable[] = "BlackTable";
char const kMainTable[] = "MainTable";
char const kEolTable[] = "EOL";

// Zero entries kept after a reference list's terminating 0: a row that ends at the width may look
// one or two entries beyond it.
constexpr int kReferenceSlack = 4;
// Entries kept free beyond the limit of decoding: the clean-up records at most three.
constexpr int kCleanUpRoom = 3;

enum RowEnd { kRowComplete, kRowStopped, kInputEnded };

[[noreturn]] __attribute__((noinline, cold)) void badCode(char const* table, std::int32_t a0)
{
    really_not_expected("Bad code word in %s at scanline (x %lu)", table,
                        static_cast<unsigned long>(static_cast<std::uint32_t>(a0)));
}

// The state of the row being decoded. The decoding loops keep the hot part of it in locals: the
// stores into the run lists could otherwise alias it and force it back to memory at every run.
template <class Bits>
struct RowRuns {
    Bits bits;
    std::int32_t width;
    std::uint32_t* thisRun;
    std::uint32_t* pa;      // write position
    std::uint32_t* paLimit; // decoding stores no further
    std::int32_t a0;
    std::int32_t pending; // make-up codes and pass-mode advances not yet recorded
    std::int32_t eolSeen;
    // Two-dimensional rows: the reference list, the read position in it and b1.
    std::uint32_t const* refStart;
    std::uint32_t const* pb;
    std::uint32_t const* pbLimit;
    std::int32_t b1;

    RowEnd oneDimensional();
    RowEnd twoDimensional();
    void cleanUp();

private:
    void recordUnchecked(std::int32_t x)
    {
        *pa++ = static_cast<std::uint32_t>(pending + x);
        a0 += x;
        pending = 0;
    }
};

// The locals of a decoding loop and the steps they share.
template <class Bits>
struct Locals {
    Bits bits;
    std::int32_t const width;
    std::uint32_t* const thisRun;
    std::uint32_t* const paLimit;
    std::uint32_t* pa;
    std::int32_t a0;
    std::int32_t pending;

    explicit Locals(RowRuns<Bits> const& r)
        : bits(r.bits), width(r.width), thisRun(r.thisRun), paLimit(r.paLimit), pa(r.pa), a0(r.a0), pending(r.pending)
    {
    }
    void saveTo(RowRuns<Bits>& r) const
    {
        r.bits = bits;
        r.pa = pa;
        r.a0 = a0;
        r.pending = pending;
    }

    __attribute__((always_inline)) void record(std::int32_t x, char const* table)
    {
        if (pa >= paLimit)
            badCode(table, a0);
        *pa++ = static_cast<std::uint32_t>(pending + x);
        a0 += x;
        pending = 0;
    }

    // Make-up codes stop adding once the position has reached the width: such a row is cut back
    // by the clean-up anyway, and the position cannot grow without bound.
    __attribute__((always_inline)) void makeUp(std::int32_t run)
    {
        if (a0 < width) {
            a0 += run;
            pending += run;
        }
    }

    // One run: make-up codes, then the terminating code that records it. An EOL ends a
    // one-dimensional row (`eolEnds`, and sets `eolSeen`); elsewhere it is a bad code.
    template <int IndexBits>
    __attribute__((always_inline)) RowEnd run(RunTable<IndexBits> const& table, char const* name, bool eolEnds,
                                              std::int32_t& eolSeen)
    {
        for (;;) {
            if (!bits.need(IndexBits))
                return kInputEnded;
            unsigned const entry = table.entry[bits.peek(IndexBits)];
            unsigned const codeWidth = entry & 15u;
            unsigned const runLength = entry >> 4;
            if (codeWidth == 0 || (runLength == kEolRun && !eolEnds))
                badCode(name, a0);
            bits.drop(static_cast<int>(codeWidth));
            if (runLength < 64) {
                record(static_cast<std::int32_t>(runLength), name);
                return kRowComplete;
            }
            if (runLength == kEolRun) {
                eolSeen = 1;
                return kRowStopped;
            }
            makeUp(static_cast<std::int32_t>(runLength));
        }
    }
};

template <class Bits>
RowEnd RowRuns<Bits>::oneDimensional()
{
    Locals<Bits> l(*this);
    RowEnd end;
    for (;;) {
        end = l.run(kWhiteRuns, kWhiteTable, true, eolSeen);
        if (end != kRowComplete || l.a0 >= l.width)
            break;
        end = l.run(kBlackRuns, kBlackTable, true, eolSeen);
        if (end != kRowComplete || l.a0 >= l.width)
            break;
        // A white and a black run of 0 in mid-row stand for nothing.
        if (l.pa[-1] == 0 && l.pa[-2] == 0)
            l.pa -= 2;
    }
    l.saveTo(*this);
    return end;
}

template <class Bits>
RowEnd RowRuns<Bits>::twoDimensional()
{
    Locals<Bits> l(*this);
    std::uint32_t const* p = pb;
    std::uint32_t const* const start = refStart;
    std::uint32_t const* const limit = pbLimit;
    std::int32_t b = b1;
    std::int32_t const width = l.width;

    // b moves to the first changing element of the reference row beyond a0.
    auto advance = [&] {
        if (l.pa == l.thisRun)
            return;
        while (b <= l.a0 && b < width) {
            if (limit - p < 2)
                badCode(kMainTable, l.a0);
            b += static_cast<std::int32_t>(p[0]) + static_cast<std::int32_t>(p[1]);
            p += 2;
        }
    };
    auto next = [&] {
        if (p >= limit)
            badCode(kMainTable, l.a0);
        b += static_cast<std::int32_t>(*p++);
    };
    auto store = [&](std::int32_t value) {
        if (l.pa >= l.paLimit)
            badCode(kMainTable, l.a0);
        *l.pa++ = static_cast<std::uint32_t>(value);
    };

    RowEnd end = kRowComplete;
    while (l.a0 < width) {
        if (!l.bits.need(7)) {
            end = kInputEnded;
            break;
        }
        ModeEntry const mode = kModes.entry[l.bits.peek(7)];
        l.bits.drop(mode.width);
        if (mode.state == CCITTTableEntry::kVertical0) {
            advance();
            l.record(b - l.a0, kMainTable);
            next();
            continue;
        }
        switch (mode.state) {
        case CCITTTableEntry::kVerticalRight:
            advance();
            l.record(b - l.a0 + mode.offset, kMainTable);
            next();
            continue;
        case CCITTTableEntry::kVerticalLeft:
            advance();
            l.record(b - l.a0 - mode.offset, kMainTable);
            if (p == start)
                badCode(kMainTable, l.a0);
            b -= static_cast<std::int32_t>(*--p);
            continue;
        case CCITTTableEntry::kHorizontal:
            if (((l.pa - l.thisRun) & 1) != 0) {
                end = l.run(kBlackRuns, kBlackTable, false, eolSeen);
                if (end == kRowComplete)
                    end = l.run(kWhiteRuns, kWhiteTable, false, eolSeen);
            } else {
                end = l.run(kWhiteRuns, kWhiteTable, false, eolSeen);
                if (end == kRowComplete)
                    end = l.run(kBlackRuns, kBlackTable, false, eolSeen);
            }
            if (end != kRowComplete)
                break;
            advance();
            continue;
        case CCITTTableEntry::kPass:
            advance();
            if (limit - p < 2)
                badCode(kMainTable, l.a0);
            b += static_cast<std::int32_t>(p[0]);
            l.pending += b - l.a0;
            l.a0 = b;
            b += static_cast<std::int32_t>(p[1]);
            p += 2;
            continue;
        case CCITTTableEntry::kExtension:
            // Uncompressed mode is not supported: the rest of the row takes the colour due.
            store(width - l.a0);
            end = kRowStopped;
            break;
        default: // EOL
            store(width - l.a0);
            if (!l.bits.need(4)) {
                end = kInputEnded;
                break;
            }
            if (l.bits.peek(4) != 0)
                badCode(kEolTable, l.a0);
            l.bits.drop(4);
            eolSeen = 1;
            end = kRowStopped;
            break;
        }
        break;
    }
    if (end == kRowComplete && l.pending != 0) {
        if (l.pending + l.a0 < width) {
            // Only a final V0 may follow.
            if (!l.bits.need(1))
                end = kInputEnded;
            else if (l.bits.peek(1) == 0)
                badCode(kMainTable, l.a0);
            else
                l.bits.drop(1);
        }
        if (end == kRowComplete)
            l.record(0, kMainTable);
    }
    l.saveTo(*this);
    pb = p;
    b1 = b;
    return end;
}

// Makes the runs sum to the width: runs past it are taken back from the end, a shortfall becomes
// one run of the colour due. It has its own room beyond the limit of decoding.
template <class Bits>
void RowRuns<Bits>::cleanUp()
{
    if (pending != 0)
        recordUnchecked(0);
    if (a0 != width) {
        while (a0 > width && pa > thisRun)
            a0 -= static_cast<std::int32_t>(*--pa);
        if (a0 < width) {
            if (a0 < 0)
                a0 = 0;
            if (((pa - thisRun) & 1) != 0)
                recordUnchecked(0);
            recordUnchecked(width - a0);
        } else if (a0 > width) {
            recordUnchecked(width);
            recordUnchecked(0);
        }
    }
}

// Finds the next EOL and steps past it. False at the end of the input.
template <class Bits>
bool synchroniseOnEol(Bits& bits, std::int32_t& eolSeen)
{
    if (eolSeen == 0) {
        for (;;) {
            if (!bits.need(11))
                return false;
            if (bits.peek(11) == 0)
                break;
            bits.drop(1);
        }
    }
    for (;;) {
        if (!bits.need(8))
            return false;
        if (bits.peek(8) != 0)
            break;
        bits.drop(8);
    }
    bits.drop(__builtin_ctz(bits.peek(8)) + 1);
    eolSeen = 0;
    return true;
}

// Paints a row a 64-bit word at a time, most significant bit first: the black runs of a word are
// gathered in a register and every word is stored once, white words as zeros.
class RowWords {
public:
    explicit RowWords(unsigned char* row) : mRow(row), mIndex(0), mWord(0) {}

    // Black pixels start .. end - 1 (end > start); every pixel before start is painted.
    void black(unsigned start, unsigned end)
    {
        unsigned const first = start >> 6;
        unsigned const last = (end - 1) >> 6;
        if (first != mIndex) {
            store(mIndex, mWord);
            white(mIndex + 1, first);
            mIndex = first;
            mWord = 0;
        }
        std::uint64_t const head = ~std::uint64_t(0) >> (start & 63u);
        if (first == last) {
            unsigned const stop = end - (first << 6);
            mWord |= stop == 64 ? head : head & ~(~std::uint64_t(0) >> stop);
            return;
        }
        store(first, mWord | head);
        for (unsigned i = first + 1; i < last; ++i)
            store(i, ~std::uint64_t(0));
        mIndex = last;
        mWord = ~std::uint64_t(0) << (63 - ((end - 1) & 63u));
    }

    // The rest up to pixel `covered`, the number of pixels the runs cover; bits after it are kept.
    void finish(unsigned covered)
    {
        if (covered == 0)
            return;
        unsigned const last = (covered - 1) >> 6;
        if (mIndex < last) {
            store(mIndex, mWord);
            white(mIndex + 1, last);
            mIndex = last;
            mWord = 0;
        }
        if ((covered & 63u) == 0) {
            store(mIndex, mWord);
            return;
        }
        std::size_t const byte = 8 * static_cast<std::size_t>(mIndex);
        unsigned const bytes = (covered & 63u) >> 3;
        for (unsigned i = 0; i < bytes; ++i)
            mRow[byte + i] = static_cast<unsigned char>(mWord >> (56 - 8 * i));
        if ((covered & 7u) != 0) {
            unsigned const keep = 0xFFu >> (covered & 7u);
            unsigned char& last8 = mRow[byte + bytes];
            last8 = static_cast<unsigned char>((last8 & keep) | ((mWord >> (56 - 8 * bytes)) & ~keep));
        }
    }

private:
    void store(unsigned index, std::uint64_t word) { storeBigEndian64(mRow + 8 * static_cast<std::size_t>(index), word); }

    void white(unsigned from, unsigned to)
    {
        if (to - from > 4) {
            std::memset(mRow + 8 * static_cast<std::size_t>(from), 0, 8 * static_cast<std::size_t>(to - from));
            return;
        }
        for (unsigned i = from; i < to; ++i)
            store(i, 0);
    }

    unsigned char* mRow;
    unsigned mIndex; // the word being gathered
    std::uint64_t mWord;
};

} // namespace

// ---------------------------------------------------------------------------------------------

CCITTTableEntry const* CCITTWhiteTable() { return entryTables().white; }
CCITTTableEntry const* CCITTBlackTable() { return entryTables().black; }
CCITTTableEntry const* CCITTMainTable() { return entryTables().main; }

void _TIFFFax3fillruns(unsigned char* row, unsigned int* runs, unsigned int* end, unsigned int width)
{
    if (((end - runs) & 1) != 0)
        *end++ = 0;
    RowWords words(row);
    unsigned x = 0;
    for (unsigned int* r = runs; r < end; r += 2) {
        // A run that would pass the width is cut to it, in the list too.
        if (x + r[0] > width || r[0] > width)
            r[0] = width - x;
        x += r[0];
        if (x + r[1] > width || r[1] > width)
            r[1] = width - x;
        if (r[1] != 0) {
            words.black(x, x + r[1]);
            x += r[1];
        }
    }
    words.finish(x);
}

// ---------------------------------------------------------------------------------------------

DecodeBlockStream::DecodeBlockStream(unsigned char* data, int size) : mData(data), mSize(size), mPosition(0), mOpen(0) {}

DecodeBlockStream::~DecodeBlockStream() = default;

bool DecodeBlockStream::read(int count, unsigned char* bytes, int& delivered)
{
    delivered = 0;
    if (mOpen == 0 || count < 0 || bytes == nullptr || mData == nullptr || mPosition >= mSize)
        return false;
    int const n = count < mSize - mPosition ? count : mSize - mPosition;
    std::memcpy(bytes, mData + mPosition, static_cast<std::size_t>(n));
    mPosition += n;
    delivered = n;
    return n == count;
}

bool DecodeBlockStream::write(int, unsigned char const*) { return false; }

bool DecodeBlockStream::open(StreamMode mode)
{
    if (mOpen != 0 || mode != kRead)
        return false;
    mOpen = 1;
    mPosition = 0;
    return true;
}

bool DecodeBlockStream::reset()
{
    if (mOpen == 0)
        return false;
    mPosition = 0;
    return true;
}

void DecodeBlockStream::close() { mOpen = 0; }

// ---------------------------------------------------------------------------------------------

namespace {

// Rows wider than this are refused: positions and runs stay far from the limits of 32 bits.
constexpr std::int32_t kMaximumWidth = 1 << 28;

// Entries of one run list: room for any row of one-dimensional code, the clean-up, the entry
// painting may add, the terminating 0 and the zeros after it.
std::int32_t decodeLimit(std::int32_t width) { return 2 * width + 4; }
std::int32_t listCapacity(std::int32_t width) { return decodeLimit(width) + kCleanUpRoom + 1 + kReferenceSlack; }

// An all-white reference row: {width, 0} and the zeros after it.
std::int32_t whiteReference(std::uint32_t* list, std::int32_t width)
{
    list[0] = static_cast<std::uint32_t>(width);
    for (int i = 1; i < 2 + kReferenceSlack; ++i)
        list[i] = 0;
    return 2 + kReferenceSlack;
}

[[noreturn]] void refuse(char const* operation) { throw new Vell::VELLException(Vell::AsciiStringBuffer(operation)); }

} // namespace

Decoder::Decoder()
    : mMethod(CCITT::ModifiedHuffman), mFillOrder(CCITT::MsbToLsb), mFlags(0), mWidth(0), mState(new CodingState()),
      mInput(nullptr), mTwoDimensional(false)
{
    mState->bitMap = GetBitRevTable(1);
    mState->fill = _TIFFFax3fillruns;
}

Decoder::~Decoder()
{
    delete[] mState->runs;
    delete mState;
}

void Decoder::setupDecoder(CCITT::EncodeMethod method, CCITT::FillOrder order, unsigned int flags, int width)
{
    if (method < CCITT::ModifiedHuffman || method > CCITT::Group4 || order < CCITT::LsbToMsb ||
        order > CCITT::MsbToLsb || width < 1 || width > kMaximumWidth)
        refuse("Decoder::setupDecoder");
    bool const twoDimensional = method == CCITT::Group3TwoD || method == CCITT::Group4;
    std::int32_t const capacity = listCapacity(width);
    std::uint32_t* runs = new (std::nothrow) std::uint32_t[static_cast<std::size_t>(capacity) * (twoDimensional ? 2 : 1)];
    if (runs == nullptr)
        refuse("Decoder::setupDecoder");

    mMethod = method;
    mFillOrder = order;
    mFlags = flags;
    mWidth = width;
    mTwoDimensional = twoDimensional;

    CodingState& s = *mState;
    delete[] s.runs;
    s.runs = runs;
    s.listCapacity = capacity;
    s.rowBytes = (width + 7) / 8;
    s.rowPixels = width;
    s.curRuns = runs;
    s.refRuns = twoDimensional ? runs + capacity : nullptr;
    s.refEntries = twoDimensional ? whiteReference(s.refRuns, width) : 0;
}

void Decoder::decodeByRow(Vell::DataStreamInterface* input)
{
    CodingState& s = *mState;
    if (s.runs == nullptr || input == nullptr)
        refuse("Decoder::decodeByRow");
    mInput = input;
    s.accumulator = 0;
    s.bitsHeld = 0;
    s.eolSeen = 0;
    s.bytesFetched = 0;
    s.paddedBits = 0;
    s.bitMap = GetBitRevTable(mFillOrder != CCITT::LsbToMsb);
    if (mTwoDimensional)
        s.refEntries = whiteReference(s.refRuns, mWidth);
}

bool Decoder::decodeRow(unsigned char* row, int bytes)
{
    if (bytes <= 0)
        return true;
    CodingState& s = *mState;
    if (s.runs == nullptr || mInput == nullptr || row == nullptr)
        refuse("Decoder::decodeRow");

    bool complete;
    if (typeid(*mInput) == typeid(DecodeBlockStream)) {
        // A block in memory is read in place; its position follows the bytes taken.
        DecodeBlockStream& block = static_cast<DecodeBlockStream&>(*mInput);
        unsigned char const* next = nullptr;
        unsigned char const* end = nullptr;
        if (block.mOpen != 0 && block.mData != nullptr && block.mPosition >= 0 && block.mPosition < block.mSize) {
            next = block.mData + block.mPosition;
            end = block.mData + block.mSize;
        }
        MemorySource const source{next, end, s.bitMap, mFillOrder != CCITT::LsbToMsb};
        MemoryBits bits(&source, s.accumulator, s.bitsHeld);
        complete = decodeRows(bits, row, bytes);
        if (next != nullptr)
            block.mPosition = static_cast<std::int32_t>(bits.next() - block.mData);
        s.bytesFetched += bits.fetched();
        s.paddedBits += bits.padded();
        s.accumulator = bits.accumulator();
        s.bitsHeld = bits.held();
    } else {
        StreamBits bits(mInput, s.bitMap, s.accumulator, s.bitsHeld);
        complete = decodeRows(bits, row, bytes);
        s.bytesFetched += bits.fetched();
        s.paddedBits += bits.padded();
        s.accumulator = bits.accumulator();
        s.bitsHeld = bits.held();
    }
    // Only the bits held are kept: the next call may read from elsewhere.
    if (s.bitsHeld < 64)
        s.accumulator &= (std::uint64_t(1) << s.bitsHeld) - 1;
    return complete;
}

template <class Bits>
bool Decoder::decodeRows(Bits& bits, unsigned char* row, int bytes)
{
    CodingState& s = *mState;
    std::int32_t const width = mWidth;
    std::int32_t const limit = decodeLimit(width);
    std::int32_t eolSeen = s.eolSeen;
    bool complete = true;

    // Stand-in zeros are the last bits held: those no longer held have been decoded.
    auto standInsDecoded = [&] {
        std::int64_t const n = s.paddedBits + bits.padded() - bits.held();
        return n > 0 ? n : 0;
    };

    while (bytes > 0) {
        std::int64_t const standInsBefore = standInsDecoded();
        RowRuns<Bits> r{bits, width, s.curRuns, s.curRuns, s.curRuns + limit, 0, 0, eolSeen, nullptr, nullptr, nullptr, 0};
        auto useReference = [&] {
            r.refStart = s.refRuns;
            r.pb = s.refRuns + 1;
            r.pbLimit = s.refRuns + s.refEntries;
            r.b1 = static_cast<std::int32_t>(s.refRuns[0]);
        };
        RowEnd end = kInputEnded;
        switch (mMethod) {
        case CCITT::ModifiedHuffman:
            end = r.oneDimensional();
            break;
        case CCITT::Group3OneD:
            if (synchroniseOnEol(r.bits, r.eolSeen))
                end = r.oneDimensional();
            break;
        case CCITT::Group3TwoD:
            if (synchroniseOnEol(r.bits, r.eolSeen) && r.bits.need(1)) {
                unsigned const tag = r.bits.peek(1);
                r.bits.drop(1);
                useReference();
                end = tag != 0 ? r.oneDimensional() : r.twoDimensional();
            }
            break;
        case CCITT::Group4:
            useReference();
            end = r.twoDimensional();
            break;
        }
        r.cleanUp();
        eolSeen = r.eolSeen;

        if (end == kInputEnded || (mMethod == CCITT::Group4 && eolSeen != 0)) {
            if (mMethod == CCITT::Group4 && r.bits.need(13))
                r.bits.drop(13); // the rest of EOFB
            bits = r.bits;
            s.fill(row, r.thisRun, r.pa, static_cast<unsigned>(width));
            complete = false;
            break;
        }
        bits = r.bits;
        s.fill(row, r.thisRun, r.pa, static_cast<unsigned>(width));
        // A row that needed bits beyond the input was completed by the stand-ins: the input ended in it.
        if (standInsDecoded() > standInsBefore) {
            complete = false;
            break;
        }

        if (mTwoDimensional) {
            // The terminating 0 of the next row's reference list, and the zeros after it.
            for (int i = 0; i <= kReferenceSlack; ++i)
                r.pa[i] = 0;
            s.refEntries = static_cast<std::int32_t>(r.pa - r.thisRun) + 1 + kReferenceSlack;
            std::uint32_t* const previous = s.refRuns;
            s.refRuns = s.curRuns;
            s.curRuns = previous;
        } else if (mMethod == CCITT::ModifiedHuffman) {
            if ((mFlags & (CCITT::ByteAlign | CCITT::WordAlign)) != 0) {
                // To the next byte (16-bit word) of the block. Zero bits that stood in for missing
                // input are not input: counted, they would move the boundary.
                auto input = [&] { return 8 * (s.bytesFetched + bits.fetched()); };
                auto consumed = [&] { return input() + s.paddedBits + bits.padded() - bits.held(); };
                if (consumed() < input()) {
                    int const unit = (mFlags & CCITT::ByteAlign) != 0 ? 8 : 16;
                    int const skip = static_cast<int>((unit - consumed() % unit) % unit);
                    if (skip != 0 && bits.need(skip))
                        bits.drop(skip <= bits.held() ? skip : bits.held());
                }
                if (consumed() >= input())
                    bits.drop(bits.held()); // nothing but stand-ins left
            }
        }
        row += s.rowBytes;
        bytes -= s.rowBytes;
    }
    s.eolSeen = eolSeen;
    return complete;
}

void Decoder::decodeBlock(unsigned char* input, int inputBytes, unsigned char* output, int outputBytes)
{
    DecodeBlockStream* stream = new DecodeBlockStream(input, inputBytes);
    stream->open(Vell::DataStreamInterface::kRead);
    try {
        decodeByRow(stream);
        decodeRow(output, outputBytes);
    } catch (...) {
        mInput = nullptr;
        stream->close();
        delete stream;
        throw;
    }
    mInput = nullptr;
    stream->close();
    delete stream;
}
