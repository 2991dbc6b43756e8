// A bit-plane encoder for MG3 subblocks that works out every context from the neighbours'
// significance (not from incremental state words), for the decoder's tests and benchmark.
#ifndef VELL_TESTS_MRSID_MG3TESTPLANEENCODER_H
#define VELL_TESTS_MRSID_MG3TESTPLANEENCODER_H

#include "MQTestEncoder.h"

#include "mrsid/LTMQDecoder.h"
#include "mrsid/MG3ContextTables.h"

#include <cstdint>
#include <vector>

namespace MrSidTest {

// Turns one band's sign-and-magnitude coefficients into code bytes, one bit plane per plane()
// call. Each coefficient of the coded rectangle, whose bounds are inclusive, gives a refinement
// bit if already significant; otherwise it gives a significance bit, followed by a sign when that
// bit is 1. Planes must be encoded in order on the same object, because the flags in the
// coefficients and the adaptive contexts carry over, while every plane starts a new code word.
struct Rect {
    int x0, x1, y0, y1;
};

// One band's coefficients in sign and magnitude.
struct Coef {
    bool negative = false;
    unsigned int magnitude = 0;
    // Encoder model.
    bool significant = false;
    bool becameSignificantRaw = false;
    bool refined = false;
};

// Subband 0 stands alone and the rest repeat in fours: 2 and 6 take the hl table, 4 and 8 the hh
// table, and the others share the ll table.
inline unsigned char const* significanceTable(int subband)
{
    if (subband == 0)
        return DororoDire::MG3ContextTables::ll_sig_cntxt;
    switch ((subband - 1) % 4) {
    case 1:
        return DororoDire::MG3ContextTables::hl_sig_cntxt;
    case 3:
        return DororoDire::MG3ContextTables::hh_sig_cntxt;
    default:
        return DororoDire::MG3ContextTables::ll_sig_cntxt;
    }
}

class BandEncoder {
public:
    // Keeps a reference to the coefficients and updates their flags, so the vector must outlive
    // the encoder and hold width * height entries in row order.
    BandEncoder(std::vector<Coef>& coefs, int width, int height, Rect coded, int subband)
        : m_c(coefs), m_w(width), m_h(height), m_r(coded), m_sig(significanceTable(subband))
    {
        // A newly constructed decoder supplies the starting states, so both sides adapt from the
        // same point.
        DororoDire::LTMQDecoder reset;
        for (int i = 0; i < DororoDire::LTMQDecoder::kContexts; ++i)
            m_cx[i].index = reset.m_index[i];
    }

    std::vector<unsigned char> plane(int p, bool raw)
    {
        // Plane 0 is bit 31 and plane 31 is bit 0; p must stay in that range.
        unsigned int const bitMask = 1u << (31 - p);
        MQTestEncoder enc;
        std::vector<unsigned char> rawBytes;
        int rawBits = 0;
        auto emit = [&](int cx, int bit) {
            if (!raw) {
                enc.encode(m_cx[cx], bit);
                return;
            }
            // Raw bits fill each byte from the top and leave the contexts unadapted.
            if (rawBits % 8 == 0)
                rawBytes.push_back(0);
            rawBytes.back() = static_cast<unsigned char>(rawBytes.back() | (bit << (7 - rawBits % 8)));
            ++rawBits;
        };
        for (int y = m_r.y0; y <= m_r.y1; ++y)
            for (int x = m_r.x0; x <= m_r.x1; ++x) {
                Coef& c = at(x, y);
                int const bit = (c.magnitude & bitMask) != 0 ? 1 : 0;
                // Neighbours scanned earlier already show significance gained in this plane, so
                // scan order affects the context.
                int const mask = significanceMask(x, y);
                if (c.significant) {
                    emit(c.refined ? 16 : mask == 0 ? 14 : 15, bit);
                    c.refined = true;
                    continue;
                }
                emit(m_sig[mask], bit);
                if (bit == 0)
                    continue;
                int const sm = signMask(x, y);
                // Codes whether the sign differs from its estimate: a negative coefficient
                // estimated as 1 emits 0.
                emit(DororoDire::MG3ContextTables::sign_cntxt[sm], DororoDire::MG3ContextTables::est_sign[sm] ^ (c.negative ? 1 : 0));
                c.significant = true;
                c.becameSignificantRaw = raw;
            }
        return raw ? rawBytes : enc.flush();
    }

private:
    Coef& at(int x, int y) { return m_c[static_cast<std::size_t>(y) * m_w + x]; }
    bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < m_w && y < m_h; }
    bool sig(int x, int y) { return inside(x, y) && at(x, y).significant; }
    bool positive(int x, int y) { return sig(x, y) && !at(x, y).negative; }
    // Diagonal neighbours count only when they became significant in an arithmetic plane.
    bool diagonal(int x, int y) { return sig(x, y) && !at(x, y).becameSignificantRaw; }

    // A significant left neighbour alone gives 32. Positions outside the band count as
    // insignificant, but those outside only the coded rectangle still count.
    int significanceMask(int x, int y)
    {
        return diagonal(x + 1, y + 1) | diagonal(x - 1, y + 1) << 1 | diagonal(x + 1, y - 1) << 2 |
               diagonal(x - 1, y - 1) << 3 | sig(x + 1, y) << 4 | sig(x - 1, y) << 5 | sig(x, y - 1) << 6 |
               sig(x, y + 1) << 7;
    }
    // A positive left neighbour alone gives 2 | 32 = 34, a negative one 2.
    int signMask(int x, int y)
    {
        return sig(x + 1, y) | sig(x - 1, y) << 1 | sig(x, y - 1) << 2 | sig(x, y + 1) << 3 | positive(x + 1, y) << 4 |
               positive(x - 1, y) << 5 | positive(x, y - 1) << 6 | positive(x, y + 1) << 7;
    }

    std::vector<Coef>& m_c;
    int m_w;
    int m_h;
    Rect m_r;
    unsigned char const* m_sig;
    MQTestContext m_cx[DororoDire::LTMQDecoder::kContexts];
};

} // namespace MrSidTest

#endif
