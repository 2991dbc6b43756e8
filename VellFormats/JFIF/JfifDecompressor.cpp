// A libjpeg decompressor over a file or a stream, its errors raised as library exceptions.
#include "VellFormats/JFIF/JfifDecompressor.h"

#include "Vell/DebugOutput.h"
#include "Vell/FormatCodecExceptions.h"
#include "Vell/StringBuffer.h"
#include "VellFormats/JFIF/JfifStreamSource.h"

#include <jerror.h>

#include <climits>
#include <cstring>
#include <string>

namespace {

[[noreturn]] void raiseDecompress(char const* message, Vell::FormatCodecException::ExceptionType type)
{
    throw new Vell::FormatCodecException(Vell::AsciiStringBuffer(message), type);
}

// libjpeg requires its error hook never to return. Samples of another precision than the 8 bits
// this libjpeg was built for are a file we cannot read, not a corrupt one; an image whose
// coefficients or buffers pass the memory cap is valid, only too large for it.
[[noreturn]] void jfif_read_error_exit(j_common_ptr cinfo)
{
    switch (cinfo->err->msg_code) {
    case JERR_BAD_PRECISION: {
        std::string const message = std::to_string(cinfo->err->msg_parm.i[0]) + "-bit JPEG samples are not supported";
        raiseDecompress(message.c_str(), Vell::FormatCodecException::kUnsupportedDataModel);
    }
    case JERR_OUT_OF_MEMORY:
    case JERR_NO_BACKING_STORE:
        raiseDecompress("JPEG image too large to decode in memory", Vell::FormatCodecException::kCorruptImageFile);
    default:
        raiseDecompress("Corrupt image file", Vell::FormatCodecException::kCorruptImageFile);
    }
}

// libjpeg's warnings (corrupt data it decodes around, a file that ends early) are the host's
// business only through the run time's debug output, never on its standard error.
void noteMessage(j_common_ptr cinfo)
{
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    Vell::tellDebugOutput(text);
}

// Called while a multi-scan file is absorbed; each scan of a hostile file may cost a pass over
// the whole image, so their number is bounded.
void limitScans(j_common_ptr cinfo)
{
    if (cinfo->is_decompressor &&
        reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > JfifDecompressor::kMaxScans)
        raiseDecompress("Corrupt image file", Vell::FormatCodecException::kCorruptImageFile);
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
    errors.output_message = noteMessage;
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

// A complete file codes every block of every component at least once (libjpeg's encoder refuses
// to write less), so its entropy-coded data cannot be shorter than:
// - sequential Huffman: 2 bits a block. The DC difference is a Huffman code of at least 1 bit, and
//   the AC coefficients end in an end-of-block code of at least 1 bit or hold a coded one.
// - progressive Huffman: 1 bit a block. Each component's DC band is coded (libjpeg's encoder
//   requires it, the AC bands are optional), each block's DC difference a code of at least 1 bit.
//   AC scans add nothing dependable: one end-of-band run codes up to 32767 empty blocks in a
//   few bits.
// - arithmetic coding: nothing. A run of decisions the QM coder finds nearly certain codes as
//   zero bits, as little as 1/32768 bit each, and libjpeg's encoder leaves out the zero bytes
//   that end a scan (its decoder supplies them): a 4000 x 4000 image of one colour codes in about
//   a hundred bytes.
// Blocks are counted without the padding of interleaved scans, which only adds to them.
long long JfifDecompressor::leastCodedBytes() const
{
    jpeg_decompress_struct const& info = mCore.info;
    if (!mHeaderComplete || info.arith_code)
        return 0;
    long long blocks = 0;
    for (int c = 0; c < info.num_components; ++c)
        blocks += static_cast<long long>(info.comp_info[c].width_in_blocks) *
                  static_cast<long long>(info.comp_info[c].height_in_blocks);
    return info.progressive_mode ? blocks / 8 : blocks / 4;
}
