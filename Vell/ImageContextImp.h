#ifndef VELL_IMAGECONTEXTIMP_H
#define VELL_IMAGECONTEXTIMP_H

// The body of an image context, as far as its image keeps track of it.

#include "Vell/HeapOperators.h"
#include "Vell/VELLException.h"

#include <atomic>

namespace Vell {

class ImageImp;

VELL_DECLARE_EXCEPTION(ImageContextException,
                       kTileAlreadyAllocated = 0,
                       kReadOnlyContext = 1,
                       kOutOfBounds = 2,
                       kImageDeleted = 3);

// The abstract body behind an ImageContext handle.
class ImageContextRep {
public:
    virtual ~ImageContextRep();

protected:
    ImageContextRep() = default;
    ImageContextRep(ImageContextRep const&) = default;
    ImageContextRep& operator=(ImageContextRep const&) = default;
};

// A context body listed by its image under an id. An image destroyed before its contexts
// detaches them: from then on the context refuses to reach it (ImageContextException type 3)
// and its own destruction leaves the image alone.
class ImageContextImp : public ImageContextRep, public HeapOperators {
public:
    // Tells the image it is gone, unless the image went first. Never throws.
    ~ImageContextImp() override;

    ImageContextImp(ImageContextImp const&) = delete;
    ImageContextImp& operator=(ImageContextImp const&) = delete;

    // The id under which the image listed the context.
    virtual void setId(unsigned int id);
    unsigned int id() const { return mId; }

    // Called by the image while it is destroyed.
    void detachImage();
    bool isAttached() const { return mImage.load(std::memory_order_acquire) != nullptr; }

protected:
    explicit ImageContextImp(ImageImp* image);

    // The context's image; throws ImageContextException* (type 3) once it has been destroyed.
    ImageImp* image() const;

private:
    std::atomic<ImageImp*> mImage;
    unsigned int mId;
};

} // namespace Vell

#endif
