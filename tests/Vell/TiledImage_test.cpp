// The tiled image body: tile size choice, blank and temporary construction, copies, tile access
// with reactors, clearing, the clear-colour fill and destruction with live contexts.

#include "Vell/DataBuffer.h"
#include "Vell/Image.h"
#include "Vell/ImageContextImp.h"
#include "Vell/ImageExceptions.h"
#include "Vell/NullImageImp.h"
#include "Vell/RgbModel.h"
#include "Vell/Tile.h"
#include "Vell/TileDataBuffer.h"
#include "Vell/TiledImage.h"
#include "Vell/VELLSession.h"

#include "TestSupport.h"
#include "TileFakes.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <thread>
#include <vector>

using namespace Vell;
using VellTest::stamped;

namespace {

using DMA = DataModelAttributes;

// The third argument is the pixel's bit count taken from the enum, so a model can be made for any
// pixel width from one value.
DataModel plainModel(DMA::BitsPerPixel bpp)
{
    return DataModel(DMA::kDataTypeUnsigned, bpp, DataModel::bitsPerPixel(bpp));
}

// Goes through a model so that the pixel type is the one an image of that model will demand of its
// clear colour.
DMA::PixelType pixelTypeOf(DMA::BitsPerPixel bpp) { return plainModel(bpp).pixelType(); }

// Makes a clear colour for the given width. Without a value the pixel stays as its constructor
// left it; a value must not be longer than the pixel's own storage, as it is copied without a
// check.
ImagePixel pixel(DMA::BitsPerPixel bpp, std::vector<unsigned char> const& value = {})
{
    ImagePixel p(pixelTypeOf(bpp));
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!value.empty())
        std::memcpy(p.data(), value.data(), value.size());
    return p;
}

// The helpers mark a whole tile with a number, its stamp, so a test can tell by one int which data
// a tile holds.
class TiledImageTest : public VellTest::SessionTest {
protected:
    // A blank 32-bit image in 64-pixel tiles.
    std::unique_ptr<TiledImage> blank(Size const& size, DataModel::TileSize tileSize = DataModel::kTileSize64)
    {
        std::unique_ptr<TiledImage> image(new TiledImage);
        image->construct(size, &model32, pixel(DMA::kBits32), tileSize);
        return image;
    }
    // Answers the stamp of a tile, or -2 when getData() finds no data to copy, as after clear().
    // The tile is unlocked before the copied bytes are examined, so the lock is held only for the
    // copy.
    static int stampAt(TiledImage& image, RowColumn const& at)
    {
        DataBuffer buffer(image.bytesPerTile());
        Tile* tile = image.lockToRead(at);
        bool const data = tile->getData(buffer);
        image.unlock(tile);
        return data ? VellTest::stampOf(buffer.dataPtr(), buffer.numBytes()) : -2;
    }
    // Writes one full tile in the order that writing needs: take the write lock, hand over the
    // bytes, release the lock with the same tile pointer. Leaving out the release would block the
    // next writer.
    static void write(TiledImage& image, RowColumn const& at, int stamp)
    {
        std::vector<unsigned char> bytes = stamped(stamp, image.bytesPerTile());
        Tile* tile = image.lockToWrite(at);
        image.writeTile(tile, bytes.data());
        image.releaseWriteLock(tile);
    }

    // Tests pass its address to construct(); the image keeps a model of its own, not this pointer.
    DataModel model32 = plainModel(DMA::kBits32);
};

// The recommendation compares tile sizes by the area they would waste. For 100 by 100, tiles of 64
// and of 128 both cover 128 by 128, and the tie goes to 128. For 300 by 300, tiles of 64 cover 320
// by 320 and tiles of 128 cover 384 by 384, so 64 wins.
TEST(RecommendTileSize, FollowsImageShapeAndModel)
{
    struct Case {
        char const* what;
        DMA::BitsPerPixel bpp;
        Size size;
        DataModel::TileSize expected;
    };
    // 1-bit models take 512 and 1024, 8-bit 128 to 1024, 16-bit 128 to 512, 32-bit 64 to 1024,
    // 64-bit 64 to 256; the defaults are 512, 256, 256, 256 and 128.
    Case const cases[] = {
        {"64 wastes no less than 128", DMA::kBits32, Size(100, 100), DataModel::kTileSize128},
        {"64 wastes less than 128", DMA::kBits32, Size(300, 300), DataModel::kTileSize64},
        {"a 64-pixel square", DMA::kBits32, Size(64, 64), DataModel::kTileSize64},
        {"a short strip", DMA::kBits32, Size(1000, 50), DataModel::kTileSize64},
        {"wide and short", DMA::kBits32, Size(3000, 100), DataModel::kTileSize128},
        {"wide, 128 rows", DMA::kBits32, Size(3000, 128), DataModel::kTileSize128},
        {"wide, 129 rows", DMA::kBits32, Size(3000, 129), DataModel::kTileSize256},
        {"large: the default", DMA::kBits32, Size(3000, 3000), DataModel::kTileSize256},
        {"short strip, no 64 tiles", DMA::kBits8, Size(1000, 50), DataModel::kTileSize128},
        {"wide, no 64 tiles", DMA::kBits8, Size(3000, 200), DataModel::kTileSize256},
        {"1-bit small", DMA::kBits1, Size(100, 100), DataModel::kTileSize512},
        {"1-bit large", DMA::kBits1, Size(3000, 3000), DataModel::kTileSize512},
        {"16-bit large", DMA::kBits16, Size(3000, 3000), DataModel::kTileSize256},
        {"64-bit large", DMA::kBits64, Size(3000, 3000), DataModel::kTileSize128},
        {"64-bit 300 square", DMA::kBits64, Size(300, 300), DataModel::kTileSize64},
        {"128-bit small", DMA::kBits128, Size(10, 10), DataModel::kTileSize128},
        {"128-bit large", DMA::kBits128, Size(5000, 5000), DataModel::kTileSize128},
    };
    for (Case const& c : cases) {
        DataModel const model = plainModel(c.bpp);
        // A tile size the model does not take is passed over: 1000 by 50 gets 64 with 32-bit
        // pixels but 128 with 8-bit ones.
        EXPECT_EQ(recommendTileSize(c.size, &model), c.expected) << c.what;
    }
}

// Checks everything a new blank image reports, for each pixel width, and then the pattern its
// clear colour makes in memory.
TEST_F(TiledImageTest, BlankImagesOfEveryPixelWidthReadAsTheirClearColour)
{
    struct Case {
        DMA::BitsPerPixel bpp;
        std::vector<unsigned char> colour;
        std::vector<unsigned char> filled; // the bytes one pixel (or byte) reads as
    };
    // A 1-bit colour of 1 fills whole bytes with 0xFF, as each byte holds eight pixels. The wider
    // colours repeat their own bytes.
    Case const cases[] = {
        {DMA::kBits1, {1}, {0xFF}},
        {DMA::kBits8, {0x5A}, {0x5A}},
        {DMA::kBits16, {0x12, 0x34}, {0x12, 0x34}},
        {DMA::kBits32, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {DMA::kBits64, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
        {DMA::kBits128, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(DataModel::bitsPerPixel(c.bpp));
        DataModel const model = plainModel(c.bpp);
        // Both values leave the choice to the library, and for a blank image both must lead to
        // what recommendTileSize() answers.
        for (DataModel::TileSize chosen : {DataModel::kTileSizeRecommended, DataModel::kTileSizeAny}) {
            std::unique_ptr<TiledImage> image(new TiledImage);
            EXPECT_EQ(image->construct(Size(300, 70), &model, pixel(c.bpp, c.colour), chosen), image.get());
            EXPECT_TRUE(image->isValid());
            EXPECT_FALSE(image->isModified());
            EXPECT_FALSE(image->usesUserBuffer());
            EXPECT_EQ(image->size(), Size(300, 70));
            DataModel::TileSize const expected = recommendTileSize(Size(300, 70), &model);
            int edge = 0;
            int unused = 0;
            // Turns the enum into pixels. Tiles are square, so the second figure is not used.
            DataModel::tileSize(expected, edge, unused);
            EXPECT_EQ(image->tileSize(), Size(edge, edge));
            int rows = 0;
            int columns = 0;
            int const tiles = image->numTiles(rows, columns);
            EXPECT_EQ(tiles, rows * columns);
            // Division rounded up, since a partly covered tile still counts. With an edge of 128,
            // 70 rows need (70 + 127) / 128 = 1 tile row and 300 columns need 427 / 128 = 3 tile
            // columns.
            EXPECT_EQ(rows, (70 + edge - 1) / edge);
            EXPECT_EQ(columns, (300 + edge - 1) / edge);
            EXPECT_EQ(image->bytesPerTileRow(), DataModel::bytesPerRow(edge, c.bpp));
            EXPECT_EQ(image->bytesPerTile(), edge * image->bytesPerTileRow());
            EXPECT_EQ(*image->dataModel(), model);
            // An equal model at another address: the image holds a copy, so the caller's model may
            // go out of scope first.
            EXPECT_NE(image->dataModel(), &model);
            // The last tile of the grid is also the one that reaches beyond the image at the right
            // and bottom.
            Tile* tile = image->lockToRead(RowColumn(rows - 1, columns - 1));
            EXPECT_TRUE(tile->isBlank());
            image->unlock(tile);

            // 0xEE is no byte of any expected pattern, so a byte that clear() left out would be
            // noticed.
            std::vector<unsigned char> buffer(static_cast<std::size_t>(image->bytesPerTile()), 0xEE);
            // This overload fills the caller's memory with the clear colour; the image's tiles are
            // not touched.
            image->clear(buffer.data(), static_cast<int>(buffer.size()));
            for (std::size_t i = 0; i < buffer.size(); ++i)
                ASSERT_EQ(buffer[i], c.filled[i % c.filled.size()]) << i;
        }
    }
}

// Several cases have two faults at once, and the expected type shows which check comes first: the
// size, then the tile size, then the clear colour. A missing model is reported as an incompatible
// tile size.
TEST_F(TiledImageTest, ConstructionErrorsAreReportedInOrder)
{
    DataModel const model8 = plainModel(DMA::kBits8);
    struct Case {
        char const* what;
        Size size;
        DataModel const* model;
        DMA::BitsPerPixel clearBits;
        DataModel::TileSize tileSize;
        ImageConstructionException::ExceptionType type;
    };
    // The last two sizes are computed to overstep a limit. 65535 * 128 + 1 pixels need 65536 tile
    // columns, one more than 65535. 1025 * 1024 pixels need 1025 tiles of 1024 * 1024 * 4 bytes, 4
    // MiB each, which comes to just over 4 GiB.
    Case const cases[] = {
        {"no width", Size(0, 10), &model8, DMA::kBits8, DataModel::kTileSize128, ImageConstructionException::kInvalidSize},
        {"negative height", Size(10, -1), &model8, DMA::kBits8, DataModel::kTileSize128,
         ImageConstructionException::kInvalidSize},
        {"bad size before bad tile size", Size(0, 0), &model8, DMA::kBits8, DataModel::kTileSize64,
         ImageConstructionException::kInvalidSize},
        {"a tile size the model refuses", Size(10, 10), &model8, DMA::kBits8, DataModel::kTileSize64,
         ImageConstructionException::kIncompatibleTileSize},
        {"no such tile size", Size(10, 10), &model8, DMA::kBits8, static_cast<DataModel::TileSize>(9),
         ImageConstructionException::kIncompatibleTileSize},
        {"no model", Size(10, 10), nullptr, DMA::kBits8, DataModel::kTileSize128,
         ImageConstructionException::kIncompatibleTileSize},
        {"bad tile size before clear colour", Size(10, 10), &model8, DMA::kBits32, DataModel::kTileSize64,
         ImageConstructionException::kIncompatibleTileSize},
        {"a clear colour of another type", Size(10, 10), &model8, DMA::kBits32, DataModel::kTileSize128,
         ImageConstructionException::kClearColorMismatch},
        {"more tile columns than positions hold", Size(65535 * 128 + 1, 1), &model8, DMA::kBits8,
         DataModel::kTileSize128, ImageConstructionException::kInvalidSize},
        {"a group the default pager refuses", Size(1025 * 1024, 1), &model32, DMA::kBits32, DataModel::kTileSize1024,
         ImageConstructionException::kNoPagingGroup},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // Temporary construction must refuse the same input with the same type and the same origin
        // text. A new body is used for each attempt, so no failure can influence the next.
        for (bool temporary : {false, true}) {
            std::unique_ptr<TiledImage> image(new TiledImage);
            if (temporary)
                EXPECT_VELL_THROW(image->construct_temporary(c.size, c.model, pixel(c.clearBits), c.tileSize),
                                  ImageConstructionException, "TiledImage::construct", c.type);
            else
                EXPECT_VELL_THROW(image->construct(c.size, c.model, pixel(c.clearBits), c.tileSize),
                                  ImageConstructionException, "TiledImage::construct", c.type);
        }
    }

    std::unique_ptr<TiledImage> image(new TiledImage);
    // This overload signals failure by a null result instead of an exception.
    EXPECT_EQ(image->construct(nullptr, 100, 8, Size(2, 2), &model8), nullptr);
    EXPECT_FALSE(image->isValid());
    EXPECT_VELL_THROW(image->construct(static_cast<ImageRep*>(nullptr)), ImageConstructionException,
                      "TiledImage::construct", ImageConstructionException::kNotCopyable);
    // The image has not been constructed at this point, so there is nothing to copy; a null source
    // and a null image body give the same error.
    EXPECT_VELL_THROW(image->construct(static_cast<ImageRep*>(image.get())), ImageConstructionException,
                      "TiledImage::construct", ImageConstructionException::kNotCopyable);
    std::unique_ptr<NullImageImp> null(new NullImageImp);
    EXPECT_VELL_THROW(image->construct(null.get()), ImageConstructionException, "TiledImage::construct",
                      ImageConstructionException::kNotCopyable);
}

// A copy starts out sharing the source's tiles, and a tile is separated only when one side writes
// to it.
TEST_F(TiledImageTest, CopiesShareTilesAndWritingOneLeavesTheSourceAlone)
{
    std::unique_ptr<TiledImage> source = blank(Size(128, 128));
    write(*source, RowColumn(0, 0), 1);
    write(*source, RowColumn(1, 1), 2);
    std::unique_ptr<TiledImage> copy(new TiledImage);
    EXPECT_EQ(copy->construct(source.get()), copy.get());
    EXPECT_TRUE(copy->isValid());
    // A copy counts as modified from the start, unlike a blank image.
    EXPECT_TRUE(copy->isModified());
    EXPECT_EQ(copy->origin(), source->origin());
    EXPECT_EQ(copy->size(), source->size());
    EXPECT_EQ(*copy->dataModel(), *source->dataModel());
    EXPECT_EQ(copy->clearColor(), source->clearColor());
    EXPECT_TRUE(copy->tileGrid().hasSharedTile());

    // Remembers which tile record the source uses. Seeing the same pointer after the copy is
    // written shows that the writer moved to a new tile and the source kept its own.
    Tile* sourceTile = source->lockToRead(RowColumn(1, 1));
    source->unlock(sourceTile);
    write(*copy, RowColumn(1, 1), 3);
    EXPECT_EQ(stampAt(*copy, RowColumn(1, 1)), 3);
    EXPECT_EQ(stampAt(*source, RowColumn(1, 1)), 2);
    EXPECT_EQ(source->lockToRead(RowColumn(1, 1)), sourceTile);
    source->unlock(sourceTile);
    // The tile that was not written still reads as the source's data through the copy.
    EXPECT_EQ(stampAt(*copy, RowColumn(0, 0)), 1);

    // A copy of a copy belongs to the same family; destroying the first image keeps the rest.
    std::unique_ptr<TiledImage> second(new TiledImage);
    second->construct(copy.get());
    EXPECT_EQ(second->origin(), source->origin());
    // The shared tiles must live on while a later copy uses them. After this line, stamp 1 at (0,
    // 0) comes from an image that no longer exists.
    source.reset();
    EXPECT_EQ(stampAt(*second, RowColumn(0, 0)), 1);
    EXPECT_EQ(stampAt(*second, RowColumn(1, 1)), 3);
    // A new family never takes the number of one whose first body is gone, wherever it lands.
    for (int i = 0; i < 20; ++i)
        EXPECT_NE(blank(Size(8, 8))->origin(), second->origin());
}

// The writer's record of a tile it replaced by writing outlives the copy that shared it, until
// the writer lets the tile go.
TEST_F(TiledImageTest, AWritersRecordOutlivesACopyDestroyedBeforeItLetsGo)
{
    // One tile row with two columns; the test works on the right-hand tile.
    std::unique_ptr<TiledImage> image = blank(Size(128, 64));
    RowColumn const at(0, 1);
    write(*image, at, 1);
    std::unique_ptr<TiledImage> copy(new TiledImage);
    copy->construct(image.get());
    std::vector<unsigned char> bytes = stamped(2, image->bytesPerTile());
    // The lock is taken while the tile is still shared with the copy, so the write that follows
    // has to split the two while the lock is held.
    Tile* held = image->lockToWrite(at);
    image->writeTile(held, bytes.data());
    // Removes the last other user of the old tile data between the write and the release, which is
    // the order this test is about.
    copy.reset();
    // Records live in a pool that clears what it takes back: a freed one would not know its place.
    EXPECT_EQ(held->at(), at);
    // Releases through the pointer that lockToWrite() returned, although the data behind that
    // place has since been replaced.
    image->releaseWriteLock(held);
    EXPECT_EQ(stampAt(*image, at), 2);
    EXPECT_FALSE(image->tileGrid().hasSharedTile());
    // The tile is free again for another writer.
    write(*image, at, 3);
    EXPECT_EQ(stampAt(*image, at), 3);
}

// Reactors are told once for each tile written, as a pair of tile row and tile column, whichever
// write call was used.
TEST_F(TiledImageTest, ReactorsHearOfEveryTileWritten)
{
    std::unique_ptr<TiledImage> image = blank(Size(512, 256)); // 4 tile rows, 8 tile columns
    VellTest::RecordingReactor first;
    VellTest::RecordingReactor second;
    image->addReactor(&first);
    image->addReactor(&second);
    using Told = std::vector<std::pair<int, int>>;

    // Three tiles one after another in memory, stamped 1, 2 and 3. The middle one lands at column
    // 6, which is why stamp 2 is expected there.
    std::vector<unsigned char> row = VellTest::stampedTiles(1, 3, image->bytesPerTile());
    image->writeTiles(2, 5, 3, row.data());
    EXPECT_TRUE(image->isModified());
    for (VellTest::RecordingReactor* reactor : {&first, &second})
        EXPECT_EQ(reactor->told, (Told{{2, 5}, {2, 6}, {2, 7}}));
    EXPECT_EQ(stampAt(*image, RowColumn(2, 6)), 2);

    first.told.clear();
    second.told.clear();
    std::vector<unsigned char> column = VellTest::stampedTiles(10, 2, image->bytesPerTile());
    // The arguments are column first, then row: column 4, beginning at row 1, two tiles.
    // writeTiles() above takes the row first.
    image->writeColumnTiles(4, 1, 2, column.data());
    EXPECT_EQ(first.told, (Told{{1, 4}, {2, 4}}));
    EXPECT_EQ(stampAt(*image, RowColumn(1, 4)), 10);
    EXPECT_EQ(stampAt(*image, RowColumn(2, 4)), 11);

    image->removeReactor(&second);
    // Removing a reactor that is no longer registered must do nothing, and must not take away the
    // one that still is.
    image->removeReactor(&second);
    first.told.clear();
    second.told.clear();
    write(*image, RowColumn(3, 0), 20);
    // Writing without data still counts as a write, so the reactor is told of it.
    image->writeTile(RowColumn(3, 1), nullptr);
    EXPECT_EQ(first.told, (Told{{3, 0}, {3, 1}}));
    EXPECT_TRUE(second.told.empty());

    // Clearing is for a body no one else uses: no reactor hears of it.
    first.told.clear();
    image->clear();
    EXPECT_TRUE(first.told.empty());
}

// Clears a copy whose tiles are all shared. The copy lets go of them, which leaves the source as
// their only user, with its data intact.
TEST_F(TiledImageTest, ClearingBlanksEveryTileAndLeavesCopiesTheirData)
{
    std::unique_ptr<TiledImage> image = blank(Size(128, 64));
    write(*image, RowColumn(0, 0), 1);
    write(*image, RowColumn(0, 1), 2);
    std::unique_ptr<TiledImage> copy(new TiledImage);
    copy->construct(image.get());
    // An unrelated image, there to show that the clearing marks only its own body as modified.
    std::unique_ptr<TiledImage> untouched = blank(Size(8, 8));

    copy->clear();
    EXPECT_TRUE(copy->isModified());
    // -2 is what stampAt() answers for a tile without data, so the tiles are blank and not merely
    // overwritten with zeros.
    EXPECT_EQ(stampAt(*copy, RowColumn(0, 0)), -2);
    EXPECT_EQ(stampAt(*copy, RowColumn(0, 1)), -2);
    EXPECT_EQ(stampAt(*image, RowColumn(0, 0)), 1);
    EXPECT_EQ(stampAt(*image, RowColumn(0, 1)), 2);
    EXPECT_FALSE(image->tileGrid().hasSharedTile());
    EXPECT_FALSE(untouched->isModified());
}

// Both properties can be changed after construction, but only to something that fits the pixels
// already laid out.
TEST_F(TiledImageTest, ClearColourAndModelChangesAreChecked)
{
    std::unique_ptr<TiledImage> image = blank(Size(64, 64));
    EXPECT_VELL_THROW(image->setClearColor(pixel(DMA::kBits8)), ImageException, "TiledImage::setClearColor",
                      ImageException::kPixelTypeMismatch);
    ImagePixel const colour = pixel(DMA::kBits32, {9, 8, 7, 6});
    image->setClearColor(colour);
    EXPECT_EQ(image->clearColor(), colour);
    std::vector<unsigned char> bytes(8, 0);
    // Eight bytes hold two 32-bit pixels, so the new colour must appear twice.
    image->clear(bytes.data(), 8);
    EXPECT_EQ(bytes, (std::vector<unsigned char>{9, 8, 7, 6, 9, 8, 7, 6}));

    EXPECT_VELL_THROW(image->setDataModel(plainModel(DMA::kBits8)), ImageException, "TiledImage::setDataModel",
                      ImageException::kModelMismatch);
    RgbModel const rgba(32);
    // An RGB model of 32 bits replaces the plain 32-bit one because the pixel width is the same.
    // The tiles stay as they are, so the tile size does not change either.
    image->setDataModel(rgba);
    EXPECT_EQ(image->dataModel()->dataModelType(), DMA::kRgbModel);
    EXPECT_EQ(image->tileSize(), Size(64, 64));
}

// A second thread asks for a tile's write lock while this one holds its read lock; answers whether
// it still waits after the patience given. A writer that is not blocked finishes at once, so that a
// short patience is enough to see a blocked writer; the load of the machine can only make a writer
// that should go through look blocked, never the other way.
bool writerWaits(TiledImage& image, std::chrono::milliseconds patience)
{
    Tile* held = image.lockToRead(RowColumn(0, 0));
    // Written by one thread and polled by the other, so it has to be atomic.
    std::atomic<bool> written(false);
    // The lambda refers to local variables, so the thread must be joined before the function
    // returns.
    std::thread writer([&] {
        Tile* tile = image.lockToWrite(RowColumn(0, 0));
        written = true;
        image.releaseWriteLock(tile);
    });
    // The steady clock does not jump when the system time is set, so the patience is real elapsed
    // time.
    auto const deadline = std::chrono::steady_clock::now() + patience;
    // Ends as soon as the writer gets through, so the full patience is spent only when the writer
    // is blocked.
    while (!written.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Has to be read before the unlock. Once the read lock is gone the writer finishes and sets
    // the flag, and a blocked writer could no longer be told from a free one.
    bool const waited = !written.load();
    // The unlock must come before the join, since a blocked writer cannot finish while the read
    // lock is held.
    image.unlock(held);
    writer.join();
    return waited;
}

// The same with the writer let through while the read lock is held: a writer that waits for it
// holds the test until CTest's time limit.
void writerGoesThrough(TiledImage& image)
{
    Tile* held = image.lockToRead(RowColumn(0, 0));
    std::thread writer([&] { image.releaseWriteLock(image.lockToWrite(RowColumn(0, 0))); });
    // Here the join comes before the unlock, the reverse of writerWaits(): returning at all proves
    // that the writer did not need the read lock released.
    writer.join();
    image.unlock(held);
}

// An ordinary image can switch its tile locks off and on again. A temporary one has none and
// cannot be given them.
TEST_F(TiledImageTest, PerTileLockingCanBeSwitchedOffExceptOnTemporaryBodies)
{
    std::chrono::milliseconds const blocked(50);
    std::unique_ptr<TiledImage> image = blank(Size(64, 64));
    EXPECT_TRUE(writerWaits(*image, blocked));
    EXPECT_TRUE(image->disablePerTileLocking(true));
    writerGoesThrough(*image);
    // Passing false turns locking back on; true as the answer means that the request was carried
    // out.
    EXPECT_TRUE(image->disablePerTileLocking(false));
    EXPECT_TRUE(writerWaits(*image, blocked));

    std::unique_ptr<TiledImage> temporary(new TiledImage);
    EXPECT_EQ(temporary->construct_temporary(Size(64, 64), &model32, pixel(DMA::kBits32), DataModel::kTileSize64),
              temporary.get());
    EXPECT_TRUE(temporary->isValid());
    // The answer false says that the request was refused, and the next line confirms that writers
    // still do not wait.
    EXPECT_FALSE(temporary->disablePerTileLocking(false));
    writerGoesThrough(*temporary);
    // The usual sequence of lock, write and release works on a temporary body too, so callers need
    // no separate path.
    write(*temporary, RowColumn(0, 0), 4);
    EXPECT_EQ(stampAt(*temporary, RowColumn(0, 0)), 4);
}

// Contexts may outlive their image. The image has to detach them when it is destroyed, so that a
// later use gives an exception instead of reaching into freed memory.
TEST_F(TiledImageTest, DestroyingAnImageDetachesItsContexts)
{
    std::unique_ptr<TiledImage> image = blank(Size(64, 64));
    using Context = std::unique_ptr<ImageContextImp>;
    // createContext() returns the base type; the cast gives access to id() and isAttached().
    Context early(static_cast<ImageContextImp*>(
        image->createContext(ImageContext::kReadWrite, Size(64, 64), Offset(0, 0), 1)));
    Context late(static_cast<ImageContextImp*>(
        image->createContext(ImageContext::kReadWrite, Size(64, 64), Offset(0, 0), 1)));
    EXPECT_NE(early->id(), late->id());
    EXPECT_TRUE(late->isAttached());
    // Uses the context while the image is alive, so that the later failure is due to the image's
    // end and not to a context that never worked.
    late->put8(0, 0, 1);
    // A context that goes first takes itself off the image's list.
    early.reset();

    // The early context is already gone, so the image must not try to detach it; only the late one
    // is left on its list.
    image.reset();
    EXPECT_FALSE(late->isAttached());
    EXPECT_VELL_THROW(late->get8(0, 0), ImageContextException, "Invalid implementation. The image has been deleted.",
                      ImageContextException::kImageDeleted);
    // Destroying a detached context must not turn to the image any more.
    late.reset();
}

// Closing the file of a family walks every listed image while other threads make and destroy
// images, of the family and not: none is read after it is gone, and the walk ends.
TEST_F(TiledImageTest, ClosingAFamilysFileWhileOtherThreadsMakeAndDestroyImages)
{
    // The first colour byte is 7, a value the last check can recognise in a pixel that was never
    // written.
    Image image(Size(300, 200), &model32, pixel(DMA::kBits32, {7, 0, 0, 0}), DataModel::kTileSize64);
    std::atomic<bool> stop{false};
    std::atomic<int> cycles{0};
    std::vector<std::thread> makers;
    // The thread number is captured by value because the loop goes on changing t while the thread
    // runs.
    for (int t = 0; t < 3; ++t)
        makers.emplace_back([&, t] {
            while (!stop.load()) {
                // Each cycle makes one image of a new family and two of the closed one. The inner
                // scope destroys the copy of the copy first, so list entries vanish in a different
                // order from that in which they came.
                Image stranger(Size(64 + t, 64), &model32, pixel(DMA::kBits32), DataModel::kTileSize64);
                Image copy(image);
                {
                    Image another(copy);
                }
                ++cycles;
            }
        });
    auto closing = std::async(std::launch::async, [&] {
        // Runs until both figures are reached, at least 200 closes and at least 300 cycles, so
        // that neither side can finish before the other has really overlapped with it.
        for (int closes = 0; closes < 200 || cycles.load() < 300; ++closes)
            session->closeImageFile(image);
    });
    // A walk over the image list that does not end holds the test until CTest's time limit.
    closing.get();
    // Must not be set before the closing is done: the loop above waits for the cycle count, which
    // stops rising once the makers stop.
    stop = true;
    for (auto& maker : makers)
        maker.join();
    EXPECT_GE(cycles.load(), 300);
    // The makers' images were local to their loops, so after the joins only the first image is
    // left in the session's list.
    EXPECT_EQ(session->numImages(), 1);
    std::unique_ptr<ImageContext> context(image.createContext(ImageContext::kReadOnly, 1));
    // The last pixel of the 300 by 200 image, read through a new context after all the closing.
    EXPECT_EQ(context->getPixel(299, 199).data()[0], 7) << "the tiles still read as the clear colour";
}

// Row lengths are rounded up to a multiple of 8 bytes. Nine 1-bit pixels need 2 bytes and get 8,
// 100 one-byte pixels get 104, and five 16-bit pixels need 10 and get 16.
TEST_F(TiledImageTest, TileBuffersKeepTheirShape)
{
    struct Case {
        int rows, width;
        DMA::BitsPerPixel bpp;
        int rowBytes;
    };
    Case const cases[] = {
        {64, 64, DMA::kBits1, 8},    {3, 9, DMA::kBits1, 8},     {128, 100, DMA::kBits8, 104},
        {2, 5, DMA::kBits16, 16},    {64, 64, DMA::kBits32, 256}, {1, 3, DMA::kBits64, 24},
        {4, 128, DMA::kBits128, 2048},
    };
    for (Case const& c : cases) {
        std::unique_ptr<TileDataBuffer> buffer(new TileDataBuffer(c.rows, c.width, c.bpp));
        EXPECT_EQ(buffer->bufferedRowBytes(), c.rowBytes);
        // The padding counts in every row, the last included.
        EXPECT_EQ(buffer->numBytes(), c.rows * c.rowBytes);
        int rows = 0;
        int width = 0;
        // Reports the width in pixels as it was given, not the padded length.
        buffer->getSize(rows, width);
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(width, c.width);
    }

    TileDataBuffer source(4, 16, DMA::kBits8);
    std::memset(source.dataPtr(), 0x42, static_cast<std::size_t>(source.numBytes()));
    // Starts with another shape and pixel width, so the assignment has to replace the size as well
    // as the bytes.
    TileDataBuffer target(1, 1, DMA::kBits32);
    target = source;
    int rows = 0;
    int width = 0;
    target.getSize(rows, width);
    EXPECT_EQ(rows, 4);
    EXPECT_EQ(width, 16);
    EXPECT_EQ(target.bufferedRowBytes(), 16);
    // ASSERT, because the next line reads byte 63, which exists only if the buffer grew to 4 * 16
    // bytes.
    ASSERT_EQ(target.numBytes(), 64);
    EXPECT_EQ(target.dataPtr()[63], 0x42);
    // Two separate blocks of memory: the bytes were copied and each buffer owns its own.
    EXPECT_NE(target.dataPtr(), source.dataPtr());

    // A plain buffer carries no tile shape: assigning one changes nothing.
    DataBuffer plain(3);
    // The assignment is made through the base type, which is how a plain buffer can be offered to
    // a tile buffer. The 64 bytes and the row length must survive it.
    DataBuffer& asPlain = target;
    asPlain = plain;
    EXPECT_EQ(target.numBytes(), 64);
    EXPECT_EQ(target.bufferedRowBytes(), 16);
}

} // namespace
