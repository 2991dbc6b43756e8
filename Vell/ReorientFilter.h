// Rows stored in another orientation turned back to the normal top-down, left-to-right order.
#ifndef VELL_REORIENTFILTER_H
#define VELL_REORIENTFILTER_H

#include "Vell/ImageFilter.h"
#include "Vell/Orientation.h"

namespace Vell {

class DataBuffer;

// The inverse of Orient: rows delivered in `orientation` come out upright (4 to 7 exchange width
// and height). Every orientation but 0 writes the whole input into a paged temporary image in
// the constructor and then passes that image's rows.
//
// Owns the input. A null input leaves the filter without input and not valid. An orientation
// outside 0 to 7, or an input without pixels to turn, throws ImageFilterException* (type
// kInvalidInput) and leaves the input with the caller; after that the input is the filter's, and
// exceptions of the copy release it on their way out.
class ReorientFilter : public ImageFilter {
public:
    ReorientFilter(RowProviderInterface* input, Orientation orientation);
    ~ReorientFilter() override;

    void getNextRow(DataBuffer& row) override;
    int rowsRemaining() override;
};

} // namespace Vell

#endif
