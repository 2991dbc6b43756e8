#ifndef VELL_TILEDATABUFFER_H
#define VELL_TILEDATABUFFER_H

// A byte buffer that holds one tile of rows x width pixels, its rows padded as the data model pads.

#include "Vell/DataBuffer.h"
#include "Vell/DataModel.h"
#include "Vell/HeapOperators.h"

namespace Vell {

class TileDataBuffer : public DataBuffer, public HeapOperators {
public:
    // Throws VELLException* when the tile would not fit in an int of bytes.
    TileDataBuffer(int rows, int width, DataModelAttributes::BitsPerPixel bpp);
    TileDataBuffer(TileDataBuffer const& other);
    ~TileDataBuffer() override;

    int bufferedRowBytes() const { return mRowBytes; }
    void getSize(int& rows, int& width) const;

    // Leaves a tile buffer as it is: a plain buffer carries no tile shape.
    DataBuffer& operator=(DataBuffer const& other) override;
    // Takes the other's shape and bytes.
    virtual TileDataBuffer& operator=(TileDataBuffer const& other);

    using HeapOperators::operator new;
    using HeapOperators::operator delete;

private:
    DataModelAttributes::BitsPerPixel mBitsPerPixel;
    int mRows;
    int mWidth;
    int mRowBytes;
};

} // namespace Vell

#endif
