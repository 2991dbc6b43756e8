// Writes the Planeset packet of an MG3 test image: planes in pipe or subband order, laid out
// interleaved, data first or in raster blocks, with long or short length codes, optimization
// values and key ids.
#ifndef VELL_TESTS_SUPPORT_MG3PLANESETWRITER_H
#define VELL_TESTS_SUPPORT_MG3PLANESETWRITER_H

#include "mrsid/mg3_imageInfo.h"

#include <cstdint>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

namespace MrSidTest {

struct PlanesetLayout {
    DororoDire::MG3PlanesetOrder order = DororoDire::MG3_PLANESET_ORDER_PIPE;
    DororoDire::MG3PlanesetStyle style = DororoDire::MG3_PLANESET_STYLE_DATA_FIRST;
    // Packet minor version 1 (long codes, an 8-byte L) or 0 (short codes, a 4-byte X).
    bool longCodes = true;
    // Each plane's bytes open with a 16-bit optimization value.
    bool optimizable = false;
    // Bytes of the key id in front of each plane's data: 0, 1, 2 or 4.
    unsigned keyIdWidth = 0;
    // Raster blocks: the subblocks, in file order, split into this many data-first sections of
    // about equal counts (a section may hold none); each section codes every other plane absent.
    unsigned sections = 2;
    // Runs of absent planes longer than this are split into several codes (0: only where a code
    // cannot hold the run).
    unsigned long long maxAbsentRun = 0;
    unsigned long long planesetValue = 0;
};

// One coded plane as the file holds it.
struct StoredPlane {
    bool raw = false;
    std::vector<std::uint8_t> bytes;
    std::uint32_t keyId = 0;
    std::uint16_t optimizationValue = 0;
};

class PlanesetWriter {
public:
    // Throws std::invalid_argument for a geometry without a walk in the order, an unknown style
    // or a key id width other than 0, 1, 2 and 4.
    PlanesetWriter(DororoDire::MG3ImageInfo const& info, PlanesetLayout const& layout);

    // Planes that are never set are absent. Throws std::out_of_range for a plane outside the
    // image (the plane index below the image's number of planes).
    void setPlane(unsigned subband, unsigned subblock, unsigned band, unsigned plane, StoredPlane stored);
    StoredPlane const* getPlane(unsigned subband, unsigned subblock, unsigned band, unsigned plane) const;

    // (subband, subblock) in the order the file stores them.
    std::vector<std::pair<unsigned, unsigned>> const& subblockOrder() const { return mOrder; }

    // The packet's data: order, style, value, then the layout. Short data-first codes count X
    // from the start of a packet whose header has `headerLength` bytes.
    std::vector<std::uint8_t> packetData(long long headerLength) const;
    // Header and data of the packet for `imageNumber`, as the library's packet writer frames it.
    std::vector<std::uint8_t> packet(unsigned imageNumber) const;

    // A length code: present (with raw) or absent, of a value; throws std::out_of_range when the
    // form cannot hold it. Inline, for programs without the test library.
    static void appendCode(std::vector<std::uint8_t>& out, bool longForm, bool present, bool raw,
                           unsigned long long value)
    {
        if (value > maxCodeValue(longForm))
            throw std::out_of_range("length code");
        std::uint8_t const flags = static_cast<std::uint8_t>((present ? 0x80 : 0) | (raw ? 0x40 : 0));
        unsigned long long rest = value >> 5;
        out.push_back(static_cast<std::uint8_t>(flags | (rest != 0 ? 0x20 : 0) | (value & 0x1F)));
        for (unsigned byte = 1; rest != 0; ++byte) {
            // The short form's fourth byte keeps 8 bits.
            if (!longForm && byte == 3) {
                out.push_back(static_cast<std::uint8_t>(rest));
                break;
            }
            std::uint8_t const bits = static_cast<std::uint8_t>(rest & 0x7F);
            rest >>= 7;
            out.push_back(static_cast<std::uint8_t>(bits | (rest != 0 ? 0x80 : 0)));
        }
    }
    // The largest value a code holds: 8 bytes of 5 + 7 x 7 bits, or 4 bytes of 5 + 7 + 7 + 8.
    static unsigned long long maxCodeValue(bool longForm) { return longForm ? (1ull << 54) - 1 : (1ull << 27) - 1; }

private:
    unsigned long long key(unsigned subband, unsigned subblock, unsigned band, unsigned plane) const;
    // One section of a data-first body (everything for style 2): the planes of the subblocks at
    // positions [first, last) of the file order, the others coded absent. `sectionStart` is where
    // the section begins, counted from the start of the packet's data.
    void appendDataFirst(std::vector<std::uint8_t>& out, std::size_t first, std::size_t last,
                         long long headerLength) const;
    void appendInterleaved(std::vector<std::uint8_t>& out) const;
    // Walks every plane in file order: present planes of subblocks in [first, last) call
    // `present`, everything else is gathered into absent runs.
    template <typename Present, typename Absent>
    void walk(std::size_t first, std::size_t last, Present present, Absent absent) const;
    void appendPlaneBytes(std::vector<std::uint8_t>& out, StoredPlane const& plane) const;

    DororoDire::MG3ImageInfo const& mInfo;
    PlanesetLayout mLayout;
    std::vector<std::pair<unsigned, unsigned>> mOrder;
    std::map<unsigned long long, StoredPlane> mPlanes;
};

} // namespace MrSidTest

#endif
