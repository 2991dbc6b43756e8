/*
 * Reads CCITT strips raw through libtiff and decodes them with CCITTDecoder, one row per request.
 * The iterator's constructor hands a CcittStripSource to the reader, whose deliver then calls
 * fetch; fetch opens a strip when needed, decodes forward to the row asked for and returns one
 * segment pointing at it. The state kept between calls is the open strip, the next row its decoder
 * will give, and whether the strip is missing or has failed. Damage is noted and read as zeros
 * instead of being thrown.
 */
#include "VellFormats/TIFF/TiffRowIterator1BitCCITT.h"

#include "Vell/FormatCodecExceptions.h"
#include "Vell/VELLException.h"
#include "VellFormats/CCITT/Ccitt.h"
#include "VellFormats/TIFF/TiffLocal.h"
#include "VellFormats/TIFF/TiffStrileBound.h"

#include <tiffio.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

char const kWho[] = "TiffRowIterator1BitCCITT";

[[noreturn]] void refuseCcitt(char const* why)
{
    char message[200];
    std::snprintf(message, sizeof message, "%s: %s", kWho, why);
    throw new Vell::FormatCodecException(Vell::AsciiStringBuffer(message),
                                         Vell::FormatCodecException::kUnsupportedDataModel);
}

// The segment fetch returns may point into mRow, which the next decoded row overwrites, so it has
// to be used before fetch is called again.
class CcittStripSource : public TiffRowSource {
public:
    CcittStripSource(tiff* tif, TiffDirectoryLayout const& layout)
        : mTif(tif), mRowsPerStrip(layout.rowsPerStrip), mRowBytes((std::int64_t(layout.width) + 7) / 8),
          mDecoder(CCITTDecoder::construct()), mFill(tif)
    {
        if (mDecoder == nullptr)
            throw std::bad_alloc();
        if (layout.tiled || mRowsPerStrip == 0)
            refuseCcitt("the directory has no usable strips");
        CCITT::EncodeMethod method = CCITT::Group4;
        unsigned flags = 0;
        // The compression picks the coding and its alignment flags; for Group 3 the directory's
        // option bits also decide between one- and two-dimensional rows.
        switch (layout.compression) {
        case COMPRESSION_CCITTRLE:
            method = CCITT::ModifiedHuffman;
            flags = CCITT::ByteAlign | CCITT::WordAlign | CCITT::NoEol;
            break;
        case COMPRESSION_CCITTRLEW:
            method = CCITT::ModifiedHuffman;
            flags = CCITT::WordAlign;
            break;
        case COMPRESSION_CCITTFAX3:
            method = (layout.group3Options & GROUP3OPT_2DENCODING) != 0 ? CCITT::Group3TwoD : CCITT::Group3OneD;
            break;
        case COMPRESSION_CCITTFAX4:
            method = CCITT::Group4;
            break;
        default:
            refuseCcitt("the strips are not CCITT-compressed");
        }
        CCITT::FillOrder const order = layout.fillOrder == FILLORDER_LSB2MSB ? CCITT::LsbToMsb : CCITT::MsbToLsb;
        // Vell exceptions are thrown as pointers, so the one caught is deleted before the refusal
        // replaces it.
        try {
            mDecoder->setupDecoder(method, order, flags, int(layout.width));
        } catch (Vell::VELLException* e) {
            delete e;
            refuseCcitt("the decoder does not take rows this wide");
        }
        mRow.assign(std::size_t(mRowBytes), 0);
    }

    void fetch(std::uint32_t row, int first, int count, unsigned char* direct, std::size_t directBytes,
               std::vector<Segment>& segments) override
    {
        // With 32 rows per strip, row 70 is row 6 of strip 2.
        std::uint32_t const strip = row / mRowsPerStrip;
        std::uint32_t const inStrip = row % mRowsPerStrip;
        // The decoder only moves forward. Once row 5 is decoded mNextRow is 6, so asking for row 5
        // again starts the strip over, while row 9 goes on from where it stands.
        if (!mStarted || strip != mStrip || inStrip < mNextRow)
            startStrip(strip);
        segments.resize(1);
        if (mMissing) {
            segments[0] = Segment{0, first, count, {mFill.row(std::uint64_t(mRowBytes)), nullptr, nullptr, nullptr}};
            return;
        }
        // Rows skipped over still have to be decoded to reach the one wanted: going from row 4 to
        // row 9 decodes rows 4 to 8 into mRow and drops them.
        while (!mFailed && mNextRow < inStrip)
            decodeInto(mRow.data());
        // The caller's buffer takes the decoded row directly only if the row is wanted from its
        // first pixel and a whole stored row fits; otherwise it goes through mRow.
        bool const straight = direct != nullptr && first == 0 && directBytes >= std::size_t(mRowBytes);
        unsigned char* const target = straight ? direct : mRow.data();
        if (!mFailed)
            decodeInto(target);
        // This also covers a row that failed just now, which may have left part of itself in
        // target.
        if (mFailed)
            std::memset(target, 0, std::size_t(mRowBytes));
        segments[0] = Segment{0, first, count, {target, nullptr, nullptr, nullptr}};
    }

private:
    // A strip that is missing reads as the fill; the rest of one from a row that does not decode
    // as zeros.
    void startStrip(std::uint32_t strip)
    {
        // mFailed stays set until the strip is open, so an early return leaves a strip that reads
        // as zeros. The old stream is dropped first because it reads mRaw in place, and openStrip
        // resizes mRaw.
        mStarted = true;
        mStrip = strip;
        mNextRow = 0;
        mFailed = true;
        mStream.reset();
        // libtiff answers offset 0 for a strip past those the directory lists.
        mMissing = isMissingChecked(mTif, strip);
        if (mMissing)
            return;
        TiffLocal::StrileRead read(mTif);
        bool const opened = openStrip(strip);
        if (!read.finish())
            TiffLocal::requireAsOpened(mTif);
        if (!opened) {
            noteDamaged(mTif, kWho, mStrip);
            return;
        }
        mFailed = false;
    }

    bool openStrip(std::uint32_t strip)
    {
        // As much of the strip as the file holds: a recorded count may run past its end.
        std::uint64_t const bytes = TiffStrileBound::storedBytes(mTif, strip);
        if (bytes == 0 || bytes > kMaxBufferBytes)
            return false;
        mRaw.resize(std::size_t(bytes));
        // Fewer bytes than asked for are accepted, and the stream is given the count actually
        // read.
        tmsize_t const got = TIFFReadRawStrip(mTif, strip, mRaw.data(), tmsize_t(bytes));
        if (got <= 0)
            return false;
        mStream = std::make_unique<TiffCCITTStream>(mRaw.data(), int(got));
        if (!mStream->open(Vell::DataStreamInterface::kRead))
            return false;
        try {
            // This ties the decoder to the new strip and must come before the first decodeRow on
            // it.
            mDecoder->decodeByRow(mStream.get());
        } catch (Vell::VELLException* e) {
            delete e;
            return false;
        }
        return true;
    }

    // A row counts only when the decoder reports it complete. An exception leaves complete false
    // and so ends the strip just as a short row does, with mNextRow still at the failed row.
    void decodeInto(unsigned char* row)
    {
        bool complete = false;
        try {
            complete = mDecoder->decodeRow(row, int(mRowBytes));
        } catch (Vell::VELLException* e) {
            delete e;
        }
        if (complete) {
            ++mNextRow;
        } else {
            mFailed = true;
            noteDamaged(mTif, kWho, mStrip);
        }
    }

    tiff* mTif;
    std::uint32_t mRowsPerStrip;
    std::int64_t mRowBytes;
    std::unique_ptr<CCITTDecoder> mDecoder;
    std::vector<unsigned char> mRaw;
    std::unique_ptr<TiffCCITTStream> mStream;
    std::vector<unsigned char> mRow;
    TiffMissingFill mFill;
    bool mStarted = false;
    bool mFailed = true;
    bool mMissing = false;
    std::uint32_t mStrip = 0;
    std::uint32_t mNextRow = 0;
};

} // namespace

TiffRowIterator1BitCCITT::TiffRowIterator1BitCCITT(tiff* tif, int directory, int rows, int columns)
    : TiffRowIterator(tif, directory, rows, columns, kWho)
{
    TiffPixelConverter const converter = TiffPixelConverter::bilevel(mReader.layout(), kWho);
    mReader.read(std::make_unique<CcittStripSource>(tif, mReader.layout()), converter);
    setRowBytes((std::int64_t(columns) + 7) / 8);
}

void TiffRowIterator1BitCCITT::getRow(Vell::DataBuffer* row) { deliverRow(row); }
