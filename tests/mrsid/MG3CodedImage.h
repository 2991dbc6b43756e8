// An MG3 image coded in memory by the test encoder's models (lifting, colour transform, bit
// planes), a plane store client that hands its planes out and counts every fetch, and a decode of
// a region of it through the coefficient source and the strip decoder.
#ifndef VELL_TESTS_MRSID_MG3CODEDIMAGE_H
#define VELL_TESTS_MRSID_MG3CODEDIMAGE_H

#include "MG3ColorModel.h"
#include "MG3LiftingModel.h"
#include "MG3PlaneModel.h"
#include "SplitMix64.h"

#include "mrsid/MG3DecodeBase.h"
#include "mrsid/MG3PipelinedWaveletDecoder.h"
#include "mrsid/mg3_imageInfo.h"
#include "mrsid/mg3_planeStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace MrSidTest {

// Builds a coded test image in memory and decodes regions of it, so that a test can compare the
// library's output with the model's own. makeCodedImage draws samples, splits each band into
// subbands, applies the colour transform to a copy and encodes the planes. CodedPlaneClient then
// serves those planes to the library through the plane store. decodeRegion runs the strip decoder
// over a coefficient source, while expectedAtLevel rebuilds the same picture from the subbands as
// they were before the colour transform. The client refers to the planes without copying them, so
// the coded image has to outlive it.
struct CodedImageOptions {
    unsigned width = 40;
    unsigned height = 30;
    unsigned levels = 2;
    unsigned bands = 1;
    unsigned subblockSize = 16;
    unsigned colorTransform = 1; // 1, 10 (three bands) or 13 (four bands)
    PlaneMode mode = PlaneMode::MQ;
    unsigned lastPlane = 31;
    double llShare = 0.3;
    int rangeMin = 0;
    int rangeMax = 255;
    // Decides how decodeRegion reads the strips: 5 as unsigned bytes, 6 as signed bytes, 7 as
    // unsigned shorts, anything else as signed shorts. The range above has to fit the chosen type.
    unsigned dataType = 5;
    std::uint64_t seed = 1;
    // One sample in jumpEvery starts a new walk anywhere in the range.
    unsigned jumpEvery = 4;
};

// Samples drawn as random walks (neighbouring samples close, as in images) within the range.
inline std::vector<std::vector<std::int32_t>> randomSamples(CodedImageOptions const& o)
{
    // One generator runs on through the bands, so they differ from each other while a single seed
    // still reproduces the whole image.
    VellTest::SplitMix64 rng(o.seed);
    // Widened to 64 bits before subtracting, because the distance between two 32-bit ends may not
    // fit in an int. For 0 to 255 the span is 255, and span + 1 gives the 256 possible values.
    std::int64_t const span = static_cast<std::int64_t>(o.rangeMax) - o.rangeMin;
    std::vector<std::vector<std::int32_t>> bands(o.bands);
    for (auto& b : bands) {
        b.resize(static_cast<std::size_t>(o.width) * o.height);
        for (unsigned y = 0; y < o.height; ++y)
            for (unsigned x = 0; x < o.width; ++x) {
                std::int64_t v = static_cast<std::int64_t>(rng.next() % static_cast<std::uint64_t>(span + 1));
                // The first sample of a row has no left neighbour and keeps its free draw. With
                // jumpEvery at 4 about three in four of the others continue the walk; at 1 none
                // do, and 0 is not allowed as it is the divisor.
                if (x > 0 && rng.next() % o.jumpEvery != 0) {
                    std::int64_t const left = b[static_cast<std::size_t>(y) * o.width + x - 1] - o.rangeMin;
                    // A remainder of 0 to 16 becomes a step of -8 to 8. Both left and v are
                    // offsets from rangeMin, so the clamp is to 0 and span: 252 + 8 gives 260,
                    // which is held at 255.
                    std::int64_t const step = static_cast<std::int64_t>(rng.next() % 17) - 8;
                    v = std::min(std::max<std::int64_t>(left + step, 0), span);
                }
                b[static_cast<std::size_t>(y) * o.width + x] = static_cast<std::int32_t>(v + o.rangeMin);
            }
    }
    return bands;
}

struct CodedImage {
    CodedImageOptions options;
    std::vector<std::vector<std::int32_t>> samples;
    std::vector<std::vector<Band>> subbands; // per band, in the image's colour space
    std::vector<std::vector<Band>> coded;    // after the colour transform
    std::vector<CodedSubband> planeset;
    // The unique_ptr makes the whole struct movable but not copyable.
    std::unique_ptr<DororoDire::MG3ImageInfo> info;
};

inline CodedImage makeCodedImage(CodedImageOptions const& o)
{
    CodedImage img;
    img.options = o;
    img.samples = randomSamples(o);
    for (unsigned b = 0; b < o.bands; ++b) {
        LowBandSplit split;
        split.share = o.llShare;
        // The band number is added so that each band's split gets its own seed.
        split.seed = o.seed + b;
        img.subbands.push_back(forwardTransform(img.samples[b].data(), o.width, o.height, o.levels, split));
    }
    // Transform a copy: expectedAtLevel needs the subbands in the image's colour space, and
    // encodePlanes needs the transformed ones.
    img.coded = img.subbands;
    if (o.colorTransform != 1)
        forwardColorTransform(o.colorTransform, img.coded);
    PlaneCoding coding;
    coding.subblockSize = o.subblockSize;
    coding.mode = o.mode;
    coding.lastPlane = o.lastPlane;
    coding.seed = o.seed;
    img.planeset = encodePlanes(img.coded, coding);
    // The colour space pair has to match the transform. Transform 10 goes with spaces 10 and 8,
    // and 13 with 11 and 9, pairs the colour transform tests expect validateCombination to accept;
    // otherwise both spaces are 4.
    unsigned const space = o.colorTransform == 10 ? 10 : (o.colorTransform == 13 ? 11 : 4);
    unsigned const space2 = o.colorTransform == 10 ? 8 : (o.colorTransform == 13 ? 9 : 4);
    img.info.reset(new DororoDire::MG3ImageInfo(
        0, o.width, o.height, static_cast<unsigned char>(o.levels), static_cast<unsigned short>(o.bands), 32,
        static_cast<unsigned short>(o.subblockSize), static_cast<DororoDire::MG3DataType>(o.dataType), o.rangeMin,
        o.rangeMax, static_cast<DororoDire::MG3ColorSpace>(space), static_cast<DororoDire::MG3ColorSpace>(space2),
        static_cast<DororoDire::MG3ColorTransform>(o.colorTransform), DororoDire::MG3_WAVELET_TYPE_DEFAULT,
        DororoDire::MG3_SUBBLOCK_TYPE_DEFAULT, 0, static_cast<DororoDire::MG3BacType>(1),
        DororoDire::MG3_BOUNDARY_CONDITION_DEFAULT, false, 0, false, DororoDire::MG3_PLANESET_ORDER_PIPE,
        DororoDire::MG3_PLANESET_STYLE_DATA_FIRST));
    return img;
}

// Hands out a coded image's planes (not owned by the records), counts the fetches of every
// subblock and can fail one with a status.
class CodedPlaneClient : public DororoDire::MG3PlaneStoreClient {
public:
    CodedPlaneClient(DororoDire::MG3PlaneStore const& store, std::vector<CodedSubband> const& planeset)
        : MG3PlaneStoreClient(store, nullptr), m_planeset(planeset)
    {
    }

    bool hasSubblocksInRange(unsigned char, unsigned int, unsigned int) override { return true; }

    // Keyed by subband and subblock. The count goes up before any check, so failed and
    // out-of-range requests are included.
    std::map<std::pair<int, unsigned int>, int> fetches;
    // Subbands arrive as unsigned char, so -1 matches none of them and no failure is injected
    // until a test sets it.
    int failSubband = -1;
    unsigned int failSubblock = 0;
    // Set this to a nonzero status along with the two indices, since 0 would report success for a
    // subblock whose records were not filled in.
    DororoDire::LT_STATUS failStatus = 0;

protected:
    DororoDire::LT_STATUS getSubblockDataInternal(unsigned char subband, unsigned int subblock,
                                                  DororoDire::MG3PlaneData* planes) override
    {
        ++fetches[{subband, subblock}];
        if (subband == failSubband && subblock == failSubblock)
            return failStatus;
        if (subband >= m_planeset.size() || subblock >= m_planeset[subband].subblocks.size())
            return 2010;
        auto const& slots = m_planeset[subband].subblocks[subblock].planes;
        for (std::size_t i = 0; i < slots.size(); ++i) {
            // Reset first, so that an absent plane leaves a default record instead of whatever the
            // caller's array held. The array needs room for one record per slot.
            planes[i] = DororoDire::MG3PlaneData();
            if (!slots[i].present)
                continue;
            // The record points straight into the planeset's bytes, and the cast is there because
            // its data field is not const. An empty plane gets an explicit null, as data() of an
            // empty vector need not be null.
            planes[i].data = slots[i].bytes.empty() ? nullptr : const_cast<unsigned char*>(slots[i].bytes.data());
            planes[i].size = static_cast<unsigned int>(slots[i].bytes.size());
            // A present plane of zero bytes still gets the length and data flags, which tells it
            // apart from an absent one.
            planes[i].flags = static_cast<unsigned char>(DororoDire::MG3PlaneData::kLengthsPresent |
                                                         DororoDire::MG3PlaneData::kDataPresent |
                                                         (slots[i].raw ? DororoDire::MG3PlaneData::kRaw : 0));
        }
        return 0;
    }

private:
    std::vector<CodedSubband> const& m_planeset;
};

// ceil(n / 2^level).
inline int sizeAtLevel(unsigned n, unsigned level)
{
    // For n = 30 at level 2, 29 >> 2 is 7 and the result is 8, which is 30 / 4 rounded up. n has
    // to be at least 1, as n - 1 would wrap.
    return static_cast<int>(((n - 1) >> level) + 1);
}

// What the decoder must deliver at `level`: the image's own subbands synthesised to that level,
// clamped to the range; per band, row-major.
inline std::vector<Band> expectedAtLevel(CodedImage const& img, unsigned level)
{
    std::vector<Band> out;
    for (auto const& sb : img.subbands) {
        // The last argument is what remains of the levels: 2 levels decoded at level 1 pass 1.
        // level must not exceed the image's levels, or the unsigned difference wraps.
        Band b = inverseTransform(sb, img.options.width, img.options.height, img.options.levels,
                                  img.options.levels - level);
        // Clamped after the synthesis, so overshoot inside the transform still affects the result
        // as it should.
        for (auto& v : b.values)
            v = std::min(std::max(v, img.options.rangeMin), img.options.rangeMax);
        out.push_back(std::move(b));
    }
    return out;
}

// Decodes `rect` at `level` in strips of `stripHeight` rows as 32-bit values (band-interleaved).
// Returns the first failing status.
inline DororoDire::LT_STATUS decodeRegion(DororoDire::DecodeBase const& source, DororoDire::MG3ImageInfo const& info,
                                          unsigned level, DororoDire::LTIGeomRect<int, true> const& rect,
                                          int stripHeight, std::vector<int>& out)
{
    using namespace DororoDire;
    int const width = sizeAtLevel(info.getWidth(), level);
    int const height = sizeAtLevel(info.getHeight(), level);
    unsigned short const bands = info.getNumBands();
    std::unique_ptr<PipelinedWaveletDecoder> d(PipelinedWaveletDecoder::create(
        rect, static_cast<unsigned char>(info.getNumLevels() - level), height, width, bands,
        static_cast<signed char>(level), source));
    if (!d)
        return 2009;
    bool const is8 = info.getDataType() == 5 || info.getDataType() == 6;
    d->setPostProcParms(info.getRangeMin(), info.getRangeMax(), info.getDataType());
    LT_STATUS sts = d->begin();
    if (sts != 0)
        return sts;
    // The strip height has to be in place before doStripHeightPrep is called, and both come before
    // the first strip.
    d->setStripHeight(stripHeight);
    sts = d->doStripHeightPrep();
    if (sts != 0)
        return sts;
    std::size_t const w = static_cast<std::size_t>(rect.x1 - rect.x0 + 1);
    out.clear();
    // The rectangle includes its last row and column. Rows 0 to 29 in strips of 8 give 0-7, 8-15,
    // 16-23 and a short 24-29. stripHeight must be positive or y0 would not advance.
    for (int y0 = rect.y0; y0 <= rect.y1; y0 += stripHeight) {
        int const y1 = std::min(y0 + stripHeight - 1, rect.y1);
        char* strip = nullptr;
        sts = d->decodeStrip(LTIGeomRect<int, true>(rect.x0, y0, rect.x1, y1), strip);
        // On a failure here, out keeps the values of the strips already decoded.
        if (sts != 0)
            return sts;
        std::size_t const n = w * bands * static_cast<std::size_t>(y1 - y0 + 1);
        for (std::size_t i = 0; i < n; ++i) {
            unsigned const t = info.getDataType();
            int v = 0;
            if (is8)
                v = t == 5 ? reinterpret_cast<unsigned char*>(strip)[i] : reinterpret_cast<signed char*>(strip)[i];
            else
                v = t == 7 ? reinterpret_cast<unsigned short*>(strip)[i] : reinterpret_cast<short*>(strip)[i];
            out.push_back(v);
        }
    }
    return d->end();
}

} // namespace MrSidTest

#endif
