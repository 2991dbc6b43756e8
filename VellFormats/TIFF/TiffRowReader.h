// The part every TIFF row iterator shares: the directory, its layout, where its stored rows come
// from and how they become output pixels.
#ifndef VELL_VELLFORMATS_TIFF_TIFFROWREADER_H
#define VELL_VELLFORMATS_TIFF_TIFFROWREADER_H

#include "VellFormats/TIFF/TiffDirectoryLayout.h"
#include "VellFormats/TIFF/TiffPixelConverter.h"
#include "VellFormats/TIFF/TiffRowSource.h"

#include <cstdint>
#include <memory>
#include <vector>

struct tiff;

namespace Vell {
class DataBuffer;
}

class TiffRowReader {
public:
    // Makes `directory` current and reads its layout. The frame's rows and columns must be the
    // directory's: anything else is a FormatCodecException (kInvalidRowIteratorDimensions), as is
    // a missing handle or directory. `who` names the iterator in every message.
    TiffRowReader(tiff* tif, int directory, int rows, int columns, char const* who);

    tiff* handle() const { return mTif; }
    int directory() const { return mDirectory; }
    char const* who() const { return mWho; }
    TiffDirectoryLayout const& layout() const { return mLayout; }
    TiffPixelConverter const& converter() const { return mConverter; }

    // How stored rows are read.
    enum Storage : std::int32_t {
        kScanlines = 0,
        kStrips = 1,
        kTiles = 3
    };

    // Rows read from `storage` and turned into output by `converter`. Scanlines of several
    // compressed planes are read from whole strips instead.
    void read(Storage storage, TiffPixelConverter const& converter);
    // 32-bit colour rows: 8-bit RGB and CMYK decoded from `storage`; other colour spaces of strips
    // and tiles through libtiff's RGBA interface.
    void readColour(Storage storage);
    // Rows from a source of the iterator's own.
    void read(std::unique_ptr<TiffRowSource> source, TiffPixelConverter const& converter);

    // Checks that an output row of `bytes` bytes (the iterator's rowBytes) holds `columns` output
    // pixels and fits an int; returns it. Delivered rows are padded to it.
    int takeRowBytes(std::int64_t bytes, int columns);

    // Writes stored columns first .. first + count - 1 of image row `row`, converted, into `out`,
    // and zeros after them: the spare bits of a last 1-bit byte and the rest of the row's stride
    // (Vell::zeroRowPadding), as far as `out` reaches. A buffer that cannot hold the pixels, or a
    // row outside the directory, is a FormatCodecException (kInvalidParameter). Damaged and
    // missing strips or tiles read as TiffRowSource says; a file that changed since the handle
    // opened it raises TiffLocal::requireAsOpened's exception.
    void deliver(Vell::DataBuffer* out, std::int64_t row, int first, int count);

private:
    // Copies the output pixel at `pixel` over the `count` - 1 pixels after it.
    void repeatPixel(unsigned char* data, int pixel, int count) const;

    tiff* mTif;
    int mDirectory;
    char const* mWho;
    TiffDirectoryLayout mLayout;
    TiffPixelConverter mConverter;
    std::unique_ptr<TiffRowSource> mSource;
    std::vector<TiffRowSource::Segment> mSegments;
    std::int64_t mRowBytes;
};

#endif
