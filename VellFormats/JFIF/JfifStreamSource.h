// A libjpeg data source that reads a JPEG file from a caller's byte stream.
#ifndef VELLFORMATS_JFIF_JFIFSTREAMSOURCE_H
#define VELLFORMATS_JFIF_JFIFSTREAMSOURCE_H

#include <cstdio>

#include <jpeglib.h>

namespace Vell {
class DataStreamInterface;
}

// Makes the stream the decompressor's source; the stream is borrowed, never closed, and must
// outlive the decompressor. Input is read 4096 bytes at a time and every byte the stream hands
// out is used, so a stream source decodes exactly as the same file read by name. A stream that
// ends before any byte raises libjpeg's "empty input" error; one that ends later gets libjpeg's
// premature-end warning and an end-of-image marker, as libjpeg's own file source does.
void jpeg_streamio_src(j_decompress_ptr cinfo, Vell::DataStreamInterface* stream);

#endif
