// A libjpeg decompressor over a file or a stream, its errors raised as library exceptions.
#include "VellFormats/JFIF/JfifDecompressor.h"

#include "Vell/FormatCodecExceptions.h"
#include "Vell/StringBuffer.h"
#include "VellFormats/JFIF/JfifStreamSource.h"

#include <climits>
#include <cstring>

namespace {

// libjpeg requires its error hook never to return.
[[noreturn]] void jfif_read_error_exit(j_common_ptr)
{
    throw new Vell::FormatCodecException(Vell::AsciiStringBuffer("Corrupt image file"),
                                         Vell::FormatCodecException::kCorruptImageFile);
}

// Called while a multi-scan file is absorbed; each scan of a hostile file may cost a pass over
// the whole image, so their number is bounded.
void limitScans(j_common_ptr cinfo)
{
    if (cinfo->is_decompressor &&
        reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > JfifDecompressor::kMaxScans)
        jfif_read_error_exit(cinfo);
}

} // namespace

long const JfifDecompressor::kMaxMemory = LONG_MAX > 0x7FFFFFFFL ? 0x80000000L : LONG_MAX;
// Progressive files of common encoders have about ten scans; a thousand leaves ample room.
int const JfifDecompressor::kMaxScans = 1000;

JfifDecompressor::Core::Core()
{
    std::memset(&info, 0, sizeof info);
    std::memset(&progress, 0, sizeof progress);
    info.err = jpeg_std_error(&errors);
    errors.error_exit = jfif_read_error_exit;
    jpeg_create_decompress(&info);
    info.mem->max_memory_to_use = kMaxMemory;
    progress.progress_monitor = limitScans;
    info.progress = &progress;
}

JfifDecompressor::Core::~Core() { jpeg_destroy_decompress(&info); }

JfifDecompressor::JfifDecompressor(std::FILE* file)
{
    jpeg_stdio_src(&mCore.info, file);
    readHeader();
}

JfifDecompressor::JfifDecompressor(Vell::DataStreamInterface* stream)
{
    jpeg_streamio_src(&mCore.info, stream);
    readHeader();
}

JfifDecompressor::~JfifDecompressor() = default;

void JfifDecompressor::readHeader()
{
    // The largest segment holds 65533 bytes, so every comment is kept whole.
    jpeg_save_markers(&mCore.info, JPEG_COM, 65536);
    mHeaderComplete = jpeg_read_header(&mCore.info, TRUE) == JPEG_HEADER_OK;
}
