// Nearest-neighbour rescaling of one row: the integer step tables and the per-width helpers.
#ifndef VELL_ROWPIXEL_H
#define VELL_ROWPIXEL_H

#include "Vell/DataModel.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Vell {

class PixelCopier;

// The step table between an input and an output count. Picking (the output not at least twice
// the input): output k takes input floor(k * in / out + 0.5), at most in - 1, and output 0 takes
// input 0. Replication (expanding): input i is repeated entry i times, the entries summing to out.
class Scaler {
public:
    Scaler();
    ~Scaler();

    Scaler(Scaler const&) = delete;
    Scaler& operator=(Scaler const&) = delete;

    // Stores the counts; builds the table (picking or replication) only when asked.
    void initialize(int inputCount, int outputCount, bool buildTable);
    // Switches to a replication table; nothing when already expanding.
    void setToExpanding();

    int inputCount() const { return mInputCount; }
    int outputCount() const { return mOutputCount; }
    bool expanding() const { return mExpanding; }
    // The output at least eight times the input.
    bool large() const { return mLarge; }
    // outputCount entries when picking, inputCount when replicating; null when not built.
    int const* table() const { return mTable; }
    double ratio() const { return mRatio; }

private:
    void buildTable();

    std::int32_t mInputCount;
    std::int32_t mOutputCount;
    bool mExpanding;
    bool mLarge;
    int* mTable;
    double mRatio;
};

// Rescales one row of a given pixel width through a Scaler's table.
class RowPixel {
public:
    virtual ~RowPixel();

    // Input and output width.
    virtual void init(int inputWidth, int outputWidth) = 0;
    virtual void setRows(unsigned char* source, unsigned char* destination) = 0;
    // Source pixel a to destination pixel b.
    virtual void copyPixel(int a, int b) = 0;
    virtual void scaleRow() = 0;

    // The member for pixels of 1 to 64 bits; null for any other width.
    static RowPixel* newRowPixel(DataModelAttributes::BitsPerPixel bitsPerPixel);

protected:
    RowPixel() = default;
    RowPixel(RowPixel const&) = delete;
    RowPixel& operator=(RowPixel const&) = delete;

    Scaler mScaler;
};

// Pixels of 8 to 64 bits, moved whole.
template <class Pixel>
class RowPixelWide : public RowPixel {
public:
    ~RowPixelWide() override;
    void init(int inputWidth, int outputWidth) override;
    void setRows(unsigned char* source, unsigned char* destination) override;
    void copyPixel(int a, int b) override;
    void scaleRow() override;

protected:
    RowPixelWide();

private:
    unsigned char* mSource;
    unsigned char* mDestination;
};

class RowPixelEight : public RowPixelWide<std::uint8_t> {
public:
    RowPixelEight();
    ~RowPixelEight() override;
};

class RowPixelSixteen : public RowPixelWide<std::uint16_t> {
public:
    RowPixelSixteen();
    ~RowPixelSixteen() override;
};

class RowPixelThirtyTwo : public RowPixelWide<std::uint32_t> {
public:
    RowPixelThirtyTwo();
    ~RowPixelThirtyTwo() override;
};

class RowPixelSixtyFour : public RowPixelWide<std::uint64_t> {
public:
    RowPixelSixtyFour();
    ~RowPixelSixtyFour() override;
};

// 1-bit pixels, most significant bit first. Bits are only ever set, so successive scaleRow calls
// after one setRows OR their rows together. When picking, an output bit is set when its input
// pixel or a neighbour within the same byte is (one neighbour, or both when reducing more than
// twice), so thin lines survive.
class RowPixelOne : public RowPixel {
public:
    RowPixelOne();
    ~RowPixelOne() override;
    void init(int inputWidth, int outputWidth) override;
    // Also clears the destination's bits.
    void setRows(unsigned char* source, unsigned char* destination) override;
    // ORs source bit a into destination bit b.
    void copyPixel(int a, int b) override;
    void scaleRow() override;

    // Per bit position p of a byte: bits p and p + 1 (6 and 7 for p = 7); bits p - 1 to p + 1.
    static unsigned char const msucBits2[8];
    static unsigned char const msucBits3[8];

private:
    void replicateRow();
    void pickRow();

    unsigned char* mSource;
    unsigned char* mDestination;
    std::unique_ptr<PixelCopier> mCopier;
    unsigned char const* mMask;
    bool mReplicating;
    // Where each input pixel's copies start in the output, plus the end.
    std::vector<std::int32_t> mStarts;
    // Per output pixel when picking: the source byte and the bits of it that set the pixel.
    std::vector<std::int32_t> mPickByte;
    std::vector<unsigned char> mPickMask;
};

} // namespace Vell

#endif
