// Turning rows: Orient in the eight orientations against an index model, ReorientFilter as its
// inverse, and the provider that owns the image it reads.
#include "Vell/BitonalModel.h"
#include "Vell/DataModel.h"
#include "Vell/Image.h"
#include "Vell/ImageFilter.h"
#include "Vell/ImageRep.h"
#include "Vell/Orient.h"
#include "Vell/ReorientFilter.h"
#include "Vell/RgbGrayModel.h"
#include "Vell/RgbModel.h"
#include "Vell/VELLSession.h"

#include "ResampleFixtures.h"
#include "RotateFixtures.h"
#include "RowFakes.h"
#include "TestSupport.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace Vell;
using VellTest::Bytes;
using VellTest::FakeRows;
using VellTest::Raster;

namespace {

// Checks turned rows against a per-pixel rule instead of stored pictures. positions fills a raster
// with values hashed from the coordinates, a filter turns its rows, and firstDifference pulls them
// one at a time, asking orientSource which input pixel belongs at each place. Tests that expect
// the original order back compare whole buffers with allPixels instead. The last tests cover
// ownership: a refused input stays with the caller, while DeadmanImageRowProvider takes its image
// and gives it up when it is destroyed, which the session's image count shows.
class Orienting : public VellTest::SessionTest {};

// Scrambles the coordinates so that neighbouring pixels get unrelated values and a shifted or
// swapped pixel is noticed. The arithmetic is unsigned, so overflow wraps by definition. The right
// shifts bring high bits down, which matters because gray keeps just the low byte and bitonal the
// low bit.
std::uint32_t mix(int x, int y)
{
    std::uint32_t h = static_cast<std::uint32_t>(x) * 0x9E3779B1u ^ static_cast<std::uint32_t>(y) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    return h ^ (h >> 12);
}

// Every pixel a value of its position: 32-bit RGBA, 8-bit gray or one bit.
Raster positions(DataModel const& model, int w, int h)
{
    Raster r = VellTest::blankRaster(model, w, h);
    // Depths other than 32 and 8 end in the one-bit branch below, so a model of, say, 16 bits
    // would need a branch of its own.
    int const bits = DataModel::bitsPerPixel(model.bitsPerPixel());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint32_t const v = mix(x, y);
            if (bits == 32)
                VellTest::put(r, x, y, v);
            else if (bits == 8)
                VellTest::put(r, x, y, static_cast<std::uint8_t>(v));
            else
                VellTest::putBit(r, x, y, (v & 1) != 0);
        }
    return r;
}

using VellTest::rowsOf;

// The raster's pixels as a provider delivers them.
Bytes allPixels(Raster const& raster)
{
    // The provider is owned here and freed on return. Reading it through pixelsOf, as the filters
    // are read, gives both sides of a comparison the same layout.
    std::unique_ptr<FakeRows> rows(raster.provider());
    return VellTest::pixelsOf(*rows);
}

// The input pixel that output pixel (column j, row i) shows in each orientation.
void orientSource(Orientation o, int w, int h, int i, int j, int& x, int& y)
{
    // In the column orientations output row i runs over the input's columns and j over its rows.
    // For a 3 by 2 input and kColumnsLeftTopToBottom the output is 2 by 3, and row 0, column 1
    // shows x = 3 - 1 - 0 = 2, y = 1. There is no default case, so another value would leave x and
    // y as the caller set them.
    switch (o) {
    case kRowsDownLeftToRight: x = j, y = i; break;
    case kRowsDownRightToLeft: x = w - 1 - j, y = i; break;
    case kRowsUpLeftToRight: x = j, y = h - 1 - i; break;
    case kRowsUpRightToLeft: x = w - 1 - j, y = h - 1 - i; break;
    case kColumnsRightTopToBottom: x = i, y = j; break;
    case kColumnsLeftTopToBottom: x = w - 1 - i, y = j; break;
    case kColumnsRightBottomToTop: x = i, y = h - 1 - j; break;
    case kColumnsLeftBottomToTop: x = w - 1 - i, y = h - 1 - j; break;
    }
}

// The first output pixel that differs from the index model, or "" when all agree.
std::string firstDifference(RowProviderInterface& turned, Raster const& input, Orientation o)
{
    int const w = input.width;
    int const h = input.height;
    bool const columns = exchangesWidthAndHeight(o);
    Size const expected = columns ? Size(h, w) : Size(w, h);
    // The size comes first because the loops below take their bounds from the expected size and
    // index the row buffer with them.
    if (turned.size() != expected)
        return "size " + std::to_string(turned.size().width) + "x" + std::to_string(turned.size().height);
    int const bits = DataModel::bitsPerPixel(input.model->bitsPerPixel());
    DataBuffer row(turned.bytesPerRow());
    for (int i = 0; i < expected.height; ++i) {
        // The count is checked before each pull, so it must fall by one per row: an output of
        // three rows reports 3, 2 and 1, then 0 after the loop.
        if (turned.rowsRemaining() != expected.height - i)
            return "rows remaining at row " + std::to_string(i);
        turned.getNextRow(row);
        unsigned char const* p = row.dataPtr();
        for (int j = 0; j < expected.width; ++j) {
            int x = 0;
            int y = 0;
            orientSource(o, w, h, i, j, x, y);
            // The wanted pixel is read straight from the raster, so this check does not depend on
            // the input provider that the filter consumed.
            unsigned char const* q = input.rows[static_cast<std::size_t>(y)].data();
            bool same;
            if (bits == 1)
                same = ((p[j >> 3] >> (7 - (j & 7))) & 1) == ((q[x >> 3] >> (7 - (x & 7))) & 1);
            else
                same = std::memcmp(p + j * (bits / 8), q + x * (bits / 8), static_cast<std::size_t>(bits / 8)) == 0;
            if (!same) {
                std::string shown;
                // For one-bit pixels this prints the whole byte around each pixel, such as byte 1
                // for column 10. The two numbers can then differ in bits that have nothing to do
                // with the failure.
                for (int b = 0; b < std::max(bits / 8, 1); ++b)
                    shown += " " + std::to_string(p[(j * bits) / 8 + b]) + "/" + std::to_string(q[(x * bits) / 8 + b]);
                return "pixel " + std::to_string(j) + " of row " + std::to_string(i) + " (got/wanted" + shown + ")";
            }
        }
    }
    return turned.rowsRemaining() == 0 ? "" : "rows left over";
}

// All eight orientations of small, two-tile, just-over-two-tile and large inputs.
TEST_F(Orienting, EveryOrientationEqualsTheIndexModel)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    struct Case {
        // Neither side of the bitonal inputs is a multiple of 8, so rows end inside a byte and
        // mirrored or column-turned pixels change their bit position. The rgb sizes of 512 and 513
        // step over a limit one side at a time.
        char const* model;
        int w;
        int h;
    } const cases[] = {
        {"rgb", 2, 1},      {"rgb", 3, 2},      {"rgb", 512, 512}, {"rgb", 513, 512},  {"rgb", 512, 513},
        {"rgb", 3000, 2000}, {"gray", 70, 45}, {"gray", 1100, 300}, {"bitonal", 37, 23}, {"bitonal", 2100, 90},
    };
    for (Case const& c : cases) {
        std::unique_ptr<DataModel> model;
        if (std::string(c.model) == "rgb")
            model.reset(new RgbModel);
        else if (std::string(c.model) == "gray")
            model.reset(new RgbGrayModel);
        else
            model.reset(new BitonalModel);
        Raster const input = positions(*model, c.w, c.h);
        for (int o = 0; o < 8; ++o) {
            SCOPED_TRACE(std::string(c.model) + " " + std::to_string(c.w) + "x" + std::to_string(c.h) +
                         " orientation " + std::to_string(o));
            // Each turn gets a provider of its own, since reading the output uses up the input's
            // rows.
            Orient turned(rowsOf(input), static_cast<Orientation>(o));
            ASSERT_TRUE(turned.isValid());
            EXPECT_EQ(firstDifference(turned, input, static_cast<Orientation>(o)), "");
        }
    }
}

// Orientation 0 copies nothing: the input is the filter's input and its rows pass as they are.
TEST_F(Orienting, OrientationZeroPassesTheInput)
{
    Raster const input = positions(RgbModel(), 9, 7);
    // The plain pointer is kept just to compare identities; the filter takes the rows over, so
    // they are not deleted here.
    FakeRows* rows = rowsOf(input);
    Orient same(rows, kRowsDownLeftToRight);
    EXPECT_EQ(same.input(0), rows);
    EXPECT_EQ(VellTest::pixelsOf(same), allPixels(input));
}

// ReorientFilter turns back what Orient turned, for every orientation; column orientations
// exchange the sides.
TEST_F(Orienting, ReorientFilterUndoesOrient)
{
    for (Size const size : {Size(30, 20), Size(600, 530)}) {
        Raster const input = positions(RgbModel(), size.width, size.height);
        Bytes const original = allPixels(input);
        for (int o = 0; o < 8; ++o) {
            SCOPED_TRACE(std::to_string(size.width) + " orientation " + std::to_string(o));
            auto const orientation = static_cast<Orientation>(o);
            auto* stored = new Orient(rowsOf(input), orientation);
            // ReorientFilter is told how the rows were stored, not which turn would undo it. These
            // differ for quarter turns: rows stored as kColumnsLeftTopToBottom come back upright
            // through the index rule of kColumnsRightBottomToTop.
            ReorientFilter upright(stored, orientation);
            ASSERT_TRUE(upright.isValid());
            EXPECT_EQ(upright.size(), size);
            EXPECT_EQ(VellTest::pixelsOf(upright), original);
        }
    }
    // Here the filter works without an Orient before it, so the exchanged sides are checked
    // directly: 30 by 20 becomes 20 by 30, with all 30 rows still to come.
    Raster const stored = positions(RgbGrayModel(), 30, 20);
    ReorientFilter turned(rowsOf(stored), kColumnsLeftTopToBottom);
    EXPECT_EQ(turned.size(), Size(20, 30));
    EXPECT_EQ(turned.rowsRemaining(), 30);
}

// Only the input's spans carry data: the pixels outside them come out 0 in both kinds of copy.
TEST_F(Orienting, PixelsOutsideTheSpansAreZero)
{
    for (int width : {10, 700}) {
        SCOPED_TRACE(width);
        Raster const input = positions(RgbGrayModel(), width, 3);
        // FakeRows reports one span, pixels 3 to 6, on every row.
        Orient mirrored(input.provider(), kRowsDownRightToLeft);
        Bytes const out = VellTest::pixelsOf(mirrored);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < width; ++x) {
                // Mirroring moves the span as well. At width 700 input pixels 3 to 6 land at 696
                // down to 693, and the rest must be 0 even though the raster holds values there.
                // At width 10 they land at 6 down to 3, the same columns as before.
                int const from = width - 1 - x;
                unsigned char const wanted =
                    from >= 3 && from < 7 ? input.rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(from)] : 0;
                ASSERT_EQ(out[static_cast<std::size_t>(y * width + x)], wanted) << x << ", " << y;
            }
    }
}

// Bad orientations and inputs without pixels are refused before the input is taken; a null
// input leaves the filters not valid.
TEST_F(Orienting, RefusalsLeaveTheInputWithTheCaller)
{
    // The values just outside the valid range, one on each side.
    for (int o : {-1, 8}) {
        SCOPED_TRACE(o);
        int destroyed = 0;
        // The smart pointer keeps ownership and the filters get the bare pointer. If a refusing
        // constructor deleted the rows, the counter would show it.
        std::unique_ptr<FakeRows> rows(new FakeRows(RgbModel(), Size(4, 4), &destroyed));
        EXPECT_VELL_THROW(Orient(rows.get(), static_cast<Orientation>(o)), ImageFilterException,
                          "Orient: orientation outside 0 to 7", ImageFilterException::kInvalidInput);
        EXPECT_VELL_THROW(ReorientFilter(rows.get(), static_cast<Orientation>(o)), ImageFilterException,
                          "ReorientFilter: orientation outside 0 to 7", ImageFilterException::kInvalidInput);
        EXPECT_EQ(destroyed, 0);
    }
    // Either side being zero is enough for a refusal, so each is tried alone, with one row turn
    // and one column turn.
    for (Size const empty : {Size(0, 5), Size(5, 0)}) {
        std::unique_ptr<FakeRows> rows(new FakeRows(RgbModel(), empty));
        EXPECT_VELL_THROW(Orient(rows.get(), kRowsUpLeftToRight), ImageFilterException,
                          "Orient: input without pixels to turn", ImageFilterException::kInvalidInput);
        EXPECT_VELL_THROW(ReorientFilter(rows.get(), kColumnsLeftBottomToTop), ImageFilterException,
                          "ReorientFilter: input without pixels to turn", ImageFilterException::kInvalidInput);
    }
    // Unlike the refusals above, a null input does not throw; the caller has to ask isValid.
    Orient none(nullptr, kRowsUpRightToLeft);
    EXPECT_FALSE(none.isValid());
    ReorientFilter alsoNone(nullptr, kRowsUpRightToLeft);
    EXPECT_FALSE(alsoNone.isValid());
}

// The provider delivers the image's rows and deletes the image after itself; one over an image
// that cannot be read holds nothing and delivers nothing.
TEST_F(Orienting, DeadmanProviderOwnsItsImage)
{
    Raster const input = positions(RgbGrayModel(), 21, 13);
    // Counts are compared with this starting value, so images that the session already lists do
    // not matter.
    int const before = session->numImages();
    {
        // The image is created in the argument and no other pointer to it is kept; the end of this
        // block is what must delete it.
        DeadmanImageRowProvider rows(new Image(rowsOf(input), DataModel::kTileSizeRecommended));
        EXPECT_EQ(session->numImages(), before + 1);
        ASSERT_TRUE(rows.isValid());
        EXPECT_EQ(rows.dataModel()->dataModelType(), DataModelAttributes::kRgbGrayModel);
        EXPECT_FALSE(rows.hasSpanInfo());
        EXPECT_EQ(rows.numSpans(), 1);
        // Asking twice gives the same whole-row span, so the call does not use the span up. It
        // returns true although hasSpanInfo is false, and the second value is a length.
        for (int call = 0; call < 2; ++call) {
            int start = -1;
            int length = -1;
            EXPECT_TRUE(rows.getNextSpan(start, length));
            EXPECT_EQ(start, 0);
            EXPECT_EQ(length, 21);
        }
        EXPECT_EQ(VellTest::pixelsOf(rows), allPixels(input));
    }
    EXPECT_EQ(session->numImages(), before) << "the image went with the provider";

    for (bool withImage : {true, false}) {
        SCOPED_TRACE(withImage);
        // Two ways to have nothing to read: an image that was never constructed, and null for both
        // the image and the rows.
        std::unique_ptr<DeadmanImageRowProvider> nothing(
            withImage ? new DeadmanImageRowProvider(new Image()) : new DeadmanImageRowProvider(nullptr, nullptr));
        // The provider is still alive here, so an unchanged count means the empty image was
        // deleted during construction and not left for the destructor.
        EXPECT_EQ(session->numImages(), before) << "an unreadable image is let go at once";
        EXPECT_FALSE(nothing->isValid());
        EXPECT_EQ(nothing->dataModel(), nullptr);
        EXPECT_EQ(nothing->rowsRemaining(), 0);
        EXPECT_EQ(nothing->size(), Size(0, 0));
        EXPECT_EQ(nothing->bytesPerRow(), 0);
        int start = -1;
        int length = -1;
        EXPECT_FALSE(nothing->getNextSpan(start, length));
        DataBuffer row(8);
        // The marker byte shows that pulling a row from an empty provider leaves the buffer as it
        // was.
        std::memset(row.dataPtr(), 0x5a, 8);
        nothing->getNextRow(row);
        EXPECT_EQ(row.dataPtr()[0], 0x5a);
    }

    // Given both: the image's model, the provider's rows.
    Raster const other = positions(RgbModel(), 5, 3);
    // The bare pointer stays usable for the checks below because the provider holds the image
    // until the end of the test; deleting it here as well would free it twice.
    auto* image = new Image(rowsOf(other), DataModel::kTileSizeRecommended);
    DeadmanImageRowProvider both(image, Internal::getRep(image)->read(Size(5, 3), Offset(0, 0), kRowsUpLeftToRight));
    EXPECT_EQ(both.dataModel(), Internal::getRep(image)->dataModel());
    // The rows handed in were read bottom row first, so this order can match only if the provider
    // delivers them and not a fresh top-down read of the image.
    EXPECT_EQ(firstDifference(both, other, kRowsUpLeftToRight), "");
}

} // namespace
