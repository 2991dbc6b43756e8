// Strips of an MG3 image region from the lifting pipe, clamped and interleaved.
#include "mrsid/MG3PipelinedWaveletDecoder.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace DororoDire {

namespace {

// Turns the rows a lifting pipe delivers as separate int bands into strips of clamped,
// pixel-interleaved samples. Data goes from the pipe into an int buffer of two rows per band, and
// from there through copyBuffer into one strip buffer. The pipe moves downwards, so decodeStrip
// keeps the rows decoded beyond the current strip and moves them to the front of the buffer for
// the next one. The sample type fixes the row size, so setPostProcParms has to come before
// doStripHeightPrep allocates, and begin must have supplied the int rows by then.
int sampleBytes(MG3DataType type)
{
    switch (static_cast<unsigned int>(type)) {
    case PipelinedWaveletDecoder::kUint8:
    case PipelinedWaveletDecoder::kSint8:
        return 1;
    case PipelinedWaveletDecoder::kUint16:
    case PipelinedWaveletDecoder::kSint16:
        return 2;
    default:
        return 0;
    }
}

} // namespace

// The source is held by reference and must outlive the decoder. A last decoded row of y0 - 1
// stands for nothing decoded yet.
PipelinedWaveletDecoder::PipelinedWaveletDecoder(LTIGeomRect<int, true> const& rect, unsigned short bands,
                                                 MG3LineSource const& source)
    : m_source(source), m_clampMin(0), m_clampMax(0), m_stripHeight(0), m_type(MG3_DATATYPE_INVALID), m_rect(rect),
      m_bands(bands), m_rowsPerFill(2), m_bufferRows(0), m_firstRowHeld(rect.y0), m_lastRowDecoded(rect.y0 - 1),
      m_stripBytes(0), m_extraBytes(0)
{
}

PipelinedWaveletDecoder::~PipelinedWaveletDecoder() = default;

PipelinedWaveletDecoder* PipelinedWaveletDecoder::create(LTIGeomRect<int, true> const& rect, unsigned char levels,
                                                         int height, int width, unsigned short bands,
                                                         signed char levelOffset, MG3LineSource const& source)
{
    std::unique_ptr<PipelinedWaveletDecoder> d(new (std::nothrow) PipelinedWaveletDecoder(rect, bands, source));
    if (!d)
        return nullptr;
    // Pipe::create with a level count returns null for 0 levels, so that case needs the overload
    // without levels.
    d->m_pipe.reset(levels == 0 ? Pipe::create(height, width, levelOffset, bands, rect)
                                : Pipe::create(levels, height, width, bands, rect, levelOffset));
    if (!d->m_pipe)
        return nullptr;
    return d.release();
}

// An unsupported type is accepted here with the full int range; doStripHeightPrep is what rejects
// it.
void PipelinedWaveletDecoder::setPostProcParms(int min, int max, MG3DataType type)
{
    m_type = type;
    int lo = std::numeric_limits<int>::min();
    int hi = std::numeric_limits<int>::max();
    switch (static_cast<unsigned int>(type)) {
    case kUint8: lo = 0; hi = 255; break;
    case kSint8: lo = -128; hi = 127; break;
    case kUint16: lo = 0; hi = 65535; break;
    case kSint16: lo = -32768; hi = 32767; break;
    default: break;
    }
    // A range that a damaged header puts beyond the type would otherwise wrap in the conversion.
    m_clampMin = std::min(std::max(min, lo), hi);
    // Both limits are forced into the type's range, so the cast in clampTo keeps the value: kUint8
    // with -5 and 300 gives 0 and 255.
    m_clampMax = std::max(std::min(max, hi), lo);
}

// Yields 0 until a supported type is set. A region 100 columns wide with 3 bands of kUint16 gives
// 100 * 3 * 2 = 600.
std::size_t PipelinedWaveletDecoder::rowBytes() const
{
    return static_cast<std::size_t>(m_rect.x1 - m_rect.x0 + 1) * m_bands * static_cast<std::size_t>(sampleBytes(m_type));
}

LT_STATUS PipelinedWaveletDecoder::begin()
{
    std::size_t const width = static_cast<std::size_t>(m_rect.x1 - m_rect.x0 + 1);
    m_rows.reset(new (std::nothrow) int[2 * width * m_bands]);
    m_rowPointers.reset(new (std::nothrow) int*[m_bands]);
    if (!m_rows || !m_rowPointers)
        return LT_STS_MG3_OutOfMemory;
    // Each band owns two consecutive rows, so band b starts at b * 2 * width and its second row
    // lies width further on, which is the stride handed to fillPipe.
    for (unsigned short b = 0; b < m_bands; ++b)
        m_rowPointers[b] = m_rows.get() + static_cast<std::size_t>(b) * 2 * width;
    return LT_STS_Success;
}

LT_STATUS PipelinedWaveletDecoder::doStripHeightPrep()
{
    if (sampleBytes(m_type) == 0)
        return LT_STS_MG3_NotSupported;
    if (!m_rows || !m_pipe || m_stripHeight <= 0)
        return LT_STS_MG3_InvalidRequest;
    // A strip of H rows can need H + 2: one row of lookahead, and one more because rows come in
    // pairs. The buffer therefore always has room for the overshoot.
    m_bufferRows = m_stripHeight + 3;
    m_buffer.reset(new (std::nothrow) char[static_cast<std::size_t>(m_bufferRows) * rowBytes()]);
    if (!m_buffer)
        return LT_STS_MG3_OutOfMemory;
    m_firstRowHeld = m_rect.y0;
    m_lastRowDecoded = m_rect.y0 - 1;
    m_stripBytes = 0;
    m_extraBytes = 0;
    // An even y0 gives two rows (4 | 1 = 5) and an odd y0 one (5 | 1 = 5), so the last decoded row
    // is odd unless the region ends first.
    int const last = std::min(m_rect.y0 | 1, m_rect.y1);
    LT_STATUS const sts = decodeALittleStrip(m_rect.y0, last, 0);
    if (sts != LT_STS_Success)
        return sts;
    m_lastRowDecoded = last;
    return LT_STS_Success;
}

// With strips of 4 rows from y0 = 0, the preparation has left rows 0 and 1. Strip 0..3 then fills
// 2..3 and 4..5, keeping 4 and 5 as extra; strip 4..7 moves these to the front and fills 6..7 and
// 8..9. The returned pointer belongs to the decoder, and the next call overwrites its rows.
LT_STATUS PipelinedWaveletDecoder::decodeStrip(LTIGeomRect<int, true> const& rect, char*& out)
{
    if (!m_buffer || !m_rows || !m_pipe)
        return LT_STS_MG3_InvalidRequest;
    if (rect.x0 != m_rect.x0 || rect.x1 != m_rect.x1 || rect.y0 != m_firstRowHeld || rect.y1 < rect.y0 ||
        rect.y1 > m_rect.y1 || rect.y1 - rect.y0 + 1 > m_stripHeight)
        return LT_STS_MG3_InvalidRequest;
    std::size_t const rb = rowBytes();
    // On the first strip m_stripBytes is 0 and the prepared rows already lie at the front. Later
    // the ranges may overlap, hence memmove.
    if (m_extraBytes > 0 && m_stripBytes > 0)
        std::memmove(m_buffer.get(), m_buffer.get() + m_stripBytes, m_extraBytes);
    // Decoding runs one row past the strip, except at the bottom of the region.
    int const target = std::min(rect.y1 + 1, m_rect.y1);
    while (m_lastRowDecoded < target) {
        int const first = m_lastRowDecoded + 1;
        int const last = std::min(m_lastRowDecoded + m_rowsPerFill, m_rect.y1);
        int const at = first - m_firstRowHeld;
        // Guards the buffer when setStripHeight raised the height after the buffer was allocated.
        if (last - m_firstRowHeld + 1 > m_bufferRows)
            return LT_STS_MG3_InvalidRequest;
        LT_STATUS const sts = decodeALittleStrip(first, last, at);
        if (sts != LT_STS_Success)
            return sts;
        m_lastRowDecoded = last;
    }
    m_stripBytes = static_cast<std::size_t>(rect.y1 - rect.y0 + 1) * rb;
    m_extraBytes = static_cast<std::size_t>(m_lastRowDecoded - rect.y1) * rb;
    m_firstRowHeld = rect.y1 + 1;
    out = m_buffer.get();
    return LT_STS_Success;
}

// Asks the pipe for at most two rows, the capacity of m_rows. Each call advances the pipe, so
// first must directly follow the last row fetched.
LT_STATUS PipelinedWaveletDecoder::decodeALittleStrip(int first, int last, int at)
{
    int const rows = last - first + 1;
    int const width = m_rect.x1 - m_rect.x0 + 1;
    LT_STATUS const sts = m_pipe->fillPipe(rows, m_rowPointers.get(), width, m_source);
    if (sts != LT_STS_Success)
        return sts;
    switch (static_cast<unsigned int>(m_type)) {
    case kUint8: copyBuffer<unsigned char>(rows, at); break;
    case kSint8: copyBuffer<signed char>(rows, at); break;
    case kUint16: copyBuffer<unsigned short>(rows, at); break;
    case kSint16: copyBuffer<short>(rows, at); break;
    default: return LT_STS_MG3_NotSupported;
    }
    return LT_STS_Success;
}

namespace {

template <typename T>
inline T clampTo(int v, int lo, int hi)
{
    return static_cast<T>(v < lo ? lo : (v > hi ? hi : v));
}

// One row of N interleaved bands; N known at compile time lets the loop vectorise.
template <typename T, int N>
void interleaveRow(int const* const* in, T* out, std::size_t width, int lo, int hi)
{
    for (std::size_t c = 0; c < width; ++c)
        for (int b = 0; b < N; ++b)
            out[c * N + b] = clampTo<T>(in[b][c], lo, hi);
}

// Handles a band count known only at run time, going band by band and writing every bands-th
// sample: with 5 bands, band 2 lands at 2, 7, 12.
template <typename T>
void interleaveDecodedRow(int const* const* in, T* out, std::size_t width, unsigned short bands, int lo, int hi)
{
    for (unsigned short b = 0; b < bands; ++b) {
        int const* src = in[b];
        T* o = out + b;
        for (std::size_t c = 0; c < width; ++c)
            o[c * bands] = clampTo<T>(src[c], lo, hi);
    }
}

} // namespace

template <typename T>
void PipelinedWaveletDecoder::copyBuffer(int rows, int at)
{
    std::size_t const width = static_cast<std::size_t>(m_rect.x1 - m_rect.x0 + 1);
    T* out = reinterpret_cast<T*>(m_buffer.get()) + static_cast<std::size_t>(at) * width * m_bands;
    // Up to four bands fit this array and take the fixed-size loops; larger counts build a vector
    // of row pointers instead.
    int const* in[4];
    for (int r = 0; r < rows; ++r) {
        T* o = out + static_cast<std::size_t>(r) * width * m_bands;
        int const* const* rowIn = m_rowPointers.get();
        if (m_bands <= 4) {
            for (unsigned short b = 0; b < m_bands; ++b)
                in[b] = m_rowPointers[b] + static_cast<std::size_t>(r) * width;
            rowIn = in;
        }
        switch (m_bands) {
        case 1: interleaveRow<T, 1>(rowIn, o, width, m_clampMin, m_clampMax); break;
        case 2: interleaveRow<T, 2>(rowIn, o, width, m_clampMin, m_clampMax); break;
        case 3: interleaveRow<T, 3>(rowIn, o, width, m_clampMin, m_clampMax); break;
        case 4: interleaveRow<T, 4>(rowIn, o, width, m_clampMin, m_clampMax); break;
        default: {
            std::vector<int const*> many(m_bands);
            for (unsigned short b = 0; b < m_bands; ++b)
                many[b] = m_rowPointers[b] + static_cast<std::size_t>(r) * width;
            interleaveDecodedRow<T>(many.data(), o, width, m_bands, m_clampMin, m_clampMax);
            break;
        }
        }
    }
}

// Further decodeStrip calls fail once the pipe and rows are gone, but the strip buffer stays, so
// the last strip remains readable until the decoder is destroyed.
LT_STATUS PipelinedWaveletDecoder::end()
{
    m_pipe.reset();
    m_rows.reset();
    m_rowPointers.reset();
    return LT_STS_Success;
}

} // namespace DororoDire
