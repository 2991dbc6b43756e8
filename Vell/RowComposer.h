#ifndef VELL_ROWCOMPOSER_H
#define VELL_ROWCOMPOSER_H

// The row providers that read a window of an image body out as rows, and their factory.

#include "Vell/Geometry.h"
#include "Vell/HeapOperators.h"
#include "Vell/Orientation.h"

#include <cstdint>

namespace Vell {

class ImageRep;
class RowProviderInterface;

// A composer is also a RowProviderInterface; stages that can drop input rows look for this
// class to skip them without reading pixels.
class RowComposer : public HeapOperators {
public:
    enum RowProgression : std::int32_t {
        kRowsLeftToRight = 0,
        kRowsRightToLeft = 1,
        kColumnsTopToBottom = 2,
        kColumnsBottomToTop = 3
    };

    virtual ~RowComposer();

    // Passes over the next row without reading any pixel of it.
    virtual void skipNextRow() = 0;

    // A new provider over the window of `body` in the orientation, owned by the caller. Null for
    // an orientation outside 0 to 7, a window that leaves the image, or a body without rows.
    static RowProviderInterface* construct(ImageRep const* body, Size const& size, Offset const& offset,
                                           Orientation orientation);

protected:
    RowComposer() = default;
    RowComposer(RowComposer const&) = default;
    RowComposer& operator=(RowComposer const&) = default;
};

} // namespace Vell

#endif
