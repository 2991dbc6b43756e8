// A clip shape given by a stencil image: the runs of pixels that differ from a key value.
#ifndef INTERNALFILTERS_STENCILCLIP_H
#define INTERNALFILTERS_STENCILCLIP_H

#include "VellFilters/SpanProviderInterface.h"

#include "Vell/BoundingBox.h"
#include "Vell/DataBuffer.h"
#include "Vell/Image.h"
#include "Vell/ImagePixel.h"
#include "Vell/RowProviderInterface.h"

#include <memory>

namespace InternalFilters {

// Stencils of 1, 8, 16 and 32 bits a pixel; others give no run on any row. The key is compared
// by its first byte (1 and 8 bits) or its first 16- or 32-bit value in the machine's order. The
// clip keeps its own copy of the stencil.
class StencilClip : public VellFilters::SpanProviderInterface {
public:
    StencilClip(Vell::Image* stencil, Vell::ImagePixel key);
    ~StencilClip() override;
    StencilClip(StencilClip const&) = delete;
    StencilClip& operator=(StencilClip const&) = delete;

    SpanProviderInterface* clone() const override;
    Mode mode() override;
    void begin() override;
    void end() override;
    bool nextRow() override;
    int numRows() override;
    bool getNextSpan(int& x, int& length) override;
    int numSpans() override;
    Vell::BoundingBox const& bounds() const override;

    bool getNextRunOne(int& position, int& length) const;
    bool getNextRunEight(int& position, int& length) const;
    bool getNextRunSixteen(int& position, int& length) const;
    bool getNextRunThirtytwo(int& position, int& length) const;

private:
    void readRow();

    int mWidth;
    int mNumRows;
    int mRowCounter;
    Vell::ImagePixel mKey;
    std::unique_ptr<Vell::Image> mStencil;
    int mRunPosition;
    int mSpanCount;
    int mPixelBits;
    Vell::BoundingBox mBounds;
    Vell::DataBuffer mRow;
    std::unique_ptr<Vell::RowProviderInterface> mRowSource;
};

} // namespace InternalFilters

#endif
