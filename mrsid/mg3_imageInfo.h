// The description of one MG3 wavelet image and the subband and subblock geometry derived from it.
#ifndef DORORODIRE_MG3_IMAGEINFO_H
#define DORORODIRE_MG3_IMAGEINFO_H

#include "mrsid/MG3ColorTransformSupport.h"
#include "mrsid/lt_status.h"
#include "mrsid/lti_geometry.h"
#include "mrsid/mg3_types.h"

#include <memory>

namespace DororoDire {

// Coding choices the header stores; this class only keeps and compares them.
enum MG3WaveletType : unsigned int { MG3_WAVELET_TYPE_DEFAULT = 0 };
enum MG3BacType : unsigned int { MG3_BAC_TYPE_INVALID = 0 };
enum MG3BoundaryCondition : unsigned int { MG3_BOUNDARY_CONDITION_DEFAULT = 0 };
enum MG3SubblockType : unsigned int { MG3_SUBBLOCK_TYPE_DEFAULT = 0 };

// The order of the planes in the file: subblocks as the line pipeline first needs them, or
// subband after subband.
enum MG3PlanesetOrder : unsigned int {
    MG3_PLANESET_ORDER_INVALID = 0,
    MG3_PLANESET_ORDER_PIPE = 1,
    MG3_PLANESET_ORDER_SUBBAND = 5,
};

// The layout of plane lengths and data.
enum MG3PlanesetStyle : unsigned int {
    MG3_PLANESET_STYLE_INTERLEAVED = 0,
    MG3_PLANESET_STYLE_DATA_FIRST = 2,
    MG3_PLANESET_STYLE_RASTER_BLOCKS = 3,
};

// Subband u: 0 is the coarsest low band; level k (0 the coarsest) owns 4k + 1 .. 4k + 4, in the
// order LL, HL, LH, HH. Subblocks are S x S squares (smaller at the right and bottom edges),
// numbered row-major within their subband.
//
// Nothing here checks subband or subblock arguments: callers pass descriptors that
// MG3PlaneDesc::isValid accepts. Geometry a file may state but the decoder cannot use (a level
// count that leaves a subband empty, more subblock rows or columns than 16 bits hold) is kept as
// stated, never crashes, and is reported by checkGeometry for the header reader to refuse.
class MG3ImageInfo {
public:
    struct Subband {
        unsigned int width;
        unsigned int height;
        unsigned short rows;
        unsigned short columns;
    };

    typedef LTIGeomRect<int, true> Rect;

    // Throws LTUtilException(8) when the subband table cannot be allocated.
    MG3ImageInfo(unsigned int imageNumber, unsigned int width, unsigned int height, unsigned char numLevels,
                 unsigned short numBands, unsigned char numPlanes, unsigned short subblockSize, MG3DataType dataType,
                 int rangeMin, int rangeMax, MG3ColorSpace colorSpace, MG3ColorSpace colorSpace2,
                 MG3ColorTransform colorTransform, MG3WaveletType waveletType, MG3SubblockType subblockType,
                 unsigned int coderParameter, MG3BacType bacType, MG3BoundaryCondition boundaryCondition,
                 bool locked, unsigned char keyIdWidth, bool optimizable, MG3PlanesetOrder planesetOrder,
                 MG3PlanesetStyle planesetStyle);
    // Rebuilds the table and the domain bits; throws LTUtilException(8) as the constructor does.
    MG3ImageInfo(MG3ImageInfo const& other);
    MG3ImageInfo& operator=(MG3ImageInfo const& other);
    ~MG3ImageInfo();

    // Every stored field; the table follows from them.
    bool operator==(MG3ImageInfo const& other) const;
    bool operator!=(MG3ImageInfo const& other) const { return !(*this == other); }

    // 2012 when the table cannot be allocated.
    LT_STATUS setup_subbands();

    // 2005 for geometry the decoder cannot use: no pixels, bands, planes or subblock size, a
    // width or height beyond the int32 range of rectangles, more than 32 planes (the plane
    // arrays' slots per band) or 31 levels, a subband 0 wide or high, more than 65,535 subblock
    // rows or columns in a subband, or 2^32 subblocks or more.
    LT_STATUS checkGeometry() const;

    unsigned int getImageNumber() const { return m_imageNumber; }
    unsigned char getNumLevels() const { return m_numLevels; }
    unsigned int getWidth() const { return m_width; }
    unsigned int getHeight() const { return m_height; }
    unsigned short getSubblockSize() const { return m_subblockSize; }
    unsigned short getNumBands() const { return m_numBands; }
    unsigned char getNumPlanes() const { return m_numPlanes; }
    unsigned char getDomainBits() const { return m_domainBits; }
    MG3DataType getDataType() const { return m_dataType; }
    int getRangeMin() const { return m_rangeMin; }
    int getRangeMax() const { return m_rangeMax; }
    MG3ColorSpace getColorSpace() const { return m_colorSpace; }
    MG3ColorSpace getColorSpace2() const { return m_colorSpace2; }
    MG3ColorTransform getColorTransform() const { return m_colorTransform; }
    MG3WaveletType getWaveletType() const { return m_waveletType; }
    MG3BacType getBacType() const { return m_bacType; }
    MG3BoundaryCondition getBoundaryCondition() const { return m_boundaryCondition; }
    MG3SubblockType getSubblockType() const { return m_subblockType; }
    unsigned int getCoderParameter() const { return m_coderParameter; }
    // 4 x levels + 1 (at most 1,021; the header reader allows 129).
    unsigned int getNumSubbands() const { return m_numSubbands; }
    // Summed in 64 bits: checkGeometry refuses totals that do not fit the 32 bits of a position.
    unsigned long long getTotalSubblocks() const { return m_totalSubblocks; }
    Subband const& getSubband(unsigned int subband) const { return m_subbands[subband]; }
    unsigned int getSubbandWidth(unsigned int subband) const { return m_subbands[subband].width; }
    unsigned int getSubbandHeight(unsigned int subband) const { return m_subbands[subband].height; }
    unsigned short getSubblockRows(unsigned int subband) const { return m_subbands[subband].rows; }
    unsigned short getSubblockCols(unsigned int subband) const { return m_subbands[subband].columns; }
    // rows x columns of the subband.
    unsigned int getNumSubblocks(unsigned int subband) const;

    Rect const& getSupport() const { return m_support; }
    signed char getScaleOffset() const { return m_scaleOffset; }
    bool isVirtual() const { return m_virtual; }
    bool isLocked() const { return m_locked; }
    unsigned char getKeyIdWidth() const { return m_keyIdWidth; }
    bool isOptimizable() const { return m_optimizable; }
    MG3PlanesetOrder getPlanesetOrder() const { return m_planesetOrder; }
    MG3PlanesetStyle getPlanesetStyle() const { return m_planesetStyle; }

    void setSupport(Rect const& support) { m_support = support; }
    void setScaleOffset(signed char offset) { m_scaleOffset = offset; }
    void setVirtual(bool isVirtual) { m_virtual = isVirtual; }
    void setLocked(bool locked) { m_locked = locked; }
    void setKeyIdWidth(unsigned char width) { m_keyIdWidth = width; }
    void setOptimizable(bool optimizable) { m_optimizable = optimizable; }
    void setPlanesetOrder(MG3PlanesetOrder order) { m_planesetOrder = order; }
    void setPlanesetStyle(MG3PlanesetStyle style) { m_planesetStyle = style; }

    unsigned int getSubblockIndex(unsigned char subband, unsigned short row, unsigned short column) const;
    void getSubblockRowCol(unsigned char subband, unsigned int index, unsigned short& row,
                           unsigned short& column) const;
    void getSubblockWidthHeight(unsigned char subband, unsigned int index, unsigned short& width,
                                unsigned short& height) const;
    // In subband coordinates, both corners inside.
    void getSubblockSupport(unsigned char subband, unsigned int index, Rect& rect) const;

    // The most levels an image of this size takes: the largest c - 2 with 2^(c-1) < min(width,
    // height), at least 0.
    static unsigned char calcMaxNLev(unsigned int width, unsigned int height);

    unsigned int getDomainBitsOfPrecision() const;
    unsigned int getDomainBytes() const;
    // Bits of max(range maximum, 0) - min(range minimum, 0).
    unsigned int getNumPrecisionBitsOfRange() const;

    // Scale s reduces by 2^s (negative: enlarges). relative: rect is given in the virtual image,
    // whose origin is the support's corner. Always 0.
    LT_STATUS projectSupportToScale(signed char scale, Rect const& rect, bool relative, Rect& out) const;
    // The support (useVirtualSupport) or the whole coded image at a scale; addOffset says the
    // scale counts from the virtual image (the support's) rather than the coded one. Always 0.
    LT_STATUS getSupportAtScale(signed char scale, bool addOffset, bool useVirtualSupport, Rect& out) const;

private:
    LT_STATUS projectSupport(int scale, Rect const& rect, bool relative, Rect& out) const;

    unsigned int m_imageNumber;
    unsigned char m_numLevels;
    unsigned int m_width;
    unsigned int m_height;
    unsigned short m_subblockSize;
    unsigned short m_numBands;
    unsigned char m_numPlanes;
    unsigned char m_domainBits;
    MG3DataType m_dataType;
    int m_rangeMin;
    int m_rangeMax;
    MG3ColorSpace m_colorSpace;
    MG3ColorSpace m_colorSpace2;
    MG3ColorTransform m_colorTransform;
    MG3WaveletType m_waveletType;
    MG3BacType m_bacType;
    MG3BoundaryCondition m_boundaryCondition;
    MG3SubblockType m_subblockType;
    unsigned int m_coderParameter;
    unsigned int m_numSubbands;
    unsigned long long m_totalSubblocks;
    std::unique_ptr<Subband[]> m_subbands;
    Rect m_support;
    signed char m_scaleOffset;
    bool m_virtual;
    bool m_locked;
    unsigned char m_keyIdWidth;
    bool m_optimizable;
    MG3PlanesetOrder m_planesetOrder;
    MG3PlanesetStyle m_planesetStyle;
};

} // namespace DororoDire

#endif
