// Where a TIFF row iterator's stored rows come from: scanlines, decoded strips, rows of tiles or
// libtiff's RGBA raster.
#ifndef VELL_VELLFORMATS_TIFF_TIFFROWSOURCE_H
#define VELL_VELLFORMATS_TIFF_TIFFROWSOURCE_H

#include "VellFormats/TIFF/TiffPixelConverter.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class TiffRowSource {
public:
    // Stored pixels first .. first + count - 1 of rows[] (one row per plane the converter reads),
    // to become output pixels outPixel onwards.
    struct Segment {
        int outPixel;
        int first;
        int count;
        unsigned char const* rows[TiffPixelConverter::kMaxPlanes];
    };

    // No buffer a source holds may pass this: a hostile directory cannot make it take more.
    static constexpr std::uint64_t kMaxBufferBytes = std::uint64_t(1) << 30;

    virtual ~TiffRowSource() = default;

    // The segments that cover stored columns first .. first + count - 1 of image row `row`, in
    // `segments`. `direct` (or null) is the caller's output row of `directBytes`: a source may
    // decode a single plane starting at column 0 straight into it when it holds a whole stored row.
    // False when the row cannot be read; `segments` is then undefined.
    virtual bool fetch(std::uint32_t row, int first, int count, unsigned char* direct, std::size_t directBytes,
                       std::vector<Segment>& segments) = 0;

protected:
    // A block of count x bytesEach bytes (at least 1) after checking the product against
    // kMaxBufferBytes; a larger one is a FormatCodecException (kCorruptImageFile) naming `who`.
    static std::unique_ptr<unsigned char[]> allocate(std::uint64_t count, std::uint64_t bytesEach, char const* who);
};

#endif
