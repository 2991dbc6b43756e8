// Scene buffers: windows and views over shared planes, band-sequential and band-interleaved
// imports and exports against numpy's transposes and slices of ImageMagick and numpy rasters,
// stream forms, strided export, byte swapping and hostile sizes.

#include "MrSidTestSupport.h"

#include "mrsid/lt_ioStreamUtils.h"
#include "mrsid/lti_pixel.h"
#include "mrsid/lti_sceneBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace SceneBuffer_test {

using namespace DororoDire;

namespace {

typedef std::vector<unsigned char> Bytes;

Bytes readFixture(std::string const& name)
{
    std::ifstream in(VellTest::dataFile("mrsid/scene/" + name), std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The samples of a binary PNM file: what follows its four header fields and one white space.
Bytes pnmPayload(Bytes const& file, unsigned int& width, unsigned int& height)
{
    std::size_t at = 0;
    std::vector<std::string> fields;
    while (fields.size() < 4 && at < file.size()) {
        if (std::isspace(file[at])) {
            ++at;
        } else if (file[at] == '#') {
            while (at < file.size() && file[at] != '\n')
                ++at;
        } else {
            std::string field;
            while (at < file.size() && !std::isspace(file[at]))
                field += static_cast<char>(file[at++]);
            fields.push_back(field);
        }
    }
    EXPECT_EQ(fields.size(), 4u);
    width = static_cast<unsigned int>(std::stoul(fields[1]));
    height = static_cast<unsigned int>(std::stoul(fields[2]));
    return Bytes(file.begin() + static_cast<std::ptrdiff_t>(at + 1), file.end());
}

Bytes swapPairs(Bytes bytes)
{
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        std::swap(bytes[i], bytes[i + 1]);
    return bytes;
}

// Exports of every form, as byte vectors; the allocated blocks are released here.
Bytes exportedBlock(LTISceneBuffer const& buffer, bool interleaved)
{
    void* data = nullptr;
    EXPECT_EQ(interleaved ? buffer.exportDataBIP(data) : buffer.exportDataBSQ(data), 0u);
    std::size_t const size = buffer.getWindowNumPixels() * buffer.getPixelProps().getNumBytes();
    Bytes bytes(static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + size);
    delete[] static_cast<unsigned char*>(data);
    return bytes;
}

Bytes bsqBlock(LTISceneBuffer const& buffer) { return exportedBlock(buffer, false); }
Bytes bipBlock(LTISceneBuffer const& buffer) { return exportedBlock(buffer, true); }

Bytes bsqBands(LTISceneBuffer const& buffer)
{
    void** bands = nullptr;
    EXPECT_EQ(buffer.exportDataBSQ(bands), 0u);
    Bytes bytes;
    for (unsigned short b = 0; b < buffer.getNumBands(); ++b) {
        auto* band = static_cast<unsigned char*>(bands[b]);
        bytes.insert(bytes.end(), band,
                     band + buffer.getWindowNumPixels() * buffer.getPixelProps().getSample(b).getNumBytes());
        delete[] band;
    }
    delete[] bands;
    return bytes;
}

std::unique_ptr<LTIOStreamInf> streamOf(Bytes const& bytes)
{
    std::unique_ptr<LTIOStreamInf> stream(LTIOStreamUtils::openTempStream());
    EXPECT_NE(stream, nullptr);
    EXPECT_EQ(stream->write(bytes.data(), static_cast<unsigned int>(bytes.size())), bytes.size());
    EXPECT_EQ(stream->seek(0, LTIO_SEEK_DIR_BEG), 0u);
    return stream;
}

Bytes contents(LTIOStreamInf& stream)
{
    EXPECT_EQ(stream.seek(0, LTIO_SEEK_DIR_BEG), 0u);
    Bytes all;
    unsigned char block[4096];
    for (unsigned int n; (n = stream.read(block, sizeof block)) > 0;)
        all.insert(all.end(), block, block + n);
    return all;
}

// A stream that moves at most `limit` bytes in all and then reports `error`.
class LimitedStream : public LTIOStreamInf {
public:
    LimitedStream(unsigned int limit, LT_STATUS error) : mLimit(limit), mError(error) {}
    bool isEOF() override { return mLimit == 0; }
    bool isOpen() override { return true; }
    LT_STATUS open() override { return 0; }
    LT_STATUS close() override { return 0; }
    unsigned int read(unsigned char* buffer, unsigned int count) override
    {
        unsigned int const n = std::min(count, mLimit);
        std::memset(buffer, 0xAB, n);
        mLimit -= n;
        return n;
    }
    unsigned int write(unsigned char const*, unsigned int count) override
    {
        unsigned int const n = std::min(count, mLimit);
        mLimit -= n;
        return n;
    }
    LT_STATUS seek(long long, LTIOSeekDir) override { return 1; }
    long long tell() override { return -1; }
    LTIOStreamInf* duplicate() override { return nullptr; }
    LT_STATUS getLastError() override { return mError; }
    char const* getID() override { return "limited"; }

private:
    unsigned int mLimit;
    LT_STATUS mError;
};

LTIPixel layout(LTIDataType type, unsigned short bands)
{
    LTIColorSpace const space = bands == 1 ? LTIColorSpace::Gray : bands == 3 ? LTIColorSpace::RGB
                                                                              : LTIColorSpace::Multiband;
    return LTIPixel(space, bands, type);
}

TEST(LTISceneBuffer, RastersOfImageMagickAndNumpy)
{
    struct Case {
        char const* name;
        char const* file;
        LTIDataType type;
        unsigned short bands;
        bool pnm;
        bool bigEndian;
        unsigned int width, height; // of raw files
        unsigned int winX, winY, winW, winH;
        unsigned int viewX, viewY;
    };
    // The windows and views are those the fixture script slices out.
    Case const cases[] = {
        // ImageMagick's 8-bit RGB PPM.
        {"rgb", "rgb.ppm", LTIDataType::Uint8, 3, true, false, 0, 0, 1, 2, 9, 4, 4, 3},
        // ImageMagick's 16-bit PGM: big-endian samples, swapped after the import.
        {"gray16", "gray16.pgm", LTIDataType::Uint16, 1, true, true, 0, 0, 2, 1, 7, 3, 3, 2},
        // numpy's four float bands with NaN, infinities and -0.
        {"f32x4", "f32x4.bip", LTIDataType::Float32, 4, false, false, 9, 6, 1, 1, 5, 4, 2, 3},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned int width = c.width, height = c.height;
        Bytes const file = readFixture(c.file);
        Bytes const payload = c.pnm ? pnmPayload(file, width, height) : file;
        LTIPixel const pixel = layout(c.type, c.bands);
        ASSERT_EQ(payload.size(), std::size_t(width) * height * pixel.getNumBytes());
        Bytes const bip = c.bigEndian ? swapPairs(payload) : payload;
        Bytes const bsq = readFixture(std::string(c.name) + ".bsq");

        // The image in a window at (3, 2) of a larger area.
        LTISceneBuffer parent(pixel, width + 4, height + 3, 3, 2, width, height, nullptr);
        ASSERT_EQ(parent.importDataBIP(payload.data()), 0u);
        if (c.bigEndian)
            parent.byteSwap();
        EXPECT_EQ(bsqBlock(parent), bsq);
        EXPECT_EQ(bsqBands(parent), bsq);
        EXPECT_EQ(bipBlock(parent), bip);
        // Outside the window the planes stay zero.
        for (unsigned short b = 0; b < c.bands; ++b) {
            unsigned int const w = pixel.getSample(b).getNumBytes();
            for (auto [x, y] : {std::pair(2u, 2u), std::pair(3u, 1u), std::pair(width + 3, 2u), std::pair(3u, height + 2)})
                EXPECT_EQ(Bytes(static_cast<unsigned char*>(parent.getTotalSample(x, y, b)),
                                static_cast<unsigned char*>(parent.getTotalSample(x, y, b)) + w),
                          Bytes(w, 0));
        }

        // A window over the same planes, and a view of the parent to its window's end.
        LTISceneBuffer window(pixel, width + 4, height + 3, 3 + c.winX, 2 + c.winY, c.winW, c.winH,
                              parent.getTotalBSQData());
        EXPECT_EQ(bipBlock(window), readFixture(std::string(c.name) + ".win.bip"));
        LTISceneBuffer view(parent, c.viewX, c.viewY);
        EXPECT_EQ(view.getWindowNumCols(), width - c.viewX);
        EXPECT_EQ(view.getWindowNumRows(), height - c.viewY);
        EXPECT_EQ(bipBlock(view), readFixture(std::string(c.name) + ".view.bip"));

        // Stream forms equal the memory forms.
        std::unique_ptr<LTIOStreamInf> out(LTIOStreamUtils::openTempStream());
        ASSERT_EQ(parent.exportDataBSQ(*out), 0u);
        EXPECT_EQ(contents(*out), bsq);
        out.reset(LTIOStreamUtils::openTempStream());
        ASSERT_EQ(parent.exportDataBIP(*out), 0u);
        EXPECT_EQ(contents(*out), bip);
        LTISceneBuffer fromBip(pixel, width, height, nullptr);
        EXPECT_EQ(fromBip.importDataBIP(*streamOf(bip)), 0u);
        EXPECT_EQ(bsqBlock(fromBip), bsq);
        LTISceneBuffer fromBsq(pixel, width, height, nullptr);
        EXPECT_EQ(fromBsq.importDataBSQ(*streamOf(bsq)), 0u);
        EXPECT_EQ(bipBlock(fromBsq), bip);

        // And the memory forms of the BSQ import.
        LTISceneBuffer fromBlock(pixel, width + 1, height, 1, 0, width, height, nullptr);
        EXPECT_EQ(fromBlock.importDataBSQ(static_cast<void const*>(bsq.data())), 0u);
        EXPECT_EQ(bipBlock(fromBlock), bip);
        std::vector<void const*> planes;
        for (std::size_t b = 0, at = 0; b < c.bands; ++b, at += bsq.size() / c.bands)
            planes.push_back(bsq.data() + at);
        LTISceneBuffer fromPlanes(pixel, width, height + 2, 0, 2, width, height, nullptr);
        EXPECT_EQ(fromPlanes.importDataBSQ(planes.data()), 0u);
        EXPECT_EQ(bipBlock(fromPlanes), bip);
    }
}

// Wide windows at odd offsets run the vector loops of the three-band kernels (and their scalar
// tails); every sample must land where a plain per-sample loop puts it.
TEST(LTISceneBuffer, WideInterleavingMatchesPlainLoops)
{
    MrSidTest::SplitMix64 random(41);
    for (LTIDataType type : {LTIDataType::Uint8, LTIDataType::Uint16, LTIDataType::Float32, LTIDataType::Float64}) {
        for (unsigned short bands : {3, 2, 5}) {
            for (unsigned int cols : {1u, 31u, 33u, 1021u}) {
                SCOPED_TRACE(testing::Message() << "type " << static_cast<int>(type) << " bands " << bands
                                                << " cols " << cols);
                LTIPixel const pixel = layout(type, bands);
                unsigned int const width = pixel.getSample(0).getNumBytes();
                unsigned int const rows = 3;
                LTISceneBuffer buffer(pixel, cols + 3, rows + 1, 1, 1, cols, rows, nullptr);
                // Outside memory one byte past alignment.
                Bytes storage(std::size_t(cols) * rows * bands * width + 1);
                unsigned char* bip = storage.data() + 1;
                for (std::size_t i = 0; i + 1 < storage.size(); ++i)
                    bip[i] = static_cast<unsigned char>(random.next());
                ASSERT_EQ(buffer.importDataBIP(bip), 0u);
                bool placed = true;
                for (unsigned int r = 0; r < rows && placed; ++r)
                    for (unsigned int c = 0; c < cols && placed; ++c)
                        for (unsigned short b = 0; b < bands; ++b)
                            placed = placed && std::memcmp(buffer.getWindowSample(c, r, b),
                                                           bip + ((std::size_t(r) * cols + c) * bands + b) * width,
                                                           width) == 0;
                EXPECT_TRUE(placed);
                // The column left of the window stays zero.
                EXPECT_EQ(*static_cast<unsigned char*>(buffer.getTotalSample(0, 1, bands - 1)), 0);
                if (width <= 4) {
                    Bytes back(storage.size(), 0);
                    void* out = back.data() + 1;
                    ASSERT_EQ(buffer.exportDataBIP(out), 0u);
                    EXPECT_TRUE(std::equal(back.begin() + 1, back.end(), storage.begin() + 1));
                }
                std::unique_ptr<LTIOStreamInf> stream(LTIOStreamUtils::openTempStream());
                ASSERT_EQ(buffer.exportDataBIP(*stream), 0u);
                EXPECT_EQ(contents(*stream), Bytes(storage.begin() + 1, storage.end()));
            }
        }
    }
}

TEST(LTISceneBuffer, ShortAndFailingStreams)
{
    LTIPixel const rgb = layout(LTIDataType::Uint8, 3);
    LTISceneBuffer buffer(rgb, 4, 3, nullptr);
    Bytes const start(36, 7);
    ASSERT_EQ(buffer.importDataBIP(start.data()), 0u);

    // A memory stream one byte short: its own error (1), the window unchanged, in both layouts.
    Bytes const short35(35, 9);
    EXPECT_EQ(buffer.importDataBSQ(*streamOf(short35)), 1u);
    EXPECT_EQ(buffer.importDataBIP(*streamOf(short35)), 1u);
    EXPECT_EQ(bipBlock(buffer), start);

    // Short reads and writes give the stream's error, or 1 when it reports none.
    struct Case {
        unsigned int limit;
        LT_STATUS error;
        LT_STATUS expected;
    };
    for (Case const c : {Case{10, 145013, 145013}, Case{0, 0, 1}, Case{35, 0, 1}}) {
        SCOPED_TRACE(c.limit);
        LimitedStream in(c.limit, c.error);
        EXPECT_EQ(buffer.importDataBIP(in), c.expected);
        LimitedStream in2(c.limit, c.error);
        EXPECT_EQ(buffer.importDataBSQ(in2), c.expected);
        EXPECT_EQ(bipBlock(buffer), start);
        LimitedStream out(c.limit, c.error);
        EXPECT_EQ(buffer.exportDataBSQ(out), c.expected);
        LimitedStream out2(c.limit, c.error);
        EXPECT_EQ(buffer.exportDataBIP(out2), c.expected);
    }
    // Exactly enough room.
    LimitedStream exact(36, 0);
    EXPECT_EQ(buffer.exportDataBIP(exact), 0u);
}

TEST(LTISceneBuffer, WindowsViewsAndAddressing)
{
    LTIPixel const gray16 = layout(LTIDataType::Uint16, 1);
    LTISceneBuffer parent(gray16, 200, 100, 10, 20, 100, 50, nullptr);
    EXPECT_EQ(parent.getTotalNumPixels(), 20000u);
    EXPECT_EQ(parent.getWindowNumPixels(), 5000u);
    // A new buffer reads zero everywhere.
    auto const* plane = static_cast<std::uint16_t const*>(parent.getTotalBandData(0));
    EXPECT_EQ(std::count(plane, plane + 20000, 0), 20000);

    // A view at (2, 3) addresses total sample (12, 23); writes reach the parent.
    LTISceneBuffer view(parent, 2, 3, 5, 5);
    EXPECT_EQ(view.getWindowBandData(0), parent.getTotalSample(12, 23, 0));
    EXPECT_EQ(view.getWindowSample(1, 1, 0), parent.getTotalSample(13, 24, 0));
    *static_cast<std::uint16_t*>(view.getWindowSample(1, 1, 0)) = 0xBEEF;
    EXPECT_EQ(*static_cast<std::uint16_t*>(parent.getWindowSample(3, 4, 0)), 0xBEEF);
    EXPECT_EQ(view.getTotalBSQData(), parent.getTotalBSQData());

    // The two-offset view of a 100 x 50 window at (10, 5) is 90 x 45; a view of a view.
    LTISceneBuffer rest(parent, 10, 5);
    EXPECT_EQ(rest.getWindowNumCols(), 90u);
    EXPECT_EQ(rest.getWindowNumRows(), 45u);
    LTISceneBuffer inner(rest, 1, 1, 2, 2);
    EXPECT_EQ(inner.getWindowColOffset(), 21u);
    EXPECT_EQ(inner.getWindowRowOffset(), 26u);

    // Views and windows reaching past their parent are cut to it; at or past its edge they are
    // empty and every operation on them moves nothing.
    struct Cut {
        unsigned int col, row, cols, rows;
        unsigned int wantCols, wantRows;
    };
    for (Cut const c : {Cut{95, 45, 10, 10, 5, 5}, Cut{100, 0, 1, 1, 0, 1}, Cut{0, 50, 1, 1, 1, 0},
                        Cut{4000000000u, 4000000000u, 4000000000u, 4000000000u, 0, 0}}) {
        SCOPED_TRACE(c.col);
        LTISceneBuffer cut(parent, c.col, c.row, c.cols, c.rows);
        EXPECT_EQ(cut.getWindowNumCols(), c.wantCols);
        EXPECT_EQ(cut.getWindowNumRows(), c.wantRows);
        EXPECT_LE(cut.getWindowColOffset() + cut.getWindowNumCols(), 110u);
        EXPECT_LE(cut.getWindowRowOffset() + cut.getWindowNumRows(), 70u);
        LTISceneBuffer rest2(parent, c.col, c.row);
        EXPECT_LE(rest2.getWindowColOffset() + rest2.getWindowNumCols(), 110u);
        Bytes ones(std::size_t(cut.getWindowNumPixels()) * 2 + 2, 1);
        EXPECT_EQ(cut.importDataBIP(ones.data()), 0u);
        EXPECT_EQ(cut.exportData(ones.data(), 2, 2 * c.wantCols, 0), 0u);
        cut.byteSwap();
    }
    LTISceneBuffer wide(gray16, 10, 10, 8, 9, 5, 5, nullptr);
    EXPECT_EQ(wide.getWindowNumCols(), 2u);
    EXPECT_EQ(wide.getWindowNumRows(), 1u);

    // inWindow in total coordinates; an empty window holds nothing, also at offset 0.
    EXPECT_TRUE(parent.inWindow(10, 20));
    EXPECT_TRUE(parent.inWindow(109, 69));
    EXPECT_FALSE(parent.inWindow(110, 69));
    EXPECT_FALSE(parent.inWindow(9, 20));
    LTISceneBuffer empty(gray16, 10, 10, 0, 0, 0, 0, nullptr);
    EXPECT_FALSE(empty.inWindow(0, 0));
    EXPECT_FALSE(empty.inWindow(4294967295u, 4294967295u));

    EXPECT_EQ(LTISceneBuffer::addAlignment(13, 8), 16u);
    EXPECT_EQ(LTISceneBuffer::addAlignment(16, 8), 16u);
    EXPECT_EQ(LTISceneBuffer::addAlignment(13, 0), 13u);
}

TEST(LTISceneBuffer, StridedExportByteSwapAndBandCopies)
{
    // Two pixels of three 8-bit bands: R0 G0 B0 R1 G1 B1 in band order.
    LTIPixel const rgb = layout(LTIDataType::Uint8, 3);
    LTISceneBuffer pair(rgb, 2, 1, nullptr);
    unsigned char const bip[] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(pair.importDataBIP(bip), 0u);
    EXPECT_EQ(bipBlock(pair), Bytes(bip, bip + 6));
    EXPECT_EQ(bsqBlock(pair), (Bytes{1, 4, 2, 5, 3, 6}));

    // Pixel stride 4, band stride 1: bytes 0-2 of each pixel written, byte 3 kept; a row stride
    // leaves the gap between rows.
    LTISceneBuffer twoRows(rgb, 2, 2, nullptr);
    unsigned char const rows[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    ASSERT_EQ(twoRows.importDataBIP(rows), 0u);
    Bytes out(20, 0xEE);
    EXPECT_EQ(twoRows.exportData(out.data(), 4, 10, 1), 0u);
    EXPECT_EQ(out, (Bytes{1, 2, 3, 0xEE, 4, 5, 6, 0xEE, 0xEE, 0xEE, 7, 8, 9, 0xEE, 10, 11, 12, 0xEE, 0xEE, 0xEE}));
    // Planar layout through the band stride.
    Bytes planar(12, 0);
    EXPECT_EQ(twoRows.exportData(planar.data(), 1, 2, 4), 0u);
    EXPECT_EQ(planar, (Bytes{1, 4, 7, 10, 2, 5, 8, 11, 3, 6, 9, 12}));

    // byteSwap reverses 2-, 4- and 8-byte samples and leaves 1-byte ones.
    struct Swap {
        LTIDataType type;
        Bytes before, after;
    };
    Swap const swaps[] = {
        {LTIDataType::Uint16, {0x34, 0x12}, {0x12, 0x34}},
        {LTIDataType::Float32, {1, 2, 3, 4}, {4, 3, 2, 1}},
        {LTIDataType::Float64, {1, 2, 3, 4, 5, 6, 7, 8}, {8, 7, 6, 5, 4, 3, 2, 1}},
        {LTIDataType::Uint8, {0x34}, {0x34}},
    };
    for (Swap const& s : swaps) {
        LTISceneBuffer one(layout(s.type, 1), 1, 1, nullptr);
        ASSERT_EQ(one.importDataBSQ(static_cast<void const*>(s.before.data())), 0u);
        one.byteSwap();
        EXPECT_EQ(bsqBlock(one), s.after);
    }
    std::uint16_t native = 0x1234;
    LTISceneBuffer word(layout(LTIDataType::Uint16, 1), 1, 1, nullptr);
    word.importDataBIP(&native);
    word.byteSwap();
    EXPECT_EQ(*static_cast<std::uint16_t*>(word.getWindowBandData(0)), 0x3412);

    // BIP export of widths other than 1, 2 and 4, or of mixed widths: 50001, the block still the
    // caller's; the stream form takes any one width.
    LTISceneBuffer f64(layout(LTIDataType::Float64, 2), 2, 2, nullptr);
    void* block = nullptr;
    EXPECT_EQ(f64.exportDataBIP(block), 50001u);
    EXPECT_NE(block, nullptr);
    delete[] static_cast<unsigned char*>(block);
    std::unique_ptr<LTIOStreamInf> out64(LTIOStreamUtils::openTempStream());
    EXPECT_EQ(f64.exportDataBIP(*out64), 0u);
    EXPECT_EQ(contents(*out64).size(), 64u);

    LTISample const mixedSamples[] = {LTISample(LTIColor::Red, LTIDataType::Uint8, nullptr),
                                      LTISample(LTIColor::Green, LTIDataType::Uint16, nullptr)};
    LTIPixel const mixed(mixedSamples, 2, LTIColorSpace::Multiband);
    LTISceneBuffer mixedBuffer(mixed, 2, 1, nullptr);
    // Each sample in its own width on the way in.
    unsigned char const mixedBip[] = {1, 0x22, 0x11, 2, 0x44, 0x33};
    ASSERT_EQ(mixedBuffer.importDataBIP(mixedBip), 0u);
    EXPECT_EQ(bsqBlock(mixedBuffer), (Bytes{1, 2, 0x22, 0x11, 0x44, 0x33}));
    block = nullptr;
    EXPECT_EQ(mixedBuffer.exportDataBIP(block), 50001u);
    delete[] static_cast<unsigned char*>(block);
    std::unique_ptr<LTIOStreamInf> outMixed(LTIOStreamUtils::openTempStream());
    EXPECT_EQ(mixedBuffer.exportDataBIP(*outMixed), 50001u);

    // importDataBand copies the part of the source window that fits, also from a larger source.
    LTISceneBuffer small(layout(LTIDataType::Uint16, 2), 3, 2, nullptr);
    LTISceneBuffer large(layout(LTIDataType::Uint16, 1), 50, 40, nullptr);
    std::vector<std::uint16_t> ramp(2000);
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<std::uint16_t>(i);
    ASSERT_EQ(large.importDataBIP(ramp.data()), 0u);
    EXPECT_EQ(small.importDataBand(1, large, 0), 0u);
    auto const* band1 = static_cast<std::uint16_t const*>(small.getWindowBandData(1));
    EXPECT_EQ(std::vector<std::uint16_t>(band1, band1 + 6), (std::vector<std::uint16_t>{0, 1, 2, 50, 51, 52}));
    auto const* band0 = static_cast<std::uint16_t const*>(small.getWindowBandData(0));
    EXPECT_EQ(std::count(band0, band0 + 6, 0), 6);
    // And from a smaller one into the larger, leaving the rest.
    std::fill(static_cast<std::uint16_t*>(small.getWindowBandData(1)),
              static_cast<std::uint16_t*>(small.getWindowBandData(1)) + 6, 7);
    EXPECT_EQ(large.importDataBand(0, small, 1), 0u);
    auto const* largeBand = static_cast<std::uint16_t const*>(large.getWindowBandData(0));
    EXPECT_EQ(std::vector<std::uint16_t>(largeBand, largeBand + 4), (std::vector<std::uint16_t>{7, 7, 7, 3}));
    EXPECT_EQ(std::vector<std::uint16_t>(largeBand + 50, largeBand + 54), (std::vector<std::uint16_t>{7, 7, 7, 53}));
    EXPECT_EQ(largeBand[100], 100);
    // Bands that do not exist or differ in width.
    EXPECT_EQ(small.importDataBand(2, large, 0), 2u);
    EXPECT_EQ(small.importDataBand(0, large, 1), 2u);
    LTISceneBuffer bytes(layout(LTIDataType::Uint8, 1), 3, 2, nullptr);
    EXPECT_EQ(small.importDataBand(0, bytes, 0), 50001u);
}

TEST(LTISceneBuffer, CallerPlanesAndHostileSizes)
{
    // Caller planes are used in place and not freed.
    LTIPixel const rgb = layout(LTIDataType::Uint8, 3);
    std::vector<unsigned char> r(6, 0), g(6, 0), b(6, 0);
    void* planes[] = {r.data(), g.data(), b.data()};
    {
        LTISceneBuffer buffer(rgb, 3, 2, 1, 1, 2, 1, planes);
        EXPECT_EQ(buffer.getTotalBSQData(), planes);
        unsigned char const pixels[] = {1, 2, 3, 4, 5, 6};
        ASSERT_EQ(buffer.importDataBIP(pixels), 0u);
    }
    EXPECT_EQ(r, (std::vector<unsigned char>{0, 0, 0, 0, 1, 4}));
    EXPECT_EQ(b, (std::vector<unsigned char>{0, 0, 0, 0, 3, 6}));

    // Null arguments where memory is needed.
    LTISceneBuffer buffer(rgb, 3, 2, planes);
    EXPECT_EQ(buffer.importDataBIP(static_cast<void const*>(nullptr)), 2u);
    EXPECT_EQ(buffer.importDataBSQ(static_cast<void const*>(nullptr)), 2u);
    EXPECT_EQ(buffer.importDataBSQ(static_cast<void const* const*>(nullptr)), 2u);
    void const* partial[] = {r.data(), nullptr, b.data()};
    EXPECT_EQ(buffer.importDataBSQ(partial), 2u);
    void* nullBand[] = {r.data(), nullptr, b.data()};
    void** nullBandRef = nullBand;
    EXPECT_EQ(buffer.exportDataBSQ(nullBandRef), 2u);
    void* nullPlanes[] = {r.data(), nullptr, b.data()};
    EXPECT_EQ(buffer.exportData(nullptr, 3, 9, 1), 2u);
    EXPECT_EQ(MrSidTest::thrownStatus([&] { LTISceneBuffer bad(rgb, 3, 2, nullPlanes); }), 2);

    // Planes whose byte count leaves memory: 8 thrown, nothing allocated or leaked.
    LTIPixel const f64 = layout(LTIDataType::Float64, 2);
    EXPECT_EQ(MrSidTest::thrownStatus([&] { LTISceneBuffer huge(f64, 4294967295u, 4294967295u, nullptr); }), 8);
    EXPECT_EQ(MrSidTest::thrownStatus([&] { LTISceneBuffer huge(f64, 4294967295u, 4294967295u, planes); }), 8);
}

} // namespace

} // namespace SceneBuffer_test
