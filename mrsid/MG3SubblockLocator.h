// Which subband coefficients of an MG3 image contribute to a scene.
#ifndef DORORODIRE_MG3SUBBLOCKLOCATOR_H
#define DORORODIRE_MG3SUBBLOCKLOCATOR_H

#include "mrsid/lt_status.h"
#include "mrsid/lti_geometry.h"

namespace DororoDire {

class MG3PlaneDesc;

// Answers, for a scene and a range of levels, which subblocks carry coefficients that reach it
// (MG3SubblockRectLocator for rectangles); the static parts are the geometry they share.
class MG3SubblockLocator {
public:
    MG3SubblockLocator() = default;
    MG3SubblockLocator(MG3SubblockLocator const&) = default;
    MG3SubblockLocator& operator=(MG3SubblockLocator const&) = default;
    virtual ~MG3SubblockLocator() = default;

    // Whether the plane's subblock holds coefficients that reach the scene, and whether it does
    // so only in part.
    virtual bool subblockSupportsScene(MG3PlaneDesc const& plane) const = 0;
    virtual bool subblockPartiallySupportsScene(MG3PlaneDesc const& plane) const = 0;
    // The share of the subblock's synthesis energy that falls inside the scene.
    virtual float subblockLocalWeight(MG3PlaneDesc const& plane) const = 0;
    virtual LT_STATUS subblockZeroCoef(MG3PlaneDesc const& plane, int** coefs) const = 0;
    // Columns x0..x1 of rows y0..y1 of every band from `from` to `to` (rows the subblock's width
    // apart).
    virtual LT_STATUS subblockMergeCoef(MG3PlaneDesc const& plane, int** to, int** from, int x0, int x1, int y0,
                                        int y1) const = 0;

    // Along one axis of n samples: the share of the synthesis energy of the level-k band's
    // coefficients coefLo..coefHi that falls on samples sceneLo..sceneHi (0 when their reach
    // misses the scene, 1 when it lies inside it).
    static double relevance1(int k, bool high, int n, int sceneLo, int sceneHi, int coefLo, int coefHi);

    // The coefficients of a band at level k (high-pass or not) of an axis of n samples whose
    // synthesis touches samples lo..hi.
    static void relevantCoefs1(int k, bool high, int n, int lo, int hi, int& first, int& last);
    // The level that owns subband u of an image with `levels` levels, and its high-pass axes.
    static int subbandLevel(int u, int levels, bool& xHigh, bool& yHigh);
    // Whether subband u takes part in decoding levels first..last of an image with `levels` levels
    // (last = levels: down to the coarsest). A level's LL counts with the next coarser level.
    static bool isSubbandUsedToDecode(int u, int levels, int first, int last);

    typedef LTIGeomRect<int, true> Rect;
    // One step of the support walk: the subbands 4k + 1 to 4k + 4 from the running rectangle r on
    // a level of w x h samples; r becomes the low band's rectangle and the size halves.
    static void doLevelSupport(int k, Rect& r, int& w, int& h, Rect* supports);
    // The rectangle of every subband (4 * levels + 1 of them) whose coefficients reach a scene given
    // on the grid of level `first`: levels finer than `first` need the whole image, except the LL
    // added in at level `first`, which needs the scene; levels from `last` on the whole level.
    static void sceneSupports(int levels, int width, int height, Rect const& scene, int first, int last,
                              Rect* supports);
    // Whether the size x size square of subblock (row, column) meets the support, and whether it
    // only partly lies inside it.
    static bool squareSupports(Rect const& support, int size, int row, int column, bool& partially);
};

} // namespace DororoDire

#endif
