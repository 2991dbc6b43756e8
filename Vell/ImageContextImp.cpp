// The part of a context body that its image keeps track of, and the pixel operations every
// body shares.

#include "Vell/ImageContextImp.h"

#include "Vell/DebugOutput.h"
#include "Vell/ImageRep.h"
#include "Vell/StringBuffer.h"

#include <cstring>
#include <string>

namespace Vell {

VELL_DEFINE_EXCEPTION(ImageContextException)

namespace {

constexpr int shiftOf(int i) { return 31 - i; }
// Pixel 0 is the most significant bit: i = 0 gives 0x80000000, i = 24 gives 0x80 and i = 31 gives
// 1. The constant is unsigned because bit 31 does not fit a signed int.
constexpr unsigned int maskOf(int i) { return 1u << (31 - i); }

} // namespace

// The argument may be a function or a function-like macro: a macro's bare name passes through and
// is expanded once it meets its parentheses here. This lets VELL_CLEAR_OF be used in the same way
// as the two functions.
#define VELL_BITS_32(f)                                                                                            \
    {                                                                                                              \
        f(0), f(1), f(2), f(3), f(4), f(5), f(6), f(7), f(8), f(9), f(10), f(11), f(12), f(13), f(14), f(15),      \
            f(16), f(17), f(18), f(19), f(20), f(21), f(22), f(23), f(24), f(25), f(26), f(27), f(28), f(29), f(30), \
            f(31)                                                                                                  \
    }
#define VELL_CLEAR_OF(i) (~maskOf(i))

int const bitGetTable[32] = VELL_BITS_32(shiftOf);
unsigned int const bitSetTable[32] = VELL_BITS_32(maskOf);
unsigned int const bitClearTable[32] = VELL_BITS_32(VELL_CLEAR_OF);

#undef VELL_CLEAR_OF
#undef VELL_BITS_32

// The text starts as the out-of-bounds one, so kOutOfBounds and a value outside the enumeration
// both keep it. The exception is thrown as a pointer, and whoever catches it must delete it.
void throwContextError(ImageContextException::ExceptionType type)
{
    char const* message = "Out of bounds request";
    switch (type) {
    case ImageContextException::kTileAlreadyAllocated:
        message = "Tile Already Allocated";
        break;
    case ImageContextException::kReadOnlyContext:
        message = "Attempted Write with a ReadOnly Context";
        break;
    case ImageContextException::kOutOfBounds:
        break;
    case ImageContextException::kImageDeleted:
        message = "Invalid implementation. The image has been deleted.";
        break;
    }
    throw new ImageContextException(AsciiStringBuffer(message), type);
}

void recordDroppedError(VELLException* error) noexcept
{
    if (error == nullptr)
        return;
    try {
        std::string line = "Image context destroyed with an error: ";
        StringBuffer const& message = error->getMessage();
        // The length is capped at the buffer's byte count, so text without a terminator is not
        // read past its end.
        if (char const* text = reinterpret_cast<char const*>(message.data()))
            line.append(text, strnlen(text, static_cast<std::size_t>(message.numDataBytes())));
        tellDebugOutput(line.c_str());
    } catch (...) {
        // Nothing more can be told.
    }
    // Outside the try block, so the error is released even when building the line throws.
    delete error;
}

ImageContextRep::~ImageContextRep() = default;

ImageContextImp::ImageContextImp(ImageImp* image) : mImage(image), mId(kUnlisted) {}

ImageContextImp::~ImageContextImp() { unregisterFromImage(); }

void ImageContextImp::unregisterFromImage() noexcept
{
    // The exchange hands the pointer to one caller only; a later call, such as the destructor's
    // after an earlier one, finds null and returns. The pointer is cleared even for a context that
    // was never listed.
    ImageImp* image = mImage.exchange(nullptr, std::memory_order_acq_rel);
    if (image == nullptr || mId == kUnlisted)
        return;
    try {
        image->unregisterContext(mId);
    } catch (VELLException* e) {
        recordDroppedError(e);
    } catch (...) {
        // A destructor lets nothing out.
    }
}

// Until this is called the id is kUnlisted, and destruction then does not call the image.
void ImageContextImp::setId(unsigned int id) { mId = id; }

// Only the pointer is cleared; the id stays. The release store pairs with the acquire loads in
// image() and isAttached().
void ImageContextImp::detachImage() { mImage.store(nullptr, std::memory_order_release); }

ImageImp* ImageContextImp::image() const
{
    ImageImp* image = mImage.load(std::memory_order_acquire);
    if (image == nullptr)
        throwContextError(ImageContextException::kImageDeleted);
    return image;
}

// Since x counts units of the accessor's own width, the pixel column can be passed on unchanged: a
// 32-bit pixel at x = 10 is get32(10, y), bytes 40 to 43 of the row.
ImagePixel ImageContextImp::getPixel(int x, int y)
{
    DataModelAttributes::PixelType const type = getPixelType();
    ImagePixel pixel(type);
    unsigned char* value = pixel.data();
    // Copies as many bytes as the accessor returned, 2 for get16 and 4 for get32; memcpy needs no
    // alignment of the pixel's bytes.
    auto store = [value](auto read) { std::memcpy(value, &read, sizeof read); };
    switch (type) {
    case DataModelAttributes::kPixel1:
    case DataModelAttributes::kPixelBitonal:
        value[0] = static_cast<unsigned char>(get1(x, y));
        break;
    case DataModelAttributes::kPixel8:
    case DataModelAttributes::kPixelGray:
    case DataModelAttributes::kPixelPaletteIndex:
        value[0] = get8(x, y);
        break;
    case DataModelAttributes::kPixel16:
    case DataModelAttributes::kPixelGray16i:
    case DataModelAttributes::kPixelGray16f:
        store(get16(x, y));
        break;
    case DataModelAttributes::kPixel32:
    case DataModelAttributes::kPixelRgba:
    case DataModelAttributes::kPixelGray32f:
        store(get32(x, y));
        break;
    case DataModelAttributes::kPixel64:
        store(get64(x, y));
        break;
    case DataModelAttributes::kPixel128:
        store(get128(x, y));
        break;
    default:
        break;
    }
    return pixel;
}

void ImageContextImp::putPixel(int x, int y, ImagePixel pixel)
{
    unsigned char const* value = pixel.data();
    // The argument only supplies the type, and so the byte count; its value is overwritten before
    // it is returned.
    auto load = [value](auto into) {
        std::memcpy(&into, value, sizeof into);
        return into;
    };
    switch (getPixelType()) {
    case DataModelAttributes::kPixel1:
    case DataModelAttributes::kPixelBitonal:
        put1(x, y, value[0]);
        break;
    case DataModelAttributes::kPixel8:
    case DataModelAttributes::kPixelGray:
    case DataModelAttributes::kPixelPaletteIndex:
        put8(x, y, value[0]);
        break;
    case DataModelAttributes::kPixel16:
    case DataModelAttributes::kPixelGray16i:
    case DataModelAttributes::kPixelGray16f:
        put16(x, y, load(static_cast<unsigned short>(0)));
        break;
    case DataModelAttributes::kPixel32:
    case DataModelAttributes::kPixelRgba:
    case DataModelAttributes::kPixelGray32f:
        put32(x, y, load(0u));
        break;
    case DataModelAttributes::kPixel64:
        put64(x, y, load(0ull));
        break;
    case DataModelAttributes::kPixel128:
        put128(x, y, load(_VELL_DATA128{}));
        break;
    default:
        break;
    }
}

} // namespace Vell
