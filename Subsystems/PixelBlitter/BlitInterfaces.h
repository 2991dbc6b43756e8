#ifndef VELL_SUBSYSTEMS_PIXELBLITTER_BLITINTERFACES_H
#define VELL_SUBSYSTEMS_PIXELBLITTER_BLITINTERFACES_H

#include "Subsystems/PixelBlitter/Data128.h"
#include "Vell/DataModel.h"
#include "Vell/ImagePixel.h"

#include <cstdint>

// The abstract faces of the pixel blitter. The rest of the library sees only these and the
// factories of BlitFactories.h; the concrete kernels live outside any namespace.

namespace Vell {

// Assembles one destination row from pieces of source blocks (or from a source column).
class RowStitcher {
public:
    // 0 row forward, 1 row reversed, 2 column with the row taken forward, 3 column reversed.
    enum Progression : std::int32_t {
        kRowForward = 0,
        kRowReversed = 1,
        kColumnForward = 2,
        kColumnReversed = 3
    };

    virtual ~RowStitcher() {}
    // The source block's bytes per row and which row (or column) of it to read.
    virtual void setSourceIncrement(int rowBytes, int k) = 0;
    // The destination row, its first index and the number of pixels it will receive.
    virtual void setDestination(unsigned char* destination, int index, int count) = 0;
    // Takes count source pixels from start on.
    virtual void blit(unsigned char* source, int start, int count) = 0;
};

// A stitcher reading a column that can also fill a second destination row with the source
// pixels beside the column (side +1 right, -1 left).
class ColumnStitcher : public RowStitcher {
public:
    ~ColumnStitcher() override {}
    virtual void setAdjacentDestination(unsigned char* adjacent, int side) = 0;
};

// Scatters one source row into destination blocks (or down a destination column).
class RowSplitter {
public:
    enum Progression : std::int32_t {
        kRowForward = 0,
        kRowReversed = 1,
        kColumnForward = 2,
        kColumnReversed = 3
    };

    virtual ~RowSplitter() {}
    virtual void setSourceRow(unsigned char* source, int length) = 0;
    virtual void setDestinationIncrement(int stride, int column) = 0;
    virtual void copy(unsigned char* destination, int index, int sourceIndex, int count) = 0;
};

// A splitter writing a column that can also write a second source row beside it.
class ColumnSplitter : public RowSplitter {
public:
    ~ColumnSplitter() override {}
    virtual void setAdjacentRow(unsigned char* adjacent, int side) = 0;
};

// Copies and fills runs of pixels.
class PixelCopier {
public:
    virtual ~PixelCopier() {}
    virtual void copy(unsigned char* destination, int destinationIndex, unsigned char* source, int sourceIndex,
                      int count) = 0;
    virtual void draw(unsigned char* destination, int index, ImagePixel pixel, int count) = 0;

    // The same as newPixelCopier of the same arguments.
    static PixelCopier* construct(DataModelAttributes::BitsPerPixel bpp, bool transparent, ImagePixel const* key);
};

// Writes a run of pixels down a destination column.
class PixelColumnCopier {
public:
    virtual ~PixelColumnCopier() {}
    virtual void setDestinationIncrement(int stride, int column) = 0;
    virtual void copy(unsigned char* destination, int row, unsigned char* source, int sourceIndex, int count) = 0;
};

// The fractional part of a shear, through 256-entry weight tables.
class RowShearer {
public:
    virtual ~RowShearer() {}
    virtual void shearRow(unsigned char* destination, unsigned char const* source, unsigned char const* weights) = 0;
    virtual void vshearRow(unsigned char* destination, unsigned char const** rows, int const* rowIndex,
                           unsigned char const* weights, unsigned char* carry) = 0;
    // A carry row for vshearRow; null when memory runs out.
    virtual void* allocate(int bytes) = 0;
    virtual void deallocate(void* block) = 0;
};

// Reads a 1-bit row a run of equal bits at a time.
class BitonalScanner {
public:
    virtual ~BitonalScanner() {}
    virtual void setRow(unsigned char const* row) = 0;
    // Pixels from x to the end of its run, with the run's bit in value.
    virtual int getRun(int x, int& value) = 0;
};

} // namespace Vell

#endif
