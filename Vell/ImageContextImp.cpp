// The part of a context body that its image keeps track of.

#include "Vell/ImageContextImp.h"

#include "Vell/ImageRep.h"
#include "Vell/StringBuffer.h"

namespace Vell {

VELL_DEFINE_EXCEPTION(ImageContextException)

ImageContextRep::~ImageContextRep() = default;

ImageContextImp::ImageContextImp(ImageImp* image) : mImage(image), mId(0xFFFFFFFFu) {}

ImageContextImp::~ImageContextImp()
{
    ImageImp* image = mImage.exchange(nullptr, std::memory_order_acq_rel);
    if (image == nullptr)
        return;
    try {
        image->unregisterContext(mId);
    } catch (VELLException* e) {
        delete e;
    }
}

void ImageContextImp::setId(unsigned int id) { mId = id; }

void ImageContextImp::detachImage() { mImage.store(nullptr, std::memory_order_release); }

ImageImp* ImageContextImp::image() const
{
    ImageImp* image = mImage.load(std::memory_order_acquire);
    if (image == nullptr)
        throw new ImageContextException(AsciiStringBuffer("Invalid implementation. The image has been deleted."),
                                        ImageContextException::kImageDeleted);
    return image;
}

} // namespace Vell
