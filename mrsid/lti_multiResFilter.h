// A stage that serves any magnification in a wide range from a stage with few, by reading the
// child at the nearest power of two and resampling its rows.
#ifndef DORORODIRE_LTI_MULTIRESFILTER_H
#define DORORODIRE_LTI_MULTIRESFILTER_H

#include "mrsid/lt_status.h"
#include "mrsid/lti_imageFilter.h"
#include "mrsid/lti_imageStage.h"
#include "mrsid/lti_resampler.h"
#include "mrsid/lti_scene.h"
#include "mrsid/lti_sceneBuffer.h"

namespace DororoDire {

// The filter's image is the child's scaled by a delta per axis. A read picks the child
// magnification nearest the request (powers of two, the threshold at 0.75 of an octave, clamped to
// the child's range) and then either reads the child straight into the caller's strips (the child
// scene has the request's size), resamples from two consecutive child strips, resamples from a
// child read of a single strip, or, for a large single-resolution selective child decimated by
// more than 16 in area, reads the few child rows each output row needs. One read at a time.
class LTIMultiResFilter : public LTIOwnGeometryImageFilter {
public:
    enum Mode {
        MODE_RESAMPLE = 1,
        MODE_DIRECT = 2,
        MODE_ROW_BY_ROW = 3,
        MODE_SINGLE_STRIP = 4,
    };

    // Magnifications from magForIcon(child, 32) to 512, deltas 1.
    LTIMultiResFilter(LTIImageStage* child, bool takeOwnership);
    LTIMultiResFilter(LTIImageStage* child, double delta, double minMag, double maxMag, bool takeOwnership);
    ~LTIMultiResFilter() override;

    // The magnification, halving from 1, at which the stage's shorter side is at most twice the
    // icon size (1 for an icon size of 0).
    static double magForIcon(LTIImageStage const& stage, unsigned int iconSize);

    // 2 for deltas that are not positive and finite.
    LT_STATUS initialize() override;
    void setDeltaMagXY(double x, double y);
    // 50203 when no resampler exists for the data type and method.
    LT_STATUS setResampleMethod(LTIResampleMethod method);

    // The child scene of a request and how it is read; false when nothing of the child is left.
    bool getChildScene(LTIScene const& scene, Mode& mode, double& xScale, double& yScale, LTIScene& childScene) const;

    unsigned long long getEncodingCost(LTIScene const& scene) const override;
    bool getReaderScene(LTIScene const& scene, LTIScene& readerScene) const override;

    // 50232 when the scene leaves nothing of the child.
    LT_STATUS decodeBegin(LTIScene const& scene) override;
    // 50232 when resampling needs child rows that the child read does not hold.
    LT_STATUS decodeStrip(LTISceneBuffer& stripBuffer, LTIScene const& strip) override;
    LT_STATUS decodeEnd() override;

private:
    struct SourceStrip;

    LTIImageStage* child() const { return getPreviousStage(); }
    void freeSourceStrips();
    // The next strip of the child read into `strip` (made or resized as needed).
    LT_STATUS readChildStrip(SourceStrip*& strip);
    // `strip` holding a buffer of the scene's size.
    LT_STATUS prepare(SourceStrip*& strip, LTIScene const& scene, unsigned int rows);
    LT_STATUS decodeResampled(LTISceneBuffer& stripBuffer, int rows, int cols);
    LT_STATUS decodeRowByRow(LTISceneBuffer& stripBuffer, int rows, int cols);

    double mMinMag;
    double mMaxMag;
    double mXDelta;
    double mYDelta;
    Mode mMode;
    double mXScale;
    double mYScale;
    LTIScene mChildScene;
    double mChildRowPos;
    int mChildStripsRead;
    int mStripsDecoded;
    SourceStrip* mFirst;
    SourceStrip* mSecond;
    LTIResampler* mResampler;
    bool mChildReading;
};

} // namespace DororoDire

#endif
