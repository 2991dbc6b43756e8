// The MQ decoder with the 19 contexts of the MG3 subblock decoder.
#include "mrsid/LTMQDecoder.h"

#include <cstring>

namespace DororoDire {

LTMQDecoder::LTMQDecoder()
{
    std::memset(&m_state, 0, sizeof m_state);
    m_state.A = 0x8000;
    m_state.M = 0x80;
    resetContexts();
}

LTMQDecoder::~LTMQDecoder() = default;

void LTMQDecoder::resetContexts()
{
    for (int i = 0; i < kContexts; ++i) {
        m_index[i] = 0;
        m_mps[i] = 0;
    }
    m_index[0] = 4;
    m_index[17] = 3;
    m_index[18] = 46;
    for (int i = 0; i < kContexts; ++i)
        m_qe[i] = static_state_table[m_index[i]].Qe;
    m_state.refill = &terminateRead;
}

void LTMQDecoder::start(unsigned char const* data, unsigned int length)
{
    // A word without bytes starts from the refill's one bits; the decoder only reads through its
    // cursor.
    bool const empty = length == 0 || data == nullptr;
    m_state.cursor = empty ? nullptr : const_cast<unsigned char*>(data);
    m_state.length = empty ? 0 : length;
    mqInitDecoding(&m_state);
}

int LTMQDecoder::decode(int context)
{
    MQRegisters r;
    r.load(m_state);
    int const d = r.decode(m_qe[context], m_index[context], m_mps[context]);
    r.store(m_state);
    return d;
}

void LTMQDecoder::clearData()
{
    m_state.cursor = nullptr;
    m_state.last = nullptr;
    m_state.length = 0;
}

} // namespace DororoDire
