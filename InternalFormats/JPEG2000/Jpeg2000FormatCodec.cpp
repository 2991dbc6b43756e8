// The JPEG 2000 codec.
#include "InternalFormats/JPEG2000/Jpeg2000FormatCodec.h"

#include "InternalFormats/InternalFormatsResourceFinder.h"
#include "Vell/Geometry.h"
#include "InternalFormats/JPEG2000/Jpeg2000Decoder.h"
#include "InternalFormats/JPEG2000/Jpeg2000ReadFile.h"
#include "VellFormats/Correlation/SideFileAccess.h"

namespace {

unsigned int const kFormatNameText = 17100;
unsigned int const kDescriptionText = 17101;
unsigned int const kExtensionText = 17102;
unsigned int const kSecondExtensionText = 17103;
unsigned int const kCopyrightText = 17110;

} // namespace

Jpeg2000FormatCodec::Jpeg2000FormatCodec() = default;

Jpeg2000FormatCodec::~Jpeg2000FormatCodec() = default;

unsigned int Jpeg2000FormatCodec::getLibVersionInfo(unsigned int& major, unsigned int& minor, unsigned int& build) const
{
    major = 1;
    minor = 0;
    build = 103;
    return build;
}

unsigned int Jpeg2000FormatCodec::getApiVersionInfo(unsigned int& major, unsigned int& minor) const
{
    major = 6;
    minor = 0;
    return major;
}

// This build reads JPEG 2000 files only: it offers no writer, so it claims no name to write to
// and no image to encode.
int Jpeg2000FormatCodec::codecCapability() const { return kDecode; }

bool Jpeg2000FormatCodec::isValidFileName(Vell::FileSpecifier const&) const { return false; }

Vell::ImageFormatCodec::DecodabilityType Jpeg2000FormatCodec::getFormatDecodabilityType() const { return kByContent; }

Vell::ImageFormatCodec::FormatOrganization Jpeg2000FormatCodec::getFormatOrganization() const
{
    return kDefaultOrganization;
}

Vell::ImageFormatCodec::FrameType Jpeg2000FormatCodec::getFormatFrameType() const { return kDefaultFrameType; }

bool Jpeg2000FormatCodec::isFormatFeature(FormatFeature feature) const
{
    return feature == kFeature0 || feature == kFeature1;
}

bool Jpeg2000FormatCodec::isSupportedProperty(Vell::FormatCodecPropertyInterface::PropertyIdentifier id,
                                              Vell::StringBuffer*) const
{
    return id == Vell::FormatCodecPropertyInterface::kCompression ||
           id == Vell::FormatCodecPropertyInterface::kAssociation ||
           id == Vell::FormatCodecPropertyInterface::kCorrelation;
}

int Jpeg2000FormatCodec::getNumExtensions() const { return 2; }

void Jpeg2000FormatCodec::getExtensionText(int index, Vell::StringBuffer& text) const
{
    InternalFormatsResourceFinder::formatLoadString(index == 1 ? kSecondExtensionText : kExtensionText, text);
}

bool Jpeg2000FormatCodec::getFormatName(Vell::StringBuffer& text) const
{
    return InternalFormatsResourceFinder::formatLoadString(kFormatNameText, text);
}

bool Jpeg2000FormatCodec::getDescriptionText(Vell::StringBuffer& text) const
{
    return InternalFormatsResourceFinder::formatLoadString(kDescriptionText, text);
}

bool Jpeg2000FormatCodec::getCopyrightText(Vell::StringBuffer& text) const
{
    return InternalFormatsResourceFinder::formatLoadString(kCopyrightText, text);
}

Vell::ImageFormatCodec::Decodability Jpeg2000FormatCodec::isDecodableFile(Vell::FileSpecifier const& file,
                                                                          Vell::FindFileInterface*) const
{
    if (file.type() != Vell::FileSpecifier::kPath || file.string().numDataBytes() <= 1)
        return kNotThisFormat;
    Jpeg2000::InputFile input;
    if (!input.open(SideFile::text(file.string())))
        return kNotThisFormat;
    Jpeg2000::Layout layout;
    Jpeg2000Boxes::Jp2Facts facts;
    std::string error;
    if (!Jpeg2000::readLayout(input, layout, facts, error))
        return layout.kind == Jpeg2000Boxes::kNotJpeg2000 || layout.components == 0 ? kNotThisFormat
                                                                                   : kFormatNotDecodable;
    return layout.bands == 1 || layout.bands == 3 || layout.bands == 4 ? kDecodable : kFormatNotDecodable;
}

bool Jpeg2000FormatCodec::isEncodableImage(Vell::DataModelAttributes const&, Vell::Size) const { return false; }

Vell::ReadImageFileInterface* Jpeg2000FormatCodec::openImage(Vell::FileSpecifier const* file) const
{
    return file != nullptr ? new Jpeg2000ReadFile(*this, *file, nullptr) : nullptr;
}

Vell::ReadImageFileInterface* Jpeg2000FormatCodec::openImage(Vell::FileSpecifier const* file,
                                                             Vell::FindFileInterface& finder) const
{
    return file != nullptr ? new Jpeg2000ReadFile(*this, *file, &finder) : nullptr;
}

Vell::WriteImageFileInterface* Jpeg2000FormatCodec::writeImage() const { return nullptr; }

Vell::ReadImageFileInterface* Jpeg2000FormatCodec::cloneOpenImage(Vell::ReadImageFileInterface const* open) const
{
    return open != nullptr ? openImage(open->fileName()) : nullptr;
}

Jpeg2000FormatCodecApiVersion::~Jpeg2000FormatCodecApiVersion() = default;

int Jpeg2000FormatCodecApiVersion::majorVersion() const { return 6; }

int Jpeg2000FormatCodecApiVersion::minorVersion() const { return 0; }

Vell::FormatCodecApiVersionInterface* jpeg2000ApiVersion()
{
    static Jpeg2000FormatCodecApiVersion version;
    return &version;
}
