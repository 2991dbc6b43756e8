// The ECW codec: through a synthetic view backend (a stand-in for an ECW decoder) its frames,
// rows, windows, scaled sizes and georeference; without one, ECW files recognised by name only.
#include "EcwSyntheticViews.h"
#include "InternalFormats/ECW/EcwCorrelation.h"
#include "InternalFormats/ECW/EcwFormatCodec.h"
#include "InternalFormats/ECW/EcwView.h"
#include "InternalFormats/ECW/vell_cnet_stub.h"
#include "InternalFormats/JPEG2000/Jpeg2000FormatCodec.h"
#include "Jpeg2000Files.h"
#include "ScriptedCodec.h"
#include "TestSupport.h"
#include "Vell/DataBuffer.h"
#include "Vell/FormatCodecExceptions.h"
#include "Vell/FormatCodecPropertySet.h"
#include "Vell/Geometry.h"
#include "Vell/ReadImageFileInterface.h"
#include "Vell/RowIteratorInterface.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

namespace {

using VellTest::SyntheticOpener;
using VellTest::cell;
using VellTest::writeSynthetic;

// Each test here runs with the synthetic opener installed, so files written by writeSynthetic can
// be opened through the real codec. A test usually writes a file, takes a frame from frameOf, then
// asks that frame for properties or a row iterator.
class EcwTest : public VellTest::SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        // The codec side gets the address of a fixture member, so this setting must not outlast
        // the fixture; TearDown clears it while synthetic still exists.
        InternalFormats::setEcwViewOpener(&synthetic);
    }
    void TearDown() override
    {
        // Clearing the opener also restores the state that EcwWithoutDecoderTest depends on, since
        // that fixture installs nothing and expects no decoder.
        InternalFormats::setEcwViewOpener(nullptr);
        SessionTest::TearDown();
    }

    // Opens the file and hands its frame to the caller, who owns it. The file object is destroyed
    // on return, so a frame has to stay usable without the file it came from. Index 7 is asked for
    // although FrameAnswersAndCorrelation expects index() to be 0, so the requested index must not
    // be rejected or echoed.
    std::unique_ptr<Vell::ReadImageFileFrameInterface> frameOf(std::string const& path)
    {
        Vell::FileSpecifier const spec = VellTest::pathSpec(path);
        std::unique_ptr<Vell::ReadImageFileInterface> file(codec.openImage(&spec));
        return std::unique_ptr<Vell::ReadImageFileFrameInterface>(file->getFrame(7));
    }

    Vell::ImageFormatCodec::Decodability decodable(std::string const& path) const
    {
        return codec.isDecodableFile(VellTest::pathSpec(path), nullptr);
    }

    SyntheticOpener synthetic;
    EcwFormatCodec codec;
};

// Bands, layouts and windows, each row checked against a hand model of the file's cells.
struct RowsCase {
    // Becomes the suffix of the test name, so it must be unique in the list and made of characters
    // GoogleTest accepts in names.
    char const* what;
    int bands;
    // Both corners belong to the window, and they may lie outside the image.
    int firstRow, firstColumn, lastRow, lastColumn;
    int scaledWidth, scaledHeight;   // 0: not scaled
    // The output size after clamping and scaling, which also sets the step of the hand model.
    int wantRows, wantColumns;
};

class EcwRowsTest : public EcwTest, public ::testing::WithParamInterface<RowsCase> {};

// Reads a window of a 200 by 100 image through the iterator and recomputes each output byte from
// cell(), using centre sampling for reduced sizes.
TEST_P(EcwRowsTest, RowsEqualTheHandModel)
{
    RowsCase const& c = GetParam();
    std::string const path = dir.file("image.ecw");
    writeSynthetic(path, c.bands, 200, 100);
    EXPECT_EQ(decodable(path), Vell::ImageFormatCodec::kDecodable);
    std::unique_ptr<Vell::ReadImageFileFrameInterface> frame = frameOf(path);
    // Gray takes one byte a pixel, while three and four bands both take four. Three-band data
    // therefore uses 24 bits of a 32-bit pixel, which is why the two bit counts below differ.
    int const pixelBytes = c.bands == 1 ? 1 : 4;
    EXPECT_EQ(frame->bitsUsedPerPixel(), c.bands == 1 ? 8 : c.bands * 8);
    EXPECT_EQ(frame->bitsPerPixel(), c.bands == 1 ? Vell::DataModelAttributes::kBits8 : Vell::DataModelAttributes::kBits32);
    EXPECT_EQ(frame->dataModel(), c.bands == 1 ? Vell::DataModelAttributes::kRgbGrayModel : Vell::DataModelAttributes::kRgbModel);

    std::unique_ptr<Vell::RowIteratorInterface> rows(frame->getRowIterator());
    auto& sub = dynamic_cast<Vell::SubSamplingRowIteratorInterface&>(*rows);
    if (c.scaledWidth != 0)
        sub.setScaledSize(Vell::Size(c.scaledWidth, c.scaledHeight));
    // The window is set after the scaled size, so the scale has to be clamped against the final
    // window. In ScaledPastTheWindow, 40 by 4 fits the whole image but must still come out 10
    // columns wide for a 10 by 10 window.
    sub.setStart(c.firstRow, c.firstColumn);
    sub.setEnd(c.lastRow, c.lastColumn);
    rows->beginReadingRows();
    ASSERT_EQ(rows->numRows(), c.wantRows);
    ASSERT_EQ(rows->numColumns(), c.wantColumns);
    ASSERT_EQ(rows->rowBytes(), c.wantColumns * pixelBytes);
    int top = 0, left = 0, bottom = 0, right = 0;
    // The corners are read back because the iterator may have moved them; the model then works
    // from the window in force, not the one requested.
    sub.getStart(top, left);
    sub.getEnd(bottom, right);
    // The end corner is inclusive, hence the + 1: rows 10 to 59 make 50 and columns 20 to 169 make
    // 150.
    int const windowHeight = bottom - top + 1, windowWidth = right - left + 1;
    Vell::DataBuffer buffer(rows->rowBytes());
    int mismatches = 0;
    for (int r = 0; r < c.wantRows; ++r) {
        rows->getRow(&buffer);
        // Takes the source row under the centre of the output row. With 50 window rows reduced to
        // 16 from top 10, r = 0 gives 1.5625, so row 11, and r = 15 gives 48.4375, so row 58.
        // Unscaled, r + 0.5 truncates back to r.
        int const row = top + static_cast<int>((r + 0.5) * windowHeight / c.wantRows);
        for (int x = 0; x < c.wantColumns; ++x) {
            // The same rule across: 150 columns reduced to 50 from left 20 give columns 21, 24, 27
            // and so on.
            int const column = left + static_cast<int>((x + 0.5) * windowWidth / c.wantColumns);
            for (int b = 0; b < pixelBytes; ++b) {
                // A three-band file has no fourth band, so that byte must be an opaque 255; with
                // four bands it comes from the file's own band 3.
                unsigned char const want = c.bands == 3 && b == 3 ? 255 : cell(b, row, column);
                // Mismatches are counted so that a wrong layout gives one failure for the case,
                // not one for each of up to 80000 bytes.
                if (buffer.dataPtr()[x * pixelBytes + b] != want)
                    ++mismatches;
            }
        }
        // getRow itself consumes a line, as RowsRefuseShortBuffersAndUnsetViews shows by reading
        // four rows without this call. Advancing here must therefore not skip a row, or the model
        // would disagree from the second row on.
        rows->incrementRowPointer();
    }
    rows->doneReadingRows();
    EXPECT_EQ(mismatches, 0);
}

// Expected sizes follow from clamping first and scaling second. ClampedWindow asks for rows 90 to
// 500 and columns -4 to 20, which become 90 to 99 and 0 to 20, so 10 by 21. ScaledToNothing ends
// as one pixel, sampled at row 50, column 100. ReducedOddly uses ratios that are not whole
// numbers, so rounding errors would show.
INSTANTIATE_TEST_SUITE_P(
    Layouts, EcwRowsTest,
    ::testing::Values(RowsCase{"Gray", 1, 0, 0, 99, 199, 0, 0, 100, 200}, RowsCase{"Rgb", 3, 0, 0, 99, 199, 0, 0, 100, 200},
                      RowsCase{"Rgba", 4, 0, 0, 99, 199, 0, 0, 100, 200},
                      // corners clamped into the image: start (-5, 1000000) is row 0, column 199
                      RowsCase{"ClampedStart", 3, -5, 1000000, 99, 199, 0, 0, 100, 1},
                      RowsCase{"ClampedWindow", 1, 90, -4, 500, 20, 0, 0, 10, 21},
                      RowsCase{"WindowReduced", 3, 10, 20, 59, 169, 50, 16, 16, 50},
                      RowsCase{"ReducedOddly", 4, 0, 0, 99, 199, 67, 33, 33, 67},
                      // scaled sizes clamp to 1 .. the window: no enlargement, no empty output
                      RowsCase{"ScaledPastTheWindow", 1, 0, 0, 9, 9, 40, 4, 4, 10},
                      RowsCase{"ScaledToNothing", 3, 0, 0, 99, 199, -3, -2, 1, 1}),
    [](::testing::TestParamInfo<RowsCase> const& info) { return std::string(info.param.what); });

TEST_F(EcwTest, FrameAnswersAndCorrelation)
{
    std::string const path = dir.file("placed.ecw");
    // The vertical cell size is negative, so rows run downwards from the origin at y = 8000. The
    // empty projection exercises the fallback text checked below.
    writeSynthetic(path, 3, 50, 40, "NAD83", "", 3, 2.5, -4.0, 500.0, 8000.0);
    std::unique_ptr<Vell::ReadImageFileFrameInterface> frame = frameOf(path);
    int rows = 0, columns = 0;
    frame->dimensions(rows, columns);
    EXPECT_EQ(rows, 40);
    EXPECT_EQ(columns, 50);
    EXPECT_EQ(frame->index(), 0);
    EXPECT_TRUE(frame->isSupportedAccessMethod(Vell::ReadImageFileFrameInterface::kSubSampling));
    EXPECT_FALSE(frame->isSupportedAccessMethod(Vell::ReadImageFileFrameInterface::kDirectTiles));
    EXPECT_EQ(frame->numPaletteEntries(), 0);
    // A property the frame does not offer is answered with null, not an exception.
    EXPECT_EQ(frame->getProperty(Vell::FormatCodecPropertyInterface::kDensity), nullptr);

    // The caller owns the returned property, as it does the property set iterator further down.
    std::unique_ptr<Vell::FormatCodecPropertyInterface> property(frame->getProperty(Vell::FormatCodecPropertyInterface::kCorrelation));
    auto* correlation = dynamic_cast<EcwCorrelation*>(property.get());
    ASSERT_NE(correlation, nullptr);
    Vell::Point3d corner;
    Vell::Vector2d resolution;
    Vell::FormatCodecCorrelation::Units units;
    correlation->getInsertionPoint(corner);
    correlation->getResolution(resolution);
    correlation->getResolutionUnits(units);
    EXPECT_DOUBLE_EQ(corner.x, 500.0);
    // The insertion point is the lower left corner while the file's origin is the upper one, so y
    // drops by the image height: 8000 - 40 * 4 = 7840.
    EXPECT_DOUBLE_EQ(corner.y, 8000.0 - 40 * 4.0);
    EXPECT_DOUBLE_EQ(resolution.x, 2.5);
    // Resolution is reported as a magnitude; the sign of the cell size shows up in the insertion
    // point instead.
    EXPECT_DOUBLE_EQ(resolution.y, 4.0);
    EXPECT_EQ(units, Vell::FormatCodecCorrelation::kFeet);
    EXPECT_TRUE(correlation->hasCoordinateSystemDescription());
    Vell::StringBuffer description;
    correlation->getCoordinateSystemDescription(description);
    EXPECT_EQ(VellTest::text(description), "NAD83 Unknown");
    EXPECT_EQ(correlation->getUsage(), 1);

    std::unique_ptr<Vell::FormatCodecPropertySetIterator> set(frame->newPropertySetIterator());
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->numProperties(), 1);

    Vell::Size available, toRead;
    auto& resolutions = dynamic_cast<Vell::SubSamplingInterface&>(*frame);
    // A request smaller in both directions is granted as asked, even though 20 of 50 and 10 of 40
    // are different ratios. The next one reduces the height alone and gets the full 50 by 40 back.
    resolutions.getAvailableResolution(Vell::Size(50, 40), Vell::Size(20, 10), available, toRead);
    EXPECT_EQ(available, Vell::Size(20, 10));
    resolutions.getAvailableResolution(Vell::Size(50, 40), Vell::Size(50, 10), available, toRead);
    EXPECT_EQ(available, Vell::Size(50, 40));
    EXPECT_EQ(toRead, Vell::Size(50, 40));
}

// Builds correlations straight from a ViewFileInfo, with no file or opener involved, to pin the
// unit mapping and the text put in place of an empty datum or projection.
TEST_F(EcwTest, CorrelationUnitsAndUnknownTexts)
{
    struct {
        int cellUnits;
        Vell::FormatCodecCorrelation::Units units;
        char const* datum;
        char const* projection;
        char const* description;
    } const cases[] = {{1, Vell::FormatCodecCorrelation::kMeters, "WGS84", "NUTM11", "WGS84 NUTM11"},
                       {2, Vell::FormatCodecCorrelation::kDegrees, "", "GEODETIC", "Unknown GEODETIC"},
                       {0, Vell::FormatCodecCorrelation::kNoUnits, "", "", "Unknown Unknown"}};
    for (auto const& c : cases) {
        InternalFormats::ViewFileInfo info;
        // The table holds plain integers, so the numeric values of CellUnits are checked along
        // with their meaning.
        info.cellUnits = static_cast<InternalFormats::ViewFileInfo::CellUnits>(c.cellUnits);
        info.datum = c.datum;
        info.projection = c.projection;
        EcwCorrelation const correlation(info);
        // All answers are read from the clone, so a field that clone() failed to carry over would
        // fail here too.
        std::unique_ptr<Vell::FormatCodecPropertyInterface> copy(correlation.clone());
        auto const& cloned = dynamic_cast<EcwCorrelation const&>(*copy);
        Vell::FormatCodecCorrelation::Units units;
        cloned.getResolutionUnits(units);
        EXPECT_EQ(units, c.units);
        Vell::StringBuffer text;
        cloned.getCoordinateSystemDescription(text);
        EXPECT_EQ(VellTest::text(text), c.description);
    }
}

TEST_F(EcwTest, OtherBandCountsAreRecognisedButNotDelivered)
{
    std::string const path = dir.file("two.ecw");
    writeSynthetic(path, 2, 10, 10);
    EXPECT_EQ(decodable(path), Vell::ImageFormatCodec::kFormatNotDecodable);
    Vell::FileSpecifier const spec = VellTest::pathSpec(path);
    // Opening still succeeds for a file reported as not decodable; the refusal comes when a frame
    // is requested.
    std::unique_ptr<Vell::ReadImageFileInterface> file(codec.openImage(&spec));
    // The delete frees the frame if getFrame returns one instead of throwing.
    EXPECT_VELL_THROW(delete file->getFrame(0), Vell::FormatCodecException, "EcwReadFileFrame: unsupported band count",
                      Vell::FormatCodecException::kCorruptImageFile);
}

TEST_F(EcwTest, RowsRefuseShortBuffersAndUnsetViews)
{
    std::string const path = dir.file("rgb.ecw");
    writeSynthetic(path, 3, 8, 4);
    std::unique_ptr<Vell::ReadImageFileFrameInterface> frame = frameOf(path);
    std::unique_ptr<Vell::RowIteratorInterface> rows(frame->getRowIterator());
    // A row of 8 pixels needs 8 * 4 = 32 bytes; 24 would hold it at three bytes a pixel and is too
    // short.
    Vell::DataBuffer whole(32), packed(24);
    // The buffer is large enough here, so the failure comes from reading before beginReadingRows
    // has opened a view.
    EXPECT_VELL_THROW(rows->getRow(&whole), Vell::FormatCodecException, "EcwRowIteratorUC_24_32::getRow",
                      Vell::FormatCodecException::kCorruptImageFile);
    rows->beginReadingRows();
    // A short buffer is the caller's error and has its own code. The refusal must not use up a
    // line, because all four rows are still read afterwards.
    EXPECT_VELL_THROW(rows->getRow(&packed), Vell::FormatCodecException, "EcwRowIteratorUC_24_32::getRow",
                      Vell::FormatCodecException::kInvalidParameter);
    for (int r = 0; r < 4; ++r)
        rows->getRow(&whole);
    // The view has delivered its lines: a fifth is a failed read, not stale bytes.
    EXPECT_VELL_THROW(rows->getRow(&whole), Vell::FormatCodecException, "EcwRowIteratorUC_24_32::getRow",
                      Vell::FormatCodecException::kCorruptImageFile);

    // An iterator opens its own view in beginReadingRows, so with the file gone getRowIterator
    // still succeeds and the failure surfaces one step later.
    std::remove(path.c_str());
    std::unique_ptr<Vell::RowIteratorInterface> orphan(frame->getRowIterator());
    EXPECT_VELL_THROW(orphan->beginReadingRows(), Vell::FormatCodecException, "EcwRowIteratorUC::beginReadingRows",
                      Vell::FormatCodecException::kCorruptImageFile);
}

// Frames and iterators open their views under the codec mutex, one at a time; the rows of two
// iterators are read at the same time.
TEST_F(EcwTest, ViewsOpenOneAtATimeAndReadInParallel)
{
    std::string const path = dir.file("shared.ecw");
    writeSynthetic(path, 1, 64, 16);
    // Slowing each open makes overlapping opens likely to be seen if the mutex did not hold them
    // apart.
    synthetic.openDelayMs = 15;
    // Sized before the threads start, so each thread fills its own element and the vector never
    // reallocates under them.
    std::vector<std::unique_ptr<Vell::ReadImageFileFrameInterface>> frames(6);
    std::vector<std::thread> builders;
    for (auto& frame : frames)
        builders.emplace_back([&] { frame = frameOf(path); });
    for (auto& t : builders)
        t.join();
    // Exactly 1 says that opens did happen and that no two overlapped.
    EXPECT_EQ(synthetic.mostOpening.load(), 1);

    // These settings change only after the builders have been joined, so no thread is opening a
    // view meanwhile.
    synthetic.openDelayMs = 0;
    synthetic.waitForTwoReaders = true;
    std::vector<std::thread> readers;
    // The index is captured by value because the loop goes on changing it; each reader has its own
    // frame, iterator and buffer.
    for (int i = 0; i < 2; ++i)
        readers.emplace_back([&, i] {
            std::unique_ptr<Vell::RowIteratorInterface> rows(frames[static_cast<std::size_t>(i)]->getRowIterator());
            rows->beginReadingRows();
            Vell::DataBuffer buffer(rows->rowBytes());
            for (int r = 0; r < rows->numRows(); ++r)
                rows->getRow(&buffer);
        });
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(synthetic.mostOpening.load(), 1);
    // A peak of 2 requires both iterators to be inside a read together, which a lock held across
    // getRow would prevent.
    EXPECT_EQ(synthetic.mostReading.load(), 2);
}

// Without an ECW decoder: files named *.ecw are recognised, and say why they do not open.
class EcwWithoutDecoderTest : public VellTest::SessionTest {
protected:
    Vell::ImageFormatCodec::Decodability decodable(std::string const& path) const
    {
        return ecw.isDecodableFile(VellTest::pathSpec(path), nullptr);
    }

    EcwFormatCodec ecw;
};

// Recognition needs an existing regular file given as a path with the right extension; the checks
// below drop one of these conditions at a time.
TEST_F(EcwWithoutDecoderTest, FilesAreKnownByName)
{
    std::string const random = "\x13\x9A\x00\x42 random bytes of no format";
    // The extension is matched without regard to case.
    for (char const* name : {"x.ecw", "UPPER.ECW", "mixed.Ecw"}) {
        std::ofstream(dir.file(name), std::ios::binary) << random;
        EXPECT_EQ(decodable(dir.file(name)), Vell::ImageFormatCodec::kFormatNotDecodable) << name;
    }
    std::ofstream(dir.file("x.dat"), std::ios::binary) << random;
    EXPECT_EQ(decodable(dir.file("x.dat")), Vell::ImageFormatCodec::kNotThisFormat);
    EXPECT_EQ(decodable(dir.file("missing.ecw")), Vell::ImageFormatCodec::kNotThisFormat);
    EXPECT_EQ(decodable("ecwp://127.0.0.1/images/x.ecw"), Vell::ImageFormatCodec::kNotThisFormat);
    EXPECT_EQ(decodable(""), Vell::ImageFormatCodec::kNotThisFormat);
    // The same existing x.ecw is refused when the specifier is a file reference, so the kind of
    // specifier counts as well as its text.
    EXPECT_EQ(ecw.isDecodableFile(Vell::FileSpecifier(Vell::AsciiStringBuffer(dir.file("x.ecw").c_str()),
                                                      Vell::FileSpecifier::kFileReference),
                                  nullptr),
              Vell::ImageFormatCodec::kNotThisFormat);
    // Asserted, because without the directory the next check would merely repeat the missing-file
    // case.
    ASSERT_EQ(::mkdir(dir.file("folder.ecw").c_str(), 0700), 0);
    EXPECT_EQ(decodable(dir.file("folder.ecw")), Vell::ImageFormatCodec::kNotThisFormat);

    Vell::FileSpecifier const spec = VellTest::pathSpec(dir.file("x.ecw"));
    // Opening gives a file object with one frame even without a decoder, so the explanation
    // reaches the caller from getFrame.
    std::unique_ptr<Vell::ReadImageFileInterface> file(ecw.openImage(&spec));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->numFrames(), 1);
    EXPECT_VELL_THROW(delete file->getFrame(0), Vell::FormatCodecException, "ECW decoding is not available",
                      Vell::FormatCodecException::kCorruptImageFile);
}

// In the front's order (JFIF before ECW before JPEG 2000) a JPEG or a JP2 named x.ecw opens by
// its own codec; random bytes so named stop at the ECW codec, which cannot decode them.
TEST_F(EcwWithoutDecoderTest, FrontOrderGivesEachFileItsCodec)
{
    VellTest::ScriptedCodec jfif("\xFF\xD8\xFF", {});
    Jpeg2000FormatCodec jpeg2000;
    // Registration order is what this test is about. The JP2 belongs to the codec registered last,
    // so an .ecw name alone must not end the search at the ECW codec.
    ASSERT_TRUE(session->registerFormatCodec(jfif));
    ASSERT_TRUE(session->registerFormatCodec(ecw));
    ASSERT_TRUE(session->registerFormatCodec(jpeg2000));

    std::string const jpeg = dir.file("photo.ecw");
    VellTest::ScriptedCodec::writeFile(jpeg, "\xFF\xD8\xFF\xE0 a JPEG stream");
    std::string const jp2 = dir.file("ortho.ecw");
    ASSERT_TRUE(VellTest::writeOpenJpeg(jp2, VellTest::j2kPattern(20, 10, 3, 8), true, 2));
    std::string const random = dir.file("noise.ecw");
    std::ofstream(random, std::ios::binary) << "\x01\x02\x03 not an image";

    struct {
        std::string path;
        // Compared by address: selection must return the very object that was registered.
        Vell::ImageFormatCodec const* codec;
        int answer;
    } const cases[] = {{jpeg, &jfif, Vell::ImageFormatCodec::kDecodable},
                       {jp2, &jpeg2000, Vell::ImageFormatCodec::kDecodable},
                       {random, &ecw, Vell::ImageFormatCodec::kFormatNotDecodable}};
    for (auto const& c : cases) {
        // Reset for each case, so a selection that leaves it untouched cannot pass on the previous
        // answer.
        Vell::ImageFormatCodec const* chosen = nullptr;
        EXPECT_EQ(session->selectFormatCodec(VellTest::pathSpec(c.path), chosen), c.answer) << c.path;
        EXPECT_EQ(chosen, c.codec) << c.path;
    }
}

TEST(EcwIdentity, AnswersAndNetworkStubs)
{
    EcwFormatCodec const codec;
    unsigned int major = 0, minor = 0, build = 0;
    EXPECT_EQ(codec.getLibVersionInfo(major, minor, build), 103u);
    EXPECT_EQ(major, 1u);
    EXPECT_EQ(minor, 0u);
    codec.getApiVersionInfo(major, minor);
    EXPECT_EQ(major, 6u);
    EXPECT_EQ(ecwApiVersion()->majorVersion(), 6);
    EXPECT_EQ(codec.codecCapability(), Vell::ImageFormatCodec::kDecode);
    // The name is refused for writing although its extension fits, in line with a codec that only
    // decodes and returns null from writeImage.
    EXPECT_FALSE(codec.isValidFileName(VellTest::pathSpec("/tmp/new.ecw")));
    EXPECT_TRUE(codec.isFormatFeature(Vell::ImageFormatCodec::kFeature1));
    EXPECT_FALSE(codec.isFormatFeature(Vell::ImageFormatCodec::kFeature0));
    EXPECT_TRUE(codec.isSupportedProperty(Vell::FormatCodecPropertyInterface::kCorrelation, nullptr));
    EXPECT_FALSE(codec.isSupportedProperty(Vell::FormatCodecPropertyInterface::kCompression, nullptr));
    EXPECT_EQ(codec.getNumExtensions(), 1);
    EXPECT_EQ(codec.writeImage(), nullptr);

    // Starts out non-null so that the null check below proves the stub cleared it.
    void* connection = &major;
    EXPECT_EQ(NCScnetCreateEx("ecwp://127.0.0.1/x.ecw", &connection, nullptr, 0, nullptr, nullptr, nullptr, nullptr), 47);
    EXPECT_EQ(connection, nullptr);
    EXPECT_EQ(NCScnetSendPacket(nullptr, nullptr, 0, nullptr, nullptr), 0);
}

} // namespace
