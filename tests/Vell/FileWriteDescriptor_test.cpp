// File write descriptors over the scripted codec: the frame description, palettes, properties,
// the rows handed to the writer, progress and the refusals.

#include "Vell/BitonalModel.h"
#include "Vell/DataBuffer.h"
#include "Vell/FileReadDescriptor.h"
#include "Vell/FileWriteDescriptor.h"
#include "Vell/FormatCodecExceptions.h"
#include "Vell/FormatCodecPropertyInterface.h"
#include "Vell/RgbGrayModel.h"
#include "Vell/RgbModel.h"
#include "Vell/RgbPaletteModel.h"
#include "Vell/RowProviderToRowIterator.h"
#include "Vell/VELLSession.h"

#include "ByteStream.h"
#include "FakeCodec.h"
#include "RowFakes.h"
#include "ScriptedCodec.h"
#include "TestSupport.h"

#include <memory>
#include <string>
#include <vector>

using namespace Vell;
using VellTest::FakeRows;
using VellTest::frameOf;
using VellTest::pathSpec;
using VellTest::ScriptedCodec;
using VellTest::ScriptedFrame;

namespace {

using DMA = DataModelAttributes;
using Bytes = std::vector<unsigned char>;

// Answers the progress reports it hears with `answer`, and records them.
class Progress : public ProgressCallbackInterface {
public:
    explicit Progress(bool answer) : mAnswer(answer) {}
    bool reportProgress(int done, int total) override
    {
        // The call is recorded before the answer goes back, so a report answered with false is
        // counted too; the stop case below relies on finding exactly that one.
        calls.emplace_back(done, total);
        return mAnswer;
    }
    std::vector<std::pair<int, int>> calls;

private:
    bool mAnswer;
};

// Rows numbered in their first byte, `width` gray pixels each.
std::vector<Bytes> numberedRows(int rows, int width)
{
    std::vector<Bytes> out;
    for (int r = 0; r < rows; ++r) {
        // The row is as long as DataModel::bytesPerRow says, which can be more than `width`; bytes
        // past the last pixel stay 0. The pixel at column c of row r is r * 7 + c cut to a byte,
        // so row 2 starts with 14 and row 999, at 6993, with 81.
        Bytes row(static_cast<std::size_t>(DataModel::bytesPerRow(width, DMA::kBits8)), 0);
        for (int c = 0; c < width; ++c)
            row[static_cast<std::size_t>(c)] = static_cast<unsigned char>(r * 7 + c);
        out.push_back(row);
    }
    return out;
}

// Returns a raw pointer, because the tests pass it on to writeImageFrame or to a row iterator.
// `destroyed`, when given, lets a test count the provider's end after the pointer itself can no
// longer be used. Note the swap: this helper takes rows first, Size takes the width first.
FakeRows* grayRows(int rows, int width, int* destroyed = nullptr)
{
    auto* provider = new FakeRows(RgbGrayModel(), Size(width, rows), destroyed);
    provider->setRows(numberedRows(rows, width));
    return provider;
}

class FileWriteDescriptorTest : public VellTest::SessionTest {
protected:
    void TearDown() override
    {
        // The callbacks registered by the tests are locals of the test body and are gone by now,
        // so the session must drop its pointer before the base class tears down.
        session->registerProgressCallback(nullptr);
        SessionTest::TearDown();
    }

    // A member of the fixture, so it outlives the descriptors in the test bodies that hold its
    // address.
    ScriptedCodec codec{"SCRA", {}};
};

TEST_F(FileWriteDescriptorTest, WritesAPaletteImageWithItsPaletteAndProperties)
{
    // A palette image read through a descriptor is written through another.
    ScriptedFrame source = frameOf(5, 6, DMA::kRgbPaletteModel, DMA::kBits8, 2, 1);
    // Four entries of three bytes, one for each value that 2 used bits can hold. Masking the
    // raster with 3 below keeps each pixel within 0..3, so no index points past the palette.
    source.palette = {10, 11, 12, 20, 21, 22, 30, 31, 32, 40, 41, 42};
    for (auto& b : source.raster)
        b &= 3;
    codec.frames = {source};
    std::string const input = dir.file("in.scr");
    ScriptedCodec::writeFile(input, "SCRA");
    FileReadDescriptor read(pathSpec(input), &codec);
    // The source model uses 2 bits, so the 8 found in the written frame further down is set on the
    // writing side and not carried over from the source.
    ASSERT_EQ(read.dataModel()->bitsUsedPerPixel(), 2);

    FileWriteDescriptor write(&codec);
    EXPECT_EQ(write.formatCodec(), &codec);
    // The order of these calls matters: createImageFrame throws until there is an output, and
    // writeImageFrame throws until there is a frame. The properties go in between, onto the frame
    // they belong to.
    ASSERT_TRUE(write.setFileSpecifier(pathSpec(dir.file("out.scr"))));
    ASSERT_TRUE(write.createImageFrame(*read.dataModel(), Size(6, 5)));
    EXPECT_TRUE(write.requiredPropertiesSet());
    EXPECT_TRUE(write.setProperties(&read));
    EXPECT_TRUE(write.writeImageFrame(read.read()));

    ASSERT_EQ(codec.writtenFrames.size(), 1u);
    ScriptedCodec::WrittenFrame const& frame = codec.writtenFrames[0];
    EXPECT_EQ(frame.model, DMA::kRgbPaletteModel);
    EXPECT_EQ(frame.rows, 5);
    EXPECT_EQ(frame.columns, 6);
    EXPECT_EQ(frame.bitsPerPixel, 8);
    EXPECT_EQ(frame.bitsUsed, 8) << "palettes are written with 8 bits used";
    EXPECT_EQ(frame.palette, source.palette) << "three bytes an entry, without alpha";
    EXPECT_EQ(frame.properties, (std::vector<int>{FormatCodecPropertyInterface::kCorrelation,
                                                  FormatCodecPropertyInterface::kCodecSpecific}));
    // Row r starts at r * stride in the source raster, but only its 6 pixel bytes are expected in
    // the output; any padding up to the stride has to be dropped.
    std::vector<Bytes> expected;
    for (int r = 0; r < 5; ++r)
        expected.emplace_back(source.raster.begin() + r * source.stride(), source.raster.begin() + r * source.stride() + 6);
    EXPECT_EQ(codec.written[0], expected) << "packed rows";
    EXPECT_TRUE(codec.journal.violations.empty());

    // A property the frame refuses resets its properties.
    codec.refusesNote = true;
    // With its first frame written, the same descriptor takes a second one without being given the
    // file again.
    ASSERT_TRUE(write.createImageFrame(*read.dataModel(), Size(6, 5)));
    EXPECT_FALSE(write.setProperties(&read));
    // The count covers the whole test, so it also shows that the accepted setProperties call on
    // the first frame reset nothing.
    EXPECT_EQ(codec.propertyResets, 1);
    EXPECT_FALSE(write.setProperties(nullptr));
}

TEST_F(FileWriteDescriptorTest, ProgressIsReportedAndAFalseAnswerStopsTheWriter)
{
    struct Case {
        char const* what;
        int rows;
        bool answer;
        int rowsWritten;
        // Only the start of the report sequence is compared; where the reports end for a writer
        // that runs to its last row is left open.
        std::vector<std::pair<int, int>> firstReports;
    } const cases[] = {
        {"1,000 rows: every 11", 1000, true, 1000, {{11, 1000}, {22, 1000}, {33, 1000}}},
        {"under 100 rows: every 2", 50, true, 50, {{2, 50}, {4, 50}, {6, 50}}},
        {"a false answer stops the writer", 1000, false, 11, {{11, 1000}}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        Progress progress(c.answer);
        // Replaces the previous case's callback, a local that ended with its loop pass.
        session->registerProgressCallback(&progress);
        // The codec is shared by the three cases; without this the size check and written[0] below
        // would see rows of an earlier case.
        codec.written.clear();
        int destroyed = 0;
        FakeRows* rows = grayRows(c.rows, 3, &destroyed);
        FileWriteDescriptor write(&codec);
        ASSERT_TRUE(write.setFileSpecifier(pathSpec(dir.file("out.scr"))));
        ASSERT_TRUE(write.createImageFrame(RgbGrayModel(), Size(3, c.rows)));
        // A stop asked for by the callback is not an error: the result is true for the false
        // answer as well, though only 11 of its 1,000 rows were written.
        EXPECT_TRUE(write.writeImageFrame(rows));
        EXPECT_EQ(destroyed, 1) << "the provider goes once written";
        ASSERT_EQ(codec.written.size(), 1u);
        EXPECT_EQ(static_cast<int>(codec.written[0].size()), c.rowsWritten);
        // Identifies the last written row by its column 0, cut to a byte as in numberedRows: row
        // 10 gives 70, row 49 gives 343 and so 87, row 999 gives 81.
        EXPECT_EQ(codec.written[0].back()[0], static_cast<unsigned char>((c.rowsWritten - 1) * 7));
        // Must be an ASSERT, since the range built next would run past the end of a shorter list.
        ASSERT_GE(progress.calls.size(), c.firstReports.size());
        std::vector<std::pair<int, int>> const first(progress.calls.begin(),
                                                     progress.calls.begin() + static_cast<long>(c.firstReports.size()));
        EXPECT_EQ(first, c.firstReports);
        if (!c.answer) {
            EXPECT_EQ(progress.calls.size(), 1u);
        }
    }
}

TEST_F(FileWriteDescriptorTest, RowsArePulledOnlyUpToTheRowCount)
{
    // A writer that keeps stepping past the last row gets the last row again, and the provider
    // is not asked for more.
    FakeRows* rows = grayRows(3, 5);
    // The test keeps `rows` only to ask for the pull count while the iterator is in use.
    RowProviderToRowIterator iterator(rows);
    EXPECT_EQ(iterator.numRows(), 3);
    EXPECT_EQ(iterator.numColumns(), 5);
    EXPECT_EQ(iterator.rowBytes(), 5) << "packed, not padded to 8";
    iterator.beginReadingRows();
    // Shorter than the 5-byte row on purpose, to see getRow cut the copy to the buffer.
    DataBuffer small(3);
    DataBuffer row(iterator.rowBytes());
    for (int step = 0; step < 6; ++step)
        iterator.incrementRowPointer();
    // Six steps over three rows: the provider is asked three times and the other steps stay on row
    // 2, whose bytes are 14, 15, 16, 17, 18. The full buffer therefore starts with 14 and the
    // third byte of the small one is 16.
    EXPECT_EQ(rows->pulled(), 3);
    iterator.getRow(&row);
    EXPECT_EQ(row.dataPtr()[0], 2 * 7);
    iterator.getRow(&small);
    EXPECT_EQ(small.dataPtr()[2], 2 * 7 + 2) << "as much as the buffer holds";
    iterator.doneReadingRows();
    iterator.getRow(&row);

    // 1-bit rows are packed to whole bytes of their pixels.
    FakeRows* bits = new FakeRows(BitonalModel(), Size(13, 2));
    RowProviderToRowIterator packed(bits);
    // 13 pixels of one bit need 13 bits, which round up to 2 bytes.
    EXPECT_EQ(packed.rowBytes(), 2);
}

TEST_F(FileWriteDescriptorTest, RefusalsKeepTheDescriptorUsable)
{
    VellTest::FakeCodec plain; // encodes everything, streams nothing, makes no writer
    plain.capability = ImageFormatCodec::kEncode;
    plain.encodes = true;
    // The codec, the sink and the stream are declared before the descriptors that are given them,
    // so they are destroyed after them.
    std::vector<std::uint8_t> sink;
    VellTest::ByteStream stream(sink);
    RgbGrayModel const gray;
    char const kNoFrame[] = "FileWriteDescriptorImp::writeImageFrame **No frame created**";

    // One descriptor goes through all the steps down to the zero-width frame, so each check
    // depends on the state left by those before it.
    FileWriteDescriptor write(&codec);
    FileSpecifier named;
    EXPECT_FALSE(write.setFileSpecifier(pathSpec(""))) << "an empty name";
    write.getFileSpecifier(named);
    EXPECT_EQ(named.type(), FileSpecifier::kNone);

    // No output yet: the writer makes no frame.
    EXPECT_VELL_THROW(write.createImageFrame(gray, Size(3, 3)), FileDescriptorException,
                      "FileWriteDescriptorImp::createImageFrame **Output file or stream not valid**",
                      FileDescriptorException::kInvalidFile);
    // The failed creation leaves nothing half made: there is no frame, and hence no property set
    // to iterate.
    EXPECT_FALSE(write.requiredPropertiesSet());
    EXPECT_EQ(write.newPropertySetIterator(), nullptr);
    EXPECT_FALSE(write.setProperty(nullptr));

    int destroyed = 0;
    EXPECT_VELL_THROW(write.writeImageFrame(grayRows(3, 3, &destroyed)), FileDescriptorException, kNoFrame,
                      FileDescriptorException::kInvalidFile);
    EXPECT_EQ(destroyed, 1) << "a refused provider is not leaked";

    ASSERT_TRUE(write.setFileSpecifier(pathSpec(dir.file("out.scr"))));
    EXPECT_FALSE(write.setFileSpecifier(FileSpecifier(AsciiStringBuffer("ref"), FileSpecifier::kFileReference)))
        << "a name the writer refuses";
    write.getFileSpecifier(named);
    EXPECT_TRUE(named == pathSpec(dir.file("out.scr"))) << "the previous name stays";
    // An unsupported model is answered with false, where a missing output throws. The gray frame
    // created next shows that the refusal does not block the descriptor.
    EXPECT_FALSE(write.createImageFrame(BitonalModel(), Size(3, 3))) << "a model the codec does not write";
    ASSERT_TRUE(write.createImageFrame(gray, Size(3, 3)));

    // The output cannot change under a frame.
    EXPECT_VELL_THROW(write.setOutputStream(&stream), FileDescriptorException,
                      "FileWriteDescriptorImp::setOutputStream **Frame already created**",
                      FileDescriptorException::kInvalidFile);
    EXPECT_VELL_THROW(write.setFileSpecifier(pathSpec(dir.file("other.scr"))), FileDescriptorException,
                      "FileWriteDescriptorImp::setFileSpecifier **Frame already created**",
                      FileDescriptorException::kInvalidFile);
    EXPECT_TRUE(write.writeImageFrame(grayRows(3, 3)));
    // A single entry: none of the refused calls above got as far as writing.
    EXPECT_EQ(codec.written.size(), 1u);

    // A frame the codec cannot write is gone after a refused creation.
    EXPECT_FALSE(write.createImageFrame(gray, Size(0, 3)));
    // The earlier 3 x 3 gray frame is not used as a fallback once a creation with zero width has
    // been refused.
    EXPECT_VELL_THROW(write.writeImageFrame(grayRows(3, 3)), FileDescriptorException, kNoFrame,
                      FileDescriptorException::kInvalidFile);

    // Streams: only through a codec that streams.
    FileWriteDescriptor streamed(&codec);
    // The stream takes the place of the file name: creation succeeds without setFileSpecifier.
    streamed.setOutputStream(&stream);
    ASSERT_TRUE(streamed.createImageFrame(RgbModel(), Size(2, 2)));
    FileWriteDescriptor refused(&plain);
    EXPECT_VELL_THROW(refused.setOutputStream(&stream), FileDescriptorException,
                      "FileWriteDescriptorImp::setOutputStream **Codec not compatible**",
                      FileDescriptorException::kInvalidFile);
    // The refused stream was not kept, so creation fails just as it does for a descriptor that
    // never had an output.
    EXPECT_VELL_THROW(refused.createImageFrame(gray, Size(2, 2)), FileDescriptorException,
                      "FileWriteDescriptorImp::createImageFrame **Output file or stream not valid**",
                      FileDescriptorException::kInvalidFile);
    // Without a codec the constructor itself throws, and with its own code, kNoCodec, so no
    // descriptor comes into being.
    EXPECT_VELL_THROW(FileWriteDescriptor none(nullptr), FileDescriptorException, "FileWriteDescriptorImp::construct",
                      FileDescriptorException::kNoCodec);
}

TEST_F(FileWriteDescriptorTest, CompatibleCodecsAreTheRegisteredEncodersThatTakeTheImage)
{
    VellTest::FakeCodec decodeOnly, encodeOnly, both, extra, refuses;
    decodeOnly.capability = ImageFormatCodec::kDecode;
    encodeOnly.capability = ImageFormatCodec::kEncode;
    both.capability = ImageFormatCodec::kDecode | ImageFormatCodec::kEncode;
    // Encodes like `both` but carries one more capability bit, and is expected to be left out
    // because of it.
    extra.capability = ImageFormatCodec::kDecode | ImageFormatCodec::kEncode | 0x100;
    refuses.capability = ImageFormatCodec::kEncode;
    // `refuses` is left out here, so only its answer about the image excludes it; `decodeOnly`
    // would take the image and is excluded by its capability alone.
    for (auto* c : {&decodeOnly, &encodeOnly, &both, &extra})
        c->encodes = true;
    RgbModel const rgb;

    ImageFormatCodec const** codecs = nullptr;
    // Starts at -1 so that the 0 checked below must have been written by the call.
    int count = -1;
    FileWriteDescriptor::getCompatibleFormatCodecs(&rgb, Size(4, 4), codecs, count);
    EXPECT_EQ(count, 0) << "nothing registered";
    // The array belongs to the caller, who frees it with delete[] for an empty result too.
    delete[] codecs;

    for (auto* c : {&decodeOnly, &encodeOnly, &refuses, &both, &extra})
        session->registerFormatCodec(*c);
    FileWriteDescriptor::getCompatibleFormatCodecs(&rgb, Size(4, 4), codecs, count);
    ASSERT_EQ(count, 2);
    // The result keeps the order of registration: `encodeOnly` was registered before `both`, and
    // the codecs between and around them are skipped without leaving gaps.
    EXPECT_EQ(codecs[0], &encodeOnly);
    EXPECT_EQ(codecs[1], &both);
    delete[] codecs;

    EXPECT_TRUE(FileWriteDescriptor::isCompatibleFormatCodec(&both, &rgb, Size(4, 4)));
    EXPECT_FALSE(FileWriteDescriptor::isCompatibleFormatCodec(&refuses, &rgb, Size(4, 4)));
    // A null codec is simply not compatible; the query does not throw.
    EXPECT_FALSE(FileWriteDescriptor::isCompatibleFormatCodec(nullptr, &rgb, Size(4, 4)));
}

} // namespace
