// libtiff handles over the library's seekable byte streams.
#ifndef VELLFORMATS_TIFF_TIFFSTREAM_H
#define VELLFORMATS_TIFF_TIFFSTREAM_H

#include <tiffio.h>

namespace Vell {
class SeekableDataStreamInterface;
} // namespace Vell

// Opens the stream (for writing when `mode` starts with "w", else for reading) and a handle with
// the GeoTIFF tags known over it; null when libtiff refuses the bytes. A handle that reads is
// opened in TiffLocal::kReadMode whatever `mode` says, and the stream is never mapped. Offsets and
// transfers beyond what the stream's int positions reach fail.
tiff* StreamedXTIFF(Vell::SeekableDataStreamInterface* stream, char const* name, char const* mode);
// Closes the stream, then the handle, whose close procedure closes the stream again: a stream's
// close must be harmless when repeated.
void StreamedXTIFFClose(tiff* tif, Vell::SeekableDataStreamInterface* stream);

// libtiff's client procedures; the handle's client data is the stream.
tmsize_t _ss_tiffReadProc(thandle_t stream, void* buffer, tmsize_t size);
tmsize_t _ss_tiffWriteProc(thandle_t stream, void* buffer, tmsize_t size);
toff_t _ss_tiffSeekProc(thandle_t stream, toff_t offset, int whence);
int _ss_tiffCloseProc(thandle_t stream);
toff_t _ss_tiffSizeProc(thandle_t stream);
int _ss_tiffMapProc(thandle_t stream, void** base, toff_t* size);
void _ss_tiffUnmapProc(thandle_t stream, void* base, toff_t size);

#endif
