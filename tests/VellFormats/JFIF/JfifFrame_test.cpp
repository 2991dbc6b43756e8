// What a JPEG frame tells besides its rows: density, comments, side-file georeference, and the
// read file around it.
#include "ByteStream.h"
#include "JfifTestSupport.h"
#include "Vell/FormatCodecCorrelation.h"
#include "Vell/FormatCodecPropertySet.h"
#include "VellFormats/JFIF/JfifProperties.h"
#include "VellFormats/VellResourceFinder.h"

#include <gdal.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using VellTest::Bytes;
namespace Jpeg = VellTest::Jpeg;

// Fixture for reading one frame at a time. Both frameOf overloads end in codec.openImage and
// getFrame(0). The read file stays in the fixture and only the frame goes to the caller, so the
// read file remains alive while the test queries the frame.
class JfifFrame : public VellTest::SessionTest {
protected:
    // Runs once before the tests of the suite, because GDALGetDriverByName finds a driver only
    // after registration.
    static void SetUpTestSuite() { GDALAllRegister(); }

    // The next call destroys the read file held from this one, so finish with a frame before
    // asking for another.
    std::unique_ptr<Vell::ReadImageFileFrameInterface> frameOf(std::string const& path)
    {
        Vell::FileSpecifier const spec = VellTest::pathSpec(path);
        file.reset(codec.openImage(&spec));
        return std::unique_ptr<Vell::ReadImageFileFrameInterface>(file->getFrame(0));
    }

    // The name is the same on each call, so a later image overwrites an earlier one. A side file
    // called frame.jgw in the same directory therefore belongs to whichever image was written
    // last.
    std::unique_ptr<Vell::ReadImageFileFrameInterface> frameOf(Bytes const& bytes)
    {
        std::string const path = dir.file("frame.jpg");
        Jpeg::writeBytes(path, bytes);
        return frameOf(path);
    }

    // Declared before the read file, so that on teardown, which runs in reverse order, the read
    // file goes first and the codec that made it is still there.
    JfifFormatCodec codec;
    std::unique_ptr<Vell::ReadImageFileInterface> file;
};

// The properties of a set, as clones the test owns.
std::vector<std::unique_ptr<Vell::FormatCodecPropertyInterface>> propertiesOf(Vell::FormatCodecPropertySetIterator& set)
{
    std::vector<std::unique_ptr<Vell::FormatCodecPropertyInterface>> properties;
    // The clones keep the returned vector independent of the iterator's position and lifetime.
    for (set.start(); !set.endOfList(); set.step())
        properties.emplace_back(set.openProperty()->clone());
    return properties;
}

// A property of another type gives a marker text instead of a null dereference, so the caller's
// comparison fails with a readable message.
std::string commentText(Vell::FormatCodecPropertyInterface const& property)
{
    auto const* comment = dynamic_cast<JfifComment const*>(&property);
    if (comment == nullptr)
        return "<not a comment>";
    Vell::StringBuffer value;
    comment->getValue(value);
    // The cast below reads the buffer as plain bytes, which holds only for single-byte text.
    EXPECT_EQ(value.type(), Vell::StringBuffer::kSingleByte);
    // The length is passed explicitly because a comment may contain zero bytes, where a C string
    // would end early.
    return std::string(reinterpret_cast<char const*>(value.data()), static_cast<std::size_t>(value.numDataBytes()));
}

// Each case encodes a small image with its own header fields and checks two routes to the density:
// getProperty by identifier, and the property set. The two must agree, both when there is a
// density and when there is none.
TEST_F(JfifFrame, DensityComesFromTheJfifHeaderUnlessItIsTheOneToOneDefault)
{
    struct Case {
        char const* what;
        bool jfif;
        int unit;
        int x;
        int y;
        bool expected;
        Vell::FormatCodecDensity::Units units;
    };
    // Units 1 and 2 map to inch and centimetre; 0 and the unknown 7 both give kNoUnits while their
    // numbers are kept. One zero is enough to drop the whole density: 0 x 72 gives no property
    // although 72 alone would be usable. 65535 is the largest value the 16-bit field holds.
    Case const cases[] = {
        {"the default aspect ratio 1:1", true, 0, 1, 1, false, Vell::FormatCodecDensity::kNoUnits},
        {"300 x 300 per inch", true, 1, 300, 300, true, Vell::FormatCodecDensity::kPerInch},
        {"118 x 59 per centimetre", true, 2, 118, 59, true, Vell::FormatCodecDensity::kPerCentimeter},
        {"an aspect ratio 2:1", true, 0, 2, 1, true, Vell::FormatCodecDensity::kNoUnits},
        {"65535 x 1 in an unknown unit", true, 7, 65535, 1, true, Vell::FormatCodecDensity::kNoUnits},
        {"a zero density", true, 1, 0, 72, false, Vell::FormatCodecDensity::kNoUnits},
        {"no JFIF header", false, 0, 1, 1, false, Vell::FormatCodecDensity::kNoUnits},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Jpeg::Encoding e;
        e.jfif = c.jfif;
        e.densityUnit = c.unit;
        e.xDensity = c.x;
        e.yDensity = c.y;
        auto frame = frameOf(Jpeg::encode(Jpeg::plasma(9, 9, 3, 1), e));
        std::unique_ptr<Vell::FormatCodecPropertyInterface> property(frame->getProperty(Vell::FormatCodecPropertyInterface::kDensity));
        std::unique_ptr<Vell::FormatCodecPropertySetIterator> set(frame->newPropertySetIterator());
        // These images carry no comments or side files, so without a density the set has to be
        // empty.
        if (!c.expected) {
            EXPECT_EQ(property, nullptr);
            EXPECT_EQ(set->numProperties(), 0);
            continue;
        }
        auto const* density = dynamic_cast<JfifDensity const*>(property.get());
        ASSERT_NE(density, nullptr);
        double x = 0.0;
        double y = 0.0;
        density->getValues(x, y);
        // Starts at a value that the kNoUnits and centimetre cases do not expect, so a getUnits
        // that leaves its argument untouched fails there.
        Vell::FormatCodecDensity::Units units = Vell::FormatCodecDensity::kPerInch;
        density->getUnits(units);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
        EXPECT_EQ(units, c.units);
        ASSERT_EQ(set->numProperties(), 1);
        EXPECT_NE(dynamic_cast<JfifDensity*>(set->openProperty()), nullptr);
    }
}

TEST_F(JfifFrame, EveryCommentIsKeptWholeInFileOrder)
{
    // Holds a zero byte and the pair FF D9, which is the end-of-image marker elsewhere in a file.
    // A comment segment is delimited by its length, so neither may end it.
    Bytes const binary = {'a', 0, 0xFF, 0xD9, '\n', 'z'};
    // The segment's 16-bit length counts its own two bytes, so the longest comment is 65535 - 2 =
    // 65533 bytes.
    Bytes const longest(65533, 'L');
    Jpeg::Encoding e;
    e.comments = {Bytes{'o', 'n', 'e'}, binary, Bytes{}, longest};
    auto frame = frameOf(Jpeg::encode(Jpeg::plasma(9, 9, 1, 2), e));
    std::unique_ptr<Vell::FormatCodecPropertySetIterator> set(frame->newPropertySetIterator());
    auto const properties = propertiesOf(*set);
    // Four comments and nothing else: the empty one still counts as a property, and the default
    // density adds none.
    ASSERT_EQ(properties.size(), 4u);
    EXPECT_EQ(commentText(*properties[0]), "one");
    EXPECT_EQ(commentText(*properties[1]), std::string(binary.begin(), binary.end()));
    EXPECT_EQ(commentText(*properties[2]), "");
    EXPECT_EQ(commentText(*properties[3]), std::string(longest.begin(), longest.end()));
    for (auto const& property : properties) {
        auto const* comment = dynamic_cast<JfifComment const*>(property.get());
        ASSERT_NE(comment, nullptr);
        EXPECT_EQ(comment->jfifId(), JfifFormatCodec::kJfifComment);
        // The stated maximum is below the 65533 bytes of the last comment, which is nevertheless
        // returned whole above: the limit does not shorten what is read.
        EXPECT_EQ(comment->maximumStringBytes(), 65500);
    }

    // By name: the first comment.
    Vell::StringBuffer name;
    codec.getJfifPropertyName(JfifFormatCodec::kJfifComment, name);
    std::unique_ptr<Vell::FormatCodecPropertyInterface> first(frame->getProperty(name));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(commentText(*first), "one");
    // The same digits in another character type are another name.
    std::unique_ptr<Vell::FormatCodecPropertyInterface> none(frame->getProperty(Vell::AsciiStringBuffer("7106")));
    EXPECT_EQ(none, nullptr);
}

TEST_F(JfifFrame, ImageMagickDensityAndWrjpgcomCommentsReadAsRdjpgcomShowsThem)
{
    // tests/data/jfif/make_fixtures.sh: -density 300 -units PixelsPerInch, two wrjpgcom comments,
    // and rdjpgcom's listing of them, one a line.
    auto frame = frameOf(VellTest::dataFile("jfif/density_comments.jpg"));
    Bytes const listing = Jpeg::readBytes(VellTest::dataFile("jfif/density_comments.txt"));
    std::string expected(listing.begin(), listing.end());

    std::unique_ptr<Vell::FormatCodecPropertySetIterator> set(frame->newPropertySetIterator());
    auto const properties = propertiesOf(*set);
    // Density first, then the two comments in file order; the indexes below rely on it.
    ASSERT_EQ(properties.size(), 3u);
    auto const* density = dynamic_cast<JfifDensity const*>(properties[0].get());
    ASSERT_NE(density, nullptr);
    double x = 0.0;
    double y = 0.0;
    Vell::FormatCodecDensity::Units units = Vell::FormatCodecDensity::kNoUnits;
    density->getValues(x, y);
    density->getUnits(units);
    EXPECT_EQ(x, 300.0);
    EXPECT_EQ(y, 300.0);
    EXPECT_EQ(units, Vell::FormatCodecDensity::kPerInch);
    // The listing ends each comment with a newline, so one is added after each text, the last
    // included.
    EXPECT_EQ(commentText(*properties[1]) + "\n" + commentText(*properties[2]) + "\n", expected);
}

TEST_F(JfifFrame, AWorldFileGivesTheGeoreferenceGdalReads)
{
    // GDAL's JPEG driver writes the world file as .wld; the same file as .jgw is read by GDAL
    // and by the codec.
    std::string const tif = dir.file("source.tif");
    std::string const jpg = dir.file("geo.jpg");
    // GDAL's order: left edge, pixel width, row rotation, top edge, column rotation, pixel height.
    // The height is negative because y falls as rows go down.
    double const geotransform[6] = {440720.0, 60.0, 0.0, 3751320.0, 0.0, -60.0};
    int const width = 37;
    int const height = 23;
    {
        GDALDatasetH source = GDALCreate(GDALGetDriverByName("GTiff"), tif.c_str(), width, height, 3, GDT_Byte, nullptr);
        ASSERT_NE(source, nullptr);
        GDALSetGeoTransform(source, const_cast<double*>(geotransform));
        char const* options[] = {"WORLDFILE=YES", nullptr};
        GDALDatasetH copy = GDALCreateCopy(GDALGetDriverByName("JPEG"), jpg.c_str(), source, FALSE,
                                           const_cast<char**>(options), nullptr, nullptr);
        ASSERT_NE(copy, nullptr);
        // Closing flushes and releases the datasets, so the image and its world file are complete
        // before the rename below.
        GDALClose(copy);
        GDALClose(source);
    }
    ASSERT_EQ(std::rename(dir.file("geo.wld").c_str(), dir.file("geo.jgw").c_str()), 0);
    // What GDAL reads back is the reference, rather than the array above. A world file stores the
    // centre of the upper-left pixel, so the values pass through a half-pixel shift each way.
    double gdal[6] = {};
    {
        GDALDatasetH read = GDALOpen(jpg.c_str(), GA_ReadOnly);
        ASSERT_NE(read, nullptr);
        ASSERT_EQ(GDALGetGeoTransform(read, gdal), CE_None);
        GDALClose(read);
    }

    auto frame = frameOf(jpg);
    std::unique_ptr<Vell::FormatCodecPropertyInterface> property(frame->getProperty(Vell::FormatCodecPropertyInterface::kCorrelation));
    auto const* correlation = dynamic_cast<Vell::FormatCodecCorrelation const*>(property.get());
    ASSERT_NE(correlation, nullptr);
    EXPECT_TRUE(correlation->isValid());
    // The lower-left corner of the image, the pixel size and no rotation.
    Vell::Point3d corner;
    Vell::Vector2d resolution;
    // Starts at a nonzero value, so the check for 0 proves that getRotation wrote it.
    double rotation = 1.0;
    correlation->getInsertionPoint(corner);
    correlation->getResolution(resolution);
    correlation->getRotation(rotation);
    EXPECT_NEAR(corner.x, gdal[0], 1e-6);
    // GDAL's origin is the top edge and the insertion point is the bottom one: 3751320 + 23 * -60
    // = 3749940.
    EXPECT_NEAR(corner.y, gdal[3] + height * gdal[5], 1e-6);
    EXPECT_NEAR(resolution.x, gdal[1], 1e-9);
    // The codec gives the pixel height as a positive size, here 60, so GDAL's sign is turned
    // round.
    EXPECT_NEAR(resolution.y, -gdal[5], 1e-9);
    EXPECT_EQ(rotation, 0.0);

    // The set lists the file's own properties first, then the georeference.
    std::unique_ptr<Vell::FormatCodecPropertySetIterator> set(frame->newPropertySetIterator());
    auto const properties = propertiesOf(*set);
    ASSERT_FALSE(properties.empty());
    EXPECT_EQ(properties.back()->getIdentifier(), Vell::FormatCodecPropertyInterface::kCorrelation);
    int correlations = 0;
    // Each comparison adds 0 or 1. The count shows that the georeference is listed once, which the
    // check of the last entry alone would not.
    for (auto const& p : properties)
        correlations += p->getIdentifier() == Vell::FormatCodecPropertyInterface::kCorrelation;
    EXPECT_EQ(correlations, 1);
}

TEST_F(JfifFrame, WithoutSideFilesOrThroughAStreamThereIsNoGeoreference)
{
    Bytes const bytes = Jpeg::encode(Jpeg::plasma(9, 9, 3, 3));
    // Must come before the world file is written, while frame.jpg has no side file.
    auto frame = frameOf(bytes);
    EXPECT_EQ(frame->getProperty(Vell::FormatCodecPropertyInterface::kCorrelation), nullptr);

    // A world file beside the file is not the stream's.
    Jpeg::writeBytes(dir.file("frame.jgw"), {'1', '\n', '0', '\n', '0', '\n', '-', '1', '\n', '5', '\n', '5', '\n'});
    VellTest::ByteStream memory(bytes);
    std::unique_ptr<Vell::ReadImageFileInterface> streamed(codec.openImage(&memory));
    std::unique_ptr<Vell::ReadImageFileFrameInterface> streamFrame(streamed->getFrame(0));
    EXPECT_EQ(streamFrame->getProperty(Vell::FormatCodecPropertyInterface::kCorrelation), nullptr);
    // The control for the stream check: the same image opened by name finds the world file, so its
    // absence above comes from the stream and not from an unreadable side file.
    auto byName = frameOf(dir.file("frame.jpg"));
    std::unique_ptr<Vell::FormatCodecPropertyInterface> found(byName->getProperty(Vell::FormatCodecPropertyInterface::kCorrelation));
    EXPECT_NE(found, nullptr);

    // Identifiers the frame has nothing for.
    EXPECT_EQ(byName->getProperty(Vell::FormatCodecPropertyInterface::kCompression), nullptr);
    EXPECT_EQ(byName->getProperty(Vell::FormatCodecPropertyInterface::kTransparency), nullptr);
}

// A file the read file cannot open gives the empty frame the reader promises: height and width -1,
// model 0, no rows and no georeference, even with a world file beside it and through a read file
// whose earlier frame read that world file.
TEST_F(JfifFrame, AFileThatCannotBeOpenedGivesTheEmptyFrame)
{
    std::string const path = dir.file("gone.jpg");
    Jpeg::writeBytes(path, Jpeg::encode(Jpeg::plasma(9, 7, 3, 4)));
    Jpeg::writeBytes(dir.file("gone.jgw"), {'1', '\n', '0', '\n', '0', '\n', '-', '1', '\n', '5', '\n', '5', '\n'});
    Vell::FileSpecifier const spec = VellTest::pathSpec(path);
    // Opened while the image exists, so that the loop below can ask a read file with a past for a
    // new frame.
    std::unique_ptr<Vell::ReadImageFileInterface> placing(codec.openImage(&spec));
    ASSERT_NE(placing, nullptr);
    {
        // The scope ends this frame before the image is removed; the frames checked later are made
        // after the removal.
        std::unique_ptr<Vell::ReadImageFileFrameInterface> placed(placing->getFrame(0));
        std::unique_ptr<Vell::FormatCodecPropertyInterface> found(
            placed->getProperty(Vell::FormatCodecPropertyInterface::kCorrelation));
        ASSERT_NE(found, nullptr) << "the world file, while the image is there";
    }
    ASSERT_EQ(std::remove(path.c_str()), 0);
    std::unique_ptr<Vell::ReadImageFileInterface> later(codec.openImage(&spec));
    // Opening a missing file still yields a read file; the failure shows only in the frame it
    // hands out.
    ASSERT_NE(later, nullptr);
    for (Vell::ReadImageFileInterface* file : {placing.get(), later.get()}) {
        SCOPED_TRACE(file == placing.get() ? "the read file whose frame read the world file"
                                           : "a read file opened since");
        std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(file->getFrame(0));
        ASSERT_NE(frame, nullptr);
        // Zero is not the expected answer, so the -1 checks prove that dimensions wrote both
        // values.
        int rows = 0;
        int columns = 0;
        frame->dimensions(rows, columns);
        EXPECT_EQ(rows, -1);
        EXPECT_EQ(columns, -1);
        EXPECT_EQ(frame->dataModel(), Vell::DataModelAttributes::kPlainDataModel);
        EXPECT_EQ(frame->bitsUsedPerPixel(), 0);
        // The delete frees an iterator that is returned against expectation. With no exception the
        // result is null, and the assertion below stops the test.
        auto refused = VellTest::caught<Vell::FormatCodecException>([&] { delete frame->getRowIterator(); });
        ASSERT_NE(refused, nullptr);
        EXPECT_EQ(refused->getExceptionType(), Vell::FormatCodecException::kInvalidFrameAttributes);
        std::unique_ptr<Vell::FormatCodecPropertyInterface> placement(
            frame->getProperty(Vell::FormatCodecPropertyInterface::kCorrelation));
        EXPECT_EQ(placement, nullptr);
        std::unique_ptr<Vell::FormatCodecPropertySetIterator> set(frame->newPropertySetIterator());
        // The world file is still in the directory, so an empty set shows that a side file alone
        // contributes nothing.
        EXPECT_TRUE(propertiesOf(*set).empty());
    }
}

TEST_F(JfifFrame, TheReadFileHasOneFrameAndNamesItsFile)
{
    std::string const path = dir.file("named.jpg");
    Jpeg::writeBytes(path, Jpeg::encode(Jpeg::plasma(9, 9, 3, 4)));
    Vell::FileSpecifier const spec = VellTest::pathSpec(path);
    std::unique_ptr<Vell::ReadImageFileInterface> named(codec.openImage(&spec));
    // Compared by address: the read file refers to the very codec that opened it, not to a copy.
    EXPECT_EQ(named->formatCodec(), &codec);
    EXPECT_EQ(*named->fileName(), spec);
    EXPECT_EQ(named->numFrames(), 1);
    EXPECT_EQ(named->numFilesInClosureSet(), 1);
    EXPECT_EQ(named->getClosureSetMember(0), spec);
    // An index past the single member still answers with the file itself, unlike getFrame below,
    // which gives null for an index out of range.
    EXPECT_EQ(named->getClosureSetMember(3), spec);
    EXPECT_EQ(named->getFrame(1), nullptr);
    EXPECT_EQ(named->getFrame(-1), nullptr);

    std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(named->getFrame(0));
    EXPECT_EQ(frame->index(), 0);
    // Sequential rows are the one access method offered of the four asked about, in line with the
    // refusal of a tile size below.
    EXPECT_TRUE(frame->isSupportedAccessMethod(Vell::ReadImageFileFrameInterface::kSequentialRows));
    EXPECT_FALSE(frame->isSupportedAccessMethod(Vell::ReadImageFileFrameInterface::kDirectTiles));
    EXPECT_FALSE(frame->isSupportedAccessMethod(Vell::ReadImageFileFrameInterface::kSubRegion));
    EXPECT_FALSE(frame->isSupportedAccessMethod(Vell::ReadImageFileFrameInterface::kSubSampling));
    EXPECT_FALSE(frame->canProvideTileSize(256, nullptr));
    EXPECT_EQ(frame->dataType(), Vell::DataModelAttributes::kDataTypeUnsigned);
    EXPECT_EQ(frame->bitFields(), Vell::DataModelAttributes::kNoBitFields);
    EXPECT_EQ(frame->dataOrientation(), Vell::kRowsDownLeftToRight);
    EXPECT_EQ(frame->numPaletteEntries(), 0);

    Bytes const bytes = Jpeg::readBytes(path);
    VellTest::ByteStream memory(bytes);
    std::unique_ptr<Vell::ReadImageFileInterface> streamed(codec.openImage(&memory));
    // A stream has no name to give, yet fileName still returns a specifier, one of type kNone, so
    // it can be dereferenced here.
    EXPECT_EQ(streamed->fileName()->type(), Vell::FileSpecifier::kNone);
    EXPECT_EQ(streamed->numFrames(), 1);
}

} // namespace
