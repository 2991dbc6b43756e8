// Where a TIFF row iterator's stored rows come from: scanlines, decoded strips, rows of tiles or
// libtiff's RGBA raster.
#ifndef VELL_VELLFORMATS_TIFF_TIFFROWSOURCE_H
#define VELL_VELLFORMATS_TIFF_TIFFROWSOURCE_H

#include "VellFormats/TIFF/TiffMissingFill.h"
#include "VellFormats/TIFF/TiffPixelConverter.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct tiff;

// Untidy files read as GDAL reads them: a strip or tile that is missing (offset or byte count 0,
// as sparse files leave them) reads as the file's no-data value (TiffMissingFill), costing one
// pixel of it; one that fails to decode keeps what decodes and reads as zero samples from there on,
// and is told to the run time's debug output; one is decoded only as far as its stored bytes can
// give rows (TiffStrileBound). None stops a read: every row comes out. A file that is no longer the
// one the handle opened (TiffLocal::openRegularFile) stops every read with the library's exception
// instead; each strip or tile read examines it once.
class TiffRowSource {
public:
    // Stored pixels first .. first + count - 1 of rows[] (one row per plane the converter reads),
    // to become output pixels outPixel onwards.
    // A segment whose every pixel is the same (the rows of missing strips and tiles, and those
    // past what a strip's or tile's bytes can give) is `uniform`: rows[] then hold one stored pixel
    // only (the converter's storedBytes(1)), which stands for all of them, however wide the rows.
    struct Segment {
        int outPixel;
        int first;
        int count;
        unsigned char const* rows[TiffPixelConverter::kMaxPlanes];
        bool uniform = false;
    };

    // What reading one strip or tile gave.
    enum class Strile { kDecoded, kMissing, kDamaged };

    // No buffer a source holds may pass this: a hostile directory cannot make it take more.
    static constexpr std::uint64_t kMaxBufferBytes = std::uint64_t(1) << 30;

    struct FreeBlock {
        std::size_t mapped = 0; // bytes mapped for the block, or 0 for the heap's
        std::size_t offset = 0; // of the block in them
        void operator()(unsigned char* block) const;
    };
    // Blocks of at least this many bytes are mapped for themselves.
    static constexpr std::uint64_t kMappedBytes = std::uint64_t(32) << 20;
    // A buffer of allocate's: zeros, whose pages a large one takes from the system only as they
    // are written. A strip or tile is decoded into a fresh one rather than one cleared again: a
    // decode that fails at once then costs nothing, whatever size the strip or tile declares.
    using Block = std::unique_ptr<unsigned char[], FreeBlock>;

    virtual ~TiffRowSource() = default;

    // The segments that cover stored columns first .. first + count - 1 of image row `row`, in
    // `segments`. `direct` (or null) is the caller's output row of `directBytes`: a source may
    // decode a single plane starting at column 0 straight into it when it holds a whole stored row.
    virtual void fetch(std::uint32_t row, int first, int count, unsigned char* direct, std::size_t directBytes,
                       std::vector<Segment>& segments) = 0;

    // Decodes strip or tile `strile` of the handle's directory into `buffer`, `bytes` of it (at most
    // what TIFFReadEncodedStrip or TIFFReadEncodedTile is asked for, whole rows), which holds zeros
    // (libtiff may report a strip whole that its codec did not fill, a Deflate stream that ends
    // early say, and leaves what it did not decode as it was); a missing one is `fill`. A strile
    // recorded past the end of the file is decoded from the bytes that exist, and only from them,
    // so that it costs what those bytes give; decoding them in full counts as decoded. Of one that
    // fails to decode, the rows are a run of whole rows from its top that libtiff decodes, finished
    // by libtiff as a whole decode's are (a predictor undone, samples in the machine's byte order),
    // and zeros after them, found within about two more decodes of it, whatever its codec and
    // wherever the damage lies: of a strip recorded within the file the longest run (all its rows
    // but the last, else libtiff's scanline reading, one pass that stops at the damage); of a tile,
    // or a strip past the end of the file, the longest that asking libtiff for fewer rows finds
    // within that (all but the last row, one, then halfway between ...), at least half of it; of
    // PackBits, whose decode fails only where its bytes run out, the rows those bytes hold, counted
    // from its runs and asked for once; none of a progressive JPEG stream, which libjpeg reads
    // whole before its first row. The file is examined once (TiffLocal::StrileRead), and a changed
    // one raises TiffLocal::requireAsOpened's exception.
    static Strile readStrile(tiff* tif, std::uint32_t strile, unsigned char* buffer, std::uint64_t bytes,
                             TiffMissingFill const& fill);
    // What reading a strip or tile into a block gave, and its rows (of `bytes` / the row size)
    // that hold that: all of them, or of a strile that did not decode those libtiff decoded of it.
    // The rows after those hold what the failed decodes left: they read as zeros, whatever the
    // strile declares, and need no converting.
    struct BlockRead {
        Strile got;
        std::uint32_t decodedRows;
    };
    // The same into a fresh `block` of allocate's, which is not cleared past the rows that decoded:
    // its pages no decode wrote are never touched.
    static BlockRead readStrile(tiff* tif, std::uint32_t strile, Block const& block, std::uint64_t bytes,
                                TiffMissingFill const& fill);
    // Whether strip or tile `strile` decodes whole, `bytes` of it, into a fresh block (allocate,
    // naming `who`), which a decode that fails at once leaves untouched.
    static bool decodesWhole(tiff* tif, std::uint32_t strile, std::uint64_t bytes, char const* who);
    static bool isMissing(tiff* tif, std::uint32_t strile);
    // Whether strip or tile `strile` is missing. A missing one reads as the fill, from the directory
    // alone, which is right only while the file is the one the directory came from: the file is
    // examined first (TiffLocal::requireAsOpened), and a changed one raises.
    static bool isMissingChecked(tiff* tif, std::uint32_t strile);
    // Tells the run time's debug output that `who` found strip or tile `strile` damaged; not when
    // the handle's file has changed, which raises instead.
    static void noteDamaged(tiff* tif, char const* who, std::uint32_t strile);

    // What readStrile asked of libtiff on the calling thread for the strips and tiles whose whole
    // decode failed, beyond that decode: the tests bound a damaged block's cost by it. Counted on
    // the damaged paths only.
    struct DamageAsks {
        std::uint64_t damaged = 0;     // strips and tiles whose whole decode failed
        std::uint64_t decodes = 0;     // decodes from a block's top after that, whole or in part
        std::uint64_t failed = 0;      // of those, the ones that failed (each stops at the damage)
        std::uint64_t decodedRows = 0; // rows asked of the ones that decoded
        std::uint64_t scanlines = 0;   // scanlines read on after a decode from the top (a row each)
    };
    static DamageAsks& damageAsks();

protected:
    // A block of count x bytesEach bytes (at least 1) after checking the product against
    // kMaxBufferBytes; a larger one is a FormatCodecException (kCorruptImageFile) naming `who`.
    static Block allocate(std::uint64_t count, std::uint64_t bytesEach, char const* who);
    // allocate's check alone.
    static void checkBuffer(std::uint64_t count, std::uint64_t bytesEach, char const* who);
};

#endif
