// The base of the image stages that produce pixels from data.
#ifndef DORORODIRE_LTI_IMAGEREADER_H
#define DORORODIRE_LTI_IMAGEREADER_H

#include "mrsid/lt_status.h"
#include "mrsid/lti_imageStage.h"
#include "mrsid/lti_scene.h"

namespace DororoDire {

// Decodes in strips of 16 rows unless told otherwise; a new height takes effect at the next
// readBegin. The subclass supplies the file size and the three decode operations.
class LTIImageReader : public LTIImageStage {
public:
    ~LTIImageReader() override;

    unsigned int getStripHeight() const override;
    LT_STATUS setStripHeight(unsigned int stripHeight) override;
    // trunc(width) x trunc(height) x bytes per pixel / 1,024, in 64 bits; 0 for a scene without
    // area, the largest value when the product does not fit.
    unsigned long long getEncodingCost(LTIScene const& scene) const override;
    // The scene clipped to the image; the request itself, and false, when nothing is left.
    bool getReaderScene(LTIScene const& scene, LTIScene& readerScene) const override;
    // A copy of the reader that the caller owns; null when the reader cannot copy itself.
    virtual LTIImageReader* duplicate();

protected:
    LTIImageReader();

private:
    unsigned int mStripHeight;
};

} // namespace DororoDire

#endif
