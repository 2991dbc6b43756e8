// The one frame of a JPEG file.
#include "VellFormats/JFIF/JfifReadFileFrame.h"

#include "Vell/FileIdentity.h"
#include "Vell/FormatCodecCorrelation.h"
#include "Vell/FormatCodecExceptions.h"
#include "Vell/Geometry.h"
#include "Vell/DataStreamInterface.h"
#include "VellFormats/Correlation/CorrelationPropertySetIterator.h"
#include "VellFormats/Correlation/FormatCodecExternalCorrelation.h"
#include "VellFormats/JFIF/JfifDecompressor.h"
#include "VellFormats/JFIF/JfifFormatCodec.h"
#include "VellFormats/JFIF/JfifRowIterator.h"
#include "VellFormats/SourceBytes.h"

namespace {

using Attributes = Vell::DataModelAttributes;

// The most bytes a comment read from a file is said to hold.
constexpr int kCommentMaximumBytes = 65500;

// Each property of the set, in order, until `visit` answers false.
template <class Visit>
void forEachProperty(Vell::FormatCodecPropertySetIterator& set, Visit visit)
{
    // Uses the set's own cursor, so `visit` must not walk the same set. Each property is closed
    // before the next step and before an early return; a visitor that wants to keep one must clone
    // it. A null property is passed over.
    for (set.start(); !set.endOfList(); set.step()) {
        Vell::FormatCodecPropertyInterface* property = set.openProperty();
        bool const more = property == nullptr || visit(*property);
        set.closeProperty();
        if (!more)
            return;
    }
}

// Each correlation of the side-file set that holds a georeference, until `visit` answers false.
template <class Visit>
void forEachValidCorrelation(CorrelationPropertySetIterator* set, Visit visit)
{
    if (set == nullptr)
        return;
    // Entries that are no correlation, or hold no valid one, answer true so that the walk goes on;
    // only `visit` can end it early.
    forEachProperty(*set, [&](Vell::FormatCodecPropertyInterface& property) {
        auto const* correlation = dynamic_cast<Vell::FormatCodecCorrelation const*>(&property);
        return correlation == nullptr || !correlation->isValid() || visit(*correlation);
    });
}

// Builds the exception without throwing it; the caller throws the pointer, and whoever catches it
// deletes it.
Vell::FormatCodecException* rowIteratorError(Vell::FormatCodecException::ExceptionType type)
{
    return new Vell::FormatCodecException(Vell::AsciiStringBuffer("JfifReadFileFrame::getRowIterator"), type);
}

} // namespace

void JfifReadFileFrame::CloseFile::operator()(std::FILE* file) const { Vell::closeRegularFile(file); }

// Opens the file, reads the header, checks the claimed size and only then fills in the attributes.
// The initial values, -1 by -1 with no bits used, are what remains when the file cannot be opened.
JfifReadFileFrame::JfifReadFileFrame(Vell::StringBuffer const& fileName, CorrelationPropertySetIterator* correlations)
    : mFileName(fileName), mCorrelations(correlations), mHeight(-1), mWidth(-1),
      mModel(Attributes::kPlainDataModel), mBitsPerPixel(Attributes::kBits1), mBitsUsed(0), mProperties(),
      mFile(JfifLocal::openFile(fileName)), mStream(nullptr)
{
    // An empty frame stands for no image: no side file places it, even one a frame before it read.
    if (mFile == nullptr) {
        mCorrelations = nullptr;
        return;
    }
    // Measured before libjpeg starts: reading the header moves the position and buffers ahead, so
    // a later count would be too small.
    long long const sourceBytes = SourceBytes::left(mFile.get());
    mDecompressor = createCInfo();
    refuseImageLargerThan(sourceBytes);
    initializeJpeg();
}

JfifReadFileFrame::JfifReadFileFrame(Vell::DataStreamInterface* stream)
    : mFileName(), mCorrelations(nullptr), mHeight(-1), mWidth(-1), mModel(Attributes::kPlainDataModel),
      mBitsPerPixel(Attributes::kBits1), mBitsUsed(0), mProperties(), mFile(), mStream(stream)
{
    // A null stream leaves the empty frame, just as a file that does not open does.
    if (mStream == nullptr)
        return;
    long long const sourceBytes = SourceBytes::left(mStream);
    mDecompressor = createCInfo();
    refuseImageLargerThan(sourceBytes);
    initializeJpeg();
}

JfifReadFileFrame::~JfifReadFileFrame() = default;

// Reads a header from wherever the source stands, so the source must be at the start of the image.
// The file comes first; the stream is used only when there is no file.
std::unique_ptr<JfifDecompressor> JfifReadFileFrame::createCInfo()
{
    if (mFile != nullptr)
        return std::make_unique<JfifDecompressor>(mFile.get());
    return std::make_unique<JfifDecompressor>(mStream);
}

void JfifReadFileFrame::refuseImageLargerThan(long long sourceBytes)
{
    // Whole files of any size decode, and so do files cut short; but rows that no data could code
    // would all be decoded, and kept by the image's pager, before the shortage showed. Below the
    // lenient size a file cut short reads as libjpeg completes it.
    jpeg_decompress_struct const& info = *mDecompressor->info();
    // Bytes of a decoded pixel: one for gray, four for colour, which is delivered as 32-bit
    // pixels.
    long long const pixelBytes = info.out_color_space == JCS_GRAYSCALE ? 1 : 4;
    // Widened before multiplying: at libjpeg's limit of 65500 a side, colour needs 17,161,000,000
    // bytes, too many for 32 bits.
    long long const frameBytes = static_cast<long long>(info.image_width) * info.image_height * pixelBytes;
    // A negative source size counts as unknown and refuses nothing. An 8000 x 8000 gray image has
    // 1,000,000 blocks, so sequential Huffman coding needs at least 250,000 bytes and progressive
    // 125,000; above the lenient size, a shorter source is refused before a row is decoded.
    if (frameBytes > SourceBytes::kLenientFrameBytes && sourceBytes >= 0 &&
        mDecompressor->leastCodedBytes() > sourceBytes)
        throw new Vell::FormatCodecException(Vell::AsciiStringBuffer("JPEG file too small for the image it claims"),
                                             Vell::FormatCodecException::kCorruptImageFile);
}

void JfifReadFileFrame::initializeJpeg()
{
    jpeg_decompress_struct const& info = *mDecompressor->info();
    // libjpeg refuses sides of 0 or above 65500 while it reads the header.
    mHeight = static_cast<int>(info.image_height);
    mWidth = static_cast<int>(info.image_width);
    // The output colour space is libjpeg's choice from the header. All colour spaces become 32-bit
    // RGB with 24 bits used, since the fourth byte carries no image data. A space not listed keeps
    // the constructor's values, the same as for JCS_UNKNOWN.
    switch (info.out_color_space) {
    case JCS_GRAYSCALE:
        mModel = Attributes::kRgbGrayModel;
        mBitsPerPixel = Attributes::kBits8;
        mBitsUsed = 8;
        break;
    case JCS_RGB:
    case JCS_YCbCr:
    case JCS_CMYK:
    case JCS_YCCK:
        mModel = Attributes::kRgbModel;
        mBitsPerPixel = Attributes::kBits32;
        mBitsUsed = 24;
        break;
    case JCS_UNKNOWN:
        mModel = Attributes::kPlainDataModel;
        mBitsPerPixel = Attributes::kBits1;
        mBitsUsed = 0;
        break;
    default:
        break;
    }

    Vell::FormatCodecDensity::Units densityUnits = Vell::FormatCodecDensity::kNoUnits;
    Vell::FormatCodecCorrelation::Units correlationUnits = Vell::FormatCodecCorrelation::kNoUnits;
    // JFIF codes 1 as dots per inch and 2 as dots per centimetre; any other code leaves both units
    // at none. The same fact is kept twice because density and correlation have their own
    // enumerations.
    if (info.density_unit == 1) {
        densityUnits = Vell::FormatCodecDensity::kPerInch;
        correlationUnits = Vell::FormatCodecCorrelation::kInches;
    } else if (info.density_unit == 2) {
        densityUnits = Vell::FormatCodecDensity::kPerCentimeter;
        correlationUnits = Vell::FormatCodecCorrelation::kCentimeters;
    }
    // 1 x 1 without units is also what libjpeg reports when a file has no JFIF header, so it says
    // nothing and adds no property. 1 x 1 per inch, or 2 x 1 without units, is kept; a zero on
    // either axis is not.
    bool const aspectOneToOne = info.density_unit == 0 && info.X_density == 1 && info.Y_density == 1;
    if (info.X_density != 0 && info.Y_density != 0 && !aspectOneToOne) {
        JfifDensity density;
        density.setUnits(densityUnits);
        density.setValues(static_cast<unsigned short>(info.X_density), static_cast<unsigned short>(info.Y_density));
        // The set stores a clone, so the local object may go out of scope.
        mProperties.appendProperty(&density);
    }

    // libjpeg links saved markers in file order, so several comments keep their order in the
    // property set.
    for (jpeg_saved_marker_ptr marker = info.marker_list; marker != nullptr; marker = marker->next) {
        if (marker->marker != JPEG_COM)
            continue;
        unsigned char const zero = 0;
        JfifComment comment(Vell::StringBuffer(1, &zero, Vell::StringBuffer::kSingleByte), kCommentMaximumBytes);
        // Marker data has no terminating zero, so its length must be given. A segment holds at
        // most 65533 bytes, so the cast to int cannot overflow.
        comment.setValue(Vell::StringBuffer(static_cast<int>(marker->data_length), marker->data,
                                            Vell::StringBuffer::kSingleByte));
        mProperties.appendProperty(&comment);
    }

    if (mCorrelations == nullptr)
        return;
    Vell::Vector2d const resolution(info.X_density, info.Y_density);
    // Size, resolution and units are handed over before readCorrelation, so that they are in place
    // when the side file is read. This changes the set owned by the read file and shared by its
    // frames, so each new frame does it again.
    forEachProperty(*mCorrelations, [&](Vell::FormatCodecPropertyInterface& property) {
        auto* external = dynamic_cast<Vell::FormatCodecExternalCorrelation*>(&property);
        if (external != nullptr) {
            external->setImageDimensions(mHeight, mWidth);
            external->setResolution(resolution);
            external->setResolutionUnits(correlationUnits);
            external->readCorrelation();
        }
        return true;
    });
}

bool JfifReadFileFrame::isSupportedAccessMethod(AccessMethod method) const { return method == kSequentialRows; }

int JfifReadFileFrame::index() const { return 0; }

void JfifReadFileFrame::dimensions(int& rows, int& columns) const
{
    rows = mHeight;
    columns = mWidth;
}

Vell::DataModelAttributes::DataModelType JfifReadFileFrame::dataModel() const { return mModel; }

Vell::DataModelAttributes::BitsPerPixel JfifReadFileFrame::bitsPerPixel() const { return mBitsPerPixel; }

int JfifReadFileFrame::bitsUsedPerPixel() const { return mBitsUsed; }

Vell::DataModelAttributes::DataType JfifReadFileFrame::dataType() const { return Attributes::kDataTypeUnsigned; }

Vell::DataModelAttributes::BitFields JfifReadFileFrame::bitFields() const { return Attributes::kNoBitFields; }

Vell::Orientation JfifReadFileFrame::dataOrientation() { return Vell::kRowsDownLeftToRight; }

int JfifReadFileFrame::numPaletteEntries() { return 0; }

void JfifReadFileFrame::getPaletteEntries(int, unsigned char*) {}

// The first call hands over the decompressor whose header the constructor read, which leaves the
// member null; a later call starts over from the source. Both iterators then read through the same
// file or stream, so a new one moves the position under an older one, and none may outlive that
// source.
Vell::RowIteratorInterface* JfifReadFileFrame::getRowIterator()
{
    if (mDecompressor == nullptr) {
        // The empty frame has nothing to decode, so asking it for rows is an error of the caller,
        // not of the file.
        if (mFile == nullptr && mStream == nullptr)
            throw rowIteratorError(Vell::FormatCodecException::kInvalidFrameAttributes);
        if (mFile != nullptr) {
            if (std::fseek(mFile.get(), 0, SEEK_SET) != 0)
                throw rowIteratorError(Vell::FormatCodecException::kCorruptImageFile);
        } else if (!mStream->reset()) {
            throw rowIteratorError(Vell::FormatCodecException::kCorruptImageFile);
        }
        // If reading the header throws here, the member stays null and the next call rewinds and
        // tries again.
        mDecompressor = createCInfo();
    }
    return new JfifRowIterator(std::move(mDecompressor));
}

bool JfifReadFileFrame::canProvideTileSize(int, int*) const { return false; }

// Builds a set the caller owns: density and comments first, then the valid side-file correlations.
// It holds clones, so changing it does not touch the frame, and the unique_ptr frees it if an
// append throws.
Vell::FormatCodecPropertySetIterator* JfifReadFileFrame::newPropertySetIterator()
{
    auto set = std::make_unique<JfifPropertySetIterator>();
    forEachProperty(mProperties, [&](Vell::FormatCodecPropertyInterface& property) {
        set->appendProperty(&property);
        return true;
    });
    forEachValidCorrelation(mCorrelations, [&](Vell::FormatCodecCorrelation const& correlation) {
        set->appendProperty(&correlation);
        return true;
    });
    return set.release();
}

// Returns a clone the caller must delete, or null. Only density and correlation are looked up by
// identifier; comments are reached by name through the other overload.
Vell::FormatCodecPropertyInterface* JfifReadFileFrame::getProperty(Vell::FormatCodecPropertyInterface::PropertyIdentifier id)
{
    Vell::FormatCodecPropertyInterface* copy = nullptr;
    if (id == Vell::FormatCodecPropertyInterface::kDensity) {
        forEachProperty(mProperties, [&](Vell::FormatCodecPropertyInterface& property) {
            if (property.getIdentifier() != id)
                return true;
            copy = property.clone();
            return false;
        });
    } else if (id == Vell::FormatCodecPropertyInterface::kCorrelation) {
        // Stops at the first valid correlation, so the order of the side-file set decides which
        // one wins.
        forEachValidCorrelation(mCorrelations, [&](Vell::FormatCodecCorrelation const& correlation) {
            copy = correlation.clone();
            return false;
        });
    }
    return copy;
}

// Searches only the properties read from the JPEG itself, not the side files. With several
// comments, which share one name, it gives the first; newPropertySetIterator gives them all.
Vell::FormatCodecPropertyInterface* JfifReadFileFrame::getProperty(Vell::StringBuffer const& name)
{
    Vell::FormatCodecPropertyInterface* copy = nullptr;
    forEachProperty(mProperties, [&](Vell::FormatCodecPropertyInterface& property) {
        if (!JfifLocal::isSameString(property.getName(), name))
            return true;
        copy = property.clone();
        return false;
    });
    return copy;
}
