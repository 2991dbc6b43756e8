// The codec contract driven end to end through a scripted codec: registration, the session's
// codec selection, read files and frames, and rows pulled through ReadRowProviderImp as a
// whole frame, a window, or a window at a reduced size.

#include "Vell/BitonalModel.h"
#include "Vell/DataBuffer.h"
#include "Vell/DataModel.h"
#include "Vell/DataStreamInterface.h"
#include "Vell/FileSpecifier.h"
#include "Vell/FormatCodecCorrelation.h"
#include "Vell/FormatCodecProperties.h"
#include "Vell/FormatCodecPropertySet.h"
#include "Vell/ImageFilter.h"
#include "Vell/ReadImageFileInterface.h"
#include "Vell/ReadRowProviderImp.h"
#include "Vell/RgbGrayModel.h"
#include "Vell/RgbModel.h"
#include "Vell/RgbPaletteModel.h"
#include "Vell/RowIteratorInterface.h"
#include "Vell/VELLSession.h"
#include "Vell/WriteImageFileInterface.h"

#include "ScriptedCodec.h"
#include "TestSupport.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace Vell;
using VellTest::ScriptedCodec;
using VellTest::ScriptedFrame;

namespace {

using DMA = DataModelAttributes;
using Rows = std::vector<std::vector<unsigned char>>;

using VellTest::expectedWindow;
using VellTest::frameOf;
using VellTest::pathSpec;
using VellTest::pixelOf;
using VellTest::pullPixels;

// The row protocol of n rows: one getRow each, an increment between rows, done, delete.
std::vector<std::string> protocolOf(int rows)
{
    // The list always ends in done and delete, even when no row is read. protocolOf(3) gives
    // begin, row, increment, row, increment, row, done, delete; protocolOf(0) gives begin, done,
    // delete, which is what an empty sub-region must record.
    std::vector<std::string> events{"begin"};
    for (int r = 0; r < rows; ++r) {
        events.push_back("row");
        // n rows make n - 1 increments: the last row is followed by done, not by one more step
        // past the end of the frame.
        if (r + 1 < rows)
            events.push_back("increment");
    }
    events.push_back("done");
    events.push_back("delete");
    return events;
}

// A read file and a frame of the codec, deleted in the order the contract asks.
struct OpenFrame {
    // The frame's initializer reads readFile, which works because members are initialized in the
    // order of their declaration. If the file cannot be opened the frame stays null as well, so
    // the tests only have to check the frame.
    OpenFrame(ImageFormatCodec const& codec, FileSpecifier const& file, int index)
        : readFile(codec.openImage(&file)), frame(readFile != nullptr ? readFile->getFrame(index) : nullptr)
    {
    }
    ~OpenFrame()
    {
        // The frame goes before the read file it came from. The order is written out so that it
        // does not rest on the order of the members alone.
        frame.reset();
        readFile.reset();
    }
    // Must stay declared before frame: the constructor calls getFrame through this member.
    std::unique_ptr<ReadImageFileInterface> readFile;
    std::unique_ptr<ReadImageFileFrameInterface> frame;
};

class CodecContract : public VellTest::SessionTest {
protected:
    // Returns the full path so that a call can be nested directly in pathSpec. The content is what
    // a scripted codec recognizes: it starts with the codec's four letters, or with something else
    // when the file should be refused.
    std::string scriptedFile(std::string const& name, std::string const& content)
    {
        std::string const path = dir.file(name);
        ScriptedCodec::writeFile(path, content);
        return path;
    }
};

TEST_F(CodecContract, RegistrationAndTheSessionsChoiceOfCodec)
{
    // The two codecs differ in the letters they claim. The files below share one extension, so
    // only their content can decide which codec is chosen.
    ScriptedCodec first("SCRA", {frameOf(2, 2, DMA::kRgbGrayModel, DMA::kBits8, 8, 1)});
    ScriptedCodec second("SCRB", {frameOf(2, 2, DMA::kRgbGrayModel, DMA::kBits8, 8, 2)});
    ScriptedCodec outdated("SCRC", {});
    // Has to be set before registration, which is where the version is checked. The refused codec
    // leaves the count at 2, and the file starting with SCRC then finds no codec.
    outdated.apiMajor = 5;
    // The session later hands back the address of this very object, so it works with the
    // registered codecs themselves and not with copies. They have to stay alive while the session
    // is being asked.
    EXPECT_TRUE(session->registerFormatCodec(first));
    EXPECT_TRUE(session->registerFormatCodec(second));
    EXPECT_FALSE(session->registerFormatCodec(outdated)) << "only codec API 6 is accepted";
    EXPECT_EQ(session->numberOfRegisteredCodecs(), 2);

    std::string const a = scriptedFile("a.scr", "SCRA and pixels");
    std::string const b = scriptedFile("b.scr", "SCRB");
    std::string const unreadable = scriptedFile("u.scr", "SCRB? a variant it cannot decode");
    std::string const foreign = scriptedFile("f.png", "\x89PNG");
    std::string const claimedByNobody = scriptedFile("c.scr", "SCRC");

    // A codec that knows the format but cannot decode the variant is still reported, together with
    // kFormatNotDecodable. Only kNotThisFormat goes with a null codec, and a missing file counts
    // as that rather than as an error of its own.
    struct Case {
        std::string path;
        int result;
        ImageFormatCodec const* codec;
    } const cases[] = {
        {a, ImageFormatCodec::kDecodable, &first},
        {b, ImageFormatCodec::kDecodable, &second},
        {unreadable, ImageFormatCodec::kFormatNotDecodable, &second},
        {foreign, ImageFormatCodec::kNotThisFormat, nullptr},
        {claimedByNobody, ImageFormatCodec::kNotThisFormat, nullptr},
        {dir.file("missing.scr"), ImageFormatCodec::kNotThisFormat, nullptr},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        // Set to null for each case, so that a codec left over from the case before cannot satisfy
        // a check.
        ImageFormatCodec const* chosen = nullptr;
        EXPECT_EQ(session->selectFormatCodec(pathSpec(c.path), chosen), c.result);
        EXPECT_EQ(chosen, c.codec);
    }

    // A file of the format that cannot be decoded is not opened: callers take 1 as "no".
    FileSpecifier const unreadableFile = pathSpec(unreadable);
    EXPECT_EQ(std::unique_ptr<ReadImageFileInterface>(second.openImage(&unreadableFile)), nullptr);

    // Neither a file reference nor an empty path reaches the file system.
    int const probes = first.fileProbes + second.fileProbes;
    ImageFormatCodec const* chosen = nullptr;
    // The path is that of a file the first codec can decode, so the refusal can only come from the
    // kind of the specifier.
    EXPECT_EQ(session->selectFormatCodec(FileSpecifier(AsciiStringBuffer(a.c_str()), FileSpecifier::kFileReference), chosen),
              ImageFormatCodec::kNotThisFormat);
    EXPECT_EQ(first.isDecodableFile(pathSpec(""), nullptr), ImageFormatCodec::kNotThisFormat);
    EXPECT_EQ(first.isDecodableFile(FileSpecifier(), nullptr), ImageFormatCodec::kNotThisFormat);
    // The probe counts of both codecs are compared with their sum before the three refused calls:
    // an unchanged sum shows that no file was looked at.
    EXPECT_EQ(first.fileProbes + second.fileProbes, probes);
    EXPECT_EQ(chosen, nullptr);

    // Capabilities are found by casting.
    ImageFormatCodec const* codec = session->getCodecAt(0);
    // Both registered codecs are of the same class, so the checks hold whichever of them sits at
    // index 0.
    EXPECT_NE(dynamic_cast<ImageFormatCodecStreamingInterface const*>(codec), nullptr);
    EXPECT_TRUE(codec->isFormatFeature(ImageFormatCodec::kStreaming));
    EXPECT_FALSE(codec->isFormatFeature(static_cast<ImageFormatCodec::FormatFeature>(7)));
}

TEST_F(CodecContract, ReadFileFramesAndProperties)
{
    ScriptedFrame palette = frameOf(3, 4, DMA::kRgbPaletteModel, DMA::kBits8, 8, 3);
    // Nine bytes are three red, green, blue triplets, which is why the frame must report 3 palette
    // entries below.
    palette.palette = {10, 20, 30, 40, 50, 60, 70, 80, 90};
    ScriptedCodec codec("SCRA", {frameOf(2, 5, DMA::kRgbModel, DMA::kBits32, 32, 4), palette});
    FileSpecifier const file = pathSpec(scriptedFile("a.scr", "SCRA"));
    {
        // Declared before the frames, so at the end of the block the frames are destroyed first
        // and the file last. The journal is checked after the block, when nothing may be left
        // alive.
        std::unique_ptr<ReadImageFileInterface> readFile(codec.openImage(&file));
        ASSERT_NE(readFile, nullptr);
        EXPECT_EQ(readFile->formatCodec(), &codec);
        EXPECT_FALSE(readFile->fileName()->string() != file.string());
        EXPECT_EQ(readFile->numFilesInClosureSet(), 1);
        EXPECT_FALSE(readFile->getClosureSetMember(0).string() != file.string()) << "a copy of fileName()";
        EXPECT_EQ(readFile->numFrames(), 2);
        // With two frames the valid indexes are 0 and 1. An index on either side gives null and
        // adds nothing to the count of live frames.
        EXPECT_EQ(readFile->getFrame(2), nullptr);
        EXPECT_EQ(readFile->getFrame(-1), nullptr);

        std::unique_ptr<ReadImageFileFrameInterface> rgb(readFile->getFrame(0));
        std::unique_ptr<ReadImageFileFrameInterface> indexed(readFile->getFrame(1));
        std::unique_ptr<ReadImageFileFrameInterface> again(readFile->getFrame(1));
        ASSERT_NE(rgb, nullptr);
        ASSERT_NE(indexed, nullptr);
        EXPECT_NE(indexed.get(), again.get()) << "each frame is a new object";
        // Counts rgb, indexed and again: asking twice for frame 1 makes two objects, each deleted
        // by its caller.
        EXPECT_EQ(codec.journal.liveFrames, 3);

        int rows = 0, columns = 0;
        // Rows come first here, while Size takes the width first: the same frame of 2 rows and 5
        // columns is Size(5, 2) elsewhere in these tests.
        rgb->dimensions(rows, columns);
        EXPECT_EQ(rows, 2) << "(rows, columns)";
        EXPECT_EQ(columns, 5);
        EXPECT_EQ(rgb->index(), 0);
        EXPECT_EQ(rgb->dataModel(), DMA::kRgbModel);
        EXPECT_EQ(rgb->bitsPerPixel(), DMA::kBits32);
        EXPECT_EQ(rgb->bitsUsedPerPixel(), 32);
        EXPECT_EQ(rgb->dataOrientation(), kRowsDownLeftToRight);
        EXPECT_EQ(rgb->numPaletteEntries(), 0);
        EXPECT_TRUE(rgb->isSupportedAccessMethod(ReadImageFileFrameInterface::kSequentialRows));
        EXPECT_FALSE(rgb->isSupportedAccessMethod(ReadImageFileFrameInterface::kSubRegion));
        EXPECT_EQ(dynamic_cast<DirectTileReadInterface*>(rgb.get()), nullptr);
        EXPECT_EQ(dynamic_cast<SubSamplingInterface*>(rgb.get()), nullptr);

        ASSERT_EQ(indexed->numPaletteEntries(), 3);
        // The caller provides the room: three bytes for each entry asked for.
        unsigned char triplets[9] = {};
        indexed->getPaletteEntries(3, triplets);
        EXPECT_EQ(std::vector<unsigned char>(triplets, triplets + 9), palette.palette);

        // Properties come as copies the caller deletes.
        std::unique_ptr<FormatCodecPropertySetIterator> set(indexed->newPropertySetIterator());
        EXPECT_EQ(set->numProperties(), 2);
        std::unique_ptr<FormatCodecPropertyInterface> correlation(indexed->getProperty(FormatCodecPropertyInterface::kCorrelation));
        // Stops the test if the property is missing or of another type, which is what makes the
        // static_cast below valid.
        ASSERT_NE(dynamic_cast<FormatCodecCorrelation*>(correlation.get()), nullptr);
        Point3d at;
        static_cast<FormatCodecCorrelation*>(correlation.get())->getInsertionPoint(at);
        EXPECT_EQ(at.x, 101.0);
        std::unique_ptr<FormatCodecPropertyInterface> note(indexed->getProperty(AsciiStringBuffer(ScriptedCodec::kNoteName)));
        ASSERT_NE(dynamic_cast<FormatCodecIntProperty*>(note.get()), nullptr);
        EXPECT_EQ(static_cast<FormatCodecIntProperty*>(note.get())->getValue(), 2);
        EXPECT_EQ(indexed->getProperty(FormatCodecPropertyInterface::kDensity), nullptr);
        EXPECT_EQ(indexed->getProperty(AsciiStringBuffer("no such property")), nullptr);

        // A clone reads the same file independently.
        std::unique_ptr<ReadImageFileInterface> clone(codec.cloneOpenImage(readFile.get()));
        ASSERT_NE(clone, nullptr);
        EXPECT_NE(clone.get(), readFile.get());
        EXPECT_FALSE(clone->fileName()->string() != file.string());
    }
    EXPECT_EQ(codec.journal.liveFrames, 0);
    EXPECT_EQ(codec.journal.liveReadFiles, 0);
    EXPECT_TRUE(codec.journal.violations.empty());
}

TEST_F(CodecContract, WholeFramesFollowTheRowProtocol)
{
    // The models are held by shared pointer so that different model classes fit in one table. Each
    // must describe the same kind of pixels as the frame beside it, because the provider is given
    // the model separately and not by the frame.
    struct Case {
        char const* what;
        ScriptedFrame frame;
        std::shared_ptr<DataModel> model;
    } const cases[] = {
        {"bitonal rows narrower than their padding", frameOf(5, 13, DMA::kBitonalModel, DMA::kBits1, 1, 5),
         std::make_shared<BitonalModel>()},
        {"gray", frameOf(4, 9, DMA::kRgbGrayModel, DMA::kBits8, 8, 6), std::make_shared<RgbGrayModel>()},
        {"RGBA", frameOf(3, 7, DMA::kRgbModel, DMA::kBits32, 32, 7), std::make_shared<RgbModel>()},
        {"64-bit plain", frameOf(2, 3, DMA::kPlainDataModel, DMA::kBits64, 64, 8),
         std::make_shared<DataModel>(DMA::kDataTypeUnsigned, DMA::kBits64, 64)},
        {"a single row", frameOf(1, 6, DMA::kRgbGrayModel, DMA::kBits8, 8, 9), std::make_shared<RgbGrayModel>()},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // A new codec for each case starts with an empty journal, so the events compared below
        // belong to this case alone.
        ScriptedCodec codec("SCRA", {c.frame});
        OpenFrame open(codec, pathSpec(scriptedFile("a.scr", "SCRA")), 0);
        ASSERT_NE(open.frame, nullptr);
        ScriptedFrame const& frame = codec.frames[0];
        {
            // The provider takes over the iterator, and nothing else here deletes it. The block
            // ends before the events are compared, because done and delete are complete only once
            // the provider is destroyed.
            ReadRowProviderImp provider(open.frame->getRowIterator(), c.model.get());
            EXPECT_EQ(codec.journal.events, std::vector<std::string>{"begin"}) << "begun when built";
            EXPECT_TRUE(provider.isValid());
            EXPECT_EQ(provider.size(), Size(frame.columns, frame.rows));
            EXPECT_EQ(provider.rowsRemaining(), frame.rows);
            EXPECT_EQ(provider.bytesPerRow(), frame.stride());
            EXPECT_NE(provider.dataModel(), c.model.get()) << "a clone";
            EXPECT_EQ(provider.dataModel()->dataModelType(), c.model->dataModelType());
            EXPECT_FALSE(provider.hasSpanInfo());
            // Starts from values no valid span has, so the checks prove that both were written.
            // Without span information the provider reports one span that covers the full width.
            int start = -1, length = -1;
            EXPECT_TRUE(provider.getNextSpan(start, length));
            EXPECT_EQ(start, 0);
            EXPECT_EQ(length, frame.columns);
            EXPECT_EQ(provider.numSpans(), 1);

            // Exactly one padded row in size. This is enough for the iterator to write into it
            // directly, as the codec's rows here are no longer than that.
            DataBuffer buffer(provider.bytesPerRow());
            EXPECT_EQ(pullPixels(provider, buffer, frame.pixelBits()),
                      expectedWindow(frame, 0, 0, frame.rows, frame.columns, Size(frame.columns, frame.rows)));
            for (auto const* used : codec.journal.rowBuffers)
                EXPECT_EQ(used, &buffer) << "rows go straight into the consumer's buffer";
        }
        EXPECT_EQ(codec.journal.events, protocolOf(frame.rows));
        // The message is evaluated only when the check fails, so front() is not called on an empty
        // list.
        EXPECT_TRUE(codec.journal.violations.empty()) << codec.journal.violations.front();
    }
}

TEST_F(CodecContract, AbandonedReadsStillEndTheIterator)
{
    ScriptedCodec codec("SCRA", {frameOf(6, 4, DMA::kRgbGrayModel, DMA::kBits8, 8, 10)});
    codec.frames[0].stopAfterRows = 1; // the iterator asks to stop: the provider does not look
    OpenFrame open(codec, pathSpec(scriptedFile("a.scr", "SCRA")), 0);
    RgbGrayModel gray;
    {
        ReadRowProviderImp provider(open.frame->getRowIterator(), &gray);
        DataBuffer buffer(provider.bytesPerRow());
        // Two of the six rows are pulled although the iterator asks to stop after one, which
        // leaves 4. The block then ends with the frame half read.
        provider.getNextRow(buffer);
        provider.getNextRow(buffer);
        EXPECT_EQ(provider.rowsRemaining(), 4);
    }
    // Written out because protocolOf(2) would have one increment fewer. Row 2 is not the last of
    // the six, so the provider steps on after it, and its destructor then ends the iterator early.
    EXPECT_EQ(codec.journal.events, (std::vector<std::string>{"begin", "row", "increment", "row", "increment", "done", "delete"}));
    EXPECT_TRUE(codec.journal.violations.empty());

    // Pulling past the end leaves the iterator alone and hands back a blank row.
    codec.journal.clear();
    {
        ReadRowProviderImp provider(open.frame->getRowIterator(), &gray);
        DataBuffer buffer(provider.bytesPerRow());
        // Drains all six rows, so that the next call is the first one past the end.
        pullPixels(provider, buffer, 8);
        // Filled with a non-zero pattern, so that a zero afterwards must have been written by the
        // call and is not left from before.
        std::memset(buffer.dataPtr(), 0x5A, static_cast<std::size_t>(buffer.numBytes()));
        provider.getNextRow(buffer);
        EXPECT_EQ(provider.rowsRemaining(), 0);
        EXPECT_EQ(buffer.dataPtr()[0], 0);
    }
    // Six rows and five increments are the totals of one complete read: the extra pull added
    // neither.
    EXPECT_EQ(codec.journal.count("row"), 6);
    EXPECT_EQ(codec.journal.count("increment"), 5);
    EXPECT_TRUE(codec.journal.violations.empty());
}

TEST_F(CodecContract, IteratorRowsLongerThanThePaddedRowNeverOverrunTheConsumer)
{
    // 5 gray pixels pad to 8 bytes; the iterator delivers 5 + 20.
    ScriptedFrame frame = frameOf(3, 5, DMA::kRgbGrayModel, DMA::kBits8, 8, 11);
    // Each row the iterator writes is now 25 bytes long, while the provider still reports 8.
    // Handing over a buffer of 8 bytes directly would let the iterator write past its end.
    frame.extraRowBytes = 20;
    ScriptedCodec codec("SCRA", {frame});
    OpenFrame open(codec, pathSpec(scriptedFile("a.scr", "SCRA")), 0);
    RgbGrayModel gray;
    Rows const expected = expectedWindow(codec.frames[0], 0, 0, 3, 5, Size(5, 3));

    {
        ReadRowProviderImp provider(open.frame->getRowIterator(), &gray);
        ASSERT_EQ(provider.bytesPerRow(), 8);
        DataBuffer exact(provider.bytesPerRow());
        EXPECT_EQ(pullPixels(provider, exact, 8), expected);
        for (auto const* used : codec.journal.rowBuffers)
            EXPECT_NE(used, &exact) << "the provider's own row takes what does not fit";
    }
    EXPECT_TRUE(codec.journal.violations.empty()) << codec.journal.violations.front();

    // Without this the buffers recorded in the first half would still be in the list and fail the
    // check for the roomy one.
    codec.journal.clear();
    {
        ReadRowProviderImp provider(open.frame->getRowIterator(), &gray);
        // 64 bytes hold the 25 the iterator writes, so the provider can pass this buffer straight
        // on. The pixels must come out the same either way.
        DataBuffer roomy(64);
        EXPECT_EQ(pullPixels(provider, roomy, 8), expected);
        for (auto const* used : codec.journal.rowBuffers)
            EXPECT_EQ(used, &roomy) << "no copy when the consumer's row is large enough";
    }
    EXPECT_TRUE(codec.journal.violations.empty());
}

TEST_F(CodecContract, SubRegionReads)
{
    ScriptedFrame frame = frameOf(12, 20, DMA::kRgbModel, DMA::kBits32, 32, 12);
    frame.subRegion = true;
    ScriptedCodec codec("SCRA", {frame});
    OpenFrame open(codec, pathSpec(scriptedFile("a.scr", "SCRA")), 0);
    ASSERT_TRUE(open.frame->isSupportedAccessMethod(ReadImageFileFrameInterface::kSubRegion));
    RgbModel rgba;

    // The end row and column belong to the window. Rows 2 to 6 and columns 3 to 9 make 5 rows of
    // 7. An end of 40, 40 is cut to the last pixel, 11, 19, so a start at 9, 15 leaves 3 rows of
    // 5. An end before the start gives 0 in that direction only: rows 8 to 4 with columns 2 to 10
    // make 0 rows of 9.
    struct Case {
        char const* what;
        int startRow, startColumn, endRow, endColumn;
        int top, left, rows, columns;
    } const cases[] = {
        {"inside", 2, 3, 6, 9, 2, 3, 5, 7},
        {"start clamped to the frame", -5, -5, 1, 2, 0, 0, 2, 3},
        {"end clamped to the frame", 9, 15, 40, 40, 9, 15, 3, 5},
        {"inverted rows: empty", 8, 2, 4, 10, 8, 2, 0, 9},
        {"inverted both ways: empty", 8, 12, 4, 10, 8, 12, 0, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // The frame and codec serve all cases, so the events of the case before have to go first.
        codec.journal.clear();
        {
            RowIteratorInterface* rows = open.frame->getRowIterator();
            auto* region = dynamic_cast<SubRegionRowIteratorInterface*>(rows);
            ASSERT_NE(region, nullptr);
            // The window must be complete before the provider is built: its constructor begins the
            // iterator and takes its size from it.
            region->setStart(c.startRow, c.startColumn);
            region->setEnd(c.endRow, c.endColumn);
            int row = -1, column = -1;
            region->getStart(row, column);
            EXPECT_EQ(row, c.top);
            EXPECT_EQ(column, c.left);

            ReadRowProviderImp provider(rows, &rgba);
            EXPECT_EQ(provider.size(), Size(c.columns, c.rows));
            EXPECT_GE(provider.bytesPerRow(), 0);
            // A window without columns may need no bytes at all, so the buffer is given a minimum
            // size.
            DataBuffer buffer(std::max(provider.bytesPerRow(), 8));
            EXPECT_EQ(pullPixels(provider, buffer, 32),
                      expectedWindow(codec.frames[0], c.top, c.left, c.rows, c.columns, Size(c.columns, c.rows)));
        }
        // An empty window is still begun, ended and deleted; only the rows are left out.
        EXPECT_EQ(codec.journal.events, protocolOf(c.rows));
        EXPECT_TRUE(codec.journal.violations.empty()) << codec.journal.violations.front();
    }
}

TEST_F(CodecContract, SubSampledReads)
{
    ScriptedFrame frame = frameOf(30, 40, DMA::kRgbGrayModel, DMA::kBits8, 8, 13);
    frame.subSampling = true;
    ScriptedCodec codec("SCRA", {frame});
    OpenFrame open(codec, pathSpec(scriptedFile("a.scr", "SCRA")), 0);
    ASSERT_TRUE(open.frame->isSupportedAccessMethod(ReadImageFileFrameInterface::kSubSampling));
    ASSERT_TRUE(open.frame->isSupportedAccessMethod(ReadImageFileFrameInterface::kSubRegion));
    auto* resolutions = dynamic_cast<SubSamplingInterface*>(open.frame.get());
    ASSERT_NE(resolutions, nullptr);
    Size below, above;
    // The first size is the region and the second the size wanted. 10 x 6 is smaller than 20 x 12
    // in both directions and can be delivered exactly, so the nearest sizes below and above are
    // the same.
    EXPECT_TRUE(resolutions->getAvailableResolution(Size(20, 12), Size(10, 6), below, above));
    EXPECT_EQ(below, Size(10, 6));
    EXPECT_EQ(above, Size(10, 6));
    EXPECT_TRUE(resolutions->getAvailableResolution(Size(20, 12), Size(10, 12), below, above));
    EXPECT_EQ(below, Size(20, 12)) << "not smaller both ways: the region's size";
    EXPECT_EQ(above, Size(20, 12));

    RgbGrayModel gray;
    {
        RowIteratorInterface* rows = open.frame->getRowIterator();
        auto* sampling = dynamic_cast<SubSamplingRowIteratorInterface*>(rows);
        ASSERT_NE(sampling, nullptr);
        // Scale first, then the window in full-resolution coordinates.
        sampling->setScaledSize(Size(10, 6));
        // The window starts at row 4, column 8 and has 12 rows of 20 pixels. As the end is
        // inclusive, it is row 15, column 27. Scaled to 10 x 6, it is halved in both directions.
        sampling->setStart(4, 8);
        sampling->setEnd(4 + 12 - 1, 8 + 20 - 1);
        ReadRowProviderImp provider(rows, &gray);
        EXPECT_EQ(provider.size(), Size(10, 6));
        DataBuffer buffer(provider.bytesPerRow());
        EXPECT_EQ(pullPixels(provider, buffer, 8), expectedWindow(codec.frames[0], 4, 8, 12, 20, Size(10, 6)));
    }
    // The protocol runs over the 6 rows delivered, not over the 12 rows of the window they are
    // made from.
    EXPECT_EQ(codec.journal.events, protocolOf(6));
    EXPECT_TRUE(codec.journal.violations.empty()) << codec.journal.violations.front();
}

TEST_F(CodecContract, WholeStoredTiles)
{
    ScriptedFrame frame = frameOf(100, 70, DMA::kRgbModel, DMA::kBits32, 32, 14);
    // 100 rows and 70 columns in tiles of 64 make two rows of two tiles. Those in the last row and
    // column are only partly covered by the frame.
    frame.tileEdge = 64;
    ScriptedCodec codec("SCRA", {frame});
    OpenFrame open(codec, pathSpec(scriptedFile("a.scr", "SCRA")), 0);
    EXPECT_TRUE(open.frame->isSupportedAccessMethod(ReadImageFileFrameInterface::kDirectTiles));
    EXPECT_TRUE(open.frame->canProvideTileSize(0, nullptr));
    auto* tiles = dynamic_cast<DirectTileReadInterface*>(open.frame.get());
    ASSERT_NE(tiles, nullptr);
    ASSERT_EQ(tiles->getTileSize(256), 64);

    // Tile (1, 1) holds rows 64..99 and columns 64..69; the rest of it is zero.
    int const tileRowBytes = DataModel::bytesPerRow(64, DMA::kBits32);
    // The filler makes a byte that getTileData leaves untouched show up, as the uncovered part has
    // to be zero.
    std::vector<unsigned char> tile(static_cast<std::size_t>(tileRowBytes) * 64, 0xCC);
    ASSERT_TRUE(tiles->getTileData(1, 1, tile.data()));
    Rows const window = expectedWindow(codec.frames[0], 64, 64, 36, 6, Size(6, 36));
    for (int r = 0; r < 64; ++r) {
        unsigned char const* row = tile.data() + static_cast<std::size_t>(r) * tileRowBytes;
        std::vector<unsigned char> const held(row, row + 6 * 4);
        // Only the first 100 - 64 = 36 rows of the tile lie in the frame. In those, the first 70 -
        // 64 = 6 pixels, 24 bytes, carry image data; everything after them is checked to be zero
        // in every row.
        if (r < 36) {
            EXPECT_EQ(held, window[static_cast<std::size_t>(r)]) << r;
        } else {
            EXPECT_EQ(held, std::vector<unsigned char>(6 * 4, 0)) << r;
        }
        EXPECT_EQ(std::vector<unsigned char>(row + 6 * 4, row + tileRowBytes),
                  std::vector<unsigned char>(static_cast<std::size_t>(tileRowBytes - 6 * 4), 0)) << r;
    }
    // Tile rows are 0 and 1 for a height of 100, so row 2 is refused by the return value.
    EXPECT_FALSE(tiles->getTileData(2, 0, tile.data())) << "no such tile";
}

// An in-memory stream, for the streaming side of a codec.
class MemoryStream : public SeekableDataStreamInterface {
public:
    explicit MemoryStream(std::string bytes) : mBytes(std::move(bytes)) {}
    // A short read still copies what there is and reports it in delivered, but returns false.
    // Asking for 10 bytes at the start of GIF89a delivers 6. The next read goes on behind the
    // bytes delivered.
    bool read(int count, unsigned char* out, int& delivered) override
    {
        delivered = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(count), mBytes.size() - mAt));
        std::memcpy(out, mBytes.data() + mAt, static_cast<std::size_t>(delivered));
        mAt += static_cast<std::size_t>(delivered);
        return delivered == count;
    }
    bool write(int, unsigned char const*) override { return false; }
    // Rewinds, so one stream can be opened again and read from its first byte. Any mode other than
    // reading is refused, in line with write().
    bool open(StreamMode mode) override
    {
        mAt = 0;
        return mode == kRead;
    }
    bool reset() override
    {
        mAt = 0;
        return true;
    }
    void close() override {}
    int seek(int offset, SeekBase) override { return static_cast<int>(mAt = static_cast<std::size_t>(offset)); }

private:
    std::string mBytes;
    // Index in mBytes of the next byte to read.
    std::size_t mAt = 0;
};

TEST_F(CodecContract, StreamsAndTheWriteSide)
{
    ScriptedCodec codec("SCRA", {frameOf(4, 6, DMA::kRgbGrayModel, DMA::kBits8, 8, 15)});
    // Through this reference openImage takes a stream; called on the codec itself, as in the other
    // tests, it takes a file specifier.
    auto const& streaming = static_cast<ImageFormatCodecStreamingInterface const&>(codec);
    // Declared before the read file made from it, so the stream is still there when that file is
    // destroyed.
    MemoryStream good("SCRA..."), foreign("GIF89a");
    std::unique_ptr<ReadImageFileInterface> fromStream(streaming.openImage(&good));
    ASSERT_NE(fromStream, nullptr);
    EXPECT_EQ(fromStream->numFrames(), 1);
    EXPECT_EQ(streaming.openImage(&foreign), nullptr);

    std::unique_ptr<WriteImageFileInterface> writer(codec.writeImage());
    ASSERT_NE(writer, nullptr);
    // The output has to be named first: the same call succeeds after setFileName.
    EXPECT_EQ(writer->newWriteImageFileFrameInterface(), nullptr) << "no output yet";
    ASSERT_TRUE(writer->setFileName(pathSpec(dir.file("out.scr"))));
    std::unique_ptr<WriteImageFileFrameInterface> description(writer->newWriteImageFileFrameInterface());
    ASSERT_NE(description, nullptr);
    description->setDataModel(DMA::kRgbGrayModel);
    description->setBitsPerPixel(8);
    description->setBitsUsedPerPixel(8);

    std::unique_ptr<ReadImageFileFrameInterface> frame(fromStream->getFrame(0));
    // A description that does not match the rows: nothing written, the iterator not begun.
    description->setDimensions(4, 5);
    // The writer only borrows the iterator, so the test owns and deletes it. The frame has 6
    // columns and the description says 5, which must be noticed before begin is called.
    std::unique_ptr<RowIteratorInterface> rows(frame->getRowIterator());
    EXPECT_FALSE(writer->writeImageFileFrame(description.get(), rows.get()));
    EXPECT_EQ(codec.journal.count("begin"), 0);
    rows.reset();

    description->setDimensions(4, 6);
    // Data model, bits per pixel, bits used and dimensions are what has been set by now, and that
    // is enough to write.
    EXPECT_TRUE(description->requiredPropertiesSet());
    rows.reset(frame->getRowIterator());
    EXPECT_TRUE(writer->writeImageFileFrame(description.get(), rows.get()));
    rows.reset();
    ASSERT_EQ(codec.written.size(), 1u);
    Rows packed;
    // Drops whatever follows the 6 one-byte pixels of a row, since the expected rows hold pixels
    // only.
    for (auto const& row : codec.written[0])
        packed.emplace_back(row.begin(), row.begin() + 6);
    EXPECT_EQ(packed, expectedWindow(codec.frames[0], 0, 0, 4, 6, Size(6, 4)));
    EXPECT_TRUE(codec.journal.violations.empty()) << codec.journal.violations.front();
}

// The smallest filter: one input, rows passed on.
class PassOn : public ImageFilter {
public:
    PassOn(RowProviderInterface* rows, DataModel const& wanted)
    {
        // A separate pointer, because connectInput takes it by reference and may put a converter
        // in front of the rows. The original is still needed for the failure path.
        RowProviderInterface* connected = rows;
        // A refused input still belongs to this constructor, so it is deleted here and init is not
        // reached. An accepted one is owned by the filter and goes with it.
        if (!connectInput(connected, wanted)) {
            delete rows;
            return;
        }
        init(connected->size());
    }
    // Input 0 is the converter when the models differ, so the rows arrive already in the wanted
    // model.
    void getNextRow(DataBuffer& row) override { input(0)->getNextRow(row); }
    int rowsRemaining() override { return input(0)->rowsRemaining(); }
};

TEST_F(CodecContract, FiltersOverCodecRowsGetTheColourModelsConversions)
{
    ScriptedFrame palette = frameOf(3, 4, DMA::kRgbPaletteModel, DMA::kBits8, 8, 16);
    // Brings every raster byte into 0 to 2, the valid indexes of the three palette entries. The
    // test also uses these bytes to index its own array of three colours.
    for (auto& b : palette.raster)
        b = static_cast<unsigned char>(b % 3);
    palette.palette = {200, 0, 0, 0, 150, 0, 0, 0, 100};
    ScriptedCodec codec("SCRA", {frameOf(2, 5, DMA::kRgbGrayModel, DMA::kBits8, 8, 17), palette});
    FileSpecifier const file = pathSpec(scriptedFile("a.scr", "SCRA"));

    {
        OpenFrame gray(codec, file, 0);
        RgbGrayModel grayModel;
        // Declared after the open frame, so the filter is destroyed first and takes the provider
        // and iterator with it while the frame still exists.
        PassOn filter(new ReadRowProviderImp(gray.frame->getRowIterator(), &grayModel), RgbModel());
        ASSERT_EQ(filter.numInputs(), 1);
        EXPECT_NE(dynamic_cast<ConvertGrayTo*>(filter.input(0)), nullptr);
        EXPECT_EQ(filter.dataModel()->dataModelType(), DMA::kRgbModel);
        DataBuffer row(filter.bytesPerRow());
        Rows const levels = expectedWindow(codec.frames[0], 0, 0, 2, 5, Size(5, 2));
        for (auto const& level : levels) {
            filter.getNextRow(row);
            for (int x = 0; x < 5; ++x) {
                // A gray level fills red, green and blue alike and the pixel becomes opaque: 90
                // turns into 90, 90, 90, 255.
                unsigned char const v = level[static_cast<std::size_t>(x)];
                EXPECT_EQ(std::vector<unsigned char>(row.dataPtr() + 4 * x, row.dataPtr() + 4 * x + 4),
                          (std::vector<unsigned char>{v, v, v, 255}));
            }
        }
    }
    {
        OpenFrame indexed(codec, file, 1);
        // The same three colours as the frame's palette. The model is built by hand, so the two
        // lists have to be kept equal.
        RgbColor const colours[3] = {RgbColor(200, 0, 0), RgbColor(0, 150, 0), RgbColor(0, 0, 100)};
        RgbPaletteModel paletteModel(3, colours);
        PassOn filter(new ReadRowProviderImp(indexed.frame->getRowIterator(), &paletteModel), RgbModel());
        EXPECT_NE(dynamic_cast<ConvertPaletteTo*>(filter.input(0)), nullptr);
        DataBuffer row(filter.bytesPerRow());
        for (int r = 0; r < 3; ++r) {
            filter.getNextRow(row);
            for (int x = 0; x < 4; ++x) {
                // Rows in the raster lie stride() bytes apart, not 4, because they are padded. The
                // byte found is the palette index of pixel x in row r.
                RgbColor const& c = colours[codec.frames[1].raster[static_cast<std::size_t>(r * codec.frames[1].stride() + x)]];
                EXPECT_EQ(std::vector<unsigned char>(row.dataPtr() + 4 * x, row.dataPtr() + 4 * x + 4),
                          (std::vector<unsigned char>{c.red(), c.green(), c.blue(), 255}));
            }
        }
    }
    // One iterator for each of the two blocks. Both filters are gone by now, so each iterator must
    // have been ended and deleted.
    EXPECT_EQ(codec.journal.count("done"), 2) << "deleting the filter ends the codec's iterators";
    EXPECT_EQ(codec.journal.liveIterators, 0);
}

} // namespace
