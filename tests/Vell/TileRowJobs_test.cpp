// Row decomposers and tiled row composers one at a time: orientations on a small fixture, keys,
// blends and spans, progress and early ends, refusals, page-in counts under skips, full and short
// grants, column pairing, and the protocol with the job manager.

#include "Vell/DataBuffer.h"
#include "Vell/ImageExceptions.h"
#include "Vell/ImageFilter.h"
#include "Vell/Job.h"
#include "Vell/NullImageImp.h"
#include "Vell/RowComposer.h"
#include "Vell/Tile.h"
#include "Vell/TiledImage.h"
#include "Vell/TiledImageDecomposer.h"
#include "Vell/TiledRowComposers.h"
#include "Vell/VELLSession.h"

#include "TestSupport.h"
#include "TileFakes.h"
#include "TileRowFakes.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace Vell;
using namespace VellTest;

namespace {

// Every output row of the composer, as a picture.
Picture capture(Pixels const& px, RowProviderInterface& rows)
{
    // The composer's own size is used, which for column orientations is the window with width and
    // height exchanged. Reading consumes the composer: once capture returns, no rows are left to
    // read from it.
    Picture picture(px, rows.size().width, rows.size().height);
    // The buffer is 8 bytes longer than a row, so a composer has to accept a buffer larger than it
    // needs; only the picture's own row bytes are copied out below.
    DataBuffer row(rows.bytesPerRow() + 8);
    for (int y = 0; y < picture.height; ++y) {
        rows.getNextRow(row);
        std::memcpy(picture.row(y), row.dataPtr(), static_cast<std::size_t>(picture.rowBytes));
    }
    return picture;
}

// The orientation is a plain int so that tests can loop from 0 to 7 and also pass values outside
// the enumeration, such as 8 and -1. The caller owns the result, which is null when construct
// refuses its arguments, so check it before use wherever a refusal is possible.
std::unique_ptr<RowProviderInterface> composer(TiledImage const& image, Size size, Offset at, int orientation)
{
    return std::unique_ptr<RowProviderInterface>(
        RowComposer::construct(&image, size, at, static_cast<Orientation>(orientation)));
}

// Records progress reports and answers with a script (true once the script is used up).
class ScriptedProgress : public ProgressCallbackInterface {
public:
    explicit ScriptedProgress(std::vector<bool> answers) : mAnswers(std::move(answers)) {}
    bool reportProgress(int done, int total) override
    {
        // The call is stored before the answer is looked up, so calls.size() - 1 is the index of
        // the current report. With answers {true, false} the first report gets true, the second
        // false and a third would get true again.
        calls.emplace_back(done, total);
        return calls.size() <= mAnswers.size() ? mAnswers[calls.size() - 1] : true;
    }
    std::vector<std::pair<int, int>> calls;

private:
    std::vector<bool> mAnswers;
};

class TileRowJobs : public SessionTest {
protected:
    void SetUp() override
    {
        // The base class has to run first, because the next line already uses the session.
        SessionTest::SetUp();
        // At 32 bits a 64-pixel tile holds 64 * 64 * 4 = 16384 bytes of pixels, so the limit
        // equals four such tiles, while a 192 x 192 image has nine.
        session->setTileMemoryLimit(64 * 1024);
    }
    void TearDown() override
    {
        // The callbacks are locals of the test bodies. Clearing the registration here keeps the
        // session from holding a pointer to a destroyed one when a test is left early, for
        // instance by an exception out of doJob.
        session->registerProgressCallback(nullptr);
        SessionTest::TearDown();
    }

    // A 192 x 192 image of 64-pixel tiles whose tiles all hold data, over a counting pager.
    std::unique_ptr<TiledImage> countedImage(CountingPager& pager, DataModel const& model, Picture& picture)
    {
        // The picture must be at least 192 x 192 and in the model's pixel format, since its pixels
        // are copied straight into the tiles. The pager is passed on by address, so it has to
        // outlive the returned image; callers declare it first.
        std::unique_ptr<TiledImage> image(new TiledImage);
        image->construct(Size(192, 192), &model, clearColour(model), DataModel::kTileSize64);
        // The group needs the tile size in bytes, which is known once the image has been
        // constructed. That is why the image is built normally first and has its grid replaced
        // afterwards.
        long long const group = pager.newGroup(3, 3, image->bytesPerTile());
        // The grid made by construct is torn down and rebuilt with the same size and tile size,
        // but over the counting pager and its new group, so that later tile traffic can be counted
        // there.
        image->tileGrid().destruct();
        image->tileGrid().construct(Size(192, 192), DataModel::kTileSize64, model.bitsPerPixel(), &pager, group);
        std::vector<unsigned char> tile(static_cast<std::size_t>(image->bytesPerTile()));
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                // Pixel (x, y) of tile (r, c) comes from picture column c * 64 + x and row r * 64
                // + y; tile (1, 2) starts at picture column 128, row 64. Rows are placed by the
                // tile's own row pitch, not the picture's.
                for (int y = 0; y < 64; ++y)
                    for (int x = 0; x < 64; ++x)
                        picture.pixels.copy(tile.data() + static_cast<std::size_t>(y) * image->bytesPerTileRow(), x,
                                            picture.row(r * 64 + y), c * 64 + x);
                image->writeTile(RowColumn(r, c), tile.data());
            }
        }
        // Whatever was recorded while the tiles were written is dropped, so a test counts from
        // zero.
        pager.forget();
        return image;
    }

    // Images are constructed with a pointer to their model. As a member of the fixture it outlives
    // the images local to a test body.
    AnyTileModel const model32{DMA::kBits32};
};

// [[a, b], [c, d]] at (10, 20), read and written in each orientation: the orientations'
// definitions on a fixture small enough to write out.
TEST_F(TileRowJobs, OrientationsOfATwoByTwoWindow)
{
    // The four pixels differ in their first byte alone, so a misplaced pixel shows up as a wrong
    // number from 1 to 4.
    std::vector<unsigned char> const a = {1, 0, 0, 0}, b = {2, 0, 0, 0}, c = {3, 0, 0, 0}, d = {4, 0, 0, 0};
    using Rows = std::vector<std::vector<std::vector<unsigned char>>>;
    // Indexed by orientation, then output row, then position in that row. Entries 0 to 3 deliver
    // rows of the window, entries 4 to 7 its columns. Entry 5, for example, starts with the right
    // column read downwards, {b, d}, and follows with the left one, {a, c}.
    Rows const expected[8] = {
        {{a, b}, {c, d}}, {{b, a}, {d, c}}, {{c, d}, {a, b}}, {{d, c}, {b, a}},
        {{a, c}, {b, d}}, {{b, d}, {a, c}}, {{c, a}, {d, b}}, {{d, b}, {c, a}},
    };
    Pixels const px(DMA::kBits32);
    Picture square(px, 64, 64);
    px.set(square.row(20), 10, a.data());
    px.set(square.row(20), 11, b.data());
    px.set(square.row(21), 10, c.data());
    px.set(square.row(21), 11, d.data());

    for (int orientation = 0; orientation < 8; ++orientation) {
        SCOPED_TRACE(orientation);
        std::unique_ptr<TiledImage> image(new TiledImage);
        image->construct(Size(64, 64), &model32, clearColour(model32), DataModel::kTileSize64);
        // The picture's bytes serve directly as the tile, which works because it is exactly one
        // tile in size; its row pitch has to match the tile's.
        image->writeTile(RowColumn(0, 0), square.bytes.data());
        std::unique_ptr<RowProviderInterface> rows = composer(*image, Size(2, 2), Offset(10, 20), orientation);
        // A fatal check, because the next line dereferences the pointer.
        ASSERT_NE(rows, nullptr);
        Picture const read = capture(px, *rows);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
                EXPECT_EQ(px.get(read.row(y), x), expected[orientation][static_cast<std::size_t>(y)][static_cast<std::size_t>(x)])
                    << "read (" << x << ", " << y << ")";

        // The same rows written in the same orientation rebuild the square.
        std::unique_ptr<TiledImage> written(new TiledImage);
        written->construct(Size(64, 64), &model32, clearColour(model32), DataModel::kTileSize64);
        decomposerFor(orientation, written.get(), new PictureRows(read, model32), Offset(10, 20), false,
                      clearColour(model32))
            ->doJob();
        // The result is read back in orientation 0 whatever orientation wrote it, so the four
        // checks below see where the pixels really landed instead of undoing the write with a
        // matching read.
        Picture const back = capture(px, *composer(*written, Size(2, 2), Offset(10, 20), 0));
        EXPECT_EQ(px.get(back.row(0), 0), a);
        EXPECT_EQ(px.get(back.row(0), 1), b);
        EXPECT_EQ(px.get(back.row(1), 0), c);
        EXPECT_EQ(px.get(back.row(1), 1), d);
    }
}

TEST_F(TileRowJobs, ConstructRefusesWhatItCannotRead)
{
    std::unique_ptr<TiledImage> image(new TiledImage);
    // The height of 100 is not a multiple of the tile size: the second row of tiles reaches to
    // 128, but the image ends at 100.
    image->construct(Size(192, 100), &model32, clearColour(model32), DataModel::kTileSize64);
    EXPECT_EQ(composer(*image, Size(10, 10), Offset(0, 0), 8), nullptr);
    EXPECT_EQ(composer(*image, Size(10, 10), Offset(0, 0), -1), nullptr);
    // 183 + 10 = 193, one more than the width of 192.
    EXPECT_EQ(composer(*image, Size(10, 10), Offset(183, 0), 0), nullptr) << "one column too far";
    EXPECT_EQ(composer(*image, Size(10, 10), Offset(0, -1), 4), nullptr);
    EXPECT_EQ(composer(*image, Size(-1, 10), Offset(0, 0), 0), nullptr);
    EXPECT_EQ(RowComposer::construct(nullptr, Size(1, 1), Offset(0, 0), kRowsDownLeftToRight), nullptr);
    NullImageImp null;
    EXPECT_EQ(RowComposer::construct(&null, Size(1, 1), Offset(0, 0), kRowsDownLeftToRight), nullptr);
    TiledImage unbuilt;
    EXPECT_EQ(RowComposer::construct(&unbuilt, Size(0, 0), Offset(0, 0), kRowsDownLeftToRight), nullptr);

    // A column orientation exchanges width and height; a composer is also a RowComposer.
    std::unique_ptr<RowProviderInterface> columns = composer(*image, Size(100, 40), Offset(50, 30), 5);
    // The window fits, as 50 + 100 = 150 is within 192 and 30 + 40 = 70 within 100. Its 100
    // columns become 100 output rows of 40 pixels, and at 4 bytes a pixel that makes 160 bytes a
    // row.
    ASSERT_NE(columns, nullptr);
    EXPECT_EQ(columns->size(), Size(40, 100));
    EXPECT_EQ(columns->rowsRemaining(), 100);
    EXPECT_EQ(columns->bytesPerRow(), 160);
    EXPECT_NE(dynamic_cast<RowComposer*>(columns.get()), nullptr);
    EXPECT_TRUE(columns->isValid());
    // Both start at a value that no correct span has, so a call that returned true without setting
    // them would fail the comparison.
    int start = -1;
    int length = -1;
    // A composer delivers complete rows, so its first span starts at 0 and covers all 40 pixels of
    // the exchanged width.
    EXPECT_TRUE(columns->getNextSpan(start, length));
    EXPECT_EQ(std::make_pair(start, length), std::make_pair(0, 40));

    // A direct composer over a window that leaves the image is not valid and delivers nothing.
    TiledRowComposerTopDown outside(image.get(), Size(10, 10), Offset(190, 0), RowComposer::kRowsLeftToRight);
    // Columns 190 to 199 are asked for and the image ends at 191. Unlike construct, which answers
    // with null, the constructor leaves an object behind whose state has to be queried.
    EXPECT_FALSE(outside.isValid());
    EXPECT_EQ(outside.rowsRemaining(), 0);
    // A row would need 10 * 4 = 40 bytes, so the buffer is large enough and cannot be the reason
    // that nothing is delivered.
    DataBuffer row(80);
    outside.getNextRow(row);
    // A usable composer registers with the session's job manager on its first read; this one must
    // still have no manager after a read.
    EXPECT_EQ(outside.jobManager(), nullptr);
}

// A window of zero rows: nothing to deliver, the buffer untouched, one registration. A buffer
// shorter than a row is refused.
TEST_F(TileRowJobs, EmptyWindowsAndShortBuffers)
{
    std::unique_ptr<TiledImage> image(new TiledImage);
    image->construct(Size(128, 128), &model32, clearColour(model32), DataModel::kTileSize64);
    std::unique_ptr<RowProviderInterface> none = composer(*image, Size(10, 0), Offset(3, 3), 0);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->rowsRemaining(), 0);
    // The composer is reached through the row provider interface, so its job side and its
    // RowComposer side both need a cross cast.
    auto* job = dynamic_cast<Job*>(none.get());
    EXPECT_EQ(job->jobManager(), nullptr) << "registered before it was read";
    DataBuffer row(48);
    // A pattern that a stray write of blank pixels would disturb; the loop at the end of this part
    // checks all 48 bytes.
    std::memset(row.dataPtr(), 0xAB, 48);
    none->getNextRow(row);
    // Taken after the first read, which is what registers the job. A second read and a skip must
    // leave the id as it is, which shows that neither registers the job again.
    int const id = job->jobId();
    EXPECT_EQ(job->jobManager(), session->jobManager());
    none->getNextRow(row);
    dynamic_cast<RowComposer*>(none.get())->skipNextRow();
    EXPECT_EQ(job->jobId(), id);
    for (int i = 0; i < 48; ++i)
        ASSERT_EQ(row.dataPtr()[i], 0xAB) << i;

    std::unique_ptr<RowProviderInterface> rows = composer(*image, Size(10, 2), Offset(3, 3), 0);
    // Ten pixels of 4 bytes need 40 bytes, so this buffer is one byte short.
    DataBuffer shortRow(39);
    auto refused = caught<ImageFilterException>([&] { rows->getNextRow(shortRow); });
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->getExceptionType(), ImageFilterException::kInvalidInput);
    // A refused read uses up no row: both are still there for a caller that comes back with a
    // larger buffer.
    EXPECT_EQ(rows->rowsRemaining(), 2);
}

// Keyed splitters count a reversed run's source differently from plain ones; every orientation
// must still skip exactly the key-valued source pixels.
TEST_F(TileRowJobs, TransparentWritesSkipTheKeyInEveryOrientation)
{
    // The window covers columns 37 to 187 and rows 61 to 163, so it crosses the tile borders at 64
    // and 128 in both directions. Column 37 is also not a multiple of 8, so 1-bit pixels start
    // inside a byte.
    Offset const at(37, 61);
    Size const window(151, 103);
    for (DMA::BitsPerPixel bpp : {DMA::kBits1, DMA::kBits8, DMA::kBits16, DMA::kBits32, DMA::kBits64,
                                  DMA::kBits128}) {
        AnyTileModel const model(bpp);
        Pixels const px(bpp);
        ImagePixel key(model.pixelType());
        // The bytes all differ, so a comparison that looked at the wrong bytes of a wide pixel
        // would not match by chance.
        for (int b = 0; b < ImagePixel::kValueBytes; ++b)
            key.data()[b] = static_cast<unsigned char>(0x5A + b);
        // At 1 bit a 0 bit is the transparent one.
        unsigned char const transparent[16] = {0};
        unsigned char const* keyValue = bpp == DMA::kBits1 ? transparent : key.data();
        // With 0 the job stays with the session's manager; with 1 a fake that grants one tile at a
        // time takes over, which forces the job through its path for short grants.
        for (int grant : {0, 1}) {
            for (int orientation = 0; orientation < 8; ++orientation) {
                SCOPED_TRACE(testing::Message() << bitsOf(bpp) << " bits, orientation " << orientation
                                                << (grant != 0 ? ", single tiles" : ""));
                // The picture handed to patchedImage is taken as the image's starting content. The
                // loops below then apply the expected writes to it, so the final comparison covers
                // the surroundings of the window too.
                Picture expected(px, 300, 260);
                std::unique_ptr<TiledImage> image = patchedImage(model, Size(300, 260), DataModel::kTileSize64, expected);
                Size const size = sourceSize(orientation, window);
                Picture source(px, size.width, size.height);
                source.fill(7);
                for (int k = 0; k < size.height; ++k) {
                    for (int i = 0; i < size.width; ++i) {
                        // The key positions shift from row to row: pixels 0, 3, 6 in row 0, then
                        // 1, 4, 7 in row 1 and 2, 5, 8 in row 2. Skipped runs thus begin at
                        // different places relative to the tile borders.
                        if ((i + 2 * k) % 3 == 0)
                            px.set(source.row(k), i, keyValue);
                        // The pixel's value decides here, not the pattern above, because the fill
                        // may itself have produced the key. At 1 bit every 0 pixel of the source
                        // is transparent.
                        if (px.equal(source.row(k), i, keyValue))
                            continue;
                        std::pair<int, int> const to = landing(orientation, at, window, i, k);
                        px.copy(expected.row(to.second), to.first, source.row(k), i);
                    }
                }
                // Declared before the job, so that on any way out of the block the job is
                // destroyed while its manager still exists.
                GrantingManager single(1);
                std::unique_ptr<TiledImageDecomposer> job =
                    decomposerFor(orientation, image.get(), new PictureRows(source, model), at, true, key);
                if (grant != 0)
                    single.adopt(job.get(), session->jobManager());
                job->doJob();
                // The job has to be gone before the image is read back, so that it no longer holds
                // anything of the image.
                job.reset();
                EXPECT_EQ(firstDifference(expected, *composer(*image, Size(300, 260), Offset(0, 0), 0)), "");
            }
        }
    }
}

// A reversed blend equals a forward blend of the mirrored rows.
TEST_F(TileRowJobs, ReversedBlendsMatchForwardBlendsOfMirroredRows)
{
    Pixels const px(DMA::kBits32);
    Offset const at(37, 61);
    Size const size(151, 103);
    Picture source(px, size.width, size.height);
    source.fill(3);
    Picture mirrored(px, size.width, size.height);
    // Pixel i of a source row goes to position 150 - i, so writing the mirrored rows left to right
    // puts each pixel where writing the source right to left puts it.
    for (int k = 0; k < size.height; ++k)
        for (int i = 0; i < size.width; ++i)
            px.copy(mirrored.row(k), size.width - 1 - i, source.row(k), i);
    ImagePixel const key(DMA::kPixelRgba);
    for (bool transparent : {false, true}) {
        for (int grant : {0, 1}) {
            SCOPED_TRACE(testing::Message() << (transparent ? "transparent" : "opaque") << (grant ? ", single tiles" : ""));
            Picture before(px, 300, 260);
            // Both images start from the same content, which the blend mixes with the source; any
            // difference at the end therefore comes from the direction of the blend.
            std::unique_ptr<TiledImage> forward = patchedImage(model32, Size(300, 260), DataModel::kTileSize64, before);
            std::unique_ptr<TiledImage> reversed = patchedImage(model32, Size(300, 260), DataModel::kTileSize64, before);
            GrantingManager single(1);
            TiledImageTopDownRowDecomposer there(forward.get(), new PictureRows(mirrored, model32), at,
                                                 RowComposer::kRowsLeftToRight, 100, transparent, key);
            TiledImageTopDownRowDecomposer back(reversed.get(), new PictureRows(source, model32), at,
                                                RowComposer::kRowsRightToLeft, 100, transparent, key);
            // Only the reversed job gets single-tile grants. The forward one remains the reference
            // under the session's manager.
            if (grant != 0)
                single.adopt(&back, session->jobManager());
            there.doJob();
            back.doJob();
            Picture const expected = capture(px, *composer(*forward, Size(300, 260), Offset(0, 0), 0));
            EXPECT_EQ(firstDifference(expected, *composer(*reversed, Size(300, 260), Offset(0, 0), 0)), "");
            // The two images would also agree if neither job had written anything, so the result
            // must differ from the starting picture as well.
            EXPECT_NE(firstDifference(before, *composer(*reversed, Size(300, 260), Offset(0, 0), 0)), "")
                << "nothing was blended";
        }
    }
}

// Only the pixels inside a row's spans are written, spans counting in the provider's own row
// whatever the orientation; a row without spans writes nothing.
TEST_F(TileRowJobs, SpansLimitWhatIsWritten)
{
    Offset const at(37, 61);
    Size const window(151, 103);
    for (DMA::BitsPerPixel bpp : {DMA::kBits1, DMA::kBits8, DMA::kBits32}) {
        AnyTileModel const model(bpp);
        Pixels const px(bpp);
        for (int grant : {0, 1, 2}) {
            for (int orientation = 0; orientation < 8; ++orientation) {
                SCOPED_TRACE(testing::Message() << bitsOf(bpp) << " bits, orientation " << orientation << ", grant "
                                                << grant);
                Picture expected(px, 300, 260);
                std::unique_ptr<TiledImage> image = patchedImage(model, Size(300, 260), DataModel::kTileSize64, expected);
                Size const size = sourceSize(orientation, window);
                Picture source(px, size.width, size.height);
                source.fill(11);
                // Seven span lists are used in turn: row k takes list k % 7. The expected picture
                // below counts the same way and so depends on the provider repeating its lists.
                std::vector<PictureRows::Spans> spans;
                // Spans are pairs of start and length, ascending and disjoint. {-3, 5} sticks out
                // on the left and leaves pixels 0 and 1; {size.width - 4, 10} sticks out on the
                // right and leaves the last four. For k = 6 the middle ones are {15, 43} and {76,
                // 3}, still clear of the last span in the narrowest source of 103 pixels.
                for (int k = 0; k < 7; ++k) {
                    if (k == 3)
                        spans.push_back({});
                    else
                        spans.push_back({{-3, 5}, {k + 9, 7 * k + 1}, {70 + k, 3}, {size.width - 4, 10}});
                }
                for (int k = 0; k < size.height; ++k) {
                    for (auto const& span : spans[static_cast<std::size_t>(k % 7)]) {
                        // The span is clipped to the row before its pixels are placed: {-3, 5}
                        // runs from max(-3, 0) = 0 up to but not including min(2, width) = 2.
                        for (int i = std::max(span.first, 0); i < std::min(span.first + span.second, size.width); ++i) {
                            std::pair<int, int> const to = landing(orientation, at, window, i, k);
                            px.copy(expected.row(to.second), to.first, source.row(k), i);
                        }
                    }
                }
                // The job takes ownership of the provider, so the raw pointer is good for setting
                // it up but must not be used once the job has been reset.
                auto* rows = new PictureRows(source, model);
                rows->setSpans(spans);
                GrantingManager manager(grant);
                std::unique_ptr<TiledImageDecomposer> job =
                    decomposerFor(orientation, image.get(), rows, at, false, clearColour(model));
                if (grant != 0)
                    manager.adopt(job.get(), session->jobManager());
                job->doJob();
                job.reset();
                EXPECT_EQ(firstDifference(expected, *composer(*image, Size(300, 260), Offset(0, 0), 0)), "");
            }
        }
    }
}

// A callback that answers false stops the job after the rows already taken, which are written;
// no final report follows. Answering true all along ends with (rows, rows), about a hundred
// reports at most.
TEST_F(TileRowJobs, ProgressReportsAndStops)
{
    Pixels const px(DMA::kBits32);
    struct Case {
        char const* what;
        int orientation;
        // Any other value is the number of tiles the fake manager grants at a time.
        int grant; // 0 full
        Size window;
        std::vector<bool> answers;
        // Rows taken from the provider by the time the job stops. It can exceed the number of
        // reports, since short grants and column pairs take two rows before the first report.
        int pulled;
        std::vector<std::pair<int, int>> calls;
    };
    // The total in each report counts provider rows, not image rows. A column window of 40 x 150
    // is fed by 40 rows of 150 pixels, hence the 40 in its reports. In the upward case the reports
    // come at rows 1 and 3, and the second answer ends the job.
    Case const cases[] = {
        {"rows, stopped at the first report", 0, 0, Size(150, 40), {false}, 1, {{1, 40}}},
        {"rows under short grants take two rows a pass", 0, 1, Size(150, 40), {false}, 2, {{2, 40}}},
        {"upward rows", 3, 0, Size(150, 40), {true, false}, 3, {{1, 40}, {3, 40}}},
        {"columns take two rows a pass", 4, 0, Size(40, 150), {false}, 2, {{2, 40}}},
        {"leftward columns under short grants", 7, 1, Size(40, 150), {false}, 2, {{2, 40}}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Picture expected(px, 192, 192);
        std::unique_ptr<TiledImage> image = patchedImage(model32, Size(192, 192), DataModel::kTileSize64, expected);
        Size const size = sourceSize(c.orientation, c.window);
        Picture source(px, size.width, size.height);
        source.fill(5);
        // Only the rows pulled before the stop are put into the expected picture. The image must
        // hold those and be unchanged everywhere else, so a row that was taken but not written
        // would show up as well.
        for (int k = 0; k < c.pulled; ++k) {
            for (int i = 0; i < size.width; ++i) {
                std::pair<int, int> const to = landing(c.orientation, Offset(10, 5), c.window, i, k);
                px.copy(expected.row(to.second), to.first, source.row(k), i);
            }
        }
        ScriptedProgress progress(c.answers);
        session->registerProgressCallback(&progress);
        GrantingManager single(1);
        auto* rows = new PictureRows(source, model32);
        std::unique_ptr<TiledImageDecomposer> job =
            decomposerFor(c.orientation, image.get(), rows, Offset(10, 5), false, clearColour(model32));
        if (c.grant != 0)
            single.adopt(job.get(), session->jobManager());
        job->doJob();
        // This has to come before the reset, because the provider belongs to the job and goes with
        // it.
        EXPECT_EQ(rows->pulled(), c.pulled);
        job.reset();
        // The callback is a local of this iteration, so it is unregistered before it goes out of
        // scope.
        session->registerProgressCallback(nullptr);
        EXPECT_EQ(progress.calls, c.calls);
        EXPECT_EQ(firstDifference(expected, *composer(*image, Size(192, 192), Offset(0, 0), 0)), "");
    }

    // Going on: every second row while there are at most 100, about every hundredth beyond.
    for (int height : {40, 1000}) {
        SCOPED_TRACE(height);
        std::unique_ptr<TiledImage> image(new TiledImage);
        // At 1024 rows the image is tall enough for the larger source of 1000 rows.
        image->construct(Size(64, 1024), &model32, clearColour(model32), DataModel::kTileSize64);
        Picture source(px, 8, height);
        source.fill(2);
        // With an empty script every report is answered with true, so the job runs to its end.
        ScriptedProgress progress({});
        session->registerProgressCallback(&progress);
        TiledImageTopDownRowDecomposer(image.get(), new PictureRows(source, model32), Offset(0, 0),
                                       RowComposer::kRowsLeftToRight, false, clearColour(model32))
            .doJob();
        session->registerProgressCallback(nullptr);
        ASSERT_FALSE(progress.calls.empty());
        EXPECT_EQ(progress.calls.back(), std::make_pair(height, height));
        // Every interval + 1 rows, the interval 1 up to 100 rows and rows / 100 beyond.
        std::size_t const expected = static_cast<std::size_t>(height <= 100 ? height / 2 : height / (height / 100 + 1));
        // For 40 rows the expected count is 40 / 2 = 20, for 1000 rows it is 1000 / (10 + 1) = 90.
        // One report more is accepted because the final one need not fall on a regular step.
        EXPECT_GE(progress.calls.size(), expected);
        EXPECT_LE(progress.calls.size(), expected + 1);
    }
}

// A provider that runs dry ends the job: what it delivered is written, and the tile rows it
// never reached stay blank.
TEST_F(TileRowJobs, AProviderThatRunsOutEarlyLeavesLaterTilesBlank)
{
    // Holds a full picture of 100 rows but claims to be empty after ten pulls, so the amount that
    // can be read disagrees with the size of the picture.
    class ShortRows : public PictureRows {
    public:
        using PictureRows::PictureRows;
        int rowsRemaining() override { return std::max(10 - pulled(), 0); }
    };
    Pixels const px(DMA::kBits32);
    Picture source(px, 150, 100);
    source.fill(4);
    std::unique_ptr<TiledImage> image(new TiledImage);
    image->construct(Size(192, 192), &model32, clearColour(model32), DataModel::kTileSize64);
    auto* rows = new ShortRows(source, model32);
    // All 100 rows would cover image rows 5 to 104 and reach into the second row of tiles at row
    // 64. The ten rows delivered end at row 14, inside the first.
    TiledImageTopDownRowDecomposer job(image.get(), rows, Offset(10, 5), RowComposer::kRowsLeftToRight, false,
                                       clearColour(model32));
    job.doJob();
    EXPECT_EQ(rows->pulled(), 10);
    for (int c = 0; c < 3; ++c) {
        // Each lock is paired with the unlock two lines below. The check in between is a non-fatal
        // one, so a failure does not skip the unlock.
        Tile* tile = image->lockToRead(RowColumn(1, c));
        EXPECT_TRUE(tile->isBlank()) << c;
        image->unlock(tile);
    }
    Picture const read = capture(px, *composer(*image, Size(150, 10), Offset(10, 5), 0));
    // The window read has the source's width of 150, so its rows line up byte for byte with the
    // first ten of the source.
    EXPECT_EQ(read.bytes, std::vector<unsigned char>(source.bytes.begin(), source.bytes.begin() + read.bytes.size()));
}

// A window that leaves the image, a blend into pixels that are not 32 bits, or an image never
// built: ImageException, nothing read or written, the provider deleted.
TEST_F(TileRowJobs, DecomposersRefuseWhatTheyCannotWrite)
{
    AnyTileModel const model8(DMA::kBits8);
    struct Case {
        char const* what;
        int kind; // 0 top-down, 1 left-right column, 2 blend, 3 unbuilt image
        Size source;
        Offset at;
        DataModel const* model;
        ImageException::ExceptionType type;
    };
    // Each case breaks one rule. 93 + 100 = 193 passes the edge at 192. The 150 x 40 source of the
    // column case covers a window of 40 x 150, and 50 + 150 = 200 is too far, whereas untransposed
    // it would end at 90 and fit. The blend and unbuilt cases use windows that would fit a 192 x
    // 192 image, so the type of the exception tells the reasons apart.
    Case const cases[] = {
        {"rows past the right edge", 0, Size(100, 10), Offset(93, 0), &model32, ImageException::kRegionOutOfBounds},
        {"a negative offset", 0, Size(10, 10), Offset(0, -1), &model32, ImageException::kRegionOutOfBounds},
        {"columns past the bottom: the window is transposed", 1, Size(150, 40), Offset(0, 50), &model32,
         ImageException::kRegionOutOfBounds},
        {"a blend into 8-bit pixels", 2, Size(10, 10), Offset(0, 0), &model8, ImageException::kNotRgbModel},
        {"an image never built", 3, Size(10, 10), Offset(0, 0), &model32, ImageException::kNotConstructed},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Pixels const px(c.model->bitsPerPixel());
        Picture source(px, c.source.width, c.source.height);
        std::unique_ptr<TiledImage> image(new TiledImage);
        if (c.kind != 3)
            image->construct(Size(192, 192), c.model, clearColour(*c.model), DataModel::kTileSize128);
        // The provider is given this counter to record its destruction, and the final count must
        // be 1: zero would mean a leak, two a double delete.
        int destroyed = 0;
        auto* rows = new PictureRows(source, *c.model, &destroyed);
        std::unique_ptr<TiledImageDecomposer> job;
        if (c.kind == 1)
            job.reset(new TiledImageLeftRightColumnDecomposer(image.get(), rows, c.at, RowComposer::kColumnsTopToBottom,
                                                              false, clearColour(*c.model)));
        else if (c.kind == 2)
            job.reset(new TiledImageTopDownRowDecomposer(image.get(), rows, c.at, RowComposer::kRowsLeftToRight, 50,
                                                         false, clearColour(*c.model)));
        else
            job.reset(new TiledImageTopDownRowDecomposer(image.get(), rows, c.at, RowComposer::kRowsLeftToRight,
                                                         false, clearColour(*c.model)));
        // Constructing the decomposer with bad arguments does not throw; the refusal comes when
        // the job is run.
        EXPECT_VELL_THROW(job->doJob(), ImageException, "TiledImageDecomposer::doJob", c.type);
        // Read while the job, and with it the provider, still exists.
        EXPECT_EQ(rows->pulled(), 0);
        job.reset();
        EXPECT_EQ(destroyed, 1);
        if (c.kind != 3) {
            EXPECT_FALSE(image->isModified());
        }
    }

    // No provider: nothing to write.
    std::unique_ptr<TiledImage> image(new TiledImage);
    image->construct(Size(192, 192), &model32, clearColour(model32), DataModel::kTileSize64);
    // A missing provider is not an error: doJob returns without throwing and the image stays
    // unmodified.
    TiledImageLeftRightColumnDecomposer(image.get(), nullptr, Offset(5, 5), RowComposer::kColumnsTopToBottom, false,
                                        clearColour(model32))
        .doJob();
    EXPECT_FALSE(image->isModified());
}

// Reading pages each line of tiles in once for all the rows that cross it; skipping every row
// of a line reads none of its tiles.
TEST_F(TileRowJobs, SkippedLinesOfTilesAreNeverRead)
{
    Pixels const px(DMA::kBits32);
    Offset const at(10, 5);
    Size const window(150, 170); // tile columns 0-2, tile rows 0-2
    struct Case {
        int orientation;
        int firstLine; // output rows in the first line of tiles read
        int lastLine;  // and in the last
    };
    // Image rows 5 to 174 are split by the tile borders at 64 and 128 into 59 + 64 + 47 = 170, and
    // columns 10 to 159 into 54 + 64 + 32 = 150. Orientations 3 and 7 begin at the far side, so
    // their first and last counts are exchanged.
    Case const cases[] = {{0, 59, 47}, {3, 47, 59}, {4, 54, 32}, {7, 32, 54}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.orientation);
        // Declared before the image, so that it is still there when the image and its tile grid
        // are destroyed.
        CountingPager pager(session->defaultPagingSystem());
        Picture picture(px, 192, 192);
        picture.fill(8);
        std::unique_ptr<TiledImage> image = countedImage(pager, model32, picture);

        std::unique_ptr<RowProviderInterface> all = composer(*image, window, at, c.orientation);
        int const total = all->rowsRemaining();
        DataBuffer row(all->bytesPerRow());
        for (int k = 0; k < total; ++k)
            all->getNextRow(row);
        // One request brings in a whole line of three tiles, and the other rows crossing that line
        // cost none. The count is fatal because the code below relies on the requests being there.
        ASSERT_EQ(pager.gets.size(), 3u) << "one read per line of tiles";
        for (auto const& call : pager.gets)
            EXPECT_EQ(call.blocks.size(), 3u);
        // The first composer is destroyed before the record is cleared, so nothing it does on its
        // way out is counted for the second.
        all.reset();
        pager.forget();

        std::unique_ptr<RowProviderInterface> rows = composer(*image, window, at, c.orientation);
        auto* skipping = dynamic_cast<RowComposer*>(rows.get());
        for (int k = 0; k < c.firstLine; ++k)
            skipping->skipNextRow();
        EXPECT_TRUE(pager.gets.empty());
        // The first row of the second line of tiles, so the one request that follows is for that
        // line and the first line has been passed over entirely.
        rows->getNextRow(row);
        ASSERT_EQ(pager.gets.size(), 1u);
        // Everything up to the last row of the last line.
        for (int k = c.firstLine + 1; k < total - 1; ++k)
            skipping->skipNextRow();
        // Orientation 0 skips rows 60 to 168 here, crossing into the third line at row 123.
        // Entering a line by skipping must not page it in.
        EXPECT_EQ(pager.gets.size(), 1u);
        // The last output row lies in the third line and causes the second request.
        rows->getNextRow(row);
        EXPECT_EQ(pager.gets.size(), 2u);
        EXPECT_EQ(rows->rowsRemaining(), 0);
        EXPECT_NE(pager.gets[0].blocks, pager.gets[1].blocks);
        // The last row read is the window's last in that orientation.
        std::unique_ptr<RowProviderInterface> plain = composer(*image, window, at, c.orientation);
        // The buffer is overwritten by each read, so after the loop it holds the last row of a
        // composer that skipped nothing.
        DataBuffer last(plain->bytesPerRow());
        for (int k = 0; k < total; ++k)
            plain->getNextRow(last);
        EXPECT_EQ(std::memcmp(row.dataPtr(), last.dataPtr(), static_cast<std::size_t>(row.numBytes())), 0);
    }
}

// The job manager sees one registration on the first read, a grant per line of tiles given back
// when the composer leaves the line or goes, and the unregistration; a short grant is asked for
// afresh for every row.
TEST_F(TileRowJobs, ComposersFollowTheJobProtocol)
{
    struct Case {
        char const* what;
        int grant;
        int reads;
        std::vector<std::string> calls;
    };
    // The window spans columns 10 to 159, three tiles, and rows 5 to 104, two lines of tiles. A
    // grant of 9 covers a line, so 100 reads take two grants. A grant of 2 falls short of three
    // tiles, so three reads take three.
    Case const cases[] = {
        {"never read", 9, 0, {}},
        {"two lines read", 9, 100,
         {"register", "get", "release", "get", "release", "unregister"}},
        {"gone in the middle of a line", 9, 3, {"register", "get", "release", "unregister"}},
        {"short grants", 2, 3,
         {"register", "get", "release", "get", "release", "get", "release", "unregister"}},
    };
    std::unique_ptr<TiledImage> image(new TiledImage);
    image->construct(Size(192, 192), &model32, clearColour(model32), DataModel::kTileSize64);
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // Outlives the composer in the inner block, whose destructor still reports its release and
        // unregistration here.
        GrantingManager manager(c.grant);
        {
            TiledRowComposerTopDown rows(image.get(), Size(150, 100), Offset(10, 5), RowComposer::kRowsLeftToRight);
            if (c.reads > 0) {
                // Registering beforehand ties the composer to the fake manager instead of the
                // session's. The expected lists hold a single "register", so the first read must
                // notice the registration and not repeat it.
                manager.registerJob(&rows);
                DataBuffer row(rows.bytesPerRow());
                for (int k = 0; k < c.reads; ++k)
                    rows.getNextRow(row);
                // Past the end nothing more happens.
                if (rows.rowsRemaining() == 0)
                    rows.getNextRow(row);
            }
        }
        // Compared after the inner block has closed, since the last calls are made by the
        // composer's destructor.
        EXPECT_EQ(manager.calls, c.calls);
    }
}

// Composers and decomposers pass over two neighbouring columns at once when both lie in one
// tile, in either direction: under grants of one tile, a pair costs one page-in per tile.
TEST_F(TileRowJobs, NeighbouringColumnsShareAPass)
{
    Pixels const px(DMA::kBits32);
    struct Case {
        char const* what;
        int orientation;
        int x0;
        std::size_t pageIns;
    };
    // The window is two columns wide and three tiles high. Columns 62 and 63 share a tile column,
    // so one pass over 3 tiles serves both. Columns 63 and 64 lie on either side of a border and
    // need 2 * 3 = 6.
    Case const cases[] = {
        {"rightwards inside a tile", 4, 62, 3},
        {"leftwards inside a tile", 5, 0, 3},
        {"rightwards, upwards", 6, 10, 3},
        {"leftwards across a tile border", 7, 63, 6},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        CountingPager pager(session->defaultPagingSystem());
        Picture picture(px, 192, 192);
        picture.fill(6);
        std::unique_ptr<TiledImage> image = countedImage(pager, model32, picture);
        Offset const at(c.x0, 0);
        Size const window(2, 192);
        {
            GrantingManager single(1);
            std::unique_ptr<RowProviderInterface> rows = composer(*image, window, at, c.orientation);
            // Has to happen before the first read, which would otherwise register the composer
            // with the session's manager and its larger grants.
            single.registerJob(dynamic_cast<Job*>(rows.get()));
            // Column orientations deliver each window column as a row, so the 2 x 192 window comes
            // out as two rows of 192 pixels.
            Picture expected(px, 192, 2);
            for (int k = 0; k < 2; ++k)
                for (int i = 0; i < 192; ++i) {
                    std::pair<int, int> const from = landing(c.orientation, at, window, i, k);
                    px.copy(expected.row(k), i, picture.row(from.second), from.first);
                }
            EXPECT_EQ(firstDifference(expected, *rows), "");
            EXPECT_EQ(pager.gets.size(), c.pageIns) << "composer";
        }
        // The composer and its manager are already gone, so the count that follows belongs to the
        // decomposer alone.
        pager.forget();
        {
            GrantingManager single(1);
            Picture source(px, 192, 2);
            source.fill(12);
            std::unique_ptr<TiledImageDecomposer> job =
                decomposerFor(c.orientation, image.get(), new PictureRows(source, model32), at, false,
                              clearColour(model32));
            single.adopt(job.get(), session->jobManager());
            job->doJob();
            // Checked before the image is read back, because that reading pages tiles in as well.
            EXPECT_EQ(pager.gets.size(), c.pageIns) << "decomposer";
            job.reset();
            // Reading in the orientation that was written returns the provider's rows in their own
            // order, so the source can be compared without mapping any pixel.
            EXPECT_EQ(firstDifference(source, *composer(*image, window, at, c.orientation)), "");
        }
    }
}

} // namespace
