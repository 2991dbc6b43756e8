// TIFF rows read a scanline at a time: uncompressed strips recorded shorter than they are, read as
// GDAL reads them, and scanlines of the codecs libtiff cannot write (ThunderScan, NeXT), built by
// hand, whose every delivered byte is written.
#include "ByteStream.h"
#include "ImageRows.h"
#include "TestSupport.h"
#include "TiffHandFiles.h"
#include "TiffReadFixtures.h"

#include "Vell/FileReadDescriptor.h"
#include "VellFormats/TIFF/TiffFormatCodec.h"
#include "VellFormats/TIFF/TiffReadFile.h"
#include "VellFormats/TIFF/TiffScanlineRowIterators.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using TiffTest::Out;
using TiffTest::Spec;

class TiffScanlines : public VellTest::SessionTest {
protected:
    TiffFormatCodec codec{3};
};

// Uncompressed strips of 29 rows, the RowsPerStrip tag then set to 2^31 + 1.
struct LongStrip {
    char const* what;
    Spec file;
    TiffTest::It rows; // the iterator layout GDAL's pixels are put in
    int frames;
};

LongStrip const kLongStrips[] = {
    // One RGB frame over three planes, each plane read in several 64 KiB runs.
    {"RGB planes", Spec(8, 3, PHOTOMETRIC_RGB).planes().sized(700, 300).strips(29), TiffTest::It::UC32, 1},
    // A frame per gray plane, each plane one run.
    {"three gray planes", Spec(8, 3, PHOTOMETRIC_MINISBLACK).planes().sized(50, 300).strips(29), TiffTest::It::UC8,
     3},
    {"two 16-bit gray planes", Spec(16, 2, PHOTOMETRIC_MINISBLACK).planes().sized(90, 200).strips(29),
     TiffTest::It::UC16, 2},
    // Rows over 64 KiB, each read on its own straight into the caller's row.
    {"two gray planes of wide rows", Spec(8, 2, PHOTOMETRIC_MINISBLACK).planes().sized(65600, 40).strips(29),
     TiffTest::It::UC8, 2},
    // One contiguous plane, whose one strip's byte count libtiff takes from the image instead.
    {"one gray plane", Spec(8, 1, PHOTOMETRIC_MINISBLACK).sized(50, 300).strips(29), TiffTest::It::UC8, 1},
};

// With RowsPerStrip past the height libtiff sees one strip a plane, listed first among the file's
// 29-row strips and recorded as long as that first one; its strip read takes the whole plane from
// the strip's offset all the same, the strips being stored one after another, and GDAL shows that.
// The 64 KiB scanline reads must not read less: from a file and from a stream.
TEST_F(TiffScanlines, StripsRecordedShortReadWholeAsGdalReadsThem)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    std::string const path = dir.file("long-strips.tif");
    for (LongStrip const& c : kLongStrips) {
        SCOPED_TRACE(c.what);
        TiffTest::writeTiff(path, c.file);
        TiffTest::patchTag(path, TIFFTAG_ROWSPERSTRIP, 2147483649u);
        {
            TIFF* tif = TIFFOpen(path.c_str(), "rcm");
            ASSERT_NE(tif, nullptr);
            int const planes = c.file.planar == PLANARCONFIG_SEPARATE ? c.file.samples : 1;
            EXPECT_EQ(TIFFNumberOfStrips(tif), std::uint32_t(planes));
            if (planes > 1) {
                EXPECT_EQ(TIFFGetStrileByteCount(tif, 0), 29 * std::uint64_t(TIFFScanlineSize64(tif)))
                    << "the fixture's first strip records 29 rows";
            }
            TIFFClose(tif);
        }
        std::vector<std::uint8_t> const bytes = VellTest::readBytes(path);
        TiffReadFile file(codec, VellTest::pathSpec(path), nullptr);
        ASSERT_EQ(file.numFrames(), c.frames);
        Out const out = TiffTest::outputOf(c.rows);
        for (int k = 0; k < c.frames; ++k) {
            SCOPED_TRACE("frame " + std::to_string(k));
            std::vector<std::uint8_t> const gdal =
                TiffTest::expectedRows(path, c.file, c.rows, k, {}, 0, 0, c.file.width, c.file.height);
            Vell::FileReadDescriptor descriptor(VellTest::pathSpec(path), &codec);
            ASSERT_TRUE(descriptor.setFrame(k));
            std::unique_ptr<Vell::RowProviderInterface> read(descriptor.read());
            EXPECT_TRUE(TiffTest::providerPixels(*read, out) == gdal) << "file";

            VellTest::SeekableByteStream stream(bytes);
            Vell::FileReadDescriptor streamed(&stream, &codec);
            ASSERT_TRUE(streamed.setFrame(k));
            std::unique_ptr<Vell::RowProviderInterface> fromStream(streamed.read());
            EXPECT_TRUE(TiffTest::providerPixels(*fromStream, out) == gdal) << "stream";
        }
    }
}

// ThunderScan codes of one row of 4-bit pixels: raw values, runs and 2- and 3-bit deltas. With
// `runToEnd` the row closes with a run of 3 or more pixels to its end, which libtiff counts as
// decoded without writing them.
void thunderRow(std::vector<std::uint8_t>& codes, int width, std::uint32_t seed, bool runToEnd)
{
    int const tail = runToEnd ? 3 + int(seed % 9) : 0;
    int n = 0;
    std::uint32_t h = seed;
    while (n < width - tail) {
        h = TiffTest::mix(h + 0x9E3779B9u);
        int const left = width - tail - n;
        std::uint32_t const kind = h % 4;
        if (kind == 1) {
            int const run = std::min(left, 1 + int((h >> 8) % 12));
            codes.push_back(std::uint8_t(run));
            n += run;
        } else if (kind == 2 && left >= 3) {
            // Deltas 0, +1 and -1 (2 skips).
            static std::uint8_t const kTwo[] = {0, 1, 3};
            codes.push_back(
                std::uint8_t(0x40 | kTwo[(h >> 8) % 3] << 4 | kTwo[(h >> 10) % 3] << 2 | kTwo[(h >> 12) % 3]));
            n += 3;
        } else if (kind == 3 && left >= 2) {
            // Deltas -3 to +3 (4 skips).
            static std::uint8_t const kThree[] = {0, 1, 2, 3, 5, 6, 7};
            codes.push_back(std::uint8_t(0x80 | kThree[(h >> 8) % 7] << 3 | kThree[(h >> 11) % 7]));
            n += 2;
        } else {
            codes.push_back(std::uint8_t(0xC0 | ((h >> 8) & 15)));
            n += 1;
        }
    }
    if (tail > 0)
        codes.push_back(std::uint8_t(tail));
}

// NeXT codes of one row of 2-bit pixels (`rowBytes` bytes): a literal row, a literal span over
// the white the decoder starts from, or runs of gray levels.
void nextRow(std::vector<std::uint8_t>& codes, int width, int rowBytes, std::uint32_t seed)
{
    switch (seed % 3) {
    case 0:
        codes.push_back(0x00);
        for (int i = 0; i < rowBytes; ++i)
            codes.push_back(std::uint8_t(TiffTest::mix(seed + std::uint32_t(i))));
        break;
    case 1: {
        int const at = 2;
        int const span = rowBytes - 5;
        for (int v : {0x40, 0, at, 0, span})
            codes.push_back(std::uint8_t(v));
        for (int i = 0; i < span; ++i)
            codes.push_back(std::uint8_t(TiffTest::mix(seed + std::uint32_t(i))));
        break;
    }
    default:
        // Each code is <gray><count>, the count 1 to 20; the last run may pass the row's end.
        for (int n = 0; n < width;) {
            std::uint32_t const h = TiffTest::mix(seed + std::uint32_t(n));
            int const count = 1 + int(h % 20);
            codes.push_back(std::uint8_t((h >> 8 & 3) << 6 | count));
            n += count;
        }
        break;
    }
}

// A one-sample gray file of `strips` strips of `rowsPerStrip` rows, `compression` coded by `row`.
template <class RowCoder>
void handCodedFile(std::string const& path, std::uint16_t compression, int bits, int width, int height,
                   int rowsPerStrip, RowCoder row)
{
    TiffTest::TiffBytes t(false);
    std::vector<std::uint32_t> offsets;
    std::vector<std::uint32_t> counts;
    for (int y0 = 0; y0 < height; y0 += rowsPerStrip) {
        std::vector<std::uint8_t> codes;
        for (int y = y0; y < std::min(height, y0 + rowsPerStrip); ++y)
            row(codes, y);
        offsets.push_back(t.size());
        counts.push_back(std::uint32_t(codes.size()));
        t.bytes.insert(t.bytes.end(), codes.begin(), codes.end());
    }
    t.align();
    std::uint32_t const offsetsAt = t.size();
    for (std::uint32_t v : offsets)
        t.put32(v);
    std::uint32_t const countsAt = t.size();
    for (std::uint32_t v : counts)
        t.put32(v);
    auto const strips = std::uint32_t(offsets.size());
    t.firstDirectoryAt(t.directory({{256, 4, 1, std::uint32_t(width)},
                                    {257, 4, 1, std::uint32_t(height)},
                                    {258, 3, 1, std::uint32_t(bits)},
                                    {259, 3, 1, compression},
                                    {262, 3, 1, PHOTOMETRIC_MINISBLACK},
                                    {273, 4, strips, strips > 1 ? offsetsAt : offsets[0]},
                                    {277, 3, 1, 1},
                                    {278, 4, 1, std::uint32_t(rowsPerStrip)},
                                    {279, 4, strips, strips > 1 ? countsAt : counts[0]}}));
    t.save(path);
}

// libtiff's strips of the file decoded over a buffer filled with `fill`, row after row.
std::vector<std::uint8_t> decodedStrips(std::string const& path, std::uint8_t fill)
{
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr)
        return {};
    std::vector<std::uint8_t> all;
    std::vector<std::uint8_t> strip(std::size_t(TIFFStripSize64(tif)));
    for (std::uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
        std::fill(strip.begin(), strip.end(), fill);
        tmsize_t const got = TIFFReadEncodedStrip(tif, s, strip.data(), tmsize_t(strip.size()));
        if (got <= 0)
            return {};
        all.insert(all.end(), strip.begin(), strip.begin() + got);
    }
    TIFFClose(tif);
    return all;
}

struct HandCoded {
    char const* what;
    std::uint16_t compression;
    int bits;
};

// Every byte of a row's stride is written, over a buffer full of a marker: the gray levels of
// libtiff's strips decoded over zeros, scaled to 8 bits, zeros after them. The frames read these
// 2- and 4-bit files a scanline at a time, from a file and from a stream, twice over.
TEST_F(TiffScanlines, HandCodedScanlinesWriteEveryByteOfTheRowsStride)
{
    HandCoded const cases[] = {
        // Half the rows end in a run that libtiff leaves unwritten.
        {"ThunderScan", COMPRESSION_THUNDERSCAN, 4},
        // Literal rows, literal spans over white, and runs.
        {"NeXT", COMPRESSION_NEXT, 2},
    };
    int const width = 45;
    int const height = 12;
    std::string const path = dir.file("hand-coded.tif");
    for (HandCoded const& c : cases) {
        SCOPED_TRACE(c.what);
        int const rowBytes = (width * c.bits + 7) / 8;
        handCodedFile(path, c.compression, c.bits, width, height, 5, [&](std::vector<std::uint8_t>& codes, int y) {
            if (c.compression == COMPRESSION_THUNDERSCAN)
                thunderRow(codes, width, std::uint32_t(y) * 7919u + 1u, y % 2 == 1);
            else
                nextRow(codes, width, rowBytes, std::uint32_t(y));
        });
        std::vector<std::uint8_t> const stored = decodedStrips(path, 0);
        ASSERT_EQ(stored.size(), std::size_t(rowBytes) * height);
        if (c.compression == COMPRESSION_THUNDERSCAN) {
            EXPECT_FALSE(decodedStrips(path, 0xFF) == stored) << "the fixture's runs to the end are left unwritten";
        }
        int const top = (1 << c.bits) - 1;
        std::vector<std::uint8_t> levels;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                int const bit = x * c.bits;
                int const level = stored[std::size_t(y) * rowBytes + bit / 8] >> (8 - c.bits - bit % 8) & top;
                levels.push_back(std::uint8_t(level * 255 / top));
            }
        }

        auto check = [&](TiffReadFile& file, char const* what) {
            ASSERT_EQ(file.numFrames(), 1) << what;
            std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(file.getFrame(0));
            ASSERT_NE(frame, nullptr) << what;
            std::unique_ptr<Vell::RowIteratorInterface> rows(frame->getRowIterator());
            ASSERT_NE(dynamic_cast<TiffRowIterator_2n4_8Bit*>(rows.get()), nullptr) << what;
            int const stride = std::max(rows->rowBytes(), (width + 7) / 8 * 8);
            Vell::DataBuffer row(stride);
            for (int pass = 0; pass < 2; ++pass) {
                rows->beginReadingRows();
                for (int y = 0; y < height; ++y) {
                    std::fill(row.dataPtr(), row.dataPtr() + stride, 0xA5);
                    rows->getRow(&row);
                    std::vector<std::uint8_t> want(levels.begin() + std::ptrdiff_t(y) * width,
                                                   levels.begin() + std::ptrdiff_t(y + 1) * width);
                    want.resize(std::size_t(stride), 0);
                    ASSERT_TRUE(std::equal(want.begin(), want.end(), row.dataPtr()))
                        << what << " pass " << pass << " row " << y;
                    rows->incrementRowPointer();
                }
                rows->doneReadingRows();
            }
        };
        TiffReadFile file(codec, VellTest::pathSpec(path), nullptr);
        check(file, "file");
        std::vector<std::uint8_t> const bytes = VellTest::readBytes(path);
        VellTest::SeekableByteStream stream(bytes);
        TiffReadFile streamed(codec, &stream);
        check(streamed, "stream");
    }
}

} // namespace
