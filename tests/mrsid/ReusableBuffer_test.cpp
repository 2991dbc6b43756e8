// Reusable buffers: grow-only byte blocks and per-band blocks that serve as scene buffer planes.

#include "MrSidTestSupport.h"

#include "mrsid/lt_reusableBuffer.h"
#include "mrsid/lti_pixel.h"
#include "mrsid/lti_reusableBSQBuffer.h"
#include "mrsid/lti_sceneBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace ReusableBuffer_test {

using namespace DororoDire;

namespace {

TEST(LTReusableBuffer, GrowsOnlyAndKeepsContents)
{
    LTReusableBuffer buffer(100);
    ASSERT_NE(buffer.data(), nullptr);
    EXPECT_EQ(buffer.size(), 100u);
    EXPECT_TRUE(buffer.didRealloc());
    for (unsigned int i = 0; i < 100; ++i)
        static_cast<unsigned char*>(buffer.data())[i] = static_cast<unsigned char>(i);

    void* const block = buffer.data();
    EXPECT_TRUE(buffer.safeResize(50));
    EXPECT_EQ(buffer.data(), block);
    EXPECT_EQ(buffer.size(), 50u);
    EXPECT_FALSE(buffer.didRealloc());
    // memset fills only the size asked for last.
    buffer.memset(0xFF);
    auto const* bytes = static_cast<unsigned char const*>(buffer.data());
    EXPECT_EQ(std::count(bytes, bytes + 50, 0xFF), 50);
    EXPECT_EQ(bytes[50], 50);

    EXPECT_TRUE(buffer.safeResize(200));
    EXPECT_TRUE(buffer.didRealloc());
    bytes = static_cast<unsigned char const*>(buffer.data());
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[99], 99);
    EXPECT_TRUE(buffer.safeResize(150));
    EXPECT_FALSE(buffer.didRealloc());

    // Nothing allocated yet: a resize to 0 reports no block.
    LTReusableBuffer empty;
    EXPECT_EQ(empty.data(), nullptr);
    EXPECT_FALSE(empty.safeResize(0));
    EXPECT_FALSE(empty.didRealloc());
    empty.memset(1);
}

TEST(LTIReusableBSQBuffer, BandsAsScenePlanes)
{
    LTIPixel const rgb16(LTIColorSpace::RGB, 3, LTIDataType::Uint16);
    LTIReusableBSQBuffer buffer(rgb16);
    EXPECT_EQ(buffer.getData()[0], nullptr);
    EXPECT_TRUE(buffer.safeResize(10));
    EXPECT_TRUE(buffer.didRealloc());
    EXPECT_TRUE(buffer.safeResize(10));
    EXPECT_FALSE(buffer.didRealloc());
    buffer.memset(0);

    // The band pointers are the planes of a 5 x 2 scene buffer; 20 bytes per band.
    LTISceneBuffer scene(rgb16, 5, 2, buffer.getData());
    std::vector<unsigned short> pixels(30);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<unsigned short>(1000 + i);
    ASSERT_EQ(scene.importDataBIP(pixels.data()), 0u);
    auto const* blue = static_cast<unsigned short const*>(buffer.getBandData(2));
    EXPECT_EQ(blue[0], 1002);
    EXPECT_EQ(blue[9], 1029);

    // Growing keeps the samples.
    EXPECT_TRUE(buffer.safeResize(1000));
    EXPECT_TRUE(buffer.didRealloc());
    EXPECT_EQ(static_cast<unsigned short const*>(buffer.getBandData(2))[9], 1029);

    // Bytes past 2^32 - 1 fail for every band, computed in 64 bits: no block, null pointers.
    LTIPixel const floats(LTIColorSpace::Multiband, 2, LTIDataType::Float32);
    LTIReusableBSQBuffer big(floats);
    EXPECT_TRUE(big.safeResize(16));
    EXPECT_FALSE(big.safeResize(0x80000000u));
    EXPECT_EQ(big.getBandData(0), nullptr);
    EXPECT_EQ(big.getBandData(1), nullptr);
    EXPECT_TRUE(big.safeResize(4));
    EXPECT_NE(big.getBandData(1), nullptr);

    // Mixed widths: each band sized by its own.
    LTISample const samples[] = {LTISample(LTIColor::Red, LTIDataType::Uint8, nullptr),
                                 LTISample(LTIColor::Green, LTIDataType::Float64, nullptr)};
    LTIReusableBSQBuffer mixed{LTIPixel(samples, 2, LTIColorSpace::Multiband)};
    EXPECT_TRUE(mixed.safeResize(3));
    mixed.memset(0xAB);
    EXPECT_EQ(static_cast<unsigned char const*>(mixed.getBandData(1))[23], 0xAB);

    // No bands: nothing to do, success.
    LTIReusableBSQBuffer none(LTIPixel(LTIColorSpace::Invalid, 0, LTIDataType::Uint8));
    EXPECT_TRUE(none.safeResize(100));
}

} // namespace

} // namespace ReusableBuffer_test
