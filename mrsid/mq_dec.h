// The MQ arithmetic decoder of MG3 bit planes: state table, register record and entry points.
#ifndef DORORODIRE_MQ_DEC_H
#define DORORODIRE_MQ_DEC_H

// One row of the probability state table.
struct MQStateRow {
    unsigned short Qe;
    unsigned char NLPS;
    unsigned char NMPS;
    unsigned char SWITCH;
    unsigned char pad;
};

extern const MQStateRow static_state_table[47];

// Replaces the cursor by the start of a new buffer and stores its length.
typedef void (*MQRefillFunction)(unsigned char** cursor, long* length);

// C is the upper half of the textbook code register, kept unmasked: bits shifted out of bit 31 are
// lost and bits above bit 15 take part in every comparison, which fixes what damaged data decodes
// to. Bytes are fed one bit at a time through the mask M.
struct MQDecoderState {
    unsigned int A;
    unsigned int C;
    unsigned char F;
    unsigned char M;
    MQRefillFunction refill;
    unsigned int length;
    unsigned char* cursor;
    unsigned char* last;
    unsigned char B;
    unsigned short* cxQe;
    unsigned char* cxState;
    unsigned char* cxMPS;
    unsigned int batch;
};

void mqInitDecoding(MQDecoderState* state);
// Entries name context (entry >> 1); 0xFFFF followed by a length R is a run of R decisions with
// context 0. One byte 0 or 1 is written per decision.
void mqDecodeWithSpeedup(MQDecoderState* state, int count, const unsigned short* list, unsigned char** out);
// Frees the context arrays, which the caller must have taken from malloc.
void mqEndDecoding(MQDecoderState* state);

namespace DororoDire {

// Ends every plane's code word with an endless run of one bits, stuffed after each 0xFF as an
// encoder would (0xFF, 0x7F, 0xFF, ...). A null cursor (a plane of no bytes) is never read.
void terminateRead(unsigned char** cursor, long* length);

// One decision with the context (qe, index, mps) on any register set with A, C and renormalise.
template <typename Registers>
inline int mqDecide(Registers& r, unsigned short& qe, unsigned char& index, unsigned char& mps)
{
    unsigned int const q = qe;
    r.A -= q;
    int d;
    if (r.C < q) {
        if (r.A < q) {
            d = mps;
            index = static_state_table[index].NMPS;
        } else {
            d = 1 - mps;
            if (static_state_table[index].SWITCH != 0)
                mps = static_cast<unsigned char>(1 - mps);
            index = static_state_table[index].NLPS;
        }
        r.A = q;
    } else {
        r.C -= q;
        if (r.A > 0x7FFF)
            return mps;
        if (r.A < q) {
            d = 1 - mps;
            if (static_state_table[index].SWITCH != 0)
                mps = static_cast<unsigned char>(1 - mps);
            index = static_state_table[index].NLPS;
        } else {
            d = mps;
            index = static_state_table[index].NMPS;
        }
    }
    qe = static_state_table[index].Qe;
    r.renormalise();
    return d;
}

// A context as one pointer: a state of the table with its MPS folded in (state i with MPS m is
// entry 2i + m of mqContextStates), pointing at its successors after an MPS and after an LPS
// exchange, SWITCH already applied. The plane passes carry their contexts this way.
struct MQContextState {
    unsigned int qe;
    unsigned int mps;
    MQContextState const* nmps;
    MQContextState const* nlps;
};

// The 94 entries, built once.
MQContextState const* mqContextStates();

// The same decision as mqDecide, with the context as one pointer.
template <typename Registers>
inline int mqDecideState(Registers& r, MQContextState const*& cx)
{
    MQContextState const* const s = cx;
    unsigned int const q = s->qe;
    r.A -= q;
    int d;
    if (r.C < q) {
        if (r.A < q) {
            d = static_cast<int>(s->mps);
            cx = s->nmps;
        } else {
            d = static_cast<int>(1 - s->mps);
            cx = s->nlps;
        }
        r.A = q;
    } else {
        r.C -= q;
        if (r.A > 0x7FFF)
            return static_cast<int>(s->mps);
        if (r.A < q) {
            d = static_cast<int>(1 - s->mps);
            cx = s->nlps;
        } else {
            d = static_cast<int>(s->mps);
            cx = s->nmps;
        }
    }
    r.renormalise();
    return d;
}

// The decoder's registers as locals of a decoding loop; loaded from and stored to the state.
struct MQRegisters {
    unsigned int A;
    unsigned int C;
    unsigned char F;
    unsigned char M;
    unsigned char B;
    unsigned char* cursor;
    unsigned char* last;
    MQRefillFunction refill;

    void load(MQDecoderState const& s)
    {
        A = s.A;
        C = s.C;
        F = s.F;
        M = s.M;
        B = s.B;
        cursor = s.cursor;
        last = s.last;
        refill = s.refill;
    }
    void store(MQDecoderState& s) const
    {
        s.A = A;
        s.C = C;
        s.F = F;
        s.M = M;
        s.B = B;
        s.cursor = cursor;
        s.last = last;
    }

    void nextByte()
    {
        if (cursor == last) {
            // Through a copy, so the registers' own fields never escape and stay in registers.
            unsigned char* at = cursor;
            long length = 0;
            refill(&at, &length);
            cursor = at;
            last = at + (length - 1);
        } else {
            ++cursor;
        }
        B = *cursor;
    }

    void renormalise()
    {
        do {
            A <<= 1;
            C = (C << 1) | ((B & M) != 0 ? 1u : 0u);
            M = static_cast<unsigned char>(M >> 1);
            if (M == 0) {
                M = 0x80;
                bool const afterFF = F != 0;
                nextByte();
                if (afterFF) {
                    // The stuffed bit is a carry into the bit just shifted in.
                    C += static_cast<unsigned int>(B >> 7);
                    M = 0x40;
                }
                F = B == 0xFF ? 1 : 0;
            }
        } while (A <= 0x7FFF);
    }

    // One decision with the context (qe, index, mps).
    int decode(unsigned short& qe, unsigned char& index, unsigned char& mps) { return mqDecide(*this, qe, index, mps); }
};

// The same registers with the bits to come held in a reservoir, so that a renormalisation shifts
// all its bits in at once instead of one per loop. The byte after a 0xFF gives its top bit as a
// carry into the 0xFF's last bit; the reservoir keeps those carries apart, at that bit, and adds
// them when the bits reach C, which is exactly what shifting bit by bit does. Used for whole plane
// passes: loaded after mqInitDecoding, never stored back.
struct MQReservoirRegisters {
    unsigned int A;
    unsigned int C;
    unsigned char F;
    unsigned char M;
    unsigned char B;
    unsigned char* cursor;
    unsigned char* last;
    MQRefillFunction refill;
    unsigned long long bits;    // bits to come, the next one in bit 63
    unsigned long long carries; // carries, at the bit they add to
    int count;                  // bits held

    void load(MQDecoderState const& s)
    {
        A = s.A;
        C = s.C;
        F = s.F;
        M = s.M;
        B = s.B;
        cursor = s.cursor;
        last = s.last;
        refill = s.refill;
        // The current byte's bits from M down are still to come.
        count = 32 - __builtin_clz(static_cast<unsigned int>(M));
        bits = static_cast<unsigned long long>(B & ((M << 1) - 1)) << (64 - count);
        carries = 0;
    }

    void appendByte()
    {
        bool const afterFF = F != 0;
        if (cursor == last) {
            unsigned char* at = cursor;
            long length = 0;
            refill(&at, &length);
            cursor = at;
            last = at + (length - 1);
        } else {
            ++cursor;
        }
        B = *cursor;
        if (afterFF) {
            unsigned int const carry = static_cast<unsigned int>(B >> 7);
            if (count == 0)
                C += carry; // the 0xFF's last bit is already C's lowest
            else
                carries |= static_cast<unsigned long long>(carry) << (64 - count);
            bits |= static_cast<unsigned long long>(B & 0x7F) << (57 - count);
            count += 7;
        } else {
            bits |= static_cast<unsigned long long>(B) << (56 - count);
            count += 8;
        }
        F = B == 0xFF ? 1 : 0;
    }

    void renormalise()
    {
        // A is 1 .. 0x7FFF here: n shifts bring it to 0x8000 or above.
        int const n = __builtin_clz(A) - 16;
        A <<= n;
        // Never take the last bit held: the byte after a 0xFF must be in before that byte's last
        // bit reaches C, so that its carry arrives with it.
        if (count <= n) {
            while (count <= 56)
                appendByte();
        }
        C = (C << n) + static_cast<unsigned int>(bits >> (64 - n)) + static_cast<unsigned int>(carries >> (64 - n));
        bits <<= n;
        carries <<= n;
        count -= n;
    }

    int decode(unsigned short& qe, unsigned char& index, unsigned char& mps) { return mqDecide(*this, qe, index, mps); }
    int decode(MQContextState const*& cx) { return mqDecideState(*this, cx); }
};

} // namespace DororoDire

#endif
