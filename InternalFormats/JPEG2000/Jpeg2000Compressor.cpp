// Encodes the rows of a row iterator into a JPEG 2000 file over OpenJPEG.
#include "InternalFormats/JPEG2000/Jpeg2000Compressor.h"

#include "InternalFormats/JPEG2000/Jpeg2000Boxes.h"
#include "InternalFormats/JPEG2000/Jpeg2000Decoder.h"
#include "InternalFormats/JPEG2000/Jpeg2000ErmNames.h"
#include "InternalFormats/JPEG2000/Jpeg2000GeoTiff.h"
#include "Vell/FileIdentity.h"
#include "Vell/FormatCodecExceptions.h"
#include "Vell/RowIteratorInterface.h"
#include "VellFormats/Correlation/SideFileAccess.h"
#include "VellFormats/Output/WriterOutput.h"
#include "VellFormats/Output/WriterSideFiles.h"

#include <openjpeg.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <strings.h>

namespace {

// Writes an image as a tiled JPEG 2000 codestream, wrapped in JP2 boxes unless the file name asks
// for the bare codestream. Encoder and boxes are prepared first, then the output is opened, rows
// are gathered into one row of tiles at a time and encoded, and last the codestream box gets its
// length and the file is put in place. OpenJPEG reaches the file through stream callbacks that
// share the Output structure. The first error text recorded there or by the library's handler ends
// up in the exception that every failing step throws.
std::uint32_t const kTileSize = 1024;
// Six levels are five halvings, so a full tile of 1024 pixels has a lowest level of 32.
int const kMostResolutions = 6;

std::FILE* fileOf(void* output) { return static_cast<std::FILE*>(static_cast<CJp2Compressor::Output*>(output)->file); }

// Keeps only the first reason, and must run straight after the failing call, before anything else
// changes errno.
void recordSystemError(void* output, char const* what)
{
    std::string& error = *static_cast<CJp2Compressor::Output*>(output)->error;
    if (error.empty())
        error = std::string(what) + ": " + std::strerror(errno);
}

OPJ_SIZE_T writeStream(void* bytes, OPJ_SIZE_T count, void* output)
{
    // A short write counts as a failure of the whole chunk; OpenJPEG takes -1 as the sign to stop.
    if (std::fwrite(bytes, 1, count, fileOf(output)) == count)
        return count;
    recordSystemError(output, "write");
    return static_cast<OPJ_SIZE_T>(-1);
}

OPJ_OFF_T skipStream(OPJ_OFF_T count, void* output)
{
    if (fseeko(fileOf(output), static_cast<off_t>(count), SEEK_CUR) == 0)
        return count;
    recordSystemError(output, "seek");
    return -1;
}

OPJ_BOOL seekStream(OPJ_OFF_T offset, void* output)
{
    // OpenJPEG counts offsets from the start of the codestream, while a JP2 file has boxes before
    // it. With 200 bytes of boxes, offset 0 is file position 200; without the shift a seek back
    // would overwrite the boxes.
    long long const start = static_cast<CJp2Compressor::Output*>(output)->codestreamStart;
    if (offset >= 0 && fseeko(fileOf(output), static_cast<off_t>(start + offset), SEEK_SET) == 0)
        return OPJ_TRUE;
    recordSystemError(output, "seek");
    return OPJ_FALSE;
}

void ignoreMessage(char const*, void*) {}

bool endsWith(std::string const& path, char const* extension)
{
    std::size_t const n = std::strlen(extension);
    // The path must be longer than the extension, which also keeps the pointer arithmetic inside
    // the text: "a.J2K" matches, a path that is just ".j2k" does not.
    return path.size() > n && strcasecmp(path.c_str() + path.size() - n, extension) == 0;
}

// Resolution levels whose lowest still holds a pixel of the smallest tile: OpenJPEG refuses
// more levels than a tile edge has halvings.
int resolutionsFor(std::uint32_t width, std::uint32_t height)
{
    // For an image 20 wide and 3000 high the edge is 20: shifts by 1 to 4 give 10, 5, 2 and 1, a
    // shift by 5 gives 0, so there are 5 levels. An edge of 1 gets a single level.
    std::uint32_t const edge = std::min({width, height, kTileSize});
    int levels = 1;
    while (levels < kMostResolutions && (edge >> levels) > 0)
        ++levels;
    return levels;
}

} // namespace

// mJp2 is worked out from mPath, so mPath must stay declared before it. mOutput takes only the
// address of mError, which is constructed later. The rows are begun in the body, after all
// initialisers: if one of those throws, the destructor does not run and no begun rows are left
// without their end.
CJp2Compressor::CJp2Compressor(Vell::FileSpecifier const& file, Vell::RowIteratorInterface& rows,
                               Jpeg2000WriteInfo const& info, WriterOutput::File& output,
                               WriterOutput::SideFiles& sideFiles)
    : mPath(Vell::singleByteText(file.string())), mRows(rows), mInfo(info), mSideFiles(sideFiles),
      mJp2(!endsWith(mPath, ".j2k") && !endsWith(mPath, ".j2c") && !endsWith(mPath, ".jpc")), mGeoTiff(),
      mCodec(nullptr), mStream(nullptr), mImage(nullptr), mOutput{nullptr, 0, &mError}, mError(), mFile(output), mRow(),
      mTiles()
{
    mRows.beginReadingRows();
}

CJp2Compressor::~CJp2Compressor()
{
    // Each handle may still be null, as compress() may have failed early or not been called;
    // close() clears the stream it has destroyed.
    if (mStream != nullptr)
        opj_stream_destroy(mStream);
    if (mCodec != nullptr)
        opj_destroy_codec(mCodec);
    if (mImage != nullptr)
        opj_image_destroy(mImage);
    // An output not committed is discarded by its owner, after the side files: the name keeps what
    // it held.
    mRows.doneReadingRows();
}

void CJp2Compressor::recordError(char const* message, void* compressor)
{
    auto* self = static_cast<CJp2Compressor*>(compressor);
    // The first message is kept, and its trailing newlines go because fail() puts it at the end of
    // one line.
    if (self->mError.empty() && message != nullptr) {
        self->mError = message;
        while (!self->mError.empty() && self->mError.back() == '\n')
            self->mError.pop_back();
    }
}

void CJp2Compressor::fail(char const* step)
{
    // Joins the step, the path and the recorded reason, as in "CJp2Compressor: cannot write a.jp2:
    // write: No space left on device". The exception is thrown as a pointer, so handlers must
    // catch a pointer.
    std::string message = std::string("CJp2Compressor: ") + step + " " + mPath;
    if (!mError.empty())
        message += ": " + mError;
    throw new Vell::FileIOException(Vell::AsciiStringBuffer(message.c_str()), Vell::FileIOException::kWriteError);
}

void CJp2Compressor::compress()
{
    // The order is fixed: open() needs the image's component count and the GeoTIFF bytes for the
    // boxes, write() needs the codec and the stream, and close() needs an encoded image. Settings
    // the encoder refuses are also found before the output is opened.
    setFileInfo();
    open();
    write();
    close();
}

void CJp2Compressor::setFileInfo()
{
    auto const width = static_cast<std::uint32_t>(mInfo.width);
    auto const height = static_cast<std::uint32_t>(mInfo.height);
    // Any band count other than 1 is written as three bands, and the rows are then read as four
    // bytes a pixel.
    auto const bands = static_cast<OPJ_UINT32>(mInfo.bands == 1 ? 1 : 3);
    opj_image_cmptparm_t components[3];
    for (opj_image_cmptparm_t& component : components) {
        std::memset(&component, 0, sizeof component);
        component.dx = 1;
        component.dy = 1;
        component.w = width;
        component.h = height;
        component.prec = 8;
        component.sgnd = 0;
    }
    // The tile variant allocates no sample planes, since the samples are handed over tile by tile
    // in write().
    mImage = opj_image_tile_create(bands, components, bands == 1 ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB);
    if (mImage == nullptr)
        fail("no image for");
    mImage->x0 = 0;
    mImage->y0 = 0;
    mImage->x1 = width;
    mImage->y1 = height;

    opj_cparameters_t parameters;
    opj_set_default_encoder_parameters(&parameters);
    parameters.tcp_numlayers = 1;
    // Makes the encoder spend bytes by tcp_rates. The single layer uses entry 0: 10 aims at a
    // tenth of the raw size, and 0 sets no limit, which the reversible transform needs to stay
    // lossless.
    parameters.cp_disto_alloc = 1;
    if (mInfo.compressionRate > 1) {
        parameters.irreversible = 1;
        parameters.tcp_rates[0] = static_cast<float>(mInfo.compressionRate);
    } else {
        parameters.irreversible = 0;
        parameters.tcp_rates[0] = 0;
    }
    parameters.tcp_mct = static_cast<char>(bands == 3 ? 1 : 0);
    parameters.tile_size_on = OPJ_TRUE;
    parameters.cp_tx0 = 0;
    parameters.cp_ty0 = 0;
    parameters.cp_tdx = static_cast<int>(kTileSize);
    parameters.cp_tdy = static_cast<int>(kTileSize);
    parameters.numresolution = resolutionsFor(width, height);

    // A plain codestream encoder serves JP2 files too, because open() writes the boxes itself and
    // close() completes them.
    mCodec = opj_create_compress(OPJ_CODEC_J2K);
    if (mCodec == nullptr)
        fail("no encoder for");
    // Set before the encoder is set up, so that a refused parameter already leaves its reason in
    // mError.
    opj_set_error_handler(mCodec, recordError, this);
    opj_set_warning_handler(mCodec, ignoreMessage, nullptr);
    opj_set_info_handler(mCodec, ignoreMessage, nullptr);
    if (!opj_setup_encoder(mCodec, &parameters, mImage))
        fail("cannot set up the encoder for");
    // OpenJPEG wants the thread count after the encoder is set up and before compression starts.
    Jpeg2000::setCodecThreads(mCodec);

    // A bare codestream has no boxes to hold a placement, so the names are not looked up for it.
    int const epsg = mJp2 ? Jpeg2000ErmNames::epsgOfNames(mInfo.datum, mInfo.projection,
                                                           mInfo.cellUnits == InternalFormats::ViewFileInfo::kCellFeet)
                          : 0;
    if (epsg > 0) {
        Jpeg2000GeoTiff::Placement placement;
        placement.originX = mInfo.originX;
        placement.originY = mInfo.originY;
        placement.cellX = mInfo.cellIncrementX;
        placement.cellY = mInfo.cellIncrementY;
        placement.epsg = epsg;
        // On failure the buffer is emptied, so that no half-written placement reaches the boxes.
        if (!Jpeg2000GeoTiff::writePlacement(placement, mInfo.rotation, mGeoTiff))
            mGeoTiff.clear();
    }
}

void CJp2Compressor::open()
{
    if (!mFile.open(mPath)) {
        // Takes the reason from errno at once; fail() adds it to the message.
        mError = std::strerror(errno);
        fail("cannot create");
    }
    mSideFiles.forImage(mPath, &mFile);
    std::FILE* const file = mFile.get();
    mOutput.file = file;
    if (mJp2) {
        std::vector<unsigned char> const boxes = Jpeg2000Boxes::jp2Start(static_cast<std::uint32_t>(mInfo.width),
                                                                         static_cast<std::uint32_t>(mInfo.height),
                                                                         static_cast<std::uint16_t>(mImage->numcomps), mGeoTiff);
        if (std::fwrite(boxes.data(), 1, boxes.size(), file) != boxes.size()) {
            recordSystemError(&mOutput, "write");
            fail("cannot write");
        }
        // Must be set before the stream is used: seekStream adds it to each offset and close()
        // finds the box header from it. It stays 0 for a bare codestream.
        mOutput.codestreamStart = static_cast<long long>(boxes.size());
    }
    mStream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_FALSE);
    if (mStream == nullptr)
        fail("no stream for");
    // No release function is given, because the structure is a member of this object and not the
    // stream's to free.
    opj_stream_set_user_data(mStream, &mOutput, nullptr);
    opj_stream_set_write_function(mStream, writeStream);
    opj_stream_set_skip_function(mStream, skipStream);
    opj_stream_set_seek_function(mStream, seekStream);
}

void CJp2Compressor::write()
{
    if (!opj_start_compress(mCodec, mImage, mStream))
        fail("cannot start encoding");
    auto const width = static_cast<std::uint32_t>(mInfo.width);
    auto const height = static_cast<std::uint32_t>(mInfo.height);
    std::uint32_t const bands = mImage->numcomps;
    // Rounds up: a width of 2500 gives (2500 + 1023) / 1024 = 3 tiles, 1024, 1024 and 452 pixels
    // wide.
    std::uint32_t const tilesAcross = (width + kTileSize - 1) / kTileSize;
    // An image lower than a tile needs only its own height, so 300 rows hold 300 and not 1024.
    std::uint32_t const heldRows = std::min(height, kTileSize);
    try {
        // A row of the frame whatever the rows say once begun: the planes are filled from it.
        long long const rowBytes = static_cast<long long>(width) * (bands == 1 ? 1 : 4);
        mRow.setSize(static_cast<int>(std::max<long long>(rowBytes, mRows.rowBytes())));
        mTiles.reset(new unsigned char[static_cast<std::size_t>(width) * heldRows * bands]);
    } catch (std::bad_alloc const&) {
        // Turns the allocation failure into the same exception as other failures, with its own
        // reason.
        mError = "not enough memory for a row of tiles";
        fail("cannot write");
    }

    // Runs on across the rows of tiles, because OpenJPEG takes tiles in index order, left to right
    // and then down.
    std::uint32_t tile = 0;
    for (std::uint32_t top = 0; top < height; top += kTileSize) {
        std::uint32_t const rows = std::min(kTileSize, height - top);
        for (std::uint32_t r = 0; r < rows; ++r)
            writeReadLine(static_cast<int>(top + r), top, rows);
        for (std::uint32_t across = 0; across < tilesAcross; ++across, ++tile) {
            std::uint32_t const left = across * kTileSize;
            // Tiles to the left are all full width, so a tile starts at left * rows * bands. For
            // three bands, a width of 2500 and 1024 rows, the third tile starts at 2048 * 1024 * 3
            // = 6291456 and has 452 * 1024 * 3 = 1388544 bytes.
            std::size_t const bytes = static_cast<std::size_t>(std::min(kTileSize, width - left)) * rows * bands;
            if (!opj_write_tile(mCodec, tile, mTiles.get() + static_cast<std::size_t>(left) * rows * bands,
                                static_cast<OPJ_UINT32>(bytes), mStream))
                fail("cannot write");
        }
    }
}

void CJp2Compressor::writeReadLine(int line, std::uint32_t tileTop, std::uint32_t tileRows)
{
    mRows.getRow(&mRow);
    unsigned char* row = mRow.dataPtr();
    auto const width = static_cast<std::uint32_t>(mInfo.width);
    std::uint32_t const bands = mImage->numcomps;
    WriterOutput::clearPastRow(mRows, row, static_cast<std::size_t>(width) * (bands == 1 ? 1 : 4));
    std::uint32_t const r = static_cast<std::uint32_t>(line) - tileTop;
    // Tiles lie one after another, each as its bands' planes: what OpenJPEG takes for a tile.
    for (std::uint32_t left = 0; left < width; left += kTileSize) {
        std::uint32_t const columns = std::min(kTileSize, width - left);
        std::size_t const plane = static_cast<std::size_t>(columns) * tileRows;
        // Points at row r of the tile's first plane. The planes follow each other, so the same
        // place in the next band is `plane` bytes further on.
        unsigned char* out = mTiles.get() + static_cast<std::size_t>(left) * tileRows * bands +
                             static_cast<std::size_t>(r) * columns;
        if (bands == 1) {
            std::memcpy(out, row + left, columns);
            continue;
        }
        unsigned char const* in = row + static_cast<std::size_t>(left) * 4;
        unsigned char* red = out;
        unsigned char* green = out + plane;
        unsigned char* blue = out + 2 * plane;
        for (std::uint32_t x = 0; x < columns; ++x) {
            red[x] = in[4 * x];
            green[x] = in[4 * x + 1];
            blue[x] = in[4 * x + 2];
        }
    }
    // Rows are taken in the iterator's order; it moves between rows, never past the last.
    if (line + 1 < mInfo.height)
        mRows.incrementRowPointer();
}

void CJp2Compressor::close()
{
    if (!opj_end_compress(mCodec, mStream))
        fail("cannot end encoding");
    // Destroyed before the box length is patched, so that no stream callback can move the file
    // position or write after it. The cleared pointer keeps the destructor from destroying it
    // again.
    opj_stream_destroy(mStream);
    mStream = nullptr;
    auto* file = static_cast<std::FILE*>(mOutput.file);
    if (mJp2) {
        // The codestream box's length, unless it needs more than 32 bits: then it stays "up to
        // the end of the file".
        off_t const end = ftello(file);
        // The box header lies directly before the codestream and counts towards the length. If the
        // header has 8 bytes, the codestream starts at 200 and the file ends at 10200, the box
        // starts at 192 and its length is 10008.
        long long const boxStart = mOutput.codestreamStart - static_cast<long long>(Jpeg2000Boxes::kCodestreamBoxHeaderBytes);
        long long const length = static_cast<long long>(end) - boxStart;
        if (end < 0) {
            recordSystemError(&mOutput, "tell");
            fail("cannot write");
        }
        if (length <= 0xFFFFFFFFLL) {
            // Box lengths are stored with the highest byte first: 10008 becomes 00 00 27 18.
            unsigned char const bytes[4] = {static_cast<unsigned char>(length >> 24), static_cast<unsigned char>(length >> 16),
                                            static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)};
            if (fseeko(file, static_cast<off_t>(boxStart), SEEK_SET) != 0 || std::fwrite(bytes, 1, 4, file) != 4) {
                recordSystemError(&mOutput, "write");
                fail("cannot write");
            }
        }
    }
    mOutput.file = nullptr;
    // The side files' own refusal is raised first; otherwise an earlier reason is kept and the
    // file's reason used only when there is none.
    if (!mSideFiles.placeImage(mFile)) {
        mSideFiles.raiseIfRefused();
        if (mError.empty())
            mError = mFile.reason();
        fail("cannot write");
    }
}
