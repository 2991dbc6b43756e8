// The PNG codec's writer: the write file, its frame and the libpng writer they drive.
#include "VellFormats/PNG/PngWriteFile.h"

#include "Vell/DataBuffer.h"
#include "Vell/DataStreamInterface.h"
#include "Vell/FileIdentity.h"
#include "Vell/FormatCodecCorrelation.h"
#include "Vell/FormatCodecExceptions.h"
#include "Vell/FormatCodecProperties.h"
#include "Vell/RowIteratorInterface.h"
#include "VellFormats/Correlation/CorrelationPropertySetIterator.h"
#include "VellFormats/Correlation/FormatCodecExternalCorrelation.h"
#include "VellFormats/Correlation/SideFileAccess.h"
#include "VellFormats/PNG/PngFormatCodec.h"
#include "VellFormats/PNG/PngLocal.h"
#include "VellFormats/PNG/PngProperties.h"
#include "VellFormats/PNG/PngPropertySetIterator.h"
#include "VellFormats/Output/WriterOutput.h"
#include "VellFormats/Output/WriterSideFiles.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>

namespace {

using Attributes = Vell::DataModelAttributes;
using Property = Vell::FormatCodecPropertyInterface;

// A palette index has at most 8 bits, so PNG allows no more entries than this.
constexpr int kMaxPaletteEntries = 256;
constexpr int kTextMaximum = 4096;

// The writer and its info record, destroyed on every exit.
class Writer {
public:
    Writer()
    {
        // Created without our handlers: libpng cleans up after its own failures while creating.
        mPng = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        if (mPng == nullptr)
            throw std::bad_alloc();
        mInfo = png_create_info_struct(mPng);
        // The destructor does not run for an object whose constructor throws, so the write struct
        // has to be destroyed by hand here.
        if (mInfo == nullptr) {
            png_destroy_write_struct(&mPng, nullptr);
            throw std::bad_alloc();
        }
        PngLocal::installErrorHandlers(mPng, mInfo);
    }
    ~Writer() { png_destroy_write_struct(&mPng, &mInfo); }
    // A copy would hold the same pointers, and both destructors would destroy them.
    Writer(Writer const&) = delete;
    Writer& operator=(Writer const&) = delete;

    png_structp png() const { return mPng; }
    png_infop info() const { return mInfo; }

private:
    png_structp mPng = nullptr;
    png_infop mInfo = nullptr;
};

// These are the depths that a gray or palette row can be written with. 16 is refused, as the
// writer takes at most one byte for each such pixel.
bool isSampleDepth(int bits) { return bits == 1 || bits == 2 || bits == 4 || bits == 8; }

// The error hook of a writer to a named file, whose output is libpng's error pointer: a refused
// write is the file's failure, told with its name and the system's reason.
[[noreturn]] void png_write_file_error(png_structp png, png_const_charp message)
{
    // This returns only when the file has no failure of its own. The error is then libpng's and
    // goes to the common handler. The cast holds only because writeImageFileFrame installs this
    // hook together with the output as its error pointer.
    WriterOutput::raiseIfFailed(static_cast<WriterOutput::File const*>(png_get_error_ptr(png)));
    PngLocal::png_handle_error(png, message);
}

} // namespace

// Write file.

PngWriteFile::PngWriteFile(PngFormatCodec const& codec)
    : mCodec(codec), mFile(), mStream(nullptr), mWritten(false), mIsStream(false)
{
}

// mIsStream is kept apart from mStream so that a null stream is not taken for a named file;
// writeImageFileFrame refuses it.
PngWriteFile::PngWriteFile(PngFormatCodec const& codec, Vell::DataStreamInterface* stream)
    : mCodec(codec), mFile(), mStream(stream), mWritten(false), mIsStream(true)
{
}

PngWriteFile::~PngWriteFile() = default;

Vell::WriteImageFileFrameInterface* PngWriteFile::newWriteImageFileFrameInterface()
{
    std::unique_ptr<CorrelationPropertySetIterator> correlations;
    // Side files lie next to a named file, so a frame for a stream gets none. The set is handed
    // over to the frame by release.
    if (!mIsStream)
        correlations.reset(
            new CorrelationPropertySetIterator(CorrelationPropertySetIterator::kWrite, mCodec, mFile, nullptr));
    return new PngWriteFileFrame(mCodec, correlations.release());
}

Vell::ImageFormatCodec const* PngWriteFile::formatCodec() const { return &mCodec; }

bool PngWriteFile::setFileName(Vell::FileSpecifier const& file)
{
    // A specifier of another kind is refused and the earlier name stays.
    if (file.type() != Vell::FileSpecifier::kPath)
        return false;
    mFile = file;
    return true;
}

Vell::FileSpecifier const* PngWriteFile::fileName() const { return &mFile; }

int PngWriteFile::numFilesInClosureSet() { return 1; }

Vell::FileSpecifier PngWriteFile::getClosureSetMember(int) { return mFile; }

void PngWriteFile::stream_write_data(png_structp png, png_bytep data, png_size_t length)
{
    auto* stream = static_cast<Vell::DataStreamInterface*>(png_get_io_ptr(png));
    while (length > 0) {
        // libpng counts in size_t and the stream in int, so a longer block goes out in parts of at
        // most INT_MAX bytes. png_error does not return, so a refused part is never skipped over.
        int const part = static_cast<int>(std::min<png_size_t>(length, INT_MAX));
        if (!stream->write(part, data))
            png_error(png, "Write Error");
        data += part;
        length -= static_cast<png_size_t>(part);
    }
}

// This must exist although it does nothing: given a null flush function, libpng uses its own,
// which takes the I/O pointer for a C FILE.
void PngWriteFile::stream_flush_data(png_structp) {}

bool PngWriteFile::writeImageFileFrame(Vell::WriteImageFileFrameInterface* frame, Vell::RowIteratorInterface* rows)
{
    auto* pngFrame = dynamic_cast<PngWriteFileFrame*>(frame);
    // Each test that answers false comes before the output is opened, so a refused call leaves
    // nothing behind. mWritten allows one successful write for each object, while a refused call
    // can be repeated with a better frame or rows.
    if (mWritten || pngFrame == nullptr || rows == nullptr || (mIsStream && mStream == nullptr) ||
        !pngFrame->requiredPropertiesSet())
        return false;
    int const width = pngFrame->mWidth;
    int const height = pngFrame->mHeight;
    if (!WriterOutput::matchesFrame(*rows, height, width))
        return false;
    // Only the layouts of the colour-type table.
    int const used = pngFrame->mBitsUsed > 0 ? pngFrame->mBitsUsed : pngFrame->mBitsPerPixel;
    Attributes::DataModelType const model = pngFrame->mModel;
    bool const rgb = model == Attributes::kRgbModel;
    bool const bitonal = model == Attributes::kBitonalModel;
    // RGB needs 24 or 32 bits used, bitonal exactly 1, and gray and palette 1, 2, 4 or 8. With the
    // bits used left unset the bits per pixel stand in, so RGB at 32 passes and gray at 16 does
    // not.
    if (rgb ? used != 24 && used != 32 : bitonal ? used != 1 : !isSampleDepth(used))
        return false;
    // This is the least a source row must hold. For ten columns it is 40 bytes as RGB, even when
    // only 24 bits are used, 2 as bitonal and 10 otherwise, since shallow gray and palette samples
    // arrive one to a byte and are packed by libpng. 64 bits keep the product with 4 from
    // overflowing for a very wide image.
    std::int64_t const needed = rgb ? std::int64_t(width) * 4 : bitonal ? (std::int64_t(width) + 7) / 8 : width;
    int const rowBytes = rows->rowBytes();
    if (rowBytes < needed)
        return false;

    // A null output marks the stream case for all the branches below. It is declared before the
    // writer so that it is destroyed after it: libpng holds pointers to the output until the
    // writer is gone.
    std::unique_ptr<WriterOutput::File> output;
    if (!mIsStream)
        output.reset(new WriterOutput::File(Vell::singleByteText(mFile.string())));
    Writer writer;
    png_structp png = writer.png();
    png_infop info = writer.info();
    // The returned type is the one put in the header and can differ from the frame's colorType(),
    // which does not look at the properties. The rest of this method must use the returned one.
    int const colorType = pngFrame->getPngStructures(png, info);
    // Side files describe the pixels as stored: RGB as 24 bits, RGBA as 32.
    WriterOutput::SideFiles sideFiles;
    sideFiles.forImage(output ? output->name() : std::string(), output.get());
    // An RGB frame with 32 bits used but no alpha property is stored as plain RGB, so its side
    // files are told 24 and not the 32 in used.
    sideFiles.addFrom(*pngFrame->mProperties, height, width,
                      colorType == PNG_COLOR_TYPE_RGB         ? 24
                      : colorType == PNG_COLOR_TYPE_RGB_ALPHA ? 32
                                                              : used);
    sideFiles.keep();
    if (output) {
        // For a named file the output replaces the error pointer set by the Writer, so that the
        // hook can ask the file why it failed. A stream keeps the handlers it has.
        png_set_error_fn(png, output.get(), png_write_file_error, PngLocal::png_handle_warning);
        png_init_io(png, output->get());
    } else {
        png_set_write_fn(png, mStream, stream_write_data, stream_flush_data);
    }
    // The header goes out before any transform is requested. libpng takes the colour type and bit
    // depth from the written header when it sets up the filler and the packing, so asking earlier
    // would have it work from values not yet set.
    png_write_info(png, info);

    int const depth = png_get_bit_depth(png, info);
    // When writing, the filler makes libpng drop the fourth byte of each pixel. Bitonal is tested
    // before the depth because its rows are already packed eight pixels to a byte; packing would
    // read them as one byte a pixel. RGBA and 8-bit samples pass through unchanged.
    if (colorType == PNG_COLOR_TYPE_RGB)
        png_set_filler(png, 0, PNG_FILLER_AFTER);
    else if (bitonal)
        // A set bit is black in the bitonal model and 0 is black in a gray PNG.
        png_set_invert_mono(png);
    else if (depth < 8)
        png_set_packing(png);

    // libpng answers 7 for an Adam7 image and 1 for any other. The interlace type is read back
    // from the info record, since getPngStructures starts with none and a property written after
    // that can change it.
    int const passes = png_set_interlace_handling(png);
    Vell::DataBuffer buffer(rowBytes);
    if (png_get_interlace_type(png, info) == PNG_INTERLACE_ADAM7 && passes > 1) {
        // Every pass goes over the whole image, which is held until the last.
        std::vector<unsigned char> image(std::size_t(rowBytes) * std::size_t(height));
        // The same buffer serves for every row, so each one has to be copied out before the next
        // arrives.
        WriterOutput::forEachRow(*rows, buffer, [&](unsigned char* row, int y) {
            std::memcpy(image.data() + std::size_t(y) * std::size_t(rowBytes), row, std::size_t(rowBytes));
        });
        // The pointers go into image, which must therefore keep its size and place until the last
        // pass is written.
        std::vector<png_bytep> pointers(static_cast<std::size_t>(height));
        for (int y = 0; y < height; ++y)
            pointers[std::size_t(y)] = image.data() + std::size_t(y) * std::size_t(rowBytes);
        // Each pass is given all the rows, and libpng picks from them the pixels that belong to
        // it. This works only because interlace handling was switched on above.
        for (int pass = 0; pass < passes; ++pass)
            png_write_rows(png, pointers.data(), static_cast<png_uint_32>(height));
    } else {
        WriterOutput::forEachRow(*rows, buffer, [&](unsigned char* row, int) { png_write_row(png, row); });
        png_write_flush(png);
    }
    // The info record is passed again so that text and time chunks not yet written go out before
    // the end chunk.
    png_write_end(png, info);
    if (output) {
        // When the image cannot be put in place, a refused side file is reported first and the
        // image's own write failure after it.
        if (!sideFiles.placeImage(*output)) {
            sideFiles.raiseIfRefused();
            output->raiseWriteFailure();
        }
    } else {
        // The stream is closed only once the last chunk has gone out; an error raised earlier
        // skips this.
        mStream->close();
    }
    // The mark is set before the side files are placed. The image is already out, so a failure
    // there does not open the way to a second write.
    mWritten = true;
    sideFiles.placeWithImage();
    return true;
}

// Frame.

PngWriteFileFrame::PngWriteFileFrame(PngFormatCodec const& codec, CorrelationPropertySetIterator* correlations)
    : mCodec(codec), mWidth(0), mHeight(0), mBitsPerPixel(0), mBitsUsed(0), mModel(Attributes::kPlainDataModel),
      mModelSet(false), mPaletteCount(0), mPalette(), mProperties(new PngPropertySetIterator()),
      mCorrelations(correlations)
{
}

PngWriteFileFrame::~PngWriteFileFrame() = default;

void PngWriteFileFrame::setDimensions(int rows, int columns)
{
    // Nothing is checked here. Sides that are not above 0 are caught by requiredPropertiesSet when
    // the frame is written.
    mHeight = rows;
    mWidth = columns;
}

void PngWriteFileFrame::setDataModel(Vell::DataModelAttributes::DataModelType type)
{
    // A model PNG cannot hold leaves the earlier one in force, yet the properties are dropped in
    // both cases. Which properties are accepted depends on the model, so it has to be set before
    // them.
    if (type == Attributes::kRgbModel || type == Attributes::kRgbPaletteModel || type == Attributes::kRgbGrayModel ||
        type == Attributes::kBitonalModel) {
        mModel = type;
        mModelSet = true;
    }
    resetProperties();
}

void PngWriteFileFrame::setBitsPerPixel(int bitsPerPixel) { mBitsPerPixel = bitsPerPixel; }

void PngWriteFileFrame::setBitsUsedPerPixel(int bits) { mBitsUsed = bits; }

void PngWriteFileFrame::setNumPaletteEntries(int count)
{
    if (count < 0 || count > kMaxPaletteEntries)
        throw new Vell::FormatCodecException(Vell::AsciiStringBuffer("Invalid parameter"),
                                             Vell::FormatCodecException::kInvalidParameter);
    // Only the count is stored. setPaletteEntries takes its size from it, so the count must be set
    // first.
    mPaletteCount = count;
}

void PngWriteFileFrame::setPaletteEntries(unsigned char* bytes)
{
    if (bytes == nullptr)
        return;
    // The bytes must hold three for each entry: a count of 2 reads bytes 0 to 5. With a null
    // pointer the earlier palette stays.
    mPalette.resize(std::size_t(mPaletteCount));
    for (int i = 0; i < mPaletteCount; ++i)
        mPalette[std::size_t(i)] = png_color{bytes[3 * i], bytes[3 * i + 1], bytes[3 * i + 2]};
}

int PngWriteFileFrame::colorType() const
{
    // -1 stands for a model not yet set; requiredPropertiesSet turns it into a refusal to write.
    if (!mModelSet)
        return -1;
    switch (mModel) {
    case Attributes::kRgbModel:
        // For RGB this is only a first answer. Any number of bits used but 24, even the unset 0,
        // counts as RGBA here, and getPngStructures then decides by the transparency property. The
        // default covers gray and bitonal, the other models setDataModel lets through.
        return mBitsUsed == 24 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA;
    case Attributes::kRgbPaletteModel:
        return PNG_COLOR_TYPE_PALETTE;
    default:
        return PNG_COLOR_TYPE_GRAY;
    }
}

Vell::FormatCodecPropertySetIterator* PngWriteFileFrame::newPropertySetIterator()
{
    std::unique_ptr<PngPropertySetIterator> set(new PngPropertySetIterator());
    // With no model set the -1 becomes 0, which is PNG_COLOR_TYPE_GRAY, so the caller gets the
    // properties of a gray image.
    PngLocal::createPngProperties(std::max(colorType(), 0), set.get());
    if (mCorrelations) {
        for (mCorrelations->start(); !mCorrelations->endOfList(); mCorrelations->step()) {
            Property* property = mCorrelations->openProperty();
            // Validity is not asked here. It is tested by setProperty when a correlation is given
            // to the frame.
            if (dynamic_cast<Vell::FormatCodecCorrelation*>(property) != nullptr)
                set->appendProperty(property);
            mCorrelations->closeProperty();
        }
    }
    return set.release();
}

Vell::FormatCodecPropertyInterface* PngWriteFileFrame::getProperty(Property::PropertyIdentifier id)
{
    // What is returned here is a fresh object for the caller to fill and pass to setProperty. It
    // does not show what the frame has already been given.
    switch (id) {
    case Property::kDensity:
        return new PngDensity();
    case Property::kColor:
        return new PngBackground();
    case Property::kCompression:
        return new PngCompression(6);
    case Property::kTransparency:
        return new PngTransparency(colorType());
    case Property::kCorrelation:
        if (mCorrelations) {
            for (mCorrelations->start(); !mCorrelations->endOfList(); mCorrelations->step()) {
                Property* property = mCorrelations->openProperty();
                // The clone is taken while the property is open, and the property is closed before
                // the return, so the set is left with nothing open. The first correlation found is
                // the one returned.
                Property* copy =
                    dynamic_cast<Vell::FormatCodecCorrelation*>(property) != nullptr ? property->clone() : nullptr;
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

Vell::FormatCodecPropertyInterface* PngWriteFileFrame::getProperty(Vell::StringBuffer const& name)
{
    if (PngLocal::isPropertyName(Property::kDensity, name))
        return new PngDensity();
    if (PngLocal::isPropertyName(Property::kColor, name))
        return new PngBackground();
    if (PngLocal::isPropertyName(Property::kTransparency, name))
        return new PngTransparency(colorType());
    using Id = PngFormatCodec::PngIdentifier;
    // Only identifiers in this list can be found by name, so a new one needs an entry here as well
    // as a case below if it is not a text.
    static Id const order[] = {PngFormatCodec::kPngGamma,         PngFormatCodec::kPngPhysicalScale,
                               PngFormatCodec::kPngPageOffset,    PngFormatCodec::kPngSrgbIntent,
                               PngFormatCodec::kPngHistogram,     PngFormatCodec::kPngGraySignificantBits,
                               PngFormatCodec::kPngInterlacing,   PngFormatCodec::kPngAuthor,
                               PngFormatCodec::kPngDescription,   PngFormatCodec::kPngCopyright,
                               PngFormatCodec::kPngCreationTime,  PngFormatCodec::kPngSoftware,
                               PngFormatCodec::kPngDisclaimer,    PngFormatCodec::kPngWarning,
                               PngFormatCodec::kPngSource,        PngFormatCodec::kPngComment,
                               PngFormatCodec::kPngTitle};
    for (Id id : order) {
        if (!PngLocal::isPropertyName(id, name))
            continue;
        switch (id) {
        case PngFormatCodec::kPngGamma:
            return new PngGamma();
        case PngFormatCodec::kPngPhysicalScale:
            return new PngScale();
        case PngFormatCodec::kPngPageOffset:
            return new PngPageOffset();
        case PngFormatCodec::kPngSrgbIntent:
            return new PngSRGB();
        case PngFormatCodec::kPngHistogram:
            return new PngHistogram();
        case PngFormatCodec::kPngGraySignificantBits:
            // Bitonal frames count as gray here, because colorType() gives both the same type.
            return colorType() == PNG_COLOR_TYPE_GRAY ? new PngGraySignificantBits() : nullptr;
        case PngFormatCodec::kPngInterlacing:
            return new PngInterlacing();
        default:
            // Once the seven cases above are taken out, the list holds only text keywords, so a
            // single line can serve them all.
            return new PngText(PngText::keywordOf(id), Vell::AsciiStringBuffer(""), kTextMaximum);
        }
    }
    return nullptr;
}

bool PngWriteFileFrame::setProperty(Vell::FormatCodecPropertyInterface const* property)
{
    if (property == nullptr)
        return false;
    Property::PropertyIdentifier const id = property->getIdentifier();
    auto const* chunk = dynamic_cast<PngCustomProperty const*>(property);
    bool accepted = false;
    // Custom chunks are accepted by their class and the others by identifier. Two chunks also
    // depend on the colour type: significant gray bits need a gray image and a histogram needs a
    // palette. Both are refused while no model is set, since colorType() is then -1.
    if (chunk != nullptr || id == Property::kDensity || id == Property::kCompression ||
        id == Property::kTransparency || id == Property::kColor) {
        accepted = true;
        if (chunk != nullptr && chunk->pngId() == PngFormatCodec::kPngGraySignificantBits)
            accepted = colorType() == PNG_COLOR_TYPE_GRAY;
        else if (chunk != nullptr && chunk->pngId() == PngFormatCodec::kPngHistogram)
            accepted = colorType() == PNG_COLOR_TYPE_PALETTE;
    } else if (id == Property::kCorrelation) {
        auto const* correlation = dynamic_cast<Vell::FormatCodecCorrelation const*>(property);
        // An invalid correlation is refused here, so none reaches the side files through this
        // method.
        accepted = correlation != nullptr && correlation->isValid();
    }
    if (accepted)
        mProperties->appendProperty(property);
    return accepted;
}

void PngWriteFileFrame::resetProperties() { mProperties.reset(new PngPropertySetIterator()); }

bool PngWriteFileFrame::requiredPropertiesSet() const
{
    // The bits used may stay unset, as the writer then goes by the bits per pixel.
    return colorType() != -1 && mBitsPerPixel > 0 && mWidth > 0 && mHeight > 0;
}

int PngWriteFileFrame::getPngStructures(png_structp png, png_infop info)
{
    int colorType = this->colorType();
    int used = mBitsUsed > 0 ? mBitsUsed : mBitsPerPixel;
    if (colorType == PNG_COLOR_TYPE_RGB || colorType == PNG_COLOR_TYPE_RGB_ALPHA) {
        // Four-byte pixels carry alpha only when a transparency property says so.
        colorType = PNG_COLOR_TYPE_RGB;
        // The answer is worked out while the property is open and used only after it is closed, so
        // the break leaves nothing open. One alpha-channel property is enough, and without any the
        // fourth byte is dropped on writing.
        for (mProperties->start(); !mProperties->endOfList(); mProperties->step()) {
            auto const* transparency = dynamic_cast<Vell::FormatCodecTransparency const*>(mProperties->openProperty());
            bool const alpha = transparency != nullptr && transparency->getIdentifier() == Property::kTransparency &&
                               transparency->getTransparencyModel() == Vell::FormatCodecTransparency::kAlphaChannel;
            mProperties->closeProperty();
            if (alpha) {
                colorType = PNG_COLOR_TYPE_RGB_ALPHA;
                break;
            }
        }
        // The header wants bits for each sample and not for each pixel, so both RGB layouts are
        // written with 8 and not 24 or 32.
        used = 8;
    }
    // The header record has to be set first, because libpng checks the palette and other chunks
    // against its colour type and depth. Interlacing starts as none and is left to the properties
    // written below.
    png_set_IHDR(png, info, static_cast<png_uint_32>(mWidth), static_cast<png_uint_32>(mHeight), std::min(used, 8),
                 colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    if (colorType == PNG_COLOR_TYPE_PALETTE)
        png_set_PLTE(png, info, mPalette.data(), static_cast<int>(mPalette.size()));
    // Only these property classes put anything into the PNG itself. A correlation matches none of
    // them and passes through unwritten; writeImageFileFrame hands the same set to the side files.
    for (mProperties->start(); !mProperties->endOfList(); mProperties->step()) {
        Property* property = mProperties->openProperty();
        if (auto const* chunk = dynamic_cast<PngCustomProperty const*>(property)) {
            chunk->write(png, info);
        } else if (auto const* compression = dynamic_cast<PngCompression const*>(property)) {
            compression->write(png, info);
        } else if (auto const* density = dynamic_cast<PngDensity const*>(property)) {
            density->write(png, info);
        } else if (auto const* transparency = dynamic_cast<PngTransparency const*>(property)) {
            transparency->write(png, info);
        } else if (auto const* background = dynamic_cast<PngBackground const*>(property)) {
            background->write(png, info);
        }
        mProperties->closeProperty();
    }
    // The caller needs the type chosen here for its transforms and for the depth it tells the side
    // files.
    return colorType;
}
