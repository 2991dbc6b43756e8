// The JPEG 2000 codec.
#include "InternalFormats/JPEG2000/Jpeg2000FormatCodec.h"

#include "InternalFormats/InternalFormatsResourceFinder.h"
#include "Vell/FileIdentity.h"
#include "Vell/Geometry.h"
#include "InternalFormats/JPEG2000/Jpeg2000Decoder.h"
#include "InternalFormats/JPEG2000/Jpeg2000ReadFile.h"
#include "InternalFormats/JPEG2000/Jpeg2000WriteFile.h"
#include "VellFormats/Correlation/SideFileAccess.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

// Answers questions about the format and makes the readers and writers that do the work.
// isDecodableFile opens the file itself, reads its layout and gives a verdict; openImage takes
// only the name, so nothing read for that verdict is carried over, while cloneOpenImage passes on
// the input an existing reader holds. Names and descriptions come from string resources through
// the ids below. The codec keeps nothing between calls.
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
    // The build number is both stored and returned; getApiVersionInfo returns its major number
    // instead.
    return build;
}

unsigned int Jpeg2000FormatCodec::getApiVersionInfo(unsigned int& major, unsigned int& minor) const
{
    major = 6;
    minor = 0;
    return major;
}

int Jpeg2000FormatCodec::codecCapability() const { return kDecode | kEncode; }

// A name is valid when a new file can be made under it: the probe is created exclusively and
// removed again, so an existing file's name is not valid and is left as it was.
bool Jpeg2000FormatCodec::isValidFileName(Vell::FileSpecifier const& name) const
{
    std::string const path = Vell::singleByteText(name.string());
    if (name.type() != Vell::FileSpecifier::kPath || path.empty())
        return false;
    // O_CREAT with O_EXCL fails when anything already stands at the path, so the unlink below is
    // reached only when this call made the file. A missing or unwritable directory fails here too
    // and makes the name invalid.
    int const fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    ::unlink(path.c_str());
    return true;
}

// Matches isDecodableFile, which opens the file and reads its header to decide.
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
    // Index 1 gives the second extension and every other index the first, so an index outside 0
    // and 1 still yields a text.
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
    // Names that are not paths, and strings of at most one data byte, are turned away before the
    // file system is touched.
    if (file.type() != Vell::FileSpecifier::kPath || file.string().numDataBytes() <= 1)
        return kNotThisFormat;
    // Local to this call: its descriptor is closed on every return.
    Jpeg2000::InputFile input;
    if (!input.open(Vell::singleByteText(file.string())))
        return kNotThisFormat;
    Jpeg2000::Layout layout;
    Jpeg2000Boxes::Jp2Facts facts;
    std::string error;
    // On failure the layout still tells how far the reading got. A file recognised as JPEG 2000
    // with its components counted belongs to this format but cannot be delivered; with no kind or
    // no components it is reported as not this format at all.
    if (!Jpeg2000::readLayout(input, layout, facts, error))
        return layout.kind == Jpeg2000Boxes::kNotJpeg2000 || layout.components == 0 ? kNotThisFormat
                                                                                   : kFormatNotDecodable;
    // readLayout also succeeds for band counts that are not delivered, so the count is tested
    // again here: 3 bands give kDecodable, 2 or 5 give kFormatNotDecodable.
    return layout.bands == 1 || layout.bands == 3 || layout.bands == 4 ? kDecodable : kFormatNotDecodable;
}

bool Jpeg2000FormatCodec::isEncodableImage(Vell::DataModelAttributes const& model, Vell::Size size) const
{
    // One less than the largest 32-bit signed integer.
    int const largest = 2147483646;
    if (size.width < 1 || size.width > largest || size.height < 1 || size.height > largest)
        return false;
    // Grey must have 8 bits both allocated and used. Colour below must take 32 bits a pixel, of
    // which 24 or 32 are used.
    if (model.dataModelType() == Vell::DataModelAttributes::kRgbGrayModel)
        return model.bitsPerPixel() == Vell::DataModelAttributes::kBits8 && model.bitsUsedPerPixel() == 8;
    // The writer takes bytes 0, 1 and 2 of a pixel as red, green and blue.
    return model.dataModelType() == Vell::DataModelAttributes::kRgbModel &&
           model.bitsPerPixel() == Vell::DataModelAttributes::kBits32 &&
           (model.bitsUsedPerPixel() == 24 || model.bitsUsedPerPixel() == 32) &&
           model.channelOrder() != Vell::DataModelAttributes::kBlueFirst;
}

Vell::ReadImageFileInterface* Jpeg2000FormatCodec::openImage(Vell::FileSpecifier const* file) const
{
    // A null name gives a null reader. The codec keeps no pointer to the reader it returns.
    return file != nullptr ? new Jpeg2000ReadFile(*this, *file, nullptr) : nullptr;
}

Vell::ReadImageFileInterface* Jpeg2000FormatCodec::openImage(Vell::FileSpecifier const* file,
                                                             Vell::FindFileInterface& finder) const
{
    return file != nullptr ? new Jpeg2000ReadFile(*this, *file, &finder) : nullptr;
}

Vell::WriteImageFileInterface* Jpeg2000FormatCodec::writeImage() const { return new Jpeg2000WriteFile(*this); }

// A clone reads the file its original opened, through the same descriptor.
Vell::ReadImageFileInterface* Jpeg2000FormatCodec::cloneOpenImage(Vell::ReadImageFileInterface const* open) const
{
    // The clone is built from the original's file name, so an original without one cannot be
    // cloned.
    if (open == nullptr || open->fileName() == nullptr)
        return nullptr;
    auto const* original = dynamic_cast<Jpeg2000ReadFile const*>(open);
    // The cast gives null when the reader is of another class; the new reader then gets the name
    // but no shared input. The finder is null in either case, even if the original was opened with
    // one.
    return new Jpeg2000ReadFile(*this, *open->fileName(), nullptr, original != nullptr ? original->input() : nullptr);
}

Jpeg2000FormatCodecApiVersion::~Jpeg2000FormatCodecApiVersion() = default;

// The same 6.0 that getApiVersionInfo gives; the numbers are written out in both places, so a
// change to one must be made in the other.
int Jpeg2000FormatCodecApiVersion::majorVersion() const { return 6; }

int Jpeg2000FormatCodecApiVersion::minorVersion() const { return 0; }

Vell::FormatCodecApiVersionInterface* jpeg2000ApiVersion()
{
    // Built on the first call and kept until the program ends, so every caller gets the same
    // object and must not delete it.
    static Jpeg2000FormatCodecApiVersion version;
    return &version;
}
