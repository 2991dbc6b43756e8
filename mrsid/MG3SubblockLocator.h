// Which subband coefficients of an MG3 image contribute to a scene.
#ifndef DORORODIRE_MG3SUBBLOCKLOCATOR_H
#define DORORODIRE_MG3SUBBLOCKLOCATOR_H

namespace DororoDire {

class MG3SubblockLocator {
public:
    // The coefficients of a band at level k (high-pass or not) of an axis of n samples whose
    // synthesis touches samples lo..hi.
    static void relevantCoefs1(int k, bool high, int n, int lo, int hi, int& first, int& last);
    // The level that owns subband u of an image with `levels` levels, and its high-pass axes.
    static int subbandLevel(int u, int levels, bool& xHigh, bool& yHigh);
};

} // namespace DororoDire

#endif
