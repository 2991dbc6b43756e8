// The format codec of PNG files.
#include "VellFormats/PNG/PngFormatCodec.h"

#include "Vell/DataModel.h"
#include "Vell/FileIdentity.h"
#include "Vell/FileSpecifier.h"
#include "Vell/Geometry.h"
#include "VellFormats/Correlation/CorrelationPropertySetIterator.h"
#include "VellFormats/Correlation/SideFileAccess.h"
#include "VellFormats/PNG/PngChunkSource.h"
#include "VellFormats/PNG/PngLocal.h"
#include "VellFormats/PNG/PngReadFile.h"
#include "VellFormats/PNG/PngWriteFile.h"
#include "VellFormats/SourceBytes.h"
#include "VellFormats/VellResourceFinder.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

// The codec's version record: the fourth to sixth fields are its version.
char const szBuildSentinal[] = ",6,0,1,1,103,19,PngFormatCodec,VELLIANTHEBUILD";

constexpr unsigned int kFormatNameId = 11100;
constexpr unsigned int kDescriptionId = 11101;
constexpr unsigned int kExtensionId = 11102;

// Both the bytes isDecodableFile consumes and the count probeHeader reports to libpng; if the two
// differed, libpng would take up the file at the wrong place.
constexpr std::size_t kSignatureBytes = 8;

// The one instance behind both pngApiVersion and getApiVersionInfo, so the two report the same
// version. It is static, so callers of pngApiVersion must not delete it.
PngFormatCodecApiVersion gPngVersion;

struct CloseFile {
    void operator()(std::FILE* file) const { Vell::closeRegularFile(file); }
};

// Common path of the openImage overloads that take a file; the one without a finder passes null
// here.
Vell::ReadImageFileInterface* openWithSideFiles(PngFormatCodec const& codec, Vell::FileSpecifier const* file,
                                                Vell::FindFileInterface* finder)
{
    if (file == nullptr)
        return nullptr;
    auto correlations =
        std::make_unique<CorrelationPropertySetIterator>(CorrelationPropertySetIterator::kRead, codec, *file, finder);
    // An empty set is dropped, so the read file gets a null pointer rather than a set with no
    // properties.
    if (correlations->numProperties() == 0)
        correlations.reset();
    // The read file owns the set from its first member on, also when reading the header fails.
    return new PngReadFile(codec, *file, correlations.release());
}

// The test's libpng errors end the test; they are not the reader's exceptions.
void probeError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// A warning does not decide the answer: the probe reads on, and libpng's default printing is kept
// quiet.
void probeWarning(png_structp, png_const_charp) {}

// Reads the chunks before the image data of a file whose signature was read, each held to what the
// file holds. Only plain values, the source and the budget live across the jump; after it they are
// only destroyed.
Vell::ImageFormatCodec::Decodability probeHeader(std::FILE* file)
{
    // The bytes left are counted after the signature has been consumed, so the count starts at the
    // first chunk header, where libpng's first read through this source also starts.
    PngChunkSource source(file, SourceBytes::left(file));
    PngLocal::MemoryBudget budget;
    png_structp png = PngLocal::createReader(&budget, probeError, probeWarning);
    if (png == nullptr)
        return Vell::ImageFormatCodec::kNotThisFormat;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return Vell::ImageFormatCodec::kNotThisFormat;
    }
    // Set before setjmp so that a jump out of png_read_info leaves kReadFailed as the answer. It
    // is volatile because a plain local changed after setjmp has an indeterminate value once
    // longjmp returns there.
    volatile int answer = Vell::ImageFormatCodec::kReadFailed;
    if (setjmp(png_jmpbuf(png)) == 0) {
        // The file already stands past the signature; without this call libpng would look for it
        // in the first chunk's bytes.
        png_set_sig_bytes(png, static_cast<int>(kSignatureBytes));
        png_set_read_fn(png, &source, PngChunkSource::read_data);
        png_read_info(png, info);
        // A header that reads well but names another filter or compression method is told apart
        // from a damaged one: kFormatNotDecodable instead of kReadFailed.
        bool const decodable = png_get_filter_type(png, info) == PNG_FILTER_TYPE_BASE &&
                               png_get_compression_type(png, info) == PNG_COMPRESSION_TYPE_BASE;
        answer = decodable ? Vell::ImageFormatCodec::kDecodable : Vell::ImageFormatCodec::kFormatNotDecodable;
    }
    // Reached both after a normal read and after a jump, so the structs are freed once on either
    // path.
    png_destroy_read_struct(&png, &info, nullptr);
    return static_cast<Vell::ImageFormatCodec::Decodability>(answer);
}

} // namespace

PngFormatCodecApiVersion::~PngFormatCodecApiVersion() = default;

extern "C" Vell::FormatCodecApiVersionInterface* pngApiVersion() { return &gPngVersion; }

PngFormatCodec::PngFormatCodec() = default;

PngFormatCodec::~PngFormatCodec() = default;

unsigned int PngFormatCodec::getLibVersionInfo(unsigned int& major, unsigned int& minor, unsigned int& build) const
{
    // The record begins with a comma, so its first field is empty. Three steps pass that field,
    // "6" and "0"; atoi then stops at each following comma, giving major 1, minor 1 and build 103.
    // The search results are not tested for null, so the record must keep at least five commas.
    char const* field = szBuildSentinal;
    for (int i = 0; i < 3; ++i)
        field = std::strchr(field, ',') + 1;
    major = static_cast<unsigned int>(std::atoi(field));
    field = std::strchr(field, ',') + 1;
    minor = static_cast<unsigned int>(std::atoi(field));
    field = std::strchr(field, ',') + 1;
    build = static_cast<unsigned int>(std::atoi(field));
    return build;
}

unsigned int PngFormatCodec::getApiVersionInfo(unsigned int& major, unsigned int& minor) const
{
    major = static_cast<unsigned int>(gPngVersion.majorVersion());
    minor = static_cast<unsigned int>(gPngVersion.minorVersion());
    return major;
}

int PngFormatCodec::codecCapability() const { return kDecode | kEncode; }

bool PngFormatCodec::isValidFileName(Vell::FileSpecifier const& name) const
{
    std::string const path = Vell::singleByteText(name.string());
    if (path.empty())
        return false;
    // O_EXCL makes the open fail when the name is already taken, so the removal below is reached
    // only when this call created the file. A missing directory or a lack of write permission also
    // answers false.
    int const fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    std::remove(path.c_str());
    return true;
}

Vell::ImageFormatCodec::DecodabilityType PngFormatCodec::getFormatDecodabilityType() const { return kByContent; }

Vell::ImageFormatCodec::FormatOrganization PngFormatCodec::getFormatOrganization() const
{
    return kDefaultOrganization;
}

Vell::ImageFormatCodec::FrameType PngFormatCodec::getFormatFrameType() const { return kDefaultFrameType; }

bool PngFormatCodec::isFormatFeature(FormatFeature feature) const
{
    return feature == kFeature0 || feature == kStreaming;
}

bool PngFormatCodec::isSupportedProperty(Vell::FormatCodecPropertyInterface::PropertyIdentifier id,
                                         Vell::StringBuffer* name) const
{
    using Property = Vell::FormatCodecPropertyInterface;
    switch (id) {
    case Property::kCompression:
    case Property::kDensity:
    case Property::kTransparency:
    case Property::kCorrelation:
    case Property::kColor:
        return true;
    // Only this identifier needs a name; for the others `name` is ignored and may be null.
    case Property::kCodecSpecific:
        if (name == nullptr)
            return false;
        // Tries each enumerator's name in turn, which relies on the values running without gaps
        // from kPngGamma (0) to kPngInterlacing (16). An identifier added after the last one needs
        // this bound and the one in the overload below moved.
        for (int value = kPngGamma; value <= kPngInterlacing; ++value)
            if (PngLocal::isPropertyName(static_cast<PngIdentifier>(value), *name))
                return true;
        return false;
    default:
        return false;
    }
}

// A plain range test, so a cast value such as -1 or 17 answers false.
bool PngFormatCodec::isSupportedProperty(PngIdentifier id) const { return id >= kPngGamma && id <= kPngInterlacing; }

bool PngFormatCodec::getPngPropertyName(PngIdentifier id, Vell::StringBuffer& name) const
{
    return PngLocal::getPropertyName(id, name);
}

int PngFormatCodec::getNumExtensions() const { return 1; }

// The index is ignored because there is a single extension; unlike the name and description
// getters, a failed load is not reported.
void PngFormatCodec::getExtensionText(int, Vell::StringBuffer& text) const
{
    VellResourceFinder::formatLoadString(kExtensionId, text);
}

bool PngFormatCodec::getFormatName(Vell::StringBuffer& text) const
{
    return VellResourceFinder::formatLoadString(kFormatNameId, text);
}

bool PngFormatCodec::getDescriptionText(Vell::StringBuffer& text) const
{
    return VellResourceFinder::formatLoadString(kDescriptionId, text);
}

bool PngFormatCodec::getCopyrightText(Vell::StringBuffer& text) const
{
    char const* copyright = png_get_copyright(nullptr);
    if (copyright == nullptr)
        copyright = "";
    // The count takes in the terminating zero, so a text of three letters is handed over as 4
    // bytes.
    text.set(static_cast<int>(std::strlen(copyright) + 1), reinterpret_cast<unsigned char const*>(copyright),
             Vell::StringBuffer::kSingleByte);
    return true;
}

Vell::ImageFormatCodec::Decodability PngFormatCodec::isDecodableFile(Vell::FileSpecifier const& file,
                                                                     Vell::FindFileInterface*) const
{
    // A single data byte leaves room for a terminator but no name.
    if (file.type() != Vell::FileSpecifier::kPath || file.string().numDataBytes() <= 1)
        return kNotThisFormat;
    std::unique_ptr<std::FILE, CloseFile> const stdioFile(PngLocal::openFile(file.string()));
    if (stdioFile == nullptr)
        return kNotThisFormat;
    unsigned char signature[kSignatureBytes];
    // A file shorter than 8 bytes is answered like one with a foreign signature, as another
    // format; kReadFailed is kept for files that begin as PNG and then fail in the probe.
    if (std::fread(signature, 1, sizeof signature, stdioFile.get()) != sizeof signature ||
        png_sig_cmp(signature, 0, sizeof signature) != 0)
        return kNotThisFormat;
    // The probe's setjmp lies in its own frame, so a libpng error never jumps over this one and
    // stdioFile is still closed on return.
    return probeHeader(stdioFile.get());
}

bool PngFormatCodec::isEncodableImage(Vell::DataModelAttributes const& model, Vell::Size size) const
{
    // Both dimensions must be positive: 0 by 100 is refused whatever the model.
    return size.width > 0 && size.height > 0 && model.dataModelType() != Vell::DataModelAttributes::kPlainDataModel;
}

Vell::ReadImageFileInterface* PngFormatCodec::openImage(Vell::FileSpecifier const* file) const
{
    return openWithSideFiles(*this, file, nullptr);
}

Vell::ReadImageFileInterface* PngFormatCodec::openImage(Vell::FileSpecifier const* file,
                                                        Vell::FindFileInterface& finder) const
{
    return openWithSideFiles(*this, file, &finder);
}

Vell::WriteImageFileInterface* PngFormatCodec::writeImage() const { return new PngWriteFile(*this); }

Vell::ReadImageFileInterface* PngFormatCodec::cloneOpenImage(Vell::ReadImageFileInterface const* open) const
{
    // A read file that names no file, as one over a stream may not, cannot be reopened and gives
    // null.
    if (open == nullptr || open->fileName() == nullptr)
        return nullptr;
    Vell::FileSpecifier const file(*open->fileName());
    // Opens by name without a finder, so side files are searched for anew, and a finder given when
    // the first reader was opened is not carried over.
    return openImage(&file);
}

Vell::ReadImageFileInterface* PngFormatCodec::openImage(Vell::DataStreamInterface* stream) const
{
    if (stream == nullptr)
        return nullptr;
    return new PngReadFile(*this, stream);
}

Vell::WriteImageFileInterface* PngFormatCodec::writeImage(Vell::DataStreamInterface* stream) const
{
    if (stream == nullptr)
        return nullptr;
    return new PngWriteFile(*this, stream);
}
