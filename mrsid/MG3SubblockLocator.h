// Which subband coefficients of an MG3 image contribute to a scene.
#ifndef DORORODIRE_MG3SUBBLOCKLOCATOR_H
#define DORORODIRE_MG3SUBBLOCKLOCATOR_H

#include "mrsid/lti_geometry.h"

namespace DororoDire {

class MG3SubblockLocator {
public:
    // The coefficients of a band at level k (high-pass or not) of an axis of n samples whose
    // synthesis touches samples lo..hi.
    static void relevantCoefs1(int k, bool high, int n, int lo, int hi, int& first, int& last);
    // The level that owns subband u of an image with `levels` levels, and its high-pass axes.
    static int subbandLevel(int u, int levels, bool& xHigh, bool& yHigh);
    // Whether subband u takes part in decoding levels first..last of an image with `levels` levels
    // (last = levels: down to the coarsest).
    static bool isSubbandUsedToDecode(int u, int levels, int first, int last);

    typedef LTIGeomRect<int, true> Rect;
    // One step of the support walk: the subbands 4k + 1 to 4k + 4 from the running rectangle r on
    // a level of w x h samples; r becomes the low band's rectangle and the size halves.
    static void doLevelSupport(int k, Rect& r, int& w, int& h, Rect* supports);
    // The rectangle of every subband (4 * levels + 1 of them) whose coefficients reach a scene given
    // on the grid of level `first`: levels finer than `first` need the whole image, levels from
    // `last` on the whole level.
    static void sceneSupports(int levels, int width, int height, Rect const& scene, int first, int last,
                              Rect* supports);
    // Whether the size x size square of subblock (row, column) meets the support, and whether it
    // only partly lies inside it.
    static bool squareSupports(Rect const& support, int size, int row, int column, bool& partially);
};

} // namespace DororoDire

#endif
