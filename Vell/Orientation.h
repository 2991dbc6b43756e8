#ifndef VELL_ORIENTATION_H
#define VELL_ORIENTATION_H

#include <cstdint>

namespace Vell {

// The order in which a window is read out as rows, or a provider's rows are written into an
// image; also the order of a codec frame's stored data. The column orders (4 to 7) exchange
// width and height.
enum Orientation : std::int32_t {
    kRowsDownLeftToRight = 0,    // rows top to bottom, each left to right
    kRowsDownRightToLeft = 1,    // rows top to bottom, each right to left
    kRowsUpLeftToRight = 2,      // rows bottom to top, each left to right
    kRowsUpRightToLeft = 3,      // rows bottom to top, each right to left
    kColumnsRightTopToBottom = 4, // columns left to right, each top to bottom
    kColumnsLeftTopToBottom = 5,  // columns right to left, each top to bottom
    kColumnsRightBottomToTop = 6, // columns left to right, each bottom to top
    kColumnsLeftBottomToTop = 7   // columns right to left, each bottom to top
};

// Whether the orientation delivers columns as rows, so that width and height trade places.
inline bool exchangesWidthAndHeight(Orientation orientation)
{
    return orientation >= kColumnsRightTopToBottom && orientation <= kColumnsLeftBottomToTop;
}

} // namespace Vell

#endif
