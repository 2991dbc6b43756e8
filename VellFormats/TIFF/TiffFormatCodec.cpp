// The format codec of TIFF and GeoTIFF files.
#include "VellFormats/TIFF/TiffFormatCodec.h"

#include "Vell/DataModel.h"
#include "Vell/DataStreamInterface.h"
#include "Vell/FileIdentity.h"
#include "Vell/FileSpecifier.h"
#include "Vell/Geometry.h"
#include "Vell/ReadImageFileInterface.h"
#include "VellFormats/Correlation/CorrelationPropertySetIterator.h"
#include "VellFormats/Correlation/SideFileAccess.h"
#include "VellFormats/TIFF/TiffLocal.h"
#include "VellFormats/TIFF/TiffReadFile.h"
#include "VellFormats/TIFF/TiffWriteFile.h"
#include "VellFormats/VellResourceFinder.h"

#include <geotiff/xtiffio.h>
#include <tiffio.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

using Attributes = Vell::DataModelAttributes;

// The fourth to sixth fields are the codec's own version.
char const kVersionRecord[] = ",6,0,1,5,103,19,TiffFormatCodec,VELLIANTHEBUILD";

// Field `index` (0-based) of the version record as a number.
unsigned int versionField(int index)
{
    // The record opens with a comma, so field 0 is empty and field 3 follows the third comma. For
    // index 3, p ends at "1,5,103,..." and strtoul stops at the next comma, giving 1.
    char const* p = kVersionRecord;
    for (int i = 0; i < index && p != nullptr; ++i) {
        p = std::strchr(p, ',');
        if (p != nullptr)
            ++p;
    }
    // A record with too few fields gives 0.
    return p != nullptr ? static_cast<unsigned int>(std::strtoul(p, nullptr, 10)) : 0u;
}

constexpr unsigned int kFormatNameId = 14100;
constexpr unsigned int kDescriptionId = 14101;
constexpr unsigned int kCopyrightId = 14102;
constexpr unsigned int kExtensionId = 14103;
constexpr unsigned int kSecondExtensionId = 14104;

constexpr int kLargestSide = 2147483646;

// The layouts the writer stores.
struct EncodableLayout {
    Attributes::DataModelType model;
    Attributes::BitsPerPixel bits;
    Attributes::DataType type;
};

// A layout matches only when all three columns agree: 8-bit unsigned gray is accepted, 16-bit gray
// is not, while 16-bit plain data is accepted signed or unsigned.
constexpr EncodableLayout kEncodable[] = {
    {Attributes::kBitonalModel, Attributes::kBits1, Attributes::kDataTypeUnsigned},
    {Attributes::kRgbGrayModel, Attributes::kBits8, Attributes::kDataTypeUnsigned},
    {Attributes::kRgbPaletteModel, Attributes::kBits8, Attributes::kDataTypeUnsigned},
    {Attributes::kRgbModel, Attributes::kBits32, Attributes::kDataTypeUnsigned},
    {Attributes::kPlainDataModel, Attributes::kBits16, Attributes::kDataTypeUnsigned},
    {Attributes::kPlainDataModel, Attributes::kBits32, Attributes::kDataTypeFloat},
    {Attributes::kPlainDataModel, Attributes::kBits16, Attributes::kDataTypeSigned},
    {Attributes::kPlainDataModel, Attributes::kBits32, Attributes::kDataTypeSigned},
};

// One static object serves both tiffApiVersion() and getApiVersionInfo().
TiffFormatCodecApiVersion gTiffVersion;

// Guards gCsvPath, which is shared by all codec objects of the process.
std::mutex gCsvPathMutex;
Vell::StringBuffer gCsvPath;

Vell::ReadImageFileInterface* newReadFile(TiffFormatCodec const& codec, Vell::FileSpecifier const* file,
                                          CorrelationPropertySetIterator* correlations)
{
    // The constructor is given an object, so a null pointer is replaced by a default
    // FileSpecifier.
    return new TiffReadFile(codec, file != nullptr ? *file : Vell::FileSpecifier(), correlations);
}

Vell::ReadImageFileInterface* newReadFile(TiffFormatCodec const& codec, Vell::DataStreamInterface* stream)
{
    return new TiffReadFile(codec, stream);
}

Vell::WriteImageFileInterface* newWriteFile(TiffFormatCodec const& codec) { return new TiffWriteFile(&codec); }

// The correlations of the file's side files; null when it has none.
CorrelationPropertySetIterator* sideFileCorrelations(TiffFormatCodec const& codec, Vell::FileSpecifier const* file,
                                                     Vell::FindFileInterface* finder)
{
    auto* correlations = new CorrelationPropertySetIterator(CorrelationPropertySetIterator::kRead, codec, file, finder);
    // An empty set is deleted here so that the read file gets null instead of a set with no
    // properties.
    if (correlations->numProperties() == 0) {
        delete correlations;
        correlations = nullptr;
    }
    return correlations;
}

// The file is not examined here: one libtiff cannot open gives a read file without frames.
Vell::ReadImageFileInterface* openWithSideFiles(TiffFormatCodec const& codec, Vell::FileSpecifier const* file,
                                                Vell::FindFileInterface* finder)
{
    return newReadFile(codec, file, sideFileCorrelations(codec, file, finder));
}

} // namespace

TiffFormatCodecApiVersion::~TiffFormatCodecApiVersion() = default;

// The result points to static storage, so the caller must not delete it.
extern "C" Vell::FormatCodecApiVersionInterface* tiffApiVersion() { return &gTiffVersion; }

// 0 allows neither direction of LZW, 1 reading only and 2 both. patentedEncodingEnabled() turns
// the two flags back into that number.
TiffFormatCodec::TiffFormatCodec(int patentedEncoding)
    : mLzwRead(patentedEncoding > 0), mLzwWrite(patentedEncoding == 2)
{
    // libtiff keeps these handlers for the whole process, so building a codec silences its
    // messages for other users of the library too. Failures then show only in return values.
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
}

TiffFormatCodec::~TiffFormatCodec() = default;

unsigned int TiffFormatCodec::getLibVersionInfo(unsigned int& major, unsigned int& minor, unsigned int& build) const
{
    major = versionField(3);
    minor = versionField(4);
    build = versionField(5);
    // Returns the build number, 103, whereas getApiVersionInfo() returns the major version.
    return build;
}

unsigned int TiffFormatCodec::getApiVersionInfo(unsigned int& major, unsigned int& minor) const
{
    major = static_cast<unsigned int>(gTiffVersion.majorVersion());
    minor = static_cast<unsigned int>(gTiffVersion.minorVersion());
    return major;
}

int TiffFormatCodec::codecCapability() const { return kDecode | kEncode; }

bool TiffFormatCodec::isValidFileName(Vell::FileSpecifier const& name) const
{
    // The type is tested first, so the string of a specifier that is not a path is never
    // converted.
    return name.type() == Vell::FileSpecifier::kPath && SideFile::canCreateFile(Vell::singleByteText(name.string()));
}

Vell::ImageFormatCodec::DecodabilityType TiffFormatCodec::getFormatDecodabilityType() const { return kByContent; }

Vell::ImageFormatCodec::FormatOrganization TiffFormatCodec::getFormatOrganization() const
{
    return kDefaultOrganization;
}

Vell::ImageFormatCodec::FrameType TiffFormatCodec::getFormatFrameType() const { return kDefaultFrameType; }

bool TiffFormatCodec::isFormatFeature(FormatFeature feature) const
{
    // A range test, so it depends on the order of the FormatFeature enumerators.
    return feature >= kFeature0 && feature <= kStreaming;
}

bool TiffFormatCodec::isSupportedProperty(Vell::FormatCodecPropertyInterface::PropertyIdentifier id,
                                          Vell::StringBuffer* name) const
{
    using Property = Vell::FormatCodecPropertyInterface;
    // These general properties are recognised by identifier alone; the name is not looked at.
    if (id >= Property::kCompression && id <= Property::kTransparency)
        return true;
    if (id != Property::kCodecSpecific || name == nullptr)
        return false;
    // Codec-specific properties share one identifier, so the name decides. The loop relies on
    // TiffId values being consecutive. The TIFF compression name is passed over and gives false;
    // compression is answered through kCompression above.
    for (int tiffId = kTiffPhotometricInterpretation; tiffId <= kTiffPageInformation; ++tiffId)
        if (tiffId != kTiffCompression && TiffLocal::isPropertyName(static_cast<TiffId>(tiffId), *name))
            return true;
    return false;
}

int TiffFormatCodec::getNumExtensions() const { return 2; }

void TiffFormatCodec::getExtensionText(int index, Vell::StringBuffer& text) const
{
    // An index other than 1 gives the first extension, so a bad index is not reported.
    VellResourceFinder::formatLoadString(index == 1 ? kSecondExtensionId : kExtensionId, text);
}

bool TiffFormatCodec::getFormatName(Vell::StringBuffer& text) const
{
    return VellResourceFinder::formatLoadString(kFormatNameId, text);
}

bool TiffFormatCodec::getDescriptionText(Vell::StringBuffer& text) const
{
    return VellResourceFinder::formatLoadString(kDescriptionId, text);
}

bool TiffFormatCodec::getCopyrightText(Vell::StringBuffer& text) const
{
    return VellResourceFinder::formatLoadString(kCopyrightId, text);
}

// Sums what the test returns for each directory, in up to two passes. The first passes false as
// the test's third argument; the second passes true and runs only when the first found no frame
// and nothing fatal.
int TiffFormatCodec::countFrames(tiff* tif, bool lzwRead, DirectoryTest test, bool& fatal)
{
    // Cleared before the null checks, so null arguments give 0 frames without a fatal result.
    fatal = false;
    if (tif == nullptr || test == nullptr)
        return 0;
    int frames = 0;
    TiffLocal::forEachDirectory(tif, [&](int n) {
        int const found = test(tif, n, false, lzwRead, fatal);
        frames += found;
        // Asks to stop only when this directory gave no frame and fatal is set; a fatal flag
        // beside a found frame lets the walk go on.
        return !(found == 0 && fatal);
    });
    if (frames == 0 && !fatal) {
        // This pass visits the directories without stopping early, and the test may still set
        // fatal, so callers must look at the flag as well as the count.
        TiffLocal::forEachDirectory(tif, [&](int n) {
            frames += test(tif, n, true, lzwRead, fatal);
            return true;
        });
    }
    return frames;
}

Vell::ImageFormatCodec::Decodability TiffFormatCodec::isDecodableFile(Vell::FileSpecifier const& file,
                                                                      Vell::FindFileInterface*) const
{
    // The byte count includes the terminator, so 1 means an empty name.
    if (file.string().numDataBytes() <= 1 || file.type() != Vell::FileSpecifier::kPath)
        return kNotThisFormat;
    tiff* tif = TiffLocal::openRegularFile(Vell::singleByteText(file.string()));
    if (tif == nullptr)
        return kNotThisFormat;
    bool fatal = false;
    int const frames = countFrames(tif, mLzwRead, TiffReadFile::isReadableDirectory, fatal);
    // Closed before the results are judged, so both returns below leave no open handle.
    XTIFFClose(tif);
    // Fatal outweighs the count: a file with two frames counted and fatal set is still not this
    // format. With no fatal error and no frames, the file is recognised but reported as not
    // decodable.
    if (fatal)
        return kNotThisFormat;
    return frames > 0 ? kDecodable : kFormatNotDecodable;
}

bool TiffFormatCodec::isEncodableImage(Vell::DataModelAttributes const& model, Vell::Size size) const
{
    // Both limits are inclusive, so a side of 2147483646 passes and 2147483647 is refused.
    if (size.width < 1 || size.width > kLargestSide || size.height < 1 || size.height > kLargestSide)
        return false;
    Attributes::DataModelType const type = model.dataModelType();
    Attributes::BitsPerPixel const bits = model.bitsPerPixel();
    Attributes::DataType const dataType = model.dataType();
    for (EncodableLayout const& row : kEncodable)
        if (row.model == type && row.bits == bits && row.type == dataType)
            return true;
    return false;
}

Vell::ReadImageFileInterface* TiffFormatCodec::openImage(Vell::FileSpecifier const* file) const
{
    return openWithSideFiles(*this, file, nullptr);
}

Vell::ReadImageFileInterface* TiffFormatCodec::openImage(Vell::FileSpecifier const* file,
                                                         Vell::FindFileInterface& finder) const
{
    return openWithSideFiles(*this, file, &finder);
}

Vell::WriteImageFileInterface* TiffFormatCodec::writeImage() const { return newWriteFile(*this); }

Vell::ReadImageFileInterface* TiffFormatCodec::cloneOpenImage(Vell::ReadImageFileInterface const* open) const
{
    // The copy is opened by name, so a read file that has no file name cannot be cloned and gives
    // null.
    if (open == nullptr || open->fileName() == nullptr)
        return nullptr;
    // The frame table is reused only for a file of this same codec object: the directory test
    // depends on the LZW setting, so another codec may count other frames. Side files are looked
    // up afresh either way, without a finder.
    Vell::FileSpecifier const file(*open->fileName());
    // A file this codec opened has walked its directories already: the copy takes its table of
    // frames instead of walking them again.
    if (auto const* tiffFile = dynamic_cast<TiffReadFile const*>(open))
        if (tiffFile->formatCodec() == this)
            return new TiffReadFile(*tiffFile, sideFileCorrelations(*this, &file, nullptr));
    return openImage(&file);
}

bool TiffFormatCodec::getTiffPropertyName(TiffId id, Vell::StringBuffer& name) const
{
    // Both ends of the range are allowed, kTiffNoId included. Outside it the name is left
    // untouched.
    if (id < kTiffNoId || id > kTiffPageInformation)
        return false;
    TiffLocal::getPropertyName(id, name);
    return true;
}

Vell::ReadImageFileInterface* TiffFormatCodec::openImage(Vell::DataStreamInterface* stream) const
{
    // A stream brings no side-file correlations, unlike the overloads that take a file.
    return newReadFile(*this, stream);
}

// Writing to a stream is not offered, so callers must be ready for null.
Vell::WriteImageFileInterface* TiffFormatCodec::writeImage(Vell::DataStreamInterface*) const { return nullptr; }

int TiffFormatCodec::patentedEncodingEnabled() const { return mLzwWrite ? 2 : mLzwRead ? 1 : 0; }

void TiffFormatCodec::getPrivateTagName(unsigned short tag, Vell::StringBuffer& name)
{
    // 18 characters of prefix, 5 digits and the terminator make 24, which fits in 32; the largest
    // tag, 65535, has just 5 digits.
    char text[32] = {};
    int const length = std::snprintf(text, sizeof text, "$TIFF_Private_Tag#%05d", static_cast<int>(tag));
    // The length passed counts the terminator. Tag 700 gives "$TIFF_Private_Tag#00700", 23
    // characters stored as 24 bytes.
    name.set(length + 1, reinterpret_cast<unsigned char const*>(text), Vell::StringBuffer::kSingleByte);
}

void TiffFormatCodec::setPathToCsvFiles(Vell::StringBuffer const& path)
{
    // Callers on different threads may set and get the path at once; the lock keeps the assignment
    // whole.
    std::lock_guard<std::mutex> const guard(gCsvPathMutex);
    gCsvPath = path;
}

void TiffFormatCodec::getPathToCsvFiles(Vell::StringBuffer& path) const
{
    // Held while the path is assigned to the caller's buffer, so a concurrent setPathToCsvFiles()
    // cannot change it midway.
    std::lock_guard<std::mutex> const guard(gCsvPathMutex);
    path = gCsvPath;
}
