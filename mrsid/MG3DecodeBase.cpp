// The coefficient source of the MG3 lifting pipe and its strip cache.
#include "mrsid/MG3DecodeBase.h"

#include "mrsid/MG3PlaneData.h"
#include "mrsid/MG3SubblockDecode.h"
#include "mrsid/lt_utilException.h"
#include "mrsid/mg3_imageInfo.h"
#include "mrsid/mg3_planeStore.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace DororoDire {

// Turns the stored planes of MG3 subblocks into rows of coefficients for the lifting pipe, keeping
// one decoded subblock row per subband so that neighbouring lines share a decode. A line request
// is checked, builds the cache on first use and is passed to it. On a miss the cache calls back
// into the same source, which decodes subblock by subblock from planes fetched through the plane
// store client; the cache then undoes the colour transform. Rows handed out by pointer lie in the
// cache, so they hold only until that subband's buffer is refilled or the cache is invalidated.
bool g_listAccessedSubblocks = false;

namespace {

// The bands a transform reads and writes; 0 for one the cache does not run.
unsigned short bandsTouched(MG3ColorTransform t)
{
    switch (t) {
    case MG3_COLORTRANSFORM_IDENTITY: return 0;
    case MG3_COLORTRANSFORM_YIQ:
    case MG3_COLORTRANSFORM_YIQ_INVERSE: return 3;
    case MG3_COLORTRANSFORM_YIQK:
    case MG3_COLORTRANSFORM_YIQK_INVERSE: return 4;
    // Distinct from 0, which the identity returns and ensureCache accepts: this value makes
    // ensureCache refuse the image with LT_STS_MG3_InvalidPacket.
    default: return 0xFFFF;
    }
}

// A plane array of 32 slots per band whose buffers are freed however the decode ends.
struct PlaneArray {
    std::unique_ptr<MG3PlaneData[]> slots;
    unsigned long long count = 0;

    // The slots can be null here, when their allocation in extract_coef failed after the count was
    // already set.
    ~PlaneArray()
    {
        if (slots)
            clearPlanes(slots.get(), count);
    }
};

} // namespace

// ---------------------------------------------------------------------------------------------
// StripCache

StripCache::StripCache(MG3ImageInfo const& info)
    : m_info(info), m_subblockSize(info.getSubblockSize()), m_numSubbands(info.getNumSubbands()),
      m_numBands(info.getNumBands())
{
}

StripCache::~StripCache() = default;

// On an early return the unique_ptr frees the half-built cache, so the caller gets a complete one
// or null; ownership passes only at release().
StripCache* StripCache::create(MG3ImageInfo const& info)
{
    std::unique_ptr<StripCache> cache(new (std::nothrow) StripCache(info));
    if (!cache)
        return nullptr;
    cache->m_buffers.reset(new (std::nothrow) std::unique_ptr<Buffer>[info.getNumSubbands()]);
    cache->m_color.reset(MG3ColorTransformStuff::create(info));
    if (!cache->m_buffers || !cache->m_color)
        return nullptr;
    // Decoding needs the way back, so the inverse replaces the image's transform. prepareBuffer
    // reads m_transform only under this same flag.
    if (cache->m_color->m_enabled)
        cache->m_color->m_transform = MG3ColorTransformSupport::getInverse(info.getColorTransform());
    return cache.release();
}

// Answers from the held buffer when it spans this subblock row and exactly these columns, and
// otherwise refills it whole. A narrower column range inside the held one is no hit, because rows
// are spaced by the exact width requested. The caller must have checked that the row lies in the
// subband and that x0 <= x1.
LT_STATUS StripCache::prepareBuffer(Buffer*& buffer, DecodeBase const* source, unsigned char subband,
                                    unsigned int row, unsigned int x0, unsigned int x1)
{
    unsigned int const size = m_subblockSize;
    // The subblock row around the line, cut at the subband's end: with size 64, height 150 and row
    // 130, first is 128 and last is min(192, 150) - 1 = 149. The sum is taken in 64 bits so that
    // it cannot wrap near the top of the range.
    int const first = static_cast<int>(row - row % size);
    int const last = static_cast<int>(std::min<unsigned long long>(static_cast<unsigned long long>(first) + size,
                                                                   m_info.getSubbandHeight(subband)) -
                                      1);
    std::unique_ptr<Buffer>& slot = m_buffers[subband];
    Buffer* b = slot.get();
    bool const sameColumns = b != nullptr && b->x0 == static_cast<int>(x0) && b->x1 == static_cast<int>(x1);
    if (sameColumns && b->y0 == first && b->y1 == last) {
        buffer = b;
        return LT_STS_Success;
    }
    std::size_t const width = static_cast<std::size_t>(x1 - x0) + 1;
    // Asked before any allocation, because a blank row of subblocks needs only one line of words
    // per band instead of up to a subblock's height of them.
    bool const blank = !source->hasData(subband, DecodeBase::Rect(static_cast<int>(x0), first, static_cast<int>(x1), last));
    std::size_t const words = width * static_cast<std::size_t>(blank ? 1 : last - first + 1);
    // New columns drop the old buffer before the next one is allocated, so the two are not held
    // together. Moving down to the next subblock row with the same columns keeps the buffer and
    // its memory. The fresh buffer's capacity of 0 forces the allocation below.
    if (!sameColumns) {
        slot.reset();
        b = new (std::nothrow) Buffer{m_numBands, 0, 0, 0, -1, 0, nullptr, false};
        if (b == nullptr)
            return LT_STS_MG3_OutOfMemory;
        slot.reset(b);
    }
    // Capacity only grows while the columns stay the same, so a blank row after a full one leaves
    // it larger than words. Band offsets therefore have to be multiples of capacity, not of words.
    if (words > b->capacity) {
        b->data.reset(new (std::nothrow) int[words * m_numBands]);
        if (!b->data) {
            // Dropping the whole buffer keeps a null data pointer from staying paired with the old
            // capacity, which would let a later, smaller request skip the allocation.
            slot.reset();
            return LT_STS_MG3_OutOfMemory;
        }
        b->capacity = words;
    }
    b->x0 = static_cast<int>(x0);
    b->x1 = static_cast<int>(x1);
    b->y0 = first;
    b->y1 = last;
    b->blank = blank;
    // The block may still hold coefficients of an earlier subblock row, so the words in use are
    // cleared explicitly. Neither the decoder nor the colour transform runs for them.
    if (blank) {
        for (unsigned short k = 0; k < m_numBands; ++k)
            std::fill_n(b->data.get() + b->capacity * k, words, 0);
        buffer = b;
        return LT_STS_Success;
    }
    std::vector<int*> rows(m_numBands);
    for (unsigned short k = 0; k < m_numBands; ++k)
        rows[k] = b->data.get() + b->capacity * k;
    // input_coef puts rows one rectangle width apart, which is the spacing fill_line uses for its
    // offset.
    LT_STATUS const sts = source->input_coef(rows.data(), subband, DecodeBase::Rect(b->x0, first, b->x1, last));
    if (sts != LT_STS_Success) {
        // A buffer left partly filled must not answer the next request.
        slot.reset();
        return sts;
    }
    // The rows are contiguous, so the block is transformed as one run of words. Doing this at
    // refill time means that a line requested twice is not transformed twice.
    if (m_color->m_enabled)
        MG3ColorTransformSupport::doTransform(m_color->m_transform, rows.data(), m_numBands, 1,
                                              static_cast<int>(words));
    buffer = b;
    return LT_STS_Success;
}

// Hands out pointers and copies nothing: they turn stale as soon as a request for the same subband
// with other columns or another subblock row refills the buffer.
LT_STATUS StripCache::fill_line(int** rows, DecodeBase const* source, unsigned char subband, unsigned int row,
                                unsigned int x0, unsigned int x1)
{
    Buffer* b = nullptr;
    LT_STATUS const sts = prepareBuffer(b, source, subband, row, x0, x1);
    if (sts != LT_STS_Success)
        return sts;
    // For y0 = 128, row 130 and columns 10..29 the offset is 2 * 20 = 40 words. A blank buffer has
    // a single row, so each line maps to offset 0.
    std::size_t const offset =
        b->blank ? 0 : static_cast<std::size_t>(row - static_cast<unsigned int>(b->y0)) * (x1 - x0 + 1);
    for (unsigned short k = 0; k < m_numBands; ++k)
        rows[k] = b->data.get() + b->capacity * k + offset;
    return LT_STS_Success;
}

// Fetches the line through fill_line and spreads it out: with step 2, values 0, 1, 2 land at words
// 0, 2, 4 and the words between stay as they were. The caller's rows do not depend on the cache
// afterwards.
LT_STATUS StripCache::copy_line(int** rows, int step, DecodeBase const* source, unsigned char subband,
                                unsigned int row, unsigned int x0, unsigned int x1)
{
    std::vector<int*> from(m_numBands);
    LT_STATUS const sts = fill_line(from.data(), source, subband, row, x0, x1);
    if (sts != LT_STS_Success)
        return sts;
    for (unsigned short k = 0; k < m_numBands; ++k)
        for (unsigned int i = 0; i <= x1 - x0; ++i)
            rows[k][static_cast<std::size_t>(i) * step] = from[k][i];
    return LT_STS_Success;
}

// ---------------------------------------------------------------------------------------------
// DecodeBase

DecodeBase::DecodeBase(MG3ImageInfo const& info, MG3PlaneStoreClient& client, LTIInterruptDelegate* interrupt)
    : m_info(info), m_interrupt(interrupt), m_client(client)
{
}

DecodeBase::~DecodeBase() = default;

unsigned short DecodeBase::get_subblock_size() const
{
    return m_info.getSubblockSize();
}

// Drops the buffers of all subbands along with the colour state; row pointers from get_line dangle
// after this. The next line request builds a new cache through ensureCache.
void DecodeBase::invalidateStripCache()
{
    m_cache.reset();
}

// Builds the cache on the first line request instead of in the constructor, so an unsupported
// colour transform shows up as a status of that request. A failure leaves no cache, and the next
// request tries again.
LT_STATUS DecodeBase::ensureCache() const
{
    if (m_cache)
        return LT_STS_Success;
    // Only the identity and the YIQ and YIQK pairs can be undone, on as many bands as they read,
    // between colour spaces they belong to.
    MG3ColorTransform const t = m_info.getColorTransform();
    // For example YIQK touches 4 bands, so a 3-band image that names it is refused; the identity
    // touches 0 and passes this part of the test for any band count.
    unsigned short const touched = bandsTouched(t);
    if (touched == 0xFFFF || touched > m_info.getNumBands() ||
        !MG3ColorTransformSupport::validateCombination(m_info.getColorSpace(), m_info.getColorSpace2(), t))
        return LT_STS_MG3_InvalidPacket;
    m_cache.reset(StripCache::create(m_info));
    return m_cache ? LT_STS_Success : LT_STS_MG3_OutOfMemory;
}

// The unnamed step is ignored: values are adjacent in the cache, and copy_line is the call that
// honours a step. The source passes itself along so that the cache can call input_coef on a miss.
LT_STATUS DecodeBase::get_line(int** rows, int count, int, unsigned char subband, unsigned int row, unsigned int x0,
                               unsigned int x1) const
{
    if (subband >= m_info.getNumSubbands())
        return LT_STS_Success;
    // The count must match because fill_line writes one pointer per band of the image. x1 is
    // inclusive, so x1 equal to the subband's width is already outside.
    if (count != m_info.getNumBands() || x0 > x1 || x1 >= m_info.getSubbandWidth(subband) ||
        row >= m_info.getSubbandHeight(subband))
        return LT_STS_MG3_InvalidRequest;
    LT_STATUS const sts = ensureCache();
    if (sts != LT_STS_Success)
        return sts;
    return m_cache->fill_line(rows, this, subband, row, x0, x1);
}

LT_STATUS DecodeBase::copy_line(int** rows, int count, int step, unsigned char subband, unsigned int row,
                                unsigned int x0, unsigned int x1) const
{
    if (subband >= m_info.getNumSubbands())
        return LT_STS_Success;
    if (count != m_info.getNumBands() || x0 > x1 || x1 >= m_info.getSubbandWidth(subband) ||
        row >= m_info.getSubbandHeight(subband))
        return LT_STS_MG3_InvalidRequest;
    LT_STATUS const sts = ensureCache();
    if (sts != LT_STS_Success)
        return sts;
    return m_cache->copy_line(rows, step, this, subband, row, x0, x1);
}

// Goes line by line through get_line, so the lines of one subblock row share a decode. Negative
// corners are refused here, before the casts to unsigned; the upper bounds are left to get_line.
// On a failure part way, the lines already copied stay in the caller's arrays.
LT_STATUS DecodeBase::getSubbandScene(int** values, int x0, int y0, int x1, int y1, unsigned char subband, int stride,
                                      int xOffset, int yOffset) const
{
    if (x0 < 0 || y0 < 0 || x1 < x0 || y1 < y0 || xOffset < 0 || yOffset < 0)
        return LT_STS_MG3_InvalidRequest;
    unsigned short const bands = m_info.getNumBands();
    std::unique_ptr<int*[]> lines(new (std::nothrow) int*[bands]);
    if (!lines)
        return LT_STS_MG3_OutOfMemory;
    for (int y = y0; y <= y1; ++y) {
        LT_STATUS const sts = get_line(lines.get(), bands, 1, subband, static_cast<unsigned int>(y),
                                       static_cast<unsigned int>(x0), static_cast<unsigned int>(x1));
        if (sts != LT_STS_Success)
            return sts;
        for (unsigned short b = 0; b < bands; ++b)
            std::memcpy(values[b] + static_cast<std::size_t>(y - y0 + yOffset) * stride + xOffset, lines[b],
                        sizeof(int) * static_cast<std::size_t>(x1 - x0 + 1));
    }
    return LT_STS_Success;
}

// Answers true when in doubt: a malformed rectangle or one past the subblock grid counts as having
// data, so that the caller goes on to decode and input_coef_subband reports the error instead of
// zeros hiding it.
bool DecodeBase::hasData(unsigned char subband, Rect const& rect) const
{
    unsigned int const size = m_info.getSubblockSize();
    if (size == 0 || rect.x0 < 0 || rect.y0 < 0 || rect.x1 < rect.x0 || rect.y1 < rect.y0)
        return true;
    // Both ends are inclusive: with size 64, columns 100..300 touch subblock columns 1 to 4.
    unsigned int const c0 = static_cast<unsigned int>(rect.x0) / size;
    unsigned int const c1 = static_cast<unsigned int>(rect.x1) / size;
    for (unsigned int r = static_cast<unsigned int>(rect.y0) / size; r <= static_cast<unsigned int>(rect.y1) / size; ++r) {
        if (r >= m_info.getSubblockRows(subband) || c1 >= m_info.getSubblockCols(subband))
            return true;
        // A row's subblocks are numbered left to right.
        unsigned int const first =
            m_info.getSubblockIndex(subband, static_cast<unsigned short>(r), static_cast<unsigned short>(c0));
        if (m_client.hasSubblocksInRange(subband, first, first + (c1 - c0)))
            return true;
    }
    return false;
}

LT_STATUS DecodeBase::input_coef(int* const* rows, unsigned char subband, Rect const& rect) const
{
    return input_coef_subband(subband, rows, rect.x1 - rect.x0 + 1, rect);
}

// Splits the rectangle into the subblocks it touches and lets extract_coef write each one's share.
// The grid check comes first, so a rectangle reaching past the last subblock writes nothing. The
// first failing subblock stops the loop, leaving earlier shares written.
LT_STATUS DecodeBase::input_coef_subband(unsigned char subband, int* const* rows, int stride, Rect const& rect) const
{
    unsigned int const size = m_info.getSubblockSize();
    if (rect.x0 < 0 || rect.y0 < 0 || rect.x1 < rect.x0 || rect.y1 < rect.y0 || size == 0)
        return LT_STS_MG3_InvalidRequest;
    unsigned int const r0 = static_cast<unsigned int>(rect.y0) / size;
    unsigned int const r1 = static_cast<unsigned int>(rect.y1) / size;
    unsigned int const c0 = static_cast<unsigned int>(rect.x0) / size;
    unsigned int const c1 = static_cast<unsigned int>(rect.x1) / size;
    if (r1 >= m_info.getSubblockRows(subband) || c1 >= m_info.getSubblockCols(subband))
        return LT_STS_MG3_InvalidRequest;
    for (unsigned int r = r0; r <= r1; ++r)
        for (unsigned int c = c0; c <= c1; ++c) {
            unsigned int const index = m_info.getSubblockIndex(subband, static_cast<unsigned short>(r),
                                                               static_cast<unsigned short>(c));
            if (g_listAccessedSubblocks)
                std::printf("s:%d b:%d\n", subband, index);
            LT_STATUS const sts = extract_coef(subband, index, rows, rect, stride);
            if (sts != LT_STS_Success)
                return sts;
        }
    return LT_STS_Success;
}

// Handles one subblock in stages: cut its support with the rectangle, fetch its planes, then write
// zeros, decode in place or decode through a scratch block. rows[b] stands for the rectangle's
// upper-left corner, so destinations are offset by rect.x0 and rect.y0.
LT_STATUS DecodeBase::extract_coef(unsigned char subband, unsigned int subblock, int* const* rows, Rect const& rect,
                                   int stride) const
{
    Rect support;
    m_info.getSubblockSupport(subband, subblock, support);
    Rect const overlap = support & rect;
    if (overlap.x1 < overlap.x0 || overlap.y1 < overlap.y0)
        return LT_STS_Success;
    unsigned short const bands = m_info.getNumBands();
    // 32 slots per band: the stride the plane store fills and the subblock decoder reads.
    PlaneArray planes;
    planes.count = 32ull * bands;
    // The trailing parentheses value-initialise the slots, so a slot the store does not fill is
    // not left with indeterminate contents when the flags are tested and the planes cleared.
    planes.slots.reset(new (std::nothrow) MG3PlaneData[planes.count]());
    std::unique_ptr<int*[]> to(new (std::nothrow) int*[bands]);
    if (!planes.slots || !to)
        return LT_STS_MG3_OutOfMemory;
    LT_STATUS sts = m_client.getSubblockData(subband, subblock, planes.slots.get(), true);
    if (sts != LT_STS_Success)
        return sts;
    // A subblock without a plane decodes to zeros: a region without detail costs what is read of
    // it, however large the subblock.
    bool const coded = std::any_of(planes.slots.get(), planes.slots.get() + planes.count, [](MG3PlaneData const& p) {
        return (p.flags & MG3PlaneData::kDataPresent) != 0;
    });
    if (!coded) {
        std::size_t const ow = static_cast<std::size_t>(overlap.x1 - overlap.x0) + 1;
        for (unsigned short b = 0; b < bands; ++b)
            for (int y = overlap.y0; y <= overlap.y1; ++y)
                std::fill_n(rows[b] + static_cast<std::size_t>(y - rect.y0) * stride + (overlap.x0 - rect.x0), ow, 0);
        return checkInterrupt();
    }
    std::unique_ptr<SubblockDecode> decoder;
    // This function reports by status, so exceptions from building the decoder are turned into the
    // out-of-memory status here.
    try {
        decoder.reset(new SubblockDecode(SubblockImageInfo(m_info, subband, subblock)));
    } catch (LTUtilException const&) {
        return LT_STS_MG3_OutOfMemory;
    } catch (std::bad_alloc const&) {
        return LT_STS_MG3_OutOfMemory;
    }
    std::size_t const sw = static_cast<std::size_t>(support.x1 - support.x0) + 1;
    std::size_t const sh = static_cast<std::size_t>(support.y1 - support.y0) + 1;
    // When the rectangle contains the whole subblock, the decoder can write straight to the
    // caller's rows with the caller's stride, saving the scratch block and a copy.
    if (overlap == support) {
        for (unsigned short b = 0; b < bands; ++b)
            to[b] = rows[b] + static_cast<std::size_t>(support.y0 - rect.y0) * stride + (support.x0 - rect.x0);
        decoder->decode(planes.slots.get(), to.get(), stride);
    } else {
        // The decoder is given room for the whole subblock, which would overrun the rectangle if
        // it were only partly covered; hence a scratch block, of which just the overlap is copied
        // out.
        std::unique_ptr<int[]> scratch(new (std::nothrow) int[sw * sh * bands]);
        if (!scratch)
            return LT_STS_MG3_OutOfMemory;
        for (unsigned short b = 0; b < bands; ++b)
            to[b] = scratch.get() + sw * sh * b;
        decoder->decode(planes.slots.get(), to.get(), static_cast<int>(sw));
        // With support columns 64..127 and a rectangle starting at column 100, the overlap is
        // 100..127: 28 words, read from scratch column 36 and written to destination column 0.
        std::size_t const ow = static_cast<std::size_t>(overlap.x1 - overlap.x0) + 1;
        for (unsigned short b = 0; b < bands; ++b)
            for (int y = overlap.y0; y <= overlap.y1; ++y)
                std::memcpy(rows[b] + static_cast<std::size_t>(y - rect.y0) * stride + (overlap.x0 - rect.x0),
                            to[b] + static_cast<std::size_t>(y - support.y0) * sw + (overlap.x0 - support.x0),
                            sizeof(int) * ow);
    }
    return checkInterrupt();
}

// Polled after each subblock that had something to write, so a long decode can stop between
// subblocks. A non-zero status travels up to prepareBuffer, which then discards its buffer.
LT_STATUS DecodeBase::checkInterrupt() const
{
    return m_interrupt != nullptr ? m_interrupt->checkInterrupt() : LT_STS_Success;
}

} // namespace DororoDire
