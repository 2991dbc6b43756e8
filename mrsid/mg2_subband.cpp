// The subband tree of a generation-2 MrSID decode: coefficient extraction, the inverse 9/7
// wavelet transform, and the overlap of consecutive strips.
#include "mrsid/mg2_subband.h"

#include "mrsid/mg2_db.h"
#include "mrsid/mg2_quantizer.h"
#include "mrsid/mg2_status.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace DororoDire {

namespace {

// The low-pass half of n samples, rounded up; n may be as large as an int holds.
int largerHalf(int n) { return n - n / 2; }

// The weight of a reduction by one level in both directions, and its parts per direction.
constexpr double kLevelWeight = 1.3215904235839844;
// Low-pass in both directions multiplies to about kLevelWeight (1.1496 x 1.1496 is about 1.3216),
// so a low-low child weighs about the same as a root one level further down.
constexpr double kLowWeight = 1.14960444f;
constexpr double kHighWeight = 0.8698644206960049;
// The bin width's scale per decode level: kScaleStep x kLevelWeight = 2.
constexpr double kScaleStep = 1.5133281569763917;

// The lifting constants of the irreversible 9/7 filter, as singles.
constexpr double kDelta = 0.44350684f;
constexpr double kGamma = 0.8829111f;
constexpr double kBeta = 0.052980117f;
constexpr double kAlpha = 1.5861344f;

bool isEmpty(LTIGeomRect<int, true> const& r) { return r.x1 < r.x0 || r.y1 < r.y0; }

// The corners are inclusive, and the subtraction is done in long long because a span such as 0 to
// INT_MAX has more samples than an int can count.
long long widthOf(LTIGeomRect<int, true> const& r) { return isEmpty(r) ? 0 : static_cast<long long>(r.x1) - r.x0 + 1; }
long long heightOf(LTIGeomRect<int, true> const& r) { return isEmpty(r) ? 0 : static_cast<long long>(r.y1) - r.y0 + 1; }

// Only corners are compared, so an empty rectangle is not ruled out here; copy tests for that
// separately.
bool contains(LTIGeomRect<int, true> const& outer, LTIGeomRect<int, true> const& inner)
{
    return inner.x0 >= outer.x0 && inner.y0 >= outer.y0 && inner.x1 <= outer.x1 && inner.y1 <= outer.y1;
}

void poll(LTIInterruptDelegate* interrupt)
{
    // An interruption leaves by exception, so whatever a caller has allocated must already have an
    // owner when it polls.
    if (interrupt != nullptr && interrupt->checkInterrupt() != LT_STS_Success)
        throw LTUtilException(LT_STS_MG2_Interrupted);
}

// Position p of a signal of n samples under whole-sample symmetric extension.
long long mirror(long long p, long long n)
{
    // The period below would be 0 for a single sample, and the remainder by it undefined.
    if (n <= 1)
        return 0;
    if (p >= 0 && p < n)
        return p;
    // The edge samples are not repeated. With n = 5 the period is 8: position -1 becomes 7 and
    // then 1, and position 5 becomes 3. The period is even, so an even position stays even and an
    // odd one odd, which liftLines relies on to stay within the same subband.
    long long const period = 2 * (n - 1);
    p %= period;
    if (p < 0)
        p += period;
    return p >= n ? period - p : p;
}

// One input of the inverse transform: samples first ... first + count - 1 of a subband, rows
// (Multi) or single values `stride` floats apart.
struct LiftInput {
    // Points at sample `first`, not at sample 0, and is not owned.
    float const* data;
    long long first;
    // The number of samples available from `first` on; liftLines throws if it needs one outside
    // them.
    long long count;
    std::ptrdiff_t stride;
};

// The inverse 9/7 lifting over output samples start ... end. With Multi every sample is a row of
// `lanes` adjacent values (columns transformed side by side); otherwise lanes is 1. Work is in
// double; each output is rounded to float once.
template <bool Multi>
void liftLines(float* out, std::ptrdiff_t outStride, long long start, long long end, LiftInput const& low,
               LiftInput const& high, long long lowSize, long long highSize, int lanes, std::vector<double>& work)
{
    long long const n = lowSize + highSize;
    std::size_t const L = Multi ? static_cast<std::size_t>(lanes) : 1u;
    if (n <= 0 || end < start || L == 0)
        return;
    // Indices are those of the whole subband. The range check turns a support that is too small
    // for the filter into an exception instead of a read outside the plane.
    auto fetch = [&](LiftInput const& in, long long index, double* to) {
        long long const at = index - in.first;
        if (at < 0 || at >= in.count)
            throw LTUtilException(LT_STS_MG2_MergeShape);
        float const* from = in.data + at * in.stride;
        for (std::size_t c = 0; c < L; ++c)
            to[c] = from[c];
    };
    if (n == 1) {
        // A single sample is its own low-pass value.
        std::vector<double> one(L);
        fetch(low, 0, one.data());
        for (std::size_t c = 0; c < L; ++c)
            out[c] = static_cast<float>(one[c]);
        return;
    }

    // Even output k comes from S(k / 2) and odd k from D((k - 1) / 2), so the outputs lie in S(sa)
    // to S(sb) and D(sa) to D(sb - 1). Four lifting steps each reach one neighbour further, hence
    // the margins. For outputs 4 to 7, sa = 2 and sb = 4, with S loaded from 1 to 5 and D from 0
    // to 5.
    long long const sa = start >> 1;
    long long const sb = (end + 1) >> 1;
    long long const s0 = sa - 1;
    long long const d0 = sa - 2;
    std::size_t const ns = static_cast<std::size_t>(sb + 1 - s0 + 1);
    std::size_t const nd = static_cast<std::size_t>(sb + 1 - d0 + 1);
    // The buffer is shared between calls to save allocations. Resizing may move it, so the
    // pointers are taken afterwards.
    work.resize((ns + nd) * L);
    double* const s = work.data();
    double* const d = s + ns * L;
    auto S = [&](long long i) { return s + static_cast<std::size_t>(i - s0) * L; };
    auto D = [&](long long i) { return d + static_cast<std::size_t>(i - d0) * L; };

    // Low sample i sits at output position 2i and high sample i at 2i + 1; mirroring happens in
    // those positions. With n = 5, low sample 3 is position 6, which mirrors to 2 and so reads low
    // sample 1.
    for (long long i = s0; i <= sb + 1; ++i)
        fetch(low, mirror(2 * i, n) / 2, S(i));
    for (long long i = d0; i <= sb + 1; ++i)
        fetch(high, (mirror(2 * i + 1, n) - 1) / 2, D(i));

    // The steps work in place and their order matters, as each reads the other half as the step
    // before left it. This one covers all of S and needs D from one place before it, which is why
    // D starts at sa - 2.
    for (long long i = s0; i <= sb + 1; ++i) {
        double* si = S(i);
        double const* da = D(i - 1);
        double const* db = D(i);
        for (std::size_t c = 0; c < L; ++c)
            si[c] -= kDelta * (da[c] + db[c]);
    }
    // Stops at sb because D(sb + 1) would need S(sb + 2), which was not loaded.
    for (long long i = s0; i <= sb; ++i) {
        double* di = D(i);
        double const* sl = S(i);
        double const* sr = S(i + 1);
        for (std::size_t c = 0; c < L; ++c)
            di[c] -= kGamma * (sl[c] + sr[c]);
    }
    // Starts at sa because S(sa - 1) would need D(sa - 2), which the previous step did not update.
    // S is final after this loop.
    for (long long i = sa; i <= sb; ++i) {
        double* si = S(i);
        double const* da = D(i - 1);
        double const* db = D(i);
        for (std::size_t c = 0; c < L; ++c)
            si[c] += kBeta * (da[c] + db[c]);
    }
    // Excludes sb: D(sb) is past the last output, and its right neighbour S(sb + 1) missed the
    // previous step.
    for (long long i = sa; i < sb; ++i) {
        double* di = D(i);
        double const* sl = S(i);
        double const* sr = S(i + 1);
        for (std::size_t c = 0; c < L; ++c)
            di[c] += kAlpha * (sl[c] + sr[c]);
    }

    for (long long k = start; k <= end; ++k) {
        double const* from = (k & 1) == 0 ? S(k >> 1) : D((k - 1) >> 1);
        float* to = out + (k - start) * outStride;
        for (std::size_t c = 0; c < L; ++c)
            to[c] = static_cast<float>(from[c]);
    }
}

// Columns transformed side by side in groups, so that the work stays in the cache.
constexpr int kLaneGroup = 256;

} // namespace

// The state stays owned by the list. The pointer is good until update replaces or erases the entry
// with the same key.
MG2HuffmanDecode::State const* MG2RestartList::find(unsigned int band, unsigned int block, int subband,
                                                    unsigned int record) const
{
    auto const it = mEntries.find(Key(band, block, subband, record));
    return it == mEntries.end() ? nullptr : it->second.state.get();
}

void MG2RestartList::update(unsigned int band, unsigned int block, int subband, unsigned int record,
                            MG2HuffmanDecode::State* state)
{
    // Ownership is taken before anything can throw, so the state is freed on failure too. A null
    // state erases the entry if there is one and otherwise does nothing.
    std::unique_ptr<MG2HuffmanDecode::State> owned(state);
    Key const key(band, block, subband, record);
    auto const it = mEntries.find(key);
    if (it != mEntries.end()) {
        if (owned)
            it->second.state = std::move(owned);
        else
            mEntries.erase(it);
    } else if (owned) {
        try {
            mEntries.emplace(key, HDRestartInfo{band, block, subband, record, std::move(owned)});
        } catch (std::bad_alloc const&) {
            throw LTUtilException(LT_STS_OutOfMemory);
        }
    }
}

// Builds a node and, recursively, everything below it. Width and height are those of the full
// image and matter only for the root; a child takes its size and weight from its parent. An
// exception at any depth frees the children built so far, as their parents hold them in smart
// pointers.
MG2Subband::MG2Subband(int width, int height, unsigned int numBands, unsigned int numLevels, int level,
                       LTIGeomRect<int, true> const& rect, MG2Subband* parent, int xHigh, int yHigh)
    : Array2D<float>(numBands), mOrder(-1), mLevel(level), mLevelWidth(0), mLevelHeight(0), mNumLevels(numLevels),
      mWeight(1.0f), mSupport(), mParent(parent)
{
    long long levelWidth;
    long long levelHeight;
    if (parent == nullptr) {
        levelWidth = width;
        levelHeight = height;
        if (level < 0) {
            // A negative level enlarges, doubling the size for each step. The loop stops once a
            // side exceeds INT_MAX, so a very negative level cannot overflow long long; the size
            // check further down then throws.
            for (int i = 0; i < -level && levelWidth <= INT_MAX && levelHeight <= INT_MAX; ++i) {
                levelWidth *= 2;
                levelHeight *= 2;
            }
            mWeight = static_cast<float>(std::pow(kLevelWeight, level));
        } else {
            double weight = 1.0;
            for (int i = 0; i < level; ++i) {
                // Halves are rounded up at every level, so a width of 5 becomes 3 and then 2.
                levelWidth = (levelWidth + 1) / 2;
                levelHeight = (levelHeight + 1) / 2;
                weight *= kLevelWeight;
            }
            mWeight = static_cast<float>(weight);
        }
    } else {
        // An odd size gives the extra sample to the low-pass half: 5 splits into 3 low and 2 high,
        // and 1 into 1 and 0.
        levelWidth = xHigh ? parent->mLevelWidth / 2 : largerHalf(parent->mLevelWidth);
        levelHeight = yHigh ? parent->mLevelHeight / 2 : largerHalf(parent->mLevelHeight);
        long double const fx = xHigh ? kHighWeight : kLowWeight;
        long double const fy = yHigh ? kHighWeight : kLowWeight;
        mWeight = static_cast<float>(static_cast<long double>(parent->mWeight) * fx * fy);
    }
    if (levelWidth > INT_MAX || levelHeight > INT_MAX || levelWidth < 0 || levelHeight < 0)
        throw LTUtilException(LT_STS_MG2_BadSupport);
    mLevelWidth = static_cast<int>(levelWidth);
    mLevelHeight = static_cast<int>(levelHeight);
    // A high-pass half of a single sample has none: it stays an empty leaf.
    bool const noSamples = levelWidth == 0 || levelHeight == 0;
    // The rectangle is in the coordinates of this node's own level and must lie wholly inside it;
    // it is not clipped.
    if (!noSamples && !(0 <= rect.x0 && rect.x0 <= rect.x1 && rect.x1 < mLevelWidth && 0 <= rect.y0 &&
                        rect.y0 <= rect.y1 && rect.y1 < mLevelHeight))
        throw LTUtilException(LT_STS_MG2_BadSupport);
    // Besides refusing the level, this guarantees that the recursion below, which stops at
    // equality, comes to an end.
    if (level > static_cast<long long>(numLevels))
        throw LTUtilException(LT_STS_MG2_BadLevel);
    setSupport(noSamples ? LTIGeomRect<int, true>() : rect);

    if (level != static_cast<long long>(numLevels) && !noSamples) {
        for (int b = 0; b < 2; ++b)
            for (int a = 0; a < 2; ++a) {
                LTIGeomRect<int, true> const child = MG2DBInfo::getChildSupport(mSupport, mLevelWidth, mLevelHeight, a, b);
                // Only the low-low child goes one level deeper. The other three are given the last
                // level at once, which makes them leaves. A root at level 0 with 3 levels thus has
                // 3 x 3 + 1 = 10 leaves.
                int const childLevel = a == 0 && b == 0 ? level + 1 : static_cast<int>(numLevels);
                mChildren[a][b].reset(new MG2Subband(width, height, numBands, numLevels, childLevel, child, this, a, b));
            }
    }
    // Only the root numbers the leaves, once the whole tree exists, so the count runs through
    // without gaps.
    if (parent == nullptr) {
        int next = 0;
        numberLeaves(next);
    }
}

// Makes a single node with the order, level, size and weight of another but a support of its own.
// Samples and children are not copied; intersect and difference add what they need.
MG2Subband::MG2Subband(MG2Subband const& shape, LTIGeomRect<int, true> const& support, MG2Subband* parent)
    : Array2D<float>(shape.getNumPlanes()), mOrder(shape.mOrder), mLevel(shape.mLevel),
      mLevelWidth(shape.mLevelWidth), mLevelHeight(shape.mLevelHeight), mNumLevels(shape.mNumLevels),
      mWeight(shape.mWeight), mSupport(), mParent(parent)
{
    setSupport(support);
}

MG2Subband::~MG2Subband() = default;

void MG2Subband::setSupport(LTIGeomRect<int, true> const& support)
{
    // Empty rectangles are all stored as the default one, whatever their corners were, and the
    // array's dimensions follow the support.
    mSupport = isEmpty(support) ? LTIGeomRect<int, true>() : support;
    setDims(static_cast<int>(widthOf(mSupport)), static_cast<int>(heightOf(mSupport)));
}

void MG2Subband::numberLeaves(int& next)
{
    if (isLeaf()) {
        mOrder = next++;
        return;
    }
    // The low-low branch comes first, so number 0 is the coarsest low-pass leaf and finer levels
    // follow in threes. The number selects the stored subband in extract_coef, so this order must
    // not change.
    mChildren[0][0]->numberLeaves(next);
    mChildren[1][0]->numberLeaves(next);
    mChildren[0][1]->numberLeaves(next);
    mChildren[1][1]->numberLeaves(next);
}

MG2Subband* MG2Subband::Iterator::find_first(MG2Subband* node)
{
    // Follows the low-low children down, which ends at the leaf that numberLeaves counts first.
    while (node != nullptr && !node->isLeaf())
        node = node->getChild(0, 0);
    return node;
}

MG2Subband* MG2Subband::subband_init(MG2DBInfo const& db, LTIGeomRect<int, true> const& rect, int scale)
{
    if (db.getWidth() > INT_MAX || db.getHeight() > INT_MAX)
        throw LTUtilException(LT_STS_MG2_BadSupport);
    // The caller owns the returned tree. The null test covers only the root's own allocation;
    // exceptions from the constructor, including those for children, pass through.
    auto* root = new (std::nothrow) MG2Subband(static_cast<int>(db.getWidth()), static_cast<int>(db.getHeight()),
                                               db.getNumBands(), db.getNumLevels(), scale, rect, nullptr, 0, 0);
    if (root == nullptr)
        throw LTUtilException(LT_STS_OutOfMemory);
    return root;
}

// Fills the leaves only; inner nodes get their samples later, from synthesize.
void MG2Subband::input_data(MG2DBInfo const& db, int scale, MG2RestartList& restart, LTIInterruptDelegate* interrupt)
{
    if (isLeaf()) {
        extract_coef(db, scale, restart, interrupt);
        return;
    }
    mChildren[0][0]->input_data(db, scale, restart, interrupt);
    mChildren[1][0]->input_data(db, scale, restart, interrupt);
    mChildren[0][1]->input_data(db, scale, restart, interrupt);
    mChildren[1][1]->input_data(db, scale, restart, interrupt);
}

void MG2Subband::extract_coef(MG2DBInfo const& db, int scale, MG2RestartList& restart, LTIInterruptDelegate* interrupt)
{
    if (isEmpty(mSupport))
        return;
    if (db.getNumBands() != getNumPlanes())
        throw LTUtilException(LT_STS_MG2_ExtractPlanes);
    unsigned int const bands = getNumPlanes();
    std::size_t const stride = static_cast<std::size_t>(getStride());
    // All planes are cleared before any early return, so subbands, blocks and bands without data
    // count as zero coefficients and samples of an earlier use do not survive.
    for (unsigned int p = 0; p < bands; ++p) {
        // New planes start zero-filled.
        if (float* plane = getPlane(p))
            std::fill(plane, plane + stride * static_cast<std::size_t>(getHeight()), 0.0f);
        else
            makePlane(p);
    }
    // Decoding at a negative scale adds leaves finer than anything stored. With 3 levels and scale
    // -1 there are 13 leaves, of which 0 to 9 have data and 10 to 12 stay zero.
    if (mOrder < 0 || static_cast<unsigned long long>(mOrder) >= 3ull * db.getNumLevels() + 1)
        return;
    MG2SubbandInfo* info = db.getSubbandInfo(static_cast<unsigned int>(mOrder));
    if (info == nullptr)
        return;

    // Bin widths are divided by the scale step and by this leaf's weight. The weight already
    // contains the root's kLevelWeight to the power of scale, so the two together divide by 2 per
    // level, times the leaf's weight relative to the root. At scale 0 the factor is just 1 /
    // mWeight.
    float const f = static_cast<float>(std::pow(kScaleStep, scale));
    float g = 1.0f / f;
    g = g / mWeight;
    std::vector<int> indices;

    MG2BlockIter blocks(*info);
    // The loop ends only on success without a block. A failed status enters the body even when
    // there is no block, so that it is thrown there.
    for (LT_STATUS status = blocks.begin(mSupport); status != LT_STS_Success || blocks.getBlock() != nullptr;
         status = blocks.next()) {
        if (status != LT_STS_Success)
            throw LTUtilException(status);
        MG2Block& block = *blocks.getBlock();
        LTIGeomRect<int, true> const& blockRect = block.getRect();
        LTIGeomRect<int, true> const inBlock = blockRect & mSupport;
        if (isEmpty(inBlock))
            continue;
        for (unsigned int j = 0; j < block.getNumBands(); ++j) {
            MG2Band* band = block.getBand(j);
            if (band == nullptr || band->isEmpty())
                continue;
            // Tested after the empty bands are skipped, so a surplus band is an error only if it
            // holds data.
            if (j >= bands)
                throw LTUtilException(LT_STS_MG2_BadBand);
            MG2HuffmanDecode const huffman(band->getBits(), band->getHuffval());
            float const binWidth = band->getBinWidth() * g;
            LTIGeomDim<int> const cell = band->getRecordDims();
            // Must come before the divisions by the cell size below.
            if (cell.width <= 0 || cell.height <= 0)
                throw LTUtilException(LT_STS_MG2_BadContent);
            // Rounded up, as the last column and row may be partial: a block 130 wide with cells
            // of 64 has 3 columns.
            long long const columns = (widthOf(blockRect) + cell.width - 1) / cell.width;
            long long const rows = (heightOf(blockRect) + cell.height - 1) / cell.height;
            // The computed grid must match the stored record count, since the record numbers below
            // are derived from it.
            if (columns * rows != band->getNumRecords())
                throw LTUtilException(LT_STS_MG2_BadContent);
            // Only band 0 is dithered.
            unsigned char const* dither = j == 0 && db.isDithered() ? info->getDitherOffsets() : nullptr;
            float* plane = getPlane(j);

            // Only the records that meet the support, in raster order of the grid.
            long long const c0 = (static_cast<long long>(inBlock.x0) - blockRect.x0) / cell.width;
            // The corner is inclusive, so plain division finds the last column. With cells of 64
            // and a block starting at 0, samples 70 to 130 need columns 1 to 2.
            long long const c1 = (static_cast<long long>(inBlock.x1) - blockRect.x0) / cell.width;
            long long const r0 = (static_cast<long long>(inBlock.y0) - blockRect.y0) / cell.height;
            long long const r1 = (static_cast<long long>(inBlock.y1) - blockRect.y0) / cell.height;
            for (long long rr = r0; rr <= r1; ++rr)
                for (long long rc = c0; rc <= c1; ++rc) {
                    auto const record = static_cast<unsigned int>(rr * columns + rc);
                    long long const x0 = blockRect.x0 + rc * cell.width;
                    long long const y0 = blockRect.y0 + rr * cell.height;
                    // Records in the last column and row are cut at the block's edge.
                    // Decompression needs this full rectangle as well as the wanted part of it.
                    LTIGeomRect<int, true> const recordRect(
                        static_cast<int>(x0), static_cast<int>(y0),
                        static_cast<int>(std::min<long long>(x0 + cell.width - 1, blockRect.x1)),
                        static_cast<int>(std::min<long long>(y0 + cell.height - 1, blockRect.y1)));
                    LTIGeomRect<int, true> const wanted = recordRect & mSupport;
                    if (isEmpty(wanted))
                        continue;
                    unsigned char const* data = nullptr;
                    if (LT_STATUS const fetched = band->getRecord(record, data))
                        throw LTUtilException(fetched);
                    std::size_t const bytes = static_cast<std::size_t>(band->getRecordLength(record)) + 2;
                    // Sized for the wanted part only and reset for each record, so nothing carries
                    // over from the one before.
                    indices.assign(static_cast<std::size_t>(widthOf(wanted) * heightOf(wanted)), 0);
                    poll(interrupt);
                    // A record can reach across several strips; the state kept from an earlier
                    // strip is handed back so that decoding can go on from there.
                    MG2HuffmanDecode::State const* resume = restart.find(j, block.getIndex(), mOrder, record);
                    MG2HuffmanDecode::State* const next =
                        huffman.decompress(data, indices.data(), recordRect, wanted, resume, bytes);
                    // The list takes over the new state, and a null one drops the entry. The old
                    // state is destroyed here, so `resume` must not be used afterwards. This comes
                    // before the next poll, whose exception would otherwise leak the new state.
                    if (resume != nullptr || next != nullptr)
                        restart.update(j, block.getIndex(), mOrder, record, next);
                    poll(interrupt);
                    MG2ScalarQuantizer const quantizer(wanted, dither);
                    // The plane begins at the support's corner, so subband coordinates are made
                    // relative to it. The quantiser itself gets the unshifted rectangle, because
                    // the dither depends on those coordinates.
                    quantizer.decodeRows(plane + static_cast<std::size_t>(wanted.y0 - mSupport.y0) * stride +
                                             static_cast<std::size_t>(wanted.x0 - mSupport.x0),
                                         stride, indices.data(), binWidth);
                }
        }
    }
}

void MG2Subband::synthesize(LTIInterruptDelegate* interrupt)
{
    if (isLeaf())
        return;
    // Children come first, since merge reads their finished planes. Releasing them right after the
    // merge keeps the memory in use down while the rest of the tree is processed.
    mChildren[0][0]->synthesize(interrupt);
    mChildren[1][0]->synthesize(interrupt);
    mChildren[0][1]->synthesize(interrupt);
    mChildren[1][1]->synthesize(interrupt);
    merge(interrupt);
    for (auto& side : mChildren)
        for (auto& child : side)
            child.reset();
}

void MG2Subband::merge(LTIInterruptDelegate* interrupt)
{
    if (isLeaf())
        throw LTUtilException(LT_STS_MG2_MergeShape);
    // The first index is the horizontal half and the second the vertical one, so hl is high-pass
    // across and low-pass down.
    MG2Subband const& ll = *mChildren[0][0];
    MG2Subband const& hl = *mChildren[1][0];
    MG2Subband const& lh = *mChildren[0][1];
    MG2Subband const& hh = *mChildren[1][1];
    unsigned int const bands = getNumPlanes();
    for (MG2Subband const* child : {&ll, &hl, &lh, &hh})
        if (child->getNumPlanes() != bands)
            throw LTUtilException(LT_STS_MG2_CopyPlanes);
    // The children must be the halves of this node, with the supports its rectangle needs.
    if (ll.mLevelWidth != largerHalf(mLevelWidth) || hl.mLevelWidth != mLevelWidth / 2 ||
        ll.mLevelHeight != largerHalf(mLevelHeight) || lh.mLevelHeight != mLevelHeight / 2 ||
        lh.mLevelWidth != ll.mLevelWidth || hh.mLevelWidth != hl.mLevelWidth || hl.mLevelHeight != ll.mLevelHeight ||
        hh.mLevelHeight != lh.mLevelHeight || isEmpty(mSupport))
        throw LTUtilException(LT_STS_MG2_MergeShape);
    // A half without samples has no support to compare and is accepted as it is.
    auto expect = [&](MG2Subband const& child, int a, int b) {
        return child.mLevelWidth == 0 || child.mLevelHeight == 0 ||
               child.mSupport == MG2DBInfo::getChildSupport(mSupport, mLevelWidth, mLevelHeight, a, b);
    };
    if (!expect(ll, 0, 0))
        throw LTUtilException(LT_STS_MG2_MergeLowRows);
    if (!expect(lh, 0, 1))
        throw LTUtilException(LT_STS_MG2_MergeHighRows);
    if (!expect(hl, 1, 0))
        throw LTUtilException(LT_STS_MG2_MergeLowColumns);
    if (!expect(hh, 1, 1))
        throw LTUtilException(LT_STS_MG2_MergeHighColumns);

    // The temporary planes already have this node's rows but still the children's columns, because
    // the vertical pass runs first.
    long long const rows = heightOf(mSupport);
    long long const columns = widthOf(mSupport);
    long long const lowColumns = widthOf(ll.mSupport);
    long long const highColumns = hl.mLevelWidth == 0 ? 0 : widthOf(hl.mSupport);
    std::vector<float> lowPass(static_cast<std::size_t>(rows * lowColumns));
    std::vector<float> highPass(static_cast<std::size_t>(rows * highColumns));
    std::vector<double> work;

    // Vertical pass: one temporary plane from the horizontal low halves, one from the high.
    auto vertical = [&](MG2Subband const& top, MG2Subband const& bottom, unsigned int p, float* out, long long lanes) {
        if (lanes == 0)
            return;
        float const* topPlane = top.getPlane(p);
        float const* bottomPlane = bottom.getPlane(p);
        bool const bottomEmpty = bottom.mLevelHeight == 0;
        // A missing lower plane is accepted only when that half has no samples. The level is then
        // one row high, and liftLines copies the low row without touching the null data.
        if (topPlane == nullptr || (!bottomEmpty && bottomPlane == nullptr))
            throw LTUtilException(LT_STS_MG2_CopyLeafFit);
        for (long long c = 0; c < lanes; c += kLaneGroup) {
            // The last group takes what is left: 600 columns run as 256, 256 and 88.
            int const group = static_cast<int>(std::min<long long>(kLaneGroup, lanes - c));
            LiftInput const low{topPlane + c, top.mSupport.y0, heightOf(top.mSupport), top.getStride()};
            LiftInput const high{bottomEmpty ? nullptr : bottomPlane + c, bottom.mSupport.y0,
                                 bottomEmpty ? 0 : heightOf(bottom.mSupport), bottom.getStride()};
            liftLines<true>(out + c, static_cast<std::ptrdiff_t>(lanes), mSupport.y0, mSupport.y1, low, high,
                            top.mLevelHeight, bottom.mLevelHeight, group, work);
            poll(interrupt);
        }
    };

    for (unsigned int p = 0; p < bands; ++p) {
        vertical(ll, lh, p, lowPass.data(), lowColumns);
        vertical(hl, hh, p, highPass.data(), highColumns);
        float* plane = makePlane(p);
        for (long long y = 0; y < rows; ++y) {
            // Each input is labelled with the x0 of its support, so liftLines can address it by
            // subband coordinate although the temporary row starts at 0.
            LiftInput const low{lowPass.data() + y * lowColumns, ll.mSupport.x0, lowColumns, 1};
            LiftInput const high{highPass.data() + y * highColumns, hl.mSupport.x0, highColumns, 1};
            liftLines<false>(plane + y * columns, 1, mSupport.x0, mSupport.x1, low, high, ll.mLevelWidth,
                             hl.mLevelWidth, 1, work);
            poll(interrupt);
        }
    }
}

void MG2Subband::us_conv(float* out, int start, int end, float const* low, float const* high, int stride, int lowSize,
                         int highSize)
{
    // `low` and `high` must point at the first sample that the lifting reads, not at sample 0. For
    // start = 10 those are low sample 4 and high sample 3, matching the margins in liftLines; near
    // the left edge both are held at 0.
    long long const lowFirst = std::max<long long>((static_cast<long long>(start) - 3 + 1) >> 1, 0);
    long long const highFirst = std::max<long long>((static_cast<long long>(start) - 5 + 1) >> 1, 0);
    // The huge count switches off the upper range check, so the caller must supply every sample
    // needed up to the end.
    LiftInput const lowIn{low, lowFirst, LLONG_MAX / 4, stride};
    LiftInput const highIn{high, highFirst, LLONG_MAX / 4, stride};
    std::vector<double> work;
    liftLines<false>(out, stride, start, end, lowIn, highIn, lowSize, highSize, 1, work);
}

void MG2Subband::copySamplesFrom(MG2Subband const& from, LTIGeomRect<int, true> const& rect)
{
    if (isEmpty(rect))
        return;
    std::size_t const count = static_cast<std::size_t>(widthOf(rect));
    for (unsigned int p = 0; p < getNumPlanes(); ++p) {
        float const* source = from.getPlane(p);
        if (source == nullptr)
            throw LTUtilException(LT_STS_MG2_CopyLeafFit);
        float* target = makePlane(p);
        // Each side is addressed relative to its own support and with its own stride, so rows are
        // copied one by one. Nothing is checked here: the rectangle must lie inside both supports.
        for (long long y = rect.y0; y <= rect.y1; ++y)
            std::memcpy(target + (y - mSupport.y0) * getStride() + (rect.x0 - mSupport.x0),
                        source + (y - from.mSupport.y0) * from.getStride() + (rect.x0 - from.mSupport.x0),
                        count * sizeof(float));
    }
}

// Builds a new tree, owned by the caller, that covers what A and B share. The samples come from A
// alone; B only limits the rectangles. If either tree is null, so is the result.
MG2Subband* MG2Subband::intersect(MG2Subband const* A, MG2Subband const* B, MG2Subband* parent)
{
    if (A == nullptr || B == nullptr)
        return nullptr;
    if (A->getNumPlanes() != B->getNumPlanes())
        throw LTUtilException(LT_STS_MG2_IntersectPlanes);
    if (A->isLeaf() != B->isLeaf())
        throw LTUtilException(LT_STS_MG2_IntersectShape);
    // Held by a smart pointer until the end, so an exception from a deeper level frees the partial
    // tree.
    std::unique_ptr<MG2Subband> node(new MG2Subband(*A, A->mSupport & B->mSupport, parent));
    if (A->isLeaf()) {
        node->copySamplesFrom(*A, node->mSupport);
    } else {
        for (int a = 0; a < 2; ++a)
            for (int b = 0; b < 2; ++b)
                node->mChildren[a][b].reset(intersect(A->mChildren[a][b].get(), B->mChildren[a][b].get(), node.get()));
    }
    return node.release();
}

// Works out what is left of A once B is available. The result carries supports without samples,
// ready to be filled, and the caller owns it. A null B leaves A's whole support.
MG2Subband* MG2Subband::difference(MG2Subband const* A, MG2Subband const* B, MG2Subband* parent)
{
    if (A == nullptr)
        return nullptr;
    LTIGeomRect<int, true> support = A->mSupport;
    if (B != nullptr) {
        if (A->getNumPlanes() != B->getNumPlanes())
            throw LTUtilException(LT_STS_MG2_DifferencePlanes);
        if (A->isLeaf() != B->isLeaf())
            throw LTUtilException(LT_STS_MG2_DifferenceShape);
        LTIGeomRect<int, true> const& b = B->mSupport;
        // An empty overlap leaves all of A to decode.
        if (!isEmpty(b) && !isEmpty(support)) {
            // B has to be the top part of A with the same columns, as otherwise the remainder
            // would not be one rectangle.
            if (b.x0 != support.x0 || b.x1 != support.x1 || b.y0 != support.y0 || b.y1 > support.y1)
                throw LTUtilException(LT_STS_MG2_DifferenceRange);
            // With A on rows 10 to 20 and B on rows 10 to 14, rows 15 to 20 remain; if B reaches
            // row 20 the result is empty.
            support = b.y1 >= support.y1 ? LTIGeomRect<int, true>()
                                         : LTIGeomRect<int, true>(support.x0, b.y1 + 1, support.x1, support.y1);
        }
    }
    std::unique_ptr<MG2Subband> node(new MG2Subband(*A, support, parent));
    if (!A->isLeaf())
        for (int a = 0; a < 2; ++a)
            for (int c = 0; c < 2; ++c)
                node->mChildren[a][c].reset(
                    difference(A->mChildren[a][c].get(), B != nullptr ? B->mChildren[a][c].get() : nullptr, node.get()));
    return node.release();
}

// Puts the samples of a tree of the same shape, such as one made by intersect, into this one, leaf
// by leaf. Samples outside the source's supports keep their values.
void MG2Subband::copy(MG2Subband const* from)
{
    if (from == nullptr)
        return;
    if (isLeaf() != from->isLeaf())
        throw LTUtilException(LT_STS_MG2_CopyShape);
    if (!isLeaf()) {
        for (int a = 0; a < 2; ++a)
            for (int b = 0; b < 2; ++b)
                mChildren[a][b]->copy(from->mChildren[a][b].get());
        return;
    }
    // An empty source leaf has nothing to give, so it is passed over before the plane and fit
    // checks could reject it.
    if (isEmpty(from->mSupport))
        return;
    if (from->getNumPlanes() != getNumPlanes())
        throw LTUtilException(LT_STS_MG2_CopyPlanes);
    // copySamplesFrom does not check its rectangle, so this test is what keeps the copy inside the
    // target plane.
    if (!contains(mSupport, from->mSupport) || isEmpty(mSupport))
        throw LTUtilException(LT_STS_MG2_CopyFit);
    copySamplesFrom(*from, from->mSupport);
}

} // namespace DororoDire
