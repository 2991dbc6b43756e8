// What the tiles of a codestream demand before any of them is decoded.
#include "InternalFormats/JPEG2000/Jpeg2000TileDemands.h"

#include "VellFormats/Correlation/SideFileAccess.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <utility>

namespace Jpeg2000 {

namespace {

std::uint32_t const kSot = 0xFF90;
std::uint32_t const kSod = 0xFF93;
std::uint32_t const kCod = 0xFF52;
std::uint32_t const kCoc = 0xFF53;
std::uint32_t const kPoc = 0xFF5F;

// The markers OpenJPEG reads in a main header, and those it knows but refuses there (SIZ after
// the first, PLT, PPT, SOP). Any other code is unknown to it: it then looks, two bytes at a
// time, for the next code it knows, wherever the unknown segment's length says it ends.
bool readInMainHeader(std::uint32_t marker)
{
    switch (marker) {
    case 0xFF50: case 0xFF52: case 0xFF53: case 0xFF55: case 0xFF57: case 0xFF59: case 0xFF5C: case 0xFF5D:
    case 0xFF5E: case 0xFF5F: case 0xFF60: case 0xFF63: case 0xFF64: case 0xFF74: case 0xFF75: case 0xFF77:
    case 0xFF78:
        return true;
    default:
        return false;
    }
}

bool knownElsewhere(std::uint32_t marker)
{
    return marker == 0xFF51 || marker == 0xFF58 || marker == 0xFF61 || marker == 0xFF91;
}

// The markers OpenJPEG reads in a tile-part header; any other ends its reading of the tile.
bool readInTilePartHeader(std::uint32_t marker)
{
    switch (marker) {
    case 0xFF52: case 0xFF53: case 0xFF58: case 0xFF5C: case 0xFF5D: case 0xFF5E: case 0xFF5F: case 0xFF61:
    case 0xFF64: case 0xFF74: case 0xFF75: case 0xFF77:
        return true;
    default:
        return false;
    }
}

// Reads of a file through a window, for walks that take a few bytes here and there.
class Source {
public:
    Source(int fd, long long end) : mFd(fd), mEnd(end) {}

    // False past the end or on a read error; count at most kWindow.
    bool read(long long at, std::size_t count, unsigned char* out)
    {
        if (at < 0 || count > kWindow || at > mEnd - static_cast<long long>(count))
            return false;
        if (mBase < 0 || at < mBase || at + static_cast<long long>(count) > mBase + mCount) {
            mCount = static_cast<long long>(std::min<long long>(kWindow, mEnd - at));
            mBase = at;
            if (!SideFile::readAt(mFd, at, mWindow, static_cast<std::size_t>(mCount))) {
                mBase = -1;
                return false;
            }
        }
        std::memcpy(out, mWindow + (at - mBase), count);
        return true;
    }

    bool word(long long at, std::uint32_t& value)
    {
        unsigned char bytes[2];
        if (!read(at, 2, bytes))
            return false;
        value = (std::uint32_t(bytes[0]) << 8) | bytes[1];
        return true;
    }

    static constexpr std::size_t kWindow = 4096;

private:
    int mFd;
    long long mEnd;
    long long mBase = -1;
    long long mCount = 0;
    unsigned char mWindow[kWindow];
};

// SPcod or SPcoc: false where OpenJPEG refuses the segment (and so never uses it).
bool readStyle(unsigned char const* bytes, std::size_t count, bool precincts, CodingStyle& style)
{
    if (count < 5 || bytes[0] > kMaxResolutions - 1)
        return false;
    int const resolutions = bytes[0] + 1;
    int const width = bytes[1] + 2;
    int const height = bytes[2] + 2;
    if (width > 10 || height > 10 || width + height > 12 ||
        (precincts && count < 5 + static_cast<std::size_t>(resolutions)))
        return false;
    style.resolutions = resolutions;
    style.blockWidth = width;
    style.blockHeight = height;
    for (int r = 0; r < resolutions; ++r) {
        unsigned char const sizes = precincts ? bytes[5 + r] : 0xFF;
        style.precinctWidth[r] = static_cast<std::uint8_t>(std::min(sizes & 0x0F, 15));
        style.precinctHeight[r] = static_cast<std::uint8_t>(std::min(sizes >> 4, 15));
        if (r > 0 && (style.precinctWidth[r] == 0 || style.precinctHeight[r] == 0))
            return false;
    }
    return true;
}

// The styles that a header (the main header, or the tile-part headers of one tile) gives.
struct HeaderCoding {
    // Component index, or -1 for every component (COD), and the style.
    std::vector<std::pair<int, CodingStyle>> styles;
    int leastLayers = 0;   // over the CODs; 0: none
    bool progressionChanges = false;
};

class Walk {
public:
    Walk(InputFile const& file, long long start, std::uint32_t tiles, std::size_t components)
        : mSource(file.fd(), file.size()), mStart(start), mTileCount(tiles), mComponents(components)
    {
    }

    // Follows the main header to the first tile-part and the tile-parts from one to the next.
    void run()
    {
        long long at = 0;
        if (readMainHeader(at))
            followTileParts(at);
    }

    HeaderCoding const& main() const { return mMain; }
    HeaderCoding const* tile(std::uint32_t index) const
    {
        auto const found = mTiles.find(index);
        return found == mTiles.end() ? nullptr : &found->second;
    }

private:
    // True with the first tile-part's offset when the main header ends in one.
    bool readMainHeader(long long& sot)
    {
        std::uint32_t marker = 0;
        std::uint32_t length = 0;
        // SOC, then SIZ.
        long long at = mStart + 2;
        if (!mSource.word(mStart, marker) || marker != 0xFF4F || !mSource.word(at, marker) || marker != 0xFF51 ||
            !mSource.word(at + 2, length) || length < 2)
            return false;
        at += 2 + length;
        while (mSource.word(at, marker) && marker >= 0xFF00) {
            if (marker == kSot) {
                sot = at;
                return true;
            }
            if (knownElsewhere(marker))
                return false;
            if (!readInMainHeader(marker)) {
                // Onward two bytes at a time to a code OpenJPEG knows.
                do
                    at += 2;
                while (mSource.word(at, marker) && !(marker == kSot || readInMainHeader(marker) || knownElsewhere(marker)));
                continue;
            }
            if (!mSource.word(at + 2, length) || length < 2)
                return false;
            readSegment(mMain, marker, at + 4, length - 2);
            at += 2 + length;
        }
        return false;
    }

    // OpenJPEG goes from a tile-part to the one its length points at, which must start with SOT
    // (or be the end); a tile-part of length 0 runs to the end.
    void followTileParts(long long at)
    {
        unsigned char sot[12];
        while (mSource.read(at, sizeof sot, sot) && sot[0] == 0xFF && sot[1] == 0x90 && sot[2] == 0 && sot[3] == 10) {
            std::uint32_t const tile = (std::uint32_t(sot[4]) << 8) | sot[5];
            std::uint32_t const length = (std::uint32_t(sot[6]) << 24) | (std::uint32_t(sot[7]) << 16) |
                                         (std::uint32_t(sot[8]) << 8) | sot[9];
            if (tile >= mTileCount || (length != 0 && length < kTilePartBytes))
                return;
            readTilePartHeader(tile, at + 12, length == 0 ? -1 : at + length);
            if (length == 0)
                return;
            at += length;
        }
    }

    // The markers between SOT and SOD; `end` is where the tile-part ends (-1: the file's end).
    void readTilePartHeader(std::uint32_t tile, long long at, long long end)
    {
        std::uint32_t marker = 0;
        std::uint32_t length = 0;
        while (mSource.word(at, marker) && marker != kSod && readInTilePartHeader(marker) &&
               mSource.word(at + 2, length) && length >= 2 && (end < 0 || at + 2 + length <= end)) {
            if (marker == kCod || marker == kCoc || marker == kPoc)
                readSegment(mTiles[tile], marker, at + 4, length - 2);
            at += 2 + length;
        }
    }

    // A COD, COC or POC segment's contents, `count` bytes at `at`.
    void readSegment(HeaderCoding& coding, std::uint32_t marker, long long at, std::uint32_t count)
    {
        if (marker == kPoc) {
            coding.progressionChanges = true;
            return;
        }
        if (marker != kCod && marker != kCoc)
            return;
        unsigned char bytes[48];
        std::size_t const got = std::min<std::size_t>(count, sizeof bytes);
        if (!mSource.read(at, got, bytes))
            return;
        CodingStyle style;
        if (marker == kCod) {
            int const layers = got < 5 ? 0 : (bytes[2] << 8) | bytes[3];
            if (layers == 0 || !readStyle(bytes + 5, got - 5, (bytes[0] & 1) != 0, style))
                return;
            coding.styles.emplace_back(-1, style);
            coding.leastLayers = coding.leastLayers == 0 ? layers : std::min(coding.leastLayers, layers);
            return;
        }
        // Components are numbered in two bytes when there are more than 256.
        std::size_t const indexBytes = mComponents > 256 ? 2 : 1;
        if (got < indexBytes + 1)
            return;
        std::size_t const component = indexBytes == 2 ? (std::size_t(bytes[0]) << 8) | bytes[1] : bytes[0];
        if (component < mComponents &&
            readStyle(bytes + indexBytes + 1, got - indexBytes - 1, (bytes[indexBytes] & 1) != 0, style))
            coding.styles.emplace_back(static_cast<int>(component), style);
    }

    Source mSource;
    long long mStart;
    std::uint32_t mTileCount;
    std::size_t mComponents;
    HeaderCoding mMain;
    std::unordered_map<std::uint32_t, HeaderCoding> mTiles;
};

std::uint64_t ceilShift(std::uint64_t value, int shift) { return (value + (std::uint64_t(1) << shift) - 1) >> shift; }

// An extent [first, end) on one axis.
struct Span {
    std::uint64_t first;
    std::uint64_t end;
};

// The cells of 2^size that a span meets, on a grid from 0.
std::uint64_t cells(Span span, int size)
{
    return span.end > span.first ? ceilShift(span.end, size) - (span.first >> size) : 0;
}

// A sub-band's extent on one axis: low (offset 0) or high (offset 1) at `level` levels of
// decomposition, level >= 1.
Span bandSpan(Span tile, int offset, int level)
{
    std::uint64_t const shift = std::uint64_t(offset) << (level - 1);
    auto edge = [&](std::uint64_t v) { return v > shift ? ceilShift(v - shift, level) : 0; };
    return {edge(tile.first), edge(tile.end)};
}

struct Cost {
    std::uint64_t packets = 0;   // a layer's, of precincts that hold code-blocks
    std::uint64_t blocks = 0;    // code-blocks and precinct-bands
};

// The cost of a tile-component [x, y] (on the component's grid) coded in a style. Precincts
// partition each resolution from its origin; a precinct of 2^p at resolution r > 0 is one of
// 2^(p-1) in each of its three bands, where code-blocks are at most as large.
Cost costOf(CodingStyle const& style, Span x, Span y)
{
    Cost cost;
    for (int r = 0; r < style.resolutions; ++r) {
        int const level = style.resolutions - 1 - r;
        Span const rx{ceilShift(x.first, level), ceilShift(x.end, level)};
        Span const ry{ceilShift(y.first, level), ceilShift(y.end, level)};
        int const pw = style.precinctWidth[r];
        int const ph = style.precinctHeight[r];
        std::uint64_t const precincts = cells(rx, pw) * cells(ry, ph);
        if (r == 0) {
            cost.packets += precincts;
            cost.blocks += precincts + cells(rx, std::min(style.blockWidth, pw)) * cells(ry, std::min(style.blockHeight, ph));
            continue;
        }
        int const bandPw = std::max(pw - 1, 0);
        int const bandPh = std::max(ph - 1, 0);
        std::uint64_t mostPrecincts = 0;
        for (int band = 1; band <= 3; ++band) {
            Span const bx = bandSpan(x, band & 1, level + 1);
            Span const by = bandSpan(y, band >> 1, level + 1);
            mostPrecincts = std::max(mostPrecincts, cells(bx, bandPw) * cells(by, bandPh));
            cost.blocks += precincts + cells(bx, std::min(style.blockWidth, bandPw)) *
                                           cells(by, std::min(style.blockHeight, bandPh));
        }
        cost.packets += mostPrecincts;
    }
    return cost;
}

// The precincts and code-blocks as small as a style can make them, at the decoder's resolutions.
CodingStyle smallestPrecincts(MainCoding::Component const& component)
{
    CodingStyle style;
    style.resolutions = component.resolutions;
    style.blockWidth = component.blockWidth;
    style.blockHeight = component.blockHeight;
    for (int r = 1; r < style.resolutions; ++r) {
        style.precinctWidth[r] = 1;
        style.precinctHeight[r] = 1;
    }
    return style;
}

bool appliesTo(std::pair<int, CodingStyle> const& style, std::size_t component)
{
    return style.first == -1 || style.first == static_cast<int>(component);
}

} // namespace

TileDemands measureTiles(InputFile const& file, long long start, Layout const& layout, MainCoding const& main,
                         std::uint64_t availableBytes, std::uint64_t tileBlocks)
{
    std::uint32_t const tiles = layout.tilesAcross * layout.tilesDown;
    std::size_t const components = main.components.size();
    Walk walk(file, start, tiles, components);
    walk.run();

    // The main header's styles for each component that agree with what the decoder read.
    std::vector<std::vector<CodingStyle>> mainStyles(components);
    std::vector<bool> told(components, true);
    for (std::size_t c = 0; c < components; ++c) {
        MainCoding::Component const& decoded = main.components[c];
        for (auto const& style : walk.main().styles) {
            if (appliesTo(style, c) && style.second.resolutions == decoded.resolutions &&
                style.second.blockWidth == decoded.blockWidth && style.second.blockHeight == decoded.blockHeight)
                mainStyles[c].push_back(style.second);
        }
        if (mainStyles[c].empty()) {
            mainStyles[c].push_back(smallestPrecincts(decoded));
            told[c] = false;
        }
    }

    TileDemands demands;
    for (std::uint32_t t = 0; t < tiles; ++t) {
        std::uint64_t const left = layout.tileX0 + std::uint64_t(t % layout.tilesAcross) * layout.tileWidth;
        std::uint64_t const top = layout.tileY0 + std::uint64_t(t / layout.tilesAcross) * layout.tileHeight;
        Span const tx{std::max<std::uint64_t>(left, layout.x0), std::min<std::uint64_t>(left + layout.tileWidth, layout.x1)};
        Span const ty{std::max<std::uint64_t>(top, layout.y0), std::min<std::uint64_t>(top + layout.tileHeight, layout.y1)};
        HeaderCoding const* own = walk.tile(t);
        bool const onePacket = walk.main().progressionChanges || (own != nullptr && own->progressionChanges);
        std::uint64_t const layers = std::uint64_t(own != nullptr && own->leastLayers > 0 ? own->leastLayers : main.layers);
        std::uint64_t blocks = 0;
        demands.leastBytes += kTilePartBytes;
        for (std::size_t c = 0; c < components; ++c) {
            MainCoding::Component const& component = main.components[c];
            Span const x{(tx.first + component.dx - 1) / component.dx, (tx.end + component.dx - 1) / component.dx};
            Span const y{(ty.first + component.dy - 1) / component.dy, (ty.end + component.dy - 1) / component.dy};
            if (x.end <= x.first || y.end <= y.first)
                continue;
            Cost cost;
            bool first = true;
            auto consider = [&](CodingStyle const& style) {
                Cost const that = costOf(style, x, y);
                cost.packets = first ? that.packets : std::min(cost.packets, that.packets);
                cost.blocks = std::max(cost.blocks, that.blocks);
                first = false;
            };
            if (own != nullptr) {
                for (auto const& style : own->styles) {
                    if (appliesTo(style, c))
                        consider(style.second);
                }
            }
            bool const ownStyle = !first;
            if (!ownStyle) {
                for (CodingStyle const& style : mainStyles[c])
                    consider(style);
            }
            demands.leastBytes += onePacket || (!ownStyle && !told[c]) ? 1 : cost.packets * layers;
            blocks += cost.blocks;
            if (demands.leastBytes > availableBytes || blocks > tileBlocks)
                break;
        }
        demands.largestTileBlocks = std::max(demands.largestTileBlocks, blocks);
        if (demands.leastBytes > availableBytes || blocks > tileBlocks)
            break;
    }
    return demands;
}

} // namespace Jpeg2000
