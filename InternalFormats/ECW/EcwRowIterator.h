// The rows of an ECW frame, read through a view of the iterator's own.
#ifndef VELL_INTERNALFORMATS_ECW_ECWROWITERATOR_H
#define VELL_INTERNALFORMATS_ECW_ECWROWITERATOR_H

#include "InternalFormats/ViewRowIterator.h"
#include "Vell/FileSpecifier.h"

#include <memory>
#include <vector>

namespace InternalFormats {
class EcwView;
} // namespace InternalFormats

// Each iterator opens its own view when it is made (the caller holds the codec mutex), so
// iterators of one frame read on different threads at once. A view that did not open, a view
// the decoder refuses and a line it does not deliver throw FormatCodecException type 8.
class EcwRowIteratorUC : public InternalFormats::ViewRowIterator {
public:
    ~EcwRowIteratorUC() override;

    void beginReadingRows() override;

protected:
    EcwRowIteratorUC(Vell::FileSpecifier const& file, int rows, int columns, int bitsUsedPerPixel, int bandCount);

    // The view, set to the window and output size; throws when there is none to read.
    InternalFormats::EcwView& readyView(char const* operation);

    std::unique_ptr<InternalFormats::EcwView> mView;
    std::vector<int> mBands;
    bool mViewSet;
};

// One gray byte per column.
class EcwRowIteratorUC_8_8 : public EcwRowIteratorUC {
public:
    EcwRowIteratorUC_8_8(Vell::FileSpecifier const& file, int rows, int columns);
    void getRow(Vell::DataBuffer* row) override;
};

// R, G, B and 255 per column.
class EcwRowIteratorUC_24_32 : public EcwRowIteratorUC {
public:
    EcwRowIteratorUC_24_32(Vell::FileSpecifier const& file, int rows, int columns);
    void getRow(Vell::DataBuffer* row) override;

protected:
    // Widens the row's three bytes per column to four in place.
    void expandrgb2rgba(Vell::DataBuffer* row);
};

// R, G, B, A per column.
class EcwRowIteratorUC_32_32 : public EcwRowIteratorUC {
public:
    EcwRowIteratorUC_32_32(Vell::FileSpecifier const& file, int rows, int columns);
    void getRow(Vell::DataBuffer* row) override;
};

#endif
