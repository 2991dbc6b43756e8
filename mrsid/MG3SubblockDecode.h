// Bit-plane decoding of one MG3 subblock: planes in, signed wavelet coefficients out.
#ifndef DORORODIRE_MG3SUBBLOCKDECODE_H
#define DORORODIRE_MG3SUBBLOCKDECODE_H

#include "mrsid/LTMQDecoder.h"
#include "mrsid/MG3PlaneData.h"
#include "mrsid/lti_geometry.h"

#include <vector>

namespace DororoDire {

class MG3ImageInfo;

// One subblock and the rectangle of its coefficients that is coded at all (an empty range is
// first 1, last 0).
class SubblockImageInfo {
public:
    // What the image info tells about the image and the subblock.
    struct Geometry {
        unsigned char levels;
        signed char scaleOffset;
        unsigned int width;
        unsigned int height;
        LTIGeomRect<int, true> support;
        unsigned short subblockSize;
        unsigned short row;
        unsigned short column;
        unsigned short subblockWidth;
        unsigned short subblockHeight;
        unsigned short bands;
        int subblockType;
    };

    SubblockImageInfo(Geometry const& geometry, unsigned char subband, unsigned int subblock);
    // The subband and subblock must be valid for the image.
    SubblockImageInfo(MG3ImageInfo const& info, unsigned char subband, unsigned int subblock);

    unsigned short m_numBands;
    unsigned char m_subband;
    unsigned int m_subblock;
    unsigned short m_width;
    unsigned short m_height;
    int m_subblockType;
    int m_codedX0;
    int m_codedX1;
    int m_codedY0;
    int m_codedY1;
};

// The decoding state of one subblock. Each coefficient has a 32-bit state word with a border of
// two always-zero words on every side, so neighbour updates need no edge tests. State bits: 0 to 3
// south-east, south-west, north-east, north-west neighbour significant; 4 to 7 east, west, north,
// south significant; 8 to 11 east, west, north, south significant and positive; 12 refined; 13
// significant. During decoding bit 31 of a coefficient is its sign.
class Subblock {
public:
    // Throws LTUtilException with 8 when the state cannot be allocated.
    explicit Subblock(SubblockImageInfo const& info);
    Subblock(Subblock const&) = delete;
    Subblock& operator=(Subblock const&) = delete;
    virtual ~Subblock();

    virtual void next_component();
    void next_plane(unsigned short band);
    unsigned char min_first_plane() const;
    void zero();
    void correct();

protected:
    enum : unsigned int {
        kRefined = 1u << 12,
        kSignificant = 1u << 13,
        kSign = 0x80000000u,
    };

    unsigned int* stateOf(unsigned short band) { return m_states.data() + static_cast<std::size_t>(band) * m_bandWords; }
    void resetPosition();

    unsigned char m_subband;
    unsigned int m_subblock;
    unsigned short m_width;
    unsigned short m_height;
    unsigned short m_numBands;
    int m_stateStride;
    int m_codedX0;
    int m_codedX1;
    int m_codedY0;
    int m_codedY1;
    std::vector<unsigned char> m_firstPlane;
    std::vector<unsigned char> m_lastPlane;
    int** m_rows;
    int m_rowStride;
    int m_row;
    unsigned short m_band;
    unsigned char m_plane;
    unsigned int m_mask;
    std::vector<unsigned int> m_states;
    std::size_t m_bandWords;
    unsigned char const* m_sigTable;
};

// One band's planes: its 32 slots and the range of planes to decode.
struct MG3ComponentData {
    MG3PlaneData const* planes;
    unsigned char firstPlane;
    unsigned char lastPlane;
};

class SubblockDecode : public Subblock {
public:
    explicit SubblockDecode(SubblockImageInfo const& info);

    // `planes` holds 32 records per band (slot band * 32 + plane); `rows` one pointer per band to
    // the subblock's top-left coefficient, rows `stride` words apart.
    void decode(MG3PlaneData const* planes, int** rows, int stride);
    void decode(MG3PlaneData const* planes, int** rows);

    // The current band's planes from the component's first plane while they are present and not
    // past its last; false when a pass fails.
    virtual bool decode_plane_no_dpcm(LTMQDecoder& decoder, MG3ComponentData const* component);
    // One pass of the current band's current plane.
    virtual bool decode_plane_no_dpcm_plane(LTMQDecoder& decoder, MG3PlaneData const& plane);

private:
    void passArithmetic(LTMQDecoder& decoder, MG3PlaneData const& plane);
    void passRaw(MG3PlaneData const& plane);
};

} // namespace DororoDire

#endif
