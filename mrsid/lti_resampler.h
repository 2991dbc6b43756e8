// Resampling of scene buffers by nearest neighbour, bilinear and bicubic kernels, and the
// per-type row kernels it binds once.
#ifndef DORORODIRE_LTI_RESAMPLER_H
#define DORORODIRE_LTI_RESAMPLER_H

#include "mrsid/lt_status.h"
#include "mrsid/lti_geometry.h"
#include "mrsid/lti_image.h"
#include "mrsid/lti_scene.h"
#include "mrsid/lti_sceneBuffer.h"
#include "mrsid/lti_types.h"

namespace DororoDire {

enum class LTIResampleMethod : int {
    Nearest = 1,
    Bilinear = 2,
    Bicubic = 3,
};

// One row of output from one, two or four source rows of srcLen samples. Output sample i lies at
// x = xStart + i x xStep; x truncated gives the source index (clamped to the row), its fraction
// and yFrac weight the kernel. Integer results are clamped to their type's range before
// conversion; bicubic results of floating types are clamped to the finite range.
class LTIRowResampler {
public:
    LTIRowResampler(LTIRowResampler const&) = delete;
    LTIRowResampler& operator=(LTIRowResampler const&) = delete;
    virtual ~LTIRowResampler();

    // Null for data types other than Uint8 ... Float64.
    static LTIRowResampler* create(LTIDataType dataType);

    virtual void nearestNeighbor(float yFrac, unsigned int count, void* out, float xStart, float xStep,
                                 unsigned int srcLen, void const* row0) const = 0;
    virtual void biLinear(float yFrac, unsigned int count, void* out, float xStart, float xStep, unsigned int srcLen,
                          void const* row0, void const* row1) const = 0;
    virtual void biCubic(float yFrac, unsigned int count, void* out, float xStart, float xStep, unsigned int srcLen,
                         void const* row0, void const* row1, void const* row2, void const* row3) const = 0;

protected:
    LTIRowResampler();
};

// Walks the output rows of a destination rectangle, picks the source rows the kernel needs (lo
// to hi rows around the row under the output position) and hands each output row to the row
// resampler of the data type. Rectangles are checked against the buffers' windows, and both
// buffers must have the resampler's data type in every band.
class LTIResampler {
public:
    LTIResampler(LTIResampler const&) = delete;
    LTIResampler& operator=(LTIResampler const&) = delete;
    virtual ~LTIResampler();

    // Null for a method other than 1 ... 3 and for a data type without a row resampler.
    static LTIResampler* create(LTIDataType dataType, LTIResampleMethod method);

    int getLowerPadding() const { return mLo; }
    int getUpperPadding() const { return mHi; }

    // The source scene the kernel needs for `scene`: its corners widened by lo and hi and taken
    // out to whole pixels.
    void addPadding(LTIScene const& scene, LTIScene& padded) const;
    // The same clipped to the image at the scene's magnification; 50013, padded left unclipped,
    // when nothing of it lies in the image.
    LT_STATUS addPadding(LTIImage const& image, LTIScene const& scene, LTIScene& padded) const;
    // a's corners relative to b's upper-left corner, each in single precision.
    static LTIGeomRect<float, false> getSrcRect(LTIScene const& a, LTIScene const& b);

    // srcRect of src's window scaled onto dstRect of dst's window.
    LT_STATUS resample(LTISceneBuffer& dst, LTIGeomRect<int, true> const& dstRect, LTISceneBuffer& src,
                       LTIGeomRect<float, false> const& srcRect) const;
    // Output row r, column c samples the source at (x0 + c' xStep, y0 + r' yStep), c' and r'
    // counted from dstRect's corner; source columns are relative to srcRect.x0, source rows are
    // window rows of src clamped to srcRect. 2 for a rectangle outside its buffer's window,
    // 50016 and 50018 for buffers of another type or band count.
    virtual LT_STATUS resample(LTISceneBuffer& dst, LTIGeomRect<int, true> const& dstRect, LTISceneBuffer& src,
                               LTIGeomRect<int, true> const& srcRect, float x0, float y0, float xStep,
                               float yStep) const = 0;
    // The same over srcA's window rows followed by srcB's, both of srcA's total width.
    virtual LT_STATUS resample(LTISceneBuffer& dst, LTIGeomRect<int, true> const& dstRect, LTISceneBuffer& srcA,
                               LTISceneBuffer& srcB, LTIGeomRect<int, true> const& srcRect, float x0, float y0,
                               float xStep, float yStep) const = 0;

protected:
    LTIResampler(int lo, int hi, LTIDataType dataType);

    int mLo;
    int mHi;
    LTIRowResampler* mRowResampler;
    LTIDataType mDataType;
};

} // namespace DororoDire

#endif
