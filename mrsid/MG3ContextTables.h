// Context tables of the MG3 bit-plane decoder, indexed by the neighbour masks of a state word.
#ifndef DORORODIRE_MG3CONTEXTTABLES_H
#define DORORODIRE_MG3CONTEXTTABLES_H

namespace DororoDire {

// Significance masks: bits 0 to 3 the south-east, south-west, north-east and north-west
// neighbours, 4 to 7 east, west, north, south. Sign masks: bits 0 to 3 east, west, north, south
// significant, 4 to 7 the same neighbours positive.
class MG3ContextTables {
public:
    static unsigned char const ll_sig_cntxt[256];
    static unsigned char const hl_sig_cntxt[256];
    static unsigned char const hh_sig_cntxt[256];
    static unsigned char const sign_cntxt[256];
    // The predicted sign, 1 negative.
    static unsigned char const est_sign[256];
    // The first refinement's context; later refinements use 16.
    static unsigned char const mag_refine_cntxt[256];
};

} // namespace DororoDire

#endif
