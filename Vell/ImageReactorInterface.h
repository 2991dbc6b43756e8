#ifndef VELL_IMAGEREACTORINTERFACE_H
#define VELL_IMAGEREACTORINTERFACE_H

namespace Vell {

// An observer of an image, told when a tile of it changes. Observers override what they need.
class ImageReactorInterface {
public:
    virtual ~ImageReactorInterface() = default;
    virtual void onModified(int tileRow, int tileColumn)
    {
        (void)tileRow;
        (void)tileColumn;
    }
};

} // namespace Vell

#endif
