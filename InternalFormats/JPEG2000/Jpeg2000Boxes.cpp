// Recognises JPEG 2000 files and walks the boxes of a JP2 file.
#include "InternalFormats/JPEG2000/Jpeg2000Boxes.h"

#include "Vell/FileIdentity.h"
#include "VellFormats/Correlation/SideFileAccess.h"

#include <cstdint>
#include <cstring>
#include <unistd.h>

namespace Jpeg2000Boxes {

namespace {

// Tells JPEG 2000 files from others, collects facts from a JP2 file's boxes and writes the start
// of a new JP2 file. sniff compares leading bytes, and sniffFile feeds it from disk. readJp2Facts
// walks the top-level boxes with readBox and passes the header and UUID boxes to their own
// readers, which add to one shared Jp2Facts. jp2Start builds its bytes with the append helpers,
// and the codestream has to follow them directly.
unsigned char const kJp2Signature[kSignatureBytes] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
unsigned char const kCodestreamStart[4] = {0xFF, 0x4F, 0xFF, 0x51};
unsigned char const kGeoJp2Uuid[16] = {0xB1, 0x4B, 0xF8, 0xBD, 0x08, 0x3D, 0x4B, 0x43,
                                       0xA5, 0xAE, 0x8C, 0xD7, 0xD5, 0xA6, 0xCE, 0x03};

// Walks stop after this many boxes of one level: real files have a handful, and a file of
// empty boxes must not take a read per eight bytes.
int const kMaxBoxes = 4096;
// A GeoJP2 box holds a one-pixel GeoTIFF; larger ones are not read.
long long const kMaxGeoTiffBytes = 1 << 20;

std::uint32_t loadBE32(unsigned char const* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
}

// Packs a four-letter name as it stands in a file, so "pclr" becomes 0x70636C72 and compares
// directly with Box::type.
std::uint32_t boxType(char const (&name)[5]) { return loadBE32(reinterpret_cast<unsigned char const*>(name)); }

void appendBE32(std::vector<unsigned char>& out, std::uint32_t value)
{
    unsigned char const bytes[4] = {static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
                                    static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
    out.insert(out.end(), bytes, bytes + 4);
}

// Appends a box header for `contents` bytes to follow.
void appendBoxHeader(std::vector<unsigned char>& out, char const (&name)[5], std::size_t contents)
{
    // A box length counts its own 8-byte header: 12 bytes of contents are written as 20. The sum
    // has to fit 32 bits.
    appendBE32(out, static_cast<std::uint32_t>(8 + contents));
    appendBE32(out, boxType(name));
}

struct Box {
    std::uint32_t type;
    long long payload;   // offset of the contents
    long long end;       // offset past the box, at most the end of its parent
};

// The box at `at` within [at, limit); false at the end or for an impossible length.
bool readBox(int fd, long long at, long long limit, Box& box, bool& bad)
{
    unsigned char header[16];
    // Fewer than 8 bytes left is the normal end of a walk, so bad stays untouched.
    if (limit - at < 8 || !SideFile::readAt(fd, at, header, 8))
        return false;
    std::uint32_t const length = loadBE32(header);
    box.type = loadBE32(header + 4);
    long long total = 0;
    box.payload = at + 8;
    // A length of 1 means that the real length follows the type as 64 bits, making the header 16
    // bytes long.
    if (length == 1) {
        if (limit - at < 16 || !SideFile::readAt(fd, at + 8, header + 8, 8)) {
            bad = true;
            return false;
        }
        std::uint64_t const wide = (std::uint64_t(loadBE32(header + 8)) << 32) | loadBE32(header + 12);
        // A length below 16 would end the box inside its own header.
        if (wide < 16) {
            bad = true;
            return false;
        }
        box.payload = at + 16;
        // Compared as unsigned, so a huge length is cut to the parent's end instead of turning
        // negative in the cast.
        total = wide > std::uint64_t(limit - at) ? limit - at : static_cast<long long>(wide);
    } else if (length == 0) {
        // A length of 0 means the box runs to the end of its parent.
        total = limit - at;
    } else if (length < 8) {
        // Lengths 2 to 7 cannot even cover the header.
        bad = true;
        return false;
    } else {
        // With 900 bytes left, a stated length of 2000 is cut to 900.
        total = length > std::uint64_t(limit - at) ? limit - at : static_cast<long long>(length);
    }
    // total is at least 8 on every path that gets here, so a walk that moves on to box.end always
    // advances.
    box.end = at + total;
    return true;
}

void readHeaderBox(int fd, Box const& header, Jp2Facts& facts, bool& bad)
{
    bool palette = false;
    int mappedChannels = 0;
    long long at = header.payload;
    Box box{};
    for (int count = 0; count < kMaxBoxes && readBox(fd, at, header.end, box, bad); ++count) {
        if (box.type == boxType("pclr")) {
            palette = true;
            facts.channelBoxes = true;
        } else if (box.type == boxType("cmap")) {
            // Each cmap entry takes 4 bytes, so 12 bytes of contents mean 3 channels.
            mappedChannels = static_cast<int>((box.end - box.payload) / 4);
            facts.channelBoxes = true;
        } else if (box.type == boxType("cdef")) {
            facts.channelBoxes = true;
        }
        at = box.end;
    }
    // Judged after the walk, so pclr and cmap may come in either order; one without the other sets
    // no palette channels.
    if (palette && mappedChannels > 0)
        facts.paletteChannels = mappedChannels;
}

void readUuidBox(int fd, Box const& box, Jp2Facts& facts)
{
    unsigned char uuid[16];
    // The contents begin with the 16-byte UUID; a payload of 316 bytes leaves 300 for the GeoTIFF.
    long long const bytes = box.end - box.payload - 16;
    // The first GeoTIFF read in full wins, and later UUID boxes are skipped. The size is checked
    // before the resize, so a damaged length cannot ask for a huge buffer.
    if (facts.hasGeoTiff || bytes <= 0 || bytes > kMaxGeoTiffBytes || !SideFile::readAt(fd, box.payload, uuid, 16) ||
        std::memcmp(uuid, kGeoJp2Uuid, 16) != 0)
        return;
    facts.geoTiff.resize(static_cast<std::size_t>(bytes));
    // A short read empties the buffer again and leaves hasGeoTiff unset, so a later box can still
    // supply it.
    if (SideFile::readAt(fd, box.payload + 16, facts.geoTiff.data(), facts.geoTiff.size()))
        facts.hasGeoTiff = true;
    else
        facts.geoTiff.clear();
}

} // namespace

Kind sniff(unsigned char const* bytes, std::size_t count)
{
    if (count >= kSignatureBytes && std::memcmp(bytes, kJp2Signature, kSignatureBytes) == 0)
        return kJp2File;
    if (count >= sizeof kCodestreamStart && std::memcmp(bytes, kCodestreamStart, sizeof kCodestreamStart) == 0)
        return kCodestream;
    return kNotJpeg2000;
}

Kind sniffFile(std::string const& path)
{
    int const fd = Vell::openRegularFile(path);
    if (fd < 0)
        return kNotJpeg2000;
    unsigned char head[kSignatureBytes];
    ssize_t const got = ::pread(fd, head, sizeof head, 0);
    Vell::closeRegularFile(fd);
    // A file shorter than the signature gives a smaller count, which sniff respects: 4 bytes are
    // enough to recognise a bare codestream.
    return got > 0 ? sniff(head, static_cast<std::size_t>(got)) : kNotJpeg2000;
}

// False means a malformed box was met; facts found before it stay filled in. The caller keeps
// ownership of fd.
bool readJp2Facts(int fd, long long size, Jp2Facts& facts)
{
    bool bad = false;
    long long at = 0;
    Box box{};
    for (int count = 0; count < kMaxBoxes && readBox(fd, at, size, box, bad); ++count) {
        if (box.type == boxType("jp2h"))
            readHeaderBox(fd, box, facts, bad);
        else if (box.type == boxType("uuid"))
            readUuidBox(fd, box, facts);
        else if (box.type == boxType("jp2c") && facts.codestreamOffset == 0)
            facts.codestreamOffset = box.payload;
        at = box.end;
    }
    // A file that simply ends, or reaches kMaxBoxes, still counts as good.
    return !bad;
}

std::vector<unsigned char> jp2Start(std::uint32_t width, std::uint32_t height, std::uint16_t components,
                                    std::vector<unsigned char> const& geoTiff)
{
    std::vector<unsigned char> out(kJp2Signature, kJp2Signature + kSignatureBytes);
    appendBoxHeader(out, "ftyp", 12);
    appendBE32(out, boxType("jp2 "));
    appendBE32(out, 0);
    appendBE32(out, boxType("jp2 "));

    std::size_t const imageHeader = 14;
    std::size_t const colour = 7;
    // Two inner headers and their contents: 8 + 14 + 8 + 7 = 37 bytes, which gives a stated box
    // length of 45.
    appendBoxHeader(out, "jp2h", 8 + imageHeader + 8 + colour);
    appendBoxHeader(out, "ihdr", imageHeader);
    // Height goes before width here, the reverse of the parameter order.
    appendBE32(out, height);
    appendBE32(out, width);
    // Components; 8 bits unsigned (bit depth less one); compression type 7; colour space known; no
    // intellectual property.
    unsigned char const imageFacts[6] = {static_cast<unsigned char>(components >> 8), static_cast<unsigned char>(components),
                                         7, 7, 0, 0};
    out.insert(out.end(), imageFacts, imageFacts + 6);
    appendBoxHeader(out, "colr", colour);
    // Enumerated colour space, no precedence or approximation given.
    unsigned char const method[3] = {1, 0, 0};
    out.insert(out.end(), method, method + 3);
    appendBE32(out, components == 1 ? 17 : 16);

    if (!geoTiff.empty()) {
        appendBoxHeader(out, "uuid", sizeof kGeoJp2Uuid + geoTiff.size());
        out.insert(out.end(), kGeoJp2Uuid, kGeoJp2Uuid + sizeof kGeoJp2Uuid);
        out.insert(out.end(), geoTiff.begin(), geoTiff.end());
    }
    // Length 0 lets the codestream run to the end of the file, so its size need not be known yet;
    // nothing may be written after it.
    appendBE32(out, 0);
    appendBE32(out, boxType("jp2c"));
    return out;
}

} // namespace Jpeg2000Boxes
