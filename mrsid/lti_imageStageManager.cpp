// A numbered set of image stages made and released on request.
#include "mrsid/lti_imageStageManager.h"

namespace DororoDire {

LTIImageStageManager::LTIImageStageManager()
    : mNumImages(0)
{
}

LTIImageStageManager::~LTIImageStageManager() = default;

} // namespace DororoDire
