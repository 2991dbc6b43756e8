// The MQ arithmetic decoder of MG3 bit planes.
#include "mrsid/mq_dec.h"

#include <algorithm>
#include <cstdlib>

// Turns MQ-coded bytes into binary decisions, driven by a table of 47 probability states.
// mqInitDecoding must run first to fill the code register; mqDecodeWithSpeedup then works on local
// registers and stores them back, so that a later call continues where it stopped. When a buffer
// runs out, the refill callback supplies the next one; terminateRead has that signature and serves
// the end of the data. mqEndDecoding comes last, as it frees the context arrays.
const MQStateRow static_state_table[47] = {
    {0x5601, 1, 1, 1, 0},   {0x3401, 6, 2, 0, 0},   {0x1801, 9, 3, 0, 0},   {0x0AC1, 12, 4, 0, 0},
    {0x0521, 29, 5, 0, 0},  {0x0221, 33, 38, 0, 0}, {0x5601, 6, 7, 1, 0},   {0x5401, 14, 8, 0, 0},
    {0x4801, 14, 9, 0, 0},  {0x3801, 14, 10, 0, 0}, {0x3001, 17, 11, 0, 0}, {0x2401, 18, 12, 0, 0},
    {0x1C01, 20, 13, 0, 0}, {0x1601, 21, 29, 0, 0}, {0x5601, 14, 15, 1, 0}, {0x5401, 14, 16, 0, 0},
    {0x5101, 15, 17, 0, 0}, {0x4801, 16, 18, 0, 0}, {0x3801, 17, 19, 0, 0}, {0x3401, 18, 20, 0, 0},
    {0x3001, 19, 21, 0, 0}, {0x2801, 19, 22, 0, 0}, {0x2401, 20, 23, 0, 0}, {0x2201, 21, 24, 0, 0},
    {0x1C01, 22, 25, 0, 0}, {0x1801, 23, 26, 0, 0}, {0x1601, 24, 27, 0, 0}, {0x1401, 25, 28, 0, 0},
    {0x1201, 26, 29, 0, 0}, {0x1101, 27, 30, 0, 0}, {0x0AC1, 28, 31, 0, 0}, {0x09C1, 29, 32, 0, 0},
    {0x08A1, 30, 33, 0, 0}, {0x0521, 31, 34, 0, 0}, {0x0441, 32, 35, 0, 0}, {0x02A1, 33, 36, 0, 0},
    {0x0221, 34, 37, 0, 0}, {0x0141, 35, 38, 0, 0}, {0x0111, 36, 39, 0, 0}, {0x0085, 37, 40, 0, 0},
    {0x0049, 38, 41, 0, 0}, {0x0025, 39, 42, 0, 0}, {0x0015, 40, 43, 0, 0}, {0x0009, 41, 44, 0, 0},
    {0x0005, 42, 45, 0, 0}, {0x0001, 43, 45, 0, 0}, {0x5601, 46, 46, 0, 0},
};

namespace DororoDire {

MQContextState const* mqContextStates()
{
    struct Table {
        MQContextState entries[94];
        Table()
        {
            for (int i = 0; i < 47; ++i)
                for (unsigned int m = 0; m < 2; ++m) {
                    MQStateRow const& row = static_state_table[i];
                    MQContextState& e = entries[2 * i + m];
                    e.qe = row.Qe;
                    e.mps = m;
                    e.nmps = &entries[2 * row.NMPS + m];
                    // With SWITCH set the successor has the opposite MPS: state 0 with MPS 0 is
                    // entry 0 and goes to entry 2 after an MPS, but to entry 3 after an LPS
                    // exchange.
                    e.nlps = &entries[2 * row.NLPS + (row.SWITCH != 0 ? 1 - m : m)];
                }
        }
    };
    static Table const table;
    return table.entries;
}

} // namespace DororoDire

void mqInitDecoding(MQDecoderState* s)
{
    DororoDire::MQRegisters r;
    r.load(*s);
    long length = s->length;
    if (length == 0)
        s->refill(&r.cursor, &length);
    r.last = r.cursor + (length - 1);
    unsigned int const b0 = *r.cursor;
    r.nextByte();
    unsigned int const b1 = r.B;
    if (b0 != 0xFF) {
        // C takes 15 bits, so the last bit of b1 is left for the mask 0x01. Bytes 0x12 0x35 give
        // 0x1235 >> 1 = 0x091A, with a 1 still to come.
        r.C = ((b0 << 8) | b1) >> 1;
        r.M = 0x01;
        r.F = b1 == 0xFF ? 1 : 0;
    } else {
        // After 0xFF a byte brings seven new bits, and its top bit adds into the 0xFF, here placed
        // as 0xFF << 7 = 0x7F80. That uses up b1, hence another byte and a full mask.
        r.C = 0x7F80 + b1;
        r.nextByte();
        r.M = 0x80;
        r.F = r.B == 0xFF ? 1 : 0;
    }
    r.A = 0x8000;
    r.store(*s);
    s->length = static_cast<unsigned int>(length);
}

void mqDecodeWithSpeedup(MQDecoderState* s, int count, const unsigned short* list, unsigned char** out)
{
    DororoDire::MQRegisters r;
    r.load(*s);
    unsigned char* o = *out;
    for (int i = 0; i < count; ++i) {
        unsigned short const entry = list[i];
        if (entry != 0xFFFF) {
            unsigned int const cx = entry >> 1;
            *o++ = static_cast<unsigned char>(r.decode(s->cxQe[cx], s->cxState[cx], s->cxMPS[cx]));
            continue;
        }
        if (++i >= count)
            break;
        unsigned int remaining = list[i];
        while (remaining > 0) {
            // Tested on every turn, since a decode can flip the MPS; the shortcut below writes
            // zeros and holds only for MPS 0.
            if (s->cxMPS[0] != 0) {
                *o++ = static_cast<unsigned char>(r.decode(s->cxQe[0], s->cxState[0], s->cxMPS[0]));
                --remaining;
                continue;
            }
            // A run of MPS decisions that cannot renormalise settles with one division.
            unsigned int const qe = s->cxQe[0];
            // k is how often qe fits both into A's excess over 0x8000 and into C. A = 0xC000, C =
            // 0x3000, qe = 0x0AC1 give k = 4: a run of 10 writes four zeros, leaves A = 0x94FC and
            // C = 0x04FC, and the next decode, with C below qe, yields 1. Five decisions remain.
            unsigned int const k = std::min(r.A & 0x7FFFu, r.C) / qe;
            if (remaining <= k) {
                unsigned int const drop = (remaining * qe) & 0xFFFFu;
                r.A -= drop;
                r.C -= drop;
                std::fill(o, o + remaining, static_cast<unsigned char>(0));
                o += remaining;
                remaining = 0;
            } else {
                unsigned int const drop = (k * qe) & 0xFFFFu;
                r.A -= drop;
                r.C -= drop;
                std::fill(o, o + k, static_cast<unsigned char>(0));
                o += k;
                *o++ = static_cast<unsigned char>(r.decode(s->cxQe[0], s->cxState[0], s->cxMPS[0]));
                remaining -= k + 1;
            }
        }
    }
    r.store(*s);
    s->batch = 0;
    *out = o;
}

void mqEndDecoding(MQDecoderState* s)
{
    std::free(s->cxQe);
    std::free(s->cxState);
    std::free(s->cxMPS);
    s->cxQe = nullptr;
    s->cxState = nullptr;
    s->cxMPS = nullptr;
}

namespace DororoDire {

namespace {
// Never written: the decoder only reads through its cursor.
unsigned char g_oneBits = 0xFF;
unsigned char g_stuffedOneBits = 0x7F;
} // namespace

void terminateRead(unsigned char** cursor, long* length)
{
    // Looks at the byte just used up. The length of 1 set below makes each further byte come back
    // here, so the test alternates between the two constants.
    bool const afterFF = *cursor != nullptr && **cursor == 0xFF;
    *cursor = afterFF ? &g_stuffedOneBits : &g_oneBits;
    *length = 1;
}

} // namespace DororoDire
