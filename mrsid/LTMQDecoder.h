// The MQ decoder with the 19 contexts of the MG3 subblock decoder.
#ifndef DORORODIRE_LTMQDECODER_H
#define DORORODIRE_LTMQDECODER_H

#include "mrsid/mq_dec.h"

namespace DororoDire {

// Contexts 0 to 8 decide significance, 9 to 13 signs, 14 to 16 refinement; 17 and 18 are reset
// with the others and read by nothing.
class LTMQDecoder {
public:
    enum { kContexts = 19 };

    LTMQDecoder();
    LTMQDecoder(LTMQDecoder const&) = delete;
    LTMQDecoder& operator=(LTMQDecoder const&) = delete;
    virtual ~LTMQDecoder();

    // Back to the initial states, every MPS 0, refill terminateRead.
    void resetContexts();

    // Starts a code word of `length` bytes at `data`; null data is a word of no bytes.
    void start(unsigned char const* data, unsigned int length);
    // One decision of the given context; the registers live in the state between calls.
    int decode(int context);
    // Forgets the code word's bytes.
    void clearData();

    MQDecoderState m_state;
    unsigned short m_qe[kContexts];
    unsigned char m_index[kContexts];
    unsigned char m_mps[kContexts];
};

} // namespace DororoDire

#endif
