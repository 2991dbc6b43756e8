#ifndef VELL_SUBSYSTEMS_PIXELBLITTER_ROWSHEARERS_H
#define VELL_SUBSYSTEMS_PIXELBLITTER_ROWSHEARERS_H

#include "Subsystems/PixelBlitter/BlitInterfaces.h"

#include <cstddef>

// Row shearers: the fractional part of a shear through 256-entry weight tables W, where W[v]
// is the part of byte value v that moves to the neighbouring output pixel (the callers fill
// W[v] = v * f rounded, so W[v] <= v and no result leaves 0..255).
//
// Every class follows one rule, whatever processor it is named for: the horizontal pass runs
// from the last pixel to the first with a carry that starts at 0, so the last pixel of a pass
// fades towards zero; all weights come from the source as it was, so a row may be shifted in
// place with destination = source + k pixels for any k >= 0. Bytes are computed modulo 256.

namespace PixelBlit {

// kPixelBytes bytes a pixel (1 or 4), each byte with its own lane.
template <int kPixelBytes>
struct Shear {
    // dst[i] = src[i] - W[src[i]] + W[src[i + 1]], the last pixel with nothing to its right.
    static void row(unsigned char* dst, unsigned char const* src, unsigned char const* weights, std::ptrdiff_t pixels)
    {
        unsigned char carry[kPixelBytes] = {};
        for (std::ptrdiff_t i = pixels - 1; i >= 0; --i) {
            for (int b = 0; b < kPixelBytes; ++b) {
                std::ptrdiff_t const at = i * kPixelBytes + b;
                unsigned char const value = src[at];
                unsigned char const w = weights[value];
                dst[at] = static_cast<unsigned char>(value - w + carry[b]);
                carry[b] = w;
            }
        }
    }

    // dst[i] = P - W_i[P] + carry[i] with P pixel i of rows[rowIndex[i]]; carry[i] = W_i[P].
    // Column i has its own table at weights + 256 * i.
    static void column(unsigned char* dst, unsigned char const* const* rows, int const* rowIndex,
                       unsigned char const* weights, unsigned char* carry, std::ptrdiff_t pixels)
    {
        for (std::ptrdiff_t i = 0; i < pixels; ++i) {
            unsigned char const* row = rows[rowIndex[i]];
            unsigned char const* table = weights + 256 * i;
            for (int b = 0; b < kPixelBytes; ++b) {
                std::ptrdiff_t const at = i * kPixelBytes + b;
                unsigned char const value = row[at];
                unsigned char const t = table[value];
                dst[at] = static_cast<unsigned char>(value - t + carry[at]);
                carry[at] = t;
            }
        }
    }
};

// Carry rows from the heap.
class HeapRows {
public:
    explicit HeapRows(int) {}
    void* allocate(int bytes);
    void deallocate(void* block);
};

// Carry rows from the heap, aligned to 16 bytes.
class AlignedRows {
public:
    explicit AlignedRows(int) {}
    void* allocate(int bytes);
    void deallocate(void* block);
};

// A row of up to 1024 bytes from the shearer's own buffer when the shearer's width is at most
// 1024, the request fits and the buffer is free; any other request from the heap.
class OwnBufferRows {
public:
    static constexpr int kBufferBytes = 1024;

    explicit OwnBufferRows(int width) : mServesRows(width <= kBufferBytes), mLent(false) {}
    void* allocate(int bytes);
    void deallocate(void* block);
    bool owns(void const* block) const { return block == mBuffer; }

private:
    alignas(16) unsigned char mBuffer[kBufferBytes];
    bool mServesRows;
    bool mLent;
};

template <int kPixelBytes, class Rows>
class RowShearerT : public Vell::RowShearer {
public:
    // rowBytes: the width in pixels for 8-bit rows, the row length in bytes for 32-bit rows.
    explicit RowShearerT(int rowBytes) : mRowBytes(rowBytes), mRows(rowBytes) {}

    void shearRow(unsigned char* destination, unsigned char const* source, unsigned char const* weights) override
    {
        Shear<kPixelBytes>::row(destination, source, weights, pixels());
    }

    void vshearRow(unsigned char* destination, unsigned char const** rows, int const* rowIndex,
                   unsigned char const* weights, unsigned char* carry) override
    {
        Shear<kPixelBytes>::column(destination, rows, rowIndex, weights, carry, pixels());
    }

    void* allocate(int bytes) override { return mRows.allocate(bytes); }
    void deallocate(void* block) override { mRows.deallocate(block); }

    int width() const { return mRowBytes; }
    Rows const& rows() const { return mRows; }

private:
    std::ptrdiff_t pixels() const { return mRowBytes > 0 ? mRowBytes / kPixelBytes : 0; }

    int mRowBytes;
    Rows mRows;
};

} // namespace PixelBlit

// 8-bit rows; the width is in pixels.
class EightBitRowShearer : public PixelBlit::RowShearerT<1, PixelBlit::OwnBufferRows> {
public:
    explicit EightBitRowShearer(int width);
    ~EightBitRowShearer() override;
};

class EightBitRowMMXShearer : public PixelBlit::RowShearerT<1, PixelBlit::OwnBufferRows> {
public:
    explicit EightBitRowMMXShearer(int width);
    ~EightBitRowMMXShearer() override;
};

class EightBitRowSSE2Shearer : public PixelBlit::RowShearerT<1, PixelBlit::AlignedRows> {
public:
    explicit EightBitRowSSE2Shearer(int width);
    ~EightBitRowSSE2Shearer() override;
};

// 32-bit rows; the width is the row length in bytes (pixels times 4), each byte its own lane.
class ThirtyTwoBitRowShearer : public PixelBlit::RowShearerT<4, PixelBlit::HeapRows> {
public:
    explicit ThirtyTwoBitRowShearer(int rowBytes);
    ~ThirtyTwoBitRowShearer() override;
};

class ThirtyTwoBitRowMMXShearer : public PixelBlit::RowShearerT<4, PixelBlit::HeapRows> {
public:
    explicit ThirtyTwoBitRowMMXShearer(int rowBytes);
    ~ThirtyTwoBitRowMMXShearer() override;
};

class ThirtyTwoBitRowSSE2Shearer : public PixelBlit::RowShearerT<4, PixelBlit::AlignedRows> {
public:
    explicit ThirtyTwoBitRowSSE2Shearer(int rowBytes);
    ~ThirtyTwoBitRowSSE2Shearer() override;
};

#endif
