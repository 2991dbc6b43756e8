#include "VellFormats/TIFF/TiffScanlineSource.h"

#include "Vell/FormatCodecExceptions.h"
#include "VellFormats/TIFF/TiffDirectoryLayout.h"
#include "VellFormats/TIFF/TiffLocal.h"
#include "VellFormats/TIFF/TiffStrileBound.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// About what one read of uncompressed rows takes: libtiff's own virtual strips are 8 KiB.
constexpr std::uint64_t kRunBytes = 64 * 1024;

} // namespace

TiffScanlineSource::TiffScanlineSource(tiff* tif, TiffDirectoryLayout const& layout,
                                       TiffPixelConverter const& converter, char const* who)
    : mTif(tif), mWho(who), mCompressed(layout.compression != COMPRESSION_NONE),
      mReverseBits(layout.fillOrder == FILLORDER_LSB2MSB), mSwabBits(0), mHeight(layout.height),
      mRowsPerStrip(layout.rowsPerStrip), mRunRows(1), mHaveRow(false), mLastRow(0), mHaveFailure(false),
      mFailedRow(0), mFailedStrip(0), mNoted(false), mNotedStrip(0), mHaveMissing(false), mMissingStrip(0),
      mHaveDecodable(false), mDecodableStrip(0), mDecodableRows(0), mPlaneCount(converter.planeCount()), mPlanes{},
      mScanlineBytes(0), mPixelBytes(converter.storedBytes(1)), mFill(tif), mPast(TiffMissingFill::pastData(tif))
{
    std::uint64_t const scanline = layout.tiled ? 0 : TIFFScanlineSize64(tif);
    if (scanline == 0 || mRowsPerStrip == 0 || scanline < converter.storedBytes(layout.width)) {
        char message[200];
        std::snprintf(message, sizeof message, "%s: the directory has no scanlines", who);
        throw new Vell::FormatCodecException(Vell::AsciiStringBuffer(message),
                                             Vell::FormatCodecException::kUnsupportedDataModel);
    }
    // What libtiff does to the samples it reads from a file of the other byte order.
    if (TIFFIsByteSwapped(tif) != 0 && (layout.bitsPerSample == 16 || layout.bitsPerSample == 24 ||
                                        layout.bitsPerSample == 32 || layout.bitsPerSample == 64))
        mSwabBits = layout.bitsPerSample;
    for (int p = 0; p < mPlaneCount; ++p)
        mPlanes[p] = converter.plane(p);
    mScanlineBytes = std::size_t(scanline);
    if (!mCompressed && scanline < kRunBytes)
        mRunRows = std::min(std::uint32_t(kRunBytes / scanline), mRowsPerStrip);
    checkBuffer(std::uint64_t(mPlaneCount) * mRunRows, scanline, who);
}

unsigned char* TiffScanlineSource::buffer()
{
    if (mBuffer == nullptr)
        mBuffer = allocate(std::uint64_t(mPlaneCount) * mRunRows, mScanlineBytes, mWho);
    return mBuffer.get();
}

TiffMissingFill* TiffScanlineSource::fillFor(std::uint32_t row, int p)
{
    std::uint32_t const strip = TIFFComputeStrip(mTif, row, mPlanes[p]);
    if (isMissingStrip(strip))
        return &mFill;
    if (row % mRowsPerStrip >= decodableRows(strip, row)) {
        // Rows no decoder could reach from the strip's bytes, or past the end of the file.
        noteOnce(strip);
        return &mPast;
    }
    if (!mCompressed)
        return nullptr;
    // libtiff cannot go on past a row that failed, nor skip it.
    if (mHaveFailure && mFailedStrip == strip && row >= mFailedRow)
        return &mZeros;
    return nullptr;
}

std::uint32_t TiffScanlineSource::decodableRows(std::uint32_t strip, std::uint32_t row)
{
    if (!mHaveDecodable || mDecodableStrip != strip) {
        std::uint32_t const stripStart = row - row % mRowsPerStrip;
        std::uint64_t const stripBytes = std::uint64_t(std::min(mRowsPerStrip, mHeight - stripStart)) * mScanlineBytes;
        // Of an uncompressed strip, the rows the file holds whole: one it ends in reads as zeros,
        // as a row decoded in part does.
        std::uint64_t const bytes = TiffStrileBound::decodableBytes(mTif, strip, stripBytes, mScanlineBytes);
        mDecodableRows = std::uint32_t(bytes / mScanlineBytes);
        mHaveDecodable = true;
        mDecodableStrip = strip;
    }
    return mDecodableRows;
}

void TiffScanlineSource::fetch(std::uint32_t row, int first, int count, unsigned char* direct,
                               std::size_t directBytes, std::vector<Segment>& segments)
{
    segments.resize(1);
    Segment& segment = segments[0];
    segment.outPixel = 0;
    segment.first = first;
    segment.count = count;
    TiffMissingFill* fills[TiffPixelConverter::kMaxPlanes] = {};
    bool uniform = true;
    for (int p = 0; p < mPlaneCount; ++p) {
        fills[p] = fillFor(row, p);
        uniform = uniform && fills[p] != nullptr;
    }
    bool const straight = direct != nullptr && mPlaneCount == 1 && first == 0 && directBytes >= mScanlineBytes;
    unsigned char* lines[TiffPixelConverter::kMaxPlanes] = {};
    if (!uniform && mCompressed) {
        uniform = true;
        for (int p = 0; p < mPlaneCount; ++p) {
            if (fills[p] == nullptr) {
                lines[p] = decode(row, p, straight ? direct : nullptr);
                // A row that fails reads as zeros, whatever the decoder left.
                if (lines[p] == nullptr)
                    fills[p] = &mZeros;
            }
            uniform = uniform && fills[p] != nullptr;
        }
    }
    segment.uniform = uniform;
    for (int p = 0; p < mPlaneCount; ++p) {
        if (uniform)
            segment.rows[p] = fills[p]->pixel(mPixelBytes);
        else if (fills[p] != nullptr)
            segment.rows[p] = fills[p]->row(mScanlineBytes);
        else if (mCompressed)
            segment.rows[p] = lines[p];
        else
            segment.rows[p] = storedRow(row, p, straight ? direct : nullptr);
    }
}

unsigned char* TiffScanlineSource::storedRow(std::uint32_t row, int p, unsigned char* direct)
{
    std::uint32_t const strip = TIFFComputeStrip(mTif, row, mPlanes[p]);
    std::uint32_t const inStrip = row % mRowsPerStrip;
    if (mRunRows == 1 && direct != nullptr) {
        // The caller's row may hold anything.
        std::uint64_t written = mScanlineBytes;
        readStored(strip, inStrip, 1, direct, written);
        return direct;
    }
    Run& run = mRuns[p];
    unsigned char* const rows = buffer() + std::size_t(p) * mRunRows * mScanlineBytes;
    if (!run.loaded || run.strip != strip || row < run.first || row - run.first >= run.rows) {
        run.loaded = true;
        run.strip = strip;
        run.first = row;
        run.rows = std::min({mRunRows, mRowsPerStrip - inStrip, mHeight - row});
        readStored(strip, inStrip, run.rows, rows, run.written);
    }
    return rows + std::size_t(row - run.first) * mScanlineBytes;
}

bool TiffScanlineSource::isMissingStrip(std::uint32_t strip)
{
    if (mHaveMissing && mMissingStrip == strip)
        return true;
    mHaveMissing = isMissingChecked(mTif, strip);
    mMissingStrip = strip;
    return mHaveMissing;
}

void TiffScanlineSource::readStored(std::uint32_t strip, std::uint32_t inStrip, std::uint32_t rows,
                                    unsigned char* to, std::uint64_t& written)
{
    std::size_t const bytes = std::size_t(rows) * mScanlineBytes;
    // The rows are read whatever byte count the strip records, as libtiff's strip read of an
    // unmapped file reads a whole uncompressed strip: strips recorded short but stored whole (one
    // strip a plane by RowsPerStrip over strips listed separately) read as GDAL shows them.
    std::uint64_t got = 0;
    std::uint64_t const position = TIFFGetStrileOffset(mTif, strip) + std::uint64_t(inStrip) * mScanlineBytes;
    thandle_t const client = TIFFClientdata(mTif);
    TiffLocal::StrileRead read(mTif);
    if (TIFFGetSeekProc(mTif)(client, position, SEEK_SET) == position) {
        tmsize_t const done = TIFFGetReadProc(mTif)(client, to, tmsize_t(bytes));
        got = done > 0 ? std::uint64_t(done) : 0;
    }
    if (!read.finish())
        TiffLocal::requireAsOpened(mTif);
    if (got < bytes) {
        noteOnce(strip);
        // Past what earlier reads wrote the rows hold zeros still: a file that ends early costs
        // what it holds, however long its rows.
        if (written > got)
            std::memset(to + got, 0, std::size_t(std::min<std::uint64_t>(written, bytes) - got));
    }
    // Zeros stay zeros: only the samples read, the last one whole, are fixed.
    std::size_t const sampleBytes = mSwabBits > 0 ? std::size_t(mSwabBits / 8) : 1;
    std::size_t const fixed = std::min(bytes, (std::size_t(got) + sampleBytes - 1) / sampleBytes * sampleBytes);
    written = written > bytes ? written : fixed;
    if (mReverseBits)
        TIFFReverseBits(to, tmsize_t(fixed));
    switch (mSwabBits) {
    case 16:
        TIFFSwabArrayOfShort(reinterpret_cast<std::uint16_t*>(to), tmsize_t(fixed / 2));
        break;
    case 24:
        TIFFSwabArrayOfTriples(to, tmsize_t(fixed / 3));
        break;
    case 32:
        TIFFSwabArrayOfLong(reinterpret_cast<std::uint32_t*>(to), tmsize_t(fixed / 4));
        break;
    case 64:
        TIFFSwabArrayOfDouble(reinterpret_cast<double*>(to), tmsize_t(fixed / 8));
        break;
    default:
        break;
    }
}

unsigned char* TiffScanlineSource::decode(std::uint32_t row, int p, unsigned char* direct)
{
    std::uint16_t const sample = mPlanes[p];
    std::uint32_t const strip = TIFFComputeStrip(mTif, row, sample);
    std::uint32_t const stripStart = row - row % mRowsPerStrip;
    Block& line = mLines[p];
    bool read = true;
    TiffLocal::StrileRead checked(mTif);
    std::uint32_t next = mHaveRow && mLastRow >= stripStart && mLastRow < row ? mLastRow + 1 : stripStart;
    if (next < row && line == nullptr)
        line = allocate(1, mScanlineBytes, mWho);
    for (; read && next < row; ++next)
        read = decodeScanline(next, sample, line.get());
    if (read) {
        // Over zeros, as strips are: libtiff's ThunderScan decoder reports a scanline whole
        // whose last run reaches the end of the row without writing it. Fresh ones cost a decode
        // that fails at once nothing, however long the row.
        if (direct != nullptr) {
            std::memset(direct, 0, mScanlineBytes);
        } else {
            line.reset();
            line = allocate(1, mScanlineBytes, mWho);
        }
        read = decodeScanline(row, sample, direct != nullptr ? direct : line.get());
    }
    // libtiff reads a strip's bytes at its first scanline: that read is examined once.
    checked.finish();
    if (!read) {
        noteOnce(strip);
        mFailedStrip = strip;
        return nullptr;
    }
    return direct != nullptr ? direct : line.get();
}

bool TiffScanlineSource::decodeScanline(std::uint32_t row, std::uint16_t sample, unsigned char* line)
{
    mHaveRow = false;
    // The buffer holds a whole scanline, all libtiff writes.
    if (TIFFReadScanline(mTif, line, row, sample) < 1) {
        mHaveFailure = true;
        mFailedRow = row;
        return false;
    }
    mHaveRow = true;
    mLastRow = row;
    return true;
}

void TiffScanlineSource::noteOnce(std::uint32_t strip)
{
    if (mNoted && mNotedStrip == strip)
        return;
    mNoted = true;
    mNotedStrip = strip;
    noteDamaged(mTif, mWho, strip);
}
