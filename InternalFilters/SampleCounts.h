// Histogram counting of spans of 8-bit samples and of RGBA pixels, shared by the counting classes.
#ifndef INTERNALFILTERS_SAMPLECOUNTS_H
#define INTERNALFILTERS_SAMPLECOUNTS_H

#include "Vell/DataBuffer.h"
#include "Vell/RowProviderInterface.h"
#include "Vell/VELLSession.h"

#include <cstdint>

namespace InternalFilters {

// Adds 1 to counts[v] for each of the `count` bytes.
void countLevels(unsigned char const* samples, int count, unsigned int* counts);

// Adds each of `count` RGBA pixels to the red, green and blue counts and, when `gray` is given,
// its gray level to the gray counts. With `skip`, pixels whose four bytes equal `key` are left
// out. Returns the number of pixels counted.
long long countColours(unsigned char const* pixels, int count, unsigned int* red, unsigned int* green,
                       unsigned int* blue, unsigned int* gray, bool skip, std::uint32_t key);

// Counts the valid spans of each row of `input` into `row` with `countRow(row bytes)`, until
// the input has no row left or the rows it announced at the start are read. `progress`, when
// given, hears (rows read, rows announced) every hundredth of the rows (every row for 100 or
// fewer) and stops the reading by answering false; the rows read so far stay counted.
template <class CountRow>
void countRows(Vell::RowProviderInterface& input, Vell::DataBuffer& row, Vell::ProgressCallbackInterface* progress,
               CountRow&& countRow)
{
    int const total = input.rowsRemaining();
    int const step = total <= 100 ? 1 : total / 100;
    int read = 0;
    int sinceReport = 0;
    while (read < total && input.rowsRemaining() > 0) {
        input.getNextRow(row);
        countRow(row.dataPtr());
        input.restartSpans();
        ++read;
        ++sinceReport;
        if (progress != nullptr && sinceReport >= step) {
            if (!progress->reportProgress(read, total))
                return;
            sinceReport = 0;
        }
    }
}

} // namespace InternalFilters

#endif
