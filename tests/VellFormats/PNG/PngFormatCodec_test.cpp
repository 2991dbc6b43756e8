// The PNG codec object: identity, names, property support, file-name probing and decodability.
#include "PngTestSupport.h"
#include "TestSupport.h"
#include "Vell/DataModel.h"
#include "Vell/FileSpecifier.h"
#include "Vell/FormatCodecApiVersionInterface.h"
#include "Vell/Geometry.h"
#include "Vell/WriteImageFileInterface.h"
#include "VellFormats/PNG/PngFormatCodec.h"

#include <png.h>

#include <cstdio>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using Attributes = Vell::DataModelAttributes;
using Property = Vell::FormatCodecPropertyInterface;
using PngTest::Bytes;

using VellTest::text;

// Just the model type the codec looks at.
class ModelOnly : public Attributes {
public:
    // isEncodableImage is asked about the model and the image size; the other overrides give fixed
    // values so that the class can be instantiated.
    explicit ModelOnly(DataModelType model) : mModel(model) {}
    BitsPerPixel bitsPerPixel() const override { return kBits8; }
    int bitsUsedPerPixel() const override { return 8; }
    DataModelType dataModelType() const override { return mModel; }
    PixelType pixelType() const override { return kPixel8; }
    DataType dataType() const override { return kDataTypeUnsigned; }
    BitFields bitFields() const override { return kNoBitFields; }
    ChannelOrder channelOrder() const override { return kNoChannelOrder; }

private:
    DataModelType mModel;
};

TEST(PngFormatCodec, IdentityAndTexts)
{
    PngFormatCodec const codec;
    unsigned int major = 0;
    unsigned int minor = 0;
    unsigned int build = 0;
    // The build number is also the return value, hence 103 appears both here and in the out
    // parameter.
    EXPECT_EQ(codec.getLibVersionInfo(major, minor, build), 103u);
    EXPECT_EQ(major, 1u);
    EXPECT_EQ(minor, 1u);
    EXPECT_EQ(build, 103u);
    codec.getApiVersionInfo(major, minor);
    EXPECT_EQ(major, 6u);
    EXPECT_EQ(minor, 0u);
    // The free function must report the same version, 6.0, as the codec's own method.
    ASSERT_NE(pngApiVersion(), nullptr);
    EXPECT_EQ(pngApiVersion()->majorVersion(), 6);
    EXPECT_EQ(pngApiVersion()->minorVersion(), 0);
    EXPECT_EQ(codec.codecCapability(), 0x11);
    EXPECT_EQ(codec.getFormatDecodabilityType(), Vell::ImageFormatCodec::kByContent);
    EXPECT_EQ(codec.getFormatOrganization(), 0);
    EXPECT_EQ(codec.getFormatFrameType(), 0);
    // Of the values 0 to 7, features 0 and 6 are the ones reported as present; the number is
    // printed on failure because the loop shares one check.
    for (int feature = 0; feature <= 7; ++feature)
        EXPECT_EQ(codec.isFormatFeature(static_cast<Vell::ImageFormatCodec::FormatFeature>(feature)),
                  feature == 0 || feature == 6)
            << feature;

    Vell::StringBuffer out;
    EXPECT_EQ(codec.getNumExtensions(), 1);
    // The index is ignored: one extension exists, and an index past it or below zero gives the
    // same text instead of an error.
    for (int index : {0, 1, -3}) {
        codec.getExtensionText(index, out);
        EXPECT_EQ(text(out), "11102");
        EXPECT_EQ(out.type(), Vell::StringBuffer::kMultiByte);
    }
    EXPECT_TRUE(codec.getFormatName(out));
    // The name, the description and the extension come back as numbers written in digits, not as
    // readable words, and a caller has to expect that.
    EXPECT_EQ(text(out), "11100");
    EXPECT_TRUE(codec.getDescriptionText(out));
    EXPECT_EQ(text(out), "11101");
    EXPECT_TRUE(codec.getCopyrightText(out));
    // The codec must pass on libpng's own notice. It is plain single-byte text, while the
    // extension above is multi-byte, so the buffer's type has to change along with its contents.
    EXPECT_EQ(text(out), png_get_copyright(nullptr));
    EXPECT_EQ(out.type(), Vell::StringBuffer::kSingleByte);
    // The byte count includes the terminating null, hence the 1 added to the string's size.
    EXPECT_EQ(out.numDataBytes(), static_cast<int>(std::string(png_get_copyright(nullptr)).size() + 1));

    // A writer for a name; none for a missing stream.
    std::unique_ptr<Vell::WriteImageFileInterface> writer(codec.writeImage());
    EXPECT_NE(writer, nullptr);
    EXPECT_EQ(codec.writeImage(static_cast<Vell::DataStreamInterface*>(nullptr)), nullptr);
    // openImage is overloaded for file specifiers and streams, so a bare nullptr would be
    // ambiguous; the casts pick one overload each. Both give null for null and do not raise.
    EXPECT_EQ(codec.openImage(static_cast<Vell::FileSpecifier const*>(nullptr)), nullptr);
    EXPECT_EQ(codec.openImage(static_cast<Vell::DataStreamInterface*>(nullptr)), nullptr);
}

// The seventeen names, and which of them the codec supports by name.
TEST(PngFormatCodec, PropertyNamesAndSupport)
{
    PngFormatCodec const codec;
    // Indexed by the value of PngIdentifier, so the order matters: entry 0 is the name of
    // identifier 0, and entry 16, 11185, that of the last one. A new identifier needs its entry at
    // the matching place and a higher loop limit.
    unsigned int const names[] = {11105, 11111, 11123, 11137, 11167, 11169, 11139, 11141, 11143,
                                  11145, 11147, 11149, 11151, 11153, 11155, 11157, 11185};
    for (int id = 0; id <= 16; ++id) {
        auto const pngId = static_cast<PngFormatCodec::PngIdentifier>(id);
        Vell::StringBuffer name;
        ASSERT_TRUE(codec.getPngPropertyName(pngId, name)) << id;
        EXPECT_EQ(text(name), std::to_string(names[id]));
        EXPECT_TRUE(codec.isSupportedProperty(pngId));
        // A property can be asked for by its identifier or by its name under kCodecSpecific, and
        // both ways must agree.
        EXPECT_TRUE(codec.isSupportedProperty(Property::kCodecSpecific, &name)) << id;
    }
    // A failed lookup must leave the caller's buffer as it was. 17 and -1 are the values just
    // outside the valid range 0 to 16.
    Vell::StringBuffer untouched = PngTest::multiByte("keep");
    EXPECT_FALSE(codec.getPngPropertyName(static_cast<PngFormatCodec::PngIdentifier>(17), untouched));
    EXPECT_EQ(text(untouched), "keep");
    EXPECT_FALSE(codec.isSupportedProperty(static_cast<PngFormatCodec::PngIdentifier>(17)));
    EXPECT_FALSE(codec.isSupportedProperty(static_cast<PngFormatCodec::PngIdentifier>(-1)));

    struct Case {
        Property::PropertyIdentifier id;
        char const* name;
        bool supported;
    };
    // The name counts under kCodecSpecific, where a missing one means no. The general identifiers
    // are answered without a name, and a valid name does not help one that is unsupported:
    // kDataOrganization with 11185 is still refused.
    Case const cases[] = {
        {Property::kCodecSpecific, "11185", true},
        {Property::kCodecSpecific, "11103", false},  // transparency is asked by identifier
        {Property::kCodecSpecific, nullptr, false},
        {Property::kCompression, nullptr, true},
        {Property::kDensity, nullptr, true},
        {Property::kTransparency, nullptr, true},
        {Property::kCorrelation, nullptr, true},
        {Property::kColor, nullptr, true},
        {Property::kAssociation, nullptr, false},
        {Property::kDataOrganization, "11185", false},
    };
    for (Case const& c : cases) {
        Vell::StringBuffer name = PngTest::multiByte(c.name != nullptr ? c.name : "");
        // A null pointer is passed where the case has no name, which is a different question from
        // passing an empty name.
        EXPECT_EQ(codec.isSupportedProperty(c.id, c.name != nullptr ? &name : nullptr), c.supported)
            << c.id << " " << (c.name != nullptr ? c.name : "null");
    }
    // Single-byte texts are other names.
    Vell::AsciiStringBuffer single("11185");
    EXPECT_FALSE(codec.isSupportedProperty(Property::kCodecSpecific, &single));
}

TEST(PngFormatCodec, EncodableImagesAndFileNames)
{
    PngFormatCodec const codec;
    // One by one is the smallest image accepted. The answer needs both a suitable model and two
    // positive sides; the three refusals below each break one of these conditions.
    EXPECT_TRUE(codec.isEncodableImage(ModelOnly(Attributes::kRgbModel), Vell::Size(1, 1)));
    EXPECT_TRUE(codec.isEncodableImage(ModelOnly(Attributes::kBitonalModel), Vell::Size(3, 2)));
    EXPECT_FALSE(codec.isEncodableImage(ModelOnly(Attributes::kPlainDataModel), Vell::Size(3, 2)));
    EXPECT_FALSE(codec.isEncodableImage(ModelOnly(Attributes::kRgbModel), Vell::Size(0, 2)));
    EXPECT_FALSE(codec.isEncodableImage(ModelOnly(Attributes::kRgbModel), Vell::Size(2, -1)));

    VellTest::TempDir dir;
    std::string const existing = dir.file("there.png");
    // The bytes are known so that the test can tell whether the probe touched the file: a name
    // already in use must be refused without emptying or altering what is there.
    PngTest::writeFile(existing, Bytes{1, 2, 3});
    EXPECT_FALSE(codec.isValidFileName(VellTest::pathSpec(existing)));
    EXPECT_EQ(PngTest::readFile(existing), (Bytes{1, 2, 3}));
    std::string const fresh = dir.file("new.png");
    EXPECT_TRUE(codec.isValidFileName(VellTest::pathSpec(fresh)));
    struct stat info;
    // stat fails when nothing has that name, so a nonzero result proves that no file was left by
    // the successful probe.
    EXPECT_NE(stat(fresh.c_str(), &info), 0) << "the probe leaves nothing behind";
    // The directory does not exist, so no file could be created under this name.
    EXPECT_FALSE(codec.isValidFileName(VellTest::pathSpec(dir.file("missing/new.png"))));
    EXPECT_FALSE(codec.isValidFileName(VellTest::pathSpec("")));
}

TEST(PngFormatCodec, DecodabilityOfFiles)
{
    PngFormatCodec const codec;
    VellTest::TempDir dir;
    Bytes const good = PngTest::encode(PngTest::randomImage(3, 2, PNG_COLOR_TYPE_RGB, 8, 1));
    Bytes const signature(good.begin(), good.begin() + 8);
    // Signature and IHDR, 8 + 25 bytes, with nothing after them. A correct header alone is not
    // enough to be called decodable.
    Bytes afterHeader(good.begin(), good.begin() + 33);
    Bytes crcBroken = good;
    // The IHDR data ends at byte 28 and its CRC takes bytes 29 to 32. The header fields stay
    // correct, so it is the checksum that gives the fault away.
    crcBroken[29] ^= 0x01;  // IHDR's CRC
    std::string const textFile = "not a picture, merely words\n";

    struct Case {
        char const* what;
        char const* name;
        Bytes bytes;
        Vell::ImageFormatCodec::Decodability answer;
    };
    // The first eight bytes draw the line between the two refusals. A file with the full signature
    // is taken for a PNG, and later trouble is reported as kReadFailed. One without it, even if
    // just a byte short, is kNotThisFormat. The file's name plays no part in the answer.
    Case const cases[] = {
        {"a PNG", "good.png", good, Vell::ImageFormatCodec::kDecodable},
        {"a PNG under another name", "good.dat", good, Vell::ImageFormatCodec::kDecodable},
        {"the signature alone", "signature.png", signature, Vell::ImageFormatCodec::kReadFailed},
        {"cut after the header", "header.png", afterHeader, Vell::ImageFormatCodec::kReadFailed},
        {"a header with a bad CRC", "crc.png", crcBroken, Vell::ImageFormatCodec::kReadFailed},
        {"text named .png", "text.png", Bytes(textFile.begin(), textFile.end()), Vell::ImageFormatCodec::kNotThisFormat},
        {"fewer than eight bytes", "short.png", Bytes(good.begin(), good.begin() + 7), Vell::ImageFormatCodec::kNotThisFormat},
        {"empty", "empty.png", Bytes(), Vell::ImageFormatCodec::kNotThisFormat},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        std::string const path = dir.file(c.name);
        PngTest::writeFile(path, c.bytes);
        EXPECT_EQ(codec.isDecodableFile(VellTest::pathSpec(path), nullptr), c.answer);
    }
    // Something that cannot be read as a file at all, be it missing, a directory or an empty path,
    // is answered with kNotThisFormat and not with kReadFailed or an exception.
    EXPECT_EQ(codec.isDecodableFile(VellTest::pathSpec(dir.file("missing.png")), nullptr),
              Vell::ImageFormatCodec::kNotThisFormat);
    EXPECT_EQ(codec.isDecodableFile(VellTest::pathSpec(dir.path()), nullptr), Vell::ImageFormatCodec::kNotThisFormat)
        << "a directory";
    EXPECT_EQ(codec.isDecodableFile(VellTest::pathSpec(""), nullptr), Vell::ImageFormatCodec::kNotThisFormat);
    // Points at good.png, written by the loop above and found decodable there. What differs is the
    // kind of specifier, so the refusal is due to kFileReference and not to the contents.
    Vell::FileSpecifier const reference(Vell::AsciiStringBuffer(dir.file("good.png").c_str()),
                                        Vell::FileSpecifier::kFileReference);
    EXPECT_EQ(codec.isDecodableFile(reference, nullptr), Vell::ImageFormatCodec::kNotThisFormat);
}

} // namespace
