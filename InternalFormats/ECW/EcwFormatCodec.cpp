// The ECW codec.
#include "InternalFormats/ECW/EcwFormatCodec.h"

#include "InternalFormats/ECW/EcwReadFile.h"
#include "InternalFormats/ECW/EcwView.h"
#include "InternalFormats/InternalFormatsResourceFinder.h"
#include "Vell/FileIdentity.h"
#include "Vell/Geometry.h"
#include "InternalFormats/JPEG2000/Jpeg2000Boxes.h"
#include "VellFormats/Correlation/SideFileAccess.h"

#include <cctype>
#include <memory>
#include <string>

namespace {

// Answers the host's questions about the ECW format, decides whether a file is ECW and makes
// readers for it. isDecodableFile first tries a view from ecwViewOpener() and falls back to the
// file's name only when no view opens. openImage wraps the file in an EcwReadFile, whose frames do
// the decoding. Encoding is refused throughout: codecCapability gives kDecode, isEncodableImage
// false and writeImage null.
unsigned int const kFormatNameText = 2100;
unsigned int const kDescriptionText = 2101;
unsigned int const kExtensionText = 2102;
unsigned int const kCopyrightText = 2103;

// Compares the last four characters in lower case, so "MAP.ECW" matches and "map.ecwp", which ends
// in "ecwp", does not.
bool hasEcwExtension(std::string const& path)
{
    if (path.size() < 4)
        return false;
    std::string extension = path.substr(path.size() - 4);
    // tolower is undefined for negative values other than EOF, hence the step through unsigned
    // char for bytes above 127.
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".ecw";
}

} // namespace

EcwFormatCodec::EcwFormatCodec() = default;

EcwFormatCodec::~EcwFormatCodec() = default;

unsigned int EcwFormatCodec::getLibVersionInfo(unsigned int& major, unsigned int& minor, unsigned int& build) const
{
    major = 1;
    minor = 0;
    build = 103;
    return build;
}

// The same 6.0 that EcwFormatCodecApiVersion reports; the two are separate constants and have to
// be changed together.
unsigned int EcwFormatCodec::getApiVersionInfo(unsigned int& major, unsigned int& minor) const
{
    major = 6;
    minor = 0;
    return major;
}

int EcwFormatCodec::codecCapability() const { return kDecode; }

// No name is accepted on its own, in keeping with kByContent below; the extension is weighed only
// inside isDecodableFile.
bool EcwFormatCodec::isValidFileName(Vell::FileSpecifier const&) const { return false; }

Vell::ImageFormatCodec::DecodabilityType EcwFormatCodec::getFormatDecodabilityType() const { return kByContent; }

Vell::ImageFormatCodec::FormatOrganization EcwFormatCodec::getFormatOrganization() const
{
    return kDefaultOrganization;
}

Vell::ImageFormatCodec::FrameType EcwFormatCodec::getFormatFrameType() const { return kDefaultFrameType; }

bool EcwFormatCodec::isFormatFeature(FormatFeature feature) const { return feature == kFeature1; }

bool EcwFormatCodec::isSupportedProperty(Vell::FormatCodecPropertyInterface::PropertyIdentifier id,
                                         Vell::StringBuffer*) const
{
    return id == Vell::FormatCodecPropertyInterface::kCorrelation;
}

int EcwFormatCodec::getNumExtensions() const { return 1; }

// The index is ignored because getNumExtensions gives 1.
void EcwFormatCodec::getExtensionText(int, Vell::StringBuffer& text) const
{
    InternalFormatsResourceFinder::formatLoadString(kExtensionText, text);
}

bool EcwFormatCodec::getFormatName(Vell::StringBuffer& text) const
{
    return InternalFormatsResourceFinder::formatLoadString(kFormatNameText, text);
}

bool EcwFormatCodec::getDescriptionText(Vell::StringBuffer& text) const
{
    return InternalFormatsResourceFinder::formatLoadString(kDescriptionText, text);
}

bool EcwFormatCodec::getCopyrightText(Vell::StringBuffer& text) const
{
    return InternalFormatsResourceFinder::formatLoadString(kCopyrightText, text);
}

Vell::ImageFormatCodec::Decodability EcwFormatCodec::isDecodableFile(Vell::FileSpecifier const& file,
                                                                     Vell::FindFileInterface*) const
{
    // One data byte is the terminating zero alone, so such a name is as good as empty.
    if (file.type() != Vell::FileSpecifier::kPath || file.string().numDataBytes() <= 1)
        return kNotThisFormat;
    std::string const path = Vell::singleByteText(file.string());
    if (path.empty())
        return kNotThisFormat;
    std::unique_ptr<InternalFormats::EcwView> view(InternalFormats::ecwViewOpener().openView(path));
    // Once a view opens, the name no longer counts: 3 bands give kDecodable, 2 bands
    // kFormatNotDecodable, and a view without file information kNotThisFormat.
    if (view) {
        InternalFormats::ViewFileInfo info;
        if (!view->getFileInfo(info))
            return kNotThisFormat;
        return info.bands == 1 || info.bands == 3 || info.bands == 4 ? kDecodable : kFormatNotDecodable;
    }
    // Without a decoder an ECW file is known by its name alone; JPEG 2000 files so named are
    // left to the JPEG 2000 codec.
    if (hasEcwExtension(path) && SideFile::isReadableFile(path) &&
        Jpeg2000Boxes::sniffFile(path) == Jpeg2000Boxes::kNotJpeg2000)
        return kFormatNotDecodable;
    // Also the answer for a missing "a.ecw": sniffFile gives kNotJpeg2000 for a file it cannot
    // open, so isReadableFile has to rule that case out first.
    return kNotThisFormat;
}

bool EcwFormatCodec::isEncodableImage(Vell::DataModelAttributes const&, Vell::Size) const { return false; }

Vell::ReadImageFileInterface* EcwFormatCodec::openImage(Vell::FileSpecifier const* file) const
{
    return file != nullptr ? new EcwReadFile(*this, *file, nullptr) : nullptr;
}

// Differs from the overload above only in handing the finder on; that one passes null instead.
Vell::ReadImageFileInterface* EcwFormatCodec::openImage(Vell::FileSpecifier const* file,
                                                        Vell::FindFileInterface& finder) const
{
    return file != nullptr ? new EcwReadFile(*this, *file, &finder) : nullptr;
}

Vell::WriteImageFileInterface* EcwFormatCodec::writeImage() const { return nullptr; }

// Opens the file afresh by name, without the finder the first reader may have had. A null reader
// gives null, and so does a null file name, through openImage's own check.
Vell::ReadImageFileInterface* EcwFormatCodec::cloneOpenImage(Vell::ReadImageFileInterface const* open) const
{
    return open != nullptr ? openImage(open->fileName()) : nullptr;
}

EcwFormatCodecApiVersion::~EcwFormatCodecApiVersion() = default;

int EcwFormatCodecApiVersion::majorVersion() const { return 6; }

int EcwFormatCodecApiVersion::minorVersion() const { return 0; }

// The object is a function static, made on the first call and shared by all callers, who must not
// delete it.
Vell::FormatCodecApiVersionInterface* ecwApiVersion()
{
    static EcwFormatCodecApiVersion version;
    return &version;
}
