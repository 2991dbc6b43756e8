// Stored rows of a strip directory read one at a time, one per plane: uncompressed rows straight
// from the file, compressed ones through TIFFReadScanline.
#ifndef VELL_VELLFORMATS_TIFF_TIFFSCANLINESOURCE_H
#define VELL_VELLFORMATS_TIFF_TIFFSCANLINESOURCE_H

#include "VellFormats/TIFF/TiffRowSource.h"

struct tiff;
class TiffDirectoryLayout;

// Never holds a whole strip. Uncompressed rows are read from where their strip stores them (libtiff
// would read the whole strip first), about 64 KiB of rows at a time per plane, with libtiff's bit
// order and byte order fixes. As libtiff's strip read does, an uncompressed strip is read whole
// from its offset whatever byte count it records; what the file ends before reads as zeros, at
// the cost of what it holds: rows it does not hold whole are not read (and read as
// TiffMissingFill::pastData's zeros, the row it ends in too), the rest over zeros cleared only
// where a read wrote.
// Compressed rows are decoded one scanline at a time, each over zeros: libtiff restarts a
// compressed strip itself when rows go back, but cannot skip forward in one, so the rows between
// are decoded here. A compressed row that fails reads as zeros, and so do the rows after it in
// its strip, without decoding the strip again. Rows of a compressed strip its stored bytes cannot
// reach (TiffStrileBound) are not decoded: they read as libtiff would leave them
// (TiffMissingFill::pastData). Missing strips read as the no-data value (TiffMissingFill). Rows of
// nothing but those and the zeros after a failed row are uniform segments, a plane of them among
// others one fill row shared by all, and no row is held until one is read. The file is examined
// once for each read of uncompressed rows and each compressed strip libtiff reads.
class TiffScanlineSource : public TiffRowSource {
public:
    // The planes are the converter's. Refuses tiled directories (kUnsupportedDataModel).
    TiffScanlineSource(tiff* tif, TiffDirectoryLayout const& layout, TiffPixelConverter const& converter,
                       char const* who);

    void fetch(std::uint32_t row, int first, int count, unsigned char* direct, std::size_t directBytes,
               std::vector<Segment>& segments) override;

private:
    // Uncompressed rows read together, of one strip and plane.
    struct Run {
        bool loaded = false;
        std::uint32_t strip = 0;
        std::uint32_t first = 0;
        std::uint32_t rows = 0;
        std::uint64_t written = 0; // bytes of the plane's rows that may not be zeros
    };

    // Stored row `row` of plane p: straight into `direct` when one row is all a read takes and
    // the caller has such a row, else from the plane's run.
    unsigned char* storedRow(std::uint32_t row, int p, unsigned char* direct);
    // `rows` rows from row `inStrip` of `strip` into `to`, as libtiff would decode them. `written`,
    // the bytes of `to` that may not be zeros, is brought up to date.
    void readStored(std::uint32_t strip, std::uint32_t inStrip, std::uint32_t rows, unsigned char* to,
                    std::uint64_t& written);
    // Decodes row `row` of plane p into `direct`, or a fresh block of zeros of the plane's when
    // null; null when it fails.
    unsigned char* decode(std::uint32_t row, int p, unsigned char* direct);
    bool decodeScanline(std::uint32_t row, std::uint16_t sample, unsigned char* line);
    void noteOnce(std::uint32_t strip);
    // Whether the strip is missing, the file examined once while the same strip is asked again.
    bool isMissingStrip(std::uint32_t strip);
    // Whole rows of a strip its stored bytes can give (for an uncompressed one, those the file
    // holds), `row` one of its rows.
    std::uint32_t decodableRows(std::uint32_t strip, std::uint32_t row);
    // What row `row` of plane p reads as when it holds no stored bytes (a missing strip, or rows
    // of a compressed one past its bytes); null when it is read.
    TiffMissingFill* fillFor(std::uint32_t row, int p);
    // The uncompressed rows read, made on first use.
    unsigned char* buffer();

    tiff* mTif;
    char const* mWho;
    bool mCompressed;
    bool mReverseBits;
    int mSwabBits; // sample bits whose bytes are swapped on reading, or 0
    std::uint32_t mHeight;
    std::uint32_t mRowsPerStrip;
    std::uint32_t mRunRows; // rows of one read of uncompressed rows
    Run mRuns[TiffPixelConverter::kMaxPlanes];
    bool mHaveRow;
    std::uint32_t mLastRow;
    bool mHaveFailure;
    std::uint32_t mFailedRow;
    std::uint32_t mFailedStrip; // of mFailedRow
    bool mNoted;
    std::uint32_t mNotedStrip;
    bool mHaveMissing;
    std::uint32_t mMissingStrip;
    bool mHaveDecodable;
    std::uint32_t mDecodableStrip;
    std::uint32_t mDecodableRows; // of mDecodableStrip
    int mPlaneCount;
    std::uint16_t mPlanes[TiffPixelConverter::kMaxPlanes];
    std::size_t mScanlineBytes;
    std::uint64_t mPixelBytes; // of one stored pixel
    Block mBuffer;
    Block mLines[TiffPixelConverter::kMaxPlanes]; // compressed rows decoded
    TiffMissingFill mFill;
    TiffMissingFill mPast;
    TiffMissingFill mZeros;
};

#endif
