// Canonical Huffman decoding of generation-2 MrSID records into quantiser indices.
#include "mrsid/mg2_huffman.h"

#include "mrsid/lt_utilException.h"
#include "mrsid/mg2_status.h"

#include <new>
#include <vector>

namespace DororoDire {

namespace {

// The bits of a record. Code bits and extra bits load bytes by different rules, and a stored
// State depends on both: after the last bit of a byte the next one is loaded at once. A counted
// reader also counts the bits it hands out.
template <bool Counted>
struct RecordBits {
    unsigned char const* data;
    std::size_t size;
    // Index of the next byte to load, so it is normally already past `cur`.
    std::size_t pos;
    unsigned int cur;
    // Bits of `cur` already used. It is 0 to 7 between calls, because a byte that is used up is
    // replaced at once.
    unsigned int bit;
    unsigned long long used;

    // Past the end every byte reads as FF, which loadForExtra() takes for a marker, so it stops
    // advancing and goes on supplying ones.
    unsigned int byteAt(std::size_t p) const { return p < size ? data[p] : 0xFFu; }

    // Loading for a code always steps past the byte, and past the next one after an FF (taken
    // for stuffing). A code that needs bytes past the record is corrupt.
    void loadForCode()
    {
        // Thrown as soon as the byte is wanted, even if the code was complete with the previous
        // bit. This is why the buffer has to hold bytes after the record's data.
        if (pos >= size)
            throw LTUtilException(LT_STS_MG2_BadCode);
        cur = data[pos];
        pos += cur == 0xFF ? 2 : 1;
        bit = 0;
    }

    // Loading for extra bits stays on an FF that starts a marker, so that the bits past the
    // data read as ones.
    void loadForExtra()
    {
        cur = byteAt(pos);
        if (cur != 0xFF)
            pos += 1;
        else if (byteAt(pos + 1) == 0)
            pos += 2;
        bit = 0;
    }

    unsigned int codeBit()
    {
        if (Counted)
            ++used;
        unsigned int const b = (cur >> (7 - bit)) & 1u;
        // Loading here rather than at the next call fixes which rule applies: the reader that used
        // the last bit picks the next byte. Deferring the load would change what follows a code
        // that ends on a byte boundary.
        if (++bit == 8)
            loadForCode();
        return b;
    }

    unsigned int extraBits(int count)
    {
        if (Counted)
            used += static_cast<unsigned int>(count);
        unsigned int value = 0;
        // Takes what is left of the current byte, then goes on in the next. With bit = 5 and count
        // = 8, the first pass takes the low 3 bits and the second the top 5 of the following byte.
        while (count > 0) {
            int const take = count < static_cast<int>(8 - bit) ? count : static_cast<int>(8 - bit);
            unsigned int const shift = 8 - bit - static_cast<unsigned int>(take);
            value = (value << take) | ((cur >> shift) & ((1u << take) - 1u));
            count -= take;
            bit += static_cast<unsigned int>(take);
            if (bit == 8)
                loadForExtra();
        }
        return value;
    }
};

// Both corners are inclusive, so x1 == x0 is still one column.
bool isEmptyHuffman(LTIGeomRect<int, true> const& r) { return r.x1 < r.x0 || r.y1 < r.y0; }

} // namespace

MG2HuffmanDecode::MG2HuffmanDecode(unsigned char const* bits16, unsigned char const* huffval)
    : mBits(bits16), mHuffval(huffval)
{
    for (auto& side : mChild)
        for (short& entry : side)
            entry = kEmpty;
    unsigned int total = 0;
    for (int i = 0; i < 16; ++i)
        total += bits16[i];
    // Checked before any symbol is read, so huffval is never indexed past 255.
    if (total > 256)
        throw LTUtilException(LT_STS_MG2_BadCode);

    // Codes of one length are consecutive, and the next length goes on from the doubled value.
    // With two codes of length 2 and one of length 3, these are 00, 01 and then 100.
    unsigned int code = 0;
    unsigned int k = 0;
    // Node 0 is the root, which no entry points back to.
    int nextNode = 1;
    for (int length = 1; length <= 16; ++length) {
        for (unsigned int j = 0; j < bits16[length - 1]; ++j) {
            // Three codes of length 1 would fail here: the third has code 2, which does not fit in
            // one bit.
            if (code >= (1u << length))
                throw LTUtilException(LT_STS_MG2_BadCode);
            insert(code, length, huffval[k++], nextNode);
            ++code;
        }
        code <<= 1;
    }
}

void MG2HuffmanDecode::insert(unsigned int code, int length, unsigned char symbol, int& nextNode)
{
    int node = 0;
    for (int shift = length - 1; shift > 0; --shift) {
        unsigned int const b = (code >> shift) & 1u;
        short& entry = mChild[b][node];
        if (entry == kEmpty) {
            // Entries above 255 mean leaves, and mChild has 256 columns, so 255 is the last usable
            // node number.
            if (nextNode > 255)
                throw LTUtilException(LT_STS_MG2_BadCode);
            entry = static_cast<short>(nextNode++);
        } else if (entry > 255) {
            throw LTUtilException(LT_STS_MG2_BadCode);
        }
        node = entry;
    }
    short& leaf = mChild[code & 1u][node];
    // Taken already, either by another code or by an inner node of a longer one.
    if (leaf != kEmpty)
        throw LTUtilException(LT_STS_MG2_BadCode);
    leaf = static_cast<short>(symbol + 256);
}

int MG2HuffmanDecode::lookup(unsigned int code, int length) const
{
    int node = 0;
    for (int shift = length - 1; shift >= 0; --shift) {
        int const entry = mChild[(code >> shift) & 1u][node];
        // A leaf counts only on the last bit; reached earlier, a shorter code is a prefix of this
        // one. kEmpty is above 511 and gives -1 too.
        if (entry > 255)
            return shift == 0 && entry < 512 ? entry - 256 : -1;
        node = entry;
    }
    // The bits ran out on an inner node, so they only begin some longer code.
    return -1;
}

// Codes can only be read in sequence, so samples before and between the wanted ones are decoded
// and dropped, and decoding stops once the last wanted sample is passed. Later calls go on from
// the returned State.
MG2HuffmanDecode::State* MG2HuffmanDecode::decompress(unsigned char const* record, int* out,
                                                     LTIGeomRect<int, true> const& recordRect,
                                                     LTIGeomRect<int, true> const& wanted, State const* resume,
                                                     std::size_t recordBytes) const
{
    bool const nothingWanted = isEmptyHuffman(wanted);
    if (!nothingWanted && (isEmptyHuffman(recordRect) || wanted.x0 < recordRect.x0 || wanted.y0 < recordRect.y0 ||
                           wanted.x1 > recordRect.x1 || wanted.y1 > recordRect.y1))
        throw LTUtilException(LT_STS_MG2_ExtractFit);

    RecordBits<false> r{record, recordBytes, 0, 0, 0, 0};
    long long i = 0;
    if (resume != nullptr) {
        // A resumed call does not look at the record's marker again. The masks keep the shifts in
        // codeBit() and extraBits() in range.
        r.pos = resume->position;
        r.cur = resume->currentByte & 0xFFu;
        r.bit = resume->bitIndex & 7u;
        i = static_cast<long long>(resume->sampleCount);
    } else {
        if (recordBytes < 2 || record[0] != 0xFF || record[1] != 0xA3)
            throw LTUtilException(LT_STS_MG2_RecordStart);
        // A marker straight after FF A3, or no byte there at all, means a record without data:
        // `out` keeps its zeros.
        unsigned int const first = r.byteAt(2);
        if (first == 0xFF && r.byteAt(3) != 0)
            return nullptr;
        r.cur = first;
        r.pos = first == 0xFF ? 4 : 3;
    }

    if (!nothingWanted) {
        // Widened before subtracting, since the span of two int coordinates can overflow int.
        long long const width = static_cast<long long>(recordRect.x1) - recordRect.x0 + 1;
        long long const wx0 = static_cast<long long>(wanted.x0) - recordRect.x0;
        long long const wx1 = static_cast<long long>(wanted.x1) - recordRect.x0;
        long long const wy0 = static_cast<long long>(wanted.y0) - recordRect.y0;
        long long const wy1 = static_cast<long long>(wanted.y1) - recordRect.y0;
        long long const wantedWidth = wx1 - wx0 + 1;
        long long const last = wy1 * width + wx1;
        // The wanted part of the row that the last stored sample fell in: [rowFirst, rowEnd).
        long long rowFirst = 0;
        // Zero makes the first stored sample work out its row.
        long long rowEnd = 0;
        int* rowOut = out;

        // A run may carry i past `last`. The surplus stays in sampleCount, so a later call starts
        // that much further on.
        while (i <= last) {
            int node = 0;
            do
                node = mChild[r.codeBit()][node];
            while (node < 256);
            if (node >= 512)
                throw LTUtilException(LT_STS_MG2_BadCode);
            int const symbol = node - 256;
            int value;
            if (symbol >= 107) {
                value = symbol - 180;
            } else if (symbol <= 100) {
                // `out` is already zero, so a run only moves i. A run of 0 moves nothing, but its
                // code has used up bits, so corrupt data still ends the loop.
                i += symbol;
                continue;
            } else {
                switch (symbol) {
                case 101: value = static_cast<int>(r.extraBits(8)); break;
                case 102: value = -static_cast<int>(r.extraBits(8)); break;
                case 103: value = static_cast<int>(r.extraBits(16)); break;
                case 104: value = -static_cast<int>(r.extraBits(16)); break;
                case 105: i += r.extraBits(8); continue;
                default: i += r.extraBits(16); continue;
                }
            }
            // With width 16 and wanted columns 4 to 7 from row 0, sample 10 lies right of the
            // wanted part, so row becomes 1 and the range 20 to 23, stored from out[4]. As i <=
            // last, row never passes wy1.
            if (i >= rowEnd) {
                long long row = i / width;
                if (row < wy0)
                    row = wy0;
                else if (i - row * width > wx1)
                    ++row;
                rowFirst = row * width + wx0;
                rowEnd = rowFirst + wantedWidth;
                rowOut = out + (row - wy0) * wantedWidth;
            }
            // Samples left of the wanted columns, or in rows above them, are dropped here.
            if (i >= rowFirst)
                rowOut[i - rowFirst] = value;
            ++i;
        }
    }

    if (wanted.x1 == recordRect.x1 && wanted.y1 == recordRect.y1)
        return nullptr;
    // The partly used byte is saved along with the position, because `pos` is already beyond it.
    auto* state = new (std::nothrow)
        State{static_cast<unsigned int>(r.pos), r.cur, r.bit, static_cast<unsigned long long>(i)};
    if (state == nullptr)
        throw LTUtilException(LT_STS_OutOfMemory);
    return state;
}

LT_STATUS MG2HuffmanDecode::decodeData(unsigned char const* record, short* out, unsigned int& count,
                                       std::size_t recordBytes) const
{
    // Zeroed first, so every early return reports no samples.
    unsigned int const room = count;
    count = 0;
    if (recordBytes < 2 || record[0] != 0xFF || record[1] != 0xA3)
        return LT_STS_MG2_BadContent;
    // The data ends at the first marker; a symbol that needs bits past it is not taken.
    std::size_t end = 2;
    unsigned long long dataBits = 0;
    // A stuffed FF 00 pair is two bytes but 8 data bits: 12 FF 00 34 before a marker gives 24.
    while (end < recordBytes && !(record[end] == 0xFF && end + 1 < recordBytes && record[end + 1] != 0)) {
        end += record[end] == 0xFF ? 2 : 1;
        dataBits += 8;
    }
    if (dataBits == 0)
        return LT_STS_Success;

    RecordBits<true> r{record, recordBytes, 0, record[2], 0, 0};
    r.pos = record[2] == 0xFF ? 4 : 3;
    try {
        while (count < room) {
            int node = 0;
            do
                node = mChild[r.codeBit()][node];
            while (node < 256);
            if (node >= 512)
                break;
            // Samples and runs share one path: a sample is `value` once, a run is zero `times`
            // over. Zeros are written out, so `out` need not be cleared beforehand.
            int const symbol = node - 256;
            long long value = 0;
            long long times = 1;
            if (symbol >= 107)
                value = symbol - 180;
            else if (symbol <= 100)
                times = symbol;
            else if (symbol == 101 || symbol == 103)
                value = r.extraBits(symbol == 101 ? 8 : 16);
            else if (symbol == 102 || symbol == 104)
                value = -static_cast<long long>(r.extraBits(symbol == 102 ? 8 : 16));
            else
                times = r.extraBits(symbol == 105 ? 8 : 16);
            // Tested after the extra bits are read, so a symbol is dropped whole if either its
            // code or its extra bits went beyond the data.
            if (r.used > dataBits)
                break;
            // A run longer than the room left is cut short.
            for (; times > 0 && count < room; --times)
                out[count++] = static_cast<short>(value);
        }
    } catch (LTUtilException const&) {
        // The record's bytes ran out inside a code: what was decoded stands.
    }
    return LT_STS_Success;
}

LT_STATUS MG2HuffmanDecode::decodeData(LTIOStreamInf& stream, short* out, unsigned int& count) const
{
    std::vector<unsigned char> bytes;
    unsigned char chunk[4096];
    try {
        // Up to the first marker after the record's own, and one byte past it.
        bool marker = false;
        while (!marker) {
            // Whole chunks are read, so the stream may end up well past the record.
            unsigned int const n = stream.read(chunk, sizeof chunk);
            std::size_t const before = bytes.size();
            bytes.insert(bytes.end(), chunk, chunk + n);
            // Starts one byte back, so that an FF ending one chunk is paired with the first byte
            // of the next. Index 2 skips the record's own FF A3.
            for (std::size_t p = before > 3 ? before - 1 : 2; p + 1 < bytes.size(); ++p)
                if (bytes[p] == 0xFF && bytes[p + 1] != 0) {
                    // The marker is kept, because a code ending on the last data bit loads the
                    // byte after it.
                    bytes.resize(p + 2);
                    marker = true;
                    break;
                }
            if (n < sizeof chunk)
                break;
        }
    } catch (std::bad_alloc const&) {
        count = 0;
        return LT_STS_OutOfMemory;
    }
    return decodeData(bytes.data(), out, count, bytes.size());
}

} // namespace DororoDire
