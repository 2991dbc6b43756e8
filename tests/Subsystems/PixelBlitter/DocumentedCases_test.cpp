// A few fixed cases that pin the index conventions independently of the reference model.

#include "Subsystems/PixelBlitter/EightBitKernels.h"
#include "Subsystems/PixelBlitter/RgbaBlenders.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Bytes count up from `first`, so with the default start a value names its own index: 17 is source
// pixel 7. Expected arrays below can be read that way.
Bytes iota(int n, int first = 10)
{
    Bytes b(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        b[static_cast<std::size_t>(i)] = static_cast<unsigned char>(first + i);
    return b;
}

TEST(DocumentedCases, ReversedStitchersFillFromTheEnd)
{
    EightBitRightLeftRowStitcher stitcher;
    Bytes src = iota(8);
    Bytes dst(8, 0);
    stitcher.setSourceIncrement(8, 0);
    stitcher.setDestination(dst.data(), 0, 8);
    // Source pixel i lands at 7 - i, so pixels 0 to 2 fill bytes 7, 6 and 5. The second call
    // passes the same source pointer with start 3, which moves both the read position and the
    // write position.
    stitcher.blit(src.data(), 0, 3);
    EXPECT_EQ(dst, (Bytes{0, 0, 0, 0, 0, 12, 11, 10}));
    stitcher.blit(src.data(), 3, 5);
    EXPECT_EQ(dst, (Bytes{17, 16, 15, 14, 13, 12, 11, 10}));

    EightBitTransparentRowRowStitcher keyed(Vell::RowStitcher::kRowReversed, 0);
    Bytes row = {1, 0, 3, 4};
    Bytes out(8, 0xEE);
    keyed.setSourceIncrement(4, 0);
    // The window is bytes 2 to 5, filled from byte 5 down. The second source pixel equals key 0,
    // so byte 4 keeps 0xEE while 3 and 4 still take their own places.
    keyed.setDestination(out.data(), 2, 4);
    keyed.blit(row.data(), 0, 4);
    EXPECT_EQ(out, (Bytes{0xEE, 0xEE, 4, 3, 0xEE, 1, 0xEE, 0xEE}));
}

TEST(DocumentedCases, PlainSplittersMirrorTheRowKeyedOnesTheWindow)
{
    Bytes src = iota(10);
    Vell::ImagePixel key(Vell::DataModelAttributes::kPixel8);
    key.data()[0] = 200; // matches nothing

    EightBitRowSplitter plain(Vell::RowSplitter::kRowReversed);
    Bytes dst(4, 0);
    plain.setSourceRow(src.data(), 10);
    // Mirrored over the whole row of ten: start 2 reads pixel 9 - 2 = 7, then 6 and 5.
    plain.copy(dst.data(), 0, 2, 3);
    EXPECT_EQ(dst, (Bytes{17, 16, 15, 0}));

    EightBitTransparentRowSplitter keyed(Vell::RowSplitter::kRowReversed, key);
    Bytes out(4, 0);
    keyed.setSourceRow(src.data(), 10);
    // Same arguments, but only the window of pixels 2 to 4 is reversed, giving 14, 13, 12.
    keyed.copy(out.data(), 0, 2, 3);
    EXPECT_EQ(out, (Bytes{14, 13, 12, 0}));

    EightBitColumnRowSplitter column(Vell::RowSplitter::kColumnReversed);
    Bytes block(6, 0); // three rows of two
    column.setSourceRow(src.data(), 10);
    // Two pixels per row, column 1: the writes go to bytes 1 and 3, and the third row stays zero
    // because the count is 2.
    column.setDestinationIncrement(2, 1);
    column.copy(block.data(), 0, 0, 2);
    EXPECT_EQ(block, (Bytes{0, 19, 0, 18, 0, 0}));

    EightBitTransparentColumnRowSplitter keyedColumn(Vell::RowSplitter::kColumnReversed, key);
    Bytes block2(8, 0);
    keyedColumn.setSourceRow(src.data(), 10);
    keyedColumn.setDestinationIncrement(2, 0);
    keyedColumn.copy(block2.data(), 0, 4, 3);
    EXPECT_EQ(block2, (Bytes{16, 0, 15, 0, 14, 0, 0, 0}));
}

TEST(DocumentedCases, KeyedCopierDrawsTheKey)
{
    EightBitTransparentPixelCopier copier(7);
    Vell::ImagePixel seven(Vell::DataModelAttributes::kPixelGray);
    seven.data()[0] = 7;
    Bytes dst(5, 0);
    // Drawing ignores the key, whereas the copy below skips both sevens: byte 4 would otherwise
    // become 7.
    copier.draw(dst.data(), 1, seven, 3);
    EXPECT_EQ(dst, (Bytes{0, 7, 7, 7, 0}));
    Bytes src = {7, 8, 7};
    copier.copy(dst.data(), 2, src.data(), 0, 3);
    EXPECT_EQ(dst, (Bytes{0, 7, 7, 8, 0}));
}

TEST(DocumentedCases, BlendArithmetic)
{
    struct Case {
        int opacity;
        unsigned char source;
        unsigned char destination;
        unsigned char result;
    };
    // In the first case the source gives 40255 / 510 = 78 and the destination 15755 / 510 = 30,
    // together 108. Opacities -5 and 300 act as 0 and 255.
    Case const cases[] = {{100, 200, 50, 108}, {128, 255, 255, 255}, {128, 1, 1, 1},   {255, 17, 99, 17},
                          {0, 17, 99, 99},     {-5, 17, 99, 99},     {300, 17, 99, 17}};
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << "opacity " << c.opacity);
        RgbaBlender blender(c.opacity);
        Bytes src = {c.source, c.source, c.source, 0};
        Bytes dst = {c.destination, c.destination, c.destination, 42};
        blender.copy(dst.data(), 0, src.data(), 0, 1);
        EXPECT_EQ(dst, (Bytes{c.result, c.result, c.result, 42}));
    }
    // A transparent blender skips only alpha 0, whatever key it was given.
    Vell::ImagePixel key(Vell::DataModelAttributes::kPixelRgba);
    // The key's first byte matches the first source pixel, yet that pixel is drawn since its alpha
    // is 1.
    key.data()[0] = 9;
    RgbaTransparentBlender transparent(255, key);
    Bytes src = {9, 0, 0, 1, 50, 50, 50, 0};
    Bytes dst(8, 7);
    transparent.copy(dst.data(), 0, src.data(), 0, 2);
    EXPECT_EQ(dst, (Bytes{9, 0, 0, 7, 7, 7, 7, 7}));
    // Reversed blending splitters reverse within the window.
    RgbaBlendRowSplitter splitter(Vell::RowSplitter::kRowReversed, 255);
    Bytes row(24);
    for (std::size_t i = 0; i < row.size(); ++i)
        row[i] = static_cast<unsigned char>(i / 4 * 10);
    Bytes out(16, 0);
    splitter.setSourceRow(row.data(), 6);
    // Window pixels 2 to 4 come out as 40, 30, 20; mirroring the whole row of six would give 30,
    // 20, 10.
    splitter.copy(out.data(), 0, 2, 3);
    EXPECT_EQ(out, (Bytes{40, 40, 40, 0, 30, 30, 30, 0, 20, 20, 20, 0, 0, 0, 0, 0}));
}

} // namespace
