// JPEG 2000 decoding over OpenJPEG.
#include "InternalFormats/JPEG2000/Jpeg2000Decoder.h"

#include "InternalFormats/JPEG2000/Jpeg2000TileDemands.h"
#include "InternalFormats/ViewFileInfo.h"

#include "Vell/FileIdentity.h"
#include "VellFormats/Correlation/SideFileAccess.h"

#include <openjpeg.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace Jpeg2000 {

// Reads JPEG 2000 files through OpenJPEG and checks beforehand that a file's claims are
// affordable. An open file keeps its descriptor and a stamp, against which later changes are
// detected. Each decoder borrows that descriptor and reads through its own cursor; its header must
// be read before a reduction is set or an area or tile decoded. The layout reader goes from cheap
// checks to costly ones: signature, boxes, raw size marker, library header, then the demands of
// the tiles. A later decoder's header can be compared with the layout found then.
InputFile::~InputFile()
{
    if (mFd >= 0)
        Vell::closeRegularFile(mFd);
}

bool InputFile::open(std::string const& path)
{
    mFd = Vell::openRegularFile(path);
    if (mFd < 0)
        return false;
    // From here the descriptor is held even if the stamp turns out unusable and false is returned;
    // the destructor closes it. The stamp is taken from the descriptor, so it describes the file
    // actually opened, even if the path later names another.
    mPath = path;
    mStamp = Vell::stampOf(mFd);
    return mStamp.size >= 0;
}

bool InputFile::isAsOpened() const { return mStamp.isAsOpened(Vell::stampOf(mFd)); }

void InputFile::throwChanged() const
{
    InternalFormats::throwCorruptFile(("JPEG 2000 file \"" + mPath + "\" has changed since it was opened").c_str());
}

void InputFile::requireAsOpened() const
{
    if (!isAsOpened())
        throwChanged();
}

namespace {

OPJ_SIZE_T readStream(void* buffer, OPJ_SIZE_T count, void* user)
{
    auto* cursor = static_cast<Decoder::Cursor*>(user);
    // OpenJPEG takes -1, not 0, as the end of the stream.
    if (cursor->position >= cursor->size || count == 0)
        return static_cast<OPJ_SIZE_T>(-1);
    // Cut at the size noted when the file was opened: at position 900 of 1000 bytes, a request for
    // 4096 reads 100.
    OPJ_SIZE_T const wanted = std::min<OPJ_SIZE_T>(count, static_cast<OPJ_SIZE_T>(cursor->size - cursor->position));
    OPJ_SIZE_T done = 0;
    while (done < wanted) {
        // Reads at an explicit offset and leaves the descriptor's own position alone, so decoders
        // sharing one file do not disturb each other. The loop goes on after short reads and
        // interrupted calls.
        ssize_t const got = ::pread(cursor->fd, static_cast<unsigned char*>(buffer) + done, wanted - done,
                                    static_cast<off_t>(cursor->position + static_cast<long long>(done)));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<OPJ_SIZE_T>(got);
    }
    cursor->position += static_cast<long long>(done);
    // Bytes read before an error or an early end are still delivered; only a read that got nothing
    // reports the end.
    return done > 0 ? done : static_cast<OPJ_SIZE_T>(-1);
}

OPJ_OFF_T skipStream(OPJ_OFF_T count, void* user)
{
    auto* cursor = static_cast<Decoder::Cursor*>(user);
    // Skips stop at either end of the file, and the distance really moved is returned. At position
    // 900 of 1000, a skip of 500 moves 100 and one of -1000 moves -900.
    long long const target = count < 0 ? std::max(0LL, cursor->position + count)
                                       : cursor->position + std::min<long long>(count, cursor->size - cursor->position);
    OPJ_OFF_T const moved = target - cursor->position;
    cursor->position = target;
    return moved;
}

OPJ_BOOL seekStream(OPJ_OFF_T offset, void* user)
{
    auto* cursor = static_cast<Decoder::Cursor*>(user);
    // The end itself is a valid target; the next read there reports the end of the stream.
    if (offset < 0 || offset > cursor->size)
        return OPJ_FALSE;
    cursor->position = offset;
    return OPJ_TRUE;
}

void ignoreMessage(char const*, void*) {}

} // namespace

// OpenJPEG reads OPJ_NUM_THREADS itself when no count is set.
void setCodecThreads(void** codec)
{
    if (codec == nullptr || std::getenv("OPJ_NUM_THREADS") != nullptr || !opj_has_thread_support())
        return;
    // The count may be 0 when the system cannot tell; like 1, it leaves the codec's threads as
    // they are.
    unsigned int const processors = std::thread::hardware_concurrency();
    if (processors > 1)
        opj_codec_set_threads(codec, static_cast<int>(processors));
}

// Only notes the descriptor and size, so the file object must outlive the decoder. The library's
// objects are made in readHeader().
Decoder::Decoder(InputFile const& file, Jpeg2000Boxes::Kind kind)
    : mCursor{file.fd(), file.size(), 0}, mKind(kind), mCodec(nullptr), mStream(nullptr),
      mImage(nullptr), mError()
{
}

Decoder::~Decoder()
{
    if (mImage != nullptr)
        opj_image_destroy(mImage);
    if (mCodec != nullptr)
        opj_destroy_codec(mCodec);
    if (mStream != nullptr)
        opj_stream_destroy(mStream);
}

void Decoder::recordError(char const* message, void* decoder)
{
    auto* self = static_cast<Decoder*>(decoder);
    // Keeps the first message without its newline; the fallback texts elsewhere apply only while
    // none was recorded.
    if (self->mError.empty() && message != nullptr) {
        self->mError = message;
        while (!self->mError.empty() && self->mError.back() == '\n')
            self->mError.pop_back();
    }
}

bool Decoder::readHeader(Threads threads)
{
    // Call this once for a decoder, before the other steps: it creates the codec and stream, and
    // the image that those steps test for.
    if (mKind == Jpeg2000Boxes::kNotJpeg2000 || mCursor.fd < 0) {
        mError = "not a JPEG 2000 file";
        return false;
    }
    mCodec = opj_create_decompress(mKind == Jpeg2000Boxes::kJp2File ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
    mStream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE);
    if (mCodec == nullptr || mStream == nullptr) {
        mError = "no decoder";
        return false;
    }
    // Set before the decoder is set up, so that errors from the setup and the header are recorded.
    opj_set_error_handler(mCodec, recordError, this);
    opj_set_warning_handler(mCodec, ignoreMessage, nullptr);
    opj_set_info_handler(mCodec, ignoreMessage, nullptr);
    opj_stream_set_user_data(mStream, &mCursor, nullptr);
    // OpenJPEG cannot find the length through the callbacks; it uses this to tell how many bytes
    // are left.
    opj_stream_set_user_data_length(mStream, static_cast<OPJ_UINT64>(mCursor.size));
    opj_stream_set_read_function(mStream, readStream);
    opj_stream_set_skip_function(mStream, skipStream);
    opj_stream_set_seek_function(mStream, seekStream);

    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    // Strict mode makes a truncated codestream an error instead of a partly decoded image.
    if (!opj_setup_decoder(mCodec, &parameters) || !opj_decoder_set_strict_mode(mCodec, OPJ_TRUE))
        return false;
    // OpenJPEG takes the thread count only between setting up the decoder and reading the header.
    if (threads == kParallel)
        setCodecThreads(mCodec);
    if (!opj_read_header(mStream, mCodec, &mImage) || mImage == nullptr) {
        if (mError.empty())
            mError = "unreadable header";
        return false;
    }
    return true;
}

bool Decoder::setReduction(int reduction)
{
    // Each step halves the size, so 2 gives a quarter of the width and height. Set it after the
    // header and before decoding; layout.maxReduction is the largest step that every component
    // has.
    return mImage != nullptr && reduction >= 0 &&
           opj_set_decoded_resolution_factor(mCodec, static_cast<OPJ_UINT32>(reduction));
}

bool Decoder::decodeArea(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1)
{
    if (mImage == nullptr)
        return false;
    // The corners are in full-resolution grid coordinates even when a reduction is set. OpenJPEG
    // takes four zeros as the whole image.
    if (!opj_set_decode_area(mCodec, mImage, static_cast<OPJ_INT32>(x0), static_cast<OPJ_INT32>(y0),
                             static_cast<OPJ_INT32>(x1), static_cast<OPJ_INT32>(y1)) ||
        !opj_decode(mCodec, mStream, mImage)) {
        if (mError.empty())
            mError = "undecodable area";
        return false;
    }
    return componentsDecoded();
}

bool Decoder::componentsDecoded()
{
    // A decode can succeed and still leave a component without samples; catching it here spares
    // callers a null plane.
    for (OPJ_UINT32 c = 0; c < mImage->numcomps; ++c) {
        if (mImage->comps[c].data == nullptr) {
            mError = "component not decoded";
            return false;
        }
    }
    return true;
}

bool Decoder::decodeTile(std::uint32_t index)
{
    // Tiles are numbered from 0, left to right and then down. The image is the one the header
    // gave, so readHeader() must have succeeded.
    if (mImage == nullptr || !opj_get_decoded_tile(mCodec, mStream, mImage, index)) {
        if (mError.empty())
            mError = "undecodable tile";
        return false;
    }
    return componentsDecoded();
}

namespace {

int const kMaxTiles = 65535;
// The decoder lays out every code-block of a tile whatever area it decodes: a tile larger than
// this (65536 x 65536) is refused rather than allowed to take memory without bound.
std::uint64_t const kMaxTilePixels = std::uint64_t(1) << 32;
// Reading the main header, OpenJPEG gives every tile some 10 KB and every tile-component some
// 1 KB of coding parameters, whether the tile-components hold samples or not: a codestream
// that asks for more than this many tile-components (65535 tiles of 4 components) is refused
// before they are laid out.
std::uint64_t const kMaxTileComponents = std::uint64_t(1) << 18;
// Code-blocks and precinct-bands of one tile (some 400 bytes each in the decoder, about 2 GB
// here): a 65536 x 65536 tile of 4 components in code-blocks of 64 x 64 takes 4.2 million. A
// header of a hundred bytes can ask for far more, with small code-blocks or precincts.
std::uint64_t const kMaxTileBlocks = std::uint64_t(5) << 20;

char const* const kTooSmall = "JPEG 2000 file too small for the image it claims";

// Fills the layout and the coding parameters from a header already read, and refuses what later
// code cannot handle. On false, the layout may be partly filled.
bool describe(Decoder& decoder, Layout& layout, MainCoding& coding, std::string& error)
{
    opj_image_t const* image = decoder.image();
    layout.x0 = image->x0;
    layout.y0 = image->y0;
    layout.x1 = image->x1;
    layout.y1 = image->y1;
    layout.components = static_cast<int>(image->numcomps);
    // The order of the corners is tested first, because the unsigned differences would otherwise
    // wrap to huge sizes. The height limit keeps the row count within a signed 32-bit integer.
    if (image->x1 <= image->x0 || image->y1 <= image->y0 || image->x1 - image->x0 > static_cast<OPJ_UINT32>(kMaxWidth) ||
        image->y1 - image->y0 > 0x7FFFFFFFu) {
        error = "unsupported image size";
        return false;
    }
    layout.forms.resize(image->numcomps);
    for (OPJ_UINT32 c = 0; c < image->numcomps; ++c) {
        opj_image_comp_t const& component = image->comps[c];
        // Up to 31 bits, signed or not, fit the 32-bit signed samples OpenJPEG delivers.
        if (component.prec < 1 || component.prec > 31 || component.dx < 1 || component.dy < 1) {
            error = "unsupported component";
            return false;
        }
        layout.forms[c] = ComponentForm{component.prec, component.sgnd != 0, component.dx, component.dy};
    }
    opj_codestream_info_v2_t* info = opj_get_cstr_info(decoder.codecHandle());
    // The component counts must agree, because the loop below indexes both the image's and the
    // codestream's components with one counter.
    if (info == nullptr || info->m_default_tile_info.tccp_info == nullptr || info->nbcomps != image->numcomps) {
        if (info != nullptr)
            opj_destroy_cstr_info(&info);
        error = "no codestream information";
        return false;
    }
    layout.tileX0 = info->tx0;
    layout.tileY0 = info->ty0;
    layout.tileWidth = info->tdx;
    layout.tileHeight = info->tdy;
    layout.tilesAcross = info->tw;
    layout.tilesDown = info->th;
    coding.layers = static_cast<int>(std::max<OPJ_UINT32>(info->m_default_tile_info.numlayers, 1));
    coding.components.resize(image->numcomps);
    int resolutions = kMaxResolutions;
    for (OPJ_UINT32 c = 0; c < info->nbcomps; ++c) {
        opj_tccp_info_t const& component = info->m_default_tile_info.tccp_info[c];
        // A reduction applies to all components, so the one with the fewest levels decides: 6 and
        // 4 levels give a maxReduction of 3.
        resolutions = std::min(resolutions, static_cast<int>(component.numresolutions));
        coding.components[c].dx = image->comps[c].dx;
        coding.components[c].dy = image->comps[c].dy;
        coding.components[c].resolutions = static_cast<int>(std::min<OPJ_UINT32>(component.numresolutions, kMaxResolutions));
        coding.components[c].blockWidth = static_cast<int>(component.cblkw);
        coding.components[c].blockHeight = static_cast<int>(component.cblkh);
    }
    // Frees the component table too, so everything needed from it has been copied by now.
    opj_destroy_cstr_info(&info);
    layout.maxReduction = std::max(0, std::min(resolutions, 32) - 1);
    // The zero tests come first to guard the division, and dividing avoids an overflowing product.
    // With 300 tiles down, 65535 / 300 = 218, so 219 across are refused.
    if (layout.tileWidth == 0 || layout.tileHeight == 0 || layout.tilesAcross == 0 || layout.tilesDown == 0 ||
        layout.tilesAcross > static_cast<std::uint32_t>(kMaxTiles) / layout.tilesDown) {
        error = "unsupported tile grid";
        return false;
    }
    // A tile is counted no larger than the image: a huge declared tile over a 5000 x 4000 image
    // counts as 20 million pixels.
    std::uint64_t const tileColumns = std::min<std::uint64_t>(layout.tileWidth, image->x1 - image->x0);
    std::uint64_t const tileRows = std::min<std::uint64_t>(layout.tileHeight, image->y1 - image->y0);
    if (tileColumns * tileRows > kMaxTilePixels) {
        error = "unsupported tile size";
        return false;
    }
    return true;
}

// Before the decoder lays out its tiles: every tile takes at least a tile-part header and its
// data marker, so a codestream too short to hold them claims more than it can code; and the
// tile-components must be few enough to lay out.
bool tilesFit(InputFile const& file, long long start, std::string& error)
{
    // Reaches from the start-of-codestream marker through the component count of the size marker
    // segment, which directly follows it.
    unsigned char siz[42];
    // True here means only that this check has nothing to say: a start without these markers is
    // left for the decoder to judge.
    if (start < 0 || file.size() - start < static_cast<long long>(sizeof siz) ||
        !SideFile::readAt(file.fd(), start, siz, sizeof siz) || siz[0] != 0xFF || siz[1] != 0x4F || siz[2] != 0xFF ||
        siz[3] != 0x51)
        return true;
    auto at = [&](int offset) {
        return (std::uint64_t(siz[offset]) << 24) | (std::uint64_t(siz[offset + 1]) << 16) |
               (std::uint64_t(siz[offset + 2]) << 8) | std::uint64_t(siz[offset + 3]);
    };
    // Width and height are the image's right and bottom edges on the reference grid, not its size,
    // which is why the tile count below is measured from the tile origin.
    std::uint64_t const width = at(8), height = at(12), tileWidth = at(24), tileHeight = at(28);
    std::uint64_t const tileX0 = at(32), tileY0 = at(36);
    std::uint64_t const components = (std::uint64_t(siz[40]) << 8) | siz[41];
    if (tileWidth == 0 || tileHeight == 0 || tileX0 >= width || tileY0 >= height)
        return true;
    // Rounds up in each direction: an edge at 2500 with 1024-wide tiles from 0 gives 3 columns.
    // The fields have 32 bits, so the 64-bit product cannot overflow.
    std::uint64_t const tiles = ((width - tileX0 + tileWidth - 1) / tileWidth) * ((height - tileY0 + tileHeight - 1) / tileHeight);
    if (tiles > static_cast<std::uint64_t>(file.size() - start) / kTilePartBytes) {
        error = kTooSmall;
        return false;
    }
    // Divides rather than multiplies, so it cannot overflow: with 4 components the limit is 262144
    // / 4 = 65536 tiles.
    if (components > 0 && tiles > kMaxTileComponents / components) {
        error = "unsupported tile grid";
        return false;
    }
    return true;
}

// The packets the tiles must hold, and what the decoder must lay out for a tile, against what
// the file holds and what one decode may take.
bool tilesDecodable(InputFile const& file, long long start, Layout const& layout, MainCoding const& coding,
                    std::string& error)
{
    // Counts from the codestream's start to the end of the file, the most the tiles can have to
    // share.
    std::uint64_t const available = static_cast<std::uint64_t>(std::max(0LL, file.size() - start));
    TileDemands const demands = measureTiles(file, start, layout, coding, available, kMaxTileBlocks);
    if (demands.leastBytes > available) {
        error = kTooSmall;
        return false;
    }
    if (demands.largestTileBlocks > kMaxTileBlocks) {
        error = "tile too large to decode";
        return false;
    }
    return true;
}

} // namespace

bool readLayout(InputFile const& file, Layout& layout, Jpeg2000Boxes::Jp2Facts& facts, std::string& error)
{
    unsigned char head[Jpeg2000Boxes::kSignatureBytes] = {0};
    // A file shorter than the signature is read only as far as it goes, and sniff() is told how
    // many bytes are real.
    long long const count = std::min<long long>(file.size(), sizeof head);
    if (file.fd() < 0 || !SideFile::readAt(file.fd(), 0, head, static_cast<std::size_t>(count))) {
        error = "unreadable file";
        return false;
    }
    layout.kind = Jpeg2000Boxes::sniff(head, static_cast<std::size_t>(count));
    if (layout.kind == Jpeg2000Boxes::kNotJpeg2000) {
        error = "not a JPEG 2000 file";
        return false;
    }
    if (layout.kind == Jpeg2000Boxes::kJp2File && !Jpeg2000Boxes::readJp2Facts(file.fd(), file.size(), facts)) {
        error = "bad box length";
        return false;
    }
    // A JP2 file without a codestream box gives 0, where the signature box lies; tilesFit() finds
    // no markers there and leaves the file to the decoder.
    long long const start = layout.kind == Jpeg2000Boxes::kCodestream ? 0 : facts.codestreamOffset;
    // Must come before readHeader(), which already makes OpenJPEG allocate for every tile the
    // header claims.
    if (!tilesFit(file, start, error))
        return false;
    Decoder decoder(file, layout.kind);
    if (!decoder.readHeader(Decoder::kOneThread)) {
        error = decoder.error();
        return false;
    }
    MainCoding coding;
    if (!describe(decoder, layout, coding, error) || !tilesDecodable(file, start, layout, coding, error))
        return false;
    layout.channelBoxes = facts.channelBoxes;
    // A palette turns index samples into channels: one component with a three-channel palette
    // gives 3 bands, while layout.components stays 1.
    layout.bands = facts.paletteChannels > 0 ? facts.paletteChannels : layout.components;
    return true;
}

bool headerGives(Decoder& decoder, Layout const& layout)
{
    if (decoder.image() == nullptr)
        return false;
    Layout found;
    MainCoding coding;
    std::string error;
    // Runs the same checks as readLayout() did, then compares what the codestream header
    // determines. The kind, bands and channelBoxes are left out, because describe() does not fill
    // them.
    return describe(decoder, found, coding, error) && found.x0 == layout.x0 && found.y0 == layout.y0 &&
           found.x1 == layout.x1 && found.y1 == layout.y1 && found.tileX0 == layout.tileX0 &&
           found.tileY0 == layout.tileY0 && found.tileWidth == layout.tileWidth &&
           found.tileHeight == layout.tileHeight && found.tilesAcross == layout.tilesAcross &&
           found.tilesDown == layout.tilesDown && found.components == layout.components &&
           found.maxReduction == layout.maxReduction && found.forms == layout.forms;
}

} // namespace Jpeg2000
