// Integer colour transforms between an MG3 image's colour space and that of its coded data.
#ifndef DORORODIRE_MG3COLORTRANSFORMSUPPORT_H
#define DORORODIRE_MG3COLORTRANSFORMSUPPORT_H

#include "mrsid/lt_status.h"

namespace DororoDire {

// The colour spaces of MG3 files; the values are those stored in the header.
enum MG3ColorSpace : unsigned int;
class MG3ImageInfo;

enum MG3ColorTransform : unsigned int {
    MG3_COLORTRANSFORM_INVALID = 0,
    MG3_COLORTRANSFORM_IDENTITY = 1,
    MG3_COLORTRANSFORM_YIQ_INVERSE = 4,
    MG3_COLORTRANSFORM_YIQK_INVERSE = 7,
    MG3_COLORTRANSFORM_YIQ = 10,
    MG3_COLORTRANSFORM_YIQK = 13,
    MG3_COLORTRANSFORM_NONE = 254
};

// The transforms are lifting sequences in 14-bit fixed point, exactly invertible. They run on
// 32-bit values that wrap, so any input, however damaged, gives defined results, and a forward
// transform is undone exactly by its inverse for every input.
class MG3ColorTransformSupport {
public:
    static MG3ColorTransform getDefaultTransform(MG3ColorSpace from, MG3ColorSpace to);
    static MG3ColorTransform getInverse(MG3ColorTransform t);
    static bool validateCombination(MG3ColorSpace first, MG3ColorSpace second, MG3ColorTransform t);
    static double getDefaultKWeight(MG3ColorTransform t);

    // `count` positions of the band arrays, `step` elements apart. Transforms without a
    // definition here (0, 254 and any unknown value) leave the bands alone.
    static void doTransform(MG3ColorTransform t, int** bands, int bandCount, int step, int count);
    // The same over `rows` rows, every band pointer moving on by `rowStride` after each row.
    static LT_STATUS doTransform(MG3ColorTransform t, int** bands, int bandCount, int rowStride, int rows,
                                 int step, int count);

    static void YIQ(int** bands, int bandCount, int step, int count);
    static void YIQ_Inverse(int** bands, int bandCount, int step, int count);
    static void YIQK(int** bands, int bandCount, int step, int count);
    static void YIQK_Inverse(int** bands, int bandCount, int step, int count);
};

// The per-image state of the inverse transform that the strip cache runs.
class MG3ColorTransformStuff {
public:
    // Null when the band array cannot be allocated.
    static MG3ColorTransformStuff* create(MG3ColorTransform transform, unsigned short bandCount);
    // The image's colour transform and band count.
    static MG3ColorTransformStuff* create(MG3ImageInfo const& info);

    MG3ColorTransformStuff();
    MG3ColorTransformStuff(MG3ColorTransformStuff const&) = delete;
    MG3ColorTransformStuff& operator=(MG3ColorTransformStuff const&) = delete;
    ~MG3ColorTransformStuff();

    MG3ColorTransform m_transform;
    int* m_bandValues;
    unsigned short m_numBands;
    bool m_enabled;
};

} // namespace DororoDire

#endif
