// Moving rectangles and sizes of an MG3 image between resolution levels and clipping them to the
// part of the image that exists.
#ifndef DORORODIRE_MG3PROJECTORS_H
#define DORORODIRE_MG3PROJECTORS_H

#include "mrsid/lt_status.h"
#include "mrsid/lti_geometry.h"

namespace DororoDire {

class MG3ImageInfo;

class MG3Projectors {
public:
    typedef LTIGeomRect<int, true> Rect;

    // 2020 when either dimension would leave the int32 range.
    static LT_STATUS projectImageDims(LTIGeomDim<int> const& dim, int level, LTIGeomDim<int>& out);
    static bool isValidSupport(int width, int height, Rect const& rect, int level);
    static void clampToZero(Rect& rect);
    // 2020 when an enlargement would leave the int32 range.
    static LT_STATUS projectRect(Rect const& rect, int level, Rect& out);
    // 1 when rect is not inside support.
    static LT_STATUS projectVirtualSupportNew(Rect const& rect, int level, Rect const& support, int supportLevel,
                                              Rect& out);
    // clip: out is clipped to the support at the level; otherwise 2009 when it is not inside it.
    static LT_STATUS projectSupportForDecode(Rect const& rect, int level, int offset, Rect const& support, int width,
                                             int height, bool clip, Rect& out);
    // The same with the image's support and scale offset when it is virtual, else the whole image.
    static LT_STATUS projectSupportForDecode(Rect const& rect, int level, MG3ImageInfo const& info, bool clip,
                                             Rect& out);
    static LT_STATUS clipAtScale(int width, int height, Rect& rect, int level);
};

} // namespace DororoDire

#endif
