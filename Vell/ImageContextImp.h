#ifndef VELL_IMAGECONTEXTIMP_H
#define VELL_IMAGECONTEXTIMP_H

// The body of an image context: its abstract interface and the part its image keeps track of.

#include "Subsystems/PixelBlitter/Data128.h"
#include "Vell/DataModel.h"
#include "Vell/HeapOperators.h"
#include "Vell/ImagePixel.h"
#include "Vell/VELLException.h"

#include <atomic>

namespace Vell {

class ImageImp;

VELL_DECLARE_EXCEPTION(ImageContextException,
                       kTileAlreadyAllocated = 0,
                       kReadOnlyContext = 1,
                       kOutOfBounds = 2,
                       kImageDeleted = 3);

// For i = 0 to 31: the shift 31 - i, the mask 2^(31 - i) and its complement, for pixel i of a
// 32-bit word of a 1-bit row read most significant byte first. Entries 24 to 31 serve a single
// byte: pixel j of a byte is bit bitGetTable[24 + j].
extern int const bitGetTable[32];
extern unsigned int const bitSetTable[32];
extern unsigned int const bitClearTable[32];

// The abstract body behind an ImageContext handle; the handle's operations, same arguments.
class ImageContextRep {
public:
    virtual ~ImageContextRep();

    virtual DataModelAttributes::PixelType getPixelType() const = 0;
    virtual void setOutOfBoundsBehavior(int behavior) = 0;
    virtual void setOutOfBoundsColor(ImagePixel pixel) = 0;
    virtual int get1(int x, int y) = 0;
    virtual unsigned char get8(int x, int y) = 0;
    virtual unsigned short get16(int x, int y) = 0;
    virtual unsigned int get32(int x, int y) = 0;
    virtual unsigned long long get64(int x, int y) = 0;
    virtual _VELL_DATA128 get128(int x, int y) = 0;
    virtual void put1(int x, int y, int value) = 0;
    virtual void put8(int x, int y, unsigned char value) = 0;
    virtual void put16(int x, int y, unsigned short value) = 0;
    virtual void put32(int x, int y, unsigned int value) = 0;
    virtual void put64(int x, int y, unsigned long long value) = 0;
    virtual void put128(int x, int y, _VELL_DATA128 value) = 0;
    virtual void flush() = 0;
    virtual ImagePixel getPixel(int x, int y) = 0;
    virtual void putPixel(int x, int y, ImagePixel pixel) = 0;
    virtual void getRow(int y, int x, int n, void* buffer) = 0;
    virtual void putRow(int y, int x, int n, void* buffer) = 0;
    virtual void setRow(int y, int x, int n, ImagePixel pixel) = 0;
    virtual bool getTile(int tileRow, int tileColumn, unsigned char*& bytes) = 0;
    virtual void releaseTile() = 0;
    virtual bool putTile() = 0;
    virtual bool tileHasData(int tileRow, int tileColumn) = 0;

protected:
    ImageContextRep() = default;
    ImageContextRep(ImageContextRep const&) = default;
    ImageContextRep& operator=(ImageContextRep const&) = default;
};

// A context body listed by its image under an id. An image destroyed before its contexts
// detaches them: from then on the context refuses to reach it (ImageContextException type 3)
// and its own destruction leaves the image alone.
class ImageContextImp : public ImageContextRep, public HeapOperators {
public:
    // The id of a context its image does not list.
    static unsigned int const kUnlisted = 0xFFFFFFFFu;

    // Tells the image it is gone, unless the image went first or never listed it. Never throws.
    ~ImageContextImp() override;

    ImageContextImp(ImageContextImp const&) = delete;
    ImageContextImp& operator=(ImageContextImp const&) = delete;

    // The id under which the image listed the context.
    virtual void setId(unsigned int id);
    unsigned int id() const { return mId; }

    // Called by the image while it is destroyed.
    virtual void detachImage();
    bool isAttached() const { return mImage.load(std::memory_order_acquire) != nullptr; }

    // By the pixel type: 0 and 6 one bit, 1, 7 and 8 a byte, 2, 11 and 12 16 bits, 3, 9 and 13
    // 32 bits, 4 64 bits, 5 128 bits. Other types read a zero pixel and write nothing.
    ImagePixel getPixel(int x, int y) override;
    void putPixel(int x, int y, ImagePixel pixel) override;

protected:
    explicit ImageContextImp(ImageImp* image);

    // The context's image; throws ImageContextException* (type 3) once it has been destroyed.
    ImageImp* image() const;
    // Takes the context off its image's list, once; errors are recorded and dropped.
    void unregisterFromImage() noexcept;

private:
    std::atomic<ImageImp*> mImage;
    unsigned int mId;
};

// Throws ImageContextException* of that type with its fixed message.
[[noreturn]] void throwContextError(ImageContextException::ExceptionType type);

// Hands an error met while a context is destroyed to the run time's debug output and deletes it.
void recordDroppedError(VELLException* error) noexcept;

} // namespace Vell

#endif
