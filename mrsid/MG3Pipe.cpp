// The inverse lifting of an MG3 image as a line pipeline.
#include "mrsid/MG3Pipe.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace DororoDire {

namespace {

// Sums wrap in 32 bits: identical on valid data, defined on hostile data.
inline int wrapAdd(int a, int b)
{
    // Signed overflow is undefined in C++, so the sum is taken in unsigned arithmetic, which
    // wraps: INT_MAX + 1 comes out as INT_MIN.
    return static_cast<int>(static_cast<unsigned int>(a) + static_cast<unsigned int>(b));
}

inline int wrapSub(int a, int b)
{
    return static_cast<int>(static_cast<unsigned int>(a) - static_cast<unsigned int>(b));
}

// c / 4 and e / 2 rounded to nearest, ties to even.
inline int roundQuarter(int c)
{
    // The shift rounds down and the masked bit adds one when the remainder is 3, or when it is 2
    // and the quotient is odd. So 6 gives 1 + 1 = 2, 2 gives 0 + 0 = 0, and -2 gives -1 + 1 = 0.
    // Negative values rely on an arithmetic right shift.
    return (c >> 2) + ((c >> 1) & (c | (c >> 2)) & 1);
}

inline int roundHalf(int e)
{
    // One is added when e is odd and its rounded-down half is odd too: 3 gives 1 + 1 = 2, 5 gives
    // 2 + 0 = 2, and -1 gives -1 + 1 = 0.
    return (e >> 1) + (e & (e >> 1) & 1);
}

// Whole-sample symmetric extension of positions 0..n-1 (n >= 2).
inline int mirrorPipe(int pos, int n)
{
    // The loop repeats because in a very short level one reflection can overshoot the other edge:
    // with n = 2, position 3 goes to -1 and then to 1. With n = 1, position 1 would bounce between
    // -1 and 1 for ever, so callers handle n < 2 themselves. Both reflections keep parity, so a
    // high (odd) position lands on a high one.
    while (pos < 0 || pos >= n) {
        if (pos < 0)
            pos = -pos;
        if (pos >= n)
            pos = 2 * n - 2 - pos;
    }
    return pos;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Pipe

Pipe::Pipe(unsigned char levels, int height, int width, unsigned short bands, LTIGeomRect<int, true> const& region,
           signed char levelOffset)
    : m_levels(levels), m_levelOffset(levelOffset), m_bands(bands), m_height(height), m_width(width),
      m_region(region), m_nextRow(region.y0), m_failed(LT_STS_Success)
{
}

Pipe::~Pipe() = default;

namespace {

bool acceptable(int height, int width, unsigned short bands, LTIGeomRect<int, true> const& region, int levels,
                int levelOffset)
{
    // Subband indices are 8-bit: the finest one the pipe reads is 4 * (levels + offset).
    if (height <= 2 || width <= 2 || bands == 0 || levelOffset < 0 || 4 * (levels + levelOffset) > 255)
        return false;
    // The region's corners are inclusive, so the largest x1 accepted is width - 1 and a single
    // pixel has x0 == x1.
    return region.x0 >= 0 && region.y0 >= 0 && region.x0 <= region.x1 && region.y0 <= region.y1 &&
           region.x1 < width && region.y1 < height;
}

} // namespace

// Builds a pipe with at least one lifting level; zero levels are refused here and belong to the
// other overload. Returns null for arguments out of range or when memory runs out, and otherwise
// the caller owns the result.
Pipe* Pipe::create(unsigned char levels, int height, int width, unsigned short bands,
                   LTIGeomRect<int, true> const& region, signed char levelOffset)
{
    if (levels == 0 || !acceptable(height, width, bands, region, levels, levelOffset))
        return nullptr;
    std::unique_ptr<Pipe> pipe(new (std::nothrow) Pipe(levels, height, width, bands, region, levelOffset));
    if (!pipe || !pipe->build())
        return nullptr;
    return pipe.release();
}

// Makes a pipe without segments, so there is nothing to build. fillPipe sees m_levels == 0 and
// takes its rows straight from the source.
Pipe* Pipe::create(int height, int width, signed char levelOffset, unsigned short bands,
                   LTIGeomRect<int, true> const& region)
{
    if (!acceptable(height, width, bands, region, 0, levelOffset))
        return nullptr;
    return new (std::nothrow) Pipe(0, height, width, bands, region, levelOffset);
}

// Works out, along one axis, which positions each level must hold to produce first..last at the
// finest. out[0] is the finest level, and each entry's needed range, halved, becomes the region of
// the next coarser one.
void Pipe::getSupport(int first, int last, int size, unsigned char levels, supLvl* out)
{
    int a = first;
    int b = last;
    int n = size;
    for (int i = 0; i < levels; ++i) {
        supLvl& s = out[i];
        s.size = n;
        s.regionFirst = a;
        s.regionLast = b;
        // An odd sample needs the even ones on both sides, and each of those needs its odd
        // neighbours, so the range is widened to start and end on an odd position. A region of
        // 5..5 needs 4 and 6, hence 3..7.
        s.first = (a / 2) * 2 - 1;
        s.leftReflect = s.first < 0;
        if (s.leftReflect)
            s.first = -1;
        s.last = (b % 2 == 0) ? b + 1 : b + 2;
        s.rightCount = 0;
        // Positions past the edge are mirrored and counted in rightCount. With size 5 the range
        // ends at 5, one mirrored high position; with size 6 it ends at 7, which mirrors the low
        // position 6 and the high position 7.
        if (s.last >= n) {
            s.rightCount = (n % 2 != 0) ? 1 : 2;
            s.last = (n % 2 != 0) ? n : n + 1;
        }
        // The even positions inside the level are the samples of the next coarser one. For region
        // 5..5 in size 6 the range is 3..7 with two mirrored, so the coarser region is 2..2 in
        // size 3.
        a = (s.first + 1) >> 1;
        b = (s.last - s.rightCount) >> 1;
        n = (n + 1) >> 1;
    }
}

bool Pipe::build()
{
    try {
        m_columns.resize(m_levels);
        m_rows.resize(m_levels);
        m_segments.resize(m_levels);
    } catch (std::bad_alloc const&) {
        return false;
    }
    // Supports are stored finest first but segments coarsest first, hence the reversed index
    // below: with 3 levels, segment 0 uses support 2. Each segment keeps a plain pointer to the
    // coarser one it pulls from, while m_segments owns them all.
    getSupport(m_region.x0, m_region.x1, m_width, m_levels, m_columns.data());
    getSupport(m_region.y0, m_region.y1, m_height, m_levels, m_rows.data());
    PipeSeg* coarser = nullptr;
    for (int k = 0; k < m_levels; ++k) {
        int const s = m_levels - 1 - k;
        m_segments[k].reset(PipeSeg::create(k, m_bands, m_columns[s], m_rows[s], coarser));
        if (!m_segments[k])
            return false;
        coarser = m_segments[k].get();
    }
    return true;
}

// Rewinds the pipe to the region's first row and clears a kept failure, so the same region can be
// read again.
void Pipe::zero()
{
    for (auto& seg : m_segments)
        seg->zero();
    m_nextRow = m_region.y0;
    m_failed = LT_STS_Success;
}

// Delivers the next `rows` rows of the region, continuing where the last call stopped. Row r of
// band b goes to out[b] + r * stride, with stride counted in ints. Asking the finest segment for a
// row makes it pull what it needs from the coarser ones and the source.
LT_STATUS Pipe::fillPipe(int rows, int** out, int stride, MG3LineSource const& source)
{
    // A source failure sticks: later calls return it without reading until zero() is called. A
    // refused request, below, is not kept and leaves the position unchanged.
    if (m_failed != LT_STS_Success)
        return m_failed;
    // The sum is widened so that a huge row count cannot overflow. With a region ending at row 19
    // and the next row 15, five rows are accepted and six refused.
    if (rows <= 0 || out == nullptr || static_cast<long long>(m_nextRow) + rows - 1 > m_region.y1)
        return LT_STS_MG3_InvalidRequest;
    int const width = m_region.x1 - m_region.x0 + 1;
    std::vector<int*> dst(m_bands);
    for (int r = 0; r < rows; ++r) {
        int const y = m_nextRow;
        for (unsigned short b = 0; b < m_bands; ++b)
            dst[b] = out[b] + static_cast<std::ptrdiff_t>(r) * stride;
        LT_STATUS sts = LT_STS_Success;
        if (m_levels == 0) {
            sts = zeroLevelRow(y, dst.data(), stride, source);
        } else {
            PipeSeg& finest = *m_segments.back();
            sts = finest.ensureRow(y, source);
            if (sts == LT_STS_Success) {
                for (unsigned short b = 0; b < m_bands; ++b)
                    std::memcpy(dst[b], finest.outputRow(b, y), sizeof(int) * static_cast<std::size_t>(width));
                if (m_levelOffset > 0)
                    sts = AddInOverflow(y, dst.data(), stride, source);
            }
        }
        if (sts != LT_STS_Success) {
            m_failed = sts;
            return sts;
        }
        ++m_nextRow;
    }
    return LT_STS_Success;
}

// Adds subband 4 * m_levels + 1 to a finished row. This is the same addition a further segment
// would make to its low line in FillLowLine, done here because the pipe stops at this level. With
// 3 levels it is subband 13.
LT_STATUS Pipe::AddInOverflow(int row, int** out, int, MG3LineSource const& source) const
{
    std::vector<int*> lines(m_bands);
    unsigned char const subband = static_cast<unsigned char>(4 * m_levels + 1);
    LT_STATUS const sts = source.get_line(lines.data(), m_bands, 1, subband, static_cast<unsigned int>(row),
                                          static_cast<unsigned int>(m_region.x0),
                                          static_cast<unsigned int>(m_region.x1));
    if (sts != LT_STS_Success)
        return sts;
    int const width = m_region.x1 - m_region.x0 + 1;
    for (unsigned short b = 0; b < m_bands; ++b) {
        int* o = out[b];
        int const* l = lines[b];
        for (int x = 0; x < width; ++x)
            o[x] = wrapAdd(o[x], l[x]);
    }
    return LT_STS_Success;
}

// Without lifting levels the row is subband 0 itself, plus subband 1 from AddInOverflow when the
// level offset is positive.
LT_STATUS Pipe::zeroLevelRow(int row, int** out, int stride, MG3LineSource const& source) const
{
    std::vector<int*> lines(m_bands);
    LT_STATUS const sts = source.get_line(lines.data(), m_bands, 1, 0, static_cast<unsigned int>(row),
                                          static_cast<unsigned int>(m_region.x0),
                                          static_cast<unsigned int>(m_region.x1));
    if (sts != LT_STS_Success)
        return sts;
    int const width = m_region.x1 - m_region.x0 + 1;
    for (unsigned short b = 0; b < m_bands; ++b)
        std::memcpy(out[b], lines[b], sizeof(int) * static_cast<std::size_t>(width));
    return m_levelOffset > 0 ? AddInOverflow(row, out, stride, source) : LT_STS_Success;
}

// ---------------------------------------------------------------------------------------------
// PipeSeg

PipeSeg::PipeSeg(int level, unsigned short bands, Pipe::supLvl const& columns, Pipe::supLvl const& rows,
                 PipeSeg* coarser)
    : m_bands(bands), m_cols(columns), m_rowsSup(rows), m_coarser(coarser),
      m_ll(static_cast<unsigned char>(4 * level + 1)), m_started(false), m_nextPair(0), m_lastProduced(-1)
{
    // A working row stores its low samples first and its high samples after them. Since the range
    // starts and ends on a high position, there is one more high than low: 3..7 has lows 4, 6 and
    // highs 3, 5, 7.
    int const positions = columns.last - columns.first + 1; // odd: from a high position to a high one
    m_highCount = (positions + 1) / 2;
    m_lowCount = positions / 2;
    // Mirrored columns are left out of what is read from the source. For 3..7 in size 6, the low
    // at 6 and the high at 7 are mirrored, leaving one real low and highs 0..1. In a level one
    // column wide m_highLast falls below m_highFirst, meaning no high column at all.
    m_lowReal = columns.rightCount == 2 ? m_lowCount - 1 : m_lowCount;
    m_highFirst = columns.leftReflect ? 1 : 0;
    m_highLast = columns.rightCount > 0 ? m_highCount - 2 : m_highCount - 1;
    m_rowWords = m_lowCount + m_highCount;
    m_outWidth = columns.regionLast - columns.regionFirst + 1;
}

PipeSeg::~PipeSeg() = default;

PipeSeg* PipeSeg::create(int level, unsigned short bands, Pipe::supLvl const& columns, Pipe::supLvl const& rows,
                         PipeSeg* coarser)
{
    std::unique_ptr<PipeSeg> seg(new (std::nothrow) PipeSeg(level, bands, columns, rows, coarser));
    if (!seg || !seg->allocate())
        return nullptr;
    return seg.release();
}

bool PipeSeg::allocate()
{
    // One zeroed block serves all bands. Each band takes five working rows (even, next even, high,
    // next high, odd) and two output rows.
    std::size_t const perBand = 5 * static_cast<std::size_t>(m_rowWords) + 2 * static_cast<std::size_t>(m_outWidth);
    try {
        m_store.reset(new int[perBand * m_bands]());
        m_even.resize(m_bands);
        m_evenNext.resize(m_bands);
        m_high.resize(m_bands);
        m_highNext.resize(m_bands);
        m_odd.resize(m_bands);
        m_out.resize(2 * static_cast<std::size_t>(m_bands));
        m_lines.resize(m_bands);
    } catch (std::bad_alloc const&) {
        return false;
    }
    for (unsigned short b = 0; b < m_bands; ++b) {
        int* p = m_store.get() + perBand * b;
        m_even[b] = p;
        m_evenNext[b] = p + m_rowWords;
        m_high[b] = p + 2 * m_rowWords;
        m_highNext[b] = p + 3 * m_rowWords;
        m_odd[b] = p + 4 * m_rowWords;
        // Output rows are paired by parity: 2 * b holds the band's latest even row and 2 * b + 1
        // its latest odd row.
        m_out[2 * b] = p + 5 * m_rowWords;
        m_out[2 * b + 1] = p + 5 * m_rowWords + m_outWidth;
    }
    return true;
}

// Returns the segment to its unstarted state, so the next ensureRow primes it again. Row pointers
// swapped by earlier pairs may stay swapped, because the buffers are the same size and are
// refilled before use.
void PipeSeg::zero()
{
    std::size_t const perBand = 5 * static_cast<std::size_t>(m_rowWords) + 2 * static_cast<std::size_t>(m_outWidth);
    std::fill(m_store.get(), m_store.get() + perBand * m_bands, 0);
    m_started = false;
    m_nextPair = 0;
    m_lastProduced = -1;
}

// Runs the segment forward until row j is in the output buffer. Just the latest pair of rows is
// kept and nothing is recomputed, so callers must ask for rows in ascending order and copy a row
// before requesting beyond its pair.
LT_STATUS PipeSeg::ensureRow(int j, MG3LineSource const& source)
{
    if (j < m_rowsSup.regionFirst || j > m_rowsSup.regionLast)
        return LT_STS_MG3_InvalidRequest;
    if (!m_started) {
        LT_STATUS const sts = StartPipeSeg(source);
        if (sts != LT_STS_Success)
            return sts;
    }
    while (m_lastProduced < j) {
        LT_STATUS const sts = PushPullXform(source);
        if (sts != LT_STS_Success)
            return sts;
    }
    return LT_STS_Success;
}

// Builds vertically low line j: the coarser segment's output row j, or subband 0 at the coarsest
// level, plus subband m_ll, with the horizontally high samples of m_ll + 1 placed in the high
// half. Mirrored columns are left unset until the horizontal step.
LT_STATUS PipeSeg::FillLowLine(int j, int** dst, MG3LineSource const& source)
{
    // Index of the first low sample: position 3 starts the range, so the first low position is 4
    // and x0 is 2. The coarser segment's region spans exactly x0..x1, so its output row can be
    // copied from its start.
    unsigned int const x0 = static_cast<unsigned int>((m_cols.first + 1) / 2);
    unsigned int const x1 = x0 + static_cast<unsigned int>(m_lowReal) - 1;
    LT_STATUS sts = LT_STS_Success;
    if (m_coarser != nullptr) {
        sts = m_coarser->ensureRow(j, source);
        if (sts != LT_STS_Success)
            return sts;
        for (unsigned short b = 0; b < m_bands; ++b)
            std::memcpy(dst[b], m_coarser->outputRow(b, j), sizeof(int) * static_cast<std::size_t>(m_lowReal));
    } else {
        sts = source.get_line(m_lines.data(), m_bands, 1, 0, static_cast<unsigned int>(j), x0, x1);
        if (sts != LT_STS_Success)
            return sts;
        for (unsigned short b = 0; b < m_bands; ++b)
            std::memcpy(dst[b], m_lines[b], sizeof(int) * static_cast<std::size_t>(m_lowReal));
    }
    sts = source.get_line(m_lines.data(), m_bands, 1, m_ll, static_cast<unsigned int>(j), x0, x1);
    if (sts != LT_STS_Success)
        return sts;
    for (unsigned short b = 0; b < m_bands; ++b) {
        int* lo = dst[b];
        int const* ll = m_lines[b];
        for (int t = 0; t < m_lowReal; ++t)
            lo[t] = wrapAdd(lo[t], ll[t]);
    }
    if (m_highLast >= m_highFirst) {
        // High sample h sits at position 2h + 1. A range from 3 gives h0 = 1; a range from -1
        // gives -1 + 1 = 0, which skips the mirrored column.
        unsigned int const h0 = static_cast<unsigned int>((m_cols.first - 1) / 2 + m_highFirst);
        unsigned int const h1 = static_cast<unsigned int>((m_cols.first - 1) / 2 + m_highLast);
        sts = source.get_line(m_lines.data(), m_bands, 1, static_cast<unsigned char>(m_ll + 1),
                              static_cast<unsigned int>(j), h0, h1);
        if (sts != LT_STS_Success)
            return sts;
        for (unsigned short b = 0; b < m_bands; ++b)
            std::memcpy(dst[b] + m_lowCount + m_highFirst, m_lines[b],
                        sizeof(int) * static_cast<std::size_t>(m_highLast - m_highFirst + 1));
    }
    return LT_STS_Success;
}

// Builds vertically high line j from subbands m_ll + 2 and m_ll + 3. Unlike a low line, it takes
// nothing from the coarser segment.
LT_STATUS PipeSeg::FillHighLine(int j, int** dst, MG3LineSource const& source)
{
    int const n = m_rowsSup.size;
    if (n < 2) {
        // A level one row high has no vertically high lines.
        for (unsigned short b = 0; b < m_bands; ++b)
            std::fill(dst[b], dst[b] + m_rowWords, 0);
        return LT_STS_Success;
    }
    unsigned int const row = static_cast<unsigned int>((mirrorPipe(2 * j + 1, n) - 1) / 2);
    unsigned int const x0 = static_cast<unsigned int>((m_cols.first + 1) / 2);
    unsigned int const x1 = x0 + static_cast<unsigned int>(m_lowReal) - 1;
    LT_STATUS sts = source.get_line(m_lines.data(), m_bands, 1, static_cast<unsigned char>(m_ll + 2), row, x0, x1);
    if (sts != LT_STS_Success)
        return sts;
    for (unsigned short b = 0; b < m_bands; ++b)
        std::memcpy(dst[b], m_lines[b], sizeof(int) * static_cast<std::size_t>(m_lowReal));
    if (m_highLast >= m_highFirst) {
        unsigned int const h0 = static_cast<unsigned int>((m_cols.first - 1) / 2 + m_highFirst);
        unsigned int const h1 = static_cast<unsigned int>((m_cols.first - 1) / 2 + m_highLast);
        sts = source.get_line(m_lines.data(), m_bands, 1, static_cast<unsigned char>(m_ll + 3), row, h0, h1);
        if (sts != LT_STS_Success)
            return sts;
        for (unsigned short b = 0; b < m_bands; ++b)
            std::memcpy(dst[b] + m_lowCount + m_highFirst, m_lines[b],
                        sizeof(int) * static_cast<std::size_t>(m_highLast - m_highFirst + 1));
    }
    return LT_STS_Success;
}

namespace {

// even -= R4(high0 + high1) over the positions inside the level.
inline void updateEven(int* __restrict even, int const* h0, int const* h1, int from, int to)
{
    // First lifting step. An even value 10 between highs 3 and 3 becomes 10 - roundQuarter(6) = 8.
    for (int t = from; t < to; ++t)
        even[t] = wrapSub(even[t], roundQuarter(wrapAdd(h0[t], h1[t])));
}

// odd = high + R2(even0 + even1).
inline void predictOdd(int* __restrict odd, int const* high, int const* e0, int const* e1, int from, int to)
{
    // Second step, which needs both even neighbours already updated. With high 3 and evens 8 and
    // 11 the result is 3 + roundHalf(19) = 13.
    for (int t = from; t < to; ++t)
        odd[t] = wrapAdd(high[t], roundHalf(wrapAdd(e0[t], e1[t])));
}

} // namespace

// Primes the segment: reads the first low line and the high lines on both sides of it, and updates
// that low line. PushPullXform relies on finding m_even updated and m_high loaded for pair
// m_nextPair.
LT_STATUS PipeSeg::StartPipeSeg(MG3LineSource const& source)
{
    int const i0 = (m_rowsSup.first + 1) / 2;
    // The line above the first pair (mirrored at the top edge) lands in the odd row for now. Lines
    // are read in the order of the subbands' rows: at the top the low line comes first, inside
    // the level the high line above it belongs to the subblock rows before.
    LT_STATUS sts = LT_STS_Success;
    if (i0 == 0) {
        sts = FillLowLine(i0, m_even.data(), source);
        if (sts == LT_STS_Success)
            sts = FillHighLine(i0 - 1, m_odd.data(), source);
    } else {
        sts = FillHighLine(i0 - 1, m_odd.data(), source);
        if (sts == LT_STS_Success)
            sts = FillLowLine(i0, m_even.data(), source);
    }
    if (sts == LT_STS_Success)
        sts = FillHighLine(i0, m_high.data(), source);
    if (sts != LT_STS_Success)
        return sts;
    int const hi = m_lowCount;
    for (unsigned short b = 0; b < m_bands; ++b) {
        // The low and high halves are updated separately so that the unset mirrored columns are
        // skipped in each.
        updateEven(m_even[b], m_odd[b], m_high[b], 0, m_lowReal);
        updateEven(m_even[b] + hi, m_odd[b] + hi, m_high[b] + hi, m_highFirst, m_highLast + 1);
    }
    // Set after all reads have succeeded, so a failed start is not taken for a primed segment.
    m_started = true;
    m_nextPair = i0;
    return LT_STS_Success;
}

// Produces rows 2i and 2i + 1 from low lines i and i + 1 and high lines i and i + 1. The vertical
// step runs first, then the horizontal one, and the lower lines are carried over to the next pair.
LT_STATUS PipeSeg::PushPullXform(MG3LineSource const& source)
{
    int const i = m_nextPair;
    int const n = m_rowsSup.size;
    int const hi = m_lowCount;
    if (2 * i + 1 >= n || 2 * i >= m_rowsSup.regionLast) {
        // The last row of an odd height, or the region's last row is even: the even row alone.
        for (unsigned short b = 0; b < m_bands; ++b) {
            Horizontal_Transform(m_even[b]);
            SendtoImageBuffer(m_even[b], m_out[2 * b]);
        }
        m_lastProduced = 2 * i;
        ++m_nextPair;
        return LT_STS_Success;
    }
    if (2 * i + 2 >= n) {
        // Bottom of an even height: the even row below mirrors onto this one.
        for (unsigned short b = 0; b < m_bands; ++b) {
            predictOdd(m_odd[b], m_high[b], m_even[b], m_even[b], 0, m_lowReal);
            predictOdd(m_odd[b] + hi, m_high[b] + hi, m_even[b] + hi, m_even[b] + hi, m_highFirst, m_highLast + 1);
        }
    } else {
        LT_STATUS sts = FillLowLine(i + 1, m_evenNext.data(), source);
        if (sts == LT_STS_Success)
            sts = FillHighLine(i + 1, m_highNext.data(), source);
        if (sts != LT_STS_Success)
            return sts;
        for (unsigned short b = 0; b < m_bands; ++b) {
            // The even row below must be finished before the odd row between the two is predicted
            // from it.
            updateEven(m_evenNext[b], m_high[b], m_highNext[b], 0, m_lowReal);
            updateEven(m_evenNext[b] + hi, m_high[b] + hi, m_highNext[b] + hi, m_highFirst, m_highLast + 1);
            predictOdd(m_odd[b], m_high[b], m_even[b], m_evenNext[b], 0, m_lowReal);
            predictOdd(m_odd[b] + hi, m_high[b] + hi, m_even[b] + hi, m_evenNext[b] + hi, m_highFirst,
                       m_highLast + 1);
        }
    }
    // The horizontal step works in place, so it must wait until the odd row has been predicted
    // from the vertically transformed even row. m_evenNext stays untransformed here, because the
    // next pair still needs it as vertical input.
    for (unsigned short b = 0; b < m_bands; ++b) {
        Horizontal_Transform(m_even[b]);
        Horizontal_Transform(m_odd[b]);
        SendtoImageBuffer(m_even[b], m_out[2 * b]);
        SendtoImageBuffer(m_odd[b], m_out[2 * b + 1]);
    }
    // Pointers are exchanged, not samples: the next lines become the current ones, and the used
    // buffers are refilled by the following pair.
    m_even.swap(m_evenNext);
    m_high.swap(m_highNext);
    m_lastProduced = 2 * i + 1;
    ++m_nextPair;
    return LT_STS_Success;
}

// Fills the mirrored columns at the left and right ends of one row, which the Fill methods leave
// unset. It must run before the horizontal lifting overwrites the samples it copies.
void PipeSeg::Vertical_Boundaries(int* row) const
{
    int* lo = row;
    int* hi = row + m_lowCount;
    int const n = m_cols.size;
    int const p0 = m_cols.first;
    // With zero high neighbours the single low sample passes through the lifting unchanged.
    if (n < 2) {
        // One sample: there is no high-pass neighbour to mirror.
        hi[0] = 0;
        hi[m_highCount - 1] = 0;
        return;
    }
    // Maps a position to its slot in either half. With the range starting at 3, position 4 is low
    // slot 0 and position 5 is high slot 1.
    auto at = [&](int pos) -> int& { return (pos & 1) != 0 ? hi[(pos - p0) >> 1] : lo[(pos - p0) >> 1]; };
    if (m_cols.leftReflect)
        at(-1) = at(mirrorPipe(-1, n));
    // In size 6, position 6 copies 4 and 7 copies 3. The mirrored low at 6 then goes through the
    // same update as the one at 4, so the high at 5 sees equal neighbours. The loop does nothing
    // when the range ends inside the level.
    for (int pos = n; pos <= m_cols.last; ++pos)
        at(pos) = at(mirrorPipe(pos, n));
}

void PipeSeg::Horizontal_Transform(int* row) const
{
    Vertical_Boundaries(row);
    // The halves do not overlap; saying so (and keeping the counts in locals) lets both loops
    // vectorise.
    int const lowCount = m_lowCount;
    int const highCount = m_highCount;
    int* __restrict lo = row;
    int* __restrict hi = row + lowCount;
    // Slot t of the low half lies between high slots t and t + 1, because the row begins with a
    // high sample.
    for (int t = 0; t < lowCount; ++t)
        lo[t] = wrapSub(lo[t], roundQuarter(wrapAdd(hi[t], hi[t + 1])));
    // The first and last high samples have a single low neighbour in the row and lie outside the
    // region, so they are left as they are.
    for (int t = 1; t < highCount - 1; ++t)
        hi[t] = wrapAdd(hi[t], roundHalf(wrapAdd(lo[t - 1], lo[t])));
}

// Interleaves the two halves into consecutive columns regionFirst..regionLast, dropping the extra
// positions at both ends.
void PipeSeg::SendtoImageBuffer(int const* row, int* out) const
{
    // Position x is low (even) or high (odd); both halves index it as (x - first) >> 1.
    int const* lo = row;
    int const* hi = row + m_lowCount;
    int const p0 = m_cols.first;
    int x = m_cols.regionFirst;
    int const b = m_cols.regionLast;
    // An odd first column is written alone so that the pairs start on a low sample. For region
    // 5..8 in a range from 3, this writes 5, the loop writes 6 and 7, and the last test writes 8.
    if ((x & 1) != 0) {
        *out++ = hi[(x - p0) >> 1];
        ++x;
    }
    int const pairs = (b - x + 1) / 2;
    int const* l = lo + ((x - p0) >> 1);
    int const* h = hi + ((x + 1 - p0) >> 1);
    for (int t = 0; t < pairs; ++t) {
        out[2 * t] = l[t];
        out[2 * t + 1] = h[t];
    }
    x += 2 * pairs;
    if (x <= b)
        out[2 * pairs] = l[pairs];
}

} // namespace DororoDire
