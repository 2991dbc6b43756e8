// A libjpeg destination over a caller's byte stream.
#include "VellFormats/JFIF/JfifStreamDestination.h"

#include "Vell/DataStreamInterface.h"

#include <jerror.h>

namespace {

// Sends libjpeg's compressed output to a Vell stream through the three hooks of a destination
// manager. jpeg_streamio_dest installs the hooks and records the stream; libjpeg then calls
// init_destination when compression starts, empty_output_buffer each time the buffer is full, and
// term_destination from jpeg_finish_compress. The hooks share one StreamDestination record,
// reached through cinfo->dest.
constexpr int kBufferBytes = 4096;

// The manager comes first, so that libjpeg's pointer to it also addresses the whole record.
struct StreamDestination {
    jpeg_destination_mgr manager;
    Vell::DataStreamInterface* stream;
    JOCTET* buffer;
};

StreamDestination* destinationOf(j_compress_ptr cinfo) { return reinterpret_cast<StreamDestination*>(cinfo->dest); }

void init_destination(j_compress_ptr cinfo)
{
    StreamDestination* dest = destinationOf(cinfo);
    // The image pool is released when the image ends, so each compression needs this fresh buffer.
    dest->buffer = static_cast<JOCTET*>(
        (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, kBufferBytes * sizeof(JOCTET)));
    dest->manager.next_output_byte = dest->buffer;
    dest->manager.free_in_buffer = kBufferBytes;
}

boolean empty_output_buffer(j_compress_ptr cinfo)
{
    StreamDestination* dest = destinationOf(cinfo);
    if (!dest->stream->write(kBufferBytes, dest->buffer))
        ERREXIT(cinfo, JERR_FILE_WRITE);
    dest->manager.next_output_byte = dest->buffer;
    dest->manager.free_in_buffer = kBufferBytes;
    return TRUE;
}

void term_destination(j_compress_ptr cinfo)
{
    StreamDestination* dest = destinationOf(cinfo);
    // With 4000 bytes still free, 96 are pending; a completely free buffer writes nothing.
    int const used = kBufferBytes - static_cast<int>(dest->manager.free_in_buffer);
    if (used > 0 && !dest->stream->write(used, dest->buffer))
        ERREXIT(cinfo, JERR_FILE_WRITE);
    dest->stream->close();
}

} // namespace

void jpeg_streamio_dest(j_compress_ptr cinfo, Vell::DataStreamInterface* stream)
{
    if (cinfo->dest == nullptr)
        cinfo->dest = static_cast<jpeg_destination_mgr*>((*cinfo->mem->alloc_small)(
            reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(StreamDestination)));
    StreamDestination* dest = destinationOf(cinfo);
    dest->manager.init_destination = init_destination;
    dest->manager.empty_output_buffer = empty_output_buffer;
    dest->manager.term_destination = term_destination;
    dest->stream = stream;
    dest->buffer = nullptr;
}
