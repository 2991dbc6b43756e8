// The JFIF codec's writer: the write file, its frame and the compressor they drive.
#include "VellFormats/JFIF/JfifWriteFile.h"

#include "Vell/DataBuffer.h"
#include "Vell/DataStreamInterface.h"
#include "Vell/FileIdentity.h"
#include "Vell/FormatCodecCorrelation.h"
#include "Vell/FormatCodecExceptions.h"
#include "Vell/FormatCodecPropertySet.h"
#include "Vell/RowIteratorInterface.h"
#include "VellFormats/Correlation/CorrelationPropertySetIterator.h"
#include "VellFormats/Correlation/FormatCodecExternalCorrelation.h"
#include "VellFormats/Correlation/SideFileAccess.h"
#include "VellFormats/JFIF/JfifFormatCodec.h"
#include "VellFormats/JFIF/JfifProperties.h"
#include "VellFormats/JFIF/JfifStreamDestination.h"
#include "VellFormats/VellResourceFinder.h"
#include "VellFormats/Output/WriterOutput.h"
#include "VellFormats/Output/WriterSideFiles.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

using Attributes = Vell::DataModelAttributes;
using Property = Vell::FormatCodecPropertyInterface;

// Writes one image as a JPEG through libjpeg, to a named file or a borrowed stream. The caller
// takes a frame from the write file, sets its model, size and properties, and hands it back with a
// row iterator to writeImageFileFrame. That call checks frame and rows before it opens any output,
// then copies the frame's settings into the compressor, makes the side files, starts compression,
// and writes the comments and then the rows. The data model has to be set before the properties,
// because setting it discards those collected so far.
constexpr int kCommentMaximum = 65530;

// The gray and RGB values equal libjpeg's JCS_GRAYSCALE and JCS_RGB: inscribeParameters casts the
// kind straight to J_COLOR_SPACE, so renumbering would change the declared input colours.
enum ColorKind : int { kNoColor = 0, kGray = 1, kRgb = 2 };

// libjpeg requires its error hook never to return. A named file's output is the compressor's
// client data: a refused write is the file's failure, told with its name and the system's reason.
[[noreturn]] void jfif_write_error_exit(j_common_ptr cinfo)
{
    WriterOutput::raiseIfFailed(static_cast<WriterOutput::File const*>(cinfo->client_data));
    throw new Vell::FormatCodecException(Vell::AsciiStringBuffer("Corrupt image file"),
                                         Vell::FormatCodecException::kCorruptImageFile);
}

[[noreturn]] void invalidBits()
{
    throw new Vell::FormatCodecException(Vell::AsciiStringBuffer("Invalid bits used per pixel"),
                                         Vell::FormatCodecException::kInvalidBitsPerPixel);
}

// Created first and destroyed last, also when libjpeg's error hook throws.
struct Compressor {
    Compressor()
    {
        // Zeroing also leaves client_data null, and it stays null when the output is a stream;
        // jpeg_create_compress preserves that field and err.
        std::memset(&info, 0, sizeof info);
        // The error hook has to be in place before jpeg_create_compress, which can already raise
        // errors through it.
        info.err = jpeg_std_error(&errors);
        errors.error_exit = jfif_write_error_exit;
        jpeg_create_compress(&info);
    }
    // Frees libjpeg's pools without finishing the image, so after an exception no remaining output
    // is flushed from here.
    ~Compressor() { jpeg_destroy_compress(&info); }
    // info.err points into this object's own errors member; a copy would still point into the
    // original.
    Compressor(Compressor const&) = delete;
    Compressor& operator=(Compressor const&) = delete;

    jpeg_compress_struct info;
    jpeg_error_mgr errors;
};

// Property names are loaded from resources; a name that cannot be loaded matches nothing.
bool isNamed(Vell::StringBuffer const& name, unsigned int id)
{
    Vell::StringBuffer text;
    return VellResourceFinder::formatLoadString(id, text) && JfifLocal::isSameString(name, text);
}

// An empty comment for the caller to fill in. Its limit stays below 65533, the most data bytes one
// JPEG marker segment can hold.
JfifComment* newComment() { return new JfifComment(Vell::AsciiStringBuffer(""), kCommentMaximum); }

} // namespace

// Write file.

JfifWriteFile::JfifWriteFile(JfifFormatCodec const& codec)
    : mCodec(codec), mFile(), mStream(nullptr), mWritten(false), mIsStream(false)
{
}

// mIsStream is kept apart from the pointer, so that a null stream makes the write return false
// instead of being taken for a named file.
JfifWriteFile::JfifWriteFile(JfifFormatCodec const& codec, Vell::DataStreamInterface* stream)
    : mCodec(codec), mFile(), mStream(stream), mWritten(false), mIsStream(true)
{
}

JfifWriteFile::~JfifWriteFile() = default;

Vell::WriteImageFileFrameInterface* JfifWriteFile::newWriteImageFileFrameInterface()
{
    // Only a named file has side-file correlations; a stream's frame gets a null set, which its
    // methods test for before use.
    std::unique_ptr<CorrelationPropertySetIterator> correlations;
    if (!mIsStream)
        correlations.reset(
            new CorrelationPropertySetIterator(CorrelationPropertySetIterator::kWrite, mCodec, mFile, nullptr));
    return new JfifWriteFileFrame(mCodec, correlations.release());
}

Vell::ImageFormatCodec const* JfifWriteFile::formatCodec() const { return &mCodec; }

// A specifier that is not a path is refused and leaves the earlier name in place.
bool JfifWriteFile::setFileName(Vell::FileSpecifier const& file)
{
    if (file.type() != Vell::FileSpecifier::kPath)
        return false;
    mFile = file;
    return true;
}

Vell::FileSpecifier const* JfifWriteFile::fileName() const { return &mFile; }

// The closure set is the image file alone: side files are not counted, and getClosureSetMember
// ignores its index.
int JfifWriteFile::numFilesInClosureSet() { return 1; }

Vell::FileSpecifier JfifWriteFile::getClosureSetMember(int) { return mFile; }

// False means the request was refused before any output was opened; failures after that point are
// raised as exceptions. A write file takes one successful image, and later calls return false.
bool JfifWriteFile::writeImageFileFrame(Vell::WriteImageFileFrameInterface* frame, Vell::RowIteratorInterface* rows)
{
    auto* jfifFrame = dynamic_cast<JfifWriteFileFrame*>(frame);
    if (mWritten || jfifFrame == nullptr || rows == nullptr || (mIsStream && mStream == nullptr) ||
        !jfifFrame->requiredPropertiesSet())
        return false;
    int const width = jfifFrame->width();
    int const height = jfifFrame->height();
    bool const rgb = jfifFrame->colorKind() == kRgb;
    if (!WriterOutput::matchesFrame(*rows, height, width))
        return false;
    // RGB rows arrive with four bytes per pixel, so a width of 600 needs at least 2400 bytes per
    // row. The product is formed in 64 bits, where a large width cannot overflow it.
    std::int64_t const pixelBytes = rgb ? 4 : 1;
    int const rowBytes = rows->rowBytes();
    if (rowBytes < static_cast<std::int64_t>(width) * pixelBytes)
        return false;

    // Declared before the compressor and so destroyed after it: libjpeg writes through this file,
    // and the error hook reads it through client_data.
    std::unique_ptr<WriterOutput::File> output;
    if (!mIsStream)
        output.reset(new WriterOutput::File(Vell::singleByteText(mFile.string())));
    Compressor compressor;
    jpeg_compress_struct* cinfo = &compressor.info;
    if (output) {
        cinfo->client_data = output.get();
        jpeg_stdio_dest(cinfo, output->get());
    } else {
        jpeg_streamio_dest(cinfo, mStream);
    }
    jfifFrame->inscribeParameters(cinfo);
    // Side files are made before compression starts, so an exception from them comes before any
    // image data has been compressed.
    WriterOutput::SideFiles sideFiles;
    sideFiles.forImage(output ? output->name() : std::string(), output.get());
    jfifFrame->makeSideFiles(sideFiles);
    sideFiles.keep();
    // TRUE has all quantization and Huffman tables written, which makes the file decodable on its
    // own.
    jpeg_start_compress(cinfo, TRUE);
    // libjpeg accepts extra markers only between jpeg_start_compress and the first scanline.
    jfifFrame->addComments(cinfo);

    Vell::DataBuffer buffer(rowBytes);
    WriterOutput::forEachRow(*rows, buffer, [&](unsigned char* row, int) {
        if (rgb) {
            // Each pixel's first three bytes, packed in place.
            for (int x = 1; x < width; ++x) {
                // Pixel 0 is already in place, hence the start at 1. Pixel 2 moves from bytes 8-10
                // to bytes 6-8; going forward, a target never reaches a byte still to be read,
                // neither in this pixel nor in the next.
                unsigned char const* from = row + std::size_t(x) * 4;
                unsigned char* to = row + std::size_t(x) * 3;
                to[0] = from[0];
                to[1] = from[1];
                to[2] = from[2];
            }
        }
        JSAMPROW line = row;
        // The result can be ignored: neither destination suspends, so the one row offered is taken
        // or an error is raised.
        jpeg_write_scanlines(cinfo, &line, 1);
    });
    // Flushes what libjpeg still holds, and for a progressive file does the remaining passes.
    // Having written fewer rows than image_height raises an error here.
    jpeg_finish_compress(cinfo);
    if (output) {
        // When the image cannot be placed, a refused side file is reported ahead of the image's
        // own write failure.
        if (!sideFiles.placeImage(*output)) {
            sideFiles.raiseIfRefused();
            output->raiseWriteFailure();
        }
    } else {
        // The destination closed it already; a stream takes the second call.
        mStream->close();
    }
    // Set only once the image is complete, so a call that ended in an exception does not count as
    // the one write.
    mWritten = true;
    sideFiles.placeWithImage();
    return true;
}

// Frame.

JfifWriteFileFrame::JfifWriteFileFrame(JfifFormatCodec const& codec, CorrelationPropertySetIterator* correlations)
    : mCodec(codec), mWidth(0), mHeight(0), mColorKind(kNoColor), mCorrelations(correlations),
      mProperties(new JfifPropertySetIterator())
{
}

JfifWriteFileFrame::~JfifWriteFileFrame() = default;

// Stored unchecked; requiredPropertiesSet later turns down a side that is zero or negative.
void JfifWriteFileFrame::setDimensions(int rows, int columns)
{
    mHeight = rows;
    mWidth = columns;
}

void JfifWriteFileFrame::setDataModel(Vell::DataModelAttributes::DataModelType type)
{
    if (type == Attributes::kRgbGrayModel)
        mColorKind = kGray;
    else if (type == Attributes::kRgbModel)
        mColorKind = kRgb;
    // Happens on each call, even when the model is unchanged, so setProperty has to follow
    // setDataModel.
    resetProperties();
}

// Only checks, storing nothing: the layout follows from the data model. Until a model is set, the
// value of either model passes.
void JfifWriteFileFrame::setBitsPerPixel(int bitsPerPixel)
{
    bool const valid = mColorKind == kGray  ? bitsPerPixel == 8
                       : mColorKind == kRgb ? bitsPerPixel == 32
                                            : bitsPerPixel == 8 || bitsPerPixel == 32;
    if (!valid)
        invalidBits();
}

void JfifWriteFileFrame::setBitsUsedPerPixel(int bits)
{
    // RGB may count its colour bits alone (24) or the whole pixel (32); both give the same file,
    // since the fourth byte is dropped when rows are packed.
    bool const valid = mColorKind == kGray  ? bits == 8
                       : mColorKind == kRgb ? bits == 24 || bits == 32
                                            : bits == 8 || bits == 24 || bits == 32;
    if (!valid)
        invalidBits();
}

// Neither gray nor RGB output has a palette, so both palette setters refuse whatever they are
// given.
void JfifWriteFileFrame::setNumPaletteEntries(int)
{
    throw new Vell::FormatCodecException(Vell::AsciiStringBuffer("Invalid parameter"),
                                         Vell::FormatCodecException::kInvalidParameter);
}

void JfifWriteFileFrame::setPaletteEntries(unsigned char*)
{
    throw new Vell::FormatCodecException(Vell::AsciiStringBuffer("Invalid parameter"),
                                         Vell::FormatCodecException::kInvalidParameter);
}

// Lists what can be set on this frame, in fresh default objects, and not what setProperty has
// collected. The returned set is the caller's.
Vell::FormatCodecPropertySetIterator* JfifWriteFileFrame::newPropertySetIterator()
{
    std::unique_ptr<JfifPropertySetIterator> set(new JfifPropertySetIterator());
    JfifDensity const density;
    JfifCompression const compression;
    std::unique_ptr<JfifComment> const comment(newComment());
    JfifProgressiveOutput const progressive;
    set->appendProperty(&density);
    set->appendProperty(&compression);
    set->appendProperty(comment.get());
    set->appendProperty(&progressive);
    if (mCorrelations) {
        // Each openProperty is paired with a closeProperty, and the opened property is used only
        // between the two.
        for (mCorrelations->start(); !mCorrelations->endOfList(); mCorrelations->step()) {
            Property* property = mCorrelations->openProperty();
            if (dynamic_cast<Vell::FormatCodecCorrelation*>(property) != nullptr)
                set->appendProperty(property);
            mCorrelations->closeProperty();
        }
    }
    return set.release();
}

// Gives a new default object, or for correlations a clone of the first one found. Comments and
// progressive output have no case here and are reached by name.
Vell::FormatCodecPropertyInterface* JfifWriteFileFrame::getProperty(Property::PropertyIdentifier id)
{
    switch (id) {
    case Property::kDensity:
        return new JfifDensity();
    case Property::kCompression:
        return new JfifCompression();
    case Property::kCorrelation:
        if (mCorrelations) {
            for (mCorrelations->start(); !mCorrelations->endOfList(); mCorrelations->step()) {
                Property* property = mCorrelations->openProperty();
                // Cloned before closeProperty, so that the result does not depend on the opened
                // property.
                Property* copy = dynamic_cast<Vell::FormatCodecCorrelation*>(property) != nullptr ? property->clone()
                                                                                                 : nullptr;
                mCorrelations->closeProperty();
                if (copy != nullptr)
                    return copy;
            }
        }
        return nullptr;
    default:
        return nullptr;
    }
}

// Correlations are not found by name; an unknown name gives null.
Vell::FormatCodecPropertyInterface* JfifWriteFileFrame::getProperty(Vell::StringBuffer const& name)
{
    if (isNamed(name, JfifPropertyName::kDensity))
        return new JfifDensity();
    if (isNamed(name, JfifPropertyName::kComment))
        return newComment();
    if (isNamed(name, JfifPropertyName::kProgressive))
        return new JfifProgressiveOutput();
    if (isNamed(name, JfifPropertyName::kCompression))
        return new JfifCompression();
    return nullptr;
}

// Returns whether the property was taken. A correlation must be valid, and an identifier other
// than the three named here must belong to a JfifProperty. Density and quality values are not
// checked until inscribeParameters, which skips those out of range.
bool JfifWriteFileFrame::setProperty(Vell::FormatCodecPropertyInterface const* property)
{
    if (property == nullptr)
        return false;
    Property::PropertyIdentifier const id = property->getIdentifier();
    bool accepted = false;
    if (id == Property::kDensity || id == Property::kCompression) {
        accepted = true;
    } else if (id == Property::kCorrelation) {
        auto const* correlation = dynamic_cast<Vell::FormatCodecCorrelation const*>(property);
        accepted = correlation != nullptr && correlation->isValid();
    } else {
        accepted = dynamic_cast<JfifProperty const*>(property) != nullptr;
    }
    if (accepted)
        mProperties->appendProperty(property);
    return accepted;
}

void JfifWriteFileFrame::resetProperties() { mProperties.reset(new JfifPropertySetIterator()); }

bool JfifWriteFileFrame::requiredPropertiesSet() const { return mColorKind != kNoColor && mWidth > 0 && mHeight > 0; }

void JfifWriteFileFrame::inscribeParameters(jpeg_compress_struct* cinfo)
{
    cinfo->image_width = static_cast<JDIMENSION>(mWidth);
    cinfo->image_height = static_cast<JDIMENSION>(mHeight);
    // Three components for RGB, not four, because writeImageFileFrame packs the rows before
    // handing them over.
    cinfo->input_components = mColorKind == kGray ? 1 : 3;
    cinfo->in_color_space = static_cast<J_COLOR_SPACE>(mColorKind);
    // Derives its settings from in_color_space, so that must be set first. It also resets quality,
    // density, scan script and DCT method, so everything below has to come after it.
    jpeg_set_defaults(cinfo);
    cinfo->dct_method = JDCT_FLOAT;
    // Properties are applied in list order, so of two valid densities or qualities the later one
    // stands.
    for (mProperties->start(); !mProperties->endOfList(); mProperties->step()) {
        Property* property = mProperties->openProperty();
        Property::PropertyIdentifier const id = property->getIdentifier();
        if (auto const* progressive = dynamic_cast<JfifProgressiveOutput const*>(property)) {
            bool on = false;
            progressive->getValue(on);
            // Progressive output can only be switched on here; a later property with the value
            // false does not undo it.
            if (on)
                jpeg_simple_progression(cinfo);
        } else if (id == Property::kDensity && dynamic_cast<JfifDensity const*>(property) != nullptr) {
            auto const* density = static_cast<JfifDensity const*>(property);
            double x = 0;
            double y = 0;
            Vell::FormatCodecDensity::Units units = Vell::FormatCodecDensity::kNoUnits;
            density->getValues(x, y);
            density->getUnits(units);
            // JFIF stores each density in 16 bits. If either value is out of range both are
            // skipped, and the unit with them, which leaves what was set before.
            if (x > 0 && x < 65536 && y > 0 && y < 65536) {
                // These are the JFIF unit codes: 1 for dots per inch, 2 for dots per centimetre, 0
                // for an aspect ratio only.
                cinfo->density_unit = units == Vell::FormatCodecDensity::kPerInch         ? 1
                                      : units == Vell::FormatCodecDensity::kPerCentimeter ? 2
                                                                                          : 0;
                // Rounded to the nearest integer: 71.6 is stored as 72.
                cinfo->X_density = static_cast<UINT16>(std::nearbyint(x));
                cinfo->Y_density = static_cast<UINT16>(std::nearbyint(y));
            }
        } else if (id == Property::kCompression && dynamic_cast<JfifCompression const*>(property) != nullptr) {
            // A quality outside 0 to 100 keeps the earlier setting, at first libjpeg's default of
            // 75. TRUE limits the quantizer steps to 255, as baseline JPEG requires.
            int const quality = static_cast<JfifCompression const*>(property)->getValue();
            if (quality >= 0 && quality <= 100)
                jpeg_set_quality(cinfo, quality, TRUE);
        }
        mProperties->closeProperty();
    }
}

void JfifWriteFileFrame::makeSideFiles(WriterOutput::SideFiles& sideFiles)
{
    sideFiles.addFrom(*mProperties, mHeight, mWidth, 8);
}

// Writes one COM marker for each comment, in list order; several comments stay separate. It walks
// the same list as inscribeParameters, which passes over comments.
void JfifWriteFileFrame::addComments(jpeg_compress_struct* cinfo)
{
    for (mProperties->start(); !mProperties->endOfList(); mProperties->step()) {
        auto const* comment = dynamic_cast<JfifComment const*>(mProperties->openProperty());
        if (comment != nullptr) {
            Vell::StringBuffer value;
            comment->getValue(value);
            int const bytes = value.numDataBytes();
            // An empty comment still gets its marker, with no data. A negative count becomes 0, as
            // the cast would turn it into a huge length.
            jpeg_write_marker(cinfo, JPEG_COM, value.data(), static_cast<unsigned int>(bytes > 0 ? bytes : 0));
        }
        mProperties->closeProperty();
    }
}
