// World files: GDAL's own world files read, ours read by GDAL, the search order and bad files.
#include "SideFileTestSupport.h"
#include "Vell/FormatCodecExceptions.h"
#include "VellFormats/Correlation/FormatCodecWorldCorrelation.h"

#include <gdal.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using VellTest::fileOf;
using VellTest::placementOf;
using VellTest::writeFile;

constexpr double kPi = 3.141592653589793;

// GDAL's geotransform: x = g0 + column * g1 + row * g2, y = g3 + column * g4 + row * g5, with
// (column, row) the outer corner of a pixel.
struct GeoTransform {
    double g[6];
};

// A rotation by `angle` (counter-clockwise, radians) of pixels sx wide and sy high with the
// upper-left corner at (x, y).
GeoTransform rotated(double x, double y, double sx, double sy, double angle)
{
    // Moving one column goes sx along (cos, sin), and moving one row goes sy along (sin, -cos), a
    // right angle clockwise from it. At angle 0 this is the plain north-up transform {x, sx, 0, y,
    // 0, -sy}.
    return {{x, sx * std::cos(angle), sy * std::sin(angle), y, sx * std::sin(angle), -sy * std::cos(angle)}};
}

// Brings an angle into the range from 0 up to, but not including, a full turn. fmod keeps the sign
// of its argument, so negative results need one more turn: atan2 reports 200 degrees as -160, and
// -160 + 360 = 200.
double normalisedAngle(double a)
{
    a = std::fmod(a, 2.0 * kPi);
    return a < 0.0 ? a + 2.0 * kPi : a;
}

class WorldFiles : public ::testing::Test {
protected:
    // GDAL finds drivers by name only after they are registered, so this runs once before the
    // first test of the suite.
    static void SetUpTestSuite() { GDALAllRegister(); }

    // A GeoTIFF of the size with its world file written by GDAL itself.
    std::string gdalImage(std::string const& name, int width, int height, GeoTransform gt)
    {
        std::string const path = dir.file(name);
        // This creation option makes the GTiff driver write a ".tfw" next to the image. GDAL
        // expects the option list to end with a null pointer.
        char const* options[] = {"TFW=YES", nullptr};
        GDALDriverH driver = GDALGetDriverByName("GTiff");
        GDALDatasetH ds = GDALCreate(driver, path.c_str(), width, height, 1, GDT_Byte, const_cast<char**>(options));
        EXPECT_NE(ds, nullptr);
        if (ds != nullptr) {
            GDALSetGeoTransform(ds, gt.g);
            // Closing flushes the dataset to disk, so the files must not be read before this
            // point.
            GDALClose(ds);
        }
        return path;
    }

    // Takes the height before the width, in the order setImageDimensions() is given them. The
    // constructor searches for the side file, so the file must be in place before this call. The
    // image itself need not exist.
    std::unique_ptr<FormatCodecWorldCorrelation> read(std::string const& image, int height, int width)
    {
        auto world = std::make_unique<FormatCodecWorldCorrelation>(codec, VellTest::pathSpec(image), nullptr);
        world->setImageDimensions(height, width);
        world->readCorrelation();
        return world;
    }

    VellTest::TempDir dir;
    VellTest::FakeCodec codec;
};

TEST_F(WorldFiles, GdalWorldFilesGiveTheCornerResolutionAndRotationOfTheirGeotransform)
{
    struct Case {
        char const* what;
        GeoTransform gt;
    };
    Case const cases[] = {
        {"north up", {{440720.0, 60.0, 0.0, 3751320.0, 0.0, -60.0}}},
        {"non-square pixels", {{-120.5, 0.25, 0.0, 45.75, 0.0, -0.125}}},
        {"rotated 30 degrees", rotated(500000.0, 4000000.0, 2.0, 3.0, kPi / 6.0)},
        {"rotated 120 degrees", rotated(1000.0, 2000.0, 1.5, 1.5, 2.0 * kPi / 3.0)},
        {"rotated 200 degrees", rotated(-50.0, 80.0, 0.5, 0.75, 200.0 * kPi / 180.0)},
        {"rotated 315 degrees", rotated(10.0, 20.0, 4.0, 4.0, 7.0 * kPi / 4.0)},
    };
    // Width and height differ, so swapping them would move the expected corner and fail the test.
    int const width = 37;
    int const height = 23;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        std::string const image = gdalImage("gdal.tif", width, height, c.gt);
        // Makes sure GDAL did write the world file; without it a failure further down would look
        // like a fault of the reader.
        ASSERT_EQ(access(dir.file("gdal.tfw").c_str(), R_OK), 0);
        auto const world = read(image, height, width);
        ASSERT_TRUE(world->isValid());

        // gdalinfo's lower-left corner, its pixel size and the direction of its rows.
        double lowerLeftX = 0.0;
        double lowerLeftY = 0.0;
        // The lower-left corner is column 0 at row `height`, because rows count downwards. For the
        // north-up case y is 3751320 - 23 * 60 = 3749940.
        GDALApplyGeoTransform(const_cast<double*>(c.gt.g), 0.0, height, &lowerLeftX, &lowerLeftY);
        VellTest::Placement const p = placementOf(*world);
        // The tolerance grows with the size of the coordinates, since a world file holds them as
        // decimal text and the corner is computed back from that.
        double const tolerance = 1e-6 * (1.0 + std::fabs(lowerLeftX) + std::fabs(lowerLeftY));
        EXPECT_NEAR(p.insertion.x, lowerLeftX, tolerance);
        EXPECT_NEAR(p.insertion.y, lowerLeftY, tolerance);
        // The resolution is the length of one column step, and below of one row step, so it stays
        // positive for any rotation. For a rotated case hypot(sx * cos, sx * sin) is sx again.
        EXPECT_NEAR(p.resolution.x, std::hypot(c.gt.g[1], c.gt.g[4]), 1e-9);
        EXPECT_NEAR(p.resolution.y, std::hypot(c.gt.g[2], c.gt.g[5]), 1e-9);
        // The direction of the column step gives the rotation. atan2 returns negative angles for
        // the 200 and 315 degree cases, so the expected value is normalised first.
        EXPECT_NEAR(p.rotation, normalisedAngle(std::atan2(c.gt.g[4], c.gt.g[1])), 1e-9);
        EXPECT_GE(p.rotation, 0.0);
        EXPECT_LT(p.rotation, 2.0 * kPi);
        EXPECT_EQ(p.scale.x, 1.0);
        EXPECT_EQ(p.scale.y, 1.0);
        EXPECT_EQ(p.units, Vell::FormatCodecCorrelation::kNoUnits);
    }
}

TEST_F(WorldFiles, WrittenWorldFilesAreReadByGdalAsTheSameGeotransform)
{
    struct Case {
        double x, y, sx, sy, rotation;
    };
    // The rotation of 4.0 radians is more than half a turn, so it comes back unchanged only if the
    // reader reports angles from 0 to a full turn and not negative ones.
    Case const cases[] = {
        {100.0, 200.0, 2.0, 2.0, 0.0},
        {440720.0, 3750000.0, 60.0, 30.0, 0.0},
        {-73.5, 40.25, 0.001, 0.002, kPi / 6.0},
        {5000.0, -300.0, 1.5, 2.5, 4.0},
    };
    int const height = 50;
    for (Case const& c : cases) {
        std::string const image = dir.file("ours.tif");
        FormatCodecWorldCorrelation world(VellTest::pathSpec(image));
        // An object made for writing starts invalid and becomes valid through the values set on
        // it, with no file involved.
        EXPECT_FALSE(world.isValid());
        world.setInsertionPoint(Vell::Point3d(c.x, c.y, 0.0));
        world.setResolution(Vell::Vector2d(c.sx, c.sy));
        world.setRotation(c.rotation);
        EXPECT_TRUE(world.isValid());
        // The height is needed before writing: the insertion point is the lower-left corner, but a
        // world file stores the centre of the upper-left pixel.
        world.setImageDimensions(height, 80);
        world.setImageBitsPerPixel(8);
        world.writeCorrelation();
        EXPECT_EQ(fileOf(world), dir.file("ours.tfw"));

        // The upper-left corner lies `height` rows up the columns from the lower-left one.
        GeoTransform expected = rotated(0.0, 0.0, c.sx, c.sy, c.rotation);
        // Subtracting the row step `height` times climbs from the lower-left corner to the
        // upper-left one. In the first case g[5] is -2, so y becomes 200 + 50 * 2 = 300.
        expected.g[0] = c.x - height * expected.g[2];
        expected.g[3] = c.y - height * expected.g[5];
        double gt[6];
        // With a null extension GDAL derives the world file's name from the image name itself, so
        // this also checks the name we chose. It returns the outer corner, not the pixel centre
        // stored in the file, which is why `expected` needs no half-pixel shift.
        ASSERT_TRUE(GDALReadWorldFile(image.c_str(), nullptr, gt));
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(gt[i], expected.g[i], 1e-9 * (1.0 + std::fabs(expected.g[i]))) << i;

        // And our reader gives the values back.
        auto const back = read(image, height, 80);
        ASSERT_TRUE(back->isValid());
        VellTest::Placement const p = placementOf(*back);
        EXPECT_NEAR(p.insertion.x, c.x, 1e-8 * (1.0 + std::fabs(c.x)));
        EXPECT_NEAR(p.insertion.y, c.y, 1e-8 * (1.0 + std::fabs(c.y)));
        EXPECT_NEAR(p.resolution.x, c.sx, 1e-12);
        EXPECT_NEAR(p.resolution.y, c.sy, 1e-12);
        EXPECT_NEAR(p.rotation, c.rotation, 1e-9);
    }
}

// Each number is padded to 37 characters: 21 blanks and 16 characters for 2, 20 and 17 for -2, 19
// and 18 for 101. The last two lines are the centre of the upper-left pixel: x is 100 + 1 = 101,
// and y is 200 + 10 * 2 - 1 = 219.
TEST_F(WorldFiles, WrittenLinesAreRightAlignedWithFourteenDecimals)
{
    FormatCodecWorldCorrelation world(VellTest::pathSpec(dir.file("img.tif")));
    world.setInsertionPoint(Vell::Point3d(100.0, 200.0, 0.0));
    world.setResolution(Vell::Vector2d(2.0, 2.0));
    world.setImageDimensions(10, 20);
    world.writeCorrelation();
    std::string const pad21(21, ' ');
    std::string const pad20(20, ' ');
    std::string const pad19(19, ' ');
    EXPECT_EQ(VellTest::readFile(dir.file("img.tfw")), pad21 + "2.00000000000000\n" + pad21 + "0.00000000000000\n" +
                                                           pad21 + "0.00000000000000\n" + pad20 + "-2.00000000000000\n" +
                                                           pad19 + "101.00000000000000\n" + pad19 +
                                                           "219.00000000000000\n");
}

TEST_F(WorldFiles, TheSixNumbersGiveCornerResolutionAndRotation)
{
    struct Case {
        char const* text;
        double x, y, resolutionX, resolutionY, rotation;
    };
    // The lines hold the column step in x and y, the row step in x and y, then the centre of the
    // upper-left pixel. With 10 rows the lower-left corner lies half a column back and 9.5 rows on
    // from that centre: 101 - 0.5 * 2 = 100 and 219 - 9.5 * 2 = 200. In the quarter turn the row
    // step is (1, 0), so x is 9.5 and y is -0.5. In the last case the -0.5 row term becomes 0.5,
    // so x is -0.5 + 4.75 = 4.25 instead of -5.25.
    Case const cases[] = {
        {"2\n0\n0\n-2\n101\n219\n", 100.0, 200.0, 2.0, 2.0, 0.0},
        // Carriage returns, blank lines, blanks and words after the numbers change nothing.
        {"2\r\n\r\n0 x-skew\r\n  0\r\n\n-2\r\n101.0\r\n219", 100.0, 200.0, 2.0, 2.0, 0.0},
        // Lines ended by carriage returns alone.
        {"2\r0\r0\r-2\r101\r219\r", 100.0, 200.0, 2.0, 2.0, 0.0},
        // Blank lines before the first number, and lines of blanks between numbers, are passed
        // over instead of reading one number twice.
        {"\n\n2\n   \n0\n \t \n0\n-2\n101\n219\n", 100.0, 200.0, 2.0, 2.0, 0.0},
        // A quarter turn: rows run north.
        {"0\n1\n1\n0\n0\n0\n", 9.5, -0.5, 1.0, 1.0, kPi / 2.0},
        // Three quarters: rows run south.
        {"0\n-1\n-1\n0\n0\n0\n", -9.5, 0.5, 1.0, 1.0, 3.0 * kPi / 2.0},
        // Rotation terms of opposite signs: the column term takes the sign of the row term.
        {"1\n0.5\n-0.5\n-1\n0\n0\n", -0.5 + 9.5 * 0.5, -0.25 - 9.5, std::sqrt(1.25), std::sqrt(1.25),
         std::atan2(0.5, 1.0)},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.text);
        writeFile(dir.file("img.tfw"), c.text);
        // Height 10 and width 20. The corner depends on the height but not on the width.
        auto const world = read(dir.file("img.tif"), 10, 20);
        ASSERT_TRUE(world->isValid());
        VellTest::Placement const p = placementOf(*world);
        EXPECT_NEAR(p.insertion.x, c.x, 1e-12);
        EXPECT_NEAR(p.insertion.y, c.y, 1e-12);
        EXPECT_NEAR(p.resolution.x, c.resolutionX, 1e-12);
        EXPECT_NEAR(p.resolution.y, c.resolutionY, 1e-12);
        EXPECT_NEAR(p.rotation, c.rotation, 1e-12);
    }
}

TEST_F(WorldFiles, BadWorldFilesLeaveTheCorrelationInvalid)
{
    std::string const sixNumbers = "2\n0\n0\n-2\n101\n219\n";
    struct Case {
        char const* what;
        std::string text;
    };
    // Six numbers on one line count as one, since whatever follows the first number of a line is
    // ignored. A pixel has no width when both column terms are zero, and no height when both row
    // terms are; a single zero is fine, as quarter turns show. The zero-byte text is built with
    // its length, 17, because a plain literal would end at that byte after four characters.
    Case const cases[] = {
        {"empty", ""},
        {"32768 bytes", sixNumbers + std::string(32768 - sixNumbers.size(), ' ')},
        {"five lines", "2\n0\n0\n-2\n101\n"},
        {"text for a number", "2\n0\nabc\n-2\n101\n219\n"},
        {"not a number", "2\n0\nnan\n-2\n101\n219\n"},
        {"infinite", "2\n0\n0\n-2\n1e999\n219\n"},
        {"six numbers on one line", "2 0 0 -2 101 219\n"},
        {"pixels without width", "0\n0\n0\n-2\n101\n219\n"},
        {"pixels without height", "2\n0\n0\n0\n101\n219\n"},
        {"a zero byte early", std::string("2\n0\n\0\n-2\n101\n219\n", 17)},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(dir.file("img.tfw"), c.text);
        auto world = std::make_unique<FormatCodecWorldCorrelation>(codec, VellTest::pathSpec(dir.file("img.tif")), nullptr);
        // Construction only finds the file. Its contents are judged by readCorrelation(), which
        // then turns the object invalid.
        EXPECT_TRUE(world->isValid());   // found and readable
        world->setImageDimensions(10, 20);
        world->readCorrelation();
        EXPECT_FALSE(world->isValid());
    }
    // The largest file accepted.
    writeFile(dir.file("img.tfw"), sixNumbers + std::string(32767 - sixNumbers.size(), ' '));
    // Same six numbers, one byte shorter than the rejected file, so the limit is checked from both
    // sides.
    EXPECT_TRUE(read(dir.file("img.tif"), 10, 20)->isValid());
}

TEST_F(WorldFiles, OnlyRegularFilesAreWorldFiles)
{
    // A directory and a pipe under the world file's name: neither found nor waited on.
    ASSERT_EQ(mkdir(dir.file("a.tfw").c_str(), 0755), 0);
    auto const fromDirectory = read(dir.file("a.tif"), 10, 20);
    EXPECT_FALSE(fromDirectory->isValid());
    // Opening a pipe for reading blocks until somebody opens it for writing. Nobody does here, so
    // a search that opened it without checking its type first would hang the test.
    ASSERT_EQ(mkfifo(dir.file("b.tfw").c_str(), 0644), 0);
    auto const fromPipe = read(dir.file("b.tif"), 10, 20);
    EXPECT_FALSE(fromPipe->isValid());
}

// The file is good by the time of the second call, but the object remembers that its read failed.
// Seeing the new contents takes a new object.
TEST_F(WorldFiles, AFailedReadIsNotRepeated)
{
    writeFile(dir.file("img.tfw"), "2\n0\n");
    auto world = read(dir.file("img.tif"), 10, 20);
    ASSERT_FALSE(world->isValid());
    writeFile(dir.file("img.tfw"), "2\n0\n0\n-2\n101\n219\n");
    world->readCorrelation();
    EXPECT_FALSE(world->isValid());
}

// One search: the image asked about, the side files lying next to it, and what the constructor
// should settle on.
struct Search {
    char const* image;
    std::vector<char const*> present;   // side files made before the search
    char const* found;                  // the file specifier afterwards ("" for none)
    bool valid;
    char const* extension;
};

TEST_F(WorldFiles, CandidatesAreTriedInOrder)
{
    // The first candidate is built from the first and last letters of the extension plus "w":
    // ".tif" gives ".tfw" and ".jpeg" gives ".jgw". The second is ".tiw" for ".tif", and the whole
    // extension plus "w" for ".jpeg". The extension starts at the first dot of the name, so
    // "a.b.tif" has ".b.tif" and leads to ".b.tifw". For "img.aww" both rules give ".aww", the
    // image's own name, which is not accepted as its world file.
    Search const cases[] = {
        {"img.tif", {"img.tfw", "img.tiw"}, "img.tfw", true, ".tfw"},
        {"img.tif", {"img.tiw"}, "img.tiw", true, ".tiw"},
        {"img.tif", {}, "img.tiw", false, ".tiw"},             // the last candidate probed
        {"img.jpeg", {"img.jpegw"}, "img.jpegw", true, ".jpegw"},
        {"img.jpeg", {"img.jgw", "img.jpegw"}, "img.jgw", true, ".jgw"},
        {"img", {"img.w"}, "img.w", true, ".w"},
        {"a.b.tif", {"a.b.tifw"}, "a.b.tifw", true, ".b.tifw"},
        {"img.aww", {"img.aww"}, "", false, ""},                // both candidates are the image
    };
    for (Search const& c : cases) {
        SCOPED_TRACE(c.image);
        // A fresh directory for each case keeps side files of earlier cases from being found.
        VellTest::TempDir here;
        for (char const* name : c.present)
            writeFile(here.file(name), "1\n0\n0\n-1\n0\n0\n");
        FormatCodecWorldCorrelation world(codec, VellTest::pathSpec(here.file(c.image)), nullptr);
        // Checked without calling readCorrelation(), so this shows the result of the search alone.
        EXPECT_EQ(world.isValid(), c.valid);
        EXPECT_EQ(fileOf(world), std::string(c.found).empty() ? std::string() : here.file(c.found));
        EXPECT_EQ(VellTest::extensionOf(world), c.extension);
        if (c.valid) {
            EXPECT_EQ(VellTest::pathOf(world), here.path() + "/");
            // The name ends at the first dot. For "img", find() returns npos and substr() then
            // keeps the whole name.
            EXPECT_EQ(VellTest::nameOf(world), std::string(c.image).substr(0, std::string(c.image).find('.')));
        }
    }
}

// Covers extensions of three, four, no and one letters. The reader runs its own search in a
// directory where the writer's file is the sole one, and must end on the same path.
TEST_F(WorldFiles, TheWriterNamesTheFileTheReaderLooksForFirst)
{
    char const* const images[] = {"img.tif", "img.jpeg", "img", "img.j"};
    for (char const* image : images) {
        SCOPED_TRACE(image);
        VellTest::TempDir here;
        FormatCodecWorldCorrelation writer(VellTest::pathSpec(here.file(image)));
        writer.setResolution(Vell::Vector2d(1.0, 1.0));
        writer.setImageDimensions(4, 4);
        writer.writeCorrelation();
        FormatCodecWorldCorrelation reader(codec, VellTest::pathSpec(here.file(image)), nullptr);
        // Valid here means the file was found; its numbers are not read in this test.
        EXPECT_TRUE(reader.isValid());
        EXPECT_EQ(fileOf(reader), fileOf(writer));
    }
}

// The image's directory is not one the test creates, so the finder supplies the result. It has no
// answer for ".tfw", which makes the search go on to ".tiw". The file it names may have another
// name and extension than the candidate asked for.
TEST_F(WorldFiles, AFinderIsAskedForTheCandidatesOrForWldFiles)
{
    writeFile(dir.file("elsewhere.tfw"), "1\n0\n0\n-1\n0\n0\n");
    VellTest::RecordingFinder finder;
    finder.answers[".tiw"] = dir.file("elsewhere.tfw");
    FormatCodecWorldCorrelation found(codec, VellTest::pathSpec("/nowhere/img.tif"), &finder);
    // Both questions were asked by the constructor, in the same order as the search next to an
    // image.
    EXPECT_EQ(finder.asked, (std::vector<std::string>{".tfw", ".tiw"}));
    EXPECT_TRUE(found.isValid());
    EXPECT_EQ(fileOf(found), dir.file("elsewhere.tfw"));

    // A file reference is looked up as ".WLD" and taken on the finder's word.
    Vell::FileSpecifier const reference(Vell::AsciiStringBuffer("<doc/>"), Vell::FileSpecifier::kFileReference);
    VellTest::RecordingFinder wld;
    // This path is not created by the test, yet the object becomes valid, in contrast to
    // candidates looked up next to an image. The name "checked" is then taken from the path given.
    wld.answers[".WLD"] = "/not/checked.wld";
    FormatCodecWorldCorrelation referenced(codec, reference, &wld);
    EXPECT_EQ(wld.asked, (std::vector<std::string>{".WLD"}));
    EXPECT_TRUE(referenced.isValid());
    EXPECT_EQ(VellTest::nameOf(referenced), "checked");
    // A file reference has no directory to search in, so without a finder there is nothing to look
    // up.
    FormatCodecWorldCorrelation withoutFinder(codec, reference, nullptr);
    EXPECT_FALSE(withoutFinder.isValid());
    EXPECT_EQ(fileOf(withoutFinder), "");
}

TEST_F(WorldFiles, WritingFailuresAreReported)
{
    // The writer does not create directories: a missing one fails when the file is created, before
    // any text is written.
    FormatCodecWorldCorrelation noDirectory(VellTest::pathSpec(dir.file("missing/img.tif")));
    noDirectory.setResolution(Vell::Vector2d(1.0, 1.0));
    EXPECT_VELL_THROW(noDirectory.writeCorrelation(), Vell::FileIOException, "File Create Error", 5);

    FormatCodecWorldCorrelation noName(VellTest::pathSpec(""));
    noName.setResolution(Vell::Vector2d(1.0, 1.0));
    EXPECT_VELL_THROW(noName.writeCorrelation(), Vell::FileIOException, "File Create Error", 5);

    // The text reaches a full device only when the file is closed; that failure counts too,
    // and the half-written file does not stay.
    ASSERT_EQ(symlink("/dev/full", dir.file("full.tfw").c_str()), 0);
    FormatCodecWorldCorrelation full(VellTest::pathSpec(dir.file("full.tif")));
    full.setResolution(Vell::Vector2d(1.0, 1.0));
    EXPECT_VELL_THROW(full.writeCorrelation(), Vell::FileIOException, "Write file error", 5);
    struct stat info;
    // lstat() looks at the link itself, where stat() would follow it to the device. A non-zero
    // result therefore means that the name the writer used has been removed.
    EXPECT_NE(lstat(dir.file("full.tfw").c_str(), &info), 0);
}

TEST_F(WorldFiles, MovingTheFileToWrite)
{
    FormatCodecWorldCorrelation world(VellTest::pathSpec("/d/img.tif"));
    // Just the base name "y" is taken: the directory "x/" and the extension ".abc" are dropped.
    // The directory stays "/d/" and the extension stays the one derived from ".tif".
    world.setWriteFileName(Vell::AsciiStringBuffer("x/y.abc"));
    EXPECT_EQ(fileOf(world), "/d/y.tfw");
    // Replaces the directory and keeps the name set before. The path is given without a slash at
    // its end and is reported with one.
    world.setWritePath(VellTest::pathSpec(dir.path()));
    EXPECT_EQ(fileOf(world), dir.file("y.tfw"));
    EXPECT_EQ(VellTest::pathOf(world), dir.path() + "/");
    world.setResolution(Vell::Vector2d(1.0, 1.0));
    // The new location is used for the actual file too, not just for the reported name.
    world.writeCorrelation();
    EXPECT_EQ(access(dir.file("y.tfw").c_str(), R_OK), 0);
}

} // namespace
