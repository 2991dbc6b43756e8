#ifndef VELL_IMAGECONTEXT_H
#define VELL_IMAGECONTEXT_H

#include <cstdint>

namespace Vell {

// Random access to a window of an image. Only the access codes that image bodies take when they
// build a context's body are declared so far.
class ImageContext {
public:
    // Read-write opens a tiled image for writing as well; any other value reads only.
    enum Access : std::int32_t {
        kReadOnly = 0,
        kReadWrite = 1
    };
};

} // namespace Vell

#endif
