// The MrSID codec.
#include "InternalFormats/MrSID/MrSidFormatCodec.h"

#include "InternalFormats/InternalFormatsResourceFinder.h"
#include "InternalFormats/MrSID/MrSidReadFile.h"
#include "InternalFormats/MrSID/MrSidReadFileFrame.h"
#include "Vell/FileIdentity.h"
#include "Vell/Geometry.h"
#include "Vell/ReadImageFileInterface.h"
#include "VellFormats/Correlation/CorrelationPropertySetIterator.h"
#include "VellFormats/Correlation/SideFileAccess.h"
#include "mrsid/MrSIDImageReader.h"
#include "mrsid/lt_fileSpec.h"
#include "mrsid/lt_utilException.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <strings.h>

namespace {

unsigned int const kFormatNameText = 9100;
unsigned int const kDescriptionText = 9101;
unsigned int const kCopyrightText = 9102;
unsigned int const kExtensionText = 9103;

// Every codec's version record; after its empty first field, the third to fifth numbers are the
// library version.
char const kVersionRecord[] = ",6,0,2,0,103,19,MrSidFormatCodec,VELLIANTHEBUILD";

MrSidFormatCodecApiVersion sApiVersion;

} // namespace

MrSidFormatCodec::MrSidFormatCodec() = default;

MrSidFormatCodec::~MrSidFormatCodec() = default;

unsigned int MrSidFormatCodec::getLibVersionInfo(unsigned int& major, unsigned int& minor, unsigned int& build) const
{
    unsigned int fields[3] = {0, 0, 0};
    char const* p = kVersionRecord;
    for (int field = 0; field < 6 && p != nullptr; ++field) {
        if (field >= 3)
            fields[field - 3] = static_cast<unsigned int>(std::strtoul(p, nullptr, 10));
        p = std::strchr(p, ',');
        if (p != nullptr)
            ++p;
    }
    major = fields[0];
    minor = fields[1];
    build = fields[2];
    return build;
}

unsigned int MrSidFormatCodec::getApiVersionInfo(unsigned int& major, unsigned int& minor) const
{
    major = static_cast<unsigned int>(sApiVersion.majorVersion());
    minor = static_cast<unsigned int>(sApiVersion.minorVersion());
    return major;
}

int MrSidFormatCodec::codecCapability() const { return kDecode; }

bool MrSidFormatCodec::isValidFileName(Vell::FileSpecifier const&) const { return false; }

Vell::ImageFormatCodec::DecodabilityType MrSidFormatCodec::getFormatDecodabilityType() const { return kByContent; }

Vell::ImageFormatCodec::FormatOrganization MrSidFormatCodec::getFormatOrganization() const
{
    return kDefaultOrganization;
}

Vell::ImageFormatCodec::FrameType MrSidFormatCodec::getFormatFrameType() const { return kDefaultFrameType; }

bool MrSidFormatCodec::isFormatFeature(FormatFeature feature) const { return feature == kFeature1; }

bool MrSidFormatCodec::isSupportedProperty(Vell::FormatCodecPropertyInterface::PropertyIdentifier id,
                                           Vell::StringBuffer*) const
{
    return id == Vell::FormatCodecPropertyInterface::kCorrelation;
}

int MrSidFormatCodec::getNumExtensions() const { return 1; }

void MrSidFormatCodec::getExtensionText(int, Vell::StringBuffer& text) const
{
    InternalFormatsResourceFinder::formatLoadString(kExtensionText, text);
}

bool MrSidFormatCodec::getFormatName(Vell::StringBuffer& text) const
{
    return InternalFormatsResourceFinder::formatLoadString(kFormatNameText, text);
}

bool MrSidFormatCodec::getDescriptionText(Vell::StringBuffer& text) const
{
    return InternalFormatsResourceFinder::formatLoadString(kDescriptionText, text);
}

bool MrSidFormatCodec::getCopyrightText(Vell::StringBuffer& text) const
{
    return InternalFormatsResourceFinder::formatLoadString(kCopyrightText, text);
}

Vell::ImageFormatCodec::Decodability MrSidFormatCodec::decodability(DororoDire::LTIImage const& image, bool locked)
{
    MrSidReadFileFrame::Layout layout;
    return !locked && MrSidReadFileFrame::layoutOf(image, layout) ? kDecodable : kFormatNotDecodable;
}

Vell::ImageFormatCodec::Decodability MrSidFormatCodec::isDecodableFile(Vell::FileSpecifier const& file,
                                                                       Vell::FindFileInterface*) const
{
    if (file.string().isZero() || file.type() != Vell::FileSpecifier::kPath)
        return kNotThisFormat;
    std::string const path = Vell::singleByteText(file.string());
    if (path.empty())
        return kNotThisFormat;
    // A decoder failure of any kind, thrown or returned, leaves the file to other codecs.
    try {
        DororoDire::LTFileSpec spec;
        spec.set(path.c_str(), nullptr, nullptr);
        char const* suffix = spec.getSuffix();
        if (suffix == nullptr || strcasecmp(suffix, "sid") != 0)
            return kNotThisFormat;
        DororoDire::MrSIDImageReader reader(spec, false, DororoDire::MRSID_MEMORY_USAGE_DEFAULT,
                                            DororoDire::MRSID_STREAM_USAGE_CREATE);
        if (reader.initialize() != DororoDire::LT_STS_Success)
            return kNotThisFormat;
        return decodability(reader, reader.isLocked());
    } catch (DororoDire::LTUtilException const&) {
        return kNotThisFormat;
    } catch (std::bad_alloc const&) {
        return kNotThisFormat;
    }
}

bool MrSidFormatCodec::isEncodableImage(Vell::DataModelAttributes const&, Vell::Size) const { return false; }

Vell::ReadImageFileInterface* MrSidFormatCodec::openImage(Vell::FileSpecifier const* file) const
{
    return open(file, nullptr);
}

Vell::ReadImageFileInterface* MrSidFormatCodec::openImage(Vell::FileSpecifier const* file,
                                                         Vell::FindFileInterface& finder) const
{
    return open(file, &finder);
}

Vell::ReadImageFileInterface* MrSidFormatCodec::open(Vell::FileSpecifier const* file, Vell::FindFileInterface* finder) const
{
    if (file == nullptr)
        return nullptr;
    std::unique_ptr<CorrelationPropertySetIterator> sideFiles(
        new CorrelationPropertySetIterator(CorrelationPropertySetIterator::kRead, *this, *file, finder));
    if (sideFiles->numProperties() <= 0)
        sideFiles.reset();
    return new MrSidReadFile(*this, *file, sideFiles.release());
}

Vell::WriteImageFileInterface* MrSidFormatCodec::writeImage() const { return nullptr; }

Vell::ReadImageFileInterface* MrSidFormatCodec::cloneOpenImage(Vell::ReadImageFileInterface const* open) const
{
    return open != nullptr ? openImage(open->fileName()) : nullptr;
}

MrSidFormatCodecApiVersion::~MrSidFormatCodecApiVersion() = default;

int MrSidFormatCodecApiVersion::majorVersion() const { return 6; }

int MrSidFormatCodecApiVersion::minorVersion() const { return 0; }

Vell::FormatCodecApiVersionInterface* mrsidApiVersion()
{
    return &sApiVersion;
}
