#ifndef VELL_IMAGECONTEXT_H
#define VELL_IMAGECONTEXT_H

// The public handle for random access to a window of an image: values, pixels, rows and tiles.

#include "Subsystems/PixelBlitter/Data128.h"
#include "Vell/DataModel.h"
#include "Vell/ImagePixel.h"

#include <cstdint>

namespace Vell {

class ImageContext;
class ImageContextRep;

namespace Internal {
// The body of a context handle, null for a handle that holds none.
ImageContextRep* getRep(ImageContext const* context);
// A new handle owning `body`.
ImageContext* makeContext(ImageContextRep* body);
} // namespace Internal

// Coordinates are the image's own (x a column, y a row); the window only limits them. A value
// operation takes x in units of its own width: get8(x, y) is byte x of row y, get1 bit x (the
// most significant bit of a byte first), get128 the 16-byte unit x. Row operations take the row
// first. Every failure is an ImageContextException* (ImageContextImp.h).
//
// A context is used by one thread at a time and is deleted before its image. Values it writes
// reach the image on flush, when its cache gives their tile up, or when it is deleted; the
// image's own readers and pastes flush every writable context first. The handle of a
// non-constructed image holds no body; its operations throw type 3.
class ImageContext {
public:
    // Read-write opens a tiled image for writing as well; any other value reads only. A context
    // of an image over a caller's buffer always writes.
    enum Access : std::int32_t {
        kReadOnly = 0,
        kReadWrite = 1
    };
    // Reads outside the window return the out-of-bounds colour (0) or throw (any other value).
    enum Behavior : std::int32_t {
        kReturnOutOfBoundsColor = 0,
        kThrowOutOfBounds = 1
    };

    // Takes the body.
    explicit ImageContext(ImageContextRep* body);
    // Deletes the body; never throws.
    ~ImageContext();

    ImageContext(ImageContext const&) = delete;
    ImageContext& operator=(ImageContext const&) = delete;

    DataModelAttributes::PixelType getPixelType() const;
    // Also resets the out-of-bounds colour's value to zero: set the colour afterwards.
    void setOutOfBoundsBehavior(Behavior behavior);
    void setOutOfBoundsColor(ImagePixel pixel);

    int get1(int x, int y);
    unsigned char get8(int x, int y);
    unsigned short get16(int x, int y);
    unsigned int get32(int x, int y);
    unsigned long long get64(int x, int y);
    _VELL_DATA128 get128(int x, int y);
    // A value of 0 clears the bit, any other sets it.
    void put1(int x, int y, int value);
    void put8(int x, int y, unsigned char value);
    void put16(int x, int y, unsigned short value);
    void put32(int x, int y, unsigned int value);
    void put64(int x, int y, unsigned long long value);
    void put128(int x, int y, _VELL_DATA128 value);
    // Writes every cached change back to the image.
    void flush();

    // A pixel of the image's pixel type; putPixel writes the first value bytes of any pixel.
    ImagePixel getPixel(int x, int y);
    void putPixel(int x, int y, ImagePixel pixel);
    // n pixels of row y from column x, packed from the buffer's start.
    void getRow(int y, int x, int n, void* buffer);
    void putRow(int y, int x, int n, void* buffer);
    void setRow(int y, int x, int n, ImagePixel pixel);

    // A copy of a whole tile, its read lock held until putTile (which stores the copy) or
    // releaseTile (which drops it). Over a caller's buffer, the buffer itself.
    bool getTile(int tileRow, int tileColumn, unsigned char*& bytes);
    void releaseTile();
    bool putTile();
    bool tileHasData(int tileRow, int tileColumn);

private:
    friend ImageContextRep* Internal::getRep(ImageContext const* context);

    ImageContextRep& body() const;

    ImageContextRep* mBody;
};

} // namespace Vell

#endif
