// The name of one coded plane of an MG3 image: subband, subblock, band and bit plane.
#include "mrsid/mg3_planeDesc.h"

#include "mrsid/mg3_imageInfo.h"

#include <cstdio>

namespace DororoDire {

// The casts cut each field out of the shifted index: 0x0200000005000103 gives subband 2, subblock
// 5, band 1 and plane 3.
MG3PlaneDesc::MG3PlaneDesc(unsigned long long index)
    : subblock(static_cast<unsigned int>(index >> 24)), band(static_cast<unsigned short>(index >> 8)),
      subband(static_cast<unsigned char>(index >> 56)), plane(static_cast<unsigned char>(index))
{
}

unsigned long long MG3PlaneDesc::to_index() const
{
    // The fields are widened before shifting, as they would lose their high bits otherwise. Their
    // 8, 32, 16 and 8 bits fill the index exactly, so distinct descriptors have distinct indexes.
    return static_cast<unsigned long long>(subband) << 56 | static_cast<unsigned long long>(subblock) << 24 |
           static_cast<unsigned long long>(band) << 8 | plane;
}

int MG3PlaneDesc::compare(void const* a, void const* b)
{
    unsigned long long const x = static_cast<MG3PlaneDesc const*>(a)->to_index();
    unsigned long long const y = static_cast<MG3PlaneDesc const*>(b)->to_index();
    // Compared and not subtracted, because a 64-bit difference doesn't fit the int result.
    return x < y ? -1 : (x > y ? 1 : 0);
}

bool MG3PlaneDesc::isValid(MG3ImageInfo const& info) const
{
    // The subband is tested first, so the subblock count is asked for an existing subband only.
    return subband < info.getNumSubbands() && subblock < info.getNumSubblocks(subband) &&
           band < info.getNumBands() && plane < info.getNumPlanes();
}

void MG3PlaneDesc::invalidate()
{
    subband = m_invalid_subband;
    subblock = m_invalid_subblock;
    band = m_invalid_component;
    plane = m_invalid_plane;
}

char const* MG3PlaneDesc::tostring() const
{
    thread_local char text[48];
    // The subblock is printed signed, so an invalidated descriptor reads "<255.-1.65535.255>".
    std::snprintf(text, sizeof text, "<%d.%d.%d.%d>", subband, static_cast<int>(subblock), band, plane);
    return text;
}

bool MG3PlaneDesc::write(LTIOStreamWriter<true>& writer) const
{
    return writer.put_uint8(subband) == LT_STS_Success && writer.put_uint32(subblock) == LT_STS_Success &&
           writer.put_uint16(band) == LT_STS_Success && writer.put_uint8(plane) == LT_STS_Success;
}

bool MG3PlaneDesc::read(LTIOStreamReader<true>& reader)
{
    // Fields read before a failure keep their new values.
    return reader.get_uint8(subband) == LT_STS_Success && reader.get_uint32(subblock) == LT_STS_Success &&
           reader.get_uint16(band) == LT_STS_Success && reader.get_uint8(plane) == LT_STS_Success;
}

} // namespace DororoDire
