// A textbook MQ arithmetic encoder (byte-wise register, carry into the previous byte, 0xFF
// stuffing) to make code words for the decoder tests.
#ifndef VELL_TESTS_MRSID_MQTESTENCODER_H
#define VELL_TESTS_MRSID_MQTESTENCODER_H

#include "mrsid/mq_dec.h"

#include <cstdint>
#include <vector>

namespace MrSidTest {

struct MQTestContext {
    unsigned char index = 0;
    unsigned char mps = 0;
};

class MQTestEncoder {
public:
    MQTestEncoder() : m_out(1, 0) {}

    void encode(MQTestContext& cx, int d)
    {
        MQStateRow const& row = static_state_table[cx.index];
        unsigned int const qe = row.Qe;
        if (d == cx.mps) {
            m_a -= qe;
            if ((m_a & 0x8000) == 0) {
                if (m_a < qe)
                    m_a = qe;
                else
                    m_c += qe;
                cx.index = row.NMPS;
                renormalise();
            } else {
                m_c += qe;
            }
        } else {
            m_a -= qe;
            if (m_a < qe)
                m_c += qe;
            else
                m_a = qe;
            if (row.SWITCH != 0)
                cx.mps = static_cast<unsigned char>(1 - cx.mps);
            cx.index = row.NLPS;
            renormalise();
        }
    }

    // The finished code word; a final 0xFF is dropped, as the decoder supplies one bits anyway.
    std::vector<std::uint8_t> flush()
    {
        unsigned int const tempc = m_c + m_a;
        m_c |= 0xFFFF;
        if (m_c >= tempc)
            m_c -= 0x8000;
        m_c <<= m_ct;
        byteOut();
        m_c <<= m_ct;
        byteOut();
        std::vector<std::uint8_t> word(m_out.begin() + 1, m_out.end());
        if (!word.empty() && word.back() == 0xFF)
            word.pop_back();
        return word;
    }

private:
    void renormalise()
    {
        do {
            m_a <<= 1;
            m_c <<= 1;
            if (--m_ct == 0)
                byteOut();
        } while ((m_a & 0x8000) == 0);
    }

    void byteOut()
    {
        if (m_out.back() == 0xFF) {
            m_out.push_back(static_cast<std::uint8_t>(m_c >> 20));
            m_c &= 0xFFFFF;
            m_ct = 7;
        } else if (m_c < 0x8000000) {
            m_out.push_back(static_cast<std::uint8_t>(m_c >> 19));
            m_c &= 0x7FFFF;
            m_ct = 8;
        } else {
            ++m_out.back();
            if (m_out.back() == 0xFF) {
                m_c &= 0x7FFFFFF;
                m_out.push_back(static_cast<std::uint8_t>(m_c >> 20));
                m_c &= 0xFFFFF;
                m_ct = 7;
            } else {
                m_out.push_back(static_cast<std::uint8_t>(m_c >> 19));
                m_c &= 0x7FFFF;
                m_ct = 8;
            }
        }
    }

    unsigned int m_a = 0x8000;
    unsigned int m_c = 0;
    int m_ct = 12;
    // Element 0 stands for the byte before the code word, which a carry may reach but which
    // is never part of it.
    std::vector<std::uint8_t> m_out;
};

} // namespace MrSidTest

#endif
