// A stage placed at a fixed offset inside a larger canvas, read like any stage over the canvas.
#ifndef DORORODIRE_LTI_EMBEDDEDIMAGE_H
#define DORORODIRE_LTI_EMBEDDEDIMAGE_H

#include "mrsid/lt_status.h"
#include "mrsid/lti_geoCoord.h"
#include "mrsid/lti_imageFilter.h"
#include "mrsid/lti_imageStage.h"
#include "mrsid/lti_pixel.h"
#include "mrsid/lti_reusableBSQBuffer.h"
#include "mrsid/lti_scene.h"
#include "mrsid/lti_sceneBuffer.h"

namespace DororoDire {

// The child's pixels land where it lies on the canvas; outside it a strip gets the background
// (when filling) or keeps what the caller's buffer held. Child pixels equal to the no-data pixel
// (or near it, with fuzzy no-data) are not written. The canvas is read in the child's strip
// height; the child read runs from the canvas strip holding its first rows to the one holding its
// last, begun again after a first strip that did not start on a strip boundary so that the child's
// strips line up with the canvas's. A lent work buffer may be shared by embedded images read one
// after another.
class LTIEmbeddedImage : public LTIOwnGeometryImageFilter {
public:
    // xPos and yPos: the child's upper-left corner on the canvas, in canvas pixels at
    // magnification 1 (fractions and negative values allowed).
    LTIEmbeddedImage(LTIImageStage* child, int width, int height, double xPos, double yPos, LTIPixel const* background,
                     LTIPixel const* noData, bool takeOwnership);
    ~LTIEmbeddedImage() override;

    // 50201 for a child sample type other than 8- and 16-bit integers and Float32, 50215 when its
    // colour space and band count disagree, 2 for a canvas without area.
    LT_STATUS initialize() override;

    // The stage's georeference moved so that canvas pixel (0, 0) lies at its origin; null for a
    // null stage. The caller owns it.
    static LTIGeoCoord* makeNewGeoCoord(LTIImageStage* stage, double xPos, double yPos);

    // Lends `buffer`; null makes an own one unless the image owns one already (8 when it cannot).
    LT_STATUS setWorkBuffer(LTIReusableBSQBuffer* buffer);
    // The child's offset in canvas pixels at the magnification: floor(position x mag + 0.5).
    double getChildXPosAtMag(double mag) const;
    double getChildYPosAtMag(double mag) const;
    // The child's part of a canvas scene, in child coordinates; false when there is none.
    bool getChildScene(LTIScene const& scene, LTIScene& child) const;
    LT_STATUS setFillingBackground(bool filling);
    bool getFillingBackground() const { return mFillingBackground; }
    LT_STATUS setUsingFuzzyNoData(bool fuzzy);
    bool getUsingFuzzyNoData() const { return mUsingFuzzyNoData; }

    // The child's, of the child's part of the scene; 0 and false when the scene misses it.
    unsigned long long getEncodingCost(LTIScene const& scene) const override;
    bool getReaderScene(LTIScene const& scene, LTIScene& readerScene) const override;

    LT_STATUS decodeBegin(LTIScene const& scene) override;
    LT_STATUS decodeStrip(LTISceneBuffer& stripBuffer, LTIScene const& strip) override;
    LT_STATUS decodeEnd() override;

private:
    LTIImageStage* child() const { return getPreviousStage(); }
    // Begins a child read and remembers that one runs.
    LT_STATUS beginChild(LTIScene const& scene);
    // Ends the running child read, if any.
    LT_STATUS endChild();

    LTIGeoCoord* mCanvasGeoCoord;
    int mCanvasWidth;
    int mCanvasHeight;
    double mXPos;
    double mYPos;
    LTIScene mFullScene;
    LTIScene mChildScene;
    bool mActive;
    int mFirstStripCountdown;
    int mLastStripCountdown;
    LTIPixel* mBackgroundPixel;
    LTIPixel* mNoDataPixel;
    LTIReusableBSQBuffer* mWorkBuffer;
    bool mOwnsWorkBuffer;
    bool mFillingBackground;
    bool mUsingFuzzyNoData;
    bool mChildReading;
};

} // namespace DororoDire

#endif
