// Bit-plane decoding of one MG3 subblock: planes in, signed wavelet coefficients out.
#include "mrsid/MG3SubblockDecode.h"

#include "mrsid/MG3ContextTables.h"
#include "mrsid/MG3SubblockLocator.h"
#include "mrsid/lt_math.h"
#include "mrsid/lt_utilException.h"
#include "mrsid/mg3_imageInfo.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

namespace DororoDire {

namespace {

// One axis of the coded rectangle: the band's coefficients that reach the support, relative to
// the subblock and clipped to it.
void codedRange(int level, bool high, int n, int lo, int hi, long long start, int length, int& first, int& last)
{
    int f = 0;
    int l = 0;
    MG3SubblockLocator::relevantCoefs1(level, high, n, lo, hi, f, l);
    // Moves the band range into subblock coordinates and clips it. For start 128, length 64 and a
    // band range of 100..150 this gives 0..22.
    long long const a = std::max(0LL, f - start);
    long long const b = std::min(static_cast<long long>(length) - 1, l - start);
    if (b < a) {
        // An empty range is written as 1..0, so loops from first to last do not run and a test for
        // last < first finds it.
        first = 1;
        last = 0;
    } else {
        first = static_cast<int>(a);
        last = static_cast<int>(b);
    }
}

// A coefficient turned significant: its own bit and the edge neighbours' significance and sign
// bits (the neighbour's view: the west neighbour sees it to its east).
inline void markSignificant(unsigned int* p, int ss, bool negative)
{
    *p |= 1u << 13;
    // Bits 4 to 7 of a state word say that the east, west, north or south neighbour is
    // significant, and bits 8 to 11 in the same order that it is positive. Together they form the
    // 8-bit index into the sign tables.
    p[-1] |= negative ? 1u << 4 : (1u << 4) | (1u << 8);
    p[1] |= negative ? 1u << 5 : (1u << 5) | (1u << 9);
    p[-ss] |= negative ? 1u << 7 : (1u << 7) | (1u << 11);
    p[ss] |= negative ? 1u << 6 : (1u << 6) | (1u << 10);
}

// Only arithmetic passes tell the diagonal neighbours.
inline void markDiagonals(unsigned int* p, int ss)
{
    // Bits 0 to 3 join the edge bits 4 to 7 in the low byte, which is the index into the
    // significance and refinement tables.
    p[-ss - 1] |= 1u << 0;
    p[-ss + 1] |= 1u << 1;
    p[ss - 1] |= 1u << 2;
    p[ss + 1] |= 1u << 3;
}

} // namespace

SubblockImageInfo::SubblockImageInfo(Geometry const& g, unsigned char subband, unsigned int subblock)
    : m_numBands(g.bands), m_subband(subband), m_subblock(subblock), m_width(g.subblockWidth),
      m_height(g.subblockHeight), m_subblockType(g.subblockType)
{
    // Subbands from 1 on come in groups of four per level, and subband 0 shares the level of the
    // first group. With 5 levels and no scale offset, subband 7 gives (7 - 1) >> 2 = 1 and so
    // level 4; it is odd, hence low-pass in x, and (6 >> 1) % 2 = 1 makes it high-pass in y.
    int const u = std::max<int>(subband, 1);
    int const level = static_cast<int>(g.levels) - ((u - 1) >> 2) - g.scaleOffset;
    bool const xHigh = subband != 0 && subband % 2 == 0;
    bool const yHigh = ((u - 1) >> 1) % 2 == 1;
    // The image size is brought down by the scale offset to match the support and the level, which
    // are counted from there.
    int const n = LTMath::projectImageDimension(LTMath::clampToInt32(g.width), g.scaleOffset);
    int const m = LTMath::projectImageDimension(LTMath::clampToInt32(g.height), g.scaleOffset);
    // Held in 64 bits so that column and row times size cannot overflow an int.
    long long const size = g.subblockSize;
    codedRange(level, xHigh, n, g.support.x0, g.support.x1, g.column * size, m_width, m_codedX0, m_codedX1);
    codedRange(level, yHigh, m, g.support.y0, g.support.y1, g.row * size, m_height, m_codedY0, m_codedY1);
}

namespace {

SubblockImageInfo::Geometry geometryOf(MG3ImageInfo const& info, unsigned char subband, unsigned int subblock)
{
    SubblockImageInfo::Geometry g{};
    g.levels = info.getNumLevels();
    g.scaleOffset = info.getScaleOffset();
    g.width = info.getWidth();
    g.height = info.getHeight();
    g.support = info.getSupport();
    g.subblockSize = info.getSubblockSize();
    info.getSubblockRowCol(subband, subblock, g.row, g.column);
    info.getSubblockWidthHeight(subband, subblock, g.subblockWidth, g.subblockHeight);
    g.bands = info.getNumBands();
    g.subblockType = static_cast<int>(info.getSubblockType());
    return g;
}

} // namespace

SubblockImageInfo::SubblockImageInfo(MG3ImageInfo const& info, unsigned char subband, unsigned int subblock)
    : SubblockImageInfo(geometryOf(info, subband, subblock), subband, subblock)
{
}

// The state array has two guard cells on each side, hence width + 4 and height + 4. Marking
// neighbours of an edge coefficient therefore stays inside the array without bounds tests.
// Coefficient (x, y) has its state at row y + 2, column x + 2.
Subblock::Subblock(SubblockImageInfo const& info)
    : m_subband(info.m_subband), m_subblock(info.m_subblock), m_width(info.m_width), m_height(info.m_height),
      m_numBands(info.m_numBands), m_stateStride(info.m_width + 4), m_codedX0(info.m_codedX0),
      m_codedX1(info.m_codedX1), m_codedY0(info.m_codedY0), m_codedY1(info.m_codedY1), m_rows(nullptr),
      m_rowStride(info.m_width), m_row(0), m_band(0), m_plane(0), m_mask(0x80000000u),
      m_bandWords(static_cast<std::size_t>(info.m_width + 4) * (info.m_height + 4))
{
    try {
        // First 31 with last 0 stands for a band without planes, since last lies below first.
        m_firstPlane.assign(m_numBands, 31);
        m_lastPlane.assign(m_numBands, 0);
        // The states are cleared here and not in decode(), so each decode needs a freshly built
        // object.
        m_states.assign(m_bandWords * m_numBands, 0u);
    } catch (std::bad_alloc const&) {
        throw LTUtilException(LT_STS_OutOfMemory);
    } catch (std::length_error const&) {
        // A vector throws this instead of bad_alloc when the requested size exceeds its maximum;
        // callers see one status for both.
        throw LTUtilException(LT_STS_OutOfMemory);
    }
    // High-pass across x only swaps the roles of the axes; high-pass across both counts diagonals.
    int const kind = m_subband == 0 ? 0 : (m_subband - 1) % 4;
    m_sigTable = kind == 1   ? MG3ContextTables::hl_sig_cntxt
                 : kind == 3 ? MG3ContextTables::hh_sig_cntxt
                             : MG3ContextTables::ll_sig_cntxt;
}

Subblock::~Subblock() = default;

void Subblock::resetPosition() { m_row = m_codedY0; }

// Keeps the mask in step with the plane: plane p has the mask 1 << (31 - p), so plane 1 is
// 0x40000000 and plane 31 is 1. Stepping past 31 leaves the mask 0.
void Subblock::next_plane(unsigned short band)
{
    m_band = band;
    ++m_plane;
    m_mask >>= 1;
    resetPosition();
}

unsigned char Subblock::min_first_plane() const
{
    unsigned char m = 32;
    for (unsigned char p : m_firstPlane)
        m = std::min(m, p);
    return m;
}

// Moves to the next band and restarts at the lowest first plane of all bands; decode_plane_no_dpcm
// then skips ahead to the band's own. Past the last band only the band number changes, which ends
// the loop in decode().
void Subblock::next_component()
{
    ++m_band;
    if (m_band >= m_numBands)
        return;
    m_plane = min_first_plane();
    // The first plane is 32 when no band has data, and the shift count would then be negative, so
    // the mask becomes 0 instead.
    m_mask = m_plane < 32 ? 1u << (31 - m_plane) : 0u;
    resetPosition();
}

// The passes only OR bits into the output, so it must start at zero; this also settles bands
// without data and coefficients outside the coded rectangle. Padding between width and stride is
// not touched.
void Subblock::zero()
{
    for (unsigned short b = 0; b < m_numBands; ++b)
        for (int y = 0; y < m_height; ++y)
            std::memset(m_rows[b] + static_cast<long long>(y) * m_rowStride, 0, sizeof(int) * m_width);
}

// Turns the sign-and-magnitude words left by the passes into ordinary signed integers, moving
// truncated magnitudes to the middle of their interval. It must run exactly once, after all
// planes.
void Subblock::correct()
{
    if (m_codedX1 < m_codedX0 || m_codedY1 < m_codedY0)
        return;
    for (unsigned short b = 0; b < m_numBands; ++b) {
        unsigned char const first = m_firstPlane[b];
        unsigned char const last = m_lastPlane[b];
        // With plane 31 decoded the magnitude is exact and needs no offset.
        bool const halfStep = last >= first && last != 31;
        // Half the step of the last plane decoded; wrapping arithmetic keeps damaged data defined.
        unsigned int const w = halfStep ? 1u << (30 - last) : 0u;
        for (int y = m_codedY0; y <= m_codedY1; ++y) {
            unsigned int* row = reinterpret_cast<unsigned int*>(m_rows[b] + static_cast<long long>(y) * m_rowStride);
            for (int x = m_codedX0; x <= m_codedX1; ++x) {
                unsigned int v = row[x];
                bool const negative = (v & kSign) != 0;
                v &= 0x7FFFFFFFu;
                // For last plane 28 the step is 8 and w is 4, so a magnitude of 40 becomes 44 at
                // odd positions and 43 at even ones. Zero stays zero, since it has no known sign.
                if (halfStep && v != 0)
                    v += ((x + static_cast<long long>(y) * m_width) & 1) != 0 ? w : w - 1;
                row[x] = negative ? 0u - v : v;
            }
        }
    }
}

SubblockDecode::SubblockDecode(SubblockImageInfo const& info) : Subblock(info) {}

void SubblockDecode::decode(MG3PlaneData const* planes, int** rows) { decode(planes, rows, m_width); }

// rows holds one pointer per band, and stride counts ints, not bytes. The buffers are borrowed for
// the duration of the call. Each band is decoded through all its planes before the next one
// starts.
void SubblockDecode::decode(MG3PlaneData const* planes, int** rows, int stride)
{
    m_rows = rows;
    m_rowStride = stride;
    zero();
    for (unsigned short b = 0; b < m_numBands; ++b) {
        MG3PlaneData const* band = planes + static_cast<std::size_t>(b) * 32;
        // Slot 0 would put a magnitude bit into the sign.
        int first = 1;
        // Finds the first unbroken run of planes with data; anything behind a gap is ignored.
        // Planes 5, 6, 7 and 9 give first 5 and last 7. Without data first is 32 and last 31,
        // which the later last >= first tests reject.
        while (first < 32 && (band[first].flags & MG3PlaneData::kDataPresent) == 0)
            ++first;
        int last = 31;
        if (first < 32) {
            last = first;
            while (last + 1 < 32 && (band[last + 1].flags & MG3PlaneData::kDataPresent) != 0)
                ++last;
        }
        m_firstPlane[b] = static_cast<unsigned char>(first);
        m_lastPlane[b] = static_cast<unsigned char>(last);
    }
    bool const empty = m_codedX1 < m_codedX0 || m_codedY1 < m_codedY0;
    m_band = 0;
    m_plane = 1;
    m_mask = 0x40000000u;
    resetPosition();
    LTMQDecoder decoder;
    while (m_band < m_numBands) {
        unsigned short const b = m_band;
        if (!empty && m_lastPlane[b] >= m_firstPlane[b]) {
            // Contexts adapt across the planes of one band but start afresh for each band, so
            // bands do not influence each other.
            decoder.resetContexts();
            MG3ComponentData const component = {planes + static_cast<std::size_t>(b) * 32, m_firstPlane[b],
                                                m_lastPlane[b]};
            decode_plane_no_dpcm(decoder, &component);
            while (m_plane < 32)
                next_plane(b);
        }
        next_component();
    }
    correct();
    m_rows = nullptr;
}

// Planes must go in ascending order, since each pass builds on the significance states and
// contexts left by the one before.
bool SubblockDecode::decode_plane_no_dpcm(LTMQDecoder& decoder, MG3ComponentData const* component)
{
    unsigned short const b = m_band;
    unsigned char const last = std::min<unsigned char>(component->lastPlane, 31);
    while (m_plane < component->firstPlane && m_plane < 32)
        next_plane(b);
    // The test against last comes first and keeps the index within the 32 slots.
    while (m_plane <= last && (component->planes[m_plane].flags & MG3PlaneData::kDataPresent) != 0) {
        if (!decode_plane_no_dpcm_plane(decoder, component->planes[m_plane]))
            return false;
        next_plane(b);
    }
    return true;
}

bool SubblockDecode::decode_plane_no_dpcm_plane(LTMQDecoder& decoder, MG3PlaneData const& plane)
{
    // Each plane picks its own coding. Both passes share the mask and the states, so raw and
    // arithmetic planes can mix within a band.
    if ((plane.flags & MG3PlaneData::kRaw) != 0)
        passRaw(plane);
    else
        passArithmetic(decoder, plane);
    return true;
}

void SubblockDecode::passArithmetic(LTMQDecoder& decoder, MG3PlaneData const& plane)
{
    unsigned int const size = plane.data == nullptr ? 0u : plane.size;
    // Each plane is a code word of its own: the registers restart here while the adapted contexts
    // carry on.
    decoder.start(plane.data, size);
    MQReservoirRegisters r;
    r.load(decoder.m_state);
    // The contexts as single pointers for the pass, written back at its end.
    MQContextState const* const table = mqContextStates();
    MQContextState const* cx[LTMQDecoder::kContexts];
    // The table holds two entries per index, one for each MPS value: index 5 with MPS 1 is entry
    // 11. The write-back at the end splits the offset again, 11 >> 1 = 5 and 11 & 1 = 1.
    for (int i = 0; i < LTMQDecoder::kContexts; ++i)
        cx[i] = table + 2 * decoder.m_index[i] + decoder.m_mps[i];
    unsigned char const* const sig = m_sigTable;
    unsigned int const m = m_mask;
    int const ss = m_stateStride;
    unsigned int* const states = stateOf(m_band);
    // A coefficient with no significant neighbour decides in the quiet context.
    unsigned int const quietMask = kSignificant | 0xFFu;
    int const quiet = sig[0];
    int const lastX = m_codedX1;
    for (int y = m_codedY0; y <= m_codedY1; ++y) {
        unsigned int* out = reinterpret_cast<unsigned int*>(m_rows[m_band] + static_cast<long long>(y) * m_rowStride);
        unsigned int* s = states + static_cast<std::size_t>(y + 2) * ss + 2;
        int quietEnd = -1; // end of the known run of quiet coefficients in this row
        for (int x = m_codedX0; x <= lastX; ++x) {
            // The shortcut needs MPS 0, because only then does an MPS decision mean that the
            // coefficient stays insignificant.
            if ((s[x] & quietMask) == 0 && cx[quiet]->mps == 0) {
                // A run of quiet coefficients: while the interval stays above half and the code
                // register above Qe, each decision is the MPS (0) with no renormalisation and no
                // state change, so k of them settle with one division.
                if (x >= quietEnd) {
                    // The end of the run is remembered, so a run cut short by the interval is not
                    // scanned again.
                    quietEnd = x + 1;
                    while (quietEnd <= lastX && (s[quietEnd] & quietMask) == 0)
                        ++quietEnd;
                }
                unsigned int const q = cx[quiet]->qe;
                // The number of decisions that fit before a full decode is needed. With A =
                // 0xF000, Qe = 0x1000 and a large C, 0x7000 / 0x1000 gives 7, which leaves A at
                // exactly 0x8000.
                unsigned int const room = std::min(r.A & 0x7FFFu, r.C) / q;
                unsigned int const run = static_cast<unsigned int>(quietEnd - x);
                if (run <= room) {
                    r.A -= run * q;
                    r.C -= run * q;
                    // One short of the end, because the loop's own increment follows.
                    x = quietEnd - 1;
                    continue;
                }
                r.A -= room * q;
                r.C -= room * q;
                // Since room is smaller than run, x still points at a quiet coefficient within the
                // row, and that one goes through the normal decode below.
                x += static_cast<int>(room);
            }
            unsigned int& st = s[x];
            if ((st & kSignificant) != 0) {
                // The first refinement picks its context from the neighbours; later ones share
                // context 16.
                int const c = (st & kRefined) != 0 ? 16 : MG3ContextTables::mag_refine_cntxt[st & 0xFF];
                st |= kRefined;
                if (r.decode(cx[c]) != 0)
                    out[x] |= m;
                continue;
            }
            if (r.decode(cx[sig[st & 0xFF]]) == 0)
                continue;
            quietEnd = -1; // the east neighbour is no longer quiet
            unsigned int const signMask = (st >> 4) & 0xFF;
            int const scx = MG3ContextTables::sign_cntxt[signMask];
            // The coded bit tells whether the sign differs from the one predicted by the
            // neighbours: with a prediction of 1, a decoded 0 means negative.
            bool const negative = r.decode(cx[scx]) != MG3ContextTables::est_sign[signMask];
            out[x] |= m | (negative ? kSign : 0u);
            // Takes effect at once, so coefficients further on in the same pass already see this
            // one. The scan order therefore cannot be changed.
            markSignificant(&st, ss, negative);
            markDiagonals(&st, ss);
        }
    }
    for (int i = 0; i < LTMQDecoder::kContexts; ++i) {
        int const k = static_cast<int>(cx[i] - table);
        decoder.m_index[i] = static_cast<unsigned char>(k >> 1);
        decoder.m_mps[i] = static_cast<unsigned char>(k & 1);
        decoder.m_qe[i] = static_cast<unsigned short>(cx[i]->qe);
    }
    // The code word ends with the pass: its registers are not kept.
    decoder.clearData();
}

void SubblockDecode::passRaw(MG3PlaneData const& plane)
{
    unsigned char const* const bytes = plane.data;
    // Past its bytes a raw plane reads zero bits.
    unsigned long long const bitCount = bytes == nullptr ? 0 : 8ull * plane.size;
    unsigned long long at = 0;
    auto nextBit = [&]() -> unsigned int {
        if (at >= bitCount)
            return 0;
        // Bits are taken from the top of each byte: position 10 is in byte 1, shifted down by 5.
        unsigned int const bit = (bytes[at >> 3] >> (7 - (at & 7))) & 1u;
        ++at;
        return bit;
    };
    unsigned int const m = m_mask;
    int const ss = m_stateStride;
    unsigned int* const states = stateOf(m_band);
    for (int y = m_codedY0; y <= m_codedY1; ++y) {
        unsigned int* out = reinterpret_cast<unsigned int*>(m_rows[m_band] + static_cast<long long>(y) * m_rowStride);
        unsigned int* s = states + static_cast<std::size_t>(y + 2) * ss + 2;
        for (int x = m_codedX0; x <= m_codedX1; ++x) {
            unsigned int& st = s[x];
            if ((st & kSignificant) != 0) {
                // Set here too, so that a later arithmetic plane knows the first refinement is
                // over.
                st |= kRefined;
                if (nextBit() != 0)
                    out[x] |= m;
                continue;
            }
            if (nextBit() == 0)
                continue;
            unsigned int const signMask = (st >> 4) & 0xFF;
            // The sign is coded against the same prediction as in the arithmetic pass, only
            // without a context.
            bool const negative = nextBit() != MG3ContextTables::est_sign[signMask];
            out[x] |= m | (negative ? kSign : 0u);
            markSignificant(&st, ss, negative);
        }
    }
}

} // namespace DororoDire
