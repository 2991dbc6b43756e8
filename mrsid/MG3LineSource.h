// What the inverse-transform pipe reads: lines of MG3 subbands, every band at once.
#ifndef DORORODIRE_MG3LINESOURCE_H
#define DORORODIRE_MG3LINESOURCE_H

#include "mrsid/lt_status.h"

namespace DororoDire {

class MG3LineSource {
public:
    virtual ~MG3LineSource() {}

    // Points rows[0 .. count - 1] (one per band) at columns x0..x1 of `row` of `subband`. The
    // pointers stay valid until the next request for that subband that needs other rows or
    // columns. `step` is the element step the caller reads with (1).
    virtual LT_STATUS get_line(int** rows, int count, int step, unsigned char subband, unsigned int row,
                               unsigned int x0, unsigned int x1) const = 0;
};

} // namespace DororoDire

#endif
