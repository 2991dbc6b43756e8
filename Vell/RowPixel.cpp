// Step tables and the per-width row rescaling of nearest-neighbour scaling.
#include "Vell/RowPixel.h"

#include "Subsystems/PixelBlitter/BlitFactories.h"
#include "Subsystems/PixelBlitter/PixelBlits.h"
#include "Vell/ImagePixel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Vell {

// ---- Scaler -------------------------------------------------------------------------------------

Scaler::Scaler()
    : mInputCount(0), mOutputCount(0), mExpanding(false), mLarge(false), mTable(nullptr), mRatio(0.0)
{
}

Scaler::~Scaler() { delete[] mTable; }

// Can be repeated on a used Scaler: the old table is freed and each field set anew. Without
// buildTable, expanding() and large() stay false whatever the counts.
void Scaler::initialize(int inputCount, int outputCount, bool buildTable)
{
    delete[] mTable;
    mTable = nullptr;
    mInputCount = inputCount;
    mOutputCount = outputCount;
    mRatio = static_cast<double>(inputCount) / static_cast<double>(outputCount);
    mExpanding = false;
    mLarge = false;
    if (!buildTable)
        return;
    // The integer half still means at least twice: 3 to 7 expands since 7 / 2 = 3, while 3 to 5
    // gives 2 and picks.
    mExpanding = outputCount / 2 >= inputCount;
    mLarge = outputCount / 8 >= inputCount;
    this->buildTable();
}

// Relies on the counts stored by initialize. The table is indexed by input afterwards, and a
// pointer taken from table() before the switch is dangling.
void Scaler::setToExpanding()
{
    if (mExpanding)
        return;
    delete[] mTable;
    mTable = nullptr;
    mExpanding = true;
    buildTable();
}

// Overwrites mTable without freeing it, so callers delete the old table and settle mExpanding
// first.
void Scaler::buildTable()
{
    // Counts below 1 have no table.
    if (mInputCount < 1 || mOutputCount < 1)
        return;
    if (!mExpanding) {
        mTable = new int[static_cast<std::size_t>(mOutputCount)];
        mTable[0] = 0;
        for (int k = 1; k < mOutputCount; ++k) {
            // 5 to 3 has ratio 1.667: k = 1 gives floor(2.167) = 2 and k = 2 gives floor(3.833) =
            // 3, so inputs 0, 2 and 3 are taken.
            double const picked = std::floor(k * mRatio + 0.5);
            mTable[k] = picked < mInputCount - 1 ? static_cast<int>(picked) : mInputCount - 1;
        }
        return;
    }
    mTable = new int[static_cast<std::size_t>(mInputCount)];
    double const x = static_cast<double>(mOutputCount) / static_cast<double>(mInputCount);
    long long written = 0;
    for (int i = 0; i < mInputCount; ++i) {
        // Rounds the running end rather than each entry, so that rounding errors do not add up. 3
        // to 7 has ends 2, 5 and 7, hence entries 2, 3 and 2.
        long long const end = static_cast<long long>(std::floor((i + 1) * x + 0.5));
        mTable[i] = static_cast<int>(end - written);
        written = end;
    }
}

// ---- RowPixel -----------------------------------------------------------------------------------

RowPixel::~RowPixel() = default;

RowPixel* RowPixel::newRowPixel(DataModelAttributes::BitsPerPixel bitsPerPixel)
{
    switch (bitsPerPixel) {
    case DataModelAttributes::kBits1:
        return new RowPixelOne;
    case DataModelAttributes::kBits8:
        return new RowPixelEight;
    case DataModelAttributes::kBits16:
        return new RowPixelSixteen;
    case DataModelAttributes::kBits32:
        return new RowPixelThirtyTwo;
    case DataModelAttributes::kBits64:
        return new RowPixelSixtyFour;
    default:
        return nullptr;
    }
}

namespace {

// Goes through memcpy because a byte pointer into a row promises no alignment for Pixel.
template <class Pixel>
Pixel loadPixel(unsigned char const* row, int index)
{
    Pixel value;
    std::memcpy(&value, row + static_cast<std::size_t>(index) * sizeof(Pixel), sizeof(Pixel));
    return value;
}

template <class Pixel>
void storePixel(unsigned char* row, int index, Pixel value)
{
    std::memcpy(row + static_cast<std::size_t>(index) * sizeof(Pixel), &value, sizeof(Pixel));
}

// count copies of value from pixel `first` on.
template <class Pixel>
void fill(unsigned char* row, int first, Pixel value, int count)
{
    unsigned char* at = row + static_cast<std::size_t>(first) * sizeof(Pixel);
    if (count >= 8) {
        if constexpr (sizeof(Pixel) == 1)
            pixelDraw8(at, value, count);
        else if constexpr (sizeof(Pixel) == 2)
            pixelDraw16(at, value, count);
        else if constexpr (sizeof(Pixel) == 4)
            pixelDraw32(at, value, count);
        else
            pixelDraw64(at, value, count);
        return;
    }
    for (int i = 0; i < count; ++i)
        std::memcpy(at + static_cast<std::size_t>(i) * sizeof(Pixel), &value, sizeof(Pixel));
}

bool bitAt(unsigned char const* row, int index) { return (row[index >> 3] >> (7 - (index & 7))) & 1; }

} // namespace

template <class Pixel>
RowPixelWide<Pixel>::RowPixelWide() : mSource(nullptr), mDestination(nullptr)
{
}

template <class Pixel>
RowPixelWide<Pixel>::~RowPixelWide() = default;

template <class Pixel>
void RowPixelWide<Pixel>::init(int inputWidth, int outputWidth)
{
    mScaler.initialize(inputWidth, outputWidth, true);
}

template <class Pixel>
void RowPixelWide<Pixel>::setRows(unsigned char* source, unsigned char* destination)
{
    mSource = source;
    mDestination = destination;
}

template <class Pixel>
void RowPixelWide<Pixel>::copyPixel(int a, int b)
{
    storePixel(mDestination, b, loadPixel<Pixel>(mSource, a));
}

// Walks the outputs when picking and the inputs when replicating, as the table is indexed. With 3
// to 7, pixels A B C become AABBBCC.
template <class Pixel>
void RowPixelWide<Pixel>::scaleRow()
{
    int const* table = mScaler.table();
    if (table == nullptr)
        return;
    int const out = mScaler.outputCount();
    if (!mScaler.expanding()) {
        for (int k = 0; k < out; ++k)
            storePixel(mDestination, k, loadPixel<Pixel>(mSource, table[k]));
        return;
    }
    int const in = mScaler.inputCount();
    int at = 0;
    for (int i = 0; i < in && at < out; ++i) {
        int const count = std::min(table[i], out - at);
        fill(mDestination, at, loadPixel<Pixel>(mSource, i), count);
        at += count;
    }
}

// The member templates are defined in this file, so each width a derived class uses needs its
// instantiation here; a new width without one fails to link.
template class RowPixelWide<std::uint8_t>;
template class RowPixelWide<std::uint16_t>;
template class RowPixelWide<std::uint32_t>;
template class RowPixelWide<std::uint64_t>;

RowPixelEight::RowPixelEight() = default;
RowPixelEight::~RowPixelEight() = default;
RowPixelSixteen::RowPixelSixteen() = default;
RowPixelSixteen::~RowPixelSixteen() = default;
RowPixelThirtyTwo::RowPixelThirtyTwo() = default;
RowPixelThirtyTwo::~RowPixelThirtyTwo() = default;
RowPixelSixtyFour::RowPixelSixtyFour() = default;
RowPixelSixtyFour::~RowPixelSixtyFour() = default;

// ---- RowPixelOne --------------------------------------------------------------------------------

unsigned char const RowPixelOne::msucBits2[8] = {0xC0, 0x60, 0x30, 0x18, 0x0C, 0x06, 0x03, 0x03};
// Neighbours do not cross a byte: position 0 has only its right one (0xC0) and position 7 only its
// left one (0x03).
unsigned char const RowPixelOne::msucBits3[8] = {0xC0, 0xE0, 0x70, 0x38, 0x1C, 0x0E, 0x07, 0x03};

RowPixelOne::RowPixelOne()
    : mSource(nullptr), mDestination(nullptr), mCopier(newPixelCopier(DataModelAttributes::kBits1, false, nullptr)),
      mMask(msucBits2), mReplicating(false)
{
}

RowPixelOne::~RowPixelOne() = default;

// Must run before setRows, which takes the number of bytes to clear from the output width. Lookups
// of the mode not chosen are left empty.
void RowPixelOne::init(int inputWidth, int outputWidth)
{
    mScaler.initialize(inputWidth, outputWidth, true);
    // Outputs from the input width up to twice it would be picked by the Scaler; here they are
    // replicated too, which leaves picking for outputs narrower than the input.
    if (!mScaler.expanding() && outputWidth >= inputWidth)
        mScaler.setToExpanding();
    mReplicating = mScaler.expanding();
    // From 100 input pixels, 49 outputs get the three-bit masks and 50 the two-bit ones.
    mMask = outputWidth < inputWidth / 2 ? msucBits3 : msucBits2;
    mStarts.clear();
    mPickByte.clear();
    mPickMask.clear();
    if (!mReplicating && mScaler.table() != nullptr) {
        // Bits past the last input pixel share its byte but are not pixels.
        unsigned char const lastByte =
            inputWidth % 8 == 0 ? 0xff : static_cast<unsigned char>(0xff << (8 - inputWidth % 8));
        mPickByte.resize(static_cast<std::size_t>(outputWidth));
        mPickMask.resize(static_cast<std::size_t>(outputWidth));
        for (int k = 0; k < outputWidth; ++k) {
            // Width 10 to 9: the last output picks c = 9, in byte 1 at position 1. Its mask 0x60
            // is cut by lastByte 0xC0 to 0x40, so the unused bit 10 cannot set the output.
            int const c = mScaler.table()[k];
            mPickByte[static_cast<std::size_t>(k)] = c >> 3;
            mPickMask[static_cast<std::size_t>(k)] =
                static_cast<unsigned char>(mMask[c & 7] & ((c >> 3) == (inputWidth - 1) >> 3 ? lastByte : 0xff));
        }
    }
    if (mReplicating && mScaler.table() != nullptr) {
        // Running sums of the table: 3 to 7 gives 0, 2, 5, 7. The extra entry is the end for a run
        // that reaches the last input pixel.
        mStarts.resize(static_cast<std::size_t>(inputWidth) + 1);
        std::int32_t at = 0;
        for (int i = 0; i < inputWidth; ++i) {
            mStarts[static_cast<std::size_t>(i)] = at;
            at = std::min(at + mScaler.table()[i], outputWidth);
        }
        mStarts[static_cast<std::size_t>(inputWidth)] = at;
    }
}

// The clearing is needed because scaling only adds set bits. It covers whole bytes: 10 output
// pixels clear 2 bytes.
void RowPixelOne::setRows(unsigned char* source, unsigned char* destination)
{
    mSource = source;
    mDestination = destination;
    int const out = mScaler.outputCount();
    if (out > 0)
        std::memset(destination, 0, (static_cast<std::size_t>(out) + 7) / 8);
}

void RowPixelOne::copyPixel(int a, int b)
{
    if (bitAt(mSource, a))
        mDestination[b >> 3] |= static_cast<unsigned char>(0x80 >> (b & 7));
}

void RowPixelOne::scaleRow()
{
    if (mScaler.table() == nullptr)
        return;
    if (mReplicating)
        replicateRow();
    else
        pickRow();
}

// Draws each run of set source pixels with one call; clear pixels need no drawing after setRows.
void RowPixelOne::replicateRow()
{
    int const in = mScaler.inputCount();
    ImagePixel one(DataModelAttributes::kPixelBitonal);
    one.data()[0] = 1;
    int i = 0;
    while (i < in) {
        // A zero byte is skipped whole only from its first bit; i may then pass in, which ends the
        // loop.
        if ((i & 7) == 0 && mSource[i >> 3] == 0) {
            i += 8;
            continue;
        }
        if (!bitAt(mSource, i)) {
            ++i;
            continue;
        }
        int end = i + 1;
        while (end < in && bitAt(mSource, end))
            ++end;
        int const from = mStarts[static_cast<std::size_t>(i)];
        // With starts 0, 2, 5, 7, a run of input pixels 1 and 2 draws from 2 for 7 - 2 = 5 pixels.
        mCopier->draw(mDestination, from, one, mStarts[static_cast<std::size_t>(end)] - from);
        i = end;
    }
}

void RowPixelOne::pickRow()
{
    int const out = mScaler.outputCount();
    for (int k = 0; k < out; k += 8) {
        unsigned char gathered = 0;
        int const bits = std::min(8, out - k);
        for (int b = 0; b < bits; ++b) {
            std::size_t const at = static_cast<std::size_t>(k + b);
            if (mSource[mPickByte[at]] & mPickMask[at])
                gathered |= static_cast<unsigned char>(0x80 >> b);
        }
        // ORed rather than stored, so that bits from earlier source rows survive.
        mDestination[k >> 3] |= gathered;
    }
}

} // namespace Vell
