// A TIFF file or seekable stream opened for reading: its readable directories numbered as frames.
#include "VellFormats/TIFF/TiffReadFile.h"

#include "Vell/DataStreamInterface.h"
#include "Vell/FileIdentity.h"
#include "Vell/VELLException.h"
#include "VellFormats/Correlation/CorrelationPropertySetIterator.h"
#include "VellFormats/Correlation/SideFileAccess.h"
#include "VellFormats/TIFF/TiffDirectoryLayout.h"
#include "VellFormats/TIFF/TiffFormatCodec.h"
#include "VellFormats/TIFF/TiffLocal.h"
#include "VellFormats/TIFF/TiffReadFileFrame.h"
#include "VellFormats/TIFF/TiffStream.h"

#include <geotiff/xtiffio.h>
#include <tiffio.h>

#include <climits>
#include <cstring>
#include <memory>

namespace {

// The start of the description that lists the bands of a file whose planes are bands of one
// image rather than samples of one pixel.
constexpr char kBandListMarker[16] = {0x7B, 0x0A, 0x20, 0x20, 0x62, 0x61, 0x6E, 0x64,
                                      0x4C, 0x69, 0x73, 0x74, 0x20, 0x3D, 0x20, 0x0A};
// What ERDAS software of the 1990s writes into the Software tag; its multi-sample files are
// read only in the layouts it is known to write correctly.
constexpr char kErdasNotice[] = "Copyright 1991 - 1999 by ERDAS, Inc.";

// Strips larger than this are decoded only by the iterators that read them piecewise.
constexpr std::uint64_t kLargestDecodedStrip = 536870912;

// The exception goes out as a pointer to a heap object, so a handler has to catch
// Vell::VELLException*; a catch by reference misses it.
[[noreturn]] void refuseStream()
{
    throw new Vell::VELLException(Vell::AsciiStringBuffer("Non-seekable streaming interface used"));
}

// The text stays libtiff's, so the pointer is good only while the handle keeps this directory and
// this tag. On false, *text is left as it was.
bool hasText(tiff* tif, std::uint32_t tag, char const** text)
{
    char* value = nullptr;
    if (TIFFGetField(tif, tag, &value) == 0 || value == nullptr)
        return false;
    *text = value;
    return true;
}

// Fax data is decoded by the library itself; anything else needs a libtiff codec.
bool decodes(std::uint16_t compression)
{
    switch (compression) {
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
    case COMPRESSION_CCITTRLEW:
        return true;
    default:
        // libtiff may know a compression and still be built without its codec, so the library is
        // asked at run time.
        return TIFFIsCODECConfigured(compression) != 0;
    }
}

} // namespace

// Holds a handle only for the scan and closes it before returning. A specifier that is not a path,
// or a file that will not open, leaves the table empty, so numFrames() is 0 and getFrame gives
// null.
TiffReadFile::TiffReadFile(Vell::ImageFormatCodec const& codec, Vell::FileSpecifier const& file,
                           CorrelationPropertySetIterator* correlations)
    : mCodec(dynamic_cast<TiffFormatCodec const*>(&codec)), mNumFrames(0), mFileName(file), mStream(nullptr),
      mCorrelations(correlations)
{
    if (file.type() != Vell::FileSpecifier::kPath)
        return;
    tiff* tif = TiffLocal::openRegularFile(Vell::singleByteText(file.string()));
    if (tif == nullptr)
        return;
    scan(tif);
    XTIFFClose(tif);
}

TiffReadFile::TiffReadFile(Vell::ImageFormatCodec const& codec, Vell::DataStreamInterface* stream)
    : mCodec(dynamic_cast<TiffFormatCodec const*>(&codec)), mNumFrames(0), mStream(stream),
      mCorrelations(nullptr)
{
    // dynamic_cast of a null pointer gives null, so this one test turns away a null stream as well
    // as one that cannot seek.
    auto* seekable = dynamic_cast<Vell::SeekableDataStreamInterface*>(stream);
    if (seekable == nullptr)
        refuseStream();
    tiff* tif = StreamedXTIFF(seekable, "TIFF_STREAM", "r");
    if (tif == nullptr)
        return;
    scan(tif);
    StreamedXTIFFClose(tif, seekable);
}

// Copies the table that scan built, so frame numbers mean the same in both objects. The
// correlation set passed in is deleted by this object's destructor; the one held by `open` is not
// taken over.
TiffReadFile::TiffReadFile(TiffReadFile const& open, CorrelationPropertySetIterator* correlations)
    : mCodec(open.mCodec), mDirectoryOfEntry(open.mDirectoryOfEntry), mFramesOfEntry(open.mFramesOfEntry),
      mNumFrames(open.mNumFrames), mFileName(open.mFileName), mStream(nullptr), mCorrelations(correlations)
{
}

TiffReadFile::~TiffReadFile() { delete mCorrelations; }

Vell::ImageFormatCodec const* TiffReadFile::formatCodec() const { return mCodec; }

Vell::FileSpecifier const* TiffReadFile::fileName() const { return mStream != nullptr ? nullptr : &mFileName; }

int TiffReadFile::numFilesInClosureSet() const { return 1; }

Vell::FileSpecifier TiffReadFile::getClosureSetMember(int) const { return mFileName; }

int TiffReadFile::numFrames() const { return mNumFrames; }

// Without a TIFF codec there is nobody to ask, so LZW counts as not allowed.
bool TiffReadFile::lzwAllowed() const { return mCodec != nullptr && mCodec->patentedEncodingEnabled() > 0; }

// Fills the two lists in step: entry n of one belongs to entry n of the other, and mNumFrames is
// the sum of mFramesOfEntry. FrameToImagePlane relies on both rules.
void TiffReadFile::scan(tiff* tif)
{
    bool const lzw = lzwAllowed();
    TiffLocal::forEachDirectory(tif, [&](int directory) {
        bool fatal = false;
        int const frames = isReadableDirectory(tif, directory, true, lzw, fatal);
        // A directory is taken whole or not at all: with 65534 frames numbered, one that yields
        // three ends the walk and the count stays 65534.
        if (frames > kMaxFrames - mNumFrames)
            return false;
        if (frames > 0) {
            mDirectoryOfEntry.push_back(directory);
            mFramesOfEntry.push_back(frames);
            mNumFrames += frames;
        }
        return mNumFrames < kMaxFrames;
    });
}

// Subtracts the frames of earlier entries until the number falls inside one. With entries yielding
// 1, 3 and 1 frames, frame 2 is past the first entry and lands in the second as plane 2 - 1 = 1,
// with multiPlane true. On false the outputs are not written.
bool TiffReadFile::FrameToImagePlane(int frame, int& directory, int& plane, bool& multiPlane) const
{
    if (frame < 0 || frame >= mNumFrames)
        return false;
    int before = 0;
    for (std::size_t entry = 0; entry < mFramesOfEntry.size(); ++entry) {
        if (frame < before + mFramesOfEntry[entry]) {
            directory = mDirectoryOfEntry[entry];
            plane = frame - before;
            multiPlane = mFramesOfEntry[entry] > 1;
            return true;
        }
        before += mFramesOfEntry[entry];
    }
    return false;
}

Vell::ReadImageFileFrameInterface* TiffReadFile::getFrame(int index)
{
    int directory = 0;
    int plane = 0;
    bool multiPlane = false;
    if (!FrameToImagePlane(index, directory, plane, multiPlane))
        return nullptr;
    std::unique_ptr<TiffReadFileFrame> frame;
    if (mStream != nullptr) {
        mStream->open(Vell::DataStreamInterface::kRead);
        frame.reset(new TiffReadFileFrame(this, mStream, index, directory, plane, multiPlane, lzwAllowed()));
    } else {
        frame.reset(
            new TiffReadFileFrame(this, mFileName, mCorrelations, index, directory, plane, multiPlane, lzwAllowed()));
    }
    // A frame that could not open its source or reach its directory is deleted here by the
    // unique_ptr, so callers never receive a half-built one.
    return frame->isOpen() ? frame.release() : nullptr;
}

// Works by elimination: each test returns 0 for a directory the frame classes do not serve, and
// what remains yields one frame, or one per sample for gray data. The tests on text tags come
// before the layout tests because they depend on who wrote the file.
int TiffReadFile::isReadableDirectory(tiff* tif, int directory, bool includeReduced, bool lzwAllowed, bool& fatal)
{
    fatal = false;
    if (tif == nullptr || directory < 0)
        return 0;
    if (TIFFCurrentDirectory(tif) != tdir_t(directory) && TIFFSetDirectory(tif, tdir_t(directory)) == 0)
        return 0;
    TiffDirectoryLayout const layout(tif);
    std::uint16_t const compression = layout.compression;
    if (compression == COMPRESSION_OJPEG || (compression == COMPRESSION_LZW && !lzwAllowed) || !decodes(compression))
        return 0;
    if (layout.width == 0 || layout.height == 0 || layout.width > INT_MAX || layout.height > INT_MAX)
        return 0;
    int const bits = layout.bitsPerSample;
    int const samples = layout.samplesPerPixel;
    int const photometric = layout.photometric;
    int const sampleFormat = layout.sampleFormat == SAMPLEFORMAT_VOID ? SAMPLEFORMAT_UINT : layout.sampleFormat;
    bool const gray = photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK;

    char const* text = nullptr;
    // The marker has no terminating zero, so the comparison is bounded by its size. Three 8-bit
    // planes are exempt and go on to the ordinary tests.
    if (layout.planarConfig == PLANARCONFIG_SEPARATE && samples > 1 && hasText(tif, TIFFTAG_IMAGEDESCRIPTION, &text) &&
        std::strncmp(text, kBandListMarker, sizeof kBandListMarker) == 0 && !(samples == 3 && bits == 8)) {
        fatal = true;
        return 0;
    }
    if (samples > 1 && hasText(tif, TIFFTAG_SOFTWARE, &text) && std::strstr(text, kErdasNotice) != nullptr &&
        !(gray || (photometric == PHOTOMETRIC_RGB && (samples == 3 || samples == 4) && bits == 8)))
        return 0;

    // scan passes true, so reduced images are numbered as frames too; the tag defaults to 0, a
    // full image, when absent.
    if (!includeReduced) {
        std::uint32_t subfile = 0;
        TIFFGetFieldDefaulted(tif, TIFFTAG_SUBFILETYPE, &subfile);
        if ((subfile & FILETYPE_REDUCEDIMAGE) != 0)
            return 0;
    }
    // Samples of 2 to 7 bits are read only when each pixel has a single one.
    if (bits >= 2 && bits <= 7 && (samples > 1 || layout.extraSamples > 0))
        return 0;
    switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_RGB:
    case PHOTOMETRIC_PALETTE:
    case PHOTOMETRIC_SEPARATED:
    case PHOTOMETRIC_YCBCR:
        break;
    default:
        return 0;
    }
    // A single sample may be unsigned up to 16 bits, signed at 16 or 32, or float at 32. Three or
    // four samples that are not gray must be 8-bit unsigned. Other multi-sample data must be gray
    // with 8 or 16 bits, so a two-sample palette directory is refused.
    bool layoutServed = false;
    if (bits < 1)
        layoutServed = false;
    else if (samples == 1)
        layoutServed = (sampleFormat == SAMPLEFORMAT_UINT && bits <= 16) ||
                       (sampleFormat == SAMPLEFORMAT_INT && bits == 16) ||
                       (bits == 32 && (sampleFormat == SAMPLEFORMAT_INT || sampleFormat == SAMPLEFORMAT_IEEEFP));
    else if ((samples == 3 || samples == 4) && !gray)
        layoutServed = bits == 8 && sampleFormat == SAMPLEFORMAT_UINT;
    else
        layoutServed = (bits == 8 || bits == 16) && sampleFormat == SAMPLEFORMAT_UINT && gray;
    if (!layoutServed)
        return 0;
    // Gray samples are separate bands, so a gray directory with three 16-bit samples yields three
    // frames, while RGB with three samples yields one.
    int const frames = gray && samples > 1 && (bits == 8 || bits == 16) ? samples : 1;
    if (layout.tiled)
        return frames;
    // Gray counts one sample here because `across` below already multiplies by the samples when
    // they share a pixel. Colour leaves out the extra samples: four 8-bit samples with one extra
    // give 24 bits. The comparison keeps the unsigned result from a negative count.
    std::uint64_t const pixelBits =
        std::uint64_t(bits) * std::uint64_t(gray ? 1 : samples > layout.extraSamples ? samples - layout.extraSamples : 0);
    std::uint64_t const rows = layout.rowsPerStrip == 0 ? layout.height : layout.rowsPerStrip;
    // Gray samples in the pixel are decoded together, whichever the frame takes.
    std::uint64_t const across = gray && !layout.separatePlanes() ? std::uint64_t(layout.width) * samples : layout.width;
    std::uint64_t const stripBytes = TiffLocal::timesCapped(TiffLocal::rowBytes(across, TiffLocal::sizeCode(pixelBits)), rows);
    if (stripBytes <= kLargestDecodedStrip)
        return frames;
    // Past the strip limit only two kinds stay readable: RGB that is uncompressed or PackBits, and
    // 1-bit data whose compression tag lies from 1, none, to 4, Group 4 fax.
    if (photometric == PHOTOMETRIC_RGB && (compression == COMPRESSION_NONE || compression == COMPRESSION_PACKBITS))
        return 1;
    if (bits == 1 && compression >= COMPRESSION_NONE && compression <= COMPRESSION_CCITTFAX4)
        return 1;
    return 0;
}
