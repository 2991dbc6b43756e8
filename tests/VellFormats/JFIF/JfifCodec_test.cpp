// The JFIF codec object: identity, decodability, encodable images, opening and cloning.
#include "ByteStream.h"
#include "ImageRows.h"
#include "JfifTestSupport.h"
#include "Vell/DataModel.h"
#include "Vell/FileReadDescriptor.h"
#include "Vell/FindFileInterface.h"
#include "Vell/FormatCodecCorrelation.h"
#include "Vell/Geometry.h"
#include "Vell/VELLSession.h"
#include "Vell/WriteImageFileInterface.h"
#include "VellFormats/VellResourceFinder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

namespace {

using VellTest::Bytes;
namespace Jpeg = VellTest::Jpeg;
using Attributes = Vell::DataModelAttributes;

// Takes the length from the buffer instead of stopping at a zero byte, so a terminator that the
// buffer counts stays in the result.
std::string textOf(Vell::StringBuffer const& s)
{
    return std::string(reinterpret_cast<char const*>(s.data()), static_cast<std::size_t>(s.numDataBytes()));
}

// The digits of a resource text with their terminator, in the system's multibyte encoding.
void expectResourceText(Vell::StringBuffer const& s, char const* digits)
{
    // The added zero makes the comparison cover the terminator: "7100" is compared as five bytes.
    EXPECT_EQ(textOf(s), std::string(digits) + '\0');
    EXPECT_EQ(s.type(), Vell::StringBuffer::kMultiByte);
}

TEST(JfifCodec, Identity)
{
    JfifFormatCodec const codec;
    unsigned int major = 0;
    unsigned int minor = 0;
    unsigned int build = 0;
    codec.getLibVersionInfo(major, minor, build);
    EXPECT_EQ(major, 1u);
    EXPECT_EQ(minor, 1u);
    EXPECT_EQ(build, 103u);
    codec.getApiVersionInfo(major, minor);
    EXPECT_EQ(major, 6u);
    EXPECT_EQ(minor, 0u);
    ASSERT_NE(jfifApiVersion(), nullptr);
    // Two calls must give the same pointer, since callers compare versions by address, as the
    // codec table's tests do.
    EXPECT_EQ(jfifApiVersion(), jfifApiVersion());
    EXPECT_EQ(jfifApiVersion()->majorVersion(), 6);
    EXPECT_EQ(jfifApiVersion()->minorVersion(), 0);

    EXPECT_EQ(codec.codecCapability(), 0x11);
    EXPECT_EQ(codec.getFormatDecodabilityType(), Vell::ImageFormatCodec::kByContent);
    EXPECT_EQ(codec.getFormatOrganization(), 0);
    EXPECT_EQ(codec.getFormatFrameType(), 0);
    // Runs one past either side of 0 to 7, so that values outside the range are seen to be refused
    // as well; only 1 and 6 are features of this codec.
    for (int feature = -1; feature <= 8; ++feature)
        EXPECT_EQ(codec.isFormatFeature(static_cast<Vell::ImageFormatCodec::FormatFeature>(feature)),
                  feature == 1 || feature == 6)
            << feature;

    // Wraps getters of different signatures in one shape, so that a single loop can check them
    // all.
    struct Text {
        char const* what;
        std::function<void(Vell::StringBuffer&)> get;
        char const* digits;
    };
    // The expected digits are the resource numbers themselves. Extension 5 lies beyond the two
    // that the codec counts, yet it answers the text of extension 1 instead of failing.
    Text const texts[] = {
        {"format name", [&](Vell::StringBuffer& s) { codec.getFormatName(s); }, "7100"},
        {"description", [&](Vell::StringBuffer& s) { codec.getDescriptionText(s); }, "7101"},
        {"copyright", [&](Vell::StringBuffer& s) { codec.getCopyrightText(s); }, "7102"},
        {"extension 0", [&](Vell::StringBuffer& s) { codec.getExtensionText(0, s); }, "7103"},
        {"extension 1", [&](Vell::StringBuffer& s) { codec.getExtensionText(1, s); }, "7112"},
        {"extension 5", [&](Vell::StringBuffer& s) { codec.getExtensionText(5, s); }, "7112"},
        {"comment name", [&](Vell::StringBuffer& s) { EXPECT_TRUE(codec.getJfifPropertyName(JfifFormatCodec::kJfifComment, s)); }, "7106"},
        {"progressive name",
         [&](Vell::StringBuffer& s) { EXPECT_TRUE(codec.getJfifPropertyName(JfifFormatCodec::kJfifProgressiveOutput, s)); },
         "7108"},
    };
    for (Text const& t : texts) {
        SCOPED_TRACE(t.what);
        // A new buffer for each text, so that a getter which writes nothing cannot pass on the
        // text of the one before.
        Vell::StringBuffer s;
        t.get(s);
        expectResourceText(s, t.digits);
    }
    EXPECT_EQ(codec.getNumExtensions(), 2);

    // Identifier 2 names no JFIF property. The buffer is filled beforehand to show that a refused
    // request leaves the caller's text alone.
    Vell::AsciiStringBuffer untouched("kept");
    EXPECT_FALSE(codec.getJfifPropertyName(static_cast<JfifFormatCodec::JfifPropertyIdentifier>(2), untouched));
    EXPECT_EQ(VellTest::text(untouched), "kept");
}

TEST(JfifCodec, SupportedProperties)
{
    JfifFormatCodec const codec;
    Vell::StringBuffer comment;
    Vell::StringBuffer progressive;
    // These are the numbers that the Identity test expects of getJfifPropertyName, so the names
    // looked up here are the ones the codec gives out.
    VellResourceFinder::formatLoadString(7106, comment);
    VellResourceFinder::formatLoadString(7108, progressive);
    Vell::AsciiStringBuffer singleByteDigits("7106");
    struct Case {
        int id;
        Vell::StringBuffer* name;
        bool expected;
    };
    // Identifiers 2, 3 and 7 are supported without a name. Identifier 0 depends on its name: only
    // the comment's passes, and a null name is refused without being read.
    Case const cases[] = {
        {2, nullptr, true},  {3, nullptr, true},  {7, nullptr, true},
        {0, &comment, true},
        // The progressive option is found by name on a frame, not offered here.
        {0, &progressive, false},
        // The same digits as a single-byte string are another name.
        {0, &singleByteDigits, false},
        {0, nullptr, false}, {1, nullptr, false}, {6, nullptr, false}, {8, nullptr, false}, {16, nullptr, false},
    };
    for (Case const& c : cases)
        EXPECT_EQ(codec.isSupportedProperty(static_cast<Vell::FormatCodecPropertyInterface::PropertyIdentifier>(c.id), c.name),
                  c.expected)
            << c.id << " " << (c.name != nullptr ? textOf(*c.name) : "(none)");
}

// Whether an image can be written depends on its data model and its size together, so each refused
// case departs from an accepted one in one of the two.
TEST(JfifCodec, EncodableImages)
{
    JfifFormatCodec const codec;
    struct Case {
        char const* what;
        Attributes::DataModelType type;
        Attributes::BitsPerPixel bits;
        int used;
        Vell::Size size;
        bool expected;
    };
    // Both 24 and 32 used bits of a 32-bit pixel are accepted, so alpha does not rule an image
    // out. A side may be 1 to 65534 pixels: 65535 is refused for width and height alike, as are
    // zero and negative sides.
    Case const cases[] = {
        {"gray", Attributes::kRgbGrayModel, Attributes::kBits8, 8, Vell::Size(640, 480), true},
        {"RGB", Attributes::kRgbModel, Attributes::kBits32, 24, Vell::Size(640, 480), true},
        {"RGB with alpha", Attributes::kRgbModel, Attributes::kBits32, 32, Vell::Size(640, 480), true},
        {"largest sides", Attributes::kRgbModel, Attributes::kBits32, 24, Vell::Size(65534, 65534), true},
        {"width 65535", Attributes::kRgbModel, Attributes::kBits32, 24, Vell::Size(65535, 10), false},
        {"height 65535", Attributes::kRgbGrayModel, Attributes::kBits8, 8, Vell::Size(10, 65535), false},
        {"no width", Attributes::kRgbGrayModel, Attributes::kBits8, 8, Vell::Size(0, 10), false},
        {"negative height", Attributes::kRgbGrayModel, Attributes::kBits8, 8, Vell::Size(10, -1), false},
        {"palette", Attributes::kRgbPaletteModel, Attributes::kBits8, 8, Vell::Size(10, 10), false},
        {"16-bit gray", Attributes::kRgbGrayModel16i, Attributes::kBits16, 16, Vell::Size(10, 10), false},
        {"bitonal", Attributes::kBitonalModel, Attributes::kBits1, 1, Vell::Size(10, 10), false},
        {"16-bit RGB", Attributes::kRgbModel16i, Attributes::kBits64, 48, Vell::Size(10, 10), false},
    };
    for (Case const& c : cases) {
        Vell::DataModel const model(c.type, Attributes::kDataTypeUnsigned, c.bits, c.used);
        EXPECT_EQ(codec.isEncodableImage(model, c.size), c.expected) << c.what;
    }
}

// Adds a codec to the session fixture, whose folder `dir` and `session` the tests use. GoogleTest
// builds a new fixture for each test, so no test sees the codec object of another.
class JfifCodecFiles : public VellTest::SessionTest {
protected:
    // Writes the bytes under `name` in the test's own folder and returns the path, which the tests
    // turn into a file specifier.
    std::string store(std::string const& name, Bytes const& bytes) { return VellTest::store(dir, name, bytes); }

    JfifFormatCodec codec;
};

TEST_F(JfifCodecFiles, Decodability)
{
    Bytes const baseline = Jpeg::encode(Jpeg::plasma(33, 21, 3, 1));
    Jpeg::Encoding progressive;
    progressive.progressive = true;
    Jpeg::Encoding arithmetic;
    arithmetic.arithmetic = true;
    Bytes zeroHeight = baseline;
    // Offset of the baseline frame header, marker FF C0. Two length bytes and one precision byte
    // follow the marker, so the height is at offsets 5 and 6; clearing both makes it 0.
    long const sof = Jpeg::findMarker(zeroHeight, 0xC0);
    // Checked before use, as the offset serves as an index and as the end of a range below.
    ASSERT_GT(sof, 0);
    zeroHeight[static_cast<std::size_t>(sof) + 5] = 0;
    zeroHeight[static_cast<std::size_t>(sof) + 6] = 0;
    // Cut just before the frame header: the start of image and the tables remain, but no frame
    // follows them.
    Bytes headerOnly(baseline.begin(), baseline.begin() + sof);
    // The eight-byte PNG signature and the start of its first chunk, enough to be recognised as
    // another format.
    Bytes const png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};

    using D = Vell::ImageFormatCodec::Decodability;
    // Both the file and the expected answer are functions: the file is made only when its case
    // runs, and a case may accept more than one answer.
    struct Case {
        char const* what;
        std::function<Vell::FileSpecifier()> file;
        std::function<bool(D)> expected;
    };
    auto is = [](D wanted) { return [wanted](D d) { return d == wanted; }; };
    // The inner lambda copies the bytes, because some cases pass temporaries that are gone by the
    // time the loop calls it.
    auto file = [&](char const* name, Bytes const& bytes) {
        return [=] { return VellTest::pathSpec(store(name, bytes)); };
    };
    // The answers separate two kinds of refusal. Content that does not begin as a JPEG, or a name
    // that yields no content, is kNotThisFormat; content that begins as one but whose header
    // cannot be read is kReadFailed. A file reference is refused even though it names a good JPEG.
    Case const cases[] = {
        {"baseline", file("baseline.jpg", baseline), is(Vell::ImageFormatCodec::kDecodable)},
        {"progressive", file("progressive.jpg", Jpeg::encode(Jpeg::plasma(33, 21, 1, 2), progressive)),
         is(Vell::ImageFormatCodec::kDecodable)},
        {"arithmetic coding", file("arithmetic.jpg", Jpeg::encode(Jpeg::plasma(33, 21, 3, 3), arithmetic)),
         is(Vell::ImageFormatCodec::kDecodable)},
        // The header read fails: never decodable.
        // tests/data/jfif/make_gdal_fixtures.py: 16 x 8 gray samples of 12 bits.
        {"12-bit samples", [] { return VellTest::pathSpec(VellTest::dataFile("jfif/gray12_gdal.jpg")); },
         is(Vell::ImageFormatCodec::kReadFailed)},
        {"start and end of image only", file("soi-eoi.jpg", {0xFF, 0xD8, 0xFF, 0xD9}),
         [](D d) { return d == Vell::ImageFormatCodec::kFormatNotDecodable || d == Vell::ImageFormatCodec::kReadFailed; }},
        {"zero height", file("zero.jpg", zeroHeight), is(Vell::ImageFormatCodec::kReadFailed)},
        {"tables without a frame", file("tables.jpg", headerOnly), is(Vell::ImageFormatCodec::kReadFailed)},
        {"three bytes", file("three.jpg", {0xFF, 0xD8, 0xFF}), is(Vell::ImageFormatCodec::kNotThisFormat)},
        {"PNG", file("image.png", png), is(Vell::ImageFormatCodec::kNotThisFormat)},
        {"no marker after the start", file("text.jpg", {0xFF, 0xD8, 'a', 'b', 'c'}), is(Vell::ImageFormatCodec::kNotThisFormat)},
        {"missing file", [&] { return VellTest::pathSpec(dir.file("missing.jpg")); }, is(Vell::ImageFormatCodec::kNotThisFormat)},
        {"directory", [&] { return VellTest::pathSpec(dir.path()); }, is(Vell::ImageFormatCodec::kNotThisFormat)},
        {"empty name", [] { return VellTest::pathSpec(""); }, is(Vell::ImageFormatCodec::kNotThisFormat)},
        {"file-reference document",
         [&] { return Vell::FileSpecifier(Vell::AsciiStringBuffer(store("ref.jpg", baseline).c_str()), Vell::FileSpecifier::kFileReference); },
         is(Vell::ImageFormatCodec::kNotThisFormat)},
    };
    for (Case const& c : cases) {
        D const answer = codec.isDecodableFile(c.file(), nullptr);
        EXPECT_TRUE(c.expected(answer)) << c.what << ": " << answer;
    }

    // A pipe is not opened, so the test cannot block on it.
    std::string const fifo = dir.file("fifo.jpg");
    // The pipe has to exist for the next check to mean anything, since a missing file gets the
    // same answer.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(codec.isDecodableFile(VellTest::pathSpec(fifo), nullptr), Vell::ImageFormatCodec::kNotThisFormat);
}

// A name is valid when a file could be newly created under it, so an existing file, a missing
// folder and an empty name are all refused.
TEST_F(JfifCodecFiles, ValidFileNamesAreCreatableWithoutTouchingExistingFiles)
{
    std::string const existing = store("existing.jpg", {1, 2, 3});
    EXPECT_FALSE(codec.isValidFileName(VellTest::pathSpec(existing)));
    EXPECT_EQ(Jpeg::readBytes(existing), (Bytes{1, 2, 3}));

    std::string const fresh = dir.file("fresh.jpg");
    EXPECT_TRUE(codec.isValidFileName(VellTest::pathSpec(fresh)));
    struct stat info;
    // The stat must fail: asking about a name may not leave a file behind, even when the answer is
    // yes.
    EXPECT_NE(stat(fresh.c_str(), &info), 0);

    EXPECT_FALSE(codec.isValidFileName(VellTest::pathSpec(dir.file("no/such/dir.jpg"))));
    EXPECT_FALSE(codec.isValidFileName(VellTest::pathSpec("")));
}

// A host's finder that knows where the world files are kept.
class WorldFinder : public Vell::FindFileInterface {
public:
    // Keeps the path of the one world file that it offers, whichever image is asked about.
    explicit WorldFinder(std::string world) : mWorld(std::move(world)) {}
    bool findFile(Vell::FileSpecifier const&, Vell::FileSpecifier&) override { return false; }
    bool findCompanionFile(Vell::ImageFormatCodec const*, Vell::FileSpecifier const&, Vell::StringBuffer const& extension,
                           Vell::FileSpecifier& companion) override
    {
        // Counted before the extension is looked at, so requests that are turned down count too.
        ++asked;
        if (VellTest::text(extension) != ".jgw")
            return false;
        // The companion is filled in only when the answer is true; for other extensions the
        // caller's specifier stays untouched.
        companion = VellTest::pathSpec(mWorld);
        return true;
    }
    int asked = 0;

private:
    std::string mWorld;
};

TEST_F(JfifCodecFiles, OpeningCloningAndWriting)
{
    Bytes const bytes = Jpeg::encode(Jpeg::plasma(21, 13, 3, 4));
    std::string const path = store("open.jpg", bytes);
    Vell::FileSpecifier const spec = VellTest::pathSpec(path);
    // JPEG loses detail, so the pixels are compared with the library's own decoding of the same
    // bytes, not with the plasma image they were made from.
    Bytes const expected = Jpeg::libraryRows(Jpeg::decode(bytes));

    // A side file found through the host's finder.
    ASSERT_EQ(mkdir(dir.file("worlds").c_str(), 0700), 0);
    std::string const world = dir.file("worlds/elsewhere.jgw");
    // The six lines of a world file: pixel width 2, two rotation terms of 0, pixel height -2, then
    // the position 10, 20 of the upper left pixel. It lies in a folder other than the image's,
    // under another name, so it is the finder that leads to it.
    Jpeg::writeBytes(world, {'2', '\n', '0', '\n', '0', '\n', '-', '2', '\n', '1', '0', '\n', '2', '0', '\n'});
    WorldFinder finder(world);
    std::unique_ptr<Vell::ReadImageFileInterface> found(codec.openImage(&spec, finder));
    ASSERT_NE(found, nullptr);
    EXPECT_GT(finder.asked, 0);
    std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(found->getFrame(0));
    std::unique_ptr<Vell::FormatCodecPropertyInterface> correlation(frame->getProperty(Vell::FormatCodecPropertyInterface::kCorrelation));
    // The cast only looks at the property; `correlation` still owns it and has to outlive
    // `placed`.
    auto const* placed = dynamic_cast<Vell::FormatCodecCorrelation const*>(correlation.get());
    ASSERT_NE(placed, nullptr);
    Vell::Vector2d resolution;
    placed->getResolution(resolution);
    // The first line of the world file, which shows that the file the finder named was read and
    // applied.
    EXPECT_EQ(resolution.x, 2.0);
    frame.reset();

    // A clone reads the same file independently.
    std::unique_ptr<Vell::ReadImageFileInterface> opened(codec.openImage(&spec));
    std::unique_ptr<Vell::ReadImageFileInterface> clone(codec.cloneOpenImage(opened.get()));
    ASSERT_NE(clone, nullptr);
    EXPECT_NE(clone.get(), opened.get());
    EXPECT_EQ(*clone->fileName(), spec);
    // The clone is read to its end before the original. If the two shared a file position, the
    // second read would not give the whole image.
    EXPECT_EQ(VellTest::readFile(*clone).pixels, expected);
    EXPECT_EQ(VellTest::readFile(*opened).pixels, expected);

    // Stream sources cannot be opened a second time; nothing is opened from nothing.
    VellTest::ByteStream memory(bytes);
    std::unique_ptr<Vell::ReadImageFileInterface> streamed(codec.openImage(&memory));
    EXPECT_EQ(codec.cloneOpenImage(streamed.get()), nullptr);
    EXPECT_EQ(codec.cloneOpenImage(nullptr), nullptr);
    // The casts choose between the overloads for a file name and for a stream, which a bare
    // nullptr would leave ambiguous.
    EXPECT_EQ(codec.openImage(static_cast<Vell::FileSpecifier const*>(nullptr)), nullptr);
    EXPECT_EQ(codec.openImage(static_cast<Vell::DataStreamInterface*>(nullptr)), nullptr);

    // The codec is also reached through its streaming face.
    Vell::ImageFormatCodecStreamingInterface const& streaming = codec;
    // The same memory stream is opened a second time here, and must still give the whole image
    // after the earlier opening.
    std::unique_ptr<Vell::ReadImageFileInterface> viaFace(streaming.openImage(&memory));
    EXPECT_EQ(VellTest::readFile(*viaFace).pixels, expected);

    // Writers for a name and for a stream; none without a stream.
    std::unique_ptr<Vell::WriteImageFileInterface> byName(codec.writeImage());
    std::unique_ptr<Vell::WriteImageFileInterface> byStream(codec.writeImage(&memory));
    EXPECT_NE(byName, nullptr);
    EXPECT_NE(byStream, nullptr);
    EXPECT_EQ(codec.writeImage(static_cast<Vell::DataStreamInterface*>(nullptr)), nullptr);
}

TEST_F(JfifCodecFiles, TheSessionRegistersTheCodecAndChoosesItForJpegFiles)
{
    EXPECT_TRUE(session->isCompatibleFormatCodec(jfifApiVersion()));
    ASSERT_TRUE(session->registerFormatCodec(codec));
    std::string const jpeg = store("chosen.jpg", Jpeg::encode(Jpeg::plasma(8, 8, 3, 5)));
    Vell::ImageFormatCodec const* chosen = nullptr;
    // 0 means that a codec was found. It must be the registered object itself, as the address
    // comparison shows.
    EXPECT_EQ(session->selectFormatCodec(VellTest::pathSpec(jpeg), chosen), 0);
    EXPECT_EQ(chosen, &codec);

    // Arithmetic-coded files are found by content like any other, and read as libjpeg decodes them.
    Jpeg::Encoding arithmetic;
    arithmetic.arithmetic = true;
    Bytes const bytes = Jpeg::encode(Jpeg::plasma(8, 8, 1, 6), arithmetic);
    std::string const coded = store("arithmetic.jpg", bytes);
    // Cleared before each lookup, so that the answer of the one before cannot pass for a new one.
    chosen = nullptr;
    EXPECT_EQ(session->selectFormatCodec(VellTest::pathSpec(coded), chosen), 0);
    EXPECT_EQ(chosen, &codec);
    chosen = nullptr;
    EXPECT_EQ(Vell::FileReadDescriptor::findImageFileCodec(VellTest::pathSpec(coded), chosen), 0);
    EXPECT_EQ(chosen, &codec);
    // Made without a codec, so the descriptor has to find the registered one by itself before it
    // can read.
    Vell::FileReadDescriptor descriptor(VellTest::pathSpec(coded));
    std::unique_ptr<Vell::RowProviderInterface> rows(descriptor.read());
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(VellTest::pullImage(*rows, 8), Jpeg::libraryRows(Jpeg::decode(bytes)));
}

// A descriptor of a JPEG file that cannot be opened once its codec is found never stands for an
// image of the reader's empty frame: it raises, naming the file and the system's reason where there
// is one, whether it is made with the codec found or opened again once closed.
TEST_F(JfifCodecFiles, ADescriptorRefusesTheEmptyFrameOfAFileItCannotOpen)
{
    ASSERT_TRUE(session->registerFormatCodec(codec));
    std::string const path = store("vanishing.jpg", Jpeg::encode(Jpeg::plasma(8, 8, 3, 5)));
    // The common tail of the messages expected below; each check puts the name of the operation
    // that raised in front of it.
    std::string const gone = ": \"" + path + "\" cannot be opened: " + std::strerror(ENOENT);
    Vell::ImageFormatCodec const* found = nullptr;
    // The codec must be found while the file still exists, because detection reads the content.
    // Handing it to the constructor later gets past detection to the opening that is to fail.
    ASSERT_EQ(Vell::FileReadDescriptor::findImageFileCodec(VellTest::pathSpec(path), found), 0);
    ASSERT_EQ(found, &codec);
    // This descriptor opens properly and is closed before the file goes, so that opening it again
    // is what fails.
    Vell::FileReadDescriptor closed(VellTest::pathSpec(path));
    closed.close();
    ASSERT_EQ(std::remove(path.c_str()), 0);

    EXPECT_VELL_THROW(Vell::FileReadDescriptor made(VellTest::pathSpec(path), found), Vell::FileDescriptorException,
                      "FileReadDescriptorImp::construct" + gone, Vell::FileDescriptorException::kInvalidFile);
    EXPECT_VELL_THROW(closed.open(), Vell::FileDescriptorException, "FileReadDescriptorImp::open" + gone,
                      Vell::FileDescriptorException::kInvalidFile);
    Vell::Size size;
    // Asking a closed descriptor for its size opens it again, which is why the message names open
    // and not the size query.
    EXPECT_VELL_THROW(closed.getDataSize(size), Vell::FileDescriptorException, "FileReadDescriptorImp::open" + gone,
                      Vell::FileDescriptorException::kInvalidFile);
    // A name that holds no regular file gives no reason to tell.
    EXPECT_VELL_THROW(Vell::FileReadDescriptor made(VellTest::pathSpec(dir.path()), found),
                      Vell::FileDescriptorException, "FileReadDescriptorImp::construct",
                      Vell::FileDescriptorException::kInvalidFile);
}

} // namespace
