// The MrSID codec: its fixed answers, which files reach the MrSID reader, the layouts it can
// decode, registration with a session and the names the library exports.

#include "InternalFormats/MrSID/MrSidFormatCodec.h"
#include "TestSupport.h"
#include "Vell/DataModel.h"
#include "Vell/Geometry.h"
#include "Vell/ReadImageFileInterface.h"
#include "Vell/StringBuffer.h"
#include "mrsid/lti_image.h"
#include "mrsid/lti_pixel.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

namespace {

// Shared by the plain tests and opensFile. Its address matters too: an opened file must report
// this very object as its codec.
MrSidFormatCodec const codec;

// An image with nothing but a pixel layout.
class LayoutImage : public DororoDire::LTIImage {
public:
    // The checks here have to be EXPECT: gtest's fatal ASSERT macros contain a return statement
    // that a constructor cannot hold.
    LayoutImage(DororoDire::LTIColorSpace space, unsigned short bands, DororoDire::LTIDataType type)
    {
        EXPECT_EQ(initialize(), 0u);
        EXPECT_EQ(setPixelProps(DororoDire::LTIPixel(space, bands, type)), 0u);
    }
    long long getPhysicalFileSize() const override { return 0; }
};

// Whether asking the codec about `path` opens the file.
bool opensFile(std::string const& path)
{
    // Non-blocking, so that the read below fails at once when no event is queued. A blocking
    // descriptor would hang the test for every name the codec turns down unopened.
    int const fd = inotify_init1(IN_NONBLOCK);
    EXPECT_GE(fd, 0);
    // The watch starts only after the caller has written and closed the file, so the opening done
    // by the writer is not counted.
    EXPECT_GE(inotify_add_watch(fd, path.c_str(), IN_OPEN), 0) << path;
    // The answer is the same whether the codec stops at the name or the reader rejects the
    // content, so the queued open event is what tells the two apart.
    EXPECT_EQ(codec.isDecodableFile(VellTest::pathSpec(path), nullptr), Vell::ImageFormatCodec::kNotThisFormat)
        << path;
    // One event must fit whole, or read fails with EINVAL and an opened file would look unopened.
    char events[4096];
    bool const opened = read(fd, events, sizeof events) > 0;
    close(fd);
    return opened;
}

} // namespace

TEST(MrSidCodec, FixedAnswers)
{
    unsigned int a = 0, b = 0, c = 0;
    // The third number repeats the return value, 103, so the two must change together.
    EXPECT_EQ(codec.getLibVersionInfo(a, b, c), 103u);
    EXPECT_EQ(a, 2u);
    EXPECT_EQ(b, 0u);
    EXPECT_EQ(c, 103u);
    EXPECT_EQ(codec.getApiVersionInfo(a, b), 6u);
    // `a` still holds 2 from the library version, so finding 6 shows that this call wrote it.
    EXPECT_EQ(a, 6u);
    EXPECT_EQ(b, 0u);
    EXPECT_EQ(mrsidApiVersion()->majorVersion(), 6);
    EXPECT_EQ(mrsidApiVersion()->minorVersion(), 0);
    // Compares pointers: two calls must give the same object, not two equal ones.
    EXPECT_EQ(mrsidApiVersion(), mrsidApiVersion());
    EXPECT_EQ(codec.codecCapability(), Vell::ImageFormatCodec::kDecode);
    // Even a name ending in .sid gets false here, although isDecodableFile goes by that ending.
    EXPECT_FALSE(codec.isValidFileName(VellTest::pathSpec("x.sid")));
    EXPECT_EQ(codec.getFormatDecodabilityType(), 0);
    EXPECT_EQ(codec.getFormatOrganization(), 0);
    EXPECT_EQ(codec.getFormatFrameType(), 0);
    // Walks the enumerators by number: of 0 to 6 only 1 may answer true, so renumbering the
    // enumeration breaks this check.
    for (int feature = 0; feature <= 6; ++feature)
        EXPECT_EQ(codec.isFormatFeature(static_cast<Vell::ImageFormatCodec::FormatFeature>(feature)), feature == 1);
    // The same walk over the property identifiers 0 to 16, where 7 alone is supported.
    for (int id = 0; id <= 16; ++id)
        EXPECT_EQ(codec.isSupportedProperty(static_cast<Vell::FormatCodecPropertyInterface::PropertyIdentifier>(id),
                                            nullptr),
                  id == 7);
    EXPECT_EQ(codec.getNumExtensions(), 1);
    Vell::AsciiStringBuffer first(""), fifth("");
    codec.getExtensionText(0, first);
    // Index 5 lies beyond the single extension and must still give the text of index 0 rather than
    // fail.
    codec.getExtensionText(5, fifth);
    EXPECT_EQ(VellTest::text(first), VellTest::text(fifth));
    // 8-bit gray is a layout the codec can decode, so the refusal below is about encoding and not
    // about the layout.
    Vell::DataModel const gray(Vell::DataModelAttributes::kRgbGrayModel, Vell::DataModelAttributes::kDataTypeUnsigned,
                               Vell::DataModelAttributes::kBits8);
    EXPECT_FALSE(codec.isEncodableImage(gray, Vell::Size(1, 1)));
    EXPECT_EQ(codec.writeImage(), nullptr);
}

TEST(MrSidCodec, OnlyPlainPathsEndingInSidReachTheReader)
{
    VellTest::TempDir dir;
    // The array has a ninth byte, the terminator, which is why the write below passes a length of
    // 8.
    char const mg3[] = "msid\x03\x00\x1a\x74";
    struct Case {
        char const* name;
        bool reaches;
    };
    Case const cases[] = {
        {"image.sid", true}, {"image.SID", true}, {"image.Sid", true},
        {"image.sid2", false}, {"image", false}, {"image.sid.tif", false},
    };
    for (Case const& c : cases) {
        std::string const path = dir.file(c.name);
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before opensFile starts to watch it.
        std::ofstream(path, std::ios::binary).write(mg3, 8);
        EXPECT_EQ(opensFile(path), c.reaches) << c.name;
    }
    // A file reference naming a .sid file, an empty specifier, a missing file and a directory.
    EXPECT_EQ(codec.isDecodableFile(Vell::FileSpecifier(Vell::AsciiStringBuffer(dir.file("image.sid").c_str()),
                                                        Vell::FileSpecifier::kFileReference),
                                    nullptr),
              Vell::ImageFormatCodec::kNotThisFormat);
    EXPECT_EQ(codec.isDecodableFile(Vell::FileSpecifier(), nullptr), Vell::ImageFormatCodec::kNotThisFormat);
    EXPECT_EQ(codec.isDecodableFile(VellTest::pathSpec(dir.file("missing.sid")), nullptr),
              Vell::ImageFormatCodec::kNotThisFormat);
    // The directory's name passes the ending test, so it has to be turned down by a later step.
    std::string const folder = dir.file("folder.sid");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    EXPECT_EQ(codec.isDecodableFile(VellTest::pathSpec(folder), nullptr), Vell::ImageFormatCodec::kNotThisFormat);
    // Each entry spoils one thing: the case of the letters, the fifth byte (0 or 4 in place of 3),
    // or the length. The explicit 8 keeps the zero bytes, at which a plain literal would end.
    for (std::string const& bytes : {std::string("MSID\x03\x00\x1a\x74", 8), std::string("msid\x00\x00\x1a\x74", 8),
                                    std::string("msid\x04\x00\x1a\x74", 8), std::string("msi")}) {
        std::string const path = dir.file("other.sid");
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        EXPECT_EQ(codec.isDecodableFile(VellTest::pathSpec(path), nullptr), Vell::ImageFormatCodec::kNotThisFormat);
    }

    // A file the reader cannot initialise opens as a read file without a frame.
    Vell::FileSpecifier const spec = VellTest::pathSpec(dir.file("image.sid"));
    // openImage does not refuse the eight-byte file that isDecodableFile rejects. The failure
    // shows only as a null frame, so callers must check getFrame and not just the opened file.
    std::unique_ptr<Vell::ReadImageFileInterface> open(codec.openImage(&spec));
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->formatCodec(), &codec);
    EXPECT_EQ(VellTest::text(open->fileName()->string()), dir.file("image.sid"));
    // The count stays 1 although frame 0 is null, so it does not promise a usable frame.
    EXPECT_EQ(open->numFrames(), 1);
    EXPECT_EQ(open->numFilesInClosureSet(), 1);
    // Member 3 of a set of one still names the file itself.
    EXPECT_EQ(VellTest::text(open->getClosureSetMember(3).string()), dir.file("image.sid"));
    EXPECT_EQ(open->getFrame(0), nullptr);
    std::unique_ptr<Vell::ReadImageFileInterface> clone(codec.cloneOpenImage(open.get()));
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(VellTest::text(clone->fileName()->string()), dir.file("image.sid"));
    EXPECT_EQ(codec.cloneOpenImage(nullptr), nullptr);
    EXPECT_EQ(codec.openImage(nullptr), nullptr);
}

TEST(MrSidCodec, DecodableLayouts)
{
    using DororoDire::LTIColorSpace;
    using DororoDire::LTIDataType;
    struct Case {
        char const* what;
        LTIColorSpace space;
        unsigned short bands;
        LTIDataType type;
        // Passed beside the image, since decodability takes the lock as a separate argument.
        bool locked;
        Vell::ImageFormatCodec::Decodability answer;
    };
    auto const yes = Vell::ImageFormatCodec::kDecodable;
    auto const no = Vell::ImageFormatCodec::kFormatNotDecodable;
    // Sixteen bits are accepted for gray but not for RGB, and the lock alone turns the first row's
    // yes into a no.
    Case const cases[] = {
        {"gray 8", LTIColorSpace::Gray, 1, LTIDataType::Uint8, false, yes},
        {"gray 16", LTIColorSpace::Gray, 1, LTIDataType::Uint16, false, yes},
        {"RGB 8", LTIColorSpace::RGB, 3, LTIDataType::Uint8, false, yes},
        {"locked gray 8", LTIColorSpace::Gray, 1, LTIDataType::Uint8, true, no},
        {"RGB 16", LTIColorSpace::RGB, 3, LTIDataType::Uint16, false, no},
        {"gray signed 16", LTIColorSpace::Gray, 1, LTIDataType::Sint16, false, no},
        {"gray float", LTIColorSpace::Gray, 1, LTIDataType::Float32, false, no},
        {"multiband 8", LTIColorSpace::Multiband, 4, LTIDataType::Uint8, false, no},
        {"CMYK 8", LTIColorSpace::FourColor, 4, LTIDataType::Uint8, false, no},
    };
    for (Case const& c : cases) {
        // The image has a layout but no file or pixels behind it, so the answer has to come from
        // the pixel properties and the flag.
        LayoutImage const image(c.space, c.bands, c.type);
        EXPECT_EQ(MrSidFormatCodec::decodability(image, c.locked), c.answer) << c.what;
    }
}

using MrSidCodecSession = VellTest::SessionTest;

TEST_F(MrSidCodecSession, Registers)
{
    EXPECT_TRUE(session->isCompatibleFormatCodec(mrsidApiVersion()));
    MrSidFormatCodec registered;
    EXPECT_TRUE(session->registerFormatCodec(registered));
    // A new codec takes the last place, hence the count less one. Comparing addresses shows that
    // the session keeps the object it was given and not a copy.
    EXPECT_EQ(session->getCodecAt(session->numberOfRegisteredCodecs() - 1), &registered);
}

TEST(MrSidCodec, ExportsItsVersionGetterAndNoStub)
{
    Dl_info info;
    // Finds the binary that holds the getter, so the test needs no path to it. dladdr returns 0 on
    // failure, unlike most calls of its kind.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&mrsidApiVersion), &info), 0);
    // -D reads the dynamic symbol table, which is what other binaries can link to, and
    // --defined-only drops the symbols the library merely imports.
    std::string const command = std::string("nm -D --defined-only ") + info.dli_fname;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string symbols;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        symbols.append(buffer, n);
    pclose(pipe);
    // The space before and the newline after make this a match of the whole name, so a C++-mangled
    // form of the getter would not pass.
    EXPECT_NE(symbols.find(" mrsidApiVersion\n"), std::string::npos);
    // No delimiters here: the name may not occur even inside a longer symbol.
    EXPECT_EQ(symbols.find("GTIFGetOGISDefn"), std::string::npos);
    EXPECT_EQ(symbols.find("GTIFSetFromOGISDefn"), std::string::npos);
}
