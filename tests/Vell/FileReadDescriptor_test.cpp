// File read descriptors over the scripted codec: the ways to make one, file references, closing
// and re-opening, frame selection, the frame's data model, and whole, window, sub-sampled and
// scaled reads.

#include "Vell/BitonalModel.h"
#include "Vell/DataBuffer.h"
#include "Vell/DataModel.h"
#include "Vell/FileReadDescriptor.h"
#include "Vell/FileReadDescriptorImp.h"
#include "Vell/FileSpecifier.h"
#include "Vell/FormatCodecCorrelation.h"
#include "Vell/FormatCodecExceptions.h"
#include "Vell/FormatCodecProperties.h"
#include "Vell/FormatCodecPropertySet.h"
#include "Vell/Geometry.h"
#include "Vell/RgbModel5b.h"
#include "Vell/RgbPaletteModel.h"
#include "Vell/RowProviderInterface.h"
#include "Vell/Scale.h"
#include "Vell/VELLSession.h"

#include "ByteStream.h"
#include "FakeCodec.h"
#include "ScriptedCodec.h"
#include "TestSupport.h"

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace Vell;
using VellTest::expectedWindow;
using VellTest::frameOf;
using VellTest::pathSpec;
using VellTest::PixelRows;
using VellTest::ScriptedCodec;
using VellTest::ScriptedFrame;
using VellTest::text;

namespace {

using DMA = DataModelAttributes;
using Provider = std::unique_ptr<RowProviderInterface>;

// Expected as the place of failure for refusals at construction. Copying a stream descriptor and
// failing to build a frame's model carry a different text, which tells the two stages apart.
char const kConstruct[] = "FileReadDescriptorImp::construct";

// The window, scaled-window, tile and resolution calls are made on the body, so tests reach
// through the handle for it. The reference is good for as long as the descriptor keeps that body.
FileReadDescriptorImp& bodyOf(FileReadDescriptor const& descriptor)
{
    return *dynamic_cast<FileReadDescriptorImp*>(Internal::getRep(&descriptor));
}

// The pixels a provider delivers, in the bits of its model.
PixelRows pixelsOf(RowProviderInterface* rows)
{
    // A missing provider becomes an empty result, so a comparison with expected pixels fails with
    // a message instead of a crash.
    if (rows == nullptr)
        return {};
    // The buffer holds one row, sized by the provider's own stride. The rows are then pulled
    // through it one after another and unpacked using the bit count of the model the provider
    // reports.
    DataBuffer buffer(rows->bytesPerRow());
    return VellTest::pullPixels(*rows, buffer, DataModel::bitsPerPixel(rows->dataModel()->bitsPerPixel()));
}

// Mind the order of arguments: the window is given as rows then columns, while Size takes width
// then height. A frame of 6 rows and 9 columns is asked for as 6, 9 and compared at Size(9, 6).
PixelRows wholeFrame(ScriptedFrame const& frame)
{
    return expectedWindow(frame, 0, 0, frame.rows, frame.columns, Size(frame.columns, frame.rows));
}

// Gives each test a session with a registered codec, four frames of differing model and shape, and
// one file the codec accepts. Tests may replace codec.frames before making a descriptor, because
// the pixels come from that list and not from the file's content.
class FileReadDescriptorTest : public VellTest::SessionTest {
protected:
    void SetUp() override
    {
        // The base set-up has to run first, as the lines below use its session and its directory.
        SessionTest::SetUp();
        ScriptedFrame gray = frameOf(6, 9, DMA::kRgbGrayModel, DMA::kBits8, 8, 1);
        ScriptedFrame rgb = frameOf(4, 5, DMA::kRgbModel, DMA::kBits32, 24, 2);
        ScriptedFrame bitonal = frameOf(3, 13, DMA::kBitonalModel, DMA::kBits1, 1, 3);
        ScriptedFrame wide = frameOf(2, 11, DMA::kRgbGrayModel, DMA::kBits8, 8, 4);
        // The position in this list is the frame index the tests select by. The sizes differ so
        // that a size alone identifies the frame: index 0 is Size(9, 6), 1 is Size(5, 4), 2 is
        // Size(13, 3) and 3 is Size(11, 2).
        codec.frames = {gray, rgb, bitonal, wide};
        // Registration is what lets a descriptor made from a file name alone find the codec. The
        // session hands back this very object, so tests can compare addresses and read its
        // counters.
        session->registerFormatCodec(codec);
        file = pathSpec(scriptedFile("a.scr", "SCRA pixels"));
    }

    // Writes the content under the test directory and returns the full path. The content decides
    // whether the scripted codec accepts the file: it has to begin with the codec's signature.
    std::string scriptedFile(std::string const& name, std::string const& content)
    {
        std::string const path = dir.file(name);
        ScriptedCodec::writeFile(path, content);
        return path;
    }
    // Builds a file reference from pairs of path and frame index, kept in the order given. The
    // order matters, since codec lookup goes by component 0.
    FileSpecifier reference(std::vector<std::pair<std::string, int>> const& components)
    {
        FileSpecifier document(AsciiStringBuffer(""), FileSpecifier::kFileReference);
        for (auto const& component : components)
            session->addFileReference(pathSpec(component.first), component.second, document);
        return document;
    }
    // Checks for leaks through the codec's live counts of files, frames and iterators. Call it
    // once the descriptors are closed or destroyed and their providers released, otherwise the
    // counts are rightly above zero.
    void expectNothingOpen()
    {
        EXPECT_EQ(codec.journal.liveReadFiles, 0);
        EXPECT_EQ(codec.journal.liveFrames, 0);
        EXPECT_EQ(codec.journal.liveIterators, 0);
    }

    ScriptedCodec codec{"SCRA", {}};
    FileSpecifier file;
};

// Runs one set of expectations over four ways of construction, so that a descriptor behaves alike
// however it was made. The differences allowed are the load method and whether a file is named.
TEST_F(FileReadDescriptorTest, DescriptorsAreMadeBySelectionWithACodecFromAStreamAndByCopy)
{
    // Four signature bytes are enough for a stream, and the descriptor still reports four frames,
    // because the scripted frames do not come from these bytes.
    std::vector<std::uint8_t> const bytes = {'S', 'C', 'R', 'A'};
    VellTest::ByteStream stream(bytes);
    // The source for the copy case is opened before the loop, so its own opening is not counted in
    // any case.
    FileReadDescriptor const chosen(file);
    struct Case {
        char const* what;
        // A callable rather than a ready descriptor, so that construction happens inside the loop,
        // after the open count has been sampled.
        std::function<FileReadDescriptor*()> make;
        int loadMethod;
        bool hasFile;
    } const cases[] = {
        {"codec chosen by the session", [&] { return new FileReadDescriptor(file); }, 0, true},
        {"given codec", [&] { return new FileReadDescriptor(file, &codec); }, 0, true},
        {"stream", [&] { return new FileReadDescriptor(&stream, &codec); }, 5, false},
        {"copy", [&] { return new FileReadDescriptor(chosen); }, 0, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // Sampled right before construction, so the difference belongs to this descriptor alone.
        // The copy also has to raise it by one, which shows it does not share its source's file.
        int const opens = codec.opens;
        std::unique_ptr<FileReadDescriptor> descriptor(c.make());
        EXPECT_EQ(codec.opens, opens + 1) << "each descriptor holds a read file of its own";
        EXPECT_EQ(descriptor->formatCodec(), &codec);
        EXPECT_EQ(descriptor->selectedFrame(), 0);
        EXPECT_EQ(descriptor->numFrames(), 4);
        EXPECT_EQ(descriptor->loadMethod(), c.loadMethod);
        EXPECT_EQ(bodyOf(*descriptor).isStream(), !c.hasFile);
        // Starts out unnamed. A stream descriptor must report kNone here, while the file
        // descriptors report a path equal to the one they were given.
        FileSpecifier named;
        descriptor->getFileSpecifier(named);
        EXPECT_EQ(named.type(), c.hasFile ? FileSpecifier::kPath : FileSpecifier::kNone);
        if (c.hasFile) {
            EXPECT_TRUE(named == file);
        }
        Size size;
        descriptor->getDataSize(size);
        EXPECT_EQ(size, Size(9, 6));
        ASSERT_NE(descriptor->dataModel(), nullptr);
        EXPECT_EQ(descriptor->dataModel()->dataModelType(), DMA::kRgbGrayModel);
        // The provider is a temporary that lives until the end of the statement: long enough to
        // pull its rows, and released before the descriptor goes.
        EXPECT_EQ(pixelsOf(Provider(descriptor->read()).get()), wholeFrame(codec.frames[0]));

        // The caller owns a property it gets, hence the unique_ptr. The dynamic_cast checks that
        // the name led to a property of the right class.
        std::unique_ptr<FormatCodecPropertyInterface> correlation(descriptor->getProperty(FormatCodecPropertyInterface::kCorrelation));
        ASSERT_NE(dynamic_cast<FormatCodecCorrelation*>(correlation.get()), nullptr);
        std::unique_ptr<FormatCodecPropertyInterface> note(descriptor->getProperty(AsciiStringBuffer(ScriptedCodec::kNoteName)));
        ASSERT_NE(dynamic_cast<FormatCodecIntProperty*>(note.get()), nullptr);
        // The static_cast relies on the assertion just above, which ends the test if the property
        // is of another class.
        EXPECT_EQ(static_cast<FormatCodecIntProperty*>(note.get())->getValue(), 1);
        EXPECT_EQ(std::unique_ptr<FormatCodecPropertySetIterator>(descriptor->newPropertySetIterator())->numProperties(), 2);
        EXPECT_EQ(descriptor->numClosureSetFiles(), 1);
    }
    EXPECT_TRUE(codec.journal.violations.empty());
}

// Each case tries one bad source and checks the exception's class, origin and type, then that
// nothing of it is still open. The type separates a bad name or reference, a missing or refusing
// codec, and a codec without stream support.
TEST_F(FileReadDescriptorTest, SourcesThatCannotBeOpenedLeaveNoDescriptor)
{
    // Begins with the signature, yet the codec declines it. Given with an explicit codec, this is
    // reported as kNoCodec, whereas a file that no registered codec accepts is reported as
    // kInvalidFile.
    FileSpecifier const unreadable = pathSpec(scriptedFile("u.scr", "SCRA? not decodable"));
    FileSpecifier const foreign = pathSpec(scriptedFile("f.png", "\x89PNG"));
    FileSpecifier const empty = pathSpec("");
    VellTest::FakeCodec plain; // opens nothing, streams nothing
    std::vector<std::uint8_t> const notOurs = {'X', 'Y', 'Z', 'W', 'V'};
    // Serves three cases that fail for different reasons: a codec without streams, no codec at
    // all, and a codec that does not recognise the bytes.
    VellTest::ByteStream stream(notOurs);
    std::vector<std::uint8_t> const ours = {'S', 'C', 'R', 'A'};
    VellTest::ByteStream good(ours);
    // Stays open through the whole loop as the source of the refused copy: a copy needs a file of
    // its own to open, and a stream descriptor has none to name.
    FileReadDescriptor const fromStream(&good, &codec);

    // The reference case asks for frame 7 of a file whose frames are 0 to 3. The file itself
    // opens, so this case also shows that an opened file is released when its frame is refused.
    struct Case {
        char const* what;
        std::function<void()> make;
        char const* message;
        FileDescriptorException::ExceptionType type;
    } const cases[] = {
        {"empty name, codec chosen", [&] { FileReadDescriptor d(empty); }, kConstruct, FileDescriptorException::kInvalidFile},
        {"no codec accepts the file", [&] { FileReadDescriptor d(foreign); }, kConstruct, FileDescriptorException::kInvalidFile},
        {"empty name, given codec", [&] { FileReadDescriptor d(empty, &codec); }, kConstruct, FileDescriptorException::kInvalidFile},
        {"null codec", [&] { FileReadDescriptor d(file, static_cast<ImageFormatCodec const*>(nullptr)); }, kConstruct,
         FileDescriptorException::kNoCodec},
        {"the codec opens nothing", [&] { FileReadDescriptor d(unreadable, &codec); }, kConstruct,
         FileDescriptorException::kNoCodec},
        {"a reference to a frame the file lacks", [&] { FileReadDescriptor d(reference({{text(file.string()), 7}}), &codec); },
         kConstruct, FileDescriptorException::kInvalidFile},
        {"a stream through a codec without streams", [&] { FileReadDescriptor d(&stream, &plain); }, kConstruct,
         FileDescriptorException::kStreamNotSupported},
        {"a stream with a null codec", [&] { FileReadDescriptor d(&stream, nullptr); }, kConstruct,
         FileDescriptorException::kNoCodec},
        {"a stream the codec cannot read", [&] { FileReadDescriptor d(&stream, &codec); }, kConstruct,
         FileDescriptorException::kNoCodec},
        {"a copy of a stream descriptor", [&] { FileReadDescriptor d(fromStream); }, "FileReadDescriptor::FileReadDescriptor",
         FileDescriptorException::kInvalidDescriptor},
    };
    // The stream descriptor above holds a read file of its own, so the level to return to is this
    // count and not zero.
    int const heldByStreamDescriptor = codec.journal.liveReadFiles;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_VELL_THROW(c.make(), FileDescriptorException, c.message, c.type);
        EXPECT_EQ(codec.journal.liveReadFiles, heldByStreamDescriptor) << "nothing of a refused source stays open";
    }
}

// A reference can be taken as its component 0 or as a whole, depending on the operation and on how
// many components it has. The test fixes that choice for construction, re-opening, codec lookup
// and the decodability check.
TEST_F(FileReadDescriptorTest, FileReferencesAreResolvedAsEachOperationAsks)
{
    std::string const path = text(file.string());
    std::string const other = scriptedFile("b.scr", "SCRA other");
    // Frame 3 is neither the default frame nor the one selected later, so each step shows where
    // the frame index came from.
    FileSpecifier const single = reference({{path, 3}});
    FileSpecifier const pair = reference({{path, 2}, {other, 1}});
    // Set before the two-component descriptor is made, because that one hands the whole reference
    // to the codec to open.
    codec.opensReferences = true;

    // One component: its file goes to the codec, and its frame is selected.
    FileReadDescriptor one(single, &codec);
    EXPECT_EQ(one.selectedFrame(), 3);
    // The closure set names what the codec was given. Here it is the plain path, although the
    // descriptor itself still reports the reference.
    EXPECT_EQ(text(one.getClosureSetFilename(0)), path);
    FileSpecifier held;
    one.getFileSpecifier(held);
    EXPECT_TRUE(held == single) << "the descriptor keeps the reference itself";

    // Two or more: the whole reference goes to the codec, and frame 0 is selected.
    FileReadDescriptor two(pair, &codec);
    EXPECT_EQ(two.selectedFrame(), 0);
    EXPECT_TRUE(text(two.getClosureSetFilename(0)) == text(pair.string()));

    // Re-opening keeps the selected frame (not the reference's) and opens what construction opened.
    one.setFrame(1);
    one.close();
    two.close();
    Size size;
    one.getDataSize(size);
    EXPECT_EQ(size, Size(5, 4)) << "frame 1, not the reference's frame 3";
    EXPECT_EQ(text(one.getClosureSetFilename(0)), path);
    // Called for its effect of re-opening the file; the size itself is not checked.
    two.getDataSize(size);
    EXPECT_TRUE(text(two.getClosureSetFilename(0)) == text(pair.string()));

    // Looking up a codec: component 0; isDecodableFile: component 0 unless there are two or more.
    ImageFormatCodec const* found = nullptr;
    EXPECT_EQ(FileReadDescriptor::findImageFileCodec(single, found), ImageFormatCodec::kDecodable);
    EXPECT_EQ(found, &codec);
    // Cleared so that the next lookup has to set the pointer itself and cannot pass on the earlier
    // result.
    found = nullptr;
    EXPECT_EQ(FileReadDescriptor::findImageFileCodec(pair, found), ImageFormatCodec::kDecodable);
    EXPECT_EQ(found, &codec);
    EXPECT_EQ(FileReadDescriptor::isDecodableFile(single, nullptr), ImageFormatCodec::kDecodable);
    EXPECT_EQ(FileReadDescriptor::isDecodableFile(single, &codec), ImageFormatCodec::kDecodable);
    // The codec answers no here although it has just opened the same pair for a descriptor:
    // opening a reference and judging one are separate questions.
    EXPECT_EQ(FileReadDescriptor::isDecodableFile(pair, &codec), ImageFormatCodec::kNotThisFormat)
        << "the codec judges the whole reference";
    EXPECT_EQ(FileReadDescriptor::isDecodableFile(pair, nullptr), ImageFormatCodec::kNotThisFormat)
        << "the session looks at paths only";

    // An empty name is answered without asking anyone; the codec pointer is left alone.
    int const probes = codec.fileProbes;
    // Starts out non-null, so that clearing it would show up as well as setting it.
    ImageFormatCodec const* untouched = &codec;
    EXPECT_EQ(FileReadDescriptor::findImageFileCodec(pathSpec(""), untouched), ImageFormatCodec::kNotThisFormat);
    EXPECT_EQ(untouched, &codec);
    EXPECT_EQ(codec.fileProbes, probes);
    ImageFormatCodec const* none = nullptr;
    EXPECT_EQ(FileReadDescriptor::findImageFileCodec(pathSpec(dir.file("missing.scr")), none), ImageFormatCodec::kNotThisFormat);
    EXPECT_EQ(none, nullptr);
}

// Closing gives up the file and the frame but not what the caller may still hold: the frame index,
// the model and the codec. Later use opens the file again on demand.
TEST_F(FileReadDescriptorTest, CloseAndReopenKeepFrameAndModel)
{
    FileReadDescriptor descriptor(file);
    ASSERT_TRUE(descriptor.setFrame(1));
    // Kept as a pointer because identity is what counts: the later checks compare addresses, so a
    // rebuilt but equal model would fail them.
    DataModel const* model = descriptor.dataModel();
    ASSERT_EQ(model->dataModelType(), DMA::kRgbModel);

    descriptor.close();
    expectNothingOpen();
    EXPECT_EQ(descriptor.selectedFrame(), 1);
    EXPECT_EQ(descriptor.dataModel(), model) << "the model survives closing";
    EXPECT_EQ(descriptor.formatCodec(), &codec);

    int const opens = codec.opens;
    Size size;
    descriptor.getDataSize(size);
    // This also shows that the three queries made after closing left the file closed. Had one of
    // them re-opened it, the count would not rise now.
    EXPECT_EQ(codec.opens, opens + 1) << "the first operation that needs the frame re-opens";
    EXPECT_EQ(size, Size(5, 4));
    EXPECT_EQ(descriptor.dataModel(), model);
    EXPECT_EQ(pixelsOf(Provider(descriptor.read()).get()), wholeFrame(codec.frames[1]));

    // A copy of a closed descriptor opens its own file at the same frame.
    descriptor.close();
    FileReadDescriptor copy(descriptor);
    // The source is still closed, so the one live frame belongs to the copy.
    EXPECT_EQ(codec.journal.liveFrames, 1);
    EXPECT_EQ(copy.selectedFrame(), 1);
    EXPECT_EQ(pixelsOf(Provider(copy.read()).get()), wholeFrame(codec.frames[1]));

    // A file that can no longer be opened is reported on use; the descriptor stays closed and
    // recovers once the file is back.
    ScriptedCodec::writeFile(text(file.string()), "something else");
    EXPECT_VELL_THROW(descriptor.getDataSize(size), FileDescriptorException, "FileReadDescriptorImp::open",
                      FileDescriptorException::kNoCodec);
    // A second attempt fails in the same way, which shows that the first failure did not leave the
    // descriptor half open.
    EXPECT_VELL_THROW(descriptor.read(), FileDescriptorException, "FileReadDescriptorImp::open",
                      FileDescriptorException::kNoCodec);
    EXPECT_EQ(descriptor.selectedFrame(), 1);
    ScriptedCodec::writeFile(text(file.string()), "SCRA again");
    descriptor.open();
    descriptor.getDataSize(size);
    EXPECT_EQ(size, Size(5, 4));

    // A closed stream descriptor cannot re-open, but still knows it reads a stream.
    std::vector<std::uint8_t> const bytes = {'S', 'C', 'R', 'A'};
    VellTest::ByteStream stream(bytes);
    FileReadDescriptor streamed(&stream, &codec);
    streamed.close();
    // The type differs from the file case: there the codec declined the file, here there is no
    // name to open from.
    EXPECT_VELL_THROW(streamed.numFrames(), FileDescriptorException, "FileReadDescriptorImp::open",
                      FileDescriptorException::kInvalidDescriptor);
    // Answered without the stream, so it works although opening has just failed.
    EXPECT_EQ(streamed.loadMethod(), 5);
}

// Distinguishes two refusals. An index without a frame returns false, while a frame that exists
// but whose model cannot be built throws. In both cases the selected frame and its model stay as
// they were.
TEST_F(FileReadDescriptorTest, FramesAreSelectedOnlyWhenTheyExist)
{
    ScriptedFrame fields = frameOf(2, 2, DMA::kRgbModel5b, DMA::kBits16, 16, 5);
    fields.dataType = DMA::kDataTypeUnsigned; // 5-bit fields that are not bit fields
    // Becomes index 4, the last valid one, so 5 in the loop below is the first index past the end.
    codec.frames.push_back(fields);
    FileReadDescriptor descriptor(file);
    DataModel const* model = descriptor.dataModel();
    EXPECT_TRUE(descriptor.setFrame(0)) << "the current frame";
    EXPECT_EQ(descriptor.dataModel(), model) << "nothing was rebuilt";

    // One past the end, far past it, and negative.
    for (int missing : {5, 9, -1}) {
        SCOPED_TRACE(missing);
        EXPECT_FALSE(descriptor.setFrame(missing));
        EXPECT_EQ(descriptor.selectedFrame(), 0) << "the index changes only with the frame";
        EXPECT_EQ(descriptor.dataModel(), model);
    }

    // A frame whose model cannot be built is refused, and the current one stays.
    EXPECT_VELL_THROW(descriptor.setFrame(4), FileDescriptorException, "FileReadDescriptor::FileReadDescriptor",
                      FileDescriptorException::kInvalidDescriptor);
    EXPECT_EQ(descriptor.selectedFrame(), 0);
    EXPECT_EQ(descriptor.dataModel(), model);
    // The refused frame was released and the current one is still held, so exactly one is alive.
    EXPECT_EQ(codec.journal.liveFrames, 1);

    // A normal selection still works after the refusals.
    ASSERT_TRUE(descriptor.setFrame(3));
    Size size;
    descriptor.getDataSize(size);
    EXPECT_EQ(size, Size(11, 2));
}

// Describes one frame at a time to the codec and checks the model the descriptor builds from it,
// followed by the descriptions it must refuse.
TEST_F(FileReadDescriptorTest, FrameModelsFollowTheFrameDescription)
{
    // Sixteen entries of three bytes with rising values. The largest is 47 * 5 = 235, so nothing
    // wraps and each entry is distinct: entry 1 is (15, 20, 25).
    std::vector<unsigned char> sixteen;
    for (int i = 0; i < 16 * 3; ++i)
        sixteen.push_back(static_cast<unsigned char>(i * 5));
    // More entries than 8 bits can index. They are all (7, 7, 7), so this palette tests how many
    // are kept, not which ones.
    std::vector<unsigned char> tooMany(300 * 3, 7);

    auto frame = [](DMA::DataModelType model, DMA::BitsPerPixel bpp, int bitsUsed) {
        ScriptedFrame f = frameOf(2, 3, model, bpp, bitsUsed, 6);
        return f;
    };
    struct Case {
        char const* what;
        // What the codec describes; the fields after it are what the model must say. They differ
        // for 10-bit RGB, which comes out as plain data.
        ScriptedFrame frame;
        DMA::DataModelType type;
        DMA::BitsPerPixel bpp;
        int bitsUsed;
        // The palette's own length, limited by what the used bits can index: 16 entries stay 16 in
        // 8 bits, 300 become 256, and 16 in 2 bits become 4.
        int paletteEntries; // -1: not a palette
    };
    std::vector<Case> cases = {
        {"RGB, 24 bits used: three channels", frame(DMA::kRgbModel, DMA::kBits32, 24), DMA::kRgbModel, DMA::kBits32, 24, -1},
        {"RGB, 32 bits used: four channels", frame(DMA::kRgbModel, DMA::kBits32, 32), DMA::kRgbModel, DMA::kBits32, 32, -1},
        {"palette of 16", frame(DMA::kRgbPaletteModel, DMA::kBits8, 8), DMA::kRgbPaletteModel, DMA::kBits8, 8, 16},
        {"palette of 300: 256 kept", frame(DMA::kRgbPaletteModel, DMA::kBits8, 8), DMA::kRgbPaletteModel, DMA::kBits8, 8, 256},
        {"palette of 16 in 2 bits: 4 kept", frame(DMA::kRgbPaletteModel, DMA::kBits8, 2), DMA::kRgbPaletteModel, DMA::kBits8, 2, 4},
        {"gray", frame(DMA::kRgbGrayModel, DMA::kBits8, 8), DMA::kRgbGrayModel, DMA::kBits8, 8, -1},
        {"bitonal", frame(DMA::kBitonalModel, DMA::kBits1, 1), DMA::kBitonalModel, DMA::kBits1, 1, -1},
        {"5-bit fields with alpha", frame(DMA::kRgbModel5b, DMA::kBits16, 16), DMA::kRgbModel5b, DMA::kBits16, 16, -1},
        {"5-6-5 fields", frame(DMA::kRgbModel5b, DMA::kBits16, 16), DMA::kRgbModel5b, DMA::kBits16, 16, -1},
        {"plain 16-bit signed, 12 bits used", frame(DMA::kPlainDataModel, DMA::kBits16, 12), DMA::kPlainDataModel,
         DMA::kBits16, 12, -1},
        {"10-bit RGB is read as plain data", frame(DMA::kRgbModel10, DMA::kBits32, 30), DMA::kPlainDataModel, DMA::kBits32,
         30, -1},
    };
    // The lines from here to the start of the loop address cases by position, so inserting or
    // moving a case above means adjusting these indexes.
    cases[2].frame.palette = sixteen;
    cases[3].frame.palette = tooMany;
    cases[4].frame.palette = sixteen;
    for (int i : {7, 8})
        cases[static_cast<std::size_t>(i)].frame.dataType = DMA::kDataTypeBitFields;
    cases[7].frame.bitFields = DMA::kBitFields555;
    cases[8].frame.bitFields = DMA::kBitFields565;
    cases[9].frame.dataType = DMA::kDataTypeSigned;

    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // Replaces the frame list before the descriptor opens the file. With a single frame, the
        // selected frame 0 is the one under test.
        codec.frames = {c.frame};
        FileReadDescriptor descriptor(file, &codec);
        DataModel const* model = descriptor.dataModel();
        ASSERT_NE(model, nullptr);
        EXPECT_EQ(model->dataModelType(), c.type);
        EXPECT_EQ(model->bitsPerPixel(), c.bpp);
        EXPECT_EQ(model->bitsUsedPerPixel(), c.bitsUsed);
        if (c.type == DMA::kRgbModel) {
            EXPECT_EQ(model->channelOrder(), DMA::kRedFirst);
        }
        if (c.type == DMA::kRgbModel5b) {
            EXPECT_EQ(model->bitFields(), c.frame.bitFields);
            EXPECT_EQ(model->channelOrder(), DMA::kBlueFirst);
        }
        // Covers the 10-bit RGB case too: its data type has to carry over to the plain model.
        if (c.type == DMA::kPlainDataModel) {
            EXPECT_EQ(model->dataType(), c.frame.dataType);
        }
        if (c.paletteEntries >= 0) {
            auto const* palette = dynamic_cast<RgbPaletteModel const*>(model);
            ASSERT_NE(palette, nullptr);
            ASSERT_EQ(palette->numEntries(), c.paletteEntries);
            std::vector<RgbColor> colours(static_cast<std::size_t>(c.paletteEntries));
            palette->getEntries(0, c.paletteEntries, colours.data());
            for (int i = 0; i < c.paletteEntries; ++i) {
                // The frame's palette is packed as red, green, blue, so entry i starts at byte 3 *
                // i. For the rising palette, entry 3 is bytes 9 to 11, which gives (45, 50, 55).
                // Alpha is not stored and must come out as 255.
                RgbColor const expected(c.frame.palette[3 * i], c.frame.palette[3 * i + 1], c.frame.palette[3 * i + 2], 255);
                EXPECT_EQ(colours[static_cast<std::size_t>(i)], expected) << i;
                EXPECT_TRUE(palette->isOpaque(i)) << i;
            }
        }
    }

    // Fields that are not bit fields, or a layout the model does not know, are refused.
    for (auto bitFields : {DMA::kBitFields555, DMA::kNoBitFields}) {
        ScriptedFrame fields = frame(DMA::kRgbModel5b, DMA::kBits16, 16);
        fields.dataType = bitFields == DMA::kNoBitFields ? DMA::kDataTypeBitFields : DMA::kDataTypeUnsigned;
        fields.bitFields = bitFields;
        codec.frames = {fields};
        EXPECT_VELL_THROW(FileReadDescriptor refused(file, &codec), FileDescriptorException,
                          "FileReadDescriptor::FileReadDescriptor", FileDescriptorException::kInvalidDescriptor);
    }
    // By now the descriptors of the loop are gone and the refused ones were never completed, so
    // any live count would be a leak.
    expectNothingOpen();
}

// Reads through the three forms of read and compares with pixels computed from the scripted frame.
// Windows are specified in x, y order, while the expected source area is given as top, left, rows,
// columns.
TEST_F(FileReadDescriptorTest, ReadsDeliverExactlyTheRowsAndColumnsAsked)
{
    ScriptedFrame region = frameOf(30, 40, DMA::kRgbModel, DMA::kBits32, 32, 7);
    region.subRegion = true;
    ScriptedFrame sampled = frameOf(30, 40, DMA::kRgbGrayModel, DMA::kBits8, 8, 8);
    sampled.subSampling = true;
    // 45 columns of one bit do not fill whole bytes, so the last byte of a row is partly unused.
    ScriptedFrame bits = frameOf(20, 45, DMA::kBitonalModel, DMA::kBits1, 1, 9);
    bits.subRegion = true;
    codec.frames = {region, sampled, bits};

    enum Kind { kWhole, kWindow, kSampled };
    struct Case {
        char const* what;
        int frame;
        Kind kind;
        Size size;
        Offset origin;
        Size scaled;
        // The rows and columns delivered, and the window of the frame they come from.
        Size delivered;
        // For the plain window, Size(7, 10) at Offset(5, 3) means top 3, left 5, 10 rows and 7
        // columns. For the clipped one, 20 by 20 is asked at (30, 25) of a 40 by 30 frame, which
        // leaves 40 - 30 = 10 columns and 30 - 25 = 5 rows. The 1-bit window starts at column 13,
        // inside a byte, so its bits have to be shifted.
        int top, left, rows, columns;
    } const cases[] = {
        {"whole frame", 0, kWhole, Size(), Offset(), Size(), Size(40, 30), 0, 0, 30, 40},
        {"window", 0, kWindow, Size(7, 10), Offset(5, 3), Size(), Size(7, 10), 3, 5, 10, 7},
        {"one pixel", 0, kWindow, Size(1, 1), Offset(39, 29), Size(), Size(1, 1), 29, 39, 1, 1},
        {"window past the edge: clipped", 0, kWindow, Size(20, 20), Offset(30, 25), Size(), Size(10, 5), 25, 30, 5, 10},
        {"1-bit window at odd columns", 2, kWindow, Size(19, 6), Offset(13, 7), Size(), Size(19, 6), 7, 13, 6, 19},
        {"sub-sampled window", 1, kSampled, Size(24, 12), Offset(8, 6), Size(6, 4), Size(6, 4), 6, 8, 12, 24},
        {"sub-sampled whole frame", 1, kSampled, Size(40, 30), Offset(0, 0), Size(10, 3), Size(10, 3), 0, 0, 30, 40},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        FileReadDescriptor descriptor(file, &codec);
        ASSERT_TRUE(descriptor.setFrame(c.frame));
        FileReadDescriptorImp& body = bodyOf(descriptor);
        // Declared after the descriptor and so destroyed before it, which keeps the frame alive
        // for as long as its rows are read.
        Provider rows(c.kind == kWhole    ? descriptor.read()
                      : c.kind == kWindow ? body.read(c.size, c.origin)
                                          : body.read(c.size, c.origin, c.scaled));
        EXPECT_EQ(rows->size(), c.delivered);
        ScriptedFrame const& frame = codec.frames[static_cast<std::size_t>(c.frame)];
        EXPECT_EQ(pixelsOf(rows.get()), expectedWindow(frame, c.top, c.left, c.rows, c.columns, c.delivered));
    }
    // The streamed part is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(codec.journal.violations.empty()) << codec.journal.violations.front();
    expectNothingOpen();

    // Windows of frames that cannot read them are refused.
    codec.frames = {frameOf(4, 4, DMA::kRgbGrayModel, DMA::kBits8, 8, 10), region};
    FileReadDescriptor plain(file, &codec);
    EXPECT_VELL_THROW(bodyOf(plain).read(Size(2, 2), Offset(1, 1)), FileDescriptorException,
                      "FileReadDescriptorImp::read", FileDescriptorException::kInvalidDescriptor);
    ASSERT_TRUE(plain.setFrame(1));
    // Reading windows is not enough for a reduced size: the three-argument form needs a frame that
    // can sub-sample.
    EXPECT_VELL_THROW(bodyOf(plain).read(Size(2, 2), Offset(1, 1), Size(1, 1)), FileDescriptorException,
                      "FileReadDescriptorImp::read", FileDescriptorException::kInvalidDescriptor);
    // Checks iterators alone, since the descriptor is still open and rightly holds its file and
    // frame.
    EXPECT_EQ(codec.journal.liveIterators, 0);
}

// What a frame can do decides which access methods are reported and how loading is advised. The
// four frames differ in one ability each, with a plain one as the baseline.
TEST_F(FileReadDescriptorTest, AccessAndLoadMethodsFollowTheFrame)
{
    ScriptedFrame tiled = frameOf(300, 200, DMA::kRgbModel, DMA::kBits32, 32, 11);
    tiled.tileEdge = 128;
    ScriptedFrame region = frameOf(8, 8, DMA::kRgbGrayModel, DMA::kBits8, 8, 12);
    region.subRegion = true;
    ScriptedFrame sampled = frameOf(8, 8, DMA::kRgbGrayModel, DMA::kBits8, 8, 13);
    sampled.subSampling = true;
    codec.frames = {frameOf(8, 8, DMA::kRgbGrayModel, DMA::kBits8, 8, 14), tiled, region, sampled};

    using M = FileReadDescriptor;
    struct Case {
        char const* what;
        int frame;
        int loadMethod;
        // A frame that can sub-sample is also expected to serve windows, although its subRegion
        // flag is not set here. The reverse does not hold: the windows frame reports no
        // sub-sampling.
        bool tiles, subSampled, window;
    } const cases[] = {
        {"rows only", 0, 0, false, false, false},
        {"stored tiles", 1, 1, true, false, false},
        {"windows", 2, 0, false, false, true},
        {"reduced sizes", 3, 2, false, true, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        FileReadDescriptor descriptor(file, &codec);
        ASSERT_TRUE(descriptor.setFrame(c.frame));
        // Closed on purpose, so that the queries below also have to work from a descriptor that is
        // not open at the start.
        descriptor.close();
        EXPECT_EQ(descriptor.loadMethod(), c.loadMethod) << "asked of a closed descriptor";
        FileReadDescriptorImp& body = bodyOf(descriptor);
        EXPECT_TRUE(body.isSupportedAccessMethod(M::kReadWhole));
        EXPECT_EQ(body.isSupportedAccessMethod(M::kReadWholeTiles), c.tiles);
        EXPECT_EQ(body.isSupportedAccessMethod(M::kReadSubSampled), c.subSampled);
        EXPECT_EQ(body.isSupportedAccessMethod(M::kReadSubRegion), c.window);
        EXPECT_FALSE(body.isSupportedAccessMethod(M::kAssociatedFrames)) << "the codec has no association property";
        EXPECT_FALSE(body.isSupportedAccessMethod(static_cast<M::MethodType>(5)));

        // Starts with a value other than the expected one, so the check for a tiled frame proves
        // that it was written.
        DataModel::TileSize native = DataModel::kTileSizeAny;
        // Asking for 256 succeeds for a frame with tiles of 128: the answer is whether there are
        // tiles, and the true size comes back in the second argument.
        EXPECT_EQ(body.getTileSize(DataModel::kTileSize256, native), c.tiles);
        if (c.tiles) {
            EXPECT_EQ(native, DataModel::kTileSize128) << "the frame's own tile size";
        }
        // Asking for the recommended size is refused even for the tiled frame.
        EXPECT_FALSE(body.getTileSize(DataModel::kTileSizeRecommended, native));

        Size below, above;
        // A frame that can sub-sample offers exactly the size asked for; the others report that no
        // other resolution is available.
        EXPECT_EQ(body.getAvailableResolution(Size(8, 8), Size(4, 2), below, above), c.subSampled);
        if (c.subSampled) {
            EXPECT_EQ(below, Size(4, 2));
        }
    }
}

// The target is the frame's size times the factor, rounded and kept to at least one pixel. The
// route to it depends on the frame: sub-sampling in the codec, a separate scaling stage, or no
// stage at all, plus turning where the orientation asks for it.
TEST_F(FileReadDescriptorTest, ScaledReadsTargetTheRoundedSize)
{
    // 1001 * 0.5 is 500.5, exactly between two sizes. The expected 500 tells rounding to even from
    // rounding up, which would give 501.
    ScriptedFrame large = frameOf(1001, 1001, DMA::kRgbGrayModel, DMA::kBits8, 8, 15);
    large.subSampling = true;
    // 100 * 0.0001 is 0.01, which rounds to 0 and has to be raised to 1.
    ScriptedFrame small = frameOf(100, 100, DMA::kRgbGrayModel, DMA::kBits8, 8, 16);
    small.subSampling = true;
    ScriptedFrame plain = frameOf(10, 12, DMA::kRgbGrayModel, DMA::kBits8, 8, 17);
    ScriptedFrame turned = frameOf(10, 12, DMA::kRgbGrayModel, DMA::kBits8, 8, 18);
    turned.orientation = kColumnsLeftTopToBottom;
    ScriptedFrame unknown = frameOf(10, 12, DMA::kRgbGrayModel, DMA::kBits8, 8, 19);
    unknown.orientation = static_cast<Orientation>(9);
    codec.frames = {large, small, plain, turned, unknown};
    FileReadDescriptor descriptor(file, &codec);

    struct Case {
        char const* what;
        int frame;
        double scale;
        Size delivered; // (0, 0): no provider
    } const cases[] = {
        {"a half of 1001 rounds to even", 0, 0.5, Size(500, 500)},
        {"a tiny factor gives one pixel", 1, 0.0001, Size(1, 1)},
        {"the frame's own size needs no stage", 2, 1.0, Size(12, 10)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(descriptor.setFrame(c.frame));
        Provider rows(descriptor.scaledRead(c.scale, Resample::kNearestNeighbour));
        if (c.delivered == Size()) {
            EXPECT_EQ(rows, nullptr);
            continue;
        }
        ASSERT_NE(rows, nullptr);
        EXPECT_EQ(rows->size(), c.delivered);
        ScriptedFrame const& frame = codec.frames[static_cast<std::size_t>(c.frame)];
        EXPECT_EQ(pixelsOf(rows.get()), expectedWindow(frame, 0, 0, frame.rows, frame.columns, c.delivered));
    }
    // Each provider ended with its pass of the loop, so no iterator may be left although the
    // descriptor is still open.
    EXPECT_EQ(codec.journal.liveIterators, 0);

    // Another size through a frame that cannot sub-sample: the whole frame scaled, or resampled.
    ASSERT_TRUE(descriptor.setFrame(2));
    // Declared outside the block so that the pixels outlive the provider, which is released before
    // the same frame is read again.
    PixelRows halved;
    {
        Provider rows(descriptor.scaledRead(0.5, Resample::kNearestNeighbour));
        ASSERT_NE(rows, nullptr);
        halved = pixelsOf(rows.get());
    }
    {
        // The reference result: the whole frame through a scaling stage to Size(6, 5), half of 12
        // by 10. The stage takes over the provider it is given; nothing else here releases it.
        Scale byHand(descriptor.read(), Size(6, 5));
        EXPECT_EQ(halved, pixelsOf(&byHand));
    }
    Provider filtered(descriptor.scaledRead(0.75, Resample::kLanczos3));
    ASSERT_NE(filtered, nullptr);
    // 12 * 0.75 is 9, and 10 * 0.75 is 7.5, which rounds to the even 8.
    EXPECT_EQ(filtered->size(), Size(9, 8));
    EXPECT_EQ(pixelsOf(filtered.get()).size(), 8u);
    // Releases the rows before another frame is selected.
    filtered.reset();

    // A frame stored in columns right to left comes out upright: stored row i is upright column
    // (width - 1 - i), read downwards.
    ASSERT_TRUE(descriptor.setFrame(3));
    // Both filters must give the same exact pixels at factor 1.0, so turning the frame must not
    // bring in any resampling.
    for (auto filter : {Resample::kNearestNeighbour, Resample::kCubic}) {
        SCOPED_TRACE(filter);
        Provider upright(descriptor.scaledRead(1.0, filter));
        ASSERT_NE(upright, nullptr);
        // Width and height change places: 12 wide and 10 high as stored becomes 10 wide and 12
        // high.
        ASSERT_EQ(upright->size(), Size(10, 12));
        PixelRows const stored = wholeFrame(codec.frames[3]);
        PixelRows expected(12, std::vector<unsigned char>(10));
        // One byte per pixel, so x indexes a pixel directly. The upright top left pixel (0, 0) is
        // stored row 9, column 0, and the top right one, x = 9, is stored row 0, column 0.
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 10; ++x)
                expected[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] =
                    stored[static_cast<std::size_t>(9 - x)][static_cast<std::size_t>(y)];
        EXPECT_EQ(pixelsOf(upright.get()), expected);
    }
    // An orientation no code names gives nothing, and leaves no rows behind.
    ASSERT_TRUE(descriptor.setFrame(4));
    EXPECT_EQ(Provider(descriptor.scaledRead(1.0, Resample::kCubic)), nullptr);
    EXPECT_EQ(codec.journal.liveIterators, 0);

    double const nan = std::numeric_limits<double>::quiet_NaN();
    double const infinity = std::numeric_limits<double>::infinity();
    // The frame with the unnamed orientation is still selected, yet these factors throw instead of
    // giving a null provider, so the factor is checked before the orientation matters.
    for (double scale : {0.0, -0.5, nan, infinity}) {
        SCOPED_TRACE(scale);
        EXPECT_VELL_THROW(descriptor.scaledRead(scale, Resample::kTriangle), FileDescriptorException,
                          "FileReadDescriptorImp::scaledRead", FileDescriptorException::kInvalidDescriptor);
    }
    // A factor beyond the int range gives the largest size, not an overflow.
    ASSERT_TRUE(descriptor.setFrame(1));
    // Unlike infinity, this factor is finite and therefore accepted. The outcome is a null
    // provider rather than an exception, and no iterator is left open.
    EXPECT_EQ(Provider(descriptor.scaledRead(1e300, Resample::kCubic)), nullptr);
    EXPECT_EQ(codec.journal.liveIterators, 0);
}

} // namespace
