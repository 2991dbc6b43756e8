// A libpng reader that has read a PNG header from a file or a stream.
#ifndef VELLFORMATS_PNG_PNGDECODER_H
#define VELLFORMATS_PNG_PNGDECODER_H

#include "VellFormats/PNG/PngChunkSource.h"
#include "VellFormats/PNG/PngLocal.h"

#include <png.h>

#include <cstdio>
#include <memory>

namespace Vell {
class DataStreamInterface;
}

// Reads the signature and every chunk before the image data at construction; the rows are
// read by whoever takes the decoder next. libpng's errors raise Vell::FormatCodecException
// (kCorruptImageFile), from the constructor or from any later libpng call; after one the decoder
// is only destroyed. libpng's memory is held to a budget, and each chunk to the bytes the source
// holds (PngChunkSource): a chunk before the image data that runs past the end is refused at its
// header. Every byte comes through the decoder's own reader, so that a short read is an error and
// the chunks met are known: libpng reports gamma and sRGB present when only a colour chunk implies
// them. The file is shared with the read file, the stream borrowed.
class PngDecoder {
public:
    // `bytes`: what the file or stream holds from where it stands, -1 when it cannot tell.
    PngDecoder(std::shared_ptr<std::FILE> file, long long bytes);
    // The stream must be open for reading and outlive the decoder.
    PngDecoder(Vell::DataStreamInterface* stream, long long bytes);
    ~PngDecoder();

    PngDecoder(PngDecoder const&) = delete;
    PngDecoder& operator=(PngDecoder const&) = delete;

    png_structp png() const { return mPng; }
    png_infop info() const { return mInfo; }
    // Whether the file held a gAMA (or sRGB) chunk that libpng took.
    bool hasGammaChunk() const;
    bool hasSrgbChunk() const;

    // The reader libpng calls for every byte; public for libpng only.
    static void stream_read_data(png_structp png, png_bytep data, png_size_t length);

private:
    void readHeader();

    std::shared_ptr<std::FILE> mFile;
    PngChunkSource mSource;
    PngLocal::MemoryBudget mBudget;
    png_structp mPng;
    png_infop mInfo;
    bool mSawGamma;
    bool mSawSrgb;
};

#endif
