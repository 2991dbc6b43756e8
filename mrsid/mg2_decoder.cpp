// The strip decoder of generation-2 MrSID images: subband trees strip by strip, and the stored
// Y, I, Q (and K) samples converted into scene buffers.
#include "mrsid/mg2_decoder.h"

#include "mrsid/lt_utilException.h"
#include "mrsid/mg2_db.h"
#include "mrsid/mg2_status.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <new>

namespace DororoDire {

namespace {

// Cuts a scene into strips, decodes one per call and writes its samples into the caller's buffer.
// begin clips the scene and counts the strips; decodeStrip opens the stream and reaches
// decodeStripBody through decodeStripX, which turns exceptions into statuses. The body fills a
// subband tree, synthesizes it and hands its planes to extractFromYIQFloats, which picks a row
// converter by band count and sample type. mNext and mOverlap carry work from one strip to the
// following one, so strips must be taken in order and the trees dropped between scenes. Rectangles
// are inclusive: x1 == x0 is one column.
bool isEmptyDecoder(LTIGeomRect<int, true> const& r) { return r.x1 < r.x0 || r.y1 < r.y0; }

// The conversion constants, as singles.
constexpr double kRI = 0.94521606f;
constexpr double kRQ = 0.63271606f;
constexpr double kGI = 0.28935185f;
constexpr double kGQ = 0.6018519f;
constexpr double kBI = 1.099537f;
constexpr double kBQ = 1.712963f;

// v + 0.5 clamped to 0 ... top (NaN to 0), then truncated for integer samples.
template <typename Sample>
struct Output {
    // ~ promotes a byte to int and gives -1; the outer cast brings that back to 255, or 65535 for
    // 16 bits.
    static constexpr double top = Sample(~Sample(0));
    static Sample put(double v)
    {
        v += 0.5;
        // Written so that NaN, which fails every comparison, takes the 0 branch; std::max could
        // let it through to the integer cast.
        v = v >= 0.0 ? v : 0.0;
        v = v < top ? v : top;
        // The clamp comes first because casting a double outside int's range is undefined. With
        // bytes, 99.6 becomes 100.1 and then 100, while 300 stops at 255.
        return static_cast<Sample>(static_cast<int>(v));
    }
};

template <>
struct Output<float> {
    static constexpr double top = FLT_MAX;
    static float put(double v)
    {
        // Float samples get the same 0.5 as integer ones but keep their fraction: 1.25 comes out
        // as 1.75.
        v += 0.5;
        v = v >= 0.0 ? v : 0.0;
        v = v < top ? v : top;
        return static_cast<float>(v);
    }
};

// One row of each kind; the loops have no branches, and restrict keeps byte samples from
// seeming to alias the planes, so that they vectorise.
template <typename Sample>
void grayRow(Sample* __restrict out, float const* __restrict y, unsigned int n)
{
    for (unsigned int x = 0; x < n; ++x)
        out[x] = Output<Sample>::put(y[x]);
}

// The sums are formed in double and rounded once, in put. The output rows must not overlap one
// another or the planes, as __restrict promises the compiler.
template <typename Sample>
void rgbRow(Sample* __restrict r, Sample* __restrict g, Sample* __restrict b, float const* __restrict yp,
            float const* __restrict ip, float const* __restrict qp, unsigned int n)
{
    for (unsigned int x = 0; x < n; ++x) {
        double const Y = yp[x];
        double const I = ip[x];
        double const Q = qp[x];
        r[x] = Output<Sample>::put(Y + kRI * I + kRQ * Q);
        g[x] = Output<Sample>::put(Y - kGI * I - kGQ * Q);
        b[x] = Output<Sample>::put(Y - kBI * I + kBQ * Q);
    }
}

// Each ink is twice the distance of its R, G or B value from top, held to 0 ... 2 * top. The part
// u common to all three is then moved into the fourth band, less the stored K value. For bytes
// with Y = 100, I = Q = 0 and K = 60, the inks are 310 each, u is 250, and 60, 60, 60, 250 are
// written.
template <typename Sample>
void cmykRow(Sample* const* out, float const* __restrict yp, float const* __restrict ip, float const* __restrict qp,
             float const* __restrict kp, unsigned int n)
{
    Sample* __restrict c0 = out[0];
    Sample* __restrict c1 = out[1];
    Sample* __restrict c2 = out[2];
    Sample* __restrict c3 = out[3];
    double const top = Output<Sample>::top;
    double const top2 = 2.0 * top;
    for (unsigned int x = 0; x < n; ++x) {
        double const Y = yp[x];
        double const I = ip[x];
        double const Q = qp[x];
        double const c = std::min(std::max(2.0 * (top - (Y + kRI * I + kRQ * Q)), 0.0), top2);
        double const m = std::min(std::max(2.0 * (top - (Y - kGI * I - kGQ * Q)), 0.0), top2);
        double const ye = std::min(std::max(2.0 * (top - (Y - kBI * I + kBQ * Q)), 0.0), top2);
        double const least = std::min(std::min(c, m), ye);
        double const k = kp[x];
        // A K of 0 or less, or NaN, moves the whole common part; a K of at least `least` moves
        // nothing. u stays within 0 ... least, so no ink goes negative below.
        double const u = k >= 0.0 ? (least > k ? least - k : 0.0) : least;
        c0[x] = Output<Sample>::put(c - u);
        c1[x] = Output<Sample>::put(m - u);
        c2[x] = Output<Sample>::put(ye - u);
        c3[x] = Output<Sample>::put(u);
    }
}

// Rows of the planes lie `inPitch` values apart.
template <typename Sample>
void convertRows(LTISceneBuffer& buffer, std::size_t inPitch, unsigned int columns, unsigned int rows,
                 float const* const* planes, unsigned short bands)
{
    // The window may be part of a wider buffer, so output rows step by the buffer's total width
    // and not by `columns`.
    std::size_t const pitch = buffer.getTotalNumCols();
    for (unsigned int y = 0; y < rows; ++y) {
        Sample* out[4] = {};
        float const* in[4] = {};
        for (unsigned short b = 0; b < bands; ++b) {
            out[b] = static_cast<Sample*>(buffer.getWindowBandData(b)) + y * pitch;
            in[b] = planes[b] + y * inPitch;
        }
        // The last branch takes any other count as 4 and reads in[3], so callers must pass 1, 3 or
        // 4 bands.
        if (bands == 1)
            grayRow(out[0], in[0], columns);
        else if (bands == 3)
            rgbRow(out[0], out[1], out[2], in[0], in[1], in[2], columns);
        else
            cmykRow(out, in[0], in[1], in[2], in[3], columns);
    }
}

} // namespace

MG2Decoder::MG2Decoder(MG2DBInfo*& db, LTIInterruptDelegate* interrupt)
    : mStripIndex(0), mNumStrips(0), mStripHeight(0), mInterrupt(interrupt), mScale(0), mScene(), mClippedScene(),
      mDB(db), mDecoding(false)
{
}

MG2Decoder::~MG2Decoder()
{
    // mDB refers to the caller's own pointer, which may have become null since begin.
    if (mDecoding && mDB != nullptr)
        mDB->endDecodeX();
}

LT_STATUS MG2Decoder::initialize()
{
    // Leaves mDecoding, the strip index and the restart list as they are; begin and end deal with
    // those.
    dropTrees();
    return LT_STS_Success;
}

void MG2Decoder::dropTrees()
{
    mCurrent.reset();
    mNext.reset();
    mOverlap.reset();
}

LT_STATUS MG2Decoder::begin(LTIGeomRect<int, true> const& scene, signed char scale, unsigned int stripHeight)
{
    try {
        // Runs before the arguments are checked, so even a call refused below has ended the
        // earlier decode. Leftover trees belong to another scene and would be taken for this one's
        // first strip.
        if (mDecoding || mCurrent || mNext || mOverlap) {
            dropTrees();
            mRestartList.clear();
            if (mDecoding && mDB != nullptr)
                mDB->endDecodeX();
            mDecoding = false;
        }
        if (mDB == nullptr || stripHeight == 0)
            return LT_STS_BadParam;
        mScene = scene;
        mScale = scale;
        mStripHeight = stripHeight;
        if (LT_STATUS const status = mDB->beginDecodeX())
            return status;
        // Set as soon as beginDecodeX succeeds, so that end or the destructor makes the matching
        // endDecodeX call even if a later step throws.
        mDecoding = true;
        mStripIndex = 0;
        calcSceneRect();
        return LT_STS_Success;
    } catch (LTUtilException const& e) {
        return e.getStatus();
    } catch (std::bad_alloc const&) {
        return LT_STS_OutOfMemory;
    } catch (...) {
        return LT_STS_MG2_Unexpected;
    }
}

// Works out the image size at mScale, clips the scene to it and counts the strips. mScene, mScale
// and mStripHeight must be set first.
void MG2Decoder::calcSceneRect()
{
    long long width = 0;
    long long height = 0;
    if (mDB != nullptr) {
        long long const w = mDB->getWidth();
        long long const h = mDB->getHeight();
        if (mScale < 0) {
            // Enlarged sizes stop at INT_MAX so that the corners below still fit an int.
            width = w << -mScale > INT_MAX ? INT_MAX : w << -mScale;
            height = h << -mScale > INT_MAX ? INT_MAX : h << -mScale;
        } else {
            // Division by 2^mScale rounded up: at scale 3, a width of 1000 gives 125 and 1001
            // gives 126. Zero is kept apart because the formula would turn it into 1.
            width = w == 0 ? 0 : ((w - 1) >> mScale) + 1;
            height = h == 0 ? 0 : ((h - 1) >> mScale) + 1;
        }
    }
    LTIGeomRect<int, true> const image(0, 0, static_cast<int>(width - 1), static_cast<int>(height - 1));
    mClippedScene = isEmptyDecoder(mScene) || width == 0 || height == 0 ? LTIGeomRect<int, true>() : mScene & image;
    long long const rows =
        isEmptyDecoder(mClippedScene) ? 0 : static_cast<long long>(mClippedScene.y1) - mClippedScene.y0 + 1;
    // Rounded up, so the last strip may be short: 1000 rows in strips of 64 make 16 strips, the
    // last of 40 rows.
    mNumStrips = mStripHeight == 0 ? 0 : static_cast<unsigned int>((rows + mStripHeight - 1) / mStripHeight);
}

LTIGeomRect<int, true> MG2Decoder::getStripRect(unsigned int k) const
{
    if (k >= mNumStrips || isEmptyDecoder(mClippedScene))
        return LTIGeomRect<int, true>();
    // Computed in 64 bits, since a tall strip can end beyond int's range before the minimum cuts
    // it back. With y0 = 10 and strips of 64, strip 2 covers rows 138 to 201.
    long long const y0 = mClippedScene.y0 + static_cast<long long>(k) * mStripHeight;
    long long const y1 = std::min<long long>(y0 + mStripHeight - 1, mClippedScene.y1);
    return LTIGeomRect<int, true>(mClippedScene.x0, static_cast<int>(y0), mClippedScene.x1, static_cast<int>(y1));
}

LT_STATUS MG2Decoder::decodeStrip(LTISceneBuffer& buffer)
{
    LTIGeomRect<int, true> const rect = getStripRect(mStripIndex);
    if (!isEmptyDecoder(rect)) {
        if (mDB == nullptr)
            return LT_STS_BadParam;
        if (LT_STATUS const status = mDB->openStream())
            return status;
        if (LT_STATUS const status = decodeStripX(rect, buffer)) {
            // The decode's own status is returned; that of closing the stream is dropped here.
            mDB->closeStream();
            return status;
        }
        if (LT_STATUS const status = mDB->closeStream())
            return status;
    }
    // Also reached for an empty rectangle, so calls after the last strip push the index beyond
    // mNumStrips.
    ++mStripIndex;
    return LT_STS_Success;
}

LT_STATUS MG2Decoder::decodeStripX(LTIGeomRect<int, true> const& rect, LTISceneBuffer& buffer)
{
    try {
        decodeStripBody(rect, buffer);
        return LT_STS_Success;
    } catch (LTUtilException const& e) {
        return e.getStatus();
    } catch (std::bad_alloc const&) {
        return LT_STS_OutOfMemory;
    } catch (...) {
        return LT_STS_MG2_Unexpected;
    }
}

void MG2Decoder::decodeStripBody(LTIGeomRect<int, true> const& rect, LTISceneBuffer& buffer)
{
    MG2DBInfo const& db = *mDB;
    // Checked before any tree is touched, and reported by decodeStripX as a status.
    if (buffer.getNumBands() != db.getNumBands())
        throw LTUtilException(LT_STS_BandCountMismatch);
    mCurrent.reset();
    if (mNext) {
        // Only the rows the previous strip did not decode come from the file.
        mCurrent = std::move(mNext);
        if (mOverlap) {
            // `fresh` covers mCurrent less the overlap, so input_data reads just that part; both
            // pieces are then copied into mCurrent to complete it.
            std::unique_ptr<MG2Subband> const fresh(MG2Subband::difference(mCurrent.get(), mOverlap.get(), nullptr));
            fresh->input_data(db, mScale, mRestartList, mInterrupt);
            mCurrent->copy(fresh.get());
            mCurrent->copy(mOverlap.get());
            mOverlap.reset();
        } else {
            mCurrent->input_data(db, mScale, mRestartList, mInterrupt);
        }
    } else {
        mCurrent.reset(MG2Subband::subband_init(db, rect, mScale));
        mCurrent->input_data(db, mScale, mRestartList, mInterrupt);
    }
    LTIGeomRect<int, true> const following = getStripRect(mStripIndex + 1);
    if (!isEmptyDecoder(following)) {
        mNext.reset(MG2Subband::subband_init(db, following, mScale));
        // Taken before synthesize, while mCurrent holds the coefficients just read. The next call
        // copies them into its own tree instead of decoding them again.
        mOverlap.reset(MG2Subband::intersect(mCurrent.get(), mNext.get(), nullptr));
    }
    mCurrent->synthesize(mInterrupt);

    unsigned int const planes = mCurrent->getNumPlanes();
    float const* rows[4] = {};
    // Entries without a plane stay null, and extractFromYIQFloats writes nothing if a band it
    // needs is null.
    for (unsigned int p = 0; p < planes && p < 4; ++p)
        rows[p] = mCurrent->getPlane(p);
    auto const columns = static_cast<unsigned int>(static_cast<long long>(rect.x1) - rect.x0 + 1);
    auto const height = static_cast<unsigned int>(static_cast<long long>(rect.y1) - rect.y0 + 1);
    extractFromYIQFloats(buffer, columns, height, rows);
}

LT_STATUS MG2Decoder::end()
{
    try {
        dropTrees();
        mRestartList.clear();
        LT_STATUS status = LT_STS_Success;
        if (mDecoding && mDB != nullptr)
            status = mDB->endDecodeX();
        // Cleared whatever endDecodeX returned, so a second call to end finds nothing to close and
        // succeeds.
        mDecoding = false;
        return status;
    } catch (...) {
        return LT_STS_MG2_Unexpected;
    }
}

LT_STATUS MG2Decoder::extractFromYIQFloats(LTISceneBuffer& buffer, unsigned int columns, unsigned int rows,
                                            float const* const* planes)
{
    unsigned short const bands = buffer.getNumBands();
    // Never past the window; the planes are as wide as `columns` all the same.
    unsigned int const width = std::min(columns, buffer.getWindowNumCols());
    unsigned int const height = std::min(rows, buffer.getWindowNumRows());
    if (width == 0 || height == 0 || (bands != 1 && bands != 3 && bands != 4))
        return LT_STS_Success;
    // `planes` must have at least `bands` entries; a null one leaves the whole buffer untouched.
    for (unsigned short b = 0; b < bands; ++b)
        if (planes[b] == nullptr)
            return LT_STS_Success;
    switch (buffer.getPixelProps().getDataType()) {
    // `columns` is passed as the input pitch and `width` as the count, so a narrower window drops
    // the right edge without shearing the rows.
    case LTIDataType::Uint8: convertRows<unsigned char>(buffer, columns, width, height, planes, bands); break;
    case LTIDataType::Uint16: convertRows<unsigned short>(buffer, columns, width, height, planes, bands); break;
    case LTIDataType::Float32:
        if (bands != 4)
            convertRows<float>(buffer, columns, width, height, planes, bands);
        break;
    default: break;
    }
    return LT_STS_Success;
}

} // namespace DororoDire
