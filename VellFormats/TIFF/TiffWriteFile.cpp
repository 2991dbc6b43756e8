// The TIFF codec's writer: the write file, its frames and the row loop that stores them.
#include "VellFormats/TIFF/TiffWriteFile.h"

#include "Vell/DataBuffer.h"
#include "Vell/DebugOutput.h"
#include "Vell/FileIdentity.h"
#include "Vell/FormatCodecCorrelation.h"
#include "Vell/FormatCodecExceptions.h"
#include "Vell/FormatCodecPropertySet.h"
#include "Vell/RowIteratorInterface.h"
#include "Vell/VELLException.h"
#include "VellFormats/CCITT/Ccitt.h"
#include "VellFormats/Correlation/CorrelationPropertySetIterator.h"
#include "VellFormats/TIFF/GeoTiffCorrelation.h"
#include "VellFormats/TIFF/TiffFormatCodec.h"
#include "VellFormats/TIFF/TiffLocal.h"
#include "VellFormats/TIFF/TiffPrepareRow.h"
#include "VellFormats/TIFF/TiffProperties.h"
#include "VellFormats/TIFF/TiffPropertySetIterator.h"
#include "VellFormats/TIFF/TiffWriteComposers.h"
#include "VellFormats/Output/WriterOutput.h"
#include "VellFormats/Output/WriterSideFiles.h"

#include <geotiff/xtiffio.h>
#include <tiffio.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// What a write file shares with its frames. Only the frame of the current generation may set
// tags; a frame outlives neither its writer's file nor the next frame's request.
struct TiffWriteTarget {
    tiff* handle = nullptr;
    // Holds the name, is written beside it and put in its place when closed.
    WriterOutput::File output;
    // The side files of the counted frames (a later frame's replaces an earlier one's of its
    // name), put in place once the image is.
    WriterOutput::SideFiles sideFiles;
    int frames = 0;
    unsigned int generation = 0;
    // An unwritten frame has set tags on the current directory.
    bool touched = false;
};

namespace {

using Attributes = Vell::DataModelAttributes;
using Property = Vell::FormatCodecPropertyInterface;

constexpr std::uint32_t kLargestSingleStripRows = 480;
constexpr std::uint32_t kRowsPerStrip = 100;
// libtiff's JPEG coder takes strips of whole 8-row blocks only.
constexpr std::uint32_t kJpegRows = 8;
constexpr tmsize_t kScanlineBuffer = 65536;

// Back to a fresh directory; only for one that no row was written to.
void resetDirectory(tiff* tif)
{
    // Switching the compression off first releases the codec's state.
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFFreeDirectory(tif);
    TIFFCreateDirectory(tif);
}

std::uint16_t compressionOf(tiff* tif)
{
    std::uint16_t compression = COMPRESSION_NONE;
    if (TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression) != 1)
        return COMPRESSION_NONE;
    return compression;
}

// libtiff's access to the output, unbuffered: libtiff buffers its own.
WriterOutput::File& outputOf(thandle_t handle) { return *static_cast<WriterOutput::File*>(handle); }

tmsize_t readOutput(thandle_t handle, void* bytes, tmsize_t count)
{
    return count < 0 ? -1 : static_cast<tmsize_t>(outputOf(handle).read(bytes, static_cast<std::size_t>(count)));
}

tmsize_t writeOutput(thandle_t handle, void* bytes, tmsize_t count)
{
    return count < 0 ? -1 : static_cast<tmsize_t>(outputOf(handle).write(bytes, static_cast<std::size_t>(count)));
}

toff_t seekOutput(thandle_t handle, toff_t offset, int whence)
{
    long long const at = outputOf(handle).seek(static_cast<long long>(offset), whence);
    return at < 0 ? ~toff_t(0) : static_cast<toff_t>(at);
}

toff_t sizeOutput(thandle_t handle)
{
    long long const size = outputOf(handle).size();
    return size < 0 ? 0 : static_cast<toff_t>(size);
}

// The output closes with the writer, once libtiff is done with it.
int keepOutputOpen(thandle_t) { return 0; }

int mapNothing(thandle_t, void**, toff_t*) { return 0; }

void unmapNothing(thandle_t, void*, toff_t) {}

// Tells the run time's debug output what `text()` makes, throwing nothing out of a close.
template <class Text>
void tellFailure(Text&& text) noexcept
{
    try {
        Vell::tellDebugOutput(text().c_str());
    } catch (...) {
    }
}

// Closes the file and puts it in place with its counted frames, then their side files, or removes
// it and them when none was counted, it cannot be placed, or one of its side files no longer can
// be (looked at just before the image would take its name). Nothing here needs a descriptor or
// memory the writer does not hold, so what can fail is a refusal of the system's (a rename) or a
// hidden file another program took; the writer's answers being given, it is told, with the name
// and the reason, through the run time's debug output.
void closeOutput(TiffWriteTarget& target)
{
    XTIFFClose(target.handle);
    target.handle = nullptr;
    ++target.generation;
    WriterOutput::File& output = target.output;
    bool const placed = target.frames > 0 && target.sideFiles.placeImage(output);
    if (!placed)
        output.discard();
    if (output.error() != 0)
        tellFailure([&] { return output.failure("TiffWriteFile: cannot write"); });
    // A side file that kept the image from its name, or one that could not follow it there.
    bool const sidesPlaced = placed && target.sideFiles.commit();
    if (!sidesPlaced) {
        for (std::string const& failure : target.sideFiles.failures())
            tellFailure([&] { return "TiffWriteFile: " + failure; });
    }
    if (!placed)
        target.sideFiles.discard();
}

bool isFaxCompression(std::uint16_t compression)
{
    return compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTFAX3 ||
           compression == COMPRESSION_CCITTFAX4;
}

// Kinds that tell readers something but set no tag on a directory being written.
bool setsNoTag(TiffProperty const& property)
{
    if (dynamic_cast<TiffCompressionType const*>(&property) != nullptr ||
        dynamic_cast<TiffPageInformation const*>(&property) != nullptr ||
        dynamic_cast<TiffGrayResponseCurve const*>(&property) != nullptr)
        return true;
    if (auto const* association = dynamic_cast<TiffAssociation const*>(&property))
        return association->getType() != Vell::FormatCodecAssociation::kReducedResolution;
    if (dynamic_cast<TiffText const*>(&property) != nullptr)
        return TiffText::tagOf(property.getTiffId()) == 0;
    return false;
}

// Where the row loop hands each prepared row.
class RowSink {
public:
    virtual ~RowSink() = default;
    virtual bool isValid() const = 0;
    virtual bool append(unsigned char* row, std::uint32_t index) = 0;
    virtual bool finish() = 0;
};

template <class Composer>
class ComposerSink : public RowSink {
public:
    template <class... Args>
    explicit ComposerSink(Args&&... args) : mComposer(std::forward<Args>(args)...)
    {
    }
    bool isValid() const override { return mComposer.isValid(); }
    bool append(unsigned char* row, std::uint32_t) override { return mComposer.appendRow(row); }
    bool finish() override { return mComposer.finish(); }

private:
    Composer mComposer;
};

// A single strip coded by libtiff as the rows come.
class ScanlineSink : public RowSink {
public:
    ScanlineSink(tiff* tif, std::int64_t rowBytes)
        : mTif(tif), mValid(TIFFWriteBufferSetup(tif, nullptr, std::max<tmsize_t>(kScanlineBuffer, rowBytes)) == 1)
    {
    }
    bool isValid() const override { return mValid; }
    bool append(unsigned char* row, std::uint32_t index) override
    {
        return TIFFWriteScanline(mTif, row, index, 0) == 1;
    }
    bool finish() override { return TIFFFlushData(mTif) == 1; }

private:
    tiff* mTif;
    bool mValid;
};

} // namespace

// Write file.

TiffWriteFile::TiffWriteFile(Vell::ImageFormatCodec const* codec)
    : mFileName(), mCodec(dynamic_cast<TiffFormatCodec const*>(codec)), mTarget(std::make_shared<TiffWriteTarget>()),
      mOpened(false)
{
}

TiffWriteFile::~TiffWriteFile()
{
    TiffWriteTarget& target = *mTarget;
    if (target.handle == nullptr)
        return;
    // Closing would write the tags of a frame that was never written as a directory of its own.
    if (target.touched)
        resetDirectory(target.handle);
    closeOutput(target);
}

Vell::WriteImageFileFrameInterface* TiffWriteFile::newWriteImageFileFrameInterface()
{
    TiffWriteTarget& target = *mTarget;
    if (target.handle == nullptr)
        return nullptr;
    if (target.touched) {
        resetDirectory(target.handle);
        target.touched = false;
    }
    ++target.generation;
    std::unique_ptr<CorrelationPropertySetIterator> correlations;
    if (mCodec != nullptr)
        correlations.reset(
            new CorrelationPropertySetIterator(CorrelationPropertySetIterator::kWrite, *mCodec, mFileName, nullptr));
    bool const lzw = mCodec != nullptr && mCodec->patentedEncodingEnabled() == 2;
    return new TiffWriteFileFrame(mTarget, target.generation, mCodec, correlations.release(), lzw);
}

Vell::ImageFormatCodec const* TiffWriteFile::formatCodec() const { return mCodec; }

bool TiffWriteFile::setFileName(Vell::FileSpecifier const& file)
{
    if (mOpened || file.type() != Vell::FileSpecifier::kPath)
        return false;
    std::string const path = Vell::singleByteText(file.string());
    if (path.empty())
        return false;
    // Only a name that does not exist is taken, at once, by an empty file: a second writer of
    // the name is refused, an existing file is never opened, and a write that never ends leaves
    // only that empty file under the name.
    WriterOutput::File& output = mTarget->output;
    if (!output.create(path)) {
        // A bool answers the host: the reason goes to the debug output, as a failed write's does.
        tellFailure([&] { return output.failure("TiffWriteFile: cannot create"); });
        return false;
    }
    tiff* handle = XTIFFClientOpen(path.c_str(), "w", &output, readOutput, writeOutput, seekOutput, keepOutputOpen,
                                   sizeOutput, mapNothing, unmapNothing);
    if (handle == nullptr) {
        // A header the file system refused (no room for it) is told as a failed write is.
        if (output.error() != 0)
            tellFailure([&] { return output.failure("TiffWriteFile: cannot write"); });
        output.discard();
        return false;
    }
    mFileName = file;
    mTarget->handle = handle;
    mTarget->sideFiles.forImage(path, &output);
    mOpened = true;
    return true;
}

Vell::FileSpecifier const* TiffWriteFile::fileName() const { return &mFileName; }

int TiffWriteFile::numFilesInClosureSet() { return 1; }

Vell::FileSpecifier TiffWriteFile::getClosureSetMember(int) { return mFileName; }

int TiffWriteFile::numFramesWritten() const { return mTarget->frames; }

void TiffWriteFile::abandon()
{
    TiffWriteTarget& target = *mTarget;
    if (target.handle == nullptr)
        return;
    if (target.frames > 0) {
        // Going back to the last counted directory drops the failed one, written or not, so
        // closing leaves the counted frames exactly as they were.
        TIFFSetDirectory(target.handle, static_cast<tdir_t>(target.frames - 1));
    }
    target.touched = false;
    closeOutput(target);
}

bool TiffWriteFile::writeImageFileFrame(Vell::WriteImageFileFrameInterface* frame, Vell::RowIteratorInterface* rows)
{
    auto* tiffFrame = dynamic_cast<TiffWriteFileFrame*>(frame);
    if (tiffFrame == nullptr || rows == nullptr || tiffFrame->mTarget != mTarget || !tiffFrame->isUsable() ||
        tiffFrame->mWritten)
        return false;
    if (tiffFrame->mColumns < 1 || tiffFrame->mRows < 1 || rows->numColumns() != tiffFrame->mColumns ||
        rows->numRows() != tiffFrame->mRows)
        return false;
    if (!tiffFrame->applyParameters())
        return false;

    bool refused = false;
    bool written = false;
    try {
        written = tiffFrame->writeRows(*rows, refused);
    } catch (...) {
        abandon();
        throw;
    }
    if (!written) {
        if (!refused)
            abandon();
        return false;
    }
    // The side files before the answer, so that a failure of theirs is told; they take their names
    // with the image.
    try {
        mTarget->sideFiles.addFrom(*tiffFrame->mSideFiles, tiffFrame->mRows, tiffFrame->mColumns,
                                   tiffFrame->mStoredBitsUsed);
    } catch (...) {
        mTarget->sideFiles.drop();
        abandon();
        throw;
    }
    // The directory is written now, so a counted frame is complete in the file.
    if (TIFFWriteDirectory(mTarget->handle) != 1) {
        mTarget->sideFiles.drop();
        abandon();
        return false;
    }
    mTarget->sideFiles.keep();
    tiffFrame->mWritten = true;
    mTarget->touched = false;
    ++mTarget->frames;
    return true;
}

// Frame.

TiffWriteFileFrame::TiffWriteFileFrame(std::shared_ptr<TiffWriteTarget> target, unsigned int generation,
                                       TiffFormatCodec const* codec, CorrelationPropertySetIterator* correlations,
                                       bool lzwAllowed)
    : mCodec(codec), mTarget(std::move(target)), mGeneration(generation), mColumns(0), mRows(0), mBitsPerPixel(0),
      mBitsUsedPerPixel(0), mNumPaletteEntries(0), mDataModel(Attributes::kPlainDataModel), mTiled(false),
      mCorrelations(correlations), mSideFiles(new TiffFormatCodecPropertySetIterator()), mLzwAllowed(lzwAllowed),
      mParametersWritten(false), mLayout(), mStoredBitsUsed(0), mInvert(false), mWritten(false), mPalette()
{
}

TiffWriteFileFrame::~TiffWriteFileFrame() = default;

bool TiffWriteFileFrame::isUsable() const
{
    return mTarget->handle != nullptr && mTarget->generation == mGeneration && !mWritten;
}

tiff* TiffWriteFileFrame::handle() const { return mTarget->handle; }

void TiffWriteFileFrame::touch() { mTarget->touched = true; }

void TiffWriteFileFrame::setDimensions(int rows, int columns)
{
    if (!isUsable())
        return;
    mRows = rows;
    mColumns = columns;
    touch();
    if (rows > 0)
        TIFFSetField(handle(), TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(rows));
    if (columns > 0)
        TIFFSetField(handle(), TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(columns));
}

void TiffWriteFileFrame::setDataModel(Vell::DataModelAttributes::DataModelType type)
{
    if (!mParametersWritten)
        mDataModel = type;
}

void TiffWriteFileFrame::setBitsPerPixel(int bitsPerPixel)
{
    if (!mParametersWritten)
        mBitsPerPixel = bitsPerPixel;
}

void TiffWriteFileFrame::setBitsUsedPerPixel(int bits)
{
    if (!mParametersWritten)
        mBitsUsedPerPixel = bits;
}

void TiffWriteFileFrame::setNumPaletteEntries(int count)
{
    if (!mParametersWritten)
        mNumPaletteEntries = std::min(std::max(count, 0), 65536);
}

void TiffWriteFileFrame::setPaletteEntries(unsigned char* rgb)
{
    if (!isUsable())
        return;
    if (rgb != nullptr && mNumPaletteEntries > 0)
        mPalette.assign(rgb, rgb + static_cast<std::size_t>(mNumPaletteEntries) * 3);
    bool const firstApplied = !mParametersWritten;
    // Applying the parameters writes the colour map; a later palette replaces it.
    if (applyParameters() && !firstApplied && mDataModel == Attributes::kRgbPaletteModel)
        mLayout.valid = writeColourMap();
}

TiffWriteFileFrame::StoredLayout TiffWriteFileFrame::storedLayout(Vell::DataModelAttributes::DataModelType model,
                                                                  int bits, int used)
{
    StoredLayout layout;
    if (used <= 0)
        used = bits;
    if (bits < 1 || bits > 64 || used > bits)
        return layout;
    auto gray = [&](std::uint16_t photometric) {
        layout.photometric = photometric;
        layout.samplesPerPixel = 1;
        if (bits == 8 && used == 4) {
            layout.bitsPerSample = 4;
            layout.packTo4 = true;
        } else if (used == 2 || used == 4) {
            // Samples this narrow in a wider container would need repacking.
            return;
        } else {
            layout.bitsPerSample = static_cast<std::uint16_t>(bits);
        }
        layout.valid = true;
    };
    switch (model) {
    case Attributes::kRgbModel:
        if (bits != 32 || (used != 24 && used != 32))
            return layout;
        layout.photometric = PHOTOMETRIC_RGB;
        layout.bitsPerSample = 8;
        layout.samplesPerPixel = used == 32 ? 4 : 3;
        layout.alpha = used == 32;
        layout.packTo24 = used == 24;
        layout.valid = true;
        break;
    case Attributes::kRgbPaletteModel:
        if (used != bits || (bits != 1 && bits != 2 && bits != 4 && bits != 8))
            return layout;
        layout.photometric = PHOTOMETRIC_PALETTE;
        layout.bitsPerSample = static_cast<std::uint16_t>(bits);
        layout.samplesPerPixel = 1;
        layout.valid = true;
        break;
    case Attributes::kRgbGrayModel:
        gray(PHOTOMETRIC_MINISBLACK);
        break;
    case Attributes::kBitonalModel:
        if (bits != 1)
            return layout;
        gray(PHOTOMETRIC_MINISWHITE);
        break;
    case Attributes::kPlainDataModel:
        gray(PHOTOMETRIC_MINISBLACK);
        layout.sampleRange = layout.valid && !layout.packTo4 && used < bits;
        break;
    default:
        // The other models' rows are no single samples of one photometric interpretation.
        break;
    }
    return layout;
}

bool TiffWriteFileFrame::applyParameters()
{
    if (!isUsable())
        return false;
    if (mParametersWritten)
        return mLayout.valid;
    mParametersWritten = true;
    touch();
    mLayout = storedLayout(mDataModel, mBitsPerPixel, mBitsUsedPerPixel);
    mStoredBitsUsed = mBitsUsedPerPixel > 0 ? mBitsUsedPerPixel : mBitsPerPixel;
    if (!mLayout.valid)
        return false;
    tiff* tif = handle();
    bool ok = TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1 &&
              TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, mLayout.photometric) == 1 &&
              TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, mLayout.bitsPerSample) == 1 &&
              TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, mLayout.samplesPerPixel) == 1;
    if (ok && mLayout.alpha) {
        std::uint16_t const kind = EXTRASAMPLE_UNASSALPHA;
        ok = TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &kind) == 1;
    }
    if (ok && mLayout.sampleRange) {
        double const maximum = static_cast<double>(std::int64_t(1) << mStoredBitsUsed);
        ok = TIFFSetField(tif, TIFFTAG_MINSAMPLEVALUE, 0) == 1 && TIFFSetField(tif, TIFFTAG_SMINSAMPLEVALUE, 0.0) == 1 &&
             TIFFSetField(tif, TIFFTAG_SMAXSAMPLEVALUE, maximum) == 1;
        // The reader turns 2^used back into the bits used; a maximum beyond 16 bits has no place.
        if (ok && mStoredBitsUsed < 16)
            ok = TIFFSetField(tif, TIFFTAG_MAXSAMPLEVALUE, static_cast<int>(maximum)) == 1;
    }
    if (ok && mDataModel == Attributes::kRgbPaletteModel)
        ok = writeColourMap();
    mLayout.valid = ok;
    return ok;
}

bool TiffWriteFileFrame::writeColourMap()
{
    // libtiff stores 2^BitsPerSample entries of each map; entries beyond the palette are black.
    std::size_t const n = std::size_t(1) << mLayout.bitsPerSample;
    std::vector<std::uint16_t> red(n, 0);
    std::vector<std::uint16_t> green(n, 0);
    std::vector<std::uint16_t> blue(n, 0);
    std::size_t const given = std::min(n, mPalette.size() / 3);
    // 257 maps 255 to the full 65535 and keeps the byte as the high byte.
    for (std::size_t i = 0; i < given; ++i) {
        red[i] = static_cast<std::uint16_t>(mPalette[3 * i] * 257);
        green[i] = static_cast<std::uint16_t>(mPalette[3 * i + 1] * 257);
        blue[i] = static_cast<std::uint16_t>(mPalette[3 * i + 2] * 257);
    }
    return TIFFSetField(handle(), TIFFTAG_COLORMAP, red.data(), green.data(), blue.data()) == 1;
}

Vell::FormatCodecPropertySetIterator* TiffWriteFileFrame::buildPropertySet()
{
    if (!applyParameters())
        return nullptr;
    tiff* tif = handle();
    TiffFormatCodecPropertySetIterator* set = createTiffIterator(tif, mLzwAllowed, true);
    std::unique_ptr<GeoTiffCorrelation> geo(mCodec != nullptr ? TiffLocal::createGeoTiffProperty(tif, *mCodec, true)
                                                              : TiffLocal::createGeoTiffProperty(tif, true));
    if (geo && geo->isValid())
        set->appendProperty(geo.get());
    if (mCorrelations) {
        for (mCorrelations->start(); !mCorrelations->endOfList(); mCorrelations->step()) {
            Property* property = mCorrelations->openProperty();
            if (dynamic_cast<Vell::FormatCodecCorrelation*>(property) != nullptr)
                set->appendProperty(property);
            mCorrelations->closeProperty();
        }
    }
    return set;
}

Vell::FormatCodecPropertySetIterator* TiffWriteFileFrame::newPropertySetIterator() { return buildPropertySet(); }

Vell::FormatCodecPropertyInterface* TiffWriteFileFrame::getProperty(Property::PropertyIdentifier id)
{
    std::unique_ptr<Vell::FormatCodecPropertySetIterator> set(buildPropertySet());
    if (!set)
        return nullptr;
    for (set->start(); !set->endOfList(); set->step()) {
        Property* property = set->openProperty();
        if (property != nullptr && property->getIdentifier() == id)
            return property->clone();
    }
    return nullptr;
}

Vell::FormatCodecPropertyInterface* TiffWriteFileFrame::getProperty(Vell::StringBuffer const& name)
{
    std::unique_ptr<Vell::FormatCodecPropertySetIterator> set(buildPropertySet());
    if (!set)
        return nullptr;
    for (set->start(); !set->endOfList(); set->step()) {
        Property* property = set->openProperty();
        if (property != nullptr && TiffLocal::isSameString(property->getName(), name))
            return property->clone();
    }
    return nullptr;
}

bool TiffWriteFileFrame::setTransparency(Vell::FormatCodecPropertyInterface const& property)
{
    auto const& transparency = dynamic_cast<TiffTransparency const&>(property);
    // An alpha channel has room only in four-byte RGB pixels.
    if (transparency.getTransparencyModel() != Vell::FormatCodecTransparency::kAlphaChannel ||
        mLayout.photometric != PHOTOMETRIC_RGB || mStoredBitsUsed <= 23)
        return false;
    std::uint16_t const kind = EXTRASAMPLE_UNASSALPHA;
    if (!transparency.write(handle()) || TIFFSetField(handle(), TIFFTAG_EXTRASAMPLES, 1, &kind) != 1)
        return false;
    mStoredBitsUsed = 32;
    mLayout.samplesPerPixel = 4;
    mLayout.alpha = true;
    mLayout.packTo24 = false;
    return true;
}

bool TiffWriteFileFrame::setPhotometric(Vell::FormatCodecPropertyInterface const& property)
{
    auto const& interpretation = dynamic_cast<TiffPhotometricInterpretation const&>(property);
    if (mLayout.photometric != PHOTOMETRIC_MINISWHITE && mLayout.photometric != PHOTOMETRIC_MINISBLACK)
        return false;
    bool const invert = interpretation.photometricInterpretation() != mLayout.photometric;
    // The rows keep their look: the other interpretation stores every sample complemented.
    if (invert && !(mLayout.samplesPerPixel == 1 && (mLayout.bitsPerSample == 1 || mLayout.bitsPerSample == 4 ||
                                                     mLayout.bitsPerSample == 8)))
        return false;
    if (!interpretation.write(handle()))
        return false;
    mInvert = invert;
    return true;
}

bool TiffWriteFileFrame::setProperty(Vell::FormatCodecPropertyInterface const* property)
{
    if (property == nullptr || !applyParameters())
        return false;
    tiff* tif = handle();
    auto const* correlation = dynamic_cast<Vell::FormatCodecCorrelation const*>(property);
    if (property->getIdentifier() == Property::kCorrelation && correlation != nullptr && correlation->isValid()) {
        if (auto const* geo = dynamic_cast<GeoTiffCorrelation const*>(property)) {
            Vell::FormatCodecCorrelation::Units units = Vell::FormatCodecCorrelation::kNoUnits;
            geo->getResolutionUnits(units);
            if (units != Vell::FormatCodecCorrelation::kMeters && units != Vell::FormatCodecCorrelation::kFeet &&
                units != Vell::FormatCodecCorrelation::kDegrees)
                return false;
            return geo->write(tif);
        }
        mSideFiles->appendProperty(property);
        return true;
    }
    if (auto const* organization = dynamic_cast<TiffDataOrganization const*>(property)) {
        bool const written = organization->write(tif);
        mTiled = TIFFIsTiled(tif) != 0;
        return written;
    }
    if (dynamic_cast<TiffTransparency const*>(property) != nullptr)
        return setTransparency(*property);
    if (dynamic_cast<TiffPhotometricInterpretation const*>(property) != nullptr)
        return setPhotometric(*property);
    if (auto const* compression = dynamic_cast<TiffCompression const*>(property)) {
        // Only what the frame offers: libtiff cannot code the others for these samples (JPEG of a
        // palette, fax code of gray) or the codec may not write them (LZW).
        std::unique_ptr<TiffFormatCodecPropertySetIterator> offers(createTiffIterator(tif, mLzwAllowed, true));
        auto* offered = dynamic_cast<TiffCompression*>(offers->openProperty(Property::kCompression));
        if (offered == nullptr ||
            !offered->selectCompression(compression->getCompressionType(compression->getSelectedIndex())))
            return false;
        return compression->write(tif);
    }
    if (auto const* tiffProperty = dynamic_cast<TiffProperty const*>(property))
        return tiffProperty->write(tif) || setsNoTag(*tiffProperty);
    if (auto const* format = dynamic_cast<TiffSampleFormatProperty const*>(property))
        return format->write(tif);
    if (auto const* noData = dynamic_cast<TiffVoidDataProperty const*>(property))
        return noData->write(tif);
    return false;
}

void TiffWriteFileFrame::resetProperties()
{
    if (!isUsable())
        return;
    resetDirectory(handle());
    mTarget->touched = false;
    mParametersWritten = false;
    mLayout = StoredLayout();
    mTiled = false;
    mInvert = false;
    mSideFiles.reset(new TiffFormatCodecPropertySetIterator());
    setDimensions(mRows, mColumns);
    applyParameters();
}

bool TiffWriteFileFrame::requiredPropertiesSet() const { return true; }

bool TiffWriteFileFrame::writeRows(Vell::RowIteratorInterface& rows, bool& refused)
{
    // Until the first row is handed on, a false result has written nothing.
    refused = true;
    tiff* tif = handle();
    std::uint32_t const height = static_cast<std::uint32_t>(mRows);
    std::int64_t const width = mColumns;
    mTiled = TIFFIsTiled(tif) != 0;
    std::uint16_t const compression = compressionOf(tif);
    bool const fax = isFaxCompression(compression);
    if (fax && (mLayout.bitsPerSample != 1 || mLayout.samplesPerPixel != 1))
        return false;
    if (!mTiled) {
        std::uint32_t rowsPerStrip = 0;
        if (TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip) != 1 || rowsPerStrip == 0)
            rowsPerStrip = height <= kLargestSingleStripRows ? height : kRowsPerStrip;
        if (compression == COMPRESSION_JPEG && rowsPerStrip < height && rowsPerStrip % kJpegRows != 0)
            rowsPerStrip = std::min(height, (rowsPerStrip / kJpegRows + 1) * kJpegRows);
        if (TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip) != 1)
            return false;
    }
    if (compression == COMPRESSION_CCITTFAX3 && TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, GROUP3OPT_FILLBITS) != 1)
        return false;

    // The rows as the source gives them and as the directory stores them.
    std::int64_t const sourceRowBytes = (width * mBitsPerPixel + 7) / 8;
    int const storedBits = mLayout.bitsPerSample * mLayout.samplesPerPixel;
    std::int64_t const storedRowBytes = (width * storedBits + 7) / 8;
    if (sourceRowBytes > INT_MAX || rows.rowBytes() < sourceRowBytes || storedRowBytes > sourceRowBytes ||
        static_cast<std::int64_t>(TIFFScanlineSize64(tif)) != storedRowBytes)
        return false;

    std::unique_ptr<RowSink> sink;
    std::unique_ptr<TiffBlockStore> store;
    std::unique_ptr<CCITTEncoder> encoder;
    std::uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    if (mTiled) {
        std::uint32_t tileWidth = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth);
        std::int64_t const tileRowBytes = (static_cast<std::int64_t>(tileWidth) * storedBits + 7) / 8;
        if (tileWidth == 0 || tileWidth > INT_MAX || static_cast<std::int64_t>(TIFFTileRowSize64(tif)) != tileRowBytes)
            return false;
        store.reset(new TiffBlockStore(tif, true, static_cast<int>(tileWidth)));
        sink.reset(new ComposerSink<TiffTileComposer>(tif, storedRowBytes, tileRowBytes, *store));
    } else if (fax) {
        bool needed = false;
        encoder.reset(TiffBlockStore::newFaxEncoder(tif, static_cast<int>(width), needed));
        if (!encoder)
            return false;
        sink.reset(new ComposerSink<TiffFaxStripWriter>(tif, storedRowBytes, *encoder));
    } else if (rowsPerStrip > 0 && rowsPerStrip < height) {
        store.reset(new TiffBlockStore(tif, false, static_cast<int>(width)));
        sink.reset(new ComposerSink<TiffStripComposer>(tif, storedRowBytes, *store));
    } else {
        sink.reset(new ScanlineSink(tif, storedRowBytes));
    }
    if (!sink->isValid())
        return false;

    std::vector<std::unique_ptr<TiffPrepareRow>> preparations;
    if (mLayout.packTo24)
        preparations.emplace_back(new TiffCompress32to24(mColumns));
    if (mLayout.packTo4)
        preparations.emplace_back(new TiffCompress8to4(mColumns));
    if (mInvert)
        preparations.emplace_back(new TiffInvertRow(mColumns, mLayout.bitsPerSample));
    // Bits past the last pixel of a packed row are whatever the source left there.
    int const spareBits = static_cast<int>(storedRowBytes * 8 - width * storedBits);
    unsigned char const lastMask = static_cast<unsigned char>(0xFF << spareBits);

    Vell::DataBuffer row(std::max(rows.rowBytes(), static_cast<int>(sourceRowBytes)));
    unsigned char* bytes = row.dataPtr();
    refused = false;
    bool ok = true;
    rows.beginReadingRows();
    try {
        for (std::uint32_t y = 0; y < height && ok; ++y) {
            rows.getRow(&row);
            for (auto const& preparation : preparations)
                preparation->prepareRow(bytes);
            if (spareBits != 0)
                bytes[storedRowBytes - 1] &= lastMask;
            ok = sink->append(bytes, y);
            // A false answer means the host wants the write stopped.
            if (ok && y + 1 < height)
                ok = rows.incrementRowPointer();
        }
        if (ok)
            ok = sink->finish();
    } catch (...) {
        try {
            rows.doneReadingRows();
        } catch (...) {
        }
        throw;
    }
    rows.doneReadingRows();
    return ok;
}
