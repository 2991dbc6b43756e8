// The name of one coded plane of an MG3 image: subband, subblock, band and bit plane.
#ifndef DORORODIRE_MG3_PLANEDESC_H
#define DORORODIRE_MG3_PLANEDESC_H

#include "mrsid/lt_ioStreamReader.h"
#include "mrsid/lt_ioStreamWriter.h"

namespace DororoDire {

class MG3ImageInfo;

// A subband, a subblock in it and a band.
struct MG3ComponentDesc {
    MG3ComponentDesc() : subblock(0), band(0), subband(0) {}
    MG3ComponentDesc(unsigned char subband_, unsigned int subblock_, unsigned short band_)
        : subblock(subblock_), band(band_), subband(subband_)
    {
    }

    unsigned int subblock;
    unsigned short band;
    unsigned char subband;
};

// A field at its invalid value ends an iteration; band and plane both invalid ask a plane store
// for the subblock's first coded plane.
class MG3PlaneDesc {
public:
    static constexpr unsigned char m_invalid_subband = 0xFF;
    static constexpr unsigned int m_invalid_subblock = 0xFFFFFFFFu;
    static constexpr unsigned short m_invalid_component = 0xFFFF;
    static constexpr unsigned char m_invalid_plane = 0xFF;

    MG3PlaneDesc() : subblock(0), band(0), subband(0), plane(0) {}
    MG3PlaneDesc(unsigned char subband_, unsigned int subblock_, unsigned short band_, unsigned char plane_)
        : subblock(subblock_), band(band_), subband(subband_), plane(plane_)
    {
    }
    MG3PlaneDesc(MG3ComponentDesc const& component, unsigned char plane_)
        : subblock(component.subblock), band(component.band), subband(component.subband), plane(plane_)
    {
    }
    // subband << 56 | subblock << 24 | band << 8 | plane.
    explicit MG3PlaneDesc(unsigned long long index);

    unsigned long long to_index() const;
    // A qsort comparator over descriptors: -1, 0 or 1 by ascending index.
    static int compare(void const* a, void const* b);

    bool operator==(MG3PlaneDesc const& o) const
    {
        return subblock == o.subblock && band == o.band && subband == o.subband && plane == o.plane;
    }
    bool operator!=(MG3PlaneDesc const& o) const { return !(*this == o); }

    // Every field inside the image's counts.
    bool isValid(MG3ImageInfo const& info) const;
    // Any field at its invalid value.
    bool isEnd() const
    {
        return subband == m_invalid_subband || subblock == m_invalid_subblock || band == m_invalid_component ||
               plane == m_invalid_plane;
    }
    void invalidate();

    // "<subband.subblock.band.plane>" in a buffer of the calling thread that the next call
    // overwrites.
    char const* tostring() const;

    // The 8-byte record: subband, subblock, band, plane, big-endian. False on a short write or read.
    bool write(LTIOStreamWriter<true>& writer) const;
    bool read(LTIOStreamReader<true>& reader);

    unsigned int subblock;
    unsigned short band;
    unsigned char subband;
    unsigned char plane;
};

} // namespace DororoDire

#endif
