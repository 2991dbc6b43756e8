// Which subblocks of an MG3 image carry coefficients of a rectangle between two levels.
#ifndef DORORODIRE_MG3SUBBLOCKRECTLOCATOR_H
#define DORORODIRE_MG3SUBBLOCKRECTLOCATOR_H

#include "mrsid/MG3SubblockLocator.h"
#include "mrsid/lt_status.h"
#include "mrsid/mg3_imageInfo.h"

#include <vector>

namespace DororoDire {

class MG3PlaneDesc;

// Keeps its own copy of the image info, so it may outlive the one it was made from. Until a
// scene is set no subblock supports it.
class MG3SubblockRectLocator : public MG3SubblockLocator {
public:
    // Throws LTUtilException(8) when the info cannot be copied.
    explicit MG3SubblockRectLocator(MG3ImageInfo const& info);

    // rect at scale first, in the virtual image (the support's coordinates); levels count from
    // the virtual image too. 2009 for an empty rectangle, one that starts before 0 or ends past
    // the support, a level beyond the image's or a last level before the first; 2012 when the
    // supports cannot be held.
    LT_STATUS setScene(Rect const& rect, int first, int last);

    // Whether the subblock's whole square meets its subband's support, and whether it meets it
    // only in part. False for subbands the scene's levels do not decode and for descriptors
    // outside the image.
    bool subblockSupportsScene(MG3PlaneDesc const& plane) const override;
    bool subblockPartiallySupportsScene(MG3PlaneDesc const& plane) const override;
    // relevance1 across times relevance1 down, over the subblock's coefficients and the scene at
    // full resolution; 0 for descriptors outside the image.
    float subblockLocalWeight(MG3PlaneDesc const& plane) const override;
    // Leaves the coefficients alone.
    LT_STATUS subblockZeroCoef(MG3PlaneDesc const& plane, int** coefs) const override;
    // 2009 for a descriptor outside the image or columns and rows outside the subblock.
    LT_STATUS subblockMergeCoef(MG3PlaneDesc const& plane, int** to, int** from, int x0, int x1, int y0,
                                int y1) const override;

    Rect const& getScene() const { return mScene; }
    int getFirstLevel() const { return mFirst; }
    int getLastLevel() const { return mLast; }

private:
    bool supports(MG3PlaneDesc const& plane, bool& partially) const;

    MG3ImageInfo mInfo;
    Rect mScene;
    int mFirst;
    int mLast;
    std::vector<Rect> mSupports;
};

} // namespace DororoDire

#endif
