// The format codec of USGS DEM elevation files.
#include "InternalFormats/DEM/DemFormatCodec.h"

#include "InternalFormats/DEM/DEMDataSet.h"
#include "InternalFormats/DEM/DemLocal.h"
#include "InternalFormats/DEM/DemReadFile.h"
#include "InternalFormats/DEM/DemWriteFile.h"
#include "InternalFormats/InternalFormatsResourceFinder.h"
#include "Vell/DataModel.h"
#include "Vell/FileIdentity.h"
#include "Vell/FileSpecifier.h"
#include "Vell/Geometry.h"
#include "VellFormats/Correlation/CorrelationPropertySetIterator.h"
#include "VellFormats/Correlation/SideFileAccess.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace {

// The fourth to sixth fields are the codec's own version.
char const szBuildSentinel[] = ",6,0,1,0,103,19,DemFormatCodec,VELLIANTHEBUILD";

// Resource identifiers of the codec's texts. The getters load a text on each call, so the codec
// keeps none of them.
unsigned int const kFormatNameId = 19100;
unsigned int const kDescriptionId = 19101;
unsigned int const kCopyrightId = 19102;
unsigned int const kExtensionId = 19103;

// One below INT_MAX, so a side plus one still fits an int; a width of 2147483647 is refused by
// isEncodableImage.
int const kLargestSide = 2147483646;

// Lives as long as the module. demApiVersion hands out its address, so callers must not delete it.
DemFormatCodecApiVersion gDemVersion;

// Common path of both openImage overloads. A null `file` becomes a default FileSpecifier, so a
// read file is still made for it; null comes back only when the read file cannot be allocated.
Vell::ReadImageFileInterface* openWithSideFiles(DemFormatCodec const& codec, Vell::FileSpecifier const* file,
                                                Vell::FindFileInterface* finder)
{
    Vell::FileSpecifier const named = file != nullptr ? *file : Vell::FileSpecifier();
    auto* sideFiles = new (std::nothrow) CorrelationPropertySetIterator(CorrelationPropertySetIterator::kRead, codec,
                                                                         named, finder);
    // An iterator without properties is dropped, so the read file gets null both when there are no
    // side-file properties and when the iterator could not be allocated.
    if (sideFiles != nullptr && sideFiles->numProperties() == 0) {
        delete sideFiles;
        sideFiles = nullptr;
    }
    auto* readFile = new (std::nothrow) DemReadFile(codec, named, sideFiles);
    // Without a read file nobody has taken over the iterator, so it is deleted here; deleting null
    // does nothing.
    if (readFile == nullptr)
        delete sideFiles;
    return readFile;
}

} // namespace

DemFormatCodecApiVersion::~DemFormatCodecApiVersion() = default;

extern "C" Vell::FormatCodecApiVersionInterface* demApiVersion() { return &gDemVersion; }

DemFormatCodec::DemFormatCodec() = default;

DemFormatCodec::~DemFormatCodec() = default;

unsigned int DemFormatCodec::getLibVersionInfo(unsigned int& major, unsigned int& minor, unsigned int& build) const
{
    char const* field = szBuildSentinel;
    // Each round moves just past the next comma. The text starts with one, so the three rounds
    // leave `field` at "6,0,1,...", then "0,1,0,...", then "1,0,103,...", which reads as major 1,
    // minor 0, build 103.
    for (int i = 0; i < 3 && field != nullptr; ++i) {
        field = std::strchr(field, ',');
        if (field != nullptr)
            ++field;
    }
    // Zeroed first, because sscanf leaves alone the numbers it cannot read.
    major = minor = build = 0;
    if (field != nullptr)
        std::sscanf(field, "%u,%u,%u", &major, &minor, &build);
    return build;
}

// The return value repeats the major version, whereas getLibVersionInfo returns the build.
unsigned int DemFormatCodec::getApiVersionInfo(unsigned int& major, unsigned int& minor) const
{
    major = static_cast<unsigned int>(gDemVersion.majorVersion());
    minor = static_cast<unsigned int>(gDemVersion.minorVersion());
    return major;
}

int DemFormatCodec::codecCapability() const { return kDecode | kEncode; }

bool DemFormatCodec::isValidFileName(Vell::FileSpecifier const& name) const
{
    return name.type() == Vell::FileSpecifier::kPath && SideFile::canCreateFile(Vell::singleByteText(name.string()));
}

// Fits isDecodableFile, which opens the file and parses it instead of judging by the extension.
Vell::ImageFormatCodec::DecodabilityType DemFormatCodec::getFormatDecodabilityType() const { return kByContent; }

Vell::ImageFormatCodec::FormatOrganization DemFormatCodec::getFormatOrganization() const
{
    return kDefaultOrganization;
}

Vell::ImageFormatCodec::FrameType DemFormatCodec::getFormatFrameType() const { return kDefaultFrameType; }

bool DemFormatCodec::isFormatFeature(FormatFeature feature) const
{
    return feature == kFeature0 || feature == kFeature2 || feature == kFeature3 || feature == kFeature5;
}

bool DemFormatCodec::isSupportedProperty(Vell::FormatCodecPropertyInterface::PropertyIdentifier id,
                                         Vell::StringBuffer* name) const
{
    using Property = Vell::FormatCodecPropertyInterface;
    // These two kinds are accepted by identifier alone, so `name` may be null for them; a
    // codec-specific property is recognised only by its name.
    if (id == Property::kAssociation || id == Property::kTransparency)
        return true;
    if (id != Property::kCodecSpecific || name == nullptr)
        return false;
    // The upper bound has to follow kLastNamedId in DemLocal.cpp, or names of later ids would be
    // reported as unsupported. Each round loads a name from the resources and compares it, up to
    // 31 loads for an unknown name.
    for (int demId = 1; demId <= 31; ++demId)
        if (DemLocal::isPropertyName(demId, *name))
            return true;
    return false;
}

int DemFormatCodec::getNumExtensions() const { return 1; }

// The index is ignored, as getNumExtensions announces a single extension.
void DemFormatCodec::getExtensionText(int, Vell::StringBuffer& text) const { InternalFormatsResourceFinder::formatLoadString(kExtensionId, text); }

bool DemFormatCodec::getFormatName(Vell::StringBuffer& text) const
{
    return InternalFormatsResourceFinder::formatLoadString(kFormatNameId, text);
}

bool DemFormatCodec::getDescriptionText(Vell::StringBuffer& text) const
{
    return InternalFormatsResourceFinder::formatLoadString(kDescriptionId, text);
}

bool DemFormatCodec::getCopyrightText(Vell::StringBuffer& text) const { return InternalFormatsResourceFinder::formatLoadString(kCopyrightId, text); }

Vell::ImageFormatCodec::Decodability DemFormatCodec::isDecodableFile(Vell::FileSpecifier const& file,
                                                                     Vell::FindFileInterface*) const
{
    if (file.string().isZero() || file.type() != Vell::FileSpecifier::kPath)
        return kNotThisFormat;
    // openStream yields null for pipes and devices, so probing one ends here as "not this format"
    // instead of blocking.
    std::FILE* stream = DemLocal::openStream(file);
    if (stream == nullptr)
        return kNotThisFormat;
    bool valid = false;
    {
        // The inner scope destroys the data set before the stream it was built on is closed; only
        // the verdict is carried out of it.
        DEMDataSet const dataSet(stream);
        valid = dataSet.isValid();
    }
    Vell::closeRegularFile(stream);
    return valid ? kDecodable : kNotThisFormat;
}

bool DemFormatCodec::isEncodableImage(Vell::DataModelAttributes const& model, Vell::Size size) const
{
    return size.width > 0 && size.width <= kLargestSide && size.height > 0 && size.height <= kLargestSide &&
           model.dataModelType() == Vell::DataModelAttributes::kPlainDataModel &&
           model.bitsPerPixel() == Vell::DataModelAttributes::kBits32 &&
           model.dataType() == Vell::DataModelAttributes::kDataTypeFloat;
}

Vell::ReadImageFileInterface* DemFormatCodec::openImage(Vell::FileSpecifier const* file) const
{
    return openWithSideFiles(*this, file, nullptr);
}

Vell::ReadImageFileInterface* DemFormatCodec::openImage(Vell::FileSpecifier const* file,
                                                        Vell::FindFileInterface& finder) const
{
    return openWithSideFiles(*this, file, &finder);
}

// Null when there is no memory for the writer.
Vell::WriteImageFileInterface* DemFormatCodec::writeImage() const { return new (std::nothrow) DemWriteFile(*this); }

// Opens the file again by its name instead of copying the state of `open`. A finder given when
// `open` was made is not carried over, so side files are then looked for without one.
Vell::ReadImageFileInterface* DemFormatCodec::cloneOpenImage(Vell::ReadImageFileInterface const* open) const
{
    if (open == nullptr || open->fileName() == nullptr)
        return nullptr;
    // A copy of the name, so the new opening does not depend on the specifier that `open` holds.
    Vell::FileSpecifier const file(*open->fileName());
    return openImage(&file);
}

bool DemFormatCodec::getDemPropertyName(int id, Vell::StringBuffer& name) const
{
    return DemLocal::getPropertyName(id, name);
}
