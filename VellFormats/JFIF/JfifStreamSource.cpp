// The libjpeg data source over a byte stream.
#include "VellFormats/JFIF/JfifStreamSource.h"

#include "Vell/DataStreamInterface.h"

#include <jerror.h>

namespace {

constexpr int kSourceBufferBytes = 4096;

// libjpeg's record first, so that libjpeg's pointer to it is a pointer to the whole.
struct StreamSource {
    jpeg_source_mgr pub;
    Vell::DataStreamInterface* stream;
    JOCTET* buffer;
    bool startOfFile;
};

void initSource(j_decompress_ptr cinfo) { reinterpret_cast<StreamSource*>(cinfo->src)->startOfFile = true; }

boolean fillInputBuffer(j_decompress_ptr cinfo)
{
    auto* source = reinterpret_cast<StreamSource*>(cinfo->src);
    int count = 0;
    source->stream->read(kSourceBufferBytes, source->buffer, count);
    // A stream that claims more than it was asked for cannot have written past the buffer;
    // only the buffer's bytes are trusted.
    if (count > kSourceBufferBytes)
        count = kSourceBufferBytes;
    if (count < 1) {
        if (source->startOfFile)
            ERREXIT(cinfo, JERR_INPUT_EMPTY);
        WARNMS(cinfo, JWRN_JPEG_EOF);
        source->buffer[0] = 0xFF;
        source->buffer[1] = JPEG_EOI;
        count = 2;
    }
    source->pub.next_input_byte = source->buffer;
    source->pub.bytes_in_buffer = static_cast<size_t>(count);
    source->startOfFile = false;
    return TRUE;
}

void skipInputData(j_decompress_ptr cinfo, long count)
{
    if (count <= 0)
        return;
    jpeg_source_mgr* source = cinfo->src;
    while (static_cast<unsigned long>(count) > source->bytes_in_buffer) {
        count -= static_cast<long>(source->bytes_in_buffer);
        fillInputBuffer(cinfo);
    }
    source->next_input_byte += count;
    source->bytes_in_buffer -= static_cast<size_t>(count);
}

void termSource(j_decompress_ptr) {}

} // namespace

void jpeg_streamio_src(j_decompress_ptr cinfo, Vell::DataStreamInterface* stream)
{
    // A source of another kind is not this record: a new one is made beside it.
    if (cinfo->src == nullptr || cinfo->src->init_source != initSource) {
        auto* source = static_cast<StreamSource*>(
            (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(StreamSource)));
        source->buffer = static_cast<JOCTET*>((*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo),
                                                                         JPOOL_PERMANENT, kSourceBufferBytes));
        cinfo->src = &source->pub;
    }
    auto* source = reinterpret_cast<StreamSource*>(cinfo->src);
    source->pub.init_source = initSource;
    source->pub.fill_input_buffer = fillInputBuffer;
    source->pub.skip_input_data = skipInputData;
    source->pub.resync_to_restart = jpeg_resync_to_restart;
    source->pub.term_source = termSource;
    source->stream = stream;
    source->startOfFile = true;
    source->pub.bytes_in_buffer = 0;
    source->pub.next_input_byte = nullptr;
}
