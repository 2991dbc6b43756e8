// Readers, geo readers, the filter base and the stage manager: encoding cost, reader scenes,
// world files taken by a reader, forwarding through a filter, ownership, numbered stages.

#include "MrSidTestSupport.h"
#include "SyntheticImageReader.h"

#include "mrsid/lt_fileSpec.h"
#include "mrsid/lt_ioDynamicMemStream.h"
#include "mrsid/lt_math.h"
#include "mrsid/lti_geoCoord.h"
#include "mrsid/lti_imageFilter.h"
#include "mrsid/lti_imageStageManager.h"
#include "mrsid/lti_metadataAcc.h"
#include "mrsid/lti_sceneBuffer.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace Readers_test {

using namespace DororoDire;
using VellTest::SyntheticImageDesc;
using VellTest::SyntheticImageReader;

namespace {

// The tests drive image stages through synthetic readers whose samples and sizes are known in
// advance, so each expected number can be worked out by hand. One reader rounds its projections
// and reports its deletion, which lets the filter tests tell forwarding from recomputing and see
// who owns the stage behind the filter. A filter that changes nothing passes begin, strip and end
// calls on to that stage. The world file tests share a directory made anew for each test. Stages
// have to be initialized before they are queried or read.
SyntheticImageDesc desc(unsigned int width, unsigned int height, LTIColorSpace colorSpace = LTIColorSpace::Gray)
{
    SyntheticImageDesc d = MrSidTest::grayImage(width, height);
    d.colorSpace = colorSpace;
    return d;
}

// A reader whose projections round to resolution levels, as the wavelet readers' do, and which
// says when it is deleted.
class LevelledReader : public SyntheticImageReader {
public:
    // The flag is optional, but when given it must outlive the reader, since the destructor writes
    // to it.
    LevelledReader(SyntheticImageDesc d, bool* deleted = nullptr) : SyntheticImageReader(std::move(d)), mDeleted(deleted)
    {
    }
    ~LevelledReader() override
    {
        if (mDeleted != nullptr)
            *mDeleted = true;
    }
    LT_STATUS projectPointAtMag(double value, double mag, double& out) const override
    {
        // Points round down before the level is applied, so -3.5 becomes -4 and gives -2 at
        // magnification 0.5.
        out = LTMath::projectImagePoint(static_cast<int>(std::floor(value)), LTMath::magToLevel(mag));
        return 0;
    }
    LT_STATUS projectDimAtMag(double value, double mag, double& out) const override
    {
        // Sizes round up so that a partly covered pixel still counts: 5.5 becomes 6, and at 0.25
        // the 1.5 left becomes 2.
        out = LTMath::projectImageDimension(static_cast<int>(std::ceil(value)), LTMath::magToLevel(mag));
        return 0;
    }

private:
    bool* mDeleted;
};

// A filter that hands every read to its previous stage unchanged.
class PassThrough : public LTIImageFilter {
public:
    PassThrough(LTIImageStage* previous, bool takeOwnership) : LTIImageFilter(previous, takeOwnership) {}
    LT_STATUS initialize() override
    {
        // The base goes first because it refuses a missing previous stage; only after it succeeds
        // may that pointer be followed to copy the properties.
        LT_STATUS const status = LTIImageFilter::initialize();
        return status != 0 ? status : setAllProperties(*getPreviousStage());
    }

protected:
    // The three decode steps map one to one onto the previous stage's public read calls, so its
    // begin, strip, end order follows the filter's own.
    LT_STATUS decodeBegin(LTIScene const& scene) override { return getPreviousStage()->readBegin(scene); }
    LT_STATUS decodeStrip(LTISceneBuffer& buffer, LTIScene const& strip) override
    {
        return getPreviousStage()->readStrip(buffer, strip);
    }
    LT_STATUS decodeEnd() override { return getPreviousStage()->readEnd(); }
};

TEST(LTIImageReader, EncodingCostAndReaderScene)
{
    SyntheticImageReader reader(desc(64, 40, LTIColorSpace::RGB));
    ASSERT_EQ(reader.initialize(), 0u);
    struct Cost {
        double width, height;
        unsigned long long kilobytes;
    };
    double const nan = std::nan("");
    // Width and height are cut to whole pixels before multiplying: 100 x 50 x 3 bytes is 15000, or
    // 14 whole kilobytes, while the uncut sizes would give 15. Less than one pixel, a negative
    // side or NaN costs nothing, and a huge scene saturates instead of overflowing.
    Cost const costs[] = {
        {100.9, 50.9, 14},           {1024, 1024, 3072}, {0.9, 100, 0}, {-100, 100, 0}, {nan, 10, 0},
        {1e300, 1e300, ULLONG_MAX / 1024},
    };
    for (Cost const& c : costs)
        EXPECT_EQ(reader.getEncodingCost(LTIScene(0, 0, c.width, c.height, 1)), c.kilobytes) << c.width;

    struct Part {
        LTIScene scene;
        bool found;
        LTIScene part;
    };
    // Scenes are clipped to the image at their own magnification. The first loses the 10 pixels on
    // the left and top, leaving 20 x 20. The third starts at x = 60, but at 0.5 the 64 x 40 image
    // is only 32 x 20, so nothing overlaps and the scene comes back unchanged with false.
    Part const parts[] = {
        {{-10, -10, 30, 30, 1}, true, {0, 0, 20, 20, 1}},
        {{10, 10, 5, 5, 1}, true, {10, 10, 5, 5, 1}},
        {{60, 30, 10, 10, 0.5}, false, {60, 30, 10, 10, 0.5}},
        {{100, 0, 10, 10, 1}, false, {100, 0, 10, 10, 1}},
    };
    for (Part const& p : parts) {
        LTIScene out;
        EXPECT_EQ(reader.getReaderScene(p.scene, out), p.found) << p.scene.getX();
        EXPECT_TRUE(out == p.part) << p.scene.getX();
    }
    EXPECT_EQ(reader.duplicate(), nullptr);
}

class GeoReaderWorldFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // World file order: x step, two rotations, y step, then x and y of the upper left pixel.
        // The names differ in case on purpose to the lookup, which has to match img.sdw to IMG.SID
        // even where file names are case-sensitive.
        std::ofstream(dir.file("img.sdw")) << "2\n0\n0\n-2\n500.5\n600.5\n";
        image = LTFileSpec(dir.file("IMG.SID").c_str());
    }

    // Each call gives a fresh reader, so a georeference taken in one check cannot leak into the
    // next.
    std::unique_ptr<SyntheticImageReader> reader(bool useWorldFile)
    {
        SyntheticImageDesc d = desc(10, 10);
        d.useWorldFile = useWorldFile;
        return MrSidTest::syntheticReader(std::move(d));
    }

    VellTest::TempDir dir;
    LTFileSpec image;
};

TEST_F(GeoReaderWorldFiles, TakenOnlyWhenTheReaderUsesWorldFiles)
{
    // Starts as true so that the false expected below must have been written by the call.
    bool found = true;
    auto const ignoring = reader(false);
    EXPECT_FALSE(ignoring->getUseWorldFile());
    EXPECT_EQ(ignoring->readWorldFile(image, found), 0u);
    EXPECT_FALSE(found);
    EXPECT_TRUE(ignoring->isGeoCoordImplicit());

    auto const using_ = reader(true);
    EXPECT_TRUE(using_->getUseWorldFile());
    // The numbers come from the file, the coordinate system stays.
    ASSERT_EQ(using_->overrideGeoCoord(LTIGeoCoord(0, 0, 1, -1, 0, 0, "WKT")), 0u);
    EXPECT_EQ(using_->readWorldFile(image, found), 0u);
    EXPECT_TRUE(found);
    EXPECT_FALSE(using_->isGeoCoordImplicit());
    // Origin and steps are the file's, while WKT survives from the override above.
    EXPECT_TRUE(using_->getGeoCoord() == LTIGeoCoord(500.5, 600.5, 2, -2, 0, 0, "WKT"));
    double x = 0, y = 0;
    // The metadata has to be brought up to date along with the georeference, or the two would
    // disagree about the origin.
    EXPECT_EQ(LTIMetadataAcc(using_->getMetadataRef()).get_xy_origin(x, y), 0u);
    EXPECT_EQ(x, 500.5);

    // No world file beside the image, or nothing to look at: found false, nothing changes.
    auto const lonely = reader(true);
    // The flag is still true from the successful read, so this call has to clear it.
    EXPECT_EQ(lonely->readWorldFile(LTFileSpec(dir.file("other.sid").c_str()), found), 0u);
    EXPECT_FALSE(found);
    // Neither a file nor a stream is a normal case with status 0, not an error.
    EXPECT_EQ(lonely->readWorldFile(nullptr, nullptr, found), 0u);
    EXPECT_FALSE(found);
    EXPECT_TRUE(lonely->isGeoCoordImplicit());
}

// The image has a valid world file beside it with x = 500.5, so an x of 7 can only come from the
// stream. The second text has five of the six numbers, and its failure must not lead to the file
// being tried instead.
TEST_F(GeoReaderWorldFiles, AStreamComesBeforeTheFile)
{
    struct Case {
        char const* text;
        LT_STATUS status;
        bool found;
        double x;
    };
    Case const cases[] = {
        {"1 0 0 -1 7 8\n", 0, true, 7},
        // The stream's failure is the reader's; the implicit georeference stays.
        {"1 0 0 -1 7\n", 50006u, false, 0},
    };
    for (Case const& c : cases) {
        auto const r = reader(true);
        LTIODynamicMemStream stream;
        ASSERT_EQ(stream.initialize(64, 1.5f), 0u);
        ASSERT_EQ(stream.open(), 0u);
        std::string const text = c.text;
        stream.write(reinterpret_cast<unsigned char const*>(text.data()), static_cast<unsigned int>(text.size()));
        // Writing leaves the position at the end, so without going back the reader would find no
        // text.
        stream.seek(0, LTIO_SEEK_DIR_BEG);
        // Set to the opposite of the expected answer, so a call that leaves it alone fails the
        // check.
        bool found = !c.found;
        EXPECT_EQ(r->readWorldFile(&image, &stream, found), c.status) << c.text;
        EXPECT_EQ(found, c.found) << c.text;
        EXPECT_EQ(r->isGeoCoordImplicit(), !c.found) << c.text;
        EXPECT_EQ(r->getGeoCoord().getX(), c.x) << c.text;
    }
}

TEST(LTIImageFilter, ForwardsToThePreviousStageAndReadsThroughIt)
{
    SyntheticImageDesc d = desc(101, 33, LTIColorSpace::RGB);
    d.minMag = 0.25;
    d.physicalFileSize = 777;
    // A plain pointer, because the filter below takes ownership; it may be used only while the
    // filter lives and must not be deleted here.
    auto* previous = new LevelledReader(std::move(d));
    ASSERT_EQ(previous->initialize(), 0u);
    PassThrough filter(previous, true);
    ASSERT_EQ(filter.initialize(), 0u);
    EXPECT_EQ(filter.getPreviousStage(), previous);
    EXPECT_EQ(filter.getWidth(), 101u);

    EXPECT_EQ(filter.getStripHeight(), 16u);
    // Setting the height on the filter changes the stage behind it, and the strip count further
    // down relies on this 8.
    EXPECT_EQ(filter.setStripHeight(8), 0u);
    EXPECT_EQ(previous->getStripHeight(), 8u);
    EXPECT_EQ(filter.getPhysicalFileSize(), 777);
    // Reaches past the left and bottom edges of the image at 0.5, so the comparison covers a
    // clipped scene.
    LTIScene const scene(-5, 3, 60, 20, 0.5);
    EXPECT_EQ(filter.getEncodingCost(scene), previous->getEncodingCost(scene));
    LTIScene mine, theirs;
    EXPECT_EQ(filter.getReaderScene(scene, mine), previous->getReaderScene(scene, theirs));
    EXPECT_TRUE(mine == theirs);
    // The previous stage's projections, not value x magnification.
    double out = 0;
    // A plain product would give -1.75 here and 1.375 for the size below; the rounded results show
    // whose method ran.
    EXPECT_EQ(filter.projectPointAtMag(-3.5, 0.5, out), 0u);
    EXPECT_EQ(out, -2.0);
    EXPECT_EQ(filter.projectDimAtMag(5.5, 0.25, out), 0u);
    EXPECT_EQ(out, 2.0);
    unsigned int w = 0, h = 0;
    // 101 / 4 and 33 / 4 are 25.25 and 8.25, both rounded up.
    EXPECT_EQ(filter.getDimsAtMag(0.25, w, h), 0u);
    EXPECT_EQ(w, 26u);
    EXPECT_EQ(h, 9u);

    // A read through the filter is the previous stage's, strip for strip.
    LTIScene const part(10, 4, 30, 20, 1);
    LTISceneBuffer buffer(filter.getPixelProps(), 30, 20, nullptr);
    ASSERT_EQ(filter.read(part, buffer), 0u);
    // 20 rows in strips of 8 make 8, 8 and 4.
    EXPECT_EQ(previous->strips, 3);
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(previous->violations.empty()) << previous->violations.front();
    // Checks the last pixel of the last strip: window position (29, 19) plus the scene's origin
    // (10, 4) is image position (39, 23).
    for (unsigned short b = 0; b < 3; ++b)
        EXPECT_EQ(*static_cast<unsigned char*>(buffer.getWindowSample(29, 19, b)), previous->expected(39, 23, b));

    // Metadata goes from both.
    EXPECT_NE(previous->getMetadata().getIndexCount(), 0u);
    EXPECT_EQ(filter.removeAllMetadata(), 0u);
    EXPECT_EQ(filter.getMetadata().getIndexCount(), 0u);
    EXPECT_EQ(previous->getMetadata().getIndexCount(), 0u);
}

TEST(LTIImageFilter, WithoutAPreviousStage)
{
    // Ownership of a null stage is allowed, and destroying the filter must cope with it too.
    PassThrough filter(nullptr, true);
    // Calls that return a status answer 50003 without a stage, while the plain getters fall back
    // to 0. Removing metadata still succeeds, since the filter has its own.
    EXPECT_EQ(filter.initialize(), 50003u);
    unsigned int w = 5, h = 5;
    double out = 5;
    LTIScene readerScene;
    EXPECT_EQ(filter.getDimsAtMag(1, w, h), 50003u);
    EXPECT_EQ(filter.projectPointAtMag(1, 1, out), 50003u);
    EXPECT_EQ(filter.projectDimAtMag(1, 1, out), 50003u);
    EXPECT_EQ(filter.setStripHeight(8), 50003u);
    EXPECT_EQ(filter.getStripHeight(), 0u);
    EXPECT_EQ(filter.getPhysicalFileSize(), 0);
    EXPECT_EQ(filter.getEncodingCost(LTIScene(0, 0, 10, 10, 1)), 0u);
    EXPECT_FALSE(filter.getReaderScene(LTIScene(0, 0, 10, 10, 1), readerScene));
    EXPECT_EQ(filter.removeAllMetadata(), 0u);
    EXPECT_EQ(filter.getPreviousStage(), nullptr);
}

TEST(LTIImageFilter, DeletesThePreviousStageOnlyWhenItOwnsIt)
{
    // The flag is declared inside the loop but ahead of the reader, so it is still there when the
    // reader is deleted.
    for (bool own : {true, false}) {
        bool deleted = false;
        auto* previous = new LevelledReader(desc(4, 4), &deleted);
        ASSERT_EQ(previous->initialize(), 0u);
        {
            // The inner block ends the filter's life before the flag is read; only when the filter
            // did not own the reader does the test delete it.
            PassThrough filter(previous, own);
            ASSERT_EQ(filter.initialize(), 0u);
        }
        EXPECT_EQ(deleted, own);
        if (!own)
            delete previous;
    }
}

// Tiles of a table of sizes, made on request; counts those alive.
class TileManager : public LTIImageStageManager {
public:
    explicit TileManager(std::vector<unsigned int> widths) : mWidths(std::move(widths))
    {
        // The count set here is the limit against which requested indexes are checked.
        setNumImages(static_cast<unsigned int>(mWidths.size()));
    }
    LT_STATUS createImageStage(unsigned int index, LTIImageStage*& stage) override
    {
        // Valid indexes run from 0 to the count less one; a refused request leaves the caller's
        // pointer as it was.
        if (index >= getNumImages())
            return 2;
        auto* reader = new SyntheticImageReader(desc(mWidths[index], 8));
        LT_STATUS const status = reader->initialize();
        // A reader that fails to initialize is deleted here, because the caller receives no
        // pointer to release.
        if (status != 0) {
            delete reader;
            return status;
        }
        stage = reader;
        ++live;
        return 0;
    }
    LT_STATUS deleteImageStage(unsigned int, LTIImageStage* stage) override
    {
        // A null stage was never counted, so releasing it must not lower the number.
        live -= stage != nullptr ? 1 : 0;
        delete stage;
        return 0;
    }
    int live = 0;

private:
    std::vector<unsigned int> mWidths;
};

TEST(LTIImageStageManager, MakesAndReleasesNumberedStages)
{
    TileManager manager({16, 32, 48});
    EXPECT_EQ(manager.getNumImages(), 3u);
    std::vector<LTIImageStage*> stages(3, nullptr);
    for (unsigned int i = 0; i < 3; ++i) {
        ASSERT_EQ(manager.createImageStage(i, stages[i]), 0u);
        EXPECT_EQ(stages[i]->getWidth(), 16u * (i + 1));
    }
    LTIImageStage* none = nullptr;
    // Index 3 is the first past the end of three images, and the refusal must not change the live
    // count.
    EXPECT_EQ(manager.createImageStage(3, none), 2u);
    EXPECT_EQ(manager.live, 3);
    for (unsigned int i = 0; i < 3; ++i)
        EXPECT_EQ(manager.deleteImageStage(i, stages[i]), 0u);
    // Comes after the three real releases; a count lowered for null would end at -1.
    EXPECT_EQ(manager.deleteImageStage(0, nullptr), 0u);
    EXPECT_EQ(manager.live, 0);
}

} // namespace

} // namespace Readers_test
