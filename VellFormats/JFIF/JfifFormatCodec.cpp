// The format codec of JPEG images in the JFIF layout.
#include "VellFormats/JFIF/JfifFormatCodec.h"

#include "Vell/DataModel.h"
#include "Vell/FileIdentity.h"
#include "Vell/FileSpecifier.h"
#include "Vell/FormatCodecExceptions.h"
#include "Vell/Geometry.h"
#include "Vell/VELLException.h"
#include "VellFormats/Correlation/CorrelationPropertySetIterator.h"
#include "VellFormats/Correlation/SideFileAccess.h"
#include "VellFormats/JFIF/JfifDecompressor.h"
#include "VellFormats/JFIF/JfifProperties.h"
#include "VellFormats/JFIF/JfifReadFile.h"
#include "VellFormats/JFIF/JfifWriteFile.h"
#include "VellFormats/VellResourceFinder.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

using Attributes = Vell::DataModelAttributes;

// The codec's version record: the fourth to sixth fields are its version.
char const szBuildSentinal[] = ",6,0,1,1,103,19,JfifFormatCodec,VELLIANTHEBUILD";

// String resource ids, resolved by VellResourceFinder when a text is asked for. The second
// extension has an id out of sequence because 7104 to 7111 belong to the properties' names and
// descriptions.
constexpr unsigned int kFormatNameId = 7100;
constexpr unsigned int kDescriptionId = 7101;
constexpr unsigned int kCopyrightId = 7102;
constexpr unsigned int kExtensionId = 7103;
constexpr unsigned int kSecondExtensionId = 7112;

// Sides a JPEG frame header can hold.
constexpr int kSideLimit = 65535;

// The single version object of this module. jfifApiVersion hands out its address and
// getApiVersionInfo reads it, so the module keeps ownership and a caller must not delete it.
JfifFormatCodecApiVersion gJfifVersion;

// Closes what JfifLocal::openFile opened. As the deleter of a unique_ptr it runs on each way out
// of the probe, exceptions included, and is not called for a null pointer.
struct CloseFile {
    void operator()(std::FILE* file) const { Vell::closeRegularFile(file); }
};

// Shared by both named-file overloads of openImage; a null finder means the caller gave none. The
// image itself is not opened here, so a missing file shows only when a frame is requested.
Vell::ReadImageFileInterface* openWithSideFiles(JfifFormatCodec const& codec, Vell::FileSpecifier const* file,
                                                Vell::FindFileInterface* finder)
{
    if (file == nullptr)
        return nullptr;
    auto correlations =
        std::make_unique<CorrelationPropertySetIterator>(CorrelationPropertySetIterator::kRead, codec, *file, finder);
    // A set without properties is dropped, so the read file gets a null pointer and its frames
    // skip the side-file work.
    if (correlations->numProperties() == 0)
        correlations.reset();
    // Ownership passes in two steps. The read file takes the raw pointer into its own unique_ptr,
    // and only after its constructor has returned does the local one let go. If the allocation or
    // the copy of the specifier throws, the local pointer still owns the set and deletes it;
    // releasing earlier would leak it.
    auto readFile = std::make_unique<JfifReadFile>(codec, *file, correlations.get());
    correlations.release();
    return readFile.release();
}

} // namespace

namespace JfifLocal {

bool isSameString(Vell::StringBuffer const& a, Vell::StringBuffer const& b)
{
    // Comparing type and length first lets the byte comparison use one count for both buffers.
    // Names of 3 and 4 bytes differ here without a look at their content.
    if (a.type() != b.type() || a.numDataBytes() != b.numDataBytes())
        return false;
    int const count = a.numDataBytes();
    // A count of 0 or less means equal and must not reach memcmp: a negative int would turn into a
    // huge size_t. The comparison is by bytes, so upper and lower case differ.
    return count <= 0 || std::memcmp(a.data(), b.data(), static_cast<std::size_t>(count)) == 0;
}

std::FILE* openFile(Vell::StringBuffer const& name)
{
    return Vell::openRegularStream(Vell::singleByteText(name));
}

} // namespace JfifLocal

JfifFormatCodecApiVersion::~JfifFormatCodecApiVersion() = default;

// C linkage keeps the exported name unmangled, so it can be looked up by its plain text.
extern "C" Vell::FormatCodecApiVersionInterface* jfifApiVersion() { return &gJfifVersion; }

JfifFormatCodec::JfifFormatCodec() = default;

JfifFormatCodec::~JfifFormatCodec() = default;

// Takes the numbers from the version record by stepping from comma to comma; atoi stops at the
// comma after each number. The searches are not checked for null, so the record must keep at least
// six commas. Returns the build number as well as storing it.
unsigned int JfifFormatCodec::getLibVersionInfo(unsigned int& major, unsigned int& minor, unsigned int& build) const
{
    char const* field = szBuildSentinal;
    // The record begins with a comma, so the first step lands on 6, the second on 0 and the third
    // on the 1 that is the major version. The two steps below then give minor 1 and build 103.
    for (int i = 0; i < 3; ++i)
        field = std::strchr(field, ',') + 1;
    major = static_cast<unsigned int>(std::atoi(field));
    field = std::strchr(field, ',') + 1;
    minor = static_cast<unsigned int>(std::atoi(field));
    field = std::strchr(field, ',') + 1;
    build = static_cast<unsigned int>(std::atoi(field));
    return build;
}

// Reports the contract version held by gJfifVersion, not the codec's own version from the record;
// the major number is also the return value.
unsigned int JfifFormatCodec::getApiVersionInfo(unsigned int& major, unsigned int& minor) const
{
    major = static_cast<unsigned int>(gJfifVersion.majorVersion());
    minor = static_cast<unsigned int>(gJfifVersion.minorVersion());
    return major;
}

int JfifFormatCodec::codecCapability() const { return kDecode | kEncode; }

bool JfifFormatCodec::isValidFileName(Vell::FileSpecifier const& name) const
{
    return SideFile::canCreateFile(Vell::singleByteText(name.string()));
}

Vell::ImageFormatCodec::DecodabilityType JfifFormatCodec::getFormatDecodabilityType() const { return kByContent; }

Vell::ImageFormatCodec::FormatOrganization JfifFormatCodec::getFormatOrganization() const
{
    return kDefaultOrganization;
}

Vell::ImageFormatCodec::FrameType JfifFormatCodec::getFormatFrameType() const { return kDefaultFrameType; }

// kStreaming announces the overloads of openImage and writeImage that take a data stream.
bool JfifFormatCodec::isFormatFeature(FormatFeature feature) const
{
    return feature == kFeature1 || feature == kStreaming;
}

// The standard properties are known by identifier alone and their name is ignored. Codec-specific
// ones share one identifier, so there the name decides.
bool JfifFormatCodec::isSupportedProperty(Vell::FormatCodecPropertyInterface::PropertyIdentifier id,
                                          Vell::StringBuffer* name) const
{
    switch (id) {
    case Vell::FormatCodecPropertyInterface::kCompression:
    case Vell::FormatCodecPropertyInterface::kDensity:
    case Vell::FormatCodecPropertyInterface::kCorrelation:
        return true;
    case Vell::FormatCodecPropertyInterface::kCodecSpecific: {
        // Without a name a codec-specific property cannot be told from another, so the answer is
        // no.
        if (name == nullptr)
            return false;
        Vell::StringBuffer comment;
        // The name is loaded from the resources for each question, so it is the same text that
        // JfifComment gives itself in its constructor.
        VellResourceFinder::formatLoadString(JfifPropertyName::kComment, comment);
        return JfifLocal::isSameString(*name, comment);
    }
    default:
        return false;
    }
}

bool JfifFormatCodec::getJfifPropertyName(JfifPropertyIdentifier id, Vell::StringBuffer& name) const
{
    if (id == kJfifComment)
        return VellResourceFinder::formatLoadString(JfifPropertyName::kComment, name);
    if (id == kJfifProgressiveOutput)
        return VellResourceFinder::formatLoadString(JfifPropertyName::kProgressive, name);
    return false;
}

int JfifFormatCodec::getNumExtensions() const { return 2; }

// Index 0 gives the first extension and any other index the second; the index is not checked
// against getNumExtensions.
void JfifFormatCodec::getExtensionText(int index, Vell::StringBuffer& text) const
{
    VellResourceFinder::formatLoadString(index == 0 ? kExtensionId : kSecondExtensionId, text);
}

bool JfifFormatCodec::getFormatName(Vell::StringBuffer& text) const
{
    return VellResourceFinder::formatLoadString(kFormatNameId, text);
}

bool JfifFormatCodec::getDescriptionText(Vell::StringBuffer& text) const
{
    return VellResourceFinder::formatLoadString(kDescriptionId, text);
}

bool JfifFormatCodec::getCopyrightText(Vell::StringBuffer& text) const
{
    return VellResourceFinder::formatLoadString(kCopyrightId, text);
}

// Tests from cheap to costly: kind of specifier, opening, four bytes of signature, then a full
// header read by libjpeg. Failures up to the signature mean another format; after it the file
// counts as a JPEG that could not be read.
Vell::ImageFormatCodec::Decodability JfifFormatCodec::isDecodableFile(Vell::FileSpecifier const& file,
                                                                      Vell::FindFileInterface*) const
{
    // Only paths can be probed. A name of at most one byte has no room for a character beside a
    // terminating zero.
    if (file.type() != Vell::FileSpecifier::kPath || file.string().numDataBytes() <= 1)
        return kNotThisFormat;
    std::unique_ptr<std::FILE, CloseFile> const stdioFile(JfifLocal::openFile(file.string()));
    if (stdioFile == nullptr)
        return kNotThisFormat;
    unsigned char start[4];
    // Three bytes are compared but four are required, so a file of three bytes or fewer is refused
    // even if they match.
    if (std::fread(start, 1, sizeof start, stdioFile.get()) < sizeof start)
        return kNotThisFormat;
    // A start-of-image marker followed by the start of another marker.
    if (start[0] != 0xFF || start[1] != 0xD8 || start[2] != 0xFF)
        return kNotThisFormat;
    // The decompressor reads from the current position and libjpeg insists on the start-of-image
    // marker first, so the four bytes just read must be given back.
    std::rewind(stdioFile.get());
    // Huffman and arithmetic coding alike: the libjpeg linked decodes both. A header that does not
    // read, 12-bit samples included, is a failed read.
    try {
        // Declared inside the try block, so it is destroyed before the file it borrows, also when
        // its constructor throws.
        JfifDecompressor decompressor(stdioFile.get());
        return decompressor.headerComplete() ? kDecodable : kFormatNotDecodable;
    } catch (Vell::VELLException* e) {
        // Library exceptions are thrown as pointers, so whoever catches one owns it and must
        // delete it.
        delete e;
        return kReadFailed;
    } catch (...) {
        // Anything else, such as std::bad_alloc, must not leave a method that only answers a
        // question.
        return kReadFailed;
    }
}

bool JfifFormatCodec::isEncodableImage(Vell::DataModelAttributes const& model, Vell::Size size) const
{
    if (size.width <= 0 || size.width >= kSideLimit || size.height <= 0 || size.height >= kSideLimit)
        return false;
    // Two layouts can be written: gray with 8 of 8 bits used, and RGB in 32-bit pixels with 24 or
    // 32 bits used. RGB packed into 24-bit pixels is refused, as is a 32-bit pixel with 16 bits
    // used.
    Attributes::DataModelType const type = model.dataModelType();
    Attributes::BitsPerPixel const bits = model.bitsPerPixel();
    int const used = model.bitsUsedPerPixel();
    if (type == Attributes::kRgbGrayModel)
        return bits == Attributes::kBits8 && used == 8;
    if (type == Attributes::kRgbModel)
        return bits == Attributes::kBits32 && (used == 24 || used == 32);
    return false;
}

Vell::ReadImageFileInterface* JfifFormatCodec::openImage(Vell::FileSpecifier const* file) const
{
    return openWithSideFiles(*this, file, nullptr);
}

Vell::ReadImageFileInterface* JfifFormatCodec::openImage(Vell::FileSpecifier const* file,
                                                         Vell::FindFileInterface& finder) const
{
    return openWithSideFiles(*this, file, &finder);
}

Vell::WriteImageFileInterface* JfifFormatCodec::writeImage() const { return new JfifWriteFile(*this); }

// Reopens by name, so the clone shares neither file position nor decoder with the original. A
// stream source reports a specifier that is not a path and ends at the null return. Side files are
// looked up anew without a finder, even if the original was opened with one.
Vell::ReadImageFileInterface* JfifFormatCodec::cloneOpenImage(Vell::ReadImageFileInterface const* open) const
{
    if (open == nullptr || open->fileName() == nullptr || open->fileName()->type() != Vell::FileSpecifier::kPath)
        return nullptr;
    Vell::FileSpecifier const file(*open->fileName());
    return openImage(&file);
}

// The stream is passed on as borrowed; the caller owns the returned reader and must keep the
// stream alive longer.
Vell::ReadImageFileInterface* JfifFormatCodec::openImage(Vell::DataStreamInterface* stream) const
{
    if (stream == nullptr)
        return nullptr;
    return new JfifReadFile(*this, stream);
}

Vell::WriteImageFileInterface* JfifFormatCodec::writeImage(Vell::DataStreamInterface* stream) const
{
    if (stream == nullptr)
        return nullptr;
    return new JfifWriteFile(*this, stream);
}
