// Every stitcher, splitter, pixel copier and column pixel copier of the byte-addressed widths
// against the one reference model, over random rows with a fixed seed: all progressions,
// destination offsets 0 to 7, counts 0 to 70, plain, keyed and alpha transparency.

#include "BlitFamilies.h"
#include "BlitReference.h"
#include "TestSupport.h"

#include "Subsystems/PixelBlitter/BlitFactories.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

using namespace BlitReference;
using Vell::DataModelAttributes;

namespace {

// These limits also size the source buffers below, so raising them enlarges the buffers along with
// the sweep.
constexpr int kMaxCount = 70;
constexpr int kMaxOffset = 7;

// The key bytes are the first values drawn from the generator, so adding a draw here shifts all
// the random rows that follow.
Rule makeRule(std::size_t size, Mode mode, std::mt19937& rng)
{
    Rule rule;
    rule.mode = mode;
    rule.size = size;
    rule.key.resize(size);
    for (unsigned char& b : rule.key)
        b = static_cast<unsigned char>(rng());
    return rule;
}

// The key pixel handed to the factories: a keyed 32-bit request names pixel type 3, an alpha
// request pixel type 9.
Vell::ImagePixel keyPixel(Rule const& rule)
{
    // Width 1 has no case of its own: it goes through the default branch and keeps this type.
    DataModelAttributes::PixelType type = DataModelAttributes::kPixel8;
    switch (rule.size) {
    case 2:
        type = DataModelAttributes::kPixel16;
        break;
    case 4:
        type = rule.mode == Mode::kAlpha ? DataModelAttributes::kPixelRgba : DataModelAttributes::kPixel32;
        break;
    case 8:
        type = DataModelAttributes::kPixel64;
        break;
    case 16:
        type = DataModelAttributes::kPixel128;
        break;
    default:
        break;
    }
    Vell::ImagePixel pixel(type);
    // The factories and the reference must agree on the transparent value, so the key pixel gets
    // exactly the bytes of rule.key.
    std::memcpy(pixel.data(), rule.key.data(), rule.size);
    return pixel;
}

using Params = std::tuple<std::size_t, Mode>;

// googletest accepts only letters, digits and underscores in a test name, so the width comes out
// as a prefix such as "32bit_" for size 4, and spaces in the mode name become underscores.
std::string paramName(testing::TestParamInfo<Params> const& info)
{
    std::string name = std::to_string(std::get<0>(info.param) * 8) + "bit_";
    for (char c : std::string(modeName(std::get<1>(info.param))))
        name += c == ' ' ? '_' : c;
    return name;
}

// Fixture shared by the four width-based suites. Each suite is an alias of it, which lets
// googletest give each one its own parameter list. A test builds the expected pixels in a
// Destination with put, runs the kernel on the same object's actual buffer, then calls check.
class Family : public testing::TestWithParam<Params> {
protected:
    void SetUp() override
    {
        size = std::get<0>(GetParam());
        mode = std::get<1>(GetParam());
        // The seed depends on the parameters alone, so a failing case repeats when it is run by
        // itself: size 4 starts from 1040 plus the mode's number. The generator must be seeded
        // before makeRule draws the key from it.
        rng.seed(static_cast<unsigned>(1000 + size * 10 + static_cast<int>(mode)));
        rule = makeRule(size, mode, rng);
        key = keyPixel(rule);
    }

    // The width as a signed number, so that offsets computed with ptrdiff_t do not mix signed and
    // unsigned operands.
    std::ptrdiff_t sz() const { return static_cast<std::ptrdiff_t>(size); }

    std::size_t size = 1;
    Mode mode = Mode::kPlain;
    std::mt19937 rng;
    Rule rule;
    // The type here is a placeholder; SetUp assigns the real key pixel.
    Vell::ImagePixel key{DataModelAttributes::kPixel8};
};

// ---- Stitchers ------------------------------------------------------------------------------

using Stitchers = Family;

// Builds one stitcher per progression and reuses it for all offsets and counts, so state left over
// from one row would show up in the next. Row forms take consecutive pixels from one row of a
// block, column forms take one pixel from each source row.
TEST_P(Stitchers, MatchTheReference)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    Rule plain = rule;
    plain.mode = Mode::kPlain;
    for (int progression = 0; progression < 4; ++progression) {
        SCOPED_TRACE(testing::Message() << "progression " << progression);
        // Keyed and alpha modes both ask for a transparent stitcher; the type of the key pixel
        // tells them apart.
        std::unique_ptr<Vell::RowStitcher> stitcher(
            BlitFamilies::stitcher(size, progression, mode != Mode::kPlain, key));
        ASSERT_NE(stitcher, nullptr);
        bool const column = progression >= 2;
        auto* withAdjacent = dynamic_cast<Vell::ColumnStitcher*>(stitcher.get());
        // Only the plain column forms have an adjacent destination.
        EXPECT_EQ(withAdjacent != nullptr, column && mode == Mode::kPlain);
        // Holds the most recent adjacent row until the progression ends. If the stitcher still
        // wrote to it on a later row, the write would land in live memory where check can look,
        // not in a freed buffer.
        std::unique_ptr<Destination> lastAdjacent;

        for (int offset = 0; offset <= kMaxOffset; ++offset) {
            for (int n = 0; n <= kMaxCount; ++n) {
                SCOPED_TRACE(testing::Message() << "offset " << offset << " count " << n);
                // Two blits make up the row; the index carries from one to the next.
                int const first = static_cast<int>(rng() % static_cast<unsigned>(n + 1));
                // first lies between 0 and n, so either blit may be empty, and with n = 0 both
                // are.
                int const counts[2] = {first, n - first};
                int const starts[2] = {static_cast<int>(rng() % 8), static_cast<int>(rng() % 8)};
                // The four pixels past offset + n get no put, so the stitcher is expected to leave
                // them alone.
                Destination dst(static_cast<std::size_t>(offset + n + 4), size, rng);

                if (!column) {
                    // This makes 80 pixels. A blit starts at 7 at most and takes at most 70, so it
                    // ends by pixel 77 and stays inside its row.
                    std::ptrdiff_t const rowPixels = kMaxOffset + kMaxCount + 3;
                    // The expected row start uses whole pixels, so the stitcher has to drop the
                    // remainder: at size 4 the increment is 323 bytes, which counts as 80 pixels.
                    int const rowBytes = static_cast<int>(rowPixels * sz() + sz() - 1); // not a whole number of pixels
                    int const blockRow = static_cast<int>(rng() % 3);
                    auto src = randomPixels(static_cast<std::size_t>(3 * rowBytes) / size, rule, rng);
                    // The second argument means the row within the block here, but the source
                    // column for the column forms below. Both setters come before the blits.
                    stitcher->setSourceIncrement(rowBytes, blockRow);
                    stitcher->setDestination(dst.actual(), offset, n);
                    // Progression 1 fills the row from its far end. With offset 2, n 5 and a first
                    // blit of 3, the first blit writes 6, 5, 4 and the second goes on with 3, 2.
                    std::ptrdiff_t index = progression == 1 ? offset + n - 1 : offset;
                    std::ptrdiff_t const step = progression == 0 ? 1 : -1;
                    for (int b = 0; b < 2; ++b) {
                        for (int k = 0; k < counts[b]; ++k) {
                            std::ptrdiff_t const from = blockRow * rowPixels + starts[b] + k;
                            dst.put(index + step * k, pixelAt(src, from, size), rule);
                        }
                        // Mirrors the position the stitcher must keep for itself, since blit is
                        // given no destination index.
                        index += step * counts[b];
                        stitcher->blit(src.data(), starts[b], counts[b]);
                    }
                } else {
                    std::ptrdiff_t const stride = 13;
                    int const rowBytes = static_cast<int>(stride * sz() + sz() - 1);
                    // Gives columns 1 to 11 of 13, so the neighbour on either side lies in the
                    // same source row.
                    std::ptrdiff_t const sourceColumn = 1 + static_cast<std::ptrdiff_t>(rng() % (stride - 2));
                    // There are 78 rows of 13 pixels, and the highest row read is 7 + 69 = 76.
                    auto src = randomPixels(static_cast<std::size_t>((kMaxOffset + kMaxCount + 1) * stride), rule, rng);
                    std::unique_ptr<Destination> adjacent;
                    int side = 0;
                    // About half of the plain column rows go without an adjacent destination, so
                    // the stitcher keeps switching between the two cases.
                    if (withAdjacent != nullptr && rng() % 2 == 0) {
                        adjacent = std::make_unique<Destination>(dst.pixels(), size, rng);
                        side = rng() % 2 == 0 ? 1 : -1;
                    }
                    stitcher->setSourceIncrement(rowBytes, static_cast<int>(sourceColumn));
                    stitcher->setDestination(dst.actual(), offset, n);
                    // This has to follow setDestination, which drops an adjacent destination set
                    // earlier.
                    if (adjacent)
                        withAdjacent->setAdjacentDestination(adjacent->actual(), side);
                    std::ptrdiff_t index = progression == 3 ? offset + n - 1 : offset;
                    std::ptrdiff_t const step = progression == 2 ? 1 : -1;
                    for (int b = 0; b < 2; ++b) {
                        for (int k = 0; k < counts[b]; ++k) {
                            // Each step moves down one source row. With start 2, k 3 and column 5
                            // the pixel is 5 * 13 + 5 = 70, and side -1 takes the adjacent one
                            // from 69.
                            std::ptrdiff_t const from = (starts[b] + k) * stride + sourceColumn;
                            dst.put(index + step * k, pixelAt(src, from, size), rule);
                            if (adjacent)
                                adjacent->put(index + step * k, pixelAt(src, from + side, size), plain);
                        }
                        index += step * counts[b];
                        stitcher->blit(src.data(), starts[b], counts[b]);
                    }
                    if (adjacent) {
                        adjacent->check();
                        // Moving the row keeps its buffer at the same address, where a stale
                        // pointer in the stitcher would still aim.
                        lastAdjacent = std::move(adjacent);
                    } else if (lastAdjacent) {
                        // setDestination dropped the adjacent row of an earlier row.
                        lastAdjacent->check();
                    }
                }
                dst.check();
                // A fatal assertion inside a helper only leaves that helper, so the sweep has to
                // stop itself, or one fault would be reported for thousands of rows.
                if (HasFatalFailure())
                    return;
            }
        }
    }
}

// ---- Splitters ------------------------------------------------------------------------------

using Splitters = Family;

// The reverse of the stitcher test: one source row is written along a destination row or down a
// destination column. A single splitter per progression serves the whole sweep, with a new source
// row set before each copy.
TEST_P(Splitters, MatchTheReference)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    Rule plain = rule;
    plain.mode = Mode::kPlain;
    // Plain splitters mirror the whole source row; keyed ones reverse within the window.
    bool const mirror = mode == Mode::kPlain;
    for (int progression = 0; progression < 4; ++progression) {
        SCOPED_TRACE(testing::Message() << "progression " << progression);
        std::unique_ptr<Vell::RowSplitter> splitter(
            BlitFamilies::splitter(size, progression, mode != Mode::kPlain, key));
        ASSERT_NE(splitter, nullptr);
        bool const column = progression >= 2;
        auto* withAdjacent = dynamic_cast<Vell::ColumnSplitter*>(splitter.get());
        EXPECT_EQ(withAdjacent != nullptr, column && mode == Mode::kPlain);

        for (int offset = 0; offset <= kMaxOffset; ++offset) {
            for (int n = 0; n <= kMaxCount; ++n) {
                SCOPED_TRACE(testing::Message() << "offset " << offset << " count " << n);
                int const sourceIndex = static_cast<int>(rng() % 8);
                // Up to three pixels follow the window, which makes mirroring the whole row differ
                // from reversing the window.
                int const length = sourceIndex + n + static_cast<int>(rng() % 4);
                auto src = randomPixels(static_cast<std::size_t>(length), rule, rng);
                bool const forward = progression == (column ? 2 : 0);
                // With sourceIndex 2, n 4 and length 9, a mirrored row starts at 9 - 1 - 2 = 6 and
                // reads 6, 5, 4, 3, while a reversed window starts at 5 and reads 5, 4, 3, 2. For
                // n = 0 this can be -1, but then nothing is read.
                std::ptrdiff_t const first =
                    forward ? sourceIndex : (mirror ? length - 1 - sourceIndex : sourceIndex + n - 1);
                std::ptrdiff_t const step = forward ? 1 : -1;

                if (!column) {
                    Destination dst(static_cast<std::size_t>(offset + n + 4), size, rng);
                    // The destination index rises in both directions; only the order of reading
                    // the source changes.
                    for (int k = 0; k < n; ++k)
                        dst.put(offset + k, pixelAt(src, first + step * k, size), rule);
                    splitter->setSourceRow(src.data(), length);
                    splitter->setDestinationIncrement(1000, 1000); // row forms ignore it
                    splitter->copy(dst.actual(), offset, sourceIndex, n);
                    dst.check();
                } else {
                    std::ptrdiff_t const stride = 11;
                    // Columns 1 to 9 of 11 leave room for the adjacent pixel on either side
                    // without crossing into another row.
                    std::ptrdiff_t const destinationColumn = 1 + static_cast<std::ptrdiff_t>(rng() % (stride - 2));
                    Destination dst(static_cast<std::size_t>((offset + n + 1) * stride), size, rng);
                    std::vector<unsigned char> adjacentRow;
                    // Zero means that no neighbour pixels are expected. An adjacent row given in
                    // an earlier pass must no longer take effect then, and its buffer is gone as
                    // well.
                    int side = 0;
                    splitter->setSourceRow(src.data(), length);
                    if (withAdjacent != nullptr && rng() % 2 == 0) {
                        // The adjacent row is read at the same indexes as the source row, mirrored
                        // ones included, so it needs the same length.
                        adjacentRow = randomPixels(static_cast<std::size_t>(length), plain, rng);
                        side = rng() % 2 == 0 ? 1 : -1;
                        withAdjacent->setAdjacentRow(adjacentRow.data(), side);
                    }
                    splitter->setDestinationIncrement(static_cast<int>(stride), static_cast<int>(destinationColumn));
                    for (int k = 0; k < n; ++k) {
                        // With offset 1, k 2 and column 4 this is 3 * 11 + 4 = 37, and the
                        // adjacent pixel goes to 36 or 38.
                        std::ptrdiff_t const to = (offset + k) * stride + destinationColumn;
                        dst.put(to, pixelAt(src, first + step * k, size), rule);
                        if (side != 0)
                            dst.put(to + side, pixelAt(adjacentRow, first + step * k, size), plain);
                    }
                    splitter->copy(dst.actual(), offset, sourceIndex, n);
                    dst.check();
                }
                if (HasFatalFailure())
                    return;
            }
        }
    }
}

// ---- Pixel copiers --------------------------------------------------------------------------

using PixelCopiers = Family;

// Checks copy and draw on the same copier in turn. Copying follows the transparency mode, while
// drawing repeats one value n times and is compared with a plain rule.
TEST_P(PixelCopiers, CopyAndDrawMatchTheReference)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    std::unique_ptr<Vell::PixelCopier> copier(
        newPixelCopier(BlitFamilies::bitsPerPixel(size), mode != Mode::kPlain, &key));
    ASSERT_NE(copier, nullptr);
    Rule fill = rule;
    fill.mode = Mode::kPlain; // drawing ignores the key and alpha
    for (int offset = 0; offset <= kMaxOffset; ++offset) {
        for (int n = 0; n <= kMaxCount; ++n) {
            SCOPED_TRACE(testing::Message() << "offset " << offset << " count " << n);
            int const sourceIndex = static_cast<int>(rng() % 8);
            // The source ends right at the last pixel copied, with no spare pixels behind it.
            auto src = randomPixels(static_cast<std::size_t>(sourceIndex + n), rule, rng);
            Destination dst(static_cast<std::size_t>(offset + n + 3), size, rng);
            for (int k = 0; k < n; ++k)
                dst.put(offset + k, pixelAt(src, sourceIndex + k, size), rule);
            copier->copy(dst.actual(), offset, src.data(), sourceIndex, n);
            dst.check();

            // The drawn value may be the key or have alpha 0: it is written all the same.
            Vell::ImagePixel value = key;
            // In the other half of the cases the value stays equal to the key, which a keyed
            // copier would skip when copying but must write when drawing.
            if (rng() % 2 == 0) {
                for (int i = 0; i < Vell::ImagePixel::kValueBytes; ++i)
                    value.data()[i] = static_cast<unsigned char>(rng());
            }
            // Byte 3 holds the alpha of a 32-bit RGBA pixel; for widths 1 and 2 it lies outside
            // the pixel, so they are left out.
            if (size >= 4 && rng() % 2 == 0)
                value.data()[3] = 0;
            Destination drawn(static_cast<std::size_t>(offset + n + 3), size, rng);
            for (int k = 0; k < n; ++k)
                drawn.put(offset + k, value.data(), fill);
            copier->draw(drawn.actual(), offset, value, n);
            drawn.check();
            if (HasFatalFailure())
                return;
        }
    }
}

// ---- Column pixel copiers -------------------------------------------------------------------

using ColumnPixelCopiers = Family;

// These copiers spread a run of source pixels down one destination column. The factory takes
// neither a key nor a transparency flag, which is why the suite runs with plain rules only.
TEST_P(ColumnPixelCopiers, MatchTheReference)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    for (int progression = 0; progression < 4; ++progression) {
        SCOPED_TRACE(testing::Message() << "progression " << progression);
        std::unique_ptr<Vell::PixelColumnCopier> copier(newPixelColumnCopier(
            BlitFamilies::bitsPerPixel(size), static_cast<Vell::RowStitcher::Progression>(progression)));
        ASSERT_NE(copier, nullptr);
        // Progression 2 is forward; any other reverses within the window.
        bool const forward = progression == 2;
        for (int offset = 0; offset <= kMaxOffset; ++offset) {
            for (int n = 0; n <= kMaxCount; ++n) {
                SCOPED_TRACE(testing::Message() << "offset " << offset << " count " << n);
                std::ptrdiff_t const stride = 9;
                // No adjacent pixel is written here, so the edge columns 0 and 8 are allowed too.
                std::ptrdiff_t const column = static_cast<std::ptrdiff_t>(rng() % stride);
                int const sourceIndex = static_cast<int>(rng() % 8);
                auto src = randomPixels(static_cast<std::size_t>(sourceIndex + n), rule, rng);
                Destination dst(static_cast<std::size_t>((offset + n + 1) * stride), size, rng);
                // With sourceIndex 3 and n 4 the reversed copy starts at 6 and reads 6, 5, 4, 3,
                // while the destination rows still go downwards.
                std::ptrdiff_t const first = forward ? sourceIndex : sourceIndex + n - 1;
                for (int k = 0; k < n; ++k)
                    dst.put((offset + k) * stride + column, pixelAt(src, first + (forward ? k : -k), size), rule);
                copier->setDestinationIncrement(static_cast<int>(stride), static_cast<int>(column));
                copier->copy(dst.actual(), offset, src.data(), sourceIndex, n);
                dst.check();
                if (HasFatalFailure())
                    return;
            }
        }
    }
}

// ---- Blenders (32-bit RGBA) ----------------------------------------------------------------

class Blenders : public testing::TestWithParam<bool> {};

// Compares copying, drawing and splitting with opacity against the reference, for blenders with
// and without alpha transparency. The width is fixed at 4 bytes, so the flag is the only parameter
// and the test sets up its own generator and rule, not those of Family.
TEST_P(Blenders, CopyDrawAndSplitMatchTheReference)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    bool const transparent = GetParam();
    std::mt19937 rng(transparent ? 41u : 42u);
    Rule rule;
    rule.size = 4;
    rule.mode = transparent ? Mode::kAlphaBlend : Mode::kBlend;
    Vell::ImagePixel key(DataModelAttributes::kPixelRgba); // never read
    // Includes both ends of the 0 to 255 range, their neighbours and values outside it. The
    // reference gets the same raw number, so both sides must treat -5 and 300 alike.
    for (int opacity : {-5, 0, 1, 100, 128, 200, 254, 255, 300}) {
        SCOPED_TRACE(testing::Message() << "opacity " << opacity);
        rule.opacity = opacity;
        Rule drawRule = rule;
        drawRule.mode = Mode::kBlend; // drawing ignores alpha
        std::unique_ptr<Vell::PixelCopier> blender(newPixelBlender(opacity, transparent, &key));
        ASSERT_NE(blender, nullptr);
        for (int offset = 0; offset <= kMaxOffset; ++offset) {
            for (int n = 0; n <= kMaxCount; ++n) {
                SCOPED_TRACE(testing::Message() << "offset " << offset << " count " << n);
                int const sourceIndex = static_cast<int>(rng() % 8);
                auto src = randomPixels(static_cast<std::size_t>(sourceIndex + n), rule, rng);
                Destination dst(static_cast<std::size_t>(offset + n + 3), 4, rng);
                for (int k = 0; k < n; ++k)
                    dst.put(offset + k, pixelAt(src, sourceIndex + k, 4), rule);
                blender->copy(dst.actual(), offset, src.data(), sourceIndex, n);
                dst.check();

                Vell::ImagePixel value(DataModelAttributes::kPixelRgba);
                for (int b = 0; b < 4; ++b)
                    value.data()[b] = static_cast<unsigned char>(rng());
                // A random byte is 0 only once in 256 draws, so alpha 0 is forced in about half of
                // the cases.
                if (rng() % 2 == 0)
                    value.data()[3] = 0;
                Destination drawn(static_cast<std::size_t>(offset + n + 3), 4, rng);
                for (int k = 0; k < n; ++k)
                    drawn.put(offset + k, value.data(), drawRule);
                blender->draw(drawn.actual(), offset, value, n);
                drawn.check();
                if (HasFatalFailure())
                    return;
            }
        }
        // The blending splitter is built for all four progressions, yet writes a plain run in
        // each: 2 and 3 do not turn into columns here.
        for (int progression = 0; progression < 4; ++progression) {
            SCOPED_TRACE(testing::Message() << "progression " << progression);
            std::unique_ptr<Vell::RowSplitter> splitter(newBlendingRowSplitter(
                static_cast<Vell::RowSplitter::Progression>(progression), opacity, transparent, &key));
            ASSERT_NE(splitter, nullptr);
            for (int offset = 0; offset <= kMaxOffset; ++offset) {
                // The count grows by a random 1 to 3, which thins out the sweep. It starts at 0
                // for each offset, but the largest count may be stepped over.
                for (int n = 0; n <= kMaxCount; n += 1 + static_cast<int>(rng() % 3)) {
                    SCOPED_TRACE(testing::Message() << "offset " << offset << " count " << n);
                    int const sourceIndex = static_cast<int>(rng() % 8);
                    int const length = sourceIndex + n + static_cast<int>(rng() % 4);
                    auto src = randomPixels(static_cast<std::size_t>(length), rule, rng);
                    Destination dst(static_cast<std::size_t>(offset + n + 3), 4, rng);
                    // Progression 0 forward; any other reversed within the window.
                    for (int k = 0; k < n; ++k) {
                        // Reversal is expressed through the destination here, while the source is
                        // read forwards. With offset 1 and n 3, the pixels go to 3, 2, 1. The
                        // spare pixels counted in length must not move the result.
                        std::ptrdiff_t const to = progression == 0 ? offset + k : offset + n - 1 - k;
                        dst.put(to, pixelAt(src, sourceIndex + k, 4), rule);
                    }
                    splitter->setSourceRow(src.data(), length);
                    splitter->setDestinationIncrement(5, 5); // does nothing
                    splitter->copy(dst.actual(), offset, sourceIndex, n);
                    dst.check();
                    if (HasFatalFailure())
                        return;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Transparency, Blenders, testing::Bool(), [](testing::TestParamInfo<bool> const& info) {
    return info.param ? "transparent" : "opaque";
});

// Pairs each width with plain and keyed modes, which gives 10 cases. Alpha is added for 4 bytes
// alone, where keyPixel has an RGBA type to name, making 11.
std::vector<Params> params(bool withAlpha)
{
    std::vector<Params> all;
    for (std::size_t size : BlitFamilies::kWidths) {
        all.emplace_back(size, Mode::kPlain);
        all.emplace_back(size, Mode::kKey);
        if (withAlpha && size == 4)
            all.emplace_back(size, Mode::kAlpha);
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(Widths, Stitchers, testing::ValuesIn(params(true)), paramName);
// Splitters run without the alpha case, unlike the stitchers and pixel copiers.
INSTANTIATE_TEST_SUITE_P(Widths, Splitters, testing::ValuesIn(params(false)), paramName);
INSTANTIATE_TEST_SUITE_P(Widths, PixelCopiers, testing::ValuesIn(params(true)), paramName);
// One case per width, for the column pixel copiers, which have no transparent form to ask for.
std::vector<Params> plainOnly()
{
    std::vector<Params> all;
    for (std::size_t size : BlitFamilies::kWidths)
        all.emplace_back(size, Mode::kPlain);
    return all;
}

INSTANTIATE_TEST_SUITE_P(Widths, ColumnPixelCopiers, testing::ValuesIn(plainOnly()), paramName);

} // namespace
