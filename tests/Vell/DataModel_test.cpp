/*
 * Pins down the size and compatibility tables of DataModel and the value behaviour of DataBuffer,
 * RgbColor and ImagePixel. The table tests cast plain integers to the enums, so that codes outside
 * the tables are tried as well, and name the failing row through SCOPED_TRACE. No test here opens
 * a session, and the buffer tests rely on that: a buffer of no bytes must work without one, and a
 * request for memory must throw.
 */
#include "Vell/DataBuffer.h"
#include "Vell/DataModel.h"
#include "Vell/ImagePixel.h"
#include "Vell/RgbColor.h"
#include "Vell/VELLException.h"

#include "TestSupport.h"

#include <climits>
#include <cstring>
#include <memory>

using namespace Vell;

namespace {

using BPP = DataModelAttributes::BitsPerPixel;
using TS = DataModel::TileSize;

BPP bpp(int code) { return static_cast<BPP>(code); }
TS tile(int code) { return static_cast<TS>(code); }

TEST(DataModelSizes, BitsAndBytesPerRowFollowTheTable)
{
    struct Case {
        int width;
        int code;
        int bytes;
    };
    // Width 65 at 1 bit gives (65 + 7) / 8 = 9 bytes, rounded up to 16. Width 3 at code 5 gives 3
    // * 16 = 48, already a multiple of 8. For INT_MAX at 1 bit the sum w + 7 itself no longer fits
    // in an int, yet the result, 268435456, does.
    Case const cases[] = {
        // 1 bit: (w + 7) / 8 bytes, rounded up to 8.
        {0, 0, 0},
        {1, 0, 8},
        {9, 0, 8},
        {64, 0, 8},
        {65, 0, 16},
        {512, 0, 64},
        // 8 to 128 bits: w times the pixel bytes, rounded up to 8.
        {0, 1, 0},
        {1, 1, 8},
        {8, 1, 8},
        {9, 1, 16},
        {3, 2, 8},
        {4, 2, 8},
        {5, 2, 16},
        {1, 3, 8},
        {3, 3, 16},
        {256, 3, 1024},
        {5, 4, 40},
        {3, 5, 48},
        {1, 5, 16},
        // Unknown codes give 0; so do widths of 0 or less.
        {10, 7, 0},
        {10, -1, 0},
        {0, 5, 0},
        {-3, 1, 0},
        {-9, 0, 0},
        // The largest rows that still fit in an int.
        {INT_MAX, 0, 268435456},
        {2147483640, 1, 2147483640},
        {134217727, 5, 2147483632},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << "width " << c.width << " code " << c.code);
        EXPECT_EQ(DataModel::bytesPerRow(c.width, bpp(c.code)), c.bytes);
    }

    int const bits[] = {1, 8, 16, 32, 64, 128};
    for (int code = 0; code < 6; ++code)
        EXPECT_EQ(DataModel::bitsPerPixel(bpp(code)), bits[code]);
    // The two functions treat an unknown code differently: bitsPerPixel falls back to 8, while
    // bytesPerRow answers 0.
    EXPECT_EQ(DataModel::bitsPerPixel(bpp(7)), 8);
    EXPECT_EQ(DataModel::bitsPerPixel(bpp(-1)), 8);
}

TEST(DataModelSizes, RowsThatDoNotFitInAnIntThrow)
{
    struct Case {
        int width;
        int code;
    };
    // The width 2147483641 at one byte a pixel still fits in an int, but rounding it up to a
    // multiple of 8 gives 2147483648, one more than INT_MAX. At code 5, 134217728 * 16 is the same
    // 2147483648, so the last width that fits is one pixel less.
    Case const cases[] = {{INT_MAX, 1},         {2147483641, 1}, {INT_MAX / 2 + 1, 2}, {INT_MAX / 4 + 1, 3},
                          {INT_MAX / 8 + 1, 4}, {134217728, 5},  {INT_MAX, 5}};
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << "width " << c.width << " code " << c.code);
        auto error = VellTest::caught<VELLException>([&] { DataModel::bytesPerRow(c.width, bpp(c.code)); });
        EXPECT_NE(error, nullptr);
    }
}

TEST(DataModelSizes, TileSidesAndUnknownCodesLeaveOutputs)
{
    int const sides[] = {64, 128, 256, 512, 1024};
    for (int code = 0; code < 5; ++code) {
        int w = -1, h = -1;
        DataModel::tileSize(tile(code), w, h);
        EXPECT_EQ(w, sides[code]);
        EXPECT_EQ(h, sides[code]);
    }
    for (int code : {5, 6, -1, 9}) {
        // Width and height start out different, so writing either one, or setting both alike,
        // would show.
        int w = 7, h = 9;
        DataModel::tileSize(tile(code), w, h);
        EXPECT_EQ(w, 7);
        EXPECT_EQ(h, 9);
    }
}

TEST(DataModelTables, DefaultAndCompatibleTileSizesPixelTypesByPixelSize)
{
    struct Row {
        int code;
        int defaultTile; // -1: any (no tile suits)
        // Indexed by tile size code. Codes 0 to 4 are the sides 64 to 1024; codes 5 and 6 have no
        // side and suit no pixel size.
        bool compatible[7];
        int pixelType;
    };
    // Row 1, for 8-bit pixels, reads: the default is tile code 2, a side of 256, and the sides 128
    // to 1024 are accepted but 64 is not. In rows 0 to 4 the default tile is itself marked
    // compatible, and a change to the table has to keep that.
    Row const rows[] = {
        {0, 3, {false, false, false, true, true, false, false}, 0},
        {1, 2, {false, true, true, true, true, false, false}, 1},
        {2, 2, {false, true, true, true, false, false, false}, 2},
        {3, 2, {true, true, true, true, true, false, false}, 3},
        {4, 1, {true, true, true, false, false, false, false}, 4},
        {5, -1, {false, false, false, false, false, false, false}, 5},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(testing::Message() << "pixel size code " << row.code);
        DataModel model(DataModelAttributes::kDataTypeUnsigned, bpp(row.code), 3);
        if (row.defaultTile >= 0) {
            EXPECT_EQ(model.defaultTileSize(), row.defaultTile);
        }
        for (int t = 0; t < 7; ++t)
            EXPECT_EQ(model.isCompatibleTileSize(tile(t)), row.compatible[t]) << "tile size " << t;
        EXPECT_FALSE(model.isCompatibleTileSize(tile(-1)));
        // Data sizes are compatible only when equal; a wider pixel does not accept a narrower one.
        // The loop also tries -1 and 6, which match no row.
        for (int other = -1; other < 7; ++other)
            EXPECT_EQ(model.isCompatibleDataSize(bpp(other)), other == row.code);
        EXPECT_EQ(model.pixelType(), row.pixelType);
        EXPECT_EQ(model.bitsPerPixel(), row.code);
        EXPECT_EQ(model.bitsUsedPerPixel(), 3);
        EXPECT_EQ(model.dataModelType(), DataModelAttributes::kPlainDataModel);
        EXPECT_EQ(model.bitFields(), 0);
        EXPECT_EQ(model.channelOrder(), 0);
    }
    // A pixel size outside the table falls back to the 8-bit pixel type, in line with the 8 that
    // bitsPerPixel gives for unknown codes.
    DataModel odd(DataModelAttributes::kDataTypeUnsigned, bpp(9), 8);
    EXPECT_EQ(odd.pixelType(), DataModelAttributes::kPixel8);
}

TEST(DataModelTables, ConstructorsCloneAndEquality)
{
    DataModel full(DataModelAttributes::kRgbModel, DataModelAttributes::kDataTypeUnsigned, DataModelAttributes::kBits32,
                   24);
    // Without a count of used bits the constructor takes the full pixel width, 32 here. That count
    // is what makes this model differ from the 24-bit one above.
    DataModel defaulted(DataModelAttributes::kRgbModel, DataModelAttributes::kDataTypeSigned,
                        DataModelAttributes::kBits32);
    EXPECT_EQ(full.bitsUsedPerPixel(), 24);
    EXPECT_EQ(defaulted.bitsUsedPerPixel(), 32);
    EXPECT_EQ(defaulted.dataType(), DataModelAttributes::kDataTypeSigned);
    EXPECT_TRUE(full != defaulted);

    // clone returns a new object that the caller has to delete, hence the unique_ptr.
    std::unique_ptr<DataModel> copy(full.clone());
    EXPECT_EQ(copy->dataModelType(), DataModelAttributes::kRgbModel);
    EXPECT_EQ(copy->dataType(), DataModelAttributes::kDataTypeUnsigned);
    EXPECT_EQ(copy->bitsPerPixel(), DataModelAttributes::kBits32);
    EXPECT_EQ(copy->bitsUsedPerPixel(), 24);
    EXPECT_TRUE(*copy == full);

    // Sample type and default tile size take no part in equality.
    DataModel a(DataModelAttributes::kDataTypeUnsigned, DataModelAttributes::kBits16, 16);
    DataModel b(DataModelAttributes::kDataTypeFloat, DataModelAttributes::kBits16, 16);
    DataModel c(DataModelAttributes::kDataTypeUnsigned, DataModelAttributes::kBits16, 12);
    DataModel d(DataModelAttributes::kRgbGrayModel16i, DataModelAttributes::kDataTypeUnsigned,
                DataModelAttributes::kBits16, 16);
    // Against a, b differs only in sample type and stays equal, c in used bits (12 against 16),
    // and d in the model type.
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a != b);
    EXPECT_TRUE(a != c);
    EXPECT_TRUE(a != d);
}

TEST(DataModelTables, DefaultConstructionAndAssignmentAreRefused)
{
    auto made = VellTest::caught<VELLException>([] { DataModel refused; });
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(VellTest::text(made->getMessage()), "Unsupported Constructor");

    DataModel a(DataModelAttributes::kDataTypeUnsigned, DataModelAttributes::kBits8, 8);
    DataModel b(DataModelAttributes::kDataTypeUnsigned, DataModelAttributes::kBits16, 16);
    // Assignment throws without changing its left side, so a still reports 8-bit pixels below.
    auto assigned = VellTest::caught<VELLException>([&] { a = b; });
    ASSERT_NE(assigned, nullptr);
    EXPECT_EQ(VellTest::text(assigned->getMessage()), "Unsupported Constructor");
    EXPECT_EQ(a.bitsPerPixel(), DataModelAttributes::kBits8);
}

// Buffers of no bytes never reach the session, so they work without one.
TEST(DataBufferWithoutSession, EmptyBuffersHoldNothing)
{
    DataBuffer none;
    DataBuffer zero(0);
    // A negative size counts as zero, in the constructor and in setSize alike.
    DataBuffer negative(-5);
    for (DataBuffer const* b : {&none, &zero, &negative}) {
        EXPECT_EQ(b->numBytes(), 0);
        EXPECT_EQ(b->dataPtr(), nullptr);
    }
    negative.setSize(-1);
    EXPECT_EQ(negative.numBytes(), 0);
    EXPECT_EQ(negative.dataPtr(), nullptr);
    zero.setSize(0);
    EXPECT_EQ(zero.numBytes(), 0);

    DataBuffer copy(negative);
    EXPECT_EQ(copy.numBytes(), 0);
    EXPECT_EQ(copy.dataPtr(), nullptr);
    copy = zero;
    copy = copy;
    EXPECT_EQ(copy.numBytes(), 0);
    EXPECT_EQ(copy.dataPtr(), nullptr);
}

// Any size above zero needs the session's allocator, so without a session the request ends in a
// VELLException. A failed setSize must leave size 0 and a null pointer, because the buffer is
// still destroyed afterwards.
TEST(DataBufferWithoutSession, MemoryWithoutASessionThrowsAndStaysEmpty)
{
    auto made = VellTest::caught<VELLException>([] { DataBuffer b(16); });
    EXPECT_NE(made, nullptr);

    DataBuffer b;
    auto resized = VellTest::caught<VELLException>([&] { b.setSize(8); });
    EXPECT_NE(resized, nullptr);
    EXPECT_EQ(b.numBytes(), 0);
    EXPECT_EQ(b.dataPtr(), nullptr);
}

TEST(RgbColorValue, ByteOrderAndWordForm)
{
    RgbColor c(1, 2, 3);
    // Red is the lowest byte of the word and alpha, 255 when not given, the highest: 1 + (2 << 8)
    // + (3 << 16) + (255 << 24) = 0xff030201.
    EXPECT_EQ(c.word(), 0xff030201u);
    unsigned char bytes[4];
    std::memcpy(bytes, &c, 4);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[1], 2);
    EXPECT_EQ(bytes[2], 3);
    EXPECT_EQ(bytes[3], 255);
    EXPECT_EQ(RgbColor::fromWord(0xff000000u), RgbColor(0, 0, 0, 255));
    // Read from the low end, 0x80112233 gives red 0x33, green 0x22, blue 0x11 and alpha 0x80.
    RgbColor d = RgbColor::fromWord(0x80112233u);
    EXPECT_EQ(d.red(), 0x33);
    EXPECT_EQ(d.green(), 0x22);
    EXPECT_EQ(d.blue(), 0x11);
    EXPECT_EQ(d.alpha(), 0x80);
    EXPECT_NE(c, d);
}

TEST(ImagePixelValue, ConstructionEqualityAndSetToZero)
{
    ImagePixel rgba(DataModelAttributes::kPixelRgba);
    EXPECT_EQ(rgba.pixelType(), DataModelAttributes::kPixelRgba);
    for (int i = 0; i < ImagePixel::kValueBytes; ++i)
        EXPECT_EQ(rgba.data()[i], 0);

    // Bytes beyond the type's width count for equality.
    ImagePixel other = rgba;
    EXPECT_EQ(other, rgba);
    other.data()[4] = 1;
    EXPECT_NE(other, rgba);
    // Both values are all zero here, so the pixel type alone makes them unequal.
    EXPECT_NE(ImagePixel(DataModelAttributes::kPixel32), rgba);

    struct Case {
        int type;
        int cleared;
    };
    // Each pair is a pixel type and the number of leading bytes setToZero clears. Type 4 clears
    // bytes 0 to 7 and leaves 0xAB from byte 8 on; types 10 to 13 clear nothing at all.
    Case const cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 4},  {4, 8},  {5, 16}, {6, 1},
                          {7, 1}, {8, 1}, {9, 4}, {10, 0}, {11, 0}, {12, 0}, {13, 0}};
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << "pixel type " << c.type);
        ImagePixel p(static_cast<DataModelAttributes::PixelType>(c.type));
        // A fill other than zero makes the bytes that setToZero leaves alone visible.
        std::memset(p.data(), 0xAB, ImagePixel::kValueBytes);
        p.setToZero();
        for (int i = 0; i < ImagePixel::kValueBytes; ++i)
            EXPECT_EQ(p.data()[i], i < c.cleared ? 0 : 0xAB) << "byte " << i;
    }
}

} // namespace
