// The acting side of a seed fill: a region test supplied by the caller and bases that copy, cut
// out or fill each run found.
#ifndef VELLFILTERS_PIXELSELECTORS_H
#define VELLFILTERS_PIXELSELECTORS_H

#include "Vell/DataModel.h"
#include "Vell/ImageContext.h"
#include "Vell/ImagePixel.h"

#include <vector>

namespace VellFilters {

class PixelSelectorInterface {
public:
    virtual ~PixelSelectorInterface();

    // Whether the pixel belongs to the region and was not selected yet. It must answer false for
    // pixels already handed to setSelected, or a fill never ends.
    virtual bool isSelected(int x, int y) = 0;
    // The run of `count` pixels from column x of row `row` belongs to the region.
    virtual void setSelected(int row, int x, int count) = 0;
    // Called once when a selection ends.
    virtual void flush() = 0;

protected:
    PixelSelectorInterface() = default;
    PixelSelectorInterface(PixelSelectorInterface const&) = default;
    PixelSelectorInterface& operator=(PixelSelectorInterface const&) = default;
};

// Bytes a run of n pixels of the pixel type takes in a row buffer; 0 for types that no run
// copy handles.
long long runBytes(Vell::DataModelAttributes::PixelType type, long long n);

// Copies each run from the source to the destination; a destination pixel other than the blank
// one counts as selected. The contexts stay the caller's.
class CopyPixelSelectorBase : public PixelSelectorInterface {
public:
    CopyPixelSelectorBase(Vell::ImageContext* source, Vell::ImageContext* destination, Vell::ImagePixel blank);
    ~CopyPixelSelectorBase() override;

    void setSelected(int row, int x, int count) override;
    void flush() override;
    virtual bool alreadySelected(int x, int y);

protected:
    Vell::ImageContext* mSource;
    Vell::ImageContext* mDestination;
    Vell::ImagePixel mBlank;
};

// Moves each run from the source to the destination and leaves the hole pixel behind; a source
// pixel equal to the hole counts as selected.
class CutPixelSelectorBase : public PixelSelectorInterface {
public:
    CutPixelSelectorBase(Vell::ImageContext* source, Vell::ImagePixel hole, Vell::ImageContext* destination);
    ~CutPixelSelectorBase() override;

    void setSelected(int row, int x, int count) override;
    void flush() override;
    virtual bool alreadySelected(int x, int y);

protected:
    Vell::ImageContext* mSource;
    Vell::ImageContext* mDestination;
    Vell::ImagePixel mHole;
    std::vector<unsigned char> mBuffer;
    Vell::DataModelAttributes::PixelType mSourcePixelType;
};

// Fills each run with the fill pixel; a pixel equal to it counts as selected.
class FillPixelSelectorBase : public PixelSelectorInterface {
public:
    FillPixelSelectorBase(Vell::ImageContext* target, Vell::ImagePixel fill);
    ~FillPixelSelectorBase() override;

    void setSelected(int row, int x, int count) override;
    void flush() override;
    virtual bool alreadySelected(int x, int y);

protected:
    Vell::ImageContext* mTarget;
    Vell::ImagePixel mFill;
};

} // namespace VellFilters

#endif
