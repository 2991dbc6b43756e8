/*
 * Turns rows of one-bit pixels, 0 for white and 1 for black, into CCITT Group 3 or Group 4 fax
 * codes in a buffer held by the caller. Run lengths are measured on the packed rows, looked up as
 * codes and shifted most significant bit first into a pending byte, which goes to the buffer once
 * full. setupEncoder comes first; then encodeBlock does a whole image in one call, or encodeByRow
 * starts a block that encodeRow extends and endEncodingRows or Fax3Close ends. The pending byte,
 * the reference row and the row tag carry over between encodeRow calls, so one row's code may end
 * in a byte delivered with the next.
 */
#include "VellFormats/CCITT/Encode.h"

#include "Vell/StringBuffer.h"
#include "Vell/VELLException.h"
#include "VellFormats/CCITT/common.h"

#include <cstring>

namespace {

// Counts within the low 8 bits, so 0 gives 8 and 0x10 gives 3.
constexpr unsigned char leadingZeros(unsigned v)
{
    unsigned char n = 0;
    for (unsigned mask = 0x80; mask != 0 && (v & mask) == 0; mask >>= 1)
        ++n;
    return n;
}

// For every byte, the number of leading 0 bits and of leading 1 bits from the most significant.
struct SpanTables {
    unsigned char zeroRuns[256];
    unsigned char oneRuns[256];
    constexpr SpanTables() : zeroRuns(), oneRuns()
    {
        for (unsigned i = 0; i < 256; ++i) {
            zeroRuns[i] = leadingZeros(i);
            oneRuns[i] = leadingZeros(~i & 0xFFu);
        }
    }
};

constexpr SpanTables kSpans;

// Goes through memcpy because `p` may have any alignment. After the swap the first byte is the
// most significant, so counting leading zeros walks the pixels from left to right.
inline std::uint64_t loadBigEndian64(unsigned char const* p)
{
    std::uint64_t w;
    std::memcpy(&w, p, 8);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    w = __builtin_bswap64(w);
#endif
    return w;
}

// The run of `Ones` (0 or 0xFF bytes) pixels from `start`: the edge bytes through the tables,
// long stretches a 64-bit word at a time.
template <unsigned char Ones>
int findSpan(unsigned char const* row, int start, int end)
{
    unsigned char const* const runs = Ones != 0 ? kSpans.oneRuns : kSpans.zeroRuns;
    int bits = end - start;
    if (bits <= 0)
        return 0;
    unsigned char const* p = row + (start >> 3);
    int span = 0;
    int const offset = start & 7;
    if (offset != 0) {
        // The shift brings in 0 bits from the right, which a white run would count as pixels: 0xE0
        // at offset 3 becomes 0x00 and reads as 8, though 5 bits are left in the byte. Hence the
        // cap that follows.
        span = runs[static_cast<unsigned char>(*p << offset)];
        if (span > 8 - offset)
            span = 8 - offset;
        if (span > bits)
            span = bits;
        // Stopping short of the byte's end means that the colour changed or the range ran out;
        // otherwise the run may go on in the next byte.
        if (offset + span < 8)
            return span;
        bits -= span;
        ++p;
    }
    while (bits >= 64) {
        std::uint64_t w = loadBigEndian64(p);
        if (Ones != 0)
            w = ~w;
        // The test also keeps 0 from __builtin_clzll, whose result for it is undefined.
        if (w != 0)
            return span + __builtin_clzll(w);
        span += 64;
        bits -= 64;
        p += 8;
    }
    while (bits >= 8) {
        if (*p != Ones)
            return span + runs[*p];
        span += 8;
        bits -= 8;
        ++p;
    }
    if (bits > 0) {
        // The last byte may hold bits past `end`, so the table's count is cut to the pixels left.
        int const n = runs[*p];
        span += n > bits ? bits : n;
    }
    return span;
}

inline int pixel(unsigned char const* row, int i) { return (row[i >> 3] >> (7 - (i & 7))) & 1; }

// The end of the run of `colour` that begins at `start`.
inline int findDiff(unsigned char* row, int start, int end, int colour)
{
    return start + (colour != 0 ? find1span(row, start, end) : find0span(row, start, end));
}

// As findDiff, or `end` when `start` has reached it.
inline int findDiff2(unsigned char* row, int start, int end)
{
    return start < end ? findDiff(row, start, end, pixel(row, start)) : end;
}

constexpr CCITT::CodeEntry kPassCode = {4, 0x1, 0};
constexpr CCITT::CodeEntry kHorizontalCode = {3, 0x1, 0};
constexpr unsigned kEolCode = 0x001;
constexpr int kEolLength = 12;

// Rows wider than this are refused, as by the decoder.
constexpr std::int32_t kMaximumEncodeWidth = 1 << 28;

// Throws a pointer, so a handler has to catch `Vell::VELLException*`.
[[noreturn]] void refuseEncode(char const* operation)
{
    throw new Vell::VELLException(Vell::AsciiStringBuffer(operation));
}

} // namespace

int find0span(unsigned char* row, int start, int end) { return findSpan<0x00>(row, start, end); }

int find1span(unsigned char* row, int start, int end) { return findSpan<0xFF>(row, start, end); }

// A width of 0 marks an encoder that is not set up, which the encoding calls refuse. 8 free bits
// mean an empty pending byte.
Encoder::Encoder()
    : mMethod(CCITT::ModifiedHuffman), mFillOrder(CCITT::MsbToLsb), mWidth(0), mTwoDimensional(false),
      mFillBits(false), mAlignRows(false), mWordAlignRows(false), mAppendRtc(false), mNoEol(false), mOverflow(false),
      mState(new CodingState()), mOutput(nullptr), mCapacity(0), mWritePosition(0), mCount(0), mBlockBytes(0)
{
    mState->freeBits = 8;
}

Encoder::~Encoder()
{
    delete[] mState->referenceRow;
    delete mState;
}

void Encoder::setupEncoder(CCITT::EncodeMethod method, CCITT::FillOrder order, CCITT::EncodeFlags flags, int width)
{
    // Checked before anything changes, so a refused call leaves the earlier setup intact. The
    // width limit also keeps `width + 7` from overflowing.
    if (method < CCITT::ModifiedHuffman || method > CCITT::Group4 || order < CCITT::LsbToMsb ||
        order > CCITT::MsbToLsb || width < 1 || width > kMaximumEncodeWidth)
        refuseEncode("Encoder::setupEncoder");
    CodingState& s = *mState;
    delete[] s.referenceRow;
    s.referenceRow = nullptr;
    // Stays 0 until the new reference row exists: if the allocation throws, the encoder counts as
    // not set up and the destructor finds a null row.
    mWidth = 0;

    std::int32_t const rowBytes = (width + 7) / 8;
    bool const twoDimensional = method == CCITT::Group3TwoD || method == CCITT::Group4;
    if (twoDimensional)
        s.referenceRow = new unsigned char[static_cast<std::size_t>(rowBytes)]();

    mMethod = method;
    mFillOrder = order;
    mWidth = width;
    mTwoDimensional = twoDimensional;
    mFillBits = (flags & CCITT::FillBits) != 0;
    mAlignRows = (flags & (CCITT::ByteAlign | CCITT::WordAlign)) != 0;
    // Byte alignment wins, as in the decoder: word-aligned rows only without it.
    mWordAlignRows = (flags & CCITT::WordAlign) != 0 && (flags & CCITT::ByteAlign) == 0;
    mAppendRtc = (flags & CCITT::WordAlign) != 0;
    mNoEol = (flags & CCITT::NoEol) != 0;
    s.rowBytes = rowBytes;
    s.rowPixels = width;
}

void Encoder::prepare(unsigned char* output, int capacity)
{
    if (mWidth < 1)
        refuseEncode("Encoder::encodeByRow");
    CodingState& s = *mState;
    s.freeBits = 8;
    s.pendingByte = 0;
    s.tag = 0;
    // The first row of a block is coded against an imaginary white row.
    if (s.referenceRow != nullptr)
        std::memset(s.referenceRow, 0, static_cast<std::size_t>(s.rowBytes));
    // With these values the two-dimensional Group 3 method alternates: one row coded by itself,
    // then one coded against it.
    s.maximumK = mTwoDimensional ? 2 : 0;
    s.k = mTwoDimensional ? 1 : 0;
    // A buffer that cannot hold a byte is refused: nothing is written to it.
    mOutput = capacity >= 1 ? output : nullptr;
    mCapacity = output != nullptr && capacity >= 1 ? capacity : 0;
    mWritePosition = 0;
    mCount = 0;
    mBlockBytes = 0;
    mOverflow = false;
}

// Needs a non-null mOutput, which the callers check before coding starts. After a wrap the bytes
// go in from the start again, so writing stays inside the buffer until the row loops notice
// mOverflow.
void Encoder::putByte(unsigned byte)
{
    if (mCount >= mCapacity) {
        // Full: the buffer's contents are lost and the call fails.
        mOverflow = true;
        mWritePosition = 0;
        mCount = 0;
    }
    mOutput[mWritePosition++] = static_cast<unsigned char>(byte);
    ++mCount;
    ++mBlockBytes;
}

// Writes the low `length` bits of `bits`, highest first. With 8 bits free, the 12-bit EOL sends
// out 0x00 and leaves 0x10 pending with 4 bits free. On return freeBits is between 1 and 8, as a
// filled byte is sent at once.
void Encoder::putBits(unsigned bits, int length)
{
    CodingState& s = *mState;
    while (length > s.freeBits) {
        length -= s.freeBits;
        putByte(s.pendingByte | ((bits >> length) & ((1u << s.freeBits) - 1u)));
        s.pendingByte = 0;
        s.freeBits = 8;
    }
    s.freeBits -= length;
    s.pendingByte |= (bits & ((1u << length) - 1u)) << s.freeBits;
    if (s.freeBits == 0) {
        putByte(s.pendingByte);
        s.pendingByte = 0;
        s.freeBits = 8;
    }
}

void Encoder::putCode(CCITT::CodeEntry const& code) { putBits(code.bits, code.length); }

// Entries 0 to 63 are the terminating codes and entry 63 + n is the make-up code for 64 * n
// pixels. A run of 2700 takes entry 103 (2560), leaving 140, then entry 65 (128), then entry 12.
// The terminating code is written even for 0 pixels, since it is what ends the run.
void Encoder::putSpan(int run, CCITT::CodeEntry const* codes)
{
    while (run >= 2624) {
        putCode(codes[103]);
        run -= 2560;
    }
    if (run >= 64) {
        CCITT::CodeEntry const& makeUp = codes[63 + run / 64];
        putCode(makeUp);
        run -= makeUp.runLength;
    }
    putCode(codes[run]);
}

void Encoder::putEol()
{
    CodingState& s = *mState;
    // A 12-bit code ends on a byte boundary when 4 bits are free before it. With 6 free, 2 zero
    // bits are added; with 2 free, 6 are, which finishes this byte and half of the next.
    if (mFillBits && s.freeBits != 4) {
        // Zero bits so that the EOL ends on a byte boundary.
        putBits(0, s.freeBits > 4 ? s.freeBits - 4 : s.freeBits + 4);
    }
    putBits(kEolCode, kEolLength);
    // The tag bit after the EOL tells the decoder how the next row is coded: 1 for
    // one-dimensional, 0 for two-dimensional.
    if (mTwoDimensional)
        putBits(s.tag == 0 ? 1u : 0u, 1);
}

// The unused low bits go out as zeros. It writes a byte even when none are pending, so the row and
// block endings test freeBits first.
void Encoder::flushPending()
{
    CodingState& s = *mState;
    putByte(s.pendingByte);
    s.pendingByte = 0;
    s.freeBits = 8;
}

void Encoder::encodeOneDimensional(unsigned char* row)
{
    int const width = mWidth;
    int start = 0;
    for (;;) {
        // A row starts with a white run, so one whose first pixel is black begins with the code
        // for 0 white pixels.
        int span = find0span(row, start, width);
        putSpan(span, CCITT::WhiteCodes);
        start += span;
        if (start >= width)
            break;
        span = find1span(row, start, width);
        putSpan(span, CCITT::BlackCodes);
        start += span;
        if (start >= width || mOverflow)
            break;
    }
    if (mOverflow || !mAlignRows)
        return;
    if (mState->freeBits != 8)
        flushPending();
    // Word alignment counts from the start of the block, not from a memory address.
    if (mWordAlignRows && (mBlockBytes & 1) != 0)
        putByte(0);
}

// Codes the row by its colour changes: a0 is the position reached, a1 and a2 the next changes in
// this row, b1 and b2 those in the reference row. A change that has no counterpart before the
// row's end is placed at `width`.
void Encoder::encodeTwoDimensional(unsigned char* row, unsigned char* reference)
{
    int const width = mWidth;
    int a0 = 0;
    int a1 = pixel(row, 0) != 0 ? 0 : findDiff(row, 0, width, 0);
    int b1 = pixel(reference, 0) != 0 ? 0 : findDiff(reference, 0, width, 0);
    for (;;) {
        int const b2 = findDiff2(reference, b1, width);
        if (b2 >= a1) {
            // A change within 3 pixels of the one above takes a vertical code: b1 = 10 and a1 = 12
            // give d = -2, entry 1. Farther apart, the next two runs are written out by length.
            int const d = b1 - a1;
            if (d < -3 || d > 3) {
                int const a2 = findDiff2(row, a1, width);
                putCode(kHorizontalCode);
                // The sum is 0 when the row begins with black. The white run then has length 0 and
                // must still come first, although the pixel at a0 is black.
                if (a0 + a1 == 0 || pixel(row, a0) == 0) {
                    putSpan(a1 - a0, CCITT::WhiteCodes);
                    putSpan(a2 - a1, CCITT::BlackCodes);
                } else {
                    putSpan(a1 - a0, CCITT::BlackCodes);
                    putSpan(a2 - a1, CCITT::WhiteCodes);
                }
                a0 = a2;
            } else {
                putCode(CCITT::VerticalCodes[d + 3]);
                a0 = a1;
            }
        } else {
            // The reference run from b1 to b2 ends before a1, so it is skipped. The colour at a0
            // does not change.
            putCode(kPassCode);
            a0 = b2;
        }
        if (a0 >= width || mOverflow)
            break;
        int const colour = pixel(row, a0);
        a1 = findDiff(row, a0, width, colour);
        // b1 must be a change to the colour opposite to a0's. The first search passes reference
        // pixels of that opposite colour, the second passes the run of a0's own colour and stops
        // where it ends.
        b1 = findDiff(reference, a0, width, colour ^ 1);
        b1 = findDiff(reference, b1, width, colour);
    }
}

// `rowsBytes` should be a multiple of rowBytes, because each pass reads a full row.
void Encoder::encodeRows(unsigned char* rows, int rowsBytes)
{
    CodingState& s = *mState;
    while (rowsBytes > 0 && !mOverflow) {
        if (mMethod == CCITT::Group4) {
            encodeTwoDimensional(rows, s.referenceRow);
            std::memcpy(s.referenceRow, rows, static_cast<std::size_t>(s.rowBytes));
        } else {
            if (!mNoEol)
                putEol();
            if (mMethod == CCITT::Group3TwoD) {
                if (s.tag == 0) {
                    encodeOneDimensional(rows);
                    s.tag = 1;
                } else {
                    encodeTwoDimensional(rows, s.referenceRow);
                    --s.k;
                }
                // The next row will be coded by itself, so no reference is kept; otherwise this
                // row becomes the reference.
                if (s.k == 0) {
                    s.tag = 0;
                    s.k = s.maximumK - 1;
                } else {
                    std::memcpy(s.referenceRow, rows, static_cast<std::size_t>(s.rowBytes));
                }
            } else {
                encodeOneDimensional(rows);
            }
        }
        rows += s.rowBytes;
        rowsBytes -= s.rowBytes;
    }
}

void Encoder::finish()
{
    if (mMethod == CCITT::Group4) {
        // Two EOL codes in a row mark the end of Group 4 data.
        putBits(kEolCode, kEolLength);
        putBits(kEolCode, kEolLength);
    }
    if (mState->freeBits != 8)
        flushPending();
}

// Codes are built most significant bit first and reversed afterwards, a byte at a time. Callers
// pass the position from before their writes, so bytes from earlier calls are not turned back. The
// pending byte is reversed later, once it is written.
void Encoder::applyFillOrder(std::int32_t from)
{
    if (mFillOrder != CCITT::LsbToMsb || mOutput == nullptr)
        return;
    if (from > mWritePosition)
        from = 0; // the buffer wrapped
    ReverseBits(mOutput + from, static_cast<unsigned long>(mWritePosition - from));
}

bool Encoder::encodeBlock(unsigned char* rows, int rowsBytes, unsigned char* output, int capacity, int& written)
{
    if (mWidth < 1 || (rows == nullptr && rowsBytes > 0))
        refuseEncode("Encoder::encodeBlock");
    prepare(output, capacity);
    written = 0;
    if (mOutput == nullptr)
        return false;
    encodeRows(rows, rowsBytes);
    if (!mOverflow)
        finish();
    applyFillOrder(0);
    written = mCount;
    return !mOverflow;
}

void Encoder::encodeByRow(unsigned char* output, int capacity) { prepare(output, capacity); }

// Lets the caller empty the buffer between rows. Pending bits, reference row and mBlockBytes stay,
// so the code stream and its word alignment continue unbroken. An overflow also stays set until
// the next block is started.
void Encoder::resetOutputPointer()
{
    mWritePosition = 0;
    mCount = 0;
}

bool Encoder::encodeRow(unsigned char* rows, int rowsBytes, int& written)
{
    written = 0;
    if (mWidth < 1 || (rows == nullptr && rowsBytes > 0))
        refuseEncode("Encoder::encodeRow");
    if (mOutput == nullptr || mOverflow)
        return false;
    std::int32_t const from = mWritePosition;
    encodeRows(rows, rowsBytes);
    applyFillOrder(from);
    // Counts whole bytes; bits still pending are delivered by a later call.
    written = mOverflow ? mCount : mWritePosition - from;
    return !mOverflow;
}

void Encoder::endEncodingRows(int& written)
{
    written = 0;
    if (mOutput == nullptr)
        return;
    std::int32_t const from = mWritePosition;
    finish();
    applyFillOrder(from);
    written = mWritePosition >= from ? mWritePosition - from : mWritePosition;
}

void Encoder::Fax3Close()
{
    if (mOutput == nullptr)
        return;
    std::int32_t const from = mWritePosition;
    if (mAppendRtc) {
        // Six EOL codes in a row are the return-to-control signal that ends a Group 3 page. They
        // go through putBits rather than putEol, so no fill bits come between them.
        for (int i = 0; i < 6; ++i) {
            putBits(kEolCode, kEolLength);
            if (mTwoDimensional)
                putBits(mState->tag == 0 ? 1u : 0u, 1);
        }
    }
    flushPending();
    applyFillOrder(from);
}
