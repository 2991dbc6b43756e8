// The block database of a generation-2 MrSID image: geometry, subband block grids, blocks and
// their bands, filled from the image's stream.
#include "mrsid/mg2_db.h"

#include "mrsid/lt_ioStreamUtils.h"
#include "mrsid/lt_utilException.h"
#include "mrsid/mg2_status.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

namespace DororoDire {

namespace {

// A power of two at the edge of what shiftLeft may return. It lies far outside the int range, so a
// saturated value still clamps to INT_MIN or INT_MAX in toInt.
constexpr long long kBig = 1ll << 62;

long long clampLL(long long v, long long lo, long long hi) { return v < lo ? lo : v > hi ? hi : v; }

// Saturates instead of wrapping: 3000000000 becomes INT_MAX, where a plain cast would turn it
// negative and invert a rectangle.
int toInt(long long v) { return static_cast<int>(clampLL(v, INT_MIN, INT_MAX)); }

// Arithmetic shifts of any size, saturating far past the int range.
long long shiftRight(long long v, long long s)
{
    // Shifting a 64-bit value by 64 or more is undefined, so large counts return what the sign bit
    // would leave: -1 for negatives, 0 otherwise. This agrees with the rounding towards minus
    // infinity below, where -5 shifted by 1 gives -3.
    if (s >= 63)
        return v < 0 ? -1 : 0;
    return v >> s;
}

long long shiftLeft(long long v, long long s)
{
    // Zero has to be taken out first, as the size test below would turn it into kBig for any shift
    // of 62 or more.
    if (v == 0)
        return 0;
    // The limit is compared before multiplying, so the product cannot overflow. With s = 61, kBig
    // >> s is 2: v = 2 passes and gives exactly 2^62, while v = 3 saturates.
    if (s >= 62 || v > (kBig >> s) || v < -(kBig >> s))
        return v < 0 ? -kBig : kBig;
    // A multiplication rather than a shift, because left-shifting a negative value is undefined
    // before C++20.
    return v * (1ll << s);
}

// v halved `times` times, rounding up.
long long halveUp(long long v, unsigned int times)
{
    // Stops at 1, which rounds up to itself, so a huge `times` costs few steps; 0 stays 0. For
    // example 13 halved three times goes 7, 4, 2.
    for (unsigned int i = 0; i < times && v > 1; ++i)
        v = (v + 1) / 2;
    return v;
}

// Corners are inclusive, so x1 == x0 is still one sample wide and only x1 < x0 is empty.
bool isEmptyDb(LTIGeomRect<int, true> const& r) { return r.x1 < r.x0 || r.y1 < r.y0; }

// One direction of getChildSupport.
void childRange(long long a, long long b, long long parentSize, int high, int& first, int& last)
{
    // Low-pass starts at floor((a - 2) / 2), high-pass one sample earlier, and both run to (b + 3)
    // / 2. For a parent range 8..15 in a band of 16, low-pass gives 3..9, cut to 3..7 by the child
    // size of 8; high-pass gives 2..7.
    long long start;
    long long end = (b + 3) / 2;
    if (high)
        start = shiftRight(a - 5 + 1, 1);
    else
        start = shiftRight(a - 3 + 1, 1);
    // At least five samples, counted from the start before it is clipped at 0. A parent range 0..0
    // on the low-pass side gives -1..3 and then 0..3, so ranges at the left edge may be shorter.
    if (end < start + 4)
        end = start + 4;
    // An odd parent gives its extra sample to the low-pass child: 5 splits into 3 and 2. A parent
    // of 1 has a high-pass child of size 0, so the end becomes -1 and the range is empty.
    long long const childSize = high ? parentSize / 2 : (parentSize + 1) / 2;
    if (start < 0)
        start = 0;
    if (end > childSize - 1)
        end = childSize - 1;
    first = toInt(start);
    last = toInt(end);
}

} // namespace

MG2Block::MG2Block(unsigned int numBands, unsigned int index, LTIGeomRect<int, true> const& rect)
    : mIndex(index), mRect(rect), mBands(numBands, nullptr)
{
}

MG2Block::~MG2Block()
{
    for (MG2Band* band : mBands)
        delete band;
}

void MG2Block::setBand(unsigned int band, MG2Band* data)
{
    if (band >= mBands.size()) {
        delete data;
        return;
    }
    // Storing the pointer that is already there must not delete it, or the slot would be left
    // dangling.
    if (mBands[band] != data)
        delete mBands[band];
    mBands[band] = data;
}

// Width, height and the subband list stay empty until init runs. The mutex is recursive so that a
// thread already holding it through beginDecodeX can take it again through lockX.
MG2DBInfo::MG2DBInfo(Encryption const* cipher, bool decodeLocked, bool isDithered)
    : mWidth(0), mHeight(0), mNumLevels(0), mNumBands(0), mHasVirtualSupport(false), mVirtualSupport(),
      mVirtualScale(0), mCipher(cipher), mIsDithered(isDithered), mDecodeLocked(decodeLocked), mVersion{0, 0, 0},
      mLock(LTUtilMutex::Recursive)
{
}

MG2DBInfo::~MG2DBInfo() { dropSubbands(); }

// Clearing the list after the deletes matters because both init and the destructor call this;
// stale pointers would be deleted twice.
void MG2DBInfo::dropSubbands()
{
    for (MG2SubbandInfo* info : mSubbands)
        delete info;
    mSubbands.clear();
}

// The flag is fixed at construction, so beginDecodeX and endDecodeX agree on whether there is a
// lock to release. lockX and unlockX take the mutex whatever the flag says.
LT_STATUS MG2DBInfo::beginDecodeX() { return mDecodeLocked ? lockX() : LT_STS_Success; }
LT_STATUS MG2DBInfo::endDecodeX() { return mDecodeLocked ? unlockX() : LT_STS_Success; }
LT_STATUS MG2DBInfo::lockX() { return mLock.lock(); }
LT_STATUS MG2DBInfo::unlockX() { return mLock.unlock(); }
// The base class has no stream, so both calls succeed without doing anything; a database that
// reads from one overrides them.
LT_STATUS MG2DBInfo::openStream() { return LT_STS_Success; }
LT_STATUS MG2DBInfo::closeStream() { return LT_STS_Success; }

// Resets the geometry, so it has to come before setVirtualSupport and setSubbandInfo, whose
// results it would discard. `version` must point to at least three bytes. If the list cannot be
// allocated, the new sizes are already set but there are no subbands.
LT_STATUS MG2DBInfo::init(unsigned int width, unsigned int height, unsigned int numLevels, unsigned int numBands,
                          unsigned char const* version)
{
    dropSubbands();
    mWidth = width;
    mHeight = height;
    mNumLevels = numLevels;
    mNumBands = numBands;
    std::memcpy(mVersion, version, 3);
    mHasVirtualSupport = false;
    // Until told otherwise the image is the whole stored picture at scale 0. The subtraction is
    // done in 64 bits so that a width of 0 gives x1 = -1, an empty rectangle, rather than a
    // wrapped one.
    mVirtualSupport = LTIGeomRect<int, true>(0, 0, toInt(static_cast<long long>(width) - 1),
                                             toInt(static_cast<long long>(height) - 1));
    mVirtualScale = 0;
    try {
        // The 3ull keeps the count in 64 bits, where a large level number does not wrap to a short
        // list. Null entries mean absent subbands.
        mSubbands.assign(3ull * numLevels + 1, nullptr);
    } catch (std::bad_alloc const&) {
        return LT_STS_OutOfMemory;
    }
    return LT_STS_Success;
}

// `scale` is the stored scale at which `support` is measured, and that becomes scale 0 for
// callers. getVirtualSupport and getRealSupport add it back to reach stored scales.
void MG2DBInfo::setVirtualSupport(LTIGeomRect<int, true> const& support, int scale)
{
    mHasVirtualSupport = true;
    mVirtualSupport = support;
    mVirtualScale = scale;
}

LT_STATUS MG2DBInfo::setSubbandInfo(unsigned int index, MG2SubbandInfo* info)
{
    if (index >= mSubbands.size()) {
        delete info;
        return LT_STS_BadParam;
    }
    // As in MG2Block::setBand, handing back the info already held must not destroy it.
    if (mSubbands[index] != info)
        delete mSubbands[index];
    mSubbands[index] = info;
    return LT_STS_Success;
}

MG2SubbandInfo* MG2DBInfo::getSubbandInfo(unsigned int index) const
{
    return index < mSubbands.size() ? mSubbands[index] : nullptr;
}

LTIGeomRect<int, true> MG2DBInfo::getVirtualSupport(int scale) const
{
    LTIGeomRect<int, true> const& v = mVirtualSupport;
    long long const s = scale;
    long long x0, y0, x1, y1;
    if (s >= 0) {
        // The far corner comes from the shifted extent, not from shifting x1, so the size does not
        // depend on where the origin falls. For 3..10 at s = 1 this gives 1..4, four samples for
        // eight; shifting both ends would give 1..5.
        x0 = shiftRight(v.x0, s);
        y0 = shiftRight(v.y0, s);
        x1 = x0 + shiftRight(static_cast<long long>(v.x1) - v.x0, s);
        y1 = y0 + shiftRight(static_cast<long long>(v.y1) - v.y0, s);
    } else {
        // Magnifying scales the count of samples, hence the + 1 before the shift and the - 1 after
        // it. For 3..10 at s = -1 the result is 6..21, sixteen samples for eight.
        x0 = shiftLeft(v.x0, -s);
        y0 = shiftLeft(v.y0, -s);
        x1 = x0 + shiftLeft(static_cast<long long>(v.x1) - v.x0 + 1, -s) - 1;
        y1 = y0 + shiftLeft(static_cast<long long>(v.y1) - v.y0 + 1, -s) - 1;
    }
    // Never past the stored image at the stored scale.
    long long const t = s + mVirtualScale;
    // The last stored column at scale t is (width - 1) >> t: a width of 13 at t = 2 ends at column
    // 3, four samples. When magnified it is width * 2^-t - 1. Only the far corner is limited, so a
    // support starting past the image comes out inverted.
    if (t >= 0) {
        x1 = std::min(x1, shiftRight(static_cast<long long>(mWidth) - 1, t));
        y1 = std::min(y1, shiftRight(static_cast<long long>(mHeight) - 1, t));
    } else {
        x1 = std::min(x1, shiftLeft(mWidth, -t) - 1);
        y1 = std::min(y1, shiftLeft(mHeight, -t) - 1);
    }
    return LTIGeomRect<int, true>(toInt(x0), toInt(y0), toInt(x1), toInt(y1));
}

// The + 1 turns inclusive corners into a count, in 64 bits because the difference of two ints may
// not fit in an int. An inverted support yields zero or a negative size.
LTIGeomDim<int> MG2DBInfo::getDimsAtScale(int scale) const
{
    LTIGeomRect<int, true> const r = getVirtualSupport(scale);
    return LTIGeomDim<int>(toInt(static_cast<long long>(r.x1) - r.x0 + 1), toInt(static_cast<long long>(r.y1) - r.y0 + 1));
}

LT_STATUS MG2DBInfo::getRealSupport(LTIGeomRect<int, true> const& scene, int scale, LTIGeomRect<int, true>& support,
                                    int& storedScale) const
{
    LTIGeomRect<int, true> const s = getVirtualSupport(scale);
    storedScale = toInt(static_cast<long long>(scale) + mVirtualScale);
    // Scene coordinates start at the image's own corner, so the support's origin is added. With a
    // support starting at (100, 50), the scene 0, 0, 63, 63 becomes 100, 50, 163, 113.
    support = scene + LTIGeomPoint<int>(s.x0, s.y0);
    bool const inside = support.x0 >= s.x0 && support.y0 >= s.y0 && support.x1 <= s.x1 && support.y1 <= s.y1;
    return inside ? LT_STS_Success : LT_STS_MG2_SceneOutside;
}

// The parent width and height are those of the whole parent band, not of the rectangle, because
// they decide where the child band ends. The two directions are independent of each other.
LTIGeomRect<int, true> MG2DBInfo::getChildSupport(LTIGeomRect<int, true> const& parent, int parentWidth,
                                                  int parentHeight, int xHigh, int yHigh)
{
    LTIGeomRect<int, true> child;
    childRange(parent.x0, parent.x1, parentWidth, xHigh, child.x0, child.x1);
    childRange(parent.y0, parent.y1, parentHeight, yHigh, child.y0, child.y1);
    return child;
}

unsigned long long MG2DBInfo::getNumRecords(LTIGeomRect<int, true> const& block, LTIGeomDim<int> const& recordDims)
{
    // Tested before the dimensions are formed, so countRecords is not given a zero or negative
    // size for an inverted block.
    if (isEmptyDb(block))
        return 0;
    return MG2BandData::countRecords(
        LTIGeomDim<int>(toInt(static_cast<long long>(block.x1) - block.x0 + 1),
                        toInt(static_cast<long long>(block.y1) - block.y0 + 1)),
        recordDims);
}

// Only the first two bytes decide: 0.9 and 1.1 pass, 1.2 and 2.0 do not, and the third byte is
// ignored.
LT_STATUS MG2DBInfo::checkVersion(unsigned char const* version)
{
    return version[0] > 1 || (version[0] == 1 && version[1] > 1) ? LT_STS_MG2_Version : LT_STS_Success;
}

LTIGeomDim<int> MG2DBInfo::getSubbandDims(unsigned int width, unsigned int height, unsigned int numLevels,
                                          unsigned int index)
{
    // Besides rejecting unknown subbands, this keeps `level` below at 1 or more, so level - 1
    // cannot wrap.
    if (index > 3ull * numLevels)
        return LTIGeomDim<int>(0, 0);
    if (index == 0)
        return LTIGeomDim<int>(toInt(halveUp(width, numLevels)), toInt(halveUp(height, numLevels)));
    // Indices 1 to 3 belong to the coarsest level, numLevels, and the last three to level 1. Each
    // is split from the low-pass band one level finer. For a 13 x 9 image with 2 levels, index 4
    // has level 1 and kind 0: high-pass across, low-pass down, so 6 x 5. Index 1 splits the 7 x 5
    // band into 3 x 3.
    unsigned int const level = numLevels - (index - 1) / 3;
    unsigned int const kind = (index - 1) % 3;
    long long const w = halveUp(width, level - 1);
    long long const h = halveUp(height, level - 1);
    bool const xHigh = kind != 1;
    bool const yHigh = kind != 0;
    return LTIGeomDim<int>(toInt(xHigh ? w / 2 : (w + 1) / 2), toInt(yHigh ? h / 2 : (h + 1) / 2));
}

LTIGeomDim<int> MG2DBInfo::getSubbandDims(unsigned int index) const
{
    return getSubbandDims(mWidth, mHeight, mNumLevels, index);
}

// The base is told not to lock, so beginDecodeX and endDecodeX do nothing here. The stream counts
// as the caller's until clone says otherwise.
MG2FileDBInfo::MG2FileDBInfo(LTIOStreamInf* stream, Encryption const* cipher, bool isDithered, bool keepStreamOpen,
                             bool cacheBlocks)
    : MG2DBInfo(cipher, false, isDithered), mStream(stream), mOwnsStream(false), mKeepStreamOpen(keepStreamOpen),
      mCacheBlocks(cacheBlocks), mMetadataOffset(0)
{
}

// The base destructor deletes the subband infos after this body has run. They hold references to
// the stream, so their destructors must not use it.
MG2FileDBInfo::~MG2FileDBInfo()
{
    if (mOwnsStream)
        LTIOStreamUtils::closeStream(mStream);
}

// The copy reads its headers afresh from a duplicated stream, and shares neither the stream nor
// cached blocks with this object. The cipher pointer is shared, so the cipher must outlive both.
MG2DBInfo* MG2FileDBInfo::clone() const
{
    if (mStream == nullptr)
        return nullptr;
    LTIOStreamInf* copy = mStream->duplicate();
    if (copy == nullptr)
        return nullptr;
    auto* db = new (std::nothrow) MG2FileDBInfo(copy, getCipher(), isDithered(), mKeepStreamOpen, mCacheBlocks);
    if (db == nullptr) {
        delete copy;
        return nullptr;
    }
    // Set before init, so that deleting the database after a failed init also releases the
    // duplicate. Up to this point the duplicate has to be deleted by hand.
    db->mOwnsStream = true;
    if (db->init() != LT_STS_Success) {
        delete db;
        return nullptr;
    }
    return db;
}

LT_STATUS MG2FileDBInfo::openStream()
{
    if (mStream == nullptr)
        return LT_STS_MG2_StreamFailed;
    // Opens are not counted. Nested callers all succeed, but the first closeStream closes the
    // stream for all of them unless it is kept open.
    if (mStream->isOpen())
        return LT_STS_Success;
    // A file changed since it was opened says so.
    LT_STATUS const status = mStream->open();
    return status == LT_STS_Success || status == LT_STS_UTIL_FileChanged ? status : LT_STS_MG2_StreamFailed;
}

LT_STATUS MG2FileDBInfo::closeStream()
{
    // Closing a stream that is not open succeeds, so cleanup paths may call this without checking.
    if (mKeepStreamOpen || mStream == nullptr || !mStream->isOpen())
        return LT_STS_Success;
    return mStream->close() == LT_STS_Success ? LT_STS_Success : LT_STS_MG2_StreamFailed;
}

// The caller must have opened and positioned the stream. `offset` is written even when the read
// fails, so the status decides whether it means anything.
LT_STATUS MG2FileDBInfo::getMetadataOffset(LTIOStreamInf& stream, unsigned int& offset)
{
    MG2FileHeader header;
    LT_STATUS const status = header.read(stream);
    offset = header.getMetadataOffset();
    return status;
}

// The order matters: the base init sizes the subband list and resets the virtual support, so it
// precedes both setVirtualSupport and readSubbands, which also needs the band count.
LT_STATUS MG2FileDBInfo::init()
{
    if (LT_STATUS const status = openStream())
        return status;
    MG2FileHeader header;
    LT_STATUS status = header.read(*mStream);
    if (status == LT_STS_Success) {
        mMetadataOffset = header.getMetadataOffset();
        status = MG2DBInfo::init(header.getWidth(), header.getHeight(), header.getNumLevels(), header.getNumBands(),
                                 header.getVersion());
        if (status == LT_STS_Success && header.hasVirtualSupport())
            setVirtualSupport(header.getVirtualSupport(), header.getVirtualScale());
        if (status == LT_STS_Success)
            status = readSubbands(header);
    }
    // Once opened, the stream is closed whatever happened in between. An earlier error takes
    // precedence over a failure to close.
    LT_STATUS const closed = closeStream();
    return status != LT_STS_Success ? status : closed;
}

LT_STATUS MG2FileDBInfo::readSubbands(MG2FileHeader const& header)
{
    long long const streamEnd = LTIOStreamUtils::getEndPos(*mStream);
    if (streamEnd < 0)
        return LT_STS_MG2_StreamFailed;
    unsigned int const count = header.getNumSubbands();
    unsigned long long const blockHeader = MG2SubbandHeader::getBlockHeaderSize(getNumBands());
    for (unsigned int k = 0; k < count; ++k) {
        // An offset of 0 marks a subband that is not stored. Its entry stays null, as does that of
        // a subband with no blocks.
        unsigned int const offset = header.getSubbandOffset(k);
        if (offset == 0)
            continue;
        if (mStream->seek(offset, LTIO_SEEK_DIR_BEG) != LT_STS_Success)
            return LT_STS_MG2_StreamFailed;
        MG2SubbandHeader subbandHeader;
        if (LT_STATUS const status = subbandHeader.read(*mStream))
            return status;
        unsigned int const blocks = subbandHeader.getNumBlocks();
        if (blocks == 0)
            continue;
        // A subband ends where the next stored one begins, absent ones being skipped, or at the
        // end of the stream. With offsets 500, 0, 900 the first subband ends at 900.
        long long subbandEnd = streamEnd;
        for (unsigned int j = k + 1; j < count; ++j)
            if (header.getSubbandOffset(j) != 0) {
                subbandEnd = std::min<long long>(header.getSubbandOffset(j), streamEnd);
                break;
            }
        // The block headers must lie inside the subband before anything is made for them.
        if (static_cast<unsigned long long>(offset) + MG2SubbandHeader::getBlockOffset(getNumBands(), 0) +
                blocks * blockHeader >
            static_cast<unsigned long long>(subbandEnd < 0 ? 0 : subbandEnd))
            return LT_STS_MG2_BadContent;

        // Owns the info until setSubbandInfo takes it, so an early return or a failed allocation
        // frees it.
        std::unique_ptr<MG2FileSubbandInfo> info;
        LT_STATUS status;
        try {
            // Scratch space for the block rectangles; the grid keeps only the cell edges it
            // derives from them.
            std::vector<LTIGeomRect<int, true>> rects(blocks);
            info.reset(new MG2FileSubbandInfo(k, *this, *mStream, offset));
            status = info->init(mCacheBlocks, subbandEnd, streamEnd, subbandHeader, rects.data());
        } catch (std::bad_alloc const&) {
            return LT_STS_OutOfMemory;
        }
        if (status != LT_STS_Success)
            return status;
        // setSubbandInfo takes ownership even when it refuses the index, so giving up the pointer
        // here cannot leak it.
        setSubbandInfo(k, info.release());
    }
    return LT_STS_Success;
}

MG2SubbandInfo::MG2SubbandInfo(unsigned int index, MG2DBInfo& db)
    : mIndex(index), mDB(db), mDitherOffsets{0, 0}, mNumBlocks(0), mBounds(), mNumRows(0), mNumCols(0)
{
}

MG2SubbandInfo::~MG2SubbandInfo() = default;

LT_STATUS MG2SubbandInfo::init(unsigned char const* twoBytes, unsigned int numBlocks,
                               LTIGeomRect<int, true> const* blockRects)
{
    mDitherOffsets[0] = twoBytes[0];
    mDitherOffsets[1] = twoBytes[1];
    // The counts are zeroed first, so if a check below fails the lookups find no cells instead of
    // those of an earlier grid.
    mNumBlocks = 0;
    mNumRows = mNumCols = 0;
    mBounds = LTIGeomRect<int, true>();
    mGrid.clear();
    mRowStarts.clear();
    mColStarts.clear();
    if (numBlocks == 0)
        return LT_STS_Success;
    try {
        LTIGeomRect<int, true> bounds = blockRects[0];
        mColStarts.reserve(2ull * numBlocks);
        mRowStarts.reserve(2ull * numBlocks);
        for (unsigned int k = 0; k < numBlocks; ++k) {
            LTIGeomRect<int, true> const& r = blockRects[k];
            if (isEmptyDb(r))
                return LT_STS_MG2_BadContent;
            mColStarts.push_back(r.x0);
            // Each block contributes its start and the position just past its end. Blocks 0..63
            // and 64..99 give 0, 64, 64, 100, which sorting and removing duplicates turn into 0,
            // 64, 100: two columns and a closing edge. The values are 64-bit because x1 + 1 may
            // exceed INT_MAX.
            mColStarts.push_back(static_cast<long long>(r.x1) + 1);
            mRowStarts.push_back(r.y0);
            mRowStarts.push_back(static_cast<long long>(r.y1) + 1);
            bounds = LTIGeomRect<int, true>(std::min(bounds.x0, r.x0), std::min(bounds.y0, r.y0),
                                            std::max(bounds.x1, r.x1), std::max(bounds.y1, r.y1));
        }
        for (auto* starts : {&mColStarts, &mRowStarts}) {
            std::sort(starts->begin(), starts->end());
            starts->erase(std::unique(starts->begin(), starts->end()), starts->end());
        }
        // One less than the number of edges, since the last edge only closes the last cell. A
        // block that is not inverted adds two different edges, so neither count is 0 here.
        unsigned long long const cols = mColStarts.size() - 1;
        unsigned long long const rows = mRowStarts.size() - 1;
        LTIGeomDim<int> const dims = mDB.getSubbandDims(mIndex);
        // The cells must match the blocks in number. As placeBlock then gives each block a cell of
        // its own, no cell can be left empty. The bounds test ties the grid to the size computed
        // for this subband.
        if (cols * rows != numBlocks || bounds != LTIGeomRect<int, true>(0, 0, dims.width - 1, dims.height - 1))
            return LT_STS_MG2_BadContent;
        mNumCols = static_cast<unsigned int>(cols);
        mNumRows = static_cast<unsigned int>(rows);
        mBounds = bounds;
        mGrid.assign(mNumRows, std::vector<unsigned int>());
        mBlockRow.assign(numBlocks, 0u);
        mBlockCol.assign(numBlocks, 0u);
        mNumBlocks = numBlocks;
        for (unsigned int k = 0; k < numBlocks; ++k)
            if (!placeBlock(k, blockRects[k])) {
                // Undoes the counts set above, so a partly filled grid cannot be looked up.
                mGrid.clear();
                mNumBlocks = mNumRows = mNumCols = 0;
                return LT_STS_MG2_BadContent;
            }
    } catch (std::bad_alloc const&) {
        mGrid.clear();
        mNumBlocks = mNumRows = mNumCols = 0;
        return LT_STS_OutOfMemory;
    }
    return LT_STS_Success;
}

bool MG2SubbandInfo::placeBlock(unsigned int k, LTIGeomRect<int, true> const& rect)
{
    // Finds the edge itself, not just a neighbour, because init put every block's start into the
    // list. The block must then end at the very next edge: with edges 0, 32, 64 a block 0..63 is
    // refused, as it would cover two cells.
    auto const col = std::lower_bound(mColStarts.begin(), mColStarts.end(), static_cast<long long>(rect.x0));
    auto const row = std::lower_bound(mRowStarts.begin(), mRowStarts.end(), static_cast<long long>(rect.y0));
    // A block spans exactly one cell.
    if (col + 1 >= mColStarts.end() || row + 1 >= mRowStarts.end() || col[1] != static_cast<long long>(rect.x1) + 1 ||
        row[1] != static_cast<long long>(rect.y1) + 1)
        return false;
    auto const c = static_cast<unsigned int>(col - mColStarts.begin());
    auto const r = static_cast<unsigned int>(row - mRowStarts.begin());
    std::vector<unsigned int>& cells = mGrid[r];
    if (cells.empty())
        cells.assign(mNumCols, 0u);
    // Entries hold the index plus one, which leaves 0 to mean a free cell; block 0 is stored as 1.
    // A second block for the same cell is refused here.
    if (cells[c] != 0)
        return false;
    cells[c] = k + 1;
    mBlockRow[k] = r;
    mBlockCol[k] = c;
    return true;
}

// Numbers the blocks row by row, so block r * numCols + c lies at row r, column c. The rectangles
// then go through the other init, which also checks that the sizes add up to the subband's.
LT_STATUS MG2SubbandInfo::init(unsigned char const* twoBytes, unsigned int numBlocks, unsigned int numRows,
                               unsigned int const* rowHeights, unsigned int numCols, unsigned int const* colWidths)
{
    if (static_cast<unsigned long long>(numRows) * numCols != numBlocks)
        return LT_STS_MG2_BadContent;
    try {
        std::vector<LTIGeomRect<int, true>> rects;
        rects.reserve(numBlocks);
        long long y = 0;
        for (unsigned int r = 0; r < numRows; ++r) {
            long long x = 0;
            for (unsigned int c = 0; c < numCols; ++c) {
                // The running sums are 64-bit and are checked before the casts below, so each
                // corner fits in an int.
                if (rowHeights[r] == 0 || colWidths[c] == 0 || x + colWidths[c] > INT_MAX ||
                    y + rowHeights[r] > INT_MAX)
                    return LT_STS_MG2_BadContent;
                rects.emplace_back(static_cast<int>(x), static_cast<int>(y), static_cast<int>(x + colWidths[c] - 1),
                                   static_cast<int>(y + rowHeights[r] - 1));
                x += colWidths[c];
            }
            y += rowHeights[r];
        }
        return init(twoBytes, numBlocks, rects.data());
    } catch (std::bad_alloc const&) {
        return LT_STS_OutOfMemory;
    }
}

bool MG2SubbandInfo::getIndexForRowCol(unsigned int row, unsigned int col, unsigned int& index) const
{
    // `index` is left unchanged on failure. The test for an empty row comes before the element
    // access because rows get their cells only once a block lands in them.
    if (row >= mNumRows || col >= mNumCols || mGrid[row].empty() || mGrid[row][col] == 0)
        return false;
    index = mGrid[row][col] - 1;
    return true;
}

bool MG2SubbandInfo::getRowColForIndex(unsigned int index, unsigned int& row, unsigned int& col) const
{
    if (index >= mNumBlocks)
        return false;
    row = mBlockRow[index];
    col = mBlockCol[index];
    return true;
}

LTIGeomRect<int, true> MG2SubbandInfo::getBlockSupport(unsigned int row, unsigned int col) const
{
    // The bound on row and col also makes the + 1 below valid, since each edge list has one entry
    // more than there are cells.
    if (row >= mNumRows || col >= mNumCols)
        return LTIGeomRect<int, true>();
    return LTIGeomRect<int, true>(toInt(mColStarts[col]), toInt(mRowStarts[row]), toInt(mColStarts[col + 1] - 1),
                                  toInt(mRowStarts[row + 1] - 1));
}

LTIGeomRect<int, true> MG2SubbandInfo::getBlockSupport(unsigned int index) const
{
    unsigned int row = 0;
    unsigned int col = 0;
    return getRowColForIndex(index, row, col) ? getBlockSupport(row, col) : LTIGeomRect<int, true>();
}

bool MG2SubbandInfo::getRowColBoundForSupport(LTIGeomRect<int, true> const& rect, unsigned int& row0,
                                              unsigned int& row1, unsigned int& col0, unsigned int& col1) const
{
    if (mNumRows == 0 || mNumCols == 0 || isEmptyDb(rect))
        return false;
    // Gives the cell containing v, or the nearest one when v lies outside. With edges 0, 64, 100:
    // v = 64 gives cell 1, v = 150 is pulled back from 2 to 1, and v = -5 gives 0.
    auto cell = [](std::vector<long long> const& starts, long long v) {
        auto const it = std::upper_bound(starts.begin(), starts.end(), v);
        if (it == starts.begin())
            return 0u;
        auto const i = static_cast<unsigned int>(it - starts.begin() - 1);
        return i >= starts.size() - 1 ? static_cast<unsigned int>(starts.size() - 2) : i;
    };
    row0 = cell(mRowStarts, rect.y0);
    row1 = cell(mRowStarts, rect.y1);
    col0 = cell(mColStarts, rect.x0);
    col1 = cell(mColStarts, rect.x1);
    // Needed because clamping finds cells even for a rectangle that misses the grid. Across
    // 120..150 with edges 0, 64, 100 the column is 1, but 120 > 99, so the result is false. The
    // four outputs have been written by then all the same.
    return std::max<long long>(rect.x0, mColStarts[col0]) <= std::min<long long>(rect.x1, mColStarts[col1 + 1] - 1) &&
           std::max<long long>(rect.y0, mRowStarts[row0]) <= std::min<long long>(rect.y1, mRowStarts[row1 + 1] - 1);
}

void MG2SubbandInfo::buildSidletRowCol(unsigned int*& rowHeights, unsigned int*& colWidths) const
{
    // At least one entry is allocated even for an empty grid, and it is left unset; the caller
    // frees both arrays in either case.
    rowHeights = new unsigned int[mNumRows == 0 ? 1 : mNumRows];
    colWidths = new unsigned int[mNumCols == 0 ? 1 : mNumCols];
    for (unsigned int r = 0; r < mNumRows; ++r)
        rowHeights[r] = static_cast<unsigned int>(mRowStarts[r + 1] - mRowStarts[r]);
    for (unsigned int c = 0; c < mNumCols; ++c)
        colWidths[c] = static_cast<unsigned int>(mColStarts[c + 1] - mColStarts[c]);
}

MG2FileSubbandInfo::MG2FileSubbandInfo(unsigned int index, MG2DBInfo& db, LTIOStreamInf& stream,
                                       unsigned int subbandOffset)
    : MG2SubbandInfo(index, db), mStream(stream), mSubbandOffset(subbandOffset), mStreamEnd(0), mCacheBlocks(false)
{
}

MG2FileSubbandInfo::~MG2FileSubbandInfo() = default;

LT_STATUS MG2FileSubbandInfo::init(bool cacheBlocks, long long subbandEnd, MG2SubbandHeader& header,
                                   LTIGeomRect<int, true>* rects)
{
    long long const streamEnd = LTIOStreamUtils::getEndPos(mStream);
    if (streamEnd < 0)
        return LT_STS_MG2_StreamFailed;
    return init(cacheBlocks, subbandEnd, streamEnd, header, rects);
}

LT_STATUS MG2FileSubbandInfo::init(bool cacheBlocks, long long subbandEnd, long long streamEnd,
                                   MG2SubbandHeader& header, LTIGeomRect<int, true>* rects)
{
    // Offsets past the stream never make a band or record longer than the stream.
    mStreamEnd = streamEnd;
    subbandEnd = std::min(subbandEnd, streamEnd);
    unsigned int const blocks = header.getNumBlocks();
    unsigned int const bands = getDB().getNumBands();
    try {
        // Used in two phases: first entry i holds where block i's data starts, or 0 without data;
        // then the backward pass turns entry i + 1 into where block i's data ends.
        mBlockStart.assign(blocks + 1ull, 0);
        if (mStream.seek(static_cast<long long>(mSubbandOffset + MG2SubbandHeader::getBlockOffset(bands, 0)),
                         LTIO_SEEK_DIR_BEG) != LT_STS_Success)
            return LT_STS_MG2_StreamFailed;
        // The block headers lie one after the other.
        MG2BlockHeader blockHeader(bands);
        for (unsigned int i = 0; i < blocks; ++i) {
            if (LT_STATUS const status = blockHeader.read(mStream))
                return status;
            rects[i] = blockHeader.getRect();
            // The first band with data marks the block's start, which takes the bands to be stored
            // in ascending order.
            for (unsigned int j = 0; j < bands; ++j)
                if (blockHeader.getDataOffset(j) != 0) {
                    mBlockStart[i] = blockHeader.getDataOffset(j);
                    break;
                }
        }
        // Each block's data ends where the next block with data starts.
        long long end = subbandEnd;
        mBlockStart[blocks] = subbandEnd;
        // Going backwards keeps the starts not yet read intact, as each step writes only entry i +
        // 1. With starts 100, 0, 300 and a subband end of 500, the ends become 300, 300, 500:
        // block 0 runs to block 2's data, the empty block between them being passed over.
        for (unsigned int i = blocks; i-- > 0;) {
            long long const start = mBlockStart[i];
            mBlockStart[i + 1] = end;
            if (start != 0)
                end = std::min(start, streamEnd);
        }
        // Comes after the header loop, which fills the rectangles. It also sets the block count
        // that getBlock checks its index against.
        if (LT_STATUS const status = MG2SubbandInfo::init(header.getDitherOffsets(), blocks, rects))
            return status;
        mCacheBlocks = cacheBlocks;
        if (cacheBlocks)
            mCache.resize(blocks);
    } catch (std::bad_alloc const&) {
        return LT_STS_OutOfMemory;
    }
    return LT_STS_Success;
}

// The stream must already be open, as this only seeks and reads. Band tables are read here; record
// bytes are fetched later through FileBand::getRecord.
LT_STATUS MG2FileSubbandInfo::getBlock(unsigned int index, MG2Block*& block, bool& callerOwns)
{
    block = nullptr;
    callerOwns = false;
    if (index >= getNumBlocks())
        return LT_STS_BadParam;
    // A cached block stays the property of this subband, so callerOwns remains false and the
    // pointer must not be deleted.
    if (mCacheBlocks && mCache[index]) {
        block = mCache[index].get();
        return LT_STS_Success;
    }
    unsigned int const bands = getDB().getNumBands();
    if (mStream.seek(static_cast<long long>(mSubbandOffset + MG2SubbandHeader::getBlockOffset(bands, index)),
                     LTIO_SEEK_DIR_BEG) != LT_STS_Success)
        return LT_STS_MG2_StreamFailed;
    try {
        MG2BlockHeader header(bands);
        if (LT_STATUS const status = header.read(mStream))
            return status;
        LTIGeomRect<int, true> const& rect = header.getRect();
        // The header is read a second time, so it is compared with the grid built at init. Later
        // code can then rely on the block and its cell having the same size.
        if (rect != getBlockSupport(index))
            return LT_STS_MG2_BadContent;
        std::unique_ptr<MG2Block> made(new MG2Block(bands, index, rect));
        LTIGeomDim<int> const dims(rect.x1 - rect.x0 + 1, rect.y1 - rect.y0 + 1);
        for (unsigned int j = 0; j < bands; ++j) {
            // An offset of 0 leaves the band null, which the decoder takes as zero coefficients.
            unsigned int const offset = header.getDataOffset(j);
            if (offset == 0)
                continue;
            // mBlockStart[index + 1] holds where the next block's data starts.
            long long bandEnd = mBlockStart[index + 1];
            // A band ends where the next band with data starts. With offsets 1000, 0, 1800 and a
            // block end of 2500, band 0 runs to 1800 and band 2 to 2500.
            for (unsigned int k = j + 1; k < bands; ++k)
                if (header.getDataOffset(k) != 0) {
                    bandEnd = std::min<long long>(header.getDataOffset(k), mStreamEnd);
                    break;
                }
            std::unique_ptr<FileBand> band(new FileBand(*this, bandEnd));
            // Each band needs its own seek, since the position is wherever the previous read left
            // it.
            if (mStream.seek(offset, LTIO_SEEK_DIR_BEG) != LT_STS_Success)
                return LT_STS_MG2_StreamFailed;
            if (LT_STATUS const status = band->read(mStream, dims, getDB().getCipher()))
                return status;
            made->setBand(j, band.release());
        }
        // Reached only when every band was read, so a block that failed halfway is freed and does
        // not enter the cache.
        if (mCacheBlocks) {
            mCache[index] = std::move(made);
            block = mCache[index].get();
        } else {
            block = made.release();
            callerOwns = true;
        }
    } catch (std::bad_alloc const&) {
        return LT_STS_OutOfMemory;
    }
    return LT_STS_Success;
}

LT_STATUS MG2FileSubbandInfo::fillData(long long offset, unsigned long long length, unsigned char const*& data)
{
    return fillRecord(offset, length, 0, data);
}

LT_STATUS MG2FileSubbandInfo::fillRecord(long long offset, unsigned long long length, unsigned int tail,
                                         unsigned char const*& data)
{
    data = nullptr;
    unsigned long long const total = length + tail;
    if (mStream.seek(offset, LTIO_SEEK_DIR_BEG) != LT_STS_Success)
        return LT_STS_MG2_StreamFailed;
    try {
        // The buffer grows but does not shrink, so it settles at the largest record. The pointer
        // handed out is good only until the next fill, which may overwrite or move it.
        if (mBuffer.size() < total)
            mBuffer.resize(static_cast<std::size_t>(total));
    } catch (std::bad_alloc const&) {
        return LT_STS_OutOfMemory;
    }
    unsigned long long got = 0;
    while (got < total) {
        // The stream's read takes an unsigned int count, so long requests go in pieces of at most
        // 2^30 bytes. A piece that comes back short ends the loop.
        unsigned long long const want = std::min<unsigned long long>(total - got, 1u << 30);
        unsigned int const n = mStream.read(mBuffer.data() + got, static_cast<unsigned int>(want));
        got += n;
        if (n < want)
            break;
    }
    // Only the record's own bytes are required; a missing tail is made up. For length 100 and tail
    // 2 with 101 bytes read, the call succeeds and the last byte becomes FF.
    if (got < length)
        return LT_STS_MG2_ShortRead;
    std::fill(mBuffer.begin() + static_cast<std::ptrdiff_t>(got), mBuffer.begin() + static_cast<std::ptrdiff_t>(total),
              static_cast<unsigned char>(0xFF));
    data = mBuffer.data();
    return LT_STS_Success;
}

// Records are fetched through the subband, so a band, and any block the caller owns that holds it,
// is usable only while that subband exists.
FileBand::FileBand(MG2FileSubbandInfo& subband, long long bandEnd) : mSubband(subband), mBandEnd(bandEnd) {}

LT_STATUS FileBand::read(LTIOStreamInf& stream, LTIGeomDim<int> const& blockDims, Encryption const* cipher)
{
    return mData.read(stream, blockDims, cipher, mBandEnd);
}

unsigned int FileBand::getRecordLength(unsigned int record) const
{
    unsigned int const count = mData.getNumRecords();
    if (record >= count)
        return 0;
    // Records lie end to end: each stops where the next begins, and the last at the end of the
    // band. Offsets 1000 and 1400 with a band end of 2000 give lengths 400 and 600. The difference
    // relies on ascending offsets.
    long long const end = record + 1 < count ? static_cast<long long>(mData.getRecordOffset(record + 1)) : mBandEnd;
    return static_cast<unsigned int>(end - mData.getRecordOffset(record));
}

LT_STATUS FileBand::getRecord(unsigned int record, unsigned char const*& data)
{
    data = nullptr;
    if (record >= mData.getNumRecords())
        return LT_STS_BadParam;
    // The two extra bytes let a reader look slightly past the record. All bands of the subband
    // share one buffer, so fetching from another band also invalidates `data`.
    return mSubband.fillRecord(mData.getRecordOffset(record), getRecordLength(record), 2, data);
}

// Call begin, use getBlock until it returns null, and call next in between. The block belongs to
// the walk: copy what is needed before the next begin or next, which may delete it.
MG2BlockIter::MG2BlockIter(MG2SubbandInfo& subband)
    : mSubband(subband), mBlock(nullptr), mOwnsBlock(false), mActive(false), mRow0(0), mRow1(0), mCol0(0), mCol1(0),
      mRow(0), mCol(0)
{
}

MG2BlockIter::~MG2BlockIter() { release(); }

// Deletes only blocks handed over by the subband; cached ones are merely forgotten. Resetting both
// members makes repeated calls harmless.
void MG2BlockIter::release()
{
    if (mOwnsBlock)
        delete mBlock;
    mBlock = nullptr;
    mOwnsBlock = false;
}

LT_STATUS MG2BlockIter::begin(LTIGeomRect<int, true> const& rect)
{
    release();
    mActive = mSubband.getRowColBoundForSupport(rect, mRow0, mRow1, mCol0, mCol1);
    // A rectangle that misses the grid is not an error: the walk is simply over at once, with a
    // null block.
    if (!mActive)
        return LT_STS_Success;
    mRow = mRow0;
    mCol = mCol0;
    return settle();
}

LT_STATUS MG2BlockIter::next()
{
    release();
    if (!mActive)
        return LT_STS_Success;
    // May step one past mCol1; settle then moves on to the next row.
    ++mCol;
    return settle();
}

LT_STATUS MG2BlockIter::settle()
{
    // The inner loop has no start value so that it can resume in mid-row; the column returns to
    // mCol0 only when the row advances. For rows 0..1 and columns 2..3, next after (0, 3) sets
    // column 4, the inner loop ends, and the walk goes on at (1, 2).
    for (; mRow <= mRow1; ++mRow, mCol = mCol0)
        for (; mCol <= mCol1; ++mCol) {
            unsigned int index = 0;
            // The base grid has no gaps, but the lookup is virtual and an override may report a
            // cell as empty.
            if (!mSubband.getIndexForRowCol(mRow, mCol, index))
                continue;
            LT_STATUS const status = mSubband.getBlock(index, mBlock, mOwnsBlock);
            // A failure ends the walk and leaves a null block, just as a normal end does, so
            // callers must check the status to tell them apart.
            if (status != LT_STS_Success) {
                if (mOwnsBlock)
                    delete mBlock;
                mBlock = nullptr;
                mOwnsBlock = false;
                mActive = false;
            }
            return status;
        }
    mActive = false;
    return LT_STS_Success;
}

} // namespace DororoDire
