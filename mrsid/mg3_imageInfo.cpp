// The description of one MG3 wavelet image and the subband and subblock geometry derived from it.
#include "mrsid/mg3_imageInfo.h"

#include "mrsid/lt_math.h"
#include "mrsid/lt_utilException.h"

#include <algorithm>
#include <new>

namespace DororoDire {

namespace {

// Division rounding up: 130 by 64 gives 3. A divisor of 0 gives 0, so a subblock size of 0
// produces empty counts instead of a crash, and checkGeometry can refuse it later.
unsigned long long ceilDiv(unsigned long long a, unsigned long long b) { return b == 0 ? 0 : (a + b - 1) / b; }

// Half, rounded up: 5 gives 3. The sum is made in 64 bits, as 0xFFFFFFFF plus 1 would wrap to 0 in
// 32.
unsigned int halfUp(unsigned int n) { return static_cast<unsigned int>((static_cast<unsigned long long>(n) + 1) / 2); }

// A point projected to a level, saturating at the int32 range.
int projectPoint(long long p, int level) { return LTMath::projectImagePoint(LTMath::clampToInt32(p), level); }

// The same for a width or height, which LTMath projects by a different routine from a point.
int projectDimension(long long n, int level) { return LTMath::projectImageDimension(LTMath::clampToInt32(n), level); }

} // namespace

// Stores the values unchecked, so a caller with untested numbers must run checkGeometry before
// relying on the geometry. The support starts as the whole image, with inclusive corners: a width
// of 100 ends at 99. Zero domain bits tell setup_subbands to derive them from the data type.
// Throws when the subband table cannot be allocated.
MG3ImageInfo::MG3ImageInfo(unsigned int imageNumber, unsigned int width, unsigned int height,
                           unsigned char numLevels, unsigned short numBands, unsigned char numPlanes,
                           unsigned short subblockSize, MG3DataType dataType, int rangeMin, int rangeMax,
                           MG3ColorSpace colorSpace, MG3ColorSpace colorSpace2, MG3ColorTransform colorTransform,
                           MG3WaveletType waveletType, MG3SubblockType subblockType, unsigned int coderParameter,
                           MG3BacType bacType, MG3BoundaryCondition boundaryCondition, bool locked,
                           unsigned char keyIdWidth, bool optimizable, MG3PlanesetOrder planesetOrder,
                           MG3PlanesetStyle planesetStyle)
    : m_imageNumber(imageNumber), m_numLevels(numLevels), m_width(width), m_height(height),
      m_subblockSize(subblockSize), m_numBands(numBands), m_numPlanes(numPlanes), m_domainBits(0),
      m_dataType(dataType), m_rangeMin(rangeMin), m_rangeMax(rangeMax), m_colorSpace(colorSpace),
      m_colorSpace2(colorSpace2), m_colorTransform(colorTransform), m_waveletType(waveletType), m_bacType(bacType),
      m_boundaryCondition(boundaryCondition), m_subblockType(subblockType), m_coderParameter(coderParameter),
      m_numSubbands(4u * numLevels + 1), m_totalSubblocks(0),
      m_support(0, 0, LTMath::clampToInt32(static_cast<long long>(width) - 1),
                LTMath::clampToInt32(static_cast<long long>(height) - 1)),
      m_scaleOffset(0), m_virtual(false), m_locked(locked), m_keyIdWidth(keyIdWidth), m_optimizable(optimizable),
      m_planesetOrder(planesetOrder), m_planesetStyle(planesetStyle)
{
    if (setup_subbands() != LT_STS_Success)
        throw LTUtilException(LT_STS_OutOfMemory);
}

// Rebuilds the subband table instead of copying it, since size, levels and subblock size determine
// it fully. Domain bits and subblock total start at 0 and are recomputed on the way. Support,
// scale offset and the virtual mark are carried over, not reset to the whole image.
MG3ImageInfo::MG3ImageInfo(MG3ImageInfo const& o)
    : m_imageNumber(o.m_imageNumber), m_numLevels(o.m_numLevels), m_width(o.m_width), m_height(o.m_height),
      m_subblockSize(o.m_subblockSize), m_numBands(o.m_numBands), m_numPlanes(o.m_numPlanes), m_domainBits(0),
      m_dataType(o.m_dataType), m_rangeMin(o.m_rangeMin), m_rangeMax(o.m_rangeMax), m_colorSpace(o.m_colorSpace),
      m_colorSpace2(o.m_colorSpace2), m_colorTransform(o.m_colorTransform), m_waveletType(o.m_waveletType),
      m_bacType(o.m_bacType), m_boundaryCondition(o.m_boundaryCondition), m_subblockType(o.m_subblockType),
      m_coderParameter(o.m_coderParameter), m_numSubbands(o.m_numSubbands), m_totalSubblocks(0),
      m_support(o.m_support), m_scaleOffset(o.m_scaleOffset), m_virtual(o.m_virtual), m_locked(o.m_locked),
      m_keyIdWidth(o.m_keyIdWidth), m_optimizable(o.m_optimizable), m_planesetOrder(o.m_planesetOrder),
      m_planesetStyle(o.m_planesetStyle)
{
    if (setup_subbands() != LT_STS_Success)
        throw LTUtilException(LT_STS_OutOfMemory);
}

MG3ImageInfo& MG3ImageInfo::operator=(MG3ImageInfo const& o)
{
    if (this != &o) {
        // Built aside first, so a failed copy leaves this one whole.
        MG3ImageInfo copy(o);
        // From here on the old table belongs to the temporary and is freed with it. A member added
        // to the class must be added to this list, to the copy constructor and to operator==.
        m_subbands.swap(copy.m_subbands);
        m_imageNumber = copy.m_imageNumber;
        m_numLevels = copy.m_numLevels;
        m_width = copy.m_width;
        m_height = copy.m_height;
        m_subblockSize = copy.m_subblockSize;
        m_numBands = copy.m_numBands;
        m_numPlanes = copy.m_numPlanes;
        m_domainBits = copy.m_domainBits;
        m_dataType = copy.m_dataType;
        m_rangeMin = copy.m_rangeMin;
        m_rangeMax = copy.m_rangeMax;
        m_colorSpace = copy.m_colorSpace;
        m_colorSpace2 = copy.m_colorSpace2;
        m_colorTransform = copy.m_colorTransform;
        m_waveletType = copy.m_waveletType;
        m_bacType = copy.m_bacType;
        m_boundaryCondition = copy.m_boundaryCondition;
        m_subblockType = copy.m_subblockType;
        m_coderParameter = copy.m_coderParameter;
        m_numSubbands = copy.m_numSubbands;
        m_totalSubblocks = copy.m_totalSubblocks;
        m_support = copy.m_support;
        m_scaleOffset = copy.m_scaleOffset;
        m_virtual = copy.m_virtual;
        m_locked = copy.m_locked;
        m_keyIdWidth = copy.m_keyIdWidth;
        m_optimizable = copy.m_optimizable;
        m_planesetOrder = copy.m_planesetOrder;
        m_planesetStyle = copy.m_planesetStyle;
    }
    return *this;
}

MG3ImageInfo::~MG3ImageInfo() = default;

bool MG3ImageInfo::operator==(MG3ImageInfo const& o) const
{
    // The subband table is left out, as it follows from the size, levels and subblock size
    // compared here.
    return m_imageNumber == o.m_imageNumber && m_numLevels == o.m_numLevels && m_width == o.m_width &&
           m_height == o.m_height && m_subblockSize == o.m_subblockSize && m_numBands == o.m_numBands &&
           m_numPlanes == o.m_numPlanes && m_domainBits == o.m_domainBits && m_dataType == o.m_dataType &&
           m_rangeMin == o.m_rangeMin && m_rangeMax == o.m_rangeMax && m_colorSpace == o.m_colorSpace &&
           m_colorSpace2 == o.m_colorSpace2 && m_colorTransform == o.m_colorTransform &&
           m_waveletType == o.m_waveletType && m_bacType == o.m_bacType &&
           m_boundaryCondition == o.m_boundaryCondition && m_subblockType == o.m_subblockType &&
           m_coderParameter == o.m_coderParameter && m_numSubbands == o.m_numSubbands &&
           m_totalSubblocks == o.m_totalSubblocks && m_support == o.m_support &&
           m_scaleOffset == o.m_scaleOffset && m_virtual == o.m_virtual && m_locked == o.m_locked &&
           m_keyIdWidth == o.m_keyIdWidth && m_optimizable == o.m_optimizable &&
           m_planesetOrder == o.m_planesetOrder && m_planesetStyle == o.m_planesetStyle;
}

// Builds the table of subband sizes and subblock counts from the image size, the number of levels
// and the subblock size. It must run again if any of these change, or the index methods below
// would work from old counts.
LT_STATUS MG3ImageInfo::setup_subbands()
{
    if (m_domainBits == 0)
        m_domainBits = static_cast<unsigned char>(getDomainBitsOfPrecision());
    // Four entries for each level and one more: 3 levels make 13 subbands.
    m_numSubbands = 4u * m_numLevels + 1;
    // The old table goes first, so after a failed allocation there is none, and both constructors
    // turn that failure into an exception.
    m_subbands.reset();
    m_subbands.reset(new (std::nothrow) Subband[m_numSubbands]);
    if (!m_subbands)
        return LT_STS_MG3_OutOfMemory;

    unsigned int w = m_width;
    unsigned int h = m_height;
    // Runs from the finest level, at the end of the table, to the coarsest, halving the size on
    // the way. A 5 by 4 image with 2 levels gets 3x2, 2x2, 3x2 and 2x2 in entries 5 to 8, then
    // goes on with 3 by 2, which gives 2x1, 1x1, 2x1 and 1x1 in entries 1 to 4.
    for (int k = static_cast<int>(m_numLevels) - 1; k >= 0; --k) {
        // Entry 0 of this pointer is not filled in this pass: it is the last entry of the next
        // coarser level, or subband 0 when k is 0.
        Subband* const level = &m_subbands[4 * k];
        level[4] = Subband{w / 2, h / 2, 0, 0};
        level[3] = Subband{halfUp(w), h / 2, 0, 0};
        level[2] = Subband{w / 2, halfUp(h), 0, 0};
        level[1] = Subband{halfUp(w), halfUp(h), 0, 0};
        w = halfUp(w);
        h = halfUp(h);
    }
    // What remains after the last halving, 2 by 1 in the example above. With no levels it is the
    // whole image.
    m_subbands[0] = Subband{w, h, 0, 0};

    // Counts beyond 16 bits are cut as stored; checkGeometry refuses such images.
    m_totalSubblocks = 0;
    for (unsigned int u = 0; u < m_numSubbands; ++u) {
        Subband& s = m_subbands[u];
        s.rows = static_cast<unsigned short>(ceilDiv(s.height, m_subblockSize));
        s.columns = static_cast<unsigned short>(ceilDiv(s.width, m_subblockSize));
        m_totalSubblocks += static_cast<unsigned long long>(s.rows) * s.columns;
    }
    return LT_STS_Success;
}

// Tells whether the geometry fits the types that hold it. The constructor does not call it. It
// recounts rows and columns from the subband sizes, because the stored counts are already cut to
// 16 bits and would hide an overflow.
LT_STATUS MG3ImageInfo::checkGeometry() const
{
    // Rectangles hold signed 32-bit corners.
    if (m_width == 0 || m_height == 0 || m_width > 0x7FFFFFFFu || m_height > 0x7FFFFFFFu || m_numBands == 0 ||
        m_numPlanes == 0 || m_numPlanes > 32 || m_subblockSize == 0 || m_numLevels > 31)
        return LT_STS_MG3_InvalidPacket;
    unsigned long long total = 0;
    for (unsigned int u = 0; u < m_numSubbands; ++u) {
        Subband const& s = m_subbands[u];
        unsigned long long const rows = ceilDiv(s.height, m_subblockSize);
        unsigned long long const columns = ceilDiv(s.width, m_subblockSize);
        // A zero count means more levels than the image can bear: one level on an image 1 wide
        // leaves subbands of width 0.
        if (rows == 0 || columns == 0 || rows > 0xFFFF || columns > 0xFFFF)
            return LT_STS_MG3_InvalidPacket;
        total += rows * columns;
    }
    // The total must fit 32 bits. The sum itself cannot wrap: at most 31 levels make 125 subbands,
    // each with fewer than 2^32 subblocks.
    return total > 0xFFFFFFFFull ? LT_STS_MG3_InvalidPacket : LT_STS_Success;
}

unsigned int MG3ImageInfo::getNumSubblocks(unsigned int subband) const
{
    // The cast matters: two unsigned shorts would be multiplied as signed int, which 65535 by
    // 65535 overflows, while the product fits an unsigned int. The subband number is not checked
    // and must be below the number of subbands.
    return static_cast<unsigned int>(m_subbands[subband].rows) * m_subbands[subband].columns;
}

unsigned int MG3ImageInfo::getSubblockIndex(unsigned char subband, unsigned short row, unsigned short column) const
{
    // Subblocks are numbered row by row: with 5 columns, row 2 and column 1 give 11. Row and
    // column are taken as they come.
    return static_cast<unsigned int>(row) * m_subbands[subband].columns + column;
}

// The inverse of getSubblockIndex: with 5 columns, index 11 gives row 2 and column 1. The index is
// not compared with the number of subblocks, so the caller must keep it in range.
void MG3ImageInfo::getSubblockRowCol(unsigned char subband, unsigned int index, unsigned short& row,
                                     unsigned short& column) const
{
    unsigned int const columns = m_subbands[subband].columns;
    if (columns == 0) {
        // A subband without subblocks has no valid index.
        row = 0;
        column = 0;
        return;
    }
    row = static_cast<unsigned short>(index / columns);
    column = static_cast<unsigned short>(index % columns);
}

// Gives the full subblock size except in the last column and row, which hold what is left of the
// subband.
void MG3ImageInfo::getSubblockWidthHeight(unsigned char subband, unsigned int index, unsigned short& width,
                                          unsigned short& height) const
{
    Subband const& s = m_subbands[subband];
    unsigned short row = 0;
    unsigned short column = 0;
    getSubblockRowCol(subband, index, row, column);
    width = m_subblockSize;
    height = m_subblockSize;
    // A subband 130 wide with subblocks of 64 has 3 columns, and column 2 is 130 - 128 = 2 wide.
    // In a subband without columns the test fails, and the full size is reported.
    if (column + 1u == s.columns)
        width = static_cast<unsigned short>(s.width - static_cast<unsigned long long>(column) * m_subblockSize);
    if (row + 1u == s.rows)
        height = static_cast<unsigned short>(s.height - static_cast<unsigned long long>(row) * m_subblockSize);
}

// Gives the subblock's rectangle with inclusive corners, counted from the subband's own origin and
// not in image coordinates.
void MG3ImageInfo::getSubblockSupport(unsigned char subband, unsigned int index, Rect& rect) const
{
    Subband const& s = m_subbands[subband];
    unsigned short row = 0;
    unsigned short column = 0;
    getSubblockRowCol(subband, index, row, column);
    long long const x0 = static_cast<long long>(column) * m_subblockSize;
    long long const y0 = static_cast<long long>(row) * m_subblockSize;
    rect.x0 = LTMath::clampToInt32(x0);
    rect.y0 = LTMath::clampToInt32(y0);
    // Stops at the subband's edge: column 2 of a subband 130 wide with subblocks of 64 runs from
    // 128 to min(192, 130) - 1 = 129.
    rect.x1 = LTMath::clampToInt32(std::min<long long>(x0 + m_subblockSize, s.width) - 1);
    rect.y1 = LTMath::clampToInt32(std::min<long long>(y0 + m_subblockSize, s.height) - 1);
}

// Finds the smallest c, from 2 up, for which 2^c reaches the shorter side, and returns c - 2. A
// shorter side of 1000 or 1024 gives 8, 1025 gives 9, and 4 or less gives 0.
unsigned char MG3ImageInfo::calcMaxNLev(unsigned int width, unsigned int height)
{
    unsigned long long const smaller = std::min(width, height);
    unsigned int c = 2;
    // The 64-bit one is needed, as c reaches 32 for sides above 2^31.
    while ((1ull << c) < smaller)
        ++c;
    return static_cast<unsigned char>(c - 2);
}

unsigned int MG3ImageInfo::getDomainBitsOfPrecision() const { return MG3Type::getNumBitsPrecision(m_dataType); }

unsigned int MG3ImageInfo::getDomainBytes() const { return MG3Type::getNumBytes(m_dataType); }

unsigned int MG3ImageInfo::getNumPrecisionBitsOfRange() const
{
    // The range is widened to take in 0 before it is measured: 100 to 200 counts as 200 and needs
    // 8 bits, as do 0 to 255 and -128 to 127. The difference is taken in 64 bits because the full
    // int range overflows an int.
    unsigned long long span = static_cast<unsigned long long>(static_cast<long long>(std::max(m_rangeMax, 0)) -
                                                              std::min(m_rangeMin, 0));
    unsigned int bits = 0;
    for (; span != 0; span >>= 1)
        ++bits;
    return bits;
}

// Projects a rectangle with inclusive corners to another scale. A relative rectangle counts from
// the support's upper left corner and is first moved into the virtual image's coordinates; any
// other is taken as it stands. At scale 0 nothing is projected, and just the move and the final
// clamp apply.
LT_STATUS MG3ImageInfo::projectSupport(int scale, Rect const& rect, bool relative, Rect& out) const
{
    // The limit counts from the coded image, the corners from the rectangle's own image.
    int limitScale = scale;
    long long x0 = rect.x0;
    long long y0 = rect.y0;
    long long x1 = rect.x1;
    long long y1 = rect.y1;
    if (relative) {
        // The virtual image lies the scale offset away from the coded one, so the coded size that
        // limits the result must be projected by both together.
        limitScale = scale + m_scaleOffset;
        x0 += m_support.x0;
        y0 += m_support.y0;
        x1 += m_support.x0;
        y1 += m_support.y0;
    }
    long long ox0 = x0;
    long long oy0 = y0;
    long long ox1 = x1;
    long long oy1 = y1;
    if (scale != 0) {
        ox0 = projectPoint(x0, scale);
        oy0 = projectPoint(y0, scale);
        // The far corner comes from the projected near corner and the projected size, not from
        // projecting the corner itself, so the size of the result does not depend on where the
        // rectangle lies. The + 1 and - 1 turn inclusive corners into a size and back.
        ox1 = ox0 + projectDimension(x1 - x0 + 1, scale) - 1;
        oy1 = oy0 + projectDimension(y1 - y0 + 1, scale) - 1;
    }
    // At negative scales the far corners are held inside the projected coded image; the near
    // corners are not limited here.
    if (scale < 0) {
        ox1 = std::min<long long>(ox1, projectDimension(m_width, limitScale) - 1LL);
        oy1 = std::min<long long>(oy1, projectDimension(m_height, limitScale) - 1LL);
    }
    out = Rect(LTMath::clampToInt32(ox0), LTMath::clampToInt32(oy0), LTMath::clampToInt32(ox1),
               LTMath::clampToInt32(oy1));
    return LT_STS_Success;
}

LT_STATUS MG3ImageInfo::projectSupportToScale(signed char scale, Rect const& rect, bool relative, Rect& out) const
{
    return projectSupport(scale, rect, relative, out);
}

// Gives the extent of the shown part or of the whole coded image at a scale. With addOffset the
// scale counts from the virtual image, without it from the coded one; the two branches correct for
// this in opposite directions.
LT_STATUS MG3ImageInfo::getSupportAtScale(signed char scale, bool addOffset, bool useVirtualSupport, Rect& out) const
{
    int s = scale;
    if (useVirtualSupport) {
        // Shifted to start at 0, because the relative projection adds the support's corner back. A
        // support of (10, 20, 109, 69) is passed as (0, 0, 99, 49).
        Rect const rect(0, 0, LTMath::clampToInt32(static_cast<long long>(m_support.x1) - m_support.x0),
                        LTMath::clampToInt32(static_cast<long long>(m_support.y1) - m_support.y0));
        // The support is in virtual coordinates, so a scale counted from the coded image loses the
        // offset: scale 0 with offset 2 projects by -2, and projectSupport then takes its limit at
        // -2 + 2 = 0, the coded size itself.
        if (!addOffset)
            s -= m_scaleOffset;
        return projectSupport(s, rect, true, out);
    }
    Rect const rect(0, 0, LTMath::clampToInt32(static_cast<long long>(m_width) - 1),
                    LTMath::clampToInt32(static_cast<long long>(m_height) - 1));
    // The rectangle is already in coded coordinates, so here a scale counted from the virtual
    // image gains the offset: scale 0 with offset 2 projects by 2.
    if (addOffset)
        s += m_scaleOffset;
    return projectSupport(s, rect, false, out);
}

} // namespace DororoDire
