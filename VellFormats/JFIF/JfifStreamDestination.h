// A libjpeg destination that writes a JPEG file to a caller's byte stream.
#ifndef VELLFORMATS_JFIF_JFIFSTREAMDESTINATION_H
#define VELLFORMATS_JFIF_JFIFSTREAMDESTINATION_H

#include <cstdio>

#include <jpeglib.h>

namespace Vell {
class DataStreamInterface;
}

// Makes the stream the compressor's destination; the stream is borrowed and must outlive the
// compressor. Output goes out 4096 bytes at a time; a refused write raises libjpeg's write
// error through the compressor's error hook. Finishing the compressor writes the rest and calls
// the stream's close().
void jpeg_streamio_dest(j_compress_ptr cinfo, Vell::DataStreamInterface* stream);

#endif
