// The context handle: owns its body and hands every operation to it.

#include "Vell/ImageContext.h"

#include "Vell/ImageContextImp.h"

namespace Vell {

// A null handle is accepted and answers null, the same as a handle without a body, so callers need
// one test for both cases.
ImageContextRep* Internal::getRep(ImageContext const* context) { return context != nullptr ? context->mBody : nullptr; }

// Ownership passes at the call: the constructor only stores the pointer, so the one thing that can
// fail is the allocation, and then the body is deleted before the exception goes on. A caller must
// not delete the body after a throw.
ImageContext* Internal::makeContext(ImageContextRep* body)
{
    try {
        return new ImageContext(body);
    } catch (...) {
        delete body;
        throw;
    }
}

ImageContext::ImageContext(ImageContextRep* body) : mBody(body) {}

// Bodies never throw from their destructors.
ImageContext::~ImageContext() { delete mBody; }

// Each operation below reaches its body through here, so a handle without one throws type 3 even
// for a query or a flush. It is const because only the pointer is read; the body it returns can
// still be changed.
ImageContextRep& ImageContext::body() const
{
    if (mBody == nullptr)
        throwContextError(ImageContextException::kImageDeleted);
    return *mBody;
}

DataModelAttributes::PixelType ImageContext::getPixelType() const { return body().getPixelType(); }

void ImageContext::setOutOfBoundsBehavior(Behavior behavior) { body().setOutOfBoundsBehavior(behavior); }

void ImageContext::setOutOfBoundsColor(ImagePixel pixel) { body().setOutOfBoundsColor(pixel); }

int ImageContext::get1(int x, int y) { return body().get1(x, y); }

unsigned char ImageContext::get8(int x, int y) { return body().get8(x, y); }

unsigned short ImageContext::get16(int x, int y) { return body().get16(x, y); }

unsigned int ImageContext::get32(int x, int y) { return body().get32(x, y); }

unsigned long long ImageContext::get64(int x, int y) { return body().get64(x, y); }

_VELL_DATA128 ImageContext::get128(int x, int y) { return body().get128(x, y); }

void ImageContext::put1(int x, int y, int value) { body().put1(x, y, value); }

void ImageContext::put8(int x, int y, unsigned char value) { body().put8(x, y, value); }

void ImageContext::put16(int x, int y, unsigned short value) { body().put16(x, y, value); }

void ImageContext::put32(int x, int y, unsigned int value) { body().put32(x, y, value); }

void ImageContext::put64(int x, int y, unsigned long long value) { body().put64(x, y, value); }

void ImageContext::put128(int x, int y, _VELL_DATA128 value) { body().put128(x, y, value); }

void ImageContext::flush() { body().flush(); }

ImagePixel ImageContext::getPixel(int x, int y) { return body().getPixel(x, y); }

void ImageContext::putPixel(int x, int y, ImagePixel pixel) { body().putPixel(x, y, pixel); }

// The row comes first here and the column second, the reverse of getPixel. Both are int, so
// swapped arguments compile and address the wrong pixels.
void ImageContext::getRow(int y, int x, int n, void* buffer) { body().getRow(y, x, n, buffer); }

void ImageContext::putRow(int y, int x, int n, void* buffer) { body().putRow(y, x, n, buffer); }

void ImageContext::setRow(int y, int x, int n, ImagePixel pixel) { body().setRow(y, x, n, pixel); }

bool ImageContext::getTile(int tileRow, int tileColumn, unsigned char*& bytes)
{
    return body().getTile(tileRow, tileColumn, bytes);
}

void ImageContext::releaseTile() { body().releaseTile(); }

bool ImageContext::putTile() { return body().putTile(); }

bool ImageContext::tileHasData(int tileRow, int tileColumn) { return body().tileHasData(tileRow, tileColumn); }

} // namespace Vell
