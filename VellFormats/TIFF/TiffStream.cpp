// libtiff handles over the library's seekable byte streams.
#include "VellFormats/TIFF/TiffStream.h"

#include "Vell/DataStreamInterface.h"
#include "VellFormats/TIFF/TiffLocal.h"

#include <geotiff/xtiffio.h>

#include <climits>
#include <cstdio>

namespace {

using Stream = Vell::SeekableDataStreamInterface;

// The cast back from void* holds because StreamedXTIFF registers a pointer of exactly this type as
// client data.
Stream* streamOf(thandle_t handle) { return static_cast<Stream*>(handle); }

// The stream moves in ints: larger transfers go in pieces.
constexpr tmsize_t kPiece = tmsize_t(1) << 30;

// All bits set, which no position the stream reports as a non-negative int can equal.
constexpr toff_t kSeekFailed = ~toff_t(0);

} // namespace

tiff* StreamedXTIFF(Vell::SeekableDataStreamInterface* stream, char const* name, char const* mode)
{
    if (stream == nullptr || mode == nullptr)
        return nullptr;
    bool const writing = mode[0] == 'w';
    // Opened before the handle is made, since libtiff already reads or writes the header through
    // these procedures while opening.
    if (!stream->open(writing ? Vell::DataStreamInterface::kWrite : Vell::DataStreamInterface::kRead))
        return nullptr;
    return XTIFFClientOpen(name, writing ? mode : TiffLocal::kReadMode, stream, _ss_tiffReadProc, _ss_tiffWriteProc,
                           _ss_tiffSeekProc, _ss_tiffCloseProc, _ss_tiffSizeProc, _ss_tiffMapProc,
                           _ss_tiffUnmapProc);
}

void StreamedXTIFFClose(tiff* tif, Vell::SeekableDataStreamInterface* stream)
{
    if (stream != nullptr)
        stream->close();
    if (tif != nullptr)
        XTIFFClose(tif);
}

// A failed or short read returns the bytes delivered so far, never -1; callers such as
// TiffScanlineSource::readStored compare that count with what they asked for.
tmsize_t _ss_tiffReadProc(thandle_t stream, void* buffer, tmsize_t size)
{
    auto* bytes = static_cast<unsigned char*>(buffer);
    tmsize_t done = 0;
    while (done < size) {
        int const piece = static_cast<int>(size - done < kPiece ? size - done : kPiece);
        int delivered = 0;
        streamOf(stream)->read(piece, bytes + done, delivered);
        if (delivered > 0)
            done += delivered;
        // A short piece ends the transfer: if the second 1 GiB piece delivers 100 bytes, the
        // result is 1 GiB + 100.
        if (delivered != piece)
            break;
    }
    return done;
}

// All or nothing in its result: a piece that fails gives -1 even when earlier pieces were written.
tmsize_t _ss_tiffWriteProc(thandle_t stream, void* buffer, tmsize_t size)
{
    auto const* bytes = static_cast<unsigned char const*>(buffer);
    tmsize_t done = 0;
    while (done < size) {
        int const piece = static_cast<int>(size - done < kPiece ? size - done : kPiece);
        if (!streamOf(stream)->write(piece, bytes + done))
            return -1;
        done += piece;
    }
    return size;
}

toff_t _ss_tiffSeekProc(thandle_t stream, toff_t offset, int whence)
{
    Stream::SeekBase base = Stream::kFromStart;
    if (whence == SEEK_CUR)
        base = Stream::kFromCurrent;
    else if (whence == SEEK_END)
        base = Stream::kFromEnd;
    // Relative moves come as two's complement.
    auto const signedOffset = static_cast<std::int64_t>(offset);
    // Checked before narrowing, as an offset of 4294967296 could otherwise turn into 0 and land on
    // the header. An offset of 2147483647 still passes.
    if (signedOffset > INT_MAX || signedOffset < INT_MIN)
        return kSeekFailed;
    int const position = streamOf(stream)->seek(static_cast<int>(signedOffset), base);
    return position < 0 ? kSeekFailed : static_cast<toff_t>(position);
}

int _ss_tiffCloseProc(thandle_t stream)
{
    streamOf(stream)->close();
    return 0;
}

// Measures by seeking to the end, then goes back, so a size query between reads leaves the
// position alone: at 8 in a 1000-byte stream it returns 1000 and stands at 8 again. An end that
// can't be found counts as size 0.
toff_t _ss_tiffSizeProc(thandle_t stream)
{
    Stream* s = streamOf(stream);
    int const here = s->seek(0, Stream::kFromCurrent);
    int const end = s->seek(0, Stream::kFromEnd);
    s->seek(here < 0 ? 0 : here, Stream::kFromStart);
    return end < 0 ? 0 : static_cast<toff_t>(end);
}

int _ss_tiffMapProc(thandle_t stream, void** base, toff_t* size)
{
    *base = nullptr;
    *size = _ss_tiffSizeProc(stream);
    // Zero declines the mapping, so libtiff goes through the read procedure instead.
    return 0;
}

// Nothing to release, as no mapping is ever handed out.
void _ss_tiffUnmapProc(thandle_t, void*, toff_t) {}
