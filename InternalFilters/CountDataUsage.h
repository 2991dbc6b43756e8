// One-pass histograms of a whole row source: 8-bit samples, or the channels and gray of RGBA.
#ifndef INTERNALFILTERS_COUNTDATAUSAGE_H
#define INTERNALFILTERS_COUNTDATAUSAGE_H

#include "Vell/RgbColor.h"
#include "Vell/RowProviderInterface.h"
#include "Vell/VELLSession.h"

namespace InternalFilters {

// Both functions read the input's rows to the end, count the pixels inside each row's spans into
// the caller's 256-entry arrays and delete the input. An input they refuse stays the caller's.
// `progress` may be null; its false answer ends the counting early with the counts so far.
class CountDataUsage {
public:
    // Clears counts, then counts an 8-bit input; total becomes the pixels counted. Any other
    // input is refused with total untouched.
    static void data8Usage(Vell::RowProviderInterface* input, unsigned int* counts, int& total,
                           Vell::ProgressCallbackInterface* progress);
    // total = 0; an RGB or palette input (palettes seen as their colours) clears and fills the
    // four arrays: each channel, and the gray level of the pixel. With `skip`, pixels equal to
    // `key` in all four bytes are not counted. Other inputs, or a missing array, are refused
    // and the arrays left as they are.
    static void rgbaChannelUsage(Vell::RowProviderInterface* input, unsigned int* red, unsigned int* green,
                                 unsigned int* blue, unsigned int* gray, bool skip, Vell::RgbColor key, int& total,
                                 Vell::ProgressCallbackInterface* progress);
};

} // namespace InternalFilters

#endif
