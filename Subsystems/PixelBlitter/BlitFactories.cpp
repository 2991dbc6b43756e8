/*
 * Turns a request for a pixel operation into a new kernel object, handed back through its abstract
 * interface. The factories that take a key first reject a transparent request without one where a
 * key is needed, since later steps dereference it. A switch on the pixel width then picks a struct
 * of class aliases, and a shared template picks the class in it by transparency and progression.
 * One-bit and RGBA alpha kernels stand outside those structs because their constructors differ, so
 * the factories name them directly. The row shearers are chosen by row width and two processor
 * state globals, the only shared state read here.
 */
#include "Subsystems/PixelBlitter/BlitFactories.h"

#include "Subsystems/PixelBlitter/EightBitKernels.h"
#include "Subsystems/PixelBlitter/OneBitKernels.h"
#include "Subsystems/PixelBlitter/OneTwentyEightBitKernels.h"
#include "Subsystems/PixelBlitter/ProcessorProbe.h"
#include "Subsystems/PixelBlitter/RgbaBlenders.h"
#include "Subsystems/PixelBlitter/RowShearers.h"
#include "Subsystems/PixelBlitter/SixteenBitKernels.h"
#include "Subsystems/PixelBlitter/SixtyFourBitKernels.h"
#include "Subsystems/PixelBlitter/ThirtyTwoBitKernels.h"

#include <cstdint>

using Vell::DataModelAttributes;
using Vell::ImagePixel;

namespace {

// The classes of one byte-addressed width, for the factories' common rules.
struct EightBits {
    using Pixel = std::uint8_t;
    using LeftRight = EightBitLeftRightRowStitcher;
    using RightLeft = EightBitRightLeftRowStitcher;
    using ColumnStitcher = EightBitColumnRowStitcher;
    using KeyedRowStitcher = EightBitTransparentRowRowStitcher;
    using KeyedColumnStitcher = EightBitTransparentColumnRowStitcher;
    using RowSplitter = EightBitRowSplitter;
    using ColumnSplitter = EightBitColumnRowSplitter;
    using KeyedRowSplitter = EightBitTransparentRowSplitter;
    using KeyedColumnSplitter = EightBitTransparentColumnRowSplitter;
    using Copier = EightBitPixelCopier;
    using KeyedCopier = EightBitTransparentPixelCopier;
    using ColumnCopier = EightBitColumnPixelCopier;
};

// The key here is a whole 32-bit value. The alpha-tested Rgba classes are not in this set, so a
// factory has to choose them before it calls the shared templates.
struct ThirtyTwoBits {
    using Pixel = std::uint32_t;
    using LeftRight = ThirtyTwoBitLeftRightRowStitcher;
    using RightLeft = ThirtyTwoBitRightLeftRowStitcher;
    using ColumnStitcher = ThirtyTwoBitColumnRowStitcher;
    using KeyedRowStitcher = ThirtyTwoBitTransparentRowRowStitcher;
    using KeyedColumnStitcher = ThirtyTwoBitTransparentColumnRowStitcher;
    using RowSplitter = ThirtyTwoBitRowSplitter;
    using ColumnSplitter = ThirtyTwoBitColumnRowSplitter;
    using KeyedRowSplitter = ThirtyTwoBitTransparentRowSplitter;
    using KeyedColumnSplitter = ThirtyTwoBitTransparentColumnRowSplitter;
    using Copier = ThirtyTwoBitPixelCopier;
    using KeyedCopier = ThirtyTwoBitTransparentPixelCopier;
    using ColumnCopier = ThirtyTwoBitColumnPixelCopier;
};

// The alias names must match those of the other width structs, since the templates below look them
// up by name. Pixel must also suit the key parameter of the keyed stitchers and copier.
struct SixteenBits {
    using Pixel = std::uint16_t;
    using LeftRight = SixteenBitLeftRightRowStitcher;
    using RightLeft = SixteenBitRightLeftRowStitcher;
    using ColumnStitcher = SixteenBitColumnRowStitcher;
    using KeyedRowStitcher = SixteenBitTransparentRowRowStitcher;
    using KeyedColumnStitcher = SixteenBitTransparentColumnRowStitcher;
    using RowSplitter = SixteenBitRowSplitter;
    using ColumnSplitter = SixteenBitColumnRowSplitter;
    using KeyedRowSplitter = SixteenBitTransparentRowSplitter;
    using KeyedColumnSplitter = SixteenBitTransparentColumnRowSplitter;
    using Copier = SixteenBitPixelCopier;
    using KeyedCopier = SixteenBitTransparentPixelCopier;
    using ColumnCopier = SixteenBitColumnPixelCopier;
};

// Serves the stitcher, splitter and copier templates alike, with a 64-bit integer as the key.
struct SixtyFourBits {
    using Pixel = std::uint64_t;
    using LeftRight = SixtyFourBitLeftRightRowStitcher;
    using RightLeft = SixtyFourBitRightLeftRowStitcher;
    using ColumnStitcher = SixtyFourBitColumnRowStitcher;
    using KeyedRowStitcher = SixtyFourBitTransparentRowRowStitcher;
    using KeyedColumnStitcher = SixtyFourBitTransparentColumnRowStitcher;
    using RowSplitter = SixtyFourBitRowSplitter;
    using ColumnSplitter = SixtyFourBitColumnRowSplitter;
    using KeyedRowSplitter = SixtyFourBitTransparentRowSplitter;
    using KeyedColumnSplitter = SixtyFourBitTransparentColumnRowSplitter;
    using Copier = SixtyFourBitPixelCopier;
    using KeyedCopier = SixtyFourBitTransparentPixelCopier;
    using ColumnCopier = SixtyFourBitColumnPixelCopier;
};

// Pixel is a struct here, not an integer, so a default key is four zero words. Only the copier
// template is instantiated with this set; the stitcher and splitter factories return null at 128
// bits.
struct OneTwentyEightBits {
    using Pixel = Vell::_VELL_DATA128;
    using LeftRight = OneTwentyEightBitLeftRightRowStitcher;
    using RightLeft = OneTwentyEightBitRightLeftRowStitcher;
    using ColumnStitcher = OneTwentyEightBitColumnRowStitcher;
    using KeyedRowStitcher = OneTwentyEightBitTransparentRowRowStitcher;
    using KeyedColumnStitcher = OneTwentyEightBitTransparentColumnRowStitcher;
    using RowSplitter = OneTwentyEightBitRowSplitter;
    using ColumnSplitter = OneTwentyEightBitColumnRowSplitter;
    using KeyedRowSplitter = OneTwentyEightBitTransparentRowSplitter;
    using KeyedColumnSplitter = OneTwentyEightBitTransparentColumnRowSplitter;
    using Copier = OneTwentyEightBitPixelCopier;
    using KeyedCopier = OneTwentyEightBitTransparentPixelCopier;
    using ColumnCopier = OneTwentyEightBitColumnPixelCopier;
};

// Fills the key parameter of the transparent blending constructors when the caller passed no key.
ImagePixel anyKey() { return ImagePixel(DataModelAttributes::kPixelRgba); }

// A transparent request of 8 bits or more names its key; without one nothing is built.
bool keyMissing(bool transparent, ImagePixel const* key) { return transparent && key == nullptr; }

// Takes an int so that one test serves both Progression enumerations, RowStitcher's and
// RowSplitter's, which give the two column orders the same values, 2 and 3.
bool isColumn(int progression) { return progression == 2 || progression == 3; }

// The first bytes of the key pixel, read only for a transparent request.
template <class F>
typename F::Pixel keyOf(bool transparent, ImagePixel const* key)
{
    // An opaque request may carry a null key, so the dereference must stay behind this test. The
    // zero pixel returned instead is ignored by the opaque branches of stitcher and copier.
    return transparent ? PixelBlit::keyOf<typename F::Pixel>(*key) : typename F::Pixel();
}

// The key byte of the 8-bit stitchers and copiers: the first byte of an 8-bit value, gray level
// or palette index; 0 for any other pixel type.
std::uint8_t keyByte(bool transparent, ImagePixel const* key)
{
    // Must come before the switch: key may be null when the request is opaque.
    if (!transparent)
        return 0;
    // A gray key whose first byte is 200 gives 200. A 32-bit key with the same first byte gives 0,
    // so source bytes of 0 become the transparent ones.
    switch (key->pixelType()) {
    case DataModelAttributes::kPixel8:
    case DataModelAttributes::kPixelGray:
    case DataModelAttributes::kPixelPaletteIndex:
        return key->data()[0];
    default:
        return 0;
    }
}

// Decides transparency first, then column against row, then direction. For example, a transparent
// request with progression 3 gives the keyed column class, which receives the 3 to tell its
// direction. The key is ignored when transparent is false.
template <class F>
Vell::RowStitcher* stitcher(Vell::RowStitcher::Progression progression, bool transparent, typename F::Pixel key)
{
    if (transparent) {
        if (isColumn(progression))
            return new typename F::KeyedColumnStitcher(progression, key);
        return new typename F::KeyedRowStitcher(progression, key);
    }
    if (isColumn(progression))
        return new typename F::ColumnStitcher(progression);
    // Opaque rows have one class per direction, so no progression is passed. Whatever is neither a
    // column nor forward ends in the reversed class, which is why newRowStitcher checks the range
    // beforehand.
    if (progression == Vell::RowStitcher::kRowForward)
        return new typename F::LeftRight();
    return new typename F::RightLeft();
}

// Unlike stitcher, this hands the whole key pixel to the constructor and leaves the reduction to
// it. The key must not be null when transparent is true; otherwise it is not touched. One row
// class serves both directions and learns which from the progression.
template <class F>
Vell::RowSplitter* splitter(Vell::RowSplitter::Progression progression, bool transparent, ImagePixel const* key)
{
    if (transparent) {
        if (isColumn(progression))
            return new typename F::KeyedColumnSplitter(progression, *key);
        return new typename F::KeyedRowSplitter(progression, *key);
    }
    if (isColumn(progression))
        return new typename F::ColumnSplitter(progression);
    return new typename F::RowSplitter(progression);
}

// Copiers have no progression, so transparency alone decides. The key argument is dropped for an
// opaque copier.
template <class F>
Vell::PixelCopier* copier(bool transparent, typename F::Pixel key)
{
    if (transparent)
        return new typename F::KeyedCopier(key);
    return new typename F::Copier();
}

} // namespace

// Can return null just as the factory does, for a missing key or a width without a copier.
Vell::PixelCopier* Vell::PixelCopier::construct(DataModelAttributes::BitsPerPixel bpp, bool transparent,
                                                ImagePixel const* key)
{
    return newPixelCopier(bpp, transparent, key);
}

extern "C" {

Vell::RowStitcher* newRowStitcher(DataModelAttributes::BitsPerPixel bpp, Vell::RowStitcher::Progression progression,
                                  bool transparent, ImagePixel const* key)
{
    // The enumeration has a fixed 32-bit base, so a caller can pass numbers outside 0 to 3.
    // Without this test a 4 would count as neither column nor forward and yield a reversed row
    // stitcher.
    if (progression < Vell::RowStitcher::kRowForward || progression > Vell::RowStitcher::kColumnReversed)
        return nullptr;
    // Has to precede the switch, where the key's type and bytes are read without another null
    // test.
    if (bpp != DataModelAttributes::kBits1 && keyMissing(transparent, key))
        return nullptr;
    switch (bpp) {
    case DataModelAttributes::kBits1:
        // A 0 bit is transparent; no key.
        if (isColumn(progression)) {
            if (transparent)
                return new OneBitTransparentColumnRowStitcher(progression);
            return new OneBitColumnRowStitcher(progression);
        }
        if (transparent)
            return new OneBitTransparentRowRowStitcher(progression);
        if (progression == Vell::RowStitcher::kRowForward)
            return new OneBitLeftRightRowStitcher();
        return new OneBitRightLeftRowStitcher();
    case DataModelAttributes::kBits8:
        // Uses keyByte rather than keyOf, so the key's pixel type matters here: types other than
        // 8-bit, gray and palette index key on 0.
        return stitcher<EightBits>(progression, transparent, keyByte(transparent, key));
    case DataModelAttributes::kBits32:
        // Keyed only for a 32-bit value; any other key means alpha transparency.
        if (transparent && key->pixelType() != DataModelAttributes::kPixel32) {
            // The alpha classes take no key. An RGBA or a gray key both lead here, while a 32-bit
            // value falls through to the keyed classes below.
            if (isColumn(progression))
                return new RgbaTransparentColumnRowStitcher(progression);
            return new RgbaTransparentRowRowStitcher(progression);
        }
        return stitcher<ThirtyTwoBits>(progression, transparent, keyOf<ThirtyTwoBits>(transparent, key));
    case DataModelAttributes::kBits16:
        return stitcher<SixteenBits>(progression, transparent, keyOf<SixteenBits>(transparent, key));
    case DataModelAttributes::kBits64:
        return stitcher<SixtyFourBits>(progression, transparent, keyOf<SixtyFourBits>(transparent, key));
    // 128-bit rows end here too: there is no stitcher for them.
    default:
        return nullptr;
    }
}

// Has no range test on the progression: 2 and 3 select the column classes, and other values go
// unchanged to the row classes.
Vell::RowSplitter* newRowSplitter(DataModelAttributes::BitsPerPixel bpp, Vell::RowSplitter::Progression progression,
                                  bool transparent, ImagePixel const* key)
{
    if (bpp != DataModelAttributes::kBits1 && keyMissing(transparent, key))
        return nullptr;
    switch (bpp) {
    case DataModelAttributes::kBits1:
        if (isColumn(progression)) {
            if (transparent)
                return new OneBitTransparentColumnRowSplitter(progression);
            return new OneBitColumnRowSplitter(progression);
        }
        if (transparent)
            return new OneBitTransparentRowSplitter(progression);
        return new OneBitRowSplitter(progression);
    case DataModelAttributes::kBits8:
        // The key pixel itself is passed, so its first byte counts whatever its type. A 32-bit key
        // starting with 200 keys on 200 here but on 0 in newRowStitcher.
        return splitter<EightBits>(progression, transparent, key);
    case DataModelAttributes::kBits32:
        // There is no alpha branch for splitters: even an RGBA key selects the keyed classes.
        // Blending by alpha is the job of newBlendingRowSplitter.
        return splitter<ThirtyTwoBits>(progression, transparent, key);
    case DataModelAttributes::kBits16:
        return splitter<SixteenBits>(progression, transparent, key);
    case DataModelAttributes::kBits64:
        return splitter<SixtyFourBits>(progression, transparent, key);
    default:
        return nullptr;
    }
}

// One class covers rows and columns, so the progression is passed on without a column test.
// Opacity is forwarded unchecked, and a null key is accepted.
Vell::RowSplitter* newBlendingRowSplitter(Vell::RowSplitter::Progression progression, int opacity, bool transparent,
                                          ImagePixel const* key)
{
    // The key is not used: a source pixel of alpha 0 is transparent.
    if (transparent)
        return new RgbaTransparentBlendRowSplitter(progression, opacity, key != nullptr ? *key : anyKey());
    return new RgbaBlendRowSplitter(progression, opacity);
}

Vell::PixelCopier* newPixelCopier(DataModelAttributes::BitsPerPixel bpp, bool transparent, ImagePixel const* key)
{
    // Guards the key reads in the switch below; 1-bit copiers work without a key.
    if (bpp != DataModelAttributes::kBits1 && keyMissing(transparent, key))
        return nullptr;
    switch (bpp) {
    case DataModelAttributes::kBits1:
        if (transparent)
            return new OneBitTransparentPixelCopier();
        return new OneBitPixelCopier();
    case DataModelAttributes::kBits8:
        return copier<EightBits>(transparent, keyByte(transparent, key));
    case DataModelAttributes::kBits32:
        // Alpha transparency only for an RGBA key; any other key is compared whole.
        if (transparent && key->pixelType() == DataModelAttributes::kPixelRgba)
            return new RgbaTransparentPixelCopier();
        // A gray key at 32 bits arrives here and is compared as a value, whereas newRowStitcher
        // would answer the same key with an alpha stitcher. Keep the two conditions apart when
        // changing either.
        return copier<ThirtyTwoBits>(transparent, keyOf<ThirtyTwoBits>(transparent, key));
    case DataModelAttributes::kBits16:
        return copier<SixteenBits>(transparent, keyOf<SixteenBits>(transparent, key));
    case DataModelAttributes::kBits64:
        return copier<SixtyFourBits>(transparent, keyOf<SixtyFourBits>(transparent, key));
    case DataModelAttributes::kBits128:
        // The one keyed path for 128-bit pixels; the key is compared as four words.
        return copier<OneTwentyEightBits>(transparent, keyOf<OneTwentyEightBits>(transparent, key));
    default:
        return nullptr;
    }
}

// Does not go through keyMissing, so a transparent blender can be had without a key.
Vell::PixelCopier* newPixelBlender(int opacity, bool transparent, ImagePixel const* key)
{
    if (transparent)
        return new RgbaTransparentBlender(opacity, key != nullptr ? *key : anyKey());
    return new RgbaBlender(opacity);
}

// Takes the stitcher's progression type although it writes columns, and forwards it unchecked.
// There is no transparent variant, hence no key.
Vell::PixelColumnCopier* newPixelColumnCopier(DataModelAttributes::BitsPerPixel bpp,
                                              Vell::RowStitcher::Progression progression)
{
    switch (bpp) {
    case DataModelAttributes::kBits1:
        return new OneBitColumnPixelCopier(progression);
    case DataModelAttributes::kBits8:
        return new EightBitColumnPixelCopier(progression);
    case DataModelAttributes::kBits32:
        return new ThirtyTwoBitColumnPixelCopier(progression);
    case DataModelAttributes::kBits16:
        return new SixteenBitColumnPixelCopier(progression);
    case DataModelAttributes::kBits64:
        return new SixtyFourBitColumnPixelCopier(progression);
    case DataModelAttributes::kBits128:
        return new OneTwentyEightBitColumnPixelCopier(progression);
    default:
        return nullptr;
    }
}

Vell::RowShearer* newRowShearer(int type, int width, bool flag)
{
    // The flag lowers the width from which a SIMD shearer is chosen.
    switch (type) {
    case DataModelAttributes::kBits8:
        // Tests run from the widest requirement down, so the order matters. With both states 0 and
        // no flag, a width of 600 fails the 1280 limit and gets the MMX shearer; with the flag it
        // gets SSE2. A width of 256 gets the plain one either way.
        if (gSSE2State == 0 && width > 256 && (flag || width >= 1280))
            return new EightBitRowSSE2Shearer(width);
        if (gMMXState == 0 && width > 256 && (flag || width >= 512))
            return new EightBitRowMMXShearer(width);
        return new EightBitRowShearer(width);
    case DataModelAttributes::kBits32:
        // Width counts bytes here, so 1024 means 256 pixels. With both states 0, a width of 2000
        // gets MMX without the flag and SSE2 with it; at 64 or less the plain shearer is used.
        if (gSSE2State == 0 && width >= 1024 && (flag || width >= 3072))
            return new ThirtyTwoBitRowSSE2Shearer(width);
        if (gMMXState == 0 && width > 64 && (flag || width >= 512))
            return new ThirtyTwoBitRowMMXShearer(width);
        return new ThirtyTwoBitRowShearer(width);
    default:
        return nullptr;
    }
}

// The width is handed on unchecked.
Vell::BitonalScanner* newBitonalScanner(int width) { return new OneBitScanner(width); }

} // extern "C"
