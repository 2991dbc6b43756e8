// Writes the Planeset packet of an MG3 test image.
#include "MG3PlanesetWriter.h"

#include "mrsid/lt_ioDynamicMemStream.h"
#include "mrsid/lt_ioStreamUtils.h"
#include "mrsid/mg3_ordering.h"
#include "mrsid/mg3_packetType.h"

#include <memory>
#include <stdexcept>

using namespace DororoDire;

namespace MrSidTest {

namespace {

// Turns a set of stored planes into the bytes of one Planeset packet. The constructor checks the
// layout and fixes the file order of the subblocks, setPlane fills a map, and packetData walks
// that order and emits planes and runs of absent planes in the chosen style; packet then puts the
// header in front. The output reflects the map at the time of the call, so planes have to be set
// before it. The image info is held by reference and must outlive the writer.
void appendBigEndian(std::vector<std::uint8_t>& out, unsigned long long value, unsigned bytes)
{
    // Writes the most significant byte first: 0x0102 in 2 bytes gives 01 02. A width of 0 writes
    // nothing, which is how a layout without key ids leaves the field out.
    for (unsigned i = bytes; i-- > 0;)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

} // namespace

PlanesetWriter::PlanesetWriter(MG3ImageInfo const& info, PlanesetLayout const& layout) : mInfo(info), mLayout(layout)
{
    if (layout.keyIdWidth != 0 && layout.keyIdWidth != 1 && layout.keyIdWidth != 2 && layout.keyIdWidth != 4)
        throw std::invalid_argument("key id width");
    if (layout.style != MG3_PLANESET_STYLE_INTERLEAVED && layout.style != MG3_PLANESET_STYLE_DATA_FIRST &&
        layout.style != MG3_PLANESET_STYLE_RASTER_BLOCKS)
        throw std::invalid_argument("planeset style");
    if (layout.order == MG3_PLANESET_ORDER_SUBBAND) {
        for (unsigned u = 0; u < info.getNumSubbands(); ++u)
            for (unsigned b = 0; b < info.getNumSubblocks(u); ++b)
                mOrder.emplace_back(u, b);
    } else if (layout.order == MG3_PLANESET_ORDER_PIPE) {
        std::unique_ptr<OrderingPipe> ordering(OrderingPipe::create(info.getSubblockSize(), info.getNumLevels(),
                                                                    info.getHeight(), info.getWidth()));
        if (!ordering)
            throw std::invalid_argument("no pipe order");
        // Asks the ordering for the subblock at each file position and turns its row and column
        // into the index used by the other methods.
        for (unsigned p = 0; p < ordering->getNumSubblocks(); ++p) {
            unsigned char u = 0;
            unsigned short r = 0;
            unsigned short c = 0;
            ordering->invert_ordering(p, u, r, c);
            mOrder.emplace_back(u, info.getSubblockIndex(u, r, c));
        }
    } else {
        throw std::invalid_argument("planeset order");
    }
}

unsigned long long PlanesetWriter::key(unsigned subband, unsigned subblock, unsigned band, unsigned plane) const
{
    if (subband >= mInfo.getNumSubbands() || subblock >= mInfo.getNumSubblocks(subband) ||
        band >= mInfo.getNumBands() || plane >= mInfo.getNumPlanes())
        throw std::out_of_range("plane outside the image");
    // Packs the four numbers into separate bit fields: subband 1, subblock 2, band 0, plane 5
    // gives 0x0100000002000005. The map's order is not the file order, which comes from mOrder
    // alone.
    return (static_cast<unsigned long long>(subband) << 56) | (static_cast<unsigned long long>(subblock) << 24) |
           (static_cast<unsigned long long>(band) << 8) | plane;
}

void PlanesetWriter::setPlane(unsigned subband, unsigned subblock, unsigned band, unsigned plane, StoredPlane stored)
{
    // Setting the same plane again replaces the earlier one.
    mPlanes[key(subband, subblock, band, plane)] = std::move(stored);
}

StoredPlane const* PlanesetWriter::getPlane(unsigned subband, unsigned subblock, unsigned band, unsigned plane) const
{
    auto const it = mPlanes.find(key(subband, subblock, band, plane));
    return it == mPlanes.end() ? nullptr : &it->second;
}

template <typename Present, typename Absent>
void PlanesetWriter::walk(std::size_t first, std::size_t last, Present present, Absent absent) const
{
    unsigned long long run = 0;
    unsigned long long const most = maxCodeValue(mLayout.longCodes);
    // A split length above what a code can hold is ignored, so a run passed to the absent callback
    // always fits its code.
    unsigned long long const limit = mLayout.maxAbsentRun != 0 && mLayout.maxAbsentRun < most ? mLayout.maxAbsentRun : most;
    auto const flush = [&] {
        // The strict comparison leaves a non-zero rest: with a limit of 4, a run of 10 gives 4, 4,
        // 2 and a run of 8 gives 4, 4. No code for an empty run is made.
        for (; run > limit; run -= limit)
            absent(limit);
        if (run > 0)
            absent(run);
        run = 0;
    };
    // Codes carry no plane numbers, so this nesting of subblock, band and plane is the only thing
    // that tells which plane a code belongs to.
    for (std::size_t k = 0; k < mOrder.size(); ++k) {
        for (unsigned b = 0; b < mInfo.getNumBands(); ++b) {
            for (unsigned p = 0; p < mInfo.getNumPlanes(); ++p) {
                // Subblocks outside the range count as absent instead of being skipped, so the
                // codes of each section still cover the whole image.
                StoredPlane const* plane = k >= first && k < last ? getPlane(mOrder[k].first, mOrder[k].second, b, p)
                                                                  : nullptr;
                if (plane == nullptr) {
                    ++run;
                    continue;
                }
                // The pending run must come out before the plane to keep the codes in file order.
                flush();
                present(*plane);
            }
        }
    }
    // Planes absent at the end of the image still need their code.
    flush();
}

void PlanesetWriter::appendPlaneBytes(std::vector<std::uint8_t>& out, StoredPlane const& plane) const
{
    // The optimization value and key id come on top of the coded length: the callers put only
    // plane.bytes.size() into the length code.
    if (mLayout.optimizable)
        appendBigEndian(out, plane.optimizationValue, 2);
    appendBigEndian(out, plane.keyId, mLayout.keyIdWidth);
    out.insert(out.end(), plane.bytes.begin(), plane.bytes.end());
}

void PlanesetWriter::appendInterleaved(std::vector<std::uint8_t>& out) const
{
    walk(
        0, mOrder.size(),
        [&](StoredPlane const& plane) {
            appendCode(out, mLayout.longCodes, true, plane.raw, plane.bytes.size());
            appendPlaneBytes(out, plane);
        },
        [&](unsigned long long run) { appendCode(out, mLayout.longCodes, false, false, run); });
}

void PlanesetWriter::appendDataFirst(std::vector<std::uint8_t>& out, std::size_t first, std::size_t last,
                                     long long headerLength) const
{
    // Data and codes are gathered apart because all codes of a section follow its data; both keep
    // the walk's order, so the nth present code matches the nth plane.
    std::vector<std::uint8_t> data;
    std::vector<std::uint8_t> codes;
    walk(
        first, last,
        [&](StoredPlane const& plane) {
            appendCode(codes, mLayout.longCodes, true, plane.raw, plane.bytes.size());
            appendPlaneBytes(data, plane);
        },
        [&](unsigned long long run) { appendCode(codes, mLayout.longCodes, false, false, run); });
    // L counts the codes' offset from 10 bytes before the section (the packet data's start for
    // the one section of style 2); X counts it from the packet's first header byte.
    long long const sectionStart = static_cast<long long>(out.size());
    long long const codesAt = sectionStart + (mLayout.longCodes ? 8 : 4) + static_cast<long long>(data.size());
    // With 100 bytes of data, long codes give 8 + 100 + 10 = 118. Short codes give 4 + 100 + 10 =
    // 114, to which the header length is added below.
    long long const l = codesAt - sectionStart + 10;
    if (mLayout.longCodes)
        appendBigEndian(out, static_cast<unsigned long long>(l), 8);
    else
        appendBigEndian(out, static_cast<unsigned long long>(l + headerLength), 4);
    out.insert(out.end(), data.begin(), data.end());
    out.insert(out.end(), codes.begin(), codes.end());
}

std::vector<std::uint8_t> PlanesetWriter::packetData(long long headerLength) const
{
    std::vector<std::uint8_t> out;
    // Order, style and the 8-byte value make up the 10 bytes that appendDataFirst counts in its
    // offsets.
    out.push_back(static_cast<std::uint8_t>(mLayout.order));
    out.push_back(static_cast<std::uint8_t>(mLayout.style));
    appendBigEndian(out, mLayout.planesetValue, 8);
    if (mLayout.style == MG3_PLANESET_STYLE_INTERLEAVED) {
        appendInterleaved(out);
    } else if (mLayout.style == MG3_PLANESET_STYLE_DATA_FIRST) {
        appendDataFirst(out, 0, mOrder.size(), headerLength);
    } else {
        unsigned const sections = mLayout.sections;
        appendBigEndian(out, sections, 8);
        // Neighbouring sections share a bound, so each subblock falls into exactly one: 5
        // subblocks in 2 sections give [0, 2) and [2, 5).
        for (unsigned s = 0; s < sections; ++s)
            appendDataFirst(out, mOrder.size() * s / sections, mOrder.size() * (s + 1) / sections, headerLength);
    }
    return out;
}

std::vector<std::uint8_t> PlanesetWriter::packet(unsigned imageNumber) const
{
    MG3PacketType const type(MG3_PACKET_TYPE_PLANESET, 0, 0, imageNumber, 0, mLayout.longCodes ? 1 : 0);
    // The header length must be known before the data is built, since short data-first offsets
    // include it.
    std::vector<std::uint8_t> const data = packetData(type.computeHeaderLength());
    LTIODynamicMemStream stream;
    stream.initialize(4096, 1.6f);
    stream.open();
    LTIOStreamWriter<true> writer(stream);
    long long lengthOffset = 0;
    // The header is written first and its length field filled in afterwards, at the offset
    // writeHeader reported.
    if (type.writeHeader(writer, lengthOffset) != LT_STS_Success ||
        type.rewriteHeader(writer, lengthOffset, static_cast<long long>(data.size())) != LT_STS_Success)
        throw std::runtime_error("packet header");
    std::vector<std::uint8_t> out(static_cast<std::size_t>(stream.tell()));
    stream.seek(0, LTIO_SEEK_DIR_BEG);
    stream.read(out.data(), static_cast<unsigned>(out.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

} // namespace MrSidTest
