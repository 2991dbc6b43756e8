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
        // Strips; a single compressed strip recorded longer than the file is decoded from the
        // bytes that exist.
        kRepairedStrips = 2,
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
    // pixels and fits an int; returns it.
    int checkedRowBytes(std::int64_t bytes, int columns) const;

    // Writes stored columns first .. first + count - 1 of image row `row`, converted, into `out`.
    // A buffer that cannot hold them, or a row outside the directory, is a FormatCodecException
    // (kInvalidParameter). A row that cannot be read leaves `out` zeroed and is reported as a
    // FormatCodecException (kCorruptImageFile) that names the row, the directory and the file.
    void deliver(Vell::DataBuffer* out, std::int64_t row, int first, int count);

    // Reports a failed row as deliver does, after zeroing `out`.
    [[noreturn]] void failRow(Vell::DataBuffer* out, std::int64_t row) const;

private:
    tiff* mTif;
    int mDirectory;
    char const* mWho;
    TiffDirectoryLayout mLayout;
    TiffPixelConverter mConverter;
    std::unique_ptr<TiffRowSource> mSource;
    std::vector<TiffRowSource::Segment> mSegments;
};

#endif
