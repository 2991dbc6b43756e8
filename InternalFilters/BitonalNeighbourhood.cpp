// The three-row window that erosion and dilation of 1-bit rows share, run 64 pixels at a time.
#include "InternalFilters/BitonalNeighbourhood.h"

#include "VellFilters/FilterSupport.h"

#include "Vell/BitonalModel.h"

#include <algorithm>

namespace InternalFilters {

namespace {

// Erodes or dilates 1-bit rows by combining whole 64-bit words rather than single pixels. The
// constructor sizes three word slots and connects the input; getNextRow then keeps one row of
// lookahead, combines the slots for the rows above, current and below, and writes the result into
// the caller's buffer. Afterwards the slots change roles by index, so no words are copied between
// them. Pixel 0 sits in the top bit of its word, which is why bytes are loaded and stored most
// significant first whatever the machine's byte order.
inline std::uint64_t loadBigEndian(unsigned char const* p)
{
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = v << 8 | p[i];
    return v;
}

inline void storeBigEndian(unsigned char* p, std::uint64_t v)
{
    for (int i = 7; i >= 0; --i) {
        p[i] = static_cast<unsigned char>(v);
        v >>= 8;
    }
}

// All ones when bit `bit` of the mask is set.
inline std::uint64_t chosen(unsigned char mask, int bit) { return (mask >> bit & 1) != 0 ? ~std::uint64_t(0) : 0; }

} // namespace

BitonalNeighbourhood::BitonalNeighbourhood(Vell::RowProviderInterface* input, unsigned char mask, bool erode)
    : mBytesPerRow(0), mWidth(0), mHeight(0), mRowsProduced(0), mRowsRead(0), mMask(mask), mErode(erode),
      mConnected(false), mWordsPerRow(0), mEdge(erode ? ~std::uint64_t(0) : 0), mAbove(0), mCurrent(0), mBelow(0)
{
    if (input == nullptr || input->dataModel() == nullptr)
        return;
    // Everything that can fail comes before the input is taken.
    Vell::Size const size = input->size();
    mWidth = std::max(size.width, 0);
    mHeight = std::max(size.height, 0);
    mBytesPerRow = Vell::DataModel::bytesPerRow(mWidth, Vell::DataModelAttributes::kBits1);
    mWordsPerRow = (static_cast<std::size_t>(mWidth) + 63) / 64;
    // The two extra words per slot are guards, so getNextRow can read words k - 1 and k + 1 at
    // both ends without a test. A width of 100 needs 2 words, so 4 per slot and 12 in all.
    mWords.assign(3 * (mWordsPerRow + 2), mEdge);
    Vell::BitonalModel const bitonal;
    mConnected = connectInput(input, bitonal);
    if (mConnected)
        init(Vell::Size(mWidth, mHeight));
}

BitonalNeighbourhood::~BitonalNeighbourhood() = default;

bool BitonalNeighbourhood::isValid() const { return mConnected && Vell::ImageFilter::isValid(); }

int BitonalNeighbourhood::rowsRemaining() { return mHeight - mRowsProduced; }

void BitonalNeighbourhood::load(unsigned char const* row, int slot)
{
    std::uint64_t* w = words(slot);
    w[0] = mEdge;
    // This reads 8 * mWordsPerRow bytes, so the buffer must hold whole groups of eight: a width of
    // 65 reads 16 bytes.
    for (std::size_t k = 0; k < mWordsPerRow; ++k)
        w[k + 1] = loadBigEndian(row + 8 * k);
    w[mWordsPerRow + 1] = mEdge;
    int const used = mWidth % 64;
    if (used != 0) {
        // For a width of 100, used is 36 and the low 28 bits lie beyond the row. They take the
        // edge value so that the last pixel sees an outside column on its right; at a multiple of
        // 64 the guard word does this.
        std::uint64_t const beyond = ~std::uint64_t(0) >> used;
        w[mWordsPerRow] = (w[mWordsPerRow] & ~beyond) | (mEdge & beyond);
    }
}

void BitonalNeighbourhood::getNextRow(Vell::DataBuffer& row)
{
    if (!mConnected || mRowsProduced >= mHeight)
        return;
    Vell::RowProviderInterface& source = *input(0);
    // Input rows come through the caller's buffer.
    auto readInto = [&](int slot) {
        VellFilters::pullRowInto(source, row, mBytesPerRow);
        ++mRowsRead;
        load(row.dataPtr(), slot);
    };
    if (mRowsProduced == 0) {
        readInto(0);
        // With above and current on one slot, the first row acts as its own upper neighbour.
        mAbove = mCurrent = 0;
    }
    if (mRowsRead < mHeight && source.rowsRemaining() > 0) {
        // Picks the slot that neither above nor current uses. Successive rows load slots 1, 2, 0,
        // 1 and so on.
        mBelow = mAbove != 1 && mCurrent != 1 ? 1 : mAbove != 2 && mCurrent != 2 ? 2 : 0;
        readInto(mBelow);
    } else {
        // The last row acts as its own lower neighbour.
        mBelow = mCurrent;
    }
    VellFilters::checkRowBuffer(row, mBytesPerRow);

    std::uint64_t const* above = words(mAbove);
    std::uint64_t const* current = words(mCurrent);
    std::uint64_t const* below = words(mBelow);
    unsigned char const mask = mMask;
    // Each mask bit widens to a whole word, so the loop needs no test per neighbour. An unchosen
    // neighbour counts as set in erosion and as clear in dilation.
    std::uint64_t const left = chosen(mask, 7), belowLeft = chosen(mask, 6), under = chosen(mask, 5),
                        belowRight = chosen(mask, 4), right = chosen(mask, 3), aboveRight = chosen(mask, 2),
                        over = chosen(mask, 1), aboveLeft = chosen(mask, 0);
    unsigned char* out = row.dataPtr();
    int const used = mWidth % 64;
    for (std::size_t k = 1; k <= mWordsPerRow; ++k) {
        std::uint64_t const c = current[k], a = above[k], b = below[k];
        // Shifting right by one puts each pixel's left neighbour in its own position; the top bit
        // comes from the lowest bit of the word before. The left shift mirrors this for right
        // neighbours.
        std::uint64_t const cl = c >> 1 | current[k - 1] << 63, cr = c << 1 | current[k + 1] >> 63;
        std::uint64_t const al = a >> 1 | above[k - 1] << 63, ar = a << 1 | above[k + 1] >> 63;
        std::uint64_t const bl = b >> 1 | below[k - 1] << 63, br = b << 1 | below[k + 1] >> 63;
        std::uint64_t result;
        // The pixel itself takes part in both formulas, so a mask of 0 leaves the row's pixels as
        // they were.
        if (mErode)
            result = c & (cl | ~left) & (bl | ~belowLeft) & (b | ~under) & (br | ~belowRight) & (cr | ~right) &
                     (ar | ~aboveRight) & (a | ~over) & (al | ~aboveLeft);
        else
            result = c | (cl & left) | (bl & belowLeft) | (b & under) | (br & belowRight) | (cr & right) |
                     (ar & aboveRight) | (a & over) | (al & aboveLeft);
        // Erosion can leave the bits beyond the width set, because they were loaded as ones.
        if (k == mWordsPerRow && used != 0)
            result &= ~(~std::uint64_t(0) >> used);
        storeBigEndian(out + 8 * (k - 1), result);
    }
    // Bytes of the row past the last word of pixels.
    for (std::size_t i = 8 * mWordsPerRow; i < static_cast<std::size_t>(mBytesPerRow); ++i)
        out[i] = 0;

    mAbove = mCurrent;
    mCurrent = mBelow;
    ++mRowsProduced;
}

} // namespace InternalFilters
