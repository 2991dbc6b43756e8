// Merges of another scene buffer into a buffer's window that keep what the source's no-data
// pixels would paint over.
#include "mrsid/lti_sceneBuffer.h"

#include "mrsid/lt_utilException.h"
#include "mrsid/lti_sceneBufferSamples.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace DororoDire {

namespace {

using SceneBufferSamples::load;

// The band rows of one window row: fixed arrays for the gray and RGB layouts, heap arrays for
// any other band count.
template <int N>
struct BandRows {
    // The count goes unread because N already sizes the arrays. The parameter is there so that
    // mergeWindows can build either form with the same expression.
    explicit BandRows(unsigned int) {}
    std::array<unsigned char*, N> dst;
    std::array<unsigned char const*, N> src;
};

// N = 0 stands for a band count known only at run time. The raw pointers dst and src take the
// names of the fixed arrays in the general form, so the merge loop indexes both forms alike.
template <>
struct BandRows<0> {
    explicit BandRows(unsigned int bands)
        : dstRows(new (std::nothrow) unsigned char*[bands]), srcRows(new (std::nothrow) unsigned char const*[bands]),
          dst(dstRows.get()), src(srcRows.get())
    {
        if (dst == nullptr || src == nullptr)
            throw LTUtilException(LT_STS_OutOfMemory);
    }
    // The owning arrays must stay declared ahead of dst and src: members are initialised in
    // declaration order, and the raw pointers are taken from the owners.
    std::unique_ptr<unsigned char*[]> dstRows;
    std::unique_ptr<unsigned char const*[]> srcRows;
    unsigned char** dst;
    unsigned char const** src;
};

// One merge loop for every rule and layout. Differences of samples are taken in double, where
// those of 8- and 16-bit integers are exact.
template <typename T, int N, bool Fuzzy>
void mergeWindows(LTISceneBuffer& dst, LTISceneBuffer const& src, unsigned int numRows, unsigned int numCols,
                  unsigned short numBands, T const* noData, double threshold)
{
    // For a fixed layout the count is a compile-time constant, so the band loops below can be
    // unrolled. Only N = 0 reads numBands.
    unsigned int const bands = N > 0 ? static_cast<unsigned int>(N) : numBands;
    BandRows<N> rows(bands);
    for (unsigned int r = 0; r < numRows; ++r) {
        // Row addresses are looked up once per row and band. Within the row a sample is reached by
        // adding c x sizeof(T), which relies on the samples of one band being packed side by side.
        for (unsigned int b = 0; b < bands; ++b) {
            rows.dst[b] = static_cast<unsigned char*>(dst.getWindowSample(0, r, static_cast<unsigned short>(b)));
            rows.src[b] = static_cast<unsigned char const*>(src.getWindowSample(0, r, static_cast<unsigned short>(b)));
        }
        if constexpr (!Fuzzy && N > 0) {
            // The exact rule as a select per sample, without branches, so the loop vectorises.
            for (std::size_t c = 0; c < numCols; ++c) {
                std::size_t const at = c * sizeof(T);
                bool sourceIsNoData = true;
                // The whole pixel is judged before any band is written. With no-data (0, 0, 0), a
                // source pixel (0, 0, 7) is data and replaces all three bands, its zeros included.
                for (int b = 0; b < N; ++b)
                    sourceIsNoData &= load<T>(rows.src[b] + at) == noData[b];
                for (int b = 0; b < N; ++b) {
                    // Where the source is no-data the destination's own value is written back, so
                    // every destination sample in the shared area is stored to, even if its value
                    // stays the same.
                    T const v = sourceIsNoData ? load<T>(rows.dst[b] + at) : load<T>(rows.src[b] + at);
                    std::memcpy(rows.dst[b] + at, &v, sizeof(T));
                }
            }
            continue;
        }
        for (std::size_t c = 0; c < numCols; ++c) {
            std::size_t const at = c * sizeof(T);
            bool sourceIsNoData = true;
            for (unsigned int b = 0; b < bands; ++b)
                sourceIsNoData = sourceIsNoData && load<T>(rows.src[b] + at) == noData[b];
            if (sourceIsNoData)
                continue;
            // The exact rule needs no more than the test above. The fuzzy rule also weighs how far
            // both pixels lie from no-data, summed over all bands.
            if constexpr (Fuzzy) {
                bool destinationIsNoData = true;
                double d2 = 0;
                double e2 = 0;
                for (unsigned int b = 0; b < bands; ++b) {
                    T const s = load<T>(rows.src[b] + at);
                    T const d = load<T>(rows.dst[b] + at);
                    destinationIsNoData = destinationIsNoData && d == noData[b];
                    double const ds = static_cast<double>(noData[b]) - static_cast<double>(s);
                    double const dd = static_cast<double>(noData[b]) - static_cast<double>(d);
                    d2 += ds * ds;
                    e2 += dd * dd;
                }
                // With finite samples the destination stays only when d2 <= T and e2 >= T. Take 3
                // bands, fuzz 1 and no-data (0, 0, 0), so T = 48. Source (4, 4, 4) has d2 = 48 and
                // leaves destination (10, 0, 0), with e2 = 100, in place. Source (5, 5, 5) has d2
                // = 75 and replaces it. Source (4, 4, 4) also replaces destination (4, 4, 3),
                // whose e2 is 41.
                if (!(destinationIsNoData || d2 > threshold || e2 < threshold || d2 > 2 * e2))
                    continue;
            }
            for (unsigned int b = 0; b < bands; ++b)
                std::memcpy(rows.dst[b] + at, rows.src[b] + at, sizeof(T));
        }
    }
}

// Turns the run-time band count into a template argument. One and three bands get loops of fixed
// size; any other count, such as 4, runs the N = 0 form, which takes its count from numBands.
template <typename T, bool Fuzzy>
void mergeByBands(LTISceneBuffer& dst, LTISceneBuffer const& src, unsigned int numRows, unsigned int numCols,
                  unsigned short numBands, T const* noData, double threshold)
{
    switch (numBands) {
    case 1: mergeWindows<T, 1, Fuzzy>(dst, src, numRows, numCols, numBands, noData, threshold); break;
    case 3: mergeWindows<T, 3, Fuzzy>(dst, src, numRows, numCols, numBands, noData, threshold); break;
    default: mergeWindows<T, 0, Fuzzy>(dst, src, numRows, numCols, numBands, noData, threshold); break;
    }
}

} // namespace

// The exact rule: a source pixel replaces the destination pixel unless it equals no-data in every
// band.
template <typename T>
void copyBufferData_NoData(LTISceneBuffer& dst, LTISceneBuffer const& src, unsigned int numRows,
                           unsigned int numCols, unsigned short numBands, T const* noData)
{
    // The threshold is a placeholder here: the loop reads it only when Fuzzy is true.
    mergeByBands<T, false>(dst, src, numRows, numCols, numBands, noData, 0.0);
}

// The fuzzy rule, for fuzz > 0.
template <typename T>
void copyBufferData_FuzzyNoData(LTISceneBuffer& dst, LTISceneBuffer const& src, unsigned int numRows,
                                unsigned int numCols, unsigned short numBands, T const* noData, double fuzz)
{
    // A fuzz above 1 counts as 1, so T is at least 16 per band, the squared distance of a pixel
    // that is 4 off in every band. A smaller fuzz raises it: 3 bands with fuzz 0.5 give 48 / 0.5 =
    // 96.
    double const threshold = 16.0 * numBands / std::min(fuzz, 1.0);
    mergeByBands<T, true>(dst, src, numRows, numCols, numBands, noData, threshold);
}

namespace {

// Copies the no-data pixel into a plain array of T, so that the inner loops compare values of one
// type without a call per sample, then picks the rule.
template <typename T>
LT_STATUS mergeAs(LTISceneBuffer& dst, LTISceneBuffer const& src, unsigned int numRows, unsigned int numCols,
                  LTIPixel const& noDataPixel, double fuzz)
{
    unsigned short const bands = dst.getNumBands();
    std::unique_ptr<T[]> noData(new (std::nothrow) T[bands == 0 ? 1 : bands]);
    if (noData == nullptr)
        return LT_STS_OutOfMemory;
    for (unsigned short b = 0; b < bands; ++b)
        noData[b] = load<T>(static_cast<unsigned char const*>(noDataPixel.getSampleValueAddr(b)));
    // A fuzz of zero or below selects the exact rule, which also keeps the division by fuzz away
    // from zero.
    if (fuzz > 0)
        copyBufferData_FuzzyNoData<T>(dst, src, numRows, numCols, bands, noData.get(), fuzz);
    else
        copyBufferData_NoData<T>(dst, src, numRows, numCols, bands, noData.get());
    return LT_STS_Success;
}

} // namespace

LT_STATUS LTISceneBuffer::importData(LTISceneBuffer const& src, LTIPixel const* noData)
{
    // The negative fuzz selects the exact rule, so both entry points share the same checks and the
    // same plain copy.
    return importDataFuzzyNoData(src, noData, -1.0);
}

LT_STATUS LTISceneBuffer::importDataFuzzyNoData(LTISceneBuffer const& src, LTIPixel const* noData, double fuzz)
{
    // Both windows are aligned at their origins and cut to the smaller extent. A window of 100
    // columns by 80 rows and a source of 60 by 90 share 60 columns by 80 rows.
    unsigned int const numRows = std::min(mWindowNumRows, src.mWindowNumRows);
    unsigned int const numCols = std::min(mWindowNumCols, src.mWindowNumCols);
    // Every band read from src must exist there in this band's width.
    if (src.mNumBands < mNumBands)
        return LT_STS_DataTypeNotHandled;
    // Checked before anything is written, and for the plain copy too. Further bands of src are
    // ignored.
    for (unsigned short b = 0; b < mNumBands; ++b)
        if (src.mSampleWidths[b] != mSampleWidths[b])
            return LT_STS_DataTypeNotHandled;

    if (noData == nullptr) {
        for (unsigned short b = 0; b < mNumBands; ++b) {
            std::size_t const rowBytes = std::size_t(numCols) * mSampleWidths[b];
            // Views share their parent's planes, so source and destination rows may overlap;
            // memmove allows that within a row, where memcpy would not. The copy goes by width
            // alone and so also serves types that the merges below refuse.
            for (unsigned int r = 0; r < numRows && rowBytes > 0; ++r)
                std::memmove(getWindowSample(0, r, b), src.getWindowSample(0, r, b), rowBytes);
        }
        return LT_STS_Success;
    }

    LTIDataType const type = src.mPixelProps->getDataType();
    // Equal widths are not enough here, since samples are compared by value: the same two bytes
    // mean different numbers as Uint16 and as Sint16.
    if (mPixelProps->getDataType() != type || noData->getNumBands() < mNumBands)
        return LT_STS_DataTypeNotHandled;
    switch (type) {
    case LTIDataType::Uint8: return mergeAs<std::uint8_t>(*this, src, numRows, numCols, *noData, fuzz);
    case LTIDataType::Sint8: return mergeAs<std::int8_t>(*this, src, numRows, numCols, *noData, fuzz);
    case LTIDataType::Uint16: return mergeAs<std::uint16_t>(*this, src, numRows, numCols, *noData, fuzz);
    case LTIDataType::Sint16: return mergeAs<std::int16_t>(*this, src, numRows, numCols, *noData, fuzz);
    case LTIDataType::Float32: return mergeAs<float>(*this, src, numRows, numCols, *noData, fuzz);
    default: return LT_STS_DataTypeNotHandled;
    }
}

} // namespace DororoDire
