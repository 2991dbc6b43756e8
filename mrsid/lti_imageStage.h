// One stage of the decoder's pull pipeline: an image read scene by scene, strip by strip, into a
// caller's scene buffer.
#ifndef DORORODIRE_LTI_IMAGESTAGE_H
#define DORORODIRE_LTI_IMAGESTAGE_H

#include "mrsid/lt_status.h"
#include "mrsid/lti_delegates.h"
#include "mrsid/lti_geoCoord.h"
#include "mrsid/lti_image.h"
#include "mrsid/lti_pixel.h"
#include "mrsid/lti_scene.h"
#include "mrsid/lti_sceneBuffer.h"

#include <memory>

namespace DororoDire {

// read(scene, buffer) checks the buffer and the scene, then calls readBegin, readStrip for each
// strip into a view of the caller's buffer at the strip's row offset, and readEnd; a subclass
// supplies the decoding through decodeBegin, decodeStrip and decodeEnd. Progress is reported
// after decodeBegin (0), after each strip (the fraction above the strip's top) and after
// decodeEnd (1); either delegate's non-zero status ends the read with it.
//
// A stage holds the state of one read from a successful readBegin to a successful readEnd, so it
// serves one read at a time and takes no locks: its callers serialise.
class LTIImageStage : public LTIImage {
public:
    ~LTIImageStage() override;

    // After a successful readBegin, a failure still ends with readEnd (whose own status is then
    // ignored); a failed buffer check or readBegin returns at once. 50012 for a strip that the
    // buffer's window does not hold whole.
    LT_STATUS read(LTIScene const& scene, LTISceneBuffer& buffer);

    virtual void setProgressDelegate(LTIProgressDelegate* delegate);
    virtual void setInterruptDelegate(LTIInterruptDelegate* delegate);
    // Checks the scene, plans strips of getStripHeight() rows and calls decodeBegin; a strip
    // height of 0 gives 1.
    virtual LT_STATUS readBegin(LTIScene const& scene);
    // decodeEnd; on success the read's state is dropped.
    virtual LT_STATUS readEnd();
    virtual LT_STATUS readStrip(LTISceneBuffer& stripBuffer, LTIScene const& strip);
    virtual unsigned int getStripHeight() const = 0;
    virtual LT_STATUS setStripHeight(unsigned int stripHeight) = 0;
    // A measure of the work a scene costs, in kilobytes of pixels.
    virtual unsigned long long getEncodingCost(LTIScene const& scene) const = 0;
    // The part of the scene the stage's data covers; false when there is none.
    virtual bool getReaderScene(LTIScene const& scene, LTIScene& readerScene) const = 0;
    // 0 outside a read.
    virtual unsigned int getNumStrips() const;
    // The strip's rows of the read under way; the last strip takes what remains. An empty scene
    // outside a read or past the last strip.
    virtual LTIScene getStripScene(unsigned int index) const;
    virtual LT_STATUS overrideBackgroundPixel(LTIPixel const* pixel);
    virtual LT_STATUS overrideNoDataPixel(LTIPixel const* pixel);
    virtual LT_STATUS overrideGeoCoord(LTIGeoCoord const& geoCoord);
    // Empties the metadata database.
    virtual LT_STATUS removeAllMetadata();
    virtual LT_STATUS decodeStrip(LTISceneBuffer& stripBuffer, LTIScene const& strip) = 0;
    virtual LT_STATUS decodeBegin(LTIScene const& scene) = 0;
    virtual LT_STATUS decodeEnd() = 0;
    virtual LTIProgressDelegate* getProgressDelegate() const;
    virtual LTIInterruptDelegate* getInterruptDelegate() const;

    // The scene of the read under way; null outside a read.
    LTIScene const* getFullScene() const { return mFullScene.get(); }

    // Fills the first scene columns x rows of each band's window with the background pixel; 0
    // without one.
    LT_STATUS fillBackground(LTIScene const& scene, LTISceneBuffer& buffer);
    // The same with `pixel`, cut to the buffer's window. 50001 for a pixel type other than the
    // 8-, 16-, 32-bit and Float64 types, 50018 for a pixel of fewer bands than the buffer, 50016
    // when a band of the buffer has samples of another width.
    LT_STATUS fillBackground(LTIScene const& scene, LTISceneBuffer& buffer, LTIPixel const& pixel);

    // 50015 for a magnification outside the image's range, 50013 for a scene outside the image,
    // 50014 for one that reaches outside by more than rounding.
    LT_STATUS validateReadRequestScene(LTIScene const& scene) const;
    // 50027 when the buffer's window is smaller than the scene, else the pixel layouts' impedance
    // (50016, 50017, 50018).
    LT_STATUS validateReadRequestBuffer(LTIScene const& scene, LTISceneBuffer& buffer) const;
    // The interrupt delegate, then the progress delegate.
    LT_STATUS checkDelegates(LTIScene const* strip, bool done);

protected:
    LTIImageStage();

private:
    // The requested scene cut into strips of one height.
    struct StripPlan {
        LTIScene scene;
        int stripHeight;
        int numStrips;
    };

    std::unique_ptr<StripPlan> mStripPlan;
    std::unique_ptr<LTIScene> mFullScene;
    LTIProgressDelegate* mProgressDelegate;
    LTIInterruptDelegate* mInterruptDelegate;
};

} // namespace DororoDire

#endif
