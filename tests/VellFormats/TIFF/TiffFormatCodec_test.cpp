// The TIFF codec object: identity, LZW levels, encodable layouts, file-name probing and sniffing.
#include "ByteStream.h"
#include "TestSupport.h"
#include "Vell/DataModel.h"
#include "Vell/FormatCodecApiVersionInterface.h"
#include "Vell/Geometry.h"
#include "VellFormats/TIFF/TiffFormatCodec.h"

#include <geotiff/xtiffio.h>
#include <tiffio.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using Attributes = Vell::DataModelAttributes;
using Property = Vell::FormatCodecPropertyInterface;

// Just the three codes the codec looks at.
class PixelLayout : public Attributes {
public:
    // The model, depth and data type come from the caller; the remaining overrides answer
    // constants, so two layouts can differ in nothing but these three values.
    PixelLayout(DataModelType model, BitsPerPixel bits, DataType type) : mModel(model), mBits(bits), mType(type) {}
    BitsPerPixel bitsPerPixel() const override { return mBits; }
    // Derived from the stored code, so the used depth always agrees with bitsPerPixel() and no
    // padding bits are reported.
    int bitsUsedPerPixel() const override { return Vell::DataModel::bitsPerPixel(mBits); }
    DataModelType dataModelType() const override { return mModel; }
    PixelType pixelType() const override { return kPixel8; }
    DataType dataType() const override { return mType; }
    BitFields bitFields() const override { return kNoBitFields; }
    ChannelOrder channelOrder() const override { return kNoChannelOrder; }

private:
    DataModelType mModel;
    BitsPerPixel mBits;
    DataType mType;
};

using VellTest::text;

Vell::StringBuffer multiByte(char const* s)
{
    // The size passed is the text's length plus one, so the terminating zero counts as data:
    // "14133" gives 6 bytes.
    return Vell::StringBuffer(static_cast<int>(std::string(s).size() + 1), reinterpret_cast<unsigned char const*>(s),
                              Vell::StringBuffer::kMultiByte);
}

// Reads the whole file into a string. A file that cannot be opened gives an empty string, not an
// error, so compare the result with text that is not empty.
std::string slurp(std::string const& path)
{
    // Binary mode keeps the bytes as they are on platforms that translate line ends.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One 8 x 4 gray directory per entry: "thumb" marks a reduced-resolution image, "fatal" a
// directory the test below treats as poisoning the file, anything else a full image.
void writeDirectories(std::string const& path, std::vector<std::string> const& kinds)
{
    // Mode "w" truncates a file already at this path, which lets a caller reuse one name for
    // several files.
    TIFF* tif = XTIFFOpen(path.c_str(), "w");
    // A fatal assertion leaves this helper, not the test that called it; the caller goes on and
    // meets the failure at its own next check.
    ASSERT_NE(tif, nullptr);
    // One scanline: 8 pixels of one 8-bit sample make 8 bytes. The same zero row serves all four
    // lines, since the directory tests look at tags and not at pixels.
    unsigned char row[8] = {};
    for (std::string const& kind : kinds) {
        // The tags are set anew for each directory, because libtiff starts from default values
        // again after TIFFWriteDirectory.
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 8);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 4);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        // As many rows as the image has, so the four scanlines fill a single strip.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 4);
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, kind == "thumb" ? FILETYPE_REDUCEDIMAGE : 0);
        // The description carries the kind into the file, where fakeDirectoryTest reads it back to
        // recognise "fatal".
        TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, kind.c_str());
        for (int y = 0; y < 4; ++y)
            TIFFWriteScanline(tif, row, static_cast<unsigned>(y), 0);
        // Finishes this directory and links it into the chain; the next round of the loop then
        // describes a new one.
        TIFFWriteDirectory(tif);
    }
    XTIFFClose(tif);
}

// The calls a directory test received.
struct Call {
    int directory;
    // False in a pass that counts full images alone, true in the pass that takes reduced ones too.
    bool includeReduced;
    bool lzw;
};
// Global because the directory test is a plain function with no argument for a context. It keeps
// growing until cleared, so a test must empty it before counting.
std::vector<Call> gCalls;

// A stand-in for the read file's directory test: a reduced image counts only when asked for,
// and a "fatal" directory yields nothing and raises the flag.
int fakeDirectoryTest(tiff* tif, int directory, bool includeReduced, bool lzwAllowed, bool& fatal)
{
    // Reset on entry, so a flag left over from an earlier directory cannot end the count.
    fatal = false;
    // Recorded before any decision, so a directory that turns out fatal still counts as a call.
    // The index is only noted: the tags read below come from whichever directory is current in
    // tif, which the caller must have selected.
    gCalls.push_back({directory, includeReduced, lzwAllowed});
    // libtiff keeps ownership of the text it hands out here, so it must not be freed.
    char* description = nullptr;
    // The return value is checked first, so no string is built from the null pointer when the tag
    // is absent.
    if (TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &description) && std::string(description) == "fatal") {
        fatal = true;
        return 0;
    }
    std::uint32_t subfile = 0;
    // The defaulted getter answers 0 for a missing tag, which makes such a directory a full image.
    TIFFGetFieldDefaulted(tif, TIFFTAG_SUBFILETYPE, &subfile);
    // The condition groups as (reduced and not includeReduced) ? 0 : 1. A "thumb" directory thus
    // gives 0 in the first pass and 1 once reduced images are asked for.
    return (subfile & FILETYPE_REDUCEDIMAGE) != 0 && !includeReduced ? 0 : 1;
}

// Gives each test a fresh codec next to the session and the scratch directory that the base class
// supplies.
class TiffCodec : public VellTest::SessionTest {
protected:
    // With argument 3 the codec works at LZW level 1, as the constructor test below checks.
    TiffFormatCodec codec{3};
};

TEST_F(TiffCodec, ReportsItsIdentityTextsAndVersions)
{
    // One buffer takes all the texts in turn, so each getter has to replace what the one before it
    // left.
    Vell::StringBuffer name;
    EXPECT_TRUE(codec.getFormatName(name));
    EXPECT_EQ(text(name), "14100");
    EXPECT_EQ(name.type(), Vell::StringBuffer::kMultiByte);
    EXPECT_TRUE(codec.getDescriptionText(name));
    EXPECT_EQ(text(name), "14101");
    EXPECT_TRUE(codec.getCopyrightText(name));
    EXPECT_EQ(text(name), "14102");
    EXPECT_EQ(codec.getNumExtensions(), 2);
    // Only index 1 names the second extension.
    for (int index : {-1, 0, 1, 2}) {
        codec.getExtensionText(index, name);
        EXPECT_EQ(text(name), index == 1 ? "14104" : "14103") << index;
    }

    unsigned int major = 0;
    unsigned int minor = 0;
    unsigned int build = 0;
    // The return value repeats the build number that the third argument receives.
    EXPECT_EQ(codec.getLibVersionInfo(major, minor, build), 103u);
    EXPECT_EQ(major, 1u);
    EXPECT_EQ(minor, 5u);
    EXPECT_EQ(build, 103u);
    codec.getApiVersionInfo(major, minor);
    EXPECT_EQ(major, 6u);
    EXPECT_EQ(minor, 0u);
    ASSERT_NE(tiffApiVersion(), nullptr);
    EXPECT_EQ(tiffApiVersion()->majorVersion(), 6);
    EXPECT_EQ(tiffApiVersion()->minorVersion(), 0);
}

TEST_F(TiffCodec, RegistersWithTheSession)
{
    EXPECT_TRUE(session->isCompatibleFormatCodec(tiffApiVersion()));
    // Counted beforehand because the session may already hold codecs. The new one is expected at
    // the end, so the old count is its index.
    int const before = session->numberOfRegisteredCodecs();
    EXPECT_TRUE(session->registerFormatCodec(codec));
    // Fatal on failure, so that getCodecAt is not asked for an index that may not exist.
    ASSERT_EQ(session->numberOfRegisteredCodecs(), before + 1);
    EXPECT_EQ(session->getCodecAt(before), &codec);
}

TEST_F(TiffCodec, DecodesEncodesAndHasEveryFeature)
{
    EXPECT_EQ(codec.codecCapability(), 0x11);
    EXPECT_EQ(codec.getFormatDecodabilityType(), Vell::ImageFormatCodec::kByContent);
    EXPECT_EQ(codec.getFormatOrganization(), 0);
    EXPECT_EQ(codec.getFormatFrameType(), 0);
    // Runs past both ends of the accepted range 0 to 6, so -1, 7 and 8 must be refused.
    for (int feature = -1; feature <= 8; ++feature)
        EXPECT_EQ(codec.isFormatFeature(static_cast<Vell::ImageFormatCodec::FormatFeature>(feature)),
                  feature >= 0 && feature <= 6)
            << feature;
}

TEST_F(TiffCodec, TheConstructorArgumentSetsTheLzwLevel)
{
    struct Case {
        int argument;
        int level;
    };
    // 3, what the session front passes, reads LZW but never offers it for writing.
    Case const cases[] = {{-5, 0}, {0, 0}, {1, 1}, {2, 2}, {3, 1}, {4, 1}, {100, 1}};
    // A separate codec is built for each argument. Only 2 gives level 2: negative values fall to
    // 0, and anything above 2 falls back to 1.
    for (Case const& c : cases)
        EXPECT_EQ(TiffFormatCodec(c.argument).patentedEncodingEnabled(), c.level) << c.argument;
}

TEST_F(TiffCodec, EncodesExactlyTheWriterLayoutsAtSensibleSizes)
{
    struct Case {
        char const* what;
        Attributes::DataModelType model;
        Attributes::BitsPerPixel bits;
        Attributes::DataType type;
        bool encodable;
    };
    // The refused rows mostly change one property of an accepted one: plain 32-bit data passes as
    // float or signed but not as unsigned, and plain 16-bit passes as signed or unsigned but not
    // as float.
    Case const cases[] = {
        {"bilevel", Attributes::kBitonalModel, Attributes::kBits1, Attributes::kDataTypeUnsigned, true},
        {"8-bit gray", Attributes::kRgbGrayModel, Attributes::kBits8, Attributes::kDataTypeUnsigned, true},
        {"8-bit palette", Attributes::kRgbPaletteModel, Attributes::kBits8, Attributes::kDataTypeUnsigned, true},
        {"RGB(A) in 32 bits", Attributes::kRgbModel, Attributes::kBits32, Attributes::kDataTypeUnsigned, true},
        {"16-bit unsigned", Attributes::kPlainDataModel, Attributes::kBits16, Attributes::kDataTypeUnsigned, true},
        {"32-bit float", Attributes::kPlainDataModel, Attributes::kBits32, Attributes::kDataTypeFloat, true},
        {"16-bit signed", Attributes::kPlainDataModel, Attributes::kBits16, Attributes::kDataTypeSigned, true},
        {"32-bit signed", Attributes::kPlainDataModel, Attributes::kBits32, Attributes::kDataTypeSigned, true},
        {"8-bit plain", Attributes::kPlainDataModel, Attributes::kBits8, Attributes::kDataTypeUnsigned, false},
        {"RGB in 8 bits", Attributes::kRgbModel, Attributes::kBits8, Attributes::kDataTypeUnsigned, false},
        {"RGB in 16 bits", Attributes::kRgbModel, Attributes::kBits16, Attributes::kDataTypeUnsigned, false},
        {"32-bit unsigned", Attributes::kPlainDataModel, Attributes::kBits32, Attributes::kDataTypeUnsigned, false},
        {"16-bit float", Attributes::kPlainDataModel, Attributes::kBits16, Attributes::kDataTypeFloat, false},
        {"signed gray", Attributes::kRgbGrayModel, Attributes::kBits8, Attributes::kDataTypeSigned, false},
        {"16-bit gray model", Attributes::kRgbGrayModel16i, Attributes::kBits16, Attributes::kDataTypeUnsigned,
         false},
        {"64-bit plain", Attributes::kPlainDataModel, Attributes::kBits64, Attributes::kDataTypeFloat, false},
    };
    // The size stays at an acceptable 100 x 50, so the layout alone decides the answer.
    for (Case const& c : cases)
        EXPECT_EQ(codec.isEncodableImage(PixelLayout(c.model, c.bits, c.type), Vell::Size(100, 50)), c.encodable)
            << c.what;

    // A layout accepted above, so that in the cases below the size alone decides.
    PixelLayout const gray(Attributes::kRgbGrayModel, Attributes::kBits8, Attributes::kDataTypeUnsigned);
    struct SizeCase {
        int width;
        int height;
        bool encodable;
    };
    // Each side must lie between 1 and INT_MAX - 1: 2147483646 passes, while INT_MAX, 0 and
    // negative values are refused, whichever side they are on.
    SizeCase const sizes[] = {{1, 1, true},          {2147483646, 1, true}, {1, 2147483646, true},
                              {0, 10, false},        {10, 0, false},        {-1, 10, false},
                              {10, -1, false},       {INT_MAX, 1, false},   {1, INT_MAX, false},
                              {INT_MIN, INT_MIN, false}};
    for (SizeCase const& s : sizes)
        EXPECT_EQ(codec.isEncodableImage(gray, Vell::Size(s.width, s.height)), s.encodable)
            << s.width << " x " << s.height;
}

TEST_F(TiffCodec, AFileNameIsValidOnlyWhenANewFileCouldBeMadeThere)
{
    std::string const fresh = dir.file("new.tif");
    EXPECT_TRUE(codec.isValidFileName(VellTest::pathSpec(fresh)));
    struct stat info {};
    // stat must fail here: success would mean that the check had created the file and not removed
    // it.
    EXPECT_NE(::stat(fresh.c_str(), &info), 0) << "the probe file was left behind";

    // An existing file is neither replaced, truncated nor removed.
    std::string const existing = dir.file("old.tif");
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before the codec sees it.
    std::ofstream(existing, std::ios::binary) << "keep these bytes";
    // Set explicitly because the mode of a new file depends on the umask, and the comparison below
    // needs a known value.
    ASSERT_EQ(::chmod(existing.c_str(), 0644), 0);
    EXPECT_FALSE(codec.isValidFileName(VellTest::pathSpec(existing)));
    EXPECT_EQ(slurp(existing), "keep these bytes");
    ASSERT_EQ(::stat(existing.c_str(), &info), 0);
    // The mask drops the file-type bits that st_mode also holds and leaves the permissions.
    EXPECT_EQ(info.st_mode & 0777, 0644u);

    EXPECT_FALSE(codec.isValidFileName(VellTest::pathSpec(dir.file("missing/dir/x.tif"))));
    EXPECT_FALSE(codec.isValidFileName(VellTest::pathSpec("")));
    // The same path was accepted above, so the refusal comes from the kind of specifier and not
    // from the place.
    EXPECT_FALSE(codec.isValidFileName(
        Vell::FileSpecifier(Vell::AsciiStringBuffer(fresh.c_str()), Vell::FileSpecifier::kFileReference)));
}

TEST_F(TiffCodec, SupportsItsPropertiesByIdentifierAndByName)
{
    // No name is given here, so the identifier alone must decide; the loop goes past both ends of
    // the supported range.
    for (int id = 0; id <= 16; ++id) {
        bool const expected = id >= Property::kCompression && id <= Property::kTransparency;
        EXPECT_EQ(codec.isSupportedProperty(static_cast<Property::PropertyIdentifier>(id), nullptr), expected) << id;
    }
    struct Case {
        char const* name;
        bool supported;
    };
    // By name: the named properties but the byte order (14171) and anything else.
    Case const cases[] = {{"14133", true},  {"14147", true},  {"14159", true},  {"14145", true},
                          {"14175", true},  {"14180", true},  {"14171", false}, {"14105", false},
                          {"14204", false}, {"14100", false}, {"", false}};
    for (Case const& c : cases) {
        Vell::StringBuffer name = multiByte(c.name);
        EXPECT_EQ(codec.isSupportedProperty(Property::kCodecSpecific, &name), c.supported) << c.name;
    }
    // The same digits in another character type are another text.
    Vell::AsciiStringBuffer single("14133");
    EXPECT_FALSE(codec.isSupportedProperty(Property::kCodecSpecific, &single));
    Vell::StringBuffer name = multiByte("14133");
    // The name is one that kCodecSpecific accepts, yet with another identifier it does not make
    // the property supported.
    EXPECT_FALSE(codec.isSupportedProperty(Property::kCorrelation, &name));
}

TEST_F(TiffCodec, NamesItsPropertiesAndPrivateTags)
{
    // Indexed by identifier. A null entry (0, 13 and 16) means that the call succeeds but leaves
    // the buffer as it was.
    char const* const names[] = {nullptr, "14171", "14133", "14147", "14149", "14161", "14139", "14145", "14151",
                                 "14153", "14155", "14157", "14159", nullptr, "14175", "14180", nullptr};
    for (int id = 0; id <= 16; ++id) {
        // Preset to a known text, so that an untouched buffer can be told from one that was
        // emptied.
        Vell::AsciiStringBuffer name("unchanged");
        EXPECT_TRUE(codec.getTiffPropertyName(static_cast<TiffFormatCodec::TiffId>(id), name)) << id;
        EXPECT_EQ(text(name), names[id] != nullptr ? names[id] : "unchanged") << id;
    }
    // Identifiers outside 0 to 16 must fail, unlike the nameless ones inside the range, which
    // succeed.
    for (int id : {-1, 17, 1000}) {
        Vell::AsciiStringBuffer name("unchanged");
        EXPECT_FALSE(codec.getTiffPropertyName(static_cast<TiffFormatCodec::TiffId>(id), name)) << id;
        EXPECT_EQ(text(name), "unchanged");
    }

    struct TagCase {
        unsigned short tag;
        char const* name;
    };
    // The number is padded with zeros to five digits, enough for the largest 16-bit tag, 65535, so
    // all names have the same length: 18 characters of prefix and 5 digits.
    TagCase const tags[] = {{33535, "$TIFF_Private_Tag#33535"}, {700, "$TIFF_Private_Tag#00700"},
                            {0, "$TIFF_Private_Tag#00000"}, {65535, "$TIFF_Private_Tag#65535"}};
    for (TagCase const& t : tags) {
        Vell::StringBuffer name;
        TiffFormatCodec::getPrivateTagName(t.tag, name);
        EXPECT_EQ(name.type(), Vell::StringBuffer::kSingleByte);
        EXPECT_EQ(name.numDataBytes(), 24);   // 23 characters and the terminator
        EXPECT_EQ(text(name), t.name);
    }
}

TEST_F(TiffCodec, KeepsTheEpsgTableDirectoryForEveryCodec)
{
    Vell::AsciiStringBuffer const path("/data/epsg");
    codec.setPathToCsvFiles(path);
    Vell::StringBuffer got;
    // Set through one codec and read through another, built with a different argument: the
    // directory is shared state, not a member of one object.
    TiffFormatCodec(2).getPathToCsvFiles(got);
    EXPECT_EQ(text(got), "/data/epsg");
    // An empty buffer clears the shared path, which also keeps it from reaching tests that run
    // later in the same process.
    codec.setPathToCsvFiles(Vell::StringBuffer());
    codec.getPathToCsvFiles(got);
    EXPECT_EQ(got.numDataBytes(), 0);
}

TEST_F(TiffCodec, WritesNoStreamsAndClonesNothingFromNothing)
{
    std::vector<std::uint8_t> bytes(16, 0);
    VellTest::ByteStream stream(bytes);
    EXPECT_EQ(codec.writeImage(&stream), nullptr);
    EXPECT_EQ(codec.writeImage(static_cast<Vell::DataStreamInterface*>(nullptr)), nullptr);
    EXPECT_EQ(codec.cloneOpenImage(nullptr), nullptr);
}

TEST_F(TiffCodec, SniffingRefusesWhatIsNotATiffPathWithoutBlocking)
{
    // The name ends in .tif but the content is text, so a codec that went by the extension would
    // fail here.
    std::string const notTiff = dir.file("text.tif");
    std::ofstream(notTiff) << "this is no TIFF at all";
    // Nobody opens the pipe for writing, so a plain blocking open for reading would hang the test
    // instead of failing it.
    std::string const fifo = dir.file("pipe.tif");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    // A real TIFF, used twice: refused when given as a file reference, recognised when given as a
    // path.
    std::string const tiffFile = dir.file("plain.tif");
    writeDirectories(tiffFile, {"full"});

    struct Case {
        char const* what;
        Vell::FileSpecifier file;
    };
    Case const refused[] = {
        {"missing file", VellTest::pathSpec(dir.file("missing.tif"))},
        {"a directory", VellTest::pathSpec(dir.path())},
        {"a pipe (would block)", VellTest::pathSpec(fifo)},
        {"text", VellTest::pathSpec(notTiff)},
        {"one-byte path", VellTest::pathSpec("")},
        {"file reference", Vell::FileSpecifier(Vell::AsciiStringBuffer(tiffFile.c_str()),
                                               Vell::FileSpecifier::kFileReference)},
    };
    for (Case const& c : refused)
        EXPECT_EQ(codec.isDecodableFile(c.file, nullptr), Vell::ImageFormatCodec::kNotThisFormat) << c.what;
    EXPECT_NE(codec.isDecodableFile(VellTest::pathSpec(tiffFile), nullptr), Vell::ImageFormatCodec::kNotThisFormat);
}

TEST_F(TiffCodec, CountsFullImagesFirstAndReducedOnesOnlyWhenNothingElseIsThere)
{
    struct Case {
        char const* what;
        std::vector<std::string> directories;
        int frames;
        bool fatal;
        int calls;   // how many directories the test was asked about
    };
    // With two thumbnails the first pass asks about both and counts none, then the second asks
    // again and takes both: 2 frames, 4 calls. With full, fatal, full the count stops at the
    // second directory: 1 frame, 2 calls, and the third is not asked about.
    Case const cases[] = {
        {"thumbnail then full image", {"thumb", "full"}, 1, false, 2},
        {"only reduced images: a second pass takes them", {"thumb", "thumb"}, 2, false, 4},
        {"three full images", {"full", "full", "full"}, 3, false, 3},
        {"a fatal directory ends the first pass", {"full", "fatal", "full"}, 1, true, 2},
        {"no second pass after a fatal directory", {"thumb", "fatal", "thumb"}, 0, true, 2},
    };
    for (Case const& c : cases) {
        // All cases share this name; each one closes its file before the next rewrites it.
        std::string const path = dir.file("dirs.tif");
        writeDirectories(path, c.directories);
        TIFF* tif = XTIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        // Drops the calls of the previous case, which would otherwise be counted with this one's.
        gCalls.clear();
        bool fatal = false;
        EXPECT_EQ(TiffFormatCodec::countFrames(tif, true, fakeDirectoryTest, fatal), c.frames) << c.what;
        EXPECT_EQ(fatal, c.fatal) << c.what;
        ASSERT_EQ(static_cast<int>(gCalls.size()), c.calls) << c.what;
        // Calls from index n on belong to the second pass, which starts again at directory 0. For
        // two thumbnails the directories run 0, 1, 0, 1 and includeReduced runs false, false,
        // true, true.
        for (std::size_t i = 0; i < gCalls.size(); ++i) {
            std::size_t const n = c.directories.size();
            EXPECT_EQ(gCalls[i].directory, static_cast<int>(i % n)) << c.what;
            EXPECT_EQ(gCalls[i].includeReduced, i >= n) << c.what;
            // The true given to countFrames must reach the directory test unchanged.
            EXPECT_TRUE(gCalls[i].lzw);
        }
        XTIFFClose(tif);
    }
}

} // namespace
