// ExplodeSelect with the fill, copy and cut selectors: regions against a plain flood fill for
// random images, seeds and cell sizes, the order of runs, and the seed stack.
#include "VellFilters/ExplodeSelect.h"

#include "Vell/Image.h"
#include "Vell/RgbGrayModel.h"

#include "SplitMix64.h"
#include "TestSupport.h"

#include <deque>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

using namespace Vell;
using namespace VellFilters;
using namespace VellTest;

namespace {

using DMA = DataModelAttributes;

// Wraps one gray level as the ImagePixel that the selector bases and the Image constructor take;
// the level goes into the first data byte.
ImagePixel gray(unsigned char level)
{
    ImagePixel pixel(DMA::kPixelGray);
    pixel.data()[0] = level;
    return pixel;
}

// Selects the pixels of the seed's level that are not filled yet.
class LevelFill : public FillPixelSelectorBase {
public:
    // The base gets the pixel to paint with, while mLevel keeps the level to look for. The tests
    // paint with 9, a level no picture here starts with, so a painted pixel can be told from an
    // untouched one.
    LevelFill(ImageContext* target, unsigned char level, unsigned char fill)
        : FillPixelSelectorBase(target, gray(fill)), mLevel(level)
    {
    }
    // The level is compared first, so alreadySelected is asked only about pixels that match.
    // Because the level is read from the same context that is being painted, a pixel counts only
    // while it still shows mLevel and the base has not recorded it.
    bool isSelected(int x, int y) override { return mTarget->getPixel(x, y).data()[0] == mLevel && !alreadySelected(x, y); }
    // Notes the run and then hands it to the base. The forwarding has to stay: without it the base
    // would never learn of the run, and alreadySelected and the painting depend on that.
    void setSelected(int row, int x, int count) override
    {
        runs.emplace_back(row, x, count);
        FillPixelSelectorBase::setSelected(row, x, count);
    }
    // Counts the call before passing it on, so a test can demand exactly one flush per select,
    // also when the seed itself fails.
    void flush() override
    {
        ++flushes;
        FillPixelSelectorBase::flush();
    }

    // Each entry is row, x, count, in the order reported. Row comes first, so std::get<0> is the y
    // coordinate.
    std::vector<std::tuple<int, int, int>> runs;
    int flushes = 0;

private:
    unsigned char mLevel;
};

// Matches against the source context, while the region's pixels end up in the destination. The
// source must come out unchanged, which CopyAndCutMoveExactlyTheRegion checks.
class LevelCopy : public CopyPixelSelectorBase {
public:
    LevelCopy(ImageContext* source, ImageContext* destination, unsigned char level)
        : CopyPixelSelectorBase(source, destination, gray(0)), mLevel(level)
    {
    }
    bool isSelected(int x, int y) override { return mSource->getPixel(x, y).data()[0] == mLevel && !alreadySelected(x, y); }

private:
    unsigned char mLevel;
};

class LevelCut : public CutPixelSelectorBase {
public:
    // The base takes its pixel between the two contexts here, unlike the copy base, which takes it
    // last. That gray(0) is the level the cut test expects to find in the source where the region
    // was.
    LevelCut(ImageContext* source, ImageContext* destination, unsigned char level)
        : CutPixelSelectorBase(source, gray(0), destination), mLevel(level)
    {
    }
    bool isSelected(int x, int y) override { return mSource->getPixel(x, y).data()[0] == mLevel && !alreadySelected(x, y); }

private:
    unsigned char mLevel;
};

// One byte per pixel, row after row without padding. With a width of 70, pixel (20, 20) is at
// index 20 * 70 + 20 = 1420.
struct Picture {
    Size size;
    std::vector<unsigned char> pixels;
    // Does no range check, so callers test the coordinates first: x equal to the width would
    // quietly read the next row's first pixel.
    unsigned char at(int x, int y) const { return pixels[static_cast<std::size_t>(y * size.width + x)]; }
};

// Levels 1 and 2 in random blobs: a few random rectangles over noise.
Picture randomPicture(SplitMix64& random, Size size)
{
    Picture picture{size, std::vector<unsigned char>(static_cast<std::size_t>(size.width * size.height))};
    for (auto& p : picture.pixels)
        p = static_cast<unsigned char>(1 + random.next() % 2);
    // Even rounds draw level 1 and odd rounds level 2, and a later rectangle covers an earlier
    // one. This gives large connected areas as well as the ragged noise around them.
    for (int r = 0; r < 6; ++r) {
        // The corner lies inside the picture and the sides are 1 to 30 long, so each rectangle
        // covers at least one pixel; the loops below cut off what sticks out at the right and
        // bottom.
        int const x0 = static_cast<int>(random.next() % static_cast<unsigned>(size.width));
        int const y0 = static_cast<int>(random.next() % static_cast<unsigned>(size.height));
        int const w = 1 + static_cast<int>(random.next() % 30);
        int const h = 1 + static_cast<int>(random.next() % 30);
        unsigned char const level = static_cast<unsigned char>(1 + r % 2);
        for (int y = y0; y < std::min(y0 + h, size.height); ++y)
            for (int x = x0; x < std::min(x0 + w, size.width); ++x)
                picture.pixels[static_cast<std::size_t>(y * size.width + x)] = level;
    }
    return picture;
}

// The plain flood fill: the seed's level, 4- or 8-connected.
std::vector<unsigned char> floodFill(Picture const& picture, Offset seed, bool diagonal)
{
    // One flag per pixel, 1 when it belongs to the region, with the same indexing as the picture.
    std::vector<unsigned char> in(picture.pixels.size(), 0);
    unsigned char const level = picture.at(seed.x, seed.y);
    std::deque<Offset> queue{seed};
    // A pixel is flagged when it is queued, not when it is taken out. Its neighbours therefore
    // cannot queue it again, which bounds the queue and ends the loop.
    in[static_cast<std::size_t>(seed.y * picture.size.width + seed.x)] = 1;
    while (!queue.empty()) {
        Offset const p = queue.front();
        queue.pop_front();
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                // Skips the pixel itself and, for four-way fills, the corners: dx = 1, dy = -1 is
                // dropped, dx = 1, dy = 0 is kept.
                if ((dx == 0 && dy == 0) || (!diagonal && dx != 0 && dy != 0))
                    continue;
                int const x = p.x + dx;
                int const y = p.y + dy;
                // Must come before the index is formed, since x = -1 would otherwise land on the
                // last pixel of the row above.
                if (x < 0 || y < 0 || x >= picture.size.width || y >= picture.size.height)
                    continue;
                std::size_t const i = static_cast<std::size_t>(y * picture.size.width + x);
                if (in[i] == 0 && picture.at(x, y) == level) {
                    in[i] = 1;
                    queue.push_back(Offset(x, y));
                }
            }
    }
    return in;
}

class SeedFills : public SessionTest {
protected:
    std::unique_ptr<Image> imageOf(Picture const& picture)
    {
        // The image is given a pointer to the fixture's mModel, so it must not outlive the
        // fixture.
        auto image = std::make_unique<Image>(picture.size, &mModel, gray(0), DataModel::kTileSizeAny);
        std::unique_ptr<ImageContext> context(image->createContext(ImageContext::kReadWrite, 4));
        // A writable copy, because the picture is const and putRow is handed a plain pointer into
        // the buffer.
        std::vector<unsigned char> row(picture.pixels);
        for (int y = 0; y < picture.size.height; ++y)
            context->putRow(y, 0, picture.size.width, row.data() + y * picture.size.width);
        // Written rows are flushed while the context is still open; the tests then read the image
        // through contexts of their own.
        context->flush();
        return image;
    }
    static std::vector<unsigned char> pixelsOf(ImageContext& context, Size size)
    {
        // Eight spare bytes follow the last row during the reads, so a getRow that writes a little
        // past the width stays inside the buffer. The resize below drops them, leaving one byte
        // per pixel for comparison.
        std::vector<unsigned char> pixels(static_cast<std::size_t>(size.width * size.height) + 8);
        for (int y = 0; y < size.height; ++y)
            context.getRow(y, 0, size.width, pixels.data() + y * size.width);
        pixels.resize(static_cast<std::size_t>(size.width * size.height));
        return pixels;
    }

    RgbGrayModel mModel;
};

TEST_F(SeedFills, FillEqualsFloodFillForEveryCellSize)
{
    SplitMix64 random(5757);
    int trials = 0;
    // Cell 0 stands for not calling setCellSize, which tests the default cells. Nine sizes with
    // two types make the 18 trials checked at the end.
    for (int cell : {1, 2, 3, 5, 7, 16, 31, 64, 0}) {
        for (int type : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "cell " << cell << ", type " << type);
            Size const size(40 + static_cast<int>(random.next() % 60), 30 + static_cast<int>(random.next() % 50));
            Picture const picture = randomPicture(random, size);
            Offset const seed(static_cast<int>(random.next() % static_cast<unsigned>(size.width)),
                              static_cast<int>(random.next() % static_cast<unsigned>(size.height)));
            auto image = imageOf(picture);
            std::unique_ptr<ImageContext> context(image->createContext(ImageContext::kReadWrite, 8));
            LevelFill selector(context.get(), picture.at(seed.x, seed.y), 9);
            ExplodeSelect fill(&selector, BoundingBox(0, 0, size.width - 1, size.height - 1));
            if (cell > 0)
                fill.setCellSize(Size(cell, cell));
            // The types are passed as numbers: 0 is compared with the four-way reference and 1
            // with the eight-way one.
            ASSERT_TRUE(fill.select(seed, static_cast<ExplodeSelect::Type>(type)));
            EXPECT_EQ(selector.flushes, 1);
            std::vector<unsigned char> const got = pixelsOf(*context, size);
            std::vector<unsigned char> const in = floodFill(picture, seed, type == 1);
            // Mismatches are counted and checked once, so a broken fill gives one failure instead
            // of thousands.
            int wrong = 0;
            for (std::size_t i = 0; i < got.size(); ++i)
                if ((got[i] == 9) != (in[i] == 1))
                    ++wrong;
            EXPECT_EQ(wrong, 0);
            // A run starts at its region's left end or at a cell's left edge.
            for (auto const& run : selector.runs) {
                int const x = std::get<1>(run);
                int const y = std::get<0>(run);
                // The test for x == 0 has to come first: at x = 0 the index x - 1 would fall into
                // the previous row, or before the vector in row 0.
                bool const regionStart = x == 0 || in[static_cast<std::size_t>(y * size.width + x - 1)] == 0;
                // With cells of 7, a run inside the region may start at 7, 14 and so on. With the
                // default cells the step is width - 1, so the only extra start is the last column:
                // x = 39 in a picture 40 wide.
                EXPECT_TRUE(regionStart || (cell > 0 ? x % cell == 0 : x % (size.width - 1) == 0)) << x << ", " << y;
            }
            ++trials;
        }
    }
    EXPECT_EQ(trials, 18);
}

TEST_F(SeedFills, RunsAndEdgeCases)
{
    struct Case {
        char const* what;
        std::vector<char const*> rows; // '#' level 1, '.' level 2
        Offset seed;
        int type;
        Size cell;
        bool result;
        std::vector<std::tuple<int, int, int>> runs; // row, x, count in the order reported
    };
    // The order of runs is part of the expectation: the row above is reported before the row
    // below. In the 3 x 3 cell case the scan left from x = 4 stops at the cell edge 3 and reports
    // columns 3 and 4; a left seed then yields columns 1 and 2. In the last-column case the
    // picture is 4 wide, so x = 3 is itself an edge and makes a run of one.
    std::vector<Case> const cases = {
        {"a seed that fails selects nothing", {"#.", ".."}, Offset(0, 0), 0, Size(), false, {}},
        {"a rectangle row by row from the seed's row",
         {"######", "#....#", "#....#", "#....#", "######"},
         Offset(2, 2),
         0,
         Size(),
         true,
         {{2, 1, 4}, {1, 1, 4}, {3, 1, 4}}},
        {"cells stop the scan to the left",
         {"######", "#....#", "######"},
         Offset(4, 1),
         0,
         Size(3, 3),
         true,
         {{1, 3, 2}, {1, 1, 2}}},
        {"seed in the last column: a one-pixel run, then the rest through a left seed",
         {"####", "...."},
         Offset(3, 1),
         0,
         Size(),
         true,
         {{1, 3, 1}, {1, 0, 3}}},
        {"corner contact: four-way keeps one region", {"..##", "..##", "##..", "##.."}, Offset(0, 0), 0, Size(),
         true, {{0, 0, 2}, {1, 0, 2}}},
        {"corner contact: eight-way joins them", {"..##", "..##", "##..", "##.."}, Offset(0, 0), 1, Size(),
         true, {{0, 0, 2}, {1, 0, 2}, {2, 2, 2}, {3, 2, 2}}},
        {"one-column bounds", {".", ".", "."}, Offset(0, 1), 0, Size(), true, {{1, 0, 1}, {0, 0, 1}, {2, 0, 1}}},
        {"one-row bounds", {"...#.."}, Offset(1, 0), 0, Size(), true, {{0, 0, 3}}},
        {"a run one column beyond its parent's range",
         {".#.#", "...."},
         Offset(2, 0),
         1,
         Size(),
         true,
         {{0, 2, 1}, {1, 0, 4}, {0, 0, 1}}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // The width comes from the first row alone, so all rows of a case must be equally long.
        Size const size(static_cast<int>(std::string(c.rows[0]).size()), static_cast<int>(c.rows.size()));
        Picture picture{size, {}};
        for (char const* row : c.rows)
            for (char const* p = row; *p != '\0'; ++p)
                picture.pixels.push_back(*p == '#' ? 1 : 2);
        auto image = imageOf(picture);
        std::unique_ptr<ImageContext> context(image->createContext(ImageContext::kReadWrite, 2));
        // The level is fixed at 2 instead of being read from the seed, so a seed on '#' matches
        // nothing. That is how the first case gets a false result with no runs and still one
        // flush.
        LevelFill selector(context.get(), 2, 9);
        ExplodeSelect fill(&selector, BoundingBox(0, 0, size.width - 1, size.height - 1));
        if (c.cell.width != 0)
            fill.setCellSize(c.cell);
        EXPECT_EQ(fill.select(c.seed, static_cast<ExplodeSelect::Type>(c.type)), c.result);
        EXPECT_EQ(selector.flushes, 1);
        EXPECT_EQ(selector.runs, c.runs);
    }
}

TEST_F(SeedFills, CopyAndCutMoveExactlyTheRegion)
{
    SplitMix64 random(99);
    Size const size(70, 50);
    Picture const picture = randomPicture(random, size);
    Offset const seed(20, 20);
    std::vector<unsigned char> const in = floodFill(picture, seed, false);
    unsigned char const level = picture.at(seed.x, seed.y);

    // Both blocks work on this one image. The copy has to run first, because the cut empties the
    // region in the source.
    auto source = imageOf(picture);
    Image copyTarget(size, &mModel, gray(0), DataModel::kTileSizeAny);
    Image cutTarget(size, &mModel, gray(0), DataModel::kTileSizeAny);
    {
        std::unique_ptr<ImageContext> from(source->createContext(ImageContext::kReadWrite, 4));
        std::unique_ptr<ImageContext> to(copyTarget.createContext(ImageContext::kReadWrite, 4));
        LevelCopy copy(from.get(), to.get(), level);
        ExplodeSelect(&copy, BoundingBox(0, 0, size.width - 1, size.height - 1)).select(seed, ExplodeSelect::FourWay);
        std::vector<unsigned char> const copied = pixelsOf(*to, size);
        std::vector<unsigned char> const left = pixelsOf(*from, size);
        for (std::size_t i = 0; i < copied.size(); ++i) {
            // Both targets start as gray(0) and the picture holds only levels 1 and 2, so a 0 here
            // can only mean that the pixel was not copied.
            ASSERT_EQ(copied[i], in[i] ? picture.pixels[i] : 0) << i;
            ASSERT_EQ(left[i], picture.pixels[i]) << i;
        }
    }
    {
        std::unique_ptr<ImageContext> from(source->createContext(ImageContext::kReadWrite, 4));
        std::unique_ptr<ImageContext> to(cutTarget.createContext(ImageContext::kReadWrite, 4));
        LevelCut cut(from.get(), to.get(), level);
        ExplodeSelect(&cut, BoundingBox(0, 0, size.width - 1, size.height - 1)).select(seed, ExplodeSelect::FourWay);
        std::vector<unsigned char> const moved = pixelsOf(*to, size);
        std::vector<unsigned char> const left = pixelsOf(*from, size);
        for (std::size_t i = 0; i < moved.size(); ++i) {
            ASSERT_EQ(moved[i], in[i] ? picture.pixels[i] : 0) << i;
            // The cut must clear the region and nothing else: the same flags decide what arrived
            // in the target and what is left.
            ASSERT_EQ(left[i], in[i] ? 0 : picture.pixels[i]) << i;
        }
    }
}

// The bytes after a netpbm header of the given magic, and the picture's size.
std::vector<unsigned char> netpbm(std::string const& path, char const* magic, Size& size)
{
    std::ifstream in(path, std::ios::binary);
    std::string kind;
    in >> kind >> size.width >> size.height;
    // P5 headers carry a maximum value after the size and P4 headers do not. Reading one for P4
    // would eat into the bitmap. Comment lines in the header are not handled, so fixtures must
    // have none.
    if (kind == "P5") {
        int maximum = 0;
        in >> maximum;
    }
    // Takes exactly one whitespace byte after the header. Skipping all whitespace would lose
    // leading pixel bytes that happen to equal a space or a newline.
    in.get();
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value.
    EXPECT_EQ(kind, magic) << path;
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Four-way fills against ImageMagick's floodfill (convert -fill red -draw 'color x,y floodfill'),
// pinned by tests/data/filters/floodfill/make_fixtures.py: the pixels it paints are those the
// fill selects, with whole-bounds cells and with 7 x 7 ones.
TEST_F(SeedFills, FourWayFillEqualsImageMagicksFloodfill)
{
    std::string const folder = dataFile("filters/floodfill/");
    std::ifstream list(folder + "fills.txt");
    int fills = 0;
    for (std::string line; std::getline(list, line);) {
        std::istringstream words(line);
        std::string pictureName;
        std::string maskName;
        Offset seed;
        // Each line holds picture name, seed x, seed y and mask name; a blank line fails here too.
        ASSERT_TRUE(words >> pictureName >> seed.x >> seed.y >> maskName) << line;
        Picture sized;
        sized.pixels = netpbm(folder + pictureName, "P5", sized.size);
        Size const size = sized.size;
        Size maskSize;
        std::vector<unsigned char> const mask = netpbm(folder + maskName, "P4", maskSize);
        ASSERT_EQ(maskSize, size);
        ASSERT_EQ(sized.pixels.size(), static_cast<std::size_t>(size.width * size.height));
        // P4 rows are padded to whole bytes: a width of 10 gives (10 + 7) / 8 = 2 bytes.
        int const rowBytes = (size.width + 7) / 8;
        ASSERT_EQ(mask.size(), static_cast<std::size_t>(rowBytes * size.height));
        for (int cell : {0, 7}) {
            SCOPED_TRACE(testing::Message() << line << ", cell " << cell);
            auto image = imageOf(sized);
            std::unique_ptr<ImageContext> context(image->createContext(ImageContext::kReadWrite, 8));
            LevelFill selector(context.get(), sized.at(seed.x, seed.y), 9);
            ExplodeSelect fill(&selector, BoundingBox(0, 0, size.width - 1, size.height - 1));
            if (cell > 0)
                fill.setCellSize(Size(cell, cell));
            ASSERT_TRUE(fill.select(seed, ExplodeSelect::FourWay));
            std::vector<unsigned char> const got = pixelsOf(*context, size);
            int wrong = 0;
            for (int y = 0; y < size.height; ++y)
                for (int x = 0; x < size.width; ++x) {
                    // Pixels are packed with the leftmost in the highest bit. For x = 10 that is
                    // byte 1 of the row, shifted right by 7 - 2 = 5.
                    bool const painted = (mask[static_cast<std::size_t>(y * rowBytes + x / 8)] >> (7 - x % 8)) & 1;
                    wrong += painted != (got[static_cast<std::size_t>(y * size.width + x)] == 9);
                }
            EXPECT_EQ(wrong, 0);
        }
        ++fills;
    }
    // Guards against a list that is missing or cut short: if the file did not open, the loop would
    // run zero times and only this check would fail.
    EXPECT_EQ(fills, 9);
}

TEST_F(SeedFills, SeedStackGrowsByTwenty)
{
    SeedStack stack;
    // The -1 values show that a pop from the empty stack leaves its argument alone.
    RowSeed out{-1, -1, -1, ExplodeSelect::Left};
    EXPECT_FALSE(stack.pop(out));
    EXPECT_EQ(out.left, -1);
    for (int i = 0; i < 45; ++i)
        stack.push(RowSeed{i, i + 1, i + 2, ExplodeSelect::Down});
    // 45 seeds do not fit in two steps of 20, so the stack has grown to three.
    EXPECT_EQ(stack.capacity(), 60);
    // Seeds come back last in, first out, and survive the growth that happened between the pushes.
    for (int i = 44; i >= 0; --i) {
        ASSERT_TRUE(stack.pop(out));
        EXPECT_EQ(out.left, i);
    }
    EXPECT_FALSE(stack.pop(out));
    Offset p(3, 3);
    // Each call moves p one pixel: (3, 3) goes to (2, 3), (2, 2), (3, 2), (3, 3) and (3, 4). Up
    // lowers y.
    for (auto d : {ExplodeSelect::Left, ExplodeSelect::Up, ExplodeSelect::Right, ExplodeSelect::Down, ExplodeSelect::Down})
        setTo(p, d);
    EXPECT_EQ(p, Offset(3, 4));
}

} // namespace
