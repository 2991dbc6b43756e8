// The rectangle locator the scene lock places planes with: which subblocks reach a scene, and
// the scenes it refuses.

#include "mrsid/MG3SubblockRectLocator.h"
#include "mrsid/mg3_imageInfo.h"
#include "mrsid/mg3_planeDesc.h"

#include <gtest/gtest.h>

namespace MG3RectLocator_test {

using namespace DororoDire;

namespace {

typedef MG3SubblockRectLocator::Rect Rect;

// levels over width x height in subblocks of 32.
MG3ImageInfo imageInfo(unsigned width, unsigned height, unsigned char levels)
{
    return MG3ImageInfo(0, width, height, levels, 1, 8, 32, static_cast<MG3DataType>(5), 0, 255,
                        static_cast<MG3ColorSpace>(1), static_cast<MG3ColorSpace>(1), MG3_COLORTRANSFORM_IDENTITY,
                        MG3_WAVELET_TYPE_DEFAULT, MG3_SUBBLOCK_TYPE_DEFAULT, 0, static_cast<MG3BacType>(1),
                        MG3_BOUNDARY_CONDITION_DEFAULT, false, 0, false, MG3_PLANESET_ORDER_PIPE,
                        MG3_PLANESET_STYLE_INTERLEAVED);
}

} // namespace

TEST(MG3RectLocator, SubblocksMeetingTheSceneAndThoseStraddlingIt)
{
    // 256 x 256, three levels: the finest subbands (9 .. 12) are 128 x 128, four subblocks a side.
    MG3SubblockRectLocator locator(imageInfo(256, 256, 3));
    MG3PlaneDesc const first(12, 0, 0, 0);
    EXPECT_FALSE(locator.subblockSupportsScene(first)); // no scene yet
    ASSERT_EQ(locator.setScene(Rect(0, 0, 63, 63), 0, 3), 0u);
    EXPECT_EQ(locator.getFirstLevel(), 0);
    EXPECT_EQ(locator.getLastLevel(), 3);
    struct Case {
        unsigned subband;
        unsigned subblock;
        bool supports;
        bool partially;
    };
    // The scene's finest HH support is coefficients 0 .. 32 a side: subblock (0, 0) lies inside,
    // (1, 1) straddles its edge, (3, 3) misses it. Subband 0 (32 x 32) needs coefficients 0 .. 8.
    for (Case const c : {Case{12, 0, true, false}, Case{12, 5, true, true}, Case{12, 15, false, false},
                         Case{9, 0, true, false}, Case{0, 0, true, true}, Case{13, 0, false, false},
                         Case{12, 16, false, false}}) {
        MG3PlaneDesc const plane(static_cast<unsigned char>(c.subband), c.subblock, 0, 3);
        EXPECT_EQ(locator.subblockSupportsScene(plane), c.supports) << c.subband << "/" << c.subblock;
        EXPECT_EQ(locator.subblockPartiallySupportsScene(plane), c.partially) << c.subband << "/" << c.subblock;
    }

    // Decoding from level 1 on does not use the finest level's high bands.
    ASSERT_EQ(locator.setScene(Rect(0, 0, 31, 31), 1, 3), 0u);
    EXPECT_FALSE(locator.subblockSupportsScene(MG3PlaneDesc(12, 0, 0, 0)));
    EXPECT_TRUE(locator.subblockSupportsScene(MG3PlaneDesc(8, 0, 0, 0)));
}

TEST(MG3RectLocator, ScenesOutsideTheImageOrItsLevelsAreRefused)
{
    MG3SubblockRectLocator locator(imageInfo(100, 60, 2));
    struct Case {
        Rect rect;
        int first;
        int last;
        LT_STATUS status;
    };
    for (Case const& c : {Case{Rect(0, 0, 99, 59), 0, 2, 0}, Case{Rect(-1, 0, 10, 10), 0, 2, 2009},
                          Case{Rect(0, -1, 10, 10), 0, 2, 2009}, Case{Rect(0, 0, 100, 59), 0, 2, 2009},
                          Case{Rect(0, 0, 99, 60), 0, 2, 2009}, Case{Rect(0, 0, 49, 29), 1, 2, 0},
                          Case{Rect(0, 0, 50, 29), 1, 2, 2009}, Case{Rect(0, 0, 9, 9), 0, 3, 2009},
                          Case{Rect(0, 0, 9, 9), 3, 3, 2009}, Case{Rect(0, 0, 9, 9), 200, 2, 2009}}) {
        EXPECT_EQ(locator.setScene(c.rect, c.first, c.last), c.status)
            << c.rect.x0 << "," << c.rect.y0 << "," << c.rect.x1 << "," << c.rect.y1 << " " << c.first << ".." << c.last;
        // A refused scene leaves no subblock supporting anything.
        if (c.status != 0) {
            EXPECT_FALSE(locator.subblockSupportsScene(MG3PlaneDesc(0, 0, 0, 0)));
        }
    }
}

} // namespace MG3RectLocator_test
