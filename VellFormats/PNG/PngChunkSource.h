// The bytes of a PNG file or stream as libpng reads them, each chunk held to what the source holds.
#ifndef VELLFORMATS_PNG_PNGCHUNKSOURCE_H
#define VELLFORMATS_PNG_PNGCHUNKSOURCE_H

#include <png.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace Vell {
class DataStreamInterface;
}

// libpng takes a block of a chunk's declared length, and clears it, before it reads the chunk's
// data; its own limit on that length is a mere warning. So each chunk header libpng reads is held
// here to the source: a chunk other than image data that runs past the source's end raises libpng's
// error at its header. A source that cannot tell its size has such a chunk read ahead when it is
// longer than kTrustedChunkBytes, so that libpng's block is had only once the source has
// delivered the bytes. Image data is let through: libpng reads it piece by piece, and a file cut
// in it reads to the cut. A compressed chunk (zTXt, iTXt, iCCP) may inflate to no more than its
// bytes could, and to no more than libpng's own limit.
class PngChunkSource {
public:
    // Deflate codes at most 258 bytes with one length and distance pair, whose two codes take at
    // least a bit each, so no byte of compressed data inflates to more than 1032 bytes.
    static constexpr std::uint64_t kMostInflatedPerByte = 1032;
    // A chunk of a source of unknown size that libpng may take a block for unread.
    static constexpr std::uint32_t kTrustedChunkBytes = 64u << 10;

    // The bytes the file or stream holds from where it stands; -1 when it cannot tell. Both are
    // borrowed.
    PngChunkSource(std::FILE* file, long long bytes);
    PngChunkSource(Vell::DataStreamInterface* stream, long long bytes);

    PngChunkSource(PngChunkSource const&) = delete;
    PngChunkSource& operator=(PngChunkSource const&) = delete;

    // Fills the whole of `data`, or raises libpng's error.
    void read(png_structp png, png_bytep data, std::size_t length);
    // libpng's read callback of a reader whose io pointer is a source.
    static void read_data(png_structp png, png_bytep data, png_size_t length);

private:
    bool readSource(unsigned char* data, std::size_t length);
    void boundChunk(png_structp png, png_const_bytep header);
    void readAhead(png_structp png, std::size_t bytes);

    std::FILE* mFile;
    Vell::DataStreamInterface* mStream;
    long long mLeft;
    // The data and CRC of a chunk read ahead, in pieces that go as libpng takes them, and where
    // libpng stands in them.
    std::vector<std::vector<unsigned char>> mAhead;
    std::size_t mAheadPiece;
    std::size_t mAheadTaken;
};

#endif
