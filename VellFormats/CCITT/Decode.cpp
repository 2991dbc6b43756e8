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

// A run-table entry in 16 bits: the code's width in the low 4 bits (0: no code begins with these
// bits), the run length above it; kEolRun marks the EOL.
constexpr unsigned kEolRun = 0xFFF;

struct ModeEntry {
    std::uint8_t state;
    std::uint8_t width;
    std::uint8_t offset;
    std::uint8_t unused;
};

struct Tables {
    CCITTTableEntry white[4096];
    CCITTTableEntry black[8192];
    CCITTTableEntry main[128];
    std::uint16_t whiteRuns[4096];
    std::uint16_t blackRuns[8192];
    ModeEntry modes[128];
};

// The code's bits with the first bit lowest, as the accumulator holds them.
unsigned firstBitLowest(unsigned bits, unsigned length)
{
    unsigned reversed = 0;
    for (unsigned i = 0; i < length; ++i)
        reversed |= ((bits >> (length - 1 - i)) & 1u) << i;
    return reversed;
}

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
    // Eleven 0 bits are the EOL; its closing 1 bit stays in the input.
    place(table, indexBits, 0, 11, CCITTTableEntry::kEol, 0);
}

std::uint16_t packRun(CCITTTableEntry const& entry)
{
    switch (entry.state) {
    case CCITTTableEntry::kInvalid:
        return 0;
    case CCITTTableEntry::kEol:
        return static_cast<std::uint16_t>((kEolRun << 4) | entry.width);
    default:
        return static_cast<std::uint16_t>((entry.value << 4) | entry.width);
    }
}

Tables* buildTables()
{
    Tables* t = new Tables();
    placeRuns(t->white, 12, CCITT::WhiteCodes, true);
    placeRuns(t->black, 13, CCITT::BlackCodes, false);

    struct ModeCode {
        unsigned bits;
        unsigned length;
        std::uint8_t state;
        std::uint32_t value;
    };
    static ModeCode const modeCodes[] = {
        {0x1, 4, CCITTTableEntry::kPass, 0},          {0x1, 3, CCITTTableEntry::kHorizontal, 0},
        {0x1, 1, CCITTTableEntry::kVertical0, 0},     {0x3, 3, CCITTTableEntry::kVerticalRight, 1},
        {0x3, 6, CCITTTableEntry::kVerticalRight, 2}, {0x3, 7, CCITTTableEntry::kVerticalRight, 3},
        {0x2, 3, CCITTTableEntry::kVerticalLeft, 1},  {0x2, 6, CCITTTableEntry::kVerticalLeft, 2},
        {0x2, 7, CCITTTableEntry::kVerticalLeft, 3},  {0x1, 7, CCITTTableEntry::kExtension, 0},
        {0x0, 7, CCITTTableEntry::kEol, 0},
    };
    for (ModeCode const& code : modeCodes)
        place(t->main, 7, code.bits, code.length, code.state, code.value);

    for (int i = 0; i < 4096; ++i)
        t->whiteRuns[i] = packRun(t->white[i]);
    for (int i = 0; i < 8192; ++i)
        t->blackRuns[i] = packRun(t->black[i]);
    for (int i = 0; i < 128; ++i) {
        t->modes[i].state = t->main[i].state;
        t->modes[i].width = t->main[i].width;
        t->modes[i].offset = static_cast<std::uint8_t>(t->main[i].value);
        t->modes[i].unused = 0;
    }
    return t;
}

Tables const& tables()
{
    static Tables const* const built = buildTables();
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

inline std::uint64_t loadBigEndian64(unsigned char const* p)
{
    std::uint64_t w;
    std::memcpy(&w, p, 8);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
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

// Bits taken straight from a block in memory, eight bytes at a time.
class MemoryBits {
public:
    MemoryBits(unsigned char const* next, unsigned char const* end, bool reversed, unsigned char const* map,
               std::uint64_t accumulator, int held)
        : mStart(next), mNext(next), mEnd(end), mReversed(reversed), mMap(map), mAccumulator(accumulator), mHeld(held)
    {
    }

    bool need(int n) { return mHeld >= n || fill(n); }
    unsigned peek(int n) const { return static_cast<unsigned>(mAccumulator) & ((1u << n) - 1u); }
    void drop(int n)
    {
        mAccumulator >>= n;
        mHeld -= n;
    }
    int held() const { return mHeld; }
    std::uint64_t accumulator() const { return mAccumulator; }
    unsigned char const* next() const { return mNext; }
    std::int64_t fetched() const { return mNext - mStart; }

private:
    bool fill(int n)
    {
        if (mEnd - mNext >= 8) {
            std::uint64_t w = loadLittleEndian64(mNext);
            if (mReversed)
                w = reverseBitsInBytes(w);
            // Bits past the whole bytes counted are those of the next byte: loading it later puts
            // the same bits in the same places.
            mAccumulator |= w << mHeld;
            int const bytes = (63 - mHeld) >> 3;
            mNext += bytes;
            mHeld += bytes << 3;
            return true;
        }
        while (mHeld < n) {
            if (mNext == mEnd) {
                if (mHeld == 0)
                    return false;
                mHeld = n;
                return true;
            }
            mAccumulator |= static_cast<std::uint64_t>(mMap[*mNext++]) << mHeld;
            mHeld += 8;
        }
        return true;
    }

    unsigned char const* mStart;
    unsigned char const* mNext;
    unsigned char const* mEnd;
    bool mReversed;
    unsigned char const* mMap;
    std::uint64_t mAccumulator;
    int mHeld;
};

// Bits pulled one byte at a time through a stream.
class StreamBits {
public:
    StreamBits(Vell::DataStreamInterface* stream, unsigned char const* map, std::uint64_t accumulator, int held)
        : mStream(stream), mMap(map), mAccumulator(accumulator), mHeld(held), mFetched(0)
    {
    }

    bool need(int n)
    {
        while (mHeld < n) {
            unsigned char byte = 0;
            int delivered = 0;
            mStream->read(1, &byte, delivered);
            if (delivered <= 0) {
                if (mHeld == 0)
                    return false;
                mHeld = n;
                return true;
            }
            mAccumulator |= static_cast<std::uint64_t>(mMap[byte]) << mHeld;
            mHeld += 8;
            ++mFetched;
        }
        return true;
    }
    unsigned peek(int n) const { return static_cast<unsigned>(mAccumulator) & ((1u << n) - 1u); }
    void drop(int n)
    {
        mAccumulator >>= n;
        mHeld -= n;
    }
    int held() const { return mHeld; }
    std::uint64_t accumulator() const { return mAccumulator; }
    std::int64_t fetched() const { return mFetched; }

private:
    Vell::DataStreamInterface* mStream;
    unsigned char const* mMap;
    std::uint64_t mAccumulator;
    int mHeld;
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

template <class Bits>
struct RowRuns {
    Bits& bits;
    std::uint16_t const* whiteRuns;
    std::uint16_t const* blackRuns;
    ModeEntry const* modes;
    std::int32_t width;
    std::uint32_t* thisRun;
    std::uint32_t* pa;
    std::uint32_t* paLimit;
    std::int32_t a0;
    std::int32_t pending;
    std::int32_t& eolSeen;
    // Two-dimensional rows: the reference list and b1.
    std::uint32_t const* refStart;
    std::uint32_t const* pb;
    std::uint32_t const* pbLimit;
    std::int32_t b1;

    void record(std::int32_t x, char const* table)
    {
        if (pa >= paLimit)
            badCode(table, a0);
        *pa++ = static_cast<std::uint32_t>(pending + x);
        a0 += x;
        pending = 0;
    }

    // Make-up codes stop adding once the position has reached the width: such a row is cut back
    // by the clean-up anyway, and the position cannot grow without bound.
    void makeUp(std::int32_t run)
    {
        if (a0 < width) {
            a0 += run;
            pending += run;
        }
    }

    // One run of make-up codes and a terminating code. False at the end of the input; an EOL
    // ends a one-dimensional row (`eolEnds`), elsewhere it is a bad code.
    template <int IndexBits>
    RowEnd run(std::uint16_t const* table, char const* name, bool eolEnds)
    {
        for (;;) {
            if (!bits.need(IndexBits))
                return kInputEnded;
            unsigned const entry = table[bits.peek(IndexBits)];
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

    RowEnd oneDimensional()
    {
        for (;;) {
            RowEnd end = run<12>(whiteRuns, kWhiteTable, true);
            if (end != kRowComplete)
                return end;
            if (a0 >= width)
                return kRowComplete;
            end = run<13>(blackRuns, kBlackTable, true);
            if (end != kRowComplete)
                return end;
            if (a0 >= width)
                return kRowComplete;
            if (pa[-1] == 0 && pa[-2] == 0)
                pa -= 2;
        }
    }

    // b1 moves to the first changing element of the reference row beyond a0.
    void advanceB1()
    {
        if (pa == thisRun)
            return;
        while (b1 <= a0 && b1 < width) {
            if (pbLimit - pb < 2)
                badCode(kMainTable, a0);
            b1 += static_cast<std::int32_t>(pb[0]) + static_cast<std::int32_t>(pb[1]);
            pb += 2;
        }
    }

    void nextB1()
    {
        if (pb >= pbLimit)
            badCode(kMainTable, a0);
        b1 += static_cast<std::int32_t>(*pb++);
    }

    void store(std::int32_t value)
    {
        if (pa >= paLimit)
            badCode(kMainTable, a0);
        *pa++ = static_cast<std::uint32_t>(value);
    }

    RowEnd twoDimensional()
    {
        while (a0 < width) {
            if (!bits.need(7))
                return kInputEnded;
            ModeEntry const mode = modes[bits.peek(7)];
            bits.drop(mode.width);
            switch (mode.state) {
            case CCITTTableEntry::kVertical0:
                advanceB1();
                record(b1 - a0, kMainTable);
                nextB1();
                break;
            case CCITTTableEntry::kVerticalRight:
                advanceB1();
                record(b1 - a0 + mode.offset, kMainTable);
                nextB1();
                break;
            case CCITTTableEntry::kVerticalLeft:
                advanceB1();
                record(b1 - a0 - mode.offset, kMainTable);
                if (pb == refStart)
                    badCode(kMainTable, a0);
                b1 -= static_cast<std::int32_t>(*--pb);
                break;
            case CCITTTableEntry::kHorizontal: {
                bool const blackFirst = ((pa - thisRun) & 1) != 0;
                RowEnd end = blackFirst ? run<13>(blackRuns, kBlackTable, false) : run<12>(whiteRuns, kWhiteTable, false);
                if (end != kRowComplete)
                    return end;
                end = blackFirst ? run<12>(whiteRuns, kWhiteTable, false) : run<13>(blackRuns, kBlackTable, false);
                if (end != kRowComplete)
                    return end;
                advanceB1();
                break;
            }
            case CCITTTableEntry::kPass:
                advanceB1();
                if (pbLimit - pb < 2)
                    badCode(kMainTable, a0);
                b1 += static_cast<std::int32_t>(pb[0]);
                pending += b1 - a0;
                a0 = b1;
                b1 += static_cast<std::int32_t>(pb[1]);
                pb += 2;
                break;
            case CCITTTableEntry::kExtension:
                // Uncompressed mode is not supported: the rest of the row takes the colour due.
                store(width - a0);
                return kRowStopped;
            default: // EOL
                store(width - a0);
                if (!bits.need(4))
                    return kInputEnded;
                if (bits.peek(4) != 0)
                    badCode(kEolTable, a0);
                bits.drop(4);
                eolSeen = 1;
                return kRowStopped;
            }
        }
        if (pending != 0) {
            if (pending + a0 < width) {
                // Only a final V0 may follow.
                if (!bits.need(1))
                    return kInputEnded;
                if (bits.peek(1) == 0)
                    badCode(kMainTable, a0);
                bits.drop(1);
            }
            record(0, kMainTable);
        }
        return kRowComplete;
    }

    // Makes the runs sum to the width: runs past it are taken back from the end, a shortfall
    // becomes one run of the colour due.
    void cleanUp()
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

    // The clean-up has its own room beyond the limit of decoding.
    void recordUnchecked(std::int32_t x)
    {
        *pa++ = static_cast<std::uint32_t>(pending + x);
        a0 += x;
        pending = 0;
    }
};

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

inline void setBlackBits(unsigned char* row, unsigned x, unsigned run, unsigned rowBytes)
{
    unsigned const firstByte = x >> 3;
    unsigned const shift = x & 7u;
    if (shift + run <= 64 && firstByte + 8 <= rowBytes) {
        // Most black runs fit one 64-bit window of the row.
        std::uint64_t mask = ~std::uint64_t(0) >> shift;
        if (shift + run < 64)
            mask &= ~(~std::uint64_t(0) >> (shift + run));
        storeBigEndian64(row + firstByte, loadBigEndian64(row + firstByte) | mask);
        return;
    }
    unsigned char* p = row + firstByte;
    if (shift + run <= 8) {
        *p = static_cast<unsigned char>(*p | ((0xFFu >> shift) & ~(0xFFu >> (shift + run))));
        return;
    }
    if (shift != 0) {
        *p++ |= static_cast<unsigned char>(0xFFu >> shift);
        run -= 8 - shift;
    }
    std::memset(p, 0xFF, run >> 3);
    p += run >> 3;
    if ((run & 7u) != 0)
        *p = static_cast<unsigned char>(*p | ~(0xFFu >> (run & 7u)));
}

} // namespace

// ---------------------------------------------------------------------------------------------

CCITTTableEntry const* CCITTWhiteTable() { return tables().white; }
CCITTTableEntry const* CCITTBlackTable() { return tables().black; }
CCITTTableEntry const* CCITTMainTable() { return tables().main; }

void _TIFFFax3fillruns(unsigned char* row, unsigned int* runs, unsigned int* end, unsigned int width)
{
    if (((end - runs) & 1) != 0)
        *end++ = 0;
    // Cut the runs to the width first, then clear what they cover and set the black runs.
    unsigned x = 0;
    for (unsigned int* r = runs; r < end; ++r) {
        if (x + *r > width || *r > width)
            *r = width - x;
        x += *r;
    }
    std::memset(row, 0, x >> 3);
    if ((x & 7u) != 0)
        row[x >> 3] = static_cast<unsigned char>(row[x >> 3] & (0xFFu >> (x & 7u)));
    unsigned const rowBytes = (width + 7) >> 3;
    x = 0;
    for (unsigned int* r = runs; r < end; r += 2) {
        x += r[0];
        if (r[1] != 0) {
            setBlackBits(row, x, r[1], rowBytes);
            x += r[1];
        }
    }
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
        MemoryBits bits(next, end, mFillOrder != CCITT::LsbToMsb, s.bitMap, s.accumulator, s.bitsHeld);
        complete = decodeRows(bits, row, bytes);
        if (next != nullptr)
            block.mPosition = static_cast<std::int32_t>(bits.next() - block.mData);
        s.bytesFetched += bits.fetched();
        s.accumulator = bits.accumulator();
        s.bitsHeld = bits.held();
    } else {
        StreamBits bits(mInput, s.bitMap, s.accumulator, s.bitsHeld);
        complete = decodeRows(bits, row, bytes);
        s.bytesFetched += bits.fetched();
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
    Tables const& t = tables();
    std::int32_t const width = mWidth;
    std::int32_t const limit = decodeLimit(width);
    std::int32_t eolSeen = s.eolSeen;
    bool complete = true;

    while (bytes > 0) {
        RowRuns<Bits> r{bits,    t.whiteRuns, t.blackRuns, t.modes, width,   s.curRuns, s.curRuns, s.curRuns + limit,
                        0,       0,           eolSeen,     nullptr, nullptr, nullptr,   0};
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
            if (synchroniseOnEol(bits, eolSeen))
                end = r.oneDimensional();
            break;
        case CCITT::Group3TwoD:
            if (synchroniseOnEol(bits, eolSeen) && bits.need(1)) {
                unsigned const tag = bits.peek(1);
                bits.drop(1);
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

        if (end == kInputEnded || (mMethod == CCITT::Group4 && eolSeen != 0)) {
            if (mMethod == CCITT::Group4 && bits.need(13))
                bits.drop(13); // the rest of EOFB
            s.fill(row, r.thisRun, r.pa, static_cast<unsigned>(width));
            complete = false;
            break;
        }
        s.fill(row, r.thisRun, r.pa, static_cast<unsigned>(width));

        if (mTwoDimensional) {
            // The terminating 0 of the next row's reference list, and the zeros after it.
            for (int i = 0; i <= kReferenceSlack; ++i)
                r.pa[i] = 0;
            s.refEntries = static_cast<std::int32_t>(r.pa - r.thisRun) + 1 + kReferenceSlack;
            std::uint32_t* const previous = s.refRuns;
            s.refRuns = s.curRuns;
            s.curRuns = previous;
        } else if (mMethod == CCITT::ModifiedHuffman) {
            if ((mFlags & CCITT::ByteAlign) != 0) {
                bits.drop(bits.held() & 7);
            } else if ((mFlags & CCITT::WordAlign) != 0) {
                // To the next 16-bit boundary of the block.
                std::int64_t const consumed = 8 * (s.bytesFetched + bits.fetched()) - bits.held();
                int const skip = static_cast<int>((16 - (consumed & 15)) & 15);
                if (skip != 0 && bits.need(skip))
                    bits.drop(skip <= bits.held() ? skip : bits.held());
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
