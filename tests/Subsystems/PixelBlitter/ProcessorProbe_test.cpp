/*
 * Checks the processor probe, the start-up step that turns its result into the global MMX, SSE and
 * SSE2 states, and the block copy under different settings of those states. A state of 2 is still
 * unknown, 0 means the feature can be used and 1 that it cannot. The states are shared by the
 * whole program, so the tests set them through ForcedProcessor objects held in narrow scopes. The
 * copy is compared with a plain loop, with random bytes around the destination to reveal stray
 * writes.
 */
#include "ProcessorState.h"

#include "Subsystems/PixelBlitter/PixelBlits.h"
#include "Subsystems/PixelBlitter/ProcessorProbe.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

TEST(ProcessorProbe, CpuidReportsFeaturesAndFillsTheRecord)
{
    ProcessorInfo info;
    // The fill pattern makes fields that the probe leaves unwritten stand out, and the text fields
    // have no terminator unless the probe stores one.
    std::memset(&info, 0x5A, sizeof(info));
    int const features = _cpuid(&info);
    EXPECT_EQ(_cpuid(nullptr), features);
    EXPECT_TRUE(IsCPUID());
#if defined(__x86_64__)
    // Every 64-bit x86 processor has MMX, SSE and SSE2, and every system saves their registers.
    EXPECT_EQ(features & 7, 7);
#endif
    EXPECT_EQ(info.checks, 15);
    EXPECT_EQ(info.featureBits, features);
    // What the system supports has to be a subset of what the processor reports.
    EXPECT_EQ(info.supportedBits & ~info.featureBits, 0);
    EXPECT_EQ(info.supportedBits & (kFeature3DNow | kFeatureSSE3), 0);
    EXPECT_EQ(info.supportedBits & 7, features & 7);
    EXPECT_GT(std::strlen(info.vendor), 0u);
    EXPECT_LT(std::strlen(info.vendor), sizeof(info.vendor));
    EXPECT_LT(std::strlen(info.modelName), sizeof(info.modelName));
    if ((features & kFeatureSSE3) != 0) {
        EXPECT_NE(features & kFeatureSSE2, 0);
    }
}

TEST(ProcessorProbe, InitializeProbesOnlyStatesStillUnknown)
{
    int const supported = [] {
        ProcessorInfo info;
        // When the probe returns 0, supportedBits is not consulted and no feature counts as
        // supported.
        return _cpuid(&info) == 0 ? 0 : info.supportedBits;
    }();
    {
        ForcedProcessor unknown(2, 2, 2);
        pixelBlitsInitialize();
        EXPECT_EQ(gMMXState, (supported & kFeatureMMX) ? 0 : 1);
        EXPECT_EQ(gSSEState, (supported & kFeatureSSE) ? 0 : 1);
        EXPECT_EQ(gSSE2State, (supported & kFeatureSSE2) ? 0 : 1);
        int const after[3] = {gMMXState, gSSEState, gSSE2State};
        // The second call finds no unknown state, so it has to leave all three as they are.
        pixelBlitsInitialize();
        EXPECT_EQ(gMMXState, after[0]);
        EXPECT_EQ(gSSEState, after[1]);
        EXPECT_EQ(gSSE2State, after[2]);
    }
    {
        // A state that was decided stays, whatever the processor has.
        ForcedProcessor decided(1, 2, 1);
        pixelBlitsInitialize();
        EXPECT_EQ(gMMXState, 1);
        EXPECT_EQ(gSSEState, (supported & kFeatureSSE) ? 0 : 1);
        EXPECT_EQ(gSSE2State, 1);
    }
}

// Every processor path of the block copy gives the bytes of a plain loop and writes nothing
// outside the destination: below 76 bytes, at the threshold, and in whole and partial blocks.
TEST(MemoryCopy, EveryPathCopiesExactlyTheBytes)
{
    std::mt19937 rng(76);
    int const states[][3] = {{2, 2, 2}, {1, 1, 1}, {0, 1, 1}, {0, 0, 0}};
    int const counts[] = {-4, 0, 1, 7, 8, 63, 64, 75, 76, 77, 127, 128, 129, 200, 4099};
    constexpr int kGuard = 16;
    for (auto const& state : states) {
        ForcedProcessor forced(state[0], state[1], state[2]);
        for (int count : counts) {
            for (int dstOffset = 0; dstOffset < 8; ++dstOffset) {
                // The source offset differs from the destination offset in all eight cases, for
                // example 0 with 3 and 1 with 0, so the two are never equally aligned.
                int const srcOffset = (dstOffset * 5 + 3) % 8;
                SCOPED_TRACE(testing::Message() << "count " << count << " offsets " << dstOffset << "/" << srcOffset);
                int const n = count > 0 ? count : 0;
                std::vector<unsigned char> src(static_cast<std::size_t>(n + srcOffset));
                for (auto& b : src)
                    b = static_cast<unsigned char>(rng());
                std::vector<unsigned char> dst(static_cast<std::size_t>(n + dstOffset + 2 * kGuard));
                for (auto& b : dst)
                    b = static_cast<unsigned char>(rng());
                // Taken before the copy, so the random bytes around the run are compared as well.
                std::vector<unsigned char> expected = dst;
                for (int i = 0; i < n; ++i)
                    expected[static_cast<std::size_t>(kGuard + dstOffset + i)] =
                        src[static_cast<std::size_t>(srcOffset + i)];
                memoryCopy(dst.data() + kGuard + dstOffset, src.data() + srcOffset, count);
                ASSERT_EQ(dst, expected);
            }
        }
    }
}

TEST(MemoryCopy, DestinationBelowAnOverlappingSource)
{
    std::vector<unsigned char> bytes(300);
    // Multiples of 7 modulo 256 repeat only after 256 bytes, so bytes copied from a wrong place
    // nearby are noticed.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(i * 7);
    std::vector<unsigned char> expected = bytes;
    for (std::size_t i = 0; i < 250; ++i)
        expected[i] = bytes[i + 50];
    // The source starts 50 bytes above the destination, so the copy must read bytes before it
    // overwrites them. The last 50 bytes keep their values.
    memoryCopy(bytes.data(), bytes.data() + 50, 250);
    EXPECT_EQ(bytes, expected);
}

} // namespace
