// The one frame of a PNG file.
#include "VellFormats/PNG/PngReadFileFrame0.h"

#include "Vell/FormatCodecCorrelation.h"
#include "Vell/FormatCodecExceptions.h"
#include "VellFormats/Correlation/CorrelationPropertySetIterator.h"
#include "VellFormats/Correlation/FormatCodecExternalCorrelation.h"
#include "VellFormats/PNG/PngChunkSource.h"
#include "VellFormats/PNG/PngDecoder.h"
#include "VellFormats/PNG/PngInterlacedRowIterator.h"
#include "VellFormats/PNG/PngLocal.h"
#include "VellFormats/PNG/PngPropertySetIterator.h"
#include "VellFormats/PNG/PngReadFile.h"
#include "VellFormats/PNG/PngRowIterator.h"

#include <png.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

using Attributes = Vell::DataModelAttributes;
using Property = Vell::FormatCodecPropertyInterface;

// Each property of the set, in order, until `visit` answers false.
template <class Visit>
void forEachProperty(Vell::FormatCodecPropertySetIterator& set, Visit visit)
{
    // A visit that answers false still has its property closed before the walk returns, so an open
    // is matched by a close either way. A null property is not shown to the visit and does not end
    // the walk.
    for (set.start(); !set.endOfList(); set.step()) {
        Property* property = set.openProperty();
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
    // A frame can be made without a side-file set, and then nothing is visited, so callers need no
    // null test of their own.
    if (set == nullptr)
        return;
    // Properties that are not correlations, and correlations that are not valid, answer true here
    // and are passed over. Only a false from the caller's own visit ends the walk early.
    forEachProperty(*set, [&](Property& property) {
        auto const* correlation = dynamic_cast<Vell::FormatCodecCorrelation const*>(&property);
        return correlation == nullptr || !correlation->isValid() || visit(*correlation);
    });
}

Attributes::DataModelType modelOf(int colorType, int depth)
{
    // Depth decides only between the two gray models: gray of depth 1 is bitonal, while gray of
    // depth 2, 4, 8 or 16 is kRgbGrayModel. PNG allows gray with alpha only at 8 and 16 bits, so
    // the bitonal answer comes from plain gray alone.
    switch (colorType) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return depth == 1 ? Attributes::kBitonalModel : Attributes::kRgbGrayModel;
    case PNG_COLOR_TYPE_RGB:
    case PNG_COLOR_TYPE_RGB_ALPHA:
        return Attributes::kRgbModel;
    case PNG_COLOR_TYPE_PALETTE:
        return Attributes::kRgbPaletteModel;
    default:
        return Attributes::kPlainDataModel;
    }
}

// The bytes libpng inflates for the image: each row (each row of each Adam7 pass that has
// pixels) is a filter-type byte and its packed samples.
std::uint64_t filteredBytes(std::uint64_t width, std::uint64_t height, std::uint64_t bitsPerPixel, bool adam7)
{
    // Ten columns at 1 bit need (10 + 7) / 8 = 2 bytes of samples and the filter byte, so 3 bytes
    // a row. A pass without columns has no rows in the data at all, so it must count 0 and not one
    // filter byte for each of its rows.
    auto rows = [&](std::uint64_t columns, std::uint64_t count) {
        return columns == 0 ? 0 : count * (1 + (columns * bitsPerPixel + 7) / 8);
    };
    if (!adam7)
        return rows(width, height);
    std::uint64_t bytes = 0;
    // The passes cost more than plain rows because they add filter bytes. An 8 by 8 image of 8-bit
    // gray takes 8 * 9 = 72 bytes plain, but 2 + 2 + 3 + 6 + 10 + 20 + 36 = 79 bytes in seven
    // passes.
    for (int pass = 0; pass < 7; ++pass)
        bytes += rows(PNG_PASS_COLS(width, pass), PNG_PASS_ROWS(height, pass));
    return bytes;
}

[[noreturn]] void headerUnreadable()
{
    // Exceptions are thrown as pointers here, so whoever catches one owns it and must delete it
    // unless it is thrown on.
    throw new Vell::FormatCodecException(Vell::AsciiStringBuffer("Unable to read PNG IHDR"),
                                         Vell::FormatCodecException::kCorruptImageFile);
}

} // namespace

// The order of the steps matters. The header gives the model, the model decides whether a palette
// is read, the size test needs depth and channels, and the side files are read only for an image
// that has passed that test.
PngReadFileFrame0::PngReadFileFrame0(PngReadFile& file, CorrelationPropertySetIterator* correlations)
    : mFile(file), mCorrelations(correlations), mWidth(0), mHeight(0), mBitDepth(0), mChannels(0), mColorType(0),
      mInterlace(0), mModel(Attributes::kPlainDataModel), mPalette()
{
    png_structp const png = mFile.decoder().png();
    png_infop const info = mFile.decoder().info();
    int compression = 0;
    // A VELLException raised by one of these libpng calls is deleted and replaced, so the caller
    // gets the same IHDR error whichever call failed.
    try {
        if (png_get_IHDR(png, info, &mWidth, &mHeight, &mBitDepth, &mColorType, &mInterlace, &compression, nullptr) == 0)
            headerUnreadable();
        mModel = modelOf(mColorType, mBitDepth);
        mChannels = png_get_channels(png, info);
        // A PLTE chunk in an RGB image is only a suggestion for displays with few colours. It is
        // left out, and numPaletteEntries then answers 0.
        if (mModel == Attributes::kRgbPaletteModel) {
            png_colorp palette = nullptr;
            int entries = 0;
            if (png_get_PLTE(png, info, &palette, &entries) != 0 && palette != nullptr) {
                // The count is brought into 0 to 256 before it is cast to an unsigned size, where
                // a negative one would become huge.
                entries = std::clamp(entries, 0, PNG_MAX_PALETTE_LENGTH);
                // The palette is kept flat, three bytes an entry in the order red, green, blue, so
                // entry 2 sits at bytes 6 to 8. numPaletteEntries divides by that 3 and
                // getPaletteEntries copies the bytes as they lie.
                mPalette.resize(static_cast<std::size_t>(entries) * 3);
                for (int i = 0; i < entries; ++i) {
                    mPalette[3 * static_cast<std::size_t>(i)] = palette[i].red;
                    mPalette[3 * static_cast<std::size_t>(i) + 1] = palette[i].green;
                    mPalette[3 * static_cast<std::size_t>(i) + 2] = palette[i].blue;
                }
            }
        }
    } catch (Vell::VELLException* e) {
        delete e;
        headerUnreadable();
    }
    // A file cut short reads up to where it ends; but rows that no data could code would all be
    // decoded, and kept by the image's pager, before the shortage showed. The image data cannot be
    // longer than the whole file.
    long long const sourceBytes = mFile.sourceBytes();
    // A negative size means that the source's length is not known, and the test is skipped. The
    // sign has to be tested first, as the cast to unsigned would turn -1 into the largest number.
    // Bits per pixel are those of the file, depth times channels: 16-bit RGB counts 48, although
    // rows are delivered with 32.
    if (sourceBytes >= 0 &&
        filteredBytes(mWidth, mHeight, static_cast<std::uint64_t>(mBitDepth) * static_cast<std::uint64_t>(mChannels),
                      mInterlace != PNG_INTERLACE_NONE) >
            PngChunkSource::kMostInflatedPerByte * static_cast<std::uint64_t>(sourceBytes))
        throw new Vell::FormatCodecException(Vell::AsciiStringBuffer("PNG file too small for the image it claims"),
                                             Vell::FormatCodecException::kCorruptImageFile);
    // Without side files the frame is complete at this point.
    if (mCorrelations == nullptr)
        return;
    // Each external correlation is told the size, height first, before it is read. The visit
    // always answers true, so one side file does not keep the next from being read.
    forEachProperty(*mCorrelations, [&](Property& property) {
        auto* external = dynamic_cast<Vell::FormatCodecExternalCorrelation*>(&property);
        if (external != nullptr) {
            external->setImageDimensions(static_cast<int>(mHeight), static_cast<int>(mWidth));
            external->readCorrelation();
        }
        return true;
    });
}

PngReadFileFrame0::~PngReadFileFrame0() = default;

bool PngReadFileFrame0::isSupportedAccessMethod(AccessMethod method) const { return method == kSequentialRows; }

int PngReadFileFrame0::index() const { return 0; }

void PngReadFileFrame0::dimensions(int& rows, int& columns) const
{
    // PNG limits both sides to 2^31 - 1, so the casts to int cannot turn negative.
    rows = static_cast<int>(mHeight);
    columns = static_cast<int>(mWidth);
}

Vell::DataModelAttributes::DataModelType PngReadFileFrame0::dataModel() const { return mModel; }

Vell::DataModelAttributes::BitsPerPixel PngReadFileFrame0::bitsPerPixel() const
{
    // This is the size of a pixel as the row iterators deliver it, not as the file stores it.
    // 16-bit gray answers 8, a 2-bit palette index answers 8, and RGB answers 32 because a fourth
    // byte follows each pixel even when the file has no alpha. It has to agree with the transforms
    // requested in PngRowIterator.cpp.
    switch (mModel) {
    case Attributes::kBitonalModel:
        return Attributes::kBits1;
    case Attributes::kRgbModel:
        return Attributes::kBits32;
    default:
        return Attributes::kBits8;
    }
}

int PngReadFileFrame0::bitsUsedPerPixel() const
{
    // These are the bits of a delivered pixel that carry data. A 2-bit palette image uses 2 of its
    // 8, and RGB with three channels uses 24 of its 32. Gray answers 8 even for shallower files,
    // because its samples are scaled up to the full byte.
    switch (mModel) {
    case Attributes::kBitonalModel:
        return 1;
    case Attributes::kRgbModel:
        return mChannels == 4 ? 32 : 24;
    case Attributes::kRgbPaletteModel:
        return mBitDepth < 8 ? mBitDepth : 8;
    default:
        return 8;
    }
}

Vell::DataModelAttributes::DataType PngReadFileFrame0::dataType() const { return Attributes::kDataTypeUnsigned; }

Vell::DataModelAttributes::BitFields PngReadFileFrame0::bitFields() const { return Attributes::kNoBitFields; }

Vell::Orientation PngReadFileFrame0::dataOrientation() { return Vell::kRowsDownLeftToRight; }

int PngReadFileFrame0::numPaletteEntries() { return static_cast<int>(mPalette.size() / 3); }

void PngReadFileFrame0::getPaletteEntries(int count, unsigned char* bytes)
{
    // Asking for more entries than there are copies just those that exist and leaves the rest of
    // the buffer untouched: 256 asked of a 16-entry palette writes 48 bytes. A zero or negative
    // count writes nothing.
    int const entries = std::min(count, numPaletteEntries());
    if (entries < 1 || bytes == nullptr)
        return;
    std::memcpy(bytes, mPalette.data(), static_cast<std::size_t>(entries) * 3);
}

Vell::RowIteratorInterface* PngReadFileFrame0::getRowIterator()
{
    // The iterator shares ownership of the decoder, so the decoder lives at least as long as the
    // iterator does. The choice between the two classes follows the file: the rows of an Adam7
    // image are complete only after the last pass, so they cannot be handed out while decoding.
    std::shared_ptr<PngDecoder> decoder = mFile.decoderForRows();
    if (mInterlace != PNG_INTERLACE_NONE)
        return new PngInterlacedRowIterator(std::move(decoder), mModel);
    return new PngRowIterator(std::move(decoder), mModel);
}

bool PngReadFileFrame0::canProvideTileSize(int, int*) const { return false; }

Vell::FormatCodecPropertySetIterator* PngReadFileFrame0::newPropertySetIterator()
{
    // The unique_ptr frees the half-filled set if reading a chunk throws. After release the set
    // belongs to the caller.
    auto set = std::make_unique<PngPropertySetIterator>();
    PngLocal::addPngProperties(mFile.decoder(), set.get());
    forEachValidCorrelation(mCorrelations, [&](Vell::FormatCodecCorrelation const& correlation) {
        set->appendProperty(&correlation);
        return true;
    });
    return set.release();
}

Vell::FormatCodecPropertyInterface* PngReadFileFrame0::getProperty(Property::PropertyIdentifier id)
{
    // Every object returned here is newly made or cloned and belongs to the caller; null means
    // that the image does not have the property.
    png_structp const png = mFile.decoder().png();
    png_infop const info = mFile.decoder().info();
    switch (id) {
    case Property::kDensity: {
        if (png_get_valid(png, info, PNG_INFO_pHYs) == 0)
            return nullptr;
        // The pHYs chunk may hold zeros, so the density is built first and judged by its values.
        // When either is not above 0 the unique_ptr destroys it and the caller gets null, as if
        // the chunk were absent.
        auto density = std::make_unique<PngDensity>(png, info);
        double x = 0.0;
        double y = 0.0;
        density->getValues(x, y);
        return x > 0.0 && y > 0.0 ? density.release() : nullptr;
    }
    case Property::kColor:
        return png_get_valid(png, info, PNG_INFO_bKGD) != 0 ? new PngBackground(png, info) : nullptr;
    case Property::kTransparency:
        // Only the alpha of RGBA images counts here. Gray alpha is stripped from the rows, so a
        // gray image reports transparency just for a tRNS chunk.
        if ((mModel == Attributes::kRgbModel && mChannels == 4) || png_get_valid(png, info, PNG_INFO_tRNS) != 0)
            return new PngTransparency(png, info);
        return nullptr;
    case Property::kCorrelation: {
        // The first valid correlation is cloned and the false answer ends the walk. The clone is
        // made while the property is still open, and copy stays null when no correlation is valid.
        Property* copy = nullptr;
        forEachValidCorrelation(mCorrelations, [&](Vell::FormatCodecCorrelation const& correlation) {
            copy = correlation.clone();
            return false;
        });
        return copy;
    }
    default:
        return nullptr;
    }
}

Vell::FormatCodecPropertyInterface* PngReadFileFrame0::getProperty(Vell::StringBuffer const& name)
{
    // These three go through the overload for identifiers, so both ways of asking follow the same
    // rules for an absent property.
    for (Property::PropertyIdentifier id : {Property::kDensity, Property::kColor, Property::kTransparency})
        if (PngLocal::isPropertyName(id, name))
            return getProperty(id);

    PngDecoder const& decoder = mFile.decoder();
    png_structp const png = decoder.png();
    png_infop const info = decoder.info();
    // The loop relies on the identifiers lying between kPngGamma and kPngTitle without gaps that
    // matter, so one added outside that range would not be found by name.
    for (int value = PngFormatCodec::kPngGamma; value <= PngFormatCodec::kPngTitle; ++value) {
        auto const id = static_cast<PngFormatCodec::PngIdentifier>(value);
        if (!PngLocal::isPropertyName(id, name))
            continue;
        // Gamma and sRGB are asked of the decoder, while the other chunks go by libpng's valid
        // flags. The difference must be kept when a case is added or changed.
        switch (id) {
        case PngFormatCodec::kPngGamma:
            return decoder.hasGammaChunk() ? new PngGamma(png, info) : nullptr;
        case PngFormatCodec::kPngPhysicalScale:
            return png_get_valid(png, info, PNG_INFO_sCAL) != 0 ? new PngScale(png, info) : nullptr;
        case PngFormatCodec::kPngPageOffset:
            return png_get_valid(png, info, PNG_INFO_oFFs) != 0 ? new PngPageOffset(png, info) : nullptr;
        case PngFormatCodec::kPngSrgbIntent:
            return decoder.hasSrgbChunk() ? new PngSRGB(png, info) : nullptr;
        case PngFormatCodec::kPngHistogram:
            return png_get_valid(png, info, PNG_INFO_hIST) != 0 ? new PngHistogram(png, info) : nullptr;
        case PngFormatCodec::kPngGraySignificantBits:
            // A 1-bit gray image has the bitonal model and gets null here, as palette and RGB
            // images do.
            if (mModel == Attributes::kRgbGrayModel && png_get_valid(png, info, PNG_INFO_sBIT) != 0)
                return new PngGraySignificantBits(png, info);
            return nullptr;
        default: {
            PngText::Keyword const keyword = PngText::keywordOf(id);
            // Both start empty so that the loop does not run when libpng has no texts to give. The
            // first readable text with exactly this keyword wins, and later ones with the same
            // keyword are not reached. Readability is tested before the key is compared.
            png_textp texts = nullptr;
            int count = 0;
            png_get_text(png, info, &texts, &count);
            for (int i = 0; i < count && texts != nullptr; ++i)
                if (PngLocal::isReadableText(texts[i]) && std::strcmp(texts[i].key, PngText::getString(keyword)) == 0)
                    return PngLocal::newTextProperty(keyword, texts[i]);
            return nullptr;
        }
        }
    }
    return nullptr;
}
