// The selection tables of the blitter factories, with forced processor states.

#include "ProcessorState.h"

#include "Subsystems/PixelBlitter/BlitFactories.h"
#include "Subsystems/PixelBlitter/EightBitKernels.h"
#include "Subsystems/PixelBlitter/OneBitKernels.h"
#include "Subsystems/PixelBlitter/OneTwentyEightBitKernels.h"
#include "Subsystems/PixelBlitter/RgbaBlenders.h"
#include "Subsystems/PixelBlitter/RowShearers.h"
#include "Subsystems/PixelBlitter/SixteenBitKernels.h"
#include "Subsystems/PixelBlitter/SixtyFourBitKernels.h"
#include "Subsystems/PixelBlitter/ThirtyTwoBitKernels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <vector>

using Vell::DataModelAttributes;
using Vell::ImagePixel;

namespace {

using BPP = DataModelAttributes::BitsPerPixel;
using Stitch = Vell::RowStitcher::Progression;
using Split = Vell::RowSplitter::Progression;

// The tables use plain numbers for the depth: 0 is 1 bit, 1 is 8, 2 is 16, 3 is 32, 4 is 64 and 5
// is 128. The cast also lets them pass codes such as 6 and -1, for which the factories are
// expected to return null.
BPP bpp(int code) { return static_cast<BPP>(code); }

// Fills the whole value area with consecutive bytes, 0x5B, 0x5C, 0x5D and so on, whatever the
// type. As neighbouring bytes differ, a key taken from the wrong offset or in the wrong byte order
// shows up as a different value.
ImagePixel pixelOf(int type, unsigned char firstByte = 0x5B)
{
    ImagePixel p(static_cast<DataModelAttributes::PixelType>(type));
    for (int i = 0; i < ImagePixel::kValueBytes; ++i)
        p.data()[i] = static_cast<unsigned char>(firstByte + i);
    return p;
}

// The dynamic type of what a factory built (void for null); the object is deleted.
template <class T>
std::type_index built(T* made)
{
    // Ownership is taken before anything else, so both return paths delete the object. Callers get
    // back a type only and must not keep the pointer they passed in.
    std::unique_ptr<T> owner(made);
    // The null test has to come before the typeid below, because typeid of a dereferenced null
    // pointer to a polymorphic class throws std::bad_typeid.
    if (made == nullptr)
        return std::type_index(typeid(void));
    // Applied to the object and not to the pointer, typeid yields the most derived class. This
    // works because the factory base classes are polymorphic; for any other T it would just name T
    // itself.
    return std::type_index(typeid(*made));
}

// One line of a selection table. Building is deferred to `make`, so a table can be put together
// without calling a factory, and each row sets up its own key or processor state right around its
// call.
struct Row {
    // Printed when the row fails; it is the only thing that tells the rows of one loop apart, so
    // keep it distinct.
    std::string what;
    std::function<std::type_index()> make;
    // The exact class, not a base of it: a subclass of the expected class fails the comparison.
    // std::type_index has no default constructor, so a row cannot leave this out.
    std::type_index expected;
};

// The expected side of a row, wrapped in the same way as the result of built() so that the two
// compare directly.
template <class T>
std::type_index of()
{
    return std::type_index(typeid(T));
}

// Equals what built() returns for a null pointer. No object has type void, so a row expecting null
// cannot be satisfied by something that was built.
std::type_index const kNull = of<void>();

// Selection by depth, progression, transparency and key type. Progressions 0 and 1 lead to the row
// classes, 2 and 3 to the column classes; a progression outside 0 to 3 builds nothing, unlike in
// the splitter table.
std::vector<Row> stitcherRows()
{
    // A filler for the opaque rows: the helper below passes null unless the row is transparent, so
    // there this key never reaches the factory.
    ImagePixel const key8 = pixelOf(DataModelAttributes::kPixel8);
    auto stitch = [](int b, int p, bool t, ImagePixel key) {
        // The key is captured by value, so its address points into the closure held by the row and
        // stays valid whenever the row is run. Capturing by reference would leave it dangling, as
        // the outer lambda's parameter is gone once the inner lambda is returned.
        return [=] { return built(newRowStitcher(bpp(b), static_cast<Stitch>(p), t, t ? &key : nullptr)); };
    };
    // The 1-bit variant hands over null even when transparent, which the helper above cannot
    // express because it ties the key to the transparency argument.
    auto stitch1 = [](int p, bool t) {
        return [=] { return built(newRowStitcher(bpp(0), static_cast<Stitch>(p), t, nullptr)); };
    };
    // Only the 32-bit rows depend on the key's type: type 3 selects the keyed class, while 9, 13
    // and 1 select the Rgba one. The 16-bit rows stay keyed even with keys of type 9 or 11, and so
    // does the 64-bit row with type 9. At 128 bits nothing is built, with or without a key.
    return {
        // 1 bit: no key, even when transparent.
        {"stitcher 1 p0", stitch1(0, false), of<OneBitLeftRightRowStitcher>()},
        {"stitcher 1 p1", stitch1(1, false), of<OneBitRightLeftRowStitcher>()},
        {"stitcher 1 p2", stitch1(2, false), of<OneBitColumnRowStitcher>()},
        {"stitcher 1 p3", stitch1(3, false), of<OneBitColumnRowStitcher>()},
        {"stitcher 1 p0 transparent", stitch1(0, true), of<OneBitTransparentRowRowStitcher>()},
        {"stitcher 1 p1 transparent", stitch1(1, true), of<OneBitTransparentRowRowStitcher>()},
        {"stitcher 1 p2 transparent", stitch1(2, true), of<OneBitTransparentColumnRowStitcher>()},
        {"stitcher 1 p3 transparent", stitch1(3, true), of<OneBitTransparentColumnRowStitcher>()},
        {"stitcher 1 p4", stitch1(4, false), kNull},
        {"stitcher 8 p0", stitch(1, 0, false, key8), of<EightBitLeftRightRowStitcher>()},
        {"stitcher 8 p1", stitch(1, 1, false, key8), of<EightBitRightLeftRowStitcher>()},
        {"stitcher 8 p2", stitch(1, 2, false, key8), of<EightBitColumnRowStitcher>()},
        {"stitcher 8 p3", stitch(1, 3, false, key8), of<EightBitColumnRowStitcher>()},
        {"stitcher 8 p0 keyed", stitch(1, 0, true, key8), of<EightBitTransparentRowRowStitcher>()},
        {"stitcher 8 p1 keyed", stitch(1, 1, true, key8), of<EightBitTransparentRowRowStitcher>()},
        {"stitcher 8 p2 keyed", stitch(1, 2, true, key8), of<EightBitTransparentColumnRowStitcher>()},
        {"stitcher 8 p3 keyed", stitch(1, 3, true, key8), of<EightBitTransparentColumnRowStitcher>()},
        {"stitcher 32 p0", stitch(3, 0, false, key8), of<ThirtyTwoBitLeftRightRowStitcher>()},
        {"stitcher 32 p1", stitch(3, 1, false, key8), of<ThirtyTwoBitRightLeftRowStitcher>()},
        {"stitcher 32 p2", stitch(3, 2, false, key8), of<ThirtyTwoBitColumnRowStitcher>()},
        {"stitcher 32 p3", stitch(3, 3, false, key8), of<ThirtyTwoBitColumnRowStitcher>()},
        // Keyed for a 32-bit value only; any other key type means alpha.
        {"stitcher 32 p0 key 3", stitch(3, 0, true, pixelOf(3)), of<ThirtyTwoBitTransparentRowRowStitcher>()},
        {"stitcher 32 p1 key 3", stitch(3, 1, true, pixelOf(3)), of<ThirtyTwoBitTransparentRowRowStitcher>()},
        {"stitcher 32 p2 key 3", stitch(3, 2, true, pixelOf(3)), of<ThirtyTwoBitTransparentColumnRowStitcher>()},
        {"stitcher 32 p3 key 3", stitch(3, 3, true, pixelOf(3)), of<ThirtyTwoBitTransparentColumnRowStitcher>()},
        {"stitcher 32 p0 key 9", stitch(3, 0, true, pixelOf(9)), of<RgbaTransparentRowRowStitcher>()},
        {"stitcher 32 p1 key 13", stitch(3, 1, true, pixelOf(13)), of<RgbaTransparentRowRowStitcher>()},
        {"stitcher 32 p2 key 9", stitch(3, 2, true, pixelOf(9)), of<RgbaTransparentColumnRowStitcher>()},
        {"stitcher 32 p3 key 1", stitch(3, 3, true, pixelOf(1)), of<RgbaTransparentColumnRowStitcher>()},
        {"stitcher 16 p0", stitch(2, 0, false, key8), of<SixteenBitLeftRightRowStitcher>()},
        {"stitcher 16 p1", stitch(2, 1, false, key8), of<SixteenBitRightLeftRowStitcher>()},
        {"stitcher 16 p2", stitch(2, 2, false, key8), of<SixteenBitColumnRowStitcher>()},
        {"stitcher 16 p3", stitch(2, 3, false, key8), of<SixteenBitColumnRowStitcher>()},
        {"stitcher 16 p0 keyed", stitch(2, 0, true, pixelOf(9)), of<SixteenBitTransparentRowRowStitcher>()},
        {"stitcher 16 p1 keyed", stitch(2, 1, true, pixelOf(2)), of<SixteenBitTransparentRowRowStitcher>()},
        {"stitcher 16 p2 keyed", stitch(2, 2, true, pixelOf(2)), of<SixteenBitTransparentColumnRowStitcher>()},
        {"stitcher 16 p3 keyed", stitch(2, 3, true, pixelOf(11)), of<SixteenBitTransparentColumnRowStitcher>()},
        {"stitcher 64 p0", stitch(4, 0, false, key8), of<SixtyFourBitLeftRightRowStitcher>()},
        {"stitcher 64 p1", stitch(4, 1, false, key8), of<SixtyFourBitRightLeftRowStitcher>()},
        {"stitcher 64 p2", stitch(4, 2, false, key8), of<SixtyFourBitColumnRowStitcher>()},
        {"stitcher 64 p3", stitch(4, 3, false, key8), of<SixtyFourBitColumnRowStitcher>()},
        {"stitcher 64 p0 keyed", stitch(4, 0, true, pixelOf(4)), of<SixtyFourBitTransparentRowRowStitcher>()},
        {"stitcher 64 p1 keyed", stitch(4, 1, true, pixelOf(4)), of<SixtyFourBitTransparentRowRowStitcher>()},
        {"stitcher 64 p2 keyed", stitch(4, 2, true, pixelOf(9)), of<SixtyFourBitTransparentColumnRowStitcher>()},
        {"stitcher 64 p3 keyed", stitch(4, 3, true, pixelOf(4)), of<SixtyFourBitTransparentColumnRowStitcher>()},
        {"stitcher 128 keyed", stitch(5, 0, true, pixelOf(5)), kNull},
        {"stitcher 8 p4", stitch(1, 4, false, key8), kNull},
        {"stitcher 8 p-1", stitch(1, -1, false, key8), kNull},
        {"stitcher 128", stitch(5, 0, false, key8), kNull},
        {"stitcher bpp 6", stitch(6, 0, false, key8), kNull},
        {"stitcher bpp -1", stitch(-1, 0, false, key8), kNull},
    };
}

// Same layout as the stitcher table, with two differences in the outcome. An unknown progression
// falls back to the row class, as 5, 6 and 7 show, and at 32 bits the key's type does not change
// the class chosen.
std::vector<Row> splitterRows()
{
    ImagePixel const key8 = pixelOf(DataModelAttributes::kPixel8);
    auto split = [](int b, int p, bool t, ImagePixel key) {
        // As with the stitchers, the row owns a copy of the key and the factory sees it only for
        // transparent requests.
        return [=] { return built(newRowSplitter(bpp(b), static_cast<Split>(p), t, t ? &key : nullptr)); };
    };
    auto split1 = [](int p, bool t) {
        return [=] { return built(newRowSplitter(bpp(0), static_cast<Split>(p), t, nullptr)); };
    };
    // Progressions 2 and 3 are the ones that give column classes. The null rows come from the
    // depth alone: 128 bits, keyed or not, and the unknown code 6.
    return {
        {"splitter 1 p0", split1(0, false), of<OneBitRowSplitter>()},
        {"splitter 1 p1", split1(1, false), of<OneBitRowSplitter>()},
        {"splitter 1 p6", split1(6, false), of<OneBitRowSplitter>()},
        {"splitter 1 p2", split1(2, false), of<OneBitColumnRowSplitter>()},
        {"splitter 1 p3", split1(3, false), of<OneBitColumnRowSplitter>()},
        {"splitter 1 p0 transparent", split1(0, true), of<OneBitTransparentRowSplitter>()},
        {"splitter 1 p1 transparent", split1(1, true), of<OneBitTransparentRowSplitter>()},
        {"splitter 1 p2 transparent", split1(2, true), of<OneBitTransparentColumnRowSplitter>()},
        {"splitter 1 p3 transparent", split1(3, true), of<OneBitTransparentColumnRowSplitter>()},
        {"splitter 8 p0", split(1, 0, false, key8), of<EightBitRowSplitter>()},
        {"splitter 8 p1", split(1, 1, false, key8), of<EightBitRowSplitter>()},
        {"splitter 8 p7", split(1, 7, false, key8), of<EightBitRowSplitter>()},
        {"splitter 8 p2", split(1, 2, false, key8), of<EightBitColumnRowSplitter>()},
        {"splitter 8 p3", split(1, 3, false, key8), of<EightBitColumnRowSplitter>()},
        {"splitter 8 p0 keyed", split(1, 0, true, key8), of<EightBitTransparentRowSplitter>()},
        {"splitter 8 p1 keyed", split(1, 1, true, key8), of<EightBitTransparentRowSplitter>()},
        {"splitter 8 p2 keyed", split(1, 2, true, key8), of<EightBitTransparentColumnRowSplitter>()},
        {"splitter 8 p3 keyed", split(1, 3, true, key8), of<EightBitTransparentColumnRowSplitter>()},
        {"splitter 32 p0", split(3, 0, false, key8), of<ThirtyTwoBitRowSplitter>()},
        {"splitter 32 p1", split(3, 1, false, key8), of<ThirtyTwoBitRowSplitter>()},
        {"splitter 32 p2", split(3, 2, false, key8), of<ThirtyTwoBitColumnRowSplitter>()},
        {"splitter 32 p3", split(3, 3, false, key8), of<ThirtyTwoBitColumnRowSplitter>()},
        // Splitters are keyed whatever the key's type.
        {"splitter 32 p0 key 9", split(3, 0, true, pixelOf(9)), of<ThirtyTwoBitTransparentRowSplitter>()},
        {"splitter 32 p5 key 3", split(3, 5, true, pixelOf(3)), of<ThirtyTwoBitTransparentRowSplitter>()},
        {"splitter 32 p2 key 9", split(3, 2, true, pixelOf(9)), of<ThirtyTwoBitTransparentColumnRowSplitter>()},
        {"splitter 32 p3 key 3", split(3, 3, true, pixelOf(3)), of<ThirtyTwoBitTransparentColumnRowSplitter>()},
        {"splitter 16 p0", split(2, 0, false, key8), of<SixteenBitRowSplitter>()},
        {"splitter 16 p1", split(2, 1, false, key8), of<SixteenBitRowSplitter>()},
        {"splitter 16 p2", split(2, 2, false, key8), of<SixteenBitColumnRowSplitter>()},
        {"splitter 16 p3", split(2, 3, false, key8), of<SixteenBitColumnRowSplitter>()},
        {"splitter 16 p0 keyed", split(2, 0, true, pixelOf(2)), of<SixteenBitTransparentRowSplitter>()},
        {"splitter 16 p1 keyed", split(2, 1, true, pixelOf(2)), of<SixteenBitTransparentRowSplitter>()},
        {"splitter 16 p2 keyed", split(2, 2, true, pixelOf(2)), of<SixteenBitTransparentColumnRowSplitter>()},
        {"splitter 16 p3 keyed", split(2, 3, true, pixelOf(2)), of<SixteenBitTransparentColumnRowSplitter>()},
        {"splitter 64 p0", split(4, 0, false, key8), of<SixtyFourBitRowSplitter>()},
        {"splitter 64 p1", split(4, 1, false, key8), of<SixtyFourBitRowSplitter>()},
        {"splitter 64 p2", split(4, 2, false, key8), of<SixtyFourBitColumnRowSplitter>()},
        {"splitter 64 p3", split(4, 3, false, key8), of<SixtyFourBitColumnRowSplitter>()},
        {"splitter 64 p0 keyed", split(4, 0, true, pixelOf(4)), of<SixtyFourBitTransparentRowSplitter>()},
        {"splitter 64 p1 keyed", split(4, 1, true, pixelOf(4)), of<SixtyFourBitTransparentRowSplitter>()},
        {"splitter 64 p2 keyed", split(4, 2, true, pixelOf(4)), of<SixtyFourBitTransparentColumnRowSplitter>()},
        {"splitter 64 p3 keyed", split(4, 3, true, pixelOf(4)), of<SixtyFourBitTransparentColumnRowSplitter>()},
        {"splitter 128", split(5, 0, false, key8), kNull},
        {"splitter 128 keyed", split(5, 2, true, pixelOf(5)), kNull},
        {"splitter bpp 6", split(6, 0, false, key8), kNull},
    };
}

// Covers pixel copiers, column copiers and the bitonal scanner. Unlike stitchers and splitters,
// copiers exist for 128 bits as well, so null is expected only for depth codes outside 0 to 5.
std::vector<Row> copierRows()
{
    auto copier = [](int b, bool t, int keyType) {
        return [=] {
            // The key is a local made from its type number on each run. It outlives the copier,
            // since built() deletes that before this lambda returns.
            ImagePixel key = pixelOf(keyType);
            return built(newPixelCopier(bpp(b), t, t ? &key : nullptr));
        };
    };
    // The same request through the static entry point of PixelCopier. Its two rows expect the
    // classes that newPixelCopier gives for the same depth, so the two ways in must stay in step.
    auto construct = [](int b, bool t, int keyType) {
        return [=] {
            ImagePixel key = pixelOf(keyType);
            return built(Vell::PixelCopier::construct(bpp(b), t, t ? &key : nullptr));
        };
    };
    // Column copiers take neither transparency nor key, and the progression does not affect the
    // class: 9 still builds the 8-bit one.
    auto column = [](int b, int p) {
        return [=] { return built(newPixelColumnCopier(bpp(b), static_cast<Stitch>(p))); };
    };
    auto copier1 = [](bool t) { return [=] { return built(newPixelCopier(bpp(0), t, nullptr)); }; };
    // At 32 bits the test is on key type 9 alone. Type 13 gives the keyed copier here but the Rgba
    // class in the stitcher table, so the two factories cannot share one rule for choosing between
    // key and alpha.
    return {
        {"copier 1", copier1(false), of<OneBitPixelCopier>()},
        {"copier 1 transparent", copier1(true), of<OneBitTransparentPixelCopier>()},
        {"column copier 1", column(0, 3), of<OneBitColumnPixelCopier>()},
        {"scanner", [] { return built(newBitonalScanner(100)); }, of<OneBitScanner>()},
        {"copier 8", copier(1, false, 1), of<EightBitPixelCopier>()},
        {"copier 8 keyed", copier(1, true, 7), of<EightBitTransparentPixelCopier>()},
        {"construct 8 keyed", construct(1, true, 6), of<EightBitTransparentPixelCopier>()},
        {"copier 32", copier(3, false, 9), of<ThirtyTwoBitPixelCopier>()},
        // Alpha only for an RGBA key; a 32-bit float gray key is compared whole.
        {"copier 32 key 9", copier(3, true, 9), of<RgbaTransparentPixelCopier>()},
        {"copier 32 key 3", copier(3, true, 3), of<ThirtyTwoBitTransparentPixelCopier>()},
        {"copier 32 key 13", copier(3, true, 13), of<ThirtyTwoBitTransparentPixelCopier>()},
        {"copier 16", copier(2, false, 2), of<SixteenBitPixelCopier>()},
        {"copier 16 keyed", copier(2, true, 2), of<SixteenBitTransparentPixelCopier>()},
        {"copier 64", copier(4, false, 4), of<SixtyFourBitPixelCopier>()},
        {"copier 64 keyed", copier(4, true, 4), of<SixtyFourBitTransparentPixelCopier>()},
        {"copier 128", copier(5, false, 5), of<OneTwentyEightBitPixelCopier>()},
        {"copier 128 keyed", copier(5, true, 5), of<OneTwentyEightBitTransparentPixelCopier>()},
        {"construct 128 keyed", construct(5, true, 5), of<OneTwentyEightBitTransparentPixelCopier>()},
        {"copier bpp 6", copier(6, false, 1), kNull},
        {"copier bpp -1", copier(-1, false, 1), kNull},
        {"column copier 8", column(1, 2), of<EightBitColumnPixelCopier>()},
        {"column copier 8 p9", column(1, 9), of<EightBitColumnPixelCopier>()},
        {"column copier 32", column(3, 3), of<ThirtyTwoBitColumnPixelCopier>()},
        {"column copier 16", column(2, 2), of<SixteenBitColumnPixelCopier>()},
        {"column copier 64", column(4, 3), of<SixtyFourBitColumnPixelCopier>()},
        {"column copier 128", column(5, 3), of<OneTwentyEightBitColumnPixelCopier>()},
        {"column copier bpp 6", column(6, 2), kNull},
        {"column copier bpp -1", column(-1, 2), kNull},
    };
}

// Blenders have no depth argument. The class follows from the transparency argument alone;
// progression, opacity and the presence of a key leave it unchanged.
std::vector<Row> blenderRows()
{
    // `withKey` is separate from `t` so that a transparent request without a key can be written.
    // In the other tables that combination gives null above 1 bit, whereas here it still builds
    // the transparent class.
    auto splitter = [](int p, bool t, bool withKey) {
        return [=] {
            ImagePixel key = pixelOf(3);
            return built(newBlendingRowSplitter(static_cast<Split>(p), 128, t, withKey ? &key : nullptr));
        };
    };
    auto blender = [](bool t, bool withKey) {
        return [=] {
            // Type 9 here and type 3 in the splitter helper: the choice of class must not depend
            // on either. The opacities 128 and 77 are likewise arbitrary, as only the type of the
            // result is looked at.
            ImagePixel key = pixelOf(9);
            return built(newPixelBlender(77, t, withKey ? &key : nullptr));
        };
    };
    return {
        {"blend splitter p0", splitter(0, false, false), of<RgbaBlendRowSplitter>()},
        {"blend splitter p3", splitter(3, false, false), of<RgbaBlendRowSplitter>()},
        {"blend splitter transparent", splitter(1, true, true), of<RgbaTransparentBlendRowSplitter>()},
        // The key of a blender is never read.
        {"blend splitter transparent, no key", splitter(2, true, false), of<RgbaTransparentBlendRowSplitter>()},
        {"blender", blender(false, false), of<RgbaBlender>()},
        {"blender transparent", blender(true, true), of<RgbaTransparentBlender>()},
        {"blender transparent, no key", blender(true, false), of<RgbaTransparentBlender>()},
    };
}

// A transparent request wider than 1 bit without a key builds nothing.
std::vector<Row> missingKeyRows()
{
    // The factories are called directly because the helpers of the earlier tables supply a key
    // with every transparent request above 1 bit. The last row is the counterpart: at 1 bit the
    // missing key is accepted and the transparent copier is built.
    return {
        {"stitcher 8 without key",
         [] { return built(newRowStitcher(bpp(1), Vell::RowStitcher::kRowForward, true, nullptr)); }, kNull},
        {"stitcher 32 without key",
         [] { return built(newRowStitcher(bpp(3), Vell::RowStitcher::kColumnForward, true, nullptr)); }, kNull},
        {"splitter 32 without key",
         [] { return built(newRowSplitter(bpp(3), Vell::RowSplitter::kRowForward, true, nullptr)); }, kNull},
        {"copier 32 without key", [] { return built(newPixelCopier(bpp(3), true, nullptr)); }, kNull},
        {"copier 1 without key", [] { return built(newPixelCopier(bpp(0), true, nullptr)); },
         of<OneBitTransparentPixelCopier>()},
    };
}

// The shearer chosen by processor state and width. States: MMX, SSE, SSE2.
std::vector<Row> shearerRows()
{
    // In the first two arguments 0 means the feature is present, 1 that it is absent and 2 that it
    // has not been probed. The state for SSE is fixed at 0, so no row varies it.
    auto shear = [](int mmx, int sse2, int type, int width, bool flag) {
        return [=] {
            // A named local, so it is in force while the factory chooses and until built() has
            // read the type. As an unnamed temporary it would end with its own statement, before
            // the factory runs.
            ForcedProcessor forced(mmx, 0, sse2);
            return built(newRowShearer(type, width, flag));
        };
    };
    // Rows sit on both sides of each width limit. For type 1 with the flag, SSE2 starts at 257;
    // without it MMX starts at 512 and SSE2 at 1280. For type 3 the flag gives MMX from 65 and
    // SSE2 from 1024, otherwise 512 and 3072. Without SSE2 the MMX class takes over. With SSE2
    // only, type 3 at 500 is plain, because 500 is below 1024 and there is no MMX to fall back on.
    return {
        // Before the probe every shearer is plain.
        {"8: unprobed", shear(2, 2, 1, 5000, true), of<EightBitRowShearer>()},
        {"8: 256 wide", shear(0, 0, 1, 256, true), of<EightBitRowShearer>()},
        {"8: 257 wide, flag", shear(0, 0, 1, 257, true), of<EightBitRowSSE2Shearer>()},
        {"8: 1000 wide, no flag", shear(0, 0, 1, 1000, false), of<EightBitRowMMXShearer>()},
        {"8: 1279 wide, no flag", shear(0, 0, 1, 1279, false), of<EightBitRowMMXShearer>()},
        {"8: 1280 wide, no flag", shear(0, 0, 1, 1280, false), of<EightBitRowSSE2Shearer>()},
        {"8: 511 wide, no flag", shear(0, 0, 1, 511, false), of<EightBitRowShearer>()},
        {"8: 512 wide, no flag", shear(0, 0, 1, 512, false), of<EightBitRowMMXShearer>()},
        {"8: no SSE2, 257 wide, flag", shear(0, 1, 1, 257, true), of<EightBitRowMMXShearer>()},
        {"8: no MMX, 5000 wide", shear(1, 1, 1, 5000, true), of<EightBitRowShearer>()},
        {"8: SSE2 only, 300 wide", shear(1, 0, 1, 300, true), of<EightBitRowSSE2Shearer>()},
        // 32-bit rows: the width is in bytes.
        {"32: unprobed", shear(2, 2, 3, 8000, true), of<ThirtyTwoBitRowShearer>()},
        {"32: 64 wide", shear(0, 0, 3, 64, true), of<ThirtyTwoBitRowShearer>()},
        {"32: 65 wide, flag", shear(0, 0, 3, 65, true), of<ThirtyTwoBitRowMMXShearer>()},
        {"32: 511 wide, no flag", shear(0, 0, 3, 511, false), of<ThirtyTwoBitRowShearer>()},
        {"32: 512 wide, no flag", shear(0, 0, 3, 512, false), of<ThirtyTwoBitRowMMXShearer>()},
        {"32: 1023 wide, flag", shear(0, 0, 3, 1023, true), of<ThirtyTwoBitRowMMXShearer>()},
        {"32: 1024 wide, flag", shear(0, 0, 3, 1024, true), of<ThirtyTwoBitRowSSE2Shearer>()},
        {"32: 3071 wide, no flag", shear(0, 0, 3, 3071, false), of<ThirtyTwoBitRowMMXShearer>()},
        {"32: 3072 wide, no flag", shear(0, 0, 3, 3072, false), of<ThirtyTwoBitRowSSE2Shearer>()},
        {"32: no SSE2, 4000 wide", shear(0, 1, 3, 4000, true), of<ThirtyTwoBitRowMMXShearer>()},
        {"32: SSE2 only, 500 wide", shear(1, 0, 3, 500, true), of<ThirtyTwoBitRowShearer>()},
        {"32: SSE2 only, 2000 wide", shear(1, 0, 3, 2000, true), of<ThirtyTwoBitRowSSE2Shearer>()},
        {"type 2", shear(0, 0, 2, 1000, true), kNull},
        {"type 0", shear(0, 0, 0, 1000, true), kNull},
    };
}

// Joins the six tables and runs them in one loop. EXPECT is used and not ASSERT, so one wrong
// selection does not hide the rows after it.
TEST(FactorySelection, EveryTableBuildsTheNamedClass)
{
    std::vector<Row> rows;
    // The braced list holds the returned vectors for the length of the loop. Its elements are
    // const, so the rows are copied, and with them the keys captured in their closures. A new
    // table must be added here to be run at all.
    for (auto const& part :
         {stitcherRows(), splitterRows(), copierRows(), blenderRows(), missingKeyRows(), shearerRows()})
        rows.insert(rows.end(), part.begin(), part.end());
    for (Row const& row : rows) {
        // Called once per row, because each call builds and deletes an object. The stored result
        // serves both the comparison and the message.
        std::type_index const made = row.make();
        EXPECT_EQ(made, row.expected) << row.what << ": built " << made.name() << ", expected " << row.expected.name();
    }
}

// The key and progression each object was built with.
TEST(FactorySelection, KeysAndProgressionsHandedOn)
{
    // 8-bit stitchers and copiers key on the first byte of an 8-bit value, gray level or
    // palette index only; the splitters take the first byte whatever the type.
    struct KeyCase {
        // A raw pixel type number, passed on to pixelOf().
        int type;
        // The key byte the copier and both stitchers should hold. The splitter is checked against
        // a fixed 0x5B instead.
        unsigned char expected;
    };
    // Each key pixel starts with byte 0x5B, so an expected 0 means the factory set the byte aside
    // because of the type. Types 1, 7 and 8 keep it; 6, 9, 0 and 2 do not.
    KeyCase const keys[] = {{1, 0x5B}, {7, 0x5B}, {8, 0x5B}, {6, 0}, {9, 0}, {0, 0}, {2, 0}};
    for (KeyCase const& k : keys) {
        SCOPED_TRACE(testing::Message() << "key pixel type " << k.type);
        ImagePixel key = pixelOf(k.type);
        std::unique_ptr<Vell::PixelCopier> copier(newPixelCopier(bpp(1), true, &key));
        // The cast to a reference doubles as a class check: a wrong class throws std::bad_cast,
        // which ends the test as a failure.
        EXPECT_EQ(dynamic_cast<EightBitTransparentPixelCopier&>(*copier).rule().key, k.expected);
        std::unique_ptr<Vell::RowStitcher> row(newRowStitcher(bpp(1), Vell::RowStitcher::kRowReversed, true, &key));
        EXPECT_EQ(dynamic_cast<EightBitTransparentRowRowStitcher&>(*row).rule().key, k.expected);
        // The named progression must arrive as the number the tables use: kRowReversed is 1 here
        // and kColumnReversed is 3 below.
        EXPECT_EQ(dynamic_cast<EightBitTransparentRowRowStitcher&>(*row).progression(), 1);
        std::unique_ptr<Vell::RowStitcher> column(
            newRowStitcher(bpp(1), Vell::RowStitcher::kColumnReversed, true, &key));
        EXPECT_EQ(dynamic_cast<EightBitTransparentColumnRowStitcher&>(*column).rule().key, k.expected);
        EXPECT_EQ(dynamic_cast<EightBitTransparentColumnRowStitcher&>(*column).progression(), 3);
        std::unique_ptr<Vell::RowSplitter> splitter(
            newRowSplitter(bpp(1), Vell::RowSplitter::kRowReversed, true, &key));
        // For types such as 6 or 9 this differs from the checks above: the same key pixel gives 0
        // in the copier and stitchers but 0x5B here.
        EXPECT_EQ(dynamic_cast<EightBitTransparentRowSplitter&>(*splitter).rule().key, 0x5B);
    }

    // Wider keys are the first bytes of the key pixel in memory order.
    ImagePixel key3 = pixelOf(3);
    unsigned int word;
    // Copying the bytes makes the expected word follow the machine's own byte order. Bytes 5B 5C
    // 5D 5E read as 0x5E5D5C5B on a little-endian machine, so a literal would tie the test to one
    // order. It also avoids reading bytes through a pointer of another type.
    std::memcpy(&word, key3.data(), 4);
    std::unique_ptr<Vell::RowStitcher> keyed32(newRowStitcher(bpp(3), Vell::RowStitcher::kRowForward, true, &key3));
    EXPECT_EQ(dynamic_cast<ThirtyTwoBitTransparentRowRowStitcher&>(*keyed32).rule().key, word);
    // Starts at 0x20 so that its word differs from the one of `key3`. `word` is reused, and with
    // equal bytes a stale value would go unnoticed.
    ImagePixel key13 = pixelOf(13, 0x20);
    std::memcpy(&word, key13.data(), 4);
    std::unique_ptr<Vell::PixelCopier> copier32(newPixelCopier(bpp(3), true, &key13));
    EXPECT_EQ(dynamic_cast<ThirtyTwoBitTransparentPixelCopier&>(*copier32).rule().key, word);
    // Checks the splitter against the same key and word as the copier, as both should take the
    // four bytes unchanged.
    std::unique_ptr<Vell::RowSplitter> splitter32(
        newRowSplitter(bpp(3), Vell::RowSplitter::kColumnForward, true, &key13));
    EXPECT_EQ(dynamic_cast<ThirtyTwoBitTransparentColumnRowSplitter&>(*splitter32).rule().key, word);

    ImagePixel key4 = pixelOf(4);
    unsigned long long wide;
    // Eight bytes this time, 0x5B to 0x62, so a key cut to 32 bits or widened from them would not
    // match.
    std::memcpy(&wide, key4.data(), 8);
    std::unique_ptr<Vell::RowStitcher> keyed64(newRowStitcher(bpp(4), Vell::RowStitcher::kColumnForward, true, &key4));
    EXPECT_EQ(dynamic_cast<SixtyFourBitTransparentColumnRowStitcher&>(*keyed64).rule().key, wide);
    ImagePixel key5 = pixelOf(5);
    Vell::_VELL_DATA128 all;
    // All 16 bytes, 0x5B to 0x6A, are needed here, so the value area of the pixel must hold at
    // least that many.
    std::memcpy(&all, key5.data(), 16);
    std::unique_ptr<Vell::PixelCopier> keyed128(newPixelCopier(bpp(5), true, &key5));
    EXPECT_TRUE(dynamic_cast<OneTwentyEightBitTransparentPixelCopier&>(*keyed128).rule().key == all);

    // An unknown progression picks the row class but is stored as given: 7 must come back as 7,
    // not be turned into 0. The column copier below does the same with 9.
    std::unique_ptr<Vell::RowSplitter> seven(newRowSplitter(bpp(1), static_cast<Split>(7), false, nullptr));
    EXPECT_EQ(dynamic_cast<EightBitRowSplitter&>(*seven).progression(), 7);
    std::unique_ptr<Vell::PixelColumnCopier> nine(newPixelColumnCopier(bpp(1), static_cast<Stitch>(9)));
    EXPECT_EQ(dynamic_cast<EightBitColumnPixelCopier&>(*nine).progression(), 9);

    // Must come before the shearer is made, since the class is chosen at that moment. With all
    // features present and the flag set, width 700 is above 256 and gives the SSE2 class that the
    // cast below relies on.
    ForcedProcessor forced(0, 0, 0);
    std::unique_ptr<Vell::RowShearer> shearer(newRowShearer(1, 700, true));
    // The width is not just used for the selection; the shearer must also keep it unchanged.
    EXPECT_EQ(dynamic_cast<EightBitRowSSE2Shearer&>(*shearer).width(), 700);
}

} // namespace
