// The 1-bit run helpers, the scanner and every 1-bit kernel against a bit-by-bit reference,
// over random rows with a fixed seed. Sources are sized exactly (the sanitizers catch reads
// beyond them); destinations carry guard bytes.

#include "Subsystems/PixelBlitter/BlitFactories.h"
#include "Subsystems/PixelBlitter/OneBit.h"
#include "Subsystems/PixelBlitter/OneBitKernels.h"
#include "Subsystems/PixelBlitter/PixelBlits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

using Vell::DataModelAttributes;

namespace {

using Bytes = std::vector<unsigned char>;

// Bit 0 is the most significant bit of the first byte. For x = 10 this reads byte 1 and shifts
// right by 7 - 2 = 5. x must not be negative.
int bitOf(unsigned char const* row, std::ptrdiff_t x) { return (row[x / 8] >> (7 - x % 8)) & 1; }

// Any nonzero value sets the bit, and the other seven bits of the byte are kept. For x = 10 the
// mask is 0x80 >> 2 = 0x20 in byte 1.
void setBitOf(unsigned char* row, std::ptrdiff_t x, int value)
{
    unsigned char const mask = static_cast<unsigned char>(0x80 >> (x % 8));
    if (value != 0)
        row[x / 8] = static_cast<unsigned char>(row[x / 8] | mask);
    else
        row[x / 8] = static_cast<unsigned char>(row[x / 8] & ~mask);
}

// Random bits made of runs: long runs of one value (whole bytes and words) mixed with noise.
Bytes randomBits(std::size_t bytes, std::mt19937& rng)
{
    Bytes row(bytes);
    std::ptrdiff_t const bits = static_cast<std::ptrdiff_t>(bytes * 8);
    std::ptrdiff_t x = 0;
    int value = static_cast<int>(rng() % 2);
    while (x < bits) {
        std::ptrdiff_t length;
        // A quarter of the runs are 1 to 3 bits long, a quarter 1 to 12, and half 1 to 90, so both
        // short changes within a byte and runs over several words occur.
        switch (rng() % 4) {
        case 0:
            length = 1 + static_cast<std::ptrdiff_t>(rng() % 3);
            break;
        case 1:
            length = 1 + static_cast<std::ptrdiff_t>(rng() % 12);
            break;
        default:
            length = 1 + static_cast<std::ptrdiff_t>(rng() % 90);
            break;
        }
        // The test on x cuts the last run off at the end of the row.
        for (std::ptrdiff_t i = 0; i < length && x < bits; ++i, ++x)
            setBitOf(row.data(), x, value);
        // Neighbouring runs get opposite values, so a run ends exactly where its drawn length
        // ends.
        value ^= 1;
    }
    return row;
}

constexpr std::size_t kGuard = 16;

// A destination bit row with guard bytes; `expected` takes the reference writes.
class BitDestination {
public:
    // Both rows start out identical with random contents. Bits that a kernel must leave alone
    // therefore have a known value, and check() notices when they change.
    BitDestination(std::size_t bytes, std::mt19937& rng) : mBytes(bytes)
    {
        Bytes body = randomBits(bytes, rng);
        mExpected.assign(kGuard, 0x5A);
        mExpected.insert(mExpected.end(), body.begin(), body.end());
        mExpected.insert(mExpected.end(), kGuard, 0x5A);
        mActual = mExpected;
    }
    unsigned char* actual() { return mActual.data() + kGuard; }
    unsigned char* expected() { return mExpected.data() + kGuard; }
    std::ptrdiff_t bits() const { return static_cast<std::ptrdiff_t>(mBytes * 8); }

    // A failed ASSERT returns from this method only, before the bit is written. The calling test
    // goes on until it looks at HasFatalFailure().
    void set(std::ptrdiff_t x, int value)
    {
        ASSERT_GE(x, 0);
        ASSERT_LT(x, bits()) << "the reference writes outside";
        setBitOf(expected(), x, value);
    }
    // Transparent writing: only 1 bits.
    void put(std::ptrdiff_t x, int value, bool onesOnly)
    {
        // With onesOnly a 0 bit leaves the destination bit as it was, which is what a transparent
        // kernel is compared against.
        if (!onesOnly || value != 0)
            set(x, value);
    }

    // Call this after both the reference writes and the kernel. A failure ends this method but not
    // the test, so loops that call it test HasFatalFailure() to stop early.
    void check() const
    {
        for (std::size_t i = 0; i < kGuard; ++i) {
            ASSERT_EQ(mActual[i], 0x5A) << "guard byte before";
            ASSERT_EQ(mActual[kGuard + mBytes + i], 0x5A) << "guard byte after";
        }
        for (std::size_t i = 0; i < mBytes; ++i)
            ASSERT_EQ(static_cast<int>(mActual[kGuard + i]), static_cast<int>(mExpected[kGuard + i])) << "byte " << i;
    }

private:
    std::size_t mBytes;
    Bytes mExpected;
    Bytes mActual;
};

// Rounds up to whole bytes: 0 bits need 0 bytes, 8 need 1 and 9 need 2.
std::size_t bytesFor(std::ptrdiff_t bits) { return static_cast<std::size_t>((bits + 7) / 8); }

TEST(OneBitRuns, GetRunMatchesBitByBit)
{
    std::mt19937 rng(1);
    Bytes const row = randomBits(40, rng);
    std::ptrdiff_t const bits = 320;
    for (std::ptrdiff_t start = 0; start < bits; ++start) {
        for (int maxCount : {1, 2, 7, 8, 9, 31, 32, 33, 40, 64, 65, 100, 1000}) {
            // The row has 40 bytes, so a longer request would need bits that do not exist.
            if (start + maxCount > bits)
                continue;
            // Exactly the bytes that hold the maxCount bits.
            Bytes window(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(bytesFor(start + maxCount)));
            // The first bit fixes the value of the run. The count ends at the first different bit
            // or at maxCount, whichever comes first.
            int expectedValue = bitOf(window.data(), start);
            int expected = 0;
            while (expected < maxCount && bitOf(window.data(), start + expected) == expectedValue)
                ++expected;
            // getRun takes the cursor, the bit position and the value by reference: the first two
            // say where to start and are moved past the run, the third receives the bit value.
            unsigned char const* cursor = window.data() + start / 8;
            int bitPos = static_cast<int>(start % 8);
            int value = -1;
            int const n = OneBit::getRun(cursor, bitPos, value, maxCount);
            ASSERT_EQ(n, expected) << "start " << start << " max " << maxCount;
            ASSERT_EQ(value, expectedValue);
            // Comparing as one bit index checks both parts of the position together. A run of 5
            // from bit 6 must end at byte 1, bit 3, since 8 + 3 = 6 + 5.
            ASSERT_EQ((cursor - window.data()) * 8 + bitPos, start + n) << "position after the run";
            ASSERT_TRUE(bitPos >= 0 && bitPos < 8);
        }
    }

    // The documented cases.
    unsigned char const twoBytes[] = {0x1F, 0x00};
    unsigned char const* cursor = twoBytes;
    int bitPos = 3, value = -1;
    // 0x1F is 00011111, so five 1 bits follow from bit 3. The 0 at the start of the next byte ends
    // the run well before the limit of 100, and the cursor moves on to that byte.
    EXPECT_EQ(OneBit::getRun(cursor, bitPos, value, 100), 5);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(cursor, twoBytes + 1);
    EXPECT_EQ(bitPos, 0);
    cursor = twoBytes;
    bitPos = 3;
    // Here the limit ends the run inside the byte, so the cursor stays and only the bit position
    // moves, from 3 to 5.
    EXPECT_EQ(OneBit::getRun(cursor, bitPos, value, 2), 2);
    EXPECT_EQ(cursor, twoBytes);
    EXPECT_EQ(bitPos, 5);

    Bytes zeros(41, 0);
    // The 1 bit after 40 zero bytes ends the run at 40 * 8 = 320. Without it the limit of 1000
    // would let the scan go past the array.
    zeros[40] = 0x80;
    cursor = zeros.data();
    bitPos = 0;
    EXPECT_EQ(OneBit::getRun(cursor, bitPos, value, 1000), 320);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(cursor, zeros.data() + 40);
    EXPECT_EQ(bitPos, 0);
    cursor = zeros.data();
    // bitPos is still 0 from the previous call. The 30 bits are 3 whole bytes and 6 bits.
    EXPECT_EQ(OneBit::getRun(cursor, bitPos, value, 30), 30);
    EXPECT_EQ(cursor, zeros.data() + 3);
    EXPECT_EQ(bitPos, 6);
}

// putRun, copyRun, transparentCopyRun, copy and the free 1-bit kernels: every pair of bit
// offsets 0..15, counts 0..70 and a few long ones.
TEST(OneBitRuns, WritersMatchBitByBit)
{
    std::mt19937 rng(2);
    std::vector<int> counts;
    for (int n = 0; n <= 70; ++n)
        counts.push_back(n);
    for (int n : {127, 128, 129, 300})
        counts.push_back(n);
    for (int n : counts) {
        for (int dstBit = 0; dstBit < 16; ++dstBit) {
            SCOPED_TRACE(testing::Message() << "count " << n << " destination bit " << dstBit);
            int const value = static_cast<int>(rng() % 3); // 2 counts as 1
            // The two bytes beyond the run hold random bits, so a write past its end is noticed
            // there even before it reaches the guard bytes.
            BitDestination put(bytesFor(dstBit + n) + 2, rng);
            for (int k = 0; k < n; ++k)
                put.set(dstBit + k, value != 0);
            OneBit::putRun(put.actual(), value, dstBit, n);
            put.check();

            // The long counts use source bits 0, 5, 10 and 15 only, which keeps the running time
            // down.
            for (int srcBit = 0; srcBit < 16; srcBit += (n > 70 ? 5 : 1)) {
                SCOPED_TRACE(testing::Message() << "source bit " << srcBit);
                Bytes src = randomBits(bytesFor(srcBit + n), rng);
                BitDestination copied(bytesFor(dstBit + n) + 2, rng);
                BitDestination ored(bytesFor(dstBit + n) + 2, rng);
                BitDestination blocked(bytesFor(dstBit + n) + 2, rng);
                for (int k = 0; k < n; ++k) {
                    int const b = bitOf(src.data(), srcBit + k);
                    copied.set(dstBit + k, b);
                    blocked.set(dstBit + k, b);
                    // The transparent copy ORs the source in: where the source bit is 0 the random
                    // destination bit has to survive.
                    ored.put(dstBit + k, b, true);
                }
                OneBit::copyRun(src.data(), srcBit, copied.actual(), dstBit, n);
                OneBit::transparentCopyRun(src.data(), srcBit, ored.actual(), dstBit, n);
                // copy takes the destination first, while copyRun and transparentCopyRun take the
                // source first. All three read the same bits here.
                OneBit::copy(blocked.actual(), dstBit, src.data(), srcBit, n);
                copied.check();
                ored.check();
                blocked.check();
                // The ASSERTs inside check() return from check() alone, so without this test one
                // mismatch would be reported again for the following combinations.
                if (HasFatalFailure())
                    return;
            }
        }
        // The free kernels start at bit 0 of their first byte.
        Bytes src = randomBits(bytesFor(n), rng);
        // The spare byte behind the run shows whether a kernel changes bits beyond bit n - 1, on
        // top of those left over in the last byte.
        BitDestination copied(bytesFor(n) + 1, rng);
        BitDestination drawn(bytesFor(n) + 1, rng);
        int const value = static_cast<int>(rng() % 3);
        for (int k = 0; k < n; ++k) {
            copied.set(k, bitOf(src.data(), k));
            drawn.set(k, value != 0);
        }
        pixelCopy1(copied.actual(), src.data(), n);
        pixelDraw1(drawn.actual(), static_cast<unsigned char>(value), n);
        copied.check();
        drawn.check();
    }

    // The documented cases.
    Bytes row(4, 0);
    // Bits 5 to 16 are set: three in the first byte, eight in the second and one in the third.
    OneBit::putRun(row.data(), 1, 5, 12);
    EXPECT_EQ(row, (Bytes{0x07, 0xFF, 0x80, 0x00}));
    Bytes ones(3, 0xFF);
    // Bits 9 to 11 are cleared, which turns the middle byte into 10001111.
    OneBit::putRun(ones.data(), 0, 9, 3);
    EXPECT_EQ(ones, (Bytes{0xFF, 0x8F, 0xFF}));
    Bytes dst(3, 0x07);
    Bytes src = {0xA5, 0xF8};
    // The run fills bits 8 to 20. The third byte takes the five 1 bits at the top of 0xF8 and
    // keeps its own low three bits from 0x07, so it becomes 0xFF.
    OneBit::copy(dst.data(), 8, src.data(), 0, 13);
    EXPECT_EQ(dst, (Bytes{0x07, 0xA5, 0xFF}));
    Bytes drawn(2, 0);
    pixelDraw1(drawn.data(), 2, 3);
    EXPECT_EQ(drawn, (Bytes{0xE0, 0x00}));
    // A negative count writes nothing, so the three bits drawn before stay set.
    pixelDraw1(drawn.data(), 0, -3);
    EXPECT_EQ(drawn, (Bytes{0xE0, 0x00}));
}

TEST(OneBitScanner, RunsMatchBitByBit)
{
    std::mt19937 rng(3);
    for (int trial = 0; trial < 300; ++trial) {
        // The width can be 0, which gives an empty row. The scanner must then still answer with a
        // count of width - x.
        int const width = static_cast<int>(rng() % 200);
        Bytes row = randomBits(bytesFor(width), rng);
        // Bits past the width are not read: they may be anything.
        std::unique_ptr<Vell::BitonalScanner> scanner(newBitonalScanner(width));
        ASSERT_NE(scanner, nullptr);
        scanner->setRow(row.data());
        int x = 0;
        int runStart = 0; // start of the last run the scanner reached
        // Goes up to two positions beyond the width, to cover questions at and past the end of the
        // row.
        while (x <= width + 2) {
            SCOPED_TRACE(testing::Message() << "width " << width << " x " << x);
            int value = -1;
            int const n = scanner->getRun(x, value);
            if (x >= width) {
                // From the end on, the count is 0 or negative: width 10 and x 12 give -2. The
                // value is that of the last pixel, so it is compared only when the row has one.
                EXPECT_EQ(n, width - x);
                if (width > 0) {
                    EXPECT_EQ(value, bitOf(row.data(), width - 1));
                }
            } else {
                int const bit = bitOf(row.data(), x);
                int end = x;
                while (end < width && bitOf(row.data(), end) == bit)
                    ++end;
                // x can land in the middle of a run. The scanner counts from x to the end of the
                // run, but the start is needed for the question about an earlier position below.
                runStart = x;
                while (runStart > 0 && bitOf(row.data(), runStart - 1) == bit)
                    --runStart;
                ASSERT_EQ(value, bit);
                ASSERT_EQ(n, end - x);
                // Asking again within the current run gives the same answer.
                int again = -1;
                ASSERT_EQ(scanner->getRun(x, again), end - x);
                ASSERT_EQ(again, bit);
                // A position before the current run gives 0 and leaves value.
                if (runStart > 0) {
                    // 7 is neither bit value, so a scanner that writes to the argument is noticed.
                    int before = 7;
                    ASSERT_EQ(scanner->getRun(runStart - 1, before), 0);
                    ASSERT_EQ(before, 7);
                }
            }
            // Steps of 1 to 9 visit long runs several times and jump over short ones, so the
            // scanner has to find its place across several colour changes.
            x += 1 + static_cast<int>(rng() % 9);
        }
    }

    // The documented case.
    Bytes const doc = {0xF0, 0x30};
    // With a width of 12 the bits form three runs: 1s at 0 to 3, 0s at 4 to 9 and 1s at 10 and 11.
    // The four 0 bits after them lie outside the row.
    OneBitScanner scanner(12);
    scanner.setRow(doc.data());
    int value = -1;
    EXPECT_EQ(scanner.getRun(0, value), 4);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(scanner.getRun(2, value), 2);
    EXPECT_EQ(scanner.getRun(5, value), 5);
    EXPECT_EQ(value, 0);
    value = 9;
    // Position 1 lies before the current run, which starts at 4, so the count is 0 and the value
    // stays 9.
    EXPECT_EQ(scanner.getRun(1, value), 0);
    EXPECT_EQ(value, 9);
    EXPECT_EQ(scanner.getRun(10, value), 2);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(scanner.getRun(12, value), 0);
}

// ---- The 1-bit kernels ----------------------------------------------------------------------

class OneBitKernels : public testing::TestWithParam<bool> {
protected:
    bool transparent() const { return GetParam(); }
    // The two modes use different seeds. GoogleTest builds a new fixture for each test, so the
    // sequence does not depend on which other tests ran.
    std::mt19937 rng{GetParam() ? 11u : 12u};
};

// Fills one destination run from two blits and compares it with a bit-by-bit reference.
// Progressions 0 and 1 read along a source row, 2 and 3 read down a source column, and 1 and 3
// fill the destination from its last bit backwards.
TEST_P(OneBitKernels, StitchersMatchBitByBit)
{
    bool const onesOnly = transparent();
    for (int progression = 0; progression < 4; ++progression) {
        SCOPED_TRACE(testing::Message() << "progression " << progression);
        std::unique_ptr<Vell::RowStitcher> stitcher(newRowStitcher(
            DataModelAttributes::kBits1, static_cast<Vell::RowStitcher::Progression>(progression), onesOnly, nullptr));
        ASSERT_NE(stitcher, nullptr);
        // Even the column progressions give no ColumnStitcher for 1-bit data, so everything below
        // goes through the RowStitcher interface.
        EXPECT_EQ(dynamic_cast<Vell::ColumnStitcher*>(stitcher.get()), nullptr);
        bool const column = progression >= 2;
        for (int offset = 0; offset <= 7; ++offset) {
            for (int n = 0; n <= 70; ++n) {
                SCOPED_TRACE(testing::Message() << "offset " << offset << " count " << n);
                // The first blit takes 0 to n bits and the second the rest, so either one can be
                // empty. The n + 1 also avoids a remainder by zero when n is 0.
                int const first = static_cast<int>(rng() % static_cast<unsigned>(n + 1));
                int const counts[2] = {first, n - first};
                int const starts[2] = {static_cast<int>(rng() % 8), static_cast<int>(rng() % 8)};
                BitDestination dst(bytesFor(offset + n) + 1, rng);
                bool const reversed = progression == 1 || progression == 3;
                // For offset 3 and n 10 a reversed progression starts at bit 12 and goes down to
                // bit 3.
                std::ptrdiff_t index = reversed ? offset + n - 1 : offset;
                std::ptrdiff_t const step = reversed ? -1 : 1;
                int const rowBytes = 12;
                if (!column) {
                    int const blockRow = static_cast<int>(rng() % 3);
                    // Each row has 96 bits and the highest one read is 7 + 69 = 76, so a blit
                    // stays within its row.
                    Bytes src = randomBits(static_cast<std::size_t>(3 * rowBytes), rng);
                    // The second argument selects the source row here. In the column branch it is
                    // the bit column instead.
                    stitcher->setSourceIncrement(rowBytes, blockRow);
                    stitcher->setDestination(dst.actual(), offset, n);
                    for (int b = 0; b < 2; ++b) {
                        for (int k = 0; k < counts[b]; ++k)
                            dst.put(index + step * k, bitOf(src.data(), blockRow * rowBytes * 8 + starts[b] + k),
                                    onesOnly);
                        // The reference carries its position over to the next block, as the
                        // stitcher must do between two blits with no new setDestination.
                        index += step * counts[b];
                        stitcher->blit(src.data(), starts[b], counts[b]);
                    }
                } else {
                    int const sourceColumn = static_cast<int>(rng() % (rowBytes * 8));
                    // A column blit reads one bit per row, up to row 7 + 69 = 76, so 80 rows are
                    // enough.
                    Bytes src = randomBits(static_cast<std::size_t>(80 * rowBytes), rng);
                    stitcher->setSourceIncrement(rowBytes, sourceColumn);
                    stitcher->setDestination(dst.actual(), offset, n);
                    for (int b = 0; b < 2; ++b) {
                        for (int k = 0; k < counts[b]; ++k)
                            dst.put(index + step * k, bitOf(src.data(), (starts[b] + k) * rowBytes * 8 + sourceColumn),
                                    onesOnly);
                        index += step * counts[b];
                        stitcher->blit(src.data(), starts[b], counts[b]);
                    }
                }
                dst.check();
                if (HasFatalFailure())
                    return;
            }
        }
    }
}

// Copies part of a source row into a destination row or down a destination column. The source row
// and the destination increment are both set before each copy.
TEST_P(OneBitKernels, SplittersMatchBitByBit)
{
    bool const onesOnly = transparent();
    for (int progression = 0; progression < 4; ++progression) {
        SCOPED_TRACE(testing::Message() << "progression " << progression);
        std::unique_ptr<Vell::RowSplitter> splitter(newRowSplitter(
            DataModelAttributes::kBits1, static_cast<Vell::RowSplitter::Progression>(progression), onesOnly, nullptr));
        ASSERT_NE(splitter, nullptr);
        EXPECT_EQ(dynamic_cast<Vell::ColumnSplitter*>(splitter.get()), nullptr);
        bool const column = progression >= 2;
        // Progression 0 is the forward one for rows and 2 for columns. The other two mirror the
        // source.
        bool const forward = progression == (column ? 2 : 0);
        for (int offset = 0; offset <= 7; ++offset) {
            for (int n = 0; n <= 70; ++n) {
                SCOPED_TRACE(testing::Message() << "offset " << offset << " count " << n);
                int const sourceIndex = static_cast<int>(rng() % 8);
                // Up to three source bits remain after the part. This tells a mirror of the whole
                // row from a mirror of just the copied part.
                int const length = sourceIndex + n + static_cast<int>(rng() % 4);
                Bytes src = randomBits(bytesFor(length), rng);
                // Both 1-bit splitters mirror the whole source row when reversed.
                auto sourceBit = [&](int k) {
                    // In a row of 20 bits, index 3 reversed starts at bit 20 - 1 - 3 = 16 and goes
                    // down.
                    return bitOf(src.data(), forward ? sourceIndex + k : length - 1 - sourceIndex - k);
                };
                splitter->setSourceRow(src.data(), length);
                if (!column) {
                    BitDestination dst(bytesFor(offset + n) + 1, rng);
                    for (int k = 0; k < n; ++k)
                        dst.put(offset + k, sourceBit(k), onesOnly);
                    // The expected bits of a row progression do not use the increment, so these
                    // large values must have no effect.
                    splitter->setDestinationIncrement(1000, 1000);
                    splitter->copy(dst.actual(), offset, sourceIndex, n);
                    dst.check();
                } else {
                    int const width = 8 + static_cast<int>(rng() % 40);
                    // Destination rows start on whole bytes: a width of 13 bits takes 2 bytes.
                    int const stride = (width + 7) / 8;
                    int const destinationColumn = static_cast<int>(rng() % static_cast<unsigned>(width));
                    // One row more than needed, so a write to the row after the last one falls on
                    // checked bits.
                    BitDestination dst(static_cast<std::size_t>((offset + n + 1) * stride), rng);
                    for (int k = 0; k < n; ++k)
                        dst.put(static_cast<std::ptrdiff_t>(offset + k) * stride * 8 + destinationColumn, sourceBit(k),
                                onesOnly);
                    // The increment is given as a width in pixels, from which the splitter has to
                    // get the byte stride. The column pixel copier further down takes the stride
                    // in bytes.
                    splitter->setDestinationIncrement(width, destinationColumn);
                    splitter->copy(dst.actual(), offset, sourceIndex, n);
                    dst.check();
                }
                if (HasFatalFailure())
                    return;
            }
        }
    }
}

// Checks copy and draw of one copier at destination bits 0 to 15. The transparent mode affects the
// reference for copy, but not the one for draw.
TEST_P(OneBitKernels, CopiersMatchBitByBit)
{
    bool const onesOnly = transparent();
    std::unique_ptr<Vell::PixelCopier> copier(newPixelCopier(DataModelAttributes::kBits1, onesOnly, nullptr));
    ASSERT_NE(copier, nullptr);
    for (int offset = 0; offset < 16; ++offset) {
        for (int n = 0; n <= 70; ++n) {
            SCOPED_TRACE(testing::Message() << "offset " << offset << " count " << n);
            // Both indices byte-aligned now and then, to take the whole-byte path.
            int const sourceIndex = offset % 8 == 0 && rng() % 2 == 0 ? 8 : static_cast<int>(rng() % 16);
            Bytes src = randomBits(bytesFor(sourceIndex + n), rng);
            BitDestination dst(bytesFor(offset + n) + 1, rng);
            for (int k = 0; k < n; ++k)
                dst.put(offset + k, bitOf(src.data(), sourceIndex + k), onesOnly);
            copier->copy(dst.actual(), offset, src.data(), sourceIndex, n);
            dst.check();

            // draw writes 0 bits too, for a transparent copier as well.
            Vell::ImagePixel pixel(DataModelAttributes::kPixelBitonal);
            // The value is 0, 1 or 2, and 2 has to draw 1 bits just as 1 does.
            pixel.data()[0] = static_cast<unsigned char>(rng() % 3);
            BitDestination drawn(bytesFor(offset + n) + 1, rng);
            for (int k = 0; k < n; ++k)
                drawn.set(offset + k, pixel.data()[0] != 0);
            copier->draw(drawn.actual(), offset, pixel, n);
            drawn.check();
            if (HasFatalFailure())
                return;
        }
    }
}

// Column pixel copiers have no transparent form.
TEST(OneBitColumnCopier, MatchesBitByBit)
{
    std::mt19937 rng(13);
    for (int progression = 0; progression < 4; ++progression) {
        SCOPED_TRACE(testing::Message() << "progression " << progression);
        std::unique_ptr<Vell::PixelColumnCopier> copier(newPixelColumnCopier(
            DataModelAttributes::kBits1, static_cast<Vell::RowStitcher::Progression>(progression)));
        ASSERT_NE(copier, nullptr);
        // Progression 2 alone runs forward. The row progressions 0 and 1 are accepted by the
        // factory too and are expected to act like the reversed one.
        bool const forward = progression == 2;
        for (int offset = 0; offset <= 7; ++offset) {
            for (int n = 0; n <= 70; ++n) {
                SCOPED_TRACE(testing::Message() << "offset " << offset << " count " << n);
                int const strideBytes = 1 + static_cast<int>(rng() % 6);
                int const column = static_cast<int>(rng() % static_cast<unsigned>(strideBytes * 8));
                int const sourceIndex = static_cast<int>(rng() % 8);
                Bytes src = randomBits(bytesFor(sourceIndex + n), rng);
                BitDestination dst(static_cast<std::size_t>((offset + n + 1) * strideBytes), rng);
                for (int k = 0; k < n; ++k) {
                    // Reversed, this mirrors just the n copied bits, unlike the splitters, which
                    // mirror the whole row. Index 4 and n 3 read bits 6, 5 and 4.
                    int const from = forward ? sourceIndex + k : sourceIndex + n - 1 - k;
                    dst.set(static_cast<std::ptrdiff_t>(offset + k) * strideBytes * 8 + column,
                            bitOf(src.data(), from));
                }
                copier->setDestinationIncrement(strideBytes, column);
                copier->copy(dst.actual(), offset, src.data(), sourceIndex, n);
                dst.check();
                if (HasFatalFailure())
                    return;
            }
        }
    }
}

// testing::Bool() runs each OneBitKernels test once with false and once with true. The lambda
// turns the flag into a readable name suffix.
INSTANTIATE_TEST_SUITE_P(Transparency, OneBitKernels, testing::Bool(),
                         [](testing::TestParamInfo<bool> const& info) { return info.param ? "transparent" : "plain"; });

// Cases that pin the 1-bit conventions independently of the reference.
TEST(OneBitKernelCases, DocumentedCases)
{
    // A reversed row splitter mirrors the source row: source bits 13, 12, 11, 10 into
    // destination bits 10 .. 13.
    Bytes src = {0x00, 0x28}; // bits 10 and 12 set
    OneBitRowSplitter splitter(Vell::RowSplitter::kRowReversed);
    Bytes dst(3, 0);
    splitter.setSourceRow(src.data(), 16);
    // The row length of 16 and the index 2 give 16 - 1 - 2 = 13 as the first source bit.
    splitter.copy(dst.data(), 10, 2, 4);
    EXPECT_EQ(dst, (Bytes{0x00, 0x14, 0x00})); // destination bits 11 and 13

    // A reversed column pixel copier writes source bits 6, 5, 4 into rows 0, 1, 2.
    OneBitColumnPixelCopier column(Vell::RowStitcher::kColumnReversed);
    Bytes bits = {0x02}; // bit 6 set
    Bytes block(4, 0);
    // With a stride of one byte and column 0, each byte of the block is a row and its pixel is the
    // top bit.
    column.setDestinationIncrement(1, 0);
    column.copy(block.data(), 0, bits.data(), 4, 3);
    EXPECT_EQ(block, (Bytes{0x80, 0x00, 0x00, 0x00}));

    // Blits of 10 and 6 bits fill destination bits 15 .. 6 and then 5 .. 0.
    OneBitRightLeftRowStitcher stitcher;
    Bytes source = {0xFF, 0xC0, 0x00}; // bits 0 .. 9 set
    Bytes out(2, 0);
    stitcher.setSourceIncrement(3, 0);
    stitcher.setDestination(out.data(), 0, 16);
    // The ten 1 bits fill the whole second byte and the lowest two bits of the first, hence 0x03
    // and 0xFF.
    stitcher.blit(source.data(), 0, 10);
    EXPECT_EQ(out, (Bytes{0x03, 0xFF}));
    // Source bits 8 and 9 are the two 1 bits and go to destination bits 5 and 4. This adds 0x0C to
    // the 0x03 already there, and the four 0 bits clear bits 3 to 0.
    stitcher.blit(source.data(), 8, 6); // two 1 bits then four 0 bits
    EXPECT_EQ(out, (Bytes{0x0F, 0xFF}));
}

} // namespace
