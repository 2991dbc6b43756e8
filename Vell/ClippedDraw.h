#ifndef VELL_CLIPPEDDRAW_H
#define VELL_CLIPPEDDRAW_H

// Splitters that write only the pixels inside the spans a row provider reports for its row.

#include "Subsystems/PixelBlitter/BlitInterfaces.h"

#include <vector>

namespace Vell {

class RowProviderInterface;

// Wraps a splitter (not owned) and counts source positions as it does. Each setSourceRow reads
// the provider's spans of that row (at most numSpans() of them, clipped to the row); a copy then
// passes on the parts of its run that lie inside them, so the runs of a row may be asked in any
// order. `reversed` says that the splitter writes its runs right to left, `mirrorsRow` how it
// counts their source (splitterMirrorsRow).
class ClippedDraw : public RowSplitter {
public:
    ClippedDraw(RowProviderInterface* provider, RowSplitter* splitter, bool reversed, bool mirrorsRow);
    ~ClippedDraw() override;

    ClippedDraw(ClippedDraw const&) = delete;
    ClippedDraw& operator=(ClippedDraw const&) = delete;

    void setSourceRow(unsigned char* row, int width) override;
    void setDestinationIncrement(int increment, int column) override;
    void copy(unsigned char* destination, int destinationFirst, int sourceFirst, int count) override;

private:
    struct Span {
        int start;
        int end;
    };

    RowProviderInterface* mProvider;
    RowSplitter* mSplitter;
    std::vector<Span> mSpans;
    int mWidth;
    bool mReversed;
    bool mMirrorsRow;
};

// The same over a column splitter, which then writes no adjacent row.
class ClippedColumnDraw : public ClippedDraw {
public:
    using ClippedDraw::ClippedDraw;
    ~ClippedColumnDraw() override;
};

} // namespace Vell

#endif
