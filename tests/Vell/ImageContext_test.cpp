// Image contexts: values of every access width over every pixel width, windows and access boxes,
// the out-of-bounds policy, read-only contexts, rows, tiles, pixel types, contexts over a
// caller's buffer, contexts that outlive their image, and the handle.

#include "Vell/BitonalModel.h"
#include "Vell/DataBuffer.h"
#include "Vell/Image.h"
#include "Vell/ImageContext.h"
#include "Vell/ImageContextImp.h"
#include "Vell/ImageExceptions.h"
#include "Vell/RgbGrayModel.h"
#include "Vell/RgbModel.h"
#include "Vell/RgbPaletteModel.h"
#include "Vell/RowProviderInterface.h"
#include "Vell/StaticImage.h"
#include "Vell/TiledImage.h"

#include "ContextFixtures.h"
#include "TestSupport.h"
#include "TileRowFakes.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Vell;
using VellTest::AnyTileModel;
using VellTest::blankImage;
using VellTest::ContextBody;
using VellTest::firstDifference;
using VellTest::patchedImage;
using VellTest::Picture;
using VellTest::Pixels;
using VellTest::wholeContext;

namespace {

using DMA = DataModelAttributes;
using E = ImageContextException;
using Bytes = std::vector<unsigned char>;

// Indexed as well as iterated: the write test uses a width's position in this list to choose its
// rows, so adding a width means changing the 6 used there.
int const kAccessWidths[] = {1, 8, 16, 32, 64, 128};

int bitsOf(DMA::BitsPerPixel bpp) { return VellTest::bitsOf(bpp); }

// Unit u of row y read with the access of that width, as bytes (a bit as one byte).
Bytes readUnit(ImageContextRep& context, int width, int u, int y)
{
    // A width of 1 needs its own case, since 1 / 8 would give an empty buffer.
    Bytes value(width == 1 ? 1 : static_cast<std::size_t>(width / 8));
    // Copies the value as it lies in memory, which lets it be compared byte by byte with a row.
    // The type returned by the getter must be exactly width / 8 bytes long.
    auto keep = [&value](auto read) { std::memcpy(value.data(), &read, sizeof read); };
    switch (width) {
    case 1:
        // Stored unmasked on purpose of use: outside the window a one-bit read can return a whole
        // byte, and a test below expects to see it.
        value[0] = static_cast<unsigned char>(context.get1(u, y));
        break;
    case 8:
        value[0] = context.get8(u, y);
        break;
    case 16:
        keep(context.get16(u, y));
        break;
    case 32:
        keep(context.get32(u, y));
        break;
    case 64:
        keep(context.get64(u, y));
        break;
    default:
        keep(context.get128(u, y));
        break;
    }
    return value;
}

// Counterpart of readUnit. The value must hold at least width / 8 bytes, or one byte for a single
// bit, and any width not listed is written as 128 bits.
void writeUnit(ImageContextRep& context, int width, int u, int y, Bytes const& value)
{
    // The argument serves only to pick the type; its value is overwritten by the copied bytes.
    auto as = [&value](auto into) {
        std::memcpy(&into, value.data(), sizeof into);
        return into;
    };
    switch (width) {
    case 1:
        context.put1(u, y, value[0]);
        break;
    case 8:
        context.put8(u, y, value[0]);
        break;
    case 16:
        context.put16(u, y, as(static_cast<unsigned short>(0)));
        break;
    case 32:
        context.put32(u, y, as(0u));
        break;
    case 64:
        context.put64(u, y, as(0ull));
        break;
    default:
        context.put128(u, y, as(_VELL_DATA128{}));
        break;
    }
}

// Unit u of a packed row, and storing one.
Bytes unitOf(unsigned char const* row, int width, int u)
{
    // Bits are counted from the top of each byte. Bit 10 is in byte 1, shifted down by 7 - 2 = 5.
    if (width == 1)
        return Bytes{static_cast<unsigned char>((row[u / 8] >> (7 - u % 8)) & 1)};
    // The unit index is scaled to bytes: unit 3 at 32 bits starts at byte 12.
    unsigned char const* at = row + static_cast<std::size_t>(u) * (width / 8);
    return Bytes(at, at + width / 8);
}

void setUnit(unsigned char* row, int width, int u, Bytes const& value)
{
    if (width == 1) {
        // The same bit order as unitOf: unit 10 gives mask 0x20 in byte 1. Any nonzero value sets
        // the bit, and the other seven bits are kept.
        unsigned char const mask = static_cast<unsigned char>(0x80 >> (u % 8));
        row[u / 8] = static_cast<unsigned char>(value[0] != 0 ? row[u / 8] | mask : row[u / 8] & ~mask);
        return;
    }
    std::memcpy(row + static_cast<std::size_t>(u) * (width / 8), value.data(), value.size());
}

// Gives the same bytes for the same width and seed, so a failure repeats exactly. The arithmetic
// is unsigned, so overflow wraps and is well defined. The top byte of each step is taken as
// output.
Bytes patternValue(int width, int seed)
{
    Bytes value(width == 1 ? 1 : static_cast<std::size_t>(width / 8));
    unsigned int h = static_cast<unsigned int>(seed) * 2654435761u + 12345u;
    for (unsigned char& b : value) {
        h = h * 1664525u + 1013904223u;
        b = static_cast<unsigned char>(h >> 24);
    }
    // Leaves 0 or 1, the only values unitOf can return for a bit; otherwise a correct read would
    // compare unequal.
    if (width == 1)
        value[0] &= 1;
    return value;
}

// The image's pixels as its own row provider delivers them (every writable context flushed).
std::string contextDifference(TiledImage& image, Picture const& expected)
{
    // Goes through the image and not through a context, so it checks what really reached the
    // tiles. The provider belongs to the caller, and an empty result means no difference.
    std::unique_ptr<RowProviderInterface> rows(image.read(image.size(), Offset(0, 0)));
    return firstDifference(expected, *rows);
}

// 130 is 64 + 64 + 2 and 66 is 64 + 2, so the last tile column is two pixels wide and the last
// tile row two pixels high. Tile borders fall at x = 64 and 128 and at y = 64.
Size const kPatchSize(130, 66);
DataModel::TileSize const kTile64 = DataModel::kTileSize64;

// The parameter is the pixel width; the access widths are looped over inside each test, so every
// pairing of the two is covered.
class ContextWidthsTest : public VellTest::SessionTest, public ::testing::WithParamInterface<DMA::BitsPerPixel> {};

// Two of every three tile rows and columns hold a pattern, the others are blank; the image is
// 3 x 2 tiles of 64 with partial ones, and the cache holds 2 of its 6 tiles.
TEST_P(ContextWidthsTest, EveryAccessWidthReadsThePixelsItCovers)
{
    DMA::BitsPerPixel const bpp = GetParam();
    AnyTileModel const model(bpp);
    // Starts as a single pixel but is read below as the full expected image: patchedImage receives
    // it by reference and must bring it to the image's size and contents.
    Picture picture(Pixels(bpp), 1, 1);
    auto image = patchedImage(model, kPatchSize, kTile64, picture);
    ContextBody context = wholeContext(*image, ImageContext::kReadOnly, 2);
    int const pixelBits = bitsOf(bpp);

    for (int width : kAccessWidths) {
        // Rounds down, so only units lying wholly inside the row are compared. With 1-bit pixels
        // the 130 bits hold one 128-bit unit, and the last two pixels are left to the narrower
        // accesses.
        int const units = kPatchSize.width * pixelBits / width;
        int wrong = 0;
        for (int y = 0; y < kPatchSize.height; ++y) {
            for (int u = 0; u < units; ++u) {
                // The counter goes up only on a mismatch, because && stops early. Only the first
                // one per width is described; the total is checked after the loops, which keeps a
                // broken width from flooding the log.
                if (readUnit(*context, width, u, y) != unitOf(picture.row(y), width, u) && wrong++ == 0)
                    ADD_FAILURE() << width << "-bit unit " << u << " of row " << y;
            }
        }
        EXPECT_EQ(wrong, 0) << width << "-bit access";
    }

    // Visits rows 0, 13, 26, 39, 52 and 65, so both tile rows and the very last row are included.
    for (int y = 0; y < kPatchSize.height; y += 13) {
        for (int x = 0; x < kPatchSize.width; ++x) {
            ImagePixel const pixel = context->getPixel(x, y);
            ASSERT_EQ(pixel.pixelType(), model.pixelType());
            Bytes const expected = unitOf(picture.row(y), pixelBits, x);
            ASSERT_EQ(Bytes(pixel.data(), pixel.data() + expected.size()), expected) << x << ", " << y;
        }
    }

    struct Span {
        int x;
        int n;
    };
    // The spans are the whole row, two pixels on either side of the border at 64, a long run from
    // 5 to 104 that starts off a byte boundary for bits, and the last pixel alone. Rows 63 and 64
    // lie on either side of the tile row border.
    for (Span span : {Span{0, 130}, Span{63, 2}, Span{5, 100}, Span{129, 1}}) {
        for (int y : {0, 63, 64, 65}) {
            Bytes row(static_cast<std::size_t>(picture.rowBytes) + 16, 0);
            // The output is packed from its own first pixel: pixel x of the image lands at index 0
            // of the buffer, even for 1-bit pixels where x = 5 is in the middle of a byte.
            context->getRow(y, span.x, span.n, row.data());
            for (int i = 0; i < span.n; ++i)
                ASSERT_EQ(picture.pixels.get(row.data(), i), picture.pixels.get(picture.row(y), span.x + i))
                    << "row " << y << ", span from " << span.x << ", pixel " << i;
        }
    }
}

TEST_P(ContextWidthsTest, WritesOfEveryKindReachTheImage)
{
    DMA::BitsPerPixel const bpp = GetParam();
    AnyTileModel const model(bpp);
    Picture picture(Pixels(bpp), 1, 1);
    auto image = patchedImage(model, kPatchSize, kTile64, picture);
    // The cache holds two tiles while each row crosses three, so the loops below keep evicting
    // tiles with unsaved writes. Those must be written back, not lost.
    ContextBody context = wholeContext(*image, ImageContext::kReadWrite, 2);
    int const pixelBits = bitsOf(bpp);

    for (int a = 0; a < 6; ++a) {
        int const width = kAccessWidths[a];
        int const units = kPatchSize.width * pixelBits / width;
        // Each width gets its own rows: width number a writes rows a, a + 6, a + 12 and so on.
        // With 66 rows that makes 11 per width and no row shared between two of them.
        for (int y = a; y < kPatchSize.height; y += 6) {
            // Writes every third unit and shifts the start from row to row, leaving untouched
            // units between that must survive. The min keeps the start inside short rows: with
            // 1-bit pixels there is only one 128-bit unit, so it starts at 0 and the row is still
            // written.
            for (int u = y % std::min(3, units); u < units; u += 3) {
                Bytes const value = patternValue(width, y * 1000 + u);
                writeUnit(*context, width, u, y, value);
                // Each write is repeated on the expected picture. Later steps overwrite some of
                // these rows, so both sides must be changed in the same order.
                setUnit(picture.row(y), width, u, value);
            }
        }
    }

    Picture source(Pixels(bpp), kPatchSize.width, 1);
    source.fill(5);
    // Covers pixels 10 to 120, starting inside one tile and ending inside the next. Source pixel 0
    // goes to column 10, which for bits means shifting the whole row.
    context->putRow(60, 10, 111, source.row(0));
    for (int i = 0; i < 111; ++i)
        picture.pixels.copy(picture.row(60), 10 + i, source.row(0), i);

    ImagePixel drawn(model.pixelType());
    // One pixel is one unit of its own width, so the same helper makes its bytes and setUnit can
    // store them.
    Bytes const drawnValue = patternValue(pixelBits, 77);
    std::memcpy(drawn.data(), drawnValue.data(), drawnValue.size());
    context->setRow(65, 0, kPatchSize.width, drawn);
    for (int x = 0; x < kPatchSize.width; ++x)
        setUnit(picture.row(65), pixelBits, x, drawnValue);

    for (int x = 0; x < kPatchSize.width; x += 5) {
        // The pixel carries a type that differs from the image's, and the write is still expected
        // to land: only the leading bytes of its value count.
        ImagePixel pixel(DMA::kPixelUnused);
        Bytes const value = patternValue(pixelBits, 500 + x);
        std::memcpy(pixel.data(), value.data(), value.size());
        context->putPixel(x, 1, pixel);
        setUnit(picture.row(1), pixelBits, x, value);
    }

    // Compared while the context is still alive, so its cached writes must be flushed by the
    // image's read. The second comparison shows that destroying the context neither loses nor
    // changes anything.
    EXPECT_EQ(contextDifference(*image, picture), "");
    context.reset();
    EXPECT_EQ(contextDifference(*image, picture), "");
}

INSTANTIATE_TEST_SUITE_P(PixelWidths, ContextWidthsTest,
                         ::testing::Values(DMA::kBits1, DMA::kBits8, DMA::kBits16, DMA::kBits32, DMA::kBits64,
                                           DMA::kBits128));

class ImageContextTest : public VellTest::SessionTest {};

TEST_F(ImageContextTest, AccessBoxesCountTheWindowInEachWidthsUnits)
{
    // first and last are the outermost units that may be used, both inclusive. They count from the
    // left edge of the image, not of the window, in units of the access width.
    struct Case {
        DMA::BitsPerPixel bpp;
        int x0;
        int w;
        int access;
        int first;
        int last;
    };
    // Start and count are converted separately. For 8-bit pixels 5 to 10 read in 32 bits, the
    // start is 40 / 32 = 1 and the count is 48 / 32 rounded up to 2, giving units 1 and 2. For
    // bits 13 to 32 read in bytes, the start is 1 and the count 3, so byte 4 is refused although
    // it holds bit 32. In the first case units 1 and 2 cover pixels 2 to 5, and unit 3, with pixel
    // 6, is refused.
    Case const cases[] = {
        // A 64-bit window of odd width: its last 128-bit column is only half covered.
        {DMA::kBits64, 2, 5, 128, 1, 2},
        {DMA::kBits64, 3, 5, 64, 3, 7},
        {DMA::kBits64, 3, 5, 8, 24, 63},
        {DMA::kBits64, 3, 5, 1, 192, 511},
        // Wider units than pixels round the width up.
        {DMA::kBits8, 5, 6, 32, 1, 2},
        {DMA::kBits8, 5, 6, 128, 0, 0},
        {DMA::kBits1, 13, 20, 8, 1, 3},
        {DMA::kBits16, 0, 1, 64, 0, 0},
        {DMA::kBits128, 2, 3, 1, 256, 639},
        {DMA::kBits128, 2, 3, 32, 8, 19},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(::testing::Message() << bitsOf(c.bpp) << "-bit pixels, window " << c.x0 << " + " << c.w << ", "
                                          << c.access << "-bit access");
        AnyTileModel const model(c.bpp);
        auto image = blankImage(model, Size(200, 40), kTile64);
        // The window has rows 10 to 19, so 9 and 20 below are the nearest rows outside it. Where
        // first is 0, first - 1 also tries a negative index.
        ContextBody context(image->createContext(ImageContext::kReadOnly, Size(c.w, 10), Offset(c.x0, 10), 2));
        EXPECT_EQ(VellTest::caught<VELLException>([&] { readUnit(*context, c.access, c.first, 10); }), nullptr);
        EXPECT_EQ(VellTest::caught<VELLException>([&] { readUnit(*context, c.access, c.last, 19); }), nullptr);
        EXPECT_CONTEXT_ERROR(readUnit(*context, c.access, c.first - 1, 10), E::kOutOfBounds);
        EXPECT_CONTEXT_ERROR(readUnit(*context, c.access, c.last + 1, 10), E::kOutOfBounds);
        EXPECT_CONTEXT_ERROR(readUnit(*context, c.access, c.first, 9), E::kOutOfBounds);
        EXPECT_CONTEXT_ERROR(readUnit(*context, c.access, c.last, 20), E::kOutOfBounds);
    }
}

TEST_F(ImageContextTest, ReadsOutsideTheWindowThrowOrReturnTheOutOfBoundsColour)
{
    RgbModel const model(32);
    auto image = blankImage(model, Size(200, 100), kTile64, 0x5A);
    // The window covers 10 to 59 in both directions. Most of the outside positions below are still
    // inside the 200 x 100 image, so it must be the window that refuses them.
    ContextBody context(image->createContext(ImageContext::kReadWrite, Size(50, 50), Offset(10, 10), 4));

    EXPECT_CONTEXT_ERROR(context->get32(5, 20), E::kOutOfBounds);
    EXPECT_CONTEXT_ERROR(context->getPixel(60, 20), E::kOutOfBounds);
    Bytes row(40);
    EXPECT_CONTEXT_ERROR(context->getRow(20, 55, 10, row.data()), E::kOutOfBounds);
    // Until the behaviour changes, the colour is the image's clear colour: a blank tile shows it.
    unsigned char* tile = nullptr;
    // The tile is given whole, not cut to the window: the word checked next is pixel (0, 3), which
    // the window leaves out.
    ASSERT_TRUE(context->getTile(0, 0, tile));
    EXPECT_EQ(VellTest::loadWord(tile + 4 * 64 * 3), 0x5A5A5A5Au);
    context->releaseTile();

    context->setOutOfBoundsBehavior(ImageContext::kReturnOutOfBoundsColor);
    EXPECT_EQ(context->get32(5, 20), 0u) << "the behaviour resets the colour to zero";

    ImagePixel colour(DMA::kPixelRgba);
    // Every byte is different, so the wider reads below show that they take the leading bytes of
    // the colour in order.
    for (int i = 0; i < ImagePixel::kValueBytes; ++i)
        colour.data()[i] = static_cast<unsigned char>(0xA1 + i);
    context->setOutOfBoundsColor(colour);
    EXPECT_EQ(context->get1(0, 0), 0xA1) << "a bit outside is the colour's whole first byte";
    EXPECT_EQ(context->get8(0, 0), 0xA1);
    EXPECT_EQ(readUnit(*context, 16, 0, 0), Bytes(colour.data(), colour.data() + 2));
    EXPECT_EQ(readUnit(*context, 32, 0, 0), Bytes(colour.data(), colour.data() + 4));
    EXPECT_EQ(readUnit(*context, 64, 0, 0), Bytes(colour.data(), colour.data() + 8));
    EXPECT_EQ(readUnit(*context, 128, 0, 0), Bytes(colour.data(), colour.data() + 16));
    // This position is past the image's own right edge too; the answer is the same colour, with
    // its pixel type.
    ImagePixel const outside = context->getPixel(200, 5);
    EXPECT_EQ(outside.pixelType(), DMA::kPixelRgba);
    EXPECT_EQ(Bytes(outside.data(), outside.data() + 4), Bytes(colour.data(), colour.data() + 4));

    // A span leaving the window is all colour, its columns inside included.
    context->getRow(20, 55, 10, row.data());
    // The word 0xA4A3A2A1 is the bytes A1, A2, A3, A4 with the lowest first. Column 55 is inside
    // the window, and the single read after this loop still finds the image's own pixel there, so
    // only the span was replaced.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(VellTest::loadWord(row.data() + 4 * i), 0xA4A3A2A1u) << i;
    EXPECT_EQ(context->get32(55, 20), 0x5A5A5A5Au);

    // Writes outside throw under either behaviour.
    for (int behaviour : {ImageContext::kReturnOutOfBoundsColor, ImageContext::kThrowOutOfBounds}) {
        // The throwing behaviour comes last in the list and stays set after the loop, which the
        // last two checks need. putRow is tested there and not here, because under the colour
        // behaviour it does not throw.
        context->setOutOfBoundsBehavior(behaviour);
        // Units scale with the access: bit 5 * 32 and byte 5 * 4 both belong to pixel 5, left of
        // the window.
        EXPECT_CONTEXT_ERROR(context->put1(5 * 32, 20, 1), E::kOutOfBounds);
        EXPECT_CONTEXT_ERROR(context->put8(5 * 4, 20, 1), E::kOutOfBounds);
        EXPECT_CONTEXT_ERROR(context->put32(5, 20, 1), E::kOutOfBounds);
        EXPECT_CONTEXT_ERROR(context->put32(20, 60, 1), E::kOutOfBounds);
        EXPECT_CONTEXT_ERROR(context->put128(100, 20, _VELL_DATA128{}), E::kOutOfBounds);
        EXPECT_CONTEXT_ERROR(context->putPixel(60, 20, colour), E::kOutOfBounds);
        EXPECT_CONTEXT_ERROR(context->setRow(20, 55, 10, colour), E::kOutOfBounds);
    }
    EXPECT_CONTEXT_ERROR(context->get32(5, 20), E::kOutOfBounds);
    EXPECT_CONTEXT_ERROR(context->putRow(20, 55, 10, row.data()), E::kOutOfBounds);
}

TEST_F(ImageContextTest, PutRowUnderTheColourBehaviourWritesOnlyThePartInsideTheWindow)
{
    AnyTileModel const model(DMA::kBits8);
    auto image = blankImage(model, Size(200, 100), kTile64);
    Bytes source(100);
    // Each value is its index plus one, so a stored byte tells which source pixel it came from and
    // 0 is left to mean not written.
    for (std::size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<unsigned char>(i + 1);
    {
        ContextBody context(image->createContext(ImageContext::kReadWrite, Size(50, 50), Offset(10, 10), 4));
        context->setOutOfBoundsBehavior(ImageContext::kReturnOutOfBoundsColor);
        context->putRow(20, 0, 100, source.data());
        // Covers columns -5 to 14, of which only 10 to 14 are in the window. The source is clipped
        // along with the target, so column 10 gets source index 15, value 16.
        context->putRow(22, -5, 20, source.data());
        // This row lies above the window and the next span begins just past its right edge, so
        // neither call may write anything or throw.
        context->putRow(5, 0, 100, source.data());
        context->putRow(21, 60, 5, source.data());
    }
    // The writing context is gone by now, so its rows are in the image. This one sees the whole
    // image, which is what exposes a write outside the old window.
    ContextBody all = wholeContext(*image, ImageContext::kReadOnly, 8);
    for (int y : {5, 20, 21, 22}) {
        for (int x = 0; x < 200; ++x) {
            int expected = 0;
            if (y == 20 && x >= 10 && x <= 59)
                expected = x + 1;
            if (y == 22 && x >= 10 && x <= 14)
                expected = x + 5 + 1;
            ASSERT_EQ(all->get8(x, y), expected) << x << ", " << y;
        }
    }
}

TEST_F(ImageContextTest, ReadOnlyContextsRefuseEveryWriteAfterCheckingBounds)
{
    RgbModel const model(32);
    auto image = blankImage(model, Size(200, 100), kTile64);
    ContextBody context = wholeContext(*image, ImageContext::kReadOnly, 2);
    ImagePixel const pixel(DMA::kPixelRgba);
    Bytes row(800);
    // The positions are all inside the image, so the refusal can only come from the context being
    // read-only.
    std::function<void()> const writes[] = {
        [&] { context->put1(0, 0, 1); },
        [&] { context->put8(0, 0, 1); },
        [&] { context->put16(0, 0, 1); },
        [&] { context->put32(0, 0, 1); },
        [&] { context->put64(0, 0, 1); },
        [&] { context->put128(0, 0, _VELL_DATA128{}); },
        [&] { context->putPixel(0, 0, pixel); },
        [&] { context->putRow(0, 0, 10, row.data()); },
        [&] { context->setRow(0, 0, 10, pixel); },
    };
    for (auto const& write : writes)
        EXPECT_CONTEXT_ERROR(write(), E::kReadOnlyContext);
    // Outside the image the bounds error wins, even though this write would be refused anyway.
    EXPECT_CONTEXT_ERROR(context->put32(200, 0, 1), E::kOutOfBounds);

    unsigned char* tile = nullptr;
    // A read-only context may still hand out a tile, and the caller may change that copy; only
    // storing it is refused.
    ASSERT_TRUE(context->getTile(1, 2, tile));
    tile[0] = 1;
    EXPECT_CONTEXT_ERROR(context->putTile(), E::kReadOnlyContext);
    // Still held: refused again, then dropped.
    EXPECT_CONTEXT_ERROR(context->getTile(0, 0, tile), E::kTileAlreadyAllocated);
    context->releaseTile();
    EXPECT_TRUE(context->getTile(0, 0, tile));
    context->releaseTile();
    // Destroyed first, so that nothing done on the way out can mark the image as modified
    // unnoticed.
    context.reset();
    EXPECT_FALSE(image->isModified());
}

TEST_F(ImageContextTest, TilesAreCopiedHeldAndStoredOrDropped)
{
    RgbModel const model(32);
    auto image = blankImage(model, Size(200, 100), kTile64, 0x5A);
    ContextBody context = wholeContext(*image, ImageContext::kReadWrite, 2);
    ContextBody reader = wholeContext(*image, ImageContext::kReadOnly, 2);

    EXPECT_FALSE(context->tileHasData(0, 1));
    // Puts the blank tile into the reader's cache. Without this read, the later check would load
    // the tile afresh and prove nothing about refreshing.
    EXPECT_EQ(reader->get32(64, 0), 0x5A5A5A5Au);
    unsigned char* tile = nullptr;
    ASSERT_TRUE(context->getTile(0, 1, tile));
    // Looks at the last pixel of the 64 x 64 copy, so the clear colour must fill the tile to its
    // end.
    EXPECT_EQ(VellTest::loadWord(tile + 4 * (64 * 64 - 1)), 0x5A5A5A5Au);
    VellTest::storeWord(tile, 0x11223344u);
    EXPECT_CONTEXT_ERROR(context->getTile(1, 1, tile), E::kTileAlreadyAllocated);
    // Stores the copy and also gives up the hold, as the next getTile succeeds without a release
    // between.
    EXPECT_TRUE(context->putTile());
    EXPECT_TRUE(context->tileHasData(0, 1));
    EXPECT_EQ(reader->get32(64, 0), 0x11223344u) << "the reader's cached copy is refreshed";

    ASSERT_TRUE(context->getTile(0, 1, tile));
    VellTest::storeWord(tile, 0x55555555u);
    context->releaseTile();
    EXPECT_EQ(reader->get32(64, 0), 0x11223344u) << "a released tile's changes are dropped";

    // A writable context's own cached writes reach the image before the tile is copied.
    context->put32(70, 5, 0xCAFEBABEu);
    ASSERT_TRUE(context->getTile(0, 1, tile));
    // Column 70 is column 6 of the second tile, so the word is at 4 * (5 * 64 + 6) = 1304 bytes.
    EXPECT_EQ(VellTest::loadWord(tile + 4 * (5 * 64 + 6)), 0xCAFEBABEu);
    context->releaseTile();

    EXPECT_TRUE(context->putTile()) << "nothing held";
    context->releaseTile();
    // Pairs are tile row and tile column. The image has 2 rows and 4 columns of tiles, so each
    // pair is one step beyond a different edge.
    for (auto const& at : {std::pair<int, int>{2, 0}, {-1, 0}, {0, 4}, {0, -1}}) {
        EXPECT_CONTEXT_ERROR(context->getTile(at.first, at.second, tile), E::kOutOfBounds);
        EXPECT_CONTEXT_ERROR(context->tileHasData(at.first, at.second), E::kOutOfBounds);
    }
}

// A context holding a tile's read lock writes that tile back (flush, eviction, the image's own
// flush before a read) without waiting on itself.
TEST_F(ImageContextTest, AHeldTileDoesNotBlockItsOwnContextsWriteBack)
{
    RgbModel const model(32);
    auto image = blankImage(model, Size(200, 100), kTile64);
    // With room for a single tile, touching any other tile forces the current one to be written
    // back.
    ContextBody context = wholeContext(*image, ImageContext::kReadWrite, 1);
    unsigned char* tile = nullptr;
    ASSERT_TRUE(context->getTile(0, 0, tile));

    context->put32(1, 1, 0x01010101u);
    context->flush();
    context->put32(2, 2, 0x02020202u);
    context->put32(100, 0, 0x03030303u); // evicts tile (0, 0)
    // Returns to the held tile and leaves its write unsaved, so the image's read below has to
    // flush it.
    context->put32(3, 3, 0x04040404u);
    std::unique_ptr<RowProviderInterface> rows(image->read(Size(4, 4), Offset(0, 0)));
    DataBuffer row(64);
    // Rows come in order into the same buffer, so after four calls it holds row 3, and byte 12 is
    // its pixel 3.
    for (int y = 0; y < 4; ++y)
        rows->getNextRow(row);
    EXPECT_EQ(VellTest::loadWord(row.dataPtr() + 12), 0x04040404u);

    ContextBody reader = wholeContext(*image, ImageContext::kReadOnly, 4);
    EXPECT_EQ(reader->get32(1, 1), 0x01010101u);
    EXPECT_EQ(reader->get32(2, 2), 0x02020202u);
    EXPECT_EQ(reader->get32(100, 0), 0x03030303u);
    // The held copy, taken before those writes, replaces the whole tile.
    EXPECT_TRUE(context->putTile());
    // The held copy was taken while the tile was blank, so the write made earlier at this pixel is
    // undone.
    EXPECT_EQ(reader->get32(1, 1), 0u);
}

// Every pixel type reads and writes through the access of its width; the 16-bit integer, 16-bit
// float and 32-bit float gray types (11, 12, 13) among them.
TEST_F(ImageContextTest, PixelsOfEveryTypeRoundTrip)
{
    BitonalModel const bitonal;
    RgbGrayModel const gray;
    RgbPaletteModel const palette(16);
    RgbModel const rgba(32);
    RgbGrayModel16i const gray16i;
    RgbGrayModel16f const gray16f;
    RgbGrayModel32f const gray32f;
    AnyTileModel const raw[] = {AnyTileModel(DMA::kBits1),  AnyTileModel(DMA::kBits8),
                                AnyTileModel(DMA::kBits16), AnyTileModel(DMA::kBits32),
                                AnyTileModel(DMA::kBits64), AnyTileModel(DMA::kBits128)};
    std::vector<DataModel const*> models = {&bitonal, &gray, &palette, &rgba, &gray16i, &gray16f, &gray32f};
    // Taken by reference, since the list keeps addresses: a copy made by the loop would be gone
    // when they are used.
    for (AnyTileModel const& model : raw)
        models.push_back(&model);

    for (DataModel const* model : models) {
        DMA::PixelType const type = model->pixelType();
        SCOPED_TRACE(::testing::Message() << "pixel type " << type);
        int const bits = bitsOf(model->bitsPerPixel());
        int const bytes = ImagePixel::valueBytes(type);
        ASSERT_GT(bytes, 0);
        std::unique_ptr<TiledImage> image(new TiledImage);
        image->construct(Size(150, 70), model, ImagePixel(type), DataModel::kTileSizeAny);
        ContextBody context = wholeContext(*image, ImageContext::kReadWrite, 1);
        ASSERT_EQ(context->getPixelType(), type);

        // Includes the first and last pixels of the image, where an off-by-one in size or offset
        // would show.
        std::vector<std::pair<int, int>> const places = {{0, 0}, {149, 69}, {77, 3}, {5, 68}};
        std::vector<Bytes> values;
        for (std::size_t i = 0; i < places.size(); ++i) {
            ImagePixel pixel(DMA::kPixelUnused);
            Bytes value = patternValue(bits, static_cast<int>(i) + 40);
            // Makes each value nonzero, so a pixel that was never written cannot pass by being
            // blank. For 1-bit pixels it means that 1 is written everywhere.
            value[0] |= 1;
            std::memcpy(pixel.data(), value.data(), value.size());
            context->putPixel(places[i].first, places[i].second, pixel);
            values.push_back(value);
        }
        for (std::size_t i = 0; i < places.size(); ++i) {
            ImagePixel const read = context->getPixel(places[i].first, places[i].second);
            EXPECT_EQ(read.pixelType(), type);
            EXPECT_EQ(Bytes(read.data(), read.data() + bytes), Bytes(values[i].begin(), values[i].begin() + bytes));
            EXPECT_EQ(readUnit(*context, bits, places[i].first, places[i].second), values[i]);
        }
        // The rows the image reads out hold them too.
        std::unique_ptr<RowProviderInterface> rows(image->read(Size(150, 70), Offset(0, 0)));
        DataBuffer row(rows->bytesPerRow());
        // A provider gives rows only in sequence, so all 70 are drawn even though few of them are
        // checked.
        for (int y = 0; y < 70; ++y) {
            rows->getNextRow(row);
            for (std::size_t i = 0; i < places.size(); ++i) {
                if (places[i].second == y) {
                    EXPECT_EQ(unitOf(row.dataPtr(), bits, places[i].first), values[i]) << "row " << y;
                }
            }
        }
    }
}

TEST_F(ImageContextTest, CallerBufferContextsWriteInPlaceAndStayInsideTheStride)
{
    AnyTileModel const model(DMA::kBits8);
    // Rows of 5 bytes, 5 apart: no row is a whole number of 16-, 32- or 64-bit units.
    std::vector<unsigned char> memory(15, 0);
    std::unique_ptr<StaticImage> image(new StaticImage);
    image->construct(memory.data(), 15, 5, Size(5, 3), &model);
    // No cache is asked for, since the pixels are used where they lie in the caller's memory.
    ContextBody context(image->createContext(ImageContext::kReadOnly, Size(5, 3), Offset(0, 0), 0));

    // Row 2 starts at 2 * 5 = 10, so column 4 is byte 14, the last of the buffer.
    context->put8(4, 2, 0x77);
    EXPECT_EQ(memory[14], 0x77) << "written straight into the buffer, read-only or not";
    memory[10] = 0x10;
    memory[11] = 0x11;
    // Bytes 10 and 11 join with the lower address as the low byte. Unit 1 takes bytes 12 and 13,
    // and unit 2 would need byte 15, past the end, so it is refused. A 64-bit unit does not fit in
    // a 5-byte row at all.
    EXPECT_EQ(context->get16(0, 2), 0x1110);
    EXPECT_EQ(context->get16(1, 2), 0);
    EXPECT_CONTEXT_ERROR(context->get16(2, 2), E::kOutOfBounds);
    EXPECT_EQ(context->get32(0, 2), 0x00001110u);
    EXPECT_CONTEXT_ERROR(context->get32(1, 2), E::kOutOfBounds);
    EXPECT_CONTEXT_ERROR(context->get64(0, 2), E::kOutOfBounds);
    EXPECT_CONTEXT_ERROR(context->put16(2, 2, 1), E::kOutOfBounds);

    unsigned char row[3] = {1, 2, 3};
    context->putRow(1, 1, 3, row);
    EXPECT_EQ(Bytes(memory.begin() + 5, memory.begin() + 10), (Bytes{0, 1, 2, 3, 0}));
    unsigned char* tile = nullptr;
    ASSERT_TRUE(context->getTile(0, 0, tile));
    // The tile is the buffer itself and not a copy, so changes made through it would be immediate.
    EXPECT_EQ(tile, memory.data());
    EXPECT_TRUE(context->tileHasData(0, 0));
    EXPECT_CONTEXT_ERROR(context->getTile(0, 1, tile), E::kOutOfBounds);

    // The memory is still there, but the context belongs to the image and must refuse once the
    // image is gone.
    image.reset();
    EXPECT_CONTEXT_ERROR(context->get8(0, 0), E::kImageDeleted);
    EXPECT_CONTEXT_ERROR(context->getTile(0, 0, tile), E::kImageDeleted);
}

TEST_F(ImageContextTest, ContextsOfADestroyedImageRefuseToReachIt)
{
    RgbModel const model(32);
    auto image = blankImage(model, Size(200, 100), kTile64);
    ContextBody context = wholeContext(*image, ImageContext::kReadWrite, 2);
    // Leaves an unsaved write behind, which can no longer be stored when the image goes. Even this
    // cached pixel must not be readable afterwards.
    context->put32(1, 1, 7);
    image.reset();
    unsigned char* tile = nullptr;
    EXPECT_CONTEXT_ERROR(context->get32(1, 1), E::kImageDeleted);
    EXPECT_CONTEXT_ERROR(context->put32(150, 1, 7), E::kImageDeleted);
    EXPECT_CONTEXT_ERROR(context->getTile(0, 0, tile), E::kImageDeleted);
    EXPECT_CONTEXT_ERROR(context->tileHasData(0, 0), E::kImageDeleted);
    // Cleaning up has to stay possible without the image, so these two calls must not throw.
    context->releaseTile();
    context->flush();
}

TEST_F(ImageContextTest, TheHandleForwardsToItsBody)
{
    RgbModel const model(32);
    Image image(Size(100, 50), &model, ImagePixel(DMA::kPixelRgba), DataModel::kTileSizeAny);
    std::unique_ptr<ImageContext> context(image.createContext(ImageContext::kReadWrite, 4));
    ASSERT_NE(Internal::getRep(context.get()), nullptr);
    context->put32(99, 49, 0x12345678u);
    EXPECT_EQ(context->get32(99, 49), 0x12345678u);
    EXPECT_CONTEXT_ERROR(context->get32(100, 49), E::kOutOfBounds);
    context->setOutOfBoundsBehavior(ImageContext::kReturnOutOfBoundsColor);
    EXPECT_EQ(context->get32(100, 49), 0u);

    // 95 + 10 passes the width of 100 and 45 + 10 the height of 50. The check is made when the
    // context is created, before any pixel is touched.
    EXPECT_VELL_THROW(image.createContext(ImageContext::kReadOnly, Size(10, 10), Offset(95, 45), 1), ImageException,
                      "Image::createContext: Region Out Of Bounds", ImageException::kRegionOutOfBounds);
    // Unlike the caller's buffer above, this image needs at least one cached tile.
    EXPECT_CONTEXT_ERROR(image.createContext(ImageContext::kReadOnly, 0), E::kOutOfBounds);

    ImageContextRep* body = Internal::getRep(&image)->createContext(ImageContext::kReadOnly, Size(1, 1),
                                                                    Offset(99, 49), 1);
    std::unique_ptr<ImageContext> wrapped(Internal::makeContext(body));
    EXPECT_EQ(Internal::getRep(wrapped.get()), body);
    // The value may still sit only in the first context's cache; flushing it lets the second one
    // find it in the image.
    context->flush();
    EXPECT_EQ(wrapped->get32(99, 49), 0x12345678u);

    // An image without contents still returns a handle, but one with no body, and using it raises
    // the same error as a deleted image.
    Image empty;
    std::unique_ptr<ImageContext> none(empty.createContext(ImageContext::kReadOnly, 1));
    EXPECT_EQ(Internal::getRep(none.get()), nullptr);
    EXPECT_CONTEXT_ERROR(none->get8(0, 0), E::kImageDeleted);
}

} // namespace
