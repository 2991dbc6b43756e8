// A libjpeg decompressor that has read a JPEG header, with errors that leave as library exceptions.
#ifndef VELLFORMATS_JFIF_JFIFDECOMPRESSOR_H
#define VELLFORMATS_JFIF_JFIFDECOMPRESSOR_H

#include <cstdio>

#include <jpeglib.h>

namespace Vell {
class DataStreamInterface;
}

// Every libjpeg error raises Vell::FormatCodecException (kCorruptImageFile, whose message tells an
// image too large for the memory cap from a corrupt one; samples of other than 8 bits,
// kUnsupportedDataModel), thrown from the error hook through libjpeg's own frames. After that libjpeg promises nothing of the object but
// that it can be destroyed: an owner that caught such an error only deletes the decompressor.
// libjpeg's warnings go to the run time's debug output. Comment markers are kept whole. The memory libjpeg may take and the scans it absorbs are
// capped, so that hostile progressive headers fail instead of exhausting the machine.
// The file or stream is borrowed and must outlive the decompressor.
class JfifDecompressor {
public:
    // Reads the header (an image is required) from the current position of the file or stream.
    explicit JfifDecompressor(std::FILE* file);
    explicit JfifDecompressor(Vell::DataStreamInterface* stream);
    ~JfifDecompressor();

    JfifDecompressor(JfifDecompressor const&) = delete;
    JfifDecompressor& operator=(JfifDecompressor const&) = delete;

    jpeg_decompress_struct* info() { return &mCore.info; }
    // Whether libjpeg reported the header complete.
    bool headerComplete() const { return mHeaderComplete; }
    // The fewest bytes in which a complete file can code the image the header announces; 0 when
    // its coding gives no such bound (arithmetic coding).
    long long leastCodedBytes() const;

    // The most libjpeg may take for one image, and the most scans it reads.
    static long const kMaxMemory;
    static int const kMaxScans;

private:
    // Created first and destroyed last, also when reading the header throws.
    struct Core {
        Core();
        ~Core();
        Core(Core const&) = delete;
        Core& operator=(Core const&) = delete;

        jpeg_decompress_struct info;
        jpeg_error_mgr errors;
        jpeg_progress_mgr progress;
    };

    void readHeader();

    Core mCore;
    bool mHeaderComplete = false;
};

#endif
