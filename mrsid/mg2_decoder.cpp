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

bool isEmpty(LTIGeomRect<int, true> const& r) { return r.x1 < r.x0 || r.y1 < r.y0; }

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
    static constexpr double top = Sample(~Sample(0));
    static Sample put(double v)
    {
        v += 0.5;
        v = v >= 0.0 ? v : 0.0;
        v = v < top ? v : top;
        return static_cast<Sample>(static_cast<int>(v));
    }
};

template <>
struct Output<float> {
    static constexpr double top = FLT_MAX;
    static float put(double v)
    {
        v += 0.5;
        v = v >= 0.0 ? v : 0.0;
        v = v < top ? v : top;
        return static_cast<float>(v);
    }
};

// Rows of the planes lie `inPitch` values apart.
template <typename Sample>
void convertRows(LTISceneBuffer& buffer, std::size_t inPitch, unsigned int columns, unsigned int rows,
                 float const* const* planes, unsigned short bands)
{
    using Out = Output<Sample>;
    std::size_t const pitch = buffer.getTotalNumCols();
    Sample* out[4] = {};
    for (unsigned short b = 0; b < bands; ++b)
        out[b] = static_cast<Sample*>(buffer.getWindowBandData(b));
    for (unsigned int y = 0; y < rows; ++y) {
        std::size_t const in = y * inPitch;
        std::size_t const at = static_cast<std::size_t>(y) * pitch;
        if (bands == 1) {
            float const* yp = planes[0] + in;
            Sample* o = out[0] + at;
            for (unsigned int x = 0; x < columns; ++x)
                o[x] = Out::put(yp[x]);
            continue;
        }
        float const* yp = planes[0] + in;
        float const* ip = planes[1] + in;
        float const* qp = planes[2] + in;
        float const* kp = bands == 4 ? planes[3] + in : nullptr;
        for (unsigned int x = 0; x < columns; ++x) {
            double const Y = yp[x];
            double const I = ip[x];
            double const Q = qp[x];
            double const r = Y + kRI * I + kRQ * Q;
            double const g = Y - kGI * I - kGQ * Q;
            double const b = Y - kBI * I + kBQ * Q;
            if (bands == 3) {
                out[0][at + x] = Out::put(r);
                out[1][at + x] = Out::put(g);
                out[2][at + x] = Out::put(b);
                continue;
            }
            double const top2 = 2.0 * Out::top;
            double const c = std::min(std::max(2.0 * (Out::top - r), 0.0), top2);
            double const m = std::min(std::max(2.0 * (Out::top - g), 0.0), top2);
            double const ye = std::min(std::max(2.0 * (Out::top - b), 0.0), top2);
            double const least = std::min(std::min(c, m), ye);
            double const k = kp[x];
            double const u = k >= 0.0 ? (least > k ? least - k : 0.0) : least;
            out[0][at + x] = Out::put(c - u);
            out[1][at + x] = Out::put(m - u);
            out[2][at + x] = Out::put(ye - u);
            out[3][at + x] = Out::put(u);
        }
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
    if (mDecoding && mDB != nullptr)
        mDB->endDecodeX();
}

LT_STATUS MG2Decoder::initialize()
{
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

void MG2Decoder::calcSceneRect()
{
    long long width = 0;
    long long height = 0;
    if (mDB != nullptr) {
        long long const w = mDB->getWidth();
        long long const h = mDB->getHeight();
        if (mScale < 0) {
            width = w << -mScale > INT_MAX ? INT_MAX : w << -mScale;
            height = h << -mScale > INT_MAX ? INT_MAX : h << -mScale;
        } else {
            width = w == 0 ? 0 : ((w - 1) >> mScale) + 1;
            height = h == 0 ? 0 : ((h - 1) >> mScale) + 1;
        }
    }
    LTIGeomRect<int, true> const image(0, 0, static_cast<int>(width - 1), static_cast<int>(height - 1));
    mClippedScene = isEmpty(mScene) || width == 0 || height == 0 ? LTIGeomRect<int, true>() : mScene & image;
    long long const rows = isEmpty(mClippedScene) ? 0 : static_cast<long long>(mClippedScene.y1) - mClippedScene.y0 + 1;
    mNumStrips = mStripHeight == 0 ? 0 : static_cast<unsigned int>((rows + mStripHeight - 1) / mStripHeight);
}

LTIGeomRect<int, true> MG2Decoder::getStripRect(unsigned int k) const
{
    if (k >= mNumStrips || isEmpty(mClippedScene))
        return LTIGeomRect<int, true>();
    long long const y0 = mClippedScene.y0 + static_cast<long long>(k) * mStripHeight;
    long long const y1 = std::min<long long>(y0 + mStripHeight - 1, mClippedScene.y1);
    return LTIGeomRect<int, true>(mClippedScene.x0, static_cast<int>(y0), mClippedScene.x1, static_cast<int>(y1));
}

LT_STATUS MG2Decoder::decodeStrip(LTISceneBuffer& buffer)
{
    LTIGeomRect<int, true> const rect = getStripRect(mStripIndex);
    if (!isEmpty(rect)) {
        if (mDB == nullptr)
            return LT_STS_BadParam;
        if (LT_STATUS const status = mDB->openStream())
            return status;
        if (LT_STATUS const status = decodeStripX(rect, buffer)) {
            mDB->closeStream();
            return status;
        }
        if (LT_STATUS const status = mDB->closeStream())
            return status;
    }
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
    if (buffer.getNumBands() != db.getNumBands())
        throw LTUtilException(LT_STS_BandCountMismatch);
    mCurrent.reset();
    if (mNext) {
        // Only the rows the previous strip did not decode come from the file.
        mCurrent = std::move(mNext);
        if (mOverlap) {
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
    if (!isEmpty(following)) {
        mNext.reset(MG2Subband::subband_init(db, following, mScale));
        mOverlap.reset(MG2Subband::intersect(mCurrent.get(), mNext.get(), nullptr));
    }
    mCurrent->synthesize(mInterrupt);

    unsigned int const planes = mCurrent->getNumPlanes();
    float const* rows[4] = {};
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
    for (unsigned short b = 0; b < bands; ++b)
        if (planes[b] == nullptr)
            return LT_STS_Success;
    switch (buffer.getPixelProps().getDataType()) {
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
