// A numbered set of image stages made and released on request.
#ifndef DORORODIRE_LTI_IMAGESTAGEMANAGER_H
#define DORORODIRE_LTI_IMAGESTAGEMANAGER_H

#include "mrsid/lt_status.h"
#include "mrsid/lti_imageStage.h"

namespace DororoDire {

// Stage i is made by createImageStage and handed back to deleteImageStage by whoever asked for
// it; the manager decides what making and deleting cost.
class LTIImageStageManager {
public:
    LTIImageStageManager(LTIImageStageManager const&) = delete;
    LTIImageStageManager& operator=(LTIImageStageManager const&) = delete;
    virtual ~LTIImageStageManager();

    virtual LT_STATUS createImageStage(unsigned int index, LTIImageStage*& stage) = 0;
    virtual LT_STATUS deleteImageStage(unsigned int index, LTIImageStage* stage) = 0;

    unsigned int getNumImages() const { return mNumImages; }
    void setNumImages(unsigned int numImages) { mNumImages = numImages; }

protected:
    LTIImageStageManager();

private:
    unsigned int mNumImages;
};

} // namespace DororoDire

#endif
